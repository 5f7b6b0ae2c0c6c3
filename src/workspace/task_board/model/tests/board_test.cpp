/*
 * Checks how a TaskBoard is written as JSON and read back, how its per-document filter sets are
 * found, and how a BoardFile loads and replaces the file on disk. The format tests compare whole
 * texts with golden files, so a changed key order, spacing or default fails them. The BoardFile
 * tests work in a temporary folder and read through the hold before writing through it: the read
 * fills `unreadable`, which decides whether the next write first sets the old bytes aside.
 */
#include "tavrik_desktop/workspace/task_board/board.h"

#include "tavrik_common/json.h"
#include "tavrik_testing/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tavrik_desktop::workspace::task_board {
namespace {

using tavrik_markdown::task_filters::PropertyCondition;

// Binary mode keeps line endings as stored, so comparisons are byte for byte. A file that cannot
// be opened gives an empty string, which then shows up as a mismatch in the calling test.
std::string golden(const char* name)
{
    std::ifstream in(std::filesystem::path(TAVRIK_TASK_BOARD_GOLDEN) / name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string written(const TaskBoard& board) { return tavrik_common::write_pretty(board.to_json()); }

// A failed parse is recorded without stopping the test, and a default board stands in so that the
// result is never dereferenced on error.
TaskBoard parsed(std::string_view text)
{
    auto board = TaskBoard::parse(text);
    EXPECT_TRUE(board.has_value()) << text << ": " << (board ? "" : board.error().message);
    return board ? *board : TaskBoard {};
}

// `all` is off unless asked for, while a default board's own view has all_notebooks on.
TaskView view_with(Sort sort, Group group, bool all = false)
{
    TaskView view;
    view.all_notebooks = all;
    view.sort = sort;
    view.group = group;
    return view;
}

// A board touching every record: a table document with a saved view, a list
// document, criteria of every kind.
TaskBoard full_board()
{
    TaskBoard board;
    board.own.layout = TaskListLayout::Cards;
    board.own.current.filter.query = "pay -later";
    board.own.current.filter.from = 1746050400;
    board.own.current.filter.properties = { PropertyCondition { "Size", std::nullopt, "gt", "2" } };
    board.own.active_saved = "Week";
    board.own.saved = { { "Week", view_with(Sort::Deadline, Group::Notebook, true) } };
    // This reference is finished with before the next filters_mut call, which may insert another
    // entry.
    FilterSet& table = board.filters_mut(std::filesystem::path("/r/a/Tasks.md"));
    table.layout = TaskListLayout::Table;
    table.current = view_with(Sort::ReverseTitle, Group::Note);
    table.saved = { { "Done", view_with(Sort::IncompleteFirst, Group::Status) } };
    // Only one nested field differs from the defaults here, so the golden file also shows how an
    // almost untouched entry is written.
    board.filters_mut(std::filesystem::path("/r/b/Tasks.md")).current.filter.status = "open";
    return board;
}

TEST(TaskBoardFile, DefaultBoardIsWrittenExactly)
{
    EXPECT_EQ(written(TaskBoard {}), golden("default.json"));
}

// Writer and reader are each held against the golden file. A plain round trip would miss a mistake
// that both make in the same way.
TEST(TaskBoardFile, FullBoardIsWrittenExactlyAndReadsBack)
{
    const TaskBoard board = full_board();
    EXPECT_EQ(written(board), golden("full.json"));
    EXPECT_EQ(parsed(golden("full.json")), board);
}

TEST(TaskBoardFile, ReadingTakesDefaultsAndIgnoresUnknownKeys)
{
    EXPECT_EQ(parsed("{}"), TaskBoard {});
    EXPECT_TRUE(parsed("{}").own.current.all_notebooks);

    // A stored view without the flag reads it as off.
    const TaskBoard current = parsed(R"({"current":{}})");
    EXPECT_EQ(current.own.current, view_with(Sort::Source, Group::Status, false));

    // A document without "current" gets the default view, flag on.
    const TaskBoard document = parsed(R"({"documents":{"/r/Tasks.md":{"layout":"list","active_saved":null}}})");
    // Stops the test on a wrong size, since begin() of an empty container must not be
    // dereferenced.
    ASSERT_EQ(document.documents.size(), 1u);
    EXPECT_EQ(document.documents.begin()->second, FilterSet::defaults());

    // Unknown keys sit at five levels: board, view, filter, filter set and saved view. Each is
    // skipped without losing the known keys beside it, and none is written back.
    const TaskBoard unknown = parsed(R"({"zoom":3,"current":{"x":1,"sort":"title","filter":{"y":2}},
        "documents":{"/r/T.md":{"extra":[],"saved":[["A",{"group":"note","z":null}]]}}})");
    EXPECT_EQ(unknown.own.current.sort, Sort::Title);
    EXPECT_EQ(written(unknown).find("zoom"), std::string::npos);
    EXPECT_EQ(written(unknown).find("extra"), std::string::npos);
    EXPECT_EQ(unknown.documents.begin()->second.saved.at(0).second.group, Group::Note);
}

// One bad value anywhere fails the whole parse instead of giving a partly filled board. The cases
// cover unknown enum words, repeated keys at two depths, saved entries of the wrong length or
// type, wrong value types, text after the end and empty input.
TEST(TaskBoardFile, MalformedFilesFailWhole)
{
    const char* cases[] = {
        "[]",
        R"({"current":{"sort":"newest"}})",
        R"({"documents":{"/r/T.md":{"current":{"group":"day"}}}})",
        R"({"layout":"grid"})",
        R"({"current":{},"current":{}})",
        R"({"current":{"filter":{"query":"a","query":"b"}}})",
        R"({"saved":[["a"]]})",
        R"({"saved":[["a",{},3]]})",
        R"({"saved":[[1,{}]]})",
        R"({"current":{"all_notebooks":"yes"}})",
        R"({"active_saved":3})",
        R"({"documents":[]})",
        R"({"current":{"filter":{"from":1.5}}})",
        R"({} x)",
        R"({}})",
        "",
    };
    for (const char* text : cases) {
        auto board = TaskBoard::parse(text);
        EXPECT_FALSE(board.has_value()) << text;
        // The error exists only when parse failed. The check lets a wrongly accepted case be
        // reported while the loop goes on to the next.
        if (!board) {
            EXPECT_EQ(board.error().kind, tavrik_common::ErrorKind::InvalidData) << text;
        }
    }
}

// As plain text "/r/a-b.md" sorts before "/r/a/c.md", because '-' is a smaller byte than '/'.
// Compared by components, "a" comes before "a-b.md", so the written order is the other way round.
TEST(TaskBoardFile, DocumentKeysCompareByComponents)
{
    TaskBoard board;
    board.filters_mut(std::filesystem::path("/r/a-b.md"));
    board.filters_mut(std::filesystem::path("/r/a/c.md"));
    // A doubled separator names the same document, so this changes the entry just made and the
    // size stays 2.
    board.filters_mut(std::filesystem::path("/r//a/c.md")).layout = TaskListLayout::Table;
    ASSERT_EQ(board.documents.size(), 2u);
    const std::string text = written(board);
    EXPECT_LT(text.find("/r/a/c.md"), text.find("/r/a-b.md"));
    // std::filesystem::path counts a trailing separator as an extra empty element, so a plain path
    // comparison would miss this entry.
    EXPECT_EQ(board.filters(std::filesystem::path("/r/a/c.md/")).layout, TaskListLayout::Table);

    // Two spellings of one path are different JSON keys, so this is not the repeated-key error:
    // they fall on one entry and the later one wins.
    const TaskBoard read = parsed(R"({"documents":{"/r//a.md":{"layout":"cards"},"/r/a.md":{"layout":"table"}}})");
    ASSERT_EQ(read.documents.size(), 1u);
    EXPECT_EQ(read.documents.begin()->second.layout, TaskListLayout::Table);
}

// Reading an unknown document gives the shared empty set and leaves the board alone; only
// filters_mut adds an entry. Addresses are compared to prove that neither a copy nor an insertion
// took place. No document means the board's own set.
TEST(TaskBoardModel, FiltersInsertOnlyWhenMutable)
{
    TaskBoard board;
    const std::filesystem::path doc = "/r/Tasks.md";
    EXPECT_EQ(&board.filters(doc), &TaskBoard::empty_filters());
    EXPECT_TRUE(board.documents.empty());
    EXPECT_EQ(&board.filters(std::nullopt), &board.own);
    board.filters_mut(doc).layout = TaskListLayout::Table;
    EXPECT_EQ(board.documents.size(), 1u);
    EXPECT_EQ(board.filters(doc).layout, TaskListLayout::Table);
    EXPECT_EQ(&board.filters_mut(std::nullopt), &board.own);
    EXPECT_EQ(TaskBoard::empty_filters(), FilterSet::defaults());
}

// Names are compared with case, so "Plan" and "plan" are two entries. Saving "Plan" again replaces
// its view in place and keeps it first. Each save also resets the current view and clears the
// active name, but leaves the layout.
TEST(TaskBoardModel, SaveNamed)
{
    FilterSet set;
    set.layout = TaskListLayout::Cards;
    set.current = view_with(Sort::Title, Group::Note);
    set.active_saved = "Plan";
    set.save_named("Plan", view_with(Sort::Deadline, Group::Status));
    set.save_named("plan", view_with(Sort::Title, Group::Status));
    set.save_named("Plan", view_with(Sort::LatestDeadline, Group::Notebook));
    ASSERT_EQ(set.saved.size(), 2u);
    EXPECT_EQ(set.saved[0].first, "Plan");
    EXPECT_EQ(set.saved[0].second.sort, Sort::LatestDeadline);
    EXPECT_EQ(set.saved[1].first, "plan");
    EXPECT_EQ(set.current, TaskView::defaults());
    EXPECT_EQ(set.active_saved, std::nullopt);
    EXPECT_EQ(set.layout, TaskListLayout::Cards);
}

// Sort, group, the notebook flag and any_property add nothing. A query counts 1, from and until
// together 1, and each property condition 1, so the first total is 1 + 1 + 2 = 4. With `from`
// gone, `until` alone still counts 1, and six more criteria bring it to 10.
TEST(TaskBoardModel, ActiveFilterCount)
{
    EXPECT_EQ(TaskView::defaults().active_filter_count(), 0u);
    TaskView view = view_with(Sort::Deadline, Group::Note, false);
    view.filter.any_property = true;
    EXPECT_EQ(view.active_filter_count(), 0u);
    view.filter.query = "pay";
    view.filter.from = 1;
    view.filter.until = 2;
    view.filter.properties = { PropertyCondition { "A", std::nullopt, "set", "" },
        PropertyCondition { "B", std::nullopt, "empty", "" } };
    EXPECT_EQ(view.active_filter_count(), 4u);
    view.filter.from.reset();
    view.filter.status = "open";
    view.filter.deadline = "today";
    view.filter.context = "/r";
    view.filter.document = "Tasks.md";
    view.filter.kind = "main";
    view.filter.description = "yes";
    EXPECT_EQ(view.active_filter_count(), 10u);
}

class BoardFileTest : public tavrik_testing::TempFolder {
protected:
    // Must be the name that BoardFile::beside derives from the preferences path; the first test
    // below checks that they agree.
    std::filesystem::path file() const { return root / "task-views.json"; }
};

// A missing file is no error and leaves `unreadable` unset, unlike an empty text, which fails to
// parse. Without a preferences path the hold has no path either.
TEST_F(BoardFileTest, MissingFileIsTheDefaultBoard)
{
    auto loaded = TaskBoard::load(file());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, TaskBoard {});
    BoardFile hold = BoardFile::beside(root / "preferences.json");
    EXPECT_EQ(hold.path, file());
    EXPECT_EQ(hold.read(), TaskBoard {});
    EXPECT_FALSE(hold.unreadable);
    EXPECT_FALSE(BoardFile::beside(std::nullopt).path);
}

TEST_F(BoardFileTest, AnUnreadableFileIsKeptBeforeTheFirstWrite)
{
    // The saved view is well formed, yet the unknown sort word fails the file as a whole, so the
    // user's "Mine" survives only in the bytes set aside.
    const std::string bad = R"({"current":{"sort":"newest"},"saved":[["Mine",{}]]})";
    write(file(), bad);
    BoardFile hold = BoardFile::beside(root / "preferences.json");
    EXPECT_EQ(hold.read(), TaskBoard {});
    EXPECT_EQ(hold.unreadable, bad);
    EXPECT_EQ(read(file()), bad);

    TaskBoard board;
    board.own.layout = TaskListLayout::Table;
    ASSERT_TRUE(hold.write(board).has_value());
    EXPECT_EQ(read(root / "task-views.json.unreadable"), bad);
    EXPECT_EQ(parsed(read(file())), board);
    // Later writes leave the copy alone.
    write(root / "task-views.json.unreadable", "older");
    ASSERT_TRUE(hold.write(TaskBoard {}).has_value());
    EXPECT_EQ(read(root / "task-views.json.unreadable"), "older");
}

// The hold remembers "[]", but by the time of the write the file holds "{}". The remembered bytes
// are no longer what the write replaces, so no copy is made.
TEST_F(BoardFileTest, AFileChangedSinceIsNotCopied)
{
    write(file(), "[]");
    BoardFile hold = BoardFile::beside(root / "preferences.json");
    hold.read();
    write(file(), "{}");
    ASSERT_TRUE(hold.write(TaskBoard {}).has_value());
    EXPECT_FALSE(std::filesystem::exists(root / "task-views.json.unreadable"));
}

// The copy comes before the replacement, so when it fails the write stops and the only copy of the
// old bytes stays where it was.
TEST_F(BoardFileTest, AFailedCopyFailsTheWrite)
{
    write(file(), "[]");
    BoardFile hold = BoardFile::beside(root / "preferences.json");
    hold.read();
    // A folder in the copy's place cannot be replaced by a file.
    std::filesystem::create_directories(root / "task-views.json.unreadable" / "x");
    EXPECT_FALSE(hold.write(TaskBoard {}).has_value());
    EXPECT_EQ(read(file()), "[]");
}

TEST_F(BoardFileTest, ANonUtf8DocumentKeyWritesNothing)
{
    write(file(), "[]");
    BoardFile hold = BoardFile::beside(root / "preferences.json");
    hold.read();
    TaskBoard board;
    // The byte FF cannot occur in UTF-8, so the board cannot be turned into JSON. That fails
    // before the old file is copied or replaced, and the folder listing shows that no temporary
    // file is left behind.
    board.filters_mut(std::filesystem::path("/r/\xFF.md"));
    auto stored = hold.write(board);
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().message, "path contains invalid UTF-8 characters");
    EXPECT_EQ(read(file()), "[]");
    EXPECT_FALSE(std::filesystem::exists(root / "task-views.json.unreadable"));
    EXPECT_EQ(names_in(root), (std::set<std::string> { "task-views.json" }));
}

} // namespace
} // namespace tavrik_desktop::workspace::task_board
