// The edit that turns a text into another, over extended grapheme clusters:
// the common prefix and suffix are kept, the middle is diffed with Myers'
// algorithm.
#pragma once

#include <cstddef>
#include <span>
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

// An element of the old text that is not exactly one code point: bytes
// [begin, end) of the old text, the `index`-th element.
struct IrregularElement {
    std::size_t index = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
};

// `old_text` is the old text's elements in order (a grapheme cluster spans
// one or more of them): one code point each, except `irregular` (ascending).
// The edits, applied left to right, cover every old element and produce
// `new_text`. The edit is the one the whole texts' clusters give, but the
// clusters are only made between the common ends, so that a small edit of a
// long text costs little more than comparing the two.
std::vector<TextEdit> diff_text(std::string_view old_text, std::span<const IrregularElement> irregular,
    std::string_view new_text);

// The code points of UTF-8 text: its bytes that start a sequence.
std::size_t count_code_points(std::string_view text);

// Byte offsets of the extended grapheme cluster boundaries of UTF-8 text,
// 0 and text.size() included.
std::vector<std::size_t> grapheme_boundaries(std::string_view text);

} // namespace tavrik_automerge::detail
