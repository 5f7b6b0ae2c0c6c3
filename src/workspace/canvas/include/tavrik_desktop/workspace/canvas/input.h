// The canvas page's frame preparation and what its surface and cards do
// with the pointer, the wheel and the keys. The page's widgets translate
// their events into these calls, in window coordinates; each change of the
// document goes through commit_canvas when its gesture ends.
//
// UI thread only.
#pragma once

#include "tavrik_desktop/theme/palette.h"
#include "tavrik_desktop/workspace/canvas/view_rules.h"

#include <string_view>

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::canvas {

// Brings the view state up to the shown canvas before a frame is drawn:
// remembers the camera of a canvas that is left, loads the open document's
// text with this canvas's remembered camera and the window's `pointer`
// (none: the origin), keeps the collaborators' pointer loop running for it
// (presence.h), and hides the card page when nothing is edited or the
// content is `uncovered` no more. A notebook and an open canvas are
// preconditions; nothing happens otherwise.
void prepare_canvas_frame(Workspace& workspace, bool uncovered, std::optional<Point> pointer);
// Whether the shown canvas's text is still being decoded (a long text is
// decoded off the UI thread): its board is empty and it may not change.
bool canvas_loading(const Workspace& workspace);

// A card's fill, text and border under the theme `colours`.
struct NodeColours {
    theme::Hsla fill;
    theme::Hsla text;
    theme::Hsla border;
};
NodeColours node_colors(const Node& card, const theme::Colours& colours);

// ----- Drawing.

// Starts an eraser sweep or an ink stroke at `window` when that tool is on
// and the canvas may change; true when one started.
bool begin_canvas_drawing(Workspace& workspace, Point window);
// Extends the sweep or the stroke to `window`.
void extend_canvas_drawing(Workspace& workspace, Point window);
// Ends whatever gesture runs and commits its result.
void finish_canvas_drag(Workspace& workspace);

// ----- The surface's events.

// A left press on empty surface: drawing, else a marquee (shift or the
// marquee tool) or a pan. A card being edited is ended instead.
void canvas_surface_press(Workspace& workspace, Point window, Modifiers modifiers);
// A pointer move; `left` tells whether the left button is still down.
void canvas_surface_move(Workspace& workspace, Point window, bool left);
// The left button's release: over the surface its point is applied first.
void canvas_surface_release(Workspace& workspace, Point window, bool inside);
// A wheel delta in pixels; false (left to the page around) during a gesture.
bool canvas_wheel(Workspace& workspace, Point delta, Point window, Modifiers modifiers);
// A key by name ("z", "enter", "escape" …); false when it passes on.
bool canvas_key(Workspace& workspace, std::string_view key, Modifiers modifiers);

// ----- The cards' events.

// A left press on the card `id` (`clicks` 2 for a double click). False when
// the card leaves it to the surface (the marquee tool is on).
bool canvas_card_press(Workspace& workspace, const std::string& id, Point window, Modifiers modifiers, int clicks);
// A left press on the card's resize handle. False when it is a press on the
// card instead (the marquee tool on, or a modifier held).
bool canvas_resize_press(Workspace& workspace, const std::string& id, Point window, Modifiers modifiers);

} // namespace tavrik_desktop::workspace::canvas
