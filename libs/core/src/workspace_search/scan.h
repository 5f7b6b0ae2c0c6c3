// Byte scans of the workspace search, sixteen bytes at a time where the
// processor offers it. Internal to the module.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrik_core::workspace_search::detail {

// A trimmed, lower-cased query with what the scans need.
struct Query {
    std::string_view text;
    // Holds a blank, which "|" and collapsed white space can produce.
    bool has_blank = false;
    // Every byte is ASCII.
    bool ascii = false;

    explicit Query(std::string_view lowered);
};

// Whether the lower-cased `text` (full Unicode mappings) contains the query.
// For an ASCII query this is a case-blind byte search: no other character
// lower-cases to ASCII but "İ" and the Kelvin sign, and a text holding one
// of them is lower-cased in full (into `scratch`) instead.
bool contains_lowered(std::string_view text, const Query& query, std::string& scratch);

// The position of the first byte at or after `from` that is one of the
// `count` bytes of `set` (at most eight), or text.size().
std::size_t find_any(std::string_view text, std::size_t from, const char* set, std::size_t count);

} // namespace tavrik_core::workspace_search::detail
