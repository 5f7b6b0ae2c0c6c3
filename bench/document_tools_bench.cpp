// The document tools, on the UI thread:
// - keystroke_10k: one keystroke in the link picker over 10,000 candidates
//   (the matches, the model reset, the layout and paint of the rows in
//   view, offscreen), beside substring_scan_10k, a plain scan of the same
//   lowered paths for the same queries. Goal: under 5 ms per keystroke.
// - open_tools_10k: opening the document tools on a note of a 10,000-note
//   notebook that 1,000 notes link to (the backlinks listing reads every
//   note), beside read_notes_10k, reading the same files whole. Goal:
//   within 1.5 times of it. The listing runs on the background executor:
//   open_tools_10k is from the click until the popover is shown, with the
//   event loop running, and ui_stall_ms the longest the UI thread did not
//   answer meanwhile, until the list holds the last backlink row and 150 ms
//   after for its layout and paint (bench/ui_stall.h; goal: under 16 ms);
//   backlinks_alone_10k is the listing alone.
// The notebook is made once in a temporary folder and removed at exit.
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/workspace/document_tools/document_tools.h"
#include "tavrik_desktop/workspace/document_tools/link_picker.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "tavrik_core/links/links.h"

#include "ui_stall.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tavrik_desktop::workspace;

namespace {

struct Scratch {
    fs::path base;
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
};

const fs::path& notes()
{
    static std::unique_ptr<Scratch> made;
    if (!made) {
        std::string pattern = (fs::temp_directory_path() / "tavrik-document-tools-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        made = std::make_unique<Scratch>();
        made->base = fs::canonical(pattern);
        const fs::path root = made->base / "Notes";
        fs::create_directories(root);
        std::ofstream(root / "Target.md") << "# Target\n\n## One\n\n## Two\n";
        for (int f = 0; f < 100; ++f) {
            const fs::path folder = root / ("Projekt " + std::to_string(f));
            fs::create_directories(folder);
            for (int i = 0; i < 100; ++i) {
                std::ofstream note(folder / ("Notatka " + std::to_string(i) + ".md"));
                note << "# Notatka " << i << "\n\nSome text of the note, with a [link](other.md).\n";
                if (i % 10 == 0)
                    note << "\nSee [the target](../Target.md).\n";
            }
        }
    }
    return made->base;
}

void ensure_application()
{
    static int argc = 1;
    static char name[] = "document_tools_bench";
    static char* argv[] = { name, nullptr };
    if (!QCoreApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
    }
}

std::unique_ptr<Workspace> window_on_target()
{
    ensure_application();
    WorkspacePorts ports;
    ports.after = [](std::chrono::milliseconds, std::function<void()>) { return PendingTask(); };
    ports.load_desktop_state = [](desktop_state::StateFile&) { return DesktopState(); };
    ports.save_desktop_state = [](desktop_state::StateFile&, const DesktopState&) { return std::optional<std::string>(); };
    ports.system_locale = [] { return QStringLiteral("en_US"); };
    ports.run_walk = [](BackgroundJob job) {
        if (auto answer = job())
            answer();
    };
    ports.run_listing = [](BackgroundJob) {};
    WindowWiring wiring;
    wiring.ports = std::move(ports);
    auto w = Workspace::create(WindowTarget { WindowTarget::Main { notes() / "Notes", false } }, false, std::move(wiring));
    navigation::navigate(*w, Selection(Selection::Document { NotebookPath::make("Target.md").value() }));
    return w;
}

// A note page that takes every script.
struct QuietPage final : web_editor::PageView {
    bool evaluate(const std::string&) override { return true; }
    void set_geometry(int, int, int, int) override {}
    void set_visible(bool) override {}
    bool focus() override { return true; }
    bool release_focus() override { return true; }
};

const char* const QUERIES[] = { "n", "no", "not", "nota", "notatka 1", "projekt 4", "projekt 42/notatka 7", "" };

void keystroke_10k(benchmark::State& state)
{
    auto w = window_on_target();
    std::vector<NotebookPath> candidates;
    for (const auto& entry : w->session->snapshot().entries)
        if (!entry.is_folder && entry.path != w->session->editor()->document.path())
            candidates.push_back(entry.path);
    document_tools::LinkPicker picker(*w, w->session->editor()->document.path(), candidates);
    picker.resize(396, 360);
    picker.show();
    QCoreApplication::processEvents();
    std::size_t next = 0;
    for (auto _ : state) {
        picker.query->setText(QString::fromUtf8(QUERIES[next++ % std::size(QUERIES)]));
        picker.scroll->viewport()->repaint();
        benchmark::DoNotOptimize(picker.matches().size());
    }
    state.counters["candidates"] = static_cast<double>(candidates.size());
}

void substring_scan_10k(benchmark::State& state)
{
    auto w = window_on_target();
    std::vector<std::string> texts;
    for (const auto& entry : w->session->snapshot().entries)
        if (!entry.is_folder)
            texts.push_back(document_tools::match_text(entry.path));
    std::size_t next = 0;
    for (auto _ : state) {
        const std::string query = QUERIES[next++ % std::size(QUERIES)];
        std::size_t found = 0;
        for (const auto& text : texts)
            found += text.find(query) != std::string::npos;
        benchmark::DoNotOptimize(found);
    }
}

void open_tools_10k(benchmark::State& state)
{
    auto w = window_on_target();
    QWidget owner;
    owner.resize(1000, 700);
    owner.show();
    auto page = web_editor::WebEditor::assemble(web_editor::EditorScope::Document, web_editor::WebEditor::new_label(),
        std::make_shared<web_editor::AssetMapping>(), std::make_unique<QuietPage>(), owner, *w,
        web_editor::WebEditor::workspace_handler(web_editor::EditorScope::Document));
    page->ready = true;
    page->outline = { { 1, 1, "Target" }, { 10, 2, "One" }, { 20, 2, "Two" } };
    w->pages.note = web_editor::into_slot(std::move(page));
    bench_support::UiStallProbe probe;
    double stall_total = 0;
    double stall_worst = 0;
    for (auto _ : state) {
        probe.restart();
        document_tools::open_document_tools(*w, owner, QRectF(900, 10, 28, 32));
        QElapsedTimer waited;
        waited.start();
        while (!tavrik_desktop::modal::is_open(&owner) && !w->error && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        state.PauseTiming();
        // The stall counts until the list holds the last backlink row.
        auto last_row = [] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* list = top->findChild<QListView*>(QStringLiteral("backlinks")))
                    if (list->model() && list->model()->rowCount() >= 1000)
                        return true;
            return false;
        };
        while (tavrik_desktop::modal::is_open(&owner) && !last_row() && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        // And the layout and paint that follow.
        QElapsedTimer after;
        after.start();
        while (after.elapsed() < 150)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const double stall = probe.longest_ms();
        stall_total += stall;
        stall_worst = std::max(stall_worst, stall);
        if (!tavrik_desktop::modal::is_open(&owner)) {
            state.SkipWithError(w->error.value_or("the popover did not open").c_str());
            break;
        }
        tavrik_desktop::modal::close(&owner);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["ui_stall_ms"] = benchmark::Counter(stall_total, benchmark::Counter::kAvgIterations);
    state.counters["ui_stall_worst_ms"] = stall_worst;
}

void backlinks_alone_10k(benchmark::State& state)
{
    auto w = window_on_target();
    const auto notebook = w->session->notebook();
    const auto target = NotebookPath::make("Target.md").value();
    std::size_t found = 0;
    for (auto _ : state) {
        auto listed = tavrik_core::links::backlinks(notebook, target);
        if (!listed) {
            state.SkipWithError(listed.error().message.c_str());
            break;
        }
        found = listed.value().size();
    }
    state.counters["backlinks"] = static_cast<double>(found);
}

void read_notes_10k(benchmark::State& state)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(notes() / "Notes"))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            bytes += text.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
}

} // namespace

BENCHMARK(keystroke_10k)->Unit(benchmark::kMillisecond);
BENCHMARK(substring_scan_10k)->Unit(benchmark::kMillisecond);
BENCHMARK(open_tools_10k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(backlinks_alone_10k)->Unit(benchmark::kMillisecond);
BENCHMARK(read_notes_10k)->Unit(benchmark::kMillisecond);
