// The evaluator after a change gives exactly the rows of the whole
// evaluation: each kind of one-task change under every view, sort, group and
// layout, found by the evaluator or told by the listing, changes told of
// another list than the one evaluated, then a seeded run of mixed changes;
// changes far apart told as the composed change of listings in a row.
#include "tavrik_desktop/workspace/view/task_list/evaluator.h"

#include "tavrik_common/local_time.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <span>
#include <sstream>

using namespace tavrik_desktop::workspace::view::task_list;
namespace task_board = tavrik_desktop::workspace::task_board;
namespace task_ink = tavrik_desktop::workspace::view::task_ink;
using tavrik_markdown::task_file::PropertyKind;
using tavrik_markdown::task_file::TaskProperty;
using tavrik_markdown::task_filters::PropertyCondition;
using tavrik_notebook::NotebookPath;
using task_board::Group;
using task_board::Sort;

namespace {

using List = std::vector<TaskReference>;
using tavrik_core::task_service::ListChange;
using tavrik_core::task_service::list_change;

constexpr std::int64_t NOW = 1773489600; // 2026-03-14, noon UTC

const char* const DOCUMENTS[] = { "Tasks.md", "Projekty/Plan.md", "Spotkanie.md" };
const char* const ROOTS[] = { "/n/Praca", "/n/Dom" };
const char* const DUES[] = { "2026-03-14", "2026-03-16T09:00:00+01:00", "2026-03-10", "2026-04-01", "jutro" };

TaskProperty property_of(std::string id, std::string name, std::string value, bool badge)
{
    TaskProperty f;
    f.id = std::move(id);
    f.name = std::move(name);
    f.kind = PropertyKind::Text;
    f.value = std::move(value);
    f.show_badge = badge;
    return f;
}

// A list of many shapes: two notebooks, three notes, equal titles, titles
// in either case, deadlines of each form or none, fields with and without
// badges, subtasks and descriptions.
List fixture()
{
    List tasks;
    for (int i = 0; i < 36; ++i) {
        TaskReference t;
        t.root = ROOTS[i % 7 == 3 ? 1 : 0];
        t.document = NotebookPath::make(DOCUMENTS[(i / 4) % 3]).value();
        t.source = t.document.text();
        t.id = "tsk_" + std::to_string(1000 + i);
        t.index = std::size_t(i);
        const char* const words[] = { "Zapłacić", "zadzwonić", "Kupić", "kupić", "Naprawić" };
        t.title = std::string(words[i % 5]) + (i % 6 == 0 ? "" : " " + std::to_string(i % 4));
        t.completed = i % 4 == 1;
        if (i % 3 != 2)
            t.due = DUES[i % 5];
        if (i % 5 == 0)
            t.properties.push_back(property_of("prio", "Priorytet", i % 2 ? "wysoki" : "niski", true));
        if (i % 7 == 2)
            t.properties.push_back(property_of("tags", "Tagi", "dom", i % 2 == 0));
        if (i % 9 == 4)
            t.properties.push_back(property_of("blank", "  ", "x", true));
        t.subtask = i % 8 == 5;
        if (i % 6 == 1)
            t.notes = "szczegóły";
        tasks.push_back(std::move(t));
    }
    return tasks;
}

// A change of a list, in place.
using Change = std::function<void(List&)>;

struct ChangeCase {
    const char* name;
    Change change;
};

TaskReference added(int n)
{
    TaskReference t;
    t.root = ROOTS[0];
    t.document = NotebookPath::make("Spotkanie.md").value();
    t.source = t.document.text();
    t.id = "tsk_new" + std::to_string(n);
    t.title = "Nowe " + std::to_string(n);
    t.due = "2026-03-15";
    t.index = 100 + std::size_t(n);
    return t;
}

const ChangeCase CHANGES[] = {
    { "title", [](List& l) { l[7].title = "Aaa pierwsze"; } },
    { "title to equal another", [](List& l) { l[20].title = l[3].title; } },
    { "completed", [](List& l) { l[10].completed = !l[10].completed; } },
    { "reopened", [](List& l) { l[1].completed = false; } },
    { "deadline set", [](List& l) { l[2].due = "2026-03-13"; } },
    { "deadline cleared", [](List& l) { l[4].due.reset(); } },
    { "deadline to a word", [](List& l) { l[9].due = "kiedyś"; } },
    { "tag added", [](List& l) { l[11].properties.push_back(property_of("tags", "Tagi", "praca", true)); } },
    { "new column", [](List& l) { l[30].properties.push_back(property_of("kolor", "Kolor", "zielony", true)); } },
    { "first of a column gone", [](List& l) { l[0].properties.clear(); } },
    { "priority changed", [](List& l) { l[15].properties[0].value = "wysoki"; } },
    { "badge hidden", [](List& l) { l[5].properties[0].show_badge = false; } },
    { "moved to another note", [](List& l) { l[6].document = NotebookPath::make("Nowa/Notatka.md").value(); } },
    { "moved to another notebook", [](List& l) { l[8].root = ROOTS[1]; } },
    { "root spelled otherwise", [](List& l) { l[12].root = "/n/Praca/"; } },
    { "added", [](List& l) { l.insert(l.begin() + 14, added(0)); } },
    { "added first", [](List& l) { l.insert(l.begin(), added(1)); } },
    { "added last", [](List& l) { l.push_back(added(2)); } },
    { "removed", [](List& l) { l.erase(l.begin() + 17); } },
    { "removed first", [](List& l) { l.erase(l.begin()); } },
    { "removed last", [](List& l) { l.pop_back(); } },
    { "became a subtask", [](List& l) { l[16].subtask = true; } },
    { "subtask completed", [](List& l) { l[13].completed = !l[13].completed; } },
    { "description", [](List& l) { l[18].notes = "nowy opis"; } },
    { "reminder", [](List& l) { l[19].remind_minutes = 15; } },
    { "swapped", [](List& l) { std::swap(l[21], l[22]); } },
    { "two apart", [](List& l) {
         l[3].completed = !l[3].completed;
         l[33].title = "Zzz";
     } },
    { "nothing", [](List&) {} },
};

// One field of one task changed, to one of a few values.
using TaskChange = void (*)(TaskReference&, std::size_t);
const TaskChange TASK_CHANGES[] = {
    [](TaskReference& t, std::size_t v) { t.title = (v % 2 ? "kupić " : "Kupić ") + std::to_string(v); },
    [](TaskReference& t, std::size_t) { t.completed = !t.completed; },
    [](TaskReference& t, std::size_t v) {
        if (v == 0)
            t.due.reset();
        else
            t.due = DUES[v];
    },
    [](TaskReference& t, std::size_t v) {
        t.properties.clear();
        if (v > 0)
            t.properties.push_back(property_of(v == 3 ? "kolor" : "prio", v == 3 ? "Kolor" : "Priorytet",
                v % 2 ? "wysoki" : "niski", v != 2));
    },
    [](TaskReference& t, std::size_t v) { t.document = NotebookPath::make(DOCUMENTS[v % 3]).value(); },
    [](TaskReference& t, std::size_t v) { t.root = ROOTS[v % 2]; },
    [](TaskReference& t, std::size_t) { t.subtask = !t.subtask; },
    [](TaskReference& t, std::size_t v) { t.notes = v % 2 ? "opis" : ""; },
};

struct ViewCase {
    const char* name;
    std::function<void(TaskView&)> set;
};

const ViewCase VIEWS[] = {
    { "all", [](TaskView&) {} },
    { "open", [](TaskView& v) { v.filter.status = "open"; } },
    { "query", [](TaskView& v) { v.filter.query = "kupić"; } },
    { "overdue", [](TaskView& v) { v.filter.deadline = "overdue"; } },
    { "week", [](TaskView& v) { v.filter.deadline = "week"; } },
    { "one notebook", [](TaskView& v) { v.filter.context = "/n/Praca"; } },
    { "subtasks", [](TaskView& v) { v.filter.kind = "subtask"; } },
    { "described", [](TaskView& v) { v.filter.description = "yes"; } },
    { "field", [](TaskView& v) {
         v.filter.properties.push_back(PropertyCondition { "Priorytet", std::nullopt, "eq", "wysoki" });
     } },
    { "range", [](TaskView& v) {
         v.filter.from = NOW - 86400 * 3;
         v.filter.until = NOW + 86400 * 3;
     } },
};

// The board kinds: a document board in each layout, the tasks section's
// board, one with a group collapsed, and one still loading.
struct BoardKind {
    const char* name;
    bool document;
    TaskListLayout layout;
    std::pair<bool, bool> collapsed;
    bool loading;
};

const BoardKind KINDS[] = {
    { "document list", true, TaskListLayout::List, { false, false }, false },
    { "document table", true, TaskListLayout::Table, { false, false }, false },
    { "document cards", true, TaskListLayout::Cards, { false, false }, false },
    { "section", false, TaskListLayout::List, { false, false }, false },
    { "section, done collapsed", false, TaskListLayout::List, { false, true }, true },
};

struct Inputs {
    std::shared_ptr<const List> tasks;
    // As the listing of `tasks` found it.
    ListChange change;
    TaskView view = TaskView::defaults();
    tavrik_common::local_time::Zone zone = *tavrik_common::local_time::Zone::named("Europe/Warsaw");
    std::vector<CompletionMark> marks;
    std::vector<FadingTask> dust;
    task_ink::Toggles toggles;
    BoardKind kind = KINDS[0];
    std::int64_t now = NOW;
    // The instant the inks are drawn at.
    task_ink::Instant ink_now {};
    // The other notebook's tasks may not be changed.
    std::function<bool(const TaskReference&)> can_edit = [](const TaskReference& task) {
        return task.root.native() != ROOTS[1];
    };

    BoardInput input() const
    {
        BoardInput in;
        in.document_board = kind.document;
        in.layout = kind.layout;
        in.tasks = *tasks;
        in.tasks_change = change;
        in.document_tasks = *tasks;
        in.view = &view;
        in.open_root = std::filesystem::path(ROOTS[0]);
        in.document = NotebookPath::make("Tasks.md").value();
        in.dust = dust;
        in.toggles = &toggles;
        in.now = ink_now;
        in.marks = marks;
        in.collapsed = kind.collapsed;
        in.unix_now = now;
        in.zone = &zone;
        in.loading = kind.loading;
        in.can_edit = can_edit;
        return in;
    }
};

// A task of the rows: the very one of the list, or an equal copy in the
// rows' own copies.
bool same_place(const TaskReference* got, const TaskReference* want, const BoardRows& rows, const List& list)
{
    if (!got || !want)
        return got == want;
    const bool listed = want >= list.data() && want < list.data() + list.size();
    if (listed)
        return got == want;
    const bool copied = !rows.adjusted.empty() && got >= rows.adjusted.data()
        && got < rows.adjusted.data() + rows.adjusted.size();
    return copied && *got == *want;
}

::testing::AssertionResult same_rows(const KeyedRows& got, const KeyedRows& want, const List& list)
{
    const BoardRows& g = got.rows;
    const BoardRows& w = want.rows;
    auto fail = [&](const std::string& what, std::size_t at = 0) {
        std::ostringstream text;
        text << what << " differ (at " << at << "; " << g.rows.size() << " rows, expected " << w.rows.size() << ")";
        return ::testing::AssertionFailure() << text.str();
    };
    if (g.rows.size() != w.rows.size())
        return fail("the row counts");
    for (std::size_t i = 0; i < w.rows.size(); ++i) {
        const BoardRow& a = g.rows[i];
        const BoardRow& b = w.rows[i];
        if (a.kind != b.kind || a.group != b.group || a.subgroup != b.subgroup || a.collapsed != b.collapsed
            || a.held != b.held || a.count != b.count || a.label != b.label || a.dust != b.dust)
            return fail("the rows (" + row_id(b) + " expected, " + row_id(a) + " given)", i);
        if (!same_place(a.task, b.task, g, list))
            return fail("the rows' tasks", i);
    }
    if (got.keys != want.keys)
        return fail("the keys");
    if (got.content != want.content)
        return fail("the digests");
    if (g.columns != w.columns || g.min_content_width != w.min_content_width)
        return fail("the columns");
    if (g.subgroups != w.subgroups)
        return fail("the sub-groups");
    if (g.adjusted != w.adjusted)
        return fail("the copies");
    if (g.loading != w.loading)
        return fail("the loading flags");
    for (int group = 0; group < 2; ++group) {
        if (g.section_tasks[group].size() != w.section_tasks[group].size())
            return fail("the section menus' task counts", std::size_t(group));
        for (std::size_t i = 0; i < w.section_tasks[group].size(); ++i)
            if (!same_place(g.section_tasks[group][i], w.section_tasks[group][i], g, list))
                return fail("the section menus' tasks", i);
    }
    return ::testing::AssertionSuccess();
}

// Evaluates `in` with the evaluator and whole, and compares.
::testing::AssertionResult evaluate_both(BoardEvaluator& evaluator, const Inputs& in,
    BoardEvaluator::Rights rights = BoardEvaluator::Rights::Same)
{
    const BoardInput input = in.input();
    const KeyedRows got = evaluator.evaluate(input, { in.tasks }, rights);
    const KeyedRows want = keyed_rows(board_rows(input));
    return same_rows(got, want, *in.tasks);
}

std::shared_ptr<const List> changed(const List& base, const Change& change)
{
    List copy = base;
    change(copy);
    return std::make_shared<const List>(std::move(copy));
}

} // namespace

TEST(BoardEvaluator, OneChangeUnderEveryViewSortGroupAndLayout)
{
    const List base = fixture();
    for (const auto& kind : KINDS)
        for (const auto& view_case : VIEWS)
            for (Sort sort : task_board::SORTS)
                for (Group group : task_board::GROUPS) {
                    if (kind.document && group != Group::Status)
                        continue; // a document board has no sub-groups
                    Inputs in;
                    in.kind = kind;
                    view_case.set(in.view);
                    in.view.sort = sort;
                    in.view.group = group;
                    const std::string where = std::string(kind.name) + ", " + view_case.name + ", "
                        + std::string(task_board::word(sort)) + ", " + std::string(task_board::word(group));
                    for (const auto& change : CHANGES)
                        for (const bool told : { false, true }) {
                            BoardEvaluator evaluator;
                            in.tasks = std::make_shared<const List>(base);
                            in.change = {};
                            ASSERT_TRUE(evaluate_both(evaluator, in)) << where;
                            EXPECT_EQ(evaluator.last_road(), BoardEvaluator::Road::Whole);
                            const auto before = std::exchange(in.tasks, changed(base, change.change));
                            in.change = told ? list_change(before, *in.tasks) : ListChange {};
                            const std::string what = where + ": " + change.name + (told ? ", told" : "");
                            ASSERT_TRUE(evaluate_both(evaluator, in)) << what;
                            ASSERT_EQ(evaluator.last_road(), BoardEvaluator::Road::Changed) << what;
                        }
                }
}

namespace {

using Step = std::function<void(Inputs&)>;

// The steps one after another from the fixture's list, under every board
// kind and sort, evaluated after each; with `road`, the road each takes.
void run_steps(std::span<const Step> steps, std::optional<BoardEvaluator::Road> road)
{
    for (const auto& kind : KINDS)
        for (Sort sort : task_board::SORTS) {
            Inputs in;
            in.kind = kind;
            in.view.sort = sort;
            in.view.group = kind.document ? Group::Status : Group::Note;
            in.tasks = std::make_shared<const List>(fixture());
            BoardEvaluator evaluator;
            ASSERT_TRUE(evaluate_both(evaluator, in));
            const std::string where = std::string(kind.name) + ", " + std::string(task_board::word(sort));
            for (std::size_t step = 0; step < steps.size(); ++step) {
                steps[step](in);
                ASSERT_TRUE(evaluate_both(evaluator, in)) << where << ", step " << step;
                if (road) {
                    EXPECT_EQ(evaluator.last_road(), *road) << where << ", step " << step;
                }
            }
        }
}

// The list read again with one task completed, and the listing's change.
void read_with_completed(Inputs& in, std::size_t at)
{
    const auto before = std::exchange(in.tasks, changed(*in.tasks, [at](List& l) { l[at].completed = !l[at].completed; }));
    in.change = list_change(before, *in.tasks);
}

} // namespace

TEST(BoardEvaluator, MarksOverTheSameList)
{
    const List base = fixture();
    // A tick shown before the list shows it, a second one, the first one's
    // list read (the mark stays, now matching), the listing telling of no
    // change, then no mark.
    const Step steps[] = {
        [&](Inputs& in) { in.marks.push_back(CompletionMark { base[6], !base[6].completed, {} }); },
        [&](Inputs& in) { in.marks.push_back(CompletionMark { base[1], !base[1].completed, {} }); },
        [](Inputs& in) { read_with_completed(in, 6); },
        [](Inputs& in) { in.change = list_change(in.tasks, *in.tasks); },
        [](Inputs& in) { in.marks.clear(); },
    };
    run_steps(steps, BoardEvaluator::Road::Changed);
}

// A tick's ink as it runs: drawn in the task's old state, moved once its
// move starts, held in its old place when its new group is collapsed or the
// view leaves it out, with a mark beside it, and the list read meanwhile.
TEST(BoardEvaluator, InksAsTheyRun)
{
    using tavrik_desktop::workspace::task_fields::TaskKey;
    const List base = fixture();
    const auto ink_on = [](const TaskReference& task) {
        task_ink::ToggleInk ink;
        ink.done = !task.completed;
        return std::pair { TaskKey { task.root, task.id }, ink };
    };
    const Step steps[] = {
        [&](Inputs& in) { in.toggles.insert(ink_on(base[6])); },
        [](Inputs& in) { in.ink_now = in.toggles.begin()->second.move_start() + std::chrono::milliseconds(50); },
        [&](Inputs& in) { in.toggles.insert(ink_on(base[9])); },
        [](Inputs& in) { in.kind.collapsed = { true, true }; },
        [](Inputs& in) { in.kind.collapsed = { false, false }; },
        [](Inputs& in) { in.view.filter.status = "open"; },
        [&](Inputs& in) { in.marks.push_back(CompletionMark { base[9], !base[9].completed, {} }); },
        [](Inputs& in) { read_with_completed(in, 6); },
        [](Inputs& in) { in.ink_now += std::chrono::seconds(2); },
        [](Inputs& in) { in.toggles.clear(); },
    };
    run_steps(steps, std::nullopt);
}

// A removed task fading out where it stood, the list read meanwhile, a
// second one, then both gone.
TEST(BoardEvaluator, FadingTasksAsTheyGo)
{
    const List base = fixture();
    // The task at `at` of the list now removed, and its fading copy.
    const auto remove = [](Inputs& in, std::size_t at) {
        FadingTask fading;
        fading.task = (*in.tasks)[at];
        fading.task.id = std::string(DUST_ID_PREFIX) + fading.task.id;
        fading.position = at;
        fading.document_position = at;
        in.dust.push_back(fading);
        const auto before = std::exchange(in.tasks, changed(*in.tasks, [at](List& l) { l.erase(l.begin() + std::ptrdiff_t(at)); }));
        in.change = list_change(before, *in.tasks);
    };
    const Step steps[] = {
        [&](Inputs& in) { remove(in, 2); },
        [](Inputs& in) { read_with_completed(in, 10); },
        [&](Inputs& in) { in.marks.push_back(CompletionMark { base[6], !base[6].completed, {} }); },
        [&](Inputs& in) { remove(in, 0); },
        [](Inputs& in) { in.dust.clear(); },
        [](Inputs& in) { read_with_completed(in, 20); },
    };
    run_steps(steps, BoardEvaluator::Road::Changed);
}

// A change told of another list than the one evaluated last, or of none,
// is not taken: the evaluator finds the changed tasks itself. Each change
// below claims every task unchanged while one was completed.
TEST(BoardEvaluator, ChangesToldOfAnotherList)
{
    const List base = fixture();
    struct Case {
        const char* name;
        // The change told with the next list, given the list evaluated and
        // the next one.
        std::function<ListChange(const std::shared_ptr<const List>&, const std::shared_ptr<const List>&)> told;
    };
    const auto all_kept = [](std::shared_ptr<const List> of, std::size_t size) {
        return ListChange { of, size, 0 };
    };
    // Lists that live through the evaluation, as a window's older lists may.
    const auto equal_copy = std::make_shared<const List>(base);
    const auto shorter = std::make_shared<const List>(base.begin(), base.begin() + 10);
    const Case cases[] = {
        { "none", [](const auto&, const auto&) { return ListChange {}; } },
        { "an equal copy of the list evaluated",
            [&](const auto&, const auto& next) { return all_kept(equal_copy, next->size()); } },
        { "the next list itself", [&](const auto&, const auto& next) { return all_kept(next, next->size()); } },
        { "a list let go of",
            [&](const auto&, const auto& next) {
                auto gone = std::make_shared<const List>(base);
                return all_kept(gone, next->size());
            } },
        { "a shorter list", [&](const auto&, const auto& next) { return all_kept(shorter, next->size()); } },
        { "ends past the lists",
            [&](const auto& evaluated, const auto& next) { return ListChange { evaluated, next->size(), 1 }; } },
    };
    for (const auto& c : cases)
        for (const auto& kind : KINDS) {
            Inputs in;
            in.kind = kind;
            in.tasks = std::make_shared<const List>(base);
            BoardEvaluator evaluator;
            ASSERT_TRUE(evaluate_both(evaluator, in));
            const auto evaluated = std::exchange(in.tasks, changed(base, [](List& l) { l[10].completed = !l[10].completed; }));
            in.change = c.told(evaluated, in.tasks);
            ASSERT_TRUE(evaluate_both(evaluator, in)) << c.name << ", " << kind.name;
            EXPECT_EQ(evaluator.last_road(), BoardEvaluator::Road::Changed) << c.name << ", " << kind.name;
        }

    // A change told while fading tasks are put in between the list's tasks,
    // then once they are gone, of the list they were drawn in.
    Inputs in;
    in.tasks = std::make_shared<const List>(base);
    BoardEvaluator evaluator;
    ASSERT_TRUE(evaluate_both(evaluator, in));
    FadingTask fading;
    fading.task = base[4];
    fading.task.id = std::string(DUST_ID_PREFIX) + base[4].id;
    fading.position = 3;
    in.dust = { fading };
    read_with_completed(in, 10);
    ASSERT_TRUE(evaluate_both(evaluator, in)) << "with a fading task";
    EXPECT_EQ(evaluator.last_road(), BoardEvaluator::Road::Changed);
    in.dust.clear();
    read_with_completed(in, 20);
    ASSERT_TRUE(evaluate_both(evaluator, in)) << "after a fading task";
    EXPECT_EQ(evaluator.last_road(), BoardEvaluator::Road::Changed);
}

// What the evaluator does not follow task by task: it evaluates whole, or
// by board_rows, and the rows are the same.
TEST(BoardEvaluator, SettingsThatEvaluateWhole)
{
    using Road = BoardEvaluator::Road;
    using Rights = BoardEvaluator::Rights;
    const List base = fixture();
    struct Case {
        const char* name;
        std::function<void(Inputs&)> change;
        Road road;
        Rights rights = Rights::Same;
    };
    FadingTask fading;
    fading.task = base[4];
    fading.task.id = std::string(DUST_ID_PREFIX) + base[4].id;
    fading.position = 3;
    fading.document_position = 3;
    const Case cases[] = {
        { "another sort", [](Inputs& in) { in.view.sort = Sort::Title; }, Road::Whole },
        { "another filter", [](Inputs& in) { in.view.filter.status = "completed"; }, Road::Whole },
        { "another group", [](Inputs& in) { in.view.group = Group::Notebook; }, Road::Whole },
        { "another zone",
            [](Inputs& in) { in.zone = *tavrik_common::local_time::Zone::named("Asia/Tokyo"); }, Road::Whole },
        { "the rights", [](Inputs&) {}, Road::Whole, Rights::Changed },
        { "the next day under a deadline filter",
            [](Inputs& in) {
                in.view.filter.deadline = "today";
                in.now += 86400;
            },
            Road::Whole },
        { "the next day without one", [](Inputs& in) { in.now += 86400; }, Road::Changed },
        { "another layout", [](Inputs& in) { in.kind = KINDS[1]; }, Road::Changed },
        { "a group collapsed", [](Inputs& in) { in.kind.collapsed = { true, false }; }, Road::Changed },
        { "many tasks changed",
            [&](Inputs& in) {
                in.tasks = changed(base, [](List& l) {
                    for (int i = 0; i < 300; ++i)
                        l.push_back(added(i));
                });
            },
            Road::Whole },
        { "a fading task in a list", [&](Inputs& in) { in.dust = { fading }; }, Road::Changed },
        { "a fading task in a section",
            [&](Inputs& in) {
                in.kind = KINDS[3];
                in.dust = { fading };
            },
            Road::Whole },
        { "a fading task in a table",
            [&](Inputs& in) {
                in.kind = KINDS[1];
                in.dust = { fading };
            },
            Road::Changed },
        { "a running ink",
            [&](Inputs& in) {
                task_ink::ToggleInk ink;
                ink.done = true;
                in.toggles.insert_or_assign(
                    tavrik_desktop::workspace::task_fields::TaskKey { base[0].root, base[0].id }, ink);
            },
            Road::Changed },
    };
    for (const auto& c : cases) {
        Inputs in;
        in.tasks = std::make_shared<const List>(base);
        BoardEvaluator evaluator;
        ASSERT_TRUE(evaluate_both(evaluator, in));
        c.change(in);
        ASSERT_TRUE(evaluate_both(evaluator, in, c.rights)) << c.name;
        EXPECT_EQ(evaluator.last_road(), c.road) << c.name;
        // The next change of one task after it.
        in.tasks = changed(*in.tasks, [](List& l) { l[10].completed = !l[10].completed; });
        ASSERT_TRUE(evaluate_both(evaluator, in)) << c.name << ", then one task";
    }
}

// One view after another over the same list, as the filter panel changes
// them: each evaluation is whole and takes over what it may of the last one
// (the tasks' query texts, lowered titles and rows), and its rows are those
// of the whole evaluation. Between views: the list read again as an equal
// copy, a mark on a task or none, other rights, the other board.
TEST(BoardEvaluator, ViewsOneAfterAnotherOverTheSameList)
{
    using Rights = BoardEvaluator::Rights;
    const List base = fixture();
    struct Between {
        const char* name;
        std::function<void(Inputs&)> change;
        Rights rights = Rights::Same;
    };
    const Between between[] = {
        { "nothing", [](Inputs&) {} },
        { "the list read again", [](Inputs& in) { in.tasks = std::make_shared<const List>(*in.tasks); } },
        { "a mark", [&](Inputs& in) { in.marks.assign(1, CompletionMark { base[5], !base[5].completed, {} }); } },
        { "no mark", [](Inputs& in) { in.marks.clear(); } },
        { "nothing editable", [](Inputs& in) { in.can_edit = [](const TaskReference&) { return false; }; },
            Rights::Changed },
        { "the other board",
            [](Inputs& in) { in.kind = in.kind.document ? KINDS[3] : KINDS[0]; } },
        { "every task editable", [](Inputs& in) { in.can_edit = nullptr; }, Rights::Changed },
    };
    for (const auto& kind : { KINDS[0], KINDS[3], KINDS[4] }) {
        Inputs in;
        in.kind = kind;
        in.tasks = std::make_shared<const List>(base);
        BoardEvaluator evaluator;
        ASSERT_TRUE(evaluate_both(evaluator, in)) << kind.name;
        std::size_t step = 0;
        for (const auto& view_case : VIEWS)
            for (Sort sort : task_board::SORTS)
                for (Group group : task_board::GROUPS) {
                    const Between& b = between[step++ % std::size(between)];
                    b.change(in);
                    TaskView view = TaskView::defaults();
                    view_case.set(view);
                    view.sort = sort;
                    view.group = group;
                    in.view = view;
                    const std::string what = std::string(kind.name) + ", " + b.name + ", then " + view_case.name
                        + ", " + std::string(task_board::word(sort)) + ", " + std::string(task_board::word(group));
                    ASSERT_TRUE(evaluate_both(evaluator, in, b.rights)) << what;
                }
    }
}

TEST(BoardEvaluator, SeededRunOfChanges)
{
    std::mt19937 random(20261219);
    const auto pick = [&](std::size_t n) { return std::size_t(random() % n); };
    Inputs in;
    in.tasks = std::make_shared<const List>(fixture());
    BoardEvaluator evaluator;
    std::size_t changed_road = 0;
    int added_count = 0;
    // Lists older than the one evaluated last, which a change may name.
    std::vector<std::shared_ptr<const List>> older;
    for (int step = 0; step < 600; ++step) {
        List next = *in.tasks;
        const std::size_t what = pick(12);
        if (what == 0) {
            // Another board or view now and then.
            in.kind = KINDS[pick(std::size(KINDS))];
            in.view = TaskView::defaults();
            VIEWS[pick(std::size(VIEWS))].set(in.view);
            in.view.sort = task_board::SORTS[pick(std::size(task_board::SORTS))];
            in.view.group = task_board::GROUPS[pick(std::size(task_board::GROUPS))];
        } else if (what == 1 && !next.empty()) {
            in.marks.push_back(CompletionMark { next[pick(next.size())], pick(2) == 0, {} });
            if (in.marks.size() > 3)
                in.marks.erase(in.marks.begin());
        } else if (what == 2) {
            next.insert(next.begin() + std::ptrdiff_t(pick(next.size() + 1)), added(added_count++));
        } else if (what == 3 && next.size() > 1) {
            next.erase(next.begin() + std::ptrdiff_t(pick(next.size())));
        } else if (!next.empty()) {
            // One or two tasks changed in one of their fields.
            for (std::size_t k = 0, count = 1 + pick(2); k < count; ++k)
                TASK_CHANGES[pick(std::size(TASK_CHANGES))](next[pick(next.size())], pick(4));
        }
        const auto before = std::exchange(in.tasks, std::make_shared<const List>(std::move(next)));
        // Mostly told by the listing, now and then of an older list.
        const std::size_t told = pick(4);
        if (told == 0 || older.empty())
            in.change = {};
        else if (told == 1)
            in.change = list_change(older[pick(older.size())], *in.tasks);
        else
            in.change = list_change(before, *in.tasks);
        older.push_back(before);
        if (older.size() > 4)
            older.erase(older.begin());
        ASSERT_TRUE(evaluate_both(evaluator, in)) << "step " << step;
        if (evaluator.last_road() == BoardEvaluator::Road::Changed)
            ++changed_road;
    }
    // Most steps change a task or two, and so go task by task.
    EXPECT_GT(changed_road, 300u);
}

namespace {

// The fixture's shapes over `count` tasks, each of its own identifier.
List long_fixture(std::size_t count)
{
    const List shapes = fixture();
    List tasks;
    for (std::size_t i = 0; i < count; ++i) {
        TaskReference t = shapes[i % shapes.size()];
        t.id = "tsk_" + std::to_string(5000 + i);
        t.index = i;
        tasks.push_back(std::move(t));
    }
    return tasks;
}

} // namespace

// Two listings far apart in a long list, the first never evaluated, told as
// their composed change (the ends and the run between them): the evaluator
// takes the tasks around each change alone, and the rows are the whole
// evaluation's.
TEST(BoardEvaluator, ChangesFarApartToldAsRuns)
{
    const List base = long_fixture(700);
    struct Case {
        const char* name;
        Change first;
        Change second;
        // A tick's mark on a task the run keeps.
        bool marked = false;
    };
    const Case cases[] = {
        { "two ticks", [](List& l) { l[5].completed = !l[5].completed; },
            [](List& l) { l[690].completed = !l[690].completed; } },
        { "one added near the top, one removed near the end",
            [](List& l) { l.insert(l.begin() + 3, added(1)); }, [](List& l) { l.erase(l.begin() + 680); } },
        { "one renamed near the top, then the last one removed", [](List& l) { l[2].title = "Aardvark"; },
            [](List& l) { l.pop_back(); } },
        { "two ticks, a task between them marked", [](List& l) { l[5].completed = !l[5].completed; },
            [](List& l) { l[690].completed = !l[690].completed; }, true },
    };
    for (const auto& c : cases)
        for (const auto& kind : KINDS) {
            SCOPED_TRACE(std::string(c.name) + ", " + kind.name);
            Inputs in;
            in.kind = kind;
            in.tasks = std::make_shared<const List>(base);
            BoardEvaluator evaluator;
            ASSERT_TRUE(evaluate_both(evaluator, in));
            const std::shared_ptr<const List> evaluated = in.tasks;
            const std::shared_ptr<const List> between = changed(*evaluated, c.first);
            in.tasks = changed(*between, c.second);
            in.change = tavrik_core::task_service::compose(list_change(evaluated, *between), between,
                list_change(between, *in.tasks), in.tasks->size());
            ASSERT_FALSE(in.change.runs.empty());
            if (c.marked)
                in.marks.push_back(CompletionMark { (*in.tasks)[300], !(*in.tasks)[300].completed, {} });
            ASSERT_TRUE(evaluate_both(evaluator, in));
            EXPECT_EQ(evaluator.last_road(), BoardEvaluator::Road::Changed);
            EXPECT_LE(evaluator.last_compared(), 8u);
        }
}

// A seeded run over a long list, each step one to three listings (ticks,
// renames, tasks added and removed anywhere, now and then a mark) of which
// only the last is evaluated, told as the composed change of all: the rows
// are always the whole evaluation's.
TEST(BoardEvaluator, SeededRunOfComposedChanges)
{
    std::mt19937 random(20261221);
    const auto pick = [&](std::size_t n) { return std::size_t(random() % n); };
    Inputs in;
    in.tasks = std::make_shared<const List>(long_fixture(600));
    BoardEvaluator evaluator;
    ASSERT_TRUE(evaluate_both(evaluator, in));
    std::size_t changed_road = 0;
    int added_count = 0;
    for (int step = 0; step < 200; ++step) {
        if (pick(20) == 0)
            in.kind = KINDS[pick(std::size(KINDS))];
        in.marks.clear();
        const std::shared_ptr<const List> evaluated = in.tasks;
        std::shared_ptr<const List> last = evaluated;
        ListChange composed = list_change(evaluated, *evaluated);
        for (std::size_t listing = 0, count = 1 + pick(3); listing < count; ++listing) {
            List next = *last;
            switch (pick(4)) {
            case 0:
                next.insert(next.begin() + std::ptrdiff_t(pick(next.size() + 1)), added(added_count++));
                break;
            case 1:
                if (next.size() > 1)
                    next.erase(next.begin() + std::ptrdiff_t(pick(next.size())));
                break;
            default:
                TASK_CHANGES[pick(std::size(TASK_CHANGES))](next[pick(next.size())], pick(4));
                break;
            }
            auto made = std::make_shared<const List>(std::move(next));
            composed = tavrik_core::task_service::compose(composed, last, list_change(last, *made), made->size());
            last = std::move(made);
        }
        in.tasks = last;
        in.change = composed;
        if (pick(5) == 0)
            in.marks.push_back(CompletionMark { (*in.tasks)[pick(in.tasks->size())], pick(2) == 0, {} });
        ASSERT_TRUE(evaluate_both(evaluator, in)) << "step " << step;
        if (evaluator.last_road() == BoardEvaluator::Road::Changed)
            ++changed_road;
    }
    // A few tasks change at each step, however far apart: task by task.
    EXPECT_GT(changed_road, 150u);
}
