// The board's rows as a function of its input, by tables of cases.
#include "tavrik_desktop/workspace/view/task_list/rows.h"

#include "tavrik_common/local_time.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace tavrik_desktop::workspace::view::task_list;
namespace task_ink = tavrik_desktop::workspace::view::task_ink;
using tavrik_markdown::task_file::PropertyKind;
using tavrik_markdown::task_file::TaskProperty;
using tavrik_notebook::NotebookPath;

namespace {

// The default root is the one Board opens and HOME spells, so a test that names just an id gets
// the row HOME + id. The title is built from the id.
TaskReference task(const char* id, bool completed = false, const char* document = "Tasks.md",
    const char* root = "/notebooks/home")
{
    TaskReference t;
    t.root = root;
    t.id = id;
    t.title = std::string("Title ") + id;
    t.completed = completed;
    t.document = NotebookPath::make(document).value();
    return t;
}

// Kind and value are the same for each field, so a table column can differ just by id, name and
// badge.
TaskProperty field(const char* id, const char* name, bool badge = true)
{
    TaskProperty f;
    f.id = id;
    f.name = name;
    f.kind = PropertyKind::Text;
    f.value = "x";
    f.show_badge = badge;
    return f;
}

// One word per row: its id, with " held" or " (label)" where it has one.
std::vector<std::string> shape(const BoardRows& rows)
{
    std::vector<std::string> out;
    for (const auto& row : rows.rows) {
        // The steps below build the word in a fixed order: id, count or sub-group name, " held",
        // then the label. Expected strings must follow it, as in "group:0 1 collapsed".
        std::string word = row_id(row);
        if (row.kind == RowKind::GroupHeader)
            word += " " + std::to_string(row.count) + (row.collapsed ? " collapsed" : "");
        if (row.kind == RowKind::SubHeader)
            word += " " + rows.subgroups[row.subgroup];
        // This replaces the id instead of adding to it, so it has to run before the held and label
        // suffixes, which would otherwise be lost.
        if (row.kind == RowKind::Dust)
            word = "dust " + row.task->title;
        if (row.held)
            word += " held";
        if (!row.label.empty())
            word += " (" + row.label + ")";
        out.push_back(word);
    }
    return out;
}

// Owns what the input points at. input.view and input.zone hold addresses of this object's own
// members, so a copied Board would still point into the one it was copied from; build each where
// it is used.
struct Board {
    std::vector<TaskReference> tasks;
    std::vector<FadingTask> dust;
    task_ink::Toggles toggles;
    TaskView view = TaskView::defaults();
    tavrik_common::local_time::Zone zone;
    BoardInput input;

    Board(std::vector<TaskReference> list, bool document, TaskListLayout layout = TaskListLayout::List)
        : tasks(std::move(list))
    {
        view.all_notebooks = false;
        input.document_board = document;
        input.layout = layout;
        input.view = &view;
        input.zone = &zone;
        // A fixed time and a default zone keep the rows independent of when and where the test
        // runs.
        input.unix_now = 1773489600;
        input.open_root = std::filesystem::path("/notebooks/home");
        input.document = NotebookPath::make("Tasks.md").value();
    }
    // Refills tasks, dust and toggles on each call, so a test may change those members, the view
    // or the rest of the input between calls. A value put straight into input.tasks or input.dust
    // is overwritten here.
    BoardRows rows()
    {
        input.tasks = tasks;
        // Both lists get the same tasks, so a document board and a tasks section differ by their
        // flag and not by their data.
        input.document_tasks = tasks;
        input.dust = dust;
        input.toggles = &toggles;
        return board_rows(input);
    }
};

const std::string HOME = "task-row-/notebooks/home-";

TEST(BoardRows, EmptyListShowsToDoWithQuickAddAndText)
{
    Board document({}, true);
    EXPECT_EQ(shape(document.rows()), (std::vector<std::string> { "group:0 0", "quick-add-task", "no-tasks" }));
    Board section({}, false);
    // Even marked collapsed, a done group without tasks gets no header.
    section.input.collapsed.second = true;
    EXPECT_EQ(shape(section.rows()), (std::vector<std::string> { "group:0 0", "no-tasks" }));
}

TEST(BoardRows, GroupsAndCollapse)
{
    struct Case {
        // First is the to-do group, second the done group; true means collapsed.
        std::pair<bool, bool> collapsed;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        { { false, false },
            { "group:0 1", "quick-add-task", HOME + "a", "group:1 1", HOME + "b" } },
        // Collapsed to-do keeps its header and count, nothing else.
        { { true, false }, { "group:0 1 collapsed", "group:1 1", HOME + "b" } },
        { { false, true }, { "group:0 1", "quick-add-task", HOME + "a", "group:1 1 collapsed" } },
    };
    for (const auto& c : cases) {
        Board board({ task("a"), task("b", true) }, true);
        board.input.collapsed = c.collapsed;
        EXPECT_EQ(shape(board.rows()), c.rows);
    }
    Board open_only({ task("a") }, true);
    open_only.input.collapsed = { false, true };
    EXPECT_EQ(shape(open_only.rows()), (std::vector<std::string> { "group:0 1", "quick-add-task", HOME + "a" }));
}

TEST(BoardRows, TableHeaderAndColumns)
{
    auto first = task("a");
    // One column should come out of these three: "  Points " is trimmed to "Points", prop_2 has no
    // badge, and prop_3 has a blank name.
    first.properties = { field("prop_1", "  Points "), field("prop_2", "Hidden", false), field("prop_3", "   ") };
    auto second = task("b", true);
    // prop_1 comes back under another name: columns are matched by id and the first name seen
    // stays, so "Renamed" must not appear.
    second.properties = { field("prop_1", "Renamed"), field("prop_4", "Owner") };
    Board board({ first, second }, true, TaskListLayout::Table);
    const BoardRows rows = board.rows();
    EXPECT_EQ(shape(rows), (std::vector<std::string> { "group:0 1", "quick-add-task", "task-table-header:0", HOME + "a",
                               "group:1 1", "task-table-header:1", HOME + "b" }));
    EXPECT_EQ(rows.columns, (std::vector<TableColumn> { { "prop_1", "Points" }, { "prop_4", "Owner" } }));
    // A base of 440 plus 144 for each of the two columns, 728 in all.
    EXPECT_EQ(rows.min_content_width, 440 + 144 * 2);
}

TEST(BoardRows, ContextLabelsOnTheTasksSection)
{
    // The label is the file name without its extension, so Plan.md gives "Plan". TASKS.md and
    // Notes/task.md get none: case, folder and the singular make no difference.
    Board section({ task("a", false, "Plan.md"), task("b", false, "TASKS.md"), task("c", false, "Notes/task.md") }, false);
    EXPECT_EQ(shape(section.rows()),
        (std::vector<std::string> { "group:0 3", HOME + "a (Plan)", HOME + "b", HOME + "c" }));
    Board document({ task("a", false, "Plan.md") }, true);
    // Index 2 is the first task, after the group header and the quick add.
    EXPECT_EQ(shape(document.rows())[2], HOME + "a");
}

TEST(BoardRows, SubGroupsByKeyInByteOrder)
{
    // Upper case sorts before lower case in bytes, so the order is Alpha, alpha, beta, and the two
    // spellings stay apart. The open notebook, beta, is given first and still comes last.
    Board section({ task("a", false, "Tasks.md", "/n/beta"), task("b", false, "Tasks.md", "/n/Alpha"),
                      task("c", false, "Tasks.md", "/n/alpha") },
        false);
    section.view.group = tavrik_desktop::workspace::task_board::Group::Notebook;
    section.view.all_notebooks = true;
    section.input.open_root = std::filesystem::path("/n/beta");
    const auto rows = shape(section.rows());
    EXPECT_EQ(rows,
        (std::vector<std::string> { "group:0 3", "task-subgroup:0:1 Alpha", "task-row-/n/Alpha-b",
            "task-subgroup:0:2 alpha", "task-row-/n/alpha-c", "task-subgroup:0:3 beta", "task-row-/n/beta-a" }));
    // The document board has no sub-groups.
    Board document({ task("a"), task("b") }, true);
    document.view.group = tavrik_desktop::workspace::task_board::Group::Notebook;
    // Group header, quick add and two tasks; a sub-header would make it more.
    EXPECT_EQ(shape(document.rows()).size(), 4u);
}

TEST(BoardRows, FadingTasks)
{
    auto removed = [](const char* id, std::size_t position, const char* root = "/notebooks/home") {
        FadingTask f;
        f.task = task(id, false, "Tasks.md", root);
        f.task.id = std::string("dust:") + id;
        f.task.title = std::string("Gone ") + id;
        // Both positions are set alike, so the expected place doesn't depend on which one a board
        // reads.
        f.position = position;
        f.document_position = position;
        return f;
    };
    // At min(index, length), in index order.
    Board document({ task("a"), task("b") }, true);
    // Given out of order on purpose: y at 1 lands between a and b, while x at 9 is past the two
    // tasks and goes to the end. The header counts fading tasks too, hence 4.
    document.dust = { removed("x", 9), removed("y", 1) };
    EXPECT_EQ(shape(document.rows()), (std::vector<std::string> { "group:0 4", "quick-add-task", HOME + "a",
                                          "dust Gone y", HOME + "b", "dust Gone x" }));
    // Not in a table or cards.
    Board table({ task("a") }, true, TaskListLayout::Table);
    table.dust = { removed("x", 0) };
    // Group header, quick add, table header and the task, with no row for x.
    EXPECT_EQ(table.rows().rows.size(), 4u);
    // Another notebook's on the tasks section only across all notebooks.
    Board section({ task("a") }, false);
    section.dust = { removed("x", 0, "/notebooks/other") };
    EXPECT_EQ(section.rows().rows.size(), 2u);
    section.view.all_notebooks = true;
    EXPECT_EQ(section.rows().rows.size(), 3u);
}

TEST(BoardRows, InkHoldsTheRowUntilItsMove)
{
    const task_ink::Instant start = task_ink::Instant {} + std::chrono::hours(1);
    const auto at = [start](int ms) { return start + std::chrono::milliseconds(ms); };
    Board board({ task("a", true), task("b") }, false);
    // The key is root and id together and must equal those of task("a"), or the ink belongs to no
    // row.
    board.toggles.emplace(tavrik_desktop::workspace::task_fields::TaskKey { "/notebooks/home", "a" },
        task_ink::ToggleInk { start, true });
    board.input.now = at(300);
    // Task a is already completed in the data, yet at 300 ms it still stands and counts under
    // to-do; by 600 ms it has moved.
    EXPECT_EQ(shape(board.rows()), (std::vector<std::string> { "group:0 2", HOME + "a", HOME + "b" }));
    board.input.now = at(600);
    EXPECT_EQ(shape(board.rows()), (std::vector<std::string> { "group:0 1", HOME + "b", "group:1 1", HOME + "a" }));
    // With the done group collapsed, or a view hiding completed tasks, the
    // row stays where it was and fades.
    board.input.collapsed.second = true;
    // Still at 600 ms. The held row keeps counting as to-do, so the header says 2 and no done
    // header appears.
    EXPECT_EQ(shape(board.rows()), (std::vector<std::string> { "group:0 2", HOME + "a held", HOME + "b" }));
    // Opened again so that the filter alone accounts for the held row below.
    board.input.collapsed.second = false;
    board.view.filter.status = "open";
    EXPECT_EQ(shape(board.rows()), (std::vector<std::string> { "group:0 2", HOME + "a held", HOME + "b" }));
}

TEST(BoardRows, SectionMenuTasksLeaveOutFadingAndLockedTasks)
{
    Board board({ task("a"), task("b") }, false);
    FadingTask gone;
    gone.task = task("dust:z");
    board.dust = { gone };
    board.input.can_edit = [](const TaskReference& t) { return t.id != "b"; };
    const BoardRows rows = board.rows();
    // An assertion that stops the test, since the next line reads the first element.
    ASSERT_EQ(rows.section_tasks[0].size(), 1u);
    EXPECT_EQ(rows.section_tasks[0][0]->id, "a");
}

} // namespace
