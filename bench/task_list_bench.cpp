// The task board over 50,000 rows (offscreen).
//
// One task changed: board_rows, the keyed diff and the model's signals, to
// stay under 5 ms beyond the view's evaluation alone (BM_EvaluationAlone),
// beside a model reset with a full re-layout; and the same through the
// board's evaluator, which redoes only the changed task, over a new list or
// a tick's mark over the same list. Scrolling a 1280 x 800 view in
// 1,000 steps of 120 px (List with badges, Table with six columns, Cards):
// no frame over 16 ms and p95 under 4 ms, beside painting the empty
// viewport. One ink frame with the rows listed: under 2 ms, its paint the
// inked row alone (beside painting the whole viewport). The board of a
// window at 50,000 tasks opened and its layout switched, and a task ticked
// on it, and a task added by its quick add line; the relisting after one
// change over a notebook of 100,000 notes (see below). Layout switches with
// the views file written in place beside on its executor. Listings a
// window's board did not evaluate one by one: several while it was not
// shown, and two far apart before its evaluation began (see below).
#include "tavrik_desktop/workspace/view/task_list/board.h"
#include "tavrik_desktop/workspace/view/task_list/evaluator.h"
#include "tavrik_desktop/workspace/view/task_list/toggle.h"

#include "scratch_window.h"
#include "ui_stall.h"

#include "tavrik_common/local_time.h"
#include "tavrik_core/session.h"
#include "tavrik_core/task_service.h"
#include "tavrik_desktop/workspace/document_tasks.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/task_actions/task_actions.h"
#include "tavrik_desktop/workspace/task_board/commands.h"
#include "tavrik_desktop/workspace/view/task_inspector/inspector.h"
#include "tavrik_desktop/workspace/view/task_menu/task_menu.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_platform/fault_injection.h"
#include "tavrik_task_ink/reduced_motion.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace tavrik_desktop::workspace::view::task_list;
namespace task_ink = tavrik_desktop::workspace::view::task_ink;
using tavrik_markdown::task_file::PropertyKind;
using tavrik_markdown::task_file::TaskProperty;

namespace {

constexpr std::size_t TASKS = 50000;

std::vector<TaskReference> make_tasks(bool fields)
{
    std::vector<TaskReference> tasks(TASKS);
    for (std::size_t i = 0; i < TASKS; ++i) {
        auto& t = tasks[i];
        t.root = "/notebooks/home";
        t.id = "tsk_" + std::to_string(100000 + i);
        t.title = "Zadanie numer " + std::to_string(i) + " do zrobienia w tym tygodniu";
        t.completed = i % 5 == 0;
        t.document = tavrik_notebook::NotebookPath::make("Tasks.md").value();
        t.index = i;
        if (i % 3 == 0)
            t.due = "2026-03-" + std::to_string(10 + i % 18);
        if (fields)
            for (int f = 0; f < 6; ++f) {
                TaskProperty p;
                p.id = "prop_" + std::to_string(f);
                p.name = "Pole " + std::to_string(f);
                p.kind = PropertyKind::Text;
                p.value = "wartość " + std::to_string((i + f) % 7);
                p.show_badge = f < 2 || i % 2 == 0;
                t.properties.push_back(p);
            }
    }
    return tasks;
}

struct Board {
    std::vector<TaskReference> tasks;
    TaskView view = TaskView::defaults();
    tavrik_common::local_time::Zone zone;
    task_ink::Toggles toggles;

    explicit Board(bool fields = true) : tasks(make_tasks(fields)) { view.all_notebooks = false; }
    BoardRows rows(TaskListLayout layout, task_ink::Instant now = {}) const
    {
        return board_rows(input(layout, tasks, now));
    }
    BoardInput input(TaskListLayout layout, std::span<const TaskReference> list, task_ink::Instant now = {}) const
    {
        BoardInput input;
        input.document_board = true;
        input.layout = layout;
        input.tasks = list;
        input.document_tasks = list;
        input.view = &view;
        input.zone = &zone;
        input.unix_now = 1773489600;
        input.open_root = std::filesystem::path("/notebooks/home");
        input.document = tavrik_notebook::NotebookPath::make("Tasks.md").value();
        input.toggles = &toggles;
        input.now = now;
        return input;
    }
};

void BM_EvaluationAlone(benchmark::State& state)
{
    Board board;
    for (auto _ : state)
        benchmark::DoNotOptimize(board.view.shown(board.tasks, 1773489600, board.zone));
}
BENCHMARK(BM_EvaluationAlone)->Unit(benchmark::kMillisecond);

// One task completed and reopened in turn: rows, diff and signals.
void BM_OneTaskChanged(benchmark::State& state)
{
    Board board;
    BoardModel model;
    BoardView view;
    view.resize(1280, 800);
    view.set_board_model(&model);
    model.set_rows(board.rows(TaskListLayout::List));
    std::size_t step = 0;
    for (auto _ : state) {
        auto& task = board.tasks[1 + (step++ % 1000) * 37];
        task.completed = !task.completed;
        model.set_rows(board.rows(TaskListLayout::List));
    }
}
BENCHMARK(BM_OneTaskChanged)->Unit(benchmark::kMillisecond);

// The same change through the board's evaluator: each time a new list as a
// listing hands it over (copied, and the list before it let go of, outside
// the timing), with or without the listing's word of the tasks it found
// unchanged, or the task's tick mark over the same list. The evaluation
// alone is reported beside the whole (evaluate_ms), and the listing's
// comparison of the two lists, made on the listing's thread (compare_ms).
// And a tick's ink starting over the same list, beside the whole road the
// evaluator took for an ink before (plain_ms, untimed).
// And two changes one after another where the first list was never taken (a
// listing superseded once it listed, or an evaluation overtaken before it
// began), the second's change told from the first list: the change to the
// list evaluated last composed from the two (Superseded), found by
// comparing the two lists (SupersededCompared: the listing's road before,
// on its thread), or left untold (SupersededUntold: the evaluator's road
// before, which compares). The change's own making is change_ms.
enum class Change { Listed, ListedTold, Marked, Inked, Superseded, SupersededCompared, SupersededUntold };

void evaluator_change(benchmark::State& state, Change kind)
{
    const bool marked = kind == Change::Marked;
    const bool superseded
        = kind == Change::Superseded || kind == Change::SupersededCompared || kind == Change::SupersededUntold;
    using List = std::vector<TaskReference>;
    Board board;
    BoardModel model;
    BoardView view;
    view.resize(1280, 800);
    view.set_board_model(&model);
    BoardEvaluator evaluator;
    auto list = std::make_shared<const List>(board.tasks);
    std::vector<CompletionMark> marks;
    tavrik_core::task_service::ListChange change;
    const auto evaluate = [&] {
        BoardInput input = board.input(TaskListLayout::List, *list);
        input.tasks_change = change;
        input.marks = marks;
        return evaluator.evaluate(input, { list }, BoardEvaluator::Rights::Same);
    };
    model.set_rows(evaluate());
    std::size_t step = 0;
    std::shared_ptr<const List> before;
    double evaluate_ms = 0;
    double compare_ms = 0;
    double plain_ms = 0;
    double change_ms = 0;
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        state.PauseTiming();
        before.reset();
        const std::size_t at = 1 + (step++ % 1000) * 37;
        if (superseded) {
            auto between = std::make_shared<List>(*list);
            (*between)[at].completed = !(*between)[at].completed;
            auto next = std::make_shared<List>(*between);
            // A task near the first, as two edits of one note in a row.
            const std::size_t then = at + 3;
            (*next)[then].completed = !(*next)[then].completed;
            // The kept listing's changes, from the files it read again.
            const auto first = tavrik_core::task_service::list_change(list, *between);
            std::shared_ptr<const List> skipped = std::move(between);
            const auto second = tavrik_core::task_service::list_change(skipped, *next);
            before = std::exchange(list, std::move(next));
            state.ResumeTiming();
            const auto start = clock::now();
            if (kind == Change::Superseded)
                change = tavrik_core::task_service::compose(first, skipped, second, list->size());
            else if (kind == Change::SupersededCompared)
                change = tavrik_core::task_service::list_change(before, *list);
            else
                change = second;
            change_ms += std::chrono::duration<double, std::milli>(clock::now() - start).count();
            const auto evaluated = clock::now();
            KeyedRows rows = evaluate();
            evaluate_ms += std::chrono::duration<double, std::milli>(clock::now() - evaluated).count();
            model.set_rows(std::move(rows));
            // The list never taken is let go of outside the timing, as the
            // listing lets go of it on its thread.
            state.PauseTiming();
            skipped.reset();
            state.ResumeTiming();
            continue;
        }
        if (marked) {
            marks.assign(1, CompletionMark { (*list)[at], !(*list)[at].completed, {} });
        } else if (kind == Change::Inked) {
            task_ink::ToggleInk ink;
            ink.done = !(*list)[at].completed;
            board.toggles.clear();
            board.toggles.insert_or_assign({ (*list)[at].root, (*list)[at].id }, ink);
        } else {
            auto next = std::make_shared<List>(*list);
            (*next)[at].completed = !(*next)[at].completed;
            before = std::exchange(list, std::move(next));
            if (kind == Change::ListedTold) {
                const auto start = clock::now();
                change = tavrik_core::task_service::list_change(before, *list);
                compare_ms += std::chrono::duration<double, std::milli>(clock::now() - start).count();
            }
        }
        state.ResumeTiming();
        const auto start = clock::now();
        KeyedRows rows = evaluate();
        evaluate_ms += std::chrono::duration<double, std::milli>(clock::now() - start).count();
        model.set_rows(std::move(rows));
        if (kind == Change::Inked) {
            state.PauseTiming();
            const auto plain_start = clock::now();
            benchmark::DoNotOptimize(keyed_rows(board_rows(board.input(TaskListLayout::List, *list))));
            plain_ms += std::chrono::duration<double, std::milli>(clock::now() - plain_start).count();
            state.ResumeTiming();
        }
    }
    if (evaluator.last_road() != BoardEvaluator::Road::Changed)
        state.SkipWithError("the evaluator evaluated the whole list");
    state.counters["evaluate_ms"] = evaluate_ms / double(std::max<std::size_t>(step, 1));
    if (kind == Change::ListedTold)
        state.counters["compare_ms"] = compare_ms / double(std::max<std::size_t>(step, 1));
    if (kind == Change::Inked)
        state.counters["plain_ms"] = plain_ms / double(std::max<std::size_t>(step, 1));
    if (superseded)
        state.counters["change_ms"] = change_ms / double(std::max<std::size_t>(step, 1));
}
void BM_OneTaskChangedEvaluator(benchmark::State& state) { evaluator_change(state, Change::Listed); }
void BM_OneTaskChangedEvaluatorTold(benchmark::State& state) { evaluator_change(state, Change::ListedTold); }
void BM_OneTaskMarkedEvaluator(benchmark::State& state) { evaluator_change(state, Change::Marked); }
void BM_OneTaskInkedEvaluator(benchmark::State& state) { evaluator_change(state, Change::Inked); }
BENCHMARK(BM_OneTaskChangedEvaluator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneTaskChangedEvaluatorTold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneTaskMarkedEvaluator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneTaskInkedEvaluator)->Unit(benchmark::kMillisecond);
void BM_TwoChangesSuperseded(benchmark::State& state) { evaluator_change(state, Change::Superseded); }
void BM_TwoChangesSupersededCompared(benchmark::State& state) { evaluator_change(state, Change::SupersededCompared); }
void BM_TwoChangesSupersededUntold(benchmark::State& state) { evaluator_change(state, Change::SupersededUntold); }
BENCHMARK(BM_TwoChangesSuperseded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoChangesSupersededCompared)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoChangesSupersededUntold)->Unit(benchmark::kMillisecond);

// The same change as a model reset and a full re-layout of the view.
void BM_ResetAndRelayout(benchmark::State& state)
{
    Board board;
    BoardView view;
    view.resize(1280, 800);
    std::size_t step = 0;
    for (auto _ : state) {
        auto& task = board.tasks[1 + (step++ % 1000) * 37];
        task.completed = !task.completed;
        BoardModel model;
        model.set_rows(board.rows(TaskListLayout::List));
        view.set_board_model(&model);
        view.set_board_model(nullptr);
    }
}
BENCHMARK(BM_ResetAndRelayout)->Unit(benchmark::kMillisecond);

// The board narrowed and widened again over the same rows, as the filter
// panel opening and closing beside it does: with and without field badges,
// beside the first layout of the same rows (first_ms) in the same run.
void BM_WidthChange(benchmark::State& state)
{
    Board board(state.range(0) != 0);
    BoardModel model;
    model.set_rows(board.rows(TaskListLayout::List));
    BoardView view;
    view.resize(1280, 800);
    // Shown, so that a resize reaches the view at once.
    view.show();
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    view.set_board_model(&model);
    state.counters["first_ms"] = std::chrono::duration<double, std::milli>(clock::now() - start).count();
    bool narrow = false;
    for (auto _ : state) {
        narrow = !narrow;
        view.resize(narrow ? 920 : 1280, 800);
    }
}
BENCHMARK(BM_WidthChange)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A layout switch of a document board as the board widget makes it, after
// each layout was shown once: the rows of the new layout, the model taking
// them, the view laying them out. Reported per part beside the whole.
void BM_LayoutSwitch(benchmark::State& state)
{
    Board board;
    BoardModel model;
    BoardView view;
    view.resize(1280, 800);
    view.set_board_model(&model);
    const TaskListLayout layouts[] = { TaskListLayout::List, TaskListLayout::Table, TaskListLayout::Cards };
    for (auto layout : layouts) {
        model.set_rows(board.rows(layout));
        view.set_layout(layout);
        view.set_board_model(&model);
    }
    std::size_t step = 0;
    double rows_ms = 0, model_ms = 0, view_ms = 0;
    using clock = std::chrono::steady_clock;
    const auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    for (auto _ : state) {
        const TaskListLayout layout = layouts[step++ % 3];
        const auto t0 = clock::now();
        BoardRows rows = board.rows(layout);
        const auto t1 = clock::now();
        model.set_rows(std::move(rows));
        const auto t2 = clock::now();
        view.set_layout(layout);
        view.set_board_model(&model);
        const auto t3 = clock::now();
        rows_ms += ms(t1 - t0);
        model_ms += ms(t2 - t1);
        view_ms += ms(t3 - t2);
    }
    const double n = double(std::max<std::size_t>(step, 1));
    state.counters["rows_ms"] = rows_ms / n;
    state.counters["model_ms"] = model_ms / n;
    state.counters["view_ms"] = view_ms / n;
}
BENCHMARK(BM_LayoutSwitch)->Unit(benchmark::kMillisecond);

// ----- The board of a window: a task-list document of 50,000 tasks, the
// board widget built as the window builds it, opened (built and shown),
// opened again after it was dropped, and its layout switched through the
// layout command: List, Table, Cards, then each once more; then one task of
// the document ticked in its text and the board following. Each step is
// timed until the board shows its rows, evaluated on the workspace's
// background executor where the board does so. Reported per step (ms) with
// the longest UI-thread stall (bench/ui_stall.h) from the second open to the
// first showing of each layout (stall_ms), over the steps after every layout
// was shown once (stall_shown_once_ms), and from the changed list's notice
// to its rows shown (change_ms, the document's text listed off the UI thread
// included; stall_change_ms from the document's own reload on, whose time
// on the UI thread is document_reload_ms), each also less the UI thread's
// waits for a processor (own_*). Goal: every step after
// the first showing under 50 ms and no stall over 16 ms.

const char* const BOARD_NAME = "task-list-board";

// The window's task writes as the program installs them.
void install_writes(tavrik_desktop::workspace::WorkspacePorts& ports)
{
    tavrik_desktop::workspace::view::task_list::install_task_writes(ports);
}

// A notebook of TASKS tasks in one Tasks.md, written once per folder name.
std::filesystem::path tasks_notebook(const char* folder)
{
    const std::filesystem::path root = bench_support::scratch_folder(BOARD_NAME) / folder;
    if (!std::filesystem::exists(root)) {
        std::filesystem::create_directories(root);
        std::ofstream out(root / "Tasks.md");
        for (std::size_t i = 0; i < TASKS; ++i)
            out << (i % 5 == 0 ? "- [x] " : "- [ ] ") << "Zadanie numer " << i << " do zrobienia\n";
    }
    return std::filesystem::canonical(root);
}

std::unique_ptr<tavrik_desktop::workspace::Workspace> board_workspace()
{
    using namespace tavrik_desktop::workspace;
    WorkspacePorts ports;
    ports.after = [](std::chrono::milliseconds, std::function<void()>) { return PendingTask(); };
    ports.preferences_path = [] { return std::optional(bench_support::preferences_file(BOARD_NAME)); };
    ports.system_locale = [] { return QStringLiteral("pl_PL"); };
    ports.run_in_background = qt_background;
    // The listing runs in place, so that the tasks are there when asked for.
    ports.run_listing = [](BackgroundJob job) {
        if (auto answer = job())
            answer();
    };
    ports.run_walk = [](BackgroundJob) {};
    WindowWiring wiring;
    wiring.ports = std::move(ports);
    auto w = Workspace::create(WindowTarget { WindowTarget::Main { tasks_notebook("Board"), false } }, false, std::move(wiring));
    if (!w->session || !w->session->navigate(tavrik_core::Selection::Document { tavrik_notebook::NotebookPath::make("Tasks.md").value() }))
        std::abort();
    refresh_document_tasks(*w);
    if (w->document_tasks.size() != TASKS)
        std::abort();
    return w;
}

void BM_WindowBoardOpenAndLayoutSwitch(benchmark::State& state)
{
    namespace tb = tavrik_desktop::workspace::task_board;
    auto w = board_workspace();
    const std::filesystem::path document = tasks_notebook("Board") / "Tasks.md";
    tb::set_task_list_layout(*w, document, TaskListLayout::List);
    bench_support::UiStallProbe probe;
    using clock = std::chrono::steady_clock;
    std::unique_ptr<QWidget> board;
    // The board shows `layout` over rows of the list of `generation`.
    const auto showing = [&](TaskListLayout layout, std::size_t done) {
        BoardView* view = board ? board_view_of(board.get()) : nullptr;
        if (!view || view->board_layout() != layout || !view->board_model())
            return false;
        const BoardRows& rows = view->board_model()->rows();
        return rows.rows.size() > TASKS && rows.section_tasks[1].size() == done;
    };
    const auto timed = [&](auto&& step, TaskListLayout layout, std::size_t done) {
        const auto start = clock::now();
        step();
        QCoreApplication::processEvents();
        while (!showing(layout, done) && clock::now() - start < std::chrono::seconds(30))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return std::chrono::duration<double, std::milli>(clock::now() - start).count();
    };
    std::size_t done = TASKS / 5;
    for (auto _ : state) {
        const auto open = [&] {
            board.reset(board_view(*w, true, false, BoardPorts {}));
            board->resize(1280, 800);
            board->show();
        };
        state.counters["open_first_ms"] = timed(open, TaskListLayout::List, done);
        board.reset();
        probe.restart();
        state.counters["open_again_ms"] = timed(open, TaskListLayout::List, done);
        const std::pair<const char*, TaskListLayout> steps[] = { { "table_first_ms", TaskListLayout::Table },
            { "cards_first_ms", TaskListLayout::Cards }, { "list_again_ms", TaskListLayout::List },
            { "table_again_ms", TaskListLayout::Table }, { "cards_again_ms", TaskListLayout::Cards } };
        for (const auto& [name, layout] : steps) {
            // Once every layout was shown: the stall of what follows alone.
            if (std::string_view(name) == "list_again_ms") {
                state.counters["stall_ms"] = probe.longest_ms();
                state.counters["own_stall_ms"] = probe.longest_own_ms();
                probe.restart();
            }
            state.counters[name]
                = timed([&, layout = layout] { tb::set_task_list_layout(*w, document, layout); }, layout, done);
        }
        state.counters["stall_shown_once_ms"] = probe.longest_ms();
        state.counters["own_stall_shown_once_ms"] = probe.longest_own_ms();
        if (board_view_of(board.get())->board_layout() != TaskListLayout::Cards)
            state.SkipWithError("the board did not follow the layout");

        // One task ticked in the document's text (the task at line 1 is not
        // done): the document reloads, its text listed on the real listing
        // executor, then the board follows.
        w->wiring().ports.run_listing = tavrik_desktop::workspace::qt_background;
        std::string text = w->session->editor()->text;
        const std::size_t line = text.find('\n') + 1;
        const bool ticking = text.compare(line, 6, "- [ ] ") == 0;
        text.replace(line, 6, ticking ? "- [x] " : "- [ ] ");
        done += ticking ? 1 : std::size_t(-1);
        w->session->update_editor_text(std::move(text));
        probe.restart();
        const auto reload = clock::now();
        refresh_document_tasks(*w);
        state.counters["document_reload_ms"] = std::chrono::duration<double, std::milli>(clock::now() - reload).count();
        state.counters["change_ms"] = timed([&] { w->notify(); }, TaskListLayout::Cards, done);
        state.counters["stall_change_ms"] = probe.longest_ms();
        state.counters["own_stall_change_ms"] = probe.longest_own_ms();
        if (!showing(TaskListLayout::Cards, done))
            state.SkipWithError("the board did not follow the change");
    }
}
BENCHMARK(BM_WindowBoardOpenAndLayoutSwitch)->Unit(benchmark::kMillisecond)->Iterations(1);

// Layout switches on the shown board of a window at 50,000 tasks, each until
// the board shows it, with the write of "task-views.json" (and its flush) on
// run_board_write's executor (arg 1) beside the same write in place on the
// UI thread (arg 0, as every switch wrote before), and on the executor with
// each flush taking 50 ms as on a busy disk (arg 2): the longest UI-thread
// stall over the switches ("stall_ms", "own_stall_ms" without the waits for
// a processor, "own_stall_ran_ms" the part of it the thread ran). Goal:
// under 16 ms.
void BM_LayoutSwitchWrite(benchmark::State& state)
{
    namespace tb = tavrik_desktop::workspace::task_board;
    using namespace tavrik_desktop::workspace;
    auto w = board_workspace();
    if (state.range(0) == 0)
        w->wiring().ports.run_board_write = [](BackgroundJob job) {
            if (auto answer = job())
                answer();
        };
    // A busy disk: each flush of the writes on their executor takes 50 ms.
    if (state.range(0) == 2)
        w->wiring().ports.run_board_write = [run = w->wiring().ports.run_board_write](BackgroundJob job) {
            run([job = std::move(job)] {
                tavrik_platform::ScopedFault busy(tavrik_platform::FaultPoint::Sync, [] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    return 0;
                });
                return job();
            });
        };
    const std::filesystem::path document = tasks_notebook("Board") / "Tasks.md";
    tb::set_task_list_layout(*w, document, TaskListLayout::List);
    std::unique_ptr<QWidget> board(board_view(*w, true, false, BoardPorts {}));
    board->resize(1280, 800);
    board->show();
    const auto showing = [&](TaskListLayout layout) {
        BoardView* view = board_view_of(board.get());
        return view && view->board_layout() == layout && view->board_model()
            && view->board_model()->rows().rows.size() > TASKS;
    };
    const auto settle = [&](TaskListLayout layout) {
        const auto start = std::chrono::steady_clock::now();
        QCoreApplication::processEvents();
        while (!showing(layout) && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        // The write's answer, when it runs on its executor.
        QTest::qWait(20);
    };
    // Every layout shown once: their rows are kept, as the window keeps them.
    for (TaskListLayout layout : { TaskListLayout::Table, TaskListLayout::Cards, TaskListLayout::List }) {
        tb::set_task_list_layout(*w, document, layout);
        settle(layout);
    }
    bench_support::UiStallProbe probe;
    double stall = 0;
    double own = 0;
    double ran = 0;
    for (auto _ : state) {
        for (TaskListLayout layout : { TaskListLayout::Table, TaskListLayout::Cards, TaskListLayout::List }) {
            probe.restart();
            const auto start = std::chrono::steady_clock::now();
            tb::set_task_list_layout(*w, document, layout);
            settle(layout);
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            stall = std::max(stall, probe.longest_ms());
            if (probe.longest_own_ms() > own) {
                own = probe.longest_own_ms();
                ran = probe.longest_own_ran_ms();
            }
        }
    }
    if (w->error)
        state.SkipWithError(w->error->c_str());
    state.counters["stall_ms"] = stall;
    state.counters["own_stall_ms"] = own;
    state.counters["own_stall_ran_ms"] = ran;
}
BENCHMARK(BM_LayoutSwitchWrite)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// ----- Listings the board of a window did not evaluate one by one, on the
// task-list document of 50,000 tasks: each listing hands over a new list
// (one task ticked, copied outside the timing) with the change the listing
// found from the list before it. ShownAgain: the board is dropped (another
// section shown) while three listings come, each a tick a few tasks after
// the last, then built again. FarApart: the board shown, two listings come
// before its evaluation of the first begins, the first ticking a task near
// the top of the list and the second one near its end. Then the board's
// evaluation as its background executor runs it (evaluate_ms, off the UI
// thread) and the answer taking its rows into the model and the view
// (answer_ms, the UI thread's share), each the mean over the iterations.
enum class Unseen { ShownAgain, FarApart };

void unseen_listings(benchmark::State& state, Unseen kind)
{
    using namespace tavrik_desktop::workspace;
    using List = std::vector<TaskReference>;
    auto w = board_workspace();
    auto jobs = std::make_shared<std::vector<BackgroundJob>>();
    const auto board_ports = [&] {
        BoardPorts ports;
        ports.run_evaluation = [jobs](BackgroundJob job) { jobs->push_back(std::move(job)); };
        return ports;
    };
    std::unique_ptr<QWidget> board;
    const auto build = [&] {
        board.reset(board_view(*w, true, false, board_ports()));
        board->resize(1280, 800);
        board->show();
        QCoreApplication::processEvents();
    };
    // Every job but the last run and answered, untimed; the last one timed.
    using clock = std::chrono::steady_clock;
    double evaluate_ms = 0;
    double answer_ms = 0;
    std::size_t timed = 0;
    const auto run_jobs = [&](bool time_last) {
        while (!jobs->empty()) {
            BackgroundJob job = std::move(jobs->front());
            jobs->erase(jobs->begin());
            const bool last = jobs->empty() && time_last;
            const auto start = clock::now();
            std::function<void()> answer = job();
            const auto evaluated = clock::now();
            if (answer)
                answer();
            if (last) {
                evaluate_ms += std::chrono::duration<double, std::milli>(evaluated - start).count();
                answer_ms += std::chrono::duration<double, std::milli>(clock::now() - evaluated).count();
                ++timed;
            }
        }
    };
    // One listing: the task at `at` ticked, with the listing's change.
    const auto listing = [&](std::size_t at) {
        SharedTasks& listed = w->document_tasks;
        List tasks = listed.list();
        tasks[at].completed = !tasks[at].completed;
        auto change = tavrik_core::task_service::list_change(listed.share(), tasks);
        listed = SharedTasks(std::move(tasks), std::move(change));
        ++w->task_generation;
        w->notify();
    };
    build();
    run_jobs(false);
    std::size_t step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t at = 1 + (step++ % 100) * 37;
        if (kind == Unseen::ShownAgain) {
            board.reset();
            for (std::size_t k = 0; k < 3; ++k)
                listing(at + 3 * k);
            state.ResumeTiming();
            build();
        } else {
            listing(at);
            listing(TASKS - at);
            state.ResumeTiming();
        }
        run_jobs(true);
    }
    BoardView* view = board ? board_view_of(board.get()) : nullptr;
    if (!view || !view->board_model() || view->board_model()->rows().rows.size() <= TASKS)
        state.SkipWithError("the board showed no rows");
    state.counters["evaluate_ms"] = evaluate_ms / double(std::max<std::size_t>(timed, 1));
    state.counters["answer_ms"] = answer_ms / double(std::max<std::size_t>(timed, 1));
}
void BM_WindowBoardShownAgain(benchmark::State& state) { unseen_listings(state, Unseen::ShownAgain); }
void BM_WindowBoardFarApart(benchmark::State& state) { unseen_listings(state, Unseen::FarApart); }
BENCHMARK(BM_WindowBoardShownAgain)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_WindowBoardFarApart)->Unit(benchmark::kMillisecond)->Iterations(20);

// ----- A tick on the tasks section's board of a window over a notebook of
// 50,000 tasks (one note, as above, in a folder of its own since the ticks
// write it), the listing and the rescan on their real background executors:
// a click on an open task's circle, through the view's own mouse handling,
// until the row is shown moved to the done group (reduced motion; `moved`)
// or shown with its ink (`marked`), painted. Twelve ticks on different
// tasks: their median and slowest (ms), the longest UI-thread stall
// (bench/ui_stall.h) from each click until its write, the rescan and the
// listing after it have been taken in (stall_ms; without the waits for a
// processor, stall_own_ms, and of that the part it ran, stall_ran_ms), and
// that whole time (settled_median_ms). Goal: shown within 50 ms, no stall
// over 16 ms.

using steady = std::chrono::steady_clock;

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto end = steady::now() + limit;
    while (!done() && steady::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return done();
}

bool settled(const tavrik_desktop::workspace::Workspace& w)
{
    using namespace tavrik_desktop::workspace;
    return !tasks_loading(w) && !navigation::refreshing(w) && !navigation::walking(w);
}

// The window over the ticks' notebook, its tasks listed, and the tasks
// section's board shown with its rows; none (the error said) otherwise.
struct TickWindow {
    std::unique_ptr<tavrik_desktop::workspace::Workspace> w;
    std::unique_ptr<QWidget> board;
    BoardView* view = nullptr;
};

std::optional<TickWindow> tick_window(benchmark::State& state, const char* folder = "Ticks",
    const std::filesystem::path& notebook = {})
{
    using namespace tavrik_desktop::workspace;
    WorkspacePorts ports;
    ports.after = [](std::chrono::milliseconds, std::function<void()>) { return PendingTask(); };
    ports.preferences_path = [] { return std::optional(bench_support::preferences_file(BOARD_NAME)); };
    ports.system_locale = [] { return QStringLiteral("pl_PL"); };
    install_writes(ports);
    WindowWiring wiring;
    wiring.ports = std::move(ports);
    TickWindow made;
    made.w = Workspace::create(
        WindowTarget { WindowTarget::Main { notebook.empty() ? tasks_notebook(folder) : notebook, false } }, false,
        std::move(wiring));
    Workspace& w = *made.w;
    if (!wait_until([&] { return settled(w) && w.tasks.size() == TASKS; }, std::chrono::seconds(120))) {
        state.SkipWithError("the tasks were not listed");
        return std::nullopt;
    }
    made.board.reset(board_view(w, false, false, BoardPorts {}));
    made.board->resize(1280, 800);
    made.board->show();
    made.view = board_view_of(made.board.get());
    // The rows of a long list come from the board's background evaluation.
    if (!wait_until([&] { return made.view->board_model() && made.view->board_model()->rowCount() > 1; },
            std::chrono::seconds(60))) {
        state.SkipWithError("the board showed no rows");
        return std::nullopt;
    }
    return made;
}

void tick(benchmark::State& state, bool reduced, const std::filesystem::path& notebook = {})
{
    using namespace tavrik_desktop::workspace;
    task_ink::override_reduced_motion(reduced);
    using clock = steady;
    auto made = tick_window(state, "Ticks", notebook);
    if (!made)
        return;
    auto& w = made->w;
    BoardView* view = made->view;
    BoardModel* model = view->board_model();

    struct Painted final : QObject {
        bool seen = false;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                seen = true;
            return false;
        }
    } painted;
    view->viewport()->installEventFilter(&painted);
    bench_support::UiStallProbe probe;
    std::vector<double> shown_ms;
    std::vector<double> settled_ms;
    double stall = 0;
    double stall_own = 0;
    double stall_ran = 0;
    for (auto _ : state) {
        for (int n = 0; n < 12; ++n) {
            // The first open task at the top, found by its row.
            view->verticalScrollBar()->setValue(0);
            QCoreApplication::processEvents();
            int row = -1;
            for (int i = 0; i < model->rowCount() && row < 0; ++i)
                if (model->row(i).kind == RowKind::Task && !model->row(i).task->completed)
                    row = i;
            if (row < 0) {
                state.SkipWithError("no open task in sight");
                return;
            }
            const std::string title = model->row(row).task->title;
            const std::filesystem::path task_root = model->row(row).task->root;
            const auto shown = [&] {
                if (!reduced) {
                    for (const auto& [key, ink] : w->completion_ink.toggles)
                        if (ink.done)
                            return true;
                    return false;
                }
                for (int i = 0; i < model->rowCount(); ++i)
                    if (model->row(i).task && model->row(i).task->title == title)
                        return model->row(i).group == 1;
                return false;
            };
            const auto version = w->task_listing.version;
            // The press and release as the window system hands them to the
            // view (each click its own, never taken for a double click), a
            // moment apart as a hand makes them; the tick is the release's.
            const QPointF at = view->completion_rect(row).center()
                - QPoint(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value());
            QMouseEvent press(QEvent::MouseButtonPress, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(view->viewport(), &press);
            QTest::qWait(50);
            probe.restart();
            const auto start = clock::now();
            QMouseEvent release(QEvent::MouseButtonRelease, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(view->viewport(), &release);
            painted.seen = false;
            bool was_shown = false;
            if (!wait_until([&] {
                    if (!was_shown && shown()) {
                        was_shown = true;
                        painted.seen = false;
                        view->viewport()->update();
                    }
                    return was_shown && painted.seen;
                }, std::chrono::seconds(30))) {
                state.SkipWithError(("tick " + std::to_string(n) + " was not shown: " + w->error.value_or("")).c_str());
                return;
            }
            shown_ms.push_back(std::chrono::duration<double, std::milli>(clock::now() - start).count());
            if (!wait_until([&] { return w->task_listing.version != version && settled(*w); }, std::chrono::seconds(60))) {
                state.SkipWithError("the tick's listing did not come");
                return;
            }
            settled_ms.push_back(std::chrono::duration<double, std::milli>(clock::now() - start).count());
            stall = std::max(stall, probe.longest_ms());
            stall_own = std::max(stall_own, probe.longest_own_ms());
            stall_ran = std::max(stall_ran, probe.longest_own_ran_ms());
            if (w->error) {
                state.SkipWithError(w->error->c_str());
                return;
            }
            // The ink of this tick ends before the next one.
            w->completion_ink.toggles.clear();
            w->notify();
            QTest::qWait(100);
        }
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    state.counters[reduced ? "moved_median_ms" : "marked_median_ms"] = median(shown_ms);
    state.counters[reduced ? "moved_max_ms" : "marked_max_ms"] = *std::max_element(shown_ms.begin(), shown_ms.end());
    state.counters["settled_median_ms"] = median(settled_ms);
    state.counters["stall_ms"] = stall;
    state.counters["stall_own_ms"] = stall_own;
    state.counters["stall_ran_ms"] = stall_ran;
    task_ink::override_reduced_motion(std::nullopt);
}

void BM_WindowBoardTickMoved(benchmark::State& state) { tick(state, true); }
void BM_WindowBoardTickMarked(benchmark::State& state) { tick(state, false); }
BENCHMARK(BM_WindowBoardTickMoved)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WindowBoardTickMarked)->Unit(benchmark::kMillisecond)->Iterations(1);

// ----- The board's relisting after one change over a notebook of 100,000
// notes in 100 folders holding 50,000 tasks, one in each of the first
// 50,000 notes (as bench/hover_trial.sh makes it; written once per run,
// its files let settle past the listing cache's coarse step): one task
// ticked or unticked in its note per iteration, the note replaced as this
// program saves, then the listing the board ran before it kept its
// listings (the full task_service::list_with_documents and list_change
// against the list before; BM_RelistFull) beside the kept listing
// (task_service::list_kept, its change from the notes that changed;
// BM_RelistKept) and the kept listing told the note written
// (BM_RelistNamed, no walk), in the same run; files_read per listing. The
// named listing also with each list copied, as before lists were reused
// (BM_RelistNamedCopied), and on to the board's new rows, reused and copied
// (BM_RelistNamedRows, BM_RelistNamedRowsCopied; the view's evaluation
// alone beside them). Beside them the window's tick over that notebook
// (BM_WindowBoardTickMovedWide, as BM_WindowBoardTickMoved above; its
// settled_median_ms holds the listing).

constexpr std::size_t WIDE_NOTES = 100000;
constexpr std::size_t WIDE_FOLDERS = 100;

std::filesystem::path wide_note(const std::filesystem::path& root, std::size_t n)
{
    return root / ("Folder " + std::to_string(n % WIDE_FOLDERS)) / ("Note " + std::to_string(n) + ".md");
}

std::string wide_note_text(std::size_t n, bool done)
{
    std::string text = "# Note " + std::to_string(n)
        + "\n\nA paragraph of the note, long enough to read like one, with a few words more.\n\n";
    if (n < TASKS)
        text += std::string(done ? "- [x] " : "- [ ] ") + "Task " + std::to_string(n) + " of note " + std::to_string(n)
            + "\n";
    return text;
}

std::filesystem::path wide_notebook()
{
    const std::filesystem::path root = bench_support::scratch_folder(BOARD_NAME) / "Wide";
    if (!std::filesystem::exists(root)) {
        for (std::size_t f = 0; f < WIDE_FOLDERS; ++f)
            std::filesystem::create_directories(root / ("Folder " + std::to_string(f)));
        for (std::size_t n = 0; n < WIDE_NOTES; ++n)
            std::ofstream(wide_note(root, n), std::ios::binary) << wide_note_text(n, false);
        // Past the kept listing's coarse step, so that it may keep them.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }
    return std::filesystem::canonical(root);
}

// The note's task ticked (or unticked), the file replaced whole.
void tick_wide_note(const std::filesystem::path& root, std::size_t n, bool done)
{
    const std::filesystem::path file = wide_note(root, n);
    const std::filesystem::path written = file.string() + ".new";
    std::ofstream(written, std::ios::binary) << wide_note_text(n, done);
    std::filesystem::rename(written, file);
}

// How the listing after each tick learns of it: it reads every note
// (Full), walks the tree for the stamps that changed (Kept), or is told the
// note written (Named, as the board's tick names it).
enum class Relist { Full, Kept, Named };
// For the named listing: the list it replaces let go of before the next
// change (Reused: the kept listing brings the list before the last one up
// to date in place), or still held then, so that each new list is a copy
// of the kept one (Copied, the road before lists were reused). With rows,
// the board's evaluator (as a window evaluates; list layout, the default
// view) makes the new rows from the new list and its change (rows_ms),
// beside the view's evaluation alone of the same list (evaluation_ms,
// untimed) and the listing alone (list_ms).
enum class Holding { Reused, Copied };
enum class RelistRows { No, Yes };

void relist(benchmark::State& state, Relist road, Holding holding = Holding::Reused, RelistRows board = RelistRows::No)
{
    const bool kept = road != Relist::Full;
    namespace task_service = tavrik_core::task_service;
    using tavrik_desktop::workspace::is_task_list_document;
    const std::filesystem::path root = wide_notebook();
    auto notebook = tavrik_notebook::Notebook::open(root);
    if (!notebook) {
        state.SkipWithError("the notebook did not open");
        return;
    }
    const task_service::ListingScope scope { std::move(notebook).value(), std::nullopt };
    task_service::ListingCache cache;
    std::shared_ptr<const std::vector<TaskReference>> before;
    // The listing before the first change, as the board has it.
    if (road == Relist::Named)
        cache.ask_walk();
    auto first = task_service::list_kept(scope, cache, is_task_list_document);
    if (!first || first->tasks->size() != TASKS) {
        state.SkipWithError("the tasks were not listed");
        return;
    }
    before = first->tasks;
    first = task_service::KeptListing {};
    // The board's evaluation of each list, as a window's tasks section has
    // it (all notebooks off, so that the open notebook's tasks are its own).
    TaskView view = TaskView::defaults();
    view.all_notebooks = false;
    tavrik_common::local_time::Zone zone;
    task_ink::Toggles toggles;
    BoardEvaluator evaluator;
    const auto board_input = [&](const std::vector<TaskReference>& tasks, const task_service::ListChange& change) {
        BoardInput input;
        input.tasks = tasks;
        input.tasks_change = change;
        input.view = &view;
        input.zone = &zone;
        input.unix_now = 1773489600;
        input.open_root = root;
        input.toggles = &toggles;
        return input;
    };
    if (board == RelistRows::Yes)
        benchmark::DoNotOptimize(
            evaluator.evaluate(board_input(*before, {}), { before }, BoardEvaluator::Rights::Same));
    std::size_t n = 0;
    std::size_t files_read = 0;
    std::size_t head = 0;
    double list_ms = 0;
    double rows_ms = 0;
    double evaluation_ms = 0;
    using clock = std::chrono::steady_clock;
    std::shared_ptr<const std::vector<TaskReference>> replaced;
    // The list before the replaced one, while Copied holds it.
    std::shared_ptr<const std::vector<TaskReference>> held;
    for (auto _ : state) {
        state.PauseTiming();
        // A different task each time, each ticked and then unticked.
        const std::size_t note = (n / 2 * 7919) % TASKS;
        tick_wide_note(root, note, n % 2 == 0);
        ++n;
        state.ResumeTiming();
        const auto start = clock::now();
        if (road == Relist::Named) {
            const auto written = tavrik_notebook::NotebookPath::make(wide_note(root, note).lexically_relative(root));
            cache.ask(task_service::NamedChanges { { written.value() }, {} });
        }
        task_service::ListChange change;
        if (kept) {
            auto listed = task_service::list_kept(scope, cache, is_task_list_document);
            if (!listed) {
                state.SkipWithError(listed.error().message().c_str());
                return;
            }
            files_read = listed->files_read;
            head = listed->change.head;
            if (listed->walked != (road == Relist::Kept)) {
                state.SkipWithError("the listing did not take its road");
                return;
            }
            change = listed->change;
            replaced = std::exchange(before, listed->tasks);
        } else {
            std::set<tavrik_notebook::NotebookPath> lists;
            task_service::PlaceIndex places;
            auto listed = task_service::list_with_documents(scope,
                [&](const tavrik_notebook::NotebookPath& path, std::string_view text) {
                    if (is_task_list_document(path, text))
                        lists.insert(path);
                },
                {}, &places);
            if (!listed) {
                state.SkipWithError(listed.error().message().c_str());
                return;
            }
            change = task_service::list_change(before, *listed);
            head = change.head;
            files_read = WIDE_NOTES;
            replaced = std::exchange(
                before, std::make_shared<const std::vector<TaskReference>>(std::move(listed).value()));
        }
        const auto listed_at = clock::now();
        list_ms += std::chrono::duration<double, std::milli>(listed_at - start).count();
        if (board == RelistRows::Yes) {
            KeyedRows rows = evaluator.evaluate(board_input(*before, change), { before }, BoardEvaluator::Rights::Same);
            rows_ms += std::chrono::duration<double, std::milli>(clock::now() - listed_at).count();
            state.PauseTiming();
            if (evaluator.last_road() != BoardEvaluator::Road::Changed) {
                state.SkipWithError("the evaluator evaluated the whole list");
                return;
            }
            rows = KeyedRows {};
            const auto alone = clock::now();
            benchmark::DoNotOptimize(view.shown(*before, 1773489600, zone));
            evaluation_ms += std::chrono::duration<double, std::milli>(clock::now() - alone).count();
            state.ResumeTiming();
        }
        state.PauseTiming();
        // The list replaced is let go of outside the timing, as the window
        // frees it on the pool; Copied keeps it until the next change is listed.
        if (holding == Holding::Copied)
            held = std::move(replaced);
        replaced.reset();
        const std::string title = "Task " + std::to_string(note) + " of note " + std::to_string(note);
        const auto found = std::find_if(
            before->begin(), before->end(), [&](const TaskReference& task) { return task.title == title; });
        if (before->size() != TASKS || found == before->end() || found->completed != (n % 2 == 1)) {
            state.SkipWithError("the listing did not follow the change");
            return;
        }
        state.ResumeTiming();
    }
    const double steps = double(std::max<std::size_t>(n, 1));
    state.counters["files_read"] = double(files_read);
    state.counters["change_head"] = double(head);
    state.counters["list_ms"] = list_ms / steps;
    if (board == RelistRows::Yes) {
        state.counters["rows_ms"] = rows_ms / steps;
        state.counters["evaluation_ms"] = evaluation_ms / steps;
    }
}

void BM_RelistFull(benchmark::State& state) { relist(state, Relist::Full); }
void BM_RelistKept(benchmark::State& state) { relist(state, Relist::Kept); }
void BM_RelistNamed(benchmark::State& state) { relist(state, Relist::Named); }
void BM_RelistNamedCopied(benchmark::State& state) { relist(state, Relist::Named, Holding::Copied); }
void BM_RelistNamedRows(benchmark::State& state) { relist(state, Relist::Named, Holding::Reused, RelistRows::Yes); }
void BM_RelistNamedRowsCopied(benchmark::State& state)
{
    relist(state, Relist::Named, Holding::Copied, RelistRows::Yes);
}
BENCHMARK(BM_RelistFull)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_RelistKept)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_RelistNamed)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_RelistNamedCopied)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_RelistNamedRows)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_RelistNamedRowsCopied)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_WindowBoardTickMovedWide(benchmark::State& state) { tick(state, true, wide_notebook()); }
BENCHMARK(BM_WindowBoardTickMovedWide)->Unit(benchmark::kMillisecond)->Iterations(1);

// ----- The quick add line of a window on the notebook's Tasks.md of
// 50,000 tasks (in a folder of its own, written anew each run, since the
// adds write it), the listings and the task writes on their real background
// executors: the time the input's Return takes on the UI thread per added
// task (median and slowest of ten; quick_add_median_ms, quick_add_max_ms), then until the list's
// tasks hold the new one (listed_median_ms), with the longest UI-thread
// stall from each add until then (stall_ms; stall_own_ms less the waits for
// a processor the loaded machine made). Goal: under 16 ms.

void BM_WindowQuickAdd(benchmark::State& state)
{
    using namespace tavrik_desktop::workspace;
    std::filesystem::remove_all(bench_support::scratch_folder(BOARD_NAME) / "QuickAdd");
    WorkspacePorts ports;
    ports.after = [](std::chrono::milliseconds, std::function<void()>) { return PendingTask(); };
    ports.preferences_path = [] { return std::optional(bench_support::preferences_file(BOARD_NAME)); };
    ports.system_locale = [] { return QStringLiteral("pl_PL"); };
    install_writes(ports);
    WindowWiring wiring;
    wiring.ports = std::move(ports);
    auto w = Workspace::create(
        WindowTarget { WindowTarget::Main { tasks_notebook("QuickAdd"), false } }, false, std::move(wiring));
    using clock = std::chrono::steady_clock;
    const auto wait_until = [](const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto end = clock::now() + limit;
        while (!done() && clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        return done();
    };
    const auto settled = [&] {
        return !tasks_loading(*w) && !navigation::refreshing(*w) && !navigation::walking(*w)
            && !document_tasks_pending(*w);
    };
    if (!w->session
        || !w->session->navigate(
            tavrik_core::Selection::Document { tavrik_notebook::NotebookPath::make("Tasks.md").value() })) {
        state.SkipWithError("Tasks.md did not open");
        return;
    }
    refresh_document_tasks(*w);
    if (!wait_until([&] { return settled() && w->document_tasks.size() == TASKS; }, std::chrono::seconds(120))) {
        state.SkipWithError("the tasks were not listed");
        return;
    }
    bench_support::UiStallProbe probe;
    std::vector<double> added_ms;
    std::vector<double> listed_ms;
    double stall = 0;
    double stall_own = 0;
    for (auto _ : state) {
        for (int n = 0; n < 10; ++n) {
            const std::string title = "Nowe zadanie " + std::to_string(n);
            w->quick_task_input->set_text(QString::fromStdString(title));
            const std::size_t before = w->document_tasks.size();
            probe.restart();
            const auto start = clock::now();
            // Return in the input, as the window hears it.
            w->quick_task_input->press_enter(false);
            added_ms.push_back(std::chrono::duration<double, std::milli>(clock::now() - start).count());
            if (w->error) {
                state.SkipWithError(w->error->c_str());
                return;
            }
            if (!wait_until([&] { return settled() && w->document_tasks.size() == before + 1; },
                    std::chrono::seconds(60))) {
                state.SkipWithError("the added task was not listed");
                return;
            }
            listed_ms.push_back(std::chrono::duration<double, std::milli>(clock::now() - start).count());
            stall = std::max(stall, probe.longest_ms());
            stall_own = std::max(stall_own, probe.longest_own_ms());
        }
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    state.counters["quick_add_median_ms"] = median(added_ms);
    state.counters["quick_add_max_ms"] = *std::max_element(added_ms.begin(), added_ms.end());
    state.counters["listed_median_ms"] = median(listed_ms);
    state.counters["stall_ms"] = stall;
    state.counters["stall_own_ms"] = stall_own;
}
BENCHMARK(BM_WindowQuickAdd)->Unit(benchmark::kMillisecond)->Iterations(1);

// ----- A row menu's tick and an inspector's save in the same window, as the
// user makes them: the row's menu built as a right press builds it and its
// "done" action triggered; the inspector panel of a task chosen on the
// board, its title changed and its save button clicked. Twelve of each on
// different open tasks: the longest UI-thread stall (bench/ui_stall.h)
// from the action until its write and the listing after it have been
// taken in (stall_ms), and that whole time (settled_median_ms). Goal: no
// stall over 16 ms.

void edit(benchmark::State& state, bool menu)
{
    using namespace tavrik_desktop::workspace;
    namespace task_menu = view::task_menu;
    task_ink::override_reduced_motion(true);
    auto made = tick_window(state);
    if (!made)
        return;
    Workspace& w = *made->w;
    QWidget window;
    bench_support::UiStallProbe probe;
    std::vector<double> settled_ms;
    double stall = 0;
    for (auto _ : state) {
        for (int n = 0; n < 12; ++n) {
            const auto open = std::find_if(w.tasks.begin(), w.tasks.end(), [](const TaskReference& t) { return !t.completed; });
            if (open == w.tasks.end()) {
                state.SkipWithError("no open task");
                return;
            }
            const TaskReference task = *open;
            const auto version = w.task_listing.version;
            QMenu* popup = nullptr;
            std::unique_ptr<QWidget> inspector;
            QAction* done = nullptr;
            QPushButton* save = nullptr;
            if (menu) {
                popup = task_menu::build_task_menu(task_menu::task_menu(w, task, false), w, window, QPoint());
                for (QAction* action : popup->actions())
                    if (action->data().toInt() == int(task_menu::TaskCommand::ToggleCompletion))
                        done = action;
            } else {
                select_task(w, task);
                inspector.reset(view::task_inspector::task_inspector(w, false));
                inspector->resize(360, 800);
                inspector->show();
                QCoreApplication::processEvents();
                w.inspector.title_input->set_text(QString::fromStdString(task.title + " (zmienione)"));
                save = inspector->findChild<QPushButton*>(QStringLiteral("save-task"));
            }
            if (!done && !save) {
                state.SkipWithError("no action to take");
                return;
            }
            probe.restart();
            const auto start = steady::now();
            if (done)
                done->trigger();
            else
                QTest::mouseClick(save, Qt::LeftButton);
            if (!wait_until([&] { return w.task_listing.version != version && settled(w); }, std::chrono::seconds(60))) {
                state.SkipWithError("the listing after the change did not come");
                return;
            }
            settled_ms.push_back(std::chrono::duration<double, std::milli>(steady::now() - start).count());
            stall = std::max(stall, probe.longest_ms());
            if (w.error) {
                state.SkipWithError(w.error->c_str());
                return;
            }
            delete popup;
            inspector.reset();
            QTest::qWait(100);
        }
    }
    std::sort(settled_ms.begin(), settled_ms.end());
    state.counters["settled_median_ms"] = settled_ms[settled_ms.size() / 2];
    state.counters["stall_ms"] = stall;
    task_ink::override_reduced_motion(std::nullopt);
}

// ----- The inspector's save on the roads that end in save_task: Ctrl+S
// (save_from_ui) in the window of the ticks above, a single-task window's
// close (close_from_ui) and its autosave (the delayed save its drawing
// schedules, its delay's action run at once), each window over the same
// notebook of 50,000 tasks (a folder of their own, since the saves write
// it). Per road, eight saves of different tasks with a changed title: the
// time the command takes on the UI thread (median and slowest; save_median_ms,
// save_max_ms), the longest UI-thread stall (bench/ui_stall.h) from the
// command until the title is in the task's file and the window's listing
// after it has been taken in (stall_ms; stall_own_ms less the waits for a
// processor), and that whole time
// (settled_median_ms); for the close, until the window may close. Goal: no
// stall over 16 ms.

enum class SaveRoad : std::uint8_t { CtrlS, TaskWindowClose, TaskWindowAutosave };

// The task's note holds `title`.
bool note_has_title(const TaskReference& task, const std::string& title)
{
    std::ifstream in(task.root / task.document.as_path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find(title) != std::string::npos;
}

void save_road(benchmark::State& state, SaveRoad road)
{
    using namespace tavrik_desktop::workspace;
    task_ink::override_reduced_motion(true);
    const char* folder = road == SaveRoad::CtrlS ? "CtrlS" : "TaskWindow";
    // Written anew each run: the saves give the legacy lines their ids.
    std::filesystem::remove_all(bench_support::scratch_folder(BOARD_NAME) / folder);
    auto made = tick_window(state, folder);
    if (!made)
        return;
    Workspace& main = *made->w;
    bench_support::UiStallProbe probe;
    std::vector<double> command_ms;
    std::vector<double> settled_ms;
    double stall = 0;
    double stall_own = 0;
    std::size_t picked = 0;
    for (auto _ : state) {
        for (int n = 0; n < 8; ++n) {
            // A task with an id (a file of its own) that no save here changed.
            std::optional<TaskReference> found;
            for (std::size_t i = picked; i < main.tasks.size() && !found; ++i)
                if (!main.tasks[i].completed && !main.tasks[i].positional()) {
                    found = main.tasks[i];
                    picked = i + 1;
                }
            if (!found) {
                // Legacy lines get their ids with their first save: tick one.
                for (std::size_t i = picked; i < main.tasks.size() && !found; ++i)
                    if (!main.tasks[i].completed) {
                        found = main.tasks[i];
                        picked = i + 1;
                    }
            }
            if (!found) {
                state.SkipWithError("no open task");
                return;
            }
            const std::string title = found->title + " (zmienione " + std::to_string(n) + ")";
            std::unique_ptr<Workspace> window;
            Workspace* w = &main;
            std::function<void()> delayed;
            bool close_granted = false;
            if (road != SaveRoad::CtrlS) {
                auto session = task_actions::task_window_session(*found, false);
                if (!session) {
                    state.SkipWithError("the task window's notebook did not open");
                    return;
                }
                WorkspacePorts ports;
                ports.after = [&delayed](std::chrono::milliseconds delay, std::function<void()> action) {
                    if (delay == task_actions::TASK_WINDOW_SAVE_DELAY)
                        delayed = std::move(action);
                    return PendingTask();
                };
                ports.system_locale = [] { return QStringLiteral("pl_PL"); };
                ports.close_window = [&close_granted] { close_granted = true; };
                install_writes(ports);
                WindowWiring wiring;
                wiring.ports = std::move(ports);
                window = Workspace::create(WindowTarget { WindowTarget::Task { std::move(session).value(), *found,
                                               QString::fromStdString(found->title), std::nullopt } },
                    true, std::move(wiring));
                w = window.get();
                if (!wait_until([&] { return settled(*w) && w->inspector.selected_task; }, std::chrono::seconds(120))) {
                    state.SkipWithError("the task window did not show its task");
                    return;
                }
            } else {
                select_task(main, *found);
            }
            if (road == SaveRoad::CtrlS && !main.inspector.selected_task) {
                state.SkipWithError("the inspector did not take the task");
                return;
            }
            w->inspector.title_input->set_text(QString::fromStdString(title));
            if (road == SaveRoad::TaskWindowAutosave) {
                task_actions::schedule_task_window_save(*w);
                if (!delayed) {
                    state.SkipWithError("no autosave was scheduled");
                    return;
                }
            }
            const auto version = w->task_listing.version;
            QCoreApplication::processEvents();
            probe.restart();
            const auto start = steady::now();
            if (road == SaveRoad::CtrlS)
                save_from_ui(main);
            else if (road == SaveRoad::TaskWindowClose)
                close_granted = close_from_ui(*w) || close_granted;
            else
                delayed();
            command_ms.push_back(std::chrono::duration<double, std::milli>(steady::now() - start).count());
            const auto done = [&] {
                if (road == SaveRoad::TaskWindowClose && !close_granted)
                    return false;
                // The file is read last, once: it is a long one.
                return w->task_listing.version != version && settled(*w) && note_has_title(*found, title);
            };
            if (!wait_until(done, std::chrono::seconds(60))) {
                state.SkipWithError(("the save did not land: " + w->error.value_or("")).c_str());
                return;
            }
            settled_ms.push_back(std::chrono::duration<double, std::milli>(steady::now() - start).count());
            stall = std::max(stall, probe.longest_ms());
            stall_own = std::max(stall_own, probe.longest_own_ms());
            if (w->error) {
                state.SkipWithError(w->error->c_str());
                return;
            }
            window.reset();
            QTest::qWait(100);
        }
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    state.counters["save_median_ms"] = median(command_ms);
    state.counters["save_max_ms"] = *std::max_element(command_ms.begin(), command_ms.end());
    state.counters["settled_median_ms"] = median(settled_ms);
    state.counters["stall_ms"] = stall;
    state.counters["stall_own_ms"] = stall_own;
    task_ink::override_reduced_motion(std::nullopt);
}

void BM_WindowCtrlSSave(benchmark::State& state) { save_road(state, SaveRoad::CtrlS); }
void BM_WindowTaskWindowClose(benchmark::State& state) { save_road(state, SaveRoad::TaskWindowClose); }
void BM_WindowTaskWindowAutosave(benchmark::State& state) { save_road(state, SaveRoad::TaskWindowAutosave); }
BENCHMARK(BM_WindowCtrlSSave)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WindowTaskWindowClose)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WindowTaskWindowAutosave)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_WindowMenuTick(benchmark::State& state) { edit(state, true); }
void BM_WindowInspectorSave(benchmark::State& state) { edit(state, false); }
BENCHMARK(BM_WindowMenuTick)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WindowInspectorSave)->Unit(benchmark::kMillisecond)->Iterations(1);

// 1,000 steps of 120 px; each frame painted into an image. Reports the
// slowest frame and the 95th percentile.
void scroll(benchmark::State& state, TaskListLayout layout, bool empty)
{
    Board board;
    BoardModel model;
    if (!empty)
        model.set_rows(board.rows(layout));
    BoardView view;
    view.set_layout(layout);
    view.resize(1280, 800);
    view.set_board_model(&model);
    view.show();
    QImage image(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> frames;
    for (auto _ : state) {
        frames.clear();
        view.verticalScrollBar()->setValue(0);
        for (int i = 0; i < 1000; ++i) {
            const auto start = std::chrono::steady_clock::now();
            view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() + 120);
            image.fill(Qt::white);
            view.viewport()->render(&image);
            frames.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }
    std::sort(frames.begin(), frames.end());
    state.counters["max_ms"] = frames.back();
    state.counters["p95_ms"] = frames[frames.size() * 95 / 100];
}
void BM_ScrollList(benchmark::State& state) { scroll(state, TaskListLayout::List, false); }
void BM_ScrollTable(benchmark::State& state) { scroll(state, TaskListLayout::Table, false); }
void BM_ScrollCards(benchmark::State& state) { scroll(state, TaskListLayout::Cards, false); }
void BM_ScrollEmptyViewport(benchmark::State& state) { scroll(state, TaskListLayout::List, true); }
BENCHMARK(BM_ScrollList)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ScrollTable)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ScrollCards)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ScrollEmptyViewport)->Unit(benchmark::kMillisecond)->Iterations(1);

// The share of the viewport its paint events covered, until cleared.
struct PaintedShare final : QObject {
    QWidget* viewport;
    double pixels = 0;
    int paints = 0;

    explicit PaintedShare(QWidget* watched) : viewport(watched) { viewport->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            const QRect r = static_cast<QPaintEvent*>(event)->region().boundingRect();
            pixels += double(r.width()) * r.height();
            ++paints;
        }
        return false;
    }
    double share() const
    {
        return paints ? pixels / (double(paints) * viewport->width() * viewport->height()) : 0;
    }
};

// One frame while a completion's ink draws its check and strike (before
// the rows slide): the ink's frame, then the view told, and the paint that
// follows as the event loop delivers it, which covers the inked row alone
// ("painted_share" of the viewport per paint). BM_InkFrameWholeViewport
// beside it paints the whole viewport per frame, as every frame did before.
void ink_frame(benchmark::State& state, bool whole_viewport)
{
    Board board;
    task_ink::CompletionInk ink;
    const task_ink::Instant start = task_ink::Instant {} + std::chrono::hours(1);
    ink.toggles.emplace(task_ink::TaskKey { board.tasks[3].root, board.tasks[3].id }, task_ink::ToggleInk { start, true });
    board.toggles = ink.toggles;
    BoardModel model;
    model.set_rows(board.rows(TaskListLayout::List, start));
    BoardView view;
    view.resize(1280, 800);
    view.set_board_model(&model);
    view.show();
    QTest::qWaitForWindowExposed(&view);
    QCoreApplication::processEvents();
    QImage image(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    PaintedShare painted(view.viewport());
    int ms = 0;
    for (auto _ : state) {
        const task_ink::Instant now = start + std::chrono::milliseconds(ms++ % 300);
        benchmark::DoNotOptimize(ink.frame(now));
        view.set_ink(&ink, now);
        if (whole_viewport)
            view.viewport()->render(&image);
        else
            QCoreApplication::processEvents();
    }
    state.counters["painted_share"] = painted.share();
    state.counters["paints_per_frame"] = double(painted.paints) / double(state.iterations());
}
void BM_InkFrame(benchmark::State& state) { ink_frame(state, false); }
void BM_InkFrameWholeViewport(benchmark::State& state) { ink_frame(state, true); }
BENCHMARK(BM_InkFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InkFrameWholeViewport)->Unit(benchmark::kMicrosecond);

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
