// The completion toggle of a task row on real notebooks: what it writes,
// when it writes nothing, the ink it starts and the inspector it closes.
#include "tavrik_desktop/workspace/view/task_list/toggle.h"

#include "fixture.h"

#include "tavrik_core/task_service.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_task_ink/reduced_motion.h"

#include <QTest>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
namespace task_service = tavrik_core::task_service;
namespace task_ink = tavrik_desktop::workspace::view::task_ink;
using DustClock = tavrik_desktop::workspace::view::paper_dust::ManualClock;
using tavrik_desktop::workspace::view::task_list::toggle_task_completion;

namespace {

const std::string TASKS = "# Tasks\n\nA paragraph first.\n\n- [ ] Buy milk\n\nBetween the tasks.\n\n- [ ] Call the bank\n";

std::vector<TaskReference> listed(const std::filesystem::path& root)
{
    auto session = NotebookSession::open(root).expect("a session");
    return task_service::list(session).expect("tasks");
}

TaskReference titled(const std::vector<TaskReference>& tasks, std::string_view title)
{
    return *std::find_if(tasks.begin(), tasks.end(), [&](const auto& t) { return t.title == title; });
}

// The lines of a file; a completion changes one of them.
std::vector<std::string> lines(const std::filesystem::path& file)
{
    std::vector<std::string> out;
    std::string text = Scratch::read(file);
    std::size_t start = 0;
    for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1)
        out.push_back(text.substr(start, at - start));
    return out;
}

class ToggleTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    DustClock clock;

private slots:
    void init()
    {
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        task_ink::override_reduced_motion(false);
    }
    void cleanup() { task_ink::override_reduced_motion(std::nullopt); }

    // A new user's task file: the circle completes the task, only its line
    // changes, and the next click reopens it.
    void completes_and_reopens_in_place()
    {
        auto root = scratch->notebook("Notes", { { "Tasks.md", TASKS } });
        auto w = main_window(fakes, root);
        const auto before = lines(root / "Tasks.md");
        toggle_task_completion(*w, titled(listed(root), "Buy milk"), clock);
        QVERIFY(!w->error);
        auto after = lines(root / "Tasks.md");
        QCOMPARE(after.size(), before.size());
        for (std::size_t i = 0; i < before.size(); ++i)
            if (before[i] == "- [ ] Buy milk")
                QVERIFY(after[i].starts_with("- [x] Buy milk"));
            else
                QCOMPARE(after[i], before[i]);
        QVERIFY(titled(listed(root), "Buy milk").completed);
        QCOMPARE(w->completion_ink.toggles.size(), std::size_t(1));
        const auto& [key, ink] = *w->completion_ink.toggles.begin();
        QVERIFY(ink.done);
        // The line got its id with the update: the ink follows that id.
        QCOMPARE(key.task_id, titled(listed(root), "Buy milk").id);
        QCOMPARE(fakes->published_changes.size(), std::size_t(1));

        // Within the ink a second click changes nothing.
        auto done = titled(listed(root), "Buy milk");
        toggle_task_completion(*w, done, clock);
        QVERIFY(titled(listed(root), "Buy milk").completed);

        // After it, the circle reopens the task; the file is as it began
        // but for the id the line keeps.
        w->completion_ink.toggles.clear();
        toggle_task_completion(*w, done, clock);
        QVERIFY(!titled(listed(root), "Buy milk").completed);
        auto reopened = lines(root / "Tasks.md");
        for (std::size_t i = 0; i < before.size(); ++i)
            if (before[i] == "- [ ] Buy milk")
                QVERIFY(reopened[i].starts_with("- [ ] Buy milk"));
            else
                QCOMPARE(reopened[i], before[i]);
        QVERIFY(!w->completion_ink.toggles.begin()->second.done);
    }

    void inline_task_of_a_note()
    {
        auto root = scratch->notebook("Notes", { { "Plan.md", "# Plan\n\nText.\n\n- [ ] Inline\n\nMore text.\n" } });
        auto w = main_window(fakes, root);
        toggle_task_completion(*w, titled(listed(root), "Inline"), clock);
        QVERIFY(!w->error);
        QVERIFY(titled(listed(root), "Inline").completed);
        auto text = lines(root / "Plan.md");
        QCOMPARE(text.front(), std::string("# Plan"));
        QCOMPARE(text.back(), std::string("More text."));
    }

    void completing_the_inspected_task_closes_the_inspector()
    {
        auto root = scratch->notebook("Notes", { { "Tasks.md", TASKS } });
        auto w = main_window(fakes, root);
        auto task = titled(listed(root), "Call the bank");
        select_task(*w, task);
        QVERIFY(w->inspector.selected_task);
        toggle_task_completion(*w, task, clock);
        QVERIFY(!w->inspector.selected_task);
    }

    void an_inspector_with_edits_refuses()
    {
        auto root = scratch->notebook("Notes", { { "Tasks.md", TASKS } });
        auto w = main_window(fakes, root);
        auto task = titled(listed(root), "Call the bank");
        select_task(*w, task);
        w->inspector.title_input->set_text("Call the bank today");
        toggle_task_completion(*w, titled(listed(root), "Buy milk"), clock);
        QCOMPARE(QString::fromStdString(w->error.value_or("")), QString::fromUtf8(LEAVE_TASK_MESSAGE.data()));
        QVERIFY(!titled(listed(root), "Buy milk").completed);
        QVERIFY(w->completion_ink.toggles.empty());
    }

    // Another notebook's task is written through a session of its own; a
    // "viewer" binding refuses, shows why and starts no ink.
    void another_notebooks_task_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("error");
        QTest::newRow("editor") << "editor" << "";
        QTest::newRow("viewer") << "viewer" << "This notebook is read-only";
    }
    void another_notebooks_task()
    {
        QFETCH(QString, role);
        QFETCH(QString, error);
        auto open = scratch->notebook("Open", { { "Plan.md", "# Plan\n" } });
        auto other = scratch->notebook("Other", { { "Tasks.md", TASKS } });
        auto w = main_window(fakes, open);
        w->sync_config = SyncConfig { { { other, "", "", role.toStdString() } } };
        toggle_task_completion(*w, titled(listed(other), "Buy milk"), clock);
        QCOMPARE(QString::fromStdString(w->error.value_or("")), error);
        QCOMPARE(titled(listed(other), "Buy milk").completed, error.isEmpty());
        QCOMPARE(w->completion_ink.toggles.empty(), !error.isEmpty());
    }

    // The tick rewrites the lines the listing found (its own and a copy in
    // another note) and reads no other note: one written since the listing,
    // also showing the task, is left as it is.
    void rewrites_only_the_lines_the_listing_found()
    {
        const auto marked = [](std::string_view done) {
            return std::string("- [") + std::string(done) + "] Buy milk <!-- tavrik:task {\"v\":3,\"id\":\"tsk_milk\"} -->";
        };
        auto root = scratch->notebook("Notes",
            { { "Tasks.md", "# Tasks\n\n" + marked(" ") + "\n" }, { "Copy.md", "Copied:\n" + marked(" ") + "\n" } });
        auto w = main_window(fakes, root);
        QCOMPARE(w->tasks.size(), std::size_t(1));
        Scratch::write(root / "Later.md", marked(" ") + "\n");
        toggle_task_completion(*w, w->tasks.front(), clock);
        QVERIFY(!w->error);
        QCOMPARE(lines(root / "Tasks.md").back(), marked("x"));
        QCOMPARE(lines(root / "Copy.md").back(), marked("x"));
        QCOMPARE(lines(root / "Later.md").back(), marked(" "));
        QVERIFY(titled(listed(root), "Buy milk").completed);
    }

    void a_failed_update_starts_no_ink()
    {
        auto root = scratch->notebook("Notes", { { "Tasks.md", TASKS } });
        auto w = main_window(fakes, root);
        auto gone = titled(listed(root), "Buy milk");
        gone.root = scratch->root() / "missing";
        toggle_task_completion(*w, gone, clock);
        QVERIFY(w->error);
        QVERIFY(w->completion_ink.toggles.empty());
    }

    void reduced_motion_moves_at_once()
    {
        task_ink::override_reduced_motion(true);
        auto root = scratch->notebook("Notes", { { "Tasks.md", TASKS } });
        auto w = main_window(fakes, root);
        toggle_task_completion(*w, titled(listed(root), "Buy milk"), clock);
        QVERIFY(!w->error);
        QVERIFY(titled(listed(root), "Buy milk").completed);
        QVERIFY(w->completion_ink.toggles.empty());
    }
};

} // namespace

int run_toggle_tests(int argc, char** argv)
{
    ToggleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "toggle_test.moc"
