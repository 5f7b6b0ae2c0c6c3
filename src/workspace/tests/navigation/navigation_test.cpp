// Navigation over a real notebook: what is saved on the way, what is queued
// for sync, how a conflict is reported, and what loading a document does.
#include "fixture.h"

#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/tabs.h"

#include <QtTest/QTest>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::navigation;
using namespace tavrik_desktop::workspace::testing;

namespace {

// Runs navigation against one window on a scratch notebook. Qt Test calls init and cleanup around
// every test function and every data row, so no test sees another's files, window or recorded
// calls.
class NavigationTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    // Shared with the window: a test sets what the window is to find here, then reads back what it
    // asked for, such as queued syncs, timers and opened conflicts.
    std::shared_ptr<Fakes> fakes;
    std::unique_ptr<Workspace> w;
    std::filesystem::path root;

    // A bound notebook (so that syncs are queued) open in a main window.
    void open_notebook()
    {
        root = scratch->notebook("Notes",
            { { "a.md", "# A\n\nOne\n" }, { "b.md", "# B\n" }, { "Deep/er/n.md", "# N\n" },
                { "List.md", "<!-- tavrik:task-list {\"v\":1} -->\n- [ ] One\n" }, { "Lists/TASKS.md", "- [ ] X\n" },
                { "Board.canvas", "{\"nodes\":[],\"edges\":[]}" } });
        Scratch::write(scratch->preferences(), "{}");
        fakes->preferences_path = scratch->preferences();
        fakes->sync_config = SyncConfig { { { root, "", "", "editor" } } };
        w = main_window(fakes, root);
        // Opening a bound notebook may queue a sync itself. Dropping that record lets the tests
        // compare the list with exactly what navigation queued.
        fakes->queued_syncs.clear();
    }

private slots:
    void init()
    {
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        open_notebook();
    }
    void cleanup()
    {
        // The window goes first, while the scratch object that set up its notebook still exists.
        w.reset();
        scratch.reset();
    }

    // Navigating to the document already selected is no departure, so it must not act as a save:
    // the disk keeps "One", the editor stays dirty and no sync is queued.
    void the_same_selection_saves_nothing()
    {
        navigate(*w, document("a.md"));
        w->pages.markdown->set_text("# A\n\nTyped\n");
        navigate(*w, document("a.md"));
        QCOMPARE(Scratch::read(root / "a.md"), std::string("# A\n\nOne\n"));
        QVERIFY(w->session->editor()->dirty());
        QVERIFY(fakes->queued_syncs.empty());
    }

    // Leaving a dirty note writes it before the next one is loaded. The queue then holds the
    // notebook's root, not the note's path, and holds it once.
    void a_dirty_note_is_saved_and_queued()
    {
        navigate(*w, document("a.md"));
        w->pages.markdown->set_text("# A\n\nTyped\n");
        navigate(*w, document("b.md"));
        QCOMPARE(Scratch::read(root / "a.md"), std::string("# A\n\nTyped\n"));
        QCOMPARE(fakes->queued_syncs, std::vector<std::filesystem::path> { root });
        QCOMPARE(w->pages.markdown->text(), QString("# B\n"));
        QCOMPARE(w->session->selection(), document("b.md"));
    }

    // The notebook is bound here too, so the empty queue shows that a sync depends on text having
    // been saved, not on the change of document.
    void a_clean_note_is_not_queued()
    {
        navigate(*w, document("a.md"));
        navigate(*w, document("b.md"));
        QVERIFY(fakes->queued_syncs.empty());
        QVERIFY(!w->error);
    }

    void navigation_closes_the_inspector_and_focuses_the_window()
    {
        QVERIFY(!w->tasks.empty());
        select_task(*w, w->tasks.front());
        // A bare QObject is enough, as the test checks just that navigation drops the form.
        w->filter_form = std::make_unique<QObject>();
        // Selecting the task may already have moved the focus, so the test counts from here and
        // expects one more call.
        const int focused = fakes->focus_calls;
        navigate(*w, document("b.md"));
        QVERIFY(!w->inspector.selected_task);
        QVERIFY(!w->filter_form);
        QCOMPARE(fakes->focus_calls, focused + 1);
    }

    // An edited task description blocks the move before anything is loaded. The selection is still
    // the root, where the window started, and the error tells the user why.
    void unsaved_task_edits_stop_navigation()
    {
        select_task(*w, w->tasks.front());
        w->inspector.description_input->set_text("More words");
        navigate(*w, document("b.md"));
        QVERIFY(w->session->selection().is_root());
        QCOMPARE(w->error, std::optional(std::string(LEAVE_TASK_MESSAGE)));
    }

    void a_conflict_is_flagged_until_the_next_success()
    {
        navigate(*w, document("a.md"));
        // With merging on, a save may combine both texts instead of failing. Turning it off makes
        // any outside change a conflict.
        w->session->set_merge_on_save(false);
        w->pages.markdown->set_text("# A\n\nMine\n");
        Scratch::write(root / "a.md", "# A\n\nTheirs\n");
        navigate(*w, document("b.md"));
        QVERIFY(w->save_conflict);
        QCOMPARE(fakes->conflicts_opened, 1);
        QVERIFY(w->error && w->error->find("changed outside Tavrik") != std::string::npos);
        QCOMPARE(w->session->selection(), document("a.md"));
        QVERIFY(fakes->queued_syncs.empty());
        // A refused move must leave no trace of its target, so b.md has no tab yet.
        QCOMPARE(std::count(w->tab_strip.tabs.begin(), w->tab_strip.tabs.end(), Tab::document(rel("b.md"))), 0);

        // The other side's change undone on disk: the save goes through.
        Scratch::write(root / "a.md", "# A\n\nOne\n");
        // The disk again holds the text the editor was loaded from, so "Mine" is written, the move
        // completes, and both the conflict flag and the error are cleared.
        navigate(*w, document("b.md"));
        QCOMPARE(Scratch::read(root / "a.md"), std::string("# A\n\nMine\n"));
        QVERIFY(!w->save_conflict);
        QVERIFY(!w->error);
        QCOMPARE(w->session->selection(), document("b.md"));
    }

    // Of the three folded folders, Deep and Deep/er lead to n.md and are unfolded, while Lists
    // stays folded. The note a.md lies at the top and has no folder to unfold, so the second move
    // leaves the set as it is.
    void loading_unfolds_every_ancestor_and_folds_nothing()
    {
        w->sidebar.collapsed_folders[root] = { rel("Deep"), rel("Deep/er"), rel("Lists") };
        navigate(*w, document("Deep/er/n.md"));
        QCOMPARE(w->sidebar.collapsed_folders[root], std::set<NotebookPath> { rel("Lists") });
        navigate(*w, document("a.md"));
        QCOMPARE(w->sidebar.collapsed_folders[root], std::set<NotebookPath> { rel("Lists") });
    }

    // A document counts as a task list by its marker or by its file name, whatever the case of the
    // name. Neither those nor a canvas may replace the plain editor's input.
    void only_plain_notes_rebuild_the_plain_editor_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("rebuilt");
        QTest::newRow("note") << "b.md" << true;
        QTest::newRow("task-list marker") << "List.md" << false;
        QTest::newRow("Tasks.md in capitals") << "Lists/TASKS.md" << false;
        QTest::newRow("canvas") << "Board.canvas" << false;
    }
    void only_plain_notes_rebuild_the_plain_editor()
    {
        QFETCH(QString, path);
        QFETCH(bool, rebuilt);
        navigate(*w, document("a.md"));
        // Kept for comparing addresses. After a rebuild the input it pointed to may be gone, so it
        // must not be dereferenced.
        const TextInput* before = w->pages.markdown.get();
        navigate(*w, document(path.toUtf8().constData()));
        QCOMPARE(w->session->selection(), document(path.toUtf8().constData()));
        QCOMPARE(w->pages.markdown.get() != before, rebuilt);
        // The opened document gets the last tab, whatever its kind.
        QCOMPARE(w->tab_strip.tabs.back(), Tab::document(rel(path.toUtf8().constData())));
    }

    // The list follows the open document: one entry for the single checkbox in List.md, and none
    // once a plain note is shown.
    void a_task_list_document_lists_its_tasks()
    {
        navigate(*w, document("List.md"));
        QCOMPARE(w->document_tasks.size(), std::size_t(1));
        navigate(*w, document("b.md"));
        QVERIFY(w->document_tasks.empty());
    }

    // Typing reaches the session and leaves one timer of 2000 ms. When that fires, the text is on
    // disk without any navigation, and the handle is cleared so that no autosave counts as
    // waiting.
    void the_plain_editor_feeds_the_session_and_the_autosave()
    {
        navigate(*w, document("a.md"));
        w->pages.markdown->set_text("# A\n\nAutosaved\n");
        auto pending = fakes->pending();
        QCOMPARE(pending.size(), std::size_t(1));
        QCOMPARE(pending[0]->delay, std::chrono::milliseconds(2000));
        fakes->run_timers();
        QCOMPARE(Scratch::read(root / "a.md"), std::string("# A\n\nAutosaved\n"));
        QVERIFY(!w->autosave_task);
    }

    void a_single_document_session_refuses_other_documents()
    {
        // Built directly from a note target, since the window made in init holds a whole notebook.
        // The file b.md does exist beside a.md, so the refusal comes from the kind of session and
        // not from a missing file.
        auto session = NotebookSession::open_file(root / "a.md").expect("opens");
        auto note = Workspace::create(WindowTarget { WindowTarget::Note { std::move(session), std::nullopt } }, false,
            fake_ports(fakes));
        navigate(*note, document("b.md"));
        QCOMPARE(note->session->selection(), document("a.md"));
        QCOMPARE(note->error, std::optional(std::string(tavrik_core::SINGLE_DOCUMENT_ONLY)));
        // A refusal is an ordinary error and must not be shown as a save conflict.
        QVERIFY(!note->save_conflict);
    }
};

// Constructed during static initialisation, which is how the class reaches the runner without main
// naming it.
Registration<NavigationTest> navigation_test_registration;

} // namespace

#include "navigation_test.moc"
