// Section commands and task removal on real notebooks: the removal order,
// tasks of an open and a closed notebook, a failure in the middle, the
// guards, the prompts and their answers, and the fading rows.
#include "fixture.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/modal/confirm.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/task_actions/sections.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_paper_dust/clock.h"
#include "tavrik_markdown/tasks.h"
#include "tavrik_storage/tasks.h"

#include <QtTest/QTest>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
namespace actions = tavrik_desktop::workspace::task_actions;
namespace task_service = tavrik_core::task_service;

namespace {

// Keeps the answer until the test gives it.
struct HeldPrompter final : modal::Prompter {
    std::vector<modal::Question> asked;
    std::vector<QString> cancels;
    std::function<void(std::optional<int>)> pending;
    void ask(QWidget*, const modal::Question& question, const QString& cancel,
        std::function<void(std::optional<int>)> answered) override
    {
        asked.push_back(question);
        cancels.push_back(cancel);
        pending = std::move(answered);
    }
    void answer(std::optional<int> choice)
    {
        auto reply = std::move(pending);
        pending = nullptr;
        if (reply)
            reply(choice);
    }
};

std::vector<TaskReference> listed(const std::filesystem::path& root)
{
    auto session = NotebookSession::open(root).expect("a session");
    auto tasks = task_service::list(session).expect("tasks");
    std::sort(tasks.begin(), tasks.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    return tasks;
}

TaskReference ref(const char* root, bool subtask, const char* source, std::size_t index)
{
    TaskReference task;
    task.root = root;
    task.subtask = subtask;
    task.source = source;
    task.index = index;
    task.id = std::string(root) + "|" + source + "|" + std::to_string(index);
    return task;
}

class SectionsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    std::unique_ptr<QWidget> window;
    std::shared_ptr<HeldPrompter> prompter;
    view::paper_dust::ManualClock dust_clock;

    std::filesystem::path five_tasks(const char* name)
    {
        return scratch->notebook(name,
            { { "Tasks.md", "# Tasks\n\n- [ ] one\n- [x] two\n- [ ] three\n- [ ] four\n- [ ] five\n" } });
    }

    // A main window on `root` that syncs `bound` as an editor: each root a
    // command touches is queued for sync.
    std::unique_ptr<Workspace> open(
        const std::filesystem::path& root, const std::vector<std::filesystem::path>& bound = {})
    {
        fakes->preferences_path = scratch->preferences();
        Scratch::write(scratch->preferences(), "{}");
        SyncConfig config;
        for (const auto& notebook : bound)
            config.bindings.push_back(Binding { notebook, "", "", "editor" });
        fakes->sync_config = config;
        auto w = main_window(fakes, root);
        w->wiring().ports.dust_clock = &dust_clock;
        fakes->queued_syncs.clear();
        return w;
    }

private slots:
    void init()
    {
        locale::set(false);
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        window = std::make_unique<QWidget>();
        prompter = std::make_shared<HeldPrompter>();
        modal::set_prompter(*window, prompter);
    }

    void removal_order_is_stable_and_keeps_indexes_valid()
    {
        std::vector<TaskReference> tasks { ref("/b", false, "A.md", 0), ref("/a/x", false, "A.md", 1),
            ref("/a", false, "B.md", 2), ref("/a", false, "A.md", 0), ref("/a", true, "id-1", 0),
            ref("/a", false, "A.md", 3), ref("/a", true, "id-1", 1),
            // The same root written with a doubled separator: one notebook.
            ref("/a//x", false, "A.md", 5) };
        actions::sort_for_removal(tasks);
        std::vector<std::string> order;
        for (const auto& task : tasks)
            order.push_back(task.id);
        const std::vector<std::string> expected { "/a|id-1|1", "/a|id-1|0", "/a|A.md|3", "/a|A.md|0", "/a|B.md|2",
            "/a//x|A.md|5", "/a/x|A.md|1", "/b|A.md|0" };
        QCOMPARE(order, expected);
    }

    void completing_a_section_over_two_notebooks_marks_all_done_and_queues_each_once()
    {
        auto open_root = five_tasks("Open");
        auto other_root = five_tasks("Other");
        auto w = open(open_root, { open_root, other_root });
        std::vector<TaskReference> tasks = listed(open_root);
        for (const auto& task : listed(other_root))
            tasks.push_back(task);
        actions::complete_task_section(*w, *window, tasks);
        QVERIFY(!w->error);
        for (const auto& root : { open_root, other_root })
            for (const auto& task : listed(root))
                QVERIFY2(task.completed, task.title.c_str());
        QCOMPARE(std::count(fakes->queued_syncs.begin(), fakes->queued_syncs.end(), open_root), 1);
        QCOMPARE(std::count(fakes->queued_syncs.begin(), fakes->queued_syncs.end(), other_root), 1);
        // One announcement of all ten, as changes.
        QCOMPARE(fakes->published_changes.size(), std::size_t(1));
        QCOMPARE(fakes->published_changes[0].tasks.size(), std::size_t(10));
        QVERIFY(!fakes->published_changes[0].removed);
        QVERIFY(w->paper_dust.tasks().empty());
    }

    void a_failure_at_the_third_task_stops_there_and_says_why()
    {
        auto root = five_tasks("Notes");
        auto w = open(root);
        auto tasks = listed(root);
        select_task(*w, tasks[0]);
        // The third line changes on disk after the listing.
        Scratch::write(root / "Tasks.md", "# Tasks\n\n- [ ] one\n- [x] two\n- [ ] three, edited\n- [ ] four\n- [ ] five\n");
        // The prefix is translated: English here.
        locale::set(true);
        actions::apply_task_section(*w, tasks, actions::SectionAction::Complete);
        locale::set(false);
        QCOMPARE(QString::fromStdString(w->error.value_or("")),
            QStringLiteral("Could not complete the operation for all tasks: Task changed; refresh the list"));
        // The first two done (and given identifiers), the rest as they were.
        std::vector<std::pair<std::string, bool>> now;
        for (const auto& task : listed(root))
            now.emplace_back(task.title, task.completed);
        const std::vector<std::pair<std::string, bool>> expected { { "one", true }, { "two", true },
            { "three, edited", false }, { "four", false }, { "five", false } };
        QCOMPARE(now, expected);
        QVERIFY(Scratch::read(root / "Tasks.md").ends_with("- [ ] three, edited\n- [ ] four\n- [ ] five\n"));
        QCOMPARE(fakes->published_changes.size(), std::size_t(1));
        QCOMPARE(fakes->published_changes[0].tasks.size(), std::size_t(2));
        QCOMPARE(fakes->published_changes[0].tasks[1].title, std::string("two"));
        QVERIFY(!w->inspector.selected_task);
    }

    void removing_a_section_asks_then_removes_with_rows_fading_together()
    {
        auto root = five_tasks("Notes");
        auto w = open(root);
        auto tasks = listed(root);
        const std::vector<TaskReference> three { tasks[0], tasks[2], tasks[4] };
        const std::string before = Scratch::read(root / "Tasks.md");

        actions::confirm_task_section_removal(*w, *window, three);
        QCOMPARE(prompter->asked.size(), std::size_t(1));
        QCOMPARE(prompter->asked[0].message, QString::fromUtf8("Usunąć zadania z tej sekcji (3)?"));
        QCOMPARE(prompter->asked[0].detail.value_or(QString()),
            QString::fromUtf8("Usunięcie zadania obejmuje jego podzadania."));
        QCOMPARE(prompter->asked[0].label, QString::fromUtf8("Usuń wszystkie"));
        prompter->answer(0);
        QCOMPARE(Scratch::read(root / "Tasks.md"), before);
        QVERIFY(fakes->published_changes.empty());

        actions::confirm_task_section_removal(*w, *window, three);
        prompter->answer(1);
        QVERIFY(!w->error);
        QCOMPARE(Scratch::read(root / "Tasks.md"), std::string("# Tasks\n\n- [x] two\n- [ ] four\n"));
        const auto& dust = w->paper_dust.tasks();
        QCOMPARE(dust.size(), std::size_t(3));
        const std::regex uuid("dust:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
        for (const auto& row : dust) {
            QVERIFY2(std::regex_match(row.task.id, uuid), row.task.id.c_str());
            QCOMPARE(row.dust.start, dust[0].dust.start);
            QVERIFY(!row.dust.appearing);
        }
        // Removed highest index first; each keeps its place in the board.
        QCOMPARE(dust[0].task.title, std::string("five"));
        QCOMPARE(dust[0].index, std::size_t(4));
        QCOMPARE(dust[2].task.title, std::string("one"));
        QCOMPARE(dust[2].index, std::size_t(0));
        QCOMPARE(fakes->published_changes.size(), std::size_t(1));
        QVERIFY(fakes->published_changes[0].removed);
    }

    // Where a removed row fades: at the first entry of the board's list and
    // of the open task list with the task's root and identifier (an entry of
    // another notebook with the same identifier does not count), and at the
    // task's own index when the board does not list it.
    void removed_rows_keep_their_places_in_both_lists_data()
    {
        QTest::addColumn<std::vector<int>>("board");
        QTest::addColumn<std::vector<int>>("document");
        QTest::addColumn<qulonglong>("index");
        QTest::addColumn<int>("document_index");
        // The entries: 0 the removed task, 1 another task of the notebook,
        // 2 the removed task's namesake in another notebook.
        QTest::newRow("after its namesake") << std::vector<int> { 2, 1, 0, 0 } << std::vector<int> { 2, 0 }
                                            << qulonglong(2) << 1;
        QTest::newRow("first of two") << std::vector<int> { 0, 1, 0 } << std::vector<int> { 1, 1, 0 }
                                      << qulonglong(0) << 2;
        QTest::newRow("only its namesake listed") << std::vector<int> { 1, 2 } << std::vector<int> { 2 }
                                                  << qulonglong(3) << -1;
        QTest::newRow("lists empty") << std::vector<int> {} << std::vector<int> {} << qulonglong(3) << -1;
    }
    void removed_rows_keep_their_places_in_both_lists()
    {
        QFETCH(std::vector<int>, board);
        QFETCH(std::vector<int>, document);
        QFETCH(qulonglong, index);
        QFETCH(int, document_index);
        auto root = five_tasks("Notes");
        auto w = open(root);
        HeldJobs held;
        w->wiring().ports.run_task_section = held.port();
        const auto tasks = listed(root);
        const TaskReference removed = tasks[3];
        TaskReference namesake = removed;
        namesake.root = root.parent_path() / "Elsewhere";
        const TaskReference entries[] = { removed, tasks[1], namesake };
        auto list = [&](const std::vector<int>& which) {
            std::vector<TaskReference> made;
            for (int entry : which)
                made.push_back(entries[entry]);
            return made;
        };

        actions::apply_task_section(*w, { removed }, actions::SectionAction::Remove);
        auto answer = held.run_oldest();
        w->tasks = list(board);
        w->document_tasks = list(document);
        answer();
        QVERIFY(!w->error);
        const auto& dust = w->paper_dust.tasks();
        QCOMPARE(dust.size(), std::size_t(1));
        QCOMPARE(dust[0].task.title, removed.title);
        QCOMPARE(qulonglong(dust[0].index), index);
        QCOMPARE(dust[0].document_index ? int(*dust[0].document_index) : -1, document_index);
    }

    void guards_drop_the_commands()
    {
        auto root = five_tasks("Notes");
        auto w = open(root);
        auto tasks = listed(root);
        const std::string before = Scratch::read(root / "Tasks.md");

        w->sync_running = true;
        actions::complete_task_section(*w, *window, tasks);
        actions::confirm_task_section_removal(*w, *window, tasks);
        w->sync_running = false;
        QVERIFY(prompter->asked.empty());

        w->wiring().ports.modal_open = [] { return true; };
        actions::confirm_task_section_removal(*w, *window, tasks);
        select_task(*w, tasks[0]);
        actions::confirm_task_removal(*w, *window);
        QVERIFY(prompter->asked.empty());
        w->wiring().ports.modal_open = [] { return false; };

        // Unsaved inspector edits stop every command.
        w->inspector.title_input->set_text("one, renamed");
        actions::complete_task_section(*w, *window, tasks);
        QCOMPARE(QString::fromStdString(w->error.value_or("")),
            QString::fromUtf8(LEAVE_TASK_MESSAGE.data()));
        actions::confirm_task_section_removal(*w, *window, tasks);
        actions::confirm_task_removal(*w, *window);
        QVERIFY(prompter->asked.empty());
        QCOMPARE(Scratch::read(root / "Tasks.md"), before);
    }

    void removing_one_task_names_it_verbatim_and_an_answer_after_close_does_nothing()
    {
        auto root = scratch->notebook("Notes", { { "Tasks.md", "- [ ] Buy <b>milk</b> & bread\n- [ ] two\n" } });
        auto w = open(root);
        auto tasks = listed(root);
        select_task(*w, tasks[0]);
        actions::confirm_task_removal(*w, *window);
        QCOMPARE(prompter->asked.size(), std::size_t(1));
        QCOMPARE(prompter->asked[0].message,
            QString::fromUtf8("Usunąć \u201e%1\u201d z dokumentu?").arg(QString::fromStdString(tasks[0].title)));
        QVERIFY(!prompter->asked[0].detail);
        QCOMPARE(prompter->asked[0].label, QString::fromUtf8("Usuń zadanie"));
        prompter->answer(1);
        QVERIFY(!w->error);
        QVERIFY(!w->inspector.selected_task);
        QCOMPARE(Scratch::read(root / "Tasks.md"), std::string("- [ ] two\n"));
        QCOMPARE(w->paper_dust.tasks().size(), std::size_t(1));

        select_task(*w, listed(root)[0]);
        actions::confirm_task_removal(*w, *window);
        w.reset();
        prompter->answer(1);
        QCOMPARE(Scratch::read(root / "Tasks.md"), std::string("- [ ] two\n"));
    }

    void a_failed_single_removal_shows_the_error_alone()
    {
        auto root = five_tasks("Notes");
        auto w = open(root);
        auto tasks = listed(root);
        select_task(*w, tasks[2]);
        Scratch::write(root / "Tasks.md", "# Tasks\n\n- [ ] one\n- [x] two\n- [ ] three, edited\n");
        actions::confirm_task_removal(*w, *window);
        prompter->answer(1);
        QCOMPARE(QString::fromStdString(w->error.value_or("")), QStringLiteral("Task changed; refresh the list"));
        QVERIFY(w->inspector.selected_task);
        QVERIFY(w->paper_dust.tasks().empty());
        QVERIFY(fakes->published_changes.empty());
    }

    void a_viewer_notebook_refuses_through_the_service()
    {
        auto open_root = five_tasks("Open");
        auto shared = five_tasks("Shared");
        auto w = open(open_root);
        w->sync_config.bindings.push_back(Binding { shared, "", "", "viewer" });
        const std::string before = Scratch::read(shared / "Tasks.md");
        actions::apply_task_section(*w, listed(shared), actions::SectionAction::Remove);
        QVERIFY(w->error && w->error->starts_with("Nie udało się zakończyć operacji dla wszystkich zadań: "));
        QCOMPARE(Scratch::read(shared / "Tasks.md"), before);
    }

    // A notebook of tasks that already have identifiers and task files, so
    // that two runs can be compared byte for byte.
    // Twelve tasks with their files, in one note or taking turns over
    // several ("Tasks.md", "Tasks 1.md", ...).
    std::filesystem::path identified_tasks(const char* name, int notes = 1)
    {
        std::vector<std::string> texts(std::size_t(notes), "# Tasks\n\n");
        for (int i = 0; i < 12; ++i)
            texts[std::size_t(i % notes)] += "- [ ] task " + std::to_string(i)
                + " <!-- tavrik:task {\"v\":3,\"id\":\"tsk_s" + std::to_string(i) + "\"} -->\n";
        std::map<std::string, std::string> files { { "Other.md", "# Other\n" } };
        for (int n = 0; n < notes; ++n)
            files[n == 0 ? std::string("Tasks.md") : "Tasks " + std::to_string(n) + ".md"] = texts[std::size_t(n)];
        auto root = scratch->notebook(name, files);
        for (const auto& text : texts)
            if (!tavrik_storage::tasks::commit_references(root, text))
                qFatal("the fixture's tasks were not committed");
        return root;
    }
    // The notes and the task files of a notebook, as the disk holds them.
    static std::map<std::string, std::string> files_of(const std::filesystem::path& root)
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(root))
            if (entry.is_regular_file() && entry.path().extension() == ".md")
                files[entry.path().filename().string()] = Scratch::read(entry.path());
        for (const auto& entry : std::filesystem::directory_iterator(root / ".tavrik" / "tasks"))
            files[entry.path().filename().string()] = Scratch::read(entry.path());
        return files;
    }

    // The writes run off the UI thread: nothing is on disk or announced
    // when the command returns, a second command meanwhile is dropped, and
    // once they have run the files are those the task service makes when
    // it writes the same tasks one by one.
    void a_section_is_written_off_the_ui_thread_as_the_service_writes_it_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("notes");
        QTest::newRow("mark all done") << int(actions::SectionAction::Complete) << 1;
        QTest::newRow("delete all") << int(actions::SectionAction::Remove) << 1;
        QTest::newRow("mark all done over three notes") << int(actions::SectionAction::Complete) << 3;
        QTest::newRow("delete all over three notes") << int(actions::SectionAction::Remove) << 3;
    }
    void a_section_is_written_off_the_ui_thread_as_the_service_writes_it()
    {
        QFETCH(int, action);
        QFETCH(int, notes);
        const bool removing = action == int(actions::SectionAction::Remove);
        auto root = identified_tasks("Notes", notes);
        auto oracle = identified_tasks("Oracle", notes);
        auto w = open(root);
        HeldJobs held;
        w->wiring().ports.run_task_section = held.port();
        auto tasks = listed(root);
        tasks.erase(tasks.begin() + 3);
        const auto before = files_of(root);

        actions::apply_task_section(*w, tasks, actions::SectionAction(action));
        QCOMPARE(held->size(), std::size_t(1));
        QCOMPARE(files_of(root), before);
        QVERIFY(fakes->published_changes.empty());
        actions::apply_task_section(*w, tasks, actions::SectionAction(action));
        QCOMPARE(held->size(), std::size_t(1));

        auto answer = held.run_oldest();
        QVERIFY(fakes->published_changes.empty());
        answer();
        QVERIFY(!w->error);
        QCOMPARE(fakes->published_changes.size(), std::size_t(1));
        QCOMPARE(fakes->published_changes[0].tasks.size(), tasks.size());
        QCOMPARE(w->paper_dust.tasks().size(), removing ? tasks.size() : std::size_t(0));

        // The oracle: the service alone, a task at a time, in the command's order.
        auto session = NotebookSession::open(oracle).expect("a session");
        auto theirs = listed(oracle);
        theirs.erase(theirs.begin() + 3);
        if (removing)
            actions::sort_for_removal(theirs);
        for (const auto& task : theirs) {
            if (removing)
                QVERIFY(task_service::remove_task(session, task));
            else
                QVERIFY(task_service::update_task(session, task, [](auto& record) { record.completed = true; }));
        }
        QCOMPARE(files_of(root), files_of(oracle));
        QVERIFY(files_of(root) != before);
        // A command after the first has ended runs again.
        actions::apply_task_section(*w, { listed(root)[0] }, actions::SectionAction::Complete);
        QCOMPARE(held->size(), std::size_t(1));
    }

    // A section of lines without identifiers, as a note written elsewhere
    // holds them, and of a task whose line has a copy in another note:
    // every line is marked done once, each with an identifier of its own
    // and one task file, the copy with its task, the note saved a bounded
    // number of times, the note beside them as it was. (A note of 5,000
    // such lines never finished: the identifier of each line made over the
    // files of every line before it.)
    void a_section_of_lines_without_identifiers_is_marked_once_each()
    {
        constexpr int COUNT = 300;
        std::string many = "# Many\n\n- [ ] Copied <!-- tavrik:task {\"v\":3,\"id\":\"tsk_copied\"} -->\n";
        for (int i = 0; i < COUNT; ++i)
            many += "- [ ] Line " + std::to_string(i) + "\n";
        auto root = scratch->notebook("Many",
            { { "Many.md", many }, { "Copy.md", "- [ ] Copied <!-- tavrik:task {\"v\":3,\"id\":\"tsk_copied\"} -->\n" },
                { "Other.md", "- [ ] Elsewhere\n" } });
        auto w = open(root);
        auto tasks = listed(root);
        std::erase_if(tasks, [](const TaskReference& task) { return task.source == "Other.md"; });
        QCOMPARE(tasks.size(), std::size_t(COUNT + 1));
        // In the board's order, not the note's.
        std::reverse(tasks.begin(), tasks.end());

        actions::complete_task_section(*w, *window, tasks);
        QVERIFY2(!w->error, w->error.value_or("").c_str());
        const auto records = tavrik_markdown::tasks::parse_tasks(Scratch::read(root / "Many.md"));
        QCOMPARE(records.size(), std::size_t(COUNT + 1));
        std::set<std::string> ids;
        for (int i = 0; i < COUNT; ++i) {
            const auto& record = records[std::size_t(i) + 1];
            QCOMPARE(record.title, "Line " + std::to_string(i));
            QVERIFY(record.completed);
            QVERIFY(record.id && record.id->size() == 36);
            QVERIFY2(ids.insert(*record.id).second, record.id->c_str());
            QVERIFY(tavrik_storage::tasks::load(root, *record.id).expect("its file").task.completed);
        }
        QVERIFY(records[0].completed);
        QVERIFY(Scratch::read(root / "Copy.md").starts_with("- [x] Copied"));
        QCOMPARE(Scratch::read(root / "Other.md"), std::string("- [ ] Elsewhere\n"));
        // A file per task, nothing left beside them.
        std::size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(root / ".tavrik" / "tasks")) {
            QVERIFY2(!entry.path().filename().string().starts_with("."), entry.path().c_str());
            ++files;
        }
        QCOMPARE(files, std::size_t(COUNT + 1));
        // The note's versions: before the identifiers, before the checkboxes.
        std::size_t versions = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / ".tavrik" / "history"))
            versions += entry.path().filename().string().starts_with("version-") ? 1 : 0;
        QVERIFY2(versions <= 3, std::to_string(versions).c_str());
        QCOMPARE(fakes->published_changes.size(), std::size_t(1));
        QCOMPARE(fakes->published_changes[0].tasks.size(), std::size_t(COUNT + 1));
    }

    // What changes while the tasks are written: a line of the section
    // edited on disk stops the command there, as a change does at any task;
    // text typed into the open note meanwhile is kept and merged with the
    // removal when the note is read again.
    void changes_while_a_section_is_written_are_not_overwritten()
    {
        auto root = five_tasks("Notes");
        auto w = open(root);
        HeldJobs held;
        w->wiring().ports.run_task_section = held.port();
        auto tasks = listed(root);
        actions::apply_task_section(*w, tasks, actions::SectionAction::Complete);
        Scratch::write(root / "Tasks.md", "# Tasks\n\n- [ ] one\n- [x] two\n- [ ] three, edited\n- [ ] four\n- [ ] five\n");
        held.run_oldest()();
        QCOMPARE(QString::fromStdString(w->error.value_or("")),
            QString::fromUtf8("Nie udało się zakończyć operacji dla wszystkich zadań: Task changed; refresh the list"));
        QVERIFY(Scratch::read(root / "Tasks.md").ends_with("- [ ] three, edited\n- [ ] four\n- [ ] five\n"));
        QCOMPARE(fakes->published_changes.at(0).tasks.size(), std::size_t(2));

        auto other = scratch->notebook("Typed", { { "Tasks.md", "# Tasks\n\n- [ ] one\n- [ ] two\n- [ ] three\n" } });
        auto typed = open(other);
        typed->wiring().ports.run_task_section = held.port();
        navigation::navigate(*typed, document("Tasks.md"));
        auto three = listed(other);
        actions::apply_task_section(*typed, { three[1] }, actions::SectionAction::Remove);
        typed->pages.markdown->set_text("# Tasks, typed meanwhile\n\n- [ ] one\n- [ ] two\n- [ ] three\n");
        held.run_oldest()();
        QVERIFY(!typed->error);
        QCOMPARE(Scratch::read(other / "Tasks.md"), std::string("# Tasks, typed meanwhile\n\n- [ ] one\n- [ ] three\n"));
    }
};

Registration<SectionsTest> sections_test_registration;

} // namespace

#include "sections_test.moc"
