// The start-up error log ("startup-error.log" in the data folder "Tavrik
// Desktop") and the fatal-error hook that writes to it. No Qt in the log
// writer; the hook also catches Qt's fatal messages.
#pragma once

#include "tavrik_common/error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrik_desktop::app {

// $XDG_DATA_HOME (else ~/.local/share) / "Tavrik Desktop/startup-error.log";
// nothing when neither is known.
std::optional<std::filesystem::path> startup_log_path();

// Empties the log when its folder exists; never creates the folder, so the
// log stays absent until the first message. Failures are ignored.
void empty_startup_log();

// The detailed form of an error in the log and on standard error.
std::string detailed_form(const tavrik_common::Error& error);

// Installs, once, the hook that runs on a fatal error on any thread: an
// uncaught exception (std::terminate), a crash signal (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT) or a fatal Qt message. It writes the report and
// a backtrace to the log and to standard error with signal-safe calls, then
// hands on to the handler installed before it (for a signal: the previous
// disposition, raised again).
void install_fatal_error_hook();

} // namespace tavrik_desktop::app

namespace tavrik_desktop {

// Appends `message` and a line feed to the start-up error log, creating its
// folder and the file when missing. Every failure is ignored. Any thread.
void write_windows_startup_error(std::string_view message);

} // namespace tavrik_desktop
