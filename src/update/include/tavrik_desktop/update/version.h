// Semantic Versioning 2.0.0 versions: a strict parser and the release order.
#pragma once

#include "tavrik_common/result.h"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_desktop::update {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
    std::vector<std::string> build;

    friend bool operator==(const Version&, const Version&) = default;
    // Numbers, then pre-release precedence (a pre-release is lower than its
    // release), then build metadata (none is lower than some), compared like
    // pre-release identifiers.
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
};

// The whole text as a version: no prefix, no blanks, no leading zeros in
// numbers, non-empty identifiers of [0-9A-Za-z-]. Invalid data otherwise.
tavrik_common::Result<Version> parse_version(std::string_view text);

} // namespace tavrik_desktop::update
