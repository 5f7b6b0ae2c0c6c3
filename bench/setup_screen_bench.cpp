// The setup screen on the offscreen platform, in the light theme. Building
// the screen at the content size of a 1280 × 800 main window and painting it
// once into an image, in the choice and in the naming step, beside building
// and painting an empty widget of that size in the same run; goal: the
// card's build and first paint (mean and max_ms) under 8 ms. first_ms is the
// process's first build apart: it also loads what the process had not used
// yet (for the first card, the bold face of the title's font, about 5 ms),
// and max_ms is the longest of the others. A refresh of a
// screen whose step did not change; goal: under 0.1 ms, and widgets_created
// 0 (every widget of the application counted before and after).
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/view/setup/setup_screen.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;

namespace {

// The body of a main window without a notebook: below the 44 px header.
const QSize AREA(1280, 800 - 44);

class StillWindow final : public theme::WindowPort {
public:
    theme::Appearance appearance() const override { return theme::Appearance::Light; }
    void redraw() override {}
    void redraw_all_windows() override {}
    void refresh_child() override {}
};

void light_theme()
{
    preferences::Preferences p;
    p.theme = preferences::ThemePreference::Light;
    StillWindow window;
    theme::apply(p, window);
}

std::unique_ptr<Workspace> workspace(bool naming)
{
    auto w = testing::main_window(std::make_shared<testing::Fakes>(), std::nullopt, true);
    if (naming)
        w->setup_input = std::make_unique<TextInput>(QStringLiteral("np. Projekty"));
    return w;
}

// Builds with `make`, sizes and paints once, then deletes; the time of the
// build and the paint.
template<typename Make>
void build_and_paint(benchmark::State& state, Make make)
{
    light_theme();
    QImage image(AREA, QImage::Format_ARGB32_Premultiplied);
    double first = -1;
    double longest = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<QWidget> widget(make());
        widget->resize(AREA);
        widget->render(&image);
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (first < 0)
            first = ms;
        else
            longest = std::max(longest, ms);
        state.PauseTiming();
        widget.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["first_ms"] = first;
    state.counters["max_ms"] = longest;
}

void BM_EmptyWidget(benchmark::State& state)
{
    build_and_paint(state, [] { return new QWidget; });
}
BENCHMARK(BM_EmptyWidget)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_ChoiceStep(benchmark::State& state)
{
    auto w = workspace(false);
    QWidget window;
    build_and_paint(state, [&] { return view::setup::onboarding(*w, window); });
}
BENCHMARK(BM_ChoiceStep)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_NamingStep(benchmark::State& state)
{
    auto w = workspace(true);
    QWidget window;
    build_and_paint(state, [&] { return view::setup::onboarding(*w, window); });
}
BENCHMARK(BM_NamingStep)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_RefreshSameStep(benchmark::State& state)
{
    light_theme();
    auto w = workspace(state.range(0) != 0);
    QWidget window;
    std::unique_ptr<QWidget> screen(view::setup::onboarding(*w, window));
    screen->resize(AREA);
    QImage image(AREA, QImage::Format_ARGB32_Premultiplied);
    screen->render(&image);
    const auto before = QApplication::allWidgets().size();
    for (auto _ : state)
        view::setup::refresh_onboarding(screen.get());
    state.counters["widgets_created"] = static_cast<double>(QApplication::allWidgets().size() - before);
}
BENCHMARK(BM_RefreshSameStep)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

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
