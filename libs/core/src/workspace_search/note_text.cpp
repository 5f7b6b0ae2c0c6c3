/*
 * Turns raw Markdown lines into the text a reader sees and looks for a query in it. note_snippet
 * walks a note line by line; LineSearch cuts the comments out of each line, passes over task
 * lines, has plain_line_into convert the rest and stops at the first hit. The joining tables are a
 * cheap filter in front of that work for a text whose raw bytes lack the query. Tables and
 * conversion must change together: a byte that the conversion starts to drop but the filter does
 * not know would make hits disappear. LineSearch carries its comment state from one line to the
 * next, so lines must reach it in order.
 */
#include "note_text.h"

#include "tavrik_common/unicode.h"
#include "tavrik_core/workspace_search.h"
#include "tavrik_markdown/tasks.h"

#include <array>

namespace tavrik_core::workspace_search {

namespace unicode = tavrik_common::unicode;

// Copies the pieces between comments and keeps the line feeds inside them: "a<!--x\ny-->b" becomes
// "a\nb". A comment that is not closed runs to the end of the text.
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
        // The search starts after the four bytes of the opener, so the dashes of "<!-->" do not
        // close the comment they open.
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
    // ASCII is settled by ranges, without a table lookup. The 0 that last_character gives for an
    // empty text falls in here and is no word character.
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
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte. For "é", C3 A9, it
    // starts on A9 and stops on C3.
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        --at;
    return unicode::next_code_point(text, at);
}

std::size_t character_length(std::string_view text, std::size_t at)
{
    // next_code_point moves the position it is given, so the distance moved is the length in
    // bytes. Callers make sure that `at` lies inside the text.
    std::size_t next = at;
    unicode::next_code_point(text, next);
    return next - at;
}

// Bytes that the plain conversion looks at; every other byte is copied.
constexpr std::array<bool, 256> SPECIAL = [] {
    std::array<bool, 256> table {};
    // Every character with a case of its own in plain_line_into's switch has to be listed; one
    // left out would be copied within a run and never reach its case.
    for (unsigned char c : std::string_view("\\[!_`~*|<"))
        table[c] = true;
    return table;
}();

bool is_ascii_blank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// unicode::trim_start and trim_end, quick on ASCII, which most lines start and end with.
std::string_view trim_start(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && is_ascii_blank(static_cast<unsigned char>(text[at])))
        ++at;
    // The byte may begin a Unicode blank, with more blanks of either kind behind it, so the full
    // trim takes over from here.
    if (at < text.size() && static_cast<unsigned char>(text[at]) >= 0x80)
        return unicode::trim_start(text.substr(at));
    return text.substr(at);
}

std::string_view trim_end(std::string_view text)
{
    std::size_t end = text.size();
    while (end > 0 && is_ascii_blank(static_cast<unsigned char>(text[end - 1])))
        --end;
    // A byte from 0x80 up ends a longer character, which may be a Unicode blank; only the full
    // trim can tell.
    if (end > 0 && static_cast<unsigned char>(text[end - 1]) >= 0x80)
        return unicode::trim_end(text.substr(0, end));
    return text.substr(0, end);
}

// Leading whitespace and block markers, repeatedly: "## ", ">", "- ", "12) ".
std::string_view strip_markers(std::string_view line)
{
    line = trim_start(line);
    for (;;) {
        // The length of the marker found in this pass, 0 for none. Each pass shortens the line, so
        // the loop ends: "> - 12) x" becomes "- 12) x", then "12) x", then "x".
        std::size_t marker = 0;
        if (line.starts_with('#')) {
            std::size_t hashes = 0;
            while (hashes < line.size() && line[hashes] == '#')
                ++hashes;
            // A heading needs one to six hashes and a blank, so "#tag" and seven hashes stay as
            // text.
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
            // The blank after the dot or bracket is required, which keeps "3.5 kg" whole. `digits
            // + 1 < size` guards the read of that blank.
            if (digits + 1 < line.size() && (line[digits] == '.' || line[digits] == ')') && line[digits + 1] == ' ')
                marker = digits + 2;
        }
        if (marker == 0)
            return line;
        line = trim_start(line.substr(marker));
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

// plain_line into `out`, which is cleared first; gives the trimmed text.
std::string_view plain_line_into(std::string_view line, std::string& out)
{
    // The result is a view into `out` and holds only until `out` is changed again. `line` must not
    // view `out` itself, which is emptied before the line is read.
    out.clear();
    line = strip_markers(line);
    if (line.starts_with("```") || line.starts_with("~~~"))
        return {};
    // Runs after the bullet is gone, so "- [x] Buy" arrives as "[x] Buy". It has to come before
    // the next test, or a checked item with "]:" later in its text would pass for a link reference
    // definition.
    if (line.starts_with("[ ] ") || line.starts_with("[x] ") || line.starts_with("[X] "))
        line.remove_prefix(4);
    if (line.empty() || (line.starts_with('[') && line.find("]:") != std::string_view::npos) || is_rule(line))
        return {};

    std::size_t at = 0;
    const std::size_t size = line.size();
    while (at < size) {
        // Ordinary bytes are appended as one run. Bytes from 0x80 up are not in SPECIAL, so a run
        // never splits a UTF-8 character.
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
            // The escaped character is copied whole and skips the switch, so "\*" shows "*"
            // instead of losing it. A backslash at the very end is dropped.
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
            // `open` is where the "[" should be, for links and images alike. An exclamation mark
            // without one behind it is plain text.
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
                    // In "see [docs](u) now" the "[" is at 4, "]" at 9 and ")" at 12; "docs" is
                    // appended and reading goes on at 13, which gives "see docs now".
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
            // Not a complete link: only this one character is copied, and what follows is read as
            // usual, so nothing after an unmatched bracket is lost.
            out.push_back(c);
            ++at;
            break;
        }
        case '_': {
            bool keep = false;
            // An underscore stays only between two word characters: "snake_case" keeps it,
            // "_word_" loses both. The left side is taken from `out`, so marks already dropped do
            // not count. In "a__b" the first goes because "_" follows it, the second stays, and
            // the result is "a_b".
            if (at + 1 < size && is_word(last_character(out))) {
                std::size_t next = at + 1;
                // `next` is a copy, because next_code_point would otherwise move `at` past a
                // character not yet written.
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
            // A blank keeps neighbouring cells apart: "a|b" reads "a b", not "ab".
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
            // An address in angle brackets is visible text, so it is kept and only the brackets
            // go.
            if (inside.starts_with("http://") || inside.starts_with("https://")) {
                out.append(inside);
                at = end + 1;
                break;
            }
            // Skipping slashes lets "</b>" pass the same letter test as "<b>". In "a < b > c" a
            // blank follows the "<", so it stays as text.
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
    return trim_end(trim_start(out));
}

// A checkbox "[ ] ", "[x] " or "[X] " somewhere in the line.
bool has_checkbox(std::string_view line)
{
    // Looks for the rarer end of the checkbox and checks the two bytes before it; `at >= 2` keeps
    // those reads inside the line.
    for (auto at = line.find("] "); at != std::string_view::npos; at = line.find("] ", at + 1)) {
        if (at >= 2 && line[at - 2] == '[' && (line[at - 1] == ' ' || line[at - 1] == 'x' || line[at - 1] == 'X'))
            return true;
    }
    return false;
}

// The bytes around which the plain text of a line can join text that
// stands apart in the raw line (see line_may_join); the last one only for a
// query with a blank.
constexpr char JOINING_BYTES[] = { '\\', '[', '_', '`', '~', '*', '<', '|' };
// The loop stops one short to leave out "|", which line_may_join adds for a query with a blank.
// "|" must therefore stay last in JOINING_BYTES, as note_snippet also drops it by passing a count
// one smaller. The list has no closing zero, and its eight bytes are all that find_any takes.
constexpr std::array<bool, 256> JOINING = [] {
    std::array<bool, 256> table {};
    for (std::size_t i = 0; i + 1 < sizeof JOINING_BYTES; ++i)
        table[static_cast<unsigned char>(JOINING_BYTES[i])] = true;
    return table;
}();

// The same for task titles: plain_task_title also drops control characters
// (also the C1 ones, so every byte above ASCII counts).
constexpr std::array<bool, 256> TITLE_JOINING = [] {
    std::array<bool, 256> table {};
    for (unsigned char c : std::string_view("\\[!_`~*<"))
        table[c] = true;
    for (int c = 0; c < 0x20; ++c)
        table[c] = true;
    for (int c = 0x7F; c < 0x100; ++c)
        table[c] = true;
    return table;
}();

} // namespace

std::string plain_line(std::string_view line)
{
    // The view from plain_line_into points into this local string, so the result is copied before
    // it goes.
    std::string out;
    return std::string(plain_line_into(line, out));
}

bool is_task_line(std::string_view line)
{
    // Every task line holds a checkbox; most lines hold none.
    return has_checkbox(line) && !tavrik_markdown::tasks::parse_tasks(line).empty();
}

bool absent(std::string_view text, const Query& query, std::string& scratch)
{
    // An empty query is contained in every text, so it is never absent and the shortcuts stay off.
    return !contains_lowered(text, query, scratch);
}

bool line_may_join(std::string_view line, const Query& query)
{
    // With the query "foobar", the raw line "foo**bar" lacks it but its visible text holds it; the
    // "*" is what sends such a line on to the conversion.
    for (char c : line) {
        if (JOINING[static_cast<unsigned char>(c)] || (c == '|' && query.has_blank))
            return true;
    }
    return false;
}

bool title_may_join(std::string_view title, const Query& query)
{
    for (char c : title) {
        if (TITLE_JOINING[static_cast<unsigned char>(c)])
            return true;
    }
    // Collapsing blanks can create a match only for a query that has one: "a b" is not in "a  b"
    // until its two blanks become one.
    return query.has_blank && title.find("  ") != std::string_view::npos;
}

std::string cut(std::string_view text, std::size_t limit)
{
    // Counts code points, not bytes, so no character is split. For "héllo" and a limit of 2, `at`
    // ends at 3 and the result is "hé…"; the ellipsis comes on top of the limit.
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

bool tasks_may_match(std::string_view text, const Query& query)
{
    // Every marker holds ":task" (also the former prefix's).
    if (text.find(":task") != std::string_view::npos)
        return true;
    for (auto at = text.find("] "); at != std::string_view::npos; at = text.find("] ", at + 1)) {
        if (at < 2 || text[at - 2] != '[' || (text[at - 1] != ' ' && text[at - 1] != 'x' && text[at - 1] != 'X'))
            continue;
        // A task's title is a piece of the rest of its line after the checkbox.
        auto end = text.find('\n', at);
        // `at` is the "]", so the title starts two bytes later. In "[ ] ab\n" `at` is 2 and `end`
        // is 6, which gives the two bytes from 4.
        if (title_may_join(text.substr(at + 2, end == std::string_view::npos ? std::string_view::npos : end - at - 2),
                query))
            return true;
    }
    return false;
}

namespace {

// One line of note_snippet(), without its line feed. Comments are removed
// line by line as strip_comments() removes them from the whole text: a
// line feed never belongs to "<!--" or "-->".
struct LineSearch {
    const Query& query;
    bool query_absent;
    // Still true after a line whose comment is not closed, so the next line starts inside it.
    // note_snippet reads it too, before it skips ahead.
    bool in_comment = false;
    // Buffers kept across lines to save allocations. They must stay separate: while `lowered` is
    // filled, the text being searched is a view into `plain`, which was itself made from
    // `visible_line`.
    std::string visible_line;
    std::string plain;
    std::string lowered;

    std::optional<std::string> line(std::string_view line, bool terminated)
    {
        std::string_view visible = line;
        bool joined = false;
        if (in_comment || line.find("<!--") != std::string_view::npos) {
            visible_line.clear();
            std::size_t at = 0;
            for (;;) {
                // Alternates between leaving a comment and looking for the next one.
                // "a<!--b-->c<!--d" leaves "ac" in visible_line and in_comment set.
                if (in_comment) {
                    auto close = line.find("-->", at);
                    if (close == std::string_view::npos)
                        break;
                    at = close + 3;
                    in_comment = false;
                }
                auto open = line.find("<!--", at);
                if (open == std::string_view::npos) {
                    visible_line.append(line.substr(at));
                    break;
                }
                visible_line.append(line.substr(at, open - at));
                // Removing a comment can join text around it, as "foo<!--x-->bar" shows "foobar",
                // so the filter below must not reject the line. Closing a comment from an earlier
                // line only removes the line's start and joins nothing.
                joined = true;
                at = open + 4;
                in_comment = true;
            }
            visible = visible_line;
        }
        // Takes off the carriage return of a CR LF ending. Left in place, it would make is_rule
        // refuse "---" as a rule.
        if (terminated && visible.ends_with('\r'))
            visible.remove_suffix(1);

        // The cheap byte test comes first, to spare most lines the task parser and the conversion.
        if (query_absent && !joined && !line_may_join(visible, query))
            return std::nullopt;
        if (is_task_line(visible))
            return std::nullopt;
        std::string_view shown = plain_line_into(visible, plain);
        if (shown.empty())
            return std::nullopt;
        // The whole visible line is searched, but the snippet is always its beginning, in its own
        // letter case; the match may lie beyond the cut.
        if (contains_lowered(shown, query, lowered))
            return cut(shown, SNIPPET_CHARACTERS);
        return std::nullopt;
    }
};

} // namespace

std::optional<std::string> note_snippet(std::string_view text, const Query& query, bool query_absent)
{
    LineSearch search { query, query_absent, false, {}, {}, {} };
    std::size_t start = 0;
    while (start < text.size()) {
        // Skipping is allowed only outside a comment: the "-->" that ends one holds no joining
        // byte, so a jump could pass over it.
        if (query_absent && !search.in_comment) {
            // Only a line with a byte that can join text can match, and a
            // line without one leaves the comment state as it is: go
            // straight to the next line that holds such a byte.
            std::size_t next = query.has_blank ? find_any(text, start, JOINING_BYTES, sizeof JOINING_BYTES)
                                               : find_any(text, start, JOINING_BYTES, sizeof JOINING_BYTES - 1);
            if (next == text.size())
                return std::nullopt;
            if (next > start) {
                // Goes back to the start of the line that holds the byte. In "ab\ncd*e" the "*" is
                // at 5 and the line feed at 2, so `start` becomes 3. A line feed before `start`
                // changes nothing.
                auto line_start = text.rfind('\n', next - 1);
                if (line_start != std::string_view::npos && line_start + 1 > start)
                    start = line_start + 1;
            }
        }
        auto line_feed = text.find('\n', start);
        auto end = line_feed == std::string_view::npos ? text.size() : line_feed;
        auto found = search.line(text.substr(start, end - start), line_feed != std::string_view::npos);
        if (found)
            return found;
        // Moves past the line feed; after a final one `start` equals the size and the loop ends
        // without an extra empty line.
        start = line_feed == std::string_view::npos ? text.size() : line_feed + 1;
    }
    return std::nullopt;
}

} // namespace detail

} // namespace tavrik_core::workspace_search
