// The search and calendar sections on the UI thread, each beside its
// baselines in the same run:
// - search: from the last keystroke in the search input until the result
//   list shows the new rows (a query with 60 hits) or "Brak wyników." (one
//   with none), on the 10,000-note notebook of search_corpus.h with the
//   real debounce timer, background executor and event loop; goal: the
//   140 ms debounce + 50 ms. Beside it: workspace_search::search alone for
//   the same queries, and `grep -rF`.
// - calendar: one refresh of the month view with 50,000 tasks due over the
//   24 months around the shown one (one in five an RFC 3339 instant with an
//   offset): day map, cells and painting into an offscreen 1280 × 800
//   image; goal: under 16 ms. Beside it: one plain pass over the due texts.
// - calendar_open, calendar_next_month, calendar_select_day: the same
//   50,000 tasks with the real background executor and event loop, from the
//   step (the view made after the task list changed, "next-month", a click
//   on another day) until the grid and the agenda show the tasks:
//   settled_ms, and ui_stall_ms, the longest the UI thread did not answer
//   meanwhile (bench/ui_stall.h). Goal: a stall under 16 ms, settled under
//   50 ms.
#include "tavrik_desktop/workspace/view/navigation/navigation_view.h"
#include "tavrik_desktop/workspace/view/navigation/rules.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "search_corpus.h"
#include "ui_stall.h"

#include "tavrik_desktop/workspace/navigation/calendar.h"

#include "tavrik_core/workspace_search.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace fs = std::filesystem;
namespace workspace_search = tavrik_core::workspace_search;
namespace nav_view = tavrik_desktop::workspace::view::navigation;
using namespace tavrik_desktop::workspace;

namespace {

constexpr const char* NO_HITS = "zebu";

void ensure_application()
{
    static int argc = 1;
    static char name[] = "calendar_search_bench";
    static char* argv[] = { name, nullptr };
    if (!QApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
    }
}

// The run's configuration folder, removed at exit.
struct Config {
    fs::path path;
    Config()
    {
        std::string pattern = (fs::temp_directory_path() / "tavrik-calendar-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        path = pattern;
    }
    ~Config()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& config()
{
    static Config made;
    return made.path;
}

WorkspacePorts real_ports()
{
    WorkspacePorts ports;
    ports.preferences_path = [] { return std::optional(config() / "preferences.json"); };
    ports.system_locale = [] { return QStringLiteral("pl_PL"); };
    return ports;
}

// Runs the event loop until the search view shows what the search found;
// `stored` gets the time from `clock`'s start until the hits were stored.
bool wait_until_shown(Workspace& workspace, QWidget* view, bool expect_hits, const QElapsedTimer* clock = nullptr,
    double* stored = nullptr)
{
    auto* list = view->findChild<QListView*>(QStringLiteral("search-results"));
    auto* status = view->findChild<QLabel*>(QStringLiteral("search-status"));
    auto shown = [&] {
        if (workspace.search.task)
            return false;
        return expect_hits ? list->model()->rowCount() > 0 && status->isHidden()
                           : status->text() == QStringLiteral("Brak wyników.");
    };
    QEventLoop loop;
    bool refresh_queued = false;
    // The window coalesces the workspace's changes into one refresh per turn.
    auto connection = QObject::connect(&workspace, &Workspace::changed, &loop, [&] {
        if (clock && stored && !workspace.search.task)
            *stored = static_cast<double>(clock->nsecsElapsed()) / 1e6;
        if (refresh_queued)
            return;
        refresh_queued = true;
        QTimer::singleShot(0, &loop, [&] {
            refresh_queued = false;
            nav_view::refresh_navigation_view(view);
            if (shown())
                loop.quit();
        });
    });
    QTimer::singleShot(10000, &loop, [&loop] { loop.exit(1); });
    const bool ok = loop.exec() == 0;
    QObject::disconnect(connection);
    return ok;
}

void search_view(benchmark::State& state, const char* query, bool expect_hits)
{
    ensure_application();
    const fs::path& root = search_corpus::notebook_tree();
    auto workspace = Workspace::create(WindowTarget { WindowTarget::Main { root, false } }, true, real_ports());
    if (!workspace->session) {
        state.SkipWithError("the notebook did not open");
        return;
    }
    std::unique_ptr<QWidget> view(nav_view::note_search_view(*workspace));
    view->resize(1000, 700);
    std::size_t hits = 0;
    double stored_total = 0;
    double shown_total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Another query first, so that the timed keystroke changes the text.
        workspace->search.input->set_text(QStringLiteral("yakx"));
        wait_until_shown(*workspace, view.get(), false);
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        double stored = 0;
        workspace->search.input->set_text(QString::fromUtf8(query));
        if (!wait_until_shown(*workspace, view.get(), expect_hits, &clock, &stored)) {
            state.SkipWithError("the view never showed the hits");
            break;
        }
        shown_total += static_cast<double>(clock.nsecsElapsed()) / 1e6;
        stored_total += stored;
        hits = workspace->search.results.size();
    }
    state.counters["hits"] = double(hits);
    // Keystroke to stored hits, and to the rows or the empty text on screen.
    state.counters["stored_ms"] = benchmark::Counter(stored_total, benchmark::Counter::kAvgIterations);
    state.counters["shown_ms"] = benchmark::Counter(shown_total, benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(search_view, hits_60, search_corpus::QUERY, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(search_view, no_hits, NO_HITS, false)->Unit(benchmark::kMillisecond)->UseRealTime();

void search_alone(benchmark::State& state, const char* query)
{
    auto notebook = tavrik_notebook::Notebook::open(search_corpus::notebook_tree()).expect("benchmark notebook");
    std::vector<tavrik_notebook::Snapshot> snapshots { notebook.scan().expect("scan") };
    std::size_t hits = 0;
    for (auto _ : state) {
        auto results = workspace_search::search(snapshots, query);
        hits = results.size();
        benchmark::DoNotOptimize(results);
    }
    state.counters["hits"] = double(hits);
}
BENCHMARK_CAPTURE(search_alone, hits_60, search_corpus::QUERY)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(search_alone, no_hits, NO_HITS)->Unit(benchmark::kMillisecond);

void grep_rF(benchmark::State& state)
{
    const std::string command = std::string("grep -rF '") + search_corpus::QUERY + "' '"
        + search_corpus::notebook_tree().string() + "' > /dev/null";
    for (auto _ : state) {
        int status = std::system(command.c_str());
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(grep_rF)->Unit(benchmark::kMillisecond);

// 50,000 tasks due over the 24 months around March 2026.
const std::vector<TaskReference>& dated_tasks()
{
    static const std::vector<TaskReference> tasks = [] {
        std::vector<TaskReference> made;
        made.reserve(50000);
        const QDate first(2025, 3, 1);
        const int span = static_cast<int>(first.daysTo(QDate(2027, 3, 1)));
        for (int i = 0; i < 50000; ++i) {
            TaskReference task;
            task.root = "/home/u/Notes";
            task.id = "tsk_" + std::to_string(i);
            task.title = "A task about the quarterly report, number " + std::to_string(i);
            task.completed = i % 7 == 0;
            const QDate day = first.addDays((i * 7919) % span);
            std::string date = day.toString(Qt::ISODate).toStdString();
            task.due = i % 5 == 0 ? date + "T23:30:00-05:00" : date;
            made.push_back(std::move(task));
        }
        return made;
    }();
    return tasks;
}

// The calendar as the window runs it: one refresh per turn of the loop after
// the workspace changed, until `settled` holds after a refresh.
bool run_until(Workspace& workspace, QWidget* view, const std::function<bool()>& settled)
{
    nav_view::refresh_navigation_view(view);
    if (settled())
        return true;
    QEventLoop loop;
    bool queued = false;
    auto connection = QObject::connect(&workspace, &Workspace::changed, &loop, [&] {
        if (queued)
            return;
        queued = true;
        QTimer::singleShot(0, &loop, [&] {
            queued = false;
            nav_view::refresh_navigation_view(view);
            if (settled())
                loop.quit();
        });
    });
    QTimer::singleShot(10000, &loop, [&loop] { loop.exit(1); });
    const bool ok = loop.exec() == 0;
    QObject::disconnect(connection);
    return ok;
}

// The selected day shows its tasks in the grid and the agenda.
bool shows_day(QWidget* view, QDate day)
{
    std::size_t lines = 0;
    bool selected = false;
    for (const auto& cell : nav_view::calendar_cells(view)) {
        lines += cell.lines.size() + (cell.overflow ? 1 : 0);
        selected = selected || (cell.selected && cell.date == day);
    }
    auto* empty = view->findChild<QLabel*>(QStringLiteral("agenda-empty"));
    return selected && lines > 0 && empty && empty->isHidden();
}

void calendar_refresh(benchmark::State& state)
{
    ensure_application();
    auto workspace = Workspace::create(WindowTarget { WindowTarget::Main { std::nullopt, false } }, true, real_ports());
    workspace->tasks = dated_tasks();
    workspace->calendar.month = QDate(2026, 3, 1);
    workspace->calendar.day = QDate(2026, 3, 14);
    QWidget window;
    window.resize(1280, 800);
    std::unique_ptr<QWidget> view(nav_view::calendar_view(*workspace, window));
    view->resize(1280, 800);
    QImage image(1280, 800, QImage::Format_ARGB32_Premultiplied);
    // The first refresh measures the cells; the deferred report lands, and
    // the days of the deadlines, where they are indexed off this thread.
    nav_view::refresh_navigation_view(view.get());
    view->render(&image);
    QCoreApplication::processEvents();
    run_until(*workspace, view.get(), [&] { return shows_day(view.get(), workspace->calendar.day); });
    std::size_t lines = 0;
    for (auto _ : state) {
        nav_view::refresh_navigation_view(view.get());
        view->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    for (const auto& cell : nav_view::calendar_cells(view.get()))
        lines += cell.lines.size();
    state.counters["capacity"] = double(workspace->calendar.capacity);
    state.counters["lines"] = double(lines);
}
BENCHMARK(calendar_refresh)->Unit(benchmark::kMillisecond);

void due_texts_pass(benchmark::State& state)
{
    const auto& tasks = dated_tasks();
    for (auto _ : state) {
        std::size_t march = 0;
        for (const TaskReference& task : tasks)
            if (task.due && task.due->compare(0, 7, "2026-03") == 0)
                ++march;
        benchmark::DoNotOptimize(march);
    }
}
BENCHMARK(due_texts_pass)->Unit(benchmark::kMillisecond);

enum class CalendarStep { Open, NextMonth, SelectDay };

void calendar_step(benchmark::State& state, CalendarStep step)
{
    ensure_application();
    auto workspace = Workspace::create(WindowTarget { WindowTarget::Main { std::nullopt, false } }, true, real_ports());
    workspace->tasks = dated_tasks();
    workspace->calendar.month = QDate(2026, 3, 1);
    workspace->calendar.day = QDate(2026, 3, 14);
    QWidget window;
    window.resize(1280, 800);
    std::unique_ptr<QWidget> view(nav_view::calendar_view(*workspace, window));
    view->resize(1280, 800);
    view->show();
    if (!run_until(*workspace, view.get(), [&] { return shows_day(view.get(), workspace->calendar.day); })) {
        state.SkipWithError("the calendar never showed its tasks");
        return;
    }
    bench_support::UiStallProbe probe;
    double settled_total = 0;
    double stall_total = 0;
    double stall_worst = 0;
    int turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++turn;
        // Back to a March day between steps, so that every step changes what
        // is shown; for the opening, a new listing of the same tasks.
        if (step == CalendarStep::Open) {
            view.reset();
            ++workspace->task_generation;
        } else {
            workspace->calendar.month = QDate(2026, 3, 1);
            workspace->calendar.day = QDate(2026, 3, turn % 2 ? 14 : 20);
            run_until(*workspace, view.get(), [&] { return shows_day(view.get(), workspace->calendar.day); });
        }
        QCoreApplication::processEvents();
        probe.restart();
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        switch (step) {
        case CalendarStep::Open:
            view.reset(nav_view::calendar_view(*workspace, window));
            view->resize(1280, 800);
            view->show();
            break;
        case CalendarStep::NextMonth:
            tavrik_desktop::workspace::navigation::change_month(*workspace, true);
            break;
        case CalendarStep::SelectDay:
            tavrik_desktop::workspace::navigation::select_calendar_day(*workspace, QDate(2026, 3, turn % 2 ? 20 : 14));
            break;
        }
        if (!run_until(*workspace, view.get(), [&] { return shows_day(view.get(), workspace->calendar.day); })) {
            state.SkipWithError("the calendar never showed the step's tasks");
            break;
        }
        settled_total += static_cast<double>(clock.nsecsElapsed()) / 1e6;
        const double stall = probe.longest_ms();
        stall_total += stall;
        stall_worst = std::max(stall_worst, stall);
    }
    state.counters["settled_ms"] = benchmark::Counter(settled_total, benchmark::Counter::kAvgIterations);
    state.counters["ui_stall_ms"] = benchmark::Counter(stall_total, benchmark::Counter::kAvgIterations);
    state.counters["ui_stall_worst_ms"] = stall_worst;
}
BENCHMARK_CAPTURE(calendar_step, calendar_open, CalendarStep::Open)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(calendar_step, calendar_next_month, CalendarStep::NextMonth)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(calendar_step, calendar_select_day, CalendarStep::SelectDay)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
