// The first-run wizard on the offscreen platform:
// - its own share of a first start: Wizard::start on an empty configuration
//   folder (the progress read) and the frame built with the Welcome page
//   (its illustration decoded) and drawn once, beside an empty 880 × 560
//   widget drawn once; goal: under 30 ms;
// - a frame in the middle of a slide, the two pages placed and drawn at
//   880 × 560, beside drawing the still page alone; goal: under 4 ms;
// - after a slide has ended: the clock's pending tasks and the paints seen
//   over further time, as counters (both must be 0);
// - the first local notebook made in an empty folder (the folder, two
//   documents with identifiers, two saves of the progress) beside the core's
//   starter notes written into another empty notebook; goal: within 1.5× of
//   it and under 30 ms;
// - the wizard's end on the UI thread up to the workspace showing the first
//   note (no editor page), beside switching an empty window to that
//   notebook alone; goal: under 50 ms;
// - restoring 20 notebooks of 1,000 notes each from the loopback server into
//   empty folders with the wizard and its frame on the UI thread and the
//   transfers in the background: the longest UI-thread stall (goal: at most
//   16 ms; longest_ui_stall_ms is the longest gap between the ticks of a 1 ms
//   timer, longest_event_ms the longest event the UI thread handled: on a
//   machine busy with other processes the first can exceed the second by the
//   scheduler's delays, which `perf sched timehist` shows as the UI thread's
//   "sch delay" while another program runs on its processor) and the
//   wizard's own UI-thread time per notebook (the answer's
//   record, checkpoint and next start, and the page's refresh; goal: under
//   5 ms), beside the same 20 transfers alone (s_per_notebook of both: the
//   whole restore with the wizard beside the transfers' own time).
#include "tavrik_core/starter.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/onboarding/local/prepare.h"
#include "tavrik_desktop/workspace/onboarding/restore/transfer.h"
#include "tavrik_desktop/workspace/onboarding/view/wizard_view.h"
#include "tavrik_desktop/workspace/onboarding/wizard.h"

#include "fixture.h"
#include "server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::onboarding;

namespace {

struct Owner {
    testing::Scratch scratch;
    std::shared_ptr<testing::Fakes> fakes = std::make_shared<testing::Fakes>();
    std::unique_ptr<Workspace> workspace;

    Owner()
    {
        fakes->preferences_path = scratch.preferences();
        fakes->documents = scratch.root() / "Documents";
        workspace = testing::main_window(fakes);
    }
};

// The application, timing the events it hands out while asked to: the
// longest one is the UI thread's own longest stall, apart from the time the
// scheduler gives to other processes.
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;
    bool timing = false;
    qint64 longest_event = 0;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!timing || m_depth > 0)
            return QApplication::notify(receiver, event);
        ++m_depth;
        QElapsedTimer clock;
        clock.start();
        const bool done = QApplication::notify(receiver, event);
        longest_event = std::max(longest_event, clock.nsecsElapsed());
        --m_depth;
        return done;
    }

private:
    int m_depth = 0;
};

TimedApplication* timed()
{
    return static_cast<TimedApplication*>(QCoreApplication::instance());
}

class Paints final : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

void BM_WizardStartToWelcomeDrawn(benchmark::State& state)
{
    Owner owner;
    for (auto _ : state) {
        WizardSlot wizard = Wizard::start(owner.scratch.preferences(), true, owner.workspace.get(),
                                          owner.workspace->preferences);
        std::unique_ptr<QWidget> frame(onboarding::view::wizard_view(*wizard));
        frame->resize(880, 560);
        benchmark::DoNotOptimize(frame->grab());
        state.PauseTiming();
        frame.reset();
        wizard.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WizardStartToWelcomeDrawn)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_EmptyWidgetDrawn(benchmark::State& state)
{
    for (auto _ : state) {
        auto widget = std::make_unique<QWidget>();
        widget->resize(880, 560);
        benchmark::DoNotOptimize(widget->grab());
    }
}
BENCHMARK(BM_EmptyWidgetDrawn)->Unit(benchmark::kMillisecond)->Iterations(30);

// A slide frozen at t = 0.5 by the hand-moved clock.
void BM_SlideFrame(benchmark::State& state)
{
    Owner owner;
    WizardSlot wizard
        = Wizard::start(owner.scratch.preferences(), true, owner.workspace.get(), owner.workspace->preferences);
    std::unique_ptr<QWidget> frame(onboarding::view::wizard_view(*wizard));
    frame->resize(880, 560);
    frame->show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        state.PauseTiming();
        wizard->go(wizard->progress.step == Step::Welcome ? Step::Choice : Step::Welcome);
        onboarding::view::render_now(frame.get());
        owner.fakes->clock.advance(std::chrono::milliseconds(130));
        state.ResumeTiming();
        onboarding::view::render_now(frame.get());
        benchmark::DoNotOptimize(frame->grab());
        state.PauseTiming();
        owner.fakes->clock.advance(std::chrono::milliseconds(300));
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    // Once a slide has ended nothing is left to run or repaint.
    Paints paints;
    frame->installEventFilter(&paints);
    for (auto* child : frame->findChildren<QWidget*>())
        child->installEventFilter(&paints);
    owner.fakes->clock.advance(std::chrono::seconds(2));
    QCoreApplication::processEvents();
    state.counters["pending_after_slide"] = double(owner.fakes->clock.pending());
    state.counters["paints_after_slide"] = paints.count;
}
BENCHMARK(BM_SlideFrame)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_StillPageDrawn(benchmark::State& state)
{
    Owner owner;
    WizardSlot wizard
        = Wizard::start(owner.scratch.preferences(), true, owner.workspace.get(), owner.workspace->preferences);
    std::unique_ptr<QWidget> frame(onboarding::view::wizard_view(*wizard));
    frame->resize(880, 560);
    frame->show();
    QCoreApplication::processEvents();
    for (auto _ : state)
        benchmark::DoNotOptimize(frame->grab());
}
BENCHMARK(BM_StillPageDrawn)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_PrepareLocalNotebook(benchmark::State& state)
{
    std::unique_ptr<testing::Scratch> scratch;
    Progress progress;
    progress.step = Step::Notebook;
    progress.starter_language = StarterLanguage::Polish;
    for (auto _ : state) {
        state.PauseTiming();
        scratch = std::make_unique<testing::Scratch>();
        state.ResumeTiming();
        auto prepared = local::prepare_notebook(scratch->root() / "config" / "onboarding.json", progress,
                                                scratch->root() / "Documents" / "Tavrik", "Moje notatki",
                                                "Pierwsza notatka.md");
        if (!std::holds_alternative<Progress>(prepared))
            state.SkipWithError("the notebook was not made");
    }
}
BENCHMARK(BM_PrepareLocalNotebook)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_CoreStarterNotes(benchmark::State& state)
{
    std::unique_ptr<testing::Scratch> scratch;
    for (auto _ : state) {
        state.PauseTiming();
        scratch = std::make_unique<testing::Scratch>();
        auto notebook = tavrik_notebook::Notebook::create_named(scratch->root(), "Notes");
        state.ResumeTiming();
        if (!notebook || !tavrik_core::starter::seed(*notebook))
            state.SkipWithError("the starter notes were not written");
    }
}
BENCHMARK(BM_CoreStarterNotes)->Unit(benchmark::kMillisecond)->Iterations(30);

// A first-run window whose wizard is on its last step, with the notebook made.
struct Ending {
    Owner owner;
    std::filesystem::path root;
    QPointer<Wizard> wizard;

    Ending()
    {
        owner.workspace->wizard = Wizard::start(owner.scratch.preferences(), true, owner.workspace.get(),
                                                owner.workspace->preferences);
        wizard = owner.workspace->wizard.get();
        Progress progress;
        progress.step = Step::Notebook;
        progress.starter_language = StarterLanguage::Polish;
        auto prepared = local::prepare_notebook(progress_path(owner.scratch.preferences()), progress,
                                                owner.scratch.root() / "Documents" / "Tavrik", "Moje notatki",
                                                "Pierwsza notatka.md");
        wizard->progress = std::get<Progress>(prepared);
        root = *wizard->progress.root;
    }
};

void BM_FinishToFirstNote(benchmark::State& state)
{
    std::unique_ptr<Ending> ending;
    for (auto _ : state) {
        state.PauseTiming();
        ending.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ending = std::make_unique<Ending>();
        state.ResumeTiming();
        ending->wizard->finish();
        if (!ending->owner.workspace->session || !ending->owner.workspace->session->selection().document())
            state.SkipWithError("the first note is not shown");
    }
}
BENCHMARK(BM_FinishToFirstNote)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_SwitchNotebookAlone(benchmark::State& state)
{
    std::unique_ptr<Ending> ending;
    for (auto _ : state) {
        state.PauseTiming();
        ending.reset();
        ending = std::make_unique<Ending>();
        state.ResumeTiming();
        navigation::switch_notebook_now(*ending->owner.workspace, ending->root);
    }
}
BENCHMARK(BM_SwitchNotebookAlone)->Unit(benchmark::kMillisecond)->Iterations(30);


// 20 notebooks of 1,000 short notes on the loopback server, uploaded once.
struct Library {
    std::unique_ptr<tavrik_sync::testing::Server> server = tavrik_sync::testing::Server::start();
    testing::Scratch seed;
    tavrik_sync::api::Account account;
    std::vector<tavrik_sync::api::RemoteNotebook> notebooks;
    bool ready = true;

    Library()
    {
        const std::string email = "ala@example.com";
        account = { server->url(), server->session_for(email), server->user_id(email), email,
            server->add_device(email, "Tavrik (linux) bench") };
        for (int n = 0; n < 20; ++n) {
            const std::string name = "Zeszyt " + std::to_string(n);
            tavrik_sync::api::RemoteNotebook notebook { server->add_notebook(email, name), name, "owner" };
            const std::filesystem::path root = seed.root() / "upload" / name;
            for (int i = 0; i < 1000; ++i)
                testing::Scratch::write(root / ("Notatka " + std::to_string(i) + ".md"),
                    "# Notatka " + std::to_string(i) + "\n\nKilka słów i zadanie.\n- [ ] zrobić\n");
            auto uploaded = restore::transfer(seed.root() / "config", account, notebook, std::nullopt, root);
            ready = ready && std::holds_alternative<std::filesystem::path>(uploaded);
            notebooks.push_back(std::move(notebook));
        }
    }
    static Library& get()
    {
        static Library library;
        return library;
    }
};

void BM_RestoreTwentyNotebooksWithTheWizard(benchmark::State& state)
{
    Library& library = Library::get();
    if (!library.ready) {
        state.SkipWithError("the notebooks were not uploaded");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        Owner owner;
        // The answers' UI-thread time, which is the wizard's own share.
        auto own = std::make_shared<std::chrono::nanoseconds>(0);
        owner.workspace->wiring().ports.run_in_background = [own](BackgroundJob job) {
            qt_background([own, job = std::move(job)]() -> std::function<void()> {
                auto answer = job();
                return [own, answer] {
                    const auto start = std::chrono::steady_clock::now();
                    if (answer)
                        answer();
                    *own += std::chrono::steady_clock::now() - start;
                };
            });
        };
        WizardSlot wizard = Wizard::start(owner.scratch.preferences(), true, owner.workspace.get(),
                                          owner.workspace->preferences);
        std::unique_ptr<QWidget> frame(onboarding::view::wizard_view(*wizard));
        frame->resize(880, 560);
        frame->show();
        QCoreApplication::processEvents();
        wizard->account = library.account;
        wizard->remote_notebooks = library.notebooks;
        wizard->progress.step = Step::Restore;
        wizard->progress.parent = owner.scratch.root() / "Documents" / "Tavrik";
        // The end opens a workspace, which is not the wizard's share: without
        // its owner finish() stops at once.
        wizard->workspace = nullptr;
        wizard->go(Step::Restore);
        // A 1 ms ticker: the longest gap between its ticks is the longest stall.
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        qint64 longest = 0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        // The page refreshes are timed with the answers: a render after each.
        QObject::connect(wizard.get(), &Wizard::changed, frame.get(), [own, view = frame.get()] {
            const auto start = std::chrono::steady_clock::now();
            onboarding::view::render_now(view);
            *own += std::chrono::steady_clock::now() - start;
        });
        state.ResumeTiming();
        ticker.start();
        last = clock.nsecsElapsed();
        // The application's own loop, which sleeps between events: a loop
        // polling for the end would keep the UI thread busy, and a busy
        // thread is one the scheduler makes wait on a loaded machine.
        QEventLoop loop;
        QObject::connect(wizard.get(), &Wizard::changed, &loop, [&] {
            if (wizard->progress.restored.size() >= library.notebooks.size() || wizard->error)
                loop.quit();
        }, Qt::QueuedConnection);
        QElapsedTimer whole;
        whole.start();
        timed()->longest_event = 0;
        timed()->timing = true;
        wizard->next_sync();
        loop.exec();
        // Let the last answer's render run.
        QCoreApplication::processEvents();
        ticker.stop();
        timed()->timing = false;
        state.PauseTiming();
        if (wizard->progress.restored.size() != library.notebooks.size())
            state.SkipWithError("the restore stopped");
        state.counters["longest_ui_stall_ms"] = double(longest) / 1e6;
        state.counters["longest_event_ms"] = double(timed()->longest_event) / 1e6;
        state.counters["s_per_notebook"] = double(whole.nsecsElapsed()) / 1e9 / double(library.notebooks.size());
        state.counters["wizard_ms_per_notebook"]
            = std::chrono::duration<double, std::milli>(*own).count() / double(library.notebooks.size());
        frame.reset();
        wizard.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RestoreTwentyNotebooksWithTheWizard)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_TwentyTransfersAlone(benchmark::State& state)
{
    Library& library = Library::get();
    for (auto _ : state) {
        state.PauseTiming();
        testing::Scratch place;
        state.ResumeTiming();
        QElapsedTimer whole;
        whole.start();
        for (const auto& notebook : library.notebooks) {
            auto done = restore::transfer(place.root() / "config", library.account, notebook,
                                          place.root() / "Documents" / "Tavrik", std::nullopt);
            if (!std::holds_alternative<std::filesystem::path>(done))
                state.SkipWithError("a transfer failed");
        }
        state.counters["s_per_notebook"] = double(whole.nsecsElapsed()) / 1e9 / double(library.notebooks.size());
    }
}
BENCHMARK(BM_TwentyTransfersAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
