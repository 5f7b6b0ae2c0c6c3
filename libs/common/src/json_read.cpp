/*
 * Finds places in JSON text that a parsed value no longer records, and words messages about JSON
 * values. A Scanner steps over the raw text by byte offset; find_member and scan_duplicates drive
 * it, and position_at turns the resulting offset into a line and column. Scanner calls share one
 * offset, so each helper depends on where the previous one stopped. The remaining functions work
 * on parsed values, describing them or matching them against a list of words, and quote input
 * through printable_excerpt.
 */
#include "tavrik_common/json_read.h"

#include "tavrik_common/unicode.h"

#include <unicode/uchar.h>

#include <unordered_set>

namespace tavrik_common {

namespace {

// A walker over well-formed JSON text. It never validates: the text has been
// parsed before, so every value it meets is complete.
class Scanner {
public:
    explicit Scanner(std::string_view text) : m_text(text) {}

    std::size_t offset() const { return m_at; }

    void skip_space()
    {
        while (m_at < m_text.size()) {
            char c = m_text[m_at];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
            ++m_at;
        }
    }
    // Gives NUL at the end of the text, which equals no quote, bracket or comma, so callers
    // comparing against those fall out of their loops.
    char peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }
    void take() { ++m_at; }

    // The raw text of a string (between the quotes, escapes kept) at the
    // current offset, decoded when it holds escapes.
    std::string read_string()
    {
        std::size_t start = m_at;
        ++m_at;
        bool escaped = false;
        while (m_at < m_text.size() && m_text[m_at] != '"') {
            // Steps over the backslash here and the escaped character below, so an escaped quote
            // does not end the string.
            if (m_text[m_at] == '\\') {
                escaped = true;
                ++m_at;
            }
            ++m_at;
        }
        ++m_at;
        std::string_view raw = m_text.substr(start, m_at - start);
        if (!escaped)
            return std::string(raw.substr(1, raw.size() - 2));
        // The slice still has its quotes, which makes it a complete JSON document that parse_json
        // can decode. If decoding fails, the raw slice is returned, quotes included.
        auto decoded = parse_json(raw);
        return decoded && decoded->is_string() ? decoded->get<std::string>() : std::string(raw);
    }

    // Leaves the offset just past the value, with no trailing space or comma consumed. Nested
    // containers recurse, one call per level.
    void skip_value()
    {
        skip_space();
        char c = peek();
        if (c == '"') {
            read_string();
        } else if (c == '{' || c == '[') {
            char close = c == '{' ? '}' : ']';
            take();
            skip_space();
            if (peek() == close) {
                take();
                return;
            }
            while (m_at < m_text.size()) {
                if (c == '{') {
                    skip_space();
                    read_string();
                    skip_space();
                    take(); // ':'
                }
                skip_value();
                skip_space();
                // Consumes either the comma, and the loop goes on to the next member, or the
                // closing bracket, which ends this container.
                char next = peek();
                take();
                if (next == close)
                    return;
            }
        } else {
            // A number or literal has no end mark of its own, so it runs up to a delimiter, which
            // stays unread for the enclosing container.
            while (m_at < m_text.size()) {
                char d = m_text[m_at];
                if (d == ',' || d == ']' || d == '}' || d == ' ' || d == '\t' || d == '\n' || d == '\r')
                    break;
                ++m_at;
            }
        }
    }

    void seek(std::size_t offset) { m_at = offset; }

private:
    std::string_view m_text;
    std::size_t m_at = 0;
};

// From the value at the scanner's offset, the offset of the member `step`
// names; nothing when there is none.
std::optional<std::size_t> find_member(Scanner& scanner, const JsonStep& step)
{
    scanner.skip_space();
    char open = scanner.peek();
    if (open != '{' && open != '[')
        return std::nullopt;
    bool object = open == '{';
    // A string step fits only an object and an index step only an array; a mismatch counts as not
    // found. This also makes the std::get calls below valid.
    if (object != std::holds_alternative<std::string>(step))
        return std::nullopt;
    scanner.take();
    scanner.skip_space();
    if (scanner.peek() == (object ? '}' : ']'))
        return std::nullopt;
    std::optional<std::size_t> found;
    for (std::size_t index = 0;; ++index) {
        bool match = false;
        if (object) {
            scanner.skip_space();
            match = scanner.read_string() == std::get<std::string>(step);
            scanner.skip_space();
            scanner.take(); // ':'
        } else {
            match = index == std::get<std::size_t>(step);
        }
        scanner.skip_space();
        // In {"a":1,"a":2} the step "a" first records offset 5, then 11, so the result agrees with
        // the value the parser keeps.
        if (match)
            found = scanner.offset(); // keep going: the last repeated key wins
        // An array index can match only once, so the rest of the array need not be read.
        if (match && !object)
            return found;
        scanner.skip_value();
        scanner.skip_space();
        char next = scanner.peek();
        scanner.take();
        if (next != ',')
            return found;
    }
}

// Walks depth first and returns the first repeat met in text order, even one nested inside an
// earlier member. When nothing is found, the scanner stands just past the value, which the
// caller's search for a comma relies on.
std::optional<DuplicateKey> scan_duplicates(Scanner& scanner, std::string_view text)
{
    scanner.skip_space();
    char open = scanner.peek();
    if (open != '{' && open != '[') {
        scanner.skip_value();
        return std::nullopt;
    }
    bool object = open == '{';
    scanner.take();
    scanner.skip_space();
    if (scanner.peek() == (object ? '}' : ']')) {
        scanner.take();
        return std::nullopt;
    }
    // One set per object, so the same key may appear in different objects.
    std::unordered_set<std::string> seen;
    while (true) {
        if (object) {
            scanner.skip_space();
            std::size_t key_offset = scanner.offset();
            std::string key = scanner.read_string();
            if (!seen.insert(key).second)
                return DuplicateKey { std::move(key), position_at(text, key_offset) };
            scanner.skip_space();
            scanner.take(); // ':'
        }
        if (auto inner = scan_duplicates(scanner, text))
            return inner;
        scanner.skip_space();
        char next = scanner.peek();
        scanner.take();
        if (next != ',')
            return std::nullopt;
    }
}

} // namespace

// Columns count bytes, not characters, and restart at 1 after each newline: in "a\nbc", offset 3
// is column 2 of the second line. An offset beyond the text stops at its end.
TextPosition position_at(std::string_view text, std::size_t offset)
{
    TextPosition position;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++position.line;
            position.column = 1;
        } else {
            ++position.column;
        }
    }
    return position;
}

// When a step cannot be followed, the position of the deepest value reached so far is returned, at
// worst that of the root.
TextPosition json_value_position(std::string_view text, const JsonPointer& pointer)
{
    Scanner scanner(text);
    scanner.skip_space();
    std::size_t at = scanner.offset();
    for (const auto& step : pointer) {
        auto member = find_member(scanner, step);
        if (!member)
            break;
        at = *member;
        // find_member may have read on to the end of the object while looking for later repeats,
        // so the scanner must go back to the member before the next step.
        scanner.seek(at);
    }
    return position_at(text, at);
}

std::optional<DuplicateKey> first_duplicate_key(std::string_view text)
{
    Scanner scanner(text);
    return scan_duplicates(scanner, text);
}

// The limit counts code points rather than bytes, and an ellipsis is added only when input remains
// unread.
std::string printable_excerpt(std::string_view bytes, std::size_t max_characters)
{
    std::string out;
    std::size_t offset = 0;
    for (std::size_t shown = 0; offset < bytes.size() && shown < max_characters; ++shown) {
        // Moves offset past the bytes it decodes, which is what advances the loop.
        char32_t c = unicode::next_code_point(bytes, offset);
        auto code = static_cast<UChar32>(c);
        // Of the blanks only the plain space passes; tabs, newlines, other controls and invisible
        // format characters become U+FFFD, so they cannot disturb a message.
        bool shown_as_is = c == U' ' || (u_isgraph(code) && u_charType(code) != U_FORMAT_CHAR);
        unicode::append_utf8(out, shown_as_is ? c : U'\uFFFD');
    }
    if (offset < bytes.size())
        out += "\u2026";
    return out;
}

std::string describe_json(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
        return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
        return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
        return "floating point `" + format_double(value.get<double>()) + "`";
    case Json::value_t::string:
        // The excerpt is cut first and escaped afterwards, so the cut cannot split an escape
        // sequence.
        return "string " + json_string(printable_excerpt(value.get_ref<const std::string&>()));
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

// Accepts a bare word or an object whose single key is the word and whose value is null, and gives
// the word's index. With words "x" and "y", both "y" and {"y":null} give 1.
Result<std::size_t> read_unit_variant(const Json& value, std::span<const std::string_view> words,
    std::string_view enum_name)
{
    // Points into value instead of copying the word, so it is valid only as long as value is.
    const std::string* word = nullptr;
    if (value.is_string()) {
        word = &value.get_ref<const std::string&>();
    } else if (value.is_object() && value.size() == 1) {
        if (!value.begin()->is_null())
            return make_error(ErrorKind::InvalidData,
                "invalid type: " + describe_json(*value.begin()) + ", expected unit variant");
        word = &value.begin().key();
    } else {
        return make_error(ErrorKind::InvalidData,
            "invalid type: " + describe_json(value) + ", expected enum " + std::string(enum_name));
    }
    // The comparison is exact, including case, and the first equal entry wins.
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i] == *word)
            return i;
    std::string message = "unknown variant `" + printable_excerpt(*word) + "`, expected one of ";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i)
            message += ", ";
        message += "`" + std::string(words[i]) + "`";
    }
    return make_error(ErrorKind::InvalidData, std::move(message));
}

} // namespace tavrik_common
