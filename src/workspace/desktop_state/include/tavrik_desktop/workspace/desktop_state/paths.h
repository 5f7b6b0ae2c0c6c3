// Path comparison of the desktop: component by component, so that "a/b",
// "a/b/", "a//b" and "a/./b" are one path (std::filesystem::path equality differs on
// a trailing separator). The workspace, the sidebar and the page code
// compare notebook roots and other file-system paths with these.
#pragma once

#include <compare>
#include <filesystem>

namespace tavrik_desktop::workspace::desktop_state {

// An absolute path orders after every relative one; otherwise the components
// compare by their bytes, a shorter path first when it is a prefix.
std::strong_ordering compare_paths(const std::filesystem::path& a, const std::filesystem::path& b);
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// `inner` is `outer` or lies inside it, by whole components once "." and
// ".." are resolved as written ("/n2" is not inside "/n").
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);
// The same once links are followed: false when either path does not exist.
// Whether a file a note names may be read from its notebook.
bool resolved_within(const std::filesystem::path& file, const std::filesystem::path& root);

// The ordering of maps keyed by a path.
struct PathLess {
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const
    {
        return compare_paths(a, b) < 0;
    }
};

} // namespace tavrik_desktop::workspace::desktop_state
