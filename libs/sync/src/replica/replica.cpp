/*
 * Opens a notebook's sync state under an exclusive lock and carries recorded disk changes out in
 * the notebook folder. Opening checks the arguments, takes the lock, reads or creates the state,
 * persists it and then replays what an earlier run left behind. The replay compares hashes before
 * it touches a path, archives notes and tasks it is about to replace, and clears an intent in the
 * same write that updates the disk fields. An intent must therefore be persisted before recover
 * runs. Sync paths pass through validate_path and safe_path, and file contents reach their place
 * through atomic_with.
 */
#include "tavrik_sync/replica.h"

#include "writing.h"

#include "tavrik_common/digest.h"
#include "tavrik_common/random.h"
#include "tavrik_common/unicode.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_notebook/path.h"
#include "tavrik_platform/fs.h"
#include "tavrik_storage/recovery.h"
#include "tavrik_sync/api.h"
#include "tavrik_sync/texts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tavrik_sync::replica {

namespace fs = std::filesystem;

namespace {

Error replica_failed(const tavrik_common::Error& error) { return Error::from(error); }

// mkdir -p through the platform's make_directory, so that a failing folder
// creation can be injected like any other step.
Result<void> make_directories(const fs::path& path)
{
    // Ends the recursion for a relative path: "a/b" leads to "a" and then to an empty parent.
    if (path.empty())
        return {};
    // Links are followed here, so a link to a folder counts as a folder; another kind of file in
    // the way gives EEXIST.
    auto status = tavrik_platform::status_following(path);
    if (status) {
        if (status->is_directory())
            return {};
        return replica_failed(tavrik_common::Error::from_errno(EEXIST));
    }
    if (status.error().kind != tavrik_common::ErrorKind::NotFound)
        return replica_failed(status.error());
    const fs::path parent = path.parent_path();
    if (parent != path) {
        auto made = make_directories(parent);
        if (!made)
            return made;
    }
    auto made = tavrik_platform::make_directory(path);
    if (!made && made.error().kind == tavrik_common::ErrorKind::AlreadyExists) {
        // Made meanwhile by someone else: fine when it is a folder now.
        auto again = tavrik_platform::status_following(path);
        if (again && again->is_directory())
            return {};
    }
    if (!made)
        return replica_failed(made.error());
    return {};
}

// Whether `inner` is `outer` or lies below it, by whole components.
bool inside(const fs::path& inner, const fs::path& outer)
{
    // The comparison is textual, so both paths must be canonical already. "/home/notes" is not
    // inside "/home/n", because "notes" and "n" differ as whole components. The empty component of
    // a trailing slash is passed over.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty())
            continue;
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

// Saves the old bytes of a file that is about to be replaced or removed. Tasks and notes are kept,
// each through its own recovery call; other paths, such as attachments, return without a copy.
Result<void> archive(const fs::path& root, std::string_view path, std::string_view bytes)
{
    static constexpr std::string_view TASKS = ".tavrik/tasks/";
    const auto lowercase_ends_with = [&](std::string_view suffix) {
        if (path.size() < suffix.size())
            return false;
        std::string_view tail = path.substr(path.size() - suffix.size());
        for (std::size_t i = 0; i < suffix.size(); ++i) {
            char c = tail[i];
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
            if (c != suffix[i])
                return false;
        }
        return true;
    };
    const bool task = path.starts_with(TASKS) && path.ends_with(".md");
    // The note endings are compared without regard to ASCII case, so "A.MD" is archived too, while
    // a task must end in a lower-case ".md".
    const bool note = !path.starts_with(".tavrik/") && (lowercase_ends_with(".md") || lowercase_ends_with(".canvas"));
    if (!task && !note)
        return {};
    auto notebook = tavrik_notebook::Notebook::open(root);
    if (!notebook)
        return replica_failed(notebook.error());
    if (task) {
        // ".tavrik/tasks/t1.md" is archived under the name "t1".
        std::string_view name = path.substr(path.rfind('/') + 1);
        name.remove_suffix(3);
        if (!tavrik_common::unicode::valid_utf8(name))
            return Error(texts::INVALID_TASK_PATH);
        auto archived = tavrik_storage::recovery::archive_task(*notebook, name, bytes);
        if (!archived)
            return replica_failed(archived.error());
        return {};
    }
    auto note_path = tavrik_notebook::path::NotebookPath::make(path);
    if (!note_path)
        return replica_failed(note_path.error());
    auto archived = tavrik_storage::recovery::archive(*notebook, *note_path, bytes);
    if (!archived)
        return replica_failed(archived.error());
    return {};
}

// Carries out one action whose preconditions recover has already checked. Neither a folder nor
// bytes means removal, and removing something that is not there succeeds.
Result<void> apply(const fs::path& full, const Action& action, const std::optional<std::string>& bytes,
    const std::optional<Disk>& current)
{
    if (action.directory)
        return make_directories(full);
    if (bytes)
        return atomic(full, *bytes);
    if (!current)
        return {};
    // A removal action does not say what it removes, so the entry found on disk chooses between
    // the two calls.
    auto removed = current->directory ? tavrik_platform::remove_directory(full) : tavrik_platform::remove_file(full);
    if (!removed)
        return replica_failed(removed.error());
    return {};
}

// The hidden name prefix of the temporary files written for `path`: one per
// target, so that a crash's leftovers can be told from anyone else's and
// cleared by whoever holds the target next. A digest keeps long names short.
std::string temporary_prefix(const fs::path& path)
{
    // Only the file name is digested, not its folder, which is enough because the temporary file
    // is made beside its target. The leading dot also keeps these names out of sync, since
    // validate_path refuses hidden components.
    return ".tavrik-sync-" + tavrik_sync::hash(path.filename().string()).substr(0, 16) + "-";
}

// Removes the temporary files of `path` that a killed run left beside it.
// Only the holder of the target's lock calls this, so none of them is still
// being written. Housekeeping: failures are left for the next time.
void remove_leftovers(const fs::path& path)
{
    auto entries = tavrik_platform::list_directory(path.parent_path());
    if (!entries)
        return;
    const std::string prefix = temporary_prefix(path);
    // The name must have the prefix and exactly six more characters and belong to a regular file,
    // so that something else with a similar name is left alone.
    for (const tavrik_platform::DirectoryEntry& entry : *entries)
        if (entry.type == tavrik_platform::FileType::Regular && entry.name.size() == prefix.size() + 6
            && entry.name.starts_with(prefix))
            (void)tavrik_platform::remove_file(path.parent_path() / entry.name);
}

} // namespace

Result<void> atomic(const fs::path& path, std::string_view bytes)
{
    return detail::atomic_with(path, [&](tavrik_platform::File& file) -> Result<void> {
        if (auto written = file.write_all(bytes); !written)
            return replica_failed(written.error());
        return {};
    });
}

// Nothing on disk gives an unset value, the same form in which an action's expected hash says that
// the place is empty, so a plain comparison covers missing files too.
std::optional<std::string> detail::disk_hash(const std::optional<Disk>& disk)
{
    if (!disk)
        return std::nullopt;
    return disk->hash();
}

// Replaces the file at path as a whole: fill writes a temporary file in the same folder, which is
// then renamed over the target. Until the rename the old content stays in place, whatever step
// fails. Missing parent folders are made first.
Result<void> detail::atomic_with(const fs::path& path, const std::function<Result<void>(tavrik_platform::File&)>& fill)
{
    const fs::path parent = path.parent_path();
    if (parent.empty())
        return Error(texts::MISSING_PARENT);
    if (auto made = make_directories(parent); !made)
        return made;
    auto temporary = tavrik_platform::create_temporary(parent, temporary_prefix(path));
    if (!temporary)
        return replica_failed(temporary.error());
    // Failures while cleaning up are ignored so that the caller gets the error that stopped the
    // write.
    auto discard = [&](Error error) -> Result<void> {
        (void)temporary->file.close();
        (void)tavrik_platform::remove_file(temporary->path);
        return error;
    };
    // Keep the replaced file's permissions (a note the user made private
    // stays private); anything but a regular file there gives nothing to copy.
    if (auto replaced = tavrik_platform::status_no_follow(path); replaced && replaced->is_regular())
        if (auto kept = temporary->file.set_permissions(replaced->permissions); !kept)
            return discard(replica_failed(kept.error()));
    if (auto written = fill(temporary->file); !written)
        return discard(written.error());
    // The bytes must be on disk before the rename; otherwise a power cut could leave the final
    // name with incomplete content.
    if (auto flushed = temporary->file.sync(); !flushed)
        return discard(replica_failed(flushed.error()));
    if (auto closed = temporary->file.close(); !closed)
        return discard(replica_failed(closed.error()));
    // After a successful rename there is nothing left to discard. The target then holds the new
    // bytes even if the folder sync below reports an error.
    if (auto renamed = tavrik_platform::rename_replace(temporary->path, path); !renamed)
        return discard(Error(std::string(texts::PERSIST_FAILED) + renamed.error().message));
    // The rename is durable only once its folder is: without this a power
    // cut could lose the new name while an intent that recorded it was
    // already cleared.
    if (auto synced = tavrik_platform::sync_directory(parent); !synced)
        return replica_failed(synced.error());
    return {};
}

// "replica.json" gives "replica.lock" in the same folder, so state files that differ only in their
// extension share one lock.
fs::path lock_path(const fs::path& state_path)
{
    fs::path lock = state_path;
    lock.replace_extension("lock");
    return lock;
}

// Without a LocalIo the result is an empty guard, so callers handle both cases alike. A real guard
// must be kept for as long as the disk work lasts.
Result<std::unique_ptr<tavrik_common::LocalIo::Guard>> lock_local_io(tavrik_common::LocalIo* local_io)
{
    if (!local_io)
        return std::unique_ptr<tavrik_common::LocalIo::Guard>();
    auto hold = local_io->lock();
    if (hold->took_over_poisoned()) {
        // The taking over has cleared the mark: this run fails, the next
        // one goes on.
        hold.reset();
        return Error(texts::LOCAL_IO_POISONED);
    }
    return hold;
}

Result<void> validate_path(std::string_view path)
{
    // The limit counts bytes, not characters, so a path in a non-Latin script reaches it sooner.
    if (path.empty() || path.size() > 2000)
        return Error(texts::INVALID_SYNC_PATH);
    // The explicit length 3 makes the zero byte part of the set; as a plain C string the set would
    // end before it.
    if (path.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos)
        return Error(texts::INVALID_SYNC_PATH);
    std::vector<std::string_view> components;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        // For the last component slash is npos, and substr cuts the oversized length at the end of
        // the path. "/a", "a//b" and "a/" each give an empty component and are refused.
        const std::string_view component = path.substr(start, slash - start);
        if (component.empty() || component == "." || component == "..")
            return Error(texts::INVALID_SYNC_PATH);
        components.push_back(component);
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    // Inside ".tavrik" a path needs one of three folders and something below it:
    // ".tavrik/images/x.png" passes, ".tavrik/images" and ".tavrik/other/x" do not. Below that
    // folder hidden components are refused as well.
    if (components[0] == ".tavrik") {
        if (components.size() < 3
            || (components[1] != "attachments" && components[1] != "images" && components[1] != "tasks"))
            return Error(texts::PRIVATE_METADATA);
        for (std::size_t i = 2; i < components.size(); ++i)
            if (components[i].starts_with('.'))
                return Error(texts::PRIVATE_METADATA);
        return {};
    }
    for (std::string_view component : components)
        if (component.starts_with('.'))
            return Error(texts::HIDDEN_PATH);
    return {};
}

// Joins the path to the root one component at a time and refuses a symbolic link at each existing
// step, the last one included, so that a sync path cannot lead out of the notebook. The root
// itself is not checked here.
Result<fs::path> safe_path(const fs::path& root, std::string_view path)
{
    if (auto valid = validate_path(path); !valid)
        return valid.error();
    fs::path full = root;
    bool missing = false;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        full /= std::string(path.substr(start, slash - start));
        if (!missing) {
            auto status = tavrik_platform::status_no_follow(full);
            if (!status) {
                if (status.error().kind != tavrik_common::ErrorKind::NotFound)
                    return replica_failed(status.error());
                // Nothing can exist below a missing component, so the rest is joined without
                // looking at the disk.
                missing = true;
            } else if (status->is_symlink()) {
                return Error(texts::SYMBOLIC_LINK);
            }
        }
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return full;
}

// An unset result means that nothing is there, which is not an error. A folder comes back without
// bytes, a regular file with its whole content.
Result<std::optional<Disk>> disk_entry(const fs::path& root, std::string_view path)
{
    auto full = safe_path(root, path);
    if (!full)
        return full.error();
    auto status = tavrik_platform::status_following(*full);
    if (!status) {
        if (status.error().kind == tavrik_common::ErrorKind::NotFound)
            return std::optional<Disk>();
        return replica_failed(status.error());
    }
    if (status->is_directory())
        return std::optional<Disk>(Disk { {}, true });
    // Checked before the read, so that neither a device or pipe nor an oversized file is read into
    // memory. Both cases give the same error.
    if (!status->is_regular() || status->size > MAX_FILE_SIZE)
        return Error(texts::FILE_TOO_LARGE);
    auto bytes = tavrik_platform::read_regular_file(*full);
    if (!bytes)
        return replica_failed(bytes.error());
    // The file may have grown between the look and the read.
    if (bytes->size() > MAX_FILE_SIZE)
        return Error(texts::FILE_TOO_LARGE);
    return std::optional<Disk>(Disk { std::move(*bytes), false });
}

Result<Replica> Replica::open(const fs::path& root, const fs::path& state_path, const api::Api& api,
    std::string_view notebook_id, std::string_view role)
{
    return open_with_local_io(root, state_path, api, notebook_id, role, nullptr);
}

Result<Replica> Replica::open_with_local_io(const fs::path& root, const fs::path& state_path, const api::Api& api,
    std::string_view notebook_id, std::string_view role, tavrik_common::LocalIo* local_io)
{
    if (!tavrik_common::parse_uuid(notebook_id))
        return Error(texts::INVALID_NOTEBOOK_ID);
    if (role != "owner" && role != "editor" && role != "viewer")
        return Error(texts::INVALID_NOTEBOOK_ROLE);
    // The canonical form resolves links, which the component comparison with the state folder
    // below depends on.
    auto canonical_root = tavrik_platform::canonical_path(root);
    if (!canonical_root)
        return replica_failed(canonical_root.error());
    auto root_status = tavrik_platform::status_following(*canonical_root);
    if (!root_status)
        return replica_failed(root_status.error());
    if (!root_status->is_directory())
        return Error(texts::NOTEBOOK_NOT_DIRECTORY);
    const fs::path state_folder = state_path.parent_path();
    if (state_folder.empty())
        return Error(texts::MISSING_STATE_DIRECTORY);
    // The folder has to exist before its canonical path can be asked for.
    if (auto made = make_directories(state_folder); !made)
        return made.error();
    auto canonical_state_folder = tavrik_platform::canonical_path(state_folder);
    if (!canonical_state_folder)
        return replica_failed(canonical_state_folder.error());
    if (inside(*canonical_state_folder, *canonical_root))
        return Error(texts::STATE_INSIDE_NOTEBOOK);

    // The lock file is opened (and made) first on its own so that a folder
    // that refuses it keeps the system's message; every failure of the lock
    // itself means another run holds it.
    const fs::path lock_file = lock_path(state_path);
    {
        const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return replica_failed(tavrik_common::Error::from_errno(errno));
        tavrik_platform::File opened(fd);
    }
    // A second run fails at once instead of waiting. The lock moves into the Replica and so covers
    // the state file from here on, before it is first read.
    auto lock = tavrik_platform::FileLock::acquire(lock_file, tavrik_platform::LockWait::DontBlock);
    if (!lock)
        return Error(texts::ALREADY_SYNCHRONIZING);

    const api::Account& account = api.account();
    Binding binding { account.server, account.user_id, std::string(notebook_id), std::string(role) };
    State state;
    auto stored = tavrik_platform::read_regular_file(state_path);
    if (!stored) {
        if (stored.error().kind != tavrik_common::ErrorKind::NotFound)
            return replica_failed(stored.error());
        // A first run starts with no files and takes the binding and the device from the account.
        state.binding = binding;
        state.device_id = account.device_id;
    } else {
        auto read = read_state(*stored);
        stored = std::string(); // the texts now live in the state alone
        if (!read)
            return read.error();
        state = std::move(*read);
        // The state must belong to the same server, user, notebook and device. The role is left
        // out of the comparison because it may change between runs.
        if (state.version != 1 || state.binding.server != binding.server || state.binding.user_id != binding.user_id
            || state.binding.notebook_id != binding.notebook_id || state.device_id != account.device_id)
            return Error(texts::FOREIGN_REPLICA);
    }
    // The caller's role replaces the stored one and reaches the disk with the persist below.
    state.binding.role = binding.role;

    remove_leftovers(state_path);
    Replica replica { std::move(*canonical_root), state_path, std::move(state), std::move(*lock), local_io, false };
    // Written before the replay, so a state file that cannot be written stops the opening while
    // the notebook is still untouched.
    if (auto persisted = replica.persist(); !persisted)
        return persisted.error();
    auto hold = lock_local_io(local_io);
    if (!hold)
        return hold.error();
    auto recovered = replica.recover();
    // The lock is given back before the result is looked at; materialize takes it again for its
    // own changes.
    hold->reset();
    if (!recovered)
        return recovered.error();
    return replica;
}

Result<void> Replica::persist()
{
    return detail::atomic_with(state_path, [&](tavrik_platform::File& file) { return detail::write_state_to(state, file); });
}

// Finishes the pending intents. It takes no local lock itself; open_with_local_io and materialize
// hold it around the call. Actions run in their recorded order, and a failure leaves the intent in
// place for another try.
Result<void> Replica::recover()
{
    for (auto& [id, file] : state.files) {
        if (!file.intent)
            continue;
        auto root_status = tavrik_platform::status_no_follow(root);
        if (!root_status || !root_status->is_directory())
            return Error(texts::ROOT_NOT_DIRECTORY);
        for (const Action& action : file.intent->actions) {
            auto full = safe_path(root, action.path);
            if (!full)
                return full.error();
            remove_leftovers(*full);
            auto current_entry = disk_entry(root, action.path);
            if (!current_entry)
                return current_entry.error();
            const std::optional<std::string> current = detail::disk_hash(*current_entry);
            // The hash the path should have afterwards: the word "directory" for a folder, the
            // hash of the decoded bytes for a file, unset for a removal.
            std::optional<std::string> bytes;
            std::optional<std::string> wanted;
            if (action.directory) {
                wanted = "directory";
            } else if (action.bytes) {
                auto decoded = tavrik_common::base64_decode_strict(*action.bytes);
                if (!decoded)
                    return replica_failed(decoded.error());
                bytes = std::move(*decoded);
                wanted = tavrik_sync::hash(*bytes);
            }
            // The action was already done before a crash. If a move from "a.md" to "b.md" stopped
            // after the write, the replay skips "b.md" here and goes on to remove "a.md".
            if (current == wanted)
                continue;
            // The disk holds neither the old nor the new content, so someone else changed it.
            // Stopping here keeps that change from being overwritten.
            if (current != action.expected)
                return Error(std::string(texts::FILE_CHANGED_PREFIX) + action.path + std::string(texts::FILE_CHANGED_SUFFIX));
            // The copy is made before the change, and a failed copy stops the replay with the file
            // still in place. Folders have no bytes to keep.
            if (*current_entry && !(*current_entry)->directory)
                if (auto archived = archive(root, action.path, (*current_entry)->bytes); !archived)
                    return archived;
            if (auto applied = apply(*full, action, bytes, *current_entry); !applied)
                return applied;
            changed = true;
        }
        // The disk fields change in the same write that clears the intent; a
        // failed write leaves the memory as the file still has it.
        Intent intent = std::move(*file.intent);
        // Moving the value out leaves the optional set, so it must be reset or the persist below
        // would write an emptied intent.
        file.intent.reset();
        // The intent's values are copied rather than moved, so that it can be put back whole if
        // the persist fails.
        std::string disk_doc = std::exchange(file.disk_doc, intent.doc);
        std::optional<std::string> disk_path = std::exchange(file.disk_path, intent.path);
        std::optional<std::string> old_hash = std::exchange(file.disk_hash, intent.hash);
        if (auto persisted = persist(); !persisted) {
            // The actions are already done on disk at this point. With the intent restored, a
            // later replay finds the wanted hashes, skips the actions and tries this write again.
            file.disk_doc = std::move(disk_doc);
            file.disk_path = std::move(disk_path);
            file.disk_hash = std::move(old_hash);
            file.intent = std::move(intent);
            return persisted;
        }
    }
    return {};
}

} // namespace tavrik_sync::replica
