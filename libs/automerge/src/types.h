// Operation ids and the operations a document keeps.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_automerge::detail {

// Every Automerge peer refuses counters beyond 32 bits, so they are stored so.
inline constexpr std::uint64_t MAX_COUNTER = 0xffffffffu;

// An operation id with the actor as an index into the document's actor table.
struct OpId {
    std::uint32_t counter = 0;
    std::uint32_t actor = 0;

    friend bool operator==(const OpId&, const OpId&) = default;
};

struct OpIdHash {
    std::size_t operator()(const OpId& id) const noexcept
    {
        std::uint64_t h = (std::uint64_t(id.actor) << 32 | id.counter) * 0x9e3779b97f4a7c15ull;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

// Lamport order of operation ids: counter first, then the actor ids' bytes.
struct OpOrder {
    const std::vector<std::string>* actors = nullptr;

    bool less(const OpId& a, const OpId& b) const
    {
        if (a.counter != b.counter)
            return a.counter < b.counter;
        return a.actor != b.actor && (*actors)[a.actor] < (*actors)[b.actor];
    }
};

enum class Action : std::uint8_t {
    MakeMap = 0,
    Set = 1,
    MakeList = 2,
    Del = 3,
    MakeText = 4,
    Inc = 5,
    MakeTable = 6,
    Mark = 7,
};

inline bool is_make(Action action)
{
    return action == Action::MakeMap || action == Action::MakeList || action == Action::MakeText
        || action == Action::MakeTable;
}

enum ValueType : std::uint8_t {
    VALUE_NULL = 0,
    VALUE_FALSE = 1,
    VALUE_TRUE = 2,
    VALUE_UINT = 3,
    VALUE_INT = 4,
    VALUE_FLOAT = 5,
    VALUE_STRING = 6,
    VALUE_BYTES = 7,
    VALUE_COUNTER = 8,
    VALUE_TIMESTAMP = 9,
};

enum class ObjKind : std::uint8_t { Map, List, Text, Table };

inline ObjKind kind_of(Action action)
{
    switch (action) {
    case Action::MakeList:
        return ObjKind::List;
    case Action::MakeText:
        return ObjKind::Text;
    case Action::MakeTable:
        return ObjKind::Table;
    default:
        return ObjKind::Map;
    }
}

inline bool is_map_kind(ObjKind kind)
{
    return kind == ObjKind::Map || kind == ObjKind::Table;
}

// An operation as the document keeps it: everything a change says of it but
// its object, key and predecessors, which follow from where it is kept and
// from the successor lists of other operations. Deletions are kept only as
// successors.
struct StoredOp {
    OpId id;
    Action action = Action::Set;
    std::uint8_t value_type = VALUE_NULL;
    bool expand = false;
    bool has_mark_name = false;
    std::string raw;
    std::string mark_name;
    std::vector<OpId> succ; // in Lamport order
};

// A value shows while nothing replaced it; a counter stays while only
// increments followed it. `siblings` are the operations of the same key or
// element, where those increments are kept.
inline bool shows(const StoredOp& op, const std::vector<StoredOp>& siblings)
{
    if (op.action != Action::Set && !is_make(op.action))
        return false;
    if (op.succ.empty())
        return true;
    if (op.action != Action::Set || op.value_type != VALUE_COUNTER)
        return false;
    for (const auto& id : op.succ) {
        bool increment = false;
        for (const auto& other : siblings)
            if (other.id == id) {
                increment = other.action == Action::Inc;
                break;
            }
        if (!increment)
            return false;
    }
    return true;
}

// Adds `id` to a successor list kept in Lamport order; nothing when present.
inline void add_successor(std::vector<OpId>& succ, const OpId& id, const OpOrder& order)
{
    auto at = succ.end();
    while (at != succ.begin() && order.less(id, *(at - 1)))
        --at;
    if (at != succ.begin() && *(at - 1) == id)
        return;
    succ.insert(at, id);
}

} // namespace tavrik_automerge::detail
