// One run of a replica against the server: pages of incoming operations are
// taken in whole or not at all, each persisted with the cursor that names
// it, so that a run stopped anywhere resumes from the last page it kept.
#include "tavrik_sync/replica.h"

#include "writing.h"

#include "tavrik_automerge/automerge.h"
#include "tavrik_common/digest.h"
#include "tavrik_common/random.h"
#include "tavrik_sync/api.h"

#include <limits>
#include <set>

namespace tavrik_sync::replica {

namespace {

// Most operations one request carries. With 45 pending and every batch acknowledged, sync() sends
// 20, 20 and 5, since take_page() erases each batch before the next is cut.
constexpr std::size_t BATCH = 20;
constexpr int PAGE_LIMIT = 200;
// Bound on the request loop of sync(). A run that reaches it with work left ends in
// MORE_TO_PROCESS, and the pages persisted so far stay.
constexpr std::size_t MAX_REQUESTS = 10'000;
// Largest `count` receive() accepts for one change; the indexes of its chunks run from 0 to
// `count` - 1.
constexpr std::uint64_t MAX_CHUNKS = 8'192;

Error sync_failed(const tavrik_common::Error& error) { return Error::from(error); }

// Digits with an optional single "+", at most `maximum`.
std::optional<std::uint64_t> decimal(std::string_view text, std::uint64_t maximum)
{
    // One sign is dropped and no more: "+5" reads as 5, "++5" stops at the second sign, and "+"
    // alone is left empty and refused.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c - '0');
        // Tested before the multiplication, so the value cannot wrap. With a maximum of 25 and a
        // value of 2, the digit 5 passes (20 / 10 = 2) and 6 does not (19 / 10 = 1). The
        // subtraction needs a maximum of at least 9, which the limits used here far exceed.
        if (value > (maximum - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

constexpr std::uint64_t MAX_SEQUENCE = std::uint64_t(std::numeric_limits<std::int64_t>::max());

// A member of an object, or null when the value is no object or lacks it.
const Json& member(const Json& object, const char* key)
{
    // Static, so that the returned reference outlives the call. An absent member and an explicit
    // null look alike to callers, and a lookup in the result of a failed lookup gives null again
    // instead of failing.
    static const Json none;
    if (!object.is_object())
        return none;
    auto found = object.find(key);
    return found == object.end() ? none : *found;
}

// Sequences travel as JSON strings. A JSON number is refused with the same text as a string that
// is malformed or above MAX_SEQUENCE.
Result<std::uint64_t> sequence_of(const Json& value)
{
    if (!value.is_string())
        return Error(texts::INVALID_SERVER_SEQUENCE);
    auto parsed = decimal(value.get_ref<const std::string&>(), MAX_SEQUENCE);
    if (!parsed)
        return Error(texts::INVALID_SERVER_SEQUENCE);
    return *parsed;
}

std::optional<std::uint64_t> non_negative(const Json& value)
{
    // A float is neither kind of integer, so 3.0 gives nothing, just as -1 does. The second test
    // takes integers held as signed.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return std::uint64_t(value.get<std::int64_t>());
    return std::nullopt;
}

} // namespace

Json SyncReport::to_json() const
{
    Json value = Json::object();
    value["notebook_id"] = notebook_id;
    value["role"] = role;
    value["cursor"] = cursor;
    value["pending"] = pending;
    value["published"] = published;
    return value;
}

// Reads what to_json() writes. The error names the first member, in the order checked here, that
// is absent or of the wrong type; other members are ignored, and the role is taken as any string.
Result<SyncReport> SyncReport::from_json(const Json& value)
{
    if (!value.is_object())
        return Error("Invalid sync report");
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const Json& found = member(value, key);
        if (!found.is_string())
            return std::nullopt;
        return found.get<std::string>();
    };
    SyncReport report;
    auto notebook_id = text("notebook_id");
    if (!notebook_id)
        return Error("Invalid sync report: notebook_id");
    auto role = text("role");
    if (!role)
        return Error("Invalid sync report: role");
    auto cursor = text("cursor");
    if (!cursor)
        return Error("Invalid sync report: cursor");
    auto pending = non_negative(member(value, "pending"));
    if (!pending)
        return Error("Invalid sync report: pending");
    const Json& published = member(value, "published");
    if (!published.is_boolean())
        return Error("Invalid sync report: published");
    return SyncReport { std::move(*notebook_id), std::move(*role), std::move(*cursor), *pending, published.get<bool>() };
}

SyncReport Replica::report() const
{
    // Built from the state in memory, without asking the server; `pending` is the number of
    // operations still waiting for acknowledgement.
    return SyncReport { state.binding.notebook_id, state.binding.role, state.cursor, state.pending.size(), state.published };
}

// Takes one operation: checks its place in the sequence, stores its chunk and, once the change is
// complete, applies it to the entity's document. State and `previous` are altered before the later
// checks run, so after an error the caller must put the old state back, as sync() does.
Result<void> Replica::receive(const Json& operation, std::uint64_t& previous)
{
    const std::uint64_t sequence = TAVRIK_TRY(sequence_of(member(operation, "sequence")));
    // After 7 only 8 is accepted; a repeated 7 and a 9 are both gaps. The test for the maximum
    // comes first because `previous` + 1 would wrap to 0.
    if (previous == std::numeric_limits<std::uint64_t>::max() || sequence != previous + 1)
        return Error(texts::SEQUENCE_GAP);
    previous = sequence;

    // Operations of this very device come back as well. Their local numbers can raise the counter
    // but never lower it, and the operation then goes through the same checks and chunk handling
    // as any other.
    if (const Json& device = member(operation, "device_id");
        device.is_string() && device.get_ref<const std::string&>() == state.device_id) {
        const std::uint64_t local = TAVRIK_TRY(sequence_of(member(operation, "local_sequence")));
        state.sequence = std::max(state.sequence, local);
    }

    // A payload that is no object makes both lookups null, so it is reported as unsupported, not
    // as malformed.
    const Json& payload = member(operation, "payload");
    const Json& engine = member(payload, "engine");
    const Json& version = member(payload, "v");
    // 1.0 is a float to the reader, and no version.
    if (!engine.is_string() || engine.get_ref<const std::string&>() != ENGINE || !version.is_number_integer()
        || non_negative(version) != std::uint64_t(1))
        return Error(texts::UNSUPPORTED_OPERATION);
    const Json& entity = member(payload, "entity");
    if (!entity.is_string())
        return Error(texts::MALFORMED_OPERATION);
    if (!tavrik_common::parse_uuid(entity.get_ref<const std::string&>()))
        return Error(texts::INVALID_SYNC_ENTITY);
    const Json& change = member(payload, "change");
    if (!change.is_string())
        return Error(texts::MALFORMED_OPERATION);
    if (!tavrik_automerge::ChangeHash::from_hex(change.get_ref<const std::string&>()))
        return Error(texts::INVALID_CHANGE_HASH);
    auto count = non_negative(member(payload, "count"));
    if (!count)
        return Error(texts::MISSING_CHUNK_COUNT);
    auto index = non_negative(member(payload, "index"));
    if (!index)
        return Error(texts::MISSING_CHUNK_INDEX);
    // With a count of 3 the indexes 0 to 2 pass. The test on the number of parts further down
    // relies on no index reaching the count.
    if (*count < 1 || *count > MAX_CHUNKS || *index >= *count)
        return Error(texts::INVALID_CHUNK_BOUNDS);
    const Json& data = member(payload, "data");
    if (!data.is_string())
        return Error(texts::MALFORMED_OPERATION);

    const std::string& hash = change.get_ref<const std::string&>();
    const std::string& entity_id = entity.get_ref<const std::string&>();
    // The first chunk to arrive fixes the entity and the count, and later ones under the same hash
    // must agree with it. The entry lives in the state, so the chunks of one change may be spread
    // over several pages.
    auto [found, inserted] = state.chunks.try_emplace(hash, Chunks { entity_id, *count, {} });
    Chunks& chunks = found->second;
    if (chunks.entity != entity_id || chunks.count != *count)
        return Error(texts::CONFLICTING_CHUNKS);
    // The same text under the same index is accepted as a repeat and changes nothing; another text
    // is a conflict.
    if (auto part = chunks.parts.find(*index); part != chunks.parts.end()) {
        if (part->second != data.get_ref<const std::string&>())
            return Error(texts::CONFLICTING_CHUNKS);
    } else {
        chunks.parts.emplace(*index, data.get<std::string>());
    }
    // Indexes are distinct and below the count, so as many parts as the count means that none is
    // missing. With a count of 3, parts 0 and 2 wait here until 1 arrives.
    if (chunks.parts.size() < chunks.count)
        return {};

    // Each part is a base64 text of its own, so it is decoded before joining. Wrongly joined bytes
    // would fail the hash comparison below.
    std::string bytes;
    for (const auto& [part_index, text] : chunks.parts) {
        auto decoded = tavrik_common::base64_decode_strict(text);
        if (!decoded)
            return sync_failed(decoded.error());
        bytes += *decoded;
    }
    // Exact: the sender names its change in lower case, as it hashed it.
    if (tavrik_sync::hash(bytes) != hash)
        return Error(texts::CHANGE_CHECKSUM_MISMATCH);
    auto parsed = tavrik_automerge::Change::parse(bytes);
    if (!parsed)
        return sync_failed(parsed.error());
    // Creates an empty entry for an entity not seen before, so load() also gets the `doc` of a new
    // entity.
    FileReplica& file = state.files[entity_id];
    auto document = load(file.doc);
    if (!document)
        return document.error();
    if (auto applied = document->apply_changes(std::span(&*parsed, 1)); !applied)
        return sync_failed(applied.error());
    // Only `doc` moves on here. Its difference from `disk_doc` is what makes load_changed() pick
    // the entity up at the end of the run.
    file.doc = save(*document);
    // `chunks` refers into this entry and must not be used after the erase.
    state.chunks.erase(found);
    return {};
}

// One page of a response into the state: its operations, the checks of
// its cursor and acknowledgements, the removal of the acknowledged batch and
// the new cursor. Whether the server has more. The caller restores the state
// on failure.
static Result<bool> take_page(Replica& replica, const Json& response, const std::set<std::string>& batch)
{
    State& state = replica.state;
    const Json& incoming = member(response, "operations");
    if (!incoming.is_array())
        return Error(texts::INVALID_SYNC_RESPONSE);
    auto previous = decimal(state.cursor, std::numeric_limits<std::uint64_t>::max());
    if (!previous)
        return Error(texts::INVALID_SAVED_CURSOR);
    // Rises with each operation received and ends as the number the page's cursor must equal; for
    // an empty page that is the saved cursor itself.
    std::uint64_t last = *previous;
    for (const Json& operation : incoming)
        if (auto received = replica.receive(operation, last); !received)
            return received.error();
    const std::uint64_t cursor = TAVRIK_TRY(sequence_of(member(response, "cursor")));
    const std::uint64_t latest = TAVRIK_TRY(sequence_of(member(response, "latest_sequence")));
    const Json& has_more = member(response, "has_more");
    // From a saved cursor of 7, three operations give 10. The page must then say "10", with
    // `has_more` false if the latest sequence is 10 and true if it is 12.
    if (cursor != last || latest < cursor || !has_more.is_boolean() || has_more.get<bool>() != (cursor < latest))
        return Error(texts::INVALID_PAGE_CURSOR);
    const Json& accepted = member(response, "accepted");
    if (!accepted.is_array())
        return Error(texts::MISSING_ACKNOWLEDGEMENTS);
    // Compared as sets, so order and repeats do not matter, but an identifier missing from or
    // foreign to the batch fails the page. An empty batch must get no identifiers back.
    std::set<std::string> acknowledged;
    for (const Json& acknowledgement : accepted)
        if (const Json& id = member(acknowledgement, "operation_id"); id.is_string())
            acknowledged.insert(id.get<std::string>());
    if (acknowledged != batch)
        return Error(texts::BATCH_NOT_ACKNOWLEDGED);
    std::erase_if(state.pending, [&](const Operation& operation) { return acknowledged.contains(operation.operation_id); });
    state.cursor = member(response, "cursor").get<std::string>();
    return has_more.get<bool>();
}

// Refreshes the role, captures local changes, exchanges pages until neither side has more, then
// writes the documents. An error in a later step leaves the persisted pages in place, and the next
// call goes on from their cursor.
Result<SyncReport> Replica::sync(api::Api& api)
{
    auto notebooks = api.notebooks();
    if (!notebooks)
        return notebooks.error();
    const api::RemoteNotebook* entry = nullptr;
    for (const api::RemoteNotebook& notebook : *notebooks)
        if (notebook.id == state.binding.notebook_id) {
            entry = &notebook;
            break;
        }
    if (!entry)
        return Error(texts::ACCESS_REMOVED);
    // Persisted before anything else, so a changed role is kept even if the run fails later, and
    // the viewer check below uses the role the server gives now.
    state.binding.role = entry->role;
    if (auto persisted = persist(); !persisted)
        return persisted.error();

    if (auto captured = capture(api); !captured)
        return captured.error();
    // Stands after capture() to see the pending operations as that call leaves them. A viewer with
    // none goes on and sends empty batches, which still fetch pages.
    if (state.binding.role == "viewer" && !state.pending.empty())
        return Error(texts::VIEWER_PENDING);

    for (std::size_t cycle = 1;; ++cycle) {
        const std::size_t batch_size = std::min(BATCH, state.pending.size());
        Json operations = Json::array();
        // The identifiers the response must acknowledge. If the request fails the operations stay
        // pending, so the next run sends them again under the same identifiers.
        std::set<std::string> batch;
        for (std::size_t i = 0; i < batch_size; ++i) {
            const Operation& operation = state.pending[i];
            Json sent = Json::object();
            sent["operation_id"] = operation.operation_id;
            sent["local_sequence"] = operation.local_sequence;
            sent["payload"] = operation.payload;
            operations.push_back(std::move(sent));
            batch.insert(operation.operation_id);
        }
        Json body = Json::object();
        body["notebook_id"] = state.binding.notebook_id;
        body["device_id"] = state.device_id;
        body["cursor"] = state.cursor;
        body["operations"] = std::move(operations);
        body["limit"] = PAGE_LIMIT;
        auto response = api.request("POST", "sync", body);
        if (!response)
            return response.error();

        // From here on the page is taken in whole or not at all.
        State before = state;
        auto taken = take_page(*this, *response, batch);
        if (!taken) {
            // Undoes the operations of this page that receive() had already taken before the
            // failure.
            state = std::move(before);
            return taken.error();
        }
        if (auto persisted = persist(); !persisted) {
            // Without this the state in memory would run ahead of the one persisted.
            state = std::move(before);
            return persisted.error();
        }
        // Both directions must be drained: pending operations cause another request even when the
        // server has no more, and more pages are fetched with an empty batch.
        if (!*taken && state.pending.empty())
            break;
        // Tested after the exit above, so a run that finishes on its last allowed request still
        // succeeds.
        if (cycle >= MAX_REQUESTS)
            return Error(texts::MORE_TO_PROCESS);
    }

    // A change whose dependency has not arrived would write an incomplete
    // document; the pages stay kept and a later run completes it.
    // Only documents that differ from what was last written can lack any:
    // the others passed this check when they were written.
    detail::Loaded loaded;
    if (auto read = detail::load_changed(state, loaded); !read)
        return read.error();
    for (const auto& [id, document] : loaded)
        if (!document.missing_deps().empty())
            return Error(texts::MISSING_DEPENDENCIES);

    if (auto written = detail::materialize(*this, api, loaded, detail::FinalPersist::Caller); !written)
        return written.error();
    // True only if nothing waits to be sent and no change lacks chunks. Set before the last
    // persist so that the saved state carries it too.
    state.published = state.pending.empty() && state.chunks.empty();
    if (auto persisted = persist(); !persisted)
        return persisted.error();
    return report();
}

} // namespace tavrik_sync::replica
