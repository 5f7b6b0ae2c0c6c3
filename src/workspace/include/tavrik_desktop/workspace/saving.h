// Writing the open document to disk and making sure nothing is lost when a
// window closes or the application quits or restarts: the save, the save
// command, the debounced autosave, the final save of a window, the close
// request, and quitting or restarting once every workspace window has been
// saved in turn.
//
// The user-facing entries (save_from_ui, close_from_ui, finish_from_ui) take
// the pages' text through the snapshot gate first; save, save_before_close
// and the autosave save what the session already holds. The disk calls of a
// save run under the notebook I/O lock. UI thread only.
#pragma once

#include "tavrik_desktop/workspace/ports.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace tavrik_core {
struct SavedNote;
struct UnsavedNote;
}

namespace tavrik_desktop::workspace {

class Workspace;

// The autosave delays: after the last change, and for a canvas of a
// synchronised notebook.
inline constexpr std::chrono::milliseconds AUTOSAVE_DELAY { 2000 };
inline constexpr std::chrono::milliseconds SYNCED_CANVAS_AUTOSAVE_DELAY { 550 };

// The session has an open editor whose text differs from its document, or
// whose background save or handed-over canvas text is still on its way.
bool has_unsaved_editor(const Workspace& workspace);
// A page holds text the session may not have: the note or task-description
// page (as the page host reports), or a canvas card whose text is loaded in
// the canvas page while its canvas is the open document.
bool page_holds_text(const Workspace& workspace);

// Saves the open editor (a canvas of a synchronised notebook rebased on its
// disk version first). True when there was nothing to save or it saved; a
// dirty editor's notebook is then queued for sync. A failure keeps the text,
// writes it as the recovery draft and shows the save error (with the
// draft's error after " · " when that fails too, unless it is the same
// cause); save_conflict tells whether it was a conflict. A save that skipped
// the history version says so, with why, in the error line. A note that
// reached the disk but whose tasks could not be committed (a damaged task
// file) counts as saved: true, with the error line naming the task file.
// A note's tasks are committed to their task files after the save, off the
// UI thread (run_task_commit) under the notebook I/O lock, one commit at a
// time, the newest text next; the error line names a task file that stopped
// it once it is done. A commit whose note was saved again meanwhile is left
// to that save. While the application ends, a commit stops at a file
// boundary: the rest is made by the note's next save.
bool save(Workspace& workspace);
// Whether a commit of a saved note's tasks is on its way (see save).
bool committing_tasks(const Workspace& workspace);
// Commits the tasks of a note of the session's notebook that a navigation
// saved without them (NotebookSession::navigate with `saved`) as save
// commits a saved note's: off the UI thread, in turn with the saves'
// commits, the unnamed task files swept afterwards in a whole notebook's
// session. A failure is not said: leaving a note never stopped for a task
// file, and the note's next save commits again.
void commit_left_note_tasks(Workspace& workspace, tavrik_core::SavedNote note);
// Writes a note the window no longer edits (the text its page handed back
// after a switch) off the UI thread (run_left_note_write), one write at a
// time in the order given. `write` runs once, under none of the caller's
// locks, must not throw, and answers the step that then runs on the UI
// thread (the error line, the tasks, the sync). Before the window opens a
// note again it waits for that note's writes, and for every write before it
// opens another notebook or file, closes or quits (finish_left_note_writes);
// a window that goes away waits for them too, without their steps.
void write_left_note_in_background(
    Workspace& workspace, std::filesystem::path root, NotebookPath path, BackgroundJob write);
// Waits for the writes of `path` of `root` handed to
// write_left_note_in_background, with every write given before them: a
// write not begun yet runs here, one on its way is waited for, and the
// steps of all of them run now, in order. Nothing when none is on its way.
// The caller holds no notebook I/O lock.
void finish_left_note_writes(Workspace& workspace, const std::filesystem::path& root, const NotebookPath& path);
// The same for every write of a note left.
void finish_left_note_writes(Workspace& workspace);
// Whether a write of a note left is on its way or waits for its turn.
bool writing_left_notes(const Workspace& workspace);
// Saves a note that a navigation left with its unsaved text
// (NotebookSession::navigate with `unsaved`) as a write of a note left
// (write_left_note_in_background: in turn with the texts the page hands
// back for it, and waited for by what needs its file), checked against the
// file and merged with a change on disk as the session's save would. A
// clash keeps the text beside the note; any other failure keeps it as the
// note's recovery draft; the error line tells why once the write is done.
// The note's tasks are then committed as commit_left_note_tasks commits them.
void save_unsaved_note_left(Workspace& workspace, tavrik_core::UnsavedNote note);
// Finds the open note's empty task lines off the UI thread (run_listing),
// ahead of leaving it, for a long note of a writable session: the session
// is offered the text without them (NotebookSession::offer_finished_text),
// so that the navigation's finishing of the task editing need not go
// through the note then. One text at a time, the newest next; an answer
// for an older text is dropped. Anything else: nothing.
void finish_task_editing_ahead(Workspace& workspace);
// Takes a note text that the editor page made from `base` (the text the page
// was last given or last reported) as the open note's text. A session whose
// text is still `base` takes it as it stands. One whose text moved on under
// the page (a refresh after a sync re-read the file while the page was
// hidden) gets the page's change merged into its own, line by line, so a
// page that missed the newer text never writes its older one back. Changes
// that touch the same lines leave the session's text as it is and keep the
// page's beside the note as its "(my version)" copy; false then, and the
// error line names the copy (or why it could not be written).
bool take_page_text(Workspace& workspace, std::string_view base, std::string text);
// Writes the editor's unsaved text as the document's recovery draft and
// nothing else: for an end of the process that cannot wait for a save. The
// note a move into another notebook carries gets it at its new place too.
// Nothing without unsaved text; a failure is dropped (there is no one left
// to tell).
void write_recovery_draft(Workspace& workspace);
// The end of a move into another notebook that carried the open note
// (FileRelocation::carried), whether the note moved or not: the drafts
// asked for until now are not written any more, and the draft kept at the
// note's new place is removed (Remove: the typing is on disk there, or the
// note stayed at its old place) or kept (Keep: the typing could not be
// written there), and the note's record (FileRelocation::carried_record)
// goes after that. No note is carried afterwards. UI thread.
enum class CarriedDraft { Remove, Keep };
void end_carried_draft(Workspace& workspace, CarriedDraft draft);
// The save command: unsaved inspector edits are saved as the task,
// otherwise the document; a conflict opens the conflict dialog. Nothing
// during a sync run. An open canvas is written off the UI thread as its
// autosave is (schedule_autosave), its failure said when the write's end is
// taken in.
void save_from_ui(Workspace& workspace);
// Keeps the recovery draft following a dirty editor while the user types
// (the autosave waits for a pause; a crash does not): each change has the
// text written as the draft off the UI thread (one write at a time, the
// newest text next), unless a save came first or the file no longer holds
// what the editor started from. An editor changed back to its file clears
// the draft it had written. The next start offers the draft as any other.
void follow_with_draft(Workspace& workspace);
// Restarts the autosave delay for a dirty editor (none otherwise), and has
// the recovery draft follow the text (follow_with_draft). When it
// passes on the same notebook and document, still dirty: after a conflict
// only the recovery draft is written; otherwise the document is saved, and
// reloaded into the window when the save merged disk text into it.
//
// A note, the plain editor's or the page's, is written off the UI thread
// (run_editor_save, under the notebook I/O lock): the UI thread hands over
// a copy of the text and its document (NotebookSession::
// begin_background_save) and takes the end in as save() would take its
// own: the document becomes the text written, and an editor that moved on
// meanwhile stays dirty for the next autosave, its draft following it
// again. One save of a note at a time: an autosave due meanwhile goes once
// that one is taken in. Every save, navigation and file operation of the
// session takes the save on its way in first (see the session), so a close
// or quit writes the newest text as before. A failure is said as save()
// says it; a file gone from its path is written again by save().
void schedule_autosave(Workspace& workspace);
// save(), for a caller that can wait for the outcome (a reader through the
// MCP server), with the write of an open canvas or note off the UI thread
// as their autosave's, so the window waits neither for the notebook I/O
// lock a background write or task commit holds nor for the disk (every
// other document saved here at once): `done` gets save()'s answer once the
// text as it stands now is on disk, or the save failed (said as save()
// says it). An
// edit meanwhile is written by the next save; `done` does not wait for it.
// A window closed before then never calls `done`.
void save_then(Workspace& workspace, std::function<void(Workspace&, bool saved)> done);
// save_then for an open canvas whose write goes off the UI thread, as its
// autosave's and its Ctrl+S's: true when the save is on its way (or met a
// failure, said as save() says it, a conflict opening its dialog after
// `done`); false, `done` never called, for what the caller saves here
// (nothing unsaved, another document, a conflict left to resolve, the
// canvas text still being encoded).
bool save_canvas_then(Workspace& workspace, std::function<void(Workspace&, bool saved)> done);
// The final save of a window; true when the window may go away. Refuses
// during a sync run, with inspector edits left (a single-task window saves
// them first), or when the document cannot be saved. The main window then
// records its notebook in workspace.json.
//
// With `after_discard`, a save that fails for another reason than a
// conflict (a read-only file) asks the user what to do with the text
// (ask_about_unsaved); `after_discard` runs once the text was dropped or
// copied elsewhere, to go on with the close. A task window's edits, with
// `after_discard` and the window's queue of task writes, are written off
// the UI thread: false now, and `after_discard` runs once they are on disk.
bool save_before_close(Workspace& workspace, std::function<void(Workspace&)> after_discard = {});
// Whether the open document's file cannot be written (no write bit, or the
// system refuses this user the file or its folder): its page is shown
// read-only from the start.
bool document_read_only(const Workspace& workspace);
// The open note's text cannot be saved and the user leaves it (`closing`:
// the window): the text is written as the recovery draft, then the user is
// asked. Keep editing (or no answer) changes nothing; Save a copy writes the
// text to a file the user picks (a failure says so and changes nothing
// else); then, and for Discard, the editor is closed without saving and
// `go_on` runs. Nothing without unsaved text.
void ask_about_unsaved(Workspace& workspace, bool closing, std::function<void(Workspace&)> go_on);
// The window's close request; true when it may close now. With a page
// holding text it asks the page first and answers false: the window is
// removed after the reply once save_before_close agrees.
bool close_from_ui(Workspace& workspace);
// The note page that a close or quit asked never answered and was dropped
// for the plain editor: the last such action of the window goes on now,
// with the text the session holds. Called by the snapshot gate.
void go_on_past_silent_page(Workspace& workspace);

// An action that ends the application: quit or restart.
using Finish = std::function<void()>;
// What must succeed before an end is claimed (the reset's marker): false
// leaves the application running, and a later quit still quits.
using FinishBegin = std::function<bool()>;
// Saves this window, then every other workspace window in turn, then runs
// `finish`; the first window that refuses is brought to the front and the
// application keeps running. Nothing during a sync run.
void finish_from_ui(Workspace& workspace, Finish finish, FinishBegin begin = {});
// finish_from_ui ending with the application's quit.
void quit_from_ui(Workspace& workspace);
// finish_from_ui ending with the application's restart.
void restart_from_ui(Workspace& workspace);
// Runs `action` after the current update cycle: through application.defer
// when set, else queued on the application's event loop (at once without an
// application).
void defer(const ApplicationWindows& application, std::function<void()> action);
// One step of the chain: the last window of `windows` that still shows a
// workspace is asked for its text and saved; on success the rest follow in a
// later step, and an empty list runs `finish`.
void save_windows_and_finish(std::vector<QPointer<QObject>> windows, ApplicationWindows application, Finish finish,
    FinishBegin begin = {});

// Runs `finish` unless an end of the application already ran in this
// process: two chains (a restart link clicked twice) end it once. `begin`
// runs first, unless an end already ran; its false claims nothing.
void finish_once(const Finish& finish, const FinishBegin& begin = {});
// Whether an end already ran; the reset is for tests.
bool finish_done();
// In the window's language: the refusal of a file operation, or of a save
// of the note a move carries into another notebook, while a rename or move
// of the window is on its way.
std::string relocation_pending();
void reset_finish_for_tests();

// The application's ends by default: leaving the event loop with status 0
// (close events could refuse a plain quit); a restart leaves it the same way
// and asks the entry point to start the program again afterwards.
void quit_application();
void restart_application();
bool restart_requested();
// The restart to come starts the program without the old command line (the
// reset: a start path or link on it must not be replayed).
void restart_without_arguments();
// After the event loop returned: starts the program again with `arguments`
// (none after restart_without_arguments) when a restart was asked for;
// false when none was or it could not start.
bool start_again_if_requested(const QStringList& arguments);

} // namespace tavrik_desktop::workspace
