// Deadline reminders over five generated notebooks of 2,000 notes with five
// tasks each (50,000 tasks, 1 % of them due at the benchmark's instant):
// - BM_OpenAndListFive: NotebookSession::open and task_service::list of the
//   five, the least any pass must do (the baseline);
//   BM_ReminderPass: local_reminders::scan of the same five with every due
//   reminder already recorded, so that the pass sends nothing. Goal: the
//   pass within 10 % of the baseline.
// - BM_CycleOnUiThread: the UI thread's part of one loop cycle of a main
//   window (taking the sources, building the pass's context, handling the
//   answer and starting the wait), the pass itself left out. Goal: < 1 ms.
// - BM_TimerLatenessDuringPasses: a 1 ms timer on the UI thread while a
//   window's loop runs passes back to back on the pool for two seconds; the
//   counter max_late_ms is the worst lateness. Goal: <= 16 ms.
// - BM_SentFileReadAndRewrite: read_sent and write_sent of 100,000 ids
//   (goal < 100 ms), beside BM_SentFileBareIo: reading the same bytes and
//   replacing the file with them through the atomic writer.
#include "tavrik_desktop/preferences/state_file.h"
#include "tavrik_desktop/workspace/reminders/reminders.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_platform/file.h"

#include "tavrik_desktop/background/pool.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
namespace local_reminders = tavrik_desktop::workspace::local_reminders;
namespace reminders = tavrik_desktop::workspace::reminders;
namespace local_time = tavrik_common::local_time;
using namespace tavrik_desktop::workspace;

namespace {

constexpr int NOTEBOOKS = 5;
constexpr int NOTES = 2000;
constexpr int TASKS_PER_NOTE = 5;
// One task in a hundred is due.
constexpr int DUE_EVERY = 100;
constexpr std::int64_t NOW = 1741161630; // 2025-03-05 09:00:30 in Warsaw

// Answers success to whatever it is asked and drops the title and text, so a benchmark can run a
// pass without a desktop notification leaving this class.
class QuietNotifier final : public local_reminders::Notifier {
public:
    tavrik_common::VoidResult register_identity() override { return {}; }
    tavrik_common::VoidResult check() override { return {}; }
    tavrik_common::VoidResult send(std::string_view, std::string_view) override { return {}; }
};

// Pads to a fixed width: "tsk_", two decimal digits of the notebook and thirty hex digits of the
// task, 36 characters plus the terminator, which fits the 48-byte buffer. Notebook 3, task 255
// gives "tsk_03", 28 zeros and "ff". The notebook digits keep ids apart although task numbers
// restart at 0 in every notebook.
std::string task_id(int notebook, int n)
{
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "tsk_%02d%030x", notebook, static_cast<unsigned>(n));
    return buffer;
}

// Owns the scratch folder on disk that the benchmarks share: the preferences file, the notebooks
// and the record of sent reminders beside the preferences. The constructor aborts the process if
// the folder or the record cannot be made, since no measurement would mean anything without them.
struct Generated {
    fs::path scratch;
    fs::path preferences;
    std::vector<fs::path> roots;

    Generated()
    {
        std::string pattern = (fs::temp_directory_path() / "tavrik-reminders-bench-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so it needs the string's own
        // writable buffer, and pattern holds the real folder name afterwards.
        if (!::mkdtemp(pattern.data()))
            std::abort();
        scratch = pattern;
        preferences = scratch / "config" / "preferences.json";
        fs::create_directories(preferences.parent_path());
        std::ofstream(preferences, std::ios::binary) << R"({"notifications": true})";
        std::set<std::string> due_ids;
        for (int b = 0; b < NOTEBOOKS; ++b) {
            roots.push_back(scratch / ("Notebook " + std::to_string(b)));
            for (int folder = 0; folder < 20; ++folder)
                fs::create_directories(roots.back() / ("Folder " + std::to_string(folder)));
            int task = 0;
            for (int n = 0; n < NOTES; ++n) {
                std::string text = "# Note " + std::to_string(n) + "\n\n";
                for (int p = 0; p < 6; ++p)
                    text += "A paragraph of ordinary notes about the project, written over several days.\n\n";
                for (int t = 0; t < TASKS_PER_NOTE; ++t, ++task) {
                    // The counter runs from 0 to 9,999 in a notebook, so tasks 0, 100, 200 and so
                    // on are due: 100 per notebook, 500 in all. With five tasks a note these are
                    // the first tasks of notes 0, 20, 40 and so on, which the n % 20 below puts in
                    // "Folder 0".
                    const bool due = task % DUE_EVERY == 0;
                    const std::string id = task_id(b, task);
                    text += "- [ ] Task " + std::to_string(task) + R"( <!-- tavrik:task {"v":3,"id":")" + id + "\""
                        + (due ? R"(,"due":"2025-03-05")" : R"(,"due":"2025-04-01")") + " } -->\n";
                    // The id is built from the canonical root, the same spelling that roots keeps
                    // once this notebook is written. An id built from another spelling of the
                    // path, say through a symlinked temporary folder, could differ from one built
                    // from the path the benchmarks hand to the pass.
                    if (due)
                        due_ids.insert(local_reminders::reminder_id(fs::canonical(roots.back()), id, "2025-03-05"));
                }
                // The stream is a temporary, so the note is flushed and closed at the end of this
                // statement, before the notebook is used. Each of the 20 folders gets 100 notes.
                std::ofstream(roots.back() / ("Folder " + std::to_string(n % 20)) / ("Note " + std::to_string(n) + ".md"),
                    std::ios::binary)
                    << text;
            }
            roots.back() = fs::canonical(roots.back());
        }
        // Every due reminder already sent: the steady state of a pass.
        if (!local_reminders::write_sent(preferences.parent_path() / local_reminders::SENT_FILE_NAME, due_ids))
            std::abort();
    }
    // Runs at normal process exit, because the one instance is a function's static. The error_code
    // overload keeps a failed removal from throwing out of the destructor.
    ~Generated()
    {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }
};

// Builds the notebooks on the first call and hands out the same instance afterwards, so callers
// must leave its files as they found them.
const Generated& generated()
{
    static Generated made;
    return made;
}

// The context keeps a bare pointer to the notifier, so the caller's notifier must outlive it. The
// clock is fixed at NOW, which keeps the same tasks due on whatever day the benchmark is run.
local_reminders::ScanContext context(local_reminders::Notifier& notifier)
{
    local_reminders::ScanContext c;
    c.preferences_path = generated().preferences;
    c.now = [] { return NOW; };
    c.zone = *local_time::Zone::named("Europe/Warsaw");
    c.notifier = &notifier;
    return c;
}

void BM_OpenAndListFive(benchmark::State& state)
{
    std::size_t listed = 0;
    for (auto _ : state) {
        // Reset per iteration so that the counter shows one round over the notebooks, 5 x 2,000 x
        // 5 = 50,000, and not a sum over iterations. A list that fails adds 0, so a lower count
        // reveals it.
        listed = 0;
        for (const auto& root : generated().roots) {
            auto session = tavrik_core::NotebookSession::open(root, tavrik_core::FirstScan::Later);
            if (!session) {
                state.SkipWithError("a notebook does not open");
                return;
            }
            auto tasks = tavrik_core::task_service::list(*session);
            listed += tasks ? tasks->size() : 0;
            benchmark::DoNotOptimize(tasks);
        }
    }
    state.counters["tasks"] = double(listed);
}

void BM_ReminderPass(benchmark::State& state)
{
    QuietNotifier notifier;
    const auto c = context(notifier);
    for (auto _ : state) {
        auto result = local_reminders::scan(generated().roots, false, c);
        if (!result) {
            state.SkipWithError(result.error().message.c_str());
            return;
        }
    }
}

void ensure_application()
{
    // QCoreApplication holds on to argc and argv for its whole life, hence the statics. The object
    // is created at most once, not at all if an application already exists, and is left undeleted
    // so that it lasts until the process ends.
    static int argc = 1;
    static char name[] = "reminders_bench";
    static char* argv[] = { name, nullptr };
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

// A main window's workspace with the five notebooks in its desktop state.
WorkspacePorts window_ports()
{
    WorkspacePorts ports;
    ports.preferences_path = [] { return std::optional(generated().preferences); };
    // Ignores the state file it is handed and builds the state from the generated roots, so no
    // saved desktop state has to be on disk.
    ports.load_desktop_state = [](desktop_state::StateFile&) {
        DesktopState state;
        for (const auto& root : generated().roots)
            state.notebooks.push_back(NotebookState { root, {}, std::nullopt, Section::Tasks });
        return state;
    };
    ports.system_locale = [] { return QStringLiteral("en_US"); };
    ports.now = [] { return NOW; };
    ports.local_zone = [] { return *local_time::Zone::named("Europe/Warsaw"); };
    return ports;
}

// One cycle is a ring: the kept action hands over a job, the job returns an answer, and the answer
// starts the next wait, which stores the next action. The ports must be replaced before install
// and before they are moved into the workspace. The lambdas refer to next_cycle and job, which are
// declared first and so outlive the workspace.
void BM_CycleOnUiThread(benchmark::State& state)
{
    ensure_application();
    // The wait's action is kept and fired by hand; the job is run apart, so
    // that only the UI thread's steps are timed.
    std::function<void()> next_cycle;
    BackgroundJob job;
    WorkspacePorts ports = window_ports();
    ports.after = [&](std::chrono::milliseconds, std::function<void()> action) {
        next_cycle = std::move(action);
        return PendingTask();
    };
    ports.run_in_background = [&](BackgroundJob handed) { job = std::move(handed); };
    reminders::LoopSettings settings;
    settings.run_pass = [](std::vector<fs::path>, bool, bool, const local_reminders::ScanContext&) {
        return tavrik_common::VoidResult();
    };
    reminders::install(ports, settings);
    auto workspace = Workspace::create(WindowTarget { WindowTarget::Main {} }, false, std::move(ports));
    // Goes once round the ring untimed, so that the first answer fills next_cycle before the
    // measured loop calls it.
    if (job) {
        if (auto answer = job())
            answer();
    }
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // Moved into a local so that the action being run stays alive even if a new one is stored
        // in next_cycle meanwhile.
        auto cycle = std::move(next_cycle);
        cycle();
        auto handed = std::chrono::steady_clock::now();
        auto answer = job();
        auto answering = std::chrono::steady_clock::now();
        answer();
        auto end = std::chrono::steady_clock::now();
        // Adds the two stretches around job() and leaves out the job itself: 0.2 ms to hand over,
        // 3 ms of job and 0.1 ms to answer count as 0.3 ms. The value is in seconds, as
        // SetIterationTime expects.
        state.SetIterationTime(std::chrono::duration<double>((handed - start) + (end - answering)).count());
    }
}

void BM_TimerLatenessDuringPasses(benchmark::State& state)
{
    ensure_application();
    for (auto _ : state) {
        WorkspacePorts ports = window_ports();
        // Passes back to back: the wait is the next event-loop turn.
        ports.after = [](std::chrono::milliseconds, std::function<void()> action) {
            return qt_single_shot(std::chrono::milliseconds(0), std::move(action));
        };
        // The notifier and the pass counter are captured by reference in run_pass, so they must
        // stay in scope until the last pass has ended; the reset and the wait below see to that.
        QuietNotifier notifier;
        reminders::LoopSettings settings;
        int passes = 0;
        settings.run_pass = [&notifier, &passes](std::vector<fs::path> sources, bool enabled, bool first,
                                const local_reminders::ScanContext& window) {
            ++passes;
            // The window's context is const, so a copy is changed: the rest stays as the window
            // built it, and reminders go to the quiet notifier.
            auto c = window;
            c.notifier = &notifier;
            return reminders::schedule(std::move(sources), enabled, first, c);
        };
        reminders::install(ports, settings);
        auto workspace = Workspace::create(WindowTarget { WindowTarget::Main {} }, false, std::move(ports));

        QTimer tick;
        // Qt's default coarse timer may shift its ticks to save wakeups, which would blur lateness
        // measured in milliseconds.
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        qint64 worst = 0;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            // Lateness is the gap since the last tick less the 1 ms interval, in nanoseconds:
            // ticks 18.4 ms apart give 17,400,000, reported as 17.4. Early ticks come out negative
            // and lose to the starting 0.
            worst = std::max(worst, now - last - 1000000);
            last = clock.nsecsElapsed();
        });
        // Taken again right before the start, so that the time spent on setting up is not counted
        // as the first tick's lateness.
        last = clock.nsecsElapsed();
        tick.start();
        QTimer::singleShot(2000, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
        tick.stop();
        // The order matters: the window goes first so that its loop stops asking for passes, then
        // the pool is drained. Only then are the captured locals free to go and passes ready to be
        // read.
        workspace.reset();
        tavrik_desktop::background::pool().waitForDone();
        state.counters["max_late_ms"] = double(worst) / 1e6;
        state.counters["passes"] = passes;
    }
}

fs::path big_sent_file()
{
    // The lambda runs on the first call, so both file benchmarks work on one file. Nothing here
    // makes the "big" folder, so this relies on write_sent for it and aborts if the write fails.
    static const fs::path file = [] {
        std::set<std::string> ids;
        for (int i = 0; i < 100000; ++i)
            ids.insert(local_reminders::reminder_id("/home/u/Notes", "tsk_" + std::to_string(i), "2025-03-05"));
        auto path = generated().scratch / "big" / "reminders-sent.json";
        if (!local_reminders::write_sent(path, ids))
            std::abort();
        return path;
    }();
    return file;
}

void BM_SentFileReadAndRewrite(benchmark::State& state)
{
    const fs::path file = big_sent_file();
    for (auto _ : state) {
        auto ids = local_reminders::read_sent(file);
        if (!ids || ids->size() != 100000) {
            state.SkipWithError("the sent file does not read back");
            return;
        }
        // The pair changes the set and puts it back, so the file keeps its 100,000 ids and the
        // size check above still holds in the next repetition.
        ids->insert("tavrik-task-1");
        ids->erase("tavrik-task-1");
        if (!local_reminders::write_sent(file, *ids)) {
            state.SkipWithError("the sent file is not written");
            return;
        }
    }
}

void BM_SentFileBareIo(benchmark::State& state)
{
    const fs::path file = big_sent_file();
    for (auto _ : state) {
        auto bytes = tavrik_platform::read_regular_file(file);
        // The test of bytes comes first so that a failed read is not dereferenced. The same bytes
        // go back, leaving the file as it was for whichever benchmark runs next.
        if (!bytes || !tavrik_desktop::preferences::replace_state_file(file, *bytes,
                          tavrik_desktop::preferences::Permissions::Kept)) {
            state.SkipWithError("bare read or write failed");
            return;
        }
    }
}

} // namespace

BENCHMARK(BM_OpenAndListFive)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReminderPass)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
// UseManualTime makes the reported time the one handed to SetIterationTime; without it the job's
// own time would be included.
BENCHMARK(BM_CycleOnUiThread)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(200)->Repetitions(3)
    ->ReportAggregatesOnly(true);
// One iteration already lasts about two seconds, and the figure to read is the max_late_ms
// counter, not the iteration's time.
BENCHMARK(BM_TimerLatenessDuringPasses)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SentFileReadAndRewrite)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_SentFileBareIo)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
