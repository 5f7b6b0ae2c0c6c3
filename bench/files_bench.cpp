// File operations of a window on generated notebooks of 20,000 entries
// (a folder "Big" of 10,000 notes in 100 subfolders, and 9,900 notes in 99
// other folders):
// - apply_file renaming "Big" (and back, every other iteration) in a window
//   with 200 of its notes pinned, 50 of them open in tabs and a custom order
//   of its subfolders, beside NotebookSession::apply of the same rename
//   alone on a copy of the notebook. The difference is what the window adds
//   (relocating the notes, the tabs, pins and order, writing
//   "pinned-notes.json" and "workspace.json"); goal: under 30 ms. The two
//   renames run on two folders of the same size, so the disk's own variance
//   shows in the difference too: on this machine (ext4) the session's rename
//   takes about 160 ms and the window's steps after it about 11 ms.
// - open_new_document over five such notebooks whose trees the window holds:
//   building the destinations and the dialog's model, whose folder list comes
//   from the held trees; goal: under 16 ms, and no notebook opened or scanned
//   (the counter "opens" stays 0).
// - Renaming one note that 90 others link to in a notebook of 100,000 notes
//   (the same shape with 900 other folders, every thousandth note linking to
//   "Big/Part 0/Note 0.md"): NotebookSession::apply of the rename alone, the
//   UI thread's whole turn on the synchronous road (the baseline); apply_file
//   of it in a window, the same turn with the window's steps; and
//   relocate_file in a window with the event loop running, from the call to
//   the answer with the session's tree showing the new name (real time),
//   with the longest UI-thread stall meanwhile ("stall_ms", "own_ms": less
//   the waits for a processor). Goal: own_ms under 16. On this machine
//   (load 10): the session's rename 1431 ms and apply_file's 1512 ms, each one
//   turn of the UI thread; relocate_file 1595 ms in all with its longest
//   stall 9.2 ms (own 5.3 ms).
//   The same relocate_file with every flush 20 ms longer (a busy disk; the
//   UI thread's and the executor's): the commit's save, record and move go
//   to the executor, so the UI thread's longest turn stays short. Goal:
//   own_ms under 16. On this machine (load 12): own 0.6 ms (stall 4.6 ms),
//   against own 24.4 ms with the write run in the commit's turn.
// - Moving the linked note into a small notebook beside it and back
//   (transfer_sidebar_entry), from the call to the answer, with the longest
//   UI stall: the move reads both notebooks and their trees are read again,
//   on the executor. On this machine (load 12): 1289 ms a move, longest
//   stall 7.0 ms, against 1491 ms of one UI turn with that work run in it.
// The notebooks are generated once per run in a temporary folder, outside the
// timed code, and removed at exit. Runs with the offscreen platform.
#include "scratch_window.h"
#include "ui_stall.h"

#include "tavrik_desktop/pins/pins.h"
#include "tavrik_desktop/workspace/files/apply.h"
#include "tavrik_desktop/workspace/files/moves.h"
#include "tavrik_desktop/workspace/files/new_document.h"
#include "tavrik_desktop/workspace/files/views.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_platform/fault_injection.h"

#include <benchmark/benchmark.h>

#include <QtCore/QEventLoop>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace fs = std::filesystem;
using namespace tavrik_desktop::workspace;

namespace {

constexpr int FOLDERS = 100;
constexpr int NOTES_PER_FOLDER = 100;

const fs::path& scratch()
{
    const fs::path& base = bench_support::scratch_folder("files-bench");
    return base;
}

// 20,000 entries: "Big" with 100 folders of 100 notes, and 99 folders of
// 100 notes beside it (`others` folders; with `linking`, every thousandth of
// their notes links to "Big/Part 0/Note 0.md").
fs::path make_notebook(const std::string& name, int others = FOLDERS - 1, bool linking = false)
{
    const fs::path root = scratch() / name;
    for (int f = 0; f < FOLDERS; ++f) {
        const fs::path folder = root / "Big" / ("Part " + std::to_string(f));
        fs::create_directories(folder);
        for (int n = 0; n < NOTES_PER_FOLDER; ++n)
            std::ofstream(folder / ("Note " + std::to_string(n) + ".md")) << "# Note\n";
    }
    for (int f = 0; f < others; ++f) {
        const fs::path folder = root / ("Other " + std::to_string(f));
        fs::create_directories(folder);
        for (int n = 0; n < NOTES_PER_FOLDER; ++n) {
            const bool links = linking && (f * NOTES_PER_FOLDER + n) % 1000 == 0;
            std::ofstream(folder / ("Note " + std::to_string(n) + ".md"))
                << (links ? "# Links\nSee [the first](<../Big/Part 0/Note 0.md>).\n" : "");
        }
    }
    return fs::canonical(root);
}

void ensure_application()
{
    bench_support::ensure_application("files_bench");
}

std::atomic<int> OPENS { 0 };

WorkspacePorts quiet_ports(DesktopState state)
{
    WorkspacePorts ports;
    ports.after = [](std::chrono::milliseconds, std::function<void()>) { return PendingTask(); };
    ports.preferences_path = [] { return std::optional(scratch() / "config" / "preferences.json"); };
    ports.load_desktop_state = [state](desktop_state::StateFile&) { return state; };
    ports.system_locale = [] { return QStringLiteral("en_US"); };
    // The walk and the sidebar's trees in place; the task listings are not
    // what is measured.
    ports.run_walk = [](BackgroundJob job) {
        if (auto answer = job())
            answer();
    };
    ports.run_in_background = ports.run_walk;
    ports.run_listing = [](BackgroundJob) {};
    return ports;
}

std::unique_ptr<Workspace> window_on(const fs::path& root, std::vector<fs::path> listed)
{
    DesktopState state;
    for (auto& notebook : listed)
        state.notebooks.push_back(NotebookState { std::move(notebook), {}, std::nullopt });
    WindowWiring wiring;
    wiring.ports = quiet_ports(std::move(state));
    wiring.notebook_opener = [](const fs::path& folder) {
        ++OPENS;
        return tavrik_notebook::Notebook::open(folder);
    };
    return Workspace::create(WindowTarget { WindowTarget::Main { root, false } }, false, std::move(wiring));
}

NotebookPath path(const std::string& text)
{
    return NotebookPath::make(std::string_view(text)).value();
}

void BM_SessionRenameFolder(benchmark::State& state)
{
    static const fs::path root = make_notebook("Alone");
    static auto session = tavrik_core::NotebookSession::open(root).expect("opens");
    static bool big = true;
    for (auto _ : state) {
        auto report = session.apply(tavrik_core::FileOperation::Rename { path(big ? "Big" : "Big2"), big ? "Big2" : "Big" });
        if (!report)
            state.SkipWithError(report.error().message().c_str());
        big = !big;
    }
}

void BM_WorkspaceRenameFolder(benchmark::State& state)
{
    ensure_application();
    static const fs::path root = make_notebook("Window");
    static std::unique_ptr<Workspace> w;
    static bool big = true;
    if (!w) {
        w = window_on(root, { root });
        const fs::path pins_file = scratch() / "config" / "pinned-notes.json";
        std::vector<NotebookPath> order;
        for (int i = 0; i < 200; ++i) {
            const NotebookPath note = path("Big/Part " + std::to_string(i % FOLDERS) + "/Note " + std::to_string(i / FOLDERS) + ".md");
            auto pinned = tavrik_desktop::pins::set(w->pins, pins_file, root, note, tavrik_desktop::pins::PinState::Pinned);
            if (!pinned)
                std::abort();
            if (i < 50)
                w->tab_strip.tabs.push_back(Tab::document(note));
        }
        for (int f = FOLDERS - 1; f >= 0; --f)
            order.push_back(path("Big/Part " + std::to_string(f)));
        w->desktop_state.set_sibling_order(root, path("Big"), order);
    }
    for (auto _ : state) {
        auto failed = files::apply_file(*w, root,
            tavrik_core::FileOperation::Rename { path(big ? "Big" : "Big2"), big ? "Big2" : "Big" });
        if (failed)
            state.SkipWithError(failed->c_str());
        big = !big;
    }
    state.counters["tabs"] = double(w->tab_strip.tabs.size());
}

// The notebook of 100,000 notes, made once.
const fs::path& hundred_thousand()
{
    static const fs::path root = make_notebook("Hundred", 900, true);
    return root;
}

// The rename of the linked note to the other of its two names, whichever it
// has now.
tavrik_core::FileOperation::Rename linked_rename(const fs::path& root)
{
    const bool first = fs::exists(root / "Big" / "Part 0" / "Note 0.md");
    return { path(first ? "Big/Part 0/Note 0.md" : "Big/Part 0/Note 0b.md"), first ? "Note 0b.md" : "Note 0.md" };
}

void BM_SessionRenameLinkedNote(benchmark::State& state)
{
    const fs::path& root = hundred_thousand();
    auto session = tavrik_core::NotebookSession::open(root).expect("opens");
    for (auto _ : state) {
        auto report = session.apply(linked_rename(root));
        if (!report)
            state.SkipWithError(report.error().message().c_str());
    }
}

void BM_WorkspaceApplyRenameLinkedNote(benchmark::State& state)
{
    ensure_application();
    const fs::path& root = hundred_thousand();
    auto w = window_on(root, { root });
    for (auto _ : state) {
        if (auto failed = files::apply_file(*w, root, linked_rename(root)))
            state.SkipWithError(failed->c_str());
    }
}

// relocate_file of the linked note's rename, with every flush (of the UI
// thread and of the executor's jobs) taking `flush` longer.
void relocate_linked_note(benchmark::State& state, std::chrono::milliseconds flush)
{
    ensure_application();
    const fs::path& root = hundred_thousand();
    auto w = window_on(root, { root });
    auto slow = [flush] {
        return std::make_unique<tavrik_platform::ScopedFault>(tavrik_platform::FaultPoint::Sync, [flush] {
            std::this_thread::sleep_for(flush);
            return 0;
        });
    };
    w->wiring().ports.run_relocation = [slow](BackgroundJob job) {
        qt_background([slow, job = std::move(job)]() mutable -> std::function<void()> {
            const auto flushing = slow();
            return job();
        });
    };
    const auto flushing = slow();
    bench_support::UiStallProbe probe;
    double stall = 0;
    double own = 0;
    for (auto _ : state) {
        const auto operation = linked_rename(root);
        const NotebookPath renamed = operation.entry.parent_path().join_name(operation.new_name).value();
        QEventLoop loop;
        bool answered = false;
        probe.restart();
        const auto start = std::chrono::steady_clock::now();
        files::relocate_file(*w, root, operation, [&](std::optional<std::string> failed) {
            if (failed)
                state.SkipWithError(failed->c_str());
            answered = true;
            loop.quit();
        });
        if (!answered)
            loop.exec();
        const auto& entries = w->session->snapshot().entries;
        if (std::none_of(entries.begin(), entries.end(), [&](const auto& entry) { return entry.path == renamed; }))
            state.SkipWithError("the tree does not show the new name");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        stall = std::max(stall, probe.longest_ms());
        own = std::max(own, probe.longest_own_ms());
    }
    state.counters["stall_ms"] = stall;
    state.counters["own_ms"] = own;
}

void BM_WorkspaceRelocateLinkedNote(benchmark::State& state)
{
    relocate_linked_note(state, std::chrono::milliseconds(0));
}

// A busy disk: each flush 20 ms.
void BM_WorkspaceRelocateLinkedNoteSlowFlush(benchmark::State& state)
{
    relocate_linked_note(state, std::chrono::milliseconds(20));
}

// The linked note moved into a small notebook beside it in the sidebar and
// back, with the event loop running: each move from the call to its answer
// (real time, what the UI thread did in one turn before the move went to the
// executor) and the longest UI-thread stall meanwhile.
void BM_WorkspaceTransferLinkedNote(benchmark::State& state)
{
    ensure_application();
    const fs::path& root = hundred_thousand();
    static const fs::path receiver = [] {
        const fs::path folder = scratch() / "Receiver";
        fs::create_directories(folder);
        std::ofstream(folder / "Welcome.md") << "# Welcome\n";
        return fs::canonical(folder);
    }();
    auto w = window_on(root, { root, receiver });
    refresh_sidebar_notebooks(*w);
    w->wiring().ports.run_relocation = qt_background;
    bench_support::UiStallProbe probe;
    double stall = 0;
    double own = 0;
    for (auto _ : state) {
        const std::string name = fs::exists(root / "Big" / "Part 0" / "Note 0.md") ? "Note 0.md" : "Note 0b.md";
        double elapsed = 0;
        for (const bool out : { true, false }) {
            QEventLoop loop;
            bool answered = false;
            auto answer = [&](std::variant<NotebookPath, std::string> moved) {
                if (const auto* failed = std::get_if<std::string>(&moved))
                    state.SkipWithError(failed->c_str());
                answered = true;
                loop.quit();
            };
            probe.restart();
            const auto start = std::chrono::steady_clock::now();
            if (out)
                files::transfer_sidebar_entry(*w, root, path("Big/Part 0/" + name), receiver, NotebookPath {}, answer);
            else
                files::transfer_sidebar_entry(*w, receiver, path(name), root, path("Big/Part 0"), answer);
            if (!answered)
                loop.exec();
            elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            stall = std::max(stall, probe.longest_ms());
            own = std::max(own, probe.longest_own_ms());
        }
        state.SetIterationTime(elapsed / 2);
    }
    state.counters["stall_ms"] = stall;
    state.counters["own_ms"] = own;
}

// Keeps the dialog's model it is handed until the next one.
struct Holder final : files::FileViews {
    std::unique_ptr<files::NewDocument> dialog;
    void confirm(QWidget&, const tavrik_desktop::modal::Question&, std::function<void()>) override {}
    void open_name_form(QWidget&, std::unique_ptr<files::FileForm>) override {}
    void open_new_document(QWidget&, std::unique_ptr<files::NewDocument> opened) override { dialog = std::move(opened); }
};

void BM_OpenNewDocumentOverFiveNotebooks(benchmark::State& state)
{
    ensure_application();
    static std::vector<fs::path> roots;
    static std::unique_ptr<Workspace> w;
    static auto holder = std::make_shared<Holder>();
    static QWidget window;
    if (!w) {
        for (int i = 0; i < 5; ++i)
            roots.push_back(make_notebook("Dialog " + std::to_string(i)));
        w = window_on(roots.front(), roots);
        refresh_sidebar_notebooks(*w);
        files::set_file_views(holder);
    }
    const int before = OPENS;
    std::size_t folders = 0;
    for (auto _ : state) {
        files::open_new_document(*w, window, roots[2], path("Big/Part 7"));
        if (!holder->dialog)
            state.SkipWithError("no dialog");
        else
            folders = holder->dialog->destinations[2].folders ? holder->dialog->destinations[2].folders->size() : 0;
    }
    state.counters["opens"] = double(OPENS - before);
    state.counters["folders"] = double(folders);
}

} // namespace

BENCHMARK(BM_SessionRenameFolder)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_WorkspaceRenameFolder)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_SessionRenameLinkedNote)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_WorkspaceApplyRenameLinkedNote)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_WorkspaceRelocateLinkedNote)->Unit(benchmark::kMillisecond)->Iterations(4)->UseManualTime();
BENCHMARK(BM_WorkspaceRelocateLinkedNoteSlowFlush)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();
BENCHMARK(BM_WorkspaceTransferLinkedNote)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();
BENCHMARK(BM_OpenNewDocumentOverFiveNotebooks)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)
    ->ReportAggregatesOnly();
