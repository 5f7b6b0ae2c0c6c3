// The completion toggle of a task row on real notebooks: what it writes,
// when it writes nothing, the ink it starts and the inspector it closes.
#include "tavrik_desktop/workspace/view/task_list/toggle.h"

#include "fixture.h"

#include "tavrik_core/task_service.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_markdown/task_file.h"
#include "tavrik_task_ink/reduced_motion.h"

#include <QTest>

#include <map>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
namespace task_service = tavrik_core::task_service;
namespace task_ink = tavrik_desktop::workspace::view::task_ink;
using DustClock = tavrik_desktop::workspace::view::paper_dust::ManualClock;
using tavrik_desktop::workspace::view::task_list::save_inspected_task;
using tavrik_desktop::workspace::view::task_list::toggle_task_completion;
using tavrik_desktop::workspace::view::task_list::toggle_task_from_menu;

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

// A task as the board's rows draw it: the window's list under the marks of
// the writes still on their way.
TaskReference shown(const Workspace& w, std::string_view title)
{
    namespace task_list = tavrik_desktop::workspace::view::task_list;
    const auto marks = task_list::completion_marks(w);
    task_list::BoardInput input;
    input.tasks = w.tasks.list();
    input.document_tasks = w.document_tasks.list();
    input.marks = marks;
    const task_list::BoardRows rows = task_list::board_rows(input);
    for (const auto& row : rows.rows)
        if (row.task && row.task->title == title)
            return *row.task;
    return TaskReference {};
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

std::string line(std::string_view done, std::string_view title, std::string_view id)
{
    return "- [" + std::string(done) + "] " + std::string(title) + " <!-- tavrik:task {\"v\":3,\"id\":\"" + std::string(id)
        + "\"} -->";
}

std::string task_file(std::string id, std::string_view title, std::string body)
{
    auto record = tavrik_markdown::task_file::TaskFile::make(std::move(id), title, false);
    record.body = std::move(body);
    return *tavrik_markdown::task_file::serialize_task_file(record);
}

using Files = std::map<std::string, std::string>;

} // namespace

Q_DECLARE_METATYPE(Files)

namespace {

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

    // The window's toggle writes off the UI thread what the open session's
    // own update writes (the listing's places, the editor's note, its
    // refresh), byte for byte, and its editor ends with the same text: a
    // note's task, a task with its file, a subtask in its parent's file, a
    // copy in another note, and the open note with unsaved text, which is
    // saved first and then gets its copy's line.
    void writes_what_the_sessions_update_writes_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("typed");
        const std::string milk = line(" ", "Buy milk", "tsk_milk");
        const std::string bank = line(" ", "Call the bank", "tsk_bank");
        QTest::newRow("a note's task")
            << Files { { "Tasks.md", "# Tasks\n\n" + milk + "\n" + bank + "\n" } } << "tsk_milk" << "" << "";
        QTest::newRow("a task with its file")
            << Files { { "Tasks.md", "# Tasks\n\n" + milk + "\n" },
                   { ".tavrik/tasks/tsk_milk.md", task_file("tsk_milk", "Buy milk", "Two litres.\n") } }
            << "tsk_milk" << "" << "";
        QTest::newRow("a subtask")
            << Files { { "Tasks.md", "# Tasks\n\n" + line(" ", "Shop", "tsk_shop") + "\n" },
                   { ".tavrik/tasks/tsk_shop.md", task_file("tsk_shop", "Shop", milk + "\n" + bank + "\n") } }
            << "tsk_milk" << "" << "";
        QTest::newRow("a copy in another note")
            << Files { { "Tasks.md", "# Tasks\n\n" + milk + "\n" }, { "Copy.md", "Copied:\n\n" + milk + "\n" },
                   { "Other.md", "# Other\n" } }
            << "tsk_milk" << "Other.md" << "";
        QTest::newRow("the open note with unsaved text")
            << Files { { "Tasks.md", "# Tasks\n\n" + milk + "\n" }, { "Copy.md", "Copied:\n\n" + milk + "\n" } }
            << "tsk_milk" << "Copy.md" << QString::fromStdString("Copied, typed:\n\n" + milk + "\n\nMore typed.\n");
    }
    void writes_what_the_sessions_update_writes()
    {
        QFETCH(Files, files);
        QFETCH(QString, id);
        QFETCH(QString, open);
        QFETCH(QString, typed);
        auto oracle = scratch->notebook("Oracle", files);
        auto root = scratch->notebook("Notes", files);

        auto session = NotebookSession::open(oracle).expect("a session");
        auto w = main_window(fakes, root);
        if (!open.isEmpty()) {
            const auto note = NotebookPath::make(std::filesystem::path(open.toStdString())).value();
            QVERIFY(session.navigate(Selection::Document { note }));
            navigation::navigate(*w, Selection::Document { note });
            QVERIFY(w->session->editor());
        }
        if (!typed.isEmpty()) {
            session.update_editor_text(typed.toStdString());
            w->session->update_editor_text(typed.toStdString());
        }
        task_service::PlaceIndex index;
        auto tasks = task_service::list_with_documents(task_service::listing_scope(session), {}, {}, &index)
                         .expect("tasks");
        const auto find = [&](const std::vector<TaskReference>& in) {
            return *std::find_if(in.begin(), in.end(), [&](const auto& t) { return t.id == id.toStdString(); });
        };
        const auto places = index.contains(id.toStdString()) ? index.at(id.toStdString()) : task_service::TaskPlaces();
        QVERIFY(task_service::update_task_at(session, find(tasks), [](auto& file) { file.completed = true; }, places));

        toggle_task_completion(*w, find(w->tasks), clock);
        QVERIFY(!w->error);
        QCOMPARE(notebook_files(root), notebook_files(oracle));
        QVERIFY(notebook_files(root) != files);
        QCOMPARE(w->session->editor().has_value(), session.editor().has_value());
        if (session.editor()) {
            QCOMPARE(w->session->editor()->text, session.editor()->text);
            QVERIFY(!w->session->editor()->dirty());
        }
        QVERIFY(find(w->tasks).completed);
    }

    // The row shows the new state before the write has run; a write that
    // fails (the line changed on disk meanwhile) puts its text on the error
    // line, drops the ink and shows the row as it was, and writes nothing.
    void the_row_shows_the_tick_at_once_and_returns_when_the_write_fails()
    {
        const std::string milk = line(" ", "Buy milk", "tsk_milk");
        auto root = scratch->notebook("Notes", { { "Tasks.md", "# Tasks\n\n" + milk + "\n" } });
        auto w = main_window(fakes, root);
        HeldJobs held;
        w->wiring().ports.run_task_toggle = held.port();
        const auto generation = w->task_generation;
        const auto list = w->tasks.share();
        toggle_task_completion(*w, w->tasks.front(), clock);
        QCOMPARE(held->size(), std::size_t(1));
        QVERIFY(shown(*w, "Buy milk").completed);
        // Drawn over the window's list, which is neither copied nor changed.
        QVERIFY(w->tasks.share() == list);
        QVERIFY(w->task_generation != generation);
        QCOMPARE(w->completion_ink.toggles.size(), std::size_t(1));
        QVERIFY(fakes->published_changes.empty());

        const std::string edited = "# Tasks\n\n" + line(" ", "Buy oat milk", "tsk_milk") + "\n";
        Scratch::write(root / "Tasks.md", edited);
        held.run_oldest()();
        QCOMPARE(QString::fromStdString(w->error.value_or("")), QStringLiteral("Task changed; refresh the list"));
        QVERIFY(!shown(*w, "Buy milk").completed);
        QVERIFY(w->completion_ink.toggles.empty());
        QVERIFY(fakes->published_changes.empty());
        QCOMPARE(Scratch::read(root / "Tasks.md"), edited);
        QVERIFY(!std::filesystem::exists(root / ".tavrik" / "tasks" / "tsk_milk.md"));
    }

    // A listing that read the files before the write landed does not show
    // the row as it was: the tick stays shown until a listing started after
    // the write has read it.
    void an_older_listing_keeps_the_tick_shown()
    {
        task_ink::override_reduced_motion(true);
        auto root = scratch->notebook("Notes", { { "Tasks.md", TASKS } });
        auto w = main_window(fakes, root);
        HeldJobs writes;
        HeldJobs listings;
        w->wiring().ports.run_task_toggle = writes.port();
        w->wiring().ports.run_listing = listings.port();
        refresh_tasks(*w);
        auto older = listings.run_oldest();
        toggle_task_completion(*w, titled(w->tasks, "Buy milk"), clock);
        older();
        QVERIFY(shown(*w, "Buy milk").completed);

        writes.run_oldest()();
        QVERIFY(!w->error);
        // The listing the answer starts.
        while (!listings->empty()) {
            QVERIFY(shown(*w, "Buy milk").completed);
            if (auto answer = listings.run_oldest())
                answer();
        }
        QVERIFY(!tasks_loading(*w));
        QVERIFY(shown(*w, "Buy milk").completed);
        QVERIFY(titled(w->tasks, "Buy milk").completed);
        QVERIFY(!shown(*w, "Buy milk").positional());
        // Once read from disk the row follows the files again.
        Scratch::write(root / "Tasks.md", TASKS);
        refresh_tasks(*w);
        listings.run_oldest()();
        QVERIFY(!shown(*w, "Buy milk").completed);
    }

    // Ticks made while one is written wait and are written in the order
    // clicked, each after the one before has answered: a legacy line ticked
    // twice is done and then open again, the second tick naming it by the
    // id the first one gave it.
    void quick_ticks_are_written_in_order()
    {
        task_ink::override_reduced_motion(true);
        auto root = scratch->notebook("Notes", { { "Tasks.md", TASKS } });
        auto w = main_window(fakes, root);
        HeldJobs held;
        w->wiring().ports.run_task_toggle = held.port();
        toggle_task_completion(*w, shown(*w, "Buy milk"), clock);
        toggle_task_completion(*w, shown(*w, "Buy milk"), clock);
        toggle_task_completion(*w, shown(*w, "Call the bank"), clock);
        QCOMPARE(held->size(), std::size_t(1));
        QVERIFY(!shown(*w, "Buy milk").completed);
        QVERIFY(shown(*w, "Call the bank").completed);

        held.run_oldest()();
        QVERIFY(!w->error);
        QVERIFY(titled(listed(root), "Buy milk").completed);
        QCOMPARE(held->size(), std::size_t(1));
        held.run_oldest()();
        QVERIFY(!w->error);
        QVERIFY(!titled(listed(root), "Buy milk").completed);
        QVERIFY(!titled(listed(root), "Call the bank").completed);
        held.run_oldest()();
        QVERIFY(!w->error);
        QVERIFY(held->empty());
        QVERIFY(!titled(listed(root), "Buy milk").completed);
        QVERIFY(titled(listed(root), "Call the bank").completed);
        QCOMPARE(fakes->published_changes.size(), std::size_t(3));
    }

    // A window closed while ticks wait still has them written, in order,
    // once the write on its way ends.
    void ticks_waiting_when_the_window_goes_are_written()
    {
        auto root = scratch->notebook("Notes", { { "Tasks.md", TASKS } });
        auto w = main_window(fakes, root);
        HeldJobs held;
        w->wiring().ports.run_task_toggle = held.port();
        toggle_task_completion(*w, titled(w->tasks, "Buy milk"), clock);
        toggle_task_completion(*w, titled(w->tasks, "Call the bank"), clock);
        QCOMPARE(held->size(), std::size_t(1));
        w.reset();
        QVERIFY(!held.run_oldest());
        QVERIFY(titled(listed(root), "Buy milk").completed);
        QVERIFY(titled(listed(root), "Call the bank").completed);
    }

    // A row menu's tick and the inspector's save write off the UI thread
    // what their old road on the UI thread writes (the session's update
    // with its repair of every note), byte for byte, and the editor ends
    // with the same text: over a note's task, a task with its file, a
    // subtask, a copy in another note, and the open note with unsaved text.
    void menu_tick_and_inspector_save_write_what_the_window_wrote_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<Files>("files");
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("typed");
        const std::string milk = line(" ", "Buy milk", "tsk_milk");
        const std::string bank = line(" ", "Call the bank", "tsk_bank");
        for (const char* road : { "menu", "inspector" }) {
            const auto row = [&](const char* name) -> QTestData& { return QTest::newRow((std::string(road) + ": " + name).c_str()); };
            row("a note's task") << road << Files { { "Tasks.md", "# Tasks\n\n" + milk + "\n" + bank + "\n" } } << ""
                                 << "";
            row("a task with its file")
                << road
                << Files { { "Tasks.md", "# Tasks\n\n" + milk + "\n" },
                       { ".tavrik/tasks/tsk_milk.md", task_file("tsk_milk", "Buy milk", "Two litres.\n") } }
                << "" << "";
            row("a subtask") << road
                             << Files { { "Tasks.md", "# Tasks\n\n" + line(" ", "Shop", "tsk_shop") + "\n" },
                                    { ".tavrik/tasks/tsk_shop.md", task_file("tsk_shop", "Shop", milk + "\n" + bank + "\n") } }
                             << "" << "";
            row("a copy in another note")
                << road
                << Files { { "Tasks.md", "# Tasks\n\n" + milk + "\n" }, { "Copy.md", "Copied:\n\n" + milk + "\n" },
                       { "Other.md", "# Other\n" } }
                << "Other.md" << "";
            row("the open note with unsaved text")
                << road << Files { { "Tasks.md", "# Tasks\n\n" + milk + "\n" }, { "Copy.md", "Copied:\n\n" + milk + "\n" } }
                << "Copy.md" << QString::fromStdString("Copied, typed:\n\n" + milk + "\n\nMore typed.\n");
        }
    }
    void menu_tick_and_inspector_save_write_what_the_window_wrote()
    {
        QFETCH(QString, road);
        QFETCH(Files, files);
        QFETCH(QString, open);
        QFETCH(QString, typed);
        const auto window = [&](const std::filesystem::path& root) {
            auto w = main_window(fakes, root);
            if (!open.isEmpty()) {
                navigation::navigate(*w, Selection::Document { NotebookPath::make(std::filesystem::path(open.toStdString())).value() });
            }
            if (!typed.isEmpty())
                w->session->update_editor_text(typed.toStdString());
            return w;
        };
        const auto milk = [](const Workspace& w) {
            return *std::find_if(w.tasks.begin(), w.tasks.end(), [](const auto& t) { return t.id == "tsk_milk"; });
        };
        const auto edit = [&](Workspace& w) {
            select_task(w, milk(w));
            w.inspector.title_input->set_text("Buy oat milk");
            toggle_inspector_completion(w);
        };
        auto oracle_root = scratch->notebook("Oracle", files);
        auto root = scratch->notebook("Notes", files);
        auto oracle = window(oracle_root);
        auto w = window(root);
        QVERIFY(open.isEmpty() || w->session->editor());
        if (road == "menu") {
            const TaskReference task = milk(*oracle);
            QVERIFY(with_task_session(*oracle, task, [&](NotebookSession& session) {
                return task_service::try_update_task(session, task, [](auto& stored) -> tavrik_common::VoidResult {
                    stored.completed = !stored.completed;
                    return {};
                });
            }));
            toggle_task_from_menu(*w, milk(*w));
        } else {
            edit(*oracle);
            save_task(*oracle);
            QVERIFY(!oracle->error);
            edit(*w);
            save_inspected_task(*w);
            QVERIFY(!w->inspector.selected_task);
        }
        QVERIFY(!w->error);
        QCOMPARE(notebook_files(root), notebook_files(oracle_root));
        QVERIFY(notebook_files(root) != files);
        QCOMPARE(w->session->editor().has_value(), oracle->session->editor().has_value());
        if (w->session->editor()) {
            QCOMPARE(w->session->editor()->text, oracle->session->editor()->text);
            QVERIFY(!w->session->editor()->dirty());
        }
        QCOMPARE(fakes->published_changes.size(), std::size_t(road == "menu" ? 1 : 2));
    }

    // The menu's tick and the inspector's save wait behind a board tick
    // still being written and land after it; until their own write answers
    // the row shows the menu's tick (the inspector the saved task), and a
    // write that fails (the line changed on disk) puts the error on its
    // line and shows the row (or the inspector's edits) as before.
    void menu_tick_and_inspector_save_queue_behind_a_board_tick_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<bool>("fails");
        QTest::newRow("menu") << "menu" << false;
        QTest::newRow("menu, failing") << "menu" << true;
        QTest::newRow("inspector") << "inspector" << false;
        QTest::newRow("inspector, failing") << "inspector" << true;
    }
    void menu_tick_and_inspector_save_queue_behind_a_board_tick()
    {
        QFETCH(QString, road);
        QFETCH(bool, fails);
        task_ink::override_reduced_motion(true);
        const std::string milk = line(" ", "Buy milk", "tsk_milk");
        const std::string bank = line(" ", "Call the bank", "tsk_bank");
        auto root = scratch->notebook("Notes", { { "Tasks.md", "# Tasks\n\n" + milk + "\n" + bank + "\n" } });
        auto w = main_window(fakes, root);
        HeldJobs held;
        w->wiring().ports.run_task_toggle = held.port();
        toggle_task_completion(*w, shown(*w, "Buy milk"), clock);
        QCOMPARE(held->size(), std::size_t(1));
        if (road == "menu") {
            // The row shows the board's tick: the menu opens it again.
            QVERIFY(shown(*w, "Buy milk").completed);
            toggle_task_from_menu(*w, shown(*w, "Buy milk"));
            QVERIFY(!shown(*w, "Buy milk").completed);
        } else {
            select_task(*w, shown(*w, "Buy milk"));
            w->inspector.title_input->set_text("Buy oat milk");
            save_inspected_task(*w);
            QCOMPARE(w->inspector.selected_task->title, std::string("Buy oat milk"));
            QVERIFY(!task_is_dirty(*w));
        }
        QVERIFY(!w->error);
        // Nothing of the second is written while the first runs.
        QCOMPARE(held->size(), std::size_t(1));
        held.run_oldest()();
        QVERIFY(!w->error);
        QCOMPARE(lines(root / "Tasks.md")[2], line("x", "Buy milk", "tsk_milk"));
        QCOMPARE(held->size(), std::size_t(1));

        std::string before = Scratch::read(root / "Tasks.md");
        if (fails) {
            // The task is gone from disk meanwhile.
            before = "# Tasks\n\n" + bank + "\n";
            Scratch::write(root / "Tasks.md", before);
            std::filesystem::remove(root / ".tavrik" / "tasks" / "tsk_milk.md");
        }
        held.run_oldest()();
        QVERIFY(held->empty());
        if (fails) {
            QVERIFY(w->error && !w->error->empty());
            QCOMPARE(Scratch::read(root / "Tasks.md"), before);
            QVERIFY(!std::filesystem::exists(root / ".tavrik" / "tasks" / "tsk_milk.md"));
            if (road == "menu") {
                QVERIFY(shown(*w, "Buy milk").completed);
            } else {
                QVERIFY(w->inspector.selected_task);
                QCOMPARE(w->inspector.selected_task->title, std::string("Buy milk"));
                QVERIFY(task_is_dirty(*w));
            }
            return;
        }
        QVERIFY(!w->error);
        QCOMPARE(lines(root / "Tasks.md")[2],
            road == "menu" ? line(" ", "Buy milk", "tsk_milk") : line("x", "Buy oat milk", "tsk_milk"));
        QCOMPARE(lines(root / "Tasks.md")[3], bank);
        QVERIFY(!w->inspector.selected_task);
        QCOMPARE(fakes->published_changes.size(), std::size_t(2));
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
