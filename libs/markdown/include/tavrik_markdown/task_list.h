// The task-list marker line, `<!-- tavrik:task-list {"v":1} -->`: a note whose
// prelude (the blank and comment lines at its top) holds it is a task list.
//
// Pure text functions; they never change the text they are given and may run
// on any thread. Nothing means the operation does not apply.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrik_markdown::task_list {

// The marker line as written, without its line break.
inline constexpr std::string_view MARKER_LINE = R"(<!-- tavrik:task-list {"v":1} -->)";

// True when the note's prelude holds a valid task-list marker line. Looks at
// the text only (a note named "Tasks.md" is its callers' business).
bool is_task_list(std::string_view text);

// The note with `task_line` (a whole task line with its own "\n") inserted
// right after the prelude, above the first content line. Nothing when the
// note is not a task list.
std::optional<std::string> prepend_task(std::string_view text, std::string_view task_line);

// Moves the block of the top-level task whose marker names `id` (its line and
// everything below it up to the next such task) in front of the block of
// `before`, or to the end when `before` is not given. Nothing when the note is
// not a task list, `id` does not name exactly one block, `before` equals `id`
// or names no block.
std::optional<std::string> move_before(std::string_view text, std::string_view id,
    std::optional<std::string_view> before);

} // namespace tavrik_markdown::task_list
