// The sidebar's and the note search's work on the UI thread:
// - one keystroke in the search input (update_note_search up to the
//   debounce timer) with five listed notebooks of 10,000 and of 100,000
//   entries each: the open notebook from disk, the four others as loaded
//   sidebar trees; goal: under 1 ms, and the 100,000-entry case within 1.2x
//   of the 10,000-entry one (the trees are handed on, never copied here);
// - refresh_sidebar_notebooks of a listed 100,000-entry notebook on the real
//   background executor while a 1 ms timer ticks on the UI thread; goal: the
//   longest gap between two ticks stays under 16 ms (counter gap_ms).
// The notebooks are generated once per run in a temporary folder (empty
// notes in folders of 100 entries), outside the timed code, and removed at
// exit.
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using namespace tavrik_desktop::workspace;

namespace {

constexpr int PER_FOLDER = 100;

// The run's temporary folder, removed at exit.
struct Scratch {
    fs::path path;
    Scratch()
    {
        std::string pattern = (fs::temp_directory_path() / "tavrik-sidebar-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        path = pattern;
        fs::create_directories(path / "config");
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& scratch()
{
    static Scratch made;
    return made.path;
}

// A notebook of `entries` entries on disk: folders of one folder entry and
// 99 empty notes.
const fs::path& notebook_on_disk(int entries)
{
    static std::map<int, fs::path> made;
    auto& root = made[entries];
    if (root.empty()) {
        root = scratch() / ("Notebook " + std::to_string(entries));
        for (int folder = 0; folder < entries / PER_FOLDER; ++folder) {
            const fs::path dir = root / ("Folder " + std::to_string(folder));
            fs::create_directories(dir);
            for (int note = 1; note < PER_FOLDER; ++note)
                std::ofstream(dir / ("Note " + std::to_string(note) + ".md"));
        }
        root = fs::canonical(root);
    }
    return root;
}

// The same shape in memory only, as a loaded sidebar tree.
std::shared_ptr<const tavrik_notebook::Snapshot> tree_in_memory(const fs::path& root, int entries)
{
    tavrik_notebook::Snapshot tree { root, {} };
    tree.entries.reserve(static_cast<std::size_t>(entries));
    for (int folder = 0; folder < entries / PER_FOLDER; ++folder) {
        const std::string dir = "Folder " + std::to_string(folder);
        tree.entries.push_back({ true, NotebookPath::make(std::string_view(dir)).value() });
        for (int note = 1; note < PER_FOLDER; ++note)
            tree.entries.push_back(
                { false, NotebookPath::make(std::string_view(dir + "/Note " + std::to_string(note) + ".md")).value() });
    }
    return std::make_shared<const tavrik_notebook::Snapshot>(std::move(tree));
}

void ensure_application()
{
    static int argc = 1;
    static char name[] = "sidebar_search_bench";
    static char* argv[] = { name, nullptr };
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

WorkspacePorts ports_with(std::function<void(BackgroundJob)> background)
{
    WorkspacePorts ports;
    // The debounce timer is started but never fires: only the keystroke's
    // own work is measured.
    ports.after = [](std::chrono::milliseconds, std::function<void()>) { return PendingTask(); };
    ports.preferences_path = [] { return std::optional(scratch() / "config" / "preferences.json"); };
    ports.system_locale = [] { return QStringLiteral("en_US"); };
    ports.run_in_background = std::move(background);
    return ports;
}

void BM_SearchKeystroke(benchmark::State& state)
{
    ensure_application();
    const int entries = static_cast<int>(state.range(0));
    const fs::path& open = notebook_on_disk(entries);
    DesktopState recorded;
    recorded.notebooks.push_back(NotebookState { open, {}, std::nullopt });
    std::vector<std::shared_ptr<const tavrik_notebook::Snapshot>> others;
    for (int i = 0; i < 4; ++i) {
        const fs::path root = scratch() / ("Loaded " + std::to_string(i));
        recorded.notebooks.push_back(NotebookState { root, {}, std::nullopt });
        others.push_back(tree_in_memory(root, entries));
    }
    WorkspacePorts ports = ports_with([](BackgroundJob) {});
    ports.load_desktop_state = [recorded](desktop_state::StateFile&) { return recorded; };
    auto workspace = Workspace::create(WindowTarget { WindowTarget::Main { open, false } }, true, std::move(ports));
    if (!workspace->session) {
        state.SkipWithError("the notebook did not open");
        return;
    }
    workspace->desktop_state = recorded;
    for (const auto& tree : others)
        workspace->sidebar.snapshots[tree->root] = tree;
    std::size_t listed = workspace->session->snapshot().entries.size();
    int typed = 0;
    for (auto _ : state) {
        // Each keystroke changes the text; the subscription restarts the search.
        workspace->search.input->set_text((++typed % 2) ? QStringLiteral("note 1") : QStringLiteral("note 12"));
    }
    state.counters["entries"] = static_cast<double>(listed);
}
BENCHMARK(BM_SearchKeystroke)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_SidebarReloadKeepsTheUiThreadFree(benchmark::State& state)
{
    ensure_application();
    const fs::path& listed = notebook_on_disk(100000);
    const fs::path open = scratch() / "Open";
    fs::create_directories(open);
    DesktopState recorded;
    recorded.notebooks.push_back(NotebookState { fs::canonical(open), {}, std::nullopt });
    recorded.notebooks.push_back(NotebookState { listed, {}, std::nullopt });
    WorkspacePorts ports = ports_with(qt_background);
    ports.load_desktop_state = [recorded](desktop_state::StateFile&) { return recorded; };
    auto workspace = Workspace::create(WindowTarget { WindowTarget::Main { open, false } }, true, std::move(ports));
    workspace->desktop_state = recorded;
    double longest = 0;
    double reload = 0;
    for (auto _ : state) {
        QEventLoop loop;
        QElapsedTimer clock;
        qint64 last_tick = 0;
        qint64 gap = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            gap = std::max(gap, now - last_tick);
            last_tick = now;
        });
        QObject::connect(workspace.get(), &Workspace::changed, &loop, [&] {
            if (!workspace->sidebar.reload)
                loop.quit();
        });
        clock.start();
        ticker.start(1);
        refresh_sidebar_notebooks(*workspace);
        loop.exec();
        const qint64 now = clock.nsecsElapsed();
        gap = std::max(gap, now - last_tick);
        longest = std::max(longest, static_cast<double>(gap) / 1e6);
        reload = static_cast<double>(now) / 1e6;
        if (!workspace->sidebar.snapshots.count(listed)) {
            state.SkipWithError("the reload brought no tree");
            break;
        }
    }
    state.counters["gap_ms"] = longest;
    state.counters["reload_ms"] = reload;
}
BENCHMARK(BM_SidebarReloadKeepsTheUiThreadFree)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
