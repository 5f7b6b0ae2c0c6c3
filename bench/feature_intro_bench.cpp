// The introduction cards on the offscreen platform: 100 switches between the
// Tasks and the Calendar sections of a 1280 × 800 window, each switch the
// section change, the window's refresh and a paint of the whole window into
// an image. With both cards shown (the pictures are decoded once, by the
// first switches: first_ms shows them) beside the same switches with both
// introductions finished (the board and the calendar the window shows
// then); goal: every switch (max_ms) under 16 ms. And the UI thread's
// longest stall from a press of the card's button until its record is
// written. And the UI thread's longest turn that scales and converts a
// picture while the program's background jobs keep its executor busy.
#include "tavrik_desktop/workspace/navigation/sections.h"
#include "tavrik_desktop/workspace/view/workspace_window.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "fixture.h"
#include "ui_stall.h"

#include "tavrik_desktop/workspace/feature_intro/completed.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;

namespace {

void switches(benchmark::State& state, bool finished)
{
    testing::Scratch scratch;
    auto fakes = std::make_shared<testing::Fakes>();
    fakes->preferences_path = scratch.preferences();
    const auto root = scratch.notebook("Bench", { { "a.md", "# A\n\n- [ ] One task\n- [ ] Another task\n" } });
    auto workspace = testing::main_window(fakes, root);
    workspace->tab_strip.tabs.clear();
    if (finished)
        workspace->feature_intros = { true, true };
    view::WorkspaceWindow window(*workspace);
    window.resize(1280, 800);
    window.refresh_now();
    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);

    bool calendar = false;
    double first = -1;
    double longest = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        calendar = !calendar;
        navigation::switch_section_now(*workspace, calendar ? Section::Calendar : Section::Tasks);
        window.refresh_now();
        window.render(&image);
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (first < 0)
            first = ms;
        longest = std::max(longest, ms);
    }
    const view::Content expected = finished ? view::Content::Calendar : view::Content::CalendarIntro;
    if (window.frame().content != expected && window.frame().content != view::Content::Tasks
        && window.frame().content != view::Content::TasksIntro)
        state.SkipWithError("the window did not show the expected content");
    state.counters["first_ms"] = first;
    state.counters["max_ms"] = longest;
}

void BM_SwitchWithBothCards(benchmark::State& state)
{
    switches(state, false);
}
BENCHMARK(BM_SwitchWithBothCards)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_SwitchWithIntroductionsFinished(benchmark::State& state)
{
    switches(state, true);
}
BENCHMARK(BM_SwitchWithIntroductionsFinished)->Unit(benchmark::kMillisecond)->Iterations(100);

// A press of the card's button on a shown 1280 × 800 window, until
// "feature-intros.json" is on disk and its answer taken, with the record's
// write (and its flush) in place on the UI thread (arg 0, as every press
// wrote before) beside the same write on run_intro_write's executor (arg
// 1): the longest UI-thread stall over the presses ("stall_ms",
// "own_stall_ms" without the waits for a processor). Goal: under 16 ms.
void BM_FinishCard(benchmark::State& state)
{
    testing::Scratch scratch;
    auto fakes = std::make_shared<testing::Fakes>();
    fakes->preferences_path = scratch.preferences();
    const auto root = scratch.notebook("Bench", { { "a.md", "# A\n\n- [ ] One task\n" } });
    auto workspace = testing::main_window(fakes, root);
    workspace->tab_strip.tabs.clear();
    if (state.range(0) == 1)
        workspace->wiring().ports.run_intro_write = qt_background;
    view::WorkspaceWindow window(*workspace);
    window.resize(1280, 800);
    window.show();
    const auto record = feature_intro::Completed::file(scratch.preferences());
    bench_support::UiStallProbe probe;
    double stall = 0;
    double own = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(record);
        workspace->feature_intros = {};
        window.refresh_now();
        auto* button = window.findChild<QPushButton*>(QStringLiteral("finish-feature-intro"));
        if (!button) {
            state.SkipWithError("no card shown");
            return;
        }
        QTest::qWait(20);
        state.ResumeTiming();
        probe.restart();
        QTest::mouseClick(button, Qt::LeftButton);
        while (!std::filesystem::exists(record))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        // The write's answer, when it runs on its executor.
        QTest::qWait(20);
        stall = std::max(stall, probe.longest_ms());
        own = std::max(own, probe.longest_own_ms());
    }
    if (workspace->error || window.frame().content != view::Content::Tasks)
        state.SkipWithError("the card did not finish");
    state.counters["stall_ms"] = stall;
    state.counters["own_stall_ms"] = own;
}
BENCHMARK(BM_FinishCard)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(30);

// A turn of the UI thread that shows a picture as a card's illustration
// shows it: a 1200 × 800 decoded picture scaled smoothly to 600 × 400, made
// a pixmap and drawn. Qt splits the scale and the pixmap's conversion over
// its own global pool. With the program's background executor idle (arg 0)
// beside the same executor kept full of jobs of 50 ms (arg 1: two for each
// processor, as a notebook's walk, listings and task commits fill it), and
// the same jobs on Qt's global pool (arg 2, where that executor ran them
// before it had a pool of its own): the longest turn ("max_ms"). Goal:
// under 16 ms for args 0 and 1.
void BM_PaintPictureBesideLongJobs(benchmark::State& state)
{
    const bool busy = state.range(0) != 0;
    const std::function<void(BackgroundJob)> run = state.range(0) == 2
        ? std::function<void(BackgroundJob)>([](BackgroundJob job) { (void)QtConcurrent::run(std::move(job)); })
        : std::function<void(BackgroundJob)>(qt_background);
    QImage source(1200, 800, QImage::Format_ARGB32);
    for (int y = 0; y < source.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(source.scanLine(y));
        for (int x = 0; x < source.width(); ++x)
            line[x] = qRgba(x % 256, y % 256, (x + y) % 256, 128 + (x * y) % 128);
    }
    QImage window(800, 600, QImage::Format_ARGB32_Premultiplied);
    const int wanted = 2 * QThread::idealThreadCount();
    auto held = std::make_shared<std::atomic<int>>(0);
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        while (busy && held->load() < wanted) {
            held->fetch_add(1);
            run([held]() -> std::function<void()> {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                held->fetch_sub(1);
                return {};
            });
        }
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        const QImage scaled = source.scaled(QSize(600, 400), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QPixmap pixmap = QPixmap::fromImage(scaled);
        {
            QPainter painter(&window);
            painter.drawPixmap(100, 100, pixmap);
        }
        longest = std::max(longest, static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    while (held->load() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    state.counters["max_ms"] = longest;
}
BENCHMARK(BM_PaintPictureBesideLongJobs)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(30);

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
