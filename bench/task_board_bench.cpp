// The board runs TaskView::shown and group on every redraw of the task list:
// 50,000 tasks in five notebooks, custom fields on a tenth, a two-term query
// and a status criterion, once per sort. Beside it in the same run: building
// the 50,000 TaskFacts alone and PreparedFilter::matches alone. Goal: under
// 50 ms for every sort. And the same views through the board's evaluator,
// as a window's tasks section board runs them on its background executor
// when the filter changes: its rows over the same 50,000 tasks after the
// other view's, once per sort (goal: under 50 ms).
//
// The board file: TaskBoard::load and store_task_board of a board with 500
// documents and 200 saved views, beside preferences::save_json of the same
// JSON. Goal: under 10 ms each.
#include "tavrik_common/local_time.h"
#include "tavrik_core/task_service.h"
#include "tavrik_desktop/preferences/state_file.h"
#include "tavrik_desktop/workspace/task_board/commands.h"
#include "tavrik_desktop/workspace/task_board/evaluation.h"
#include "tavrik_desktop/workspace/view/task_list/evaluator.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::task_board;
using tavrik_common::local_time::Zone;
using tavrik_markdown::task_file::PropertyKind;
using tavrik_markdown::task_file::TaskProperty;
using tavrik_markdown::task_filters::PreparedFilter;

namespace {

// BM_PreparedFilterMatches reserves its facts by this count too, so it has to stay the length of
// the list make_tasks builds.
constexpr std::size_t TASKS = 50'000;
// Unix seconds for 15 June 2025, 15:06:40 UTC. The due dates in make_tasks run from 10 to 27 June,
// so they fall on both sides of it; move the two together.
constexpr std::int64_t NOW = 1'750'000'000;

const Zone& warsaw()
{
    // The lookup's result is dereferenced unchecked, so the zone name has to be known on the
    // machine that runs this. The static keeps it to one lookup per process.
    static const Zone zone = *Zone::named("Europe/Warsaw");
    return zone;
}

std::vector<TaskReference> make_tasks()
{
    // The fixed seed repeats the same tasks on every run, which keeps timings comparable. Each
    // value takes the next draw, so adding, removing or reordering a draw changes all the tasks
    // after it.
    std::mt19937 random(7);
    const char* words[] = { "zamówić", "papier", "faktura", "spotkanie", "Kraków", "raport", "budżet", "call",
        "Review", "draft", "Ärger", "invoice" };
    std::vector<TaskReference> tasks;
    tasks.reserve(TASKS);
    for (std::size_t i = 0; i < TASKS; ++i) {
        TaskReference task;
        task.root = "/home/anna/Notebook " + std::to_string(i % 5);
        task.id = "tsk_" + std::to_string(i);
        for (int k = 0; k < 4; ++k)
            task.title += std::string(k ? " " : "") + words[random() % std::size(words)];
        // 300 is a multiple of 5, so a note number stays within one notebook: tasks 7 and 307 both
        // land in notatka-7 of Notebook 2. That makes 300 distinct notes, 60 per notebook, for the
        // grouping by note.
        task.document = tavrik_notebook::NotebookPath::make(std::string_view("Projekty/notatka-" + std::to_string(i % 300) + ".md"))
                            .value();
        // About two thirds get notes, and these repeat the title, so a title word of the query is
        // found in the notes as well.
        task.notes = random() % 3 ? "Notes about " + task.title : "";
        // About a third each: a bare date, a date with time and offset, and no due date, so that
        // sorting and the facts meet all three forms.
        switch (random() % 3) {
        case 0: task.due = "2025-06-" + std::to_string(10 + random() % 18); break;
        case 1: task.due = "2025-06-1" + std::to_string(random() % 10) + "T10:30:00+02:00"; break;
        default: break;
        }
        task.completed = random() % 4 == 0;
        // Multiples of 10 are multiples of 5 too, so all 5,000 tasks with this field are in
        // Notebook 0.
        if (i % 10 == 0) {
            TaskProperty cost;
            cost.id = "prop_cost";
            cost.name = "Koszt";
            cost.kind = PropertyKind::Number;
            cost.value = static_cast<double>(random() % 10000) / 100.0;
            task.properties = { cost };
        }
        tasks.push_back(std::move(task));
    }
    return tasks;
}

const std::vector<TaskReference>& tasks()
{
    // Built on the first call and kept until exit, so references and pointers into the list stay
    // valid across benchmarks.
    static const std::vector<TaskReference> made = make_tasks();
    return made;
}

// Only the sort varies between runs; query, status and grouping are fixed, so a difference between
// two runs of one benchmark comes from the sort.
TaskView measured_view(Sort sort)
{
    TaskView view = TaskView::defaults();
    view.filter.query = "papier -call";
    view.filter.status = "open";
    view.sort = sort;
    view.group = Group::Note;
    return view;
}

void BM_ShownAndGroup(benchmark::State& state)
{
    const Sort sort = SORTS[state.range(0)];
    const TaskView view = measured_view(sort);
    state.SetLabel(std::string(word(sort)));
    for (auto _ : state) {
        auto shown = view.shown(tasks(), NOW, warsaw());
        // Summing the key sizes uses the result of each group call, so the compiler cannot drop
        // the calls.
        std::size_t keys = 0;
        for (const auto* task : shown)
            keys += group(view, *task).size();
        benchmark::DoNotOptimize(keys);
    }
}
// DenseRange includes both ends, giving six runs that index SORTS from 0 to 5. A sort added to
// SORTS is measured only once this bound grows, and large_board's i % 6 with it.
BENCHMARK(BM_ShownAndGroup)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// The filter changed back and forth on the board of all tasks: each
// evaluation has a view other than the last one's, over the same list.
void BM_FilterChangeEvaluator(benchmark::State& state)
{
    namespace task_list = tavrik_desktop::workspace::view::task_list;
    const Sort sort = SORTS[state.range(0)];
    state.SetLabel(std::string(word(sort)));
    // Copied once before the timing. Each evaluation gets the same list and a share in its
    // ownership, so the view is the only thing that changes between iterations.
    const auto list = std::make_shared<const std::vector<TaskReference>>(tasks());
    TaskView views[2] = { measured_view(sort), measured_view(sort) };
    views[1].filter.query = "faktura";
    task_list::BoardEvaluator evaluator;
    std::size_t step = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        task_list::BoardInput input;
        input.tasks = *list;
        // Steps 0, 1, 2 take "papier -call", "faktura", "papier -call". The input holds only a
        // pointer, so the views have to outlive the evaluation.
        input.view = &views[step++ % 2];
        input.zone = &warsaw();
        input.unix_now = NOW;
        input.open_root = std::filesystem::path("/home/anna/Notebook 0");
        // Overwritten each time, so the rows counter reports the last view evaluated: "faktura"
        // after an even number of iterations, the other after an odd one.
        rows = evaluator.evaluate(input, { list }, task_list::BoardEvaluator::Rights::Same).rows.rows.size();
        benchmark::DoNotOptimize(rows);
    }
    // An evaluation that reused earlier rows would time something else, so the run is reported as
    // an error. Only the last iteration's road is looked at.
    if (evaluator.last_road() != task_list::BoardEvaluator::Road::Whole)
        state.SkipWithError("the evaluator did not evaluate the whole list");
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_FilterChangeEvaluator)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_BuildFacts(benchmark::State& state)
{
    for (auto _ : state) {
        std::size_t size = 0;
        for (const auto& task : tasks())
            size += task_facts(task, warsaw()).title.size();
        benchmark::DoNotOptimize(size);
    }
}
BENCHMARK(BM_BuildFacts)->Unit(benchmark::kMillisecond);

void BM_PreparedFilterMatches(benchmark::State& state)
{
    // The facts, the prepared filter and the time bounds are all made before the loop, which
    // leaves only the matching in the timing.
    std::vector<TaskFacts> facts;
    facts.reserve(TASKS);
    for (const auto& task : tasks())
        facts.push_back(task_facts(task, warsaw()));
    const PreparedFilter prepared(measured_view(Sort::Source).filter);
    const TimeBounds bounds = time_bounds(NOW, warsaw());
    for (auto _ : state) {
        std::size_t kept = 0;
        for (const auto& f : facts)
            kept += prepared.matches(f, bounds);
        benchmark::DoNotOptimize(kept);
    }
}
BENCHMARK(BM_PreparedFilterMatches)->Unit(benchmark::kMillisecond);

// ----- The board file.

TaskBoard large_board()
{
    TaskBoard board;
    for (int i = 0; i < 200; ++i) {
        TaskView view = measured_view(SORTS[i % 6]);
        view.filter.context = "/home/anna/Notebook " + std::to_string(i % 5);
        board.own.save_named("Widok " + std::to_string(i), view);
    }
    for (int i = 0; i < 500; ++i) {
        // Each path is distinct, as i is in the file name: 7 gives Notebook 2/Listy/Zadania 7.md.
        // These are keys only; no such files are created here.
        FilterSet& set = board.filters_mut(
            fs::path("/home/anna/Notebook " + std::to_string(i % 5)) / ("Listy/Zadania " + std::to_string(i) + ".md"));
        set.layout = i % 2 ? TaskListLayout::Table : TaskListLayout::List;
        set.current = measured_view(SORTS[i % 6]);
    }
    return board;
}

struct Folder {
    fs::path path;
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "task-board-bench-XXXXXX").string();
        // mkdtemp writes the generated name over the X's in place, so it needs a writable buffer,
        // and the path is taken from it only afterwards.
        if (!::mkdtemp(pattern.data()))
            std::abort();
        path = pattern;
    }
    ~Folder()
    {
        // The overload with an error code reports a failed removal instead of throwing, since an
        // exception leaving a destructor would end the program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const Folder& folder()
{
    static const Folder made;
    return made;
}

void BM_SaveJson(benchmark::State& state)
{
    // Serialised before the loop, so the timing covers save_json alone, writing the same file
    // again each time.
    const tavrik_common::Json json = large_board().to_json();
    const fs::path file = folder().path / "save-json.json";
    for (auto _ : state)
        if (!tavrik_desktop::preferences::save_json(file, json)) {
            state.SkipWithError("save_json failed");
            return;
        }
}
BENCHMARK(BM_SaveJson)->Unit(benchmark::kMillisecond);

void BM_LoadBoard(benchmark::State& state)
{
    const fs::path file = folder().path / "load" / "task-views.json";
    // Written once through the board's own save, so that load reads the format the program writes.
    if (!large_board().save(file)) {
        state.SkipWithError("the board could not be written");
        return;
    }
    for (auto _ : state) {
        auto board = TaskBoard::load(file);
        if (!board) {
            state.SkipWithError(board.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(board->documents.size());
    }
}
BENCHMARK(BM_LoadBoard)->Unit(benchmark::kMillisecond);

void ensure_application()
{
    // QCoreApplication keeps referring to argc and argv for its whole life, so they are static. Qt
    // allows one application object per process, hence the check for an existing instance.
    static int argc = 1;
    static char name[] = "task_board_bench";
    static char* argv[] = { name, nullptr };
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

void BM_StoreTaskBoard(benchmark::State& state)
{
    ensure_application();
    WorkspacePorts ports;
    // Drops the delayed action, so no timer work runs between or during the timed stores.
    ports.after = [](std::chrono::milliseconds, std::function<void()>) { return PendingTask(); };
    ports.system_locale = [] { return QStringLiteral("en_US"); };
    const fs::path preferences = folder().path / "store" / "preferences.json";
    ports.preferences_path = [preferences] { return std::optional(preferences); };
    // A window without a notebook: the refresh after the write lists nothing.
    auto workspace = Workspace::create(WindowTarget { WindowTarget::Main { std::nullopt, false } }, false, ports);
    // Built outside the loop; each iteration stores this same board again.
    const TaskBoard board = large_board();
    for (auto _ : state) {
        auto stored = store_task_board(*workspace, board);
        if (!stored) {
            state.SkipWithError(stored.error().message.c_str());
            return;
        }
    }
}
BENCHMARK(BM_StoreTaskBoard)->Unit(benchmark::kMillisecond);

} // namespace
