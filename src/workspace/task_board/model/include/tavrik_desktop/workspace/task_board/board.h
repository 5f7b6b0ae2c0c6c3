// The stored state of the task board: the views of the board of all tasks
// and of each task-list document, their saved views and layouts, and their
// file "task-views.json" (reader, writer, and the window's hold on it).
//
// Plain values: copying a board copies everything in it. No Qt; the records
// may be read and written on any thread, a BoardFile on its owner's only.
#pragma once

#include "tavrik_common/json.h"
#include "tavrik_common/result.h"
#include "tavrik_desktop/preferences/state_file.h"
#include "tavrik_desktop/workspace/desktop_state/paths.h"
#include "tavrik_markdown/task_filters.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrik_common::local_time {
class Zone;
}
namespace tavrik_core::task_service {
struct TaskReference;
}

namespace tavrik_desktop::workspace::task_board {

using tavrik_core::task_service::TaskReference;

using tavrik_common::Json;
using tavrik_common::Result;
using tavrik_common::VoidResult;
using tavrik_markdown::task_filters::TaskFilter;

inline constexpr std::string_view BOARD_FILE_NAME = "task-views.json";
// Beside the board's file: the bytes of a file that could not be read, kept
// before the window's first store replaces it.
using tavrik_desktop::preferences::UNREADABLE_SUFFIX;
// The error of a document key that is not UTF-8.
inline constexpr std::string_view INVALID_PATH_MESSAGE = "path contains invalid UTF-8 characters";

// Each stored as its lower-case word ("list", "table", "cards").
enum class TaskListLayout : std::uint8_t { List, Table, Cards };
// "source", "deadline", "latest_deadline", "title", "reverse_title",
// "incomplete_first".
enum class Sort : std::uint8_t { Source, Deadline, LatestDeadline, Title, ReverseTitle, IncompleteFirst };
// "status", "notebook", "note".
enum class Group : std::uint8_t { Status, Notebook, Note };

inline constexpr Sort SORTS[] = { Sort::Source, Sort::Deadline, Sort::LatestDeadline, Sort::Title,
    Sort::ReverseTitle, Sort::IncompleteFirst };
inline constexpr Group GROUPS[] = { Group::Status, Group::Notebook, Group::Note };
inline constexpr TaskListLayout LAYOUTS[] = { TaskListLayout::List, TaskListLayout::Table, TaskListLayout::Cards };

std::string_view word(TaskListLayout layout);
std::string_view word(Sort sort);
std::string_view word(Group group);

// One view: which tasks, from which notebooks, in which order and groups.
struct TaskView {
    TaskFilter filter;
    // List every notebook the window knows, not only the open one (read on
    // the board of all tasks). A stored view without the key has it off.
    bool all_notebooks = false;
    Sort sort = Sort::Source;
    Group group = Group::Status;

    // The view a board starts with: no criteria, every notebook, source
    // order, grouped by status.
    static TaskView defaults();

    // The criteria in use: each non-empty text criterion, one for a date
    // range (either end or both), one per field condition. The any-field
    // switch, the scope, the sort and the group count nothing.
    std::size_t active_filter_count() const;

    // The tasks that pass the filter at `now` (Unix seconds) in `zone`, in
    // the view's order (evaluation.h). Points into `tasks`.
    std::vector<const TaskReference*> shown(std::span<const TaskReference> tasks, std::int64_t now,
        const tavrik_common::local_time::Zone& zone) const;

    // "filter", "all_notebooks", "sort", "group", always, in this order.
    Json to_json() const;

    friend bool operator==(const TaskView&, const TaskView&) = default;
};

// The view state of one board.
struct FilterSet {
    // Read only for the entries of task-list documents.
    TaskListLayout layout = TaskListLayout::List;
    TaskView current = TaskView::defaults();
    // The saved view `current` was taken from; none once it was changed.
    std::optional<std::string> active_saved;
    // Names are unique; in the order they were first saved.
    std::vector<std::pair<std::string, TaskView>> saved;

    static FilterSet defaults() { return {}; }

    // Stores `view` under `name` (replacing a view of exactly that name in
    // its place, else appending), then shows the default view with no saved
    // view active; the layout stays.
    void save_named(std::string name, TaskView view);

    // "layout" (unless list), "current", "active_saved", "saved".
    Json to_json() const;

    friend bool operator==(const FilterSet&, const FilterSet&) = default;
};

// Absolute document path → its board; two spellings of one path are one key.
using Documents = std::map<std::filesystem::path, FilterSet, desktop_state::PathLess>;

struct TaskBoard {
    // The board of all tasks.
    FilterSet own;
    // Each task-list document that has state of its own.
    Documents documents;

    // The shared default set of a document without an entry; never changed.
    static const FilterSet& empty_filters();

    // No document: the board's own set; else the document's entry, or
    // empty_filters() when it has none (nothing is inserted).
    const FilterSet& filters(const std::optional<std::filesystem::path>& document) const;
    // The same, inserting a default entry for a document without one.
    FilterSet& filters_mut(const std::optional<std::filesystem::path>& document);

    // The file's content: the default board for a missing file; the system's
    // error when it cannot be read; invalid data with the line and column
    // when it is not one object of the stored form (a wrong type, an unknown
    // word, a key given twice, anything after the object). Unknown keys are
    // ignored; missing ones take their defaults.
    static Result<TaskBoard> load(const std::filesystem::path& path);
    // The same for the file's bytes.
    static Result<TaskBoard> parse(std::string_view text);

    // The stored form: the own set's keys, then "documents" (always).
    // Document keys are the paths' bytes; see save.
    Json to_json() const;
    // Writes to_json() to `path` atomically (pretty, two spaces, nothing
    // after the closing brace). A document key that is not UTF-8 fails with
    // INVALID_PATH_MESSAGE (invalid data) before anything is written;
    // otherwise the errors of preferences::save_json.
    VoidResult save(const std::filesystem::path& path) const;

    friend bool operator==(const TaskBoard&, const TaskBoard&) = default;
};

// A window's hold on "task-views.json".
struct BoardFile {
    // Beside the preferences file; none for a window without one.
    std::optional<std::filesystem::path> path;
    // The bytes of a file that was there but did not read, until the first
    // write has set them aside.
    std::optional<std::string> unreadable;

    static BoardFile beside(const std::optional<std::filesystem::path>& preferences_path);

    // The window's board at construction: the default board without a path
    // and whenever reading fails (silently); a file that does not read as a
    // board is remembered in `unreadable`.
    TaskBoard read();
    // Writes `board` over the file. The first write after an unreadable read
    // first copies those bytes to the file's name + UNREADABLE_SUFFIX
    // (atomically), while the file still holds exactly them; a failed copy
    // fails the write before the file is touched. Errors of TaskBoard::save
    // otherwise. Without a path: nothing.
    [[nodiscard]] VoidResult write(const TaskBoard& board);
};

} // namespace tavrik_desktop::workspace::task_board
