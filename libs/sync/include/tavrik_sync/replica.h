// The replica: the sync engine's local copy of one server notebook bound to
// one notebook folder on this device. Its memory between runs is one JSON
// state file outside the notebook, guarded by a lock file beside it; write
// intents recorded in it are replayed so that a crash in the middle of a
// write is finished, or stopped without overwriting anything, next time.
//
// Every function runs on the caller's thread and blocks on the disk; a
// Replica is used by one thread at a time.
#pragma once

#include "tavrik_common/json.h"
#include "tavrik_common/local_io.h"
#include "tavrik_platform/file.h"
#include "tavrik_sync/error.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_automerge {
class Change;
class Document;
}

namespace tavrik_sync::api {
class Api;
}

namespace tavrik_sync::texts {

// Opening a replica.
inline constexpr std::string_view INVALID_NOTEBOOK_ROLE = "Invalid notebook role";
inline constexpr std::string_view NOTEBOOK_NOT_DIRECTORY = "Notebook must be a directory";
inline constexpr std::string_view MISSING_STATE_DIRECTORY = "Missing sync state directory";
inline constexpr std::string_view STATE_INSIDE_NOTEBOOK = "Sync replica state must be outside the synchronized notebook";
inline constexpr std::string_view ALREADY_SYNCHRONIZING = "This notebook is already synchronizing";
inline constexpr std::string_view FOREIGN_REPLICA = "Sync replica belongs to another account, server, notebook or device";
inline constexpr std::string_view LOCAL_IO_POISONED = "Notebook access lock was poisoned";
// Replaying write intents.
inline constexpr std::string_view INVALID_TASK_PATH = "Invalid task path";
// Followed by the path and FILE_CHANGED_SUFFIX.
inline constexpr std::string_view FILE_CHANGED_PREFIX = "The file changed during sync and was kept: ";
inline constexpr std::string_view FILE_CHANGED_SUFFIX
    = ". Restore the previous version or keep a separate copy before retrying.";
inline constexpr std::string_view ROOT_NOT_DIRECTORY = "The synchronized notebook is no longer a directory";
// Synchronised paths.
inline constexpr std::string_view INVALID_SYNC_PATH = "Invalid synchronized path";
inline constexpr std::string_view PRIVATE_METADATA = "Private notebook metadata cannot be synchronized";
inline constexpr std::string_view HIDDEN_PATH = "Hidden paths cannot be synchronized";
inline constexpr std::string_view SYMBOLIC_LINK = "Sync refuses symbolic links";
inline constexpr std::string_view FILE_TOO_LARGE = "Sync supports regular files up to 100 MiB";
// The atomic writer.
inline constexpr std::string_view MISSING_PARENT = "Missing parent";
// Followed by the system's message.
inline constexpr std::string_view PERSIST_FAILED = "failed to persist temporary file: ";
// Capture of local changes.
inline constexpr std::string_view FINISH_PENDING_WRITES = "Finish pending sync writes first";
inline constexpr std::string_view NON_UTF8_NAME = "Sync needs UTF-8 file names";
inline constexpr std::string_view INVALID_PRIVATE_DIRECTORY = "Invalid private notebook directory";
// Followed by the path.
inline constexpr std::string_view REMOVE_SYMBOLIC_LINK = "Remove the symbolic link before enabling sync: ";
inline constexpr std::string_view READ_ONLY_NOTEBOOK = "This notebook is read-only. Local edits have been kept; restore "
                                                       "them or make a private copy before syncing.";
// Followed by the path.
inline constexpr std::string_view INVALID_MARKDOWN = "Invalid UTF-8 Markdown: ";
// Followed by the path.
inline constexpr std::string_view INVALID_CANVAS_KEPT = "The Canvas file is invalid and was kept: ";
inline constexpr std::string_view TASK_PROPERTY_WITHOUT_ID = "Task property is missing an ID";
inline constexpr std::string_view SEQUENCE_EXHAUSTED = "Local sequence exhausted";
// The exchange with the server.
inline constexpr std::string_view ACCESS_REMOVED = "Access to this notebook was removed";
inline constexpr std::string_view VIEWER_PENDING = "This notebook is read-only. Pending local changes were kept; make a "
                                                   "local copy to continue editing.";
inline constexpr std::string_view INVALID_SYNC_RESPONSE = "Invalid sync response";
inline constexpr std::string_view INVALID_SAVED_CURSOR = "Invalid saved cursor";
inline constexpr std::string_view INVALID_SERVER_SEQUENCE = "Invalid server sequence";
inline constexpr std::string_view SEQUENCE_GAP = "Sync page skipped or reordered operations";
inline constexpr std::string_view UNSUPPORTED_OPERATION
    = "This notebook contains an unsupported sync operation. Update Tavrik before continuing.";
inline constexpr std::string_view MALFORMED_OPERATION = "Malformed sync operation";
inline constexpr std::string_view INVALID_SYNC_ENTITY = "Invalid sync entity";
inline constexpr std::string_view INVALID_CHANGE_HASH = "Invalid change hash";
inline constexpr std::string_view MISSING_CHUNK_COUNT = "Missing change chunk count";
inline constexpr std::string_view MISSING_CHUNK_INDEX = "Missing change chunk index";
inline constexpr std::string_view INVALID_CHUNK_BOUNDS = "Invalid sync chunk bounds";
inline constexpr std::string_view CONFLICTING_CHUNKS = "Conflicting sync chunks";
inline constexpr std::string_view CHANGE_CHECKSUM_MISMATCH = "Sync change checksum mismatch";
inline constexpr std::string_view INVALID_PAGE_CURSOR = "Invalid sync page cursor";
inline constexpr std::string_view MISSING_ACKNOWLEDGEMENTS = "Missing push acknowledgements";
inline constexpr std::string_view BATCH_NOT_ACKNOWLEDGED = "Sync response did not acknowledge the submitted batch";
inline constexpr std::string_view MORE_TO_PROCESS = "Sync has more operations to process. Retry to continue.";
inline constexpr std::string_view MISSING_DEPENDENCIES = "Sync is waiting for missing change dependencies.";
// Writing the documents back to disk.
inline constexpr std::string_view UNSUPPORTED_FILE_KIND = "Unsupported synchronized file kind";
inline constexpr std::string_view MISSING_TEXT_OBJECT = "Missing text object";
// Followed by the path.
inline constexpr std::string_view CHANGED_DURING_SYNC = "File changed during sync and was kept: ";
// Followed by the path.
inline constexpr std::string_view DESTINATION_EXISTS = "Sync destination already exists and was kept: ";

} // namespace tavrik_sync::texts

namespace tavrik_sync::replica {

using tavrik_common::Json;

// Which account, server and server notebook a replica belongs to.
struct Binding {
    std::string server;
    std::string user_id;
    // As passed at creation: "abc-…" and its 32-digit form are different.
    std::string notebook_id;
    // "owner", "editor" or "viewer".
    std::string role;

    friend bool operator==(const Binding&, const Binding&) = default;
};

// One step of a write intent: a folder is created when `directory` is set,
// otherwise `bytes` are written when present, otherwise the path is removed.
struct Action {
    std::string path;
    // What the path must hold first: a content hash, "directory", or
    // nothing.
    std::optional<std::string> expected;
    // Standard base64 of the content to write.
    std::optional<std::string> bytes;
    bool directory = false;

    friend bool operator==(const Action&, const Action&) = default;
};

// A decided but unfinished disk write of one entity; its fields become the
// entity's disk fields once every action is done.
struct Intent {
    std::vector<Action> actions;
    std::string doc;
    std::optional<std::string> path;
    std::optional<std::string> hash;

    friend bool operator==(const Intent&, const Intent&) = default;
};

// One synchronised file or folder. Documents are in document text form
// (save/load); "" stands for a document not created yet.
struct FileReplica {
    std::string doc;
    std::string disk_doc;
    std::optional<std::string> disk_path;
    // SHA-256 of the bytes on disk, or "directory".
    std::optional<std::string> disk_hash;
    std::optional<Intent> intent;

    friend bool operator==(const FileReplica&, const FileReplica&) = default;
};

// An outgoing operation the server has not acknowledged.
struct Operation {
    std::string operation_id;
    // Decimal digits; stored as a JSON string.
    std::string local_sequence;
    Json payload;

    friend bool operator==(const Operation&, const Operation&) = default;
};

// A change of which only some parts have arrived.
struct Chunks {
    std::string entity;
    std::uint64_t count = 0;
    // Index of each received piece to the base64 text the server sent.
    std::map<std::uint64_t, std::string> parts;

    friend bool operator==(const Chunks&, const Chunks&) = default;
};

struct State {
    std::uint32_t version = 1;
    Binding binding;
    std::string device_id;
    std::string cursor = "0";
    std::uint64_t sequence = 0;
    // Entity id to its replica, in byte order of the ids.
    std::map<std::string, FileReplica> files;
    std::vector<Operation> pending;
    // Change hash (64 hex digits) to its parts.
    std::map<std::string, Chunks> chunks;
    bool published = false;

    friend bool operator==(const State&, const State&) = default;
};

// The state file's bytes: compact JSON, fields in declaration order, absent
// optionals as null, map members in ascending key order.
std::string write_state(const State& state);
// Reads the state file's bytes. Unknown keys are skipped; a missing
// required field, a field given twice in one record, a value of the wrong
// type or width fails with a message naming it and the position. A member
// repeated inside `files`, `chunks` or `parts` keeps the last value.
// Document texts and payloads are taken as they are.
Result<State> read_state(std::string_view bytes);

// The document's saved bytes in canonical standard base64.
std::string save(tavrik_automerge::Document& document);
// "" gives a new empty document; otherwise canonical base64 ("Invalid
// base64 text") of a saved document (the CRDT library's message).
Result<tavrik_automerge::Document> load(std::string_view text);
// The string scalar at a root key; nothing when the key is missing or holds
// anything else.
Result<std::optional<std::string>> value(const tavrik_automerge::Document& document, std::string_view key);

// Replaces the file at `path` with `bytes`: missing folders are made, a
// temporary file in the same folder is written, flushed, given the replaced
// file's permissions and renamed over `path`, then the folder is flushed. On
// failure `path` keeps its content and the temporary file is gone; a failed
// rename says "failed to persist temporary file: " and the system's message.
Result<void> atomic(const std::filesystem::path& path, std::string_view bytes);

// A notebook entry as read from disk.
struct Disk {
    std::string bytes;
    bool directory = false;

    // "directory" for a folder, the bytes' content hash for a file.
    std::string hash() const;

    friend bool operator==(const Disk&, const Disk&) = default;
};

// What a run leaves: the binding's notebook and role, the cursor, how many
// operations still wait for the server, and whether everything local has
// reached it.
struct SyncReport {
    std::string notebook_id;
    std::string role;
    std::string cursor;
    std::uint64_t pending = 0;
    bool published = false;

    // {"notebook_id", "role", "cursor", "pending", "published"}, in that
    // order.
    Json to_json() const;
    // Exactly those five keys with those types; a message naming the first
    // that is not.
    static Result<SyncReport> from_json(const Json& value);

    friend bool operator==(const SyncReport&, const SyncReport&) = default;
};

// An opened replica: while it exists, its lock file is locked, so no other
// opening of the same state path, in this process or another, succeeds.
struct Replica {
    // Canonical absolute notebook folder.
    std::filesystem::path root;
    // As the caller passed it.
    std::filesystem::path state_path;
    // The only copy changed during a run; persist() writes it out.
    State state;
    tavrik_platform::FileLock lock;
    // The process-wide notebook lock, or none; not owned.
    tavrik_common::LocalIo* local_io = nullptr;
    // Set whenever the engine wrote, created or removed something in the
    // notebook.
    bool changed = false;

    // Checks the arguments, takes the lock file beside `state_path` without
    // waiting ("This notebook is already synchronizing"), reads or creates
    // the state and ties it to the account of `api` and `notebook_id`,
    // stores `role`, persists, and replays the recorded intents while
    // holding `local_io`. Fails with the first failing step's text.
    static Result<Replica> open_with_local_io(const std::filesystem::path& root, const std::filesystem::path& state_path,
        const api::Api& api, std::string_view notebook_id, std::string_view role, tavrik_common::LocalIo* local_io);
    static Result<Replica> open(const std::filesystem::path& root, const std::filesystem::path& state_path,
        const api::Api& api, std::string_view notebook_id, std::string_view role);

    // Writes `state` to `state_path` with atomic(); `state` is unchanged
    // either way.
    Result<void> persist();
    // Carries out every recorded intent, entity by entity in id order; a
    // path that holds neither what the action expects nor what it writes
    // stops the replay and keeps the intent. Notes, canvases and task files
    // are archived into their history before they are overwritten or
    // removed. The caller holds `local_io` when there is one.
    Result<void> recover();

    // Records what changed in the notebook folder since the last run as
    // changes of the entities' documents and queues them as operations.
    // Holds `local_io` only while walking and reading the folder; writes
    // nothing into it. Attachments are uploaded through `api`. While
    // entities are recorded the state is persisted when a second has passed
    // since the last persist, and always before an error is returned and at
    // the end: a crash loses at most that second, which the next run
    // captures again from disk.
    Result<void> capture(api::Api& api);
    // Queues one change of `entity` as operations of at most CHUNK_BYTES
    // each; "Local sequence exhausted" when the sequence cannot advance.
    Result<void> enqueue(std::string_view entity, const tavrik_automerge::Change& change);

    // One run against the server: access and role, capture, the exchange of
    // pages (each taken in whole or not at all, persisted after each), the
    // dependency check and the write-back. The first failure's text.
    Result<SyncReport> sync(api::Api& api);
    // The state as a report; no side effects.
    SyncReport report() const;
    // Takes one incoming operation into the state: `previous` is the server
    // sequence before it and becomes its own. A change is applied once all
    // its parts are in. On failure the state may be partly changed: the
    // caller restores it.
    Result<void> receive(const Json& operation, std::uint64_t& previous);
    // Brings the notebook folder in line with the documents, entity by
    // entity through persisted intents; files changed behind the engine's
    // back are kept and stop the write-back.
    Result<void> materialize(api::Api& api);
};

inline constexpr std::size_t CHUNK_BYTES = 24'576;
inline constexpr std::string_view ENGINE = "tavrik-automerge-file";

// A task file's header object and the body after its line.
struct TaskHeader {
    Json header;
    std::string body;
};
// The header of a task file below ".tavrik/tasks/" whose first line is
// "<!-- tavrik:task-file {…} -->"; nothing for any other path or text.
std::optional<TaskHeader> task_header(std::string_view path, std::string_view text);
// Writes the header's fields as "meta:<key>" and its properties as
// "property:<id>" (the "properties" field then lists the ids), removes the
// stale ones and leaves equal texts alone.
Result<void> update_metadata(tavrik_automerge::Document& document, const Json& header);

// The text of a task file from its document's "meta:" and "property:" keys
// and the body text.
Result<std::string> render_task(const tavrik_automerge::Document& document, std::string_view body);

// The lock file of a state path: its extension replaced by "lock".
std::filesystem::path lock_path(const std::filesystem::path& state_path);

// Takes `local_io` (waiting) and gives the hold, or nothing without one.
// When the previous holder failed while holding it, the lock is released at
// once and this fails with "Notebook access lock was poisoned".
Result<std::unique_ptr<tavrik_common::LocalIo::Guard>> lock_local_io(tavrik_common::LocalIo* local_io);

// Whether a notebook-relative path ('/'-separated) may be synchronised:
// "Invalid synchronized path", "Private notebook metadata cannot be
// synchronized" or "Hidden paths cannot be synchronized" otherwise.
Result<void> validate_path(std::string_view path);
// The validated path joined to `root`, refusing any component on the way
// that is a symbolic link ("Sync refuses symbolic links"). The root itself
// is not inspected.
Result<std::filesystem::path> safe_path(const std::filesystem::path& root, std::string_view path);
// What is at a synchronised path: nothing, a folder, or the bytes of a
// regular file of at most MAX_FILE_SIZE ("Sync supports regular files up to
// 100 MiB" otherwise).
Result<std::optional<Disk>> disk_entry(const std::filesystem::path& root, std::string_view path);

inline constexpr std::uint64_t MAX_FILE_SIZE = 104'857'600;

} // namespace tavrik_sync::replica
