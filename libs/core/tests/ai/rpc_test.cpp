/*
 * Passes single JSON-RPC messages to rpc() and compares the compact text of the answers, so key
 * order counts as well as content. A helper parses the message, runs it against a bridge of its
 * own and turns the answer, or the lack of one, into a string. Tool calls take one of two ways:
 * given a fixed notebook they run on it directly, and without one they go through the bridge to
 * the application window. A fake window stands at the other end where a test needs an answer from
 * there.
 */
#include "tavrik_core/ai/rpc.h"

#include "ai_fixture.h"
#include "fake_window.h"

#include "tavrik_platform/file.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrik_core::ai::testing {
namespace {

using bridge::AppBridge;
using tavrik_common::parse_json;
using tavrik_common::write_compact;

// The reply's compact text, or "<none>".
std::string reply(std::string_view message, const std::shared_ptr<const Notebook>& fixed = nullptr)
{
    // The bridge is new for each message and not enabled, so a tool call without a fixed notebook
    // ends in an error result.
    AppBridge bridge(nullptr, std::chrono::milliseconds(50));
    auto parsed = parse_json(message);
    // rpc() takes parsed JSON, so a slip in a test's own message is reported here and not mistaken
    // for an answer.
    if (!parsed)
        return "<not JSON: " + parsed.error().message + ">";
    auto answer = rpc(*parsed, fixed, bridge);
    // An empty answer means nothing is to be sent back. The angle brackets keep the marker apart
    // from real replies, which are JSON.
    return answer ? write_compact(*answer) : "<none>";
}

TEST(Rpc, EnvelopesAndErrors)
{
    // The id is echoed when the message is an object that has one, and is null otherwise, as for a
    // batch, which is refused whole. Validity is checked before the id: without "jsonrpc" a
    // message gets an error even if it has no id, while a valid one without an id gets silence.
    // The presence of the id decides, not its value, so "id":null is still a request. The version
    // must be the string "2.0"; the number 2.0 is refused.
    const struct {
        std::string_view message;
        std::string_view expected;
    } cases[] = {
        { "[]", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})" },
        { R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})" },
        { "5", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})" },
        { R"({"id":7,"method":"ping"})",
            R"({"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"Invalid request"}})" },
        { R"({"jsonrpc":2.0,"id":7,"method":"ping"})",
            R"({"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"Invalid request"}})" },
        { R"({"jsonrpc":"2.00","id":7,"method":"ping"})",
            R"({"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"Invalid request"}})" },
        { R"({"jsonrpc":"2.0","id":7})",
            R"({"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"Invalid request"}})" },
        { R"({"jsonrpc":"2.0","id":7,"method":["ping"]})",
            R"({"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"Invalid request"}})" },
        // An invalid message without an id is still answered.
        { R"({"method":"ping"})",
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})" },
        // Notifications, whatever their method.
        { R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "<none>" },
        { R"({"jsonrpc":"2.0","method":"nope"})", "<none>" },
        { R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"get_app_state"}})", "<none>" },
        { R"({"jsonrpc":"2.0","id":1,"method":"nope"})",
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found"}})" },
        { R"({"jsonrpc":"2.0","id":1,"method":"Ping"})",
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found"}})" },
        // Ids come back as they were.
        { R"({"jsonrpc":"2.0","id":"a","method":"ping"})", R"({"jsonrpc":"2.0","id":"a","result":{}})" },
        { R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[1]})", R"({"jsonrpc":"2.0","id":1,"result":{}})" },
        { R"({"method":"ping","id":{"k":1},"jsonrpc":"2.0"})", R"({"jsonrpc":"2.0","id":{"k":1},"result":{}})" },
        { R"({"jsonrpc":"2.0","id":null,"method":"ping"})", R"({"jsonrpc":"2.0","id":null,"result":{}})" },
        { R"({"jsonrpc":"2.0","id":-2.5,"method":"ping"})", R"({"jsonrpc":"2.0","id":-2.5,"result":{}})" },
        // Tool failures are results, not JSON-RPC errors.
        { R"({"jsonrpc":"2.0","id":2,"method":"tools/call"})",
            R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"No application connection"}],)"
            R"("isError":true}})" },
        { R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_app_state"}})",
            R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text",)"
            R"("text":"Application control is unavailable"}],"isError":true}})" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(reply(c.message), c.expected) << c.message;
}

TEST(Rpc, InitializeAndToolsListNeedNoSession)
{
    auto golden = tavrik_platform::read_regular_file(TAVRIK_AI_GOLDEN "/initialize.json");
    ASSERT_TRUE(golden) << golden.error();
    // The line end is added because the golden file ends with one and the reply does not.
    EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"1999"}})") + "\n",
        *golden);
    // Pins the length of the instructions, so an edit to them has to change this number too.
    EXPECT_EQ(INSTRUCTIONS.size(), 389u);

    auto listed = parse_json(reply(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})"));
    ASSERT_TRUE(listed);
    // Comparing written text, not values, also holds the tools and their keys to the catalogue's
    // order.
    EXPECT_EQ(write_compact((*listed)["result"]), write_compact(tools::catalogue()));
}

// Adds a notebook of real files to hand to rpc() as the fixed one.
class RpcCall : public AiNotebook { };

TEST_F(RpcCall, AToolResultIsOneTextOfCompactJson)
{
    put("a.md", "");
    auto fixed = std::make_shared<const Notebook>(notebook());
    // The tool's result is JSON written into a JSON string, hence the escaped quotes: a client has
    // to parse the text once more.
    EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"list_notes"}})", fixed),
        R"({"jsonrpc":"2.0","id":9,"result":{"content":[{"type":"text",)"
        R"("text":"{\"notes\":[\"a.md\"],\"truncated\":false}"}],"isError":false}})");
    // A wrong tool name is still a successful JSON-RPC reply, told apart by isError, unlike an
    // unknown method, which gets error -32601.
    EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"list_notez"}})", fixed),
        R"({"jsonrpc":"2.0","id":9,"result":{"content":[{"type":"text","text":"Unknown tool"}],"isError":true}})");
}

TEST_F(RpcCall, TheWindowsRefusalIsAnErrorResult)
{
    AppBridge bridge(nullptr, std::chrono::seconds(5));
    // Without this the call would not reach the window and would end as unavailable, as in the
    // table above.
    bridge.enable();
    // Answers whatever it is asked with an error object. Declared after the bridge it works on,
    // the window is destroyed before it.
    FakeWindow window(bridge, [](const Json&) { return Json { { "error", "Close the open dialog first" } }; });
    auto message = parse_json(R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"read_note"}})");
    ASSERT_TRUE(message);
    // The null notebook is what sends the call to the window.
    auto answer = rpc(*message, nullptr, bridge);
    ASSERT_TRUE(answer);
    // The window's "error" text becomes the content of the result and sets isError; the object
    // around it is dropped.
    EXPECT_EQ(write_compact(*answer),
        R"({"jsonrpc":"2.0","id":"c","result":{"content":[{"type":"text","text":"Close the open dialog first"}],)"
        R"("isError":true}})");
}

} // namespace
} // namespace tavrik_core::ai::testing
