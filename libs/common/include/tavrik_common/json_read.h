// Helpers for readers of JSON records: where a value stands in the text it
// was parsed from, and how a value is named in an error. Readers parse the
// whole document first (parse_json) and check the tree afterwards; these let
// their errors still point at a line and a column.
#pragma once

#include "tavrik_common/json.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrik_common {

// One step from a container to a member: an object key or an array index.
using JsonStep = std::variant<std::string, std::size_t>;
using JsonPointer = std::vector<JsonStep>;

// 1-based; the column counts bytes.
struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 1;

    friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

TextPosition position_at(std::string_view text, std::size_t offset);

// Where the value at `pointer` begins in `text`, which must be well-formed
// JSON; the last of repeated keys is taken, as the parser keeps it. When a
// step names nothing, the position of the deepest value found on the way.
TextPosition json_value_position(std::string_view text, const JsonPointer& pointer);

// The first key that an object of `text` (well-formed JSON) names twice,
// with the position of its second occurrence; nothing when every object's
// keys are unique.
struct DuplicateKey {
    std::string key;
    TextPosition position;
};
std::optional<DuplicateKey> first_duplicate_key(std::string_view text);

// Reads a value of an enumeration without data, given its words in variant
// order: a string holding one word exactly, or an object with exactly one
// member whose key is such a word and whose value is null. Gives the
// variant's index, or invalid data "unknown variant `w`, expected one of
// `a`, `b`" (all words in order) or a message naming the wrong shape.
Result<std::size_t> read_unit_variant(const Json& value, std::span<const std::string_view> words,
    std::string_view enum_name);

// The nesting limit of parse_json when none is asked for: values are copied,
// written and compared recursively, so every reading has one. Far beyond any
// record of this system and far within the stack.
inline constexpr std::size_t DEFAULT_MAX_DEPTH = 256;

// At most `max_characters` characters of `bytes` to quote in a message:
// every invalid sequence and every character that is not graphic (controls,
// format characters, separators other than the blank) shown as U+FFFD, and
// "…" after the excerpt when the text goes on.
std::string printable_excerpt(std::string_view bytes, std::size_t max_characters = 32);

// A value as an error names it: `null`, `boolean `true``, `integer `5``,
// `floating point `1.5``, `string "x"`, `sequence`, `map`.
std::string describe_json(const Json& value);

} // namespace tavrik_common
