// How the AI tools read notes: the one reader of a note's Markdown (with its
// size limit), and the two listing tools that need nothing else, list_notes
// and search_notes.
//
// Read-only and stateless: every call looks at the disk again, takes no lock
// and may run on any thread. Failures carry the English text that the AI
// client is shown.
#pragma once

#include "tavrik_common/json.h"
#include "tavrik_common/result.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_notebook/path.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrik_core::ai {

using tavrik_common::Error;
using tavrik_common::Json;
using tavrik_common::Result;
using tavrik_notebook::Notebook;
using tavrik_notebook::NotebookPath;

// The largest note a tool reads: 72 MiB. A note of exactly this size is read.
inline constexpr std::uint64_t MAX_NOTE_BYTES = 75497472;
// How many paths list_notes and search_notes give at most.
inline constexpr std::size_t LIST_NOTES_LIMIT = 1000;
inline constexpr std::size_t SEARCH_NOTES_LIMIT = 50;

// The invalid-input error with `message`, the text a client sees.
Error invalid(std::string message);

// The Markdown of the note at `path` (notebook-relative text; "/" or "\"
// separate). Fails with the path's own error, "Select a Markdown note" for
// another extension, the error of Notebook::resolve_existing (a link on the
// way is refused), "Note exceeds 72 MB" for a larger file, and the
// platform's error or "stream did not contain valid UTF-8" when the file
// cannot be read as text.
Result<std::string> read(const Notebook& notebook, std::string_view path);
Result<std::string> read(const Notebook& notebook, const NotebookPath& path);

// Answers the tools/call params {"name", "arguments"} of list_notes and
// search_notes with {"notes": [paths], "truncated": bool}; any other name
// (also a missing or non-string one) fails with "Unknown tool".
//
// list_notes: the notebook's notes (".md" in any case, never canvases or
// folders) in scan order, at most LIST_NOTES_LIMIT; its arguments are not
// looked at. search_notes: the notes whose path, or else whose text,
// contains the "query" argument trimmed and lower-cased (full Unicode case
// mapping, on both sides), at most SEARCH_NOTES_LIMIT. "truncated" is true
// when a further note matched. Errors: "Missing string argument" for a
// query that is no string, "Enter a search query" for a blank one, the
// scan's error, and read()'s error for any note the search had to read.
// Paths are joined by "/", a name that is not UTF-8 with U+FFFD.
Result<Json> call_read(const Json& params, const Notebook& notebook);

} // namespace tavrik_core::ai
