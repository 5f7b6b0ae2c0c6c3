// The canvas view's state and edits on a large board: 1,000 cards (600
// sticky, 200 rich Markdown, 100 task, 100 image), 500 arrows and 5,000 ink
// strokes of 40 points (about 11 MB of text), open in a real notebook.
// Baselines in the same run: a plain Board copy, Board::encode and decode
// alone, and a comparison of the text with a copy of itself. Goals:
// - view_work (one moved card committed and undone, the view's own copies,
//   equalities, history and selection, without the session's write): < 1 ms;
// - write (write_canvas of a moved card through the open notebook): at most
//   1.1 × encode;
// - move_pointer (a Move of 10 cards), load and canvas_editable with the text
//   unchanged: < 1 ms each;
// - history memory (counters of history_memory, MB) beside 32 boards:
//   < 100 MB;
// - insert_row (insert_canvas_block with 5,000 cards in one row across the
//   centre): < 16 ms.
#include "tavrik_desktop/workspace/canvas/canvas.h"

#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>

#include <cmath>
#include <fstream>
#include <malloc.h>
#include <random>

using namespace tavrik_desktop::workspace;
namespace cv = tavrik_desktop::workspace::canvas;
using cv::Board;
using cv::Node;
using cv::NodeKind;
using tavrik_core::canvas::Brush;
using tavrik_core::canvas::Stroke;

namespace {

Board large_board()
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> coordinate(-20000.0f, 20000.0f);
    Board board;
    for (int i = 0; i < 1000; ++i) {
        const NodeKind kind = i < 600 ? NodeKind::Sticky
            : i < 800                 ? NodeKind::Text
            : i < 900                 ? NodeKind::Task
                                      : NodeKind::Image;
        Node node = Node::make(kind, coordinate(random), coordinate(random));
        if (kind == NodeKind::Sticky)
            node.text = "Sticky " + std::to_string(i) + ": remember to call back";
        else if (kind == NodeKind::Text)
            node.text = "## Card " + std::to_string(i) + "\n\nSome **Markdown** with a [link](https://example.com) "
                        "and a list:\n\n- one\n- two\n";
        else if (kind == NodeKind::Task)
            node.task_id = "tsk_" + std::to_string(100000 + i);
        else
            node.image = ".tavrik/images/picture-" + std::to_string(i) + ".png";
        board.nodes.push_back(std::move(node));
    }
    for (int i = 0; i < 500; ++i)
        board.edges.push_back({ board.nodes[i].id, board.nodes[i + 500].id });
    for (int s = 0; s < 5000; ++s) {
        Stroke stroke;
        stroke.brush = static_cast<Brush>(s % 3);
        stroke.color = 0x223344;
        float x = std::round(coordinate(random));
        float y = std::round(coordinate(random));
        for (int p = 0; p < 40; ++p) {
            stroke.points.push_back({ x, y });
            x += 3.25f;
            y += 1.5f;
        }
        board.strokes.push_back(std::move(stroke));
    }
    return board;
}

Board row_board()
{
    Board board;
    for (int i = 0; i < 5000; ++i)
        board.nodes.push_back(Node::make(NodeKind::Sticky, 408.0f + float(i - 2500) * 208.0f, 288.0f));
    return board;
}

const Board& board()
{
    static const Board value = large_board();
    return value;
}

const std::string& text()
{
    static const std::string value = board().encode().value();
    return value;
}

// A window's workspace with `name` holding `shown`, open and loaded into the
// view on a 1000 × 700 surface; nothing runs in the background.
struct Open {
    QTemporaryDir dir;
    std::unique_ptr<Workspace> workspace;

    Open(const char* name, const Board& shown)
    {
        const std::filesystem::path root = std::filesystem::canonical(dir.path().toStdString());
        std::ofstream(root / name, std::ios::binary) << shown.encode().value();
        WorkspacePorts ports;
        ports.after = [](std::chrono::milliseconds, std::function<void()>) { return PendingTask(); };
        ports.preferences_path = [] { return std::optional<std::filesystem::path>(); };
        ports.system_locale = [] { return QStringLiteral("en_US"); };
        ports.run_listing = [](BackgroundJob) {};
        ports.run_walk = [](BackgroundJob job) {
            if (auto answer = job())
                answer();
        };
        workspace = Workspace::create(WindowTarget { WindowTarget::Main { root, false } }, true, std::move(ports));
        const auto path = tavrik_notebook::NotebookPath::make(name).value();
        navigation::navigate(*workspace, Selection::Document { path });
        workspace->canvas.viewport = { 0, 0, 1000, 700 };
        workspace->canvas.load(cv::CanvasKey { root, path }, workspace->session->editor()->text, std::nullopt, {});
    }
};

std::size_t heap_in_use()
{
    return mallinfo2().uordblks;
}

// ----- Baselines.

void board_copy(benchmark::State& state)
{
    for (auto _ : state) {
        Board copy = board();
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(board_copy)->Unit(benchmark::kMicrosecond);

void encode(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(board().encode());
    state.counters["MB"] = static_cast<double>(text().size()) / 1e6;
}
BENCHMARK(encode)->Unit(benchmark::kMillisecond);

void decode(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Board::decode(text()));
}
BENCHMARK(decode)->Unit(benchmark::kMillisecond);

void text_compare(benchmark::State& state)
{
    const std::string copy = text();
    for (auto _ : state)
        benchmark::DoNotOptimize(copy == text());
}
BENCHMARK(text_compare)->Unit(benchmark::kMicrosecond);

// ----- The view.

// What commit_canvas and one undo do besides the session's write: the
// caller's copy with the card moved, the equality that finds it changed,
// the history entry and the pruned selection, then the undo's copy,
// equality and exchange.
void view_work(benchmark::State& state)
{
    cv::CanvasState view;
    view.board = board();
    view.selection = { view.board.nodes[3].id };
    for (auto _ : state) {
        Board next = view.board;
        next.nodes[3].x += 10;
        bool changed = !(next == view.board);
        Board before = std::exchange(view.board, std::move(next));
        cv::prune_selection(view);
        cv::record_commit(view, std::move(before));
        Board target = view.undo.back();
        changed &= !(target == view.board);
        Board replaced = std::exchange(view.board, std::move(target));
        view.undo.pop_back();
        view.redo.push_back(std::move(replaced));
        cv::prune_selection(view);
        benchmark::DoNotOptimize(changed);
    }
}
BENCHMARK(view_work)->Unit(benchmark::kMicrosecond);

void commit_and_undo(benchmark::State& state)
{
    Open open("Board.canvas", board());
    Workspace& w = *open.workspace;
    for (auto _ : state) {
        Board next = w.canvas.board;
        next.nodes[3].x += 10;
        if (!cv::commit_canvas(w, std::move(next)))
            state.SkipWithError("not committed");
        cv::canvas_history(w, false);
    }
}
BENCHMARK(commit_and_undo)->Unit(benchmark::kMillisecond);

void write(benchmark::State& state)
{
    Open open("Board.canvas", board());
    Workspace& w = *open.workspace;
    for (auto _ : state) {
        state.PauseTiming();
        Board next = w.canvas.board;
        next.nodes[3].x += 10;
        state.ResumeTiming();
        if (!cv::write_canvas(w, std::move(next)))
            state.SkipWithError("not written");
    }
}
BENCHMARK(write)->Unit(benchmark::kMillisecond);

void move_pointer(benchmark::State& state)
{
    cv::CanvasState view;
    view.board = board();
    for (int i = 0; i < 10; ++i)
        view.selection.insert(view.board.nodes[static_cast<std::size_t>(i * 7)].id);
    view.drag = cv::CanvasDrag { cv::CanvasDrag::Move { { 100, 100 } } };
    float x = 100;
    for (auto _ : state) {
        x += 1;
        view.move_pointer({ x, 120 });
    }
}
BENCHMARK(move_pointer)->Unit(benchmark::kMicrosecond);

void load_unchanged(benchmark::State& state)
{
    Open open("Board.canvas", board());
    Workspace& w = *open.workspace;
    const cv::CanvasKey key = *w.canvas.key;
    const std::string& shown = w.session->editor()->text;
    for (auto _ : state)
        w.canvas.load(key, shown, std::nullopt, { 0, 0 });
}
BENCHMARK(load_unchanged)->Unit(benchmark::kMicrosecond);

void editable_unchanged(benchmark::State& state)
{
    Open open("Board.canvas", board());
    Workspace& w = *open.workspace;
    for (auto _ : state)
        benchmark::DoNotOptimize(cv::canvas_editable(w));
}
BENCHMARK(editable_unchanged)->Unit(benchmark::kMicrosecond);

void history_memory(benchmark::State& state)
{
    for (auto _ : state) {
        const std::size_t start = heap_in_use();
        cv::CanvasState view;
        view.board = board();
        for (int i = 0; i < 32; ++i) {
            Board next = view.board;
            next.nodes[static_cast<std::size_t>(i)].x += 10;
            cv::record_commit(view, std::exchange(view.board, std::move(next)));
        }
        const std::size_t history = heap_in_use() - start;
        std::vector<Board> plain(32, board());
        const std::size_t boards = heap_in_use() - start - history;
        state.counters["history_MB"] = static_cast<double>(history) / 1e6;
        state.counters["32_boards_MB"] = static_cast<double>(boards) / 1e6;
    }
}
BENCHMARK(history_memory)->Iterations(1)->Unit(benchmark::kMillisecond);

void insert_row(benchmark::State& state)
{
    Open open("Row.canvas", row_board());
    Workspace& w = *open.workspace;
    for (auto _ : state) {
        cv::insert_canvas_block(w, NodeKind::Sticky, std::nullopt, std::nullopt);
        state.PauseTiming();
        w.canvas.camera = cv::Camera {};
        cv::canvas_history(w, false);
        state.ResumeTiming();
    }
    state.counters["cards"] = static_cast<double>(w.canvas.board.nodes.size());
}
BENCHMARK(insert_row)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
