#include "tavrik_desktop/workspace/saving.h"

#include "shared_editor_text.h"

#include "tavrik_desktop/workspace/canvas/write.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_storage/document.h"
#include "tavrik_storage/merge.h"
#include "tavrik_platform/file.h"
#include "tavrik_storage/recovery.h"
#include "tavrik_storage/tasks.h"
#include "tavrik_markdown/tasks.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QSaveFile>
#include <QtCore/QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tavrik_desktop::workspace {

namespace {

std::atomic<bool> finished { false };

// A save that wrote the document but could not keep the replaced text in its
// history; the placeholder is why.
constexpr std::string_view HISTORY_SKIPPED = "Zapisano bez wersji w historii: {}";
// A page's change that clashed with newer text of the note: where it was
// kept, or why it could not be.
constexpr std::string_view PAGE_TEXT_KEPT
    = "Zmian z edytora nie dało się połączyć z nowszą treścią notatki. Zachowano je jako „{path}”.";
constexpr std::string_view PAGE_TEXT_NOT_KEPT
    = "Zmian z edytora nie dało się połączyć z nowszą treścią notatki ani zachować obok niej: {error}";
// The copy of a text that could not be saved could not be written either;
// the placeholder is the chosen file and why.
constexpr std::string_view COPY_FAILED = "Nie udało się zapisać kopii: {}";
// A file operation, or a save of the note a move carries, while a rename or
// move of the window is on its way.
constexpr std::string_view RELOCATION_PENDING = "Poczekaj, aż skończy się przenoszenie.";
std::atomic<bool> restart_asked { false };
std::atomic<bool> restart_bare { false };

// How long a closing action stays ready to go on without the note page:
// past the gate's wait for an answer and the short grace a silent page gets
// before it is dropped for the plain editor.
constexpr std::chrono::milliseconds SILENT_PAGE_HOLD { 5000 };

// A close or quit whose page may never answer, one per window: a later one
// takes the place of an earlier (the user's last word counts).
struct HeldAction {
    QPointer<Workspace> workspace;
    std::shared_ptr<bool> ran;
    std::function<void(Workspace&)> action;
};
std::vector<HeldAction>& held_actions()
{
    static std::vector<HeldAction> held;
    return held;
}

// The gate for closing and quitting. A note page that never answers is
// dropped for the plain editor once the gate gives up on it; the action then
// goes on (go_on_past_silent_page), so a hung page never keeps the window
// or the application from ending.
void with_snapshot_past_silent_page(Workspace& workspace, std::function<void(Workspace&)> action)
{
    auto ran = std::make_shared<bool>(false);
    std::function<void(Workspace&)> once = [ran, action = std::move(action)](Workspace& w) {
        if (*ran)
            return;
        *ran = true;
        action(w);
    };
    const bool asks_page = static_cast<bool>(workspace.pages.note);
    with_web_snapshot(workspace, once);
    if (*ran || !asks_page)
        return;
    auto& held = held_actions();
    std::erase_if(held, [&](const HeldAction& h) { return !h.workspace || h.workspace == &workspace; });
    held.push_back({ QPointer<Workspace>(&workspace), ran, once });
    QTimer::singleShot(SILENT_PAGE_HOLD, &workspace, [ran] {
        std::erase_if(held_actions(), [&](const HeldAction& h) { return h.ran == ran; });
    });
}

std::string with_placeholder_text(std::string text, std::string_view name, const std::string& value)
{
    if (const auto at = text.find(name); at != std::string::npos)
        text.replace(at, name.size(), value);
    return text;
}

// Writes a text that could not be merged beside the note at `path`, as
// the copy keep-both makes of a text that lost a conflict, and gives the
// error line that tells where. Should even that fail, the text becomes the
// note's recovery draft, so that it is still on disk. Under the notebook I/O
// lock, on any thread: the words come translated.
std::string keep_text_beside(const tavrik_notebook::Notebook& notebook, const NotebookPath& path,
    const std::string& text, const std::string& kept_words, const std::string& not_kept_words)
{
    std::string failure;
    if (auto current = tavrik_storage::OpenDocument::read(notebook, path); !current)
        failure = current.error().message;
    else if (auto kept = tavrik_storage::keep_both(notebook, path, current->bytes(), text); !kept)
        failure = kept.error().message();
    else
        return with_placeholder_text(kept_words, "{path}", kept->text());
    (void)tavrik_storage::recovery::checkpoint(notebook, path, text);
    return with_placeholder_text(not_kept_words, "{error}", failure);
}

// A page's text that could not be merged, kept beside the open note.
void keep_page_text_beside(Workspace& workspace, const std::string& text)
{
    auto& session = *workspace.session;
    auto guard = sync::lock_notebook_io();
    workspace.error = keep_text_beside(session.notebook(), session.editor()->document.path(), text,
        std::string(locale::tr(PAGE_TEXT_KEPT)), std::string(locale::tr(PAGE_TEXT_NOT_KEPT)));
}

// A draft for the writer to make (or clear), with the number it was asked
// under.
struct DraftRequest {
    std::uint64_t number = 0;
    std::function<void()> job;
};

// A draft put in place that is still to be flushed to the disk.
struct UnsyncedDraft {
    tavrik_notebook::Notebook notebook;
    NotebookPath path;
};

// What the UI thread hands the draft writer: the newest request not taken
// yet (an older one waiting is dropped for it), and whether a writer job is
// on the executor, which takes the requests one after the other until none
// is left; and the drafts written that the flusher has not taken yet, the
// newest of each document.
struct DraftMailbox {
    std::mutex mutex;
    std::optional<DraftRequest> next;
    bool writing = false;
    std::vector<UnsyncedDraft> unsynced;
};

void note_unsynced(DraftMailbox& mailbox, UnsyncedDraft draft)
{
    std::lock_guard lock(mailbox.mutex);
    auto same = std::find_if(mailbox.unsynced.begin(), mailbox.unsynced.end(), [&](const UnsyncedDraft& held) {
        return held.path == draft.path && held.notebook.root() == draft.notebook.root();
    });
    if (same == mailbox.unsynced.end())
        mailbox.unsynced.push_back(std::move(draft));
}

// The recovery draft that follows a dirty editor while the user types (see
// follow_with_draft): a child of the workspace, so it goes with it.
class DraftFollower final : public QObject {
public:
    explicit DraftFollower(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("draft-follower")); }

    // A draft was asked for since the editor was last clean.
    bool wrote = false;
    // Raised for every draft asked for and by every save: a draft is
    // written only while its number is still the newest, so an older text
    // never lands over a newer draft or after a save.
    std::shared_ptr<std::atomic<std::uint64_t>> serial = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<DraftMailbox> mailbox = std::make_shared<DraftMailbox>();
};

DraftFollower& draft_follower(Workspace& workspace)
{
    auto* found = workspace.findChild<QObject*>(QStringLiteral("draft-follower"), Qt::FindDirectChildrenOnly);
    if (auto* follower = dynamic_cast<DraftFollower*>(found))
        return *follower;
    return *new DraftFollower(&workspace);
}

// Drafts asked for before now are not written any more.
void supersede_drafts(Workspace& workspace) { ++*draft_follower(workspace).serial; }

// Flushes the drafts written to the disk on the flusher, which takes one job
// at a time: a job that finds them taken by the one before it has nothing to
// do.
void flush_drafts(const std::shared_ptr<DraftMailbox>& mailbox, const std::function<void(BackgroundJob)>& run_sync)
{
    run_sync([mailbox]() -> std::function<void()> {
        std::vector<UnsyncedDraft> drafts;
        {
            std::lock_guard lock(mailbox->mutex);
            drafts.swap(mailbox->unsynced);
        }
        // Each draft is in place already; a flush that fails leaves it
        // there, and the next save reports its own failure.
        for (const UnsyncedDraft& draft : drafts) {
            try {
                (void)tavrik_storage::recovery::sync_draft(draft.notebook, draft.path);
            } catch (const std::exception&) {
            }
        }
        return {};
    });
}

// Hands `job` to the draft writer on the draft executor as the newest
// draft. A writer already on its way takes it as soon as its current draft
// is in place, so a draft is at most one write behind the typing; the flush
// of each to the disk comes after it, on the flusher.
//
// The writer holds the drafts' own lock, not the notebook I/O lock: a draft
// must not wait for the notebook's long writers (a task commit, a sync
// run). Every other draft call takes the drafts' lock too, and a save clears
// the draft under it after writing the note, so a job that checks the note
// and its number under that lock never leaves an older text after a save.
void run_draft_job(Workspace& workspace, std::function<void()> job)
{
    DraftFollower& follower = draft_follower(workspace);
    const std::uint64_t number = ++*follower.serial;
    const auto mailbox = follower.mailbox;
    {
        std::lock_guard lock(mailbox->mutex);
        mailbox->next = DraftRequest { number, std::move(job) };
        if (std::exchange(mailbox->writing, true))
            return;
    }
    workspace.ports().run_draft([serial = follower.serial, mailbox,
                                    run_sync = workspace.ports().run_draft_sync]() -> std::function<void()> {
        for (;;) {
            DraftRequest request;
            {
                std::lock_guard lock(mailbox->mutex);
                if (!mailbox->next) {
                    mailbox->writing = false;
                    if (mailbox->unsynced.empty())
                        return {};
                    return [mailbox, run_sync] { flush_drafts(mailbox, run_sync); };
                }
                request = std::move(*mailbox->next);
                mailbox->next.reset();
            }
            auto guard = tavrik_storage::recovery::lock_drafts();
            // Off the UI thread nothing may escape: the draft is a spare
            // copy, and the next save reports its own failure.
            try {
                if (serial->load() == request.number)
                    request.job();
            } catch (const std::exception&) {
            }
        }
    });
}

// Writes the editor's text as its draft, unless the file moved on from the
// text the editor started from (a save wrote it, and cleared the draft; or
// another program changed it, and the next save meets that and drafts the
// text itself). After a conflict the file differs by definition: the draft
// is all that keeps the text then, so it is written all the same.
void write_draft_in_background(Workspace& workspace)
{
    const auto& session = *workspace.session;
    const auto& editor = *session.editor();
    draft_follower(workspace).wrote = true;
    auto carried = workspace.file_relocation.between_notebooks ? workspace.file_relocation.carried : std::nullopt;
    run_draft_job(workspace, [notebook = session.notebook(), path = editor.document.path(),
                                 base = detail::shared_editor_bytes(workspace), snapshot = detail::editor_text_snapshot(workspace),
                                 after_conflict = workspace.save_conflict, carried = std::move(carried),
                                 mailbox = std::weak_ptr(draft_follower(workspace).mailbox)] {
        // A move into another notebook carries the note: the draft goes to
        // its new place too, whatever the file there holds (it is not there
        // yet, or holds the moved text with its links rewritten). A kill
        // before the move is done leaves the note at its old place, whose
        // draft follows below as long as the file there is as it was; one
        // after that leaves it at its new place with this draft.
        if (carried) {
            if (auto target = tavrik_notebook::Notebook::open(carried->root)) {
                const auto written = tavrik_storage::recovery::checkpoint(
                    *target, carried->path, *snapshot->text(), tavrik_storage::recovery::DraftSync::Later);
                if (const auto held = mailbox.lock(); written && held)
                    note_unsynced(*held, UnsyncedDraft { *target, carried->path });
            }
        }
        if (!after_conflict) {
            auto location = notebook.resolve_existing(path);
            if (!location)
                return;
            // A folder or a device in the note's place reads as an error.
            auto disk = tavrik_platform::read_regular_file(*location);
            if (!disk || *disk != *base)
                return;
        }
        // In place without waiting for the disk, which under load takes
        // longer than the typing may wait: a crash of the program keeps it,
        // and the flusher takes it to the disk beside the next draft. A
        // failure keeps the older draft; the next save reports its own.
        const auto written
            = tavrik_storage::recovery::checkpoint(notebook, path, *snapshot->text(), tavrik_storage::recovery::DraftSync::Later);
        // Held weakly: the job waits in the mailbox itself.
        if (const auto held = mailbox.lock(); written && held)
            note_unsynced(*held, UnsyncedDraft { notebook, path });
    });
}

// From this size a note's empty task lines are found off the UI thread
// ahead of leaving it: going through a 1 MB note for them held the switch
// to the next note for milliseconds.
constexpr std::size_t FINISH_TASKS_AHEAD_FROM = 64 * 1024;

// The search for a long note's empty task lines ahead of leaving it (see
// finish_task_editing_ahead): a child of the workspace, so it goes with it.
class TaskEditingFinisher final : public QObject {
public:
    explicit TaskEditingFinisher(QObject* parent) : QObject(parent)
    {
        setObjectName(QStringLiteral("task-editing-finisher"));
    }

    // Raised by every request: an answer for an older text is dropped.
    std::uint64_t generation = 0;
    // One text at a time is gone through; a newer one waits for it rather
    // than pile up jobs while the user types.
    bool running = false;
    bool waiting = false;
};

TaskEditingFinisher& task_editing_finisher(Workspace& workspace)
{
    auto* found = workspace.findChild<QObject*>(QStringLiteral("task-editing-finisher"), Qt::FindDirectChildrenOnly);
    if (auto* finisher = dynamic_cast<TaskEditingFinisher*>(found))
        return *finisher;
    return *new TaskEditingFinisher(&workspace);
}

// The commit of a saved note's tasks, off the UI thread: a child of the
// workspace, so it goes with it (a job on its way then finishes unanswered).
struct TaskCommit {
    std::filesystem::path root;
    tavrik_notebook::Notebook notebook;
    NotebookPath path;
    // The note's text as saved, shared with the jobs that follow the editor.
    std::shared_ptr<const std::string> text;
    // The save wrote the note (the error line's wording).
    bool written = false;
    // Untitled task files are swept afterwards (a whole notebook's session).
    bool sweep = false;
    // A failure is said on the error line; a note left never stopped for
    // one, since its text is on disk and the next save commits again.
    bool reported = true;
};

class TaskCommitter final : public QObject {
public:
    explicit TaskCommitter(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("task-committer")); }

    bool busy = false;
    // The commits that wait while another runs, one a note: a note's
    // newest save's commit stands for every save of it before, since it
    // commits the text that is on disk; another note's (a note left, then
    // the next one saved) still waits for its turn.
    std::vector<TaskCommit> next;
    // An autosave that came while a commit held the notebook I/O lock: it
    // waits for the commit rather than hold the window on the lock.
    bool autosave_waiting = false;
};

TaskCommitter& task_committer(Workspace& workspace)
{
    auto* found = workspace.findChild<QObject*>(QStringLiteral("task-committer"), Qt::FindDirectChildrenOnly);
    if (auto* committer = dynamic_cast<TaskCommitter*>(found))
        return *committer;
    return *new TaskCommitter(&workspace);
}

// Raised once the application's event loop has ended: a commit then stops
// at the next file boundary, so that the program ends in its usual time.
std::shared_ptr<std::atomic<bool>> application_ending()
{
    static const auto ending = [] {
        auto flag = std::make_shared<std::atomic<bool>>(false);
        if (auto* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [flag] { flag->store(true); });
        return flag;
    }();
    return ending;
}

void autosave_after_commit(Workspace& w);

void run_task_commit(Workspace& workspace, TaskCommit commit)
{
    TaskCommitter& committer = task_committer(workspace);
    if (committer.busy) {
        auto same = std::find_if(committer.next.begin(), committer.next.end(), [&](const TaskCommit& waiting) {
            return waiting.path == commit.path && same_path(waiting.root, commit.root);
        });
        if (same != committer.next.end())
            *same = std::move(commit);
        else
            committer.next.push_back(std::move(commit));
        return;
    }
    committer.busy = true;
    QPointer<Workspace> weak(&workspace);
    const bool reported = commit.reported;
    workspace.ports().run_task_commit([commit = std::move(commit), ending = application_ending(), weak, reported]() -> std::function<void()> {
        std::optional<std::string> failure;
        {
            auto guard = sync::lock_notebook_io();
            // Off the UI thread nothing may escape: a failure is said on the
            // error line, and the next save commits again.
            try {
                // A later save wrote other text meanwhile (or another program
                // did): the commit of what is on disk is that save's.
                auto current = tavrik_storage::OpenDocument::read(commit.notebook, commit.path);
                if (current && current->text() == *commit.text) {
                    auto committed = tavrik_storage::tasks::commit_references(commit.root, *commit.text,
                        [&ending] { return ending->load(); });
                    if (!committed)
                        failure = tavrik_storage::SaveError::tasks_not_committed(commit.path,
                            std::move(committed).error(), commit.written).message();
                    else if (*committed == tavrik_storage::tasks::CommitOutcome::Complete && commit.sweep)
                        // Unnamed task files are swept again by the next save.
                        (void)tavrik_storage::tasks::cleanup_unnamed(commit.root);
                }
            } catch (const std::exception& error) {
                failure = tavrik_storage::SaveError::tasks_not_committed(commit.path,
                    tavrik_common::Error { tavrik_common::ErrorKind::Other, error.what() }, commit.written)
                              .message();
            }
        }
        return [weak, failure = std::move(failure), reported] {
            if (!weak)
                return;
            Workspace& w = *weak;
            TaskCommitter& committer = task_committer(w);
            committer.busy = false;
            if (failure && reported) {
                // The note is on disk; the file is left as it is for the user
                // to mend.
                w.error = *failure;
                w.notify();
            }
            if (!committer.next.empty()) {
                TaskCommit next = std::move(committer.next.front());
                committer.next.erase(committer.next.begin());
                run_task_commit(w, std::move(next));
                return;
            }
            if (std::exchange(committer.autosave_waiting, false))
                autosave_after_commit(w);
        };
    });
}

bool is_conflict(const tavrik_core::CoreError& error)
{
    const auto* save_error = error.save();
    return save_error && save_error->kind() == tavrik_storage::SaveError::Kind::Conflict;
}

// A save that failed keeps the text as the recovery draft and says why.
void report_save_failure(Workspace& workspace, const tavrik_core::CoreError& failure)
{
    workspace.save_conflict = is_conflict(failure);
    auto draft = workspace.session->checkpoint_editor();
    std::string text = failure.message();
    // The same cause twice (the hidden folder unusable for both) is said once.
    if (!draft && !text.ends_with(": " + draft.error().message))
        text += " \u00b7 " + draft.error().message;
    workspace.error = std::move(text);
    workspace.notify();
}

// The lines a successful save leaves: none, or the history version skipped.
void report_saved(Workspace& workspace, const std::optional<std::string>& history_skipped)
{
    workspace.error.reset();
    if (history_skipped) {
        std::string text(locale::tr(HISTORY_SKIPPED));
        text.replace(text.find("{}"), 2, *history_skipped);
        workspace.error = std::move(text);
    }
    workspace.recovery_offer.reset();
    workspace.save_conflict = false;
}

bool tasks_not_committed(const tavrik_core::CoreError& error)
{
    const auto* save_error = error.save();
    return save_error && save_error->kind() == tavrik_storage::SaveError::Kind::TasksNotCommitted;
}

// The port's end of the application, or the default one.
Finish application_end(const std::function<void()>& port, void (*fallback)())
{
    return port ? port : Finish(fallback);
}

} // namespace

bool has_unsaved_editor(const Workspace& workspace)
{
    // A save on its way counts until it is taken in: the text typed since
    // may be the one on disk before it (an undo), which that save replaces.
    // So does a canvas text handed over while it is being encoded.
    return workspace.session && workspace.session->editor()
        && (workspace.session->editor()->dirty() || workspace.session->background_save_in_flight()
            || workspace.session->canvas_text_pending());
}

bool page_holds_text(const Workspace& workspace)
{
    if (workspace.ports().page_holds_text(workspace))
        return true;
    const auto& canvas = workspace.canvas;
    if (!canvas.editing || !canvas.editing->loaded || !canvas.key || !workspace.session
        || !workspace.session->editor())
        return false;
    const auto& session = *workspace.session;
    return canvas.key->names(session.notebook().root(), session.editor()->document.path());
}

bool save(Workspace& workspace)
{
    if (!workspace.session) {
        workspace.error.reset();
        workspace.save_conflict = false;
        workspace.notify();
        return true;
    }
    auto& session = *workspace.session;
    // The note a move into another notebook carries has left its file, or
    // is leaving it: written now, it would come back at its old place. The
    // move's end writes the typing at the new place.
    if (workspace.file_relocation.between_notebooks && has_unsaved_editor(workspace)) {
        workspace.error = relocation_pending();
        workspace.notify();
        return false;
    }
    std::optional<std::filesystem::path> dirty_root;
    if (has_unsaved_editor(workspace))
        dirty_root = session.notebook().root();
    std::optional<tavrik_core::CoreError> failure;
    std::optional<std::string> history_skipped;
    supersede_drafts(workspace);
    {
        auto guard = sync::lock_notebook_io();
        tavrik_core::CoreResult<void> rebased;
        if (workspace.sync_config.binds(session.notebook().root()))
            rebased = session.rebase_synced_canvas();
        if (!rebased) {
            failure = std::move(rebased).error();
        } else if (auto saved = session.save_editor(tavrik_storage::TaskCommit::ByCaller); !saved) {
            failure = std::move(saved).error();
        } else {
            history_skipped = std::move(saved->history_skipped);
        }
    }
    if (failure && tasks_not_committed(*failure)) {
        // The note is on disk; a damaged task file kept its tasks from
        // following. The window goes on (closing, leaving) and says which
        // file, which is left as it is for the user to mend.
        if (dirty_root)
            queue_notebook_sync(workspace, *dirty_root);
        workspace.error = failure->message();
        workspace.recovery_offer.reset();
        workspace.save_conflict = false;
        workspace.notify();
        return true;
    }
    if (failure) {
        report_save_failure(workspace, *failure);
        return false;
    }
    if (dirty_root)
        queue_notebook_sync(workspace, *dirty_root);
    report_saved(workspace, history_skipped);
    if (session.writable() && session.editor() && session.editor()->document.path().is_markdown())
        run_task_commit(workspace,
            TaskCommit { session.notebook().root(), session.notebook(), session.editor()->document.path(),
                detail::shared_editor_text(workspace), dirty_root.has_value(), !session.single_document() });
    workspace.notify();
    return true;
}

bool committing_tasks(const Workspace& workspace)
{
    const auto* found = workspace.findChild<QObject*>(QStringLiteral("task-committer"), Qt::FindDirectChildrenOnly);
    const auto* committer = dynamic_cast<const TaskCommitter*>(found);
    return committer && committer->busy;
}

void commit_left_note_tasks(Workspace& workspace, tavrik_core::SavedNote note)
{
    if (!workspace.session)
        return;
    const auto& session = *workspace.session;
    run_task_commit(workspace,
        TaskCommit { session.notebook().root(), session.notebook(), std::move(note.path),
            std::make_shared<const std::string>(std::move(note.text)),
            false, !session.single_document(), false });
}

namespace {

// A write of a note left, shared by the executor's job and the UI thread,
// which may run it itself or wait for it (finish_left_note_writes).
struct LeftNoteWrite {
    enum class Stage {
        Waiting,
        Writing,
        Done,
    };

    LeftNoteWrite(std::filesystem::path root, NotebookPath path, BackgroundJob write)
        : root(std::move(root)), path(std::move(path)), write(std::move(write)) {}

    const std::filesystem::path root;
    const NotebookPath path;
    std::mutex mutex;
    std::condition_variable done;
    Stage stage = Stage::Waiting;
    // The job's alone once it began; the answer is read once it is done.
    BackgroundJob write;
    std::function<void()> answer;
    // The answer ran (UI thread only).
    bool answered = false;
};

// Runs the write unless another thread began it first; true when this call
// ran it.
bool perform_left_note_write(LeftNoteWrite& state)
{
    {
        std::lock_guard lock(state.mutex);
        if (state.stage != LeftNoteWrite::Stage::Waiting)
            return false;
        state.stage = LeftNoteWrite::Stage::Writing;
    }
    std::function<void()> answer;
    // The write keeps its own failures; nothing may escape a thread of the
    // executor all the same.
    try {
        answer = state.write();
    } catch (const std::exception&) {
    }
    {
        std::lock_guard lock(state.mutex);
        state.answer = std::move(answer);
        state.write = {};
        state.stage = LeftNoteWrite::Stage::Done;
    }
    state.done.notify_all();
    return true;
}

// The write done, here or where it runs now.
void await_left_note_write(LeftNoteWrite& state)
{
    if (perform_left_note_write(state))
        return;
    std::unique_lock lock(state.mutex);
    state.done.wait(lock, [&] { return state.stage == LeftNoteWrite::Stage::Done; });
}

// The writes of the notes left: a child of the workspace, so it goes with it,
// once the writes it holds are done (no text the page handed back is lost).
class LeftNoteWriter final : public QObject {
public:
    explicit LeftNoteWriter(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("left-note-writer")); }
    ~LeftNoteWriter() override
    {
        for (const auto& write : writes)
            await_left_note_write(*write);
    }

    // In the order given; the first is on the executor when `handed`.
    std::deque<std::shared_ptr<LeftNoteWrite>> writes;
    bool handed = false;
};

LeftNoteWriter* find_left_note_writer(const Workspace& workspace)
{
    auto* found = workspace.findChild<QObject*>(QStringLiteral("left-note-writer"), Qt::FindDirectChildrenOnly);
    return dynamic_cast<LeftNoteWriter*>(found);
}

LeftNoteWriter& left_note_writer(Workspace& workspace)
{
    if (auto* writer = find_left_note_writer(workspace))
        return *writer;
    return *new LeftNoteWriter(&workspace);
}

void end_left_note_write(Workspace& workspace, const std::shared_ptr<LeftNoteWrite>& state);

void hand_next_left_note_write(Workspace& workspace)
{
    LeftNoteWriter& writer = left_note_writer(workspace);
    if (writer.handed || writer.writes.empty())
        return;
    writer.handed = true;
    QPointer<Workspace> weak(&workspace);
    workspace.ports().run_left_note_write([state = writer.writes.front(), weak]() -> std::function<void()> {
        // Taken back by the UI thread, which ran it and its answer.
        if (!perform_left_note_write(*state))
            return {};
        return [state, weak] {
            if (weak)
                end_left_note_write(*weak, state);
        };
    });
}

void answer_left_note_write(Workspace& workspace, LeftNoteWrite& state)
{
    if (std::exchange(state.answered, true))
        return;
    if (auto answer = std::move(state.answer))
        answer();
    workspace.notify();
}

// The executor's answer of the first write; one the UI thread took in
// already has nothing left to do.
void end_left_note_write(Workspace& workspace, const std::shared_ptr<LeftNoteWrite>& state)
{
    if (state->answered)
        return;
    LeftNoteWriter& writer = left_note_writer(workspace);
    if (!writer.writes.empty() && writer.writes.front() == state) {
        writer.writes.pop_front();
        writer.handed = false;
    }
    answer_left_note_write(workspace, *state);
    hand_next_left_note_write(workspace);
}

// Waits for the first `count` writes and runs their answers.
void finish_first_left_note_writes(Workspace& workspace, std::size_t count)
{
    LeftNoteWriter& writer = left_note_writer(workspace);
    std::vector<std::shared_ptr<LeftNoteWrite>> taken(writer.writes.begin(), writer.writes.begin() + count);
    writer.writes.erase(writer.writes.begin(), writer.writes.begin() + count);
    writer.handed = false;
    for (const auto& write : taken)
        await_left_note_write(*write);
    QPointer<Workspace> weak(&workspace);
    for (const auto& write : taken) {
        if (!weak)
            return;
        answer_left_note_write(workspace, *write);
    }
    hand_next_left_note_write(workspace);
}

} // namespace

void write_left_note_in_background(
    Workspace& workspace, std::filesystem::path root, NotebookPath path, BackgroundJob write)
{
    left_note_writer(workspace).writes.push_back(
        std::make_shared<LeftNoteWrite>(std::move(root), std::move(path), std::move(write)));
    hand_next_left_note_write(workspace);
}

void finish_left_note_writes(Workspace& workspace, const std::filesystem::path& root, const NotebookPath& path)
{
    LeftNoteWriter* writer = find_left_note_writer(workspace);
    if (!writer)
        return;
    // A note's write waits for the writes given before it, as it would on
    // the executor.
    std::size_t count = 0;
    for (std::size_t i = 0; i < writer->writes.size(); ++i) {
        const auto& write = *writer->writes[i];
        if (write.path == path && same_path(write.root, root))
            count = i + 1;
    }
    if (count > 0)
        finish_first_left_note_writes(workspace, count);
}

void finish_left_note_writes(Workspace& workspace)
{
    if (LeftNoteWriter* writer = find_left_note_writer(workspace); writer && !writer->writes.empty())
        finish_first_left_note_writes(workspace, writer->writes.size());
}

bool writing_left_notes(const Workspace& workspace)
{
    const LeftNoteWriter* writer = find_left_note_writer(workspace);
    return writer && !writer->writes.empty();
}

namespace {

// What the save of a note left with unsaved text gives back to the UI
// thread.
struct UnsavedNoteSaved {
    std::optional<std::string> failure;
    // The text now on disk, whose tasks are committed next.
    std::optional<std::string> written;
    tavrik_core::task_service::NamedChanges changed;
};

// The save of a note left with unsaved text, off the UI thread: the
// session's save of it, with a clash kept beside the note and any other
// failure kept as its draft. Any thread; never throws.
UnsavedNoteSaved save_note_left(const tavrik_notebook::Notebook& notebook, tavrik_storage::OpenDocument document,
    const std::string& text, const std::string& kept_words, const std::string& not_kept_words)
{
    UnsavedNoteSaved out;
    const NotebookPath path = document.path();
    try {
        auto guard = sync::lock_notebook_io();
        auto saved = document.save_with_options(
            notebook, text, tavrik_storage::Merge::Allowed, tavrik_storage::TaskCommit::ByCaller);
        using Kind = tavrik_storage::SaveError::Kind;
        if (saved || saved.error().kind() == Kind::TasksNotCommitted) {
            out.written = document.text();
            if (!saved)
                out.failure = saved.error().message();
        } else if (saved.error().kind() == Kind::Conflict) {
            // A clash with the change on disk: the text goes beside the
            // note, as a page's text that clashed does.
            out.failure = keep_text_beside(notebook, path, text, kept_words, not_kept_words);
        } else {
            std::string why = saved.error().message();
            if (auto draft = tavrik_storage::recovery::checkpoint(notebook, path, text);
                !draft && !why.ends_with(": " + draft.error().message))
                why += " \u00b7 " + draft.error().message;
            out.failure = std::move(why);
        }
    } catch (const std::exception& error) {
        out.failure = error.what();
        try {
            auto guard = sync::lock_notebook_io();
            (void)tavrik_storage::recovery::checkpoint(notebook, path, text);
        } catch (const std::exception&) {
        }
        return out;
    }
    // A merge may have taken lines from disk, whose task files the save
    // wrote as well. Sorted here, once each: the UI thread's listing cache
    // takes a sorted run in without searching for each.
    out.changed = note_write_changes(path, text);
    auto& files = out.changed.task_files;
    if (out.written && *out.written != text) {
        const auto merged = note_write_changes(path, *out.written);
        files.insert(files.end(), merged.task_files.begin(), merged.task_files.end());
    }
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return out;
}

} // namespace

void save_unsaved_note_left(Workspace& workspace, tavrik_core::UnsavedNote note)
{
    if (!workspace.session)
        return;
    // A draft asked for the text before now is not written after the save.
    supersede_drafts(workspace);
    const auto& session = *workspace.session;
    const std::filesystem::path root = session.notebook().root();
    const NotebookPath path = note.document.path();
    QPointer<Workspace> weak(&workspace);
    // A long note's save held the switch for most of a tenth of a second:
    // it runs off the UI thread, after the texts of notes left before it
    // and before the page's answer for this one.
    write_left_note_in_background(workspace, root, path,
        [weak, root, path, notebook = session.notebook(), document = std::move(note.document),
            text = std::move(note.text), kept = std::string(locale::tr(PAGE_TEXT_KEPT)),
            not_kept = std::string(locale::tr(PAGE_TEXT_NOT_KEPT))]() mutable -> std::function<void()> {
            auto done = std::make_shared<UnsavedNoteSaved>(save_note_left(notebook, std::move(document), text, kept, not_kept));
            return [weak, root, path, done] {
                if (!weak)
                    return;
                Workspace& w = *weak;
                if (done->written && w.session && same_path(w.session->notebook().root(), root))
                    commit_left_note_tasks(w, tavrik_core::SavedNote { path, std::move(*done->written) });
                queue_notebook_sync(w, root);
                if (done->failure) {
                    w.error = std::move(*done->failure);
                    refresh_tasks(w);
                } else {
                    refresh_tasks(w, root, done->changed);
                }
            };
        });
}

bool take_page_text(Workspace& workspace, std::string_view base, std::string text)
{
    if (!workspace.session || !workspace.session->editor())
        return true;
    auto& session = *workspace.session;
    const std::string& current = session.editor()->text;
    if (current == base || current == text) {
        session.update_editor_text(std::move(text));
        return true;
    }
    if (auto merged = tavrik_storage::merge::automatic(base, text, current)) {
        session.update_editor_text(std::move(*merged));
        return true;
    }
    keep_page_text_beside(workspace, text);
    queue_notebook_sync(workspace, session.notebook().root());
    return false;
}

void end_carried_draft(Workspace& workspace, CarriedDraft draft)
{
    auto carried = std::exchange(workspace.file_relocation.carried, std::nullopt);
    auto record = std::exchange(workspace.file_relocation.carried_record, {});
    if (!carried) {
        record.end();
        return;
    }
    supersede_drafts(workspace);
    if (draft == CarriedDraft::Remove) {
        // Under the drafts' lock, which a draft asked for before holds while
        // it writes: none lands after this removal.
        auto guard = tavrik_storage::recovery::lock_drafts();
        if (auto target = tavrik_notebook::Notebook::open(carried->root))
            (void)tavrik_storage::recovery::clear_draft(*target, carried->path);
    }
    // Only once the drafts are as the end leaves them: a kill before this
    // has the next start settle them.
    record.end();
}

void write_recovery_draft(Workspace& workspace)
{
    if (!has_unsaved_editor(workspace))
        return;
    auto guard = sync::lock_notebook_io();
    (void)workspace.session->checkpoint_editor();
    // A move into another notebook that carries the note may be done by
    // the time the process ends, its end never taken in: the note is found
    // at its new place then, and the draft with it.
    const auto& carried = workspace.file_relocation.carried;
    if (workspace.file_relocation.between_notebooks && carried)
        if (auto target = tavrik_notebook::Notebook::open(carried->root))
            (void)tavrik_storage::recovery::checkpoint(*target, carried->path, workspace.session->editor()->text);
}

namespace {
bool save_canvas_in_background(Workspace& w);
}

void save_from_ui(Workspace& workspace)
{
    if (workspace.sync_running)
        return;
    with_web_snapshot(workspace, [](Workspace& w) {
        if (task_is_dirty(w)) {
            save_task_queued(w);
            return;
        }
        if (save_canvas_in_background(w))
            return;
        if (!save(w) && w.save_conflict)
            w.ports().open_conflict();
    });
}

void follow_with_draft(Workspace& workspace)
{
    // Notes only: a canvas's draft is never offered again.
    if (!workspace.session || !workspace.session->editor() || !workspace.session->writable()
        || !workspace.session->editor()->document.path().is_markdown())
        return;
    DraftFollower& follower = draft_follower(workspace);
    if (has_unsaved_editor(workspace)) {
        write_draft_in_background(workspace);
        return;
    }
    // Changed back to the text on disk: the draft written meanwhile would
    // offer the undone text on the next start.
    if (std::exchange(follower.wrote, false))
        run_draft_job(workspace, [notebook = workspace.session->notebook(),
                                     path = workspace.session->editor()->document.path()] {
            (void)tavrik_storage::recovery::clear_draft(notebook, path);
        });
}

void finish_task_editing_ahead(Workspace& workspace)
{
    if (!workspace.session || !workspace.session->writable() || !workspace.session->editor())
        return;
    const auto& editor = *workspace.session->editor();
    if (!editor.document.path().is_markdown() || editor.text.size() < FINISH_TASKS_AHEAD_FROM)
        return;
    TaskEditingFinisher& finisher = task_editing_finisher(workspace);
    ++finisher.generation;
    if (finisher.running) {
        finisher.waiting = true;
        return;
    }
    finisher.running = true;
    finisher.waiting = false;
    QPointer<Workspace> weak(&workspace);
    workspace.ports().run_listing([snapshot = detail::editor_text_snapshot(workspace), weak,
                                      generation = finisher.generation]() mutable -> std::function<void()> {
        auto shared = snapshot->text();
        snapshot.reset();
        std::string finished = tavrik_markdown::tasks::remove_unnamed_tasks(*shared);
        // The session keeps a text of its own: copied here, off the UI thread.
        std::string text = *shared;
        shared.reset();
        return [weak, generation, text = std::move(text), finished = std::move(finished)]() mutable {
            if (!weak)
                return;
            Workspace& w = *weak;
            TaskEditingFinisher& finisher = task_editing_finisher(w);
            finisher.running = false;
            // The session takes it only for this very text; an older
            // answer would only hold the newer one's place.
            if (generation == finisher.generation && w.session)
                w.session->offer_finished_text(std::move(text), std::move(finished));
            if (finisher.waiting)
                finish_task_editing_ahead(w);
        };
    });
}

namespace {

// The autosave's write of a note, off the UI thread (see
// save_note_in_background): a child of the workspace, so it goes with it.
class BackgroundNoteSaver final : public QObject {
public:
    explicit BackgroundNoteSaver(QObject* parent) : QObject(parent)
    {
        setObjectName(QStringLiteral("background-note-saver"));
    }

    // An autosave came while a save was on its way: it goes as soon as
    // that one is taken in, with the text of then.
    bool asked_again = false;

    // A caller of save_then waiting for the editor text of revision
    // `revision` at `path` to reach the disk.
    struct Waiter {
        tavrik_core::NotebookPath path;
        std::uint64_t revision = 0;
        std::function<void(Workspace&, bool)> done;
    };
    std::vector<Waiter> waiters;
};

BackgroundNoteSaver& background_note_saver(Workspace& workspace)
{
    auto* found
        = workspace.findChild<QObject*>(QStringLiteral("background-note-saver"), Qt::FindDirectChildrenOnly);
    if (auto* saver = dynamic_cast<BackgroundNoteSaver*>(found))
        return *saver;
    return *new BackgroundNoteSaver(&workspace);
}

// Where an autosave may write a note.
enum class AutosaveRoad {
    Background,
    // On the UI thread: a file gone from its path, which only the
    // session's own save writes again.
    Here,
};

void autosave_due_now(Workspace& w, AutosaveRoad road = AutosaveRoad::Background);

// Answers the callers of save_then that the save just taken in (`taken`,
// none when it was taken back or belongs to a session gone) settles: its
// failure answers every one; a text written at or after theirs, or nothing
// left unsaved, answers theirs. The rest wait for the save asked again.
void answer_save_waiters(Workspace& w, const tavrik_core::BackgroundSaveResult* taken)
{
    auto& saver = background_note_saver(w);
    if (saver.waiters.empty())
        return;
    const bool failed = taken && taken->failure && !taken->taken_inside;
    const bool clean = w.session && !has_unsaved_editor(w);
    std::vector<BackgroundNoteSaver::Waiter> left;
    for (auto& waiter : std::exchange(saver.waiters, {})) {
        const bool written = clean
            || (taken && !taken->failure && taken->path == waiter.path && taken->text_revision >= waiter.revision);
        if (failed || !w.session)
            waiter.done(w, false);
        else if (written)
            waiter.done(w, true);
        else
            left.push_back(std::move(waiter));
    }
    for (auto& waiter : saver.waiters)
        left.push_back(std::move(waiter));
    saver.waiters = std::move(left);
}

// The waiters no save on its way will answer (the next one could not go off
// the UI thread, or was not asked): save() answers them, as it answers a
// caller that saves here.
void save_for_waiters(Workspace& w)
{
    auto& saver = background_note_saver(w);
    if (saver.waiters.empty() || (w.session && w.session->background_save_in_flight()))
        return;
    const bool saved = save(w);
    for (auto& waiter : std::exchange(saver.waiters, {}))
        waiter.done(w, saved);
}

void take_saved_steps(Workspace& w, std::uint64_t number);

// The end of the background save `number` on the UI thread: what save()
// does after its write, for the text that was written. The editor may have
// moved on meanwhile; it then stays dirty, its draft follows it again (the
// save cleared the draft), and the next autosave writes it.
// The callers of save_then it leaves waiting with no save on its way are
// answered by save() here.
void take_saved_note(Workspace& w, std::uint64_t number)
{
    take_saved_steps(w, number);
    save_for_waiters(w);
}

void take_saved_steps(Workspace& w, std::uint64_t number)
{
    if (!w.session) {
        answer_save_waiters(w, nullptr);
        return;
    }
    auto& session = *w.session;
    const auto taken = session.take_background_save(number);
    const bool again = std::exchange(background_note_saver(w).asked_again, false);
    if (taken && taken->document_gone && !taken->taken_inside) {
        // Written again at its path by the save on the UI thread, which
        // also rescans the tree.
        autosave_due_now(w, AutosaveRoad::Here);
        answer_save_waiters(w, nullptr);
        return;
    }
    if (taken && taken->failure && !taken->taken_inside) {
        report_save_failure(w, *taken->failure);
        answer_save_waiters(w, &*taken);
        if (w.save_conflict)
            w.ports().open_conflict();
        return;
    }
    // A failure taken in by another call was met again by that call's own
    // save, which said so.
    if (taken && !taken->failure) {
        queue_notebook_sync(w, session.notebook().root());
        if (!taken->taken_inside)
            report_saved(w, taken->outcome.history_skipped);
        // A call that took the save in may have left the note since.
        const bool same_note = session.editor() && session.editor()->document.path() == taken->path;
        if (same_note && taken->document_follows && session.writable() && taken->path.is_markdown())
            run_task_commit(w, TaskCommit { session.notebook().root(), session.notebook(), taken->path,
                                   detail::shared_editor_bytes(w), true, !session.single_document() });
        if (same_note && taken->editor_changed)
            navigation::load_current_note(w);
        // The save cleared the draft: a newer text gets it back, and its
        // autosave when none is on its way (the reload above drops it).
        if (!again && !w.autosave_task && has_unsaved_editor(w))
            schedule_autosave(w);
        else
            follow_with_draft(w);
        w.notify();
    }
    answer_save_waiters(w, taken ? &*taken : nullptr);
    if (again)
        autosave_due_now(w);
}

// A canvas whose write may go off the UI thread: the view hands every board
// to the session as it is made (write_canvas), so the session holds the
// newest text once the encode on its way is taken in. A synchronised
// notebook's canvas is replayed over the file on disk there first, as
// save() does here (rebase_synced_canvas).
bool canvas_writes_in_background(const Workspace& w)
{
    const auto& session = *w.session;
    return session.editor() && session.editor()->document.path().is_canvas();
}

// The open document's save may go off the UI thread: a canvas as above, or
// a note, the plain editor's or the page's: the text is in hand when the
// save begins (an autosave writes what the page last handed over, a reader's
// save_then what the snapshot gate took from it). A note's merge with a
// change on disk is the save's own wherever it runs, a synchronised
// notebook's too.
bool writes_in_background(const Workspace& w)
{
    const auto& session = *w.session;
    return canvas_writes_in_background(w) || (session.editor() && session.editor()->document.path().is_markdown());
}

// How soon an autosave that met a canvas's encode on its way looks again.
constexpr std::chrono::milliseconds ENCODE_RECHECK { 50 };

// The long canvas's encode handed to the session is not done yet.
bool canvas_encode_on_its_way(const Workspace& w)
{
    return w.session->canvas_text_pending() && w.canvas.write && !w.canvas.write->settled();
}

// Hands the open note's or canvas's write to the background executor: the
// UI thread only copies the text and its document. True when the save is on its way now,
// or waits for the one on its way; false for every other document, which
// save() writes here.
bool save_note_in_background(Workspace& w)
{
    auto& session = *w.session;
    if (!writes_in_background(w))
        return false;
    const bool canvas = canvas_writes_in_background(w);
    if (canvas && canvas_encode_on_its_way(w)) {
        // Taken in now, the encode would be waited for here: the save goes
        // once it is done. An edit meanwhile schedules its own autosave.
        QPointer<Workspace> weak(&w);
        w.autosave_task = w.ports().after(ENCODE_RECHECK, [weak] {
            if (!weak)
                return;
            weak->autosave_task.release();
            autosave_due_now(*weak);
        });
        return true;
    }
    if (session.background_save_in_flight()) {
        background_note_saver(w).asked_again = true;
        return true;
    }
    const bool synchronised = canvas && w.sync_config.binds(session.notebook().root());
    auto job = session.begin_background_save(synchronised ? tavrik_core::NotebookSession::BeforeSave::RebaseCanvas
                                                           : tavrik_core::NotebookSession::BeforeSave::Nothing);
    if (!job)
        return false;
    supersede_drafts(w);
    const std::uint64_t number = job->number();
    QPointer<Workspace> weak(&w);
    w.ports().run_editor_save([job = std::move(*job), weak, number]() mutable -> std::function<void()> {
        {
            auto guard = sync::lock_notebook_io();
            job.run();
        }
        return [weak, number] {
            if (weak)
                take_saved_note(*weak, number);
        };
    });
    return true;
}

// The autosave's step once its delay passed, on the open document as it is.
void autosave_due_now(Workspace& w, AutosaveRoad road)
{
    if (!has_unsaved_editor(w))
        return;
    // Written now, a note moved into another notebook meanwhile would be
    // written again at its old place; the move's end schedules the save.
    if (w.file_relocation.between_notebooks)
        return;
    if (committing_tasks(w)) {
        task_committer(w).autosave_waiting = true;
        return;
    }
    if (w.save_conflict) {
        // The file stays as it is until the conflict is resolved; the
        // draft keeps the newest text meanwhile.
        if (auto draft = w.session->checkpoint_editor(); !draft) {
            w.error = draft.error().message;
            w.notify();
        }
        return;
    }
    if (road == AutosaveRoad::Background && save_note_in_background(w))
        return;
    // A canvas text still on its way is the text to save, not a change the
    // save makes to the editor.
    w.session->take_canvas_text();
    const std::string before = w.session->editor()->text;
    if (save(w)) {
        if (w.session && w.session->editor() && w.session->editor()->text != before)
            navigation::load_current_note(w);
    } else if (w.save_conflict) {
        w.ports().open_conflict();
    }
}

// An open canvas with unsaved changes that a save asked for now may write
// as its autosave does; save() writes here as before when there is nothing
// unsaved, a conflict to resolve, a note being carried to another notebook
// or a task commit on its way.
bool canvas_saves_in_background(const Workspace& w)
{
    return w.session && canvas_writes_in_background(w) && has_unsaved_editor(w) && !w.save_conflict
        && !w.file_relocation.between_notebooks && !committing_tasks(w);
}

// A canvas whose write goes off the UI thread saved now, as its autosave
// is (save_note_in_background): the encode on its way and the write are
// waited for there, and the one save at a time keeps a later board from
// being written over by an earlier. True when the save is on its way, or
// was made here after all and said as save() says it (read-only, say);
// false for what save() writes here (canvas_saves_in_background).
bool save_canvas_in_background(Workspace& w)
{
    if (!canvas_saves_in_background(w))
        return false;
    w.autosave_task.reset();
    autosave_due_now(w);
    return true;
}

// An autosave that waited for a task commit was due already: it goes now,
// not a whole delay after the commit (a long note's commit takes seconds).
// A change typed meanwhile has its own autosave on its way.
void autosave_after_commit(Workspace& w)
{
    if (!w.autosave_task)
        autosave_due_now(w);
}

} // namespace

void save_then(Workspace& workspace, std::function<void(Workspace&, bool)> done)
{
    Workspace& w = workspace;
    // A task commit on its way holds the notebook I/O lock: the write waits
    // for it on the executor, not here.
    if (!w.session || !writes_in_background(w) || canvas_encode_on_its_way(w)
        || w.file_relocation.between_notebooks || w.save_conflict) {
        done(w, save(w));
        return;
    }
    w.session->take_canvas_text();
    if (!has_unsaved_editor(w)) {
        done(w, save(w));
        return;
    }
    auto& saver = background_note_saver(w);
    const auto& editor = *w.session->editor();
    saver.waiters.push_back({ editor.document.path(), editor.text_revision(), std::move(done) });
    if (!save_note_in_background(w))
        save_for_waiters(w);
}

bool save_canvas_then(Workspace& workspace, std::function<void(Workspace&, bool)> done)
{
    Workspace& w = workspace;
    if (!canvas_saves_in_background(w) || canvas_encode_on_its_way(w))
        return false;
    save_then(w, std::move(done));
    return true;
}

void schedule_autosave(Workspace& workspace)
{
    workspace.autosave_task.reset();
    follow_with_draft(workspace);
    finish_task_editing_ahead(workspace);
    if (!has_unsaved_editor(workspace))
        return;
    const auto& session = *workspace.session;
    const auto root = session.notebook().root();
    const auto path = session.editor()->document.path();
    const auto delay
        = path.is_canvas() && workspace.sync_config.binds(root) ? SYNCED_CANVAS_AUTOSAVE_DELAY : AUTOSAVE_DELAY;
    QPointer<Workspace> weak(&workspace);
    workspace.autosave_task = workspace.ports().after(delay, [weak, root, path] {
        if (!weak)
            return;
        Workspace& w = *weak;
        w.autosave_task.release();
        if (!has_unsaved_editor(w) || !same_path(w.session->notebook().root(), root)
            || w.session->editor()->document.path() != path)
            return;
        autosave_due_now(w);
    });
}

bool document_read_only(const Workspace& workspace)
{
    if (!workspace.session || !workspace.session->editor())
        return false;
    const auto& session = *workspace.session;
    const std::filesystem::path file = session.notebook().root() / session.editor()->document.path().as_path();
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        return false;
    // As the save decides (no write bit at all), and as the system would
    // answer for this user: the file, or its folder for the save's
    // temporary file.
    return (status.st_mode & 0222) == 0 || ::access(file.c_str(), W_OK) != 0
        || ::access(file.parent_path().c_str(), W_OK) != 0;
}

void ask_about_unsaved(Workspace& workspace, bool closing, std::function<void(Workspace&)> go_on)
{
    if (!has_unsaved_editor(workspace))
        return;
    {
        // Whatever the answer, and if none comes: the text stays on disk.
        auto guard = sync::lock_notebook_io();
        (void)workspace.session->checkpoint_editor();
    }
    supersede_drafts(workspace);
    QPointer<Workspace> weak(&workspace);
    workspace.ports().ask_unsaved(workspace.error.value_or(std::string()), closing,
        [weak, go_on = std::move(go_on)](UnsavedChoice choice) {
            if (!weak || !has_unsaved_editor(*weak))
                return;
            Workspace& w = *weak;
            if (choice == UnsavedChoice::KeepEditing)
                return;
            if (choice == UnsavedChoice::SaveCopy) {
                const auto& editor = *w.session->editor();
                const auto target = w.ports().choose_copy_path(std::string(editor.document.path().name().value_or("")));
                if (!target)
                    return;
                QSaveFile file(QString::fromStdString(target->string()));
                const QByteArray bytes = QByteArray::fromStdString(editor.text);
                if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
                    std::string text(locale::tr(COPY_FAILED));
                    text.replace(text.find("{}"), 2, target->string() + ": " + file.errorString().toStdString());
                    w.error = std::move(text);
                    w.notify();
                    return;
                }
            }
            {
                auto guard = sync::lock_notebook_io();
                w.session->discard_editor();
            }
            w.autosave_task.reset();
            w.error.reset();
            w.save_conflict = false;
            w.notify();
            if (go_on)
                go_on(w);
        });
}

bool save_before_close(Workspace& workspace, std::function<void(Workspace&)> after_discard)
{
    if (workspace.sync_running)
        return false;
    // The notes left reach their files before the window goes, and their
    // errors its error line while it is still there to say them.
    finish_left_note_writes(workspace);
    if (workspace.task_window && task_is_dirty(workspace)) {
        if (after_discard && workspace.ports().queued_task_save) {
            // Written off the UI thread: the close goes on once the edits
            // are on disk; a failure keeps the window, its edits and why.
            workspace.ports().queued_task_save(workspace, [go_on = std::move(after_discard)](Workspace& w, bool written) {
                if (written)
                    go_on(w);
            });
            return false;
        }
        save_task(workspace);
        if (workspace.error)
            return false;
    }
    if (!can_leave_task(workspace))
        return false;
    if (has_unsaved_editor(workspace) && !save(workspace)) {
        if (workspace.save_conflict)
            workspace.ports().open_conflict();
        else if (after_discard)
            // The text cannot reach its file: the user decides, or the
            // window would never close.
            ask_about_unsaved(workspace, true, std::move(after_discard));
        return false;
    }
    if (!workspace.note_window)
        remember_workspace(workspace);
    return true;
}

bool close_from_ui(Workspace& workspace)
{
    // Removed after this update: the request that asked is still on the
    // stack when the page's reply comes at once.
    const auto close_later = [](Workspace& w) {
        QPointer<Workspace> weak(&w);
        defer(w.ports().application, [weak] {
            if (weak)
                weak->ports().close_window();
        });
    };
    // After the user dropped the text that could not be saved.
    const auto close_after_discard = [close_later](Workspace& w) {
        if (save_before_close(w))
            close_later(w);
    };
    if (!page_holds_text(workspace))
        return save_before_close(workspace, close_after_discard);
    if (workspace.sync_running)
        return false;
    with_snapshot_past_silent_page(workspace, [close_later, close_after_discard](Workspace& w) {
        if (!save_before_close(w, close_after_discard))
            return;
        close_later(w);
    });
    return false;
}

void go_on_past_silent_page(Workspace& workspace)
{
    auto& held = held_actions();
    const auto found = std::find_if(
        held.begin(), held.end(), [&](const HeldAction& h) { return h.workspace == &workspace; });
    if (found == held.end())
        return;
    HeldAction taken = std::move(*found);
    held.erase(found);
    if (!*taken.ran)
        with_web_snapshot(workspace, taken.action);
}

void finish_from_ui(Workspace& workspace, Finish finish, FinishBegin begin)
{
    if (workspace.sync_running)
        return;
    // A move into another notebook is on its way: its end writes what was
    // typed into the note it carries; the end goes on once that has come.
    if (workspace.file_relocation.between_notebooks) {
        QTimer::singleShot(50, QCoreApplication::instance(),
            [weak = QPointer<Workspace>(&workspace), finish = std::move(finish), begin = std::move(begin)] {
                if (weak)
                    finish_from_ui(*weak, finish, begin);
            });
        return;
    }
    with_snapshot_past_silent_page(workspace, [finish = std::move(finish), begin = std::move(begin)](Workspace& w) {
        // After the user dropped the text that could not be saved, the end
        // goes on from the start.
        const auto again = [finish, begin](Workspace& w) { finish_from_ui(w, finish, begin); };
        if (!save_before_close(w, again)) {
            // The error line says why; the window comes to the front to show it.
            w.ports().activate_window();
            w.ports().raise_modal();
            return;
        }
        const ApplicationWindows& application = w.ports().application;
        std::vector<QPointer<QObject>> others;
        for (const auto& window : application.windows())
            if (window && application.workspace_of(window.data()) != &w)
                others.push_back(window);
        save_windows_and_finish(std::move(others), application, finish, begin);
    });
}

void quit_from_ui(Workspace& workspace)
{
    finish_from_ui(workspace, application_end(workspace.ports().quit_application, quit_application));
}

void restart_from_ui(Workspace& workspace)
{
    finish_from_ui(workspace, application_end(workspace.ports().restart_application, restart_application));
}

void defer(const ApplicationWindows& application, std::function<void()> action)
{
    if (application.defer) {
        application.defer(std::move(action));
        return;
    }
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(action), Qt::QueuedConnection);
    else
        action();
}

void save_windows_and_finish(std::vector<QPointer<QObject>> windows, ApplicationWindows application, Finish finish,
    FinishBegin begin)
{
    while (!windows.empty()) {
        QPointer<QObject> window = windows.back();
        windows.pop_back();
        Workspace* target = window ? application.workspace_of(window.data()) : nullptr;
        if (!target)
            continue;
        // A move into another notebook is on its way: its end writes what
        // was typed into the note it carries, so the window is visited once
        // that has come.
        if (target->file_relocation.between_notebooks) {
            windows.push_back(window);
            QTimer::singleShot(50, QCoreApplication::instance(), [windows = std::move(windows), application, finish, begin] {
                save_windows_and_finish(windows, application, finish, begin);
            });
            return;
        }
        // Copies, not moves: a continuation that ran twice must not find an
        // empty list and end the application unsaved.
        with_snapshot_past_silent_page(*target, [window, rest = std::move(windows), application, finish, begin](Workspace& w) {
            // After the user dropped the text that could not be saved, this
            // window and the rest are visited again.
            const auto again = [window, rest, application, finish, begin](Workspace&) {
                auto windows = rest;
                windows.push_back(window);
                defer(application, [windows, application, finish, begin] {
                    save_windows_and_finish(windows, application, finish, begin);
                });
            };
            if (!save_before_close(w, again)) {
                // The user sees why; every window stays open.
                w.ports().activate_window();
                w.ports().raise_modal();
                return;
            }
            defer(application, [rest, application, finish, begin] {
                save_windows_and_finish(rest, application, finish, begin);
            });
        });
        return;
    }
    finish_once(finish, begin);
}

void finish_once(const Finish& finish, const FinishBegin& begin)
{
    // UI thread only: nothing else can claim the end between the check and
    // the claim.
    if (finished.load() || (begin && !begin()))
        return;
    if (finished.exchange(true))
        return;
    if (finish)
        finish();
}

bool finish_done() { return finished.load(); }

std::string relocation_pending()
{
    return std::string(locale::tr(RELOCATION_PENDING));
}

void reset_finish_for_tests()
{
    finished = false;
    restart_asked = false;
    restart_bare = false;
}

void quit_application() { QCoreApplication::exit(0); }

void restart_application()
{
    restart_asked = true;
    QCoreApplication::exit(0);
}

bool restart_requested() { return restart_asked.load(); }

void restart_without_arguments() { restart_bare = true; }

bool start_again_if_requested(const QStringList& arguments)
{
    if (!restart_asked.load())
        return false;
    return QProcess::startDetached(QCoreApplication::applicationFilePath(),
        restart_bare.load() ? QStringList() : arguments);
}

} // namespace tavrik_desktop::workspace
