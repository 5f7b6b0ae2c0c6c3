// Lexical path helpers shared by the link functions: paths are compared and
// split component by component, names byte for byte.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrik_core::links::detail {

// The components of `path` as texts ("/" for a root), empty ones left out.
std::vector<std::string> components(const std::filesystem::path& path);
// A name, not a root.
bool is_name(const std::filesystem::path& component);
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);
// The rest of `path` after all components of `base`, when `path` is `base`
// or lies inside it (the empty path for `base` itself); none otherwise.
std::optional<std::filesystem::path> inside(const std::filesystem::path& path, const std::filesystem::path& base);

} // namespace tavrik_core::links::detail
