// The notebooks' Trash as the sidebar shows it: listing every shown
// notebook's trash in the background, folding the section, previewing an
// item, putting an item back and deleting items for good. The state is the
// workspace's SidebarTrash (Workspace::sidebar.trash); rows removed here fade
// out or grow back through its PaperDust. UI thread only, apart from the
// listing and preview jobs, which only read.
#pragma once

#include "tavrik_desktop/workspace/feature_state.h"
#include "tavrik_desktop/workspace/wiring.h"
#include "tavrik_notebook/notebook.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::files {

using tavrik_notebook::NotebookPath;
using tavrik_notebook::managed::TrashEntry;

// Deleting from a notebook bound as "viewer"; never translated.
inline constexpr std::string_view READ_ONLY_NOTEBOOK = "Zeszyt jest tylko do odczytu.";

// One item of one notebook's trash: its root and entry folder name.
struct TrashItem {
    std::filesystem::path root;
    std::string name;
    friend bool operator==(const TrashItem&, const TrashItem&) = default;
};

// The notebooks whose Trash the sidebar shows: the sidebar's roots, without
// the open notebook when only a single file of it is open and it is not also
// one of the sidebar's notebooks.
std::vector<std::filesystem::path> trash_roots(const Workspace& workspace);

// The items of one notebook's trash, or the message of the failure. A trash
// that does not exist yet (no hidden folder, or none for the trash, judged
// without following links) lists as empty and is not created. Opening takes
// the notebook I/O lock (a legacy notebook is migrated); the listing does not.
// Any thread.
std::variant<std::vector<TrashEntry>, std::string> list_trash(const NotebookOpener& open,
    const std::filesystem::path& root);

// Starts listing the Trash of trash_roots() in the background, dropping a
// listing still running; its result replaces SidebarTrash::notebooks when
// it ends, unless a newer one started or the workspace is gone.
void refresh_sidebar_trash(Workspace& workspace);

// Folds or unfolds the section and lists it again.
void toggle_sidebar_trash(Workspace& workspace);

// Opens the read-only preview of an item on `window` (FileViews): its text
// without front matter, or "Pusty folder" for a folder. The item is read on
// the ports' run_trash_preview and the preview opens when it is read, unless
// another preview was asked for meanwhile (the latest wins) or the window
// or workspace is gone. A notebook that cannot be opened or an item that
// cannot be read (also a text that is not UTF-8) puts the message in the
// error line and opens nothing.
void open_trash_preview(Workspace& workspace, QWidget& window, const TrashItem& item, const std::string& title);

// Puts an item back at its former path, after the editor snapshot gate: into
// the open whole notebook through apply_file, else into that notebook opened
// afresh (writable unless bound as "viewer"), under the notebook I/O lock,
// storing its new tree and queueing its sync. On success the item leaves the
// list at once and the tree rows at or below its path grow back; a failure
// goes to the error line and the item stays. The Trash is listed again
// either way.
void restore_sidebar_trash(Workspace& workspace, const TrashItem& item);

// Asks on `window` whether to delete `item` for good, or, without one, every
// item of trash_roots() (listed now; a failure goes to the error line and
// nothing is asked or deleted; no items: nothing is asked). On "Usuń" the
// items fixed when asking are deleted one by one, each under the notebook
// I/O lock, until the first failure ("Zeszyt jest tylko do odczytu." for a
// notebook bound as "viewer"); each deleted item fades out where it stood.
// The error line then shows the failure, or is cleared.
void confirm_purge(Workspace& workspace, QWidget& window, const std::optional<TrashItem>& item);

} // namespace tavrik_desktop::workspace::files
