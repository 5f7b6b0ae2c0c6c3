/*
 * Defines the checked relative path that names entries inside a notebook, along with the rules for
 * a single name. The text is held in one form on every platform: valid names joined by a
 * backslash, with the empty text for the root. make() and join_name() are the ways in that enforce
 * this, and the other methods rely on it when they split, cut or compare the text without checking
 * again.
 */
#include "tavrik_notebook/path.h"
#include "detail/names.h"

#include "tavrik_common/unicode.h"

#include <ostream>

namespace tavrik_notebook {

namespace detail {

// Returns a view into `name`, without the dot. "a.tar.md" gives "md" and "a." gives an empty
// extension, while ".md" has none because its only dot comes first.
std::optional<std::string_view> extension(std::string_view name)
{
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    return name.substr(dot + 1);
}

bool has_markdown_extension(std::string_view name)
{
    auto ext = extension(name);
    return ext && equals_ascii_ignoring_case(*ext, "md");
}

bool has_canvas_extension(std::string_view name)
{
    auto ext = extension(name);
    return ext && equals_ascii_ignoring_case(*ext, "canvas");
}

} // namespace detail

namespace path {

namespace {

// Separates components in the stored text. validate_name() refuses it within a name, so splitting
// at it is never ambiguous.
constexpr char SEPARATOR = '\\';

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// What Windows reads as a drive prefix ("C:", "c:notes"). Refused on every
// platform so that a path built here means the same on each install.
bool has_drive_prefix(std::string_view component)
{
    return component.size() >= 2 && component[1] == ':'
        && ((component[0] >= 'A' && component[0] <= 'Z') || (component[0] >= 'a' && component[0] <= 'z'));
}

} // namespace

Error invalid(std::string message)
{
    return tavrik_common::make_error(tavrik_common::ErrorKind::InvalidInput, std::move(message));
}

// Checks one component, not a path. The leading dot rule refuses "." and ".." together with hidden
// names.
VoidResult validate_name(std::string_view name)
{
    auto refuse = [] { return invalid(std::string(NAME_MESSAGE)); };
    if (name.empty() || name.front() == '.')
        return refuse();
    for (char c : name) {
        // A null character would end the name early in system calls that take C strings, and a
        // separator would turn one name into two.
        if (c == '\0' || c == '/' || c == '\\')
            return refuse();
    }
    // The blank test applies only to valid UTF-8. A name in other bytes is accepted, since file
    // systems may hold such names; from_origin() is stricter.
    if (tavrik_common::unicode::valid_utf8(name) && tavrik_common::unicode::is_blank(name))
        return refuse();
    return {};
}

// Accepts both kinds of slash and brings the text to the stored form: "a//b/./c/" becomes "a\b\c",
// and empty text becomes the root. Absolute paths, "..", a leading "." and a leading drive prefix
// are refused, so a result cannot point above the root.
Result<NotebookPath> NotebookPath::make(std::string_view text)
{
    auto components_error = [] { return invalid(std::string(COMPONENTS_MESSAGE)); };
    if (!text.empty() && is_separator(text.front()))
        return components_error();

    std::string joined;
    joined.reserve(text.size());
    bool first = true;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t end = position;
        while (end < text.size() && !is_separator(text[end]))
            ++end;
        std::string_view component = text.substr(position, end - position);
        position = end + 1;
        // Doubled and trailing separators produce empty components, which are dropped. They leave
        // `first` alone, though a leading separator was already refused above.
        if (component.empty())
            continue;
        bool is_first = first;
        first = false;
        if (component == ".") {
            if (is_first)
                return components_error();
            continue;
        }
        // The drive rule covers the first component only, where "C:" would change the meaning of
        // the whole path. In "a/C:" it passes as an ordinary name.
        if (component == ".." || (is_first && has_drive_prefix(component)))
            return components_error();
        TAVRIK_TRY(validate_name(component));
        if (!joined.empty())
            joined.push_back(SEPARATOR);
        joined.append(component);
    }
    return NotebookPath(std::move(joined));
}

Result<NotebookPath> NotebookPath::from_origin(std::string_view bytes)
{
    if (!tavrik_common::unicode::valid_utf8(bytes))
        return invalid("Invalid origin path");
    return make(bytes);
}

Result<NotebookPath> NotebookPath::join_name(std::string_view name) const
{
    TAVRIK_TRY(validate_name(name));
    // A valid name holds no separator and does not start with ".", so
    // appending it is what make() of the joined text gives; only the prefix
    // rule of a first component remains to check.
    if (is_root() && has_drive_prefix(name))
        return invalid(std::string(COMPONENTS_MESSAGE));
    std::string joined;
    joined.reserve(m_text.size() + 1 + name.size());
    joined = m_text;
    if (!joined.empty())
        joined.push_back(SEPARATOR);
    joined.append(name);
    return NotebookPath(std::move(joined));
}

bool NotebookPath::is_markdown() const
{
    auto last = name();
    return last && detail::has_markdown_extension(*last);
}

bool NotebookPath::is_canvas() const
{
    auto last = name();
    return last && detail::has_canvas_extension(*last);
}

// The view points into this path's own text, so it must not outlive the path or be taken from a
// temporary and kept. The root has no name, which callers must test before using the result.
std::optional<std::string_view> NotebookPath::name() const
{
    if (m_text.empty())
        return std::nullopt;
    std::string_view text(m_text);
    std::size_t separator = text.rfind(SEPARATOR);
    return separator == std::string_view::npos ? text : text.substr(separator + 1);
}

// Cutting a valid path at a separator leaves a valid path, so nothing is checked again. A single
// component has the root as its parent, and so does the root itself.
NotebookPath NotebookPath::parent_path() const
{
    std::size_t separator = m_text.rfind(SEPARATOR);
    if (separator == std::string::npos)
        return NotebookPath();
    return NotebookPath(m_text.substr(0, separator));
}

std::filesystem::path NotebookPath::parent() const
{
    return parent_path().as_path();
}

// True for the folder itself as well as for what lies below it, and for any path when the folder
// is the root.
bool NotebookPath::starts_with(const NotebookPath& folder) const
{
    if (folder.is_root())
        return true;
    if (m_text.size() < folder.m_text.size() || m_text.compare(0, folder.m_text.size(), folder.m_text) != 0)
        return false;
    // A match of the text alone is not enough: "ab" begins with "a" but lies beside it. The match
    // must end the path or be followed by a separator, as in "a\b".
    return m_text.size() == folder.m_text.size() || m_text[folder.m_text.size()] == SEPARATOR;
}

// The result is relative. To reach the file it still has to be joined to the notebook root.
std::filesystem::path NotebookPath::as_path() const
{
    std::string native = m_text;
    for (char& c : native) {
        if (c == SEPARATOR)
            c = std::filesystem::path::preferred_separator;
    }
    return std::filesystem::path(std::move(native));
}

// The views point into this path's text and share its lifetime. The root gives an empty list, so a
// walk over its components does nothing.
std::vector<std::string_view> NotebookPath::components() const
{
    std::vector<std::string_view> out;
    std::string_view text(m_text);
    while (!text.empty()) {
        std::size_t separator = text.find(SEPARATOR);
        out.push_back(text.substr(0, separator));
        if (separator == std::string_view::npos)
            break;
        text.remove_prefix(separator + 1);
    }
    return out;
}

std::strong_ordering operator<=>(const NotebookPath& a, const NotebookPath& b)
{
    // Component-wise byte order equals byte order of the text forms with the
    // separator ranked below every byte a name can hold.
    auto rank = [](char c) { return c == SEPARATOR ? 0 : static_cast<int>(static_cast<unsigned char>(c)) + 1; };
    std::size_t common = std::min(a.m_text.size(), b.m_text.size());
    for (std::size_t i = 0; i < common; ++i) {
        int left = rank(a.m_text[i]);
        int right = rank(b.m_text[i]);
        if (left != right)
            return left <=> right;
    }
    // One text is the beginning of the other, so the shorter comes first and a folder precedes its
    // contents.
    return a.m_text.size() <=> b.m_text.size();
}

std::ostream& operator<<(std::ostream& out, const NotebookPath& path)
{
    return out << '\'' << path.text() << '\'';
}

} // namespace path
} // namespace tavrik_notebook
