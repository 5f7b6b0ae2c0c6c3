/*
 * Exercises the canvas state: camera, loading, fitting, selection, pointer gestures, history,
 * placing new cards and escaping card text. Many tests start from a board that is encoded and
 * passed through load, then set fields directly and call a single operation. The usual board has
 * cards a and b side by side, and the expected numbers follow from their sizes and the 1000 × 700
 * surface. Repeated loads with the same key stand for changed text of the same canvas, and a
 * different path stands for opening another one.
 */
#include "tavrik_desktop/workspace/canvas/state.h"
#include "tavrik_desktop/workspace/canvas/loading.h"

#include "tavrik_desktop/workspace/desktop_state/desktop_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace tavrik_desktop::workspace::canvas {
namespace {

using tavrik_core::canvas::Stroke;

NotebookPath rel(std::string_view text)
{
    return NotebookPath::make(text).expect("a valid test path");
}

// The defaults are the key that loaded() uses, so passing key() again means the same canvas and
// another path means a switch.
CanvasKey key(std::string_view path = "Board.canvas", std::string root = "/n")
{
    return CanvasKey { root, rel(path) };
}

// The default size puts the centre at (92, 62) from the corner, which the expected values of the
// fit tests build on.
Node card(std::string id, float x, float y, float width = 184, float height = 124)
{
    Node node;
    node.id = std::move(id);
    node.x = x;
    node.y = y;
    node.width = width;
    node.height = height;
    return node;
}

std::string text_of(const Board& board)
{
    return board.encode().expect("a valid board");
}

std::string fixture(const char* name)
{
    // Binary mode passes line endings on unchanged. A file that cannot be opened gives an empty
    // string here, not an error.
    std::ifstream in(std::string(TAVRIK_CANVAS_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A state with `board` loaded as Board.canvas of /n, on a 1000 × 700 surface.
CanvasState loaded(const Board& board)
{
    CanvasState state;
    state.viewport = { 0, 0, 1000, 700 };
    state.load(key(), text_of(board), std::nullopt, {});
    return state;
}

// Card a covers 0 to 184 across and b 300 to 484, which leaves a gap of 116.
Board two_cards()
{
    Board board;
    board.nodes = { card("a", 0, 0), card("b", 300, 0) };
    return board;
}

// ----- Camera.

TEST(Camera, ZoomToKeepsTheSurfacePointAndTheBounds)
{
    Camera camera { 10, 20, 1 };
    // The world point under (110, 120) is (100, 100), so at zoom 2 the offset has to become (-90,
    // -80).
    camera.zoom_to(2, 110, 120);
    EXPECT_FLOAT_EQ(camera.zoom, 2);
    // World (100, 100) stays under (110, 120).
    EXPECT_FLOAT_EQ(camera.screen({ 100, 100 }).x, 110);
    EXPECT_FLOAT_EQ(camera.screen({ 100, 100 }).y, 120);
    camera.zoom_to(9, 0, 0);
    EXPECT_FLOAT_EQ(camera.zoom, MAX_ZOOM);
    camera.zoom_to(0.01f, 0, 0);
    EXPECT_FLOAT_EQ(camera.zoom, MIN_ZOOM);
}

TEST(Camera, ZoomAboutTheCentre)
{
    CanvasState state;
    // The viewport does not start at the origin, so mixing up window and surface coordinates would
    // show.
    state.viewport = { 50, 40, 1000, 700 };
    state.camera = { 30, -20, 2.8f };
    const Point before = surface_centre(state);
    // 2.8 * 1.2 would be 3.36, so the zoom stops at 3; the centre must hold for the zoom really
    // reached, not for the one asked for.
    zoom_about_centre(state, 1.2f);
    EXPECT_FLOAT_EQ(state.camera.zoom, 3.0f);
    const Point after = surface_centre(state);
    EXPECT_NEAR(after.x, before.x, 1e-3);
    EXPECT_NEAR(after.y, before.y, 1e-3);

    // Already at the lowest zoom, a further step out must not shift the offset either.
    state.camera = { 0, 0, 0.15f };
    zoom_about_centre(state, 0.8333333f);
    EXPECT_FLOAT_EQ(state.camera.zoom, 0.15f);
    EXPECT_NEAR(state.camera.x, 0, 1e-3);
}

// ----- load.

TEST(Load, TheSameTextTwiceKeepsTheHistory)
{
    CanvasState state = loaded(two_cards());
    state.undo.push_back(Board {});
    state.selection = { "a" };
    // The text is equal, so the load changes nothing and the remembered camera is ignored.
    state.load(key(), text_of(two_cards()), Camera { 5, 5, 2 }, {});
    EXPECT_EQ(state.undo.size(), 1u);
    EXPECT_EQ(state.selection, Selection { "a" });
    EXPECT_EQ(state.camera, Camera {});
}

TEST(Load, AnotherTextOfTheSameCanvasKeepsWhatStillExists)
{
    CanvasState state = loaded(two_cards());
    // A camera other than the default shows that the current view is kept and the remembered one
    // not used, since the key stays the same.
    state.camera = { 7, 8, 2 };
    state.undo.push_back(Board {});
    state.redo.push_back(Board {});
    state.selection = { "a", "b" };
    // The next board has no b, so connecting has lost its start card and must end.
    state.connect_from = "b";
    state.editing = CanvasEditing { "a", "bold", true };
    state.marquee = true;
    // No drag is running, so there is nothing to rebuild this preview from and it has to go.
    state.preview = Board {};
    state.eraser_point = Point { 1, 1 };

    Board next;
    next.nodes = { card("a", 0, 0) };
    next.nodes[0].text = "changed";
    state.load(key(), text_of(next), Camera { 1, 1, 1 }, {});
    EXPECT_EQ(state.camera, (Camera { 7, 8, 2 }));
    EXPECT_TRUE(state.undo.empty());
    EXPECT_TRUE(state.redo.empty());
    EXPECT_EQ(state.selection, Selection { "a" });
    EXPECT_FALSE(state.connect_from);
    ASSERT_TRUE(state.editing);
    // The card's text changed: the page is to be filled again.
    EXPECT_FALSE(state.editing->loaded);
    EXPECT_EQ(state.editing->pending_format, std::optional<std::string>("bold"));
    EXPECT_TRUE(state.marquee);
    EXPECT_FALSE(state.preview);
    EXPECT_FALSE(state.eraser_point);
    EXPECT_FALSE(state.invalid);
}

TEST(Load, EditingSurvivesOnlyAnExistingUnlockedCard)
{
    struct Case {
        const char* name;
        bool locked;
        bool removed;
        bool text_changed;
        bool survives;
        // Says whether the page still holds the card's text; it is compared only when editing
        // survives.
        bool loaded;
    };
    const Case cases[] = {
        { "unchanged card", false, false, false, true, true },
        { "text changed", false, false, true, true, false },
        { "locked now", true, false, false, false, false },
        { "removed", false, true, false, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board first = two_cards();
        first.nodes[0].text = "same";
        CanvasState state = loaded(first);
        state.editing = CanvasEditing { "a", std::nullopt, true };
        Board next = first;
        // Without this move the unchanged case would load identical text, and editing would
        // survive for that reason alone.
        next.nodes[1].x = 500; // some change elsewhere
        next.nodes[0].locked = c.locked;
        if (c.text_changed)
            next.nodes[0].text = "other";
        if (c.removed)
            next.nodes.erase(next.nodes.begin());
        state.load(key(), text_of(next), std::nullopt, {});
        ASSERT_EQ(bool(state.editing), c.survives);
        if (c.survives) {
            EXPECT_EQ(state.editing->loaded, c.loaded);
        }
    }
}

TEST(Load, ARunningMoveIsReappliedAtThePointer)
{
    CanvasState state = loaded(two_cards());
    state.selection = { "a" };
    state.drag = CanvasDrag { CanvasDrag::Move { { 100, 100 } } };
    Board next = two_cards();
    next.nodes[1].y = 40;
    // The pointer has gone from (100, 100) to (150, 110) at zoom 1, so a moves by (50, 10) on the
    // new board while b shows its newly loaded position.
    state.load(key(), text_of(next), std::nullopt, { 150, 110 });
    ASSERT_TRUE(state.preview);
    EXPECT_FLOAT_EQ(state.preview->nodes[0].x, 50);
    EXPECT_FLOAT_EQ(state.preview->nodes[0].y, 10);
    EXPECT_FLOAT_EQ(state.preview->nodes[1].y, 40);
    EXPECT_TRUE(state.drag);
}

// The remembered camera is taken whole or not at all: one bad value gives the default for all
// three. Both zoom bounds, 0.15 and 3, are still accepted.
TEST(Load, ANewCanvasTakesOnlyAUsableRememberedCamera)
{
    struct Case {
        const char* name;
        Camera remembered;
        Camera expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        { "usable", { 10, -20, 0.5f }, { 10, -20, 0.5f } },
        { "lowest zoom", { 1, 2, 0.15f }, { 1, 2, 0.15f } },
        { "highest zoom", { 1, 2, 3.0f }, { 1, 2, 3.0f } },
        { "zoom too high", { 1, 2, 3.5f }, {} },
        { "zoom not a number", { 1, 2, nan }, {} },
        { "offset not finite", { inf, 2, 1 }, {} },
        { "offset not a number", { 1, nan, 1 }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CanvasState state = loaded(two_cards());
        // Every gesture, tool and history field is filled first, so that a field the switch
        // forgets to reset shows up below.
        state.selection = { "a" };
        state.connect_from = "a";
        state.editing = CanvasEditing { "a", std::nullopt, true };
        state.drag = CanvasDrag { CanvasDrag::Pan { {}, {} } };
        state.stroke = CanvasStroke { { { 1, 1 } }, 0xff0000, Brush::Pen };
        state.marquee = state.arrange_panel = state.eraser = true;
        state.ink = Brush::Marker;
        state.ink_color = 0x00ff00;
        state.undo.push_back(Board {});
        // The text is the same as before, so the path alone has to cause the reset.
        state.load(key("Other.canvas"), text_of(two_cards()), c.remembered, {});
        EXPECT_EQ(state.camera, c.expected);
        EXPECT_TRUE(state.selection.empty());
        EXPECT_FALSE(state.connect_from || state.editing || state.drag || state.stroke);
        EXPECT_FALSE(state.marquee || state.arrange_panel || state.eraser);
        // The chosen brush and ink colour outlive the switch, unlike the eraser, the marquee and
        // the arrange panel.
        EXPECT_EQ(state.ink, std::optional<Brush>(Brush::Marker));
        EXPECT_EQ(state.ink_color, std::optional<std::uint32_t>(0x00ff00));
        EXPECT_TRUE(state.undo.empty());
        EXPECT_EQ(state.key->path, rel("Other.canvas"));
    }
}

TEST(Load, TheRootComparesByComponents)
{
    CanvasState state = loaded(two_cards());
    state.camera = { 3, 3, 2 };
    // The trailing slash makes the strings differ but not the components. If this counted as
    // another canvas, the camera would fall back to the default.
    state.load(CanvasKey { "/n/", rel("Board.canvas") }, text_of(two_cards()), std::nullopt, {});
    EXPECT_EQ(state.camera, (Camera { 3, 3, 2 }));
}

TEST(Load, AnUndecodableTextShowsAnEmptyBoardAndEndsTheGesture)
{
    CanvasState state = loaded(two_cards());
    state.selection = { "a" };
    state.drag = CanvasDrag { CanvasDrag::Move { {} } };
    state.stroke = CanvasStroke { { { 1, 1 } }, 0, Brush::Pen };
    state.marquee = true;
    state.camera = { 4, 4, 2 };
    // The key is unchanged, so the camera stays although the board, the selection and the gesture
    // go.
    state.load(key(), "{not a board", std::nullopt, {});
    EXPECT_TRUE(state.invalid);
    EXPECT_EQ(state.board, Board {});
    EXPECT_EQ(state.board.version, 2u);
    // The raw text is kept even though it could not be decoded.
    EXPECT_EQ(state.text, "{not a board");
    EXPECT_FALSE(state.drag || state.stroke || state.marquee);
    EXPECT_TRUE(state.selection.empty());
    EXPECT_EQ(state.camera, (Camera { 4, 4, 2 }));

    // A readable text afterwards clears the invalid flag again.
    state.load(key(), text_of(two_cards()), std::nullopt, {});
    EXPECT_FALSE(state.invalid);
}

TEST(Load, TheTextIsKnownForARevisionUntilAnotherIsLoaded)
{
    CanvasState state;
    Board board;
    board.nodes = { card("a", 0, 0) };
    const std::string first = text_of(board);
    board.nodes[0].id = "b";
    const std::string second = text_of(board);
    // Equal lengths make sure that the contents are compared and not just the sizes.
    ASSERT_EQ(first.size(), second.size());
    state.load(key(), first, std::nullopt, {});
    // A failed comparison must not mark revision 7 as known, or the next call would rest on a
    // wrong answer.
    EXPECT_FALSE(state.holds_text(second, 7));
    EXPECT_TRUE(state.holds_text(first, 7));
    // Known for revision 7 now; the text of another revision is compared.
    EXPECT_TRUE(state.holds_text(first, 7));
    EXPECT_FALSE(state.holds_text(second, 8));
    // A text loaded since is not the one revision 7 was found to hold.
    state.load(key(), second, std::nullopt, {});
    EXPECT_FALSE(state.holds_text(first, 7));
    EXPECT_TRUE(state.holds_text(second, 8));
    // So for another canvas's loading state, whose text is empty.
    begin_loading(state, key("Other.canvas"), std::nullopt);
    EXPECT_FALSE(state.holds_text(second, 8));
    EXPECT_TRUE(state.holds_text("", 9));
}

TEST(Load, TheFixturesDecode)
{
    for (const char* name : { "example.canvas", "plain.canvas", "empty.canvas" }) {
        SCOPED_TRACE(name);
        CanvasState state;
        state.load(key(name), fixture(name), std::nullopt, {});
        EXPECT_FALSE(state.invalid);
    }
}

// ----- fit.

TEST(Fit, Cases)
{
    // At zoom 1.5 one card gets 500 - 1.5 * 92 = 362 across and 350 + 31 - 1.5 * 62 = 288 down.
    // The content is therefore centred 31 below the middle of the surface.
    struct Case {
        const char* name;
        Board board;
        Rect viewport;
        Camera expected;
    };
    Board one;
    one.nodes = { card("a", 0, 0, 184, 124) };
    Board marker;
    marker.strokes = { Stroke { Brush::Marker, 0, { { 100, 100 } } } };
    Board far;
    // The cards span 0 to 100010, with the centre at 50005, which is far too wide for the surface
    // and so ends at the lowest zoom.
    far.nodes = { card("a", 0, 0, 10, 10), card("b", 100000, 100000, 10, 10) };
    const Case cases[] = {
        { "nothing", Board {}, { 0, 0, 1000, 700 }, { 0, 0, 1 } },
        { "one card", one, { 0, 0, 1000, 700 }, { 362, 288, 1.5f } },
        { "not laid out", one, { 0, 0, 0, 0 }, { -0.15f * 92, 31 - 0.15f * 62, 0.15f } },
        // 24 × 24 around the point: zoom 1.5 (not more), centred.
        { "marker point", marker, { 0, 0, 1000, 700 }, { 500 - 100 * 1.5f, 381 - 100 * 1.5f, 1.5f } },
        { "far apart", far, { 0, 0, 1000, 700 }, { 500 - 50005 * 0.15f, 381 - 50005 * 0.15f, 0.15f } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CanvasState state;
        state.board = c.board;
        state.viewport = c.viewport;
        // Starting from another camera proves that the empty board resets the view instead of
        // leaving it alone.
        state.camera = { 9, 9, 2 };
        state.fit();
        EXPECT_FLOAT_EQ(state.camera.zoom, c.expected.zoom);
        EXPECT_NEAR(state.camera.x, c.expected.x, 1e-2);
        EXPECT_NEAR(state.camera.y, c.expected.y, 1e-2);
    }
}

TEST(Fit, AMarkerPointWidensByTwelve)
{
    // Width and height 24 on a surface where zoom stays under 1.5.
    CanvasState state;
    state.board.strokes = { Stroke { Brush::Marker, 0, { { 0, 0 } } } };
    // The margins take 72 across and 134 down, which leaves exactly the 24 × 24 of the widened
    // point and so zoom 1.
    state.viewport = { 0, 0, 72 + 24, 134 + 24 };
    state.fit();
    EXPECT_FLOAT_EQ(state.camera.zoom, 1.0f);
    EXPECT_FLOAT_EQ(state.camera.x, 48);
    EXPECT_FLOAT_EQ(state.camera.y, 79 + 31);
}

// ----- Selection.

TEST(SelectGroup, ToggleAndPress)
{
    Board board = two_cards();
    board.nodes.push_back(card("c", 600, 0));
    board.nodes[0].group = "g";
    board.nodes[1].group = "g";
    CanvasState state = loaded(board);

    state.selection = { "a", "b" };
    // Toggling one card acts on its whole group: both leave the selection, and the next toggle
    // brings both back.
    state.select_group("a", true);
    EXPECT_TRUE(state.selection.empty());
    state.select_group("a", true);
    EXPECT_EQ(state.selection, (Selection { "a", "b" }));

    // A press inside a larger selection keeps it.
    state.selection = { "a", "b", "c" };
    state.select_group("b", false);
    EXPECT_EQ(state.selection, (Selection { "a", "b", "c" }));
    // Otherwise the selection becomes the group.
    state.selection = { "a", "c" };
    state.select_group("b", false);
    EXPECT_EQ(state.selection, (Selection { "a", "b" }));
    state.select_group("c", false);
    EXPECT_EQ(state.selection, Selection { "c" });
}

TEST(SelectInMarquee, Cases)
{
    struct Case {
        const char* name;
        Point start;
        Point current;
        bool additive;
        Selection expected;
        bool tool_on;
    };
    // Cards on the surface (zoom 1, offset 0, viewport at 100, 50):
    // a 0..184 × 0..124, b 300..484 × 0..124 (grouped with c), c 600..784.
    const Case cases[] = {
        { "a click", { 110, 60 }, { 112, 110 }, false, {}, true },
        { "a click, additive", { 110, 60 }, { 112, 110 }, true, { "old" }, true },
        { "three pixels", { 110, 60 }, { 113, 63 }, false, { "a" }, false },
        { "partly inside", { 300, 100 }, { 420, 300 }, false, { "b", "c" }, false },
        { "touching an edge", { 284, 50 }, { 390, 300 }, false, {}, false },
        { "additive", { 80, 30 }, { 120, 80 }, true, { "a", "old" }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board board;
        // The card old lies far below every marquee, so it stays selected only in the additive
        // cases.
        board.nodes = { card("a", 0, 0), card("b", 300, 0), card("c", 600, 0), card("old", 0, 5000) };
        board.nodes[1].group = "g";
        board.nodes[2].group = "g";
        CanvasState state = loaded(board);
        state.viewport = { 100, 50, 1000, 700 };
        state.selection = { "old" };
        state.marquee = true;
        state.drag = CanvasDrag { CanvasDrag::Marquee { c.start, c.current, c.additive } };
        // The second part of the result is the additive flag of the gesture.
        ASSERT_TRUE(state.marquee_rect());
        EXPECT_EQ(state.marquee_rect()->second, c.additive);
        state.select_in_marquee();
        EXPECT_EQ(state.selection, c.expected);
        EXPECT_EQ(state.marquee, c.tool_on);
    }
}

TEST(SelectInMarquee, NothingWithoutAMarqueeGesture)
{
    CanvasState state = loaded(two_cards());
    state.selection = { "a" };
    // A pan is also a drag, so this checks that the kind of gesture is looked at and not merely
    // its presence.
    state.drag = CanvasDrag { CanvasDrag::Pan { {}, {} } };
    state.select_in_marquee();
    EXPECT_EQ(state.selection, Selection { "a" });
    EXPECT_FALSE(state.marquee_rect());
}

TEST(Single, OnlyOneSelected)
{
    CanvasState state;
    EXPECT_FALSE(state.single());
    state.selection = { "a" };
    EXPECT_EQ(state.single(), std::optional<std::string>("a"));
    state.selection = { "a", "b" };
    EXPECT_FALSE(state.single());
}

// ----- move_pointer.

TEST(MovePointer, Gestures)
{
    CanvasState state = loaded(two_cards());
    state.camera = { 10, 20, 2 };

    // Pan follows the pointer unscaled.
    state.drag = CanvasDrag { CanvasDrag::Pan { { 100, 100 }, { 10, 20 } } };
    // The start camera (10, 20) plus the pointer's way (30, -10) gives (40, 10), in spite of zoom
    // 2.
    state.move_pointer({ 130, 90 });
    EXPECT_EQ(state.camera, (Camera { 40, 10, 2 }));
    EXPECT_FALSE(state.preview);

    // A move travels in world units; two moves both measure from the board.
    state.selection = { "b" };
    state.drag = CanvasDrag { CanvasDrag::Move { { 100, 100 } } };
    state.move_pointer({ 140, 100 });
    // The way from the start is (60, 20), at zoom 2 a shift of (30, 10). Adding it to the first
    // move's 20 would put b at 350 instead of 330.
    state.move_pointer({ 160, 120 });
    ASSERT_TRUE(state.preview);
    EXPECT_FLOAT_EQ(state.preview->nodes[1].x, 330);
    EXPECT_FLOAT_EQ(state.preview->nodes[1].y, 10);
    // The board itself stays as it was; the move is visible only in the preview.
    EXPECT_FLOAT_EQ(state.board.nodes[1].x, 300);

    // The marquee follows the pointer.
    state.drag = CanvasDrag { CanvasDrag::Marquee { { 1, 1 }, { 1, 1 }, false } };
    state.move_pointer({ 50, 60 });
    EXPECT_EQ(std::get<CanvasDrag::Marquee>(state.drag->value).current, (Point { 50, 60 }));
}

TEST(MovePointer, ResizeIsBoundedAndMeasuredFromTheBoard)
{
    CanvasState state = loaded(two_cards());
    state.drag = CanvasDrag { CanvasDrag::Resize { "a", { 600, 600 } } };
    state.move_pointer({ 700, 650 });
    // The pointer is 500 before its start on both axes, which would make the size negative, so the
    // card stops at 56 × 36.
    state.move_pointer({ 100, 100 });
    ASSERT_TRUE(state.preview);
    EXPECT_FLOAT_EQ(state.preview->nodes[0].width, 56);
    EXPECT_FLOAT_EQ(state.preview->nodes[0].height, 36);
    // Measured from the board the size is 184 + 20 by 124 + 10; the smallest size reached just
    // before leaves no trace.
    state.move_pointer({ 620, 610 });
    EXPECT_FLOAT_EQ(state.preview->nodes[0].width, 204);
    EXPECT_FLOAT_EQ(state.preview->nodes[0].height, 134);

    // A locked card keeps its size.
    Board locked = two_cards();
    locked.nodes[0].locked = true;
    CanvasState other = loaded(locked);
    other.drag = CanvasDrag { CanvasDrag::Resize { "a", { 0, 0 } } };
    other.move_pointer({ 50, 50 });
    EXPECT_EQ(*other.preview, other.board);
}

TEST(MovePointer, LockedGroupsStayAndPositionsStayBounded)
{
    Board board = two_cards();
    board.nodes[0].group = "g";
    board.nodes[1].group = "g";
    board.nodes[1].locked = true;
    CanvasState state = loaded(board);
    // Only the unlocked card is selected, yet its locked partner b keeps the whole group in place.
    state.selection = { "a" };
    state.drag = CanvasDrag { CanvasDrag::Move { {} } };
    state.move_pointer({ 500, 500 });
    EXPECT_EQ(*state.preview, state.board);

    CanvasState far = loaded(two_cards());
    far.selection = { "a" };
    // At this zoom a pointer 1e6 away means about 6.7 million world units, and the card still has
    // to end within the coordinate bound.
    far.camera.zoom = 0.15f;
    far.drag = CanvasDrag { CanvasDrag::Move { {} } };
    far.move_pointer({ 1e6f, -1e6f });
    EXPECT_LE(far.preview->nodes[0].x, tavrik_core::canvas::COORDINATE_BOUND);
    EXPECT_GE(far.preview->nodes[0].y, -tavrik_core::canvas::COORDINATE_BOUND);
}

// ----- remember_camera.

TEST(RememberCamera, StoresUnderRootAndPath)
{
    desktop_state::DesktopState desktop;
    CanvasState state;
    // A state that has loaded no canvas has no key to store under, so the desktop state stays
    // empty.
    state.remember_camera(desktop);
    EXPECT_TRUE(desktop.canvas_views.empty());

    state = loaded(two_cards());
    state.camera = { 1, 2, 0.5f };
    // An older entry under the same root and path must be replaced.
    desktop.canvas_views["/n"][rel("Board.canvas")] = { 9, 9, 9 };
    state.remember_camera(desktop);
    EXPECT_EQ(desktop.canvas_views.at("/n").at(rel("Board.canvas")), (desktop_state::Camera { 1, 2, 0.5f }));
}

// ----- History rules.

TEST(History, TheOldestEntryGoesAndACommitEmptiesRedo)
{
    CanvasState state;
    // One commit more than the history holds: entry 0 falls out, and 1 to 32 remain.
    for (int i = 0; i < 33; ++i) {
        Board before;
        before.nodes = { card(std::to_string(i), 0, 0) };
        record_commit(state, before);
    }
    ASSERT_EQ(state.undo.size(), HISTORY_LIMIT);
    EXPECT_EQ(state.undo.front().nodes[0].id, "1");
    EXPECT_EQ(state.undo.back().nodes[0].id, "32");

    state.redo.push_back(Board {});
    // A commit on a full history drops the oldest entry again and also empties redo.
    record_commit(state, Board {});
    EXPECT_TRUE(state.redo.empty());
    EXPECT_EQ(state.undo.size(), HISTORY_LIMIT);
}

// Compares the task ids in board order and skips cards without one. An empty card in between makes
// no difference, but a changed order does.
TEST(History, TaskCardsDiffer)
{
    auto board = [](std::vector<std::optional<std::string>> tasks) {
        Board b;
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            b.nodes.push_back(card("n" + std::to_string(i), float(i), 0));
            b.nodes.back().task_id = tasks[i];
        }
        return b;
    };
    using T = std::optional<std::string>;
    EXPECT_FALSE(task_cards_differ(board({}), board({})));
    EXPECT_FALSE(task_cards_differ(board({ T("t1"), T(), T("t2") }), board({ T("t1"), T("t2") })));
    EXPECT_TRUE(task_cards_differ(board({ T("t1") }), board({ T("t1"), T("t2") })));
    EXPECT_TRUE(task_cards_differ(board({ T("t1"), T("t2") }), board({ T("t2"), T("t1") })));
    EXPECT_TRUE(task_cards_differ(board({ T("t1") }), board({ T() })));
}

// ----- New cards.

// The overlap scan as written out: every step scans the board again.
void scan_clear_of(const Board& board, Node& node)
{
    // Starts over after every step, because the new position may hit a card that was passed
    // earlier. Each step goes right by the width plus 24, so the search ends beyond the last card
    // at the latest.
    for (bool moved = true; moved;) {
        moved = false;
        for (const Node& p : board.nodes) {
            // Cards closer than 16 on both axes count as overlapping. In the same-place case the
            // new card steps from -92 to 116, which is clear of 92 + 16 = 108.
            if (node.x + node.width + 16 > p.x && node.x < p.x + p.width + 16 && node.y + node.height + 16 > p.y
                && node.y < p.y + p.height + 16) {
                node.x += node.width + 24;
                moved = true;
                break;
            }
        }
    }
}

TEST(PlaceClearOf, LandsWhereTheScanLands)
{
    struct Case {
        const char* name;
        std::vector<Node> cards;
        Node fresh;
    };
    std::vector<Node> row;
    // The cards are 184 wide and 190.3 apart, so no gap fits a new card and the search has to run
    // past the whole row.
    for (int i = 0; i < 40; ++i)
        row.push_back(card("r" + std::to_string(i), -500.0f + float(i) * 190.3f, -60));
    std::vector<Node> scattered;
    // The products and remainders spread the cards irregularly but identically on every run, so a
    // failure can be repeated.
    for (int i = 0; i < 60; ++i)
        scattered.push_back(card("s" + std::to_string(i), float((i * 7919) % 3000) - 1500.0f,
            float((i * 104729) % 600) - 300.0f, 40.0f + float(i % 5) * 50.0f, 30.0f + float(i % 3) * 40.0f));
    const Case cases[] = {
        { "empty", {}, card("n", -92, -62) },
        { "same place", { card("a", -92, -62) }, card("n", -92, -62) },
        { "a row", row, card("n", -92, -62) },
        { "scattered", scattered, card("n", -92, -36, 184, 72) },
        { "above the band", { card("a", -92, -300) }, card("n", -92, -62) },
        { "to the left", { card("a", -400, -62) }, card("n", -92, -62) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board board;
        board.nodes = c.cards;
        Node expected = c.fresh;
        scan_clear_of(board, expected);
        Node placed = c.fresh;
        place_clear_of(board, placed);
        // Compared exactly and not approximately: the placement must end on the very same float as
        // the scan, rounding included.
        EXPECT_EQ(placed.x, expected.x);
        // New cards move only sideways, so the height they were given stays.
        EXPECT_EQ(placed.y, c.fresh.y);
    }
}

// ----- Card text.

TEST(CanvasMarkdown, Cases)
{
    struct Case {
        const char* text;
        bool rich;
        const char* expected;
    };
    // Plain text gets a backslash before each ASCII punctuation character, so it shows literally.
    // Letters beyond ASCII, double spaces and line breaks pass unchanged, and rich text is left as
    // it is because its marks are meant as formatting.
    const Case cases[] = {
        { "a*b (c)", false, "a\\*b \\(c\\)" },
        { "50% off!", false, "50\\% off\\!" },
        { "żółw i  spacje\nnowa linia", false, "żółw i  spacje\nnowa linia" },
        { "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", false,
            "\\!\\\"\\#\\$\\%\\&\\'\\(\\)\\*\\+\\,\\-\\.\\/\\:\\;\\<\\=\\>\\?\\@\\[\\\\\\]\\^\\_\\`\\{\\|\\}\\~" },
        { "a*b (c)", true, "a*b (c)" },
        { "", false, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Node node = card("a", 0, 0);
        node.text = c.text;
        node.rich = c.rich;
        EXPECT_EQ(canvas_markdown(node), c.expected);
    }
}

} // namespace
} // namespace tavrik_desktop::workspace::canvas
