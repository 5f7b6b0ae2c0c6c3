// The comment lines of notes, "<!-- tavrik:<kind> <json> -->": reading the
// JSON they carry. Internal to the markdown library.
#pragma once

#include "json_fields.h"
#include "lines.h"

#include <optional>
#include <string_view>

namespace tavrik_markdown::detail {

inline constexpr std::string_view COMMENT_SUFFIX = " -->";

// The JSON object between `prefix` and a final " -->" of a trimmed line that
// is at least `prefix` plus 4 bytes long, when it is exactly one JSON value
// (white space around it allowed) and an object whose "v" is the integer
// `version`.
inline std::optional<Json> comment_object(std::string_view trimmed, std::string_view prefix, std::uint64_t version)
{
    if (trimmed.size() < prefix.size() + COMMENT_SUFFIX.size() || !trimmed.starts_with(prefix)
        || !trimmed.ends_with(COMMENT_SUFFIX))
        return std::nullopt;
    auto json_text = trimmed.substr(prefix.size(), trimmed.size() - prefix.size() - COMMENT_SUFFIX.size());
    tavrik_common::ParseOptions options;
    options.max_depth = MAX_JSON_DEPTH;
    auto json = tavrik_common::parse_json(json_text, options);
    if (!json || !json->is_object() || !is_integer(*json, "v", version))
        return std::nullopt;
    return std::move(*json);
}

// Any line of the family, by its beginning and end only.
inline bool family_comment_line(std::string_view trimmed)
{
    return trimmed.size() >= 12 && trimmed.starts_with("<!-- tavrik:") && trimmed.ends_with("-->");
}

inline constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// The text after every U+FEFF at its start.
inline std::string_view skip_byte_order_marks(std::string_view text)
{
    while (text.starts_with(BYTE_ORDER_MARK))
        text.remove_prefix(BYTE_ORDER_MARK.size());
    return text;
}

} // namespace tavrik_markdown::detail
