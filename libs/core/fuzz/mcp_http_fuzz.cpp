// Any bytes as one HTTP request to the MCP endpoint, read with the server's
// own parser and limits and answered by serve: no crash, every answer one of
// the endpoint's statuses, refusals with an empty body, and a 200 always one
// JSON value. Inputs that start with a well-formed head addressed to us reach
// the JSON-RPC side. The bridge is never enabled and there is no fixed
// notebook, so no tool touches the disk.
#include "tavrik_core/ai/server.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

namespace {
void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "mcp http fuzz: %s\n", what);
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static tavrik_core::ai::bridge::AppBridge bridge(nullptr, std::chrono::milliseconds(1));
    static const std::set<int> statuses = { 200, 202, 400, 403, 404, 405, 413, 415, 431 };
    // Half the inputs get a valid head in front, so that bodies are explored
    // too.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size > 0 && data[0] % 2 == 0)
        bytes = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:47831\r\nContent-Type: application/json\r\nContent-Length: "
            + std::to_string(size - 1) + "\r\n\r\n" + bytes.substr(1);
    auto answer = tavrik_core::ai::answer_bytes(bytes, nullptr, bridge);
    if (!answer)
        return 0;
    check(statuses.count(answer->status) == 1, "unexpected status");
    if (answer->status == 200) {
        tavrik_common::ParseOptions strict;
        check(tavrik_common::parse_json(answer->body, strict).has_value(), "200 without a JSON body");
    } else {
        check(answer->body.empty(), "refusal with a body");
    }
    return 0;
}
