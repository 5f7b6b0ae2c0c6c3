// Moving documents and folders between notebooks, on real folders.
#include "fixture.h"

#include "tavrik_core/canvas/board.h"
#include "tavrik_core/links/rewrite.h"
#include "tavrik_core/transfer.h"

#include "tavrik_notebook/notebook.h"
#include "tavrik_platform/fault_injection.h"
#include "tavrik_platform/fs.h"
#include "tavrik_storage/document.h"
#include "tavrik_storage/recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <fstream>
#include <set>

namespace tavrik_core::transfer {
namespace {

using tavrik_common::Error;
using tavrik_common::ErrorKind;
using tavrik_notebook::Notebook;
using tavrik_platform::FaultPoint;
using tavrik_platform::ScopedFault;
using testing::files_of;
using testing::image;
using testing::task_line;
using FileTree = testing::Tree;
using testing::tree_of;
namespace fs = std::filesystem;

// Moves notes, canvases and folders between two notebooks on a real disk and compares the folder
// trees before and after. A test that expects a failure fills `source` and `destination`, calls
// remember(), runs the move, and then lets expect_unchanged() compare the disk with the snapshots.
// remember() therefore has to come after the last setup write and before the move. Tests that need
// trouble in the middle of a move arm a ScopedFault, which runs a callback or returns an errno at
// a chosen kind of filesystem operation. The others check the report, contents, permissions and
// times of a move that succeeded.
class Move : public testing::TwoNotebooks {
protected:
    // Both notebooks as they are now, for checking that a failed move left
    // them so.
    void remember()
    {
        // The snapshot belongs to the folders `source` and `destination` name right now, so a test
        // that calls use() again must also call remember() again.
        source_before = tree_of(source);
        destination_before = tree_of(destination);
    }
    // The source is exactly as before; the destination too, except for
    // folders made for carried files, which may stay empty.
    void expect_unchanged() const
    {
        // Folders count in this comparison, so even an empty folder left under ".tavrik" in the
        // source fails it.
        EXPECT_EQ(tree_of(source), source_before);
        FileTree now = tree_of(destination);
        EXPECT_EQ(files_of(now), files_of(destination_before));
        for (const auto& [path, content] : now) {
            // A new ".tavrik/images" passes by its prefix, while a new "Inbox" fails. The prefix
            // also lets a staging folder at the top level through, which is why the next check is
            // needed.
            EXPECT_TRUE(destination_before.contains(path) || path.starts_with(".tavrik")) << "left behind: " << path;
            // Searches the whole path, because staging happens inside the folder moved into:
            // "Inbox/.tavrik-transfer-x" must be caught as well as one at the root.
            EXPECT_EQ(path.find(".tavrik-transfer-"), std::string::npos) << "staging left: " << path;
        }
    }
    // An empty `message` means that only the kind is checked.
    static void expect_error(const Result<TransferReport>& result, ErrorKind kind, std::string_view message)
    {
        // On an unexpected success this leaves only the helper, before error() is read from a
        // result that has none. The calling test carries on.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, kind);
        if (!message.empty()) {
            EXPECT_EQ(result.error().message, message);
        }
    }

    // What expect_unchanged() demands of the source. A test that edits the source during the move
    // must make the same edit here.
    FileTree source_before;
    FileTree destination_before;
};

// The note goes one folder deeper, from the root into "Inbox", so its reference to the image has
// to change along with the file's place.
TEST_F(Move, TopLevelNoteCarriesItsManagedImage)
{
    put(source / "Trip.md", "# Trip\n\n" + image("beach", ".tavrik/images/image-1.png") + "\n");
    put(source / ".tavrik" / "images" / "image-1.png", "png bytes");
    fs::create_directories(destination / "Inbox");

    auto report = move("Trip.md", "Inbox");
    ASSERT_TRUE(report) << report.error();
    // The fields in order are the new path in the destination, whether the entry was a document,
    // and the warning, here none.
    EXPECT_EQ(*report, (TransferReport { NotebookPath::make("Inbox/Trip.md").value(), true, std::nullopt }));
    // Seen from "Inbox" the images folder is one level up, so ".tavrik/images/image-1.png" gains a
    // "../".
    EXPECT_EQ(read(destination / "Inbox" / "Trip.md"), "# Trip\n\n" + image("beach", "../.tavrik/images/image-1.png") + "\n");
    EXPECT_EQ(read(destination / ".tavrik" / "images" / "image-1.png"), "png bytes");
    EXPECT_FALSE(exists(source / "Trip.md"));
    // A managed image is copied, not moved: the source keeps its own.
    EXPECT_EQ(read(source / ".tavrik" / "images" / "image-1.png"), "png bytes");
    // The exact set of names also shows that no staging folder stayed beside the note.
    EXPECT_EQ(names_in(destination / "Inbox"), (std::set<std::string> { "Trip.md" }));
}

// The picture lies inside the moved folder and travels with it, so the relative reference still
// holds and the note's text must stay the same to the byte.
TEST_F(Move, FolderWithAPictureBesideItsNoteCarriesNothing)
{
    const std::string note = "Look: " + image("pic", "pic.png") + "\n";
    put(source / "Trip" / "Day 1.md", note);
    put(source / "Trip" / "pic.png", "pic");
    // A mode unlike the usual 0644, so that a copy made with default permissions would be noticed.
    fs::permissions(source / "Trip" / "pic.png", fs::perms(0640));

    auto report = move("Trip");
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(*report, (TransferReport { NotebookPath::make("Trip").value(), false, std::nullopt }));
    // Comparing the whole tree proves that no ".tavrik" folder was made for a move that had
    // nothing to carry.
    EXPECT_EQ(tree_of(destination), (FileTree { { "Trip", "<dir>" }, { "Trip/Day 1.md", note }, { "Trip/pic.png", "pic" } }));
    EXPECT_EQ(fs::status(destination / "Trip" / "pic.png").permissions(), fs::perms(0640));
    EXPECT_FALSE(exists(source / "Trip"));
}

// Covers three kinds of link at once: between two notes that both move, from a moved note to one
// that stays, and from a note that stays to a moved one.
TEST_F(Move, LinksToNotesFollowTheMove)
{
    put(source / "Projects" / "Plan.md", "[notes](Notes.md) and [home](../Home.md)\n");
    put(source / "Projects" / "Notes.md", "Back to [plan](Plan.md).\n");
    put(source / "Home.md", "See [plan](Projects/Plan.md).\n");
    // Plan.md needs its link to Home.md rewritten, so the move has to change the text of a note
    // whose mode forbids writing.
    fs::permissions(source / "Projects" / "Plan.md", fs::perms(0444));
    fs::create_directories(destination / "Work");

    auto report = move("Projects", "Work");
    ASSERT_TRUE(report) << report.error();
    // Inside the moved folder links stay as they were; links out of it and
    // into it are recomputed across the two notebooks.
    EXPECT_EQ(read(destination / "Work" / "Projects" / "Notes.md"), "Back to [plan](Plan.md).\n");
    // From "Work/Projects" three steps up lead through "Work" and the destination notebook to the
    // folder holding both notebooks, and from there down to "source/Home.md".
    EXPECT_EQ(read(destination / "Work" / "Projects" / "Plan.md"), "[notes](Notes.md) and [home](../../../source/Home.md)\n");
    // Rewritten, a read-only note stays read-only.
    EXPECT_EQ(fs::status(destination / "Work" / "Projects" / "Plan.md").permissions(), fs::perms(0444));
    // Home.md did not move, yet its text changes: the link now leaves the source notebook for its
    // neighbour.
    EXPECT_EQ(read(source / "Home.md"), "See [plan](../destination/Work/Projects/Plan.md).\n");
}

TEST_F(Move, BrokenReferencesEndTheMoveBeforeAnythingIsWritten)
{
    struct Case {
        const char* destination;
        ErrorKind kind;
        const char* message;
    };
    // Destinations resolve from "Trip", where the note lies. The first names nothing, the second a
    // folder that moves along, the third the managed images folder itself instead of a file in it.
    const Case cases[] = {
        { "missing.png", ErrorKind::NotFound, "" },
        { "Sub", ErrorKind::InvalidInput, "Referenced image is not a file" },
        { "../.tavrik/images", ErrorKind::InvalidInput, "Referenced image is not a file" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        // Only the source is rebuilt for each case. The destination can be reused because
        // expect_unchanged() has just shown that the refused move left no files there.
        fs::remove_all(source);
        fs::create_directories(source / "Trip" / "Sub");
        // The note also names a valid task, so there is something the move could carry by mistake
        // before it finds the broken reference.
        put(source / "Trip" / "Day.md", image("x", c.destination) + "\n" + task_line("Pack", "tsk_a"));
        put_task(source, "tsk_a", "Pack");
        put(source / ".tavrik" / "images" / "image-1.png", "png");
        remember();
        expect_error(move("Trip"), c.kind, c.message);
        expect_unchanged();
    }
}

// Both halves run in the same two notebooks: first a refusal over an image with the same name and
// other bytes, then a move that succeeds once the bytes agree.
TEST_F(Move, AnImageAlreadyInTheDestination)
{
    put(source / "Day.md", image("x", ".tavrik/images/image-1.png") + "\n" + task_line("Pack", "tsk_a"));
    put_task(source, "tsk_a", "Pack");
    put(source / ".tavrik" / "images" / "image-1.png", "png");

    // Different bytes: the carried task file written before it goes again.
    put(destination / ".tavrik" / "images" / "image-1.png", "another png");
    // Taken after the conflicting image is in place, so that image is part of what must survive.
    remember();
    expect_error(move("Day.md"), ErrorKind::AlreadyExists, "Image .tavrik/images/image-1.png already exists in destination");
    expect_unchanged();
    EXPECT_TRUE(exists(source / "Day.md"));

    // Equal bytes: the image is simply used.
    put(destination / ".tavrik" / "images" / "image-1.png", "png");
    // Repeats the move that was just refused, so it also shows that a rolled back move can be
    // tried again.
    auto report = move("Day.md");
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(read(destination / ".tavrik" / "images" / "image-1.png"), "png");
    EXPECT_TRUE(exists(destination / ".tavrik" / "tasks" / "tsk_a.md"));
}

// Runs each row in its own pair of notebooks, and checks after the refusal that neither of them
// has changed.
TEST_F(Move, RefusalsLeaveBothNotebooksUnchanged)
{
    struct Case {
        const char* name;
        // Runs once Note.md and Existing.md are in place, and before the snapshots are taken.
        std::function<void(const fs::path& source, const fs::path& destination)> setup;
        // Relative to the test folder.
        fs::path source_notebook;
        const char* entry;
        // May name a folder inside the other notebook, such as "source/Inner", which is how the
        // rows build nested notebooks.
        fs::path destination_notebook;
        const char* folder;
        ErrorKind kind;
        // A std::string, unlike the other texts here, because one row builds its message from
        // NAME_MESSAGE.
        std::string message;
    };
    const auto nothing = [](const fs::path&, const fs::path&) {};
    // Rows with an empty message check the kind alone. The nested rows come in both directions,
    // since either notebook may contain the other.
    const Case cases[] = {
        { "same notebook", nothing, "source", "Note.md", "source", "", ErrorKind::InvalidInput,
            "Choose a separate destination notebook" },
        { "destination inside source", [](auto& s, auto&) { fs::create_directories(s / "Inner"); }, "source",
            "Note.md", "source/Inner", "", ErrorKind::InvalidInput, "Choose a separate destination notebook" },
        { "source inside destination", [](auto&, auto& d) { fs::create_directories(d / "Inner"); },
            "destination/Inner", "Note.md", "destination", "", ErrorKind::InvalidInput,
            "Choose a separate destination notebook" },
        { "root", nothing, "source", "", "destination", "", ErrorKind::InvalidInput, "Cannot move notebook root" },
        { "link", [](auto& s, auto&) { fs::create_symlink(s / "Note.md", s / "Link.md"); }, "source", "Link.md",
            "destination", "", ErrorKind::InvalidInput, "Select a document or folder" },
        { "not a document", [](auto& s, auto&) { write(s / "notes.txt", "x"); }, "source", "notes.txt",
            "destination", "", ErrorKind::InvalidInput, "Select a document or folder" },
        { "missing entry", nothing, "source", "Gone.md", "destination", "", ErrorKind::NotFound, "" },
        { "missing folder", nothing, "source", "Note.md", "destination", "Gone", ErrorKind::NotFound, "" },
        { "folder is a file", [](auto&, auto& d) { write(d / "File.md", "x"); }, "source", "Note.md",
            "destination", "File.md", ErrorKind::NotADirectory, "Select a folder" },
        { "target exists", [](auto&, auto& d) { write(d / "Note.md", "mine"); }, "source", "Note.md",
            "destination", "", ErrorKind::AlreadyExists, "Destination already exists" },
        { "link inside the entry",
            [](auto& s, auto&) {
                write(s / "Trip" / "Day.md", "x");
                // The link's target is a real note, so the refusal comes from the link itself and
                // not from a missing target.
                fs::create_symlink(s / "Note.md", s / "Trip" / "Link.md");
            },
            "source", "Trip", "destination", "", ErrorKind::InvalidInput, "Cannot transfer symlinks" },
        { "hidden note in the folder", [](auto& s, auto&) { write(s / "Trip" / ".draft.md", "x"); }, "source",
            "Trip", "destination", "", ErrorKind::InvalidInput, std::string(tavrik_notebook::path::NAME_MESSAGE) },
        { "invalid task id", [](auto& s, auto&) { write(s / "Trip" / "Day.md", task_line("Pack", "tsk_a-b")); },
            "source", "Trip", "destination", "", ErrorKind::InvalidInput, "Invalid task ID" },
        { "not UTF-8", [](auto& s, auto&) { write(s / "Trip" / "Day.md", "\xff"); }, "source", "Trip",
            "destination", "", ErrorKind::InvalidData, "" },
        { "bad canvas", [](auto& s, auto&) { write(s / "Trip" / "Board.canvas", "{}"); }, "source", "Trip",
            "destination", "", ErrorKind::InvalidData, "" },
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new folder, because its setup would otherwise stay on disk and change
        // the result of the rows after it.
        const fs::path base = root / ("run-" + std::to_string(run++));
        use(base);
        put(source / "Note.md", "Hello\n");
        put(destination / "Existing.md", "There\n");
        c.setup(source, destination);
        remember();
        // Calls move_entry() directly, since move() passes the fixture's own two notebooks and
        // some rows need another pair.
        auto result = move_entry(base / c.source_notebook, NotebookPath::make(c.entry).value(),
            base / c.destination_notebook, NotebookPath::make(c.folder).value());
        expect_error(result, c.kind, c.message);
        // The snapshots cover the whole of both folders, so a notebook nested in one of them is
        // checked too.
        expect_unchanged();
    }
}

// Both notes name "tsk_pack", and its file must be carried once without the second mention being
// taken for a conflict. The file names a further task, and that one another, so the move has to
// follow the chain: pack, socks, darn.
TEST_F(Move, TaskFilesAreCarriedOnce)
{
    // "tsk_gone" has no file in the source. That must neither stop the move nor cause a warning.
    put(source / "Trip" / "Day 1.md", task_line("Pack", "tsk_pack") + task_line("Gone", "tsk_gone"));
    put(source / "Trip" / "Day 2.md", task_line("Pack", "tsk_pack") + task_line("Book", "tsk_book"));
    // Subtasks in a task's body bring their own files, and theirs.
    put_task(source, "tsk_pack", "Pack", task_line("Socks", "tsk_socks"));
    // The image is named from the folder of the task file, so "../images/image-1.png" leads from
    // ".tavrik/tasks" to ".tavrik/images".
    put_task(source, "tsk_socks", "Socks", "Wool, see " + image("s", "../images/image-1.png") + "\n"
            + task_line("Darn", "tsk_darn"));
    put_task(source, "tsk_darn", "Darn");
    put_task(source, "tsk_book", "Book");
    put(source / ".tavrik" / "images" / "image-1.png", "png");
    // No moved note names this task, so its file must not appear in the destination.
    put_task(source, "tsk_unrelated", "Other");
    // Keys are relative to the tasks folder, for example "tsk_pack.md", which lets the loop below
    // look files up by bare name.
    const FileTree source_tasks = tree_of(source / ".tavrik" / "tasks");

    auto report = move("Trip");
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->warning, std::nullopt);
    EXPECT_EQ(names_in(destination / ".tavrik" / "tasks"),
        (std::set<std::string> { "tsk_book.md", "tsk_darn.md", "tsk_pack.md", "tsk_socks.md" }));
    // Task files arrive byte for byte: they sit at the same depth in both notebooks, so the image
    // reference in "tsk_socks" needs no rewriting.
    for (const char* name : { "tsk_book.md", "tsk_darn.md", "tsk_pack.md", "tsk_socks.md" })
        EXPECT_EQ(read(destination / ".tavrik" / "tasks" / name), source_tasks.at(name)) << name;
    EXPECT_EQ(read(destination / ".tavrik" / "images" / "image-1.png"), "png");
    // Task files are copied, so the source still has its full set.
    EXPECT_EQ(tree_of(source / ".tavrik" / "tasks"), source_tasks);
}

TEST_F(Move, TaskFileFailures)
{
    struct Case {
        const char* name;
        std::function<void(Move&)> setup;
        ErrorKind kind;
        const char* message;
    };
    // In the first row the file is named tsk_a.md while its header says "tsk_other". In the second
    // both notebooks hold a file for the same id with different titles.
    const Case cases[] = {
        { "another id inside", [](auto& t) { t.put_task(t.source, "tsk_a", "A", {}, "tsk_other"); },
            ErrorKind::InvalidInput, "Invalid task file" },
        { "already in the destination",
            [](auto& t) {
                t.put_task(t.source, "tsk_a", "A");
                t.put_task(t.destination, "tsk_a", "Theirs");
            },
            ErrorKind::AlreadyExists, "Task tsk_a already exists in destination" },
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use(root / ("run-" + std::to_string(run++)));
        // "tsk_b" is valid in both cases, so a move that carried it before failing on "tsk_a" has
        // to take it back.
        put(source / "Day.md", task_line("A", "tsk_a") + task_line("B", "tsk_b"));
        put_task(source, "tsk_b", "B");
        c.setup(*this);
        // Has to follow the setup, or the files it wrote would count as changes made by the move.
        remember();
        expect_error(move("Day.md"), c.kind, c.message);
        expect_unchanged();
    }
}

TEST_F(Move, CanvasCarriesItsImagesAndTasks)
{
    canvas::Board board;
    auto picture = canvas::Node::make(canvas::NodeKind::Image, 0, 0);
    // The name contains a space, and the canvas stores it as it is, without the brackets or
    // escapes a Markdown destination would need.
    picture.image = ".tavrik/images/photo 1.png";
    auto task = canvas::Node::make(canvas::NodeKind::Task, 0, 200);
    task.task_id = "tsk_card";
    board.nodes = { picture, task };
    const std::string text = board.encode().value();
    put(source / "Board.canvas", text);
    put(source / ".tavrik" / "images" / "photo 1.png", "photo");
    put_task(source, "tsk_card", "Card");
    fs::create_directories(destination / "Boards");

    // The board goes one folder deeper, the same step that makes a note's image reference gain a
    // "../".
    auto report = move("Board.canvas", "Boards");
    ASSERT_TRUE(report) << report.error();
    EXPECT_TRUE(report->is_document);
    // A card names its image from the notebook root, wherever the board is.
    EXPECT_EQ(read(destination / "Boards" / "Board.canvas"), text);
    EXPECT_EQ(read(destination / ".tavrik" / "images" / "photo 1.png"), "photo");
    EXPECT_TRUE(exists(destination / ".tavrik" / "tasks" / "tsk_card.md"));
}

// An edit that arrives before the copy gets its final name must end the move, or the destination
// would receive text that is already out of date.
TEST_F(Move, ASourceEditedBeforeTheRenameIsNotMoved)
{
    put(source / "Day.md", image("x", ".tavrik/images/image-1.png") + "\n" + task_line("Pack", "tsk_a"));
    put_task(source, "tsk_a", "Pack");
    put(source / ".tavrik" / "images" / "image-1.png", "png");
    put(destination / "Existing.md", "There\n");
    remember();

    // Edits come at two moments: while the copy is being staged (its first
    // flush) and once the carried task file has been written (the first
    // rename).
    for (FaultPoint point : { FaultPoint::Sync, FaultPoint::Rename }) {
        bool edited = false;
        // Returning 0 lets the operation go ahead, so the edit is the only disturbance and the
        // error has to come from the move's own check of the source.
        ScopedFault edit(point, [&] {
            // The callback runs at later operations of the same kind too, and a second edit would
            // no longer match the one line added to the snapshot.
            if (!edited) {
                edited = true;
                std::ofstream(source / "Day.md", std::ios::app) << "edited\n";
            }
            return 0;
        });
        expect_error(move("Day.md"), ErrorKind::Other, "Source changed during transfer");
        // Makes sure that the chosen moment was really reached in this round.
        ASSERT_TRUE(edited);
        // The edit itself must survive the rollback. The next round starts from this text, so
        // after both rounds Day.md ends in two "edited" lines.
        source_before["Day.md"] += "edited\n";
        expect_unchanged();
    }
}

TEST_F(Move, AFileAddedAfterTheRenameKeepsBothCopies)
{
    put(source / "Trip" / "Day.md", "Day\n");
    // The first flush after the rename is the destination folder's.
    bool added = false;
    // Earlier flushes pass untouched: "Trip" does not exist under its final name until the staged
    // copy has been renamed.
    ScopedFault add(FaultPoint::Sync, [&] {
        if (!added && exists(destination / "Trip")) {
            added = true;
            write(source / "Trip" / "Late.md", "late\n");
        }
        return 0;
    });
    auto report = move("Trip");
    ASSERT_TRUE(report) << report.error();
    // The report is still a success, because the copy is complete. Only the removal of the
    // original was given up.
    EXPECT_EQ(report->warning, std::string(NOT_REMOVED) + std::string(SOURCE_RETAINED));
    // The whole original folder stays, Day.md included, and not just the late file.
    EXPECT_EQ(tree_of(source / "Trip"), (FileTree { { "Day.md", "Day\n" }, { "Late.md", "late\n" } }));
    // Late.md never reached the destination, so removing the source folder would have lost it.
    EXPECT_EQ(tree_of(destination), (FileTree { { "Trip", "<dir>" }, { "Trip/Day.md", "Day\n" } }));
}

TEST_F(Move, WarningsComeOneALineInTheirOrder)
{
    put(source / "Trip" / "Day.md", "Day\n");
    put(source / "Home.md", "See [day](Trip/Day.md).\n");
    // After the rename: a file joins the source folder, and the note whose
    // link is to follow the move is edited on that very line.
    bool edited = false;
    // One callback makes both edits, so the removal and the link update each find their file
    // changed within the same move.
    ScopedFault edit(FaultPoint::Sync, [&] {
        if (!edited && exists(destination / "Trip")) {
            edited = true;
            write(source / "Trip" / "Late.md", "late\n");
            write(source / "Home.md", "See [day](Trip/Day.md) today.\n");
        }
        return 0;
    });
    auto report = move("Trip");
    ASSERT_TRUE(report) << report.error();
    ASSERT_TRUE(report->warning);
    const std::string removal = std::string(NOT_REMOVED) + std::string(SOURCE_RETAINED) + "\n";
    // The warning about the source comes first and the one about links starts on the next line.
    EXPECT_TRUE(report->warning->starts_with(removal + std::string(links::WARNING_PREFIX))) << *report->warning;
    // One line break for two warnings: it stands between them, and none follows the last.
    EXPECT_EQ(std::count(report->warning->begin(), report->warning->end(), '\n'), 1);
    // The newer text wins: the line is left as edited and its link is not redirected.
    EXPECT_EQ(read(source / "Home.md"), "See [day](Trip/Day.md) today.\n");
}

TEST_F(Move, VersionsFollowWithTheirTimes)
{
    put(source / "Trip" / "Day.md", "one\n");
    auto notebook = Notebook::open(source).value();
    // "Trip" lands at the root of the destination, so this one path finds the note's history in
    // both notebooks.
    const auto path = NotebookPath::make("Trip/Day.md").value();
    auto document = tavrik_storage::OpenDocument::read(notebook, path).value();
    ASSERT_TRUE(document.save(notebook, "two\n"));
    // The note began as "one" and was saved twice, which leaves two older versions beside the
    // current text.
    ASSERT_TRUE(document.save(notebook, "three\n"));
    auto old_versions = tavrik_storage::recovery::versions(notebook, path).value();
    ASSERT_EQ(old_versions.size(), 2u);

    auto report = move("Trip");
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->warning, std::nullopt);
    auto moved = tavrik_storage::recovery::versions(Notebook::open(destination).value(), path).value();
    ASSERT_EQ(moved.size(), 2u);
    for (std::size_t i = 0; i < moved.size(); ++i) {
        // Pairs the versions by index, so their order must be the same in both notebooks.
        EXPECT_EQ(read(moved[i]), read(old_versions[i]));
        // Compares to the nanosecond, so versions that took the time of the copying would fail.
        EXPECT_EQ(tavrik_platform::status_no_follow(moved[i])->modified_ns,
            tavrik_platform::status_no_follow(old_versions[i])->modified_ns);
    }
    // The source keeps its history.
    EXPECT_EQ(tavrik_storage::recovery::versions(notebook, path).value(), old_versions);
}

// A failing flush at any point before the rename ends the move with the
// rollback, the source untouched; one after the rename keeps the source.
TEST_F(Move, AFailingFlushNeverCostsTheSource)
{
    // Needed anew for each round, since each runs in its own folder and the last one really moves
    // the entry.
    auto fill = [this] {
        put(source / "Trip" / "Day.md", image("x", "../.tavrik/images/image-1.png") + "\n" + task_line("Pack", "tsk_a"));
        put(source / "Trip" / "Photos" / "pic.png", "pic");
        put_task(source, "tsk_a", "Pack");
        put(source / ".tavrik" / "images" / "image-1.png", "png");
        fs::create_directories(destination / "Inbox");
    };
    // Also the number of flushes before the rename: with 13 of them, skips 0 to 12 fail the move
    // and skip 13 hits the first flush after it.
    int failed_before_rename = 0;
    // Has no end condition of its own. It moves the failure one flush later each round until the
    // move succeeds.
    for (int skip = 0;; ++skip) {
        SCOPED_TRACE("flushes before the failing one: " + std::to_string(skip));
        ASSERT_LT(skip, 100) << "the move never got past its flushes";
        use(root / ("run-" + std::to_string(skip)));
        fill();
        remember();
        // Armed only after fill() and remember(), so flushes made by the setup are not counted.
        ScopedFault failing(FaultPoint::Sync, EIO, skip);
        auto result = move("Trip", "Inbox");
        if (!result) {
            EXPECT_EQ(result.error(), Error::from_errno(EIO));
            expect_unchanged();
            ++failed_before_rename;
            continue;
        }
        // The first flush after the rename failed: the new copy may not be
        // on disk, so the original stays.
        ASSERT_TRUE(result->warning);
        EXPECT_TRUE(result->warning->starts_with(std::string(NOT_REMOVED) + Error::from_errno(EIO).message))
            << *result->warning;
        EXPECT_EQ(tree_of(source), source_before);
        // The three entries are "Day.md", "Photos" and "Photos/pic.png", so the copy is complete.
        EXPECT_EQ(tree_of(destination / "Inbox" / "Trip").size(), 3u);
        break;
    }
    // Four files written (two staged, one of them rewritten, a task file
    // and an image carried) and eight folders that gained names: the
    // destination folder, the staging folder, the two staged folders, and
    // ".tavrik", "tasks" and "images" with the notebook root above them;
    // and the record of the move, written before the carried files.
    EXPECT_EQ(failed_before_rename, 4 + 8 + 1);
}

// Fails each kind of operation at its first four occurrences, which stops the move at different
// stages, and expects the same clean-up each time.
TEST_F(Move, TheStagingFolderGoesOnEveryReturn)
{
    int run = 0;
    for (FaultPoint point : { FaultPoint::Create, FaultPoint::Write, FaultPoint::MakeDirectory, FaultPoint::Rename }) {
        for (int skip = 0; skip < 4; ++skip) {
            SCOPED_TRACE(std::to_string(static_cast<int>(point)) + " after " + std::to_string(skip));
            use(root / ("run-" + std::to_string(run++)));
            put(source / "Trip" / "Day.md", image("x", "../.tavrik/images/image-1.png") + "\n" + task_line("Pack", "tsk_a"));
            put_task(source, "tsk_a", "Pack");
            put(source / ".tavrik" / "images" / "image-1.png", "png");
            remember();
            ScopedFault failing(point, ENOSPC, skip);
            auto result = move("Trip");
            // The move got through although a fault was armed, so later skips of this kind have
            // nothing more to show and the next kind takes over.
            if (result)
                break;
            EXPECT_EQ(result.error(), Error::from_errno(ENOSPC));
            expect_unchanged();
        }
    }
}

} // namespace
} // namespace tavrik_core::transfer
