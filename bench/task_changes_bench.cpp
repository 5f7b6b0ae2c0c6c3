// Task changes across windows (offscreen).
//
// Six windows, each listing the same 50,000 tasks, hear one change of the
// task their inspectors show. Each receiver's own work, matching its
// selected task against the change and finding it again in the refreshed
// list (BM_ReceiverOwnWork, per window): under 1 ms, beside refresh_tasks
// alone (BM_RefreshTasksAlone) and the whole reaction (BM_ReceiveChange),
// both over the six windows, in the same run. Building and comparing the
// task window's draft of a task with 30 fields, done on every draw of a task
// window: under 0.1 ms.
#include "scratch_window.h"

#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/task_actions/task_actions.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using namespace tavrik_desktop::workspace;
namespace fs = std::filesystem;
using tavrik_markdown::task_file::PropertyKind;
using tavrik_markdown::task_file::TaskProperty;

namespace {

const char* NAME = "task-changes-bench";
constexpr int NOTES = 100;
constexpr int TASKS_PER_NOTE = 500;
constexpr int WINDOWS = 6;

fs::path notebook()
{
    const fs::path root = bench_support::scratch_folder(NAME) / "Open";
    if (!fs::exists(root)) {
        fs::create_directories(root);
        for (int note = 0; note < NOTES; ++note) {
            std::ofstream out(root / ("note-" + std::to_string(note) + ".md"));
            out << "# Note " << note << "\n\n";
            for (int task = 0; task < TASKS_PER_NOTE; ++task)
                out << "- [ ] Task " << note << "-" << task << " <!-- tavrik:task {\"v\":3,\"id\":\"tsk_" << note << "_"
                    << task << "\"} -->\n";
        }
    }
    return fs::canonical(root);
}

std::unique_ptr<Workspace> workspace()
{
    bench_support::ensure_application(NAME);
    WorkspacePorts ports;
    ports.after = [](std::chrono::milliseconds, std::function<void()>) { return PendingTask(); };
    ports.preferences_path = [] { return std::optional(bench_support::preferences_file(NAME)); };
    ports.system_locale = [] { return QStringLiteral("pl_PL"); };
    ports.run_in_background = [](BackgroundJob) {};
    // The listing runs in place, so that a refresh's tasks are there when
    // the call returns.
    ports.run_listing = [](BackgroundJob job) {
        if (auto answer = job())
            answer();
    };
    ports.run_walk = [](BackgroundJob) {};
    WindowWiring wiring;
    wiring.ports = std::move(ports);
    return Workspace::create(WindowTarget { WindowTarget::Main { notebook(), false } }, false, std::move(wiring));
}

// Six windows on the notebook, each showing the last listed task (the
// lookup's longest walk) in its inspector, and the change of that task.
struct Windows {
    std::array<std::unique_ptr<Workspace>, WINDOWS> windows;
    TaskChange change;

    Windows()
    {
        for (auto& w : windows) {
            w = workspace();
            if (w->tasks.size() != std::size_t(NOTES * TASKS_PER_NOTE))
                std::abort();
            select_task(*w, w->tasks.back());
        }
        // Another window's change: no receiver is its origin.
        change = TaskChange { { windows[0]->tasks.back() }, 0, false };
    }
};

Windows& windows()
{
    static Windows made;
    return made;
}

void BM_RefreshTasksAlone(benchmark::State& state)
{
    auto& six = windows();
    for (auto _ : state)
        for (auto& w : six.windows)
            refresh_tasks(*w);
}
BENCHMARK(BM_RefreshTasksAlone)->Unit(benchmark::kMillisecond);

void BM_ReceiveChange(benchmark::State& state)
{
    auto& six = windows();
    for (auto _ : state)
        for (auto& w : six.windows)
            task_actions::receive_task_change(*w, six.change);
    for (auto& w : six.windows)
        if (!w->inspector.selected_task)
            state.SkipWithError("the inspector's task was not found again");
}
BENCHMARK(BM_ReceiveChange)->Unit(benchmark::kMillisecond);

void BM_ReceiverOwnWork(benchmark::State& state)
{
    auto& six = windows();
    std::size_t i = 0;
    for (auto _ : state) {
        const Workspace& w = *six.windows[i++ % WINDOWS];
        auto matched = task_actions::changed_selection(w, six.change);
        benchmark::DoNotOptimize(task_actions::find_again(w.tasks, *matched));
    }
}
BENCHMARK(BM_ReceiverOwnWork)->Unit(benchmark::kMicrosecond);

TaskReference task_with_fields()
{
    TaskReference task;
    task.root = notebook();
    task.id = "tsk_fields";
    task.title = "Przygotować raport kwartalny";
    task.document = tavrik_notebook::NotebookPath::make("Tasks.md").value();
    task.due = "2026-03-20T09:30:00+01:00";
    task.notes = "Zebrać **liczby** z działów i opisać _trendy_.";
    const PropertyKind kinds[] = { PropertyKind::Text, PropertyKind::Number, PropertyKind::Date, PropertyKind::Checkbox,
        PropertyKind::Select };
    for (int i = 0; i < 30; ++i) {
        TaskProperty field;
        field.id = "prop_" + std::to_string(1000 + i);
        field.name = "Pole " + std::to_string(i);
        field.kind = kinds[i % 5];
        switch (field.kind) {
        case PropertyKind::Text: field.value = "wartość " + std::to_string(i); break;
        case PropertyKind::Number: field.value = i * 1.5; break;
        case PropertyKind::Date: field.value = "2026-03-1" + std::to_string(i % 10); break;
        case PropertyKind::Checkbox: field.value = i % 2 == 0; break;
        case PropertyKind::Select:
            field.options = { "nowe", "w toku", "gotowe" };
            field.value = "w toku";
            break;
        }
        task.properties.push_back(field);
    }
    return task;
}

void BM_TaskDraftWith30Fields(benchmark::State& state)
{
    auto& w = *windows().windows[0];
    select_task(w, task_with_fields());
    w.inspector.title_input->set_text(QStringLiteral("Przygotować raport kwartalny!"));
    const TaskDraft stored = task_actions::task_draft(w);
    for (auto _ : state) {
        TaskDraft draft = task_actions::task_draft(w);
        benchmark::DoNotOptimize(draft == stored);
    }
}
BENCHMARK(BM_TaskDraftWith30Fields)->Unit(benchmark::kMicrosecond);

} // namespace
