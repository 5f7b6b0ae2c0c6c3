// The record a move between notebooks keeps while it writes into the
// destination, and what the next opening of the source does with one that a
// kill left behind.
#include "detail.h"

#include "tavrik_core/interrupted.h"

#include "tavrik_common/digest.h"
#include "tavrik_common/json.h"
#include "tavrik_common/unicode.h"
#include "tavrik_notebook/fs_ops.h"
#include "tavrik_notebook/leftovers.h"
#include "tavrik_platform/existing_lock.h"
#include "tavrik_platform/fs.h"

#include <utility>

namespace tavrik_core::transfer {

namespace detail {

namespace {

using tavrik_common::ErrorKind;
using tavrik_common::Json;
using tavrik_common::make_error;

// write stores this as "v" and finish_record accepts no other value, so a change to the layout of
// the JSON needs a new number. A record with another number is left on disk untouched.
constexpr std::int64_t RECORD_VERSION = 1;

// Gives 64 lowercase digits, the high half of each byte first: 0x3a becomes "3a". The case
// matters, because unhex takes only lowercase and remove_created compares the texts directly.
std::string hex(const std::array<std::uint8_t, 32>& digest)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : digest) {
        text.push_back(DIGITS[byte >> 4]);
        text.push_back(DIGITS[byte & 15]);
    }
    return text;
}

// The inverse of hex. Any other length, an uppercase letter or any other character gives nullopt,
// so a damaged digest is never half read.
std::optional<std::array<std::uint8_t, 32>> unhex(std::string_view text)
{
    if (text.size() != 64)
        return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::array<std::uint8_t, 32> digest {};
    for (std::size_t i = 0; i < 32; ++i) {
        int high = digit(text[2 * i]);
        int low = digit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // For "3a", high is 3 and low is 10, which gives 3 * 16 + 10 = 58, or 0x3a.
        digest[i] = std::uint8_t(high * 16 + low);
    }
    return digest;
}

// Paths are stored as JSON strings, which must be valid Unicode, while a file name on disk may
// hold any bytes. write uses this to refuse a path that the record could not give back exactly.
bool unicode(const std::filesystem::path& path) { return tavrik_common::unicode::valid_utf8(path.native()); }

// Rebuilds the fingerprint that write stored. One malformed item rejects the whole list, and
// finish_record then leaves the move alone instead of working from part of a tree. The root of the
// tree has an empty path, which is a valid value here.
std::optional<TreeFingerprint> read_fingerprint(const Json& list)
{
    if (!list.is_array())
        return std::nullopt;
    TreeFingerprint fingerprint;
    for (const auto& item : list) {
        if (!item.is_object())
            return std::nullopt;
        auto path = string_member(item, "path");
        if (!path)
            return std::nullopt;
        CopiedEntry entry;
        // write leaves out the digest for a folder, so an item without one is read as a folder.
        if (auto digest = string_member(item, "sha256")) {
            entry.digest = unhex(*digest);
            if (!entry.digest)
                return std::nullopt;
        }
        fingerprint.emplace(std::filesystem::path(*path), entry);
    }
    return fingerprint;
}

// The files the move wrote into the destination, each removed only while it
// holds what the move wrote: anything else there is not ours.
void remove_created(const Json& list)
{
    if (!list.is_array())
        return;
    // Goes from the last planned file to the first, the order in which Cleanup undoes a failed
    // move.
    for (auto item = list.rbegin(); item != list.rend(); ++item) {
        if (!item->is_object())
            continue;
        auto path = string_member(*item, "path");
        auto digest = string_member(*item, "sha256");
        if (!path || !digest)
            continue;
        // The list was written before the files were, so a planned file may not exist. The stamp
        // then fails and the item is passed over, as it is for a symlink; a folder has no digest
        // and stays too.
        auto stamp = entry_stamp(*path);
        if (stamp && stamp->digest && hex(*stamp->digest) == *digest)
            (void)tavrik_platform::remove_file(*path);
    }
}

// Settles one record by looking at the disk. If the final path exists, the rename happened and the
// rest of the original is removed; if not, the files written into the destination are taken back.
// In both cases the staging folder and then the record go, so a kill in here leaves the record for
// another try.
void finish_record(const std::filesystem::path& file)
{
    // Holds the lock until this function returns, so no other process settles the same move
    // meanwhile. The JSON nests an object, a list and the list's objects, which fits the depth
    // limit of 4.
    auto record = read_record(file, 4, RECORD_VERSION);
    if (!record)
        return;
    const Json& json = record->json;
    auto entry = string_member(json, "entry");
    auto final_path = string_member(json, "final");
    auto staging = string_member(json, "staging");
    auto fingerprint = json.contains("fingerprint") ? read_fingerprint(json.at("fingerprint")) : std::nullopt;
    // The staging path is deleted below with everything in it, so its last part must be a name
    // drawn with the staging prefix. If this or any field fails the check, nothing is touched and
    // the record stays.
    if (!entry || !final_path || !staging || !fingerprint
        || !tavrik_notebook::leftovers::is_drawn_name(std::filesystem::path(*staging).filename().string(),
            tavrik_notebook::leftovers::STAGING_PREFIX))
        return;
    // The rename to the final path is the step that decides the move. If its presence cannot be
    // determined, neither finishing nor undoing is justified, and the record waits for the next
    // opening.
    auto moved = tavrik_platform::exists_no_follow(*final_path);
    if (!moved)
        return;
    if (*moved) {
        // Past the point of no return: the original goes, as after the move,
        // unless it changed since; then both copies stay. The kill may have
        // fallen while the original was being removed, so part of it may
        // be gone already.
        auto present = tavrik_platform::exists_no_follow(*entry);
        // The result is ignored on purpose: a refusal means both copies stay, and the record is
        // still dropped.
        if (present && *present)
            (void)remove_rest_of_copied_tree(*entry, *fingerprint);
    } else if (json.contains("created")) {
        remove_created(json.at("created"));
    }
    (void)tavrik_platform::remove_tree(*staging);
    (void)tavrik_platform::remove_file(file);
}

} // namespace

// A missing key and a value that is not a string both give nullopt; an empty string is returned as
// it is.
std::optional<std::string> string_member(const Json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

std::optional<LockedRecord> read_record(const std::filesystem::path& file, std::size_t max_depth, std::int64_t version)
{
    // A running operation keeps its record locked, so failing to get the lock at once means the
    // record is still in use and must be skipped. The lock is taken before reading and is handed
    // to the caller with the JSON.
    auto lock = tavrik_platform::lock_existing_file(file, tavrik_platform::LockWait::DontBlock);
    if (!lock)
        return std::nullopt;
    auto bytes = tavrik_platform::read_regular_file(file);
    if (!bytes)
        return std::nullopt;
    tavrik_common::ParseOptions options;
    options.max_depth = max_depth;
    auto json = tavrik_common::parse_json(*bytes, options);
    if (!json || !json->is_object())
        return std::nullopt;
    auto found = json->find("v");
    if (found == json->end() || !found->is_number_integer() || *found != version)
        return std::nullopt;
    return LockedRecord { std::move(*lock), std::move(*json) };
}

// Exchanging the path leaves the other object's m_path surely empty, which a plain move does not
// promise. Otherwise the destructor of the moved-from object could delete the record that this one
// now owns.
TransferRecord::TransferRecord(TransferRecord&& other) noexcept
    : m_path(std::exchange(other.m_path, {})), m_lock(std::move(other.m_lock))
{
}

// Ends the record whether the operation succeeded or failed. The lock is a member and is released
// only after this body, so the file is removed while still locked.
TransferRecord::~TransferRecord()
{
    // Empty after a move, or when write has not yet filled the object in.
    if (m_path.empty())
        return;
    (void)tavrik_platform::remove_file(m_path);
    // The folder goes when it holds no other record, so that a notebook
    // keeps no trace of operations that ended.
    (void)tavrik_platform::remove_directory(m_path.parent_path());
}

// Must run before the first file goes into the destination, since `created` tells a later opening
// what it may take back. The returned object keeps the record locked and on disk for as long as it
// lives.
Result<TransferRecord> TransferRecord::write(const tavrik_notebook::Notebook& source,
    const std::filesystem::path& entry_source, const std::filesystem::path& entry_final,
    const std::filesystem::path& staging, const std::vector<PlannedFile>& created, const TreeFingerprint& initial)
{
    // Collected over all paths and checked once below, before anything is published.
    bool readable = unicode(entry_source) && unicode(entry_final) && unicode(staging);
    Json files = Json::array();
    for (const auto& file : created) {
        readable = readable && unicode(file.path);
        files.push_back(Json { { "path", file.path.string() }, { "sha256", hex(file.digest) } });
    }
    Json entries = Json::array();
    for (const auto& [path, stamp] : initial) {
        readable = readable && unicode(path);
        Json item { { "path", path.string() } };
        if (stamp.digest)
            item["sha256"] = hex(*stamp.digest);
        entries.push_back(std::move(item));
    }
    if (!readable)
        return make_error(ErrorKind::InvalidInput, "Path must be valid Unicode");
    Json json { { "v", RECORD_VERSION }, { "entry", entry_source.string() }, { "final", entry_final.string() },
        { "staging", staging.string() }, { "created", std::move(files) }, { "fingerprint", std::move(entries) } };
    // Nothing has moved yet: without its record the operation is refused.
    HeldRecord held = TAVRIK_TRY(publish_record(source, TRANSFER_RECORD_PREFIX, json));
    TransferRecord record;
    record.m_path = std::move(held.path);
    record.m_lock = std::move(held.lock);
    return record;
}

Result<HeldRecord> publish_record(const tavrik_notebook::Notebook& source, std::string_view prefix, const Json& json)
{
    // From here on a failure must also take away the folder, if it is left empty.
    const std::filesystem::path folder = TAVRIK_TRY(source.managed_directory(tavrik_notebook::managed::PENDING));
    auto published = tavrik_notebook::fs_ops::publish_new_file(folder, tavrik_notebook::leftovers::TEMPORARY_PREFIX,
        prefix, RECORD_SUFFIX, tavrik_common::write_pretty(json));
    // A failed publication passes its error on through `lock`, so the one branch below handles
    // both failures. An unlocked record would look like one left by a kill, so a record that
    // cannot be locked is removed and the operation refused.
    auto lock = published ? tavrik_platform::lock_existing_file(*published, tavrik_platform::LockWait::DontBlock)
                          : Result<tavrik_platform::File>(published.error());
    if (!lock) {
        if (published)
            (void)tavrik_platform::remove_file(*published);
        (void)tavrik_platform::remove_directory(folder);
        return std::move(lock).error();
    }
    return HeldRecord { std::move(*published), std::move(*lock) };
}

} // namespace detail

// Works in a fixed order, moves first and drafts second, and reports no failure: a record that
// cannot be settled now stays for another opening.
void finish_pending(const tavrik_notebook::Notebook& source)
{
    const std::filesystem::path folder
        = source.root() / tavrik_notebook::managed::METADATA_FOLDER / tavrik_notebook::managed::PENDING;
    // Does not follow a link, so a symlink in the folder's place is not a directory here and
    // nothing behind it is read.
    auto status = tavrik_platform::status_no_follow(folder);
    if (!status || !status->is_directory())
        return;
    auto listed = tavrik_platform::list_directory(folder);
    if (!listed)
        return;
    // Picks from the one listing taken above the regular files named as a drawn name with this
    // prefix plus the record suffix. The suffix is cut off before the name is checked; other files
    // in the folder are left alone.
    auto records = [&](std::string_view prefix) {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : *listed) {
            std::string_view name = entry.name;
            if (entry.type == tavrik_platform::FileType::Regular && name.ends_with(detail::RECORD_SUFFIX)
                && tavrik_notebook::leftovers::is_drawn_name(
                    name.substr(0, name.size() - detail::RECORD_SUFFIX.size()), prefix))
                found.push_back(folder / entry.name);
        }
        return found;
    };
    for (const auto& file : records(detail::TRANSFER_RECORD_PREFIX))
        detail::finish_record(file);
    // Once every move is finished or undone, the disk tells where each
    // carried note is.
    for (const auto& file : records(detail::DRAFT_RECORD_PREFIX))
        detail::finish_draft_record(source, file);
    // Gone when no record is left: links::finish_pending, which runs next,
    // takes the folder's last records and leaves no empty folder either.
    (void)tavrik_platform::remove_directory(folder);
}


} // namespace tavrik_core::transfer
