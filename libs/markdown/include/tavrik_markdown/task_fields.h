// The task-field header: one comment line near the top of a note that lists
// the custom task fields its tasks carry,
// `<!-- tavrik:task-fields {"v":1,"fields":[...]} -->`.
//
// Pure text and JSON work on a note's whole text, callable from any thread.
#pragma once

#include "tavrik_markdown/task_file.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_markdown::task_fields {

// Whether a line, already trimmed, belongs to the header block at the top of
// a note: blank, or a document, cover or icon line.
bool header_line(std::string_view trimmed_line);

// The definitions of the task-field header that directly follows the header
// block. Nothing when that line is not a readable header; an empty list for a
// header that declares no fields. The former comment prefix is read as the
// current one.
std::optional<std::vector<task_file::TaskFieldDefinition>> parse_document_task_fields(std::string_view text);

// The note with its task-field header replaced by, or else given, a header for
// `definitions`, placed directly after the header block; every other byte is
// kept, except that the former comment prefix is rewritten throughout. Nothing
// when a text of the definitions is not valid UTF-8 (the header would not
// read back).
std::optional<std::string> upsert_document_task_fields(std::string_view text,
    const std::vector<task_file::TaskFieldDefinition>& definitions);

} // namespace tavrik_markdown::task_fields
