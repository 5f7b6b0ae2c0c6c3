// The open notebook of one workspace window: which notebook folder is open,
// what is selected, the scanned tree, and the document open in the editor
// with its unsaved text. Every feature that reads or changes notebook files
// goes through it.
//
// A session is made from a notebook folder (a full session) or from one note
// or canvas (a single-document session, which never reaches other files).
// It is writable unless its owner turns that off; a read-only session never
// writes a notebook file: its writes refuse or do nothing, as each operation
// says.
//
// Synchronous: no threads, no locks of its own. The caller holds the
// process-wide notebook I/O lock around every call that touches the disk.
// Every failure leaves the session usable: a failed save keeps the editor
// text, a failed read keeps the previous editor and selection, a failed scan
// or reload keeps the previous tree.
//
// Further operations on the open notebook (file operations, conflicts,
// canvases, tasks, links) are members of NotebookSession as well, declared
// in their own section below and defined in a source file of their own.
#pragma once

#include "tavrik_common/result.h"
#include "tavrik_core/core_error.h"
#include "tavrik_document/document.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_notebook/path.h"
#include "tavrik_storage/document.h"

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavrik_core {

using tavrik_common::Result;
using tavrik_common::VoidResult;
using tavrik_notebook::Notebook;
using tavrik_notebook::NotebookPath;
using tavrik_notebook::Snapshot;

// What the sidebar has selected: the notebook root, a document (note or
// canvas) or a folder.
class Selection {
public:
    struct Root {
        friend bool operator==(const Root&, const Root&) = default;
    };
    struct Document {
        NotebookPath path;
        friend bool operator==(const Document&, const Document&) = default;
    };
    struct Folder {
        NotebookPath path;
        friend bool operator==(const Folder&, const Folder&) = default;
    };

    Selection() = default;
    Selection(Root) {}
    Selection(Document document) : m_value(std::move(document)) {}
    Selection(Folder folder) : m_value(std::move(folder)) {}

    bool is_root() const { return std::holds_alternative<Root>(m_value); }
    // The selected document's path; null unless a document is selected.
    const NotebookPath* document() const;
    // The selected folder's path; null unless a folder is selected.
    const NotebookPath* folder() const;
    // The path of the selected document or folder; null for the root.
    const NotebookPath* path() const;

    const std::variant<Root, Document, Folder>& value() const { return m_value; }

    // Same variant, and for a document or folder the same path.
    friend bool operator==(const Selection&, const Selection&) = default;

private:
    std::variant<Root, Document, Folder> m_value;
};

std::ostream& operator<<(std::ostream& out, const Selection& selection);

// The document open in the editor and its current, possibly unsaved text.
struct EditorSession {
    // As last read or saved: the base of change detection on disk.
    tavrik_storage::OpenDocument document;
    std::string text;

    // The text differs, byte for byte, from the bytes last read or saved.
    bool dirty() const { return text != document.bytes(); }
};

// One saved version of a note.
struct NoteRevision {
    // The version file's text.
    std::string content;
    // The version file's last-write time.
    std::chrono::sys_time<std::chrono::nanoseconds> modified;

    friend bool operator==(const NoteRevision&, const NoteRevision&) = default;
};

// The refusal texts of the session, each with its kind:
// permission denied, any write on a read-only session.
inline constexpr std::string_view READ_ONLY = "This notebook is read-only";
// Permission denied, navigating elsewhere in a single-document session.
inline constexpr std::string_view SINGLE_DOCUMENT_ONLY = "Open the notebook to access other files";
// Other, emptying the trash in a single-document session.
inline constexpr std::string_view SINGLE_DOCUMENT_TRASH = "Open the notebook before emptying its trash";

class NotebookSession {
public:
    // ----- Construction. Each gives a session selecting the root, with no
    // editor (open_file excepted), merging on save and writable.

    // Scans the notebook; a scan failure drops the notebook and is returned.
    static Result<NotebookSession> from_notebook(Notebook notebook);
    // Notebook::open of the folder, then as from_notebook.
    static Result<NotebookSession> open(const std::filesystem::path& folder);
    // A new notebook folder `name` in `parent` (Notebook::create_named), then
    // as from_notebook.
    static Result<NotebookSession> create(const std::filesystem::path& parent, std::string_view name);
    // A single-document session on one note or canvas: the notebook is the
    // file's folder, the document is selected and open in the editor, and
    // the tree holds that one document. Errors of
    // Notebook::containing_document and OpenDocument::read.
    static Result<NotebookSession> open_file(const std::filesystem::path& file);

    // ----- Switching. Each finishes task editing and saves the editor first
    // (a failed save is returned and the session stays as it is), then
    // builds the new session (a failure is returned as a notebook error and
    // the old, saved session stays) and takes its place. merge_on_save keeps
    // its value; the new session is writable. The old document's recovery
    // draft is left alone.

    CoreResult<void> switch_notebook(const std::filesystem::path& folder);
    CoreResult<void> create_notebook(const std::filesystem::path& parent, std::string_view name);
    CoreResult<void> switch_file(const std::filesystem::path& file);

    // ----- State.

    const Selection& selection() const { return m_selection; }
    const Notebook& notebook() const { return m_notebook; }
    const Snapshot& snapshot() const { return m_snapshot; }
    // Present only in a single-document session; never changes.
    const std::optional<NotebookPath>& single_document() const { return m_single_document; }
    // Present only while a document is selected, and then holds that path.
    const std::optional<EditorSession>& editor() const { return m_editor; }

    // Whether an editor save may merge a change found on disk (Merge::Allowed).
    bool merge_on_save() const { return m_merge_on_save; }
    void set_merge_on_save(bool merge) { m_merge_on_save = merge; }
    bool writable() const { return m_writable; }
    void set_writable(bool writable) { m_writable = writable; }

    // ----- Editor text.

    // Takes the editor's new text when writable and a note is open;
    // otherwise (a canvas, no editor, read-only) the text is dropped.
    void update_editor_text(std::string text);
    // Removes the inline task lines with an empty title from the editor text
    // (fenced code skipped) when writable and a note is open.
    void finish_task_editing();
    // Saves the editor text (merging a change on disk when merge_on_save)
    // and puts the text now on disk into the editor; in a full session a
    // note's save is followed by the cleanup of unnamed task files, whose
    // failure is ignored. Read-only or without an editor: success, nothing
    // written. A failed save keeps the editor text, except that a save whose
    // file was written but whose tasks were not committed puts the text now
    // on disk into the editor before it returns the error, so the next save
    // does not write over the merged change. The outcome's warning: the
    // recovery draft could not be removed.
    CoreResult<tavrik_storage::SaveOutcome> save_editor();
    // Writes a dirty editor text as the document's recovery draft, or removes
    // the draft of a clean one. Read-only or without an editor: nothing.
    VoidResult checkpoint_editor();
    // Re-reads the open document and puts its text into the editor, dropping
    // unsaved text; also when read-only. Without an editor: nothing.
    CoreResult<void> reload_editor();
    // Closes the editor without saving and removes its recovery draft (a
    // failure is ignored; a read-only session removes nothing), then selects
    // the root.
    void discard_editor();
    // The open note's editor text as a document; none for a canvas or
    // without an editor.
    std::optional<tavrik_document::Document> parsed_document() const;
    // Permission denied READ_ONLY unless writable.
    VoidResult require_writable() const;

    // ----- Navigation and tree.

    // Selects `target`. In a single-document session only the root and the
    // single document may be selected (permission denied
    // SINGLE_DOCUMENT_ONLY). The current selection returns at once, before
    // any disk access. Otherwise the open note loses its unnamed tasks, the
    // editor is saved (its failure returned, the selection kept), and the
    // target is read: a document is opened in the editor, a folder is
    // checked to exist; a failed read keeps the old editor and selection.
    CoreResult<void> navigate(Selection target);
    // Saves a dirty editor, rescans and reloads the open document. A
    // selection no longer in the tree gives way to the root and closes the
    // editor. A failed save, scan or reload is returned and the old tree stays.
    CoreResult<void> refresh();
    // A fresh tree; the session is not changed. In a single-document
    // session: that one document, or no entries when it no longer exists.
    Result<Snapshot> scan() const;

    // ----- History and trash.

    // The note's saved versions, newest first; empty without versions. The
    // first version file that cannot be read ends the call with its error.
    Result<std::vector<NoteRevision>> note_history(const NotebookPath& path) const;
    Result<std::vector<tavrik_notebook::managed::TrashEntry>> trash_entries() const;
    Result<std::optional<std::string>> trash_preview(std::string_view id) const;
    // Removes one trash entry for good. Permission denied READ_ONLY; other
    // SINGLE_DOCUMENT_TRASH in a single-document session.
    VoidResult purge_trash(std::string_view id);

    // ----- Links (src/links).

    // The notes that link to `target`, as links::backlinks lists them over
    // the notebook (read from disk: unsaved editor text is not seen); empty
    // in a single-document session, which reaches no other note.
    Result<std::vector<std::string>> backlinks(const NotebookPath& target) const;

private:
    NotebookSession(Notebook notebook, Snapshot snapshot) : m_notebook(std::move(notebook)), m_snapshot(std::move(snapshot)) {}

    // Replaces this session by `next`, keeping merge_on_save.
    void take_over(NotebookSession next);
    // True when writable and a note is open.
    bool editing_note() const;

    Selection m_selection;
    Notebook m_notebook;
    Snapshot m_snapshot;
    std::optional<NotebookPath> m_single_document;
    std::optional<EditorSession> m_editor;
    bool m_merge_on_save = true;
    bool m_writable = true;
};

} // namespace tavrik_core
