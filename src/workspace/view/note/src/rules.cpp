/*
 * Decides how the note view looks and what it permits: which body and side panels show, where a
 * drop may land, how toolbar buttons behave, and the texts and sizes used. The functions keep no
 * changing state and answer from their arguments, apart from the constant button table.
 * command_enabled is the gate that button_active passes first, so a disabled button is not drawn
 * as active.
 */
#include "tavrik_desktop/workspace/view/note/rules.h"

#include "tavrik_desktop/workspace/view/drag/sidebar_drag.h"

#include <algorithm>
#include <cmath>

namespace tavrik_desktop::workspace::view::note {

// A canvas wins over a task list. History shows only beside a note, and the task board has neither
// panel.
DocumentLayout document_layout(bool canvas, bool task_list, bool task_selected, bool history_open)
{
    if (canvas)
        return { DocumentBody::Canvas, task_selected, false };
    if (task_list)
        return { DocumentBody::TaskBoard, false, false };
    return { DocumentBody::Note, task_selected, history_open };
}

// Without a chosen width the panel takes a third of the row: 333 of 1000. A wish for 800 there is
// cut to 650. The minimum is applied last and wins: a row of 400 allows 260 but gets 280.
int inspector_panel_width(std::optional<float> details_width, int row_width)
{
    const double wanted = details_width ? static_cast<double>(*details_width) : row_width / 3.0;
    const double widest = row_width * 0.65;
    return static_cast<int>(std::lround(std::max(280.0, std::min(wanted, widest))));
}

std::optional<std::filesystem::path> drop_target(const std::optional<std::filesystem::path>& root,
    const tavrik_notebook::NotebookPath* document, bool writable, bool sync_running)
{
    if (!root || !document || !writable || sync_running)
        return std::nullopt;
    return *root / document->as_path();
}

// Only a document can be dropped, and not onto itself. Paths are compared as written, without
// asking the file system.
bool accepts_drop(const std::optional<std::filesystem::path>& target, const drag::SidebarDrag& drag)
{
    const drag::SidebarDrag::Entry* entry = drag.entry();
    if (!target || !entry || !entry->is_document)
        return false;
    // path's equality compares component by component, bytes as they are.
    return entry->root / entry->path.as_path() != *target;
}

// Built on first use and kept for the whole run, so the reference stays valid.
const std::array<ToolbarButton, 9>& toolbar_buttons()
{
    static const std::array<ToolbarButton, 9> buttons { {
        { "note-bold", "Pogrubienie", "bold", "", "B", ActiveWhen::Bold, false },
        { "note-italic", "Kursywa", "italic", "", "I", ActiveWhen::Italic, false },
        { "note-strike", "Przekreślenie", "strike", "", "S", ActiveWhen::Never, false },
        { "note-inline-code", "Kod w tekście", "inlineCode", "code", "", ActiveWhen::Never, true },
        { "note-heading", "Nagłówek", "heading1", "heading-1", "", ActiveWhen::Never, false },
        { "note-bullets", "Lista punktowana", "bulletList", "list", "", ActiveWhen::BulletList, false },
        { "note-numbered", "Lista numerowana", "orderedList", "list-ordered", "", ActiveWhen::OrderedList, false },
        { "note-task", "Zadanie", "task", "list-checks", "", ActiveWhen::Never, false },
        { "note-quote", "Cytat", "quote", "quote", "", ActiveWhen::Never, true },
    } };
    return buttons;
}

// In a task's title only the command spelled exactly "task" remains.
bool command_enabled(const NoteToolbarState& state, std::string_view command)
{
    return state.enabled && (!state.task_title || command == "task");
}

bool button_active(const NoteToolbarState& state, const ToolbarButton& button)
{
    if (!command_enabled(state, button.command))
        return false;
    switch (button.active_when) {
    case ActiveWhen::Never: return false;
    case ActiveWhen::Bold: return state.formatting.bold;
    case ActiveWhen::Italic: return state.formatting.italic;
    case ActiveWhen::BulletList: return state.formatting.bulletList;
    case ActiveWhen::OrderedList: return state.formatting.orderedList;
    }
    // Reached only by a value outside the enumerators.
    return false;
}

std::string_view footer_text(std::string_view editor_text, std::string_view saved_text)
{
    return footer_text(editor_text != saved_text);
}

std::string_view footer_text(bool unsaved) { return unsaved ? "Niezapisane zmiany" : "Zapisano"; }

// The fallback overrides the chosen mode; a note window replaces only Visual.
EditorMode shown_mode(bool markdown_fallback, EditorMode mode, bool note_window)
{
    if (markdown_fallback || (note_window && mode == EditorMode::Visual))
        return EditorMode::Markdown;
    return mode;
}

bool source_read_only(bool writable, bool sync_running) { return !writable || sync_running; }

// Widths in pixels at 96 to the inch: A4 is 210 mm, and 210 / 25.4 * 96 gives 793.7008.
double page_width(PageSize size)
{
    switch (size) {
    case PageSize::Automatic: return 900.0;
    case PageSize::A5: return 559.3701;
    case PageSize::A4: return 793.7008;
    case PageSize::Letter: return 816.0;
    }
    return 900.0;
}

// Any level other than 1 or 2, zero and negative ones included, gets 20.
int heading_size(int level)
{
    if (level == 1)
        return 38;
    if (level == 2)
        return 22;
    return 20;
}

} // namespace tavrik_desktop::workspace::view::note
