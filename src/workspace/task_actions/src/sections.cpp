#include "tavrik_desktop/workspace/task_actions/sections.h"

#include "tavrik_core/task_service.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/modal/confirm.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/task_actions/task_actions.h"
#include "tavrik_desktop/workspace/task_places.h"
#include "tavrik_desktop/workspace/web_editor/snapshot.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_notebook/fs_ops.h"
#include "tavrik_paper_dust/paper_dust.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tavrik_desktop::workspace::task_actions {

namespace task_service = tavrik_core::task_service;
using view::paper_dust::Appearing;
using view::paper_dust::Dust;

namespace {

bool same_listed(const TaskReference& a, const TaskReference& b)
{
    return a.id == b.id && same_path(a.root, b.root);
}

// A confirmed removal reaches the workspace as a deferred step: dropped when
// the window or the application has gone meanwhile.
template<typename Step>
void on_confirmation(Workspace& workspace, QWidget& window, const modal::Question& question, Step step)
{
    auto deferred = deferred_step(workspace, std::move(step));
    modal::confirm(&window, &workspace, question, [deferred](Workspace&, QWidget*) { (void)deferred(); });
}

} // namespace

void sort_for_removal(std::vector<TaskReference>& tasks)
{
    // Paths compare component by component (path::compare), which is slow
    // per comparison: each distinct root is ranked once, and the sort then
    // compares ranks.
    std::vector<const std::filesystem::path*> roots;
    std::unordered_map<std::string, std::size_t> rank_of;
    for (const auto& task : tasks)
        if (rank_of.emplace(task.root.native(), 0).second)
            roots.push_back(&task.root);
    std::stable_sort(roots.begin(), roots.end(), [](const auto* a, const auto* b) { return a->compare(*b) < 0; });
    for (std::size_t i = 0; i < roots.size(); ++i)
        rank_of[roots[i]->native()] = i;
    // Equal paths written differently ("a/b" and "a//b") share a rank.
    for (std::size_t i = 1; i < roots.size(); ++i)
        if (roots[i]->compare(*roots[i - 1]) == 0)
            rank_of[roots[i]->native()] = rank_of[roots[i - 1]->native()];

    // The keys beside the position, so the comparisons stay in one small
    // array.
    struct Keyed {
        std::size_t rank;
        bool subtask;
        std::string_view source;
        std::size_t index;
        std::size_t at;
    };
    std::vector<Keyed> order;
    order.reserve(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const TaskReference& task = tasks[i];
        order.push_back({ rank_of[task.root.native()], task.subtask, task.source, task.index, i });
    }
    std::stable_sort(order.begin(), order.end(), [](const Keyed& a, const Keyed& b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        if (a.subtask != b.subtask)
            return a.subtask;
        if (const int by_source = a.source.compare(b.source); by_source != 0)
            return by_source < 0;
        return a.index > b.index;
    });
    std::vector<TaskReference> sorted;
    sorted.reserve(tasks.size());
    for (const Keyed& keyed : order)
        sorted.push_back(std::move(tasks[keyed.at]));
    tasks = std::move(sorted);
}

void show_removed_task(Workspace& workspace, const TaskReference& task, const Dust& dust)
{
    const auto& tasks = workspace.tasks;
    auto listed = std::find_if(tasks.begin(), tasks.end(), [&](const TaskReference& t) { return same_listed(t, task); });
    const std::size_t index = listed == tasks.end() ? task.index : std::size_t(listed - tasks.begin());
    std::optional<std::size_t> document_index;
    const auto& in_document = workspace.document_tasks;
    auto found = std::find_if(
        in_document.begin(), in_document.end(), [&](const TaskReference& t) { return same_listed(t, task); });
    if (found != in_document.end())
        document_index = std::size_t(found - in_document.begin());
    workspace.paper_dust.push_task(task, index, document_index, dust);
}

namespace {

// The positions of a list's tasks by identifier: the first of each
// identifier, and from each position the next with the same identifier, so
// that the first with the same root is found without a walk over the whole
// list (and without a list of its own per identifier).
struct Positions {
    static constexpr std::size_t NONE = std::size_t(-1);
    std::unordered_map<std::string_view, std::size_t> first;
    std::vector<std::size_t> next;
};

Positions positions_of(const std::vector<TaskReference>& tasks)
{
    Positions positions;
    positions.first.reserve(tasks.size());
    positions.next.assign(tasks.size(), Positions::NONE);
    std::unordered_map<std::string_view, std::size_t> last;
    last.reserve(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const auto [at, added] = last.try_emplace(tasks[i].id, i);
        if (added)
            positions.first.emplace(tasks[i].id, i);
        else
            positions.next[std::exchange(at->second, i)] = i;
    }
    return positions;
}

std::optional<std::size_t> first_listed(
    const std::vector<TaskReference>& tasks, const Positions& positions, const TaskReference& task)
{
    const auto found = positions.first.find(task.id);
    if (found == positions.first.end())
        return std::nullopt;
    for (std::size_t i = found->second; i != Positions::NONE; i = positions.next[i])
        if (same_path(tasks[i].root, task.root))
            return i;
    return std::nullopt;
}

// show_removed_task for a whole section: the same rows, each list indexed
// once instead of walked once per task (5,000 removed rows in a board of
// 5,000 tasks were 25 million comparisons on the UI thread), their copies
// (`ghosts`, PaperDust::ghost_of of each removed task) made beforehand.
void show_removed_tasks(
    Workspace& workspace, const SharedTasks& removed, std::vector<TaskReference> ghosts, const Dust& dust)
{
    const Positions listed = positions_of(workspace.tasks);
    const Positions in_document = positions_of(workspace.document_tasks);
    for (std::size_t i = 0; i < removed.size(); ++i) {
        const TaskReference& task = removed[i];
        const std::size_t index = first_listed(workspace.tasks, listed, task).value_or(task.index);
        workspace.paper_dust.push_ghost(
            std::move(ghosts[i]), index, first_listed(workspace.document_tasks, in_document, task), dust);
    }
}

// Where the tasks of one notebook are written off the UI thread: the open
// notebook (a copy of its folder, with the open session's writable flag and
// merge setting) or another notebook opened there, writable unless bound as
// "viewer".
// The lines of the tasks marked done are repaired at their own places and
// at `copies`: the other places the window's newest listing found lines of
// them in, and the open note; none when that listing did not cover the
// notebook, which is then read whole.
struct SectionPlace {
    std::filesystem::path root;
    std::optional<tavrik_notebook::Notebook> open_notebook;
    bool writable = true;
    bool merge = true;
    std::optional<task_service::TaskPlaces> copies = task_service::TaskPlaces();
    // The open note: its repair is saved alone, as a save of the editor's
    // note goes, since the window reads it again afterwards.
    std::optional<tavrik_notebook::NotebookPath> editor_note;
};

// What the writes hand back to the UI thread: the positions of the tasks
// written, in order, and the first failure; then, made on the writer's
// thread too, the tasks written (the list the change announcement shares)
// and for a removal their fading rows' copies, in the same order.
struct SectionOutcome {
    std::vector<std::size_t> done;
    std::optional<std::string> failure;
    std::shared_ptr<const std::vector<TaskReference>> written;
    std::vector<TaskReference> ghosts;
};

// The UI thread's share of the answer, made ahead: thousands of tasks are
// not copied when all were written.
void ready_answer(
    SectionOutcome& outcome, const std::shared_ptr<const std::vector<TaskReference>>& tasks, bool removing)
{
    if (outcome.done.size() == tasks->size()) {
        outcome.written = tasks;
    } else {
        std::vector<TaskReference> partly;
        partly.reserve(outcome.done.size());
        for (std::size_t i : outcome.done)
            partly.push_back((*tasks)[i]);
        outcome.written = std::make_shared<const std::vector<TaskReference>>(std::move(partly));
    }
    if (removing) {
        outcome.ghosts.reserve(outcome.written->size());
        for (const auto& task : *outcome.written)
            outcome.ghosts.push_back(view::paper_dust::PaperDust::ghost_of(task));
    }
}

// A section command on its way; a second one meanwhile is dropped, as a
// command is while a sync runs.
class SectionRun final : public QObject {
public:
    explicit SectionRun(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("task-section-run")); }
};

bool section_running(Workspace& workspace)
{
    return workspace.findChild<QObject*>(QStringLiteral("task-section-run"), Qt::FindDirectChildrenOnly) != nullptr;
}

// The writes of a section command, on a background thread, under the
// notebook I/O lock a step at a time, so other writers (a save on the UI
// thread) wait at most one step: the removals from one note or task body,
// which are saved together; the longer steps (the identifiers given to the
// lines of a note, the tasks of a notebook marked done, which are written
// together with one flush for many task files, the repair) let them in
// every few milliseconds. Each notebook is opened once; the lines of the
// tasks marked done are repaired once per notebook at the end.
//
// `stop` is set when the application quits: no further task is begun, the
// lines of those already marked are still repaired (so that no task file
// and its lines disagree), and the command ends there.
SectionOutcome write_section(const std::vector<TaskReference>& tasks, const std::vector<SectionPlace>& places,
    const std::vector<std::size_t>& place_of, bool removing, const std::atomic<bool>& stop)
{
    SectionOutcome outcome;
    const auto stopped = [&stop] { return stop.load(std::memory_order_relaxed); };
    // Each folder swept for crash leftovers once, not once per task file
    // written into it (the tasks folder holds a file per task).
    tavrik_notebook::fs_ops::SweepOnce sweep_once;
    std::vector<std::optional<NotebookSession>> sessions(places.size());
    std::vector<std::optional<task_service::TaskBatch>> batches(places.size());
    std::vector<std::vector<tavrik_markdown::task_file::TaskFile>> saved(places.size());
    // The own places of the tasks in `saved`, each once.
    std::vector<task_service::TaskPlaces> own(places.size());
    std::vector<std::unordered_set<std::string>> own_seen(places.size());
    const auto open_place = [&](std::size_t at) -> tavrik_core::CoreResult<void> {
        if (batches[at])
            return {};
        const SectionPlace& place = places[at];
        auto notebook = place.open_notebook ? tavrik_common::Result<tavrik_notebook::Notebook>(*place.open_notebook)
                                            : tavrik_notebook::Notebook::open(place.root);
        if (!notebook)
            return tavrik_core::CoreError(std::move(notebook).error());
        // The tree is not needed for writing tasks: no scan.
        auto session = NotebookSession::from_notebook(std::move(notebook).value(), tavrik_core::FirstScan::Later);
        if (!session)
            return tavrik_core::CoreError(std::move(session).error());
        session->set_writable(place.writable);
        session->set_merge_on_save(place.merge);
        sessions[at].emplace(std::move(session).value());
        batches[at].emplace(*sessions[at]);
        return {};
    };
    // A long step holds the lock a few milliseconds at a time: between two
    // files it lets the others waiting for it have their turn.
    using Clock = std::chrono::steady_clock;
    std::optional<sync::NotebookIoGuard> guard;
    Clock::time_point since;
    const auto hold = [&] {
        guard.emplace();
        since = Clock::now();
    };
    const auto take_turns = [&] {
        if (Clock::now() - since < std::chrono::milliseconds(8))
            return;
        guard.reset();
        hold();
    };

    // The lines without an identifier get theirs first, each note's in one
    // save: one at a time, each save of the note would make over the task
    // files of the tasks before them. A task whose line could not take one
    // keeps its positional identifier and meets what is wrong below.
    std::vector<TaskReference> marking;
    if (!removing) {
        marking = tasks;
        for (std::size_t at = 0; at < places.size() && !stopped(); ++at) {
            std::vector<std::size_t> members;
            for (std::size_t i = 0; i < marking.size(); ++i)
                if (place_of[i] == at && marking[i].positional())
                    members.push_back(i);
            if (members.empty())
                continue;
            hold();
            if (!open_place(at)) {
                guard.reset();
                continue;
            }
            std::vector<TaskReference> given;
            given.reserve(members.size());
            for (std::size_t i : members)
                given.push_back(marking[i]);
            auto assigned = batches[at]->assign_ids(std::move(given), [&] {
                take_turns();
                return !stopped();
            });
            guard.reset();
            for (std::size_t k = 0; k < members.size(); ++k)
                marking[members[k]] = std::move(assigned.references[k]);
        }
    }

    const std::span<const TaskReference> all(tasks);
    const std::span<const TaskReference> marked(marking);
    for (std::size_t i = 0; i < tasks.size();) {
        if (stopped())
            break;
        const std::size_t at = place_of[i];
        // The tasks of one notebook go together: the removals from one note
        // in one save, the tasks marked done in one batch of writes.
        const std::size_t same_place
            = std::size_t(std::find_if(place_of.begin() + std::ptrdiff_t(i), place_of.end(),
                              [at](std::size_t other) { return other != at; })
                - place_of.begin()) - i;
        std::size_t count = same_place;
        if (removing)
            count = task_service::TaskBatch::owner_run(all.subspan(i, same_place));
        std::size_t written = 0;
        std::optional<std::string> failure;
        bool stopped_there = false;
        if (removing) {
            auto step = sync::lock_notebook_io();
            if (auto opened = open_place(at); !opened) {
                failure = opened.error().message();
            } else {
                auto removal = batches[at]->remove(all.subspan(i, count));
                written = removal.removed;
                if (removal.failure)
                    failure = removal.failure->message();
            }
        } else {
            // Held a few milliseconds at a time: thousands of task files are
            // read and written here.
            hold();
            if (auto opened = open_place(at); !opened) {
                failure = opened.error().message();
            } else {
                auto changes = batches[at]->save_changes(marked.subspan(i, count),
                    [](auto& record) -> tavrik_common::VoidResult {
                        record.completed = true;
                        return {};
                    },
                    [&] {
                        take_turns();
                        return !stopped();
                    });
                written = changes.saved.size();
                stopped_there = changes.stopped;
                if (changes.failure)
                    failure = changes.failure->message();
                for (std::size_t k = 0; k < written; ++k) {
                    saved[at].push_back(std::move(changes.saved[k]));
                    auto place = task_service::own_place(marking[i + k]);
                    for (auto& note : place.notes)
                        if (own_seen[at].insert("n" + note.text()).second)
                            own[at].notes.push_back(std::move(note));
                    for (auto& file : place.task_files)
                        if (own_seen[at].insert("t" + file).second)
                            own[at].task_files.push_back(std::move(file));
                }
            }
            guard.reset();
        }
        for (std::size_t k = 0; k < written; ++k)
            outcome.done.push_back(i + k);
        if (failure) {
            outcome.failure = std::move(failure);
            break;
        }
        if (stopped_there)
            break;
        i += count;
    }
    for (std::size_t at = 0; at < places.size(); ++at) {
        if (saved[at].empty())
            continue;
        // The repair reads the notes the lines lie in, or every note of the
        // notebook where the listing did not say: between two files it
        // lets the others in.
        hold();
        auto repaired = [&] {
            if (!places[at].copies)
                return task_service::repair_references(
                    sessions[at]->notebook(), saved[at], take_turns, places[at].editor_note);
            task_service::TaskPlaces where = std::move(own[at]);
            where.notes.insert(where.notes.end(), places[at].copies->notes.begin(), places[at].copies->notes.end());
            where.task_files.insert(
                where.task_files.end(), places[at].copies->task_files.begin(), places[at].copies->task_files.end());
            return task_service::repair_references(
                sessions[at]->notebook(), saved[at], where, take_turns, places[at].editor_note);
        }();
        guard.reset();
        if (!repaired && !outcome.failure)
            outcome.failure = repaired.error().message();
    }
    return outcome;
}

// The end of a section command on the UI thread: what was written is
// announced, removed rows fade together, the lists reload and a failure is
// named.
void finish_section(Workspace& workspace, SectionOutcome outcome, bool removing,
    std::optional<std::filesystem::path> open_root)
{
    const SharedTasks changed(outcome.written);
    if (!changed.empty())
        broadcast_task_changes(workspace, changed, removing);
    if (removing && !changed.empty()) {
        // One instant for the whole command: the rows fade together.
        const Dust dust = Dust::make(Appearing::No, *workspace.ports().dust_clock);
        show_removed_tasks(workspace, changed, std::move(outcome.ghosts), dust);
    }
    // Inspector edits begun while the tasks were written are the user's:
    // they stay, and their save meets the change as any save does.
    if (!task_is_dirty(workspace))
        workspace.inspector.selected_task.reset();
    workspace.error.reset();
    // The open notebook read again, its open document too, off the UI
    // thread; still the notebook the tasks were written in.
    if (open_root && !changed.empty() && workspace.session && same_path(workspace.session->notebook().root(), *open_root))
        navigation::refresh_notebook_now(workspace);
    refresh_tasks(workspace);
    if (outcome.failure)
        workspace.error
            = std::string(locale::tr("Nie udało się zakończyć operacji dla wszystkich zadań")) + ": " + *outcome.failure;
    workspace.notify();
}

} // namespace

void apply_task_section(Workspace& workspace, std::vector<TaskReference> tasks, SectionAction action)
{
    if (tasks.empty() || !can_leave_task(workspace) || section_running(workspace))
        return;
    const bool removing = action == SectionAction::Remove;
    if (removing)
        sort_for_removal(tasks);

    // The places the tasks are written in, each notebook once.
    std::vector<SectionPlace> places;
    std::vector<std::size_t> place_of;
    place_of.reserve(tasks.size());
    std::optional<std::filesystem::path> open_root;
    bool open_dirty = false;
    for (const auto& task : tasks) {
        NotebookSession* open = open_session_of(workspace, task);
        auto found = std::find_if(places.begin(), places.end(), [&](const SectionPlace& place) {
            return same_path(place.root, task.root) && place.open_notebook.has_value() == (open != nullptr);
        });
        if (found == places.end()) {
            SectionPlace place;
            place.root = task.root;
            if (open) {
                place.open_notebook = open->notebook();
                place.writable = open->writable();
                place.merge = open->merge_on_save();
                open_root = open->notebook().root();
                open_dirty = open->editor() && open->editor()->dirty();
                // A copy of a line may have been typed into the open note
                // since the listing.
                if (open->editor() && open->editor()->document.path().is_markdown()) {
                    place.copies->notes.push_back(open->editor()->document.path());
                    place.editor_note = open->editor()->document.path();
                }
            } else {
                place.writable = workspace.sync_config.writable(task.root);
            }
            places.push_back(std::move(place));
            found = places.end() - 1;
        }
        place_of.push_back(std::size_t(found - places.begin()));
        // A line without an identifier has no copies.
        if (found->copies && !task.positional()) {
            if (auto copies = listed_places(workspace, task)) {
                found->copies->notes.insert(found->copies->notes.end(), copies->notes.begin(), copies->notes.end());
                found->copies->task_files.insert(
                    found->copies->task_files.end(), copies->task_files.begin(), copies->task_files.end());
            } else {
                found->copies.reset();
            }
        }
    }

    // The open note's unsaved text reaches the disk first, as the task
    // service saves it before it writes a task of the open notebook; a
    // failure there is the first task's.
    if (open_dirty && workspace.session->writable()) {
        auto saved = [&] {
            auto guard = sync::lock_notebook_io();
            return workspace.session->save_editor_before_leaving();
        }();
        if (!saved) {
            SectionOutcome outcome;
            outcome.failure = saved.error().message();
            finish_section(workspace, std::move(outcome), removing, std::nullopt);
            return;
        }
    }

    auto* run = new SectionRun(&workspace);
    QPointer<Workspace> weak(&workspace);
    auto shared = std::make_shared<const std::vector<TaskReference>>(std::move(tasks));
    // The end of the application waits for the writes: once it quits they
    // stop between two tasks, so that a quit or a termination signal ends
    // the process in a bounded time. The stop is the application's, not the
    // window's: a window closed meanwhile leaves its command running.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto on_quit = std::make_shared<QMetaObject::Connection>();
    if (auto* application = QCoreApplication::instance())
        *on_quit = QObject::connect(
            application, &QCoreApplication::aboutToQuit, application, [stop] { stop->store(true); });
    workspace.ports().run_task_section([weak, run = QPointer<SectionRun>(run), shared, places = std::move(places),
                                           place_of = std::move(place_of), removing, open_root, stop,
                                           on_quit]() -> std::function<void()> {
        SectionOutcome outcome;
        // Off the UI thread nothing may escape.
        try {
            outcome = write_section(*shared, places, place_of, removing, *stop);
            ready_answer(outcome, shared, removing);
        } catch (const std::exception& failure) {
            outcome.failure = failure.what();
        }
        // The answer runs once; it hands its outcome on rather than copy it.
        auto answer = std::make_shared<SectionOutcome>(std::move(outcome));
        return [weak, run, answer, removing, open_root, on_quit] {
            QObject::disconnect(*on_quit);
            delete run.data();
            if (!weak)
                return;
            finish_section(*weak, std::move(*answer), removing, open_root);
        };
    });
}

void complete_task_section(Workspace& workspace, QWidget&, std::vector<TaskReference> tasks)
{
    if (workspace.sync_running || tasks.empty())
        return;
    web_editor::with_web_snapshot_mode(workspace, true, [tasks = std::move(tasks)](Workspace& w) mutable {
        apply_task_section(w, std::move(tasks), SectionAction::Complete);
    });
}

void confirm_task_section_removal(Workspace& workspace, QWidget& window, std::vector<TaskReference> tasks)
{
    if (tasks.empty() || workspace.ports().modal_open() || workspace.sync_running)
        return;
    QPointer<QWidget> owner(&window);
    web_editor::with_web_snapshot_mode(workspace, true, [owner, tasks = std::move(tasks)](Workspace& w) mutable {
        if (!can_leave_task(w) || w.ports().modal_open() || !owner)
            return;
        const auto question = modal::prompts::task_section_removal(tasks.size());
        on_confirmation(w, *owner, question, [tasks = std::move(tasks)](Workspace& confirmed) mutable {
            apply_task_section(confirmed, std::move(tasks), SectionAction::Remove);
        });
    });
}

void confirm_task_removal(Workspace& workspace, QWidget& window)
{
    if (!workspace.inspector.selected_task)
        return;
    const TaskReference task = *workspace.inspector.selected_task;
    if (workspace.ports().modal_open() || !can_leave_task(workspace))
        return;
    // The title goes in as written: the prompt shows plain text.
    const auto question = modal::prompts::task_removal(QString::fromStdString(task.title));
    on_confirmation(workspace, window, question, [task](Workspace& confirmed) { remove_task(confirmed, task); });
}

void remove_task(Workspace& workspace, const TaskReference& task)
{
    auto removed = with_task_session(
        workspace, task, [&](NotebookSession& session) { return task_service::remove_task(session, task); });
    if (!removed) {
        workspace.error = removed.error().message();
        workspace.notify();
        return;
    }
    broadcast_task_changes(workspace, { task }, true);
    show_removed_task(workspace, task, Dust::make(Appearing::No, *workspace.ports().dust_clock));
    workspace.inspector.selected_task.reset();
    workspace.error.reset();
    // The line's owner was written (its note, its parent's task file or its
    // canvas), after the open note's unsaved text; the task's file stays.
    const task_service::TaskPlaces owner = task_service::own_place(task);
    task_service::NamedChanges changed { owner.notes, owner.task_files };
    if (task.document.is_document())
        changed.documents.push_back(task.document);
    if (workspace.session && workspace.session->editor())
        changed.documents.push_back(workspace.session->editor()->document.path());
    refresh_tasks(workspace, task.root, changed);
    workspace.notify();
}

} // namespace tavrik_desktop::workspace::task_actions
