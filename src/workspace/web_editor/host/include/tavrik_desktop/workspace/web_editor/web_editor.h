// The host's record of one editor page: the web view laid over a workspace
// window, its message pump, the asset mapping it shares with the asset
// scheme, and the operations that load, style and place it.
//
// UI thread only, except where a comment says otherwise. The web engine's
// headers stay in the .cpp files: the view is behind PageView.
#pragma once

#include "tavrik_common/result.h"
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/workspace/web_editor/snapshot_continuation.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_desktop/workspace/web_editor/message.h"
#include "tavrik_desktop/workspace/web_editor/page.h"
#include "tavrik_desktop/workspace/web_editor/scheme_handlers.h"

#include <nlohmann/json.hpp>

#include <QtCore/QPointF>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QObject;
class QWebEngineProfile;
class QWidget;

namespace tavrik_desktop::workspace::web_editor {

namespace detail {
class MessagePump;
}

// Registers the editor and asset schemes with the web engine. Must run once,
// before the QApplication is built.
void register_schemes();

// What the engine is told about drawing, before the QApplication is built.
struct Rendering {
    // Extra switches for the engine's browser ("--disable-gpu"), appended to
    // what the user's own QTWEBENGINE_CHROMIUM_FLAGS say; empty for none.
    std::string engine_switches;
    // The view's scene graph backend ("software"), or empty to keep it.
    std::string scene_backend;
    friend bool operator==(const Rendering&, const Rendering&) = default;
};
// Without a GPU (no render node) the GL there is would be a software
// rasteriser: the engine and its view then draw in software themselves,
// which looks the same and spares the rasteriser's memory. What the user
// set keeps: a "--disable-gpu" or "--enable-gpu" switch of their own, or a
// scene backend of their own, is left alone.
Rendering choose_rendering(bool has_gpu, std::string_view user_switches, std::string_view user_backend);
// choose_rendering for this machine (/dev/dri/renderD*, /dev/nvidia0) and environment,
// applied to the environment.
void apply_rendering();

// The process's one web profile, on "$XDG_DATA_HOME/Tavrik Desktop/WebView2"
// and shared by every page; made on first use and never deleted, so it
// outlives every page. Fails with "Missing LocalAppData" when the data
// folder is unknown.
tavrik_common::Result<QObject*> shared_profile();

// Installs on `profile` the handlers of the editor and asset schemes that
// the shared profile has: each request is answered by the schemes served
// under its host (a page's label), else refused. UI thread.
void install_scheme_handlers(QWebEngineProfile& profile);

// Serves `editor` and `asset` under the host `label` to those handlers for
// as long as the returned value is held (a page of WebEditor is served so
// for its lifetime). Any thread.
std::shared_ptr<const void> serve_schemes(const std::string& label, EditorSchemeHandler editor,
    AssetSchemeHandler asset);

// A rectangle in logical window pixels.
struct Bounds {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    friend bool operator==(const Bounds&, const Bounds&) = default;
};

// What the record asks of its native view: the engine's view in the program,
// a recorder in tests.
class PageView {
public:
    virtual ~PageView() = default;
    // Hands a script to the page (its result is never read); false when the
    // page refuses it: not loaded yet, or its render process has ended.
    virtual bool evaluate(const std::string& script) = 0;
    // Hands scripts to the page in order, one an event-loop turn, each made
    // when its turn comes; scripts handed over later come after them. False
    // when the page refuses scripts, as evaluate. A view without turns of
    // its own hands them all over at once.
    virtual bool evaluate_in_turns(std::vector<std::function<std::string()>> scripts)
    {
        for (const auto& script : scripts)
            if (!evaluate(script()))
                return false;
        return true;
    }
    // Logical window pixels.
    virtual void set_geometry(int x, int y, int width, int height) = 0;
    virtual void set_visible(bool visible) = 0;
    // Gives the view keyboard focus; false when it cannot take it.
    virtual bool focus() = 0;
    // Moves keyboard focus from the view (or what it holds) back to the
    // host window; false when there is no view.
    virtual bool release_focus() = 0;
    // The key presses handed to the page's view since its page started
    // loading; they reach the page apart from the scripts, and may come
    // after a script evaluated later. 0 for a view that does not count.
    virtual std::uint64_t keys_delivered() const { return 0; }
    // The most of them the page has said it has seen (in the count its
    // messages carry).
    virtual std::uint64_t keys_seen() const { return 0; }
};

// Where the window's tooltips keep clear of the native view (which would
// cover them); only the rectangle is recorded.
struct TooltipExclusion {
    std::optional<Bounds> area;
};

// A note the window switched away from while its page was still asked for
// the note's text: the answer that carries this generation and token is the
// text of `document` in the notebook at `root`; `base` is the text the window
// last had of the page for it.
struct LeftNote {
    std::uint64_t generation = 0;
    std::uint64_t token = 0;
    std::filesystem::path root;
    std::filesystem::path document;
    std::string base;
    // The wait for the answer ended: an answer that still comes is saved
    // all the same, but nothing waits for it.
    bool timed_out = false;
};


// The page's record. The first four members own resources; dropping the
// record closes the view first, then the tooltip registration, the pump
// (queued messages are dropped unhandled) and its share of the mapping; a
// pending snapshot continuation is dropped without running.
class WebEditor {
public:
    ~WebEditor();
    WebEditor(const WebEditor&) = delete;
    WebEditor& operator=(const WebEditor&) = delete;

    // Builds a workspace page in `window`: messages go to the workspace's
    // handler of `scope` (its wiring's page_handler). Errors: "Missing
    // LocalAppData", or the engine's. Nothing is left behind on failure.
    static tavrik_common::Result<std::unique_ptr<WebEditor>> create(
        QWidget& window, Workspace& workspace, PageLanguage language, EditorScope scope);

    // The owner's handler of one message: (owner, message, window).
    using MessageHandler = std::function<void(QObject&, PageMessage, QWidget&)>;
    // create() for any owner (the history preview has its own): the pump
    // hands each message to `handler` while `owner` and `window` live. A
    // render process that ends reaches `handler` as an "error" message.
    static tavrik_common::Result<std::unique_ptr<WebEditor>> with_messages(
        QWidget& window, QObject& owner, MessageHandler handler, PageLanguage language, EditorScope scope);

    // The record around a view that already exists, with its pump started:
    // with_messages() passes the engine's view, tests a recorder. `label`
    // and `mapping` are those the view's schemes serve.
    static std::unique_ptr<WebEditor> assemble(EditorScope scope, std::string label,
        std::shared_ptr<AssetMapping> mapping, std::unique_ptr<PageView> view, QWidget& window, QObject& owner,
        MessageHandler handler);
    // The handler create() gives the pump: the workspace's handler of
    // `scope`, looked up in its wiring for every message.
    static MessageHandler workspace_handler(EditorScope scope);
    // A fresh page host label: "p" and 16 lowercase hex digits.
    static std::string new_label();

    // ----- Operations.
    // Loads a document: the asset mapping is written first (it stays even if
    // the script is refused), then "setSession" gets the next generation. A
    // long text goes to the page in parts, a script each, in turns of their
    // own (a script's text crosses to the page on the UI thread, all of it).
    // On success the generation is raised, `text` set and the selection
    // state reset. `query` is the task or card id.
    tavrik_common::VoidResult load_text(const std::filesystem::path& notebook_root,
        const std::filesystem::path& document_path, const std::string& markdown, const std::string& title,
        const std::optional<std::filesystem::path>& cover, const std::optional<std::string>& query);

    // An sRGB colour, each channel 0 to 1.
    struct Colour {
        float red = 0;
        float green = 0;
        float blue = 0;
        friend bool operator==(const Colour&, const Colour&) = default;
    };
    // The window theme's colours the page takes.
    struct Theme {
        bool dark = false;
        Colour background;
        Colour foreground;
        Colour secondary;
        Colour primary;
        Colour primary_foreground;
        Colour danger;
    };
    // Sends theme, settings and read-only state together, unless they equal
    // what was last sent. The task page shows no note header and no add-task
    // hint, on the secondary colour.
    tavrik_common::VoidResult apply_style(const Theme& theme, const preferences::Preferences& preferences,
        preferences::EditorMode mode, bool task_page, bool read_only);

    // Shows the view at `bounds` (logical window pixels) once the page is
    // ready; a height of 0 or less hides it. `scale` is the window's device
    // pixel ratio: the placement is redone when it changes.
    tavrik_common::VoidResult place(const Bounds& bounds, double scale, QWidget* window = nullptr);
    // As place() with the window's own scale.
    tavrik_common::VoidResult place(const Bounds& bounds, QWidget& window);
    void hide();
    // hide(), and forgets the document unless a snapshot is pending.
    void leave_document();
    // Runs a script; a refusal is dropped.
    void evaluate(const std::string& script);
    // The window point for a popup the page asked for at (x, y); the page
    // origin plus (24, 40) without coordinates; `mouse` when not placed.
    QPointF menu_anchor(const posted::PagePoint& at, QPointF mouse) const;
    QPointF menu_anchor(const posted::PagePoint& at, QWidget& window) const;

    // ----- State (see the operations for who changes what).
    std::unique_ptr<PageView> webview;
    std::shared_ptr<TooltipExclusion> tooltip_exclusion = std::make_shared<TooltipExclusion>();
    std::unique_ptr<detail::MessagePump, void (*)(detail::MessagePump*)> message_pump;
    std::shared_ptr<AssetMapping> asset_mapping;
    std::optional<std::pair<std::filesystem::path, std::filesystem::path>> document;
    std::optional<std::pair<std::uint64_t, SnapshotContinuation>> pending_snapshot;
    // Whether the pending request was made with `finish` (see the snapshot
    // gate): its action takes the same road past a page that ended.
    bool pending_finish = false;
    // Requests made as the window switched away from a note without waiting
    // (see the snapshot gate): their answers are saved as the notes left's.
    std::vector<LeftNote> left_notes;
    // Notes the page answered for and the window then left, the latest
    // last, each with the text answered as its base: the keys typed into
    // them after the answer, which the page held, come as their "held-keys"
    // (see the snapshot gate).
    std::vector<LeftNote> answered_notes;
    std::string text;
    // The note page's report whose text `text` is, and that text's size,
    // while `text` came from it (the text a load gives counts as report 0
    // of its session); whatever else sets `text` resets it.
    struct HeldReport {
        std::uint64_t revision = 0;
        std::size_t bytes = 0;
    };
    std::optional<HeldReport> held_report;
    // The page was asked for its whole text and has not given one since.
    bool whole_text_asked = false;
    // The page's whole text after its change report `change`: the text it
    // carries, or the held text with its edit made (see held_report). None
    // when it carries neither, and when its edit is not one of the held
    // text: then the page is asked once for its whole text, which its next
    // report gives. The caller makes the text returned `text`.
    std::optional<std::string> changed_text(const posted::TextChange& change);
    std::optional<nlohmann::json> applied_style;
    std::vector<Heading> outline;
    std::uint64_t generation = 0;
    // The generation of the last load handed to the page until the page
    // posts a message of it (then 0): a page still taking a long text is
    // busy, not silent (see the snapshot gate).
    std::uint64_t untaken_load = 0;
    std::uint64_t snapshot_token = 0;
    std::optional<Bounds> placed_bounds;
    float placed_scale = 1.0f;
    NoteFormatting selection_formatting;
    bool selection_in_task_title = false;
    bool ready = false;
    bool visible = false;

    EditorScope scope() const { return m_scope; }
    // The page's own host under both schemes ("p" and 16 hex digits).
    const std::string& host_label() const { return m_host_label; }

private:
    WebEditor(EditorScope scope, std::string label);
    EditorScope m_scope;
    std::string m_host_label;
};

// The task of a task-description page (notebook root, task id).
using TaskKey = std::pair<std::filesystem::path, std::string>;

// A task whose description the task page answered for and the window then
// left: the answer that carries this generation and token was the
// description of `task`, `base` its text. The keys typed into it after the
// answer, which the page held, come as its "held-keys" (see the snapshot
// gate).
struct LeftTask {
    std::uint64_t generation = 0;
    std::uint64_t token = 0;
    TaskReference task;
    std::string base;
};

class TaskWebEditor {
public:
    std::unique_ptr<WebEditor> editor;
    std::optional<TaskKey> task;
    // The latest last.
    std::vector<LeftTask> answered_tasks;
};

// "#" and two lowercase hex digits per channel (value × 255, rounded half
// away from zero, clamped).
std::string hex(const WebEditor::Colour& colour);
// The page's word for a note font: "sans", "serif" or "mono".
std::string_view note_font_word(preferences::NoteFont font);

// The profile folder below the user's data folder ("Tavrik Desktop/WebView2");
// "Missing LocalAppData" when `data_location` is empty.
tavrik_common::Result<QString> profile_folder(const QString& data_location);

// Whether the page engine may start. Chromium ends the whole program when it
// starts as the root user with its sandbox on, so such a run is refused here
// and its notes open in the plain Markdown editor instead. The sandbox is off
// when QTWEBENGINE_DISABLE_SANDBOX is set to anything but "" or "0", or when
// "--no-sandbox" is among QTWEBENGINE_CHROMIUM_FLAGS or the arguments.
tavrik_common::VoidResult engine_may_start(
    bool root, const QString& disable_sandbox, const QString& chromium_flags, const QStringList& arguments);

// window.ipc for the page: the web channel's object "host", with what the
// page posts before the channel connects kept and sent in order.
QString ipc_script();

// ----- The pump and the workspace's page handlers.

// The handlers of the workspace's three pages, by scope. The page modules
// install theirs in the window's wiring (WindowWiring::page_handler); a
// window without one only marks a page ready when it says so.
class PageMessageHandler {
public:
    virtual ~PageMessageHandler() = default;
    virtual void web_message(Workspace& workspace, PageMessage message, QWidget& window) = 0;
    virtual void task_web_message(Workspace& workspace, PageMessage message, QWidget& window) = 0;
    virtual void canvas_web_message(Workspace& workspace, PageMessage message, QWidget& window) = 0;
};

// Hands one message to the pump of `page` as the page's channel does: it is
// delivered on a later event-loop turn, one per turn, in posting order. False
// when the pump has ended. Any thread.
bool post_message(WebEditor& page, PageMessage message);
// Hands one message over as the page's channel does on the UI thread:
// inside the call when nothing waits and no delivery is under way (a
// handler's own page answering inside it), otherwise as post_message.
bool deliver_message(WebEditor& page, PageMessage message);
// Hands the page's messages from now on to `handler` in place of the one
// it was made with (a page taken out of its slot, kept for what it still
// says).
void redirect_messages(WebEditor& page, WebEditor::MessageHandler handler);

// ----- Answers and watches. Each runs detached on the UI thread and checks,
// when it finally touches the workspace, whether its result still applies.

// The page text of a background job's answer.
using JsonJob = std::function<nlohmann::json()>;
// Runs `job` in the background; the answer goes to the note page by
// "imageImported" when its generation is still `generation`.
void answer_image_upload(Workspace& workspace, std::uint64_t generation, std::uint64_t request_id, JsonJob job);
// The same for "linkPreviewReceived".
void answer_link_preview(Workspace& workspace, std::uint64_t generation, std::uint64_t request_id, JsonJob job);

// A cover picked by the user (the first path counts), stored by `store` in
// the background (the stored address, or an error with the message);
// `done` gets the result on the UI thread while the workspace lives. A
// cancelled pick (no path) does nothing.
using CoverResult = tavrik_common::Result<std::string>;
void choose_cover(Workspace& workspace, std::function<void(std::function<void(std::vector<std::filesystem::path>)>)> pick,
    std::function<CoverResult(const std::filesystem::path&)> store,
    std::function<void(Workspace&, CoverResult)> done);

// How long a page may take to report "ready".
inline constexpr std::chrono::milliseconds STARTUP_TIMEOUT { 8000 };

// Started right after a note page was put into the slot: after the timeout,
// the same page (by its mapping cell) still not ready is given up for the
// plain Markdown editor.
void watch_note_page(Workspace& workspace);
// The same for the task page: given up, it leaves task pages off until the
// notebook closes and edits the description in the native input.
void watch_task_page(Workspace& workspace);

// ----- Page failures, the least the placing code needs.

// Drops the note page and edits the open document's text in the native
// Markdown input.
void use_markdown_fallback(Workspace& workspace);
// The task page gave up: dropped, task pages off, description in Markdown.
void give_up_task_page(Workspace& workspace);
// A workspace page whose render process ended never answers again: the note
// page gives way to the plain Markdown editor on the session's text, the
// task page is given up, the canvas card page is dropped and the card's
// editing ends. A snapshot request pending on it is dropped with it, so the
// next gated action runs at once. A page no slot holds is left alone.
void page_failed(Workspace& workspace, const WebEditor& page);

// Creates the page of a slot when it is empty, with the creation failure's
// reaction (standard error and fallback for the note page, the error line
// for the others) and the start-up watch. True when the slot holds a page.
bool open_note_page(Workspace& workspace, QWidget& window, PageLanguage language);
bool open_task_page(Workspace& workspace, QWidget& window, PageLanguage language);
bool open_canvas_page(Workspace& workspace, QWidget& window, PageLanguage language);
// The second half of open_*_page: stores a created page (and starts its
// watch), or reacts to its creation failure. True when stored.
bool take_note_page(Workspace& workspace, tavrik_common::Result<std::unique_ptr<WebEditor>> created);
bool take_task_page(Workspace& workspace, tavrik_common::Result<std::unique_ptr<WebEditor>> created);
bool take_canvas_page(Workspace& workspace, tavrik_common::Result<std::unique_ptr<WebEditor>> created);

// A record made ready for its workspace slot.
WebEditorSlot into_slot(std::unique_ptr<WebEditor> page);
TaskWebEditorSlot into_slot(std::unique_ptr<TaskWebEditor> page);

// The slot's page, or null.
WebEditor* note_page(Workspace& workspace);
WebEditor* task_page(Workspace& workspace);
WebEditor* canvas_page(Workspace& workspace);

} // namespace tavrik_desktop::workspace::web_editor
