// The open task-list document's own tasks (Workspace::document_tasks),
// listed from its editor text by refresh_document_tasks (inspector.h): a
// short text at once, a long one on the listing executor, the board keeping
// the rows it has until the answer comes. UI thread only.
#pragma once

#include <cstddef>
#include <functional>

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

} // namespace tavrik_desktop::workspace
