// Change chunks rebuilt from the operations a document keeps: each kept
// operation and each deletion (known only as a successor) is put back into
// the change whose counter range holds it, with its predecessors gathered
// from the successor lists, and the change is encoded canonically.
#include "document_impl.h"

#include "tavrik_common/unicode.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tavrik_automerge {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;
using namespace detail;

namespace {

tavrik_common::Error invalid_history_document(std::string_view what)
{
    return make_error(ErrorKind::InvalidData, "Invalid Automerge document: " + std::string(what));
}

// One operation of a change being rebuilt: where it is kept. A deletion is
// known by the key or element of the operations it follows.
struct Slot {
    // Empty means nothing has claimed the slot yet. Plain is an element without a Complex record,
    // Insert and Update are the operations kept in such a record, and Deletion has no stored
    // operation of its own.
    enum Kind : std::uint8_t { Empty, MapOp, Insert, Update, Plain, Deletion };
    Kind kind = Empty;
    bool obj_root = true;
    OpId obj;
    // Null for Plain and Deletion, so encoding must branch on those kinds before it reads this.
    // Like the two pointers below, it borrows from the document, which must not change while slots
    // are in use.
    const StoredOp* op = nullptr;
    const Sequence::Element* element = nullptr; // of a sequence operation
    const std::string* key = nullptr; // of a map operation

    // Compares addresses, not contents: a map entry has one key and a sequence position one
    // element, so equal pointers mean the same place. The kind is left out, since one deletion may
    // follow both an insertion and an update of an element.
    bool same_site(const Slot& other) const
    {
        return obj_root == other.obj_root && obj == other.obj && element == other.element && key == other.key;
    }
};

// The single characters of ASCII, for rebuilt insertions to point into.
constexpr auto ASCII = [] {
    std::array<char, 128> table {};
    for (int i = 0; i < 128; ++i)
        table[static_cast<std::size_t>(i)] = static_cast<char>(i);
    return table;
}();

} // namespace

// Runs in two stages: one walk over the whole document fills a slot for each wanted operation,
// then the changes are encoded one by one in the order of `wanted`. Both error returns come before
// the first visit, so a failed call has visited nothing. The chunk and hash passed to `visit` come
// from one encoder that the next change reuses, so take what is needed before returning.
Result<void> Document::Impl::rebuild(std::span<const std::uint32_t> wanted, bool verify,
    const std::function<void(const RebuiltChange&)>& visit)
{
    // Changes handed out as committed need no walk over every operation.
    if (wanted.empty())
        return {};
    // Where each wanted change's operations go: per actor, counter ranges.
    struct Range {
        std::uint32_t start;
        std::uint32_t end; // inclusive
        // Slot of the operation at `start`; the rest of the change follows it in counter order.
        std::uint32_t base;
    };
    std::vector<std::vector<Range>> ranges(actors.size());
    std::vector<std::uint32_t> bases(wanted.size());
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const auto& change = changes[wanted[i]];
        bases[i] = total;
        // A change without operations still gets a base and is encoded later, but a range for it
        // would end before it starts: start 5 with count 0 would give end 4.
        if (change.op_count == 0)
            continue;
        // With start_op 10, op_count 3 and total 7, the range is 10 to 12 at base 7, so counter 11
        // lands in slot 8.
        ranges[change.actor].push_back({ change.start_op, change.start_op + change.op_count - 1, total });
        total += change.op_count;
    }
    for (auto& list : ranges)
        std::sort(list.begin(), list.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    // Gives the slot of an operation, or NONE when its change is not wanted. Callers skip NONE,
    // which is how one walk over everything serves any subset of changes.
    auto locate = [&](const OpId& id) -> std::uint32_t {
        const auto& list = ranges[id.actor];
        if (list.empty())
            return NONE;
        if (list.size() == 1) {
            const Range& range = list.front();
            return id.counter >= range.start && id.counter <= range.end ? range.base + (id.counter - range.start) : NONE;
        }
        // Finds the first range that starts after the counter, so only the one before it can hold
        // the counter. With ranges 1 to 3 and 10 to 12, counter 5 steps back to the first range,
        // and 5 > 3 gives NONE.
        auto it = std::upper_bound(list.begin(), list.end(), id.counter,
            [](std::uint32_t counter, const Range& range) { return counter < range.start; });
        if (it == list.begin())
            return NONE;
        --it;
        return id.counter <= it->end ? it->base + (id.counter - it->start) : NONE;
    };

    std::vector<Slot> slots(total);
    std::vector<std::pair<std::uint32_t, OpId>> preds; // slot, predecessor
    // Only recorded during the walk, as the lambdas cannot return from the enclosing method; it is
    // checked once the walk is over.
    bool conflict = false;

    // A stored operation claims its slot once. Finding it taken, by another stored operation or by
    // a deletion recorded earlier, is a conflict.
    auto keep = [&](std::uint32_t slot, const Slot& where) {
        if (slots[slot].kind != Slot::Empty)
            conflict = true;
        else
            slots[slot] = where;
    };
    // `successor` follows `id`, kept at `where`; unless it is kept there too
    // it is a deletion of that key or element.
    auto follow = [&](const Slot& where, const OpId& id, const OpId& successor, bool kept_here) {
        std::uint32_t slot = locate(successor);
        if (slot == NONE)
            return;
        // Recorded even when the successor is kept here, because the predecessor lists are built
        // from nothing but these successor links.
        preds.emplace_back(slot, id);
        if (kept_here)
            return;
        // A deletion may follow several operations, such as two concurrent values of one key. The
        // first link creates it and later ones only add predecessors; with `verify` they must also
        // name the same place.
        Slot& out = slots[slot];
        if (out.kind == Slot::Empty) {
            out = where;
            out.kind = Slot::Deletion;
            // The copied pointer belongs to the operation being deleted, not to the deletion.
            out.op = nullptr;
        } else if (out.kind != Slot::Deletion || (verify && !out.same_site(where))) {
            conflict = true;
        }
    };
    auto kept_among = [](const std::vector<StoredOp>& ops, const OpId& id) {
        return std::any_of(ops.begin(), ops.end(), [&](const StoredOp& op) { return op.id == id; });
    };

    auto walk_map = [&](const MapObject& map, bool obj_root, const OpId& obj) {
        for (const auto& [key, ops] : map.entries) {
            for (const auto& op : ops) {
                Slot where { Slot::MapOp, obj_root, obj, &op, nullptr, &key };
                if (std::uint32_t slot = locate(op.id); slot != NONE)
                    keep(slot, where);
                for (const auto& successor : op.succ)
                    follow(where, op.id, successor, kept_among(ops, successor));
            }
        }
    };
    // The root has no operation id, so the flag stands in for it and the id stays empty.
    walk_map(root, true, {});
    for (const auto& entry : objects) {
        const OpId& id = entry.first; // a plain variable: lambdas below capture it
        const Object& object = entry.second;
        if (is_map_kind(object.kind)) {
            walk_map(object.map, false, id);
            continue;
        }
        object.seq->for_each_element([&](const Sequence::Element& element, const Sequence::Complex* complex) {
            if (!complex) {
                Slot where { Slot::Plain, false, id, nullptr, &element, nullptr };
                if (std::uint32_t slot = locate(element.id()); slot != NONE)
                    keep(slot, where);
                // A plain element has room for one successor, with counter 0 meaning none. It has
                // no updates the successor could be among, so that successor is a deletion.
                if (element.del_counter != 0)
                    follow(where, element.id(), OpId { element.del_counter, element.del_actor }, false);
                return;
            }
            Slot where { Slot::Insert, false, id, &complex->insert, &element, nullptr };
            if (std::uint32_t slot = locate(complex->insert.id); slot != NONE)
                keep(slot, where);
            // An insertion's successors are looked up among the element's updates: one found there
            // is an overwrite with its own slot, any other is a deletion.
            for (const auto& successor : complex->insert.succ)
                follow(where, complex->insert.id, successor, kept_among(complex->updates, successor));
            for (const auto& update : complex->updates) {
                Slot at { Slot::Update, false, id, &update, &element, nullptr };
                if (std::uint32_t slot = locate(update.id); slot != NONE)
                    keep(slot, at);
                for (const auto& successor : update.succ)
                    follow(at, update.id, successor, kept_among(complex->updates, successor));
            }
        });
    }
    if (conflict)
        return invalid_history_document("an operation kept in two places, or a successor that is not at its key");
    // Every counter in a wanted change must be accounted for. An Empty slot let through would
    // reach the encoding loop and dereference a null `op`.
    for (const auto& slot : slots)
        if (slot.kind == Slot::Empty)
            return invalid_history_document("a change whose operations are missing");

    // Predecessors in Lamport order, grouped by the operation they precede.
    std::vector<std::uint32_t> rank(actors.size());
    {
        // Actor indices need not follow the order of the actor ids, so ranks are computed once.
        // Actors c, a, b sort to indices 1, 2, 0, which gives ranks 2, 0, 1.
        std::vector<std::uint32_t> sorted(actors.size());
        for (std::uint32_t i = 0; i < sorted.size(); ++i)
            sorted[i] = i;
        std::sort(sorted.begin(), sorted.end(), [&](auto a, auto b) { return actors[a] < actors[b]; });
        for (std::uint32_t i = 0; i < sorted.size(); ++i)
            rank[sorted[i]] = i;
    }
    std::sort(preds.begin(), preds.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first < b.first;
        if (a.second.counter != b.second.counter)
            return a.second.counter < b.second.counter;
        return rank[a.second.actor] < rank[b.second.actor];
    });
    // Counts are stored one place up and then summed, so the predecessors of slot s are
    // preds[pred_begin[s]] up to, not including, preds[pred_begin[s + 1]]. Counts 2, 0, 1 become
    // 0, 2, 2, 3, and slot 1 has an empty range.
    std::vector<std::uint32_t> pred_begin(total + 1, 0);
    for (const auto& pred : preds)
        ++pred_begin[pred.first + 1];
    for (std::uint32_t i = 0; i < total; ++i)
        pred_begin[i + 1] += pred_begin[i];

    // Maps a document actor index to its index within the change being encoded. All entries must
    // be NONE when a change starts; the loop resets just the ones it touched.
    std::vector<std::uint32_t> to_change(actors.size(), NONE);
    std::vector<std::uint32_t> others;
    std::vector<std::string_view> header_actors;
    std::vector<RawOpId> op_preds;
    std::vector<ChangeHash> deps;
    // Holds the UTF-8 bytes of one non-ASCII character. `op.raw` points into it, so the encoder
    // must be done with those bytes before the next such operation overwrites them.
    std::string plain;
    for (std::size_t w = 0; w < wanted.size(); ++w) {
        const std::uint32_t index = wanted[w];
        ChangeRecord& change = changes[index];
        const std::uint32_t base = bases[w];
        const std::uint32_t count = change.op_count;

        // The author, then every other actor the operations name, in byte order.
        others.clear();
        auto note = [&](std::uint32_t actor) {
            if (actor != change.actor && to_change[actor] == NONE) {
                // Only marks the actor as seen, so that it is listed once; the real index is
                // assigned after sorting.
                to_change[actor] = 0;
                others.push_back(actor);
            }
        };
        // This pass must name every actor that the encoding pass below translates, or NONE would
        // be written as an actor index.
        for (std::uint32_t i = 0; i < count; ++i) {
            const Slot& slot = slots[base + i];
            if (!slot.obj_root)
                note(slot.obj.actor);
            if (slot.element) {
                // Insertions refer to the element they were placed after, where counter 0 is the
                // head and names no actor. Updates and deletions refer to the element itself.
                if (slot.kind == Slot::Plain || slot.kind == Slot::Insert) {
                    if (slot.element->ref_counter != 0)
                        note(slot.element->ref_actor);
                } else {
                    note(slot.element->actor);
                }
            }
            for (std::uint32_t p = pred_begin[base + i]; p < pred_begin[base + i + 1]; ++p)
                note(preds[p].second.actor);
        }
        std::sort(others.begin(), others.end(), [&](auto a, auto b) { return rank[a] < rank[b]; });
        header_actors.clear();
        header_actors.push_back(actors[change.actor]);
        to_change[change.actor] = 0;
        // The author holds index 0, so the others start at 1: author 4 with sorted others 7 and 2
        // gives 4 to 0, 7 to 1 and 2 to 2.
        for (std::size_t i = 0; i < others.size(); ++i) {
            to_change[others[i]] = static_cast<std::uint32_t>(i + 1);
            header_actors.push_back(actors[others[i]]);
        }
        auto raw = [&](const OpId& id) { return RawOpId { id.counter, to_change[id.actor] }; };

        encoder.begin();
        // Operations go in by ascending counter and carry no id of their own; operation i has
        // counter start_op + i.
        for (std::uint32_t i = 0; i < count; ++i) {
            const Slot& slot = slots[base + i];
            ChangeOp op;
            op.obj_root = slot.obj_root;
            if (!slot.obj_root)
                op.obj = raw(slot.obj);
            // Deletions of map keys take this branch too, since they copied the key from the
            // operation they follow.
            if (slot.key) {
                op.key_kind = KeyKind::Map;
                op.key_string = *slot.key;
            } else if (slot.kind == Slot::Plain || slot.kind == Slot::Insert) {
                op.insert = true;
                if (slot.element->ref_counter == 0) {
                    op.key_kind = KeyKind::Head;
                } else {
                    op.key_kind = KeyKind::Elem;
                    op.key_elem = RawOpId { slot.element->ref_counter, to_change[slot.element->ref_actor] };
                }
            } else {
                op.key_kind = KeyKind::Elem;
                op.key_elem = raw(slot.element->id());
            }
            if (slot.kind == Slot::Deletion) {
                op.action = Action::Del;
            } else if (slot.kind == Slot::Plain) {
                op.action = Action::Set;
                op.value_type = VALUE_STRING;
                std::uint32_t c = slot.element->value;
                // For 'A', 65, the view points into the static table and nothing is copied; 0xE9
                // is encoded into `plain` as two bytes.
                if (c < 0x80) {
                    op.raw = std::string_view(&ASCII[c], 1);
                } else {
                    plain.clear();
                    tavrik_common::unicode::append_utf8(plain, static_cast<char32_t>(c));
                    op.raw = plain;
                }
            } else {
                const StoredOp& stored = *slot.op;
                op.action = stored.action;
                op.value_type = stored.value_type;
                op.raw = stored.raw;
                op.expand = stored.expand;
                op.has_mark_name = stored.has_mark_name;
                op.mark_name = stored.mark_name;
            }
            // Already in Lamport order, as `preds` was sorted that way within each slot.
            op_preds.clear();
            for (std::uint32_t p = pred_begin[base + i]; p < pred_begin[base + i + 1]; ++p)
                op_preds.push_back(raw(preds[p].second));
            op.preds = op_preds;
            encoder.add(op);
        }
        for (auto actor : others)
            to_change[actor] = NONE;
        to_change[change.actor] = NONE;

        deps.clear();
        // Reads the hashes as they stand now. When `verify` fills them in, a change must come
        // after its dependencies in `wanted`.
        for (std::uint32_t i = 0; i < change.deps_count; ++i)
            deps.push_back(changes[dep_indices[change.deps_begin + i]].hash);
        std::sort(deps.begin(), deps.end());
        ChangeHeader header;
        header.deps = deps;
        header.actors = header_actors;
        header.seq = change.seq;
        header.start_op = change.start_op;
        header.time = change.time;
        if (change.extra != NONE) {
            header.message = extras[change.extra].message;
            header.extra = extras[change.extra].extension;
        }
        std::string_view chunk = encoder.finish(header);
        // Stores the hash computed from the rebuilt bytes, which later changes in this loop may
        // pick up as a dependency.
        if (verify)
            change.hash = encoder.hash();
        visit(RebuiltChange { index, chunk, &encoder.hash() });
    }
    return {};
}

// Returns one entry per wanted change, in the same order. Kept verbatim data is shared as it is,
// recently committed chunks are parsed again, and just the remainder is rebuilt, together, so the
// document is walked at most once.
std::vector<std::shared_ptr<const ChangeData>> Document::Impl::change_chunks(std::span<const std::uint32_t> wanted)
{
    std::vector<std::shared_ptr<const ChangeData>> out(wanted.size());
    std::vector<std::uint32_t> rebuilt;
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const auto& change = changes[wanted[i]];
        // Searches from the back, so the latest entry for an index wins.
        auto recent = std::find_if(recent_chunks.rbegin(), recent_chunks.rend(),
            [&](const auto& entry) { return entry.first == wanted[i]; });
        if (change.extra != NONE && extras[change.extra].verbatim) {
            out[i] = extras[change.extra].verbatim;
        } else if (recent != recent_chunks.rend()) {
            Reader reader(recent->second);
            Failure failure;
            RawChunk chunk;
            read_chunk(reader, chunk, failure);
            out[i] = change_from_chunk(chunk).expect("a committed change reads back");
        } else {
            rebuilt.push_back(wanted[i]);
            // Remembers where each rebuilt change belongs. If the second of three wanted changes
            // is recent, `rebuilt` holds the first and third, and `positions` is 0, 2.
            positions.push_back(i);
        }
    }
    std::size_t next = 0;
    // Changes are visited in the order of `rebuilt`, so a running counter is enough to pair them
    // with `positions`. With `verify` off the stored hashes stay untouched, and an empty list
    // returns at once.
    auto done = rebuild(rebuilt, false, [&](const RebuiltChange& change) {
        Reader reader(change.chunk);
        Failure failure;
        RawChunk chunk;
        read_chunk(reader, chunk, failure);
        out[positions[next++]] = change_from_chunk(chunk).expect("a change rebuilt from a document reads back");
    });
    (void)done.expect("the operations of applied changes are all kept");
    return out;
}

} // namespace tavrik_automerge
