/*
 * Holds an Automerge document as a graph of hashed changes plus the map and sequence operations
 * they produced, and implements its public reading, editing, merging, loading and saving calls.
 * Local edits become operations in push_local, which applies them at once and gathers them in
 * pending until commit encodes them as one change. Changes from outside go through apply_all,
 * which applies those whose dependencies are present and queues the rest until release finds them
 * ready. Both paths end in record, which maintains heads, counters and the hash index. Pending
 * operations must be committed before outside changes are applied or the actor is switched.
 */
#include "document_impl.h"
#include "text_diff.h"

#include "tavrik_common/random.h"
#include "tavrik_common/unicode.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tavrik_automerge {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;
using namespace detail;

std::string ChangeHash::hex() const
{
    return tavrik_common::to_hex(bytes);
}

// Accepts exactly 64 hex digits, two for each of the 32 bytes, and gives nullopt for another
// length or a character that is not a digit. The first digit of a pair is the high half: "a3"
// becomes 10 * 16 + 3 = 163.
std::optional<ChangeHash> ChangeHash::from_hex(std::string_view text)
{
    if (text.size() != 64)
        return std::nullopt;
    constexpr auto digit = tavrik_common::hex_digit_value;
    ChangeHash hash;
    for (std::size_t i = 0; i < 32; ++i) {
        int high = digit(text[2 * i]);
        int low = digit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        hash.bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return hash;
}

namespace {

std::string hex_of(std::string_view bytes)
{
    return tavrik_common::to_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

tavrik_common::Error invalid_document(std::string_view what)
{
    return make_error(ErrorKind::InvalidData, "Invalid Automerge document: " + std::string(what));
}

tavrik_common::Error invalid_change(std::string_view what)
{
    return make_error(ErrorKind::InvalidData, "Invalid Automerge change: " + std::string(what));
}

// Whole seconds since the epoch by the system clock, so the value can jump back when the clock is
// set. It only fills in a commit time the caller left out.
std::int64_t now_seconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Searches from the back, because a new operation usually has the greatest id and then lands at
// the end without a step. With counters 3 and 7 in the list, an operation with counter 5 moves
// back once and goes between them. The list must be sorted on entry.
void insert_sorted(std::vector<StoredOp>& ops, StoredOp op, const OpOrder& order)
{
    auto at = ops.end();
    while (at != ops.begin() && order.less(op.id, (at - 1)->id))
        --at;
    ops.insert(at, std::move(op));
}

// Copies the value and mark name into strings the operation owns, so it does not depend on the
// row, which the reader fills again for the next operation. The successor list starts out empty.
StoredOp stored_from_row(const OpId& id, const OpRow& row)
{
    StoredOp op;
    op.id = id;
    op.action = row.action;
    op.value_type = row.value_type;
    op.raw.assign(row.value_raw);
    op.expand = row.expand;
    // The flag keeps an absent mark name apart from one that is present but empty.
    if (row.mark_name) {
        op.has_mark_name = true;
        op.mark_name.assign(*row.mark_name);
    }
    return op;
}

// Whether rebuilding the change from what a document keeps of it gives its
// chunk back byte for byte: the canonical column forms, the actors after
// the author in byte order, predecessors in Lamport order and nothing a
// document chunk cannot hold (unknown columns, values on deletions,
// deletions of nothing).
bool rebuilds_exactly(const ChangeData& data, ChangeEncoder& encoder)
{
    const auto& actors = data.actors;
    std::vector<std::uint32_t> sorted(actors.size());
    for (std::uint32_t i = 0; i < sorted.size(); ++i)
        sorted[i] = i;
    // The sort starts at the second entry because the author must stay at index 0. For actors
    // author, "c", "a" it gives sorted = 0, 2, 1, so canonical sends old index 1 to 2 and old
    // index 2 to 1.
    std::sort(sorted.begin() + 1, sorted.end(), [&](auto a, auto b) { return actors[a] < actors[b]; });
    std::vector<std::uint32_t> canonical(actors.size());
    std::vector<std::string_view> header_actors(actors.size());
    for (std::uint32_t i = 0; i < sorted.size(); ++i) {
        canonical[sorted[i]] = i;
        header_actors[i] = actors[sorted[i]];
    }
    auto remap = [&](const RawOpId& id) { return RawOpId { id.counter, canonical[id.actor] }; };
    // Compares ids that were already remapped, since it looks the actor up in header_actors. Equal
    // counters are decided by the actor's bytes and not by its index.
    auto lamport = [&](const RawOpId& a, const RawOpId& b) {
        if (a.counter != b.counter)
            return a.counter < b.counter;
        return header_actors[a.actor] < header_actors[b.actor];
    };

    // Sorted here, so a change that lists its dependencies in another order encodes to different
    // bytes and fails the comparison at the end.
    std::vector<ChangeHash> deps = data.deps;
    std::sort(deps.begin(), deps.end());
    ChangeHeader header;
    header.deps = deps;
    header.actors = header_actors;
    header.seq = data.seq;
    header.start_op = data.start_op;
    header.time = data.time;
    header.message = data.message;
    header.extra = data.extra;

    std::vector<RawOpId> preds;
    encoder.begin();
    OpReader reader(data);
    OpRow row;
    while (reader.next(row)) {
        ChangeOp op;
        op.obj_root = row.obj_root;
        op.obj = row.obj_root ? RawOpId {} : remap(row.obj);
        op.key_kind = row.key_kind;
        op.key_string = row.key_string;
        op.key_elem = row.key_kind == KeyKind::Elem ? remap(row.key_elem) : RawOpId {};
        op.insert = row.insert;
        op.action = row.action;
        // The value fields of a deletion are left at their defaults. If the change carried a value
        // there, the rebuilt bytes differ and the result is false.
        if (row.action == Action::Del) {
            if (row.preds.empty())
                return false; // a document keeps a deletion only as a successor
        } else {
            op.value_type = row.value_type;
            op.raw = row.value_raw;
            op.expand = row.expand;
            op.has_mark_name = row.mark_name.has_value();
            op.mark_name = row.mark_name.value_or(std::string_view {});
        }
        preds.clear();
        for (const auto& pred : row.preds)
            preds.push_back(remap(pred));
        // Sorting and dropping duplicates gives the one canonical list. A change that wrote its
        // predecessors in another order, or one of them twice, no longer matches its own bytes.
        std::sort(preds.begin(), preds.end(), lamport);
        preds.erase(std::unique(preds.begin(), preds.end()), preds.end());
        op.preds = preds;
        encoder.add(op);
    }
    return encoder.finish(header) == data.bytes;
}

} // namespace

const ChangeHash& Change::hash() const
{
    return m_data->hash;
}

std::string_view Change::bytes() const
{
    return m_data->bytes;
}

std::vector<ChangeHash> Change::deps() const
{
    return m_data->deps;
}

std::string Change::actor_hex() const
{
    // The first actor of a change is its author; the others are there because its operations refer
    // to them.
    return hex_of(m_data->actors[0]);
}

std::uint64_t Change::seq() const
{
    return m_data->seq;
}

std::uint64_t Change::start_op() const
{
    return m_data->start_op;
}

std::int64_t Change::time() const
{
    return m_data->time;
}

std::uint64_t Change::op_count() const
{
    return m_data->op_count;
}

// Takes exactly one change chunk, plain or compressed, and refuses bytes left over after it.
// Nothing is compared with a document here: dependencies, sequence number and predecessors are
// checked when the change is applied.
Result<Change> Change::parse(std::string_view bytes)
{
    Reader reader(bytes);
    Failure failure;
    RawChunk chunk;
    if (!read_chunk(reader, chunk, failure))
        return invalid_change(failure.message);
    if (!reader.at_end())
        return invalid_change("data after the change chunk");
    if (chunk.type != ChunkType::Change && chunk.type != ChunkType::CompressedChange)
        return invalid_change("chunk of type " + std::to_string(chunk.type_byte) + " is not a change");
    auto data = change_from_chunk(chunk);
    if (!data)
        return std::move(data).error();
    return Change(std::move(*data));
}

// Gives equal actor bytes the same index. New actors are appended to actors and actor_state
// together, so one index serves both, and an index handed out earlier keeps its meaning.
std::uint32_t Document::Impl::intern_actor(std::string_view bytes)
{
    auto found = actor_index.find(bytes);
    if (found != actor_index.end())
        return found->second;
    auto index = static_cast<std::uint32_t>(actors.size());
    actors.emplace_back(bytes);
    actor_index.emplace(actors.back(), index);
    actor_state.emplace_back();
    return index;
}

// Pending operations must be committed first, because commit writes its header for whichever actor
// self names at that moment.
void Document::Impl::set_random_actor()
{
    std::array<std::uint8_t, 16> bytes;
    tavrik_common::random_bytes(bytes);
    self = intern_actor(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {

// Masks with size - 1, which is a valid slot number only when size is a power of two; with 64
// slots the low six bits of the value remain. The bytes are read in the machine's own order, which
// is fine for a table that is rebuilt in memory.
std::size_t hash_slot(const ChangeHash& hash, std::size_t size)
{
    std::uint64_t value = 0;
    std::memcpy(&value, hash.bytes.data(), sizeof(value));
    return static_cast<std::size_t>(value) & (size - 1);
}

} // namespace

// Linear probing: walks on from the hash's own slot, wrapping at the end, until it meets the
// change or a free slot. The loop has no other end, so it relies on the table being at most half
// full. Gives NONE for an unknown hash.
std::uint32_t Document::Impl::find_change(const ChangeHash& hash) const
{
    if (hash_slots.empty())
        return NONE;
    for (std::size_t i = hash_slot(hash, hash_slots.size());; i = (i + 1) & (hash_slots.size() - 1)) {
        std::uint32_t index = hash_slots[i];
        if (index == NONE || changes[index].hash == hash)
            return index;
    }
}

// Keeps the slot count a power of two and at least twice the number of changes. For 40 changes a
// table of 64 is too small, since 80 > 64, so it grows to 128. Growing moves the slots, so the
// changes recorded so far are placed anew.
void Document::Impl::reserve_changes(std::size_t count)
{
    std::size_t size = hash_slots.empty() ? 64 : hash_slots.size();
    while (count * 2 > size)
        size *= 2;
    if (size == hash_slots.size())
        return;
    hash_slots.assign(size, NONE);
    for (std::uint32_t index = 0; index < changes.size(); ++index) {
        std::size_t i = hash_slot(changes[index].hash, size);
        while (hash_slots[i] != NONE)
            i = (i + 1) & (size - 1);
        hash_slots[i] = index;
    }
}

// Expects the change to be in changes already, as both the size test and a rebuild read it there.
// The 32nd change still fits 64 slots; the 33rd gives 66 > 64 and rebuilds the table.
void Document::Impl::index_change(std::uint32_t index)
{
    if ((changes.size()) * 2 > hash_slots.size()) {
        reserve_changes(changes.size());
        return; // rebuilding the table placed it
    }
    std::size_t i = hash_slot(changes[index].hash, hash_slots.size());
    while (hash_slots[i] != NONE)
        i = (i + 1) & (hash_slots.size() - 1);
    hash_slots[i] = index;
}

// Null means that no operation is stored under the key. A list can also exist with nothing visible
// in it, after a deletion, so callers still have to ask winner or visible_ids.
const std::vector<StoredOp>* Document::Impl::root_ops(std::string_view key) const
{
    auto found = root.entries.find(key);
    return found == root.entries.end() ? nullptr : &found->second;
}

// Among concurrent values that still show, the one with the greatest id wins, so the choice
// depends on the ids and not on the order in which changes arrived. Null when nothing shows.
const StoredOp* Document::Impl::winner(const std::vector<StoredOp>& ops) const
{
    const StoredOp* best = nullptr;
    for (const auto& op : ops)
        if (shows(op, ops) && (!best || order().less(best->id, op.id)))
            best = &op;
    return best;
}

// The result serves as the predecessors of the next write to the key, which thereby replaces the
// concurrent values it could see and not just the winning one. A null list gives no ids.
std::vector<OpId> Document::Impl::visible_ids(const std::vector<StoredOp>* ops) const
{
    std::vector<OpId> ids;
    if (ops)
        for (const auto& op : *ops)
            if (shows(op, *ops))
                ids.push_back(op.id); // kept in Lamport order already
    return ids;
}

// An object is identified by the operation that made it, so the winner's id is also its key in
// objects. A text hidden behind a winning string or other value is not found.
Result<OpId> Document::Impl::text_object(std::string_view key) const
{
    const auto* ops = root_ops(key);
    const StoredOp* best = ops ? winner(*ops) : nullptr;
    if (!best || best->action != Action::MakeText)
        return make_error(ErrorKind::InvalidInput, "No text object at the key \"" + std::string(key) + "\"");
    return best->id;
}

// Works in two passes over the same operations: the first checks them and notes where each one
// acts, the second changes the document. The caller must have made sure that the dependencies are
// applied, because record looks them up without a check.
Result<void> Document::Impl::apply_change(const std::shared_ptr<const ChangeData>& data)
{
    std::vector<std::uint32_t> actor_map;
    actor_map.reserve(data->actors.size());
    for (auto actor : data->actors)
        actor_map.push_back(intern_actor(actor));
    const std::uint32_t author = actor_map[0];
    // Taken only after the actors of the change are interned, since interning appends to
    // actor_state.
    const auto& state = actor_state[author];
    // An actor's changes are accepted without gaps or repeats: after change 4 only change 5 fits.
    if (data->seq != std::uint64_t(state.seq) + 1)
        return invalid_change("change " + std::to_string(data->seq) + " of actor " + hex_of(data->actors[0])
            + " follows change " + std::to_string(state.seq));
    // Operation ids are a counter and an actor, so counters that start above the actor's last one
    // cannot collide with its earlier ids. An empty change uses no counters and is exempt.
    if (data->op_count > 0 && data->start_op <= state.max_op)
        return invalid_change("change reuses operation counters of its actor");
    const auto start = static_cast<std::uint32_t>(data->start_op);
    // A change numbers actors by its own list; this turns such an id into one with the document's
    // actor index.
    auto id_of = [&](const RawOpId& raw) { return OpId { raw.counter, actor_map[raw.actor] }; };

    // First every operation is checked against the document and the earlier
    // operations of the change, so that applying it cannot fail halfway.
    struct Target {
        OpId obj; // counter 0: the root
        bool seq = false;
        bool inserted = false;
        bool deletion = false;
        ObjKind made = ObjKind::Map;
        bool makes = false;
        std::string_view key;
        OpId elem;
    };
    std::vector<Target> targets;
    targets.reserve(static_cast<std::size_t>(data->op_count));
    // Finds the row of this change that has the given id, looking only at the first rows
    // operations. With start 10 and rows 3, counter 12 is row 2 while counter 13 gives nullopt, so
    // an operation cannot refer to itself or to a later one.
    auto row_of = [&](const OpId& id, std::size_t rows) -> std::optional<std::size_t> {
        if (id.actor != author || id.counter < start || id.counter - start >= rows)
            return std::nullopt;
        return static_cast<std::size_t>(id.counter - start);
    };
    // How many elements the change inserts into each sequence, so that room can be reserved once
    // before the second pass.
    std::vector<std::pair<OpId, std::size_t>> inserts; // per sequence object
    {
        OpReader reader(*data);
        OpRow row;
        for (std::size_t index = 0; reader.next(row); ++index) {
            Target target;
            const OpId own { static_cast<std::uint32_t>(start + index), author };
            ObjKind kind = ObjKind::Map;
            const Object* existing = nullptr;
            if (!row.obj_root) {
                target.obj = id_of(row.obj);
                if (auto found = objects.find(target.obj); found != objects.end()) {
                    existing = &found->second;
                    kind = existing->kind;
                } else if (auto here = row_of(target.obj, index); here && targets[*here].makes) {
                    kind = targets[*here].made;
                } else {
                    return invalid_change("operation on an unknown object");
                }
            }
            // An element has the id of the operation that inserted it. It may come from an earlier
            // row of this change, where it must belong to the same object, or from the sequence in
            // the document.
            auto element_known = [&](const OpId& elem) {
                if (auto here = row_of(elem, index); here && targets[*here].inserted && targets[*here].obj == target.obj)
                    return true;
                return existing && existing->seq->contains(elem);
            };
            if (is_map_kind(kind)) {
                if (row.key_kind != KeyKind::Map)
                    return invalid_change("map operation with an element key");
                target.key = row.key_string;
            } else {
                if (row.key_kind == KeyKind::Map)
                    return invalid_change("sequence operation with a map key");
                target.seq = true;
                if (row.key_kind == KeyKind::Elem && !element_known(id_of(row.key_elem)))
                    return invalid_change("operation on an unknown element");
                if (row.insert) {
                    target.inserted = true;
                    target.elem = own;
                    // The object inserted into last is kept at the back, so a run of insertions
                    // into one text needs no search. When the object changes, its entry is swapped
                    // to the back or created there.
                    if (inserts.empty() || !(inserts.back().first == target.obj)) {
                        auto found = std::find_if(inserts.begin(), inserts.end(), [&](auto& e) { return e.first == target.obj; });
                        if (found == inserts.end())
                            inserts.emplace_back(target.obj, 0);
                        else
                            std::iter_swap(found, inserts.end() - 1);
                    }
                    ++inserts.back().second;
                } else {
                    target.elem = id_of(row.key_elem);
                }
            }
            // Each predecessor must be an operation kept at the very key or
            // element this one writes: a peer that honoured a predecessor
            // elsewhere would show another document than one that did not.
            if (row.insert && !row.preds.empty())
                return invalid_change("an insertion with predecessors");
            for (const auto& raw : row.preds) {
                OpId pred = id_of(raw);
                bool found = false;
                // A predecessor within this change is compared with the noted target. Deletions do
                // not count, since they are never stored as operations of their own.
                if (auto here = row_of(pred, index)) {
                    const Target& other = targets[*here];
                    found = !other.deletion && other.obj == target.obj && other.seq == target.seq
                        && (target.seq ? other.elem == target.elem : other.key == target.key);
                } else if (!target.seq) {
                    // An object made by this very change has no older operations, so map stays
                    // null and a predecessor from outside the change is refused.
                    const MapObject* map = existing ? &existing->map : (row.obj_root ? &root : nullptr);
                    if (map) {
                        auto entry = map->entries.find(target.key);
                        found = entry != map->entries.end()
                            && std::any_of(entry->second.begin(), entry->second.end(), [&](const auto& op) { return op.id == pred; });
                    }
                } else if (existing && existing->seq->contains(target.elem)) {
                    found = existing->seq->has_op(target.elem, pred);
                }
                if (!found)
                    return invalid_change("a predecessor that is not an operation of the same key or element");
            }
            target.deletion = row.action == Action::Del;
            if (is_make(row.action)) {
                target.makes = true;
                target.made = kind_of(row.action);
            }
            targets.push_back(target);
        }
        // The reader ends its loop in the same way on a malformed row as at the end, so the
        // failure is asked for here, while no operation has been applied yet.
        if (reader.failure().failed())
            return invalid_change(reader.failure().message);
    }

    // Sequences that this change creates are not in objects yet and are passed over.
    for (const auto& [obj, count] : inserts)
        if (auto found = objects.find(obj); found != objects.end())
            found->second.seq->reserve(count);

    bool own_compactable = true;
    OpReader reader(*data);
    OpRow row;
    std::vector<OpId> preds;
    const OpOrder ordering = order();
    // Second pass: the rows come in the same order as before, so index finds the target noted for
    // each one.
    for (std::size_t index = 0; reader.next(row); ++index) {
        const Target& target = targets[index];
        const OpId id { static_cast<std::uint32_t>(start + index), author };
        preds.clear();
        for (const auto& raw : row.preds)
            preds.push_back(id_of(raw));
        if (row.action == Action::Del && preds.empty())
            own_compactable = false; // a document chunk cannot hold a deletion of nothing
        // The object is entered under its operation's id before anything else, because later
        // operations of this change look it up with at().
        if (target.makes) {
            Object object;
            object.kind = target.made;
            if (!is_map_kind(object.kind))
                object.seq = std::make_unique<Sequence>();
            objects.emplace(id, std::move(object));
        }
        if (!target.seq) {
            MapObject& map = row.obj_root ? root : objects.at(target.obj).map;
            auto entry = map.entries.find(target.key);
            // Only a deletion without predecessors can meet a missing entry here, because the
            // first pass found each predecessor at this very key. It leaves no empty entry behind.
            if (entry == map.entries.end()) {
                if (row.action == Action::Del)
                    continue;
                entry = map.entries.emplace(std::string(target.key), std::vector<StoredOp> {}).first;
            }
            auto& ops = entry->second;
            // Overwritten operations stay in the list and gain this id as a successor. A deletion
            // leaves no other trace than that.
            for (auto& op : ops)
                if (std::find(preds.begin(), preds.end(), op.id) != preds.end())
                    add_successor(op.succ, id, ordering);
            if (row.action != Action::Del)
                insert_sorted(ops, stored_from_row(id, row), ordering);
            continue;
        }
        Sequence& seq = *objects.at(target.obj).seq;
        if (row.insert) {
            std::optional<OpId> ref;
            if (row.key_kind == KeyKind::Elem)
                ref = id_of(row.key_elem);
            seq.insert(ref, stored_from_row(id, row), ordering);
        } else {
            std::optional<StoredOp> update;
            if (row.action != Action::Del)
                update = stored_from_row(id, row);
            seq.apply(target.elem, preds, id, std::move(update), ordering);
        }
    }
    // Encoding the change again is the expensive test, so it is left out once a deletion of
    // nothing has settled the answer.
    if (own_compactable)
        own_compactable = rebuilds_exactly(*data, encoder);

    ChangeRecord entry;
    entry.hash = data->hash;
    entry.time = data->time;
    entry.actor = author;
    entry.seq = static_cast<std::uint32_t>(data->seq);
    entry.start_op = start;
    entry.op_count = static_cast<std::uint32_t>(data->op_count);
    // When the change cannot be rebuilt from the stored operations, its data is kept whole beside
    // the record; otherwise a null pointer saves that memory.
    record(entry, data->deps, own_compactable, own_compactable ? nullptr : data, data->message, data->extra);
    return {};
}

// Appends an applied change to the history and brings heads, counters and the hash index up to
// date. Each dependency must be recorded already, because the index found for it is used directly.
// Returns the position of the new record.
std::uint32_t Document::Impl::record(ChangeRecord entry, std::span<const ChangeHash> deps, bool own_compactable,
    std::shared_ptr<const ChangeData> verbatim, std::string_view message, std::string_view extension)
{
    auto index = static_cast<std::uint32_t>(changes.size());
    entry.deps_begin = static_cast<std::uint32_t>(dep_indices.size());
    entry.deps_count = static_cast<std::uint32_t>(deps.size());
    bool compactable = own_compactable;
    std::uint64_t deps_end = 0;
    for (const auto& dep : deps) {
        std::uint32_t dep_index = find_change(dep);
        dep_indices.push_back(dep_index);
        const auto& parent = changes[dep_index];
        // One dependency that a document chunk cannot hold rules out the changes built on it as
        // well.
        compactable = compactable && parent.compactable;
        deps_end = std::max(deps_end, std::uint64_t(parent.start_op) + parent.op_count - 1);
        // A change that something depends on is no longer a head; the new one takes its place
        // below.
        heads.erase(dep);
    }
    auto& state = actor_state[entry.actor];
    // The last counter used: start 5 with 3 operations ends at 7. The actor's next change can then
    // stay compactable with a start of 8 or more, and an empty change whose dependencies end at 7
    // must start at exactly 8. Without dependencies deps_end is 0, so an empty change must start
    // at 1.
    std::uint64_t end = std::uint64_t(entry.start_op) + entry.op_count - 1;
    // A document chunk keeps no start counters: readers take a change's
    // operations from the counters after its actor's earlier changes, and
    // an empty change to start right after its dependencies.
    if (entry.op_count > 0 ? entry.start_op <= std::max(state.max_end, deps_end) : entry.start_op != deps_end + 1)
        compactable = false;
    compactable = compactable && state.compact;
    entry.compactable = compactable;
    // Once a change of an actor is not compactable, state.compact stays false and its later
    // changes are not either, since a reader counts on the earlier ones being there.
    if (compactable)
        state.max_end = std::max(state.max_end, end);
    else
        state.compact = false;
    state.seq = entry.seq;
    if (entry.op_count > 0) {
        state.max_op = end;
        max_op = std::max(max_op, end);
    }
    // An extras entry is made only when there is something to keep, so plain changes cost just
    // their record.
    if (!message.empty() || !extension.empty() || verbatim) {
        entry.extra = static_cast<std::uint32_t>(extras.size());
        extras.push_back(ChangeExtra { std::string(message), std::string(extension), std::move(verbatim) });
    }
    heads.insert(entry.hash);
    changes.push_back(entry);
    // Must follow the push_back, because the index reads the hash and the count from changes.
    index_change(index);
    return index;
}

bool Document::Impl::ready(const ChangeData& data) const
{
    return std::all_of(data.deps.begin(), data.deps.end(), [&](const auto& dep) { return knows(dep); });
}

// Files the change under each dependency still missing, so that release finds it from whichever of
// them arrives. A change that waits for two others has two entries.
void Document::Impl::enqueue(std::shared_ptr<const ChangeData> data)
{
    queued.insert(data->hash);
    for (const auto& dep : data->deps)
        if (!knows(dep))
            waiting.emplace(dep, data->hash);
    queue.push_back(std::move(data));
}

// Applies the queued changes that `applied` made ready, and those they make ready in turn.
Result<void> Document::Impl::release(const ChangeHash& applied)
{
    std::vector<ChangeHash> work { applied };
    while (!work.empty()) {
        ChangeHash hash = work.back();
        work.pop_back();
        auto [begin, end] = waiting.equal_range(hash);
        std::vector<ChangeHash> candidates;
        for (auto it = begin; it != end; ++it)
            candidates.push_back(it->second);
        waiting.erase(begin, end);
        for (const auto& candidate : candidates) {
            // The same candidate can turn up twice, for instance when its dependency list names
            // one hash twice; by then it may be applied and gone from the queue.
            if (!queued.count(candidate))
                continue;
            auto it = std::find_if(queue.begin(), queue.end(), [&](const auto& q) { return q->hash == candidate; });
            // Still lacks another dependency. It stays queued, and its entry under that dependency
            // brings it back here.
            if (!ready(**it))
                continue;
            // Copies the shared pointer, because erasing the queue entry would otherwise take the
            // data away before it is applied.
            auto data = *it;
            queue.erase(it);
            queued.erase(candidate);
            auto applied_now = apply_change(data);
            if (!applied_now)
                return applied_now;
            work.push_back(candidate);
        }
    }
    return {};
}

// The changes the given ones stand for, applied or queued: duplicates dropped.
Result<void> Document::Impl::apply_all(std::span<const std::shared_ptr<const ChangeData>> incoming)
{
    // Local operations must form a change first. Their ids run on without gaps from pending_start,
    // and an outside change that raised max_op in between would break the run.
    commit({});
    for (const auto& data : incoming) {
        if (knows(data->hash) || queued.count(data->hash))
            continue;
        if (!ready(*data)) {
            enqueue(data);
            continue;
        }
        auto applied = apply_change(data);
        if (!applied)
            return applied;
        auto released = release(data->hash);
        if (!released)
            return released;
    }
    return {};
}

// push_local narrows counters to 32 bits and checks no limit itself, so an editing call asks here
// for its whole need before it pushes the first operation. A refusal then leaves the document as
// it was.
Result<void> Document::Impl::room_for(std::uint64_t ops) const
{
    if (max_op + ops > MAX_COUNTER)
        return make_error(ErrorKind::InvalidInput, "The document has used up its operation counters");
    return {};
}

// Gives the operation the next counter, applies it at once so that reads see it before the commit,
// and appends it to pending. The returned id names the new object or element, which splice uses to
// chain insertions.
Document::Impl::OpId Document::Impl::push_local(LocalOp op)
{
    // A very long edit is split into several changes. Committing before the id is taken makes this
    // operation the first of the next change; the predecessors it names stay valid, since a commit
    // does not alter ids.
    if (pending.size() >= MAX_LOCAL_CHANGE_OPS)
        commit({});
    if (pending.empty())
        pending_start = max_op + 1;
    OpId id { static_cast<std::uint32_t>(++max_op), self };
    const OpOrder ordering = order();
    StoredOp stored;
    stored.id = id;
    stored.action = op.action;
    stored.value_type = op.value_type;
    stored.raw = op.raw;
    if (is_make(op.action)) {
        Object object;
        object.kind = kind_of(op.action);
        if (!is_map_kind(object.kind))
            object.seq = std::make_unique<Sequence>();
        objects.emplace(id, std::move(object));
    }
    if (op.key_kind == KeyKind::Map) {
        MapObject& map = op.obj_root ? root : objects.at(op.obj).map;
        auto entry = map.entries.find(op.key);
        if (entry == map.entries.end())
            entry = map.entries.emplace(op.key, std::vector<StoredOp> {}).first;
        // An operation the new one has seen is marked as succeeded rather than removed, as in
        // apply_change.
        for (auto& existing : entry->second)
            if (std::find(op.preds.begin(), op.preds.end(), existing.id) != op.preds.end())
                add_successor(existing.succ, id, ordering);
        if (op.action != Action::Del)
            insert_sorted(entry->second, std::move(stored), ordering);
    } else {
        Sequence& seq = *objects.at(op.obj).seq;
        if (op.insert) {
            std::optional<OpId> ref;
            if (op.key_kind == KeyKind::Elem)
                ref = op.elem;
            seq.insert(ref, std::move(stored), ordering);
        } else {
            std::optional<StoredOp> update;
            if (op.action != Action::Del)
                update = std::move(stored);
            seq.apply(op.elem, op.preds, id, std::move(update), ordering);
        }
    }
    pending.push_back(std::move(op));
    return id;
}

// Turns the pending operations into one change that depends on the current heads. Without pending
// operations it does nothing, so callers can commit freely before other work and no empty change
// arises.
void Document::Impl::commit(const CommitOptions& options)
{
    if (pending.empty())
        return;
    std::vector<ChangeHash> deps(heads.begin(), heads.end());

    // The author is actor 0; every other actor the operations name follows in byte order.
    std::vector<bool> used(actors.size(), false);
    for (const auto& op : pending) {
        if (!op.obj_root)
            used[op.obj.actor] = true;
        if (op.key_kind == KeyKind::Elem)
            used[op.elem.actor] = true;
        for (const auto& pred : op.preds)
            used[pred.actor] = true;
    }
    // The author gets index 0 on its own and must not appear a second time among the others.
    used[self] = false;
    std::vector<std::uint32_t> others;
    for (std::uint32_t i = 0; i < used.size(); ++i)
        if (used[i])
            others.push_back(i);
    std::sort(others.begin(), others.end(), [&](auto a, auto b) { return actors[a] < actors[b]; });
    // If self is 2 and the operations name actors 0 and 5, with the bytes of 5 sorting first, then
    // others is 5, 0 and to_change sends 5 to 1 and 0 to 2. The author keeps the initial 0.
    std::vector<std::uint32_t> to_change(actors.size(), 0);
    std::vector<std::string_view> header_actors { actors[self] };
    for (std::size_t i = 0; i < others.size(); ++i) {
        to_change[others[i]] = static_cast<std::uint32_t>(i + 1);
        header_actors.push_back(actors[others[i]]);
    }
    auto raw = [&](const OpId& id) { return RawOpId { id.counter, to_change[id.actor] }; };
    ChangeHeader header;
    header.deps = deps;
    header.actors = header_actors;
    header.seq = std::uint64_t(actor_state[self].seq) + 1;
    header.start_op = pending_start;
    header.time = options.time.value_or(now_seconds());
    std::vector<RawOpId> preds;
    encoder.begin();
    for (const auto& op : pending) {
        ChangeOp out;
        out.obj_root = op.obj_root;
        if (!op.obj_root)
            out.obj = raw(op.obj);
        out.key_kind = op.key_kind;
        out.key_string = op.key;
        if (op.key_kind == KeyKind::Elem)
            out.key_elem = raw(op.elem);
        out.insert = op.insert;
        out.action = op.action;
        out.value_type = op.value_type;
        out.raw = op.raw;
        preds.clear();
        for (const auto& pred : op.preds)
            preds.push_back(raw(pred));
        out.preds = preds;
        encoder.add(out);
    }
    std::string_view chunk = encoder.finish(header);

    ChangeRecord entry;
    entry.hash = encoder.hash();
    entry.time = header.time;
    entry.actor = self;
    entry.seq = static_cast<std::uint32_t>(header.seq);
    entry.start_op = static_cast<std::uint32_t>(pending_start);
    entry.op_count = static_cast<std::uint32_t>(pending.size());
    pending.clear();
    // The rebuilds_exactly test is left out for own changes: the actors were put in its canonical
    // order above, and local deletions are made only for something visible.
    remember_chunk(record(entry, deps, true, nullptr, {}, {}), chunk);
}

// Keeps the encoded bytes of recent local changes, at most 64 of them and 8 MiB together, and
// drops the oldest first. A chunk over the byte limit is not stored at all, as it would push out
// the others and still not fit.
void Document::Impl::remember_chunk(std::uint32_t index, std::string_view chunk)
{
    constexpr std::size_t MAX_CHUNKS = 64;
    constexpr std::size_t MAX_BYTES = std::size_t(8) << 20;
    if (chunk.size() > MAX_BYTES)
        return;
    recent_chunks.emplace_back(index, std::string(chunk));
    recent_bytes += chunk.size();
    while (recent_chunks.size() > MAX_CHUNKS || recent_bytes > MAX_BYTES) {
        recent_bytes -= recent_chunks.front().second.size();
        recent_chunks.pop_front();
    }
}

// Positions and counts are in visible elements, not bytes. The caller has checked the range, the
// UTF-8 and the room for counters; nothing here can report a failure.
void Document::Impl::splice(const OpId& text, std::size_t position, std::size_t delete_count, std::string_view insert)
{
    Sequence& seq = *objects.at(text).seq;
    if (delete_count > 0) {
        for (const auto& elem : seq.visible_range(position, delete_count)) {
            LocalOp op;
            op.obj_root = false;
            op.obj = text;
            op.key_kind = KeyKind::Elem;
            op.elem = elem;
            op.action = Action::Del;
            // The deletion names the operations visible at the element, so a concurrent update it
            // has not seen is not covered by it.
            op.preds = seq.visible_ops(elem);
            std::sort(op.preds.begin(), op.preds.end(), [&](const OpId& a, const OpId& b) { return order().less(a, b); });
            push_local(std::move(op));
        }
    }
    if (insert.empty())
        return;
    // The byte length is an upper bound, since a code point takes at least one byte.
    seq.reserve(insert.size());
    std::optional<OpId> ref;
    // The deletion above began at position, so the element before it is unaffected. At position 0
    // there is no such element and the insertion goes to the head.
    if (position > 0)
        ref = seq.visible_at(position - 1);
    std::size_t offset = 0;
    while (offset < insert.size()) {
        std::size_t begin = offset;
        // Moves offset past one code point, so a two-byte letter such as "é" becomes one element
        // and not two.
        tavrik_common::unicode::next_code_point(insert, offset);
        LocalOp op;
        op.obj_root = false;
        op.obj = text;
        if (ref) {
            op.key_kind = KeyKind::Elem;
            op.elem = *ref;
        } else {
            op.key_kind = KeyKind::Head;
        }
        op.insert = true;
        op.action = Action::Set;
        op.value_type = VALUE_STRING;
        op.raw = std::string(insert.substr(begin, offset - begin));
        // The next code point is placed after this one. Inserting "ab" at position 3 puts "a"
        // after the element at 2 and "b" after "a".
        ref = push_local(std::move(op));
    }
}

Document::Document() : m_impl(std::make_unique<Impl>())
{
    m_impl->set_random_actor();
}

// A unique_ptr can destroy Impl only where the type is complete, as it is here, so these members
// are defaulted in the source file.
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

// Reads chunks one after another until the input ends; empty input gives an empty document. Loose
// changes are gathered and applied at the end, so they may stand in any order. Those with a
// missing dependency stay queued without failing the load, and missing_deps names what they lack.
Result<Document> Document::load(std::string_view bytes)
{
    Document document;
    std::vector<std::shared_ptr<const ChangeData>> changes;
    Reader reader(bytes);
    while (!reader.at_end()) {
        Failure failure;
        RawChunk chunk;
        if (!read_chunk(reader, chunk, failure))
            return invalid_document(failure.message);
        if (chunk.type == ChunkType::Document) {
            // Only a document chunk that comes before anything else can be loaded straight into
            // the empty document.
            if (document.m_impl->changes.empty() && changes.empty()) {
                auto loaded = Impl::load_document(document, chunk);
                if (!loaded)
                    return std::move(loaded).error();
                continue;
            }
            // A further document: its changes join the others.
            Document more;
            auto loaded = Impl::load_document(more, chunk);
            if (!loaded)
                return std::move(loaded).error();
            std::vector<std::uint32_t> all(more.m_impl->changes.size());
            for (std::uint32_t i = 0; i < all.size(); ++i)
                all[i] = i;
            // The further document is taken apart into its changes, and apply_all later skips
            // those already known.
            for (auto& data : more.m_impl->change_chunks(all))
                changes.push_back(std::move(data));
            continue;
        }
        if (chunk.type != ChunkType::Change && chunk.type != ChunkType::CompressedChange)
            return invalid_document("unknown chunk type " + std::to_string(chunk.type_byte));
        auto data = change_from_chunk(chunk);
        if (!data)
            return std::move(data).error();
        changes.push_back(std::move(*data));
    }
    auto applied = document.m_impl->apply_all(changes);
    if (!applied)
        return std::move(applied).error();
    return document;
}

std::string Document::save()
{
    m_impl->commit({});
    return m_impl->save_document();
}

void Document::set_actor_random()
{
    m_impl->commit({});
    // The commit above has to come first, since the pending operations carry the old actor in
    // their ids.
    m_impl->set_random_actor();
}

Result<void> Document::set_actor(std::span<const std::uint8_t> actor)
{
    if (actor.empty())
        return make_error(ErrorKind::InvalidInput, "An actor id cannot be empty");
    m_impl->commit({});
    // An actor the document already knows keeps its index, so its sequence numbers continue from
    // its earlier changes.
    m_impl->self = m_impl->intern_actor(std::string_view(reinterpret_cast<const char*>(actor.data()), actor.size()));
    return {};
}

std::string Document::actor_hex() const
{
    return hex_of(m_impl->actors[m_impl->self]);
}

void Document::commit(const CommitOptions& options)
{
    m_impl->commit(options);
}

// Commits first, so the hashes returned also cover edits made just before the call.
std::vector<ChangeHash> Document::heads()
{
    m_impl->commit({});
    return { m_impl->heads.begin(), m_impl->heads.end() };
}

// Reports the winning value only. A value that is neither a text object nor a string is still
// returned, with the kind a new Value starts with.
std::optional<Value> Document::get(std::string_view key) const
{
    const auto* ops = m_impl->root_ops(key);
    const StoredOp* best = ops ? m_impl->winner(*ops) : nullptr;
    if (!best)
        return std::nullopt;
    Value value;
    if (best->action == Action::MakeText)
        value.kind = ValueKind::Text;
    else if (best->action == Action::Set && best->value_type == VALUE_STRING) {
        value.kind = ValueKind::String;
        value.string = best->raw;
    }
    return value;
}

std::vector<std::string> Document::keys() const
{
    std::vector<std::string> out;
    // An entry outlives its deletion, so a key counts only while it has a visible value.
    for (const auto& [key, ops] : m_impl->root.entries)
        if (m_impl->winner(ops))
            out.push_back(key);
    return out;
}

Result<void> Document::put_str(std::string_view key, std::string_view value)
{
    if (!tavrik_common::unicode::valid_utf8(key) || !tavrik_common::unicode::valid_utf8(value))
        return make_error(ErrorKind::InvalidInput, "Keys and strings must be UTF-8");
    const auto* ops = m_impl->root_ops(key);
    auto visible = m_impl->visible_ids(ops);
    // Writing the string that is already there adds nothing to the history. With two concurrent
    // values visible the write goes ahead even if the winner is equal, because it settles the
    // conflict.
    if (visible.size() == 1) {
        const StoredOp* only = m_impl->winner(*ops);
        if (only->action == Action::Set && only->value_type == VALUE_STRING && only->raw == value)
            return {};
    }
    TAVRIK_TRY(m_impl->room_for(1));
    LocalOp op;
    op.key = key;
    op.action = Action::Set;
    op.value_type = VALUE_STRING;
    op.raw = value;
    op.preds = std::move(visible);
    m_impl->push_local(std::move(op));
    return {};
}

Result<void> Document::del(std::string_view key)
{
    auto visible = m_impl->visible_ids(m_impl->root_ops(key));
    // Deleting an absent key succeeds without an operation. This also keeps deletions without
    // predecessors, which a document chunk cannot hold, out of local changes.
    if (visible.empty())
        return {};
    TAVRIK_TRY(m_impl->room_for(1));
    LocalOp op;
    op.key = key;
    op.action = Action::Del;
    op.preds = std::move(visible);
    m_impl->push_local(std::move(op));
    return {};
}

Result<void> Document::put_text_object(std::string_view key)
{
    if (!tavrik_common::unicode::valid_utf8(key))
        return make_error(ErrorKind::InvalidInput, "Keys must be UTF-8");
    TAVRIK_TRY(m_impl->room_for(1));
    LocalOp op;
    op.key = key;
    op.action = Action::MakeText;
    // A new, empty text replaces whatever is visible at the key, even if that is a text already;
    // the earlier object is no longer reachable through the key.
    op.preds = m_impl->visible_ids(m_impl->root_ops(key));
    m_impl->push_local(std::move(op));
    return {};
}

Result<std::string> Document::text(std::string_view key) const
{
    OpId text = TAVRIK_TRY(m_impl->text_object(key));
    return m_impl->objects.at(text).seq->text(m_impl->order());
}


// Turns the difference between the old and the new text into splices, so parts that did not change
// keep their elements and concurrent edits there can still be merged.
Result<void> Document::update_text(std::string_view key, std::string_view new_text)
{
    if (!tavrik_common::unicode::valid_utf8(new_text))
        return make_error(ErrorKind::InvalidInput, "Text must be UTF-8");
    OpId text = TAVRIK_TRY(m_impl->text_object(key));
    const Sequence& seq = *m_impl->objects.at(text).seq;
    std::vector<IrregularElement> irregular;
    const std::string old_text = seq.text(m_impl->order(), irregular);
    auto edits = diff_text(old_text, irregular, new_text);
    // Counts one operation for each deleted element and each inserted code point. Asking for the
    // total in advance prevents an update that stops halfway.
    std::uint64_t needed = 0;
    for (const auto& edit : edits) {
        if (edit.kind == TextEdit::Kind::Delete)
            needed += edit.elements;
        else if (edit.kind == TextEdit::Kind::Insert)
            needed += count_code_points(edit.text);
    }
    TAVRIK_TRY(m_impl->room_for(needed));
    // Follows the text as already edited, so Keep and Insert advance it while Delete does not.
    // From "abcd" to "aXd", keeping 1, deleting 2, inserting "X" and keeping 1 takes it through 1,
    // 1, 2 and 3.
    std::size_t position = 0;
    for (const auto& edit : edits) {
        switch (edit.kind) {
        case TextEdit::Kind::Keep:
            position += edit.elements;
            break;
        case TextEdit::Kind::Delete:
            m_impl->splice(text, position, edit.elements, {});
            break;
        case TextEdit::Kind::Insert:
            m_impl->splice(text, position, 0, edit.text);
            position += count_code_points(edit.text);
            break;
        }
    }
    return {};
}

Result<void> Document::splice_text(std::string_view key, std::size_t position, std::size_t delete_count,
    std::string_view insert)
{
    if (!tavrik_common::unicode::valid_utf8(insert))
        return make_error(ErrorKind::InvalidInput, "Text must be UTF-8");
    OpId text = TAVRIK_TRY(m_impl->text_object(key));
    std::size_t size = m_impl->objects.at(text).seq->size();
    // Subtracting avoids the overflow that position + delete_count could have. For a size of 5 and
    // position 3 at most 2 elements can be deleted; position 5 is allowed and appends.
    if (position > size || delete_count > size - position)
        return make_error(ErrorKind::InvalidInput, "Splice outside the text");
    TAVRIK_TRY(m_impl->room_for(delete_count + count_code_points(insert)));
    m_impl->splice(text, position, delete_count, insert);
    return {};
}

// Marks the given heads and their ancestors as known and returns the remaining changes. In a chain
// 0, 1, 2 the head 1 yields only change 2, and no heads at all yield the whole history. A head
// that is not in the document is an error.
Result<std::vector<Change>> Document::changes_since(std::span<const ChangeHash> heads)
{
    m_impl->commit({});
    const auto& changes = m_impl->changes;
    std::vector<bool> known(changes.size(), false);
    std::vector<std::uint32_t> stack;
    for (const auto& head : heads) {
        std::uint32_t found = m_impl->find_change(head);
        if (found == NONE)
            return make_error(ErrorKind::NotFound, "Unknown change " + head.hex());
        stack.push_back(found);
    }
    while (!stack.empty()) {
        std::uint32_t index = stack.back();
        stack.pop_back();
        // Branches that join share ancestors; skipping the marked ones visits each change's
        // dependencies once.
        if (known[index])
            continue;
        known[index] = true;
        const auto& record = changes[index];
        for (std::uint32_t i = 0; i < record.deps_count; ++i)
            stack.push_back(m_impl->dep_indices[record.deps_begin + i]);
    }
    // Ascending order is the order of recording, so a change comes after the dependencies it
    // needs.
    std::vector<std::uint32_t> wanted;
    for (std::uint32_t i = 0; i < changes.size(); ++i)
        if (!known[i])
            wanted.push_back(i);
    std::vector<Change> out;
    out.reserve(wanted.size());
    for (auto& data : m_impl->change_chunks(wanted))
        out.push_back(Change(std::move(data)));
    return out;
}

// Passes on shared pointers, so the change data itself is not copied. Changes may come in any
// order and may be known already.
Result<void> Document::apply_changes(std::span<const Change> changes)
{
    std::vector<std::shared_ptr<const ChangeData>> data;
    data.reserve(changes.size());
    for (const auto& change : changes)
        data.push_back(change.m_data);
    return m_impl->apply_all(data);
}

std::vector<ChangeHash> Document::missing_deps() const
{
    std::set<ChangeHash> missing;
    // A dependency that is itself queued is left out, since it has arrived and only waits for
    // others. The set merges hashes that several queued changes ask for.
    for (const auto& data : m_impl->queue)
        for (const auto& dep : data->deps)
            if (!m_impl->knows(dep) && !m_impl->queued.count(dep))
                missing.insert(dep);
    return { missing.begin(), missing.end() };
}

} // namespace tavrik_automerge
