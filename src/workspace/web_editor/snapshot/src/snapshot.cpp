// The snapshot gate: the request, the gates, the wait and the replies.
#include "tavrik_desktop/workspace/web_editor/snapshot.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/desktop_state/paths.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QPointer>
#include <QtCore/QString>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace tavrik_desktop::workspace::web_editor {

namespace {

using desktop_state::same_path;

GateObserver& gate_observer()
{
    static GateObserver observer;
    return observer;
}

void entered(Gate gate, bool finish)
{
    if (const auto& observer = gate_observer())
        observer(gate, finish);
}

// The continuation is dropped here, without running: its captures go now.
void drop(SnapshotContinuation& continuation)
{
    continuation.reset();
}

void set_error(Workspace& workspace, std::string text)
{
    workspace.error = std::move(text);
}

std::string translated(std::string_view polish)
{
    return std::string(locale::tr(polish));
}

// Checks 2, 4 and 5 of every page: the page's generation, a pending request
// and its token. On success the pending pair is taken and its continuation
// returned.
std::optional<SnapshotContinuation> take_matching(
    WebEditor& page, std::optional<std::uint64_t> generation, const posted::Snapshot& reply, bool document_matches)
{
    if (!generation || *generation != page.generation)
        return std::nullopt;
    if (!document_matches)
        return std::nullopt;
    if (!page.pending_snapshot || !reply.token || *reply.token != page.pending_snapshot->first)
        return std::nullopt;
    SnapshotContinuation continuation = std::move(page.pending_snapshot->second);
    page.pending_snapshot.reset();
    return continuation;
}

// A note page that let a request time out and has posted nothing since,
// with what the request was for: its action goes on with the page's late
// answer, or past the page once it is given up.
struct SilentNotePage {
    std::weak_ptr<AssetMapping> cell;
    std::uint64_t token = 0;
    bool finish = false;
    // How long the request had waited when its wait ended.
    std::chrono::milliseconds waited { 0 };
    SnapshotContinuation continuation;
};

std::vector<SilentNotePage>& silent_pages()
{
    static std::vector<SilentNotePage> pages;
    return pages;
}

// Takes the page's record out (and those of pages gone).
std::optional<SilentNotePage> forget_silent(const std::shared_ptr<AssetMapping>& cell)
{
    std::optional<SilentNotePage> taken;
    std::erase_if(silent_pages(), [&](SilentNotePage& held) {
        const auto locked = held.cell.lock();
        if (locked && locked == cell && !taken)
            taken = std::move(held);
        return !locked || locked == cell;
    });
    return taken;
}

bool is_silent(const std::shared_ptr<AssetMapping>& cell)
{
    const auto& pages = silent_pages();
    return std::any_of(pages.begin(), pages.end(), [&](const auto& held) { return held.cell.lock() == cell; });
}

// A message of the last load's generation (or a later one's) shows the
// page has taken that load.
void heard_load(WebEditor* page, std::optional<std::uint64_t> generation)
{
    if (page && generation && page->untaken_load != 0 && *generation >= page->untaken_load)
        page->untaken_load = 0;
}

// Takes a given-up note page out of the slot's way and keeps it for what it
// still says (see the definition).
void keep_given_up_page(Workspace& workspace, WebEditorSlot page);

// A page that does not answer may be stuck for good (a load that never
// ends): unless it speaks within the grace, the user gets the plain editor
// with the text the session holds, instead of a page that takes nothing,
// and the request's action goes on there. The page itself is kept aside
// for a while: what it still hands over is merged into the note.
void watch_silent_note_page(Workspace& workspace, SilentNotePage silent)
{
    const auto cell = silent.cell.lock();
    if (!cell)
        return;
    forget_silent(cell);
    silent_pages().push_back(std::move(silent));
    QPointer<Workspace> weak(&workspace);
    std::weak_ptr<AssetMapping> asked = cell;
    workspace.ports()
        .after(SILENT_PAGE_GRACE,
            [weak, asked] {
                const auto cell = asked.lock();
                if (!weak || !cell)
                    return;
                WebEditor* page = note_page(*weak);
                if (!page || page->asset_mapping != cell || !is_silent(cell))
                    return;
                std::optional<SilentNotePage> silent = forget_silent(cell);
                static constexpr std::string_view line = "Tavrik editor: WebView did not answer\n";
                std::fwrite(line.data(), 1, line.size(), stderr);
                std::fflush(stderr);
                WebEditorSlot given_up = std::move(weak->pages.note);
                use_markdown_fallback(*weak);
                keep_given_up_page(*weak, std::move(given_up));
                if (silent && silent->continuation)
                    with_web_snapshot_mode(*weak, silent->finish, std::move(silent->continuation));
                if (weak)
                    go_on_past_silent_page(*weak);
            })
        .release();
}

std::uint64_t keys_seen(const WebEditor* page)
{
    return page && page->webview ? page->webview->keys_seen() : 0;
}

// What the window handed the page and the page has not caught up with: key
// presses it has not said it saw, or a load it has not yet spoken in.
bool owes_work(const WebEditor& page)
{
    return keys_delivered(page) > keys_seen(&page) || page.untaken_load != 0;
}

// Whether the wait for the page asked (the same page, not one that took its
// slot since) goes on: it has waited less than SNAPSHOT_KEYS_TIMEOUT, and
// the page has said it has seen more of the key presses since `seen`, or
// is still working on what it was handed. Such a page is busy (a long note
// costs it seconds to take in, most of a second a key), not silent: giving
// it up would lose what it holds. A hung one is given up at the bound.
bool still_working(WebEditor* page, const std::weak_ptr<AssetMapping>& asked, std::chrono::milliseconds waited,
    std::uint64_t seen)
{
    const auto cell = asked.lock();
    if (waited >= SNAPSHOT_KEYS_TIMEOUT || !page || !cell || page->asset_mapping != cell)
        return false;
    return keys_seen(page) > seen || owes_work(*page);
}

// The error line while the window waits for a page that is working: the
// user sees why nothing happens yet. Cleared as the wait ends.
void show_busy(Workspace& workspace)
{
    const std::string line = translated(PAGE_BUSY);
    if (workspace.error == line)
        return;
    set_error(workspace, line);
    workspace.notify();
}

void clear_busy(Workspace& workspace)
{
    if (workspace.error == translated(PAGE_BUSY))
        workspace.error.reset();
}

void start_wait(Workspace& workspace, SnapshotPage page, std::uint64_t token, bool finish, std::weak_ptr<AssetMapping> asked,
    std::uint64_t seen, std::chrono::milliseconds waited = std::chrono::milliseconds(0))
{
    QPointer<Workspace> weak(&workspace);
    // Never cancelled: an answered request's wait finds nothing to do.
    workspace.ports()
        .after(SNAPSHOT_TIMEOUT,
            [weak, page, token, finish, asked = std::move(asked), seen, waited] {
                if (!weak)
                    return;
                const auto now = waited + SNAPSHOT_TIMEOUT;
                WebEditor* editor = snapshot_page(*weak, page);
                const bool waiting = editor && editor->pending_snapshot && editor->pending_snapshot->first == token;
                if (waiting && still_working(editor, asked, now, seen)) {
                    if (finish && keys_seen(editor) == seen)
                        show_busy(*weak);
                    start_wait(*weak, page, token, finish, asked, keys_seen(editor), now);
                } else {
                    snapshot_timed_out(*weak, page, token, finish, asked, now);
                }
            })
        .release();
}

// A note page that was silent after its request timed out speaks after all:
// alive, it is waited for again (within the request's bound), so that its
// late answer carries the request's action on. A request made meanwhile
// takes the place of the late one.
void heard_from_note_page(Workspace& workspace, const PageMessage& message)
{
    WebEditor* page = note_page(workspace);
    heard_load(page, message.generation);
    if (!page || !page->asset_mapping)
        return;
    std::optional<SilentNotePage> silent = forget_silent(page->asset_mapping);
    if (!silent || !silent->continuation || page->pending_snapshot || silent->waited >= SNAPSHOT_KEYS_TIMEOUT)
        return;
    page->pending_snapshot.emplace(silent->token, std::move(silent->continuation));
    page->pending_finish = silent->finish;
    if (silent->finish && workspace.error == translated(TIMED_OUT))
        show_busy(workspace);
    start_wait(workspace, SnapshotPage::Note, silent->token, silent->finish, page->asset_mapping, keys_seen(page), silent->waited);
}

class SnapshotMessages : public PageMessageHandler {
public:
    explicit SnapshotMessages(std::shared_ptr<PageMessageHandler> inner) : m_inner(std::move(inner)) {}

    void web_message(Workspace& workspace, PageMessage message, QWidget& window) override
    {
        heard_from_note_page(workspace, message);
        if (const auto* reply = std::get_if<posted::Snapshot>(&message.body))
            web_snapshot_message(workspace, message.generation, *reply);
        else if (m_inner)
            m_inner->web_message(workspace, std::move(message), window);
        else
            mark_ready(workspace, note_page(workspace), message);
    }
    void task_web_message(Workspace& workspace, PageMessage message, QWidget& window) override
    {
        heard_load(task_page(workspace), message.generation);
        if (const auto* reply = std::get_if<posted::Snapshot>(&message.body))
            task_web_snapshot_message(workspace, message.generation, *reply);
        else if (m_inner)
            m_inner->task_web_message(workspace, std::move(message), window);
        else
            mark_ready(workspace, task_page(workspace), message);
    }
    void canvas_web_message(Workspace& workspace, PageMessage message, QWidget& window) override
    {
        heard_load(canvas_page(workspace), message.generation);
        if (const auto* reply = std::get_if<posted::Snapshot>(&message.body))
            canvas_web_snapshot_message(workspace, message.generation, *reply);
        else if (m_inner)
            m_inner->canvas_web_message(workspace, std::move(message), window);
        else
            mark_ready(workspace, canvas_page(workspace), message);
    }

private:
    static void mark_ready(Workspace& workspace, WebEditor* page, const PageMessage& message)
    {
        if (page && std::holds_alternative<posted::Ready>(message.body)) {
            page->ready = true;
            workspace.notify();
        }
    }

    std::shared_ptr<PageMessageHandler> m_inner;
};

// Runs a reply's continuation; true when the continuation redrew the window
// (after every change the reply made before it).
bool run_redrawing(Workspace& workspace, SnapshotContinuation& continuation)
{
    bool redrawn = false;
    const QMetaObject::Connection watch
        = QObject::connect(&workspace, &Workspace::changed, [&redrawn] { redrawn = true; });
    continuation(workspace);
    QObject::disconnect(watch);
    return redrawn;
}

// The session still edits `document` of the notebook at `root`.
bool still_open(const Workspace& workspace, const std::filesystem::path& root, const NotebookPath& document)
{
    return workspace.session && workspace.session->editor() && same_path(workspace.session->notebook().root(), root)
        && workspace.session->editor()->document.path() == document;
}

void core_gate(Workspace& workspace, std::function<void(Workspace&)> action)
{
    web_editor::with_web_snapshot(workspace, std::move(action));
}

void core_switch_gate(Workspace& workspace, std::function<void(Workspace&)> action)
{
    web_editor::with_note_switch_snapshot(workspace, std::move(action));
}

// A note page whose render process ended never answers: it gives way to the
// plain editor at once, with the session's text (what the page reported
// before it ended), and the action it was asked for (its pending request's,
// or the one a silent page holds through its grace) goes on there as past a
// silent page. Nothing of the page is kept: it says nothing more.
void give_up_ended_note_page(Workspace& workspace)
{
    WebEditor* page = note_page(workspace);
    if (!page) {
        use_markdown_fallback(workspace);
        return;
    }
    SnapshotContinuation continuation;
    bool finish = false;
    if (page->pending_snapshot) {
        continuation = std::move(page->pending_snapshot->second);
        finish = page->pending_finish;
        page->pending_snapshot.reset();
    }
    // A request made during a silent page's grace is the later one: the
    // user's last word counts (a close or quit held is still carried on by
    // go_on_past_silent_page).
    if (std::optional<SilentNotePage> silent = forget_silent(page->asset_mapping); silent && !continuation) {
        continuation = std::move(silent->continuation);
        finish = silent->finish;
    }
    clear_busy(workspace);
    use_markdown_fallback(workspace);
    QPointer<Workspace> weak(&workspace);
    if (continuation)
        with_web_snapshot_mode(workspace, finish, std::move(continuation));
    if (weak)
        go_on_past_silent_page(workspace);
}

} // namespace

WebEditor* snapshot_page(Workspace& workspace, SnapshotPage page)
{
    switch (page) {
    case SnapshotPage::Note:
        return note_page(workspace);
    case SnapshotPage::Task:
        return task_page(workspace);
    case SnapshotPage::Canvas:
        return canvas_page(workspace);
    }
    return nullptr;
}

std::string snapshot_script(std::uint64_t generation, std::uint64_t token, bool finish, std::uint64_t keys)
{
    return "window.tavrikDesktopSnapshot(" + std::to_string(generation) + ", " + std::to_string(token) + ", "
        + (finish ? "true" : "false") + ", " + std::to_string(keys) + ");";
}

std::uint64_t keys_delivered(const WebEditor& page)
{
    return page.webview ? page.webview->keys_delivered() : 0;
}

void request_web_snapshot(Workspace& workspace, SnapshotPage page, bool finish, SnapshotContinuation continuation)
{
    WebEditor* editor = snapshot_page(workspace, page);
    if (!editor || editor->pending_snapshot) {
        drop(continuation);
        return;
    }
    const std::uint64_t token = ++editor->snapshot_token;
    const std::string script = snapshot_script(editor->generation, token, finish, keys_delivered(*editor));
    const bool accepted = editor->webview && editor->webview->evaluate(script);
    if (!accepted) {
        drop(continuation);
        if (finish) {
            set_error(workspace, std::string(REQUEST_FAILED) + std::string(EVALUATION_REFUSED));
            workspace.notify();
        }
        return;
    }
    editor->pending_snapshot.emplace(token, std::move(continuation));
    editor->pending_finish = finish;
    start_wait(workspace, page, token, finish, editor->asset_mapping, keys_seen(editor));
}

bool silent_page(const WebEditor& page)
{
    return page.asset_mapping && is_silent(page.asset_mapping);
}

void snapshot_timed_out(Workspace& workspace, SnapshotPage page, std::uint64_t token, bool finish,
    const std::weak_ptr<AssetMapping>& asked, std::chrono::milliseconds waited)
{
    WebEditor* editor = snapshot_page(workspace, page);
    if (!editor)
        return;
    // A page that took the asked one's place counts its tokens from 1 again:
    // its request with the same number is its own wait's business.
    const auto asked_cell = asked.lock();
    if (!asked_cell || editor->asset_mapping != asked_cell)
        return;
    if (!editor->pending_snapshot || editor->pending_snapshot->first != token)
        return;
    SnapshotContinuation continuation = std::move(editor->pending_snapshot->second);
    editor->pending_snapshot.reset();
    editor->evaluate(std::string(RELEASE_SCRIPT));
    clear_busy(workspace);
    if (finish)
        set_error(workspace, translated(TIMED_OUT));
    if (page != SnapshotPage::Note) {
        drop(continuation);
        workspace.notify();
        return;
    }
    workspace.notify();
    watch_silent_note_page(workspace, SilentNotePage { asked_cell, token, finish, waited, std::move(continuation) });
}

// ----- What the pages show.

bool shows_current_document(const Workspace& workspace, const WebEditor& page)
{
    if (!workspace.session || !workspace.session->editor() || !page.document)
        return false;
    const auto& session = *workspace.session;
    return same_path(page.document->first, session.notebook().root())
        && same_path(page.document->second, session.editor()->document.path().as_path());
}

bool shows_selected_task(const Workspace& workspace)
{
    const auto& record = workspace.pages.task;
    if (!record || !record->editor || !record->editor->ready || !workspace.inspector.selected_task || !record->task)
        return false;
    return same_path(record->task->first, workspace.inspector.selected_task->root) && record->task->second == workspace.inspector.selected_task->id;
}

// ----- Liveness.

bool task_page_live(const Workspace& workspace)
{
    if (!shows_selected_task(workspace))
        return false;
    return workspace.sync_config.writable(workspace.inspector.selected_task->root);
}

bool canvas_page_live(const Workspace& workspace)
{
    const auto& canvas = workspace.canvas;
    if (!canvas.editing || !canvas.editing->loaded || !canvas.key || !workspace.session)
        return false;
    const auto& editor = workspace.session->editor();
    if (!editor || !canvas.key->names(workspace.session->notebook().root(), editor->document.path()))
        return false;
    return workspace.pages.canvas && workspace.pages.canvas->ready;
}

bool note_page_live(const Workspace& workspace)
{
    const WebEditor* page = workspace.pages.note.get();
    if (!page || !page->ready)
        return false;
    if (!shows_current_document(workspace, *page))
        return false;
    return workspace.session->writable();
}

bool page_holds_text(const Workspace& workspace)
{
    if (shows_selected_task(workspace))
        return true;
    const WebEditor* note = workspace.pages.note.get();
    return note && note->ready && note->document;
}

// ----- Gates.

void with_web_snapshot(Workspace& workspace, SnapshotContinuation continuation)
{
    with_web_snapshot_mode(workspace, true, std::move(continuation));
}

void with_web_snapshot_mode(Workspace& workspace, bool finish, SnapshotContinuation continuation)
{
    entered(Gate::TaskPage, finish);
    if (workspace.sync_running) {
        drop(continuation);
        return;
    }
    if (task_page_live(workspace)) {
        // The description first, then the document's page.
        request_web_snapshot(workspace, SnapshotPage::Task, finish,
            [finish, action = std::move(continuation)](Workspace& w) mutable {
                with_document_snapshot(w, finish, std::move(action));
            });
        return;
    }
    with_document_snapshot(workspace, finish, std::move(continuation));
}

void with_document_snapshot(Workspace& workspace, bool finish, SnapshotContinuation continuation)
{
    entered(Gate::Document, finish);
    if (workspace.session && workspace.session->editor()) {
        const auto& editor = *workspace.session->editor();
        const NotebookPath& path = editor.document.path();
        if (path.is_canvas()) {
            if (canvas_page_live(workspace))
                request_web_snapshot(workspace, SnapshotPage::Canvas, finish, std::move(continuation));
            else
                continuation(workspace);
            return;
        }
        if (is_task_list_document(path, editor.text)) {
            continuation(workspace);
            return;
        }
    }
    if (note_page_live(workspace)) {
        request_web_snapshot(workspace, SnapshotPage::Note, finish, std::move(continuation));
        return;
    }
    continuation(workspace);
}

void with_canvas_editor_snapshot(Workspace& workspace, bool finish, SnapshotContinuation continuation)
{
    entered(Gate::CanvasCard, finish);
    if (canvas_page_live(workspace)) {
        request_web_snapshot(workspace, SnapshotPage::Canvas, finish, std::move(continuation));
        return;
    }
    continuation(workspace);
}

namespace {

// The note the session edits may be left at once: a writable Markdown note,
// not a task list, whose page is live, asked nothing else now and has said
// it has seen every key press handed to it. A press still on its way would
// reach the page after the new note's session: the switch then waits for
// the answer, which waits for the press.
bool may_leave_without_waiting(Workspace& workspace)
{
    if (workspace.sync_running || task_page_live(workspace) || !note_page_live(workspace))
        return false;
    const auto& editor = *workspace.session->editor();
    const NotebookPath& path = editor.document.path();
    if (!path.is_markdown() || is_task_list_document(path, editor.text))
        return false;
    const WebEditor* page = note_page(workspace);
    return page && !page->pending_snapshot && !silent_page(*page) && keys_delivered(*page) <= keys_seen(page);
}

// How many notes left whose answers did not come in time a page keeps for
// answers that come late.
constexpr std::size_t LATE_NOTES_KEPT = 4;

// The request of a note left is waited for (its answer not come, its wait
// not ended).
bool awaits_left_note(const WebEditor& page, std::uint64_t token)
{
    return std::any_of(page.left_notes.begin(), page.left_notes.end(),
        [token](const LeftNote& left) { return left.token == token && !left.timed_out; });
}

// The answer to a request of the note left did not come in time: the user
// is told. The request is kept, so that an answer the page still gives (a
// page that was busy, not hung) is saved as the note's all the same.
void left_note_timed_out(Workspace& workspace, std::uint64_t token, const std::weak_ptr<AssetMapping>& asked)
{
    WebEditor* page = note_page(workspace);
    const auto asked_cell = asked.lock();
    if (!page || !asked_cell || page->asset_mapping != asked_cell || !awaits_left_note(*page, token))
        return;
    for (LeftNote& left : page->left_notes)
        if (left.token == token)
            left.timed_out = true;
    // The oldest go first.
    for (auto late = std::count_if(page->left_notes.begin(), page->left_notes.end(), [](const LeftNote& left) { return left.timed_out; });
         late > static_cast<std::ptrdiff_t>(LATE_NOTES_KEPT); --late)
        page->left_notes.erase(std::find_if(page->left_notes.begin(), page->left_notes.end(), [](const LeftNote& left) { return left.timed_out; }));
    set_error(workspace, translated(TIMED_OUT));
    workspace.notify();
}

// The wait for the answer of a note left, as start_wait's.
void wait_for_left_note(Workspace& workspace, std::uint64_t token, std::weak_ptr<AssetMapping> asked, std::uint64_t seen,
    std::chrono::milliseconds waited = std::chrono::milliseconds(0))
{
    QPointer<Workspace> weak(&workspace);
    workspace.ports()
        .after(SNAPSHOT_TIMEOUT,
            [weak, token, asked = std::move(asked), seen, waited] {
                if (!weak)
                    return;
                const auto now = waited + SNAPSHOT_TIMEOUT;
                WebEditor* page = note_page(*weak);
                const bool waiting = page && awaits_left_note(*page, token);
                if (waiting && still_working(page, asked, now, seen))
                    wait_for_left_note(*weak, token, asked, keys_seen(page), now);
                else
                    left_note_timed_out(*weak, token, asked);
            })
        .release();
}

// Takes the request of a note left that the reply answers, if any.
std::optional<LeftNote> take_left_note(WebEditor& page, std::optional<std::uint64_t> generation, const posted::Snapshot& reply)
{
    if (!generation || !reply.token)
        return std::nullopt;
    auto found = std::find_if(page.left_notes.begin(), page.left_notes.end(),
        [&](const LeftNote& left) { return left.generation == *generation && left.token == *reply.token; });
    if (found == page.left_notes.end())
        return std::nullopt;
    LeftNote left = std::move(*found);
    page.left_notes.erase(found);
    return left;
}

// The error line of an answer that brought no text: the page was composing,
// said why, or gave nothing.
void set_reply_error(Workspace& workspace, const posted::Snapshot& reply)
{
    if (reply.blocked)
        set_error(workspace, translated(NOTE_BLOCKED));
    else if (reply.message)
        set_error(workspace, *reply.message);
    else
        set_error(workspace, std::string(NOTE_EMPTY));
}

// The page's own style has made what it shows read-only.
bool page_shows_read_only(const WebEditor& page)
{
    return page.applied_style && page.applied_style->value("readonly", false);
}

// Ends the hold the page took when it answered. The note it shows now may
// be read-only, which its own style said after the hold began (and ended
// the hold then): making it editable again would undo that. A page the
// window left for a view that is no note still shows the note left: it is
// told so, and hands back the keys it held as the note's.
void release_after_left_note(Workspace& workspace, WebEditor& page)
{
    if (page_shows_read_only(page))
        return;
    const bool left_shown = page.document && !shows_current_document(workspace, page);
    page.evaluate(std::string(left_shown ? LEFT_RELEASE_SCRIPT : RELEASE_SCRIPT));
}

// How many answered notes (or tasks) a page keeps for their held keys. The
// page sends them when its hold ends, right after the window dealt with the
// answer; a note whose keys never come (none were typed) only waits to be
// pushed out.
constexpr std::size_t ANSWERED_NOTES_KEPT = 4;

// A note or task answered and then left, kept for the keys the page may
// still hand back as its own.
template <typename Answered> void remember_left_answer(std::vector<Answered>& kept, Answered answered)
{
    kept.push_back(std::move(answered));
    if (kept.size() > ANSWERED_NOTES_KEPT)
        kept.erase(kept.begin());
}

// The note or task left whose held keys `reply` brings, taken out of
// `kept`: none when no request of the page asked for it, or when the keys
// left its text as it was answered.
template <typename Answered>
std::optional<Answered> take_left_answer(
    std::vector<Answered>& kept, std::optional<std::uint64_t> generation, const posted::Snapshot& reply)
{
    if (!generation || !reply.token || !reply.text)
        return std::nullopt;
    auto found = std::find_if(kept.begin(), kept.end(),
        [&](const Answered& answered) { return answered.generation == *generation && answered.token == *reply.token; });
    if (found == kept.end())
        return std::nullopt;
    Answered answered = std::move(*found);
    kept.erase(found);
    if (*reply.text == answered.base)
        return std::nullopt;
    return answered;
}

void forget_answered(WebEditor& page, std::uint64_t generation, std::uint64_t token)
{
    std::erase_if(page.answered_notes,
        [&](const LeftNote& answered) { return answered.generation == generation && answered.token == token; });
}

// The keys typed into a note after its answer, while the page held them,
// and the window had left the note: saved as the note left's answer is,
// three ways with the text answered. Neither the page's hold nor a pending
// request is touched.
void take_held_keys(Workspace& workspace, WebEditor& page, std::optional<std::uint64_t> generation, const posted::Snapshot& reply)
{
    if (auto answered = take_left_answer(page.answered_notes, generation, reply)) {
        take_left_note_text(workspace, *answered, *reply.text);
        workspace.notify();
    }
}

// The task page shows `task` and it is still the inspector's.
bool shows_task(const Workspace& workspace, const TaskReference& task)
{
    return shows_selected_task(workspace) && same_task(*workspace.inspector.selected_task, task);
}

void forget_answered_task(TaskWebEditor& slot, const TaskReference& task)
{
    std::erase_if(slot.answered_tasks, [&](const LeftTask& answered) { return same_task(answered.task, task); });
}

// As release_after_left_note, for the task page: the page still shows a
// task the inspector left (it is loaded with the next one when the window
// places it).
void release_task_page(Workspace& workspace, WebEditor& page)
{
    if (page_shows_read_only(page))
        return;
    const auto& slot = workspace.pages.task;
    const auto& selected = workspace.inspector.selected_task;
    const bool left_shown = slot && slot->task
        && (!selected || !same_path(slot->task->first, selected->root) || slot->task->second != selected->id);
    page.evaluate(std::string(left_shown ? LEFT_RELEASE_SCRIPT : RELEASE_SCRIPT));
}

// The keys typed into a task's description after its answer, while the page
// held them, and the window had left the task: saved as its description,
// three ways with the text answered (see take_left_task_text).
void take_task_held_keys(
    Workspace& workspace, TaskWebEditor& slot, std::optional<std::uint64_t> generation, const posted::Snapshot& reply)
{
    if (auto answered = take_left_answer(slot.answered_tasks, generation, reply)) {
        take_left_task_text(workspace, *answered, *reply.text);
        workspace.notify();
    }
}

// A note page given up for the plain editor, owned by the workspace (and
// gone with it) until GIVEN_UP_PAGE_KEPT has passed.
class GivenUpNotePage : public QObject {
public:
    GivenUpNotePage(Workspace& workspace, WebEditorSlot given_up) : QObject(&workspace), page(std::move(given_up)) {}
    WebEditorSlot page;
};

// The text a given-up page hands over for the note it shows: saved as the
// note's, three ways with the text the window last had of the page (see
// take_left_note_text: a clash is kept beside the note).
void take_given_up_text(Workspace& workspace, WebEditor& page, const std::string& text)
{
    if (!page.document || text == page.text)
        return;
    const LeftNote left { page.generation, 0, page.document->first, page.document->second, page.text };
    page.text = text;
    take_left_note_text(workspace, left, text);
}

// The plain editor shows what the session's editor took from a given-up
// page, as the page's change would have shown it.
void show_in_plain_editor(Workspace& workspace)
{
    auto* plain = workspace.pages.markdown.get();
    if (!plain || !workspace.pages.markdown_fallback || !workspace.session || !workspace.session->editor())
        return;
    const QString text = QString::fromStdString(workspace.session->editor()->text);
    if (plain->text() != text)
        plain->set_text(text);
}

// What a given-up page still says: its late answer (to the request that
// timed out, or to one of a note left), the keys it held, its change. The
// rest is of no use without the page in the slot.
void given_up_page_message(Workspace& workspace, WebEditor& page, PageMessage message)
{
    if (const auto* reply = std::get_if<posted::Snapshot>(&message.body)) {
        if (reply->held_keys) {
            if (auto answered = take_left_answer(page.answered_notes, message.generation, *reply))
                take_left_note_text(workspace, *answered, *reply->text);
        } else if (auto left = take_left_note(page, message.generation, *reply)) {
            if (reply->text && *reply->text != left->base)
                take_left_note_text(workspace, *left, *reply->text);
        } else if (message.generation == page.generation && reply->token && page.document && !reply->blocked
            && (reply->text || reply->unchanged)) {
            if (reply->text) {
                page.held_report.reset();
                take_given_up_text(workspace, page, *reply->text);
            }
            // The page holds its input since the answer: the keys it held
            // come back as the note's.
            remember_left_answer(page.answered_notes,
                LeftNote { page.generation, *reply->token, page.document->first, page.document->second, page.text });
            page.evaluate(std::string(LEFT_RELEASE_SCRIPT));
        }
    } else if (const auto* change = std::get_if<posted::TextChange>(&message.body)) {
        if (message.generation == page.generation) {
            if (auto text = page.changed_text(*change))
                take_given_up_text(workspace, page, *text);
        }
    } else {
        return;
    }
    show_in_plain_editor(workspace);
    workspace.notify();
}

void keep_given_up_page(Workspace& workspace, WebEditorSlot given_up)
{
    if (!given_up)
        return;
    given_up->hide();
    given_up->pending_snapshot.reset();
    auto* kept = new GivenUpNotePage(workspace, std::move(given_up));
    WebEditor* page = kept->page.get();
    // The pump is the page's: while it hands a message over, the page lives.
    redirect_messages(*page, [page](QObject& owner, PageMessage message, QWidget&) {
        given_up_page_message(static_cast<Workspace&>(owner), *page, std::move(message));
    });
    QPointer<GivenUpNotePage> held(kept);
    workspace.ports().after(GIVEN_UP_PAGE_KEPT, [held] { delete held.data(); }).release();
}

} // namespace

void with_note_switch_snapshot(Workspace& workspace, SnapshotContinuation continuation)
{
    if (!may_leave_without_waiting(workspace)) {
        with_web_snapshot(workspace, std::move(continuation));
        return;
    }
    entered(Gate::Document, true);
    WebEditor& page = *note_page(workspace);
    const std::uint64_t token = ++page.snapshot_token;
    if (!page.webview || !page.webview->evaluate(snapshot_script(page.generation, token, true, keys_delivered(page)))) {
        drop(continuation);
        set_error(workspace, std::string(REQUEST_FAILED) + std::string(EVALUATION_REFUSED));
        workspace.notify();
        return;
    }
    const auto& session = *workspace.session;
    page.left_notes.push_back(LeftNote { page.generation, token, session.notebook().root(),
        session.editor()->document.path().as_path(), page.text });
    wait_for_left_note(workspace, token, std::weak_ptr<AssetMapping>(page.asset_mapping), keys_seen(&page));
    continuation(workspace);
}

// ----- Replies.

void web_snapshot_message(Workspace& workspace, std::optional<std::uint64_t> generation, const posted::Snapshot& reply)
{
    WebEditor* page = note_page(workspace);
    if (!page)
        return;
    if (reply.held_keys) {
        take_held_keys(workspace, *page, generation, reply);
        return;
    }
    if (auto left = take_left_note(*page, generation, reply)) {
        // Most answers bring nothing the window lacks: it is redrawn only
        // for what changed, so that the note just opened is not redrawn
        // again for the one left.
        const std::optional<std::string> error_before = workspace.error;
        bool changed = false;
        const bool held = !reply.blocked && (reply.text || reply.unchanged);
        LeftNote answered { left->generation, left->token, left->root, left->document, reply.text.value_or(left->base) };
        if (reply.text && *reply.text != left->base) {
            take_left_note_text(workspace, *left, *reply.text);
            changed = true;
        } else if (!reply.text && (!reply.unchanged || reply.blocked)) {
            // The window has gone on; what the page held beyond the
            // window's copy of the note could not be taken.
            set_reply_error(workspace, reply);
        }
        if (WebEditor* still = note_page(workspace)) {
            if (held)
                remember_left_answer(still->answered_notes, std::move(answered));
            release_after_left_note(workspace, *still);
        }
        if (changed || workspace.error != error_before)
            workspace.notify();
        return;
    }
    auto continuation = take_matching(*page, generation, reply, shows_current_document(workspace, *page));
    if (continuation)
        clear_busy(workspace);
    if (!continuation) {
        // An answer that came after its wait ended holds the page for no
        // one: the release the wait sent reached the page before it.
        const bool awaits_left = std::any_of(page->left_notes.begin(), page->left_notes.end(),
            [](const LeftNote& left) { return !left.timed_out; });
        if (!page->pending_snapshot && !awaits_left && !reply.blocked)
            release_after_left_note(workspace, *page);
        return;
    }
    bool redrawn = false;
    if (reply.text && !take_page_text(workspace, std::exchange(page->text, *reply.text), *reply.text)) {
        // The page's text clashed with the note's newer one and was kept
        // beside it: what the action wanted to do with it is moot.
        drop(*continuation);
    } else if (reply.text || (reply.unchanged && !reply.blocked)) {
        const std::filesystem::path root = workspace.session->notebook().root();
        const NotebookPath document = workspace.session->editor()->document.path();
        // A continuation that leaves the note leaves it with the page's
        // keys typed after the answer still held: they come as its
        // "held-keys". The page holds the text it was last given when it
        // answers "unchanged".
        const std::uint64_t answered_generation = page->generation;
        remember_left_answer(page->answered_notes, LeftNote { answered_generation, *reply.token, root, document.as_path(), page->text });
        redrawn = run_redrawing(workspace, *continuation);
        // A continuation that moved to another document saved this one on
        // the way and listed the new one's tasks: the note left needs
        // neither an autosave nor its tasks again. One that stayed has the
        // held keys typed into the page as it is.
        if (still_open(workspace, root, document)) {
            if (WebEditor* still = note_page(workspace))
                forget_answered(*still, answered_generation, *reply.token);
            if (reply.text) {
                schedule_autosave(workspace);
                refresh_document_tasks(workspace);
                redrawn = false;
            }
        }
    } else {
        if (reply.finish_editing)
            set_reply_error(workspace, reply);
        drop(*continuation);
    }
    // The continuation may have closed the page, or left the note for a
    // read-only one (whose style ends the hold) or for a view that is no note.
    if (WebEditor* still = note_page(workspace))
        release_after_left_note(workspace, *still);
    if (!redrawn)
        workspace.notify();
}

void task_web_snapshot_message(Workspace& workspace, std::optional<std::uint64_t> generation, const posted::Snapshot& reply)
{
    WebEditor* page = task_page(workspace);
    if (!page)
        return;
    if (reply.held_keys) {
        take_task_held_keys(workspace, *workspace.pages.task, generation, reply);
        return;
    }
    if (!shows_selected_task(workspace))
        return;
    auto continuation = take_matching(*page, generation, reply, true);
    if (!continuation)
        return;
    clear_busy(workspace);
    if (reply.text) {
        page->text = *reply.text;
        if (workspace.inspector.description_input) {
            const QString text = QString::fromStdString(*reply.text);
            if (workspace.inspector.description_input->text() != text)
                workspace.inspector.description_input->set_text(text);
        }
        // A continuation that leaves the task leaves it with the keys typed
        // after the answer still held: they come as its "held-keys".
        const TaskReference task = *workspace.inspector.selected_task;
        remember_left_answer(workspace.pages.task->answered_tasks, LeftTask { page->generation, *reply.token, task, *reply.text });
        (*continuation)(workspace);
        if (shows_task(workspace, task))
            forget_answered_task(*workspace.pages.task, task);
    } else {
        if (reply.finish_editing) {
            if (reply.blocked)
                set_error(workspace, std::string(TASK_BLOCKED));
            else if (reply.message)
                set_error(workspace, *reply.message);
            else
                set_error(workspace, std::string(TASK_EMPTY));
        }
        drop(*continuation);
    }
    if (WebEditor* still = task_page(workspace))
        release_task_page(workspace, *still);
    workspace.notify();
}

void canvas_web_snapshot_message(Workspace& workspace, std::optional<std::uint64_t> generation, const posted::Snapshot& reply)
{
    WebEditor* page = canvas_page(workspace);
    if (!page || reply.held_keys)
        return;
    auto continuation = take_matching(*page, generation, reply, true);
    if (!continuation)
        return;
    clear_busy(workspace);
    page->evaluate(std::string(RELEASE_SCRIPT));
    if (reply.text) {
        if (*reply.text != page->text) {
            page->text = *reply.text;
            apply_canvas_editor_text(workspace, *reply.text);
        }
        (*continuation)(workspace);
        return;
    }
    drop(*continuation);
    if (reply.finish_editing) {
        set_error(workspace, translated(NOTE_BLOCKED));
        workspace.notify();
    }
}

void apply_canvas_editor_text(Workspace& workspace, const std::string& text)
{
    if (const auto& store = workspace.wiring().canvas_text_store)
        store(workspace, text);
}

// ----- Wiring.

std::shared_ptr<PageMessageHandler> snapshot_message_handler(std::shared_ptr<PageMessageHandler> inner)
{
    return std::make_shared<SnapshotMessages>(std::move(inner));
}

void setup_snapshot(WindowWiring& wiring)
{
    wiring.snapshot_gate = core_gate;
    wiring.switch_gate = core_switch_gate;
    wiring.note_page_ended = give_up_ended_note_page;
    wiring.page_handler = snapshot_message_handler(std::move(wiring.page_handler));
}

void set_gate_observer(GateObserver observer)
{
    gate_observer() = std::move(observer);
}

} // namespace tavrik_desktop::workspace::web_editor
