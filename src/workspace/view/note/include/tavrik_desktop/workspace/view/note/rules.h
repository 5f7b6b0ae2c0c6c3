// The note view's rules as pure values: what the document view shows, which
// drags the note takes, the toolbar's buttons and their states, the footer
// text, the plain body's mode and widths. The widgets only apply these.
// Any thread.
#pragma once

#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_notebook/path.h"
#include "tavrik_desktop/workspace/editor_toolbar/state.h"
#include "tavrik_desktop/workspace/web_editor/message.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tavrik_desktop::workspace::view::drag {
struct SidebarDrag;
}

namespace tavrik_desktop::workspace::view::note {

using preferences::EditorMode;
using preferences::PageSize;

// ----- The document view.
enum class DocumentBody : std::uint8_t { Canvas, TaskBoard, Note };
struct DocumentLayout {
    DocumentBody body = DocumentBody::Note;
    // The task inspector on the right (after a divider).
    bool task_inspector = false;
    // The version history panel "history-inspector", after the inspector.
    bool history_inspector = false;
    friend bool operator==(const DocumentLayout&, const DocumentLayout&) = default;
};
// A canvas takes the inspector of a selected task; a task list shows its
// board alone; a note takes the inspector, then the history.
DocumentLayout document_layout(bool canvas, bool task_list, bool task_selected, bool history_open);

// The width of a right-hand panel: the task-details width when set, else a
// third of the row; at most 65 % of the row, and never under 280 px.
int inspector_panel_width(std::optional<float> details_width, int row_width);

// ----- Drops.
// The open document's absolute path while the note takes drops: a notebook
// open, a document selected, the notebook writable and no sync running.
std::optional<std::filesystem::path> drop_target(const std::optional<std::filesystem::path>& root,
    const tavrik_notebook::NotebookPath* document, bool writable, bool sync_running);
// A document entry (not a folder, not a notebook) other than the open note:
// the paths compared component by component, letter case significant.
bool accepts_drop(const std::optional<std::filesystem::path>& target, const drag::SidebarDrag& drag);

// ----- The toolbar.
using tavrik_desktop::workspace::web_editor::NoteFormatting;
// What the page reports for the toolbar.
using editor_toolbar::NoteToolbarState;

enum class ActiveWhen : std::uint8_t { Never, Bold, Italic, BulletList, OrderedList };
struct ToolbarButton {
    std::string_view id;
    // Polish; the tooltip is its translation.
    std::string_view label;
    std::string_view command;
    // The icon's name, or empty for a letter ("B", "I", "S").
    std::string_view icon;
    std::string_view letter;
    ActiveWhen active_when = ActiveWhen::Never;
    // A divider follows the button.
    bool divider_after = false;
};
// The command buttons in their order ("note-bold" to "note-quote").
const std::array<ToolbarButton, 9>& toolbar_buttons();
inline constexpr std::string_view INSERT_BLOCK_ID = "note-insert-block";

// Enabled, and outside a task title unless it is "task".
bool command_enabled(const NoteToolbarState& state, std::string_view command);
// Drawn active: enabled and the formatting its button follows is on.
bool button_active(const NoteToolbarState& state, const ToolbarButton& button);

// ----- The footer: "Zapisano" when the texts are equal byte for byte, else
// "Niezapisane zmiany" (both shown untranslated).
std::string_view footer_text(std::string_view editor_text, std::string_view saved_text);
// The same for texts already known to differ (`unsaved`) or not.
std::string_view footer_text(bool unsaved);

// ----- The plain body.
// The fallback shows the source; a single-note window's visual mode too.
EditorMode shown_mode(bool markdown_fallback, EditorMode mode, bool note_window);
bool source_read_only(bool writable, bool sync_running);
// The page width in logical px (A5, A4 and US Letter at 96 px per inch).
double page_width(PageSize size);
// The preview's heading sizes: 38, 22, then 20 px.
int heading_size(int level);
// The preview's line height as a percentage of the text size.
inline constexpr int PREVIEW_LINE_HEIGHT_PERCENT = 155;
// The gap after a preview paragraph: 1.7 rem.
inline constexpr double PREVIEW_PARAGRAPH_GAP = 1.7 * 16.0;

} // namespace tavrik_desktop::workspace::view::note
