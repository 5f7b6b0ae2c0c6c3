// An open note or canvas and its atomic save. A save never overwrites a
// change it has not seen: it compares the file with the bytes last read,
// merges the two changes when allowed and possible, and otherwise fails with
// a conflict. The new text goes to a temporary file next to the document,
// the old text into the document's history, and one rename puts the new
// text in place, so the document on disk is always the old or the new text
// in full. Afterwards the recovery draft is removed and a note's inline
// tasks are committed to their task files.
//
// Everything runs on the caller's thread and takes no lock; callers hold the
// process-wide notebook I/O lock.
#pragma once

#include "tavrik_common/result.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_notebook/path.h"
#include "tavrik_storage/merge_setting.h"

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_storage {

using tavrik_common::Error;
using tavrik_common::Result;
using tavrik_common::VoidResult;
using tavrik_notebook::Notebook;
using tavrik_notebook::NotebookPath;

// The reason of the one InvalidText refusal, also raised by read().
inline constexpr std::string_view NUL_NOT_SUPPORTED = "NUL characters are not supported in Markdown text";
// Text that is not UTF-8 would be written as a note that no reader opens again.
inline constexpr std::string_view NOT_UTF8 = "Text must be valid UTF-8";

// The failure of a save.
// Who commits a saved note's inline tasks to their task files.
enum class TaskCommit { WithSave, ByCaller };

class SaveError {
public:
    enum class Kind {
        // The document changed on disk and the change could not be merged.
        // Nothing was written.
        Conflict,
        // The text cannot be saved (reason()). Nothing was written.
        InvalidText,
        // A file-system failure (source()). The document was not replaced.
        Io,
        // The document was saved (or already held the text: written() is
        // false then) and the OpenDocument holds the new text, but
        // committing the note's inline tasks to their task files failed
        // (source(), which names the task file); the task files are as far
        // as the commit got.
        TasksNotCommitted,
    };

    static SaveError conflict(NotebookPath path);
    static SaveError invalid_text(std::string reason);
    static SaveError io(NotebookPath path, Error source);
    static SaveError tasks_not_committed(NotebookPath path, Error source, bool written = true);

    Kind kind() const { return m_kind; }
    // The document's path; the root for InvalidText.
    const NotebookPath& path() const { return m_path; }
    // InvalidText only; empty otherwise.
    const std::string& reason() const { return m_reason; }
    // The underlying file-system error of Io and TasksNotCommitted.
    const std::optional<Error>& source() const { return m_source; }
    // TasksNotCommitted: whether this save wrote the document.
    bool written() const { return m_written; }

    // The text shown to the user:
    //   Conflict           "{path} changed outside Tavrik. Reload it before saving."
    //   InvalidText        "Cannot save this Markdown document: {reason}"
    //   Io                 "Could not save {path}: {source}"
    //   TasksNotCommitted  "{path} was saved, but its tasks were not committed: {source}",
    //                      or "{path} needed no saving, but its tasks were not
    //                      committed: {source}" when nothing was written
    // {path} is the relative path with the platform's separator.
    std::string message() const;

    friend bool operator==(const SaveError&, const SaveError&) = default;

private:
    SaveError(Kind kind, NotebookPath path, std::string reason, std::optional<Error> source)
        : m_kind(kind), m_path(std::move(path)), m_reason(std::move(reason)), m_source(std::move(source)) {}

    Kind m_kind;
    NotebookPath m_path;
    std::string m_reason;
    std::optional<Error> m_source;
    bool m_written = true;
};

std::ostream& operator<<(std::ostream& out, const SaveError& error);

template<typename T>
using SaveResult = Result<T, SaveError>;

struct SaveOutcome {
    // The document was written but its recovery draft could not be removed;
    // the save itself succeeded.
    bool warning = false;
    // The document was written without keeping the replaced text as a
    // version, because its history folder could not be had (".tavrik" or a
    // folder in it is not a folder, or cannot be made): why, in the error's
    // words. A save does not fail for want of its history.
    std::optional<std::string> history_skipped;
};

// A note (.md) or canvas (.canvas) as last read from disk, or as last
// written by a save. bytes() are the reference for detecting changes on
// disk; text() is the same content as text and the base of a merge. Both are
// always the same valid UTF-8 without NUL characters.
struct StagedSave;
struct SavedTogether;

class OpenDocument {
public:
    // Reads an existing regular note or canvas. Errors: those of
    // Notebook::document() and Notebook::resolve_existing() unchanged; the
    // platform's read error; invalid data "Document must be UTF-8: {error}"
    // ({error} names the first invalid sequence and its byte index) or
    // "NUL characters are not supported in Markdown text".
    static Result<OpenDocument> read(const Notebook& notebook, const NotebookPath& path);

    const NotebookPath& path() const { return m_path; }
    const std::string& bytes() const { return m_content; }
    const std::string& text() const { return m_content; }

    // Saves `text` over the document. With Merge::Allowed, a note that
    // changed on disk is merged line by line (base: text(), mine: `text`,
    // theirs: the disk) and the merged text is written; a canvas, a disk file
    // that is not UTF-8 or clashing changes give Conflict. With
    // Merge::NotAllowed any change on disk is a Conflict.
    //
    // A text equal to the content on disk writes nothing and archives
    // nothing. Otherwise the replaced bytes are archived as a version in the
    // history first, and the recovery draft is removed afterwards. A note's
    // inline tasks are committed in either case.
    //
    // On success the document holds the text now on disk (the merged text
    // when there was a merge) and the warning flag is returned. A failure
    // before the rename leaves the document, the file and the draft as they
    // were and no temporary file behind; Io carries invalid input "Document
    // is no longer a regular file" for a folder or link in the document's
    // place, and permission denied "Document is read-only" for a file without
    // write permission. TasksNotCommitted comes after the rename: the
    // document already holds the new text.
    //
    // With TaskCommit::ByCaller the note's inline tasks are not committed
    // here: the caller commits the text now on disk itself (off the UI
    // thread, say, where thousands of task files may be made).
    SaveResult<SaveOutcome> save_with_options(const Notebook& notebook, std::string_view text, Merge merge,
        TaskCommit commit = TaskCommit::WithSave);
    // save_with_options with Merge::Allowed.
    SaveResult<SaveOutcome> save(const Notebook& notebook, std::string_view text);
    // Saves `text` without merging, provided the disk holds exactly
    // `expected` (the text the conflict dialog showed); any other content is
    // a Conflict. On success the document is replaced by a fresh read of
    // what was written; on failure it is unchanged (TasksNotCommitted
    // excepted, which also adopts the written text).
    SaveResult<SaveOutcome> save_against_expected(const Notebook& notebook, std::string_view text,
        std::string_view expected);

    // Replaces the document by a fresh read; on failure it is unchanged.
    VoidResult reload(const Notebook& notebook);
    // Points the document at its new path after a rename or move; the
    // content stays. History and drafts are moved separately.
    void relocate(NotebookPath path);

    friend bool operator==(const OpenDocument&, const OpenDocument&) = default;

private:
    friend SavedTogether save_together(
        const Notebook& notebook, std::vector<StagedSave>& saves, const std::function<bool()>& between);

    OpenDocument(NotebookPath path, std::string content) : m_path(std::move(path)), m_content(std::move(content)) {}

    NotebookPath m_path;
    std::string m_content;
};

// One note of save_together: the note as read (its bytes the reference, as
// for save_with_options) and the text to write over it.
struct StagedSave {
    OpenDocument document;
    std::string text;
};
struct SavedTogether {
    // How many of the saves, from the first, are done: written (or already
    // holding their text) and their inline tasks committed; their documents
    // hold the text now on disk.
    std::size_t done = 0;
    // Why the save after those was not done, as save_with_options would
    // have failed (TasksNotCommitted: it was written, its document holds
    // the new text).
    std::optional<SaveError> failure;
    // The save after those found its note no longer as read: nothing of it
    // was written, so that the caller can take it the one-note road (which
    // merges).
    bool changed = false;
    // `between` answered false before the save after those.
    bool stopped = false;
    // A note was written but its recovery draft could not be removed.
    bool warning = false;
};
// save_with_options (Merge::NotAllowed, TaskCommit::WithSave) for many
// notes at once: each new text goes to a hidden temporary file beside its
// note and each replaced text to a hidden version in its history, the file
// system is flushed once for all of them, then each note, read again and
// still as read, gets its version and its new text in place, in order, its
// draft removed and its inline tasks committed. A crash leaves every note
// whole, with its old or its new text, and at most hidden temporaries
// (swept later as stale). `between`, asked before each note after the
// first, lets the caller give up the I/O lock for a moment and answers
// false to stop: no further note is begun, and the notes written before a
// stop, a failure or a changed note are still put in place. A note whose
// history folder cannot be had is written without its version, as
// save_with_options does. The one flush is the file system of the
// notebook's root. Same thread and lock as save_with_options.
SavedTogether save_together(const Notebook& notebook, std::vector<StagedSave>& saves,
    const std::function<bool()>& between = {});

// Writes `text`, which lost a conflict, as a new document beside `path`:
// "{stem} (my version).{ext}", then "{stem} (my version 2).{ext}" and so on
// up to 10000, never replacing an existing file; ext is "canvas" for a
// canvas and "md" otherwise. The document itself is never changed, and must
// still hold exactly `expected`, else Conflict. InvalidText for a text with
// NUL; Io with other "Could not find an unused note name" when every name is
// taken. Gives the new copy's path.
SaveResult<NotebookPath> keep_both(const Notebook& notebook, const NotebookPath& path, std::string_view expected,
    std::string_view text);

} // namespace tavrik_storage
