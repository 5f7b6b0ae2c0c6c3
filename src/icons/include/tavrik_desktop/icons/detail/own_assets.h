// The icons module's own entries of the asset table (generated from the
// list in CMakeLists.txt).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace tavrik_desktop::icons::detail {

struct OwnAsset {
    std::string_view path;
    const char* begin;
    const char* end;
    std::string_view bytes() const { return { begin, static_cast<std::size_t>(end - begin) }; }
};

std::span<const OwnAsset> own_assets();

} // namespace tavrik_desktop::icons::detail
