#include "tavrik_desktop/workspace/ai_panel/app_bridge.h"

#include "tavrik_desktop/background/pool.h"
#include "tavrik_desktop/workspace/canvas/write.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/tabs.h"
#include "tavrik_desktop/workspace/task_board/evaluation.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "tavrik_common/unicode.h"
#include "tavrik_core/ai/bridge.h"
#include "tavrik_core/ai/server.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QThreadPool>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavrik_desktop::workspace::ai_panel {

using tavrik_core::ai::bridge::AppBridge;

namespace {

// A text for JSON: paths need not be UTF-8, and an answer must still go out.
std::string text_of(std::string_view bytes) { return tavrik_common::unicode::lossy_utf8(bytes); }

Json refusal(std::string_view message)
{
    Json answer = Json::object();
    answer["error"] = std::string(message);
    return answer;
}

Json single(const char* key, Json value)
{
    Json answer = Json::object();
    answer[key] = std::move(value);
    return answer;
}

bool error_line_empty(const Workspace& workspace) { return !workspace.error || workspace.error->empty(); }

bool whole_notebook_open(const Workspace& workspace)
{
    return workspace.session && !workspace.session->single_document();
}

// The value under `key` of an object; null when it is absent or `object`
// is no object.
Json parameter(const Json& parameters, const char* key)
{
    if (!parameters.is_object())
        return nullptr;
    auto found = parameters.find(key);
    return found == parameters.end() ? Json(nullptr) : *found;
}

using Continuation = std::function<void(Workspace&)>;

// A long canvas's text handed over to the session while it is encoded off
// the UI thread (NotebookSession::hand_over_canvas_text), its encode not
// done: whatever saves now would wait for the encode on the UI thread.
bool canvas_text_on_its_way(const Workspace& workspace)
{
    if (!workspace.session || !workspace.session->canvas_text_pending())
        return false;
    // A text handed over by another than the view's write is taken in as
    // it always was.
    return workspace.canvas.write && !workspace.canvas.write->settled();
}

// The answers that wait for the canvas text on its way instead of the UI
// thread. The encode is hurried on the thread pool (the executor that has
// it may be busy with other work): once it is done, or the canvas's own
// answer took the text in and redrew, they run on a later turn, through the
// snapshot gate again (the pages may have changed meanwhile); the save they
// make then takes the text in without waiting. A child of the workspace, so
// that they end with it; their requests then time out.
class CanvasTextWait final : public QObject {
public:
    static CanvasTextWait& of(Workspace& workspace)
    {
        auto* found = workspace.findChild<QObject*>(QLatin1String(NAME), Qt::FindDirectChildrenOnly);
        if (auto* wait = dynamic_cast<CanvasTextWait*>(found))
            return *wait;
        return *new CanvasTextWait(workspace);
    }

    void add(Continuation continuation)
    {
        m_waiting.push_back(std::move(continuation));
        check();
    }

private:
    static constexpr const char* NAME = "canvas-text-wait";

    explicit CanvasTextWait(Workspace& workspace) : QObject(&workspace), m_workspace(workspace)
    {
        setObjectName(QLatin1String(NAME));
        connect(&workspace, &Workspace::changed, this, [this] { check(); });
    }

    // Not inside the redraw's signal: whoever notified may not be done.
    void check()
    {
        if (m_waiting.empty() || m_posted)
            return;
        if (!canvas_text_on_its_way(m_workspace)) {
            m_posted = true;
            QMetaObject::invokeMethod(this, [this] { resume(); }, Qt::QueuedConnection);
            return;
        }
        const std::shared_ptr<canvas::CanvasWrite>& write = m_workspace.canvas.write;
        if (m_hurried.lock() == write)
            return;
        m_hurried = write;
        QPointer<CanvasTextWait> self(this);
        background::pool().start([write, self] {
            write->run_here_or_wait();
            QMetaObject::invokeMethod(qApp, [self] {
                if (self)
                    self->check();
            }, Qt::QueuedConnection);
        });
    }

    void resume()
    {
        m_posted = false;
        if (m_waiting.empty())
            return;
        if (canvas_text_on_its_way(m_workspace)) {
            check();
            return;
        }
        auto ready = std::make_shared<std::vector<Continuation>>(std::exchange(m_waiting, {}));
        with_web_snapshot(m_workspace, [ready](Workspace& w) {
            // By index: a continuation may run a nested event loop (a dialog).
            for (std::size_t index = 0; index < ready->size(); ++index)
                (*ready)[index](w);
        });
    }

    Workspace& m_workspace;
    std::vector<Continuation> m_waiting;
    bool m_posted = false;
    // The write whose encode this hurried last.
    std::weak_ptr<canvas::CanvasWrite> m_hurried;
};

// `continuation`, unless a canvas text is on its way: then once it is taken
// in, so that the request waits for the encode and the UI thread does not.
// What the answer saves is then the canvas as the window shows it.
Continuation after_canvas_text(Continuation continuation)
{
    return [continuation = std::move(continuation)](Workspace& w) {
        if (canvas_text_on_its_way(w))
            CanvasTextWait::of(w).add(
                [continuation](Workspace& later) { after_canvas_text(continuation)(later); });
        else
            continuation(w);
    };
}

void prepare(
    Workspace& workspace, const std::shared_ptr<AppBridge>& bridge, std::uint64_t id, const Json& entry, bool write)
{
    const auto answer = [bridge, id, entry](Workspace&, bool saved) {
        if (!saved) {
            bridge->respond(id, refusal(NOT_SAVED));
            return;
        }
        Json notebooks = Json::array();
        notebooks.push_back(entry);
        bridge->respond(id, single("notebooks", std::move(notebooks)));
    };
    // The task check goes first: a refused leave must not save the note. A
    // reader finds on disk all there is when the editor holds nothing
    // unsaved; saving anyway would redraw the whole window for each read.
    // Otherwise the answer waits for the text as it stands to reach the
    // disk (a long canvas's write goes off the UI thread).
    if (!can_leave_task(workspace))
        answer(workspace, false);
    else if (!write && !has_unsaved_editor(workspace))
        answer(workspace, true);
    else
        save_then(workspace, answer);
}

void refresh(Workspace& workspace, const std::shared_ptr<AppBridge>& bridge, std::uint64_t id)
{
    if (whole_notebook_open(workspace))
        queue_notebook_sync(workspace, workspace.session->notebook().root());
    const auto refreshed = [bridge, id](Workspace& w) {
        navigation::refresh_notebook_now(w);
        bridge->respond(id, single("refreshed", error_line_empty(w)));
    };
    // Text typed after the client's read goes to disk first, merged with the
    // client's change; when the two cannot merge it is kept as the recovery
    // draft and the user chooses, instead of living only in the editor. A
    // canvas is written off the UI thread, the refresh following its write.
    if (save_canvas_then(workspace, [bridge, id, refreshed](Workspace& w, bool saved) {
            if (!saved && w.save_conflict)
                bridge->respond(id, single("refreshed", false));
            else
                refreshed(w);
        }))
        return;
    if (has_unsaved_editor(workspace) && !save(workspace) && workspace.save_conflict) {
        workspace.ports().open_conflict();
        bridge->respond(id, single("refreshed", false));
        return;
    }
    refreshed(workspace);
}

void open(Workspace& workspace, AppBridge& bridge, std::uint64_t id, const NotebookPath& path)
{
    // A narrow window hides its sidebar, as picking a note there does.
    activate_picked_tab(workspace, Tab::document(path));
    bridge.respond(id, single("opened", error_line_empty(workspace)));
}

// Where answer_command leaves the continuations that wait for the gate.
using Gated = std::vector<Continuation>;

void answer_command(Workspace& workspace, const std::shared_ptr<AppBridge>& bridge, Json record, Gated& gated);

using Clock = std::chrono::steady_clock;

// A continuation the gate dropped unrun, with when its command was taken.
struct LeftOver {
    Clock::time_point taken;
    Continuation continuation;
};

// What the poll keeps between its ticks: the batch still in the gate, which
// later ticks join, as a request of their own would be dropped while it
// waits (gone, expired, once the gate ran or dropped it); and what the gate
// dropped unrun, passed again before the next tick's commands.
struct GatedBatch;
struct PollState {
    std::weak_ptr<GatedBatch> waiting;
    std::vector<LeftOver> left;
};

// The continuations of the poll's ticks that wait in the gate together.
// The gate drops a batch it cannot take now (busy with another's request,
// say): its continuations go back to the poll then, so that their requests
// are answered on a later tick instead of waiting out their time.
struct GatedBatch {
    std::vector<LeftOver> continuations;
    bool ran = false;
    std::weak_ptr<PollState> state;

    GatedBatch() = default;
    GatedBatch(const GatedBatch&) = delete;
    GatedBatch& operator=(const GatedBatch&) = delete;
    ~GatedBatch()
    {
        if (ran)
            return;
        if (auto poll = state.lock())
            for (auto& left : continuations)
                poll->left.push_back(std::move(left));
    }
};

void pass_gate(Workspace& workspace, const std::shared_ptr<PollState>& state, std::vector<LeftOver> gated)
{
    if (gated.empty())
        return;
    if (auto batch = state->waiting.lock(); batch && !batch->ran) {
        for (auto& continuation : gated)
            batch->continuations.push_back(std::move(continuation));
        return;
    }
    auto batch = std::make_shared<GatedBatch>();
    batch->continuations = std::move(gated);
    batch->state = state;
    state->waiting = batch;
    with_web_snapshot(workspace, [batch](Workspace& w) {
        batch->ran = true;
        // By index: a continuation may run a nested event loop (a dialog).
        for (std::size_t index = 0; index < batch->continuations.size(); ++index)
            batch->continuations[index].continuation(w);
    });
}

void poll(Workspace& workspace, std::shared_ptr<AppBridge> bridge, std::shared_ptr<PollState> state)
{
    QPointer<Workspace> weak(&workspace);
    workspace.ai_task = workspace.ports().after(POLL_INTERVAL, [weak, bridge, state] {
        if (!weak)
            return;
        // Armed again first: a continuation left in the snapshot gate does
        // not hold back the next command.
        poll(*weak, bridge, state);
        const auto started = Clock::now();
        // What the gate dropped goes first, in the order it was taken; a
        // request that has stopped waiting for it needs it no more.
        std::vector<LeftOver> passing;
        for (auto& left : std::exchange(state->left, {}))
            if (started - left.taken < bridge->timeout())
                passing.push_back(std::move(left));
        for (std::size_t taken = 0; taken < POLL_BATCH; ++taken) {
            if (taken > 0 && Clock::now() - started >= POLL_BUDGET)
                break;
            std::optional<Json> command = bridge->next_command();
            if (!command)
                break;
            const auto at = Clock::now();
            Gated gated;
            answer_command(*weak, bridge, std::move(*command), gated);
            // An answer may have closed the window.
            if (!weak)
                return;
            for (auto& continuation : gated)
                passing.push_back(LeftOver { at, std::move(continuation) });
        }
        pass_gate(*weak, state, std::move(passing));
    });
}

} // namespace

std::optional<Json> active_notebook_entry(const Workspace& workspace)
{
    if (!whole_notebook_open(workspace))
        return std::nullopt;
    const std::filesystem::path& root = workspace.session->notebook().root();
    std::filesystem::path last = root.has_filename() ? root : root.parent_path();
    Json entry = Json::object();
    entry["id"] = "active";
    entry["root"] = task_board::root_text(root);
    if (last.has_filename())
        entry["name"] = text_of(last.filename().native());
    else
        entry["name"] = nullptr;
    entry["writable"] = workspace.session->writable();
    return entry;
}

tavrik_common::VoidResult start_ai(Workspace& workspace)
{
    if (workspace.mcp_server)
        return {};
    auto started = workspace.ports().start_mcp_server();
    if (!started)
        return std::move(started).error();
    std::unique_ptr<McpServer> server = std::move(started).value();
    std::shared_ptr<AppBridge> bridge = server->shared_bridge();
    bridge->enable();
    poll(workspace, std::move(bridge), std::make_shared<PollState>());
    workspace.mcp_server = std::move(server);
    workspace.notify();
    return {};
}

void stop_ai(Workspace& workspace)
{
    workspace.ai_task.reset();
    workspace.mcp_server.reset();
    workspace.notify();
}

bool ai_running(const Workspace* workspace) { return workspace && workspace->mcp_server; }

void answer_ai(Workspace& workspace, std::shared_ptr<AppBridge> bridge, Json record)
{
    Gated gated;
    answer_command(workspace, bridge, std::move(record), gated);
    for (auto& continuation : gated)
        with_web_snapshot(workspace, std::move(continuation));
}

namespace {

void answer_command(Workspace& workspace, const std::shared_ptr<AppBridge>& bridge, Json record, Gated& gated)
{
    if (!record.is_object())
        return;
    auto id_field = record.find("id");
    if (id_field == record.end() || !id_field->is_number_integer()
        || (!id_field->is_number_unsigned() && id_field->get<std::int64_t>() < 0))
        return;
    const std::uint64_t id = id_field->get<std::uint64_t>();

    std::string action;
    Json parameters = nullptr;
    if (auto command = record.find("command"); command != record.end() && command->is_object()) {
        if (auto name = command->find("action"); name != command->end() && name->is_string())
            action = name->get<std::string>();
        if (auto given = command->find("parameters"); given != command->end())
            parameters = *given;
    }

    // Taken now: a later answer still tells the notebook as it was asked.
    const std::optional<Json> entry = active_notebook_entry(workspace);

    if (action == "get_state") {
        Json notebooks = Json::array();
        if (entry)
            notebooks.push_back(*entry);
        Json answer = Json::object();
        answer["notebooks"] = std::move(notebooks);
        if (workspace.session && workspace.session->editor())
            answer["document"] = task_board::document_text(workspace.session->editor()->document.path());
        else
            answer["document"] = nullptr;
        bridge->respond(id, answer);
        return;
    }
    if (workspace.ports().modal_open()) {
        bridge->respond(id, refusal(DIALOG_OPEN));
        return;
    }
    if (action == "prepare_content") {
        if (!entry) {
            bridge->respond(id, refusal(NO_NOTEBOOK));
            return;
        }
        const Json notebook = parameter(parameters, "notebook");
        if (notebook.is_string() && notebook.get<std::string>() != "active") {
            bridge->respond(id, refusal(OTHER_NOTEBOOK));
            return;
        }
        const Json write = parameter(parameters, "write");
        if (write.is_boolean() && write.get<bool>() && (*entry)["writable"] != true) {
            bridge->respond(id, refusal(READ_ONLY));
            return;
        }
        const bool writes = write.is_boolean() && write.get<bool>();
        gated.push_back(after_canvas_text(
            [bridge, id, entry = *entry, writes](Workspace& w) { prepare(w, bridge, id, entry, writes); }));
        return;
    }
    if (action == "content_changed") {
        gated.push_back(after_canvas_text([bridge, id](Workspace& w) { refresh(w, bridge, id); }));
        return;
    }
    if (action == "save") {
        gated.push_back(after_canvas_text([bridge, id](Workspace& w) {
            save_then(w, [bridge, id](Workspace&, bool saved) { bridge->respond(id, single("saved", saved)); });
        }));
        return;
    }
    if (action == "open_note") {
        const Json given = parameter(parameters, "path");
        std::optional<NotebookPath> path;
        if (given.is_string())
            if (auto made = NotebookPath::make(std::string_view(given.get_ref<const std::string&>())))
                path = std::move(made).value();
        if (!path) {
            bridge->respond(id, refusal(BAD_PATH));
            return;
        }
        gated.push_back(
            after_canvas_text([bridge, id, path = std::move(*path)](Workspace& w) { open(w, *bridge, id, path); }));
        return;
    }
    bridge->respond(id, refusal(UNAVAILABLE_ACTION));
}

} // namespace

} // namespace tavrik_desktop::workspace::ai_panel
