#include "tavrik_common/url.h"

#include "tavrik_common/unicode.h"

namespace tavrik_common::url {

bool is_single_dot_segment(std::string_view segment)
{
    return segment == "." || unicode::equals_ascii_ignoring_case(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment)
{
    using unicode::equals_ascii_ignoring_case;
    return segment == ".." || equals_ascii_ignoring_case(segment, ".%2e") || equals_ascii_ignoring_case(segment, "%2e.")
        || equals_ascii_ignoring_case(segment, "%2e%2e");
}

std::vector<std::string_view> resolve_dot_segments(std::string_view path)
{
    std::vector<std::string_view> segments;
    if (path.empty())
        return segments;
    // `path` starts with "/"; each segment runs to the next "/" or the end.
    std::size_t start = 1;
    while (true) {
        const std::size_t end = path.find('/', start);
        const bool last = end == std::string_view::npos;
        const std::string_view segment = path.substr(start, last ? std::string_view::npos : end - start);
        if (is_double_dot_segment(segment)) {
            if (!segments.empty())
                segments.pop_back();
            if (last)
                segments.emplace_back();
        } else if (is_single_dot_segment(segment)) {
            if (last)
                segments.emplace_back();
        } else {
            segments.push_back(segment);
        }
        if (last)
            break;
        start = end + 1;
    }
    return segments;
}

} // namespace tavrik_common::url
