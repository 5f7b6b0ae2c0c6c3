/*
 * Checks the board's own parts: the defaults of a new card, the hit test between an eraser and a
 * stroke, the removal of a card, equality, and the rule for image paths. The eraser gets the
 * closest look, first through hand-picked distances on either side of the reach, then through
 * random strokes compared with a plain reference calculation. That reference returns the expected
 * answer for each random case, so it has to follow the same geometry and the same inclusive limit
 * as hit_by_eraser.
 */
#include "tavrik_core/canvas/board.h"

#include "helpers.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

using namespace canvas_test;

TEST(CanvasNode, MakeGivesDefaultsByKind)
{
    struct Case {
        NodeKind kind;
        float height;
        bool rich;
    };
    // The kind decides two defaults. Sticky, rectangle and image cards are 124 high and the others
    // 72, while image and task cards are the two that do not start as rich text. Width, color and
    // the empty optional members are the same for all kinds.
    const Case cases[] = {
        { NodeKind::Sticky, 124, true },
        { NodeKind::Text, 72, true },
        { NodeKind::Rectangle, 124, true },
        { NodeKind::Image, 124, false },
        { NodeKind::Task, 72, false },
        { NodeKind::Topic, 72, true },
    };
    for (const auto& c : cases) {
        Node node = Node::make(c.kind, 12.5f, -3.0f);
        SCOPED_TRACE(std::string(to_string(c.kind)));
        EXPECT_EQ(node.kind, c.kind);
        EXPECT_EQ(node.x, 12.5f);
        EXPECT_EQ(node.y, -3.0f);
        EXPECT_EQ(node.width, 184.0f);
        EXPECT_EQ(node.height, c.height);
        EXPECT_EQ(node.rich, c.rich);
        EXPECT_EQ(node.color, Color::Yellow);
        EXPECT_EQ(node.text, "");
        EXPECT_FALSE(node.image || node.task_id || node.group || node.locked);
    }
}

TEST(CanvasNode, MakeGivesFreshUuids)
{
    // Two cards made from identical arguments must still differ in id, since arrows and selections
    // refer to cards by id.
    Node first = Node::make(NodeKind::Sticky, 0, 0);
    Node second = Node::make(NodeKind::Sticky, 0, 0);
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(first.id, uuid)) << first.id;
    EXPECT_TRUE(std::regex_match(second.id, uuid)) << second.id;
    EXPECT_NE(first.id, second.id);
}

TEST(CanvasStroke, EraserBoundariesPerBrush)
{
    // The eraser travels from a to b; when both are equal it stands still. The stroke in each case
    // is the single given point, so the segment logic plays no part here.
    struct Case {
        Brush brush;
        Point point;
        Point a;
        Point b;
        float radius;
        bool hit;
    };
    // Reach is the radius plus half the brush width. The marker rows fix that half width at 6,
    // since with radius 2 a distance of 8 hits and 8.5 misses. For the moving eraser, a point at x
    // 108 is 8 from the path's end at 100 and still hits.
    const Case cases[] = {
        // Eraser standing still at the origin: exactly radius + half width is a hit.
        { Brush::Marker, { 8, 0 }, { 0, 0 }, { 0, 0 }, 2, true },
        { Brush::Marker, { 8.5f, 0 }, { 0, 0 }, { 0, 0 }, 2, false },
        { Brush::Pencil, { 2.5f, 0 }, { 0, 0 }, { 0, 0 }, 2, true },
        { Brush::Pencil, { 3, 0 }, { 0, 0 }, { 0, 0 }, 2, false },
        { Brush::Pen, { 3.39f, 0 }, { 0, 0 }, { 0, 0 }, 2, true },
        { Brush::Pen, { 3.5f, 0 }, { 0, 0 }, { 0, 0 }, 2, false },
        // Six units beyond the radius reach a marker line, not a pencil line.
        { Brush::Marker, { 0, 10 }, { -5, 4 }, { 5, 4 }, 0, true },
        { Brush::Pencil, { 0, 10 }, { -5, 4 }, { 5, 4 }, 0, false },
        // Moving eraser: the closest point of its path counts, clamped to its ends.
        { Brush::Marker, { 50, 8 }, { 0, 0 }, { 100, 0 }, 2, true },
        { Brush::Marker, { 50, 8.5f }, { 0, 0 }, { 100, 0 }, 2, false },
        { Brush::Marker, { 108, 0 }, { 0, 0 }, { 100, 0 }, 2, true },
        { Brush::Marker, { 108.5f, 0 }, { 0, 0 }, { 100, 0 }, 2, false },
        { Brush::Marker, { -8.5f, 0 }, { 0, 0 }, { 100, 0 }, 2, false },
    };
    for (const auto& c : cases) {
        Stroke s = stroke(c.brush, { c.point });
        EXPECT_EQ(s.hit_by_eraser(c.a, c.b, c.radius), c.hit)
            << to_string(c.brush) << " (" << c.point.x << "," << c.point.y << ") eraser (" << c.a.x << "," << c.a.y
            << ")-(" << c.b.x << "," << c.b.y << ") r=" << c.radius;
    }
}

TEST(CanvasStroke, EraserAgainstSegments)
{
    // A long segment crossed far from its four end points, even with radius 0.
    Stroke line = stroke(Brush::Pencil, { { -1000, 0 }, { 1000, 0 } });
    // The two paths cross at the origin, about 1000 units from the stroke's points, so a test of
    // the stroke's points alone would miss it.
    EXPECT_TRUE(line.hit_by_eraser({ 0, -50 }, { 0, 50 }, 0));
    // A parallel pass just out of reach, and one just within it.
    EXPECT_FALSE(line.hit_by_eraser({ -10, 3 }, { 10, 3 }, 2));
    EXPECT_TRUE(line.hit_by_eraser({ -10, 2.5f }, { 10, 2.5f }, 2));
    // A standing eraser next to the middle of the segment (the segment-distance test).
    EXPECT_TRUE(line.hit_by_eraser({ 0, 2.7f }, { 0, 2.7f }, 2));
    // Together with the line above this places the pencil's half width between 0.7 and 0.8: at
    // radius 2, a distance of 2.7 hits and 2.8 does not.
    EXPECT_FALSE(line.hit_by_eraser({ 0, 2.8f }, { 0, 2.8f }, 2));
    // An eraser moving away from the segment, or towards it, reaches it with
    // only the end near the segment.
    EXPECT_TRUE(line.hit_by_eraser({ 0, 1 }, { 0, 50 }, 0.5f));
    EXPECT_TRUE(line.hit_by_eraser({ 0, 50 }, { 0, 1 }, 0.5f));
    // With radius 0.5 the pencil's reach ends between 1.2 and 1.3, so stopping at 1.3 misses where
    // stopping at 1 hits.
    EXPECT_FALSE(line.hit_by_eraser({ 0, 50 }, { 0, 1.3f }, 0.5f));
    // The later segments of a polyline are tested too.
    Stroke bent = stroke(Brush::Pen, { { 0, 0 }, { 10, 0 }, { 10, 100 } });
    // The eraser crosses the second segment, at x 10, and is 60 away from the first. Starting at x
    // 15 instead leaves it 5 short of the line, more than the pen's half width.
    EXPECT_TRUE(bent.hit_by_eraser({ 5, 60 }, { 20, 60 }, 0));
    EXPECT_FALSE(bent.hit_by_eraser({ 15, 60 }, { 20, 60 }, 0));
    // A segment of zero length behaves like a point.
    Stroke dot = stroke(Brush::Marker, { { 8, 0 }, { 8, 0 } });
    // Both points lie at distance 8, which is exactly 2 + 6. The repeated point must not lead to a
    // division by a zero length.
    EXPECT_TRUE(dot.hit_by_eraser({ 0, 0 }, { 0, 0 }, 2));
    EXPECT_FALSE(stroke(Brush::Marker, { { 8.5f, 0 }, { 8.5f, 0 } }).hit_by_eraser({ 0, 0 }, { 0, 0 }, 2));
    // A stroke without points is never hit.
    EXPECT_FALSE(stroke(Brush::Marker, {}).hit_by_eraser({ 0, 0 }, { 10, 10 }, 100));
}

namespace {

// The eraser test written out step by step, without the early rejection of
// far strokes: the fast path must agree with it everywhere.
float reference_distance2(Point p, Point a, Point d)
{
    float length2 = d.x * d.x + d.y * d.y;
    // Here t is the position of the closest point along a + t * d, clamped so that it stays
    // between the ends. When d has no length, t stays 0 and the result is the squared distance to
    // a.
    float t = 0;
    if (length2 > 0)
        t = std::clamp(((p.x - a.x) * d.x + (p.y - a.y) * d.y) / length2, 0.0f, 1.0f);
    float ex = p.x - a.x - t * d.x;
    float ey = p.y - a.y - t * d.y;
    return ex * ex + ey * ey;
}

// Works segment by segment: a crossing is a hit at once, otherwise the distances from the ends
// decide. Distances stay squared, so no square root adds rounding of its own at the limit.
bool reference_hit(const Stroke& s, Point a, Point b, float r)
{
    float reach = r + half_width(s.brush);
    float reach2 = reach * reach;
    Point d { b.x - a.x, b.y - a.y };
    if (s.points.empty())
        return false;
    if (s.points.size() == 1)
        return reference_distance2(s.points[0], a, d) <= reach2;
    for (std::size_t i = 1; i < s.points.size(); ++i) {
        Point p = s.points[i - 1];
        Point q = s.points[i];
        Point e { q.x - p.x, q.y - p.y };
        // This cross product is zero when the paths are parallel or either has no length. Dividing
        // by it would then be meaningless, so such pairs are left to the end distances below.
        float den = d.y * e.x - d.x * e.y;
        if (den != 0) {
            // u is the crossing's position on the stroke segment and v its position on the
            // eraser's path; both must lie between 0 and 1. For the segment (10,0)-(10,100) and
            // the eraser (5,60)-(20,60), den is -1500, u is 0.6 and v is 1/3, which is the point
            // (10,60).
            float u = (d.y * (a.x - p.x) - d.x * (a.y - p.y)) / den;
            if (u >= 0 && u <= 1) {
                float v = ((a.x - p.x) * e.y - (a.y - p.y) * e.x) / den;
                if (v >= 0 && v <= 1)
                    return true;
            }
        }
        // If two segments do not cross, their shortest distance starts at one of the four ends, so
        // these four checks are enough.
        if (reference_distance2(p, a, d) <= reach2 || reference_distance2(q, a, d) <= reach2
            || reference_distance2(a, p, e) <= reach2 || reference_distance2(b, p, e) <= reach2)
            return true;
    }
    return false;
}

} // namespace

TEST(CanvasStroke, EraserAgreesWithTheStepByStepTest)
{
    // The fixed seed gives the same random sequence on each run, so a failing round can be
    // repeated.
    std::mt19937 random(42);
    int hits = 0;
    int misses = 0;
    // The largest scale puts strokes close to a million, where neighbouring floats are 0.0625
    // apart. An early rejection that ignores this rounding would disagree with the reference
    // there.
    for (float scale : { 1.0f, 1000.0f, 999000.0f }) {
        std::uniform_real_distribution<float> centre(-scale, scale);
        std::uniform_real_distribution<float> offset(-12.0f, 12.0f);
        std::uniform_int_distribution<int> count(1, 6);
        std::uniform_int_distribution<int> brush(0, 2);
        for (int round = 0; round < 20000; ++round) {
            Point at { centre(random), centre(random) };
            Stroke s = stroke(static_cast<Brush>(brush(random)), {});
            // The loop draws its count once, so a stroke has 1 to 6 points and both the
            // single-point and the segment branches are used.
            for (int i = count(random); i > 0; --i)
                s.points.push_back({ at.x + offset(random), at.y + offset(random) });
            Point a { at.x + offset(random) * 2, at.y + offset(random) * 2 };
            // Often a standing eraser, so that distances sit right at the reach.
            Point b = round % 3 == 0 ? a : Point { a.x + offset(random), a.y + offset(random) };
            float r = std::fabs(offset(random)) / 4;
            bool expected = reference_hit(s, a, b, r);
            (expected ? hits : misses)++;
            ASSERT_EQ(s.hit_by_eraser(a, b, r), expected) << testing::PrintToString(s) << " eraser (" << a.x << ","
                                                           << a.y << ")-(" << b.x << "," << b.y << ") r=" << r;
        }
    }
    // Guards against a lopsided generator: agreement would prove little if nearly all of the 60000
    // rounds were hits or nearly all misses.
    EXPECT_GT(hits, 5000);
    EXPECT_GT(misses, 5000);
}

TEST(CanvasBoard, RemoveTakesTheCardAndItsArrows)
{
    Board board = board_of({ card("a"), card("b"), card("c") }, { { "a", "b" }, { "b", "c" }, { "c", "a" }, { "a", "c" } },
        { stroke(Brush::Pen, { { 1, 1 } }) });
    Board untouched = board;
    // An id that matches no card must leave the board exactly as it was.
    board.remove("zz");
    EXPECT_EQ(board, untouched);

    board.remove("a");
    // Arrows go whether the removed card is their start or their end, which leaves b to c. The ink
    // is not tied to cards and stays.
    Board expected = board_of({ card("b"), card("c") }, { { "b", "c" } }, { stroke(Brush::Pen, { { 1, 1 } }) });
    EXPECT_EQ(board, expected);
    EXPECT_EQ(board.clone(), expected);
}

TEST(CanvasBoard, EqualityComparesFloatsAsNumbers)
{
    // Zero and negative zero have different bits but are equal as numbers, so a comparison of raw
    // bytes would fail here.
    EXPECT_EQ(card("a", 0.0f), card("a", -0.0f));
    EXPECT_NE(card("a", 1.0f), card("a", 1.5f));
    Node with_group = grouped(card("a"), "g");
    EXPECT_NE(with_group, card("a"));
    Board board;
    EXPECT_EQ(board.version, 2u);
}

TEST(CanvasImage, ValidImagePaths)
{
    struct Case {
        // A string_view with an explicit length keeps the zero byte inside one of the paths; a
        // plain C string would end at it.
        std::string_view path;
        bool ok;
    };
    // The folder prefix must match exactly, including case and without a leading slash. What
    // follows must be a plain file name: not empty, not starting with a dot, and free of slashes,
    // backslashes and zero bytes.
    const Case cases[] = {
        { ".tavrik/images/photo.png", true },
        { ".tavrik/images/a b.é.jpeg", true },
        { ".tavrik/images/x", true },
        { ".tavrik/images/", false },
        { ".tavrik/images/.hidden.png", false },
        { ".tavrik/images/sub/photo.png", false },
        { ".tavrik/images/sub\\photo.png", false },
        { std::string_view(".tavrik/images/a\0b", 18), false },
        { ".Tavrik/images/photo.png", false },
        { ".tavrik/Images/photo.png", false },
        { "images/photo.png", false },
        { "/.tavrik/images/photo.png", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(valid_image(c.path), c.ok) << testing::PrintToString(std::string(c.path));
}
