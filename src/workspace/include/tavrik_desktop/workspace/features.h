// Operations the workspace core calls that belong to the saving, sidebar,
// sections, task inspector, snapshot gate and sync modules. Each does the
// least its callers rely on; the modules replace them as they land.
#pragma once

#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/types.h"

#include <filesystem>
#include <functional>
#include <string_view>

namespace tavrik_desktop::workspace {

class Workspace;

// ----- Snapshot gate: runs `action` after the editor pages' text is in the
// session; dropped while a sync run of the window is in progress. Goes to the
// gate the editor pages' module installed in the window's wiring; without
// one the action runs at once (no page holds text of its own).
void with_web_snapshot(Workspace& workspace, const std::function<void(Workspace&)>& action);
// The same for an action that only switches from the open note to another
// document of its notebook: where the gate can, the action runs at once and
// the text the note page hands back afterwards is saved as the note left's.
void with_switch_snapshot(Workspace& workspace, const std::function<void(Workspace&)>& action);

// ----- Desktop state.
// Records the open notebook's tabs, active document and section, then writes.
void remember_workspace(Workspace& workspace);
void write_workspace_state(Workspace& workspace);

// ----- Sync and reminders.
// Asks for an automatic run of `root` when the window has a configuration
// folder and its bindings name the root; unbound notebooks never sync.
void queue_notebook_sync(Workspace& workspace, const std::filesystem::path& root);
// The window's runs when it is built or activated: the profile job (main
// windows without the wizard), the open notebook unless a single file is
// open, then the sidebar's notebooks (main windows).
void sync_open_notebooks(Workspace& workspace);
// (Re)starts or stops the window's reminder loop: drops the running one,
// then, in a main window with a preferences path, starts one through the
// start_reminders port when `report` or the `notifications` preference is
// on (enabled = that preference). Building a main window calls it with
// `report` off; saving a change of `notifications` in the settings with it on.
void configure_reminders(Workspace& workspace, bool report);

} // namespace tavrik_desktop::workspace
