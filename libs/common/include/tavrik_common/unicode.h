// Unicode helpers over UTF-8 text. Character properties and case mappings come
// from ICU, in the root locale: results never depend on the process locale.
// Functions that take text expect valid UTF-8 unless they say otherwise.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrik_common::unicode {

bool valid_utf8(std::string_view bytes);
// The message of the InvalidData error for text read where UTF-8 was
// expected, as every reader words it.
inline constexpr std::string_view NOT_UTF8_MESSAGE = "stream did not contain valid UTF-8";
// The first invalid sequence in the words of a strict UTF-8 decoder: its
// length (the longest prefix of a valid sequence, at least one byte) and
// where it starts, or that the text ends inside a sequence. None for valid
// UTF-8 (exactly when valid_utf8 holds).
std::optional<std::string> utf8_error(std::string_view bytes);
// `bytes` as text to show or compare: unchanged when valid, else every byte
// that starts no valid sequence becomes U+FFFD (as next_code_point reads it).
std::string lossy_utf8(std::string_view bytes);

// Decodes the code point at `offset` and advances it; an invalid sequence
// yields U+FFFD and advances one byte.
char32_t next_code_point(std::string_view text, std::size_t& offset);
void append_utf8(std::string& out, char32_t code_point);

bool is_white_space(char32_t c); // the White_Space property
bool is_alphabetic(char32_t c);  // the Alphabetic property
bool is_numeric(char32_t c);     // general category Nd, Nl or No
bool is_ascii_whitespace(char c); // space, tab, line feed, form feed, carriage return
// Equal bytes once ASCII upper case is folded to lower case; other bytes
// compare as they are.
bool equals_ascii_ignoring_case(std::string_view a, std::string_view b);

// Trimming of White_Space characters.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// Trimming of ASCII whitespace.
std::string_view trim_ascii(std::string_view text);
std::string_view trim_ascii_start(std::string_view text);
std::string_view trim_ascii_end(std::string_view text);

// Full case mappings (one character can become several), root locale.
std::string to_lower(std::string_view text);
// to_lower of `text` appended to `out`.
void append_lower(std::string& out, std::string_view text);
std::string to_upper(std::string_view text);

// True when the text is empty or White_Space only.
bool is_blank(std::string_view text);

} // namespace tavrik_common::unicode
