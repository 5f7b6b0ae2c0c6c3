// The workspace's side of the sidebar: which notebooks it lists and the tree
// it shows for each (the open notebook's own, the others' from a background
// reload), document icons, folding, pins, and the operations a row starts:
// opening a document of any listed notebook, here or in a single-note
// window, and running any action on an entry of a listed notebook.
//
// UI thread of the workspace's window. Nothing here scans a folder on the UI
// thread; sidebar_roots and sidebar_snapshot only borrow.
#pragma once

#include "tavrik_desktop/workspace/desktop_state/desktop_state.h"
#include "tavrik_desktop/workspace/pending_task.h"
#include "tavrik_desktop/workspace/types.h"
#include "tavrik_desktop/workspace/wiring.h"
#include "tavrik_notebook/notebook.h"

#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrik_desktop::workspace {

class Workspace;

// One notebook's part of the sidebar's Trash: its items as the notebook
// lists them (entry folder name and former path, sorted), or the text of the
// failure that kept them from being listed.
struct NotebookTrash {
    std::filesystem::path root;
    std::variant<std::vector<tavrik_notebook::managed::TrashEntry>, std::string> items;
    friend bool operator==(const NotebookTrash&, const NotebookTrash&) = default;
};

// The sidebar's Trash section (files/trash.h keeps it).
struct SidebarTrash {
    // One per listed notebook, in the order of the last completed listing.
    std::vector<NotebookTrash> notebooks;
    // The listing running in the background; dropping it cancels it.
    PendingTask loading;
    // The read of the item last asked to preview; dropping it drops its
    // answer.
    PendingTask preview;
    // The section is unfolded; in memory only.
    bool expanded = false;
};

// The sidebar's model: the trees it lists, their folding, the documents
// known to be task lists, the Trash and the panel itself.
struct SidebarState {
    // Shared and never changed in place: the sidebar borrows them on every
    // render and the note search hands them to its background job.
    desktop_state::SidebarSnapshots snapshots;
    // The running reload of the sidebar notebooks.
    PendingTask reload;
    std::set<std::filesystem::path> expanded_notebooks;
    std::map<std::filesystem::path, std::set<NotebookPath>> collapsed_folders;
    std::map<std::filesystem::path, std::set<NotebookPath>> task_list_documents;
    SidebarTrash trash;
    float width = 256.0f;
    bool visible = false;
    bool pinned_collapsed = false;
    // The saved filters under the Tasks row are folded away.
    bool filters_collapsed = false;
    // Raised by every change of what the tree draws from the window besides
    // the trees themselves and the selection: folding, task lists, the
    // Trash, pins and the entry order (see touch_sidebar). The tree compares
    // it instead of keeping copies of those sets.
    std::uint64_t revision = 0;
};

// Tells the tree that something it draws changed (SidebarState::revision).
void touch_sidebar(Workspace& workspace);

// The error line of a failed pin change, followed by the error's text; shown
// in Polish in both languages.
inline constexpr std::string_view PIN_SAVE_FAILED = "Nie udało się zapisać przypięcia: ";

// The notebooks the sidebar lists, in order: the recorded notebooks of the
// desktop state, then the open session's notebook when it is not among them
// (a single-document session's too). The paths belong to the workspace.
std::vector<std::reference_wrapper<const std::filesystem::path>> sidebar_roots(const Workspace& workspace);

// A notebook of the sidebar proper, whose rows may be dragged and whose
// entries may be moved: recorded in the desktop state, or open in the window
// as a whole notebook (not as a single document).
bool has_sidebar_notebook(const Workspace& workspace, const std::filesystem::path& root);

// The tree the sidebar shows for a listed notebook, borrowed; null when there
// is none. The open whole notebook shows the session's tree; a notebook open
// on one document shows its background tree when one was loaded.
const tavrik_notebook::Snapshot* sidebar_snapshot(const Workspace& workspace, const std::filesystem::path& root);
// The same tree as a shared handle, for work off the UI thread.
std::shared_ptr<const tavrik_notebook::Snapshot> shared_sidebar_snapshot(const Workspace& workspace,
    const std::filesystem::path& root);

// Reloads, in one background job, the trees and task-list documents of the
// recorded notebooks (the open whole notebook excepted), after asking for
// the sidebar's trash lists. A newer reload drops the one still running;
// with nothing to scan both maps keep what they hold. A notebook that cannot
// be opened or scanned stays listed without a tree. Opening a notebook takes
// the notebook I/O lock (the opening may migrate a legacy notebook); the
// scans after it do not.
void refresh_sidebar_notebooks(Workspace& workspace);

// The icon of a document row: "table" for a canvas, "list-checks" for a task
// list (the open document judged by its unsaved text), else "file".
std::string_view document_icon(const Workspace& workspace, const std::filesystem::path& root, const NotebookPath& path);
// The icon rule itself, for readers that know the facts: "table" for a
// canvas; "list-checks" for a task list, judged by `open_text` (the unsaved
// text of this document when an editor holds it) under the task-list rule,
// else by `listed` (the listings found the marker in it) or the name; else "file".
std::string_view document_icon(const NotebookPath& path, const std::string* open_text, bool listed);

// Folds or unfolds one folder of one notebook.
void toggle_folder(Workspace& workspace, const std::filesystem::path& root, const NotebookPath& folder);

// Folds or unfolds the pinned documents' group.
void toggle_pinned_group(Workspace& workspace);

// Folds or unfolds a listed notebook's tree.
void toggle_notebook(Workspace& workspace, const std::filesystem::path& root);

// Shows or hides the saved filters under the Tasks row.
void toggle_global_filters(Workspace& workspace);

// Pins (only a document the notebook's sidebar tree lists) or unpins a
// document, in "pinned-notes.json" beside the preferences (in memory only
// without them). A failure shows PIN_SAVE_FAILED and the error; a success
// clears the error line.
void set_note_pinned(Workspace& workspace, const std::filesystem::path& root, const NotebookPath& path, bool pinned);
// Rereads the pins from disk; a failure keeps the pins and is shown only
// when the error line is empty. Nothing without a preferences path.
void reload_pins(Workspace& workspace);

// Runs `action` on the notebook that holds the entry at `path` of `root`:
// after the editor snapshot gate, and after switching the window to that
// notebook when it shows another one (or only another document of it). The
// action is dropped when the window does not then show the entry's notebook.
void with_sidebar_entry(Workspace& workspace, const std::filesystem::path& root, const NotebookPath& path,
    std::function<void(Workspace&)> action);

// The actions of the sidebar's rows and menus, each through with_sidebar_entry.
// Opens a document of any listed notebook; a viewport under 1000 px then
// hides the sidebar.
void open_sidebar_note(Workspace& workspace, const std::filesystem::path& root, const NotebookPath& path);
// Shows the sidebar with the notebook expanded and the folder and its
// ancestors unfolded.
void reveal_sidebar_folder(Workspace& workspace, const std::filesystem::path& root, const NotebookPath& folder);
// Opens the task's document and selects the task in the inspector.
void show_task_in_document(Workspace& workspace, const TaskReference& task);
// Opens a task-list document with one of its saved views (none: the default
// view), when the inspector may be left.
void open_document_filter(Workspace& workspace, const std::filesystem::path& root, const NotebookPath& document,
    std::optional<std::string> view);

// Opens a document in a single-note window: limited to that document when
// this window is, else on its whole notebook. A dirty editor on that
// document is saved first (a conflict opens the conflict dialog and no
// window). A failure shows "Nie można otworzyć dokumentu w nowym oknie. · "
// and the error.
void open_note_in_new_window(Workspace& workspace, const std::filesystem::path& root, const NotebookPath& path);

// The one task-list rule: the task-list marker in the text, or the file name
// "Tasks.md" in any ASCII case.
bool is_task_list_document(const NotebookPath& path, std::string_view text);

// How the window opens other notebooks: its wiring's opener (tests wrap
// Notebook::open to watch the lock), else Notebook::open. A job takes a
// copy when it is built.
NotebookOpener notebook_opener(const Workspace& workspace);

// `open` (see notebook_opener) under the notebook I/O lock, for readers that
// open other notebooks: opening migrates a notebook of the former version in
// place, which must not meet another writer. Any thread.
tavrik_notebook::Result<tavrik_notebook::Notebook> open_notebook_locked(
    const NotebookOpener& open, const std::filesystem::path& folder);

} // namespace tavrik_desktop::workspace
