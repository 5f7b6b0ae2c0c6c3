// Task changes between windows of one process: the sender ignores its own,
// a task window follows only its task, the inspector is selected again or
// kept with its edits, the open note is reloaded only without unsaved text,
// and the syncs a broadcast queues.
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

// Cases open several windows on one hub and one notebook, change a task through one of them and
// then look at the others. The `listings` counters show whether a window read its tasks again, so
// the checks compare them with a count taken before the change.
class ChangesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    // Shared by a case's windows. They are locals of the case, so they are gone before `init`
    // replaces the hub for the next one.
    std::unique_ptr<TaskChangeHub> hub;
    std::filesystem::path root;

    // Completes `title` through A's inspector and lets the others hear of it.
    static void complete_in(Workspace& a, const std::string& title)
    {
        // Selection comes first: the completed flag is set on the inspector and `save_task` takes
        // it from there. The title has to be in `a.tasks` already.
        select_task(a, titled(a.tasks, title));
        a.inspector.completed = true;
        save_task(a);
        QVERIFY2(!a.error, a.error ? a.error->c_str() : "");
        // Callers check the other windows as soon as this returns, so events waiting in the loop
        // have to be handled here.
        QCoreApplication::processEvents();
    }

private slots:
    // Qt Test runs this before every test function and every data row. The cases write to the
    // notebook, so each gets new files and a new hub.
    void init()
    {
        tavrik_desktop::locale::set(false);
        scratch = std::make_unique<Scratch>();
        hub = std::make_unique<TaskChangeHub>();
        // The task lines carry no identifiers, which the legacy case needs: its task must start
        // out positional.
        root = scratch->notebook("Notes",
            { { "Tasks.md", "- [ ] Buy milk\n- [ ] Call Ann\n" }, { "a.md", "# A\n\n- [ ] Water plants\n" } });
    }

    void the_sender_ignores_its_own_change_and_the_others_refresh()
    {
        auto a = main_on(*hub, root);
        auto b = main_on(*hub, root);
        // Both counts are taken once both windows are open, which leaves the listings made while
        // opening out of the comparison.
        const int a_before = *a.listings;
        const int b_before = *b.listings;
        QSignalSpy changes(hub.get(), &TaskChangeHub::changed);
        complete_in(*a.w, "Buy milk");
        QCOMPARE(changes.count(), 1);
        QCOMPARE(hub->value()->origin, a.w->serial());
        // A's one listing is its save's own.
        QCOMPARE(*a.listings, a_before + 1);
        QCOMPARE(*b.listings, b_before + 1);
        QVERIFY(titled(b.w->tasks, "Buy milk").completed);
        // Each change arrives once.
        QCoreApplication::processEvents();
        // A second pass through the event loop would expose a repeated delivery as a further
        // listing.
        QCOMPARE(*b.listings, b_before + 1);
        QVERIFY(a.w->serial() != b.w->serial());
    }

    void a_task_window_ignores_other_tasks()
    {
        auto a = main_on(*hub, root);
        auto t = task_window_on(*hub, titled(a.w->tasks, "Call Ann"));
        QVERIFY(t.w->inspector.selected_task);
        const int before = *t.listings;
        // Created after the task window has opened, so redraws from opening are not counted.
        QSignalSpy redraws(t.w.get(), &Workspace::changed);
        complete_in(*a.w, "Buy milk");
        QCOMPARE(*t.listings, before);
        QCOMPARE(redraws.count(), 0);

        complete_in(*a.w, "Call Ann");
        // `before` still holds here: the change of the other task added no listing, so this one
        // makes exactly one.
        QCOMPARE(*t.listings, before + 1);
        QVERIFY(t.w->inspector.selected_task->completed);
        QVERIFY(t.w->inspector.completed);
        QVERIFY(!t.fakes->titles.empty());
        QCOMPARE(t.fakes->titles.back(), QStringLiteral("Call Ann"));
    }

    void the_inspector_follows_a_change_of_its_task()
    {
        auto a = main_on(*hub, root);
        auto clean = main_on(*hub, root);
        auto edited = main_on(*hub, root);
        select_task(*clean.w, titled(clean.w->tasks, "Buy milk"));
        select_task(*edited.w, titled(edited.w->tasks, "Buy milk"));
        // Only this window gets unsaved text. Both have the same task selected, so the edit is the
        // one difference between them.
        edited.w->inspector.title_input->set_text(QStringLiteral("Buy oat milk"));

        complete_in(*a.w, "Buy milk");
        // Clean: selected again, with its new state.
        QVERIFY(clean.w->inspector.selected_task);
        QVERIFY(clean.w->inspector.selected_task->completed);
        QVERIFY(clean.w->inspector.completed);
        QVERIFY(!task_is_dirty(*clean.w));
        // Edited: the edits stay, and their save reports the change.
        QVERIFY(!edited.w->inspector.selected_task->completed);
        QCOMPARE(edited.w->inspector.title_input->text(), QStringLiteral("Buy oat milk"));
        // The selected task still has its uncompleted state while the line on disk is already
        // checked. The save therefore ends in an error and writes nothing of the new title.
        save_task(*edited.w);
        QVERIFY(edited.w->error);
        const std::string stored = Scratch::read(root / "Tasks.md");
        QVERIFY(stored.find("[x] Buy milk") != std::string::npos);
        QVERIFY(stored.find("oat") == std::string::npos);

        // A removal empties the inspector.
        broadcast_task_changes(*a.w, { *clean.w->inspector.selected_task }, true);
        // The announcement says removed although `Tasks.md` still holds the line, so the inspector
        // empties because of that flag and not because the task is missing.
        QCoreApplication::processEvents();
        QVERIFY(!clean.w->inspector.selected_task);
    }

    void a_legacy_task_is_found_again_by_its_line()
    {
        auto a = main_on(*hub, root);
        auto b = main_on(*hub, root);
        QVERIFY(titled(b.w->tasks, "Call Ann").positional());
        select_task(*b.w, titled(b.w->tasks, "Call Ann"));
        complete_in(*a.w, "Call Ann");
        QVERIFY(b.w->inspector.selected_task);
        // The save in the other window gave the line an identifier that this window's selection
        // did not have, so the match could not rest on identifiers.
        QVERIFY(b.w->inspector.selected_task->id.starts_with("tsk_"));
        QVERIFY(b.w->inspector.selected_task->completed);
    }

    void the_open_note_reloads_only_without_unsaved_text()
    {
        auto a = main_on(*hub, root);
        auto clean = main_on(*hub, root);
        auto typing = main_on(*hub, root);
        navigation::navigate(*clean.w, document("a.md"));
        navigation::navigate(*typing.w, document("a.md"));
        // Differs from the file in its heading only; the task line stays unchecked.
        const QString typed = QStringLiteral("# A typed\n\n- [ ] Water plants\n");
        typing.w->pages.markdown->set_text(typed);
        QVERIFY(typing.w->session->editor()->dirty());
        const int before = *typing.listings;

        complete_in(*a.w, "Water plants");
        QCOMPARE(clean.w->session->editor()->text, Scratch::read(root / "a.md"));
        QVERIFY(clean.w->pages.markdown->text().contains(QStringLiteral("[x]")));
        QCOMPARE(typing.w->pages.markdown->text(), typed);
        QCOMPARE(typing.w->session->editor()->text, typed.toStdString());
        QCOMPARE(*typing.listings, before + 1);
        // The list shows the task completed while the unsaved text still has it unchecked, so the
        // refreshed list does not come from the editor's text.
        QVERIFY(titled(typing.w->tasks, "Water plants").completed);
    }

    void a_failed_reload_shows_its_error_and_keeps_the_lists()
    {
        auto a = main_on(*hub, root);
        auto b = main_on(*hub, root);
        navigation::navigate(*b.w, document("a.md"));
        const auto task = titled(a.w->tasks, "Water plants");
        const auto lists = b.w->tasks;
        const int before = *b.listings;
        // The note's place now holds a folder: reading it again fails.
        std::filesystem::remove(root / "a.md");
        // The file has to go first, since a folder cannot be made at a path that a file occupies.
        std::filesystem::create_directory(root / "a.md");
        // Announced directly, without a save, because the task's note is no longer a file.
        broadcast_task_change(*a.w, task);
        QCoreApplication::processEvents();
        QVERIFY(b.w->error);
        // No listing was made, so the failed reload ended the refresh before that step.
        QCOMPARE(*b.listings, before);
        QCOMPARE(b.w->tasks.size(), lists.size());
    }

    void a_broadcast_queues_one_sync_per_notebook_data()
    {
        QTest::addColumn<bool>("two_notebooks");
        QTest::addColumn<bool>("preferences");
        QTest::addColumn<int>("queued");
        QTest::newRow("one notebook") << false << true << 1;
        QTest::newRow("two notebooks") << true << true << 2;
        // Two notebooks are touched here too, yet nothing is queued without a preferences path.
        QTest::newRow("no preferences path") << true << false << 0;
    }

    void a_broadcast_queues_one_sync_per_notebook()
    {
        QFETCH(bool, two_notebooks);
        QFETCH(bool, preferences);
        QFETCH(int, queued);
        auto other = scratch->notebook("Other", { { "Tasks.md", "- [ ] Read\n" } });
        Window a;
        if (preferences) {
            // The path and the sync configuration are set before the workspace is created from
            // these fakes.
            a.fakes->preferences_path = scratch->preferences();
            Scratch::write(scratch->preferences(), "{}");
        }
        SyncConfig config;
        config.bindings.push_back(Binding { root, "", "", "editor" });
        config.bindings.push_back(Binding { other, "", "", "editor" });
        a.fakes->sync_config = config;
        a.w = Workspace::create(WindowTarget { WindowTarget::Main { root, false } }, !preferences, counting_ports(a, *hub));
        // Cleared after opening, so only syncs queued by the broadcast are counted.
        a.fakes->queued_syncs.clear();

        auto first = titled(a.w->tasks, "Buy milk");
        auto second = titled(a.w->tasks, "Call Ann");
        if (two_notebooks)
            second.root = other;
        // No events are processed before the checks: the syncs are queued and the hub's value is
        // set within this call.
        broadcast_task_changes(*a.w, { first, second }, false);
        QCOMPARE(int(a.fakes->queued_syncs.size()), queued);
        QCOMPARE(hub->value()->tasks.size(), std::size_t(2));
        QVERIFY(!hub->value()->removed);
        // `first` is passed twice to show that a repeated root counts once: three tasks give two
        // roots, or one when both tasks share a notebook.
        QCOMPARE(touched_roots({ first, second, first }).size(), std::size_t(two_notebooks ? 2 : 1));
    }
};

} // namespace

// Constructed during static initialisation, so no other code here has to name the class.
static Registration<ChangesTest> changes_test_registration;
#include "changes_test.moc"
