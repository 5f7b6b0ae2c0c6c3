// The termination-signal cases of the quit test: the child's run and the
// parent's checks.
#pragma once

#include <filesystem>
#include <string>

// The child: runs the program on `notebook`, makes the case's fault, types
// into the note, tells `ready` what it saw.
int run_signal_child(const std::string& which, const std::filesystem::path& notebook, const std::filesystem::path& ready);
// The parent: every case in a child of `self`; the number of failures.
int run_signal_cases(const char* self);
