#include "tavrik_desktop/workspace/view/task_list/toggle.h"

#include "tavrik_core/task_service.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/task_places.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_storage/document.h"
#include "tavrik_task_ink/reduced_motion.h"

#include <QtCore/QPointer>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrik_desktop::workspace::view::task_list {

namespace task_service = tavrik_core::task_service;

namespace {

// The write of one toggle, with all it needs copied out of the window: it
// runs off the UI thread, and runs even when the window has gone meanwhile.
struct ToggleWrite {
    TaskReference task;
    bool done = false;
    // The open notebook's folder when the open session holds the task, with
    // that session's flags; otherwise the task's notebook is opened for it.
    std::optional<tavrik_notebook::Notebook> open_notebook;
    bool writable = true;
    bool merge = true;
    // Where the task's lines lie (the editor's note last); none: every note.
    std::optional<task_service::TaskPlaces> places;
    // The open note, read again once written: its path and the bytes its
    // editor holds.
    std::optional<tavrik_core::DocumentReread> reread;
};

// What the write hands back: the id the task's file holds (a legacy line
// gets one with its first update), or why it failed.
struct ToggleOutcome {
    std::string stored_id;
    std::optional<std::string> failure;
    // The open note as the write left it.
    std::optional<tavrik_core::DocumentReread> reread;
};

// The update the open session made, less its refresh: the same files, byte
// for byte. The tree does not change (only lines of existing notes and task
// files are rewritten), so of the refresh only the open note's read is
// left, made here.
ToggleOutcome write_toggle(const ToggleWrite& write)
{
    ToggleOutcome outcome { write.task.id, std::nullopt };
    try {
        auto guard = sync::lock_notebook_io();
        auto notebook = write.open_notebook ? tavrik_common::Result<tavrik_notebook::Notebook>(*write.open_notebook)
                                            : tavrik_notebook::Notebook::open(write.task.root);
        if (!notebook) {
            outcome.failure = tavrik_core::CoreError(std::move(notebook).error()).message();
            return outcome;
        }
        // Only files are written: no tree.
        auto session = NotebookSession::from_notebook(std::move(notebook).value(), tavrik_core::FirstScan::Later);
        if (!session) {
            outcome.failure = tavrik_core::CoreError(std::move(session).error()).message();
            return outcome;
        }
        session->set_writable(write.writable);
        if (write.open_notebook)
            session->set_merge_on_save(write.merge);
        const auto change = [&](tavrik_markdown::task_file::TaskFile& file) {
            file.completed = write.done;
            outcome.stored_id = file.id;
        };
        tavrik_core::CoreResult<void> updated;
        if (write.places) {
            updated = task_service::update_task_at_unrefreshed(*session, write.task, change, *write.places);
        } else {
            auto saved = task_service::save_task_change(*session, write.task, [&](auto& file) -> tavrik_common::VoidResult {
                change(file);
                return {};
            });
            if (saved)
                updated = task_service::repair_references(session->notebook(), *saved);
            else
                updated = std::move(saved).error();
        }
        if (!updated)
            outcome.failure = updated.error().message();
        else if (write.reread) {
            outcome.reread = *write.reread;
            outcome.reread->read = tavrik_storage::OpenDocument::read(session->notebook(), write.reread->path);
        }
    } catch (const std::exception& failure) {
        // Off the UI thread nothing may escape.
        outcome.failure = failure.what();
    }
    return outcome;
}

// A toggle on its way: its write and what the window shows meanwhile.
struct Toggle {
    ToggleWrite write;
    // The task's root is the open notebook's: its tree and editor are read
    // again afterwards.
    bool in_open_session = false;
    // Which of the window's marks is this toggle's.
    std::uint64_t serial = 0;
};

// The state a toggle shows on its row until the lists read from disk show
// it: from the click until the first listing started after its write
// answered, so that no listing older than the write shows the row as it was.
struct Mark {
    std::uint64_t serial = 0;
    TaskReference task;
    bool done = false;
    // The listing generation when the write answered; none while it waits
    // or runs.
    std::optional<std::uint64_t> answered_at;
};

// The toggles of one window, shared with the write that runs: one write at
// a time, the next one started when it answers. Once the window has gone,
// whoever holds the queue writes the rest, so that no click is lost.
struct ToggleQueue {
    std::mutex mutex;
    std::deque<Toggle> waiting;
    bool writing = false;
    bool window_gone = false;
};

// Writes every waiting toggle in order, on the calling thread.
void write_waiting(ToggleQueue& queue)
{
    for (;;) {
        std::optional<Toggle> next;
        {
            std::lock_guard lock(queue.mutex);
            if (queue.waiting.empty()) {
                queue.writing = false;
                return;
            }
            next = std::move(queue.waiting.front());
            queue.waiting.pop_front();
        }
        (void)write_toggle(next->write);
    }
}

// Shows `task` in one of the window's lists as completed or not, without a
// listing; true when its row changed. The list is shared with whoever holds
// it (a board evaluating it): the window takes a changed copy.
bool show_completion(SharedTasks& list, const TaskReference& task, bool completed)
{
    const auto& tasks = list.list();
    const auto found = std::find_if(tasks.begin(), tasks.end(), [&](const TaskReference& listed) { return same_task(listed, task); });
    if (found == tasks.end() || found->completed == completed)
        return false;
    SharedTasks::List changed = tasks;
    changed[std::size_t(found - tasks.begin())].completed = completed;
    list = std::move(changed);
    return true;
}

bool show_completion(Workspace& workspace, const TaskReference& task, bool completed)
{
    const bool listed = show_completion(workspace.tasks, task, completed);
    const bool in_document = show_completion(workspace.document_tasks, task, completed);
    return listed || in_document;
}

// The window's toggles, as a child of its workspace: they go with it, and
// a toggle still waiting then is written all the same.
class Toggler final : public QObject {
public:
    static constexpr const char* NAME = "task-toggler";
    explicit Toggler(Workspace& workspace) : QObject(&workspace)
    {
        setObjectName(QString::fromLatin1(NAME));
        // Directly, so that a replaced list shows the marks before any paint.
        connect(&workspace, &Workspace::changed, this, [this, &workspace] { keep_marks(workspace); });
    }
    ~Toggler() override
    {
        {
            std::lock_guard lock(queue->mutex);
            queue->window_gone = true;
            if (queue->writing)
                return;
            queue->writing = true;
        }
        write_waiting(*queue);
    }

    // Puts the marks back on lists read again, once per list; drops those
    // whose state a listing started after their write has read.
    void keep_marks(Workspace& workspace)
    {
        if (marks.empty())
            return;
        if (workspace.task_listing.version != seen_version) {
            seen_version = workspace.task_listing.version;
            const std::uint64_t generation = workspace.task_listing.generation;
            std::erase_if(marks, [&](const Mark& mark) { return mark.answered_at && *mark.answered_at < generation; });
        }
        bool shown = false;
        for (const Mark& mark : marks)
            shown = show_completion(workspace, mark.task, mark.done) || shown;
        if (shown)
            ++workspace.task_generation;
    }

    std::shared_ptr<ToggleQueue> queue = std::make_shared<ToggleQueue>();
    std::vector<Mark> marks;
    std::uint64_t seen_version = 0;
    std::uint64_t next_serial = 0;
};

Toggler& toggler(Workspace& workspace)
{
    auto* found = workspace.findChild<QObject*>(QString::fromLatin1(Toggler::NAME), Qt::FindDirectChildrenOnly);
    if (auto* existing = dynamic_cast<Toggler*>(found))
        return *existing;
    return *new Toggler(workspace);
}

void start_write(Workspace& workspace, Toggle toggle);

// The end of a write on the UI thread, then the next waiting write.
void finish_write(Workspace& workspace, const Toggle& toggle, ToggleOutcome outcome)
{
    const TaskReference& task = toggle.write.task;
    const task_fields::TaskKey key { task.root, task.id };
    Toggler& own = toggler(workspace);
    auto& queue = *own.queue;
    auto mark = std::find_if(own.marks.begin(), own.marks.end(),
        [&](const Mark& candidate) { return candidate.serial == toggle.serial; });
    if (outcome.failure) {
        // The row goes back to what the files still say, or to what a later
        // tick of it shows.
        workspace.error = outcome.failure;
        workspace.completion_ink.toggles.erase(key);
        if (mark != own.marks.end())
            own.marks.erase(mark);
        if (show_completion(workspace, task, !toggle.write.done))
            ++workspace.task_generation;
        own.keep_marks(workspace);
    } else {
        workspace.error.reset();
        // Inspector edits begun while the task was written are the user's.
        if (!task_is_dirty(workspace))
            workspace.inspector.selected_task.reset();
        if (outcome.stored_id != task.id) {
            // A legacy task got its id: its row comes back under that one, and
            // a toggle of it still waiting names it so.
            if (auto ink = workspace.completion_ink.toggles.extract(key)) {
                ink.key().task_id = outcome.stored_id;
                workspace.completion_ink.toggles.insert(std::move(ink));
            }
            for (auto& kept : own.marks)
                if (kept.task.id == task.id && same_path(kept.task.root, task.root))
                    kept.task.id = outcome.stored_id;
            std::lock_guard lock(queue.mutex);
            for (auto& waiting : queue.waiting)
                if (waiting.write.task.id == task.id && same_path(waiting.write.task.root, task.root))
                    waiting.write.task.id = outcome.stored_id;
        }
        // Held until a listing started from here on has read the files.
        if (mark != own.marks.end())
            mark->answered_at = workspace.task_listing.generation;
        // The open note takes what the write left (unless typed into or
        // read since), then the lists are read again off the UI thread.
        if (outcome.reread && toggle.in_open_session && workspace.session
            && same_path(workspace.session->notebook().root(), task.root)) {
            if (auto taken = workspace.session->take_reread(std::move(*outcome.reread)); !taken)
                workspace.error = taken.error().message();
            else
                navigation::follow_reread_note(workspace);
        }
        refresh_tasks(workspace);
        // No listing on its way (none for a window without a notebook, or
        // one that has ended in place): nothing older can come.
        if (!tasks_loading(workspace))
            std::erase_if(own.marks, [&](const Mark& kept) { return kept.serial == toggle.serial; });
        broadcast_task_change(workspace, task);
    }
    workspace.notify();

    std::optional<Toggle> next;
    {
        std::lock_guard lock(queue.mutex);
        if (queue.waiting.empty()) {
            queue.writing = false;
        } else {
            next = std::move(queue.waiting.front());
            queue.waiting.pop_front();
        }
    }
    if (next)
        start_write(workspace, std::move(*next));
}

void start_write(Workspace& workspace, Toggle toggle)
{
    QPointer<Workspace> weak(&workspace);
    std::shared_ptr<ToggleQueue> queue = toggler(workspace).queue;
    workspace.ports().run_task_toggle([weak, queue, toggle = std::move(toggle)]() -> std::function<void()> {
        ToggleOutcome outcome = write_toggle(toggle.write);
        {
            std::lock_guard lock(queue->mutex);
            if (!queue->window_gone)
                return [weak, queue, toggle, outcome = std::move(outcome)]() mutable {
                    if (weak) {
                        finish_write(*weak, toggle, std::move(outcome));
                        return;
                    }
                    write_waiting(*queue);
                };
        }
        write_waiting(*queue);
        return {};
    });
}

} // namespace

void toggle_task_completion(Workspace& workspace, const TaskReference& row_task, const task_ink::MonotonicClock& clock)
{
    // The row's copy: the list may be replaced while the update runs.
    const TaskReference task = row_task;
    task_fields::TaskKey key { task.root, task.id };
    if (workspace.completion_ink.toggles.contains(key) || !can_leave_task(workspace))
        return;
    const bool done = !task.completed;

    Toggle toggle;
    toggle.write.task = task;
    toggle.write.done = done;
    toggle.write.places = listed_places(workspace, task);
    if (NotebookSession* open = open_session_of(workspace, task)) {
        toggle.in_open_session = true;
        toggle.write.open_notebook = open->notebook();
        toggle.write.writable = open->writable();
        toggle.write.merge = open->merge_on_save();
        const auto& editor = open->editor();
        // The editor's note may hold a copy typed since the listing.
        if (toggle.write.places && editor && editor->document.path().is_markdown())
            toggle.write.places->notes.push_back(editor->document.path());
        // The unsaved text reaches the disk first, as the update saved it
        // before it wrote the task; its failure is the toggle's.
        if (open->writable() && editor && editor->dirty()) {
            auto saved = [&] {
                auto guard = sync::lock_notebook_io();
                return open->save_editor_before_leaving();
            }();
            if (!saved) {
                workspace.error = saved.error().message();
                workspace.notify();
                return;
            }
        }
        // Whatever the write touches, the open note is read again after it,
        // as the session's refresh read it.
        if (editor)
            toggle.write.reread = tavrik_core::DocumentReread { editor->document.path(), editor->document.bytes(),
                tavrik_common::Error { tavrik_common::ErrorKind::NotFound, "not read" } };
    } else {
        toggle.write.writable = workspace.sync_config.writable(task.root);
    }

    // The row shows its new state at once; the write answers later.
    Toggler& own = toggler(workspace);
    toggle.serial = ++own.next_serial;
    own.marks.push_back(Mark { toggle.serial, task, done, std::nullopt });
    if (show_completion(workspace, task, done))
        ++workspace.task_generation;
    if (!task_ink::reduced_motion())
        workspace.completion_ink.toggles.insert_or_assign(std::move(key), task_ink::ToggleInk::make(done, clock));
    workspace.notify();

    auto& queue = *own.queue;
    {
        std::lock_guard lock(queue.mutex);
        if (queue.writing) {
            queue.waiting.push_back(std::move(toggle));
            return;
        }
        queue.writing = true;
    }
    start_write(workspace, std::move(toggle));
}

} // namespace tavrik_desktop::workspace::view::task_list
