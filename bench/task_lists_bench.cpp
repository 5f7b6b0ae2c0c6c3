// The task board showing every notebook runs refresh_tasks, its listing on
// the background executor (timed until the window takes its tasks in): the
// open notebook's listing, then each other recorded notebook opened
// (under the notebook I/O lock), scanned and listed, the pairs (root, id)
// kept once. Five generated notebooks of 2,000 notes (about 1 KB each, three
// task lines each, in 21 folders). Goal: refresh_tasks within 1.2x of the
// five task_service::list calls on sessions opened beforehand, same run.
// One operation per repetition; the notebooks are generated once per run in
// a temporary folder, outside the timed code, and removed at exit.
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tavrik_desktop::workspace;

namespace {

constexpr int NOTEBOOKS = 5;
constexpr int NOTES = 2000;

std::string note_text(int notebook, int n)
{
    std::string text = "# Note " + std::to_string(n) + "\n\n";
    for (int p = 0; p < 8; ++p)
        text += "Some ordinary notes about the week, the people met and what comes next.\n\n";
    for (int t = 0; t < 3; ++t)
        text += "- [ ] Task " + std::to_string(t) + " of note " + std::to_string(n) + " in notebook "
            + std::to_string(notebook) + "\n";
    return text;
}

struct Generated {
    fs::path scratch;
    std::vector<fs::path> roots;
    Generated()
    {
        std::string pattern = (fs::temp_directory_path() / "tavrik-task-lists-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        scratch = pattern;
        for (int b = 0; b < NOTEBOOKS; ++b) {
            fs::path root = scratch / ("Notebook " + std::to_string(b));
            std::vector<fs::path> folders { root };
            for (int f = 0; f < 20; ++f)
                folders.push_back(root / ("Folder " + std::to_string(f)));
            for (const auto& folder : folders)
                fs::create_directories(folder);
            for (int n = 0; n < NOTES; ++n)
                std::ofstream(folders[static_cast<std::size_t>(n) % folders.size()] / ("Note " + std::to_string(n) + ".md"),
                    std::ios::binary)
                    << note_text(b, n);
            roots.push_back(fs::canonical(root));
        }
    }
    ~Generated()
    {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }
};

const Generated& generated()
{
    static Generated made;
    return made;
}

void ensure_application()
{
    static int argc = 1;
    static char name[] = "task_lists_bench";
    static char* argv[] = { name, nullptr };
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

void BM_FiveTaskListings(benchmark::State& state)
{
    std::vector<tavrik_core::NotebookSession> sessions;
    for (const auto& root : generated().roots)
        sessions.push_back(tavrik_core::NotebookSession::open(root).expect("a generated notebook"));
    std::size_t count = 0;
    for (auto _ : state) {
        count = 0;
        for (const auto& session : sessions) {
            auto tasks = tavrik_core::task_service::list(session);
            if (!tasks) {
                state.SkipWithError(tasks.error().message().c_str());
                return;
            }
            count += tasks->size();
        }
    }
    state.counters["tasks"] = static_cast<double>(count);
}

void BM_RefreshTasksOverAllNotebooks(benchmark::State& state)
{
    ensure_application();
    DesktopState desktop;
    for (const auto& root : generated().roots)
        desktop.notebooks.push_back(NotebookState { root, {}, {}, Section::Tasks });
    WorkspacePorts ports;
    ports.after = [](std::chrono::milliseconds, std::function<void()>) { return PendingTask(); };
    ports.system_locale = [] { return QStringLiteral("en_US"); };
    auto workspace
        = Workspace::create(WindowTarget { WindowTarget::Main { generated().roots.front(), false } }, true, ports);
    workspace->desktop_state = desktop;
    // A new window's board lists every recorded notebook.
    if (!workspace->task_board.own.current.all_notebooks) {
        state.SkipWithError("the default board lists only the open notebook");
        return;
    }
    // The listing runs on the background executor: each refresh is timed
    // until its tasks are taken in, with the event loop running.
    for (auto _ : state) {
        refresh_tasks(*workspace);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (tasks_loading(*workspace) && std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (tasks_loading(*workspace) || workspace->tasks.empty()) {
            state.SkipWithError("the listing did not come");
            return;
        }
        if (workspace->error) {
            state.SkipWithError(workspace->error->c_str());
            return;
        }
    }
    state.counters["tasks"] = static_cast<double>(workspace->tasks.size());
}

} // namespace

BENCHMARK(BM_FiveTaskListings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshTasksOverAllNotebooks)->Unit(benchmark::kMillisecond);
