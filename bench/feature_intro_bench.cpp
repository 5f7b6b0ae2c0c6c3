// The introduction cards on the offscreen platform: 100 switches between the
// Tasks and the Calendar sections of a 1280 × 800 window, each switch the
// section change, the window's refresh and a paint of the whole window into
// an image. With both cards shown (the pictures are decoded once, by the
// first switches: first_ms shows them) beside the same switches with both
// introductions finished (the board and the calendar the window shows
// then); goal: every switch (max_ms) under 16 ms. And the UI thread's
// longest stall from a press of the card's button until its record is
// written.
#include "tavrik_desktop/workspace/navigation/sections.h"
#include "tavrik_desktop/workspace/view/workspace_window.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "fixture.h"
#include "ui_stall.h"

#include "tavrik_desktop/workspace/feature_intro/completed.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>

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
