// The canvas page of a workspace window: the unreadable message, or the
// read-only banner over the drawing surface ("canvas-surface") with its
// floating tool column (the toolbar "canvas-tools", the places of the
// options bar and the arrangement panel). The surface paints the shown
// board from the workspace's view state and turns the pointer, the wheel
// and the keys into the workspace's canvas operations.
//
// UI thread only.
#pragma once

class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::canvas::view {

// The page; `uncovered` tells whether the card editor page may show over it.
QWidget* canvas_view(Workspace& workspace, bool uncovered, QWidget* parent = nullptr);
// A new `uncovered` for a live page: it keeps its gesture and caches.
void apply_canvas_view(QWidget* view, bool uncovered);

} // namespace tavrik_desktop::workspace::canvas::view
