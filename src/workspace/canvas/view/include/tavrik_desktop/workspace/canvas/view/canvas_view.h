// The canvas page of a workspace window: the unreadable message, or the
// read-only banner over the drawing surface ("canvas-surface") with its
// floating tool column (the toolbar "canvas-tools", the places of the
// options bar and the arrangement panel). The surface paints the shown
// board from the workspace's view state and turns the pointer, the wheel
// and the keys into the workspace's canvas operations.
//
// UI thread only.
#pragma once

#include <cstddef>

class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::canvas::view {

// The page; `uncovered` tells whether the card editor page may show over it.
QWidget* canvas_view(Workspace& workspace, bool uncovered, QWidget* parent = nullptr);
// A new `uncovered` for a live page: it keeps its gesture and caches.
void apply_canvas_view(QWidget* view, bool uncovered);

// For measuring the surface: its caches turned off (every frame painted
// afresh) or on again, and what they hold.
struct CanvasCaches {
    std::size_t bytes = 0;
    // The last frame was at full quality: nothing shown scaled or pending.
    bool complete = true;
};
void set_canvas_caching(QWidget* view, bool on);
CanvasCaches canvas_caches(QWidget* view);

} // namespace tavrik_desktop::workspace::canvas::view
