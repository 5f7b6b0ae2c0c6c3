#include "outline.h"

#include "../preview/cmark_extensions.h"

#include "tavrik_common/unicode.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <utility>

namespace tavrik_core::ai::outline {

namespace {

// Math is replaced before parsing by a control character that the note
// does not hold, one for each byte of the math, so that offsets stay and
// the parser sees no markup inside the math; heading texts then drop it.
// cmark-gfm treats none of these characters specially.
constexpr std::string_view MARKERS = "\x01\x02\x03\x04\x05\x06\x07\x08\x0e\x0f\x10\x11\x12\x13\x14\x15"
                                     "\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f";

// A marker the text does not hold; none (0) when it holds them all.
char unused_marker(std::string_view text)
{
    bool used[32] = {};
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 32)
            used[static_cast<unsigned char>(c)] = true;
    }
    for (char marker : MARKERS) {
        if (!used[static_cast<unsigned char>(marker)])
            return marker;
    }
    return 0;
}

struct ParserDeleter {
    void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct NodeDeleter {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct IteratorDeleter {
    void operator()(cmark_iter* iterator) const { cmark_iter_free(iterator); }
};

bool is_blank_or_tab(char c) { return c == ' ' || c == '\t'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The end of the line starting at `start` (before its line break) and the
// start of the next line. cmark-gfm ends lines at "\n", "\r\n" and "\r".
std::pair<std::size_t, std::size_t> line_at(std::string_view text, std::size_t start)
{
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos)
        return { text.size(), text.size() };
    std::size_t next = end + 1;
    if (text[end] == '\r' && next < text.size() && text[next] == '\n')
        ++next;
    return { end, next };
}

std::string_view trim_end_blanks(std::string_view line)
{
    while (!line.empty() && is_blank_or_tab(line.back()))
        line.remove_suffix(1);
    return line;
}

// The length of a metadata block at the very start ("---" ... "---" or
// "...", "+++" ... "+++"; not empty and not opened by a blank line), up to
// the end of its closing line; 0 when there is none.
std::size_t metadata_block(std::string_view text)
{
    auto [first_end, next] = line_at(text, 0);
    std::string_view opening = trim_end_blanks(text.substr(0, first_end));
    if (opening != "---" && opening != "+++")
        return 0;
    const bool yaml = opening == "---";
    auto closes = [&](std::string_view line) {
        line = trim_end_blanks(line);
        return yaml ? line == "---" || line == "..." : line == "+++";
    };
    bool first = true;
    for (std::size_t start = next; start < text.size();) {
        auto [end, following] = line_at(text, start);
        std::string_view line = text.substr(start, end - start);
        if (first && (trim_end_blanks(line).empty() || closes(line)))
            return 0;
        if (!first && closes(line))
            return end;
        first = false;
        start = following;
    }
    return 0;
}

// Marks the math of one line: "$$…$$", and "$…$" whose opening "$" is not
// followed by white space and whose closing one is neither preceded by white
// space nor followed by a digit. Escaped dollars and code spans are passed
// over.
void mark_math(std::string& text, std::size_t start, std::size_t end, char marker)
{
    auto is_escaped = [&](std::size_t at) {
        std::size_t backslashes = 0;
        while (at > start + backslashes && text[at - backslashes - 1] == '\\')
            ++backslashes;
        return backslashes % 2 == 1;
    };
    auto mark = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            text[i] = marker;
    };
    std::size_t i = start;
    while (i < end) {
        char c = text[i];
        if (c == '\\') {
            i += 2;
            continue;
        }
        if (c == '`') {
            std::size_t run = 0;
            while (i + run < end && text[i + run] == '`')
                ++run;
            // The code span's closing run of the same length, if any.
            std::size_t j = i + run;
            std::size_t close = std::string::npos;
            while (j < end) {
                if (text[j] != '`') {
                    ++j;
                    continue;
                }
                std::size_t other = 0;
                while (j + other < end && text[j + other] == '`')
                    ++other;
                if (other == run) {
                    close = j + other;
                    break;
                }
                j += other;
            }
            i = close == std::string::npos ? i + run : close;
            continue;
        }
        if (c != '$') {
            ++i;
            continue;
        }
        if (i + 1 < end && text[i + 1] == '$') {
            std::size_t close = i + 2;
            while (close + 1 < end && !(text[close] == '$' && text[close + 1] == '$' && !is_escaped(close)))
                ++close;
            if (close + 1 < end && close > i + 2) {
                mark(i, close + 2);
                i = close + 2;
            } else {
                i += 2;
            }
            continue;
        }
        if (i + 1 >= end || is_space(text[i + 1])) {
            ++i;
            continue;
        }
        std::size_t close = i + 1;
        bool found = false;
        while (++close < end) {
            if (text[close] != '$' || is_escaped(close))
                continue;
            const bool digit_after = close + 1 < end && text[close + 1] >= '0' && text[close + 1] <= '9';
            if (!is_space(text[close - 1]) && !digit_after) {
                found = true;
                break;
            }
        }
        if (found) {
            mark(i, close + 1);
            i = close + 1;
        } else {
            ++i;
        }
    }
}

// The note as the parser gets it: a metadata block blanked (line breaks
// kept) and math marked with `marker` (none when 0). Same length, so
// offsets stand.
std::string prepared(std::string_view markdown, char marker)
{
    std::string text(markdown);
    std::size_t metadata = metadata_block(text);
    for (std::size_t i = 0; i < metadata; ++i) {
        if (text[i] != '\n' && text[i] != '\r')
            text[i] = ' ';
    }
    for (std::size_t start = metadata; start < text.size();) {
        auto [end, next] = line_at(text, start);
        if (marker && std::memchr(text.data() + start, '$', end - start))
            mark_math(text, start, end, marker);
        start = next;
    }
    return text;
}

// "[[page]]" gives "page", "[[page|text]]" gives "text".
void unwrap_wiki_links(std::string& text)
{
    std::size_t from = 0;
    while ((from = text.find("[[", from)) != std::string::npos) {
        std::size_t close = text.find("]]", from + 2);
        if (close == std::string::npos)
            return;
        std::string_view inside = std::string_view(text).substr(from + 2, close - from - 2);
        if (inside.empty() || inside.find_first_of("[]") != std::string_view::npos) {
            from += 1;
            continue;
        }
        std::size_t bar = inside.find('|');
        std::string shown(bar == std::string_view::npos ? inside : inside.substr(bar + 1));
        text.replace(from, close + 2 - from, shown);
        from += shown.size();
    }
}

// "^x^" gives "x": a caret not followed by white space up to the next caret
// not preceded by it.
void drop_superscript_carets(std::string& text)
{
    std::size_t from = 0;
    while ((from = text.find('^', from)) != std::string::npos) {
        if (from + 1 >= text.size() || is_space(text[from + 1]) || text[from + 1] == '^') {
            ++from;
            continue;
        }
        std::size_t close = text.find('^', from + 1);
        if (close == std::string::npos)
            return;
        if (is_space(text[close - 1])) {
            from = close;
            continue;
        }
        text.erase(close, 1);
        text.erase(from, 1);
        from = close - 1;
    }
}

// A trailing attribute block "{…}" of the heading's last text, and the
// white space before it.
void drop_attribute_block(std::string& text)
{
    std::string_view trimmed = text;
    while (!trimmed.empty() && is_space(trimmed.back()))
        trimmed.remove_suffix(1);
    if (!trimmed.ends_with('}'))
        return;
    std::size_t open = trimmed.rfind('{');
    if (open == std::string_view::npos || trimmed.find('}', open) != trimmed.size() - 1)
        return;
    std::size_t end = open;
    while (end > 0 && is_space(text[end - 1]))
        --end;
    text.resize(end);
}

std::string heading_text(const char* literal, bool last, char marker)
{
    std::string text = literal ? literal : "";
    if (last)
        drop_attribute_block(text);
    if (marker)
        std::erase(text, marker);
    unwrap_wiki_links(text);
    drop_superscript_carets(text);
    return text;
}

// The byte offset of every line's start, as cmark-gfm counts lines.
std::vector<std::size_t> line_starts(std::string_view text)
{
    std::vector<std::size_t> starts { 0 };
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (c != '\n' && c != '\r')
            continue;
        if (c == '\r' && i + 1 < size && text[i + 1] == '\n')
            ++i;
        if (i + 1 < size)
            starts.push_back(i + 1);
    }
    return starts;
}

// The blocks whose children are blocks, where a heading may stand.
bool holds_blocks(cmark_node* node)
{
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_DOCUMENT:
    case CMARK_NODE_BLOCK_QUOTE:
    case CMARK_NODE_LIST:
    case CMARK_NODE_ITEM:
    case CMARK_NODE_CUSTOM_BLOCK:
    case CMARK_NODE_FOOTNOTE_DEFINITION:
        return true;
    default:
        return false;
    }
}

Heading heading(cmark_node* node, std::string_view text, const std::vector<std::size_t>& starts, char marker)
{
    std::size_t line = std::size_t(std::max(cmark_node_get_start_line(node), 1)) - 1;
    std::size_t column = std::size_t(std::max(cmark_node_get_start_column(node), 1)) - 1;
    std::size_t offset = (line < starts.size() ? starts[line] : text.size()) + column;
    Heading found { unsigned(cmark_node_get_heading_level(node)), std::min(offset, text.size()), {} };

    // One text node for each run of text, so that a trailing attribute block
    // or a wiki link is seen whole.
    cmark_consolidate_text_nodes(node);
    std::unique_ptr<cmark_iter, IteratorDeleter> iterator(cmark_iter_new(node));
    for (cmark_event_type event; (event = cmark_iter_next(iterator.get())) != CMARK_EVENT_DONE;) {
        if (event != CMARK_EVENT_ENTER)
            continue;
        cmark_node* inline_node = cmark_iter_get_node(iterator.get());
        switch (cmark_node_get_type(inline_node)) {
        case CMARK_NODE_TEXT:
            found.text += heading_text(cmark_node_get_literal(inline_node),
                cmark_node_parent(inline_node) == node && !cmark_node_next(inline_node), marker);
            break;
        case CMARK_NODE_CODE:
            if (const char* code = cmark_node_get_literal(inline_node)) {
                // Math is looked for line by line; a code span over the
                // lines of a setext heading may hide what looked like math.
                std::string literal = code;
                if (marker)
                    std::erase(literal, marker);
                found.text += literal;
            }
            break;
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
            found.text += ' ';
            break;
        default:
            break;
        }
    }
    // cmark-gfm can cut a replacement character short around NUL bytes in
    // footnote syntax; clients get UTF-8 all the same.
    if (!tavrik_common::unicode::valid_utf8(found.text))
        found.text = tavrik_common::unicode::lossy_utf8(found.text);
    return found;
}

} // namespace

std::ostream& operator<<(std::ostream& out, const Heading& heading)
{
    return out << "h" << heading.level << "@" << heading.offset << " \"" << heading.text << "\"";
}

std::vector<Heading> headings(std::string_view markdown)
{
    const bool math = markdown.find('$') != std::string_view::npos;
    const char marker = math ? unused_marker(markdown) : 0;
    const bool plain = !marker && metadata_block(markdown) == 0;
    std::string copy;
    if (!plain)
        copy = prepared(markdown, marker);
    std::string_view text = plain ? markdown : std::string_view(copy);

    preview::ensure_cmark_extensions();
    // Footnotes cost a walk over the whole document; without "[^" there is
    // no footnote syntax to find.
    const int footnotes = text.find("[^") == std::string_view::npos ? 0 : CMARK_OPT_FOOTNOTES;
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_SMART | footnotes));
    // No autolink extension: a bare address gives the same text either way,
    // and it would split a wiki link around an address.
    for (const char* name : { "table", "strikethrough", "tasklist" }) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
    cmark_parser_feed(parser.get(), text.data(), text.size());
    std::unique_ptr<cmark_node, NodeDeleter> document(cmark_parser_finish(parser.get()));
    std::vector<std::size_t> starts;
    std::vector<Heading> found;
    // Only the blocks that can hold a heading are walked, without recursion
    // (quotes and lists nest as deep as a note likes); the inlines of a
    // heading alone are visited.
    cmark_node* root = document.get();
    cmark_node* node = cmark_node_first_child(root);
    while (node) {
        const cmark_node_type type = cmark_node_get_type(node);
        if (type == CMARK_NODE_HEADING) {
            if (starts.empty())
                starts = line_starts(text);
            found.push_back(heading(node, text, starts, marker));
        } else if (holds_blocks(node) && cmark_node_first_child(node)) {
            node = cmark_node_first_child(node);
            continue;
        }
        while (node != root && !cmark_node_next(node))
            node = cmark_node_parent(node);
        node = node == root ? nullptr : cmark_node_next(node);
    }
    // cmark-gfm moves footnote definitions to the end of the document.
    std::stable_sort(
        found.begin(), found.end(), [](const Heading& a, const Heading& b) { return a.offset < b.offset; });
    return found;
}

} // namespace tavrik_core::ai::outline
