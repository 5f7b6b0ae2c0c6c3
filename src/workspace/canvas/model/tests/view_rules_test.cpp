/*
 * Checks the free functions that turn canvas state into geometry, texts, button states and input
 * decisions, with no window or drawing involved. Each test builds its boards and state by hand,
 * calls one or two functions and compares the answer with fixed numbers or Polish interface
 * strings, so a change of wording fails here too. Several tests keep one CanvasState and change it
 * step by step; their later expectations rest on the earlier assignments, so those lines cannot be
 * reordered freely.
 */
#include "tavrik_desktop/workspace/canvas/view_rules.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tavrik_desktop::workspace::canvas {
namespace {

// Leaves the kind at the default of Node, unlocked and without text; tests that need a task,
// topic, image or locked card set that afterwards. The default size of 100 by 50 puts the centre
// of a card at (x + 50, y + 25), which the arrow numbers rely on.
Node rules_card(std::string id, float x, float y, float width = 100, float height = 50)
{
    Node node;
    node.id = std::move(id);
    node.x = x;
    node.y = y;
    node.width = width;
    node.height = height;
    return node;
}

// The result points into the vector passed in, so it must not be kept past the next toolbar_items
// assignment. An unknown id throws, which gtest reports as a failure of that test, rather than
// returning something that would make the expectations misleading.
const ToolButton& button(const std::vector<ToolbarItem>& items, std::string_view id)
{
    for (const ToolbarItem& item : items)
        if (item.button.id == id)
            return item.button;
    throw std::runtime_error("no button " + std::string(id));
}

TEST(CanvasGrid, SpacingHasAFloorAndPhasesAreNonNegative)
{
    // Spacing is 24 per unit of zoom: 0.4 would give 9.6 and is raised to 12, while 2 gives 48.
    EXPECT_FLOAT_EQ(grid({ 0, 0, 0.4f }).spacing, 12);
    EXPECT_FLOAT_EQ(grid({ 0, 0, 2 }).spacing, 48);
    const Grid g = grid({ -5, 30, 1 });
    // The camera offset is wrapped into one spacing of 24. A plain fmod would leave -5 negative,
    // so it has to become 19; 30 wraps to 6.
    EXPECT_FLOAT_EQ(g.phase_x, 19);
    EXPECT_FLOAT_EQ(g.phase_y, 6);
}

TEST(CanvasArrows, EndsLieOnTheCardEdges)
{
    const Segment s = arrow_ends(rules_card("a", 0, 0), rules_card("b", 300, 200));
    // The centres are (50, 25) and (350, 225), so the line runs along (300, 200). It leaves the
    // first card through its bottom edge, because 25 / 200 is smaller than 50 / 300: an eighth of
    // the way gives (87.5, 50). The other end mirrors this at (312.5, 200).
    EXPECT_FLOAT_EQ(s.from.x, 87.5f);
    EXPECT_FLOAT_EQ(s.from.y, 50);
    EXPECT_FLOAT_EQ(s.to.x, 312.5f);
    EXPECT_FLOAT_EQ(s.to.y, 200);
    // One centre: both ends there, and the head refuses to draw.
    const Segment same = arrow_ends(rules_card("a", 0, 0), rules_card("b", 25, 10, 50, 30));
    EXPECT_FLOAT_EQ(same.from.x, 50);
    EXPECT_FLOAT_EQ(same.to.x, 50);
    EXPECT_FALSE(arrow_head(same.from, same.to));
    // A card of no size never yields a point at infinity.
    const Segment flat = arrow_ends(rules_card("a", 0, 0, 0, 0), rules_card("b", 100, 0));
    EXPECT_TRUE(std::isfinite(flat.from.x) && std::isfinite(flat.from.y));
}

// The arrow lies along the x axis, so wing x is the length minus the head and wing y is the
// half-width, 0.55 of the head. A length of 10 gives a head of 5 with wings at (5, ±2.75); from 18
// upwards the head stays at 9.
TEST(CanvasArrows, HeadIsHalfTheLengthUpToNine)
{
    struct Case {
        float length;
        float head;
    };
    for (const Case c : { Case { 10, 5 }, Case { 18, 9 }, Case { 200, 9 }, Case { 1, 0.5f } }) {
        const auto head = arrow_head({ 0, 0 }, { c.length, 0 });
        ASSERT_TRUE(head) << c.length;
        EXPECT_FLOAT_EQ(head->wing1.x, c.length - c.head) << c.length;
        EXPECT_FLOAT_EQ(std::abs(head->wing1.y), 0.55f * c.head) << c.length;
        EXPECT_FLOAT_EQ(head->wing2.y, -head->wing1.y) << c.length;
    }
    // This line is about 0.71 long and gets no head, while the length of 1 in the table still
    // does.
    EXPECT_FALSE(arrow_head({ 0, 0 }, { 0.5f, 0.5f }));
}

TEST(CanvasInk, WidthsFollowTheBrushWithAFloor)
{
    // Width depends on the second argument as well as the brush: a pencil at 2 is as wide as a pen
    // at 1.
    EXPECT_FLOAT_EQ(ink_width(Brush::Pen, 1), 2.8f);
    EXPECT_FLOAT_EQ(ink_width(Brush::Marker, 0.05f), 0.65f);
    EXPECT_FLOAT_EQ(ink_width(Brush::Pencil, 2), 2.8f);
    EXPECT_FLOAT_EQ(ink_style(Brush::Marker).opacity, 0.32f);
    EXPECT_FLOAT_EQ(ink_style(Brush::Pencil).opacity, 0.62f);
}

TEST(CanvasPointers, ColourFromTheUserId)
{
    struct Case {
        const char* user;
        std::uint32_t colour;
    };
    // Ids that give no usable number share 0x8448BA: empty, a single character, letters such as
    // "zz", or a two-byte UTF-8 letter, whose bytes must not upset the parsing. A leading plus is
    // accepted when a digit follows, so "+3ab" gets its own colour and "+z" does not; upper case
    // works, as "0A" shows.
    for (const Case c : { Case { "1f00", 0x126BAF }, Case { "zz12", 0x8448BA }, Case { "\xC3\xA9x", 0x8448BA },
             Case { "1", 0x8448BA }, Case { "", 0x8448BA }, Case { "+3ab", 0x008263 }, Case { "0A", 0xB54E1E },
             Case { "+z", 0x8448BA } })
        EXPECT_EQ(pointer_colour(c.user), c.colour) << c.user;
}

TEST(CanvasPage, HintFirstMatchWins)
{
    CanvasState state;
    Board empty;
    Board inked;
    // One stroke is enough for the board to count as not empty, even without cards.
    inked.strokes.push_back({});
    EXPECT_EQ(canvas_hint(state, empty, true), "Dodaj karteczkę, aby zacząć.");
    EXPECT_EQ(canvas_hint(state, empty, false), "Tablica jest pusta.");
    EXPECT_FALSE(canvas_hint(state, inked, true));
    state.marquee = true;
    EXPECT_EQ(canvas_hint(state, inked, true), "Przeciągnij, aby zaznaczyć elementy.");
    // Marquee is still on here, so this shows that picking the second card for an arrow outranks
    // the area selection hint.
    state.connect_from = "a";
    EXPECT_EQ(canvas_hint(state, inked, true), "Wybierz drugi element, aby dodać lub usunąć strzałkę.");
}

TEST(CanvasPage, OptionsBarPlace)
{
    CanvasState state;
    // One card per reason: "s" is the plain one that gets the bar, the other three differ from it
    // by kind or lock alone.
    state.board.nodes = { rules_card("s", 0, 0), rules_card("t", 200, 0), rules_card("i", 400, 0), rules_card("l", 600, 0) };
    state.board.nodes[1].kind = NodeKind::Task;
    state.board.nodes[2].kind = NodeKind::Image;
    state.board.nodes[3].locked = true;
    struct Case {
        const char* selected;
        bool drawing;
        bool arrange;
        bool editable;
        bool shown;
    };
    for (const Case c : { Case { "s", false, false, true, true }, Case { "s", false, false, false, false },
             Case { "s", false, true, true, false }, Case { "t", false, false, true, false },
             Case { "i", false, false, true, false }, Case { "l", false, false, true, false },
             Case { "", true, false, true, true }, Case { "", false, false, true, false } }) {
        // The state is shared by all cases, so selection, ink and panel are set anew each time. An
        // empty id stands for no selection; the bar then shows only while drawing.
        state.selection.clear();
        if (*c.selected)
            state.selection.insert(c.selected);
        // The explicit optional gives both branches a common type; a bare Brush and nullopt have
        // none.
        state.ink = c.drawing ? std::optional(Brush::Pen) : std::nullopt;
        state.arrange_panel = c.arrange;
        EXPECT_EQ(options_shown(state, c.editable), c.shown) << c.selected << c.drawing << c.arrange << c.editable;
    }
}

TEST(CanvasToolbar, ReadOnlyKeepsOnlyViewingButtons)
{
    CanvasState state;
    state.board.nodes = { rules_card("t", 0, 0), rules_card("s", 200, 0) };
    state.board.nodes[0].kind = NodeKind::Task;
    state.selection = { "t" };
    // With a history entry and a selected card in place, undo and delete can only be disabled by
    // the read-only flag, not for want of something to act on.
    state.undo.push_back({});
    const auto items = toolbar_items(state, false);
    ASSERT_EQ(items.size(), 20u);
    EXPECT_TRUE(items[7].separator());
    EXPECT_TRUE(items[15].separator());
    for (const char* id : { "canvas-add-sticky", "canvas-add-text", "canvas-add-shape", "canvas-pen", "canvas-image",
             "canvas-task", "canvas-topic", "canvas-connect", "canvas-delete" }) {
        EXPECT_FALSE(button(items, id).enabled) << id;
        EXPECT_TRUE(button(items, id).muted) << id;
    }
    EXPECT_FALSE(button(items, "canvas-undo").enabled);
    for (const char* id : { "canvas-select-area", "canvas-arrange", "canvas-fit", "canvas-zoom-in", "canvas-zoom-out",
             "canvas-edit" })
        EXPECT_TRUE(button(items, id).enabled) << id;
    // Edit stays enabled in read-only mode because the selected card is a task: the button opens
    // it instead of changing text.
    EXPECT_EQ(button(items, "canvas-edit").label, "Otwórz zadanie");
    EXPECT_EQ(button(items, "canvas-edit").icon, "icons/list-checks.svg");
}

TEST(CanvasToolbar, LabelsAndZoomFollowTheState)
{
    CanvasState state;
    state.board.nodes = { rules_card("a", 0, 0), rules_card("b", 200, 0) };
    state.board.nodes[0].kind = NodeKind::Topic;
    auto items = toolbar_items(state, true);
    EXPECT_EQ(button(items, "canvas-pen").label, "Rysuj");
    EXPECT_EQ(button(items, "canvas-connect").label, "Połącz");
    EXPECT_FALSE(button(items, "canvas-connect").enabled);
    EXPECT_EQ(button(items, "canvas-topic").label, "Mapa myśli");
    EXPECT_EQ(button(items, "canvas-edit").label, "Edytuj tekst");
    EXPECT_FALSE(button(items, "canvas-edit").enabled);

    state.selection = { "a" };
    state.connect_from = "a";
    // The eraser alone counts as drawing, without any ink brush set, so the pen button becomes the
    // way out.
    state.eraser = true;
    state.camera.zoom = 1.15f;
    items = toolbar_items(state, true);
    EXPECT_EQ(button(items, "canvas-pen").label, "Zakończ rysowanie");
    EXPECT_TRUE(button(items, "canvas-pen").pressed);
    EXPECT_EQ(button(items, "canvas-connect").label, "Anuluj łączenie");
    EXPECT_TRUE(button(items, "canvas-connect").pressed);
    // With a topic selected the button adds a branch to it; with nothing selected it offered a new
    // mind map.
    EXPECT_EQ(button(items, "canvas-topic").label, "Dodaj gałąź");
    EXPECT_EQ(button(items, "canvas-edit").icon, "icons/text-cursor.svg");
    EXPECT_TRUE(button(items, "canvas-delete").enabled);
    EXPECT_EQ(items[17].readout, "115%");

    // At either limit only the button that would go further is disabled. All three tuples must
    // have the same type for the list to be deduced, hence 1.0f and not 1.0.
    for (const auto& [zoom, out, in] : { std::tuple { MIN_ZOOM, false, true }, std::tuple { MAX_ZOOM, true, false },
             std::tuple { 1.0f, true, true } }) {
        state.camera.zoom = zoom;
        items = toolbar_items(state, true);
        EXPECT_EQ(button(items, "canvas-zoom-out").enabled, out) << zoom;
        EXPECT_EQ(button(items, "canvas-zoom-in").enabled, in) << zoom;
    }
    // The readout rounds to the nearest percent; cutting off the fraction would show 99% here.
    EXPECT_EQ(zoom_readout(0.999f), "100%");
    EXPECT_EQ(zoom_readout(0.154f), "15%");
}

TEST(CanvasEditorArea, ClippedPushedAndHidden)
{
    const Rect viewport { 0, 40, 1000, 700 };
    const Rect tools { 300, 40, 400, 60 };
    auto area = editor_area({ -20, 200, 200, 100 }, viewport, tools);
    ASSERT_TRUE(area);
    // The 20 units left of the viewport are cut off the width; the right edge stays at 180.
    EXPECT_EQ(*area, (Rect { 0, 200, 180, 100 }));
    area = editor_area({ 350, 60, 200, 100 }, viewport, tools);
    ASSERT_TRUE(area);
    // The toolbar ends at y = 100 and the editor starts 2 below it. The bottom edge stays at 160,
    // so the height shrinks from 100 to 58 instead of the whole area sliding down.
    EXPECT_EQ(*area, (Rect { 350, 102, 200, 58 }));
    // Only 14 units of width remain visible here, too few for an editor; one more, 15, is enough.
    EXPECT_FALSE(editor_area({ -186, 200, 200, 100 }, viewport, tools));
    EXPECT_TRUE(editor_area({ -185, 200, 200, 100 }, viewport, tools));
    // Below the toolbar just 110 - 102 = 8 units of height would be left.
    EXPECT_FALSE(editor_area({ 350, 60, 200, 50 }, viewport, tools));
}

TEST(CanvasCards, ContentByKind)
{
    using Kind = CardContent::Kind;
    Node task = rules_card("t", 0, 0);
    task.kind = NodeKind::Task;
    task.task_id = "x";
    // A task card without text or a listed task falls back to a generic word. Its own text comes
    // next, and a listed task outranks that text.
    EXPECT_EQ(card_content(task, false, std::nullopt).text, "Zadanie");
    task.text = "own";
    EXPECT_EQ(card_content(task, false, std::nullopt).kind, Kind::Plain);
    const CardContent listed = card_content(task, false, ShownTask { "Call", true });
    EXPECT_EQ(listed.kind, Kind::Task);
    EXPECT_TRUE(listed.done);
    Node rich = rules_card("r", 0, 0);
    rich.kind = NodeKind::Topic;
    rich.rich = true;
    // The rich flag alone does not make Markdown: with empty text the placeholder for the kind is
    // used.
    EXPECT_EQ(card_content(rich, false, std::nullopt).text, "Temat");
    rich.text = "**b**";
    EXPECT_EQ(card_content(rich, false, std::nullopt).kind, Kind::Markdown);
    Node image = rules_card("i", 0, 0);
    image.kind = NodeKind::Image;
    image.image = ".tavrik/images/a.png";
    EXPECT_EQ(card_content(image, true, std::nullopt).kind, Kind::Image);
    // The path is still set; the second argument decides between the picture and the placeholder
    // word.
    EXPECT_EQ(card_content(image, false, std::nullopt).text, "Obraz");
}

TEST(CanvasCards, HandleOnlyOnTheOneSelectedFreeCard)
{
    // One card of two selected, then one change at a time.
    auto with = [](auto change, bool editable = true) {
        CanvasState state;
        state.board.nodes = { rules_card("a", 0, 0), rules_card("b", 200, 0) };
        state.selection = { "a" };
        change(state);
        return shows_handle(state, state.board.nodes[0], editable);
    };
    const auto nothing = [](CanvasState&) {};
    EXPECT_TRUE(with(nothing));
    EXPECT_FALSE(with(nothing, false));
    EXPECT_FALSE(with([](CanvasState& s) { s.selection = { "b" }; }));
    EXPECT_FALSE(with([](CanvasState& s) { s.ink = Brush::Pen; }));
    EXPECT_FALSE(with([](CanvasState& s) { s.eraser = true; }));
    EXPECT_FALSE(with([](CanvasState& s) { s.marquee = true; }));
    EXPECT_FALSE(with([](CanvasState& s) { s.selection.insert("b"); }));
    EXPECT_FALSE(with([](CanvasState& s) { s.board.nodes[0].locked = true; }));
    EXPECT_FALSE(with([](CanvasState& s) { s.editing = CanvasEditing { "a", std::nullopt, false }; }));
}

TEST(CanvasInput, WorldPointsAreClamped)
{
    CanvasState state;
    state.viewport = { 10, 20, 800, 600 };
    state.camera = { 5, 5, 2 };
    // Viewport origin and camera offset are subtracted before dividing by zoom: (115 - 10 - 5) / 2
    // = 50, and (125 - 20 - 5) / 2 = 50.
    const Point p = world_point(state, { 115, 125 });
    EXPECT_FLOAT_EQ(p.x, 50);
    EXPECT_FLOAT_EQ(p.y, 50);
    state.camera.zoom = MIN_ZOOM;
    EXPECT_FLOAT_EQ(world_point(state, { 1e9f, -1e9f }).x, 1'000'000);
    EXPECT_FLOAT_EQ(world_point(state, { 1e9f, -1e9f }).y, -1'000'000);
}

TEST(CanvasInput, WheelZoomsAboutThePointerOrPans)
{
    // The second delta is used, at a fifth of its value, only when the first is zero; otherwise
    // the first is taken as it is.
    EXPECT_EQ(wheel_pixels({ 0, 0 }, { 0, 120 }).y, 24);
    EXPECT_EQ(wheel_pixels({ 3, -7 }, { 0, 120 }).y, -7);
    CanvasState state;
    state.viewport = { 100, 50, 800, 600 };
    state.camera = { 10, 20, 1 };
    const Point pointer { 400, 300 };
    const Point before = world_point(state, pointer);
    apply_wheel(state, { 0, 24 }, pointer, true);
    // The factor is exp(0.008 * 24). Being exponential, an equal scroll back restores the zoom
    // exactly apart from rounding, which the -24 step below checks.
    EXPECT_NEAR(state.camera.zoom, std::exp(0.192f), 1e-5);
    EXPECT_NEAR(state.camera.zoom, 1.2117f, 1e-4);
    const Point after = world_point(state, pointer);
    // Zooming must also shift the camera so that the world point under the pointer stays put.
    EXPECT_NEAR(after.x, before.x, 1e-3);
    EXPECT_NEAR(after.y, before.y, 1e-3);
    apply_wheel(state, { 0, -24 }, pointer, true);
    EXPECT_NEAR(state.camera.zoom, 1.0f, 1e-5);
    apply_wheel(state, { 0, 1e6f }, pointer, true);
    EXPECT_FLOAT_EQ(state.camera.zoom, MAX_ZOOM);
    // The previous steps left the camera shifted and at the largest zoom, so it is reset before
    // the panning check, where the deltas are simply added to the offset.
    state.camera = { 10, 20, 1 };
    apply_wheel(state, { 3, 24 }, pointer, false);
    EXPECT_EQ(state.camera, (Camera { 13, 44, 1 }));
}

TEST(CanvasInput, KeyTable)
{
    struct Case {
        const char* key;
        Modifiers mods;
        bool editing;
        KeyAction action;
    };
    const Modifiers none {};
    // The flags are positional: shift, ctrl, meta. Meta counts as ctrl in the redo case.
    const Modifiers ctrl { false, true, false };
    const Modifiers meta_shift { true, false, true };
    const Modifiers ctrl_shift { true, true, false };
    // While text is being edited only escape is taken; delete and ctrl+z give None, so they cannot
    // remove the card or undo a board change. Escape also works with ctrl held.
    for (const Case c : { Case { "z", ctrl, false, KeyAction::Undo }, Case { "z", ctrl_shift, false, KeyAction::Redo },
             Case { "z", meta_shift, false, KeyAction::Redo }, Case { "z", none, false, KeyAction::None },
             Case { "a", ctrl, false, KeyAction::SelectAll }, Case { "a", none, false, KeyAction::None },
             Case { "enter", none, false, KeyAction::Edit }, Case { "escape", ctrl, false, KeyAction::Cancel },
             Case { "delete", none, false, KeyAction::Delete }, Case { "backspace", none, false, KeyAction::Delete },
             Case { "x", ctrl, false, KeyAction::None }, Case { "escape", none, true, KeyAction::FinishText },
             Case { "delete", none, true, KeyAction::None }, Case { "z", ctrl, true, KeyAction::None } })
        EXPECT_EQ(key_action(c.key, c.mods, c.editing), c.action) << c.key << c.editing;
}

TEST(CanvasInput, CardPressDecisions)
{
    CanvasState state;
    state.board.nodes = { rules_card("a", 0, 0), rules_card("t", 200, 0), rules_card("l", 400, 0) };
    state.board.nodes[1].kind = NodeKind::Task;
    state.board.nodes[2].locked = true;
    // These references point into the nodes vector, so no card may be added or removed below.
    const Node& a = state.board.nodes[0];
    const Node& t = state.board.nodes[1];
    const Node& l = state.board.nodes[2];
    const Modifiers none {};
    EXPECT_EQ(card_press(state, a, none, 1, true), CardPress::SelectMove);
    EXPECT_EQ(card_press(state, l, none, 1, true), CardPress::Select);
    EXPECT_EQ(card_press(state, a, none, 1, false), CardPress::Select);
    EXPECT_EQ(card_press(state, a, { false, false, true }, 1, true), CardPress::Toggle);
    EXPECT_EQ(card_press(state, a, none, 2, true), CardPress::Open);
    EXPECT_EQ(card_press(state, a, none, 2, false), CardPress::Select);
    // A double press opens a task even in read-only mode, while other cards are merely selected.
    EXPECT_EQ(card_press(state, t, none, 2, false), CardPress::Open);
    state.connect_from = "a";
    // With an arrow started, pressing its own source just selects it. Another card connects even
    // with shift held, but not when read-only.
    EXPECT_EQ(card_press(state, a, none, 1, true), CardPress::Select);
    EXPECT_EQ(card_press(state, t, { true }, 1, true), CardPress::Connect);
    EXPECT_EQ(card_press(state, t, none, 1, false), CardPress::Select);
    state.marquee = true;
    // The started arrow is still set, so marquee comes before connecting.
    EXPECT_EQ(card_press(state, t, none, 1, true), CardPress::Ignore);
}

TEST(CanvasInput, ArrowToggleKeepsTheReverse)
{
    Board board;
    // Direction matters: b to a is a different arrow from a to b, so the first toggle adds a
    // second edge and the next removes just that one.
    board.edges.push_back({ "b", "a" });
    board = toggle_arrow(std::move(board), "a", "b");
    ASSERT_EQ(board.edges.size(), 2u);
    board = toggle_arrow(std::move(board), "a", "b");
    ASSERT_EQ(board.edges.size(), 1u);
    EXPECT_EQ(board.edges[0].from, "b");
}

} // namespace
} // namespace tavrik_desktop::workspace::canvas
