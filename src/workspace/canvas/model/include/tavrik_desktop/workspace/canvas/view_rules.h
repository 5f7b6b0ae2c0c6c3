// What the canvas page draws and decides, as plain values: the palettes,
// the grid, arrow ends and heads, ink widths, the toolbar's rows, the hint,
// where the options bar goes, the card editor's rectangle, the card text
// shown, and the decisions of the wheel, the keys and the card press. No
// Qt: the page's widgets paint and route what these say.
#pragma once

#include "tavrik_desktop/workspace/canvas/state.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_desktop::workspace::canvas {

using tavrik_core::canvas::Color;
using tavrik_core::canvas::Stroke;

// ----- Palettes.

// A card colour as 0xRRGGBB (fills and the options bar's swatches).
std::uint32_t card_colour(Color color);

inline constexpr std::array<std::uint32_t, 6> POINTER_PALETTE
    = { 0x8448BA, 0x126BAF, 0xAF3C69, 0x008263, 0xB54E1E, 0x5360BA };
// A collaborator's pointer colour from the first two bytes of `user_id`
// read as hexadecimal (a leading "+" takes the one digit after it).
std::uint32_t pointer_colour(std::string_view user_id);

// Ink drawn while no colour is chosen.
inline constexpr std::uint32_t INK_LIGHT = 0x292333;
inline constexpr std::uint32_t INK_DARK = 0xF3EEF8;

struct InkStyle {
    float opacity;
    float width; // world units
};
InkStyle ink_style(Brush brush);
// The stroke's width in surface pixels at `zoom`: at least 0.65.
float ink_width(Brush brush, float zoom);

// ----- Grid and arrows (surface pixels unless named world).

struct Grid {
    float spacing;
    // The first column's and row's distance from the surface's edges.
    float phase_x;
    float phase_y;
};
Grid grid(const Camera& camera);

struct Segment {
    Point from;
    Point to;
};
// The arrow between two cards, in world units: from where the line between
// their centres leaves `a` to where it enters `b` (a centre where the
// centres coincide).
Segment arrow_ends(const Node& a, const Node& b);

struct ArrowHead {
    Point wing1;
    Point wing2;
};
// The wings of an arrow from F to P; none shorter than 1 px (nothing drawn).
std::optional<ArrowHead> arrow_head(Point from, Point to);

// ----- The page.

// The hint under the surface (a catalog key), none when none applies.
std::optional<std::string_view> canvas_hint(const CanvasState& state, const Board& shown, bool editable);

// The options bar shows: editable, the arrangement panel closed, and drawing
// on or one unlocked card that is neither an image nor a task selected.
bool options_shown(const CanvasState& state, bool editable);

// "115%": the zoom in percent, rounded.
std::string zoom_readout(float zoom);

struct ToolButton {
    std::string_view id;
    // An asset name ("icons/<icon>.svg"); empty for the text buttons.
    std::string_view icon;
    // The catalog key of the tooltip; empty for none.
    std::string_view label;
    bool enabled = true;
    bool pressed = false;
    bool muted = false;
    // The text shown instead of an icon ("↶", "↷", and the catalog keys
    // "−", "+").
    std::string_view glyph;

    friend bool operator==(const ToolButton&, const ToolButton&) = default;
};
// One toolbar place: a button, a separator (empty id) or the readout (id
// "canvas-zoom-readout", its text in `label`).
struct ToolbarItem {
    ToolButton button;
    std::string readout;
    bool separator() const { return button.id.empty(); }

    friend bool operator==(const ToolbarItem&, const ToolbarItem&) = default;
};
// The 18 places of the toolbar with the two separators, for the state.
std::vector<ToolbarItem> toolbar_items(const CanvasState& state, bool editable);

// Where the card editor page may appear: the card's inner rectangle
// clipped to the surface and pushed below the tool column when it overlaps
// it; none when 14 px or less remains on either axis.
std::optional<Rect> editor_area(Rect inner, Rect viewport, Rect toolbar);

// ----- Cards.

// The catalog key of a kind's placeholder ("Karteczka" …).
std::string_view placeholder(NodeKind kind);

// The task a task card shows, from the notebook's task list.
struct ShownTask {
    std::string title;
    bool done = false;
};
// What a card shows, image first (when the caller found the file usable),
// then its listed task, then rich text, then plain text or the placeholder.
struct CardContent {
    enum class Kind { Image, Task, Markdown, Plain, Placeholder } kind;
    // The title, Markdown, plain text or the placeholder's catalog key.
    std::string text;
    bool done = false;
};
CardContent card_content(const Node& card, bool image_usable, const std::optional<ShownTask>& task);

// The resize handle shows on the only selected card of an editable canvas
// when it is unlocked, not edited, and every tool is off.
bool shows_handle(const CanvasState& state, const Node& card, bool editable);

// ----- Input.

// Pointer modifiers as the surface sees them.
struct Modifiers {
    bool shift = false;
    bool control = false;
    bool meta = false;
    bool toggles() const { return shift || control || meta; }
};

// The world point under a window point: relative to the surface, less the
// camera offset, over the zoom, each held within ±1,000,000.
Point world_point(const CanvasState& state, Point window);

// The wheel's delta in pixels: `pixels` when the device gives them, else
// the angle in eighths of a degree as lines of 24 px.
Point wheel_pixels(Point pixels, Point angle);
// Applies a wheel delta in pixels: with control or meta a zoom about the
// window point (e^(0.008·dy), held to the zoom range), else a pan by it.
// Positive y (away from the user) zooms in and moves the board down.
void apply_wheel(CanvasState& state, Point delta, Point window, bool zoom);

enum class KeyAction { None, Undo, Redo, SelectAll, Edit, Cancel, Delete, FinishText };
// The action of a key (names as "z", "a", "enter", "escape", "delete",
// "backspace"); while a card is edited only Escape, which ends it.
KeyAction key_action(std::string_view key, Modifiers modifiers, bool editing);

// What a left press on a card does once the drawing tools did not take it
// and no other card is edited.
enum class CardPress {
    Ignore,      // the marquee tool is on: the surface starts a marquee
    Toggle,      // toggle the card's group in the selection
    Open,        // select the card alone and open it
    Select,      // select the card with its group
    SelectMove,  // select with the group and start moving
    Connect,     // add or remove the arrow from the source to this card
};
CardPress card_press(const CanvasState& state, const Node& card, Modifiers modifiers, int clicks, bool editable);

// The board with the arrow from→to removed when there is one, else added.
Board toggle_arrow(Board board, std::string_view from, std::string_view to);

} // namespace tavrik_desktop::workspace::canvas
