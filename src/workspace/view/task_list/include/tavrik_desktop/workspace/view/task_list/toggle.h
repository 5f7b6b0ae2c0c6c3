// The completion toggle of a task row: writes the opposite completion state
// of the row's copy of the task and starts its ink. UI thread only; QtCore.
#pragma once

#include "tavrik_desktop/workspace/view/task_list/rows.h"
#include "tavrik_task_ink/ink.h"

#include <functional>
#include <vector>

namespace tavrik_core::task_service {
struct TaskReference;
}

namespace tavrik_desktop::workspace {
class Workspace;
struct WorkspacePorts;
}

namespace tavrik_desktop::workspace::view::task_list {

// Completes `task` when the row shows it open, reopens it otherwise. Nothing
// while its own ink runs or while the inspector holds edits. The open
// note's unsaved text is saved first (its failure is the toggle's and
// shows nothing else); then the rows show the new state at once and, unless
// motion is reduced, the ink starts at `clock`'s now (the rows draw the new
// state over the window's lists: completion_marks). The write runs off the
// UI thread (run_task_toggle) under the notebook I/O lock, one toggle at a
// time in the order clicked: in a session of the open notebook's folder
// when the open session holds the task, else of the task's notebook opened
// for it (read-only for a "viewer" binding). When it ends, on success the
// error line clears, the inspector closes unless edits were begun
// meanwhile, the ink follows the id the update left, the open note takes
// the text the write left (read in the write's job; kept when typed into
// since), the lists are listed again off the UI thread and the other
// windows hear of it; the rows keep the new state until a listing started
// after the write shows it. A failure puts its text on the error line,
// drops the ink and shows the row as it was. A toggle still waiting when
// the window goes is written all the same. Redraws.
void toggle_task_completion(Workspace& workspace, const tavrik_core::task_service::TaskReference& task,
    const task_ink::MonotonicClock& clock);

// The tick of a row's menu: flips the stored completion of `task` on the
// same road, in the same queue, as a board tick, without an ink and
// leaving the inspector as it is; the row shows the opposite of its state
// at once. Redraws.
void toggle_task_from_menu(Workspace& workspace, const tavrik_core::task_service::TaskReference& task);

// The inspector's save (prepare_task_save, finish_task_save) on the same
// road, in the same queue: the inspector shows the written task while it
// is written; on success it closes unless edited since (a task window
// keeps it), on failure the error line says why and the inspector holds
// the edits again. `answered` runs last, on the UI thread while the window
// lives: true once written, false when it failed or was refused at once
// (invalid inputs). Redraws.
void save_inspected_task(Workspace& workspace, std::function<void(Workspace&, bool written)> answered = {});

// The quick add (prepare_task_add) on the same road, in the same queue:
// checked and its note chosen at once, the open note's unsaved text saved
// first, then the task written off the UI thread as add_task writes it, and
// the open note (with the tree, when the add made its note) read in the
// write's job. When it ends the session takes what was read and
// finish_task_add follows; a failure puts its text on the error line and
// the input keeps its text. A second Return while the same text is on its
// way adds nothing more. Redraws.
void add_quick_task(Workspace& workspace);

// Sends the window's quick add and inspector saves down this road
// (WorkspacePorts::queued_task_add, queued_task_save).
void install_task_writes(WorkspacePorts& ports);

// The completion states the rows show over the window's lists, in the
// order asked, until a listing after their writes shows them.
std::vector<CompletionMark> completion_marks(const Workspace& workspace);

} // namespace tavrik_desktop::workspace::view::task_list
