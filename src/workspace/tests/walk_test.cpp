// The walk of a notebook's folders on the background executor: the session
// is open before its tree is known, the steps that need the tree (the saved
// tabs, the quick add's Tasks.md) wait for it, a walk superseded by another
// opening is never applied, and a window closed meanwhile ends cleanly.
#include "fixture.h"

#include "tavrik_core/links/pending.h"
#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/tabs.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <chrono>
#include <filesystem>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;

namespace {

std::vector<std::string> names(const tavrik_notebook::Snapshot& tree)
{
    std::vector<std::string> out;
    for (const auto& entry : tree.entries)
        out.push_back(entry.path.text());
    return out;
}

class WalkTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    // The walks the workspace asked for, run when the test says.
    HeldJobs walks;

    std::unique_ptr<Workspace> window_on(const std::filesystem::path& path)
    {
        WorkspacePorts ports = fake_ports(fakes);
        ports.run_walk = walks.port();
        return Workspace::create(WindowTarget { WindowTarget::Main { path, false } }, false, std::move(ports));
    }

    // Runs the oldest queued walk; its answer is delivered later.
    std::function<void()> run_walk()
    {
        return walks.run_oldest();
    }

    // The saved record of `root`: Tasks, Plan.md and a note gone since, Plan.md open.
    void save_record(const std::filesystem::path& root)
    {
        DesktopState state;
        state.last = root;
        NotebookState record;
        record.root = root;
        record.tabs = { SavedTab::section(Section::Tasks), saved("Plan.md"), saved("Gone.md") };
        record.active = rel("Plan.md");
        state.notebooks.push_back(record);
        fakes->desktop_state = state;
    }

private slots:
    void init()
    {
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        fakes->preferences_path = scratch->preferences();
        Scratch::write(scratch->preferences(), "{}");
        tavrik_desktop::locale::set(false);
        walks = HeldJobs();
    }

    void a_restored_session_opens_its_note_once_the_walk_ends_data()
    {
        QTest::addColumn<QString>("opened_meanwhile");
        QTest::addColumn<QStringList>("tabs");
        QTest::addColumn<QString>("shown");
        QTest::newRow("nothing opened meanwhile") << QString() << QStringList { "Tasks", "Plan.md" } << "Plan.md";
        QTest::newRow("a note opened meanwhile stays shown")
            << "Other.md" << QStringList { "Tasks", "Plan.md", "Other.md" } << "Other.md";
        QTest::newRow("a restored note opened meanwhile is one tab")
            << "Plan.md" << QStringList { "Tasks", "Plan.md" } << "Plan.md";
    }
    void a_restored_session_opens_its_note_once_the_walk_ends()
    {
        QFETCH(QString, opened_meanwhile);
        QFETCH(QStringList, tabs);
        QFETCH(QString, shown);
        auto root = scratch->notebook("Work", { { "Plan.md", "# Plan\n" }, { "Other.md", "# Other\n" } });
        save_record(root);
        auto w = window_on(root);

        // Open at once, without a tree and without the saved tabs yet.
        QVERIFY(w->session);
        QVERIFY(w->session->tree_pending());
        QVERIFY(navigation::walking(*w));
        QVERIFY(!sidebar_snapshot(*w, root));
        QVERIFY(w->tab_strip.tabs.empty());
        QVERIFY(!w->session->editor());
        QCOMPARE(walks->size(), std::size_t(1));
        // Closing now keeps the saved record as it was: nothing is written
        // over the tabs not brought back yet.
        QVERIFY(save_before_close(*w));
        QCOMPARE(fakes->saved_states.size(), std::size_t(1));
        QCOMPARE(fakes->saved_states.back().last, std::optional<std::filesystem::path>(root));
        QCOMPARE(fakes->saved_states.back().notebooks.at(0).tabs.size(), std::size_t(3));
        QCOMPARE(fakes->saved_states.back().notebooks.at(0).active, std::optional<NotebookPath>(rel("Plan.md")));

        if (!opened_meanwhile.isEmpty()) {
            QVERIFY(activate_tab_now(*w, Tab::document(rel(opened_meanwhile.toStdString().c_str()))));
            QVERIFY(!w->session->editor()->text.empty());
        }
        QSignalSpy changes(w.get(), &Workspace::changed);
        auto answer = run_walk();
        QVERIFY(answer);
        QVERIFY(w->session->tree_pending());
        answer();
        QVERIFY(changes.count() >= 1);
        QVERIFY(!w->session->tree_pending());
        QVERIFY(!navigation::walking(*w));
        QCOMPARE(names(*sidebar_snapshot(*w, root)), (std::vector<std::string> { "Other.md", "Plan.md" }));

        QStringList open_tabs;
        for (const auto& tab : w->tab_strip.tabs)
            open_tabs << (tab.path() ? QString::fromStdString(tab.path()->text()) : QStringLiteral("Tasks"));
        QCOMPARE(open_tabs, tabs);
        QVERIFY(w->session->editor());
        QCOMPARE(QString::fromStdString(w->session->editor()->document.path().text()), shown);
        QCOMPARE(w->session->editor()->text, std::string("# " + shown.toStdString().substr(0, shown.size() - 3) + "\n"));
        QCOMPARE(w->pages.markdown->text().toStdString(), w->session->editor()->text);
        QVERIFY(!w->error);

        // Now the record is written from what the window shows.
        QVERIFY(save_before_close(*w));
        QCOMPARE(fakes->saved_states.size(), std::size_t(2));
        QCOMPARE(fakes->saved_states.back().notebooks.at(0).tabs.size(), std::size_t(tabs.size()));
    }

    void a_superseded_walk_is_never_applied()
    {
        auto work = scratch->notebook("Work", { { "Plan.md", "# Plan\n" } });
        auto other = scratch->notebook("Other", { { "a.md", "" }, { "b.md", "" } });
        save_record(work);
        auto w = window_on(work);
        // The first walk ends, but its answer is still on its way when the
        // window moves to another notebook.
        auto late = run_walk();
        navigation::switch_notebook_now(*w, other);
        QCOMPARE(w->session->notebook().root(), other);
        QVERIFY(w->session->tree_pending());
        // The first notebook's record is left as it was saved.
        QCOMPARE(fakes->saved_states.back().notebooks.at(0).tabs.size(), std::size_t(3));
        QCOMPARE(walks->size(), std::size_t(1));
        late();
        QVERIFY(w->session->tree_pending());
        QVERIFY(w->session->snapshot().entries.empty());
        // Nor do the steps waiting for the first notebook's tree run here.
        QVERIFY(!w->session->editor());

        // A walk superseded before it ran answers nothing.
        auto work_again = scratch->notebook("Third", { { "c.md", "" } });
        navigation::switch_notebook_now(*w, work_again);
        QCOMPARE(walks->size(), std::size_t(2));
        QVERIFY(!run_walk());
        run_walk()();
        QCOMPARE(names(w->session->snapshot()), std::vector<std::string> { "c.md" });
        QVERIFY(!navigation::walking(*w));
    }

    void a_window_closed_while_the_walk_runs_ends_cleanly()
    {
        auto root = scratch->notebook("Work", { { "Plan.md", "# Plan\n" } });
        save_record(root);
        // Closed before the walk ran, and after it ran but before its answer.
        for (bool answered_late : { false, true }) {
            auto w = window_on(root);
            std::function<void()> answer;
            if (answered_late)
                answer = run_walk();
            w.reset();
            if (!answered_late)
                answer = run_walk();
            if (answer)
                answer();
            QVERIFY(walks->empty());
        }
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\n"));
    }

    void a_failed_walk_says_why_and_a_refresh_walks_again()
    {
        auto root = scratch->notebook("Work", { { "Plan.md", "# Plan\n" } });
        save_record(root);
        auto w = window_on(root);
        const auto moved = root.parent_path() / "Moved";
        std::filesystem::rename(root, moved);
        run_walk()();
        QVERIFY(w->error);
        QVERIFY(w->session->tree_pending());
        QVERIFY(!navigation::walking(*w));
        QVERIFY(w->tab_strip.tabs.empty());

        std::filesystem::rename(moved, root);
        navigation::refresh_notebook_now(*w);
        QCOMPARE(walks->size(), std::size_t(1));
        // A second refresh while the walk runs starts no other.
        navigation::refresh_notebook_now(*w);
        QCOMPARE(walks->size(), std::size_t(1));
        run_walk()();
        QVERIFY(!w->session->tree_pending());
        // The saved tabs waited for this walk.
        QCOMPARE(w->tab_strip.tabs.size(), std::size_t(2));
        QVERIFY(w->session->editor());
        QVERIFY(!w->error);
    }

    void a_quick_add_during_the_walk_goes_to_the_notebooks_own_task_list()
    {
        auto root = scratch->notebook("Work", { { "Lists/Tasks.md", "- [ ] First\n" } });
        auto w = window_on(root);
        w->quick_task_input->set_text(QStringLiteral("Second"));
        add_task(*w);
        // Nothing written yet: which Tasks.md is the notebook's own is known
        // from its tree.
        QCOMPARE(Scratch::read(root / "Lists/Tasks.md"), std::string("- [ ] First\n"));
        QVERIFY(!std::filesystem::exists(root / "Tasks.md"));
        run_walk()();
        QVERIFY(!std::filesystem::exists(root / "Tasks.md"));
        QVERIFY(Scratch::read(root / "Lists/Tasks.md").find("Second") != std::string::npos);
        QVERIFY(w->quick_task_input->text().isEmpty());
    }

    void a_rename_a_kill_cut_short_is_finished_before_the_tree_is_read()
    {
        auto root = scratch->notebook("Work", { { "Plan.md", "# Plan\n" }, { "Index.md", "[plan](Plan.md)\n" } });
        // The rename as a kill leaves it: its record written, the note
        // renamed, the link not yet patched.
        {
            auto notebook = tavrik_notebook::Notebook::open(root).value();
            auto patches = tavrik_core::links::prepare(notebook, root / "Plan.md", root / "Goals.md").value();
            auto pending = tavrik_core::links::record(notebook, root / "Plan.md", root / "Goals.md", patches);
            QVERIFY(pending);
            std::filesystem::copy(root / ".tavrik" / "pending", scratch->root() / "kept");
            std::filesystem::rename(root / "Plan.md", root / "Goals.md");
        }
        std::filesystem::rename(scratch->root() / "kept", root / ".tavrik" / "pending");
        // And a save that a kill cut short hours ago.
        Scratch::write(root / ".tavrik-save-Ab12Cd", "# Pla");
        std::filesystem::last_write_time(root / ".tavrik-save-Ab12Cd",
            std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));

        auto w = window_on(root);
        QCOMPARE(Scratch::read(root / "Index.md"), std::string("[plan](Plan.md)\n"));
        run_walk()();
        QCOMPARE(Scratch::read(root / "Index.md"), std::string("[plan](Goals.md)\n"));
        QVERIFY(!std::filesystem::exists(root / ".tavrik" / "pending"));
        QVERIFY(!std::filesystem::exists(root / ".tavrik-save-Ab12Cd"));
        QCOMPARE(names(*sidebar_snapshot(*w, root)), (std::vector<std::string> { "Goals.md", "Index.md" }));
    }
};

Registration<WalkTest> walk_test_registration;

} // namespace

#include "walk_test.moc"
