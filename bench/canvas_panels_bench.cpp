// The canvas options bar, arrangement panel and collaborators' pointers, in
// a real notebook, each beside a baseline of the same run:
// - panel_rules (the options bar's visibility and the ten arrangement
//   commands' enable rules as one refresh computes them, for a select-all
//   of 5,000 cards in 500 groups): under 1 ms, beside movable_unit_count
//   alone;
// - align_cards ("Wyrównaj do lewej" on 1,000 selected cards, the commit's
//   write into the open document included): under 16 ms, beside a bare
//   commit_canvas of the same board with one card moved;
// - pointer_cycle (one cycle's UI-thread work with 50 peers: the cycle's
//   check, the answer applied and its list compared; the request itself
//   runs untimed as the worker would): together with the painting of the
//   50 pointers (paint_pointers less paint_no_pointers) under 0.5 ms; the
//   counter repaints is the redraws asked over 100 cycles with an unchanged
//   list (goal 0).
#include "tavrik_desktop/workspace/canvas/canvas.h"
#include "tavrik_desktop/workspace/canvas/panel_commands.h"
#include "tavrik_desktop/workspace/canvas/panels.h"
#include "tavrik_desktop/workspace/canvas/presence.h"
#include "tavrik_desktop/workspace/presence_client.h"
#include "tavrik_desktop/workspace/canvas/view/canvas_view.h"
#include "tavrik_desktop/workspace/canvas/view_rules.h"

#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/web_editor/messages.h"
#include "tavrik_desktop/workspace/web_editor/placing.h"
#include "tavrik_desktop/workspace/web_editor/snapshot.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <benchmark/benchmark.h>

#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <chrono>
#include <fstream>
#include <random>

using namespace tavrik_desktop::workspace;
namespace cv = tavrik_desktop::workspace::canvas;
namespace we = tavrik_desktop::workspace::web_editor;
using cv::Board;
using cv::Node;
using cv::NodeKind;

namespace {

// `cards` stickies; every `per_group` in a row share a group (0: none).
Board make_board(int cards, int per_group)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-20000.0f, 20000.0f);
    Board board;
    for (int i = 0; i < cards; ++i) {
        Node node = Node::make(NodeKind::Sticky, coordinate(random), coordinate(random));
        node.text = "Card " + std::to_string(i);
        if (per_group > 0)
            node.group = "group-" + std::to_string(i / per_group);
        board.nodes.push_back(std::move(node));
    }
    return board;
}

cv::Selection all_of(const Board& board)
{
    cv::Selection selection;
    for (const Node& node : board.nodes)
        selection.insert(node.id);
    return selection;
}

// A window's workspace with Board.canvas holding `shown`, open, loaded on a
// 1280 × 800 surface and bound to the server; timers and background jobs
// wait until the benchmark runs them.
struct Open {
    QTemporaryDir dir;
    std::filesystem::path root;
    std::unique_ptr<Workspace> workspace;
    std::shared_ptr<std::vector<std::function<void()>>> timers = std::make_shared<std::vector<std::function<void()>>>();
    std::shared_ptr<std::vector<BackgroundJob>> jobs = std::make_shared<std::vector<BackgroundJob>>();

    explicit Open(const Board& shown)
    {
        root = std::filesystem::canonical(dir.path().toStdString());
        std::ofstream(root / "Board.canvas", std::ios::binary) << shown.encode().value();
        WorkspacePorts ports;
        ports.after = [timers = timers](std::chrono::milliseconds, std::function<void()> action) {
            timers->push_back(std::move(action));
            return PendingTask();
        };
        ports.preferences_path = [] { return std::optional<std::filesystem::path>(); };
        ports.system_locale = [] { return QStringLiteral("en_US"); };
        ports.run_listing = [](BackgroundJob) {};
        ports.run_walk = [](BackgroundJob job) {
            if (auto answer = job())
                answer();
        };
        ports.run_in_background = [jobs = jobs](BackgroundJob job) { jobs->push_back(std::move(job)); };
        ports.window_active = [] { return true; };
        workspace = Workspace::create(WindowTarget { WindowTarget::Main { root, false } }, true, std::move(ports));
        WindowWiring& wiring = workspace->wiring();
        we::setup_placing(wiring);
        we::setup_page_messages(wiring);
        cv::setup_canvas(wiring);
        we::setup_snapshot(wiring);
        const auto path = tavrik_notebook::NotebookPath::make("Board.canvas").value();
        navigation::navigate(*workspace, Selection::Document { path });
        workspace->canvas.viewport = { 0, 0, 1280, 800 };
        workspace->canvas.load(cv::CanvasKey { root, path }, workspace->session->editor()->text, std::nullopt, {});
    }
};

// ----- Enable rules.

const Board& grouped_board()
{
    static const Board value = make_board(5000, 10);
    return value;
}

void movable_units(benchmark::State& state)
{
    const Board& board = grouped_board();
    const cv::Selection selection = all_of(board);
    for (auto _ : state)
        benchmark::DoNotOptimize(board.movable_unit_count(selection));
}
BENCHMARK(movable_units)->Unit(benchmark::kMillisecond);

void panel_rules(benchmark::State& state)
{
    cv::CanvasState view;
    view.board = grouped_board();
    view.selection = all_of(view.board);
    view.arrange_panel = true;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cv::options_shown(view, true));
        benchmark::DoNotOptimize(cv::arrangement_enabled(cv::arrangement_facts(view.board, view.selection), true));
    }
}
BENCHMARK(panel_rules)->Unit(benchmark::kMillisecond);

// ----- Alignment.

const Board& thousand_cards()
{
    static const Board value = make_board(1000, 0);
    return value;
}

void align_cards(benchmark::State& state)
{
    Open open(thousand_cards());
    Workspace& w = *open.workspace;
    w.canvas.selection = all_of(w.canvas.board);
    for (auto _ : state) {
        const std::size_t steps = w.canvas.undo.size();
        cv::arrange_canvas(w, cv::Arrangement::Left);
        state.PauseTiming();
        if (w.canvas.undo.size() == steps)
            state.SkipWithError("nothing aligned");
        cv::canvas_history(w, false);
        state.ResumeTiming();
    }
}
BENCHMARK(align_cards)->Unit(benchmark::kMillisecond);

void bare_commit(benchmark::State& state)
{
    Open open(thousand_cards());
    Workspace& w = *open.workspace;
    for (auto _ : state) {
        state.PauseTiming();
        Board next = w.canvas.board;
        next.nodes.front().x += 10;
        state.ResumeTiming();
        if (!cv::commit_canvas(w, std::move(next)))
            state.SkipWithError("not written");
        state.PauseTiming();
        cv::canvas_history(w, false);
        state.ResumeTiming();
    }
}
BENCHMARK(bare_commit)->Unit(benchmark::kMillisecond);

// ----- Collaborators' pointers.

std::vector<cv::CanvasPointer> peers(int count)
{
    std::vector<cv::CanvasPointer> out;
    for (int i = 0; i < count; ++i)
        out.push_back({ "pointer-" + std::to_string(i), std::to_string(10 + i) + "-user",
            "Collaborator number " + std::to_string(i), { float(i * 20), float(i * 12) } });
    return out;
}

class Answering final : public cv::PresenceClient {
public:
    cv::PresenceResult canvas_presence(std::string_view, std::string_view, std::optional<cv::Point>) override
    {
        return cv::PresenceReply { "cursor", peers(50) };
    }
};

void pointer_cycle(benchmark::State& state)
{
    Open open(make_board(200, 0));
    Workspace& w = *open.workspace;
    w.wiring().ports.connect_presence = [](const std::string&) { return std::make_unique<Answering>(); };
    w.sync_config.bindings = { { open.root, "u1", "4b1f3b7e-3c1a-4a4e-9a55-2f1d8c0e7a11", "editor" } };
    cv::keep_canvas_presence(w);
    int repaints = 0;
    QObject::connect(&w, &Workspace::changed, [&repaints] { ++repaints; });
    auto one_cycle = [&](bool timed) {
        using clock = std::chrono::steady_clock;
        auto timer = std::move(open.timers->back());
        open.timers->clear();
        const auto start = clock::now();
        timer();
        const auto checked = clock::now();
        auto job = std::move(open.jobs->back());
        open.jobs->clear();
        auto answer = job();
        const auto requested = clock::now();
        answer();
        const auto applied = clock::now();
        if (timed)
            state.SetIterationTime(std::chrono::duration<double>((checked - start) + (applied - requested)).count());
    };
    // The first answer changes the list; the cycles measured leave it as it is.
    one_cycle(false);
    repaints = 0;
    for (int i = 0; i < 100; ++i)
        one_cycle(false);
    state.counters["repaints"] = repaints;
    for (auto _ : state)
        one_cycle(true);
    if (w.canvas.presence->pointers.size() != 50)
        state.SkipWithError("the pointers were not applied");
}
BENCHMARK(pointer_cycle)->UseManualTime()->Unit(benchmark::kMillisecond);

void paint(benchmark::State& state, int pointers)
{
    Open open(make_board(200, 0));
    Workspace& w = *open.workspace;
    w.sync_config.bindings = { { open.root, "u1", "4b1f3b7e-3c1a-4a4e-9a55-2f1d8c0e7a11", "editor" } };
    QWidget window;
    window.resize(1280, 800);
    QWidget* page = cv::view::canvas_view(w, true, &window);
    page->setGeometry(0, 0, 1280, 800);
    QCoreApplication::processEvents();
    w.canvas.presence->pointers = peers(pointers);
    QWidget* surface = page->findChild<QWidget*>(QStringLiteral("canvas-surface"));
    QImage image(surface->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        surface->render(&image);
}
void paint_pointers(benchmark::State& state) { paint(state, 50); }
void paint_no_pointers(benchmark::State& state) { paint(state, 0); }
BENCHMARK(paint_pointers)->Unit(benchmark::kMillisecond);
BENCHMARK(paint_no_pointers)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
