/*
 * Converts single cards, arrows and strokes between their structs and JSON values. On reading, one
 * pass over the object collects pointers to its members in the order of a KEYS list, and typed
 * helpers then read each slot; the first problem ends the read with an error that names the place.
 * On writing, free texts are checked as UTF-8 and floats are widened to double. Limits on values
 * and links between elements are not checked here but in Board::validate, so a value read here is
 * well formed but not yet known to fit a board.
 */
#include "codec.h"

#include "tavrik_common/floats.h"
#include "tavrik_common/unicode.h"

#include <array>
#include <cmath>
#include <limits>

namespace tavrik_core::canvas::detail {

namespace {

using tavrik_common::json_string;

// Ids, card texts and the optional strings pass through here. The words from to_string are fixed
// tables and skip the check.
Result<Json> utf8_string(const std::string& text)
{
    if (!tavrik_common::unicode::valid_utf8(text))
        return invalid("text is not valid UTF-8");
    return Json(text);
}

// "nodes[3]" and "x" give "nodes[3].x".
std::string member_path(std::string_view where, std::string_view key)
{
    std::string out(where);
    out += '.';
    out += key;
    return out;
}

// Walks the members of an object once, refusing any key outside `known`.
template<std::size_t N>
Result<std::array<const Json*, N>> members(
    const Json& value, std::string_view where, const std::array<std::string_view, N>& known, std::string_view what)
{
    if (!value.is_object())
        return unreadable(where, std::string("expected ") + std::string(what));
    // Slot i belongs to known[i], and a slot left null means that the member was absent. The
    // pointers lead into `value`, which must outlive them.
    std::array<const Json*, N> found {};
    for (auto it = value.begin(); it != value.end(); ++it) {
        std::size_t i = 0;
        while (i < N && known[i] != it.key())
            ++i;
        // An unknown member is refused rather than dropped, because the structs have no place for
        // it and the next save would lose it.
        if (i == N)
            return unreadable(where, "unknown field " + json_string(it.key()));
        found[i] = &it.value();
    }
    return found;
}

// Only an absent member fails here. An explicit null passes and is then refused by the caller's
// type check. The error names the enclosing object, since there is no member to point at.
Result<const Json*> required(const Json* member, std::string_view where, std::string_view key)
{
    if (!member)
        return unreadable(where, "missing field " + json_string(key));
    return member;
}

Result<std::string> string_member(const Json* member, std::string_view where, std::string_view key)
{
    const Json* value = TAVRIK_TRY(required(member, where, key));
    if (!value->is_string())
        return unreadable(member_path(where, key), "expected a string");
    return value->get<std::string>();
}

// Absent or null: none.
Result<std::optional<std::string>> optional_string_member(const Json* member, std::string_view where, std::string_view key)
{
    if (!member || member->is_null())
        return std::optional<std::string>();
    if (!member->is_string())
        return unreadable(member_path(where, key), "expected a string or null");
    return std::optional<std::string>(member->get<std::string>());
}

// Absent means false, which matches the writers leaving out false flags. Unlike the optional
// strings, a null is refused.
Result<bool> flag_member(const Json* member, std::string_view where, std::string_view key)
{
    if (!member)
        return false;
    if (!member->is_boolean())
        return unreadable(member_path(where, key), "expected true or false");
    return member->get<bool>();
}

// The unsigned test has to come before the integer one, which also holds for unsigned numbers. A
// null, which widen writes for a value that is not finite, is refused here.
Result<float> float_value(const Json& value, std::string_view where)
{
    if (!value.is_number())
        return unreadable(where, "expected a number");
    if (value.is_number_unsigned())
        return tavrik_common::narrow_to_float(static_cast<double>(value.get<std::uint64_t>()));
    if (value.is_number_integer()) {
        // The JSON reader gives every integer written without a minus sign as
        // unsigned, so a signed zero was written "-0", which as a 64-bit
        // float is negative zero.
        const auto integer = value.get<std::int64_t>();
        return integer == 0 ? -0.0f : tavrik_common::narrow_to_float(static_cast<double>(integer));
    }
    return tavrik_common::narrow_to_float(value.get<double>());
}

Result<float> float_member(const Json* member, std::string_view where, std::string_view key)
{
    const Json* value = TAVRIK_TRY(required(member, where, key));
    return float_value(*value, member_path(where, key));
}

// The word must match a table entry exactly, including case. An unknown one is an error and never
// falls back to a default.
template<typename Enum>
Result<Enum> word_member(const Json* member, std::string_view where, std::string_view key,
    std::optional<Enum> (*from_string)(std::string_view))
{
    auto word = TAVRIK_TRY(string_member(member, where, key));
    auto parsed = from_string(word);
    if (!parsed)
        return unreadable(member_path(where, key), "unknown word " + json_string(word));
    return *parsed;
}

} // namespace

// Widening is exact, so 0.1f becomes the double 0.100000001490116 and so on. These digits go into
// the stroke digests, while the file writer formats the 32-bit value itself.
Json widen(float value)
{
    if (!std::isfinite(value))
        return Json(nullptr);
    return Json(static_cast<double>(value));
}

// "nodes[3].x" gives a message such as "nodes[3].x: expected a number". An empty `where` stands
// for the root and leaves the problem text alone.
Error unreadable(std::string_view where, std::string_view problem)
{
    std::string message(where);
    if (!message.empty())
        message += ": ";
    message += problem;
    return invalid(std::move(message));
}

// Accepts 4294967295 and refuses 4294967296. A number such as 1.0 is held as a floating-point
// value and is refused too.
Result<std::uint32_t> u32_from_json(const Json& value, std::string_view where)
{
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number <= std::numeric_limits<std::uint32_t>::max())
            return static_cast<std::uint32_t>(number);
        return unreadable(where, "number out of range");
    }
    // Reached by integers stored as signed, such as those written with a minus sign. The
    // comparison runs in 64 bits, so nothing is cut off before the range is known.
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (number >= 0 && number <= std::numeric_limits<std::uint32_t>::max())
            return static_cast<std::uint32_t>(number);
        return unreadable(where, "number out of range");
    }
    return unreadable(where, "expected an unsigned integer");
}

// The members must agree in three places. One added here also needs an entry in KEYS of
// node_from_json, or from_fields refuses the card, and a line in write_node, or the file loses it.
Result<Json> node_json(const Node& node)
{
    Json out = Json::object();
    out["id"] = TAVRIK_TRY(utf8_string(node.id));
    out["kind"] = to_string(node.kind);
    out["x"] = widen(node.x);
    out["y"] = widen(node.y);
    out["width"] = widen(node.width);
    out["height"] = widen(node.height);
    out["text"] = TAVRIK_TRY(utf8_string(node.text));
    out["color"] = to_string(node.color);
    // Optional members are left out when unset, so in a rebase clearing a group or a lock is the
    // removal of a key.
    if (node.rich)
        out["rich"] = true;
    if (node.image)
        out["image"] = TAVRIK_TRY(utf8_string(*node.image));
    if (node.task_id)
        out["task_id"] = TAVRIK_TRY(utf8_string(*node.task_id));
    if (node.group)
        out["group"] = TAVRIK_TRY(utf8_string(*node.group));
    if (node.locked)
        out["locked"] = true;
    return out;
}

// The compact text of this object is hashed into the arrow's key, so any change to its members
// gives every arrow a new key.
Result<Json> edge_json(const Edge& edge)
{
    Json out = Json::object();
    out["from"] = TAVRIK_TRY(utf8_string(edge.from));
    out["to"] = TAVRIK_TRY(utf8_string(edge.to));
    return out;
}

Result<Json> stroke_json(const Stroke& stroke)
{
    Json points = Json::array();
    // A coordinate that is not finite becomes null here, and stroke_from_json would refuse it.
    for (const auto& point : stroke.points)
        points.push_back(Json::array({ widen(point.x), widen(point.y) }));
    Json out = Json::object();
    out["brush"] = to_string(stroke.brush);
    out["color"] = stroke.color;
    out["points"] = std::move(points);
    return out;
}

Result<Node> node_from_json(const Json& value, std::string_view where)
{
    static constexpr std::array<std::string_view, 13> KEYS = { "id", "kind", "x", "y", "width", "height", "text",
        "color", "rich", "image", "task_id", "group", "locked" };
    // The numbers in m[...] below are positions in KEYS, so the list cannot be reordered without
    // them. Unknown members are reported before missing ones, because this pass ends before any
    // slot is read.
    auto m = TAVRIK_TRY(members(value, where, KEYS, "a card object"));
    Node node;
    node.id = TAVRIK_TRY(string_member(m[0], where, "id"));
    node.kind = TAVRIK_TRY(word_member<NodeKind>(m[1], where, "kind", node_kind_from_string));
    node.x = TAVRIK_TRY(float_member(m[2], where, "x"));
    node.y = TAVRIK_TRY(float_member(m[3], where, "y"));
    node.width = TAVRIK_TRY(float_member(m[4], where, "width"));
    node.height = TAVRIK_TRY(float_member(m[5], where, "height"));
    node.text = TAVRIK_TRY(string_member(m[6], where, "text"));
    node.color = TAVRIK_TRY(word_member<Color>(m[7], where, "color", color_from_string));
    node.rich = TAVRIK_TRY(flag_member(m[8], where, "rich"));
    // A null and an absent member read the same, and neither is written back.
    node.image = TAVRIK_TRY(optional_string_member(m[9], where, "image"));
    node.task_id = TAVRIK_TRY(optional_string_member(m[10], where, "task_id"));
    node.group = TAVRIK_TRY(optional_string_member(m[11], where, "group"));
    node.locked = TAVRIK_TRY(flag_member(m[12], where, "locked"));
    return node;
}

// An arrow from a card to itself or to a card that does not exist is accepted here;
// Board::validate refuses it.
Result<Edge> edge_from_json(const Json& value, std::string_view where)
{
    static constexpr std::array<std::string_view, 2> KEYS = { "from", "to" };
    auto m = TAVRIK_TRY(members(value, where, KEYS, "an arrow object"));
    Edge edge;
    edge.from = TAVRIK_TRY(string_member(m[0], where, "from"));
    edge.to = TAVRIK_TRY(string_member(m[1], where, "to"));
    return edge;
}

Result<Stroke> stroke_from_json(const Json& value, std::string_view where)
{
    static constexpr std::array<std::string_view, 3> KEYS = { "brush", "color", "points" };
    auto m = TAVRIK_TRY(members(value, where, KEYS, "a stroke object"));
    Stroke stroke;
    stroke.brush = TAVRIK_TRY(word_member<Brush>(m[0], where, "brush", brush_from_string));
    const Json* color = TAVRIK_TRY(required(m[1], where, "color"));
    // Only the 32-bit range is checked at this point. 16777216 passes here and is refused by
    // Board::validate, whose limit is 0xFFFFFF.
    stroke.color = TAVRIK_TRY(u32_from_json(*color, member_path(where, "color")));
    const Json* points = TAVRIK_TRY(required(m[2], where, "points"));
    std::string points_path = member_path(where, "points");
    if (!points->is_array())
        return unreadable(points_path, "expected an array of points");
    stroke.points.reserve(points->size());
    // An empty list passes through this loop, and Board::validate refuses the stroke later.
    for (std::size_t i = 0; i < points->size(); ++i) {
        const Json& point = (*points)[i];
        // Both coordinates share this path, as in "strokes[2].points[5]", so a message names the
        // point but not which of its numbers is wrong.
        std::string path = points_path + "[" + std::to_string(i) + "]";
        if (!point.is_array() || point.size() != 2)
            return unreadable(path, "expected a point of two numbers");
        float x = TAVRIK_TRY(float_value(point[0], path));
        float y = TAVRIK_TRY(float_value(point[1], path));
        stroke.points.push_back({ x, y });
    }
    return stroke;
}

} // namespace tavrik_core::canvas::detail
