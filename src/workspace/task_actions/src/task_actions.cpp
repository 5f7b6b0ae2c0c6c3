/*
 * Spreads task changes between workspaces and gives a single task its own window. A change
 * published through a workspace's port goes to the hub, whose signal reaches each observing
 * workspace from the event loop. The receiver skips its own changes, rereads the open note if it
 * has no unsaved text, refreshes its task list and then selects the changed task again. Task
 * windows also save edits after a delay. Delayed saves and window opening run through
 * deferred_step, which tolerates a workspace that is gone by then.
 */
#include "tavrik_desktop/workspace/task_actions/task_actions.h"

#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>

#include <algorithm>
#include <memory>
#include <utility>

namespace tavrik_desktop::workspace::task_actions {

namespace {

// QPointer turns null when the hub is destroyed, so global() then returns null, not a dangling
// pointer. The hub constructed last holds the slot.
QPointer<TaskChangeHub>& hub_slot()
{
    static QPointer<TaskChangeHub> hub;
    return hub;
}

// The same task as the change names it: root, document and identifier.
bool names_task(const TaskReference& changed, const TaskReference& task)
{
    // The cheap comparisons first: this runs over every listed task.
    return changed.id == task.id && changed.document == task.document && same_path(changed.root, task.root);
}

// The open note when it holds no unsaved text and the change touches it.
bool reloads_open_document(const Workspace& w, const TaskChange& change)
{
    if (!w.session || !w.session->editor() || w.session->editor()->dirty())
        return false;
    const auto root = w.session->notebook().root();
    const auto& document = w.session->editor()->document.path();
    return std::any_of(change.tasks.begin(), change.tasks.end(),
        [&](const TaskReference& task) { return same_path(task.root, root) && task.document == document; });
}

// The selected task again from the refreshed lists, after a change of it.
void reselect(Workspace& w, const TaskReference& changed, bool removed)
{
    // The selection is tested again because this runs once the lists are in, and another task may
    // have been picked since the change arrived.
    if (!w.inspector.selected_task || !names_task(*w.inspector.selected_task, changed))
        return;
    if (removed) {
        w.inspector.selected_task.reset();
        return;
    }
    // Unsaved edits stay; their save finds the task changed elsewhere.
    if (task_is_dirty(w))
        return;
    // Cleared before the search, so a task that is no longer listed leaves nothing selected.
    w.inspector.selected_task.reset();
    const TaskReference* found = find_again(w.tasks, changed);
    if (!found)
        return;
    // A copy, because found points into w.tasks and select_task receives the whole workspace.
    const TaskReference again = *found;
    if (w.task_window)
        w.ports().set_window_title(QString::fromStdString(again.title));
    select_task(w, again);
}

// The notebook lock is held until return, so the opener runs under it too. With single_document
// the opener is not used: root "/n" and document "a.md" open "/n/a.md" alone.
tavrik_common::Result<NotebookSession> open_session(
    const TaskReference& task, bool single_document, const NotebookOpener& open)
{
    auto guard = sync::lock_notebook_io();
    if (single_document)
        return NotebookSession::open_file(task.root / task.document.as_path());
    auto notebook = open(task.root);
    if (!notebook)
        return notebook.error();
    return NotebookSession::from_notebook(std::move(notebook).value());
}

} // namespace

TaskChangeHub::TaskChangeHub(QObject* parent) : QObject(parent)
{
    // A queued connection stores a copy of its arguments, so Qt's meta-type system has to know the
    // type.
    qRegisterMetaType<TaskChange>("tavrik_desktop::workspace::TaskChange");
    hub_slot() = this;
}

TaskChangeHub::~TaskChangeHub() = default;

TaskChangeHub* TaskChangeHub::global() { return hub_slot(); }

void TaskChangeHub::broadcast(const TaskChange& change)
{
    m_value = change;
    emit changed(change);
}

// The workspace is the connection's context object: destroying it disconnects the lambda, which
// keeps the raw pointer valid. Queuing lets broadcast return before a receiver starts rereading
// files.
void observe(TaskChangeHub& hub, Workspace& workspace)
{
    Workspace* w = &workspace;
    QObject::connect(&hub, &TaskChangeHub::changed, w,
        [w](const TaskChange& change) { receive_task_change(*w, change); }, Qt::QueuedConnection);
}

// A null hub falls back to the global one as it is now; a hub created later is not picked up. Once
// the target is destroyed, publishing does nothing.
void install(WorkspacePorts& ports, TaskChangeHub* hub)
{
    QPointer<TaskChangeHub> target(hub ? hub : TaskChangeHub::global());
    ports.publish_task_change = [target](const TaskChange& change) {
        if (target)
            target->broadcast(change);
    };
}

void receive_task_change(Workspace& w, const TaskChange& change)
{
    if (change.origin == w.serial())
        return;
    std::optional<TaskReference> matched = changed_selection(w, change);
    // A task window follows its own task only.
    if (w.task_window && !matched)
        return;

    if (reloads_open_document(w, change)) {
        tavrik_core::CoreResult<void> refreshed;
        {
            // Held for the reread alone and released before the error is shown or navigation runs.
            auto guard = sync::lock_notebook_io();
            refreshed = w.session->refresh();
        }
        // A failed reread ends the handling here: the task list and the selection stay as they
        // are.
        if (!refreshed) {
            w.error = refreshed.error().message();
            w.notify();
            return;
        }
        // The note page shows the editor's text: it follows the reloaded one.
        navigation::follow_reread_note(w);
    }
    refresh_tasks(w);
    if (matched) {
        // Captured by value, since the callback may run after the change passed in here is gone.
        after_tasks_listed(w, [changed = *matched, removed = change.removed](Workspace& listed) {
            reselect(listed, changed, removed);
            listed.notify();
        });
    }
    w.notify();
}

// Returns the reference carried by the change, not the selected one: both name the same task, but
// other fields such as the title may differ.
std::optional<TaskReference> changed_selection(const Workspace& w, const TaskChange& change)
{
    if (!w.inspector.selected_task)
        return std::nullopt;
    auto found = std::find_if(change.tasks.begin(), change.tasks.end(),
        [&](const TaskReference& task) { return names_task(task, *w.inspector.selected_task); });
    if (found == change.tasks.end())
        return std::nullopt;
    return *found;
}

// The result points into tasks, so it holds only until that vector is modified; null means no
// match.
const TaskReference* find_again(const std::vector<TaskReference>& tasks, const TaskReference& task)
{
    auto found = std::find_if(
        tasks.begin(), tasks.end(), [&](const TaskReference& candidate) { return same_task(candidate, task); });
    return found == tasks.end() ? nullptr : &*found;
}

// An input that does not exist leaves its draft field at the default value.
TaskDraft task_draft(const Workspace& w)
{
    TaskDraft draft;
    if (w.inspector.title_input)
        draft.title = w.inspector.title_input->text().toStdString();
    if (w.inspector.description_input)
        draft.description = w.inspector.description_input->text().toStdString();
    if (w.inspector.due_time_input)
        draft.due_time = w.inspector.due_time_input->text().toStdString();
    draft.fields.reserve(w.inspector.field_editors.size());
    for (const auto& editor : w.inspector.field_editors)
        draft.fields.push_back(editor.draft());
    if (w.inspector.due_calendar)
        draft.due_date = w.inspector.due_calendar->selected();
    draft.completed = w.inspector.completed;
    return draft;
}

void schedule_task_window_save(Workspace& w)
{
    if (!task_is_dirty(w)) {
        w.inspector.draft_save.reset();
        w.inspector.draft.reset();
        return;
    }
    TaskDraft draft = task_draft(w);
    // The same draft is already waiting or has failed to save, so the pending delay is not
    // restarted. Typing "A" and then "Ab" schedules twice; a second call with "Ab" does nothing.
    if (w.inspector.draft && *w.inspector.draft == draft)
        return;
    w.inspector.draft = std::move(draft);
    auto step = deferred_step(w, [](Workspace& ws) {
        ws.inspector.draft_save.release();
        if (!task_is_dirty(ws))
            return;
        // A save that fails leaves the edits as they were; the next one
        // waits for them to change, as after a failure in place.
        save_task_queued(ws, [tried = task_draft(ws)](Workspace& answered, bool written) {
            // Storing the tried draft makes the equality test above stop a repeat of the same
            // save. A draft stored in the meantime is kept.
            if (!written && task_is_dirty(answered) && !answered.inspector.draft)
                answered.inspector.draft = tried;
        });
    });
    w.inspector.draft_save = w.ports().after(TASK_WINDOW_SAVE_DELAY, [step] { (void)step(); });
}

tavrik_common::Result<NotebookSession> task_window_session(const TaskReference& task, bool single_document)
{
    return open_session(task, single_document,
        [](const std::filesystem::path& folder) { return tavrik_notebook::Notebook::open(folder); });
}

void open_task_window(Workspace& w, const TaskReference& task)
{
    // True only if this workspace itself shows just that file from the same root; the new window
    // then opens the file without its notebook.
    const bool single_document = w.session && w.session->single_document()
        && same_path(w.session->notebook().root(), task.root) && *w.session->single_document() == task.document;
    // The new session is read from disk, so unsaved text has to be written first; if that fails,
    // no window opens.
    if (has_unsaved_editor(w) && !save(w))
        return;
    auto opened = open_session(task, single_document, notebook_opener(w));
    if (!opened) {
        w.error = opened.error().message;
        w.notify();
        return;
    }
    // std::function needs a copyable callable, so its copies share one session. The step moves the
    // session out and must therefore run only once.
    auto session = std::make_shared<NotebookSession>(std::move(opened).value());
    auto display = w.ports().window_display();
    const bool no_state_files = !w.preferences_path;
    auto step = deferred_step(w, [session, task, display, no_state_files](Workspace& ws) {
        auto failed = ws.ports().open_workspace_window(
            WindowTarget { WindowTarget::Task { std::move(*session), task, QString::fromStdString(task.title), display } },
            no_state_files);
        if (failed)
            ws.error = *failed;
    });
    defer(w.ports().application, [step] { (void)step(); });
}

std::string_view dropped_text(StepDropped why)
{
    return why == StepDropped::AppReleased ? "app was released" : "entity released";
}

// The returned function gives nullopt if the step ran, otherwise the reason it was dropped.
// Shutdown is tested first, so it is the reason reported even when the workspace is gone as well.
std::function<std::optional<StepDropped>()> deferred_step(Workspace& workspace, std::function<void(Workspace&)> step)
{
    QPointer<Workspace> weak(&workspace);
    return [weak, step = std::move(step)]() -> std::optional<StepDropped> {
        if (QCoreApplication::closingDown())
            return StepDropped::AppReleased;
        if (!weak)
            return StepDropped::EntityReleased;
        step(*weak);
        // The step itself may have destroyed the workspace, so the pointer is tested again before
        // notifying.
        if (weak)
            weak->notify();
        return std::nullopt;
    };
}

} // namespace tavrik_desktop::workspace::task_actions

#include "tavrik_desktop/workspace/task_actions/moc_task_actions.cpp"
