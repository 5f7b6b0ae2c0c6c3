// The sidebar's tree: build_sidebar_rows plus the model reset that shows
// the rows, for 3 notebooks × 5,000 and × 20,000 entries and one notebook of
// 100,000 entries five levels deep, every notebook unfolded; beside copying
// the entries alone (the floor of any rebuild). Goal: a rebuild under 16 ms
// at 3 × 20,000. And the UI thread's part of a rebuild made on a worker
// (show_built): under 16 ms at 100,000.
#include "tavrik_desktop/workspace/view/sidebar/model.h"
#include "tavrik_desktop/workspace/view/sidebar/rows.h"

#include "tavrik_desktop/background/pool.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <string>

using namespace tavrik_desktop::workspace::view::sidebar;
namespace paper_dust = tavrik_desktop::workspace::view::paper_dust;

namespace {

// `count` entries: folders of `fan` children nested `levels` deep, documents
// at the bottom, in scan order.
std::shared_ptr<const tavrik_notebook::Snapshot> tree(const std::string& root, int count, int levels)
{
    auto snapshot = std::make_shared<tavrik_notebook::Snapshot>();
    snapshot->root = root;
    int made = 0;
    std::string prefix;
    int folder = 0;
    while (made < count) {
        prefix.clear();
        for (int level = 0; level + 1 < levels && made < count; ++level) {
            prefix += (prefix.empty() ? "" : "/") + std::string("F") + std::to_string(folder) + "_" + std::to_string(level);
            snapshot->entries.push_back({ true, NotebookPath::make(std::string_view(prefix)).value() });
            ++made;
        }
        for (int i = 0; i < 40 && made < count; ++i, ++made) {
            const std::string name = prefix + "/Note " + std::to_string(i) + ".md";
            snapshot->entries.push_back({ false, NotebookPath::make(std::string_view(name)).value() });
        }
        ++folder;
    }
    return snapshot;
}

SidebarInput input(int notebooks, int entries, int levels)
{
    SidebarInput in;
    for (int n = 0; n < notebooks; ++n) {
        NotebookInput notebook;
        notebook.root = "/notebooks/N" + std::to_string(n);
        notebook.snapshot = tree(notebook.root.string(), entries, levels);
        notebook.ordered = notebook.snapshot->entries;
        notebook.expanded = true;
        notebook.draggable = true;
        in.notebooks.push_back(std::move(notebook));
    }
    in.document_icon = [](const auto&, const NotebookPath&) { return std::string("file"); };
    return in;
}

void rebuild(benchmark::State& state)
{
    const SidebarInput in = input(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    paper_dust::ManualClock clock;
    SidebarModel model(clock);
    bool flip = false;
    for (auto _ : state) {
        auto rows = build_sidebar_rows(in);
        // Force a reset each time, as after a change of the tree.
        flip = !flip;
        rows.front().collapsed = flip;
        benchmark::DoNotOptimize(model.set_rows(std::move(rows)));
    }
}

// The UI thread's part of a rebuild on a worker: the rows were built and
// compared there; the model resets to them and hands the rows it held to
// the thread pool.
void show_built(benchmark::State& state)
{
    const SidebarInput in = input(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    paper_dust::ManualClock clock;
    SidebarModel model(clock);
    bool flip = false;
    for (auto _ : state) {
        state.PauseTiming();
        auto rows = build_sidebar_rows(in);
        flip = !flip;
        rows.front().collapsed = flip;
        auto compared = model.shared_rows();
        state.ResumeTiming();
        benchmark::DoNotOptimize(model.set_rows(std::move(rows), std::move(compared), false));
    }
    tavrik_desktop::background::pool().waitForDone();
}

void copy_entries(benchmark::State& state)
{
    const SidebarInput in = input(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    for (auto _ : state)
        for (const auto& notebook : in.notebooks) {
            auto copy = notebook.snapshot->entries;
            benchmark::DoNotOptimize(copy.data());
        }
}

} // namespace

BENCHMARK(rebuild)->Args({ 3, 5000, 3 })->Args({ 3, 20000, 3 })->Args({ 1, 100000, 5 })->Unit(benchmark::kMillisecond);
// Each iteration builds the rows untimed first (up to 100 ms); left to
// itself the library would run thousands of them for the short timed part.
BENCHMARK(show_built)->Args({ 3, 5000, 3 })->Args({ 3, 20000, 3 })->Args({ 1, 100000, 5 })->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(copy_entries)->Args({ 3, 5000, 3 })->Args({ 3, 20000, 3 })->Args({ 1, 100000, 5 })->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
