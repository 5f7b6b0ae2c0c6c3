// The introduction cards on the offscreen platform: 100 switches between the
// Tasks and the Calendar sections of a 1280 × 800 window, each switch the
// section change, the window's refresh and a paint of the whole window into
// an image. With both cards shown (the pictures are decoded once, by the
// first switches: first_ms shows them) beside the same switches with both
// introductions finished (the board and the calendar the window shows
// then); goal: every switch (max_ms) under 16 ms.
#include "tavrik_desktop/workspace/navigation/sections.h"
#include "tavrik_desktop/workspace/view/workspace_window.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>

#include <benchmark/benchmark.h>

#include <algorithm>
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
