// The sidebar's refresh when nothing it shows changed: typing in a note
// redraws the window on every key, and the tree must tell at once that its
// rows stand. A listed, expanded notebook whose held tree has 100 folders of
// 999 notes (100,000 rows), with 2,000 folded folders (of another notebook,
// so that every row still shows) and a custom order of 20,000 entries;
// beside, in the same run, the same tree with neither. Goal: the loaded
// tree's refresh within 10 % of the bare one's (the cost must not grow with
// those sets). And the bare tree with 500 of its notes task lists holding
// four saved views each (BM_UnchangedRefreshSavedViews; the views are shown
// as rows under their lists, and asked again when the board changed): goal
// within 10 % of the bare one too.
// And a frame of a note fading out of the bare tree after it was trashed
// (BM_FadingFrame: the window refreshes the sidebar every 16 ms while a row
// fades), with the sidebar's own choice of where to build a tree of this
// size. Goal: under 2 ms, beside the bare refresh (the fading row's size is
// laid out again each frame); the rows were built again on the UI thread
// every frame, 172 ms each at 100,000 entries, against 1.3 ms since (the
// bare refresh 0.44 ms in the same run, load 5).
// Runs with the offscreen platform.
#include "scratch_window.h"
#include "tavrik_desktop/background/pool.h"

#include "tavrik_desktop/workspace/view/sidebar/sidebar.h"
#include "tavrik_desktop/workspace/task_board/board.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QThreadPool>
#include <QtWidgets/QWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tavrik_desktop::workspace;
using tavrik_notebook::NotebookPath;

namespace {

NotebookPath path(const std::string& text)
{
    return NotebookPath::make(std::string_view(text)).value();
}

const fs::path& scratch()
{
    return bench_support::scratch_folder("sidebar-refresh-bench");
}

// Background jobs are kept, never run: the sidebar's reloads and the task
// listings are not what is measured.
WorkspacePorts quiet_ports(DesktopState state)
{
    WorkspacePorts ports;
    ports.after = [](std::chrono::milliseconds, std::function<void()>) { return PendingTask(); };
    ports.preferences_path = [] { return std::optional(scratch() / "config" / "preferences.json"); };
    ports.load_desktop_state = [state](desktop_state::StateFile&) { return state; };
    ports.system_locale = [] { return QStringLiteral("en_US"); };
    ports.run_in_background = [](BackgroundJob) {};
    ports.run_listing = [](BackgroundJob) {};
    return ports;
}

std::shared_ptr<const tavrik_notebook::Snapshot> held_tree(const fs::path& root)
{
    auto tree = std::make_shared<tavrik_notebook::Snapshot>();
    tree->root = root;
    for (int f = 0; f < 100; ++f) {
        const std::string folder = "Folder " + std::to_string(f);
        tree->entries.push_back({ true, path(folder) });
        for (int n = 0; n < 999; ++n)
            tree->entries.push_back({ false, path(folder + "/Note " + std::to_string(n) + ".md") });
    }
    return tree;
}

struct Scene {
    std::unique_ptr<Workspace> w;
    std::unique_ptr<QWidget> view;
};

enum class Load { Bare, FoldsAndOrder, SavedViews };
// Where the sidebar builds the rows: on the UI thread, or where it chooses
// for a tree of this size (SidebarActions::background_rows_from).
enum class Build { AtOnce, Chosen };

Scene scene(Load load, Build build = Build::AtOnce)
{
    bench_support::ensure_application("sidebar_refresh_bench");
    const bool loaded = load == Load::FoldsAndOrder;
    const fs::path root = scratch() / (load == Load::Bare ? "Bare" : loaded ? "Loaded" : "Views");
    fs::create_directories(root);
    DesktopState state;
    state.register_root(root);
    if (loaded) {
        auto& order = state.entry_order[root];
        for (int f = 0; f < 20; ++f)
            for (int n = 998; n >= 0; --n)
                order.push_back(path("Folder " + std::to_string(f) + "/Note " + std::to_string(n) + ".md"));
    }
    Scene s;
    s.w = Workspace::create(WindowTarget { WindowTarget::Main { std::nullopt, false } }, false,
        quiet_ports(std::move(state)));
    s.w->sidebar.snapshots[root] = held_tree(root);
    s.w->sidebar.expanded_notebooks.insert(root);
    if (loaded) {
        auto& folded = s.w->sidebar.collapsed_folders[scratch() / "Elsewhere"];
        for (int i = 0; i < 2000; ++i)
            folded.insert(path("Archive/Year " + std::to_string(i)));
    }
    if (load == Load::SavedViews)
        for (int list = 0; list < 500; ++list) {
            const NotebookPath document = path("Folder " + std::to_string(list / 5) + "/Note " + std::to_string(list % 5) + ".md");
            s.w->sidebar.task_list_documents[root].insert(document);
            auto& filters = s.w->task_board.filters_mut(root / document.as_path());
            for (int view = 0; view < 4; ++view)
                filters.save_named("View " + std::to_string(view), task_board::TaskView {});
        }
    auto actions = std::make_shared<view::sidebar::SidebarActions>();
    if (build == Build::AtOnce)
        actions->background_rows_from = 1'000'000;
    s.view.reset(view::sidebar::sidebar(*s.w, std::move(actions)));
    s.view->resize(260, 900);
    s.view->show();
    view::sidebar::refresh_sidebar(s.view.get(), false);
    QCoreApplication::processEvents();
    return s;
}

void unchanged_refresh(benchmark::State& state, Load load)
{
    Scene s = scene(load);
    for (auto _ : state) {
        view::sidebar::refresh_sidebar(s.view.get(), false);
        QCoreApplication::processEvents();
    }
}

void BM_UnchangedRefreshBare(benchmark::State& state)
{
    unchanged_refresh(state, Load::Bare);
}

void BM_UnchangedRefreshLoaded(benchmark::State& state)
{
    unchanged_refresh(state, Load::FoldsAndOrder);
}

void BM_UnchangedRefreshSavedViews(benchmark::State& state)
{
    unchanged_refresh(state, Load::SavedViews);
}

void BM_FadingFrame(benchmark::State& state)
{
    Scene s = scene(Load::Bare, Build::Chosen);
    const fs::path root = s.w->sidebar.snapshots.begin()->first;
    // The trashed note stays fading: only the window's frame drops it.
    s.w->paper_dust.push_entry(root, 500, { false, path("Folder 0/Note 499.md") },
        view::paper_dust::Dust::make(view::paper_dust::Appearing::No, *s.w->ports().dust_clock));
    view::sidebar::refresh_sidebar(s.view.get(), false);
    tavrik_desktop::background::pool().waitForDone();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        view::sidebar::refresh_sidebar(s.view.get(), false);
        QCoreApplication::processEvents();
    }
    tavrik_desktop::background::pool().waitForDone();
}

} // namespace

BENCHMARK(BM_UnchangedRefreshBare)->Unit(benchmark::kMicrosecond)->Iterations(2000)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_UnchangedRefreshLoaded)->Unit(benchmark::kMicrosecond)->Iterations(2000)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_UnchangedRefreshSavedViews)->Unit(benchmark::kMicrosecond)->Iterations(2000)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_FadingFrame)->Unit(benchmark::kMicrosecond)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly();
