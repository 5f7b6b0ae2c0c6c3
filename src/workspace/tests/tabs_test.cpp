// The tab strip over a real notebook: activation is navigation, closing
// moves to a neighbour, cycling wraps.
#include "fixture.h"

#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/navigation/sections.h"
#include "tavrik_desktop/workspace/tabs.h"

#include <QtTest/QTest>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;

namespace {

// Drives the tab strip of a real workspace over temporary notebooks and checks strip, selection
// and section after activating, closing and cycling. init gives each test, and each data row, a
// fresh folder and fresh fakes; the test then makes its own workspace, often through open_three,
// which leaves a, b, c in the strip with c shown. Two states that hold navigation back are staged
// too: unsaved task edits and a running sync.
Tab doc(const char* path) { return Tab::document(rel(path)); }

class TabsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    std::unique_ptr<Workspace> w;

    // A notebook with three notes open as the tabs a, b, c (c active).
    void open_three()
    {
        auto root = scratch->notebook("Notes",
            { { "a.md", "# A\n" }, { "b.md", "# B\n" }, { "c.md", "# C\n" }, { "Tasks.md", "- [ ] Task\n" } });
        w = main_window(fakes, root);
        // A notebook opened without a record starts with a Tasks tab; clearing the strip leaves
        // exactly the three notes, so positions and counts in the tests are fixed.
        w->tab_strip.tabs.clear();
        for (const char* path : { "a.md", "b.md", "c.md" })
            QVERIFY(activate_tab_now(*w, doc(path)));
        QCOMPARE(w->tab_strip.tabs, (std::vector<Tab> { doc("a.md"), doc("b.md"), doc("c.md") }));
    }

    // Inspector edits that block leaving.
    void make_task_edits()
    {
        // Needs a workspace with at least one task, which Tasks.md from open_three supplies; call
        // it after that.
        QVERIFY(!w->tasks.empty());
        select_task(*w, w->tasks.front());
        w->inspector.title_input->set_text("Edited");
        QVERIFY(task_is_dirty(*w));
    }

private slots:
    void init()
    {
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
    }
    void cleanup()
    {
        // The workspace goes first, while the folder its notebook lives in still exists;
        // destroying the scratch folder removes it from disk.
        w.reset();
        scratch.reset();
    }

    void a_notebook_without_a_record_opens_with_one_tasks_tab()
    {
        auto root = scratch->notebook("Notes", { { "a.md", "" } });
        w = main_window(fakes, root);
        QCOMPARE(w->tab_strip.tabs, std::vector<Tab> { Tab(Section::Tasks) });
        QCOMPARE(active_tab(*w), std::optional(Tab(Section::Tasks)));
        // A root selection means that no document is shown, so the active tab comes from the
        // section instead.
        QVERIFY(w->session->selection().is_root());
    }

    void activating_remembers_only_what_is_shown()
    {
        open_three();
        // The file does not exist: activation answers false, sets an error and leaves both the
        // strip and the shown note alone.
        QVERIFY(!activate_tab_now(*w, doc("missing.md")));
        QCOMPARE(w->tab_strip.tabs.size(), std::size_t(3));
        QCOMPARE(w->session->selection(), document("c.md"));
        QVERIFY(w->error);
        QVERIFY(activate_tab_now(*w, Tab(Section::Calendar)));
        QCOMPARE(w->tab_strip.section, Section::Calendar);
        // Showing a section moves the selection back to the root, and its tab is added at the end,
        // after a, b and c.
        QVERIFY(w->session->selection().is_root());
        QCOMPARE(w->tab_strip.tabs.back(), Tab(Section::Calendar));
    }

    void closing_the_active_tab_moves_to_a_neighbour_data()
    {
        QTest::addColumn<QString>("closed");
        QTest::addColumn<QString>("shown");
        // The tab before the closed one takes over; only the first tab, having none before it,
        // hands over to the one after it. Closing b (index 1) shows a (index 0).
        QTest::newRow("first of three") << "a.md" << "b.md";
        QTest::newRow("third of three") << "c.md" << "b.md";
        QTest::newRow("middle") << "b.md" << "a.md";
    }
    void closing_the_active_tab_moves_to_a_neighbour()
    {
        QFETCH(QString, closed);
        QFETCH(QString, shown);
        open_three();
        // Kept in a local because constData() points into it and is used by several statements
        // below.
        const QByteArray closed_path = closed.toUtf8();
        // open_three leaves c active, so a or b must be activated first, or the close would be
        // that of an inactive tab.
        QVERIFY(activate_tab_now(*w, doc(closed_path.constData())));
        close_tab(*w, doc(closed_path.constData()));
        QCOMPARE(w->session->selection(), document(shown.toUtf8().constData()));
        QCOMPARE(w->tab_strip.tabs.size(), std::size_t(2));
        QVERIFY(std::find(w->tab_strip.tabs.begin(), w->tab_strip.tabs.end(), doc(closed_path.constData())) == w->tab_strip.tabs.end());
    }

    void closing_an_inactive_tab_only_removes_it()
    {
        open_three();
        close_tab(*w, doc("a.md"));
        QCOMPARE(w->tab_strip.tabs, (std::vector<Tab> { doc("b.md"), doc("c.md") }));
        QCOMPARE(w->session->selection(), document("c.md"));
    }

    void closing_the_only_tab_shows_the_tasks_section()
    {
        auto root = scratch->notebook("Notes", { { "a.md", "# A\n" } });
        w = main_window(fakes, root);
        w->tab_strip.tabs.clear();
        QVERIFY(activate_tab_now(*w, doc("a.md")));
        // Set to something other than Tasks, so that the last check proves the close itself puts
        // the section back.
        w->tab_strip.section = Section::Calendar;
        close_current_tab(*w);
        QVERIFY(w->tab_strip.tabs.empty());
        QVERIFY(w->session->selection().is_root());
        QCOMPARE(w->tab_strip.section, Section::Tasks);
    }

    void a_refused_neighbour_keeps_the_tabs()
    {
        open_three();
        make_task_edits();
        // Closing the active c would have to show b first. The edited task refuses that move, so c
        // stays open and shown, and the refusal's message becomes the error.
        close_tab(*w, doc("c.md"));
        QCOMPARE(w->tab_strip.tabs.size(), std::size_t(3));
        QCOMPARE(w->session->selection(), document("c.md"));
        QCOMPARE(w->error, std::optional(std::string(LEAVE_TASK_MESSAGE)));
    }

    void cycling_wraps_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("to");
        // With three tabs, index 2 plus 1 wraps to 0, and index 0 minus 1 wraps to 2.
        QTest::newRow("forward from the last") << "c.md" << 1 << "a.md";
        QTest::newRow("backward from the first") << "a.md" << -1 << "c.md";
        QTest::newRow("forward") << "a.md" << 1 << "b.md";
        // An empty `from` stands for an active tab that is not in the strip: forward then starts
        // at the first tab, backward at the last.
        QTest::newRow("missing, forward") << "" << 1 << "a.md";
        QTest::newRow("missing, backward") << "" << -1 << "c.md";
    }
    void cycling_wraps()
    {
        QFETCH(QString, from);
        QFETCH(int, step);
        QFETCH(QString, to);
        open_three();
        if (from.isEmpty())
            QVERIFY(navigation::switch_section_now(*w, Section::Search)); // a tab not in the strip
        else
            QVERIFY(activate_tab_now(*w, doc(from.toUtf8().constData())));
        cycle_tab(*w, step);
        QCOMPARE(w->session->selection(), document(to.toUtf8().constData()));
    }

    void cycling_a_single_tab_does_nothing()
    {
        auto root = scratch->notebook("Notes", { { "a.md", "# A\n" } });
        w = main_window(fakes, root);
        cycle_tab(*w, 1);
        QCOMPARE(w->tab_strip.tabs, std::vector<Tab> { Tab(Section::Tasks) });
        // An empty strip is tried as well: there is no tab to step to, and the selection stays at
        // the root.
        w->tab_strip.tabs.clear();
        cycle_tab(*w, -1);
        QVERIFY(w->session->selection().is_root());
    }

    void a_single_note_window_keeps_no_tabs_and_closes()
    {
        auto root = scratch->notebook("Notes", { { "a.md", "# A\n" } });
        auto session = NotebookSession::open_file(root / "a.md").expect("opens");
        // The session is moved into the window's target, so the local one must not be used after
        // this.
        w = Workspace::create(WindowTarget { WindowTarget::Note { std::move(session), std::nullopt } }, false,
            fake_ports(fakes));
        remember_tab(*w, Tab(Section::Search));
        QVERIFY(w->tab_strip.tabs.empty());
        // The test fires no timer and saves nothing itself, so the edited text has to be on disk
        // by the time the close returns.
        w->pages.markdown->set_text("# A, edited\n");
        close_current_tab(*w);
        QCOMPARE(fakes->close_calls, 1);
        QCOMPARE(Scratch::read(root / "a.md"), std::string("# A, edited\n"));
        // A single-note window records nothing.
        QVERIFY(fakes->saved_states.empty());
    }

    void gated_entries_are_dropped_during_a_sync_run()
    {
        open_three();
        // Set by hand, without a real sync. Had either call below got through, the selection would
        // be a.md or the strip would be down to two tabs.
        w->sync_running = true;
        activate_tab(*w, doc("a.md"));
        close_tab(*w, doc("c.md"));
        QCOMPARE(w->session->selection(), document("c.md"));
        QCOMPARE(w->tab_strip.tabs.size(), std::size_t(3));
    }
};

// Its constructor runs during static initialisation and hands over only a factory; the test object
// is made when that factory is called.
Registration<TabsTest> tabs_test_registration;

} // namespace

#include "tabs_test.moc"
