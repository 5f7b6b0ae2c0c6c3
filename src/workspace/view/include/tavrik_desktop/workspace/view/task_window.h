// The single-task window's draft: what its inspector holds, saved 650 ms
// after the last change. UI thread only.
#pragma once

#include "tavrik_desktop/workspace/feature_state.h"

#include <chrono>
#include <functional>

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::view {

inline constexpr std::chrono::milliseconds TASK_WINDOW_SAVE_DELAY { 650 };

// Writes a draft to the window's task.
using TaskWindowSave = std::function<void(Workspace& workspace, const TaskDraft& draft)>;

// The draft of the inspector's inputs: title, description, the deadline
// (as the inspector reads it, or why it cannot) and the field values.
TaskDraft task_draft_from_inputs(const Workspace& workspace);

// Stores the draft and starts the save after TASK_WINDOW_SAVE_DELAY on the
// workspace's scheduler; a pending save is cancelled.
void schedule_task_window_save(Workspace& workspace, TaskDraft draft, TaskWindowSave save);

// One refresh of a single-task window: with unsaved inspector edits a new
// draft is scheduled (an equal one changes nothing); without, the pending
// save is cancelled and the draft cleared.
void task_draft_step(Workspace& workspace, const TaskWindowSave& save);

// The default save: the inspector's save of the selected task (failures go
// to the error line).
void save_task_window_task(Workspace& workspace, const TaskDraft& draft);

} // namespace tavrik_desktop::workspace::view
