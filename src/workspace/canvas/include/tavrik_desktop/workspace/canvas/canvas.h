// The workspace's canvas operations: every change the canvas page makes to
// the shown canvas passes through here. They decide whether the canvas may
// change now, turn a board into the open document's unsaved text, keep the
// undo history, carry out the card commands and open and end the editing of
// a card's text in the card editor page. The view state is the workspace's
// `canvas` (state.h); the file reaches the disk through the workspace's save
// and autosave.
//
// UI thread only. None of them shows a dialog: failures go to the window's
// error line.
#pragma once

#include "tavrik_desktop/workspace/canvas/state.h"

#include <cstddef>
#include <optional>
#include <string>

namespace tavrik_desktop::workspace {
class Workspace;
struct WindowWiring;
} // namespace tavrik_desktop::workspace

namespace tavrik_desktop::workspace::canvas {

// ----- Deciding and writing.

// The open document's path when a notebook is open and its open document is
// a canvas.
std::optional<NotebookPath> canvas_document(const Workspace& workspace);

// Whether the shown canvas may change now: its text decoded, no sync run,
// a writable notebook with an open document, the view's key naming that
// document and the view's text equal to the document's unsaved text, byte
// for byte (a change from outside not loaded yet keeps it read-only).
bool canvas_editable(const Workspace& workspace);

// From this many bytes of the shown text, a board is encoded for the session
// off the UI thread (write_canvas); a shorter one takes less than a frame.
inline constexpr std::size_t CANVAS_ENCODE_IN_BACKGROUND_FROM = 256 * 1024;

// Makes `board` the open canvas's content. False, and nothing changes, when
// the canvas is not editable or the board equals the shown one; false with
// the error's text on the error line when the session refuses it or the
// board would not encode. A change of the task cards saves at once and then
// refreshes the task lists; otherwise the autosave is restarted. Notifies.
//
// The board is shown at once. Its text reaches the session at once too,
// except on a long canvas (CANVAS_ENCODE_IN_BACKGROUND_FROM) without a
// change of its task cards: a copy of the board is encoded on the
// background executor and handed over to the session
// (NotebookSession::hand_over_canvas_text), so that whatever saves, leaves
// or reads the canvas again before the answer takes the text in first,
// waiting for the encode; a later write replaces one on its way. An
// assistant's request waits for the encode on its own instead (the write's
// state is CanvasState::write, write.h). The view's `text` stays the
// session's text meanwhile.
bool write_canvas(Workspace& workspace, Board board);

// write_canvas with an undo step: the shown board goes onto the undo stack
// (the oldest dropped beyond 32) and the redo stack is emptied.
bool commit_canvas(Workspace& workspace, Board board);

// commit_canvas at the end of a card drag: `board` is the shown board with
// the places and sizes of cards changed and nothing else (it was copied
// from a board shown), so that only the changed cards are compared and
// checked, however long the board. A board that has other cards, or other
// counts of arrows or strokes, gets commit_canvas's whole comparison and
// check.
bool commit_canvas_geometry(Workspace& workspace, Board board);

// One undo (false) or redo (true) step. A card being edited is ended first:
// through a snapshot of the card editor page when the page holds it, the
// step following the page's answer; at once otherwise.
void canvas_history(Workspace& workspace, bool redo);

// ----- Card commands.

// Adds a card of `kind` centred on the surface, moved right clear of the
// cards already there, selects it and fits the camera when it lands past
// the surface's right edge. Nothing on a canvas that may not change.
// Whether the card was added.
bool insert_canvas_block(Workspace& workspace, NodeKind kind, std::optional<std::string> task_id,
    std::optional<std::string> image);
// Deletes the selected cards that are not locked, with their arrows.
void delete_canvas_node(Workspace& workspace);
// Selects every card, locked ones too; also on a read-only canvas.
void select_all_canvas(Workspace& workspace);
// Switches the marquee tool, ending the other tools and any gesture or
// stroke (uncommitted); switching on closes the arrangement panel.
void set_canvas_marquee(Workspace& workspace, bool on);
// Zooms about the surface's centre (the toolbar's 1.2 and 0.8333333).
void zoom_canvas(Workspace& workspace, float factor);

// The surface is to take the keyboard focus (Workspace::canvas_focus).
void focus_canvas(Workspace& workspace);

// ----- Card text.

// Opens the single selected card: a task card shows its task in the
// inspector (also read-only); any other card that is not an image and not
// locked opens in the card editor page when the canvas may change.
void edit_canvas_node(Workspace& workspace);
// Forgets the edited card and hides the page, without taking its text.
void stop_canvas_text(Workspace& workspace);
// Ends editing: forgets the card, hides the page, focuses the surface and
// redraws.
void end_canvas_text(Workspace& workspace);
// Ends editing after taking the page's text, when the page holds the card;
// at once otherwise. A request already pending does nothing; a script the
// page refuses leaves editing open with the reason on the error line.
void finish_canvas_text(Workspace& workspace);
// Stores Markdown the page reported in the edited card as one undo step
// (ignored unless the page holds that card of the shown canvas, and for a
// card deleted or locked meanwhile).
void apply_canvas_editor_text(Workspace& workspace, const std::string& markdown);

// ----- Wiring.

// What the page host asks of the canvas, in the window's wiring: whether a
// card may be edited (PlacingPorts::canvas_editable), the end of editing on
// the page's Escape (PageMessagePorts::finish_canvas_text) and where the
// page's text goes (canvas_text_store). Every other member of the installed
// ports stays as it was; after setup_placing and setup_page_messages.
void setup_canvas(WindowWiring& wiring);

} // namespace tavrik_desktop::workspace::canvas
