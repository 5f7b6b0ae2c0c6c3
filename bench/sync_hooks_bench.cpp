// The window's side of the automatic runs.
//
// Refresh: refresh_after_sync of the open 10,000-note notebook (the session's
// rescan under the notebook I/O lock, then the UI-thread part of the tasks,
// sidebar and search reloads, whose background work is handed off and
// dropped here) beside NotebookSession::refresh alone. Goal: within 1.1x.
//
// Not shown: receive_sync of a publication whose root the window neither
// opens nor lists. Goal: under 0.1 ms.
//
// Queueing: sync_open_notebooks of the open notebook and 200 sidebar
// notebooks, every one bound among 1,000 bindings, through the real job
// table (the jobs wait on a clock that never moves). Goal: under 2 ms.
//
// Publishing: publish_sync of a successful run with 1,000 bindings in
// "sync.json" (read on the UI thread; the role unchanged). Goal: under 5 ms.
//
// max_ms is the slowest single call: none but the refresh may pass 16 ms.
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/sync/auto_sync.h"
#include "tavrik_desktop/workspace/sync/hooks.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/sync/ports.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"

#include "fixture.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;

namespace {

constexpr int NOTES = 10'000;
constexpr int SIDEBAR = 200;
constexpr int BINDINGS = 1'000;

struct Bench {
    testing::Scratch scratch;
    std::shared_ptr<testing::Fakes> fakes = std::make_shared<testing::Fakes>();
    fs::path root;
    fs::path settings = scratch.preferences().parent_path();
    SyncConfig config;
    std::unique_ptr<Workspace> window;
    std::vector<BackgroundJob> dropped;
    clock::ManualClock clock;

    Bench()
    {
        std::map<std::string, std::string> notes;
        for (int i = 0; i < NOTES; ++i)
            notes["Folder " + std::to_string(i % 50) + "/Note " + std::to_string(i) + ".md"]
                = "# Note " + std::to_string(i) + "\n- [ ] task " + std::to_string(i) + "\n";
        notes["Plan.md"] = "# Plan\n";
        root = scratch.notebook("Big", notes);
        config.bindings.push_back(Binding { root, "user-1", "remote-big", "editor" });
        DesktopState state;
        for (int i = 0; i < SIDEBAR; ++i) {
            const fs::path side = scratch.notebook("Side " + std::to_string(i), { { "Note.md", "# Side\n" } });
            config.bindings.push_back(Binding { side, "user-1", "remote-" + std::to_string(i), "editor" });
            state.notebooks.push_back(NotebookState { side, {}, std::nullopt, Section::Tasks });
        }
        while (config.bindings.size() < BINDINGS)
            config.bindings.push_back(Binding { scratch.root() / ("Gone " + std::to_string(config.bindings.size())),
                "user-1", "remote-x", "editor" });
        fs::create_directories(settings);
        if (!config.save(settings / "sync.json"))
            std::abort();

        sync::SyncPorts ports = sync::default_sync_ports();
        ports.clock = &clock;
        ports.run_in_background = [](sync::BackgroundJob) {};
        sync::set_sync_ports(std::move(ports));

        fakes->preferences_path = scratch.preferences();
        fakes->sync_config = config;
        fakes->desktop_state = state;
        window = testing::main_window(fakes, root);
        navigation::navigate(*window, testing::document("Plan.md"));
        // The background halves are not the UI thread's time.
        window->wiring().ports.run_in_background = [this](BackgroundJob job) { dropped.push_back(std::move(job)); };
        window->wiring().ports.run_listing = [this](BackgroundJob job) { dropped.push_back(std::move(job)); };
        window->wiring().ports.queue_sync = [](const fs::path& folder, const fs::path& notebook) {
            sync::queue_sync(folder, notebook);
        };
    }
};

Bench& bench()
{
    static Bench instance;
    return instance;
}

template<typename F>
void timed(benchmark::State& state, F&& call)
{
    double slowest = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        call();
        slowest = std::max(slowest, timer.nsecsElapsed() / 1e6);
        bench().dropped.clear();
    }
    state.counters["max_ms"] = slowest;
}

void BM_SessionRefreshAlone(benchmark::State& state)
{
    Bench& b = bench();
    timed(state, [&] {
        auto guard = sync::lock_notebook_io();
        if (!b.window->session->refresh())
            std::abort();
    });
}
BENCHMARK(BM_SessionRefreshAlone)->Unit(benchmark::kMillisecond);

void BM_RefreshAfterSync(benchmark::State& state)
{
    Bench& b = bench();
    timed(state, [&] { sync::refresh_after_sync(*b.window, b.root); });
    if (b.window->error)
        std::abort();
}
BENCHMARK(BM_RefreshAfterSync)->Unit(benchmark::kMillisecond);

void BM_ReceiveSyncNotShown(benchmark::State& state)
{
    Bench& b = bench();
    sync::SyncFinished::instance().publish(b.settings, b.config, b.scratch.root() / "Not shown");
    timed(state, [&] { sync::receive_sync(*b.window); });
}
BENCHMARK(BM_ReceiveSyncNotShown)->Unit(benchmark::kMicrosecond);

void BM_SyncOpenNotebooks(benchmark::State& state)
{
    Bench& b = bench();
    timed(state, [&] { sync_open_notebooks(*b.window); });
    if (sync::AutoSync::instance().jobs.size() != SIDEBAR + 1)
        std::abort();
}
BENCHMARK(BM_SyncOpenNotebooks)->Unit(benchmark::kMicrosecond);

void BM_PublishSync(benchmark::State& state)
{
    Bench& b = bench();
    const Binding binding = b.config.bindings.at(0);
    timed(state, [&] {
        sync::publish_sync(b.settings, binding, tavrik_sync::replica::SyncReport { "remote-big", "editor", "1", 0, true },
            false);
    });
    if (!sync::SyncFinished::instance().config || sync::SyncFinished::instance().config->bindings.size() != BINDINGS)
        std::abort();
}
BENCHMARK(BM_PublishSync)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
