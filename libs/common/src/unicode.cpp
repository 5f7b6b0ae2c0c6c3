/*
 * Checks, decodes, trims and changes the case of UTF-8 text, with ICU supplying the character
 * properties and the case rules. The decoder next_code_point turns malformed bytes into U+FFFD one
 * byte at a time; the repair and the Unicode trimming are built on it, so they accept any bytes.
 * Changing case tries a fast path on the bytes first and goes through ICU's UTF-16 strings for the
 * rest. Functions with ascii in their name work on single bytes, and the trimming functions return
 * views into the caller's text.
 */
#include "tavrik_common/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstring>
#include <optional>

namespace tavrik_common::unicode {

bool valid_utf8(std::string_view bytes)
{
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        // Eight ASCII bytes at a time: most text is mostly ASCII.
        while (i + 8 <= n) {
            std::uint64_t word;
            // memcpy reads the word at any alignment. A set top bit in any of its bytes means a
            // byte outside ASCII, and the code below then finds it byte by byte.
            std::memcpy(&word, bytes.data() + i, 8);
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        auto b0 = static_cast<unsigned char>(bytes[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        char32_t min;
        char32_t cp;
        if ((b0 & 0xE0) == 0xC0) {
            length = 2;
            // min is the smallest value that needs this many bytes; a smaller one is an overlong
            // form and fails below. 0xC0 0xAF decodes to 0x2F, which is under 0x80.
            min = 0x80;
            cp = b0 & 0x1F;
        } else if ((b0 & 0xF0) == 0xE0) {
            length = 3;
            min = 0x800;
            cp = b0 & 0x0F;
        } else if ((b0 & 0xF8) == 0xF0) {
            length = 4;
            min = 0x10000;
            cp = b0 & 0x07;
        } else {
            return false;
        }
        if (i + length > n)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto b = static_cast<unsigned char>(bytes[i + k]);
            if ((b & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// Describes the first malformed sequence, or gives no value for valid text. It tells a sequence
// cut off by the end of the text from one with a wrong byte: E2 82 at the end is incomplete, while
// E2 28 is an invalid sequence of 1 byte.
std::optional<std::string> utf8_error(std::string_view bytes)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t i = 0;
    while (i < bytes.size()) {
        unsigned char lead = byte(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t width = 0;
        // Limits for the second byte alone; later bytes may be 0x80 to 0xBF. The narrower limits
        // after E0 and F0 shut out overlong forms, after ED surrogates, and after F4 values past
        // U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            width = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            width = 3;
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            width = 4;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        }
        // Counts the bytes that are still fine, starting with the lead. A byte that cannot lead a
        // sequence leaves width at 0, skips the loop and is reported as 1 byte.
        std::size_t valid = 1;
        bool incomplete = false;
        for (; width != 0 && valid < width; ++valid) {
            if (i + valid >= bytes.size()) {
                incomplete = true;
                break;
            }
            unsigned char next = byte(i + valid);
            unsigned char lo = valid == 1 ? low : 0x80;
            unsigned char hi = valid == 1 ? high : 0xBF;
            if (next < lo || next > hi)
                break;
        }
        if (incomplete)
            return "incomplete utf-8 byte sequence from index " + std::to_string(i);
        if (width == 0 || valid < width)
            return "invalid utf-8 sequence of " + std::to_string(valid) + " bytes from index " + std::to_string(i);
        i += width;
    }
    return std::nullopt;
}

// Each byte that next_code_point cannot use becomes its own U+FFFD: E2 82 followed by "A" gives
// two of them and then "A".
std::string lossy_utf8(std::string_view bytes)
{
    if (valid_utf8(bytes))
        return std::string(bytes);
    std::string out;
    std::size_t offset = 0;
    while (offset < bytes.size())
        append_utf8(out, next_code_point(bytes, offset));
    return out;
}

// The offset must be inside the text. It moves past the whole character on success and by one byte
// on failure, so a loop over it always ends and takes up again at the very next byte.
char32_t next_code_point(std::string_view text, std::size_t& offset)
{
    auto b0 = static_cast<unsigned char>(text[offset]);
    if (b0 < 0x80) {
        ++offset;
        return b0;
    }
    std::size_t length = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || offset + length > text.size()) {
        ++offset;
        return 0xFFFD;
    }
    char32_t cp = length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < length; ++k) {
        auto b = static_cast<unsigned char>(text[offset + k]);
        if ((b & 0xC0) != 0x80) {
            ++offset;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // An overlong form, a surrogate or a value past U+10FFFF is no character:
    // read as one, an overlong "\xC0\xAF" would become "/".
    constexpr char32_t SMALLEST[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (cp < SMALLEST[length] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        ++offset;
        return 0xFFFD;
    }
    offset += length;
    return cp;
}

// Does not check cp: a surrogate would come out as three bytes that valid_utf8 rejects.
void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_white_space(char32_t c)
{
    // 0x09 to 0x0D includes the vertical tab, which is_ascii_whitespace leaves out.
    if (c < 0x80)
        return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_alphabetic(char32_t c)
{
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

// Covers more than decimal digits: letter numbers such as Roman numeral signs and other numbers
// such as fractions count as well.
bool is_numeric(char32_t c)
{
    auto category = u_charType(static_cast<UChar32>(c));
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool is_ascii_whitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::string_view trim_start(std::string_view text)
{
    std::size_t offset = 0;
    while (offset < text.size()) {
        // Decodes with a copy of the offset, so the first character that is not white space stays
        // in the result.
        std::size_t next = offset;
        if (!is_white_space(next_code_point(text, next)))
            break;
        offset = next;
    }
    return text.substr(offset);
}

std::string_view trim_end(std::string_view text)
{
    std::size_t end = text.size();
    while (end > 0) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        // Goes back over continuation bytes, to at most four bytes in all, the longest UTF-8
        // character. U+3000 is E3 80 80, so start moves from its last byte to E3.
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4)
            --start;
        std::size_t probe = start;
        char32_t cp = next_code_point(text, probe);
        // If the decoded character does not stop exactly at end, the tail is malformed and
        // trimming stops there.
        if (probe != end || !is_white_space(cp))
            break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text)
{
    return trim_end(trim_start(text));
}

std::string_view trim_ascii_start(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && is_ascii_whitespace(text[i]))
        ++i;
    return text.substr(i);
}

std::string_view trim_ascii_end(std::string_view text)
{
    std::size_t end = text.size();
    while (end > 0 && is_ascii_whitespace(text[end - 1]))
        --end;
    return text.substr(0, end);
}

std::string_view trim_ascii(std::string_view text)
{
    return trim_ascii_end(trim_ascii_start(text));
}

// Only A to Z are folded; bytes outside ASCII must be equal as they are.
bool equals_ascii_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

namespace {
bool is_ascii(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Outside U+0130 (whose full lowercase is two characters) and U+03A3 (whose
// lowercase depends on the context), the root locale's full lowercase mapping of
// a character is its simple mapping, so valid text without those two can be
// lowered one code point at a time, without the UTF-16 round trip. Appends to
// `out`; false, with `out` as it was, for any other text.
bool append_simple_lower(std::string& out, std::string_view text)
{
    const std::size_t size = text.size();
    const std::size_t base = out.size();
    // Reserves one output byte for each input byte. From here on, out keeps room for at least as
    // many bytes as there is input left, and the single-byte path writes without a check of its
    // own because of that.
    out.resize(base + size);
    std::size_t written = base;
    std::size_t offset = 0;
    while (offset < size) {
        // Eight ASCII bytes at a time: each byte from 'A' to 'Z' gains 0x20.
        while (offset + 8 <= size && written + 8 <= out.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + offset, 8);
            constexpr std::uint64_t ONES = 0x0101010101010101ULL;
            constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
            if (word & HIGH)
                break;
            // Adding 0x3F sets the top bit of bytes from 'A' up, and adding 0x25 sets it from '['
            // up, so just the capitals differ in it. Shifted right by 2, that bit is the 0x20 to
            // add. 'G' (0x47) gives 0x86 and 0x6C, and becomes 0x67. Bytes are below 0x80 here, so
            // no sum carries into the next one.
            const std::uint64_t at_least_a = word + ONES * (0x80 - 'A');
            const std::uint64_t above_z = word + ONES * (0x7F - 'Z');
            word |= ((at_least_a ^ above_z) & HIGH) >> 2;
            std::memcpy(out.data() + written, &word, 8);
            offset += 8;
            written += 8;
        }
        if (offset >= size)
            break;
        const auto lead = static_cast<unsigned char>(text[offset]);
        if (lead < 0x80) {
            // The cast wraps bytes below 'A' to large values, so one comparison tests both ends of
            // the range.
            out[written++] = static_cast<char>(lead | (static_cast<unsigned char>(lead - 'A') < 26 ? 0x20 : 0));
            ++offset;
            continue;
        }
        // One multi-byte character, checked as strictly as valid_utf8 does.
        std::size_t length;
        char32_t c;
        char32_t min;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, c = lead & 0x1F, min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, c = lead & 0x0F, min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, c = lead & 0x07, min = 0x10000;
        } else {
            out.resize(base);
            return false;
        }
        bool valid = offset + length <= size;
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto b = static_cast<unsigned char>(text[offset + k]);
            valid = (b & 0xC0) == 0x80;
            c = (c << 6) | (b & 0x3F);
        }
        // Cutting out back to base removes what was written so far, so the caller can start again
        // with the slower path.
        if (!valid || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0x130 || c == 0x3A3) {
            out.resize(base);
            return false;
        }
        offset += length;
        char lowered[4];
        const char32_t l = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
        const std::size_t l_length = l < 0x80 ? 1 : l < 0x800 ? 2 : l < 0x10000 ? 3 : 4;
        if (l_length == 1) {
            lowered[0] = static_cast<char>(l);
        } else if (l_length == 2) {
            lowered[0] = static_cast<char>(0xC0 | (l >> 6));
            lowered[1] = static_cast<char>(0x80 | (l & 0x3F));
        } else if (l_length == 3) {
            lowered[0] = static_cast<char>(0xE0 | (l >> 12));
            lowered[1] = static_cast<char>(0x80 | ((l >> 6) & 0x3F));
            lowered[2] = static_cast<char>(0x80 | (l & 0x3F));
        } else {
            lowered[0] = static_cast<char>(0xF0 | (l >> 18));
            lowered[1] = static_cast<char>(0x80 | ((l >> 12) & 0x3F));
            lowered[2] = static_cast<char>(0x80 | ((l >> 6) & 0x3F));
            lowered[3] = static_cast<char>(0x80 | (l & 0x3F));
        }
        // A lowercase form can be longer than its capital (U+023A is 2 bytes,
        // U+2C65 is 3): keep room for it and one byte per remaining input byte.
        if (written + l_length + (size - offset) > out.size())
            out.resize(written + l_length + (size - offset) + 8);
        for (std::size_t k = 0; k < l_length; ++k)
            out[written++] = lowered[k];
    }
    // A lowercase form can also be shorter, such as U+212A (3 bytes), which becomes "k", so unused
    // room is cut off.
    out.resize(written);
    return true;
}

} // namespace

// Adds to what out already holds. The ICU path handles the context rule for a final sigma, and
// replaces malformed bytes with U+FFFD.
void append_lower(std::string& out, std::string_view text)
{
    if (append_simple_lower(out, text))
        return;
    auto s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result free of the process's language: under Turkish rules "I"
    // would not become "i".
    s.toLower(icu::Locale::getRoot());
    s.toUTF8String(out);
}

std::string to_lower(std::string_view text)
{
    std::string out;
    append_lower(out, text);
    return out;
}

// ASCII text keeps its length, but other text may grow: "ß" becomes "SS".
std::string to_upper(std::string_view text)
{
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    auto s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    s.toUpper(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Empty text counts as blank.
bool is_blank(std::string_view text)
{
    return trim_start(text).empty();
}

} // namespace tavrik_common::unicode
