// Choosing the editor mode of a window: the window's mode and its copy of
// the preferences, saved to "preferences.json". UI thread of the window.
#pragma once

#include "tavrik_common/result.h"
#include "tavrik_desktop/preferences/preferences.h"

#include <filesystem>

namespace tavrik_desktop::workspace {

class Workspace;

// The window's editor mode and its copy of the preferences take `mode`,
// then (with a preferences path) the mode is saved (save_editor_mode); a
// failed save puts its message in the error line and keeps the mode.
// Redraws.
void select_editor_mode(Workspace& workspace, preferences::EditorMode mode);

// Writes `mode` into "preferences.json" at `path` without undoing what other
// windows and processes saved there since `copy` was read: the file is read
// again and only its editor mode changes; when the file is missing or
// unreadable, `copy` with `mode` is written. Atomic (Preferences::save).
tavrik_common::VoidResult save_editor_mode(const std::filesystem::path& path,
                                           const preferences::Preferences& copy, preferences::EditorMode mode);

} // namespace tavrik_desktop::workspace
