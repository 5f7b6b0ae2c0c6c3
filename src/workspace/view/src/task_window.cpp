#include "tavrik_desktop/workspace/view/task_window.h"

#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/sync/notebook_io.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_markdown/task_file.h"

#include <QDateTime>
#include <QPointer>
#include <QTime>
#include <QTimeZone>

namespace tavrik_desktop::workspace::view {

namespace {

std::optional<std::string> deadline_of(const std::optional<QDate>& day, const QString& time_text)
{
    if (!day)
        return std::nullopt;
    const QTime time = QTime::fromString(time_text.trimmed(), QStringLiteral("H:mm"));
    if (!time.isValid())
        return day->toString(Qt::ISODate).toStdString();
    return QDateTime(*day, time).toOffsetFromUtc(QDateTime(*day, time).offsetFromUtc())
        .toString(Qt::ISODate)
        .toStdString();
}

// The draft the inspector shows for the task as it is stored.
TaskDraft stored_draft(const TaskReference& task)
{
    TaskDraft draft;
    draft.title = task.title;
    draft.description = task.notes;
    std::optional<QDate> day;
    QString time = QStringLiteral("09:00");
    if (task.due) {
        const QString due = QString::fromStdString(*task.due);
        if (QDate date = QDate::fromString(due.left(10), Qt::ISODate); date.isValid())
            day = date;
        if (due.size() > 10)
            if (QDateTime instant = QDateTime::fromString(due, Qt::ISODateWithMs); instant.isValid()) {
                day = instant.toLocalTime().date();
                time = instant.toLocalTime().toString(QStringLiteral("HH:mm"));
            }
        // A stored day without a time stays a day.
        draft.deadline = due.size() > 10 ? deadline_of(day, time) : std::optional<std::string>(*task.due);
    }
    draft.fields.assign(task.properties.size(), std::string());
    return draft;
}

} // namespace

TaskDraft task_draft_from_inputs(const Workspace& w)
{
    TaskDraft draft;
    draft.title = w.task_title_input->text().toStdString();
    draft.description = w.description_input->text().toStdString();
    std::optional<std::string> stored_due = w.selected_task ? w.selected_task->due : std::nullopt;
    // A day without a time keeps its form while the time input is untouched.
    if (stored_due && stored_due->size() == 10 && w.due_calendar->selected()
        && w.due_calendar->selected()->toString(Qt::ISODate).toStdString() == *stored_due
        && w.due_time_input->text() == QStringLiteral("09:00"))
        draft.deadline = stored_due;
    else
        draft.deadline = deadline_of(w.due_calendar->selected(), w.due_time_input->text());
    draft.fields.assign(w.field_editors.size(), std::string());
    return draft;
}

void schedule_task_window_save(Workspace& w, TaskDraft draft, TaskWindowSave save)
{
    w.task_draft = draft;
    QPointer<Workspace> weak(&w);
    w.task_draft_save = w.ports().after(TASK_WINDOW_SAVE_DELAY, [weak, draft = std::move(draft), save] {
        if (!weak)
            return;
        weak->task_draft_save.release();
        save(*weak, draft);
    });
}

void task_draft_step(Workspace& w, const TaskWindowSave& save)
{
    if (!task_is_dirty(w)) {
        w.task_draft_save.reset();
        w.task_draft.reset();
        return;
    }
    TaskDraft draft = task_draft_from_inputs(w);
    if (w.task_draft && *w.task_draft == draft)
        return;
    schedule_task_window_save(w, std::move(draft), save);
}

void save_task_window_task(Workspace& w, const TaskDraft& draft)
{
    if (!w.session || !w.selected_task)
        return;
    const TaskReference task = *w.selected_task;
    const TaskDraft stored = stored_draft(task);
    tavrik_core::CoreResult<void> updated;
    {
        auto guard = sync::lock_notebook_io();
        updated = tavrik_core::task_service::update_task(*w.session, task,
            [&draft, &stored](tavrik_markdown::task_file::TaskFile& file) {
                // Only what the user changed is written.
                if (draft.title != stored.title)
                    file.title = draft.title;
                if (draft.description != stored.description)
                    file.body = draft.description.value_or(std::string());
                if (draft.deadline != stored.deadline)
                    file.due = draft.deadline;
            });
    }
    if (!updated) {
        w.error = updated.error().message();
        w.notify();
        return;
    }
    w.task_draft.reset();
    refresh_tasks(w);
    // A line without an identifier of its own gets one when its task file
    // is made: it is then found by its place.
    const TaskReference* same = nullptr;
    for (const auto& candidate : w.tasks) {
        if (candidate.document != task.document || !same_path(candidate.root, task.root))
            continue;
        if (candidate.id == task.id) {
            same = &candidate;
            break;
        }
        if (task.positional() && candidate.index == task.index && candidate.source == task.source && !same)
            same = &candidate;
    }
    if (same) {
        // The inspector takes the saved values; nothing is dirty now.
        const TaskReference found = *same;
        w.selected_task.reset();
        select_task(w, found);
    }
    w.notify();
}

} // namespace tavrik_desktop::workspace::view
