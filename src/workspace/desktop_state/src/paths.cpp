#include "tavrik_desktop/workspace/desktop_state/paths.h"

#include <string_view>

namespace tavrik_desktop::workspace::desktop_state {

namespace {

// Walks the components of a native path, skipping empty ones (runs of
// separators and a trailing one).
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
    void skip_separators()
    {
        while (m_position < m_text.size() && m_text[m_position] == '/')
            ++m_position;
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

} // namespace tavrik_desktop::workspace::desktop_state
