// The sync dialog's view on the UI thread, under xvfb-run (or offscreen):
//
// Rebuild: the signed-in account page of a 550 × 610 dialog whose account
// holds 500 notebooks, each bound here to a folder that exists (one folder
// check per row), with their storage figures, rebuilt and drawn: unchanged,
// as a job starts and ends (the page gives way to the progress line and
// comes back), and with one row's figure changed (only that row built
// again); beside building and drawing 500 plain rows of a label and a button in the
// same window. Goal: under 16 ms a rebuild when a job starts or ends, no
// frame lost.
//
// UI stall: the longest the UI thread does not answer (bench/ui_stall.h)
// while the view of that dialog opens and is drawn (the account and its
// notebooks arriving after the view is built, as the session read and the
// list's fetch bring them), and then while one row's figure changes and the
// list is drawn again, and as a job ends (the list coming back from the
// progress line), each with the event loop turning; each also less the UI
// thread's waits for a processor (own). Goal: under 16 ms.
//
// Card: the storage ring with its four segments painted into an image,
// beside painting an empty widget of the ring's size. Goal: under 1 ms.
#include "tavrik_desktop/workspace/sync/storage.h"
#include "tavrik_desktop/workspace/sync/view.h"

#include "fixture.h"
#include "scratch_window.h"
#include "ui_stall.h"

#include "tavrik_desktop/theme/theme.h"

#include <QApplication>
#include <QBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>
#include <string>

namespace fs = std::filesystem;
using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::sync;

namespace {

constexpr int COUNT = 500;
const std::string USER = "user-1";

std::string remote(int i) { return "5b1d7c1e-0000-4000-8000-" + std::to_string(100000000000 + i); }

struct Bench {
    testing::Scratch scratch;
    std::unique_ptr<SyncDialogView> view;

    // The model of the benchmarks' dialog: 500 notebooks bound to folders here.
    SyncConfig config;
    StorageUsage usage;
    fs::path root;

    std::unique_ptr<SyncDialog> dialog()
    {
        DialogPort port;
        port.run_in_background = [](BackgroundJob) {};
        auto dialog = SyncSettingsSource { {}, scratch.root() / "config", root, config, false }.build(false,
            std::nullopt, std::move(port));
        dialog->busy = false;
        dialog->account = Account { "https://sync.example.test", "token", USER, std::string("a@example.test"), "d" };
        for (int i = 0; i < COUNT; ++i)
            dialog->notebooks.push_back({ remote(i), "Notebook " + std::to_string(i), "owner" });
        dialog->storage = usage;
        return dialog;
    }

    Bench()
    {
        SyncPorts ports = default_sync_ports();
        ports.settings_folder = [folder = scratch.root() / "config"] { return std::optional(folder); };
        ports.data_folder = [folder = scratch.root() / "data"] { return std::optional(folder); };
        ports.run_in_background = [](BackgroundJob) {};
        set_sync_ports(std::move(ports));
        root = scratch.notebook("Bench", { { "a.md", "# A\n" } });
        usage = StorageUsage { 10'000'000'000, 4'000'000'000, 3'000'000'000, 700'000'000, 300'000'000, {} };
        for (int i = 0; i < COUNT; ++i) {
            const fs::path folder = scratch.root() / ("Notebook " + std::to_string(i));
            fs::create_directories(folder);
            config.bindings.push_back({ i == 0 ? root : folder, USER, remote(i), "owner" });
            usage.notebooks.push_back({ remote(i), "Notebook " + std::to_string(i), 1'000'000u + i });
        }
        view = std::make_unique<SyncDialogView>(dialog());
        view->open_share = [](const Binding&, const SyncConfig&) {};
        view->resize(550, 610);
        view->show();
        (void)QTest::qWaitForWindowExposed(view.get());
        view->rebuild();
        // The list is built over a few turns of the event loop.
        for (int turn = 0; turn < 1000 && view->findChildren<QPushButton*>().size() < COUNT * 2; ++turn)
            QCoreApplication::processEvents();
        if (view->findChildren<QPushButton*>().size() < COUNT * 2)
            std::abort();
    }
};

std::unique_ptr<Bench>& instance()
{
    static std::unique_ptr<Bench> made;
    return made;
}

// One turn of the event loop's work for a rebuild: the rebuild, the
// events it posted (layout requests, polish) and the frame.
void redraw(SyncDialogView& view)
{
    view.rebuild();
    QCoreApplication::processEvents();
    view.repaint();
}

Bench& bench()
{
    if (!instance())
        instance() = std::make_unique<Bench>();
    return *instance();
}

void BM_RebuildAccountPage(benchmark::State& state)
{
    auto& b = bench();
    for (auto _ : state) {
        redraw(*b.view);
    }
}
BENCHMARK(BM_RebuildAccountPage)->Unit(benchmark::kMillisecond);

// A job starting (the page gives way to "Trwa operacja…") and ending (the
// page back): two rebuilds, each drawn.
void BM_JobStartsAndEnds(benchmark::State& state)
{
    auto& b = bench();
    SyncDialog& dialog = b.view->dialog();
    for (auto _ : state) {
        dialog.busy = true;
        redraw(*b.view);
        dialog.busy = false;
        redraw(*b.view);
    }
    state.counters["rebuilds"] = benchmark::Counter(2, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_JobStartsAndEnds)->Unit(benchmark::kMillisecond);

// One row of the notebook list changed (only it is built again), drawn.
void BM_RebuildChangedList(benchmark::State& state)
{
    auto& b = bench();
    SyncDialog& dialog = b.view->dialog();
    std::uint64_t n = 0;
    for (auto _ : state) {
        dialog.storage->notebooks.front().used_bytes = 2'000'000 + (++n % 2) * 1'000'000;
        redraw(*b.view);
    }
}
BENCHMARK(BM_RebuildChangedList)->Unit(benchmark::kMillisecond);

void BM_PlainRowsBaseline(benchmark::State& state)
{
    QWidget window;
    auto* outer = new QVBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    window.resize(550, 610);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    for (auto _ : state) {
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        for (int i = 0; i < COUNT; ++i) {
            auto* row = new QWidget;
            auto* row_layout = new QHBoxLayout(row);
            row_layout->addWidget(new QLabel(QStringLiteral("Notebook %1").arg(i)), 1);
            row_layout->addWidget(new QPushButton(QStringLiteral("Otwórz")));
            layout->addWidget(row);
        }
        scroll->setWidget(column); // the previous column goes
        QCoreApplication::processEvents();
        window.repaint();
    }
}
BENCHMARK(BM_PlainRowsBaseline)->Unit(benchmark::kMillisecond);

void BM_UiStall(benchmark::State& state)
{
    auto& b = bench();
    bench_support::UiStallProbe probe;
    std::vector<double> opening;
    std::vector<double> opening_own;
    std::vector<double> refreshing;
    std::vector<double> refreshing_own;
    std::vector<double> job_ending;
    std::vector<double> job_ending_own;
    for (auto _ : state) {
        QCoreApplication::processEvents();
        probe.restart();
        // As the window opens it: the saved session is read and the
        // account's notebooks are fetched after the view is built.
        auto model = b.dialog();
        std::optional<Account> account = std::move(model->account);
        std::vector<RemoteNotebook> notebooks = std::move(model->notebooks);
        model->account.reset();
        model->notebooks.clear();
        auto view = std::make_unique<SyncDialogView>(std::move(model));
        view->open_share = [](const Binding&, const SyncConfig&) {};
        view->resize(550, 610);
        view->show();
        (void)QTest::qWaitForWindowExposed(view.get());
        view->dialog().account = std::move(account);
        view->dialog().notebooks = std::move(notebooks);
        Q_EMIT view->dialog().changed();
        // Every row built and drawn, and whatever the opening left posted
        // handled, the event loop turning meanwhile.
        const QString last = QStringLiteral("notebook-row-") + QString::fromStdString(remote(COUNT - 1));
        for (int wait = 0; wait < 1000 && !view->findChild<QWidget*>(last); ++wait)
            QTest::qWait(5);
        QTest::qWait(30);
        opening.push_back(probe.longest_ms());
        opening_own.push_back(probe.longest_own_ms());

        probe.restart();
        view->dialog().storage->notebooks.front().used_bytes = 5'000'000;
        Q_EMIT view->dialog().changed();
        QTest::qWait(30);
        refreshing.push_back(probe.longest_ms());
        refreshing_own.push_back(probe.longest_own_ms());
        if (!view->findChild<QWidget*>(QStringLiteral("notebook-row-") + QString::fromStdString(remote(COUNT - 1))))
            std::abort();

        // A job: the list gives way to the progress line, then comes back.
        view->dialog().busy = true;
        Q_EMIT view->dialog().changed();
        QTest::qWait(30);
        probe.restart();
        view->dialog().busy = false;
        Q_EMIT view->dialog().changed();
        QTest::qWait(30);
        job_ending.push_back(probe.longest_ms());
        job_ending_own.push_back(probe.longest_own_ms());
        state.PauseTiming();
        view.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    const auto middle = [](std::vector<double>& figures) {
        std::sort(figures.begin(), figures.end());
        return figures[figures.size() / 2];
    };
    state.counters["open_stall_ms"] = middle(opening);
    state.counters["open_own_stall_ms"] = middle(opening_own);
    state.counters["refresh_stall_ms"] = middle(refreshing);
    state.counters["refresh_own_stall_ms"] = middle(refreshing_own);
    std::sort(job_ending.begin(), job_ending.end());
    state.counters["job_end_stall_ms"] = job_ending[job_ending.size() / 2];
    // Less the time the UI thread waited for a processor (a loaded machine).
    std::sort(job_ending_own.begin(), job_ending_own.end());
    state.counters["job_end_own_stall_ms"] = job_ending_own[job_ending_own.size() / 2];
}
BENCHMARK(BM_UiStall)->Unit(benchmark::kMillisecond)->Iterations(9);

void BM_StorageCardPaint(benchmark::State& state)
{
    const StorageUsage usage { 10'000'000'000, 4'000'000'000, 3'000'000'000, 700'000'000, 300'000'000, {} };
    std::unique_ptr<QWidget> card(storage::card(usage, false, theme::kit().colours));
    card->adjustSize();
    QWidget* ring = card->findChild<QWidget*>(QStringLiteral("storage-ring"));
    if (!ring)
        std::abort();
    QImage image(storage::RING_BOX, storage::RING_BOX, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        ring->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_StorageCardPaint)->Unit(benchmark::kMicrosecond);

void BM_EmptyPaintBaseline(benchmark::State& state)
{
    QWidget empty;
    empty.setFixedSize(storage::RING_BOX, storage::RING_BOX);
    QImage image(storage::RING_BOX, storage::RING_BOX, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        empty.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_EmptyPaintBaseline)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return bench_support::run_window_benchmarks(argc, argv, [] { instance().reset(); });
}
