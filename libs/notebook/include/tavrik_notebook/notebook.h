// A notebook: an ordinary folder of Markdown notes (".md"), canvas boards
// (".canvas") and sub-folders, plus its hidden ".tavrik" folder. The handle
// keeps no cache and no open file: every call looks at the disk again, so it
// never goes stale. Links inside a notebook are never followed: the scan
// leaves them out and every operation that meets one on its way refuses.
//
// Nothing here takes a lock or starts a thread; callers that write hold the
// process-wide notebook I/O lock. Errors: invalid input or not-a-directory
// with the messages given below; errors of the platform (not found, already
// exists, permission denied, ...) come through unchanged. A failed operation
// leaves the notebook as it was.
#pragma once

#include "tavrik_common/result.h"
#include "tavrik_notebook/path.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrik_notebook {

using tavrik_common::Result;
using tavrik_common::VoidResult;

// One folder or document found by the scan.
struct Entry {
    bool is_folder = false;
    NotebookPath path;

    friend bool operator==(const Entry&, const Entry&) = default;
};

struct Snapshot {
    std::filesystem::path root;
    // Pre-order: every folder is followed by its whole subtree; within one
    // folder, folders come before documents, each group by name bytes.
    std::vector<Entry> entries;
    // Folders listed in `entries` whose own contents could not be read
    // (permission denied), in the same order; their subtrees are missing.
    std::vector<NotebookPath> unreadable {};
};

enum class EntryKind {
    Folder,
    Document,
};

// An existing folder or document that may be changed.
struct MutableEntry {
    std::filesystem::path absolute;
    EntryKind kind = EntryKind::Folder;
};

namespace managed {

// The hidden folder below the notebook root, and its reserved sub-folders.
inline constexpr std::string_view METADATA_FOLDER = ".tavrik";
inline constexpr std::string_view TASKS = "tasks";
inline constexpr std::string_view IMAGES = "images";
inline constexpr std::string_view ATTACHMENTS = "attachments";
inline constexpr std::string_view TRASH = "trash";
inline constexpr std::string_view DRAFTS = "drafts";
inline constexpr std::string_view HISTORY = "history";
inline constexpr std::string_view TASK_HISTORY = "task-history";

struct TrashOutcome {
    // Set when the change may not have reached stable storage (the meaning it
    // has for a save). The trash does not flush folder metadata and never sets it.
    bool durability_warning = false;
    // The entry the item went into (TrashEntry::id).
    std::string id;
};

struct TrashEntry {
    // The entry folder's name, "entry-" and six random characters.
    std::string id;
    // Where the item was before it was trashed.
    NotebookPath path;

    friend bool operator==(const TrashEntry&, const TrashEntry&) = default;
};

} // namespace managed

class Notebook {
public:
    // Canonicalises `folder` (links resolved; the platform's error when that
    // fails), requires a folder (not-a-directory "Notebook must be a
    // directory") and brings a legacy notebook into the current form
    // (migrate_legacy_metadata), whose error fails the opening. Writes nothing
    // else: the hidden folder is made when it is first needed.
    static Result<Notebook> open(const std::filesystem::path& folder);
    // Creates exactly one new folder `name` (validate_name) in the opened
    // `parent` folder, never over an existing entry, and opens it.
    static Result<Notebook> create_named(const std::filesystem::path& parent, std::string_view name);
    // The notebook of a single Markdown or canvas file: its canonical folder,
    // without migration and without looking for an enclosing notebook.
    // Invalid input "Select a Tavrik document" for a path without a last
    // component, and the errors of open() and document().
    static Result<std::pair<Notebook, NotebookPath>> containing_document(const std::filesystem::path& file);

    // The absolute canonical path of the notebook folder.
    const std::filesystem::path& root() const { return m_root; }

    // Every visible folder and document (see Snapshot for the order). Hidden
    // names, links, files that are not regular, files of other types and
    // names that are not valid NotebookPath names are left out. A sub-folder
    // that may not be read is listed without its contents and named in
    // Snapshot::unreadable, as one unreadable folder (a `lost+found` on a
    // mounted disk) must not hide the rest. Any other failure while listing
    // a folder, and any failure at the root, carries the cause's kind and the
    // message "<absolute folder>: <cause>"; no partial snapshot is returned.
    Result<Snapshot> scan() const;

    // The absolute path of an existing entry, each component read without
    // following links. Invalid input "Notebook root is no longer a regular
    // directory" or "Symlinks cannot be used for notebook operations"; the
    // platform's error (e.g. not found) otherwise.
    Result<std::filesystem::path> resolve_existing(const NotebookPath& path) const;
    // The path, verified to be an existing regular note or canvas; else
    // invalid input "Select a regular document (.md or .canvas)".
    Result<NotebookPath> document(const NotebookPath& path) const;
    // The path, verified to be an existing folder; else not-a-directory "Select a folder".
    Result<NotebookPath> folder(const NotebookPath& path) const;

    // A new empty note, created exclusively and flushed. Invalid input
    // "Document names must end with .md"; already-exists for a taken name.
    Result<NotebookPath> create_document(const NotebookPath& path) const;
    // A new canvas with `content`, written to a temporary file and moved into
    // place without replacing. Invalid input "Canvas names must end with .canvas".
    Result<NotebookPath> create_canvas(const NotebookPath& path, std::string_view content) const;
    // Exactly one new folder (its parent must exist).
    Result<NotebookPath> create_folder(const NotebookPath& path) const;
    // Renames an entry within its folder; see relocate().
    Result<NotebookPath> rename(const NotebookPath& path, std::string_view new_name) const;
    // Moves an entry into an existing folder, keeping its name. Not-a-directory
    // "Select a folder"; invalid input "The notebook root cannot be moved".
    Result<NotebookPath> move_entry(const NotebookPath& path, const NotebookPath& target_folder) const;
    // Moves an entry to a new path without replacing anything. The same path
    // returns at once. Invalid input "Renaming must preserve the document
    // type", "A folder cannot be moved inside itself", "The notebook root
    // cannot be changed", "Only documents and folders can be changed";
    // not-a-directory "Parent must be a folder".
    Result<NotebookPath> relocate(const NotebookPath& from, const NotebookPath& to) const;

    // Steps shared by the operations above and the trash.
    Result<MutableEntry> mutable_entry(const NotebookPath& path) const;
    // The absolute path a new or moved entry at `path` gets; its parent must be
    // an existing folder. The target itself is not examined.
    Result<std::filesystem::path> destination(const NotebookPath& path) const;
    // The sorted visible children of one folder (as listed by scan()).
    Result<std::vector<Entry>> children(const NotebookPath& folder) const;

    // The hidden folder and its trash.
    //
    // The absolute path of the reserved sub-folder `name` of ".tavrik",
    // created (with ".tavrik") when missing. Invalid input "Reserved directory
    // must not be a symlink" when either is not a real folder.
    Result<std::filesystem::path> managed_directory(std::string_view name) const;
    // Moves a document or an empty folder into the trash. Invalid input "Only
    // empty folders can be moved to trash".
    Result<managed::TrashOutcome> trash(const NotebookPath& path) const;
    // The trashed items, sorted by entry id. Invalid input "Invalid trash metadata".
    Result<std::vector<managed::TrashEntry>> trash_entries() const;
    // The absolute path of an entry's trashed item. Invalid input "Invalid
    // trash entry" or "Invalid trash content".
    Result<std::filesystem::path> trash_content(std::string_view id) const;
    // The text of a trashed document, none for a trashed folder. Invalid data
    // "stream did not contain valid UTF-8".
    Result<std::optional<std::string>> trash_preview(std::string_view id) const;
    // Puts a trashed item back where it was, never over an existing entry.
    // Reads only that entry of the trash, by the listing's rules. Invalid
    // input "Trash entry not found".
    Result<NotebookPath> restore_trash(std::string_view id) const;
    // Deletes one trash entry for good.
    VoidResult purge_trash(std::string_view id) const;
    // Replaces the text of a trashed document (text typed into it while it
    // went to the trash), atomically: a process ended half way leaves the
    // old text or the new. Invalid input "Invalid trash content" for a
    // trashed folder, and trash_content's errors.
    VoidResult rewrite_trashed(std::string_view id, std::string_view text) const;

private:
    explicit Notebook(std::filesystem::path root) : m_root(std::move(root)) {}

    std::filesystem::path m_root;
};

} // namespace tavrik_notebook
