// What the task board draws, as rows in order: the status groups with their
// headers, the quick add line, the table header, the empty text, the
// sub-group headers, the task rows and the placeholders of removed tasks
// still fading; the table's field columns and the content's least width.
//
// Pure: no Qt, no clock of its own (the instants are passed in). Any thread.
#pragma once

#include "tavrik_core/task_service.h"
#include "tavrik_desktop/workspace/task_board/board.h"
#include "tavrik_notebook/path.h"
#include "tavrik_paper_dust/dust.h"
#include "tavrik_task_ink/ink.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_common::local_time {
class Zone;
}

namespace tavrik_desktop::workspace::view::task_list {

using task_board::TaskListLayout;
using task_board::TaskReference;
using task_board::TaskView;

inline constexpr std::string_view DUST_ID_PREFIX = "dust:";

// A removed task still fading out: its copy under a "dust:" id, where it was
// in the window's task list and in the open document's.
struct FadingTask {
    std::optional<std::size_t> document_position;
    TaskReference task;
    std::size_t position = 0;
    // Its fade.
    paper_dust::Dust dust;
};

// A completion state a row shows before the lists read from disk show it
// (a tick on its way): the task it is shown on and the state.
struct CompletionMark {
    TaskReference task;
    bool done = false;
    // The id the write gave a legacy line (matched as well), once known.
    std::string stored_id;
};

// Whether `mark` is shown on `task`: the same line of the same notebook.
bool marks_task(const CompletionMark& mark, const TaskReference& task);

struct BoardInput {
    // The board of an open task-list document; else the tasks section's.
    bool document_board = false;
    // The document's layout; the tasks section board is always a list.
    TaskListLayout layout = TaskListLayout::List;
    // The document's tasks or the window's.
    std::span<const TaskReference> tasks;
    // How `tasks` differs from an earlier list, as its listing found: the
    // board's evaluator, holding that very list from its last evaluation,
    // then compares only the tasks between the ends found unchanged.
    tavrik_core::task_service::ListChange tasks_change;
    // The document's tasks, which name the table's columns.
    std::span<const TaskReference> document_tasks;
    const TaskView* view = nullptr;
    // The open notebook's root and the shown document, when open.
    std::optional<std::filesystem::path> open_root;
    std::optional<tavrik_notebook::NotebookPath> document;
    std::span<const FadingTask> dust;
    const task_ink::Toggles* toggles = nullptr;
    // Drawn over the lists, the later of two marks of one task winning.
    std::span<const CompletionMark> marks;
    task_ink::Instant now {};
    // To-do, done.
    std::pair<bool, bool> collapsed { false, false };
    // For the view's evaluation: Unix seconds now and the local zone.
    std::int64_t unix_now = 0;
    const tavrik_common::local_time::Zone* zone = nullptr;
    // Whether a task may be changed, for the section menus' tasks; none: all.
    std::function<bool(const TaskReference&)> can_edit;
    // The task listing is still running: an empty board says so instead of
    // claiming there are no tasks.
    bool loading = false;
};

enum class RowKind : std::uint8_t { GroupHeader, QuickAdd, TableHeader, EmptyText, SubHeader, Task, Dust };

struct BoardRow {
    RowKind kind = RowKind::Task;
    // 0 to-do, 1 done.
    std::uint8_t group = 0;
    // Index into BoardRows::subgroups (sub-headers and task rows).
    std::uint32_t subgroup = 0;
    // Header: its group collapsed. Task: held in its old place while its ink
    // runs (it fades instead of moving).
    bool collapsed = false;
    bool held = false;
    // Header: the number of the group's tasks.
    std::size_t count = 0;
    // Task and dust rows: the task as drawn (completion state held while its
    // ink runs).
    const TaskReference* task = nullptr;
    // Dust rows: the removed task.
    const FadingTask* dust = nullptr;
    // The context label (tasks section board), when the task has one.
    std::string label;
};

struct TableColumn {
    std::string id;
    std::string name;
    friend bool operator==(const TableColumn&, const TableColumn&) = default;
};

// Rows point into the input's lists and into `adjusted`, which they own:
// valid while those lists stay (or while `held` holds them).
struct BoardRows {
    std::vector<BoardRow> rows;
    std::vector<TableColumn> columns;
    // The table content's least width; 0 in other layouts.
    int min_content_width = 0;
    // The sub-group keys; the first is the empty one.
    std::vector<std::string> subgroups { std::string() };
    // Per group: the tasks its section menu acts on.
    std::vector<const TaskReference*> section_tasks[2];
    // The copies of the tasks drawn otherwise than listed: the fading ones,
    // the marked ones and those whose ink runs (the rest point into the
    // input's list).
    std::vector<TaskReference> adjusted;
    // Copied from the input: the empty text reads "Wczytywanie…".
    bool loading = false;
    // What else the rows point into (the lists evaluated, the fading
    // tasks), when the caller hands it over: kept alive with the rows.
    std::vector<std::shared_ptr<const void>> held;
};

// The rows of the board for `input`.
BoardRows board_rows(const BoardInput& input);

// The key a diff follows a row by (kind, group, sub-group, task): a task is
// one row in whichever group it is drawn.
struct RowKey {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    friend bool operator==(const RowKey&, const RowKey&) = default;
};
RowKey row_key(const BoardRows& rows, const BoardRow& row);
// A digest of what a row draws, beside the inks and the selection.
std::uint64_t row_content(const BoardRows& rows, const BoardRow& row);

// An evaluation with each row's key and digest.
struct KeyedRows {
    BoardRows rows;
    std::vector<RowKey> keys;
    std::vector<std::uint64_t> content;
    // With `changed_only`, the evaluator's word of how these rows follow its
    // last ones: only the rows under `changed` keys may have come, gone,
    // moved or changed; every other row is as it was, in the same order.
    // A model whose rows are those others in that order follows the change
    // by these rows alone.
    bool changed_only = false;
    std::vector<RowKey> changed;
};
KeyedRows keyed_rows(BoardRows rows);

// The table's columns: the fields with a badge and a non-blank name, each id
// once, named by its first task, in first-seen order. With `first_tasks`:
// also the position of each column's first task.
std::vector<TableColumn> table_columns(
    std::span<const TaskReference> tasks, std::vector<std::size_t>* first_tasks = nullptr);
inline int table_min_width(std::size_t columns)
{
    return 440 + 144 * int(columns);
}

// The context label of a task on the tasks section board: its note's title,
// none for a note titled "task" or "tasks" in any ASCII case.
std::optional<std::string> context_label(const tavrik_notebook::NotebookPath& document);

// The element ids: "task-row-{root}-{id}", "toggle-task-{root}-{id}",
// "select-task-{root}-{id}"; a header's ("group", i) and its toggle's
// ("toggle-task-group", i) as "group:i" and "toggle-task-group:i".
std::string row_id(const BoardRow& row);
std::string task_element_id(std::string_view prefix, const TaskReference& task);

} // namespace tavrik_desktop::workspace::view::task_list
