/*
 * Elements enter either through insert, which finds the place by id order and hands over to place,
 * or in stored order through the append calls and push_back, which leaves the id index behind. A
 * lookup by id goes through find_block, which searches the blocks or builds the index, and then
 * find_in_block. Edits go through apply, which turns a plain record into a Complex entry once the
 * record can no longer describe the element. The visible count is held per block, in m_counts and
 * in m_visible, and the three must change together, or locate and the position lookups return
 * wrong elements.
 */
#include "sequence.h"

#include "text_diff.h"

#include "tavrik_common/unicode.h"

#include <algorithm>
#include <cassert>

namespace tavrik_automerge::detail {

namespace {

// A block may reach 129 elements inside place, just before it is split into 64 and 65.
constexpr std::size_t MAX_BLOCK = 128;
// Searching every block costs about as much as indexing a few dozen of
// them; a sequence searched this often is indexed.
constexpr int SEARCHES_BEFORE_INDEXING = 16;

bool greater(const OpOrder& order, const Sequence::Element& element, const OpId& than)
{
    return order.less(than, element.id());
}

// Whether a kept operation is a plain character: what an element record holds.
std::optional<char32_t> plain_insert_character(const StoredOp& op)
{
    // The record has room for one deletion, so a second successor rules it out.
    if (op.action != Action::Set || op.value_type != VALUE_STRING || op.expand || op.has_mark_name
        || op.succ.size() > 1)
        return std::nullopt;
    return Sequence::plain_character(op.raw);
}

void insert_sorted(std::vector<StoredOp>& ops, StoredOp op, const OpOrder& order)
{
    // Walking back from the end costs a single comparison when the new id is the greatest.
    auto at = ops.end();
    while (at != ops.begin() && order.less(op.id, (at - 1)->id))
        --at;
    ops.insert(at, std::move(op));
}

} // namespace

bool element_visible(const StoredOp& insert, const std::vector<StoredOp>& updates)
{
    // An insertion that no longer shows can still have an update that does, so one showing value
    // is enough.
    if (shows(insert, updates))
        return true;
    for (const auto& update : updates)
        if (shows(update, updates))
            return true;
    return false;
}

std::size_t Sequence::Index::slot_of(const OpId& id) const
{
    // The mask works because the slot count is a power of two: it starts at 64 and only doubles.
    // An empty table must be ruled out or grown before this call.
    return OpIdHash {}(id) & (m_slots.size() - 1);
}

const std::uint32_t* Sequence::Index::find(const OpId& id) const
{
    if (m_slots.empty())
        return nullptr;
    // The probe ends even for an absent id, because at least half of the slots are free.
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
    // With 64 slots the 32nd id still fits (32 * 2 = 64), and the next call grows the table to
    // 128. The test comes before the probe, so setting a known id can also grow it.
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
            // An id already present is pointed at its new block; place relies on this when a split
            // moves elements.
            slot.block = block;
            return;
        }
    }
}

void Sequence::Index::set_all(const std::vector<Slot>& entries)
{
    // This has to come first: the sort below uses slot numbers, which depend on the table size,
    // and the calls to set must not grow the table halfway.
    reserve(entries.size());
    // A counting sort by stretches of slots that stay in cache, so that the
    // table is written front to back rather than at random.
    constexpr std::size_t STRETCH = 1024;
    const std::size_t stretches = (m_slots.size() + STRETCH - 1) / STRETCH;
    // Counts are stored one place late, so that summing them gives each stretch its first
    // position: counts 3, 0, 2 become starts 0, 3, 3, 5.
    std::vector<std::size_t> starts(stretches + 1, 0);
    for (const auto& entry : entries)
        ++starts[slot_of(OpId { entry.counter, entry.actor }) / STRETCH + 1];
    for (std::size_t i = 1; i <= stretches; ++i)
        starts[i] += starts[i - 1];
    std::vector<Slot> sorted(entries.size());
    for (const auto& entry : entries)
        sorted[starts[slot_of(OpId { entry.counter, entry.actor }) / STRETCH]++] = entry;
    for (const auto& entry : sorted)
        set(OpId { entry.counter, entry.actor }, entry.block);
}

void Sequence::Index::reserve(std::size_t more)
{
    // Reserving 100 ids in an empty table doubles 64 to 128 and then 256, since 200 slots are
    // needed to stay half full.
    std::size_t slots = m_slots.empty() ? 64 : m_slots.size();
    while ((m_count + more) * 2 > slots)
        slots *= 2;
    if (slots > m_slots.size())
        grow(slots);
}

void Sequence::Index::grow(std::size_t slots)
{
    // A slot depends on the table size, so the entries are placed anew instead of copied. The
    // count restarts at zero because set counts each one again.
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(slots, Slot {});
    m_count = 0;
    for (const auto& slot : old)
        if (slot.counter != 0)
            set(OpId { slot.counter, slot.actor }, slot.block);
}

std::optional<char32_t> Sequence::plain_character(std::string_view raw)
{
    if (raw.empty() || raw.size() > 4)
        return std::nullopt;
    std::size_t offset = 0;
    char32_t c = tavrik_common::unicode::next_code_point(raw, offset);
    // The element record keeps just the code point, and plain_insert encodes it again, so the
    // whole string must be that one code point. "ab" stops at offset 1 of 2 and is refused.
    if (offset != raw.size() || c == 0xfffd)
        return std::nullopt; // a literal U+FFFD is rare enough to take the slow path
    return c;
}

Sequence::Sequence() = default;
Sequence::~Sequence() = default;

// Valid for plain elements only: COMPLEX in the value field would be encoded as if it were a
// character.
StoredOp Sequence::plain_insert(const Element& element)
{
    StoredOp op;
    op.id = element.id();
    op.action = Action::Set;
    op.value_type = VALUE_STRING;
    tavrik_common::unicode::append_utf8(op.raw, static_cast<char32_t>(element.value));
    if (element.del_counter != 0)
        op.succ.push_back(OpId { element.del_counter, element.del_actor });
    return op;
}

Sequence::Element Sequence::make_element(const std::optional<OpId>& ref, StoredOp& op,
    std::vector<StoredOp>& updates, const OpOrder& order)
{
    Element element {};
    element.counter = op.id.counter;
    element.actor = op.id.actor;
    if (ref) {
        element.ref_counter = ref->counter;
        element.ref_actor = ref->actor;
    }
    // With no updates kept, a single successor can only be a deletion, which the record holds
    // itself.
    if (auto c = updates.empty() ? plain_insert_character(op) : std::nullopt) {
        element.value = static_cast<std::uint32_t>(*c);
        if (!op.succ.empty()) {
            element.del_counter = op.succ[0].counter;
            element.del_actor = op.succ[0].actor;
        }
        return element;
    }
    element.value = COMPLEX;
    Complex complex;
    // Visibility is worked out before the operation and its updates are moved away.
    complex.visible = element_visible(op, updates);
    complex.insert = std::move(op);
    complex.updates = std::move(updates);
    (void)order;
    // Keyed by id and not by place, so the entry stays valid when a split moves the record to
    // another block. It must exist before visible is asked about the element.
    m_complex.emplace(element.id(), std::move(complex));
    return element;
}

Sequence::Complex& Sequence::to_complex(Element& element)
{
    if (element.value == COMPLEX)
        return m_complex.at(element.id());
    Complex complex;
    // Both the rebuilt insertion and the visibility read the record, so they come before the
    // fields are overwritten. The deletion lives on as a successor of the insertion.
    complex.insert = plain_insert(element);
    complex.visible = element.del_counter == 0;
    element.value = COMPLEX;
    element.del_counter = 0;
    element.del_actor = 0;
    return m_complex.emplace(element.id(), std::move(complex)).first->second;
}

// Callers use the result as a subscript without checking it, so the id must be in this block.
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
    // insert passes no block only when the sequence is still empty.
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
    // The element goes in before the size check, which is why each block reserves one more than
    // MAX_BLOCK.
    block->elements.insert(block->elements.begin() + static_cast<std::ptrdiff_t>(position), element);
    ++m_count;
    // While the index is behind, nothing is written to it, as build_index starts again from the
    // blocks.
    if (!m_unindexed)
        m_index.set(element.id(), block->number);
    if (visible(element))
        count_visible(*block, 1);
    if (block->elements.size() <= MAX_BLOCK)
        return;
    // Split in half; the upper half moves to a new block after this one.
    m_blocks.push_back(std::make_unique<Block>());
    Block* upper = m_blocks.back().get();
    // A number is the block's place in m_blocks and never changes, so only the moved elements need
    // new index entries.
    upper->number = static_cast<std::uint32_t>(m_blocks.size() - 1);
    std::size_t half = block->elements.size() / 2;
    upper->elements.reserve(MAX_BLOCK + 1);
    upper->elements.assign(block->elements.begin() + static_cast<std::ptrdiff_t>(half), block->elements.end());
    block->elements.resize(half);
    std::uint32_t moved_visible = 0;
    for (const auto& moved : upper->elements) {
        if (!m_unindexed)
            m_index.set(moved.id(), upper->number);
        if (visible(moved))
            ++moved_visible;
    }
    std::size_t at = block->order + 1;
    m_order.insert(m_order.begin() + static_cast<std::ptrdiff_t>(at), upper);
    upper->visible = moved_visible;
    m_counts.insert(m_counts.begin() + static_cast<std::ptrdiff_t>(at), moved_visible);
    // The elements only change blocks, so m_visible stays as it is and count_visible is not used
    // here.
    block->visible -= moved_visible;
    m_counts[block->order] = block->visible;
    // Every block from the new one on has shifted by one, and next_block and count_visible depend
    // on these values.
    for (std::size_t i = at; i < m_order.size(); ++i)
        m_order[i]->order = static_cast<std::uint32_t>(i);
}

void Sequence::insert(const std::optional<OpId>& ref, StoredOp op, const OpOrder& order)
{
    std::vector<StoredOp> no_updates;
    // Copied first, because make_element may move the operation away.
    OpId id = op.id;
    Element element = make_element(ref, op, no_updates, order);

    Block* block = m_order.empty() ? nullptr : m_order.front();
    std::size_t position = 0;
    if (ref) {
        block = block_of(*ref);
        position = find_in_block(*block, *ref) + 1;
    }
    // Skip the elements inserted concurrently at the same place with greater
    // ids, and everything inserted after them (those have greater ids too).
    while (block) {
        // If counters 9, 7 and 4 follow the reference, a new element with counter 8 passes 9 and
        // stops before 7.
        if (position < block->elements.size()) {
            if (!greater(order, block->elements[position], id))
                break;
            ++position;
        } else if (Block* following = next_block(*block)) {
            // front is valid because a block receives an element as soon as it is made and never
            // becomes empty.
            if (!greater(order, following->elements.front(), id))
                break; // insert at the end of this block
            block = following;
            // The first element of that block has just been compared and passed.
            position = 1;
        } else {
            break;
        }
    }
    place(block, position, element);
}

void Sequence::append(const std::optional<OpId>& ref, StoredOp op, std::vector<StoredOp> updates,
    const OpOrder& order)
{
    push_back(make_element(ref, op, updates, order));
}

void Sequence::append_plain(const std::optional<OpId>& ref, const OpId& id, char32_t character, const OpId& deletion)
{
    Element element {};
    element.counter = id.counter;
    element.actor = id.actor;
    if (ref) {
        element.ref_counter = ref->counter;
        element.ref_actor = ref->actor;
    }
    // A zero counter is copied as it is and leaves the element visible.
    element.del_counter = deletion.counter;
    element.del_actor = deletion.actor;
    element.value = static_cast<std::uint32_t>(character);
    push_back(element);
}

void Sequence::push_back(const Element& element)
{
    Block* block = m_order.empty() ? nullptr : m_order.back();
    // Blocks are filled to the limit instead of split, so 300 appended elements take blocks of
    // 128, 128 and 44.
    if (!block || block->elements.size() >= MAX_BLOCK) {
        m_blocks.push_back(std::make_unique<Block>());
        block = m_blocks.back().get();
        block->number = static_cast<std::uint32_t>(m_blocks.size() - 1);
        block->order = static_cast<std::uint32_t>(m_order.size());
        block->elements.reserve(MAX_BLOCK + 1);
        m_order.push_back(block);
        m_counts.push_back(0);
    }
    block->elements.push_back(element);
    ++m_count;
    // Set even when an index exists, since that index does not know the new element.
    m_unindexed = true;
    if (visible(element))
        count_visible(*block, 1);
}

Sequence::Block* Sequence::find_block(const OpId& id) const
{
    if (!m_unindexed) {
        const std::uint32_t* found = m_index.find(id);
        return found ? m_blocks[*found].get() : nullptr;
    }
    auto holds = [&](const Block& block) {
        return std::any_of(block.elements.begin(), block.elements.end(),
            [&](const Element& element) { return element.counter == id.counter && element.actor == id.actor; });
    };
    // Edits look up elements next to each other: the block found last, and
    // its neighbours, first.
    if (m_last_found < m_blocks.size()) {
        const Block* last = m_blocks[m_last_found].get();
        // Covers the blocks before, at and after the last one found. Hits here do not add to
        // m_searches.
        for (std::uint32_t order = last->order > 0 ? last->order - 1 : 0;
             order <= last->order + 1 && order < m_order.size(); ++order)
            if (holds(*m_order[order])) {
                m_last_found = m_order[order]->number;
                return m_order[order];
            }
    }
    // The counter is not reset, so after 16 full searches a miss near the last block builds the
    // index at once, also after later appends.
    if (m_searches == SEARCHES_BEFORE_INDEXING) {
        build_index();
        return find_block(id);
    }
    ++m_searches;
    for (const auto& block : m_blocks)
        if (holds(*block)) {
            m_last_found = block->number;
            return block.get();
        }
    return nullptr;
}

void Sequence::build_index() const
{
    std::vector<Index::Slot> entries;
    entries.reserve(m_count);
    // The old table is dropped so that the new one is sized for the current elements alone.
    m_index = Index {};
    for (const auto& block : m_blocks)
        for (const auto& element : block->elements)
            entries.push_back({ element.counter, element.actor, block->number });
    m_index.set_all(entries);
    m_unindexed = false;
}

bool Sequence::has_op(const OpId& elem, const OpId& op) const
{
    const Block* block = block_of(elem);
    const Element& element = block->elements[find_in_block(*block, elem)];
    // A plain element keeps no operation but its insertion; the id of its deletion gives false.
    if (element.value != COMPLEX)
        return op == elem;
    const Complex& complex = m_complex.at(elem);
    if (complex.insert.id == op)
        return true;
    return std::any_of(complex.updates.begin(), complex.updates.end(), [&](const auto& u) { return u.id == op; });
}

void Sequence::apply(const OpId& elem, std::span<const OpId> preds, const OpId& id, std::optional<StoredOp> update,
    const OpOrder& order)
{
    Block* block = block_of(elem);
    Element& element = block->elements[find_in_block(*block, elem)];
    // Taken before any change, to tell below whether the counts must move.
    bool was_visible = visible(element);

    // A second deletion fails the del_counter test and goes the long way, where the insertion can
    // have two successors.
    if (!update && element.value != COMPLEX && element.del_counter == 0 && preds.size() == 1 && preds[0] == elem) {
        // The common deletion of a plain character.
        element.del_counter = id.counter;
        element.del_actor = id.actor;
        count_visible(*block, -1);
        return;
    }

    Complex& complex = to_complex(element);
    // A predecessor that matches no kept operation is passed over silently.
    for (const auto& pred : preds) {
        if (complex.insert.id == pred) {
            add_successor(complex.insert.succ, id, order);
            continue;
        }
        for (auto& other : complex.updates)
            if (other.id == pred)
                add_successor(other.succ, id, order);
    }
    if (update)
        insert_sorted(complex.updates, std::move(*update), order);
    // Must follow both the new successors and the new update. An element deleted by one operation
    // still shows if a concurrent update remains.
    complex.visible = element_visible(complex.insert, complex.updates);
    if (complex.visible != was_visible)
        count_visible(*block, complex.visible ? 1 : -1);
}

std::pair<const Sequence::Block*, std::size_t> Sequence::locate(std::size_t position) const
{
    // With counts 3, 0, 4, position 5 becomes 2 after the first block, passes the empty one and
    // gives the third block with offset 2. The offset counts visible elements, so it is not a
    // subscript into the block.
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
            return element.id();
        --offset;
    }
    assert(false && "visible counts out of step with their blocks");
    return {};
}

std::vector<OpId> Sequence::visible_range(std::size_t position, std::size_t count) const
{
    std::vector<OpId> out;
    // Returns before locate, which needs a position below size(), so an empty range at the very
    // end is allowed.
    if (count == 0)
        return out;
    out.reserve(count);
    auto [first, offset] = locate(position);
    for (std::size_t index = first->order; index < m_order.size() && out.size() < count; ++index) {
        for (const auto& element : m_order[index]->elements) {
            if (!visible(element))
                continue;
            // Only the first block has an offset to use up; it is zero for the blocks after it.
            if (offset > 0) {
                --offset;
                continue;
            }
            out.push_back(element.id());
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
    if (element.value != COMPLEX)
        return element.del_counter == 0 ? std::vector<OpId> { elem } : std::vector<OpId> {};
    const Complex& complex = m_complex.at(elem);
    std::vector<OpId> ids;
    // Concurrent updates can leave several values showing, and all of them are returned, the
    // insertion first.
    if (shows(complex.insert, complex.updates))
        ids.push_back(complex.insert.id);
    for (const auto& update : complex.updates)
        if (shows(update, complex.updates))
            ids.push_back(update.id);
    return ids;
}

// The view points into scratch, a kept operation or a literal, so it lasts only until scratch is
// reused or the element changes.
std::string_view Sequence::element_text(const Element& element, const OpOrder& order, std::string& scratch) const
{
    scratch.clear();
    if (element.value != COMPLEX) {
        tavrik_common::unicode::append_utf8(scratch, static_cast<char32_t>(element.value));
        return scratch;
    }
    const Complex& complex = m_complex.at(element.id());
    const StoredOp* winner = nullptr;
    auto consider = [&](const StoredOp& op) {
        // Among the values that show, the greatest id wins, whatever order they are considered in.
        if (shows(op, complex.updates) && (!winner || order.less(winner->id, op.id)))
            winner = &op;
    };
    consider(complex.insert);
    for (const auto& update : complex.updates)
        consider(update);
    if (winner && winner->action == Action::Set && winner->value_type == VALUE_STRING)
        return winner->raw;
    return "\xef\xbf\xbc"; // U+FFFC OBJECT REPLACEMENT CHARACTER
}

std::string Sequence::text(const OpOrder& order) const
{
    std::vector<IrregularElement> unused;
    return text(order, unused);
}

std::string Sequence::text(const OpOrder& order, std::vector<IrregularElement>& irregular) const
{
    std::string out;
    // One byte for each visible element is exact for ASCII; other text makes the string grow.
    out.reserve(m_visible);
    std::string scratch;
    std::size_t index = 0;
    for (const Block* block : m_order) {
        for (const auto& element : block->elements) {
            if (element.value != COMPLEX) {
                // A plain element is one code point.
                if (element.del_counter == 0) {
                    append_character(out, element.value);
                    ++index;
                }
                continue;
            }
            if (!visible(element))
                continue;
            const std::size_t begin = out.size();
            const std::string_view value = element_text(element, order, scratch);
            out.append(value);
            // The text diff counts other elements by code points, so each exception must be
            // listed, including an empty string. Elements "a", "xyz", "b" give index 1 with bytes
            // 1 to 4. New entries are added to whatever the caller's vector already holds.
            if (count_code_points(value) != 1)
                irregular.push_back({ index, begin, out.size() });
            ++index;
        }
    }
    return out;
}

} // namespace tavrik_automerge::detail
