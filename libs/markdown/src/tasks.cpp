#include "tavrik_markdown/tasks.h"

#include "tavrik_common/unicode.h"

namespace tavrik_markdown::tasks {

namespace unicode = tavrik_common::unicode;

namespace {

constexpr std::string_view TASK_MARKER_PREFIX = "<!-- tavrik:task ";
constexpr std::string_view TASK_MARKER_END = " -->";

// ----- Plain titles

constexpr std::string_view TITLE_PREFIXES[] = {
    "- [ ] ", "- [x] ", "- [X] ", "* [ ] ", "+ [ ] ", "[ ] ", "[x] ", "[X] ", "# ", "## ", "### ", "> ",
};

bool is_alphanumeric(char32_t c)
{
    return unicode::is_alphabetic(c) || unicode::is_numeric(c);
}

bool is_dropped_control(char32_t c)
{
    return c <= 0x08 || (c >= 0x0E && c <= 0x1F) || (c >= 0x7F && c <= 0x84) || (c >= 0x86 && c <= 0x9F);
}

char32_t code_point_at(std::string_view text, std::size_t offset)
{
    return unicode::next_code_point(text, offset);
}

char32_t last_code_point(std::string_view text)
{
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4)
        --start;
    return code_point_at(text, start);
}

// Appends the character at `offset` and moves past it; an invalid sequence
// becomes U+FFFD so that the title stays valid UTF-8.
void append_character(std::string& out, std::string_view text, std::size_t& offset)
{
    const std::size_t start = offset;
    char32_t c = unicode::next_code_point(text, offset);
    if (c == 0xFFFD && offset - start != 3)
        unicode::append_utf8(out, c);
    else
        out.append(text.substr(start, offset - start));
}

// The next occurrence of `needle` at or after `from`, remembered between calls
// whose `from` only grows, so that a title full of "[" or "<" stays linear.
class NextOccurrence {
public:
    NextOccurrence(std::string_view text, std::string_view needle) : m_text(text), m_needle(needle) {}

    std::size_t from(std::size_t offset)
    {
        if (!m_known || (m_found != std::string_view::npos && m_found < offset)) {
            m_found = m_text.find(m_needle, offset);
            m_known = true;
        }
        return m_found;
    }

private:
    std::string_view m_text;
    std::string_view m_needle;
    std::size_t m_found = std::string_view::npos;
    bool m_known = false;
};

std::string collapse_whitespace(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool pending_blank = false;
    std::size_t offset = 0;
    while (offset < text.size()) {
        const std::size_t start = offset;
        char32_t c = unicode::next_code_point(text, offset);
        if (unicode::is_white_space(c)) {
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank)
            out += ' ';
        pending_blank = false;
        out.append(text.substr(start, offset - start));
    }
    return out;
}

void scan_title(std::string_view text, std::string& out)
{
    NextOccurrence next_gt(text, ">");
    NextOccurrence next_link(text, "](");
    NextOccurrence next_paren(text, ")");

    std::size_t p = 0;
    while (p < text.size()) {
        const char c = text[p];
        if (c == '<') {
            if (text.substr(p).starts_with("<!--")) {
                const std::size_t close = text.find("-->", p + 4);
                if (close == std::string_view::npos)
                    return;
                p = close + 3;
                continue;
            }
            if (const std::size_t gt = next_gt.from(p + 1); gt != std::string_view::npos) {
                p = gt + 1;
                continue;
            }
            if (p + 1 < text.size()) {
                const char32_t after = code_point_at(text, p + 1);
                if (after == '/' || after == '!' || unicode::is_alphabetic(after))
                    return; // an unclosed tag: drop the rest
            }
            out += '<';
            ++p;
            continue;
        }
        if (c == '[' || (c == '!' && p + 1 < text.size() && text[p + 1] == '[')) {
            const std::size_t bracket = c == '[' ? p : p + 1;
            const std::size_t link = next_link.from(bracket + 1);
            if (link != std::string_view::npos) {
                const std::size_t paren = next_paren.from(link + 2);
                if (paren != std::string_view::npos) {
                    // The label holds no "](", so this recursion is one level deep.
                    out += plain_task_title(text.substr(bracket + 1, link - bracket - 1));
                    p = paren + 1;
                    continue;
                }
            }
            out += c;
            ++p;
            continue;
        }
        if (c == '\\') {
            if (p + 1 >= text.size())
                return;
            ++p;
            append_character(out, text, p);
            continue;
        }
        if (c == '*' || c == '`' || c == '~') {
            ++p;
            continue;
        }
        if (c == '_') {
            if (!out.empty() && p + 1 < text.size() && is_alphanumeric(last_code_point(out))
                && is_alphanumeric(code_point_at(text, p + 1)))
                out += '_';
            ++p;
            continue;
        }
        std::size_t probe = p;
        if (is_dropped_control(unicode::next_code_point(text, probe))) {
            p = probe;
            continue;
        }
        append_character(out, text, p);
    }
}

} // namespace

MarkerSplit split_task_marker(std::string_view text)
{
    const std::size_t at = text.rfind(TASK_MARKER_PREFIX);
    if (at == std::string_view::npos)
        return { text, std::nullopt };
    const auto tail = unicode::trim_end(text.substr(at));
    if (tail.size() <= 20 || !tail.ends_with(TASK_MARKER_END))
        return { text, std::nullopt };
    const auto json_text
        = tail.substr(TASK_MARKER_PREFIX.size(), tail.size() - TASK_MARKER_PREFIX.size() - TASK_MARKER_END.size());
    tavrik_common::ParseOptions options;
    options.reject_duplicate_keys = false;
    auto parsed = tavrik_common::parse_json(json_text, options);
    if (!parsed || !parsed->is_object())
        return { text, std::nullopt };
    auto v = parsed->find("v");
    if (v == parsed->end() || !v->is_number_integer())
        return { text, std::nullopt };
    // 2 and 3 only; a large unsigned value must not wrap into range.
    const bool unsigned_value = v->is_number_unsigned();
    const std::uint64_t version = unsigned_value ? v->get<std::uint64_t>()
        : v->get<std::int64_t>() < 0                 ? 0
                                                     : static_cast<std::uint64_t>(v->get<std::int64_t>());
    if (version != 2 && version != 3)
        return { text, std::nullopt };
    return { unicode::trim_end(text.substr(0, at)), std::move(*parsed) };
}

std::string plain_task_title(std::string_view title)
{
    auto rest = unicode::trim_start(title);
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (auto prefix : TITLE_PREFIXES) {
            if (rest.starts_with(prefix)) {
                rest = unicode::trim_start(rest.substr(prefix.size()));
                stripped = true;
            }
        }
    }
    std::string scanned;
    scanned.reserve(rest.size());
    scan_title(rest, scanned);
    return collapse_whitespace(scanned);
}

std::string task_title_input(std::string_view title)
{
    std::string plain = plain_task_title(title);
    if (!plain.empty() && title.ends_with(' '))
        plain += ' ';
    return plain;
}

} // namespace tavrik_markdown::tasks
