// Operations the workspace core calls that belong to the saving, sidebar,
// sections, task inspector, snapshot gate and sync modules. Each does the
// least its callers rely on; the modules replace them as they land.
#pragma once

#include "tavrik_desktop/workspace/types.h"

#include <filesystem>
#include <functional>
#include <string_view>

namespace tavrik_desktop::workspace {

class Workspace;

// The message shown when the inspector's edits block leaving the task; not
// translated.
inline constexpr std::string_view LEAVE_TASK_MESSAGE = "Zapisz lub odrzuć zmiany zadania przed przejściem dalej.";

// ----- Snapshot gate: runs `action` after the editor pages' text is in the
// session; dropped while a sync run of the window is in progress.
void with_web_snapshot(Workspace& workspace, const std::function<void(Workspace&)>& action);

// ----- Task inspector.
// The inspector's inputs differ from the selected task.
bool task_is_dirty(const Workspace& workspace);
// True unless the inspector holds edits; then the error line says so.
bool can_leave_task(Workspace& workspace);
// Loads a task into the inspector (when the current one may be left).
void select_task(Workspace& workspace, const TaskReference& task);
// Reloads the open notebook's tasks and its task-list documents.
void refresh_tasks(Workspace& workspace);
// Reloads the tasks of the open task-list document from its editor text.
void refresh_document_tasks(Workspace& workspace);

// Adds the quick-add row's task to the open task list, the selected task's
// note, the single document or the notebook's "Tasks.md".
void add_task(Workspace& workspace);


// ----- Saving.
// Saves the open editor under the notebook I/O lock; a failure writes the
// recovery draft and shows the error. True when nothing was to save or it saved.
bool save(Workspace& workspace);
// Restarts the autosave delay (2 s; 0.55 s for a canvas of a bound notebook).
void schedule_autosave(Workspace& workspace);
// Saves what must be saved before the window goes away; true to close.
bool close_from_ui(Workspace& workspace);

// ----- Desktop state.
// Records the open notebook's tabs, active document and section, then writes.
void remember_workspace(Workspace& workspace);
void write_workspace_state(Workspace& workspace);

// ----- Sync and reminders.
void queue_notebook_sync(Workspace& workspace, const std::filesystem::path& root);
void sync_open_notebooks(Workspace& workspace);
void configure_reminders(Workspace& workspace, bool flag);

} // namespace tavrik_desktop::workspace
