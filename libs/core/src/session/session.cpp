#include "tavrik_core/session.h"

#include "tavrik_common/unicode.h"
#include "tavrik_core/canvas/changes.h"
#include "tavrik_core/interrupted.h"
#include "tavrik_core/links/pending.h"
#include "tavrik_markdown/markdown.h"
#include "tavrik_markdown/tasks.h"
#include "tavrik_notebook/fs_ops.h"
#include "tavrik_notebook/leftovers.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/fs.h"
#include "tavrik_storage/merge.h"
#include "tavrik_storage/recovery.h"
#include "tavrik_storage/tasks.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <ostream>
#include <utility>

namespace tavrik_core {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;
using tavrik_storage::Merge;
using tavrik_storage::OpenDocument;
using tavrik_storage::SaveError;
using tavrik_storage::SaveOutcome;

std::string CoreError::message() const
{
    if (const auto* error = notebook())
        return error->message;
    return save()->message();
}

std::ostream& operator<<(std::ostream& out, const CoreError& error)
{
    if (const auto* inner = error.notebook())
        return out << "CoreError::Notebook(" << *inner << ")";
    return out << "CoreError::Save(" << *error.save() << ")";
}

const NotebookPath* Selection::document() const
{
    const auto* selected = std::get_if<Document>(&m_value);
    return selected ? &selected->path : nullptr;
}

const NotebookPath* Selection::folder() const
{
    const auto* selected = std::get_if<Folder>(&m_value);
    return selected ? &selected->path : nullptr;
}

const NotebookPath* Selection::path() const
{
    if (const auto* selected = document())
        return selected;
    return folder();
}

std::ostream& operator<<(std::ostream& out, const Selection& selection)
{
    if (const auto* path = selection.document())
        return out << "Selection::Document(" << *path << ")";
    if (const auto* path = selection.folder())
        return out << "Selection::Folder(" << *path << ")";
    return out << "Selection::Root";
}

// ----- The editor's text and its revisions.

namespace {

// Numbers the texts and documents of every editor of the process: a copy
// kept for one never passes for another's.
std::atomic<std::uint64_t> EDITOR_REVISIONS { 0 };

std::uint64_t next_editor_revision() { return ++EDITOR_REVISIONS; }

// Room kept behind a text read whole, so that the first keys typed into a
// long note do not move all of it into a larger block.
std::string with_room_to_type(const std::string& text)
{
    std::string copy;
    copy.reserve(text.size() + text.size() / 64 + 4096);
    copy.assign(text);
    return copy;
}

EditorSession editor_session_of(OpenDocument document)
{
    EditorSession editor { std::move(document), std::string() };
    editor.take_document_text();
    return editor;
}

} // namespace

EditorSession::EditorSession(OpenDocument document, std::string text)
    : document(std::move(document)), text(std::move(text)), m_text_revision(next_editor_revision()),
      m_document_revision(next_editor_revision())
{
}

bool EditorSession::dirty() const
{
    const std::string& saved = document.bytes();
    if (m_compared.text != m_text_revision || m_compared.document != m_document_revision) {
        bool differs = text.size() != saved.size();
        if (!differs) {
            // Outside the span the edits since the last equal texts touched,
            // both are known to be the same.
            std::size_t from = 0;
            std::size_t to = text.size();
            if (m_same.text == m_text_revision && m_same.document == m_document_revision) {
                from = std::min(m_same.prefix, to);
                to -= std::min(m_same.suffix, to - from);
            }
            differs = std::string_view(text).substr(from, to - from) != std::string_view(saved).substr(from, to - from);
        }
        m_compared = Compared { m_text_revision, m_document_revision, differs };
        if (!differs)
            m_same = Same { m_text_revision, m_document_revision, text.size(), text.size() };
    }
    // A text of another length than the saved bytes is dirty whatever the
    // revisions say: a change made past set_text never passes for clean.
    return m_compared.dirty || text.size() != saved.size();
}

void EditorSession::set_text(std::string next)
{
    text = std::move(next);
    m_text_revision = next_editor_revision();
}

void EditorSession::replace_text(std::size_t at, std::size_t count, std::string_view inserted)
{
    const std::size_t after = text.size() - at - count;
    const bool followed = m_same.text == m_text_revision && m_same.document == m_document_revision;
    const bool clean = !followed && known_clean();
    text.replace(at, count, inserted);
    m_text_revision = next_editor_revision();
    // What stays before and after the edit stays as the saved bytes.
    if (followed)
        m_same = Same { m_text_revision, m_document_revision, std::min(m_same.prefix, at), std::min(m_same.suffix, after) };
    else if (clean)
        m_same = Same { m_text_revision, m_document_revision, at, after };
}

void EditorSession::document_changed()
{
    m_document_revision = next_editor_revision();
    m_shared_bytes.reset();
}

void EditorSession::take_document_text()
{
    document_changed();
    if (text.size() != document.text().size() || text != document.text())
        set_text(with_room_to_type(document.text()));
    m_compared = Compared { m_text_revision, m_document_revision, false };
    m_same = Same { m_text_revision, m_document_revision, text.size(), text.size() };
}

bool EditorSession::known_clean() const
{
    return m_compared.text == m_text_revision && m_compared.document == m_document_revision && !m_compared.dirty
        && text.size() == document.bytes().size();
}

std::shared_ptr<const std::string> EditorSession::shared_text() const
{
    if (m_shared_text && m_shared_text_revision == m_text_revision && m_shared_text->size() == text.size())
        return m_shared_text;
    // A clean text is the document's: the document's copy serves for both.
    if (known_clean() && m_shared_document && m_shared_document_revision == m_document_revision)
        m_shared_text = std::shared_ptr<const std::string>(m_shared_document, &m_shared_document->text());
    else
        m_shared_text = std::make_shared<const std::string>(text);
    m_shared_text_revision = m_text_revision;
    if (known_clean()) {
        m_shared_bytes = m_shared_text;
        m_shared_bytes_revision = m_document_revision;
    }
    return m_shared_text;
}

std::shared_ptr<const OpenDocument> EditorSession::shared_document() const
{
    if (!m_shared_document || m_shared_document_revision != m_document_revision
        || m_shared_document->path() != document.path() || m_shared_document->bytes().size() != document.bytes().size())
        m_shared_document = std::make_shared<const OpenDocument>(document);
    m_shared_document_revision = m_document_revision;
    return m_shared_document;
}

std::shared_ptr<const std::string> EditorSession::shared_bytes() const
{
    if (known_clean())
        return shared_text();
    // The first key into a clean text need not copy the document for them.
    if (m_shared_bytes && m_shared_bytes_revision == m_document_revision
        && m_shared_bytes->size() == document.bytes().size())
        return m_shared_bytes;
    auto shared = shared_document();
    return std::shared_ptr<const std::string>(shared, &shared->bytes());
}

// ----- Construction and switching.

Result<NotebookSession> NotebookSession::from_notebook(Notebook notebook, FirstScan scan)
{
    if (scan == FirstScan::Later) {
        Snapshot empty { notebook.root(), {}, {} };
        NotebookSession session(std::move(notebook), std::move(empty));
        session.m_tree_pending = true;
        return session;
    }
    Snapshot snapshot = TAVRIK_TRY(notebook.scan());
    return NotebookSession(std::move(notebook), std::move(snapshot));
}

Result<NotebookSession> NotebookSession::open(const std::filesystem::path& folder, FirstScan scan)
{
    return from_notebook(TAVRIK_TRY(Notebook::open(folder)), scan);
}

Result<NotebookSession> NotebookSession::create(const std::filesystem::path& parent, std::string_view name)
{
    return from_notebook(TAVRIK_TRY(Notebook::create_named(parent, name)));
}

Result<NotebookSession> NotebookSession::open_file(const std::filesystem::path& file)
{
    auto [notebook, path] = TAVRIK_TRY(Notebook::containing_document(file));
    OpenDocument document = TAVRIK_TRY(OpenDocument::read(notebook, path));
    Snapshot snapshot { notebook.root(), { tavrik_notebook::Entry { false, path } }, {} };
    NotebookSession session(std::move(notebook), std::move(snapshot));
    session.m_selection = Selection::Document { path };
    session.m_single_document = path;
    session.m_editor = editor_session_of(std::move(document));
    return session;
}

void NotebookSession::take_over(NotebookSession next)
{
    const bool merge = m_merge_on_save;
    *this = std::move(next);
    m_merge_on_save = merge;
    m_writable = true;
}

CoreResult<void> NotebookSession::switch_notebook(const std::filesystem::path& folder, FirstScan scan)
{
    finish_task_editing();
    if (auto saved = save_editor_before_leaving(); !saved)
        return std::move(saved).error();
    auto next = open(folder, scan);
    if (!next)
        return CoreError(std::move(next).error());
    take_over(std::move(*next));
    return {};
}

CoreResult<void> NotebookSession::create_notebook(const std::filesystem::path& parent, std::string_view name)
{
    finish_task_editing();
    if (auto saved = save_editor_before_leaving(); !saved)
        return std::move(saved).error();
    auto next = create(parent, name);
    if (!next)
        return CoreError(std::move(next).error());
    take_over(std::move(*next));
    return {};
}

CoreResult<void> NotebookSession::switch_file(const std::filesystem::path& file)
{
    finish_task_editing();
    if (auto saved = save_editor_before_leaving(); !saved)
        return std::move(saved).error();
    auto next = open_file(file);
    if (!next)
        return CoreError(std::move(next).error());
    take_over(std::move(*next));
    return {};
}

// ----- Editor text.

bool NotebookSession::editing_note() const
{
    return m_writable && m_editor && m_editor->document.path().is_markdown();
}

void NotebookSession::update_editor_text(std::string text)
{
    if (editing_note())
        m_editor->set_text(std::move(text));
}

bool NotebookSession::edit_editor_text(std::size_t at, std::string_view removed, std::string_view inserted)
{
    if (!editing_note())
        return false;
    const std::string& text = m_editor->text;
    auto continues_a_character = [&](std::size_t offset) {
        return offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0u) == 0x80u;
    };
    if (at > text.size() || removed.size() > text.size() - at || std::string_view(text).substr(at, removed.size()) != removed
        || continues_a_character(at) || continues_a_character(at + removed.size()))
        return false;
    m_editor->replace_text(at, removed.size(), inserted);
    return true;
}

void NotebookSession::finish_task_editing()
{
    auto offered = std::exchange(m_finished_offer, std::nullopt);
    if (!editing_note())
        return;
    std::string finished = offered && offered->from == m_editor->text
        ? std::move(offered->finished)
        : tavrik_markdown::tasks::remove_unnamed_tasks(m_editor->text);
    // A text without empty task lines keeps its revision, and with it the
    // copies made of it.
    if (finished != m_editor->text)
        m_editor->set_text(std::move(finished));
}

void NotebookSession::offer_finished_text(std::string from, std::string finished)
{
    m_finished_offer = FinishedText { std::move(from), std::move(finished) };
}

namespace {

// The document's file is gone from its path (deleted, or renamed or moved
// away by another program), and nothing else stands there.
bool document_gone(const Notebook& notebook, const NotebookPath& path)
{
    auto found = notebook.resolve_existing(path);
    return !found && found.error().kind == ErrorKind::NotFound;
}

// Writes `text` as a new file at `path`, making the missing folders on the
// way; never replaces anything that appeared there meanwhile.
VoidResult write_again(const Notebook& notebook, const NotebookPath& path, std::string_view text)
{
    std::vector<NotebookPath> missing;
    for (NotebookPath folder = path.parent_path(); !folder.is_root(); folder = folder.parent_path()) {
        if (!document_gone(notebook, folder))
            break;
        missing.push_back(folder);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        TAVRIK_TRY(notebook.create_folder(*it));
    auto target = TAVRIK_TRY(notebook.destination(path));
    return tavrik_notebook::fs_ops::create_file_no_replace(target, ".tavrik-save-", text);
}

} // namespace

namespace detail {

// What a background save and its session share. The inputs are the job's
// alone once it began writing; the session reads the results only once
// the job is done.
struct SaveInFlight {
    SaveInFlight(std::uint64_t number, Notebook notebook, std::shared_ptr<const OpenDocument> base,
        std::shared_ptr<const std::string> text, std::uint64_t text_revision, Merge merge, bool rebase_canvas)
        : number(number), notebook(std::move(notebook)), base(std::move(base)), text(std::move(text)),
          text_revision(text_revision), merge(merge), rebase_canvas(rebase_canvas) {}

    enum class Stage {
        Waiting,
        Writing,
        Done,
        TakenBack,
    };
    std::mutex mutex;
    std::condition_variable done;
    Stage stage = Stage::Waiting;

    const std::uint64_t number;
    const Notebook notebook;
    // The editor's document and text when the save was begun, shared with
    // the session's copies: the job copies the document for itself.
    const std::shared_ptr<const OpenDocument> base;
    const std::shared_ptr<const std::string> text;
    const std::uint64_t text_revision;
    const Merge merge;
    // The canvas replayed over the file first (BeforeSave::RebaseCanvas).
    const bool rebase_canvas;

    // As saved once done: the text now on disk, and a copy of it for the
    // session's shared copies, made here rather than on the session's thread.
    std::optional<OpenDocument> document;
    std::shared_ptr<const OpenDocument> shared_document;
    // The save wrote other text than it was given (a merge).
    bool merged = false;
    std::optional<CoreError> failure;
    SaveOutcome outcome;
    bool gone = false;
};

} // namespace detail

void BackgroundSave::run()
{
    detail::SaveInFlight& state = *m_state;
    using Stage = detail::SaveInFlight::Stage;
    {
        std::lock_guard lock(state.mutex);
        if (state.stage != Stage::Waiting)
            return;
        state.stage = Stage::Writing;
    }
    std::optional<CoreError> failure;
    std::optional<OpenDocument> document;
    std::shared_ptr<const OpenDocument> shared_document;
    bool merged = false;
    SaveOutcome outcome;
    bool gone = false;
    // Off the session's thread nothing may escape: a failure is the save's.
    try {
        document = *state.base;
        const std::string* text = state.text.get();
        std::optional<std::string> replayed;
        if (state.rebase_canvas) {
            // As rebase_synced_canvas: the same reads and the same errors.
            if (auto fresh = OpenDocument::read(state.notebook, state.base->path()); !fresh) {
                failure = CoreError(std::move(fresh).error());
            } else if (fresh->text() != document->text()) {
                if (auto rebased = canvas::changes::rebase(document->text(), *text, fresh->text()); !rebased) {
                    failure = CoreError(std::move(rebased).error());
                } else if (!*rebased) {
                    failure = CoreError(SaveError::conflict(state.base->path()));
                } else {
                    replayed = std::move(**rebased);
                    text = &*replayed;
                    document = std::move(*fresh);
                }
            }
        }
        if (!failure) {
            auto saved = document->save_with_options(state.notebook, *text, state.merge,
                tavrik_storage::TaskCommit::ByCaller);
            if (saved) {
                outcome = std::move(*saved);
                merged = document->text() != *state.text;
                shared_document = std::make_shared<const OpenDocument>(*document);
            } else {
                gone = saved.error().kind() == SaveError::Kind::Io
                    && document_gone(state.notebook, state.base->path());
                failure = CoreError(std::move(saved).error());
            }
        }
    } catch (const std::exception& error) {
        failure = SaveError::io(state.base->path(), tavrik_common::Error { ErrorKind::Other, error.what() });
    }
    {
        std::lock_guard lock(state.mutex);
        state.failure = std::move(failure);
        state.document = std::move(document);
        state.shared_document = std::move(shared_document);
        state.merged = merged;
        state.outcome = std::move(outcome);
        state.gone = gone;
        state.stage = Stage::Done;
    }
    state.done.notify_all();
}

std::uint64_t BackgroundSave::number() const { return m_state->number; }

const NotebookPath& BackgroundSave::path() const { return m_state->base->path(); }

namespace {

// Numbers the background saves of every session of the process: an answer
// that comes after its session gave way to another never finds a save of
// the new one under its number.
std::atomic<std::uint64_t> BACKGROUND_SAVE_NUMBERS { 0 };

} // namespace

std::optional<BackgroundSave> NotebookSession::begin_background_save(BeforeSave before)
{
    // A relocation on its way writes the text itself, at the old path.
    if (m_save_in_flight || m_relocation_in_flight || !m_writable || !m_editor)
        return std::nullopt;
    const NotebookPath& path = m_editor->document.path();
    if (!path.is_markdown() && !path.is_canvas())
        return std::nullopt;
    // A canvas text handed over is the text to save.
    take_canvas_text();
    if (!m_editor || !m_editor->dirty())
        return std::nullopt;
    m_background_saves = ++BACKGROUND_SAVE_NUMBERS;
    m_save_in_flight = std::make_shared<detail::SaveInFlight>(m_background_saves, m_notebook,
        m_editor->shared_document(), m_editor->shared_text(), m_editor->text_revision(),
        m_merge_on_save ? Merge::Allowed : Merge::NotAllowed,
        before == BeforeSave::RebaseCanvas && path.is_canvas());
    return BackgroundSave(m_save_in_flight);
}

namespace {

// `local`'s edits since `base` replayed over `remote`; none when they clash
// or a text is no board.
std::optional<std::string> replayed_canvas(std::string_view base, std::string_view local, std::string_view remote)
{
    auto rebased = canvas::changes::rebase(base, local, remote);
    if (!rebased || !*rebased)
        return std::nullopt;
    return std::move(**rebased);
}

} // namespace

BackgroundSaveResult NotebookSession::take_in(detail::SaveInFlight& state)
{
    BackgroundSaveResult result;
    result.path = state.base->path();
    result.text_revision = state.text_revision;
    result.outcome = std::move(state.outcome);
    result.document_gone = state.gone;
    // Without a failure the job holds the document as saved.
    if (state.failure) {
        result.failure = CoreError(std::move(*state.failure));
        return result;
    }
    // Every call that changes the document takes the save in first: while
    // the same note is open, its document is still the one the save began
    // from.
    if (!m_editor || m_editor->document.path() != result.path)
        return result;
    EditorSession& editor = *m_editor;
    const std::string& written = state.document->text();
    // The editor's text is the one written: given unchanged, or taken.
    bool holds_written = !state.merged && editor.text_revision() == state.text_revision;
    if (state.merged) {
        // The save merged a change on disk into the text. The editor takes
        // it in: at once while it still holds the text given, else merged
        // into what was typed meanwhile. Should that clash, the document
        // stays on the old base, so that the next save meets the file's
        // change as a change on disk (a merge, or the conflict) rather than
        // write the newer text over it.
        // A canvas replayed over the file takes what was typed meanwhile
        // replayed over the text written, as its next rebase would.
        if (editor.text == *state.text) {
            editor.set_text(written);
            holds_written = true;
        } else if (auto merged = state.rebase_canvas ? replayed_canvas(*state.text, editor.text, written)
                                                     : tavrik_storage::merge::automatic(*state.text, editor.text, written)) {
            editor.set_text(std::move(*merged));
        } else {
            return result;
        }
        result.editor_changed = true;
    }
    editor.document = std::move(*state.document);
    if (holds_written)
        editor.take_document_text();
    else
        editor.document_changed();
    editor.m_shared_document = std::move(state.shared_document);
    editor.m_shared_document_revision = editor.m_document_revision;
    result.document_follows = true;
    return result;
}

void NotebookSession::settle_background_save()
{
    // A canvas text handed over is the newest text; nothing of a note is on
    // its way beside it.
    take_canvas_text();
    settle_relocation();
    if (!m_save_in_flight)
        return;
    const auto state = std::exchange(m_save_in_flight, nullptr);
    using Stage = detail::SaveInFlight::Stage;
    {
        std::unique_lock lock(state->mutex);
        // Under the notebook I/O lock a save is either done or not begun:
        // one not begun writes nothing now, and the caller's own save
        // writes the newer text.
        if (state->stage == Stage::Waiting) {
            state->stage = Stage::TakenBack;
            return;
        }
        state->done.wait(lock, [&] { return state->stage == Stage::Done; });
    }
    BackgroundSaveResult result = take_in(*state);
    result.taken_inside = true;
    m_background_taken.emplace(state->number, std::move(result));
}

std::optional<BackgroundSaveResult> NotebookSession::take_background_save(std::uint64_t number)
{
    if (m_save_in_flight && m_save_in_flight->number == number) {
        settle_background_save();
        if (m_background_taken && m_background_taken->first == number)
            m_background_taken->second.taken_inside = false;
    }
    if (!m_background_taken || m_background_taken->first != number)
        return std::nullopt;
    BackgroundSaveResult result = std::move(m_background_taken->second);
    m_background_taken.reset();
    return result;
}

CoreResult<SaveOutcome> NotebookSession::save_editor(tavrik_storage::TaskCommit commit)
{
    settle_background_save();
    if (!m_writable || !m_editor)
        return SaveOutcome {};
    EditorSession& editor = *m_editor;
    auto saved = editor.document.save_with_options(m_notebook, editor.text,
        m_merge_on_save ? Merge::Allowed : Merge::NotAllowed, commit);
    editor.document_changed();
    if (!saved && editor.dirty() && saved.error().kind() == SaveError::Kind::Io
        && document_gone(m_notebook, editor.document.path())) {
        // A note the user keeps typing into after its file went away is still
        // wanted: it is written again at its own path. A renamed file is not
        // followed, so the copy under the new name stays as it is.
        const NotebookPath path = editor.document.path();
        if (auto written = write_again(m_notebook, path, editor.text); !written)
            return CoreError(SaveError::io(path, std::move(written).error()));
        auto fresh = OpenDocument::read(m_notebook, path);
        if (!fresh)
            return CoreError(SaveError::io(path, std::move(fresh).error()));
        editor.document = std::move(*fresh);
        // Nothing left to write: this commits the note's tasks as every save does.
        saved = editor.document.save_with_options(m_notebook, editor.text, Merge::NotAllowed, commit);
        editor.document_changed();
        if (saved)
            (void)tavrik_storage::recovery::clear_draft(m_notebook, path);
        if (auto rescanned = scan()) {
            m_snapshot = std::make_shared<const Snapshot>(std::move(*rescanned));
            m_tree_pending = false;
        }
    }
    if (!saved) {
        // The file was written and the document holds what is on disk (the
        // merged text after a merge). Keeping the text from before the merge
        // would make the next save write it over bytes equal to the disk,
        // without a conflict, and drop the other side's change.
        if (saved.error().kind() == SaveError::Kind::TasksNotCommitted)
            editor.take_document_text();
        return CoreError(std::move(saved).error());
    }
    editor.take_document_text();
    if (!m_single_document && editor.document.path().is_markdown() && commit == tavrik_storage::TaskCommit::WithSave) {
        // Unnamed task files are swept again by the next save; the note itself is saved.
        (void)tavrik_storage::tasks::cleanup_unnamed(m_notebook.root());
    }
    return *saved;
}

VoidResult NotebookSession::checkpoint_editor()
{
    // A save not begun yet would clear the draft after writing an older
    // text: taken back, it leaves the draft to hold the newest. A move on
    // its way carries the draft along; the next checkpoint after it writes
    // the newest text at the new place.
    if (m_relocation_in_flight)
        return {};
    settle_background_save();
    if (!m_writable || !m_editor)
        return {};
    const NotebookPath& path = m_editor->document.path();
    if (m_editor->dirty())
        return tavrik_storage::recovery::checkpoint(m_notebook, path, m_editor->text);
    return tavrik_storage::recovery::clear_draft(m_notebook, path);
}

CoreResult<void> NotebookSession::save_editor_before_leaving(tavrik_storage::TaskCommit commit)
{
    bool written = false;
    return save_before_leaving(commit, written);
}

CoreResult<void> NotebookSession::save_before_leaving(tavrik_storage::TaskCommit commit, bool& written)
{
    const bool unsaved = m_editor && m_editor->dirty();
    auto saved = save_editor(commit);
    written = static_cast<bool>(saved);
    if (saved)
        return {};
    // An editor without unsaved text loses nothing by being left, whatever
    // its file says (read-only, changed on disk).
    if (!unsaved)
        return {};
    const SaveError* error = saved.error().save();
    if (error && error->kind() == SaveError::Kind::TasksNotCommitted)
        return {};
    return std::move(saved).error();
}

Result<std::optional<std::string>> NotebookSession::leftover_draft() const
{
    if (!editing_note())
        return std::optional<std::string>();
    auto draft = TAVRIK_TRY(tavrik_storage::recovery::draft(m_notebook, m_editor->document.path()));
    if (draft && *draft == m_editor->document.text())
        draft.reset();
    return draft;
}

CoreResult<void> NotebookSession::reload_editor()
{
    settle_background_save();
    if (!m_editor)
        return {};
    if (auto reloaded = m_editor->document.reload(m_notebook); !reloaded)
        return CoreError(std::move(reloaded).error());
    m_editor->take_document_text();
    return {};
}

void NotebookSession::discard_editor()
{
    settle_background_save();
    if (m_editor && m_writable)
        (void)tavrik_storage::recovery::clear_draft(m_notebook, m_editor->document.path());
    m_editor.reset();
    m_selection = Selection::Root {};
}

std::optional<tavrik_document::Document> NotebookSession::parsed_document() const
{
    if (!m_editor || !m_editor->document.path().is_markdown())
        return std::nullopt;
    return tavrik_markdown::parse(m_editor->text);
}

VoidResult NotebookSession::require_writable() const
{
    if (!m_writable)
        return make_error(ErrorKind::PermissionDenied, std::string(READ_ONLY));
    return {};
}

// ----- Navigation and tree.

CoreResult<void> NotebookSession::navigate(Selection target)
{
    std::optional<SavedNote> ignored;
    return navigate_with(std::move(target), tavrik_storage::TaskCommit::WithSave, ignored);
}

CoreResult<void> NotebookSession::navigate(Selection target, std::optional<SavedNote>& saved)
{
    return navigate_with(std::move(target), tavrik_storage::TaskCommit::ByCaller, saved);
}

VoidResult NotebookSession::require_reachable(const Selection& target) const
{
    if (m_single_document && !target.is_root()) {
        const NotebookPath* document = target.document();
        if (!document || *document != *m_single_document)
            return make_error(ErrorKind::PermissionDenied, std::string(SINGLE_DOCUMENT_ONLY));
    }
    return {};
}

CoreResult<bool> NotebookSession::navigate_leaving_unsaved(
    Selection target, std::optional<SavedNote>& saved, std::optional<UnsavedNote>& unsaved)
{
    saved.reset();
    unsaved.reset();
    // Taking a relocation in writes, which needs the writers' lock.
    if (m_relocation_in_flight)
        return false;
    settle_background_save();
    if (auto reachable = require_reachable(target); !reachable)
        return CoreError(std::move(reachable).error());
    if (target == m_selection)
        return true;
    std::optional<EditorSession> editor;
    if (const NotebookPath* document = target.document()) {
        auto read = OpenDocument::read(m_notebook, *document);
        if (!read)
            return false;
        editor = editor_session_of(std::move(*read));
    } else if (const NotebookPath* folder = target.folder()) {
        if (!m_notebook.folder(*folder))
            return false;
    }
    finish_task_editing();
    // A read-only session saves nothing; any other dirty editor is saved
    // here unless its save can be made elsewhere.
    if (m_writable && m_editor && m_editor->dirty()
        && (!editing_note() || !m_merge_on_save || document_gone(m_notebook, m_editor->document.path())))
        return false;
    // A clean note's save would write nothing but commit its tasks: they
    // are the caller's, as navigate(target, saved) leaves them.
    if (editing_note() && m_editor->dirty())
        unsaved = UnsavedNote { std::move(m_editor->document), std::move(m_editor->text) };
    else if (editing_note())
        saved = SavedNote { m_editor->document.path(), m_editor->document.text() };
    m_selection = std::move(target);
    m_editor = std::move(editor);
    return true;
}

CoreResult<void> NotebookSession::navigate_with(
    Selection target, tavrik_storage::TaskCommit commit, std::optional<SavedNote>& saved)
{
    saved.reset();
    settle_background_save();
    if (auto reachable = require_reachable(target); !reachable)
        return CoreError(std::move(reachable).error());
    if (target == m_selection)
        return {};

    finish_task_editing();
    const bool note = editing_note();
    bool written = false;
    if (auto left = save_before_leaving(commit, written); !left)
        return std::move(left).error();
    // A save that failed without losing anything (the file read-only) has
    // no tasks to commit, as a save that commits them would not.
    if (note && written && commit == tavrik_storage::TaskCommit::ByCaller)
        saved = SavedNote { m_editor->document.path(), m_editor->document.text() };

    std::optional<EditorSession> editor;
    if (const NotebookPath* document = target.document()) {
        auto read = OpenDocument::read(m_notebook, *document);
        if (!read)
            return CoreError(std::move(read).error());
        editor = editor_session_of(std::move(*read));
    } else if (const NotebookPath* folder = target.folder()) {
        if (auto checked = m_notebook.folder(*folder); !checked)
            return CoreError(std::move(checked).error());
    }
    m_selection = std::move(target);
    m_editor = std::move(editor);
    return {};
}

CoreResult<void> NotebookSession::refresh()
{
    settle_background_save();
    if (m_editor && m_editor->dirty()) {
        if (auto saved = save_editor_before_leaving(); !saved)
            return std::move(saved).error();
    }
    auto fresh = scan();
    if (!fresh)
        return CoreError(std::move(fresh).error());
    return refresh_with(std::move(*fresh));
}

CoreResult<void> NotebookSession::refresh_with(Snapshot fresh)
{
    return refresh_with_read(std::move(fresh), nullptr);
}

CoreResult<void> NotebookSession::refresh_with(Snapshot fresh, DocumentReread reread)
{
    return refresh_with_read(std::move(fresh), &reread);
}

CoreResult<void> NotebookSession::take_reread(DocumentReread reread)
{
    // Made without the writers' lock: a move not written yet is given up.
    settle_relocation(RelocationSettle::TakeBack);
    settle_background_save();
    if (!m_editor || m_editor->dirty() || reread.path != m_editor->document.path()
        || reread.base != m_editor->document.bytes())
        return {};
    if (!reread.read)
        return CoreError(std::move(reread.read).error());
    m_editor->document = std::move(*reread.read);
    m_editor->take_document_text();
    return {};
}

CoreResult<void> NotebookSession::refresh_with_read(Snapshot fresh, DocumentReread* reread)
{
    // Perhaps without the writers' lock, and with a tree scanned before a
    // move not written yet: that move is given up.
    settle_relocation(RelocationSettle::TakeBack);
    settle_background_save();
    if (const NotebookPath* selected = m_selection.path()) {
        const bool listed = std::any_of(fresh.entries.begin(), fresh.entries.end(),
            [&](const tavrik_notebook::Entry& entry) { return entry.path == *selected; });
        if (!listed) {
            m_selection = Selection::Root {};
            m_editor.reset();
            m_snapshot = std::make_shared<const Snapshot>(std::move(fresh));
            m_tree_pending = false;
            return {};
        }
    }
    // A read-only session cannot save, so a dirty editor there still holds
    // the only copy of its text: it is kept, with the base it was edited on.
    if (m_editor && !m_editor->dirty()) {
        if (!reread) {
            if (auto reloaded = m_editor->document.reload(m_notebook); !reloaded)
                return CoreError(std::move(reloaded).error());
            m_editor->take_document_text();
        } else if (reread->path == m_editor->document.path() && reread->base == m_editor->document.bytes()) {
            if (!reread->read)
                return CoreError(std::move(reread->read).error());
            m_editor->document = std::move(*reread->read);
            m_editor->take_document_text();
        }
    }
    m_snapshot = std::make_shared<const Snapshot>(std::move(fresh));
    m_tree_pending = false;
    return {};
}

void NotebookSession::take_first_tree(Snapshot fresh)
{
    if (!m_tree_pending)
        return;
    m_snapshot = std::make_shared<const Snapshot>(std::move(fresh));
    m_tree_pending = false;
}

Result<Snapshot> NotebookSession::scan() const
{
    return scan_tree(m_notebook, m_single_document);
}

Result<Snapshot> scan_tree(const Notebook& notebook, const std::optional<NotebookPath>& single_document)
{
    if (!single_document)
        return notebook.scan();
    Snapshot snapshot { notebook.root(), {}, {} };
    auto document = notebook.document(*single_document);
    if (document)
        snapshot.entries.push_back(tavrik_notebook::Entry { false, std::move(*document) });
    else if (document.error().kind != ErrorKind::NotFound)
        return std::move(document).error();
    return snapshot;
}

void finish_interrupted(const Notebook& notebook, std::int64_t now_ns)
{
    // The moves out first: a move finished there is one whose link records
    // then find the entry at its new place.
    transfer::finish_pending(notebook);
    links::finish_pending(notebook);
    tavrik_notebook::leftovers::remove(notebook, now_ns);
}

// ----- History and trash.

Result<std::vector<NoteRevision>> note_history(const Notebook& notebook, const NotebookPath& path)
{
    std::vector<NoteRevision> revisions;
    for (const auto& file : TAVRIK_TRY(tavrik_storage::recovery::versions(notebook, path))) {
        auto status = TAVRIK_TRY(tavrik_platform::status_no_follow(file));
        std::string content = TAVRIK_TRY(tavrik_platform::read_regular_file(file));
        if (!tavrik_common::unicode::valid_utf8(content))
            return make_error(ErrorKind::InvalidData, std::string(tavrik_common::unicode::NOT_UTF8_MESSAGE));
        revisions.push_back(NoteRevision { std::move(content),
            std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::nanoseconds(status.modified_ns)) });
    }
    return revisions;
}

Result<std::vector<NoteRevision>> NotebookSession::note_history(const NotebookPath& path) const
{
    return tavrik_core::note_history(m_notebook, path);
}

Result<std::vector<tavrik_notebook::managed::TrashEntry>> NotebookSession::trash_entries() const
{
    return m_notebook.trash_entries();
}

Result<std::optional<std::string>> NotebookSession::trash_preview(std::string_view id) const
{
    return m_notebook.trash_preview(id);
}

VoidResult NotebookSession::purge_trash(std::string_view id)
{
    TAVRIK_TRY(require_writable());
    if (m_single_document)
        return make_error(ErrorKind::Other, std::string(SINGLE_DOCUMENT_TRASH));
    return m_notebook.purge_trash(id);
}

} // namespace tavrik_core
