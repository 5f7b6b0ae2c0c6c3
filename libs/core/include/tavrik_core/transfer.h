// Moving a document or a folder from one notebook into another.
//
// A move inside one notebook is a rename; a move between notebooks is not,
// because what the entry depends on (its images and attachments, the task
// files of its tasks, its version history) lives in the source notebook's
// hidden ".tavrik" folder and its relative links were written for the
// source's layout. move_entry() therefore copies the entry into a hidden
// staging folder (".tavrik-transfer-" and six random characters) inside the
// destination folder, rewrites the copied texts for their new place, writes
// the task files and referenced files the entry needs into the destination
// notebook without replacing anything, flushes all of it to disk, renames the
// staged copy into place without replacing anything and only then deletes the
// source, file by file, each only while its content digest is still the one
// taken at the start. Links in the other notes of both notebooks follow the
// move; the version history of every moved document is copied.
//
// The rename is the point of no return. A failure before it leaves the
// source untouched and removes what was written into the destination
// notebook (folders made for carried files stay). After it the call
// succeeds, and whatever goes wrong afterwards (the source changed and was
// kept, a link could not be updated, history stayed behind) becomes the
// report's warning.
//
// Synchronous, no thread, no lock taken: the caller holds the process-wide
// notebook I/O lock around the call. Changes made meanwhile by other
// programs are caught by fingerprints of the source (SHA-256 of every file).
#pragma once

#include "tavrik_common/result.h"
#include "tavrik_notebook/path.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrik_notebook {
class Notebook;
}

namespace tavrik_core::transfer {

using tavrik_common::Result;
using tavrik_notebook::NotebookPath;

struct TransferReport {
    // In the destination notebook: the destination folder joined with the
    // entry's name.
    NotebookPath path;
    // True for a moved document, false for a folder.
    bool is_document = false;
    // What went wrong after the move was done, one line each; none (never
    // an empty text) when nothing did.
    std::optional<std::string> warning;

    friend bool operator==(const TransferReport&, const TransferReport&) = default;
};

// The fingerprint of one file-system entry: a folder, or a file with the
// SHA-256 of its content. A folder's names and times are not part of it.
struct CopiedEntry {
    // None for a folder.
    std::optional<std::array<std::uint8_t, 32>> digest;

    bool is_folder() const { return !digest.has_value(); }
    friend bool operator==(const CopiedEntry&, const CopiedEntry&) = default;
};

// Every entry under a root by its path relative to the root (the root
// itself under the empty path), ordered component by component.
using TreeFingerprint = std::map<std::filesystem::path, CopiedEntry>;

// Moves `entry` (a document or a folder of the notebook at
// `source_notebook`, never its root) into `destination_folder` (an existing
// folder of the notebook at `destination_notebook`; the root path for its top
// level), keeping its name. Both notebooks are opened here.
//
// Errors (kind, message), besides those of opening the notebooks, path
// checks, reading, board decoding and the file system, which come through
// unchanged:
//   invalid input  "Choose a separate destination notebook"  the roots are equal or nested
//   invalid input  "Select a document or folder"             a link, or a file that is no document
//   invalid input  "Cannot move notebook root"
//   already exists "Destination already exists"
//   invalid input  "Cannot transfer symlinks"                a link inside the entry
//   invalid input  "Cannot transfer a folder containing symlinks"
//   invalid input  "Invalid Canvas image path"
//   other          "Source changed during transfer"          the source changed before the move was done
//   already exists "Task <id> already exists in destination"
//   invalid input  "Destination image is not a regular file"
//   already exists "Image <path> already exists in destination"  a different file is there
//   invalid input  "Destination escapes notebook"
//   invalid input  "Destination contains a symlink or non-folder"
// and those of the referenced files and task files: "Invalid image URL
// encoding", "Image owner is outside the notebook", "Image reference escapes
// the notebook", "Missing source parent", "Non-UTF-8 image path", "Invalid
// managed image path", "Image path contains a symlink", "Referenced image is
// not a file", "Image parent is not a folder", "Invalid task ID", "Task
// directory is not a regular folder", "Task file is a symlink", "Invalid task
// file" (all invalid input). A link to a missing file fails with not found.
Result<TransferReport> move_entry(const std::filesystem::path& source_notebook, const NotebookPath& entry,
    const std::filesystem::path& destination_notebook, const NotebookPath& destination_folder);

// The record of a note that a move into another notebook carries while it
// is typed into: its recovery draft is written at its new place too (and at
// its old place while the file there is as it was), so that a kill at any
// step leaves the typing beside wherever the note ends. The record, in the
// source notebook's ".tavrik/pending" folder, names both places; the next
// opening of the source for use (finish_pending) finds where the note is,
// after finishing or undoing a move that a kill cut short, and leaves the
// draft there only: the one at the new place is the newest, since every
// draft is written there first and there alone once the old file is gone.
// The record stays locked while the handle lives; end() removes it, and a
// handle dropped without end() keeps it for the next opening.
class CarriedDraftRecord {
public:
    CarriedDraftRecord();
    CarriedDraftRecord(CarriedDraftRecord&&) noexcept;
    CarriedDraftRecord& operator=(CarriedDraftRecord&&) noexcept;
    ~CarriedDraftRecord();

    // Records that the note at `from` of `source` is being carried to `to`
    // of the notebook at `destination_root`. Invalid input "Path must be
    // valid Unicode"; the file system's errors otherwise. Any thread, under
    // the notebook I/O lock or not: it writes only its own new file.
    [[nodiscard]] static Result<CarriedDraftRecord> write(const tavrik_notebook::Notebook& source,
        const NotebookPath& from, const std::filesystem::path& destination_root, const NotebookPath& to);

    // The move's own end took the drafts in: the record goes. Failures are
    // not reported (the next opening then finds the drafts as they are).
    void end();

    bool active() const { return m_held != nullptr; }

private:
    struct Held;
    std::unique_ptr<Held> m_held;
};

// The warning texts of a move that was done.
inline constexpr std::string_view NOT_REMOVED = "The destination was created, but the original could not be removed: ";
inline constexpr std::string_view HISTORY_LEFT = "Recovery data remains in the source notebook: ";
inline constexpr std::string_view SOURCE_RETAINED = "Source changed during transfer; original retained";
inline constexpr std::string_view FILE_RETAINED = "Source file changed; original retained";

} // namespace tavrik_core::transfer
