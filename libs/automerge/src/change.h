// Change chunks: the chunk container, the parsed form of one change, a
// streaming reader over its operation columns and the canonical encoder.
#pragma once

#include "encoding.h"
#include "types.h"
#include "tavrik_automerge/automerge.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#ifndef TAVRIK_AUTOMERGE_MAX_CHANGE_OPS
// Operations one change may hold. It bounds the work a small malicious chunk
// can demand (a run-length column can claim billions of rows in a few bytes);
// larger local edits are split over several changes.
#define TAVRIK_AUTOMERGE_MAX_CHANGE_OPS (std::uint64_t(1) << 24)
#endif

namespace tavrik_automerge::detail {

inline constexpr std::uint64_t MAX_CHANGE_OPS = TAVRIK_AUTOMERGE_MAX_CHANGE_OPS;
// Local edits close a change after this many operations, which bounds the
// memory of a pending change when a very large text is written.
inline constexpr std::uint64_t MAX_LOCAL_CHANGE_OPS = std::min<std::uint64_t>(MAX_CHANGE_OPS, 1 << 20);
// Predecessors of one operation: one per concurrent value it replaces.
inline constexpr std::uint64_t MAX_OP_PREDS = 1 << 16;
// A compressed chunk or column is refused when it would inflate beyond this.
inline constexpr std::size_t MAX_INFLATED_CHANGE = std::size_t(1) << 28;

inline constexpr std::array<std::uint8_t, 4> MAGIC = { 0x85, 0x6f, 0x4a, 0x83 };

enum class ChunkType : std::uint8_t { Document = 0, Change = 1, CompressedChange = 2 };

// A column word's bit for DEFLATE-compressed data.
inline constexpr std::uint32_t COLUMN_DEFLATE = 8;

// Whether a column follows its predecessor in a chunk's column list (both
// without their DEFLATE bit; `previous` empty for the first column). A raw
// value column (type 7) belongs to the value metadata column of its own id
// (type 6), so it may stand only right after that; every peer refuses one
// on its own, whatever it holds and whether or not its id is known.
inline bool raw_value_column_alone(std::uint32_t word, std::optional<std::uint32_t> previous)
{
    return (word & 7) == 7 && previous != word - 1;
}

// Whether a column may follow its predecessor in a chunk's column list. The
// reference library orders column lists by the low byte of a column's word
// without its DEFLATE bit, which for ids from 16 on is not the id; a
// list out of that order is refused there, so here too. A column word not
// above the previous one is refused here as well: no writer gives a column
// twice.
inline bool column_out_of_order(std::uint64_t word, std::uint64_t previous)
{
    constexpr std::uint64_t NORMAL = 0xff & ~std::uint64_t(COLUMN_DEFLATE);
    return (word & ~std::uint64_t(COLUMN_DEFLATE)) <= (previous & ~std::uint64_t(COLUMN_DEFLATE))
        || (word & NORMAL) < (previous & NORMAL);
}

// The operation columns, in the ascending order of their column words
// (column id << 4 | type). Change chunks carry predecessors, document chunks
// successors; the other columns are common to both.
enum ColumnSlot : int {
    COL_OBJ_ACTOR,
    COL_OBJ_COUNTER,
    COL_KEY_ACTOR,
    COL_KEY_COUNTER,
    COL_KEY_STRING,
    COL_ID_ACTOR,
    COL_ID_COUNTER,
    COL_INSERT,
    COL_ACTION,
    COL_VALUE_META,
    COL_VALUE_RAW,
    COL_PRED_GROUP,
    COL_PRED_ACTOR,
    COL_PRED_COUNTER,
    COL_SUCC_GROUP,
    COL_SUCC_ACTOR,
    COL_SUCC_COUNTER,
    COL_EXPAND,
    COL_MARK_NAME,
    COL_COUNT,
};

inline constexpr std::array<std::uint32_t, COL_COUNT> COLUMN_WORDS = {
    0x01, 0x02, 0x11, 0x13, 0x15, 0x21, 0x23, 0x34, 0x42, 0x56, 0x57, 0x70, 0x71, 0x73, 0x80, 0x81, 0x83, 0x94, 0xa5,
};

// The slot of a column word (without its DEFLATE bit), or -1.
inline int column_slot(std::uint32_t word)
{
    auto found = std::find(COLUMN_WORDS.begin(), COLUMN_WORDS.end(), word);
    return found == COLUMN_WORDS.end() ? -1 : static_cast<int>(found - COLUMN_WORDS.begin());
}

using Columns = std::array<std::string_view, COL_COUNT>;

// One chunk of a byte sequence, with its payload still undecoded.
struct RawChunk {
    ChunkType type = ChunkType::Change;
    std::uint8_t type_byte = 0;
    std::array<std::uint8_t, 4> checksum {};
    std::string_view payload;
    std::string_view whole;
};

struct ChangeData {
    std::string bytes; // the uncompressed chunk
    ChangeHash hash;
    std::vector<ChangeHash> deps;
    // [0] is the author; the others follow in the order the change lists them.
    std::vector<std::string_view> actors;
    std::uint64_t seq = 0;
    std::uint64_t start_op = 0;
    std::int64_t time = 0;
    std::string_view message;
    // Bytes after the columns, which later versions may fill; part of the hash.
    std::string_view extra;
    Columns columns {};
    std::uint64_t op_count = 0;

    // The type 2 form that `save` writes for a large change: the one it was
    // read in, or made once on first use.
    const std::string& compressed() const;

private:
    friend Result<std::shared_ptr<const ChangeData>> change_from_chunk(const RawChunk& chunk);
    mutable std::once_flag m_compress_once;
    mutable std::string m_compressed;
};

// Reads the next chunk header and frames its payload.
bool read_chunk(Reader& reader, RawChunk& chunk, Failure& failure);

// A change from a type 1 or type 2 chunk, checksum verified and every
// operation checked.
Result<std::shared_ptr<const ChangeData>> change_from_chunk(const RawChunk& chunk);

// Raw DEFLATE, as chunks and columns use it. Inflating fails beyond `limit`
// bytes of output or on anything after the stream.
bool inflate_raw(std::string_view input, std::size_t limit, std::string& out);
enum class Deflate { Text, Numbers };
void deflate_raw(std::string_view input, std::string& out, Deflate kind);

// The SHA-256 digest that names a change, over its chunk from the type byte on.
ChangeHash change_hash(std::string_view chunk);

enum class KeyKind : std::uint8_t { Map, Head, Elem };

struct RawOpId {
    std::uint32_t counter = 0;
    std::uint32_t actor = 0; // index into the change's or the chunk's actors

    friend bool operator==(const RawOpId&, const RawOpId&) = default;
};

// Checks a scalar's bytes against its type code; unknown codes pass.
bool valid_value(std::uint8_t type, std::string_view raw, Failure& failure);

// One decoded row of the operation columns. Views point into the change.
struct OpRow {
    bool obj_root = true;
    RawOpId obj;
    KeyKind key_kind = KeyKind::Map;
    std::string_view key_string;
    RawOpId key_elem;
    bool insert = false;
    Action action = Action::Set;
    std::uint8_t value_type = VALUE_NULL;
    std::string_view value_raw;
    std::vector<RawOpId> preds;
    bool expand = false;
    std::optional<std::string_view> mark_name;
};

// Walks the operations of a change row by row; every structural rule of an
// operation is checked here.
class OpReader {
public:
    explicit OpReader(const ChangeData& change);

    // The next row; false at the end (then `finish`) or on a fault.
    bool next(OpRow& row);
    // After the last row: true when every column was used up exactly.
    bool finish();
    const Failure& failure() const { return m_failure; }
    std::uint64_t rows() const { return m_rows; }
    // Whether some operation names the actor at this index.
    bool actor_used(std::size_t index) const { return index < m_used.size() && m_used[index]; }

private:
    template<typename Decoder, typename T>
    bool pull(Decoder& decoder, T& value, bool& null);
    bool read_value(OpRow& row);
    bool use_actor(std::uint64_t actor);

    const ChangeData& m_change;
    Failure m_failure;
    std::uint64_t m_rows = 0;
    std::vector<bool> m_used;
    RleDecoder<UIntCodec> m_obj_actor, m_key_actor, m_action, m_value_meta, m_pred_group, m_pred_actor;
    RleDecoder<UIntCodec> m_obj_counter;
    DeltaDecoder m_key_counter, m_pred_counter;
    RleDecoder<StringCodec> m_key_string, m_mark_name;
    BooleanDecoder m_insert, m_expand;
    Reader m_value_raw;
};

// An operation to encode; views point into data that outlives the encoding.
struct ChangeOp {
    bool obj_root = true;
    RawOpId obj;
    KeyKind key_kind = KeyKind::Map;
    std::string_view key_string;
    RawOpId key_elem;
    bool insert = false;
    Action action = Action::Set;
    std::uint8_t value_type = VALUE_NULL;
    std::string_view raw;
    std::span<const RawOpId> preds; // in Lamport order
    bool expand = false;
    bool has_mark_name = false;
    std::string_view mark_name;
};

struct ChangeHeader {
    std::span<const ChangeHash> deps; // sorted
    std::span<const std::string_view> actors; // [0] the author, then the others sorted
    std::uint64_t seq = 0;
    std::uint64_t start_op = 0;
    std::int64_t time = 0;
    std::string_view message;
    std::string_view extra;
};

// Writes changes in the canonical uncompressed form: columns in ascending
// order, empty columns left out, every column in its canonical run form.
// One encoder is reused for many changes; its buffers stay allocated.
class ChangeEncoder {
public:
    // The chunk, valid until the next call; `hash` names it.
    std::string_view encode(const ChangeHeader& header, std::span<const ChangeOp> ops)
    {
        begin();
        for (const auto& op : ops)
            add(op);
        return finish(header);
    }
    // The same, one operation at a time.
    void begin();
    void add(const ChangeOp& op);
    std::string_view finish(const ChangeHeader& header);
    const ChangeHash& hash() const { return m_hash; }

private:
    bool m_any_mark = false;
    RleEncoder<UIntCodec> m_obj_actor, m_obj_counter, m_key_actor, m_action, m_value_meta, m_pred_group,
        m_pred_actor;
    DeltaEncoder m_key_counter, m_pred_counter;
    RleEncoder<StringCodec> m_key_string, m_mark_name;
    BooleanEncoder m_insert, m_expand;
    std::array<std::string, COL_COUNT> m_columns;
    std::string m_body;
    std::string m_chunk;
    ChangeHash m_hash;
};

} // namespace tavrik_automerge::detail
