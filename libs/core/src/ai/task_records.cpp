// Managed tasks as the task tools see them: their JSON value, a client's
// changes to one, the owner of inline task lines, the task listing and the
// search for references to an imported file.
#include "tavrik_core/ai/tools.h"

#include "steps.h"

#include "tavrik_markdown/tasks.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/fs.h"
#include "tavrik_storage/tasks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

namespace tavrik_core::ai::tools {

namespace task_file = tavrik_markdown::task_file;
namespace tasks = tavrik_markdown::tasks;

using task_file::PropertyKind;
using task_file::TaskFile;
using task_file::TaskProperty;

namespace {

// Turns managed tasks and inline task lines into the JSON the task tools return, and applies a
// client's changes to a task. An owner is either a note or a task whose text is its description;
// owner and save_owner hide that difference from the tools. For a listing, prepare_owner parses
// one owner and reads its task files ahead, then collect_prepared emits the records in order, with
// one set of detailed IDs shared across its calls. Needles and referenced_in search a folder tree
// for given strings and stop at the first hit.
constexpr std::array ACCEPTED_CHANGES
    = { "title", "completed", "due", "remind_minutes", "priority", "properties", "description" };

// Null is accepted as "no value" for every kind except Checkbox, which has to be true or false. A
// Select string must be among the property's own options; the is_string test comes first because
// get_ref requires a string.
bool fits_kind(const TaskProperty& property)
{
    const Json& value = property.value;
    switch (property.kind) {
    case PropertyKind::Number:
        return value.is_null() || value.is_number();
    case PropertyKind::Checkbox:
        return value.is_boolean();
    case PropertyKind::Select:
        return value.is_null()
            || (value.is_string()
                && std::find(property.options.begin(), property.options.end(), value.get_ref<const std::string&>())
                    != property.options.end());
    case PropertyKind::Text:
    case PropertyKind::Date:
        return value.is_null() || value.is_string();
    }
    return false;
}

Error owner_changed() { return tavrik_common::make_error(tavrik_common::ErrorKind::Other, "Owner changed; read again"); }

} // namespace

// Carries two revisions because two texts can be guarded. update_task checks the whole file text,
// which "revision" covers, while tools that treat the task as an owner check only its body, which
// "description_revision" covers.
Json task_value(const TaskFile& task, std::string_view text)
{
    Json record = task.to_json();
    record["description"] = task.body;
    Json value = Json::object();
    value["task"] = std::move(record);
    value["source"] = std::string(text);
    value["revision"] = revision(text);
    value["description_revision"] = revision(task.body);
    return value;
}

// Works on a copy and assigns it to task only after the last check, so a rejected change leaves
// task as it was. Changes that are absent arrive here as null and are refused like any other
// non-object.
VoidResult patch_task(TaskFile& task, const Json& changes)
{
    if (!changes.is_object())
        return invalid("Task changes must be an object");
    // The changes are laid over the task's own JSON form, so a field the client leaves out keeps
    // its value. A given field is replaced whole: "properties" must bring the full list, since the
    // entries are not merged.
    Json form = task.to_json();
    for (const auto& [key, value] : changes.items()) {
        if (std::find(ACCEPTED_CHANGES.begin(), ACCEPTED_CHANGES.end(), key) == ACCEPTED_CHANGES.end())
            return invalid("Unsupported task field");
        if (key != "description")
            form[key] = value;
    }
    TaskFile patched = TAVRIK_TRY(TaskFile::from_json(form));
    // The description never enters the form, so the body has to be carried over by hand before a
    // new one may replace it.
    patched.body = task.body;
    if (auto description = changes.find("description"); description != changes.end()) {
        if (!description->is_string())
            return invalid("description must be a string");
        patched.body = description->get<std::string>();
    }
    // Emptiness is tested after the conversion, so a title that has nothing left once made plain
    // is refused too.
    patched.title = tasks::plain_task_title(patched.title);
    if (patched.title.empty())
        return invalid("Task title must not be empty");
    if (patched.remind_minutes && *patched.remind_minutes > MAX_REMIND_MINUTES)
        return invalid("Reminder exceeds one year");
    for (std::size_t i = 0; i < patched.properties.size(); ++i) {
        const auto& property = patched.properties[i];
        // Looks only at the properties before this one: with IDs a, b, a the third finds the first
        // and is refused, while the first has an empty range to search.
        const bool repeated = std::any_of(patched.properties.begin(), patched.properties.begin() + i,
            [&](const TaskProperty& earlier) { return earlier.id == property.id; });
        if (property.id.empty() || repeated)
            return invalid("Custom property IDs must be nonempty and unique");
        if (!fits_kind(property))
            return invalid("Custom property value has the wrong type");
    }
    task = std::move(patched);
    return {};
}

// For a task ID the result is the description alone, not the file text, so task line positions and
// revisions count within the description.
Result<std::string> owner(const Notebook& notebook, std::string_view owner)
{
    if (task_file::valid_task_id(owner)) {
        auto loaded = TAVRIK_TRY(tavrik_storage::tasks::load(notebook.root(), owner));
        return std::move(loaded.task.body);
    }
    return read(notebook, owner);
}

Result<Json> save_owner(const Notebook& notebook, std::string_view owner, std::string_view text,
    std::string_view expected)
{
    if (!task_file::valid_task_id(owner)) {
        auto note = TAVRIK_TRY(NotebookPath::make(owner));
        return saved(notebook, note, text, expected);
    }
    auto loaded = TAVRIK_TRY(tavrik_storage::tasks::load(notebook.root(), owner));
    // Only the description is compared with what the caller read, so another field of the task may
    // have changed since. The task is loaded afresh here, and that newer state is what gets the
    // new body.
    if (loaded.task.body != expected)
        return owner_changed();
    loaded.task.body = std::string(text);
    auto written = TAVRIK_TRY(tavrik_storage::tasks::save_with_options(notebook.root(), loaded.task, loaded.text,
        tavrik_storage::Merge::NotAllowed));
    return task_value(loaded.task, written);
}

Needles::Needles(const std::vector<std::string>& texts)
{
    for (const auto& text : texts) {
        // Dropping empty texts also guarantees that m_longest is at least 1 whenever there is a
        // searcher, which in_file needs.
        if (text.empty() || std::find(m_texts.begin(), m_texts.end(), text) != m_texts.end())
            continue;
        m_texts.push_back(text);
        m_longest = std::max(m_longest, text.size());
    }
    // The searchers point into m_texts, which no longer grows.
    for (const auto& text : m_texts)
        m_searchers.emplace_back(text.begin(), text.end());
}

bool Needles::in(std::string_view bytes) const
{
    for (const auto& searcher : m_searchers) {
        if (std::search(bytes.begin(), bytes.end(), searcher) != bytes.end())
            return true;
    }
    return false;
}

Result<bool> Needles::in_file(const std::filesystem::path& file) const
{
    // Without searchers m_longest is 0, and the subtraction below would wrap around.
    if (m_searchers.empty())
        return false;
    auto opened = TAVRIK_TRY(tavrik_platform::open_regular(file));
    // Each read lands behind the last (longest - 1) bytes of the one before,
    // so a needle that two reads split is still found, and a file of any
    // size costs one buffer.
    constexpr std::size_t CHUNK = std::size_t(1) << 20;
    // With a longest needle of 5 bytes, keep is 4. If the first read brings 10 bytes, the last 4
    // move to the front and the next read lands at offset 4. Since held never exceeds keep before
    // a read, a full CHUNK always fits.
    const std::size_t keep = m_longest - 1;
    // One buffer for every file of a search: most files are small, and a
    // fresh MiB for each would cost more than reading them.
    m_window.resize(keep + CHUNK);
    std::size_t held = 0;
    for (;;) {
        auto count = TAVRIK_TRY(opened.read_some(std::span<char>(m_window.data() + held, CHUNK)));
        if (count == 0)
            return false;
        held += count;
        if (in(std::string_view(m_window.data(), held)))
            return true;
        const std::size_t tail = std::min(keep, held);
        // memmove, because the ranges can overlap after a short read: with 5 bytes held and a tail
        // of 4, the tail moves by one byte.
        std::memmove(m_window.data(), m_window.data() + held - tail, tail);
        held = tail;
    }
}

OwnerTasks owner_tasks(std::string_view owner, std::string_view text)
{
    OwnerTasks prepared;
    prepared.lines = tasks::parse_tasks(text);
    const std::string owner_revision = revision(text);
    prepared.records.reserve(prepared.lines.size());
    for (std::size_t index = 0; index < prepared.lines.size(); ++index) {
        auto& line = prepared.lines[index];
        Json record = Json::object();
        record["id"] = line.id ? Json(*line.id) : Json(nullptr);
        // Moves the title out, so from here on it is to be read from the record and not from
        // prepared.lines.
        record["title"] = std::move(line.title);
        record["completed"] = line.completed;
        record["owner"] = std::string(owner);
        // The position among the parsed lines is what materialize_task and delete_task take back
        // as "index"; it holds only for the text with this owner_revision.
        record["index"] = index;
        record["owner_revision"] = owner_revision;
        prepared.records.push_back(std::move(record));
    }
    return prepared;
}

OwnerTasks prepare_owner(const Notebook& notebook, std::string_view owner, std::string_view text)
{
    OwnerTasks prepared = owner_tasks(owner, text);
    for (const auto& line : prepared.lines) {
        if (!line.id || !task_file::valid_task_id(*line.id) || prepared.details.contains(*line.id))
            continue;
        // The entry is made before the load, so a failed load leaves it empty. collect_prepared
        // then finds it and lists the line without detail instead of trying the file again.
        auto& detail = prepared.details[*line.id];
        if (auto loaded = tavrik_storage::tasks::load(notebook.root(), *line.id))
            detail = TaskDetail { task_value(loaded->task, loaded->text), std::move(loaded->task.body) };
    }
    return prepared;
}

// Appends one record for each line. If a note's line names task A, whose description names B, then
// B is appended before A. Calls must follow the listing order, because the first line to name a
// task is the one that gets its detail.
void collect_prepared(const Notebook& notebook, OwnerTasks prepared, Json& out, std::set<std::string>& detailed)
{
    for (std::size_t index = 0; index < prepared.lines.size(); ++index) {
        const auto& line = prepared.lines[index];
        Json& record = prepared.records[index];
        // The ID is inserted before the descent into the description, so tasks that name each
        // other, or themselves, do not recurse forever. Later lines with the same ID still get a
        // record, just no "detail".
        if (line.id && task_file::valid_task_id(*line.id) && detailed.insert(*line.id).second) {
            std::optional<TaskDetail> detail;
            if (auto found = prepared.details.find(*line.id); found != prepared.details.end()) {
                detail = std::move(found->second);
            } else if (auto loaded = tavrik_storage::tasks::load(notebook.root(), *line.id)) {
                // Braced initializers are evaluated left to right, so task_value reads the body
                // before it is moved out.
                detail = TaskDetail { task_value(loaded->task, loaded->text), std::move(loaded->task.body) };
            }
            if (detail) {
                record["detail"] = std::move(detail->value);
                // The task's own subtasks come before it, each loaded when
                // its turn comes.
                collect_prepared(notebook, owner_tasks(*line.id, detail->description), out, detailed);
            }
        }
        out.push_back(std::move(record));
    }
}

namespace collection {

// Nothing is read ahead here, so each task file is loaded when its line is reached.
void collect(const Notebook& notebook, std::string_view owner, std::string_view text, Json& out,
    std::set<std::string>& detailed)
{
    collect_prepared(notebook, owner_tasks(owner, text), out, detailed);
}

} // namespace collection

// Descends depth first. A folder or file that cannot be read ends the search with its error, so
// false means that everything was searched. Entries that are neither directories nor regular files
// are passed over.
Result<bool> referenced_in(const std::filesystem::path& folder, const Needles& needles)
{
    auto entries = TAVRIK_TRY(tavrik_platform::list_directory(folder));
    for (const auto& entry : entries) {
        const auto path = folder / entry.name;
        if (entry.type == tavrik_platform::FileType::Directory) {
            if (TAVRIK_TRY(referenced_in(path, needles)))
                return true;
        } else if (entry.type == tavrik_platform::FileType::Regular) {
            if (TAVRIK_TRY(needles.in_file(path)))
                return true;
        }
    }
    return false;
}

namespace collection {

// One Needles serves the whole walk, so the searchers are built once and the read buffer is
// reused.
Result<bool> referenced(const std::filesystem::path& folder, const std::vector<std::string>& needles)
{
    return referenced_in(folder, Needles(needles));
}

} // namespace collection

} // namespace tavrik_core::ai::tools
