/*
 * Tests path comparison and containment, and the desktop state operations that reorder notebooks,
 * order entries and carry tabs between notebooks. Lists of paths are built from short texts and
 * mostly compared whole afterwards, so lost, duplicated and misplaced entries all fail. Entry
 * order is checked both as the stored list and as the display order it gives a scanned tree.
 */
#include "tavrik_desktop/workspace/desktop_state/desktop_state.h"
#include "tavrik_desktop/workspace/desktop_state/paths.h"

#include "print.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace tavrik_desktop::workspace::desktop_state {
namespace {

using tavrik_notebook::Entry;
using tavrik_notebook::Snapshot;

NotebookPath ordered_path(std::string_view text)
{
    return NotebookPath::make(text).expect("valid test path");
}

std::vector<NotebookPath> rels(std::initializer_list<std::string_view> texts)
{
    std::vector<NotebookPath> paths;
    for (auto text : texts)
        paths.push_back(ordered_path(text));
    return paths;
}

TEST(Paths, CompareByComponents)
{
    // A trailing or doubled slash adds no component, so these pairs name the same path, while a
    // leading slash does count: "/a/b" and "a/b" differ.
    EXPECT_TRUE(same_path("/a/b", "/a/b/"));
    EXPECT_TRUE(same_path("/a//b", "/a/b"));
    EXPECT_TRUE(same_path("a/b", "a//b/"));
    EXPECT_FALSE(same_path("/a/b", "a/b"));
    EXPECT_FALSE(same_path("/a/b", "/a/bc"));
    EXPECT_FALSE(same_path("/a", "/a/b"));
    // Components first: "/a/b" is inside "/a", so before "/a b".
    EXPECT_TRUE(compare_paths("/a/b", "/a b") < 0);
    EXPECT_TRUE(compare_paths("/a", "/a/b") < 0);
    EXPECT_TRUE(compare_paths("/", "//") == 0);
}

TEST(Paths, WithinByWholeComponents)
{
    struct Case {
        const char* inner;
        const char* outer;
        bool within;
    };
    // "/n2/a" begins with the text "/n", but its first component is "n2", so a plain prefix test
    // would accept it. The ".." rows are judged after folding: "/n/../etc/passwd" becomes
    // "/etc/passwd" and falls outside, "/n/a/../b" becomes "/n/b" and stays inside.
    const Case cases[] = {
        { "/n", "/n", true },
        { "/n/a/b.md", "/n", true },
        { "/n/a/", "/n/", true },
        { "/n//a", "/n", true },
        { "/n2/a", "/n", false },
        { "/n", "/n/a", false },
        { "/n/../etc/passwd", "/n", false },
        { "/n/a/../b", "/n", true },
        { "n/a", "/n", false },
        { "/", "/", true },
        { "/anything", "/", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_within(c.inner, c.outer), c.within) << c.inner << " in " << c.outer;
}

TEST(Paths, ResolvedWithinFollowsLinks)
{
    namespace fs = std::filesystem;
    // The process id keeps concurrent runs out of each other's directories. Removing the tree
    // first matters when an id is reused: creating the link would throw if one were left behind.
    const fs::path base = fs::temp_directory_path() / ("tavrik-within-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "n" / "a");
    fs::create_directories(base / "out");
    std::ofstream(base / "n" / "a" / "in.png") << "x";
    std::ofstream(base / "out" / "secret.png") << "x";
    fs::create_symlink(base / "out", base / "n" / "link");
    EXPECT_TRUE(resolved_within(base / "n" / "a" / "in.png", base / "n"));
    // By its text this path lies under `n`, but the link leads to `out`, so only resolving it
    // shows that it is outside.
    EXPECT_FALSE(resolved_within(base / "n" / "link" / "secret.png", base / "n"));
    EXPECT_FALSE(resolved_within(base / "n" / "a" / ".." / ".." / "out" / "secret.png", base / "n"));
    // This file was never created: a path that does not exist is refused, even directly under the
    // root.
    EXPECT_FALSE(resolved_within(base / "n" / "missing.png", base / "n"));
    fs::remove_all(base);
}

// One row for `ReorderTable`, applied to the list a, b, c: `changed` is the expected return value
// and `expected` the whole list afterwards.
struct ReorderCase {
    const char* name;
    std::string_view moving;
    std::string_view target;
    bool after;
    bool changed;
    std::vector<std::string_view> expected;
    // A failing case prints its name (found by argument lookup only).
    friend void PrintTo(const ReorderCase& c, std::ostream* out) { *out << c.name; }
};

class ReorderTable : public ::testing::TestWithParam<ReorderCase> { };

TEST_P(ReorderTable, MovesBeforeOrAfterTheTarget)
{
    const auto& c = GetParam();
    auto paths = rels({ "a", "b", "c" });
    EXPECT_EQ(reorder(paths, ordered_path(c.moving), ordered_path(c.target), c.after), c.changed);
    std::vector<NotebookPath> expected;
    for (auto text : c.expected)
        expected.push_back(ordered_path(text));
    EXPECT_EQ(paths, expected);
}

// Moving a after c takes it out, leaving b, c, and then gives b, c, a. A move that would land the
// entry where it already is, such as b after a, reports no change, and so does one whose moving or
// target entry is not listed.
const ReorderCase REORDER_CASES[] = {
    { "first_after_last", "a", "c", true, true, { "b", "c", "a" } },
    { "first_before_last", "a", "c", false, true, { "b", "a", "c" } },
    { "last_before_first", "c", "a", false, true, { "c", "a", "b" } },
    { "last_after_first", "c", "a", true, true, { "a", "c", "b" } },
    { "after_its_predecessor", "b", "a", true, false, { "a", "b", "c" } },
    { "before_its_successor", "b", "c", false, false, { "a", "b", "c" } },
    { "before_itself", "b", "b", false, false, { "a", "b", "c" } },
    { "after_itself", "b", "b", true, false, { "a", "b", "c" } },
    { "missing_moving", "x", "a", false, false, { "a", "b", "c" } },
    { "missing_target", "a", "x", true, false, { "a", "b", "c" } },
};

INSTANTIATE_TEST_SUITE_P(Cases, ReorderTable, ::testing::ValuesIn(REORDER_CASES),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<std::filesystem::path> roots_of(const DesktopState& state)
{
    std::vector<std::filesystem::path> roots;
    for (const auto& notebook : state.notebooks)
        roots.push_back(notebook.root);
    return roots;
}

TEST(Notebooks, ReorderMovesWholeRecordsComparingRootsByComponents)
{
    DesktopState state;
    for (auto root : { "/n/a", "/n/b", "/n/c" })
        state.register_root(root);
    // The tab marks the record of /n/a, so finding it at index 2 afterwards shows that the record
    // moved with its contents and not just its root.
    state.notebooks[0].tabs.push_back(SavedTab::section(Section::Search));
    EXPECT_TRUE(state.reorder_notebook("/n/a/", "/n//c", true));
    EXPECT_EQ(roots_of(state), (std::vector<std::filesystem::path> { "/n/b", "/n/c", "/n/a" }));
    EXPECT_EQ(state.notebooks[2].tabs.size(), 1u);
    EXPECT_FALSE(state.reorder_notebook("/n/a", "/n/c", true));
    EXPECT_FALSE(state.reorder_notebook("/n/x", "/n/c", true));
}

TEST(Notebooks, RegisterRootAppendsOnceAndResetsNothing)
{
    DesktopState state;
    state.register_root("/n/a");
    EXPECT_EQ(state.notebooks.at(0), (NotebookState { "/n/a", {}, std::nullopt, Section::Tasks }));
    // Tabs, active and section all leave their initial values here, so a second registration that
    // reset one of them would differ from `kept`.
    state.notebooks[0].tabs.push_back(SavedTab::document(ordered_path("x.md")));
    state.notebooks[0].active = ordered_path("x.md");
    state.notebooks[0].section = Section::Calendar;
    const NotebookState kept = state.notebooks[0];
    state.register_root("/n/a/");
    state.register_root("/n/b");
    ASSERT_EQ(state.notebooks.size(), 2u);
    EXPECT_EQ(state.notebooks[0], kept);
}

// A notebook:       the scan (pre-order, folders first):
//   A/ (A/x.md, A/y.md, A/z.md)   A, A/x.md, A/y.md, A/z.md,
//   B/ (B/p.md, B/q.md)           B, B/p.md, B/q.md,
//   m.md, n.md                     m.md, n.md
Snapshot tree()
{
    Snapshot snapshot;
    snapshot.root = "/n";
    for (auto [folder, path] : std::initializer_list<std::pair<bool, std::string_view>> { { true, "A" },
             { false, "A/x.md" }, { false, "A/y.md" }, { false, "A/z.md" }, { true, "B" }, { false, "B/p.md" },
             { false, "B/q.md" }, { false, "m.md" }, { false, "n.md" } })
        snapshot.entries.push_back(Entry { folder, ordered_path(path) });
    return snapshot;
}

std::vector<std::string> shown(const DesktopState& state, const Snapshot& snapshot)
{
    std::vector<std::string> texts;
    for (const auto& entry : state.ordered_entries(snapshot))
        texts.push_back(entry.path.as_path().string());
    return texts;
}

using Shown = std::vector<std::string>;

TEST(EntryOrder, WithoutAListTheScanOrder)
{
    DesktopState state;
    // This list belongs to another root, so it must not affect the tree at /n.
    state.entry_order["/m"] = rels({ "n.md" });
    EXPECT_EQ(shown(state, tree()), (Shown { "A", "A/x.md", "A/y.md", "A/z.md", "B", "B/p.md", "B/q.md", "m.md", "n.md" }));
}

TEST(EntryOrder, PartialListsShowListedChildrenFirstInPreOrder)
{
    DesktopState state;
    // The root's list names only n.md and B; A/ names only z.md.
    state.set_sibling_order("/n", NotebookPath(), rels({ "n.md", "B" }));
    // At the root the listed n.md and B come first, then the unlisted A and m.md in scan order. B
    // brings its children along directly behind it.
    EXPECT_EQ(shown(state, tree()), (Shown { "n.md", "B", "B/p.md", "B/q.md", "A", "A/x.md", "A/y.md", "A/z.md", "m.md" }));
    state.set_sibling_order("/n", ordered_path("A"), rels({ "A/z.md" }));
    EXPECT_EQ(shown(state, tree()), (Shown { "n.md", "B", "B/p.md", "B/q.md", "A", "A/z.md", "A/x.md", "A/y.md", "m.md" }));
    // Both orders are kept, each a run of its own.
    EXPECT_EQ(state.entry_order.at("/n"), rels({ "n.md", "B", "A/z.md" }));

    // Ordering the first folder again moves its run to the end; what is
    // shown stays the same.
    state.set_sibling_order("/n", NotebookPath(), rels({ "n.md", "B" }));
    EXPECT_EQ(state.entry_order.at("/n"), rels({ "A/z.md", "n.md", "B" }));
    EXPECT_EQ(shown(state, tree()), (Shown { "n.md", "B", "B/p.md", "B/q.md", "A", "A/z.md", "A/x.md", "A/y.md", "m.md" }));
}

TEST(EntryOrder, ThePathsLastPositionCountsAndRootsMatchByComponents)
{
    DesktopState state;
    // m.md is listed twice. Counting its first position would put it ahead of A; counting the last
    // gives A, B, m.md, with the unlisted n.md behind.
    state.entry_order["/n/"] = rels({ "m.md", "A", "B", "m.md" });
    EXPECT_EQ(shown(state, tree()), (Shown { "A", "A/x.md", "A/y.md", "A/z.md", "B", "B/p.md", "B/q.md", "m.md", "n.md" }));
    // Positions matter among siblings only: B/q.md stands before A in the list, yet A still leads
    // the root, and B/q.md merely overtakes B/p.md. gone.md is not in the tree, so it is not
    // shown.
    state.entry_order["/n/"] = rels({ "B/q.md", "gone.md", "A" });
    EXPECT_EQ(shown(state, tree()), (Shown { "A", "A/x.md", "A/y.md", "A/z.md", "B", "B/q.md", "B/p.md", "m.md", "n.md" }));
}

TEST(EntryOrder, SetSiblingOrderReplacesOnlyThatFoldersRun)
{
    DesktopState state;
    state.entry_order["/n"] = rels({ "A/y.md", "B/q.md", "A/x.md", "n.md" });
    // Both old entries of A are taken out and the new run goes to the end, so A/y.md loses its
    // place by not being named. B/q.md and n.md keep their order.
    state.set_sibling_order("/n", ordered_path("A"), rels({ "A/z.md", "A/x.md" }));
    EXPECT_EQ(state.entry_order.at("/n"), rels({ "B/q.md", "n.md", "A/z.md", "A/x.md" }));
}

// One row for `RelocateTable`. `source_list` is the list expected for /n, even when `source_root`
// is another root; with a different destination notebook, an empty `destination_list` means that
// no list exists there.
struct RelocateCase {
    const char* name;
    std::string_view source_root;
    std::string_view source;
    std::string_view destination_root;
    std::string_view destination;
    std::vector<std::string_view> source_list;
    std::vector<std::string_view> destination_list;
    // A failing case prints its name (found by argument lookup only).
    friend void PrintTo(const RelocateCase& c, std::ostream* out) { *out << c.name; }
};

class RelocateTable : public ::testing::TestWithParam<RelocateCase> { };

TEST_P(RelocateTable, RewritesTheOrder)
{
    const auto& c = GetParam();
    DesktopState state;
    state.entry_order["/n"] = rels({ "A", "B", "A/x.md", "A/Sub", "A/y.md", "A/Sub/s.md", "B/p.md" });
    // Relocating the order must leave the cameras alone, even for a canvas inside the folder being
    // moved.
    state.canvas_views["/n"][ordered_path("A/board.canvas")] = { 1, 2, 3 };
    const auto cameras = state.canvas_views;
    state.relocate_entry_order(std::string(c.source_root), ordered_path(c.source), std::string(c.destination_root), ordered_path(c.destination));
    auto as_paths = [](const std::vector<std::string_view>& texts) {
        std::vector<NotebookPath> paths;
        for (auto text : texts)
            paths.push_back(ordered_path(text));
        return paths;
    };
    EXPECT_EQ(state.entry_order.at("/n"), as_paths(c.source_list));
    if (!same_path(c.destination_root, "/n")) {
        if (c.destination_list.empty())
            EXPECT_FALSE(state.entry_order.contains(std::string(c.destination_root)));
        else
            EXPECT_EQ(state.entry_order.at(std::string(c.destination_root)), as_paths(c.destination_list));
    }
    EXPECT_EQ(state.canvas_views, cameras);
}

// Within the same parent an entry keeps its position: A renamed to C turns A/x.md into C/x.md in
// place. With a new parent its own position is dropped, while its listed descendants go to the end
// in their old order: moving A to B/A leaves B, B/p.md and appends B/A/x.md, B/A/Sub and the rest.
// A moved document has no descendants, so no list is created for it in another notebook.
const RelocateCase RELOCATE_CASES[] = {
    { "rename_document_in_place", "/n", "A/x.md", "/n", "A/w.md",
        { "A", "B", "A/w.md", "A/Sub", "A/y.md", "A/Sub/s.md", "B/p.md" }, {} },
    { "rename_folder_in_place", "/n", "A", "/n/", "C",
        { "C", "B", "C/x.md", "C/Sub", "C/y.md", "C/Sub/s.md", "B/p.md" }, {} },
    { "move_document_to_another_folder", "/n", "A/x.md", "/n", "B/x.md",
        { "A", "B", "A/Sub", "A/y.md", "A/Sub/s.md", "B/p.md" }, {} },
    { "move_folder_to_another_folder", "/n", "A", "/n", "B/A",
        { "B", "B/p.md", "B/A/x.md", "B/A/Sub", "B/A/y.md", "B/A/Sub/s.md" }, {} },
    { "move_folder_to_another_notebook", "/n", "A/Sub", "/m", "Inbox/Sub",
        { "A", "B", "A/x.md", "A/y.md", "B/p.md" }, { "Inbox/Sub/s.md" } },
    { "move_document_to_another_notebook", "/n", "B/p.md", "/m", "p.md",
        { "A", "B", "A/x.md", "A/Sub", "A/y.md", "A/Sub/s.md" }, {} },
    { "unlisted_source_root", "/o", "A", "/m", "A",
        { "A", "B", "A/x.md", "A/Sub", "A/y.md", "A/Sub/s.md", "B/p.md" }, {} },
};

INSTANTIATE_TEST_SUITE_P(Cases, RelocateTable, ::testing::ValuesIn(RELOCATE_CASES),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EntryOrder, MovedFolderKeepsItsChildrensOrderAtTheDestination)
{
    DesktopState state;
    state.entry_order["/n"] = rels({ "A/z.md", "A/x.md", "B/q.md" });
    state.entry_order["/m"] = rels({ "Old.md" });
    state.relocate_entry_order("/n", ordered_path("A"), "/m", ordered_path("Moved"));
    EXPECT_EQ(state.entry_order.at("/n"), rels({ "B/q.md" }));
    EXPECT_EQ(state.entry_order.at("/m"), rels({ "Old.md", "Moved/z.md", "Moved/x.md" }));
    Snapshot moved;
    moved.root = "/m";
    for (auto path : { "Moved", "Moved/x.md", "Moved/y.md", "Moved/z.md", "Old.md" })
        moved.entries.push_back(Entry { std::string_view(path) == "Moved", ordered_path(path) });
    // The folder itself lost its position: it comes after the listed Old.md.
    EXPECT_EQ(shown(state, moved), (Shown { "Old.md", "Moved", "Moved/z.md", "Moved/x.md", "Moved/y.md" }));
}

TEST(Tabs, TransferWithoutADestinationRecordStillReturnsTheNewPaths)
{
    DesktopState state;
    state.notebooks.push_back({ "/n",
        { SavedTab::document(ordered_path("a.md")), SavedTab::section(Section::Calendar), SavedTab::document(ordered_path("b.md")),
            SavedTab::document(ordered_path("c.md")) },
        ordered_path("b.md"), Section::Tasks });
    // The pairs name b.md first, but the tabs hold a.md first, and the new paths come back in tab
    // order.
    std::vector<PathPair> moved { { ordered_path("b.md"), ordered_path("In/b.md") }, { ordered_path("a.md"), ordered_path("In/a.md") } };
    EXPECT_EQ(state.transfer_tabs("/n/", "/m", moved), rels({ "In/a.md", "In/b.md" }));
    EXPECT_EQ(state.notebooks[0].tabs,
        (std::vector { SavedTab::section(Section::Calendar), SavedTab::document(ordered_path("c.md")) }));
    // The active document was among those moved, so the source record is left with none. The
    // transfer adds no record for /m either.
    EXPECT_EQ(state.notebooks[0].active, std::nullopt);
    EXPECT_EQ(state.notebooks.size(), 1u);
}

TEST(Tabs, TransferAppendsToTheDestinationWithoutDuplicates)
{
    DesktopState state;
    state.notebooks.push_back({ "/n", { SavedTab::document(ordered_path("a.md")), SavedTab::document(ordered_path("b.md")) },
        ordered_path("c.md"), Section::Search });
    state.notebooks.push_back({ "/m", { SavedTab::document(ordered_path("b.md")) }, std::nullopt, Section::Tasks });
    // The pairs do not chain: a.md becomes b.md and stops there, although b.md itself moves to
    // x.md. The destination already has b.md open, so that path is returned but not added again.
    // c.md is active without being a tab: it is not returned, yet its move still clears `active`.
    std::vector<PathPair> moved { { ordered_path("a.md"), ordered_path("b.md") }, { ordered_path("b.md"), ordered_path("x.md") },
        { ordered_path("c.md"), ordered_path("c.md") } };
    EXPECT_EQ(state.transfer_tabs("/n", "/m", moved), rels({ "b.md", "x.md" }));
    EXPECT_TRUE(state.notebooks[0].tabs.empty());
    EXPECT_EQ(state.notebooks[0].active, std::nullopt);
    EXPECT_EQ(state.notebooks[1].tabs, (std::vector { SavedTab::document(ordered_path("b.md")), SavedTab::document(ordered_path("x.md")) }));
}

TEST(Tabs, TransferWithoutASourceRecordDoesNothing)
{
    DesktopState state;
    state.notebooks.push_back({ "/m", { SavedTab::document(ordered_path("a.md")) }, ordered_path("a.md"), Section::Tasks });
    // Without a record for /n there are no tabs to move, and /m keeps its own a.md even though a
    // pair names that path.
    const DesktopState before = state;
    std::vector<PathPair> moved { { ordered_path("a.md"), ordered_path("b.md") } };
    EXPECT_TRUE(state.transfer_tabs("/n", "/m", moved).empty());
    EXPECT_EQ(state, before);
}

} // namespace
} // namespace tavrik_desktop::workspace::desktop_state
