// The local MCP server: a loopback HTTP listener on a thread of its own
// ("tavrik-mcp") that hands every whole request to ai::serve on a worker
// thread ("tavrik-mcp-call", at most 128 at once), so that the calls of many
// clients wait for the window together and a slow one holds back no other.
// Creating it binds the port and returns at once; destroying it stops it.
#pragma once

#include "tavrik_common/local_io.h"
#include "tavrik_common/result.h"
#include "tavrik_core/ai/bridge.h"
#include "tavrik_core/ai/endpoint.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace tavrik_core::ai {

// The listener's numbers; tests bind port 0 and shorten the limits.
struct ServerOptions {
    std::uint16_t port = PORT;
    // A connection is cut this long after it was accepted, once it would
    // wait for more bytes.
    std::chrono::milliseconds lifetime { 10000 };
    std::chrono::milliseconds body_time = BODY_TIME_LIMIT;
    std::size_t body_limit = BODY_LIMIT;
    std::chrono::milliseconds bridge_timeout = bridge::BRIDGE_TIMEOUT;
};

class McpServer {
public:
    // Opens `root` as the fixed notebook unless it is empty (its error, and
    // no socket, when that fails), binds 127.0.0.1 (the system's error text,
    // say "Address already in use", and no thread when that fails) and
    // starts the thread. `local_io` (may be null) is the notebook I/O lock
    // the writing tools hold; it must outlive the server.
    static tavrik_common::Result<std::unique_ptr<McpServer>> start_with_local_io(
        const std::filesystem::path& root, tavrik_common::LocalIo* local_io, const ServerOptions& options = {});
    static tavrik_common::Result<std::unique_ptr<McpServer>> start(
        const std::filesystem::path& root, const ServerOptions& options = {});

    // Closes the bridge (waiting requests fail with "MCP server stopped"),
    // stops the loop and joins the thread. Never destroy the server while
    // holding the notebook I/O lock: a tool on the thread may be waiting
    // for it.
    ~McpServer();
    McpServer(const McpServer&) = delete;
    McpServer& operator=(const McpServer&) = delete;

    // The window enables it and answers its commands.
    bridge::AppBridge& bridge() const { return *m_bridge; }
    // The same bridge for holders that may outlive the server (an answer
    // still waiting for the editor when the server stops).
    std::shared_ptr<bridge::AppBridge> shared_bridge() const { return m_bridge; }
    // The bound port (the chosen one when started on port 0).
    std::uint16_t port() const;

    struct Loop;

private:
    McpServer(std::shared_ptr<bridge::AppBridge> bridge, std::unique_ptr<Loop> loop);

    std::shared_ptr<bridge::AppBridge> m_bridge;
    std::unique_ptr<Loop> m_loop;
};

// The answer a connection of a running server gives to `bytes`, read whole
// as one request from a client of our own account: nothing where it would
// close without one (a head cut short). For the fuzz target and tests of the
// parsing; blocks like `serve`.
std::optional<HttpResponse> answer_bytes(std::string_view bytes,
    const std::shared_ptr<const tavrik_notebook::Notebook>& fixed, bridge::AppBridge& bridge,
    std::uint16_t port = PORT);

} // namespace tavrik_core::ai
