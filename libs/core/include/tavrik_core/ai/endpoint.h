// The HTTP face of the MCP endpoint: which requests are admitted, and the
// one shape every answer of the server has. Pure functions over a request
// already read off the socket, so the server only moves bytes.
#pragma once

#include "tavrik_core/ai/bridge.h"
#include "tavrik_notebook/notebook.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrik_core::ai {

inline constexpr std::uint16_t PORT = 47831;
inline constexpr std::string_view ENDPOINT = "http://127.0.0.1:47831/mcp";
inline constexpr std::string_view PATH = "/mcp";
inline constexpr std::size_t BODY_LIMIT = 75'497'472;
inline constexpr std::chrono::milliseconds BODY_TIME_LIMIT { 3000 };
// A request line and headers longer than this get 431.
inline constexpr std::size_t HEAD_LIMIT = 64 * 1024;

// One answer: always "Content-Type: application/json", the body as given.
struct HttpResponse {
    int status = 200;
    std::string body;

    friend bool operator==(const HttpResponse&, const HttpResponse&) = default;
};

// A request as the server read it. Header names keep their spelling and
// their order; values are raw bytes.
struct HttpRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Whether the client's socket belongs to the account that runs us.
    bool same_user = false;
    // The body did not arrive within the time limit.
    bool body_timed_out = false;
    // The body passed the size limit or failed to read.
    bool body_failed = false;
};

HttpResponse response(int status, std::string body = {});

// The checks on the head, in order (peer and Host, path, method, media
// type): the refusal, or nothing when the body may be read. The two
// accepted Host values name `port`.
std::optional<HttpResponse> check_head(const HttpRequest& request, std::uint16_t port = PORT);

// The whole answer to `request`: the head checks, then the body's flags,
// then its JSON, then `rpc`. Never fails; blocks like `rpc`. The server
// thread.
HttpResponse serve(const HttpRequest& request, const std::shared_ptr<const tavrik_notebook::Notebook>& fixed,
    bridge::AppBridge& bridge, std::uint16_t port = PORT);

} // namespace tavrik_core::ai
