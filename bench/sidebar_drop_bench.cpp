// Drops on the sidebar and the moves behind them:
// - A drag move over the sidebar's tree of 100,000 rows (a listed notebook
//   whose held tree has 100 folders of 999 notes, expanded): one
//   QDragMoveEvent carrying the running drag's data, to a row in the middle
//   of the list, each time over another zone; beside the same event with
//   data of no sidebar drag, which the tree refuses before it looks at a
//   row (Qt sends no moves after a refused entry). Goal: zone and acceptance
//   under 0.1 ms per event (no tree walk).
// - order_sidebar_entry in a folder of 10,000 siblings (a held tree), each
//   time moving the first sibling after the last or back; it lists the tree
//   in the sidebar's order, rewrites the folder's run and writes
//   workspace.json. Goal: under 16 ms.
// - transfer_sidebar_entry of the 1k-note folder of transfer_bench.cpp (1k
//   notes, 100 pictures of 1 MB) between two notebooks of 20,000 entries,
//   there and back, in a window open on the first; beside transfer::move_entry
//   alone of the same folder between two other notebooks of the same shape.
//   Goal: the window's own steps (relocation, tabs, pins, order and the two
//   rescans) add under 10 %. The sidebar's background reload it starts runs
//   off the UI thread and is not timed here. Timed apart on this machine
//   (ext4, loaded), those steps take about 30 ms of a move of 1.5 to 2.5 s
//   whose flushes vary by more than that from one move to the next; listing
//   only the moved folder before the move, not the whole source tree, keeps
//   a scan of 20,000 entries out of them.
// The notebooks are generated once per run in a temporary folder (TMPDIR,
// on a real disk) and removed at exit. Runs with the offscreen platform.
#include "scratch_window.h"

#include "tavrik_core/transfer.h"
#include "tavrik_desktop/workspace/files/moves.h"
#include "tavrik_desktop/workspace/view/drag/sidebar_drag.h"
#include "tavrik_desktop/workspace/view/sidebar/sidebar.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <benchmark/benchmark.h>

#include <QtCore/QMimeData>
#include <QtGui/QDragMoveEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListView>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    const fs::path& base = bench_support::scratch_folder("drop-bench");
    return base;
}

void ensure_application()
{
    bench_support::ensure_application("sidebar_drop_bench");
}

// Background jobs are kept, never run: the sidebar's reloads and the task
// listings run off the UI thread and are not what is measured.
WorkspacePorts quiet_ports(DesktopState state)
{
    WorkspacePorts ports;
    ports.after = [](std::chrono::milliseconds, std::function<void()>) { return PendingTask(); };
    ports.preferences_path = [] { return std::optional(scratch() / "config" / "preferences.json"); };
    ports.load_desktop_state = [state](desktop_state::StateFile&) { return state; };
    ports.system_locale = [] { return QStringLiteral("en_US"); };
    ports.run_walk = [](BackgroundJob job) {
        if (auto answer = job())
            answer();
    };
    ports.run_in_background = [](BackgroundJob) {};
    ports.run_listing = [](BackgroundJob) {};
    return ports;
}

std::unique_ptr<Workspace> window_on(std::optional<fs::path> root, const std::vector<fs::path>& listed)
{
    DesktopState state;
    for (const auto& notebook : listed)
        state.register_root(notebook);
    return Workspace::create(WindowTarget { WindowTarget::Main { std::move(root), false } }, false,
        quiet_ports(std::move(state)));
}

// A held tree: `folders` folders of `notes` notes each.
std::shared_ptr<const tavrik_notebook::Snapshot> held_tree(const fs::path& root, int folders, int notes)
{
    auto tree = std::make_shared<tavrik_notebook::Snapshot>();
    tree->root = root;
    for (int f = 0; f < folders; ++f) {
        const std::string folder = "Folder " + std::to_string(f);
        tree->entries.push_back({ true, path(folder) });
        for (int n = 0; n < notes; ++n)
            tree->entries.push_back({ false, path(folder + "/Note " + std::to_string(n) + ".md") });
    }
    return tree;
}

void drag_move(benchmark::State& state, bool ours)
{
    ensure_application();
    static const fs::path root = scratch() / "Held";
    static std::unique_ptr<Workspace> w;
    static std::unique_ptr<QWidget> view;
    static std::unique_ptr<QMimeData> data;
    static QMimeData foreign;
    if (!w) {
        fs::create_directories(root);
        w = window_on(std::nullopt, { root });
        w->sidebar.snapshots[root] = held_tree(root, 100, 999);
        w->sidebar.expanded_notebooks.insert(root);
        auto actions = std::make_shared<view::sidebar::SidebarActions>();
        actions->background_rows_from = 1'000'000;
        view.reset(view::sidebar::sidebar(*w, std::move(actions)));
        view->resize(260, 900);
        view->show();
        view::sidebar::refresh_sidebar(view.get(), false);
        QCoreApplication::processEvents();
        data.reset(view::drag::DragRecord::global().begin(view::drag::SidebarDrag {
            view::drag::SidebarDrag::Entry { root, path("Folder 3/Note 7.md"), "Note 7", true } }));
        foreign.setText(QStringLiteral("Note 7"));
    }
    auto* tree = view->findChild<QListView*>(QStringLiteral("notebook-tree"));
    const int rows = tree->model()->rowCount();
    // A row in the middle of the list, scrolled into view.
    const QModelIndex middle = tree->model()->index(rows / 2, 0);
    // The list lays its rows out in slices, one per turn of the event loop.
    QRect rect;
    for (int turn = 0; turn < 100'000; ++turn) {
        tree->scrollTo(middle, QAbstractItemView::PositionAtCenter);
        QCoreApplication::processEvents();
        rect = tree->visualRect(middle);
        if (tree->viewport()->rect().contains(rect.center()))
            break;
    }
    const QPoint points[] = { { rect.left() + 40, rect.top() + 2 }, { rect.left() + 40, rect.bottom() - 2 },
        rect.center() };
    std::size_t i = 0;
    int accepted = 0;
    // The drag enters the tree once; then only moves arrive.
    QDragEnterEvent enter(points[0], Qt::MoveAction, ours ? data.get() : &foreign, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tree->viewport(), &enter);
    for (auto _ : state) {
        QDragMoveEvent move(points[i++ % 3], Qt::MoveAction, ours ? data.get() : &foreign, Qt::LeftButton,
            Qt::NoModifier);
        QCoreApplication::sendEvent(tree->viewport(), &move);
        accepted += move.isAccepted();
    }
    state.counters["rows"] = double(rows);
    state.counters["accepted"] = benchmark::Counter(double(accepted), benchmark::Counter::kAvgIterations);
}

void BM_DragMoveOverTree(benchmark::State& state)
{
    drag_move(state, true);
}
void BM_DragMoveOfForeignData(benchmark::State& state)
{
    drag_move(state, false);
}

void BM_OrderAmongTenThousandSiblings(benchmark::State& state)
{
    ensure_application();
    static const fs::path root = scratch() / "Siblings";
    static std::unique_ptr<Workspace> w;
    if (!w) {
        fs::create_directories(root);
        w = window_on(std::nullopt, { root });
        w->sidebar.snapshots[root] = held_tree(root, 1, 10'000);
    }
    const NotebookPath first = path("Folder 0/Note 0.md");
    const NotebookPath last = path("Folder 0/Note 9999.md");
    bool down = true;
    for (auto _ : state) {
        // Down: the first after the last; up: back before the one that is
        // now first.
        files::order_sidebar_entry(*w, root, first,
            files::SidebarDestination { files::SidebarDestination::Entry { down ? last : path("Folder 0/Note 1.md"),
                down } });
        down = !down;
    }
    state.counters["listed"] = double(w->desktop_state.entry_order[root].size());
}

// A notebook of 20,000 entries beside the 1k-note folder's home ("Home.md",
// which every note links to).
fs::path make_notebook(const std::string& name)
{
    const fs::path root = scratch() / name;
    for (int f = 0; f < 200; ++f) {
        const fs::path folder = root / ("Other " + std::to_string(f));
        fs::create_directories(folder);
        for (int n = 0; n < 99; ++n)
            std::ofstream(folder / ("Note " + std::to_string(n) + ".md")) << "# Note\n";
    }
    std::ofstream(root / "Home.md") << "# Home\n";
    return fs::canonical(root);
}

// The folder of transfer_bench.cpp: 1k notes in 10 chapters, 100 pictures of
// 1 MB they show, a link to the next note and one out of the folder each.
void make_archive(const fs::path& root)
{
    fs::create_directories(root / "Archive" / "images");
    std::string bytes(1 << 20, '\0');
    for (int i = 0; i < 100; ++i) {
        for (std::size_t k = 0; k < bytes.size(); ++k)
            bytes[k] = static_cast<char>((k * 2654435761u + i) >> 13);
        std::ofstream(root / "Archive" / "images" / ("photo-" + std::to_string(i) + ".png"), std::ios::binary) << bytes;
    }
    for (int i = 0; i < 1000; ++i) {
        std::string text = "# Note " + std::to_string(i) + "\n\n";
        text += "![photo](../images/photo-" + std::to_string(i % 100) + ".png)\n\n";
        text += "See [the next one](Note%20" + std::to_string((i + 1) % 1000) + ".md).\n\n";
        text += "Back [home](../../Home.md).\n\n";
        for (int k = 0; k < 20; ++k)
            text += "A line of ordinary prose that fills the note to a realistic size, with words.\n";
        const fs::path folder = root / "Archive" / ("Chapter " + std::to_string(i / 100));
        fs::create_directories(folder);
        std::ofstream(folder / ("Note " + std::to_string(i) + ".md")) << text;
    }
}

void BM_TransferEntryAlone(benchmark::State& state)
{
    static const fs::path first = make_notebook("Alone A");
    static const fs::path second = make_notebook("Alone B");
    static bool in_first = [] {
        make_archive(first);
        return true;
    }();
    const NotebookPath entry = path("Archive");
    for (auto _ : state) {
        auto report = tavrik_core::transfer::move_entry(in_first ? first : second, entry, in_first ? second : first,
            NotebookPath {});
        if (!report || report->warning) {
            state.SkipWithError(report ? report->warning->c_str() : report.error().message.c_str());
            break;
        }
        in_first = !in_first;
    }
}

void BM_TransferSidebarEntry(benchmark::State& state)
{
    ensure_application();
    static const fs::path first = make_notebook("Window A");
    static const fs::path second = make_notebook("Window B");
    static std::unique_ptr<Workspace> w;
    static bool in_first = true;
    if (!w) {
        make_archive(first);
        w = window_on(first, { first, second });
        // The move's work in place, as it was measured when it ran on the
        // UI thread.
        w->wiring().ports.run_relocation = [](BackgroundJob job) {
            if (auto answer = job())
                answer();
        };
        // Tabs and pins of the moved notes to carry along.
        for (int i = 0; i < 20; ++i)
            w->tab_strip.tabs.push_back(Tab::document(path("Archive/Chapter " + std::to_string(i % 10) + "/Note "
                + std::to_string(i % 10 * 100 + i) + ".md")));
    }
    const NotebookPath entry = path("Archive");
    for (auto _ : state) {
        std::variant<NotebookPath, std::string> moved = std::string("unanswered");
        files::transfer_sidebar_entry(*w, in_first ? first : second, entry, in_first ? second : first, NotebookPath {},
            [&moved](std::variant<NotebookPath, std::string> answer) { moved = std::move(answer); });
        if (auto* failed = std::get_if<std::string>(&moved)) {
            state.SkipWithError(failed->c_str());
            break;
        }
        in_first = !in_first;
    }
}

} // namespace

BENCHMARK(BM_DragMoveOverTree)->Unit(benchmark::kMicrosecond)->Iterations(3000)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_DragMoveOfForeignData)->Unit(benchmark::kMicrosecond)->Iterations(3000)->Repetitions(3)
    ->ReportAggregatesOnly();
BENCHMARK(BM_OrderAmongTenThousandSiblings)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)
    ->ReportAggregatesOnly();
BENCHMARK(BM_TransferEntryAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_TransferSidebarEntry)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
