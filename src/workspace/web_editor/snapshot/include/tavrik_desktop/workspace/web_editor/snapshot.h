// The snapshot gate: actions that could lose or bypass the text an editor
// page holds ask that page for its Markdown first and run only after its
// answer. The gates choose the page (or run the action at once), the request
// parks the action on the page and starts a three-second wait, and the
// "snapshot" replies of the three pages store the text and run the action.
//
// UI thread only. QtCore only: the pages are reached through WebEditor.
#pragma once

#include "tavrik_desktop/workspace/web_editor/snapshot_continuation.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QWidget;

namespace tavrik_desktop::workspace::web_editor {

// The page to ask, in the order of the page scopes.
enum class SnapshotPage : std::uint8_t {
    Note = 0,
    Task = 1,
    Canvas = 2,
};

// The page a SnapshotPage names, or null when its slot is empty.
WebEditor* snapshot_page(Workspace& workspace, SnapshotPage page);

// How long a request waits for its answer.
inline constexpr std::chrono::milliseconds SNAPSHOT_TIMEOUT { 3000 };
// How long in all a request may wait while its page is still working on
// what the window handed it: it goes on saying it has seen more of the key
// presses, has not yet seen all of them, or has not yet taken the last text
// it was given. A page busy so (a long note costs it seconds to take in,
// most of a second a key) answers after that work.
inline constexpr std::chrono::milliseconds SNAPSHOT_KEYS_TIMEOUT { 60000 };
// How long a note page that let a request time out may stay silent before
// it is given up for the plain Markdown editor: a page that says anything
// in that time (a late answer, a change) is kept.
inline constexpr std::chrono::milliseconds SILENT_PAGE_GRACE { 250 };
// How long a note page given up for the plain editor is kept, hidden, for
// what it still hands over.
inline constexpr std::chrono::milliseconds GIVEN_UP_PAGE_KEPT { 60000 };

// The script that asks a page: "window.tavrikDesktopSnapshot(g, t, f, k);",
// `keys` the count of key presses handed to the page's view so far: the
// page answers once it has seen them (or after a short wait).
std::string snapshot_script(std::uint64_t generation, std::uint64_t token, bool finish, std::uint64_t keys = 0);
// The key presses handed to the page's view so far (see PageView).
std::uint64_t keys_delivered(const WebEditor& page);
// The script that makes a page editable again.
inline constexpr std::string_view RELEASE_SCRIPT = "window.tavrikEditor.setReadonly(false);";
// The note page's release once the window has left the note the page shows
// without giving it another (a board, a canvas, the settings): the keys the
// page held for the note come back as its "held-keys" instead of being typed
// into a note no one sees.
inline constexpr std::string_view LEFT_RELEASE_SCRIPT = "window.tavrikEditor.releaseLeftNote();";

// Error lines.
inline constexpr std::string_view REQUEST_FAILED = "Nie udało się pobrać tekstu z edytora: ";
// What follows REQUEST_FAILED when the page did not take the script.
inline constexpr std::string_view EVALUATION_REFUSED = "evaluation refused";
inline constexpr std::string_view TIMED_OUT = "Edytor nie odpowiedział. Spróbuj ponownie po zakończeniu wpisywania.";
// Passed through locale::tr.
// Shown while a request waits for a page still working on what the window
// handed it (a long text, key presses); cleared as the wait ends.
inline constexpr std::string_view PAGE_BUSY = "Edytor jeszcze pracuje nad notatką. Poczekaj chwilę…";
inline constexpr std::string_view NOTE_BLOCKED = "Zakończ wpisywanie znaków przed zapisem lub zmianą dokumentu.";
inline constexpr std::string_view NOTE_EMPTY = "Edytor nie zwrócił treści.";
// Shown as they stand.
inline constexpr std::string_view TASK_BLOCKED = "Zakończ wpisywanie znaków w opisie zadania.";
inline constexpr std::string_view TASK_EMPTY = "Edytor nie zwrócił opisu zadania.";

// ----- The request.

// Asks `page` for its text and parks `continuation` on it. An empty slot or
// a request already pending drops the continuation (no token used, nothing
// shown). Otherwise the page's next token is used up, the script handed to
// the page, and: refused, the continuation is dropped (with `finish`, the
// error line tells why); accepted, the continuation waits for the answer
// and the three-second wait starts (renewed, up to SNAPSHOT_KEYS_TIMEOUT,
// while the page has said it has seen more of the key presses handed to it
// meanwhile, or still owes the window presses or the taking of its last
// text; with `finish`, the error line then says PAGE_BUSY).
void request_web_snapshot(Workspace& workspace, SnapshotPage page, bool finish, SnapshotContinuation continuation);

// What the wait does when its time has come (after `waited` in all): when
// the page it asked (the same page, not one that took its slot since)
// still waits for `token`, the page is made editable, the error line set
// with `finish`, and the workspace redrawn. Otherwise nothing. The task and
// canvas pages' continuation is dropped. A note page's is kept through
// SILENT_PAGE_GRACE: a page that posts anything in it is waited for again,
// up to SNAPSHOT_KEYS_TIMEOUT in all, and its late answer runs the
// continuation; a page that posts nothing gives way to the plain Markdown
// editor with the session's text, and the continuation then goes on
// through the gate. The page given up is kept hidden, out of the slot, for
// GIVEN_UP_PAGE_KEPT: the text it still hands over for its note (a late
// answer, a change, held keys) is saved as take_left_note_text saves a
// note left's, three ways with what the plain editor or the file holds.
void snapshot_timed_out(Workspace& workspace, SnapshotPage page, std::uint64_t token, bool finish,
    const std::weak_ptr<AssetMapping>& asked, std::chrono::milliseconds waited = SNAPSHOT_TIMEOUT);
// The note page timed out and is in its grace: it is about to be given up
// unless it speaks, and an action held for it is about to go on.
bool silent_page(const WebEditor& page);

// ----- The gates. Each runs the continuation at once (inside the call),
// later from a page's answer, or never (dropped).

// The task-page gate with `finish` on.
void with_web_snapshot(Workspace& workspace, SnapshotContinuation continuation);
// The task-page gate: nothing while a sync run of the sync dialog is in
// progress; the task-description page first when it is live for the selected
// task, then the document gate.
void with_web_snapshot_mode(Workspace& workspace, bool finish, SnapshotContinuation continuation);
// The document gate: the canvas card page for a canvas document, the note
// page for any other writable document that is not a task list.
void with_document_snapshot(Workspace& workspace, bool finish, SnapshotContinuation continuation);
// The canvas card gate: the canvas card page when a card's text is loaded.
void with_canvas_editor_snapshot(Workspace& workspace, bool finish, SnapshotContinuation continuation);

// The gate of a plain switch from the open note to another document (the
// window's WindowWiring::switch_gate): when the note page alone holds text
// of the open note, the page is asked for it and the action runs at once,
// without waiting; the answer, which comes after the switch, is saved as
// the note left's (see take_left_note_text). In every other case the
// task-page gate with `finish` on.
void with_note_switch_snapshot(Workspace& workspace, SnapshotContinuation continuation);

// The text a page handed back for a note the window has left: saved as that
// note's, three ways with `left.base` (what the window last had of the page)
// and what the note holds now. Open again in the session, the text goes
// into the editor as a page's change does; otherwise it is merged with the
// file and written off the UI thread (write_left_note_in_background, which
// a return to the note waits for); a clash is kept beside the note, and a
// text that cannot be written becomes the note's recovery draft, the error
// line telling why once the write is done.
void take_left_note_text(Workspace& workspace, const LeftNote& left, std::string text);

// The description the task page handed back for a task the window has left
// (the keys typed into it after its answer): saved as that task's, three
// ways with `left.base` (the description answered) and what it holds now.
// Selected again in the inspector, the text goes into its description as a
// page's change does; otherwise it is merged with the task's stored
// description and written. A clash or a failed write is kept as a note
// beside the task's note, the error line telling why.
void take_left_task_text(Workspace& workspace, const LeftTask& left, std::string text);

// The note page shows the current document: a notebook with an open
// document, and the page loaded with that notebook's root and that
// document's path.
bool shows_current_document(const Workspace& workspace, const WebEditor& page);
// The task page is ready and holds the task selected in the inspector.
bool shows_selected_task(const Workspace& workspace);

// Liveness: the page exists, has reported ready and holds exactly the item.
bool task_page_live(const Workspace& workspace);
bool canvas_page_live(const Workspace& workspace);
bool note_page_live(const Workspace& workspace);

// Whether closing the window must ask a page first: the task page is ready
// on the selected task, or the note page is ready and holds a document. (A
// card text loaded on the shown canvas the core tests itself.) The value of
// WorkspacePorts::page_holds_text for windows with pages.
bool page_holds_text(const Workspace& workspace);

// ----- The "snapshot" replies of the three pages: taken only with the
// page's generation and the pending request's token (and, for the note page,
// the open document; for the task page, the selected task); anything else
// is left to the wait. A note page that holds exactly the text it was last
// given answers "unchanged" without a text: the session's text is kept as
// it is, nothing is stored, and the continuation runs. A note's text is
// autosaved and its tasks listed again after the continuation, unless the
// continuation moved the session to another document. A note page's
// "held-keys" (the keys typed into a note after its answer, which the page
// held until the window had left the note) is saved as take_left_note_text
// saves a note left's text, three ways with the text answered; the task
// page's as take_left_task_text saves it; the canvas page's are dropped.
void web_snapshot_message(Workspace& workspace, std::optional<std::uint64_t> generation, const posted::Snapshot& reply);
void task_web_snapshot_message(Workspace& workspace, std::optional<std::uint64_t> generation, const posted::Snapshot& reply);
void canvas_web_snapshot_message(Workspace& workspace, std::optional<std::uint64_t> generation, const posted::Snapshot& reply);

// Hands a card text the canvas card page handed over to the window's
// canvas text store (WindowWiring::canvas_text_store, installed by the
// canvas view), which puts it into the edited card of the open canvas.
// Without one the text stays in the page record only. The snapshot reply
// and the canvas page's "change" both store through it.
void apply_canvas_editor_text(Workspace& workspace, const std::string& text);

// ----- Wiring.

// A page handler that takes the "snapshot" replies and hands every other
// message to `inner` (none: only "ready" is taken, marking the page ready).
std::shared_ptr<PageMessageHandler> snapshot_message_handler(std::shared_ptr<PageMessageHandler> inner = nullptr);

// Makes the window's gated actions go through the task-page gate, and its
// pages' replies reach their branches over the page handler the wiring
// holds so far (setup_page_messages comes first). A note page whose render
// process ends gives way to the plain editor with the session's text, and
// the action it was asked for (pending, or held through a silent page's
// grace) goes on there, as past a silent page given up. Once per wiring.
void setup_snapshot(WindowWiring& wiring);

// Told of every entry into a gate, for tests of the gated actions.
enum class Gate : std::uint8_t {
    TaskPage,
    Document,
    CanvasCard,
};
using GateObserver = std::function<void(Gate gate, bool finish)>;
void set_gate_observer(GateObserver observer);

} // namespace tavrik_desktop::workspace::web_editor
