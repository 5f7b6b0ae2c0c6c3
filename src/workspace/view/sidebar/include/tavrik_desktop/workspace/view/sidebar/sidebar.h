// The sidebar of a main window: the title row with the new-document button
// and the notebooks menu, the navigation rows (all tasks, calendar,
// search), the notebook tree with its pinned notes, and the footer with the
// avatar, the profile name, the refresh and the settings buttons. sidebar()
// builds it over the window's Workspace; refresh_sidebar() applies the
// workspace again (the window calls it once per refresh). It keeps no state
// of the workspace: every click calls one of the actions below. Element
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
#include <memory>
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

// What the sidebar's clicks, menus and drops run and what it reads beyond
// the workspace's own fields. Each default is the workspace's own operation
// where it exists; for owners not built yet the least of them (the sync
// dialog, the settings window, moving entries and the saved filters' dialog
// and removal do nothing yet). A window or a test overrides what it
// handles otherwise. The sidebar shares its actions with the menus it
// opens, which may outlive it.
class SidebarActions {
public:
    virtual ~SidebarActions() = default;

    // The title row; `window` is the sidebar's window, which the dialogs
    // belong to.
    virtual void new_note(Workspace& workspace, QWidget& window) const;
    virtual void new_folder(Workspace& workspace, QWidget& window, const Root& root, const NotebookPath& parent) const;
    virtual void new_notebook(Workspace& workspace, QWidget& window) const;
    virtual void choose_folder(Workspace& workspace, QWidget& window) const;
    // The navigation rows.
    virtual void open_saved_task_view(Workspace& workspace, std::optional<std::string> view) const;
    virtual void show_section(Workspace& workspace, Section section) const;
    // The board of all tasks: whether it has saved views (or an unsaved
    // filter while shown), and whether one of them is in use. Default: from
    // saved_views and unsaved_filter.
    virtual bool has_global_filters(const Workspace& workspace) const;
    virtual bool saved_view_in_use(const Workspace& workspace) const;
    // The footer.
    virtual void refresh_notebook(Workspace& workspace) const;
    virtual void open_settings_page(Workspace& workspace, int page, QWidget& window) const;
    // The tree.
    virtual void toggle_folder(Workspace& workspace, const Root& root, const NotebookPath& path) const;
    virtual void open_sidebar_note(Workspace& workspace, const Root& root, const NotebookPath& path) const;
    virtual void open_document_filter(Workspace& workspace, const Root& root, const NotebookPath& path,
        std::optional<std::string> view) const;
    virtual void new_document_at(Workspace& workspace, QWidget& window, const Root& root,
        const NotebookPath& folder) const;
    // A notebook row's "Udostępnij…": the sharing dialog of that notebook
    // over the window.
    virtual void open_sync_dialog(Workspace& workspace, QWidget& window, const Root& root) const;
    // A notebook row's menu: closing the notebook (or the file opened on its
    // own), and moving its folder to the system's trash after asking.
    virtual void close_notebook(Workspace& workspace, QWidget& window, const Root& root) const;
    virtual void confirm_trash_notebook(Workspace& workspace, QWidget& window, const Root& root) const;
    // The entry menu's operations (entry_menu.h).
    virtual void set_note_pinned(Workspace& workspace, const Root& root, const NotebookPath& path, bool pinned) const;
    virtual void open_note_in_new_window(Workspace& workspace, const Root& root, const NotebookPath& path) const;
    virtual void rename_entry(Workspace& workspace, QWidget& window, const Root& root, const NotebookPath& path,
        bool is_document) const;
    virtual void trash_entry(Workspace& workspace, QWidget& window, const Root& root, const NotebookPath& path,
        bool is_document) const;
    // The folder chooser for an entry, and moving it into another
    // notebook's root folder.
    virtual void choose_move_folder(Workspace& workspace, QWidget& window, const Root& root,
        const NotebookPath& path) const;
    virtual void move_to_notebook(Workspace& workspace, QWidget& window, const Root& root, const NotebookPath& path,
        const Root& target) const;
    // Shows a file or folder (absolute) in the system's file manager.
    virtual void reveal(const std::filesystem::path& path) const;
    // The saved views of a board: of all tasks (no document) or of a task
    // list (its notebook root and path). Default: the window's task board.
    virtual SavedViews saved_views(const Workspace& workspace, const std::optional<DocumentKey>& document) const;
    // The board on screen has a filter no saved view holds.
    virtual bool unsaved_filter(const Workspace& workspace, const std::optional<DocumentKey>& document) const;
    // Opens the save-filter dialog for the board on screen.
    virtual void name_filter(Workspace& workspace, QWidget& window) const;
    // Removes a saved view of the board of all tasks (no document) or of a
    // task list (its absolute path).
    virtual void remove_filter(Workspace& workspace, const std::optional<std::filesystem::path>& document,
        const std::string& name) const;
    // A task list's saved views, as the tree rows need them. Default: from
    // saved_views and unsaved_filter.
    virtual bool document_has_views(const Workspace& workspace, const Root& root, const NotebookPath& path,
        bool active) const;
    virtual bool document_view_selected(const Workspace& workspace, const Root& root, const NotebookPath& path) const;
    // The Trash section: its header's click, its menu's "Usuń wszystko" (no
    // item) and an item's "Usuń", an item's "Otwórz" (with the title it
    // shows) and its restore button and "Przywróć".
    virtual void toggle_sidebar_trash(Workspace& workspace) const;
    virtual void confirm_purge(Workspace& workspace, QWidget& window,
        const std::optional<std::pair<Root, std::string>>& item) const;
    virtual void open_trash_preview(Workspace& workspace, QWidget& window, const Root& root, const std::string& name,
        const std::string& title) const;
    virtual void restore_sidebar_trash(Workspace& workspace, const Root& root, const std::string& name) const;
    // The rows still fading and growing (PaperDust).
    virtual std::vector<paper_dust::EntryRecord> fading_entries(const Workspace& workspace) const;
    virtual std::vector<paper_dust::PathRecord> growing_paths(const Workspace& workspace) const;
    virtual std::vector<paper_dust::TrashRecord> fading_trash(const Workspace& workspace) const;
    // The clock fading rows are painted at, asked once when the sidebar is
    // made; it must outlive the sidebar (default: the workspace's dust
    // clock, else the steady clock).
    virtual const paper_dust::MonotonicClock& clock(const Workspace& workspace) const;
    // Starts a drag (default: run_drag).
    virtual void start_drag(QWidget* source, const SidebarDrag& drag) const;
    // Drops on the tree's rows: an entry on an edge or into zone (default:
    // files::place_sidebar_entry), a notebook's root row on another's edge
    // (default: drop_notebook of drop_zones.h).
    virtual void place_entry(Workspace& workspace, const Root& source, const NotebookPath& entry, const Root& target,
        const files::SidebarDestination& destination) const;
    virtual void drop_notebook(Workspace& workspace, const Root& moving, const Root& target, bool after) const;

    // From this many entries in the sidebar's trees the rows are built on a
    // worker thread (the newest build wins); below it, at once.
    std::size_t background_rows_from = 2000;
};

// The sidebar, "notebook-sidebar".
// Without `actions` the defaults run.
QWidget* sidebar(Workspace& workspace, std::shared_ptr<SidebarActions> actions = nullptr, QWidget* parent = nullptr);

// Applies the workspace to a view made by sidebar(). `floating`: the
// sidebar lies over the content and takes every mouse event on it.
void refresh_sidebar(QWidget* view, bool floating);

} // namespace tavrik_desktop::workspace::view::sidebar
