// The search behind a workspace window's search section: one query matched
// against the names and paths of the folders and documents of several
// scanned notebooks, the visible text of notes line by line, the text of
// canvas cards and the titles of tasks, also tasks nested in task files.
//
// The query is trimmed and lower-cased (full Unicode mappings); every test
// asks whether a lower-cased candidate contains it as a substring. Results
// come in the order they are found and stop at MAX_RESULTS. Every entry is
// known by its label: the notebook's name, " / " and the entry's display path
// ("Notes / Plans/a.md").
//
// Synchronous, no lock taken: the desktop runs it on a background task
// without the notebook I/O lock, relying on saves replacing whole files.
// Nothing here fails: a notebook that does not open is skipped, a document
// that cannot be read (or is larger than MAX_DOCUMENT_BYTES, or is not
// UTF-8) can only be a label hit, and a task file that does not load leaves
// its task matched by its line's title.
#pragma once

#include "tavrik_notebook/notebook.h"
#include "tavrik_notebook/path.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

namespace tavrik_core::workspace_search {

using tavrik_notebook::NotebookPath;
using tavrik_notebook::Snapshot;

inline constexpr std::size_t MAX_RESULTS = 100;
// Larger documents are searched by their label only; one of exactly this
// size is still read.
inline constexpr std::uint64_t MAX_DOCUMENT_BYTES = 4194304;
// Characters of a note line kept in a snippet; a longer line gets "…".
inline constexpr std::size_t SNIPPET_CHARACTERS = 180;

// One step on the way to a task: the task's identifier when its line has
// one, and its zero-based position among the task lines of the text it was
// found in (as tavrik_markdown::tasks::parse_tasks lists them).
struct TaskStep {
    std::optional<std::string> id;
    std::size_t index = 0;

    friend bool operator==(const TaskStep&, const TaskStep&) = default;
};

// What a hit opens.
class SearchTarget {
public:
    struct Document {
        std::filesystem::path root; // as in the notebook's snapshot
        NotebookPath path;
        friend bool operator==(const Document&, const Document&) = default;
    };
    struct Folder {
        std::filesystem::path root;
        NotebookPath path;
        friend bool operator==(const Folder&, const Folder&) = default;
    };
    // A task of the document at `path`: the first step is a task line of the
    // document's text, each further step a task line in the body of the
    // previous step's task file.
    struct Task {
        std::filesystem::path root;
        NotebookPath path;
        std::vector<TaskStep> steps;
        friend bool operator==(const Task&, const Task&) = default;
    };

    SearchTarget(Document document) : m_value(std::move(document)) {}
    SearchTarget(Folder folder) : m_value(std::move(folder)) {}
    SearchTarget(Task task) : m_value(std::move(task)) {}

    // Null unless the target is of that kind.
    const Document* document() const { return std::get_if<Document>(&m_value); }
    const Folder* folder() const { return std::get_if<Folder>(&m_value); }
    const Task* task() const { return std::get_if<Task>(&m_value); }

    const std::variant<Document, Folder, Task>& value() const { return m_value; }

    friend bool operator==(const SearchTarget&, const SearchTarget&) = default;

private:
    std::variant<Document, Folder, Task> m_value;
};

// One hit.
struct SearchResult {
    // The entry's label; for a task its plain title.
    std::string title;
    SearchTarget target;
    // A document: the matching line (cut to SNIPPET_CHARACTERS) or the whole
    // text of the matching canvas card; none when only the label matched.
    // A folder: none. A task: the label of where it was found, grown by
    // " / " and the parent task's plain title per task file passed through.
    std::optional<std::string> snippet;

    friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

std::ostream& operator<<(std::ostream& out, const TaskStep& step);
std::ostream& operator<<(std::ostream& out, const SearchTarget& target);
std::ostream& operator<<(std::ostream& out, const SearchResult& result);

// Unsaved editor text to search in place of one document's file.
struct CurrentDocument {
    // The document's absolute path; made canonical before comparing (kept as
    // it is when that fails).
    std::filesystem::path path;
    std::string_view text;
};

enum class Scope {
    // Documents only.
    Documents,
    // Documents, folders (for a non-empty query) and tasks.
    Full,
};

// Documents, folders and tasks of the notebooks, in the order of the
// snapshots and of their entries; at most MAX_RESULTS.
std::vector<SearchResult> search(const std::vector<Snapshot>& snapshots, std::string_view query,
    const std::optional<CurrentDocument>& current = std::nullopt);

// Documents only, read from disk.
std::vector<SearchResult> search_documents(const std::vector<Snapshot>& snapshots, std::string_view query);

// The loop both are made of. Each notebook is opened once (Notebook::open)
// and each document read at most once; the search stops at the hundredth
// result, even in the middle of a document's tasks.
std::vector<SearchResult> search_entries(const std::vector<Snapshot>& snapshots, std::string_view query,
    const std::optional<CurrentDocument>& current, Scope scope);

// Where a search stops: after `results` hits (MAX_RESULTS for the searches
// above), or, with a flag, soon after the flag is set (with the hits found
// so far). A caller that ranks the hits itself and tells how many it leaves
// out collects more than it shows.
struct Limits {
    std::size_t results = MAX_RESULTS;
    const std::atomic<bool>* cancelled = nullptr;
};
std::vector<SearchResult> search_entries(const std::vector<Snapshot>& snapshots, std::string_view query,
    const std::optional<CurrentDocument>& current, Scope scope, const Limits& limits);

// Appends the task hits of `text` (a document's text, or the body of a task
// file reached from it) to `results`, until it holds MAX_RESULTS. `query` is
// already trimmed and lower-cased. A task with an identifier is matched by
// its task file's title when the file loads from the snapshot's notebook,
// and that file's body is searched in turn, once per identifier in
// `visited`, so task files that list each other end the descent.
void collect_task_results(const Snapshot& snapshot, const NotebookPath& document, std::string_view text,
    std::string_view label, std::string_view query, const std::vector<TaskStep>& steps,
    std::unordered_set<std::string>& visited, std::vector<SearchResult>& results);

// The text with every HTML comment removed, from "<!--" to the next "-->",
// except the line feeds inside it, so line numbers stay. A comment that is
// never closed runs to the end of the text.
std::string strip_comments(std::string_view text);

} // namespace tavrik_core::workspace_search
