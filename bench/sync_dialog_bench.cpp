// The sync dialog's work on the UI thread, over a dialog of 500 server
// notebooks and 500 bindings (a tenth of them on the open notebook's root).
//
// Persist: "sync.json" written, the bindings handed to the open window's
// workspace and published to the other windows and dialogs, beside
// SyncConfig::save of the same bindings alone. Goals: within 1.3x of the
// save and under 10 ms.
//
// Notebook list: the completion that applies a fetched list of 500
// notebooks (the runner's step on the UI thread; the job itself is not
// timed). Goal: under 2 ms.
//
// UI stall: the longest the UI thread does not answer (bench/ui_stall.h)
// while a dialog over the same 500 notebooks and 500 bindings opens (the
// model built, its session read run on a thread of its own and applied),
// refreshes its notebook list (the fetch on a thread, its completion
// applied) and persists, the event loop turning throughout. Goal: under
// 16 ms.
//
// Download: the UI thread's part of downloading a notebook whose bound
// folder was deleted: the check of that folder, the picker's answer, a new
// folder beside 50 taken names, the bindings persisted and the sync's start
// in the window (the sync itself is not run). Goal: under 10 ms.
#include "tavrik_desktop/workspace/setup/path_picker.h"
#include "tavrik_desktop/workspace/sync/dialog.h"
#include "tavrik_desktop/workspace/sync/ports.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "fixture.h"
#include "ui_stall.h"

#include <QtCore/QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::sync;

namespace {

constexpr int COUNT = 500;

struct Bench {
    testing::Scratch scratch;
    std::shared_ptr<testing::Fakes> fakes = std::make_shared<testing::Fakes>();
    fs::path root;
    std::unique_ptr<Workspace> workspace;
    std::shared_ptr<std::vector<BackgroundJob>> jobs = std::make_shared<std::vector<BackgroundJob>>();
    std::unique_ptr<SyncDialog> dialog;

    SyncConfig bindings;

    fs::path downloads() const { return scratch.root() / "Pobrane"; }

    SyncSettingsSource source() const
    {
        return SyncSettingsSource { QPointer<Workspace>(workspace.get()), scratch.root() / "config", root, bindings, false };
    }
    // Background jobs queue on `jobs`; the folder picker answers the downloads folder.
    DialogPort port() const
    {
        DialogPort made;
        made.run_in_background = [jobs = jobs](BackgroundJob job) { jobs->push_back(std::move(job)); };
        made.pick_folder = [parent = downloads()](const QString&, std::function<void(setup::PathAnswer)> answer) {
            answer(setup::PathAnswer { setup::PathAnswer::Paths { { parent } } });
        };
        return made;
    }

    Bench()
    {
        // The profile sync a dialog sync asks for stays queued: no network.
        SyncPorts ports = default_sync_ports();
        ports.run_in_background = [](BackgroundJob) {};
        set_sync_ports(std::move(ports));
        fakes->preferences_path = scratch.preferences();
        root = scratch.notebook("Bench", { { "a.md", "# A\n" } });
        workspace = testing::main_window(fakes, root);
        SyncConfig config;
        for (int i = 0; i < COUNT; ++i)
            config.bindings.push_back({ i % 10 == 0 ? root : scratch.root() / ("Notebook " + std::to_string(i)),
                "user-" + std::to_string(i % 3), "5b1d7c1e-0000-4000-8000-" + std::to_string(100000000000 + i),
                i % 4 == 0 ? "viewer" : "editor" });
        bindings = config;
        dialog = source().build(false, std::nullopt, port());
        // The session read of the build: nobody is signed in.
        while (!jobs->empty()) {
            auto job = std::move(jobs->front());
            jobs->erase(jobs->begin());
            if (auto answer = job())
                answer();
        }
        for (int i = 0; i < COUNT; ++i)
            dialog->notebooks.push_back({ "5b1d7c1e-0000-4000-8000-" + std::to_string(100000000000 + i),
                "Notebook " + std::to_string(i), "owner" });
    }
};

Bench& bench()
{
    static Bench instance;
    return instance;
}

void BM_Persist(benchmark::State& state)
{
    auto& b = bench();
    for (auto _ : state)
        if (b.dialog->persist())
            std::abort();
    if (b.workspace->sync_config != b.dialog->config)
        std::abort();
}
BENCHMARK(BM_Persist)->Unit(benchmark::kMillisecond);

void BM_SaveBindingsAlone(benchmark::State& state)
{
    auto& b = bench();
    const fs::path path = b.scratch.root() / "config" / "sync-alone.json";
    for (auto _ : state)
        if (!b.dialog->config.save(path))
            std::abort();
}
BENCHMARK(BM_SaveBindingsAlone)->Unit(benchmark::kMillisecond);

void BM_NotebookListCompletion(benchmark::State& state)
{
    auto& b = bench();
    const std::vector<RemoteNotebook> list = b.dialog->notebooks;
    for (auto _ : state) {
        state.PauseTiming();
        b.dialog->run<std::vector<RemoteNotebook>>([list] { return SyncDialog::Outcome<std::vector<RemoteNotebook>>(list); },
            [](SyncDialog& dialog, std::vector<RemoteNotebook> notebooks) { dialog.notebooks = std::move(notebooks); });
        auto job = std::move(b.jobs->front());
        b.jobs->clear();
        auto completion = job();
        state.ResumeTiming();
        completion();
    }
    if (b.dialog->notebooks.size() != COUNT || b.dialog->busy)
        std::abort();
}
BENCHMARK(BM_NotebookListCompletion)->Unit(benchmark::kMicrosecond);

// Runs the queued jobs each on a thread of its own while the event loop
// turns, and applies each completion on this thread.
void run_jobs_off_thread(std::vector<BackgroundJob>& jobs)
{
    while (!jobs.empty()) {
        auto job = std::move(jobs.front());
        jobs.erase(jobs.begin());
        auto done = std::async(std::launch::async, std::move(job));
        while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (auto completion = done.get())
            completion();
        QCoreApplication::processEvents();
    }
}

void BM_UiStall(benchmark::State& state)
{
    auto& b = bench();
    const std::vector<RemoteNotebook> list = b.dialog->notebooks;
    bench_support::UiStallProbe probe;
    std::vector<double> stalls;
    std::vector<double> own;
    for (auto _ : state) {
        QCoreApplication::processEvents();
        probe.restart();
        auto dialog = b.source().build(false, std::nullopt, b.port());
        QCoreApplication::processEvents();
        run_jobs_off_thread(*b.jobs);
        dialog->run<std::vector<RemoteNotebook>>([list] { return SyncDialog::Outcome<std::vector<RemoteNotebook>>(list); },
            [](SyncDialog& dialog, std::vector<RemoteNotebook> notebooks) { dialog.notebooks = std::move(notebooks); });
        QCoreApplication::processEvents();
        run_jobs_off_thread(*b.jobs);
        if (dialog->notebooks.size() != COUNT || dialog->busy)
            std::abort();
        if (dialog->persist())
            std::abort();
        QCoreApplication::processEvents();
        run_jobs_off_thread(*b.jobs);
        stalls.push_back(probe.longest_ms());
        own.push_back(probe.longest_own_ms());
    }
    std::sort(stalls.begin(), stalls.end());
    std::sort(own.begin(), own.end());
    state.counters["median_stall_ms"] = stalls[stalls.size() / 2];
    state.counters["longest_stall_ms"] = stalls.back();
    // Less the UI thread's waits for a processor (a loaded machine).
    state.counters["median_own_stall_ms"] = own[own.size() / 2];
    state.counters["longest_own_stall_ms"] = own.back();
}
BENCHMARK(BM_UiStall)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_DownloadUiPart(benchmark::State& state)
{
    auto& b = bench();
    for (int i = 0; i < 50; ++i)
        fs::create_directories(b.downloads() / (i == 0 ? std::string("Pobrany") : "Pobrany (" + std::to_string(i + 1) + ")"));
    b.dialog->account = Account { "https://sync.example.test", "token", "user-0", std::string("a@example.test"), "d" };
    SyncConfig start = b.dialog->config;
    start.bindings.push_back({ b.scratch.root() / "Gone", "user-0", "remote-dl", "editor" });
    for (auto _ : state) {
        state.PauseTiming();
        b.dialog->config = start;
        b.dialog->busy = false;
        b.workspace->sync_running = false;
        b.jobs->clear();
        state.ResumeTiming();
        b.dialog->download({ "remote-dl", "Pobrany", "editor" });
        state.PauseTiming();
        const fs::path made = b.dialog->config.bindings.back().root;
        if (made.parent_path() != fs::canonical(b.downloads()) || b.jobs->empty())
            std::abort();
        fs::remove_all(made);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DownloadUiPart)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
