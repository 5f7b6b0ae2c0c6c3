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
