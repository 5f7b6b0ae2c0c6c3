// Simple views for the document and task board slots, for tests and look
// tools that build a window without the note page and the task board
// features (the application always sets its own). UI thread only.
#pragma once

#include "tavrik_desktop/workspace/view/slots.h"
#include "tavrik_desktop/workspace/view/workspace_window.h"

class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::view::testing {

// A plain Markdown editor of the open note, a canvas, or a task list's rows.
QWidget* simple_document_view(Workspace& workspace);
// The task rows of the tasks section.
QWidget* simple_task_board(Workspace& workspace);
// Both slots set to the views above.
void use_simple_views(ContentSlots& views);
// The window's options with both slots set to the views above.
WindowOptions with_simple_views(WindowOptions options = {});

} // namespace tavrik_desktop::workspace::view::testing
