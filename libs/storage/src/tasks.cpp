#include "tavrik_storage/tasks.h"

#include "tavrik_storage/document.h"
#include "tavrik_storage/merge.h"
#include "tavrik_storage/recovery.h"
#include "detail/staged.h"

#include "tavrik_common/ordered_work.h"
#include "tavrik_common/unicode.h"
#include "tavrik_markdown/task_fields.h"
#include "tavrik_markdown/tasks.h"
#include "tavrik_notebook/fs_ops.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/fs.h"

#include <algorithm>
#include <optional>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tavrik_storage::tasks {

using tavrik_common::Error;
using tavrik_common::ErrorKind;
using tavrik_common::make_error;
using tavrik_markdown::task_file::parse_task_file;
using tavrik_markdown::task_file::serialize_task_file;
using tavrik_markdown::task_file::TaskProperty;
using tavrik_markdown::task_file::valid_task_id;
using tavrik_markdown::tasks::parse_tasks;
using tavrik_markdown::tasks::plain_task_title;
using tavrik_notebook::Notebook;
using tavrik_notebook::NotebookPath;
using tavrik_notebook::fs_ops::AtomicFile;

namespace {

constexpr std::string_view TEMPORARY_PREFIX = ".tmp";
constexpr std::string_view EXTENSION = ".md";
// Any valid identifier serves to find the tasks folder.
constexpr std::string_view PROBE_ID = "tsk_validation";

Error changed_outside()
{
    return make_error(ErrorKind::AlreadyExists, "Task changed outside Tavrik");
}

using IdSet = std::unordered_set<std::string>;

// A folder on the way to the task files: absent is fine, anything but a
// real folder is not.
VoidResult check_folder(const std::filesystem::path& folder)
{
    auto status = tavrik_platform::status_no_follow(folder);
    if (!status) {
        if (status.error().kind == ErrorKind::NotFound)
            return {};
        return std::move(status).error();
    }
    if (!status->is_directory())
        return make_error(ErrorKind::InvalidData, "Task directory is not a regular folder");
    return {};
}

std::filesystem::path tasks_folder(const std::filesystem::path& root)
{
    return root / tavrik_notebook::managed::METADATA_FOLDER / tavrik_notebook::managed::TASKS;
}

// Reads a whole file that must be UTF-8 text.
Result<std::string> read_text(const std::filesystem::path& file)
{
    auto text = TAVRIK_TRY(tavrik_platform::read_regular_file(file));
    if (!tavrik_common::unicode::valid_utf8(text))
        return make_error(ErrorKind::InvalidData, std::string(tavrik_common::unicode::NOT_UTF8_MESSAGE));
    return text;
}

// Creates a folder unless it is there already.
VoidResult ensure_folder(const std::filesystem::path& folder)
{
    auto made = tavrik_platform::make_directory(folder);
    if (!made && made.error().kind != ErrorKind::AlreadyExists)
        return made;
    return check_folder(folder);
}

// Temporary files of saves that a crash cut off.
void remove_stale_temporaries(const std::filesystem::path& tasks_folder)
{
    tavrik_notebook::fs_ops::remove_stale_temporaries(tasks_folder, TEMPORARY_PREFIX, tavrik_notebook::fs_ops::now_ns());
}

void add_inline_ids(std::string_view text, IdSet& ids)
{
    for (auto& record : parse_tasks(text)) {
        if (record.id)
            ids.insert(std::move(*record.id));
    }
}

bool has_unnamed_inline_task(std::string_view text)
{
    auto task = parse_task_file(text);
    if (!task)
        return false;
    for (const auto& record : parse_tasks(task->body)) {
        if (plain_task_title(record.title).empty())
            return true;
    }
    return false;
}

// A task that may not exist: none for a missing file, the error otherwise.
Result<std::optional<LoadedTask>> if_present(Result<LoadedTask> loaded)
{
    if (loaded)
        return std::optional<LoadedTask>(std::move(loaded).value());
    if (loaded.error().kind == ErrorKind::NotFound)
        return std::optional<LoadedTask>();
    return std::move(loaded).error();
}

} // namespace

Result<std::filesystem::path> path(const std::filesystem::path& root, std::string_view id)
{
    if (!valid_task_id(id))
        return make_error(ErrorKind::InvalidInput, "Invalid task ID");
    TAVRIK_TRY(check_folder(root / tavrik_notebook::managed::METADATA_FOLDER));
    auto folder = tasks_folder(root);
    TAVRIK_TRY(check_folder(folder));
    std::string name(id);
    name += EXTENSION;
    return folder / name;
}

namespace {

// Loads `<folder>/<id>.md` from a tasks folder already checked by path().
// Walks over many task files check the folder once instead of per file.
Result<LoadedTask> load_in(const std::filesystem::path& folder, std::string_view id)
{
    std::string name(id);
    name += EXTENSION;
    const std::filesystem::path file = folder / name;
    auto status = TAVRIK_TRY(tavrik_platform::status_no_follow(file));
    if (status.is_symlink())
        return make_error(ErrorKind::InvalidData, "Task file is a symlink");
    auto text = TAVRIK_TRY(read_text(file));
    auto task = parse_task_file(text);
    if (!task || task->id != id)
        return make_error(ErrorKind::InvalidData, "Invalid task file");
    return LoadedTask { std::move(*task), std::move(text) };
}

} // namespace

Result<LoadedTask> load(const std::filesystem::path& root, std::string_view id)
{
    auto file = TAVRIK_TRY(path(root, id));
    return load_in(file.parent_path(), id);
}

Result<std::string> create(const std::filesystem::path& root, const TaskFile& task)
{
    auto file = TAVRIK_TRY(path(root, task.id));
    auto text = serialize_task_file(task);
    if (!text)
        return make_error(ErrorKind::InvalidInput, "Invalid task");
    TAVRIK_TRY(ensure_folder(root / tavrik_notebook::managed::METADATA_FOLDER));
    TAVRIK_TRY(ensure_folder(file.parent_path()));
    remove_stale_temporaries(file.parent_path());
    TAVRIK_TRY(tavrik_notebook::fs_ops::create_file_no_replace(file, TEMPORARY_PREFIX, *text));
    return std::move(*text);
}

Result<std::string> save(const std::filesystem::path& root, const TaskFile& task, std::string_view expected)
{
    return save_with_options(root, task, expected, Merge::NotAllowed);
}

Result<std::string> save_with_options(const std::filesystem::path& root, const TaskFile& task,
    std::string_view expected, Merge merge)
{
    auto file = TAVRIK_TRY(path(root, task.id));
    auto status = TAVRIK_TRY(tavrik_platform::status_no_follow(file));
    if (status.is_symlink())
        return make_error(ErrorKind::InvalidData, "Task file is a symlink");
    const std::string disk = TAVRIK_TRY(tavrik_platform::read_regular_file(file));

    auto serialized = serialize_task_file(task);
    if (!serialized)
        return make_error(ErrorKind::InvalidInput, "Invalid task");
    std::string text = std::move(*serialized);

    if (disk != expected) {
        if (merge == Merge::NotAllowed)
            return changed_outside();
        auto merged = merge::automatic(expected, text, disk);
        if (!merged)
            return changed_outside();
        auto record = tavrik_common::unicode::valid_utf8(*merged) ? parse_task_file(*merged) : std::nullopt;
        if (!record || record->id != task.id)
            return make_error(ErrorKind::InvalidData, "Merged task is invalid");
        serialized = serialize_task_file(*record);
        if (!serialized)
            return make_error(ErrorKind::InvalidData, "Merged task is invalid");
        text = std::move(*serialized);
    }
    if (text == disk)
        return text;

    remove_stale_temporaries(file.parent_path());
    auto temporary = TAVRIK_TRY(AtomicFile::create(file.parent_path(), TEMPORARY_PREFIX));
    TAVRIK_TRY(temporary.copy_permissions_from(file));
    TAVRIK_TRY(temporary.write(text));
    TAVRIK_TRY(temporary.sync());

    auto notebook = TAVRIK_TRY(Notebook::open(root));
    TAVRIK_TRY(recovery::archive_task(notebook, task.id, disk));
    auto again = TAVRIK_TRY(tavrik_platform::read_regular_file(file));
    if (again != disk)
        return changed_outside();
    TAVRIK_TRY(std::move(temporary).replace(file));

    // The replaced version had an untitled subtask whose file may now be
    // unreferenced. Cleanup is housekeeping: the save has already succeeded.
    if (has_unnamed_inline_task(disk))
        (void)cleanup_unnamed(root);
    return text;
}

namespace {

// A failure names the task file it came from, as the user finds it in the
// notebook: one damaged file among thousands must be findable.
Error named_after(const std::filesystem::path& root, std::string_view id, Error error)
{
    const std::filesystem::path file = tasks_folder(root) / (std::string(id) + std::string(EXTENSION));
    error.message = file.lexically_relative(root).string() + ": " + error.message;
    return error;
}

// A task file a commit makes: its identifier and text.
struct NewTaskFile {
    std::string id;
    std::string text;
};

// The hidden temporaries left in the tasks folder by a run that a crash cut
// off, as the listing shows them.
void remove_stale_listed(const std::filesystem::path& folder, const std::vector<tavrik_platform::DirectoryEntry>& listed)
{
    const std::int64_t now = tavrik_notebook::fs_ops::now_ns();
    for (const auto& entry : listed) {
        if (entry.type != tavrik_platform::FileType::Regular || !entry.name.starts_with(TEMPORARY_PREFIX))
            continue;
        const std::filesystem::path file = folder / entry.name;
        auto status = tavrik_platform::status_no_follow(file);
        if (status && status->is_regular()
            && status->modified_ns < now - tavrik_notebook::fs_ops::STALE_TEMPORARY_NS)
            (void)tavrik_platform::remove_file(file);
    }
}

// Makes the new task files of one commit, in order: each is written to a
// hidden temporary file, the file system is flushed once for all of them,
// then each is moved to its name without replacing anything and the folder
// is flushed once. A crash leaves whole task files and at most hidden
// temporaries (removed later as stale), never a task file cut short.
// `stop`, asked before each file, ends the writing at a file boundary: the
// files written so far are still moved into place. The first failure ends
// the writing too; the files before it are kept, as a commit keeps the
// tasks before its error.
Result<CommitOutcome> create_all(const std::filesystem::path& root, const std::filesystem::path& folder,
    const std::vector<NewTaskFile>& files, const std::function<bool()>& stop)
{
    if (files.empty())
        return CommitOutcome::Complete;
    if (auto made = ensure_folder(root / tavrik_notebook::managed::METADATA_FOLDER); !made)
        return named_after(root, files.front().id, std::move(made).error());
    if (auto made = ensure_folder(folder); !made)
        return named_after(root, files.front().id, std::move(made).error());

    std::vector<std::filesystem::path> written;
    written.reserve(files.size());
    const auto remove_from = [&](std::size_t first) {
        for (std::size_t i = first; i < written.size(); ++i)
            (void)tavrik_platform::remove_file(written[i]);
    };
    std::optional<Error> failure;
    CommitOutcome outcome = CommitOutcome::Complete;
    for (const auto& file : files) {
        if (stop && stop()) {
            outcome = CommitOutcome::Stopped;
            break;
        }
        auto temporary = tavrik_platform::create_temporary(folder, TEMPORARY_PREFIX);
        if (!temporary) {
            failure = named_after(root, file.id, std::move(temporary).error());
            break;
        }
        // The name is kept before the writing, so that a failed write's
        // temporary goes with the others.
        written.push_back(temporary->path);
        tavrik_common::VoidResult step = temporary->file.write_all(file.text);
        if (step)
            // The disk starts on this file while the next one is written,
            // so the one flush below finds most of them on their way.
            (void)temporary->file.start_writeback();
        if (step)
            step = temporary->file.close();
        if (!step) {
            (void)tavrik_platform::remove_file(written.back());
            written.pop_back();
            failure = named_after(root, file.id, std::move(step).error());
            break;
        }
    }
    if (written.empty())
        return failure ? Result<CommitOutcome>(std::move(*failure)) : Result<CommitOutcome>(outcome);

    if (auto flushed = tavrik_platform::sync_file_system(folder); !flushed) {
        remove_from(0);
        return named_after(root, files.front().id, std::move(flushed).error());
    }
    for (std::size_t i = 0; i < written.size(); ++i) {
        const std::filesystem::path target = folder / (files[i].id + std::string(EXTENSION));
        if (auto moved = tavrik_notebook::fs_ops::rename_no_replace(written[i], target); !moved) {
            remove_from(i);
            // An earlier task than a failed write's: its error comes first.
            failure = named_after(root, files[i].id, std::move(moved).error());
            break;
        }
    }
    if (auto flushed = tavrik_platform::sync_directory(folder); !flushed && !failure)
        failure = named_after(root, files.front().id, std::move(flushed).error());
    if (failure)
        return std::move(*failure);
    return outcome;
}

} // namespace

SavedAll save_all(const std::filesystem::path& root, const std::vector<TaskSave>& saves,
    const std::function<bool()>& between)
{
    SavedAll outcome;
    if (saves.empty())
        return outcome;
    // A save on its way: its new text and the replaced one's version under
    // hidden names (none when the text is the disk's).
    struct Staged {
        std::filesystem::path target;
        std::string text;
        std::string replaced;
        std::filesystem::path temporary;
        std::optional<recovery::StagedVersion> version;
    };
    std::vector<Staged> staged;
    staged.reserve(saves.size());
    const auto discard_from = [&staged](std::size_t first) { detail::discard_staged_from(staged, first); };
    auto notebook = Notebook::open(root);
    if (!notebook) {
        outcome.failure = std::move(notebook).error();
        return outcome;
    }
    bool cleanup = false;
    bool swept = false;
    // What ended the staging; a stop further on in the publishing comes first.
    SavedAll ended;
    for (std::size_t i = 0; i < saves.size(); ++i) {
        if (i > 0 && between && !between()) {
            ended.stopped = true;
            break;
        }
        const TaskSave& save = saves[i];
        auto step = [&]() -> Result<bool> {
            auto file = TAVRIK_TRY(path(root, save.task.id));
            const std::filesystem::path folder = file.parent_path();
            if (save.created) {
                TAVRIK_TRY(ensure_folder(root / tavrik_notebook::managed::METADATA_FOLDER));
                TAVRIK_TRY(ensure_folder(folder));
            }
            if (!std::exchange(swept, true))
                remove_stale_temporaries(folder);
            Staged next { file, {}, {}, {}, std::nullopt };
            auto status = tavrik_platform::status_no_follow(file);
            if (save.created) {
                if (status || status.error().kind != ErrorKind::NotFound)
                    return !status ? Result<bool>(std::move(status).error()) : Result<bool>(false);
                next.replaced = save.expected;
            } else {
                if (!status)
                    return status.error().kind == ErrorKind::NotFound ? Result<bool>(false)
                                                                       : Result<bool>(std::move(status).error());
                if (status->is_symlink())
                    return make_error(ErrorKind::InvalidData, "Task file is a symlink");
                next.replaced = TAVRIK_TRY(tavrik_platform::read_regular_file(file));
                if (next.replaced != save.expected)
                    return false;
            }
            auto serialized = serialize_task_file(save.task);
            if (!serialized)
                return make_error(ErrorKind::InvalidInput, "Invalid task");
            next.text = std::move(*serialized);
            if (next.text != next.replaced || save.created) {
                auto temporary = TAVRIK_TRY(tavrik_platform::create_temporary(folder, TEMPORARY_PREFIX));
                next.temporary = temporary.path;
                VoidResult written = save.created ? VoidResult() : temporary.file.set_permissions(status->permissions);
                if (written)
                    written = temporary.file.write_all(next.text);
                // The disk starts on this file while the next one is written,
                // so the one flush below finds most of them on their way.
                if (written)
                    (void)temporary.file.start_writeback();
                if (written)
                    written = temporary.file.close();
                if (written && next.text != next.replaced) {
                    if (auto version = recovery::stage_version(*notebook, history::Kind::TaskHistory,
                            save.task.id + std::string(EXTENSION), next.replaced))
                        next.version = std::move(*version);
                    else
                        written = std::move(version).error();
                }
                if (!written) {
                    (void)tavrik_platform::remove_file(next.temporary);
                    return std::move(written).error();
                }
                if (!save.created && has_unnamed_inline_task(next.replaced))
                    cleanup = true;
            }
            staged.push_back(std::move(next));
            return true;
        }();
        if (!step) {
            ended.failure = named_after(root, save.task.id, std::move(step).error());
            break;
        }
        if (!*step) {
            ended.changed = true;
            break;
        }
    }

    const bool writes = std::any_of(staged.begin(), staged.end(), [](const Staged& s) { return !s.temporary.empty(); });
    if (writes) {
        if (auto flushed = tavrik_platform::sync_file_system(staged.front().target.parent_path()); !flushed) {
            discard_from(0);
            outcome.failure = named_after(root, saves.front().task.id, std::move(flushed).error());
            return outcome;
        }
    }
    for (std::size_t k = 0; k < staged.size(); ++k) {
        Staged& next = staged[k];
        const TaskSave& save = saves[k];
        // The others get their turn here too; a stop now still puts in
        // place what was written.
        if (k > 0 && between)
            (void)between();
        if (next.temporary.empty()) {
            outcome.texts.push_back(std::move(next.text));
            continue;
        }
        // Others may have written the file between two turns: it is saved
        // over only as it was read.
        bool as_read;
        if (save.created) {
            auto status = tavrik_platform::status_no_follow(next.target);
            as_read = !status && status.error().kind == ErrorKind::NotFound;
        } else {
            auto again = tavrik_platform::read_regular_file(next.target);
            as_read = again && *again == next.replaced;
        }
        if (!as_read) {
            discard_from(k);
            outcome.changed = true;
            return outcome;
        }
        VoidResult placed;
        if (next.version) {
            placed = recovery::publish_staged(*notebook, *next.version, next.replaced);
            next.version.reset();
        }
        if (placed) {
            placed = save.created ? tavrik_notebook::fs_ops::rename_no_replace(next.temporary, next.target)
                                  : tavrik_platform::rename_replace(next.temporary, next.target);
        }
        if (!placed) {
            const bool taken = save.created && placed.error().kind == ErrorKind::AlreadyExists;
            discard_from(k);
            if (taken)
                outcome.changed = true;
            else
                outcome.failure = named_after(root, save.task.id, std::move(placed).error());
            return outcome;
        }
        next.temporary.clear();
        outcome.texts.push_back(std::move(next.text));
    }
    // The replaced versions had an untitled subtask whose file may now be
    // unreferenced. Cleanup is housekeeping: the saves have already succeeded.
    if (cleanup)
        (void)cleanup_unnamed(root);
    outcome.failure = std::move(ended.failure);
    outcome.changed = ended.changed;
    outcome.stopped = ended.stopped;
    return outcome;
}

VoidResult create_many(const std::filesystem::path& root, const std::vector<TaskFile>& tasks)
{
    if (tasks.empty())
        return {};
    std::vector<NewTaskFile> files;
    files.reserve(tasks.size());
    std::filesystem::path folder;
    for (const TaskFile& task : tasks) {
        auto file = path(root, task.id);
        if (!file)
            return named_after(root, task.id, std::move(file).error());
        folder = file->parent_path();
        auto text = serialize_task_file(task);
        if (!text)
            return named_after(root, task.id, make_error(ErrorKind::InvalidInput, "Invalid task"));
        files.push_back({ task.id, std::move(*text) });
    }
    // The names already taken, whose files are not ours to remove.
    std::unordered_set<std::string> taken;
    if (tavrik_platform::status_no_follow(folder)) {
        remove_stale_temporaries(folder);
        for (const NewTaskFile& file : files)
            if (auto there = tavrik_platform::exists_no_follow(folder / (file.id + std::string(EXTENSION)));
                !there || *there)
                taken.insert(file.id);
    }
    auto made = create_all(root, folder, files, {});
    if (made)
        return {};
    // Those moved into place before the failure.
    for (const NewTaskFile& file : files)
        if (!taken.contains(file.id))
            (void)tavrik_platform::remove_file(folder / (file.id + std::string(EXTENSION)));
    return std::move(made).error();
}

VoidResult commit_references(const std::filesystem::path& root, std::string_view text)
{
    TAVRIK_TRY(commit_references(root, text, {}));
    return {};
}

namespace {

// The commit of one text. `listing` holds the names in the tasks folder,
// listed once for the whole text (or for several, `shared`): a task not
// among them has no file, and needs no look of its own, unless the listing
// is shared and so may be older than another writer's file. None when the
// folder cannot be listed; every task is then looked at.
Result<CommitOutcome> commit_with_listing(const std::filesystem::path& root, std::string_view text,
    const std::function<bool()>& stop, FolderListing& listing, bool shared)
{
    const auto definitions = tavrik_markdown::task_fields::parse_document_task_fields(text);
    std::optional<std::filesystem::path> folder;
    std::optional<std::unordered_set<std::string>>& present = listing.names;
    // The files to make, in text order, written together after the walk;
    // a second line of the same task changes its waiting record.
    std::vector<NewTaskFile> created;
    std::unordered_map<std::string, std::pair<std::size_t, TaskFile>> waiting;
    std::optional<Error> failure;
    // A new task's file text, with the document's task fields.
    auto file_text = [&definitions](TaskFile& task) {
        if (definitions)
            (void)apply_task_fields(task, *definitions);
        return serialize_task_file(task);
    };

    for (const auto& record : parse_tasks(text)) {
        if (!record.id || !valid_task_id(*record.id))
            continue;
        const std::string& id = *record.id;
        std::string title = plain_task_title(record.title);

        // The folders are checked once, at the first task, rather than per task.
        if (!folder) {
            auto located = path(root, id);
            if (!located) {
                failure = named_after(root, id, std::move(located).error());
                break;
            }
            folder = located->parent_path();
            if (present) {
                // Listed by an earlier text of the run.
            } else if (auto listed = tavrik_platform::list_directory(*folder)) {
                present.emplace();
                for (const auto& entry : *listed)
                    present->insert(entry.name);
                remove_stale_listed(*folder, *listed);
            } else if (listed.error().kind == ErrorKind::NotFound) {
                present.emplace();
            }
        }

        if (auto found = waiting.find(id); found != waiting.end()) {
            TaskFile& task = found->second.second;
            task.title = std::move(title);
            task.completed = record.completed;
            auto serialized = file_text(task);
            if (!serialized) {
                failure = named_after(root, id, make_error(ErrorKind::InvalidInput, "Invalid task"));
                break;
            }
            created[found->second.first].text = std::move(*serialized);
            continue;
        }

        std::optional<LoadedTask> loaded;
        const std::string name = id + std::string(EXTENSION);
        const auto made_meanwhile = [&] {
            auto there = tavrik_platform::exists_no_follow(*folder / name);
            return !there || *there;
        };
        if (!present || present->contains(name) || (shared && made_meanwhile())) {
            auto found = if_present(load_in(*folder, id));
            if (!found) {
                failure = named_after(root, id, std::move(found).error());
                break;
            }
            loaded = std::move(*found);
        }
        if (!loaded) {
            // An untitled line gets its file once it has a title.
            if (title.empty())
                continue;
            TaskFile task = TaskFile::make(id, title, record.completed);
            auto serialized = file_text(task);
            if (!serialized) {
                failure = named_after(root, id, make_error(ErrorKind::InvalidInput, "Invalid task"));
                break;
            }
            waiting.emplace(id, std::make_pair(created.size(), std::move(task)));
            created.push_back({ id, std::move(*serialized) });
            continue;
        }

        TaskFile& task = loaded->task;
        bool changed = task.title != title || task.completed != record.completed;
        task.title = std::move(title);
        task.completed = record.completed;
        if (definitions && apply_task_fields(task, *definitions))
            changed = true;
        if (changed) {
            if (auto saved = save(root, task, loaded->text); !saved) {
                failure = named_after(root, id, std::move(saved).error());
                break;
            }
        }
    }

    // The files of the tasks before a failure are made all the same: the
    // tasks before the first error stay committed.
    auto made = folder ? create_all(root, *folder, created, stop) : Result<CommitOutcome>(CommitOutcome::Complete);
    // Those not made after all are found missing by the next text's commit.
    if (present)
        for (const NewTaskFile& file : created)
            present->insert(file.id + std::string(EXTENSION));
    if (!made)
        return std::move(made).error();
    if (failure)
        return std::move(*failure);
    return *made;
}

} // namespace

Result<CommitOutcome> commit_references(const std::filesystem::path& root, std::string_view text,
    const std::function<bool()>& stop)
{
    FolderListing listing;
    return commit_with_listing(root, text, stop, listing, false);
}

Result<CommitOutcome> commit_references(const std::filesystem::path& root, std::string_view text,
    const std::function<bool()>& stop, FolderListing& listing)
{
    return commit_with_listing(root, text, stop, listing, true);
}

VoidResult cleanup_unnamed(const std::filesystem::path& root)
{
    auto notebook = TAVRIK_TRY(Notebook::open(root));

    // The untitled task files first: this runs after every note save, and
    // most runs find none, so that no note has to be read.
    auto folder = TAVRIK_TRY(path(root, PROBE_ID)).parent_path();
    auto listed = tavrik_platform::list_directory(folder);
    if (!listed) {
        if (listed.error().kind == ErrorKind::NotFound)
            return {};
        return std::move(listed).error();
    }

    std::vector<std::string_view> ids;
    for (const auto& entry : *listed) {
        if (entry.type == tavrik_platform::FileType::Directory || entry.type == tavrik_platform::FileType::Symlink)
            continue;
        // Only "<id>.md" is a task file. Hidden names (temporary files of a
        // save in progress or left by a crash) and other strays are not, and
        // must not stop the cleanup for good.
        std::string_view name = entry.name;
        if (name.starts_with('.') || !name.ends_with(EXTENSION))
            continue;
        std::string_view id = name.substr(0, name.size() - EXTENSION.size());
        if (valid_task_id(id))
            ids.push_back(id);
    }
    // Every task file is read (on a few threads: this runs after every
    // save); the first that does not load, in listing order, ends the run.
    IdSet referenced;
    std::vector<LoadedTask> candidates;
    std::optional<tavrik_common::Error> failure;
    tavrik_common::for_each_in_order(
        ids.size(), [&](std::size_t i) { return load_in(folder, ids[i]); },
        [&](std::size_t, Result<LoadedTask> loaded) {
            if (!loaded) {
                failure.emplace(std::move(loaded).error());
                return false;
            }
            add_inline_ids(loaded->task.body, referenced);
            if (plain_task_title(loaded->task.title).empty())
                candidates.push_back(std::move(*loaded));
            return true;
        });
    if (failure)
        return std::move(*failure);
    if (candidates.empty())
        return {};

    // Every identifier a note refers to; a note that cannot be read fails the
    // run, since a missing reference could delete a file still in use.
    auto snapshot = TAVRIK_TRY(notebook.scan());
    for (const auto& entry : snapshot.entries) {
        if (entry.is_folder || !entry.path.is_markdown())
            continue;
        auto absolute = TAVRIK_TRY(notebook.resolve_existing(entry.path));
        add_inline_ids(TAVRIK_TRY(read_text(absolute)), referenced);
    }

    for (const auto& candidate : candidates) {
        const std::string& id = candidate.task.id;
        if (referenced.contains(id))
            continue;
        // Keep a file that changed since it was read: someone is using it.
        if (TAVRIK_TRY(load(root, id)).text != candidate.text)
            continue;
        TAVRIK_TRY(recovery::archive_task(notebook, id, candidate.text));
        if (TAVRIK_TRY(load(root, id)).text != candidate.text)
            continue;
        TAVRIK_TRY(tavrik_platform::remove_file(TAVRIK_TRY(path(root, id))));
    }
    return {};
}

VoidResult remove_reference(const std::filesystem::path& root, std::string_view owner, OwnerKind owner_kind,
    std::size_t index, std::optional<std::string_view> id, std::string_view title)
{
    auto notebook = TAVRIK_TRY(Notebook::open(root));

    std::optional<OpenDocument> document;
    std::optional<LoadedTask> owner_task;
    std::string text;
    if (owner_kind == OwnerKind::Note) {
        auto note_path = TAVRIK_TRY(NotebookPath::make(owner));
        document = TAVRIK_TRY(OpenDocument::read(notebook, note_path));
        text = document->text();
    } else {
        owner_task = TAVRIK_TRY(load(root, owner));
        text = owner_task->task.body;
    }

    const auto records = parse_tasks(text);
    std::optional<std::size_t> found;
    if (id && valid_task_id(*id)) {
        if (index < records.size() && records[index].id == *id) {
            found = index;
        } else {
            for (std::size_t i = 0; i < records.size(); ++i) {
                if (records[i].id == *id) {
                    found = i;
                    break;
                }
            }
        }
    } else if (index < records.size() && !records[index].id && plain_task_title(records[index].title) == title) {
        found = index;
    }
    if (!found)
        return make_error(ErrorKind::NotFound, "Task changed; refresh the list");

    auto removed = tavrik_markdown::tasks::remove_task_at(text, *found);
    if (!removed)
        return make_error(ErrorKind::Other, "Cannot remove task");

    if (document) {
        auto saved = document->save_with_options(notebook, *removed, Merge::Allowed);
        if (!saved)
            return make_error(ErrorKind::Other, saved.error().message());
        return {};
    }
    TaskFile task = owner_task->task;
    task.body = std::move(*removed);
    TAVRIK_TRY(save(root, task, owner_task->text));
    return {};
}

namespace {

// The definition a property belongs to: the first with its id, or with its
// name and kind.
TaskFieldDefinition* matching_definition(std::vector<TaskFieldDefinition>& definitions, const TaskProperty& property)
{
    for (auto& definition : definitions) {
        if (definition.id == property.id || (definition.name == property.name && definition.kind == property.kind))
            return &definition;
    }
    return nullptr;
}

void add_option(std::vector<std::string>& options, const std::string& option)
{
    if (std::find(options.begin(), options.end(), option) == options.end())
        options.push_back(option);
}

VoidResult collect_from(const std::filesystem::path& root, std::string_view text, IdSet& visited,
    std::vector<TaskFieldDefinition>& definitions)
{
    for (const auto& record : parse_tasks(text)) {
        if (!record.id || !visited.insert(*record.id).second)
            continue;
        auto loaded = TAVRIK_TRY(if_present(load(root, *record.id)));
        if (!loaded)
            continue;
        for (const auto& property : loaded->task.properties) {
            TaskFieldDefinition* definition = matching_definition(definitions, property);
            if (!definition) {
                definitions.push_back(TaskFieldDefinition::from(property));
                continue;
            }
            if (definition->kind != tavrik_markdown::task_file::PropertyKind::Select)
                continue;
            for (const auto& option : property.options)
                add_option(definition->options, option);
            if (property.value.is_string())
                add_option(definition->options, property.value.get<std::string>());
        }
        TAVRIK_TRY(collect_from(root, loaded->task.body, visited, definitions));
    }
    return {};
}

Result<std::string> reconcile_in(const std::filesystem::path& root, std::string_view text,
    const std::vector<TaskFieldDefinition>& definitions, IdSet& visited)
{
    std::string result(text);
    for (const auto& record : parse_tasks(text)) {
        if (!record.id)
            continue;
        auto loaded = TAVRIK_TRY(if_present(load(root, *record.id)));
        if (!loaded)
            continue;
        TaskFile& task = loaded->task;
        if (visited.insert(*record.id).second) {
            task.body = TAVRIK_TRY(reconcile_in(root, task.body, definitions, visited));
            (void)apply_task_fields(task, definitions);
            TAVRIK_TRY(save(root, task, loaded->text));
        }
        if (auto refreshed = tavrik_markdown::tasks::update_task_reference(result, task))
            result = std::move(*refreshed);
    }
    return result;
}

} // namespace

Result<std::vector<TaskFieldDefinition>> collect_fields(const std::filesystem::path& root, std::string_view text)
{
    std::vector<TaskFieldDefinition> definitions;
    IdSet visited;
    TAVRIK_TRY(collect_from(root, text, visited, definitions));
    return definitions;
}

Result<std::string> reconcile_fields(const std::filesystem::path& root, std::string_view text,
    const std::vector<TaskFieldDefinition>& definitions)
{
    IdSet visited;
    return reconcile_in(root, text, definitions, visited);
}

} // namespace tavrik_storage::tasks
