// Running a file operation in a window: the one place that hands a
// FileOperation to the open notebook and then brings everything the window
// remembers by path into line with the new tree (tabs, fading rows, the
// sidebar order, pins, the error line, the current note, the task lists,
// the trash listing and the sync queue). UI thread only.
#pragma once

#include "tavrik_core/session.h"
#include "tavrik_notebook/notebook.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::files {

using tavrik_core::FileOperation;
using tavrik_notebook::NotebookPath;

// An entry's old and new notebook-relative path.
using Relocation = std::pair<NotebookPath, NotebookPath>;

// The refusals of apply_file; shown in Polish in both languages.
inline constexpr std::string_view LEAVE_TASK_FOR_FILES = "Zapisz lub odrzuć zmiany zadania przed zmianą plików.";
inline constexpr std::string_view NOTEBOOK_SWITCHED = "Zeszyt został przełączony.";
// In the window's language: the failure of a rename or move given up before
// it was written (its snapshot gate dropped it, or the application's end
// ran). Its refusal of other file operations meanwhile is the workspace's
// relocation_pending() (saving.h).
std::string relocation_dropped();
// A failed pin update, followed by the error's text.
inline constexpr std::string_view PINS_UPDATE_FAILED = "Nie udało się zaktualizować przypięć: ";

// Where a rename or a move takes its entry; none for the other operations
// and for a name or joined path the notebook would refuse.
std::optional<Relocation> relocation(const FileOperation& operation);

// One pair for every document of `tree` at or under `old_path`
// (component-wise: a folder a covers a/b.md, not ab.md), carried to the same
// place under `new_path`; a document whose new path is refused is left out.
// Folders give no pair.
std::vector<Relocation> relocated_notes(const tavrik_notebook::Snapshot& tree, const NotebookPath& old_path,
    const NotebookPath& new_path);

// Runs `operation` on the open notebook when it is the one at `root` (as the
// caller saw it), under the notebook I/O lock, then brings the window in
// line. Returns the error text of a refusal (task edits, another notebook
// open, a rename, move or trash on its way) or of the operation; then
// nothing else changes. A success with a warning shows the warning in the
// error line. A trash is begun here and written on the ports'
// run_relocation (NotebookSession::start_trash), the window refusing other
// file operations meanwhile (relocation_pending()) and brought in line when
// it is taken in; its own failure then goes to the error line, and what is
// typed into the trashed note meanwhile goes with it into the trash.
std::optional<std::string> apply_file(Workspace& workspace, const std::filesystem::path& root,
    FileOperation operation);

// The answer of relocate_file: the error text of a failure, or none.
using RelocationDone = std::function<void(std::optional<std::string> failure)>;

// A rename or move of the open notebook at `root`, without the UI thread
// reading the notebook's notes: refused at once as apply_file refuses and as
// the move itself would (NotebookSession::begin_relocation); otherwise the
// links are prepared on the ports' run_relocation while the window goes on,
// then, after the snapshot gate, the move is committed under the notebook
// I/O lock (a note changed meanwhile keeps its change) and the window is
// brought in line as apply_file does. While it is on its way the window
// refuses other file operations (relocation_pending()), and once the
// application's end ran (a quit) it moves nothing. `done` is called once, on
// the UI thread, with the error text or none; never when the window is gone
// by then, which leaves the notebook as it was. Any other operation is
// apply_file's, answered at once.
void relocate_file(Workspace& workspace, const std::filesystem::path& root, FileOperation operation,
    RelocationDone done);

// Carries the pins (in "pinned-notes.json" beside the preferences) of the
// moved documents from `old_root` to `new_root`. Returns the error line's
// text of a failure, PINS_UPDATE_FAILED and the error.
std::optional<std::string> relocate_document_settings(Workspace& workspace, const std::filesystem::path& old_root,
    const std::filesystem::path& new_root, std::span<const Relocation> pairs);

} // namespace tavrik_desktop::workspace::files
