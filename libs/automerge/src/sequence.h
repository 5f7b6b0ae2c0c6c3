// The elements of a Text (or list) object in document order, with the RGA
// rule for placing insertions. Elements are kept in small blocks in order,
// beside a compact array of each block's visible count, so a lookup by
// position scans that array and then one block; a hash index finds an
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

    bool contains(const OpId& id) const { return m_index.find(id) != nullptr; }
    // Room for `count` more elements, so that a large change grows the index once.
    void reserve(std::size_t count) { m_index.reserve(count); }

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
        std::uint32_t number = 0; // stable, named by the index
        std::uint32_t order = 0; // position in m_order
    };

    // Element id -> number of its block: open addressing with linear
    // probing, 16 bytes a slot, kept at most half full. Elements are never
    // removed, and counter 0 never names an operation, so it marks a free slot.
    class Index {
    public:
        const std::uint32_t* find(const OpId& id) const;
        void set(const OpId& id, std::uint32_t block);
        void reserve(std::size_t more);

    private:
        struct Slot {
            std::uint64_t counter = 0;
            std::uint32_t actor = 0;
            std::uint32_t block = 0;
        };
        std::size_t slot_of(const OpId& id) const;
        void grow(std::size_t slots);
        std::vector<Slot> m_slots;
        std::size_t m_count = 0;
    };

    static bool visible(const Element& element) { return element.value != HIDDEN; }
    std::size_t find_in_block(const Block& block, const OpId& id) const;
    void place(Block* block, std::size_t position, const Element& element);
    std::string_view element_text(const Element& element, const OpOrder& order, std::string& scratch) const;

    std::vector<std::unique_ptr<Block>> m_blocks; // by number
    Block* block_of(const OpId& id) const { return m_blocks[*m_index.find(id)].get(); }
    Block* next_block(const Block& block) const
    {
        return block.order + 1 < m_order.size() ? m_order[block.order + 1] : nullptr;
    }
    void count_visible(const Block& block, int delta)
    {
        m_counts[block.order] = static_cast<std::uint32_t>(static_cast<int>(m_counts[block.order]) + delta);
        m_visible = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m_visible) + delta);
    }
    // The block holding the visible element at `position`, and the position within it.
    std::pair<const Block*, std::size_t> locate(std::size_t position) const;

    std::vector<Block*> m_order;
    std::vector<std::uint32_t> m_counts; // visible elements per block, in order
    Index m_index;
    std::unordered_map<OpId, std::vector<StoredValue>, OpIdHash> m_complex;
    std::size_t m_visible = 0;
};

} // namespace tavrik_automerge::detail
