#include "tavrik_desktop/workspace/view/task_list/evaluator.h"

#include "shared_rows.h"

#include "tavrik_common/local_time.h"
#include "tavrik_common/unicode.h"
#include "tavrik_desktop/workspace/desktop_state/paths.h"
#include "tavrik_desktop/workspace/task_board/evaluation.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <span>
#include <unordered_map>

namespace tavrik_desktop::workspace::view::task_list {

namespace {

using task_board::Sort;
using task_board::UNDATED;

// Past this many tasks out and in, the list is evaluated whole: each one
// placed costs a search and a shift of the orders.
constexpr std::size_t MAX_CHANGED = 256;

bool same_bounds(const task_board::TimeBounds& a, const task_board::TimeBounds& b)
{
    return a.now == b.now && a.today_start == b.today_start && a.tomorrow_start == b.tomorrow_start
        && a.day_after_start == b.day_after_start && a.next_monday_start == b.next_monday_start
        && a.week_ahead_start == b.week_ahead_start;
}

// What an evaluation found of one task of the list, and what it made of the
// task that a later evaluation of the same task under another view takes as
// it is: the query text, the lowered title and the row's key, label and
// digest.
struct Element {
    bool kept = false;
    bool completed = false;
    // Held in its old group while its ink runs.
    bool held = false;
    // An id of the form fading copies have.
    bool dust = false;
    // In its group's section menu.
    bool editable = false;
    // The interned sub-group key.
    std::uint32_t subgroup = 0;
    std::int64_t due = UNDATED;
    // The lowered title, once a title sort needed it.
    bool lowered = false;
    std::string lower;
    // Whether the label, editable, key and content were made (for a kept
    // task), and the held flag the content was made with.
    bool rowed = false;
    bool rowed_held = false;
    std::string label;
    RowKey key;
    std::uint64_t content = 0;
    tavrik_markdown::task_filters::QueryText text;
};

// The order of the view's sort alone: negative, zero or positive.
int by_sort(Sort sort, const Element& a, const Element& b)
{
    switch (sort) {
    case Sort::Deadline:
        return a.due < b.due ? -1 : a.due > b.due ? 1 : 0;
    case Sort::LatestDeadline:
        if ((a.due == UNDATED) != (b.due == UNDATED))
            return a.due == UNDATED ? 1 : -1;
        return a.due > b.due ? -1 : a.due < b.due ? 1 : 0;
    case Sort::Title:
        return a.lower.compare(b.lower);
    case Sort::ReverseTitle:
        return b.lower.compare(a.lower);
    case Sort::Source:
    case Sort::IncompleteFirst:
        // The group already parts the done tasks from the others.
        break;
    }
    return 0;
}

// A row that no state of the rows enters: a task row's key and digest.
const BoardRows& no_rows()
{
    static const BoardRows NONE;
    return NONE;
}

} // namespace

struct BoardEvaluator::State {
    bool valid = false;
    bool document_board = false;
    TaskView view;
    std::string zone;
    task_board::TimeBounds bounds;
    // What the list's tasks point into: the lists held, and own copies of
    // the marked tasks.
    std::vector<std::shared_ptr<const void>> held;
    std::deque<TaskReference> copies;
    std::vector<const TaskReference*> tasks;
    // The positions of the tasks held while their ink runs.
    std::vector<std::size_t> held_at;
    // The list evaluated (which `held` holds), the one a listing's change
    // names when it was compared with it.
    const TaskReference* list_data = nullptr;
    std::vector<Element> elements;
    // The kept tasks' positions by group, sort key and position; `placed`
    // also by sub-group key, between the group and the sort key, while the
    // view groups by one.
    std::vector<std::uint32_t> shown;
    std::vector<std::uint32_t> placed;
    // The sub-group keys met, "" first, and the kept tasks under each.
    std::vector<std::string> keys;
    std::unordered_map<std::string, std::uint32_t> key_ids;
    std::vector<std::size_t> key_uses;
    // The row keys of the tasks taken out and put in by the last update.
    std::vector<RowKey> changed;
    // The table's columns, the position of each one's first task, and the
    // list they were read from.
    bool columns_valid = false;
    const TaskReference* columns_of = nullptr;
    std::size_t columns_size = 0;
    std::vector<TableColumn> columns;
    std::vector<std::size_t> column_first;
    // The list evaluated was the one the columns are read from.
    bool tasks_are_document = false;

    bool by_key() const { return !document_board && view.group != task_board::Group::Status; }
    bool by_title() const { return view.sort == Sort::Title || view.sort == Sort::ReverseTitle; }

    bool shown_less(std::uint32_t p, std::uint32_t q) const
    {
        const Element& a = elements[p];
        const Element& b = elements[q];
        if (a.completed != b.completed)
            return !a.completed;
        if (const int c = by_sort(view.sort, a, b))
            return c < 0;
        return p < q;
    }
    bool placed_less(std::uint32_t p, std::uint32_t q) const
    {
        const Element& a = elements[p];
        const Element& b = elements[q];
        if (a.completed != b.completed)
            return !a.completed;
        if (a.subgroup != b.subgroup)
            return keys[a.subgroup] < keys[b.subgroup];
        if (const int c = by_sort(view.sort, a, b))
            return c < 0;
        return p < q;
    }

    std::uint32_t intern(std::string key)
    {
        const auto [found, added] = key_ids.try_emplace(std::move(key), std::uint32_t(keys.size()));
        if (added) {
            keys.push_back(found->first);
            key_uses.push_back(0);
        }
        return found->second;
    }

    void clear_keys()
    {
        keys.assign(1, std::string());
        key_ids.clear();
        key_ids.emplace(std::string(), 0);
        key_uses.assign(1, 0);
    }
};

namespace {

// Judges tasks one after another for one evaluation; neighbouring tasks
// share their note and so their label, and the tasks of one note their
// sub-group.
struct Judging {
    task_board::TaskJudge judge;
    const BoardInput& input;
    // The positions of the list's tasks held while their ink runs.
    const std::vector<std::size_t>& held_at;
    // Whether a task's row made by the last evaluation is still its row: the
    // same board and the same rights.
    bool rows_stay = false;
    const tavrik_notebook::NotebookPath* last_document = nullptr;
    std::string last_label;
    // The sub-group of each notebook's note met (by the root's bytes and the
    // note's text), and of the last task's.
    std::unordered_map<std::string, std::uint32_t> subgroups;
    const TaskReference* last_grouped = nullptr;
    std::uint32_t last_subgroup = 0;

    Judging(const BoardInput& in, const std::vector<std::size_t>& held)
        : judge(*in.view, in.unix_now, *in.zone), input(in), held_at(held)
    {
    }

    std::uint32_t subgroup(BoardEvaluator::State& s, const TaskReference& task)
    {
        if (last_grouped && last_grouped->root.native() == task.root.native()
            && last_grouped->document == task.document)
            return last_subgroup;
        std::string at = task.root.native();
        at += '\0';
        at += task.document.text();
        auto found = subgroups.find(at);
        if (found == subgroups.end())
            found = subgroups.emplace(std::move(at), s.intern(task_board::group(s.view, task))).first;
        last_grouped = &task;
        last_subgroup = found->second;
        return last_subgroup;
    }
};

// The task at `position` of the list; `before`, what the last evaluation
// made of this very task, is taken from.
Element judged(Judging& j, BoardEvaluator::State& s, const TaskReference& task, std::size_t position, Element* before)
{
    Element e;
    if (before) {
        e.text = std::move(before->text);
        if (before->lowered) {
            e.lowered = true;
            e.lower = std::move(before->lower);
        }
        if (j.rows_stay && before->rowed) {
            e.rowed = true;
            e.rowed_held = before->rowed_held;
            e.editable = before->editable;
            e.label = std::move(before->label);
            e.key = before->key;
            e.content = before->content;
        }
    }
    const auto verdict = j.judge.judge(task, e.text);
    e.kept = verdict.kept;
    e.completed = task.completed;
    e.held = std::binary_search(j.held_at.begin(), j.held_at.end(), position);
    e.dust = task.id.starts_with(DUST_ID_PREFIX);
    if (!e.kept)
        return e;
    e.due = verdict.due;
    if (s.by_title() && !e.lowered) {
        e.lower = tavrik_common::unicode::to_lower(task.title);
        e.lowered = true;
    }
    if (s.by_key())
        e.subgroup = j.subgroup(s, task);
    if (e.rowed && e.rowed_held == e.held)
        return e;
    e.label.clear();
    if (!s.document_board) {
        if (!j.last_document || !(*j.last_document == task.document)) {
            j.last_document = &task.document;
            j.last_label = context_label(task.document).value_or(std::string());
        }
        e.label = j.last_label;
    }
    e.editable = !e.dust && (!j.input.can_edit || j.input.can_edit(task));
    BoardRow row;
    row.kind = RowKind::Task;
    row.task = &task;
    row.held = e.held;
    row.label = std::move(e.label);
    e.key = row_key(no_rows(), row);
    e.content = row_content(no_rows(), row);
    e.label = std::move(row.label);
    e.rowed = true;
    e.rowed_held = e.held;
    return e;
}

void erase_from(std::vector<std::uint32_t>& order, std::uint32_t p, const auto& less)
{
    const auto at = std::lower_bound(order.begin(), order.end(), p, less);
    if (at != order.end() && *at == p)
        order.erase(at);
}

void insert_into(std::vector<std::uint32_t>& order, std::uint32_t p, const auto& less)
{
    order.insert(std::upper_bound(order.begin(), order.end(), p, less), p);
}

// Every task judged and placed anew; a task at the place and address of one
// evaluated last is the same task, and what was made of it is taken over.
void rebuild(BoardEvaluator::State& s, Judging& j, std::span<const TaskReference* const> listed)
{
    s.clear_keys();
    std::vector<Element> last = std::move(s.elements);
    s.elements.clear();
    s.elements.reserve(listed.size());
    s.shown.clear();
    s.placed.clear();
    const std::size_t known = std::min(last.size(), s.tasks.size());
    for (const TaskReference* task : listed) {
        const std::size_t at = s.elements.size();
        Element* before = at < known && s.tasks[at] == task ? &last[at] : nullptr;
        s.elements.push_back(judged(j, s, *task, at, before));
        const Element& e = s.elements.back();
        if (e.kept) {
            s.shown.push_back(std::uint32_t(s.elements.size() - 1));
            ++s.key_uses[e.subgroup];
        }
    }
    const auto shown_less = [&s](std::uint32_t p, std::uint32_t q) { return s.shown_less(p, q); };
    if (s.view.sort == Sort::Source || s.view.sort == Sort::IncompleteFirst)
        std::stable_partition(s.shown.begin(), s.shown.end(), [&s](std::uint32_t p) { return !s.elements[p].completed; });
    else
        std::sort(s.shown.begin(), s.shown.end(), shown_less);
    if (!s.by_key())
        return;
    // Each key's rank once, then the sort's order within each.
    std::vector<std::uint32_t> ids(s.keys.size());
    for (std::uint32_t i = 0; i < ids.size(); ++i)
        ids[i] = i;
    std::sort(ids.begin(), ids.end(), [&s](std::uint32_t a, std::uint32_t b) { return s.keys[a] < s.keys[b]; });
    std::vector<std::uint32_t> rank(ids.size());
    for (std::uint32_t i = 0; i < ids.size(); ++i)
        rank[ids[i]] = i;
    s.placed = s.shown;
    std::stable_sort(s.placed.begin(), s.placed.end(), [&](std::uint32_t p, std::uint32_t q) {
        const Element& a = s.elements[p];
        const Element& b = s.elements[q];
        if (a.completed != b.completed)
            return !a.completed;
        return rank[a.subgroup] < rank[b.subgroup];
    });
}

// The tasks [head, head + old_count) of the last list replaced by `fresh`:
// those taken out of the orders, the new ones judged and put in.
void update(BoardEvaluator::State& s, Judging& j, std::size_t head, std::size_t old_count,
    std::span<const TaskReference* const> fresh)
{
    const auto shown_less = [&s](std::uint32_t p, std::uint32_t q) { return s.shown_less(p, q); };
    const auto placed_less = [&s](std::uint32_t p, std::uint32_t q) { return s.placed_less(p, q); };
    const bool by_key = s.by_key();
    for (std::size_t p = head; p < head + old_count; ++p) {
        const Element& e = s.elements[p];
        if (!e.kept)
            continue;
        erase_from(s.shown, std::uint32_t(p), shown_less);
        if (by_key)
            erase_from(s.placed, std::uint32_t(p), placed_less);
        --s.key_uses[e.subgroup];
        s.changed.push_back(e.key);
    }
    std::vector<Element> made;
    made.reserve(fresh.size());
    for (const TaskReference* task : fresh)
        made.push_back(judged(j, s, *task, head + made.size(), nullptr));
    const auto at = s.elements.begin() + std::ptrdiff_t(head);
    if (made.size() == old_count) {
        std::move(made.begin(), made.end(), at);
    } else {
        s.elements.erase(at, at + std::ptrdiff_t(old_count));
        s.elements.insert(s.elements.begin() + std::ptrdiff_t(head), std::make_move_iterator(made.begin()),
            std::make_move_iterator(made.end()));
        // The tasks after the change moved by as many places, all alike.
        const std::int64_t shift = std::int64_t(made.size()) - std::int64_t(old_count);
        const std::size_t after = head + old_count;
        for (auto* order : { &s.shown, &s.placed })
            for (auto& p : *order)
                if (p >= after)
                    p = std::uint32_t(std::int64_t(p) + shift);
    }
    for (std::size_t p = head; p < head + made.size(); ++p) {
        const Element& e = s.elements[p];
        if (!e.kept)
            continue;
        insert_into(s.shown, std::uint32_t(p), shown_less);
        if (by_key)
            insert_into(s.placed, std::uint32_t(p), placed_less);
        ++s.key_uses[e.subgroup];
        s.changed.push_back(e.key);
    }
}

// Whether the columns stay when the tasks [at, at + old_count) are replaced
// by `fresh`: no column's first task among those replaced, and every badge
// field of the new ones a column whose first task comes before them. The
// first tasks after them then move by as many places.
bool columns_follow(BoardEvaluator::State& s, std::span<const TaskReference> fresh, std::size_t at, std::size_t old_count)
{
    for (std::size_t first : s.column_first)
        if (first >= at && first < at + old_count)
            return false;
    for (const auto& task : fresh)
        for (const auto& field : task.properties) {
            if (!field.show_badge)
                continue;
            std::size_t c = 0;
            while (c < s.columns.size() && s.columns[c].id != field.id)
                ++c;
            if (c == s.columns.size() || s.column_first[c] >= at)
                return false;
        }
    for (auto& first : s.column_first)
        if (first >= at + old_count)
            first = std::size_t(std::int64_t(first) + std::int64_t(fresh.size()) - std::int64_t(old_count));
    return true;
}

// The rows, in board_rows' order, of the state over `listed`. With
// `changed_only`, they also name the rows that may differ from the last
// ones: the tasks the update took out and put in, and every row that is no
// task's (the headers count the tasks, the sub-headers come and go).
KeyedRows emit(BoardEvaluator::State& s, const BoardInput& input, std::span<const TaskReference* const> listed,
    std::vector<TaskReference> adjusted, bool changed_only)
{
    KeyedRows keyed;
    keyed.changed_only = changed_only;
    if (changed_only)
        keyed.changed = std::move(s.changed);
    BoardRows& out = keyed.rows;
    out.loading = input.loading;
    out.adjusted = std::move(adjusted);
    const TaskListLayout layout = input.document_board ? input.layout : TaskListLayout::List;
    if (layout == TaskListLayout::Table) {
        if (!s.columns_valid) {
            s.columns = table_columns(input.document_tasks, &s.column_first);
            s.columns_valid = true;
        }
        out.columns = s.columns;
        out.min_content_width = table_min_width(out.columns.size());
    }

    const bool by_key = s.by_key();
    // The sub-groups met among the kept tasks, in byte order of their keys.
    std::vector<std::uint32_t> index(s.keys.size(), 0);
    if (by_key) {
        std::vector<std::uint32_t> present;
        for (std::uint32_t id = 1; id < s.keys.size(); ++id)
            if (s.key_uses[id] > 0)
                present.push_back(id);
        std::sort(present.begin(), present.end(), [&s](std::uint32_t a, std::uint32_t b) { return s.keys[a] < s.keys[b]; });
        for (std::uint32_t id : present) {
            index[id] = std::uint32_t(out.subgroups.size());
            out.subgroups.push_back(s.keys[id]);
        }
    }

    const auto dust_of = [&](const TaskReference& task) -> const FadingTask* {
        for (const auto& removed : input.dust)
            if (removed.task.id == task.id && desktop_state::same_path(removed.task.root, task.root))
                return &removed;
        return nullptr;
    };
    const auto push = [&](BoardRow row) {
        keyed.keys.push_back(row_key(out, row));
        if (changed_only)
            keyed.changed.push_back(keyed.keys.back());
        keyed.content.push_back(row_content(out, row));
        out.rows.push_back(std::move(row));
    };

    const auto done_from = [&s](const std::vector<std::uint32_t>& order) {
        return std::size_t(std::partition_point(order.begin(), order.end(),
                               [&s](std::uint32_t p) { return !s.elements[p].completed; })
            - order.begin());
    };
    const std::vector<std::uint32_t>& placed = by_key ? s.placed : s.shown;
    const std::size_t shown_split = done_from(s.shown);
    const std::size_t placed_split = by_key ? done_from(placed) : shown_split;
    const bool any_completed = shown_split < s.shown.size();
    out.rows.reserve(s.shown.size() + 8);
    keyed.keys.reserve(s.shown.size() + 8);
    keyed.content.reserve(s.shown.size() + 8);
    for (std::uint8_t group = 0; group < 2; ++group) {
        const bool done = group == 1;
        if (done && !any_completed)
            break;
        const std::size_t first = done ? shown_split : 0;
        const std::size_t last = done ? s.shown.size() : shown_split;
        for (std::size_t i = first; i < last; ++i)
            if (s.elements[s.shown[i]].editable)
                out.section_tasks[group].push_back(listed[s.shown[i]]);

        const std::size_t opened = out.rows.size();
        const bool open = push_group_head(input, group, last - first, s.shown.empty(), out.rows);
        for (std::size_t r = opened; r < out.rows.size(); ++r) {
            keyed.keys.push_back(row_key(out, out.rows[r]));
            keyed.content.push_back(row_content(out, out.rows[r]));
            if (changed_only)
                keyed.changed.push_back(keyed.keys.back());
        }
        if (!open)
            continue;

        std::uint32_t current = 0;
        const std::size_t from = done ? placed_split : 0;
        const std::size_t to = done ? placed.size() : placed_split;
        for (std::size_t i = from; i < to; ++i) {
            const Element& e = s.elements[placed[i]];
            const std::uint32_t subgroup = index[e.subgroup];
            if (subgroup != current) {
                current = subgroup;
                BoardRow sub;
                sub.kind = RowKind::SubHeader;
                sub.group = group;
                sub.subgroup = subgroup;
                push(std::move(sub));
            }
            BoardRow row;
            row.group = group;
            row.subgroup = subgroup;
            row.task = listed[placed[i]];
            row.label = e.label;
            const FadingTask* removed = e.dust ? dust_of(*row.task) : nullptr;
            if (removed) {
                row.kind = RowKind::Dust;
                row.dust = removed;
                push(std::move(row));
                continue;
            }
            row.kind = RowKind::Task;
            row.held = e.held;
            keyed.keys.push_back(e.key);
            keyed.content.push_back(e.content);
            out.rows.push_back(std::move(row));
        }
    }
    return keyed;
}

} // namespace

BoardEvaluator::BoardEvaluator() : m_state(std::make_unique<State>()) { }
BoardEvaluator::~BoardEvaluator() = default;

void BoardEvaluator::forget()
{
    m_state = std::make_unique<State>();
}

KeyedRows BoardEvaluator::evaluate(const BoardInput& input, std::vector<std::shared_ptr<const void>> held, Rights rights)
{
    State& s = *m_state;
    if (rights == Rights::Changed)
        s.valid = false;
    // The rows the last evaluation made with other rights are not taken.
    const bool rows_stay = rights == Rights::Same && s.valid;
    // Without a view every task is shown: board_rows makes those rows. The
    // last evaluation stays for the next one.
    if (!input.view || !input.zone) {
        m_road = Road::Plain;
        BoardRows rows = board_rows(input);
        rows.held = std::move(held);
        return keyed_rows(std::move(rows));
    }

    std::vector<TaskReference> adjusted;
    std::vector<std::size_t> held_at;
    const std::vector<const TaskReference*> listed = listed_entries(input, adjusted, held_at);
    Judging judging(input, held_at);
    const std::string zone = input.zone->id();
    const bool same_setting = s.valid && s.document_board == input.document_board && s.view == *input.view
        && s.zone == zone && (!task_board::reads_clock(input.view->filter) || same_bounds(s.bounds, judging.judge.bounds()));
    // The tasks at the ends that stayed: at the address seen before, or
    // equal to the task there.
    const std::size_t n = s.tasks.size();
    const std::size_t m = listed.size();
    std::size_t compared = 0;
    // A new list's tasks are compared field by field, which waits on memory
    // more than it compares: the pairs a few places on are fetched first.
    const auto same = [&](std::size_t old_at, std::size_t new_at, std::ptrdiff_t step) {
        const auto ahead = [&](std::ptrdiff_t places, void (*fetch)(const TaskReference&)) {
            const auto o = std::ptrdiff_t(old_at) + places * step;
            const auto w = std::ptrdiff_t(new_at) + places * step;
            if (o >= 0 && w >= 0 && std::size_t(o) < n && std::size_t(w) < m && s.tasks[std::size_t(o)] != listed[std::size_t(w)]) {
                fetch(*s.tasks[std::size_t(o)]);
                fetch(*listed[std::size_t(w)]);
            }
        };
        // Only a copy is held, and a copy is never at an address seen before.
        if (s.tasks[old_at] == listed[new_at])
            return true;
        ++compared;
        ahead(24, tavrik_core::task_service::fetch_reference);
        ahead(12, tavrik_core::task_service::fetch_reference_fields);
        return tavrik_core::task_service::same_reference(*s.tasks[old_at], *listed[new_at])
            && std::binary_search(s.held_at.begin(), s.held_at.end(), old_at)
            == std::binary_search(held_at.begin(), held_at.end(), new_at);
    };
    // The ends the listing found unchanged, when it compared the list with
    // the one evaluated last: that one is held, so while it lives no other
    // list has its address. A task there is taken as it was unless a mark
    // stood on it, then or now.
    std::size_t known_head = 0;
    std::size_t known_tail = 0;
    const std::vector<tavrik_core::task_service::ListChange::Run>* known_runs = nullptr;
    // Fading tasks put in between them move the positions: then the ends
    // are found by comparing.
    if (const auto base = input.tasks_change.base.lock(); same_setting && base && n > 0 && base->data() == s.list_data
        && base->size() == n && input.tasks.size() == m
        && input.tasks_change.head + input.tasks_change.tail <= std::min(n, m)) {
        known_head = input.tasks_change.head;
        known_tail = input.tasks_change.tail;
        known_runs = &input.tasks_change.runs;
    }
    const auto known = [&](std::size_t old_at, std::size_t new_at) {
        return s.tasks[old_at] == s.list_data + old_at && listed[new_at] == input.tasks.data() + new_at;
    };
    std::size_t head = 0;
    std::size_t tail = 0;
    if (same_setting) {
        while (head < n && head < m && ((head < known_head && known(head, head)) || same(head, head, 1)))
            ++head;
        while (tail < n - head && tail < m - head
            && ((tail < known_tail && known(n - 1 - tail, m - 1 - tail)) || same(n - 1 - tail, m - 1 - tail, -1)))
            ++tail;
    }
    // The middle's changed ranges: between the runs the listing found
    // unchanged too (two changes far apart), each range trimmed by comparing
    // from both of its ends, and any task of a run that is not as it was.
    // In order; `at` is the range's place in the new list, which is its
    // place once the ranges before it are applied.
    struct Range {
        std::size_t old_at;
        std::size_t at;
        std::size_t old_count;
        std::size_t count;
    };
    std::vector<Range> ranges;
    std::size_t changed = 0;
    const auto add = [&](Range range) {
        if (range.old_count + range.count == 0)
            return;
        changed += range.old_count + range.count;
        if (!ranges.empty() && ranges.back().old_at + ranges.back().old_count == range.old_at
            && ranges.back().at + ranges.back().count == range.at) {
            ranges.back().old_count += range.old_count;
            ranges.back().count += range.count;
        } else {
            ranges.push_back(range);
        }
    };
    if (same_setting) {
        std::size_t old_at = head;
        std::size_t at = head;
        // The range up to (old_end, end), less its ends that compare the same.
        const auto range_to = [&](std::size_t old_end, std::size_t end) {
            // Past the most the orders take one by one, the list is whole.
            if (changed > MAX_CHANGED)
                return;
            while (old_at < old_end && at < end && same(old_at, at, 1)) {
                ++old_at;
                ++at;
            }
            std::size_t back = 0;
            while (old_at + back < old_end && at + back < end && same(old_end - 1 - back, end - 1 - back, -1))
                ++back;
            add({ old_at, at, old_end - back - old_at, end - back - at });
        };
        if (known_runs)
            for (const auto& run : *known_runs) {
                // A run the ends found by comparing reached, or out of
                // order, is left to the comparison.
                if (changed > MAX_CHANGED || run.base_at < old_at || run.at < at || run.base_at + run.count > n - tail
                    || run.at + run.count > m - tail)
                    continue;
                range_to(run.base_at, run.at);
                for (std::size_t k = 0; k < run.count; ++k)
                    if (!known(run.base_at + k, run.at + k) && !same(run.base_at + k, run.at + k, 1))
                        add({ run.base_at + k, run.at + k, 1, 1 });
                old_at = run.base_at + run.count;
                at = run.at + run.count;
            }
        range_to(n - tail, m - tail);
    }
    s.changed.clear();
    if (same_setting && changed <= MAX_CHANGED) {
        m_road = Road::Changed;
        for (const Range& range : ranges)
            update(s, judging, range.at, range.old_count, std::span(listed).subspan(range.at, range.count));
    } else {
        m_road = Road::Whole;
        judging.rows_stay = rows_stay && s.document_board == input.document_board;
        s.document_board = input.document_board;
        s.view = *input.view;
        rebuild(s, judging, listed);
    }
    // (Fading tasks put in would part the list's positions from the
    // document's.)
    const bool tasks_are_document = input.tasks.data() == input.document_tasks.data()
        && input.tasks.size() == input.document_tasks.size() && listed.size() == input.tasks.size();
    if (s.columns_of != input.document_tasks.data() || s.columns_size != input.document_tasks.size()) {
        // The columns follow a change of a few tasks of the list they were
        // read from, when the list is the one evaluated.
        bool followed = s.columns_valid && m_road == Road::Changed && s.tasks_are_document && tasks_are_document;
        for (const Range& range : ranges)
            followed = followed
                && columns_follow(s, input.document_tasks.subspan(range.at, range.count), range.at, range.old_count);
        s.columns_valid = followed;
        s.columns_of = input.document_tasks.data();
        s.columns_size = input.document_tasks.size();
    }
    s.tasks_are_document = tasks_are_document;
    KeyedRows keyed = emit(s, input, listed, std::move(adjusted), m_road == Road::Changed);

    // The state keeps its own copies of the fading, marked and inked tasks,
    // and the lists.
    std::deque<TaskReference> copies;
    s.tasks = listed;
    s.held_at = std::move(held_at);
    s.list_data = input.tasks.data();
    const auto& made = keyed.rows.adjusted;
    const std::less<const TaskReference*> before;
    for (auto& task : s.tasks)
        if (!made.empty() && !before(task, made.data()) && before(task, made.data() + made.size()))
            task = &copies.emplace_back(*task);
    s.copies = std::move(copies);
    s.held = held;
    keyed.rows.held = std::move(held);
    s.zone = zone;
    s.bounds = judging.judge.bounds();
    s.valid = true;
    m_compared = compared;
    return keyed;
}

} // namespace tavrik_desktop::workspace::view::task_list
