// Myers' shortest edit script in linear space (the divide-and-conquer form
// that searches from both ends for a point on an optimal path), followed by
// the compaction that slides changed blocks over identical neighbours.
//
// Both steps work on flags: every line of either sequence is marked changed
// or unchanged, and the unchanged lines of the two sequences pair up in
// order. Lines that occur only on one side can never pair up, so they are
// marked before the search and left out of it; that keeps two wholly
// different texts cheap without giving up a minimal script.
//
// The search costs O((N + M) D). Texts of a few repeated lines (tables, lists
// of the same entries) that were rewritten make D grow with N, so the bounded
// search lets a meeting search give up after a number of steps that grows
// with the square root of the input, once the comparison as a whole has done
// a fixed amount of work, and splits at the point that got furthest instead.
// The script is then still correct but may be longer than shortest, and the
// result says so; `shortest_script` tells afterwards whether it is.
#include "detail/line_diff.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>

namespace tavrik_storage::merge::detail {

namespace {

using Index = std::ptrdiff_t;

// Work of the search, in steps (one diagonal advanced by one edit), that
// every input may spend on a shortest script: a few milliseconds.
constexpr Index EXACT_BUDGET = Index(1) << 22;

// Work (diagonals advanced and lines compared, counted as the search goes)
// that every comparison may spend before any meeting search gives up. The
// per-search limit alone gives up early on notes of a few thousand lines
// with half of them rewritten, whose shortest script costs only this much.
constexpr Index SHORTEST_WORK = Index(1) << 21;

// Changed flags of one sequence, readable one past either end, where they
// read as unchanged.
class Flags {
public:
    explicit Flags(std::size_t size) : m_flags(size + 2, 0) {}
    char& operator[](Index i) { return m_flags[static_cast<std::size_t>(i + 1)]; }
    char operator[](Index i) const { return m_flags[static_cast<std::size_t>(i + 1)]; }

private:
    std::vector<char> m_flags;
};

// The search works on the lines that occur on both sides; `positions` maps
// each of them back to its place in the whole sequence.
struct Reduced {
    std::vector<std::uint32_t> ids;
    std::vector<Index> positions;
};

class EditScript {
public:
    // `cost_limit`: how many steps one meeting search may take before it
    // may give up and split at the furthest point; it gives up only once the
    // work done in all the comparison's searches exceeds `work_limit`.
    EditScript(const Reduced& a, const Reduced& b, Flags& changed_a, Flags& changed_b, Index cost_limit, Index work_limit)
        : m_a(a), m_b(b), m_changed_a(changed_a), m_changed_b(changed_b), m_cost_limit(cost_limit), m_work_limit(work_limit)
    {
        // Diagonals k = x - y run from -(m + 1) to n + 1 with the sentinels.
        Index n = static_cast<Index>(a.ids.size());
        Index m = static_cast<Index>(b.ids.size());
        Index diagonals = n + m + 3;
        m_storage.assign(static_cast<std::size_t>(2 * diagonals), 0);
        m_forward = m_storage.data() + m + 1;
        m_backward = m_storage.data() + diagonals + m + 1;
        compare(0, n, 0, m);
    }

    // False when some meeting search gave up.
    bool shortest() const { return m_shortest; }

private:
    struct Split {
        Index x;
        Index y;
    };

    bool same(Index x, Index y) const { return m_a.ids[static_cast<std::size_t>(x)] == m_b.ids[static_cast<std::size_t>(y)]; }

    void compare(Index off1, Index lim1, Index off2, Index lim2)
    {
        for (;;) {
            while (off1 < lim1 && off2 < lim2 && same(off1, off2)) {
                ++off1;
                ++off2;
            }
            while (off1 < lim1 && off2 < lim2 && same(lim1 - 1, lim2 - 1)) {
                --lim1;
                --lim2;
            }
            if (off1 == lim1) {
                for (; off2 < lim2; ++off2)
                    m_changed_b[m_b.positions[static_cast<std::size_t>(off2)]] = 1;
                return;
            }
            if (off2 == lim2) {
                for (; off1 < lim1; ++off1)
                    m_changed_a[m_a.positions[static_cast<std::size_t>(off1)]] = 1;
                return;
            }
            // The halves are independent. Recursing into the smaller one
            // keeps the stack shallow even when a search that gave up split
            // the box far off its middle.
            Split split = middle(off1, lim1, off2, lim2);
            if ((split.x - off1) + (split.y - off2) <= (lim1 - split.x) + (lim2 - split.y)) {
                compare(off1, split.x, off2, split.y);
                off1 = split.x;
                off2 = split.y;
            } else {
                compare(split.x, lim1, split.y, lim2);
                lim1 = split.x;
                lim2 = split.y;
            }
        }
    }

    // Runs the forward and the backward search one edit at a time until
    // they meet; the meeting point lies on a shortest path through the box.
    Split middle(Index off1, Index lim1, Index off2, Index lim2)
    {
        constexpr Index FORWARD_NONE = -1;
        constexpr Index BACKWARD_NONE = std::numeric_limits<Index>::max();
        Index* forward = m_forward;
        Index* backward = m_backward;
        const Index dmin = off1 - lim2;
        const Index dmax = lim1 - off2;
        const Index fmid = off1 - off2;
        const Index bmid = lim1 - lim2;
        const bool odd = ((fmid - bmid) & 1) != 0;
        Index fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
        forward[fmid] = off1;
        backward[bmid] = lim1;

        for (Index cost = 1;; ++cost) {
            if (fmin > dmin)
                forward[--fmin - 1] = FORWARD_NONE;
            else
                ++fmin;
            if (fmax < dmax)
                forward[++fmax + 1] = FORWARD_NONE;
            else
                --fmax;
            for (Index d = fmax; d >= fmin; d -= 2) {
                Index x = forward[d - 1] >= forward[d + 1] ? forward[d - 1] + 1 : forward[d + 1];
                Index y = x - d;
                const Index from = x;
                while (x < lim1 && y < lim2 && same(x, y)) {
                    ++x;
                    ++y;
                }
                m_work += 1 + (x - from);
                forward[d] = x;
                if (odd && bmin <= d && d <= bmax && backward[d] <= x)
                    return { x, y };
            }

            if (bmin > dmin)
                backward[--bmin - 1] = BACKWARD_NONE;
            else
                ++bmin;
            if (bmax < dmax)
                backward[++bmax + 1] = BACKWARD_NONE;
            else
                --bmax;
            for (Index d = bmax; d >= bmin; d -= 2) {
                Index x = backward[d - 1] < backward[d + 1] ? backward[d - 1] : backward[d + 1] - 1;
                Index y = x - d;
                const Index from = x;
                while (x > off1 && y > off2 && same(x - 1, y - 1)) {
                    --x;
                    --y;
                }
                m_work += 1 + (from - x);
                backward[d] = x;
                if (!odd && fmin <= d && d <= fmax && x <= forward[d])
                    return { x, y };
            }

            if (cost >= m_cost_limit && m_work > m_work_limit) {
                m_shortest = false;
                return furthest(off1, lim1, off2, lim2, fmin, fmax, bmin, bmax);
            }
        }
    }

    // Where a meeting search gave up: the point that the forward or the
    // backward search reached furthest from its own corner, whichever went
    // further. The path to it is a shortest one, and it lies strictly inside
    // the box, so both halves are smaller than the box.
    Split furthest(Index off1, Index lim1, Index off2, Index lim2, Index fmin, Index fmax, Index bmin, Index bmax) const
    {
        Split forward_best { off1, off2 };
        for (Index d = fmax; d >= fmin; d -= 2) {
            Index x = std::min(m_forward[d], lim1);
            Index y = x - d;
            if (y > lim2) {
                y = lim2;
                x = lim2 + d;
            }
            if (x + y > forward_best.x + forward_best.y)
                forward_best = { x, y };
        }
        Split backward_best { lim1, lim2 };
        for (Index d = bmax; d >= bmin; d -= 2) {
            Index x = std::max(m_backward[d], off1);
            Index y = x - d;
            if (y < off2) {
                y = off2;
                x = off2 + d;
            }
            if (x + y < backward_best.x + backward_best.y)
                backward_best = { x, y };
        }
        Index forward_reach = forward_best.x + forward_best.y - off1 - off2;
        Index backward_reach = lim1 + lim2 - backward_best.x - backward_best.y;
        return forward_reach >= backward_reach ? forward_best : backward_best;
    }

    const Reduced& m_a;
    const Reduced& m_b;
    Flags& m_changed_a;
    Flags& m_changed_b;
    std::vector<Index> m_storage;
    Index* m_forward = nullptr;
    Index* m_backward = nullptr;
    Index m_cost_limit;
    Index m_work_limit;
    Index m_work = 0;
    bool m_shortest = true;
};

// A maximal run [start, end) of changed lines of one sequence; it may be
// empty. The k-th group of one sequence sits between the same two pairs of
// unchanged lines as the k-th group of the other.
struct Group {
    Index start = 0;
    Index end = 0;
};

struct Side {
    const std::vector<std::uint32_t>& ids;
    Flags& changed;

    Index size() const { return static_cast<Index>(ids.size()); }
    bool same(Index i, Index j) const { return ids[static_cast<std::size_t>(i)] == ids[static_cast<std::size_t>(j)]; }

    Group first() const
    {
        Group g;
        while (changed[g.end])
            ++g.end;
        return g;
    }
    bool next(Group& g) const
    {
        if (g.end == size())
            return false;
        g.start = g.end + 1;
        g.end = g.start;
        while (changed[g.end])
            ++g.end;
        return true;
    }
    bool previous(Group& g) const
    {
        if (g.start == 0)
            return false;
        g.end = g.start - 1;
        g.start = g.end;
        while (changed[g.start - 1])
            --g.start;
        return true;
    }
    // Moves the group one line down when the line after it equals its first
    // line, joining a group that it then touches.
    bool slide_down(Group& g)
    {
        if (g.end >= size() || !same(g.start, g.end))
            return false;
        changed[g.start++] = 0;
        changed[g.end++] = 1;
        while (changed[g.end])
            ++g.end;
        return true;
    }
    bool slide_up(Group& g)
    {
        if (g.start == 0 || !same(g.start - 1, g.end - 1))
            return false;
        changed[--g.start] = 1;
        changed[--g.end] = 0;
        while (changed[g.start - 1])
            --g.start;
        return true;
    }
};

[[noreturn]] void broken(const char* what)
{
    // The two sequences' groups always correspond; anything else is a bug
    // that must not produce a wrong merge.
    std::fprintf(stderr, "line difference: %s\n", what);
    std::abort();
}

// Slides every group of `side` over identical neighbours: up and down as far
// as it goes, joining groups it runs into, and then back up to the last
// position where it lines up with a change of the other sequence (making one
// replacement of a deletion and an insertion), else it stays lowest.
void compact(Side side, Side other)
{
    Group g = side.first();
    Group go = other.first();
    for (;;) {
        if (g.end != g.start) {
            Index size;
            Index earliest_end;
            Index end_matching_other;
            do {
                size = g.end - g.start;
                end_matching_other = -1;
                while (side.slide_up(g)) {
                    if (!other.previous(go))
                        broken("group sync broken sliding up");
                }
                earliest_end = g.end;
                if (go.end > go.start)
                    end_matching_other = g.end;
                while (side.slide_down(g)) {
                    if (!other.next(go))
                        broken("group sync broken sliding down");
                    if (go.end > go.start)
                        end_matching_other = g.end;
                }
            } while (size != g.end - g.start);

            if (g.end != earliest_end && end_matching_other != -1) {
                while (go.end == go.start) {
                    if (!side.slide_up(g))
                        broken("match disappeared");
                    if (!other.previous(go))
                        broken("group sync broken sliding to match");
                }
            }
        }
        if (!side.next(g))
            break;
        if (!other.next(go))
            broken("group sync broken moving on");
    }
}

Reduced reduce(const std::vector<std::uint32_t>& ids, const std::vector<char>& present_on_other_side, Flags& changed)
{
    Reduced reduced;
    reduced.ids.reserve(ids.size());
    reduced.positions.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (present_on_other_side[ids[i]]) {
            reduced.ids.push_back(ids[i]);
            reduced.positions.push_back(static_cast<Index>(i));
        } else {
            changed[static_cast<Index>(i)] = 1;
        }
    }
    return reduced;
}

std::vector<char> presence(const std::vector<std::uint32_t>& ids, std::size_t id_count)
{
    std::vector<char> present(id_count, 0);
    for (std::uint32_t id : ids)
        present[id] = 1;
    return present;
}

std::size_t count_ids(const std::vector<std::uint32_t>& old_ids, const std::vector<std::uint32_t>& new_ids)
{
    std::uint32_t largest = 0;
    for (std::uint32_t id : old_ids)
        largest = std::max(largest, id);
    for (std::uint32_t id : new_ids)
        largest = std::max(largest, id);
    return static_cast<std::size_t>(largest) + 1;
}

Index square_root_above(Index size)
{
    Index root = 1;
    while (root * root < size)
        ++root;
    return root;
}

// Steps one meeting search of the bounded search may take, for `lines` lines
// in the search on both sides together, before it may give up. A search of D
// edits meets after about D / 2 steps, so every script of up to twice the
// limit stays shortest. The whole search costs about (N + M) times the limit,
// plus the fixed work every comparison may spend first: the budget sets that
// for ordinary notes (texts of up to 1,400 lines a side never give up, texts
// of 2,000 lines a side keep scripts of up to 2,000 edits), and for large
// texts the limit grows with the square root of the input, bounding the
// search by a small multiple of (N + M)^1.5 steps.
Index cost_limit(std::size_t lines)
{
    Index size = std::max<Index>(1, static_cast<Index>(lines));
    return std::max(2 * square_root_above(size), EXACT_BUDGET / size);
}

// Lines of `b` held in one block of row bits while counting: the masks of a
// block's distinct lines stay small however many distinct lines there are.
constexpr std::size_t BLOCK_WORDS = 16;

// The length of the longest common subsequence of `a` and `b`, or nothing
// when counting it would take more than `max_work` word operations.
//
// Bit-parallel rows (Allison and Dix; Crochemore et al.): V holds a bit per
// line of `b`, all set at first; after some rows (lines of `a`), the clear
// bits among V's first j + 1 count the longest common subsequence of those
// rows and b's first j + 1 lines. A row turns V into (V + U) | (V - U), U
// being V masked by where b holds that row's line.
// The addition carries from low bits to high, so b is taken in blocks of
// columns, each block over all rows, with every row's carry out of one block
// kept for the next.
std::optional<std::size_t> common_length(std::vector<std::uint32_t> a, std::vector<std::uint32_t> b, std::size_t id_count, Index max_work)
{
    std::size_t common = 0;
    while (!a.empty() && !b.empty() && a.back() == b.back()) {
        a.pop_back();
        b.pop_back();
        ++common;
    }
    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix])
        ++prefix;
    common += prefix;
    a.erase(a.begin(), a.begin() + static_cast<Index>(prefix));
    b.erase(b.begin(), b.begin() + static_cast<Index>(prefix));
    // A line that is not on both sides is never part of it.
    auto keep_shared = [id_count](std::vector<std::uint32_t>& ids, const std::vector<std::uint32_t>& other) {
        std::vector<char> present = presence(other, id_count);
        std::erase_if(ids, [&](std::uint32_t id) { return !present[id]; });
    };
    keep_shared(a, b);
    keep_shared(b, a);
    if (a.size() < b.size())
        std::swap(a, b);
    if (b.empty())
        return common;
    std::size_t words = (b.size() + 63) / 64;
    if (static_cast<double>(a.size()) * static_cast<double>(words) > static_cast<double>(max_work))
        return std::nullopt;

    std::vector<char> carries(a.size(), 0);
    std::vector<std::int32_t> slot(id_count, -1);
    std::vector<std::uint64_t> masks;
    std::vector<std::uint64_t> row;
    std::size_t zeros = 0;
    for (std::size_t first = 0; first < b.size(); first += BLOCK_WORDS * 64) {
        std::size_t last = std::min(b.size(), first + BLOCK_WORDS * 64);
        std::size_t block_words = (last - first + 63) / 64;
        masks.clear();
        std::int32_t slots = 0;
        for (std::size_t j = first; j < last; ++j) {
            std::int32_t& s = slot[b[j]];
            if (s < 0) {
                s = slots++;
                masks.resize(masks.size() + block_words, 0);
            }
            masks[static_cast<std::size_t>(s) * block_words + (j - first) / 64] |= std::uint64_t(1) << ((j - first) % 64);
        }
        // Bits past the block's last line stay set and pass carries on.
        row.assign(block_words, ~std::uint64_t(0));
        static const std::uint64_t NO_MATCH[BLOCK_WORDS] = {};
        for (std::size_t i = 0; i < a.size(); ++i) {
            std::int32_t s = slot[a[i]];
            std::uint64_t carry = static_cast<std::uint64_t>(carries[i]);
            if (s < 0 && carry == 0)
                continue;
            const std::uint64_t* mask = s < 0 ? NO_MATCH : masks.data() + static_cast<std::size_t>(s) * block_words;
            for (std::size_t w = 0; w < block_words; ++w) {
                std::uint64_t v = row[w];
                std::uint64_t u = v & mask[w];
                std::uint64_t sum = v + u;
                std::uint64_t out = sum < v;
                sum += carry;
                out |= sum < carry;
                row[w] = sum | (v - u);
                carry = out;
            }
            carries[i] = static_cast<char>(carry);
        }
        for (std::uint64_t w : row)
            zeros += static_cast<std::size_t>(std::popcount(~w));
        for (std::size_t j = first; j < last; ++j)
            slot[b[j]] = -1;
    }
    return common + zeros;
}

} // namespace

std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t feed = text.find('\n', start);
        std::size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

std::string_view joined(const std::vector<std::string_view>& lines, std::size_t begin, std::size_t end)
{
    if (begin == end)
        return {};
    const char* first = lines[begin].data();
    const char* last = lines[end - 1].data() + lines[end - 1].size();
    return std::string_view(first, static_cast<std::size_t>(last - first));
}

LineTable::LineTable(std::size_t expected_lines)
{
    std::size_t capacity = 16;
    while (capacity < 2 * expected_lines)
        capacity *= 2;
    m_slots.assign(capacity, 0);
}

void LineTable::grow()
{
    std::vector<std::uint32_t> slots(m_slots.size() * 2, 0);
    std::size_t mask = slots.size() - 1;
    for (std::size_t id = 0; id < m_lines.size(); ++id) {
        std::size_t at = m_hashes[id] & mask;
        while (slots[at] != 0)
            at = (at + 1) & mask;
        slots[at] = static_cast<std::uint32_t>(id + 1);
    }
    m_slots = std::move(slots);
}

std::vector<std::uint32_t> LineTable::intern(const std::vector<std::string_view>& lines)
{
    std::vector<std::uint32_t> ids;
    ids.reserve(lines.size());
    for (std::string_view line : lines) {
        if (2 * (m_lines.size() + 1) > m_slots.size())
            grow();
        std::size_t hash = std::hash<std::string_view>()(line);
        std::size_t mask = m_slots.size() - 1;
        std::size_t at = hash & mask;
        for (;;) {
            std::uint32_t slot = m_slots[at];
            if (slot == 0) {
                m_lines.push_back(line);
                m_hashes.push_back(hash);
                m_slots[at] = static_cast<std::uint32_t>(m_lines.size());
                ids.push_back(static_cast<std::uint32_t>(m_lines.size() - 1));
                break;
            }
            if (m_hashes[slot - 1] == hash && m_lines[slot - 1] == line) {
                ids.push_back(slot - 1);
                break;
            }
            at = (at + 1) & mask;
        }
    }
    return ids;
}

Difference difference(const std::vector<std::uint32_t>& old_ids, const std::vector<std::uint32_t>& new_ids, Search search)
{
    std::size_t id_count = count_ids(old_ids, new_ids);

    Flags changed_old(old_ids.size());
    Flags changed_new(new_ids.size());
    bool shortest = true;
    {
        Reduced a = reduce(old_ids, presence(new_ids, id_count), changed_old);
        Reduced b = reduce(new_ids, presence(old_ids, id_count), changed_new);
        bool exact = search == Search::Shortest;
        Index limit = exact ? std::numeric_limits<Index>::max() : cost_limit(a.ids.size() + b.ids.size());
        EditScript script(a, b, changed_old, changed_new, limit, exact ? std::numeric_limits<Index>::max() : SHORTEST_WORK);
        shortest = script.shortest();
    }
    compact(Side { old_ids, changed_old }, Side { new_ids, changed_new });
    compact(Side { new_ids, changed_new }, Side { old_ids, changed_old });

    Difference result;
    result.shortest = shortest;
    std::vector<Operation>& operations = result.operations;
    const Index n = static_cast<Index>(old_ids.size());
    const Index m = static_cast<Index>(new_ids.size());
    Index i = 0;
    Index j = 0;
    while (i < n || j < m) {
        Operation op;
        op.old_start = static_cast<std::size_t>(i);
        op.new_start = static_cast<std::size_t>(j);
        if (i < n && j < m && !changed_old[i] && !changed_new[j]) {
            while (i < n && j < m && !changed_old[i] && !changed_new[j]) {
                ++i;
                ++j;
            }
            op.kind = OperationKind::Unchanged;
        } else {
            while (i < n && changed_old[i])
                ++i;
            while (j < m && changed_new[j])
                ++j;
            if (static_cast<std::size_t>(i) == op.old_start && static_cast<std::size_t>(j) == op.new_start)
                broken("unpaired unchanged line");
            op.kind = static_cast<std::size_t>(i) == op.old_start ? OperationKind::Insert
                : static_cast<std::size_t>(j) == op.new_start     ? OperationKind::Delete
                                                                  : OperationKind::Replace;
        }
        op.old_end = static_cast<std::size_t>(i);
        op.new_end = static_cast<std::size_t>(j);
        operations.push_back(op);
    }
    return result;
}

bool shortest_script(const Difference& difference, const std::vector<std::uint32_t>& old_ids, const std::vector<std::uint32_t>& new_ids)
{
    if (difference.shortest)
        return true;
    std::size_t unchanged = 0;
    for (const Operation& op : difference.operations)
        if (op.kind == OperationKind::Unchanged)
            unchanged += op.old_end - op.old_start;
    // Counting costs a word operation per line of one text and 64 lines of
    // the other: within the (N + M)^1.5 that bounds the search, for any text
    // of up to about 30,000 lines a side.
    Index lines = static_cast<Index>(old_ids.size() + new_ids.size());
    Index max_work = std::max(EXACT_BUDGET, lines * square_root_above(std::max<Index>(1, lines)));
    std::optional<std::size_t> common = common_length(old_ids, new_ids, count_ids(old_ids, new_ids), max_work);
    return common && *common == unchanged;
}

} // namespace tavrik_storage::merge::detail
