// Operation ids and stored values of a document.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrik_automerge::detail {

// An operation id with the actor as an index into the document's actor table.
struct OpId {
    std::uint64_t counter = 0;
    std::uint32_t actor = 0;

    friend bool operator==(const OpId&, const OpId&) = default;
};

struct OpIdHash {
    std::size_t operator()(const OpId& id) const noexcept
    {
        return static_cast<std::size_t>((id.counter * 0x9e3779b97f4a7c15ull) ^ (std::uint64_t(id.actor) << 32)
            ^ id.actor);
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

enum class ObjKind : std::uint8_t { Map, List, Text, Table };

// One visible value of a map key or a sequence element: a scalar (type code
// and raw bytes as in the change format) or a nested object.
struct StoredValue {
    OpId id;
    bool is_object = false;
    ObjKind kind = ObjKind::Map;
    std::uint8_t type = 0;
    std::string raw;
};

} // namespace tavrik_automerge::detail
