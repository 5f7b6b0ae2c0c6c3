// From starting a program to its window's first expose on the offscreen
// platform: tavrik-desktop's start-up with --demo (log, hooks, demo notebook,
// Qt, the main window and its workspace) beside a minimal Qt Widgets program
// showing one window. The goal: the shell adds under 100 ms. The first run
// (an empty configuration folder) to the wizard's Welcome page, beside the
// minimal window at 880 × 560: under 200 ms.
//
// And on generated notebooks of 10,000 and 100,000 notes holding 50,000
// inline tasks: from starting the program on the notebook to its main
// window exposed with the sidebar tree listing the whole notebook (the
// iteration time), and as counters the time until the window's first
// expose and until the board holds every task, the longest the UI thread did not answer while the window was built
// and first drawn (to its first expose: nothing is shown yet), then while
// its tree filled (to the tree), and then until the tasks were in (the
// start-up stall), and the same after a click on the sidebar's refresh
// button, and over a second of the idle window (the machine's own noise),
// each also less the UI thread's waits for a processor (own); and the
// longest turn of the
// UI loop the sidebar itself took (a layout slice of its tree, or rows built
// on a worker taking their place) at start-up and refreshing; and, where the
// editor page may start (QTWEBENGINE_DISABLE_SANDBOX=1 as root), the longest
// stall while the window starts its note page in a quiet spell (the engine's
// processes forked from the program: a cost of its own, not hidden in the
// first note's opening any more). Goals: the window
// with its tree under 1 s at 10,000 notes (under 5x the minimal window) and
// under 3 s at 100,000; no stall over 16 ms once the window is exposed, at
// start-up or refreshing; no sidebar turn over 16 ms.
// Since the page engine starts before the main window (its helper processes
// forked while the process is small, not at the first note's opening or a
// restored note's tab), the demo's first expose takes longer where the
// engine may start: at load 56, with QTWEBENGINE_DISABLE_SANDBOX=1 as root,
// 272-282 ms against 201-208 ms for the build before, run alternately in
// the same slot; in bench/hover_trial.sh's walk cut to its start, its note
// clicks and its restart, on 100,000 notes, the first note's click then held
// the UI thread 31-41 ms (was 140-183 ms) and the restart with a note in its
// tab 18-58 ms (was 142-270 ms).
// The notebooks are made once in the temporary folder and kept.
#include "generated_notebook.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Starts `program` (with up to two arguments, and `home` as its home and
// configuration folders when given), waits for its "exposed" line and gives
// the seconds taken; the program quits by itself afterwards (not timed).
double time_to_expose(const char* program, const char* first = nullptr, const char* second = nullptr,
                      const std::string* home = nullptr)
{
    int out[2];
    if (::pipe(out) != 0)
        std::abort();
    const auto start = std::chrono::steady_clock::now();
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        if (home) {
            ::setenv("HOME", home->c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (*home + "/config").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (*home + "/data").c_str(), 1);
            ::setenv("XDG_CACHE_HOME", (*home + "/cache").c_str(), 1);
        }
        ::execl(program, program, first, second, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string seen;
    char buffer[64];
    while (seen.find('\n') == std::string::npos) {
        ssize_t count = ::read(out[0], buffer, sizeof buffer);
        if (count <= 0)
            break;
        seen.append(buffer, static_cast<std::size_t>(count));
    }
    const auto end = std::chrono::steady_clock::now();
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (seen != "exposed\n" || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    return std::chrono::duration<double>(end - start).count();
}

void run(benchmark::State& state, const char* program)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (auto _ : state)
        state.SetIterationTime(time_to_expose(program));
}

void BM_TavrikDemoToFirstExpose(benchmark::State& state)
{
    run(state, TAVRIK_STARTUP_TAVRIK);
}
BENCHMARK(BM_TavrikDemoToFirstExpose)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_MinimalQtWindowToFirstExpose(benchmark::State& state)
{
    run(state, TAVRIK_STARTUP_MINIMAL);
}
BENCHMARK(BM_MinimalQtWindowToFirstExpose)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The first run: every iteration starts on a new, empty home folder, so the
// window opens on the wizard's Welcome page. Goal: under 200 ms.
void BM_TavrikFirstRunToWelcome(benchmark::State& state)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::filesystem::path base = std::filesystem::temp_directory_path() / "tavrik-first-run-bench";
    std::size_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string home = (base / std::to_string(n++)).string();
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        state.ResumeTiming();
        state.SetIterationTime(time_to_expose(TAVRIK_STARTUP_FIRST_RUN, nullptr, nullptr, &home));
    }
    std::filesystem::remove_all(base);
}
BENCHMARK(BM_TavrikFirstRunToWelcome)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_MinimalQtWindow880ToFirstExpose(benchmark::State& state)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (auto _ : state)
        state.SetIterationTime(time_to_expose(TAVRIK_STARTUP_MINIMAL, "880", "560"));
}
BENCHMARK(BM_MinimalQtWindow880ToFirstExpose)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

namespace fs = std::filesystem;

constexpr int FOLDERS = bench_support::GENERATED_FOLDERS;
constexpr int TASKS = bench_support::GENERATED_TASKS;

// A notebook of `notes` notes in FOLDERS folders, TASKS task lines spread
// over them; made once and kept (a marker beside it says it is whole).
fs::path generated_notebook(int notes)
{
    const fs::path base = fs::temp_directory_path() / ("tavrik-startup-bench-" + std::to_string(notes));
    const fs::path notebook = base / "Notebook";
    if (fs::exists(base / "complete"))
        return notebook;
    fs::remove_all(base);
    bench_support::write_generated_notebook(notebook, notes);
    std::ofstream(base / "complete") << "done\n";
    return notebook;
}

struct NotebookRun {
    double exposed = 0;
    double tree = 0;
    double tasks = 0;
    double stall_to_exposed = 0;
    double stall_to_tree = 0;
    double stall_startup = 0;
    double stall_refresh = 0;
    double own_to_exposed = 0;
    double own_to_tree = 0;
    double own_startup = 0;
    double own_refresh = 0;
    double stall_idle = 0;
    double slice_startup = 0;
    double slice_refresh = 0;
    // Negative where no note page started.
    double stall_page = -1;
    double own_page = -1;
    double page_seconds = -1;
};

// The numbers of a line's figures, separated by spaces.
std::vector<double> numbers(const std::string& figures)
{
    std::vector<double> found;
    std::size_t at = 0;
    while (at < figures.size()) {
        std::size_t used = 0;
        found.push_back(std::stod(figures.substr(at), &used));
        at += used;
    }
    return found;
}

// One start of the program on `notebook` in a fresh configuration folder.
NotebookRun run_on_notebook(const fs::path& notebook, int notes)
{
    char scratch[] = "/tmp/tavrik-startup-home-XXXXXX";
    if (!::mkdtemp(scratch))
        std::abort();
    const std::string home = scratch;
    int out[2];
    if (::pipe(out) != 0)
        std::abort();
    const auto start = std::chrono::steady_clock::now();
    // A screen wide enough for the main window to show its sidebar (the
    // offscreen platform's own screen is 800 pixels wide).
    std::ofstream(home + "/screens.json")
        << R"({ "screens": [ { "name": "Bench", "x": 0, "y": 0, "width": 1920, "height": 1200 } ] })";
    pid_t child = ::fork();
    if (child == 0) {
        ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + home + "/screens.json").c_str(), 1);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        const std::string tasks = std::to_string(TASKS);
        // The notebook's root row, its folders and its notes.
        const std::string rows = std::to_string(1 + FOLDERS + notes);
        ::execl(TAVRIK_STARTUP_NOTEBOOK, TAVRIK_STARTUP_NOTEBOOK, notebook.c_str(), tasks.c_str(), rows.c_str(),
            static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    NotebookRun run;
    std::string pending;
    char buffer[256];
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    for (bool done = false; !done;) {
        ssize_t count = ::read(out[0], buffer, sizeof buffer);
        if (count <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(count));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line == "exposed")
                run.exposed = seconds();
            else if (line == "tree")
                run.tree = seconds();
            else if (line == "tasks")
                run.tasks = seconds();
            else if (line.rfind("stall-startup ", 0) == 0) {
                const auto figures = numbers(line.substr(14));
                run.stall_to_exposed = figures.at(0);
                run.stall_to_tree = figures.at(1);
                run.stall_startup = figures.at(2);
            }
            else if (line.rfind("own-startup ", 0) == 0) {
                const auto figures = numbers(line.substr(12));
                run.own_to_exposed = figures.at(0);
                run.own_to_tree = figures.at(1);
                run.own_startup = figures.at(2);
            }
            else if (line.rfind("slice-startup ", 0) == 0)
                run.slice_startup = std::stod(line.substr(14));
            else if (line.rfind("slice-refresh ", 0) == 0)
                run.slice_refresh = std::stod(line.substr(14));
            else if (line.rfind("stall-refresh ", 0) == 0) {
                const auto figures = numbers(line.substr(14));
                run.stall_refresh = figures.at(0);
                run.own_refresh = figures.at(1);
            }
            else if (line.rfind("stall-page ", 0) == 0) {
                if (line != "stall-page none") {
                    const auto figures = numbers(line.substr(11));
                    run.stall_page = figures.at(0);
                    run.own_page = figures.at(1);
                    run.page_seconds = figures.at(2);
                }
            }
            else if (line.rfind("stall-idle ", 0) == 0) {
                run.stall_idle = std::stod(line.substr(11));
                done = true;
            }
        }
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    fs::remove_all(home);
    if (run.exposed == 0 || run.tree == 0 || run.tasks == 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    return run;
}

void BM_TavrikNotebookToTree(benchmark::State& state)
{
    const int notes = int(state.range(0));
    const fs::path notebook = generated_notebook(notes);
    double exposed = 0;
    double tasks = 0;
    double stall_to_exposed = 0;
    double stall_to_tree = 0;
    double stall_startup = 0;
    double stall_refresh = 0;
    double stall_idle = 0;
    double own_to_exposed = 0;
    double own_to_tree = 0;
    double own_startup = 0;
    double own_refresh = 0;
    double slice_startup = 0;
    double slice_refresh = 0;
    double stall_page = -1;
    double own_page = -1;
    double page_ms = -1;
    for (auto _ : state) {
        const NotebookRun run = run_on_notebook(notebook, notes);
        state.SetIterationTime(run.tree);
        exposed += run.exposed * 1000;
        tasks += run.tasks * 1000;
        stall_to_exposed = std::max(stall_to_exposed, run.stall_to_exposed);
        own_to_exposed = std::max(own_to_exposed, run.own_to_exposed);
        own_to_tree = std::max(own_to_tree, run.own_to_tree);
        own_startup = std::max(own_startup, run.own_startup);
        own_refresh = std::max(own_refresh, run.own_refresh);
        stall_to_tree = std::max(stall_to_tree, run.stall_to_tree);
        stall_startup = std::max(stall_startup, run.stall_startup);
        stall_refresh = std::max(stall_refresh, run.stall_refresh);
        stall_idle = std::max(stall_idle, run.stall_idle);
        slice_startup = std::max(slice_startup, run.slice_startup);
        slice_refresh = std::max(slice_refresh, run.slice_refresh);
        stall_page = std::max(stall_page, run.stall_page);
        own_page = std::max(own_page, run.own_page);
        page_ms = std::max(page_ms, run.page_seconds * 1000);
    }
    state.counters["exposed_ms"] = benchmark::Counter(exposed, benchmark::Counter::kAvgIterations);
    state.counters["tasks_ms"] = benchmark::Counter(tasks, benchmark::Counter::kAvgIterations);
    state.counters["max_stall_to_exposed_ms"] = stall_to_exposed;
    state.counters["max_stall_to_tree_ms"] = stall_to_tree;
    state.counters["max_own_stall_to_exposed_ms"] = own_to_exposed;
    state.counters["max_own_stall_to_tree_ms"] = own_to_tree;
    state.counters["max_own_stall_startup_ms"] = own_startup;
    state.counters["max_own_stall_refresh_ms"] = own_refresh;
    state.counters["max_stall_startup_ms"] = stall_startup;
    state.counters["max_stall_refresh_ms"] = stall_refresh;
    state.counters["max_stall_idle_ms"] = stall_idle;
    state.counters["max_sidebar_slice_startup_ms"] = slice_startup;
    state.counters["max_sidebar_slice_refresh_ms"] = slice_refresh;
    // The note page started in the window's first quiet spell, where the
    // engine may start: the longest stall from the refresh's settling until
    // it is ready (the quiet second, the engine's start, the page's making
    // and loading), and that time (-1 where none started).
    state.counters["max_stall_page_start_ms"] = stall_page;
    state.counters["max_own_stall_page_start_ms"] = own_page;
    state.counters["max_page_start_ms"] = page_ms;
}
BENCHMARK(BM_TavrikNotebookToTree)
    ->ArgName("notes")
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace
