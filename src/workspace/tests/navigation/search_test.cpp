// The note search on real notebooks with a fake clock and a background
// executor the test drives: the debounce, stale answers, the notebooks
// searched, the order of hits, and opening what a hit names.
#include "background.h"

#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/navigation/search.h"
#include "tavrik_desktop/workspace/navigation/sections.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/tabs.h"
#include "tavrik_markdown/task_file.h"

#include <QtTest/QTest>

#include <future>

// Lets a list of steps be stored in a QVariant, which is how Qt Test carries data columns to
// QFETCH. The macro has to stand outside any namespace, and before the first use of the type as a
// column.
Q_DECLARE_METATYPE(std::vector<tavrik_desktop::workspace::TaskStep>)

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::navigation;
using namespace tavrik_desktop::workspace::testing;
namespace fs = std::filesystem;

namespace {

// Builds an open checkbox whose trailing comment carries the id as JSON; the id ties the line to
// the task's own file. Title and id are inserted unescaped, so an id with a quotation mark would
// break the JSON.
std::string task_line(std::string_view title, std::string_view id)
{
    return "- [ ] " + std::string(title) + R"( <!-- tavrik:task {"v":3,"id":")" + std::string(id) + R"("} -->)" + "\n";
}

// Builds the separate file of a task, whose body may hold subtasks. The id must equal the one on
// the task's line, or the two will not be joined. The arguments have to serialise, since the
// result is dereferenced at once.
std::string task_file(std::string id, std::string_view title, std::string body)
{
    auto record = tavrik_markdown::task_file::TaskFile::make(std::move(id), title, false);
    record.body = std::move(body);
    return *tavrik_markdown::task_file::serialize_task_file(record);
}

// Whether another thread finds the notebook I/O lock taken.
bool io_lock_held()
{
    // The question must come from another thread, because a thread may not try a standard mutex it
    // already holds. The async policy guarantees that thread; a deferred call would run inside
    // get(), on the asking one. If the attempt succeeds, the lock is given back at once, so asking
    // changes nothing.
    return std::async(std::launch::async, [] {
        auto& mutex = tavrik_desktop::workspace::sync::NOTEBOOK_IO().mutex;
        if (!mutex.try_lock())
            return true;
        mutex.unlock();
        return false;
    }).get();
}

// The rank of a hit in the expected order: documents 0, folders 1, tasks 2.
int kind(const SearchResult& hit) { return hit.target.document() ? 0 : hit.target.folder() ? 1 : 2; }

// A search passes through two stages that the tests drive by hand: a debounce timer in the fakes,
// and then a job in the background executor. Nothing moves on until a test runs the timers or the
// jobs, so every state in between can be checked.
class SearchTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    std::shared_ptr<Background> background;
    std::unique_ptr<Workspace> w;
    fs::path notes;
    fs::path other;

    // Setting the text stands for a keystroke: the input reports the change and the window reacts
    // to it as it would to typing.
    void type(const char* text) { w->search.input->set_text(QString::fromUtf8(text)); }
    // Lets the debounce pass and the search job run.
    void settle()
    {
        // The order matters, because the job does not exist until the timer has fired. Run the
        // other way round, the new job would be left waiting.
        fakes->run_timers();
        background->run_jobs();
    }
    std::vector<std::string> titles() const
    {
        std::vector<std::string> found;
        for (const auto& hit : w->search.results)
            found.push_back(hit.title);
        return found;
    }

private slots:
    void init()
    {
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        background = std::make_shared<Background>();
        Scratch::write(scratch->preferences(), "{}");
        fakes->preferences_path = scratch->preferences();
        // "Buy milk sub" stands in the file of tsk_parent and not in Tasks.md, so it can be found
        // just by joining the two through the id. "Milk run" has no id and can be named by
        // position alone.
        notes = scratch->notebook("Notes",
            { { "Tasks.md", task_line("Parent", "tsk_parent") + "- [ ] Milk run\n" },
                { ".tavrik/tasks/tsk_parent.md", task_file("tsk_parent", "Parent", "- [ ] Buy milk sub\n") },
                { "milk.md", "# Milk\n\nfresh milk\n" }, { "Milk folder/x.md", "" }, { "hello.md", "hello there\n" },
                { "hell.md", "hell\n" } });
        other = scratch->notebook("Other", { { "zebra.md", "a zebra crossing\n" }, { "Stripes/y.md", "" } });
        // Recording both notebooks is what brings the second into the search, although the window
        // opens the first.
        DesktopState state;
        state.notebooks.push_back(NotebookState { notes, {}, std::nullopt });
        state.notebooks.push_back(NotebookState { other, {}, std::nullopt });
        fakes->desktop_state = state;
        w = background_window(fakes, background, notes);
        // Runs what opening the window queued and then forgets its timers, so the tests can count
        // timers and jobs from zero.
        background->run_jobs();
        fakes->timers.clear();
    }
    void cleanup()
    {
        w.reset();
        scratch.reset();
    }

    // Five keystrokes make five timers, of which four are cancelled by the next keystroke. No job
    // is queued until the last timer fires, and then a single one is.
    void keystrokes_within_the_debounce_run_one_search()
    {
        for (const char* typed : { "h", "he", "hel", "hell", "hello" })
            type(typed);
        auto waiting = fakes->pending();
        QCOMPARE(waiting.size(), std::size_t(1));
        QCOMPARE(waiting[0]->delay, SEARCH_DEBOUNCE);
        QCOMPARE(fakes->timers.size(), std::size_t(5));
        QVERIFY(background->jobs.empty());
        fakes->run_timers();
        QCOMPARE(background->jobs.size(), std::size_t(1));
        background->run_jobs();
        QVERIFY(!w->search.task);
        QVERIFY(!w->search.results.empty());
        for (const auto& hit : w->search.results) {
            QVERIFY(hit.target.document());
            // A search for the earlier "hell" would also have found hell.md. Its absence shows
            // that the last text was the one searched.
            QCOMPARE(hit.target.document()->path, rel("hello.md"));
        }
    }

    // Old hits would not match the text now in the input, so they are removed on the keystroke
    // itself, before the timer fires. The window announces the change at once, and the new search
    // is already waiting.
    void each_keystroke_empties_the_list_at_once()
    {
        type("milk");
        settle();
        QVERIFY(!w->search.results.empty());
        int changes = 0;
        connect(w.get(), &Workspace::changed, this, [&] { ++changes; });
        type("milk run");
        QVERIFY(w->search.results.empty());
        QVERIFY(changes > 0);
        QVERIFY(w->search.task);
    }

    // Background answers may arrive in either order, and the outcome has to be the same for both.
    void only_the_latest_query_lands_data()
    {
        QTest::addColumn<bool>("older_answer_last");
        QTest::newRow("the older answer arrives last") << true;
        QTest::newRow("the older answer arrives first") << false;
    }
    void only_the_latest_query_lands()
    {
        QFETCH(bool, older_answer_last);
        type("zebra");
        fakes->run_timers();
        // Taken out before the next query is typed, so the test decides when this answer lands. It
        // may be empty, in which case there is nothing to deliver; the newer one must exist.
        auto older = background->take_job();
        type("hello");
        fakes->run_timers();
        auto newer = background->take_job();
        if (!older_answer_last && older)
            older();
        QVERIFY(newer);
        newer();
        if (older_answer_last && older)
            older();
        QVERIFY(!w->search.results.empty());
        // Had the stale answer landed, zebra.md from the other notebook would be in the list.
        for (const auto& hit : w->search.results)
            QCOMPARE(hit.target.document()->path, rel("hello.md"));
    }

    // The handle owns the waiting search: once it is reset, running the timers queues no job.
    void a_dropped_search_never_runs()
    {
        type("zebra");
        w->search.task.reset();
        fakes->run_timers();
        QVERIFY(background->jobs.empty());
    }

    // The two recorded notebooks are still in the saved state, so it is the lack of an open one
    // that stops the search. Typing sets no timer at all.
    void without_a_notebook_nothing_is_searched()
    {
        w = background_window(fakes, background, std::nullopt);
        fakes->timers.clear();
        background->jobs.clear();
        type("milk");
        QVERIFY(w->search.results.empty());
        QVERIFY(!w->search.task);
        QVERIFY(fakes->pending().empty());
    }

    void a_recorded_notebook_not_yet_loaded_is_searched()
    {
        // With no trees loaded, the search has to open the other notebook itself. The open one
        // needs no opening, hence the count of one.
        w->sidebar.snapshots.clear();
        int opened = 0;
        bool locked = false;
        // Wraps the real opening to count the calls and to look at the lock while one is under
        // way. It refers to locals of this test, so every search has to finish before the test
        // returns.
        w->wiring().notebook_opener = [&](const fs::path& folder) {
            ++opened;
            locked = io_lock_held();
            return tavrik_notebook::Notebook::open(folder);
        };
        type("zebra");
        settle();
        QCOMPARE(opened, 1);
        // Opening may migrate the notebook: it holds the lock, and only that.
        QVERIFY(locked);
        QVERIFY(!io_lock_held());
        QVERIFY(!w->search.results.empty());
        QCOMPARE(w->search.results.front().target.document()->root, other);
        QCOMPARE(w->search.results.front().target.document()->path, rel("zebra.md"));

        // A loaded tree is searched as it is, without opening the folder.
        refresh_sidebar_notebooks(*w);
        // Loads the trees again through the background executor. The count is reset afterwards, so
        // the opening done here is not taken for one by the search.
        background->run_jobs();
        opened = 0;
        type("zebra crossing");
        settle();
        QCOMPARE(opened, 0);
        QVERIFY(!w->search.results.empty());
    }

    // The window takes the service's hits and reorders them: names that hold the query first, then
    // documents, folders and tasks. The test asks the service directly and compares the two lists,
    // so it does not depend on how the service ranks hits within a kind.
    void names_that_hold_the_query_come_first_then_documents_folders_and_tasks()
    {
        type("milk");
        settle();
        // The same trees in the same order as the window's search, with the open notebook first;
        // otherwise the order within a kind could differ.
        std::vector<tavrik_notebook::Snapshot> trees { w->session->snapshot(), *w->sidebar.snapshots.at(other) };
        const auto service = tavrik_core::workspace_search::search(trees, "milk");
        QCOMPARE(w->search.results.size(), service.size());
        QCOMPARE(w->search.more, std::size_t(0));
        // milk.md's name is the query, "Milk folder" starts with it; x.md is
        // in that folder and Tasks.md holds milk tasks only.
        QCOMPARE(w->search.results[0].target.document()->path, rel("milk.md"));
        QCOMPARE(w->search.results[1].target.folder()->path, rel("Milk folder"));
        // Picks out the two hits moved to the front, so that they can be left out of the service's
        // list as well.
        auto named = [](const SearchResult& hit) {
            const auto* document = hit.target.document();
            const auto* folder = hit.target.folder();
            return (document && document->path == rel("milk.md")) || (folder && folder->path == rel("Milk folder"));
        };
        std::vector<SearchResult> rest(w->search.results.begin() + 2, w->search.results.end());
        std::set<int> kinds;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            kinds.insert(kind(rest[i]));
            if (i > 0)
                QVERIFY(kind(rest[i - 1]) <= kind(rest[i]));
        }
        // No folder is left here, as the one folder found already stands among the first two.
        QCOMPARE(kinds, (std::set<int> { 0, 2 }));
        // Within a kind, the service's order.
        for (int k = 0; k < 3; ++k) {
            // For folders both lists are empty; for documents and tasks they must match hit by
            // hit, which shows that the reordering is stable.
            std::vector<SearchResult> ours;
            std::vector<SearchResult> theirs;
            std::copy_if(rest.begin(), rest.end(), std::back_inserter(ours),
                [k](const SearchResult& hit) { return kind(hit) == k; });
            std::copy_if(service.begin(), service.end(), std::back_inserter(theirs),
                [&](const SearchResult& hit) { return kind(hit) == k && !named(hit); });
            QCOMPARE(ours, theirs);
        }
        // The service found the folder before its documents: the order changed.
        QVERIFY(kind(service.front()) != 0);
    }

    // If the list were cut before it was ordered, the first 100 hits would be plain notes and
    // tar.md would be lost. Ordering has to come first.
    void past_the_limit_a_late_name_hit_still_comes_first_and_the_rest_are_counted()
    {
        // 130 notes that mention the query, scanned before the one named so.
        std::map<std::string, std::string> files;
        for (int i = 0; i < 130; ++i)
            files[QStringLiteral("note %1.md").arg(i, 3, 10, QLatin1Char('0')).toStdString()] = "tar -xf a.tar\n";
        // One file is named exactly like the query and the other merely starts with it. That
        // decides their order, ahead of all the numbered notes.
        files["tar.md"] = "# tar\n";
        files["tarsnap.md"] = "# Tarsnap\n";
        const fs::path big = scratch->notebook("Big", files);
        DesktopState state;
        state.notebooks.push_back(NotebookState { big, {}, std::nullopt });
        fakes->desktop_state = state;
        w = background_window(fakes, background, big);
        background->run_jobs();
        fakes->timers.clear();
        // The capital and the trailing space do not count: the query still matches tar.md by name.
        type("Tar ");
        settle();
        QCOMPARE(w->search.results.size(), tavrik_core::workspace_search::MAX_RESULTS);
        QCOMPARE(w->search.results[0].target.document()->path, rel("tar.md"));
        QCOMPARE(w->search.results[1].target.document()->path, rel("tarsnap.md"));
        QCOMPARE(w->search.results[2].target.document()->path, rel("note 000.md"));
        // The 130 notes and the two named files make 132 hits, one for each file although a note
        // holds the word twice. With 100 shown, 32 are counted as further hits.
        QCOMPARE(w->search.more, std::size_t(132 - 100));
        // A new query starts with nothing counted.
        type("tarsnap");
        QCOMPARE(w->search.more, std::size_t(0));
        settle();
        QCOMPARE(w->search.results.size(), std::size_t(1));
        QCOMPARE(w->search.more, std::size_t(0));
    }

    // The input keeps its text while a document is open. Returning to the section searches for it
    // anew, through the usual debounce, because the old hits may no longer hold.
    void switching_to_search_starts_a_search()
    {
        type("zebra");
        settle();
        QVERIFY(activate_tab_now(*w, Tab::document(rel("milk.md"))));
        QVERIFY(switch_section_now(*w, Section::Search));
        QVERIFY(w->search.results.empty());
        QCOMPARE(fakes->pending().size(), std::size_t(1));
        settle();
        QVERIFY(!w->search.results.empty());
    }

    // ----- Opening hits.

    void a_document_hit_opens_in_its_notebook()
    {
        // A viewport of 900 is narrow, and there the sidebar gives way to the opened document. It
        // is made visible first so that the change can be seen.
        w->sidebar.visible = true;
        fakes->viewport_width = 900;
        open_search_result(*w, SearchTarget::Document { other, rel("zebra.md") });
        QCOMPARE(w->session->notebook().root(), other);
        QCOMPARE(w->session->selection(), document("zebra.md"));
        QVERIFY(!w->sidebar.visible);
    }

    // A folder has no page of its own, so opening it means making it visible in the sidebar: its
    // notebook is opened and expanded, the folder unfolded and a hidden sidebar shown.
    void a_folder_hit_reveals_the_folder()
    {
        w->sidebar.collapsed_folders[other] = { rel("Stripes") };
        open_search_result(*w, SearchTarget::Folder { other, rel("Stripes") });
        QCOMPARE(w->session->notebook().root(), other);
        QVERIFY(w->sidebar.collapsed_folders[other].empty());
        QVERIFY(w->sidebar.expanded_notebooks.count(other));
        QVERIFY(w->sidebar.visible);
    }

    // A target names a task by steps from the top level down, each with an optional id and a
    // position counted from 0. Without an id the position decides, so 1 is the second task, "Milk
    // run", and 7 is past the end.
    void a_task_hit_selects_its_task_data()
    {
        QTest::addColumn<std::vector<TaskStep>>("steps");
        QTest::addColumn<QString>("selected");
        QTest::newRow("a subtask through its parent's id")
            << std::vector<TaskStep> { { "tsk_parent", 0 }, { std::nullopt, 0 } } << "Buy milk sub";
        QTest::newRow("a top-level task by its id") << std::vector<TaskStep> { { "tsk_parent", 0 } } << "Parent";
        QTest::newRow("a top-level task by position") << std::vector<TaskStep> { { std::nullopt, 1 } } << "Milk run";
        QTest::newRow("a task that is gone") << std::vector<TaskStep> { { std::nullopt, 7 } } << "";
        // Position 0 does hold a task, Parent, with a subtask of its own. Selecting nothing shows
        // that an id that is not found is not replaced by the position, which could open the wrong
        // task.
        QTest::newRow("a subtask of a parent that is gone")
            << std::vector<TaskStep> { { "tsk_gone", 0 }, { std::nullopt, 0 } } << "";
        QTest::newRow("no steps") << std::vector<TaskStep> {} << "";
    }
    void a_task_hit_selects_its_task()
    {
        QFETCH(std::vector<TaskStep>, steps);
        QFETCH(QString, selected);
        open_search_result(*w, SearchTarget::Task { notes, rel("Tasks.md"), steps });
        // The document opens in every row, also when its task cannot be found; an empty name in
        // the data stands for no selection.
        QCOMPARE(w->session->selection(), document("Tasks.md"));
        if (selected.isEmpty()) {
            QVERIFY(!w->inspector.selected_task);
        } else {
            QVERIFY(w->inspector.selected_task);
            QCOMPARE(QString::fromStdString(w->inspector.selected_task->title), selected);
        }
    }

    // A long task list's own tasks come from the listing executor: the hit
    // is selected when they are in, from the document's text (the board's
    // listing, taken before the list grew, does not hold it).
    void a_task_hit_in_a_long_list_is_selected_once_its_tasks_are_listed()
    {
        // Written after the window has loaded the notebook, so the tasks listed at that time do
        // not include these.
        std::string tasks;
        for (int i = 0; i < 2500; ++i)
            tasks += "- [ ] Long task " + std::to_string(i) + "\n";
        std::filesystem::create_directories(notes / "Long");
        Scratch::write(notes / "Long" / "Tasks.md", tasks);
        std::vector<BackgroundJob> listings;
        // Holds the listing back instead of running it, which leaves time to check that nothing is
        // selected while the tasks are unknown.
        w->wiring().ports.run_listing = [&listings](BackgroundJob job) { listings.push_back(std::move(job)); };
        open_search_result(*w, SearchTarget::Task { notes, rel("Long/Tasks.md"), { { std::nullopt, 2400 } } });
        QCOMPARE(w->session->selection(), document("Long/Tasks.md"));
        QVERIFY(!w->inspector.selected_task);
        QCOMPARE(listings.size(), std::size_t(1));
        // A job works in two stages: the first call lists the tasks and returns an answer, and
        // calling the answer brings them into the window. The waiting selection is made in that
        // second stage.
        auto answer = listings.front()();
        QVERIFY(answer);
        answer();
        QVERIFY(w->inspector.selected_task);
        QCOMPARE(w->inspector.selected_task->title, std::string("Long task 2400"));
    }

    // Follows the whole path from the typed text to the inspector, with the steps that the search
    // itself produced instead of steps written by hand.
    void a_found_subtask_opens_selected()
    {
        type("buy milk sub");
        settle();
        auto hit = std::find_if(w->search.results.begin(), w->search.results.end(),
            [](const SearchResult& result) { return result.target.task(); });
        QVERIFY(hit != w->search.results.end());
        open_search_result(*w, hit->target);
        QVERIFY(w->inspector.selected_task);
        QVERIFY(w->inspector.selected_task->subtask);
        QCOMPARE(w->inspector.selected_task->title, std::string("Buy milk sub"));
    }
};

// Adds the class to those that the runner in main goes through.
Registration<SearchTest> search_test_registration;

} // namespace

#include "search_test.moc"
