// The board's task listing on the background executor: the window is built
// before the listing ends, the result is applied in one step, a listing
// superseded by a newer request is stopped and its result dropped, and the
// steps that wait for the tasks run once the newest listing is in. And the
// refresh's rescan, which runs there too.
#include "fixture.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/tabs.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;

namespace {

std::vector<std::string> titles(const std::vector<TaskReference>& tasks)
{
    std::vector<std::string> out;
    for (const auto& task : tasks)
        out.push_back(task.title);
    return out;
}

class ListingTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    // The listings the workspace asked for, run when the test says.
    HeldJobs listings;

    std::unique_ptr<Workspace> window_on(const std::filesystem::path& path)
    {
        WorkspacePorts ports = fake_ports(fakes);
        ports.run_listing = listings.port();
        return Workspace::create(WindowTarget { WindowTarget::Main { path, false } }, false, std::move(ports));
    }

    // Runs the oldest queued listing's job; its answer is delivered later.
    std::function<void()> run_listing()
    {
        return listings.run_oldest();
    }

private slots:
    void init()
    {
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        fakes->preferences_path = scratch->preferences();
        Scratch::write(scratch->preferences(), "{}");
        tavrik_desktop::locale::set(false);
        listings = HeldJobs();
    }

    void the_window_is_built_before_its_tasks_and_gets_them_in_one_step()
    {
        auto root = scratch->notebook("Work", { { "Plan.md", "- [ ] Call the bank\n" },
                                                  { "Lists/Tasks.md", "- [ ] Buy stamps\n" } });
        auto w = window_on(root);
        // Open, with its tree, tabs and section, while the listing is pending.
        QVERIFY(w->session);
        QCOMPARE(w->session->snapshot().entries.size(), std::size_t(3));
        QCOMPARE(w->tab_strip.tabs, std::vector<Tab> { Tab(Section::Tasks) });
        QVERIFY(tasks_loading(*w));
        QVERIFY(w->tasks.empty());
        QVERIFY(!w->sidebar.task_list_documents.count(root));
        QCOMPARE(listings->size(), std::size_t(1));

        auto answer = run_listing();
        QVERIFY(answer);
        // Nothing changes on the UI thread before the answer runs there.
        QVERIFY(w->tasks.empty());
        QVERIFY(tasks_loading(*w));
        QSignalSpy changes(w.get(), &Workspace::changed);
        answer();
        QCOMPARE(changes.count(), 1);
        QVERIFY(!tasks_loading(*w));
        QCOMPARE(titles(w->tasks), (std::vector<std::string> { "Buy stamps", "Call the bank" }));
        QCOMPARE(w->sidebar.task_list_documents[root], std::set<NotebookPath> { rel("Lists/Tasks.md") });
        QVERIFY(!w->error);
    }

    void a_superseded_listing_is_stopped_and_its_result_dropped()
    {
        auto root = scratch->notebook("Work", { { "Plan.md", "- [ ] First\n" } });
        auto w = window_on(root);
        // The first listing ends, but its answer is still on its way when a
        // newer request comes: the answer changes nothing.
        auto late = run_listing();
        Scratch::write(root / "Plan.md", "- [ ] First\n- [ ] Second\n");
        refresh_tasks(*w);
        QSignalSpy changes(w.get(), &Workspace::changed);
        late();
        QCOMPARE(changes.count(), 0);
        QVERIFY(w->tasks.empty());
        QVERIFY(tasks_loading(*w));

        // A listing superseded while it runs stops and answers nothing; it
        // is never run again: the newest request's listing is the one left.
        Scratch::write(root / "Plan.md", "- [ ] First\n- [ ] Second\n- [ ] Third\n");
        refresh_tasks(*w);
        QCOMPARE(listings->size(), std::size_t(2));
        QVERIFY(!run_listing());
        auto newest = run_listing();
        QVERIFY(newest);
        newest();
        QCOMPARE(changes.count(), 1);
        QCOMPARE(titles(w->tasks), (std::vector<std::string> { "First", "Second", "Third" }));
        QVERIFY(!tasks_loading(*w));
        QVERIFY(listings->empty());
    }

    // The listing compares its tasks with the list it replaces, off the UI
    // thread, so that a board judges only the tasks that changed.
    void a_listing_says_which_tasks_it_found_unchanged()
    {
        auto root = scratch->notebook("Work", { { "Plan.md", "- [ ] First\n- [ ] Second\n- [ ] Third\n" } });
        auto w = window_on(root);
        run_listing()();
        QCOMPARE(w->tasks.size(), std::size_t(3));
        QCOMPARE(w->tasks.change().head + w->tasks.change().tail, std::size_t(0));
        const auto before = w->tasks.share();
        Scratch::write(root / "Plan.md", "- [ ] First\n- [x] Second\n- [ ] Third\n");
        refresh_tasks(*w);
        run_listing()();
        QCOMPARE(titles(w->tasks), (std::vector<std::string> { "First", "Second", "Third" }));
        const auto& change = w->tasks.change();
        QCOMPARE(change.base.lock(), before);
        QCOMPARE(change.head, std::size_t(1));
        QCOMPARE(change.tail, std::size_t(1));
    }

    // A write this program names, and one it does not (made elsewhere, then
    // a refresh that walks the notebook), each asking for a listing while
    // the other's is queued: the listing whose answer is taken lists both,
    // whichever of the two jobs runs first.
    void overlapping_refreshes_list_every_change_data()
    {
        QTest::addColumn<bool>("first_named");
        QTest::addColumn<bool>("second_named");
        QTest::addColumn<bool>("newest_runs_first");
        for (const bool newest_first : { false, true }) {
            const char* order = newest_first ? ", newest run first" : "";
            QTest::addRow("walked, then named%s", order) << false << true << newest_first;
            QTest::addRow("named, then walked%s", order) << true << false << newest_first;
            QTest::addRow("named, then named%s", order) << true << true << newest_first;
        }
    }

    void overlapping_refreshes_list_every_change()
    {
        QFETCH(bool, first_named);
        QFETCH(bool, second_named);
        QFETCH(bool, newest_runs_first);
        auto root = scratch->notebook("Work", { { "Plan.md", "- [ ] First\n" }, { "Other.md", "- [ ] Other\n" } });
        auto w = window_on(root);
        run_listing()();
        QCOMPARE(titles(w->tasks), (std::vector<std::string> { "Other", "First" }));

        const auto write = [&](const char* note, const std::string& text, bool named) {
            Scratch::write(root / note, text);
            if (named)
                refresh_tasks(*w, root, note_write_changes(rel(note), text));
            else
                refresh_tasks(*w);
        };
        write("Other.md", "- [ ] Other, changed\n", first_named);
        write("Plan.md", "- [ ] First\n- [ ] Typed\n", second_named);
        QCOMPARE(listings->size(), std::size_t(2));
        std::function<void()> answer;
        if (newest_runs_first) {
            BackgroundJob newest = std::move(listings->back());
            listings->pop_back();
            answer = newest();
            // The first request's listing, stopped, answers nothing.
            QVERIFY(!run_listing());
        } else {
            QVERIFY(!run_listing());
            answer = run_listing();
        }
        QVERIFY(answer);
        answer();
        QCOMPARE(titles(w->tasks), (std::vector<std::string> { "Other, changed", "First", "Typed" }));
        QVERIFY(!tasks_loading(*w));

        // And the next named write follows from there.
        write("Plan.md", "- [x] First\n- [ ] Typed\n", true);
        run_listing()();
        QCOMPARE(titles(w->tasks), (std::vector<std::string> { "Other, changed", "First", "Typed" }));
        QVERIFY(w->tasks[1].completed);
    }

    // A seeded run of writes, each refreshed by name or by a walk, whose
    // listing is taken, stopped as it runs, or superseded once it listed
    // (its answer late behind a newer request), on the open notebook alone
    // and on the board of two notebooks: after each the window holds what
    // a fresh listing finds, and its change from the list it held before
    // names that list and holds at both ends.
    void a_run_of_superseded_listings_ends_as_a_fresh_listing_data()
    {
        QTest::addColumn<bool>("two_notebooks");
        QTest::newRow("the open notebook") << false;
        QTest::newRow("two notebooks joined") << true;
    }

    void a_run_of_superseded_listings_ends_as_a_fresh_listing()
    {
        QFETCH(bool, two_notebooks);
        const std::vector<std::string> notes { "A.md", "B.md", "C.md" };
        std::map<std::string, std::vector<std::string>> lines;
        const auto text_of = [&](const std::string& note) {
            std::string text;
            for (const auto& line : lines[note])
                text += line + "\n";
            return text;
        };
        int made = 0;
        for (const auto& note : notes)
            for (int i = 0; i < 4; ++i)
                lines[note].push_back("- [ ] Task " + std::to_string(++made));
        std::map<std::string, std::string> files;
        for (const auto& note : notes)
            files[note] = text_of(note);
        auto root = scratch->notebook("Work", files);
        auto other = scratch->notebook("Other", { { "Plan.md", "- [ ] Elsewhere one\n- [ ] Elsewhere two\n" } });
        if (two_notebooks) {
            DesktopState state;
            state.notebooks
                = { NotebookState { root, {}, {}, Section::Tasks }, NotebookState { other, {}, {}, Section::Tasks } };
            fakes->desktop_state = state;
        }
        auto w = window_on(root);
        run_listing()();
        QCOMPARE(w->tasks.size(), two_notebooks ? std::size_t(14) : std::size_t(12));

        std::uint32_t seed = 4242;
        const auto random = [&](std::size_t below) {
            seed = seed * 1664525u + 1013904223u;
            return std::size_t(seed >> 8) % below;
        };
        // One line of one note ticked, renamed, added or removed, refreshed
        // by name or by a walk.
        const auto write_one = [&] {
            const std::string& note = notes[random(notes.size())];
            auto& list = lines[note];
            const std::size_t at = random(list.size() + 1);
            switch (list.empty() ? 2 : random(4)) {
            case 0:
                if (at < list.size())
                    list[at][3] = list[at][3] == ' ' ? 'x' : ' ';
                break;
            case 1:
                if (at < list.size())
                    list[at] += " again";
                break;
            case 2:
                list.insert(list.begin() + std::ptrdiff_t(at), "- [ ] Task " + std::to_string(++made));
                break;
            default:
                if (at < list.size())
                    list.erase(list.begin() + std::ptrdiff_t(at));
                break;
            }
            const std::string text = text_of(note);
            Scratch::write(root / note, text);
            if (random(2) == 0)
                refresh_tasks(*w, root, note_write_changes(rel(note.c_str()), text));
            else
                refresh_tasks(*w);
        };
        for (int step = 0; step < 40; ++step) {
            const auto before = w->tasks.share();
            write_one();
            const std::size_t road = random(3);
            if (road == 1) {
                // Stopped as it runs: it answers nothing.
                write_one();
                QVERIFY(!run_listing());
            } else if (road == 2) {
                // It listed, but a newer request came before its answer.
                auto late = run_listing();
                QVERIFY(late);
                write_one();
                late();
                QCOMPARE(w->tasks.share(), before);
            }
            run_listing()();
            QVERIFY(listings->empty());
            QVERIFY(!tasks_loading(*w));
            QVERIFY2(!w->error, w->error ? w->error->c_str() : "");

            std::vector<TaskReference> fresh = tavrik_core::task_service::list(*w->session).value();
            if (two_notebooks) {
                auto elsewhere
                    = tavrik_core::task_service::list(tavrik_core::NotebookSession::open(other).value()).value();
                fresh.insert(fresh.end(), elsewhere.begin(), elsewhere.end());
            }
            const std::vector<TaskReference>& listed = w->tasks;
            QCOMPARE(listed.size(), fresh.size());
            for (std::size_t i = 0; i < fresh.size(); ++i)
                QVERIFY2(tavrik_core::task_service::same_reference(listed[i], fresh[i]), fresh[i].title.c_str());

            const auto& change = w->tasks.change();
            QCOMPARE(change.base.lock(), before);
            QVERIFY(change.head + change.tail <= std::min(before->size(), listed.size()));
            for (std::size_t i = 0; i < change.head; ++i)
                QVERIFY(tavrik_core::task_service::same_reference((*before)[i], listed[i]));
            for (std::size_t i = 1; i <= change.tail; ++i)
                QVERIFY(tavrik_core::task_service::same_reference(
                    (*before)[before->size() - i], listed[listed.size() - i]));
        }
    }

    // The board of all notebooks after a write this program names: only
    // the notebook written is read, and only what was named there; the
    // other notebook's listing stays as it was, its tree not walked (a
    // change made there meanwhile by another program waits). A refresh that
    // names nothing walks every notebook. The change the listing reports
    // holds for the joined list.
    void the_board_of_all_notebooks_reads_only_the_notebook_named()
    {
        auto a = scratch->notebook("A", { { "Plan.md", "- [ ] A one\n- [ ] A two\n" } });
        auto b = scratch->notebook("B", { { "Plan.md", "- [ ] B one\n" } });
        DesktopState state;
        state.notebooks = { NotebookState { a, {}, {}, Section::Tasks }, NotebookState { b, {}, {}, Section::Tasks } };
        fakes->desktop_state = state;
        auto w = window_on(a);
        QVERIFY(w->task_board.own.current.all_notebooks);
        run_listing()();
        QCOMPARE(titles(w->tasks), (std::vector<std::string> { "A one", "A two", "B one" }));

        const auto write = [&](const std::filesystem::path& root, const std::string& text) {
            Scratch::write(root / "Plan.md", text);
            return note_write_changes(rel("Plan.md"), text);
        };
        auto before = w->tasks.share();
        const auto in_a = write(a, "- [ ] A one\n- [x] A two\n");
        write(b, "- [ ] B one\n- [ ] B elsewhere\n");
        refresh_tasks(*w, a, in_a);
        run_listing()();
        QCOMPARE(titles(w->tasks), (std::vector<std::string> { "A one", "A two", "B one" }));
        QVERIFY(w->tasks[1].completed);
        QCOMPARE(w->tasks.change().base.lock(), before);
        QCOMPARE(w->tasks.change().head, std::size_t(1));
        QCOMPARE(w->tasks.change().tail, std::size_t(1));

        // Named in the other notebook: that one is read, the open one kept.
        before = w->tasks.share();
        const auto in_b = write(b, "- [x] B one\n- [ ] B elsewhere\n");
        write(a, "- [ ] A one elsewhere\n- [x] A two\n");
        refresh_tasks(*w, b, in_b);
        run_listing()();
        QCOMPARE(titles(w->tasks), (std::vector<std::string> { "A one", "A two", "B one", "B elsewhere" }));
        QVERIFY(w->tasks[2].completed);
        QCOMPARE(w->tasks.change().base.lock(), before);
        QCOMPARE(w->tasks.change().head, std::size_t(2));
        QCOMPARE(w->tasks.change().tail, std::size_t(0));

        refresh_tasks(*w);
        run_listing()();
        QCOMPARE(titles(w->tasks), (std::vector<std::string> { "A one elsewhere", "A two", "B one", "B elsewhere" }));
        QVERIFY(!w->error);
    }

    void steps_waiting_for_the_tasks_run_after_the_newest_listing()
    {
        auto root = scratch->notebook("Work", { { "Plan.md", "- [ ] First\n" } });
        auto w = window_on(root);
        std::vector<std::vector<std::string>> seen;
        after_tasks_listed(*w, [&seen](Workspace& ws) { seen.push_back(titles(ws.tasks)); });
        QVERIFY(seen.empty());
        // A newer request carries the waiting step over to its own result.
        Scratch::write(root / "Plan.md", "- [ ] First\n- [ ] Second\n");
        refresh_tasks(*w);
        after_tasks_listed(*w, [&seen](Workspace&) { seen.push_back({ "second step" }); });
        QVERIFY(!run_listing());
        run_listing()();
        QCOMPARE(seen, (std::vector<std::vector<std::string>> { { "First", "Second" }, { "second step" } }));
        // With no listing running, a step runs at once.
        after_tasks_listed(*w, [&seen](Workspace&) { seen.push_back({ "at once" }); });
        QCOMPARE(seen.size(), std::size_t(3));
    }

    void another_notebook_shows_no_tasks_until_its_own_arrive()
    {
        auto a = scratch->notebook("A", { { "a.md", "- [ ] In A\n" } });
        auto b = scratch->notebook("B", { { "b.md", "- [ ] In B\n" } });
        auto w = window_on(a);
        // The open notebook's tasks only (a new board lists every notebook).
        w->task_board.own.current.all_notebooks = false;
        run_listing()();
        QCOMPARE(titles(w->tasks), std::vector<std::string> { "In A" });
        // Refreshing the same notebook keeps its tasks shown meanwhile.
        refresh_tasks(*w);
        QCOMPARE(titles(w->tasks), std::vector<std::string> { "In A" });
        run_listing()();

        navigation::switch_notebook_now(*w, b);
        QCOMPARE(w->session->notebook().root(), b);
        QVERIFY(w->tasks.empty());
        QVERIFY(tasks_loading(*w));
        run_listing()();
        QCOMPARE(titles(w->tasks), std::vector<std::string> { "In B" });
    }

    void a_failed_listing_shows_its_error_and_keeps_the_tasks()
    {
        auto root = scratch->notebook("Work", { { "Plan.md", "- [ ] First\n" } });
        auto w = window_on(root);
        run_listing()();
        Scratch::write(root / "Broken.md", "caf\xe9\n");
        refresh_tasks(*w);
        run_listing()();
        QVERIFY(w->error);
        QVERIFY(w->error->find("Broken.md") != std::string::npos);
        QCOMPARE(titles(w->tasks), std::vector<std::string> { "First" });
        QVERIFY(!tasks_loading(*w));
    }

    void a_saved_task_is_selected_again_once_the_tasks_are_listed()
    {
        auto root = scratch->notebook("Notes", {});
        {
            auto session = NotebookSession::open(root).expect("a session");
            tavrik_core::task_service::add_task(session, rel("Tasks.md"), "Water the plants").expect("added");
            auto task = tavrik_core::task_service::list(session).expect("tasks").at(0);
            tavrik_markdown::task_file::TaskProperty field;
            field.id = "prop_points";
            field.name = "Points";
            field.kind = tavrik_markdown::task_file::PropertyKind::Number;
            field.value = 1.0;
            tavrik_core::task_service::update_task(session, task, [&](auto& record) { record.properties = { field }; })
                .expect("fields");
        }
        auto w = window_on(root);
        run_listing()();
        const TaskReference task = w->tasks.at(0);
        select_task(*w, task);
        w->inspector.field_editors[0].input()->set_text("5");
        save_task(*w);
        QVERIFY(!w->error);
        // Saved; the inspector waits for the listing to bring the task back.
        QVERIFY(!w->inspector.selected_task);
        QVERIFY(tasks_loading(*w));
        run_listing()();
        QVERIFY(w->inspector.selected_task);
        QCOMPARE(w->inspector.selected_task->id, task.id);
        QVERIFY(w->inspector.selected_task->properties.at(0).value == tavrik_common::Json(5.0));
        QCOMPARE(w->inspector.field_editors[0].input()->text(), QStringLiteral("5"));

        // A task chosen while the listing ran stays chosen.
        w->inspector.field_editors[0].input()->set_text("6");
        save_task(*w);
        const TaskReference other = w->tasks.at(0);
        select_task(*w, other);
        run_listing()();
        QVERIFY(w->inspector.selected_task->properties.at(0).value == tavrik_common::Json(5.0));
    }

    void a_refresh_rescans_off_the_ui_thread_and_takes_the_newest_tree()
    {
        auto root = scratch->notebook("Work", { { "Plan.md", "# Plan\n" } });
        auto other = scratch->notebook("Other", { { "o.md", "" } });
        auto w = window_on(root);
        run_listing()();
        QVERIFY(activate_tab_now(*w, Tab::document(rel("Plan.md"))));
        w->pages.markdown->set_text("# Plan\ntyped\n");
        Scratch::write(root / "New.md", "- [ ] New\n");
        navigation::refresh_notebook_now(*w);
        // The unsaved text is on disk at once; the tree waits for the scan.
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\ntyped\n"));
        QVERIFY(navigation::refreshing(*w));
        QCOMPARE(w->session->snapshot().entries.size(), std::size_t(1));

        // A newer refresh drops the older one's tree.
        auto older = run_listing();
        Scratch::write(root / "Later.md", "");
        navigation::refresh_notebook_now(*w);
        older();
        QCOMPARE(w->session->snapshot().entries.size(), std::size_t(1));
        QVERIFY(navigation::refreshing(*w));
        run_listing()();
        QVERIFY(!navigation::refreshing(*w));
        QVERIFY(!w->error);
        std::vector<std::string> names;
        for (const auto& entry : w->session->snapshot().entries)
            names.push_back(entry.path.text());
        QCOMPARE(names, (std::vector<std::string> { "Later.md", "New.md", "Plan.md" }));
        // Then the tasks are listed again.
        QVERIFY(tasks_loading(*w));
        run_listing()();
        QCOMPARE(titles(w->tasks), std::vector<std::string> { "New" });

        // A tree another operation scanned meanwhile is newer than the
        // refresh's: the refresh scans again.
        navigation::refresh_notebook_now(*w);
        auto stale = run_listing();
        std::filesystem::remove(root / "Later.md");
        QVERIFY(w->session->refresh());
        stale();
        QVERIFY(navigation::refreshing(*w));
        run_listing()();
        QVERIFY(!navigation::refreshing(*w));
        QCOMPARE(w->session->snapshot().entries.size(), std::size_t(2));

        // Another notebook has nothing to take from this one's refresh.
        navigation::refresh_notebook_now(*w);
        auto left_behind = run_listing();
        navigation::switch_notebook_now(*w, other);
        left_behind();
        QCOMPARE(w->session->notebook().root(), other);
        QCOMPARE(w->session->snapshot().entries.size(), std::size_t(1));
        QVERIFY(!navigation::refreshing(*w));
    }

    // A window that ends lets go of a long task list, and of the listing's
    // caches that hold it, on its background executor: freed on the UI
    // thread, a notebook's listing held every other window for a third of a
    // second. Jobs dropped unrun (an early quit) still free it.
    void a_window_ends_with_its_long_list_freed_off_the_ui_thread_data()
    {
        QTest::addColumn<bool>("run");
        QTest::newRow("run on another thread") << true;
        QTest::newRow("dropped unrun") << false;
    }
    void a_window_ends_with_its_long_list_freed_off_the_ui_thread()
    {
        QFETCH(bool, run);
        std::string plan;
        for (int i = 0; i < 2500; ++i)
            plan += "- [ ] Task " + std::to_string(i) + "\n";
        auto root = scratch->notebook("Work", { { "Plan.md", plan } });
        HeldJobs background;
        WorkspacePorts ports = fake_ports(fakes);
        ports.run_listing = listings.port();
        ports.run_in_background = background.port();
        auto w = Workspace::create(WindowTarget { WindowTarget::Main { root, false } }, false, std::move(ports));
        run_listing()();
        QCOMPARE(w->tasks.size(), std::size_t(2500));
        const std::weak_ptr<const std::vector<TaskReference>> listed = w->tasks.share();
        // What the window queued while it was open is not the test's.
        while (!background->empty())
            if (auto answer = background.run_oldest())
                answer();

        w.reset();
        QVERIFY(!listed.expired());
        QVERIFY(!background->empty());
        if (run) {
            bool answered = false;
            std::thread worker([&] {
                while (!background->empty())
                    answered = bool(background.run_oldest()) || answered;
            });
            worker.join();
            QVERIFY(!answered);
        } else {
            background->clear();
        }
        QVERIFY(listed.expired());
    }
};

Registration<ListingTest> listing_test_registration;

} // namespace

#include "listing_test.moc"
