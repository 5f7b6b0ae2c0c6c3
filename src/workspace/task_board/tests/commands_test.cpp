// The task board's operations over a workspace: which board a window shows,
// the task-list layout, storing the board (written first, then replaced and
// refreshed; failures change nothing) and whether a task may be changed, on
// real notebooks and configuration folders.
#include "fixture.h"

#include "tavrik_desktop/background/pool.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/task_board/commands.h"
#include "tavrik_markdown/task_list.h"

#include "tavrik_platform/fault_injection.h"

#include <QtCore/QScopeGuard>
#include <QtCore/QSemaphore>
#include <QtCore/QThreadPool>
#include <QtTest/QTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
namespace tb = tavrik_desktop::workspace::task_board;

namespace {

// The newline added here lets a test put the marker straight in front of other text: MARKER + "- [
// ] a\n" gives a document whose first line is the marker and whose second is the task.
const std::string MARKER = std::string(tavrik_markdown::task_list::MARKER_LINE) + "\n";

// Qt Test runs the private slots as tests, with init() before each, so no window, folder or board
// file passes from one test to the next. A failed QVERIFY or QCOMPARE returns from the function it
// stands in, so the checks after it do not run.
class TaskBoardCommandsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Scratch> scratch;
    // Handed to main_window for the windows of a test, so two windows opened in turn share one
    // configuration folder; the tests use this to see what the next window reads.
    std::shared_ptr<Fakes> fakes;

    // Built from the scratch folder rather than from fakes->preferences_path, so it still names
    // the place when a test has reset that path.
    std::filesystem::path board_file() const { return scratch->preferences().parent_path() / "task-views.json"; }

    std::unique_ptr<Workspace> open_document(const std::filesystem::path& root, const char* document)
    {
        auto w = main_window(fakes, root);
        // The leading :: is needed because the parameter of the same name hides the function.
        navigation::navigate(*w, ::document(document));
        return w;
    }

private slots:
    void init()
    {
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        fakes->preferences_path = scratch->preferences();
        // Makes the folder but not the board's file, so a test that finds the file there, without
        // having written it itself, knows that a store did.
        std::filesystem::create_directories(scratch->preferences().parent_path());
    }

    void a_new_window_starts_with_the_default_board_over_every_notebook()
    {
        auto w = main_window(fakes);
        QCOMPARE(w->task_board, tb::TaskBoard {});
        QVERIFY(w->task_board.own.current.all_notebooks);
        QVERIFY(!std::filesystem::exists(board_file()));
    }

    void an_unreadable_file_is_kept_until_the_first_store()
    {
        // Well-formed JSON whose content the board's reader refuses, so the window falls back to
        // the default board.
        const std::string bad = R"({"current":{"sort":"newest"},"saved":[["Mine",{}]]})";
        Scratch::write(board_file(), bad);
        auto w = main_window(fakes);
        QCOMPARE(w->task_board, tb::TaskBoard {});
        QCOMPARE(Scratch::read(board_file()), bad);

        tb::TaskBoard board = w->task_board;
        board.own.current.sort = tb::Sort::Title;
        QVERIFY(tb::store_task_board(*w, board).has_value());
        // The refused text is kept beside the new file under the full name plus a suffix,
        // task-views.json.unreadable, so the old content is not lost when the store writes its
        // own.
        QCOMPARE(Scratch::read(board_file().string() + ".unreadable"), bad);
        QCOMPARE(tb::TaskBoard::load(board_file()).value(), board);
    }

    void a_stored_board_is_read_by_the_next_window()
    {
        auto w = main_window(fakes);
        tb::TaskBoard board;
        board.own.save_named("Week", tb::TaskView::defaults());
        QVERIFY(tb::store_task_board(*w, board).has_value());
        QCOMPARE(main_window(fakes)->task_board, board);
    }

    void which_documents_are_task_lists_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("task_list");
        // The whole file name is compared with case ignored: TASKS.MD is a task list by its name,
        // My Tasks.md is not, and the marker line makes Plan.md one despite its name.
        QTest::newRow("Tasks.md") << "Tasks.md" << "- [ ] a\n" << true;
        QTest::newRow("TASKS.MD") << "TASKS.MD" << "- [ ] a\n" << true;
        QTest::newRow("My Tasks.md") << "My Tasks.md" << "- [ ] a\n" << false;
        QTest::newRow("marker") << "Plan.md" << QString::fromStdString(MARKER + "- [ ] a\n") << true;
    }

    void which_documents_are_task_lists()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(bool, task_list);
        auto root = scratch->notebook("Work", { { name.toStdString(), text.toStdString() } });
        auto w = open_document(root, name.toUtf8().constData());
        // Shows that the document really opened; without it, the rows expecting nullopt would pass
        // just as well with no document at all.
        QVERIFY(w->session && w->session->editor());
        const auto expected = task_list ? std::optional(root / name.toStdString()) : std::nullopt;
        QCOMPARE(tb::current_task_document(*w), expected);
    }

    void a_marker_typed_but_not_saved_counts()
    {
        auto root = scratch->notebook("Work", { { "Plan.md", "# Plan\n" } });
        auto w = open_document(root, "Plan.md");
        QVERIFY(!tb::current_task_document(*w));
        // Changes the editor's text and leaves the file as it was, so the answer below must come
        // from the open text, not from the disk.
        w->pages.markdown->set_text(QString::fromStdString(MARKER + "# Plan\n"));
        QCOMPARE(tb::current_task_document(*w), std::optional(root / "Plan.md"));
    }

    void a_task_list_without_an_entry_shows_the_shared_empty_set()
    {
        auto root = scratch->notebook("Work", { { "Tasks.md", "- [ ] a\n" }, { "Plan.md", "# Plan\n" } });
        auto w = open_document(root, "Tasks.md");
        // Both values differ from the defaults, so a fallback to the board's own set would show up
        // below as Cards or as Title order.
        w->task_board.own.layout = tb::TaskListLayout::Cards;
        w->task_board.own.current.sort = tb::Sort::Title;
        // The addresses are compared, not the values: a document without an entry must get the one
        // shared empty set, and asking for it must not add an entry to documents.
        QCOMPARE(&tb::current_task_view(*w), &tb::TaskBoard::empty_filters());
        QCOMPARE(tb::task_list_layout(*w), tb::TaskListLayout::List);
        QVERIFY(w->task_board.documents.empty());
        QVERIFY(!std::filesystem::exists(board_file()));

        // Another document shows the board's own set, whose layout the
        // layout menu never reads.
        navigation::navigate(*w, document("Plan.md"));
        QCOMPARE(&tb::current_task_view(*w), &w->task_board.own);
        QCOMPARE(tb::task_list_layout(*w), tb::TaskListLayout::List);
    }

    void setting_a_layout_stores_the_document_entry()
    {
        auto root = scratch->notebook("Work", { { "Tasks.md", "- [ ] a\n" } });
        auto w = open_document(root, "Tasks.md");
        const auto refreshes = w->task_listing.generation;
        const auto lists = w->task_generation;
        tb::set_task_list_layout(*w, root / "Tasks.md", tb::TaskListLayout::Table);
        QVERIFY(!w->error);
        QCOMPARE(tb::task_list_layout(*w), tb::TaskListLayout::Table);
        // A layout draws the same tasks: nothing is listed again, so the
        // board keeps the rows it has.
        QCOMPARE(w->task_listing.generation, refreshes);
        QCOMPARE(w->task_generation, lists);
        // Read without any wait, so this relies on the fixture's ports having run the write by the
        // time set_task_list_layout returned; the tests below replace run_board_write to pull the
        // two apart.
        const auto stored = tb::TaskBoard::load(board_file()).value();
        QCOMPARE(stored.filters(root / "Tasks.md").layout, tb::TaskListLayout::Table);
        QVERIFY(Scratch::read(board_file()).find("\"layout\": \"table\"") != std::string::npos);
        // The next window shows it too.
        QCOMPARE(tb::task_list_layout(*open_document(root, "Tasks.md")), tb::TaskListLayout::Table);
    }

    // The layout shows at once and its file is written by the job handed to
    // run_board_write, not on the way; a write overtaken by a later store
    // of the same file is dropped, so the file keeps the newer board, and
    // layouts written out of order leave the later one.
    void a_layout_is_written_by_its_job_in_order()
    {
        auto root = scratch->notebook("Work", { { "Tasks.md", "- [ ] a\n" } });
        auto w = open_document(root, "Tasks.md");
        // Puts a file on disk first, so that stored() has a board to load while the first layout's
        // write is still held.
        QVERIFY(tb::store_task_board(*w, w->task_board).has_value());
        std::vector<BackgroundJob> held;
        w->wiring().ports.run_board_write = [&held](BackgroundJob job) { held.push_back(std::move(job)); };
        const auto stored = [this] { return tb::TaskBoard::load(board_file()).value(); };
        // Plays both halves of a background job: the job does the write and hands back an answer
        // for the window's thread, which may be empty. The job leaves held before it runs, so the
        // indexes of the later ones move down by one.
        const auto run = [&held](std::size_t index) {
            BackgroundJob job = std::move(held.at(index));
            held.erase(held.begin() + std::ptrdiff_t(index));
            if (auto answer = job())
                answer();
        };

        tb::set_task_list_layout(*w, root / "Tasks.md", tb::TaskListLayout::Table);
        QCOMPARE(tb::task_list_layout(*w), tb::TaskListLayout::Table);
        QCOMPARE(held.size(), std::size_t(1));
        QCOMPARE(stored().filters(root / "Tasks.md").layout, tb::TaskListLayout::List);
        run(0);
        QVERIFY(!w->error);
        QCOMPARE(stored().filters(root / "Tasks.md").layout, tb::TaskListLayout::Table);

        // A store after a layout whose write has not run yet.
        tb::set_task_list_layout(*w, root / "Tasks.md", tb::TaskListLayout::Cards);
        // Copied after the layout was picked, so this board carries Cards as well as the Deadline
        // order. store_task_board writes at once and adds nothing to held, which leaves index 0 to
        // the overtaken layout write; the file must still equal the whole sorted board after that
        // one has run.
        tb::TaskBoard sorted = w->task_board;
        sorted.own.current.sort = tb::Sort::Deadline;
        QVERIFY(tb::store_task_board(*w, sorted).has_value());
        run(0);
        QVERIFY(!w->error);
        QCOMPARE(stored(), sorted);
        QCOMPARE(w->task_board, sorted);

        // Two layouts whose writes run in the opposite order.
        tb::set_task_list_layout(*w, root / "Tasks.md", tb::TaskListLayout::Table);
        tb::set_task_list_layout(*w, root / "Tasks.md", tb::TaskListLayout::List);
        QCOMPARE(held.size(), std::size_t(2));
        // Index 1 is the List write, picked last. Once it has run, index 0 is the older Table
        // write, which must find itself overtaken and leave the file at List.
        run(1);
        run(0);
        QVERIFY(!w->error);
        QCOMPARE(stored().filters(root / "Tasks.md").layout, tb::TaskListLayout::List);
        QCOMPARE(stored(), w->task_board);
    }

    // A layout picked while the write of the one before is in its flush (a
    // busy disk holds one for tens of milliseconds or more) shows at once:
    // its write's turn is taken without waiting for that flush, and the
    // file ends with the later layout.
    void a_layout_picked_during_the_last_ones_flush_does_not_wait_for_it()
    {
        auto root = scratch->notebook("Work", { { "Tasks.md", "- [ ] a\n" } });
        auto w = open_document(root, "Tasks.md");
        std::vector<BackgroundJob> held;
        w->wiring().ports.run_board_write = [&held](BackgroundJob job) { held.push_back(std::move(job)); };
        tb::set_task_list_layout(*w, root / "Tasks.md", tb::TaskListLayout::Table);
        QCOMPARE(held.size(), std::size_t(1));
        std::atomic<bool> flushing = false;
        std::atomic<bool> picked = false;
        std::atomic<bool> gave_up = false;
        std::function<void()> answer;
        // The job is moved into the thread, which leaves a moved-from slot at the front of held;
        // clear() below removes it, so that the next layout's write becomes the front.
        std::thread writer([&, job = std::move(held.front())] {
            // The flush goes on once the next layout is picked; the limit is
            // patience only.
            tavrik_platform::ScopedFault flush(tavrik_platform::FaultPoint::Sync, [&] {
                flushing = true;
                const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (!picked && std::chrono::steady_clock::now() < patience)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                gave_up = gave_up || !picked;
                return 0;
            });
            answer = job();
        });
        held.clear();
        const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!flushing && std::chrono::steady_clock::now() < patience)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QVERIFY(flushing);
        // The call under test. If it waited for the flush, picked would stay false, the hook would
        // run out its 30 seconds and gave_up would turn true.
        tb::set_task_list_layout(*w, root / "Tasks.md", tb::TaskListLayout::Cards);
        picked = true;
        writer.join();
        QVERIFY(!gave_up);
        QCOMPARE(tb::task_list_layout(*w), tb::TaskListLayout::Cards);
        if (answer)
            answer();
        QCOMPARE(held.size(), std::size_t(1));
        if (auto later = held.front()())
            later();
        QVERIFY(!w->error);
        QCOMPARE(tb::TaskBoard::load(board_file()).value().filters(root / "Tasks.md").layout, tb::TaskListLayout::Cards);
    }

    // The default executor of the layout writes is a thread of its own: a
    // write never queues behind the background pool's jobs, nor holds one of
    // its threads through its flush.
    void a_layout_is_written_while_the_background_pool_is_busy()
    {
        auto root = scratch->notebook("Work", { { "Tasks.md", "- [ ] a\n" } });
        auto w = open_document(root, "Tasks.md");
        w->wiring().ports.run_board_write = WorkspacePorts().run_board_write;
        QThreadPool& pool = tavrik_desktop::background::pool();
        QSemaphore busy;
        const int threads = pool.maxThreadCount();
        // One blocked job per pool thread, so a layout write sent to this pool could not start
        // before the guard below releases them.
        for (int i = 0; i < threads; ++i)
            pool.start([&busy] { busy.acquire(); });
        // Runs on a failed check too. The jobs hold a reference to busy, which is declared earlier
        // and so destroyed later; waiting for the pool here makes sure that none of them still
        // uses it after it is gone.
        const auto released = qScopeGuard([&] {
            busy.release(threads);
            pool.waitForDone();
        });
        tb::set_task_list_layout(*w, root / "Tasks.md", tb::TaskListLayout::Table);
        // Tries again while handling events until the time runs out. has_value() is asked first
        // because there is no file to load until the write has been done.
        QTRY_VERIFY_WITH_TIMEOUT(tb::TaskBoard::load(board_file()).has_value()
                && tb::TaskBoard::load(board_file()).value().filters(root / "Tasks.md").layout
                    == tb::TaskListLayout::Table,
            30000);
        QVERIFY(!w->error);
    }

    void a_failed_store_changes_nothing()
    {
        auto root = scratch->notebook("Work", { { "Tasks.md", "- [ ] a\n" } });
        auto w = open_document(root, "Tasks.md");
        QVERIFY(tb::store_task_board(*w, w->task_board).has_value());
        const std::string before = Scratch::read(board_file());
        const tb::TaskBoard board = w->task_board;
        // The file read-only (which stops even the superuser's writer) in a
        // folder without write permission.
        const auto folder = board_file().parent_path();
        std::filesystem::permissions(board_file(), std::filesystem::perms::owner_read);
        // Read and search permission stay, so the file can still be loaded, but no new file can be
        // created in the folder or renamed into place.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        const auto refreshes = w->task_listing.generation;

        tb::TaskBoard changed = board;
        changed.own.current.sort = tb::Sort::Deadline;
        auto stored = tb::store_task_board(*w, changed);
        QVERIFY(!stored.has_value());
        QCOMPARE(w->task_board, board);
        QCOMPARE(w->task_listing.generation, refreshes);

        tb::set_task_list_layout(*w, root / "Tasks.md", tb::TaskListLayout::Cards);
        QVERIFY(w->error);
        QCOMPARE(*w->error, stored.error().message);
        QCOMPARE(tb::task_list_layout(*w), tb::TaskListLayout::List);

        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        std::filesystem::permissions(board_file(), std::filesystem::perms::owner_all);
        QCOMPARE(Scratch::read(board_file()), before);
    }

    void a_non_utf8_document_path_is_refused()
    {
        auto w = main_window(fakes);
        QVERIFY(tb::store_task_board(*w, w->task_board).has_value());
        const std::string before = Scratch::read(board_file());
        tb::TaskBoard board = w->task_board;
        // The dot ends the hex escape, so the name is one 0xFF byte and then .md. That byte cannot
        // occur in UTF-8, so the path has no valid text form for the file.
        board.filters_mut(std::filesystem::path("/r/\xFF.md")).layout = tb::TaskListLayout::Table;
        auto stored = tb::store_task_board(*w, board);
        QVERIFY(!stored.has_value());
        QCOMPARE(stored.error().message, std::string("path contains invalid UTF-8 characters"));
        QVERIFY(w->task_board.documents.empty());
        QCOMPARE(Scratch::read(board_file()), before);
    }

    void without_a_preferences_path_the_board_lives_in_memory()
    {
        // Done before the window opens, so the window starts with no configuration file to load or
        // to write.
        fakes->preferences_path.reset();
        auto root = scratch->notebook("Work", { { "Tasks.md", "- [ ] a\n" } });
        auto w = main_window(fakes, root);
        const auto refreshes = w->task_listing.generation;
        tb::TaskBoard board;
        board.own.current.all_notebooks = false;
        QVERIFY(tb::store_task_board(*w, board).has_value());
        QCOMPARE(w->task_board, board);
        // Turning all_notebooks off changes which tasks the board lists, so unlike a layout change
        // this store starts a new listing.
        QVERIFY(w->task_listing.generation > refreshes);
        QVERIFY(!std::filesystem::exists(board_file()));
    }

    void who_may_edit_a_task()
    {
        auto root = scratch->notebook("Shared", { { "Tasks.md", "- [ ] a\n" }, { "Other.md", "- [ ] b\n" } });
        TaskReference task;
        task.root = root;
        task.id = "tsk_1";
        task.document = rel("Tasks.md");
        const SyncConfig viewer { { Binding { root, "", "", "viewer" } } };
        const SyncConfig editor { { Binding { root, "", "", "editor" } } };

        // No notebook open: the bindings decide.
        auto none = main_window(fakes);
        none->sync_config = viewer;
        QVERIFY(!tb::can_edit_task(*none, task));
        none->sync_config = editor;
        QVERIFY(tb::can_edit_task(*none, task));
        none->sync_config = {};
        QVERIFY(tb::can_edit_task(*none, task));

        // The open notebook holding the task decides by its writable flag.
        auto whole = main_window(fakes, root);
        whole->sync_config = viewer;
        // Allowed despite the viewer binding: with the task's notebook open, the writable flag is
        // asked and the binding is not. The lines below check the reverse, a session that is not
        // writable and no binding at all.
        QVERIFY(tb::can_edit_task(*whole, task));
        whole->session->set_writable(false);
        whole->sync_config = {};
        QVERIFY(!tb::can_edit_task(*whole, task));

        // A single document holds only its own tasks.
        auto single = main_window(fakes, root / "Other.md");
        // Other.md lies in the same root but does not hold the task, so the viewer binding decides
        // and refuses; with Tasks.md open the same binding is passed over.
        single->sync_config = viewer;
        QVERIFY(!tb::can_edit_task(*single, task));
        auto same = main_window(fakes, root / "Tasks.md");
        same->sync_config = viewer;
        QVERIFY(tb::can_edit_task(*same, task));

        // Another notebook open leaves it to the bindings.
        auto elsewhere = main_window(fakes, scratch->notebook("Mine", {}));
        elsewhere->sync_config = viewer;
        QVERIFY(!tb::can_edit_task(*elsewhere, task));
    }
};

} // namespace

// qExec returns 0 when every test of the class passed, so the caller can use the result as an exit
// status.
int run_commands_tests(int argc, char** argv)
{
    TaskBoardCommandsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "commands_test.moc"
