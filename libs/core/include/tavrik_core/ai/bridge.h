// The channel between the MCP server thread and the application window. The
// server queues a JSON command and blocks until the window, which polls the
// queue on its own thread, answers it by id, or until the wait runs out.
// One bridge per server, shared by the server thread and the window; it also
// carries the notebook I/O lock that writing tools hold.
#pragma once

#include "tavrik_common/json.h"
#include "tavrik_common/local_io.h"
#include "tavrik_common/result.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace tavrik_core::ai::bridge {

using tavrik_common::Json;
using tavrik_common::Result;

// How long a request waits for the window's answer.
inline constexpr std::chrono::milliseconds BRIDGE_TIMEOUT { 30000 };

inline constexpr std::string_view UNAVAILABLE = "Application control is unavailable";
inline constexpr std::string_view TIMED_OUT
    = "Application did not finish the request. Check app state before retrying a mutation.";
inline constexpr std::string_view STOPPED = "MCP server stopped";

// The client a thread's requests come from while it lives (the server sets
// one per connection): the window takes waiting commands in turn between
// clients, so that one busy client does not hold back the others. Requests
// from a thread without one share client 0.
class ClientScope {
public:
    explicit ClientScope(std::uint64_t client);
    ~ClientScope();
    ClientScope(const ClientScope&) = delete;
    ClientScope& operator=(const ClientScope&) = delete;

private:
    std::uint64_t m_outer;
};

class AppBridge {
public:
    // Disabled at creation. `local_io` (may be null) is the process-wide
    // notebook I/O lock; it must outlive the bridge.
    explicit AppBridge(tavrik_common::LocalIo* local_io = nullptr, std::chrono::milliseconds timeout = BRIDGE_TIMEOUT);
    AppBridge(const AppBridge&) = delete;
    AppBridge& operator=(const AppBridge&) = delete;

    tavrik_common::LocalIo* local_io() const { return m_local_io; }
    // How long a request waits for its answer.
    std::chrono::milliseconds timeout() const { return m_timeout; }

    // The window attaches: from now on requests are queued.
    void enable();
    bool enabled() const;

    // Queues `command` and blocks until the window answers it, the wait runs
    // out or the bridge is closed. Fails with UNAVAILABLE at once (nothing
    // queued) while disabled, TIMED_OUT without an answer in time, STOPPED
    // when closed meanwhile, or the window's own "error" text. Each call takes
    // the next id (0 first), whatever its outcome. The server thread.
    Result<Json> request(Json command);

    // The next command whose request still waits, as {"id", "command"}:
    // the oldest of the client whose turn it is, clients taking turns in the
    // order their first waiting command came; commands of requests that gave
    // up are dropped on the way. The window's thread; never blocks for long.
    std::optional<Json> next_command();

    // How many commands are queued and not handed out yet, those of requests
    // that gave up included until next_command passes them. Any thread.
    std::size_t queued() const;

    // Delivers the window's answer to request `id`: an object whose "error"
    // is a string fails with that text, anything else succeeds with the whole
    // answer. An id that is not waiting (timed out, never issued) is ignored.
    void respond(std::uint64_t id, const Json& answer);

    // Disables the bridge for good: every waiting request fails with STOPPED
    // and queued commands are never handed out.
    void close();

private:
    tavrik_common::LocalIo* const m_local_io;
    const std::chrono::milliseconds m_timeout;
    std::atomic<std::uint64_t> m_next_id { 0 };
    // Lock order: m_commands_lock before m_pending_lock, never the reverse.
    mutable std::mutex m_commands_lock;
    struct Waiting {
        std::uint64_t client;
        std::deque<std::pair<std::uint64_t, Json>> commands;
    };
    // Clients with waiting commands, the one whose turn it is first.
    std::list<Waiting> m_commands;
    std::mutex m_pending_lock;
    std::map<std::uint64_t, std::promise<Result<Json>>> m_pending;
    std::atomic<bool> m_enabled { false };
};

} // namespace tavrik_core::ai::bridge
