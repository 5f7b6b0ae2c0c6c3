// The conflict dialog: a modal window of the workspace window that names the
// document in conflict and offers its resolutions; a Markdown note can also
// be compared line by line, its lines chosen and the merged result edited.
// The resolutions run on the owning workspace (conflict.h). UI thread only.
#pragma once

class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::conflict::view {

// The dialog's sizes before and after "compare" (before fitting to the
// display).
inline constexpr int DIALOG_WIDTH = 690;
inline constexpr int DIALOG_HEIGHT = 235;
inline constexpr int COMPARED_HEIGHT = 570;

// Opens the dialog for the workspace's open document on `window`; nothing
// without an open notebook or document, or while the window shows a modal
// or prompt; a failed read of the versions goes to the error line instead.
void open_conflict(Workspace& workspace, QWidget& window);

} // namespace tavrik_desktop::workspace::conflict::view
