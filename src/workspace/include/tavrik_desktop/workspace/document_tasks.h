// The open task-list document's own tasks (Workspace::document_tasks),
// listed from its editor text by refresh_document_tasks (inspector.h): a
// short text at once, a long one on the listing executor, the board keeping
// the rows it has until the answer comes. UI thread only.
#pragma once

#include "tavrik_core/task_service.h"

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace tavrik_desktop::workspace {

class Workspace;

// From this many lines a document's text is listed off the UI thread: its
// tasks, each with its task file read, take longer than a frame. A shorter
// text is listed at once, so that a small list never shows an empty state.
inline constexpr std::size_t DOCUMENT_TASKS_IN_BACKGROUND_FROM = 2000;

// The open document's newest text is still being listed: `document_tasks`
// holds the tasks of an earlier text of the same document, or none when
// the document was just opened.
bool document_tasks_pending(const Workspace& workspace);
// Runs `step` on the UI thread once the newest listing of the open
// document's tasks has been applied, or at once when none is pending (also
// when the document is left meanwhile). Steps run in the order given.
void after_document_tasks(Workspace& workspace, std::function<void(Workspace&)> step);

// How the open document stands when the tasks of with_open_document_tasks
// come.
enum class ListedTasks {
    // Of the text the editor still holds.
    Newest,
    // Of an earlier text of the same document: edited meanwhile (the page
    // gives task lines their references when the editor loses focus, for
    // one), the tasks still being the ones the user saw.
    Edited,
    // Another document or notebook is open, or none: no tasks.
    Left,
    // A newer request of the same purpose came: no tasks.
    Superseded,
};

using OpenDocumentTasksStep = std::function<void(
    Workspace&, const std::vector<tavrik_core::task_service::TaskReference>& tasks, ListedTasks listed)>;
// Runs `step` on the UI thread with the tasks of the document open in the
// editor, as task_service::list_current_document lists them from its text:
// a short text listed at once, a long one listed from a copy on the listing
// executor. `step` runs once, also when the user moved on meanwhile (see
// ListedTasks), but not once the workspace is gone. A request with a
// non-empty `purpose` supersedes the earlier ones of that purpose still
// waiting; one without is never superseded. Without an open document,
// `step` runs at once with Left.
void with_open_document_tasks(Workspace& workspace, std::string_view purpose, OpenDocumentTasksStep step);

} // namespace tavrik_desktop::workspace
