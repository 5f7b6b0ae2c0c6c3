// The block and inline passes follow the CommonMark algorithm: each line is
// matched against the open containers (block quote, list item), then new
// block starts are tried, then the rest is added to the open leaf or taken as
// a lazy paragraph continuation. Paragraphs are closed into their link
// reference definitions and their inline text; only after the whole text is
// read (a reference may come before its definition) are the inline texts
// parsed for links.
#include "scanner.h"

#include "entities.h"

#include "tavrik_common/random.h"
#include "tavrik_common/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tavrik_core::links::detail {

namespace {

// Equal to npos, so the result of a find can be compared with it or returned as it is.
constexpr std::size_t NONE = std::string_view::npos;
// Link labels hold at most 999 characters.
constexpr std::size_t MAX_LABEL = 999;
// Unbracketed destinations nest parentheses 32 deep at most, as cmark does.
constexpr int MAX_PAREN_DEPTH = 32;

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }
bool is_line_end(char c) { return c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// Takes an unsigned char because a plain char may be signed; bytes of multi-byte UTF-8 characters
// would then be negative and count as controls.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The four ASCII ranges around digits and letters. These are the characters a backslash can
// escape.
bool is_ascii_punct(char c)
{
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// Folds ASCII letters only; bytes from 0x80 up pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// `word` has to be in lower case, as only the text is folded. The std::min keeps the subtraction
// from wrapping around when `at` lies past the end.
bool starts_with_ci(std::string_view s, std::size_t at, std::string_view word)
{
    if (s.size() - std::min(at, s.size()) < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lower(s[at + i]) != word[i])
            return false;
    }
    return true;
}

bool contains_ci(std::string_view s, std::string_view word)
{
    if (word.size() > s.size())
        return false;
    for (std::size_t i = 0; i + word.size() <= s.size(); ++i) {
        if (starts_with_ci(s, i, word))
            return true;
    }
    return false;
}

// ----- Entities and escapes

// The length of the character reference at s[at] ("&"), its text appended
// to `out`; 0 when there is none.
std::size_t entity_at(std::string_view s, std::size_t at, std::string& out)
{
    std::size_t i = at + 1;
    if (i < s.size() && s[i] == '#') {
        ++i;
        bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
        if (hex)
            ++i;
        std::size_t digits = i;
        std::size_t max = hex ? 6 : 7;
        std::uint32_t code = 0;
        // The loop may read one digit more than allowed, which lets the count check below tell
        // "too long" from "just long enough". Even then, 7 hexadecimal or 8 decimal digits fit
        // into 32 bits.
        while (i < s.size() && i - digits <= max) {
            int value = hex ? tavrik_common::hex_digit_value(s[i]) : (is_digit(s[i]) ? s[i] - '0' : -1);
            if (value < 0)
                break;
            code = code * (hex ? 16 : 10) + std::uint32_t(value);
            ++i;
        }
        std::size_t count = i - digits;
        if (count < 1 || count > max || i >= s.size() || s[i] != ';')
            return 0;
        // Zero, surrogates and values above 0x10FFFF are not characters that can be written as
        // UTF-8, so "&#0;" yields U+FFFD and still counts as a reference.
        if (code == 0 || (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF)
            code = 0xFFFD;
        tavrik_common::unicode::append_utf8(out, char32_t(code));
        return i + 1 - at;
    }
    std::size_t name = i;
    // The length cap bounds the work on a long run of letters after "&"; such a run then fails the
    // check for ";".
    while (i < s.size() && i - name <= 32 && is_alnum(s[i]))
        ++i;
    if (i == name || i >= s.size() || s[i] != ';')
        return 0;
    auto text = named_entity(s.substr(name, i - name));
    if (!text)
        return 0;
    out.append(*text);
    return i + 1 - at;
}

// Backslash escapes and character references resolved.
void unescape(std::string_view raw, std::string& out)
{
    // `out` is emptied first, so it must not be the buffer that `raw` points into.
    out.clear();
    for (std::size_t i = 0; i < raw.size();) {
        char c = raw[i];
        // The escape is tried before the reference, so "\&amp;" yields the literal text "&amp;":
        // the backslash takes the "&" and the rest is copied.
        if (c == '\\' && i + 1 < raw.size() && is_ascii_punct(raw[i + 1])) {
            out.push_back(raw[i + 1]);
            i += 2;
        } else if (c == '&') {
            std::size_t length = entity_at(raw, i, out);
            // An "&" that starts no reference stands for itself; only that one character is
            // consumed.
            if (length == 0) {
                out.push_back('&');
                ++i;
            } else {
                i += length;
            }
        } else {
            out.push_back(c);
            ++i;
        }
    }
}

// ----- Labels

// Trimmed, inner white space collapsed to one space, Unicode case folded:
// the key under which a label is defined. Empty for a blank label.
std::string normalize_label(std::string_view raw)
{
    std::string collapsed;
    collapsed.reserve(raw.size());
    bool space = false;
    bool ascii = true;
    for (char c : raw) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            space = true;
            continue;
        }
        // The space is written only when another character follows, which trims both ends and
        // collapses runs in one go: " Foo  Bar " becomes "Foo Bar" before folding.
        if (space && !collapsed.empty())
            collapsed.push_back(' ');
        space = false;
        if (static_cast<unsigned char>(c) >= 0x80)
            ascii = false;
        collapsed.push_back(c);
    }
    // For pure ASCII, lowering the letters gives the same key as Unicode case folding, without the
    // conversions to UTF-16 and back.
    if (ascii) {
        for (char& c : collapsed)
            c = lower(c);
        return collapsed;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // ICU is called twice for each conversion: a call without a buffer reports the length and sets
    // an overflow status, then a second call fills the buffer. The status is reset in between
    // because ICU functions do nothing when they are handed a failure. Invalid UTF-8 is replaced
    // by U+FFFD, not refused.
    u_strFromUTF8WithSub(nullptr, 0, &length, collapsed.data(), int32_t(collapsed.size()), 0xFFFD, nullptr, &status);
    std::u16string wide(std::size_t(length), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(wide.data(), length, nullptr, collapsed.data(), int32_t(collapsed.size()), 0xFFFD, nullptr,
        &status);
    status = U_ZERO_ERROR;
    // Folding can change the length, so it is measured separately: "ß" folds to "ss", which makes
    // "[ß]" and "[SS]" the same label.
    int32_t folded_length = u_strFoldCase(nullptr, 0, wide.data(), length, U_FOLD_CASE_DEFAULT, &status);
    std::u16string folded(std::size_t(folded_length), u'\0');
    status = U_ZERO_ERROR;
    u_strFoldCase(folded.data(), folded_length, wide.data(), length, U_FOLD_CASE_DEFAULT, &status);
    std::string out;
    status = U_ZERO_ERROR;
    int32_t out_length = 0;
    u_strToUTF8(nullptr, 0, &out_length, folded.data(), folded_length, &status);
    out.resize(std::size_t(out_length));
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), out_length, nullptr, folded.data(), folded_length, &status);
    return out;
}

// The length of the link label at s[at] ("[" ... "]"), 0 when there is none.
std::size_t link_label(std::string_view s, std::size_t at)
{
    // The length counts both brackets, so "[a]" gives 3 and "[]" gives 2; callers take off 2 to
    // get the label itself.
    if (at >= s.size() || s[at] != '[')
        return 0;
    std::size_t i = at + 1;
    while (i < s.size()) {
        char c = s[i];
        if (c == '\\') {
            ++i;
            // A backslash before anything but punctuation is an ordinary character, so only the
            // backslash is passed and the next character is looked at by itself.
            if (i < s.size() && is_ascii_punct(s[i]))
                ++i;
        } else if (c == '[') {
            return 0;
        } else if (c == ']') {
            if (i - at - 1 > MAX_LABEL)
                return 0;
            return i + 1 - at;
        } else {
            ++i;
        }
        // Checking the limit, counted in bytes, within the loop ends the search early when a "["
        // is never closed.
        if (i - at - 1 > MAX_LABEL)
            return 0;
    }
    return 0;
}

// ----- HTML

std::size_t skip_html_space(std::string_view s, std::size_t i)
{
    while (i < s.size() && is_html_space(s[i]))
        ++i;
    return i;
}

// The position after the name that starts at `i`, or NONE unless a letter stands there.
std::size_t tag_name(std::string_view s, std::size_t i)
{
    if (i >= s.size() || !is_alpha(s[i]))
        return NONE;
    ++i;
    while (i < s.size() && (is_alnum(s[i]) || s[i] == '-'))
        ++i;
    return i;
}

// "<" tag attributes "/"? ">"; the end, or NONE.
std::size_t open_tag(std::string_view s, std::size_t at)
{
    std::size_t i = tag_name(s, at + 1);
    if (i == NONE)
        return NONE;
    for (;;) {
        // An attribute needs white space before it. Without it, or when no attribute name follows,
        // the loop ends with `i` after the last complete part, and the closing "/" and ">" are
        // looked for from there.
        std::size_t after_space = skip_html_space(s, i);
        if (after_space == i || after_space >= s.size())
            break;
        char c = s[after_space];
        if (!(is_alpha(c) || c == '_' || c == ':'))
            break;
        std::size_t j = after_space + 1;
        while (j < s.size() && (is_alnum(s[j]) || s[j] == '_' || s[j] == ':' || s[j] == '.' || s[j] == '-'))
            ++j;
        std::size_t value = skip_html_space(s, j);
        // `j` is still the end of the attribute name here; it moves only when a value follows, so
        // an attribute without "=" is accepted as it is.
        if (value < s.size() && s[value] == '=') {
            value = skip_html_space(s, value + 1);
            if (value >= s.size())
                return NONE;
            char quote = s[value];
            if (quote == '"' || quote == '\'') {
                // A quoted value runs to the next quote of the same kind and may hold ">" and line
                // endings, so a ">" in it does not end the tag.
                std::size_t close = s.find(quote, value + 1);
                if (close == NONE)
                    return NONE;
                j = close + 1;
            } else {
                std::size_t k = value;
                // An unquoted value stops at white space, control characters, quotes, "=", "<",
                // ">" and a backtick, and may not be empty.
                while (k < s.size() && !(static_cast<unsigned char>(s[k]) <= 0x20) && s[k] != '"' && s[k] != '\''
                    && s[k] != '=' && s[k] != '<' && s[k] != '>' && s[k] != '`')
                    ++k;
                if (k == value)
                    return NONE;
                j = k;
            }
        }
        i = j;
    }
    i = skip_html_space(s, i);
    if (i < s.size() && s[i] == '/')
        ++i;
    if (i < s.size() && s[i] == '>')
        return i + 1;
    return NONE;
}

// A closing tag takes no attributes: after the name only white space and ">" may follow.
std::size_t closing_tag(std::string_view s, std::size_t at)
{
    if (at + 1 >= s.size() || s[at + 1] != '/')
        return NONE;
    std::size_t i = tag_name(s, at + 2);
    if (i == NONE)
        return NONE;
    i = skip_html_space(s, i);
    return i < s.size() && s[i] == '>' ? i + 1 : NONE;
}

// Raw HTML at s[at] ("<"): a tag, comment, processing instruction,
// declaration or CDATA section; the end, or NONE.
std::size_t inline_html(std::string_view s, std::size_t at)
{
    if (at + 1 >= s.size())
        return NONE;
    // The character after "<" decides which form is tried; there is no second attempt with another
    // form if that one fails.
    char c = s[at + 1];
    if (is_alpha(c))
        return open_tag(s, at);
    if (c == '/')
        return closing_tag(s, at);
    if (c == '?') {
        std::size_t end = s.find("?>", at + 2);
        return end == NONE ? NONE : end + 2;
    }
    if (c != '!')
        return NONE;
    if (s.substr(at, 4) == "<!--") {
        // "<!-->" and "<!--->" are complete comments. They are tested first because the search for
        // "-->" starts after "<!--" and would run on to a later comment end.
        if (s.substr(at, 5) == "<!-->")
            return at + 5;
        if (s.substr(at, 6) == "<!--->")
            return at + 6;
        std::size_t end = s.find("-->", at + 4);
        return end == NONE ? NONE : end + 3;
    }
    if (s.substr(at, 9) == "<![CDATA[") {
        std::size_t end = s.find("]]>", at + 9);
        return end == NONE ? NONE : end + 3;
    }
    if (at + 2 < s.size() && is_alpha(s[at + 2])) {
        std::size_t end = s.find('>', at + 2);
        return end == NONE ? NONE : end + 1;
    }
    return NONE;
}

// In lower case, as starts_with_ci expects. One name may be the start of another, such as "col"
// and "colgroup"; html_block_start goes on to the next name when the character after a match does
// not end the tag name.
constexpr std::string_view BLOCK_TAGS[] = { "address", "article", "aside", "base", "basefont", "blockquote", "body",
    "caption", "center", "col", "colgroup", "dd", "details", "dialog", "dir", "div", "dl", "dt", "fieldset",
    "figcaption", "figure", "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head",
    "header", "hr", "html", "iframe", "legend", "li", "link", "main", "menu", "menuitem", "nav", "noframes", "ol",
    "optgroup", "option", "p", "param", "search", "section", "summary", "table", "tbody", "td", "tfoot", "th",
    "thead", "title", "tr", "track", "ul" };
constexpr std::string_view RAW_TAGS[] = { "pre", "script", "style", "textarea" };

// Whether one of RAW_TAGS stands at `at`, the position after "<" or "</", as a whole name: "pre>"
// matches and "prefix" does not.
bool raw_tag_at(std::string_view s, std::size_t at)
{
    for (auto tag : RAW_TAGS) {
        if (starts_with_ci(s, at, tag)) {
            std::size_t after = at + tag.size();
            if (after >= s.size() || is_html_space(s[after]) || s[after] == '>')
                return true;
        }
    }
    return false;
}

// The kind (1 to 7) of HTML block that `line` (from its first non-blank
// character, a "<") starts; 0 for none. Kind 7 cannot interrupt a paragraph.
int html_block_start(std::string_view line, bool interrupts_paragraph)
{
    if (raw_tag_at(line, 1))
        return 1;
    if (line.substr(0, 4) == "<!--")
        return 2;
    if (line.substr(0, 2) == "<?")
        return 3;
    if (line.size() > 2 && line[1] == '!' && is_alpha(line[2]))
        return 4;
    if (line.substr(0, 9) == "<![CDATA[")
        return 5;
    // The name starts after "<" or "</", so closing tags such as "</div>" also open a block of
    // kind 6.
    std::size_t name = line.size() > 1 && line[1] == '/' ? 2 : 1;
    for (auto tag : BLOCK_TAGS) {
        if (starts_with_ci(line, name, tag)) {
            std::size_t after = name + tag.size();
            if (after >= line.size() || is_space_or_tab(line[after]) || line[after] == '>'
                || (line[after] == '/' && after + 1 < line.size() && line[after + 1] == '>'))
                return 6;
        }
    }
    if (interrupts_paragraph)
        return 0;
    // Kind 7 needs one complete tag alone on the line: "<b>" followed by spaces qualifies,
    // "<b>text" does not.
    std::size_t end = line.size() > 1 && line[1] == '/' ? closing_tag(line, 0) : open_tag(line, 0);
    // Opening raw tags were taken as kind 1 above; this keeps a closing one, such as "</pre>",
    // from starting a block of kind 7.
    if (end == NONE || raw_tag_at(line, name))
        return 0;
    for (std::size_t i = end; i < line.size(); ++i) {
        if (!is_html_space(line[i]))
            return 0;
    }
    return 7;
}

// Tells whether `line` holds the text that ends the block, and is asked for the first line too, so
// a block can open and close on one line. Kind 1 ends at whichever of the four closing tags comes
// first, even if another one opened it. Kinds 6 and 7 have no end text; continue_block ends them
// at a blank line.
bool html_block_ends(int kind, std::string_view line)
{
    switch (kind) {
    case 1:
        return contains_ci(line, "</script>") || contains_ci(line, "</pre>") || contains_ci(line, "</style>")
            || contains_ci(line, "</textarea>");
    case 2:
        return line.find("-->") != NONE;
    case 3:
        return line.find("?>") != NONE;
    case 4:
        return line.find('>') != NONE;
    case 5:
        return line.find("]]>") != NONE;
    default:
        return false;
    }
}

// ----- Positions of an inline text in the note

// An inline text is the concatenation of pieces of the note; each piece is
// contiguous there.
struct Piece {
    // Position of the piece in the inline text.
    std::size_t content = 0;
    // Position of the same first byte in the note.
    std::size_t source = 0;
    std::size_t length = 0;
};

// A half-open byte range of the note.
struct Segment {
    std::size_t start = 0;
    std::size_t end = 0;
};

// Translates positions in an inline text back to the note. For the note "> a\n> b\n" the segments
// [2, 4) and [6, 8) give the content "a\nb\n" with pieces at content 0 and 2. Content position 2
// is the border: as a start it is note position 6, the "b", and as an end it is 4, just after the
// first line. That is why start and end are separate calls.
class Mapping {
public:
    // Replaces the content and the pieces of the previous text. At least one segment is needed
    // before a position is asked for, since find takes the first piece without checking that there
    // is one.
    void build(std::string_view text, const Segment* segments, std::size_t count, std::string& content)
    {
        content.clear();
        m_pieces.clear();
        for (std::size_t i = 0; i < count; ++i) {
            m_pieces.push_back({ content.size(), segments[i].start, segments[i].end - segments[i].start });
            content.append(text.substr(segments[i].start, segments[i].end - segments[i].start));
        }
    }
    // Where the character at content position `at` is in the note.
    std::size_t start(std::size_t at) const
    {
        const Piece& piece = find(at, false);
        return piece.source + (at - piece.content);
    }
    // The note range of content positions [from, to), which lie on one line.
    ByteRange range(std::size_t from, std::size_t to) const
    {
        std::size_t start_at = start(from);
        // An empty range at a border between pieces would otherwise start in the later piece and
        // end in the earlier one, with its end before its start.
        return { start_at, from == to ? start_at : end(to) };
    }
    // Where a range ending at content position `at` ends in the note.
    std::size_t end(std::size_t at) const
    {
        const Piece& piece = find(at, true);
        return piece.source + (at - piece.content);
    }

private:
    const Piece& find(std::size_t at, bool ending) const
    {
        // The pieces are in ascending content order, as build adds them, so a binary search finds
        // the place.
        auto it = std::upper_bound(m_pieces.begin(), m_pieces.end(), at,
            [](std::size_t value, const Piece& piece) { return value < piece.content; });
        // `it` is the first piece starting after `at`; the one before holds it.
        auto piece = it == m_pieces.begin() ? it : it - 1;
        // A range that ends exactly where a piece begins belongs to the piece before it, or the
        // range would take in the skipped markers of the next line.
        if (ending && piece != m_pieces.begin() && piece->content == at)
            --piece;
        return *piece;
    }

    std::vector<Piece> m_pieces;
};

// ----- Shared parse state

struct Definition {
    // The destination with escapes and references resolved, while `destination` is the range as
    // written in the note.
    std::string text;
    ByteRange destination;
};

// What the block pass and the inline pass share. The block pass fills `definitions` and
// `footnotes`, both keyed by normalize_label, and the inline pass only looks them up. The sink is
// not owned and has to outlive the scan.
struct Context {
    std::string_view text;
    Syntax syntax = Syntax::Extended;
    const Sink* sink = nullptr;
    std::unordered_map<std::string, Definition> definitions;
    std::unordered_set<std::string> footnotes;
    bool stopped = false;

    bool extended() const { return syntax == Syntax::Extended; }
    // Once the sink has returned false it is not called again. The parsers check `stopped` in
    // their loops, and a caller that goes on regardless emits nothing more.
    bool emit(const Element& element)
    {
        if (!stopped && !(*sink)(element))
            stopped = true;
        return !stopped;
    }
};

// ----- Destinations and titles (on an inline text)

void skip_spaces(std::string_view s, std::size_t& i)
{
    while (i < s.size() && is_space_or_tab(s[i]))
        ++i;
}

// Spaces, at most one line ending, spaces.
void skip_spnl(std::string_view s, std::size_t& i)
{
    skip_spaces(s, i);
    // "\r\n" is passed as one line ending. A second line ending is left where it is, so a blank
    // line is never crossed.
    if (i < s.size() && s[i] == '\r') {
        ++i;
        if (i < s.size() && s[i] == '\n')
            ++i;
    } else if (i < s.size() && s[i] == '\n') {
        ++i;
    }
    skip_spaces(s, i);
}

// Positions in the inline text, not in the note; Mapping::range turns them into note positions.
struct RawDestination {
    // The destination as written (without angle brackets).
    std::size_t start = 0;
    std::size_t end = 0;
};

// A link destination at s[i]; on success `i` is after it.
std::optional<RawDestination> link_destination(std::string_view s, std::size_t& i)
{
    if (i < s.size() && s[i] == '<') {
        // Between angle brackets spaces are allowed, but a line ending or an unescaped "<" makes
        // the whole destination fail, with `i` left unchanged.
        for (std::size_t j = i + 1; j < s.size();) {
            char c = s[j];
            if (c == '>') {
                RawDestination found { i + 1, j };
                i = j + 1;
                return found;
            }
            if (c == '\\' && j + 1 < s.size() && is_ascii_punct(s[j + 1]))
                j += 2;
            else if (c == '<' || is_line_end(c))
                return std::nullopt;
            else
                ++j;
        }
        return std::nullopt;
    }
    // Without angle brackets the parentheses have to balance, and a ")" at depth zero belongs to
    // the link around it: in "(a(b)c)" the destination that starts after the first "(" is "a(b)c".
    std::size_t j = i;
    int depth = 0;
    while (j < s.size()) {
        char c = s[j];
        if (c == '\\' && j + 1 < s.size() && is_ascii_punct(s[j + 1])) {
            j += 2;
        } else if (c == '(') {
            if (++depth > MAX_PAREN_DEPTH)
                return std::nullopt;
            ++j;
        } else if (c == ')') {
            if (depth == 0)
                break;
            --depth;
            ++j;
        } else if (c == ' ' || is_control(static_cast<unsigned char>(c))) {
            break;
        } else {
            ++j;
        }
    }
    // An open "(" is left over, so this is no destination; it is not cut back to a shorter one.
    if (depth != 0)
        return std::nullopt;
    // An empty destination counts only directly before ")", as in "[a]()".
    if (j == i && !(j < s.size() && s[j] == ')'))
        return std::nullopt;
    RawDestination found { i, j };
    i = j;
    return found;
}

// A link title at s[i]; the position after it, or NONE.
std::size_t link_title(std::string_view s, std::size_t i)
{
    if (i >= s.size())
        return NONE;
    char open = s[i];
    // A title in parentheses closes with another character than it opens with, so an unescaped "("
    // inside makes it fail; a title in quotes simply ends at the next quote of its kind.
    char close = open == '(' ? ')' : open;
    if (open != '"' && open != '\'' && open != '(')
        return NONE;
    for (std::size_t j = i + 1; j < s.size();) {
        char c = s[j];
        if (c == '\\' && j + 1 < s.size() && is_ascii_punct(s[j + 1]))
            j += 2;
        else if (c == close)
            return j + 1;
        else if (open == '(' && c == '(')
            return NONE;
        else
            ++j;
    }
    return NONE;
}

// ----- Inline pass

class InlineParser {
public:
    // Keeps references to the context and the mapping and a view of the text. `mapping` must have
    // been built together with `s`, and neither may be rebuilt while the parser runs.
    InlineParser(Context& context, std::string_view s, const Mapping& mapping)
        : m_context(context), m_s(s), m_mapping(mapping)
    {
    }

    // Goes through the text once and hands special characters to a handler, which moves m_pos past
    // what it consumed. Code spans, math and raw HTML are passed as a whole, so a bracket inside
    // them opens no link.
    void run()
    {
        std::size_t n = m_s.size();
        while (m_pos < n && !m_context.stopped) {
            char c = m_s[m_pos];
            switch (c) {
            case '\\':
                m_pos += (m_pos + 1 < n && is_ascii_punct(m_s[m_pos + 1])) ? 2 : 1;
                break;
            case '`':
                backticks();
                break;
            case '[':
                // The wiki form is tried first; if it does not fit, the "[" is an ordinary bracket
                // and the second "[" gets its own turn.
                if (m_context.extended() && wiki_link(m_pos, false))
                    break;
                push_bracket(m_pos, m_pos, false);
                ++m_pos;
                break;
            case '!':
                if (m_pos + 1 < n && m_s[m_pos + 1] == '[') {
                    if (m_context.extended() && wiki_link(m_pos + 1, true))
                        break;
                    push_bracket(m_pos + 1, m_pos, true);
                    m_pos += 2;
                } else {
                    ++m_pos;
                }
                break;
            case ']':
                close_bracket();
                break;
            case '<':
                angle();
                break;
            case '$':
                if (m_context.extended())
                    math();
                else
                    ++m_pos;
                break;
            default:
                ++m_pos;
                // Plain text is passed in one run. A character with a case above has to be listed
                // in special() too, or it would be passed over here.
                while (m_pos < n && !special(m_s[m_pos]))
                    ++m_pos;
                break;
            }
        }
    }

private:
    // A "[" that waits for its "]". The brackets form a stack, and a "]" is matched with the last
    // one.
    struct Bracket {
        std::size_t index = 0; // the "["
        std::size_t start = 0; // the "[" or the "!" before it
        bool image = false;
        // Cleared when a link closes after this bracket, because a link may not contain another
        // link.
        bool active = true;
        // Set when a further bracket opens after this one. The text between the brackets then
        // holds a "[" and cannot serve as a label.
        bool bracket_after = false;
    };

    static bool special(char c)
    {
        return c == '\\' || c == '`' || c == '[' || c == '!' || c == ']' || c == '<' || c == '$';
    }

    void push_bracket(std::size_t index, std::size_t start, bool image)
    {
        if (!m_brackets.empty())
            m_brackets.back().bracket_after = true;
        m_brackets.push_back({ index, start, image, true, false });
    }

    // m_pos moves past the opening run in any case. With a closing run of the same length the code
    // span is skipped; without one the backticks are plain text and parsing goes on right after
    // them.
    void backticks()
    {
        std::size_t start = m_pos;
        while (m_pos < m_s.size() && m_s[m_pos] == '`')
            ++m_pos;
        std::size_t length = m_pos - start;
        std::size_t closer = closing_backticks(length);
        if (closer != NONE)
            m_pos = closer;
    }

    // The end of the first run of exactly `length` backticks after m_pos.
    std::size_t closing_backticks(std::size_t length)
    {
        // After one search has reached the end of the text, the last run of each length met is
        // known, so a hopeless search is not repeated. In "`a ``b" the first backtick finds no
        // partner but records a run of two at position 3; when that run is the opener itself, 3 is
        // not after m_pos and the answer is NONE at once.
        if (m_scanned_backticks && last_run(length) <= m_pos)
            return NONE;
        std::size_t i = m_pos;
        while (i < m_s.size()) {
            while (i < m_s.size() && m_s[i] != '`')
                ++i;
            if (i >= m_s.size())
                break;
            std::size_t run = i;
            while (i < m_s.size() && m_s[i] == '`')
                ++i;
            std::size_t count = i - run;
            // Short runs are kept in an array and longer ones in a map, so that a very long run
            // needs no large table.
            if (count < m_last_run.size())
                m_last_run[count] = run;
            else
                m_long_runs[count] = run;
            if (count == length)
                return i;
        }
        m_scanned_backticks = true;
        return NONE;
    }

    std::size_t last_run(std::size_t length) const
    {
        if (length < m_last_run.size())
            return m_last_run[length];
        auto found = m_long_runs.find(length);
        // 0 stands for a length that was never seen. It cannot be mistaken for a later run, as
        // m_pos is already past an opening run when this is asked.
        return found == m_long_runs.end() ? 0 : found->second;
    }

    // Skips "$...$" and "$$...$$" so that brackets in a formula are not read as links. When no
    // closer is found, only the opening signs are passed and the rest is parsed as text.
    void math()
    {
        std::size_t n = m_s.size();
        if (m_pos + 1 < n && m_s[m_pos + 1] == '$') {
            std::size_t close = m_pos < m_no_display_after ? find_unescaped(m_pos + 2, "$$") : NONE;
            if (close == NONE) {
                m_no_display_after = std::min(m_no_display_after, m_pos);
                m_pos += 2;
            } else {
                m_pos = close + 2;
            }
            return;
        }
        if (m_pos + 1 >= n || is_html_space(m_s[m_pos + 1]) || m_pos >= m_no_inline_after) {
            ++m_pos;
            return;
        }
        for (std::size_t j = m_pos + 1; j < n; ++j) {
            char c = m_s[j];
            if (c == '\\') {
                ++j;
                continue;
            }
            // A closing "$" has no white space before it and no digit after it, and the formula is
            // not empty. Amounts thus stay text: in "$5 and $10" the second "$" follows a space
            // and closes nothing.
            if (c == '$' && j > m_pos + 1 && !is_html_space(m_s[j - 1]) && !(j + 1 < n && is_digit(m_s[j + 1]))) {
                m_pos = j + 1;
                return;
            }
        }
        // Remembered so that later dollar signs do not search the rest of the text again, which
        // would take quadratic time on a text with many of them.
        m_no_inline_after = m_pos;
        ++m_pos;
    }

    std::size_t find_unescaped(std::size_t from, std::string_view what) const
    {
        for (std::size_t j = from; j + what.size() <= m_s.size(); ++j) {
            // A backslash takes the next character with it, whatever that is, so an escaped "$"
            // does not count as a closer.
            if (m_s[j] == '\\') {
                ++j;
                continue;
            }
            if (m_s.compare(j, what.size(), what) == 0)
                return j;
        }
        return NONE;
    }

    // "[[page]]" or "[[page|text]]" at m_s[at]; an embed ("![[...]]") is
    // consumed without being reported.
    bool wiki_link(std::size_t at, bool embed)
    {
        // Returning false leaves m_pos alone, which lets the caller treat the bracket as an
        // ordinary one.
        if (at + 1 >= m_s.size() || m_s[at + 1] != '[')
            return false;
        std::size_t inner = at + 2;
        std::size_t j = inner;
        // The body ends at the first bracket or line ending, so a wiki link stays on one line and
        // holds no brackets.
        while (j < m_s.size() && m_s[j] != ']' && m_s[j] != '[' && !is_line_end(m_s[j]))
            ++j;
        if (j + 1 >= m_s.size() || m_s[j] != ']' || m_s[j + 1] != ']')
            return false;
        std::string_view body = m_s.substr(inner, j - inner);
        // Without a "|" the find gives npos and substr takes the whole body. "[[ Page |text]]"
        // reports "Page"; a blank page name is no wiki link.
        std::string_view page = tavrik_common::unicode::trim_ascii(body.substr(0, body.find('|')));
        if (page.empty())
            return false;
        std::size_t end = j + 2;
        if (!embed) {
            Element element;
            element.kind = Kind::WikiLink;
            element.source = { m_mapping.start(at), m_mapping.end(end) };
            element.text = page;
            m_context.emit(element);
        }
        m_pos = end;
        return true;
    }

    // Tries the forms that start with "<" in turn: a URI autolink, an e-mail autolink, then raw
    // HTML. If none fits, the "<" is a plain character and only it is passed.
    void angle()
    {
        std::size_t at = m_pos;
        std::size_t n = m_s.size();
        // URI autolink: a scheme of 2 to 32 characters, ":", no spaces or "<".
        std::size_t i = at + 1;
        if (i < n && is_alpha(m_s[i])) {
            std::size_t j = i + 1;
            while (j < n && (is_alnum(m_s[j]) || m_s[j] == '+' || m_s[j] == '.' || m_s[j] == '-'))
                ++j;
            // `j - i` is the length of the scheme, so a single letter before the colon, as in
            // "<c:x>", is no autolink.
            if (j - i >= 2 && j - i <= 32 && j < n && m_s[j] == ':') {
                std::size_t k = j + 1;
                while (k < n && m_s[k] != '<' && m_s[k] != '>' && static_cast<unsigned char>(m_s[k]) > 0x20)
                    ++k;
                if (k < n && m_s[k] == '>') {
                    m_scratch.clear();
                    // Backslashes have no special meaning in an autolink, so only character
                    // references are resolved here and unescape is not used.
                    decode_entities(m_s.substr(i, k - i), m_scratch);
                    report_autolink(Kind::Autolink, at, k + 1);
                    return;
                }
            }
        }
        std::size_t email = email_autolink(at);
        if (email != NONE) {
            m_scratch.assign("mailto:");
            m_scratch.append(m_s.substr(at + 1, email - at - 2));
            report_autolink(Kind::EmailAutolink, at, email);
            return;
        }
        std::size_t html = inline_html(m_s, at);
        m_pos = html == NONE ? at + 1 : html;
    }

    static void decode_entities(std::string_view raw, std::string& out)
    {
        for (std::size_t i = 0; i < raw.size();) {
            std::size_t length = raw[i] == '&' ? entity_at(raw, i, out) : 0;
            if (length == 0)
                out.push_back(raw[i++]);
            else
                i += length;
        }
    }

    void report_autolink(Kind kind, std::size_t at, std::size_t end)
    {
        Element element;
        element.kind = kind;
        element.source = { m_mapping.start(at), m_mapping.end(end) };
        element.text = m_scratch;
        m_context.emit(element);
        m_pos = end;
    }

    // "<" local "@" domain ">" at m_s[at]; the end, or NONE.
    std::size_t email_autolink(std::size_t at) const
    {
        auto local = [](char c) {
            return is_alnum(c) || std::string_view(".!#$%&'*+/=?^_`{|}~-").find(c) != NONE;
        };
        std::size_t i = at + 1;
        std::size_t n = m_s.size();
        while (i < n && local(m_s[i]))
            ++i;
        if (i == at + 1 || i >= n || m_s[i] != '@')
            return NONE;
        ++i;
        for (;;) {
            std::size_t label = i;
            if (i >= n || !is_alnum(m_s[i]))
                return NONE;
            // A domain label is cut off at 63 characters. A 64th one is neither "." nor ">", so
            // the address fails below.
            while (i < n && (is_alnum(m_s[i]) || m_s[i] == '-') && i - label < 63)
                ++i;
            // A label may hold hyphens inside but may not end with one; the check at its start
            // already refuses a leading hyphen.
            if (m_s[i - 1] == '-')
                return NONE;
            if (i < n && m_s[i] == '.') {
                ++i;
                continue;
            }
            return i < n && m_s[i] == '>' ? i + 1 : NONE;
        }
    }

    // Matches a "]" with the last open bracket. It tries an inline "(destination title)" first,
    // then the reference forms "[text][label]", "[text][]" and "[text]". Without a match the "]"
    // is plain text, but the bracket is still taken off the stack, so it cannot pair with a later
    // "]".
    void close_bracket()
    {
        ++m_pos;
        std::size_t after = m_pos;
        if (m_brackets.empty())
            return;
        Bracket opener = m_brackets.back();
        // The bracket lies before a link that already closed, so it opens nothing; it is dropped
        // together with this "]".
        if (!opener.active) {
            m_brackets.pop_back();
            return;
        }
        if (m_context.extended() && !opener.image && m_s[opener.index + 1] == '^' && !opener.bracket_after) {
            // The label leaves out the "[^" before it and the "]" after it; `after` is the
            // position behind the "]".
            auto label = normalize_label(m_s.substr(opener.index + 2, after - 1 - (opener.index + 2)));
            if (!label.empty() && m_context.footnotes.count(label)) {
                // A footnote reference, never a link.
                m_brackets.pop_back();
                return;
            }
        }

        Element element;
        bool matched = false;
        std::size_t n = m_s.size();
        if (m_pos < n && m_s[m_pos] == '(') {
            std::size_t i = m_pos + 1;
            skip_spnl(m_s, i);
            auto destination = link_destination(m_s, i);
            if (destination) {
                std::size_t before_title = i;
                skip_spnl(m_s, i);
                // A title needs white space between it and the destination. If no title follows,
                // `i` stands after that white space and the ")" is checked there.
                if (i > before_title) {
                    std::size_t title = link_title(m_s, i);
                    if (title != NONE) {
                        i = title;
                        skip_spnl(m_s, i);
                    }
                }
                if (i < n && m_s[i] == ')') {
                    m_pos = i + 1;
                    matched = true;
                    unescape(m_s.substr(destination->start, destination->end - destination->start), m_scratch);
                    element.kind = opener.image ? Kind::InlineImage : Kind::InlineLink;
                    element.destination = m_mapping.range(destination->start, destination->end);
                    element.text = m_scratch;
                }
            }
        }
        if (!matched) {
            std::size_t label_length = link_label(m_s, m_pos);
            std::string_view label;
            bool have_label = false;
            // A label of length 2 is the empty "[]": the text between the first brackets is then
            // the label, but the "[]" is consumed as well. With length 0 no second pair follows,
            // and the link ends at `after`.
            if (label_length > 2) {
                label = m_s.substr(m_pos + 1, label_length - 2);
                have_label = true;
            } else if (!opener.bracket_after) {
                label = m_s.substr(opener.index + 1, after - 1 - (opener.index + 1));
                have_label = true;
            }
            std::size_t end = label_length == 0 ? after : m_pos + label_length;
            if (have_label && label.size() <= MAX_LABEL) {
                auto found = m_context.definitions.find(normalize_label(label));
                if (found != m_context.definitions.end()) {
                    matched = true;
                    m_pos = end;
                    element.kind = opener.image ? Kind::ReferenceImage : Kind::ReferenceLink;
                    element.destination = found->second.destination;
                    element.text = found->second.text;
                }
            }
        }
        m_brackets.pop_back();
        if (!matched) {
            m_pos = after;
            return;
        }
        // The source starts at the "!" for an image. An image inside a link is emitted before the
        // link around it, since an element is reported at its closing bracket.
        element.source = { m_mapping.start(opener.start), m_mapping.end(m_pos) };
        m_context.emit(element);
        // An image does not shut off the brackets before it, so "[![a](b)](c)" yields both the
        // image and the link around it.
        if (!opener.image) {
            // No link inside a link: the brackets before this one can no longer open one.
            for (auto& earlier : m_brackets) {
                if (!earlier.image)
                    earlier.active = false;
            }
        }
    }

    Context& m_context;
    std::string_view m_s;
    const Mapping& m_mapping;
    std::size_t m_pos = 0;
    std::vector<Bracket> m_brackets;
    // Buffer for resolved text, overwritten by the next element that needs it.
    std::string m_scratch;
    // For each run length, where the last run of backticks of that length
    // was seen; with m_scanned_backticks a run before the current position
    // means no closer is left.
    std::array<std::size_t, 64> m_last_run {};
    std::unordered_map<std::size_t, std::size_t> m_long_runs;
    bool m_scanned_backticks = false;
    // Positions from which no closing "$" or "$$" is left.
    std::size_t m_no_inline_after = NONE;
    std::size_t m_no_display_after = NONE;
};

// ----- Block pass

enum class BlockType : std::uint8_t {
    // Headings and thematic breaks have no type here: they end on their own line, so they never
    // stay open.
    Document,
    BlockQuote,
    ListItem,
    Footnote,
    Paragraph,
    FencedCode,
    IndentedCode,
    Html,
    Table,
};

// An open block. Only the fields that belong to its type are used, and the others keep their
// defaults.
struct Block {
    BlockType type = BlockType::Document;
    // Tells whether a list item has received content; an item that is still empty ends at a blank
    // line.
    bool has_child = false;
    // Columns before the list marker. Together with `padding`, the width of the marker and the
    // spaces after it, this is the indent that later lines of the item need.
    int marker_offset = 0;
    int padding = 0;
    char fence_char = 0;
    int fence_length = 0;
    // The indent of the opening fence; up to this many columns are taken off the lines of the
    // code.
    int fence_offset = 0;
    int html_kind = 0;
    // The number of header cells of a table, which limits the cells read from its rows.
    std::size_t columns = 0;
};

// Answers for an open block and the current line: the block goes on, it does not, or the line has
// been used up, as by a closing fence.
enum class Continue { Matched, Failed, LineDone };
// Answers for a new block: none starts, one was opened that may hold further blocks on the same
// line, or the line is finished.
enum class Start { None, Container, LineDone };

// Splits a table row into its cells (each trimmed): pipes separate cells
// unless escaped; a leading and a trailing pipe start and end the row.
void table_cells(std::string_view line, std::size_t base, std::vector<Segment>& cells)
{
    cells.clear();
    std::size_t i = 0;
    std::size_t n = line.size();
    while (i < n && is_space_or_tab(line[i]))
        ++i;
    while (n > i && is_space_or_tab(line[n - 1]))
        --n;
    if (i < n && line[i] == '|')
        ++i;
    std::size_t cell = i;
    // `pending` tells whether text is left after the last pipe. "| a | b |" thus gives two cells,
    // while in "a | b" the last cell is added after the loop.
    bool pending = i < n;
    for (std::size_t j = i; j < n; ++j) {
        // The character after a backslash is passed over, so an escaped pipe stays inside its
        // cell.
        if (line[j] == '\\' && j + 1 < n) {
            ++j;
        } else if (line[j] == '|') {
            cells.push_back({ base + cell, base + j });
            cell = j + 1;
            pending = cell < n;
        }
    }
    if (pending)
        cells.push_back({ base + cell, base + n });
    for (auto& c : cells) {
        while (c.start < c.end && is_space_or_tab(line[c.start - base]))
            ++c.start;
        while (c.end > c.start && is_space_or_tab(line[c.end - 1 - base]))
            --c.end;
    }
}

// The number of cells of a table delimiter row ("| --- | :-: |"), 0 when the
// line is not one. It needs a pipe, so that "---" stays a heading underline.
std::size_t delimiter_row(std::string_view line, std::vector<Segment>& cells)
{
    if (line.find('|') == NONE)
        return 0;
    table_cells(line, 0, cells);
    if (cells.empty())
        return 0;
    for (const auto& cell : cells) {
        std::string_view body = line.substr(cell.start, cell.end - cell.start);
        // One colon at either end sets the alignment and is taken off; at least one "-" has to be
        // left, and nothing else.
        if (!body.empty() && body.front() == ':')
            body.remove_prefix(1);
        if (!body.empty() && body.back() == ':')
            body.remove_suffix(1);
        if (body.empty() || body.find_first_not_of('-') != NONE)
            return 0;
    }
    return cells.size();
}

// Every link starts with "[" or "<"; text without either needs no inline pass.
bool may_hold_links(std::string_view text) { return text.find_first_of("[<") != NONE; }

// Reads the note line by line and keeps the open blocks as a stack, outermost first. Paragraph
// lines gather in m_paragraph until the paragraph closes; then definitions go into the context and
// the remaining text is queued in m_pending. The queue is parsed for links after the last line.
// When line_starts is given, it receives the place where the text of a recorded line begins.
class BlockParser {
public:
    BlockParser(Context& context, std::vector<std::pair<std::size_t, std::size_t>>* line_starts)
        : m_context(context), m_text(context.text), m_line_starts(line_starts)
    {
        // The document is at index 0 and stays there for the whole run, so m_open always has a
        // tip.
        m_open.push_back(Block {});
    }

    void run()
    {
        std::size_t n = m_text.size();
        std::size_t pos = 0;
        // A byte order mark is not part of the first line, which may start a block or the
        // metadata.
        if (m_text.substr(0, 3) == "\xEF\xBB\xBF")
            pos = 3;
        if (m_context.extended())
            pos = skip_metadata(pos);
        while (pos < n) {
            std::size_t end = pos;
            while (end < n && !is_line_end(m_text[end]))
                ++end;
            std::size_t next = end;
            if (next < n && m_text[next] == '\r')
                ++next;
            // A "\n" is taken only as the line ending itself or right after "\r", so "\r\n" is one
            // ending and "\n\n" is two.
            if (next < n && m_text[next] == '\n' && (next == end || m_text[next - 1] == '\r'))
                ++next;
            line(pos, end, next);
            pos = next;
        }
        // A paragraph that is open at the end of the text still has to be closed, or its
        // definitions and links would be missing from the inline pass.
        while (m_open.size() > 1)
            close_tip();
        parse_inlines();
    }

private:
    // ---- Metadata block: "---" ... "---" or "...", "+++" ... "+++", at the very start.
    std::size_t skip_metadata(std::size_t pos)
    {
        // Gives the line without trailing white space and sets `next` to the start of the
        // following line.
        auto line_at = [&](std::size_t at, std::size_t& next) {
            std::size_t end = at;
            while (end < m_text.size() && !is_line_end(m_text[end]))
                ++end;
            next = end;
            if (next < m_text.size() && m_text[next] == '\r')
                ++next;
            if (next < m_text.size() && m_text[next] == '\n' && (next == end || m_text[next - 1] == '\r'))
                ++next;
            return tavrik_common::unicode::trim_ascii_end(m_text.substr(at, end - at));
        };
        std::size_t next = 0;
        std::string_view first = line_at(pos, next);
        if (first != "---" && first != "+++")
            return pos;
        std::size_t at = next;
        if (at >= m_text.size())
            return pos;
        std::string_view second = line_at(at, next);
        // After a blank second line the "---" is an ordinary thematic break and not the start of
        // metadata.
        if (tavrik_common::unicode::trim_ascii(second).empty())
            return pos;
        while (at < m_text.size()) {
            std::string_view current = line_at(at, next);
            if (at != pos && (current == first || (first == "---" && current == "...")))
                return next;
            at = next;
        }
        // No closing line was found, so the text is read as usual from its start.
        return pos;
    }

    // ---- Column bookkeeping of the current line (tabs stop every 4 columns).
    char peek(std::size_t at) const { return at < m_line.size() ? m_line[at] : '\0'; }

    // Looks ahead without moving: m_offset and m_column keep their values, and only the m_next and
    // indent fields are set. They hold for the current position, so this has to run again after
    // the offset moves and before they are used.
    void find_next_nonspace()
    {
        std::size_t i = m_offset;
        int columns = m_column;
        while (i < m_line.size()) {
            char c = m_line[i];
            if (c == ' ') {
                ++i;
                ++columns;
            } else if (c == '\t') {
                ++i;
                // A tab reaches the next multiple of 4: from column 2 it goes to column 4 and adds
                // an indent of 2.
                columns += 4 - (columns % 4);
            } else {
                break;
            }
        }
        m_blank = i >= m_line.size();
        m_next_nonspace = i;
        m_next_nonspace_column = columns;
        m_indent = columns - m_column;
        m_indented = m_indent >= 4;
    }

    void advance_next_nonspace()
    {
        m_offset = m_next_nonspace;
        m_column = m_next_nonspace_column;
        m_partial_tab = false;
    }

    // Moves over `count` characters, or over `count` columns when `columns` is set. In columns a
    // tab can be used in part: from column 0, one column of a tab leaves m_column at 1 and
    // m_offset still on the tab, so the next look ahead finds the other 3 columns as indent.
    void advance_offset(int count, bool columns)
    {
        while (count > 0 && m_offset < m_line.size()) {
            char c = m_line[m_offset];
            if (c == '\t') {
                int to_tab = 4 - (m_column % 4);
                if (columns) {
                    m_partial_tab = to_tab > count;
                    int step = std::min(to_tab, count);
                    m_column += step;
                    m_offset += m_partial_tab ? 0 : 1;
                    count -= step;
                } else {
                    m_partial_tab = false;
                    m_column += to_tab;
                    ++m_offset;
                    --count;
                }
            } else {
                m_partial_tab = false;
                ++m_offset;
                ++m_column;
                --count;
            }
        }
    }

    // ---- Blocks
    Block& tip() { return m_open.back(); }

    void add_child(Block block)
    {
        // Only containers hold blocks; an open leaf closes first.
        while (tip().type != BlockType::Document && tip().type != BlockType::BlockQuote
            && tip().type != BlockType::ListItem && tip().type != BlockType::Footnote)
            close_tip();
        // Set on the container below any leaf that was just closed. list_item, the block quote and
        // the headings go through here too, so an item holding just a heading counts as filled.
        tip().has_child = true;
        m_open.push_back(block);
    }

    void close_tip()
    {
        // Only a paragraph has collected text to hand over; the cells of a table are queued row by
        // row, and code and HTML hold no links.
        if (tip().type == BlockType::Paragraph)
            finish_paragraph();
        m_open.pop_back();
    }

    // Closes the blocks that the current line did not continue. This is put off until a new block
    // starts or the line turns out not to be a lazy continuation, because such a line keeps those
    // blocks open. The flag makes further calls for the same line do nothing.
    void close_unmatched()
    {
        if (m_all_closed)
            return;
        while (m_open.size() - 1 > m_last_matched)
            close_tip();
        m_all_closed = true;
    }

    void line(std::size_t start, std::size_t end, std::size_t next)
    {
        m_line_start = start;
        m_line_next = next;
        m_line = m_text.substr(start, end - start);
        m_offset = 0;
        m_column = 0;
        m_partial_tab = false;

        std::size_t matched = 0;
        bool all_matched = true;
        // Index 0 is the document, which goes on by itself. The walk stops at the first block that
        // fails, as the blocks inside it cannot go on without it.
        for (std::size_t i = 1; i < m_open.size(); ++i) {
            find_next_nonspace();
            Continue result = continue_block(i);
            if (result == Continue::LineDone)
                return;
            if (result == Continue::Failed) {
                all_matched = false;
                break;
            }
            matched = i;
        }
        (void)all_matched;
        std::size_t old_tip = m_open.size() - 1;
        m_last_matched = matched;
        m_all_closed = matched == old_tip;
        std::size_t container = matched;

        BlockType type = m_open[container].type;
        // The lines of code and HTML are content, so no block may start in them.
        bool matched_leaf = type == BlockType::FencedCode || type == BlockType::IndentedCode || type == BlockType::Html;
        while (!matched_leaf) {
            find_next_nonspace();
            // The cheap look at the first character saves trying each block start on ordinary
            // text. An indented line has to go through in any case, since it may be code.
            Start result = m_indented || maybe_special(peek(m_next_nonspace)) ? start_block(container) : Start::None;
            if (result == Start::LineDone)
                return;
            if (result == Start::None) {
                advance_next_nonspace();
                break;
            }
            // The new container is now the tip, and the rest of the line may open another block in
            // it, as in "> - a".
            container = m_open.size() - 1;
        }

        // Lazy continuation: after "> a", the line "b" has no ">" but starts nothing new, so it
        // joins the open paragraph and the quote stays open.
        if (!m_all_closed && !m_blank && tip().type == BlockType::Paragraph) {
            add_paragraph_line();
            return;
        }
        close_unmatched();
        type = tip().type;
        if (type == BlockType::FencedCode || type == BlockType::IndentedCode) {
            return;
        }
        if (type == BlockType::Html) {
            // The end text may stand on the same line as further content; the block then closes
            // after the whole line.
            if (html_block_ends(tip().html_kind, m_line.substr(std::min(m_offset, m_line.size()))))
                close_tip();
            return;
        }
        if (type == BlockType::Paragraph) {
            add_paragraph_line();
            return;
        }
        if (type == BlockType::Table) {
            add_table_row();
            return;
        }
        if (m_offset < m_line.size() && !m_blank) {
            add_child(Block { BlockType::Paragraph });
            advance_next_nonspace();
            add_paragraph_line();
        }
    }

    // Has to name the first character of whatever start_block and list_item can open, or that
    // block would not be recognised in a line with less than 4 columns of indent.
    static bool maybe_special(char c)
    {
        switch (c) {
        case '#': case '`': case '~': case '*': case '+': case '_': case '=': case '<': case '>': case '-':
        case '[': case '|': case ':':
            return true;
        default:
            return is_digit(c);
        }
    }

    Continue continue_block(std::size_t index)
    {
        Block& block = m_open[index];
        switch (block.type) {
        case BlockType::Document:
            return Continue::Matched;
        case BlockType::BlockQuote:
            if (!m_indented && peek(m_next_nonspace) == '>') {
                advance_next_nonspace();
                advance_offset(1, false);
                // One space after ">" belongs to the marker. It is taken by columns, so of a tab
                // only one column goes and the rest counts as indent.
                if (is_space_or_tab(peek(m_offset)))
                    advance_offset(1, true);
                return Continue::Matched;
            }
            return Continue::Failed;
        case BlockType::ListItem:
            if (m_blank) {
                // An item that began with an empty line and is still empty ends here, so text
                // after the blank line does not belong to it.
                if (!block.has_child)
                    return Continue::Failed;
                advance_next_nonspace();
            } else if (m_indent >= block.marker_offset + block.padding) {
                advance_offset(block.marker_offset + block.padding, true);
            } else {
                return Continue::Failed;
            }
            return Continue::Matched;
        case BlockType::Footnote:
            if (m_blank) {
                advance_next_nonspace();
            } else if (m_indent >= 4) {
                advance_offset(4, true);
            } else {
                return Continue::Failed;
            }
            return Continue::Matched;
        case BlockType::FencedCode: {
            if (m_indent <= 3 && peek(m_next_nonspace) == block.fence_char) {
                std::size_t i = m_next_nonspace;
                while (i < m_line.size() && m_line[i] == block.fence_char)
                    ++i;
                std::size_t run = i - m_next_nonspace;
                while (i < m_line.size() && is_space_or_tab(m_line[i]))
                    ++i;
                // The closing fence is at least as long as the opening one and has nothing but
                // white space after it: "```" does not close "````".
                if (run >= std::size_t(block.fence_length) && i == m_line.size()) {
                    while (m_open.size() > index)
                        close_tip();
                    return Continue::LineDone;
                }
            }
            for (int i = block.fence_offset; i > 0 && is_space_or_tab(peek(m_offset)); --i)
                advance_offset(1, true);
            return Continue::Matched;
        }
        case BlockType::IndentedCode:
            if (m_indent >= 4)
                advance_offset(4, true);
            else if (m_blank)
                advance_next_nonspace();
            else
                return Continue::Failed;
            return Continue::Matched;
        case BlockType::Html:
            // Kinds 1 to 5 run across blank lines up to their end text.
            return m_blank && (block.html_kind == 6 || block.html_kind == 7) ? Continue::Failed : Continue::Matched;
        case BlockType::Paragraph:
        case BlockType::Table:
            return m_blank ? Continue::Failed : Continue::Matched;
        }
        return Continue::Failed;
    }

    // Tries to open a block at the next non-blank character. The order matters: a setext underline
    // comes before a thematic break, and that before a list item. The helpers return false before
    // they change the block stack, so the next form can be tried.
    Start start_block(std::size_t container)
    {
        bool paragraph = m_open[container].type == BlockType::Paragraph;
        char c = peek(m_next_nonspace);
        std::string_view rest = m_line.substr(m_next_nonspace);
        if (!m_indented) {
            if (c == '>') {
                advance_next_nonspace();
                advance_offset(1, false);
                if (is_space_or_tab(peek(m_offset)))
                    advance_offset(1, true);
                close_unmatched();
                add_child(Block { BlockType::BlockQuote });
                return Start::Container;
            }
            if (c == '#' && atx_heading(rest))
                return Start::LineDone;
            if ((c == '`' || c == '~') && fenced_code(rest))
                return Start::LineDone;
            if (c == '<') {
                // `paragraph` covers a paragraph that this line continues, lazy_paragraph one
                // inside a container the line did not continue. HTML of kind 7 may interrupt
                // neither.
                bool lazy_paragraph = !m_all_closed && !m_blank && tip().type == BlockType::Paragraph;
                int kind = html_block_start(rest, paragraph || lazy_paragraph);
                if (kind != 0) {
                    close_unmatched();
                    Block block { BlockType::Html };
                    block.html_kind = kind;
                    add_child(block);
                    if (html_block_ends(kind, m_line.substr(m_offset)))
                        close_tip();
                    return Start::LineDone;
                }
            }
            // A footnote definition does not interrupt a paragraph, so the tip is checked as it
            // was before this line.
            if (m_context.extended() && c == '[' && tip().type != BlockType::Paragraph && footnote_definition(rest))
                return Start::Container;
            if (m_context.extended() && paragraph && table_start(rest))
                return Start::LineDone;
            if (paragraph && (c == '=' || c == '-') && setext_underline(rest)) {
                close_unmatched();
                // Definitions at the start of the paragraph are taken off first. If nothing else
                // is left there is no text for a heading, and the line goes on to the checks
                // below.
                take_definitions();
                if (!m_paragraph.empty()) {
                    close_tip();
                    return Start::LineDone;
                }
            }
            // Has to come before list_item, which would take "* * *" for nested items.
            if ((c == '*' || c == '-' || c == '_') && thematic_break(rest)) {
                close_unmatched();
                // The placeholder is pushed and popped at once: add_child closes an open leaf and
                // marks the container as filled, and nothing stays open.
                add_child(Block { BlockType::Document });
                m_open.pop_back();
                return Start::LineDone;
            }
        }
        if (list_item(paragraph))
            return Start::Container;
        // Indented code cannot interrupt a paragraph; there the line becomes a continuation with
        // its indent ignored.
        if (m_indented && tip().type != BlockType::Paragraph && !m_blank) {
            advance_offset(4, true);
            close_unmatched();
            add_child(Block { BlockType::IndentedCode });
            return Start::LineDone;
        }
        return Start::None;
    }

    bool atx_heading(std::string_view rest)
    {
        std::size_t level = 0;
        while (level < rest.size() && rest[level] == '#')
            ++level;
        // One to six "#" followed by white space or the end of the line: "#a" and seven signs stay
        // text.
        if (level > 6 || (level < rest.size() && !is_space_or_tab(rest[level])))
            return false;
        close_unmatched();
        add_child(Block { BlockType::Document });
        m_open.pop_back();
        std::size_t start = level;
        while (start < rest.size() && is_space_or_tab(rest[start]))
            ++start;
        std::size_t end = rest.size();
        while (end > start && is_space_or_tab(rest[end - 1]))
            --end;
        // A closing run of "#" goes when it stands alone or after a space.
        std::size_t hashes = end;
        while (hashes > start && rest[hashes - 1] == '#')
            --hashes;
        // "# a #" becomes "a", while in "# a#" the last sign belongs to the text because no space
        // stands before it.
        if (hashes < end && (hashes == start || is_space_or_tab(rest[hashes - 1]))) {
            end = hashes;
            while (end > start && is_space_or_tab(rest[end - 1]))
                --end;
        }
        // `rest` starts at the next non-blank character, so its positions need this added to
        // become note positions.
        std::size_t base = m_line_start + m_next_nonspace;
        record_line_start(base + start);
        add_inline(base + start, base + end);
        return true;
    }

    bool fenced_code(std::string_view rest)
    {
        char fence = rest[0];
        std::size_t length = 0;
        while (length < rest.size() && rest[length] == fence)
            ++length;
        // After a backtick fence no further backtick may follow on the line, so "```a```" stays
        // inline code. A tilde fence has no such limit.
        if (length < 3 || (fence == '`' && rest.find('`', length) != NONE))
            return false;
        close_unmatched();
        Block block { BlockType::FencedCode };
        block.fence_char = fence;
        block.fence_length = int(length);
        block.fence_offset = m_indent;
        add_child(block);
        return true;
    }

    bool setext_underline(std::string_view rest) const
    {
        char c = rest[0];
        std::size_t i = 0;
        // The underline is one unbroken run, so "- -" is no heading underline, though "- - -" can
        // still be a thematic break.
        while (i < rest.size() && rest[i] == c)
            ++i;
        while (i < rest.size() && is_space_or_tab(rest[i]))
            ++i;
        return i == rest.size();
    }

    static bool thematic_break(std::string_view rest)
    {
        char c = rest[0];
        int count = 0;
        for (char x : rest) {
            if (x == c)
                ++count;
            else if (!is_space_or_tab(x))
                return false;
        }
        return count >= 3;
    }

    bool footnote_definition(std::string_view rest)
    {
        if (rest.size() < 4 || rest[1] != '^')
            return false;
        std::size_t length = link_label(rest, 0);
        // "[^a]" has length 4, the shortest label with a name in it. The substr below takes off
        // "[^" and "]", which is 3 characters.
        if (length < 4 || length >= rest.size() || rest[length] != ':')
            return false;
        std::string label = normalize_label(rest.substr(2, length - 3));
        if (label.empty())
            return false;
        // The label is noted in the block pass, so a reference earlier in the note is recognised
        // as well when the inline texts are parsed.
        m_context.footnotes.insert(std::move(label));
        advance_next_nonspace();
        advance_offset(int(length + 1), false);
        close_unmatched();
        add_child(Block { BlockType::Footnote });
        return true;
    }

    bool table_start(std::string_view rest)
    {
        if (m_paragraph.empty())
            return false;
        std::size_t columns = delimiter_row(rest, m_cells);
        if (columns == 0)
            return false;
        // The header is the last line collected so far. Its segment includes the line ending,
        // which is taken off before the line is split.
        Segment header = m_paragraph.back();
        std::size_t header_end = header.end;
        while (header_end > header.start && is_line_end(m_text[header_end - 1]))
            --header_end;
        std::string_view header_line = m_text.substr(header.start, header_end - header.start);
        table_cells(header_line, header.start, m_cells);
        // A table starts only if the header has as many cells as the delimiter row; otherwise the
        // line stays part of the paragraph.
        if (m_cells.size() != columns)
            return false;
        // The header leaves the paragraph before that closes, so the lines above it are queued as
        // their own text and the header is not parsed twice.
        m_paragraph.pop_back();
        auto cells = m_cells;
        close_tip();
        Block table { BlockType::Table };
        table.columns = columns;
        add_child(table);
        for (const auto& cell : cells)
            add_inline(cell.start, cell.end);
        return true;
    }

    void add_table_row()
    {
        find_next_nonspace();
        std::size_t base = m_line_start;
        record_line_start(base + m_next_nonspace);
        table_cells(m_line, base, m_cells);
        // Cells beyond the header's number are dropped, so links in them are not reported.
        std::size_t count = std::min(m_cells.size(), tip().columns);
        for (std::size_t i = 0; i < count; ++i)
            add_inline(m_cells[i].start, m_cells[i].end);
    }

    bool list_item(bool paragraph)
    {
        if (m_indent >= 4)
            return false;
        std::string_view rest = m_line.substr(m_next_nonspace);
        if (rest.empty())
            return false;
        std::size_t marker = 0;
        char c = rest[0];
        if (c == '*' || c == '+' || c == '-') {
            marker = 1;
        } else if (is_digit(c)) {
            // Reads up to 10 digits so that a number of 10 or more can be told from one of 9, the
            // longest that is accepted.
            while (marker < rest.size() && marker < 10 && is_digit(rest[marker]))
                ++marker;
            if (marker > 9 || marker >= rest.size() || (rest[marker] != '.' && rest[marker] != ')'))
                return false;
            // Only a list that starts with 1 may interrupt a paragraph, so a wrapped line that
            // begins with a year and a full stop stays text.
            if (paragraph && rest.substr(0, marker) != "1")
                return false;
            ++marker;
        } else {
            return false;
        }
        if (marker < rest.size() && !is_space_or_tab(rest[marker]))
            return false;
        // An empty item cannot interrupt a paragraph either.
        if (paragraph && rest.find_first_not_of(" \t", marker) == NONE)
            return false;

        close_unmatched();
        Block item { BlockType::ListItem };
        item.marker_offset = m_indent;
        advance_next_nonspace();
        advance_offset(int(marker), true);
        int spaces_column = m_column;
        std::size_t spaces_offset = m_offset;
        // Measures the white space after the marker, up to 5 columns. "1.  x" has a marker of 2
        // and 2 spaces, so the padding is 4.
        do {
            advance_offset(1, true);
        } while (m_column - spaces_column < 5 && is_space_or_tab(peek(m_offset)));
        bool blank_item = m_offset >= m_line.size();
        int spaces = m_column - spaces_column;
        // With 5 or more columns the item starts with indented code, and in an empty item the
        // spaces mean nothing. Both count a single space as padding, and the position goes back to
        // the marker so that only one column is consumed.
        if (spaces >= 5 || spaces < 1 || blank_item) {
            item.padding = int(marker) + 1;
            m_column = spaces_column;
            m_offset = spaces_offset;
            m_partial_tab = false;
            if (is_space_or_tab(peek(m_offset)))
                advance_offset(1, true);
        } else {
            item.padding = int(marker) + spaces;
        }
        add_child(item);
        return true;
    }

    // ---- Paragraphs and inline texts
    void record_line_start(std::size_t content)
    {
        if (m_line_starts)
            m_line_starts->emplace_back(m_line_start, content);
    }

    void add_paragraph_line()
    {
        // Leading white space of a paragraph line is not part of its text.
        find_next_nonspace();
        std::size_t start = m_line_start + m_next_nonspace;
        record_line_start(start);
        // The segment runs to the start of the next line and keeps the line ending, which
        // separates the words of two lines and lets a definition see where its line ends.
        m_paragraph.push_back({ start, m_line_next });
    }

    void add_inline(std::size_t start, std::size_t end)
    {
        if (start >= end || !may_hold_links(m_text.substr(start, end - start)))
            return;
        // Stored as an index and a count, not as a pointer, because m_pending_segments may still
        // grow and move. The ranges point into the note, so no text is copied before the inline
        // pass.
        m_pending.push_back({ m_pending_segments.size(), 1 });
        m_pending_segments.push_back({ start, end });
    }

    // Takes the link reference definitions off the start of the open
    // paragraph, leaving its remaining lines.
    void take_definitions()
    {
        if (m_paragraph.empty() || m_text[m_paragraph.front().start] != '[')
            return;
        m_mapping.build(m_text, m_paragraph.data(), m_paragraph.size(), m_content);
        std::size_t pos = 0;
        // Definitions may follow one another directly; the first part that is none ends the
        // search, and the rest stays paragraph text.
        while (pos < m_content.size() && m_content[pos] == '[') {
            std::size_t length = definition(pos);
            if (length == 0)
                break;
            pos += length;
        }
        if (pos == 0)
            return;
        // A definition ends with its line, so `pos` starts a line of the paragraph.
        std::size_t consumed = 0;
        std::size_t drop = 0;
        // Whole segments are dropped until the consumed length is covered, which comes out even
        // because each segment is one line.
        while (drop < m_paragraph.size() && consumed < pos) {
            consumed += m_paragraph[drop].end - m_paragraph[drop].start;
            ++drop;
        }
        m_paragraph.erase(m_paragraph.begin(), m_paragraph.begin() + std::ptrdiff_t(drop));
    }

    // A link reference definition at m_content[at]; its length with the
    // line ending after it, 0 when there is none.
    std::size_t definition(std::size_t at)
    {
        std::string_view s = m_content;
        std::size_t label_length = link_label(s, at);
        if (label_length == 0)
            return 0;
        std::string_view raw_label = s.substr(at + 1, label_length - 2);
        // In the extended syntax a label that starts with "^" is a footnote's and defines no link.
        if (m_context.extended() && !raw_label.empty() && raw_label[0] == '^')
            return 0;
        std::size_t i = at + label_length;
        if (i >= s.size() || s[i] != ':')
            return 0;
        ++i;
        skip_spnl(s, i);
        auto destination = link_destination(s, i);
        if (!destination)
            return 0;
        std::size_t element_end = i;
        std::size_t before_title = i;
        skip_spnl(s, i);
        // As in an inline link, a title needs white space before it, which may include one line
        // ending.
        std::size_t title = i > before_title ? link_title(s, i) : NONE;
        auto at_line_end = [&](std::size_t& j) {
            skip_spaces(s, j);
            if (j >= s.size())
                return true;
            if (s[j] == '\r') {
                ++j;
                if (j < s.size() && s[j] == '\n')
                    ++j;
                return true;
            }
            if (s[j] == '\n') {
                ++j;
                return true;
            }
            return false;
        };
        std::size_t end = NONE;
        if (title != NONE) {
            std::size_t j = title;
            if (at_line_end(j)) {
                end = j;
                element_end = title;
            }
        }
        // If the supposed title is followed by other text, the definition can still end after its
        // destination, provided a line ends there. With '[a]: /u' and then '"t" x' on the next
        // line, the first line is the definition and the second stays text.
        if (end == NONE) {
            std::size_t j = before_title;
            if (!at_line_end(j))
                return 0;
            end = j;
        }
        std::string key = normalize_label(raw_label);
        if (key.empty())
            return 0;
        // The first definition of a label wins. A repeated one is still taken off the paragraph,
        // but it is neither stored nor reported.
        auto [slot, inserted] = m_context.definitions.try_emplace(std::move(key));
        if (inserted) {
            unescape(s.substr(destination->start, destination->end - destination->start), slot->second.text);
            slot->second.destination = m_mapping.range(destination->start, destination->end);
            Element element;
            element.kind = Kind::Definition;
            element.source = { m_mapping.start(at), m_mapping.end(element_end) };
            element.destination = slot->second.destination;
            element.text = slot->second.text;
            // The label as written lies in one piece unless it spans lines;
            // tests read it only for single-line labels.
            element.label = m_text.substr(m_mapping.start(at + 1), label_length - 2);
            m_context.emit(element);
        }
        return end - at;
    }

    void finish_paragraph()
    {
        // Definitions come off here unless a setext underline already took them; a paragraph made
        // only of definitions leaves nothing to queue.
        take_definitions();
        if (!m_paragraph.empty()) {
            bool bracket = false;
            for (const auto& segment : m_paragraph) {
                // The lines are tested one by one, which is enough, as a single "[" or "<"
                // anywhere calls for the inline pass.
                if (may_hold_links(m_text.substr(segment.start, segment.end - segment.start))) {
                    bracket = true;
                    break;
                }
            }
            if (bracket) {
                m_pending.push_back({ m_pending_segments.size(), m_paragraph.size() });
                // The segments of one paragraph are stored next to each other, so the inline pass
                // can hand them to Mapping::build as one array.
                m_pending_segments.insert(m_pending_segments.end(), m_paragraph.begin(), m_paragraph.end());
            }
        }
        m_paragraph.clear();
    }

    void parse_inlines()
    {
        for (const auto& [first, count] : m_pending) {
            if (m_context.stopped)
                return;
            // m_content and m_mapping served the definitions during the block pass; they are free
            // again now and are rebuilt for each text.
            m_mapping.build(m_text, m_pending_segments.data() + first, count, m_content);
            InlineParser parser(m_context, m_content, m_mapping);
            parser.run();
        }
    }

    Context& m_context;
    std::string_view m_text;
    std::vector<std::pair<std::size_t, std::size_t>>* m_line_starts;
    std::vector<Block> m_open;

    std::string_view m_line;
    std::size_t m_line_start = 0;
    std::size_t m_line_next = 0;
    // Byte position in the current line. m_column is the matching column, which differs once a tab
    // has been passed.
    std::size_t m_offset = 0;
    int m_column = 0;
    // Set while m_offset stands on a tab of which some columns are already used.
    bool m_partial_tab = false;
    std::size_t m_next_nonspace = 0;
    int m_next_nonspace_column = 0;
    int m_indent = 0;
    bool m_blank = false;
    bool m_indented = false;
    // Index in m_open of the innermost block that the current line continued.
    std::size_t m_last_matched = 0;
    // False while blocks beyond m_last_matched are still open and wait for close_unmatched.
    bool m_all_closed = true;

    std::vector<Segment> m_paragraph;
    std::vector<Segment> m_cells;
    // The queued inline texts, as the index of the first segment and the number of segments in
    // m_pending_segments.
    std::vector<std::pair<std::size_t, std::size_t>> m_pending;
    std::vector<Segment> m_pending_segments;
    Mapping m_mapping;
    std::string m_content;
};

} // namespace

// Finds where the query or fragment starts in a destination as written, so that it can be kept
// byte for byte. A "?" or "#" counts in its escaped form or as a character reference too: in
// "a.md&#35;x" the result is 4, the position of the "&". Without either sign it is the length of
// `raw`.
std::size_t raw_suffix_start(std::string_view raw)
{
    std::string piece;
    for (std::size_t i = 0; i < raw.size();) {
        std::size_t length = 1;
        piece.clear();
        if (raw[i] == '\\' && i + 1 < raw.size() && is_ascii_punct(raw[i + 1])) {
            length = 2;
            piece.push_back(raw[i + 1]);
        } else if (raw[i] == '&' && (length = entity_at(raw, i, piece)) != 0) {
        } else {
            // entity_at has set the length to 0 for an "&" that starts no reference; it goes back
            // to 1, or the loop would not move on.
            length = 1;
            piece.assign(1, raw[i]);
        }
        if (piece.find_first_of("?#") != std::string::npos)
            return i;
        i += length;
    }
    return raw.size();
}

// Definitions are emitted during the block pass and links only after it, so the sink does not
// receive the elements in the order of the note.
void scan(std::string_view text, Syntax syntax, const Sink& sink)
{
    Context context;
    context.text = text;
    context.syntax = syntax;
    context.sink = &sink;
    BlockParser(context, nullptr).run();
}

// For each recorded line of paragraph, heading or table row text, gives the start of the line and
// the place where its text begins, after markers and indent. The table header is recorded as the
// paragraph line it first was, and the delimiter row is left out.
std::vector<std::pair<std::size_t, std::size_t>> inline_line_starts(std::string_view text, Syntax syntax)
{
    std::vector<std::pair<std::size_t, std::size_t>> starts;
    Context context;
    context.text = text;
    context.syntax = syntax;
    // The elements are not wanted here, but the sink has to return true so that the scan is not
    // stopped.
    Sink none = [](const Element&) { return true; };
    context.sink = &none;
    BlockParser(context, &starts).run();
    return starts;
}

} // namespace tavrik_core::links::detail
