// The completion toggle of a task row: writes the opposite completion state
// of the row's copy of the task and starts its ink. UI thread only; QtCore.
#pragma once

#include "tavrik_task_ink/ink.h"

namespace tavrik_core::task_service {
struct TaskReference;
}

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::view::task_list {

// Completes `task` when the row shows it open, reopens it otherwise. Nothing
// while its own ink runs or while the inspector holds edits. The update runs
// under the notebook I/O lock in the open session when it holds the task,
// else in a session of the task's notebook opened for it (read-only for a
// "viewer" binding). On success the error line clears, the inspector closes,
// the lists reload, the other windows hear of it and, unless motion is
// reduced, the ink starts at `clock`'s now under the id the update left; a
// failure puts its text on the error line and starts nothing. Redraws.
void toggle_task_completion(Workspace& workspace, const tavrik_core::task_service::TaskReference& task,
    const task_ink::MonotonicClock& clock);

} // namespace tavrik_desktop::workspace::view::task_list
