// The JSON-RPC dispatch of the MCP endpoint.
#include "tavrik_core/ai/rpc.h"

#include "tavrik_core/ai/execute.h"
#include "tavrik_core/ai/tools.h"

#include <string>

namespace tavrik_core::ai {

namespace {

// The part that results and errors share. The id is sent back as it came, and is null when the
// request had none.
Json envelope(const Json& id)
{
    Json reply = Json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = id;
    return reply;
}

Json initialize()
{
    Json result = Json::object();
    result["protocolVersion"] = PROTOCOL_VERSION;
    result["capabilities"] = Json::object({ { "tools", Json::object() } });
    result["serverInfo"] = Json::object({ { "name", SERVER_NAME }, { "version", SERVER_VERSION } });
    result["instructions"] = INSTRUCTIONS;
    return result;
}

// Wraps text as the single content item of a tool call. A failed tool is also a result, marked by
// isError, and not a JSON-RPC error; those are kept for requests that could not be dispatched.
Json tool_result(std::string text, bool is_error)
{
    Json item = Json::object();
    item["type"] = "text";
    item["text"] = std::move(text);
    Json result = Json::object();
    result["content"] = Json::array({ std::move(item) });
    result["isError"] = is_error;
    return result;
}

} // namespace

Json rpc_error(const Json& id, int code, std::string_view message)
{
    Json reply = envelope(id);
    reply["error"] = Json::object({ { "code", code }, { "message", message } });
    return reply;
}

std::optional<Json> rpc(const Json& message, const std::shared_ptr<const Notebook>& fixed, bridge::AppBridge& bridge)
{
    const bool is_object = message.is_object();
    auto id_member = is_object ? message.find("id") : message.end();
    const bool has_id = is_object && id_member != message.end();
    // An explicit null id counts as present, so such a request is answered; only a message without
    // the member is a notification.
    const Json id = has_id ? *id_member : Json();

    auto version = is_object ? message.find("jsonrpc") : message.end();
    // is_object is tested first, as the iterators are of use only for an object.
    if (!is_object || version == message.end() || !version->is_string() || *version != "2.0")
        return rpc_error(id, INVALID_REQUEST, "Invalid request");
    auto method_member = message.find("method");
    if (method_member == message.end() || !method_member->is_string())
        return rpc_error(id, INVALID_REQUEST, "Invalid request");
    // Stands after the checks and before the dispatch: a malformed message without an id still
    // gets an error with a null id, while a well-formed one gets no reply and runs nothing, not
    // even a tools/call.
    if (!has_id)
        return std::nullopt;

    const auto& method = method_member->get_ref<const std::string&>();
    Json result;
    if (method == "ping") {
        result = Json::object();
    } else if (method == "initialize") {
        result = initialize();
    } else if (method == "tools/list") {
        result = tools::catalogue();
    } else if (method == "tools/call") {
        auto params = message.find("params");
        // A lasting null value for calls without params, so that both branches below are lvalues
        // of one type and the params are not copied.
        static const Json none;
        auto outcome = execute(params == message.end() ? none : *params, fixed, bridge);
        // The tool's JSON is sent as compact text inside the content item; on failure the error
        // message takes its place.
        result = outcome ? tool_result(tavrik_common::write_compact(*outcome), false)
                         : tool_result(outcome.error().message, true);
    } else {
        return rpc_error(id, METHOD_NOT_FOUND, "Method not found");
    }
    Json reply = envelope(id);
    reply["result"] = std::move(result);
    return reply;
}

} // namespace tavrik_core::ai
