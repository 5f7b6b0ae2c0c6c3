// Single-task windows: the autosave on the injected scheduler, opening a
// task in a new window, and the delivery of the steps that finish later.
#include "support.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::task_actions;
using namespace tavrik_desktop::workspace::task_actions::testing;

namespace {

// What the fake open_workspace_window port was given. Both vectors grow by one entry per call, so
// the same index in each describes the same window.
struct Opened {
    std::vector<WindowTarget> targets;
    std::vector<bool> no_state_files;
};

// Qt Test calls init() before each slot, so no test sees another's files or hub. The windows are
// locals of the slots and are gone before the next init() replaces the hub they follow.
class TaskWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    // Windows get its address through counting_ports, so it has to outlive each of them.
    std::unique_ptr<TaskChangeHub> hub;
    std::filesystem::path root;
    // Written to disk by init() and changed by no test, so comparing the file with it shows that
    // nothing was saved.
    std::string tasks_md = "- [ ] Buy milk\n- [ ] Call Ann\n";

    // Lists the notebook through a session used only for that; task_window_on opens the window's
    // own from the task's root. A title missing from the listing ends the run through qFatal in
    // titled().
    Window task_window(const char* title)
    {
        auto listed = tavrik_core::task_service::list(NotebookSession::open(root).expect("opens")).expect("lists");
        return task_window_on(*hub, titled(listed, title));
    }

    // Replaces two ports of a live workspace, so it must be called before the deferred opening
    // runs. The lambda shares ownership of the record, and it records the call even when it
    // answers with `failure`.
    static std::shared_ptr<Opened> recording(Workspace& w, std::optional<std::string> failure = std::nullopt)
    {
        auto opened = std::make_shared<Opened>();
        w.wiring().ports.open_workspace_window = [opened, failure](WindowTarget target, bool no_state_files) {
            opened->targets.push_back(std::move(target));
            opened->no_state_files.push_back(no_state_files);
            return failure;
        };
        w.wiring().ports.window_display = [] { return std::optional<QString>(QStringLiteral("HDMI-1")); };
        return opened;
    }

    // Asks again after each step, so one queued by an earlier step is run as well.
    static void run_all_deferred(Fakes& fakes)
    {
        while (fakes.run_deferred()) {
        }
    }

private slots:
    void init()
    {
        tavrik_desktop::locale::set(false);
        scratch = std::make_unique<Scratch>();
        hub = std::make_unique<TaskChangeHub>();
        root = scratch->notebook("Notes", { { "Tasks.md", tasks_md }, { "a.md", "# A\n\n- [ ] Water plants\n" } });
    }

    void edits_save_once_after_the_last_change()
    {
        auto t = task_window("Buy milk");
        // Changes at 0, 0.3 and 0.6 s: each restarts the wait, so the one save
        // comes 0.65 s after the last, at 1.25 s.
        for (const char* title : { "Buy", "Buy oat", "Buy oat milk" }) {
            t.w->inspector.title_input->set_text(QString::fromLatin1(title));
            schedule_task_window_save(*t.w);
        }
        // No clock moves here: the restarts show in the timer list. Three different titles make
        // three timers, the first two cancelled and the third pending with the full delay.
        QCOMPARE(t.fakes->timers.size(), std::size_t(3));
        QVERIFY(t.fakes->timers[0]->cancelled && t.fakes->timers[1]->cancelled);
        QCOMPARE(t.fakes->pending().size(), std::size_t(1));
        QCOMPARE(t.fakes->pending().front()->delay, TASK_WINDOW_SAVE_DELAY);
        // A draw with the same inputs keeps the wait.
        schedule_task_window_save(*t.w);
        // Still three: a fourth timer would mean that a mere redraw postpones the save.
        QCOMPARE(t.fakes->timers.size(), std::size_t(3));
        QCOMPARE(t.w->inspector.draft->title, std::string("Buy oat milk"));

        t.fakes->run_timers();
        QVERIFY(!t.w->error);
        QVERIFY(Scratch::read(root / "Tasks.md").find("Buy oat milk") != std::string::npos);
        // The selected task has to take the saved title too, because the next call compares the
        // inputs with it to find the inspector clean.
        QCOMPARE(t.w->inspector.selected_task->title, std::string("Buy oat milk"));
        // The next draw finds the inspector clean: idle again.
        schedule_task_window_save(*t.w);
        QVERIFY(!t.w->inspector.draft);
        QVERIFY(!t.w->inspector.draft_save);
    }

    void completion_alone_starts_the_wait_and_a_clean_inspector_drops_it()
    {
        auto t = task_window("Buy milk");
        // The title stays as it was, so the draft differs from the task in this flag alone.
        t.w->inspector.completed = true;
        schedule_task_window_save(*t.w);
        QCOMPARE(t.fakes->pending().size(), std::size_t(1));
        QVERIFY(t.w->inspector.draft->completed);

        // Back to the stored value: the inputs equal the task again, which must drop both the
        // draft and its pending timer.
        t.w->inspector.completed = false;
        schedule_task_window_save(*t.w);
        QVERIFY(t.fakes->pending().empty());
        QVERIFY(!t.w->inspector.draft);
        QCOMPARE(Scratch::read(root / "Tasks.md"), tasks_md);
    }

    void a_step_that_finds_the_task_unchanged_writes_nothing()
    {
        auto t = task_window("Buy milk");
        t.w->inspector.title_input->set_text(QStringLiteral("Buy bread"));
        schedule_task_window_save(*t.w);
        // Undone before any draw.
        t.w->inspector.title_input->set_text(QStringLiteral("Buy milk"));
        // The timer began while the title was "Buy bread", and nothing rescheduled it after the
        // undo. The file stays the same only if the step goes by the input's present text, not by
        // the draft kept when the wait began.
        t.fakes->run_timers();
        QCOMPARE(Scratch::read(root / "Tasks.md"), tasks_md);
        QVERIFY(!t.w->error);
    }

    void closing_before_the_delay_saves_nothing()
    {
        auto t = task_window("Buy milk");
        t.w->inspector.title_input->set_text(QStringLiteral("Buy bread"));
        schedule_task_window_save(*t.w);
        // A copy of the list, so the timer can still be inspected and fired by hand once the
        // workspace is gone.
        auto timers = t.fakes->timers;
        t.w.reset();
        QVERIFY(timers.back()->cancelled);
        // A step that still fires finds no workspace.
        timers.back()->action();
        QCOMPARE(Scratch::read(root / "Tasks.md"), tasks_md);
    }

    void a_deferred_step_runs_only_while_its_workspace_lives()
    {
        auto a = main_on(*hub, root);
        int ran = 0;
        auto step = deferred_step(*a.w, [&ran](Workspace&) { ++ran; });
        QSignalSpy redraws(a.w.get(), &Workspace::changed);
        // An empty answer means the step ran. Its body only counts, so the single redraw below
        // comes from the wrapper that deferred_step puts around it.
        QCOMPARE(step(), std::optional<StepDropped>());
        QCOMPARE(ran, 1);
        QCOMPARE(redraws.count(), 1);
        a.w.reset();
        // The same callable is used again after the workspace is destroyed: it reports the reason
        // and leaves `ran` at 1.
        QCOMPARE(step(), std::optional<StepDropped>(StepDropped::EntityReleased));
        QCOMPARE(ran, 1);
        QCOMPARE(dropped_text(StepDropped::EntityReleased), std::string_view("entity released"));
        QCOMPARE(dropped_text(StepDropped::AppReleased), std::string_view("app was released"));
    }

    void a_window_on_one_file_opens_the_task_on_that_file_alone()
    {
        auto a = main_on(*hub, root / "a.md");
        QVERIFY(a.w->session->single_document());
        auto opened = recording(*a.w);
        a.w->pages.markdown->set_text(QStringLiteral("# A edited\n\n- [ ] Water plants\n"));
        open_task_window(*a.w, titled(a.w->document_tasks.empty() ? a.w->tasks : a.w->document_tasks, "Water plants"));
        // The unsaved note is saved first; the window opens after the update.
        QCOMPARE(Scratch::read(root / "a.md"), std::string("# A edited\n\n- [ ] Water plants\n"));
        // The save has already happened inside the call, while the opening still waits in the
        // deferred queue.
        QVERIFY(opened->targets.empty());
        run_all_deferred(*a.fakes);
        QCOMPARE(opened->targets.size(), std::size_t(1));
        auto& target = std::get<WindowTarget::Task>(opened->targets[0].value);
        QVERIFY(target.session.single_document());
        QCOMPARE(target.title, QStringLiteral("Water plants"));
        QCOMPARE(target.display, std::optional<QString>(QStringLiteral("HDMI-1")));
        QCOMPARE(target.task.title, std::string("Water plants"));
        // No preferences path: the task window writes no state files either.
        QCOMPARE(opened->no_state_files, std::vector<bool> { true });
    }

    void a_notebook_window_opens_the_task_on_the_whole_notebook()
    {
        auto a = main_on(*hub, root);
        auto opened = recording(*a.w);
        open_task_window(*a.w, titled(a.w->tasks, "Call Ann"));
        run_all_deferred(*a.fakes);
        QCOMPARE(opened->targets.size(), std::size_t(1));
        auto& target = std::get<WindowTarget::Task>(opened->targets[0].value);
        QVERIFY(!target.session.single_document());
        QVERIFY(same_path(target.session.notebook().root(), root));
        QVERIFY(!a.w->error);
    }

    // Covers two moments of failure: a root that cannot be opened fails within the call and queues
    // nothing, while the port's refusal arrives only when the deferred step runs.
    void failures_to_open_go_to_the_asking_window()
    {
        auto a = main_on(*hub, root);
        auto opened = recording(*a.w, std::string("no display"));
        auto gone = titled(a.w->tasks, "Call Ann");
        gone.root = scratch->root() / "missing";
        open_task_window(*a.w, gone);
        QVERIFY(a.w->error);
        QVERIFY(a.fakes->deferred.empty());

        // Cleared so that the text checked at the end can only come from the second attempt.
        a.w->error.reset();
        open_task_window(*a.w, titled(a.w->tasks, "Call Ann"));
        run_all_deferred(*a.fakes);
        QCOMPARE(a.w->error, std::optional<std::string>("no display"));
    }

    void a_failed_save_of_the_open_note_opens_nothing()
    {
        auto a = main_on(*hub, root / "a.md");
        auto opened = recording(*a.w);
        // Taken before the edit and before the file is replaced, so the task itself is valid and
        // only the save can fail.
        const auto task = titled(a.w->tasks, "Water plants");
        a.w->pages.markdown->set_text(QStringLiteral("# A edited\n\n- [ ] Water plants\n"));
        // The note's place now holds a folder: the save cannot write there.
        std::filesystem::remove(root / "a.md");
        std::filesystem::create_directory(root / "a.md");
        open_task_window(*a.w, task);
        // Drains the queue first; otherwise an opening still waiting there would go unnoticed by
        // the check for no targets.
        run_all_deferred(*a.fakes);
        QVERIFY(opened->targets.empty());
        QVERIFY(a.w->error);
        // The failed save must leave the edit in the editor, since the file no longer holds any
        // text of the note.
        QCOMPARE(a.w->pages.markdown->text(), QStringLiteral("# A edited\n\n- [ ] Water plants\n"));
    }
};

} // namespace

// Constructed during static initialisation; it is the only thing here that hands the test class
// over to be run.
static Registration<TaskWindowTest> task_window_test_registration;
#include "task_window_test.moc"
