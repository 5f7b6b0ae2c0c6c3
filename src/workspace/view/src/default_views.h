// The simple views the window shows in slots whose own views come later.
// Internal to this library. UI thread only.
#pragma once

class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::view::detail {

QWidget* blank();
QWidget* simple_document_view(Workspace& workspace);
QWidget* simple_task_board(Workspace& workspace);

} // namespace tavrik_desktop::workspace::view::detail
