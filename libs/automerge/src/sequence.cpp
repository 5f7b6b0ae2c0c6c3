#include "sequence.h"

#include "change.h"
#include "tavrik_common/unicode.h"

#include <algorithm>
#include <cassert>

namespace tavrik_automerge::detail {

namespace {

constexpr std::size_t MAX_BLOCK = 128;

// The code point of a string that is exactly one code point.
std::optional<char32_t> single_code_point(const StoredValue& value)
{
    if (value.is_object || value.type != VALUE_STRING || value.raw.empty() || value.raw.size() > 4)
        return std::nullopt;
    std::size_t offset = 0;
    char32_t c = tavrik_common::unicode::next_code_point(value.raw, offset);
    if (offset != value.raw.size() || c == 0xfffd)
        return std::nullopt; // a literal U+FFFD is rare enough to take the slow path
    return c;
}

bool greater(const OpOrder& order, std::uint64_t counter, std::uint32_t actor, const OpId& than)
{
    return order.less(than, OpId { counter, actor });
}

} // namespace

std::size_t Sequence::Index::slot_of(const OpId& id) const
{
    std::uint64_t h = id.counter * 0x9e3779b97f4a7c15ull ^ (std::uint64_t(id.actor) * 0xc2b2ae3d27d4eb4full);
    h ^= h >> 29;
    return static_cast<std::size_t>(h) & (m_slots.size() - 1);
}

const std::uint32_t* Sequence::Index::find(const OpId& id) const
{
    if (m_slots.empty())
        return nullptr;
    for (std::size_t i = slot_of(id);; i = (i + 1) & (m_slots.size() - 1)) {
        const Slot& slot = m_slots[i];
        if (slot.counter == 0)
            return nullptr;
        if (slot.counter == id.counter && slot.actor == id.actor)
            return &slot.block;
    }
}

void Sequence::Index::set(const OpId& id, std::uint32_t block)
{
    if ((m_count + 1) * 2 > m_slots.size())
        grow(m_slots.empty() ? 64 : m_slots.size() * 2);
    for (std::size_t i = slot_of(id);; i = (i + 1) & (m_slots.size() - 1)) {
        Slot& slot = m_slots[i];
        if (slot.counter == 0) {
            slot = { id.counter, id.actor, block };
            ++m_count;
            return;
        }
        if (slot.counter == id.counter && slot.actor == id.actor) {
            slot.block = block;
            return;
        }
    }
}

void Sequence::Index::reserve(std::size_t more)
{
    std::size_t slots = m_slots.empty() ? 64 : m_slots.size();
    while ((m_count + more) * 2 > slots)
        slots *= 2;
    if (slots > m_slots.size())
        grow(slots);
}

void Sequence::Index::grow(std::size_t slots)
{
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(slots, Slot {});
    m_count = 0;
    for (const auto& slot : old)
        if (slot.counter != 0)
            set(OpId { slot.counter, slot.actor }, slot.block);
}

Sequence::Sequence() = default;
Sequence::~Sequence() = default;

std::size_t Sequence::find_in_block(const Block& block, const OpId& id) const
{
    const auto& elements = block.elements;
    for (std::size_t i = 0; i < elements.size(); ++i)
        if (elements[i].counter == id.counter && elements[i].actor == id.actor)
            return i;
    assert(false && "element index out of step with its blocks");
    return elements.size();
}

void Sequence::place(Block* block, std::size_t position, const Element& element)
{
    if (!block) {
        m_blocks.push_back(std::make_unique<Block>());
        block = m_blocks.back().get();
        block->number = static_cast<std::uint32_t>(m_blocks.size() - 1);
        block->order = 0;
        block->elements.reserve(MAX_BLOCK + 1);
        m_order.insert(m_order.begin(), block);
        m_counts.insert(m_counts.begin(), 0);
        for (std::size_t i = 1; i < m_order.size(); ++i)
            m_order[i]->order = static_cast<std::uint32_t>(i);
        position = 0;
    }
    block->elements.insert(block->elements.begin() + static_cast<std::ptrdiff_t>(position), element);
    m_index.set(OpId { element.counter, element.actor }, block->number);
    if (visible(element))
        count_visible(*block, 1);
    if (block->elements.size() <= MAX_BLOCK)
        return;
    // Split in half; the upper half moves to a new block after this one.
    m_blocks.push_back(std::make_unique<Block>());
    Block* upper = m_blocks.back().get();
    upper->number = static_cast<std::uint32_t>(m_blocks.size() - 1);
    std::size_t half = block->elements.size() / 2;
    upper->elements.reserve(MAX_BLOCK + 1);
    upper->elements.assign(block->elements.begin() + static_cast<std::ptrdiff_t>(half), block->elements.end());
    block->elements.resize(half);
    std::uint32_t moved_visible = 0;
    for (const auto& moved : upper->elements) {
        m_index.set(OpId { moved.counter, moved.actor }, upper->number);
        if (visible(moved))
            ++moved_visible;
    }
    std::size_t at = block->order + 1;
    m_order.insert(m_order.begin() + static_cast<std::ptrdiff_t>(at), upper);
    m_counts.insert(m_counts.begin() + static_cast<std::ptrdiff_t>(at), moved_visible);
    m_counts[block->order] -= moved_visible;
    for (std::size_t i = at; i < m_order.size(); ++i)
        m_order[i]->order = static_cast<std::uint32_t>(i);
}

void Sequence::insert(const std::optional<OpId>& ref, const OpId& id, std::optional<StoredValue> value,
    const OpOrder& order)
{
    Element element { id.counter, id.actor, HIDDEN };
    if (value) {
        if (auto c = single_code_point(*value); c && value->id == id) {
            element.value = static_cast<std::uint32_t>(*c);
        } else {
            element.value = COMPLEX;
            m_complex[id].push_back(std::move(*value));
        }
    }

    Block* block = m_order.empty() ? nullptr : m_order.front();
    std::size_t position = 0;
    if (ref) {
        block = block_of(*ref);
        position = find_in_block(*block, *ref) + 1;
    }
    // Skip the elements inserted concurrently at the same place with greater
    // ids, and everything inserted after them (those have greater ids too).
    while (block) {
        if (position < block->elements.size()) {
            const Element& next = block->elements[position];
            if (!greater(order, next.counter, next.actor, id))
                break;
            ++position;
        } else if (Block* following = next_block(*block)) {
            const Element& next = following->elements.front();
            if (!greater(order, next.counter, next.actor, id))
                break; // insert at the end of this block
            block = following;
            position = 1;
        } else {
            break;
        }
    }
    place(block, position, element);
}

void Sequence::update(const OpId& elem, std::span<const OpId> preds, std::optional<StoredValue> value)
{
    Block* block = block_of(elem);
    Element& element = block->elements[find_in_block(*block, elem)];
    bool was_visible = visible(element);

    if (!value && element.value != COMPLEX) {
        // The common deletion of a plain character.
        if (was_visible && std::find(preds.begin(), preds.end(), elem) != preds.end()) {
            element.value = HIDDEN;
            count_visible(*block, -1);
        }
        return;
    }

    std::vector<StoredValue> values;
    if (element.value == COMPLEX) {
        values = std::move(m_complex[elem]);
        m_complex.erase(elem);
    } else if (element.value != HIDDEN) {
        StoredValue plain;
        plain.id = elem;
        plain.type = VALUE_STRING;
        tavrik_common::unicode::append_utf8(plain.raw, static_cast<char32_t>(element.value));
        values.push_back(std::move(plain));
    }
    std::erase_if(values, [&](const StoredValue& v) { return std::find(preds.begin(), preds.end(), v.id) != preds.end(); });
    if (value)
        values.push_back(std::move(*value));

    if (values.empty()) {
        element.value = HIDDEN;
    } else if (auto c = values.size() == 1 && values[0].id == elem ? single_code_point(values[0]) : std::nullopt) {
        element.value = static_cast<std::uint32_t>(*c);
    } else {
        element.value = COMPLEX;
        m_complex[elem] = std::move(values);
    }
    bool now_visible = visible(element);
    if (now_visible != was_visible)
        count_visible(*block, now_visible ? 1 : -1);
}

std::pair<const Sequence::Block*, std::size_t> Sequence::locate(std::size_t position) const
{
    std::size_t index = 0;
    while (index < m_counts.size() && position >= m_counts[index]) {
        position -= m_counts[index];
        ++index;
    }
    assert(index < m_counts.size() && "position past the end of the sequence");
    return { m_order[index], position };
}

OpId Sequence::visible_at(std::size_t position) const
{
    auto [block, offset] = locate(position);
    for (const auto& element : block->elements) {
        if (!visible(element))
            continue;
        if (offset == 0)
            return OpId { element.counter, element.actor };
        --offset;
    }
    assert(false && "visible counts out of step with their blocks");
    return {};
}

std::vector<OpId> Sequence::visible_range(std::size_t position, std::size_t count) const
{
    std::vector<OpId> out;
    if (count == 0)
        return out;
    out.reserve(count);
    auto [first, offset] = locate(position);
    for (std::size_t index = first->order; index < m_order.size() && out.size() < count; ++index) {
        for (const auto& element : m_order[index]->elements) {
            if (!visible(element))
                continue;
            if (offset > 0) {
                --offset;
                continue;
            }
            out.push_back(OpId { element.counter, element.actor });
            if (out.size() == count)
                break;
        }
    }
    return out;
}

std::vector<OpId> Sequence::visible_ops(const OpId& elem) const
{
    const Block* block = block_of(elem);
    const Element& element = block->elements[find_in_block(*block, elem)];
    if (element.value == HIDDEN)
        return {};
    if (element.value != COMPLEX)
        return { elem };
    std::vector<OpId> ids;
    for (const auto& value : m_complex.at(elem))
        ids.push_back(value.id);
    return ids;
}

std::string_view Sequence::element_text(const Element& element, const OpOrder& order, std::string& scratch) const
{
    scratch.clear();
    if (element.value != COMPLEX) {
        tavrik_common::unicode::append_utf8(scratch, static_cast<char32_t>(element.value));
        return scratch;
    }
    const auto& values = m_complex.at(OpId { element.counter, element.actor });
    const StoredValue* winner = &values.front();
    for (const auto& value : values)
        if (order.less(winner->id, value.id))
            winner = &value;
    if (!winner->is_object && winner->type == VALUE_STRING)
        return winner->raw;
    return "\xef\xbf\xbc"; // U+FFFC OBJECT REPLACEMENT CHARACTER
}

void Sequence::for_each_visible(const OpOrder& order, const std::function<void(std::string_view)>& visit) const
{
    std::string scratch;
    for (const Block* block : m_order)
        for (const auto& element : block->elements)
            if (visible(element))
                visit(element_text(element, order, scratch));
}

std::string Sequence::text(const OpOrder& order) const
{
    std::string out;
    out.reserve(m_visible);
    std::string scratch;
    for (const Block* block : m_order) {
        for (const auto& element : block->elements) {
            if (!visible(element))
                continue;
            if (element.value != COMPLEX)
                tavrik_common::unicode::append_utf8(out, static_cast<char32_t>(element.value));
            else
                out.append(element_text(element, order, scratch));
        }
    }
    return out;
}

} // namespace tavrik_automerge::detail
