/*
 * Turns canvas state into what the user sees and into what a key, press or wheel turn means:
 * colours, ink widths, grid, arrow geometry, hints, toolbar items and card contents. The functions
 * keep nothing between calls and take what they need as arguments; apply_wheel alone changes an
 * object of its caller, the camera inside the state. The hint, options panel, toolbar and resize
 * handle read the same tool fields, so they agree on which tool is active. Two small helpers
 * settle the shared questions of whether a drawing tool is on and whether exactly one card is
 * selected.
 */
#include "tavrik_desktop/workspace/canvas/view_rules.h"

#include <algorithm>
#include <cmath>

namespace tavrik_desktop::workspace::canvas {

namespace {

// Bound for both axes in world_point, so that even an infinite quotient becomes a usable
// coordinate.
constexpr float WORLD_LIMIT = 1'000'000.0f;
// Ratios at or below this count as coinciding centres in arrow_ends, which would otherwise divide
// by zero or nearly so.
constexpr float CENTRE_EPSILON = 1.1920929e-7f;

// Gives 0 to 15 for either letter case, and -1 for other characters, which pointer_colour tests
// for.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool drawing(const CanvasState& state)
{
    return state.ink.has_value() || state.eraser;
}

// The only selected card, when one card of the board is selected.
const Node* one_card(const CanvasState& state)
{
    const auto id = state.single();
    return id ? find_card(state.board, *id) : nullptr;
}

} // namespace

// The return after the switch serves a value outside the listed enumerators and repeats yellow.
std::uint32_t card_colour(Color color)
{
    switch (color) {
    case Color::Yellow:
        return 0xFFE083;
    case Color::Blue:
        return 0xB9DBFF;
    case Color::Green:
        return 0xC3EBAD;
    case Color::Pink:
        return 0xFFC7DB;
    case Color::Purple:
        return 0xCFB6F8;
    case Color::Orange:
        return 0xFFAD7D;
    }
    return 0xFFE083;
}

// Reads the first two characters as a hexadecimal number and takes it modulo 6, so one id keeps
// one colour. "1f" is 31, and 31 % 6 picks entry 1. Ids that are too short or not hexadecimal get
// entry 0.
std::uint32_t pointer_colour(std::string_view user_id)
{
    // Two bytes that cut no character: both plain ASCII.
    if (user_id.size() < 2 || static_cast<unsigned char>(user_id[0]) >= 0x80
        || static_cast<unsigned char>(user_id[1]) >= 0x80)
        return POINTER_PALETTE[0];
    int value = -1;
    // A leading plus counts as a sign with one digit after it: "+a" is 10 and picks entry 4. A
    // minus goes to the other branch, where it is no digit and ends at entry 0.
    if (user_id[0] == '+') {
        value = hex_digit(user_id[1]);
    } else {
        const int high = hex_digit(user_id[0]);
        const int low = hex_digit(user_id[1]);
        if (high >= 0 && low >= 0)
            value = high * 16 + low;
    }
    // The palette needs at least six entries for this index to stay in range.
    return value < 0 ? POINTER_PALETTE[0] : POINTER_PALETTE[static_cast<std::size_t>(value) % 6];
}

InkStyle ink_style(Brush brush)
{
    switch (brush) {
    case Brush::Pen:
        return { 1.0f, 2.8f };
    case Brush::Pencil:
        return { 0.62f, 1.4f };
    case Brush::Marker:
        return { 0.32f, 12.0f };
    }
    return { 1.0f, 2.8f };
}

// Ink scales with the zoom down to a floor of 0.65, which keeps thin strokes visible when zoomed
// far out.
float ink_width(Brush brush, float zoom)
{
    return std::max(ink_style(brush).width * zoom, 0.65f);
}

Grid grid(const Camera& camera)
{
    // The floor takes over below zoom 0.5: at 0.15 the lines would be 3.6 apart and are drawn 12
    // apart instead.
    const float spacing = std::max(24.0f * camera.zoom, 12.0f);
    // fmod keeps the sign of the offset, so a negative remainder is lifted into the range from 0
    // up to the spacing. With spacing 24, an offset of -10 gives 14.
    auto phase = [spacing](float offset) {
        float p = std::fmod(offset, spacing);
        return p < 0 ? p + spacing : p;
    };
    return { spacing, phase(camera.x), phase(camera.y) };
}

// Finds where the line between the two centres crosses each card's border. The ratio k tells how
// many times the centre distance exceeds half the card, on the axis where it does so most, and
// dividing the distance by k stops at the edge. For cards of 100 × 50 with centres 300 apart on
// one row, k is 300 / 50 = 6 and the arrow starts 50 from the centre.
Segment arrow_ends(const Node& a, const Node& b)
{
    const Point ca { a.x + a.width / 2, a.y + a.height / 2 };
    const Point cb { b.x + b.width / 2, b.y + b.height / 2 };
    const Point d { cb.x - ca.x, cb.y - ca.y };
    auto k = [&d](const Node& n) { return std::max(std::abs(d.x) / (n.width / 2), std::abs(d.y) / (n.height / 2)); };
    const float ka = k(a);
    const float kb = k(b);
    // A zero-sized card gives an infinite or undefined k: its centre is its end.
    const Point from = std::isfinite(ka) && ka > CENTRE_EPSILON ? Point { ca.x + d.x / ka, ca.y + d.y / ka } : ca;
    // The sign is reversed because this end is measured back from the centre of b towards a.
    const Point to = std::isfinite(kb) && kb > CENTRE_EPSILON ? Point { cb.x - d.x / kb, cb.y - d.y / kb } : cb;
    return { from, to };
}

// Gives the two rear corners of the head, whose tip is the end point itself. For an arrow from (0,
// 0) to (100, 0) the head is 9 long, so the corners are (91, 4.95) and (91, -4.95).
std::optional<ArrowHead> arrow_head(Point from, Point to)
{
    const float dx = to.x - from.x;
    const float dy = to.y - from.y;
    const float length = std::hypot(dx, dy);
    // Written as a negation so that a NaN length also ends here, and so that the divisions below
    // have a length of at least 1.
    if (!(length >= 1))
        return std::nullopt;
    // Short arrows get a head of half their length: 5 for a length of 10.
    const float h = std::min(length * 0.5f, 9.0f);
    const Point v { dx * h / length, dy * h / length };
    const Point n { v.y, -v.x };
    return ArrowHead { { to.x - v.x - 0.55f * n.x, to.y - v.y - 0.55f * n.y },
        { to.x - v.x + 0.55f * n.x, to.y - v.y + 0.55f * n.y } };
}

// A running tool outranks the empty-board hint. Emptiness is judged on the board passed in as
// shown, not on the one in the state.
std::optional<std::string_view> canvas_hint(const CanvasState& state, const Board& shown, bool editable)
{
    if (state.connect_from)
        return "Wybierz drugi element, aby dodać lub usunąć strzałkę.";
    if (state.marquee)
        return "Przeciągnij, aby zaznaczyć elementy.";
    if (!shown.nodes.empty() || !shown.strokes.empty())
        return std::nullopt;
    return editable ? "Dodaj karteczkę, aby zacząć." : "Tablica jest pusta.";
}

bool options_shown(const CanvasState& state, bool editable)
{
    if (!editable || state.arrange_panel)
        return false;
    // Drawing needs no selected card, so this comes before the card tests.
    if (drawing(state))
        return true;
    const Node* card = one_card(state);
    return card && !card->locked && card->kind != NodeKind::Image && card->kind != NodeKind::Task;
}

std::string zoom_readout(float zoom)
{
    // Rounding matters because a zoom such as 0.29f is stored slightly below 0.29, and cutting off
    // the fraction would show 28%.
    return std::to_string(static_cast<long>(std::lround(static_cast<double>(zoom) * 100.0))) + "%";
}

// Builds the same twenty items in the same order for every state; only labels, icons, flags and
// the zoom text vary. That way the toolbar does not shift when the selection or the tool changes.
std::vector<ToolbarItem> toolbar_items(const CanvasState& state, bool editable)
{
    const bool inking = drawing(state);
    const Node* card = one_card(state);
    const bool task_card = card && card->kind == NodeKind::Task;
    const bool topic = card && card->kind == NodeKind::Topic;
    // These buttons depend on editable alone, and the flag after pressed is its opposite.
    auto edit = [&](std::string_view id, std::string_view icon, std::string_view label, bool pressed = false) {
        return ToolbarItem { ToolButton { id, icon, label, editable, pressed, !editable, {} }, {} };
    };
    auto always = [](std::string_view id, std::string_view icon, std::string_view label, bool pressed) {
        return ToolbarItem { ToolButton { id, icon, label, true, pressed, false, {} }, {} };
    };
    auto muted_when_off = [](std::string_view id, std::string_view icon, std::string_view label, bool enabled,
                              bool pressed = false) {
        return ToolbarItem { ToolButton { id, icon, label, enabled, pressed, !enabled, {} }, {} };
    };
    // Unlike the two helpers above that can disable a button, this one leaves the flag after
    // pressed false even when the button is off.
    auto text = [](std::string_view id, std::string_view label, std::string_view glyph, bool enabled) {
        return ToolbarItem { ToolButton { id, {}, label, enabled, false, false, glyph }, {} };
    };
    const ToolbarItem separator {};

    // One unlocked card in the selection is enough; ids that the board no longer holds are
    // skipped.
    bool deletable = false;
    if (editable)
        for (const std::string& id : state.selection)
            if (const Node* selected = find_card(state.board, id); selected && !selected->locked)
                deletable = true;
    const bool editable_card = editable && card && !card->locked && card->kind != NodeKind::Image;

    std::vector<ToolbarItem> items;
    items.reserve(20);
    items.push_back(edit("canvas-add-sticky", "icons/sticky-note.svg", "Karteczka"));
    items.push_back(edit("canvas-add-text", "icons/type.svg", "Tekst"));
    items.push_back(edit("canvas-add-shape", "icons/rectangle.svg", "Prostokąt"));
    items.push_back(edit("canvas-pen", "icons/pen-tip.svg", inking ? "Zakończ rysowanie" : "Rysuj", inking));
    items.push_back(edit("canvas-image", "icons/image.svg", "Wstaw obraz"));
    items.push_back(edit("canvas-task", "icons/list-checks.svg", "Nowe zadanie"));
    items.push_back(edit("canvas-topic", "icons/mind-map.svg", topic ? "Dodaj gałąź" : "Mapa myśli"));
    items.push_back(separator);
    items.push_back(always("canvas-select-area", "icons/select-all.svg", "Zaznacz obszar", state.marquee));
    items.push_back(always("canvas-arrange", "icons/settings-2.svg", "Zaznaczanie i porządkowanie", state.arrange_panel));
    // A task card can be opened even when it is locked or the board is read-only, which matches
    // the double click in card_press.
    items.push_back(muted_when_off("canvas-edit", task_card ? "icons/list-checks.svg" : "icons/text-cursor.svg",
        task_card ? "Otwórz zadanie" : "Edytuj tekst", task_card || editable_card));
    // Connecting needs one start card and at least one other card on the board to end at.
    items.push_back(muted_when_off("canvas-connect", "icons/link.svg",
        state.connect_from ? "Anuluj łączenie" : "Połącz",
        editable && state.selection.size() == 1 && state.board.nodes.size() >= 2, state.connect_from.has_value()));
    items.push_back(muted_when_off("canvas-delete", "icons/trash-2.svg", "Usuń", deletable));
    items.push_back(text("canvas-undo", "Cofnij", "↶", editable && !state.undo.empty()));
    items.push_back(text("canvas-redo", "Ponów", "↷", editable && !state.redo.empty()));
    items.push_back(separator);
    items.push_back(text("canvas-zoom-out", {}, "−", state.camera.zoom > MIN_ZOOM));
    items.push_back(ToolbarItem { ToolButton { "canvas-zoom-readout", {}, {}, true, false, true, {} },
        zoom_readout(state.camera.zoom) });
    items.push_back(text("canvas-zoom-in", {}, "+", state.camera.zoom < MAX_ZOOM));
    items.push_back(always("canvas-fit", "icons/window-maximize.svg", "Dopasuj", false));
    return items;
}

// Cuts the card's inner area to the viewport and moves its top below the toolbar if they overlap.
// An inner area of 200 × 150 at the origin with a toolbar of 50 × 40 there gives top 42 and height
// 108.
std::optional<Rect> editor_area(Rect inner, Rect viewport, Rect toolbar)
{
    float left = std::max(inner.x, viewport.x);
    float top = std::max(inner.y, viewport.y);
    const float right = std::min(inner.x + inner.width, viewport.x + viewport.width);
    const float bottom = std::min(inner.y + inner.height, viewport.y + viewport.height);
    float height = bottom - top;
    const float width = right - left;
    const float column_right = toolbar.x + toolbar.width;
    const float column_bottom = toolbar.y + toolbar.height;
    if (left < column_right && toolbar.x < right && top < column_bottom && toolbar.y < bottom) {
        const float pushed = std::max(top, column_bottom + 2);
        height = std::max(height - (pushed - top), 0.0f);
        top = pushed;
    }
    // Negative sizes, from areas that do not meet, and NaN fail this test too.
    if (!(width > 14) || !(height > 14))
        return std::nullopt;
    return Rect { left, top, width, height };
}

std::string_view placeholder(NodeKind kind)
{
    switch (kind) {
    case NodeKind::Sticky:
        return "Karteczka";
    case NodeKind::Text:
        return "Tekst";
    case NodeKind::Rectangle:
        return "Prostokąt";
    case NodeKind::Image:
        return "Obraz";
    case NodeKind::Task:
        return "Zadanie";
    case NodeKind::Topic:
        return "Temat";
    }
    return "Karteczka";
}

// The order sets the fallback: a card whose image is not usable goes on to its task, then to its
// text, then to the placeholder for its kind.
CardContent card_content(const Node& card, bool image_usable, const std::optional<ShownTask>& task)
{
    using Kind = CardContent::Kind;
    if (card.image && image_usable)
        return { Kind::Image, *card.image, false };
    if (card.task_id && task)
        return { Kind::Task, task->title, task->done };
    if (card.text.empty())
        return { Kind::Placeholder, std::string(placeholder(card.kind)), false };
    return { card.rich ? Kind::Markdown : Kind::Plain, card.text, false };
}

bool shows_handle(const CanvasState& state, const Node& card, bool editable)
{
    return editable && state.selection.size() == 1 && state.selection.count(card.id) == 1 && !card.locked
        && !(state.editing && state.editing->id == card.id) && !state.marquee && !drawing(state);
}

// Undoes the viewport offset, the camera offset and the zoom, in that order. With the viewport at
// (100, 50) and camera { 10, 20, 2 }, window (130, 90) is world (10, 10).
Point world_point(const CanvasState& state, Point window)
{
    const Camera& c = state.camera;
    // NaN is tested first because comparisons with it are false, so clamping would not bring it
    // into range.
    auto clamp = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, -WORLD_LIMIT, WORLD_LIMIT); };
    return { clamp((window.x - state.viewport.x - c.x) / c.zoom), clamp((window.y - state.viewport.y - c.y) / c.zoom) };
}

// Pixel deltas win when either axis has one; otherwise an angle of 120 becomes 24 pixels.
Point wheel_pixels(Point pixels, Point angle)
{
    if (pixels.x != 0 || pixels.y != 0)
        return pixels;
    return { angle.x / 120.0f * 24.0f, angle.y / 120.0f * 24.0f };
}

void apply_wheel(CanvasState& state, Point delta, Point window, bool zoom)
{
    Camera& c = state.camera;
    if (!zoom) {
        c.x += delta.x;
        c.y += delta.y;
        return;
    }
    // The exponential makes equal turns up and down cancel out while the bounds are not reached. A
    // delta of 24 multiplies the zoom by about 1.21.
    const float next = std::clamp(c.zoom * std::exp(0.008f * delta.y), MIN_ZOOM, MAX_ZOOM);
    const float px = window.x - state.viewport.x;
    const float py = window.y - state.viewport.y;
    // Keeps the world point under the pointer in place: pointer 110, offset 10 and zoom 1 to 2
    // give 110 - 100 * 2 = -90. Both offsets need the old zoom, so it is replaced last.
    c.x = px - (px - c.x) * next / c.zoom;
    c.y = py - (py - c.y) * next / c.zoom;
    c.zoom = next;
}

KeyAction key_action(std::string_view key, Modifiers modifiers, bool editing)
{
    // While text is edited, the other keys belong to the editor, so delete must not remove the
    // card.
    if (editing)
        return key == "escape" ? KeyAction::FinishText : KeyAction::None;
    const bool command = modifiers.control || modifiers.meta;
    if (key == "z")
        return command ? (modifiers.shift ? KeyAction::Redo : KeyAction::Undo) : KeyAction::None;
    if (key == "a")
        return command ? KeyAction::SelectAll : KeyAction::None;
    if (key == "enter")
        return KeyAction::Edit;
    if (key == "escape")
        return KeyAction::Cancel;
    if (key == "delete" || key == "backspace")
        return KeyAction::Delete;
    return KeyAction::None;
}

// The order of the tests is the priority: marquee, connecting, toggling, double click, then a
// plain press.
CardPress card_press(const CanvasState& state, const Node& card, Modifiers modifiers, int clicks, bool editable)
{
    if (state.marquee)
        return CardPress::Ignore;
    if (state.connect_from) {
        // Pressing the start card again, or any card on a read-only board, selects instead of
        // making an arrow from a card to itself or an edit.
        if (*state.connect_from == card.id || !editable)
            return CardPress::Select;
        return CardPress::Connect;
    }
    const bool task = card.kind == NodeKind::Task;
    if (modifiers.toggles())
        return CardPress::Toggle;
    if (clicks >= 2)
        return editable || task ? CardPress::Open : CardPress::Select;
    return editable && !card.locked ? CardPress::SelectMove : CardPress::Select;
}

// Works on its own copy and respects direction: an arrow from a to b is not removed by toggling b
// to a.
Board toggle_arrow(Board board, std::string_view from, std::string_view to)
{
    auto& edges = board.edges;
    const auto found
        = std::find_if(edges.begin(), edges.end(), [&](const auto& e) { return e.from == from && e.to == to; });
    if (found != edges.end())
        edges.erase(found);
    else
        edges.push_back({ std::string(from), std::string(to) });
    return board;
}

} // namespace tavrik_desktop::workspace::canvas
