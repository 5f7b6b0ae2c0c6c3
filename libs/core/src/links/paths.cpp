/*
 * Turns paths and link destinations into lists of component views and back into link text.
 * split_into cuts a path, push_normalized applies "." and "..", and parent_parts and push_steps
 * build a folder and walk from it. Resolver joins these: it keeps the note's folder from
 * construction, decodes a destination into its own buffer and walks the steps on a copy of that
 * folder. The lists own no text, so the strings they were cut from must stay alive and unchanged
 * while a list is in use.
 */
#include "paths.h"

#include "tavrik_common/unicode.h"
#include "tavrik_core/links/links.h"

namespace tavrik_core::links::detail {

// "/a//b/" gives "/", "a", "b". "." and ".." are kept as they stand; normalising is left to
// push_normalized.
void split_into(std::string_view path, Parts& out)
{
    if (!path.empty() && path.front() == '/')
        out.push_back(std::string_view(path.data(), 1));
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t slash = path.find('/', i);
        std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > i)
            out.push_back(path.substr(i, end - i));
        i = end + 1;
    }
}

bool push_normalized(Parts& parts, std::string_view component)
{
    if (component.empty() || component == ".")
        return true;
    if (component == "..") {
        if (parts.empty() || parts.back() == "/")
            return false;
        parts.pop_back();
        return true;
    }
    parts.push_back(component);
    return true;
}

bool parent_parts(std::string_view path, Parts& out)
{
    Parts all;
    split_into(path, all);
    // Neither an empty path nor the bare root names a file, so there is no folder to give.
    if (all.empty() || (all.size() == 1 && all[0] == "/"))
        return false;
    all.pop_back();
    for (auto component : all) {
        if (!push_normalized(out, component))
            return false;
    }
    return true;
}

bool push_steps(Parts& parts, std::string_view steps)
{
    std::size_t i = 0;
    // The bound is inclusive so that empty steps still make one pass, with an empty component that
    // changes nothing.
    while (i <= steps.size()) {
        std::size_t slash = steps.find('/', i);
        std::size_t end = slash == std::string_view::npos ? steps.size() : slash;
        if (!push_normalized(parts, steps.substr(i, end - i)))
            return false;
        if (slash == std::string_view::npos)
            break;
        i = end + 1;
    }
    return true;
}

// From "/n/a" to "/n/b/c.md" the shared start is "/" and "n", which gives "../b/c.md".
std::optional<std::string> link_between(const Parts& base, const Parts& target)
{
    std::size_t shared = 0;
    while (shared < base.size() && shared < target.size() && base[shared] == target[shared])
        ++shared;
    std::string link;
    for (std::size_t i = shared; i < base.size(); ++i)
        link.append(link.empty() ? ".." : "/..");
    for (std::size_t i = shared; i < target.size(); ++i) {
        if (!tavrik_common::unicode::valid_utf8(target[i]))
            return std::nullopt;
        if (!link.empty())
            link.push_back('/');
        link.append(target[i]);
    }
    return encode(link);
}

bool starts_with(const Parts& path, const Parts& start)
{
    if (start.size() > path.size())
        return false;
    for (std::size_t i = 0; i < start.size(); ++i) {
        if (path[i] != start[i])
            return false;
    }
    return true;
}

std::filesystem::path to_path(const Parts& parts)
{
    std::filesystem::path out;
    for (auto part : parts)
        out /= std::filesystem::path(std::string(part));
    return out;
}

Resolver::Resolver(const std::filesystem::path& note) : m_valid(parent_parts(note.native(), m_folder)) {}

const Parts* Resolver::resolve(std::string_view destination)
{
    if (!m_valid || !is_local(destination))
        return nullptr;
    std::string_view path = split(destination).path;
    if (path.find('%') == std::string_view::npos) {
        if (!tavrik_common::unicode::valid_utf8(path))
            return nullptr;
        m_decoded.assign(path);
    } else {
        auto decoded = decode(path);
        if (!decoded)
            return nullptr;
        m_decoded = std::move(*decoded);
    }
    // Start again from the folder: the previous call left its own steps in m_parts, and the new
    // ones will be views into m_decoded.
    m_parts = m_folder;
    if (!push_steps(m_parts, m_decoded))
        return nullptr;
    return &m_parts;
}

} // namespace tavrik_core::links::detail
