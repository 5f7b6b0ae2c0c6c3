#include "tavrik_desktop/workspace/sync/storage.h"

#include "tavrik_desktop/locale/locale.h"

#include <algorithm>
#include <charconv>

namespace tavrik_desktop::workspace::sync::storage {

std::string format_bytes(std::uint64_t bytes)
{
    if (bytes < 1000)
        return std::to_string(bytes) + " B";
    const auto [divisor, unit] = bytes >= 1'000'000'000 ? std::pair { 1e9, "GB" }
        : bytes >= 1'000'000                             ? std::pair { 1e6, "MB" }
                                                         : std::pair { 1e3, "KB" };
    char buffer[64];
    // to_chars rounds the exact double, ties to even.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(bytes) / divisor,
        std::chars_format::fixed, 1).ptr;
    std::string number(buffer, end);
    if (number.ends_with(".0"))
        number.resize(number.size() - 2);
    if (!locale::is_english())
        std::replace(number.begin(), number.end(), '.', ',');
    return number + " " + unit;
}

} // namespace tavrik_desktop::workspace::sync::storage
