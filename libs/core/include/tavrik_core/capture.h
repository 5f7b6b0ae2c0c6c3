// Capture import: something shared from elsewhere (a title, a text and up
// to twenty attachments, identified by a capture id) brought into a
// notebook as a new note, appended to an existing note, or added to a note
// as a task whose description lives in its task file.
//
// Every name an import writes comes from the capture id, and every import
// leaves the marker line "<!-- tavrik:capture {32 hex digits} -->" at the top
// of its note, so importing the same capture again writes nothing and gives
// the same path: attachment files and the task file of an earlier, failed
// attempt are taken over when they are unchanged.
//
// Attachments go to ".tavrik/attachments" as "share-{id digits}-{i}.{ext}",
// linked from the text relative to the note; a "task" capture puts its
// links in the task file's description, relative to the tasks folder that
// holds that file (".tavrik/tasks"), which is where the link rewriting reads
// a task file's links from.
//
// Synchronous, on the caller's thread; the caller holds the notebook I/O
// lock. Errors carry a kind and an English message:
//   invalid input "Invalid capture ID"
//   invalid input "Invalid capture action"
//   invalid input "Shared content is too large"
//   invalid input "Capture requires a Markdown document"
//   invalid input "Add a task to this task list instead"
//   invalid input "Capture assets require regular folders"
//   invalid input "Shared attachment changed"
//   invalid input "Invalid attachment link"
//   invalid input "Shared task was already changed; review the pending capture"
//   other         the message of a failed save
// and the errors of path validation, reading and the file system unchanged.
// The note itself is only written by the final save; attachment files, the
// task file and the empty note of a "new" capture written before a later
// failure stay for the next attempt.
#pragma once

#include "tavrik_common/result.h"
#include "tavrik_notebook/notebook.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_core::capture {

using tavrik_common::Result;
using tavrik_common::VoidResult;
using tavrik_notebook::Notebook;

inline constexpr std::size_t MAX_TEXT_BYTES = 2097152;
inline constexpr std::size_t MAX_ATTACHMENTS = 20;
// For each attachment and for all of them together.
inline constexpr std::size_t MAX_ATTACHMENT_BYTES = 52428800;

struct CaptureAttachment {
    std::string name;
    std::string bytes;
};

// Imports a capture and gives the notebook-relative path of its note.
// `capture_id`: a UUID, hyphenated (36 characters) or as 32 hexadecimal
// digits, either case. `action`: "new" (a note "{safe title}-{first 8 id
// digits}.md" at the top level), "append" (to the note at `target`) or
// "task" (a task line in the note at `target`, its text as the task's
// description).
Result<std::string> import(const Notebook& notebook, std::string_view capture_id, std::string_view action,
    std::string_view target, std::string_view title, std::string_view text,
    const std::vector<CaptureAttachment>& attachments);

// A title usable as a file name: control characters and / \ : * ? " < > |
// left out, at most 100 characters kept, then white space and then dots
// trimmed from both ends; "Shared note" when nothing is left.
std::string safe_title(std::string_view title);

// Makes sure `path` is a real folder: an existing folder that is not a link
// is accepted; anything else in its place fails with invalid input "Capture
// assets require regular folders"; a missing one is created (one level).
VoidResult folder(const std::filesystem::path& path);

} // namespace tavrik_core::capture
