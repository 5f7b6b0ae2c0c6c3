// The notebook tree of the sidebar as one flat list of rows: the pinned
// section, then one branch per notebook with its folders and documents,
// messages and fading rows. Nesting shows only through each row's depth. A
// pure function of plain inputs, so it can run off the UI thread; the view
// paints the rows (model.h). Qt-free apart from nothing: any thread.
#pragma once

#include "tavrik_core/session.h"
#include "tavrik_desktop/pins/pins.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_notebook/path.h"
#include "tavrik_paper_dust/paper_dust.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavrik_desktop::workspace::view::sidebar {

using tavrik_notebook::NotebookPath;

// The deepest indentation level of a tree row.
inline constexpr unsigned MAX_DEPTH = 6;
// Row heights and the indentation of tree rows.
inline constexpr int TREE_ROW_HEIGHT = 36;
inline constexpr int TREE_INDENT_BASE = 24;
inline constexpr int TREE_INDENT_STEP = 12;
inline constexpr int PINNED_MARGIN = 28;
// The Trash section: its top margin, the height of an item row, the left
// padding of its lines, the restore button's side.
inline constexpr int TRASH_MARGIN = 8;
inline constexpr int TRASH_ROW_HEIGHT = 42;
inline constexpr int TRASH_PADDING = 36;
inline constexpr int TRASH_BUTTON = 28;
// The section header's text (a Polish source, translated when painted).
inline constexpr std::string_view TRASH_LABEL = "Kosz";

// Messages under a notebook's root row (Polish sources, translated when
// painted).
inline constexpr std::string_view LOADING = "Wczytywanie…";
inline constexpr std::string_view UNREADABLE = "Nie można odczytać zeszytu.";
inline constexpr std::string_view NO_FILES = "Brak plików Markdown";

// A board's saved views, in their stored order, and the one in use.
struct SavedViews {
    std::vector<std::string> names;
    std::optional<std::string> in_use;
    friend bool operator==(const SavedViews&, const SavedViews&) = default;
};

// A task-list document: its notebook root and path.
using DocumentKey = std::pair<std::filesystem::path, NotebookPath>;

enum class RowKind : std::uint8_t {
    // The header of the pinned section ("pinned-toggle").
    PinnedHeader,
    // A pinned note (under its notebook's group).
    Pinned,
    // A notebook's root row ("notebook-toggle").
    NotebookRoot,
    // A folder or document of a notebook.
    Entry,
    // A muted line under a notebook's root row.
    Message,
    // The Trash section's header ("trash-toggle"), the last part of the tree.
    TrashHeader,
    // A trashed document or folder: title, former place, restore button.
    TrashItem,
    // The muted line of a notebook whose trash could not be listed.
    TrashError,
    // A trash item deleted for good, fading where it stood.
    TrashGhost,
    // A saved view of the task list above ("saved-task-view", its index).
    SavedView,
    // Saving the filter of the task list on screen ("save-task-filter").
    SaveFilter,
};

// The small element before a tree row's icon.
enum class Leading : std::uint8_t {
    None,
    // The fold chevron of a folder.
    Folder,
    // The chevron of a task list's saved views ("toggle-document-filters"):
    // its click folds the views and never opens the document.
    Views,
};

struct SidebarRow {
    RowKind kind = RowKind::Entry;
    // The notebook the row belongs to (every kind but the pinned header).
    std::filesystem::path root;
    NotebookPath path;
    // Indentation level of a tree row, at most MAX_DEPTH; 0 elsewhere.
    unsigned depth = 0;
    // Icon name ("folder", "file", "list-checks", "table", "book", "pin").
    std::string icon;
    // A saved view's index in its board's stored order.
    std::size_t view = 0;
    // Display text (a message's and the save row's Polish source).
    std::string label;
    bool active = false;
    // A disclosure row is folded, or a tree row's chevron points right.
    bool collapsed = false;
    Leading leading = Leading::None;
    bool is_folder = false;
    bool is_task_list = false;
    bool draggable = false;
    // A fading (or, for a restored entry, growing) row: painted by the
    // paper dust, takes no clicks.
    std::optional<paper_dust::Dust> dust;
    // A trash row's entry folder name.
    std::string trash_name;
    // A trash item's former place ("Notatki/Projekty"); the error of a trash
    // that could not be listed.
    std::string detail;

    // The element id: "pinned-toggle", "notebook-toggle", the entry's path
    // text, the message, "trash-toggle", "trash-error", a trash row's entry
    // folder name, "saved-task-view:<index>" or "save-task-filter".
    std::string id() const;
    // Left edge of a tree row's outer box: 24 px + 12 px per level; the
    // pinned margin for a pinned row; 0 for the rest.
    int indent() const;

    friend bool operator==(const SidebarRow&, const SidebarRow&) = default;
};

// One notebook of the tree, in display order.
struct NotebookInput {
    std::filesystem::path root;
    // The tree to show; null when none has been loaded (or it failed).
    std::shared_ptr<const tavrik_notebook::Snapshot> snapshot;
    // The tree's entries in sidebar order (the notebook's custom order).
    std::vector<tavrik_notebook::Entry> ordered;
    bool expanded = false;
    // The notebook's folded folders and task lists.
    std::set<NotebookPath> collapsed;
    // The window's selection when this is the open notebook.
    std::optional<tavrik_core::Selection> selection;
    // A sidebar notebook: its rows can be dragged. False for a single file.
    bool draggable = false;
    // Its tree is being read (the open notebook's folders are walked).
    bool loading = false;
};

// One notebook's trash: its items (entry folder name and former path), or
// the error that kept them from being listed.
struct TrashListing {
    std::filesystem::path root;
    std::variant<std::vector<tavrik_notebook::managed::TrashEntry>, std::string> items;
};

struct SidebarInput {
    std::vector<NotebookInput> notebooks;
    const pins::PinnedNotes* pins = nullptr;
    bool pinned_collapsed = false;
    // A background load of the sidebar's trees is running.
    bool loading = false;
    // Removed entries still fading, and restored paths still growing.
    std::vector<paper_dust::EntryRecord> fading_entries;
    std::vector<paper_dust::PathRecord> growing_paths;
    // The Trash section: the listings in order, whether it is unfolded, and
    // the deleted items still fading.
    std::vector<TrashListing> trash;
    bool trash_expanded = false;
    std::vector<paper_dust::TrashRecord> fading_trash;
    // The icon of a document ("table", "list-checks" or "file").
    std::function<std::string(const std::filesystem::path& root, const NotebookPath& path)> document_icon;
    // A task-list document's saved views: whether it has any to list under
    // it (given whether it is the selected document), and whether one of
    // them is in use. None until the saved filters are listed.
    std::function<bool(const std::filesystem::path& root, const NotebookPath& path, bool active)> has_views;
    std::function<bool(const std::filesystem::path& root, const NotebookPath& path)> view_selected;
    // The saved views listed under a task list whose views are shown, and
    // whether the save row follows them (only for the selected document).
    std::function<std::pair<SavedViews, bool>(const std::filesystem::path& root, const NotebookPath& path,
        bool active)>
        views;
};

// The saved views' rows of one board at `depth`, then the save row when
// `offer_save`. A view is active only when `board_shown` and it is in use.
// `root` and `path`: the task list, or empty for the board of all tasks.
std::vector<SidebarRow> filter_rows(const SavedViews& views, bool board_shown, bool offer_save, unsigned depth,
    const std::filesystem::path& root = {}, const NotebookPath& path = {});

// The rows, top to bottom. The Trash section comes last, and only while a
// listing failed, a listing holds an item or a deleted item is fading.
std::vector<SidebarRow> build_sidebar_rows(const SidebarInput& input);

// A notebook's label: its folder's last component, or the whole root path
// when it has none. Bytes that are not UTF-8 become U+FFFD.
std::string notebook_label(const std::filesystem::path& root);

} // namespace tavrik_desktop::workspace::view::sidebar
