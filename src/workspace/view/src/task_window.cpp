/*
 * Turns the task inputs into a draft and saves the task after a delay. Each step compares the
 * inputs with the last scheduled draft: a changed one replaces the pending save, and a task that
 * is no longer dirty cancels it. The save reads the inputs again and not the draft it is given.
 */
#include "tavrik_desktop/workspace/view/task_window.h"

#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/task_fields.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QPointer>

namespace tavrik_desktop::workspace::view {


TaskDraft task_draft_from_inputs(const Workspace& w)
{
    TaskDraft draft;
    draft.title = w.task_title_input->text().toStdString();
    draft.description = w.description_input->text().toStdString();
    const DueValue due = due_value(w);
    // A due value that is not ok puts its message in the deadline, so the draft can still be made
    // and compared.
    draft.deadline = due.ok() ? due.due : due.message;
    draft.fields.reserve(w.field_editors.size());
    for (const auto& editor : w.field_editors)
        draft.fields.push_back(editor.draft());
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
    // An equal draft leaves the running delay alone, so steps without edits do not put the save
    // off.
    if (w.task_draft && *w.task_draft == draft)
        return;
    schedule_task_window_save(w, std::move(draft), save);
}

void save_task_window_task(Workspace& w, const TaskDraft&)
{
    // The inputs still hold the draft: a later edit would have replaced
    // this save.
    if (w.selected_task && task_is_dirty(w))
        save_task(w);
}

} // namespace tavrik_desktop::workspace::view
