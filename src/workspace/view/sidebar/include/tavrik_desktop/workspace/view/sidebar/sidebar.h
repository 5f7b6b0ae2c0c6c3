// The sidebar of a main window: the title row with the new-document button
// and the notebooks menu, the navigation rows (all tasks, calendar,
// search), the notebook tree with its pinned notes, and the footer with the
// avatar, the profile name, the refresh and the settings buttons. sidebar()
// builds it over the window's Workspace; refresh_sidebar() applies the
// workspace again (the window calls it once per refresh). It keeps no state
// of the workspace: every click calls one of the services below. Element
// ids are object names; tree rows carry theirs in the model's IdRole.
//
// The tree is one list view over a flat row model rather than a tree view:
// folding lives in the workspace, not in the view. Keyboard: the list is
// one tab stop whose current row shows a focus border; arrows move it and
// Enter or Space acts like a click. UI thread only.
#pragma once

#include "tavrik_desktop/workspace/files/moves.h"
#include "tavrik_desktop/workspace/section.h"
#include "tavrik_desktop/workspace/view/sidebar/drag.h"
#include "tavrik_desktop/workspace/view/sidebar/rows.h"
#include "tavrik_notebook/path.h"
#include "tavrik_paper_dust/clock.h"
#include "tavrik_paper_dust/paper_dust.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QPoint;
class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::view::sidebar {

using Root = std::filesystem::path;
using tavrik_notebook::NotebookPath;

// What the sidebar calls and reads beyond the workspace's own fields.
// Missing services take their defaults (default_sidebar_services()).
struct SidebarServices {
    // The title row; `window` is the sidebar's window, which the dialogs
    // belong to.
    std::function<void(Workspace&, QWidget& window)> new_note;
    std::function<void(Workspace&, QWidget& window, const Root&, const NotebookPath& parent)> new_folder;
    std::function<void(Workspace&, QWidget& window)> new_notebook;
    std::function<void(Workspace&, QWidget& window)> choose_folder;
    // The navigation rows.
    std::function<void(Workspace&, std::optional<std::string> view)> open_saved_task_view;
    std::function<void(Workspace&, Section)> show_section;
    // The board of all tasks: whether it has saved views (or an unsaved
    // filter while shown), and whether one of them is in use. Default: from
    // saved_views and unsaved_filter.
    std::function<bool(const Workspace&)> has_global_filters;
    std::function<bool(const Workspace&)> saved_view_in_use;
    // The footer.
    std::function<void(Workspace&)> refresh_notebook;
    std::function<void(Workspace&, int page, QWidget& window)> open_settings_page;
    // The tree.
    std::function<void(Workspace&, const Root&, const NotebookPath&)> toggle_folder;
    std::function<void(Workspace&, const Root&, const NotebookPath&)> open_sidebar_note;
    std::function<void(Workspace&, const Root&, const NotebookPath&, std::optional<std::string> view)>
        open_document_filter;
    std::function<void(Workspace&, QWidget& window, const Root&, const NotebookPath& folder)> new_document_at;
    // A notebook row's "Udostępnij…": the sharing dialog of that notebook
    // over the window.
    std::function<void(Workspace&, QWidget& window, const Root&)> open_sync_dialog;
    // A notebook row's menu: closing the notebook (or the file opened on its
    // own), and moving its folder to the system's trash after asking.
    std::function<void(Workspace&, QWidget& window, const Root&)> close_notebook;
    std::function<void(Workspace&, QWidget& window, const Root&)> confirm_trash_notebook;
    // The context menu of a document or folder row (and a pinned row, with
    // is_document set) at a global position. Default: the entry menu
    // (entry_menu.h) over these services.
    std::function<void(Workspace&, QWidget& window, const Root&, const NotebookPath&, bool is_document,
        const QPoint& global)>
        entry_menu;
    // The entry menu's operations.
    std::function<void(Workspace&, const Root&, const NotebookPath&, bool pinned)> set_note_pinned;
    std::function<void(Workspace&, const Root&, const NotebookPath&)> open_note_in_new_window;
    std::function<void(Workspace&, QWidget& window, const Root&, const NotebookPath&, bool is_document)> rename_entry;
    std::function<void(Workspace&, QWidget& window, const Root&, const NotebookPath&, bool is_document)> trash_entry;
    // The folder chooser for an entry, and moving it into another
    // notebook's root folder; nothing until moving entries lands.
    std::function<void(Workspace&, QWidget& window, const Root&, const NotebookPath&)> choose_move_folder;
    std::function<void(Workspace&, QWidget& window, const Root&, const NotebookPath&, const Root& target)>
        move_to_notebook;
    // Shows a file or folder (absolute) in the system's file manager.
    std::function<void(const std::filesystem::path&)> reveal;
    // The saved views of a board: of all tasks (no document) or of a task
    // list (its notebook root and path). Default: the window's task board.
    std::function<SavedViews(const Workspace&, const std::optional<DocumentKey>& document)> saved_views;
    // The board on screen has a filter no saved view holds; none by default.
    std::function<bool(const Workspace&, const std::optional<DocumentKey>& document)> unsaved_filter;
    // Opens the save-filter dialog for the board on screen; nothing by default.
    std::function<void(Workspace&, QWidget& window)> name_filter;
    // Removes a saved view of the board of all tasks (no document) or of a
    // task list (its absolute path); nothing by default.
    std::function<void(Workspace&, const std::optional<std::filesystem::path>& document, const std::string& name)>
        remove_filter;
    // A task list's saved views, as the tree rows need them. Default: from
    // saved_views and unsaved_filter.
    std::function<bool(const Workspace&, const Root&, const NotebookPath&, bool active)> document_has_views;
    std::function<bool(const Workspace&, const Root&, const NotebookPath&)> document_view_selected;
    // The Trash section: its header's click, its menu's "Usuń wszystko" (no
    // item) and an item's "Usuń", an item's "Otwórz" (with the title it
    // shows) and its restore button and "Przywróć".
    std::function<void(Workspace&)> toggle_sidebar_trash;
    std::function<void(Workspace&, QWidget& window, const std::optional<std::pair<Root, std::string>>& item)>
        confirm_purge;
    std::function<void(Workspace&, QWidget& window, const Root&, const std::string& name, const std::string& title)>
        open_trash_preview;
    std::function<void(Workspace&, const Root&, const std::string& name)> restore_sidebar_trash;
    // The rows still fading and growing (PaperDust); none by default.
    std::function<std::vector<paper_dust::EntryRecord>(const Workspace&)> fading_entries;
    std::function<std::vector<paper_dust::PathRecord>(const Workspace&)> growing_paths;
    std::function<std::vector<paper_dust::TrashRecord>(const Workspace&)> fading_trash;
    // The clock fading rows are painted at; must outlive the sidebar.
    const paper_dust::MonotonicClock* clock = nullptr;
    // From this many entries in the sidebar's trees the rows are built on a
    // worker thread (the newest build wins); below it, at once.
    std::size_t background_rows_from = 2000;
    // Starts a drag (default: run_drag).
    std::function<void(QWidget* source, const SidebarDrag&)> start_drag;
    // Drops on the tree's rows: an entry on an edge or into zone (default:
    // files::place_sidebar_entry), a notebook's root row on another's edge
    // (default: drop_notebook of drop_zones.h).
    std::function<void(Workspace&, const Root& source, const NotebookPath& entry, const Root& target,
        const files::SidebarDestination&)>
        place_entry;
    std::function<void(Workspace&, const Root& moving, const Root& target, bool after)> drop_notebook;
};

// The workspace's own operations where they exist; for owners not built yet
// the least of them (the sync dialog, the settings window, moving entries
// and the saved filters' dialog and removal do nothing yet).
SidebarServices default_sidebar_services();

// The sidebar, "notebook-sidebar".
QWidget* sidebar(Workspace& workspace, SidebarServices services = {}, QWidget* parent = nullptr);

// Applies the workspace to a view made by sidebar(). `floating`: the
// sidebar lies over the content and takes every mouse event on it.
void refresh_sidebar(QWidget* view, bool floating);

} // namespace tavrik_desktop::workspace::view::sidebar
