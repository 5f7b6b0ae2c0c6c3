#include "sequence.h"

#include "change.h"
#include "tavrik_common/unicode.h"

#include <algorithm>
#include <cassert>

namespace tavrik_automerge::detail {

namespace {

constexpr std::size_t MAX_BLOCK = 512;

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
        m_first = block;
        position = 0;
    }
    block->elements.insert(block->elements.begin() + static_cast<std::ptrdiff_t>(position), element);
    m_index[OpId { element.counter, element.actor }] = block;
    if (visible(element)) {
        ++block->visible;
        ++m_visible;
    }
    if (block->elements.size() <= MAX_BLOCK)
        return;
    // Split in half; the upper half moves to a new block after this one.
    m_blocks.push_back(std::make_unique<Block>());
    Block* upper = m_blocks.back().get();
    std::size_t half = block->elements.size() / 2;
    upper->elements.assign(block->elements.begin() + static_cast<std::ptrdiff_t>(half), block->elements.end());
    block->elements.resize(half);
    upper->elements.reserve(MAX_BLOCK + 1);
    for (const auto& moved : upper->elements) {
        m_index[OpId { moved.counter, moved.actor }] = upper;
        if (visible(moved))
            ++upper->visible;
    }
    block->visible -= upper->visible;
    upper->next = block->next;
    upper->prev = block;
    if (block->next)
        block->next->prev = upper;
    block->next = upper;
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

    Block* block = m_first;
    std::size_t position = 0;
    if (ref) {
        block = m_index.at(*ref);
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
        } else if (block->next && !block->next->elements.empty()) {
            const Element& next = block->next->elements.front();
            if (!greater(order, next.counter, next.actor, id))
                break; // insert at the end of this block
            block = block->next;
            position = 1;
        } else {
            break;
        }
    }
    place(block, position, element);
}

void Sequence::update(const OpId& elem, std::span<const OpId> preds, std::optional<StoredValue> value)
{
    Block* block = m_index.at(elem);
    Element& element = block->elements[find_in_block(*block, elem)];
    bool was_visible = visible(element);

    if (!value && element.value != COMPLEX) {
        // The common deletion of a plain character.
        if (was_visible && std::find(preds.begin(), preds.end(), elem) != preds.end()) {
            element.value = HIDDEN;
            --block->visible;
            --m_visible;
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
    if (now_visible != was_visible) {
        if (now_visible) {
            ++block->visible;
            ++m_visible;
        } else {
            --block->visible;
            --m_visible;
        }
    }
}

OpId Sequence::visible_at(std::size_t position) const
{
    for (Block* block = m_first; block; block = block->next) {
        if (position >= block->visible) {
            position -= block->visible;
            continue;
        }
        for (const auto& element : block->elements) {
            if (!visible(element))
                continue;
            if (position == 0)
                return OpId { element.counter, element.actor };
            --position;
        }
    }
    assert(false && "position past the end of the sequence");
    return {};
}

std::vector<OpId> Sequence::visible_range(std::size_t position, std::size_t count) const
{
    std::vector<OpId> out;
    out.reserve(count);
    for (Block* block = m_first; block && out.size() < count; block = block->next) {
        if (out.empty() && position >= block->visible) {
            position -= block->visible;
            continue;
        }
        for (const auto& element : block->elements) {
            if (!visible(element))
                continue;
            if (position > 0) {
                --position;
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
    const Block* block = m_index.at(elem);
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
    for (const Block* block = m_first; block; block = block->next)
        for (const auto& element : block->elements)
            if (visible(element))
                visit(element_text(element, order, scratch));
}

std::string Sequence::text(const OpOrder& order) const
{
    std::string out;
    out.reserve(m_visible);
    std::string scratch;
    for (const Block* block = m_first; block; block = block->next) {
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
