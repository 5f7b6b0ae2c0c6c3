// The settings window on the offscreen platform:
// - open_settings_page until the dialog's first expose at the Editor page,
//   beside opening an empty 780 × 700 dialog the same way; goal: under
//   100 ms, the settings' own share (the difference) under 30 ms;
// - choosing "Jasny" in the theme menu with three workspace windows and the
//   settings window open, until all four have repainted, beside
//   theme::apply with one empty window; goal: under 50 ms; and beside
//   theme::apply with the three workspace windows alone, which shows the
//   share of the workspace windows' own restyle;
// - switching pages, each drawn; goal: under 16 ms a switch.
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/view/settings/settings_window.h"
#include "tavrik_desktop/workspace/view/workspace_window.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "fixture.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QWidget>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <memory>
#include <set>
#include <vector>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::view::settings;

namespace {

// Records which windows have painted since the last clear.
class Paints final : public QObject {
public:
    std::set<QObject*> painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted.insert(watched);
        return false;
    }
};

QWidget* open_dialog()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* view = top->findChild<SettingsWindow*>(); view && view->window() == top && top->isVisible())
            return top;
    return nullptr;
}

bool exposed(QWidget* window)
{
    return window && window->windowHandle() && window->windowHandle()->isExposed();
}

void close_all()
{
    while (QWidget* dialog = open_dialog()) {
        modal::close(dialog);
        QCoreApplication::processEvents();
    }
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

struct Owner {
    testing::Scratch scratch;
    std::shared_ptr<testing::Fakes> fakes = std::make_shared<testing::Fakes>();
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<view::WorkspaceWindow> window;
    std::unique_ptr<theme::QtWindowPort> port;

    Owner()
    {
        const auto root = scratch.notebook("Bench", { { "a.md", "# A\n\nText.\n" } });
        workspace = testing::main_window(fakes, root, true);
        workspace->preferences = preferences::Preferences {};
        window = std::make_unique<view::WorkspaceWindow>(*workspace);
        port = std::make_unique<theme::QtWindowPort>(window.get());
        auto* p = port.get();
        workspace->wiring().ports.apply_theme = [p](const preferences::Preferences& prefs) { theme::apply(prefs, *p); };
        theme::apply(workspace->preferences, *port);
        window->resize(1280, 800);
        window->show();
        while (!exposed(window.get()))
            QCoreApplication::processEvents();
    }
};

void BM_OpenSettingsToFirstExpose(benchmark::State& state)
{
    Owner o;
    for (auto _ : state) {
        open_settings_page(*o.workspace, Page::Editor, *o.window);
        QWidget* dialog = nullptr;
        while (!exposed(dialog = open_dialog()))
            QCoreApplication::processEvents();
        state.PauseTiming();
        close_all();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenSettingsToFirstExpose)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_OpenEmptyDialogToFirstExpose(benchmark::State& state)
{
    Owner o;
    for (auto _ : state) {
        modal::Options options;
        options.title = QStringLiteral("Ustawienia");
        options.size = QSize(780, 700);
        options.bare = true;
        options.transparent = true;
        QPointer<QWidget> dialog = modal::open(o.window.get(), std::move(options), [](QWidget*) { return new QWidget; });
        while (!exposed(dialog))
            QCoreApplication::processEvents();
        state.PauseTiming();
        modal::close(dialog);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenEmptyDialogToFirstExpose)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_ChooseLightWithFourWindows(benchmark::State& state)
{
    Owner main;
    std::vector<std::unique_ptr<Owner>> others;
    for (int i = 0; i < 2; ++i)
        others.push_back(std::make_unique<Owner>());
    open_settings_page(*main.workspace, Page::Appearance, *main.window);
    QWidget* dialog = nullptr;
    while (!exposed(dialog = open_dialog()))
        QCoreApplication::processEvents();
    auto* menu = dialog->findChild<QMenu*>(QStringLiteral("theme-mode-menu"));
    std::vector<QWidget*> windows = { main.window.get(), others[0]->window.get(), others[1]->window.get(), dialog };
    Paints paints;
    for (QWidget* w : windows)
        w->installEventFilter(&paints);
    int round = 0;
    for (auto _ : state) {
        emit menu->aboutToShow();
        // "Jasny", then "Ciemny" to come back for the next round.
        menu->actions().at(round++ % 2)->trigger();
        paints.painted.clear();
        while (paints.painted.size() < windows.size())
            QCoreApplication::processEvents();
    }
    close_all();
}
BENCHMARK(BM_ChooseLightWithFourWindows)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_ApplyThemeOneEmptyWindow(benchmark::State& state)
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    while (!exposed(&window))
        QCoreApplication::processEvents();
    theme::QtWindowPort port(&window);
    Paints paints;
    window.installEventFilter(&paints);
    int round = 0;
    for (auto _ : state) {
        preferences::Preferences p;
        p.theme = round++ % 2 ? preferences::ThemePreference::Dark : preferences::ThemePreference::Light;
        theme::apply(p, port);
        paints.painted.clear();
        while (paints.painted.empty())
            QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_ApplyThemeOneEmptyWindow)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_ApplyThemeThreeWorkspaceWindows(benchmark::State& state)
{
    Owner main;
    std::vector<std::unique_ptr<Owner>> others;
    for (int i = 0; i < 2; ++i)
        others.push_back(std::make_unique<Owner>());
    std::vector<QWidget*> windows = { main.window.get(), others[0]->window.get(), others[1]->window.get() };
    Paints paints;
    for (QWidget* w : windows)
        w->installEventFilter(&paints);
    int round = 0;
    for (auto _ : state) {
        preferences::Preferences p;
        p.theme = round++ % 2 ? preferences::ThemePreference::Dark : preferences::ThemePreference::Light;
        theme::apply(p, *main.port);
        paints.painted.clear();
        while (paints.painted.size() < windows.size())
            QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_ApplyThemeThreeWorkspaceWindows)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_PageSwitch(benchmark::State& state)
{
    Owner o;
    open_settings_page(*o.workspace, Page::Editor, *o.window);
    QWidget* dialog = nullptr;
    while (!exposed(dialog = open_dialog()))
        QCoreApplication::processEvents();
    auto* view = dialog->findChild<SettingsWindow*>();
    std::size_t page = 0;
    for (auto _ : state) {
        view->select_page(static_cast<Page>(page++ % PAGE_COUNT));
        view->refresh_now();
        dialog->repaint();
    }
    close_all();
}
BENCHMARK(BM_PageSwitch)->Unit(benchmark::kMillisecond)->Iterations(110);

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
