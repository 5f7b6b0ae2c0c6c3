// The task inspector of a task with 30 custom fields (offscreen).
//
// One in-place refresh while the title is typed: under 2 ms, beside a
// refresh of an empty window (BM_EmptyWindowRefresh) in the same run. The
// dirty check with 30 fields: under 0.1 ms. Selecting another task (the
// rows built again and laid out): under 16 ms.
#include "scratch_window.h"

#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/view/task_inspector/inspector.h"
#include "tavrik_desktop/workspace/view/workspace_window.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtWidgets/QLayout>
#include <QtWidgets/QScrollArea>

#include <benchmark/benchmark.h>

#include <filesystem>

using namespace tavrik_desktop::workspace;
namespace fs = std::filesystem;
using tavrik_markdown::task_file::PropertyKind;
using tavrik_markdown::task_file::TaskProperty;

namespace {

const char* NAME = "task-inspector-bench";

fs::path notebook()
{
    const fs::path root = bench_support::scratch_folder(NAME) / "Open";
    // An existing notebook is used as it stands. The creation has to come before canonical below,
    // which throws for a path that does not exist.
    if (!fs::exists(root)) {
        fs::create_directories(root);
        std::ofstream(root / "Tasks.md") << "# Tasks\n";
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
    // This port and the two after it drop their jobs, so no listing or walk runs beside the
    // measured work. The benchmarks hand their tasks to select_task directly instead of taking
    // them from a list.
    ports.run_in_background = [](BackgroundJob) {};
    ports.run_listing = [](BackgroundJob) {};
    ports.run_walk = [](BackgroundJob) {};
    WindowWiring wiring;
    wiring.ports = std::move(ports);
    return Workspace::create(WindowTarget { WindowTarget::Main { notebook(), false } }, false, std::move(wiring));
}

// Tasks made with different ids are otherwise equal, so switching between two of them costs the
// same in both directions.
TaskReference task_with_fields(const char* id)
{
    TaskReference task;
    task.root = notebook();
    task.id = id;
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
        // Six fields of each kind. Field 7 is a Date holding 2026-03-17, field 8 a Checkbox that
        // is on, field 1 a Number holding 1.5.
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

// Members are destroyed in reverse order: the window goes first and takes the inspector, its
// child, with it, while the workspace the inspector was built on still exists.
struct Inspector {
    std::unique_ptr<Workspace> w = workspace();
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QWidget* inspector = nullptr;

    explicit Inspector(const TaskReference& task)
    {
        // The task is selected before the inspector is built, so the panel starts out with the
        // rows of its 30 fields.
        select_task(*w, task);
        inspector = view::task_inspector::task_inspector(*w, false);
        inspector->setParent(window.get());
        window->resize(420, 900);
        // The window has no layout to size its child, so the inspector gets the same size by hand.
        inspector->resize(420, 900);
        window->show();
        lay_out();
    }
    void lay_out() const
    {
        // Activates the pending layout at once. Qt would otherwise leave it to a later event, and
        // the benchmark loops process none, so that work would escape the timing. An inspector
        // that is not a scroll area is left alone.
        if (auto* scroll = qobject_cast<QScrollArea*>(inspector))
            if (scroll->widget() && scroll->widget()->layout())
                scroll->widget()->layout()->activate();
    }
};

void BM_InspectorRefreshWhileTyping(benchmark::State& state)
{
    Inspector view(task_with_fields("tsk_a"));
    // Both differ from the stored title and from each other, so each iteration is a real change to
    // an edited task.
    const QString titles[2] = { QStringLiteral("Przygotować raport kwartalny!"), QStringLiteral("Przygotować raport") };
    int i = 0;
    for (auto _ : state) {
        view.w->inspector.title_input->set_text(titles[i++ % 2]);
        view::task_inspector::refresh_inspector(view.inspector);
    }
}
BENCHMARK(BM_InspectorRefreshWhileTyping)->Unit(benchmark::kMicrosecond);

void BM_EmptyWindowRefresh(benchmark::State& state)
{
    auto w = workspace();
    // Declared after the workspace it refers to, so it is destroyed before it.
    view::WorkspaceWindow window(*w, view::WindowOptions {});
    window.resize(1280, 800);
    window.show();
    for (auto _ : state)
        window.refresh_now();
}
BENCHMARK(BM_EmptyWindowRefresh)->Unit(benchmark::kMicrosecond);

void BM_TaskIsDirtyWith30Fields(benchmark::State& state)
{
    auto w = workspace();
    select_task(*w, task_with_fields("tsk_a"));
    // Field 0 is a Text field holding "wartość 0". It is changed and then put back, so the editor
    // has been used but its value equals the stored one, and a comparison finds no difference
    // there to stop at.
    w->inspector.field_editors[0].input()->set_text(QStringLiteral("zmienione"));
    w->inspector.field_editors[0].input()->set_text(QStringLiteral("wartość 0"));
    for (auto _ : state)
        benchmark::DoNotOptimize(task_is_dirty(*w));
}
BENCHMARK(BM_TaskIsDirtyWith30Fields)->Unit(benchmark::kMicrosecond);

void BM_SelectAnotherTask(benchmark::State& state)
{
    const TaskReference tasks[2] = { task_with_fields("tsk_a"), task_with_fields("tsk_b") };
    Inspector view(tasks[0]);
    // Starts at 1 because the constructor already selected tasks[0]; the first iteration picks
    // tsk_b, and each later one switches again.
    int i = 1;
    for (auto _ : state) {
        select_task(*view.w, tasks[i++ % 2]);
        view::task_inspector::refresh_inspector(view.inspector);
        // Laying out the rebuilt rows belongs to the measured cost, so it is forced inside the
        // loop.
        view.lay_out();
    }
}
BENCHMARK(BM_SelectAnotherTask)->Unit(benchmark::kMillisecond);

} // namespace
