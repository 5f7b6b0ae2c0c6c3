// The task board's operations over a window's workspace: which board the
// window shows, the layout of its task-list document, and the one way the
// board changes, store_task_board (write first, then replace and refresh).
// Whether a task may be changed at all, which the board's commands ask.
//
// UI thread of the owning window.
#pragma once

#include "tavrik_common/result.h"
#include "tavrik_desktop/workspace/task_board/board.h"
#include "tavrik_notebook/path.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::task_board {

// The absolute path (root joined with the relative path) of the open
// document when it is a task-list document: its current editor text, unsaved
// edits included, carries the marker, or its name is "Tasks.md" in any
// ASCII case. None otherwise, and without an open notebook or document.
std::optional<std::filesystem::path> current_task_document(const Workspace& workspace);

// The set the window shows: the task-list document's entry (the shared empty
// set when it has none), else the board's own set.
const FilterSet& current_task_view(const Workspace& workspace);

// The layout of the open task-list document's entry; list otherwise. The
// board's own layout is never read.
TaskListLayout task_list_layout(const Workspace& workspace);

// Stores `layout` in the entry of `document` (an absolute task-list document
// path), creating it with the defaults. The board shows it at once; the file
// is written on the ports' run_board_write, after every board write asked
// for before it (a write overtaken by a later one of the same file is
// dropped). A failed write's text goes to the error line as it is, and the
// entry's layout goes back to what it was unless it was changed meanwhile.
void set_task_list_layout(Workspace& workspace, const std::filesystem::path& document, TaskListLayout layout);

// Writes `board` to the window's "task-views.json" (when it has a
// preferences path), then makes it the window's board, refreshes the task
// list and redraws. On a write error the window's board, its tasks and the
// file stay as they were and the error is returned. A layout's write still
// on its way is waited for first.
[[nodiscard]] tavrik_common::VoidResult store_task_board(Workspace& workspace, TaskBoard board);

// Whether the task may be changed now: when the open notebook holds it (the
// same root, and a whole notebook or exactly the task's document), the open
// notebook's writable flag; otherwise false only when the window's sync
// bindings give the task's root the role "viewer".
bool can_edit_task(const Workspace& workspace, const TaskReference& task);

// The same rule over a copy of what it reads, for a job off the UI thread.
struct EditRights {
    // The open notebook's root, its single document, its writable flag.
    std::optional<std::filesystem::path> open_root;
    std::optional<tavrik_notebook::NotebookPath> single_document;
    bool open_writable = false;
    // The window's sync bindings: root and role.
    std::vector<std::pair<std::filesystem::path, std::string>> bindings;

    bool operator()(const TaskReference& task) const;
};
EditRights edit_rights(const Workspace& workspace);

} // namespace tavrik_desktop::workspace::task_board
