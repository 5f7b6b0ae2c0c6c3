#include "tavrik_desktop/workspace/web_editor/placing.h"
#include "tavrik_desktop/workspace/saving.h"

#include "tavrik_core/images.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/toast/geometry.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/titles.h"
#include "tavrik_markdown/task_file.h"
#include "tavrik_notebook/notebook.h"

#include <QtCore/QRect>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tavrik_desktop::workspace::web_editor {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;
using tavrik_common::VoidResult;

namespace {

tavrik_common::Error refused()
{
    return make_error(ErrorKind::Other, "evaluation refused");
}

std::string compact(const nlohmann::ordered_json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void write_standard_error(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

PageLanguage page_language(const preferences::Preferences& preferences)
{
    return preferences.language == preferences::Language::English ? PageLanguage::English : PageLanguage::Polish;
}

WebEditor::Colour colour(const theme::Hsla& hsla)
{
    const theme::Rgb rgb = theme::to_rgb(hsla);
    return { rgb.r, rgb.g, rgb.b };
}

int to_int(float value)
{
    if (std::isnan(value))
        return 0;
    const double rounded = std::round(static_cast<double>(value));
    return static_cast<int>(std::clamp(rounded, static_cast<double>(std::numeric_limits<int>::min() / 2),
        static_cast<double>(std::numeric_limits<int>::max() / 2)));
}

// The area less the corner the in-app toasts take.
Bounds without_toasts(const Bounds& area, const QWidget& window)
{
    const QRect page(to_int(area.x), to_int(area.y), std::max(0, to_int(area.width)), std::max(0, to_int(area.height)));
    const QRect kept = toast::editor_bounds(page, window.size());
    if (kept == page)
        return area;
    return { static_cast<float>(kept.x()), static_cast<float>(kept.y()), static_cast<float>(kept.width()),
        static_cast<float>(kept.height()) };
}

// The window's ports, held for a call.
std::shared_ptr<const PlacingPorts> ports_of(const Workspace& workspace)
{
    if (auto installed = workspace.wiring().placing)
        return installed;
    static const auto defaults = std::make_shared<const PlacingPorts>();
    return defaults;
}

// The note page failed while styling, loading, placing or focusing. A page
// that never got going gives way to the plain editor; one that shows the
// note keeps it and says why on the error line.
void note_page_failed(Workspace& workspace, const tavrik_common::Error& error)
{
    WebEditor* page = note_page(workspace);
    if (!page || !page->ready || !page->document) {
        write_standard_error("Tavrik editor: could not attach WebView: " + error.message + "\n");
        use_markdown_fallback(workspace);
        return;
    }
    workspace.error = "Błąd edytora WebView: " + error.message;
    workspace.notify();
}

// The task page failed: it goes for good, and the description is edited in
// the native input.
void task_page_failed(Workspace& workspace, const tavrik_common::Error& error)
{
    workspace.pages.task.reset();
    workspace.pages.task_failed = true;
    workspace.inspector.description_mode = preferences::EditorMode::Markdown;
    workspace.error = "Błąd edytora opisu: " + error.message;
    workspace.notify();
}

// The canvas page failed: the card's editing ends, the page stays hidden.
void canvas_page_failed(Workspace& workspace, WebEditor& page, const tavrik_common::Error& error)
{
    workspace.canvas.editing.reset();
    page.hide();
    workspace.error = error.message;
    workspace.notify();
}

} // namespace

tavrik_common::Result<std::unique_ptr<WebEditor>> PlacingPorts::create_page(
    QWidget& window, Workspace& workspace, PageLanguage language, EditorScope scope) const
{
    return WebEditor::create(window, workspace, language, scope);
}

bool PlacingPorts::blocks_owner(const QWidget& window) const
{
    return modal::blocks_owner(&window);
}

bool PlacingPorts::canvas_editable(const Workspace&) const
{
    return false;
}

std::optional<CanvasCard> PlacingPorts::canvas_card(const Workspace&, const std::string&, const theme::KitTheme&) const
{
    return std::nullopt;
}

void setup_placing(WindowWiring& wiring, std::shared_ptr<const PlacingPorts> ports)
{
    wiring.placing = ports ? std::move(ports) : std::make_shared<const PlacingPorts>();
    wiring.sync_page = sync_page;
}

WebEditor::Theme page_theme(const theme::KitTheme& kit)
{
    WebEditor::Theme theme;
    theme.dark = kit.is_dark();
    theme.background = colour(kit.colours.background);
    theme.foreground = colour(kit.colours.foreground);
    theme.secondary = colour(kit.colours.secondary);
    theme.primary = colour(kit.colours.primary);
    theme.primary_foreground = colour(kit.colours.primary_foreground);
    theme.danger = colour(kit.colours.danger);
    return theme;
}

bool shows_document(const WebEditor& page, const std::filesystem::path& root, const std::filesystem::path& path)
{
    // path's == compares component by component.
    return page.document && page.document->first == root && page.document->second == path;
}

// ----- The note page.

VoidResult sync_web_editor(Workspace& workspace, const WebEditor::Theme& theme)
{
    WebEditor* page = note_page(workspace);
    if (!page || !page->ready || !workspace.session || !workspace.session->editor())
        return {};
    const NotebookSession& session = *workspace.session;
    const auto& editor = *session.editor();
    // A note whose file cannot be written is shown read-only from the start:
    // typing into it would only lead to a save that fails.
    const bool read_only = !session.writable() || document_read_only(workspace);
    const std::filesystem::path& root = session.notebook().root();
    const NotebookPath& document = editor.document.path();
    const std::filesystem::path path = document.as_path();
    const bool same_document = shows_document(*page, root, path);
    // A read-only note switched to is made so once the page has its text:
    // the page may still hold keys typed into the note left, which stay that
    // note's until the new one is drawn, and a read-only style before the
    // switch would end the hold on the note left and drop them.
    const bool shown_writable = page->applied_style && !page->applied_style->value("readonly", false);
    const bool read_only_after_text = read_only && !same_document && !page->pending_snapshot && shown_writable;
    if (auto styled = page->apply_style(
            theme, workspace.preferences, workspace.pages.mode, false, read_only && !read_only_after_text);
        !styled)
        return styled;
    // The answer of a pending request refers to what the page shows now.
    if (page->pending_snapshot)
        return {};
    if (same_document && page->text == editor.text)
        return {};
    // Another note's outline is not this one's; the same note keeps its own
    // until the page reports the new one.
    if (!same_document)
        page->outline.clear();
    std::optional<std::filesystem::path> cover;
    if (auto link = tavrik_core::images::cover(editor.text))
        cover = std::filesystem::path(*link);
    if (auto loaded = page->load_text(root, path, editor.text, note_title(document), cover, std::nullopt); !loaded)
        return loaded;
    page->document = { root, path };
    if (read_only_after_text)
        return page->apply_style(theme, workspace.preferences, workspace.pages.mode, false, true);
    return {};
}

namespace {

// The keyboard focus asked for by pages.pending_focus, once the ready page
// shows that note (and holds its text, for a caret at the change).
void take_pending_focus(Workspace& workspace, WebEditor& page)
{
    const auto& wanted = workspace.pages.pending_focus;
    if (!page.ready || !wanted || !shows_document(page, wanted->first, wanted->second.as_path()))
        return;
    const bool at_change = workspace.pages.pending_caret == EditorPages::Caret::AtChange;
    // The focus script comes after the load of that text, which sets where
    // the change ends.
    if (at_change && (!workspace.session || !workspace.session->editor() || page.text != workspace.session->editor()->text))
        return;
    workspace.pages.pending_focus.reset();
    workspace.pages.pending_caret = EditorPages::Caret::Kept;
    if (!page.webview || !page.webview->focus()) {
        note_page_failed(workspace, make_error(ErrorKind::Other, "focus refused"));
        return;
    }
    if (!page.webview->evaluate(std::string(at_change ? NOTE_FOCUS_AT_CHANGE_SCRIPT : NOTE_FOCUS_SCRIPT)))
        note_page_failed(workspace, refused());
}

} // namespace

void place_editor(Workspace& workspace, const Bounds& area, QWidget& window)
{
    if (workspace.pages.markdown_fallback || !workspace.session || !workspace.session->editor())
        return;
    if (!workspace.pages.note) {
        auto created = ports_of(workspace)->create_page(
            window, workspace, page_language(workspace.preferences), EditorScope::Document);
        if (!take_note_page(workspace, std::move(created)))
            return;
    }
    // Canvases and other documents are never shown in the note page.
    if (!workspace.session->editor()->document.path().is_markdown())
        return;
    WebEditor* page = note_page(workspace);
    if (auto placed = page->place(without_toasts(area, window), window); !placed) {
        note_page_failed(workspace, placed.error());
        return;
    }
    take_pending_focus(workspace, *page);
}

bool start_note_page_early(Workspace& workspace, QWidget& window)
{
    if (workspace.pages.note || workspace.pages.markdown_fallback)
        return false;
    auto created = ports_of(workspace)->create_page(
        window, workspace, page_language(workspace.preferences), EditorScope::Document);
    // No fallback and no message here: nothing was asked of the page yet.
    if (!created)
        return false;
    workspace.pages.note = into_slot(std::move(created.value()));
    watch_note_page(workspace);
    return true;
}

void refresh_note_page(Workspace& workspace)
{
    WebEditor* page = note_page(workspace);
    if (!page || !page->ready || workspace.pages.markdown_fallback || !workspace.session || !workspace.session->editor()
        || !workspace.session->editor()->document.path().is_markdown())
        return;
    if (auto synced = sync_web_editor(workspace, page_theme(theme::kit())); !synced) {
        note_page_failed(workspace, synced.error());
        return;
    }
    // The focus at a change follows the text's load; the layout may not
    // place the page again after it.
    if (page->visible && workspace.pages.pending_caret == EditorPages::Caret::AtChange)
        take_pending_focus(workspace, *page);
}

void sync_page(Workspace& workspace)
{
    WebEditor* page = note_page(workspace);
    if (!page || !page->ready || !page->visible || page->pending_snapshot || workspace.pages.markdown_fallback
        || !workspace.session || !workspace.session->editor())
        return;
    const auto& editor = *workspace.session->editor();
    const NotebookPath& document = editor.document.path();
    if (!document.is_markdown() || is_task_list_document(document, editor.text))
        return;
    if (shows_document(*page, workspace.session->notebook().root(), document.as_path()))
        return;
    (void)sync_web_editor(workspace, page_theme(theme::kit()));
}

// ----- The task page.

void place_task_web_editor(Workspace& workspace, const std::optional<Bounds>& area, QWidget& window)
{
    if (!area) {
        if (WebEditor* page = task_page(workspace))
            page->hide();
        return;
    }
    if (!workspace.inspector.selected_task || workspace.pages.task_failed || workspace.sync_running
        || ports_of(workspace)->blocks_owner(window))
        return;
    const TaskReference& task = *workspace.inspector.selected_task;
    const TaskKey key { task.root, task.id };
    // A task with its own file shows that file's body; a positional one the
    // document that holds it.
    const std::filesystem::path document = tavrik_markdown::task_file::valid_task_id(task.id)
        ? std::filesystem::path(tavrik_notebook::managed::METADATA_FOLDER) / tavrik_notebook::managed::TASKS
            / (task.id + ".md")
        : task.document.as_path();
    const bool read_only = !workspace.sync_config.writable(task.root);

    if (!workspace.pages.task) {
        auto created
            = ports_of(workspace)->create_page(window, workspace, page_language(workspace.preferences), EditorScope::Task);
        if (!take_task_page(workspace, std::move(created)))
            return;
    }
    TaskWebEditor& slot = *workspace.pages.task;
    WebEditor& page = *slot.editor;
    if (page.ready) {
        if (auto styled = page.apply_style(
                page_theme(theme::kit()), workspace.preferences, workspace.inspector.description_mode, true, read_only);
            !styled) {
            task_page_failed(workspace, styled.error());
            return;
        }
        if (!page.pending_snapshot) {
            const std::string text
                = workspace.inspector.description_input ? workspace.inspector.description_input->text().toStdString() : std::string();
            if (!(slot.task == key && page.text == text)) {
                if (auto loaded = page.load_text(task.root, document, text, std::string(), std::nullopt, task.id);
                    !loaded) {
                    task_page_failed(workspace, loaded.error());
                    return;
                }
                slot.task = key;
            }
        }
    }
    if (auto placed = page.place(without_toasts(*area, window), window); !placed)
        task_page_failed(workspace, placed.error());
}

void focus_native_task_input(Workspace& workspace)
{
    WebEditor* page = task_page(workspace);
    if (!page)
        page = note_page(workspace);
    if (!page || !page->webview)
        return;
    (void)page->webview->evaluate(std::string(BLUR_SCRIPT));
    (void)page->webview->release_focus();
}

// ----- The canvas card page.

nlohmann::ordered_json canvas_style(const CanvasCard& card, const WebEditor::Theme& theme,
    const preferences::Preferences& preferences, double zoom)
{
    // The surface and accent colours are the ones the note page gets.
    nlohmann::ordered_json theme_object = {
        { "background", hex(card.fill) },
        { "foreground", hex(card.text) },
        { "surface", hex(theme.secondary) },
        { "surfaceForeground", hex(theme.foreground) },
        { "dark", theme.dark },
        { "accent", hex(theme.primary) },
        { "accentForeground", hex(theme.primary_foreground) },
        { "error", hex(theme.danger) },
    };
    const double size = 14.0 * zoom;
    nlohmann::ordered_json settings = {
        { "editor_mode", "visual" },
        { "note_header", false },
        { "page_size", "default" },
        { "font_family", note_font_word(preferences.note_font) },
        { "font_size", std::isnan(size) ? 8.0 : std::max(8.0, size) },
        { "language", preferences.language == preferences::Language::English ? "en" : "pl" },
        { "task_add_hint", false },
        { "task_mode", "simple" },
    };
    return { { "theme", std::move(theme_object) }, { "settings", std::move(settings) } };
}

void hide_canvas_editor(Workspace& workspace)
{
    if (WebEditor* page = canvas_page(workspace))
        page->hide();
}

void place_canvas_editor(Workspace& workspace, const Bounds& area, QWidget& window)
{
    const auto held = ports_of(workspace);
    const PlacingPorts& ports = *held;
    CanvasState& canvas = workspace.canvas;
    const theme::KitTheme& kit = theme::kit();
    std::optional<CanvasCard> card;
    if (ports.canvas_editable(workspace) && canvas.editing && canvas.key && workspace.session
        && workspace.session->editor()
        && canvas.key->names(workspace.session->notebook().root(), workspace.session->editor()->document.path()))
        card = ports.canvas_card(workspace, canvas.editing->id, kit);
    if (!card) {
        hide_canvas_editor(workspace);
        return;
    }
    const bool load_due = !canvas.editing->loaded;

    if (!workspace.pages.canvas) {
        auto created = ports.create_page(window, workspace, page_language(workspace.preferences), EditorScope::Canvas);
        // The next edit of a card tries again.
        if (!created)
            canvas.editing.reset();
        if (!take_canvas_page(workspace, std::move(created)))
            return;
    }
    WebEditor& page = *canvas_page(workspace);
    if (!page.ready)
        return;

    const nlohmann::ordered_json style = canvas_style(*card, page_theme(kit), workspace.preferences, canvas.camera.zoom);
    nlohmann::json plain = nlohmann::json::parse(style.dump());
    if (!(page.applied_style && *page.applied_style == plain)) {
        const std::string script = "window.tavrikEditor.setTheme(" + compact(style["theme"])
            + ");window.tavrikEditor.setSettings(" + compact(style["settings"]) + ");";
        if (!page.webview || !page.webview->evaluate(script)) {
            canvas_page_failed(workspace, page, refused());
            return;
        }
        page.applied_style = std::move(plain);
    }

    const std::string card_id = canvas.editing->id;
    if (load_due) {
        if (auto loaded
            = page.load_text(canvas.key->root, canvas.key->path.as_path(), card->markdown, std::string(), std::nullopt, card_id);
            !loaded) {
            canvas_page_failed(workspace, page, loaded.error());
            return;
        }
        // What the page answers a snapshot with while the card text is
        // unchanged: the text as loaded, not the page's rewrite of it.
        const std::string globals = "window.tavrikCanvasGeneration = " + std::to_string(page.generation)
            + "; window.tavrikCanvasOriginal = " + compact(nlohmann::ordered_json(card->markdown))
            + "; window.tavrikCanvasBaseline = window.tavrikEditor.getMarkdown(false); "
              "window.tavrikEditor.setReadonly(false);";
        if (!page.webview || !page.webview->evaluate(globals)) {
            canvas_page_failed(workspace, page, refused());
            return;
        }
    }

    if (auto placed = page.place(area, window); !placed) {
        canvas_page_failed(workspace, page, placed.error());
        return;
    }

    if (load_due) {
        if (page.webview)
            (void)page.webview->focus();
        std::string command;
        if (canvas.editing && canvas.editing->pending_format)
            command = "window.tavrikEditor.runCommand("
                + compact(nlohmann::ordered_json(*canvas.editing->pending_format)) + ");";
        page.evaluate("requestAnimationFrame(() => { document.querySelector('.ProseMirror')?.focus(); " + command + " });");
        if (canvas.editing) {
            canvas.editing->loaded = true;
            canvas.editing->pending_format.reset();
        }
    }
}

} // namespace tavrik_desktop::workspace::web_editor
