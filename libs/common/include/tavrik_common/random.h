// Random identifiers from the operating system's cryptographic source
// (through OpenSSL). Safe to call from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrik_common {

// Fills `out` with random bytes; aborts if the random source fails, which
// leaves no safe way to make identifiers.
void random_bytes(std::span<std::uint8_t> out);

// A version 4 UUID: 16 random bytes with the version and variant bits set.
std::array<std::uint8_t, 16> uuid_v4_bytes();
// Fills `out` with fresh version 4 UUIDs, drawing the random bytes for all of
// them at once: much cheaper than one draw each when many are made together.
void uuid_v4_fill(std::span<std::array<std::uint8_t, 16>> out);
// The 36-character hyphenated lowercase form.
std::string uuid_v4();
// The 32 lowercase hexadecimal digits of a fresh UUID, without hyphens.
std::string uuid_v4_simple();
// The 16 bytes of a UUID written in one of its text forms: hyphenated
// (8-4-4-4-12 digits), 32 plain digits, either of these in braces, or the
// hyphenated form after "urn:uuid:" (any case); hex digits of either case.
// Nothing for any other text. Any version or variant is accepted.
std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text);
// `prefix` + 32 hex digits of a fresh UUID: new_identifier("doc_").
std::string new_identifier(std::string_view prefix);

// `length` characters drawn from [A-Za-z0-9]: the random part of temporary names.
std::string random_alphanumeric(std::size_t length);

std::string to_hex(std::span<const std::uint8_t> bytes);
// to_hex of `bytes` appended to `out`, without a temporary string.
void append_hex(std::string& out, std::span<const std::uint8_t> bytes);
// The value of one hexadecimal digit (either case), or -1 for any other character.
constexpr int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace tavrik_common
