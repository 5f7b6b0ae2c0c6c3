// Moving sidebar entries: what a drop in the sidebar means (nothing, a new
// place among the siblings, a move inside the notebook or into another open
// notebook), the entry menu's moves to another notebook and to a chosen
// folder, and the move between notebooks itself with everything the window
// keeps by path (tabs, custom order, pins, board filters, both trees, the
// sync queue). UI thread only.
#pragma once

#include "tavrik_notebook/path.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::files {

using tavrik_notebook::NotebookPath;

// Texts shown in Polish in both languages: a dragged entry without a name,
// and the folder chooser's refusal.
inline constexpr std::string_view NO_DOCUMENT = "Brak dokumentu.";
inline constexpr std::string_view FOLDER_OUTSIDE_NOTEBOOK = "Wybierz folder wewnątrz otwartego zeszytu.";

// Where a drop landed.
struct SidebarDestination {
    // The upper (after false) or lower (after true) edge of the row at `path`.
    struct Entry {
        NotebookPath path;
        bool after = false;
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    // The middle of a folder row, or of a root row (the empty path).
    struct Folder {
        NotebookPath path;
        friend bool operator==(const Folder&, const Folder&) = default;
    };

    std::variant<Entry, Folder> value;

    // The folder that receives the entry: the row's parent for an edge, the
    // folder itself for a middle.
    NotebookPath folder() const;
    friend bool operator==(const SidebarDestination&, const SidebarDestination&) = default;
};

// A drop of `entry` of the notebook at `source_root` on `destination` in the
// notebook at `target_root`. Into itself or a descendant: nothing. Within its
// own folder: a new place among its siblings. Otherwise, unless either
// notebook is read-only, after the editor snapshot gate: moved (within the
// notebook or into the other one), the destination revealed and the entry
// placed next to the row it was dropped on. Every outcome shows in the
// window (files, order, error line).
void place_sidebar_entry(Workspace& workspace, const std::filesystem::path& source_root, const NotebookPath& entry,
    const std::filesystem::path& target_root, const SidebarDestination& destination);

// Puts `entry` directly before or after the destination row among its
// siblings and writes workspace.json when the order changed. A Folder
// destination orders nothing.
void order_sidebar_entry(Workspace& workspace, const std::filesystem::path& root, const NotebookPath& entry,
    const SidebarDestination& destination);

// The answer of transfer_sidebar_entry: the entry's new path, or the error text.
using TransferAnswer = std::function<void(std::variant<NotebookPath, std::string>)>;

// Moves `entry` into `folder` of the other open notebook (after the gate)
// and brings the window in line; answers the entry's new path, or the error
// text with nothing in the window changed. A notice of a move that was done
// (the source kept, links left) is put in the error line. The refusals
// (a rename or move on its way, a notebook not open, unsaved text) are
// answered at once; the move itself, which reads both notebooks, and the
// trees read again after it run on the ports' run_relocation, the window
// refusing other file operations meanwhile (relocation_pending()). Text
// typed meanwhile into the open note moved along goes with it. `answer`
// runs once on the UI thread; never when the window is gone by then.
void transfer_sidebar_entry(Workspace& workspace, const std::filesystem::path& source_root, const NotebookPath& entry,
    const std::filesystem::path& target_root, const NotebookPath& folder, TransferAnswer answer);

// The entry menu's "Move to notebook": a drop on the target's root middle.
void move_sidebar_entry_to_notebook(Workspace& workspace, const std::filesystem::path& source_root,
    const NotebookPath& entry, const std::filesystem::path& target_root);

// The entry menu's "Move to folder…" on the open notebook: asks the path
// picker on `window` for one folder of it, then moves the entry there. The
// answer is dropped when the workspace is gone by then.
void choose_move_folder_now(Workspace& workspace, QWidget& window, const NotebookPath& entry);

} // namespace tavrik_desktop::workspace::files
