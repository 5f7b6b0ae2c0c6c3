// A note switch in the real program, as a user makes it: a click on a
// sidebar row to the note page's "rendered" for the note clicked (the page
// has drawn the new text), for notes of 8 KB and 1 MB, whose tabs are open
// (visited before, in the page's cache) and new (never opened), and from a
// 1 MB note opened just before to a small one, as it is or with a key typed
// into it (BM_SwitchAwayFromNewTab, BM_SwitchAwayFromNewTabTyped, and the
// latter with the note left written on the UI thread as a baseline), or
// left once the page has reported the key (BM_SwitchAwayFromNewTabReported,
// the session then holding the text unsaved, and its baseline; for
// these also the median time from the click until the note left's text is
// on disk and taken in, left_ms, and the longest stall until then,
// left_stall_ms, and without the time the UI thread waited for a processor,
// left_stall_own_ms). Beside it,
// in the same run, a hover repaint of a sidebar row: the window's own cost of
// reacting to the pointer. Run it under xvfb-run on a screen that fits the
// main window, with QTWEBENGINE_DISABLE_SANDBOX=1 as root:
//     xvfb-run -s "-screen 0 1920x1200x24" build/bench/switch_bench
// Each iteration's time is the click to "rendered"; the counters are medians
// over the iterations, each from the click: the gate's reply handled
// (reply_ms, none when no request was made), the new text handed to the page
// (load_ms), the header bar's first paint (header_ms) and "rendered"
// (median_ms). Goals: a note whose tab is open under 50 ms, a new tab under
// 150 ms (8 KB). The road's shape beside them, also medians: the workspace's
// change signals from the click to "rendered" (notifies) and the queued
// calls the UI thread ran from the click until the new text was handed to
// the page (queued_calls, the page engine's own among them). And the longest
// the UI thread did not answer from a click to its "rendered", over all the
// switches of a benchmark (stall_ms, bench/ui_stall.h; goal under 16 ms),
// and the same less the UI thread's waits for a processor (stall_own_ms),
// of which it ran on a processor stall_own_ran_ms (the rest it slept).
#include "markdown_note.h"
#include "program_bench.h"
#include "ui_stall.h"

#include "tavrik_desktop/app/run.h"
#include "tavrik_desktop/app/windows.h"
#include "tavrik_desktop/workspace/web_editor/messages.h"
#include "tavrik_desktop/workspace/web_editor/snapshot.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QTimer>
#include <QtGui/QHoverEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QWidget>
#include <QtWebEngineWidgets/QWebEngineView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::web_editor;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms(Clock::duration span)
{
    return std::chrono::duration<double, std::milli>(span).count();
}

// What followed one click, each when it happened.
struct Marks {
    std::optional<Clock::time_point> click;
    std::optional<Clock::time_point> reply;
    std::optional<Clock::time_point> load;
    std::optional<Clock::time_point> header;
    std::optional<Clock::time_point> rendered;
    double stall_ms = 0;
    // The same less the UI thread's waits for a processor.
    double stall_own_ms = 0;
    // Of that own stall, the time the UI thread ran on a processor.
    double stall_own_ran_ms = 0;
    // From the click until the text of the note left is on disk and taken
    // in, and the longest stall until then (the leave cases).
    std::optional<Clock::time_point> left_written;
    double left_stall_ms = 0;
    // The same without the time the UI thread waited for a processor that
    // other processes held (UiStallProbe::longest_own_ms).
    double left_stall_own_ms = 0;
    int notifies = 0;
    int queued_calls = 0;
};

Marks& marks()
{
    static Marks m;
    return m;
}

// Between the click and the load.
bool on_the_road()
{
    return marks().click && !marks().load;
}

// Counts the queued calls the UI thread runs on the road.
class QueuedCalls final : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall && on_the_road())
            ++marks().queued_calls;
        return false;
    }
};

// Sees the note page's messages before the program's own handlers do.
class Recorder final : public PageMessageHandler {
public:
    explicit Recorder(std::shared_ptr<PageMessageHandler> inner) : m_inner(std::move(inner)) {}

    void web_message(Workspace& w, PageMessage m, QWidget& window) override
    {
        Marks& now = marks();
        const WebEditor* page = note_page(w);
        if (message_type(m) == "rendered" && now.load && !now.rendered && page && m.generation == page->generation)
            now.rendered = Clock::now();
        const bool reply = std::holds_alternative<posted::Snapshot>(m.body);
        m_inner->web_message(w, std::move(m), window);
        if (reply && now.click && !now.reply)
            now.reply = Clock::now();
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

// The note page's view, noting when a new text is handed over.
class TimedView final : public PageView {
public:
    explicit TimedView(std::unique_ptr<PageView> inner) : m_inner(std::move(inner)) {}

    bool evaluate(const std::string& script) override
    {
        const bool load = script.starts_with("window.tavrikEditor.setSession(");
        if (load && marks().click && !marks().load)
            marks().load = Clock::now();
        return m_inner->evaluate(script);
    }
    // A long text goes in parts, each in a turn of its own: its handover
    // begins with the first.
    bool evaluate_in_turns(std::vector<std::function<std::string()>> scripts) override
    {
        if (marks().click && !marks().load)
            marks().load = Clock::now();
        return m_inner->evaluate_in_turns(std::move(scripts));
    }
    void set_geometry(int x, int y, int width, int height) override { m_inner->set_geometry(x, y, width, height); }
    void set_visible(bool visible) override { m_inner->set_visible(visible); }
    bool focus() override { return m_inner->focus(); }
    bool release_focus() override { return m_inner->release_focus(); }

private:
    std::unique_ptr<PageView> m_inner;
};

// Notes the first paint of a watched widget after a mark was reset (with
// `ready`, the first once it holds).
class PaintWatch final : public QObject {
public:
    std::optional<Clock::time_point>* target = nullptr;
    std::function<bool()> ready;

    void watch(QWidget* widget)
    {
        widget->installEventFilter(this);
        for (QWidget* child : widget->findChildren<QWidget*>())
            child->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && target && !*target && (!ready || ready()))
            *target = Clock::now();
        return false;
    }
};

bool wait_for(const std::function<bool()>& done, int limit_ms = 180000)
{
    QDeadlineTimer deadline(limit_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

constexpr int NEW_SMALL = 12;
constexpr int NEW_BIG = 3;
// The 1 MB notes each opened once to be left at once for a small one.
constexpr int LEFT_BIG = 3;

std::string note_text(const std::string& name, qsizetype bytes)
{
    return "# " + name + "\n\n" + mixed_markdown_note(bytes).toStdString();
}

// The notes: two of each size to go back and forth between, and the new
// ones each clicked once.
void write_notebook(const fs::path& root)
{
    auto write = [&](const std::string& name, qsizetype bytes) {
        std::ofstream(root / (name + ".md"), std::ios::binary) << note_text(name, bytes);
    };
    write("small-a", 8 * 1024);
    write("small-b", 8 * 1024);
    write("big-a", 1024 * 1024);
    write("big-b", 1024 * 1024);
    for (int i = 0; i < NEW_SMALL; ++i)
        write("small-new-" + std::to_string(i), 8 * 1024);
    for (int i = 0; i < NEW_BIG; ++i)
        write("big-new-" + std::to_string(i), 1024 * 1024);
    for (int i = 0; i < LEFT_BIG; ++i) {
        write("big-left-" + std::to_string(i), 1024 * 1024);
        write("big-typed-" + std::to_string(i), 1024 * 1024);
        write("big-typed-here-" + std::to_string(i), 1024 * 1024);
        write("big-reported-" + std::to_string(i), 1024 * 1024);
        write("big-reported-here-" + std::to_string(i), 1024 * 1024);
    }
}

// The open window and what the benchmarks reach in it.
struct Program {
    std::unique_ptr<bench_support::UiStallProbe> stall;
    QWidget* window = nullptr;
    Workspace* workspace = nullptr;
    QListView* tree = nullptr;
    PaintWatch header;
    PaintWatch rows;
    std::string failure;
};

Program& program()
{
    static Program p;
    return p;
}

// The benchmark's home folder, removed before the process ends.
QModelIndex row_of(const QString& label)
{
    QAbstractItemModel* model = program().tree->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        const QString shown = model->data(index, Qt::DisplayRole).toString();
        if (shown == label || shown == label + QStringLiteral(".md"))
            return index;
    }
    return {};
}

bool is_open(const std::string& name)
{
    const Workspace* w = program().workspace;
    return w && w->session && w->session->editor()
        && w->session->editor()->document.path().as_path() == fs::path(name + ".md");
}

// Clicks the note's row and waits for the page to render it; false when it
// never did. The header's paint counts once it shows the note's title.
bool click_note(const std::string& name)
{
    Program& p = program();
    if (is_open(name)) {
        p.failure = name + " is open already";
        return false;
    }
    QModelIndex index = row_of(QString::fromStdString(name));
    if (!index.isValid()) {
        p.failure = "no sidebar row for " + name;
        return false;
    }
    p.tree->scrollTo(index);
    // Whatever the scroll and the last switch left to do is done first; the
    // rows may have been built again meanwhile.
    QCoreApplication::processEvents();
    index = row_of(QString::fromStdString(name));
    const QPoint at = p.tree->visualRect(index).center();
    marks() = {};
    QLabel* title = p.window->findChild<QLabel*>(QStringLiteral("header-title"));
    p.header.ready = [title, name] { return title && title->text() == QString::fromStdString(name); };
    p.header.target = &marks().header;
    p.stall->restart();
    marks().click = Clock::now();
    QTest::mouseClick(p.tree->viewport(), Qt::LeftButton, {}, at);
    if (!wait_for([&] { return is_open(name); }, 10000)) {
        p.failure = "the click did not open " + name;
        return false;
    }
    if (!wait_for([] { return marks().rendered.has_value(); })) {
        p.failure = "the page never rendered " + name;
        return false;
    }
    marks().stall_ms = p.stall->longest_ms();
    marks().stall_own_ms = p.stall->longest_own_ms();
    marks().stall_own_ran_ms = p.stall->longest_own_ran_ms();
    // The header paints with the new title, before or after the page.
    wait_for([] { return marks().header.has_value(); }, 2000);
    p.header.target = nullptr;
    return true;
}

struct Figures {
    std::vector<double> total;
    std::vector<double> reply;
    std::vector<double> load;
    std::vector<double> header;
    std::vector<double> notifies;
    std::vector<double> queued_calls;
    std::vector<double> left;
    double stall = 0;
    double stall_own = 0;
    double stall_own_ran = 0;
    double left_stall = 0;
    double left_stall_own = 0;

    void add(const Marks& m)
    {
        stall = std::max(stall, m.stall_ms);
        if (m.stall_own_ms > stall_own) {
            stall_own = m.stall_own_ms;
            stall_own_ran = m.stall_own_ran_ms;
        }
        left_stall = std::max(left_stall, m.left_stall_ms);
        left_stall_own = std::max(left_stall_own, m.left_stall_own_ms);
        if (m.left_written)
            left.push_back(ms(*m.left_written - *m.click));
        notifies.push_back(m.notifies);
        queued_calls.push_back(m.queued_calls);
        total.push_back(ms(*m.rendered - *m.click));
        if (m.reply)
            reply.push_back(ms(*m.reply - *m.click));
        if (m.load)
            load.push_back(ms(*m.load - *m.click));
        if (m.header)
            header.push_back(ms(*m.header - *m.click));
    }
    void report(benchmark::State& state) const
    {
        state.counters["median_ms"] = median(total);
        state.counters["reply_ms"] = median(reply);
        state.counters["load_ms"] = median(load);
        state.counters["header_ms"] = median(header);
        state.counters["notifies"] = median(notifies);
        state.counters["queued_calls"] = median(queued_calls);
        state.counters["stall_ms"] = stall;
        state.counters["stall_own_ms"] = stall_own;
        state.counters["stall_own_ran_ms"] = stall_own_ran;
        if (!left.empty()) {
            state.counters["left_ms"] = median(left);
            state.counters["left_stall_ms"] = left_stall;
            state.counters["left_stall_own_ms"] = left_stall_own;
        }
    }
};

void switch_between(benchmark::State& state, const std::string& first, const std::string& second)
{
    // Both tabs open and both notes in the page's cache, the first shown.
    if ((!is_open(second) && !click_note(second)) || !click_note(first)) {
        state.SkipWithError(program().failure.c_str());
        return;
    }
    Figures figures;
    bool at_second = false;
    for (auto _ : state) {
        at_second = !at_second;
        if (!click_note(at_second ? second : first)) {
            state.SkipWithError(program().failure.c_str());
            return;
        }
        state.SetIterationTime(ms(*marks().rendered - *marks().click) / 1000);
        figures.add(marks());
    }
    figures.report(state);
}

void switch_to_new(benchmark::State& state, const std::string& stem, int count)
{
    Figures figures;
    int next = 0;
    for (auto _ : state) {
        if (next == count) {
            state.SkipWithError("out of new notes");
            return;
        }
        if (!click_note(stem + std::to_string(next++))) {
            state.SkipWithError(program().failure.c_str());
            return;
        }
        state.SetIterationTime(ms(*marks().rendered - *marks().click) / 1000);
        figures.add(marks());
    }
    figures.report(state);
}

// A 1 MB note never opened before is opened (not timed) and, as soon as
// the page has drawn its first screen, left for a small note whose tab is
// open: the time is that second click's, while the page still shows the
// rest of the note left a piece at a time.
// A key typed into the note page as the user types it: a click in its
// first block, then the key; false when the page shows no block.
bool type_into_page()
{
    QWebEngineView* view = nullptr;
    for (QWebEngineView* found : program().window->findChildren<QWebEngineView*>())
        if (found->isVisible())
            view = found;
    if (!view || !view->focusProxy())
        return false;
    QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, QPoint(view->width() / 2, 140));
    if (!wait_for([view] { return view->focusProxy()->hasFocus(); }, 5000))
        return false;
    QTest::keyClick(view->focusProxy(), Qt::Key_X);
    return true;
}

// Where the note left is read, merged and written: on the executor, as the
// program does it, or on the UI thread as the switch did it before, for the
// figure beside it in the same run.
enum class LeftWrite { Background, OnUiThread };

// When the note is left after its key: at once, or once the page has
// reported the key and the session holds the text unsaved.
enum class LeaveAfter { Key, Report };

// The text of the note left is on disk and its end taken in: the page holds
// no note left, and no write of one is on its way.
bool left_note_written()
{
    Workspace& w = *program().workspace;
    const WebEditor* page = note_page(w);
    return (!page || page->left_notes.empty()) && !writing_left_notes(w);
}

void switch_away_from_new(benchmark::State& state, const std::string& stem, int count, bool typed,
    LeftWrite where = LeftWrite::Background, LeaveAfter leave = LeaveAfter::Key)
{
    if (!is_open("small-a") && !click_note("small-a")) {
        state.SkipWithError(program().failure.c_str());
        return;
    }
    auto& ports = program().workspace->wiring().ports;
    const auto background = ports.run_left_note_write;
    if (where == LeftWrite::OnUiThread)
        ports.run_left_note_write = [](BackgroundJob job) {
            if (auto answer = job())
                answer();
        };
    Figures figures;
    int next = 0;
    for (auto _ : state) {
        const bool opened = next < count && click_note(stem + std::to_string(next++));
        if (!opened) {
            state.SkipWithError(next == count ? "out of new notes" : program().failure.c_str());
            break;
        }
        if (typed && !type_into_page()) {
            state.SkipWithError("the note page took no key");
            break;
        }
        if (leave == LeaveAfter::Report && !wait_for([] {
                const auto& editor = program().workspace->session->editor();
                return editor && editor->dirty();
            }, 20000)) {
            state.SkipWithError("the note page never reported the key");
            break;
        }
        if (!click_note("small-a")) {
            state.SkipWithError(program().failure.c_str());
            break;
        }
        if (!wait_for(left_note_written, 20000)) {
            state.SkipWithError("the note left was never written");
            break;
        }
        marks().left_written = Clock::now();
        marks().left_stall_ms = program().stall->longest_ms();
        marks().left_stall_own_ms = program().stall->longest_own_ms();
        state.SetIterationTime(ms(*marks().rendered - *marks().click) / 1000);
        figures.add(marks());
    }
    ports.run_left_note_write = background;
    if (!state.error_occurred())
        figures.report(state);
}

// The pointer moves from one row to the next: the time to the list's paint.
void hover_rows(benchmark::State& state)
{
    Program& p = program();
    QWidget* viewport = p.tree->viewport();
    const QPoint first = p.tree->visualRect(row_of(QStringLiteral("small-a"))).center();
    const QPoint second = p.tree->visualRect(row_of(QStringLiteral("small-b"))).center();
    std::optional<Clock::time_point> painted;
    p.rows.target = &painted;
    QPoint from = second;
    std::vector<double> times;
    for (auto _ : state) {
        const QPoint to = from == first ? second : first;
        QCoreApplication::processEvents();
        painted.reset();
        const auto start = Clock::now();
        QHoverEvent hover(QEvent::HoverMove, to, viewport->mapToGlobal(to), from);
        QApplication::sendEvent(viewport, &hover);
        QMouseEvent move(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        if (!wait_for([&] { return painted.has_value(); }, 5000)) {
            state.SkipWithError("the rows never repainted");
            break;
        }
        times.push_back(ms(*painted - start));
        state.SetIterationTime(times.back() / 1000);
        from = to;
    }
    p.rows.target = nullptr;
    state.counters["median_ms"] = median(times);
}

void register_benchmarks()
{
    benchmark::RegisterBenchmark("BM_HoverRepaint", hover_rows)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SwitchTabOpen/8KB", [](benchmark::State& s) { switch_between(s, "small-a", "small-b"); })
        ->UseManualTime()->Iterations(36)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SwitchNewTab/8KB", [](benchmark::State& s) { switch_to_new(s, "small-new-", NEW_SMALL); })
        ->UseManualTime()->Iterations(NEW_SMALL)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SwitchTabOpen/1MB", [](benchmark::State& s) { switch_between(s, "big-a", "big-b"); })
        ->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SwitchNewTab/1MB", [](benchmark::State& s) { switch_to_new(s, "big-new-", NEW_BIG); })
        ->UseManualTime()->Iterations(NEW_BIG)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SwitchAwayFromNewTab/1MB", [](benchmark::State& s) { switch_away_from_new(s, "big-left-", LEFT_BIG, false); })
        ->UseManualTime()->Iterations(LEFT_BIG)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SwitchAwayFromNewTabTyped/1MB", [](benchmark::State& s) { switch_away_from_new(s, "big-typed-", LEFT_BIG, true); })
        ->UseManualTime()->Iterations(LEFT_BIG)->Unit(benchmark::kMillisecond);
    // The same with the note left written on the UI thread: the baseline.
    benchmark::RegisterBenchmark("BM_SwitchAwayFromNewTabTyped/1MB/WrittenOnUiThread", [](benchmark::State& s) {
        switch_away_from_new(s, "big-typed-here-", LEFT_BIG, true, LeftWrite::OnUiThread);
    })->UseManualTime()->Iterations(LEFT_BIG)->Unit(benchmark::kMillisecond);
    // Left once the page has reported the key: the session saves the note.
    benchmark::RegisterBenchmark("BM_SwitchAwayFromNewTabReported/1MB", [](benchmark::State& s) {
        switch_away_from_new(s, "big-reported-", LEFT_BIG, true, LeftWrite::Background, LeaveAfter::Report);
    })->UseManualTime()->Iterations(LEFT_BIG)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SwitchAwayFromNewTabReported/1MB/WrittenOnUiThread", [](benchmark::State& s) {
        switch_away_from_new(s, "big-reported-here-", LEFT_BIG, true, LeftWrite::OnUiThread, LeaveAfter::Report);
    })->UseManualTime()->Iterations(LEFT_BIG)->Unit(benchmark::kMillisecond);
}

// Once the window is up: its workspace, its tree and a ready note page.
bool attach(QWidget* window)
{
    Program& p = program();
    p.window = window;
    p.workspace = bench_support::window_workspace(window);
    if (!p.workspace)
        return false;
    if (!wait_for([&] {
            p.tree = window->findChild<QListView*>(QStringLiteral("notebook-tree"));
            return p.tree && p.tree->isVisible() && row_of(QStringLiteral("small-a")).isValid();
        }))
        return false;
    // The first click makes the note page; its start is not measured.
    const QModelIndex first = row_of(QStringLiteral("small-a"));
    // Below the fold once the tree holds more notes than the sidebar shows.
    p.tree->scrollTo(first);
    QCoreApplication::processEvents();
    QTest::mouseClick(p.tree->viewport(), Qt::LeftButton, {}, p.tree->visualRect(first).center());
    if (!wait_for([&] { return note_page(*p.workspace) && note_page(*p.workspace)->ready; }))
        return false;
    WebEditor* page = note_page(*p.workspace);
    page->webview = std::make_unique<TimedView>(std::move(page->webview));
    // The first note in the page, and the window settled around it.
    if (!wait_for([page] { return page->document.has_value(); }))
        return false;
    QDeadlineTimer settle(3000);
    while (!settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QWidget* header = window->findChild<QWidget*>(QStringLiteral("header-bar"));
    if (!header)
        return false;
    p.header.watch(header);
    p.rows.watch(p.tree->viewport());
    QObject::connect(p.workspace, &Workspace::changed, [] {
        if (marks().click && !marks().rendered)
            ++marks().notifies;
    });
    static QueuedCalls queued;
    QCoreApplication::instance()->installEventFilter(&queued);
    p.stall = std::make_unique<bench_support::UiStallProbe>();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    bench_support::ProgramBench bench;
    bench.name = "switch_bench";
    bench.write_notebook = write_notebook;
    bench.opened = [](Workspace& workspace) {
        // The program's handlers stay; the recorder only looks first.
        auto& handler = workspace.wiring().page_handler;
        handler = std::make_shared<Recorder>(std::move(handler));
    };
    bench.attach = attach;
    bench.attach_failure = "the window or its note page did not come up";
    bench.register_benchmarks = register_benchmarks;
    return bench_support::run_in_program(argc, argv, bench);
}
