// Small builders shared by the canvas tests.
#pragma once

#include "tavrik_core/canvas/board.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>

namespace tavrik_core::canvas {

// Printers so that failing comparisons show the values.
inline void PrintTo(const Node& node, std::ostream* out)
{
    *out << "Node{" << node.id << " " << to_string(node.kind) << " x=" << node.x << " y=" << node.y
         << " w=" << node.width << " h=" << node.height << " text=" << testing::PrintToString(node.text)
         << " " << to_string(node.color) << (node.rich ? " rich" : "") << (node.locked ? " locked" : "")
         << " image=" << testing::PrintToString(node.image) << " task=" << testing::PrintToString(node.task_id)
         << " group=" << testing::PrintToString(node.group) << "}";
}

// The printers live in the namespace of the types they print because GoogleTest finds PrintTo
// through argument-dependent lookup; in another namespace they would be passed over.
inline void PrintTo(const Edge& edge, std::ostream* out) { *out << edge.from << "->" << edge.to; }

inline void PrintTo(const Stroke& stroke, std::ostream* out)
{
    *out << "Stroke{" << to_string(stroke.brush) << " " << stroke.color << " [";
    for (const auto& p : stroke.points)
        *out << "(" << p.x << "," << p.y << ")";
    *out << "]}";
}

// PrintToString walks the vectors and calls the printers above for their elements.
inline void PrintTo(const Board& board, std::ostream* out)
{
    *out << "Board{v" << board.version << " nodes=" << testing::PrintToString(board.nodes)
         << " edges=" << testing::PrintToString(board.edges) << " strokes=" << testing::PrintToString(board.strokes)
         << "}";
}

} // namespace tavrik_core::canvas

namespace canvas_test {

using namespace tavrik_core::canvas;

// Colour and text keep the node's defaults, while rich is switched on here, so tests that expect
// plain text must clear it.
inline Node card(std::string id, float x = 0, float y = 0, float width = 184, float height = 124)
{
    Node node;
    node.id = std::move(id);
    node.kind = NodeKind::Sticky;
    node.x = x;
    node.y = y;
    node.width = width;
    node.height = height;
    node.rich = true;
    return node;
}

// Taking and returning the card by value lets the builders nest, as in locked(grouped(card("a"),
// "g")).
inline Node grouped(Node node, std::string group)
{
    node.group = std::move(group);
    return node;
}

inline Node locked(Node node)
{
    node.locked = true;
    return node;
}

inline Stroke stroke(Brush brush, std::vector<Point> points, std::uint32_t color = 0)
{
    Stroke s;
    s.brush = brush;
    s.color = color;
    s.points = std::move(points);
    return s;
}

// Leaves the version at the board's default, which the tests rely on being 2.
inline Board board_of(std::vector<Node> nodes, std::vector<Edge> edges = {}, std::vector<Stroke> strokes = {})
{
    Board board;
    board.nodes = std::move(nodes);
    board.edges = std::move(edges);
    board.strokes = std::move(strokes);
    return board;
}

// Binary mode keeps line endings untouched for byte comparisons. A missing file is reported as a
// failure, yet an empty string is returned and the test runs on.
inline std::string fixture(const std::string& name)
{
    std::ifstream in(std::string(TAVRIK_CANVAS_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << "missing fixture " << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Uses EXPECT because ASSERT can't return from a function with a result; on failure the caller
// gets an empty string.
inline std::string encoded(const Board& board)
{
    auto text = board.encode();
    EXPECT_TRUE(text) << text.error();
    return text ? *text : std::string();
}

} // namespace canvas_test
