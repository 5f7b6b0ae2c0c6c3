/*
 * Turns the chunk bytes of Automerge changes into checked ChangeData and writes operations back
 * out as chunks. Coming in, read_chunk frames a chunk, then change_from_chunk brings it into
 * uncompressed form, compares its hash with the stored checksum and hands the body to parse_body,
 * which runs an OpReader over the operation columns until they end. Going out, ChangeEncoder
 * gathers operations column by column between begin and finish, which then assembles body, chunk
 * and hash. The views in ChangeData point into its own bytes, so those must be complete before
 * parsing and unchanged afterwards.
 */
#include "change.h"

#include "tavrik_common/digest.h"
#include "tavrik_common/unicode.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace tavrik_automerge::detail {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;

namespace {

tavrik_common::Error invalid(std::string_view what)
{
    return make_error(ErrorKind::InvalidData, "Invalid Automerge change: " + std::string(what));
}

// Parses the change body at data.bytes[body_offset..] into `data`.
tavrik_common::Result<void> parse_body(ChangeData& data, std::size_t body_offset)
{
    Failure failure;
    // The reader runs over data.bytes itself, not over a copy, so the views stored below stay
    // valid as long as the ChangeData and its bytes do.
    Reader reader(std::string_view(data.bytes).substr(body_offset));

    std::uint64_t dep_count = 0;
    if (!reader.read_uleb(dep_count, failure))
        return invalid(failure.message);
    // A hash takes 32 bytes, so 100 remaining bytes allow at most 3 dependencies. Dividing avoids
    // an overflowing product, and checking before the resize keeps a false count from allocating
    // memory. It also means that the 32-byte reads in the loop cannot run short, which is why
    // their result is ignored.
    if (dep_count > reader.remaining() / 32)
        return invalid("dependency list runs past the end of the chunk");
    data.deps.resize(static_cast<std::size_t>(dep_count));
    for (auto& dep : data.deps) {
        std::string_view bytes;
        reader.read_bytes(32, bytes, failure);
        std::memcpy(dep.bytes.data(), bytes.data(), 32);
    }

    // Reads a length and then that many bytes. The length is compared as a 64-bit number before it
    // is narrowed to size_t.
    auto read_prefixed = [&](std::string_view& out) {
        std::uint64_t length = 0;
        if (!reader.read_uleb(length, failure))
            return false;
        if (length > reader.remaining())
            return failure.fail("a field runs past the end of the chunk");
        return reader.read_bytes(static_cast<std::size_t>(length), out, failure);
    };

    std::string_view author;
    if (!read_prefixed(author))
        return invalid(failure.message);
    if (author.empty())
        return invalid("empty actor id");
    // The author takes index 0 and the listed actors follow from 1. The actor columns of the
    // operations hold these indexes, so the order must not change.
    data.actors.push_back(author);
    if (!reader.read_uleb(data.seq, failure) || !reader.read_uleb(data.start_op, failure)
        || !reader.read_sleb(data.time, failure))
        return invalid(failure.message);
    if (data.seq == 0 || data.start_op == 0)
        return invalid("sequence number or start operation is zero");
    if (data.start_op > MAX_COUNTER)
        return invalid("counter too large");
    if (!read_prefixed(data.message))
        return invalid(failure.message);
    if (!tavrik_common::unicode::valid_utf8(data.message))
        return invalid("message is not UTF-8");

    std::uint64_t other_count = 0;
    if (!reader.read_uleb(other_count, failure))
        return invalid(failure.message);
    // Even the shortest entry needs one byte for its length, so a count above the remaining bytes
    // cannot be true.
    if (other_count > reader.remaining())
        return invalid("actor list runs past the end of the chunk");
    for (std::uint64_t i = 0; i < other_count; ++i) {
        std::string_view actor;
        if (!read_prefixed(actor))
            return invalid(failure.message);
        if (actor.empty())
            return invalid("empty actor id");
        // A repeated actor would have two indexes, and ids that mean the same operation would no
        // longer compare equal by index.
        if (std::find(data.actors.begin(), data.actors.end(), actor) != data.actors.end())
            return invalid("an actor id listed twice");
        data.actors.push_back(actor);
    }

    std::uint64_t column_count = 0;
    if (!reader.read_uleb(column_count, failure))
        return invalid(failure.message);
    // Each entry is a column word and a length of at least one byte each, hence the division by
    // two. This bounds the reserve below.
    if (column_count > reader.remaining() / 2)
        return invalid("column list runs past the end of the chunk");
    struct ColumnInfo {
        std::uint32_t word;
        std::uint64_t length;
    };
    std::vector<ColumnInfo> infos;
    infos.reserve(static_cast<std::size_t>(column_count));
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < column_count; ++i) {
        std::uint64_t word = 0;
        std::uint64_t length = 0;
        if (!reader.read_uleb(word, failure) || !reader.read_uleb(length, failure))
            return invalid(failure.message);
        // Checked at 64 bits because the word is narrowed to 32 bits further down, where a larger
        // one would pass for a different column.
        if (word > 0xffffffffu)
            return invalid("column id out of range");
        if (!infos.empty() && column_out_of_order(word, infos.back().word))
            return invalid("columns out of order");
        // Compression belongs to document chunks; every peer refuses it here.
        if (word & COLUMN_DEFLATE)
            return invalid("a compressed column in a change chunk");
        // The previous word must be exactly one lower: 0x57 passes directly after 0x56 and fails
        // after anything else or as the first column.
        if (raw_value_column_alone(static_cast<std::uint32_t>(word), infos.empty() ? std::nullopt : std::optional(infos.back().word)))
            return invalid("a raw value column without its metadata column");
        // Checking each length before adding it keeps one huge length from wrapping the sum. The
        // test after the loop then covers all lengths together, so the column reads further down
        // cannot run short.
        if (length > reader.remaining())
            return invalid("column data runs past the end of the chunk");
        total += length;
        infos.push_back({ static_cast<std::uint32_t>(word), length });
    }
    if (total > reader.remaining())
        return invalid("column data runs past the end of the chunk");
    // The predecessor group holds no columns (no operation has one) or an
    // actor and a delta-coded counter column, as the reference reads it.
    for (std::size_t i = 0; i < infos.size(); ++i) {
        if (infos[i].word != COLUMN_WORDS[COL_PRED_GROUP])
            continue;
        std::vector<std::uint32_t> types;
        // Columns of one group share the id in the bits above the lowest four. The list is in
        // ascending order, so the members directly follow the group word.
        for (std::size_t j = i + 1; j < infos.size() && infos[j].word >> 4 == infos[i].word >> 4; ++j)
            types.push_back(infos[j].word & 7);
        // For example 0x70, 0x71, 0x73 collects the types 1 and 3 and fits, as does 0x70 alone,
        // while 0x70 with only 0x71 is refused.
        const bool fits = types.empty() || (types.size() == 2 && (types[0] == 1 || types[0] == 2) && types[1] == 3);
        if (!fits)
            return invalid("mismatching columns in the predecessor group");
    }
    std::optional<std::uint32_t> group;
    for (const auto& info : infos) {
        std::string_view column;
        // The bytes are taken before deciding whether the column is wanted, because the data lies
        // back to back and a skipped column must still move the reader forward.
        reader.read_bytes(static_cast<std::size_t>(info.length), column, failure);
        // The columns after a group column that share its id are the group's
        // own: read as any of the known columns, they would be read where
        // the reference reads none.
        const std::uint32_t id = info.word >> 4;
        const bool in_group = group == id && (info.word & 7) != 0;
        // A type 0 word opens a group, members keep it open and any other word closes it. After
        // 0x70 the group is 7, 0x71 and 0x73 stay inside, and 0x94 ends it. With 0x50 ahead of it,
        // 0x56 counts as a member of group 5, so the value metadata slot stays empty.
        group = (info.word & 7) == 0 ? std::optional(id) : in_group ? group : std::nullopt;
        int slot = column_slot(info.word);
        if (in_group && id != COLUMN_WORDS[COL_PRED_GROUP] >> 4)
            continue;
        // Successors and operation ids are columns of document chunks; here
        // they are unknown, and readers skip what they do not know.
        if (slot < 0 || (slot >= COL_ID_ACTOR && slot <= COL_ID_COUNTER)
            || (slot >= COL_SUCC_GROUP && slot <= COL_SUCC_COUNTER))
            continue;
        data.columns[slot] = column;
    }
    // The check in the column list compares words only. This one catches a metadata column that is
    // listed with length zero in front of a raw column that has content.
    if (!data.columns[COL_VALUE_RAW].empty() && data.columns[COL_VALUE_META].empty())
        return invalid("a raw value column without its metadata column");
    // Whatever follows the columns is extension data, covered by the hash.
    reader.read_bytes(reader.remaining(), data.extra, failure);

    // The decoded rows are thrown away. This pass only establishes that each row obeys the rules,
    // counts the rows and notes which actors they name.
    OpReader ops(data);
    OpRow row;
    while (ops.next(row)) {
    }
    // A false from next means either the end or a fault, so the failure is looked at first. Only
    // after a regular end does finish check for leftover column data.
    if (ops.failure().failed() || !ops.finish())
        return invalid(ops.failure().message);
    data.op_count = ops.rows();
    // Operations are numbered on from start_op, so the last one has start_op + op_count - 1: a
    // start of 5 with 3 operations ends at 7. A change without operations has no last number to
    // check.
    if (data.op_count > 0 && data.start_op + data.op_count - 1 > MAX_COUNTER)
        return invalid("counter too large");
    // Starts at 1 because the author belongs in the list even when no operation names it.
    for (std::size_t i = 1; i < data.actors.size(); ++i)
        if (!ops.actor_used(i))
            return invalid("an actor that no operation refers to");
    return {};
}

} // namespace

// Raw DEFLATE, no zlib or gzip wrapper. Fails beyond `limit` bytes of output.
bool inflate_raw(std::string_view input, std::size_t limit, std::string& out)
{
    z_stream stream {};
    // zlib counts its input in a uInt, so a longer input would be cut by the cast below.
    if (input.size() > std::numeric_limits<uInt>::max())
        return false;
    // Negative window bits tell zlib to expect a bare DEFLATE stream, here with a window of up to
    // 32 KiB.
    if (inflateInit2(&stream, -15) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    char buffer[16384];
    int status = Z_OK;
    // Output is produced in pieces of at most 16 KiB and the limit is tested before each append,
    // so out never grows past it however far the input would expand. After a failure, out keeps
    // the pieces appended so far.
    while (status != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof(buffer);
        status = inflate(&stream, Z_NO_FLUSH);
        // Z_BUF_ERROR, which zlib returns when it can make no progress, also ends here as a
        // failure.
        if (status != Z_OK && status != Z_STREAM_END) {
            inflateEnd(&stream);
            return false;
        }
        std::size_t produced = sizeof(buffer) - stream.avail_out;
        // The limit applies to the whole of out, including whatever it held before the call.
        if (out.size() + produced > limit) {
            inflateEnd(&stream);
            return false;
        }
        out.append(buffer, produced);
        if (status == Z_OK && produced == 0 && stream.avail_in == 0) {
            inflateEnd(&stream); // truncated stream
            return false;
        }
    }
    bool clean = stream.avail_in == 0; // nothing may follow the stream
    inflateEnd(&stream);
    return clean;
}

// Appends the compressed stream behind whatever out already holds.
void deflate_raw(std::string_view input, std::string& out, Deflate kind)
{
    z_stream stream {};
    // Text gains from a thorough search for earlier strings; columns of
    // numbers mostly repeat short patterns, which the fastest level finds.
    deflateInit2(&stream, kind == Deflate::Text ? Z_DEFAULT_COMPRESSION : Z_BEST_SPEED, Z_DEFLATED, -15, 8,
        Z_DEFAULT_STRATEGY);
    std::size_t start = out.size();
    // deflateBound gives the largest size the stream can take, so one deflate call with Z_FINISH
    // completes it and no output loop is needed.
    out.resize(start + deflateBound(&stream, static_cast<uLong>(input.size())));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + start);
    stream.avail_out = static_cast<uInt>(out.size() - start);
    deflate(&stream, Z_FINISH);
    // total_out counts this stream alone, so start is added back: 10 earlier bytes and a stream of
    // 40 leave 50.
    out.resize(start + stream.total_out);
    deflateEnd(&stream);
}

// The chunk must hold at least 8 bytes, as substr throws when asked to start past the end.
ChangeHash change_hash(std::string_view chunk)
{
    // One digest context per thread: hashing every change of a large
    // document is a hot path, and a fresh context per digest costs as much
    // as the digest of a small change.
    struct Context {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        ~Context()
        {
            EVP_MD_free(md);
            EVP_MD_CTX_free(ctx);
        }
    };
    thread_local Context context;
    ChangeHash hash;
    unsigned int length = 0;
    // The first 8 bytes are the magic and the checksum. The checksum is itself taken from this
    // hash, so it cannot be covered by it, and the encoder can hash a chunk before filling it in.
    std::string_view hashed = chunk.substr(8);
    // If the context could not be set up or a digest step fails, the common helper computes the
    // digest instead, so the caller has no error to handle.
    if (!context.ctx || !context.md || !EVP_DigestInit_ex(context.ctx, context.md, nullptr)
        || !EVP_DigestUpdate(context.ctx, hashed.data(), hashed.size())
        || !EVP_DigestFinal_ex(context.ctx, hash.bytes.data(), &length))
        hash.bytes = tavrik_common::sha256(hashed);
    return hash;
}

bool valid_value(std::uint8_t type, std::string_view raw, Failure& failure)
{
    switch (type) {
    case VALUE_NULL:
    case VALUE_FALSE:
    case VALUE_TRUE:
        return raw.empty() || failure.fail("a null or boolean value with content");
    case VALUE_UINT: {
        Reader reader(raw);
        std::uint64_t value = 0;
        // The bytes must be exactly one number: anything left behind it makes the value malformed.
        if (!reader.read_uleb(value, failure) || !reader.at_end())
            return failure.fail("malformed unsigned integer value");
        return true;
    }
    case VALUE_INT:
    case VALUE_COUNTER:
    case VALUE_TIMESTAMP: {
        Reader reader(raw);
        std::int64_t value = 0;
        if (!reader.read_sleb(value, failure) || !reader.at_end())
            return failure.fail("malformed integer value");
        return true;
    }
    case VALUE_FLOAT:
        return raw.size() == 8 || failure.fail("a float value that is not 8 bytes long");
    case VALUE_STRING:
        return tavrik_common::unicode::valid_utf8(raw) || failure.fail("a string value that is not UTF-8");
    default:
        return true; // bytes, and value types of later versions, are kept as they are
    }
}

// Leaves the reader just past the chunk, so repeated calls step through a sequence of chunks. Only
// the frame is checked here: the checksum is copied out for change_from_chunk to compare.
bool read_chunk(Reader& reader, RawChunk& chunk, Failure& failure)
{
    std::size_t start = reader.offset();
    // The shortest header is 4 magic bytes, 4 checksum bytes, the type byte and one length byte.
    // With these 10 present, the magic can be read without looking at the result.
    if (reader.remaining() < 10)
        return failure.fail("truncated chunk header");
    std::string_view magic;
    reader.read_bytes(4, magic, failure);
    if (std::memcmp(magic.data(), MAGIC.data(), 4) != 0)
        return failure.fail("not an Automerge chunk (bad magic bytes)");
    std::string_view checksum;
    if (!reader.read_bytes(4, checksum, failure) || !reader.read_byte(chunk.type_byte, failure))
        return failure.fail("truncated chunk header");
    std::memcpy(chunk.checksum.data(), checksum.data(), 4);
    std::uint64_t length = 0;
    if (!reader.read_uleb(length, failure))
        return false;
    if (length > reader.remaining())
        return failure.fail("truncated chunk");
    if (!reader.read_bytes(static_cast<std::size_t>(length), chunk.payload, failure))
        return false;
    // The cast accepts any byte, so type can hold a value outside the enum. Whoever uses the chunk
    // has to refuse types it does not handle, as change_from_chunk does.
    chunk.type = static_cast<ChunkType>(chunk.type_byte);
    // The whole chunk lies contiguously before the reader's position.
    chunk.whole = std::string_view(magic.data(), reader.offset() - start);
    return true;
}

Result<std::shared_ptr<const ChangeData>> change_from_chunk(const RawChunk& chunk)
{
    auto data = std::make_shared<ChangeData>();
    std::size_t body_offset = 0;
    if (chunk.type == ChunkType::Change) {
        data->bytes.assign(chunk.whole);
        // The payload is the tail of the whole chunk, so the difference in size is the length of
        // the header.
        body_offset = chunk.whole.size() - chunk.payload.size();
    } else if (chunk.type == ChunkType::CompressedChange) {
        // A change is named by the hash of its uncompressed chunk, so that form is rebuilt here
        // with its own type byte and length, both of which the hash covers.
        std::string body;
        if (!inflate_raw(chunk.payload, MAX_INFLATED_CHANGE, body))
            return invalid("compressed change does not inflate");
        // Room for the longest header: 4 magic bytes, 4 checksum bytes, 1 type byte and at most 10
        // bytes for a 64-bit LEB128 length.
        data->bytes.reserve(body.size() + 19);
        data->bytes.append(reinterpret_cast<const char*>(MAGIC.data()), 4);
        // A compressed chunk carries the checksum of its uncompressed form, so it is copied
        // unchanged and one comparison below serves both types.
        data->bytes.append(reinterpret_cast<const char*>(chunk.checksum.data()), 4);
        data->bytes.push_back(static_cast<char>(ChunkType::Change));
        write_uleb(data->bytes, body.size());
        body_offset = data->bytes.size();
        data->bytes.append(body);
        data->m_compressed.assign(chunk.whole); // saved again as it came
    } else {
        return invalid("not a change chunk");
    }
    // Hashing comes before parsing, so damaged bytes are reported as a checksum mismatch and not
    // as some odd structural fault.
    data->hash = change_hash(data->bytes);
    if (std::memcmp(data->hash.bytes.data(), chunk.checksum.data(), 4) != 0)
        return make_error(ErrorKind::InvalidData, "Invalid Automerge change: checksum mismatch");
    // From here on data->bytes must not change, since the parsed fields are views into it.
    auto parsed = parse_body(*data, body_offset);
    if (!parsed)
        return std::move(parsed).error();
    return std::shared_ptr<const ChangeData>(std::move(data));
}

const std::string& ChangeData::compressed() const
{
    // Changes are shared as const objects, so several threads may ask at once. call_once lets one
    // of them build the string while the others wait, and later calls return the same string.
    std::call_once(m_compress_once, [this] {
        // Already filled when the change was read from a compressed chunk.
        if (!m_compressed.empty())
            return;
        Reader reader(bytes);
        Failure failure;
        RawChunk chunk;
        // The result is not looked at: bytes is taken to be one complete chunk, as
        // change_from_chunk leaves it.
        read_chunk(reader, chunk, failure);
        std::string deflated;
        deflate_raw(chunk.payload, deflated, Deflate::Text);
        m_compressed.reserve(deflated.size() + 19);
        // Magic and checksum carry over as they are, because the checksum belongs to the
        // uncompressed form. Only the type, the length and the payload differ.
        m_compressed.append(bytes, 0, 8);
        m_compressed.push_back(static_cast<char>(ChunkType::CompressedChange));
        write_uleb(m_compressed, deflated.size());
        m_compressed.append(deflated);
    });
    return m_compressed;
}

// Keeps a reference to the change, and the rows it yields hold views into the change's bytes, so
// the change must outlive both. m_used starts with one false flag for each listed actor.
OpReader::OpReader(const ChangeData& change)
    : m_change(change)
    , m_used(change.actors.size(), false)
    , m_obj_actor(change.columns[COL_OBJ_ACTOR])
    , m_key_actor(change.columns[COL_KEY_ACTOR])
    , m_action(change.columns[COL_ACTION])
    , m_value_meta(change.columns[COL_VALUE_META])
    , m_pred_group(change.columns[COL_PRED_GROUP])
    , m_pred_actor(change.columns[COL_PRED_ACTOR])
    , m_obj_counter(change.columns[COL_OBJ_COUNTER])
    , m_key_counter(change.columns[COL_KEY_COUNTER])
    , m_pred_counter(change.columns[COL_PRED_COUNTER])
    , m_key_string(change.columns[COL_KEY_STRING])
    , m_mark_name(change.columns[COL_MARK_NAME])
    , m_insert(change.columns[COL_INSERT])
    , m_expand(change.columns[COL_EXPAND])
    , m_value_raw(change.columns[COL_VALUE_RAW])
{
}

// For columns that owe an entry to the current row, so running out is a fault. The action column
// is read without it, because there the end of the data is the regular end of the operations.
template<typename Decoder, typename T>
bool OpReader::pull(Decoder& decoder, T& value, bool& null)
{
    if (decoder.next(value, null, m_failure))
        return true;
    return m_failure.fail("columns of different lengths");
}

// Actor indexes from object ids, element keys and predecessors all pass through here. It checks
// the range and sets the flag by which parse_body later finds actors that nothing refers to.
bool OpReader::use_actor(std::uint64_t actor)
{
    if (actor >= m_used.size())
        return m_failure.fail("actor index out of range");
    m_used[static_cast<std::size_t>(actor)] = true;
    return true;
}

bool OpReader::read_value(OpRow& row)
{
    // Every peer reads a value for every operation: a missing column is not
    // a column of nulls.
    if (!m_value_meta.present())
        return m_failure.fail("operations without a value metadata column");
    std::uint64_t meta = 0;
    bool null = false;
    if (!pull(m_value_meta, meta, null))
        return false;
    if (null)
        return m_failure.fail("a null in the value metadata column");
    // The low four bits are the type and the rest is the length in bytes: 0x36 means type code 6
    // with 3 bytes. The raw column has no separators, so these lengths are the only thing that
    // divides it into values.
    row.value_type = static_cast<std::uint8_t>(meta & 0x0f);
    std::uint64_t length = meta >> 4;
    if (length > m_value_raw.remaining())
        return m_failure.fail("value runs past the end of its column");
    m_value_raw.read_bytes(static_cast<std::size_t>(length), row.value_raw, m_failure);
    return valid_value(row.value_type, row.value_raw, m_failure);
}

// The action column sets the number of rows, and the other columns must keep pace with it. The row
// is reused between calls and fields that do not apply keep older contents, so look at obj_root
// before obj and at key_kind before key_string or key_elem.
bool OpReader::next(OpRow& row)
{
    if (m_failure.failed())
        return false;
    if (!m_action.present())
        return false; // no action column: no operations
    std::uint64_t action = 0;
    bool null = false;
    if (!m_action.next(action, null, m_failure))
        return false; // the end, or a fault already recorded
    if (++m_rows > MAX_CHANGE_OPS)
        return m_failure.fail("too many operations in one change");
    if (null)
        return m_failure.fail("operation without an action");
    // Compared before the cast, so row.action never holds a code above Mark.
    if (action > static_cast<std::uint64_t>(Action::Mark))
        return m_failure.fail("unknown operation action " + std::to_string(action));
    row.action = static_cast<Action>(action);

    std::uint64_t obj_actor = 0, obj_counter = 0;
    bool obj_actor_null = false, obj_counter_null = false;
    if (!pull(m_obj_actor, obj_actor, obj_actor_null) || !pull(m_obj_counter, obj_counter, obj_counter_null))
        return false;
    // Both null means the root object and both set means an object id. Nothing else is accepted.
    if (obj_actor_null != obj_counter_null)
        return m_failure.fail("object id with only one of actor and counter");
    row.obj_root = obj_actor_null;
    if (!row.obj_root) {
        if (!use_actor(obj_actor))
            return false;
        if (obj_counter == 0)
            return m_failure.fail("object id with counter zero");
        if (obj_counter > MAX_COUNTER)
            return m_failure.fail("counter too large");
        // The range checks have to come before these casts, which would silently drop the high
        // bits of a larger number.
        row.obj = { static_cast<std::uint32_t>(obj_counter), static_cast<std::uint32_t>(obj_actor) };
    }

    std::uint64_t key_actor = 0, key_counter = 0;
    bool key_actor_null = false, key_counter_null = false, key_string_null = false;
    std::string_view key_string;
    if (!pull(m_key_actor, key_actor, key_actor_null) || !pull(m_key_counter, key_counter, key_counter_null)
        || !pull(m_key_string, key_string, key_string_null))
        return false;
    // Three columns encode three kinds of key. A string with null actor and counter is a map key,
    // a null actor with counter 0 is the head of a sequence, and actor 1 with counter 7 is the
    // element that operation created. Other combinations are refused.
    if (!key_string_null) {
        if (!key_actor_null || !key_counter_null)
            return m_failure.fail("operation with both a map key and an element key");
        if (!tavrik_common::unicode::valid_utf8(key_string))
            return m_failure.fail("map key is not UTF-8");
        row.key_kind = KeyKind::Map;
        row.key_string = key_string;
    } else if (key_counter_null) {
        return m_failure.fail("operation without a key");
    } else if (key_counter == 0) {
        if (!key_actor_null)
            return m_failure.fail("element key with counter zero");
        row.key_kind = KeyKind::Head;
    } else {
        if (key_actor_null)
            return m_failure.fail("element key without an actor");
        if (!use_actor(key_actor))
            return false;
        if (key_counter > MAX_COUNTER)
            return m_failure.fail("counter too large");
        row.key_kind = KeyKind::Elem;
        row.key_elem = { static_cast<std::uint32_t>(key_counter), static_cast<std::uint32_t>(key_actor) };
    }

    if (!m_insert.present())
        return m_failure.fail("operations without an insert column");
    bool insert = false;
    if (!m_insert.next(insert, m_failure))
        return m_failure.fail("columns of different lengths");
    row.insert = insert;
    // An insertion names the element it goes after, or the head, so a map key makes no sense for
    // it. The head is only such a position and holds nothing an update could change.
    if (insert) {
        if (row.key_kind == KeyKind::Map)
            return m_failure.fail("insertion with a map key");
        if (row.action == Action::Del || row.action == Action::Inc)
            return m_failure.fail("insertion of a deletion or an increment");
    } else if (row.key_kind == KeyKind::Head) {
        return m_failure.fail("update of the head of a sequence");
    } else if (row.action == Action::Mark) {
        // Marks are boundaries inserted into a text, never updates of an
        // element or a key (which one peer shows as a value, another not).
        return m_failure.fail("a mark that is not an insertion");
    }
    // The root is a map, so its entries are reached by string keys only.
    if (row.obj_root && row.key_kind != KeyKind::Map)
        return m_failure.fail("root operation without a map key");

    if (!read_value(row))
        return false;
    // Has to follow read_value, which sets the type for this row.
    if (row.action == Action::Inc && row.value_type != VALUE_INT && row.value_type != VALUE_UINT)
        return m_failure.fail("an increment by a value that is not an integer");

    if (!m_pred_group.present())
        return m_failure.fail("operations without a predecessor column");
    std::uint64_t pred_count = 0;
    bool pred_null = false;
    if (!pull(m_pred_group, pred_count, pred_null))
        return false;
    if (pred_null)
        return m_failure.fail("a null in the predecessor column");
    if (pred_count > MAX_OP_PREDS)
        return m_failure.fail("too many predecessors");
    // The vector is reused between rows, so predecessors of the previous row must go first.
    row.preds.clear();
    // The group column tells how many entries of the actor and counter columns belong to this row.
    // With counts of 2, 0 and 1, the first row takes two entries, the second none and the third
    // the next one.
    for (std::uint64_t i = 0; i < pred_count; ++i) {
        std::uint64_t actor = 0, counter = 0;
        bool actor_null = false, counter_null = false;
        if (!pull(m_pred_actor, actor, actor_null) || !pull(m_pred_counter, counter, counter_null))
            return false;
        if (actor_null || counter_null || counter == 0)
            return m_failure.fail("malformed predecessor");
        if (!use_actor(actor))
            return false;
        if (counter > MAX_COUNTER)
            return m_failure.fail("counter too large");
        row.preds.push_back({ static_cast<std::uint32_t>(counter), static_cast<std::uint32_t>(actor) });
    }

    // There is no presence check as for the insert column, because the encoder leaves this column
    // out when no operation expands. The same holds for mark names.
    bool expand = false;
    if (!m_expand.next(expand, m_failure))
        return m_failure.fail("columns of different lengths");
    row.expand = expand;
    std::string_view mark_name;
    bool mark_name_null = false;
    if (!pull(m_mark_name, mark_name, mark_name_null))
        return false;
    if (mark_name_null) {
        row.mark_name.reset();
    } else {
        if (!tavrik_common::unicode::valid_utf8(mark_name))
            return m_failure.fail("mark name is not UTF-8");
        row.mark_name = mark_name;
    }
    return true;
}

// Catches columns that hold more than the action column asked for. Without an action column next
// stops at once, so data in any other operation column is found here as well.
bool OpReader::finish()
{
    if (m_failure.failed())
        return false;
    bool clean = m_obj_actor.done() && m_obj_counter.done() && m_key_actor.done() && m_key_counter.done()
        && m_key_string.done() && m_insert.done() && m_action.done() && m_value_meta.done()
        && m_value_raw.at_end() && m_pred_group.done() && m_pred_actor.done() && m_pred_counter.done()
        && m_expand.done() && m_mark_name.done();
    if (!clean)
        return m_failure.fail("columns of different lengths");
    return true;
}

// Clears the column buffers and the mark flag but not the run encoders, so a change once begun has
// to be carried through finish before the next begin.
void ChangeEncoder::begin()
{
    for (auto& column : m_columns)
        column.clear();
    m_any_mark = false;
}

// Each call gives every per-row column exactly one entry, with a null where a field does not
// apply. Leaving one out would shift all later rows of that column against the others. Only raw
// values and predecessors vary in number, and their counts go into the metadata and group columns.
void ChangeEncoder::add(const ChangeOp& op)
{
    if (op.obj_root) {
        m_obj_actor.append_null();
        m_obj_counter.append_null();
    } else {
        m_obj_actor.append(op.obj.actor);
        m_obj_counter.append(op.obj.counter);
    }
    // Writes the three key forms that OpReader::next tells apart, so the two have to change
    // together.
    switch (op.key_kind) {
    case KeyKind::Map:
        m_key_actor.append_null();
        m_key_counter.append_null();
        m_key_string.append(op.key_string);
        break;
    case KeyKind::Head:
        m_key_actor.append_null();
        m_key_counter.append(0);
        m_key_string.append_null();
        break;
    case KeyKind::Elem:
        m_key_actor.append(op.key_elem.actor);
        m_key_counter.append(op.key_elem.counter);
        m_key_string.append_null();
        break;
    }
    m_insert.append(op.insert);
    m_action.append(static_cast<std::uint64_t>(op.action));
    // The counterpart of read_value: 3 bytes of type code 6 give 0x36.
    m_value_meta.append((static_cast<std::uint64_t>(op.raw.size()) << 4) | op.value_type);
    // Raw bytes have no run encoding and go straight into the column buffer, which is why begin
    // must run before the first add.
    m_columns[COL_VALUE_RAW].append(op.raw);
    m_pred_group.append(op.preds.size());
    for (const auto& pred : op.preds) {
        m_pred_actor.append(pred.actor);
        m_pred_counter.append(pred.counter);
    }
    m_expand.append(op.expand);
    if (op.has_mark_name) {
        m_mark_name.append(op.mark_name);
        m_any_mark = true;
    } else {
        m_mark_name.append_null();
    }
}

std::string_view ChangeEncoder::finish(const ChangeHeader& header)
{
    // Flushes the pending runs into the buffers. The sizes and the count of filled columns below
    // are right only after this.
    m_obj_actor.finish(m_columns[COL_OBJ_ACTOR]);
    m_obj_counter.finish(m_columns[COL_OBJ_COUNTER]);
    m_key_actor.finish(m_columns[COL_KEY_ACTOR]);
    m_key_counter.finish(m_columns[COL_KEY_COUNTER]);
    m_key_string.finish(m_columns[COL_KEY_STRING]);
    m_insert.finish(m_columns[COL_INSERT]);
    m_action.finish(m_columns[COL_ACTION]);
    m_value_meta.finish(m_columns[COL_VALUE_META]);
    m_pred_group.finish(m_columns[COL_PRED_GROUP]);
    m_pred_actor.finish(m_columns[COL_PRED_ACTOR]);
    m_pred_counter.finish(m_columns[COL_PRED_COUNTER]);
    // Every peer leaves out an expand column of falses only.
    bool any_expand = m_expand.any_true();
    m_expand.finish(m_columns[COL_EXPAND]);
    if (!any_expand)
        m_columns[COL_EXPAND].clear();
    m_mark_name.finish(m_columns[COL_MARK_NAME]);
    // Without any mark name the column would hold nothing but nulls. Clearing it makes the code
    // below treat it as absent.
    if (!m_any_mark)
        m_columns[COL_MARK_NAME].clear();

    // The fields follow in the order in which parse_body reads them. The body is built apart from
    // the chunk because its length, itself of variable size, stands in front of it.
    std::string& body = m_body;
    body.clear();
    write_uleb(body, header.deps.size());
    for (const auto& dep : header.deps)
        body.append(reinterpret_cast<const char*>(dep.bytes.data()), dep.bytes.size());
    // At least one actor must be given, since the first entry is the author.
    write_uleb(body, header.actors[0].size());
    body.append(header.actors[0]);
    write_uleb(body, header.seq);
    write_uleb(body, header.start_op);
    write_sleb(body, header.time);
    write_uleb(body, header.message.size());
    body.append(header.message);
    // Counts only the actors after the author: three entries in the header write a 2.
    write_uleb(body, header.actors.size() - 1);
    for (std::size_t i = 1; i < header.actors.size(); ++i) {
        write_uleb(body, header.actors[i].size());
        body.append(header.actors[i]);
    }
    std::size_t present = std::count_if(m_columns.begin(), m_columns.end(), [](const auto& c) { return !c.empty(); });
    write_uleb(body, present);
    // All words and lengths come first and the data follows in the same slot order, which is how a
    // reader matches them up. Slots ascend by column word, so the list keeps the required order
    // and raw values come directly after their metadata.
    for (int slot = 0; slot < COL_COUNT; ++slot) {
        if (m_columns[slot].empty())
            continue;
        write_uleb(body, COLUMN_WORDS[slot]);
        write_uleb(body, m_columns[slot].size());
    }
    // Absent columns are empty strings and add nothing, so they need no test here.
    for (const auto& column : m_columns)
        body.append(column);
    body.append(header.extra);

    std::string& chunk = m_chunk;
    chunk.clear();
    chunk.append(reinterpret_cast<const char*>(MAGIC.data()), 4);
    // Holds the place of the checksum, which cannot be known until the rest of the chunk is there
    // to be hashed.
    chunk.append(4, '\0');
    chunk.push_back(static_cast<char>(ChunkType::Change));
    write_uleb(chunk, body.size());
    chunk.append(body);
    m_hash = change_hash(chunk);
    // Filling in the checksum leaves the hash valid, because change_hash skips these bytes.
    std::memcpy(chunk.data() + 4, m_hash.bytes.data(), 4);
    return chunk;
}

} // namespace tavrik_automerge::detail
