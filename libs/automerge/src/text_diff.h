// The edit that turns a text into another, over extended grapheme clusters:
// the common prefix and suffix are kept, the middle is diffed with Myers'
// algorithm.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tavrik_automerge::detail {

struct TextEdit {
    enum class Kind { Keep, Delete, Insert };
    Kind kind = Kind::Keep;
    // Keep and Delete: how many old elements.
    std::size_t elements = 0;
    // Insert: the new text to insert.
    std::string_view text;
};

// `old_elements` are the texts of the old text's elements in order (a
// grapheme cluster spans one or more of them); the edits, applied left to
// right, cover every old element and produce `new_text`.
std::vector<TextEdit> diff_text(const std::vector<std::string_view>& old_elements, std::string_view new_text);

// Byte offsets of the extended grapheme cluster boundaries of UTF-8 text,
// 0 and text.size() included.
std::vector<std::size_t> grapheme_boundaries(std::string_view text);

} // namespace tavrik_automerge::detail
