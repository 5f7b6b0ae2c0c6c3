// How a window takes the automatic runs' outcomes back: adopting the
// published bindings, reloading what a run changed in the notebooks it
// shows, forgetting the bindings of a notebook sent to the trash, taking the
// profile job's fields over, and the canvas pointers' client of the
// signed-in account. UI thread unless said otherwise.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace tavrik_desktop::workspace {
class Workspace;
namespace canvas {
class PresenceClient;
}
} // namespace tavrik_desktop::workspace

namespace tavrik_desktop::workspace::sync {

// The observer of SyncFinished: a publication of this window's
// configuration folder replaces its bindings (when it has them) and
// refreshes the changed root when the window shows it; then a redraw.
void receive_sync(Workspace& workspace);

// Reloads everything of `root` the window shows: the role's writability
// (keeping unsaved text in a recovery copy before it turns read-only), the
// open notebook unless its note is unsaved, its tabs, the tasks, the
// selected task, the sidebar and the search.
void refresh_after_sync(Workspace& workspace, const std::filesystem::path& root);

// Drops the bindings of a notebook whose folder went to the trash and
// writes "sync.json" when any was dropped.
void forget_notebook_sync(Workspace& workspace, const std::filesystem::path& root);

// The profile job published: when it was this window's preferences file
// and no error, takes over the five profile fields from the file (the theme
// again only when the accent changed) and redraws.
void receive_profile(Workspace& workspace);

// The canvas pointers' client of the signed-in account when its user id is
// `user`; none otherwise. Reads the sign-in: background threads only.
std::unique_ptr<canvas::PresenceClient> connect_presence(const std::string& user);

} // namespace tavrik_desktop::workspace::sync
