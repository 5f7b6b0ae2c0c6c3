// Inline task lines: the marker comment at the end of a task line, the plain
// form of task titles, and reading and rewriting the task lines of a note. Pure text and JSON work, callable from any thread.
#pragma once

#include "tavrik_common/json.h"
#include "tavrik_markdown/task_file.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrik_markdown::tasks {

using tavrik_common::Json;

struct MarkerSplit {
    // With a marker, the text before it with trailing whitespace removed;
    // otherwise the whole text, unchanged.
    std::string_view title;
    std::optional<Json> marker; // the marker's JSON object
};

// Splits a trailing "<!-- tavrik:task {...} -->" (version 2 or 3) off the
// text after a checkbox. Anything that is not a valid last marker stays title.
MarkerSplit split_task_marker(std::string_view text);

// The canonical title: one line of plain text without checkbox and heading
// prefixes, Markdown emphasis, comments, tags, link targets or control
// characters, whitespace runs collapsed to one blank. Never fails; empty means
// untitled.
std::string plain_task_title(std::string_view title);
// The plain title, keeping one trailing blank while the title is being typed.
std::string task_title_input(std::string_view title);

// ----- Task lines of a note

// One task line as read.
struct TaskRecord {
    // With a marker, the text before it without trailing whitespace;
    // otherwise the rest of the line after the checkbox, as it stands.
    std::string title;
    std::optional<std::string> id; // "tsk_" and at least one more byte
    std::optional<std::string> due;
    std::optional<std::string> notes;
    std::optional<std::string> priority;
    std::optional<std::uint32_t> remind_minutes;
    std::size_t line = 0; // 1-based; every line of the note counts
    bool completed = false;

    friend bool operator==(const TaskRecord&, const TaskRecord&) = default;
};

// Every task line outside fenced code, in text order; a record's position is
// its task index for the functions below.
std::vector<TaskRecord> parse_tasks(std::string_view text);

// The functions below give the whole new note text, or nothing when they do
// not apply; every line they do not mean to change is copied byte for byte.
// The former comment prefix is rewritten first.

// Writes a fresh marker naming `id` at the end of the task line with index
// `index`. Nothing when `id` is not a valid task identifier, the line already
// has a marker, or there is no such task.
std::optional<std::string> assign_task_id_at(std::string_view text, std::size_t index, std::string_view id);

// assign_task_id_at for several lines in one walk: `ascending` holds each
// line's index, strictly ascending, and its identifier. Nothing unless every
// one applies.
std::optional<std::string> assign_task_ids_at(
    std::string_view text, const std::vector<std::pair<std::size_t, std::string>>& ascending);

// Rewrites every task line whose marker names `task.id` (fenced code
// included) from the task file: checkbox, plain title and a marker with its
// deadline, reminder and badge values. Nothing when no line names it.
std::optional<std::string> update_task_reference(std::string_view text, const task_file::TaskFile& task);
// update_task_reference for each task of `tasks` in turn, in one walk over
// the text: where two name the same identifier, the later one's lines are
// the ones written. Nothing when no line names any of them.
std::optional<std::string> update_task_references(
    std::string_view text, const std::vector<const task_file::TaskFile*>& tasks);

// Removes the task line with index `index` and the more deeply indented lines
// below it; blank lines stay. Nothing when there is no such task.
std::optional<std::string> remove_task_at(std::string_view text, std::size_t index);
// remove_task_at for each index in turn, the indexes strictly descending
// (each still counted in the text as it was, since a removal never moves
// the tasks above it), in one walk. Nothing when an index is out of order or
// names no task.
std::optional<std::string> remove_tasks_at(std::string_view text, const std::vector<std::size_t>& descending);

// Removes the task lines outside fenced code whose plain title is empty.
std::string remove_unnamed_tasks(std::string_view text);

} // namespace tavrik_markdown::tasks
