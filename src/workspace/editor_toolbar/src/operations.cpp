/*
 * Derives the note toolbar's state from the workspace and carries out its requests. A command
 * becomes a script run in the note page, and a menu request becomes the block picker. Both go
 * through note_toolbar_state first, so a disabled toolbar also refuses here. show_editor_commands,
 * when called directly, checks only the modal window, the mode and the page.
 */
#include "tavrik_desktop/workspace/editor_toolbar/editor_toolbar.h"

#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/workspace/web_editor/block_picker.h"
#include "tavrik_desktop/workspace/web_editor/snapshot.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <nlohmann/json.hpp>

namespace tavrik_desktop::workspace::editor_toolbar {

using preferences::EditorMode;

NoteToolbarState note_toolbar_state(const Workspace& workspace)
{
    NoteToolbarState state;
    // The slot's accessor is not const; reading the page changes nothing.
    const web_editor::WebEditor* page = web_editor::note_page(const_cast<Workspace&>(workspace));
    if (!page)
        return state;
    state.enabled = workspace.pages.mode != EditorMode::Markdown && !workspace.sync_running && page->ready
        && workspace.session && workspace.session->writable();
    // Done even when `enabled` is false: a read-only notebook still reports the formatting at the
    // caret. For another document the defaults stay.
    if (web_editor::shows_current_document(workspace, *page)) {
        state.task_title = page->selection_in_task_title;
        state.formatting = page->selection_formatting;
    }
    return state;
}

void run_note_toolbar_command(Workspace& workspace, std::string_view command, QWidget& window)
{
    const NoteToolbarState state = note_toolbar_state(workspace);
    // "task" is the one command let through while the caret is in a task title.
    if (!state.enabled || (state.task_title && command != "task") || modal::is_open(&window))
        return;
    web_editor::WebEditor* page = web_editor::note_page(workspace);
    if (!page || !page->visible || page->pending_snapshot || !web_editor::shows_current_document(workspace, *page))
        return;
    if (page->webview)
        (void)page->webview->focus();
    // dump() adds the quotes and escapes, so bold arrives as runCommand("bold") and a quote inside
    // `command` cannot end the string.
    page->evaluate("window.tavrikEditor.runCommand(" + nlohmann::json(std::string(command)).dump() + ");");
}

void show_web_commands(Workspace& workspace, QPointF anchor, QWidget& window)
{
    if (note_toolbar_state(workspace).enabled)
        show_editor_commands(workspace, false, QRectF(anchor, QSizeF(0, 0)), window);
}

void show_editor_commands(Workspace& workspace, bool task_page, const QRectF& anchor, QWidget& window)
{
    if (modal::is_open(&window))
        return;
    // Split mode opens the note page's picker but not the task page's.
    if (task_page ? workspace.inspector.description_mode != EditorMode::Visual
                  : workspace.pages.mode == EditorMode::Markdown)
        return;
    web_editor::WebEditor* page = task_page ? web_editor::task_page(workspace) : web_editor::note_page(workspace);
    if (!page || !page->ready)
        return;
    web_editor::block_picker::open(workspace, task_page, page->generation, anchor, window);
}

} // namespace tavrik_desktop::workspace::editor_toolbar
