// The tools that AI clients call over the local MCP endpoint: their
// catalogue, the steps they share (arguments, revisions, saving a note,
// imported assets) and the dispatch of one tools/call to its tool.
//
// A tool runs on one open notebook, reads whatever it needs from disk again
// and keeps nothing between calls. Nothing here takes a lock: the caller
// holds the notebook I/O lock around every tool that read_only() does not
// name. Failures carry the English text that the client is shown.
#pragma once

#include "tavrik_common/json.h"
#include "tavrik_common/result.h"
#include "tavrik_core/ai/read.h"
#include "tavrik_markdown/task_file.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_notebook/path.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_core::ai::tools {

using tavrik_common::VoidResult;

// The answer to tools/list: {"tools": [...]} with every tool's name,
// description, input schema and annotations, in the fixed order. Built
// afresh on every call.
Json catalogue();

// One catalogue entry: {"name", "description", "inputSchema": {"type":
// "object", "properties", "required", "additionalProperties": false},
// "annotations": {"readOnlyHint", "destructiveHint", "openWorldHint"}}.
Json definition(std::string_view name, std::string_view description, const Json& properties,
    const std::vector<std::string>& required);

// True exactly for the tools that never write (list_notes, list_tree,
// read_note, search_notes, get_document_info, list_trash, read_history,
// list_tasks, read_task, get_task_fields, list_assets, read_asset,
// get_app_state); false for every other text.
bool read_only(std::string_view name);

// The text under `key` of the tool's arguments. A missing or null key, a
// value of another type and arguments that are no object fail with
// "Missing string: <key>".
Result<std::string> string(const Json& arguments, std::string_view key);
// The "path" argument as a NotebookPath; the path's own error otherwise
// ("Use a relative path without '.' or '..' components", ...).
Result<NotebookPath> path(const Json& arguments);

// SHA-256 of the bytes, 64 lowercase hexadecimal digits: what clients
// send back to prove which content they read.
std::string revision(std::string_view bytes);
// The conflict text of a revision that does not match.
inline constexpr std::string_view CONFLICT_MESSAGE
    = "Conflict: content changed. Read again and retry with the new revision.";
// Whether the "revision" argument is the revision of `current`, compared
// exactly. Fails with string()'s error for "revision" or CONFLICT_MESSAGE.
VoidResult check(std::string_view current, const Json& arguments);

// "unassigned" for a note with the unassigned marker, else "task_list" for
// a task list, else "note".
std::string_view document_kind(std::string_view markdown);

// Saves `text` as the note at `path` provided the file still holds exactly
// `expected` (the editor's save: no merge, the replaced text archived, the
// draft removed, inline tasks committed) and gives the saved-note object
// {"path", "document_kind", "markdown", "revision", "durability_warning"}.
// Fails with the read's error or the save's message (a changed file is a
// conflict and nothing is written).
Result<Json> saved(const Notebook& notebook, const NotebookPath& path, std::string_view text,
    std::string_view expected);

// The absolute path of an imported asset ".tavrik/images/<name>" or
// ".tavrik/attachments/<name>" ("/" only). Fails with "Use an imported asset
// path" for any other form, the name rule's error, the error of
// Notebook::managed_directory (which creates the folder when missing), the
// platform's error for a missing entry and "Asset must be a regular file"
// for a folder, a link or another special file.
Result<std::filesystem::path> asset(const Notebook& notebook, std::string_view path);

// ----- Managed tasks as the task tools give and take them.

// {"task": the record with "description" last, "source": the file text,
// "revision": its revision, "description_revision": the description's}.
Json task_value(const tavrik_markdown::task_file::TaskFile& task, std::string_view text);

// The longest reminder a client may set: one year of minutes.
inline constexpr std::uint32_t MAX_REMIND_MINUTES = 525600;

// Applies a client's "changes" to `task`: only "title", "completed", "due",
// "remind_minutes", "priority", "properties" and "description" may be given
// (null clears an optional field). Every check runs on a copy; on failure
// `task` is as it was and the error names the first problem.
VoidResult patch_task(tavrik_markdown::task_file::TaskFile& task, const Json& changes);

// The text that holds an owner's inline tasks: a task's description when
// `owner` is a task id, else the note at that path, read as read() does.
Result<std::string> owner(const Notebook& notebook, std::string_view owner);

// Writes `text` as the owner's text provided it still holds `expected`: the
// saved-note object for a note, the task value for a task ("Owner changed;
// read again" when the task's description moved on).
Result<Json> save_owner(const Notebook& notebook, std::string_view owner, std::string_view text,
    std::string_view expected);

namespace collection {

// Appends the list_tasks records of the inline tasks of `text` (owned by
// `owner`) to `out`: a managed task's own subtasks come before it, and each
// task id in `detailed` is loaded and descended into once per listing.
void collect(const Notebook& notebook, std::string_view owner, std::string_view text, Json& out,
    std::set<std::string>& detailed);

// Whether some regular file below `folder`, of any size, holds one of the
// needles; links are neither followed nor read. The first file-system error
// ends the search.
Result<bool> referenced(const std::filesystem::path& folder, const std::vector<std::string>& needles);

} // namespace collection

// Runs one tools/call (the params object {"name", "arguments"}) on the
// notebook: the tool of that exact name, or else ai::call_read with the same
// params, whose answer (its "Unknown tool" included) comes back unchanged.
// Missing arguments count as null: every argument is then missing.
Result<Json> call(const Json& params, const Notebook& notebook);

} // namespace tavrik_core::ai::tools
