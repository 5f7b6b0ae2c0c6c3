// Starting a sidebar drag: the process's one drag record holds the payload
// (view::drag::DragRecord, which the note view and the window frame read
// too) for as long as the drag runs, and the ghost follows the pointer.
// UI thread only.
#pragma once

#include "tavrik_desktop/workspace/view/drag/sidebar_drag.h"

class QPixmap;
class QWidget;

namespace tavrik_desktop::workspace::view::sidebar {

using drag::SidebarDrag;

// The ghost under the pointer: the label on the sidebar accent, at most
// 220 px wide, cut with an ellipsis, rounded 6 px, with a soft shadow; at
// `device_pixel_ratio`.
QPixmap ghost(const SidebarDrag& drag, double device_pixel_ratio);

// Runs a drag of `drag` from `source` with its ghost, holding the drag
// record for its duration. Blocks in the drag's own event loop.
void run_drag(QWidget* source, const SidebarDrag& drag);

} // namespace tavrik_desktop::workspace::view::sidebar
