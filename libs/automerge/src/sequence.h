// The elements of a Text (or list) object in document order, with the RGA
// rule for placing insertions, and every operation on them. Elements are
// kept in small blocks in order, beside a compact array of each block's
// visible count, so a lookup by position scans that array and then one
// block; a hash index finds an element's block by its id.
//
// Most elements of a text are one character that was inserted and at most
// deleted once; those take one small record. Any other element (a value
// that is not one code point, an update, several successors, a mark) keeps
// its operations aside.
#pragma once

#include "types.h"

#include "tavrik_common/unicode.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavrik_automerge::detail {

struct IrregularElement;

// Appends a code point as UTF-8; mostly ASCII in a text, so that case is inline.
inline void append_character(std::string& out, std::uint32_t code_point)
{
    if (code_point < 0x80)
        out.push_back(static_cast<char>(code_point));
    else
        tavrik_common::unicode::append_utf8(out, static_cast<char32_t>(code_point));
}

class Sequence {
public:
    struct Element {
        std::uint32_t counter; // the insertion's id, which names the element
        std::uint32_t actor;
        std::uint32_t ref_counter; // the element it was inserted after; counter 0: the head
        std::uint32_t ref_actor;
        std::uint32_t del_counter; // the one deletion that followed it; counter 0: none
        std::uint32_t del_actor;
        // The character of a plain element, or COMPLEX.
        std::uint32_t value;

        OpId id() const { return { counter, actor }; }
        std::optional<OpId> ref() const
        {
            return ref_counter == 0 ? std::nullopt : std::optional<OpId>(OpId { ref_counter, ref_actor });
        }
    };
    struct Complex {
        StoredOp insert;
        std::vector<StoredOp> updates; // in Lamport order
        bool visible = false;
    };
    static constexpr std::uint32_t COMPLEX = 0xffffffff;

    Sequence();
    ~Sequence();
    Sequence(const Sequence&) = delete;
    Sequence& operator=(const Sequence&) = delete;

    bool contains(const OpId& id) const { return find_block(id) != nullptr; }
    // Room for `count` more elements, so that a large change grows the index once.
    void reserve(std::size_t count)
    {
        if (!m_unindexed)
            m_index.reserve(count);
    }

    // Inserts the element made by `op` after `ref` (the head when absent),
    // past every following element with a greater id, so that concurrent
    // insertions at one place end in descending id order.
    void insert(const std::optional<OpId>& ref, StoredOp op, const OpOrder& order);
    // Adds an element at the end, with its updates; for a document read in
    // its stored order, which already is the order of the rule above.
    void append(const std::optional<OpId>& ref, StoredOp op, std::vector<StoredOp> updates, const OpOrder& order);

    // The same for a plain character, deleted once when `deletion` has a counter.
    void append_plain(const std::optional<OpId>& ref, const OpId& id, char32_t character, const OpId& deletion);
    // The character a string value is when an element record can hold it.
    static std::optional<char32_t> plain_character(std::string_view raw);

    // Whether `op` is the insertion or an update of the element `elem`.
    bool has_op(const OpId& elem, const OpId& op) const;
    // Records the operation `id` on the element: it follows each of `preds`
    // (operations of this element), and is kept as an update unless it is a
    // deletion (no `update`).
    void apply(const OpId& elem, std::span<const OpId> preds, const OpId& id, std::optional<StoredOp> update,
        const OpOrder& order);

    // Number of visible elements.
    std::size_t size() const { return m_visible; }
    // Number of elements, visible or not.
    std::size_t element_count() const { return m_count; }
    // Id of the visible element at `position` (< size()).
    OpId visible_at(std::size_t position) const;
    // Ids of the visible elements [position, position + count).
    std::vector<OpId> visible_range(std::size_t position, std::size_t count) const;
    // The ids of the element's visible values (the predecessors of an edit).
    std::vector<OpId> visible_ops(const OpId& elem) const;

    // The visible elements' texts: each one's string value, or U+FFFC for a
    // value that is not a string.
    std::string text(const OpOrder& order) const;
    // The same text, and the visible elements that are not exactly one code
    // point, as a text diff takes them.
    std::string text(const OpOrder& order, std::vector<IrregularElement>& irregular) const;

    // Every element in document order, with its kept operations when it has any.
    template<typename Visit>
    void for_each_element(Visit&& visit) const
    {
        for (const Block* block : m_order)
            for (const auto& element : block->elements)
                visit(element, element.value == COMPLEX ? &m_complex.at(element.id()) : nullptr);
    }

    // The insertion of a plain element as a kept operation would read.
    static StoredOp plain_insert(const Element& element);

private:
    struct Block {
        std::vector<Element> elements;
        std::uint32_t number = 0; // stable, named by the index
        std::uint32_t order = 0; // position in m_order
        std::uint32_t visible = 0;
    };

    // Element id -> number of its block: open addressing with linear
    // probing, kept at most half full. Elements are never removed, and
    // counter 0 never names an operation, so it marks a free slot.
    class Index {
    public:
        struct Slot {
            std::uint32_t counter = 0;
            std::uint32_t actor = 0;
            std::uint32_t block = 0;
        };

        const std::uint32_t* find(const OpId& id) const;
        void set(const OpId& id, std::uint32_t block);
        // The same for many ids, in the order of their slots.
        void set_all(const std::vector<Slot>& entries);
        void reserve(std::size_t more);

    private:
        std::size_t slot_of(const OpId& id) const;
        void grow(std::size_t slots);
        std::vector<Slot> m_slots;
        std::size_t m_count = 0;
    };

    static bool visible(const Element& element, const Complex* complex)
    {
        return complex ? complex->visible : element.del_counter == 0;
    }
    bool visible(const Element& element) const
    {
        return element.value == COMPLEX ? m_complex.at(element.id()).visible : element.del_counter == 0;
    }
    // Adds an element at the end, leaving the index to be built when needed.
    void push_back(const Element& element);
    // The block holding an element, by the index or, while there is none, by
    // searching the blocks.
    Block* find_block(const OpId& id) const;
    // Indexes every element at once.
    void build_index() const;
    Element make_element(const std::optional<OpId>& ref, StoredOp& op, std::vector<StoredOp>& updates,
        const OpOrder& order);
    Complex& to_complex(Element& element);
    std::size_t find_in_block(const Block& block, const OpId& id) const;
    void place(Block* block, std::size_t position, const Element& element);
    std::string_view element_text(const Element& element, const OpOrder& order, std::string& scratch) const;

    std::vector<std::unique_ptr<Block>> m_blocks; // by number
    Block* block_of(const OpId& id) const
    {
        Block* block = find_block(id);
        assert(block && "an element missing from its sequence");
        return block;
    }
    Block* next_block(const Block& block) const
    {
        return block.order + 1 < m_order.size() ? m_order[block.order + 1] : nullptr;
    }
    void count_visible(Block& block, int delta)
    {
        block.visible = static_cast<std::uint32_t>(static_cast<int>(block.visible) + delta);
        m_counts[block.order] = block.visible;
        m_visible = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m_visible) + delta);
    }
    // The block holding the visible element at `position`, and the position within it.
    std::pair<const Block*, std::size_t> locate(std::size_t position) const;

    std::vector<Block*> m_order;
    std::vector<std::uint32_t> m_counts; // visible elements per block, in order
    // A loaded text is not indexed until it has been searched a few times:
    // a small edit of a long text, loaded, edited and saved again, looks up
    // a handful of elements, far fewer than indexing the text would touch.
    mutable Index m_index;
    mutable bool m_unindexed = false; // the index lacks elements added by push_back
    mutable int m_searches = 0; // searches of every block while unindexed
    mutable std::uint32_t m_last_found = 0; // the block a search found last
    std::unordered_map<OpId, Complex, OpIdHash> m_complex;
    std::size_t m_visible = 0;
    std::size_t m_count = 0;
};

// Whether the element's values show (see `shows`): its insertion and updates.
bool element_visible(const StoredOp& insert, const std::vector<StoredOp>& updates);

} // namespace tavrik_automerge::detail
