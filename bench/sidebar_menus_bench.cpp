// The sidebar's menus and notebooks, on the UI thread's side:
// - entry_menu: the entry menu's state and items at a right click, in a
//   window of 50 sidebar notebooks (one of them holding a tree of 100,000
//   rows, 200 pins and 1,000 folded folders), beside copying the notebook
//   list alone. Goal: under 1 ms.
// - rows_with_views: build_sidebar_rows for 3 notebooks of 20,000 entries
//   with 50 task lists of 200 saved views each, beside the same rows without
//   views (rows_without_views). Goal: within the 16 ms of
//   sidebar_rows_bench's rebuild at 3 × 20,000.
// - close_listed: close_notebook_now of a listed notebook that is not open,
//   with 3 × 20,000 entries in the sidebar's trees, beside writing
//   workspace.json alone (write_state). Goal: under 16 ms besides that
//   write; the trees reload in the background (not run here).
// The open notebook and the configuration folder are made once in a
// temporary folder and removed at exit. Runs with the offscreen platform.
#include "scratch_window.h"

#include "tavrik_desktop/pins/pins.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/files/notebook.h"
#include "tavrik_desktop/workspace/view/sidebar/entry_menu.h"
#include "tavrik_desktop/workspace/view/sidebar/rows.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <benchmark/benchmark.h>

#include <QtWidgets/QApplication>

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
BENCHMARK(close_listed)->Unit(benchmark::kMillisecond);
BENCHMARK(write_state)->Unit(benchmark::kMillisecond);
