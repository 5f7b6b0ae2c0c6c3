#include "tavrik_desktop/workspace/view/task_list/toggle.h"

#include "tavrik_core/task_service.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/ports.h"
#include "tavrik_desktop/workspace/task_places.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_storage/document.h"
#include "tavrik_task_ink/reduced_motion.h"

#include <QtCore/QPointer>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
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
    // The change of the task's record: copies only, since it runs off the
    // UI thread; its refusal is the write's failure and nothing is written.
    std::function<tavrik_common::VoidResult(tavrik_markdown::task_file::TaskFile&)> change;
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
    // A quick add instead of a change: the note and the title, and the open
    // session's single document, for the tree a new note joins.
    std::optional<NotebookPath> add_target;
    std::string add_title;
    std::optional<NotebookPath> single_document;
};

// What the write hands back: the id the task's file holds (a legacy line
// gets one with its first update), or why it failed.
struct ToggleOutcome {
    std::string stored_id;
    std::optional<std::string> failure;
    // The open note as the write left it.
    std::optional<tavrik_core::DocumentReread> reread;
    // The open notebook's tree once a quick add made its note.
    std::optional<tavrik_notebook::Result<tavrik_notebook::Snapshot>> tree;
};

// The update the open session made, less its refresh: the same files, byte
// for byte. The tree does not change (only lines of existing notes and task
// files are rewritten), so of the refresh only the open note's read is
// left, made here.
ToggleOutcome write_toggle(const ToggleWrite& write)
{
    ToggleOutcome outcome;
    outcome.stored_id = write.task.id;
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
        const auto change = [&](tavrik_markdown::task_file::TaskFile& file) -> tavrik_common::VoidResult {
            auto changed = write.change(file);
            outcome.stored_id = file.id;
            return changed;
        };
        tavrik_core::CoreResult<void> updated;
        if (write.add_target) {
            // What add_task writes after its checks, less the save of an
            // editor without unsaved text, which writes nothing of it.
            std::error_code ignored;
            const bool present = std::filesystem::exists(
                std::filesystem::symlink_status(session->notebook().root() / write.add_target->as_path(), ignored));
            auto added = task_service::add(session->notebook(), *write.add_target, write.add_title, std::nullopt);
            if (!added)
                updated = std::move(added).error();
            else if (!present)
                // The note made for the task joins the tree, as the session's
                // refresh found it.
                outcome.tree = tavrik_core::scan_tree(session->notebook(), write.single_document);
        } else if (write.places) {
            updated = task_service::try_update_task_at_unrefreshed(*session, write.task, change, *write.places);
        } else {
            auto saved = task_service::save_task_change(*session, write.task, change);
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

// Who asked for a write: a tick on the board (with its ink), a tick from a
// row's menu, the inspector's save or the quick add.
enum class Road : std::uint8_t { Board, Menu, Inspector, QuickAdd };

// A toggle on its way: its write and what the window shows meanwhile.
struct Toggle {
    ToggleWrite write;
    Road road = Road::Board;
    // The task's root is the open notebook's: its tree and editor are read
    // again afterwards.
    bool in_open_session = false;
    // Which of the window's marks is this toggle's (none for a save).
    std::uint64_t serial = 0;
    // The inspector's save, and who hears how it went.
    std::shared_ptr<const TaskSave> save;
    std::function<void(Workspace&, bool written)> answered;
    // The quick add.
    std::shared_ptr<const TaskAdd> add;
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
    // The id the write gave a legacy line, which lists read since show.
    std::string stored_id;
};

// The toggles of one window, shared with the write that runs: one write at
// a time, the next one started when it answers. Once the window has gone,
// whoever holds the queue writes the rest, so that no click is lost.
struct ToggleQueue {
    std::mutex mutex;
    std::deque<Toggle> waiting;
    bool writing = false;
    // The write on its way has ended and its answer waits for the UI thread,
    // which takes the next one; when the window goes first, nobody will.
    bool answered = false;
    bool window_gone = false;
};

// Writes every waiting toggle in order, on the calling thread.
void write_waiting(ToggleQueue& queue)
{
    for (;;) {
        std::optional<Toggle> next;
        {
            std::lock_guard lock(queue.mutex);
            queue.answered = false;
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

// The window's toggles, as a child of its workspace: they go with it, and
// a toggle still waiting then is written all the same.
class Toggler final : public QObject {
public:
    static constexpr const char* NAME = "task-toggler";
    explicit Toggler(Workspace& workspace) : QObject(&workspace)
    {
        setObjectName(QString::fromLatin1(NAME));
        // Directly, so that the marks a replaced list has read go before
        // any paint.
        connect(&workspace, &Workspace::changed, this, [this, &workspace] { keep_marks(workspace); });
    }
    ~Toggler() override
    {
        {
            std::lock_guard lock(queue->mutex);
            queue->window_gone = true;
            // A write still running goes on with the rest itself; one whose
            // answer waits would leave them to a loop that may never run
            // again (the program's end).
            if (queue->writing && !queue->answered)
                return;
            queue->writing = true;
            queue->answered = false;
        }
        write_waiting(*queue);
    }

    // Drops the marks whose state a listing started after their write has
    // read, once per list; the rows then show the list as it is.
    void keep_marks(Workspace& workspace)
    {
        if (marks.empty() || workspace.task_listing.version == seen_version)
            return;
        seen_version = workspace.task_listing.version;
        const std::uint64_t generation = workspace.task_listing.generation;
        if (std::erase_if(marks, [&](const Mark& mark) { return mark.answered_at && *mark.answered_at < generation; }))
            ++workspace.task_generation;
    }
    void drop_mark(Workspace& workspace, std::uint64_t serial)
    {
        if (std::erase_if(marks, [&](const Mark& mark) { return mark.serial == serial; }))
            ++workspace.task_generation;
    }

    std::shared_ptr<ToggleQueue> queue = std::make_shared<ToggleQueue>();
    std::vector<Mark> marks;
    // The inspector's saves asked for and not answered yet.
    std::size_t saves_waiting = 0;
    // The inputs' texts of the quick adds asked for and not answered yet.
    std::vector<QString> adds_waiting;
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
void start_next(Workspace& workspace);

// The open session takes what a write read after it: the open note (the
// tree too, when it changed); nothing when the note was typed into or read
// since. The writes waiting were asked on the note as it was before: the
// note they read is based on what this one read.
tavrik_core::CoreResult<void> take_open_note(Workspace& workspace, ToggleQueue& queue,
    std::optional<tavrik_core::DocumentReread> reread,
    std::optional<tavrik_notebook::Result<tavrik_notebook::Snapshot>> tree)
{
    auto& session = *workspace.session;
    std::optional<std::string> base;
    if (reread)
        base = reread->base;
    tavrik_core::CoreResult<void> taken;
    if (tree && !*tree)
        taken = tavrik_core::CoreError(std::move(*tree).error());
    else if (tree && reread)
        taken = session.refresh_with(std::move(**tree), std::move(*reread));
    else if (tree)
        taken = session.refresh_with(std::move(**tree));
    else if (reread)
        taken = session.take_reread(std::move(*reread));
    const auto& editor = session.editor();
    if (taken && base && editor && editor->document.bytes() != *base) {
        std::lock_guard lock(queue.mutex);
        for (auto& waiting : queue.waiting)
            if (auto& later = waiting.write.reread; later && later->path == editor->document.path() && later->base == *base)
                later->base = editor->document.bytes();
    }
    return taken;
}

// The end of a quick add on the UI thread: the session reads what it
// wrote, then the input, the lists and the sync follow; a failure keeps
// the input's text and shows why.
void finish_add(Workspace& workspace, const Toggle& toggle, ToggleOutcome outcome)
{
    Toggler& own = toggler(workspace);
    if (auto typed = std::find(own.adds_waiting.begin(), own.adds_waiting.end(), toggle.add->typed);
        typed != own.adds_waiting.end())
        own.adds_waiting.erase(typed);
    if (outcome.failure) {
        workspace.error = outcome.failure;
        return;
    }
    std::optional<std::string> unread;
    if (workspace.session && same_path(workspace.session->notebook().root(), toggle.add->root)) {
        auto taken = take_open_note(workspace, *own.queue, std::move(outcome.reread), std::move(outcome.tree));
        if (!taken)
            unread = taken.error().message();
        else
            navigation::follow_reread_note(workspace);
    }
    // The task is written: the input gives it up even when the session
    // could not read it again, which the error line then says.
    finish_task_add(workspace, *toggle.add);
    if (unread)
        workspace.error = std::move(unread);
}

// The end of a write on the UI thread, then the next waiting write.
void finish_write(Workspace& workspace, const Toggle& toggle, ToggleOutcome outcome)
{
    if (toggle.add) {
        finish_add(workspace, toggle, std::move(outcome));
        workspace.notify();
        start_next(workspace);
        return;
    }
    const TaskReference& task = toggle.write.task;
    const task_fields::TaskKey key { task.root, task.id };
    Toggler& own = toggler(workspace);
    auto& queue = *own.queue;
    auto mark = std::find_if(own.marks.begin(), own.marks.end(),
        [&](const Mark& candidate) { return candidate.serial == toggle.serial; });
    if (toggle.save)
        --own.saves_waiting;
    if (outcome.failure) {
        // The row goes back to what the files still say, or to what a later
        // tick of it shows.
        workspace.error = outcome.failure;
        if (toggle.road == Road::Board)
            workspace.completion_ink.toggles.erase(key);
        if (mark != own.marks.end())
            own.drop_mark(workspace, toggle.serial);
        // The inspector holds the edits again, unless another task was
        // chosen meanwhile.
        auto& selected = workspace.inspector.selected_task;
        if (toggle.save && selected && same_task(*selected, toggle.save->written))
            selected = toggle.save->task;
    } else {
        workspace.error.reset();
        // Inspector edits begun while the task was written are the user's,
        // as is a save of them still on its way.
        if (toggle.road == Road::Board && own.saves_waiting == 0 && !task_is_dirty(workspace))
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
                    kept.stored_id = outcome.stored_id;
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
            if (auto taken = take_open_note(workspace, queue, std::move(outcome.reread), std::nullopt); !taken)
                workspace.error = taken.error().message();
            else
                navigation::follow_reread_note(workspace);
        }
        // A write at the listed places names what it wrote, with the open
        // note it saved first; one over every note asks for a walk.
        std::optional<task_service::NamedChanges> changed;
        if (toggle.write.places) {
            changed = task_write_changes(toggle.save ? toggle.save->written : task, outcome.stored_id,
                *toggle.write.places);
            if (toggle.write.reread && toggle.write.reread->path.is_document())
                changed->documents.push_back(toggle.write.reread->path);
        }
        if (toggle.save) {
            finish_task_save(workspace, *toggle.save, changed);
        } else {
            if (changed)
                refresh_tasks(workspace, task.root, *changed);
            else
                refresh_tasks(workspace);
            // No listing on its way (none for a window without a notebook,
            // or one that has ended in place): nothing older can come.
            if (!tasks_loading(workspace))
                own.drop_mark(workspace, toggle.serial);
            broadcast_task_change(workspace, task);
        }
    }
    workspace.notify();
    QPointer<Workspace> weak(&workspace);
    start_next(workspace);
    // Last: what it starts (a window's close) may take the window.
    if (toggle.answered && weak)
        toggle.answered(*weak, !outcome.failure);
}

void start_next(Workspace& workspace)
{
    auto& queue = *toggler(workspace).queue;
    std::optional<Toggle> next;
    {
        std::lock_guard lock(queue.mutex);
        queue.answered = false;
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
            if (!queue->window_gone) {
                queue->answered = true;
                return [weak, queue, toggle, outcome = std::move(outcome)]() mutable {
                    if (weak) {
                        finish_write(*weak, toggle, std::move(outcome));
                        return;
                    }
                    write_waiting(*queue);
                };
            }
        }
        write_waiting(*queue);
        return {};
    });
}

// Copies what the write of `task` needs out of the window and saves the
// open note's unsaved text first: its failure is the write's (false, on
// the error line).
// The write in the open session: its notebook and flags copied, its
// unsaved text saved first (the write's failure when it fails: false, on
// the error line; an editor without unsaved text is not saved, since its
// save writes nothing of it), and the open note read again afterwards.
bool prepare_open_write(Workspace& workspace, NotebookSession& open, Toggle& toggle)
{
    toggle.in_open_session = true;
    toggle.write.open_notebook = open.notebook();
    toggle.write.writable = open.writable();
    toggle.write.merge = open.merge_on_save();
    const auto& editor = open.editor();
    // The editor's note may hold a copy typed since the listing.
    if (toggle.write.places && editor && editor->document.path().is_markdown())
        toggle.write.places->notes.push_back(editor->document.path());
    // The unsaved text reaches the disk first, as the update saved it
    // before it wrote the task; its failure is the write's.
    if (open.writable() && editor && editor->dirty()) {
        auto saved = [&] {
            auto guard = sync::lock_notebook_io();
            return open.save_editor_before_leaving();
        }();
        if (!saved) {
            workspace.error = saved.error().message();
            workspace.notify();
            return false;
        }
    }
    // Whatever the write touches, the open note is read again after it,
    // as the session's refresh read it.
    if (editor)
        toggle.write.reread = tavrik_core::DocumentReread { editor->document.path(), editor->document.bytes(),
            tavrik_common::Error { tavrik_common::ErrorKind::NotFound, "not read" } };
    return true;
}

bool prepare_write(Workspace& workspace, Toggle& toggle)
{
    const TaskReference& task = toggle.write.task;
    toggle.write.places = listed_places(workspace, task);
    if (NotebookSession* open = open_session_of(workspace, task))
        return prepare_open_write(workspace, *open, toggle);
    toggle.write.writable = workspace.sync_config.writable(task.root);
    return true;
}

// The row shows `done` at once, drawn over the lists (one task, whatever
// their length), until the lists show the write.
void show_mark(Workspace& workspace, Toggle& toggle, bool done)
{
    Toggler& own = toggler(workspace);
    toggle.serial = ++own.next_serial;
    own.marks.push_back(Mark { toggle.serial, toggle.write.task, done, std::nullopt, {} });
    ++workspace.task_generation;
}

// Queues the write behind those asked for before; it may answer at once.
void queue_write(Workspace& workspace, Toggle toggle)
{
    auto& queue = *toggler(workspace).queue;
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
    toggle.write.change = [done](tavrik_markdown::task_file::TaskFile& file) -> tavrik_common::VoidResult {
        file.completed = done;
        return {};
    };
    if (!prepare_write(workspace, toggle))
        return;
    show_mark(workspace, toggle, done);
    if (!task_ink::reduced_motion())
        workspace.completion_ink.toggles.insert_or_assign(std::move(key), task_ink::ToggleInk::make(done, clock));
    workspace.notify();
    queue_write(workspace, std::move(toggle));
}

void toggle_task_from_menu(Workspace& workspace, const TaskReference& row_task)
{
    Toggle toggle;
    toggle.road = Road::Menu;
    toggle.write.task = row_task;
    // The stored state flips, whatever the row showed.
    toggle.write.change = [](tavrik_markdown::task_file::TaskFile& file) -> tavrik_common::VoidResult {
        file.completed = !file.completed;
        return {};
    };
    if (!prepare_write(workspace, toggle))
        return;
    show_mark(workspace, toggle, !row_task.completed);
    workspace.notify();
    queue_write(workspace, std::move(toggle));
}

void save_inspected_task(Workspace& workspace, std::function<void(Workspace&, bool written)> answered)
{
    auto save = prepare_task_save(workspace);
    if (!save) {
        if (answered)
            answered(workspace, false);
        return;
    }
    Toggle toggle;
    toggle.road = Road::Inspector;
    toggle.write.task = save->task;
    toggle.write.change = save->edit;
    auto shared = std::make_shared<const TaskSave>(std::move(*save));
    toggle.save = shared;
    if (!prepare_write(workspace, toggle)) {
        if (answered)
            answered(workspace, false);
        return;
    }
    toggle.answered = std::move(answered);
    // The inputs now show what is being written: a second save names it,
    // and the task may be left meanwhile.
    workspace.inspector.selected_task = shared->written;
    ++toggler(workspace).saves_waiting;
    workspace.notify();
    queue_write(workspace, std::move(toggle));
}

void add_quick_task(Workspace& workspace)
{
    auto add = prepare_task_add(workspace, [](Workspace& w) { add_quick_task(w); });
    if (!add)
        return;
    Toggler& own = toggler(workspace);
    // A second Return while the same text is on its way adds it once, as
    // the input emptied at once when the add was written in place.
    if (std::find(own.adds_waiting.begin(), own.adds_waiting.end(), add->typed) != own.adds_waiting.end())
        return;
    NotebookSession& open = *workspace.session;
    const std::string title = add->typed.toStdString();
    // Refused before anything is written, the editor's text included.
    if (auto allowed = task_service::check_task_add(open, add->target, title); !allowed) {
        workspace.error = allowed.error().message();
        workspace.notify();
        return;
    }
    Toggle toggle;
    toggle.road = Road::QuickAdd;
    toggle.write.task.root = add->root;
    toggle.write.task.document = add->target;
    toggle.write.add_target = add->target;
    toggle.write.add_title = title;
    toggle.write.single_document = open.single_document();
    if (!prepare_open_write(workspace, open, toggle))
        return;
    own.adds_waiting.push_back(add->typed);
    toggle.add = std::make_shared<const TaskAdd>(std::move(*add));
    queue_write(workspace, std::move(toggle));
}

void install_task_writes(WorkspacePorts& ports)
{
    ports.queued_task_add = [](Workspace& w) { add_quick_task(w); };
    ports.queued_task_save = [](Workspace& w, std::function<void(Workspace&, bool written)> answered) {
        save_inspected_task(w, std::move(answered));
    };
}

std::vector<CompletionMark> completion_marks(const Workspace& workspace)
{
    std::vector<CompletionMark> marks;
    auto* found = workspace.findChild<QObject*>(QString::fromLatin1(Toggler::NAME), Qt::FindDirectChildrenOnly);
    if (auto* own = dynamic_cast<Toggler*>(found))
        for (const Mark& mark : own->marks)
            marks.push_back(CompletionMark { mark.task, mark.done, mark.stored_id });
    return marks;
}

} // namespace tavrik_desktop::workspace::view::task_list
