// The section commands (offscreen).
//
// Completing and then removing a section of 200 tasks, all in one note of a
// 2,000-note notebook (BM_SectionCommands), beside 200 task-service updates
// and 200 removals of the same tasks alone (BM_ServiceAlone) in the same run.
// Each update alone rewrites the task's lines in every note and lists the
// notebook again, each removal lists it again; the commands do both once
// for the whole section, so they must take under a third of the service
// alone, what is left being the files' writes (with 5,000 tasks in 10,000
// notes, one pass a task stalled the window for minutes). The listing a
// refresh starts runs on the background executor in the application, so
// here it is not run. Here the commands' writes run in place, on the
// benchmark's thread, as they all ran on the UI thread before they moved to
// a background thread: "longest_stall_ms" is the longest single command
// seen, the stall the window had then. The removal order of 5,000 tasks
// (BM_RemovalSort5000): under 2 ms.
//
// BM_SectionWithoutIds/<lines>: marking done a section of lines without
// identifiers (a note another program wrote) in the same notebook, the
// command in place; BM_SectionWithoutIdsOneByOne/<lines> beside it is the
// road it went before, each line given its identifier with a save of the
// note of its own, which also made over the files of the lines before it
// (5,000 such lines never finished; so it runs only up to 400).
//
// BM_MarkDone5000OneByOne/<notebook notes>/<section notes>/<with files> and
// BM_MarkDone5000Together with the same arguments, in the same run: marking
// 5,000 tasks done, in one note or spread over 500, of a notebook of
// 10,000 notes (or 100,000 with TAVRIK_BENCH_HUGE set), their task files
// there already or not yet made, the way a section command writes them
// (then the repair of their lines, over their own notes). The one-by-one
// road saves each task alone (TaskBatch::save_change: each task file
// flushed with its history version, each note read again per task); the
// other writes them together (TaskBatch::save_changes: one flush for many
// files, each note read once). The same folders, the same state before
// each road; "writes_ms" and "repair_ms" split the time between the task
// files and the lines (one save per note, each with its own flushes).
//
// BM_Section5000OffThread: marking done, then removing, a section of 5,000
// tasks in one note of a 10,000-note notebook the way the application runs
// it: the writes on a background thread, the window's event loop waiting
// meanwhile, the board listing the section; "longest_ui_stall_ms" is the
// longest the UI thread did not answer (bench/ui_stall.h), goal under 16 ms;
// the time is the whole command. The section's lists, which the board holds
// before the user picks a command, are made before the probe starts. On a
// shared machine that figure also holds the UI thread's waits for a
// processor other processes held; "longest_ui_stall_own_ms" is the longest
// stall without them, the window's own. BM_Section5000InPlace is the same work in place, the road the
// window was frozen on (about 76 s when last measured that way); it runs
// only when TAVRIK_BENCH_SLOW is set.
#include "scratch_window.h"
#include "ui_stall.h"

#include "tavrik_core/task_service.h"
#include "tavrik_desktop/workspace/task_actions/sections.h"
#include "tavrik_notebook/fs_ops.h"
#include "tavrik_platform/file.h"
#include "tavrik_markdown/tasks.h"
#include "tavrik_storage/document.h"
#include "tavrik_storage/tasks.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

using namespace tavrik_desktop::workspace;
namespace fs = std::filesystem;
namespace task_service = tavrik_core::task_service;

namespace {

const char* NAME = "task-actions-bench";
constexpr int NOTES = 2000;
constexpr int SECTION = 200;

std::string task_id(int i) { return "tsk_bench" + std::to_string(i); }

fs::path notebook(const char* name = "Open", int notes = NOTES)
{
    const fs::path root = bench_support::scratch_folder(NAME) / name;
    if (!fs::exists(root)) {
        for (int folder = 0; folder < 20; ++folder) {
            const fs::path dir = root / ("Folder " + std::to_string(folder));
            fs::create_directories(dir);
            for (int note = 0; note < notes / 20; ++note)
                std::ofstream(dir / ("Note " + std::to_string(note) + ".md"))
                    << "# Note " << note << "\n\nSome text of the note, a [link](Other.md) and a list:\n\n- one\n- two\n";
        }
    }
    return fs::canonical(root);
}

// The note of the section's tasks, written afresh.
void write_section_note(const fs::path& root, int section = SECTION)
{
    std::ofstream out(root / "Section.md");
    out << "# Section\n\n";
    for (int i = 0; i < section; ++i)
        out << "- [ ] Task " << i << " <!-- tavrik:task {\"v\":3,\"id\":\"" << task_id(i) << "\"} -->\n";
}

// The section's tasks as the board lists them.
std::vector<TaskReference> section_tasks(const fs::path& root, bool completed, int section = SECTION)
{
    std::vector<TaskReference> tasks;
    for (int i = 0; i < section; ++i) {
        TaskReference task;
        task.root = root;
        task.id = task_id(i);
        task.title = "Task " + std::to_string(i);
        task.completed = completed;
        task.document = tavrik_notebook::NotebookPath::make("Section.md").value();
        task.source = "Section.md";
        task.index = std::size_t(i);
        tasks.push_back(std::move(task));
    }
    return tasks;
}

// The commands' writes in place, or on a thread of their own with the
// answer queued to the UI thread, as the application's executor does.
enum class Writes { InPlace, OnThread };
// The commands whose answer the UI thread has applied.
int answered = 0;

std::unique_ptr<Workspace> workspace(const fs::path& root, Writes writes = Writes::InPlace)
{
    bench_support::ensure_application(NAME);
    WorkspacePorts ports;
    ports.after = [](std::chrono::milliseconds, std::function<void()>) { return PendingTask(); };
    ports.preferences_path = [] { return std::optional(bench_support::preferences_file(NAME)); };
    ports.system_locale = [] { return QStringLiteral("pl_PL"); };
    ports.run_in_background = [](BackgroundJob) {};
    ports.run_listing = [](BackgroundJob) {};
    ports.run_walk = [](BackgroundJob) {};
    if (writes == Writes::InPlace) {
        ports.run_task_section = [](BackgroundJob job) {
            if (auto answer = job())
                answer();
        };
    } else {
        ports.run_task_section = [](BackgroundJob job) {
            std::thread([job = std::move(job)] {
                auto answer = job();
                QMetaObject::invokeMethod(QCoreApplication::instance(), [answer] {
                    if (answer)
                        answer();
                    ++answered;
                }, Qt::QueuedConnection);
            }).detach();
        };
    }
    WindowWiring wiring;
    wiring.ports = std::move(ports);
    return Workspace::create(WindowTarget { WindowTarget::Main { root, false } }, false, std::move(wiring));
}

void BM_SectionCommands(benchmark::State& state)
{
    const fs::path root = notebook();
    write_section_note(root);
    auto w = workspace(root);
    const auto open = section_tasks(root, false);
    const auto done = section_tasks(root, true);
    double longest = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        write_section_note(root);
        if (!w->session->refresh())
            state.SkipWithError("the notebook did not refresh");
        state.ResumeTiming();
        for (auto action : { task_actions::SectionAction::Complete, task_actions::SectionAction::Remove }) {
            const auto start = std::chrono::steady_clock::now();
            task_actions::apply_task_section(*w, action == task_actions::SectionAction::Complete ? open : done, action);
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            longest = std::max(longest, took.count());
            if (w->error)
                state.SkipWithError(w->error->c_str());
        }
    }
    state.counters["longest_stall_ms"] = longest;
}
BENCHMARK(BM_SectionCommands)->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr int BIG_NOTES = 10000;
// TAVRIK_BENCH_SECTION sets another size, for a quicker look.
const int BIG_SECTION = std::getenv("TAVRIK_BENCH_SECTION") ? std::atoi(std::getenv("TAVRIK_BENCH_SECTION")) : 5000;

// The section as the board lists it before each command, made before the
// probe starts: the window has its lists already when the user picks a
// command.
struct BigSection {
    SharedTasks open;
    SharedTasks done;
};

BigSection big_section(const fs::path& root)
{
    return { section_tasks(root, false, BIG_SECTION), section_tasks(root, true, BIG_SECTION) };
}

// Both commands over the 5,000 tasks; false when one failed.
bool run_big_section(benchmark::State& state, Workspace& w, const BigSection& section, bool wait_for_answer)
{
    for (auto action : { task_actions::SectionAction::Complete, task_actions::SectionAction::Remove }) {
        const int before = answered;
        const SharedTasks& tasks = action == task_actions::SectionAction::Complete ? section.open : section.done;
        // The board lists the section, as it does when the user picks its
        // command: the removed rows are looked up in its list.
        w.tasks = tasks;
        task_actions::apply_task_section(w, tasks, action);
        // The command has ended once the window was told (its last step).
        // Asleep until an event comes, as the window's loop waits: a loop
        // that polls without sleeping keeps a core busy and is itself held
        // off the processor on a loaded machine, for up to a quarter of a
        // second at a time, which the probe counted as the window's stall.
        while (wait_for_answer && answered == before)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (w.error) {
            state.SkipWithError(w.error->c_str());
            return false;
        }
    }
    return true;
}

void BM_Section5000OffThread(benchmark::State& state)
{
    const fs::path root = notebook("Big", BIG_NOTES);
    auto w = workspace(root, Writes::OnThread);
    const BigSection section = big_section(root);
    bench_support::UiStallProbe probe;
    double longest = 0.0;
    double own = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        write_section_note(root, BIG_SECTION);
        fs::remove_all(root / ".tavrik" / "tasks");
        if (!w->session->refresh())
            state.SkipWithError("the notebook did not refresh");
        QCoreApplication::processEvents();
        probe.restart();
        state.ResumeTiming();
        if (!run_big_section(state, *w, section, true))
            break;
        longest = std::max(longest, probe.longest_ms());
        own = std::max(own, probe.longest_own_ms());
    }
    state.counters["longest_ui_stall_ms"] = longest;
    state.counters["longest_ui_stall_own_ms"] = own;
}
BENCHMARK(BM_Section5000OffThread)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Section5000InPlace(benchmark::State& state)
{
    if (!std::getenv("TAVRIK_BENCH_SLOW")) {
        state.SkipWithError("set TAVRIK_BENCH_SLOW to run the road of minutes");
        for (auto _ : state) {
        }
        return;
    }
    const fs::path root = notebook("Big", BIG_NOTES);
    auto w = workspace(root, Writes::InPlace);
    const BigSection section = big_section(root);
    for (auto _ : state) {
        state.PauseTiming();
        write_section_note(root, BIG_SECTION);
        fs::remove_all(root / ".tavrik" / "tasks");
        if (!w->session->refresh())
            state.SkipWithError("the notebook did not refresh");
        state.ResumeTiming();
        if (!run_big_section(state, *w, section, false))
            break;
    }
}
BENCHMARK(BM_Section5000InPlace)->Unit(benchmark::kMillisecond)->Iterations(1);

// How many notes the marking benchmarks' notebook has: 100,000 with
// TAVRIK_BENCH_HUGE set.
int marking_notebook_notes()
{
    return std::getenv("TAVRIK_BENCH_HUGE") ? 100000 : BIG_NOTES;
}

// The notebook of the marking benchmarks, of `notes` notes.
fs::path marking_notebook(int notes)
{
    return notebook(notes == BIG_NOTES ? "Big" : "Huge", notes);
}

// Takes away what write_marking_section wrote, and the task files.
void clear_marking_section(const fs::path& root)
{
    fs::remove(root / "Section.md");
    fs::remove_all(root / "Spread");
    fs::remove_all(root / ".tavrik");
}

// The notes the tasks are in, each once, in the tasks' order.
task_service::TaskPlaces marking_places(const std::vector<TaskReference>& tasks)
{
    task_service::TaskPlaces own;
    for (const auto& task : tasks)
        if (own.notes.empty() || own.notes.back() != task.document)
            own.notes.push_back(task.document);
    return own;
}

// The notes of a section of 5,000 tasks: "Section.md" alone, or "Spread/Note
// <n>.md" of 10 tasks each; the tasks as the board lists them.
std::vector<TaskReference> write_marking_section(const fs::path& root, int notes)
{
    constexpr int TASKS = 5000;
    std::vector<TaskReference> tasks;
    fs::create_directories(root / "Spread");
    for (int n = 0; n < notes; ++n) {
        const std::string name = notes == 1 ? "Section.md" : "Spread/Note " + std::to_string(n) + ".md";
        std::ofstream out(root / name);
        out << "# Section\n\n";
        const int per_note = TASKS / notes;
        for (int k = 0; k < per_note; ++k) {
            const int i = n * per_note + k;
            out << "- [ ] Task " << i << " <!-- tavrik:task {\"v\":3,\"id\":\"" << task_id(i) << "\"} -->\n";
            TaskReference task;
            task.root = root;
            task.id = task_id(i);
            task.title = "Task " + std::to_string(i);
            task.document = tavrik_notebook::NotebookPath::make(std::string_view(name)).value();
            task.source = name;
            task.index = std::size_t(k);
            tasks.push_back(std::move(task));
        }
    }
    return tasks;
}

enum class Road { OneByOne, Together };

// How long the last mark_done wrote the task files, and repaired the lines.
double writes_ms = 0;
double repair_ms = 0;

// Marks the section done on `road`, then repairs the lines over the notes;
// false when a step failed.
bool mark_done(const fs::path& root, const std::vector<TaskReference>& tasks, Road road)
{
    const auto start = std::chrono::steady_clock::now();
    auto session = tavrik_core::NotebookSession::open(root);
    if (!session)
        return false;
    tavrik_notebook::fs_ops::SweepOnce sweep_once;
    task_service::TaskBatch batch(*session);
    const auto tick = [](auto& record) -> tavrik_common::VoidResult {
        record.completed = true;
        return {};
    };
    std::vector<tavrik_markdown::task_file::TaskFile> saved;
    if (road == Road::OneByOne) {
        for (const auto& task : tasks) {
            auto changed = batch.save_change(task, tick);
            if (!changed)
                return false;
            saved.push_back(std::move(changed).value());
        }
    } else {
        auto changes = batch.save_changes(tasks, tick);
        if (changes.failure || changes.saved.size() != tasks.size())
            return false;
        saved = std::move(changes.saved);
    }
    const auto written = std::chrono::steady_clock::now();
    writes_ms = std::chrono::duration<double, std::milli>(written - start).count();
    const task_service::TaskPlaces own = marking_places(tasks);
    const bool repaired = bool(task_service::repair_references(session->notebook(), saved, own, {}));
    repair_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - written).count();
    return repaired;
}

void mark_done_bench(benchmark::State& state, Road road)
{
    const int notebook_notes = int(state.range(0));
    const fs::path root = marking_notebook(notebook_notes);
    for (auto _ : state) {
        state.PauseTiming();
        clear_marking_section(root);
        const auto tasks = write_marking_section(root, int(state.range(1)));
        if (state.range(2)) {
            // As the application left them: made when the lines were saved.
            std::string last;
            for (const auto& task : tasks) {
                if (task.source == last)
                    continue;
                last = task.source;
                auto text = tavrik_platform::read_regular_file(root / task.source);
                if (!text || !tavrik_storage::tasks::commit_references(root, *text))
                    state.SkipWithError("the task files were not made");
            }
        }
        state.ResumeTiming();
        if (!mark_done(root, tasks, road))
            state.SkipWithError("a task was not marked done");
    }
    state.counters["writes_ms"] = writes_ms;
    state.counters["repair_ms"] = repair_ms;
    clear_marking_section(root);
}

void BM_MarkDone5000OneByOne(benchmark::State& state) { mark_done_bench(state, Road::OneByOne); }
void BM_MarkDone5000Together(benchmark::State& state) { mark_done_bench(state, Road::Together); }

void mark_done_arguments(benchmark::internal::Benchmark* bench)
{
    const int notebook_notes = marking_notebook_notes();
    for (int with_files : { 1, 0 })
        for (int notes : { 1, 500 })
            bench->Args({ notebook_notes, notes, with_files });
}
BENCHMARK(BM_MarkDone5000OneByOne)->Unit(benchmark::kMillisecond)->Iterations(1)->Apply(mark_done_arguments);
BENCHMARK(BM_MarkDone5000Together)->Unit(benchmark::kMillisecond)->Iterations(1)->Apply(mark_done_arguments);

// BM_Repair5000/<notebook notes>/<section notes>/<road>: the repair alone
// of the lines of 5,000 tasks marked done (their files already saying so),
// in one note or spread over 500, of the same notebook: road 0 saves each
// note on its own (OpenDocument::save: the note and its version each
// flushed), road 1 is repair_references, which saves them together with one
// flush. The same state before each road, in the same run.
bool repair_note_by_note(const tavrik_notebook::Notebook& notebook, const std::vector<TaskReference>& tasks,
    const std::vector<tavrik_markdown::task_file::TaskFile>& saved)
{
    std::vector<const tavrik_markdown::task_file::TaskFile*> trying;
    for (const auto& task : saved)
        trying.push_back(&task);
    std::string last;
    for (const auto& task : tasks) {
        if (task.source == last)
            continue;
        last = task.source;
        auto document = tavrik_storage::OpenDocument::read(notebook, task.document);
        if (!document)
            return false;
        if (auto repaired = tavrik_markdown::tasks::update_task_references(document->text(), trying))
            if (!document->save(notebook, *repaired))
                return false;
    }
    return true;
}

void BM_Repair5000(benchmark::State& state)
{
    const int notebook_notes = int(state.range(0));
    const fs::path root = marking_notebook(notebook_notes);
    for (auto _ : state) {
        state.PauseTiming();
        clear_marking_section(root);
        const auto tasks = write_marking_section(root, int(state.range(1)));
        std::vector<tavrik_markdown::task_file::TaskFile> saved;
        for (const auto& task : tasks)
            saved.push_back(tavrik_markdown::task_file::TaskFile::make(task.id, task.title, true));
        if (!tavrik_storage::tasks::create_many(root, saved))
            state.SkipWithError("the task files were not made");
        auto opened = tavrik_notebook::Notebook::open(root);
        tavrik_notebook::fs_ops::SweepOnce sweep_once;
        const task_service::TaskPlaces own = marking_places(tasks);
        state.ResumeTiming();
        const bool repaired = state.range(2) == 0 ? repair_note_by_note(*opened, tasks, saved)
                                                  : bool(task_service::repair_references(*opened, saved, own, {}));
        if (!repaired)
            state.SkipWithError("the repair failed");
    }
    clear_marking_section(root);
}

void repair_arguments(benchmark::internal::Benchmark* bench)
{
    const int notebook_notes = marking_notebook_notes();
    for (int notes : { 1, 500 })
        for (int road : { 0, 1 })
            bench->Args({ notebook_notes, notes, road });
}
BENCHMARK(BM_Repair5000)->Unit(benchmark::kMillisecond)->Iterations(3)->Apply(repair_arguments);

// The note of the section's lines, without identifiers, written afresh.
void write_plain_section(const fs::path& root, int lines)
{
    std::ofstream out(root / "Plain.md");
    out << "# Plain\n\n";
    for (int i = 0; i < lines; ++i)
        out << "- [ ] Plain task " << i << "\n";
}

std::vector<TaskReference> plain_section(const fs::path& root)
{
    auto session = tavrik_core::NotebookSession::open(root);
    auto listed = task_service::list(*session);
    std::vector<TaskReference> tasks;
    for (auto& task : *listed)
        if (task.source == "Plain.md")
            tasks.push_back(std::move(task));
    return tasks;
}

void BM_SectionWithoutIds(benchmark::State& state)
{
    const fs::path root = notebook();
    auto w = workspace(root);
    for (auto _ : state) {
        state.PauseTiming();
        write_plain_section(root, int(state.range(0)));
        fs::remove_all(root / ".tavrik");
        const auto tasks = plain_section(root);
        if (!w->session->refresh())
            state.SkipWithError("the notebook did not refresh");
        state.ResumeTiming();
        task_actions::apply_task_section(*w, tasks, task_actions::SectionAction::Complete);
        if (w->error)
            state.SkipWithError(w->error->c_str());
    }
    fs::remove(root / "Plain.md");
}
BENCHMARK(BM_SectionWithoutIds)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(100)->Arg(400)->Arg(5000);

void BM_SectionWithoutIdsOneByOne(benchmark::State& state)
{
    const fs::path root = notebook();
    for (auto _ : state) {
        state.PauseTiming();
        write_plain_section(root, int(state.range(0)));
        fs::remove_all(root / ".tavrik");
        const auto tasks = plain_section(root);
        auto session = tavrik_core::NotebookSession::open(root);
        state.ResumeTiming();
        tavrik_notebook::fs_ops::SweepOnce sweep_once;
        task_service::TaskBatch batch(*session);
        std::vector<tavrik_markdown::task_file::TaskFile> saved;
        for (const auto& task : tasks) {
            auto changed = batch.save_change(task, [](auto& record) -> tavrik_common::VoidResult {
                record.completed = true;
                return {};
            });
            if (!changed) {
                state.SkipWithError(changed.error().message().c_str());
                break;
            }
            saved.push_back(std::move(changed).value());
        }
        if (!task_service::repair_references(session->notebook(), saved))
            state.SkipWithError("the repair failed");
    }
    fs::remove(root / "Plain.md");
}
BENCHMARK(BM_SectionWithoutIdsOneByOne)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(100)->Arg(400);

void BM_ServiceAlone(benchmark::State& state)
{
    const fs::path root = notebook();
    auto open = section_tasks(root, false);
    auto done = section_tasks(root, true);
    task_actions::sort_for_removal(done);
    for (auto _ : state) {
        state.PauseTiming();
        write_section_note(root);
        auto session = tavrik_core::NotebookSession::open(root);
        if (!session)
            state.SkipWithError("the notebook did not open");
        state.ResumeTiming();
        for (const auto& task : open)
            if (!task_service::update_task(*session, task, [](auto& stored) { stored.completed = true; }))
                state.SkipWithError("an update failed");
        for (const auto& task : done)
            if (!task_service::remove_task(*session, task))
                state.SkipWithError("a removal failed");
    }
}
BENCHMARK(BM_ServiceAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RemovalSort5000(benchmark::State& state)
{
    std::vector<TaskReference> tasks;
    std::mt19937 random(7);
    for (int i = 0; i < 5000; ++i) {
        TaskReference task;
        task.root = "/notebooks/" + std::to_string(random() % 3);
        task.subtask = random() % 4 == 0;
        task.source = task.subtask ? "tsk_parent" + std::to_string(random() % 50)
                                   : "Folder/Note " + std::to_string(random() % 200) + ".md";
        task.index = random() % 40;
        task.id = "tsk_" + std::to_string(i);
        tasks.push_back(std::move(task));
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = tasks;
        state.ResumeTiming();
        task_actions::sort_for_removal(copy);
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_RemovalSort5000)->Unit(benchmark::kMillisecond);

} // namespace
