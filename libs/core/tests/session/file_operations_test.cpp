/*
 * Tests how NotebookSession::apply creates, renames, moves, trashes and restores entries, and how
 * the selection is placed. Tests set up files under `root`, apply operations, then compare what
 * has to agree: bytes on disk, selection, open editor and the session's tree. The results show an
 * order within an operation: refusals for a read-only or single-document session, the save of the
 * open note, the change itself, then follow-up work whose failure becomes a warning on a
 * successful report. ScopedFault makes file system calls fail, or runs code in the middle of them,
 * for as long as it lives.
 */
#include "operations_fixture.h"

#include "tavrik_core/canvas/board.h"
#include "tavrik_core/links/rewrite.h"
#include "tavrik_platform/fault_injection.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

using namespace session_test;
using tavrik_platform::FaultPoint;
using tavrik_platform::ScopedFault;

namespace {

// Marks a note whose purpose is still to be chosen. ChoosePurpose replaces this line with the
// task-list line or removes it, and refuses a note that no longer has it.
const std::string UNASSIGNED_NOTE = "<!-- tavrik:unassigned {\"v\":1} -->\n";
const std::string TASK_LIST_NOTE = "<!-- tavrik:task-list {\"v\":1} -->\n";
// Has to match the encoder's output for an empty board byte for byte, spacing and final newline
// included; NewCanvasHoldsAnEmptyBoard ties the two together.
const std::string EMPTY_CANVAS = "{\n  \"version\": 2,\n  \"nodes\": [],\n  \"edges\": []\n}\n";

// Adds two checks to SessionFolder: the whole content on disk and membership in the session's
// tree. TEST_F derives a class from this one for each test, so protected members are within reach.
class FileOperations : public SessionFolder {
protected:
    // Every file below the notebook root with its bytes ("/" for a folder).
    std::map<std::string, std::string> disk() const
    {
        // The map sorts by path, so two results compare equal whatever order the directory
        // iterator used. Hidden folders are walked too, so an unchanged result also covers the
        // drafts kept under .tavrik.
        std::map<std::string, std::string> files;
        for (const auto& item : fs::recursive_directory_iterator(root)) {
            // Keys are relative and use the platform's separator, so a caller looks up a notebook
            // path through as_path().string(), not through its text().
            const std::string relative = fs::relative(item.path(), root).string();
            files[relative] = item.is_directory() ? "/" : read(item.path());
        }
        return files;
    }
    // Whether the session's tree holds the folder or document `path`.
    static bool lists(const NotebookSession& session, const char* path)
    {
        // The comparison is with the path's text form, which separates with backslashes:
        // "Projects\\Week.md" can match, "Projects/Week.md" cannot. Callers holding a
        // forward-slash path convert it with at(...).text() first.
        const auto& entries = session.snapshot().entries;
        return std::any_of(entries.begin(), entries.end(),
            [&](const tavrik_notebook::Entry& entry) { return entry.path.text() == path; });
    }
};

} // namespace

// ----- Creating entries.

TEST_F(FileOperations, CreatingOpensTheNewDocumentAfterSavingTheOldOne)
{
    // A row either names the created path with its content, or leaves `created` null and gives the
    // refusal's message. `error` is read for refused rows alone.
    struct Case {
        const char* label;
        FileOperation operation;
        // The path created, or null when the operation is refused.
        const char* created;
        std::string content;
        const char* error = nullptr;
    };
    // An extension is added when missing and kept as typed when present, ignoring case: "Board"
    // becomes Board.canvas and Board.CANVAS stays. For documents any other dot counts as a wrong
    // extension, so "v1.2 notes" is refused like "Plan.txt". A canvas name gets its extension
    // appended after the dot instead, turning "x.md" into x.md.canvas.
    const Case cases[] = {
        { "a document name without extension", FileOperation::NewDocument { {}, "Plan" }, "Plan.md", "" },
        { "a document name ending in .md", FileOperation::NewDocument { {}, "Plan.md" }, "Plan.md", "" },
        { "a name with a dot inside", FileOperation::NewDocument { {}, "v1.2 notes" }, nullptr, "",
            "Document names must end with .md" },
        { "a document in a folder", FileOperation::NewDocument { at("Projects"), "Week" }, "Projects\\Week.md", "" },
        { "a document name with another extension", FileOperation::NewDocument { {}, "Plan.txt" }, nullptr, "",
            "Document names must end with .md" },
        { "a canvas name without extension", FileOperation::NewCanvas { {}, "Board" }, "Board.canvas", EMPTY_CANVAS },
        { "a canvas name ending in .canvas", FileOperation::NewCanvas { {}, "Board.CANVAS" }, "Board.CANVAS",
            EMPTY_CANVAS },
        { "a canvas named like a note", FileOperation::NewCanvas { {}, "x.md" }, "x.md.canvas", EMPTY_CANVAS },
        { "a note", FileOperation::NewNote { {}, "Inbox" }, "Inbox.md", UNASSIGNED_NOTE },
        { "a task list", FileOperation::NewTaskList { at("Projects"), "Todo" }, "Projects\\Todo.md",
            TASK_LIST_NOTE },
        { "a note over an existing one", FileOperation::NewNote { {}, "Existing" }, nullptr, "", "File exists" },
        { "a hidden name", FileOperation::NewNote { {}, ".secret" }, nullptr, "",
            "Use a non-hidden name without path separators" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Rebuilding the folder per row keeps a file made by one row, such as Plan.md, from
        // causing "File exists" in the next.
        fs::remove_all(root);
        fs::create_directory(root);
        write_at("Existing.md", "# Existing\n");
        fs::create_directory(root / "Projects");
        NotebookSession session = session_at("Existing.md");
        // Leaves the open note with unsaved text, so the row can tell whether the operation saved
        // it before moving on to the new entry.
        session.update_editor_text("# Existing\ntyped\n");

        auto applied = session.apply(c.operation);

        // Holds for refused rows too: the open note is saved before the name is checked or the
        // file created, so a refusal such as "File exists" still leaves the typed line on disk.
        EXPECT_EQ(read_at("Existing.md"), "# Existing\ntyped\n");
        if (!c.created) {
            ASSERT_FALSE(applied);
            EXPECT_EQ(applied.error().message(), c.error);
            EXPECT_EQ(session.selection(), note("Existing.md"));
            EXPECT_EQ(editor_text(session), "# Existing\ntyped\n");
            // Listings put folders before documents and mark them with a trailing slash. The
            // refused entry must not show up here, nor the existing one twice.
            EXPECT_EQ(listing(session.snapshot()), (std::vector<std::string> { "Projects/", "Existing.md" }));
            continue;
        }
        ASSERT_TRUE(applied) << applied.error();
        EXPECT_EQ(applied->warning, std::nullopt);
        EXPECT_EQ(read_at(at(c.created).as_path()), c.content);
        EXPECT_EQ(session.selection(), Selection::Document { at(c.created) });
        EXPECT_EQ(editor_path(session), c.created);
        EXPECT_EQ(editor_text(session), c.content);
        // The marker line of a note or task list has already been written by the operation, so the
        // editor opens with nothing left to save.
        EXPECT_FALSE(session.editor()->dirty());
        EXPECT_TRUE(lists(session, c.created));
    }
    // Pins the marker lengths, newline included. The unassigned line is 4 + 1 + 17 + 1 + 7 + 1 + 3
    // characters plus the newline, which makes 35; the task-list tag is one character shorter.
    EXPECT_EQ(UNASSIGNED_NOTE.size(), 35u);
    EXPECT_EQ(TASK_LIST_NOTE.size(), 34u);
}

// Checks the new file from both sides: its bytes decode to a board without nodes, edges or
// strokes, and encoding a default board gives the same bytes. A change to the encoder's format
// therefore fails here until EMPTY_CANVAS follows.
TEST_F(FileOperations, NewCanvasHoldsAnEmptyBoard)
{
    NotebookSession session = open_session();
    ASSERT_TRUE(session.apply(FileOperation::NewCanvas { {}, "Board" }));
    auto board = canvas::Board::decode(read_at("Board.canvas"));
    ASSERT_TRUE(board) << board.error();
    EXPECT_TRUE(board->nodes.empty());
    EXPECT_TRUE(board->edges.empty());
    EXPECT_TRUE(board->strokes.empty());
    EXPECT_EQ(canvas::Board {}.encode().value(), EMPTY_CANVAS);
}

// A folder has no text to edit, so selecting the new one closes the editor. The typed text must
// reach Plan.md before that, or closing would lose it.
TEST_F(FileOperations, NewFolderSelectsItAndClosesTheEditor)
{
    write_at("Plan.md", "# Plan\n");
    NotebookSession session = session_at("Plan.md");
    session.update_editor_text("# Plan\ntyped\n");
    // Gives the save a matching draft to clean up. The missing warning below shows that this
    // worked; a draft that cannot be deleted yields a warning in the warnings test.
    put_draft("Plan.md", "# Plan\ntyped\n");

    auto applied = session.apply(FileOperation::NewFolder { {}, "Later" });
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(applied->warning, std::nullopt);
    EXPECT_TRUE(fs::is_directory(root / "Later"));
    EXPECT_EQ(session.selection(), folder("Later"));
    EXPECT_FALSE(session.editor());
    EXPECT_EQ(read_at("Plan.md"), "# Plan\ntyped\n");
    EXPECT_EQ(listing(session.snapshot()), (std::vector<std::string> { "Later/", "Plan.md" }));

    // The name check applies to folders as well, and a missing parent is an error: "Missing" is
    // not created on the way to "Later".
    expect_notebook_error(session.apply(FileOperation::NewFolder { {}, "Later" }), ErrorKind::AlreadyExists,
        "File exists");
    expect_notebook_error(session.apply(FileOperation::NewFolder { at("Missing"), "Later" }), ErrorKind::NotFound,
        "No such file or directory");
}

// Runs the choice once with the note open and once with it closed, then tries to choose again,
// which must fail because the marker is gone.
TEST_F(FileOperations, ChoosingThePurposeOfANewNote)
{
    for (const bool task_list : { false, true }) {
        SCOPED_TRACE(task_list ? "task list" : "plain note");
        fs::remove_all(root);
        fs::create_directory(root);
        NotebookSession session = open_session();
        ASSERT_TRUE(session.apply(FileOperation::NewNote { {}, "Inbox" }));
        ASSERT_EQ(read_at("Inbox.md"), UNASSIGNED_NOTE);
        // The note need not be the open one.
        if (task_list) {
            // Selecting the root closes the editor, so this round changes a note that is known by
            // its path alone. The other round keeps Inbox.md open and also checks the editor's
            // text.
            ASSERT_TRUE(session.navigate(Selection::Root {}));
        }

        // The tree, which the choice does not change, it stays as it
        // was, with no scan of the notebook (a root that cannot be listed
        // gives no warning).
        const auto tree_before = session.shared_snapshot();
        // Holds the result outside the fault's scope, so the fault is lifted before the checks
        // below run.
        std::optional<tavrik_core::CoreResult<OperationReport>> chosen;
        {
            // The callback's return value is the error to inject and 0 lets the call through.
            // Listing any other folder still works; only a listing of the root itself would fail.
            ScopedFault unlistable(FaultPoint::ListDirectory,
                [&](const fs::path& folder) { return folder == root ? EIO : 0; });
            chosen.emplace(session.apply(FileOperation::ChoosePurpose { at("Inbox.md"), task_list }));
        }
        ASSERT_TRUE(*chosen) << chosen->error();
        EXPECT_FALSE((*chosen)->warning) << *(*chosen)->warning;
        EXPECT_EQ(session.shared_snapshot(), tree_before);
        EXPECT_TRUE(lists(session, "Inbox.md"));
        // A plain note has no marker of its own, so choosing it removes the line and leaves an
        // empty file. A task list swaps one marker for the other.
        const std::string expected = task_list ? TASK_LIST_NOTE : "";
        EXPECT_EQ(read_at("Inbox.md"), expected);
        if (session.editor()) {
            EXPECT_EQ(editor_text(session), expected);
        }

        // Asks for the opposite purpose, so a choice wrongly let through would change the file and
        // be caught by the content check that follows.
        auto again = session.apply(FileOperation::ChoosePurpose { at("Inbox.md"), !task_list });
        expect_notebook_error(again, ErrorKind::Other,
            "This item already has a purpose. Refresh it before choosing.");
        EXPECT_EQ(read_at("Inbox.md"), expected);
    }
}

// ----- Renaming and moving.

TEST_F(FileOperations, TheOpenNoteFollowsItsFolderWithLinksDraftsAndHistory)
{
    // `week` and `other` are the new paths of the open note and of its neighbour; `plan` and
    // `week_text` are the contents expected after links in both directions were rewritten.
    struct Case {
        const char* label;
        FileOperation operation;
        const char* week;
        const char* other;
        std::string plan;
        std::string week_text;
    };
    // The rename keeps the folder's depth, so the link out of Week.md stays ../Plan.md and only
    // the link in Plan.md changes. The move puts the folder one level deeper, so the outward link
    // must gain a step and become ../../Plan.md.
    const Case cases[] = {
        { "rename", FileOperation::Rename { at("Projects"), "Work" }, "Work\\Week.md", "Work\\Other.md",
            "[Week](Work/Week.md)\n", "# Week\n[Plan](../Plan.md)\ntyped\n" },
        { "move", FileOperation::Move { at("Projects"), at("Archive") }, "Archive\\Projects\\Week.md",
            "Archive\\Projects\\Other.md", "[Week](Archive/Projects/Week.md)\n",
            "# Week\n[Plan](../../Plan.md)\ntyped\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(root);
        fs::create_directory(root);
        fs::create_directory(root / "Archive");
        write_at("Plan.md", "[Week](Projects/Week.md)\n");
        write_at("Projects/Week.md", "# Week\n[Plan](../Plan.md)\n");
        write_at("Projects/Other.md", "# Other\n");
        // A draft of a note that is not open. It has to move with the folder although the session
        // has no editor on it.
        put_draft("Projects\\Other.md", "# Other\nunsaved\n");
        NotebookSession session = session_at("Projects/Week.md");
        // Unsaved text in the very note that moves. It has to be saved under the old path first,
        // so that the link rewrite works on the typed version and keeps the last line.
        session.update_editor_text("# Week\n[Plan](../Plan.md)\ntyped\n");

        auto applied = session.apply(c.operation);
        ASSERT_TRUE(applied) << applied.error();
        EXPECT_EQ(applied->warning, std::nullopt);

        EXPECT_FALSE(exists_at("Projects"));
        EXPECT_EQ(session.selection(), Selection::Document { at(c.week) });
        EXPECT_EQ(editor_path(session), c.week);
        // Disk and editor are both compared with the rewritten text: an editor still holding the
        // old link would undo the rewrite at its next save.
        EXPECT_EQ(read_at(at(c.week).as_path()), c.week_text);
        EXPECT_EQ(editor_text(session), c.week_text);
        EXPECT_FALSE(session.editor()->dirty());
        EXPECT_EQ(read_at("Plan.md"), c.plan);
        EXPECT_TRUE(lists(session, c.week));
        EXPECT_TRUE(lists(session, c.other));

        // Recovery data is found by path, so it has to move to the new path and leave nothing at
        // the old one, where a later note of that name would pick it up.
        EXPECT_EQ(draft_of(c.other), "# Other\nunsaved\n");
        EXPECT_EQ(draft_of("Projects\\Other.md"), std::nullopt);
        const auto history = history_of(session, c.week);
        // The text from before the save must be in the history under the new path, which shows
        // that older versions moved along with the file.
        EXPECT_NE(std::find(history.begin(), history.end(), "# Week\n[Plan](../Plan.md)\n"), history.end());
        EXPECT_TRUE(history_of(session, "Projects\\Week.md").empty());
    }
}

TEST_F(FileOperations, RenamingTheOpenNoteItself)
{
    write_at("Plan.md", "# Plan\n");
    write_at("Index.md", "[Plan](Plan.md)\n");
    NotebookSession session = session_at("Plan.md");

    auto applied = session.apply(FileOperation::Rename { at("Plan.md"), "Week.md" });
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(session.selection(), note("Week.md"));
    EXPECT_EQ(editor_path(session), "Week.md");
    EXPECT_EQ(editor_text(session), "# Plan\n");
    EXPECT_EQ(read_at("Index.md"), "[Plan](Week.md)\n");

    // A name that changes the document's type is the notebook's refusal.
    expect_notebook_error(session.apply(FileOperation::Rename { at("Week.md"), "Week.canvas" }),
        ErrorKind::InvalidInput, "Renaming must preserve the document type");
    EXPECT_EQ(session.selection(), note("Week.md"));
}

// A default NotebookPath is the notebook root. The open note has no unsaved text, so the save that
// precedes an operation has nothing to write and the disk can be compared as a whole.
TEST_F(FileOperations, MovingTheRootChangesNothing)
{
    write_at("Plan.md", "[Week](Projects/Week.md)\n");
    write_at("Projects/Week.md", "# Week\n");
    fs::create_directory(root / "Archive");
    NotebookSession session = session_at("Plan.md");
    const auto before = disk();

    expect_notebook_error(session.apply(FileOperation::Move { NotebookPath(), at("Archive") }), ErrorKind::Other,
        "Cannot move root");
    EXPECT_EQ(disk(), before);
    EXPECT_EQ(session.selection(), note("Plan.md"));
}

// ----- Trash and restore.

TEST_F(FileOperations, TrashClosesTheEditorOnlyForTheSelection)
{
    struct Case {
        const char* label;
        Selection selected;
        const char* entry;
        // The selection afterwards; none when the trash refuses.
        std::optional<Selection> after;
    };
    // Trashing what is selected falls back to the root; trashing something else leaves the
    // selection alone. In the last row Projects still holds Week.md, so the trash refuses the
    // folder and the open note stays selected.
    const Case cases[] = {
        { "the selected note", note("Projects/Week.md"), "Projects/Week.md", Selection::Root {} },
        { "the selected empty folder", folder("Empty"), "Empty", Selection::Root {} },
        { "another note", note("Plan.md"), "Projects/Week.md", note("Plan.md") },
        { "the folder of the open note", note("Projects/Week.md"), "Projects", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(root);
        fs::create_directory(root);
        write_at("Plan.md", "# Plan\n");
        write_at("Projects/Week.md", "# Week\n");
        fs::create_directory(root / "Empty");
        NotebookSession session = open_session();
        ASSERT_TRUE(session.navigate(c.selected));
        // Has to be read before the trash: the row that selects an empty folder has no editor to
        // begin with, so finding none afterwards proves nothing about closing.
        const bool had_editor = session.editor().has_value();

        auto trashed = session.apply(FileOperation::Trash { at(c.entry) });
        if (!c.after) {
            expect_notebook_error(trashed, ErrorKind::InvalidInput, "Only empty folders can be moved to trash");
            EXPECT_EQ(session.selection(), c.selected);
            EXPECT_TRUE(exists_at(c.entry));
            continue;
        }
        ASSERT_TRUE(trashed) << trashed.error();
        EXPECT_EQ(session.selection(), *c.after);
        // An editor remains only if there was one and the selection did not change. That is true
        // for the row with Plan.md selected and false for the two rows that trash their own
        // selection.
        EXPECT_EQ(session.editor().has_value(), had_editor && *c.after == c.selected);
        EXPECT_FALSE(exists_at(c.entry));
        EXPECT_FALSE(lists(session, at(c.entry).text().c_str()));

        const auto entries = session.trash_entries().expect("the trash lists");
        // Every row starts from a fresh notebook and trashes one entry, so a second one here would
        // mean that a single operation had recorded more than it should.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].path, at(c.entry));
        auto restored = session.apply(FileOperation::Restore { entries[0].id });
        ASSERT_TRUE(restored) << restored.error();
        EXPECT_TRUE(exists_at(c.entry));
        EXPECT_TRUE(lists(session, at(c.entry).text().c_str()));
        // Restoring brings the entry back but does not select it again: after the selected note
        // was trashed and restored, the selection is still the root.
        EXPECT_EQ(session.selection(), *c.after);
    }
}

// Each trash and restore leaves the tree a whole scan gives, the refused
// ones the notebook as it was.
TEST_F(FileOperations, TrashAndRestoreLeaveTheTreeOfAWholeScan)
{
    write_at("Plan.md", "# Plan\n");
    write_at("Projects/Week.md", "# Week\n");
    write_at("Projects/Month.md", "# Month\n");
    write_at("Projects/Later/Idea.md", "# Idea\n");
    write_at("Lists/Chores.md", TASK_LIST_NOTE + "- [ ] Sweep\n");
    write_at("Board.canvas", EMPTY_CANVAS);
    write_at("Zed.md", "# Zed\n");
    fs::create_directory(root / "Empty");
    NotebookSession session = session_at("Plan.md");

    // Finds the id that Restore needs by the entry's original path. It returns a value, so it
    // cannot use a fatal ASSERT; it records a failure and hands back an empty id instead.
    const auto trashed_id = [&](const char* path) {
        for (const auto& entry : session.trash_entries().expect("the trash lists"))
            if (entry.path == at(path))
                return entry.id;
        ADD_FAILURE() << "no trash entry of " << path;
        return std::string();
    };
    struct Step {
        const char* label;
        // A function and not a ready operation, because the id of a trashed entry exists only once
        // an earlier step has run.
        std::function<FileOperation()> operation;
        // The refusal's message; none when the step succeeds.
        std::optional<std::string> refused = std::nullopt;
        // Done on disk before the step, the session's tree then refreshed.
        std::function<void()> before = nullptr;
    };
    // The order matters, as one session runs through the table: each restore relies on an earlier
    // trash. Plan.md is trashed and then written anew to block its own return; Idea.md is trashed
    // in the last step's preparation, after which its folder is removed.
    const Step steps[] = {
        { "trash a note", [] { return FileOperation::Trash { at("Projects/Week.md") }; } },
        { "trash a folder with notes", [] { return FileOperation::Trash { at("Projects") }; },
            "Only empty folders can be moved to trash" },
        { "trash a task list", [] { return FileOperation::Trash { at("Lists/Chores.md") }; } },
        { "trash a canvas", [] { return FileOperation::Trash { at("Board.canvas") }; } },
        { "trash an empty folder", [] { return FileOperation::Trash { at("Empty") }; } },
        { "trash the root's last note", [] { return FileOperation::Trash { at("Zed.md") }; } },
        { "trash the open note", [] { return FileOperation::Trash { at("Plan.md") }; } },
        { "restore the note", [&] { return FileOperation::Restore { trashed_id("Projects/Week.md") }; } },
        { "restore the task list", [&] { return FileOperation::Restore { trashed_id("Lists/Chores.md") }; } },
        { "restore the canvas", [&] { return FileOperation::Restore { trashed_id("Board.canvas") }; } },
        { "restore the empty folder", [&] { return FileOperation::Restore { trashed_id("Empty") }; } },
        { "restore the root's last note", [&] { return FileOperation::Restore { trashed_id("Zed.md") }; } },
        { "restore onto a name now taken", [&] { return FileOperation::Restore { trashed_id("Plan.md") }; },
            "File exists", [&] { write_at("Plan.md", "# Another plan\n"); } },
        { "restore into a folder now gone", [&] { return FileOperation::Restore { trashed_id("Projects/Later/Idea.md") }; },
            "No such file or directory",
            [&] {
                auto trashed = session.apply(FileOperation::Trash { at("Projects/Later/Idea.md") });
                ASSERT_TRUE(trashed) << trashed.error();
                // fs::remove deletes a directory only when it is empty, so the note has to be in
                // the trash before this.
                fs::remove(root / "Projects" / "Later");
            } },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        if (step.before) {
            step.before();
            // The preparation changes files behind the session's back. Without a refresh, the
            // refused step would leave an outdated tree that could not match the scan below.
            ASSERT_TRUE(session.refresh());
        }
        // Taken after the preparation, so the comparison for a refused step covers what the step
        // did and not what was arranged for it.
        const auto disk_before = disk();
        const auto tree_before = session.shared_snapshot();
        auto applied = session.apply(step.operation());
        if (step.refused) {
            ASSERT_FALSE(applied);
            EXPECT_EQ(applied.error().message(), *step.refused);
            EXPECT_EQ(disk(), disk_before);
            EXPECT_EQ(session.shared_snapshot(), tree_before);
        } else {
            ASSERT_TRUE(applied) << applied.error();
            EXPECT_FALSE(applied->warning) << *applied->warning;
        }
        // Scans through the notebook, independently of the session, so an entry the session added,
        // dropped or sorted wrongly in its own tree shows up as a difference.
        const Snapshot scanned = notebook->scan().expect("the notebook scans");
        EXPECT_EQ(listing(session.snapshot()), listing(scanned));
        EXPECT_EQ(session.snapshot().unreadable, scanned.unreadable);
        EXPECT_EQ(session.snapshot().root, scanned.root);
    }
    // What was refused is still in the trash, whole.
    EXPECT_FALSE(trashed_id("Plan.md").empty());
    EXPECT_FALSE(trashed_id("Projects/Later/Idea.md").empty());
    EXPECT_EQ(read_at("Plan.md"), "# Another plan\n");
}

// Each new entry leaves the tree a whole scan gives, looking only at the
// entry made: with the notebook's root unlistable the creations still
// succeed, without the warning of a failed rescan. The refused ones leave the
// notebook as it was, and the tree too unless the entry's folder is gone.
TEST_F(FileOperations, CreationsLeaveTheTreeOfAWholeScan)
{
    write_at("Plan.md", "# Plan\n");
    write_at("Projects/Week.md", "# Week\n");
    write_at("Projects/Later/Idea.md", "# Idea\n");
    write_at("Zed.md", "# Zed\n");
    // Present when the session opens, so its tree lists the folder; a later step removes it on
    // disk without a refresh.
    fs::create_directory(root / "Gone");
    NotebookSession session = session_at("Plan.md");

    // `made` has three uses: the path created, the refusal's message when `refused` is set, or
    // empty for the one row that is checked by hand. The loop therefore tests for empty first.
    struct Step {
        const char* label;
        FileOperation operation;
        // The entry made and the text it holds ("/" for a folder); for a
        // refused step, the refusal's message.
        std::string made;
        std::string content;
        bool refused = false;
        // Done on disk before the step, without the session knowing.
        std::function<void()> before = nullptr;
    };
    // One session runs through these in order, so later rows build on earlier ones: "Area" is made
    // first, then filled, then shares its name with Area.md. Names such as "Alpha" and "Zz" aim at
    // both ends of the root's listing, where an entry inserted at the wrong place would differ
    // from a scan.
    const Step steps[] = {
        { "a note at the root", FileOperation::NewDocument { {}, "Alpha" }, "Alpha.md", "" },
        { "a note last in the root", FileOperation::NewDocument { {}, "Zz" }, "Zz.md", "" },
        { "a note in a folder", FileOperation::NewDocument { at("Projects"), "Day" }, "Projects/Day.md", "" },
        { "a note in a nested folder", FileOperation::NewDocument { at("Projects/Later"), "A" },
            "Projects/Later/A.md", "" },
        { "a note waiting for its purpose", FileOperation::NewNote { at("Projects"), "Maybe.md" },
            "Projects/Maybe.md", UNASSIGNED_NOTE },
        { "a task list", FileOperation::NewTaskList { {}, "Chores.md" }, "Chores.md", TASK_LIST_NOTE },
        { "a canvas", FileOperation::NewCanvas { at("Projects"), "Board" }, "Projects/Board.canvas", EMPTY_CANVAS },
        { "a folder at the root", FileOperation::NewFolder { {}, "Area" }, "Area", "/" },
        { "a folder in a folder", FileOperation::NewFolder { at("Projects/Later"), "Sub" }, "Projects/Later/Sub",
            "/" },
        { "a note in the new folder", FileOperation::NewDocument { at("Area"), "First" }, "Area/First.md", "" },
        { "a folder in the new folder", FileOperation::NewFolder { at("Area"), "Deeper" }, "Area/Deeper", "/" },
        { "a note's name taken", FileOperation::NewDocument { at("Projects"), "Week" }, "File exists", "", true },
        { "a folder's name taken", FileOperation::NewFolder { {}, "Projects" }, "File exists", "", true },
        { "a note's name taken by a folder", FileOperation::NewDocument { {}, "Area" }, "", "" },
        { "a note in a folder gone meanwhile", FileOperation::NewDocument { at("Gone"), "Late" },
            "No such file or directory", "", true, [&] { fs::remove(root / "Gone"); } },
        { "a folder in a folder gone meanwhile", FileOperation::NewFolder { at("Gone"), "Late" },
            "No such file or directory", "", true },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        if (step.before)
            step.before();
        // Taken after the preparation, so removing "Gone" is not counted against the refused step.
        // The session is not refreshed here, unlike in the trash test.
        const auto disk_before = disk();
        const auto tree_before = session.shared_snapshot();
        std::optional<tavrik_core::CoreResult<OperationReport>> applied;
        {
            // Any listing of the root during the operation fails, so success without a warning
            // shows that the tree was updated without one. The fault ends with this block, because
            // the comparison scan below has to list the root.
            ScopedFault unlistable(FaultPoint::ListDirectory,
                [&](const fs::path& folder) { return folder == root ? EIO : 0; });
            applied.emplace(session.apply(step.operation));
        }
        if (step.made.empty()) {
            // "Area.md" beside the folder "Area": a note of its own.
            ASSERT_TRUE(*applied) << applied->error();
            EXPECT_TRUE(lists(session, "Area.md"));
        } else if (step.refused) {
            ASSERT_FALSE(*applied);
            EXPECT_EQ(applied->error().message(), step.made);
            EXPECT_EQ(disk(), disk_before);
            // A folder gone meanwhile leaves the tree too.
            if (!step.before)
                EXPECT_EQ(session.shared_snapshot(), tree_before);
        } else {
            ASSERT_TRUE(*applied) << applied->error();
            EXPECT_FALSE((*applied)->warning) << *(*applied)->warning;
            EXPECT_EQ(disk()[at(step.made.c_str()).as_path().string()], step.content);
            // The new entry becomes the selection, folders included. The root has no path, so it
            // stands as an empty string and cannot match an entry.
            EXPECT_EQ(session.selection().path() ? session.selection().path()->text() : std::string(),
                at(step.made.c_str()).text());
        }
        const Snapshot scanned = notebook->scan().expect("the notebook scans");
        EXPECT_EQ(listing(session.snapshot()), listing(scanned));
        EXPECT_EQ(session.snapshot().unreadable, scanned.unreadable);
        EXPECT_EQ(session.snapshot().root, scanned.root);
    }
}

// A new note whose first line cannot be saved fails, and is there all the
// same: the tree shows it.
TEST_F(FileOperations, ANewNoteWhoseFirstLineFailsStaysInTheTree)
{
    write_at("Plan.md", "# Plan\n");
    for (const auto& operation : { FileOperation(FileOperation::NewNote { {}, "Maybe.md" }),
             FileOperation(FileOperation::NewTaskList { {}, "Chores.md" }) }) {
        const std::string made = std::get_if<FileOperation::NewNote>(&operation.value) ? "Maybe.md" : "Chores.md";
        SCOPED_TRACE(made);
        // A session of its own: the one before still holds its unsaved line.
        NotebookSession session = session_at("Plan.md");
        std::optional<tavrik_core::CoreResult<OperationReport>> applied;
        {
            // Lets the empty file be created but fails the rename that saving its first line goes
            // through. Plan.md has no unsaved text, so the save ahead of the operation does not
            // run into the fault, and the error names the new note.
            ScopedFault failing(FaultPoint::Rename, EIO);
            applied.emplace(session.apply(operation));
        }
        ASSERT_FALSE(*applied);
        EXPECT_EQ(applied->error().message(), "Could not save " + made + ": Input/output error");
        EXPECT_TRUE(exists_at(made.c_str()));
        EXPECT_TRUE(lists(session, made.c_str()));
        // The fault is gone by now, so the scan sees the disk as it is. A tree that treated the
        // failed operation as if nothing had happened would lack the file that was left behind.
        const Snapshot scanned = notebook->scan().expect("the notebook scans");
        EXPECT_EQ(listing(session.snapshot()), listing(scanned));
    }
}

// ----- Refusals and failures before the operation.

TEST_F(FileOperations, RefusalsComeBeforeAnySave)
{
    struct Case {
        const char* label;
        bool single;
        bool writable;
        ErrorKind kind;
        const char* message;
    };
    // When both refusals apply, read-only wins: the third row is a single document as well, yet
    // expects the read-only message.
    const Case cases[] = {
        { "read-only", false, false, ErrorKind::PermissionDenied, "This notebook is read-only" },
        { "single document", true, true, ErrorKind::PermissionDenied, "Open the notebook to manage its files" },
        { "read-only single document", true, false, ErrorKind::PermissionDenied, "This notebook is read-only" },
    };
    const FileOperation operations[] = {
        FileOperation::NewNote { {}, "Inbox" },
        FileOperation::Rename { at("Plan.md"), "Week.md" },
        FileOperation::Trash { at("Plan.md") },
    };
    for (const auto& c : cases) {
        for (const auto& operation : operations) {
            SCOPED_TRACE(std::string(c.label) + ", operation " + std::to_string(operation.value.index()));
            fs::remove_all(root);
            fs::create_directory(root);
            write_at("Plan.md", "# Plan\n");
            // Recorded before the session opens and before any typing, so equality at the end
            // means that neither the typed text nor anything under the root was written on the way
            // to the refusal.
            const auto before = disk();
            NotebookSession session = c.single ? single_session("Plan.md") : session_at("Plan.md");
            session.update_editor_text("# Plan\ntyped\n");
            session.set_writable(c.writable);

            expect_notebook_error(session.apply(operation), c.kind, c.message);
            EXPECT_EQ(disk(), before);
            EXPECT_EQ(session.selection(), note("Plan.md"));
        }
    }
}

// The save ahead of an operation can fail, and the operation must then not start: no folder is
// made, the typed text stays in the editor and the other writer's text stays on disk.
TEST_F(FileOperations, AFailedSaveStopsTheOperation)
{
    write_at("Plan.md", "# Plan\n");
    NotebookSession session = session_at("Plan.md");
    // With merging on, the two changed versions might be combined. Switching it off makes the
    // outside change below a conflict.
    session.set_merge_on_save(false);
    session.update_editor_text("# Plan\ntyped\n");
    write_at("Plan.md", "# Plan\nfrom elsewhere\n");

    expect_conflict(session.apply(FileOperation::NewFolder { {}, "Later" }), "Plan.md");
    EXPECT_FALSE(exists_at("Later"));
    EXPECT_EQ(session.selection(), note("Plan.md"));
    EXPECT_EQ(editor_text(session), "# Plan\ntyped\n");
    EXPECT_EQ(read_at("Plan.md"), "# Plan\nfrom elsewhere\n");
}

// ----- Warnings of an operation that succeeded.

TEST_F(FileOperations, WarningsOfASuccessfulOperationTheLastOneWinning)
{
    const std::string plan = "# Plan\n[Week](Week.md)\n";
    const std::string typed = plan + "typed\n";

    // Arrangements: each puts one failure in the way of the operation.
    auto undeletable_draft = [&](NotebookSession& session) {
        // Puts a directory where the draft file was, so the save itself succeeds but removing the
        // draft afterwards does not. The operation goes on and reports this as a warning.
        put_draft("Plan.md", typed);
        const fs::path draft
            = root / ".tavrik" / "drafts" / tavrik_storage::recovery::key("Plan.md") / "draft.md";
        fs::remove(draft);
        fs::create_directory(draft);
        session.update_editor_text(typed);
    };
    auto conflicting_link_edit = [&] {
        // Uses the fault as a hook: it returns 0, so no rename fails, but the first one changes
        // Plan.md behind the operation's back. `done` is captured by value in a mutable lambda, so
        // the flag lasts from call to call and the change happens once.
        return std::make_unique<ScopedFault>(FaultPoint::Rename, [this, done = false]() mutable {
            if (!done)
                write_at("Plan.md", "# Plan\n[Week](Elsewhere.md)\n");
            done = true;
            return 0;
        });
    };
    auto draft_at_the_new_key = [&] {
        // Both the old and the new name have a draft. Moving Week.md's draft would overwrite the
        // one at Month.md, so it stays where it is and the operation warns.
        put_draft("Week.md", "week draft");
        put_draft("Month.md", "an older draft");
    };
    // Breaks the open note once it holds `text`, while the operation moves files.
    auto unreadable_open_note = [&](std::string text) {
        return std::make_unique<ScopedFault>(FaultPoint::Rename, [this, text] {
            // Waiting for `text` picks the moment: with typed text, Plan.md does not hold it until
            // the save has finished, so the damage comes during the trash and not during the save.
            // The byte 0xff cannot occur in UTF-8, so reloading the note fails.
            if (read_at("Plan.md") == text)
                write_at("Plan.md", "\xff");
            return 0;
        });
    };
    // Puts a link in the notebook root's place as the operation makes its folder.
    auto root_replaced_by_link = [&] {
        return std::make_unique<ScopedFault>(FaultPoint::MakeDirectory, [this, done = false]() mutable {
            if (!done) {
                // The folder is still made, through the link, so the operation succeeds. The
                // rescan that follows finds a link where the root was and refuses it.
                fs::rename(root, scratch / "moved");
                fs::create_directory_symlink(scratch / "moved", root);
            }
            done = true;
            return 0;
        });
    };

    const std::string recovery = std::string(RECOVERY_LEFT_BEHIND);
    const std::string reload = std::string(RELOAD_FAILED) + "Document must be UTF-8";
    // `arrange` returns the fault that must stay active during the operation, or null when
    // changing files or the editor is enough. `warning_start` is a prefix, as the end of a message
    // can vary.
    struct Case {
        const char* label;
        std::function<std::unique_ptr<ScopedFault>(NotebookSession&)> arrange;
        FileOperation operation;
        std::string warning_start;
    };
    // The first five rows cause one failure each. The last two cause two, to show which warning is
    // kept: the reload's replaces the save's, and the one about recovery data replaces the link
    // rewrite's, following the order in which the steps run.
    const Case cases[] = {
        { "the draft of the saved note stays",
            [&](NotebookSession& s) {
                undeletable_draft(s);
                return nullptr;
            },
            FileOperation::NewFolder { {}, "Later" }, std::string(SAVED_WITHOUT_DURABILITY) },
        { "a link rewrite meets a change", [&](NotebookSession&) { return conflicting_link_edit(); },
            FileOperation::Rename { at("Week.md"), "Month.md" },
            std::string(links::WARNING_PREFIX) + "Plan.md changed outside Tavrik. Reload it before saving." },
        { "recovery data cannot move",
            [&](NotebookSession&) {
                draft_at_the_new_key();
                return nullptr;
            },
            FileOperation::Rename { at("Week.md"), "Month.md" }, recovery },
        { "the open note cannot be reloaded", [&](NotebookSession&) { return unreadable_open_note(plan); },
            FileOperation::Trash { at("Other.md") }, reload },
        { "the rescan fails",
            [&](NotebookSession& s) {
                // Closes the editor, so no note has to be reloaded and the rescan alone can give
                // the warning. EXPECT is used because a lambda that returns a value cannot contain
                // a fatal ASSERT.
                EXPECT_TRUE(s.navigate(Selection::Root {}));
                return root_replaced_by_link();
            },
            FileOperation::NewFolder { {}, "Later" },
            std::string(REFRESH_FAILED) + "Notebook root is no longer a regular directory"
                + std::string(REFRESH_FAILED_END) },
        { "a reload failure after an incomplete save",
            [&](NotebookSession& s) {
                undeletable_draft(s);
                return unreadable_open_note(typed);
            },
            FileOperation::Trash { at("Other.md") }, reload },
        { "recovery data left behind after a failed link rewrite",
            [&](NotebookSession&) {
                draft_at_the_new_key();
                return conflicting_link_edit();
            },
            FileOperation::Rename { at("Week.md"), "Month.md" }, recovery },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Lies outside the root, so clearing the root does not reach it; a leftover would stand in
        // the way of the rename that moves the root there.
        fs::remove_all(scratch / "moved");
        fs::remove_all(root);
        fs::create_directory(root);
        write_at("Plan.md", plan);
        write_at("Week.md", "# Week\n");
        write_at("Other.md", "# Other\n");
        NotebookSession session = session_at("Plan.md");

        std::optional<std::string> warning;
        {
            // Lives until the end of this block, so it covers the operation and is gone before the
            // checks. The warning is copied out for the same reason.
            auto fault = c.arrange(session);
            auto applied = session.apply(c.operation);
            ASSERT_TRUE(applied) << applied.error();
            warning = applied->warning;
        }
        ASSERT_TRUE(warning);
        EXPECT_TRUE(warning->starts_with(c.warning_start)) << *warning;
        // After a failed rescan the session shows an empty tree but keeps its root path. The link
        // is then removed, which leaves its target alone, and the real folder is put back in
        // place.
        if (c.warning_start.starts_with(REFRESH_FAILED)) {
            EXPECT_EQ(*warning, c.warning_start);
            EXPECT_TRUE(session.snapshot().entries.empty());
            EXPECT_EQ(session.snapshot().root, root);
            fs::remove(root);
            fs::rename(scratch / "moved", root);
        }
        // The note itself was renamed although its draft could not follow: the draft is still
        // found under the old name, so the unsaved text is not lost.
        if (c.warning_start == recovery) {
            EXPECT_EQ(draft_of("Week.md"), "week draft");
            EXPECT_TRUE(exists_at("Month.md"));
        }
        if (c.warning_start == reload) {
            EXPECT_FALSE(exists_at("Other.md"));
        }
    }
}

// ----- Where new entries go and how the selection follows a move.

TEST_F(FileOperations, CreationParentOfEachSelection)
{
    // New entries go next to a selected document and inside a selected folder. With the root
    // selected the parent is the empty path, which is the root itself.
    struct Case {
        Selection selection;
        const char* parent;
    };
    const Case cases[] = {
        { Selection::Root {}, "" },
        { note("Plan.md"), "" },
        { note("Projects/Week/Plan.md"), "Projects\\Week" },
        { folder("Projects/Week"), "Projects\\Week" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.selection));
        EXPECT_EQ(NotebookSession::creation_parent(c.selection).text(), c.parent);
    }
}

TEST_F(FileOperations, RelocateSelectionFollowsPathsAtOrUnderTheEntry)
{
    write_at("A/B/Plan.md", "# Plan\n");
    write_at("A 2/Plan.md", "# Other\n");
    // "C:" is accepted as a name below X but not as a whole path, where it is no longer relative.
    // Moving X's content to the root in the last row therefore gives a path that fails validation.
    fs::create_directories(root / "X" / "C:");
    struct Case {
        Selection selected;
        const char* from;
        const char* to;
        // The selection afterwards; none when the new path does not validate.
        std::optional<Selection> after;
    };
    // Matching goes by whole path components: "A 2" begins with "A" but is not under it, so it
    // stays. A selection above the moved entry stays as well, as with folder A when A/B moves.
    const Case cases[] = {
        { note("A/B/Plan.md"), "A", "C", note("C/B/Plan.md") },
        { note("A/B/Plan.md"), "A/B/Plan.md", "A/B/Week.md", note("A/B/Week.md") },
        { note("A 2/Plan.md"), "A", "C", note("A 2/Plan.md") },
        { folder("A/B"), "A/B", "D", folder("D") },
        { folder("A"), "A/B", "D", folder("A") },
        { folder("X/C:"), "X", "", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.selected) + " from " + c.from + " to " + c.to);
        NotebookSession session = open_session();
        ASSERT_TRUE(session.navigate(c.selected));
        const std::string text = editor_text(session);

        // Nothing is moved on disk here. The call only recomputes the session's path, so targets
        // such as C and D need not exist.
        auto relocated = session.relocate_selection(at(c.from), at(c.to));
        if (!c.after) {
            ASSERT_FALSE(relocated);
            EXPECT_EQ(relocated.error().message, "Use a relative path without '.' or '..' components");
            continue;
        }
        ASSERT_TRUE(relocated) << relocated.error();
        EXPECT_EQ(session.selection(), *c.after);
        if (session.editor()) {
            EXPECT_EQ(editor_path(session), c.after->document()->text());
            EXPECT_EQ(editor_text(session), text);
            // The new path has no file behind it, so unchanged text and document bytes show that
            // the open note was carried over in memory and not read again.
            EXPECT_EQ(session.editor()->document.bytes(), text);
        }
    }
}
