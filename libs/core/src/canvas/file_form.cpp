// The `.canvas` text: strict reading, the rules of a valid board, and the
// exact pretty form that files are compared by.
#include "tavrik_core/canvas/board.h"

#include "codec.h"

#include "tavrik_common/unicode.h"
#include "tavrik_markdown/task_file.h"

#include <cmath>
#include <functional>
#include <unordered_set>
#include <utility>

namespace tavrik_core::canvas {

namespace {

using tavrik_common::NumberStyle;

// Counted in bytes of UTF-8, not characters: 128 Latin letters fit, but only 64 Cyrillic ones.
constexpr std::size_t MAX_GROUP_BYTES = 128;
// Floats are written plain from 0.000001 to below 10^13.
constexpr NumberStyle FILE_NUMBERS { -6, 12, true };

// Reading never needs more than five levels; refusing deep nesting early keeps
// hostile input cheap.
constexpr std::size_t MAX_DEPTH = 32;

// The bound itself is allowed on both sides of zero; infinities and NaN are refused.
bool in_bound(float value) { return std::isfinite(value) && std::fabs(value) <= COORDINATE_BOUND; }

// The standard library has no hash for pairs. The second hash is mixed with shifts of the first,
// so the two directions between a pair of cards do not collide by design. A collision would only
// cost time, as the set still compares the strings.
struct PairHash {
    std::size_t operator()(const std::pair<std::string_view, std::string_view>& pair) const
    {
        std::size_t h = std::hash<std::string_view>()(pair.first);
        return h ^ (std::hash<std::string_view>()(pair.second) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
    }
};

// The rules that one card can be checked against alone, shared by validate and validate_cards.
// Unique ids need the whole board and are checked in validate.
bool valid_node(const Node& node)
{
    if (node.id.empty())
        return false;
    // No group is fine, but a group that is present must have a name.
    if (node.group && (node.group->empty() || node.group->size() > MAX_GROUP_BYTES))
        return false;
    if (!in_bound(node.x) || !in_bound(node.y) || !in_bound(node.width) || !in_bound(node.height))
        return false;
    if (!(node.width >= 1.0f) || !(node.height >= 1.0f))
        return false;
    // Comparing the two truth values catches both mistakes: an image card without a path and any
    // other card with one. Node::make sets no path, so a new image card is invalid until it gets
    // one. Task cards and their ids follow the same rule below.
    if ((node.kind == NodeKind::Image) != node.image.has_value())
        return false;
    if (node.image && !valid_image(*node.image))
        return false;
    if ((node.kind == NodeKind::Task) != node.task_id.has_value())
        return false;
    if (node.task_id && !tavrik_markdown::task_file::valid_task_id(*node.task_id))
        return false;
    return true;
}

// Writes the pretty form straight from the typed board, so a float is written
// from its own 32-bit value.
class Writer {
public:
    // The estimate only reserves memory; a longer text still grows the buffer.
    explicit Writer(std::size_t estimate) { m_out.reserve(estimate); }

    // Once set, the flag stays set. The write functions therefore need no error result, and encode
    // asks once at the end.
    bool failed() const { return m_failed; }
    // Moves the buffer out, so it has to be the last call on the writer.
    std::string take() { return std::move(m_out); }

    void raw(std::string_view text) { m_out += text; }
    // Two spaces per level, so level 2 starts the new line with four.
    void line(int level)
    {
        m_out.push_back('\n');
        m_out.append(static_cast<std::size_t>(level) * 2, ' ');
    }
    // The comma goes in front of each key but the first, so an optional member can be left out
    // without leaving a stray comma behind. The name is written without escaping and must need
    // none.
    void key(int level, std::string_view name, bool first)
    {
        if (!first)
            m_out.push_back(',');
        line(level);
        m_out.push_back('"');
        m_out += name;
        m_out += "\": ";
    }
    // An invalid text is still appended, but the flag makes encode throw the whole output away.
    void string(std::string_view text)
    {
        if (!tavrik_common::unicode::valid_utf8(text))
            m_failed = true;
        tavrik_common::append_json_string(m_out, text);
    }
    // Encode validates the board before writing, so only finite values within the coordinate bound
    // arrive here.
    void number(float value) { m_out += tavrik_common::format_float(value, FILE_NUMBERS); }
    void integer(std::uint32_t value) { m_out += std::to_string(value); }

    // An array of `count` elements at `level`, each written by `element`.
    template<typename Each>
    void array(int level, std::size_t count, Each&& element)
    {
        // An empty list stays on one line, with no break between the brackets.
        if (count == 0) {
            m_out += "[]";
            return;
        }
        m_out.push_back('[');
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0)
                m_out.push_back(',');
            // The line break and indentation come from here, so `element` starts writing right at
            // its own first character.
            line(level + 1);
            element(i);
        }
        line(level);
        m_out.push_back(']');
    }

private:
    std::string m_out;
    bool m_failed = false;
};

// The caller has already placed the opening position; `level` is the indentation of the closing
// brace. The order of the members is fixed, since files are compared by their exact text.
void write_node(Writer& w, const Node& node, int level)
{
    int inner = level + 1;
    w.raw("{");
    w.key(inner, "id", true);
    w.string(node.id);
    w.key(inner, "kind", false);
    w.string(to_string(node.kind));
    w.key(inner, "x", false);
    w.number(node.x);
    w.key(inner, "y", false);
    w.number(node.y);
    w.key(inner, "width", false);
    w.number(node.width);
    w.key(inner, "height", false);
    w.number(node.height);
    w.key(inner, "text", false);
    w.string(node.text);
    w.key(inner, "color", false);
    w.string(to_string(node.color));
    // Left out when false, which flag_member reads back as false.
    if (node.rich) {
        w.key(inner, "rich", false);
        w.raw("true");
    }
    if (node.image) {
        w.key(inner, "image", false);
        w.string(*node.image);
    }
    if (node.task_id) {
        w.key(inner, "task_id", false);
        w.string(*node.task_id);
    }
    if (node.group) {
        w.key(inner, "group", false);
        w.string(*node.group);
    }
    if (node.locked) {
        w.key(inner, "locked", false);
        w.raw("true");
    }
    w.line(level);
    w.raw("}");
}

void write_edge(Writer& w, const Edge& edge, int level)
{
    w.raw("{");
    w.key(level + 1, "from", true);
    w.string(edge.from);
    w.key(level + 1, "to", false);
    w.string(edge.to);
    w.line(level);
    w.raw("}");
}

void write_stroke(Writer& w, const Stroke& stroke, int level)
{
    int inner = level + 1;
    w.raw("{");
    w.key(inner, "brush", true);
    w.string(to_string(stroke.brush));
    w.key(inner, "color", false);
    // Written in decimal, so 0xFF0000 appears as 16711680.
    w.integer(stroke.color);
    w.key(inner, "points", false);
    w.array(inner, stroke.points.size(), [&](std::size_t i) {
        const Point& point = stroke.points[i];
        int point_level = inner + 1;
        w.raw("[");
        // Each coordinate gets a line of its own. For a stroke at level 2 the point's brackets
        // stand at level 4 and its numbers at level 5, after ten spaces.
        w.line(point_level + 1);
        w.number(point.x);
        w.raw(",");
        w.line(point_level + 1);
        w.number(point.y);
        w.line(point_level);
        w.raw("]");
    });
    w.line(level);
    w.raw("}");
}

// "nodes" and 3 give "nodes[3]", the place named in reading errors.
std::string indexed(std::string_view name, std::size_t i)
{
    std::string out(name);
    out += '[';
    out += std::to_string(i);
    out += ']';
    return out;
}

} // namespace

// Checks the version, then cards, arrows and strokes. The cards come before the arrows because
// their ids are collected on the way. The sets hold views into the board, so no text is copied. It
// does not look at whether texts are valid UTF-8; encode finds that while writing.
VoidResult Board::validate() const
{
    if (version < 1 || version > 3)
        return invalid("Unsupported Canvas version " + std::to_string(version));

    std::unordered_set<std::string_view> ids;
    ids.reserve(nodes.size());
    for (const auto& node : nodes) {
        // insert reports false for an id that is already there, so a repeated id fails like a
        // broken card.
        if (!valid_node(node) || !ids.insert(node.id).second)
            return invalid("Invalid Canvas element");
    }

    std::unordered_set<std::pair<std::string_view, std::string_view>, PairHash> pairs;
    pairs.reserve(edges.size());
    for (const auto& edge : edges) {
        // Refuses an arrow to its own card, one with a missing end and a second one in the same
        // direction. Arrows a to b and b to a may stand side by side.
        if (edge.from == edge.to || !ids.contains(edge.from) || !ids.contains(edge.to)
            || !pairs.insert({ edge.from, edge.to }).second)
            return invalid("Invalid Canvas connection");
    }

    for (const auto& stroke : strokes) {
        // The colour has to fit in 24 bits. A stroke of a single point is valid, one without
        // points is not.
        if (stroke.color > 0xFFFFFF || stroke.points.empty())
            return invalid("Invalid Canvas ink");
        for (const auto& point : stroke.points)
            if (!in_bound(point.x) || !in_bound(point.y))
                return invalid("Invalid Canvas ink");
    }
    return {};
}

// A cheaper check for when only some cards changed. It does not look at repeated ids, arrows or
// strokes, so it cannot replace validate after an id or the set of cards has changed. A position
// past the end is an error, and an empty list checks only the version.
VoidResult Board::validate_cards(std::span<const std::size_t> positions) const
{
    if (version < 1 || version > 3)
        return invalid("Unsupported Canvas version " + std::to_string(version));
    for (const std::size_t position : positions)
        if (position >= nodes.size() || !valid_node(nodes[position]))
            return invalid("Invalid Canvas element");
    return {};
}

Result<Board> Board::decode(std::string_view text)
{
    tavrik_common::ParseOptions options;
    options.max_depth = MAX_DEPTH;
    auto parsed = tavrik_common::parse_json(text, options);
    // The parser's message is kept, but the error becomes InvalidData like the other failures
    // here.
    if (!parsed)
        return invalid(std::move(parsed).error().message);
    const Json& root = *parsed;
    if (!root.is_object())
        return detail::unreadable("", "expected a canvas object");

    // These point into `parsed`, which lives until the function returns. One that stays null marks
    // an absent member.
    const Json* version = nullptr;
    const Json* node_list = nullptr;
    const Json* edge_list = nullptr;
    const Json* stroke_list = nullptr;
    for (auto it = root.begin(); it != root.end(); ++it) {
        const std::string& key = it.key();
        if (key == "version")
            version = &it.value();
        else if (key == "nodes")
            node_list = &it.value();
        else if (key == "edges")
            edge_list = &it.value();
        else if (key == "strokes")
            stroke_list = &it.value();
        else
            return detail::unreadable("", "unknown field " + tavrik_common::json_string(key));
    }
    // "strokes" is missing from this list because encode leaves it out when there are none.
    for (auto [member, name] : { std::pair { version, "version" }, { node_list, "nodes" }, { edge_list, "edges" } })
        if (!member)
            return detail::unreadable("", std::string("missing field \"") + name + "\"");

    Board board;
    board.version = TAVRIK_TRY(detail::u32_from_json(*version, "version"));
    // The types are checked before size() is used below. A null for "strokes" is refused, unlike
    // an absent one.
    for (auto [member, name] : { std::pair { node_list, "nodes" }, { edge_list, "edges" }, { stroke_list, "strokes" } })
        if (member && !member->is_array())
            return detail::unreadable(name, "expected an array");

    board.nodes.reserve(node_list->size());
    for (std::size_t i = 0; i < node_list->size(); ++i)
        board.nodes.push_back(TAVRIK_TRY(detail::node_from_json((*node_list)[i], indexed("nodes", i))));
    board.edges.reserve(edge_list->size());
    for (std::size_t i = 0; i < edge_list->size(); ++i)
        board.edges.push_back(TAVRIK_TRY(detail::edge_from_json((*edge_list)[i], indexed("edges", i))));
    if (stroke_list) {
        board.strokes.reserve(stroke_list->size());
        for (std::size_t i = 0; i < stroke_list->size(); ++i)
            board.strokes.push_back(TAVRIK_TRY(detail::stroke_from_json((*stroke_list)[i], indexed("strokes", i))));
    }

    // Must run before the version is overwritten; otherwise a file of version 7 would be accepted
    // as version 2.
    TAVRIK_TRY(board.validate());
    // Boards in memory carry version 2 whatever the file said. Encode raises it to 3 when the
    // content calls for it.
    board.version = 2;
    return board;
}

Result<std::string> Board::encode() const
{
    // Writing assumes a valid board, so an invalid one yields an error and no text.
    TAVRIK_TRY(validate());
    // A single group or locked card makes the file version 3. A version 3 file whose last group is
    // removed is written as version 2 after decoding and encoding.
    bool grouped = std::any_of(nodes.begin(), nodes.end(), [](const Node& node) { return node.group || node.locked; });

    // A rough size per element to avoid regrowing the text; strokes with many points go past it.
    Writer w(64 + nodes.size() * 256 + edges.size() * 64 + strokes.size() * 128);
    w.raw("{");
    w.key(1, "version", true);
    w.integer(grouped ? 3 : version);
    w.key(1, "nodes", false);
    w.array(1, nodes.size(), [&](std::size_t i) { write_node(w, nodes[i], 2); });
    w.key(1, "edges", false);
    w.array(1, edges.size(), [&](std::size_t i) { write_edge(w, edges[i], 2); });
    if (!strokes.empty()) {
        w.key(1, "strokes", false);
        w.array(1, strokes.size(), [&](std::size_t i) { write_stroke(w, strokes[i], 2); });
    }
    w.line(0);
    // The final newline is part of the exact form.
    w.raw("}\n");
    if (w.failed())
        return invalid("text is not valid UTF-8");
    return w.take();
}

} // namespace tavrik_core::canvas
