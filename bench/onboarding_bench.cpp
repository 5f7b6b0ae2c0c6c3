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
//   notebook alone; goal: under 50 ms.
#include "tavrik_core/starter.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/onboarding/local/prepare.h"
#include "tavrik_desktop/workspace/onboarding/view/wizard_view.h"
#include "tavrik_desktop/workspace/onboarding/wizard.h"

#include "fixture.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <benchmark/benchmark.h>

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
