#include "tavrik_storage/tasks.h"

#include "tavrik_storage/document.h"
#include "tavrik_storage/merge.h"
#include "tavrik_storage/recovery.h"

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
#include <unordered_set>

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

VoidResult commit_references(const std::filesystem::path& root, std::string_view text)
{
    const auto definitions = tavrik_markdown::task_fields::parse_document_task_fields(text);
    std::optional<std::filesystem::path> folder;
    for (const auto& record : parse_tasks(text)) {
        if (!record.id || !valid_task_id(*record.id))
            continue;
        const std::string& id = *record.id;
        std::string title = plain_task_title(record.title);
        // A failure names the task file it came from, as the user finds it
        // in the notebook: one damaged file among hundreds must be findable.
        const auto named = [&](Error error) {
            const std::filesystem::path file = tasks_folder(root) / (id + std::string(EXTENSION));
            error.message = file.lexically_relative(root).string() + ": " + error.message;
            return error;
        };

        // The folders are checked once, at the first task, rather than per task.
        if (!folder) {
            auto located = path(root, id);
            if (!located)
                return named(std::move(located).error());
            folder = located->parent_path();
        }
        auto present = if_present(load_in(*folder, id));
        if (!present)
            return named(std::move(present).error());
        auto loaded = std::move(*present);
        if (!loaded) {
            // An untitled line gets its file once it has a title.
            if (title.empty())
                continue;
            TaskFile task = TaskFile::make(id, title, record.completed);
            if (definitions)
                (void)apply_task_fields(task, *definitions);
            if (auto created = create(root, task); !created)
                return named(std::move(created).error());
            continue;
        }

        TaskFile& task = loaded->task;
        bool changed = task.title != title || task.completed != record.completed;
        task.title = std::move(title);
        task.completed = record.completed;
        if (definitions && apply_task_fields(task, *definitions))
            changed = true;
        if (changed) {
            if (auto saved = save(root, task, loaded->text); !saved)
                return named(std::move(saved).error());
        }
    }
    return {};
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
