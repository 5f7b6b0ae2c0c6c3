// The flat field map of a board and the three-way rebase built on it. Arrow
// and stroke keys are digests of exact compact JSON that other devices compute
// too, so that text must not change by a byte.
#include "tavrik_core/canvas/changes.h"

#include "codec.h"

#include "tavrik_common/digest.h"
#include "tavrik_storage/merge.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace tavrik_core::canvas {

namespace {

using tavrik_common::json_equal;

// Names the entry that holds an element's position in its list. from_fields sorts by it, and
// rebase settles a clash on it instead of giving up.
std::string order_key(std::string_view prefix)
{
    std::string key(prefix);
    key += "/order";
    return key;
}

// Adds the "edge/" or "stroke/" keys of one list: each element's prefix is
// the digest of its compact text and its occurrence among equal elements.
VoidResult add_list(FieldMap& map, const Json& list, std::string_view kind)
{
    if (!list.is_array())
        return invalid("Invalid Canvas collection");
    std::unordered_map<std::string, std::size_t> seen;
    for (std::size_t j = 0; j < list.size(); ++j) {
        const Json& element = list[j];
        // The key comes from the content, so the same arrow gets the same key on both sides of a
        // rebase. An edited stroke gets a new digest and shows up as one removal and one addition.
        std::string digest = tavrik_common::sha256_hex(tavrik_common::write_compact(element));
        // The first of two equal strokes gets the suffix "-0" and the second "-1". Without the
        // count, the second would overwrite the first in the map.
        std::size_t occurrence = seen[digest]++;
        std::string prefix(kind);
        prefix += '/';
        prefix += digest;
        prefix += '-';
        prefix += std::to_string(occurrence);
        map.insert_or_assign(prefix + "/value", element);
        map.insert_or_assign(order_key(prefix), static_cast<std::uint64_t>(j));
    }
    return {};
}

// The fields found under one prefix, normally one card, arrow or stroke, while from_fields puts
// the board back together.
struct Group {
    std::string prefix;
    // Field name to value, in byte order of the names.
    std::vector<std::pair<std::string, Json>> fields;
    // Sort key: integers by value, anything else after all of them.
    bool unordered = true;
    // Has a meaning only when `unordered` is false; otherwise it stays 0, so such groups compare
    // equal to each other.
    std::uint64_t order = 0;

    // The pointer leads into `fields`, so it must not be used after an element is erased or added.
    // Null when the name is absent.
    Json* find(std::string_view name)
    {
        for (auto& [field, value] : fields)
            if (field == name)
                return &value;
        return nullptr;
    }
};

// "node/abc/text" gives "node/abc". The result is a view into the key, so it lasts only as long as
// that key does.
std::string_view prefix_of(std::string_view key) { return key.substr(0, key.rfind('/')); }

// Without a slash, npos + 1 wraps to 0 and the whole key is returned.
std::string_view field_of(std::string_view key) { return key.substr(key.rfind('/') + 1); }

} // namespace

namespace changes {

Result<Json> serialize(const Node& node) { return detail::node_json(node); }

// The elements of this array are what add_list digests, so their JSON shape decides the keys.
Result<Json> serialize(const std::vector<Edge>& edges)
{
    Json out = Json::array();
    for (const auto& edge : edges)
        out.push_back(TAVRIK_TRY(detail::edge_json(edge)));
    return out;
}

Result<Json> serialize(const std::vector<Stroke>& strokes)
{
    Json out = Json::array();
    for (const auto& stroke : strokes)
        out.push_back(TAVRIK_TRY(detail::stroke_json(stroke)));
    return out;
}

} // namespace changes

// Flattens the board so that a change to one card member touches one key, while an arrow or a
// stroke is a single value. The version is not put into the map, and the board is not validated
// here; a text that is not valid UTF-8 still fails.
Result<FieldMap> Board::fields() const
{
    FieldMap map;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        Json card = TAVRIK_TRY(changes::serialize(nodes[i]));
        if (!card.is_object())
            return invalid("Invalid Canvas element");
        // An id may contain any character, even a slash. The base64url alphabet has no slash, so
        // the last one in the key always separates the field name.
        std::string prefix = "node/" + tavrik_common::base64url_encode(nodes[i].id);
        for (auto it = card.begin(); it != card.end(); ++it)
            map.insert_or_assign(prefix + "/" + it.key(), std::move(it.value()));
        map.insert_or_assign(order_key(prefix), static_cast<std::uint64_t>(i));
    }
    TAVRIK_TRY(add_list(map, TAVRIK_TRY(changes::serialize(edges)), "edge"));
    TAVRIK_TRY(add_list(map, TAVRIK_TRY(changes::serialize(strokes)), "stroke"));
    return map;
}

// Rebuilds a board in four steps: gather the fields by prefix, sort the groups by position, read
// each group strictly, then drop loose arrows and validate the whole.
Result<Board> Board::from_fields(FieldMap map)
{
    // Keys come in byte order, but one prefix's keys need not be adjacent
    // ("a/x" < "a/b/c" < "a/y" is possible), so gather by prefix first.
    std::map<std::string, Group, std::less<>> by_prefix;
    while (!map.empty()) {
        // Extracting the entry lets its value be moved out. `key` views into the handle, so it
        // ends with this pass of the loop.
        auto handle = map.extract(map.begin());
        std::string_view key = handle.key();
        auto slash = key.rfind('/');
        if (slash == std::string_view::npos)
            continue;
        auto [it, inserted] = by_prefix.try_emplace(std::string(key.substr(0, slash)));
        if (inserted)
            it->second.prefix = it->first;
        it->second.fields.emplace_back(std::string(key.substr(slash + 1)), std::move(handle.mapped()));
    }

    // Pointers are enough for sorting, since the groups stay put inside the map until the function
    // returns.
    std::vector<Group*> groups;
    groups.reserve(by_prefix.size());
    for (auto& [prefix, group] : by_prefix) {
        // A missing, negative or fractional position is no error: the group stays unordered and
        // goes to the end.
        if (Json* order = group.find("order")) {
            if (order->is_number_unsigned()) {
                group.unordered = false;
                group.order = order->get<std::uint64_t>();
            } else if (order->is_number_integer() && order->get<std::int64_t>() >= 0) {
                group.unordered = false;
                group.order = static_cast<std::uint64_t>(order->get<std::int64_t>());
            }
        }
        groups.push_back(&group);
    }
    // Positions 2, none and 0 come out as 0, 2, none. After a merge two cards can share a
    // position, for example when both sides appended one; the stable sort then keeps the byte
    // order of their prefixes, so the result does not depend on which side added which.
    std::stable_sort(groups.begin(), groups.end(), [](const Group* a, const Group* b) {
        return std::pair(a->unordered, a->order) < std::pair(b->unordered, b->order);
    });

    Board board;
    for (Group* group : groups) {
        // The position is not a card member, and node_from_json refuses unknown members, so it has
        // to go first.
        std::erase_if(group->fields, [](const auto& field) { return field.first == "order"; });
        std::string_view prefix = group->prefix;
        if (prefix.starts_with("node/") && group->find("id")) {
            Json card = Json::object();
            for (auto& [name, value] : group->fields)
                card[name] = std::move(value);
            board.nodes.push_back(TAVRIK_TRY(detail::node_from_json(card, prefix)));
        } else if (prefix.starts_with("edge/")) {
            // A lone position is skipped. Rebase leaves one behind when the remote side deleted an
            // arrow that the local side only moved. A card without its "id" is dropped above for
            // the same reason.
            if (const Json* value = group->find("value"))
                board.edges.push_back(TAVRIK_TRY(detail::edge_from_json(*value, prefix)));
        } else if (prefix.starts_with("stroke/")) {
            if (const Json* value = group->find("value"))
                board.strokes.push_back(TAVRIK_TRY(detail::stroke_from_json(*value, prefix)));
        }
    }

    std::unordered_set<std::string_view> ids;
    for (const auto& node : board.nodes)
        ids.insert(node.id);
    // One side may have added an arrow to a card that the other side deleted. Validation would
    // refuse the whole board for it, so the arrow goes first.
    std::erase_if(board.edges, [&](const Edge& edge) { return !ids.contains(edge.from) || !ids.contains(edge.to); });

    TAVRIK_TRY(board.validate());
    return board;
}

namespace changes {

// Starts from the remote fields and applies the local changes key by key. An empty optional means
// a clash that needs another way out; an error means that a board could not be read or that the
// merged one is not valid.
Result<std::optional<std::string>> rebase(std::string_view base, std::string_view local, std::string_view remote)
{
    using Outcome = std::optional<std::string>;
    Board base_board = TAVRIK_TRY(Board::decode(base));
    Board local_board = TAVRIK_TRY(Board::decode(local));
    Board remote_board = TAVRIK_TRY(Board::decode(remote));
    // If one side changed nothing, the other side's text is returned as it was given, not encoded
    // again. Decoding sets the version to 2 on all three boards, so a differing version number
    // alone is not a change.
    if (local_board == base_board)
        return Outcome(std::string(remote));
    if (remote_board == base_board)
        return Outcome(std::string(local));

    FieldMap base_map = TAVRIK_TRY(base_board.fields());
    FieldMap local_map = TAVRIK_TRY(local_board.fields());
    FieldMap merged = TAVRIK_TRY(remote_board.fields());

    auto lookup = [](const FieldMap& map, const std::string& key) -> const Json* {
        auto it = map.find(key);
        return it == map.end() ? nullptr : &it->second;
    };

    // Returns false on a clash that nothing resolves.
    auto visit = [&](const std::string& key) -> bool {
        const Json* b = lookup(base_map, key);
        const Json* l = lookup(local_map, key);
        // The local side left this key alone, so whatever the remote side did stands, removal
        // included.
        if (b && l && json_equal(*b, *l))
            return true;
        auto r = merged.find(key);
        // With a base of 10 and a local value of 20, a remote 10 or 20 is no clash, but a remote
        // 30 is.
        bool clash;
        if (r != merged.end())
            clash = !((b && json_equal(r->second, *b)) || (l && json_equal(r->second, *l)));
        else if (!b)
            clash = false;
        else if (!l)
            return true; // removed on both sides
        else
            clash = true; // changed here, removed there

        if (clash) {
            std::string_view field = field_of(key);
            if (field == "text" && b && l && r != merged.end() && b->is_string() && l->is_string()
                && r->second.is_string()) {
                auto text = tavrik_storage::merge::automatic(
                    b->get_ref<const std::string&>(), l->get_ref<const std::string&>(),
                    r->second.get_ref<const std::string&>());
                // One text that cannot be merged gives up the whole rebase, so no half-merged
                // board is returned.
                if (!text)
                    return false;
                r->second = std::move(*text);
                return true;
            }
            // Two different positions are settled in favour of the local one, which is stored
            // below. For other fields there is no such rule.
            if (field != "order")
                return false;
        }
        if (l)
            merged.insert_or_assign(key, *l);
        else
            merged.erase(key);
        return true;
    };

    // The first pass covers local changes and deletions, the second only keys that the local side
    // added, so no key is visited twice.
    for (const auto& [key, value] : base_map)
        if (!visit(key))
            return Outcome();
    for (const auto& [key, value] : local_map)
        if (!base_map.contains(key) && !visit(key))
            return Outcome();

    // A card that only the local side changed must still exist: a member
    // added to a card the remote side deleted would otherwise come back alone.
    std::unordered_set<std::string_view> cards;
    // The set holds views into the keys of `merged`, so it has to be used before the map is moved
    // away.
    for (const auto& [key, value] : merged)
        if (key.starts_with("node/") && field_of(key) == "id")
            cards.insert(prefix_of(key));
    for (const auto& [key, value] : local_map) {
        // A card that was only moved here and deleted there may stay deleted, so its position does
        // not count as a change.
        if (!key.starts_with("node/") || key.ends_with("/order"))
            continue;
        const Json* b = lookup(base_map, key);
        if ((!b || !json_equal(*b, value)) && !cards.contains(prefix_of(key)))
            return Outcome();
    }

    Board board = TAVRIK_TRY(Board::from_fields(std::move(merged)));
    return Outcome(TAVRIK_TRY(board.encode()));
}

} // namespace changes

} // namespace tavrik_core::canvas
