// Keeping relative links valid when a note or folder is renamed or moved, in
// two phases around the move:
//
//     auto patches = TAVRIK_TRY(links::prepare_inner(notebook, from, to, links::MovedNotes::Patch));
//     ... move the entry ...
//     std::optional<std::string> warning = links::commit(notebook, std::move(patches));
//
// prepare_inner() reads every note and task file while the notebook is still
// in its old state and computes the rewritten texts; nothing is written, so
// a failure lets the caller refuse the move before anything changed.
// commit() writes them after the move with conflict detection; a failed
// patch never undoes the move and only becomes part of the warning. Only
// link destinations change: every other byte of a rewritten file stays.
//
// `from` and `to` are absolute: where the moved entry was (the notebook root
// joined with its notebook-relative path) and where it will be. A path lies
// inside the moved entry when its components begin with all of `from`'s.
// Nothing here takes a lock; callers hold the notebook I/O lock around the
// whole prepare, move and commit, unless the commit first brings each patch
// up to the file as it is then (NotebookSession::commit_relocation), which
// lets the preparation run without it.
#pragma once

#include "tavrik_common/result.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_notebook/path.h"
#include "tavrik_storage/document.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrik_core::links {

using tavrik_common::Result;
using tavrik_notebook::Notebook;
using tavrik_notebook::NotebookPath;

// A prepared rewrite of one note or one task file.
struct Patch {
    struct Document {
        // The note as read during preparation: its path before the move and
        // the bytes read, against which the save detects later changes.
        tavrik_storage::OpenDocument document;
        // The note's path after the move.
        NotebookPath path;
        std::string text;
    };
    struct TaskFile {
        // Absolute; task files do not move.
        std::filesystem::path path;
        std::string id;
        // The file's text as read during preparation.
        std::string expected;
        std::string text;
    };

    std::variant<Document, TaskFile> change;
};

enum class MovedNotes {
    // Notes inside the moved entry get patches too (a move inside one notebook).
    Patch,
    // Notes inside the moved entry are left out: they leave this notebook
    // and are rewritten where they arrive (rewrite_selected).
    Skip,
};

enum class Targets {
    All,
    // Only destinations whose path part ends in ".md" (any case).
    NotesOnly,
};

// The text with its local destinations rewritten for the move of `from` to
// `to`, the text itself moving from `old_path` to `new_path` (equal when it
// stays). A text that stays changes only where it points into the moved
// entry; a text that moves has every local destination recomputed for its
// new folder, destinations into the moved entry following it. A rewritten
// destination takes the form relative() builds, its "?" or "#" suffix kept
// as written; angle brackets, link text and titles stay. All five paths are
// of one kind (absolute, as the preparation passes them).
std::string rewrite_selected(std::string_view text, const std::filesystem::path& old_path,
    const std::filesystem::path& new_path, const std::filesystem::path& from, const std::filesystem::path& to,
    Targets targets);
// rewrite_selected for all destinations.
std::string rewrite(std::string_view text, const std::filesystem::path& old_path,
    const std::filesystem::path& new_path, const std::filesystem::path& from, const std::filesystem::path& to);
// rewrite_selected for note destinations only.
std::string rewrite_notes(std::string_view text, const std::filesystem::path& old_path,
    const std::filesystem::path& new_path, const std::filesystem::path& from, const std::filesystem::path& to);

// The patches of the move, notes first (in scan order), then task files (in
// the order the tasks folder lists them); a file gets one only when its text
// changes. `from` equal to `to` reads nothing and gives none. All or
// nothing: fails with the scan's error, a note that cannot be read
// (OpenDocument::read's errors: not UTF-8, NUL, reached through a link),
// other "Invalid task directory" when ".tavrik" or its "tasks" folder is not
// a real folder (a file or a link), a failed listing, or a task file that
// cannot be read or is not UTF-8. A task file that does not parse, or whose
// name is not its id followed by the extension, is skipped.
Result<std::vector<Patch>> prepare_inner(const Notebook& notebook, const std::filesystem::path& from,
    const std::filesystem::path& to, MovedNotes moved);
// prepare_inner with MovedNotes::Patch.
Result<std::vector<Patch>> prepare(const Notebook& notebook, const std::filesystem::path& from,
    const std::filesystem::path& to);
// prepare_inner with MovedNotes::Skip.
Result<std::vector<Patch>> prepare_remaining(const Notebook& notebook, const std::filesystem::path& from,
    const std::filesystem::path& to);

// The text of the warning commit() returns; its failure messages follow,
// joined by WARNING_SEPARATOR.
inline constexpr std::string_view WARNING_PREFIX = "Moved successfully; some links could not be updated: ";
inline constexpr std::string_view WARNING_SEPARATOR = "; ";
// Why a task file was not written.
inline constexpr std::string_view TASK_CHANGED = "Task changed outside Tavrik";

// Writes the patches after the move, each in list order; a failed one does
// not stop the others and leaves its file untouched. A note is saved at its
// new path with OpenDocument::save (a change made since the preparation is
// merged, or the save fails with its conflict); its failure message is the
// SaveError's text. A task file is written atomically only while it still
// holds exactly what was read, its old text archived in its task history
// first; its failure message is "<absolute path>: <error>", the error
// TASK_CHANGED when the file changed or is no longer a regular file. None
// when every patch was written, else WARNING_PREFIX and the messages.
std::optional<std::string> commit(const Notebook& notebook, std::vector<Patch> patches);

} // namespace tavrik_core::links
