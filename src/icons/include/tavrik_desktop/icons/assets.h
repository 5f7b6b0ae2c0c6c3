// Every picture the application shows, compiled into the program: the
// illustrations of the first-run wizard, the interface icons and the avatar
// pictures, each under its asset path ("icons/search.svg"). Views name
// assets only by path. No Qt here.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace tavrik_desktop::icons {

// The asset table: a fixed, ordered list of (path, bytes), the bytes in the
// program's read-only data. Stateless; any thread.
class Assets {
public:
    // Every path that starts with `prefix` (bytes, case-sensitive), in table
    // order; an empty prefix lists them all.
    static std::vector<std::string_view> list(std::string_view prefix);
    // The bytes of the entry whose path is exactly `path`, without copying;
    // nothing when there is none. Allocates nothing.
    static std::optional<std::string_view> load(std::string_view path);
};

} // namespace tavrik_desktop::icons
