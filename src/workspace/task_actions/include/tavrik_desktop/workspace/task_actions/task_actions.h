// Task edits passed between the windows of the process, and single-task
// windows: the hub every workspace observes, what a workspace does with a
// change another window made, opening a task in a window of its own, the
// task window's autosave, and the delivery of the steps that finish later
// than they start. UI thread only.
#pragma once

#include "tavrik_common/result.h"
#include "tavrik_desktop/workspace/feature_state.h"
#include "tavrik_desktop/workspace/pending_task.h"
#include "tavrik_desktop/workspace/types.h"

#include <QtCore/QObject>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace tavrik_desktop::workspace {
class Workspace;
struct WorkspacePorts;
}

namespace tavrik_desktop::workspace::task_actions {

// The process-wide holder of the last task change: a broadcast replaces it
// and emits changed() with it. The application object owns the one hub;
// global() finds it (null before it is made and once it is gone).
class TaskChangeHub : public QObject {
    Q_OBJECT
public:
    explicit TaskChangeHub(QObject* parent = nullptr);
    ~TaskChangeHub() override;

    static TaskChangeHub* global();

    void broadcast(const TaskChange& change);
    // The last change broadcast; none before the first.
    const std::optional<TaskChange>& value() const { return m_value; }

signals:
    void changed(const tavrik_desktop::workspace::TaskChange& change);

private:
    std::optional<TaskChange> m_value;
};

// Makes `workspace` follow the hub: each change reaches it once, in an
// update of its own after the sender's has finished (a queued connection,
// ended with the workspace).
void observe(TaskChangeHub& hub, Workspace& workspace);
// The workspace's announcements go to the hub (global() when null).
void install(WorkspacePorts& ports, TaskChangeHub* hub = nullptr);

// Brings the workspace up to date with another window's change as far as
// its unsaved state allows: the open note reloaded when it holds no unsaved
// text, the task lists refreshed, the inspector's task selected again with
// its new state (kept with unsaved edits, emptied on a removal). Its own
// changes, and in a task window changes of other tasks, are ignored.
void receive_task_change(Workspace& workspace, const TaskChange& change);
// The change's entry for the inspector's task (same root, document and
// identifier), if the change names it.
std::optional<TaskReference> changed_selection(const Workspace& workspace, const TaskChange& change);
// `task` in refreshed lists: the same root, document and identifier, or for a
// positional identifier (which the first edit replaces) the same line and
// index. Null when gone.
const TaskReference* find_again(const std::vector<TaskReference>& tasks, const TaskReference& task);

// The delay of the task window's autosave after the last change.
inline constexpr std::chrono::milliseconds TASK_WINDOW_SAVE_DELAY { 650 };

// The inspector as the autosave compares it: its inputs, field rows, the
// calendar's day and the completion state.
TaskDraft task_draft(const Workspace& workspace);

// Run on every draw of a task window: without unsaved inspector edits the
// pending save is dropped and the draft cleared; a draft unchanged since
// the last draw changes nothing; otherwise the draft is stored and the save
// starts again TASK_WINDOW_SAVE_DELAY later, when it saves the task if the
// inspector still holds edits.
void schedule_task_window_save(Workspace& workspace);

// The session a task window works on: the task's document alone with
// `single_document`, else the task's notebook with nothing selected. Opened
// under the notebook I/O lock.
tavrik_common::Result<NotebookSession> task_window_session(const TaskReference& task, bool single_document);

// Opens `task` in a window of its own on this window's display: on its
// document alone when this window shows just that document, else on its
// notebook. An unsaved open document is saved first (a failed save opens
// nothing); failures to open go to this window's error line.
void open_task_window(Workspace& workspace, const TaskReference& task);

// Why a deferred step did not run; never shown.
enum class StepDropped { AppReleased, EntityReleased };
// "app was released", "entity released".
std::string_view dropped_text(StepDropped why);

// A step to run later on the workspace: when it fires it runs `step` and
// redraws, unless the application is shutting down or the workspace is gone,
// when it does nothing and answers why.
std::function<std::optional<StepDropped>()> deferred_step(Workspace& workspace, std::function<void(Workspace&)> step);

} // namespace tavrik_desktop::workspace::task_actions
