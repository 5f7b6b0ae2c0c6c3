// CRDT documents in the Automerge document and change format, as far as the
// sync client needs them: a root map whose values are strings or Text
// objects, changes exchanged byte for byte with other Automerge peers, and
// the document saved as one compacted document chunk. Values outside that
// model (numbers, counters, marks, nested objects) are kept and carried along.
//
// A Document is a value owned by one thread at a time; nothing here is
// shared or locked (Change values may be shared between threads). Edits
// collect into one pending change, which is closed (committed) explicitly by
// `commit` or implicitly by every call that looks at the history: `heads`,
// `changes_since`, `apply_changes`, `save` and `set_actor*`; an edit of more
// than a million operations is split over several changes.
//
// Errors are InvalidData for bytes that are not a valid change or document,
// and for changes that do not fit the document (a predecessor that is not an
// operation of the key or element written, say: such a change is refused
// whole and the document stays as it was); InvalidInput for edits that
// cannot be made, NotFound for unknown heads.
#pragma once

#include "tavrik_common/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_automerge {

using tavrik_common::Result;

// The SHA-256 digest that names a change (taken over its uncompressed chunk
// from the chunk type on, as every Automerge implementation does).
struct ChangeHash {
    std::array<std::uint8_t, 32> bytes {};

    // 64 lowercase hexadecimal digits.
    std::string hex() const;
    // Exactly 64 hexadecimal digits, either case; nothing otherwise.
    static std::optional<ChangeHash> from_hex(std::string_view text);

    friend auto operator<=>(const ChangeHash&, const ChangeHash&) = default;
};

namespace detail {
struct ChangeData;
}

// One change chunk, parsed and checked. Cheap to copy (the bytes are shared).
class Change {
public:
    // Reads one change chunk: an uncompressed (type 1) or DEFLATE-compressed
    // (type 2) chunk and nothing after it. Every column is decoded and checked
    // here; InvalidData with a message on any fault.
    static Result<Change> parse(std::string_view bytes);

    const ChangeHash& hash() const;
    // The uncompressed chunk, the form whose digest is `hash`.
    std::string_view bytes() const;
    std::vector<ChangeHash> deps() const;
    // The author's actor id as lowercase hexadecimal.
    std::string actor_hex() const;
    std::uint64_t seq() const;
    std::uint64_t start_op() const;
    // Seconds since the Unix epoch, as the author wrote it.
    std::int64_t time() const;
    std::uint64_t op_count() const;

private:
    friend class Document;
    explicit Change(std::shared_ptr<const detail::ChangeData> data) : m_data(std::move(data)) {}
    std::shared_ptr<const detail::ChangeData> m_data;
};

enum class ValueKind {
    String, // a string scalar
    Text,   // a Text object
    Other,  // any other scalar (number, boolean, ...) or object
};

struct Value {
    ValueKind kind = ValueKind::Other;
    // The string of a String; empty otherwise.
    std::string string;

    friend bool operator==(const Value&, const Value&) = default;
};

struct CommitOptions {
    // Seconds since the Unix epoch; the current time when absent.
    std::optional<std::int64_t> time;
};

class Document {
public:
    // A new empty document with a new random actor.
    Document();
    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Reads a sequence of chunks: document chunks, change chunks or a mix of
    // both (as `save` or an incremental save of another peer writes them);
    // the empty input gives an empty document. Every change of a document
    // chunk is rebuilt and the heads are checked against the chunk's.
    // Changes whose dependencies are missing are kept queued. The loaded
    // document gets a new random actor. InvalidData on any malformed or
    // inconsistent chunk.
    static Result<Document> load(std::string_view bytes);
    // One document chunk of the whole history, its large columns deflated.
    // Changes it cannot hold exactly as they came (with parts a later
    // version wrote, say) follow as change chunks with their descendants,
    // then the queued changes; loading the result gives the same heads,
    // history and bytes of every change.
    std::string save();

    // Gives the document a new random 16-byte actor id for its next changes.
    void set_actor_random();
    // A chosen actor id (not empty); InvalidInput otherwise.
    Result<void> set_actor(std::span<const std::uint8_t> actor);
    std::string actor_hex() const;

    // Closes the pending edits into one change; nothing when there are none.
    void commit(const CommitOptions& options = {});

    // The hashes of the changes nothing depends on, in ascending order.
    std::vector<ChangeHash> heads();

    // The visible value at a root key: the one written by the highest
    // operation among concurrent ones; nothing when the key is absent.
    std::optional<Value> get(std::string_view key) const;
    // The visible root keys in ascending byte order.
    std::vector<std::string> keys() const;

    // Puts a string scalar at a root key; putting the value the key already
    // holds alone does nothing. InvalidInput for text that is not UTF-8.
    // Every edit fails with InvalidInput once the document has used up the
    // 32-bit operation counters that every peer accepts.
    Result<void> put_str(std::string_view key, std::string_view value);
    // Removes the key's visible values (a concurrent put elsewhere survives);
    // nothing when the key is absent.
    Result<void> del(std::string_view key);
    // Puts a new, empty Text object at a root key.
    Result<void> put_text_object(std::string_view key);

    // The text of the Text object at a root key; InvalidInput when the key
    // holds no Text object.
    Result<std::string> text(std::string_view key) const;
    // Edits the Text object at a root key into `new_text`: the common prefix
    // and suffix are kept, the rest is diffed over extended grapheme clusters
    // and applied as deletions and insertions, so untouched stretches keep
    // their identity.
    Result<void> update_text(std::string_view key, std::string_view new_text);
    // Deletes `delete_count` characters at `position` and inserts `insert`
    // there. Positions count the text's elements: one per Unicode code point
    // for text written by this library or by the reference implementation.
    // InvalidInput when out of range or not UTF-8.
    Result<void> splice_text(std::string_view key, std::size_t position, std::size_t delete_count,
        std::string_view insert);

    // The applied changes that are not ancestors of `heads` (all of them for
    // no heads), in application order. NotFound for an unknown head.
    Result<std::vector<Change>> changes_since(std::span<const ChangeHash> heads);
    // Applies changes. Known ones (applied or queued) are skipped; one whose
    // dependencies are missing is queued and applied as soon as they arrive.
    // Each change is applied whole or not at all; on an error the changes
    // before it stay applied.
    Result<void> apply_changes(std::span<const Change> changes);
    // Dependencies of queued changes that are neither applied nor queued, in
    // ascending order.
    std::vector<ChangeHash> missing_deps() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace tavrik_automerge

template<>
struct std::hash<tavrik_automerge::ChangeHash> {
    std::size_t operator()(const tavrik_automerge::ChangeHash& hash) const noexcept
    {
        std::size_t value = 0;
        for (std::size_t i = 0; i < sizeof(value); ++i)
            value = (value << 8) | hash.bytes[i];
        return value;
    }
};
