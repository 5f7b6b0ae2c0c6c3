// The canvas page's frames, run under xvfb-run (the real platform, not
// offscreen): a 1280 x 800 page showing 1,000 cards (600 sticky, 200 rich
// Markdown, 100 task, 100 image), 500 arrows and 5,000 ink strokes of 40
// points. Each frame is timed from the event sent to the surface to its
// flushed repaint. Baseline in the same run: a widget that blits one
// pre-rendered 1280 x 800 image per frame (the machine's floor). Goals:
// - pan (a drag of 60 steps) and zoom (a Ctrl+wheel of 30 steps), at zoom 1
//   and at the fitted view: p95 under 16 ms and no frame over 33 ms
//   (counters p95_ms and max_ms);
// - eraser (one eraser move against 10,000 strokes of 100 points): < 1 ms.
#include "tavrik_desktop/workspace/canvas/canvas.h"
#include "tavrik_desktop/workspace/canvas/input.h"
#include "tavrik_desktop/workspace/canvas/view/canvas_view.h"

#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QPainter>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <cstdio>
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
    QWidget* surface = nullptr;
    PaintCounter counter;

    explicit Page(const Board& shown)
    {
        ensure_application();
        const std::filesystem::path root = std::filesystem::canonical(dir.path().toStdString());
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
        workspace = Workspace::create(WindowTarget { WindowTarget::Main { root, false } }, true, std::move(ports));
        navigation::navigate(*workspace, Selection::Document { tavrik_notebook::NotebookPath::make("Board.canvas").value() });
        window = std::make_unique<QWidget>();
        window->resize(1280, 800);
        QWidget* page = cv::view::canvas_view(*workspace, true, window.get());
        page->setGeometry(0, 0, 1280, 800);
        window->show();
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        surface = page->findChild<QWidget*>(QStringLiteral("canvas-surface"));
        surface->installEventFilter(&counter);
        if (qEnvironmentVariableIsSet("CANVAS_BENCH_PROBE")) {
            for (int i = 0; i < 3; ++i) {
                QElapsedTimer t;
                t.start();
                surface->repaint();
                std::fprintf(stderr, "paint %lld ms\n", t.elapsed());
            }
        }
    }
};

void report(benchmark::State& state, std::vector<double> frames)
{
    if (frames.empty())
        return;
    std::sort(frames.begin(), frames.end());
    state.counters["p95_ms"] = frames[std::min(frames.size() - 1, frames.size() * 95 / 100)];
    state.counters["max_ms"] = frames.back();
}

void frames(benchmark::State& state, bool zoom, bool fitted)
{
    static const Board board = large_board(3000);
    Page page(board);
    if (fitted) {
        page.workspace->canvas.fit();
        page.workspace->notify();
    }
    std::vector<double> times;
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
}

void pan_zoom_1(benchmark::State& state) { frames(state, false, false); }
void pan_fitted(benchmark::State& state) { frames(state, false, true); }
void wheel_zoom_1(benchmark::State& state) { frames(state, true, false); }
void wheel_zoom_fitted(benchmark::State& state) { frames(state, true, true); }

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

// One eraser move against 10,000 strokes of 100 points.
void eraser_move(benchmark::State& state)
{
    ensure_application();
    Board board;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> coordinate(-50000.0f, 50000.0f);
    for (int s = 0; s < 10000; ++s) {
        Stroke stroke;
        float x = coordinate(random);
        float y = coordinate(random);
        for (int p = 0; p < 100; ++p)
            stroke.points.push_back({ x + float(p) * 2, y + float(p) });
        board.strokes.push_back(std::move(stroke));
    }
    Page page(board);
    cv::CanvasState& canvas = page.workspace->canvas;
    canvas.eraser = true;
    canvas.eraser_point = cv::Point { 0, 0 };
    float x = 0;
    for (auto _ : state) {
        x += 1;
        cv::extend_canvas_drawing(*page.workspace, { x, 0 });
    }
}

} // namespace

BENCHMARK(blit_floor)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(pan_zoom_1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(pan_fitted)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(wheel_zoom_1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(wheel_zoom_fitted)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(eraser_move)->Unit(benchmark::kMicrosecond);
