/*
 * Builds HTTP requests in memory and checks the status and body that the endpoint answers with,
 * without opening a socket. Most cases go through request(), which fills in a request from the
 * same user, and answer(), which passes it to serve() with a bridge of its own, so no state is
 * carried from one case to the next. The cases cover the checks on the head, then the state and
 * size of the body, then the JSON-RPC reply. A request with two faults shows which check comes
 * first.
 */
#include "tavrik_core/ai/endpoint.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrik_core::ai {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Headers that pass every check on the head, so a case using them can fail only for its method,
// target, body or flags.
const Headers GOOD = { { "Host", "127.0.0.1:47831" }, { "Content-Type", "application/json" } };
constexpr std::string_view PING = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

// Starts from a request of the same user with a valid ping as its body. Tests for another account
// or a broken body change the flags afterwards.
HttpRequest request(std::string method, std::string target, Headers headers, std::string body = std::string(PING))
{
    HttpRequest request;
    request.method = std::move(method);
    request.target = std::move(target);
    request.headers = std::move(headers);
    request.body = std::move(body);
    request.same_user = true;
    return request;
}

// The bridge is never enabled and the second argument is null: a refusal or a ping is answered
// without needing either.
HttpResponse answer(const HttpRequest& request)
{
    bridge::AppBridge bridge(nullptr, std::chrono::milliseconds(50));
    return serve(request, nullptr, bridge);
}

TEST(Endpoint, GuardOrder)
{
    // Header names match in any case, but the Host value must match exactly, port included, and
    // the first Host decides. An Origin header refuses the request even when its value is empty.
    // The media type is compared without regard to case, surrounding spaces or parameters, so "
    // Application/JSON ; charset=utf-8" passes while "application/json-rpc" does not. GET on "/"
    // has two faults and gets 404, so the path is checked before the method.
    const struct {
        const char* name;
        std::string method;
        std::string target;
        Headers headers;
        int status;
    } cases[] = {
        { "accepted", "POST", "/mcp", GOOD, 200 },
        { "localhost name", "POST", "/mcp", { { "host", "localhost:47831" }, { "content-type", "application/json" } },
            200 },
        { "host without port", "POST", "/mcp", { { "Host", "127.0.0.1" }, { "Content-Type", "application/json" } },
            403 },
        { "host in capitals", "POST", "/mcp",
            { { "Host", "LOCALHOST:47831" }, { "Content-Type", "application/json" } }, 403 },
        { "ipv6 loopback", "POST", "/mcp", { { "Host", "[::1]:47831" }, { "Content-Type", "application/json" } },
            403 },
        { "other port", "POST", "/mcp", { { "Host", "127.0.0.1:47832" }, { "Content-Type", "application/json" } },
            403 },
        { "no host", "POST", "/mcp", { { "Content-Type", "application/json" } }, 403 },
        { "second host ignored", "POST", "/mcp",
            { { "Host", "evil:1" }, { "Host", "127.0.0.1:47831" }, { "Content-Type", "application/json" } }, 403 },
        { "any origin", "POST", "/mcp",
            { { "Host", "127.0.0.1:47831" }, { "Origin", "" }, { "Content-Type", "application/json" } }, 403 },
        // A browser's preflight is refused before its method is looked at.
        { "preflight", "OPTIONS", "/mcp", { { "Host", "127.0.0.1:47831" }, { "ORIGIN", "http://127.0.0.1" } },
            403 },
        { "trailing slash", "POST", "/mcp/", GOOD, 404 },
        { "path in capitals", "POST", "/MCP", GOOD, 404 },
        { "bare query", "POST", "/mcp?", GOOD, 404 },
        { "query", "POST", "/mcp?a=1", GOOD, 404 },
        { "wrong path before method", "GET", "/", GOOD, 404 },
        { "get", "GET", "/mcp", GOOD, 405 },
        { "delete", "DELETE", "/mcp", GOOD, 405 },
        { "mixed case with charset", "POST", "/mcp",
            { { "Host", "127.0.0.1:47831" }, { "Content-Type", " Application/JSON ; charset=utf-8" } }, 200 },
        { "text/json", "POST", "/mcp", { { "Host", "127.0.0.1:47831" }, { "Content-Type", "text/json" } }, 415 },
        { "json-rpc suffix", "POST", "/mcp",
            { { "Host", "127.0.0.1:47831" }, { "Content-Type", "application/json-rpc" } }, 415 },
        { "no media type", "POST", "/mcp", { { "Host", "127.0.0.1:47831" } }, 415 },
        { "media type not text", "POST", "/mcp",
            { { "Host", "127.0.0.1:47831" }, { "Content-Type", "application/json; x=\x80" } }, 415 },
        { "host not text", "POST", "/mcp",
            { { "Host", "127.0.0.1:47831\x7f" }, { "Content-Type", "application/json" } }, 403 },
    };
    for (const auto& c : cases) {
        auto got = answer(request(c.method, c.target, c.headers));
        EXPECT_EQ(got.status, c.status) << c.name;
        // A refusal carries no body; only the accepted requests have a reply to send.
        if (c.status != 200) {
            EXPECT_EQ(got.body, "") << c.name;
        }
    }
}

TEST(Endpoint, AnotherAccountIsRefusedLikeAForeignHost)
{
    // Everything else about the request is valid, so the 403 can come only from same_user.
    auto refused = request("POST", "/mcp", GOOD);
    refused.same_user = false;
    EXPECT_EQ(answer(refused), response(403));
}

TEST(Endpoint, HostValuesFollowThePort)
{
    // nullopt means the head passed. The same request is accepted for port 5 and refused for PORT,
    // so the allowed hosts are built from the port argument.
    auto on_port = request("POST", "/mcp", { { "Host", "localhost:5" }, { "Content-Type", "application/json" } });
    EXPECT_EQ(check_head(on_port, 5), std::nullopt);
    EXPECT_EQ(check_head(on_port, PORT), response(403));
}

TEST(Endpoint, BodyOutcomes)
{
    // The flag must be looked at before the body is parsed: an empty body without it gets status
    // 200 and a parse error.
    auto late = request("POST", "/mcp", GOOD, "");
    late.body_timed_out = true;
    EXPECT_EQ(answer(late), response(408));

    auto failed = request("POST", "/mcp", GOOD, "");
    failed.body_failed = true;
    EXPECT_EQ(answer(failed), response(413));

    // The limit itself passes the size check and fails only as JSON.
    EXPECT_EQ(answer(request("POST", "/mcp", GOOD, std::string(BODY_LIMIT, ' '))).status, 200);
    // One byte past the limit is refused by size before any parsing, with the same 413 as a failed
    // body.
    EXPECT_EQ(answer(request("POST", "/mcp", GOOD, std::string(BODY_LIMIT + 1, ' '))), response(413));

    // A refusal of the head wins over the body's flags.
    auto foreign = request("GET", "/mcp", GOOD);
    // With a valid head this flag would give 408; the wrong method is found first and gives 405.
    foreign.body_timed_out = true;
    EXPECT_EQ(answer(foreign), response(405));
}

TEST(Endpoint, JsonAndReplies)
{
    // JSON-RPC errors travel with HTTP status 200. The id is null because none could be read from
    // the request. A leading byte order mark is a parse error, and so are 129 nested arrays, which
    // are well formed but too deep. "[]" does parse and therefore gets -32600 instead. A
    // notification has no id to answer, so it gets 202 and an empty body.
    const std::string parse_error = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
    const struct {
        std::string body;
        HttpResponse expected;
    } cases[] = {
        { "{", { 200, parse_error } },
        { "", { 200, parse_error } },
        { "\xEF\xBB\xBF" + std::string(PING), { 200, parse_error } },
        { std::string(129, '[') + std::string(129, ']'), { 200, parse_error } },
        { "[]", { 200, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})" } },
        { std::string(PING), { 200, R"({"jsonrpc":"2.0","id":1,"result":{}})" } },
        // Repeated keys keep the last.
        { R"({"jsonrpc":"2.0","id":1,"id":2,"method":"ping"})", { 200, R"({"jsonrpc":"2.0","id":2,"result":{}})" } },
        { R"({"jsonrpc":"2.0","method":"notifications/initialized"})", { 202, "" } },
    };
    // The label is cut to 40 characters because the nested arrays alone are 258 characters long.
    for (const auto& c : cases)
        EXPECT_EQ(answer(request("POST", "/mcp", GOOD, c.body)), c.expected) << c.body.substr(0, 40);
}

} // namespace
} // namespace tavrik_core::ai
