// Placing the window's three editor pages over their areas: the note page
// over the note area, the task-description page over the inspector's
// description field and the canvas card page over the card being edited.
// The views call these after every layout pass with the area in logical
// window pixels; each call creates the page on first use, styles it, loads
// its document when that changed, moves and shows it, and reacts when the
// page cannot start (the plain Markdown editor for the note page, the
// native description input for the task page, the end of card editing for
// the canvas page).
//
// UI thread only, inside the window's update of its Workspace.
#pragma once

#include "tavrik_desktop/workspace/web_editor/web_editor.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace tavrik_desktop::theme {
struct KitTheme;
}

namespace tavrik_desktop::workspace::web_editor {

// The caret into the note page's editor, in the mode the page shows.
inline constexpr std::string_view NOTE_FOCUS_SCRIPT
    = "requestAnimationFrame(() => document.querySelector(document.documentElement.dataset.editorMode === 'markdown' "
      "? '#markdown-source .cm-content' : '#editor .ProseMirror')?.focus())";
// The same, with the caret where the change the page's last text of the
// note made ends.
inline constexpr std::string_view NOTE_FOCUS_AT_CHANGE_SCRIPT
    = "requestAnimationFrame(() => window.tavrikEditor.focusAtChange())";
// Takes the page's own focus away, before a native input takes the keyboard.
inline constexpr std::string_view BLUR_SCRIPT = "document.activeElement?.blur()";

// The card being edited, as the canvas view knows it: its fill and text
// colours under the window's theme and its text as Markdown.
struct CanvasCard {
    WebEditor::Colour fill;
    WebEditor::Colour text;
    std::string markdown;
};

// What placing asks of the window and of the views built elsewhere. Every
// member has a working default, so a window or test overrides only what it
// replaces.
class PlacingPorts {
public:
    virtual ~PlacingPorts() = default;
    // Builds a page; default WebEditor::create on the engine.
    virtual tavrik_common::Result<std::unique_ptr<WebEditor>> create_page(
        QWidget& window, Workspace& workspace, PageLanguage language, EditorScope scope) const;
    // The window owns an open dialog; default modal::blocks_owner.
    virtual bool blocks_owner(const QWidget& window) const;
    // The canvas view: whether the shown canvas may be changed now. Default
    // false (no card is edited in a page); the canvas's setup_canvas puts
    // its canvas_editable here.
    virtual bool canvas_editable(const Workspace& workspace) const;
    // The canvas view: the card of the shown board with this identifier
    // (the first in board order), none when the board holds none (default).
    virtual std::optional<CanvasCard> canvas_card(
        const Workspace& workspace, const std::string& id, const theme::KitTheme& theme) const;
};

// The window's placing: installs `ports` (none: the defaults) and the
// page sync that ends navigation. A window whose wiring holds no ports
// places with the defaults.
void setup_placing(WindowWiring& wiring, std::shared_ptr<const PlacingPorts> ports = nullptr);

// The page colours of a kit theme; the note, task and canvas pages share
// them.
WebEditor::Theme page_theme(const theme::KitTheme& theme);

// Whether `page` holds the document (root, path): both compared component
// by component.
bool shows_document(const WebEditor& page, const std::filesystem::path& root, const std::filesystem::path& path);

// The note page at `area`. Nothing while the Markdown fallback is on or no
// document is open; creates the page on first use (with its start-up
// watch), and for a Markdown note places it over `area` less the toasts'
// corner and gives it the keyboard focus asked for by pages.pending_focus
// once it shows that note (with the caret at the change: once it holds the
// note's text). What the page shows is refresh_note_page's.
// Failures go to standard error and the fallback, or to the error line
// once the page is ready and loaded.
void place_editor(Workspace& workspace, const Bounds& area, QWidget& window);

// Makes the note page (hidden, with its start-up watch) before any
// note asks for it, so that the first note opened finds the engine started
// and the page loaded. Nothing where the window has its page or uses the
// Markdown fallback; a page that cannot be made is left for the first
// note's placement to report, as it would be without this call. Whether a
// page was made. UI thread.
bool start_note_page_early(Workspace& workspace, QWidget& window);

// What the window's refresh hands a ready note page while it may show: for
// a Markdown note, the style, and the open document when the page holds
// another document or other text (not while a snapshot request is
// pending); then, on a shown page, the focus at a change place_editor
// gives. Failures as place_editor's.
void refresh_note_page(Workspace& workspace);

// The styling and loading steps of refresh_note_page on a ready note page,
// with the page colours `theme`. An error is the page's refusal.
tavrik_common::VoidResult sync_web_editor(Workspace& workspace, const WebEditor::Theme& theme);

// A switch's new text handed to the shown note page at once: when the
// ready page is visible on another document than the open Markdown note
// (not a task list), and no snapshot is pending, the page is loaded now
// instead of after the window's next layout pass, so that its work starts
// while the window redraws. Placing follows as usual; a refusal is left to
// it. Navigation calls it last (WindowWiring::sync_page).
void sync_page(Workspace& workspace);

// The task page at `area`, or hidden without one. Not while no task is
// selected, task pages failed, a sync runs or a dialog is open; loads the
// description input's text for the selected task, read-only for a notebook
// bound as "viewer". A failure turns task pages off for the window.
void place_task_web_editor(Workspace& workspace, const std::optional<Bounds>& area, QWidget& window);

// Takes the keyboard away from the pages (the task page, else the note
// page) so that a native input can have it; failures are ignored.
void focus_native_task_input(Workspace& workspace);

// The style object of the canvas page for `card`.
nlohmann::ordered_json canvas_style(const CanvasCard& card, const WebEditor::Theme& theme,
    const preferences::Preferences& preferences, double zoom);

// The canvas card page over the edited card at `area` (not trimmed for
// toasts). Hidden when the card may not be edited in it; creates the page
// on first use; once ready, sends the style when it changed, loads the
// card's text once per edit (then focuses it and runs a pending command),
// and places it. A failure ends the card's editing with the error's text
// on the error line.
void place_canvas_editor(Workspace& workspace, const Bounds& area, QWidget& window);
// Hides the canvas card page; it stays for the next edit.
void hide_canvas_editor(Workspace& workspace);

} // namespace tavrik_desktop::workspace::web_editor
