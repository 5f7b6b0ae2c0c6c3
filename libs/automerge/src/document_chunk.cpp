// Document chunks: the whole document compacted into change metadata
// columns and the operation columns of every object, operations with their
// successors instead of predecessors, deletions only as successors, large
// columns deflated. Reading one rebuilds every change from the operations
// and checks the resulting heads against the chunk's.
#include "document_impl.h"

#include "tavrik_common/unicode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace tavrik_automerge {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;
using namespace detail;

namespace {

// Columns at least this long are stored deflated when that is smaller.
constexpr std::size_t DEFLATE_FROM = 256;

// Sorts operation ids (actor << 32 | counter) by their bytes from the
// lowest, skipping bytes that every id shares: a long text's million ids
// sort in a few passes instead of a comparison sort's twenty.
void sort_ids(std::vector<std::uint64_t>& ids)
{
    // The id is read as eight digits of eight bits, so a pass needs only 256 buckets.
    constexpr int DIGIT_BITS = 8;
    constexpr std::size_t BUCKETS = std::size_t(1) << DIGIT_BITS;
    constexpr int DIGITS = (64 + DIGIT_BITS - 1) / DIGIT_BITS;
    // Below this size the eight tables of 256 counters and the scratch vector would cost more than
    // a plain sort. Both branches give the same ascending order.
    if (ids.size() < 4096) {
        std::sort(ids.begin(), ids.end());
        return;
    }
    // All eight histograms are filled in one sweep. That works because moving ids around in a
    // later pass does not change how many of them have a given digit.
    std::vector<std::array<std::size_t, BUCKETS>> counts(DIGITS);
    for (auto& digit : counts)
        digit.fill(0);
    for (std::uint64_t id : ids)
        for (int d = 0; d < DIGITS; ++d)
            ++counts[d][(id >> (d * DIGIT_BITS)) & (BUCKETS - 1)];
    std::vector<std::uint64_t> scratch(ids.size());
    for (int d = 0; d < DIGITS; ++d) {
        auto& count = counts[d];
        // One bucket holding all ids means the pass would copy them over unchanged. The high actor
        // bytes are usually like this, as a document has few actors.
        if (std::find(count.begin(), count.end(), ids.size()) != count.end())
            continue; // every id has the same digit here
        // Turns counts into the first position of each bucket: counts 3, 0, 2 become 0, 3, 3. The
        // exchange hands back the old count while it stores the running total.
        std::size_t at = 0;
        for (auto& bucket : count)
            at += std::exchange(bucket, at);
        // Ids are taken in their present order and each bucket fills upwards, so equal digits keep
        // the order of the passes before. Sorting from the lowest byte depends on this stability.
        for (std::uint64_t id : ids)
            scratch[count[(id >> (d * DIGIT_BITS)) & (BUCKETS - 1)]++] = id;
        // After the swap the result is in ids again, so skipped passes and an odd number of passes
        // need no extra copy at the end.
        ids.swap(scratch);
    }
}

// Rows one document chunk may claim, for the same reason as MAX_CHANGE_OPS.
constexpr std::uint64_t MAX_DOCUMENT_CHANGES = MAX_CHANGE_OPS;
// The limit on operation rows for the whole chunk; load_document counts each row against it before
// reading the rest of that row.
constexpr std::uint64_t MAX_DOCUMENT_OPS = MAX_CHANGE_OPS * 16;

// Gives the malformed input errors of load_document one prefix. The Error converts to its Result,
// so a check can return it directly.
tavrik_common::Error invalid_document_chunk(std::string_view what)
{
    return make_error(ErrorKind::InvalidData, "Invalid Automerge document: " + std::string(what));
}

// The change metadata columns of a document chunk.
enum ChangeSlot : int {
    // The slots number the arrays of encoded columns and must stay parallel to CHANGE_WORDS,
    // because write_columns pairs the two by index.
    CHANGE_ACTOR,
    CHANGE_SEQ,
    CHANGE_MAX_OP,
    CHANGE_TIME,
    CHANGE_MESSAGE,
    CHANGE_DEPS_GROUP,
    CHANGE_DEPS_INDEX,
    CHANGE_EXTRA_META,
    CHANGE_EXTRA_RAW,
    CHANGE_COLUMNS,
};
// Entry i is the word of slot i. The words ascend because the reader refuses columns out of order.
// The low three bits are the column type: 0x35 & 7 is 5, so messages are deflated as text. A slot
// added without a word here would silently get word 0.
constexpr std::array<std::uint32_t, CHANGE_COLUMNS> CHANGE_WORDS = { 0x01, 0x03, 0x13, 0x23, 0x35, 0x40, 0x43, 0x56, 0x57 };

// Writes the list of words and lengths but not the data. A column that deflates well is replaced
// in place, so the caller must append the columns after this call, and in the same order, or the
// lengths will not fit the bytes.
void write_columns(std::string& out, std::span<const std::uint32_t> words, std::span<std::string> columns)
{
    std::string deflated;
    std::size_t present = 0;
    // The words as they will be stored, with the deflate bit where it applies; the caller's words
    // stay untouched.
    std::vector<std::uint32_t> written(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        written[i] = words[i];
        // An empty column is left out of the list altogether. Its data adds no bytes either, so
        // the caller can append all columns without a test.
        if (columns[i].empty())
            continue;
        ++present;
        if (columns[i].size() >= DEFLATE_FROM) {
            deflated.clear();
            // Strings and raw values (column types 5 and 7) hold text.
            std::uint32_t type = words[i] & 7;
            deflate_raw(columns[i], deflated, type == 5 || type == 7 ? Deflate::Text : Deflate::Numbers);
            // Deflating must gain something: 300 bytes that shrink to 120 are listed with the
            // deflate bit and length 120, while 300 that grow to 305 stay as they are. The swap
            // leaves the old bytes in the scratch string, which is cleared before its next use.
            if (deflated.size() < columns[i].size()) {
                columns[i].swap(deflated);
                written[i] |= COLUMN_DEFLATE;
            }
        }
    }
    // The count precedes the entries, and the final lengths are known only once every column has
    // been tried, hence the second loop.
    write_uleb(out, present);
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (columns[i].empty())
            continue;
        write_uleb(out, written[i]);
        write_uleb(out, columns[i].size());
    }
}

// One entry of a column list. The word still has its deflate bit, and the length is that of the
// stored bytes, before any inflating.
struct ColumnMeta {
    std::uint32_t word;
    std::uint64_t length;
};

// Reads one column list and checks its shape. The data is not touched here, since both lists of a
// document chunk come before the data of either.
bool read_column_meta(Reader& reader, std::vector<ColumnMeta>& out, Failure& failure)
{
    std::uint64_t count = 0;
    if (!reader.read_uleb(count, failure))
        return false;
    // Each entry takes at least two bytes, one for the word and one for the length, so a larger
    // count cannot be true and is refused before the loop.
    if (count > reader.remaining() / 2)
        return failure.fail("column list runs past the end of the chunk");
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t word = 0, length = 0;
        if (!reader.read_uleb(word, failure) || !reader.read_uleb(length, failure))
            return false;
        // The word is decoded as 64 bits but kept as 32, so the cast below must not lose any.
        if (word > 0xffffffffu)
            return failure.fail("column id out of range");
        if (!out.empty() && column_out_of_order(word, out.back().word))
            return failure.fail("columns out of order");
        // The deflate bit is masked off here and on the column before, so a raw column is matched
        // with its metadata column whether or not either is compressed.
        auto plain = static_cast<std::uint32_t>(word & ~COLUMN_DEFLATE);
        if (raw_value_column_alone(plain, out.empty() ? std::nullopt : std::optional(out.back().word & ~COLUMN_DEFLATE)))
            return failure.fail("a raw value column without its metadata column");
        out.push_back({ static_cast<std::uint32_t>(word), length });
    }
    return true;
}

// Frames the columns' data and inflates the deflated ones; `slot_of` maps a
// column word to a slot or -1 (a column of a later version, skipped).
template<std::size_t N, typename SlotOf>
bool read_column_data(Reader& reader, const std::vector<ColumnMeta>& metas, SlotOf slot_of,
    std::array<std::string_view, N>& columns, std::vector<std::unique_ptr<std::string>>& inflated, Failure& failure)
{
    // The data lies in the order of the list with nothing between the columns, so each length
    // decides where the next column starts.
    for (const auto& meta : metas) {
        // Tested before the cast to size_t, which therefore cannot cut the length short.
        if (meta.length > reader.remaining())
            return failure.fail("column data runs past the end of the chunk");
        std::string_view data;
        // The bytes are consumed before the slot is looked up. An unknown column must still move
        // the reader on, or every later column would start at the wrong place.
        reader.read_bytes(static_cast<std::size_t>(meta.length), data, failure);
        int slot = slot_of(meta.word & ~COLUMN_DEFLATE);
        if (slot < 0)
            continue;
        // Only a column with a slot gets here, so unknown columns are never inflated.
        if (meta.word & COLUMN_DEFLATE) {
            // The columns are views, so the inflated bytes need an owner that stays put. A string
            // held directly in the vector could move when the vector grows, and a short one would
            // take its bytes with it.
            auto storage = std::make_unique<std::string>();
            if (!inflate_raw(data, MAX_INFLATED_CHANGE, *storage))
                return failure.fail("a compressed column does not inflate");
            data = *storage;
            inflated.push_back(std::move(storage));
        }
        columns[static_cast<std::size_t>(slot)] = data;
    }
    return true;
}

// The operation columns of a document chunk being written.
struct OpColumns {
    // Each row appends one entry to every encoder, with two exceptions: succ_actor and
    // succ_counter get one per successor, as many as succ_group says. value_raw has no entries at
    // all; the lengths in value_meta divide it.
    RleEncoder<UIntCodec> obj_actor, obj_counter, key_actor, id_actor, action, value_meta, succ_group, succ_actor;
    DeltaEncoder key_counter, id_counter, succ_counter;
    RleEncoder<StringCodec> key_string, mark_name;
    BooleanEncoder insert, expand;
    std::string value_raw;

    // Ends all encoders and moves the raw bytes out, so it is called once, after the last row. The
    // predecessor slots are left alone.
    void finish(std::array<std::string, COL_COUNT>& out)
    {
        obj_actor.finish(out[COL_OBJ_ACTOR]);
        obj_counter.finish(out[COL_OBJ_COUNTER]);
        key_actor.finish(out[COL_KEY_ACTOR]);
        key_counter.finish(out[COL_KEY_COUNTER]);
        key_string.finish(out[COL_KEY_STRING]);
        id_actor.finish(out[COL_ID_ACTOR]);
        id_counter.finish(out[COL_ID_COUNTER]);
        insert.finish(out[COL_INSERT]);
        action.finish(out[COL_ACTION]);
        value_meta.finish(out[COL_VALUE_META]);
        out[COL_VALUE_RAW] = std::move(value_raw);
        succ_group.finish(out[COL_SUCC_GROUP]);
        succ_actor.finish(out[COL_SUCC_ACTOR]);
        succ_counter.finish(out[COL_SUCC_COUNTER]);
        // When no row expands, the column is dropped to save its bytes. load_document does not
        // insist on an expand column, as it does on the insert column. The question is put before
        // finish writes the encoder out.
        bool any_expand = expand.any_true();
        expand.finish(out[COL_EXPAND]);
        if (!any_expand)
            out[COL_EXPAND].clear();
        mark_name.finish(out[COL_MARK_NAME]);
    }
};

} // namespace

// Selects the changes the chunk can hold, encodes their metadata and then the operations of all
// objects, and frames the result. The body is complete before the header because its length comes
// first, and the checksum is patched in last. Remaining changes and the queue follow as chunks of
// their own.
std::string Document::Impl::save_document()
{
    const std::size_t count = changes.size();
    // Maps a change's index in the document to its index in the chunk. If change 1 of three is
    // left out, this is 0, NONE, 1 and included is 0, 2. Dependencies are written through it, so
    // every parent of an included change must be included too.
    std::vector<std::uint32_t> chunk_index(count, NONE);
    std::vector<std::uint32_t> included;
    included.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
        if (changes[i].compactable) {
            chunk_index[i] = static_cast<std::uint32_t>(included.size());
            included.push_back(i);
        }
    // The usual case. It spares the filtering by kept and is a condition for writing text as whole
    // stretches.
    const bool everything = included.size() == count;

    // The authors of the chunk's changes, in byte order.
    std::vector<std::uint32_t> chunk_actors;
    {
        // Only authors of included changes are listed. An actor known from elsewhere, such as a
        // change left out, gets no number in the chunk.
        std::vector<bool> author(actors.size(), false);
        for (auto i : included)
            author[changes[i].actor] = true;
        for (std::uint32_t a = 0; a < actors.size(); ++a)
            if (author[a])
                chunk_actors.push_back(a);
        // The order is by id bytes, not by the document's own numbers: load_document refuses
        // actors that do not strictly ascend. With actors "c", "a", "b" numbered 0, 1, 2 the list
        // becomes 1, 2, 0.
        std::sort(chunk_actors.begin(), chunk_actors.end(), [&](auto a, auto b) { return actors[a] < actors[b]; });
    }
    // The inverse of chunk_actors, for the example above 2, 0, 1. NONE marks an actor outside the
    // chunk and must never reach a column, so operations go through kept first.
    std::vector<std::uint32_t> to_chunk(actors.size(), NONE);
    for (std::uint32_t i = 0; i < chunk_actors.size(); ++i)
        to_chunk[chunk_actors[i]] = i;

    // Operations of changes left out of the chunk (rare): per actor, their counter ranges.
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> left_out(everything ? 0 : actors.size());
    // The ranges include both ends: a change starting at 10 with three operations gives 10 to 12.
    // A change without operations owns no counter and adds no range.
    if (!everything)
        for (std::uint32_t i = 0; i < count; ++i)
            if (!changes[i].compactable && changes[i].op_count > 0)
                left_out[changes[i].actor].emplace_back(changes[i].start_op, changes[i].start_op + changes[i].op_count - 1);
    // Tells whether an operation belongs to a change in the chunk. It is used for rows, for
    // objects by the id of the operation that made them, and for successors.
    auto kept = [&](const OpId& id) {
        if (everything)
            return true;
        for (const auto& [first, last] : left_out[id.actor])
            if (id.counter >= first && id.counter <= last)
                return false;
        return true;
    };

    // Heads of the chunk's changes.
    std::vector<ChangeHash> chunk_heads;
    // With every change included, the chunk's heads are the document's own.
    if (everything) {
        chunk_heads.assign(heads.begin(), heads.end());
    } else {
        // Otherwise a head is an included change that no included change depends on. The
        // document's heads will not do, as they may be among the changes left out.
        std::vector<bool> parent(count, false);
        for (auto i : included)
            for (std::uint32_t d = 0; d < changes[i].deps_count; ++d)
                parent[dep_indices[changes[i].deps_begin + d]] = true;
        for (auto i : included)
            if (!parent[i])
                chunk_heads.push_back(changes[i].hash);
        // load_document compares this list with its own heads position by position, so the order
        // matters as well as the contents.
        std::sort(chunk_heads.begin(), chunk_heads.end());
    }

    // Change columns, in application order.
    std::array<std::string, CHANGE_COLUMNS> change_columns;
    {
        RleEncoder<UIntCodec> actor, deps_group, extra_meta;
        DeltaEncoder seq, max_op_column, time, deps_index;
        RleEncoder<StringCodec> message;
        // Extra bytes go straight into their output column, as they need no encoding; the lengths
        // in extra_meta divide them again.
        std::string& extra_raw = change_columns[CHANGE_EXTRA_RAW];
        std::vector<std::pair<ChangeHash, std::uint32_t>> deps;
        for (auto i : included) {
            const auto& change = changes[i];
            actor.append(to_chunk[change.actor]);
            seq.append(change.seq);
            // Only the last counter is stored; the first is worked out again from the operation
            // ids. A change without operations that starts at 8 is written as 7, and loading turns
            // that back into 8. The sum is made in 64 bits so that it cannot wrap.
            max_op_column.append(std::uint64_t(change.start_op) + change.op_count - 1);
            time.append_signed(change.time);
            const ChangeExtra* extra = change.extra == NONE ? nullptr : &extras[change.extra];
            // An empty message and no message are both written as null, and both are read back as
            // empty.
            if (extra && !extra->message.empty())
                message.append(extra->message);
            else
                message.append_null();
            // In the order of their hashes, as the change chunk lists them.
            deps.clear();
            // The hash leads each pair, so sorting the pairs sorts by hash while the chunk index
            // travels along.
            for (std::uint32_t d = 0; d < change.deps_count; ++d) {
                std::uint32_t dep = dep_indices[change.deps_begin + d];
                deps.emplace_back(changes[dep].hash, chunk_index[dep]);
            }
            std::sort(deps.begin(), deps.end());
            // The count goes into one column and the indexes, flattened, into another: parents 4
            // and 9 give a group of 2 followed by 4, 9.
            deps_group.append(deps.size());
            for (const auto& dep : deps)
                deps_index.append(dep.second);
            std::size_t extension = extra ? extra->extension.size() : 0;
            // The length sits above four bits of value type, so a five byte extension has 5 << 4
            // plus the type. An entry is written even for length 0, because the reader takes one
            // per change.
            extra_meta.append((std::uint64_t(extension) << 4) | VALUE_BYTES);
            if (extension)
                extra_raw.append(extra->extension);
        }
        actor.finish(change_columns[CHANGE_ACTOR]);
        seq.finish(change_columns[CHANGE_SEQ]);
        max_op_column.finish(change_columns[CHANGE_MAX_OP]);
        time.finish(change_columns[CHANGE_TIME]);
        message.finish(change_columns[CHANGE_MESSAGE]);
        deps_group.finish(change_columns[CHANGE_DEPS_GROUP]);
        deps_index.finish(change_columns[CHANGE_DEPS_INDEX]);
        extra_meta.finish(change_columns[CHANGE_EXTRA_META]);
    }

    // Operation columns: the root, then every object in Lamport order; a
    // map's operations by key, a sequence's element by element.
    std::array<std::string, COL_COUNT> op_columns;
    {
        // The order of rows is part of the format: load_document rebuilds the objects in one pass
        // and refuses objects, keys or elements that arrive in another order.
        OpColumns out;
        std::string plain;
        // Writes one operation row. Every per-row column must get exactly one entry here, null
        // where a field does not apply, or all later rows would be read shifted.
        auto row = [&](bool obj_root, const OpId& obj, KeyKind key_kind, std::string_view key, const OpId& key_elem,
                       const OpId& id, bool insert, Action action, std::uint8_t value_type, std::string_view raw,
                       std::span<const OpId> succ, bool expand, bool has_mark_name, std::string_view mark_name) {
            // The root has no id; null in both columns stands for it, and the reader takes it only
            // when both are null.
            if (obj_root) {
                out.obj_actor.append_null();
                out.obj_counter.append_null();
            } else {
                out.obj_actor.append(to_chunk[obj.actor]);
                out.obj_counter.append(obj.counter);
            }
            // The three kinds of key differ in what is null: a map key has only the string, an
            // element has actor and counter, and the head has counter 0 with a null actor. No real
            // operation has counter 0, so the head cannot be mistaken for an element.
            switch (key_kind) {
            case KeyKind::Map:
                out.key_actor.append_null();
                out.key_counter.append_null();
                out.key_string.append(key);
                break;
            case KeyKind::Head:
                out.key_actor.append_null();
                out.key_counter.append(0);
                out.key_string.append_null();
                break;
            case KeyKind::Elem:
                out.key_actor.append(to_chunk[key_elem.actor]);
                out.key_counter.append(key_elem.counter);
                out.key_string.append_null();
                break;
            }
            out.id_actor.append(to_chunk[id.actor]);
            out.id_counter.append(id.counter);
            out.insert.append(insert);
            out.action.append(static_cast<std::uint64_t>(action));
            // A three byte value gives 3 << 4 plus its type. The length has to be here because the
            // raw column has no separators.
            out.value_meta.append((std::uint64_t(raw.size()) << 4) | value_type);
            out.value_raw.append(raw);
            // Successors from changes left out are dropped, as their operations are not in this
            // chunk. The group size is therefore counted while writing and not taken from
            // succ.size(), which could promise entries that never come.
            std::size_t successors = 0;
            for (const auto& s : succ)
                if (kept(s)) {
                    ++successors;
                    out.succ_actor.append(to_chunk[s.actor]);
                    out.succ_counter.append(s.counter);
                }
            out.succ_group.append(successors);
            out.expand.append(expand);
            if (has_mark_name)
                out.mark_name.append(mark_name);
            else
                out.mark_name.append_null();
        };
        // Writes an operation held in full, unless its change is left out.
        auto stored_row = [&](bool obj_root, const OpId& obj, KeyKind key_kind, std::string_view key,
                              const OpId& key_elem, bool insert, const StoredOp& op) {
            if (!kept(op.id))
                return;
            row(obj_root, obj, key_kind, key, key_elem, op.id, insert, op.action, op.value_type, op.raw, op.succ,
                op.expand, op.has_mark_name, op.mark_name);
        };
        // Relies on the entries coming in ascending key order and on each key's operations
        // standing in Lamport order; the reader checks both.
        auto map_rows = [&](const MapObject& map, bool obj_root, const OpId& obj) {
            for (const auto& [key, ops] : map.entries)
                for (const auto& op : ops)
                    stored_row(obj_root, obj, KeyKind::Map, key, {}, false, op);
        };
        // The root goes first. The reader starts out in the root and refuses a return to it after
        // any other object.
        map_rows(root, true, {});
        // The object table has no useful order of its own, so the ids are collected and sorted. An
        // object whose making operation is left out is not written.
        std::vector<OpId> ids;
        ids.reserve(objects.size());
        for (const auto& [id, object] : objects)
            if (kept(id))
                ids.push_back(id);
        // An object made inside another has the greater id, so this order puts the row that makes
        // an object before the object's own rows. The reader depends on it to find the object.
        std::sort(ids.begin(), ids.end(), [&](const OpId& a, const OpId& b) { return order().less(a, b); });
        // Typed or pasted text is mostly a stretch of characters, each
        // inserted after the one before by the next operation of the same
        // actor and never deleted. Such a stretch differs from row to row
        // only in its counters (both ascending by one) and its characters,
        // so its rows go into the columns as whole runs.
        struct Stretch {
            // Zero means that no stretch is open.
            std::uint64_t count = 0;
            std::uint32_t first = 0; // counter of its first element
            std::uint32_t actor = 0;
            std::size_t bytes = 0; // of each character
        } stretch;
        // Writes the open stretch into all columns but the raw one, which already has the
        // characters. It must run before any other row is written, or that row would land in front
        // of the stretch. With none open it does nothing.
        auto flush_stretch = [&](const OpId& obj) {
            const std::uint64_t n = stretch.count;
            if (n == 0)
                return;
            const std::uint32_t actor = to_chunk[stretch.actor];
            out.obj_actor.append_n(to_chunk[obj.actor], n);
            out.obj_counter.append_n(obj.counter, n);
            out.key_actor.append_n(actor, n);
            // Each element's key is the element before it, so the keys run one behind the ids: a
            // stretch of three starting at 11 has ids 11, 12, 13 and keys 10, 11, 12.
            out.key_counter.append_ascending(stretch.first - 1, n);
            out.key_string.append_null_n(n);
            out.id_actor.append_n(actor, n);
            out.id_counter.append_ascending(stretch.first, n);
            out.insert.append_n(true, n);
            out.action.append_n(static_cast<std::uint64_t>(Action::Set), n);
            // One entry repeated n times is right only because all characters of a stretch have
            // the same length in bytes.
            out.value_meta.append_n((std::uint64_t(stretch.bytes) << 4) | VALUE_STRING, n);
            out.succ_group.append_n(0, n);
            out.expand.append_n(false, n);
            out.mark_name.append_null_n(n);
            stretch.count = 0;
        };
        for (const auto& id : ids) {
            const Object& object = objects.at(id);
            if (is_map_kind(object.kind)) {
                map_rows(object.map, false, id);
                continue;
            }
            // Starts empty for each sequence, so its first element can never continue a stretch of
            // another object.
            const Sequence::Element* previous = nullptr;
            object.seq->for_each_element([&](const Sequence::Element& element, const Sequence::Complex* complex) {
                // Updated for every element, complex ones too, so that it is always the direct
                // neighbour. The neighbour is read during the next call, so the walk must hand out
                // references that last that long.
                const Sequence::Element* before = std::exchange(previous, &element);
                // The element must follow its neighbour both in the sequence and by reference,
                // with the next counter of the same actor. Nothing else may set it apart: no
                // deletion, no complex form, and no changes left out that would call for kept.
                if (everything && !complex && element.del_counter == 0 && before && element.actor == before->actor
                    && element.counter == before->counter + 1 && element.ref_counter == before->counter
                    && element.ref_actor == before->actor) {
                    // The character is appended at once and its length measured from the growth of
                    // the column. This is safe before the flush below, since flushing does not
                    // write to the raw column.
                    const std::size_t at = out.value_raw.size();
                    append_character(out.value_raw, element.value);
                    const std::size_t bytes = out.value_raw.size() - at;
                    // An open stretch always ends at the neighbour, because any other element
                    // would have flushed it. Equal length is thus the only thing left to test; an
                    // "é" after an "e" takes two bytes instead of one and starts a new stretch.
                    if (stretch.count > 0 && bytes == stretch.bytes) {
                        ++stretch.count;
                        return;
                    }
                    // A run's characters are in the raw column as they come; the
                    // other columns take the runs whole.
                    flush_stretch(id);
                    stretch = Stretch { 1, element.counter, element.actor, bytes };
                    return;
                }
                // This element gets a row of its own, so the stretch before it has to be written
                // first.
                flush_stretch(id);
                // No reference means the element was inserted at the start of the sequence.
                auto ref = element.ref();
                KeyKind ref_kind = ref ? KeyKind::Elem : KeyKind::Head;
                if (!complex) {
                    if (!kept(element.id()))
                        return;
                    plain.clear();
                    tavrik_common::unicode::append_utf8(plain, static_cast<char32_t>(element.value));
                    // A deletion has no row of its own and appears only here, as the element's
                    // successor. The span points at this local, which lives until row has copied
                    // what it needs.
                    OpId del { element.del_counter, element.del_actor };
                    std::span<const OpId> succ = element.del_counter ? std::span<const OpId>(&del, 1) : std::span<const OpId>();
                    row(false, id, ref_kind, {}, ref.value_or(OpId {}), element.id(), true, Action::Set, VALUE_STRING,
                        plain, succ, false, false, {});
                    return;
                }
                // The insertion comes first and its updates directly after it, keyed by the
                // element's own id. The reader accepts an update only while its element is the
                // latest one inserted.
                stored_row(false, id, ref_kind, {}, ref.value_or(OpId {}), true, complex->insert);
                for (const auto& update : complex->updates)
                    stored_row(false, id, KeyKind::Elem, {}, element.id(), false, update);
            });
            // The next object has other object columns, so a stretch may not reach past the end of
            // this one.
            flush_stretch(id);
        }
        out.finish(op_columns);
    }

    // The order of the body is fixed: actors, heads, list of change columns, list of operation
    // columns, data of both in that order, and the index of each head.
    std::string body;
    write_uleb(body, chunk_actors.size());
    for (auto a : chunk_actors) {
        write_uleb(body, actors[a].size());
        body.append(actors[a]);
    }
    write_uleb(body, chunk_heads.size());
    for (const auto& head : chunk_heads)
        body.append(reinterpret_cast<const char*>(head.bytes.data()), head.bytes.size());
    // This may replace the columns by their deflated form, so the data is appended further down,
    // after both lists are written.
    write_columns(body, CHANGE_WORDS, change_columns);
    std::array<std::uint32_t, COL_COUNT> op_words = COLUMN_WORDS;
    // Predecessors belong to change chunks only.
    for (int slot : { COL_PRED_GROUP, COL_PRED_ACTOR, COL_PRED_COUNTER })
        op_columns[slot].clear();
    write_columns(body, op_words, op_columns);
    for (const auto& column : change_columns)
        body.append(column);
    for (const auto& column : op_columns)
        body.append(column);
    // For each head, its position among the chunk's changes, in the order of the heads above. The
    // document's index has to go through chunk_index because left out changes do not count.
    for (const auto& head : chunk_heads) {
        std::uint32_t index = find_change(head);
        write_uleb(body, chunk_index[index]);
    }

    std::string out;
    // The header takes at most 19 bytes: 4 of magic, 4 of checksum, 1 of chunk type and up to 10
    // for a 64 bit length in base 128.
    out.reserve(body.size() + 19);
    out.append(reinterpret_cast<const char*>(MAGIC.data()), 4);
    // Room for the checksum, which can be worked out only when the rest is in place.
    out.append(4, '\0');
    out.push_back(static_cast<char>(ChunkType::Document));
    write_uleb(out, body.size());
    out.append(body);
    // The checksum is the first four bytes of the hash, written over the zeros at offset 4.
    // load_document compares the same four bytes.
    auto checksum = change_hash(out);
    std::memcpy(out.data() + 4, checksum.bytes.data(), 4);

    // What a document chunk cannot hold follows as change chunks: changes
    // whose form cannot be rebuilt (and their descendants), then the queued
    // ones. Smaller changes are mostly hashes and actor ids, which do not compress.
    auto append = [&](const ChangeData& data) {
        // Chunks up to this size are appended as they are, without asking for a compressed form.
        constexpr std::size_t compress_above = 1024;
        if (data.bytes.size() > compress_above) {
            const std::string& compressed = data.compressed();
            // The plain bytes are used when compression gains nothing, so a chunk never grows by
            // it.
            if (compressed.size() < data.bytes.size()) {
                out.append(compressed);
                return;
            }
        }
        out.append(data.bytes);
    };
    if (!everything) {
        // Collected by ascending index, which is the order of application, so a change comes after
        // the ones it depends on.
        std::vector<std::uint32_t> rest;
        for (std::uint32_t i = 0; i < count; ++i)
            if (!changes[i].compactable)
                rest.push_back(i);
        for (const auto& data : change_chunks(rest))
            append(*data);
    }
    for (const auto& data : queue)
        append(*data);
    return out;
}

// Fills a document from one chunk. The target must be empty, because the chunk's change indexes
// are used directly as indexes into its changes. Parts are stored as they are read, so after an
// error the target is half filled and must be thrown away.
Result<void> Document::Impl::load_document(Document& into, const RawChunk& chunk)
{
    Impl& doc = *into.m_impl;
    // Checked before anything is parsed or stored.
    if (std::memcmp(change_hash(chunk.whole).bytes.data(), chunk.checksum.data(), 4) != 0)
        return invalid_document_chunk("checksum mismatch");
    // One Failure serves all readers and decoders below. They report only that they stopped, and
    // failure.failed() tells malformed data from a column that has simply ended.
    Failure failure;
    Reader reader(chunk.payload);

    std::uint64_t actor_count = 0;
    if (!reader.read_uleb(actor_count, failure))
        return invalid_document_chunk(failure.message);
    // Every actor takes at least its length byte, which bounds the count by the bytes that are
    // left.
    if (actor_count > reader.remaining())
        return invalid_document_chunk("actor list runs past the end of the chunk");
    // Maps the chunk's actor numbers to the document's. All ids read below go through it before
    // they are stored.
    std::vector<std::uint32_t> to_doc;
    std::string_view previous;
    for (std::uint64_t i = 0; i < actor_count; ++i) {
        std::uint64_t length = 0;
        std::string_view actor;
        if (!reader.read_uleb(length, failure))
            return invalid_document_chunk(failure.message);
        if (length > reader.remaining())
            return invalid_document_chunk("actor list runs past the end of the chunk");
        reader.read_bytes(static_cast<std::size_t>(length), actor, failure);
        if (actor.empty())
            return invalid_document_chunk("empty actor id");
        // Demanding a strict ascent also rules out duplicates, so two numbers of the chunk cannot
        // stand for the same actor.
        if (i > 0 && !(previous < actor))
            return invalid_document_chunk("actors out of order");
        previous = actor;
        to_doc.push_back(doc.intern_actor(actor));
    }
    std::uint64_t head_count = 0;
    if (!reader.read_uleb(head_count, failure))
        return invalid_document_chunk(failure.message);
    // Divided rather than multiplied so that a huge count cannot overflow. It also bounds the
    // vector allocated next, and every 32 byte read in the loop is known to fit.
    if (head_count > reader.remaining() / 32)
        return invalid_document_chunk("heads run past the end of the chunk");
    std::vector<ChangeHash> chunk_heads(static_cast<std::size_t>(head_count));
    for (auto& head : chunk_heads) {
        std::string_view bytes;
        reader.read_bytes(32, bytes, failure);
        std::memcpy(head.bytes.data(), bytes.data(), 32);
    }
    std::vector<ColumnMeta> change_metas, op_metas;
    if (!read_column_meta(reader, change_metas, failure) || !read_column_meta(reader, op_metas, failure))
        return invalid_document_chunk(failure.message);
    std::array<std::string_view, CHANGE_COLUMNS> change_columns {};
    Columns op_columns {};
    // Owns the inflated columns. The decoders below read through views into these strings, so they
    // have to live as long as the decoders do.
    std::vector<std::unique_ptr<std::string>> inflated;
    // Returns -1 for a word that is not in the table, which makes read_column_data pass over the
    // column.
    auto change_slot = [](std::uint32_t word) {
        auto found = std::find(CHANGE_WORDS.begin(), CHANGE_WORDS.end(), word);
        return found == CHANGE_WORDS.end() ? -1 : static_cast<int>(found - CHANGE_WORDS.begin());
    };
    auto op_slot = [](std::uint32_t word) {
        int slot = column_slot(word);
        // Predecessors belong to change chunks; here they are unknown.
        return slot >= COL_PRED_GROUP && slot <= COL_PRED_COUNTER ? -1 : slot;
    };
    if (!read_column_data(reader, change_metas, change_slot, change_columns, inflated, failure)
        || !read_column_data(reader, op_metas, op_slot, op_columns, inflated, failure))
        return invalid_document_chunk(failure.message);

    // The changes, in the order they were applied.
    struct Meta {
        // The last counter of each change, parallel to changes. The record needs the first counter
        // and the number of operations, and these are known only after all operation ids have been
        // read.
        std::uint64_t max_op = 0;
    };
    std::vector<Meta> metas;
    auto& changes = doc.changes;
    {
        RleDecoder<UIntCodec> actor(change_columns[CHANGE_ACTOR]), deps_group(change_columns[CHANGE_DEPS_GROUP]),
            extra_meta(change_columns[CHANGE_EXTRA_META]);
        DeltaDecoder seq(change_columns[CHANGE_SEQ]), max_op_column(change_columns[CHANGE_MAX_OP]),
            time(change_columns[CHANGE_TIME], true), deps_index(change_columns[CHANGE_DEPS_INDEX]);
        RleDecoder<StringCodec> message(change_columns[CHANGE_MESSAGE]);
        Reader extra_raw(change_columns[CHANGE_EXTRA_RAW]);
        // The latest sequence number per actor of the chunk, 0 before its first change.
        std::vector<std::uint32_t> seen_seq(to_doc.size(), 0);
        auto short_column = [&] { return invalid_document_chunk("change columns of different lengths"); };
        // The actor column decides how many changes there are. Every other column must then yield
        // an entry for each of them and have nothing left at the end.
        while (actor.present() && !actor.done()) {
            std::uint64_t value = 0;
            bool null = false;
            if (!actor.next(value, null, failure))
                return invalid_document_chunk(failure.failed() ? failure.message : "change columns of different lengths");
            if (changes.size() >= MAX_DOCUMENT_CHANGES)
                return invalid_document_chunk("too many changes in one document");
            if (null || value >= to_doc.size())
                return invalid_document_chunk("a change without a valid actor");
            const auto chunk_actor = static_cast<std::size_t>(value);
            ChangeRecord record;
            record.actor = to_doc[chunk_actor];
            std::uint64_t seq_value = 0, max_op_value = 0;
            if (!seq.next(seq_value, null, failure))
                return failure.failed() ? invalid_document_chunk(failure.message) : short_column();
            // An actor's changes must be numbered 1, 2, 3 without a gap and in this order, which
            // also keeps the cast to 32 bits in range.
            if (null || seq_value != std::uint64_t(seen_seq[chunk_actor]) + 1)
                return invalid_document_chunk("changes of an actor out of sequence");
            seen_seq[chunk_actor] = static_cast<std::uint32_t>(seq_value);
            record.seq = static_cast<std::uint32_t>(seq_value);
            if (!max_op_column.next(max_op_value, null, failure))
                return failure.failed() ? invalid_document_chunk(failure.message) : short_column();
            // MAX_COUNTER bounds the value, so the sums made with it further down stay well inside
            // 64 bits.
            if (null || max_op_value > MAX_COUNTER)
                return invalid_document_chunk("a change without a valid last operation");
            std::int64_t time_value = 0;
            if (!time.next_signed(time_value, null, failure))
                return failure.failed() ? invalid_document_chunk(failure.message) : short_column();
            record.time = null ? 0 : time_value;
            std::string_view message_value;
            if (!message.next(message_value, null, failure))
                return failure.failed() ? invalid_document_chunk(failure.message) : short_column();
            if (null)
                message_value = {};
            if (!tavrik_common::unicode::valid_utf8(message_value))
                return invalid_document_chunk("message is not UTF-8");
            std::uint64_t dep_count = 0;
            if (!deps_group.next(dep_count, null, failure))
                return failure.failed() ? invalid_document_chunk(failure.message) : short_column();
            if (null)
                dep_count = 0;
            // The change at index 3 can have at most three different parents, all earlier. This
            // stops an absurd count before the loop.
            if (dep_count > changes.size())
                return invalid_document_chunk("a dependency on a later change");
            record.deps_begin = static_cast<std::uint32_t>(doc.dep_indices.size());
            record.deps_count = static_cast<std::uint32_t>(dep_count);
            for (std::uint64_t d = 0; d < dep_count; ++d) {
                std::uint64_t dep = 0;
                if (!deps_index.next(dep, null, failure))
                    return failure.failed() ? invalid_document_chunk(failure.message) : short_column();
                // The change itself is not in the list yet, so a parent always has a smaller
                // index. That rules out cycles and a change depending on itself.
                if (null || dep >= changes.size())
                    return invalid_document_chunk("a dependency on a later change");
                // Found anew each time round, since push_back may move the vector. The search
                // covers only the entries of this change, which are the last ones.
                auto begin = doc.dep_indices.begin() + record.deps_begin;
                if (std::find(begin, doc.dep_indices.end(), static_cast<std::uint32_t>(dep)) != doc.dep_indices.end())
                    return invalid_document_chunk("a dependency listed twice");
                doc.dep_indices.push_back(static_cast<std::uint32_t>(dep));
            }
            std::uint64_t meta = 0;
            if (!extra_meta.next(meta, null, failure))
                return failure.failed() ? invalid_document_chunk(failure.message) : short_column();
            std::string_view extension;
            if (!null) {
                // Only the length is used; the type in the low four bits is not looked at. A null
                // entry leaves the extension empty and takes no bytes.
                std::uint64_t length = meta >> 4;
                if (length > extra_raw.remaining())
                    return invalid_document_chunk("extra data runs past the end of its column");
                extra_raw.read_bytes(static_cast<std::size_t>(length), extension, failure);
            }
            // Most changes have neither message nor extension, and these keep the default of
            // record.extra. The strings are copied because the views end with this function.
            if (!message_value.empty() || !extension.empty()) {
                record.extra = static_cast<std::uint32_t>(doc.extras.size());
                doc.extras.push_back(ChangeExtra { std::string(message_value), std::string(extension), nullptr });
            }
            metas.push_back({ max_op_value });
            changes.push_back(record);
        }
        if (failure.failed())
            return invalid_document_chunk(failure.message);
        // Each decoder must be used up: entries left over mean that its column describes more
        // changes than the actor column does.
        if (!seq.done() || !max_op_column.done() || !time.done() || !message.done() || !deps_group.done()
            || !deps_index.done() || !extra_meta.done() || !extra_raw.at_end())
            return short_column();
    }

    // The operations, straight into the objects they belong to, each
    // sequence in its stored order after checking that this is the order
    // its insertions make.
    std::vector<std::uint64_t> op_ids, successor_ids;
    {
        const OpOrder order = doc.order();
        RleDecoder<UIntCodec> obj_actor(op_columns[COL_OBJ_ACTOR]), obj_counter(op_columns[COL_OBJ_COUNTER]),
            key_actor(op_columns[COL_KEY_ACTOR]), id_actor(op_columns[COL_ID_ACTOR]), action(op_columns[COL_ACTION]),
            value_meta(op_columns[COL_VALUE_META]), succ_group(op_columns[COL_SUCC_GROUP]),
            succ_actor(op_columns[COL_SUCC_ACTOR]);
        DeltaDecoder key_counter(op_columns[COL_KEY_COUNTER]), id_counter(op_columns[COL_ID_COUNTER]),
            succ_counter(op_columns[COL_SUCC_COUNTER]);
        RleDecoder<StringCodec> key_string(op_columns[COL_KEY_STRING]), mark_name(op_columns[COL_MARK_NAME]);
        BooleanDecoder insert_column(op_columns[COL_INSERT]), expand(op_columns[COL_EXPAND]);
        Reader value_raw(op_columns[COL_VALUE_RAW]);
        // These three have a value in every row, so a chunk with operations cannot do without
        // them. No other column is demanded here.
        if (action.present() && (!insert_column.present() || !value_meta.present() || !succ_group.present()))
            return invalid_document_chunk("operations without an insert, value or successor column");

        // Translates an actor number of the chunk and refuses null or a number past the actor
        // list.
        auto actor_of = [&](std::uint64_t value, bool null, std::uint32_t& out) {
            if (null || value >= to_doc.size())
                return false;
            out = to_doc[static_cast<std::size_t>(value)];
            return true;
        };
        // Zero is refused because an OpId with counter 0 has its own meanings below: the head of a
        // sequence, or no deletion.
        auto counter_of = [](std::uint64_t value, bool null, std::uint32_t& out) {
            if (null || value == 0 || value > MAX_COUNTER)
                return false;
            out = static_cast<std::uint32_t>(value);
            return true;
        };

        // The object whose rows are being read.
        bool current_root = true;
        bool any_object = false;
        OpId current_obj;
        Object* object = nullptr;
        MapObject* map = &doc.root;
        // The operations of the key being read, null until the object's first key. It marks
        // whether current_key can be compared with.
        std::vector<StoredOp>* key_ops = nullptr;
        std::string_view current_key;
        // The element being read: a plain character until an update or a
        // property of its insertion says otherwise.
        struct Pending {
            bool open = false;
            bool plain = false;
            std::optional<OpId> ref;
            OpId id;
            char32_t character = 0;
            OpId deletion;
            StoredOp insert;
            std::vector<StoredOp> updates;
        } element;
        // Turns the plain form into a full operation once an update arrives, since the plain form
        // has room for a character and one deletion only. That deletion, or whatever the single
        // successor was, moves into the list of successors.
        auto to_stored = [&] {
            if (!element.plain)
                return;
            element.plain = false;
            element.insert = StoredOp {};
            element.insert.id = element.id;
            element.insert.action = Action::Set;
            element.insert.value_type = VALUE_STRING;
            tavrik_common::unicode::append_utf8(element.insert.raw, element.character);
            if (element.deletion.counter != 0)
                element.insert.succ.push_back(element.deletion);
        };
        // Hands the finished element to its sequence. An element is complete only when something
        // else follows, so this runs before the next insertion, before a change of object and
        // after the last row.
        auto flush_element = [&] {
            if (!element.open)
                return;
            if (element.plain)
                object->seq->append_plain(element.ref, element.id, element.character, element.deletion);
            else
                object->seq->append(element.ref, std::move(element.insert), std::move(element.updates), order);
            // The members were moved from, so they are put back into a known empty state for the
            // next element.
            element.insert = StoredOp {};
            element.updates.clear();
            element.open = false;
        };
        // The path of elements that the next insertion may follow.
        struct PathEntry {
            OpId id; // counter 0: the head
            OpId last_child;
        };
        // The head at the bottom, then elements that each were inserted after the one below them,
        // up to the latest. Elements popped from it can no longer be followed by an insertion.
        std::vector<PathEntry> path;
        std::vector<OpId> succ;

        std::uint64_t rows = 0;
        // The action column decides the number of rows. The loop also ends when that column is
        // malformed, which is told apart after it.
        for (;;) {
            std::uint64_t value = 0;
            bool null = false;
            if (!action.present() || !action.next(value, null, failure))
                break;
            if (++rows > MAX_DOCUMENT_OPS)
                return invalid_document_chunk("too many operations in one document");
            // Prefers the decoder's own message, if there is one, to the general one given here.
            auto fail = [&](std::string_view what) { return invalid_document_chunk(failure.failed() ? failure.message : what); };
            auto pull = [&](auto& decoder, auto& out, bool& is_null) { return decoder.next(out, is_null, failure); };
            // Action::Mark has the greatest value, so this keeps the cast below within the known
            // actions.
            if (null || value > static_cast<std::uint64_t>(Action::Mark))
                return fail("an operation with an unknown action");
            const auto op_action = static_cast<Action>(value);
            // The writer stores a deletion only as the successor of what it deleted.
            if (op_action == Action::Del)
                return fail("a deletion kept as an operation");

            std::uint64_t a = 0, c = 0;
            bool a_null = false, c_null = false;
            if (!pull(obj_actor, a, a_null) || !pull(obj_counter, c, c_null))
                return fail("operation columns of different lengths");
            bool obj_root = a_null && c_null;
            OpId obj;
            // Unless both parts are null, both must be valid; a null in just one of them is
            // malformed.
            if (!obj_root && (!actor_of(a, a_null, obj.actor) || !counter_of(c, c_null, obj.counter)))
                return fail("an operation with a malformed object id");

            std::uint64_t ka = 0, kc = 0;
            bool ka_null = false, kc_null = false, ks_null = false;
            std::string_view key;
            if (!pull(key_actor, ka, ka_null) || !pull(key_counter, kc, kc_null) || !pull(key_string, key, ks_null))
                return fail("operation columns of different lengths");
            // Exactly one of three shapes is accepted: a string alone, counter 0 with no actor, or
            // a full element id. Any mixture of them is an error.
            KeyKind key_kind = KeyKind::Map;
            OpId key_elem;
            if (!ks_null) {
                if (!ka_null || !kc_null || !tavrik_common::unicode::valid_utf8(key))
                    return fail("an operation with a malformed key");
            } else if (!kc_null && kc == 0 && ka_null) {
                key_kind = KeyKind::Head;
            } else if (actor_of(ka, ka_null, key_elem.actor) && counter_of(kc, kc_null, key_elem.counter)) {
                key_kind = KeyKind::Elem;
            } else {
                return fail("an operation with a malformed key");
            }

            std::uint64_t ia = 0, ic = 0;
            bool ia_null = false, ic_null = false;
            OpId id;
            if (!pull(id_actor, ia, ia_null) || !pull(id_counter, ic, ic_null))
                return fail("operation columns of different lengths");
            if (!actor_of(ia, ia_null, id.actor) || !counter_of(ic, ic_null, id.counter))
                return fail("an operation with a malformed id");

            bool insert = false;
            if (!insert_column.next(insert, failure))
                return fail("operation columns of different lengths");
            // Only a sequence has insertions, so a map key excludes one. An increment changes an
            // existing value and cannot bring an element into being.
            if (insert && (key_kind == KeyKind::Map || op_action == Action::Inc))
                return fail("a malformed insertion");
            if (!insert && key_kind == KeyKind::Head)
                return fail("an update of the head of a sequence");
            if (!insert && op_action == Action::Mark)
                return fail("a mark that is not an insertion");

            std::uint64_t meta = 0;
            bool meta_null = false;
            if (!pull(value_meta, meta, meta_null) || meta_null)
                return fail("operation columns of different lengths");
            const auto value_type = static_cast<std::uint8_t>(meta & 0x0f);
            std::string_view raw;
            // Compared in 64 bits before the cast, so the read that follows always fits.
            if ((meta >> 4) > value_raw.remaining())
                return fail("value runs past the end of its column");
            value_raw.read_bytes(static_cast<std::size_t>(meta >> 4), raw, failure);
            if (!valid_value(value_type, raw, failure))
                return fail("a malformed value");
            if (op_action == Action::Inc && value_type != VALUE_INT && value_type != VALUE_UINT)
                return fail("an increment by a value that is not an integer");

            std::uint64_t successors = 0;
            bool group_null = false;
            if (!pull(succ_group, successors, group_null) || group_null)
                return fail("operation columns of different lengths");
            if (successors > MAX_OP_PREDS)
                return fail("too many successors");
            succ.clear();
            for (std::uint64_t s = 0; s < successors; ++s) {
                std::uint64_t sa = 0, sc = 0;
                bool sa_null = false, sc_null = false;
                OpId successor;
                if (!pull(succ_actor, sa, sa_null) || !pull(succ_counter, sc, sc_null))
                    return fail("operation columns of different lengths");
                if (!actor_of(sa, sa_null, successor.actor) || !counter_of(sc, sc_null, successor.counter))
                    return fail("a malformed successor");
                if (std::find(succ.begin(), succ.end(), successor) != succ.end())
                    return fail("a successor listed twice");
                // The list is built with the document's order, the same as for every other
                // comparison of ids here.
                add_successor(succ, successor, order);
                // Packed as in op_ids, actor above counter. Successors are kept because a deletion
                // has no row: this is the only trace that its id exists, and the check of the
                // changes needs it.
                successor_ids.push_back(std::uint64_t(successor.actor) << 32 | successor.counter);
            }
            bool expand_value = false;
            if (!expand.next(expand_value, failure))
                return fail("operation columns of different lengths");
            std::string_view name;
            bool name_null = false;
            if (!pull(mark_name, name, name_null))
                return fail("operation columns of different lengths");
            if (!name_null && !tavrik_common::unicode::valid_utf8(name))
                return fail("mark name is not UTF-8");
            op_ids.push_back(std::uint64_t(id.actor) << 32 | id.counter);
            // Copies the row into an operation with its own strings, as raw and name are views
            // into the chunk or an inflated column. It is called only for rows that do not fit the
            // plain form.
            auto stored = [&] {
                StoredOp op;
                op.id = id;
                op.action = op_action;
                op.value_type = value_type;
                op.raw.assign(raw);
                op.expand = expand_value;
                if (!name_null) {
                    op.has_mark_name = true;
                    op.mark_name.assign(name);
                }
                op.succ = succ;
                return op;
            };

            // The object: the root first, then each object once, in Lamport order.
            if (obj_root != current_root || (!obj_root && !(obj == current_obj))) {
                // Going back to the root is refused, and so is an object that is not greater than
                // the last one, which also keeps an object's rows together. The first object has
                // none to be compared with, hence any_object.
                if (obj_root || (any_object && !order.less(current_obj, obj)))
                    return fail("objects out of order");
                // The pending element belongs to the object being left, so it is stored before
                // object changes.
                flush_element();
                // The row that made the object must have come earlier, as that is where the entry
                // is created.
                auto found = doc.objects.find(obj);
                if (found == doc.objects.end())
                    return fail("an operation on an unknown object");
                current_root = false;
                any_object = true;
                current_obj = obj;
                object = &found->second; // unordered_map keeps its elements in place
                // A null map marks a sequence; the branches below go by it.
                map = is_map_kind(object->kind) ? &object->map : nullptr;
                key_ops = nullptr;
                // Every sequence starts with the head alone on its path, and the first insertion
                // has to refer to it.
                path.assign(1, PathEntry {});
            }
            // The object is created as soon as its making row is read, so that its rows find it
            // later. The new entry may grow the table, but object and map still point to the right
            // place.
            if (is_make(op_action)) {
                Object made;
                made.kind = kind_of(op_action);
                if (!is_map_kind(made.kind))
                    made.seq = std::make_unique<Sequence>();
                if (!doc.objects.emplace(id, std::move(made)).second)
                    return fail("an object made twice");
            }

            if (map) {
                if (key_kind != KeyKind::Map)
                    return fail("a map operation with an element key");
                if (key_ops && key == current_key) {
                    // Operations of one key ascend strictly in Lamport order.
                    if (!order.less(key_ops->back().id, id))
                        return fail("operations of a key out of order");
                } else {
                    // Strictly ascending keys mean that a key's operations cannot be split into
                    // two groups.
                    if (key_ops && !(current_key < key))
                        return fail("keys out of order");
                    auto entry = map->entries.emplace(std::string(key), std::vector<StoredOp> {}).first;
                    key_ops = &entry->second;
                    // Refers to the key stored in the map, which stays where it is while more keys
                    // are added.
                    current_key = entry->first;
                }
                key_ops->push_back(stored());
                continue;
            }
            if (key_kind == KeyKind::Map)
                return fail("a sequence operation with a map key");
            if (!insert) {
                // An update has no search to find its element: it must directly follow the
                // insertion, or another update, of the element it names.
                if (!element.open || !(key_elem == element.id))
                    return fail("an update out of place");
                // Ids ascend from the insertion through all its updates, so it is enough to
                // compare with the latest.
                const OpId last = element.updates.empty() ? element.id : element.updates.back().id;
                if (!order.less(last, id))
                    return fail("an update out of place");
                to_stored();
                element.updates.push_back(stored());
                continue;
            }
            // An insertion follows its reference element, after the later
            // insertions at the same place (those with greater ids).
            flush_element();
            OpId ref = key_kind == KeyKind::Head ? OpId {} : key_elem;
            // Elements are stored like a tree walked depth first, so the reference must be on the
            // path. Take 5 and 1 inserted at the head and 2 after 1, stored as 5, 1, 2: reading 1
            // pops 5, and 2 then finds 1 on top.
            while (!path.empty() && !(path.back().id == ref))
                path.pop_back();
            if (path.empty())
                return fail("elements out of order");
            PathEntry& parent = path.back();
            // Insertions at the same place must descend, as with 5 before 1 above, and an element
            // must be greater than the one it follows. Together these allow one order only, so the
            // stored order can be taken without sorting.
            if ((parent.last_child.counter != 0 && !order.less(id, parent.last_child))
                || (ref.counter != 0 && !order.less(ref, id)))
                return fail("elements out of order");
            // Set before the push, which may move the path and leave parent dangling.
            parent.last_child = id;
            path.push_back(PathEntry { id, {} });
            element.open = true;
            element.ref = key_kind == KeyKind::Head ? std::nullopt : std::optional<OpId>(key_elem);
            element.id = id;
            element.deletion = {};
            element.plain = false;
            // The compact form has no room for an expand flag, a mark name or a second successor.
            // A single successor is taken as a deletion for now; should it turn out to be an
            // update, that row sends the element through to_stored.
            if (op_action == Action::Set && value_type == VALUE_STRING && !expand_value && name_null && succ.size() <= 1) {
                if (auto character = Sequence::plain_character(raw)) {
                    element.plain = true;
                    element.character = *character;
                    if (!succ.empty())
                        element.deletion = succ[0];
                }
            }
            if (!element.plain)
                element.insert = stored();
        }
        // The loop ends alike at the last row and at a malformed action column; here the second
        // becomes an error.
        if (failure.failed())
            return invalid_document_chunk(failure.message);
        flush_element();
        // As with the changes, entries left in any column mean that the columns disagree about the
        // number of rows.
        bool clean = obj_actor.done() && obj_counter.done() && key_actor.done() && key_counter.done()
            && key_string.done() && id_actor.done() && id_counter.done() && insert_column.done() && action.done()
            && value_meta.done() && value_raw.at_end() && succ_group.done() && succ_actor.done()
            && succ_counter.done() && expand.done() && mark_name.done();
        if (!clean)
            return invalid_document_chunk("operation columns of different lengths");
    }

    // Each operation belongs to the first change of its actor whose last
    // operation is not below it; a change's operations are the counters up
    // to its last one without a gap.
    {
        // With the actor in the upper half, sorting groups the ids by actor and puts each group in
        // counter order, as the walk below needs.
        sort_ids(op_ids);
        if (std::adjacent_find(op_ids.begin(), op_ids.end()) != op_ids.end())
            return invalid_document_chunk("an operation id used twice");
        // Repeats are normal here and are dropped, because one operation may succeed several
        // others.
        sort_ids(successor_ids);
        successor_ids.erase(std::unique(successor_ids.begin(), successor_ids.end()), successor_ids.end());
        std::vector<std::uint64_t> all;
        all.reserve(op_ids.size() + successor_ids.size());
        // A successor with a row of its own counts once; the others are the deletions. Rows 1, 2,
        // 3 with successors 3, 4 give 1, 2, 3, 4, which is every operation the changes must
        // account for.
        std::set_union(op_ids.begin(), op_ids.end(), successor_ids.begin(), successor_ids.end(), std::back_inserter(all));
        op_ids = {};
        successor_ids = {};

        // Filled in order of application, so each actor's changes stand in sequence order.
        std::vector<std::vector<std::uint32_t>> by_actor(doc.actors.size());
        for (std::uint32_t i = 0; i < changes.size(); ++i)
            by_actor[changes[i].actor].push_back(i);
        // Runs through all ids once, over all actors, since the ids are sorted by actor as the
        // outer loop is.
        std::size_t at = 0;
        for (std::uint32_t actor = 0; actor < doc.actors.size(); ++actor) {
            std::uint64_t covered = 0; // the greatest last operation so far
            for (auto index : by_actor[actor]) {
                const std::uint64_t last = metas[index].max_op;
                std::uint32_t count = 0;
                std::uint64_t first = 0;
                // Takes the ids up to the change's last counter. With last counters 3 and 7 and
                // the ids 1, 2, 3, 5, 6, 7 the first change gets 1 to 3 and the second 5 to 7; the
                // unused 4 between them is allowed.
                for (; at < all.size() && (all[at] >> 32) == actor && (all[at] & 0xffffffff) <= last; ++at) {
                    if (count == 0)
                        first = all[at] & 0xffffffff;
                    ++count;
                }
                auto& record = changes[index];
                // A change without operations starts after its last counter, the reverse of what
                // save_document writes. The start must itself be a valid counter.
                if (count == 0) {
                    if (last + 1 > MAX_COUNTER)
                        return invalid_document_chunk("counter too large");
                    record.start_op = static_cast<std::uint32_t>(last + 1);
                } else if (first + count - 1 != last || first <= covered) {
                    return invalid_document_chunk("a change whose operations are missing");
                } else {
                    record.start_op = static_cast<std::uint32_t>(first);
                }
                record.op_count = count;
                // The maximum, because a change without operations may name a last counter below
                // an earlier one.
                covered = std::max(covered, last);
            }
            // Ids of this actor beyond its last change belong to nobody; the same goes for an
            // actor with operations but no change.
            if (at < all.size() && (all[at] >> 32) == actor)
                return invalid_document_chunk("an operation outside every change");
        }
        if (at != all.size())
            return invalid_document_chunk("an operation outside every change");
    }

    // Rebuild every change to learn its hash; the heads must come out as the chunk says.
    std::vector<std::uint32_t> everything(changes.size());
    for (std::uint32_t i = 0; i < everything.size(); ++i)
        everything[i] = i;
    // The hashes used below are there only after this step. It needs the objects, the start and
    // the count of every change in place, which is why it comes last. Nothing is wanted of the
    // rebuilt bytes, so the callback is empty.
    auto rebuilt = doc.rebuild(everything, true, [](const RebuiltChange&) {});
    if (!rebuilt)
        return std::move(rebuilt).error();
    doc.reserve_changes(changes.size());
    std::vector<bool> parent(changes.size(), false);
    for (std::uint32_t i = 0; i < changes.size(); ++i) {
        const auto& change = changes[i];
        for (std::uint32_t d = 0; d < change.deps_count; ++d)
            parent[doc.dep_indices[change.deps_begin + d]] = true;
        // Changes of an actor come in sequence order, so the last one seen leaves the right
        // number.
        auto& state = doc.actor_state[change.actor];
        state.seq = change.seq;
        // For a change without operations this is the counter before its start. It counts for
        // max_end but not for max_op, which follows only real operations.
        std::uint64_t end = std::uint64_t(change.start_op) + change.op_count - 1;
        state.max_end = std::max(state.max_end, end);
        if (change.op_count > 0) {
            state.max_op = end;
            doc.max_op = std::max(doc.max_op, end);
        }
    }
    // A change that no other depends on is a head.
    for (std::uint32_t i = 0; i < changes.size(); ++i)
        if (!parent[i])
            doc.heads.insert(changes[i].hash);
    // Compared in order, so the chunk must list its heads sorted. As changes name their parents by
    // hash, a difference in any rebuilt change also alters the hashes of its descendants up to the
    // heads.
    if (!std::equal(doc.heads.begin(), doc.heads.end(), chunk_heads.begin(), chunk_heads.end()))
        return invalid_document_chunk("the heads do not match the changes");
    // The index of the heads may be missing. If there are any bytes, there must be one entry for
    // each head and nothing more.
    if (!reader.at_end()) {
        for (const auto& head : chunk_heads) {
            std::uint64_t index = 0;
            if (!reader.read_uleb(index, failure))
                return invalid_document_chunk(failure.message);
            // The bound is tested first, so the lookup stays inside the list.
            if (index >= changes.size() || !(changes[static_cast<std::size_t>(index)].hash == head))
                return invalid_document_chunk("the heads index does not match the heads");
        }
        if (!reader.at_end())
            return invalid_document_chunk("data after the heads index");
    }
    return {};
}

} // namespace tavrik_automerge
