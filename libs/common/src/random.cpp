/*
 * Draws random bytes from OpenSSL and shapes them into version 4 UUIDs, prefixed identifiers and
 * alphanumeric strings, and also writes and reads the hex form of UUIDs. Every random value here
 * comes through random_bytes, which ends the process when the source fails, so its callers have no
 * error to handle. The text forms are built in layers: raw bytes, then 32 hex digits, then hyphens
 * or a prefix.
 */
#include "tavrik_common/random.h"

#include "tavrik_common/unicode.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>

namespace tavrik_common {

void random_bytes(std::span<std::uint8_t> out)
{
    // An empty span may have a null data pointer, so it does not reach OpenSSL.
    if (out.empty())
        return;
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
        std::fputs("tavrik: the random source failed\n", stderr);
        std::abort();
    }
}

void uuid_v4_fill(std::span<std::array<std::uint8_t, 16>> out)
{
    // The arrays are filled below as one flat run of bytes, which works because they have no
    // padding between them.
    static_assert(sizeof(std::array<std::uint8_t, 16>) == 16);
    // Bounded draws keep each request well inside the random source's int size.
    constexpr std::size_t CHUNK = 4096;
    for (std::size_t first = 0; first < out.size(); first += CHUNK) {
        const std::size_t count = std::min(CHUNK, out.size() - first);
        // A full chunk asks for 4096 * 16 = 65536 bytes in one call, instead of one call for each
        // UUID.
        random_bytes(std::span<std::uint8_t>(out[first].data(), count * 16));
    }
    for (auto& bytes : out) {
        // Sets the version to 4 in the high half of byte 6 and the variant to binary 10 in the top
        // two bits of byte 8. 0xAB becomes 0x4B and 0xFF becomes 0xBF; the other 122 bits stay
        // random.
        bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
        bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    }
}

std::array<std::uint8_t, 16> uuid_v4_bytes()
{
    std::array<std::uint8_t, 16> bytes;
    uuid_v4_fill(std::span(&bytes, 1));
    return bytes;
}

void append_hex(std::string& out, std::span<const std::uint8_t> bytes)
{
    // Both digits of every byte value, so that each byte is one lookup.
    static constexpr auto PAIRS = [] {
        constexpr char HEX[] = "0123456789abcdef";
        std::array<char, 512> pairs {};
        for (std::size_t b = 0; b < 256; ++b) {
            pairs[2 * b] = HEX[b >> 4];
            pairs[2 * b + 1] = HEX[b & 0xF];
        }
        return pairs;
    }();
    const std::size_t at = out.size();
    out.resize(at + bytes.size() * 2);
    // Taken after the resize, which may move the string's buffer.
    char* digits = out.data() + at;
    for (std::uint8_t byte : bytes) {
        // The digits of byte b sit at 2 * b: for 0xAF that is 350 and 351, "af".
        std::memcpy(digits, &PAIRS[2 * byte], 2);
        digits += 2;
    }
}

std::string to_hex(std::span<const std::uint8_t> bytes)
{
    std::string out;
    append_hex(out, bytes);
    return out;
}

std::string uuid_v4_simple()
{
    auto bytes = uuid_v4_bytes();
    return to_hex(bytes);
}

std::string uuid_v4()
{
    auto hex = uuid_v4_simple();
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-"
        + hex.substr(20);
}

// Accepts 32 hex digits or the hyphenated 36 characters, either one also in braces, and
// "urn:uuid:" before the hyphenated form. The version and variant bits are not checked.
std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text)
{
    if (text.size() == 45 && unicode::equals_ascii_ignoring_case(text.substr(0, 9), "urn:uuid:"))
        text.remove_prefix(9);
    else if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    else if (text.size() == 34 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 32);
    const bool hyphenated = text.size() == 36;
    if (!hyphenated && text.size() != 32)
        return std::nullopt;
    std::array<std::uint8_t, 16> bytes {};
    std::size_t digit = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (text[i] != '-')
                return std::nullopt;
            continue;
        }
        const int value = hex_digit_value(text[i]);
        if (value < 0)
            return std::nullopt;
        // Each byte takes two digits, high half first: "4b" makes it 4, then 4 << 4 | 11 = 0x4B.
        bytes[digit / 2] = static_cast<std::uint8_t>(bytes[digit / 2] << 4 | value);
        ++digit;
    }
    return bytes;
}

std::string new_identifier(std::string_view prefix)
{
    std::string out(prefix);
    out += uuid_v4_simple();
    return out;
}

// Draws 32 bytes at a time and goes on until enough have passed the test below, so the number of
// draws varies. Bytes left over from the last draw are dropped, and a length of 0 draws nothing.
std::string random_alphanumeric(std::size_t length)
{
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    out.reserve(length);
    while (out.size() < length) {
        std::uint8_t buffer[32];
        random_bytes(buffer);
        for (auto b : buffer) {
            // 62 * 4 = 248: reject the top bytes so that every character is equally likely.
            if (b >= 248)
                continue;
            out.push_back(ALPHABET[b % 62]);
            if (out.size() == length)
                break;
        }
    }
    return out;
}

} // namespace tavrik_common
