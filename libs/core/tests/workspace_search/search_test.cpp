// The search loop over real notebook folders: labels, note lines, canvas
// cards, tasks and their task files, the limits.
#include "notebook_folder.h"

#include "tavrik_core/canvas/board.h"
#include "tavrik_core/workspace_search.h"
#include "tavrik_markdown/task_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace tavrik_core::workspace_search {
// Stands in the namespace of SearchResult because GoogleTest finds it by the argument's type;
// failed comparisons then print readable results.
inline void PrintTo(const SearchResult& result, std::ostream* out) { *out << result; }
}

namespace {

namespace fs = std::filesystem;
namespace canvas = tavrik_core::canvas;
using namespace tavrik_core::workspace_search;
using tavrik_markdown::task_file::TaskFile;

// The paths are constants of the tests, so an invalid one is a mistake in the test and stops it.
NotebookPath at(const char* text) { return NotebookPath::make(text).expect("a valid test path"); }

std::string task_line(std::string_view title, std::string_view id, bool done = false)
{
    // The title is followed by a marker comment with the ID, so the line reads as a task that may
    // have a task file. Raw strings keep the quotes of the JSON readable.
    return std::string(done ? "- [x] " : "- [ ] ") + std::string(title) + R"( <!-- tavrik:task {"v":3,"id":")"
        + std::string(id) + R"("} -->)" + "\n";
}

class WorkspaceSearch : public tavrik_storage::testing::NotebookFolder {
protected:
    // Scans anew on every call, so it shows the files as they are at that moment.
    Snapshot snapshot() const { return notebook->scan().expect("the test notebook scans"); }
    std::vector<SearchResult> find(std::string_view query) const { return search({ snapshot() }, query); }

    void put_task(std::string id, std::string_view title, std::string body = {}) const
    {
        TaskFile record = TaskFile::make(std::move(id), title, false);
        record.body = std::move(body);
        // Takes the name from the record, because id was moved into it above.
        write_at(fs::path(".tavrik") / "tasks" / (record.id + ".md"),
            *tavrik_markdown::task_file::serialize_task_file(record));
    }

    SearchResult document(const char* path, std::optional<std::string> snippet = std::nullopt) const
    {
        // No snippet means that the label was hit or that the document shows no text.
        return { label(path), SearchTarget::Document { root, at(path) }, std::move(snippet) };
    }
    SearchResult folder(const char* path) const
    {
        return { label(path), SearchTarget::Folder { root, at(path) }, std::nullopt };
    }
    SearchResult task(std::string title, const char* path, std::vector<TaskStep> steps, std::string snippet) const
    {
        // The steps lead from a task line of the document down to the task itself, and the snippet
        // says where that is: the document's label, then the titles of the tasks above.
        return { std::move(title), SearchTarget::Task { root, at(path), std::move(steps) }, std::move(snippet) };
    }
    // Labels start with the notebook's name, so a query can match that name too.
    static std::string label(const char* path) { return "notebook / " + std::string(path); }
};

TEST_F(WorkspaceSearch, BlankQueryListsEveryDocumentAndTaskButNoFolder)
{
    write_at("Plans/a.md", "# A\n" + task_line("Call Ann", "tsk_ann"));
    write_at("Plans/b.canvas", canvas::Board().encode().expect("an empty board"));
    write_at("top.md", "");

    // Blanks around the query do not count, so this one is empty. The note shows its first visible
    // line and is followed by its task; the board without cards and the empty note have no
    // snippet. "Plans" is a folder and is missing.
    EXPECT_EQ(find("  \t"), (std::vector<SearchResult> {
                                document("Plans/a.md", "A"),
                                task("Call Ann", "Plans/a.md", { { "tsk_ann", 0 } }, label("Plans/a.md")),
                                document("Plans/b.canvas"),
                                document("top.md"),
                            }));
}

TEST_F(WorkspaceSearch, LabelsHitByNotebookNameFoldersAndExtension)
{
    write_at("Plans/a.md", "nothing here\n");
    write_at("Plans/b.canvas", canvas::Board().encode().expect("an empty board"));
    write_at("top.md", "");

    // Each label contains the notebook's name, in whatever case it is typed, so folders and
    // documents are all hit.
    EXPECT_EQ(find("NOTEBOOK"), (std::vector<SearchResult> {
                                    folder("Plans"),
                                    document("Plans/a.md"),
                                    document("Plans/b.canvas"),
                                    document("top.md"),
                                }));
    EXPECT_EQ(find(".md"), (std::vector<SearchResult> { document("Plans/a.md"), document("top.md") }));
    EXPECT_EQ(find("plans"), (std::vector<SearchResult> {
                                 folder("Plans"),
                                 document("Plans/a.md"),
                                 document("Plans/b.canvas"),
                             }));
    // The match runs across the separator: "notebook / plans" contains "k / p", while "notebook /
    // top.md" does not.
    EXPECT_EQ(find("k / p"), (std::vector<SearchResult> {
                                 folder("Plans"),
                                 document("Plans/a.md"),
                                 document("Plans/b.canvas"),
                             }));
}

TEST_F(WorkspaceSearch, ContentHitsCarryTheVisibleLine)
{
    // The first "needle" is inside a comment and must not become the snippet; the one in the link
    // text does.
    write_at("a.md", "<!-- tavrik:doc {\"id\":\"doc_needle\"} -->\n# Title\n\nSee [the needle](other.md) here.\n");
    // The word occurs in a link's destination, a tag's attribute and a task line, none of which is
    // visible note text. So b.md is not listed itself, only its task.
    write_at("b.md", "[Guide](needle.md)\n<span title=\"needle\">x</span>\n" + task_line("no needle", "tsk_x"));
    write_at("c.md", "## Needle in a _haystack_\n");

    EXPECT_EQ(find("needle"), (std::vector<SearchResult> {
                                  document("a.md", "See the needle here."),
                                  task("no needle", "b.md", { { "tsk_x", 0 } }, label("b.md")),
                                  document("c.md", "Needle in a haystack"),
                              }));
}

TEST_F(WorkspaceSearch, CanvasHitIsTheWholeCardText)
{
    canvas::Board board;
    auto first = canvas::Node::make(canvas::NodeKind::Sticky, 0, 0);
    first.text = "unrelated";
    auto second = canvas::Node::make(canvas::NodeKind::Text, 300, 0);
    // Blanks, stars and the line break come back unchanged in the result: a card is not reduced to
    // one visible line as a note is.
    second.text = "  **Needle** card\nsecond line  ";
    board.nodes = { first, second };
    write_at("board.canvas", board.encode().expect("a valid board"));
    // Contains the word but cannot be decoded as a board, so it gives no hit, and the search goes
    // on without it.
    write_at("broken.canvas", "{ not a board: needle");

    EXPECT_EQ(find("needle"), (std::vector<SearchResult> { document("board.canvas", "  **Needle** card\nsecond line  ") }));
}

TEST_F(WorkspaceSearch, TasksMatchByTaskFileTitleAndDescendIntoBodies)
{
    // The child is a task line inside the parent's task file, so it can be reached only by
    // descending into that body.
    put_task("tsk_parent", "Plan **the** trip", "Notes\n" + task_line("Book trip hotel", "tsk_child"));
    put_task("tsk_child", "Book the trip hotel");
    // The line's title is stale: the task file's title counts.
    write_at("Travel/j.md", "Intro\n" + task_line("Old title", "tsk_parent") + "- [ ] trip without id\n");

    // Each step has the ID and the position among the tasks of the same text: the line without an
    // ID is the second task of the note, so its number is 1. Its ID is empty. Marks are removed
    // from titles, both in the result and in the trail of the child.
    EXPECT_EQ(find("trip"), (std::vector<SearchResult> {
                                task("Plan the trip", "Travel/j.md", { { "tsk_parent", 0 } }, label("Travel/j.md")),
                                task("Book the trip hotel", "Travel/j.md", { { "tsk_parent", 0 }, { "tsk_child", 0 } },
                                    label("Travel/j.md") + " / Plan the trip"),
                                task("trip without id", "Travel/j.md", { { std::nullopt, 1 } }, label("Travel/j.md")),
                            }));
}

TEST_F(WorkspaceSearch, MissingTaskFileMatchesTheLineTitle)
{
    // No task file was written for this ID, so the title of the line counts, without the
    // destination of its link.
    write_at("a.md", task_line("Water [plants](x.md)", "tsk_missing"));
    EXPECT_EQ(find("plants"), (std::vector<SearchResult> {
                                  task("Water plants", "a.md", { { "tsk_missing", 0 } }, label("a.md")),
                              }));
}

TEST_F(WorkspaceSearch, CyclicTaskFilesAreEnteredOncePerDocument)
{
    // Each body contains the other task, so following them without a limit would never end.
    put_task("tsk_a", "loop a", task_line("loop b line", "tsk_b"));
    put_task("tsk_b", "loop b", task_line("loop a line", "tsk_a"));
    write_at("one.md", task_line("x", "tsk_a"));
    write_at("two.md", task_line("x", "tsk_a"));

    std::vector<TaskStep> a { { "tsk_a", 0 } };
    std::vector<TaskStep> ab { { "tsk_a", 0 }, { "tsk_b", 0 } };
    // The second tsk_a is still reported as a line of tsk_b's body, but its own body is not
    // entered again, so the trail ends here.
    std::vector<TaskStep> aba { { "tsk_a", 0 }, { "tsk_b", 0 }, { "tsk_a", 0 } };
    std::string one = label("one.md");
    std::string two = label("two.md");
    // The second note gives the same three results as the first, so what was entered for one
    // document must not be remembered for the next.
    EXPECT_EQ(find("loop"), (std::vector<SearchResult> {
                                task("loop a", "one.md", a, one),
                                task("loop b", "one.md", ab, one + " / loop a"),
                                task("loop a", "one.md", aba, one + " / loop a / loop b"),
                                task("loop a", "two.md", a, two),
                                task("loop b", "two.md", ab, two + " / loop a"),
                                task("loop a", "two.md", aba, two + " / loop a / loop b"),
                            }));
}

TEST_F(WorkspaceSearch, StopsAtTheHundredthResult)
{
    for (int i = 0; i < 120; ++i)
        write_at("note " + std::to_string(1000 + i) + ".md", "");
    auto results = find(".md");
    ASSERT_EQ(results.size(), MAX_RESULTS);
    // The first result is note 1000, so the hundredth is note 1099.
    EXPECT_EQ(results.back(), document("note 1099.md"));
}

TEST_F(WorkspaceSearch, ManyDocumentsAcrossFoldersKeepTheNotebooksOrder)
{
    // Enough documents to be read on several threads, in folders that each
    // thread's reader enters and leaves.
    for (int f = 0; f < 6; ++f)
        for (int n = 0; n < 50; ++n) {
            // Numbers run from 0 to 299 across all folders, so each file name and each hit line is
            // unique.
            const int i = f * 50 + n;
            std::string text = "# Note\n\nplain words\n";
            if (i % 7 == 0)
                text += "the yak line " + std::to_string(i) + "\n";
            // Multiples of 77 have both lines, which checks that the document comes before its
            // task.
            if (i % 11 == 0)
                text += "- [ ] yak job " + std::to_string(i) + "\n";
            write_at("folder " + std::to_string(f) + "/n" + std::to_string(i) + ".md", text);
        }
    write_at("yak folder/inside.md", "nothing\n");

    const Snapshot tree = snapshot();
    std::vector<SearchResult> expected;
    // The expected list follows the entries of the scan itself, so it does not depend on how names
    // such as n2 and n10 are sorted.
    for (const auto& entry : tree.entries) {
        const std::string path = entry.path.as_path().string();
        if (entry.is_folder) {
            if (path.find("yak") != std::string::npos)
                expected.push_back(folder(path.c_str()));
            continue;
        }
        const std::string name = entry.path.as_path().stem().string();
        // Numbered notes begin with "n"; the only other document is "inside", which would have no
        // number to read below.
        if (name.front() != 'n') {
            // The note in "yak folder" is a label hit.
            expected.push_back(document(path.c_str()));
            continue;
        }
        // Turns a name such as "n123" back into 123, from which the content written above follows.
        const int i = std::stoi(name.substr(1));
        if (i % 7 == 0)
            expected.push_back(document(path.c_str(), "the yak line " + std::to_string(i)));
        // It is the only task of its note, hence position 0, and it has no ID.
        if (i % 11 == 0)
            expected.push_back(
                task("yak job " + std::to_string(i), path.c_str(), { { std::nullopt, 0 } }, label(path.c_str())));
    }
    // There are 43 multiples of 7, 28 of 11, the folder and its note: 73 results. At the limit the
    // search would stop early and the lists could not be compared in full.
    ASSERT_LT(expected.size(), MAX_RESULTS);
    EXPECT_EQ(search({ tree }, "yak"), expected);
}

TEST_F(WorkspaceSearch, StopsInTheMiddleOfADocumentsTasks)
{
    std::string text = "job list\n";
    for (int i = 0; i < 150; ++i)
        text += "- [ ] job " + std::to_string(i) + "\n";
    write_at("a.md", text);
    write_at("b.md", "job\n");

    auto results = find("job");
    ASSERT_EQ(results.size(), MAX_RESULTS);
    EXPECT_EQ(results.front(), document("a.md", "job list"));
    // The document itself is the first result, so 99 places remain for tasks 0 to 98. b.md matches
    // too but is no longer reached.
    EXPECT_EQ(results.back(), task("job 98", "a.md", { { std::nullopt, 98 } }, label("a.md")));
}

TEST_F(WorkspaceSearch, DocumentsLargerThanTheLimitAreSearchedByLabelOnly)
{
    // Returns a text of exactly the given size. That must be at least the seven bytes of the first
    // line, because the subtraction is unsigned and would wrap around.
    auto padded = [](std::size_t size) {
        std::string text = "needle\n";
        text.append(size - text.size(), 'x');
        return text;
    };
    write_at("at limit.md", padded(MAX_DOCUMENT_BYTES));
    write_at("over limit.md", padded(MAX_DOCUMENT_BYTES + 1) + task_line("needle task", "tsk_n"));

    // A document of exactly the limit is still read. In the larger one neither the first line nor
    // the task is found, although both contain the word.
    EXPECT_EQ(find("needle"), (std::vector<SearchResult> { document("at limit.md", "needle") }));
    EXPECT_EQ(find("over"), (std::vector<SearchResult> { document("over limit.md") }));
}

TEST_F(WorkspaceSearch, DocumentsThatAreNotUtf8AreSearchedByLabelOnly)
{
    // 0xe9 opens a sequence of three bytes in UTF-8, but a "t" or a line feed follows. One such
    // byte excludes the whole document, even the task line, which is plain ASCII.
    write_at("latin1.md", std::string("needle \xe9t\xe9\n") + task_line("needle task", "tsk_n"));
    EXPECT_EQ(find("needle"), std::vector<SearchResult> {});
    EXPECT_EQ(find("latin"), (std::vector<SearchResult> { document("latin1.md") }));
}

TEST_F(WorkspaceSearch, UnreadableDocumentsAreSearchedByLabelOnly)
{
    // Permission bits do not stop root from reading, so the file would be found and the test would
    // fail.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads files without permission";
    write_at("locked.md", "needle\n");
    // The file still turns up in the scan, since listing a folder does not require reading its
    // files.
    fs::permissions(root / "locked.md", fs::perms::none);
    EXPECT_EQ(find("needle"), std::vector<SearchResult> {});
    EXPECT_EQ(find("locked"), (std::vector<SearchResult> { document("locked.md") }));
}

// The scan leaves links out; one that takes an entry's place afterwards is
// refused at every component, like a FIFO, and the entry is searched by its
// label only.
TEST_F(WorkspaceSearch, LinksAndSpecialFilesTakingAnEntrysPlaceAreNotRead)
{
    write(scratch / "outside" / "a.md", "needle outside\n");
    write_at("Real/a.md", "needle inside\n");
    write_at("b.md", "needle inside\n");
    write_at("c.md", "needle inside\n");
    // Taken before the entries are replaced, so the search still believes it has ordinary files
    // and a folder.
    Snapshot scanned = snapshot();
    fs::remove_all(root / "Real");
    // Here the link is in the middle of the path "Real/a.md"; for b.md it is the last component.
    fs::create_directory_symlink(scratch / "outside", root / "Real");
    fs::remove(root / "b.md");
    fs::create_symlink(scratch / "outside" / "a.md", root / "b.md");
    fs::remove(root / "c.md");
    // Opening a FIFO for reading normally waits for a writer. None ever comes here, so a plain
    // open would hang the test.
    ASSERT_EQ(::mkfifo((root / "c.md").c_str(), 0600), 0);

    // Neither the text outside the notebook nor the text once inside may appear.
    EXPECT_EQ(search({ scanned }, "needle"), std::vector<SearchResult> {});
    EXPECT_EQ(search({ scanned }, ".md"), (std::vector<SearchResult> {
                                                  document("Real/a.md"),
                                                  document("b.md"),
                                                  document("c.md"),
                                              }));
}

TEST_F(WorkspaceSearch, CurrentDocumentIsSearchedInItsUnsavedText)
{
    write_at("Plans/a.md", "saved text\n");
    write_at("b.md", "saved text\n");
    // The path is made canonical before it is compared.
    CurrentDocument current { root / "Plans" / ".." / "Plans" / "a.md", "unsaved - [ ] words\n- [ ] unsaved task\n" };

    EXPECT_EQ(search({ snapshot() }, "unsaved", current), (std::vector<SearchResult> {
                                                               document("Plans/a.md", "unsaved - [ ] words"),
                                                               task("unsaved task", "Plans/a.md", { { std::nullopt, 0 } },
                                                                   label("Plans/a.md")),
                                                           }));
    // a.md still holds these words on disk, but the unsaved text replaces them completely, so only
    // b.md is found.
    EXPECT_EQ(search({ snapshot() }, "saved text", current), (std::vector<SearchResult> { document("b.md", "saved text") }));
}

TEST_F(WorkspaceSearch, DocumentsOnlyLeavesOutFoldersAndTasks)
{
    write_at("Plans/a.md", task_line("plans task", "tsk_p"));
    // The folder and the task match as well and are both left out. The note is hit by its label
    // and has no snippet, since a task line is not visible text.
    EXPECT_EQ(search_documents({ snapshot() }, "plans"), (std::vector<SearchResult> { document("Plans/a.md") }));
}

TEST_F(WorkspaceSearch, SearchesSnapshotsInOrderAndSkipsOnesThatDoNotOpen)
{
    auto other = other_notebook("second");
    write(other.root() / "x.md", "shared word\n");
    write_at("y.md", "shared word\n");
    // Has the entries of a real notebook, and only its root is replaced. Were it not skipped, x.md
    // would have a chance to appear twice.
    Snapshot gone = other.scan().expect("scans");
    gone.root = scratch / "removed";

    // The results follow the order of the list, not the names: the second notebook comes first
    // because it is given first. Each label carries the name of its own notebook.
    auto results = search({ other.scan().expect("scans"), gone, snapshot() }, "word");
    EXPECT_EQ(results, (std::vector<SearchResult> {
                           { "second / x.md", SearchTarget::Document { other.root(), at("x.md") }, "shared word" },
                           document("y.md", "shared word"),
                       }));
}

} // namespace
