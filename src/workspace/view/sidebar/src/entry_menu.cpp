/*
 * Builds the context menu of a document or folder and connects its items to the sidebar's actions.
 * `entry_menu_state` takes a snapshot of the workspace, `entry_menu_items` turns it into a plain
 * list of items without touching Qt widgets, and `fill_menu` makes a `QMenu` from that list. A
 * chosen item goes through `run`, which maps it to a call on `SidebarActions`. The workspace and
 * window are held by guarded pointers, because either may be gone by the time an item is
 * triggered.
 */
#include "tavrik_desktop/workspace/view/sidebar/entry_menu.h"

#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/pins/pins.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/desktop_state/paths.h"
#include "tavrik_desktop/workspace/view/sidebar/rows.h"
#include "tavrik_desktop/workspace/view/sidebar/sidebar.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QApplication>
#include <QMenu>

#include <algorithm>

namespace tavrik_desktop::workspace::view::sidebar {

namespace {

// The label stays in its source language here; `fill` translates it when the menu is made.
EntryMenuItem item(const char* label, const char* icon, EntryAction action)
{
    EntryMenuItem made;
    made.label = label;
    made.icon = icon;
    made.action = action;
    return made;
}

EntryMenuItem separator()
{
    EntryMenuItem made;
    made.separator = true;
    return made;
}

void run(const QPointer<Workspace>& workspace, const SidebarActions& actions, QWidget& window,
    const EntryMenuItem& item, const std::filesystem::path& root, const NotebookPath& path, bool is_document,
    bool pinned)
{
    Workspace* w = workspace.data();
    // The guarded pointer is null once the workspace has been destroyed; the click then does
    // nothing.
    if (!w)
        return;
    switch (item.action) {
    // Neither reaches an action from here: `None` belongs to the item that opens the notebook
    // submenu, and `fill` connects `Reveal` directly.
    case EntryAction::None:
    case EntryAction::Reveal:
        break;
    case EntryAction::Open:
        actions.open_sidebar_note(*w, root, path);
        break;
    case EntryAction::OpenInNewWindow:
        actions.open_note_in_new_window(*w, root, path);
        break;
    case EntryAction::SetPinned:
        // `pinned` is the state from when the menu was built, so the click does what the label
        // promised even if the pin has changed since.
        actions.set_note_pinned(*w, root, path, !pinned);
        break;
    case EntryAction::ToggleFolder:
        actions.toggle_folder(*w, root, path);
        break;
    case EntryAction::NewDocument:
        actions.new_document_at(*w, window, root, path);
        break;
    case EntryAction::NewFolder:
        actions.new_folder(*w, window, root, path);
        break;
    case EntryAction::Rename:
        actions.rename_entry(*w, window, root, path, is_document);
        break;
    case EntryAction::MoveToFolder:
        actions.choose_move_folder(*w, window, root, path);
        break;
    case EntryAction::MoveToNotebook:
        actions.move_to_notebook(*w, window, root, path, item.target);
        break;
    case EntryAction::Trash:
        actions.trash_entry(*w, window, root, path, is_document);
        break;
    }
}

void fill(QMenu& menu, const std::vector<EntryMenuItem>& items, const QPointer<Workspace>& workspace,
    const std::shared_ptr<const SidebarActions>& actions, QWidget& window, const std::filesystem::path& root,
    const NotebookPath& path, bool is_document, bool pinned)
{
    // The lambdas below hold this guarded pointer rather than the reference, which would dangle if
    // the window closed first.
    QPointer<QWidget> owner(&window);
    for (const EntryMenuItem& entry : items) {
        if (entry.separator) {
            menu.addSeparator();
            continue;
        }
        const QString text = menu_text(entry.translated ? std::string(locale::tr(entry.label)) : entry.label);
        // An item with a submenu gets no connection of its own. Its children are filled by the
        // same function with the same root and path, so they act on the same entry.
        if (!entry.submenu.empty()) {
            QMenu* sub = menu.addMenu(menu_icon(entry.icon), text);
            sub->menuAction()->setProperty("icon-path", QString::fromStdString(entry.icon));
            fill(*sub, entry.submenu, workspace, actions, window, root, path, is_document, pinned);
            continue;
        }
        QAction* action = menu.addAction(menu_icon(entry.icon), text);
        action->setProperty("icon-path", QString::fromStdString(entry.icon));
        if (entry.action == EntryAction::Reveal) {
            // The absolute path; the one item that leaves the workspace alone.
            QObject::connect(action, &QAction::triggered, &menu,
                [actions, target = path.is_root() ? root : root / path.as_path()] { actions->reveal(target); });
            continue;
        }
        // Everything is captured by value, including the whole `entry` with its `target`, since
        // the item list may be gone when the signal comes. The menu is the context object, so the
        // connection ends with it.
        QObject::connect(action, &QAction::triggered, &menu,
            [workspace, actions, owner, entry, root, path, is_document, pinned] {
                if (owner)
                    run(workspace, *actions, *owner, entry, root, path, is_document, pinned);
            });
    }
}

} // namespace

QString menu_text(const std::string& text)
{
    // Qt reads a single & in a menu text as a shortcut mark. Doubled, it is shown as itself: a
    // notebook named `A & B` is passed on as `A && B`.
    return qt(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QIcon menu_icon(std::string_view asset)
{
    // The picture is drawn for the application's pixel ratio, as no window is known here.
    return QIcon(icons::icon_pixmap(asset, 16, theme::to_qcolor(theme::kit().colours.popover_foreground),
        qApp->devicePixelRatio()));
}

EntryMenuState entry_menu_state(const Workspace& w, const std::filesystem::path& root, const NotebookPath& path,
    bool is_document)
{
    using desktop_state::same_path;
    EntryMenuState state;
    state.root = root;
    state.path = path;
    state.is_document = is_document;
    state.pinned = pins::contains(w.pins, root, path);
    if (!w.sidebar.collapsed_folders.empty()) {
        auto found = w.sidebar.collapsed_folders.find(root);
        // The exact key is tried first because it is cheap; only on a miss are the keys scanned
        // for another spelling of the same root.
        if (found == w.sidebar.collapsed_folders.end())
            found = std::find_if(w.sidebar.collapsed_folders.begin(), w.sidebar.collapsed_folders.end(),
                [&](const auto& folders) { return same_path(folders.first, root); });
        state.collapsed = found != w.sidebar.collapsed_folders.end() && found->second.contains(path);
    }
    bool listed = false;
    for (const auto& notebook : w.desktop_state.notebooks) {
        if (same_path(notebook.root, root)) {
            listed = true;
            continue;
        }
        // Skips notebooks that contain this root or lie inside it, and those that can't be written
        // to. With the root `/n/a`, a notebook at `/n` is no target. `accepts_entry` refuses
        // nested roots for drags as well.
        if (desktop_state::path_within(root, notebook.root) || desktop_state::path_within(notebook.root, root) || !w.sync_config.writable(notebook.root))
            continue;
        state.other_notebooks.push_back(notebook.root);
    }
    // A notebook that is open as a whole counts as a source even if it isn't in the list; a
    // session with a single document does not.
    const bool whole_open = w.session && !w.session->single_document()
        && same_path(w.session->notebook().root(), root);
    // Moving removes the entry from its notebook, so the source must be writable too. A true value
    // also means `other_notebooks` isn't empty.
    state.movable = !state.other_notebooks.empty() && w.sync_config.writable(root) && (listed || whole_open);
    return state;
}

std::vector<EntryMenuItem> creation_items()
{
    return { item("Nowy dokument", "icons/plus.svg", EntryAction::NewDocument),
        item("Nowy folder", "icons/folder.svg", EntryAction::NewFolder) };
}

std::vector<EntryMenuItem> entry_menu_items(const EntryMenuState& state)
{
    std::vector<EntryMenuItem> items;
    // Enough for the longest menu without growing: three leading items, two separators and up to
    // five others make ten.
    items.reserve(12);
    if (state.is_document) {
        items.push_back(item("Otwórz dokument", "icons/file.svg", EntryAction::Open));
        items.push_back(item("Otwórz w nowym oknie", "icons/file.svg", EntryAction::OpenInNewWindow));
        items.push_back(item(state.pinned ? "Odepnij dokument" : "Przypnij dokument", "icons/pin.svg",
            EntryAction::SetPinned));
    } else {
        items.push_back(state.collapsed ? item("Rozwiń folder", "icons/chevron-right.svg", EntryAction::ToggleFolder)
                                        : item("Zwiń folder", "icons/chevron-down.svg", EntryAction::ToggleFolder));
        for (auto& created : creation_items())
            items.push_back(std::move(created));
    }
    items.push_back(separator());
    items.push_back(item("Zmień nazwę", "icons/text-cursor.svg", EntryAction::Rename));
    items.push_back(item("Przenieś do folderu…", "icons/folder-open.svg", EntryAction::MoveToFolder));
    // `movable` guarantees at least one target. With an empty submenu, `fill` would make this a
    // plain item whose click does nothing.
    if (state.movable) {
        EntryMenuItem move = item("Przenieś do zeszytu", "icons/book.svg", EntryAction::None);
        for (const auto& target : state.other_notebooks) {
            EntryMenuItem to = item("", "icons/book.svg", EntryAction::MoveToNotebook);
            // The label is the notebook's own name, so `translated` is cleared to keep it from
            // being looked up as a source text.
            to.label = notebook_label(target);
            to.translated = false;
            to.target = target;
            move.submenu.push_back(std::move(to));
        }
        items.push_back(std::move(move));
    }
    items.push_back(item("Przenieś do kosza", "icons/trash-2.svg", EntryAction::Trash));
    items.push_back(separator());
    items.push_back(item("Pokaż w menedżerze plików", "icons/folder-open.svg", EntryAction::Reveal));
    return items;
}

// Items and state are copied into the connections, so both may be dropped after this call.
// `window` must be alive during the call but may close later.
void fill_menu(QMenu& menu, const std::vector<EntryMenuItem>& items, QPointer<Workspace> workspace,
    std::shared_ptr<const SidebarActions> actions, QWidget& window, const EntryMenuState& state)
{
    // The menu may outlive the sidebar: it shares its actions. The pin item
    // passes the opposite of `state.pinned`.
    fill(menu, items, workspace, actions, window, state.root, state.path, state.is_document, state.pinned);
}

} // namespace tavrik_desktop::workspace::view::sidebar
