// The workspace's ways into the account and sync dialog: the setup
// screen's and the settings' sync entries, a notebook's share item, an
// invitation link handed to the window, and the settings window's page.
// UI thread only.
#pragma once

#include "tavrik_desktop/workspace/sync/dialog.h"

#include <QtCore/QString>

#include <filesystem>
#include <memory>
#include <optional>

class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::sync {

class SyncDialogView;

// The open notebook's root when a whole notebook is open; none without a
// notebook or for a single Markdown file open alone.
std::optional<std::filesystem::path> sync_settings_root(const Workspace& workspace);

// What a dialog of this window is made from: the preferences file's folder,
// a copy of the bindings, the notebook root; none without a preferences
// file (or one without a folder).
std::optional<SyncSettingsSource> sync_settings_source(Workspace& workspace);

// Opens the dialog as `window`'s modal, with `invitation` in its input and,
// given `share`, as the sharing dialog of that notebook. Nothing (not even a
// raise) without a preferences file or while the window has a modal open.
// Behind the snapshot gate with finish-editing on; then unsaved task edits
// that cannot be left or a failed save keep it closed.
void open_sync_dialog(Workspace& workspace, std::optional<QString> invitation,
    std::optional<std::filesystem::path> share, QWidget& window);
void share_notebook(Workspace& workspace, std::optional<std::filesystem::path> root, QWidget& window);

// The dialog of this window's settings page (`page`) or of a window of its
// own; none without a source.
std::unique_ptr<SyncDialogView> sync_settings_panel(Workspace& workspace, bool page, std::optional<QString> invitation);

// Makes the settings window's Sync page show the page view.
void install_settings_page();

} // namespace tavrik_desktop::workspace::sync
