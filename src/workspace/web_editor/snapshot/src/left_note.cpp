// The text a note page hands back after the window has switched away from
// the note: saved as that note's, never into the note open now.
#include "tavrik_desktop/workspace/web_editor/snapshot.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/desktop_state/paths.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/ports.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_core/task_service.h"
#include "tavrik_storage/document.h"
#include "tavrik_storage/merge.h"
#include "tavrik_storage/recovery.h"

#include <QtCore/QPointer>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace tavrik_desktop::workspace::web_editor {

namespace {

using desktop_state::same_path;

// The words of a page's change that clashed with newer text of the open
// note: the note left meets the same clash.
constexpr std::string_view PAGE_TEXT_KEPT
    = "Zmian z edytora nie dało się połączyć z nowszą treścią notatki. Zachowano je jako „{path}”.";
constexpr std::string_view PAGE_TEXT_NOT_KEPT
    = "Zmian z edytora nie dało się połączyć z nowszą treścią notatki ani zachować obok niej: {error}";

std::string placed(std::string text, std::string_view name, const std::string& value)
{
    if (const auto at = text.find(name); at != std::string::npos)
        text.replace(at, name.size(), value);
    return text;
}

// The note left is the one the session edits again (the user came back
// before the answer did).
bool open_again(const Workspace& workspace, const LeftNote& left)
{
    return workspace.session && workspace.session->editor()
        && same_path(workspace.session->notebook().root(), left.root)
        && same_path(workspace.session->editor()->document.path().as_path(), left.document);
}

// The error lines of a page's text kept beside its note or its task's note,
// translated on the UI thread for the write that runs elsewhere.
struct KeptWords {
    std::string kept = std::string(locale::tr(PAGE_TEXT_KEPT));
    std::string not_kept = std::string(locale::tr(PAGE_TEXT_NOT_KEPT));
};

// Writes the text over the note, three ways with the window's copy and
// what the file holds now. Gives the error line's text, none on success;
// `written` then holds the text the note was saved with, whose task files
// are written too unless `commit` leaves them to the caller. Any thread,
// under the notebook I/O lock.
std::optional<std::string> write_left_note(const tavrik_notebook::Notebook& notebook, const NotebookPath& path,
    const std::string& base, const std::string& text, tavrik_storage::TaskCommit commit, const KeptWords& words,
    std::string& written)
{
    auto current = tavrik_storage::OpenDocument::read(notebook, path);
    if (!current) {
        (void)tavrik_storage::recovery::checkpoint(notebook, path, text);
        return placed(words.not_kept, "{error}", current.error().message);
    }
    const std::string& disk = current->text();
    if (disk == text)
        return std::nullopt;
    std::optional<std::string> merged;
    if (disk == base)
        merged = text;
    else
        merged = tavrik_storage::merge::automatic(base, text, disk);
    if (!merged) {
        auto kept = tavrik_storage::keep_both(notebook, path, disk, text);
        if (kept)
            return placed(words.kept, "{path}", kept->text());
        (void)tavrik_storage::recovery::checkpoint(notebook, path, text);
        return placed(words.not_kept, "{error}", kept.error().message());
    }
    auto saved = current->save_with_options(notebook, *merged, tavrik_storage::Merge::NotAllowed, commit);
    if (!saved) {
        // The file moved on even now, or cannot be written: the text stays
        // on disk as the note's draft, offered when the note is opened.
        if (saved.error().kind() != tavrik_storage::SaveError::Kind::TasksNotCommitted)
            (void)tavrik_storage::recovery::checkpoint(notebook, path, *merged);
        return saved.error().message();
    }
    written = std::move(*merged);
    return std::nullopt;
}

// What the UI thread hands the write of a note left.
struct LeftNoteText {
    std::filesystem::path root;
    // The session's notebook when the note is of it; otherwise opened.
    std::optional<tavrik_notebook::Notebook> notebook;
    NotebookOpener open;
    NotebookPath path;
    std::string base;
    std::string text;
    tavrik_storage::TaskCommit commit = tavrik_storage::TaskCommit::WithSave;
    KeptWords words;
};

// What it gives back: the error line's text, or the text written (empty
// when the file held it already) and the task files the write touched.
struct LeftNoteWritten {
    std::optional<std::string> failure;
    std::string written;
    tavrik_core::task_service::NamedChanges changed;
};

// The write of a note left, off the UI thread: the read, the merge and the
// save under the notebook I/O lock. Any thread; never throws.
LeftNoteWritten write_left_note_text(const LeftNoteText& left)
{
    LeftNoteWritten out;
    try {
        auto guard = sync::lock_notebook_io();
        auto notebook = left.notebook ? tavrik_notebook::Result<tavrik_notebook::Notebook>(*left.notebook)
                                      : left.open(left.root);
        if (!notebook)
            out.failure = placed(left.words.not_kept, "{error}", notebook.error().message);
        else
            out.failure = write_left_note(*notebook, left.path, left.base, left.text, left.commit, left.words, out.written);
    } catch (const std::exception& error) {
        out.failure = placed(left.words.not_kept, "{error}", error.what());
        // The text stays on disk as the note's draft where it still can.
        try {
            if (left.notebook) {
                auto guard = sync::lock_notebook_io();
                (void)tavrik_storage::recovery::checkpoint(*left.notebook, left.path, left.text);
            }
        } catch (const std::exception&) {
        }
        return out;
    }
    if (!out.failure) {
        // A merge may have taken lines from disk, whose task files the save
        // wrote as well.
        out.changed = note_write_changes(left.path, left.text);
        const auto merged = note_write_changes(left.path, out.written);
        out.changed.task_files.insert(out.changed.task_files.end(), merged.task_files.begin(), merged.task_files.end());
        // Mostly the same files twice: the UI thread takes each in once.
        auto& files = out.changed.task_files;
        std::sort(files.begin(), files.end());
        files.erase(std::unique(files.begin(), files.end()), files.end());
    }
    return out;
}

// The write's end on the UI thread.
void take_left_note_written(Workspace& workspace, const std::filesystem::path& root, const NotebookPath& path,
    tavrik_storage::TaskCommit commit, LeftNoteWritten done)
{
    // Left to the commit of the session's notebook while it is still open.
    if (commit == tavrik_storage::TaskCommit::ByCaller && !done.failure && !done.written.empty() && workspace.session
        && same_path(workspace.session->notebook().root(), root))
        commit_left_note_tasks(workspace, tavrik_core::SavedNote { path, std::move(done.written) });
    queue_notebook_sync(workspace, root);
    // The note's inline tasks changed with its text. A failure may have
    // left a copy beside it, or only part of the tasks' files.
    if (done.failure) {
        workspace.error = std::move(*done.failure);
        refresh_tasks(workspace);
    } else {
        refresh_tasks(workspace, root, done.changed);
    }
}

} // namespace

void take_left_note_text(Workspace& workspace, const LeftNote& left, std::string text)
{
    if (text == left.base)
        return;
    if (open_again(workspace, left)) {
        // As a change of the page: merged into the editor, whose dirty
        // state, draft and autosave follow. A page that still shows the
        // load it answered for holds this text; one loaded again since is
        // given the result when the window places it.
        if (WebEditor* page = note_page(workspace); page && page->generation == left.generation) {
            page->text = text;
            page->held_report.reset();
        }
        take_page_text(workspace, left.base, std::move(text));
        schedule_autosave(workspace);
        refresh_document_tasks(workspace);
        return;
    }
    auto path = NotebookPath::make(left.document);
    if (!path)
        return;
    LeftNoteText job { left.root, std::nullopt, notebook_opener(workspace), *path, left.base, std::move(text),
        tavrik_storage::TaskCommit::WithSave, KeptWords {} };
    // A note of the session's notebook has its tasks committed off the UI
    // thread, as a save's are: the page's text may name a thousand tasks
    // new to their files, whose writing held the switch for seconds.
    if (workspace.session && same_path(workspace.session->notebook().root(), left.root)) {
        job.notebook = workspace.session->notebook();
        job.commit = tavrik_storage::TaskCommit::ByCaller;
    }
    // The read, the merge and the save of a long note held the switch for
    // a third of a second: they run off the UI thread, and a return to the
    // note, another notebook or the window's end waits for them.
    QPointer<Workspace> weak(&workspace);
    write_left_note_in_background(workspace, left.root, *path,
        [weak, job = std::move(job)]() -> std::function<void()> {
            LeftNoteWritten done = write_left_note_text(job);
            return [weak, root = job.root, path = job.path, commit = job.commit, done = std::move(done)]() mutable {
                if (weak)
                    take_left_note_written(*weak, root, path, commit, std::move(done));
            };
        });
}

namespace {

// The description merged three ways: `text` when `current` is still `base`,
// none when the two changes clash.
std::optional<std::string> joined_description(const std::string& base, const std::string& text, const std::string& current)
{
    if (current == base || current == text)
        return text;
    return tavrik_storage::merge::automatic(base, text, current);
}

// A description that cannot be joined with the task's newer one is written
// as a note beside the task's own note, never over either. Any thread;
// gives the error line's text.
std::string keep_description_beside(const LeftTask& left, const std::string& text, const KeptWords& words)
{
    auto guard = sync::lock_notebook_io();
    auto notebook = tavrik_notebook::Notebook::open(left.task.root);
    if (!notebook)
        return placed(words.not_kept, "{error}", notebook.error().message);
    // Beside a canvas too: its copy is a Markdown note named after it.
    NotebookPath beside = left.task.document;
    if (!beside.is_markdown()) {
        if (auto named = NotebookPath::make(std::filesystem::path(left.task.document.as_path()).replace_extension(".md")))
            beside = *named;
    }
    auto current = tavrik_storage::OpenDocument::read(*notebook, beside);
    auto kept = tavrik_storage::keep_both(*notebook, beside, current ? current->text() : std::string(), text);
    if (!kept)
        return placed(words.not_kept, "{error}", kept.error().message());
    return placed(words.kept, "{path}", kept->text());
}

// The task's record with the description joined three ways, written as
// the board's writes write it (its file and the lines that show it, the
// notebook's tree left unread); a clash or a failed write is kept beside the
// task's note. Any thread; gives the error line's text, none on success.
std::optional<std::string> write_left_task(
    const LeftTask& left, const std::string& text, bool writable, const KeptWords& words)
{
    bool clashed = false;
    std::optional<std::string> failure;
    try {
        auto guard = sync::lock_notebook_io();
        auto notebook = tavrik_notebook::Notebook::open(left.task.root);
        if (!notebook)
            return placed(words.not_kept, "{error}", notebook.error().message);
        auto session = NotebookSession::from_notebook(std::move(notebook).value(), tavrik_core::FirstScan::Later);
        if (!session)
            return placed(words.not_kept, "{error}", tavrik_core::CoreError(std::move(session).error()).message());
        session->set_writable(writable);
        const auto change = [&](tavrik_markdown::task_file::TaskFile& stored) -> tavrik_common::VoidResult {
            auto merged = joined_description(left.base, text, stored.body);
            if (!merged) {
                clashed = true;
                return tavrik_common::make_error(tavrik_common::ErrorKind::InvalidData, "description changed");
            }
            stored.body = std::move(*merged);
            return {};
        };
        auto saved = tavrik_core::task_service::save_task_change(*session, left.task, change);
        tavrik_core::CoreResult<void> updated = saved
            ? tavrik_core::task_service::repair_references(session->notebook(), *saved)
            : tavrik_core::CoreResult<void>(std::move(saved).error());
        if (updated)
            return std::nullopt;
        failure = updated.error().message();
    } catch (const std::exception& error) {
        // Off the UI thread nothing may escape.
        failure = error.what();
    }
    // The text is kept whatever stopped the write.
    const std::string kept = keep_description_beside(left, text, words);
    return clashed ? kept : *failure + " " + kept;
}

} // namespace

void take_left_task_text(Workspace& workspace, const LeftTask& left, std::string text)
{
    if (text == left.base)
        return;
    auto& inspector = workspace.inspector;
    if (shows_selected_task(workspace) && same_task(*inspector.selected_task, left.task) && inspector.description_input) {
        // The task is the inspector's again: as a change of the page, into
        // its description, which the user saves with the task.
        const std::string current = inspector.description_input->text().toStdString();
        if (auto merged = joined_description(left.base, text, current)) {
            if (WebEditor* page = task_page(workspace); page && page->generation == left.generation)
                page->text = text;
            inspector.description_input->set_text(QString::fromStdString(*merged));
            return;
        }
        workspace.error = keep_description_beside(left, text, KeptWords());
        return;
    }
    // Off the UI thread: the write reads and rewrites the notes that show
    // the task.
    QPointer<Workspace> weak(&workspace);
    const bool writable = workspace.sync_config.writable(left.task.root);
    workspace.ports().run_task_toggle([weak, left, text = std::move(text), writable, words = KeptWords()]() -> std::function<void()> {
        std::optional<std::string> failure = write_left_task(left, text, writable, words);
        return [weak, left, failure = std::move(failure)] {
            if (!weak)
                return;
            if (failure)
                weak->error = *failure;
            refresh_tasks(*weak);
            broadcast_task_change(*weak, left.task);
            queue_notebook_sync(*weak, left.task.root);
            weak->notify();
        };
    });
}

} // namespace tavrik_desktop::workspace::web_editor
