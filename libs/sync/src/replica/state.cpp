/*
 * Turns a replica State into one JSON text and back, and packs Automerge documents into the base64
 * strings that such a state holds as text. Writing goes through one serializer that hands its
 * growing buffer to a callback: write_state lets the buffer grow into the result, while
 * detail::write_state_to empties it into a file piece by piece. Reading is a recursive descent
 * over the bytes that fills the records directly, without building a JSON tree first, and throws
 * on the first error; read_state turns that into an Error with line and column. The member names
 * spelled out by the serializer and the name tables in the reader have to stay in step, or a state
 * written here will not load.
 */
#include "tavrik_sync/replica.h"

#include "writing.h"

#include "tavrik_automerge/automerge.h"
#include "tavrik_common/digest.h"
#include "tavrik_common/json_read.h"
#include "tavrik_common/unicode.h"
#include "tavrik_platform/fs.h"

#include <charconv>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>

namespace tavrik_sync::replica {

namespace {

// ---- Writing ---------------------------------------------------------------

// Escapes as the common writer does, but copies unescaped runs whole: the
// document texts make up nearly all of a state file.
void append_string(std::string& out, std::string_view text)
{
    static constexpr char HEX[] = "0123456789abcdef";
    out.push_back('"');
    // Start of the bytes not yet copied to `out`. The fast loops below move only `i`, so whatever
    // they pass over stays in the pending run.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
#if defined(__SSE2__)
        // Sixteen bytes at a time while none of them needs escaping.
        while (i + 16 <= text.size()) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
            // An unsigned byte equals min(byte, 0x1f) exactly when it is at most 0x1f: 0x0a stays
            // 0x0a and matches, 0xc3 becomes 0x1f and does not. A signed comparison would take
            // UTF-8 bytes from 0x80 up for control characters.
            const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(0x1f)), block);
            const __m128i quote = _mm_cmpeq_epi8(block, _mm_set1_epi8('"'));
            const __m128i backslash = _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'));
            if (_mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))) != 0)
                break;
            i += 16;
        }
#endif
        // Eight bytes at a time while none of them needs escaping: a word
        // with no byte below 0x20, no '"' and no '\\'.
        constexpr std::uint64_t ONES = 0x0101010101010101ull;
        constexpr std::uint64_t HIGH = 0x8080808080808080ull;
        // Also finishes what the sixteen-byte loop leaves, so that fewer than eight bytes at the
        // end of a clean text are looked at one by one.
        while (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            // The XOR turns each matching byte into zero, so that looking for a quotation mark
            // becomes looking for a zero byte.
            const std::uint64_t quote = word ^ (ONES * '"');
            const std::uint64_t backslash = word ^ (ONES * '\\');
            // Subtracting sets the top bit of a byte that was too small, and `& ~word` drops bytes
            // that had it set already. A borrow can also mark the byte above a real match, but
            // never without a real match below it, so the word is zero exactly when nothing needs
            // escaping. Only that zero test may be relied on, not the position of the bits.
            const std::uint64_t found
                = (((word - ONES * 0x20) & ~word) | ((quote - ONES) & ~quote) | ((backslash - ONES) & ~backslash))
                & HIGH;
            if (found)
                break;
            i += 8;
        }
        // The block loops can stop exactly at the end of the text, where reading text[i] would be
        // out of range.
        if (i >= text.size())
            break;
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\')
            continue;
        // Copies the clean bytes before this one, then starts the next run behind it. For a"b the
        // quotation mark is at 1: "a" is copied, the escape follows, and `run` becomes 2, so b is
        // left for the next copy.
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            out += "\\u00";
            out.push_back(HEX[byte >> 4]);
            out.push_back(HEX[byte & 15]);
        }
    }
    // The last run, which is the whole text if nothing was escaped and empty if the last byte was.
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

// An absent text becomes null and an empty one becomes "", so the two stay distinct when read back
// through optional_string.
void append_optional(std::string& out, const std::optional<std::string>& text)
{
    if (text)
        append_string(out, *text);
    else
        out += "null";
}

void append_number(std::string& out, std::uint64_t number) { out += std::to_string(number); }

// Starts with a comma, so it cannot write the first member of an object; those are spelled out in
// the literals. The key is copied without escaping and must not contain a quotation mark, a
// backslash or a control character.
void append_key(std::string& out, std::string_view key)
{
    out.push_back(',');
    out.push_back('"');
    out.append(key);
    out += "\":";
}

void append_intent(std::string& out, const Intent& intent)
{
    out += "{\"actions\":[";
    for (std::size_t i = 0; i < intent.actions.size(); ++i) {
        const Action& action = intent.actions[i];
        if (i)
            out.push_back(',');
        out += "{\"path\":";
        append_string(out, action.path);
        append_key(out, "expected");
        append_optional(out, action.expected);
        append_key(out, "bytes");
        append_optional(out, action.bytes);
        append_key(out, "directory");
        // The literal also closes the action's object, so `directory` has to stay the last member
        // written.
        out += action.directory ? "true}" : "false}";
    }
    out += "],\"doc\":";
    append_string(out, intent.doc);
    append_key(out, "path");
    append_optional(out, intent.path);
    append_key(out, "hash");
    append_optional(out, intent.hash);
    out.push_back('}');
}

// A hint for the reservation in write_state, not a bound. Escapes lengthen the text and pending
// operations are not counted; if the guess is too low the string simply grows. The constants stand
// for keys, punctuation and the short fields.
std::size_t estimated_size(const State& state)
{
    std::size_t size = 4096;
    for (const auto& [id, file] : state.files) {
        size += id.size() + file.doc.size() + file.disk_doc.size() + 256;
        if (file.intent) {
            size += file.intent->doc.size();
            for (const Action& action : file.intent->actions)
                size += action.path.size() + (action.bytes ? action.bytes->size() : 0) + 128;
        }
    }
    for (const auto& [hash, chunks] : state.chunks)
        for (const auto& [index, part] : chunks.parts)
            size += part.size() + 32;
    return size;
}

// ---- Reading ---------------------------------------------------------------

// Thrown inside the reader only; read_state turns it into its error.
struct Failure {
    // Without a position; read_state appends line and column.
    std::string message;
    // Byte offset into the text being read.
    std::size_t offset;
};

// Nesting beyond this is refused rather than risking the stack on a hostile
// file; the records themselves need five levels.
constexpr int MAX_DEPTH = 128;

// A single-use parser over a text it does not own, which has to outlive it. Methods that read a
// value begin with peek(), which skips blanks; literal, string_body and number_token expect m_pos
// to stand on their first character already. Each leaves m_pos just behind what it consumed.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    State state()
    {
        State state = read_state_record();
        skip_blank();
        // Only blanks may follow the record, so two states written one after the other are
        // refused.
        if (m_pos != m_text.size())
            fail("trailing characters");
        return state;
    }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
    // Containers open at the moment; changed only by Depth.
    int m_depth = 0;

    // Reports the current position. fail_at is for tokens already consumed, where the error should
    // point at their start.
    [[noreturn]] void fail(std::string message) const { throw Failure { std::move(message), m_pos }; }
    [[noreturn]] void fail_at(std::string message, std::size_t offset) const
    {
        throw Failure { std::move(message), offset };
    }

    void skip_blank()
    {
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            ++m_pos;
        }
    }

    // Returns the next character that is not blank without consuming it. The end of the text fails
    // here, so callers may step over the returned character without a bounds check of their own.
    char peek()
    {
        skip_blank();
        if (m_pos >= m_text.size())
            fail("EOF while parsing a value");
        return m_text[m_pos];
    }

    void expect(char c, const char* what)
    {
        if (peek() != c)
            fail(std::string("expected ") + what);
        ++m_pos;
    }

    void literal(std::string_view word)
    {
        // substr shortens itself at the end of the text, so a cut-off "tru" compares unequal
        // instead of being read past its end. What follows the word is not looked at: in "nullx"
        // the x fails at the caller's next check for a comma or a bracket.
        if (m_text.substr(m_pos, word.size()) != word)
            fail("expected ident");
        m_pos += word.size();
    }

    // A value of the wrong type: read it whole to name it as the error does.
    [[noreturn]] void wrong_type(const char* expected)
    {
        // Taken before the value is consumed, so the error points at its start. If the value
        // itself is malformed, generic() throws its own syntax error and the type error is never
        // reached.
        const std::size_t at = m_pos;
        Json value = generic();
        fail_at("invalid type: " + tavrik_common::describe_json(value) + ", expected " + expected, at);
    }

    // ---- Scalars

    unsigned hex4()
    {
        // One check covers the four reads in the loop.
        if (m_pos + 4 > m_text.size())
            fail("EOF while parsing a string");
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            char c = m_text[m_pos++];
            // Makes room for the next digit: "00e9" runs through 0, 0, 0xe and ends as 0xe9.
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= unsigned(c - 'A' + 10);
            else
                fail("invalid escape");
        }
        return value;
    }

    // At the opening quotation mark.
    std::string string_body()
    {
        ++m_pos;
        std::string out;
        for (;;) {
            // Bytes up to the next quotation mark, backslash or control character are checked and
            // copied in one go.
            std::size_t run = m_pos;
            while (m_pos < m_text.size()) {
                const auto byte = static_cast<unsigned char>(m_text[m_pos]);
                if (byte == '"' || byte == '\\' || byte < 0x20)
                    break;
                ++m_pos;
            }
            const std::string_view piece = m_text.substr(run, m_pos - run);
            // Checking piece by piece is enough: a piece ends at an ASCII byte or at the end of
            // the text, and an ASCII byte never lies inside a valid multi-byte sequence.
            if (!tavrik_common::unicode::valid_utf8(piece))
                fail_at("invalid unicode code point", run);
            out.append(piece);
            if (m_pos >= m_text.size())
                fail("EOF while parsing a string");
            const char c = m_text[m_pos++];
            if (c == '"')
                return out;
            if (c != '\\')
                fail("control character (\\u0000-\\u001F) found while parsing a string");
            if (m_pos >= m_text.size())
                fail("EOF while parsing a string");
            switch (m_text[m_pos++]) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                char32_t point = hex4();
                // A low surrogate is valid only as the second half of a pair, which is consumed
                // below, so one met here stands alone.
                if (point >= 0xDC00 && point <= 0xDFFF)
                    fail("lone leading surrogate in hex escape");
                if (point >= 0xD800 && point <= 0xDBFF) {
                    if (m_text.substr(m_pos, 2) != "\\u")
                        fail("lone leading surrogate in hex escape");
                    m_pos += 2;
                    const unsigned low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF)
                        fail("lone leading surrogate in hex escape");
                    point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
                }
                tavrik_common::unicode::append_utf8(out, point);
                break;
            }
            default:
                fail("invalid escape");
            }
        }
    }

    // `expected` is used only to word the error when the value has another type.
    std::string string(const char* expected = "a string")
    {
        if (peek() != '"')
            wrong_type(expected);
        return string_body();
    }

    std::optional<std::string> optional_string()
    {
        // No other JSON value begins with n, so one character decides; a misspelt null then fails
        // in literal().
        if (peek() == 'n') {
            literal("null");
            return std::nullopt;
        }
        return string();
    }

    bool boolean()
    {
        const char c = peek();
        if (c == 't') {
            literal("true");
            return true;
        }
        if (c == 'f') {
            literal("false");
            return false;
        }
        wrong_type("a boolean");
    }

    // The extent of a JSON number starting here, checked against the grammar.
    struct NumberToken {
        // A view into the input, not a copy.
        std::string_view text;
        // False as soon as there is a fraction or an exponent, so 1.0 and 1e2 do not count as
        // integral.
        bool integral;
        bool negative;
    };

    NumberToken number_token()
    {
        const std::size_t start = m_pos;
        auto digit = [&] { return m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9'; };
        bool negative = false;
        if (m_pos < m_text.size() && m_text[m_pos] == '-') {
            negative = true;
            ++m_pos;
        }
        if (!digit())
            fail("invalid number");
        // Nothing may follow a leading zero in the integer part. For "01" the token ends after the
        // 0, and the caller fails on the 1 where it wants a comma or a closing bracket.
        if (m_text[m_pos] == '0')
            ++m_pos;
        else
            while (digit())
                ++m_pos;
        bool integral = true;
        if (m_pos < m_text.size() && m_text[m_pos] == '.') {
            integral = false;
            ++m_pos;
            if (!digit())
                fail("invalid number");
            while (digit())
                ++m_pos;
        }
        if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
            integral = false;
            ++m_pos;
            if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-'))
                ++m_pos;
            if (!digit())
                fail("invalid number");
            while (digit())
                ++m_pos;
        }
        return { m_text.substr(start, m_pos - start), integral, negative };
    }

    // Reads an integer from 0 to `max`; `width` names the type in the errors. Anything written
    // with a fraction or an exponent is refused, even 5.0.
    std::uint64_t unsigned_number(std::uint64_t max, const char* width)
    {
        const char c = peek();
        if (c != '-' && (c < '0' || c > '9'))
            wrong_type(width);
        const std::size_t at = m_pos;
        NumberToken token = number_token();
        if (!token.integral)
            fail_at("invalid type: floating point `" + std::string(token.text) + "`, expected " + width, at);
        std::uint64_t value = 0;
        // from_chars takes no minus sign for an unsigned type, so it is stepped over here; the
        // check below then refuses the number, -0 included.
        auto [end, error] = std::from_chars(token.text.data() + (token.negative ? 1 : 0),
            token.text.data() + token.text.size(), value);
        // `error` catches what does not fit 64 bits, `max` what does not fit the caller's type:
        // with a u32 limit, 4294967296 parses well but is above 4294967295.
        if (token.negative || error != std::errc() || value > max)
            fail_at("invalid value: integer `" + std::string(token.text) + "`, expected " + width, at);
        return value;
    }

    // ---- Generic values (payloads, skipped members)

    struct Depth {
        // Counts one container for as long as the guard lives, on every way out of the scope. The
        // 128th nested level still passes and the 129th fails. If the constructor throws, the
        // destructor does not run and the count stays raised, which does not matter because the
        // Failure ends the whole read.
        Reader& reader;
        explicit Depth(Reader& r) : reader(r)
        {
            if (++reader.m_depth > MAX_DEPTH)
                reader.fail("recursion limit exceeded");
        }
        ~Depth() { --reader.m_depth; }
    };

    // Reads a value of any type. Members with unknown names go through here too, so even a value
    // that is thrown away must be well-formed JSON and within the depth limit.
    Json generic()
    {
        const char c = peek();
        switch (c) {
        case '"':
            return string_body();
        case 't':
            literal("true");
            return true;
        case 'f':
            literal("false");
            return false;
        case 'n':
            literal("null");
            return nullptr;
        case '[': {
            Depth depth(*this);
            ++m_pos;
            Json array = Json::array();
            // The empty array is settled before the loop, so a value is required after every
            // comma: in [1,] the closing bracket reaches generic() and fails as "expected value".
            if (peek() == ']') {
                ++m_pos;
                return array;
            }
            for (;;) {
                array.push_back(generic());
                if (peek() == ',') {
                    ++m_pos;
                    continue;
                }
                expect(']', "`,` or `]`");
                return array;
            }
        }
        case '{': {
            Depth depth(*this);
            ++m_pos;
            Json object = Json::object();
            if (peek() == '}') {
                ++m_pos;
                return object;
            }
            for (;;) {
                std::string key = key_string();
                // A repeated key replaces the earlier value here, whereas a known member repeated
                // in a record is an error.
                object[key] = generic();
                if (peek() == ',') {
                    ++m_pos;
                    continue;
                }
                expect('}', "`,` or `}`");
                return object;
            }
        }
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                NumberToken token = number_token();
                // Integers stay integers as long as they fit 64 bits, because a double would lose
                // digits above 2^53. One that is too large, such as 18446744073709551616, falls
                // through to the double below.
                if (token.integral) {
                    if (token.negative) {
                        std::int64_t value = 0;
                        auto [end, error]
                            = std::from_chars(token.text.data(), token.text.data() + token.text.size(), value);
                        if (error == std::errc())
                            return value;
                    } else {
                        std::uint64_t value = 0;
                        auto [end, error]
                            = std::from_chars(token.text.data(), token.text.data() + token.text.size(), value);
                        if (error == std::errc())
                            return value;
                    }
                }
                double value = 0;
                auto [end, error] = std::from_chars(token.text.data(), token.text.data() + token.text.size(), value);
                // A number beyond the range of a double, such as 1e999, is refused rather than
                // turned into infinity.
                if (error != std::errc())
                    fail("number out of range");
                return value;
            }
            fail("expected value");
        }
    }

    // ---- Records

    std::string key_string()
    {
        if (peek() != '"')
            fail("key must be a string");
        std::string key = string_body();
        expect(':', "`:`");
        return key;
    }

    // Runs `field(key)` for every member of an object; `field` returns
    // false for a key it does not know, whose value is then skipped.
    template<typename Field>
    void members(const char* expected, Field&& field)
    {
        if (peek() != '{')
            wrong_type(expected);
        Depth depth(*this);
        ++m_pos;
        if (peek() == '}') {
            ++m_pos;
            return;
        }
        for (;;) {
            const std::string key = key_string();
            // `field` must consume the value completely when it returns true and must not move
            // m_pos when it returns false; otherwise the comma check below looks at the wrong
            // place.
            if (!field(key))
                (void)generic();
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            expect('}', "`,` or `}`");
            return;
        }
    }

    // The fields of one record: which were seen, and the check at its end.
    template<std::size_t N>
    struct Fields {
        Reader& reader;
        // The position of a name here is the number take() returns, and the switches in the record
        // readers rely on it: reordering a table means renumbering the cases.
        const std::string_view (&names)[N];
        // Runs parallel to `names`; a false entry means the member may be left out and the record
        // keeps its default.
        const bool (&required)[N];
        bool seen[N] = {};

        // The index of `key`, or N for an unknown one; a repeat fails.
        std::size_t take(std::string_view key)
        {
            for (std::size_t i = 0; i < N; ++i)
                if (names[i] == key) {
                    // Fails before the repeated value is read, so the first one is never
                    // overwritten.
                    if (seen[i])
                        reader.fail("duplicate field `" + std::string(key) + "`");
                    seen[i] = true;
                    return i;
                }
            return N;
        }
        // To be called once members() has returned, when the whole object has been read. If
        // several fields are missing, the first in table order is reported.
        void finish() const
        {
            for (std::size_t i = 0; i < N; ++i)
                if (required[i] && !seen[i])
                    reader.fail("missing field `" + std::string(names[i]) + "`");
        }
    };

    template<typename Item, typename Read>
    std::vector<Item> list(const char* expected, Read&& read)
    {
        // `read` consumes exactly one item; commas, brackets and depth are handled here.
        if (peek() != '[')
            wrong_type(expected);
        Depth depth(*this);
        ++m_pos;
        std::vector<Item> items;
        if (peek() == ']') {
            ++m_pos;
            return items;
        }
        for (;;) {
            items.push_back(read());
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            expect(']', "`,` or `]`");
            return items;
        }
    }

    Binding binding()
    {
        static constexpr std::string_view NAMES[] = { "server", "user_id", "notebook_id", "role" };
        static constexpr bool REQUIRED[] = { true, true, true, true };
        Binding binding;
        // The number has to equal the length of both tables, since they are bound as arrays of
        // that size; a mismatch does not compile. The tables are static because Fields keeps only
        // references to them.
        Fields<4> fields { *this, NAMES, REQUIRED };
        members("struct Binding", [&](const std::string& key) {
            switch (fields.take(key)) {
            case 0: binding.server = string(); return true;
            case 1: binding.user_id = string(); return true;
            case 2: binding.notebook_id = string(); return true;
            case 3: binding.role = string(); return true;
            default: return false;
            }
        });
        fields.finish();
        return binding;
    }

    Action action()
    {
        static constexpr std::string_view NAMES[] = { "path", "expected", "bytes", "directory" };
        // `expected` and `bytes` may be missing, which reads the same as null. append_intent
        // writes them in either case.
        static constexpr bool REQUIRED[] = { true, false, false, true };
        Action action;
        Fields<4> fields { *this, NAMES, REQUIRED };
        members("struct Action", [&](const std::string& key) {
            switch (fields.take(key)) {
            case 0: action.path = string(); return true;
            case 1: action.expected = optional_string(); return true;
            case 2: action.bytes = optional_string(); return true;
            case 3: action.directory = boolean(); return true;
            default: return false;
            }
        });
        fields.finish();
        return action;
    }

    std::optional<Intent> intent()
    {
        // null means there is no intent. An object must at least have `actions` and `doc`, though
        // the list of actions may be empty.
        if (peek() == 'n') {
            literal("null");
            return std::nullopt;
        }
        static constexpr std::string_view NAMES[] = { "actions", "doc", "path", "hash" };
        static constexpr bool REQUIRED[] = { true, true, false, false };
        Intent intent;
        Fields<4> fields { *this, NAMES, REQUIRED };
        members("struct Intent", [&](const std::string& key) {
            switch (fields.take(key)) {
            case 0: intent.actions = list<Action>("a sequence", [&] { return action(); }); return true;
            case 1: intent.doc = string(); return true;
            case 2: intent.path = optional_string(); return true;
            case 3: intent.hash = optional_string(); return true;
            default: return false;
            }
        });
        fields.finish();
        return intent;
    }

    FileReplica file_replica()
    {
        static constexpr std::string_view NAMES[] = { "doc", "disk_doc", "disk_path", "disk_hash", "intent" };
        // Only the two documents are required; a missing path, hash or intent is the same as a
        // null one.
        static constexpr bool REQUIRED[] = { true, true, false, false, false };
        FileReplica file;
        Fields<5> fields { *this, NAMES, REQUIRED };
        members("struct FileReplica", [&](const std::string& key) {
            switch (fields.take(key)) {
            case 0: file.doc = string(); return true;
            case 1: file.disk_doc = string(); return true;
            case 2: file.disk_path = optional_string(); return true;
            case 3: file.disk_hash = optional_string(); return true;
            case 4: file.intent = intent(); return true;
            default: return false;
            }
        });
        fields.finish();
        return file;
    }

    Operation operation()
    {
        static constexpr std::string_view NAMES[] = { "operation_id", "local_sequence", "payload" };
        static constexpr bool REQUIRED[] = { true, true, true };
        Operation operation;
        Fields<3> fields { *this, NAMES, REQUIRED };
        members("struct Operation", [&](const std::string& key) {
            switch (fields.take(key)) {
            case 0: operation.operation_id = string(); return true;
            case 1: operation.local_sequence = string(); return true;
            // Any JSON value is accepted, null included, as long as the key is there.
            case 2: operation.payload = generic(); return true;
            default: return false;
            }
        });
        fields.finish();
        return operation;
    }

    // Object keys in JSON are strings, so the index arrives quoted. The whole key has to be
    // digits: for "12x" from_chars stops at the x and the key is refused. `at` is where the error
    // will point.
    std::uint64_t part_index(const std::string& key, std::size_t at)
    {
        std::uint64_t index = 0;
        auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), index);
        if (key.empty() || error != std::errc() || end != key.data() + key.size())
            fail_at("invalid value: string " + tavrik_common::json_string(key) + ", expected u64", at);
        return index;
    }

    Chunks chunks()
    {
        static constexpr std::string_view NAMES[] = { "entity", "count", "parts" };
        static constexpr bool REQUIRED[] = { true, true, true };
        Chunks chunks;
        Fields<3> fields { *this, NAMES, REQUIRED };
        members("struct Chunks", [&](const std::string& key) {
            switch (fields.take(key)) {
            case 0: chunks.entity = string(); return true;
            // Not compared with the number of parts, so a set with fewer parts than its count
            // reads back just as it was written.
            case 1: chunks.count = unsigned_number(UINT64_MAX, "u64"); return true;
            case 2:
                chunks.parts.clear();
                members("a map", [&](const std::string& index) {
                    const std::uint64_t at = part_index(index, m_pos);
                    // "7" and "07" give the same index; the later part then replaces the earlier
                    // one.
                    chunks.parts.insert_or_assign(at, string());
                    return true;
                });
                return true;
            default: return false;
            }
        });
        fields.finish();
        return chunks;
    }

    State read_state_record()
    {
        static constexpr std::string_view NAMES[]
            = { "version", "binding", "device_id", "cursor", "sequence", "files", "pending", "chunks", "published" };
        // Every member is required, so an older or shorter record without one of them fails
        // instead of being filled with defaults.
        static constexpr bool REQUIRED[] = { true, true, true, true, true, true, true, true, true };
        State state;
        Fields<9> fields { *this, NAMES, REQUIRED };
        members("struct State", [&](const std::string& key) {
            switch (fields.take(key)) {
            // The limit keeps the cast from cutting bits off. The number itself is not judged
            // here; any u32 is passed on to the caller.
            case 0: state.version = std::uint32_t(unsigned_number(UINT32_MAX, "u32")); return true;
            case 1: state.binding = binding(); return true;
            case 2: state.device_id = string(); return true;
            case 3: state.cursor = string(); return true;
            case 4: state.sequence = unsigned_number(UINT64_MAX, "u64"); return true;
            case 5:
                members("a map", [&](const std::string& id) {
                    // Entity ids are free keys and not checked by Fields: a repeated id keeps the
                    // later record.
                    state.files.insert_or_assign(id, file_replica());
                    return true;
                });
                return true;
            case 6: state.pending = list<Operation>("a sequence", [&] { return operation(); }); return true;
            case 7:
                members("a map", [&](const std::string& hash) {
                    state.chunks.insert_or_assign(hash, chunks());
                    return true;
                });
                return true;
            case 8: state.published = boolean(); return true;
            default: return false;
            }
        });
        fields.finish();
        return state;
    }
};

} // namespace

namespace {

// Appends the state's bytes to `out`, calling `flush(out)` after each entity
// and once at the end so that a caller can hand the bytes on in pieces and
// empty `out`; a false answer stops the writing.
template<typename Flush>
bool serialize(const State& state, std::string& out, Flush&& flush)
{
    out += "{\"version\":";
    append_number(out, state.version);
    out += ",\"binding\":{\"server\":";
    append_string(out, state.binding.server);
    append_key(out, "user_id");
    append_string(out, state.binding.user_id);
    append_key(out, "notebook_id");
    append_string(out, state.binding.notebook_id);
    append_key(out, "role");
    append_string(out, state.binding.role);
    out += "},\"device_id\":";
    append_string(out, state.device_id);
    append_key(out, "cursor");
    append_string(out, state.cursor);
    append_key(out, "sequence");
    append_number(out, state.sequence);
    out += ",\"files\":{";
    // A flag rather than a look at the end of `out`, because flush may have emptied the buffer
    // since the last entry.
    bool first = true;
    for (const auto& [id, file] : state.files) {
        if (!first)
            out.push_back(',');
        first = false;
        append_string(out, id);
        out += ":{\"doc\":";
        append_string(out, file.doc);
        append_key(out, "disk_doc");
        append_string(out, file.disk_doc);
        append_key(out, "disk_path");
        append_optional(out, file.disk_path);
        append_key(out, "disk_hash");
        append_optional(out, file.disk_hash);
        append_key(out, "intent");
        if (file.intent)
            append_intent(out, *file.intent);
        else
            out += "null";
        out.push_back('}');
        // The buffer ends after a complete file entry here, but the document is still open: the
        // pieces form valid JSON only when joined in order.
        if (!flush(out))
            return false;
    }
    out += "},\"pending\":[";
    first = true;
    for (const Operation& operation : state.pending) {
        if (!first)
            out.push_back(',');
        first = false;
        out += "{\"operation_id\":";
        append_string(out, operation.operation_id);
        append_key(out, "local_sequence");
        append_string(out, operation.local_sequence);
        append_key(out, "payload");
        // The payload brings its own JSON syntax, so it goes in as it is and not through
        // append_string.
        out += tavrik_common::write_compact(operation.payload);
        out.push_back('}');
    }
    out += "],\"chunks\":{";
    first = true;
    for (const auto& [hash, chunks] : state.chunks) {
        if (!first)
            out.push_back(',');
        first = false;
        append_string(out, hash);
        out += ":{\"entity\":";
        append_string(out, chunks.entity);
        append_key(out, "count");
        append_number(out, chunks.count);
        out += ",\"parts\":{";
        bool first_part = true;
        for (const auto& [index, part] : chunks.parts) {
            if (!first_part)
                out.push_back(',');
            first_part = false;
            // The index is written as a quoted decimal number because an object key must be a
            // string; part_index reads it back.
            out.push_back('"');
            append_number(out, index);
            out += "\":";
            append_string(out, part);
        }
        out += "}}";
    }
    out += "},\"published\":";
    out += state.published ? "true}" : "false}";
    // Pending operations and chunks were added since the last file entry without a flush, so this
    // last buffer can be much larger than the ones before.
    return flush(out);
}

// Pieces of about this size go to the file while the rest is being written.
constexpr std::size_t PIECE = 1 << 20;

} // namespace

std::string write_state(const State& state)
{
    std::string out;
    out.reserve(estimated_size(state));
    // This flush never empties the buffer, so the whole text collects in `out`.
    serialize(state, out, [](std::string&) { return true; });
    return out;
}

Result<void> detail::write_state_to(const State& state, tavrik_platform::File& file)
{
    std::string piece;
    // Room for a buffer just under PIECE plus one more entry of up to that size, so the string has
    // to grow again only for larger entries.
    piece.reserve(PIECE * 2);
    // Success unless a write fails. The callback can only answer true or false, so it leaves the
    // error here.
    Result<void> result;
    bool ok = serialize(state, piece, [&](std::string& out) {
        // Too little for a write yet: the bytes stay in the buffer and the serializer goes on
        // adding to it.
        if (out.size() < PIECE)
            return true;
        if (auto written = file.write_all(out); !written) {
            result = Error::from(written.error());
            return false;
        }
        out.clear();
        // Let the disk start on this piece while the next one is made.
        (void)file.start_writeback();
        return true;
    });
    // The last flush leaves anything shorter than PIECE unwritten, and that tail goes out here.
    // After a failed write `ok` is false and nothing more is attempted; the pieces written before
    // it remain in the file.
    if (ok && !piece.empty()) {
        if (auto written = file.write_all(piece); !written)
            result = Error::from(written.error());
    }
    return result;
}

Result<State> read_state(std::string_view bytes)
{
    try {
        return Reader(bytes).state();
    } catch (const Failure& failure) {
        // position_at gets the same bytes the Reader saw, with the offset held within them. Only
        // Failure is caught, so other exceptions, such as running out of memory, reach the caller.
        const auto at = tavrik_common::position_at(bytes, std::min(failure.offset, bytes.size()));
        return Error(failure.message + " at line " + std::to_string(at.line) + " column " + std::to_string(at.column));
    }
}

std::string save(tavrik_automerge::Document& document) { return tavrik_common::base64_encode(document.save()); }

Result<tavrik_automerge::Document> load(std::string_view text)
{
    // An empty text stands for a new, empty document and is not given to the decoder. Any other
    // text has to pass both strict base64 decoding and the document loader, and the first error is
    // handed on.
    if (text.empty())
        return tavrik_automerge::Document();
    auto bytes = tavrik_common::base64_decode_strict(text);
    if (!bytes)
        return Error::from(bytes.error());
    auto document = tavrik_automerge::Document::load(*bytes);
    if (!document)
        return Error::from(document.error());
    return std::move(*document);
}

// A missing key and a value that is not a string both come back as a successful, empty optional,
// so callers cannot tell them apart. No path here returns an error.
Result<std::optional<std::string>> value(const tavrik_automerge::Document& document, std::string_view key)
{
    auto found = document.get(key);
    if (!found || found->kind != tavrik_automerge::ValueKind::String)
        return std::optional<std::string>();
    return std::optional<std::string>(std::move(found->string));
}

} // namespace tavrik_sync::replica
