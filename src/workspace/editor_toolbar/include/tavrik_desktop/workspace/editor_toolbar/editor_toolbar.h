// The editor toolbars' layout pieces and the note toolbar's operations.
// A toolbar is a lane holding a panel of buttons, with dividers between
// groups. UI thread only.
#pragma once

#include "tavrik_desktop/workspace/editor_toolbar/state.h"

#include <QtCore/QRectF>

#include <string_view>

class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::editor_toolbar {

// Full width, its content centred; padding 14 px top, 8 bottom, 12 each side.
QWidget* lane(QWidget* parent = nullptr);
// Items centred, 2 px apart, 4 px padding, radius 11, a 1 px `border`
// frame on the `secondary` background and a small shadow; its colours follow
// the theme.
QWidget* panel(QWidget* parent = nullptr);
// 1 × 18 px in `border`, 4 px margin each side (the margins are the
// widget's own width: 9 px in all, the line in its middle).
QWidget* divider(QWidget* parent = nullptr);

// The toolbar's state now: all false without a note page.
NoteToolbarState note_toolbar_state(const Workspace& workspace);

// Sends `command` to the note page when the toolbar may act, the caret's
// task title allows it, no modal window is open on `window`, and the page
// is visible with no snapshot pending and shows the open document.
void run_note_toolbar_command(Workspace& workspace, std::string_view command, QWidget& window);

// The note page's "menu" request at a window point.
void show_web_commands(Workspace& workspace, QPointF anchor, QWidget& window);

// Opens the block picker at `anchor` (window coordinates) for the note
// page or, with `task_page`, the task page: nothing over an open modal
// window, in markdown mode (the note page) or any mode but visual (the task
// page), or for a missing or unready page.
void show_editor_commands(Workspace& workspace, bool task_page, const QRectF& anchor, QWidget& window);

} // namespace tavrik_desktop::workspace::editor_toolbar
