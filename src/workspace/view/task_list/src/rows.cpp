#include "tavrik_desktop/workspace/view/task_list/rows.h"

#include "shared_rows.h"

#include "tavrik_desktop/workspace/desktop_state/paths.h"
#include "tavrik_desktop/workspace/task_board/evaluation.h"
#include "tavrik_desktop/workspace/task_fields/values.h"
#include "tavrik_desktop/workspace/titles.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <unordered_set>

namespace tavrik_desktop::workspace::view::task_list {

namespace {

using desktop_state::same_path;

bool ascii_equal(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string trimmed(std::string_view text)
{
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

bool is_dust(const TaskReference& task)
{
    return task.id.starts_with(DUST_ID_PREFIX);
}

// The removed tasks this board shows, by insertion index.
std::vector<std::pair<std::size_t, const FadingTask*>> fading_here(const BoardInput& input)
{
    std::vector<std::pair<std::size_t, const FadingTask*>> chosen;
    for (const auto& fading : input.dust) {
        const bool open_notebook = input.open_root && same_path(fading.task.root, *input.open_root);
        if (input.document_board) {
            if (open_notebook && input.document && fading.task.document == *input.document
                && fading.document_position)
                chosen.emplace_back(*fading.document_position, &fading);
        } else if (open_notebook || (input.view && input.view->all_notebooks)) {
            chosen.emplace_back(fading.position, &fading);
        }
    }
    std::stable_sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return chosen;
}

// Draws the marks over `entries`: each task a mark gives another state is
// copied into `adjusted` with the mark's state (the later of two marks
// winning) while it holds fewer than `room` copies.
void mark_entries(std::span<const CompletionMark> marks, std::vector<const TaskReference*>& entries,
    std::vector<TaskReference>& adjusted, std::size_t room)
{
    if (marks.empty())
        return;
    for (auto& entry : entries) {
        const CompletionMark* mark = nullptr;
        for (const auto& candidate : marks)
            if (marks_task(candidate, *entry))
                mark = &candidate;
        if (!mark || mark->done == entry->completed || adjusted.size() == room)
            continue;
        adjusted.push_back(*entry);
        adjusted.back().completed = mark->done;
        entry = &adjusted.back();
    }
}

// Draws the input's running inks over `entries`: each inked task is copied
// into `adjusted` (while its capacity lasts) with the state its row shows at
// the input's instant; the positions of those held in their old group while
// they fade are appended to `held`.
void ink_entries(const BoardInput& input, std::vector<const TaskReference*>& entries,
    std::vector<TaskReference>& adjusted, std::vector<std::size_t>& held)
{
    if (!input.toggles || input.toggles->empty())
        return;
    std::unordered_set<std::string_view> inked;
    for (const auto& [key, ink] : *input.toggles)
        inked.insert(key.task_id);
    for (std::size_t at = 0; at < entries.size(); ++at) {
        const TaskReference* entry = entries[at];
        if (!inked.contains(entry->id) || adjusted.size() == adjusted.capacity())
            continue;
        const auto ink = input.toggles->find(task_fields::TaskKey { entry->root, entry->id });
        if (ink == input.toggles->end())
            continue;
        adjusted.push_back(*entry);
        TaskReference& task = adjusted.back();
        entries[at] = &task;
        const bool done = ink->second.done;
        const bool target_collapsed = done ? input.collapsed.second : input.collapsed.first;
        task.completed = done;
        // Without a view every task is shown.
        const bool kept = !target_collapsed
            && (!input.view || !input.zone
                || !input.view->shown(std::span(&task, 1), input.unix_now, *input.zone).empty());
        if (kept) {
            if (ink->second.move_progress(input.now) == 0.0)
                task.completed = !done;
        } else {
            task.completed = !done;
            held.push_back(at);
        }
    }
}

} // namespace

std::vector<const TaskReference*> listed_entries(
    const BoardInput& input, std::vector<TaskReference>& adjusted, std::vector<std::size_t>& held)
{
    const TaskListLayout layout = input.document_board ? input.layout : TaskListLayout::List;
    const auto fading = layout == TaskListLayout::List ? fading_here(input)
                                                       : std::vector<std::pair<std::size_t, const FadingTask*>> {};
    const std::size_t inks = input.toggles ? input.toggles->size() : 0;
    std::vector<const TaskReference*> entries;
    entries.reserve(input.tasks.size() + fading.size());
    for (const auto& task : input.tasks)
        entries.push_back(&task);
    if (fading.empty() && inks == 0 && input.marks.empty())
        return entries;
    // The copies are made before any pointer is taken to them: one per
    // fading task, per marked task and per ink at most.
    adjusted.reserve(fading.size() + input.marks.size() + inks);
    for (const auto& [index, removed] : fading) {
        adjusted.push_back(removed->task);
        entries.insert(entries.begin() + std::ptrdiff_t(std::min(index, entries.size())), &adjusted.back());
    }
    mark_entries(input.marks, entries, adjusted, adjusted.size() + input.marks.size());
    ink_entries(input, entries, adjusted, held);
    return entries;
}

bool push_group_head(const BoardInput& input, std::uint8_t group, std::size_t count, bool none_shown,
    std::vector<BoardRow>& rows)
{
    const bool done = group == 1;
    const bool collapsed = done ? input.collapsed.second : input.collapsed.first;
    BoardRow header;
    header.kind = RowKind::GroupHeader;
    header.group = group;
    header.collapsed = collapsed;
    header.count = count;
    rows.push_back(std::move(header));
    if (collapsed)
        return false;
    const auto plain = [&](RowKind kind) {
        BoardRow row;
        row.kind = kind;
        row.group = group;
        rows.push_back(std::move(row));
    };
    if (input.document_board && !done)
        plain(RowKind::QuickAdd);
    if (input.document_board && input.layout == TaskListLayout::Table)
        plain(RowKind::TableHeader);
    if (!done && none_shown)
        plain(RowKind::EmptyText);
    return true;
}

std::vector<TableColumn> table_columns(std::span<const TaskReference> tasks, std::vector<std::size_t>* first_tasks)
{
    std::vector<TableColumn> columns;
    std::unordered_set<std::string> seen;
    if (first_tasks)
        first_tasks->clear();
    for (std::size_t at = 0; at < tasks.size(); ++at)
        for (const auto& field : tasks[at].properties) {
            // The id first: most fields name a column already taken.
            if (!field.show_badge || seen.contains(field.id))
                continue;
            std::string name = trimmed(field.name);
            if (name.empty())
                continue;
            seen.insert(field.id);
            columns.push_back(TableColumn { field.id, std::move(name) });
            if (first_tasks)
                first_tasks->push_back(at);
        }
    return columns;
}

std::optional<std::string> context_label(const tavrik_notebook::NotebookPath& document)
{
    std::string title = note_title(document);
    if (ascii_equal(title, "task") || ascii_equal(title, "tasks"))
        return std::nullopt;
    return title;
}

std::string task_element_id(std::string_view prefix, const TaskReference& task)
{
    std::string id(prefix);
    id += '-';
    id += task.root.string();
    id += '-';
    id += task.id;
    return id;
}

std::string row_id(const BoardRow& row)
{
    switch (row.kind) {
    case RowKind::GroupHeader: return "group:" + std::to_string(row.group);
    case RowKind::QuickAdd: return "quick-add-task";
    case RowKind::TableHeader: return "task-table-header:" + std::to_string(row.group);
    case RowKind::EmptyText: return "no-tasks";
    case RowKind::SubHeader: return "task-subgroup:" + std::to_string(row.group) + ":" + std::to_string(row.subgroup);
    case RowKind::Task:
    case RowKind::Dust: return task_element_id("task-row", *row.task);
    }
    return {};
}

bool marks_task(const CompletionMark& mark, const TaskReference& task)
{
    // The identifiers first: comparing roots as paths costs the most.
    const bool same_line = task.id == mark.task.id || (!mark.stored_id.empty() && task.id == mark.stored_id)
        || (mark.task.positional() && task.index == mark.task.index && task.source == mark.task.source);
    return same_line && task.document == mark.task.document && same_path(task.root, mark.task.root);
}

BoardRows board_rows(const BoardInput& input)
{
    BoardRows out;
    out.loading = input.loading;
    const TaskListLayout layout = input.document_board ? input.layout : TaskListLayout::List;
    if (layout == TaskListLayout::Table) {
        out.columns = table_columns(input.document_tasks);
        out.min_content_width = table_min_width(out.columns.size());
    }

    // The list as shown: the window's own unless fading tasks or a running
    // ink need a changed one, which points into the window's list but for
    // the few tasks it copies (the fading ones, those whose ink runs).
    const auto fading = layout == TaskListLayout::List ? fading_here(input)
                                                       : std::vector<std::pair<std::size_t, const FadingTask*>> {};
    const bool inks = input.toggles && !input.toggles->empty();
    std::unordered_set<const TaskReference*> held_tasks;
    std::vector<const TaskReference*> changed;
    const bool adjusted = !fading.empty() || inks || !input.marks.empty();
    if (adjusted) {
        std::vector<std::size_t> held;
        changed = listed_entries(input, out.adjusted, held);
        for (std::size_t at : held)
            held_tasks.insert(changed[at]);
    }

    std::vector<const TaskReference*> shown;
    if (input.view && input.zone)
        shown = adjusted ? task_board::shown(*input.view, std::span<const TaskReference* const>(changed), input.unix_now, *input.zone)
                         : input.view->shown(input.tasks, input.unix_now, *input.zone);
    else if (adjusted)
        shown = std::move(changed);
    else
        for (const auto& task : input.tasks)
            shown.push_back(&task);

    // Sub-groups: by the view's group on the tasks section board, in byte
    // order of their keys.
    const bool by_key = !input.document_board && input.view && input.view->group != task_board::Group::Status;
    std::map<std::string, std::uint32_t> subgroup_index;
    std::vector<std::uint32_t> task_subgroup(shown.size(), 0);
    if (by_key) {
        std::vector<std::string> keys(shown.size());
        for (std::size_t i = 0; i < shown.size(); ++i)
            subgroup_index.try_emplace(keys[i] = task_board::group(*input.view, *shown[i]), 0);
        // The empty key is index 0 whether or not it occurs.
        std::uint32_t next = 1;
        for (auto& [key, index] : subgroup_index)
            if (!key.empty()) {
                index = next++;
                out.subgroups.push_back(key);
            }
        for (std::size_t i = 0; i < shown.size(); ++i)
            task_subgroup[i] = subgroup_index[keys[i]];
    }
    // Sub-groups in key order: the empty key sorts first.
    const std::size_t subgroup_count = out.subgroups.size();

    // The removed task each dust copy shows.
    const auto dust_of = [&](const TaskReference& task) -> const FadingTask* {
        if (!is_dust(task))
            return nullptr;
        for (const auto& removed : input.dust)
            if (removed.task.id == task.id && same_path(removed.task.root, task.root))
                return &removed;
        return nullptr;
    };

    // Context labels: neighbouring tasks share their note, so the last one
    // is kept.
    const tavrik_notebook::NotebookPath* last_document = nullptr;
    std::optional<std::string> last_label;
    const auto label_of = [&](const TaskReference& task) -> std::string {
        if (input.document_board)
            return {};
        if (!last_document || !(*last_document == task.document)) {
            last_document = &task.document;
            last_label = context_label(task.document);
        }
        return last_label.value_or(std::string());
    };

    const bool any_completed
        = std::any_of(shown.begin(), shown.end(), [](const TaskReference* task) { return task->completed; });
    out.rows.reserve(shown.size() + 8);
    for (std::uint8_t group = 0; group < 2; ++group) {
        const bool done = group == 1;
        if (done && !any_completed)
            break;
        std::vector<std::size_t> members;
        for (std::size_t i = 0; i < shown.size(); ++i)
            if (shown[i]->completed == done)
                members.push_back(i);
        for (std::size_t i : members)
            if (!is_dust(*shown[i]) && (!input.can_edit || input.can_edit(*shown[i])))
                out.section_tasks[group].push_back(shown[i]);

        if (!push_group_head(input, group, members.size(), shown.empty(), out.rows))
            continue;

        // The group's tasks by sub-group, each sub-group in display order.
        std::vector<std::vector<std::size_t>> by_subgroup(subgroup_count);
        for (std::size_t i : members)
            by_subgroup[task_subgroup[i]].push_back(i);
        for (std::uint32_t subgroup = 0; subgroup < subgroup_count; ++subgroup) {
            if (by_subgroup[subgroup].empty())
                continue;
            if (subgroup != 0) {
                BoardRow sub;
                sub.kind = RowKind::SubHeader;
                sub.group = group;
                sub.subgroup = subgroup;
                out.rows.push_back(std::move(sub));
            }
            for (std::size_t i : by_subgroup[subgroup]) {
                const TaskReference* task = shown[i];
                BoardRow row;
                row.group = group;
                row.subgroup = subgroup;
                row.task = task;
                row.label = label_of(*task);
                if (const FadingTask* removed = dust_of(*task)) {
                    row.kind = RowKind::Dust;
                    row.dust = removed;
                } else {
                    row.kind = RowKind::Task;
                    row.held = held_tasks.contains(task);
                }
                out.rows.push_back(std::move(row));
            }
        }
    }
    return out;
}

namespace {

// Two 64-bit mixes of what is fed in, one key between them.
struct Hasher {
    std::uint64_t a = 0x9e3779b97f4a7c15ull;
    std::uint64_t b = 0xc2b2ae3d27d4eb4full;
    void mix(std::uint64_t v)
    {
        a = (a ^ v) * 0xff51afd7ed558ccdull;
        a ^= a >> 33;
        b = (b + v) * 0xc4ceb9fe1a85ec53ull;
        b ^= b >> 29;
    }
    void text(std::string_view s) { mix(std::hash<std::string_view> {}(s) ^ (std::uint64_t(s.size()) << 56)); }
    template<typename T> void value(T v) { mix(std::uint64_t(v)); }
};

} // namespace

RowKey row_key(const BoardRows& rows, const BoardRow& row)
{
    Hasher h;
    h.value(std::uint8_t(row.kind == RowKind::Dust ? RowKind::Task : row.kind));
    if (row.task) {
        // A task is the same row in whichever group it is drawn, so that a
        // completion moves it; a fading copy has an id of its own.
        h.text(row.task->root.native());
        h.text(row.task->id);
        return { h.a, h.b };
    }
    // Headers by their group; sub-headers also by their key, not its index.
    h.value(row.group);
    h.text(rows.subgroups[row.subgroup]);
    return { h.a, h.b };
}

// What a row draws, beside the inks and the selection, which repaint.
std::uint64_t row_content(const BoardRows& rows, const BoardRow& row)
{
    Hasher h;
    // The empty text reads differently while the listing runs.
    if (row.kind == RowKind::EmptyText)
        h.value(rows.loading);
    h.value(row.collapsed);
    h.value(row.held);
    h.value(row.count);
    h.value(std::uint8_t(row.kind));
    h.text(row.label);
    if (const TaskReference* task = row.task) {
        h.text(task->title);
        h.value(task->completed);
        h.text(task->due.value_or(std::string()));
        h.value(task->due.has_value());
        h.text(task->document.text());
        for (const auto& field : task->properties) {
            h.text(field.id);
            h.text(field.name);
            h.value(field.show_badge);
            h.mix(std::hash<tavrik_common::Json> {}(field.value));
            h.value(std::uint8_t(field.kind));
        }
    }
    return h.a;
}

KeyedRows keyed_rows(BoardRows rows)
{
    KeyedRows out;
    out.keys.reserve(rows.rows.size());
    out.content.reserve(rows.rows.size());
    for (const auto& r : rows.rows) {
        out.keys.push_back(row_key(rows, r));
        out.content.push_back(row_content(rows, r));
    }
    out.rows = std::move(rows);
    return out;
}

} // namespace tavrik_desktop::workspace::view::task_list
