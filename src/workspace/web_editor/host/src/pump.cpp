// The message pump, the answers of background work, the start-up watches
// and what the workspace does when a page fails.
#include "tavrik_desktop/workspace/web_editor/web_editor.h"

#include "detail.h"

#include "tavrik_desktop/background/pool.h"
#include "tavrik_desktop/locale/locale.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QEvent>
#include <QtCore/QFuture>
#include <QtCore/QThread>
#include <QtWidgets/QWidget>

#include <cstdio>
#include <exception>
#include <utility>

namespace tavrik_desktop::workspace::web_editor {

namespace detail {

// Adds no line break of its own, so callers end their text with one. The length goes to fwrite
// because a string_view need not end in a zero byte.
void write_standard_error(std::string_view line)
{
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// A message goes from post() or deliver() to hand_over(), by way of m_queue and deliver_one() when
// it has to wait. The owner and the window are held as QPointers, so hand_over() finds null, not a
// dangling pointer, when either was destroyed first.
MessagePump::MessagePump(QObject& owner, QWidget& window, WebEditor::MessageHandler handler)
    : m_owner(&owner)
    , m_window(&window)
    , m_handler(std::move(handler))
{
    // Feeds m_close_seen through eventFilter(). Qt removes the filter by itself when the pump is
    // destroyed, so the destructor has nothing to undo.
    window.installEventFilter(this);
}

// Schedules one deliver_one() turn for each message queued: three posts make three turns, and each
// takes the message then at the front.
bool MessagePump::post(PageMessage message)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_ended)
            return false;
        m_queue.push_back(std::move(message));
    }
    // The queued call runs in the thread the pump lives in, whichever thread posted. Qt discards
    // it if the pump is destroyed first, so the captured pointer is not used after that.
    QMetaObject::invokeMethod(this, [this] { deliver_one(); }, Qt::QueuedConnection);
    return true;
}

bool MessagePump::deliver(PageMessage message)
{
    // The thread test comes first: m_delivering has no lock and is read and written only in the
    // pump's own thread.
    if (QThread::currentThread() != thread() || m_delivering)
        return post(std::move(message));
    {
        std::lock_guard lock(m_mutex);
        if (m_ended)
            return false;
        // What waits goes first, in its own turns.
        if (!m_queue.empty()) {
            // With A waiting and B arriving here, handing B over at once would put it before A.
            // The call below is queued and runs nothing now, so making it under the lock cannot
            // deadlock.
            m_queue.push_back(std::move(message));
            QMetaObject::invokeMethod(this, [this] { deliver_one(); }, Qt::QueuedConnection);
            return true;
        }
    }
    // Outside the lock, because the handler may post again and hand_over() may call stop(). Both
    // take the same mutex, which is not recursive.
    hand_over(std::move(message));
    return true;
}

// Turns already scheduled still come, but deliver_one() sees m_ended and returns. Nothing sets
// m_ended back, and a handler already running is not interrupted.
void MessagePump::stop()
{
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_queue.clear();
}

bool MessagePump::eventFilter(QObject* watched, QEvent* event)
{
    // The event is seen before the window has decided on it, so this only notes that a close was
    // tried; window_closed() looks at the outcome later.
    if (watched == m_window && event->type() == QEvent::Close)
        m_close_seen = true;
    // False lets the event go on to the window, which may still refuse it.
    return false;
}

// Being hidden is not enough by itself: a window not shown yet, with no close event seen, still
// gets its messages.
bool MessagePump::window_closed() const
{
    // A close that the window refused leaves it shown.
    return !m_window || (m_close_seen && !m_window->isVisible());
}

// The lock covers only taking the message out. It is moved to a local first, so the handler runs
// with the mutex free and other threads can go on posting.
void MessagePump::deliver_one()
{
    PageMessage message;
    {
        std::lock_guard lock(m_mutex);
        if (m_ended || m_queue.empty())
            return;
        message = std::move(m_queue.front());
        m_queue.pop_front();
    }
    hand_over(std::move(message));
}

// Calls a copy of m_handler, so a set_handler() made from inside the call does not destroy the
// function that is running.
void MessagePump::hand_over(PageMessage message)
{
    if (!m_owner || window_closed()) {
        // This ends the pump for good: the rest of the queue is dropped and later posts return
        // false.
        stop();
        return;
    }
    // The handler may drop the page and with it this pump (deleted later,
    // maybe inside a dialog's loop the handler runs); a message arriving
    // meanwhile waits for its own turn.
    auto handler = m_handler;
    // Becomes null if the pump is destroyed during the call; the members must not be touched after
    // that.
    QPointer<MessagePump> self(this);
    // A handler that runs its own event loop lets deliver_one() start a second delivery inside the
    // first. The inner one puts back true and the outer one false. If the inner one wrote false,
    // deliver() could hand a message over in place while the outer handler was still at work.
    const bool nested = std::exchange(m_delivering, true);
    handler(*m_owner, std::move(message), *m_window);
    if (self)
        m_delivering = nested;
}

void drop_pump(MessagePump* pump)
{
    if (!pump)
        return;
    // Stopped first, so turns that come before the deferred deletion deliver nothing.
    pump->stop();
    pump->deleteLater();
}

} // namespace detail

namespace {

// Acts on the Ready message alone and lets the others go. The flag it sets is the one watch_page()
// checks before giving a page up and place() checks before showing it.
class DefaultHandler : public PageMessageHandler {
public:
    void web_message(Workspace& workspace, PageMessage message, QWidget&) override { mark_ready(workspace, note_page(workspace), message); }
    void task_web_message(Workspace& workspace, PageMessage message, QWidget&) override { mark_ready(workspace, task_page(workspace), message); }
    void canvas_web_message(Workspace& workspace, PageMessage message, QWidget&) override { mark_ready(workspace, canvas_page(workspace), message); }

private:
    static void mark_ready(Workspace& workspace, WebEditor* page, const PageMessage& message)
    {
        // The slot may have been emptied by the time the message is handled, so the page can be
        // null.
        if (page && std::holds_alternative<posted::Ready>(message.body)) {
            page->ready = true;
            workspace.notify();
        }
    }
};

// The handler of a window whose wiring names none.
std::shared_ptr<PageMessageHandler> handler_of(const Workspace& workspace)
{
    if (const auto& handler = workspace.wiring().page_handler)
        return handler;
    // One instance serves all the workspaces without a handler of their own; it holds no state, so
    // sharing it mixes nothing up.
    static const std::shared_ptr<PageMessageHandler> fallback = std::make_shared<DefaultHandler>();
    return fallback;
}

// Runs `job` on the pool and hands its value to `deliver` on the UI thread
// while the workspace lives.
void answer(Workspace& workspace, JsonJob job, std::function<void(Workspace&, const nlohmann::json&)> deliver)
{
    // The job runs on a pool thread and must not touch the workspace. The continuation is given
    // the workspace as its context, so it runs in the workspace's thread.
    QPointer<Workspace> weak(&workspace);
    QtConcurrent::run(&background::pool(), [job = std::move(job)]() -> nlohmann::json {
        try {
            return job();
        } catch (const std::exception& error) {
            // A thrown error becomes an ordinary value, such as {"error": "disk full"}, so
            // `deliver` still runs and the page's request gets an answer.
            return nlohmann::json { { "error", error.what() } };
        }
    }).then(&workspace, [weak, deliver = std::move(deliver)](nlohmann::json value) {
        if (weak)
            deliver(*weak, value);
    });
}

} // namespace

WebEditor::MessageHandler WebEditor::workspace_handler(EditorScope scope)
{
    return [scope](QObject& owner, PageMessage message, QWidget& window) {
        // The cast is unchecked, so this handler may only be given to a page whose owner is a
        // Workspace.
        auto& workspace = static_cast<Workspace&>(owner);
        // Held for the call: a handler may install another one.
        std::shared_ptr<PageMessageHandler> handler = handler_of(workspace);
        // The scope is fixed when the page's handler is made, while the receiver is looked up for
        // each message. A handler newly put in the wiring thus gets the next message.
        switch (scope) {
        case EditorScope::Document:
            handler->web_message(workspace, std::move(message), window);
            break;
        case EditorScope::Task:
            handler->task_web_message(workspace, std::move(message), window);
            break;
        case EditorScope::Canvas:
            handler->canvas_web_message(workspace, std::move(message), window);
            break;
        }
    };
}

// False when the page has no pump as well as when its pump has ended.
bool post_message(WebEditor& page, PageMessage message)
{
    return page.message_pump && page.message_pump->post(std::move(message));
}

bool deliver_message(WebEditor& page, PageMessage message)
{
    return page.message_pump && page.message_pump->deliver(std::move(message));
}

// Without a pump the new handler is simply dropped; it is not kept for a later one.
void redirect_messages(WebEditor& page, WebEditor::MessageHandler handler)
{
    if (page.message_pump)
        page.message_pump->set_handler(std::move(handler));
}

void answer_image_upload(Workspace& workspace, std::uint64_t generation, std::uint64_t request_id, JsonJob job)
{
    answer(workspace, std::move(job), [generation, request_id](Workspace& w, const nlohmann::json& value) {
        WebEditor* page = note_page(w);
        // load_text() raises the generation with each accepted load. An upload asked for at
        // generation 4 is dropped here once another note has been loaded as 5, so it cannot land
        // in the wrong text.
        if (!page || page->generation != generation)
            return;
        page->evaluate("window.tavrikEditor.imageImported(" + std::to_string(request_id) + ", "
            + detail::json_text(value) + ");");
    });
}

void answer_link_preview(Workspace& workspace, std::uint64_t generation, std::uint64_t request_id, JsonJob job)
{
    answer(workspace, std::move(job), [generation, request_id](Workspace& w, const nlohmann::json& value) {
        WebEditor* page = note_page(w);
        if (!page || page->generation != generation)
            return;
        // Unlike the image answer, this one carries the generation to the page too, beside the
        // request number.
        page->evaluate("window.tavrikEditor.linkPreviewReceived(" + std::to_string(request_id) + ", "
            + std::to_string(generation) + ", " + detail::json_text(value) + ");");
    });
}

// Three steps: `pick` calls back with paths, `store` runs on the pool, and `done` runs in the
// workspace's thread. `store` must therefore not touch UI objects.
void choose_cover(Workspace& workspace, std::function<void(std::function<void(std::vector<std::filesystem::path>)>)> pick,
    std::function<CoverResult(const std::filesystem::path&)> store, std::function<void(Workspace&, CoverResult)> done)
{
    QPointer<Workspace> weak(&workspace);
    pick([weak, store = std::move(store), done = std::move(done)](std::vector<std::filesystem::path> paths) {
        // When nothing was picked, `done` is never called.
        if (!weak || paths.empty())
            return;
        // Only the first path counts; others are ignored.
        std::filesystem::path path = paths.front();
        QtConcurrent::run(&background::pool(), [store, path]() -> CoverResult {
            try {
                return store(path);
            } catch (const std::exception& error) {
                // An exception turns into an error result, so `done` hears of a failed store as
                // well.
                return tavrik_common::make_error(tavrik_common::ErrorKind::Other, error.what());
            }
        }).then(weak.data(), [weak, done](CoverResult result) {
            if (weak)
                done(*weak, std::move(result));
        });
    });
}

namespace {

// After the start-up timeout, `give_up` runs when the slot still holds the
// page it held now (by its mapping cell: a page created again in the
// meantime has its own watch) and that page is still not ready.
void watch_page(Workspace& workspace, WebEditor* (*slot)(Workspace&), void (*give_up)(Workspace&))
{
    WebEditor* page = slot(workspace);
    if (!page)
        return;
    QPointer<Workspace> weak(&workspace);
    // Held weakly, so a waiting watch does not keep the mapping of a dropped page alive.
    std::weak_ptr<AssetMapping> cell = page->asset_mapping;
    workspace.ports().after(STARTUP_TIMEOUT, [weak, cell, slot, give_up] {
        if (!weak)
            return;
        WebEditor* now = slot(*weak);
        // If the old page's cell is gone, lock() gives null, which does not match the cell of a
        // page created since, so that page is left to its own watch.
        if (!now || now->asset_mapping != cell.lock() || now->ready)
            return;
        give_up(*weak);
    }).release();
}

} // namespace

void watch_note_page(Workspace& workspace)
{
    watch_page(workspace, note_page, [](Workspace& w) {
        detail::write_standard_error("Tavrik editor: WebView startup timed out\n");
        use_markdown_fallback(w);
    });
}

void watch_task_page(Workspace& workspace)
{
    watch_page(workspace, task_page, give_up_task_page);
}

void use_markdown_fallback(Workspace& workspace)
{
    workspace.pages.note.reset();
    // Keeps open_note_page() from creating another page while it is set.
    workspace.pages.markdown_fallback = true;
    // The page is already gone, so the text comes from the session's editor.
    if (workspace.session && workspace.session->editor())
        workspace.replace_markdown_editor(workspace.session->editor()->text);
    workspace.notify();
}

void give_up_task_page(Workspace& workspace)
{
    workspace.pages.task.reset();
    // open_task_page() returns false from now on without trying again, and the description is
    // edited as Markdown.
    workspace.pages.task_failed = true;
    workspace.inspector.description_mode = preferences::EditorMode::Markdown;
    workspace.notify();
}

namespace detail {

// A page's render process ended: the page never answers again, so it is
// given up as if it had not started. The note page's request goes with it
// unless the window carries its action on (see WindowWiring).
void page_ended(Workspace& workspace, const std::shared_ptr<AssetMapping>& cell)
{
    // The cells are compared as pointers, so a page created anew in the same slot is not taken for
    // the one that ended.
    if (WebEditor* page = note_page(workspace); page && page->asset_mapping == cell) {
        detail::write_standard_error("Tavrik editor: WebView render process ended\n");
        // Copied out of the wiring, so the function stays alive even if the call changes the
        // wiring.
        if (const PageEnded ended = workspace.wiring().note_page_ended)
            ended(workspace);
        else
            use_markdown_fallback(workspace);
    } else if (WebEditor* page = task_page(workspace); page && page->asset_mapping == cell) {
        give_up_task_page(workspace);
    } else if (WebEditor* page = canvas_page(workspace); page && page->asset_mapping == cell) {
        workspace.pages.canvas.reset();
        // The card cannot be written through a page that is gone: its
        // editing ends here, with the text the last change stored.
        workspace.canvas.editing.reset();
        workspace.error = std::string(locale::tr("Edytor tekstu karty przestał działać."));
        workspace.notify();
    }
}

} // namespace detail

void page_failed(Workspace& workspace, const WebEditor& page)
{
    // A copy: the slot's page, and its cell with it, goes inside.
    const std::shared_ptr<AssetMapping> cell = page.asset_mapping;
    // A null cell would equal that of another page without one, and the wrong slot could be given
    // up. The page reference may dangle after this call.
    if (cell)
        detail::page_ended(workspace, cell);
}

bool take_note_page(Workspace& workspace, tavrik_common::Result<std::unique_ptr<WebEditor>> created)
{
    if (!created) {
        detail::write_standard_error("Tavrik editor: could not start WebView: " + created.error().message + "\n");
        use_markdown_fallback(workspace);
        return false;
    }
    // The slot is filled before the watch starts, because the watch finds its page through the
    // slot; the other way round it would see none and set no timer.
    workspace.pages.note = into_slot(std::move(created.value()));
    watch_note_page(workspace);
    return true;
}

bool take_task_page(Workspace& workspace, tavrik_common::Result<std::unique_ptr<WebEditor>> created)
{
    if (!created) {
        // Shown as written, in either language; task pages stay off for the
        // rest of the window's life.
        workspace.error = "Nie udało się otworzyć edytora opisu: " + created.error().message;
        workspace.pages.task_failed = true;
        workspace.inspector.description_mode = preferences::EditorMode::Markdown;
        workspace.notify();
        return false;
    }
    auto record = std::make_unique<TaskWebEditor>();
    record->editor = std::move(created.value());
    workspace.pages.task = into_slot(std::move(record));
    watch_task_page(workspace);
    return true;
}

// No failure flag is set, so the next open_canvas_page() tries again. Unlike the other two pages,
// this one gets no start-up watch.
bool take_canvas_page(Workspace& workspace, tavrik_common::Result<std::unique_ptr<WebEditor>> created)
{
    if (!created) {
        workspace.error = created.error().message;
        workspace.notify();
        return false;
    }
    workspace.pages.canvas = into_slot(std::move(created.value()));
    return true;
}

bool open_note_page(Workspace& workspace, QWidget& window, PageLanguage language)
{
    // True for a page already held, false once the Markdown input has taken over; neither case
    // creates anything.
    if (workspace.pages.note || workspace.pages.markdown_fallback)
        return static_cast<bool>(workspace.pages.note);
    return take_note_page(workspace, WebEditor::create(window, workspace, language, EditorScope::Document));
}

bool open_task_page(Workspace& workspace, QWidget& window, PageLanguage language)
{
    if (workspace.pages.task || workspace.pages.task_failed)
        return static_cast<bool>(workspace.pages.task);
    return take_task_page(workspace, WebEditor::create(window, workspace, language, EditorScope::Task));
}

bool open_canvas_page(Workspace& workspace, QWidget& window, PageLanguage language)
{
    if (workspace.pages.canvas)
        return true;
    return take_canvas_page(workspace, WebEditor::create(window, workspace, language, EditorScope::Canvas));
}

// Ownership passes to the slot, whose deleter frees the page when the slot is reset or replaced.
WebEditorSlot into_slot(std::unique_ptr<WebEditor> page)
{
    return WebEditorSlot(page.release(), PageDrop<WebEditor> { [](WebEditor* p) { delete p; } });
}

TaskWebEditorSlot into_slot(std::unique_ptr<TaskWebEditor> page)
{
    return TaskWebEditorSlot(page.release(), PageDrop<TaskWebEditor> { [](TaskWebEditor* p) { delete p; } });
}

WebEditor* note_page(Workspace& workspace)
{
    return workspace.pages.note.get();
}

WebEditor* task_page(Workspace& workspace)
{
    // The slot holds a record around the editor, so both levels can be empty and either one gives
    // null.
    return workspace.pages.task ? workspace.pages.task->editor.get() : nullptr;
}

WebEditor* canvas_page(Workspace& workspace)
{
    return workspace.pages.canvas.get();
}

} // namespace tavrik_desktop::workspace::web_editor
