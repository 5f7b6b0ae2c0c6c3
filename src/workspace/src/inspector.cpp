#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/task_places.h"

#include "tavrik_common/local_time.h"
#include "tavrik_desktop/background/pool.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_markdown/tasks.h"

#include <QtCore/QPointer>
#include <QtCore/QThreadPool>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_set>
#include <utility>

namespace tavrik_desktop::workspace {

namespace task_service = tavrik_core::task_service;
namespace local_time = tavrik_common::local_time;
using tavrik_markdown::task_file::TaskFile;
using tavrik_markdown::task_file::TaskProperty;

namespace {

struct Time {
    int hour = 0;
    int minute = 0;
    friend bool operator==(const Time&, const Time&) = default;
};

// "%H:%M": one or two digits each, hours to 23, minutes to 59, nothing else.
std::optional<Time> parse_time(const QString& text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 1 || colon > 2 || text.size() - colon - 1 < 1 || text.size() - colon - 1 > 2)
        return std::nullopt;
    auto number = [](QStringView part) -> std::optional<int> {
        int value = 0;
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
            value = value * 10 + (c.unicode() - '0');
        }
        return value;
    };
    auto hour = number(QStringView(text).left(colon));
    auto minute = number(QStringView(text).mid(colon + 1));
    if (!hour || !minute || *hour > 23 || *minute > 59)
        return std::nullopt;
    return Time { *hour, *minute };
}

// The local time a deadline shows: its own for a date-time, "09:00" for a
// date or none.
Time deadline_time(const std::optional<std::string>& due, const local_time::Zone& zone)
{
    if (due)
        if (auto instant = local_time::parse_instant(*due)) {
            auto wall = local_time::at(*instant, zone);
            return Time { wall.hour, wall.minute };
        }
    return Time { 9, 0 };
}

QString time_text(Time time)
{
    return QStringLiteral("%1:%2").arg(time.hour, 2, 10, QLatin1Char('0')).arg(time.minute, 2, 10, QLatin1Char('0'));
}

std::optional<QDate> deadline_day(const std::optional<std::string>& due, const local_time::Zone& zone)
{
    if (!due)
        return std::nullopt;
    auto day = local_time::deadline_day(*due, zone);
    if (!day)
        return std::nullopt;
    return QDate(day->year, day->month, day->day);
}

} // namespace

NotebookSession* open_session_of(Workspace& workspace, const TaskReference& task)
{
    if (!workspace.session)
        return nullptr;
    auto& session = *workspace.session;
    if (!same_path(session.notebook().root(), task.root))
        return nullptr;
    if (session.single_document() && *session.single_document() != task.document)
        return nullptr;
    return &session;
}

namespace {

// Runs `action` on the session holding `task`; the caller holds the lock.
tavrik_core::CoreResult<void> run_on_task_session(Workspace& workspace, const TaskReference& task,
    const std::function<tavrik_core::CoreResult<void>(NotebookSession&)>& action)
{
    if (auto* session = open_session_of(workspace, task))
        return action(*session);
    auto notebook = tavrik_notebook::Notebook::open(task.root);
    if (!notebook)
        return tavrik_core::CoreError(std::move(notebook).error());
    auto session = NotebookSession::from_notebook(std::move(notebook).value());
    if (!session)
        return tavrik_core::CoreError(std::move(session).error());
    session->set_writable(workspace.sync_config.writable(task.root));
    return action(*session);
}

// The drafts of the field rows in order, or the first row's message.
std::variant<std::vector<TaskProperty>, std::string> drafted_fields(const Workspace& workspace)
{
    std::vector<TaskProperty> fields;
    fields.reserve(workspace.inspector.field_editors.size());
    for (const auto& editor : workspace.inspector.field_editors) {
        auto draft = editor.draft();
        if (auto* message = std::get_if<std::string>(&draft))
            return *message;
        fields.push_back(std::get<TaskProperty>(std::move(draft)));
    }
    return fields;
}

tavrik_common::Error edit_refused(std::string_view text)
{
    return tavrik_common::make_error(tavrik_common::ErrorKind::InvalidData, std::string(text));
}

} // namespace

void select_task(Workspace& workspace, const TaskReference& task)
{
    if (!can_leave_task(workspace))
        return;
    workspace.inspector.title_input->set_text(QString::fromStdString(task.title));
    const local_time::Zone zone = workspace.ports().local_zone();
    workspace.inspector.due_calendar->select(deadline_day(task.due, zone));
    workspace.inspector.due_time_input->set_text(time_text(deadline_time(task.due, zone)));
    workspace.inspector.description_input->set_text(QString::fromStdString(task.notes));
    workspace.completion_ink.inspector_ink.reset();
    workspace.inspector.completed = task.completed;
    workspace.inspector.editing_title = false;
    workspace.inspector.field_editors = task_fields::load_task_fields(task.properties);
    for (const auto& editor : workspace.inspector.field_editors)
        if (TextInput* input = editor.input())
            QObject::connect(input, &TextInput::text_changed, &workspace, [&workspace] { workspace.notify(); });
    workspace.filter_form.reset();
    workspace.history.reset();
    workspace.inspector.selected_task = task;
    workspace.notify();
}

bool task_is_dirty(const Workspace& workspace)
{
    const auto& task = workspace.inspector.selected_task;
    if (!task)
        return false;
    if (workspace.inspector.completed != task->completed)
        return true;
    if (workspace.inspector.title_input->text().toStdString() != task->title)
        return true;
    DueValue due = due_value(workspace);
    if (!due.ok() || due.due != task->due)
        return true;
    if (workspace.inspector.description_input->text().toStdString() != task->notes)
        return true;
    if (workspace.inspector.field_editors.size() != task->properties.size())
        return true;
    for (std::size_t i = 0; i < workspace.inspector.field_editors.size(); ++i) {
        auto draft = workspace.inspector.field_editors[i].draft();
        const auto* field = std::get_if<TaskProperty>(&draft);
        if (!field || !(*field == task->properties[i]))
            return true;
    }
    return false;
}

bool can_leave_task(Workspace& workspace)
{
    if (!task_is_dirty(workspace))
        return true;
    workspace.error = std::string(LEAVE_TASK_MESSAGE);
    workspace.notify();
    return false;
}

DueValue due_value(const Workspace& workspace)
{
    const auto& day = workspace.inspector.due_calendar->selected();
    if (!day)
        return {};
    auto time = parse_time(workspace.inspector.due_time_input->text().trimmed());
    if (!time)
        return { std::nullopt, std::string(TIME_FORMAT_MESSAGE) };
    const local_time::Zone zone = workspace.ports().local_zone();
    if (const auto& task = workspace.inspector.selected_task; task && task->due && deadline_day(task->due, zone) == *day) {
        // An untouched deadline keeps its form.
        if (*time == deadline_time(task->due, zone))
            return { task->due, std::nullopt };
    }
    local_time::WallTime wall { { day->year(), day->month(), day->day() }, time->hour, time->minute, 0 };
    auto offset = local_time::unique_offset(wall, zone);
    if (!offset)
        return { std::nullopt, std::string(AMBIGUOUS_TIME_MESSAGE) };
    return { local_time::rfc3339(wall, *offset), std::nullopt };
}

void toggle_inspector_completion(Workspace& workspace)
{
    workspace.inspector.completed = !workspace.inspector.completed;
    workspace.notify();
}

void edit_task_title(Workspace& workspace)
{
    workspace.inspector.editing_title = true;
    workspace.notify();
}

void set_task_description_mode(Workspace& workspace, preferences::EditorMode mode)
{
    workspace.inspector.description_mode = mode;
    workspace.notify();
}

std::optional<TaskSave> prepare_task_save(Workspace& workspace)
{
    if (!workspace.inspector.selected_task)
        return std::nullopt;
    const TaskReference task = *workspace.inspector.selected_task;
    const std::string title = tavrik_markdown::tasks::plain_task_title(workspace.inspector.title_input->text().toStdString());
    const std::string description = workspace.inspector.description_input->text().toStdString();
    if (QString::fromStdString(title).trimmed().isEmpty()) {
        workspace.error = std::string(TITLE_REQUIRED_MESSAGE);
        workspace.notify();
        return std::nullopt;
    }
    const DueValue due = due_value(workspace);
    if (!due.ok()) {
        workspace.error = *due.message;
        workspace.notify();
        return std::nullopt;
    }
    auto drafted = drafted_fields(workspace);
    if (auto* message = std::get_if<std::string>(&drafted)) {
        workspace.error = *message;
        workspace.notify();
        return std::nullopt;
    }
    std::vector<TaskProperty> fields = std::get<std::vector<TaskProperty>>(std::move(drafted));
    const bool fields_changed = fields != task.properties;
    const bool completed = workspace.inspector.completed;

    TaskSave save;
    save.task = task;
    save.fields_changed = fields_changed;
    save.written = task;
    save.written.title = title;
    save.written.completed = completed;
    save.written.due = due.due;
    save.written.notes = description;
    save.written.properties = fields;
    // Its own copies, the messages translated here: the edit may run on
    // another thread.
    save.edit = [task, title, description, due = due.due, fields = std::move(fields), fields_changed, completed,
                    fields_moved = std::string(locale::tr("Pola zadania zmieniły się na dysku. Otwórz zadanie ponownie.")),
                    task_moved = std::string(locale::tr("Zadanie zostało zmienione w innym oknie."))](
                    TaskFile& stored) -> tavrik_common::VoidResult {
        if (fields_changed) {
            if (stored.properties != task.properties)
                return edit_refused(fields_moved);
            stored.properties = fields;
        }
        if (tavrik_markdown::tasks::plain_task_title(stored.title) != task.title || stored.completed != task.completed
            || stored.due != task.due || stored.body != task.notes)
            return edit_refused(task_moved);
        stored.title = title;
        stored.completed = completed;
        stored.due = due;
        stored.body = description;
        return {};
    };
    return save;
}

void finish_task_save(Workspace& workspace, const TaskSave& save,
    const std::optional<tavrik_core::task_service::NamedChanges>& changed)
{
    const TaskReference& task = save.task;
    auto& selected = workspace.inspector.selected_task;
    if (selected && same_task(*selected, task)) {
        // A task window without a task closes: until the listing brings the
        // saved task back it shows what was just written. Elsewhere the
        // inspector closes, unless edited after the save.
        selected = save.written;
        if (!workspace.task_window && !task_is_dirty(workspace))
            selected.reset();
    }
    if (changed)
        refresh_tasks(workspace, task.root, *changed);
    else
        refresh_tasks(workspace);
    broadcast_task_change(workspace, task);
    if (save.fields_changed || workspace.task_window) {
        // The saved task comes back with the listing; a task the user
        // chose meanwhile stays.
        after_tasks_listed(workspace, [task](Workspace& w) {
            const bool held = w.task_window && w.inspector.selected_task && same_task(*w.inspector.selected_task, task);
            if (w.inspector.selected_task && !held)
                return;
            auto found = std::find_if(w.tasks.begin(), w.tasks.end(),
                [&](const TaskReference& candidate) { return same_task(candidate, task); });
            if (found == w.tasks.end()) {
                // Gone from its notebook meanwhile: the window closes.
                if (held) {
                    w.inspector.selected_task.reset();
                    w.notify();
                }
                return;
            }
            const TaskReference again = *found;
            if (w.task_window) {
                w.ports().set_window_title(QString::fromStdString(again.title));
                w.inspector.selected_task = again;
            } else {
                select_task(w, again);
            }
            w.notify();
        });
    }
}

void save_task(Workspace& workspace)
{
    auto save = prepare_task_save(workspace);
    if (!save)
        return;
    tavrik_core::CoreResult<void> saved;
    {
        auto guard = sync::lock_notebook_io();
        saved = run_on_task_session(workspace, save->task,
            [&](NotebookSession& session) { return task_service::try_update_task(session, save->task, save->edit); });
    }

    if (saved) {
        workspace.error.reset();
        // Written at once: the inputs hold nothing newer.
        if (!workspace.task_window)
            workspace.inspector.selected_task.reset();
        finish_task_save(workspace, *save);
    } else {
        workspace.error = saved.error().message();
    }
    workspace.notify();
}

void save_task_queued(Workspace& workspace, std::function<void(Workspace&, bool written)> answered)
{
    if (const auto& queued = workspace.ports().queued_task_save) {
        queued(workspace, std::move(answered));
        return;
    }
    save_task(workspace);
    if (answered)
        answered(workspace, !workspace.error);
}

std::optional<TaskAdd> prepare_task_add(Workspace& workspace, std::function<void(Workspace&)> again)
{
    const QString title = workspace.quick_task_input->text();
    if (title.trimmed().isEmpty() || !can_leave_task(workspace) || !workspace.session)
        return std::nullopt;
    auto& session = *workspace.session;
    const auto root = session.notebook().root();
    std::optional<NotebookPath> target;
    if (const auto& editor = session.editor(); editor && is_task_list_document(editor->document.path(), editor->text))
        target = editor->document.path();
    else if (workspace.inspector.selected_task && same_path(workspace.inspector.selected_task->root, root))
        target = workspace.inspector.selected_task->document;
    else if (session.single_document())
        target = *session.single_document();
    else if (session.tree_pending()) {
        // The notebook's own Tasks.md is known once its folders are walked.
        navigation::after_tree(workspace, std::move(again));
        return std::nullopt;
    } else {
        // Exactly "Tasks.md" here, unlike the task-list rule.
        for (const auto& entry : session.snapshot().entries)
            if (!entry.is_folder && entry.path.name() == std::optional<std::string_view>("Tasks.md")) {
                target = entry.path;
                break;
            }
        if (!target)
            target = NotebookPath::make("Tasks.md").value();
    }
    return TaskAdd { root, std::move(*target), title };
}

void finish_task_add(Workspace& workspace, const TaskAdd& add)
{
    // Text typed after the add was asked for is the next task's.
    if (workspace.quick_task_input->text() == add.typed)
        workspace.quick_task_input->set_text({});
    workspace.collapsed_task_groups.first = false;
    workspace.error.reset();
    // The target note, made when missing, and the open note, saved first
    // when it held unsaved text; the new task's file is read with its note.
    task_service::NamedChanges changed;
    changed.documents.push_back(add.target);
    if (workspace.session && workspace.session->editor())
        changed.documents.push_back(workspace.session->editor()->document.path());
    refresh_tasks(workspace, add.root, changed);
    queue_notebook_sync(workspace, add.root);
}

void add_task(Workspace& workspace)
{
    auto add = prepare_task_add(workspace, [](Workspace& w) { add_task(w); });
    if (!add)
        return;
    tavrik_core::CoreResult<void> added;
    {
        auto guard = sync::lock_notebook_io();
        added = task_service::add_task(*workspace.session, add->target, add->typed.toStdString());
    }
    if (added)
        finish_task_add(workspace, *add);
    else
        workspace.error = added.error().message();
    workspace.notify();
}

void add_task_queued(Workspace& workspace)
{
    if (const auto& queued = workspace.ports().queued_task_add) {
        queued(workspace);
        return;
    }
    add_task(workspace);
}

tavrik_core::CoreResult<void> with_task_session(Workspace& workspace, const TaskReference& task,
    const std::function<tavrik_core::CoreResult<void>(NotebookSession&)>& action)
{
    auto guard = sync::lock_notebook_io();
    return run_on_task_session(workspace, task, action);
}

namespace {

// What one listing of the board's tasks gives: the tasks and the open
// notebook's task-list documents, or why the open notebook could not be
// listed.
struct BoardListing {
    std::optional<std::string> error;
    std::vector<TaskReference> tasks;
    // The tasks as the listing kept them, in place of `tasks`, when set.
    std::shared_ptr<const std::vector<TaskReference>> kept_tasks;
    std::set<NotebookPath> task_lists;
    // Per notebook listed, where its tasks' other lines lie.
    std::map<std::filesystem::path, task_service::PlaceIndex> places;
    // How `tasks` differs from the window's list the listing began over.
    task_service::ListChange change;
};

// What a board's listings keep between runs (task_service::list_kept): the
// open notebook's, and one per other notebook the board lists. An other
// notebook's listing walks its tree when first made and when a refresh
// names nothing; a refresh that names what one window wrote reads that
// alone, in the notebook written. Any thread.
class BoardCaches {
public:
    task_service::ListingCache& open() { return m_open; }
    task_service::ListingCache& other(const std::filesystem::path& root)
    {
        std::lock_guard lock(m_mutex);
        auto& cache = m_others[root];
        if (!cache) {
            cache = std::make_unique<task_service::ListingCache>();
            cache->ask_walk();
        }
        return *cache;
    }
    // Every listing walks next time.
    void ask_walk()
    {
        m_open.ask_walk();
        std::lock_guard lock(m_mutex);
        for (auto& [root, cache] : m_others)
            cache->ask_walk();
    }
    // The other notebooks' listings at `root` read what is named next time;
    // false when the board keeps none of that notebook.
    bool ask_other(const std::filesystem::path& root, const task_service::NamedChanges& changed)
    {
        std::lock_guard lock(m_mutex);
        bool asked = false;
        for (auto& [other_root, cache] : m_others)
            if (same_path(other_root, root)) {
                cache->ask(changed);
                asked = true;
            }
        return asked;
    }

    // The board's tasks joined from the lists of its notebooks, in order,
    // each with how it differs from the list it replaces: when every list is
    // the one joined last or follows it, the joined list is the last one
    // with the run between the first and the last change replaced (made
    // without a copy of every task where the maker can), else made whole.
    // The change says how the list differs from the one joined last.
    struct Part {
        std::shared_ptr<const std::vector<TaskReference>> tasks;
        task_service::ListChange change;
    };
    std::pair<std::shared_ptr<const std::vector<TaskReference>>, task_service::ListChange> join(
        const std::vector<Part>& parts)
    {
        std::lock_guard lock(m_join_mutex);
        const auto before = m_joined.last();
        auto joined = join_changed(parts);
        if (!joined) {
            std::vector<TaskReference> tasks;
            std::size_t size = 0;
            for (const auto& part : parts)
                size += part.tasks->size();
            tasks.reserve(size);
            for (const auto& part : parts)
                tasks.insert(tasks.end(), part.tasks->begin(), part.tasks->end());
            auto change = task_service::list_change(before, tasks);
            joined.emplace(m_joined.take(std::move(tasks), change), change);
        }
        m_parts.clear();
        for (const auto& part : parts)
            m_parts.push_back(part.tasks);
        return std::move(*joined);
    }

    // The listings' turns, one at a time from the listing to its given
    // tasks: a listing superseded after it listed is never taken, yet the
    // next one's change, from the caches, is from its tasks. Composed with
    // the change those had from the window's list, it reaches that list
    // without comparing the two.
    std::unique_lock<std::mutex> turn() { return std::unique_lock(m_turn); }
    // The tasks the last listing gave out and how they differ from the list
    // the window held then (the turn held).
    Part& given() { return m_given; }

private:
    std::optional<std::pair<std::shared_ptr<const std::vector<TaskReference>>, task_service::ListChange>> join_changed(
        const std::vector<Part>& parts)
    {
        const auto before = m_joined.last();
        if (!before || parts.size() != m_parts.size())
            return std::nullopt;
        // Where the run begins and ends in the last joined list, and where
        // it ends in the new one.
        std::optional<std::size_t> begin;
        std::size_t old_end = 0;
        std::size_t new_end = 0;
        std::size_t old_at = 0;
        std::size_t new_at = 0;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const auto& part = parts[i];
            const auto& was = m_parts[i];
            if (part.tasks != was) {
                const auto& change = part.change;
                if (change.base.lock() != was || change.head + change.tail > std::min(was->size(), part.tasks->size()))
                    return std::nullopt;
                if (!begin)
                    begin = old_at + change.head;
                old_end = old_at + was->size() - change.tail;
                new_end = new_at + part.tasks->size() - change.tail;
            }
            old_at += was->size();
            new_at += part.tasks->size();
        }
        if (old_at != before->size())
            return std::nullopt;
        if (!begin)
            return std::pair(before, task_service::ListChange { before, before->size(), 0 });
        // The run's tasks, as the new lists hold them.
        std::vector<TaskReference> run;
        run.reserve(new_end - *begin);
        std::size_t at = 0;
        for (const auto& part : parts) {
            const std::size_t from = std::max(at, *begin);
            const std::size_t to = std::min(at + part.tasks->size(), new_end);
            if (from < to)
                run.insert(run.end(), part.tasks->begin() + std::ptrdiff_t(from - at),
                    part.tasks->begin() + std::ptrdiff_t(to - at));
            at += part.tasks->size();
        }
        auto joined = m_joined.splice(*begin, old_end, std::move(run));
        return std::pair(joined, task_service::ListChange { before, *begin, before->size() - old_end });
    }

    std::mutex m_turn;
    Part m_given;
    std::mutex m_join_mutex;
    task_service::TaskListMaker m_joined;
    std::vector<std::shared_ptr<const std::vector<TaskReference>>> m_parts;
    task_service::ListingCache m_open;
    std::mutex m_mutex;
    std::map<std::filesystem::path, std::unique_ptr<task_service::ListingCache>> m_others;
};

// The open notebook's board listing through what its last listing read
// (task_service::list_kept): only the notes and task files changed since
// are read, and the change comes from which ones changed.
BoardListing list_board_tasks_kept(const task_service::ListingScope& open, BoardCaches& caches,
    const std::function<bool()>& stopped)
{
    BoardListing result;
    auto listed = task_service::list_kept(open, caches.open(), is_task_list_document, stopped);
    if (!listed) {
        result.error = listed.error().message();
        return result;
    }
    result.task_lists = std::move(listed->marked);
    result.places[open.notebook.root()] = std::move(listed->places);
    result.change = std::move(listed->change);
    result.kept_tasks = std::move(listed->tasks);
    return result;
}

// Lists the open notebook's tasks (its scope copied out of the session),
// then appends those of `others` not listed yet; a notebook among them that
// cannot be opened or listed is skipped. Only reads (opening takes the
// notebook I/O lock, as it may migrate a legacy notebook). Each notebook is listed
// through its kept listing in `caches`. Any thread.
BoardListing list_board_tasks(const task_service::ListingScope& open, const std::vector<std::filesystem::path>& others,
    const NotebookOpener& open_other, BoardCaches& caches, const std::function<bool()>& stopped)
{
    BoardListing result = list_board_tasks_kept(open, caches, stopped);
    if (result.error)
        return result;
    // The notebooks' lists are joined as they are when no notebook is
    // listed twice; else the tasks of one listed before are left out.
    std::vector<BoardCaches::Part> parts { { result.kept_tasks, result.change } };
    bool twice = false;
    std::vector<TaskReference> tasks;
    // A listing names each id once, so only a notebook listed a second time
    // (a single-document session's notebook, a record given twice) needs
    // the ids already taken; they are gathered then, per root.
    std::vector<std::filesystem::path> listed_roots { open.notebook.root() };
    std::map<std::filesystem::path, std::unordered_set<std::string>> taken;
    for (const auto& other_folder : others) {
        if (stopped())
            break;
        // Opening may migrate a legacy notebook's files, a write; the
        // listing itself only reads.
        auto notebook = open_notebook_locked(open_other, other_folder);
        if (!notebook)
            continue;
        const task_service::ListingScope scope { std::move(notebook).value(), std::nullopt };
        const auto& other_root = scope.notebook.root();
        auto other_listed = task_service::list_kept(scope, caches.other(other_root), task_service::NoteMark(), stopped);
        if (!other_listed)
            continue;
        task_service::PlaceIndex places = std::move(other_listed->places);
        const std::vector<TaskReference>& other_tasks = *other_listed->tasks;
        const bool seen_before = std::any_of(listed_roots.begin(), listed_roots.end(),
            [&](const std::filesystem::path& listed) { return same_path(listed, other_root); });
        if (!seen_before) {
            listed_roots.push_back(other_root);
            result.places[other_root] = std::move(places);
            if (twice)
                tasks.insert(tasks.end(), other_tasks.begin(), other_tasks.end());
            else
                parts.push_back({ other_listed->tasks, other_listed->change });
            continue;
        }
        if (!twice) {
            twice = true;
            for (const auto& part : parts)
                tasks.insert(tasks.end(), part.tasks->begin(), part.tasks->end());
        }
        // The same notebook again: its places join those already found (the
        // repair reads each place once).
        auto known_at = std::find_if(result.places.begin(), result.places.end(),
            [&](const auto& entry) { return same_path(entry.first, other_root); });
        auto& known = known_at != result.places.end() ? known_at->second : result.places[other_root];
        for (auto& [id, found] : places) {
            auto& into = known[id];
            into.notes.insert(into.notes.end(), found.notes.begin(), found.notes.end());
            into.task_files.insert(into.task_files.end(), found.task_files.begin(), found.task_files.end());
        }
        auto [ids, fresh] = taken.try_emplace(other_root);
        if (fresh)
            for (const auto& task : tasks)
                if (same_path(task.root, other_root))
                    ids->second.insert(task.id);
        for (const auto& task : other_tasks)
            if (ids->second.insert(task.id).second)
                tasks.push_back(task);
    }
    if (twice) {
        result.kept_tasks = nullptr;
        result.change = {};
        result.tasks = std::move(tasks);
    } else {
        std::tie(result.kept_tasks, result.change) = caches.join(parts);
    }
    return result;
}

// The board's listing caches, as a child of its workspace so that they end
// with it; shared with the listings that run.
class ListingCacheHolder final : public QObject {
public:
    static constexpr const char* NAME = "board-listing-cache";
    explicit ListingCacheHolder(QObject* parent) : QObject(parent) { setObjectName(QString::fromLatin1(NAME)); }
    std::shared_ptr<BoardCaches> cache = std::make_shared<BoardCaches>();
};

std::shared_ptr<BoardCaches> board_listing_cache(Workspace& workspace)
{
    for (QObject* child : workspace.children())
        if (child->objectName() == QLatin1String(ListingCacheHolder::NAME))
            return static_cast<ListingCacheHolder*>(child)->cache;
    return (new ListingCacheHolder(&workspace))->cache;
}

// From this many tasks a replaced listing is freed on the thread pool.
constexpr std::size_t FREE_ON_POOL_FROM = 2000;

void run_listed_steps(Workspace& workspace)
{
    auto steps = std::exchange(workspace.task_listing.then, {});
    for (auto& step : steps)
        step(workspace);
}

// The newest listing's result, in one step.
void apply_listing(Workspace& workspace, const std::filesystem::path& root, BoardListing listed)
{
    auto& listing = workspace.task_listing;
    listing.running.release();
    if (listed.error) {
        workspace.error = std::move(listed.error);
    } else {
        // A listing that found the same task lists leaves the tree as it is.
        auto& lists = workspace.sidebar.task_list_documents[root];
        if (lists != listed.task_lists) {
            lists = std::move(listed.task_lists);
            touch_sidebar(workspace);
        }
        SharedTasks listed_tasks = listed.kept_tasks
            ? SharedTasks(std::move(listed.kept_tasks), std::move(listed.change))
            : SharedTasks(std::move(listed.tasks), std::move(listed.change));
        auto old = std::exchange(workspace.tasks, std::move(listed_tasks));
        // Tens of thousands of tasks, each of a few allocations, are freed
        // on the pool rather than between two frames (unless a board still
        // holds them, which then frees them where it lets go).
        if (old.size() >= FREE_ON_POOL_FROM)
            background::pool().start([old = std::move(old)]() mutable { old.clear(); });
        keep_listed_places(workspace, std::move(listed.places));
        ++listing.version;
        ++workspace.task_generation;
        listing.listed_root = root;
    }
    run_listed_steps(workspace);
    workspace.notify();
}

} // namespace

namespace {

// The window's places, as a child of its workspace so that they end with it.
class PlacesHolder final : public QObject {
public:
    static constexpr const char* NAME = "listed-task-places";
    explicit PlacesHolder(QObject* parent) : QObject(parent) { setObjectName(QString::fromLatin1(NAME)); }
    ListedPlaces places;
};

PlacesHolder* places_holder(const Workspace& workspace)
{
    for (QObject* child : workspace.children())
        if (child->objectName() == QLatin1String(PlacesHolder::NAME))
            return static_cast<PlacesHolder*>(child);
    return nullptr;
}

} // namespace

void keep_listed_places(Workspace& workspace, ListedPlaces places)
{
    PlacesHolder* holder = places_holder(workspace);
    if (!holder)
        holder = new PlacesHolder(&workspace);
    holder->places = std::move(places);
}

void let_go_task_listing(Workspace& workspace)
{
    const auto& run = workspace.ports().run_in_background;
    if (!run)
        return;
    // A notebook's listing is hundreds of thousands of allocations, which
    // held the UI thread (every window's) for a third of a second when a
    // window ended; that of a short list in a small notebook is not worth
    // the job.
    const bool large_notebook
        = workspace.session && workspace.session->snapshot().entries.size() >= FREE_ON_POOL_FROM;
    if (!large_notebook && workspace.tasks.size() < FREE_ON_POOL_FROM
        && workspace.document_tasks.size() < FREE_ON_POOL_FROM)
        return;
    struct Held {
        std::vector<SharedTasks> lists;
        std::shared_ptr<BoardCaches> caches;
        ListedPlaces places;
    };
    auto held = std::make_shared<Held>();
    for (SharedTasks* list : { &workspace.tasks, &workspace.document_tasks })
        if (list->size() >= FREE_ON_POOL_FROM)
            held->lists.push_back(std::exchange(*list, SharedTasks()));
    for (QObject* child : workspace.children())
        if (child->objectName() == QLatin1String(ListingCacheHolder::NAME))
            held->caches = std::move(static_cast<ListingCacheHolder*>(child)->cache);
    if (PlacesHolder* holder = places_holder(workspace))
        held->places = std::move(holder->places);
    if (held->lists.empty() && !held->caches && held->places.empty())
        return;
    run([held = std::move(held)]() mutable -> std::function<void()> {
        held.reset();
        return {};
    });
}

std::optional<task_service::TaskPlaces> listed_places(const Workspace& workspace, const TaskReference& task)
{
    const PlacesHolder* holder = places_holder(workspace);
    if (!holder)
        return std::nullopt;
    for (const auto& [root, index] : holder->places) {
        if (!same_path(root, task.root))
            continue;
        const auto found = index.find(task.id);
        return found == index.end() ? task_service::TaskPlaces() : found->second;
    }
    return std::nullopt;
}

namespace {

void start_task_listing(Workspace& workspace);

// The identifiers of a text's task lines.
void add_line_task_files(std::string_view text, task_service::NamedChanges& changed)
{
    for (const auto& record : tavrik_markdown::tasks::parse_tasks(text))
        if (record.id)
            changed.task_files.push_back(*record.id);
}

} // namespace

void refresh_tasks(Workspace& workspace)
{
    board_listing_cache(workspace)->ask_walk();
    start_task_listing(workspace);
}

void refresh_tasks(Workspace& workspace, const std::filesystem::path& root, const task_service::NamedChanges& changed)
{
    const auto caches = board_listing_cache(workspace);
    // The notebook written may be listed twice: as the open one and as an
    // other notebook (a single-document session's whole notebook).
    const bool open = workspace.session && same_path(workspace.session->notebook().root(), root);
    const bool other = caches->ask_other(root, changed);
    if (!open && !other) {
        refresh_tasks(workspace);
        return;
    }
    if (open)
        caches->open().ask(changed);
    start_task_listing(workspace);
}

task_service::NamedChanges task_write_changes(const TaskReference& written, std::string_view stored_id,
    const task_service::TaskPlaces& places)
{
    task_service::NamedChanges changed;
    changed.task_files.emplace_back(stored_id);
    add_line_task_files(written.notes, changed);
    // A change of fields rewrites the note's field header.
    if (written.document.is_markdown())
        changed.documents.push_back(written.document);
    const task_service::TaskPlaces at = task_service::own_place(written);
    for (const auto* list : { &at, &places }) {
        changed.documents.insert(changed.documents.end(), list->notes.begin(), list->notes.end());
        changed.task_files.insert(changed.task_files.end(), list->task_files.begin(), list->task_files.end());
    }
    return changed;
}

task_service::NamedChanges note_write_changes(const NotebookPath& note, std::string_view text)
{
    task_service::NamedChanges changed;
    changed.documents.push_back(note);
    add_line_task_files(text, changed);
    return changed;
}

namespace {

void start_task_listing(Workspace& workspace)
{
    refresh_document_tasks(workspace);
    auto& listing = workspace.task_listing;
    // Whatever runs now lists what no longer counts.
    ++listing.generation;
    listing.running.reset();
    if (!workspace.session) {
        run_listed_steps(workspace);
        return;
    }
    const auto& session = *workspace.session;
    const auto root = session.notebook().root();
    if (!listing.listed_root || !same_path(*listing.listed_root, root)) {
        workspace.tasks.clear();
        ++listing.version;
        ++workspace.task_generation;
        listing.listed_root.reset();
    }
    std::vector<std::filesystem::path> others;
    if (!workspace.task_window && workspace.task_board.own.current.all_notebooks) {
        const bool whole_notebook = !session.single_document();
        for (const auto& record : workspace.desktop_state.notebooks)
            if (!(whole_notebook && same_path(record.root, root)))
                others.push_back(record.root);
    }

    auto stopped = std::make_shared<std::atomic<bool>>(false);
    listing.running = PendingTask([stopped] { *stopped = true; });
    QPointer<Workspace> weak(&workspace);
    workspace.ports().run_listing([scope = task_service::listing_scope(session), others = std::move(others), root,
                                      open_other = notebook_opener(workspace), stopped, weak,
                                      generation = listing.generation, cache = board_listing_cache(workspace),
                                      before = workspace.tasks.share()]() mutable -> std::function<void()> {
        // The list this one replaces is let go of here, off the UI thread,
        // once compared: the board then judges only the tasks that changed.
        const auto base = std::move(before);
        const auto is_stopped = [stopped] { return stopped->load(); };
        BoardListing listed;
        {
            auto turn = cache->turn();
            // With other notebooks on the board the lists of all are joined,
            // and compared below.
            listed = others.empty() ? list_board_tasks_kept(scope, *cache, is_stopped)
                                    : list_board_tasks(scope, others, open_other, *cache, is_stopped);
            // The kept listing's change holds against the list it listed
            // before: that of a listing superseded before the window took
            // it is composed with that one's.
            auto& given = cache->given();
            if (!listed.error && listed.kept_tasks) {
                if (listed.change.base.lock() != base && given.tasks)
                    listed.change
                        = task_service::compose(given.change, given.tasks, listed.change, listed.kept_tasks->size());
                given = { listed.kept_tasks, listed.change };
            } else if (!listed.error) {
                given = {};
            }
        }
        if (*stopped)
            return {};
        // A window showing another list compares with that.
        if (!listed.error && (!listed.kept_tasks || listed.change.base.lock() != base)) {
            listed.change = task_service::list_change(
                base, listed.kept_tasks ? std::span<const TaskReference>(*listed.kept_tasks) : listed.tasks);
            auto turn = cache->turn();
            if (auto& given = cache->given(); listed.kept_tasks && given.tasks == listed.kept_tasks)
                given.change = listed.change;
        }
        return [weak, generation, root, listed = std::move(listed)]() mutable {
            if (!weak || weak->task_listing.generation != generation)
                return;
            apply_listing(*weak, root, std::move(listed));
        };
    });
}

} // namespace

bool tasks_loading(const Workspace& workspace) { return bool(workspace.task_listing.running); }

void after_tasks_listed(Workspace& workspace, std::function<void(Workspace&)> step)
{
    if (!workspace.task_listing.running) {
        step(workspace);
        return;
    }
    workspace.task_listing.then.push_back(std::move(step));
}

bool same_task(const TaskReference& candidate, const TaskReference& task)
{
    // The identifiers first: comparing roots as paths costs the most.
    const bool same_line = candidate.id == task.id
        || (task.positional() && candidate.index == task.index && candidate.source == task.source);
    return same_line && candidate.document == task.document && same_path(candidate.root, task.root);
}

std::vector<std::filesystem::path> touched_roots(const std::vector<TaskReference>& tasks)
{
    std::vector<std::filesystem::path> roots;
    std::set<std::filesystem::path> seen;
    for (const auto& task : tasks) {
        // Mostly one root after another: no set to look in then.
        if (!roots.empty() && roots.back().native() == task.root.native())
            continue;
        if (seen.insert(task.root).second)
            roots.push_back(task.root);
    }
    return roots;
}

void broadcast_task_changes(Workspace& workspace, SharedTasks tasks, bool removal)
{
    for (const auto& root : touched_roots(tasks))
        queue_notebook_sync(workspace, root);
    workspace.ports().publish_task_change(TaskChange { std::move(tasks), workspace.serial(), removal });
}

void broadcast_task_change(Workspace& workspace, const TaskReference& task)
{
    broadcast_task_changes(workspace, { task }, false);
}

} // namespace tavrik_desktop::workspace
