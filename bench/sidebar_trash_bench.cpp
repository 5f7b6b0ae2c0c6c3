// The sidebar's Trash over 3 generated notebooks of 20,000 entries (100
// folders of 199 notes and the folders themselves) with 300 items in each
// notebook's trash:
// - the background listing (refresh_sidebar_trash, its job and answer run in
//   place) beside listing the three trash folders with
//   std::filesystem::directory_iterator alone. Goal: within 2x; the listing
//   opens each notebook once and scans no tree, so the notebooks' 20,000
//   entries cost it nothing (compare the counter "opens": 3 per listing).
// - the UI thread's listing before "Usuń wszystko" (confirm_purge up to the
//   question). Goal: under 16 ms.
// - purging all 900 items through the confirmation, beside
//   Notebook::purge_trash of 900 items alone; the items are planted again
//   outside the timed code. Goal: per item ("per_item", µs) within 2x.
// - build_sidebar_rows over the three trees unfolded with the section
//   unfolded (900 items). Goal: within the 16 ms of sidebar_rows_bench.
// The notebooks are made once per run in a temporary folder, removed at exit.
// On this machine (ext4, shared with other builds): the trash folders alone
// 7.8 ms, the background listing 5.7 ms (3 opens); the listing before
// "Usuń wszystko" 5.9 ms; purging 43 µs an item beside 38 µs alone; the rows
// 47 ms folded and 51 ms unfolded, where sidebar_rows_bench's 3 × 20,000
// rebuild took 38 ms in the same session (a tree of this size is built on a
// worker, see SidebarActions::background_rows_from).
#include "scratch_window.h"

#include "tavrik_desktop/workspace/files/trash.h"
#include "tavrik_desktop/workspace/files/views.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/view/sidebar/rows.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <benchmark/benchmark.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tavrik_desktop::workspace;

namespace {

constexpr int NOTEBOOKS = 3;
constexpr int FOLDERS = 100;
constexpr int NOTES_PER_FOLDER = 199;
constexpr int TRASH_ITEMS = 300;

struct Scratch {
    fs::path base;
    std::vector<fs::path> roots;
};

// Puts the notebook's 300 trash items in place (again).
void plant_trash(const fs::path& root)
{
    for (int i = 0; i < TRASH_ITEMS; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "entry-%06d", i);
        const fs::path folder = root / ".tavrik" / "trash" / id;
        fs::create_directories(folder);
        std::ofstream(folder / "origin") << "Folder " << (i % FOLDERS) << "\\Gone " << i << ".md";
        std::ofstream(folder / "content") << "# Gone\n";
    }
}

const Scratch& scratch()
{
    static std::unique_ptr<Scratch> made;
    if (made)
        return *made;
    made = std::make_unique<Scratch>();
    made->base = bench_support::scratch_folder("trash-bench");
    for (int n = 0; n < NOTEBOOKS; ++n) {
        const fs::path root = made->base / ("Notebook " + std::to_string(n));
        for (int f = 0; f < FOLDERS; ++f) {
            const fs::path folder = root / ("Folder " + std::to_string(f));
            fs::create_directories(folder);
            for (int i = 0; i < NOTES_PER_FOLDER; ++i)
                std::ofstream(folder / ("Note " + std::to_string(i) + ".md")) << "";
        }
        plant_trash(root);
        made->roots.push_back(fs::canonical(root));
    }
    return *made;
}

void ensure_application()
{
    bench_support::ensure_application("sidebar_trash_bench");
}

std::atomic<int> OPENS { 0 };

// A window without an open notebook over the three: nothing is walked.
std::unique_ptr<Workspace> window()
{
    DesktopState state;
    for (const auto& root : scratch().roots)
        state.notebooks.push_back(NotebookState { root, {}, std::nullopt });
    WindowWiring wiring;
    WorkspacePorts& ports = wiring.ports;
    ports.after = [](std::chrono::milliseconds, std::function<void()>) { return PendingTask(); };
    ports.preferences_path = [] { return std::optional(scratch().base / "config" / "preferences.json"); };
    ports.load_desktop_state = [state](desktop_state::StateFile&) { return state; };
    ports.system_locale = [] { return QStringLiteral("en_US"); };
    ports.run_in_background = [](BackgroundJob job) {
        if (auto answer = job())
            answer();
    };
    // The sidebar's trees are not what is measured.
    ports.run_walk = [](BackgroundJob) {};
    ports.run_listing = [](BackgroundJob) {};
    ports.refresh_sidebar_trash = [](Workspace& w) { files::refresh_sidebar_trash(w); };
    wiring.notebook_opener = [](const fs::path& folder) {
        ++OPENS;
        return tavrik_notebook::Notebook::open(folder);
    };
    auto w = Workspace::create(WindowTarget { WindowTarget::Main { std::nullopt, false } }, false, std::move(wiring));
    w->sidebar.reload.reset();
    return w;
}

// Keeps the last confirmation, to run it when told.
struct Holder final : files::FileViews {
    std::function<void()> confirmed;
    void confirm(QWidget&, const tavrik_desktop::modal::Question&, std::function<void()> answer) override
    {
        confirmed = std::move(answer);
    }
    void open_name_form(QWidget&, std::unique_ptr<files::FileForm>) override {}
    void open_new_document(QWidget&, std::unique_ptr<files::NewDocument>) override {}
};

std::size_t listed_items(const Workspace& w)
{
    std::size_t items = 0;
    for (const auto& notebook : w.sidebar.trash.notebooks)
        if (const auto* list = std::get_if<std::vector<files::TrashEntry>>(&notebook.items))
            items += list->size();
    return items;
}

void BM_TrashFoldersAlone(benchmark::State& state)
{
    std::size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (const auto& root : scratch().roots)
            for (const auto& entry : fs::directory_iterator(root / ".tavrik" / "trash"))
                found += entry.is_directory() ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
    state.counters["items"] = double(found);
}

void BM_BackgroundListing(benchmark::State& state)
{
    ensure_application();
    static auto w = window();
    const int before = OPENS;
    for (auto _ : state)
        files::refresh_sidebar_trash(*w);
    state.counters["items"] = double(listed_items(*w));
    state.counters["opens"] = benchmark::Counter(double(OPENS - before), benchmark::Counter::kAvgIterations);
}

void BM_ListingBeforeDeleteEverything(benchmark::State& state)
{
    ensure_application();
    static auto w = window();
    static QWidget owner;
    auto holder = std::make_shared<Holder>();
    files::set_file_views(holder);
    for (auto _ : state) {
        files::confirm_purge(*w, owner, std::nullopt);
        if (!holder->confirmed)
            state.SkipWithError("nothing asked");
        holder->confirmed = nullptr;
    }
    files::set_file_views(nullptr);
}

void BM_PurgeAloneEach(benchmark::State& state)
{
    std::size_t purged = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (const auto& root : scratch().roots)
            plant_trash(root);
        std::vector<std::pair<tavrik_notebook::Notebook, std::vector<std::string>>> targets;
        for (const auto& root : scratch().roots) {
            auto notebook = tavrik_notebook::Notebook::open(root).expect("opens");
            std::vector<std::string> ids;
            for (const auto& entry : notebook.trash_entries().expect("lists"))
                ids.push_back(entry.id);
            targets.emplace_back(std::move(notebook), std::move(ids));
        }
        state.ResumeTiming();
        purged = 0;
        for (const auto& [notebook, ids] : targets)
            for (const auto& id : ids) {
                if (!notebook.purge_trash(id))
                    state.SkipWithError("purge failed");
                ++purged;
            }
    }
    state.counters["per_item"] = benchmark::Counter(double(purged), benchmark::Counter::kIsIterationInvariantRate
        | benchmark::Counter::kInvert);
}

void BM_PurgeEverything(benchmark::State& state)
{
    ensure_application();
    static auto w = window();
    static QWidget owner;
    auto holder = std::make_shared<Holder>();
    files::set_file_views(holder);
    std::size_t faded = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (const auto& root : scratch().roots)
            plant_trash(root);
        files::refresh_sidebar_trash(*w);
        files::confirm_purge(*w, owner, std::nullopt);
        w->paper_dust = PaperDust();
        state.ResumeTiming();
        if (holder->confirmed)
            holder->confirmed();
        faded = w->paper_dust.trash().size();
    }
    if (w->error)
        state.SkipWithError(w->error->c_str());
    state.counters["faded"] = double(faded);
    state.counters["per_item"] = benchmark::Counter(double(NOTEBOOKS * TRASH_ITEMS),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    files::set_file_views(nullptr);
}

// The three trees (as in memory) unfolded with the section unfolded.
void BM_RowsWithTrashUnfolded(benchmark::State& state)
{
    namespace sidebar = tavrik_desktop::workspace::view::sidebar;
    sidebar::SidebarInput in;
    for (const auto& root : scratch().roots) {
        auto tree = std::make_shared<tavrik_notebook::Snapshot>(tavrik_notebook::Notebook::open(root).expect("opens").scan().expect("scans"));
        sidebar::NotebookInput notebook;
        notebook.root = root;
        notebook.snapshot = tree;
        notebook.ordered = tree->entries;
        notebook.expanded = true;
        notebook.draggable = true;
        in.notebooks.push_back(std::move(notebook));
        plant_trash(root);
        in.trash.push_back({ root, files::list_trash(tavrik_notebook::Notebook::open, root) });
    }
    in.trash_expanded = state.range(0) != 0;
    in.document_icon = [](const auto&, const NotebookPath&) { return std::string("file"); };
    std::size_t rows = 0;
    for (auto _ : state) {
        auto built = sidebar::build_sidebar_rows(in);
        rows = built.size();
        benchmark::DoNotOptimize(built);
    }
    state.counters["rows"] = double(rows);
}

} // namespace

BENCHMARK(BM_TrashFoldersAlone)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_BackgroundListing)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_ListingBeforeDeleteEverything)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)
    ->ReportAggregatesOnly();
BENCHMARK(BM_PurgeAloneEach)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_PurgeEverything)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_RowsWithTrashUnfolded)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)
    ->ReportAggregatesOnly();
