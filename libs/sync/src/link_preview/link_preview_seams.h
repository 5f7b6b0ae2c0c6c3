// What fetch takes from the outside world, so that tests can map a public
// looking host onto the loopback server and drive the clock. Internal to
// libs/sync.
#pragma once

#include "tavrik_sync/error.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_sync::link_preview {

inline constexpr std::size_t MAX_URL_BYTES = 8192;
inline constexpr int MAX_REQUESTS = 5;
inline constexpr std::size_t PAGE_CAP = 524'288;
inline constexpr std::size_t IMAGE_CAP = 4'194'304;
inline constexpr std::string_view USER_AGENT = "Tavrik/1.0 (link preview)";

struct Seams {
    using Clock = std::chrono::steady_clock;
    // The numeric addresses of a host (no brackets) and port; nothing when
    // the name cannot be resolved.
    std::function<std::optional<std::vector<std::string>>(const std::string& host, std::uint16_t port)> resolve;
    // Whether an address may be connected to.
    std::function<bool(std::string_view address)> admits;
    // "address:port" every pinned host is connected to instead of its own
    // addresses (tests only).
    std::optional<std::string> connect_to;
    std::function<Clock::time_point()> now;
    std::chrono::milliseconds deadline { 12'000 };
    std::chrono::milliseconds connect_timeout { 5'000 };
};

// getaddrinfo, public_address, no connect-to, the steady clock, 12 s and 5 s.
Seams production_seams();

Result<std::string> fetch_with(std::string_view url, bool image, const Seams& seams);

} // namespace tavrik_sync::link_preview
