// Backlinks, preparing the patches of a move and committing them, on real
// notebook folders.
#include "tavrik_core/links/links.h"
#include "tavrik_core/links/rewrite.h"
#include "tavrik_core/session.h"

#include "tavrik_markdown/task_file.h"
#include "tavrik_storage/document.h"
#include "tavrik_testing/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace tavrik_core::links;
using tavrik_common::ErrorKind;
using tavrik_notebook::Notebook;
using tavrik_notebook::NotebookPath;
#include <algorithm>
#include <cstdio>

namespace fs = std::filesystem;

namespace {

// Gives each test a notebook folder on disk. File names passed to the helpers are relative to
// `root`. A test of a move writes its files, prepares the patches while the old path still exists,
// moves the file and only then commits.
class LinksNotebook : public tavrik_testing::TempFolder {
protected:
    // Opens the folder anew on each call.
    Notebook notebook() const { return Notebook::open(root).expect("test notebook"); }
    fs::path at(const std::string& relative) const { return root / relative; }
    void put(const std::string& relative, const std::string& text) const { write(at(relative), text); }
    std::string get(const std::string& relative) const { return read(at(relative)); }

    // A task file's text: its header for `id`, then `body`.
    static std::string task_text(const std::string& id, const std::string& body)
    {
        // Expected task texts go through the same serializer as the files put on disk, so a
        // comparison shows only what the link rewriting changed.
        auto record = tavrik_markdown::task_file::TaskFile::make(id, "Task", false);
        record.body = body;
        return tavrik_markdown::task_file::serialize_task_file(record).value();
    }

    // Prepares the patches for a move without moving anything; a test that commits has to do the
    // move itself in between. `from` and `to` are relative and are joined to the notebook's own
    // root here.
    std::vector<Patch> prepared(const std::string& from, const std::string& to, MovedNotes moved = MovedNotes::Patch)
    {
        auto book = notebook();
        // Calls `prepare_inner` because it takes the choice of whether moved notes get patches.
        return prepare_inner(book, book.root() / from, book.root() / to, moved).expect("prepared patches");
    }

    // Paths of the note patches and of the task patches, in order.
    static std::vector<std::string> targets(const std::vector<Patch>& patches)
    {
        // The order of the patches is kept, so comparing this list also checks the order in which
        // they were prepared.
        std::vector<std::string> out;
        for (const auto& patch : patches) {
            // This is the path the patch is meant for, which for a moved note is its new one;
            // `document.path()` still holds the old one.
            if (auto* note = std::get_if<Patch::Document>(&patch.change))
                out.push_back(note->path.as_path().string());
            else
                out.push_back("task " + std::get<Patch::TaskFile>(patch.change).id);
        }
        return out;
    }
};

// A text that is no valid notebook path makes `expect` fail, so a typo does not pass for a missing
// note.
NotebookPath path_of(const char* text) { return NotebookPath::make(text).expect("test path"); }

} // namespace

// Three files must stay out for different reasons: `b.md` links only to itself, `c.md` has a name
// in other case and an image, and `g.canvas` is not a note. The wiki link in `d.md` counts because
// it gives the extension, the one in `e.md` does not.
TEST_F(LinksNotebook, BacklinksAreTheNotesThatLinkToTheTarget)
{
    put("b.md", "[me](b.md)\n");
    put("a/z.md", "[b](../b.md)\n");
    put("c.md", "[upper](B.md) ![image](b.md)\n");
    put("d.md", "[[b.md]]\n");
    put("e.md", "[[b]]\n");
    put("f.md", "[r]\n\n[r]: b.md#part\n");
    put("g.canvas", "[b](b.md)");
    auto found = backlinks(notebook(), path_of("b.md"));
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, (std::vector<std::string> { "a/z.md", "d.md", "f.md" }));
}

// One note that cannot be read fails the whole call, so the caller never takes a list with a gap
// for a complete one. The byte 0xFF cannot occur in UTF-8.
TEST_F(LinksNotebook, BacklinksFailOnANoteThatIsNotText)
{
    put("a.md", "[b](b.md)\n");
    put("b.md", "x\n");
    put("c.md", "bad \xFF byte\n");
    auto found = backlinks(notebook(), path_of("b.md"));
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind, ErrorKind::InvalidData);
    EXPECT_NE(found.error().message.find("c.md"), std::string::npos) << found.error();
}

// A notebook large enough to be read by several threads: the same notes in
// the same order, and of two unreadable notes the one the scan meets first.
TEST_F(LinksNotebook, BacklinksOfManyNotesAsReadInScanOrder)
{
    put("target.md", "# T\n");
    std::vector<std::string> linking;
    // Every seventh note links, 215 of the 1500. As 5 and 7 share no factor, the linking notes are
    // spread over all five folders.
    for (int i = 0; i < 1500; ++i) {
        char name[32];
        // The longest name, such as `f4/n1499.md`, has 11 characters and fits the buffer. Zero
        // padding makes text order equal to number order within a folder.
        std::snprintf(name, sizeof name, "f%d/n%04d.md", i % 5, i);
        const bool links = i % 7 == 0;
        put(name, links ? "[t](../target.md)\n" : "plain\n");
        if (links)
            linking.push_back(name);
    }
    // The names were collected by number, which jumps between folders: `f0/n0000.md`,
    // `f2/n0007.md`, `f4/n0014.md`. The result is expected in path order.
    std::sort(linking.begin(), linking.end());
    auto found = backlinks(notebook(), path_of("target.md"));
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, linking);

    // Both names must be ones the loop wrote, so that they replace notes and add none: 301 % 5 is
    // 1 and 1499 % 5 is 4.
    put("f1/n0301.md", "bad \xFF byte\n");
    put("f4/n1499.md", "bad \xFF byte\n");
    std::string first_bad;
    // Which of the two comes first is asked of the scan itself, so the test does not depend on any
    // particular folder order.
    for (const auto& entry : notebook().scan().expect("scan").entries) {
        const std::string text = entry.path.as_path().string();
        if (text == "f1/n0301.md" || text == "f4/n1499.md") {
            first_bad = text;
            break;
        }
    }
    // Needed for the last check to mean anything: searching the message for an empty string would
    // succeed with any message.
    ASSERT_FALSE(first_bad.empty());
    found = backlinks(notebook(), path_of("target.md"));
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind, ErrorKind::InvalidData);
    EXPECT_NE(found.error().message.find(first_bad), std::string::npos) << found.error();
}

// Notes read one after another move down into folders, back up and across
// to siblings; each is found from its own folder, whatever its size.
TEST_F(LinksNotebook, BacklinksFromNotesAtEveryDepth)
{
    put("Cel.md", "# Cel\n");
    // The order makes neighbours go deeper, climb back and change branches. Spaces and letters
    // outside ASCII in the folder names must not disturb the resolving of links.
    const std::vector<std::string> folders = { "", "a/", "a/b/", "a/b/c/", "a/d/", "e f/", "e f/ż ó/", "g/" };
    std::vector<std::string> linking;
    for (int i = 0; i < 640; ++i) {
        // 640 notes over eight folders make 80 in each.
        const std::string& folder = folders[static_cast<std::size_t>(i) % folders.size()];
        const std::string name = folder + "n " + std::to_string(i) + ".md";
        // Each folder but the empty one ends in a slash, so the number of slashes is the number of
        // steps up: `a/b/c/` has 3 and needs `../../../Cel.md`.
        const auto depth = std::count(folder.begin(), folder.end(), '/');
        std::string up;
        for (long d = 0; d < depth; ++d)
            up += "../";
        std::string text;
        switch (i % 4) {
        case 0:
            text = "[cel](" + up + "Cel.md)\n";
            break;
        case 1:
            // Longer than any one read, the link at its very end.
            text = std::string(300'000, 'x') + "\n\n[cel](" + up + "Cel.md)\n";
            break;
        case 2:
            // The right name from the wrong folder.
            text = "[cel](Cel.md)\n";
            break;
        // Leaves the text empty, so empty files are read among the long ones and must count as
        // notes without links.
        default:
            break;
        }
        put(name, text);
        if (i % 4 == 0 || i % 4 == 1 || (i % 4 == 2 && depth == 0))
            linking.push_back(name);
    }
    std::sort(linking.begin(), linking.end());
    auto found = backlinks(notebook(), path_of("Cel.md"));
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, linking);
}

// The two notes link to each other, so the result also shows the direction: the notes that point
// at the target, not those the target points at.
TEST_F(LinksNotebook, SessionBacklinks)
{
    put("a/z.md", "[b](../b.md)\n");
    put("b.md", "[z](a/z.md)\n");
    auto full = tavrik_core::NotebookSession::open(root).expect("the notebook opens");
    auto found = full.backlinks(path_of("b.md"));
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, (std::vector<std::string> { "a/z.md" }));

    // The folder still holds `a/z.md` with its link, so an empty result can only come from the
    // session's narrower reach.
    auto single = tavrik_core::NotebookSession::open_file(at("b.md")).expect("the note opens");
    found = single.backlinks(path_of("b.md"));
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(found->empty()) << "a single-document session reaches no other note";
}

// Only links that resolve to the renamed note change. The `#s` suffix is kept, the web address
// ending in `a.md` is left alone, and `z.md` gets no patch since nothing in it changes.
TEST_F(LinksNotebook, PrepareARename)
{
    put("a.md", "# A\n");
    put("n.md", "See [l](a.md#s) and [w](https://example.com/a.md).\n");
    put("z.md", "[o](other.md)\n");
    put("sub/m.md", "[up](../a.md)\n");
    auto patches = prepared("a.md", "b.md");
    EXPECT_EQ(targets(patches), (std::vector<std::string> { "sub/m.md", "n.md" }));
    // A patch carries both sides: `document` is the note as it was read and `text` is what it
    // shall become. Commit needs the first to notice edits made in the meantime.
    auto& note = std::get<Patch::Document>(patches[1].change);
    EXPECT_EQ(note.document.path(), path_of("n.md"));
    EXPECT_EQ(note.document.text(), "See [l](a.md#s) and [w](https://example.com/a.md).\n");
    EXPECT_EQ(note.text, "See [l](b.md#s) and [w](https://example.com/a.md).\n");
}

// A move changes links in both directions. In the moved note `b.md` becomes `../Notes/b.md`, while
// `../Top.md` stays as it is because both folders lie one level below the root. The note left
// behind gets a link to the new place.
TEST_F(LinksNotebook, PrepareAMoveGivesTheMovedNoteItsNewPath)
{
    put("Notes/a.md", "[l](b.md) [t](../Top.md)\n");
    put("Notes/b.md", "[l](a.md)\n");
    put("Top.md", "top\n");
    fs::create_directories(at("Archive"));
    auto patches = prepared("Notes/a.md", "Archive/a.md");
    ASSERT_EQ(targets(patches), (std::vector<std::string> { "Archive/a.md", "Notes/b.md" }));
    auto& moved = std::get<Patch::Document>(patches[0].change);
    // The document keeps the path it was read from, since nothing has moved yet; only the patch's
    // own path is the new one.
    EXPECT_EQ(moved.document.path(), path_of("Notes/a.md"));
    EXPECT_EQ(moved.text, "[l](../Notes/b.md) [t](../Top.md)\n");
    EXPECT_EQ(std::get<Patch::Document>(patches[1].change).text, "[l](../Archive/a.md)\n");

    // Skipping the moved notes leaves only those that stay.
    EXPECT_EQ(targets(prepared("Notes/a.md", "Archive/a.md", MovedNotes::Skip)),
        (std::vector<std::string> { "Notes/b.md" }));
}

// The unreadable note is the probe. A move onto itself succeeds in spite of it, so no note can
// have been read, and the real rename below proves that the same note does make preparing fail.
TEST_F(LinksNotebook, PrepareFromEqualToReadsNothing)
{
    put("bad.md", "not \xFF text\n");
    put("a.md", "[a](a.md)\n");
    EXPECT_TRUE(prepared("a.md", "a.md").empty());
    auto book = notebook();
    auto failed = prepare(book, book.root() / "a.md", book.root() / "b.md");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::InvalidData);
}

TEST_F(LinksNotebook, PrepareTaskFiles)
{
    put("a.md", "a\n");
    // Links in a task file count from the folder the file is in, hence the two steps up to reach a
    // note at the root.
    put(".tavrik/tasks/tsk_one.md", task_text("tsk_one", "See [a](../../a.md).\n"));
    // The header's id does not match the file name, so this file gets no patch although its link
    // points at the renamed note.
    put(".tavrik/tasks/tsk_two.md", task_text("tsk_other", "See [a](../../a.md).\n"));
    // Text without a task header is passed over and does not make preparing fail.
    put(".tavrik/tasks/tsk_three.md", "not a task file [a](../../a.md)\n");
    put(".tavrik/tasks/tsk_four.md", task_text("tsk_four", "No links.\n"));
    auto patches = prepared("a.md", "b.md");
    ASSERT_EQ(targets(patches), (std::vector<std::string> { "task tsk_one" }));
    auto& task = std::get<Patch::TaskFile>(patches[0].change);
    EXPECT_EQ(task.path, notebook().root() / ".tavrik/tasks/tsk_one.md");
    // The complete old text, header included. Commit leaves the file alone if its content is no
    // longer this.
    EXPECT_EQ(task.expected, task_text("tsk_one", "See [a](../../a.md).\n"));
    EXPECT_EQ(task.text, task_text("tsk_one", "See [a](../../b.md).\n"));
}

TEST_F(LinksNotebook, PrepareRefusesAnUnusableTaskDirectory)
{
    put("n.md", "[a](a.md)\n");
    put("a.md", "a\n");
    {
        SCOPED_TRACE("no hidden folder: note patches only");
        EXPECT_EQ(targets(prepared("a.md", "b.md")), (std::vector<std::string> { "n.md" }));
    }
    // A lambda without a result can use ASSERT, but a failed one leaves only the lambda and the
    // test goes on.
    auto expect_refused = [&](const char* what) {
        SCOPED_TRACE(what);
        auto book = notebook();
        auto failed = prepare(book, book.root() / "a.md", book.root() / "b.md");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, ErrorKind::Other);
        EXPECT_EQ(failed.error().message, "Invalid task directory");
    };
    put(".tavrik", "a plain file");
    expect_refused("hidden folder is a file");
    // The plain file has to go before a folder of the same name can be made.
    fs::remove(at(".tavrik"));
    fs::create_directories(at("elsewhere"));
    fs::create_directories(at(".tavrik"));
    // The link leads to a real folder inside the same notebook and is refused all the same, so
    // being a link is enough.
    fs::create_directory_symlink(at("elsewhere"), at(".tavrik/tasks"));
    expect_refused("tasks folder is a link");
}

TEST_F(LinksNotebook, PrepareRefusesAFileItCannotReadAndNamesIt)
{
    put("a.md", "a\n");
    put("n.md", "[a](a.md)\n");
    struct Case {
        const char* what;
        const char* file;
        std::string bytes;
        std::string message;
    };
    // In Latin-1 text the byte 0xE9 stands alone, while UTF-8 takes it for the start of a longer
    // sequence. It follows `caf`, hence index 3 in the message. The task path is built with
    // `fs::path` to get the platform's separators.
    const Case cases[] = {
        { "a note that is not UTF-8", "Old/Latin.md", "caf\xe9 [a](a.md)\n",
            "Old/Latin.md: Document must be UTF-8: invalid utf-8 sequence of 1 bytes from index 3" },
        { "a task file that is not UTF-8", ".tavrik/tasks/tsk_latin.md", "caf\xe9\n",
            (fs::path(".tavrik") / "tasks" / "tsk_latin.md").string() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(c.file, c.bytes);
        auto book = notebook();
        auto failed = prepare(book, book.root() / "a.md", book.root() / "b.md");
        ASSERT_FALSE(failed);
        EXPECT_NE(failed.error().message.find(c.message), std::string::npos) << failed.error().message;
        // A refused file must keep its bytes.
        EXPECT_EQ(get(c.file), c.bytes);
        // Each case has to meet only its own bad file, or the next one could fail with this one's
        // message.
        fs::remove(at(c.file));
    }
}

TEST_F(LinksNotebook, CommitWritesEveryPatch)
{
    put("a.md", "a\n");
    put("n.md", "[l](a.md)\n");
    put(".tavrik/tasks/tsk_one.md", task_text("tsk_one", "[a](../../a.md)\n"));
    auto patches = prepared("a.md", "b.md");
    auto book = notebook();
    // The patches were made while `a.md` still had its old name; commit expects the move to have
    // happened and writes only the links.
    ASSERT_TRUE(book.rename(path_of("a.md"), "b.md"));
    // No value means that there is nothing to warn about.
    EXPECT_EQ(commit(book, std::move(patches)), std::nullopt);
    EXPECT_EQ(get("n.md"), "[l](b.md)\n");
    EXPECT_EQ(get(".tavrik/tasks/tsk_one.md"), task_text("tsk_one", "[a](../../b.md)\n"));
    EXPECT_FALSE(names_in(at(".tavrik/task-history")).empty()) << "the task file's old text is archived";
    std::set<std::string> tasks = names_in(at(".tavrik/tasks"));
    EXPECT_EQ(tasks, (std::set<std::string> { "tsk_one.md" })) << "no temporary file is left";
}

TEST_F(LinksNotebook, CommitMovesTheRewrittenNote)
{
    put("Notes/a.md", "[l](b.md)\n");
    put("Notes/b.md", "b\n");
    // The target folder must exist, as `move_entry` is given a folder to move into and not a new
    // path.
    fs::create_directories(at("Archive"));
    auto patches = prepared("Notes/a.md", "Archive/a.md");
    auto book = notebook();
    ASSERT_TRUE(book.move_entry(path_of("Notes/a.md"), path_of("Archive")));
    EXPECT_EQ(commit(book, std::move(patches)), std::nullopt);
    EXPECT_EQ(get("Archive/a.md"), "[l](../Notes/b.md)\n");
    // The patch's document still names the old path, so this makes sure that commit did not write
    // the note there again.
    EXPECT_FALSE(fs::exists(at("Notes/a.md")));
}

// Notes and task files are treated differently. An edit on another line of a note is merged with
// the new link, and one on the link's own line is a conflict. A task file is not merged: any
// change since preparing leaves it as it is.
TEST_F(LinksNotebook, CommitMergesAndReportsWhatItCouldNotWrite)
{
    put("a.md", "a\n");
    put("merged.md", "first [l](a.md)\nsecond\nthird\n");
    put("clash.md", "only [l](a.md)\n");
    put(".tavrik/tasks/tsk_one.md", task_text("tsk_one", "[a](../../a.md)\n"));
    auto patches = prepared("a.md", "b.md");
    auto book = notebook();
    ASSERT_TRUE(book.rename(path_of("a.md"), "b.md"));

    // Between the phases, edits made elsewhere:
    put("merged.md", "first [l](a.md)\nsecond\nthird, edited\n");
    // This edit is on the same line as the link, so there is no way to keep both sides, and the
    // version on disk must win.
    put("clash.md", "only [l](a.md) edited\n");
    std::string hand_edit = task_text("tsk_one", "[a](../../a.md) by hand\n");
    put(".tavrik/tasks/tsk_one.md", hand_edit);

    auto warning = commit(book, std::move(patches));
    std::string task_path = (book.root() / ".tavrik/tasks/tsk_one.md").string();
    // All failures are joined into one text, notes before tasks, separated by `; `. The wording
    // starts with success because the move itself stands and the other patches are still written.
    EXPECT_EQ(warning,
        "Moved successfully; some links could not be updated: "
        "clash.md changed outside Tavrik. Reload it before saving.; "
            + task_path + ": Task changed outside Tavrik");
    EXPECT_EQ(get("merged.md"), "first [l](b.md)\nsecond\nthird, edited\n");
    EXPECT_EQ(get("clash.md"), "only [l](a.md) edited\n");
    EXPECT_EQ(get(".tavrik/tasks/tsk_one.md"), hand_edit);
}

// A folder now has the task file's name. This must be reported like any other outside change and
// must not end the commit with an error.
TEST_F(LinksNotebook, CommitLeavesATaskFileThatIsNoLongerAFile)
{
    put("a.md", "a\n");
    put(".tavrik/tasks/tsk_one.md", task_text("tsk_one", "[a](../../a.md)\n"));
    auto patches = prepared("a.md", "b.md");
    fs::remove(at(".tavrik/tasks/tsk_one.md"));
    fs::create_directories(at(".tavrik/tasks/tsk_one.md"));
    auto warning = commit(notebook(), std::move(patches));
    // Has to hold before the warning is dereferenced below.
    ASSERT_TRUE(warning);
    EXPECT_EQ(*warning, std::string(WARNING_PREFIX) + (notebook().root() / ".tavrik/tasks/tsk_one.md").string()
            + ": Task changed outside Tavrik");
}
