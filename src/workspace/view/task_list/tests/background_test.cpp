// The board evaluated off the UI thread: the same rows in the same order as
// in place, the rows shown until the answer comes, and an answer overtaken
// by a newer evaluation dropped; a board built again after listings it did
// not see. The same for a long task-list document's own listing after an
// edit.
#include "tavrik_desktop/workspace/view/task_list/board.h"

#include "fixture.h"
#include "layout_metatype.h"

#include "tavrik_desktop/workspace/document_tasks.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/task_board/commands.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QTest>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace tavrik_desktop::workspace::view::task_list;
namespace tb = tavrik_desktop::workspace::task_board;

namespace {

// The jobs a board hands over, each run on a thread of its own when asked;
// the answer is then called here, on the UI thread.
class ThreadJobs {
public:
    std::function<void(BackgroundJob)> port() const
    {
        return [jobs = m_jobs](BackgroundJob job) { jobs->push_back(std::move(job)); };
    }
    std::size_t size() const { return m_jobs->size(); }
    // Runs the job `index` (0 the oldest) off this thread and hands back
    // its answer.
    std::function<void()> run(std::size_t index)
    {
        BackgroundJob job = std::move((*m_jobs)[index]);
        m_jobs->erase(m_jobs->begin() + std::ptrdiff_t(index));
        std::function<void()> answer;
        std::thread([&] { answer = job(); }).join();
        return answer;
    }
    void run_all()
    {
        while (size() > 0)
            if (auto answer = run(0))
                answer();
    }

private:
    std::shared_ptr<std::vector<BackgroundJob>> m_jobs = std::make_shared<std::vector<BackgroundJob>>();
};

// What each row draws, in order.
QStringList described(const BoardModel* model)
{
    QStringList out;
    if (!model)
        return out;
    for (int i = 0; i < model->rowCount(); ++i) {
        const BoardRow& row = model->row(i);
        out << QStringLiteral("%1 g%2 s%3 n%4%5%6 %7 [%8]")
                   .arg(QString::fromStdString(row_id(row)))
                   .arg(row.group)
                   .arg(QString::fromStdString(model->rows().subgroups[row.subgroup]))
                   .arg(row.count)
                   .arg(row.collapsed ? " collapsed" : "")
                   .arg(row.held ? " held" : "")
                   .arg(row.task ? QString::fromStdString(row.task->title) : QString())
                   .arg(QString::fromStdString(row.label));
    }
    for (const auto& column : model->rows().columns)
        out << "column " + QString::fromStdString(column.id);
    for (int group = 0; group < 2; ++group)
        out << QStringLiteral("section %1: %2").arg(group).arg(model->rows().section_tasks[group].size());
    return out;
}

const std::map<std::string, std::string> NOTEBOOK {
    { "Tasks.md",
        "- [ ] Buy milk\n- [x] Call the bank\n- [ ] Pay rent\n- [ ] buy bread\n- [x] Milk the cow\n"
        "- [ ] Answer letters\n" },
    { "Projects/Garden.md", "# Garden\n\n- [ ] Water the plants\n- [x] Buy seeds\n- [ ] Mow the lawn\n" },
    { "Home.md", "- [ ] Fix the milk frother\n- [x] Clean windows\n" },
};

// A task list of `count` positional tasks, "Task 0" on.
std::string long_list(std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += "- [ ] Task " + std::to_string(i) + "\n";
    return text;
}

bool shows_task(const BoardModel* model, const std::string& title)
{
    for (int i = 0; model && i < model->rowCount(); ++i)
        if (const BoardRow& row = model->row(i); row.task && row.task->title == title)
            return true;
    return false;
}

BoardPorts in_place()
{
    BoardPorts ports;
    ports.background_from = std::numeric_limits<std::size_t>::max();
    return ports;
}

BoardPorts off_thread(const ThreadJobs& jobs)
{
    BoardPorts ports;
    ports.background_from = 0;
    ports.run_evaluation = jobs.port();
    return ports;
}

std::unique_ptr<QWidget> shown_in_background(Workspace& w, bool document, BoardPorts ports)
{
    std::unique_ptr<QWidget> board(board_view(w, document, false, std::move(ports)));
    board->resize(900, 700);
    board->show();
    return board;
}

class BackgroundTest : public QObject {
    Q_OBJECT

private slots:
    void off_the_thread_gives_the_rows_of_in_place_data()
    {
        QTest::addColumn<bool>("document");
        QTest::addColumn<TaskListLayout>("layout");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("sort");
        QTest::addColumn<int>("group");
        const int source = int(tb::Sort::Source);
        const int title = int(tb::Sort::Title);
        const int status = int(tb::Group::Status);
        const int note = int(tb::Group::Note);
        QTest::newRow("document list") << true << TaskListLayout::List << "" << source << status;
        QTest::newRow("document table") << true << TaskListLayout::Table << "" << source << status;
        QTest::newRow("document cards") << true << TaskListLayout::Cards << "" << source << status;
        QTest::newRow("document table, filtered, by title") << true << TaskListLayout::Table << "milk" << title << status;
        QTest::newRow("section by note") << false << TaskListLayout::List << "" << source << note;
        QTest::newRow("section filtered, by title, by note") << false << TaskListLayout::List << "buy" << title << note;
    }
    void off_the_thread_gives_the_rows_of_in_place()
    {
        QFETCH(bool, document);
        QFETCH(TaskListLayout, layout);
        QFETCH(QString, query);
        QFETCH(int, sort);
        QFETCH(int, group);
        Scratch scratch;
        auto fakes = std::make_shared<Fakes>();
        const auto root = scratch.notebook("Notes", NOTEBOOK);
        const auto target = document ? root / "Tasks.md" : root;
        // Two windows, so that neither finds the other's rows prepared.
        auto here = main_window(fakes, target);
        auto there = main_window(fakes, target);
        for (Workspace* w : { here.get(), there.get() }) {
            const auto path = tb::current_task_document(*w);
            QCOMPARE(bool(path), document);
            if (document)
                tb::set_task_list_layout(*w, *path, layout);
            tb::TaskView& view = w->task_board.filters_mut(path).current;
            view.filter.query = query.toStdString();
            view.sort = tb::Sort(sort);
            view.group = tb::Group(group);
            w->notify();
        }

        auto expected_board = shown_in_background(*here, document, in_place());
        const QStringList expected = described(board_view_of(expected_board.get())->board_model());
        QVERIFY(expected.size() > 4);

        ThreadJobs jobs;
        auto board = shown_in_background(*there, document, off_thread(jobs));
        BoardView* view = board_view_of(board.get());
        // Nothing evaluated yet: nothing shown until the answer.
        QVERIFY(jobs.size() >= 1);
        QCOMPARE(described(view->board_model()), QStringList());
        jobs.run_all();
        QCOMPARE(described(view->board_model()), expected);
        QCOMPARE(view->board_layout(), document ? layout : TaskListLayout::List);
        QCOMPARE(view->content_size().height(), board_view_of(expected_board.get())->content_size().height());

        // Then one change after another in both windows, as a listing hands
        // over its list, every other one with the listing's change: off the
        // thread the board redoes only what changed since its last
        // evaluation, and shows what the whole evaluation in place shows.
        using Edit = std::function<void(std::vector<TaskReference>&)>;
        const std::pair<const char*, Edit> changes[] = {
            { "ticked", [](auto& tasks) { tasks[0].completed = !tasks[0].completed; } },
            { "renamed", [](auto& tasks) { tasks[2].title = "Aardvark milk"; } },
            { "removed", [](auto& tasks) { tasks.erase(tasks.begin() + 1); } },
            { "added", [](auto& tasks) {
                 TaskReference added = tasks[0];
                 added.id = "tsk_added";
                 added.title = "buy a milk jug";
                 added.completed = false;
                 tasks.insert(tasks.begin() + 2, added);
             } },
            { "reopened", [](auto& tasks) { tasks[1].completed = false; } },
        };
        bool told = false;
        for (const auto& [name, edit] : changes) {
            told = !told;
            for (Workspace* w : { here.get(), there.get() }) {
                SharedTasks& listed = document ? w->document_tasks : w->tasks;
                std::vector<TaskReference> tasks = listed.list();
                edit(tasks);
                auto change = told ? tavrik_core::task_service::list_change(listed.share(), tasks)
                                   : tavrik_core::task_service::ListChange {};
                listed = SharedTasks(std::move(tasks), std::move(change));
                ++w->task_generation;
                w->notify();
            }
            QCOMPARE(jobs.size(), std::size_t(1));
            jobs.run_all();
            QCOMPARE(described(view->board_model()), described(board_view_of(expected_board.get())->board_model()));
        }
        // A layout shown before over an older list follows too.
        if (document) {
            const auto path = tb::current_task_document(*there);
            for (TaskListLayout other : tb::LAYOUTS) {
                for (Workspace* w : { here.get(), there.get() }) {
                    tb::set_task_list_layout(*w, *path, other);
                    w->notify();
                }
                jobs.run_all();
                QCOMPARE(view->board_layout(), other);
                QCOMPARE(described(view->board_model()), described(board_view_of(expected_board.get())->board_model()));
            }
        }
    }

    // A change of the list: the rows evaluated before stay until the new
    // evaluation answers; an answer overtaken by a newer one is dropped,
    // even when it comes last.
    void an_overtaken_answer_is_dropped()
    {
        Scratch scratch;
        auto fakes = std::make_shared<Fakes>();
        const auto root = scratch.notebook("Notes", NOTEBOOK);
        auto w = main_window(fakes, root);
        ThreadJobs jobs;
        auto board = shown_in_background(*w, false, off_thread(jobs));
        BoardView* view = board_view_of(board.get());
        jobs.run_all();
        BoardModel* model = view->board_model();
        QVERIFY(model);
        const QStringList first = described(model);
        QVERIFY(first.join('\n').contains("Buy milk"));

        const auto change = [&](const std::string& text) {
            Scratch::write(root / "Home.md", text);
            refresh_tasks(*w);
            w->notify();
        };
        change("- [ ] Fix the milk frother\n- [x] Clean windows\n- [ ] Older answer\n");
        QCOMPARE(jobs.size(), std::size_t(1));
        auto older = jobs.run(0);
        QVERIFY(older);
        // Until its answer is taken, and painted meanwhile, the board shows
        // the rows it had, over the list they were evaluated from.
        view->grab();
        QCOMPARE(view->board_model(), model);
        QCOMPARE(described(model), first);

        change("- [ ] Fix the milk frother\n- [x] Clean windows\n- [ ] Never shown\n");
        change("- [ ] Fix the milk frother\n- [x] Clean windows\n- [ ] Newer answer\n");
        QCOMPARE(jobs.size(), std::size_t(2));
        // Overtaken before it began: it does no work and answers nothing.
        QVERIFY(!jobs.run(0));
        auto newer = jobs.run(0);
        QVERIFY(newer);
        newer();
        const QStringList latest = described(model);
        QVERIFY(latest.join('\n').contains("Newer answer"));
        const auto version = model->version();
        older();
        QCOMPARE(model->version(), version);
        QCOMPARE(described(model), latest);
        QVERIFY(!latest.join('\n').contains("Older answer"));
        QVERIFY(!latest.join('\n').contains("Never shown"));
    }

    // A seeded run of changes to a long list, each listed while the board's
    // evaluations queue up: some run in turn, some are overtaken before
    // they begin (their list never evaluated, the next one's change made
    // from it), some answer late. Once the board settles it shows what a
    // board built afresh over the same notebook shows.
    void a_run_of_overtaken_evaluations_shows_what_a_fresh_board_shows()
    {
        Scratch scratch;
        auto fakes = std::make_shared<Fakes>();
        std::vector<std::string> lines;
        for (int i = 0; i < 30; ++i)
            lines.push_back("- [ ] Task " + std::to_string(i));
        const auto text = [&] {
            std::string out;
            for (const auto& line : lines)
                out += line + "\n";
            return out;
        };
        auto files = NOTEBOOK;
        files["Long.md"] = text();
        const auto root = scratch.notebook("Notes", files);
        auto w = main_window(fakes, root);
        ThreadJobs jobs;
        auto board = shown_in_background(*w, false, off_thread(jobs));
        BoardView* view = board_view_of(board.get());
        jobs.run_all();

        std::uint32_t seed = 77;
        const auto random = [&](std::size_t below) {
            seed = seed * 1664525u + 1013904223u;
            return std::size_t(seed >> 8) % below;
        };
        int made = 30;
        std::vector<std::function<void()>> late;
        // Every job run and every late answer given; then the board is
        // compared with a fresh one.
        const auto settle = [&] {
            jobs.run_all();
            for (auto& answer : std::exchange(late, {}))
                answer();
            jobs.run_all();
            auto fresh_window = main_window(fakes, root);
            auto fresh = shown_in_background(*fresh_window, false, in_place());
            const QStringList expected = described(board_view_of(fresh.get())->board_model());
            QVERIFY(expected.join('\n').contains(QStringLiteral("Buy milk")));
            QCOMPARE(described(view->board_model()), expected);
        };
        for (int step = 0; step < 40; ++step) {
            const std::size_t at = random(lines.size());
            switch (random(3)) {
            case 0:
                lines[at][3] = lines[at][3] == ' ' ? 'x' : ' ';
                break;
            case 1:
                lines.insert(lines.begin() + std::ptrdiff_t(at), "- [ ] Task " + std::to_string(made++));
                break;
            default:
                if (lines.size() > 5)
                    lines.erase(lines.begin() + std::ptrdiff_t(at));
                break;
            }
            const std::string written = text();
            Scratch::write(root / "Long.md", written);
            refresh_tasks(*w, root, note_write_changes(rel("Long.md"), written));
            w->notify();
            switch (random(4)) {
            case 0:
                // Left queued: the next change overtakes it.
                break;
            case 1:
                // Run, its answer held back behind the next changes.
                if (jobs.size() > 0)
                    if (auto answer = jobs.run(jobs.size() - 1))
                        late.push_back(std::move(answer));
                break;
            default:
                settle();
                if (QTest::currentTestFailed())
                    return;
                break;
            }
        }
        settle();
    }

    // A board dropped (another section shown) while listings come, near
    // each other and far apart, then built again: it shows what a fresh
    // board shows, and its evaluation takes the listings' composed change,
    // comparing only the tasks around each, not every task. The same once
    // more with the board kept between the listings, its evaluations
    // overtaken.
    void a_board_built_again_takes_the_listings_it_did_not_see()
    {
        Scratch scratch;
        auto fakes = std::make_shared<Fakes>();
        std::vector<std::string> lines;
        for (int i = 0; i < 40; ++i)
            lines.push_back("- [ ] Task " + std::to_string(i));
        const auto text = [&] {
            std::string out;
            for (const auto& line : lines)
                out += line + "\n";
            return out;
        };
        auto files = NOTEBOOK;
        files["Long.md"] = text();
        const auto root = scratch.notebook("Notes", files);
        auto w = main_window(fakes, root);
        ThreadJobs jobs;
        auto board = shown_in_background(*w, false, off_thread(jobs));
        jobs.run_all();
        const auto listing = [&](std::size_t line) {
            lines[line][3] = lines[line][3] == ' ' ? 'x' : ' ';
            const std::string written = text();
            Scratch::write(root / "Long.md", written);
            refresh_tasks(*w, root, note_write_changes(rel("Long.md"), written));
            w->notify();
        };
        const auto fresh = [&] {
            auto fresh_window = main_window(fakes, root);
            auto fresh_board = shown_in_background(*fresh_window, false, in_place());
            return described(board_view_of(fresh_board.get())->board_model());
        };
        for (const bool dropped : { true, false }) {
            if (dropped)
                board.reset();
            for (const std::size_t line : { std::size_t(1), std::size_t(3), std::size_t(37) })
                listing(line);
            if (dropped)
                board = shown_in_background(*w, false, off_thread(jobs));
            jobs.run_all();
            const QStringList expected = fresh();
            QVERIFY(expected.join('\n').contains(QStringLiteral("Task 37")));
            QCOMPARE(described(board_view_of(board.get())->board_model()), expected);
            const auto last = last_board_evaluation(*w, false);
            QVERIFY(last);
            QCOMPARE(int(last->road), int(BoardEvaluator::Road::Changed));
            QVERIFY2(last->compared <= 8, std::to_string(last->compared).c_str());
        }
    }

    // A layout switched away from before its rows came: the board keeps the
    // layout it shows, goes back to the one shown before at once, and the
    // late answer for the other layout is not applied.
    void an_answer_for_a_layout_no_longer_shown_is_dropped()
    {
        Scratch scratch;
        auto fakes = std::make_shared<Fakes>();
        const auto root = scratch.notebook("Notes", NOTEBOOK);
        auto w = main_window(fakes, root / "Tasks.md");
        const auto document = tb::current_task_document(*w);
        QVERIFY(document);
        ThreadJobs jobs;
        auto board = shown_in_background(*w, true, off_thread(jobs));
        BoardView* view = board_view_of(board.get());
        jobs.run_all();
        BoardModel* list = view->board_model();
        QVERIFY(list);
        const QStringList listed = described(list);

        tb::set_task_list_layout(*w, *document, TaskListLayout::Table);
        QCOMPARE(jobs.size(), std::size_t(1));
        QCOMPARE(view->board_layout(), TaskListLayout::List);
        QCOMPARE(view->board_model(), list);
        auto table = jobs.run(0);
        QVERIFY(table);

        tb::set_task_list_layout(*w, *document, TaskListLayout::List);
        QCOMPARE(view->board_model(), list);
        QCOMPARE(described(list), listed);
        table();
        QCOMPARE(view->board_layout(), TaskListLayout::List);
        QCOMPARE(view->board_model(), list);
        QCOMPARE(described(list), listed);
        QCOMPARE(jobs.size(), std::size_t(0));
    }

    // Once the list changed, the rows another layout evaluated over the old
    // list are let go (they held that list), and that layout is evaluated
    // again when shown.
    void rows_of_a_layout_over_an_older_list_are_let_go()
    {
        Scratch scratch;
        auto fakes = std::make_shared<Fakes>();
        const auto root = scratch.notebook("Notes", NOTEBOOK);
        auto w = main_window(fakes, root / "Tasks.md");
        const auto document = tb::current_task_document(*w);
        QVERIFY(document);
        ThreadJobs jobs;
        auto board = shown_in_background(*w, true, off_thread(jobs));
        BoardView* view = board_view_of(board.get());
        jobs.run_all();
        tb::set_task_list_layout(*w, *document, TaskListLayout::Table);
        jobs.run_all();
        BoardModel* table = view->board_model();
        QVERIFY(table && table->rowCount() > 0);
        tb::set_task_list_layout(*w, *document, TaskListLayout::List);
        QVERIFY(jobs.size() == 0);
        QVERIFY(table->rowCount() > 0);

        w->session->update_editor_text("- [ ] Buy milk\n- [ ] Water the plants\n");
        refresh_document_tasks(*w);
        w->notify();
        jobs.run_all();
        QVERIFY(described(view->board_model()).join('\n').contains("Water the plants"));
        QCOMPARE(table->rowCount(), 0);
        QVERIFY(table->rows().held.empty());

        tb::set_task_list_layout(*w, *document, TaskListLayout::Table);
        QCOMPARE(jobs.size(), std::size_t(1));
        jobs.run_all();
        QCOMPARE(view->board_model(), table);
        QVERIFY(described(table).join('\n').contains("Water the plants"));
    }

    // ----- The open document's own listing after an edit.

    void an_edit_of_a_long_document_shows_when_its_listing_answers_data()
    {
        QTest::addColumn<int>("tasks");
        QTest::addColumn<bool>("at_once");
        QTest::newRow("short: listed at once") << int(DOCUMENT_TASKS_IN_BACKGROUND_FROM) - 10 << true;
        QTest::newRow("long: listed off the thread") << 2500 << false;
    }
    void an_edit_of_a_long_document_shows_when_its_listing_answers()
    {
        QFETCH(int, tasks);
        QFETCH(bool, at_once);
        Scratch scratch;
        auto fakes = std::make_shared<Fakes>();
        const std::string text = long_list(std::size_t(tasks));
        const auto root = scratch.notebook("Notes", { { "Tasks.md", text } });
        auto w = main_window(fakes, root / "Tasks.md");
        QCOMPARE(w->document_tasks.size(), std::size_t(tasks));
        ThreadJobs listings;
        w->wiring().ports.run_listing = listings.port();
        auto board = shown_in_background(*w, true, in_place());
        BoardModel* model = board_view_of(board.get())->board_model();
        QVERIFY(shows_task(model, "Task 7"));
        const auto generation = w->task_generation;

        w->session->update_editor_text(text + "- [ ] Added late\n");
        refresh_document_tasks(*w);
        w->notify();
        if (at_once) {
            QCOMPARE(listings.size(), std::size_t(0));
            QVERIFY(!document_tasks_pending(*w));
            QVERIFY(shows_task(board_view_of(board.get())->board_model(), "Added late"));
            return;
        }
        // Until the answer, the board keeps the rows it had: no empty
        // state, no new row.
        QCOMPARE(listings.size(), std::size_t(1));
        QVERIFY(document_tasks_pending(*w));
        QCOMPARE(w->document_tasks.size(), std::size_t(tasks));
        QCOMPARE(w->task_generation, generation);
        board->grab();
        model = board_view_of(board.get())->board_model();
        QVERIFY(shows_task(model, "Task 7"));
        QVERIFY(!shows_task(model, "Added late"));

        const auto before = w->document_tasks.share();
        auto answer = listings.run(0);
        QVERIFY(answer);
        answer();
        QVERIFY(!document_tasks_pending(*w));
        QCOMPARE(w->document_tasks.size(), std::size_t(tasks + 1));
        // The listing says which tasks it found unchanged: all it had.
        const auto& change = w->document_tasks.change();
        QCOMPARE(change.base.lock(), before);
        QCOMPARE(change.head, std::size_t(tasks));
        QCOMPARE(change.tail, std::size_t(0));
        QVERIFY(w->task_generation > generation);
        model = board_view_of(board.get())->board_model();
        QVERIFY(shows_task(model, "Added late"));
        QVERIFY(shows_task(model, "Task 7"));
    }

    // Edits typed while a listing runs wait for it, and only the newest
    // text is listed next: the overtaken answer shows nothing, even the
    // count of its tasks.
    void an_overtaken_document_listing_is_dropped()
    {
        Scratch scratch;
        auto fakes = std::make_shared<Fakes>();
        const std::string text = long_list(2500);
        const auto root = scratch.notebook("Notes", { { "Tasks.md", text } });
        auto w = main_window(fakes, root / "Tasks.md");
        ThreadJobs listings;
        w->wiring().ports.run_listing = listings.port();
        auto board = shown_in_background(*w, true, in_place());
        const auto edit = [&](const std::string& added) {
            w->session->update_editor_text(text + added);
            refresh_document_tasks(*w);
            w->notify();
        };
        edit("- [ ] Older\n");
        edit("- [ ] Never listed\n");
        edit("- [ ] Newer\n- [ ] Newest too\n");
        QCOMPARE(listings.size(), std::size_t(1));

        auto older = listings.run(0);
        QVERIFY(older);
        older();
        // Dropped, and the newest text is listed now.
        QCOMPARE(w->document_tasks.size(), std::size_t(2500));
        QVERIFY(document_tasks_pending(*w));
        BoardModel* model = board_view_of(board.get())->board_model();
        QVERIFY(!shows_task(model, "Older"));
        QCOMPARE(listings.size(), std::size_t(1));

        auto newer = listings.run(0);
        QVERIFY(newer);
        newer();
        QVERIFY(!document_tasks_pending(*w));
        QCOMPARE(w->document_tasks.size(), std::size_t(2502));
        model = board_view_of(board.get())->board_model();
        QVERIFY(shows_task(model, "Newest too"));
        QVERIFY(!shows_task(model, "Older"));
        QVERIFY(!shows_task(model, "Never listed"));
        QCOMPARE(listings.size(), std::size_t(0));
    }

    // Leaving the document while its text is listed: its tasks go at once,
    // and the late answer brings none of them back.
    void leaving_a_document_mid_listing_shows_nothing_of_it()
    {
        Scratch scratch;
        auto fakes = std::make_shared<Fakes>();
        const std::string text = long_list(2500);
        const auto root = scratch.notebook("Notes", { { "Tasks.md", text }, { "Home.md", "# Home\n" } });
        auto w = main_window(fakes, root);
        navigation::navigate(*w, document("Tasks.md"));
        QCOMPARE(w->document_tasks.size(), std::size_t(2500));
        ThreadJobs listings;
        w->wiring().ports.run_listing = listings.port();
        auto board = shown_in_background(*w, true, in_place());
        w->session->update_editor_text(text + "- [ ] Added late\n");
        refresh_document_tasks(*w);
        w->notify();
        QCOMPARE(listings.size(), std::size_t(1));
        auto late = listings.run(0);
        QVERIFY(late);

        navigation::navigate(*w, document("Home.md"));
        QCOMPARE(w->session->selection(), document("Home.md"));
        QVERIFY(w->document_tasks.empty());
        QVERIFY(!document_tasks_pending(*w));
        const auto generation = w->task_generation;
        late();
        w->notify();
        QVERIFY(w->document_tasks.empty());
        QCOMPARE(w->task_generation, generation);
        BoardModel* model = board_view_of(board.get())->board_model();
        QVERIFY(!shows_task(model, "Added late"));
        QVERIFY(!shows_task(model, "Task 7"));
    }
};

} // namespace

int run_background_tests(int argc, char** argv)
{
    BackgroundTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "background_test.moc"
