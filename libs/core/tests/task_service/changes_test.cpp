// What two listings' tasks share at their ends: the change a board follows
// task by task, for each kind of change of one list.
#include "fixture.h"

#include <functional>

using namespace task_service_test;

namespace {

using List = std::vector<TaskReference>;

List changes_fixture()
{
    List tasks;
    for (int i = 0; i < 8; ++i) {
        TaskReference t;
        t.root = "/n/Praca";
        t.id = "tsk_" + std::to_string(1000 + i);
        t.title = "Zadanie " + std::to_string(i);
        t.document = NotebookPath::make("Tasks.md").value();
        t.source = "Tasks.md";
        t.index = std::size_t(i);
        tasks.push_back(std::move(t));
    }
    return tasks;
}

} // namespace

TEST(ListChange, EndsKeptFromEitherSide)
{
    struct Case {
        const char* name;
        std::function<void(List&)> change;
        std::size_t head;
        std::size_t tail;
    };
    const Case cases[] = {
        { "nothing", [](List&) {}, 8, 0 },
        { "one title", [](List& l) { l[3].title = "Inne"; }, 3, 4 },
        { "the first completed", [](List& l) { l[0].completed = true; }, 0, 7 },
        { "the last given a field",
            [](List& l) {
                TaskProperty field;
                field.id = "prio";
                field.name = "Priorytet";
                field.value = "wysoki";
                l[7].properties.push_back(field);
            },
            7, 0 },
        { "a root spelled otherwise", [](List& l) { l[5].root = "/n/Praca/"; }, 5, 2 },
        { "two apart", [](List& l) { l[1].due = "2026-03-14"; l[6].notes = "opis"; }, 1, 1 },
        { "one added", [](List& l) { l.insert(l.begin() + 2, l[2]); l[2].id = "tsk_new"; }, 2, 6 },
        { "one removed", [](List& l) { l.erase(l.begin() + 4); }, 4, 3 },
        { "two swapped", [](List& l) { std::swap(l[2], l[5]); }, 2, 2 },
        { "all gone", [](List& l) { l.clear(); }, 0, 0 },
    };
    const auto base = std::make_shared<const List>(changes_fixture());
    for (const auto& c : cases) {
        List next = *base;
        c.change(next);
        const ListChange change = list_change(base, next);
        EXPECT_EQ(change.head, c.head) << c.name;
        EXPECT_EQ(change.tail, c.tail) << c.name;
        EXPECT_EQ(change.base.lock(), base) << c.name;
        EXPECT_LE(change.head + change.tail, std::min(base->size(), next.size())) << c.name;
    }
}

TEST(ListChange, NoBaseSaysNothing)
{
    const List next = changes_fixture();
    const ListChange none = list_change(nullptr, next);
    EXPECT_TRUE(none.base.expired());
    EXPECT_EQ(none.head + none.tail, 0u);
    const ListChange empty = list_change(std::make_shared<const List>(), next);
    EXPECT_EQ(empty.head + empty.tail, 0u);
}

namespace {

// A task told apart from every other by `n`.
TaskReference maker_task(int n)
{
    TaskReference t = changes_fixture()[0];
    t.id = "tsk_" + std::to_string(5000 + n);
    t.title = "Nowe " + std::to_string(n);
    t.index = std::size_t(n);
    return t;
}

} // namespace

// Lists made one from another: each is the last with its run replaced, and
// none given out ever changes, whether the list before it came back to be
// reused (only once its holders let go of it, and only while it is the one
// before the last) or the list was copied.
TEST(TaskListMaker, EachListIsTheLastSplicedAndNoneGivenOutChanges)
{
    struct Step {
        const char* name;
        std::size_t begin;
        std::size_t end;
        int added;
        // The test keeps the list made.
        bool hold;
        bool reused;
    };
    const Step steps[] = {
        { "one replaced, nothing came back yet", 3, 4, 1, false, false },
        { "two put first", 0, 0, 2, false, true },
        { "the last removed", 9, 10, 0, false, true },
        { "four removed, the list then held", 2, 6, 0, true, true },
        { "three put in", 1, 1, 3, false, true },
        { "the one before is held: copied", 0, 1, 1, false, false },
        { "reused again", 7, 7, 1, false, true },
        { "all replaced", 0, 9, 2, false, true },
        { "nothing replaced", 1, 1, 0, false, true },
    };
    TaskListMaker maker;
    std::vector<TaskReference> expected = changes_fixture();
    auto current = maker.take(expected, ListChange {});
    EXPECT_FALSE(maker.reused());
    std::vector<std::pair<std::shared_ptr<const List>, List>> held;
    int made = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        List added;
        for (int i = 0; i < step.added; ++i)
            added.push_back(maker_task(++made));
        expected.erase(expected.begin() + std::ptrdiff_t(step.begin), expected.begin() + std::ptrdiff_t(step.end));
        expected.insert(expected.begin() + std::ptrdiff_t(step.begin), added.begin(), added.end());
        current = maker.splice(step.begin, step.end, std::move(added));
        EXPECT_EQ(maker.reused(), step.reused);
        ASSERT_EQ(*current, expected);
        EXPECT_EQ(maker.last(), current);
        if (step.hold)
            held.emplace_back(current, *current);
        for (const auto& [list, copy] : held)
            ASSERT_EQ(*list, copy);
    }
}

// A list taken whole is reused for the next one only when its change names
// the last list as its base.
TEST(TaskListMaker, ATakenListCarriesItsChange)
{
    for (const bool told : { true, false }) {
        SCOPED_TRACE(told ? "told" : "not told");
        TaskListMaker maker;
        auto first = maker.take(changes_fixture(), ListChange {});
        List next = *first;
        next[2].completed = true;
        const ListChange change = told ? list_change(first, next) : ListChange {};
        auto second = maker.take(next, change);
        first.reset();
        List expected = next;
        expected[5] = maker_task(1);
        auto third = maker.splice(5, 6, { maker_task(1) });
        EXPECT_EQ(maker.reused(), told);
        EXPECT_EQ(*third, expected);
        EXPECT_EQ(*second, next);
    }
}

namespace {

// `list` with the tasks from `begin` up to `end` replaced by `count` new ones.
List spliced(List list, std::size_t begin, std::size_t end, int count, int& made)
{
    list.erase(list.begin() + std::ptrdiff_t(begin), list.begin() + std::ptrdiff_t(end));
    for (int i = 0; i < count; ++i)
        list.insert(list.begin() + std::ptrdiff_t(begin) + i, maker_task(++made));
    return list;
}

// Whether the change's ends and runs hold between its base and `next`, the
// runs in order, apart from each other and from the ends.
bool ends_hold(const ListChange& change, const List& next)
{
    const auto base = change.base.lock();
    if (!base || change.head + change.tail > std::min(base->size(), next.size()))
        return false;
    for (std::size_t i = 0; i < change.head; ++i)
        if (!same_reference((*base)[i], next[i]))
            return false;
    for (std::size_t i = 1; i <= change.tail; ++i)
        if (!same_reference((*base)[base->size() - i], next[next.size() - i]))
            return false;
    std::size_t base_end = change.head;
    std::size_t end = change.head;
    for (const auto& run : change.runs) {
        // Apart: a run that met the one before it in both lists would be one.
        const bool apart = run.base_at > base_end || run.at > end || base_end + end == 0;
        if (run.count == 0 || run.base_at < base_end || run.at < end || !apart
            || run.base_at + run.count > base->size() - change.tail || run.at + run.count > next.size() - change.tail)
            return false;
        for (std::size_t i = 0; i < run.count; ++i)
            if (!same_reference((*base)[run.base_at + i], next[run.at + i]))
                return false;
        base_end = run.base_at + run.count;
        end = run.at + run.count;
    }
    const bool apart_from_tail = change.runs.empty() || change.tail == 0 || base_end < base->size() - change.tail
        || end < next.size() - change.tail;
    return apart_from_tail;
}

} // namespace

// Two changes one after another, the list between them never read: the
// ends both kept, each step's own when the other changed nothing.
TEST(ListChange, ComposedFromTwoSteps)
{
    struct Splice {
        std::size_t begin;
        std::size_t end;
        int added;
    };
    struct Case {
        const char* name;
        Splice first;
        Splice second;
        std::size_t head;
        std::size_t tail;
        // The tasks kept between the two changes.
        std::vector<ListChange::Run> runs;
    };
    const Case cases[] = {
        { "the same task twice", { 3, 4, 1 }, { 3, 4, 1 }, 3, 4, {} },
        { "two apart", { 1, 2, 1 }, { 6, 7, 1 }, 1, 1, { { 2, 2, 4 } } },
        { "nothing, then one", { 2, 2, 0 }, { 5, 6, 1 }, 5, 2, {} },
        { "one, then nothing", { 5, 6, 1 }, { 0, 0, 0 }, 5, 2, {} },
        { "one added, then one removed after it", { 2, 2, 1 }, { 6, 7, 0 }, 2, 2, { { 2, 3, 3 } } },
        { "all removed, then two added", { 0, 8, 0 }, { 0, 0, 2 }, 0, 0, {} },
        { "the first, then the last", { 0, 1, 1 }, { 7, 8, 1 }, 0, 0, { { 1, 1, 6 } } },
        { "the last, then the first", { 7, 8, 1 }, { 0, 1, 1 }, 0, 0, { { 1, 1, 6 } } },
        { "next to each other", { 3, 4, 1 }, { 4, 5, 1 }, 3, 3, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int made = 0;
        const auto base = std::make_shared<const List>(changes_fixture());
        const auto between
            = std::make_shared<const List>(spliced(*base, c.first.begin, c.first.end, c.first.added, made));
        const List next = spliced(*between, c.second.begin, c.second.end, c.second.added, made);
        const ListChange change
            = compose(list_change(base, *between), between, list_change(between, next), next.size());
        EXPECT_EQ(change.base.lock(), base);
        EXPECT_EQ(change.head, c.head);
        EXPECT_EQ(change.tail, c.tail);
        EXPECT_EQ(change.runs, c.runs);
        EXPECT_TRUE(ends_hold(change, next));
    }
}

// Composed over and over, a change keeps its longest runs, at most
// MAX_LIST_CHANGE_RUNS of them, and what it keeps still holds.
TEST(ListChange, ComposedRunsAreCapped)
{
    List tasks;
    for (int i = 0; i < 1000; ++i)
        tasks.push_back(maker_task(i));
    const auto base = std::make_shared<const List>(tasks);
    std::shared_ptr<const List> last = base;
    ListChange composed = list_change(base, *base);
    int made = 1000;
    // A task replaced at a time, one listing each, the gaps between them
    // growing longer down the list (the first ones a single task).
    for (std::size_t at = 1, step = 0; at < 990; at += 2 + step++ / 4) {
        auto next = std::make_shared<const List>(spliced(*last, at, at + 1, 1, made));
        composed = compose(composed, last, list_change(last, *next), next->size());
        last = std::move(next);
    }
    ASSERT_TRUE(ends_hold(composed, *last));
    ASSERT_EQ(composed.runs.size(), MAX_LIST_CHANGE_RUNS);
    // The shortest went: the single tasks between the first replacements.
    for (const auto& run : composed.runs)
        EXPECT_GT(run.count, 1u);
}

// A change from another list than the one between, or from a base let go
// of, composes to none.
TEST(ListChange, ComposedOnlyThroughTheListBetween)
{
    const auto base = std::make_shared<const List>(changes_fixture());
    const auto between = std::make_shared<const List>(changes_fixture());
    const auto other = std::make_shared<const List>(changes_fixture());
    const List next = changes_fixture();
    const ListChange first = list_change(base, *between);
    const ListChange none = compose(first, between, list_change(other, next), next.size());
    EXPECT_TRUE(none.base.expired());
    EXPECT_EQ(none.head + none.tail, 0u);
    auto gone = std::make_shared<const List>(changes_fixture());
    const ListChange from_gone = list_change(gone, *between);
    gone.reset();
    EXPECT_TRUE(compose(from_gone, between, list_change(between, next), next.size()).base.expired());
}

// A seeded run of steps of every kind, composed one after another onto the
// first list: the composed ends always hold against the newest list.
TEST(ListChange, ComposedAlongASeededRun)
{
    std::uint32_t seed = 20261221;
    const auto random = [&](std::size_t below) {
        seed = seed * 1664525u + 1013904223u;
        return below == 0 ? std::size_t(0) : std::size_t(seed >> 8) % below;
    };
    int made = 0;
    const auto base = std::make_shared<const List>(changes_fixture());
    std::shared_ptr<const List> last = base;
    ListChange composed = list_change(base, *base);
    for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE(step);
        const std::size_t begin = random(last->size() + 1);
        const std::size_t end = begin + random(std::min<std::size_t>(3, last->size() - begin + 1));
        const int added = last->size() < 3 ? 2 : int(random(3));
        auto next = std::make_shared<const List>(spliced(*last, begin, end, added, made));
        composed = compose(composed, last, list_change(last, *next), next->size());
        ASSERT_EQ(composed.base.lock(), base);
        ASSERT_TRUE(ends_hold(composed, *next));
        last = std::move(next);
        // Now and then the run starts afresh from the list reached.
        if (random(10) == 0) {
            composed = compose(list_change(base, *last), last, list_change(last, *last), last->size());
            ASSERT_TRUE(ends_hold(composed, *last));
        }
    }
}
