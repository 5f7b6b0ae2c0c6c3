// The folders of the per-document recovery data inside a notebook's hidden
// folder: ".tavrik/history" (versions of notes and canvases),
// ".tavrik/task-history" (versions of task files) and ".tavrik/drafts"
// (recovery drafts).
//
// Synchronous; no locks of its own (callers hold the notebook I/O lock).
// Errors: other "Invalid local history directory" when ".tavrik" or a kind
// folder exists but is not a real folder (a link counts as not real), and
// the platform's errors.
#pragma once

#include "tavrik_common/result.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace tavrik_notebook {
class Notebook;
}

namespace tavrik_storage::history {

using tavrik_common::Result;

enum class Kind {
    History,
    TaskHistory,
    Drafts,
};

// The folder name of a kind: "history", "task-history" or "drafts".
std::string_view folder_name(Kind kind);

enum class Missing {
    Create,
    Leave,
};

// Whether `folder` exists as a real folder (its own entry, links not
// followed); with Missing::Create it and its missing parents are made first.
[[nodiscard]] Result<bool> checked_directory(const std::filesystem::path& folder, Missing missing);

// The kind's folder `<root>/.tavrik/<kind>`. With Missing::Create it is made
// when missing (through Notebook::managed_directory, whose errors apply);
// with Missing::Leave nothing is made and a missing folder gives none.
[[nodiscard]] Result<std::optional<std::filesystem::path>> root(const tavrik_notebook::Notebook& notebook, Kind kind,
    Missing missing);

} // namespace tavrik_storage::history
