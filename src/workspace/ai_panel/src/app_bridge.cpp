#include "tavrik_desktop/workspace/ai_panel/app_bridge.h"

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

#include <QtCore/QPointer>

#include <cstdint>
#include <string>
#include <utility>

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

void prepare(Workspace& workspace, AppBridge& bridge, std::uint64_t id, const Json& entry)
{
    // The task check goes first: a refused leave must not save the note.
    if (can_leave_task(workspace) && save(workspace)) {
        Json notebooks = Json::array();
        notebooks.push_back(entry);
        bridge.respond(id, single("notebooks", std::move(notebooks)));
        return;
    }
    bridge.respond(id, refusal(NOT_SAVED));
}

void refresh(Workspace& workspace, AppBridge& bridge, std::uint64_t id)
{
    if (whole_notebook_open(workspace))
        queue_notebook_sync(workspace, workspace.session->notebook().root());
    // Text typed after the client's read goes to disk first, merged with the
    // client's change; when the two cannot merge it is kept as the recovery
    // draft and the user chooses, instead of living only in the editor.
    if (has_unsaved_editor(workspace) && !save(workspace) && workspace.save_conflict) {
        workspace.ports().open_conflict();
        bridge.respond(id, single("refreshed", false));
        return;
    }
    navigation::refresh_notebook_now(workspace);
    bridge.respond(id, single("refreshed", error_line_empty(workspace)));
}

void open(Workspace& workspace, AppBridge& bridge, std::uint64_t id, const NotebookPath& path)
{
    // A narrow window hides its sidebar, as picking a note there does.
    activate_picked_tab(workspace, Tab::document(path));
    bridge.respond(id, single("opened", error_line_empty(workspace)));
}

void poll(Workspace& workspace, std::shared_ptr<AppBridge> bridge)
{
    QPointer<Workspace> weak(&workspace);
    workspace.ai_task = workspace.ports().after(POLL_INTERVAL, [weak, bridge] {
        if (!weak)
            return;
        // Armed again first: a continuation left in the snapshot gate does
        // not hold back the next command.
        poll(*weak, bridge);
        if (std::optional<Json> command = bridge->next_command())
            answer_ai(*weak, bridge, std::move(*command));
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
    poll(workspace, std::move(bridge));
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
        with_web_snapshot(workspace, [bridge, id, entry = *entry](Workspace& w) { prepare(w, *bridge, id, entry); });
        return;
    }
    if (action == "content_changed") {
        with_web_snapshot(workspace, [bridge, id](Workspace& w) { refresh(w, *bridge, id); });
        return;
    }
    if (action == "save") {
        with_web_snapshot(workspace, [bridge, id](Workspace& w) { bridge->respond(id, single("saved", save(w))); });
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
        with_web_snapshot(workspace,
            [bridge, id, path = std::move(*path)](Workspace& w) { open(w, *bridge, id, path); });
        return;
    }
    bridge->respond(id, refusal(UNAVAILABLE_ACTION));
}

} // namespace tavrik_desktop::workspace::ai_panel
