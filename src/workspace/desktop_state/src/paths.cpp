/*
 * Compares file-system paths by their components instead of their raw text. One cursor walks the
 * native bytes and hands out the components, and both the ordering and the containment test step
 * two such cursors side by side. The ordering takes ".." as an ordinary name; the containment
 * tests resolve it first, either in the text or on disk.
 */
#include "tavrik_desktop/workspace/desktop_state/paths.h"

#include <string_view>

namespace tavrik_desktop::workspace::desktop_state {

namespace {

// Walks the components of a native path, skipping empty ones (runs of
// separators and a trailing one) and "." ones, which name no step.
class Components {
public:
    explicit Components(std::string_view text) : m_text(text) { skip_separators(); }

    bool done() const { return m_position >= m_text.size(); }
    std::string_view next()
    {
        auto end = m_text.find('/', m_position);
        if (end == std::string_view::npos)
            end = m_text.size();
        auto component = m_text.substr(m_position, end - m_position);
        m_position = end;
        skip_separators();
        return component;
    }

private:
    // Leaves m_position at the end or on the first byte of a component worth returning, which is
    // what lets done() be a plain bounds check. A dot counts only when a separator or the end
    // follows, so ".git" and ".." stay components.
    void skip_separators()
    {
        for (;;) {
            while (m_position < m_text.size() && m_text[m_position] == '/')
                ++m_position;
            const bool dot = m_position < m_text.size() && m_text[m_position] == '.'
                && (m_position + 1 == m_text.size() || m_text[m_position + 1] == '/');
            if (!dot)
                return;
            ++m_position;
        }
    }

    std::string_view m_text;
    std::size_t m_position = 0;
};

} // namespace

std::strong_ordering compare_paths(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::string_view left = a.native();
    std::string_view right = b.native();
    bool left_absolute = !left.empty() && left.front() == '/';
    bool right_absolute = !right.empty() && right.front() == '/';
    if (left_absolute != right_absolute)
        return left_absolute ? std::strong_ordering::greater : std::strong_ordering::less;
    Components l(left);
    Components r(right);
    while (!l.done() && !r.done()) {
        // Byte order of the whole text would put "/a-b" before "/a/b", since '-' sorts below '/'.
        // By components "a" is a prefix of "a-b", so "/a/b" comes first.
        if (auto order = l.next().compare(r.next()); order != 0)
            return order < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    if (l.done() && r.done())
        return std::strong_ordering::equal;
    return l.done() ? std::strong_ordering::less : std::strong_ordering::greater;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return compare_paths(a, b) == 0;
}

bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer)
{
    // Components keeps "..", so "/n/../m" has to become "/m" before the walk, or it would pass as
    // lying inside "/n".
    const std::filesystem::path a = inner.lexically_normal();
    const std::filesystem::path b = outer.lexically_normal();
    std::string_view left = a.native();
    std::string_view right = b.native();
    const bool left_absolute = !left.empty() && left.front() == '/';
    const bool right_absolute = !right.empty() && right.front() == '/';
    if (left_absolute != right_absolute)
        return false;
    Components l(left);
    Components r(right);
    while (!r.done()) {
        // Running out of `inner` first means it is the shorter path, hence outside.
        if (l.done() || l.next() != r.next())
            return false;
    }
    return true;
}

bool resolved_within(const std::filesystem::path& file, const std::filesystem::path& root)
{
    std::error_code error;
    const auto real_file = std::filesystem::canonical(file, error);
    if (error)
        return false;
    // The root is resolved too: if it is reached through a link, the file's real path would not
    // begin with the root as written.
    const auto real_root = std::filesystem::canonical(root, error);
    if (error)
        return false;
    return path_within(real_file, real_root);
}

} // namespace tavrik_desktop::workspace::desktop_state
