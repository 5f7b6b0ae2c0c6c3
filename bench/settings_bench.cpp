// The settings window on the offscreen platform:
// - open_settings_page until the dialog's first expose at the Editor page,
//   beside opening an empty 780 × 700 dialog the same way; goal: under
//   100 ms, the settings' own share (the difference) under 30 ms;
// - choosing "Jasny" in the theme menu with three workspace windows and the
//   settings window open, until all four have repainted, beside
//   theme::apply with one empty window; goal: under 50 ms; and beside
//   theme::apply with the three workspace windows alone, which shows the
//   share of the workspace windows' own restyle;
// - switching pages, each drawn; goal: under 16 ms a switch;
// - each of the eleven pages' first showing (its body built and drawn),
//   goal under 16 ms, and its revisit, goal under 2 ms, beside building
//   and drawing one empty settings card;
// - a keystroke in the profile name input until the initials avatar and
//   the page list's profile row have repainted, beside a keystroke in a
//   bare QLineEdit until it has repainted; goal: under 4 ms.
#include "tavrik_desktop/components/settings_card.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/view/settings/settings_window.h"
#include "tavrik_desktop/workspace/view/workspace_window.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "fixture.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>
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

// The settings window of `o`, open at `page` and exposed.
SettingsWindow* open_at(Owner& o, Page page)
{
    open_settings_page(*o.workspace, page, *o.window);
    QWidget* dialog = nullptr;
    while (!exposed(dialog = open_dialog()))
        QCoreApplication::processEvents();
    return dialog->findChild<SettingsWindow*>();
}

void show_page(SettingsWindow& view, Page page)
{
    view.select_page(page);
    view.refresh_now();
    view.window()->repaint();
}

// Each iteration opens a new window at the About page (not timed) and
// times the first showing of the page under test.
void BM_PageFirstBuild(benchmark::State& state)
{
    Owner o;
    const auto page = static_cast<Page>(state.range(0));
    const Page start = page == Page::About ? Page::DangerZone : Page::About;
    for (auto _ : state) {
        state.PauseTiming();
        SettingsWindow* view = open_at(o, start);
        state.ResumeTiming();
        show_page(*view, page);
        state.PauseTiming();
        close_all();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PageFirstBuild)->DenseRange(0, int(PAGE_COUNT) - 1)->Unit(benchmark::kMillisecond)->Iterations(10);

// Every page built once; then the page under test shown again.
void BM_PageRevisit(benchmark::State& state)
{
    Owner o;
    const auto page = static_cast<Page>(state.range(0));
    SettingsWindow* view = open_at(o, Page::Editor);
    for (std::size_t i = 0; i < PAGE_COUNT; ++i)
        show_page(*view, static_cast<Page>(i));
    const Page other = page == Page::About ? Page::DangerZone : Page::About;
    for (auto _ : state) {
        state.PauseTiming();
        show_page(*view, other);
        state.ResumeTiming();
        show_page(*view, page);
    }
    close_all();
}
BENCHMARK(BM_PageRevisit)->DenseRange(0, int(PAGE_COUNT) - 1)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_EmptySettingsCard(benchmark::State& state)
{
    QWidget host;
    host.resize(532, 600);
    auto* layout = new QVBoxLayout(&host);
    host.show();
    while (!exposed(&host))
        QCoreApplication::processEvents();
    for (auto _ : state) {
        QFrame* card = components::settings_card();
        layout->addWidget(card);
        host.repaint();
        state.PauseTiming();
        delete card;
        state.ResumeTiming();
    }
}
// Drawing the open window again at a page, nothing changed: what a
// revisit's drawing costs on this display.
void BM_RepaintPage(benchmark::State& state)
{
    Owner o;
    const auto page = static_cast<Page>(state.range(0));
    SettingsWindow* view = open_at(o, page);
    show_page(*view, page);
    for (auto _ : state)
        view->window()->repaint();
    close_all();
}
BENCHMARK(BM_RepaintPage)->Arg(int(Page::Profile))->Arg(int(Page::About))->Unit(benchmark::kMillisecond)->Iterations(30);

BENCHMARK(BM_EmptySettingsCard)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_ProfileNameKeystroke(benchmark::State& state)
{
    Owner o;
    SettingsWindow* view = open_at(o, Page::Profile);
    auto* edit = view->findChild<QLineEdit*>(QStringLiteral("profile-name-input"));
    QWidget* initials = view->findChild<QWidget*>(QStringLiteral("profile-avatar-0"));
    QWidget* row = view->findChild<QWidget*>(QStringLiteral("Twój profil"));
    if (!edit || !initials || !row) {
        state.SkipWithError("no profile page");
        return;
    }
    edit->setFocus();
    Paints paints;
    initials->installEventFilter(&paints);
    row->installEventFilter(&paints);
    int round = 0;
    for (auto _ : state) {
        // A new first letter each time: "a", then back to "b".
        state.PauseTiming();
        edit->setText(QString());
        QCoreApplication::processEvents();
        paints.painted.clear();
        state.ResumeTiming();
        QTest::keyClick(edit, round++ % 2 ? 'a' : 'b');
        while (paints.painted.size() < 2)
            QCoreApplication::processEvents();
    }
    close_all();
}
BENCHMARK(BM_ProfileNameKeystroke)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_BareLineEditKeystroke(benchmark::State& state)
{
    QLineEdit edit;
    edit.resize(240, 30);
    edit.show();
    while (!exposed(&edit))
        QCoreApplication::processEvents();
    edit.setFocus();
    Paints paints;
    edit.installEventFilter(&paints);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        edit.setText(QString());
        QCoreApplication::processEvents();
        paints.painted.clear();
        state.ResumeTiming();
        QTest::keyClick(&edit, round++ % 2 ? 'a' : 'b');
        while (paints.painted.empty())
            QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_BareLineEditKeystroke)->Unit(benchmark::kMillisecond)->Iterations(40);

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
