// Line-by-line comparison and three-way merge of texts. Pure functions: no
// input or output, no shared state; safe on any thread.
//
// A text is cut after every line feed, and each line keeps its terminator, so
// "a\n", "a\r\n" and "a" are three different lines and a carriage return that
// is not followed by a line feed is an ordinary character. An empty text has
// no lines. Lines are compared as whole byte strings.
//
// The line difference is a shortest edit script (Myers' algorithm), with
// blocks of inserted or deleted lines slid over identical neighbours where
// that joins them to an adjacent change, and otherwise to their lowest
// position. Where the shortest script would be costly to find (large texts of
// a few repeated lines, rewritten) the search settles for a longer one after
// a fixed amount of work, so that no comparison costs much more than
// (N + M)^1.5 in the number of lines; ordinary notes always get the
// shortest. The result is deterministic, so the two comparisons of one merge
// align identical changes identically.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_storage::merge {

// One change of a base text: base lines [start, end) are replaced by
// `replacement` (whole lines, terminators included). start == end is a pure
// insertion before base line `start`; an empty replacement is a deletion.
struct Edit {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string replacement;

    friend bool operator==(const Edit&, const Edit&) = default;
};

// One row of a side-by-side comparison. For an unchanged run both texts are
// equal; otherwise a deletion has an empty new text and an insertion an
// empty old text.
struct ComparisonRow {
    std::string old_text;
    std::string new_text;
    bool unchanged = false;

    friend bool operator==(const ComparisonRow&, const ComparisonRow&) = default;
};

// Combines the change from `base` to `mine` with the change from `base` to
// `theirs`. Identical texts on both sides give that text; changes on lines
// separated by at least one unchanged line, or replaced ranges that merely
// touch, are both applied; the same change made on both sides is applied
// once. Any other pair of nearby changes (an insertion touching a change of
// the other side, two insertions at one place, overlapping replacements)
// gives no result, and so does a text where both sides changed and either
// side's script is longer than a shortest one (or, past about 30,000 lines a
// side, the search settled for a script that cannot be cheaply shown
// shortest).
[[nodiscard]] std::optional<std::string> automatic(std::string_view base, std::string_view mine, std::string_view theirs);

// The edits that turn `base` into `changed`, ascending; two edits are always
// separated by at least one unchanged base line.
[[nodiscard]] std::vector<Edit> edits(std::string_view base, std::string_view changed);

// Rows covering both texts from start to end, alternating between unchanged
// runs and changes. Concatenating the old texts of the rows gives `old_text`
// back, and the new texts give `new_text`.
[[nodiscard]] std::vector<ComparisonRow> comparison(std::string_view old_text, std::string_view new_text);

std::ostream& operator<<(std::ostream& out, const Edit& edit);
std::ostream& operator<<(std::ostream& out, const ComparisonRow& row);

} // namespace tavrik_storage::merge
