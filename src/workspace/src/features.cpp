// The least behaviour of the operations other modules own (see features.h).
#include "tavrik_desktop/workspace/features.h"

#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/sync/notebook_io.h"
#include "tavrik_desktop/workspace/tabs.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_markdown/task_list.h"

#include <QtCore/QDateTime>

#include <chrono>

namespace tavrik_desktop::workspace {

using namespace std::chrono_literals;

void with_web_snapshot(Workspace& workspace, const std::function<void(Workspace&)>& action)
{
    // No editor page holds text of its own yet: the session is current.
    if (workspace.sync_running)
        return;
    action(workspace);
}

bool task_is_dirty(const Workspace& workspace)
{
    const auto& task = workspace.selected_task;
    if (!task)
        return false;
    if (workspace.inspector_completed != task->completed)
        return true;
    if (workspace.task_title_input->text().toStdString() != task->title)
        return true;
    return workspace.description_input->text().toStdString() != task->notes;
}

bool can_leave_task(Workspace& workspace)
{
    if (!task_is_dirty(workspace))
        return true;
    workspace.error = std::string(LEAVE_TASK_MESSAGE);
    workspace.notify();
    return false;
}

void select_task(Workspace& workspace, const TaskReference& task)
{
    if (!can_leave_task(workspace))
        return;
    workspace.task_title_input->set_text(QString::fromStdString(task.title));
    std::optional<QDate> day;
    QString time = QStringLiteral("09:00");
    if (task.due) {
        QString due = QString::fromStdString(*task.due);
        QDate date = QDate::fromString(due.left(10), Qt::ISODate);
        if (date.isValid())
            day = date;
        if (due.size() > 10) {
            QDateTime instant = QDateTime::fromString(due, Qt::ISODateWithMs);
            if (instant.isValid()) {
                QDateTime local = instant.toLocalTime();
                day = local.date();
                time = local.toString(QStringLiteral("HH:mm"));
            }
        }
    }
    workspace.due_calendar->select(day);
    workspace.due_time_input->set_text(time);
    workspace.description_input->set_text(QString::fromStdString(task.notes));
    workspace.completion_ink = CompletionInk {};
    workspace.inspector_completed = task.completed;
    workspace.editing_task_title = false;
    workspace.field_editors.assign(task.properties.size(), FieldEditor {});
    workspace.filter_form.reset();
    workspace.history.reset();
    workspace.selected_task = task;
    workspace.notify();
}

bool is_task_list_document(const NotebookPath& path, std::string_view text)
{
    if (tavrik_markdown::task_list::is_task_list(text))
        return true;
    auto name = path.name();
    if (!name || name->size() != 8)
        return false;
    constexpr std::string_view tasks = "tasks.md";
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        char c = (*name)[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != tasks[i])
            return false;
    }
    return true;
}

void refresh_document_tasks(Workspace& workspace)
{
    const auto& session = workspace.session;
    if (session && session->editor()
        && is_task_list_document(session->editor()->document.path(), session->editor()->text))
        workspace.document_tasks = tavrik_core::task_service::list_current_document(*session);
    else
        workspace.document_tasks.clear();
}

void refresh_tasks(Workspace& workspace)
{
    refresh_document_tasks(workspace);
    if (!workspace.session)
        return;
    std::set<NotebookPath> documents;
    auto listed = tavrik_core::task_service::list_with_documents(*workspace.session,
        [&documents](const NotebookPath& path, std::string_view text) {
            if (is_task_list_document(path, text))
                documents.insert(path);
        });
    if (!listed) {
        workspace.error = listed.error().message();
        return;
    }
    workspace.task_list_documents[workspace.session->notebook().root()] = std::move(documents);
    // The other recorded notebooks join when the board spans them all; that
    // view belongs to the task board, which lists only this notebook so far.
    workspace.tasks = std::move(listed).value();
}

void add_task(Workspace& workspace)
{
    QString title = workspace.quick_task_input->text();
    if (title.trimmed().isEmpty() || !can_leave_task(workspace) || !workspace.session)
        return;
    auto& session = *workspace.session;
    const auto root = session.notebook().root();
    std::optional<NotebookPath> target;
    if (const auto& editor = session.editor(); editor && is_task_list_document(editor->document.path(), editor->text))
        target = editor->document.path();
    else if (workspace.selected_task && same_path(workspace.selected_task->root, root))
        target = workspace.selected_task->document;
    else if (session.single_document())
        target = *session.single_document();
    else {
        for (const auto& entry : session.snapshot().entries)
            if (!entry.is_folder && entry.path.name() == std::optional<std::string_view>("Tasks.md")) {
                target = entry.path;
                break;
            }
        if (!target)
            target = NotebookPath::make("Tasks.md").value();
    }
    tavrik_core::CoreResult<void> added;
    {
        auto guard = sync::lock_notebook_io();
        added = tavrik_core::task_service::add_task(session, *target, title.toStdString());
    }
    if (added) {
        workspace.quick_task_input->set_text({});
        workspace.collapsed_task_groups.first = false;
        workspace.error.reset();
        refresh_tasks(workspace);
        queue_notebook_sync(workspace, root);
    } else {
        workspace.error = added.error().message();
    }
    workspace.notify();
}

bool switch_section_now(Workspace& workspace, Section section)
{
    if (!workspace.session)
        return false;
    if (!workspace.session->selection().is_root()) {
        navigation::navigate(workspace, Selection::Root {});
        if (!workspace.session || !workspace.session->selection().is_root())
            return false;
    } else if (section != workspace.section) {
        if (!can_leave_task(workspace))
            return false;
        workspace.selected_task.reset();
        workspace.filter_form.reset();
    }
    workspace.section = section;
    if (section == Section::Search) {
        workspace.search_input->focus();
        update_note_search(workspace);
    } else {
        workspace.focus_handle = 1;
        workspace.ports().focus_workspace();
    }
    workspace.notify();
    return true;
}

void update_note_search(Workspace& workspace)
{
    // The search itself is the sections module's; the old results never
    // outlive a new query.
    workspace.search_results.clear();
    workspace.search_task.reset();
    workspace.notify();
}

void reload_pins(Workspace& workspace)
{
    workspace.pins = {};
    if (auto file = workspace.state_file("pinned-notes.json"))
        if (auto loaded = pins::load(*file))
            workspace.pins = std::move(loaded).value();
}

void refresh_sidebar_notebooks(Workspace&)
{
    // The sidebar's background reload of the other notebooks lands with the
    // sidebar; the open notebook's tree is the session's own meanwhile.
}

bool save(Workspace& workspace)
{
    if (!workspace.session) {
        workspace.error.reset();
        workspace.save_conflict = false;
        workspace.notify();
        return true;
    }
    auto& session = *workspace.session;
    std::optional<std::filesystem::path> dirty_root;
    if (session.editor() && session.editor()->dirty())
        dirty_root = session.notebook().root();
    std::optional<tavrik_core::CoreError> failure;
    {
        auto guard = sync::lock_notebook_io();
        auto saved = session.save_editor();
        if (!saved)
            failure = saved.error();
    }
    if (failure) {
        const auto* save_error = failure->save();
        workspace.save_conflict = save_error && save_error->kind() == tavrik_storage::SaveError::Kind::Conflict;
        auto draft = session.checkpoint_editor();
        workspace.error = draft ? failure->message() : failure->message() + " \u00b7 " + draft.error().message;
        workspace.notify();
        return false;
    }
    if (dirty_root)
        queue_notebook_sync(workspace, *dirty_root);
    workspace.error.reset();
    workspace.save_conflict = false;
    workspace.notify();
    return true;
}

void schedule_autosave(Workspace& workspace)
{
    workspace.autosave_task.reset();
    const auto& session = workspace.session;
    if (!session || !session->editor() || !session->editor()->dirty())
        return;
    const auto root = session->notebook().root();
    const auto path = session->editor()->document.path();
    const auto delay = path.is_canvas() && workspace.sync_config.binds(root) ? 550ms : 2000ms;
    QPointer<Workspace> weak(&workspace);
    workspace.autosave_task = workspace.ports().after(delay, [weak, root, path] {
        if (!weak)
            return;
        Workspace& w = *weak;
        w.autosave_task.release();
        const auto& s = w.session;
        if (!s || !same_path(s->notebook().root(), root) || !s->editor() || s->editor()->document.path() != path
            || !s->editor()->dirty())
            return;
        if (w.save_conflict) {
            if (auto draft = w.session->checkpoint_editor(); !draft) {
                w.error = draft.error().message;
                w.notify();
            }
            return;
        }
        std::string before = s->editor()->text;
        if (save(w)) {
            if (w.session && w.session->editor() && w.session->editor()->text != before)
                navigation::load_current_note(w);
        } else if (w.save_conflict) {
            w.ports().open_conflict();
        }
    });
}

bool close_from_ui(Workspace& workspace)
{
    if (workspace.sync_running || !can_leave_task(workspace))
        return false;
    if (workspace.session && workspace.session->editor() && workspace.session->editor()->dirty() && !save(workspace)) {
        if (workspace.save_conflict)
            workspace.ports().open_conflict();
        return false;
    }
    if (!workspace.note_window)
        remember_workspace(workspace);
    return true;
}

void remember_workspace(Workspace& workspace)
{
    if (!workspace.session)
        return;
    std::vector<SavedTab> tabs;
    tabs.reserve(workspace.tabs.size());
    for (const auto& tab : workspace.tabs) {
        if (const NotebookPath* path = tab.path())
            tabs.push_back(SavedTab::document(*path));
        else
            tabs.push_back(SavedTab::section(*tab.section()));
    }
    desktop_state::record_workspace(workspace.desktop_state, workspace.sidebar_snapshots, *workspace.session, tabs,
        workspace.section);
    write_workspace_state(workspace);
}

void write_workspace_state(Workspace& workspace)
{
    if (!workspace.desktop_state_file.path)
        return;
    if (auto failed = workspace.ports().save_desktop_state(workspace.desktop_state_file, workspace.desktop_state))
        workspace.error = std::string(desktop_state::WRITE_FAILED) + *failed;
}

void queue_notebook_sync(Workspace& workspace, const std::filesystem::path& root)
{
    if (!workspace.preferences_path || !workspace.sync_config.binds(root))
        return;
    workspace.ports().queue_sync(root);
}

void sync_open_notebooks(Workspace& workspace)
{
    const bool main_window = !workspace.note_window;
    if (main_window && !workspace.wizard && workspace.preferences_path)
        workspace.ports().queue_profile_sync();
    if (workspace.session && !workspace.session->single_document())
        queue_notebook_sync(workspace, workspace.session->notebook().root());
    if (main_window)
        for (const auto& notebook : workspace.desktop_state.notebooks)
            queue_notebook_sync(workspace, notebook.root);
}

void configure_reminders(Workspace& workspace, bool flag)
{
    workspace.reminder_task.reset();
    if (workspace.preferences_path && (flag || workspace.preferences.notifications))
        workspace.reminder_task = workspace.ports().start_reminders();
}

} // namespace tavrik_desktop::workspace
