// The task tools: listing and reading managed tasks, adding a task line to
// a note or a task's description, giving an inline task its own file,
// changing a task and carrying the change into every line that shows it,
// removing a line and reordering a task list.
#include "task_tools.h"

#include "steps.h"

#include "tavrik_common/ordered_work.h"
#include "tavrik_common/random.h"
#include "tavrik_core/ai/tools.h"
#include "tavrik_core/task_service.h"
#include "tavrik_markdown/task_fields.h"
#include "tavrik_markdown/task_list.h"
#include "tavrik_markdown/tasks.h"
#include "tavrik_storage/tasks.h"

#include <optional>
#include <set>

namespace tavrik_core::ai::tools {

namespace task_file = tavrik_markdown::task_file;
namespace stored = tavrik_storage::tasks;

using task_file::TaskFile;

namespace {

constexpr std::string_view MISSING_INDEX = "Missing task index";
constexpr std::string_view NOT_FOUND = "Task not found";
// Notes list_tasks reads ahead at a time: few enough to bound the memory,
// enough that its threads are not started over too often.
constexpr std::size_t NOTES_PER_BATCH = 1024;

// An owner's text as read before the revision guard: what its save expects.
struct Owner {
    std::string name;
    std::string text;
};

Result<Owner> read_owner(const Json& arguments, const Notebook& notebook, std::string name)
{
    auto text = TAVRIK_TRY(owner(notebook, name));
    TAVRIK_TRY(check(text, arguments));
    return Owner { std::move(name), std::move(text) };
}

// "index" as a task position: a non-negative integer, nothing else.
Result<std::size_t> task_index(const Json& arguments)
{
    if (arguments.is_object()) {
        auto index = arguments.find("index");
        if (index != arguments.end()) {
            if (index->is_number_unsigned())
                return static_cast<std::size_t>(index->get<std::uint64_t>());
            if (index->is_number_integer() && index->get<std::int64_t>() >= 0)
                return static_cast<std::size_t>(index->get<std::int64_t>());
        }
    }
    return invalid(std::string(MISSING_INDEX));
}

const Json& argument(const Json& arguments, std::string_view key)
{
    static const Json none;
    if (!arguments.is_object())
        return none;
    auto found = arguments.find(key);
    return found == arguments.end() ? none : *found;
}

std::string new_task_id() { return "tsk_" + tavrik_common::uuid_v4_simple(); }

// Writes the new task's file, then the owner text that refers to it. Only
// the owner's save can fail once the file exists; the client is then told
// which task nobody refers to yet.
Result<Json> add_task(const Notebook& notebook, const Owner& owner, TaskFile task, std::string_view new_text)
{
    if (auto fields = tavrik_markdown::task_fields::parse_document_task_fields(owner.text))
        task_file::apply_task_fields(task, *fields);
    auto created = TAVRIK_TRY(stored::create(notebook.root(), task));
    auto saved_owner = save_owner(notebook, owner.name, new_text, owner.text);
    Json value = task_value(task, created);
    if (saved_owner)
        return value;
    Json partial = Json::object();
    partial["unlinked_task"] = std::move(value);
    partial["error"] = saved_owner.error().message;
    partial["complete"] = false;
    return partial;
}

// Every inline line that shows the task, in notes and in other tasks'
// descriptions, takes its new checkbox, title and marker. Stops at the first
// failure; files rewritten before it stay rewritten.
tavrik_common::VoidResult refresh_task_references(const Notebook& notebook, const TaskFile& task)
{
    auto repaired = task_service::repair_references(notebook, task);
    if (!repaired)
        return tavrik_common::make_error(tavrik_common::ErrorKind::Other, repaired.error().message());
    return {};
}

} // namespace

Result<Json> list_tasks(const Json& arguments, const Notebook& notebook)
{
    auto snapshot = TAVRIK_TRY(notebook.scan());
    const Json& wanted = argument(arguments, "path");
    std::vector<const NotebookPath*> notes;
    for (const auto& entry : snapshot.entries) {
        if (entry.is_folder || !entry.path.is_markdown())
            continue;
        if (!wanted.is_null() && !(wanted.is_string() && wanted.get_ref<const std::string&>() == path_text(entry.path)))
            continue;
        notes.push_back(&entry.path);
    }

    // The notes and the task files they name are read side by side; the
    // records are made in scan order, so the first owner of a task met is
    // the one that details it.
    struct Read {
        Result<std::string> text;
        OwnerTasks tasks;
    };
    Json records = Json::array();
    std::set<std::string> detailed;
    std::optional<Error> failure;
    tavrik_common::for_each_in_order(
        notes.size(),
        [&](std::size_t i) {
            Read read { ai::read(notebook, *notes[i]), {} };
            if (read.text)
                read.tasks = prepare_owner(notebook, path_text(*notes[i]), *read.text);
            return read;
        },
        [&](std::size_t, Read read) {
            if (!read.text) {
                failure = std::move(read.text).error();
                return false;
            }
            collect_prepared(notebook, std::move(read.tasks), records, detailed);
            return true;
        },
        NOTES_PER_BATCH);
    if (failure)
        return std::move(*failure);
    return Json::object({ { "tasks", std::move(records) } });
}

Result<Json> read_task(const Json& arguments, const Notebook& notebook)
{
    auto id = TAVRIK_TRY(string(arguments, "id"));
    auto loaded = TAVRIK_TRY(stored::load(notebook.root(), id));
    return task_value(loaded.task, loaded.text);
}

Result<Json> create_task(const Json& arguments, const Notebook& notebook)
{
    const Json& parent = argument(arguments, "parent_id");
    std::string name = parent.is_string() ? parent.get<std::string>() : TAVRIK_TRY(string(arguments, "path"));
    auto owner = TAVRIK_TRY(read_owner(arguments, notebook, std::move(name)));

    TaskFile task = TaskFile::make(new_task_id(), "Task", false);
    TAVRIK_TRY(patch_task(task, argument(arguments, "task")));

    std::string text = owner.text;
    if (!text.empty() && !text.ends_with('\n'))
        text.push_back('\n');
    text += task.completed ? "- [x] " : "- [ ] ";
    text += task.title;
    text += " <!-- tavrik:task {\"v\":3,\"id\":\"" + task.id + "\"} -->\n";
    return add_task(notebook, owner, std::move(task), text);
}

Result<Json> materialize_task(const Json& arguments, const Notebook& notebook)
{
    auto name = TAVRIK_TRY(string(arguments, "owner"));
    auto owner = TAVRIK_TRY(read_owner(arguments, notebook, std::move(name)));
    const std::size_t index = TAVRIK_TRY(task_index(arguments));
    auto lines = tavrik_markdown::tasks::parse_tasks(owner.text);
    if (index >= lines.size())
        return invalid(std::string(NOT_FOUND));
    const auto& line = lines[index];
    if (line.id && task_file::valid_task_id(*line.id)) {
        auto loaded = TAVRIK_TRY(stored::load(notebook.root(), *line.id));
        return task_value(loaded.task, loaded.text);
    }

    TaskFile task = TaskFile::make(new_task_id(), line.title, line.completed);
    task.due = line.due;
    task.remind_minutes = line.remind_minutes;
    task.priority = line.priority;
    task.body = line.notes.value_or(std::string());
    auto text = tavrik_markdown::tasks::assign_task_id_at(owner.text, index, task.id);
    if (!text)
        return invalid("Cannot assign ID");
    return add_task(notebook, owner, std::move(task), *text);
}

Result<Json> update_task(const Json& arguments, const Notebook& notebook)
{
    auto id = TAVRIK_TRY(string(arguments, "id"));
    auto loaded = TAVRIK_TRY(stored::load(notebook.root(), id));
    TAVRIK_TRY(check(loaded.text, arguments));
    TAVRIK_TRY(patch_task(loaded.task, argument(arguments, "changes")));
    auto written = TAVRIK_TRY(
        stored::save_with_options(notebook.root(), loaded.task, loaded.text, tavrik_storage::Merge::NotAllowed));

    Json result = Json::object();
    result["saved"] = task_value(loaded.task, written);
    // The task file is saved: what follows only brings other files in step,
    // so its failure is told, not raised.
    tavrik_common::VoidResult follow_up = stored::commit_references(notebook.root(), loaded.task.body);
    if (follow_up)
        follow_up = refresh_task_references(notebook, loaded.task);
    result["warning"] = follow_up ? Json(nullptr) : Json(follow_up.error().message);
    return result;
}

Result<Json> delete_task(const Json& arguments, const Notebook& notebook)
{
    auto name = TAVRIK_TRY(string(arguments, "owner"));
    auto owner = TAVRIK_TRY(read_owner(arguments, notebook, std::move(name)));
    const std::size_t index = TAVRIK_TRY(task_index(arguments));
    auto text = tavrik_markdown::tasks::remove_task_at(owner.text, index);
    if (!text)
        return invalid(std::string(NOT_FOUND));
    return save_owner(notebook, owner.name, *text, owner.text);
}

Result<Json> reorder_task(const Json& arguments, const Notebook& notebook)
{
    auto note = TAVRIK_TRY(path(arguments));
    auto text = TAVRIK_TRY(read(notebook, note));
    TAVRIK_TRY(check(text, arguments));
    const Json& before = argument(arguments, "before_id");
    std::optional<std::string_view> before_id;
    if (before.is_string())
        before_id = before.get_ref<const std::string&>();
    else if (!before.is_null())
        return invalid("before_id must be a string or null");
    auto id = TAVRIK_TRY(string(arguments, "id"));
    auto moved = tavrik_markdown::task_list::move_before(text, id, before_id);
    if (!moved)
        return invalid("Select distinct top-level tasks in a task_list document");
    return saved(notebook, note, *moved, text);
}

} // namespace tavrik_core::ai::tools
