// Where a window's newest task listing found the lines of its tasks that
// have copies (tavrik_core::task_service::PlaceIndex, per notebook root):
// what a change of one task repairs instead of reading every note.
// Kept beside the workspace, replaced with each applied listing. UI thread.
#pragma once

#include "tavrik_core/task_service.h"

#include <filesystem>
#include <map>
#include <optional>

namespace tavrik_desktop::workspace {

class Workspace;

using ListedPlaces = std::map<std::filesystem::path, tavrik_core::task_service::PlaceIndex>;

// Replaces the window's places with those of the listing just applied.
void keep_listed_places(Workspace& workspace, ListedPlaces places);
// The places of `task`'s lines the listing knows (empty for a task found
// only at its own place); none when its notebook was not in
// the newest listing, so that the caller repairs over the whole notebook.
std::optional<tavrik_core::task_service::TaskPlaces> listed_places(const Workspace& workspace,
    const tavrik_core::task_service::TaskReference& task);

} // namespace tavrik_desktop::workspace
