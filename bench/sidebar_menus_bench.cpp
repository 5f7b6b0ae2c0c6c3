// The sidebar's menus and notebooks, on the UI thread's side:
// - entry_menu: the entry menu's state and items at a right click, in a
//   window of 50 sidebar notebooks (one of them holding a tree of 100,000
//   rows, 200 pins and 1,000 folded folders), beside copying the notebook
//   list alone. Goal: under 1 ms.
// - rows_with_views: build_sidebar_rows for 3 notebooks of 20,000 entries
//   with 50 task lists of 200 saved views each, beside the same rows without
//   views (rows_without_views). Goal: within the 16 ms of
//   sidebar_rows_bench's rebuild at 3 × 20,000.
// - views_rebuild_window: the same trees and views in a window's sidebar,
//   and one notebook of 1,900 entries (under the worker's threshold of
//   entries) with 45 task lists of 200 views, rebuilt after a folder folds
//   or unfolds, with the event loop running:
//   from the refresh until the new rows are shown, and ui_stall_ms, the
//   longest the UI thread did not answer meanwhile (bench/ui_stall.h).
//   Goal: a stall under 16 ms.
// - close_listed: close_notebook_now of a listed notebook that is not open,
//   with 3 × 20,000 entries in the sidebar's trees, beside writing
//   workspace.json alone (write_state). Goal: under 16 ms besides that
//   write; the trees reload in the background (not run here).
// The open notebook and the configuration folder are made once in a
// temporary folder and removed at exit. Runs with the offscreen platform.
#include "scratch_window.h"

#include "tavrik_desktop/background/pool.h"
#include "tavrik_desktop/pins/pins.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/files/notebook.h"
#include "tavrik_desktop/workspace/view/sidebar/entry_menu.h"
#include "tavrik_desktop/workspace/view/sidebar/rows.h"
#include "tavrik_desktop/workspace/view/sidebar/sidebar.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "ui_stall.h"

#include <benchmark/benchmark.h>

#include <QtCore/QAbstractItemModel>
#include <QtCore/QElapsedTimer>
#include <QtCore/QThreadPool>
#include <QtWidgets/QListView>

#include <QtWidgets/QApplication>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::view::sidebar;

namespace {

const fs::path& scratch()
{
    const fs::path& base = bench_support::scratch_folder("menus-bench");
    static const bool opened = [&] {
        fs::create_directories(base / "Open");
        std::ofstream(base / "Open" / "a.md") << "# A\n";
        return true;
    }();
    (void)opened;
    return base;
}

void ensure_application()
{
    bench_support::ensure_application("sidebar_menus_bench");
}

NotebookPath path(const std::string& text)
{
    return NotebookPath::make(std::string_view(text)).value();
}

// `count` entries: folders of 40 notes, three levels deep.
std::shared_ptr<const tavrik_notebook::Snapshot> tree(const fs::path& root, int count)
{
    auto snapshot = std::make_shared<tavrik_notebook::Snapshot>();
    snapshot->root = root;
    int made = 0;
    for (int folder = 0; made < count; ++folder) {
        std::string prefix;
        for (int level = 0; level < 2 && made < count; ++level, ++made) {
            prefix += (prefix.empty() ? "" : "/") + ("F" + std::to_string(folder) + "_" + std::to_string(level));
            snapshot->entries.push_back({ true, path(prefix) });
        }
        for (int i = 0; i < 40 && made < count; ++i, ++made)
            snapshot->entries.push_back({ false, path(prefix + "/Note " + std::to_string(i) + ".md") });
    }
    return snapshot;
}

std::unique_ptr<Workspace> window(std::vector<fs::path> listed)
{
    DesktopState state;
    state.notebooks.push_back(NotebookState { scratch() / "Open", {}, std::nullopt });
    for (auto& root : listed)
        state.notebooks.push_back(NotebookState { std::move(root), {}, std::nullopt });
    WorkspacePorts ports;
    ports.after = [](std::chrono::milliseconds, std::function<void()>) { return PendingTask(); };
    ports.preferences_path = [] { return std::optional(scratch() / "config" / "preferences.json"); };
    ports.load_desktop_state = [state](desktop_state::StateFile&) { return state; };
    ports.system_locale = [] { return QStringLiteral("en_US"); };
    ports.run_walk = [](BackgroundJob job) {
        if (auto answer = job())
            answer();
    };
    // The sidebar's reload and the task listings are not what is measured.
    ports.run_in_background = [](BackgroundJob) {};
    ports.run_listing = [](BackgroundJob) {};
    WindowWiring wiring;
    wiring.ports = std::move(ports);
    return Workspace::create(WindowTarget { WindowTarget::Main { scratch() / "Open", false } }, false,
        std::move(wiring));
}

std::vector<fs::path> roots(int count)
{
    std::vector<fs::path> made;
    for (int i = 0; i < count; ++i)
        made.push_back("/bench/Notebook " + std::to_string(i));
    return made;
}

std::unique_ptr<Workspace> menu_window()
{
    ensure_application();
    auto w = window(roots(49));
    const fs::path root = "/bench/Notebook 0";
    w->sidebar.snapshots[root] = tree(root, 100000);
    for (int i = 0; i < 200; ++i)
        (void)tavrik_desktop::pins::set(w->pins, std::nullopt, root, path("F" + std::to_string(i) + "_0/F" + std::to_string(i)
            + "_1/Note 1.md"), tavrik_desktop::pins::PinState::Pinned);
    for (int i = 0; i < 1000; ++i)
        w->sidebar.collapsed_folders[root].insert(path("F" + std::to_string(i) + "_0"));
    return w;
}

void entry_menu(benchmark::State& state)
{
    auto w = menu_window();
    const fs::path root = "/bench/Notebook 0";
    const NotebookPath entry = path("F500_0/F500_1/Note 3.md");
    for (auto _ : state) {
        auto items = entry_menu_items(entry_menu_state(*w, root, entry, true));
        benchmark::DoNotOptimize(items.data());
    }
}

void copy_notebooks(benchmark::State& state)
{
    auto w = menu_window();
    for (auto _ : state) {
        auto copy = w->desktop_state.notebooks;
        benchmark::DoNotOptimize(copy.data());
    }
}

SidebarInput rows_input(bool views)
{
    SidebarInput in;
    auto task_lists = std::make_shared<std::set<std::pair<fs::path, NotebookPath>>>();
    for (int n = 0; n < 3; ++n) {
        NotebookInput notebook;
        notebook.root = "/notebooks/N" + std::to_string(n);
        notebook.snapshot = tree(notebook.root, 20000);
        notebook.ordered = notebook.snapshot->entries;
        notebook.expanded = true;
        notebook.draggable = true;
        for (int t = 0; t < (n == 0 ? 18 : 16); ++t)
            task_lists->emplace(notebook.root, path("F" + std::to_string(t) + "_0/F" + std::to_string(t) + "_1/Note 0.md"));
        in.notebooks.push_back(std::move(notebook));
    }
    in.document_icon = [task_lists](const fs::path& root, const NotebookPath& p) {
        return std::string(task_lists->contains({ root, p }) ? "list-checks" : "file");
    };
    if (!views)
        return in;
    SavedViews saved;
    for (int v = 0; v < 200; ++v)
        saved.names.push_back("View " + std::to_string(v));
    saved.in_use = "View 7";
    in.has_views = [](const fs::path&, const NotebookPath&, bool) { return true; };
    in.view_selected = [](const fs::path&, const NotebookPath&) { return false; };
    in.views = [saved](const fs::path&, const NotebookPath&, bool) { return std::make_pair(saved, false); };
    return in;
}

void rows(benchmark::State& state, bool views)
{
    const SidebarInput in = rows_input(views);
    for (auto _ : state) {
        auto built = build_sidebar_rows(in);
        benchmark::DoNotOptimize(built.data());
        state.counters["rows"] = double(built.size());
    }
}

void rows_with_views(benchmark::State& state) { rows(state, true); }
void rows_without_views(benchmark::State& state) { rows(state, false); }

// 200 saved views on every task list, none on the board of all tasks.
struct ViewsActions final : SidebarActions {
    SavedViews saved_views(const Workspace&, const std::optional<DocumentKey>& document) const override
    {
        SavedViews views;
        if (!document)
            return views;
        for (int v = 0; v < 200; ++v)
            views.names.push_back("View " + std::to_string(v));
        views.in_use = "View 7";
        return views;
    }
};

void views_rebuild_window(benchmark::State& state)
{
    ensure_application();
    const int notebooks = static_cast<int>(state.range(0));
    auto listed = roots(notebooks);
    auto w = window(listed);
    for (int n = 0; n < notebooks; ++n) {
        const fs::path& root = listed[static_cast<std::size_t>(n)];
        w->sidebar.snapshots[root] = tree(root, static_cast<int>(state.range(1)));
        w->sidebar.expanded_notebooks.insert(root);
        for (int t = 0; t < (n == 0 ? state.range(2) + 2 : state.range(2)); ++t)
            w->sidebar.task_list_documents[root].insert(
                path("F" + std::to_string(t) + "_0/F" + std::to_string(t) + "_1/Note 0.md"));
    }
    std::unique_ptr<QWidget> view(tavrik_desktop::workspace::view::sidebar::sidebar(*w, std::make_shared<ViewsActions>()));
    view->resize(260, 900);
    view->show();
    auto* list = view->findChild<QListView*>(QStringLiteral("notebook-tree"));
    bool shown = false;
    auto mark = [&shown] { shown = true; };
    QObject::connect(list->model(), &QAbstractItemModel::modelReset, mark);
    QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, mark);
    QObject::connect(list->model(), &QAbstractItemModel::rowsRemoved, mark);
    auto rebuild = [&] {
        shown = false;
        tavrik_desktop::workspace::view::sidebar::refresh_sidebar(view.get(), false);
        QElapsedTimer waited;
        waited.start();
        while (!shown && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return shown;
    };
    rebuild();
    bench_support::UiStallProbe probe;
    double stall_total = 0;
    double stall_worst = 0;
    std::size_t rows = 0;
    bool folded = false;
    const NotebookPath folder = path("F20_0");
    for (auto _ : state) {
        state.PauseTiming();
        folded = !folded;
        if (folded)
            w->sidebar.collapsed_folders[listed[0]].insert(folder);
        else
            w->sidebar.collapsed_folders[listed[0]].erase(folder);
        ++w->sidebar.revision;
        QCoreApplication::processEvents();
        probe.restart();
        state.ResumeTiming();
        if (!rebuild()) {
            state.SkipWithError("the rows never showed");
            break;
        }
        state.PauseTiming();
        const double stall = probe.longest_ms();
        stall_total += stall;
        stall_worst = std::max(stall_worst, stall);
        rows = static_cast<std::size_t>(list->model()->rowCount());
        state.ResumeTiming();
    }
    tavrik_desktop::background::pool().waitForDone();
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["ui_stall_ms"] = benchmark::Counter(stall_total, benchmark::Counter::kAvgIterations);
    state.counters["ui_stall_worst_ms"] = stall_worst;
}

std::unique_ptr<Workspace> close_window()
{
    ensure_application();
    auto listed = roots(3);
    auto w = window(listed);
    for (const auto& root : listed)
        w->sidebar.snapshots[root] = tree(root, 20000);
    return w;
}

void close_listed(benchmark::State& state)
{
    auto w = close_window();
    const fs::path closed = "/bench/Notebook 1";
    for (auto _ : state) {
        state.PauseTiming();
        if (!w->desktop_state.find_notebook(closed))
            w->desktop_state.notebooks.push_back(NotebookState { closed, {}, std::nullopt });
        w->sidebar.snapshots[closed] = tree(closed, 20000);
        state.ResumeTiming();
        auto failed = tavrik_desktop::workspace::files::close_notebook_now(*w, closed,
            tavrik_desktop::workspace::files::SystemTrash::No);
        if (failed)
            state.SkipWithError(failed->c_str());
    }
}

void write_state(benchmark::State& state)
{
    auto w = close_window();
    for (auto _ : state)
        write_workspace_state(*w);
}

} // namespace

BENCHMARK(entry_menu)->Unit(benchmark::kMicrosecond);
BENCHMARK(copy_notebooks)->Unit(benchmark::kMicrosecond);
BENCHMARK(rows_with_views)->Unit(benchmark::kMillisecond);
BENCHMARK(rows_without_views)->Unit(benchmark::kMillisecond);
// Notebooks, entries each, task lists each (two more in the first).
BENCHMARK(views_rebuild_window)->Args({ 3, 20000, 16 })->Args({ 1, 1900, 43 })->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(close_listed)->Unit(benchmark::kMillisecond);
BENCHMARK(write_state)->Unit(benchmark::kMillisecond);
