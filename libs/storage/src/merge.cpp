#include "tavrik_storage/merge.h"

#include "detail/line_diff.h"

#include <algorithm>
#include <ostream>

namespace tavrik_storage::merge {

namespace {

using detail::Operation;
using detail::OperationKind;

struct EditList {
    std::vector<Edit> edits;
    bool shortest = true;
};

enum class Check {
    // Whether a script the search settled for is shortest all the same.
    Shortest,
    None,
};

EditList edits_of(const std::vector<std::uint32_t>& base_ids, const std::vector<std::string_view>& changed_lines, const std::vector<std::uint32_t>& changed_ids, Check check = Check::None)
{
    detail::Difference difference = detail::difference(base_ids, changed_ids, detail::Search::Bounded);
    EditList result;
    result.shortest = check == Check::Shortest ? detail::shortest_script(difference, base_ids, changed_ids) : difference.shortest;
    for (const Operation& op : difference.operations) {
        if (op.kind == OperationKind::Unchanged)
            continue;
        result.edits.push_back(Edit { op.old_start, op.old_end, std::string(detail::joined(changed_lines, op.new_start, op.new_end)) });
    }
    return result;
}

bool clash(const Edit& accepted, const Edit& t)
{
    if (t.start == t.end)
        return accepted.start <= t.start && t.start <= accepted.end;
    if (accepted.start == accepted.end)
        return t.start <= accepted.start && accepted.start <= t.end;
    return accepted.start < t.end && t.start < accepted.end;
}

// Line ends shown as escapes, so that a failing test shows "\r\n" apart from "\n".
void write_escaped(std::ostream& out, std::string_view text)
{
    out << '"';
    for (char c : text) {
        if (c == '\n')
            out << "\\n";
        else if (c == '\r')
            out << "\\r";
        else
            out << c;
    }
    out << '"';
}

} // namespace

std::optional<std::string> automatic(std::string_view base, std::string_view mine, std::string_view theirs)
{
    if (mine == theirs)
        return std::string(mine);
    // What the edits would give, without comparing anything.
    if (base == mine)
        return std::string(theirs);
    if (base == theirs)
        return std::string(mine);

    auto base_lines = detail::split_lines(base);
    auto mine_lines = detail::split_lines(mine);
    auto their_lines = detail::split_lines(theirs);
    detail::LineTable table(base_lines.size() + mine_lines.size() + their_lines.size());
    auto base_ids = table.intern(base_lines);
    auto mine_ids = table.intern(mine_lines);
    auto their_ids = table.intern(their_lines);
    // Both sides changed. Where a script is longer than shortest its edits
    // may be placed where a shortest one would not put them, and a merge of
    // them might combine changes that the rule keeps apart: refuse and leave
    // it to the caller's conflict path, which loses nothing. A script the
    // search settled for may be shortest all the same, which is counted.
    EditList mine_list = edits_of(base_ids, mine_lines, mine_ids, Check::Shortest);
    if (!mine_list.shortest)
        return std::nullopt;
    EditList their_list = edits_of(base_ids, their_lines, their_ids, Check::Shortest);
    if (!their_list.shortest)
        return std::nullopt;
    const std::vector<Edit>& ours = mine_list.edits;
    const std::vector<Edit>& others = their_list.edits;

    // Each side's edits are ascending and pairwise apart, so an edit of theirs
    // can only meet the few edits of mine whose closed ranges touch its own;
    // edits of theirs never meet one another. `near` is the first edit of mine
    // that still ends at or after the current edit of theirs.
    std::vector<const Edit*> accepted;
    accepted.reserve(ours.size() + others.size());
    for (const Edit& edit : ours)
        accepted.push_back(&edit);
    std::size_t near = 0;
    for (const Edit& t : others) {
        while (near < ours.size() && ours[near].end < t.start)
            ++near;
        bool already_there = false;
        for (std::size_t k = near; k < ours.size() && ours[k].start <= t.end; ++k) {
            if (ours[k] == t) {
                already_there = true;
                break;
            }
        }
        if (already_there)
            continue;
        for (std::size_t k = near; k < ours.size() && ours[k].start <= t.end; ++k) {
            if (clash(ours[k], t))
                return std::nullopt;
        }
        accepted.push_back(&t);
    }
    std::stable_sort(accepted.begin(), accepted.end(), [](const Edit* a, const Edit* b) { return a->start < b->start; });

    std::string result;
    result.reserve(std::max({ base.size(), mine.size(), theirs.size() }));
    std::size_t position = 0;
    for (const Edit* edit : accepted) {
        result += detail::joined(base_lines, position, edit->start);
        result += edit->replacement;
        position = edit->end;
    }
    result += detail::joined(base_lines, position, base_lines.size());
    return result;
}

std::vector<Edit> edits(std::string_view base, std::string_view changed)
{
    auto base_lines = detail::split_lines(base);
    auto changed_lines = detail::split_lines(changed);
    detail::LineTable table(base_lines.size() + changed_lines.size());
    auto base_ids = table.intern(base_lines);
    auto changed_ids = table.intern(changed_lines);
    return edits_of(base_ids, changed_lines, changed_ids).edits;
}

std::vector<ComparisonRow> comparison(std::string_view old_text, std::string_view new_text)
{
    auto old_lines = detail::split_lines(old_text);
    auto new_lines = detail::split_lines(new_text);
    detail::LineTable table(old_lines.size() + new_lines.size());
    auto old_ids = table.intern(old_lines);
    auto new_ids = table.intern(new_lines);
    std::vector<ComparisonRow> rows;
    for (const Operation& op : detail::difference(old_ids, new_ids, detail::Search::Bounded).operations) {
        rows.push_back(ComparisonRow {
            std::string(detail::joined(old_lines, op.old_start, op.old_end)),
            std::string(detail::joined(new_lines, op.new_start, op.new_end)),
            op.kind == OperationKind::Unchanged,
        });
    }
    return rows;
}

std::ostream& operator<<(std::ostream& out, const Edit& edit)
{
    out << "Edit{" << edit.start << ", " << edit.end << ", ";
    write_escaped(out, edit.replacement);
    return out << "}";
}

std::ostream& operator<<(std::ostream& out, const ComparisonRow& row)
{
    out << "Row{";
    write_escaped(out, row.old_text);
    out << ", ";
    write_escaped(out, row.new_text);
    return out << (row.unchanged ? ", unchanged}" : ", changed}");
}

} // namespace tavrik_storage::merge
