// The canvas board: cards, arrows between cards and freehand ink, as held in
// memory, with its `.canvas` text form, its rules and its arrangement
// commands. Plain values: no I/O, no shared state; any thread may use its own
// board.
#pragma once

#include "tavrik_core/canvas/arrange.h"

#include "tavrik_common/json.h"
#include "tavrik_common/result.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_core::canvas {

using tavrik_common::Error;
using tavrik_common::Json;
using tavrik_common::Result;
using tavrik_common::VoidResult;

// File words: "sticky", "text", "rectangle", "image", "task", "topic".
enum class NodeKind : std::uint8_t { Sticky, Text, Rectangle, Image, Task, Topic };
// File words: "yellow", "blue", "green", "pink", "purple", "orange".
enum class Color : std::uint8_t { Yellow, Blue, Green, Pink, Purple, Orange };
// File words: "pen", "pencil", "marker".
enum class Brush : std::uint8_t { Pen, Pencil, Marker };

std::string_view to_string(NodeKind kind);
std::string_view to_string(Color color);
std::string_view to_string(Brush brush);
std::optional<NodeKind> node_kind_from_string(std::string_view word);
std::optional<Color> color_from_string(std::string_view word);
std::optional<Brush> brush_from_string(std::string_view word);

// Half the drawn width of a brush, in board units: pen 1.4, pencil 0.7, marker 6.0.
float half_width(Brush brush);

// Every card position and size, and every stroke point, lies within
// ±COORDINATE_BOUND: reading refuses what does not, moving clamps to it.
inline constexpr float COORDINATE_BOUND = 1000000.0f;

struct Point {
    float x = 0;
    float y = 0;

    friend bool operator==(const Point&, const Point&) = default;
};

// One card.
struct Node {
    std::string id;
    NodeKind kind = NodeKind::Sticky;
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    std::string text; // Markdown when `rich`, plain text otherwise
    Color color = Color::Yellow;
    bool rich = false;
    std::optional<std::string> image;   // ".tavrik/images/<name>", image cards only
    std::optional<std::string> task_id; // task cards only
    std::optional<std::string> group;   // cards with equal values form one group
    bool locked = false;

    // A new card at (x, y) with a fresh UUID, 184 wide, 124 high (sticky,
    // rectangle, image) or 72 high (text, task, topic), yellow, empty text,
    // rich except for image and task cards. The caller fills in the rest.
    static Node make(NodeKind kind, float x, float y);

    friend bool operator==(const Node&, const Node&) = default;
};

// An arrow from one card to another.
struct Edge {
    std::string from;
    std::string to;

    friend bool operator==(const Edge&, const Edge&) = default;
};

// One freehand ink line.
struct Stroke {
    Brush brush = Brush::Pen;
    std::uint32_t color = 0; // 0xRRGGBB
    std::vector<Point> points;

    // Whether an eraser of radius r moving straight from a to b touches the
    // stroke (widened by its brush's half width). Float arithmetic on squared
    // distances; a distance of exactly the radius counts. Allocates nothing.
    bool hit_by_eraser(Point a, Point b, float r) const;

    friend bool operator==(const Stroke&, const Stroke&) = default;
};

// A set of card identifiers, as the canvas view keeps its selection.
using Selection = std::set<std::string, std::less<>>;

// The flat map of a board's values that synchronisation works on: keys
// "node/<id in base64url>/<member>", "edge/<sha256>-<n>/value" and so on,
// in byte order (see changes.h).
using FieldMap = std::map<std::string, Json, std::less<>>;

// A canvas document.
struct Board {
    // 1 to 3 in a valid board; boards read, made or rebuilt in memory carry 2.
    std::uint32_t version = 2;
    std::vector<Node> nodes;
    std::vector<Edge> edges;
    std::vector<Stroke> strokes;

    Board clone() const { return *this; }

    // Removes the cards with this identifier and every arrow that starts or
    // ends at it; everything else keeps its order. Nothing is validated.
    void remove(std::string_view id);

    // --- Text form (`.canvas` files). Every error is InvalidData.

    // Reads a whole `.canvas` text strictly (unknown or repeated keys, unknown
    // words, wrong types, a byte-order mark or trailing text are refused),
    // validates it and gives the board with version 2.
    static Result<Board> decode(std::string_view text);
    // The exact pretty text of a valid board, ending in one line feed. The
    // version written is 3 when a card has a group or is locked, the board's
    // own otherwise.
    Result<std::string> encode() const;
    // The first broken rule, with one of the messages "Unsupported Canvas
    // version <n>", "Invalid Canvas element", "Invalid Canvas connection",
    // "Invalid Canvas ink".
    VoidResult validate() const;
    // validate() of a board made from a valid board by changing the places
    // and sizes of its cards alone: only the cards at `positions` (among
    // them every card changed) are checked, so that the end of a drag costs
    // what it moved. The caller vouches for the rest. A position past the
    // cards is an invalid element.
    VoidResult validate_cards(std::span<const std::size_t> positions) const;

    // --- Field map (changes.h has the rebase built on it).

    // The field map of the board; equal boards give equal maps. Fails only on
    // a text that is not valid UTF-8.
    Result<FieldMap> fields() const;
    // Rebuilds a board (version 2) from any field map, leaving out what it
    // cannot place, and validates it. InvalidData when a card, arrow or
    // stroke does not decode or the result breaks a rule.
    static Result<Board> from_fields(FieldMap map);

    // --- Arrangement. Identifiers in a selection that match no card are
    // ignored; commands whose conditions are not met change nothing. The
    // moving commands expect a valid board.

    // The selection widened to every card of each group it touches.
    Selection expanded_selection(const Selection& selection) const;
    // The card itself and, when it has a group, every card of that group;
    // empty for an unknown identifier.
    Selection cards_in_group(std::string_view id) const;
    // The units that may move: the widened selection without locked cards
    // and without any group that holds a locked card.
    std::vector<arrange::Unit> movable_units(const Selection& selection) const;
    std::size_t movable_unit_count(const Selection& selection) const;
    void arrange(const Selection& selection, arrange::Arrangement arrangement);
    // Moves every movable unit of the selection as one rigid block, clamped so
    // that every moved card stays within ±1,000,000.
    void move_cards(const Selection& selection, float dx, float dy);
    // Removes the selected cards that are not locked, with their arrows.
    void remove_cards(const Selection& selection);
    // Adds (dx, dy) to the listed cards, clamped to the coordinate bound; a
    // delta that is not finite counts as 0.
    void translate(std::span<const std::size_t> positions, float dx, float dy);

    friend bool operator==(const Board&, const Board&) = default;
};

// Whether `path` is an acceptable image path: ".tavrik/images/" and then a
// file name that is not empty, does not begin with "." and holds no NUL,
// "/" or "\".
bool valid_image(std::string_view path);

// An InvalidData error with this message.
Error invalid(std::string message);

} // namespace tavrik_core::canvas
