/*
 * Checks which tasks a view keeps, in what order and under which group label, with fixed clocks
 * and named zones so that the results do not depend on the machine's own time. Small builders make
 * tasks and UTC instants, and most tests compare titles, which are easy to read when they fail.
 * Two tests hold different routes to the same answer against each other: the whole list through
 * `shown`, and one task at a time through task_facts or a TaskJudge.
 */
#include "tavrik_desktop/workspace/task_board/evaluation.h"

#include "tavrik_common/local_time.h"
#include "tavrik_core/task_service.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tavrik_desktop::workspace::task_board {
namespace {

using tavrik_common::local_time::Date;
using tavrik_common::local_time::Zone;
using tavrik_notebook::NotebookPath;

// The lookups are dereferenced without a check, so these tests need the zone names to be known
// where they run.
Zone warsaw() { return *Zone::named("Europe/Warsaw"); }
Zone tokyo() { return *Zone::named("Asia/Tokyo"); }

// Seconds since the epoch for a UTC date and time: utc(2025, 5, 1, 8) is that day's UTC midnight
// plus 8 * 3600 = 28800.
std::int64_t utc(int y, int m, int d, int h = 0, int min = 0, int s = 0)
{
    return Date { y, m, d }.days_since_epoch() * 86400 + h * 3600 + min * 60 + s;
}

TaskReference task(std::string title, std::optional<std::string> due = std::nullopt, bool completed = false)
{
    TaskReference t;
    t.root = "/n/Work";
    // Must come before the title is moved from, or the id would be built from an emptied string.
    t.id = "tsk_" + title;
    t.title = std::move(title);
    t.due = std::move(due);
    t.completed = completed;
    t.document = NotebookPath::make("Tasks.md").value();
    return t;
}

std::vector<std::string> titles(const std::vector<const TaskReference*>& shown)
{
    std::vector<std::string> out;
    for (const auto* t : shown)
        out.push_back(t->title);
    return out;
}

// The titles are copied out before returning, so no pointer into `tasks` escapes. A `now` of 0
// does no harm because the default view has no criterion that reads the clock.
std::vector<std::string> sorted(Sort sort, const std::vector<TaskReference>& tasks, std::int64_t now = 0)
{
    TaskView view = TaskView::defaults();
    view.sort = sort;
    return titles(view.shown(tasks, now, warsaw()));
}

TEST(TaskViewEvaluation, SortsTable)
{
    // In UTC the deadlines are 2 May 21:59:59 for "second", 1 May 08:00 for "first" and 3 May
    // 00:00 for "third". The two undated tasks show whether equal entries keep their order.
    const std::vector<TaskReference> dated {
        task("second", "2025-05-02"),
        task("none1"),
        task("first", "2025-05-01T10:00:00+02:00"),
        task("none2"),
        task("third", "2025-05-03T00:00:00Z"),
    };
    // "a" and "A" are equal once lowered, so they keep list order in both directions. "ärger"
    // follows "zebra" because keys compare byte by byte and "ä" starts with a byte above ASCII.
    const std::vector<TaskReference> named { task("beta"), task("Alpha"), task("a"), task("A"), task("ärger"),
        task("zebra") };
    const std::vector<TaskReference> done { task("x1", std::nullopt, true), task("o1"), task("x2", std::nullopt, true),
        task("o2") };
    struct Case {
        Sort sort;
        const std::vector<TaskReference>* tasks;
        std::vector<std::string> order;
    };
    // Undated tasks come last under both deadline sorts, so LatestDeadline is not simply Deadline
    // reversed.
    const Case cases[] = {
        { Sort::Source, &dated, { "second", "none1", "first", "none2", "third" } },
        { Sort::Deadline, &dated, { "first", "second", "third", "none1", "none2" } },
        { Sort::LatestDeadline, &dated, { "third", "second", "first", "none1", "none2" } },
        { Sort::Title, &named, { "a", "A", "Alpha", "beta", "zebra", "ärger" } },
        { Sort::ReverseTitle, &named, { "ärger", "zebra", "beta", "Alpha", "a", "A" } },
        { Sort::IncompleteFirst, &done, { "o1", "o2", "x1", "x2" } },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sorted(c.sort, *c.tasks), c.order) << word(c.sort);
        // Given by pointers, with one task a copy elsewhere: the same order,
        // as the pointers given.
        std::vector<TaskReference> copied { c.tasks->at(2) };
        std::vector<const TaskReference*> pointers;
        for (const auto& t : *c.tasks)
            pointers.push_back(&t);
        pointers[2] = &copied[0];
        TaskView view = TaskView::defaults();
        view.sort = c.sort;
        const auto shown_pointers = shown(view, std::span<const TaskReference* const>(pointers), 0, warsaw());
        EXPECT_EQ(titles(shown_pointers), c.order) << word(c.sort);
        // Equal titles alone would not show which object came back, so this looks for the address
        // that was passed in.
        EXPECT_NE(std::find(shown_pointers.begin(), shown_pointers.end(), &copied[0]), shown_pointers.end());
    }
}

TEST(TaskViewEvaluation, ShownFiltersAndPointsIntoTheList)
{
    const std::vector<TaskReference> tasks { task("Pay rent"), task("Call bank"), task("Pay tax", std::nullopt, true) };
    TaskView view = TaskView::defaults();
    auto all = view.shown(tasks, 0, warsaw());
    ASSERT_EQ(all.size(), 3u);
    // The result points into the caller's vector, so that vector must outlive it and must not be
    // reallocated.
    EXPECT_EQ(all[1], &tasks[1]);
    // The query ignores case and matches both "Pay" tasks; the status then drops "Pay tax", which
    // is completed.
    view.filter.query = "pay";
    view.filter.status = "open";
    EXPECT_EQ(titles(view.shown(tasks, 0, warsaw())), (std::vector<std::string> { "Pay rent" }));
}

TEST(TaskViewEvaluation, DateOnlyDeadlinesEndTheLocalDay)
{
    const Zone zone = warsaw();
    // The day ends at 23:59:59 local time. Warsaw is at UTC+2 in May, giving 21:59:59 UTC, and
    // Tokyo at UTC+9 gives 14:59:59. A deadline with its own offset ignores the zone.
    EXPECT_EQ(due(task("t", "2025-05-02"), zone), utc(2025, 5, 2, 21, 59, 59));
    EXPECT_EQ(due(task("t", "2025-5-2"), zone), utc(2025, 5, 2, 21, 59, 59));
    EXPECT_EQ(due(task("t", "2025-05-02"), tokyo()), utc(2025, 5, 2, 14, 59, 59));
    EXPECT_EQ(due(task("t", "2025-05-01T10:00:00+02:00"), zone), utc(2025, 5, 1, 8));
    EXPECT_EQ(due(task("t", "next friday"), zone), std::nullopt);
    EXPECT_EQ(due(task("t"), zone), std::nullopt);

    // Due today, at 23:00 local: not overdue yet.
    const std::vector<TaskReference> tasks { task("today", "2025-06-10"), task("words", "next friday"),
        task("yesterday", "2025-06-09") };
    TaskView view = TaskView::defaults();
    view.filter.deadline = "overdue";
    // Now is 21:00 UTC and today's deadline is 21:59:59 UTC, still an hour ahead, while
    // yesterday's has passed. Text that is no date counts as having no deadline, so "words" is
    // found under "none" below.
    EXPECT_EQ(titles(view.shown(tasks, utc(2025, 6, 10, 21), zone)), (std::vector<std::string> { "yesterday" }));
    view.filter.deadline = "none";
    EXPECT_EQ(titles(view.shown(tasks, utc(2025, 6, 10, 21), zone)), (std::vector<std::string> { "words" }));
}

TEST(TaskViewEvaluation, TimeBounds)
{
    const Zone zone = warsaw();
    // Monday 31 March 2025, noon local.
    const TimeBounds monday = time_bounds(utc(2025, 3, 31, 10), zone);
    EXPECT_EQ(monday.now, utc(2025, 3, 31, 10));
    EXPECT_EQ(monday.today_start, utc(2025, 3, 30, 22));
    EXPECT_EQ(monday.tomorrow_start, utc(2025, 3, 31, 22));
    EXPECT_EQ(monday.day_after_start, utc(2025, 4, 1, 22));
    EXPECT_EQ(monday.next_monday_start, utc(2025, 4, 6, 22));
    EXPECT_EQ(monday.week_ahead_start, utc(2025, 4, 6, 22));
    // Sunday 30 March 2025, the day the clocks go forward: 23 hours long.
    const TimeBounds sunday = time_bounds(utc(2025, 3, 30, 10), zone);
    EXPECT_EQ(sunday.today_start, utc(2025, 3, 29, 23));
    EXPECT_EQ(sunday.tomorrow_start - sunday.today_start, 23 * 3600);
    EXPECT_EQ(sunday.next_monday_start, sunday.tomorrow_start);
    // Where the clock skips midnight, tomorrow starts at the change, not now.
    const TimeBounds santiago = time_bounds(utc(2025, 9, 6, 15), *Zone::named("America/Santiago"));
    EXPECT_EQ(santiago.tomorrow_start, utc(2025, 9, 7, 4));
    EXPECT_EQ(santiago.today_start, utc(2025, 9, 6, 4));
    // Tokyo's day has already turned at 20:00 UTC.
    const TimeBounds tokyo_day = time_bounds(utc(2025, 3, 30, 20), tokyo());
    EXPECT_EQ(tokyo_day.today_start, utc(2025, 3, 30, 15));
}

TEST(TaskViewEvaluation, FactsUseSlashPathsAndTheRootText)
{
    TaskReference t = task("t", "2025-05-02");
    t.root = "/n/My Notes";
    t.document = NotebookPath::make("Projekty/Plan.md").value();
    t.notes = "details";
    const TaskFacts facts = task_facts(t, warsaw());
    // The location carries only the notebook's folder name, while `root` keeps the full path.
    EXPECT_EQ(facts.location, "My Notes/Projekty/Plan.md");
    EXPECT_EQ(facts.document, "Projekty/Plan.md");
    EXPECT_EQ(facts.root, "/n/My Notes");
    EXPECT_EQ(facts.notes, "details");
    EXPECT_EQ(facts.due, utc(2025, 5, 2, 21, 59, 59));
    // An invalid byte becomes U+FFFD, whose UTF-8 form is EF BF BD, so the text stays valid UTF-8.
    EXPECT_EQ(root_text("/n/\xFF"), "/n/\xEF\xBF\xBD");
}

// A list whose neighbours change notebook and note, back and forth, and a
// notebook written two ways, with descriptions and fields on some tasks:
// under every kind of criterion and query term, each task is judged by its
// own facts, as task_facts makes them one at a time (an evaluation fills
// only the facts its filter reads).
TEST(TaskViewEvaluation, ShownJudgesEachTaskByItsOwnFacts)
{
    // Three of the four roots spell the same folder. The root changes with each task and the note
    // with every second one, so the pairs repeat after 20 tasks and the 40 tasks go through them
    // twice.
    const char* const roots[] = { "/n/Work", "/n//Work", "/n/Home", "/n/Work/" };
    const char* const documents[] = { "Tasks.md", "Projekty/Plan.md", "Tasks.md", "Dom/Zakupy.md", "Plan.md" };
    std::vector<TaskReference> tasks;
    for (int i = 0; i < 40; ++i) {
        // Every third task is undated; the others fall on 10 to 19 June by the last digit of their
        // number, on both sides of the clock used below.
        TaskReference t = task("task " + std::to_string(i), i % 3 ? std::optional<std::string>("2025-06-1" + std::to_string(i % 10)) : std::nullopt);
        t.root = roots[i % 4];
        t.document = NotebookPath::make(documents[(i / 2) % 5]).value();
        // Odd numbers get real text and even ones a single space, so blank notes are judged beside
        // missing ones.
        if (i % 3 == 1)
            t.notes = i % 2 ? "szczegóły zakupu" : " ";
        // Costs run 2, 6, 10 and so on up to 38, so the limits of 10 and 20 in the cases below
        // split them. The field names are capitalised here and written in lower case in the
        // criteria.
        if (i % 4 == 2) {
            tavrik_markdown::task_file::TaskProperty cost;
            cost.name = "Koszt";
            cost.kind = tavrik_markdown::task_file::PropertyKind::Number;
            cost.value = double(i);
            tavrik_markdown::task_file::TaskProperty priority;
            priority.name = "Priorytet";
            priority.kind = tavrik_markdown::task_file::PropertyKind::Text;
            priority.value = i % 8 == 2 ? "Wysoki" : "niski";
            t.properties = { cost, priority };
        }
        t.completed = i % 5 == 3;
        t.subtask = i % 6 == 5;
        tasks.push_back(std::move(t));
    }
    struct Case {
        const char* name;
        TaskFilter filter;
    };
    TaskFilter work;
    work.context = "/n/Work";
    // The same folder as /n/Work in two other spellings, this time on the filter's side.
    TaskFilter doubled;
    doubled.context = "/n//Work";
    TaskFilter trailing;
    trailing.context = "/n/Work/";
    TaskFilter plan;
    plan.document = "Projekty/Plan.md";
    TaskFilter location;
    location.query = "work/tasks";
    TaskFilter home_plan;
    home_plan.query = "home/plan -12";
    TaskFilter zakupy;
    zakupy.context = "/n/Home";
    zakupy.document = "Dom/Zakupy.md";
    const auto with = [](auto set) {
        TaskFilter filter;
        set(filter);
        return filter;
    };
    const auto query = [](const char* text) {
        TaskFilter filter;
        filter.query = text;
        return filter;
    };
    const Case cases[] = {
        { "nothing", {} },
        { "described", with([](TaskFilter& f) { f.description = "yes"; }) },
        { "not described", with([](TaskFilter& f) { f.description = "no"; }) },
        { "a field condition", with([](TaskFilter& f) {
              f.properties.push_back(tavrik_markdown::task_filters::PropertyCondition { "koszt", std::nullopt, "ge", "10" });
          }) },
        { "open subtasks overdue", with([](TaskFilter& f) {
              // Just one task passes all three: number 11 is an open subtask due on 11 June,
              // before noon UTC on the 12th. Of the other subtasks, 23 is completed and 5, 17, 29
              // and 35 are due later.
              f.status = "open";
              f.kind = "subtask";
              f.deadline = "overdue";
          }) },
        { "a title word", query("task") },
        { "a description word", query("ZAKUPU") },
        { "a field's word", query("wysoki") },
        { "a field test", query("koszt<20") },
        { "has a description", query("has:description") },
        { "no description and a keyword", query("-has:description is:main") },
        { "a deadline word and a negated word", query("has:due -szczegóły") },
        { "notebook", work },
        { "notebook written with a doubled separator", doubled },
        { "notebook written with a trailing separator", trailing },
        { "note", plan },
        { "location words", location },
        { "location and a negated word", home_plan },
        { "notebook and note", zakupy },
    };
    const Zone zone = warsaw();
    const std::int64_t now = utc(2025, 6, 12, 12);
    const TimeBounds bounds = time_bounds(now, zone);
    for (const auto& c : cases) {
        TaskView view = TaskView::defaults();
        view.filter = c.filter;
        // The reference answer: facts made afresh for each task and matched directly, in list
        // order. Nothing can carry over from a neighbouring task.
        std::vector<const TaskReference*> expected;
        for (const auto& t : tasks)
            if (c.filter.matches(task_facts(t, zone), bounds))
                expected.push_back(&t);
        // Without this, a case that matches nothing would pass even if the evaluation dropped
        // every task.
        EXPECT_FALSE(expected.empty()) << c.name;
        // Titles are numbered and so unique here; equal lists mean the same tasks in the same
        // order.
        EXPECT_EQ(titles(view.shown(tasks, now, zone)), titles(expected)) << c.name;
        // One judge goes through the whole list, so anything it wrongly kept from the task before
        // would show as a difference.
        TaskJudge judge(view, now, zone);
        std::vector<const TaskReference*> judged;
        for (const auto& t : tasks)
            if (judge.judge(t).kept)
                judged.push_back(&t);
        EXPECT_EQ(titles(judged), titles(expected)) << c.name;
    }
}

// One task at a time, the judge keeps what the view shows and sorts by the
// deadline's instant; only the deadline words and the query read the clock.
TEST(TaskViewEvaluation, JudgeAgreesWithShown)
{
    // At noon UTC on 10 June "Pay rent" is past its end of day, 9 June 21:59:59 UTC, and "pay tax"
    // is past its instant but completed. "Call bank" has a deadline that cannot be read, and
    // "Water plants" has none.
    std::vector<TaskReference> tasks { task("Pay rent", "2025-06-09"), task("pay tax", "2025-06-10T08:00:00Z", true),
        task("Call bank", "next friday"), task("Water plants") };
    tasks[3].subtask = true;
    struct Case {
        const char* name;
        TaskFilter filter;
        bool reads_clock;
    };
    TaskFilter query;
    query.query = "pay";
    TaskFilter overdue;
    overdue.deadline = "overdue";
    TaskFilter open;
    open.status = "open";
    TaskFilter subtasks;
    subtasks.kind = "subtask";
    TaskFilter range;
    // Fixed instants need no clock. The deadline of "Pay rent" lies inside the range, and that of
    // "pay tax" eight hours after its end.
    range.from = utc(2025, 6, 9);
    range.until = utc(2025, 6, 10);
    const Case cases[] = {
        { "none", {}, false },
        { "query", query, true },
        { "overdue", overdue, true },
        { "open", open, false },
        { "subtasks", subtasks, false },
        { "range", range, false },
    };
    const Zone zone = warsaw();
    const std::int64_t now = utc(2025, 6, 10, 12);
    for (const auto& c : cases) {
        TaskView view = TaskView::defaults();
        view.filter = c.filter;
        // Even a query of one plain word counts as reading the clock.
        EXPECT_EQ(reads_clock(c.filter), c.reads_clock) << c.name;
        TaskJudge judge(view, now, zone);
        const auto shown = view.shown(tasks, now, zone);
        for (const auto& t : tasks) {
            const auto verdict = judge.judge(t);
            EXPECT_EQ(verdict.kept, std::find(shown.begin(), shown.end(), &t) != shown.end()) << c.name << ": " << t.title;
            // An unreadable deadline and a missing one both give UNDATED, while a task that is not
            // kept still gets its real deadline.
            EXPECT_EQ(verdict.due, due(t, zone).value_or(UNDATED)) << c.name << ": " << t.title;
        }
    }
}

TEST(TaskViewEvaluation, Groups)
{
    TaskReference one = task("one");
    one.root = "/a/Notes";
    one.document = NotebookPath::make("Projekty/Plan.md").value();
    TaskReference two = task("two");
    // The trailing separator must not turn the label into an empty string.
    two.root = "/b/Notes/";
    TaskView view = TaskView::defaults();
    EXPECT_EQ(group(view, one), "");
    view.group = Group::Notebook;
    EXPECT_EQ(group(view, one), "Notes");
    // The label is the last folder name alone, so notebooks in different places that share a name
    // share a label.
    EXPECT_EQ(group(view, two), group(view, one));
    view.group = Group::Note;
    // The note's label keeps its folder and drops the .md ending.
    EXPECT_EQ(group(view, one), "Notes / Projekty/Plan");
}

} // namespace
} // namespace tavrik_desktop::workspace::task_board
