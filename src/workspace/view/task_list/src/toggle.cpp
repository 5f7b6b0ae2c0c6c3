#include "tavrik_desktop/workspace/view/task_list/toggle.h"

#include "tavrik_core/task_service.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/task_places.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_task_ink/reduced_motion.h"

namespace tavrik_desktop::workspace::view::task_list {

void toggle_task_completion(Workspace& workspace, const TaskReference& row_task, const task_ink::MonotonicClock& clock)
{
    // The row's copy: the list may be replaced while the update runs.
    const TaskReference task = row_task;
    task_fields::TaskKey key { task.root, task.id };
    if (workspace.completion_ink.toggles.contains(key) || !can_leave_task(workspace))
        return;
    const bool done = !task.completed;
    std::string stored_id = task.id;
    const auto places = listed_places(workspace, task);
    const auto updated = with_task_session(workspace, task, [&](NotebookSession& session) {
        const auto change = [&](tavrik_markdown::task_file::TaskFile& file) {
            file.completed = done;
            stored_id = file.id;
        };
        // Only the files that hold the task's lines are read, not the notebook.
        if (places)
            return tavrik_core::task_service::update_task_at(session, task, change, *places);
        return tavrik_core::task_service::update_task(session, task, change);
    });
    if (updated) {
        workspace.error.reset();
        workspace.inspector.selected_task.reset();
        refresh_tasks(workspace);
        broadcast_task_change(workspace, task);
    } else {
        workspace.error = updated.error().message();
    }
    workspace.notify();
    if (!workspace.error && !task_ink::reduced_motion()) {
        // A legacy task is given an id by its first update: its row comes
        // back under that one.
        key.task_id = std::move(stored_id);
        workspace.completion_ink.toggles.insert_or_assign(std::move(key), task_ink::ToggleInk::make(done, clock));
    }
}

} // namespace tavrik_desktop::workspace::view::task_list
