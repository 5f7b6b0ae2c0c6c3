// Closing a notebook of the sidebar (or the Markdown file opened on its
// own), and discarding a notebook: its whole folder moved to the system's
// trash, from where the user can restore it. The checks keep that move from
// ever taking more than one notebook's folder. UI thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::files {

// Polish sources, translated where shown.
inline constexpr std::string_view ALREADY_CLOSED = "Ten zeszyt jest już zamknięty.";
inline constexpr std::string_view CLOSE_FAILED = "Nie udało się zamknąć zeszytu.";
inline constexpr std::string_view ONLY_NOTEBOOK_FOLDER = "Do Kosza można przenieść tylko folder pojedynczego zeszytu.";
inline constexpr std::string_view CLOSE_NESTED_FIRST
    = "Zamknij zagnieżdżone zeszyty i osobno otwarte pliki przed usunięciem tego zeszytu.";

enum class SystemTrash : bool { No, Yes };

// "Zamknij zeszyt" / "Zamknij plik": nothing during a sync run; after the
// editor snapshot gate, close_notebook_now without the trash, a failure in
// the error line.
void close_notebook(Workspace& workspace, QWidget& window, const std::filesystem::path& root);
// "Usuń zeszyt": nothing during a sync run; after the snapshot gate, and
// unless a dialog is open or the inspector may not be left, asks on
// `window`; its confirmation runs close_notebook_now with the trash (an
// answer after the workspace went does nothing).
void confirm_trash_notebook(Workspace& workspace, QWidget& window, const std::filesystem::path& root);

// Closes the listed notebook at `root`, after saving the open document when
// it is that notebook's; with the trash, its folder goes first (checked by
// check_trash_target under the notebook I/O lock). Every failure (the
// translated text) leaves the window's notebooks, sidebar, inspector and
// bindings as they were. Closing the open notebook opens the next listed one
// that exists and opens, or leaves the window without a notebook. The sync
// bindings of a trashed notebook are forgotten through the window's port.
[[nodiscard]] std::optional<std::string> close_notebook_now(Workspace& workspace, const std::filesystem::path& root,
    SystemTrash trash);

// Whether `root` may go to the system's trash: a real folder (not a link,
// not reached through one), not "/" or a top-level folder, not the home
// folder nor one of its standard folders, holding none of `open_roots` but
// itself nor `single_document`. The translated refusal, or nothing. Reads the
// file system only.
[[nodiscard]] std::optional<std::string> check_trash_target(const std::filesystem::path& root,
    const std::vector<std::filesystem::path>& open_roots, const std::optional<std::filesystem::path>& single_document);

} // namespace tavrik_desktop::workspace::files
