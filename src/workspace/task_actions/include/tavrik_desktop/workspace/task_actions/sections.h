// Commands over many tasks at once and the removal of one task: marking a
// board section done, removing a section or one task after a confirmation,
// and the fading rows the removals leave. Each task is written under the
// notebook I/O lock on its own, so other writers may run between two tasks of
// one command; the first failure stops the rest. Called on the UI thread;
// the writes of a section run on a background thread.
#pragma once

#include "tavrik_desktop/workspace/types.h"
#include "tavrik_paper_dust/dust.h"

#include <vector>

class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::task_actions {

enum class SectionAction { Complete, Remove };

// "Oznacz wszystkie jako gotowe": nothing during a sync run; otherwise past
// the snapshot gate every task is marked done (set, never toggled).
void complete_task_section(Workspace& workspace, QWidget& window, std::vector<TaskReference> tasks);
// "Usuń wszystkie": nothing for no tasks, during a sync run or while a dialog
// or prompt is open (checked again after the gate); unsaved inspector edits
// stop it; then the confirmation, and the removal once confirmed while the
// workspace still exists.
void confirm_task_section_removal(Workspace& workspace, QWidget& window, std::vector<TaskReference> tasks);
// The work of both section commands: each task written in turn (removals in
// sort_for_removal's order) until one fails; what was written is announced,
// removed rows fade together, the selection and error line are cleared and
// the lists reload; a failure is then named on the error line. The writes
// run off the UI thread (run_task_section), the open note's unsaved text
// saved before them; the window answers meanwhile and the rest is applied
// when they end. Inspector edits begun meanwhile stay. A second command
// while one runs is dropped. Once the application quits, the writes stop
// between two tasks: the lines of the tasks written are still repaired,
// the others stay as they were.
void apply_task_section(Workspace& workspace, std::vector<TaskReference> tasks, SectionAction action);
// Removes the inspector's task after a confirmation naming it; nothing
// without one, while a dialog is open or when the inspector may not be left.
void confirm_task_removal(Workspace& workspace, QWidget& window);
// The confirmed removal of one task: on success the removal is announced,
// the row fades, the selection and error line are cleared and the lists
// reload; on failure only the error line changes.
void remove_task(Workspace& workspace, const TaskReference& task);
// Pushes the fading row of a removed task: its place in the board's list
// (its own index when unlisted) and in the open task list, if there.
void show_removed_task(Workspace& workspace, const TaskReference& task, const view::paper_dust::Dust& dust);

// The removal order, stable: roots by path components, subtasks first,
// source text by bytes, index descending, so that removing one task never
// shifts the index of a task still to be removed.
void sort_for_removal(std::vector<TaskReference>& tasks);

} // namespace tavrik_desktop::workspace::task_actions
