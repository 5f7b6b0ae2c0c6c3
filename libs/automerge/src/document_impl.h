// The inside of a Document: every operation of its history, kept by object
// and key (or element) with its successors, as a document chunk stores
// them, and the changes as metadata from which their chunks are rebuilt.
#pragma once

#include "change.h"
#include "sequence.h"
#include "types.h"

#include "tavrik_automerge/automerge.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavrik_automerge::detail {

struct MapObject {
    // Every operation at each key, in Lamport order; deletions only as successors.
    std::map<std::string, std::vector<StoredOp>, std::less<>> entries;
};

struct Object {
    ObjKind kind = ObjKind::Map;
    MapObject map;
    std::unique_ptr<Sequence> seq;
};

inline constexpr std::uint32_t NONE = 0xffffffff;

// One applied change. Its chunk is rebuilt from the kept operations when it
// is asked for, so the history costs little beyond the operations.
struct ChangeRecord {
    ChangeHash hash;
    std::int64_t time = 0;
    std::uint32_t actor = 0;
    std::uint32_t seq = 0;
    std::uint32_t start_op = 0;
    std::uint32_t op_count = 0;
    std::uint32_t deps_begin = 0; // into Impl::dep_indices
    std::uint32_t deps_count = 0;
    std::uint32_t extra = NONE; // into Impl::extras
    // Whether the change and all its ancestors are rebuilt exactly from the
    // kept operations, so that a document chunk can hold it.
    bool compactable = true;
};

struct ChangeExtra {
    std::string message;
    std::string extension; // bytes after the columns
    // The chunk as it came, for a change whose form cannot be rebuilt (one
    // a peer wrote with unusual column encodings, say).
    std::shared_ptr<const ChangeData> verbatim;
};

// An operation of a change being written locally; actors are the document's.
struct LocalOp {
    bool obj_root = true;
    OpId obj;
    KeyKind key_kind = KeyKind::Map;
    std::string key;
    OpId elem;
    bool insert = false;
    Action action = Action::Set;
    std::uint8_t value_type = VALUE_NULL;
    std::string raw;
    std::vector<OpId> preds; // in Lamport order
};

// A change rebuilt from the kept operations.
struct RebuiltChange {
    std::uint32_t index = 0;
    std::string_view chunk; // valid until the next change is rebuilt
    const ChangeHash* hash = nullptr;
};

} // namespace tavrik_automerge::detail

namespace tavrik_automerge {

struct Document::Impl {
    using ChangeData = detail::ChangeData;
    using OpId = detail::OpId;

    struct ActorState {
        std::uint32_t seq = 0;
        std::uint64_t max_op = 0; // the last counter of its changes with operations
        // The greatest last counter of its compactable changes (start - 1 for
        // an empty one); a change with operations below it cannot be told
        // apart from its neighbours in a document chunk.
        std::uint64_t max_end = 0;
        // False from its first change that is not compactable on: a document
        // chunk holds each actor's changes from the first without a gap.
        bool compact = true;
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

    detail::MapObject root;
    std::unordered_map<OpId, detail::Object, detail::OpIdHash> objects;

    std::vector<detail::ChangeRecord> changes;
    std::vector<std::uint32_t> dep_indices;
    std::vector<detail::ChangeExtra> extras;
    // Change hash -> index into `changes`: open addressing, at most half full.
    std::vector<std::uint32_t> hash_slots;
    std::set<ChangeHash> heads;

    std::vector<std::shared_ptr<const ChangeData>> queue;
    std::unordered_set<ChangeHash> queued;
    std::unordered_multimap<ChangeHash, ChangeHash> waiting; // missing dependency -> queued change

    std::vector<detail::LocalOp> pending;
    std::uint64_t pending_start = 0;
    detail::ChangeEncoder encoder;
    // The chunks of the latest local changes as commit encoded them (the
    // bytes a rebuild gives), so that handing out a change right after an
    // edit does not walk the whole document. Oldest first, a few at most.
    std::deque<std::pair<std::uint32_t, std::string>> recent_chunks;
    std::size_t recent_bytes = 0;
    void remember_chunk(std::uint32_t index, std::string_view chunk);

    detail::OpOrder order() const { return detail::OpOrder { &actors }; }

    std::uint32_t intern_actor(std::string_view bytes);
    void set_random_actor();

    // Change lookup by hash.
    std::uint32_t find_change(const ChangeHash& hash) const;
    bool knows(const ChangeHash& hash) const { return find_change(hash) != detail::NONE; }
    void index_change(std::uint32_t index);
    void reserve_changes(std::size_t count);

    // Values.
    const std::vector<detail::StoredOp>* root_ops(std::string_view key) const;
    const detail::StoredOp* winner(const std::vector<detail::StoredOp>& ops) const;
    std::vector<OpId> visible_ids(const std::vector<detail::StoredOp>* ops) const;
    Result<OpId> text_object(std::string_view key) const;

    // Applying changes.
    Result<void> apply_change(const std::shared_ptr<const ChangeData>& data);
    Result<void> apply_all(std::span<const std::shared_ptr<const ChangeData>> incoming);
    bool ready(const ChangeData& data) const;
    void enqueue(std::shared_ptr<const ChangeData> data);
    Result<void> release(const ChangeHash& applied);
    // Appends a change record and updates heads and actor state.
    std::uint32_t record(detail::ChangeRecord entry, std::span<const ChangeHash> deps, bool own_compactable,
        std::shared_ptr<const ChangeData> verbatim, std::string_view message, std::string_view extension);

    // Local edits.
    Result<void> room_for(std::uint64_t ops) const;
    OpId push_local(detail::LocalOp op);
    void commit(const CommitOptions& options);
    void splice(const OpId& text, std::size_t position, std::size_t delete_count, std::string_view insert);

    // Rebuilds the chunks of the given applied changes (ascending indices)
    // from the kept operations and calls `visit` with each, in that order.
    // With `verify`, the kept operations are checked to make exactly these
    // changes (for a document just read) and each hash is recorded.
    Result<void> rebuild(std::span<const std::uint32_t> wanted, bool verify,
        const std::function<void(const detail::RebuiltChange&)>& visit);
    // The chunks of the given applied changes, rebuilt or as they came.
    std::vector<std::shared_ptr<const ChangeData>> change_chunks(std::span<const std::uint32_t> wanted);

    // Document chunks.
    std::string save_document();
    static Result<void> load_document(Document& into, const detail::RawChunk& chunk);
};

} // namespace tavrik_automerge
