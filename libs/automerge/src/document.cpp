#include "tavrik_automerge/automerge.h"

#include "change.h"
#include "sequence.h"
#include "text_diff.h"
#include "types.h"

#include "tavrik_common/random.h"
#include "tavrik_common/unicode.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace tavrik_automerge {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;
using namespace detail;

std::string ChangeHash::hex() const
{
    return tavrik_common::to_hex(bytes);
}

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

ObjKind kind_of(Action action)
{
    switch (action) {
    case Action::MakeList:
        return ObjKind::List;
    case Action::MakeText:
        return ObjKind::Text;
    case Action::MakeTable:
        return ObjKind::Table;
    default:
        return ObjKind::Map;
    }
}

bool is_map_kind(ObjKind kind)
{
    return kind == ObjKind::Map || kind == ObjKind::Table;
}

// One operation in document terms, from a received change or a local edit.
struct DocOp {
    OpId id;
    bool obj_root = true;
    OpId obj;
    KeyKind key_kind = KeyKind::Map;
    std::string_view key;
    OpId elem;
    bool insert = false;
    Action action = Action::Set;
    std::uint8_t value_type = VALUE_NULL;
    std::string_view raw;
    std::span<const OpId> preds;
};

struct MapObject {
    std::map<std::string, std::vector<StoredValue>, std::less<>> entries;
};

struct Object {
    ObjKind kind = ObjKind::Map;
    MapObject map;
    std::unique_ptr<Sequence> seq;
};

std::int64_t now_seconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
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

struct Document::Impl {
    struct ActorState {
        std::uint64_t seq = 0;
        std::uint64_t max_op = 0;
    };
    struct Record {
        std::shared_ptr<const ChangeData> data;
        std::vector<std::uint32_t> deps;
    };

    std::vector<std::string> actors;
    struct BytesHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view bytes) const noexcept { return std::hash<std::string_view> {}(bytes); }
    };
    std::unordered_map<std::string, std::uint32_t, BytesHash, std::equal_to<>> actor_index;
    std::vector<ActorState> actor_state;
    std::uint32_t self = 0;
    std::uint64_t max_op = 0;

    MapObject root;
    std::unordered_map<OpId, Object, OpIdHash> objects;

    std::vector<Record> changes;
    std::unordered_map<ChangeHash, std::uint32_t> by_hash;
    std::set<ChangeHash> heads;

    std::vector<std::shared_ptr<const ChangeData>> queue;
    std::unordered_set<ChangeHash> queued;
    std::unordered_multimap<ChangeHash, ChangeHash> waiting; // missing dependency -> queued change

    std::vector<ChangeOp> pending; // actor indices are the document's until commit
    std::uint64_t pending_start = 0;

    OpOrder order() const { return OpOrder { &actors }; }

    std::uint32_t intern_actor(std::string_view bytes)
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

    void set_random_actor()
    {
        std::array<std::uint8_t, 16> bytes;
        tavrik_common::random_bytes(bytes);
        self = intern_actor(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

    const std::vector<StoredValue>* root_values(std::string_view key) const
    {
        auto found = root.entries.find(key);
        return found == root.entries.end() ? nullptr : &found->second;
    }

    const StoredValue* winner(const std::vector<StoredValue>& values) const
    {
        const StoredValue* best = nullptr;
        for (const auto& value : values)
            if (!best || order().less(best->id, value.id))
                best = &value;
        return best;
    }

    std::vector<OpId> sorted_ids(const std::vector<StoredValue>* values) const
    {
        std::vector<OpId> ids;
        if (values)
            for (const auto& value : *values)
                ids.push_back(value.id);
        std::sort(ids.begin(), ids.end(), [&](const OpId& a, const OpId& b) { return order().less(a, b); });
        return ids;
    }

    Result<OpId> text_object(std::string_view key) const
    {
        const auto* values = root_values(key);
        const StoredValue* best = values ? winner(*values) : nullptr;
        if (!best || !best->is_object || best->kind != ObjKind::Text)
            return make_error(ErrorKind::InvalidInput, "No text object at the key \"" + std::string(key) + "\"");
        return best->id;
    }

    void apply_op(const DocOp& op)
    {
        if (op.action == Action::Inc || (op.action == Action::Mark && !op.insert))
            return; // counters and marks do not change what this document shows
        std::optional<StoredValue> value;
        if (op.action == Action::Set || is_make(op.action)) {
            value.emplace();
            value->id = op.id;
            value->is_object = is_make(op.action);
            value->kind = kind_of(op.action);
            value->type = op.value_type;
            value->raw.assign(op.raw);
        }
        if (is_make(op.action)) {
            Object object;
            object.kind = kind_of(op.action);
            if (!is_map_kind(object.kind))
                object.seq = std::make_unique<Sequence>();
            objects.emplace(op.id, std::move(object));
        }

        Object* target = nullptr;
        if (!op.obj_root)
            target = &objects.at(op.obj);
        if (!target || is_map_kind(target->kind)) {
            MapObject& map = target ? target->map : root;
            auto found = map.entries.find(op.key);
            if (found == map.entries.end()) {
                if (!value)
                    return;
                found = map.entries.emplace(std::string(op.key), std::vector<StoredValue> {}).first;
            }
            auto& values = found->second;
            std::erase_if(values, [&](const StoredValue& v) {
                return std::find(op.preds.begin(), op.preds.end(), v.id) != op.preds.end();
            });
            if (value)
                values.push_back(std::move(*value));
            if (values.empty())
                map.entries.erase(found);
            return;
        }
        Sequence& seq = *target->seq;
        if (op.insert) {
            std::optional<OpId> ref;
            if (op.key_kind == KeyKind::Elem)
                ref = op.elem;
            seq.insert(ref, op.id, op.action == Action::Mark ? std::nullopt : std::move(value), order());
        } else {
            seq.update(op.elem, op.preds, std::move(value));
        }
    }

    // Checks that every object and element a change refers to exists (or is
    // made by the change itself), so that applying it cannot fail halfway.
    // Insertions per sequence object of a change being applied.
    using InsertCounts = std::vector<std::pair<OpId, std::size_t>>;

    Result<void> validate(const ChangeData& data, const std::vector<std::uint32_t>& actor_map,
        InsertCounts& inserts) const
    {
        // What earlier operations of this change made, by row: objects, and
        // for insertions the object they went into (counter 0: none).
        constexpr std::uint8_t NOT_MADE = 0xff;
        std::vector<std::uint8_t> made(static_cast<std::size_t>(data.op_count), NOT_MADE);
        std::vector<OpId> inserted_into(static_cast<std::size_t>(data.op_count));
        const std::uint32_t author = actor_map[0];
        auto row_of = [&](const OpId& id, std::uint64_t rows) -> std::optional<std::size_t> {
            if (id.actor != author || id.counter < data.start_op || id.counter - data.start_op >= rows)
                return std::nullopt;
            return static_cast<std::size_t>(id.counter - data.start_op);
        };

        OpReader reader(data);
        OpRow row;
        std::uint64_t index = 0;
        for (; reader.next(row); ++index) {
            ObjKind kind = ObjKind::Map;
            OpId obj;
            const Object* existing = nullptr;
            if (!row.obj_root) {
                obj = OpId { row.obj.counter, actor_map[row.obj.actor] };
                if (auto found = objects.find(obj); found != objects.end()) {
                    existing = &found->second;
                    kind = existing->kind;
                } else if (auto here = row_of(obj, index); here && made[*here] != NOT_MADE) {
                    kind = static_cast<ObjKind>(made[*here]);
                } else {
                    return invalid_change("operation on an unknown object");
                }
            }
            if (is_map_kind(kind)) {
                if (row.key_kind != KeyKind::Map)
                    return invalid_change("map operation with an element key");
            } else {
                if (row.key_kind == KeyKind::Map)
                    return invalid_change("sequence operation with a map key");
                if (row.key_kind == KeyKind::Elem) {
                    OpId elem { row.key_elem.counter, actor_map[row.key_elem.actor] };
                    // Text written in one change mostly refers to its own earlier insertions.
                    auto here = row_of(elem, index);
                    bool known = here && inserted_into[*here].counter != 0 && inserted_into[*here] == obj;
                    if (!known)
                        known = existing && existing->seq->contains(elem);
                    if (!known)
                        return invalid_change("operation on an unknown element");
                }
                if (row.insert) {
                    inserted_into[index] = obj;
                    if (inserts.empty() || !(inserts.back().first == obj)) {
                        auto found = std::find_if(inserts.begin(), inserts.end(), [&](auto& e) { return e.first == obj; });
                        if (found == inserts.end())
                            inserts.emplace_back(obj, 0);
                        else
                            std::iter_swap(found, inserts.end() - 1);
                    }
                    ++inserts.back().second;
                }
            }
            if (is_make(row.action))
                made[index] = static_cast<std::uint8_t>(kind_of(row.action));
        }
        if (reader.failure().failed())
            return invalid_change(reader.failure().message);
        return {};
    }

    void record(std::shared_ptr<const ChangeData> data, std::uint32_t author)
    {
        Record entry;
        entry.deps.reserve(data->deps.size());
        for (const auto& dep : data->deps) {
            entry.deps.push_back(by_hash.at(dep));
            heads.erase(dep);
        }
        heads.insert(data->hash);
        by_hash.emplace(data->hash, static_cast<std::uint32_t>(changes.size()));
        auto& state = actor_state[author];
        state.seq = data->seq;
        if (data->op_count > 0) {
            state.max_op = data->start_op + data->op_count - 1;
            max_op = std::max(max_op, state.max_op);
        }
        entry.data = std::move(data);
        changes.push_back(std::move(entry));
    }

    Result<void> apply_change(const std::shared_ptr<const ChangeData>& data)
    {
        std::vector<std::uint32_t> actor_map;
        actor_map.reserve(data->actors.size());
        for (auto actor : data->actors)
            actor_map.push_back(intern_actor(actor));
        std::uint32_t author = actor_map[0];
        const auto& state = actor_state[author];
        if (data->seq != state.seq + 1)
            return invalid_change("change " + std::to_string(data->seq) + " of actor " + hex_of(data->actors[0])
                + " follows change " + std::to_string(state.seq));
        if (data->op_count > 0 && data->start_op <= state.max_op)
            return invalid_change("change reuses operation counters of its actor");
        InsertCounts inserts;
        auto valid = validate(*data, actor_map, inserts);
        if (!valid)
            return valid;
        for (const auto& [obj, count] : inserts)
            if (auto found = objects.find(obj); found != objects.end())
                found->second.seq->reserve(count);

        OpReader reader(*data);
        OpRow row;
        std::vector<OpId> preds;
        std::uint64_t counter = data->start_op;
        while (reader.next(row)) {
            DocOp op;
            op.id = OpId { counter++, author };
            op.obj_root = row.obj_root;
            op.obj = OpId { row.obj.counter, actor_map[row.obj.actor] };
            op.key_kind = row.key_kind;
            op.key = row.key_string;
            op.elem = OpId { row.key_elem.counter, actor_map[row.key_elem.actor] };
            op.insert = row.insert;
            op.action = row.action;
            op.value_type = row.value_type;
            op.raw = row.value_raw;
            preds.clear();
            for (const auto& pred : row.preds)
                preds.push_back(OpId { pred.counter, actor_map[pred.actor] });
            op.preds = preds;
            apply_op(op);
        }
        record(data, author);
        return {};
    }

    bool ready(const ChangeData& data) const
    {
        return std::all_of(data.deps.begin(), data.deps.end(), [&](const auto& dep) { return by_hash.count(dep); });
    }

    void enqueue(std::shared_ptr<const ChangeData> data)
    {
        queued.insert(data->hash);
        for (const auto& dep : data->deps)
            if (!by_hash.count(dep))
                waiting.emplace(dep, data->hash);
        queue.push_back(std::move(data));
    }

    // Applies the queued changes that `applied` made ready, and those they make ready in turn.
    Result<void> release(const ChangeHash& applied)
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
                if (!queued.count(candidate))
                    continue;
                auto it = std::find_if(queue.begin(), queue.end(), [&](const auto& q) { return q->hash == candidate; });
                if (!ready(**it))
                    continue;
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

    OpId push_local(ChangeOp op)
    {
        if (pending.size() >= MAX_LOCAL_CHANGE_OPS)
            commit({});
        if (pending.empty())
            pending_start = max_op + 1;
        OpId id { ++max_op, self };
        std::vector<OpId> preds;
        preds.reserve(op.preds.size());
        for (const auto& pred : op.preds)
            preds.push_back(OpId { pred.counter, pred.actor });
        DocOp doc_op;
        doc_op.id = id;
        doc_op.obj_root = op.obj_root;
        doc_op.obj = OpId { op.obj.counter, op.obj.actor };
        doc_op.key_kind = op.key_kind;
        doc_op.key = op.key_string;
        doc_op.elem = OpId { op.key_elem.counter, op.key_elem.actor };
        doc_op.insert = op.insert;
        doc_op.action = op.action;
        if (op.value) {
            doc_op.value_type = VALUE_STRING;
            doc_op.raw = *op.value;
        }
        doc_op.preds = preds;
        apply_op(doc_op);
        pending.push_back(std::move(op));
        return id;
    }

    void commit(const CommitOptions& options)
    {
        if (pending.empty())
            return;
        ChangeHeader header;
        header.deps.assign(heads.begin(), heads.end());
        header.seq = actor_state[self].seq + 1;
        header.start_op = pending_start;
        header.time = options.time.value_or(now_seconds());

        // The author is actor 0; every other actor the operations name follows in byte order.
        std::vector<bool> used(actors.size(), false);
        for (const auto& op : pending) {
            if (!op.obj_root)
                used[op.obj.actor] = true;
            if (op.key_kind == KeyKind::Elem)
                used[op.key_elem.actor] = true;
            for (const auto& pred : op.preds)
                used[pred.actor] = true;
        }
        used[self] = false;
        std::vector<std::uint32_t> others;
        for (std::uint32_t i = 0; i < used.size(); ++i)
            if (used[i])
                others.push_back(i);
        std::sort(others.begin(), others.end(), [&](auto a, auto b) { return actors[a] < actors[b]; });
        std::vector<std::uint32_t> to_change(actors.size(), 0);
        header.actors.push_back(actors[self]);
        for (std::size_t i = 0; i < others.size(); ++i) {
            to_change[others[i]] = static_cast<std::uint32_t>(i + 1);
            header.actors.push_back(actors[others[i]]);
        }
        for (auto& op : pending) {
            op.obj.actor = to_change[op.obj.actor];
            op.key_elem.actor = to_change[op.key_elem.actor];
            for (auto& pred : op.preds)
                pred.actor = to_change[pred.actor];
        }

        std::string bytes = encode_change(header, pending);
        pending.clear();
        Reader reader(bytes);
        Failure failure;
        RawChunk chunk;
        read_chunk(reader, chunk, failure);
        auto data = change_from_chunk(chunk).expect("a change this library encoded reads back");
        record(std::move(data), self);
    }

    // The changes the given ones stand for, applied or queued: duplicates dropped.
    Result<void> apply_all(std::span<const std::shared_ptr<const ChangeData>> incoming)
    {
        commit({});
        for (const auto& data : incoming) {
            if (by_hash.count(data->hash) || queued.count(data->hash))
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

    void splice(const OpId& text, std::size_t position, std::size_t delete_count, std::string_view insert)
    {
        Sequence& seq = *objects.at(text).seq;
        if (delete_count > 0) {
            for (const auto& elem : seq.visible_range(position, delete_count)) {
                auto preds = seq.visible_ops(elem);
                std::sort(preds.begin(), preds.end(), [&](const OpId& a, const OpId& b) { return order().less(a, b); });
                ChangeOp op;
                op.obj_root = false;
                op.obj = { text.counter, text.actor };
                op.key_kind = KeyKind::Elem;
                op.key_elem = { elem.counter, elem.actor };
                op.action = Action::Del;
                for (const auto& pred : preds)
                    op.preds.push_back({ pred.counter, pred.actor });
                push_local(std::move(op));
            }
        }
        if (insert.empty())
            return;
        std::optional<OpId> ref;
        if (position > 0)
            ref = seq.visible_at(position - 1);
        std::size_t offset = 0;
        while (offset < insert.size()) {
            std::size_t start = offset;
            tavrik_common::unicode::next_code_point(insert, offset);
            ChangeOp op;
            op.obj_root = false;
            op.obj = { text.counter, text.actor };
            if (ref) {
                op.key_kind = KeyKind::Elem;
                op.key_elem = { ref->counter, ref->actor };
            } else {
                op.key_kind = KeyKind::Head;
            }
            op.insert = true;
            op.action = Action::Set;
            op.value = std::string(insert.substr(start, offset - start));
            ref = push_local(std::move(op));
        }
    }
};

Document::Document() : m_impl(std::make_unique<Impl>())
{
    m_impl->set_random_actor();
}

Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Result<Document> Document::load(std::string_view bytes)
{
    std::vector<std::shared_ptr<const ChangeData>> changes;
    Reader reader(bytes);
    while (!reader.at_end()) {
        Failure failure;
        RawChunk chunk;
        if (!read_chunk(reader, chunk, failure))
            return invalid_document(failure.message);
        if (chunk.type == ChunkType::Document)
            return invalid_document("document chunks are not supported; expected change chunks");
        if (chunk.type != ChunkType::Change && chunk.type != ChunkType::CompressedChange)
            return invalid_document("unknown chunk type " + std::to_string(chunk.type_byte));
        auto data = change_from_chunk(chunk);
        if (!data)
            return std::move(data).error();
        changes.push_back(std::move(*data));
    }
    Document document;
    auto applied = document.m_impl->apply_all(changes);
    if (!applied)
        return std::move(applied).error();
    return document;
}

std::string Document::save()
{
    m_impl->commit({});
    std::string out;
    auto append = [&](const ChangeData& data) {
        // Smaller changes are mostly hashes and actor ids, which do not compress.
        constexpr std::size_t compress_above = 1024;
        if (data.bytes.size() > compress_above) {
            const std::string& compressed = data.compressed();
            if (compressed.size() < data.bytes.size()) {
                out.append(compressed);
                return;
            }
        }
        out.append(data.bytes);
    };
    for (const auto& record : m_impl->changes)
        append(*record.data);
    for (const auto& data : m_impl->queue)
        append(*data);
    return out;
}

void Document::set_actor_random()
{
    m_impl->commit({});
    m_impl->set_random_actor();
}

Result<void> Document::set_actor(std::span<const std::uint8_t> actor)
{
    if (actor.empty())
        return make_error(ErrorKind::InvalidInput, "An actor id cannot be empty");
    m_impl->commit({});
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

std::vector<ChangeHash> Document::heads()
{
    m_impl->commit({});
    return { m_impl->heads.begin(), m_impl->heads.end() };
}

std::optional<Value> Document::get(std::string_view key) const
{
    const auto* values = m_impl->root_values(key);
    if (!values)
        return std::nullopt;
    const StoredValue* best = m_impl->winner(*values);
    Value value;
    if (best->is_object)
        value.kind = best->kind == ObjKind::Text ? ValueKind::Text : ValueKind::Other;
    else if (best->type == VALUE_STRING) {
        value.kind = ValueKind::String;
        value.string = best->raw;
    }
    return value;
}

std::vector<std::string> Document::keys() const
{
    std::vector<std::string> out;
    out.reserve(m_impl->root.entries.size());
    for (const auto& [key, values] : m_impl->root.entries)
        out.push_back(key);
    return out;
}

Result<void> Document::put_str(std::string_view key, std::string_view value)
{
    if (!tavrik_common::unicode::valid_utf8(key) || !tavrik_common::unicode::valid_utf8(value))
        return make_error(ErrorKind::InvalidInput, "Keys and strings must be UTF-8");
    const auto* values = m_impl->root_values(key);
    if (values && values->size() == 1) {
        const auto& only = values->front();
        if (!only.is_object && only.type == VALUE_STRING && only.raw == value)
            return {};
    }
    ChangeOp op;
    op.key_string = key;
    op.action = Action::Set;
    op.value = std::string(value);
    for (const auto& id : m_impl->sorted_ids(values))
        op.preds.push_back({ id.counter, id.actor });
    m_impl->push_local(std::move(op));
    return {};
}

void Document::del(std::string_view key)
{
    const auto* values = m_impl->root_values(key);
    if (!values)
        return;
    ChangeOp op;
    op.key_string = key;
    op.action = Action::Del;
    for (const auto& id : m_impl->sorted_ids(values))
        op.preds.push_back({ id.counter, id.actor });
    m_impl->push_local(std::move(op));
}

Result<void> Document::put_text_object(std::string_view key)
{
    if (!tavrik_common::unicode::valid_utf8(key))
        return make_error(ErrorKind::InvalidInput, "Keys must be UTF-8");
    ChangeOp op;
    op.key_string = key;
    op.action = Action::MakeText;
    for (const auto& id : m_impl->sorted_ids(m_impl->root_values(key)))
        op.preds.push_back({ id.counter, id.actor });
    m_impl->push_local(std::move(op));
    return {};
}

Result<std::string> Document::text(std::string_view key) const
{
    OpId text = TAVRIK_TRY(m_impl->text_object(key));
    return m_impl->objects.at(text).seq->text(m_impl->order());
}

Result<void> Document::update_text(std::string_view key, std::string_view new_text)
{
    if (!tavrik_common::unicode::valid_utf8(new_text))
        return make_error(ErrorKind::InvalidInput, "Text must be UTF-8");
    OpId text = TAVRIK_TRY(m_impl->text_object(key));
    const Sequence& seq = *m_impl->objects.at(text).seq;
    std::string old_text;
    std::vector<std::size_t> ends;
    ends.reserve(seq.size());
    seq.for_each_visible(m_impl->order(), [&](std::string_view element) {
        old_text.append(element);
        ends.push_back(old_text.size());
    });
    std::vector<std::string_view> elements;
    elements.reserve(ends.size());
    std::size_t begin = 0;
    for (std::size_t end : ends) {
        elements.push_back(std::string_view(old_text).substr(begin, end - begin));
        begin = end;
    }
    std::size_t position = 0;
    for (const auto& edit : diff_text(elements, new_text)) {
        switch (edit.kind) {
        case TextEdit::Kind::Keep:
            position += edit.elements;
            break;
        case TextEdit::Kind::Delete:
            m_impl->splice(text, position, edit.elements, {});
            break;
        case TextEdit::Kind::Insert: {
            m_impl->splice(text, position, 0, edit.text);
            std::size_t offset = 0;
            while (offset < edit.text.size()) {
                tavrik_common::unicode::next_code_point(edit.text, offset);
                ++position;
            }
            break;
        }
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
    if (position > size || delete_count > size - position)
        return make_error(ErrorKind::InvalidInput, "Splice outside the text");
    m_impl->splice(text, position, delete_count, insert);
    return {};
}

Result<std::vector<Change>> Document::changes_since(std::span<const ChangeHash> heads)
{
    m_impl->commit({});
    const auto& changes = m_impl->changes;
    std::vector<bool> known(changes.size(), false);
    std::vector<std::uint32_t> stack;
    for (const auto& head : heads) {
        auto found = m_impl->by_hash.find(head);
        if (found == m_impl->by_hash.end())
            return make_error(ErrorKind::NotFound, "Unknown change " + head.hex());
        stack.push_back(found->second);
    }
    while (!stack.empty()) {
        std::uint32_t index = stack.back();
        stack.pop_back();
        if (known[index])
            continue;
        known[index] = true;
        for (auto dep : changes[index].deps)
            stack.push_back(dep);
    }
    std::vector<Change> out;
    for (std::size_t i = 0; i < changes.size(); ++i)
        if (!known[i])
            out.push_back(Change(changes[i].data));
    return out;
}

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
    for (const auto& data : m_impl->queue)
        for (const auto& dep : data->deps)
            if (!m_impl->by_hash.count(dep) && !m_impl->queued.count(dep))
                missing.insert(dep);
    return { missing.begin(), missing.end() };
}

} // namespace tavrik_automerge
