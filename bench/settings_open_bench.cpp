// The settings window opening on the UI thread, under xvfb-run (or
// offscreen): from the call a click makes (open_settings_page over a shown
// 1200 × 900 owner, with the MCP and Sync pages installed as the program
// installs them) until the window is shown and drawn, on its first page,
// on the Notebooks page and on the Sync page (also after the window was
// opened once at its first page), then closed again, and the account and
// sync dialog the same way, and the first page with the avatar pictures decoded
// on the background executor beforehand, and both with all the program
// prepares there at start (those pictures, the sync dialog's header
// picture, the English catalog); beside a modal of the same options holding
// an empty widget, the modal machinery alone. The longest UI-thread stall of the opening (bench/ui_stall.h) is
// each case's "stall_ms" (and "own_stall_ms" without the waits for a
// processor; "first_own_stall_ms" of the first, cold, opening alone).
// Goal: under 16 ms.
#include "tavrik_desktop/workspace/view/settings/settings_window.h"

#include "fixture.h"
#include "scratch_window.h"
#include "ui_stall.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/ai_panel/ai_panel.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/profile/badge.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/ports.h"
#include "tavrik_desktop/workspace/sync/open.h"
#include "tavrik_desktop/workspace/sync/view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include <benchmark/benchmark.h>

#include <memory>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::view::settings;

namespace {

struct Bench {
    testing::Scratch scratch;
    std::shared_ptr<testing::Fakes> fakes = std::make_shared<testing::Fakes>();
    std::unique_ptr<QWidget> owner;
    std::unique_ptr<Workspace> w;
    std::unique_ptr<theme::QtWindowPort> port;

    Bench()
    {
        fakes->preferences_path = scratch.preferences();
        // The embedded pages, as the program installs them at start.
        workspace::ai_panel::install_settings_page();
        sync::install_settings_page();
        owner = std::make_unique<QWidget>();
        owner->resize(1200, 900);
        owner->show();
        w = testing::main_window(fakes);
        // The application's palette and style sheet, as the program applies them.
        port = std::make_unique<theme::QtWindowPort>(owner.get());
        w->wiring().ports.apply_theme = [this](const preferences::Preferences& p) { theme::apply(p, *port); };
        theme::apply(w->preferences, *port);
    }
};

std::unique_ptr<Bench>& instance()
{
    static std::unique_ptr<Bench> b;
    return b;
}

Bench& bench()
{
    if (!instance())
        instance() = std::make_unique<Bench>();
    return *instance();
}

QWidget* shown_modal(QWidget& owner)
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != &owner && top->isVisible() && top->parentWidget() == &owner)
            return top;
    return nullptr;
}

// Waits for the modal the opening makes, draws it, and closes it; the
// opening's time goes to the state.
template<typename Open>
void open_and_close(benchmark::State& state, Open open)
{
    auto& b = bench();
    bench_support::UiStallProbe probe;
    double stall = 0;
    double own = 0;
    double first = -1;
    for (auto _ : state) {
        QCoreApplication::processEvents();
        probe.restart();
        QElapsedTimer timer;
        timer.start();
        open(b);
        QWidget* shown = nullptr;
        while (!(shown = shown_modal(*b.owner)))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        shown->repaint();
        QCoreApplication::processEvents();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        stall = std::max(stall, probe.longest_ms());
        own = std::max(own, probe.longest_own_ms());
        if (first < 0)
            first = probe.longest_own_ms();
        modal::close(shown);
        while (shown_modal(*b.owner))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QTest::qWait(5);
    }
    state.counters["stall_ms"] = stall;
    state.counters["own_stall_ms"] = own;
    state.counters["first_own_stall_ms"] = first;
}

void BM_OpenSettings(benchmark::State& state)
{
    open_and_close(state, [](Bench& b) { open_settings_page(*b.w, Page::Profile, *b.owner); });
}
BENCHMARK(BM_OpenSettings)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// The same, with the avatar pictures decoded first on the background
// executor and kept, as the program does when it starts. Run alone, beside
// BM_OpenSettings alone, for the first (cold) opening of each.
void BM_OpenSettingsPicturesPrepared(benchmark::State& state)
{
    bench();
    bool kept = false;
    tavrik_desktop::workspace::qt_background([&kept] {
        return [&kept, pictures = profile::decode_badge_pictures()]() mutable {
            profile::keep_badge_pictures(std::move(pictures));
            kept = true;
        };
    });
    while (!kept)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    open_and_close(state, [](Bench& b) { open_settings_page(*b.w, Page::Profile, *b.owner); });
}
BENCHMARK(BM_OpenSettingsPicturesPrepared)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// What the program prepares on the background executor when it starts:
// the avatar pictures, the sync dialog's header picture and the English
// catalog. Waits for it. And the owner shows a line of text first, as the
// main window does before a click opens either window: the process reads
// the font database for its first text, which the opening would pay for
// here otherwise.
void prepare_as_at_start()
{
    auto& b = bench();
    auto* line = new QLabel(QStringLiteral("Tavrik"), b.owner.get());
    line->show();
    b.owner->repaint();
    bool kept = false;
    tavrik_desktop::workspace::qt_background([&kept] {
        locale::prepare_catalog();
        return [&kept, pictures = profile::decode_badge_pictures(), header = sync::decode_header_picture()]() mutable {
            profile::keep_badge_pictures(std::move(pictures));
            sync::keep_header_picture(std::move(header));
            kept = true;
        };
    });
    while (!kept)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// The first page and the sync dialog with all that prepared, each run alone
// for its first (cold) opening.
void BM_OpenSettingsPrepared(benchmark::State& state)
{
    prepare_as_at_start();
    open_and_close(state, [](Bench& b) { open_settings_page(*b.w, Page::Profile, *b.owner); });
}
BENCHMARK(BM_OpenSettingsPrepared)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// The settings window at its Sync page, the first window opened (cold), and
// after the window was opened and closed once at its first page (the Sync
// page's own first showing; the window's first one is not timed).
void BM_OpenSettingsSyncPrepared(benchmark::State& state)
{
    prepare_as_at_start();
    open_and_close(state, [](Bench& b) { open_settings_page(*b.w, Page::Sync, *b.owner); });
}
BENCHMARK(BM_OpenSettingsSyncPrepared)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_OpenSettingsSyncAfterFirstPage(benchmark::State& state)
{
    prepare_as_at_start();
    auto& b = bench();
    open_settings_page(*b.w, Page::Profile, *b.owner);
    QWidget* shown = nullptr;
    while (!(shown = shown_modal(*b.owner)))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    shown->repaint();
    modal::close(shown);
    while (shown_modal(*b.owner))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    QTest::qWait(50);
    open_and_close(state, [](Bench& b) { open_settings_page(*b.w, Page::Sync, *b.owner); });
}
BENCHMARK(BM_OpenSettingsSyncAfterFirstPage)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_OpenSyncDialogPrepared(benchmark::State& state)
{
    prepare_as_at_start();
    open_and_close(state, [](Bench& b) { sync::open_sync_dialog(*b.w, std::nullopt, std::nullopt, *b.owner); });
}
BENCHMARK(BM_OpenSyncDialogPrepared)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_OpenSettingsNotebooks(benchmark::State& state)
{
    open_and_close(state, [](Bench& b) { open_settings_page(*b.w, Page::Notebooks, *b.owner); });
}
BENCHMARK(BM_OpenSettingsNotebooks)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// The account and sync dialog as its entry opens it over the same owner.
void BM_OpenSyncDialog(benchmark::State& state)
{
    open_and_close(state, [](Bench& b) { sync::open_sync_dialog(*b.w, std::nullopt, std::nullopt, *b.owner); });
}
BENCHMARK(BM_OpenSyncDialog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_EmptyModalBaseline(benchmark::State& state)
{
    open_and_close(state, [](Bench& b) {
        modal::Options options;
        options.title = QStringLiteral("Ustawienia");
        options.size = QSize(780, 700);
        options.bare = true;
        options.transparent = true;
        modal::open(b.owner.get(), std::move(options), [](QWidget*) { return new QWidget; });
    });
}
BENCHMARK(BM_EmptyModalBaseline)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    return bench_support::run_window_benchmarks(argc, argv, [] { instance().reset(); });
}
