// Version history and recovery drafts of a notebook's documents.
//
// Each document has one folder per kind, `<root>/.tavrik/<kind>/<key>/`,
// where the key is the lowercase hexadecimal SHA-256 of the document path's
// text form ("Notes\Plan.md"; for a task file its identifier and ".md"). The
// folder's "origin" file holds that text and ties the folder to that one
// path. Versions are files "version-<20-digit nanoseconds>-<6 random>.md"
// holding the replaced bytes exactly; a document's draft is "draft.md".
//
// Crash safety: a version, a draft and a new document folder (with its
// origin) are written under hidden names beginning ".tmp" and moved into place
// only once complete, so a crash never leaves a version cut short or a folder
// without its origin. A document folder without an origin that holds nothing
// but such temporary files (as older crashes left them) reads as absent and
// gets its origin at the next write. Temporary files older than an hour are
// removed by the next write into their folder.
//
// Synchronous. Callers hold the notebook I/O lock, except around a draft:
// the calls that write or remove drafts (checkpoint, clear_draft and the
// drafts' part of relocate) take the drafts' own process-wide lock
// (lock_drafts), so that the draft that follows the typing can be written
// without waiting for the notebook's other writers. Every failure is
// returned at once and what was done before stays. Errors of kind other:
// - "Invalid recovery directory": a document's folder is not a real folder;
// - "Recovery path metadata mismatch": directory() finds an origin that is a
//   link or holds another path;
// - "Invalid recovery origin": existing_directory() (and so versions(),
//   draft(), clear_draft()) or relocate() finds such an origin;
// - "Invalid draft file": draft.md is a folder or a link;
// - "Invalid recovery entry": relocate() finds a folder or link among a
//   document's files;
// and those of history.h and the platform (a missing origin is not found).
#pragma once

#include "tavrik_common/result.h"
#include "tavrik_notebook/path.h"
#include "tavrik_storage/history.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_notebook {
class Notebook;
}

namespace tavrik_storage::recovery {

using tavrik_common::Result;
using tavrik_common::VoidResult;
using tavrik_notebook::Notebook;
using tavrik_notebook::NotebookPath;

// The 64-digit key of a path's text form.
std::string key(std::string_view path_text);

// The document's folder for `kind`, made with its origin file when missing.
[[nodiscard]] Result<std::filesystem::path> directory(const Notebook& notebook, history::Kind kind,
    std::string_view path_text);
// The document's folder when it exists and its origin holds `path_text`;
// none when the kind folder or the document's folder does not exist. Never
// creates anything.
[[nodiscard]] Result<std::optional<std::filesystem::path>> existing_directory(const Notebook& notebook,
    history::Kind kind, std::string_view path_text);

// Adds one version holding `bytes`. The same bytes twice give two versions.
[[nodiscard]] VoidResult archive_in(const Notebook& notebook, history::Kind kind, std::string_view path_text,
    std::string_view bytes);
// archive_in with the kind History and the document's path.
[[nodiscard]] VoidResult archive(const Notebook& notebook, const NotebookPath& path, std::string_view bytes);
// archive_in with the kind TaskHistory and the path "<task_id>.md".
[[nodiscard]] VoidResult archive_task(const Notebook& notebook, std::string_view task_id, std::string_view bytes);

// archive_in in two halves, for a writer of many files that flushes the file
// system once for all of them: stage_version writes the version under a
// hidden name, not flushed (and, for a document without a folder yet, the
// folder under a hidden name with its origin); once the caller has flushed
// (tavrik_platform::sync_file_system), publish_staged moves both into place,
// which a crash between the two leaves hidden, to be swept as stale. A
// staged version neither published nor discarded stays hidden until then.
struct StagedVersion {
    history::Kind kind = history::Kind::History;
    std::string path_text;
    // The document's folder, and the hidden one standing for it when it was
    // missing (empty otherwise).
    std::filesystem::path folder;
    std::filesystem::path hidden_folder;
    // The version's hidden file, in `hidden_folder` when there is one.
    std::filesystem::path temporary;
};
[[nodiscard]] Result<StagedVersion> stage_version(const Notebook& notebook, history::Kind kind,
    std::string_view path_text, std::string_view bytes);
// Puts a staged version in place. When the document's folder appeared
// meanwhile the version is archived into it with archive_in from `bytes`
// (the staged bytes), and the staged files are removed.
[[nodiscard]] VoidResult publish_staged(const Notebook& notebook, const StagedVersion& staged, std::string_view bytes);
// Removes a staged version's files; failures are not reported.
void discard_staged(const StagedVersion& staged);

// The absolute paths of the document's version files, newest first by
// modification time (a file whose time cannot be read comes last; equal
// times keep the listing order). Other files and folders in the document's
// folder are ignored. A document never archived gives an empty list.
[[nodiscard]] Result<std::vector<std::filesystem::path>> versions(const Notebook& notebook, const NotebookPath& path);

// Copies every version of `source_path` into the history of `target_path`
// of `target`, each keeping its modification time (so the order is kept),
// named "version-<6 random>.md". Nothing is made when there are no versions;
// the source is never changed.
[[nodiscard]] VoidResult copy_versions(const Notebook& source, const NotebookPath& source_path, const Notebook& target,
    const NotebookPath& target_path);

// The drafts' own lock, held by the draft calls below around their disk
// calls; a caller may hold it across a check and the draft call that depends
// on it (the note still holds what the draft was made from), so that no
// other draft call comes between them. Any thread; blocks; the same thread
// may take it again.
[[nodiscard]] std::unique_lock<std::recursive_mutex> lock_drafts();
// When a draft reaches the disk itself. Now: before checkpoint returns.
// Later: checkpoint puts it in place without waiting for the disk, which a
// busy disk can hold back for a second or more, and sync_draft flushes it
// afterwards. A crash of the program keeps a draft put in place either way;
// a power cut before sync_draft may keep the older draft instead (ext4
// writes a replacing file's data before its new name) or, on a file system
// that does not, leave the new one cut short.
enum class DraftSync { Now, Later };

// Writes `text` as the document's draft, replacing an older one; a failure
// leaves the older draft as it was.
[[nodiscard]] VoidResult checkpoint(
    const Notebook& notebook, const NotebookPath& path, std::string_view text, DraftSync sync = DraftSync::Now);
// Flushes the document's draft, as it is now, and its name to the disk; no
// draft is success. Does not take the drafts' lock: it may run beside the
// next checkpoint, whose own flush covers what it misses. Any thread; blocks
// on the disk.
[[nodiscard]] VoidResult sync_draft(const Notebook& notebook, const NotebookPath& path);
// The document's draft, or none. A draft that is not UTF-8 is invalid data.
[[nodiscard]] Result<std::optional<std::string>> draft(const Notebook& notebook, const NotebookPath& path);
// Removes the document's draft; no draft is success. The document's folder
// and origin stay.
[[nodiscard]] VoidResult clear_draft(const Notebook& notebook, const NotebookPath& path);

// After `from` was renamed or moved to `to` (a document or a folder): moves
// the drafts and history folders of `from` and of every document below it
// to the keys of their new paths, each file keeping its modification time
// (so versions list in the same order). Folders of other paths ("Notes 2"
// beside "Notes") are left alone; task history is never moved. A file that
// already exists at the destination fails with already-exists and stays
// where it was, unless it holds the same bytes (a relocation cut short by a
// crash), which counts as moved. Stops at the first error, keeping what was
// moved.
[[nodiscard]] VoidResult relocate(const Notebook& notebook, const NotebookPath& from, const NotebookPath& to);

} // namespace tavrik_storage::recovery
