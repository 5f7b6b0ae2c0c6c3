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
// Synchronous: no threads, no locks of its own (a background save excepted,
// which the session hands out and takes in). The caller holds the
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
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tavrik_core {

namespace canvas {
struct Board;
}
namespace links {
struct Patch;
}
struct RelocationRequest;
struct PreparedRelocation;
class RelocationWrite;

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

// The tree a session of `notebook` scans: the whole notebook, or, limited to
// `single_document`, that one document (no entries when it no longer
// exists). Reads only, so any thread may call it without the notebook I/O
// lock; NotebookSession::scan is this on the session's own notebook.
Result<Snapshot> scan_tree(const Notebook& notebook, const std::optional<NotebookPath>& single_document);

// When a new session's tree is scanned: before the session is given (Now),
// or elsewhere afterwards (Later): the session then starts with a tree of no
// entries and tree_pending() until it takes one (take_first_tree, or any
// call that scans the notebook again).
enum class FirstScan {
    Now,
    Later,
};

// The open document read again off the session's thread for refresh_with:
// its path, the bytes its editor's document held when the read began, and
// the read.
struct DocumentReread {
    NotebookPath path;
    std::string base;
    Result<tavrik_storage::OpenDocument> read;
};

// A note that a navigation left, saved without its tasks committed: its path
// and the text now on disk, whose tasks the caller commits.
struct SavedNote {
    NotebookPath path;
    std::string text;
};

// A note that a navigation left with its unsaved text unwritten, for the
// caller to write elsewhere: the document as last read or saved (the base
// of that save's check against the file) and the editor's text.
struct UnsavedNote {
    tavrik_storage::OpenDocument document;
    std::string text;
};

// The document open in the editor and its current, possibly unsaved text.
//
// Each text and each document has a revision, a number no other text or
// document of the process has had, so that whoever keeps a copy can tell
// whether it still holds the current one without comparing the text. The
// session changes `text` only through set_text and replace_text, and tells
// of every change of `document` (document_changed, take_document_text):
// whoever changes either directly leaves the revisions, dirty() and the
// shared copies behind. The thread of its session only.
struct EditorSession {
    EditorSession(tavrik_storage::OpenDocument document, std::string text);

    // As last read or saved: the base of change detection on disk.
    tavrik_storage::OpenDocument document;
    std::string text;

    // The text differs, byte for byte, from the bytes last read or saved.
    // Compares the two only once for a pair of revisions, and only when
    // their lengths match: a text typed back to the saved one reads clean.
    // After replace_text alone since the two were last found equal, only
    // the span between the edits' first and last byte is compared.
    bool dirty() const;

    std::uint64_t text_revision() const { return m_text_revision; }
    std::uint64_t document_revision() const { return m_document_revision; }

    // A new text: a new revision.
    void set_text(std::string next);
    // Replaces `count` bytes at `at` (both within the text) by `inserted`.
    void replace_text(std::size_t at, std::size_t count, std::string_view inserted);
    // The document was replaced or changed (a save, a read, a new path).
    void document_changed();
    // The document was replaced or changed and the text becomes its text:
    // clean. A text that already held it keeps its revision.
    void take_document_text();

    // An immutable copy of the text, made once for its revision and shared
    // by every caller until the text changes; for work on other threads.
    std::shared_ptr<const std::string> shared_text() const;
    // The same for the document as it is now.
    std::shared_ptr<const tavrik_storage::OpenDocument> shared_document() const;
    // The document's bytes, shared the same way: the text's copy while the
    // text is known to hold them.
    std::shared_ptr<const std::string> shared_bytes() const;

private:
    friend class NotebookSession;
    // True when the last comparison, for the revisions of now, found the
    // text clean.
    bool known_clean() const;

    std::uint64_t m_text_revision;
    std::uint64_t m_document_revision;
    // The last comparison of text and document, for their revisions then.
    struct Compared {
        std::uint64_t text = 0;
        std::uint64_t document = 0;
        bool dirty = true;
    };
    mutable Compared m_compared;
    // For these revisions, the first `prefix` and the last `suffix` bytes of
    // the text are those of the saved bytes (replace_text keeps them up);
    // both are the whole text while it is clean.
    struct Same {
        std::uint64_t text = 0;
        std::uint64_t document = 0;
        std::size_t prefix = 0;
        std::size_t suffix = 0;
    };
    mutable Same m_same;
    mutable std::shared_ptr<const std::string> m_shared_text;
    mutable std::uint64_t m_shared_text_revision = 0;
    mutable std::shared_ptr<const tavrik_storage::OpenDocument> m_shared_document;
    mutable std::uint64_t m_shared_document_revision = 0;
    // A copy of the text made while it was clean: the bytes of that
    // document revision, handed out for them once the text changes.
    mutable std::shared_ptr<const std::string> m_shared_bytes;
    mutable std::uint64_t m_shared_bytes_revision = 0;
};

namespace detail {
struct SaveInFlight;
struct RelocationInFlight;
}

// The save of the editor's note handed to another thread
// (NotebookSession::begin_background_save): a copy of the text and of its
// document, written there as save_editor writes them.
class BackgroundSave {
public:
    // Writes the text as save_editor(TaskCommit::ByCaller) would (the
    // conflict check against the file, the merge, the history, the draft
    // cleared), unless the session took the save back before it began. Any
    // thread, once; the caller holds the notebook I/O lock, so that the
    // session, which takes the save in under that lock, never meets it half
    // done. Never throws.
    void run();
    // Tells the session's saves apart (take_background_save).
    std::uint64_t number() const;
    const NotebookPath& path() const;

private:
    friend class NotebookSession;
    explicit BackgroundSave(std::shared_ptr<detail::SaveInFlight> state) : m_state(std::move(state)) {}

    std::shared_ptr<detail::SaveInFlight> m_state;
};

// A background save as the session took it in.
struct BackgroundSaveResult {
    NotebookPath path;
    // Why the save failed (nothing written then, the session as it was);
    // none when it wrote (or the file already held the text).
    std::optional<CoreError> failure;
    tavrik_storage::SaveOutcome outcome;
    // The editor text revision the save was given.
    std::uint64_t text_revision = 0;
    // The session's document holds the text now on disk: its editor text
    // is clean unless the user typed meanwhile. False after a failure, for
    // another note, or when a merge with the disk could not be carried over
    // to the newer text (the next save meets it as a change on disk).
    bool document_follows = false;
    // The editor text took in what the save merged from the disk.
    bool editor_changed = false;
    // The failure is the file gone from its path, which only save_editor
    // writes again.
    bool document_gone = false;
    // Taken in by another call of the session, which saved the note itself
    // (or left it) afterwards: a failure was met again there.
    bool taken_inside = false;
};

// One saved version of a note.
struct NoteRevision {
    // The version file's text.
    std::string content;
    // The version file's last-write time.
    std::chrono::sys_time<std::chrono::nanoseconds> modified;

    friend bool operator==(const NoteRevision&, const NoteRevision&) = default;
};

// The saved versions of a note of `notebook`, newest first, as
// NotebookSession::note_history gives them: for a reader that holds a copy
// of the session's notebook on another thread. Takes no lock.
Result<std::vector<NoteRevision>> note_history(const Notebook& notebook, const NotebookPath& path);

// The refusal texts of the session, each with its kind:
// permission denied, any write on a read-only session.
inline constexpr std::string_view READ_ONLY = "This notebook is read-only";
// Permission denied, navigating elsewhere in a single-document session.
inline constexpr std::string_view SINGLE_DOCUMENT_ONLY = "Open the notebook to access other files";
// Other, emptying the trash in a single-document session.
inline constexpr std::string_view SINGLE_DOCUMENT_TRASH = "Open the notebook before emptying its trash";

// One change to the notebook's files, as the sidebar, the new-document
// dialog, the editor page or an MCP tool asks for it; applied by
// NotebookSession::apply. The cases keep their order: value.index() is the
// operation's number. Parent folders are notebook-relative (the root is the
// empty path); names are single entry names as typed, validated by the
// notebook.
struct FileOperation {
    // A new note waiting for its purpose (the unassigned marker line).
    struct NewNote {
        NotebookPath parent;
        std::string name;
        friend bool operator==(const NewNote&, const NewNote&) = default;
    };
    // Turns an unassigned note into a plain note or a task list.
    struct ChoosePurpose {
        NotebookPath document;
        bool task_list = false;
        friend bool operator==(const ChoosePurpose&, const ChoosePurpose&) = default;
    };
    // A new canvas holding an empty board; ".canvas" is added unless the
    // name already ends with it.
    struct NewCanvas {
        NotebookPath parent;
        std::string name;
        friend bool operator==(const NewCanvas&, const NewCanvas&) = default;
    };
    // A new note holding the task-list marker line.
    struct NewTaskList {
        NotebookPath parent;
        std::string name;
        friend bool operator==(const NewTaskList&, const NewTaskList&) = default;
    };
    // A new empty note; ".md" is added to a name without an extension.
    struct NewDocument {
        NotebookPath parent;
        std::string name;
        friend bool operator==(const NewDocument&, const NewDocument&) = default;
    };
    struct NewFolder {
        NotebookPath parent;
        std::string name;
        friend bool operator==(const NewFolder&, const NewFolder&) = default;
    };
    struct Rename {
        NotebookPath entry;
        std::string new_name;
        friend bool operator==(const Rename&, const Rename&) = default;
    };
    // Moves the entry into the destination folder, keeping its name.
    struct Move {
        NotebookPath entry;
        NotebookPath destination;
        friend bool operator==(const Move&, const Move&) = default;
    };
    // Moves a document or an empty folder into the notebook's trash.
    struct Trash {
        NotebookPath entry;
        friend bool operator==(const Trash&, const Trash&) = default;
    };
    // Puts a trashed entry back where it was, never over an existing one.
    struct Restore {
        std::string id;
        friend bool operator==(const Restore&, const Restore&) = default;
    };

    using Case = std::variant<NewNote, ChoosePurpose, NewCanvas, NewTaskList, NewDocument, NewFolder, Rename, Move,
        Trash, Restore>;

    // Every case converts: session.apply(FileOperation::Trash { path }).
    template<typename T>
        requires std::is_constructible_v<Case, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, FileOperation>)
    FileOperation(T&& operation) : value(std::forward<T>(operation)) {}

    Case value;

    friend bool operator==(const FileOperation&, const FileOperation&) = default;
};

// What a successful file operation has to say.
struct OperationReport {
    // Set when the operation succeeded but something after it did not (the
    // last such failure); the desktop shows it in the window's error line.
    std::optional<std::string> warning;

    friend bool operator==(const OperationReport&, const OperationReport&) = default;
};

// Permission denied, a file operation in a single-document session.
inline constexpr std::string_view SINGLE_DOCUMENT_FILES = "Open the notebook to manage its files";
// Other, moving the notebook root.
inline constexpr std::string_view CANNOT_MOVE_ROOT = "Cannot move root";
// Other, choosing the purpose of a note that is no longer unassigned.
inline constexpr std::string_view PURPOSE_CHOSEN = "This item already has a purpose. Refresh it before choosing.";
// Other, a conflict operation without an open document.
inline constexpr std::string_view NO_OPEN_DOCUMENT = "No open document";
// Other, a canvas operation while no canvas is open.
inline constexpr std::string_view NO_OPEN_CANVAS = "No open Canvas";

// The warnings of a successful file operation, later ones replacing earlier
// ones in this order. The link warning is links::commit's own text; the
// others are followed by an error's text (the refresh warning also by
// REFRESH_FAILED_END).
inline constexpr std::string_view SAVED_WITHOUT_DURABILITY
    = "The document was saved, but directory metadata durability could not be confirmed.";
inline constexpr std::string_view RECOVERY_LEFT_BEHIND
    = "Moved successfully; recovery data remains at the original path: ";
inline constexpr std::string_view RELOAD_FAILED = "Operation succeeded, but editor reload failed: ";
inline constexpr std::string_view REFRESH_FAILED = "The file operation succeeded, but refreshing failed: ";
inline constexpr std::string_view REFRESH_FAILED_END = ". Refresh the notebook to retry the scan.";
inline constexpr std::string_view TRASHED_TYPING_LEFT_OUT
    = "Moved to the trash, but the text typed meanwhile could not be kept there: ";

class NotebookSession {
public:
    // ----- Construction. Each gives a session selecting the root, with no
    // editor (open_file excepted), merging on save and writable.

    // Scans the notebook; a scan failure drops the notebook and is returned.
    // FirstScan::Later scans nothing and cannot fail.
    static Result<NotebookSession> from_notebook(Notebook notebook, FirstScan scan = FirstScan::Now);
    // Notebook::open of the folder, then as from_notebook.
    static Result<NotebookSession> open(const std::filesystem::path& folder, FirstScan scan = FirstScan::Now);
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

    CoreResult<void> switch_notebook(const std::filesystem::path& folder, FirstScan scan = FirstScan::Now);
    CoreResult<void> create_notebook(const std::filesystem::path& parent, std::string_view name);
    CoreResult<void> switch_file(const std::filesystem::path& file);

    // ----- State.

    const Selection& selection() const { return m_selection; }
    const Notebook& notebook() const { return m_notebook; }
    const Snapshot& snapshot() const { return *m_snapshot; }
    // The same tree, shared: holders keep it unchanged while the session
    // moves on to a new tree, so a window can hand it to background work
    // without copying it.
    const std::shared_ptr<const Snapshot>& shared_snapshot() const { return m_snapshot; }
    // Made with FirstScan::Later and no tree taken yet: the tree lists no
    // entries, whatever the notebook holds.
    bool tree_pending() const { return m_tree_pending; }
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
    // The same for an edit of the editor text: `removed`, found at byte
    // `at`, replaced by `inserted`. False (nothing changed) when the text is
    // dropped as above, or `removed` is not what the text holds there, or
    // `at` or its end falls inside a UTF-8 character.
    bool edit_editor_text(std::size_t at, std::string_view removed, std::string_view inserted);
    // Removes the inline task lines with an empty title from the editor text
    // (fenced code skipped) when writable and a note is open.
    void finish_task_editing();
    // The outcome of finish_task_editing for the text `from`
    // (tavrik_markdown::tasks::remove_unnamed_tasks of it), made elsewhere,
    // perhaps on another thread ahead of leaving a long note: the next
    // finishing takes it instead of going through the text again, provided
    // the editor text is then still `from`, byte for byte; otherwise it goes
    // through the text as before. A later offer replaces this one; the
    // next finishing drops it either way.
    void offer_finished_text(std::string from, std::string finished);
    // Saves the editor text (merging a change on disk when merge_on_save)
    // and puts the text now on disk into the editor; unsaved text of a
    // document whose file is gone from its path is written there again as a
    // new file (missing folders made) and the tree rescanned; in a full session a
    // note's save is followed by the cleanup of unnamed task files, whose
    // failure is ignored. Read-only or without an editor: success, nothing
    // written. A failed save keeps the editor text, except that a save whose
    // file was written but whose tasks were not committed puts the text now
    // on disk into the editor before it returns the error, so the next save
    // does not write over the merged change. The outcome's warning: the
    // recovery draft could not be removed.
    // With TaskCommit::ByCaller neither the note's tasks are committed nor
    // the unnamed task files swept: the caller does both with the text now
    // in the editor (the text on disk).
    CoreResult<tavrik_storage::SaveOutcome> save_editor(
        tavrik_storage::TaskCommit commit = tavrik_storage::TaskCommit::WithSave);
    // save_editor before the editor is left or another file is changed:
    // an editor without unsaved text (its file read-only, say), and a note
    // that reached the disk but whose task commit failed (a damaged task
    // file), count as saved, since nothing of the editor is lost by going
    // on, and refusing would keep the user in that note. Every other
    // failure of unsaved text is returned.
    CoreResult<void> save_editor_before_leaving(
        tavrik_storage::TaskCommit commit = tavrik_storage::TaskCommit::WithSave);
    // Hands the save of the open note's unsaved text to another thread:
    // BackgroundSave::run writes it there, and take_background_save takes
    // its end in. Meanwhile the editor text may change; the document stays
    // as last read or saved until then. Every call below that saves, reads
    // the document again or leaves it takes the save in first: one on its
    // way is waited for, one not begun yet is taken back (it then writes
    // nothing, and the call's own save writes the newer text). A canvas
    // text handed over is taken in first (waiting for it if need be). None
    // when read-only, for another document than a note or a canvas, without
    // unsaved text, or while another is on its way. With
    // BeforeSave::RebaseCanvas a canvas is first replayed over the file
    // there, as rebase_synced_canvas does here (a clash of its edits fails
    // the save as the conflict); the editor takes the merged text in as it
    // takes a merged note's, a text typed meanwhile replayed over it.
    enum class BeforeSave {
        Nothing,
        RebaseCanvas,
    };
    std::optional<BackgroundSave> begin_background_save(BeforeSave before = BeforeSave::Nothing);
    bool background_save_in_flight() const { return static_cast<bool>(m_save_in_flight); }
    // The end of the background save `number` (BackgroundSave::number): a
    // save on its way is waited for and taken in (the session's document
    // becomes the text written, and the editor text, when it still is the
    // text given, too); a save another call took in already is given as it
    // was then (taken_inside); none for a save taken back, one given
    // before, or another number. Once for each save.
    std::optional<BackgroundSaveResult> take_background_save(std::uint64_t number);
    // Writes a dirty editor text as the document's recovery draft, or removes
    // the draft of a clean one, once a background save is taken in. Read-only
    // or without an editor: nothing.
    VoidResult checkpoint_editor();
    // The open note's recovery draft when it holds other text than the note
    // as last read or saved: text an earlier run could not save. None for a
    // canvas, without an editor or when read-only; the draft's read errors
    // (invalid data for a draft that is not UTF-8).
    Result<std::optional<std::string>> leftover_draft() const;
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
    // navigate, with the note left saved as save_editor(TaskCommit::ByCaller)
    // saves it: neither its tasks committed nor the unnamed task files swept.
    // `saved` is given the note and the text now on disk as soon as its save
    // succeeds (also when the target's read fails afterwards), so that the
    // caller can do both elsewhere; nothing for a canvas, a read-only session
    // or when no note was open.
    CoreResult<void> navigate(Selection target, std::optional<SavedNote>& saved);
    // The navigations that write nothing here, for a caller that need not
    // hold its writers' lock for them: the target is read, the note left
    // loses its unnamed tasks, and a note left with unsaved text is not saved
    // but its document and text moved into `unsaved`, once the target is
    // open, for the caller to save elsewhere (as save_editor(TaskCommit::
    // ByCaller) with Merge::Allowed would, its tasks committed then). A
    // clean note left is given in `saved`, its tasks the caller's to commit,
    // as navigate(target, saved) gives it. True when it moved (or the target
    // is the current selection). False, with nothing else changed, when the
    // editor's text must be saved here first (a canvas, no merge_on_save, so
    // that a conflict is the user's to settle, a file gone from its path,
    // which only save_editor writes again), the target cannot be read, or
    // a relocation's write is on its way (start_relocation): navigate then
    // does it all. The refusal of a single-document session
    // as navigate's.
    CoreResult<bool> navigate_leaving_unsaved(
        Selection target, std::optional<SavedNote>& saved, std::optional<UnsavedNote>& unsaved);
    // Saves a dirty editor, rescans and reloads the open document. A
    // selection no longer in the tree gives way to the root and closes the
    // editor. A failed save, scan or reload is returned and the old tree stays.
    CoreResult<void> refresh();
    // The steps of refresh after its scan, on a tree scanned elsewhere
    // (scan_tree of this session's notebook, perhaps on another thread while
    // the session went on): a selection the tree no longer lists gives way
    // to the root and closes the editor; otherwise the open document is read
    // again unless it holds unsaved text (typed since the scan began, or in
    // a read-only session), which is kept with its base. A failed read is
    // returned and the old tree stays; else the tree is taken.
    CoreResult<void> refresh_with(Snapshot fresh);
    // The same, with the open document read elsewhere too (`reread`, made
    // after the scan began): its read takes the place of reading the
    // document here, provided the editor's document still holds the bytes it
    // held when that read began; a document saved or read since is current
    // already and stays. Nothing is read on this thread. A failed reread is
    // returned as a failed read.
    CoreResult<void> refresh_with(Snapshot fresh, DocumentReread reread);
    // The open document read again elsewhere after a change of files that
    // left the tree as it is (a task's lines rewritten): taken as
    // refresh_with takes its reread, the tree kept. A failed reread is
    // returned; nothing is read here.
    CoreResult<void> take_reread(DocumentReread reread);
    // Takes the first tree of a session made with FirstScan::Later (scan_tree
    // of its notebook, scanned elsewhere). The selection and the editor stay:
    // a document opened meanwhile was read from disk then. Nothing once the
    // session has a tree.
    void take_first_tree(Snapshot fresh);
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

    // ----- File operations (src/session/file_operations.cpp).

    // Saves the editor, performs the operation, reloads the open document
    // and brings the tree up to date: a trash, a restore or a creation looks
    // only at its entry, a chosen purpose leaves the tree as it is, other
    // operations (or an entry only a whole scan can place) rescan the
    // notebook. Refuses a read-only session (permission denied
    // READ_ONLY), then a single-document session (permission denied
    // SINGLE_DOCUMENT_FILES), before anything is saved. A failed save is
    // returned and nothing else happens; a failure of the operation itself
    // is returned at once, before the reload and the rescan. A rename or move
    // rewrites the notebook's links to the entry and moves its recovery
    // drafts and history along; the selection and the open document follow
    // the entry. A failed reload or rescan does not fail the operation: it
    // becomes the report's warning, and a failed rescan leaves the tree
    // without entries until the next refresh.
    CoreResult<OperationReport> apply(FileOperation operation);
    // A rename or move as apply would run it, in the steps of relocation.h.
    // begin_relocation checks what apply checks before it saves (read-only,
    // single-document session, the root, the new name) and what the move
    // itself refuses of the two paths (the entry missing or not a document or
    // folder, the target's parent not a folder, the target taken: the errors
    // of Notebook::relocate), with a few looks at those paths and no note
    // read, and gives the request for prepare_relocation.
    CoreResult<RelocationRequest> begin_relocation(const FileOperation& operation) const;
    // Saves the editor as apply does, brings the prepared patches up to date
    // (a file changed since it was read, and the open note just saved, are
    // read and rewritten again; one that cannot be read keeps its patch,
    // whose save then merges or reports its conflict), then moves the entry
    // as apply does and writes them. The tree becomes the prepared one, or,
    // when the session took another tree meanwhile, that tree with the entry
    // carried along; no rescan. Refuses as begin_relocation does, and a
    // request made on another notebook (other "Notebook switched"); the
    // move's own failures as apply's. Owner's thread, notebook I/O lock held.
    CoreResult<OperationReport> commit_relocation(PreparedRelocation prepared);
    // commit_relocation with its disk work handed to another thread, for a
    // prepared relocation whose `deferred` the caller set: refuses as
    // commit_relocation does, saves a dirty canvas here, and gives the write
    // (RelocationWrite::run) of the open note's unsaved text, the record,
    // the move and the open note's patch. Until its end is taken in, the
    // session is as it was, its editor text may change, and no background
    // save is begun; every call that saves, reads the document again or
    // leaves it takes the write in first (one on its way is waited for, one
    // not begun is run there, under the caller's I/O lock), except that
    // refresh_with and take_reread, which may come without that lock, give
    // one not begun up (its end then a failure, nothing moved) and
    // checkpoint_editor writes no draft meanwhile. Owner's thread, notebook
    // I/O lock held.
    CoreResult<RelocationWrite> start_relocation(PreparedRelocation prepared);
    // apply of a trash with its disk work handed to another thread as
    // start_relocation hands it: refuses as apply does before it saves,
    // saves a dirty canvas here, and gives the write of the open note's
    // unsaved text and the trash of `entry` (the tree brought up to date
    // there too); the session meanwhile as start_relocation leaves it.
    // finish_relocation takes its end in: a selection and an open document
    // at or under the entry give way to the root, and text typed into the
    // trashed note since the start is written into its copy in the trash,
    // never at its old place (its failure the report's warning,
    // TRASHED_TYPING_LEFT_OUT); a failed trash is returned, the notebook as
    // it was but for the open note's save. Owner's thread, notebook I/O
    // lock held; finish_relocation's of a trash too.
    CoreResult<RelocationWrite> start_trash(const NotebookPath& entry);
    // The end of `write`, taken in as commit_relocation ends: the tree,
    // the selection and the open document follow the entry; text typed
    // since the start keeps its typing and gets the move's link rewrite.
    // The write's failure is returned, the session then as it was but for
    // the open note's save. "Notebook switched" for a write of another
    // session. Owner's thread; the notebook I/O lock held unless the write
    // ran already.
    CoreResult<OperationReport> finish_relocation(const RelocationWrite& write);
    // The folder in which new entries are made for `selection`: the root, a
    // document's folder, or the selected folder itself. No disk access.
    static NotebookPath creation_parent(const Selection& selection);
    // After an entry moved from `from` to `to` (notebook-relative): a
    // selection and an open document at or under `from` follow to the same
    // place under `to`. The editor's text and bytes stay. A path that does
    // not validate at its new place is returned as its error.
    VoidResult relocate_selection(const NotebookPath& from, const NotebookPath& to);

    // ----- Conflicts, drafts and canvases (src/session/conflicts.cpp).

    // The editor text and the open document's text on disk now, for the
    // conflict dialog; also when read-only. Other NO_OPEN_DOCUMENT without an
    // editor; the notebook's and the read's errors (invalid data for a file
    // that is not UTF-8).
    Result<std::pair<std::string, std::string>> conflict_versions() const;
    // Writes `chosen` over the open document, provided the disk still holds
    // `expected` (the text the dialog showed); the replaced text goes to the
    // history. The editor text is kept as the recovery draft first (its
    // failure is returned, nothing saved), and the successful save clears
    // it (a chosen text the disk already holds writes nothing and leaves the
    // draft). A file changed again is the conflict, the editor text unchanged
    // and held by the draft; a resolution written whose tasks were not
    // committed puts the written text into the editor before it returns the
    // error, as save_editor does. Without an editor: success, nothing
    // written. The outcome's warning as save_editor's. Permission denied
    // READ_ONLY.
    CoreResult<tavrik_storage::SaveOutcome> resolve_conflict(std::string_view expected, std::string chosen);
    // Writes the editor text as a copy beside the open document ("stem (my
    // version).md", then "stem (my version 2).md", ...), provided the disk
    // still holds `expected`; the document itself is not changed. Then the
    // editor shows the disk text, the draft is cleared and the tree is
    // rescanned. Gives the copy's path. Permission denied READ_ONLY, then
    // other NO_OPEN_DOCUMENT without an editor.
    CoreResult<NotebookPath> keep_both_conflict(std::string_view expected);
    // Before saving a canvas of a synchronised notebook: when the file
    // changed since it was read, replays the unsaved canvas changes over it
    // (three-way, field by field); the editor then holds the merged text on
    // the fresh bytes, for the next save_editor. Does nothing unless a dirty
    // canvas is open in a writable session. Edits of the same field on both
    // sides are the save's conflict for the canvas; a text that is not a
    // valid board is a notebook error.
    CoreResult<void> rebase_synced_canvas();
    // Makes `board` the open canvas's editor text and gives that text;
    // nothing is written (the caller saves). The current text must be a valid
    // board. Permission denied READ_ONLY, then other NO_OPEN_CANVAS unless a
    // canvas is open; a failure changes nothing.
    CoreResult<std::string> update_canvas(const canvas::Board& board);
    // The same, from a caller that has just decoded `decoded_text` itself:
    // while the editor holds exactly that text it is not decoded again.
    CoreResult<std::string> update_canvas(const canvas::Board& board, std::string_view decoded_text);
    // Hands over the open canvas's next editor text while it is still being
    // made elsewhere (a long board encoded off the UI thread): `take` gives
    // it, waiting for it if need be, or none to keep the editor text as it
    // is. Until it is taken in the editor text stays as it was; every call
    // that saves, reads the document again or leaves it takes it in first
    // (one handed over before settle_background_save's save on its way), as
    // take_canvas_text, rebase_synced_canvas and update_canvas do. A later
    // hand-over replaces it untaken. `take` runs once at most, on the
    // session's thread, inside the call that takes it in. Nothing unless a
    // canvas is open in a writable session.
    void hand_over_canvas_text(std::function<std::optional<std::string>()> take);
    bool canvas_text_pending() const { return static_cast<bool>(m_canvas_text); }
    // Takes the handed-over canvas text in now; nothing without one. The
    // text is dropped when the editor no longer edits the canvas it was
    // handed over for.
    void take_canvas_text();
    // Gives the open note's document, every block and every inline task an
    // identifier where it has none, and makes the note with them the editor
    // text (in memory only when read-only). Existing identifiers stay. None
    // unless a note is open.
    std::optional<tavrik_document::Document> ensure_current_document_ids();
    // Creates the task file of a new task card of the open canvas and gives
    // its identifier; the card itself is added by the caller through
    // update_canvas. Permission denied READ_ONLY, then other NO_OPEN_CANVAS
    // unless a canvas is open; the task service's errors (a blank title).
    CoreResult<std::string> create_canvas_task(std::string_view title);

    // ----- Links (src/links).

    // The notes that link to `target`, as links::backlinks lists them over
    // the notebook (read from disk: unsaved editor text is not seen); empty
    // in a single-document session, which reaches no other note.
    Result<std::vector<std::string>> backlinks(const NotebookPath& target) const;

private:
    // What a relocation's commit checks first: nothing being saved behind it,
    // a writable notebook session, and the notebook it was prepared in.
    CoreResult<void> ready_for_relocation(const RelocationRequest& request);

    NotebookSession(Notebook notebook, Snapshot snapshot)
        : m_notebook(std::move(notebook)), m_snapshot(std::make_shared<const Snapshot>(std::move(snapshot))) {}

    // Replaces this session by `next`, keeping merge_on_save.
    void take_over(NotebookSession next);
    // True when writable and a note is open.
    bool editing_note() const;
    // The case of apply, between the save and the reload; sets `warning`
    // when it succeeds with one.
    CoreResult<void> perform(FileOperation::Case operation, std::optional<std::string>& warning);
    enum class Relocation {
        Rename,
        Move,
    };
    // The shared steps of a rename and a move of `entry` to `target`, from
    // the links' preparation on.
    CoreResult<void> relocate_entry(const NotebookPath& entry, const NotebookPath& target, Relocation relocation,
        std::optional<std::string>& warning);
    // relocate_entry's steps from the record of the patches on.
    CoreResult<void> relocate_with(const NotebookPath& entry, const NotebookPath& target, Relocation relocation,
        std::vector<links::Patch> patches, std::optional<std::string>& warning);
    // apply's save of the editor before an operation, its warning put in `report`.
    CoreResult<void> save_before_operation(OperationReport& report);
    // The tree brought up to date at `entry` alone; false when it is to be
    // scanned whole (no tree yet, or one that cannot place or read it).
    bool follow_entry(const NotebookPath& entry);
    // The whole tree scanned again; on failure a tree without entries, since
    // an old tree would offer entries that may no longer be there, and the
    // warning.
    void take_whole_scan(std::optional<std::string>& warning);
    // refresh_with, with the open document read elsewhere when `reread` is set.
    CoreResult<void> refresh_with_read(Snapshot fresh, DocumentReread* reread);
    // navigate's steps; `saved` as the public overload with ByCaller gives it.
    CoreResult<void> navigate_with(Selection target, tavrik_storage::TaskCommit commit, std::optional<SavedNote>& saved);
    // The single-document session's refusal of `target`, if any.
    VoidResult require_reachable(const Selection& target) const;
    // save_editor_before_leaving; `written` tells whether save_editor succeeded.
    CoreResult<void> save_before_leaving(tavrik_storage::TaskCommit commit, bool& written);
    // A canvas is open in a writable session; else the refusal of update_canvas.
    VoidResult require_open_canvas() const;
    // Takes in the background save on its way (see begin_background_save);
    // its end is kept for take_background_save.
    void settle_background_save();
    // The background save's end taken in on the session's side.
    BackgroundSaveResult take_in(detail::SaveInFlight& state);
    // Takes in the relocation write on its way (see start_relocation); its
    // end is kept for finish_relocation. One not begun yet is written here
    // (WriteHere: the caller holds the notebook I/O lock) or taken back
    // unwritten, its end then a failure (TakeBack: for the calls that may
    // come without the lock).
    enum class RelocationSettle {
        WriteHere,
        TakeBack,
    };
    void settle_relocation(RelocationSettle how = RelocationSettle::WriteHere);
    // The state of a write start_relocation or start_trash gives, with the
    // open document and its text; a dirty canvas is saved first.
    CoreResult<std::shared_ptr<detail::RelocationInFlight>> begin_write();
    // take_in_relocation's end of a trash.
    CoreResult<OperationReport> take_in_trash(detail::RelocationInFlight& state, bool same_open, bool typed);
    CoreResult<OperationReport> take_in_relocation(detail::RelocationInFlight& state);

    Selection m_selection;
    Notebook m_notebook;
    // Never null; replaced whole, never changed in place.
    std::shared_ptr<const Snapshot> m_snapshot;
    bool m_tree_pending = false;
    std::optional<NotebookPath> m_single_document;
    std::optional<EditorSession> m_editor;
    // See offer_finished_text.
    struct FinishedText {
        std::string from;
        std::string finished;
    };
    std::optional<FinishedText> m_finished_offer;
    bool m_merge_on_save = true;
    bool m_writable = true;
    // See begin_background_save.
    std::shared_ptr<detail::SaveInFlight> m_save_in_flight;
    std::uint64_t m_background_saves = 0;
    std::optional<std::pair<std::uint64_t, BackgroundSaveResult>> m_background_taken;
    // See start_relocation.
    std::shared_ptr<detail::RelocationInFlight> m_relocation_in_flight;
    std::optional<std::pair<std::uint64_t, CoreResult<OperationReport>>> m_relocation_taken;
    // See hand_over_canvas_text.
    struct CanvasText {
        NotebookPath path;
        std::function<std::optional<std::string>()> take;
    };
    std::optional<CanvasText> m_canvas_text;
};

} // namespace tavrik_core
