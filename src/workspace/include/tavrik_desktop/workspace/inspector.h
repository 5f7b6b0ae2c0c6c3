// The task inspector's state inside the workspace: loading a task into the
// inspector's inputs, telling whether the inputs differ from it, refusing
// to leave it while they do, turning the day and time inputs into a
// deadline, saving the edits through the task service with a check that
// nobody changed the task meanwhile, quick add, and reloading the task
// lists the board and the open task-list document show. UI thread only.
#pragma once

#include "tavrik_core/core_error.h"
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/workspace/feature_state.h"
#include "tavrik_desktop/workspace/pending_task.h"
#include "tavrik_desktop/workspace/task_fields.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/types.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_desktop::workspace {

class Workspace;

// The task inspector's state: the task loaded into it and its inputs; in a
// single-task window also the edits waiting for their delayed save.
struct InspectorState {
    std::optional<TaskReference> selected_task;
    std::unique_ptr<TextInput> title_input;
    std::unique_ptr<DatePickerState> due_calendar;
    std::unique_ptr<TextInput> due_time_input;
    std::unique_ptr<TextInput> description_input;
    std::vector<FieldEditor> field_editors;
    std::optional<TaskDraft> draft;
    PendingTask draft_save;
    // The completion state being edited.
    bool completed = false;
    bool editing_title = false;
    preferences::EditorMode description_mode = preferences::EditorMode::Visual;
};

// Messages of the inspector; shown in Polish in both languages.
inline constexpr std::string_view LEAVE_TASK_MESSAGE = "Zapisz lub odrzuć zmiany zadania przed przejściem dalej.";
inline constexpr std::string_view TITLE_REQUIRED_MESSAGE = "Podaj tytuł zadania.";
inline constexpr std::string_view TIME_FORMAT_MESSAGE = "Podaj godzinę jako GG:MM.";
inline constexpr std::string_view AMBIGUOUS_TIME_MESSAGE
    = "Wybierz godzinę, która jednoznacznie występuje w lokalnej strefie czasowej.";

// The time a deadline without one shows, and the time input of no deadline.
inline constexpr std::string_view DEFAULT_DUE_TIME = "09:00";

// Loads a task into the inspector, when the current one may be left.
void select_task(Workspace& workspace, const TaskReference& task);
// The inspector's inputs differ from the selected task (a field that does
// not parse counts as changed).
bool task_is_dirty(const Workspace& workspace);
// True unless the inspector holds edits; then the error line says so.
bool can_leave_task(Workspace& workspace);
// Flips the completion being edited. Redraws.
void toggle_inspector_completion(Workspace& workspace);
// The title input is being edited. Redraws.
void edit_task_title(Workspace& workspace);
// The editing mode of the task description. Redraws.
void set_task_description_mode(Workspace& workspace, preferences::EditorMode mode);

// What the day and time inputs give: a deadline text (none: no deadline),
// or the message why they give none.
struct DueValue {
    std::optional<std::string> due;
    std::optional<std::string> message;

    bool ok() const { return !message; }
};
// An untouched deadline keeps its text (a date stays a date); a changed one
// is the local date-time in RFC 3339 with the local offset.
DueValue due_value(const Workspace& workspace);

// Saves the inspector's edits to the task's record, under the notebook I/O
// lock, in the open session when it holds the task, else in a session of
// the task's notebook opened for the save.
void save_task(Workspace& workspace);
// A save of the inspector's edits, checked and copied out of the window, so
// that it can be written on another thread.
struct TaskSave {
    // The task as the inspector was given it, and as the save leaves it.
    TaskReference task;
    TaskReference written;
    bool fields_changed = false;
    // The edit of the stored record: refuses a record changed since the
    // task was listed. Holds copies only; any thread.
    std::function<tavrik_common::VoidResult(tavrik_markdown::task_file::TaskFile&)> edit;
};
// The inspector's edits as a save; none when there is no task or the inputs
// are not valid, with the reason on the error line. Redraws then.
std::optional<TaskSave> prepare_task_save(Workspace& workspace);
// After the save was written: the inspector shows the written task (a task
// window) or closes unless edited since, the lists are read again, the
// other windows hear of it, and the task comes back with the listing when
// its fields changed or in a task window. The error line is the caller's.
// `changed`, when given, is what the save wrote (task_write_changes), and
// the listing reads only that.
void finish_task_save(Workspace& workspace, const TaskSave& save,
    const std::optional<tavrik_core::task_service::NamedChanges>& changed = std::nullopt);
// save_task through the window's queue of task writes when it has one
// (WorkspacePorts::queued_task_save, off the UI thread), else in place;
// `answered` as that port says.
void save_task_queued(Workspace& workspace, std::function<void(Workspace&, bool written)> answered = {});
// Adds the quick-add input's text as a task: to the open task list, the
// selected task's note, the single document, the first "Tasks.md" of the
// tree, or "Tasks.md" at the root.
void add_task(Workspace& workspace);
// A quick add checked and its note chosen, so that it can be written on
// another thread.
struct TaskAdd {
    std::filesystem::path root;
    NotebookPath target;
    // The input's text as it was when added: the input empties on success
    // only while it still holds it.
    QString typed;
};
// The quick add of the input's text as add_task checks it and picks its
// note; none when there is nothing to add or it is refused (the reason on
// the error line, redrawn). While the open notebook's tree is still walked
// `again` runs once it is known instead.
std::optional<TaskAdd> prepare_task_add(Workspace& workspace, std::function<void(Workspace&)> again);
// After the task was written and the session read again: the input
// empties (unless typed into since), the to-do group opens, the error line
// clears, the lists are read again and the notebook's sync is queued.
void finish_task_add(Workspace& workspace, const TaskAdd& add);
// The quick add through the window's queue of task writes when it has one
// (WorkspacePorts::queued_task_add, off the UI thread), else add_task.
void add_task_queued(Workspace& workspace);
// The session that may change `task`: the open one when it spans the task's
// notebook, or is limited to exactly the task's document; none otherwise.
NotebookSession* open_session_of(Workspace& workspace, const TaskReference& task);
// Runs `action` on the session that holds `task` (the open one, or one
// opened for it), under the notebook I/O lock.
tavrik_core::CoreResult<void> with_task_session(Workspace& workspace, const TaskReference& task,
    const std::function<tavrik_core::CoreResult<void>(NotebookSession&)>& action);

// Reloads the board's tasks (with every recorded notebook's when the board
// spans them all), the open task list's and the open notebook's task lists.
// The open task list's tasks come from its editor text (document_tasks.h); the rest is
// listed on the background executor, since it reads every note, and
// applied on the UI thread in one step (tasks, task lists, or the failure
// on the error line) when the listing ends. A request while a listing runs
// stops that listing and drops its result; without a session nothing is
// listed. Switching to another notebook empties the tasks until its own
// arrive, so the board never shows another notebook's tasks as this one's.
void refresh_tasks(Workspace& workspace);
// refresh_tasks told what a write in the notebook at `root` changed: when
// that is the open notebook or another one the board lists, its listing
// reads those files alone and takes every other as last listed
// (task_service::ListingCache::ask), and the board's other notebooks are
// taken as last listed, no tree walked; otherwise as refresh_tasks. A
// caller names all it wrote, or asks refresh_tasks.
void refresh_tasks(Workspace& workspace, const std::filesystem::path& root,
    const tavrik_core::task_service::NamedChanges& changed);
// What a write of one task at its listed places changes (as
// task_service::try_update_task_at writes it): its task file under
// `stored_id` (a legacy line gets its identifier then), the files of the
// tasks its body lists, its document, its own line's place and `places`.
tavrik_core::task_service::NamedChanges task_write_changes(const TaskReference& written, std::string_view stored_id,
    const tavrik_core::task_service::TaskPlaces& places);
// What a save of a note's text changes: the note, and the files of the
// tasks its lines name, which the save makes when missing. Any thread.
tavrik_core::task_service::NamedChanges note_write_changes(const NotebookPath& note, std::string_view text);
// A listing of the board's tasks is running.
bool tasks_loading(const Workspace& workspace);
// Runs `step` on the UI thread once the newest listing has been applied (or
// has failed), or at once when none runs. Steps run in the order given.
void after_tasks_listed(Workspace& workspace, std::function<void(Workspace&)> step);
// Reloads the open task-list document's tasks from its editor text, a long one off the UI thread (document_tasks.h).
void refresh_document_tasks(Workspace& workspace);
// As the window ends: its long task lists, the board listing's caches and
// the tasks' places go to run_in_background's executor to be freed there
// (dropped unrun, they are freed where the job is dropped). UI thread.
void let_go_task_listing(Workspace& workspace);

// Whether `candidate` is `task` in refreshed lists: the same root, document
// and identifier, or for a positional identifier (which the first edit
// replaces) the same line and index.
bool same_task(const TaskReference& candidate, const TaskReference& task);

// The distinct notebook roots of `tasks` (compared as paths), each once.
std::vector<std::filesystem::path> touched_roots(const std::vector<TaskReference>& tasks);
// Queues one sync per notebook the tasks belong to, then announces the
// change (tasks as they were before it) to every window.
void broadcast_task_changes(Workspace& workspace, SharedTasks tasks, bool removal);
// broadcast_task_changes of one changed task.
void broadcast_task_change(Workspace& workspace, const TaskReference& task);

} // namespace tavrik_desktop::workspace
