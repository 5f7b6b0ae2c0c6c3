// Any bytes as an MCP message: what parses is answered without a crash, and
// the reply, when there is one, is a JSON-RPC envelope with its keys in
// order. The bridge is never enabled and there is no fixed notebook, so no
// tool touches the disk.
#include "tavrik_core/ai/rpc.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {
void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "mcp rpc fuzz: %s\n", what);
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    tavrik_common::ParseOptions options;
    options.max_depth = 64;
    auto message = tavrik_common::parse_json(text, options);
    if (!message)
        return 0;
    static tavrik_core::ai::bridge::AppBridge bridge;
    auto reply = tavrik_core::ai::rpc(*message, nullptr, bridge);
    if (!reply)
        return 0;
    check(reply->is_object() && reply->size() == 3, "reply is not an envelope");
    auto key = reply->begin();
    check(key.key() == "jsonrpc" && *key == "2.0", "first key is not jsonrpc");
    ++key;
    check(key.key() == "id", "second key is not id");
    ++key;
    check(key.key() == "result" || key.key() == "error", "third key is neither result nor error");
    if (key.key() == "error") {
        check(key->size() == 2 && key->contains("code") && key->contains("message"), "error is not code and message");
        check(!key->contains("data"), "error has data");
    }
    tavrik_common::write_compact(*reply);
    return 0;
}
