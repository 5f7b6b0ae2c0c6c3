// The line difference under the merge: lines as small integer identities and
// a shortest edit script over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tavrik_storage::merge::detail {

// The lines of `text`, each with its terminator, as views into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

// Concatenation of lines [begin, end) of one text: they are adjacent in it,
// so this is one view.
std::string_view joined(const std::vector<std::string_view>& lines, std::size_t begin, std::size_t end);

// Gives equal lines equal numbers, across every text interned in one table.
// The views must outlive the table.
class LineTable {
public:
    // `expected_lines`: how many lines will be interned in all, to size the
    // table once.
    explicit LineTable(std::size_t expected_lines);
    std::vector<std::uint32_t> intern(const std::vector<std::string_view>& lines);

private:
    void grow();

    // Open addressing: each slot holds a line's number plus one, or zero.
    std::vector<std::uint32_t> m_slots;
    std::vector<std::string_view> m_lines;
    std::vector<std::size_t> m_hashes;
};

enum class OperationKind {
    Unchanged,
    Delete,
    Insert,
    Replace,
};

// Old lines [old_start, old_end) against new lines [new_start, new_end).
struct Operation {
    OperationKind kind = OperationKind::Unchanged;
    std::size_t old_start = 0;
    std::size_t old_end = 0;
    std::size_t new_start = 0;
    std::size_t new_end = 0;

    friend bool operator==(const Operation&, const Operation&) = default;
};

enum class Search {
    // Shortest while that is cheap; past a fixed amount of work, and past a
    // cost per meeting search that grows with the square root of the input,
    // the search settles for a longer script, so that no input costs much
    // more than (N + M)^1.5 steps.
    Bounded,
    // Always the shortest script, at O((N + M) D): the reference the bounded
    // search is checked against.
    Shortest,
};

struct Difference {
    // Operations covering both sequences completely, alternating between
    // unchanged runs and changes (a change is every changed line between two
    // unchanged runs).
    std::vector<Operation> operations;
    // True when the changed lines form a shortest edit script; false when
    // the bounded search gave up on that somewhere (the script may still be
    // shortest: see `shortest_script`).
    bool shortest = true;
};

Difference difference(const std::vector<std::uint32_t>& old_ids, const std::vector<std::uint32_t>& new_ids, Search search);

// Whether `difference` of these two sequences is a shortest edit script:
// true when its search never gave up, else when it keeps as many lines
// unchanged as the longest common subsequence, which is counted at a cost of
// at most about (N + M)^1.5 word operations; false when counting would cost
// more than that.
bool shortest_script(const Difference& difference, const std::vector<std::uint32_t>& old_ids, const std::vector<std::uint32_t>& new_ids);

} // namespace tavrik_storage::merge::detail
