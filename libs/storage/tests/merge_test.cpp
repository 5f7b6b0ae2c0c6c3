#include "tavrik_storage/merge.h"

#include "detail/line_diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace tavrik_storage::merge;

namespace {

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t feed = text.find('\n', start);
        std::size_t end = feed == std::string::npos ? text.size() : feed + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

std::size_t line_count(const std::string& text)
{
    return lines_of(text).size();
}

// Length of the longest common subsequence of lines, by the textbook table.
std::size_t lcs_length(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    std::vector<std::size_t> row(b.size() + 1, 0), next(b.size() + 1, 0);
    for (std::size_t i = a.size(); i-- > 0;) {
        for (std::size_t j = b.size(); j-- > 0;)
            next[j] = a[i] == b[j] ? row[j + 1] + 1 : std::max(row[j], next[j + 1]);
        std::swap(row, next);
    }
    return row[0];
}

std::string apply_edits(const std::string& base, const std::vector<Edit>& edits)
{
    auto lines = lines_of(base);
    std::string out;
    std::size_t position = 0;
    for (const Edit& e : edits) {
        for (; position < e.start; ++position)
            out += lines[position];
        out += e.replacement;
        position = e.end;
    }
    for (; position < lines.size(); ++position)
        out += lines[position];
    return out;
}

// The merge rule written the plain way: every edit of theirs against every
// accepted edit, accepted edits of theirs included.
template <typename EditsOf>
std::optional<std::string> merge_by_rule(const std::string& base, const std::string& mine, const std::string& theirs, EditsOf edits_of)
{
    if (mine == theirs)
        return mine;
    std::vector<Edit> accepted = edits_of(base, mine);
    for (const Edit& t : edits_of(base, theirs)) {
        if (std::find(accepted.begin(), accepted.end(), t) != accepted.end())
            continue;
        for (const Edit& a : accepted) {
            bool clash = t.start == t.end ? a.start <= t.start && t.start <= a.end
                : a.start == a.end        ? t.start <= a.start && a.start <= t.end
                                          : a.start < t.end && t.start < a.end;
            if (clash)
                return std::nullopt;
        }
        accepted.push_back(t);
    }
    std::stable_sort(accepted.begin(), accepted.end(), [](const Edit& a, const Edit& b) { return a.start < b.start; });
    return apply_edits(base, accepted);
}

std::optional<std::string> reference_merge(const std::string& base, const std::string& mine, const std::string& theirs)
{
    return merge_by_rule(base, mine, theirs, [](const std::string& b, const std::string& c) { return edits(b, c); });
}

// Texts over a few distinct lines, so that ties between equally short
// scripts are common; line ends vary and the last line may lack one.
std::string random_text(std::mt19937& random, std::size_t max_lines, int alphabet)
{
    static const char* const ENDS[] = { "\n", "\n", "\n", "\r\n" };
    std::uniform_int_distribution<std::size_t> count(0, max_lines);
    std::uniform_int_distribution<int> letter(0, alphabet - 1);
    std::uniform_int_distribution<int> end(0, 3);
    std::string text;
    std::size_t n = count(random);
    for (std::size_t i = 0; i < n; ++i) {
        text += static_cast<char>('a' + letter(random));
        text += ENDS[end(random)];
    }
    if (!text.empty() && random() % 4 == 0)
        text.pop_back();
    return text;
}

// A few random line edits of `text`.
std::string mutate(std::mt19937& random, const std::string& text, int alphabet)
{
    auto lines = lines_of(text);
    int changes = static_cast<int>(random() % 4);
    for (int c = 0; c < changes; ++c) {
        std::size_t at = lines.empty() ? 0 : random() % (lines.size() + 1);
        std::string line(1, static_cast<char>('a' + random() % static_cast<unsigned>(alphabet)));
        line += '\n';
        switch (random() % 3) {
        case 0:
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line);
            break;
        case 1:
            if (at < lines.size())
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        default:
            if (at < lines.size())
                lines[at] = line;
            break;
        }
    }
    std::string out;
    for (const auto& line : lines)
        out += line;
    return out;
}

struct MergeCase {
    const char* name;
    std::string base;
    std::string mine;
    std::string theirs;
    std::optional<std::string> expected;
};

} // namespace

TEST(Merge, Table)
{
    const std::vector<MergeCase> cases = {
        { "equal sides win over the base", "a\nb\n", "x\n", "x\n", "x\n" },
        { "equal sides, base untouched", "a\n", "a\n", "a\n", "a\n" },
        { "mine unchanged gives theirs", "a\nb\nc\n", "a\nb\nc\n", "a\nB\nc\nd", "a\nB\nc\nd" },
        { "theirs unchanged gives mine", "a\nb\nc\n", "x\ny\n", "a\nb\nc\n", "x\ny\n" },
        { "touching replacements both apply", "a\nb\nc\nd\n", "a\nB\nc\nd\n", "a\nb\nC\nd\n", "a\nB\nC\nd\n" },
        { "changes apart both apply", "a\nb\nc\nd\ne\n", "A\nb\nc\nd\ne\n", "a\nb\nc\nd\nE\n", "A\nb\nc\nd\nE\n" },
        { "insertion after a deleted line refused", "a\nb\nc\n", "a\nc\n", "a\nb\nx\nc\n", std::nullopt },
        { "insertion before a deleted line refused", "a\nb\nc\n", "a\nc\n", "a\nx\nb\nc\n", std::nullopt },
        { "insertion inside a replaced range refused", "a\nb\nc\nd\n", "a\nX\nY\nd\n", "a\nb\nz\nc\nd\n", std::nullopt },
        { "replacement over my insertion refused", "a\nb\nc\n", "a\nx\nb\nc\n", "a\nB\nc\n", std::nullopt },
        { "overlapping replacements refused", "a\nb\nc\nd\n", "a\nB\nC\nd\n", "a\nb\nc2\nd\n", std::nullopt },
        { "different appends refused", "a\n", "a\nx\n", "a\ny\n", std::nullopt },
        { "appends of different length refused", "a\n", "a\nx\n", "a\nx\nb\n", std::nullopt },
        { "same append, theirs also edits apart", "a\nb\nc\n", "a\nb\nc\nx\n", "A\nb\nc\nx\n", "A\nb\nc\nx\n" },
        { "same deletion applied once", "a\nb\nc\nd\ne\n", "a\nc\nd\ne\n", "a\nc\nd\nE\n", "a\nc\nd\nE\n" },
        { "same insertion applied once", "a\nb\nc\nd\n", "a\nx\nb\nc\nd\n", "a\nx\nb\nc\nD\n", "a\nx\nb\nc\nD\n" },
        { "missing final line feed", "a\nb", "a\nb\nc", "A\nb", "A\nb\nc" },
        { "line end change is a change", "a\r\nb\r\nc\r\n", "a\r\nb\nc\r\n", "a\r\nb\r\nC\r\n", "a\r\nb\nC\r\n" },
        { "line end change clashes with an edit", "a\r\nb\r\n", "a\r\nb\n", "a\r\nB\r\n", std::nullopt },
        // Split at the carriage return these two would touch and merge.
        { "lone carriage return stays inside its line", "a\rb\nc\n", "a\rB\nc\n", "A\rb\nc\n", std::nullopt },
        { "empty base, two different texts", "", "a\n", "b\n", std::nullopt },
        { "empty base, mine unchanged", "", "", "b\n", "b\n" },
        { "empty base, theirs unchanged", "", "a\n", "", "a\n" },
        { "both delete everything", "a\nb\n", "", "", "" },
        { "mine deletes everything, theirs edits", "a\nb\n", "", "a\nB\n", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(automatic(c.base, c.mine, c.theirs), c.expected);
    }
}

TEST(Merge, EditsOfSimpleChanges)
{
    struct Case {
        const char* name;
        std::string base;
        std::string changed;
        std::vector<Edit> expected;
    };
    const std::vector<Case> cases = {
        { "equal", "a\nb\n", "a\nb\n", {} },
        { "replacement", "a\nb\nc\n", "a\nB\nc\n", { { 1, 2, "B\n" } } },
        { "insertion at the end", "a\n", "a\nb\n", { { 1, 1, "b\n" } } },
        { "insertion at the start", "a\n", "b\na\n", { { 0, 0, "b\n" } } },
        { "deletion", "a\nb\nc\n", "a\nc\n", { { 1, 2, "" } } },
        { "two edits apart", "a\nb\nc\n", "A\nb\nC\n", { { 0, 1, "A\n" }, { 2, 3, "C\n" } } },
        { "missing line feed makes the last line differ", "a\nb", "a\nb\nc", { { 1, 2, "b\nc" } } },
        { "CR LF to LF", "a\r\nb\r\n", "a\r\nb\n", { { 1, 2, "b\n" } } },
        { "lone carriage return", "a\rb\n", "a\rB\n", { { 0, 1, "a\rB\n" } } },
        { "everything new", "", "x\ny\n", { { 0, 0, "x\ny\n" } } },
        { "everything gone", "x\ny\n", "", { { 0, 2, "" } } },
        // An inserted copy of a repeated line goes below the run it joins.
        { "repeated line inserted", "a\na\nb\n", "a\na\na\nb\n", { { 2, 2, "a\n" } } },
        // A deletion inside a run of equal lines slides up to join the
        // replacement above it: one replacement instead of two edits.
        { "deletion joins a replacement", "p\na\na\na\nz\n", "q\na\na\nz\n", { { 0, 2, "q\n" } } },
        { "deletion joins a replacement below", "a\na\na\np\n", "a\na\nq\n", { { 2, 4, "q\n" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(edits(c.base, c.changed), c.expected);
    }
}

TEST(Merge, ComparisonRows)
{
    EXPECT_EQ(comparison("a\nb\n", "a\nb\n"), (std::vector<ComparisonRow> { { "a\nb\n", "a\nb\n", true } }));
    EXPECT_EQ(comparison("a\n", "b\n"), (std::vector<ComparisonRow> { { "a\n", "b\n", false } }));
    EXPECT_EQ(comparison("", ""), std::vector<ComparisonRow> {});
    EXPECT_EQ(comparison("a\nb\nc\nd\n", "a\nc\nD\nE\n"),
        (std::vector<ComparisonRow> {
            { "a\n", "a\n", true },
            { "b\n", "", false },
            { "c\n", "c\n", true },
            { "d\n", "D\nE\n", false },
        }));
    EXPECT_EQ(comparison("x\n", "x\ny\n"), (std::vector<ComparisonRow> { { "x\n", "x\n", true }, { "", "y\n", false } }));
}

// On random pairs: the rows rebuild both texts and alternate, the edits turn
// the base into the changed text, and the script is as short as the longest
// common subsequence allows.
TEST(Merge, DifferenceInvariantsOnRandomTexts)
{
    std::mt19937 random(20240517);
    for (int round = 0; round < 3000; ++round) {
        int alphabet = 2 + round % 5;
        std::size_t max_lines = round % 10 == 0 ? 120 : 25;
        std::string a = random_text(random, max_lines, alphabet);
        std::string b = round % 3 == 0 ? random_text(random, max_lines, alphabet) : mutate(random, a, alphabet);
        SCOPED_TRACE("round " + std::to_string(round));

        auto rows = comparison(a, b);
        std::string old_back, new_back;
        std::size_t changed_lines = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& row = rows[i];
            old_back += row.old_text;
            new_back += row.new_text;
            if (row.unchanged) {
                EXPECT_EQ(row.old_text, row.new_text);
                EXPECT_FALSE(row.old_text.empty());
            } else {
                EXPECT_FALSE(row.old_text.empty() && row.new_text.empty());
                changed_lines += line_count(row.old_text) + line_count(row.new_text);
            }
            if (i > 0) {
                EXPECT_NE(rows[i - 1].unchanged, row.unchanged) << "rows must alternate";
            }
        }
        ASSERT_EQ(old_back, a);
        ASSERT_EQ(new_back, b);

        auto la = lines_of(a);
        auto lb = lines_of(b);
        EXPECT_EQ(changed_lines, la.size() + lb.size() - 2 * lcs_length(la, lb));

        auto list = edits(a, b);
        EXPECT_EQ(apply_edits(a, list), b);
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_LE(list[i].start, list[i].end);
            EXPECT_LE(list[i].end, la.size());
            EXPECT_FALSE(list[i].start == list[i].end && list[i].replacement.empty());
            if (i > 0) {
                EXPECT_LT(list[i - 1].end, list[i].start) << "edits need an unchanged line between them";
            }
        }
        if (::testing::Test::HasFailure())
            break;
    }
}

// Larger texts with few distinct lines, where the two searches of the
// script cross many times before they meet.
TEST(Merge, ScriptIsShortestOnLargerTexts)
{
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::string a = random_text(random, 600, 2 + round % 3);
        std::string b = random_text(random, 600, 2 + round % 3);
        auto la = lines_of(a);
        auto lb = lines_of(b);
        std::size_t changed_lines = 0;
        for (const auto& row : comparison(a, b))
            if (!row.unchanged)
                changed_lines += line_count(row.old_text) + line_count(row.new_text);
        EXPECT_EQ(changed_lines, la.size() + lb.size() - 2 * lcs_length(la, lb)) << "round " << round;
    }
}

// The merge on random triples against the rule written out plainly, and
// the guarantees callers rely on.
TEST(Merge, RandomTriplesFollowTheRule)
{
    std::mt19937 random(99);
    int merged = 0;
    for (int round = 0; round < 4000; ++round) {
        int alphabet = 3 + round % 6;
        std::string base = random_text(random, 30, alphabet);
        std::string mine = mutate(random, base, alphabet);
        std::string theirs = round % 5 == 0 ? mine : mutate(random, base, alphabet);
        SCOPED_TRACE("round " + std::to_string(round));
        auto result = automatic(base, mine, theirs);
        ASSERT_EQ(result, reference_merge(base, mine, theirs));
        merged += result.has_value();
        EXPECT_EQ(automatic(base, base, theirs), theirs);
        EXPECT_EQ(automatic(base, mine, base), mine);
    }
    // The generator has to give both outcomes often enough to test anything.
    EXPECT_GT(merged, 1000);
    EXPECT_LT(merged, 3800);
}

// Changes made on different lines of a note, one of them on both sides,
// combine into the note with all of them.
TEST(Merge, SeparateChangesCombineOnRandomNotes)
{
    std::mt19937 random(5);
    for (int round = 0; round < 300; ++round) {
        // Slots of four distinct lines; a change rewrites the second line of
        // its slot, so changes are always at least three lines apart.
        std::size_t slots = 3 + random() % 20;
        std::vector<std::string> base_lines;
        for (std::size_t s = 0; s < slots * 4; ++s)
            base_lines.push_back("line " + std::to_string(s) + (s % 4 == 3 ? "\n\n" : "\n"));
        std::vector<std::string> mine = base_lines, theirs = base_lines, expected = base_lines;
        for (std::size_t s = 0; s < slots; ++s) {
            std::size_t at = s * 4 + 1;
            std::string changed = round % 2 == 0 ? "changed " + std::to_string(s) + "\n" : "";
            switch (random() % 4) {
            case 0:
                mine[at] = expected[at] = changed;
                break;
            case 1:
                theirs[at] = expected[at] = changed;
                break;
            case 2:
                mine[at] = theirs[at] = expected[at] = changed;
                break;
            default:
                break;
            }
        }
        auto join = [](const std::vector<std::string>& lines) {
            std::string text;
            for (const auto& line : lines)
                text += line;
            return text;
        };
        EXPECT_EQ(automatic(join(base_lines), join(mine), join(theirs)), join(expected)) << "round " << round;
    }
}

namespace {

namespace detail = tavrik_storage::merge::detail;

struct Ids {
    std::vector<std::string_view> old_lines, new_lines;
    std::vector<std::uint32_t> old_ids, new_ids;
};

// The line identities of two texts, as the merge numbers them.
Ids ids_of(const std::string& old_text, const std::string& new_text)
{
    Ids ids;
    ids.old_lines = detail::split_lines(old_text);
    ids.new_lines = detail::split_lines(new_text);
    detail::LineTable table(ids.old_lines.size() + ids.new_lines.size());
    ids.old_ids = table.intern(ids.old_lines);
    ids.new_ids = table.intern(ids.new_lines);
    return ids;
}

// The edits of the search that never gives up on the shortest script.
std::vector<Edit> shortest_edits(const std::string& base, const std::string& changed)
{
    Ids ids = ids_of(base, changed);
    std::vector<Edit> list;
    for (const auto& op : detail::difference(ids.old_ids, ids.new_ids, detail::Search::Shortest).operations) {
        if (op.kind != detail::OperationKind::Unchanged)
            list.push_back(Edit { op.old_start, op.old_end, std::string(detail::joined(ids.new_lines, op.new_start, op.new_end)) });
    }
    return list;
}

std::optional<std::string> shortest_merge(const std::string& base, const std::string& mine, const std::string& theirs)
{
    return merge_by_rule(base, mine, theirs, shortest_edits);
}

std::size_t changed_line_count(const detail::Difference& difference)
{
    std::size_t count = 0;
    for (const auto& op : difference.operations)
        count += (op.old_end - op.old_start) + (op.new_end - op.new_start) - (op.kind == detail::OperationKind::Unchanged ? 2 * (op.old_end - op.old_start) : 0);
    return count;
}

std::string join_lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line;
    return text;
}

// Table rows drawn at random from `vocabulary` distinct rows, as in a note
// that lists the same entries over and over.
std::vector<std::string> table_rows(std::mt19937& random, std::size_t count, std::size_t vocabulary)
{
    std::vector<std::string> rows;
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        rows.push_back("| entry " + std::to_string(random() % vocabulary) + " | some value |\n");
    return rows;
}

// Every `stride`-th row from `first` on changed to another row of the table.
std::string rows_changed(std::vector<std::string> rows, std::size_t first, std::size_t stride)
{
    for (std::size_t i = first; i < rows.size(); i += stride)
        rows[i] = rows[i] == rows[0] ? "| entry x | some value |\n" : rows[0];
    return join_lines(rows);
}

std::string distinct_lines(std::size_t count, const std::string& tag)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += tag + " line " + std::to_string(i) + "\n";
    return text;
}

// The text with `edits` random single-line edits, each an insertion, a
// deletion or a replacement (only replacements when `replacing`, which gives
// the longest scripts) by a line of the same vocabulary or a new one.
std::string with_random_edits(std::mt19937& random, const std::string& text, std::size_t edits, std::size_t vocabulary, bool replacing = false)
{
    auto lines = lines_of(text);
    for (std::size_t e = 0; e < edits; ++e) {
        std::size_t at = lines.empty() ? 0 : random() % (lines.size() + 1);
        std::string line = random() % 4 == 0 ? "| new " + std::to_string(e) + " |\n" : "| entry " + std::to_string(random() % vocabulary) + " | some value |\n";
        switch (replacing ? 2 : random() % 3) {
        case 0:
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line);
            break;
        case 1:
            if (at < lines.size())
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        default:
            if (at < lines.size())
                lines[at] = line;
            break;
        }
    }
    return join_lines(lines);
}

} // namespace

// Up to 2,000 lines a side and up to 200 edits, the bounded search finds the
// very script of the search that never gives up, so comparisons, edits and
// merges are what they always were.
TEST(Merge, BoundedSearchKeepsTheShortestScriptOnOrdinaryNotes)
{
    std::mt19937 random(2105);
    const std::size_t vocabularies[] = { 2, 5, 35, 300, 100000 };
    for (int round = 0; round < 150; ++round) {
        std::size_t vocabulary = vocabularies[round % 5];
        std::size_t lines = round % 3 == 0 ? 2000 : random() % 2001;
        std::string base = join_lines(table_rows(random, lines, vocabulary));
        // Unrelated texts of up to 100 lines each, else up to 100 edits a side.
        bool unrelated = round % 10 == 9;
        bool replacing = round % 2 == 0;
        std::size_t edit_count = replacing ? 100 : random() % 101;
        std::string mine = unrelated ? join_lines(table_rows(random, random() % 101, vocabulary)) : with_random_edits(random, base, edit_count, vocabulary, replacing);
        std::string theirs = unrelated ? join_lines(table_rows(random, random() % 101, vocabulary)) : with_random_edits(random, base, edit_count, vocabulary, replacing);
        if (unrelated)
            base = join_lines(table_rows(random, random() % 101, vocabulary));
        SCOPED_TRACE("round " + std::to_string(round));

        for (const std::string* changed : { &mine, &theirs }) {
            Ids ids = ids_of(base, *changed);
            auto bounded = detail::difference(ids.old_ids, ids.new_ids, detail::Search::Bounded);
            auto shortest = detail::difference(ids.old_ids, ids.new_ids, detail::Search::Shortest);
            ASSERT_TRUE(bounded.shortest);
            ASSERT_EQ(bounded.operations, shortest.operations);
        }
        ASSERT_EQ(automatic(base, mine, theirs), shortest_merge(base, mine, theirs));
    }
    // Up to 1,400 lines a side, any two texts keep the shortest script.
    for (std::size_t vocabulary : { 2, 35 }) {
        SCOPED_TRACE("unrelated 1,400-line texts over " + std::to_string(vocabulary) + " rows");
        std::string a = join_lines(table_rows(random, 1400, vocabulary));
        std::string b = join_lines(table_rows(random, 1400, vocabulary));
        Ids ids = ids_of(a, b);
        auto bounded = detail::difference(ids.old_ids, ids.new_ids, detail::Search::Bounded);
        EXPECT_TRUE(bounded.shortest);
        EXPECT_EQ(bounded.operations, detail::difference(ids.old_ids, ids.new_ids, detail::Search::Shortest).operations);
    }
}

// Large notes of a few repeated rows, and other large shapes: the bounded
// script still describes both texts exactly, whether or not it is shortest.
TEST(Merge, BoundedScriptsStayCorrectOnLargeTexts)
{
    std::mt19937 random(97);
    auto table_50k = table_rows(random, 50000, 35);
    auto block = [](std::size_t count, const char* line) { return join_lines(std::vector<std::string>(count, line)); };
    struct Case {
        const char* name;
        std::string old_text;
        std::string new_text;
        bool shortest;
    };
    const std::vector<Case> cases = {
        { "table rewritten, 20k rows", join_lines(table_rows(random, 20000, 35)), join_lines(table_rows(random, 20000, 35)), false },
        { "table rewritten, 50k rows", join_lines(table_50k), join_lines(table_rows(random, 50000, 35)), false },
        { "every 97th row changed, 50k rows", join_lines(table_50k), rows_changed(table_50k, 0, 97), true },
        { "two rows only, rewritten", join_lines(table_rows(random, 30000, 2)), join_lines(table_rows(random, 30000, 2)), false },
        { "long table against a short one", join_lines(table_50k), join_lines(table_rows(random, 300, 35)), false },
        { "short table against a long one", join_lines(table_rows(random, 300, 35)), join_lines(table_50k), false },
        { "wholly different lines", distinct_lines(50000, "old"), distinct_lines(50000, "new"), true },
        { "two long blocks swapped", block(25000, "a\n") + block(25000, "b\n"), block(25000, "b\n") + block(25000, "a\n"), false },
        { "one repeated line, fewer of it", join_lines(std::vector<std::string>(100000, "a\n")), join_lines(std::vector<std::string>(60000, "a\n")), true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ids ids = ids_of(c.old_text, c.new_text);
        auto difference = detail::difference(ids.old_ids, ids.new_ids, detail::Search::Bounded);
        EXPECT_EQ(difference.shortest, c.shortest);

        auto rows = comparison(c.old_text, c.new_text);
        std::string old_back, new_back;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            old_back += rows[i].old_text;
            new_back += rows[i].new_text;
            if (rows[i].unchanged) {
                ASSERT_EQ(rows[i].old_text, rows[i].new_text);
            }
            if (i > 0) {
                ASSERT_NE(rows[i - 1].unchanged, rows[i].unchanged) << "rows must alternate";
            }
        }
        ASSERT_EQ(old_back, c.old_text);
        ASSERT_EQ(new_back, c.new_text);
        EXPECT_EQ(apply_edits(c.old_text, edits(c.old_text, c.new_text)), c.new_text);
    }
}

// Where the search gives up, the script it settles for is only a little
// longer than the shortest.
TEST(Merge, BoundedScriptIsNearlyShortest)
{
    std::mt19937 random(35);
    for (std::size_t vocabulary : { 2, 35, 300 }) {
        SCOPED_TRACE("vocabulary " + std::to_string(vocabulary));
        std::string a = join_lines(table_rows(random, 5000, vocabulary));
        std::string b = join_lines(table_rows(random, 5000, vocabulary));
        Ids ids = ids_of(a, b);
        auto bounded = detail::difference(ids.old_ids, ids.new_ids, detail::Search::Bounded);
        auto shortest = detail::difference(ids.old_ids, ids.new_ids, detail::Search::Shortest);
        EXPECT_FALSE(bounded.shortest);
        EXPECT_TRUE(shortest.shortest);
        std::size_t bounded_length = changed_line_count(bounded);
        std::size_t shortest_length = changed_line_count(shortest);
        EXPECT_GE(bounded_length, shortest_length);
        EXPECT_LE(bounded_length * 10, shortest_length * 11);
    }
}

// Large notes of repeated rows: the merge gives what the shortest scripts
// give, or refuses when both sides changed and a script is not shortest.
TEST(Merge, LargeRepetitiveNotes)
{
    std::mt19937 random(1997);
    struct Case {
        const char* name;
        std::string base;
        std::string mine;
        std::string theirs;
        std::optional<std::string> expected;
    };
    std::vector<Case> cases;
    for (std::size_t size : { 5000, 20000, 50000 }) {
        auto base = table_rows(random, size, 35);
        std::string rewritten = join_lines(table_rows(random, size, 35));
        std::string every_97th = rows_changed(base, 0, 97);
        cases.push_back({ "table rewritten against every 97th row changed", join_lines(base), rewritten, every_97th, std::nullopt });
        cases.push_back({ "every 97th row changed against the table rewritten", join_lines(base), every_97th, rewritten, std::nullopt });
        cases.push_back({ "table rewritten, theirs unchanged", join_lines(base), rewritten, join_lines(base), rewritten });
        cases.push_back({ "mine unchanged, table rewritten", join_lines(base), join_lines(base), rewritten, rewritten });
        cases.push_back({ "same rewrite on both sides", join_lines(base), rewritten, rewritten, rewritten });
    }
    {
        auto base = table_rows(random, 50000, 35);
        // Exact at this size: both sides' changes are cheap to compare.
        std::string mine = rows_changed(base, 0, 97);
        std::string theirs = rows_changed(base, 48, 97);
        cases.push_back({ "50k rows, every 97th changed on both sides apart", join_lines(base), mine, theirs, shortest_merge(join_lines(base), mine, theirs) });
        ASSERT_TRUE(cases.back().expected.has_value());
        ASSERT_NE(cases.back().expected, mine);
        ASSERT_NE(cases.back().expected, theirs);
    }
    cases.push_back({ "wholly different 50k lines", distinct_lines(50000, "base"), distinct_lines(50000, "mine"), distinct_lines(50000, "theirs"), std::nullopt });
    cases.push_back({ "unrelated 50k rows of one table", join_lines(table_rows(random, 50000, 35)), join_lines(table_rows(random, 50000, 35)), join_lines(table_rows(random, 50000, 35)), std::nullopt });

    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(line_count(c.base)) + " lines");
        auto result = automatic(c.base, c.mine, c.theirs);
        EXPECT_EQ(result, c.expected);
        if (result) {
            EXPECT_EQ(result, reference_merge(c.base, c.mine, c.theirs)) << "a merge applies both sides' edits";
        }
    }
}

// Both sides changed and one side's script is not shortest: refused, though
// the shortest scripts would have merged, so that no merge is made that the
// shortest scripts would not make; the caller's conflict path keeps both.
TEST(Merge, RefusesWhenAScriptIsNotShortest)
{
    std::mt19937 random(3);
    auto base = table_rows(random, 6000, 35);
    auto rewritten_first_half = table_rows(random, 3000, 35);
    std::vector<std::string> mine_rows = rewritten_first_half;
    mine_rows.insert(mine_rows.end(), base.begin() + 3000, base.end());
    std::vector<std::string> theirs_rows = base;
    theirs_rows[5000] = "| their own row |\n";
    std::string b = join_lines(base), mine = join_lines(mine_rows), theirs = join_lines(theirs_rows);

    Ids ids = ids_of(b, mine);
    ASSERT_FALSE(detail::difference(ids.old_ids, ids.new_ids, detail::Search::Bounded).shortest);
    ASSERT_TRUE(shortest_merge(b, mine, theirs).has_value());
    EXPECT_EQ(automatic(b, mine, theirs), std::nullopt);
    EXPECT_EQ(automatic(b, theirs, mine), std::nullopt);
    // With one side unchanged there is nothing to combine.
    EXPECT_EQ(automatic(b, mine, b), mine);
    EXPECT_EQ(automatic(b, b, mine), mine);
}

namespace {

// A note of headings, paragraphs, tasks and blank lines.
std::vector<std::string> note_lines(std::mt19937& random, std::size_t count)
{
    std::vector<std::string> lines;
    while (lines.size() < count) {
        if (lines.size() % 12 == 0) {
            lines.push_back("## Section " + std::to_string(lines.size() / 12) + "\n");
            lines.push_back("\n");
            continue;
        }
        unsigned kind = random() % 10;
        if (kind >= 8) {
            lines.push_back("\n");
            continue;
        }
        std::string line = kind < 6 ? "" : "- [ ] ";
        unsigned words = 5 + random() % 8;
        for (unsigned w = 0; w < words; ++w)
            line += (w ? " w" : "w") + std::to_string(random() % 2000);
        lines.push_back(line + "\n");
    }
    lines.resize(count);
    return lines;
}

} // namespace

// Notes with a large part of one side rewritten (lines replaced by other
// lines of the note, as when paragraphs are moved and reworded) and two lines
// inserted further down on the other: the merge is refused only where a
// script is longer than shortest. Notes of a few thousand lines get the
// shortest script from the search itself; larger ones may get a script the
// search settled for, which is shortest as often as not.
TEST(Merge, HalfRewrittenNotesMergeWhenTheScriptsAreShortest)
{
    struct Case {
        const char* name;
        std::size_t lines;
        std::size_t rewritten;
        // Rewritten lines are taken from the first `region` lines.
        std::size_t region;
        unsigned seed;
        bool search_shortest;
        bool merges;
    };
    const std::vector<Case> cases = {
        { "3,476 lines, 1,728 rewritten", 3476, 1728, 3000, 1, true, true },
        { "3,476 lines, 1,728 rewritten, another note", 3476, 1728, 3000, 2, true, true },
        { "3,476 lines, 1,728 rewritten, a third note", 3476, 1728, 3000, 3, true, true },
        { "12,000 lines, 3,600 rewritten, settled script shortest", 12000, 3600, 11000, 6, false, true },
        { "12,000 lines, 3,600 rewritten, settled script shortest too", 12000, 3600, 11000, 9, false, true },
        { "12,000 lines, 3,600 rewritten, settled script longer", 12000, 3600, 11000, 1, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(c.seed);
        auto base = note_lines(random, c.lines);
        auto mine = base;
        for (std::size_t r = 0; r < c.rewritten; ++r) {
            std::size_t at;
            do {
                at = random() % c.region;
            } while (mine[at] != base[at]);
            mine[at] = base[random() % base.size()];
        }
        const std::vector<std::string> inserted = { "inserted on disk\n", "and a second line\n" };
        std::size_t insert_at = c.lines - 40;
        auto theirs = base;
        theirs.insert(theirs.begin() + static_cast<std::ptrdiff_t>(insert_at), inserted.begin(), inserted.end());
        auto expected = mine;
        expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(insert_at), inserted.begin(), inserted.end());
        std::string b = join_lines(base), m = join_lines(mine), t = join_lines(theirs);

        Ids ids = ids_of(b, m);
        auto bounded = detail::difference(ids.old_ids, ids.new_ids, detail::Search::Bounded);
        auto shortest = detail::difference(ids.old_ids, ids.new_ids, detail::Search::Shortest);
        EXPECT_EQ(bounded.shortest, c.search_shortest);
        ASSERT_EQ(changed_line_count(bounded) == changed_line_count(shortest), c.merges) << "the case no longer shows what it names";

        auto result = automatic(b, m, t);
        EXPECT_EQ(result, c.merges ? std::optional<std::string>(join_lines(expected)) : std::nullopt);
        EXPECT_EQ(automatic(b, t, m), result);
        if (result) {
            EXPECT_EQ(result, reference_merge(b, m, t));
        }
    }
}

// Whether a script is shortest is counted, not taken from the search: a
// script of the search that never gives up is shortest, and one that
// replaces everything is not unless the texts share no line. Texts of up to
// a few thousand lines, so that the count runs over several blocks.
TEST(Merge, ShortestScriptIsCounted)
{
    std::mt19937 random(2024);
    for (int round = 0; round < 40; ++round) {
        std::size_t vocabulary = round % 4 == 0 ? 2 : round % 4 == 1 ? 35 : round % 4 == 2 ? 300 : 5000;
        std::size_t size = round % 5 == 0 ? 3000 : random() % 1500;
        std::string a = join_lines(table_rows(random, size, vocabulary));
        std::string b = round % 3 == 0 ? join_lines(table_rows(random, random() % 2500, vocabulary)) : with_random_edits(random, a, random() % 300, vocabulary);
        SCOPED_TRACE("round " + std::to_string(round));
        Ids ids = ids_of(a, b);

        auto exact = detail::difference(ids.old_ids, ids.new_ids, detail::Search::Shortest);
        ASSERT_EQ(changed_line_count(exact), ids.old_ids.size() + ids.new_ids.size() - 2 * lcs_length(lines_of(a), lines_of(b)));
        exact.shortest = false;
        EXPECT_TRUE(detail::shortest_script(exact, ids.old_ids, ids.new_ids));

        detail::Difference everything;
        everything.shortest = false;
        everything.operations.push_back({ detail::OperationKind::Replace, 0, ids.old_ids.size(), 0, ids.new_ids.size() });
        EXPECT_EQ(detail::shortest_script(everything, ids.old_ids, ids.new_ids), lcs_length(lines_of(a), lines_of(b)) == 0);

        // One line fewer kept than the longest common subsequence holds.
        auto longer = exact;
        for (auto& op : longer.operations) {
            if (op.kind == detail::OperationKind::Unchanged) {
                --op.old_end;
                --op.new_end;
                EXPECT_FALSE(detail::shortest_script(longer, ids.old_ids, ids.new_ids));
                break;
            }
        }
    }
}
