// The storage figures as the dialog shows them.
#pragma once

#include <cstdint>
#include <string>

namespace tavrik_desktop::workspace::sync::storage {

// "999 B", "1.5 KB" ("1,5 KB" unless English is selected), "1000 KB",
// "2 GB": decimal units up to GB, one decimal digit, a ".0" dropped.
std::string format_bytes(std::uint64_t bytes);

} // namespace tavrik_desktop::workspace::sync::storage
