// The visible text of a note's lines, as the workspace search reads them.
// Internal to the module; its tests include it directly.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrik_core::workspace_search::detail {

// The visible text of one line of a note whose comments are already gone:
// block markers (headings, quotes, bullets, numbers, a checkbox), emphasis,
// code marks, link destinations, reference labels and tags removed, "|"
// read as a blank, trimmed. Empty when the line shows no text: a fence
// line, a link reference definition, a rule, a setext underline or a table
// delimiter row. Task lines are the caller's business.
std::string plain_line(std::string_view line);

// Whether tavrik_markdown::tasks::parse_tasks reads the line as a task line.
bool is_task_line(std::string_view line);

// The first `limit` characters of `text`, and "…" after them when more follow.
std::string cut(std::string_view text, std::size_t limit);

// The snippet of the first line of a note whose visible text contains
// `query` (trimmed and lower-cased already), or none. Comments are removed
// first and task lines are skipped: tasks are searched on their own.
std::optional<std::string> note_snippet(std::string_view text, std::string_view query);

} // namespace tavrik_core::workspace_search::detail
