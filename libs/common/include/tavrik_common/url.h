// Pieces of URL parsing shared by the readers of links the system is handed
// (invitation links, file: URLs).
#pragma once

#include <string_view>
#include <vector>

namespace tavrik_common::url {

// "." or its escaped form "%2e" (any case).
bool is_single_dot_segment(std::string_view segment);
// ".." or an escaped form of it (".%2e", "%2e.", "%2e%2e", any case).
bool is_double_dot_segment(std::string_view segment);

// The segments of a URL path that starts with "/" (the text between the
// host and the query), with "." and ".." resolved as browsers resolve them:
// ".." drops the segment before it, and a path ending in "/." or "/.." ends
// with an empty segment. The views point into `path`.
std::vector<std::string_view> resolve_dot_segments(std::string_view path);

} // namespace tavrik_common::url
