// Opening the filter panel builds the set of (notebook, document) pairs of
// every listed task and, on every redraw, the option lists of its menus:
// 50,000 tasks in 2,000 documents of five notebooks, beside copying the task
// list in the same run. Goal: under 20 ms.
//
// The sidebar asks unsaved_filter on every refresh: a view against 200 saved
// views of the board. Goal: under 1 ms.
//
// The panel itself as a widget, made (polished) and dropped (as on opening, on every
// change of the form and on closing) over 50,000 documents of the open
// notebook, as on a notebook of 100,000 notes with 50,000 tasks; beside it
// the same panel over three documents. Goal: under 16 ms. The panel placed
// as the board places it, beside a shown window under the application's
// style sheet, until it is shown and drawn, staged over turns as the board
// does it beside the same in one go: the longest UI-thread stall
// ("own_stall_ms" without the waits for a processor; run it under Xvfb
// with QT_QPA_PLATFORM=xcb). Goal: under 16 ms. And a click on its
// document choice until the entries show (a popup list), over the same
// documents beside three. Goal: under 50 ms.
//
// On the board of all tasks limited to the open notebook, the panel opens
// and lists the other notebooks of the sidebar on the spot: five notebooks
// of 2,000 notes each, reported beside task_service::list of the same
// notebooks (already open).
//
// The UI thread's share of opening the panel on a board of 50,000 tasks:
// the request, then the answer that places the panel, the listing of its
// documents between them being the listing port's (off the clock), beside
// the whole opening run in place, as the UI thread did it before the
// listing moved off it; and the same with each task in a document of its
// own (50,000 documents). Goal: the share under 16 ms. And closing a panel
// over 50,000 documents, its UI thread's share beside the whole in place.
#include "tavrik_core/session.h"
#include "tavrik_core/task_service.h"
#include "tavrik_desktop/workspace/task_board/evaluation.h"
#include "tavrik_desktop/workspace/task_board/filter_form.h"
#include "tavrik_desktop/workspace/task_board/filters.h"
#include "tavrik_desktop/workspace/task_board/views.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "ui_stall.h"

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtWidgets/QHBoxLayout>

#include <QtWidgets/QApplication>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::task_board;

namespace {

constexpr std::size_t TASKS = 50'000;
constexpr std::size_t DOCUMENTS = 2'000;
constexpr int NOTEBOOKS = 5;
constexpr int NOTES = 2'000;

std::vector<TaskReference> make_tasks(std::size_t documents = DOCUMENTS)
{
    std::vector<TaskReference> tasks;
    tasks.reserve(TASKS);
    // As a listing gives them: notebook by notebook, document by document.
    for (std::size_t i = 0; i < TASKS; ++i) {
        const std::size_t document = i * documents / TASKS;
        TaskReference task;
        task.root = "/home/anna/Notebook " + std::to_string(document % NOTEBOOKS);
        task.id = "tsk_" + std::to_string(i);
        task.title = "Task " + std::to_string(i);
        task.document = tavrik_notebook::NotebookPath::make(
            std::string_view("Projekty/notatka-" + std::to_string(document) + ".md"))
                            .value();
        tasks.push_back(std::move(task));
    }
    return tasks;
}

const std::vector<TaskReference>& tasks()
{
    static const std::vector<TaskReference> made = make_tasks();
    return made;
}

struct Folder {
    fs::path path;
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "filter-panel-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        path = pattern;
    }
    ~Folder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const Folder& folder()
{
    static const Folder made;
    return made;
}

void ensure_application()
{
    static int argc = 1;
    static char name[] = "filter_panel_bench";
    static char* argv[] = { name, nullptr };
    if (!QCoreApplication::instance())
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication* app = QCoreApplication::instance() ? nullptr : new QApplication(argc, argv);
    (void)app;
}

WorkspacePorts ports()
{
    WorkspacePorts p;
    p.after = [](std::chrono::milliseconds, std::function<void()>) { return PendingTask(); };
    p.system_locale = [] { return QStringLiteral("pl_PL"); };
    p.run_listing = [](BackgroundJob job) {
        if (auto answer = job())
            answer();
    };
    p.run_walk = p.run_listing;
    p.run_in_background = p.run_listing;
    return p;
}

fs::path notebook(const std::string& name, int notes)
{
    const fs::path root = folder().path / name;
    fs::create_directories(root / "Notatki");
    for (int i = 0; i < notes; ++i) {
        std::ofstream out(root / "Notatki" / ("notatka-" + std::to_string(i) + ".md"));
        out << "# Notatka " << i << "\n\n- [ ] Zadanie " << i << "\n";
    }
    return fs::canonical(root);
}

// One window on a small notebook, built once.
Workspace& window()
{
    static std::unique_ptr<Workspace> made = [] {
        ensure_application();
        const fs::path root = notebook("Open", 3);
        return Workspace::create(WindowTarget { WindowTarget::Main { root, false } }, true, ports());
    }();
    return *made;
}

void BM_CopyTaskList(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<TaskReference> copy = tasks();
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_CopyTaskList)->Unit(benchmark::kMillisecond);

void BM_PanelPairsAndOptions(benchmark::State& state)
{
    Workspace& w = window();
    TaskView view = TaskView::defaults();
    view.all_notebooks = false;
    const std::string open_root = root_text(w.session->notebook().root());
    for (auto _ : state) {
        DocumentPairs pairs;
        add_document_pairs(pairs, tasks());
        std::set<std::string> roots = panel_notebooks(w, pairs, open_root);
        FilterForm form(w, std::nullopt, view, open_root, std::move(pairs), std::move(roots));
        std::size_t entries = 0;
        for (Control control : { Control::Status, Control::Kind, Control::Description, Control::Notebook,
                 Control::Document, Control::Deadline, Control::Match, Control::Sort, Control::Group })
            entries += form.choices(control).size() + form.label(control).size();
        // Every notebook's documents, as the menu shows after a choice.
        form.view.all_notebooks = true;
        entries += form.choices(Control::Document).size();
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_PanelPairsAndOptions)->Unit(benchmark::kMillisecond);

// The window with a filter form over `documents` documents of its notebook.
Workspace& window_with_documents(std::int64_t documents)
{
    Workspace& w = window();
    const std::string open_root = root_text(w.session->notebook().root());
    DocumentPairs pairs;
    for (std::int64_t i = 0; i < documents; ++i)
        pairs.insert({ open_root, "Folder " + std::to_string(i % 100) + "/Note " + std::to_string(i) + ".md" });
    TaskView view = TaskView::defaults();
    view.all_notebooks = false;
    w.filter_form = std::make_unique<FilterForm>(w, std::nullopt, view, open_root, std::move(pairs),
        std::set<std::string> { open_root });
    return w;
}

void BM_PanelViewMadeAndDropped(benchmark::State& state)
{
    Workspace& w = window_with_documents(state.range(0));
    for (auto _ : state) {
        std::unique_ptr<QWidget> panel(filter_panel_view(w));
        // Its parts are made when it is polished.
        panel->ensurePolished();
        benchmark::DoNotOptimize(panel.get());
    }
    w.filter_form.reset();
}
BENCHMARK(BM_PanelViewMadeAndDropped)->Arg(3)->Arg(50'000)->Unit(benchmark::kMillisecond);

// Sees the first paint of the widget it filters.
class PaintSeen final : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

// range(1): the panel placed as the board places it, made hidden, styled and
// laid out at its width in the next turn and placed in the one after (1), or
// made, placed and shown in one go (0), as the board placed it before.
void BM_PanelShownBesideBoard(benchmark::State& state)
{
    Workspace& w = window_with_documents(state.range(0));
    const bool staged = state.range(1) != 0;
    // A shown window of the program's size, the board at the left of its
    // row, under the application's palette and style sheet.
    auto owner = std::make_unique<QWidget>();
    owner->resize(1280, 800);
    auto* row = new QHBoxLayout(owner.get());
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new QWidget, 1);
    tavrik_desktop::theme::QtWindowPort port(owner.get());
    tavrik_desktop::theme::apply(w.preferences, port);
    owner->show();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    bench_support::UiStallProbe probe;
    double stall = 0;
    double own = 0;
    for (auto _ : state) {
        QCoreApplication::processEvents();
        probe.restart();
        QElapsedTimer timer;
        timer.start();
        QWidget* panel = filter_panel_view(w);
        PaintSeen seen;
        panel->installEventFilter(&seen);
        panel->setObjectName(QStringLiteral("filter-inspector"));
        if (staged) {
            panel->setParent(owner.get());
            QCoreApplication::processEvents();
            panel->setFixedWidth(owner->width() / 3);
            panel->resize(owner->width() / 3, owner->height());
            panel->ensurePolished();
            if (QLayout* layout = panel->layout())
                layout->activate();
            QCoreApplication::processEvents();
            row->insertWidget(1, panel);
            panel->show();
        } else {
            row->insertWidget(1, panel);
            panel->setFixedWidth(owner->width() / 3);
        }
        while (!seen.painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        stall = std::max(stall, probe.longest_ms());
        own = std::max(own, probe.longest_own_ms());
        delete panel;
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    state.counters["stall_ms"] = stall;
    state.counters["own_stall_ms"] = own;
    owner.reset();
    w.filter_form.reset();
}
BENCHMARK(BM_PanelShownBesideBoard)->ArgsProduct({ { 3, 50'000 }, { 0, 1 } })->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A click on the document choice of a fresh panel until its entries are
// shown, then closed, over as many documents as above.
void BM_DocumentChoiceOpened(benchmark::State& state)
{
    Workspace& w = window_with_documents(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<QWidget> panel(filter_panel_view(w));
        panel->resize(320, 900);
        panel->show();
        auto* documents = panel->findChild<QToolButton*>(QStringLiteral("filter-document"));
        if (!documents)
            std::abort();
        state.ResumeTiming();
        documents->click();
        QCoreApplication::processEvents();
        if (QWidget* shown = QApplication::activePopupWidget())
            shown->hide();
        state.PauseTiming();
        panel.reset();
        state.ResumeTiming();
    }
    w.filter_form.reset();
}
BENCHMARK(BM_DocumentChoiceOpened)->Arg(3)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UnsavedFilterAgainstSavedViews(benchmark::State& state)
{
    Workspace& w = window();
    TaskBoard board;
    for (int i = 0; i < 200; ++i) {
        TaskView saved = TaskView::defaults();
        saved.filter.query = "raport " + std::to_string(i);
        saved.filter.status = i % 2 ? "open" : "completed";
        saved.all_notebooks = i % 3 != 0;
        board.own.saved.emplace_back("Widok " + std::to_string(i), saved);
    }
    board.own.current.filter.query = "faktura papier";
    board.own.current.filter.deadline = "week";
    w.task_board = board;
    for (auto _ : state) {
        auto unsaved = unsaved_filter(w);
        benchmark::DoNotOptimize(unsaved.has_value());
    }
    w.task_board = TaskBoard {};
}
BENCHMARK(BM_UnsavedFilterAgainstSavedViews)->Unit(benchmark::kMicrosecond);

std::vector<fs::path>& other_roots()
{
    static std::vector<fs::path> roots = [] {
        std::vector<fs::path> made;
        for (int i = 0; i < NOTEBOOKS; ++i)
            made.push_back(notebook("Other " + std::to_string(i), NOTES));
        return made;
    }();
    return roots;
}

void BM_ListOpenNotebooks(benchmark::State& state)
{
    std::vector<NotebookSession> sessions;
    for (const auto& root : other_roots()) {
        auto notebook = tavrik_notebook::Notebook::open(root);
        if (!notebook) {
            state.SkipWithError("a notebook did not open");
            return;
        }
        sessions.push_back(NotebookSession::from_notebook(std::move(notebook).value()).value());
    }
    for (auto _ : state) {
        std::size_t listed = 0;
        for (const auto& session : sessions)
            listed += tavrik_core::task_service::list(session).value().size();
        benchmark::DoNotOptimize(listed);
    }
}
BENCHMARK(BM_ListOpenNotebooks)->Unit(benchmark::kMillisecond);

void BM_ShowPanelListingOtherNotebooks(benchmark::State& state)
{
    Workspace& w = window();
    w.desktop_state.notebooks.clear();
    for (const auto& root : other_roots())
        w.desktop_state.notebooks.push_back(NotebookState { root, {}, std::nullopt, Section::Tasks });
    w.task_board.own.current.all_notebooks = false;
    for (auto _ : state) {
        show_filter_panel(w);
        benchmark::DoNotOptimize(filter_panel(w));
    }
    if (FilterForm* form = filter_panel(w))
        state.counters["pairs"] = static_cast<double>(form->documents.size());
    w.filter_form.reset();
    w.desktop_state.notebooks.clear();
    w.task_board = TaskBoard {};
}
BENCHMARK(BM_ShowPanelListingOtherNotebooks)->Unit(benchmark::kMillisecond);

// Argument 1: the UI thread's share; 0: the whole opening in place.
void show_panel_ui_thread_share(benchmark::State& state, const std::vector<TaskReference>& listed)
{
    using Clock = std::chrono::steady_clock;
    Workspace& w = window();
    const bool share = state.range(0) == 1;
    const SharedTasks kept = w.tasks;
    w.tasks = SharedTasks(listed);
    std::vector<BackgroundJob> held;
    const auto in_place = w.wiring().ports.run_listing;
    w.wiring().ports.run_listing = [&held](BackgroundJob job) { held.push_back(std::move(job)); };
    for (auto _ : state) {
        const auto asked = Clock::now();
        show_filter_panel(w);
        auto spent = Clock::now() - asked;
        if (held.size() != 1) {
            state.SkipWithError("the panel asked for no listing");
            break;
        }
        const auto listing = Clock::now();
        auto answer = held.front()();
        held.clear();
        const auto placing = Clock::now();
        if (!share)
            spent += placing - listing;
        if (answer)
            answer();
        spent += Clock::now() - placing;
        state.SetIterationTime(std::chrono::duration<double>(spent).count());
        if (!filter_panel(w)) {
            state.SkipWithError("no panel");
            break;
        }
        w.filter_form.reset();
    }
    w.wiring().ports.run_listing = in_place;
    w.tasks = kept;
}
void BM_ShowPanelUiThreadShare(benchmark::State& state)
{
    show_panel_ui_thread_share(state, tasks());
}
BENCHMARK(BM_ShowPanelUiThreadShare)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same with every task in a document of its own, as on a notebook of
// 100,000 notes with 50,000 tasks: the panel's notebooks are found among
// 50,000 document pairs.
void BM_ShowPanelUiThreadShareTaskPerDocument(benchmark::State& state)
{
    static const std::vector<TaskReference> spread = make_tasks(TASKS);
    show_panel_ui_thread_share(state, spread);
}
// A fixed count: the share is so small beside the listing off the clock
// that the library's own count would run for many minutes.
BENCHMARK(BM_ShowPanelUiThreadShareTaskPerDocument)->Arg(0)->Arg(1)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// Closing a panel over 50,000 documents: the drop and the form's deletion.
// Argument 1: the UI thread's share, the documents freed by the background
// executor (off the clock); 0: freed in place, as before they moved off it.
void BM_ClosePanelUiThreadShare(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    Workspace& w = window();
    const bool share = state.range(0) == 1;
    const std::string open_root = root_text(w.session->notebook().root());
    std::vector<BackgroundJob> held;
    const auto in_place = w.wiring().ports.run_in_background;
    w.wiring().ports.run_in_background = [&held](BackgroundJob job) { held.push_back(std::move(job)); };
    for (auto _ : state) {
        DocumentPairs pairs;
        for (int i = 0; i < 50'000; ++i)
            pairs.insert({ open_root, "Folder " + std::to_string(i % 100) + "/Note " + std::to_string(i) + ".md" });
        TaskView view = TaskView::defaults();
        w.filter_form = std::make_unique<FilterForm>(w, std::nullopt, view, open_root, std::move(pairs),
            std::set<std::string> { open_root });
        const auto asked = Clock::now();
        drop_filter_panel(w);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        auto spent = Clock::now() - asked;
        const auto freeing = Clock::now();
        for (auto& job : held)
            (void)job();
        held.clear();
        if (!share)
            spent += Clock::now() - freeing;
        state.SetIterationTime(std::chrono::duration<double>(spent).count());
    }
    w.wiring().ports.run_in_background = in_place;
}
BENCHMARK(BM_ClosePanelUiThreadShare)->Arg(0)->Arg(1)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace
