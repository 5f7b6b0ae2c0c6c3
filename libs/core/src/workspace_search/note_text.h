// The visible text of a note's lines and task titles, as the workspace
// search reads them. Internal to the module; its tests include it directly.
#pragma once

#include "scan.h"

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

// Most documents do not hold the query anywhere, and the visible text of a
// line or title is a piece of the raw line unless markup was taken out of
// its middle. So when the lower-cased raw text lacks the query (`absent`),
// only lines and titles with such markup need the full conversion; the
// result is the same either way.
//
// Whether the lower-cased `text` lacks the query; `scratch` is reused.
bool absent(std::string_view text, const Query& query, std::string& scratch);
// Whether the visible text of a line (its comments removed, as given) can
// hold text that the raw line does not: an escape, a link, an underscore,
// a code, strike or emphasis mark, a tag, or for a query with a blank a "|".
bool line_may_join(std::string_view line, const Query& query);
// The same for a task title and tavrik_markdown::tasks::plain_task_title,
// which also drops control characters and collapses blanks.
bool title_may_join(std::string_view title, const Query& query);

// Whether some task of the text could match although the lower-cased text
// lacks the query: a task marker (which can name a task file, matched by its
// own title) or a checkbox followed on its line by markup that
// title_may_join() counts. False means no task of the text can be a hit.
bool tasks_may_match(std::string_view text, const Query& query);

// The snippet of the first line of a note whose visible text contains the
// query, or none. Comments are removed first (line feeds kept) and task
// lines are skipped: tasks are searched on their own. With `query_absent`
// (see absent()), lines that cannot match are passed over unread.
std::optional<std::string> note_snippet(std::string_view text, const Query& query, bool query_absent);

} // namespace tavrik_core::workspace_search::detail
