// The workspace on a generated notebook of 10,000 notes (about 1.5 KB each,
// five task lines each, in 340 folders):
// - a navigation between two notes after an edit through the workspace
//   (the lock, the session's save and read, loading the note into the plain
//   editor, the tab) beside NotebookSession::navigate alone on the same
//   notebook; goal: under 10 ms median, within 1.3x of the session alone;
// - Workspace::create of a main window that opens the notebook and restores
//   20 saved tabs (open, scan, the task lists, the tabs, the active note);
//   goal: under 300 ms. Beside it, the two parts the open notebook and the
//   task service do alone: open and scan, and listing every task (the
//   window lists them as it opens a notebook). The notes are read and their
//   task lines made into references on several threads, then collected in
//   scan order; on this machine (8 cores) the window's construction takes
//   about 0.23 s, the listing alone about 0.25 s (its result is dropped in
//   the timed part).
// - the end of a main window that listed the notebook's tasks: the time its
//   workspace's destruction holds the UI thread, the listing let go on the
//   background executor beside everything freed in place; goal: under 16 ms.
// One operation per repetition. The notebook is generated once per run in a
// temporary folder, outside the timed code, and removed at exit.
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tavrik_desktop::workspace;

namespace {

constexpr int NOTES = 10000;

std::string note_text(int n)
{
    std::string text = "# Note " + std::to_string(n) + "\n\n";
    for (int p = 0; p < 12; ++p)
        text += "A paragraph of ordinary notes about the project, written over several days.\n\n";
    for (int t = 0; t < 5; ++t)
        text += "- [ ] A task of note " + std::to_string(n) + ", number " + std::to_string(t) + "\n";
    return text;
}

struct GeneratedNotebook {
    fs::path scratch;
    fs::path root;
    GeneratedNotebook()
    {
        std::string pattern = (fs::temp_directory_path() / "tavrik-workspace-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        scratch = pattern;
        root = scratch / "Notebook";
        std::vector<fs::path> folders { root };
        std::vector<fs::path> level { root };
        for (int depth = 0; depth < 4; ++depth) {
            std::vector<fs::path> next;
            for (const auto& parent : level)
                for (int i = 0; i < 4; ++i) {
                    next.push_back(parent / ("Folder " + std::to_string(i)));
                    fs::create_directories(next.back());
                }
            folders.insert(folders.end(), next.begin(), next.end());
            level = std::move(next);
        }
        for (int n = 0; n < NOTES; ++n) {
            const fs::path& folder = folders[static_cast<std::size_t>(n) % folders.size()];
            std::ofstream(folder / ("Note " + std::to_string(n) + ".md"), std::ios::binary) << note_text(n);
        }
        root = fs::canonical(root);
        fs::create_directories(scratch / "config");
    }
    ~GeneratedNotebook()
    {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }
};

// One notebook per benchmark: each save adds a version to the notebook's
// history, which later saves list, so a shared notebook would slow down
// whichever benchmark runs second.
const GeneratedNotebook& notebook(int which = 0)
{
    static std::map<int, std::unique_ptr<GeneratedNotebook>> generated;
    auto& made = generated[which];
    if (!made)
        made = std::make_unique<GeneratedNotebook>();
    return *made;
}

void ensure_application()
{
    static int argc = 1;
    static char name[] = "workspace_bench";
    static char* argv[] = { name, nullptr };
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

// Both notes lie in the root folder (every 341st note does).
const char* const FIRST = "Note 0.md";
const char* const SECOND = "Note 341.md";

WorkspacePorts quiet_ports(std::optional<DesktopState> state = std::nullopt)
{
    WorkspacePorts ports;
    ports.after = [](std::chrono::milliseconds, std::function<void()>) { return PendingTask(); };
    ports.preferences_path = [] { return std::optional(notebook().scratch / "config" / "preferences.json"); };
    ports.load_desktop_state = [state](desktop_state::StateFile&) { return state.value_or(DesktopState()); };
    ports.system_locale = [] { return QStringLiteral("en_US"); };
    return ports;
}

Selection other_note(const tavrik_core::NotebookSession& session)
{
    const bool at_first = session.selection().document()->text() == FIRST;
    return Selection::Document { NotebookPath::make(at_first ? SECOND : FIRST).value() };
}

void BM_SessionNavigateAfterAnEdit(benchmark::State& state)
{
    static std::unique_ptr<tavrik_core::NotebookSession> session;
    static int edit = 0;
    if (!session) {
        session = std::make_unique<tavrik_core::NotebookSession>(
            tavrik_core::NotebookSession::open(notebook(1).root).expect("the generated notebook opens"));
        if (!session->navigate(Selection::Document { NotebookPath::make(FIRST).value() }))
            std::abort();
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::string text = session->editor()->text + "An edit " + std::to_string(++edit) + ".\n";
        Selection target = other_note(*session);
        state.ResumeTiming();
        session->update_editor_text(std::move(text));
        if (auto moved = session->navigate(std::move(target)); !moved) {
            state.SkipWithError(moved.error().message().c_str());
            break;
        }
    }
}

void BM_WorkspaceNavigateAfterAnEdit(benchmark::State& state)
{
    ensure_application();
    static std::unique_ptr<Workspace> workspace;
    static int edit = 0;
    if (!workspace) {
        workspace = Workspace::create(WindowTarget { WindowTarget::Main { notebook(2).root, false } }, true, quiet_ports());
        navigation::navigate(*workspace, Selection::Document { NotebookPath::make(FIRST).value() });
        if (!workspace->session || !workspace->session->editor())
            std::abort();
    }
    for (auto _ : state) {
        state.PauseTiming();
        QString text = workspace->pages.markdown->text() + QStringLiteral("An edit %1.\n").arg(++edit);
        Selection target = other_note(*workspace->session);
        state.ResumeTiming();
        // The plain editor's edit reaches the session as typing does.
        workspace->pages.markdown->set_text(text);
        navigation::navigate(*workspace, target);
        if (workspace->error) {
            state.SkipWithError(workspace->error->c_str());
            break;
        }
    }
}

void BM_CreateMainWindowWith20Tabs(benchmark::State& state)
{
    ensure_application();
    DesktopState saved;
    NotebookState record;
    record.root = notebook().root;
    for (int n = 0; n < 20; ++n)
        record.tabs.push_back(SavedTab::document(NotebookPath::make(fs::path("Note " + std::to_string(n * 341) + ".md")).value()));
    record.active = NotebookPath::make("Note 341.md").value();
    saved.notebooks.push_back(record);
    saved.last = notebook().root;
    std::size_t tabs = 0;
    for (auto _ : state) {
        auto workspace = Workspace::create(WindowTarget { WindowTarget::Main {} }, false, quiet_ports(saved));
        if (!workspace->session || workspace->error) {
            state.SkipWithError(workspace->error ? workspace->error->c_str() : "nothing opened");
            break;
        }
        tabs = workspace->tab_strip.tabs.size();
        benchmark::DoNotOptimize(workspace);
    }
    state.counters["tabs"] = static_cast<double>(tabs);
}

// The parts of opening that the session and the task service do on their
// own: open and scan, and listing every task of the notebook.
void BM_SessionOpen(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(tavrik_core::NotebookSession::open(notebook().root).expect("opens"));
}

void BM_ListTasks(benchmark::State& state)
{
    auto session = tavrik_core::NotebookSession::open(notebook().root).expect("opens");
    for (auto _ : state)
        benchmark::DoNotOptimize(tavrik_core::task_service::list_with_documents(session, {}));
}

// The end of a main window that listed the notebook's 50,000 tasks: the
// time its workspace's destruction holds the UI thread (the iteration time),
// with the listing and its caches let go on run_in_background's executor
// (arg 1, held until the timing ends and freed then) beside the same ports
// running every job in place (arg 0, as the end freed them before). Goal:
// under 16 ms, since the UI thread it holds is every other window's too.
void BM_WindowEnd(benchmark::State& state)
{
    ensure_application();
    const bool held = state.range(0) == 1;
    const auto in_place = [](BackgroundJob job) {
        if (auto answer = job())
            answer();
    };
    std::vector<BackgroundJob> jobs;
    std::size_t tasks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        WorkspacePorts ports = quiet_ports();
        ports.run_listing = in_place;
        ports.run_walk = in_place;
        ports.run_in_background = in_place;
        auto workspace = Workspace::create(WindowTarget { WindowTarget::Main { notebook(3).root, false } }, true, std::move(ports));
        QCoreApplication::processEvents();
        tasks = workspace->tasks.size();
        if (!workspace->session || tasks == 0) {
            state.SkipWithError("the window listed no tasks");
            break;
        }
        if (held)
            workspace->wiring().ports.run_in_background = [&jobs](BackgroundJob job) { jobs.push_back(std::move(job)); };
        state.ResumeTiming();
        workspace.reset();
        state.PauseTiming();
        for (auto& job : std::exchange(jobs, {}))
            job();
        state.ResumeTiming();
    }
    state.counters["tasks"] = static_cast<double>(tasks);
}

} // namespace

BENCHMARK(BM_WindowEnd)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SessionOpen)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_ListTasks)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_SessionNavigateAfterAnEdit)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_WorkspaceNavigateAfterAnEdit)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_CreateMainWindowWith20Tabs)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)
    ->ReportAggregatesOnly();
