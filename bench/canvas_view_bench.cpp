// The canvas page's frames, run under xvfb-run (the real platform, not
// offscreen): a 1280 x 800 page showing 1,000 cards (600 sticky, 200 rich
// Markdown, 100 task, 100 image), 500 arrows and 5,000 ink strokes of 40
// points. Each frame is timed from the event sent to the surface to its
// flushed repaint, once the page has settled. Baselines in the same run: a
// widget that blits one pre-rendered 1280 x 800 image per frame (the
// machine's floor), and the same frames with every cache of the surface off
// (the *_uncached rows). Goals:
// - pan (a drag of 60 steps) and zoom (a Ctrl+wheel of 30 steps), at zoom 1
//   and at the fitted view: p95 under 16 ms and no frame over 33 ms
//   (counters p95_ms and max_ms); after the last zoom step the frame at full
//   quality within 250 ms (full_quality_ms) with no event-loop turn over
//   16 ms (rest_stall_ms);
// - a drag of 100 selected cards at the fitted view (drag_cards), reported
//   beside the pan: p95 and every frame under 16 ms; the frames that select
//   those cards and clear the selection (select_cards), beside it;
// - the end of such a drag (drag_end_background): no event-loop turn over
//   16 ms until the session holds the moved board (max_stall_ms), beside
//   the board encoded on the UI thread (drag_end_in_place);
// - the same end with an assistant's read arriving through the app bridge
//   right after the release (drag_end_read): the longest event-loop turn
//   until the read is answered and the session holds the moved board
//   (max_stall_ms; the read waits for the encode and the write, the UI
//   thread does not),
//   and the time the read waited for its answer (read_ms);
// - the autosave of that board after a moved card (autosave_background):
//   no event-loop turn over 16 ms until the file holds it (max_stall_ms),
//   beside the encode and the write on the UI thread (autosave_in_place);
//   the same for a Ctrl+S right after the move (ctrl_s_background, beside
//   ctrl_s_in_place) and for the autosave of a synchronised notebook's
//   board, its file untouched (synced_autosave_background) or changed by
//   another device, which the save replays the move over
//   (synced_autosave_merged, beside synced_autosave_merged_in_place);
// - the frames of a zoom (10 Ctrl+wheel steps) and of a drag (10 moves)
//   right after selecting 100 cards at the fitted view, whose arrows change
//   layers (zoom_after_select, drag_after_select): p95 and every frame under
//   16 ms;
// - a press among 10,000 cards (the bottom one, so the hit test passes every
//   card, handle first): under 1 ms;
// - eraser: one eraser move against 10,000 strokes of 100 points, through the
//   page's operation with its bounds test: under 1 ms, beside the scan of
//   every stroke without it (eraser_unfiltered, as bench/canvas_bench.cpp);
// - opening a canvas with 20 image cards of 4000 x 3000 JPEG pictures: no
//   event-loop turn over 16 ms (max_stall_ms) once the page's widgets are
//   made, shown and painted once (build_ms, reported beside), while the
//   pictures are decoded and shown, and the caches under 150 MB
//   (cache_mb) once every picture is shown (shown_ms);
// - opening the large board: its text decoded off the UI thread, beside the
//   decode in place (open_large_canvas_in_place), the longest event-loop
//   turn until its first frame at full quality (max_stall_ms, which counts
//   the making of the page's widgets as one turn), and the longest turn once
//   they are made and painted (longest_turn_ms): the board's showing and
//   first painting, under 16 ms.
#include "tavrik_desktop/workspace/ai_panel/app_bridge.h"
#include "tavrik_desktop/workspace/canvas/canvas.h"
#include "tavrik_desktop/workspace/canvas/input.h"
#include "tavrik_desktop/workspace/canvas/view/canvas_view.h"

#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/sync/config.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "tavrik_core/ai/bridge.h"

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <cstdio>
#include <future>
#include <random>

using namespace tavrik_desktop::workspace;
namespace cv = tavrik_desktop::workspace::canvas;
using cv::Board;
using cv::Node;
using cv::NodeKind;
using tavrik_core::canvas::Brush;
using tavrik_core::canvas::Stroke;

namespace {

void ensure_application()
{
    static int argc = 1;
    static char name[] = "canvas_view_bench";
    static char* argv[] = { name, nullptr };
    if (!QApplication::instance())
        new QApplication(argc, argv);
}

Board large_board(float spread)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> coordinate(-spread, spread);
    Board board;
    for (int i = 0; i < 1000; ++i) {
        const NodeKind kind = i < 600 ? NodeKind::Sticky
            : i < 800                 ? NodeKind::Text
            : i < 900                 ? NodeKind::Task
                                      : NodeKind::Image;
        Node node = Node::make(kind, coordinate(random), coordinate(random));
        if (kind == NodeKind::Sticky)
            node.text = "Sticky " + std::to_string(i) + ": remember to call back";
        else if (kind == NodeKind::Text) {
            node.text = "## Card " + std::to_string(i) + "\n\nSome **Markdown** with a list:\n\n- one\n- two\n";
            node.rich = true;
        } else if (kind == NodeKind::Task)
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

// Counts the paints of one widget.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Runs the posted refresh the event caused, then paints `widget` now and
// flushes it to the display.
void until_painted(PaintCounter& counter, QWidget& widget)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    const int before = counter.paints;
    widget.repaint();
    if (counter.paints == before)
        std::fprintf(stderr, "no paint\n");
    QApplication::sync();
}

struct Page {
    QTemporaryDir dir;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<QWidget> window;
    QWidget* page = nullptr;
    QWidget* surface = nullptr;
    PaintCounter counter;
    // Making, showing and first painting the page's widgets, and the
    // longest turn of the event loop after that while it opened.
    double build_ms = 0;
    double opening_ms = 0;

    explicit Page(const Board& shown, const std::function<void(const std::filesystem::path&)>& prepare = {},
        const std::function<void(WorkspacePorts&)>& wire = {})
    {
        ensure_application();
        const std::filesystem::path root = std::filesystem::canonical(dir.path().toStdString());
        if (prepare)
            prepare(root);
        std::ofstream(root / "Board.canvas", std::ios::binary) << shown.encode().value();
        WorkspacePorts ports;
        ports.after = [](std::chrono::milliseconds, std::function<void()>) { return PendingTask(); };
        ports.preferences_path = [] { return std::optional<std::filesystem::path>(); };
        ports.system_locale = [] { return QStringLiteral("en_US"); };
        ports.run_listing = [](BackgroundJob) {};
        ports.run_walk = [](BackgroundJob job) {
            if (auto answer = job())
                answer();
        };
        if (wire)
            wire(ports);
        workspace = Workspace::create(WindowTarget { WindowTarget::Main { root, false } }, true, std::move(ports));
        navigation::navigate(*workspace, Selection::Document { tavrik_notebook::NotebookPath::make("Board.canvas").value() });
        QElapsedTimer turn;
        turn.start();
        window = std::make_unique<QWidget>();
        window->resize(1280, 800);
        page = cv::view::canvas_view(*workspace, true, window.get());
        page->setGeometry(0, 0, 1280, 800);
        surface = page->findChild<QWidget*>(QStringLiteral("canvas-surface"));
        surface->installEventFilter(&counter);
        window->show();
        // Up to the first frame: the widgets made, laid out and painted once.
        for (int i = 0; i < 100 && counter.paints == 0; ++i)
            QCoreApplication::processEvents();
        build_ms = double(turn.nsecsElapsed()) / 1e6;
        for (int i = 0; i < 20; ++i) {
            turn.start();
            QCoreApplication::processEvents();
            opening_ms = std::max(opening_ms, double(turn.nsecsElapsed()) / 1e6);
        }
    }

    // Runs the event loop until the board's long text, decoded off the UI
    // thread, is shown; false when it is not within 20 s.
    bool wait_for(const Board& board)
    {
        const cv::CanvasState& canvas = workspace->canvas;
        QElapsedTimer opening;
        opening.start();
        while (canvas.board.nodes.size() != board.nodes.size() && opening.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return canvas.board.nodes.size() == board.nodes.size();
    }

    // Runs the event loop until a frame at full quality was painted; the
    // time it took and the longest the UI thread was busy meanwhile (the
    // longest gap between the turns of a 1 ms timer), or none after
    // `limit_ms`.
    struct Rest {
        double elapsed_ms = -1;
        double stall_ms = 0;
    };
    Rest settle(double limit_ms = 10000)
    {
        Rest rest;
        QElapsedTimer clock;
        clock.start();
        QElapsedTimer gap;
        gap.start();
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            rest.stall_ms = std::max(rest.stall_ms, double(gap.nsecsElapsed()) / 1e6);
            gap.start();
        });
        tick.start();
        const int before = counter.paints;
        while (double(clock.nsecsElapsed()) / 1e6 < limit_ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (counter.paints > before && cv::view::canvas_caches(page).complete) {
                rest.elapsed_ms = double(clock.nsecsElapsed()) / 1e6;
                break;
            }
            if (counter.paints == before)
                surface->update();
        }
        rest.stall_ms = std::max(rest.stall_ms, double(gap.nsecsElapsed()) / 1e6);
        return rest;
    }
};

// A point of the surface where a press takes hold of one of the first
// `count` cards, so of the whole selection when they are selected: the
// centre of the first of them that no later card covers (the cards overlap
// at the fitted view, and the topmost card under the pointer is the one
// pressed).
std::optional<QPointF> grip(const cv::CanvasState& canvas, std::size_t count)
{
    const auto& nodes = canvas.board.nodes;
    for (std::size_t i = 0; i < std::min(count, nodes.size()); ++i) {
        const Node& card = nodes[i];
        const float x = card.x + card.width / 2;
        const float y = card.y + card.height / 2;
        const bool covered = std::any_of(nodes.begin() + std::ptrdiff_t(i) + 1, nodes.end(), [&](const Node& above) {
            return x >= above.x && x < above.x + above.width && y >= above.y && y < above.y + above.height;
        });
        if (!covered) {
            const cv::Point at = canvas.camera.screen({ x, y });
            return QPointF(at.x, at.y);
        }
    }
    return std::nullopt;
}

void report(benchmark::State& state, std::vector<double> frames)
{
    if (frames.empty())
        return;
    std::sort(frames.begin(), frames.end());
    state.counters["p95_ms"] = frames[std::min(frames.size() - 1, frames.size() * 95 / 100)];
    state.counters["max_ms"] = frames.back();
}

void frames(benchmark::State& state, bool zoom, bool fitted, bool caching = true)
{
    static const Board board = large_board(3000);
    Page page(board);
    if (!page.wait_for(board)) {
        state.SkipWithError("the board was not shown");
        return;
    }
    cv::view::set_canvas_caching(page.page, caching);
    if (fitted) {
        page.workspace->canvas.fit();
        page.workspace->notify();
    }
    page.settle();
    std::vector<double> times;
    Page::Rest rest;
    for (auto _ : state) {
        QElapsedTimer timer;
        const QPointF at(640, 400);
        if (zoom) {
            for (int step = 0; step < 30; ++step) {
                timer.start();
                QWheelEvent wheel(at, page.surface->mapToGlobal(at), QPoint(), QPoint(0, step < 15 ? 120 : -120),
                    Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(page.surface, &wheel);
                until_painted(page.counter, *page.surface);
                times.push_back(double(timer.nsecsElapsed()) / 1e6);
            }
            rest = page.settle();
        } else {
            QMouseEvent press(QEvent::MouseButtonPress, at, page.surface->mapToGlobal(at), Qt::LeftButton,
                Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(page.surface, &press);
            for (int step = 0; step < 60; ++step) {
                const QPointF to = at + QPointF(step * 3, step * 2);
                timer.start();
                QMouseEvent move(QEvent::MouseMove, to, page.surface->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                    Qt::NoModifier);
                QCoreApplication::sendEvent(page.surface, &move);
                until_painted(page.counter, *page.surface);
                times.push_back(double(timer.nsecsElapsed()) / 1e6);
            }
            QMouseEvent release(QEvent::MouseButtonRelease, at, page.surface->mapToGlobal(at), Qt::LeftButton,
                Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(page.surface, &release);
        }
    }
    report(state, times);
    if (zoom && caching) {
        state.counters["full_quality_ms"] = rest.elapsed_ms;
        state.counters["rest_stall_ms"] = rest.stall_ms;
    }
}

// A drag of 100 selected cards (with their 100 arrows) at the fitted view,
// 30 steps: each frame shows the moved cards and arrows.
void drag_cards(benchmark::State& state)
{
    static const Board board = large_board(3000);
    Page page(board);
    cv::CanvasState& canvas = page.workspace->canvas;
    if (!page.wait_for(board)) {
        state.SkipWithError("the board was not shown");
        return;
    }
    canvas.fit();
    for (int i = 0; i < 100; ++i)
        canvas.selection.insert(canvas.board.nodes[std::size_t(i)].id);
    page.workspace->notify();
    page.settle();
    const auto held = grip(canvas, 100);
    if (!held) {
        state.SkipWithError("every selected card is covered");
        return;
    }
    const QPointF at = *held;
    std::vector<double> times;
    for (auto _ : state) {
        QMouseEvent press(QEvent::MouseButtonPress, at, page.surface->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
            Qt::NoModifier);
        QCoreApplication::sendEvent(page.surface, &press);
        for (int step = 1; step <= 30; ++step) {
            const QPointF to = at + QPointF(step * 2, step);
            QElapsedTimer timer;
            timer.start();
            QMouseEvent move(QEvent::MouseMove, to, page.surface->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                Qt::NoModifier);
            QCoreApplication::sendEvent(page.surface, &move);
            until_painted(page.counter, *page.surface);
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        if (!canvas.preview || canvas.selection.size() != 100)
            state.SkipWithError("the cards did not move");
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(page.surface, &escape);
        QMouseEvent release(QEvent::MouseButtonRelease, at, page.surface->mapToGlobal(at), Qt::LeftButton,
            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(page.surface, &release);
    }
    report(state, times);
}

// The frames that select the same 100 cards at the fitted view and that
// clear the selection again (select_ms, deselect_ms: the longest of 10),
// where the selection's arrows change layers, reported beside the drag; and
// after each, until a frame at full quality, the longest event-loop turn
// (settle_stall_ms).
void select_cards(benchmark::State& state)
{
    static const Board board = large_board(3000);
    Page page(board);
    cv::CanvasState& canvas = page.workspace->canvas;
    if (!page.wait_for(board)) {
        state.SkipWithError("the board was not shown");
        return;
    }
    canvas.fit();
    page.workspace->notify();
    page.settle();
    double select_ms = 0;
    double deselect_ms = 0;
    double settle_stall_ms = 0;
    for (auto _ : state) {
        for (const bool selecting : { true, false }) {
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < 100 && selecting; ++i)
                canvas.selection.insert(canvas.board.nodes[std::size_t(i)].id);
            if (!selecting)
                canvas.selection.clear();
            page.workspace->notify();
            until_painted(page.counter, *page.surface);
            double& longest = selecting ? select_ms : deselect_ms;
            longest = std::max(longest, double(timer.nsecsElapsed()) / 1e6);
            const Page::Rest rest = page.settle();
            if (rest.elapsed_ms < 0)
                state.SkipWithError("no frame at full quality");
            settle_stall_ms = std::max(settle_stall_ms, rest.stall_ms);
        }
    }
    state.counters["select_ms"] = select_ms;
    state.counters["deselect_ms"] = deselect_ms;
    state.counters["settle_stall_ms"] = settle_stall_ms;
}

// The end of a drag of 100 selected cards on the large board, at the
// fitted view: the release's turn (the event to its flushed repaint,
// release_ms), and the longest event-loop turn from the release until the
// session holds the moved board's text (max_stall_ms), with the board
// encoded on the background executor, and beside it with the executor's
// job run in place, which is the encode on the UI thread. With `read`, a
// read's prepare_content comes through the app bridge from a client thread
// right after the release and is answered as the poll answers it; the
// case then also waits for that answer.
void drag_end(benchmark::State& state, bool in_place, bool read = false)
{
    static const Board board = large_board(3000);
    Page page(board, {}, [in_place](WorkspacePorts& ports) {
        if (in_place)
            ports.run_in_background = [](BackgroundJob job) {
                if (auto answer = job())
                    answer();
            };
    });
    cv::CanvasState& canvas = page.workspace->canvas;
    if (!page.wait_for(board)) {
        state.SkipWithError("the board was not shown");
        return;
    }
    canvas.fit();
    for (int i = 0; i < 100; ++i)
        canvas.selection.insert(canvas.board.nodes[std::size_t(i)].id);
    page.workspace->notify();
    page.settle();
    double release_ms = 0;
    double stall_ms = 0;
    double read_ms = 0;
    int step = 0;
    auto bridge = std::make_shared<tavrik_core::ai::bridge::AppBridge>();
    bridge->enable();
    for (auto _ : state) {
        const Node& first = canvas.board.nodes.front();
        const cv::Point centre = canvas.camera.screen({ first.x + first.width / 2, first.y + first.height / 2 });
        const QPointF at(centre.x, centre.y);
        const QPointF to = at + QPointF(++step % 2 ? 12 : -12, 6);
        const std::uint64_t before = page.workspace->session->editor()->text_revision();
        QMouseEvent press(QEvent::MouseButtonPress, at, page.surface->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
            Qt::NoModifier);
        QCoreApplication::sendEvent(page.surface, &press);
        QMouseEvent move(QEvent::MouseMove, to, page.surface->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
            Qt::NoModifier);
        QCoreApplication::sendEvent(page.surface, &move);
        until_painted(page.counter, *page.surface);
        QElapsedTimer timer;
        timer.start();
        QMouseEvent release(QEvent::MouseButtonRelease, to, page.surface->mapToGlobal(to), Qt::LeftButton,
            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(page.surface, &release);
        until_painted(page.counter, *page.surface);
        const double turn = double(timer.nsecsElapsed()) / 1e6;
        release_ms = std::max(release_ms, turn);
        stall_ms = std::max(stall_ms, turn);
        std::future<double> answered;
        if (read)
            answered = std::async(std::launch::async, [bridge] {
                QElapsedTimer waited;
                waited.start();
                auto answer = bridge->request(tavrik_common::Json::object({ { "action", "prepare_content" },
                    { "parameters", tavrik_common::Json::object({ { "write", false } }) } }));
                return answer ? double(waited.nsecsElapsed()) / 1e6 : -1.0;
            });
        auto read_pending = [&] {
            if (!answered.valid())
                return false;
            while (auto command = bridge->next_command())
                tavrik_desktop::workspace::ai_panel::answer_ai(*page.workspace, bridge, std::move(*command));
            return answered.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
        };
        // Until the session holds the new text, the longest gap between the
        // turns of a 1 ms timer.
        QElapsedTimer gap;
        gap.start();
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            stall_ms = std::max(stall_ms, double(gap.nsecsElapsed()) / 1e6);
            gap.start();
        });
        tick.start();
        QElapsedTimer limit;
        limit.start();
        // The read's commands are answered as they come, whichever is first.
        while (limit.elapsed() < 10000) {
            const bool reading = read_pending();
            if (!reading && page.workspace->session->editor()->text_revision() != before)
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        stall_ms = std::max(stall_ms, double(gap.nsecsElapsed()) / 1e6);
        if (page.workspace->session->editor()->text_revision() == before)
            state.SkipWithError("the moved board did not reach the session");
        if (answered.valid()) {
            const double waited = answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready
                ? answered.get()
                : -1.0;
            if (waited < 0)
                state.SkipWithError("the read was not answered");
            read_ms = std::max(read_ms, waited);
        }
    }
    bridge->close();
    state.counters["release_ms"] = release_ms;
    state.counters["max_stall_ms"] = stall_ms;
    if (read)
        state.counters["read_ms"] = read_ms;
}
void drag_end_background(benchmark::State& state) { drag_end(state, false); }
void drag_end_in_place(benchmark::State& state) { drag_end(state, true); }
void drag_end_read(benchmark::State& state) { drag_end(state, false, true); }

// The autosave of the large board after a moved card (commit_canvas), its
// delay cut short: the longest event-loop turn from the commit until the
// file holds the moved board and the session has taken the save in
// (max_stall_ms), and the time to that (saved_ms), with the write on the
// save's executor; beside it with the executor's jobs run in place, which
// is the encode and the write on the UI thread. `text_MB` is the board's
// text.
enum class SaveRoad {
    Autosave,
    CtrlS,
    // A synchronised notebook's autosave, the file as the session read it
    // or changed by another device before each move.
    SyncedAutosave,
    SyncedAutosaveMerged,
};

void autosave(benchmark::State& state, bool in_place, SaveRoad road = SaveRoad::Autosave)
{
    static const Board board = large_board(3000);
    const bool synced = road == SaveRoad::SyncedAutosave || road == SaveRoad::SyncedAutosaveMerged;
    auto root = std::make_shared<std::filesystem::path>();
    Page page(board, [root](const std::filesystem::path& at) { *root = at; }, [in_place](WorkspacePorts& ports) {
        ports.after = [](std::chrono::milliseconds delay, std::function<void()> action) {
            const bool autosave = delay == AUTOSAVE_DELAY || delay == SYNCED_CANVAS_AUTOSAVE_DELAY;
            return qt_single_shot(autosave ? std::chrono::milliseconds(20) : delay, std::move(action));
        };
        if (in_place) {
            const auto here = [](BackgroundJob job) {
                if (auto answer = job())
                    answer();
            };
            ports.run_in_background = here;
            ports.run_editor_save = here;
        }
    });
    cv::CanvasState& canvas = page.workspace->canvas;
    QElapsedTimer opening;
    opening.start();
    while (canvas.board.nodes.size() != board.nodes.size() && opening.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (canvas.board.nodes.size() != board.nodes.size()) {
        state.SkipWithError("the board was not shown");
        return;
    }
    page.settle();
    double stall_ms = 0;
    double saved_ms = 0;
    int step = 0;
    const auto saved = [&page] {
        const auto& session = *page.workspace->session;
        return !has_unsaved_editor(*page.workspace) && !session.background_save_in_flight();
    };
    if (synced)
        page.workspace->sync_config = SyncConfig { { { *root, "", "", "editor" } } };
    if (synced && !page.workspace->sync_config.binds(*root)) {
        state.SkipWithError("the notebook is not bound");
        return;
    }
    // Another device's board: the last card moved, the file written before
    // the timing starts; the save's end shows it.
    std::optional<float> remote_y;
    const auto remote_shown = [&] {
        return !remote_y || (canvas.board.nodes.size() == board.nodes.size() && canvas.board.nodes.back().y == *remote_y);
    };
    for (auto _ : state) {
        Board next = canvas.board;
        next.nodes.front().x += ++step % 2 ? 12 : -12;
        if (road == SaveRoad::SyncedAutosaveMerged) {
            Board remote = canvas.board;
            remote.nodes.back().y += step % 2 ? 12 : -12;
            remote_y = remote.nodes.back().y;
            std::ofstream(*root / "Board.canvas", std::ios::binary | std::ios::trunc) << remote.encode().value();
        }
        if (!cv::commit_canvas(*page.workspace, std::move(next))) {
            state.SkipWithError("the board was not committed");
            return;
        }
        QElapsedTimer elapsed;
        elapsed.start();
        if (road == SaveRoad::CtrlS) {
            save_from_ui(*page.workspace);
            stall_ms = std::max(stall_ms, double(elapsed.nsecsElapsed()) / 1e6);
        }
        QElapsedTimer gap;
        gap.start();
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            stall_ms = std::max(stall_ms, double(gap.nsecsElapsed()) / 1e6);
            gap.start();
        });
        tick.start();
        while (elapsed.elapsed() < 10000 && !(saved() && remote_shown()))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        stall_ms = std::max(stall_ms, double(gap.nsecsElapsed()) / 1e6);
        saved_ms = std::max(saved_ms, double(elapsed.nsecsElapsed()) / 1e6);
        if (!saved() || !remote_shown())
            state.SkipWithError("the board was not saved");
    }
    state.counters["max_stall_ms"] = stall_ms;
    state.counters["saved_ms"] = saved_ms;
    state.counters["text_MB"] = double(page.workspace->session->editor()->text.size()) / 1e6;
}
void autosave_background(benchmark::State& state) { autosave(state, false); }
void autosave_in_place(benchmark::State& state) { autosave(state, true); }
void ctrl_s_background(benchmark::State& state) { autosave(state, false, SaveRoad::CtrlS); }
void ctrl_s_in_place(benchmark::State& state) { autosave(state, true, SaveRoad::CtrlS); }
void synced_autosave_background(benchmark::State& state) { autosave(state, false, SaveRoad::SyncedAutosave); }
void synced_autosave_merged(benchmark::State& state) { autosave(state, false, SaveRoad::SyncedAutosaveMerged); }
void synced_autosave_merged_in_place(benchmark::State& state)
{
    autosave(state, true, SaveRoad::SyncedAutosaveMerged);
}

// Selecting 100 cards at the fitted view, then at once a zoom of 10 wheel
// steps or a drag of 10 moves: each of those frames, the event to its
// flushed repaint, the first of them (first_ms, the longest) and the
// selecting frame's (select_ms, the longest).
void after_select(benchmark::State& state, bool zoom)
{
    static const Board board = large_board(3000);
    Page page(board);
    cv::CanvasState& canvas = page.workspace->canvas;
    if (!page.wait_for(board)) {
        state.SkipWithError("the board was not shown");
        return;
    }
    canvas.fit();
    page.workspace->notify();
    page.settle();
    const cv::Camera fitted = canvas.camera;
    std::vector<double> times;
    double select_ms = 0;
    double first_ms = 0;
    for (auto _ : state) {
        const std::size_t first = times.size();
        canvas.selection.clear();
        canvas.camera = fitted;
        page.workspace->notify();
        page.settle();
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 100; ++i)
            canvas.selection.insert(canvas.board.nodes[std::size_t(i)].id);
        page.workspace->notify();
        until_painted(page.counter, *page.surface);
        select_ms = std::max(select_ms, double(timer.nsecsElapsed()) / 1e6);
        if (zoom) {
            const QPointF at(640, 400);
            for (int step = 0; step < 10; ++step) {
                timer.start();
                QWheelEvent wheel(at, page.surface->mapToGlobal(at), QPoint(), QPoint(0, step < 5 ? 120 : -120),
                    Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(page.surface, &wheel);
                until_painted(page.counter, *page.surface);
                times.push_back(double(timer.nsecsElapsed()) / 1e6);
            }
        } else {
            const auto held = grip(canvas, 100);
            if (!held) {
                state.SkipWithError("every selected card is covered");
                return;
            }
            const QPointF at = *held;
            QMouseEvent press(QEvent::MouseButtonPress, at, page.surface->mapToGlobal(at), Qt::LeftButton,
                Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(page.surface, &press);
            for (int step = 1; step <= 10; ++step) {
                const QPointF to = at + QPointF(step * 2, step);
                timer.start();
                QMouseEvent move(QEvent::MouseMove, to, page.surface->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                    Qt::NoModifier);
                QCoreApplication::sendEvent(page.surface, &move);
                until_painted(page.counter, *page.surface);
                times.push_back(double(timer.nsecsElapsed()) / 1e6);
            }
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(page.surface, &escape);
            QMouseEvent release(QEvent::MouseButtonRelease, at, page.surface->mapToGlobal(at), Qt::LeftButton,
                Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(page.surface, &release);
        }
        if (times.size() > first)
            first_ms = std::max(first_ms, times[first]);
        page.settle();
    }
    report(state, times);
    state.counters["first_ms"] = first_ms;
    state.counters["select_ms"] = select_ms;
}
void zoom_after_select(benchmark::State& state) { after_select(state, true); }
void drag_after_select(benchmark::State& state) { after_select(state, false); }

void pan_zoom_1(benchmark::State& state) { frames(state, false, false); }
void pan_fitted(benchmark::State& state) { frames(state, false, true); }
void wheel_zoom_1(benchmark::State& state) { frames(state, true, false); }
void wheel_zoom_fitted(benchmark::State& state) { frames(state, true, true); }
void pan_zoom_1_uncached(benchmark::State& state) { frames(state, false, false, false); }
void pan_fitted_uncached(benchmark::State& state) { frames(state, false, true, false); }
void wheel_zoom_1_uncached(benchmark::State& state) { frames(state, true, false, false); }
void wheel_zoom_fitted_uncached(benchmark::State& state) { frames(state, true, true, false); }

// The floor: one pre-rendered image blitted per frame.
class Blit final : public QWidget {
public:
    Blit() : m_image(1280, 800, QImage::Format_ARGB32_Premultiplied) { m_image.fill(Qt::white); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, m_image);
    }

private:
    QImage m_image;
};

void blit_floor(benchmark::State& state)
{
    ensure_application();
    Blit blit;
    blit.resize(1280, 800);
    blit.show();
    PaintCounter counter;
    blit.installEventFilter(&counter);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    std::vector<double> times;
    for (auto _ : state) {
        for (int step = 0; step < 60; ++step) {
            QElapsedTimer timer;
            timer.start();
            blit.update();
            until_painted(counter, blit);
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    report(state, times);
}

// A press on the bottom card of 10,000: the hit test passes every card
// above it, handle first.
void press_among_cards(benchmark::State& state)
{
    Board board;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> coordinate(-3000.0f, 3000.0f);
    board.nodes.push_back(Node::make(NodeKind::Sticky, -20000, -20000));
    for (int i = 1; i < 10000; ++i)
        board.nodes.push_back(Node::make(NodeKind::Sticky, coordinate(random), coordinate(random)));
    Page page(board);
    const Node& bottom = page.workspace->canvas.board.nodes.front();
    page.workspace->canvas.camera = { 640 - (bottom.x + bottom.width / 2), 400 - (bottom.y + bottom.height / 2), 1 };
    page.workspace->notify();
    page.settle();
    const QPointF at(640, 400);
    for (auto _ : state) {
        QMouseEvent press(QEvent::MouseButtonPress, at, page.surface->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
            Qt::NoModifier);
        QCoreApplication::sendEvent(page.surface, &press);
        state.PauseTiming();
        QMouseEvent release(QEvent::MouseButtonRelease, at, page.surface->mapToGlobal(at), Qt::LeftButton,
            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(page.surface, &release);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    if (page.workspace->canvas.selection != cv::Selection { bottom.id })
        state.SkipWithError("the press did not reach the bottom card");
}

// 10,000 strokes of 100 points, spread far apart.
const std::vector<Stroke>& eraser_strokes()
{
    static const std::vector<Stroke> strokes = [] {
        std::vector<Stroke> made;
        std::mt19937 random(5);
        std::uniform_real_distribution<float> coordinate(-50000.0f, 50000.0f);
        for (int s = 0; s < 10000; ++s) {
            Stroke stroke;
            float x = coordinate(random);
            float y = coordinate(random);
            for (int p = 0; p < 100; ++p)
                stroke.points.push_back({ x + float(p) * 2, y + float(p) });
            made.push_back(std::move(stroke));
        }
        return made;
    }();
    return strokes;
}

// One eraser move through the page's operation.
void eraser_move(benchmark::State& state)
{
    ensure_application();
    Board board;
    board.strokes = eraser_strokes();
    Page page(board);
    cv::CanvasState& canvas = page.workspace->canvas;
    canvas.eraser = true;
    if (!cv::begin_canvas_drawing(*page.workspace, { 0, 0 }))
        state.SkipWithError("the eraser did not start");
    float x = 0;
    for (auto _ : state) {
        x += 1;
        cv::extend_canvas_drawing(*page.workspace, { x, 0 });
    }
    if (canvas.preview)
        state.SkipWithError("the sweep erased a stroke");
}

// The same move tested against every stroke's segments.
void eraser_unfiltered(benchmark::State& state)
{
    const std::vector<Stroke>& strokes = eraser_strokes();
    float x = 0;
    for (auto _ : state) {
        const tavrik_core::canvas::Point a { x, 0 };
        x += 1;
        const tavrik_core::canvas::Point b { x, 0 };
        std::size_t hits = 0;
        for (const Stroke& stroke : strokes)
            hits += stroke.hit_by_eraser(a, b, 8.0f);
        benchmark::DoNotOptimize(hits);
    }
}

// Opening a canvas of 20 image cards showing 4000 x 3000 JPEG pictures.
void open_pictures(benchmark::State& state)
{
    ensure_application();
    static const QByteArray jpeg = [] {
        QImage picture(4000, 3000, QImage::Format_RGB32);
        QPainter painter(&picture);
        QLinearGradient gradient(0, 0, 4000, 3000);
        gradient.setColorAt(0, QColor(20, 60, 200));
        gradient.setColorAt(1, QColor(200, 40, 40));
        painter.fillRect(picture.rect(), gradient);
        painter.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPEG", 85);
        return bytes;
    }();
    Board board;
    for (int i = 0; i < 20; ++i) {
        Node node = Node::make(NodeKind::Image, 0, 0);
        node.x = 40 + float(i % 5) * 240;
        node.y = 40 + float(i / 5) * 180;
        node.image = ".tavrik/images/photo-" + std::to_string(i) + ".jpg";
        board.nodes.push_back(std::move(node));
    }
    double stall = 0;
    double build = 0;
    double cache_mb = 0;
    double shown_ms = 0;
    for (auto _ : state) {
        Page page(board, [](const std::filesystem::path& root) {
            std::filesystem::create_directories(root / ".tavrik" / "images");
            for (int i = 0; i < 20; ++i) {
                QFile file(QString::fromStdString((root / ".tavrik" / "images" / ("photo-" + std::to_string(i) + ".jpg")).string()));
                if (file.open(QIODevice::WriteOnly))
                    file.write(jpeg);
            }
        });
        const Page::Rest rest = page.settle(20000);
        if (rest.elapsed_ms < 0)
            state.SkipWithError("the pictures were not shown");
        stall = std::max({ stall, page.opening_ms, rest.stall_ms });
        build = page.build_ms;
        shown_ms = rest.elapsed_ms;
        cache_mb = double(cv::view::canvas_caches(page.page).bytes) / (1 << 20);
        // Every card shows its picture (saturated), not the placeholder.
        const QImage shown = page.surface->grab().toImage();
        for (const Node& node : page.workspace->canvas.board.nodes) {
            const cv::Point centre = page.workspace->canvas.camera.screen({ node.x + node.width / 2, node.y + node.height / 2 });
            if (shown.pixelColor(int(centre.x), int(centre.y)).hsvSaturation() < 60)
                state.SkipWithError("a card does not show its picture");
        }
    }
    state.counters["max_stall_ms"] = stall;
    state.counters["build_ms"] = build;
    state.counters["shown_ms"] = shown_ms;
    state.counters["cache_mb"] = cache_mb;
}

// Opening the large board (its text about 3 MB) until its first frame at
// full quality: the longest event-loop turn on the way, with the text
// decoded on the background executor, and beside it with the background's
// job run in place, which is the decode on the UI thread.
void open_large(benchmark::State& state, bool in_place)
{
    ensure_application();
    static const Board board = large_board(4000);
    double stall = 0;
    double turn = 0;
    double build = 0;
    double shown_ms = 0;
    for (auto _ : state) {
        Page page(board, {}, [in_place](WorkspacePorts& ports) {
            if (in_place)
                ports.run_in_background = [](BackgroundJob job) {
                    if (auto answer = job())
                        answer();
                };
        });
        const Page::Rest rest = page.settle(20000);
        if (rest.elapsed_ms < 0 || page.workspace->canvas.board.nodes.size() != board.nodes.size())
            state.SkipWithError("the board was not shown");
        stall = std::max({ stall, page.build_ms, page.opening_ms, rest.stall_ms });
        turn = std::max({ turn, page.opening_ms, rest.stall_ms });
        build = page.build_ms;
        shown_ms = page.build_ms + rest.elapsed_ms;
    }
    state.counters["max_stall_ms"] = stall;
    state.counters["longest_turn_ms"] = turn;
    state.counters["build_ms"] = build;
    state.counters["shown_ms"] = shown_ms;
}
void open_large_canvas(benchmark::State& state) { open_large(state, false); }
void open_large_canvas_in_place(benchmark::State& state) { open_large(state, true); }

} // namespace

BENCHMARK(blit_floor)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(pan_zoom_1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(pan_fitted)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(wheel_zoom_1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(wheel_zoom_fitted)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(pan_zoom_1_uncached)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(pan_fitted_uncached)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(wheel_zoom_1_uncached)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(wheel_zoom_fitted_uncached)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(drag_cards)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(select_cards)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(drag_end_in_place)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(drag_end_background)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(drag_end_read)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(autosave_in_place)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(autosave_background)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(ctrl_s_in_place)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(ctrl_s_background)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(synced_autosave_background)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(synced_autosave_merged_in_place)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(synced_autosave_merged)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(zoom_after_select)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(drag_after_select)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(press_among_cards)->Unit(benchmark::kMicrosecond);
BENCHMARK(eraser_move)->Unit(benchmark::kMicrosecond);
BENCHMARK(eraser_unfiltered)->Unit(benchmark::kMicrosecond);
BENCHMARK(open_pictures)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(open_large_canvas_in_place)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(open_large_canvas)->Unit(benchmark::kMillisecond)->Iterations(3);
