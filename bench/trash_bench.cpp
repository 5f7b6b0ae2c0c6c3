// Trash and restore in the real program on the generated notebook of 100,000
// notes and 50,000 tasks (bench/generated_notebook.h), beside a root note
// with tasks of its own that the sidebar shows as a row:
// - BM_TrashRestoreInWindow: the note moved to the trash as the confirmation
//   of "Move to Trash" does it (files::apply_file), then restored as the
//   Trash's "Restore" does it (files::restore_sidebar_trash). Each iteration
//   is both calls; the counters are medians of each call's own time on the
//   UI thread (trash_ms, restore_ms) and of the time until the window has
//   settled after it (the note's row gone or back, the task
//   listing and the Trash's listing answered: trash_settled_ms,
//   restore_settled_ms), and the longest
//   the UI thread did not answer from each call until its settling, over all
//   iterations (trash_stall_ms, restore_stall_ms, bench/ui_stall.h), and the
//   same less the UI thread's waits for a processor (*_stall_own_ms).
//   Goal: no stall over 16 ms. With the argument 1 a thread of the benchmark
//   keeps the disk busy meanwhile (16 MB written beside the notebook and
//   flushed, over and over): the trash's flush of its origin record then
//   waits behind it.
// - BM_NewNoteAndFolderInWindow: a new note, then a new folder, at the
//   notebook's root as the new-document dialog and the "+" menu's folder
//   prompt make them (files::apply_file), counted as the trash is (note_*,
//   folder_*), until the tree lists the entry and the sidebar shows its row.
//   Goal: no stall over 16 ms.
// - Beside it, in the same run: BM_TrashRestoreOnDisk, Notebook::trash and
//   restore_trash of another root note alone (with the argument 1, on the
//   busy disk); BM_RestoreBesideManyInTrash, restore_trash alone of that
//   note beside 5,000 other items in the trash; BM_ScanAlone, one
//   Notebook::scan of the notebook, which each of these operations ran on
//   the UI thread before they rescanned only the entry they changed (a new
//   note twice).
// On this machine (ext4, load 7-9, cores 11-14) the trash took 8.5 ms and the
// restore 6.3 ms, with no stall over 16 ms (15.7 and 14.6 ms, 9.2 and 14.6
// less the waits for a processor), where the whole rescans made them 104 and
// 129 ms (stalls 126 and 136 ms) in the run before; the scan alone 108-121 ms.
// Later, at load 11-21, with the build before the change run just before in
// the same slot: the new note took 7.3 ms (was 111 ms) with its longest stall
// 18.6 ms, 11.5 ms of it its own (was 129 ms), the new folder 8.4 ms (was
// 103 ms) with 17.2 ms, own 17.0 ms (was 137 ms); the restore beside 5,000
// items in the trash 0.71 ms (was 50.7 ms, the listing of the trash); on the
// busy disk the trash and restore on disk took 2.0 ms against 1.3 ms, and
// the trash in the window 11.0 ms against 9.5 ms: the flush waits about a
// millisecond behind the writer.
// Since the trash's save and flush went to the executor (the call only
// begins it; its settling counts until it is taken in), at load 50-55 with
// the build before the change run just before in the same slot, twice: the
// trash in the window took 0.96-1.07 ms (was 7.9-9.3 ms), on the busy disk
// 0.94-0.97 ms (was 9.0-13.6 ms); the restore after it 6.4-7.6 ms (was
// 6.9-8.8 ms). A first try followed the tree on the writer's thread too: the
// restore after it then took 12-20 ms, its copy of that tree on the UI thread
// about three times as slow.
// Since the open tabs' documents are looked up in the tree instead of the
// tree walked after each operation, at load 7-8 with the build before the
// change run just before in the same slot: the new note took 5.7 ms (was
// 7.2 ms), the new folder 4.9 ms (was 7.3 ms). Most of what is left is the
// session's copy of the tree with the one entry spliced in (5-7 ms); the
// content view built for what the creation opens, and its first polish,
// (2-9 ms in the refresh after it) do not grow with the notebook.
// Run it under xvfb-run, with QTWEBENGINE_DISABLE_SANDBOX=1 as root:
//     xvfb-run -a -s "-screen 0 1920x1200x24" build/bench/trash_bench
// Writing the notebook takes some seconds at the start of a run.
#include "generated_notebook.h"
#include "program_bench.h"
#include "ui_stall.h"

#include "tavrik_desktop/workspace/files/apply.h"
#include "tavrik_desktop/workspace/files/trash.h"
#include "tavrik_desktop/workspace/view/sidebar/model.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_notebook/notebook.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace tavrik_desktop::workspace;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int NOTES = 100000;
const char* const TRASHED = "Loose note.md";
const char* const ON_DISK = "Loose other.md";

double ms(Clock::duration span)
{
    return std::chrono::duration<double, std::milli>(span).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs the event loop for `ms`, sleeping while nothing comes: a waiting loop
// that spun would compete with the window for the processors.
void run_loop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool wait_for(const std::function<bool()>& done, int limit_ms = 180000)
{
    QDeadlineTimer deadline(limit_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        run_loop(5);
    }
    return true;
}

void write_notebook(const fs::path& root)
{
    bench_support::write_generated_notebook(root, NOTES);
    std::ofstream(root / TRASHED) << "# Loose note\n\n- [ ] A loose task\n- [ ] Another loose task\n";
    std::ofstream(root / ON_DISK) << "# Loose other\n";
}

struct Program {
    std::unique_ptr<bench_support::UiStallProbe> stall;
    Workspace* workspace = nullptr;
    QAbstractItemView* tree = nullptr;
    std::string failure;
};

Program& program()
{
    static Program p;
    return p;
}

// Whether the tree shows the trashed note's row. The root's notes are its
// last rows, before the Trash's: only those are read, since reading 100,000
// rows at each turn of the wait would be a stall of the benchmark's own.
bool shows_note()
{
    const QAbstractItemModel* rows = program().tree->model();
    const int count = rows ? rows->rowCount() : 0;
    for (int i = std::max(0, count - 4); i < count; ++i)
        if (rows->data(rows->index(i, 0), view::sidebar::SidebarModel::IdRole).toString() == QLatin1String(TRASHED))
            return true;
    return false;
}

// The note's row as `shown` wants it, and nothing left running in the background.
bool settled(bool shown)
{
    const Workspace& w = *program().workspace;
    return shows_note() == shown && !w.task_listing.running && !w.sidebar.trash.loading && !w.sidebar.reload;
}

std::string trash_id(const fs::path& root, const char* path)
{
    auto notebook = tavrik_notebook::Notebook::open(root).expect("opens");
    for (const auto& entry : notebook.trash_entries().expect("lists"))
        if (entry.path.text() == path)
            return entry.id;
    return {};
}

// Whether the session's tree lists `path`, and the sidebar shows more than
// `rows` rows, with nothing left running in the background.
bool settled_with(const std::string& path, int rows)
{
    const Workspace& w = *program().workspace;
    if (w.task_listing.running || w.sidebar.reload || program().tree->model()->rowCount() <= rows)
        return false;
    const auto& entries = w.session->snapshot().entries;
    return std::any_of(entries.begin(), entries.end(),
        [&](const tavrik_notebook::Entry& entry) { return entry.path.text() == path; });
}

struct Step {
    std::vector<double> call;
    std::vector<double> settle;
    double stall = 0;
    double stall_own = 0;

    // Runs `act` and waits until the window settled with the note's row `shown`.
    bool run(const std::function<void()>& act, bool shown)
    {
        return run(act, [shown] { return settled(shown); },
            shown ? "the restored note's row never came back" : "the trashed note's row never left");
    }

    // Runs `act` and waits until `done`.
    bool run(const std::function<void()>& act, const std::function<bool()>& done, const char* failure)
    {
        Program& p = program();
        p.stall->restart();
        const auto start = Clock::now();
        act();
        const auto called = Clock::now();
        if (!wait_for(done)) {
            p.failure = failure;
            return false;
        }
        // A moment more for whatever the last answer set going.
        run_loop(100);
        call.push_back(ms(called - start));
        settle.push_back(ms(Clock::now() - start) - 100);
        stall = std::max(stall, p.stall->longest_ms());
        stall_own = std::max(stall_own, p.stall->longest_own_ms());
        return true;
    }

    void report(benchmark::State& state, const std::string& name) const
    {
        state.counters[name + "_ms"] = median(call);
        state.counters[name + "_settled_ms"] = median(settle);
        state.counters[name + "_stall_ms"] = stall;
        state.counters[name + "_stall_own_ms"] = stall_own;
    }
};

// Writes a file beside the notebook and flushes it, over and over, until it
// is dropped: the busy disk behind which the trash's flushes wait.
class DiskLoad {
public:
    explicit DiskLoad(fs::path file) : m_file(std::move(file)), m_thread([this] { run(); }) {}
    DiskLoad(const DiskLoad&) = delete;
    DiskLoad& operator=(const DiskLoad&) = delete;
    ~DiskLoad()
    {
        m_stop = true;
        m_thread.join();
        std::error_code ignored;
        fs::remove(m_file, ignored);
    }

private:
    void run()
    {
        const std::string block(1 << 20, 'x');
        const int fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        while (!m_stop) {
            for (int i = 0; i < 16 && !m_stop; ++i)
                if (::write(fd, block.data(), block.size()) < 0)
                    m_stop = true;
            ::fdatasync(fd);
            if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
                m_stop = true;
        }
        ::close(fd);
    }

    fs::path m_file;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

void trash_restore_in_window(benchmark::State& state)
{
    // With a second argument, the disk is kept busy meanwhile.
    std::optional<DiskLoad> load;
    if (state.range(0))
        load.emplace(program().workspace->session->notebook().root().parent_path() / "trash-bench-load.bin");
    Program& p = program();
    Workspace& w = *p.workspace;
    const fs::path root = w.session->notebook().root();
    const auto note = tavrik_notebook::NotebookPath::make(TRASHED).expect("a path");
    Step trash;
    Step restore;
    for (auto _ : state) {
        const bool ran = trash.run([&] {
            if (auto failed = files::apply_file(w, root, tavrik_core::FileOperation::Trash { note }))
                p.failure = *failed;
        }, false);
        const std::string id = trash_id(root, TRASHED);
        if (!ran || !p.failure.empty() || id.empty()
            || !restore.run([&] { files::restore_sidebar_trash(w, { root, id }); }, true)) {
            state.SkipWithError(p.failure.empty() ? "no trash entry" : p.failure.c_str());
            return;
        }
        if (w.error) {
            state.SkipWithError(w.error->c_str());
            return;
        }
        state.SetIterationTime((trash.call.back() + restore.call.back()) / 1000.0);
    }
    trash.report(state, "trash");
    restore.report(state, "restore");
}

// A new note and then a new folder at the notebook's root, each as the
// new-document dialog and the "+" menu's folder prompt run it
// (files::apply_file), timed as the trash is, until the tree lists it and
// the sidebar shows its row.
void new_note_and_folder_in_window(benchmark::State& state)
{
    Program& p = program();
    Workspace& w = *p.workspace;
    const fs::path root = w.session->notebook().root();
    Step note;
    Step folder;
    int made = 0;
    for (auto _ : state) {
        const std::string number = std::to_string(++made);
        int rows = p.tree->model()->rowCount();
        const std::string note_name = "New note " + number;
        bool ran = note.run([&] {
            if (auto failed = files::apply_file(w, root, tavrik_core::FileOperation::NewDocument { {}, note_name }))
                p.failure = *failed;
        }, [&] { return settled_with(note_name + ".md", rows); }, "the new note's row never came");
        rows = p.tree->model()->rowCount();
        const std::string folder_name = "New folder " + number;
        ran = ran && p.failure.empty() && folder.run([&] {
            if (auto failed = files::apply_file(w, root, tavrik_core::FileOperation::NewFolder { {}, folder_name }))
                p.failure = *failed;
        }, [&] { return settled_with(folder_name, rows); }, "the new folder's row never came");
        if (!ran || !p.failure.empty() || w.error) {
            state.SkipWithError(!p.failure.empty() ? p.failure.c_str() : w.error ? w.error->c_str() : "no row");
            return;
        }
        state.SetIterationTime((note.call.back() + folder.call.back()) / 1000.0);
    }
    note.report(state, "note");
    folder.report(state, "folder");
}

void trash_restore_on_disk(benchmark::State& state)
{
    std::optional<DiskLoad> load;
    if (state.range(0))
        load.emplace(program().workspace->session->notebook().root().parent_path() / "trash-bench-load.bin");
    const fs::path root = program().workspace->session->notebook().root();
    auto notebook = tavrik_notebook::Notebook::open(root).expect("opens");
    const auto note = tavrik_notebook::NotebookPath::make(ON_DISK).expect("a path");
    double longest = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool trashed = bool(notebook.trash(note));
        longest = std::max(longest, ms(Clock::now() - start));
        if (!trashed) {
            state.SkipWithError("the trash failed");
            return;
        }
        state.PauseTiming();
        const std::string id = trash_id(root, ON_DISK);
        state.ResumeTiming();
        if (!notebook.restore_trash(id)) {
            state.SkipWithError("the restore failed");
            return;
        }
    }
    // The flush's worst case, which the UI thread waits for.
    state.counters["trash_longest_ms"] = longest;
}

// The same beside 5,000 other items in the trash, as many as a trash left
// unemptied for years holds; they go again at the end.
void trash_restore_beside_many(benchmark::State& state)
{
    const fs::path root = program().workspace->session->notebook().root();
    auto notebook = tavrik_notebook::Notebook::open(root).expect("opens");
    const fs::path trash = notebook.managed_directory(tavrik_notebook::managed::TRASH).expect("the trash");
    std::vector<fs::path> others;
    for (int i = 0; i < 5000; ++i) {
        const fs::path entry = trash / ("entry-x" + std::to_string(10000 + i).substr(1));
        fs::create_directory(entry);
        std::ofstream(entry / "origin") << "Gone " << i << ".md";
        std::ofstream(entry / "content") << "# Gone\n";
        others.push_back(entry);
    }
    const auto note = tavrik_notebook::NotebookPath::make(ON_DISK).expect("a path");
    for (auto _ : state) {
        state.PauseTiming();
        if (!notebook.trash(note)) {
            state.SkipWithError("the trash failed");
            break;
        }
        const std::string id = trash_id(root, ON_DISK);
        state.ResumeTiming();
        if (!notebook.restore_trash(id)) {
            state.SkipWithError("the restore failed");
            break;
        }
    }
    for (const auto& entry : others)
        fs::remove_all(entry);
}

void scan_alone(benchmark::State& state)
{
    const fs::path root = program().workspace->session->notebook().root();
    auto notebook = tavrik_notebook::Notebook::open(root).expect("opens");
    std::size_t entries = 0;
    for (auto _ : state) {
        auto scanned = notebook.scan();
        entries = scanned ? scanned->entries.size() : 0;
        benchmark::DoNotOptimize(scanned);
    }
    state.counters["entries"] = double(entries);
}

void register_benchmarks()
{
    // The argument 1 keeps the disk busy meanwhile.
    benchmark::RegisterBenchmark("BM_TrashRestoreInWindow", trash_restore_in_window)
        ->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_NewNoteAndFolderInWindow", new_note_and_folder_in_window)
        ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_TrashRestoreOnDisk", trash_restore_on_disk)
        ->Arg(0)->Arg(1)->Iterations(100)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_RestoreBesideManyInTrash", trash_restore_beside_many)
        ->Iterations(20)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ScanAlone", scan_alone)->Iterations(5)->Unit(benchmark::kMillisecond);
}

// Once the window is up: its tree showing the root's notes, the first
// listings done and the window settled.
bool attach(QWidget* window)
{
    Program& p = program();
    p.workspace = bench_support::window_workspace(window);
    if (!p.workspace)
        return false;
    if (!wait_for([&] {
            p.tree = window->findChild<QAbstractItemView*>(QStringLiteral("notebook-tree"));
            return p.tree && p.tree->isVisible() && p.workspace->session && !p.workspace->session->tree_pending()
                && p.tree->model()->rowCount() > NOTES && settled(true);
        }))
        return false;
    run_loop(3000);
    p.stall = std::make_unique<bench_support::UiStallProbe>();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    bench_support::ProgramBench bench;
    bench.name = "trash_bench";
    bench.write_notebook = write_notebook;
    bench.attach = attach;
    bench.attach_failure = "the window did not show the notebook's tree";
    bench.register_benchmarks = register_benchmarks;
    return bench_support::run_in_program(argc, argv, bench);
}
