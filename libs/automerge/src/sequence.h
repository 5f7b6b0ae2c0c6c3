// The elements of a Text (or list) object in document order, with the RGA
// rule for placing insertions. Elements are kept in a linked list of small
// blocks that count their visible elements, so both a lookup by position and
// an insertion cost a block walk plus a short scan; a hash index finds an
// element's block by its id.
#pragma once

#include "types.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavrik_automerge::detail {

class Sequence {
public:
    Sequence();
    ~Sequence();
    Sequence(const Sequence&) = delete;
    Sequence& operator=(const Sequence&) = delete;

    bool contains(const OpId& id) const { return m_index.count(id) != 0; }

    // Inserts the element `id` after `ref` (the head when absent), past every
    // following element with a greater id, so that concurrent insertions at
    // one place end in descending id order. `value` is the element's value;
    // none makes an element that is never visible (a mark boundary).
    void insert(const std::optional<OpId>& ref, const OpId& id, std::optional<StoredValue> value,
        const OpOrder& order);
    // Drops the element's visible values named in `preds` and adds `value`.
    void update(const OpId& elem, std::span<const OpId> preds, std::optional<StoredValue> value);

    // Number of visible elements.
    std::size_t size() const { return m_visible; }
    // Id of the visible element at `position` (< size()).
    OpId visible_at(std::size_t position) const;
    // Ids of the visible elements [position, position + count).
    std::vector<OpId> visible_range(std::size_t position, std::size_t count) const;
    // The ids of the element's visible values (the predecessors of an edit).
    std::vector<OpId> visible_ops(const OpId& elem) const;

    // Calls `visit` with each visible element's text: its string value, or
    // U+FFFC for a value that is not a string.
    void for_each_visible(const OpOrder& order, const std::function<void(std::string_view)>& visit) const;
    std::string text(const OpOrder& order) const;

private:
    struct Element {
        std::uint64_t counter;
        std::uint32_t actor;
        // A code point for the common case of one visible single-character
        // string written by the insertion itself; else one of the markers.
        std::uint32_t value;
    };
    static constexpr std::uint32_t HIDDEN = 0xffffffff;
    static constexpr std::uint32_t COMPLEX = 0xfffffffe; // values in m_complex

    struct Block {
        std::vector<Element> elements;
        std::size_t visible = 0;
        Block* prev = nullptr;
        Block* next = nullptr;
    };

    static bool visible(const Element& element) { return element.value != HIDDEN; }
    std::size_t find_in_block(const Block& block, const OpId& id) const;
    void place(Block* block, std::size_t position, const Element& element);
    std::string_view element_text(const Element& element, const OpOrder& order, std::string& scratch) const;

    std::vector<std::unique_ptr<Block>> m_blocks;
    Block* m_first = nullptr;
    std::unordered_map<OpId, Block*, OpIdHash> m_index;
    std::unordered_map<OpId, std::vector<StoredValue>, OpIdHash> m_complex;
    std::size_t m_visible = 0;
};

} // namespace tavrik_automerge::detail
