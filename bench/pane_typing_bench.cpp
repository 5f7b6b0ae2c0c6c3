// Typing fast into the Markdown pane of the rich editor page of the real
// program, in notes of 8 KB and 1 MB: KEYS keys sent to the pane one every
// KEY_GAP_MS, as a quick typist types, until the program holds the last
// key's text. Counted meanwhile: the note's texts the page posted (changes,
// changes_per_s), the UI thread's processor time per second of the typing
// (ui_ms_per_s, from the kernel's schedstat of the thread: the channel's
// reading of each message, the program's handling, painting), the part of it
// the program's handler of the page's messages took (handler_ms_per_s) and
// its longest handling of one change (handler_longest_ms).
// BM_PaneTyping is the page as it is; BM_PaneTypingEveryKey is the road the
// page took before, in the same run: a script in the page posts the pane's
// whole text for every key, as the page did then, in place of the page's own
// reports.
// Run it under xvfb-run on a screen that fits the main window, with
// QTWEBENGINE_DISABLE_SANDBOX=1 as root:
//     xvfb-run -a -s "-screen 0 1920x1200x24" build/bench/pane_typing_bench
#include "markdown_note.h"
#include "program_bench.h"

#include "tavrik_desktop/app/run.h"
#include "tavrik_desktop/app/windows.h"
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/web_editor/messages.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::web_editor;
namespace preferences = tavrik_desktop::preferences;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int KEYS = 40;
constexpr int KEY_GAP_MS = 40;

double ms(Clock::duration span)
{
    return std::chrono::duration<double, std::milli>(span).count();
}

// Runs the event loop for `wait_ms`, the thread asleep while nothing comes:
// the thread's processor time is then the program's, not the benchmark's.
void run_for(int wait_ms)
{
    QEventLoop loop;
    QTimer::singleShot(std::max(0, wait_ms), &loop, &QEventLoop::quit);
    loop.exec();
}

bool run_until(const std::function<bool()>& done, int limit_ms = 180000)
{
    QDeadlineTimer deadline(limit_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        run_for(5);
    }
    return true;
}

// The processor time the calling thread has run, in milliseconds.
double thread_ran_ms()
{
    char text[128];
    const int file = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return 0;
    const ssize_t read = ::read(file, text, sizeof text - 1);
    ::close(file);
    if (read <= 0)
        return 0;
    text[read] = '\0';
    return double(std::strtoll(text, nullptr, 10)) / 1e6;
}

// The program's handling of the note page's "change" messages while keys
// are typed.
struct Tally {
    bool on = false;
    int changes = 0;
    double handler_ms = 0;
    double longest_ms = 0;
};

Tally& tally()
{
    static Tally t;
    return t;
}

class Recorder final : public PageMessageHandler {
public:
    explicit Recorder(std::shared_ptr<PageMessageHandler> inner) : m_inner(std::move(inner)) {}

    void web_message(Workspace& w, PageMessage m, QWidget& window) override
    {
        const bool change = message_type(m) == "change";
        const auto start = Clock::now();
        m_inner->web_message(w, std::move(m), window);
        const double took = ms(Clock::now() - start);
        if (!tally().on || !change)
            return;
        ++tally().changes;
        tally().handler_ms += took;
        tally().longest_ms = std::max(tally().longest_ms, took);
    }
    void task_web_message(Workspace& w, PageMessage m, QWidget& window) override
    {
        m_inner->task_web_message(w, std::move(m), window);
    }
    void canvas_web_message(Workspace& w, PageMessage m, QWidget& window) override
    {
        m_inner->canvas_web_message(w, std::move(m), window);
    }

private:
    std::shared_ptr<PageMessageHandler> m_inner;
};

std::optional<QVariant> run_script(QWebEngineView* view, const QString& script)
{
    std::optional<QVariant> result;
    view->page()->runJavaScript(script, [&result](const QVariant& value) { result = value; });
    if (!run_until([&] { return result.has_value(); }, 60000))
        return std::nullopt;
    return result;
}

// The benchmarks' mixed note without its task lines: saving a note makes a
// task file per task line, which is timed by the saving benchmarks, not here.
QString note_text(qsizetype bytes)
{
    return mixed_markdown_note(bytes).replace(QStringLiteral("- [ ] "), QStringLiteral("- ")).replace(QStringLiteral("- [x] "), QStringLiteral("- "));
}

struct Size {
    const char* name;
    qsizetype bytes;
};
constexpr Size SIZES[] = { { "8KB", 8 * 1024 }, { "1MB", 1024 * 1024 } };

std::string note_name(const Size& size)
{
    return std::string("pane-") + size.name + ".md";
}

struct Program {
    QWidget* window = nullptr;
    Workspace* workspace = nullptr;
};

Program& program()
{
    static Program p;
    return p;
}

QWebEngineView* note_view()
{
    return program().window->findChild<QWebEngineView*>();
}

// The header's button of `mode`, once the window shows one.
QAbstractButton* mode_button(preferences::EditorMode mode)
{
    auto* header = program().window->findChild<QWidget*>(QStringLiteral("header-bar"));
    return header ? header->findChild<QAbstractButton*>(QString::number(static_cast<int>(mode))) : nullptr;
}

// Opens the note in the Markdown mode with the pane's caret at the end of
// its third line, the pane focused.
bool open_in_pane(benchmark::State& state, const Size& size)
{
    Workspace& w = *program().workspace;
    w.preferences.show_editor_modes = true;
    const fs::path path = note_name(size);
    navigation::navigate(w, Selection::Document { tavrik_notebook::NotebookPath::make(path).value() });
    if (!run_until([&] {
            const WebEditor* page = note_page(w);
            return page && page->ready && page->visible && page->document && page->document->second == path;
        })) {
        state.SkipWithError("the page never showed the note");
        return false;
    }
    QWebEngineView* view = note_view();
    if (!run_until([] { return mode_button(preferences::EditorMode::Markdown) != nullptr; })) {
        state.SkipWithError("no mode buttons");
        return false;
    }
    QTest::mouseClick(mode_button(preferences::EditorMode::Markdown), Qt::LeftButton);
    if (!run_until([&] {
            return run_script(view, QStringLiteral("!document.getElementById('markdown-source').hidden"
                                                   " && document.querySelector('.cm-content')?.cmTile.root.view.state.doc.length > 0"))
                .value_or(false)
                .toBool();
        })) {
        state.SkipWithError("the pane was not shown");
        return false;
    }
    view->setFocus();
    run_script(view, QStringLiteral("(() => { const view = document.querySelector('.cm-content').cmTile.root.view; view.focus();"
                                    " view.dispatch({ selection: { anchor: view.state.doc.line(3).to } }); })()"));
    // The page's and the program's idle work after opening passes.
    run_for(2000);
    return QApplication::focusWidget() != nullptr;
}

// In place of the page's own reports of the note's text, the pane's whole
// text posted for every key, as the page did before.
QString every_key_script(std::uint64_t generation)
{
    return QStringLiteral(R"JS((() => {
  const host = window.tavrikHost;
  const view = document.querySelector('.cm-content').cmTile.root.view;
  const dispatch = view.dispatch;
  let shown = view.state.doc;
  view.dispatch = (...args) => {
    dispatch.apply(view, args);
    if (view.state.doc === shown) return;
    shown = view.state.doc;
    host.postMessage(JSON.stringify({ type: 'change', text: view.state.sliceDoc(), generation: %1, scope: 'document',
      keys: window.tavrikKeysSeen?.() }));
  };
  window.tavrikHost = { postMessage: (text) => { if (!text.startsWith('{"type":"change"')) host.postMessage(text); } };
  window.__benchUndo = () => { window.tavrikHost = host; delete view.dispatch; };
  return true;
})())JS")
        .arg(generation);
}

enum class Road { Page, EveryKey };

void pane_typing(benchmark::State& state, const Size& size, Road road)
{
    if (!open_in_pane(state, size))
        return;
    Workspace& w = *program().workspace;
    QWebEngineView* view = note_view();
    if (road == Road::EveryKey && !run_script(view, every_key_script(note_page(w)->generation)).value_or(false).toBool()) {
        state.SkipWithError("the script was not put in");
        return;
    }
    const std::size_t before = note_page(w)->text.size();
    const QString letters = QStringLiteral("qwertyuiopasdfghjklzxcvbnm");
    tally() = { true, 0, 0, 0 };
    const auto start = Clock::now();
    const double ran = thread_ran_ms();
    for (auto _ : state) {
        for (int key = 0; key < KEYS; ++key) {
            QWidget* focused = QApplication::focusWidget();
            if (!focused) {
                state.SkipWithError("no widget has the focus");
                break;
            }
            QTest::keyClick(focused, letters[key % letters.size()].toLatin1());
            run_for(KEY_GAP_MS * (key + 1) - int(ms(Clock::now() - start)));
        }
        // Until the program holds the last key's text.
        if (!run_until([&] {
                const WebEditor* page = note_page(w);
                return page && page->text.size() == before + KEYS;
            }, 120000))
            state.SkipWithError("the program never got the last key's text");
    }
    const double seconds = ms(Clock::now() - start) / 1000;
    const double ui_ms = thread_ran_ms() - ran;
    tally().on = false;
    if (road == Road::EveryKey)
        run_script(view, QStringLiteral("window.__benchUndo(); true"));
    state.counters["seconds"] = seconds;
    state.counters["changes"] = tally().changes;
    state.counters["changes_per_s"] = tally().changes / seconds;
    state.counters["ui_ms_per_s"] = ui_ms / seconds;
    state.counters["handler_ms_per_s"] = tally().handler_ms / seconds;
    state.counters["handler_longest_ms"] = tally().longest_ms;
    // The typing's changes saved before the next case.
    run_for(3000);
}

void write_notebook(const fs::path& root)
{
    for (const Size& size : SIZES)
        std::ofstream(root / note_name(size), std::ios::binary) << note_text(size.bytes).toStdString();
}

void register_benchmarks()
{
    for (const Size& size : SIZES) {
        benchmark::RegisterBenchmark((std::string("BM_PaneTyping/") + size.name).c_str(),
            [&size](benchmark::State& s) { pane_typing(s, size, Road::Page); })
            ->Iterations(1)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_PaneTypingEveryKey/") + size.name).c_str(),
            [&size](benchmark::State& s) { pane_typing(s, size, Road::EveryKey); })
            ->Iterations(1)->Unit(benchmark::kMillisecond);
    }
}

bool attach(QWidget* window)
{
    Program& p = program();
    p.window = window;
    p.workspace = bench_support::take_window(window);
    return p.workspace != nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    bench_support::ProgramBench bench;
    bench.name = "pane_typing_bench";
    bench.write_notebook = write_notebook;
    bench.opened = [](Workspace& workspace) {
        // The program's handlers stay; the recorder only counts and times them.
        auto& handler = workspace.wiring().page_handler;
        handler = std::make_shared<Recorder>(std::move(handler));
    };
    bench.attach = attach;
    bench.register_benchmarks = register_benchmarks;
    return bench_support::run_in_program(argc, argv, bench);
}
