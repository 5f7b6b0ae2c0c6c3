// A main window's tab strip with 200 tabs and 20 closed tabs fading, on the
// offscreen platform:
// - refresh_view after one tab of the list was replaced (the other 199
//   keep their widgets, the ghosts move on a frame); goal: under 2 ms, and
//   one widget made per refresh, for the changed tab only;
// - tab_entries alone over the same lists, the floor of any refresh.
#include "tavrik_desktop/workspace/view/header/header_bar.h"

#include "fixture.h"

#include <QApplication>
#include <QChildEvent>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::view;
namespace paper_dust = tavrik_desktop::workspace::view::paper_dust;

namespace {

constexpr int TABS = 200;
constexpr int FADING = 20;

NotebookPath note(int i)
{
    const std::string name = "Folder " + std::to_string(i % 7) + "/Note number " + std::to_string(i) + ".md";
    return NotebookPath::make(std::string_view(name)).value();
}

// Counts the tabs and ghosts made in the strip's row.
class Births final : public QObject {
public:
    long count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(event)->child()->isWidgetType())
            ++count;
        return false;
    }
};

struct Strip {
    testing::Scratch scratch;
    std::shared_ptr<testing::Fakes> fakes = std::make_shared<testing::Fakes>();
    std::unique_ptr<Workspace> workspace;
    paper_dust::ManualClock clock;
    std::vector<paper_dust::TabRecord> fading;
    std::unique_ptr<QWidget> window;
    QWidget* strip = nullptr;

    // The strip's own fading tabs at its manual clock.
    class Actions final : public view::TabStripActions {
    public:
        explicit Actions(const Strip& strip) : m_strip(strip) {}
        const std::vector<paper_dust::TabRecord>& fading_tabs(const Workspace&) const override
        {
            return m_strip.fading;
        }
        const paper_dust::MonotonicClock& clock(const Workspace&) const override { return m_strip.clock; }

    private:
        const Strip& m_strip;
    };

    Strip()
    {
        const auto root = scratch.notebook("Bench", {{"a.md", "# A\n"}});
        workspace = testing::main_window(fakes, root);
        workspace->tab_strip.tabs.clear();
        for (int i = 0; i < TABS; ++i)
            workspace->tab_strip.tabs.push_back(Tab::document(note(i)));
        for (int i = 0; i < FADING; ++i)
            fading.push_back({root, std::size_t(i * 10), paper_dust::Tab{note(1000 + i)},
                              paper_dust::Dust{clock.now(), false, false}});
        window = std::make_unique<QWidget>();
        window->resize(1280, 34);
        strip = view::note_tabs(*workspace, std::make_shared<Actions>(*this), window.get());
        strip->resize(1280, 34);
        window->show();
        QCoreApplication::processEvents();
    }
};

void BM_RefreshAfterOneTabChanged(benchmark::State& state)
{
    Strip s;
    Births births;
    s.strip->findChild<QWidget*>(QStringLiteral("note-tabs-row"))->installEventFilter(&births);
    int round = 0;
    for (auto _ : state) {
        s.workspace->tab_strip.tabs[100] = Tab::document(note(5000 + (round++ % 2)));
        s.clock.advance(1ms);
        refresh_view(s.strip);
    }
    state.counters["tabs"] = TABS;
    state.counters["widgets_made_per_refresh"] = benchmark::Counter(double(births.count) / double(state.iterations()));
}
BENCHMARK(BM_RefreshAfterOneTabChanged)->Unit(benchmark::kMicrosecond);

void BM_TabEntriesAlone(benchmark::State& state)
{
    Strip s;
    const auto root = s.workspace->notebook_root();
    for (auto _ : state) {
        auto entries = tab_entries(s.workspace->tab_strip.tabs, s.fading, root);
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_TabEntriesAlone)->Unit(benchmark::kMicrosecond);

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
