/*
 * Keeps an open canvas in touch with its server: it sends the pointer's place, shows the pointers
 * of the peers and saves from time to time. keep_canvas_presence holds one record for the open
 * canvas, and the poll handle in it owns the loop, so replacing or dropping the record stops the
 * loop. In the loop wait sets a timer, cycle decides what to do and request asks the server on a
 * worker. The next timer is set only once the answer is in, which keeps requests from overlapping.
 */
#include "tavrik_desktop/workspace/canvas/presence.h"

#include "tavrik_common/unicode.h"
#include "tavrik_desktop/workspace/canvas/canvas.h"
#include "tavrik_desktop/workspace/presence_client.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/web_editor/snapshot.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QPointer>

#include <memory>
#include <utility>

namespace tavrik_desktop::workspace::canvas {

namespace {

// The loop's own state; UI thread only. The poll handle in `presence`
// owns it; timers and answers reach it weakly.
struct Loop {
    QPointer<Workspace> workspace;
    PresenceStart start;
    std::string path_text;
    // Made on a worker and used there, one request at a time.
    std::shared_ptr<PresenceClient> client;
    // The last cursor received. It starts empty, so the first reply that carries one counts as a
    // change and queues a sync.
    std::optional<std::string> cursor;
    Instant last_save;
    PendingTask timer;
    // Covers callbacks that are already on their way when the record is dropped.
    bool stopped = false;
};

void cycle(const std::shared_ptr<Loop>& loop);

void wait(const std::shared_ptr<Loop>& loop, std::chrono::milliseconds delay)
{
    Workspace* w = loop->workspace;
    if (!w || loop->stopped)
        return;
    // The loop holds the timer, so a strong pointer in the timer's callback would make the loop
    // own itself.
    std::weak_ptr<Loop> weak = loop;
    loop->timer = w->ports().after(delay, [weak] {
        const auto loop = weak.lock();
        if (!loop || loop->stopped)
            return;
        // This timer has fired; its handle is given up before cycle stores the next one in its
        // place.
        loop->timer.release();
        cycle(loop);
    });
}

// The open document is the loop's canvas.
bool shows_canvas(const Workspace& workspace, const Loop& loop)
{
    const auto document = canvas_document(workspace);
    return document && *document == loop.start.path && same_path(workspace.session->notebook().root(), loop.start.root);
}

// `presence` is still the one of the loop's canvas.
CanvasPresence* own_presence(Workspace& workspace, const Loop& loop)
{
    auto& presence = workspace.canvas.presence;
    if (!presence || presence->path != loop.start.path || !same_path(presence->root, loop.start.root))
        return nullptr;
    return &*presence;
}

void periodic_save(Loop& loop, Workspace& workspace)
{
    const Instant now = workspace.ports().clock->now();
    if (now - loop.last_save < PRESENCE_SAVE_INTERVAL || workspace.sync_running || workspace.save_conflict
        || !canvas_document(workspace) || !has_unsaved_editor(workspace))
        return;
    // Set before the outcome is known, so a save that is refused or fails waits a whole interval
    // too.
    loop.last_save = now;
    // The card page keeps the card open: typed text reaches the board and
    // editing goes on. A refused gate is tried again by a later cycle.
    web_editor::with_canvas_editor_snapshot(workspace, false,
        [root = loop.start.root, path = loop.start.path](Workspace& w) {
            // The page may answer late, so the conditions checked above are checked again before
            // the save.
            const auto document = canvas_document(w);
            if (!document || *document != path || !same_path(w.session->notebook().root(), root) || w.sync_running
                || w.save_conflict)
                return;
            if (!save(w) && w.save_conflict)
                w.ports().open_conflict();
        });
}

void apply(Loop& loop, Workspace& workspace, const PresenceResult& result)
{
    // An answer for a canvas no longer shown changes nothing; the next
    // cycle ends the loop.
    CanvasPresence* presence = own_presence(workspace, loop);
    if (!presence || !shows_canvas(workspace, loop))
        return;
    const auto* reply = std::get_if<PresenceReply>(&result);
    // Stays empty when the request failed, so the peers' pointers go away instead of standing at
    // old places.
    std::vector<CanvasPointer> pointers;
    if (reply) {
        if (loop.cursor != reply->cursor) {
            loop.cursor = reply->cursor;
            // The server has changes of the notebook to fetch.
            queue_notebook_sync(workspace, loop.start.root);
            // The sync gets the whole workspace and might replace the record; the pointer from
            // before the call is not used again.
            presence = own_presence(workspace, loop);
            if (!presence)
                return;
        }
        pointers = reply->peers;
    }
    if (pointers != presence->pointers) {
        presence->pointers = std::move(pointers);
        workspace.notify();
    }
    if (reply)
        periodic_save(loop, workspace);
}

void request(const std::shared_ptr<Loop>& loop, Workspace& workspace, std::optional<Point> point)
{
    std::weak_ptr<Loop> weak = loop;
    workspace.ports().run_in_background([weak, client = loop->client, connect = workspace.ports().connect_presence,
                                            user = loop->start.user, id = loop->start.notebook_id,
                                            path = loop->path_text, point]() mutable -> std::function<void()> {
        if (!client)
            client = connect(user);
        std::optional<PresenceResult> result;
        // Without a client `result` stays empty, and the answer only waits for the retry.
        if (client)
            result = client->canvas_presence(id, path, point);
        return [weak, client = std::move(client), result = std::move(result)]() mutable {
            const auto loop = weak.lock();
            if (!loop || loop->stopped || !loop->workspace)
                return;
            if (!result) {
                wait(loop, PRESENCE_RETRY_INTERVAL);
                return;
            }
            const bool ok = std::holds_alternative<PresenceReply>(*result);
            // A failed client is made again from the stored account.
            loop->client = ok ? std::move(client) : nullptr;
            apply(*loop, *loop->workspace, *result);
            wait(loop, ok ? PRESENCE_INTERVAL : PRESENCE_RETRY_INTERVAL);
        };
    });
}

void cycle(const std::shared_ptr<Loop>& loop)
{
    Workspace* w = loop->workspace;
    if (!w)
        return;
    if (!shows_canvas(*w, *loop)) {
        // Dropping the record stops this loop.
        w->canvas.presence.reset();
        w->notify();
        return;
    }
    // An inactive window sends nothing and shows no peers, but the timer goes on, so the loop
    // notices when the window is active again.
    if (!w->ports().window_active()) {
        CanvasPresence* presence = own_presence(*w, *loop);
        if (presence && !presence->pointers.empty()) {
            presence->pointers.clear();
            w->notify();
        }
        wait(loop, PRESENCE_INACTIVE_INTERVAL);
        return;
    }
    request(loop, *w, presence_point(w->canvas));
}

} // namespace

PendingTask poll_canvas_presence(Workspace& workspace, PresenceStart start)
{
    auto loop = std::make_shared<Loop>();
    loop->workspace = &workspace;
    // Has to come before the next line, which moves the path out of `start`.
    loop->path_text = presence_path(start.path);
    loop->start = std::move(start);
    loop->last_save = workspace.ports().clock->now();
    wait(loop, PRESENCE_INTERVAL);
    return PendingTask([loop] {
        loop->stopped = true;
        loop->timer.reset();
    });
}

// Meant to be called again and again: a record that matches root, path and remote id is kept, and
// its loop is not disturbed. A notebook without a binding has no record.
void keep_canvas_presence(Workspace& workspace)
{
    const auto document = canvas_document(workspace);
    if (!document)
        return;
    const std::filesystem::path root = workspace.session->notebook().root();
    const Binding* binding = nullptr;
    for (const Binding& b : workspace.sync_config.bindings)
        if (same_path(b.root, root)) {
            binding = &b;
            break;
        }
    auto& presence = workspace.canvas.presence;
    if (!binding) {
        presence.reset();
        return;
    }
    if (presence && same_path(presence->root, root) && presence->path == *document
        && presence->notebook_id == binding->remote)
        return;
    PresenceStart start { root, *document, binding->user, binding->remote };
    // Stops the old loop before the new one is made.
    presence.reset();
    PendingTask poll = poll_canvas_presence(workspace, std::move(start));
    presence = CanvasPresence { root, *document, binding->remote, {}, std::move(poll) };
}

std::string presence_path(const NotebookPath& path)
{
    // Components are joined with '/' on every platform, so Boards and Map.canvas give
    // "Boards/Map.canvas".
    std::string text;
    for (const std::string_view component : path.components()) {
        if (!text.empty())
            text += '/';
        text += component;
    }
    return tavrik_common::unicode::lossy_utf8(text);
}

std::optional<Point> presence_point(const CanvasState& state)
{
    if (!state.mouse)
        return std::nullopt;
    const Point m = *state.mouse;
    const Rect& v = state.viewport;
    // Written as "not inside", so that a NaN coordinate, which fails each comparison, counts as
    // outside.
    if (!(m.x >= v.x && m.x <= v.x + v.width && m.y >= v.y && m.y <= v.y + v.height))
        return std::nullopt;
    const Camera& c = state.camera;
    // Undoes the viewport's offset, the camera's shift and the zoom: a mouse at x 300 with the
    // viewport at 100, the camera at 40 and zoom 2 gives (300 - 100 - 40) / 2 = 80.
    return Point { (m.x - v.x - c.x) / c.zoom, (m.y - v.y - c.y) / c.zoom };
}

} // namespace tavrik_desktop::workspace::canvas
