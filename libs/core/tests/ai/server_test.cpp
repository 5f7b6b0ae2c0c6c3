/*
 * Drives the MCP server from outside with hand-written HTTP bytes and checks the status, body,
 * headers and closing of what comes back. The socket tests start a server on a free loopback port,
 * take that port into the Host header and talk through a raw client, so broken or half-sent
 * requests can be sent exactly as written. Calls that need the application window go through the
 * server's bridge, which has to be enabled first; a fake window or the test itself then supplies
 * the answers. Later suites repeat the basics on the fixed production port and feed whole requests
 * to the parser in memory, with no socket.
 */
#include "tavrik_core/ai/server.h"

#include "fake_window.h"
#include "raw_http.h"

#include "tavrik_testing/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace tavrik_core::ai {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;
using testing::RawReply;
using testing::post;
using tavrik_common::Json;

// Keep this at 40 bytes split 20 and 20: one case below hard-codes Content-Length 40, and the
// chunked case cuts the text after `"id` into two chunks of hex 14, which is 20 bytes each.
constexpr std::string_view SERVER_PING = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
constexpr std::string_view PONG = R"({"jsonrpc":"2.0","id":1,"result":{}})";
// The id is null because unreadable JSON gives no id to echo. The HTTP status that goes with it is
// still 200, since the error belongs to JSON-RPC and not to the transport.
constexpr std::string_view PARSE_ERROR_BODY = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";

// Takes the options by value, so setting the port leaves the caller's copy alone. An empty root
// means no fixed notebook.
std::unique_ptr<McpServer> start_server(ServerOptions options = {}, const std::filesystem::path& root = {})
{
    // Port 0 makes the kernel pick a free port, which is then read back with port(). It overwrites
    // what the caller asked for, so tests that need a given port call McpServer::start themselves.
    options.port = 0;
    return McpServer::start(root, options).expect("server on an ephemeral port");
}

// The Host value the guard accepts. The port is part of it: the same address without a port is
// answered with 403.
std::string host(const McpServer& server) { return "127.0.0.1:" + std::to_string(server.port()); }

// Both parts are pasted in without escaping, so `arguments` has to be valid JSON already. The
// fixed id 7 comes back in the replies the tests compare as whole strings.
std::string call(std::string_view tool, std::string_view arguments = "{}")
{
    return R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" + std::string(tool)
        + R"(","arguments":)" + std::string(arguments) + "}}";
}

// Opens a new connection for each request, so cases cannot disturb each other. An empty result
// covers a failed connect, a failed send and no reply alike. The send finishes before reading
// starts, which suits small requests; the large ones below send from a second thread instead.
std::optional<RawReply> round_trip(const McpServer& server, std::string_view bytes)
{
    RawClient client(server.port());
    if (!client.connected() || !client.send(bytes))
        return std::nullopt;
    return client.reply();
}

// The threads of this process named `name`.
int threads_named(std::string_view name)
{
    int count = 0;
    // Each entry here is one thread, and its comm file holds the thread's name and a newline,
    // which getline drops. A thread that ends between the listing and the open yields empty text
    // and is not counted.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string text;
        std::getline(comm, text);
        count += text == name;
    }
    return count;
}

// A joined thread can still be listed under /proc for a moment after the
// join returns (the kernel wakes the joiner before it takes the thread out
// of the list): its threads are gone once the list says so.
int threads_left_named(std::string_view name)
{
    // The 10 s are an upper bound for a loaded machine; the loop ends at the first zero. On
    // timeout the remaining count is returned, so the failing expectation shows how many threads
    // are left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int count = threads_named(name);
    while (count > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = threads_named(name);
    }
    return count;
}

// Supplies the temporary folder `root`, which the notebook tests fill or point into.
class McpServerTest : public tavrik_testing::TempFolder {};

TEST_F(McpServerTest, GuardOverSockets)
{
    auto server = start_server();
    const std::string good = host(*server);
    const std::string port = std::to_string(server->port());
    // The table also fixes which check wins. A foreign host declaring 1 GiB gets 403 and not 413,
    // and a wrong path without a media type gets 404 and not 415. The cases that declare 1 GiB
    // send no body, so their answer has to come from the head alone.
    const struct {
        const char* name;
        std::string request;
        int status;
        std::string body;
    } cases[] = {
        { "ping", post(SERVER_PING, good), 200, std::string(PONG) },
        { "localhost", post(SERVER_PING, "localhost:" + port), 200, std::string(PONG) },
        { "host without port", post(SERVER_PING, "127.0.0.1"), 403, "" },
        { "host in capitals", post(SERVER_PING, "LOCALHOST:" + port), 403, "" },
        { "ipv6 loopback", post(SERVER_PING, "[::1]:" + port), 403, "" },
        { "no host", "POST /mcp HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n[]", 403, "" },
        { "foreign host declaring 1 GiB",
            "POST /mcp HTTP/1.1\r\nHost: example.com\r\nContent-Type: application/json\r\nContent-Length: "
            "1073741824\r\n\r\n",
            403, "" },
        { "origin", post(SERVER_PING, good, "Origin: http://127.0.0.1\r\n"), 403, "" },
        { "preflight", "OPTIONS /mcp HTTP/1.1\r\nHost: " + good + "\r\nOrigin: https://example.com\r\n\r\n", 403, "" },
        { "trailing slash", "POST /mcp/ HTTP/1.1\r\nHost: " + good + "\r\n\r\n", 404, "" },
        { "capitals", "POST /MCP HTTP/1.1\r\nHost: " + good + "\r\n\r\n", 404, "" },
        { "bare query", "POST /mcp? HTTP/1.1\r\nHost: " + good + "\r\n\r\n", 404, "" },
        { "get", "GET /mcp HTTP/1.1\r\nHost: " + good + "\r\nAccept: text/event-stream\r\n\r\n", 405, "" },
        { "media type with charset",
            "POST /mcp HTTP/1.1\r\nHost: " + good
                + "\r\nContent-Type: Application/JSON; charset=utf-8\r\nContent-Length: 40\r\n\r\n" + std::string(SERVER_PING),
            200, std::string(PONG) },
        { "text/json", "POST /mcp HTTP/1.1\r\nHost: " + good + "\r\nContent-Type: text/json\r\nContent-Length: 2\r\n\r\n[]",
            415, "" },
        { "json-rpc",
            "POST /mcp HTTP/1.1\r\nHost: " + good + "\r\nContent-Type: application/json-rpc\r\nContent-Length: 2\r\n\r\n[]",
            415, "" },
        { "no media type", "POST /mcp HTTP/1.1\r\nHost: " + good + "\r\nContent-Length: 2\r\n\r\n[]", 415, "" },
        { "media type not text",
            "POST /mcp HTTP/1.1\r\nHost: " + good
                + "\r\nContent-Type: application/json; x=\x80\r\nContent-Length: 2\r\n\r\n[]",
            415, "" },
        { "declared 1 GiB",
            "POST /mcp HTTP/1.1\r\nHost: " + good
                + "\r\nContent-Type: application/json\r\nContent-Length: 1073741824\r\n\r\n",
            413, "" },
        { "open brace", post("{", good), 200, std::string(PARSE_ERROR_BODY) },
        { "empty array", post("[]", good), 200,
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})" },
        { "notification", post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", good), 202, "" },
        { "chunked",
            "POST /mcp HTTP/1.1\r\nHost: " + good
                + "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "14\r\n{\"jsonrpc\":\"2.0\",\"id\r\n14\r\n\":1,\"method\":\"ping\"}\r\n0\r\n\r\n",
            200, std::string(PONG) },
    };
    // The reply may carry these headers and no others. An added Server or
    // Access-Control-Allow-Origin header, for example, fails the test.
    const std::set<std::string> framing = { "content-type", "content-length", "keep-alive", "connection" };
    for (const auto& c : cases) {
        auto reply = round_trip(*server, c.request);
        // No reply ends the whole test, because the lines below read through it. A wrong status or
        // body is reported and the table goes on.
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->status, c.status) << c.name;
        EXPECT_EQ(reply->body, c.body) << c.name;
        // Expected on refusals with an empty body too.
        EXPECT_EQ(reply->header("Content-Type"), "application/json") << c.name;
        for (const auto& [name, value] : reply->headers) {
            std::string lower = name;
            // Header names are case-insensitive, so they are lowered before the lookup. The cast
            // to unsigned char matters because tolower is undefined for negative values other than
            // EOF.
            for (char& ch : lower)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            EXPECT_TRUE(framing.count(lower)) << c.name << ": " << name;
        }
    }
}

TEST_F(McpServerTest, BodyAtTheSizeLimit)
{
    auto server = start_server();
    const std::string good = host(*server);
    // Builds a chunked request with a body of `size` spaces, in pieces of at most 1 MiB. A size of
    // 1 MiB plus 1 gives a chunk headed "100000" and then one headed "1".
    auto chunked = [&](std::size_t size) {
        std::string out = "POST /mcp HTTP/1.1\r\nHost: " + good
            + "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
        const std::size_t chunk_size = 1 << 20;
        for (std::size_t sent = 0; sent < size; sent += chunk_size) {
            // The last piece is whatever remains, so the chunks add up to exactly `size` and the
            // one-over case really is over by a single byte.
            const std::size_t n = std::min(chunk_size, size - sent);
            char length[32];
            // HTTP chunk lengths are written in hexadecimal.
            std::snprintf(length, sizeof length, "%zx\r\n", n);
            out += length;
            out.append(n, ' ');
            out += "\r\n";
        }
        // The chunk of length zero ends the body. Without it the server would go on waiting for
        // more.
        return out + "0\r\n\r\n";
    };
    const struct {
        const char* name;
        std::string request;
        int status;
    } cases[] = {
        // Spaces only: the size passes, the JSON does not.
        { "length at the limit", post(std::string(BODY_LIMIT, ' '), good), 200 },
        { "length one over", post(std::string(BODY_LIMIT + 1, ' '), good), 413 },
        { "chunked at the limit", chunked(BODY_LIMIT), 200 },
        { "chunked one over", chunked(BODY_LIMIT + 1), 413 },
    };
    for (const auto& c : cases) {
        RawClient client(server->port());
        // Sent from a second thread because a body this large can fill the socket buffers, and the
        // server may answer 413 before it has all been taken. The result of send is ignored for
        // the same reason: a refused body may be cut off midway.
        std::thread sender([&] { client.send(c.request); });
        auto reply = client.reply(20s);
        // Join before the assertion. ASSERT_TRUE returns from the test on failure, and destroying
        // a thread that is still joinable terminates the process.
        sender.join();
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->status, c.status) << c.name;
        // The rest of an oversized body may still be on its way, so the connection cannot carry
        // another request and has to close.
        if (c.status == 413) {
            EXPECT_EQ(reply->body, "") << c.name;
            EXPECT_TRUE(client.closed_within(2s)) << c.name;
        }
    }
}

TEST_F(McpServerTest, BodyTimeAndBrokenBodies)
{
    ServerOptions options;
    options.body_time = 300ms;
    auto server = start_server(options);
    const std::string head = "POST /mcp HTTP/1.1\r\nHost: " + host(*server) + "\r\nContent-Type: application/json\r\n";

    // Head, then silence: 408 once the body's time is up, and the
    // connection closes.
    for (const std::string& request : { head + "Content-Length: 10\r\n\r\n{\"a\"",
             head + "Transfer-Encoding: chunked\r\n\r\n4\r\n{\"a\"" }) {
        RawClient client(server->port());
        // Taken before the send, so the measured wait includes the whole time the server spends on
        // the body.
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(client.send(request));
        auto reply = client.reply(3s);
        const auto waited = std::chrono::steady_clock::now() - sent;
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 408);
        // The bounds sit around the 300 ms body time: 20 ms of slack below it, and above it a
        // limit well under the 3 s the client is willing to wait.
        EXPECT_GE(waited, 280ms);
        EXPECT_LT(waited, 1500ms);
        EXPECT_TRUE(client.closed_within(2s));
    }

    // A malformed chunk and a client that stops halfway are answered like an
    // oversized body.
    {
        RawClient client(server->port());
        // "zz" is not a hexadecimal length, so the body fails at its first chunk although the
        // bytes after it look well formed.
        ASSERT_TRUE(client.send(head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n[]\r\n0\r\n\r\n"));
        auto reply = client.reply(3s);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 413);
    }
    {
        RawClient client(server->port());
        ASSERT_TRUE(client.send(head + "Content-Length: 10\r\n\r\n[1,"));
        // Closes the sending direction alone. The server sees the stream end after 3 of the 10
        // declared bytes, while the client can still read the reply. That end is why the answer is
        // 413 at once and not 408 after the body time.
        shutdown(client.fd(), SHUT_WR);
        auto reply = client.reply(3s);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 413);
    }
}

TEST_F(McpServerTest, HeadsThatDoNotParse)
{
    auto server = start_server();
    // The padding value alone is HEAD_LIMIT bytes long, so together with the request line and the
    // other headers the first case is surely over the limit.
    const struct {
        const char* name;
        std::string request;
        int status;
    } cases[] = {
        { "head over 64 KiB", post(SERVER_PING, host(*server), "X-Padding: " + std::string(HEAD_LIMIT, 'a') + "\r\n"), 431 },
        { "garbage", "NOT HTTP AT ALL\r\n\r\n", 400 },
        { "bad length", "POST /mcp HTTP/1.1\r\nHost: " + host(*server) + "\r\nContent-Length: x\r\n\r\n", 400 },
    };
    for (const auto& c : cases) {
        RawClient client(server->port());
        // The first case may be answered while its head is still being sent, so sending and
        // reading run side by side, and the join again comes before any assertion.
        std::thread sender([&] { client.send(c.request); });
        auto reply = client.reply(3s);
        sender.join();
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->status, c.status) << c.name;
        EXPECT_EQ(reply->body, "") << c.name;
        EXPECT_EQ(reply->header("Content-Type"), "application/json") << c.name;
        // After a head that cannot be read there is no telling where the next request would begin,
        // so each of these closes the connection.
        EXPECT_TRUE(client.closed_within(2s)) << c.name;
    }
}

TEST_F(McpServerTest, ContinueOnlyAfterTheHeadPasses)
{
    auto server = start_server();
    const std::string expect = "Expect: 100-continue\r\n";
    {
        RawClient client(server->port());
        const std::string request = post(SERVER_PING, host(*server), expect);
        // The 4 keeps the blank line with the head: what goes out first is a complete head and no
        // byte of the body.
        const std::size_t head_end = request.find("\r\n\r\n") + 4;
        ASSERT_TRUE(client.send(request.substr(0, head_end)));
        // The interim 100 is read as a reply of its own. The body is held back until it arrives,
        // and the final answer is the next reply on the same connection.
        auto interim = client.reply(3s);
        ASSERT_TRUE(interim);
        EXPECT_EQ(interim->status, 100);
        ASSERT_TRUE(client.send(request.substr(head_end)));
        auto reply = client.reply(3s);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body, PONG);
    }
    {
        RawClient client(server->port());
        std::string request = post(SERVER_PING, "example.com", expect);
        // The promised body is never sent. The first thing to come back has to be the 403, with no
        // 100 before it.
        ASSERT_TRUE(client.send(request.substr(0, request.find("\r\n\r\n") + 4)));
        auto reply = client.reply(3s);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 403);
        EXPECT_TRUE(client.closed_within(2s));
    }
}

TEST_F(McpServerTest, PersistentConnections)
{
    ServerOptions options;
    options.lifetime = 4s;
    auto server = start_server(options);
    const std::string good = host(*server);

    // Two at once on one connection: both answered, in order, each telling
    // how long the connection may still be used.
    RawClient client(server->port());
    const std::string second = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
    // Both requests leave in one send, so the second is already waiting while the first is
    // answered. Bytes read past the end of the first request must not be lost.
    ASSERT_TRUE(client.send(post(SERVER_PING, good) + post(second, good)));
    auto first_reply = client.reply(3s);
    auto second_reply = client.reply(3s);
    ASSERT_TRUE(first_reply && second_reply);
    EXPECT_EQ(first_reply->body, PONG);
    EXPECT_EQ(second_reply->body, R"({"jsonrpc":"2.0","id":2,"result":{}})");
    const auto keep_alive = first_reply->header("Keep-Alive");
    ASSERT_TRUE(keep_alive);
    // Whole seconds left of the 4 s lifetime: a little under 4 gives 3, and 2 is accepted for a
    // slow machine.
    EXPECT_TRUE(*keep_alive == "timeout=3" || *keep_alive == "timeout=2") << *keep_alive;
    // The connection stays open by default in HTTP/1.1, so no Connection header is expected until
    // the server means to close.
    EXPECT_EQ(first_reply->header("Connection"), std::nullopt);

    // With under 2 s left the answer closes the connection.
    std::this_thread::sleep_for(2500ms);
    // After the 2.5 s sleep at most 1.5 s of the 4 s remain. That is still enough to be answered,
    // but below the 2 s at which the connection is given up.
    ASSERT_TRUE(client.send(post(SERVER_PING, good)));
    auto late = client.reply(3s);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status, 200);
    EXPECT_EQ(late->header("Connection"), "close");
    EXPECT_TRUE(client.closed_within(2s));

    // A refusal leaves its body unread and closes: the body, itself a valid
    // request, is never answered.
    RawClient refused(server->port());
    // The declared length is exactly the size of this inner request. A server that skipped or
    // ignored the refused body and read on would take it for the next request and answer it.
    const std::string inner = post(SERVER_PING, good);
    ASSERT_TRUE(refused.send("POST /mcp HTTP/1.1\r\nHost: example.com\r\nContent-Type: application/json\r\n"
                             "Content-Length: "
        + std::to_string(inner.size()) + "\r\n\r\n" + inner));
    auto reply = refused.reply(3s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 403);
    // An empty result after a full second means that nothing followed the 403.
    EXPECT_EQ(refused.reply(1s), std::nullopt);
}

TEST_F(McpServerTest, ConnectionLifetime)
{
    ServerOptions options;
    // Applies to each connection from its own start, so `idle` and `slow` are each measured
    // against a fresh 400 ms.
    options.lifetime = 400ms;
    auto server = start_server(options);

    // Idle, and a head sent a byte at a time: both cut at the lifetime.
    RawClient idle(server->port());
    EXPECT_TRUE(idle.closed_within(2s));

    RawClient slow(server->port());
    const std::string request = post(SERVER_PING, host(*server));
    const auto started = std::chrono::steady_clock::now();
    bool cut = false;
    // One byte, then up to 50 ms of waiting for the close. The cut is due around the eighth byte,
    // long before the 30 are through. Steady traffic must not extend the lifetime.
    for (char byte : request.substr(0, 30)) {
        if (!slow.send(std::string_view(&byte, 1)) || slow.closed_within(50ms)) {
            cut = true;
            break;
        }
    }
    // Reached when all 30 bytes went out without a close; it tells a late cut from none at all.
    if (!cut)
        cut = slow.closed_within(2s);
    EXPECT_TRUE(cut);
    // Thirty waits of 50 ms come to 1.5 s, so a connection that outlived the whole loop fails here
    // even if it closes later.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
}

TEST_F(McpServerTest, RequestThatArrivedWhileBusyIsAnswered)
{
    ServerOptions options;
    // The timeline, counted from the moment `waiting` connects: its lifetime ends at about 300 ms,
    // the slow call starts at 50 ms and is answered at about 650 ms, and the ping is sent at about
    // 150 ms. The ping thus arrives in time, and must be answered even if the server gets to it
    // after the lifetime has passed.
    options.lifetime = 300ms;
    auto server = start_server(options);
    // Enabled before any tool call; a call without an application connection is answered with an
    // error instead of waiting.
    server->bridge().enable();
    // The window takes twice the lifetime over its answer.
    testing::FakeWindow window(server->bridge(), [](const Json&) -> std::optional<Json> {
        std::this_thread::sleep_for(600ms);
        return Json::object({ { "actions", Json::array() } });
    });

    RawClient waiting(server->port());
    std::this_thread::sleep_for(50ms); // accepted before the slow request starts
    RawClient busy(server->port());
    ASSERT_TRUE(busy.send(post(call("get_app_state"), host(*server))));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(waiting.send(post(SERVER_PING, host(*server))));

    auto slow_reply = busy.reply(3s);
    ASSERT_TRUE(slow_reply);
    // This connection outlives its own 300 ms too: the lifetime does not cut off a call already in
    // progress.
    EXPECT_EQ(slow_reply->status, 200);
    auto reply = waiting.reply(3s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, PONG);
}

TEST_F(McpServerTest, CallsOfManyClientsWaitForTheWindowTogether)
{
    constexpr std::size_t CLIENTS = 8;
    auto server = start_server();
    // No fake window here. The test plays the window itself, taking commands with next_command and
    // answering them with respond.
    auto& bridge = server->bridge();
    bridge.enable();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (std::size_t i = 0; i < CLIENTS; ++i) {
        // Held by pointer, so a growing vector does not move open connections.
        clients.push_back(std::make_unique<RawClient>(server->port()));
        ASSERT_TRUE(clients.back()->send(post(call("get_app_state"), host(*server))));
    }
    // The window answers only once every call is waiting at the same time.
    std::vector<std::uint64_t> waiting;
    const auto until = std::chrono::steady_clock::now() + 5s;
    // Nothing is answered inside this loop. A server that handled calls one after another would
    // show a single command, and the loop would run into its 5 s limit with too few ids.
    while (waiting.size() < CLIENTS && std::chrono::steady_clock::now() < until) {
        if (auto record = bridge.next_command())
            waiting.push_back((*record)["id"].get<std::uint64_t>());
        else
            std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(waiting.size(), CLIENTS);
    // Given no notebook lock, the server has one of its own: writing calls
    // running side by side must still take turns.
    EXPECT_NE(bridge.local_io(), nullptr);
    // The id ties each answer to its call, so the order of answering does not have to match the
    // order of the clients.
    for (std::uint64_t id : waiting)
        bridge.respond(id, Json::object({ { "notebooks", Json::array() }, { "document", nullptr } }));
    for (auto& client : clients) {
        auto reply = client->reply(3s);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_NE(reply->body.find(R"("isError":false)"), std::string::npos) << reply->body;
    }
}

TEST_F(McpServerTest, StoppingWhileARequestWaitsForTheWindow)
{
    auto server = start_server();
    // Copied now because the server is gone by the time the port is needed again.
    const std::uint16_t port = server->port();
    server->bridge().enable();
    RawClient client(port);
    ASSERT_TRUE(client.send(post(call("get_app_state"), host(*server))));
    // Gives the call time to reach the bridge. No window takes it, so it is still waiting when the
    // server stops.
    std::this_thread::sleep_for(100ms);

    const auto stopping = std::chrono::steady_clock::now();
    // Destroying the server must wake the waiting call and still deliver its answer: an error
    // result with status 200, not a dropped connection. The 500 ms bound shows that the stop does
    // not sit out the bridge's wait.
    server.reset();
    auto reply = client.reply(2s);
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 500ms);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body,
        R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"MCP server stopped"}],"isError":true}})");
    EXPECT_EQ(threads_left_named("tavrik-mcp"), 0);

    ServerOptions again;
    // The port must be free again at once, although a connection on it was open a moment ago.
    again.port = port;
    EXPECT_TRUE(McpServer::start({}, again));
}

TEST_F(McpServerTest, StartAndThreads)
{
    auto server = start_server();
    // A running server without requests has exactly one thread of this name, which is the baseline
    // for the two counts below.
    EXPECT_EQ(threads_named("tavrik-mcp"), 1);

    ServerOptions same;
    same.port = server->port();
    auto second = McpServer::start({}, same);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "Address already in use");
    EXPECT_EQ(threads_named("tavrik-mcp"), 1);

    // IPv4 loopback only.
    RawClient ipv6(server->port(), true);
    EXPECT_FALSE(ipv6.connected());

    // A fixed root that cannot be opened fails with the notebook's error,
    // before any socket or thread.
    const auto missing = root / "missing";
    // Opened directly to obtain the error to compare with, so the test does not repeat the
    // notebook's wording.
    auto opened = tavrik_notebook::Notebook::open(missing);
    ASSERT_FALSE(opened);
    // `same` names the port already in use. Had the server bound its socket before opening the
    // notebook, the error would be the one about the address.
    auto failed = McpServer::start(missing, same);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), opened.error());
    EXPECT_EQ(threads_named("tavrik-mcp"), 1);

    server.reset();
    EXPECT_EQ(threads_left_named("tavrik-mcp"), 0);
}

TEST_F(McpServerTest, NotebookTools)
{
    // No fixed notebook and no window: the content tools have nothing to
    // work on.
    auto bare = start_server();
    // The bridge is not enabled here, and the call comes back as a tool error within a normal
    // JSON-RPC result.
    auto reply = round_trip(*bare, post(call("list_notes"), host(*bare)));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body,
        R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"No application connection"}],"isError":true}})");

    // A fixed notebook is served with the bridge disabled.
    write(root / "Hello.md", "# Hello\n");
    auto fixed = start_server({}, root);
    reply = round_trip(*fixed, post(call("list_notes"), host(*fixed)));
    ASSERT_TRUE(reply);
    // Parsed because the tool's output is itself a string inside the JSON. The search is for the
    // file name alone, which leaves the rest of the listing free to change.
    auto message = tavrik_common::parse_json(reply->body).expect("reply");
    EXPECT_FALSE(message["result"]["isError"].get<bool>());
    EXPECT_NE(message["result"]["content"][0]["text"].get<std::string>().find("Hello.md"), std::string::npos)
        << reply->body;
}

// Another account's client is refused like a foreign Host. Run as root, the
// binary starts itself as nobody to be that client.
TEST_F(McpServerTest, AnotherAccountIsRefused)
{
    // The child's half of the test. The variable is set by the command built below, and its value
    // is the port of the parent's server. Taking this branch also keeps the child from starting a
    // child of its own.
    if (const char* port = std::getenv("TAVRIK_MCP_CLIENT_PORT")) {
        RawClient client(static_cast<std::uint16_t>(std::atoi(port)));
        ASSERT_TRUE(client.send(post(SERVER_PING, std::string("127.0.0.1:") + port)));
        auto reply = client.reply(5s);
        // The exit skips TearDown: the child's own folder goes here.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
        ASSERT_TRUE(reply);
        // Zero stands for the expected 403. Other statuses become 10 plus their last two digits,
        // so 200 gives 10 and 404 gives 14, which stays within an exit code and apart from the 1
        // of a failed test.
        std::exit(reply->status == 403 ? 0 : 10 + reply->status % 100);
    }
    auto server = start_server();
    // The control: the same request from the server's own account passes, so the child's 403 comes
    // from the account and not from the request.
    auto same = round_trip(*server, post(SERVER_PING, host(*server)));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->status, 200);
    // Switching to another user needs root. The control above has already been checked when the
    // rest is skipped.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another account";

    // Resolved here and not inside the command, where /proc/self would be the process reading it
    // and no longer this test.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The filter limits the child to this one test, and the cleared groups leave it none of root's
    // supplementary ones.
    const std::string command = "TAVRIK_MCP_CLIENT_PORT=" + std::to_string(server->port())
        + " setpriv --reuid=65534 --regid=65534 --clear-groups '" + self
        + "' --gtest_filter=McpServerTest.AnotherAccountIsRefused >/dev/null 2>&1";
    // The server answers on its own thread while the child waits.
    const int status = std::system(command.c_str());
    // std::system returns a wait status, so the exit code has to be unpacked before it can be
    // compared.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace tavrik_core::ai

namespace tavrik_core::ai {
namespace {

// The production port; ctest runs this suite alone under a resource lock.
TEST(McpFixedPort, ListensOnTheEndpoint)
{
    // ENDPOINT is compared with PORT and PATH put together, so changing one of them alone fails
    // here.
    EXPECT_EQ(ENDPOINT, "http://127.0.0.1:" + std::to_string(PORT) + std::string(PATH));
    auto server = McpServer::start({}).expect("server on the fixed port");
    EXPECT_EQ(server->port(), PORT);
    // The port is spelled out and not taken from PORT: the setup scripts register the same number
    // with the clients, so a change has to be noticed.
    auto reply = round_trip(*server, post(SERVER_PING, "127.0.0.1:47831"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, PONG);

    auto second = McpServer::start({});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "Address already in use");
    RawClient ipv6(PORT, true);
    EXPECT_FALSE(ipv6.connected());

    server.reset();
    // With the server gone nothing may go on listening, and the connect itself has to fail.
    RawClient after(PORT);
    EXPECT_FALSE(after.connected());
}

} // namespace
} // namespace tavrik_core::ai

namespace tavrik_core::ai {
namespace {

// The reading the fuzz target drives: whole requests in memory.
TEST(McpAnswerBytes, ReadsLikeAConnection)
{
    // Not enabled, and none of the cases calls a tool, so the short wait does not come into play.
    bridge::AppBridge bridge(nullptr, std::chrono::milliseconds(10));
    const std::string good = "127.0.0.1:47831";
    // An empty expectation means that no answer is given, which is the case while the head has no
    // blank line. The garbage case does have one, so its head counts as complete and gets 400. A
    // body 3 bytes short gets 413, as for a socket client that stops halfway.
    const struct {
        const char* name;
        std::string bytes;
        std::optional<HttpResponse> expected;
    } cases[] = {
        { "ping", post(SERVER_PING, good), HttpResponse { 200, std::string(PONG) } },
        { "head cut short", "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:47831\r\n", std::nullopt },
        { "body cut short", post(SERVER_PING, good).substr(0, post(SERVER_PING, good).size() - 3), response(413) },
        { "garbage", "\x01\x02\r\n\r\n", response(400) },
        { "foreign host before the length", post(SERVER_PING, "example.com"), response(403) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(answer_bytes(c.bytes, nullptr, bridge), c.expected) << c.name;
}

} // namespace
} // namespace tavrik_core::ai
