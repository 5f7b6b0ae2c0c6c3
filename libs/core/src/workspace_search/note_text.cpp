#include "note_text.h"

#include "tavrik_common/unicode.h"
#include "tavrik_core/workspace_search.h"
#include "tavrik_markdown/tasks.h"

#include <array>

namespace tavrik_core::workspace_search {

namespace unicode = tavrik_common::unicode;

std::string strip_comments(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        auto open = text.find("<!--", at);
        if (open == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        out.append(text.substr(at, open - at));
        auto close = text.find("-->", open + 4);
        auto end = close == std::string_view::npos ? text.size() : close + 3;
        // Only the line feeds of a comment stay, so every later line keeps its number.
        for (std::size_t i = open; i < end; ++i) {
            if (text[i] == '\n')
                out.push_back('\n');
        }
        at = end;
    }
    return out;
}

namespace detail {

namespace {

bool is_word(char32_t c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return unicode::is_alphabetic(c) || unicode::is_numeric(c);
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char32_t last_character(const std::string& text)
{
    if (text.empty())
        return 0;
    std::size_t at = text.size() - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        --at;
    return unicode::next_code_point(text, at);
}

std::size_t character_length(std::string_view text, std::size_t at)
{
    std::size_t next = at;
    unicode::next_code_point(text, next);
    return next - at;
}

// Bytes that the plain conversion looks at; every other byte is copied.
constexpr std::array<bool, 256> SPECIAL = [] {
    std::array<bool, 256> table {};
    for (unsigned char c : std::string_view("\\[!_`~*|<"))
        table[c] = true;
    return table;
}();

// Leading whitespace and block markers, repeatedly: "## ", ">", "- ", "12) ".
std::string_view strip_markers(std::string_view line)
{
    line = unicode::trim_start(line);
    for (;;) {
        std::size_t marker = 0;
        if (line.starts_with('#')) {
            std::size_t hashes = 0;
            while (hashes < line.size() && line[hashes] == '#')
                ++hashes;
            if (hashes <= 6 && hashes < line.size() && line[hashes] == ' ')
                marker = hashes + 1;
        } else if (line.starts_with('>')) {
            marker = 1;
        } else if (line.starts_with("- ") || line.starts_with("* ") || line.starts_with("+ ")) {
            marker = 2;
        } else if (!line.empty() && line[0] >= '0' && line[0] <= '9') {
            std::size_t digits = 0;
            while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
                ++digits;
            if (digits + 1 < line.size() && (line[digits] == '.' || line[digits] == ')') && line[digits + 1] == ' ')
                marker = digits + 2;
        }
        if (marker == 0)
            return line;
        line = unicode::trim_start(line.substr(marker));
    }
}

// Rules ("***", "- - -" after its bullet), setext underlines and table
// delimiter rows: at least three marks and nothing else.
bool is_rule(std::string_view line)
{
    std::size_t marks = 0;
    for (char c : line) {
        switch (c) {
        case ' ':
        case '\t':
            break;
        case '-':
        case '*':
        case ':':
        case '=':
        case '|':
        case '_':
            ++marks;
            break;
        default:
            return false;
        }
    }
    return marks >= 3;
}

} // namespace

std::string plain_line(std::string_view line)
{
    line = strip_markers(line);
    if (line.starts_with("```") || line.starts_with("~~~"))
        return {};
    if (line.starts_with("[ ] ") || line.starts_with("[x] ") || line.starts_with("[X] "))
        line.remove_prefix(4);
    if (line.empty() || (line.starts_with('[') && line.find("]:") != std::string_view::npos) || is_rule(line))
        return {};

    std::string out;
    out.reserve(line.size());
    std::size_t at = 0;
    const std::size_t size = line.size();
    while (at < size) {
        std::size_t run = at;
        while (run < size && !SPECIAL[static_cast<unsigned char>(line[run])])
            ++run;
        out.append(line.substr(at, run - at));
        at = run;
        if (at >= size)
            break;
        char c = line[at];
        switch (c) {
        case '\\':
            if (at + 1 < size) {
                std::size_t length = character_length(line, at + 1);
                out.append(line.substr(at + 1, length));
                at += 1 + length;
            } else {
                at = size;
            }
            break;
        case '[':
        case '!': {
            std::size_t open = c == '!' ? at + 1 : at;
            if (open >= size || line[open] != '[') {
                out.push_back(c);
                ++at;
                break;
            }
            auto close = line.find(']', open + 1);
            if (close != std::string_view::npos && close + 1 < size) {
                std::string_view inside = line.substr(open + 1, close - open - 1);
                if (line[close + 1] == '(') {
                    if (auto end = line.find(')', close + 2); end != std::string_view::npos) {
                        out.append(inside);
                        at = end + 1;
                        break;
                    }
                } else if (line[close + 1] == '[') {
                    if (auto end = line.find(']', close + 2); end != std::string_view::npos) {
                        out.append(inside);
                        at = end + 1;
                        break;
                    }
                }
            }
            out.push_back(c);
            ++at;
            break;
        }
        case '_': {
            bool keep = false;
            if (at + 1 < size && is_word(last_character(out))) {
                std::size_t next = at + 1;
                keep = is_word(unicode::next_code_point(line, next));
            }
            if (keep)
                out.push_back('_');
            ++at;
            break;
        }
        case '`':
        case '~':
        case '*':
            ++at;
            break;
        case '|':
            out.push_back(' ');
            ++at;
            break;
        case '<': {
            auto end = line.find('>', at + 1);
            if (end == std::string_view::npos) {
                out.push_back('<');
                ++at;
                break;
            }
            std::string_view inside = line.substr(at + 1, end - at - 1);
            if (inside.starts_with("http://") || inside.starts_with("https://")) {
                out.append(inside);
                at = end + 1;
                break;
            }
            std::size_t slashes = 0;
            while (slashes < inside.size() && inside[slashes] == '/')
                ++slashes;
            if (slashes < inside.size() && is_ascii_letter(inside[slashes])) {
                at = end + 1;
                break;
            }
            out.push_back('<');
            ++at;
            break;
        }
        default:
            out.push_back(c);
            ++at;
            break;
        }
    }
    std::string_view trimmed = unicode::trim(out);
    if (trimmed.size() != out.size())
        return std::string(trimmed);
    return out;
}

bool is_task_line(std::string_view line)
{
    // Every task line holds a checkbox; most lines hold no "[" at all.
    if (line.find('[') == std::string_view::npos)
        return false;
    return !tavrik_markdown::tasks::parse_tasks(line).empty();
}

std::string cut(std::string_view text, std::size_t limit)
{
    std::size_t at = 0;
    std::size_t characters = 0;
    while (at < text.size() && characters < limit) {
        unicode::next_code_point(text, at);
        ++characters;
    }
    std::string out(text.substr(0, at));
    if (at < text.size())
        out.append("…");
    return out;
}

std::optional<std::string> note_snippet(std::string_view text, std::string_view query)
{
    std::string stripped;
    if (text.find("<!--") != std::string_view::npos) {
        stripped = strip_comments(text);
        text = stripped;
    }
    std::string lowered;
    std::size_t start = 0;
    while (start < text.size()) {
        auto line_feed = text.find('\n', start);
        auto end = line_feed == std::string_view::npos ? text.size() : line_feed;
        auto line = text.substr(start, end - start);
        if (line_feed != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        start = line_feed == std::string_view::npos ? text.size() : line_feed + 1;
        if (is_task_line(line))
            continue;
        std::string plain = plain_line(line);
        if (plain.empty())
            continue;
        lowered.clear();
        unicode::append_lower(lowered, plain);
        if (lowered.find(query) != std::string::npos)
            return cut(plain, SNIPPET_CHARACTERS);
    }
    return std::nullopt;
}

} // namespace detail

} // namespace tavrik_core::workspace_search
