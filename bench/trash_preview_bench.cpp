// The Trash's preview of a trashed note (args: its size in MB, then 0 when
// the item is read on the UI thread, the way the window once did, or 1 on
// the pool, as run_trash_preview does by default), in a shown window with
// the Qt file views:
// - open_ms: from open_trash_preview until the preview's text view shows
//   the note;
// - stall_ms, stall_own_ms: the longest the UI thread did not answer from
//   the ask until the preview has been shown for a further 1.5 s, while its
//   text is laid out (bench/ui_stall.h); own: less the waits for a
//   processor. Goal: under 16 ms;
// - end_stall_ms: the longest stall from a scroll to the text's end once
//   shown until the note is whole in the view (its pieces appended) and
//   Qt's layout in steps has reached its last line;
// - close_stall_ms: the longest stall of closing the dialog, which frees
//   the note's document.
// The notebook is made once in a temporary folder and removed at exit.
// Runs offscreen unless a display is given.
#include "markdown_note.h"
#include "scratch_window.h"
#include "ui_stall.h"

#include "tavrik_desktop/background/pool.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/workspace/files/trash.h"
#include "tavrik_desktop/workspace/files/view/dialogs.h"
#include "tavrik_desktop/workspace/view/note/tall_document.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QThreadPool>
#include <QtGui/QTextBlock>
#include <QtGui/QTextLayout>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTextBrowser>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using namespace tavrik_desktop::workspace;

namespace {

const fs::path& scratch() { return bench_support::scratch_folder("trash-preview-bench"); }

fs::path notebook_root()
{
    static const fs::path root = [] {
        const fs::path made = scratch() / "Notes";
        fs::create_directories(made);
        std::ofstream(made / "a.md") << "# A\n";
        return fs::canonical(made);
    }();
    return root;
}

// The trash entry of a note of `megabytes`, trashed once per run.
std::string trashed_note(int megabytes)
{
    static std::map<int, std::string> ids;
    if (auto found = ids.find(megabytes); found != ids.end())
        return found->second;
    const std::string name = "Big " + std::to_string(megabytes) + ".md";
    std::ofstream(notebook_root() / name) << mixed_markdown_note(qsizetype(megabytes) * 1024 * 1024).toStdString();
    auto notebook = tavrik_notebook::Notebook::open(notebook_root());
    const auto path = tavrik_notebook::NotebookPath::make(std::string_view(name)).value();
    if (!notebook || !notebook->trash(path))
        std::abort();
    for (const auto& entry : notebook->trash_entries().value())
        if (entry.path == path)
            return ids[megabytes] = entry.id;
    std::abort();
}

std::unique_ptr<Workspace> window(bool on_pool)
{
    WorkspacePorts ports;
    ports.after = [](std::chrono::milliseconds, std::function<void()>) { return PendingTask(); };
    ports.preferences_path = [] { return std::optional(scratch() / "config" / "preferences.json"); };
    ports.load_desktop_state = [](desktop_state::StateFile&) { return DesktopState(); };
    ports.system_locale = [] { return QStringLiteral("en_US"); };
    // The sidebar's and the tasks' listings are not what is measured.
    ports.run_in_background = [](BackgroundJob) {};
    ports.run_listing = [](BackgroundJob) {};
    ports.run_walk = [](BackgroundJob) {};
    if (!on_pool)
        ports.run_trash_preview = [](BackgroundJob job) {
            if (auto answer = job())
                answer();
        };
    WindowWiring wiring;
    wiring.ports = std::move(ports);
    return Workspace::create(WindowTarget { WindowTarget::Main { notebook_root(), false } }, false, std::move(wiring));
}

// The preview's text view once it shows the note's document.
QTextBrowser* shown_text(QWidget& owner)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == &owner || !top->isVisible())
            continue;
        auto* text = top->findChild<QTextBrowser*>(QStringLiteral("trash-preview"));
        if (text && text->document()->characterCount() > 1024)
            return text;
    }
    return nullptr;
}

bool laid_out(QTextBrowser& text)
{
    const QTextBlock last = text.document()->lastBlock();
    return last.layout() && last.layout()->lineCount() > 0;
}

// Pieces of the note are still to come to the view.
bool appending(QTextBrowser& text)
{
    for (QObject* child : text.children())
        if (auto* guard = dynamic_cast<tavrik_desktop::workspace::view::note::TallDocumentGuard*>(child))
            return guard->appending();
    return false;
}

void spin(int milliseconds)
{
    QElapsedTimer spun;
    spun.start();
    while (spun.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_trash_preview(benchmark::State& state)
{
    const int megabytes = int(state.range(0));
    const bool on_pool = state.range(1) != 0;
    files::view::install();
    const std::string id = trashed_note(megabytes);
    auto w = window(on_pool);
    QWidget owner;
    owner.resize(1280, 800);
    owner.show();
    spin(200);
    bench_support::UiStallProbe probe;
    double open = 0;
    double stall = 0;
    double own = 0;
    double end_stall = 0;
    double close_stall = 0;
    for (auto _ : state) {
        probe.restart();
        QElapsedTimer asked;
        asked.start();
        files::open_trash_preview(*w, owner, { notebook_root(), id }, "Big");
        QTextBrowser* text = nullptr;
        while (!(text = shown_text(owner)) && asked.elapsed() < 60'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!text) {
            state.SkipWithError("the preview never showed the note");
            break;
        }
        open = std::max(open, double(asked.nsecsElapsed()) / 1e6);
        spin(1500);
        stall = std::max(stall, probe.longest_ms());
        own = std::max(own, probe.longest_own_ms());
        probe.restart();
        text->verticalScrollBar()->setValue(text->verticalScrollBar()->maximum());
        // Until the note is whole in the view and Qt's layout in steps has
        // reached its last line.
        while ((!laid_out(*text) || appending(*text)) && asked.elapsed() < 120'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        spin(100);
        end_stall = std::max(end_stall, probe.longest_ms());
        probe.restart();
        tavrik_desktop::modal::close(&owner);
        spin(300);
        close_stall = std::max(close_stall, probe.longest_ms());
    }
    state.counters["open_ms"] = open;
    state.counters["stall_ms"] = stall;
    state.counters["stall_own_ms"] = own;
    state.counters["end_stall_ms"] = end_stall;
    state.counters["close_stall_ms"] = close_stall;
    w.reset();
    tavrik_desktop::background::pool().waitForDone();
}
BENCHMARK(BM_trash_preview)
    ->ArgsProduct({ { 1, 5 }, { 0, 1 } })
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return bench_support::run_window_benchmarks(argc, argv, [] {});
}
