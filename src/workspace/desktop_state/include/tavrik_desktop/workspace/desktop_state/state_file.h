// A window's hold on "workspace.json", and the two workspace operations that
// record the window's layout in it. The workspace core keeps the fields named
// in WorkspaceFields and calls these; nothing here needs a window.
//
// UI thread of the owning window.
#pragma once

#include "tavrik_desktop/preferences/state_file.h"
#include "tavrik_desktop/workspace/desktop_state/desktop_state.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrik_core {
class NotebookSession;
}

namespace tavrik_desktop::workspace::desktop_state {

inline constexpr std::string_view STATE_FILE_NAME = "workspace.json";
// Beside the state file: the bytes of a file that could not be read, kept
// before the window's first write replaces it.
using tavrik_desktop::preferences::UNREADABLE_SUFFIX;
// The error line of a failed write, followed by the error's text. Shown in
// Polish in both languages.
inline constexpr std::string_view WRITE_FAILED = "Nie udało się zapisać układu zeszytu: ";

struct StateFile {
    // "workspace.json" beside the preferences file; none for a window that
    // keeps no state files.
    std::optional<std::filesystem::path> path;
    // The bytes of a file that was there but did not read as a record, until
    // the first write has set them aside.
    std::optional<std::string> unreadable;

    // The location beside `preferences_path`; none without one.
    static StateFile beside(const std::optional<std::filesystem::path>& preferences_path);

    // The window's record at construction: the empty state without a path,
    // for a missing file and whenever reading fails (silently); a file that
    // does not read as a record is remembered in `unreadable`.
    DesktopState read();

    // Writes `state` over the file. The first write after an unreadable read
    // first copies those bytes to the state file's name + UNREADABLE_SUFFIX
    // (atomically, replacing an older copy), but only while the file still
    // holds exactly them: when another window has written since, there is
    // nothing of ours left to keep. A failed copy fails the write before the
    // file is touched. Errors of DesktopState::save otherwise, the file then
    // unchanged. Without a path: nothing.
    [[nodiscard]] tavrik_common::VoidResult write(const DesktopState& state);
};

// The notebook trees the sidebar shows for notebooks that are not open,
// shared with the sessions and jobs that hold them (never changed in place).
using SidebarSnapshots = std::map<std::filesystem::path, std::shared_ptr<const tavrik_notebook::Snapshot>, PathLess>;

// The fields of a window's workspace that the two operations use.
struct WorkspaceFields {
    DesktopState& desktop_state;
    StateFile& state_file;
    SidebarSnapshots& sidebar_snapshots;
};

// Writes the window's record now: the state file, when the window has one
// (the window records its canvas camera in `desktop_state` first). Returns the error line
// to show on failure, WRITE_FAILED + the error's text; the record keeps its
// changes for the next write.
[[nodiscard]] std::optional<std::string> write_workspace_state(WorkspaceFields window);

// Records the open notebook in the window's record, writing nothing. A
// single-document session sets only `last` (its folder joined with the
// document). A notebook session stores its tree in the sidebar snapshots,
// sets `last` to its root, and replaces the root's first record in place (or
// appends one) with `tabs`, the document open in the editor as `active`, and
// `section`.
void record_workspace(DesktopState& state, SidebarSnapshots& sidebar_snapshots,
    const tavrik_core::NotebookSession& session, std::span<const SavedTab> tabs, Section section);

// record_workspace, then writes as write_workspace_state. Without a session:
// nothing.
[[nodiscard]] std::optional<std::string> remember_workspace(WorkspaceFields window,
    const tavrik_core::NotebookSession* session, std::span<const SavedTab> tabs, Section section);

} // namespace tavrik_desktop::workspace::desktop_state
