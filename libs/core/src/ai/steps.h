// Helpers of the tools' own sources.
#pragma once

#include "tavrik_common/json.h"
#include "tavrik_common/result.h"
#include "tavrik_markdown/tasks.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_notebook/path.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_core::ai {

// A notebook path as clients see it: components joined by "/", bytes that
// are not UTF-8 as U+FFFD.
std::string path_text(const tavrik_notebook::NotebookPath& path);

// Reads the notes of one scan in scan order with the checks and errors of
// ai::read, but checks the folders on the way once for all the notes of a
// folder instead of once for each note: listing tools read every note.
class ScanReader {
public:
    explicit ScanReader(const tavrik_notebook::Notebook& notebook) : m_notebook(notebook) {}

    tavrik_common::Result<std::string> read(const tavrik_notebook::NotebookPath& path);

private:
    const tavrik_notebook::Notebook& m_notebook;
    // The folder last found to hold no link on its way.
    std::optional<tavrik_notebook::NotebookPath> m_folder;
};

} // namespace tavrik_core::ai

namespace tavrik_core::ai::tools {

// Why tools::saved failed, and whether the note was written all the same
// (its inline tasks were then not committed).
struct SaveFailure {
    tavrik_common::Error error;
    bool written = false;
};

// tools::saved, telling a failure that wrote from one that did not.
tavrik_common::Result<tavrik_common::Json, SaveFailure> save_note(const tavrik_notebook::Notebook& notebook,
    const tavrik_notebook::NotebookPath& path, std::string_view text, std::string_view expected);

// Texts looked for in files byte for byte (empty ones are dropped).
class Needles {
public:
    explicit Needles(const std::vector<std::string>& texts);
    // The searchers point into the texts.
    Needles(const Needles&) = delete;
    Needles& operator=(const Needles&) = delete;

    bool in(std::string_view bytes) const;
    // Reads the regular file (a link fails) as a stream, one buffer at a
    // time, whatever its size. Not for two threads at once.
    tavrik_common::Result<bool> in_file(const std::filesystem::path& file) const;

private:
    using Searcher = std::boyer_moore_horspool_searcher<std::string::const_iterator>;
    std::vector<std::string> m_texts;
    std::vector<Searcher> m_searchers;
    std::size_t m_longest = 0;
    // The read buffer, kept between files.
    mutable std::string m_window;
};

// A managed task as list_tasks details it: its task value, and the
// description whose task lines are its subtasks.
struct TaskDetail {
    tavrik_common::Json value;
    std::string description;
};

// An owner's task lines with what the listing needs of them, made ahead:
// each line's record without "detail", and the task files the lines name
// (none for a file that did not load).
struct OwnerTasks {
    std::vector<tavrik_markdown::tasks::TaskRecord> lines;
    std::vector<tavrik_common::Json> records;
    std::unordered_map<std::string, std::optional<TaskDetail>> details;
};
// The lines and records alone.
OwnerTasks owner_tasks(std::string_view owner, std::string_view text);
// With the task files loaded too. Safe on any thread: it only reads.
OwnerTasks prepare_owner(const tavrik_notebook::Notebook& notebook, std::string_view owner, std::string_view text);

// Appends the records in order, as collection::collect does: a task not
// detailed yet takes the file read ahead, or else the one loaded now, and
// its subtasks come first.
void collect_prepared(const tavrik_notebook::Notebook& notebook, OwnerTasks prepared, tavrik_common::Json& out,
    std::set<std::string>& detailed);

// Whether some regular file below `folder` holds a needle; links are neither
// followed nor read, and the first file-system error ends the search.
tavrik_common::Result<bool> referenced_in(const std::filesystem::path& folder, const Needles& needles);

} // namespace tavrik_core::ai::tools
