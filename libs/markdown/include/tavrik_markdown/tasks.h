// Inline task lines: the marker comment at the end of a task line and the
// plain form of task titles. Pure text and JSON work, callable from any thread.
#pragma once

#include "tavrik_common/json.h"

#include <optional>
#include <string>
#include <string_view>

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

} // namespace tavrik_markdown::tasks
