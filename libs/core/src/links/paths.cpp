#include "paths.h"

namespace tavrik_core::links::detail {

std::vector<std::string> components(const std::filesystem::path& path)
{
    std::vector<std::string> out;
    for (const auto& component : path) {
        if (!component.native().empty())
            out.push_back(component.native());
    }
    return out;
}

bool is_name(const std::filesystem::path& component)
{
    return !component.has_root_directory() && !component.has_root_name();
}

bool same_components(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return components(a) == components(b);
}

std::optional<std::filesystem::path> inside(const std::filesystem::path& path, const std::filesystem::path& base)
{
    auto whole = components(path);
    auto start = components(base);
    if (start.size() > whole.size())
        return std::nullopt;
    for (std::size_t i = 0; i < start.size(); ++i) {
        if (whole[i] != start[i])
            return std::nullopt;
    }
    std::filesystem::path rest;
    for (std::size_t i = start.size(); i < whole.size(); ++i)
        rest /= whole[i];
    return rest;
}

} // namespace tavrik_core::links::detail
