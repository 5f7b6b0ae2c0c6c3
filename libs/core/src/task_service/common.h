// Internal to the task service: the refusal texts and the small readers its
// parts share.
#pragma once

#include "tavrik_core/task_service.h"

#include "tavrik_common/error.h"
#include "tavrik_common/result.h"

#include "tavrik_markdown/tasks.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_core::task_service::detail {

using tavrik_common::Error;
using tavrik_common::Result;

inline constexpr std::string_view TITLE_REQUIRED = "Task title is required";
inline constexpr std::string_view SELECT_MARKDOWN = "Select a Markdown document for tasks";
inline constexpr std::string_view SELECT_SINGLE_FILE = "Select the individual Markdown file before adding tasks";
inline constexpr std::string_view OUTSIDE_NOTEBOOK = "Task is outside the current notebook";
inline constexpr std::string_view TASK_CHANGED = "Task changed; refresh the list";
inline constexpr std::string_view TASK_MOVED = "Task moved; refresh the list";
inline constexpr std::string_view CANNOT_ASSIGN_ID = "Cannot assign task ID";
inline constexpr std::string_view DOCUMENT_CHANGED = "The document changed. Refresh the list.";
inline constexpr std::string_view INVALID_FIELDS = "Invalid task field definitions";

// An invalid-data error with this message.
Error invalid_data(std::string_view message);

// The relative path as text with the platform's separator, each byte
// sequence that is not UTF-8 replaced by U+FFFD.
std::string path_text(const NotebookPath& path);

// Reads an existing document through Notebook::resolve_existing as UTF-8
// text: the resolution's and the read's errors, or invalid data "stream did
// not contain valid UTF-8".
Result<std::string> read_text(const Notebook& notebook, const NotebookPath& path);
// read_text for a listing: its failure names the note, so that one bad file
// among thousands can be found.
CoreResult<std::string> read_listed_note(const Notebook& notebook, const NotebookPath& path);

// The note a task that is not a subtask was found in: its document when the
// source is that document's text (which keeps names that are not UTF-8
// exact), else the path the source names.
Result<NotebookPath> source_note(const TaskReference& reference);

// A new task identifier: "tsk_" and 32 lowercase hexadecimal digits.
std::string new_task_id();

// The task lines of the text parsed last, given again while a command over
// many tasks of one note reads that note, unchanged, once per task.
class ParsedTasks {
public:
    const std::vector<tavrik_markdown::tasks::TaskRecord>& of(std::string_view text);

private:
    std::string m_text;
    std::vector<tavrik_markdown::tasks::TaskRecord> m_records;
    bool m_ready = false;
};

// A note's task lines made into references ahead of the listing's order:
// only reads, so a listing prepares its notes on several threads and then
// collects them in order.
struct PreparedNote {
    struct Line {
        std::string id;
        std::optional<tavrik_storage::tasks::LoadedTask> loaded;
        TaskReference reference;
    };
    NotebookPath note;
    std::optional<std::vector<TaskFieldDefinition>> definitions;
    std::vector<Line> lines;
};

// The prepared task lines of one note's text, its task files loaded through
// `loader` when given. Only reads; any thread.
PreparedNote prepare_note(const Notebook& notebook, const NotebookPath& note, std::string_view text,
    const TaskLoader& loader = {});

// prepare, the text that holds a task's line parsed through `parsed` when
// given.
CoreResult<PreparedTask> prepare(const Notebook& notebook, const TaskReference& reference, ParsedTasks* parsed);
// save_task_change, preparing the task through `parsed` when given.
CoreResult<TaskFile> save_task_change(NotebookSession& session, const TaskReference& reference,
    const std::function<VoidResult(TaskFile&)>& change, ParsedTasks* parsed);

} // namespace tavrik_core::task_service::detail
