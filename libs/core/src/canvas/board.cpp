#include "tavrik_core/canvas/board.h"

#include "tavrik_common/random.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tavrik_core::canvas {

namespace {

constexpr std::array<std::string_view, 6> KIND_WORDS = { "sticky", "text", "rectangle", "image", "task", "topic" };
constexpr std::array<std::string_view, 6> COLOR_WORDS = { "yellow", "blue", "green", "pink", "purple", "orange" };
constexpr std::array<std::string_view, 3> BRUSH_WORDS = { "pen", "pencil", "marker" };

template<typename Enum, std::size_t N>
std::optional<Enum> from_word(const std::array<std::string_view, N>& words, std::string_view word)
{
    for (std::size_t i = 0; i < N; ++i)
        if (words[i] == word)
            return static_cast<Enum>(i);
    return std::nullopt;
}

// Squared distance from p to the segment from `start` along `dir`, where
// `length2` is dir·dir. The order of the float operations is part of the
// result: hits exactly at the radius must stay hits.
float distance2_to_segment(Point p, Point start, Point dir, float length2)
{
    float px = p.x - start.x;
    float py = p.y - start.y;
    float t = 0.0f;
    if (length2 > 0.0f) {
        t = (px * dir.x + py * dir.y) / length2;
        if (t < 0.0f)
            t = 0.0f;
        else if (t > 1.0f)
            t = 1.0f;
    }
    float ex = px - t * dir.x;
    float ey = py - t * dir.y;
    return ex * ex + ey * ey;
}

// A float's bits as an integer that orders like the float (NaNs beyond the
// infinities); the mapping is its own inverse.
std::int32_t ordered_bits(float value)
{
    auto bits = std::bit_cast<std::int32_t>(value);
    return bits ^ ((bits >> 31) & 0x7fffffff);
}

float from_ordered_bits(std::int32_t bits) { return std::bit_cast<float>(bits ^ ((bits >> 31) & 0x7fffffff)); }

// Whether the stroke lies so far from the eraser's path that no test of
// `hit_by_eraser` can hold, whatever the rounding. It compares the stroke's
// bounding box with the path's box widened by the reach plus a margin that
// exceeds the rounding error of the squared distances (a few units in the
// last place of the path's and the stroke's extents). It lets the eraser skip
// nearly every stroke of a large board in one branch-free pass over its
// points; a crossing of two segments whose boxes are that far apart can only
// be an artefact of rounding on nearly parallel lines, which it rightly skips.
bool out_of_reach(const std::vector<Point>& points, Point a, Point b, float reach)
{
    // Two points per step in one 4-lane vector (x, y, x, y); the lanes are
    // integers ordered like the floats, so min and max need no NaN rules.
    using Lanes = std::int32_t __attribute__((vector_size(16)));
    static_assert(sizeof(Point) == 8 && alignof(Point) == 4);
    Lanes low = { INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX };
    Lanes high = { INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN };
    Lanes low2 = low;
    Lanes high2 = high;
    const Lanes magnitude = { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };
    std::size_t n = points.size();
    std::size_t i = 0;
    // Two independent accumulators keep the compare-and-select chains short.
    for (; i + 4 <= n; i += 4) {
        Lanes bits;
        Lanes bits2;
        std::memcpy(&bits, &points[i], sizeof bits);
        std::memcpy(&bits2, &points[i + 2], sizeof bits2);
        bits ^= (bits >> 31) & magnitude;
        bits2 ^= (bits2 >> 31) & magnitude;
        low = bits < low ? bits : low;
        high = bits > high ? bits : high;
        low2 = bits2 < low2 ? bits2 : low2;
        high2 = bits2 > high2 ? bits2 : high2;
    }
    for (; i + 2 <= n; i += 2) {
        Lanes bits;
        std::memcpy(&bits, &points[i], sizeof bits);
        bits ^= (bits >> 31) & magnitude;
        low = bits < low ? bits : low;
        high = bits > high ? bits : high;
    }
    low = low2 < low ? low2 : low;
    high = high2 > high ? high2 : high;
    std::int32_t min_x = std::min(low[0], low[2]), max_x = std::max(high[0], high[2]);
    std::int32_t min_y = std::min(low[1], low[3]), max_y = std::max(high[1], high[3]);
    if (i < n) {
        min_x = std::min(min_x, ordered_bits(points[i].x));
        max_x = std::max(max_x, ordered_bits(points[i].x));
        min_y = std::min(min_y, ordered_bits(points[i].y));
        max_y = std::max(max_y, ordered_bits(points[i].y));
    }
    double low_x = from_ordered_bits(min_x), high_x = from_ordered_bits(max_x);
    double low_y = from_ordered_bits(min_y), high_y = from_ordered_bits(max_y);
    double eraser_low_x = std::min(a.x, b.x), eraser_high_x = std::max(a.x, b.x);
    double eraser_low_y = std::min(a.y, b.y), eraser_high_y = std::max(a.y, b.y);
    for (double v : { low_x, high_x, low_y, high_y, eraser_low_x, eraser_high_x, eraser_low_y, eraser_high_y })
        if (!std::isfinite(v))
            return false;
    double extents = (high_x - low_x) + (high_y - low_y) + (eraser_high_x - eraser_low_x) + (eraser_high_y - eraser_low_y);
    double margin = std::fabs(static_cast<double>(reach)) * (1.0 + 0x1p-12) + extents * 0x1p-18 + 0x1p-120;
    // A reach whose square overflows makes every finite distance a hit.
    if (!std::isfinite(margin) || !std::isfinite(reach * reach))
        return false;
    return eraser_low_x - high_x > margin || low_x - eraser_high_x > margin || eraser_low_y - high_y > margin
        || low_y - eraser_high_y > margin;
}

} // namespace

std::string_view to_string(NodeKind kind) { return KIND_WORDS[static_cast<std::size_t>(kind)]; }
std::string_view to_string(Color color) { return COLOR_WORDS[static_cast<std::size_t>(color)]; }
std::string_view to_string(Brush brush) { return BRUSH_WORDS[static_cast<std::size_t>(brush)]; }

std::optional<NodeKind> node_kind_from_string(std::string_view word) { return from_word<NodeKind>(KIND_WORDS, word); }
std::optional<Color> color_from_string(std::string_view word) { return from_word<Color>(COLOR_WORDS, word); }
std::optional<Brush> brush_from_string(std::string_view word) { return from_word<Brush>(BRUSH_WORDS, word); }

float half_width(Brush brush)
{
    switch (brush) {
    case Brush::Pen:
        return 1.4f;
    case Brush::Pencil:
        return 0.7f;
    case Brush::Marker:
        return 6.0f;
    }
    return 0.0f;
}

Node Node::make(NodeKind kind, float x, float y)
{
    Node node;
    node.id = tavrik_common::uuid_v4();
    node.kind = kind;
    node.x = x;
    node.y = y;
    node.width = 184.0f;
    switch (kind) {
    case NodeKind::Sticky:
    case NodeKind::Rectangle:
    case NodeKind::Image:
        node.height = 124.0f;
        break;
    case NodeKind::Text:
    case NodeKind::Task:
    case NodeKind::Topic:
        node.height = 72.0f;
        break;
    }
    node.color = Color::Yellow;
    node.rich = kind != NodeKind::Image && kind != NodeKind::Task;
    return node;
}

bool Stroke::hit_by_eraser(Point a, Point b, float r) const
{
    if (points.empty())
        return false;
    float reach = r + half_width(brush);
    if (out_of_reach(points, a, b, reach))
        return false;
    float reach2 = reach * reach;
    Point d { b.x - a.x, b.y - a.y };
    float path2 = d.x * d.x + d.y * d.y;
    if (points.size() == 1)
        return distance2_to_segment(points[0], a, d, path2) <= reach2;

    for (std::size_t i = 1; i < points.size(); ++i) {
        Point p = points[i - 1];
        Point q = points[i];
        Point e { q.x - p.x, q.y - p.y };
        float den = d.y * e.x - d.x * e.y;
        if (den != 0.0f) {
            float wx = a.x - p.x;
            float wy = a.y - p.y;
            float u = (d.y * wx - d.x * wy) / den;
            if (u >= 0.0f && u <= 1.0f) {
                float v = (wx * e.y - wy * e.x) / den;
                if (v >= 0.0f && v <= 1.0f)
                    return true;
            }
        }
        if (distance2_to_segment(p, a, d, path2) <= reach2 || distance2_to_segment(q, a, d, path2) <= reach2)
            return true;
        float segment2 = e.x * e.x + e.y * e.y;
        if (distance2_to_segment(a, p, e, segment2) <= reach2 || distance2_to_segment(b, p, e, segment2) <= reach2)
            return true;
    }
    return false;
}

void Board::remove(std::string_view id)
{
    std::erase_if(nodes, [&](const Node& node) { return node.id == id; });
    std::erase_if(edges, [&](const Edge& edge) { return edge.from == id || edge.to == id; });
}

bool valid_image(std::string_view path)
{
    static constexpr std::string_view PREFIX = ".tavrik/images/";
    if (!path.starts_with(PREFIX))
        return false;
    std::string_view name = path.substr(PREFIX.size());
    if (name.empty() || name.front() == '.')
        return false;
    return name.find_first_of(std::string_view("\0/\\", 3)) == std::string_view::npos;
}

Error invalid(std::string message)
{
    return tavrik_common::make_error(tavrik_common::ErrorKind::InvalidData, std::move(message));
}

} // namespace tavrik_core::canvas
