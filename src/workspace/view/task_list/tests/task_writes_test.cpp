// The quick add and the inspector's saves of Ctrl+S, of a task window's
// close and of its autosave, written in the queue of the board's ticks: the
// files they leave beside what the same command left when it wrote in
// place, what a failure keeps, and the order and ends of the queue.
#include "tavrik_desktop/workspace/view/task_list/toggle.h"

#include "fixture.h"

#include "tavrik_core/task_service.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/task_actions/task_actions.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_markdown/task_file.h"
#include "tavrik_task_ink/reduced_motion.h"

#include <QTest>

#include <filesystem>
#include <map>
#include <regex>
#include <set>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
namespace task_service = tavrik_core::task_service;
namespace task_ink = tavrik_desktop::workspace::view::task_ink;
namespace task_list = tavrik_desktop::workspace::view::task_list;
using DustClock = tavrik_desktop::workspace::view::paper_dust::ManualClock;

namespace {

using Files = std::map<std::string, std::string>;

std::string marked(std::string_view done, std::string_view title, std::string_view id)
{
    return "- [" + std::string(done) + "] " + std::string(title) + " <!-- tavrik:task {\"v\":3,\"id\":\"" + std::string(id)
        + "\"} -->";
}

std::string id_of(char digit) { return "tsk_" + std::string(32, digit); }

std::string written_task_file(std::string id, std::string_view title, std::string body)
{
    auto record = tavrik_markdown::task_file::TaskFile::make(std::move(id), title, false);
    record.body = std::move(body);
    return *tavrik_markdown::task_file::serialize_task_file(record);
}

// `text` with each identifier the files `given` do not hold (a new one,
// random) named "tsk_new", so that two notebooks can be compared.
std::string named(const std::string& text, const Files& given)
{
    std::set<std::string> known;
    const std::regex id("tsk_[0-9a-f]{32}");
    for (const auto& [path, content] : given)
        for (auto it = std::sregex_iterator(content.begin(), content.end(), id); it != std::sregex_iterator(); ++it)
            known.insert(it->str());
    std::string out;
    std::size_t from = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), id); it != std::sregex_iterator(); ++it) {
        out += text.substr(from, std::size_t(it->position()) - from);
        out += known.contains(it->str()) ? it->str() : std::string("tsk_new");
        from = std::size_t(it->position() + it->length());
    }
    return out + text.substr(from);
}

// The notes and task files of a notebook, by path, new identifiers named.
Files files_of(const std::filesystem::path& root, const Files& given)
{
    return notebook_files(root, [&](const std::string& text) { return named(text, given); });
}

TaskReference written_titled(const std::vector<TaskReference>& tasks, std::string_view title)
{
    auto found = std::find_if(tasks.begin(), tasks.end(), [&](const auto& t) { return t.title == title; });
    if (found == tasks.end())
        qFatal("no task %s", std::string(title).c_str());
    return *found;
}

std::vector<TaskReference> written_listed(const std::filesystem::path& root)
{
    auto session = NotebookSession::open(root).expect("a session");
    return task_service::list(session).expect("tasks");
}

const QString QUICK_ADD = QStringLiteral("quick add");
const QString CTRL_S = QStringLiteral("Ctrl+S");
const QString CLOSE = QStringLiteral("task window close");
const QString AUTOSAVE = QStringLiteral("task window autosave");

// One window of a case: a main window on the notebook (with `open` open),
// or for a task window's roads a task window on the task `title`; its task
// writes in the queue, held, or in place as they were written before.
struct Window {
    std::shared_ptr<Fakes> fakes = std::make_shared<Fakes>();
    HeldJobs held;
    std::unique_ptr<Workspace> w;
};

Window window_for(const QString& road, const std::filesystem::path& root, const QString& open, const std::string& title,
    bool queued)
{
    Window made;
    WorkspacePorts ports = fake_ports(made.fakes);
    if (queued) {
        task_list::install_task_writes(ports);
        ports.run_task_toggle = made.held.port();
    }
    if (road == CLOSE || road == AUTOSAVE) {
        const TaskReference task = written_titled(written_listed(root), title);
        auto session = NotebookSession::open(root).expect("opens");
        made.w = Workspace::create(
            WindowTarget { WindowTarget::Task { std::move(session), task, QString::fromStdString(task.title), std::nullopt } },
            true, std::move(ports));
        return made;
    }
    made.w = Workspace::create(WindowTarget { WindowTarget::Main { root, false } }, false, std::move(ports));
    if (!open.isEmpty())
        navigation::navigate(
            *made.w, Selection::Document { NotebookPath::make(std::filesystem::path(open.toStdString())).value() });
    if (road == CTRL_S)
        select_task(*made.w, written_titled(made.w->tasks, title));
    return made;
}

// The user's edit and the road's command: a title typed into the quick
// add line and Return; or the inspector's title changed and its
// completion ticked, then Ctrl+S, the window's close, or its autosave's
// delay run out. Whether the window may close now, for the close.
bool edit_and_give(const QString& road, Window& window)
{
    Workspace& w = *window.w;
    if (road == QUICK_ADD) {
        w.quick_task_input->set_text(QStringLiteral("Paint the fence"));
        w.quick_task_input->press_enter(false);
        return false;
    }
    w.inspector.title_input->set_text(w.inspector.title_input->text() + QStringLiteral(" today"));
    toggle_inspector_completion(w);
    if (road == CTRL_S) {
        save_from_ui(w);
        return false;
    }
    if (road == CLOSE)
        return close_from_ui(w);
    task_actions::schedule_task_window_save(w);
    for (const auto& timer : window.fakes->pending())
        if (timer->delay == task_actions::TASK_WINDOW_SAVE_DELAY) {
            timer->ran = true;
            timer->action();
        }
    return false;
}

void run_held(Window& window)
{
    while (!window.held->empty())
        if (auto answer = window.held.run_oldest())
            answer();
}

class TaskWritesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;

private slots:
    void init()
    {
        scratch = std::make_unique<Scratch>();
        task_ink::override_reduced_motion(true);
    }
    void cleanup() { task_ink::override_reduced_motion(std::nullopt); }

    // Each road, its write held, writes nothing on the UI thread; once the
    // write has run the notebook holds what the same command wrote in
    // place, byte for byte, the open note shows it, and a task window
    // closes once its edits are on disk.
    void each_road_writes_what_it_wrote_in_place_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<Files>("files");
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("task");
        const std::string milk = marked(" ", "Buy milk", id_of('a'));
        const Files tasks_md { { "Tasks.md", "# Tasks\n\n- [ ] Buy milk\n- [ ] Call the bank\n" }, { "Plan.md", "# Plan\n" } };
        const Files in_a_note { { "Plan.md", "# Plan\n\nText.\n\n" + milk + "\n\nMore.\n" }, { "Copy.md", "Also " + milk + "\n" } };
        const Files own_file { { "Plan.md", "# Plan\n\n" + milk + "\n" },
            { ".tavrik/tasks/" + id_of('a') + ".md", written_task_file(id_of('a'), "Buy milk", "Two litres.\n") } };
        QTest::newRow("quick add: the tree's Tasks.md") << QUICK_ADD << tasks_md << "" << "";
        QTest::newRow("quick add: the open task list") << QUICK_ADD << tasks_md << "Tasks.md" << "";
        // Its tasks committed, as a note's are once saved: the editor of a
        // note without unsaved text is not saved again.
        Files committed = in_a_note;
        committed[".tavrik/tasks/" + id_of('a') + ".md"] = written_task_file(id_of('a'), "Buy milk", "");
        QTest::newRow("quick add: a new Tasks.md") << QUICK_ADD << committed << "Plan.md" << "";
        for (const QString& road : { CTRL_S, CLOSE, AUTOSAVE }) {
            const auto row = [&](const char* name) -> QTestData& {
                return QTest::newRow((road + QStringLiteral(": ") + QLatin1String(name)).toUtf8().constData());
            };
            row("a line of Tasks.md") << road << tasks_md << "" << "Call the bank";
            row("a note's task") << road << in_a_note << "" << "Buy milk";
            row("a task with its own file") << road << own_file << "" << "Buy milk";
        }
    }
    void each_road_writes_what_it_wrote_in_place()
    {
        QFETCH(QString, road);
        QFETCH(Files, files);
        QFETCH(QString, open);
        QFETCH(QString, task);
        const auto oracle_root = scratch->notebook("Oracle", files);
        const auto root = scratch->notebook("Notes", files);
        Window oracle = window_for(road, oracle_root, open, task.toStdString(), false);
        Window queued = window_for(road, root, open, task.toStdString(), true);

        const bool oracle_closes = edit_and_give(road, oracle);
        QVERIFY2(!oracle.w->error, oracle.w->error.value_or("").c_str());
        QVERIFY(files_of(oracle_root, files) != files);

        QVERIFY(!edit_and_give(road, queued));
        QVERIFY(!queued.w->error);
        QCOMPARE(files_of(root, files), files);
        QCOMPARE(queued.held->size(), std::size_t(1));
        run_held(queued);
        QVERIFY2(!queued.w->error, queued.w->error.value_or("").c_str());
        QCOMPARE(files_of(root, files), files_of(oracle_root, files));

        // The window afterwards: the open note, the input, the inspector.
        QCOMPARE(queued.w->session->editor().has_value(), oracle.w->session->editor().has_value());
        if (oracle.w->session->editor()) {
            QCOMPARE(named(queued.w->session->editor()->text, files), named(oracle.w->session->editor()->text, files));
            QVERIFY(!queued.w->session->editor()->dirty());
        }
        const auto entries = [](const Workspace& w) {
            std::vector<std::string> paths;
            for (const auto& entry : w.session->snapshot().entries)
                paths.push_back(entry.path.text());
            return paths;
        };
        QCOMPARE(entries(*queued.w), entries(*oracle.w));
        QCOMPARE(queued.w->quick_task_input->text(), oracle.w->quick_task_input->text());
        QCOMPARE(queued.w->inspector.selected_task.has_value(), oracle.w->inspector.selected_task.has_value());
        QCOMPARE(task_is_dirty(*queued.w), task_is_dirty(*oracle.w));
        QCOMPARE(queued.fakes->published_changes.size(), oracle.fakes->published_changes.size());
        QCOMPARE(queued.fakes->queued_syncs, oracle.fakes->queued_syncs);
        if (road == CLOSE) {
            QVERIFY(oracle_closes);
            QCOMPARE(queued.fakes->close_calls, 0);
            while (queued.fakes->run_deferred()) {
            }
            QCOMPARE(queued.fakes->close_calls, 1);
        }
    }

    // A write that fails once it runs (the quick add's note cannot be
    // written, the task was changed in another window meanwhile) shows why
    // and keeps the user's input: the typed title in the quick add line,
    // the inspector's edits, the task window open; nothing is written, and
    // a task window's autosave does not try the same edits again until
    // they change.
    void a_failed_write_keeps_the_input_data()
    {
        QTest::addColumn<QString>("road");
        for (const QString& road : { QUICK_ADD, CTRL_S, CLOSE, AUTOSAVE })
            QTest::newRow(road.toUtf8().constData()) << road;
    }
    void a_failed_write_keeps_the_input()
    {
        QFETCH(QString, road);
        const Files files { { "Tasks.md", "# Tasks\n\n" + marked(" ", "Buy milk", id_of('a')) + "\n" },
            { ".tavrik/tasks/" + id_of('a') + ".md", written_task_file(id_of('a'), "Buy milk", "") } };
        const auto root = scratch->notebook("Notes", files);
        Window window = window_for(road, root, "", "Buy milk", true);
        Workspace& w = *window.w;
        QVERIFY(!edit_and_give(road, window));
        QCOMPARE(window.held->size(), std::size_t(1));
        const QString typed = road == QUICK_ADD ? w.quick_task_input->text() : w.inspector.title_input->text();
        if (road == AUTOSAVE)
            // A draw meanwhile: the inspector shows the task being written.
            task_actions::schedule_task_window_save(w);

        // Meanwhile: the note's place taken by a folder, or the task
        // retitled in another window.
        if (road == QUICK_ADD) {
            std::filesystem::remove(root / "Tasks.md");
            std::filesystem::create_directory(root / "Tasks.md");
        } else {
            Scratch::write(root / "Tasks.md", "# Tasks\n\n" + marked(" ", "Buy oat milk", id_of('a')) + "\n");
            Scratch::write(root / ".tavrik" / "tasks" / (id_of('a') + ".md"), written_task_file(id_of('a'), "Buy oat milk", ""));
        }
        const Files before = files_of(root, files);
        run_held(window);
        QVERIFY(w.error && !w.error->empty());
        QCOMPARE(files_of(root, files), before);
        if (road == QUICK_ADD) {
            QCOMPARE(w.quick_task_input->text(), typed);
            return;
        }
        QVERIFY(w.inspector.selected_task);
        QCOMPARE(w.inspector.title_input->text(), typed);
        QVERIFY(task_is_dirty(w));
        if (road == CLOSE) {
            while (window.fakes->run_deferred()) {
            }
            QCOMPARE(window.fakes->close_calls, 0);
        }
        if (road == AUTOSAVE) {
            // The next draw finds the edits it failed with: no new save.
            task_actions::schedule_task_window_save(w);
            for (const auto& timer : window.fakes->pending())
                QVERIFY(timer->delay != task_actions::TASK_WINDOW_SAVE_DELAY);
            // An edit after it is saved again.
            w.inspector.title_input->set_text(typed + QStringLiteral("!"));
            task_actions::schedule_task_window_save(w);
            bool scheduled = false;
            for (const auto& timer : window.fakes->pending())
                scheduled = scheduled || timer->delay == task_actions::TASK_WINDOW_SAVE_DELAY;
            QVERIFY(scheduled);
        }
    }

    // A quick add while a board tick is written waits behind it and lands
    // after it; a second Return with the same text meanwhile adds nothing
    // more, and the input keeps its text until the add is written.
    void a_quick_add_lands_after_a_tick_held_before_it()
    {
        const Files files { { "Tasks.md", "# Tasks\n\n- [ ] Buy milk\n" } };
        const auto root = scratch->notebook("Notes", files);
        Window window = window_for(QUICK_ADD, root, "Tasks.md", "", true);
        Workspace& w = *window.w;
        DustClock clock;
        task_list::toggle_task_completion(w, written_titled(w.tasks, "Buy milk"), clock);
        QVERIFY(!edit_and_give(QUICK_ADD, window));
        w.quick_task_input->press_enter(false);
        QCOMPARE(window.held->size(), std::size_t(1));
        QCOMPARE(w.quick_task_input->text(), QStringLiteral("Paint the fence"));

        window.held.run_oldest()();
        const std::string ticked = Scratch::read(root / "Tasks.md");
        QVERIFY(ticked.find("- [x] Buy milk") != std::string::npos);
        QVERIFY(ticked.find("Paint the fence") == std::string::npos);
        QCOMPARE(window.held->size(), std::size_t(1));
        window.held.run_oldest()();
        QVERIFY(window.held->empty());
        QVERIFY(!w.error);
        const std::string added = Scratch::read(root / "Tasks.md");
        QVERIFY2(added.starts_with("# Tasks\n\n- [x] Buy milk <!-- tavrik:task"), added.c_str());
        QVERIFY(added.find("-->\n- [ ] Paint the fence <!-- tavrik:task") != std::string::npos);
        QCOMPARE(written_listed(root).size(), std::size_t(2));
        QVERIFY(w.quick_task_input->text().isEmpty());
        // The open task list shows the added task.
        QVERIFY(w.session->editor()->text.find("Paint the fence") != std::string::npos);
    }

    // Writes still queued when their window goes land all the same: a task
    // window's save whose window was closed while it waited, and a quick
    // add behind a write that had ended but whose answer had not reached
    // the UI thread yet (as when the program's loop ends).
    void writes_queued_when_the_window_goes_land()
    {
        const Files files { { "Tasks.md", "# Tasks\n\n" + marked(" ", "Buy milk", id_of('a')) + "\n" } };
        const auto root = scratch->notebook("Notes", files);
        {
            Window window = window_for(CLOSE, root, "", "Buy milk", true);
            QVERIFY(!edit_and_give(CLOSE, window));
            // Closed again while the save waits: it shows the task written.
            QVERIFY(close_from_ui(*window.w));
            HeldJobs held = window.held;
            window.w.reset();
            QVERIFY(!held.run_oldest());
            QVERIFY(held->empty());
        }
        QCOMPARE(written_titled(written_listed(root), "Buy milk today").completed, true);

        Window window = window_for(QUICK_ADD, root, "", "", true);
        window.w->quick_task_input->set_text(QStringLiteral("Paint the fence"));
        window.w->quick_task_input->press_enter(false);
        window.w->quick_task_input->set_text(QStringLiteral("Water the plants"));
        window.w->quick_task_input->press_enter(false);
        auto first_answer = window.held.run_oldest();
        QVERIFY(first_answer);
        // The window goes and its answer never runs, as at the program's end.
        window.w.reset();
        QVERIFY(window.held->empty());
        QCOMPARE(written_listed(root).size(), std::size_t(3));
        // Run late, it writes nothing twice.
        first_answer();
        const auto tasks = written_listed(root);
        QCOMPARE(tasks.size(), std::size_t(3));
        QVERIFY(!written_titled(tasks, "Paint the fence").completed);
        QVERIFY(!written_titled(tasks, "Water the plants").completed);
    }
};

} // namespace

int run_task_writes_tests(int argc, char** argv)
{
    TaskWritesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "task_writes_test.moc"
