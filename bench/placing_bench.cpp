// Placing the note page over a view that takes every script (run with
// QT_QPA_PLATFORM=offscreen):
// - BM_PlaceUnchanged: a layout pass with nothing changed on a 2 MB note
//   (style compared, the text compared byte for byte, the area the same);
//   goal under 1 ms and within twice BM_Memcmp2MB;
// - BM_Memcmp2MB: the byte comparison of two equal 2 MB texts;
// - BM_NoteSwitchToLoad: opening another note (8 KB or 2 MB), which
//   hands it to the page, and the refresh and placement after it, with the
//   two parts apart; goal under 10 ms.
#include "tavrik_desktop/workspace/web_editor/placing.h"

#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cstring>
#include <fstream>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::web_editor;

namespace {

class NullView : public PageView {
public:
    bool evaluate(const std::string& script) override
    {
        benchmark::DoNotOptimize(script.data());
        return true;
    }
    void set_geometry(int, int, int, int) override {}
    void set_visible(bool) override {}
    bool focus() override { return true; }
    bool release_focus() override { return true; }
};

WorkspacePorts quiet_ports()
{
    WorkspacePorts ports;
    ports.after = [](std::chrono::milliseconds, std::function<void()>) { return PendingTask(); };
    ports.preferences_path = [] { return std::optional<std::filesystem::path>(); };
    ports.system_locale = [] { return QStringLiteral("en_US"); };
    return ports;
}

std::string note_of(std::size_t size, const char* title)
{
    std::string text = std::string("# ") + title + "\n\n";
    for (int i = 0; text.size() < size; ++i)
        text += "Paragraph " + std::to_string(i) + " of a long note, with some words to carry it along.\n\n";
    return text;
}

// Pages over a view that takes every script.
class NullPages final : public PlacingPorts {
public:
    tavrik_common::Result<std::unique_ptr<WebEditor>> create_page(
        QWidget& window, Workspace& workspace, PageLanguage, EditorScope scope) const override
    {
        return WebEditor::assemble(scope, WebEditor::new_label(), std::make_shared<AssetMapping>(),
            std::make_unique<NullView>(), window, workspace, WebEditor::workspace_handler(scope));
    }
};

// A window's workspace on a notebook of a 2 MB note and a small one, with
// a ready note page over a view that takes every script.
struct Bench {
    QTemporaryDir dir;
    std::filesystem::path root;
    QWidget window;
    std::unique_ptr<Workspace> workspace;

    Bench()
    {
        root = std::filesystem::canonical(dir.path().toStdString());
        std::ofstream(root / "Big.md", std::ios::binary) << note_of(2 * 1024 * 1024, "Big");
        std::ofstream(root / "Other.md", std::ios::binary) << note_of(8 * 1024, "Other");
        window.resize(1280, 800);
        WindowWiring wiring;
        wiring.ports = quiet_ports();
        setup_placing(wiring, std::make_shared<NullPages>());
        workspace = Workspace::create(WindowTarget { WindowTarget::Main { root, false } }, true, std::move(wiring));
        open("Big.md");
        place();
        note_page(*workspace)->ready = true;
        place();
    }
    void open(const char* path)
    {
        navigation::navigate(*workspace, Selection::Document { tavrik_notebook::NotebookPath::make(path).value() });
    }
    // A refresh of the window and its layout pass.
    void place()
    {
        refresh_note_page(*workspace);
        place_editor(*workspace, { 0, 44, 900, 700 }, window);
    }
};

void BM_PlaceUnchanged(benchmark::State& state)
{
    Bench bench;
    const std::uint64_t generation = note_page(*bench.workspace)->generation;
    for (auto _ : state)
        bench.place();
    if (note_page(*bench.workspace)->generation != generation)
        state.SkipWithError("an unchanged placement loaded the note again");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * 1024 * 1024);
}
BENCHMARK(BM_PlaceUnchanged)->Unit(benchmark::kMicrosecond);

void BM_Memcmp2MB(benchmark::State& state)
{
    const std::string a = note_of(2 * 1024 * 1024, "Big");
    const std::string b = a;
    for (auto _ : state) {
        int result = std::memcmp(a.data(), b.data(), a.size());
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * 1024 * 1024);
}
BENCHMARK(BM_Memcmp2MB)->Unit(benchmark::kMicrosecond);

// Switching to a note of state.range(0) bytes; the way back is not timed.
void BM_NoteSwitchToLoad(benchmark::State& state)
{
    Bench bench;
    const bool big = state.range(0) > 8 * 1024;
    const char* to = big ? "Big.md" : "Other.md";
    const char* back = big ? "Other.md" : "Big.md";
    double opening = 0;
    double placing = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench.open(back);
        bench.place();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        bench.open(to);
        opening += static_cast<double>(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        bench.place();
        placing += static_cast<double>(timer.nsecsElapsed()) / 1e6;
    }
    state.counters["navigate_ms"] = opening / static_cast<double>(state.iterations());
    state.counters["place_ms"] = placing / static_cast<double>(state.iterations());
    if (!shows_document(*note_page(*bench.workspace), bench.root, to))
        state.SkipWithError("the switch did not load the note");
}
BENCHMARK(BM_NoteSwitchToLoad)->Arg(8 * 1024)->Arg(2 * 1024 * 1024)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
