// The right-click menu of a document or folder row (and of a pinned row,
// as a document): a small state taken while the row is drawn, the items it
// gives, and one function that fills a QMenu from them. The menu writes
// nothing itself: every item but the reveal calls one workspace operation
// through the sidebar's actions, holding copies of the paths and a weak
// handle of the workspace. UI thread only.
#pragma once

#include "tavrik_notebook/path.h"

#include <QtCore/QPointer>
#include <QtCore/QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QIcon;
class QMenu;
class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::view::sidebar {

class SidebarActions;
using tavrik_notebook::NotebookPath;

struct EntryMenuState {
    std::filesystem::path root;
    NotebookPath path;
    // The notebooks "Przenieś do zeszytu" offers, in the sidebar's order.
    std::vector<std::filesystem::path> other_notebooks;
    bool is_document = true;
    // The folder is folded in the sidebar (documents compute it too).
    bool collapsed = false;
    bool pinned = false;
    // The "Przenieś do zeszytu" submenu is shown.
    bool movable = false;

    friend bool operator==(const EntryMenuState&, const EntryMenuState&) = default;
};

enum class EntryAction : std::uint8_t {
    None,
    Open,
    OpenInNewWindow,
    // Pins when the row was drawn unpinned, unpins otherwise.
    SetPinned,
    ToggleFolder,
    NewDocument,
    NewFolder,
    Rename,
    MoveToFolder,
    // To `EntryMenuItem::target`'s root folder.
    MoveToNotebook,
    Trash,
    Reveal,
};

struct EntryMenuItem {
    // The Polish source when `translated`, else the text as shown (plain:
    // the QMenu gets every "&" doubled).
    std::string label;
    bool translated = true;
    // Asset path ("icons/file.svg").
    std::string icon;
    EntryAction action = EntryAction::None;
    bool separator = false;
    // MoveToNotebook's notebook root.
    std::filesystem::path target;
    // Set only on the "Przenieś do zeszytu" item.
    std::vector<EntryMenuItem> submenu;

    friend bool operator==(const EntryMenuItem&, const EntryMenuItem&) = default;
};

// The state of the row of `path` in the notebook at `root`, as the
// workspace holds it now.
EntryMenuState entry_menu_state(const Workspace& workspace, const std::filesystem::path& root,
    const NotebookPath& path, bool is_document);

// The menu's items, top to bottom; no item is ever disabled.
std::vector<EntryMenuItem> entry_menu_items(const EntryMenuState& state);
// "Nowy dokument" and "Nowy folder", shared with the notebook row's menu.
std::vector<EntryMenuItem> creation_items();

// Appends `items` to `menu`. Each action keeps the icon's asset path in its
// "icon-path" property; a click runs the item's operation through
// `actions` (which the menu shares) on the workspace while it exists, with
// `window` for the operations that may open a dialog, on `state`'s root and
// path (the creation items take the path as the folder).
void fill_menu(QMenu& menu, const std::vector<EntryMenuItem>& items, QPointer<Workspace> workspace,
    std::shared_ptr<const SidebarActions> actions, QWidget& window, const EntryMenuState& state);

// Shows `path` selected in the system's file manager: the session bus's
// org.freedesktop.FileManager1.ShowItems with its file URL, else the parent
// folder opened as a file URL. No shell is involved.
void reveal_in_file_manager(const std::filesystem::path& path);

// Doubles every "&", so a name never becomes a mnemonic.
QString menu_text(const std::string& text);
// A menu entry's 16 px icon, in the popover's text colour.
QIcon menu_icon(std::string_view asset);

} // namespace tavrik_desktop::workspace::view::sidebar
