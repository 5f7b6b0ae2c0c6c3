// Reading members of JSON objects into records, with errors that name the
// key. Internal to the markdown library.
#pragma once

#include "tavrik_common/json.h"
#include "tavrik_common/result.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_markdown::detail {

using tavrik_common::ErrorKind;
using tavrik_common::Json;
using tavrik_common::make_error;
using tavrik_common::Result;

// Nesting deeper than any record of ours; refusing it keeps the recursive
// writers and comparisons away from untrusted depth.
inline constexpr std::size_t MAX_JSON_DEPTH = 256;

// The longest JSON text of one comment line that is read at all. The lines we
// write are far shorter (a task marker's badge fields included); a longer one
// is taken for ordinary text, so that one huge line cannot stall the reading
// of a note.
inline constexpr std::size_t MAX_COMMENT_JSON_BYTES = 1 << 20;

// The options with which the comment lines of notes are read: nesting capped,
// a key given twice taken as the JSON reader gives it (the last one).
inline tavrik_common::ParseOptions comment_parse_options()
{
    tavrik_common::ParseOptions options;
    options.reject_duplicate_keys = false;
    options.max_depth = MAX_JSON_DEPTH;
    return options;
}

inline std::string quoted_key(std::string_view key)
{
    return "key " + tavrik_common::json_string(key);
}

inline Result<const Json*> required_member(const Json& object, std::string_view key)
{
    auto it = object.find(key);
    if (it == object.end())
        return make_error(ErrorKind::InvalidData, "missing " + quoted_key(key));
    return &*it;
}

inline Result<std::string> required_string(const Json& object, std::string_view key)
{
    const Json* member = TAVRIK_TRY(required_member(object, key));
    if (!member->is_string())
        return make_error(ErrorKind::InvalidData, quoted_key(key) + " must be a string");
    return member->get<std::string>();
}

inline Result<bool> required_bool(const Json& object, std::string_view key)
{
    const Json* member = TAVRIK_TRY(required_member(object, key));
    if (!member->is_boolean())
        return make_error(ErrorKind::InvalidData, quoted_key(key) + " must be a boolean");
    return member->get<bool>();
}

// Absent: the fallback; null or another type: an error.
inline Result<bool> optional_bool(const Json& object, std::string_view key, bool fallback)
{
    auto it = object.find(key);
    if (it == object.end())
        return fallback;
    if (!it->is_boolean())
        return make_error(ErrorKind::InvalidData, quoted_key(key) + " must be a boolean");
    return it->get<bool>();
}

// Absent or null: nothing.
inline Result<std::optional<std::string>> optional_string(const Json& object, std::string_view key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::optional<std::string>();
    if (!it->is_string())
        return make_error(ErrorKind::InvalidData, quoted_key(key) + " must be a string");
    return std::optional<std::string>(it->get<std::string>());
}

// A JSON integer (no fraction, no exponent) from 0 to 2^32 - 1.
inline std::optional<std::uint32_t> as_u32(const Json& value)
{
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n <= std::numeric_limits<std::uint32_t>::max())
            return static_cast<std::uint32_t>(n);
    } else if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n >= 0 && n <= std::numeric_limits<std::uint32_t>::max())
            return static_cast<std::uint32_t>(n);
    }
    return std::nullopt;
}

// Absent or null: nothing.
inline Result<std::optional<std::uint32_t>> optional_u32(const Json& object, std::string_view key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::optional<std::uint32_t>();
    auto n = as_u32(*it);
    if (!n)
        return make_error(ErrorKind::InvalidData,
            quoted_key(key) + " must be a whole number from 0 to 4294967295");
    return std::optional<std::uint32_t>(*n);
}

// Absent: empty; null or anything but an array of strings: an error.
inline Result<std::vector<std::string>> optional_string_list(const Json& object, std::string_view key)
{
    std::vector<std::string> list;
    auto it = object.find(key);
    if (it == object.end())
        return list;
    if (!it->is_array())
        return make_error(ErrorKind::InvalidData, quoted_key(key) + " must be an array of strings");
    list.reserve(it->size());
    for (const auto& element : *it) {
        if (!element.is_string())
            return make_error(ErrorKind::InvalidData, quoted_key(key) + " must be an array of strings");
        list.push_back(element.get<std::string>());
    }
    return list;
}

// The member is the JSON integer `expected`: 1.0 and "1" are not 1.
inline bool is_integer(const Json& object, std::string_view key, std::uint64_t expected)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return false;
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>() == expected;
    auto n = it->get<std::int64_t>();
    return n >= 0 && static_cast<std::uint64_t>(n) == expected;
}

inline bool is_integer_one(const Json& object, std::string_view key)
{
    return is_integer(object, key, 1);
}

} // namespace tavrik_markdown::detail
