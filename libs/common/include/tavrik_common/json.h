// JSON text in this system's exact forms. Values are nlohmann::ordered_json,
// so object keys keep their insertion order; the writer here replaces
// nlohmann's `dump`, whose number forms differ from the ones files rely on.
#pragma once

#include "tavrik_common/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrik_common {

using Json = nlohmann::ordered_json;

// How a non-integral number is laid out. The digits are always the shortest
// that read back to the same value; with d.ddd × 10^e, plain decimal notation
// is used when plain_min_exponent <= e <= plain_max_exponent, exponent
// notation ("1.5e-7") otherwise. A whole value in plain notation ends in ".0".
struct NumberStyle {
    int plain_min_exponent = -5;
    int plain_max_exponent = 15;
    // "1e+20" rather than "1e20".
    bool exponent_plus_sign = true;
};

// Finite values only; a NaN or an infinity is written as "null".
std::string format_double(double value, const NumberStyle& style = {});
// The shortest digits that read back as the same 32-bit float.
std::string format_float(float value, const NumberStyle& style = {});

// Appends `text` as a JSON string: quotation mark and backslash escaped,
// \b \t \n \f \r, other control characters as \u00xx (lowercase hex), every
// other byte as it is.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

// Compact JSON text: no blanks. Integers in plain decimal, floating values by
// `style`.
std::string write_compact(const Json& value, const NumberStyle& style = {});
// Pretty JSON text: two-space indentation, "key": value, empty containers as
// {} and [], no final line break.
std::string write_pretty(const Json& value, const NumberStyle& style = {});

// Rewrites every "--" (left to right, without overlap) as "\u002d\u002d" so that
// JSON text can stand inside an HTML comment; JSON readers turn it back.
std::string escape_comment_dashes(std::string_view json_text);
// The compact text of `value` with its dashes escaped: the JSON part of the
// one-line metadata comments.
std::string write_comment_json(const Json& value, const NumberStyle& style = {});

struct ParseOptions {
    // Refuse an object that names one key twice (nlohmann would keep the last).
    bool reject_duplicate_keys = true;
    // Refuse a leading UTF-8 byte-order mark (nlohmann would skip it).
    bool reject_byte_order_mark = true;
    // Refuse nesting deeper than this; 0: DEFAULT_MAX_DEPTH (json_read.h).
    std::size_t max_depth = 0;
};

// Reads exactly one JSON value, with optional white space around it. Errors
// are InvalidData; a duplicate key's message is `duplicate key "<key>"`.
Result<Json> parse_json(std::string_view text, const ParseOptions& options = {});

// Value equality in which integers and floating values differ (1 is not 1.0)
// and object members compare in any order. Signed and unsigned integers of
// the same value are equal.
bool json_equal(const Json& a, const Json& b);

} // namespace tavrik_common
