// Moving between documents and notebooks: the selection of the open
// notebook, loading the selected document into the window, opening,
// switching and refreshing notebooks. The disk calls that write run under
// the notebook I/O lock; the window is notified after each operation.
//
// Gated entries (navigate_from_ui, switch_notebook, refresh_notebook) first
// take the editor pages' text through the snapshot gate; callers that already
// hold it call the ungated operation.
#pragma once

#include "tavrik_desktop/workspace/types.h"

#include <filesystem>
#include <functional>

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::navigation {

// Selects a document, folder or the root and loads it. The same selection
// does nothing (nothing is saved). A dirty note is saved off the UI thread
// after the switch (save_unsaved_note_left), its notebook queued for sync
// then; a note that must be saved here first (its file read-only, a
// conflict open, a canvas, see NotebookSession::navigate_leaving_unsaved)
// is saved under the notebook I/O lock and queued now, and a failure keeps
// the selection and shows the error, opening the conflict dialog for a save
// conflict.
void navigate(Workspace& workspace, const Selection& selection);
void navigate_from_ui(Workspace& workspace, const Selection& selection);
// Brings the window in line with the document open in the editor: unfolds
// its folders in the sidebar, cancels the autosave, rebuilds the plain
// editor for a note, remembers its tab. A note just opened whose recovery
// draft holds other text (an earlier run could not save it) has the draft
// offered: recovery_offer, and the error line says so.
void load_current_note(Workspace& workspace);
// After the session reread the open note from disk: the plain editor of a
// note (not a task list) that holds other text takes the reread text, its
// pending autosave dropped.
void follow_reread_note(Workspace& workspace);
// Puts the offered draft into the editor as unsaved text, which the
// autosave then writes, and shows it; a note shown in the note page asks
// for the page's focus, the caret where the draft's change ends. Nothing
// without an offer.
void restore_recovery_draft(Workspace& workspace);
// After opening or refreshing: names in the error line, unless it shows
// something else, the folders the open notebook's tree could not read
// (their paths joined by ", ").
void show_unreadable_folders(Workspace& workspace);

// Puts a folder (notebook) or a Markdown file (single document) into the
// window; true when it is open. A failure keeps the previous session. A
// folder's tree is walked on the background executor: the session is open
// at once, and what needs its entries waits for the walk (after_tree).
bool open(Workspace& workspace, const std::filesystem::path& path);
// Resets the per-notebook state after an open, and starts the walk of the
// open notebook's folders when its tree is not known yet.
void reset_after_open(Workspace& workspace);
// Runs `step` once the open notebook's tree is known: at once, or when the
// walk of its folders ends, in the order asked. Dropped when another
// notebook or file is opened first or the window goes. A failed walk shows
// its error, the tree stays unknown and the steps wait for the walk a
// refresh starts.
void after_tree(Workspace& workspace, std::function<void(Workspace&)> step);
// The walk of the open notebook's folders is running.
bool walking(const Workspace& workspace);
// Brings back the open notebook's saved tabs and active document, once its
// tree lists them. Tabs opened before that stay, after the restored ones,
// and a document opened before that stays shown.
void restore_open_workspace(Workspace& workspace);
// Moves the window to another notebook or file, recording the outgoing and
// incoming notebooks in workspace.json; what is already shown changes nothing.
void switch_notebook_now(Workspace& workspace, const std::filesystem::path& path);
void switch_notebook(Workspace& workspace, const std::filesystem::path& path);
// Re-reads the open notebook from disk: the editor's unsaved text is saved
// at once, the folder is rescanned on the background executor, and the
// tree, the open document read again and the rest of the refresh are taken
// in when the scan ends, unless a newer refresh or another notebook came
// meanwhile. A tree changed meanwhile by another operation is scanned again.
void refresh_notebook_now(Workspace& workspace);
// A refresh's rescan is running.
bool refreshing(const Workspace& workspace);
void refresh_notebook(Workspace& workspace);
// Keeps the refresh icon turning until one second after the last request.
void show_refresh_feedback(Workspace& workspace);

} // namespace tavrik_desktop::workspace::navigation
