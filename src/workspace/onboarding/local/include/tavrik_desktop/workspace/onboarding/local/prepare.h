// The wizard's first local notebook: the folder made in the chosen place
// and its two starter documents, written so that an interrupted run resumes
// in the same folder. Plain C++ over the file system and the open-notebook
// core; runs on the background executor, takes no lock (no window has the
// new folder open).
#pragma once

#include "tavrik_desktop/workspace/onboarding/progress.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace tavrik_desktop::workspace::onboarding::local {

// The starter document's file name and text.
struct StarterDocument {
    std::string_view name;
    std::string_view text;
};
// The note first, then the task list it links to.
std::array<StarterDocument, 2> starter_documents(StarterLanguage language);

// A resumed creation whose recorded folder no longer exists (deleted or
// renamed between runs): told apart so that the wizard can start anew.
struct RootMissing {
    std::string message;
    friend bool operator==(const RootMissing&, const RootMissing&) = default;
};

// The new progress (already saved to `progress_file`), an error text, or
// the missing root.
using Prepared = std::variant<Progress, std::string, RootMissing>;

// Without `root`: makes `parent` with its ancestors and the folder `name`
// in it, and records root, first note and preparing_local in
// `progress_file` before any document is written. With `root`: reopens it
// and makes nothing. Then, while preparing_local, writes each starter
// document that is missing or empty (a document holding text is kept),
// with identifiers, in the recorded starter language; ends at Profile, or
// at Restore with a new server notebook id when a user is signed in, and
// saves that. What was written before a failure stays.
Prepared prepare_notebook(const std::filesystem::path& progress_file, Progress progress,
                          const std::filesystem::path& parent, std::string_view name, std::string_view first_note);

} // namespace tavrik_desktop::workspace::onboarding::local
