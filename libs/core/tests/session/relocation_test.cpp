// A rename or move in three steps (begin, prepare elsewhere, commit): the
// tree carried along as a rescan lists it, the files and the session as
// apply leaves them, refusals before any note is read, what changed
// between the preparation and the commit kept, and the patches a commit
// leaves to its caller written later, under the lock, one at a time.
#include "operations_fixture.h"

#include "tavrik_core/relocation.h"
#include "tavrik_platform/fault_injection.h"

#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>

using namespace session_test;

namespace {

// The notebook I/O lock as a counter of its holds.
struct CountingIo final : tavrik_common::LocalIo {
    // The count goes up when a guard is made and does not come down when it goes, so holds is the
    // number of times the lock was taken, not whether it is held now.
    struct Held final : Guard {
        int& holds;
        explicit Held(int& holds) : holds(holds) { ++holds; }
        bool took_over_poisoned() const override { return false; }
    };
    int holds = 0;
    std::unique_ptr<Guard> lock() override { return std::make_unique<Held>(holds); }
};

class Relocation : public SessionFolder {
protected:
    // Every file below the notebook root with its bytes ("/" for a folder);
    // a version file by its content only, its name holding the time.
    std::multiset<std::pair<std::string, std::string>> disk() const
    {
        // A multiset, since two versions in one folder become the same name and may hold the same
        // text; a set would drop one and hide a surplus version.
        std::multiset<std::pair<std::string, std::string>> files;
        for (const auto& item : fs::recursive_directory_iterator(root)) {
            std::string relative = fs::relative(item.path(), root).string();
            if (item.path().filename().string().starts_with("version-"))
                relative = fs::relative(item.path().parent_path(), root).string() + "/version";
            files.emplace(relative, item.is_directory() ? "/" : read(item.path()));
        }
        return files;
    }
    // Takes the .tavrik folder away with the notes, so history, trash and pending records of an
    // earlier case do not reach the next one.
    void fresh_root() const
    {
        fs::remove_all(root);
        fs::create_directory(root);
    }
    // Runs begin and prepare without the commit, so a test can change files or the session in
    // between. The request is moved into the preparation and used up by it. The session is const
    // here; changing it is left to the later steps.
    static PreparedRelocation prepared(const NotebookSession& session, const FileOperation& operation)
    {
        auto request = session.begin_relocation(operation);
        EXPECT_TRUE(request) << request.error();
        auto done = prepare_relocation(std::move(*request));
        EXPECT_TRUE(done) << done.error().message;
        return std::move(*done);
    }
};

} // namespace

// Checks relocated_tree against the disk: it gets the tree before the move and the two paths, and
// must list the entries in the order a real scan gives after the move. A wrong sort position fails
// as well as a missing entry.
TEST_F(Relocation, TheCarriedTreeIsTheRescanAfterTheMove)
{
    // Folders before documents, each by name bytes: "B" < "a" < "ä".
    const char* const files[] = { "a.md", "B.md", "ä.md", "Docs/x.md", "Docs/Deep/y.md", "Docs/Deep/z.canvas",
        "Archive/old.md", "Archive/Inner/k.md", "Empty/.keep.md", "Zeta/q.md" };
    struct Case {
        const char* label;
        const char* from;
        const char* to;
    };
    // In the first case "0" is byte 0x30 and "B" 0x42, so the note becomes the first of the root's
    // documents, still behind the folders. "Docs" renamed to "Yard" passes "Empty" but stays ahead
    // of "Zeta", as "Y" is 0x59 and "Z" 0x5A.
    const Case cases[] = {
        { "a note renamed ahead of its siblings", "ä.md", "0.md" },
        { "a note renamed behind its siblings", "B.md", "zz.md" },
        { "a folder renamed past another", "Docs", "Yard" },
        { "a folder renamed to the front", "Zeta", "Aa" },
        { "a folder moved deeper", "Docs", "Archive/Inner/Docs" },
        { "a folder moved into an empty folder", "Archive", "Empty/Archive" },
        { "a deep folder moved to the root", "Docs/Deep", "Deep" },
        { "a note moved among folders' documents", "a.md", "Archive/a.md" },
        { "a note moved into a folder of folders only", "B.md", "Docs/Deep/B.md" },
        { "a note moved out to the root", "Archive/Inner/k.md", "k.md" },
        { "a canvas moved up", "Docs/Deep/z.canvas", "Docs/z.canvas" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fresh_root();
        for (const char* file : files)
            write_at(file, "# x\n");
        const Snapshot before = notebook->scan().expect("scans");
        notebook->relocate(at(c.from), at(c.to)).expect("moves");
        const Snapshot after = notebook->scan().expect("scans");

        EXPECT_EQ(listing(relocated_tree(before, at(c.from), at(c.to))), listing(after));
    }

    // Nothing to carry: an entry the tree does not list, or a move onto itself.
    fresh_root();
    write_at("a.md", "");
    const Snapshot tree = notebook->scan().expect("scans");
    // Neither call may fail or drop entries: both give back the tree as it was, in the same order.
    EXPECT_EQ(listing(relocated_tree(tree, at("gone.md"), at("b.md"))), listing(tree));
    EXPECT_EQ(listing(relocated_tree(tree, at("a.md"), at("a.md"))), listing(tree));
}

// Runs the same operation twice from the same files, once through apply and once through begin,
// prepare and commit, and compares the warning, the disk, the selection, the editor and the tree.
TEST_F(Relocation, TheThreeStepsLeaveWhatApplyLeaves)
{
    struct Case {
        const char* label;
        FileOperation operation;
    };
    const Case cases[] = {
        { "rename of a folder", FileOperation::Rename { at("Projects"), "Work" } },
        { "move of a folder", FileOperation::Move { at("Projects"), at("Archive") } },
        { "rename of the open note", FileOperation::Rename { at("Projects/Week.md"), "Month.md" } },
        { "move of another note", FileOperation::Move { at("Plan.md"), at("Archive") } },
    };
    // Both ways start from a root made anew, since the first one has changed its files by the time
    // the second begins.
    auto plant = [&] {
        fresh_root();
        write_at("Archive/Old.md", "# Old\n");
        write_at("Plan.md", "[Week](Projects/Week.md) [Other](Projects/Other.md)\n");
        write_at("Projects/Week.md", "# Week\n[Plan](../Plan.md)\n");
        write_at("Projects/Other.md", "# Other\n");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        plant();
        NotebookSession by_apply = session_at("Projects/Week.md");
        by_apply.update_editor_text("# Week\n[Plan](../Plan.md)\ntyped\n");
        auto applied = by_apply.apply(c.operation);
        ASSERT_TRUE(applied) << applied.error();
        // Taken before the next plant() wipes the folder. After that by_apply serves for what it
        // holds in memory, not for reading files.
        const auto files_by_apply = disk();

        plant();
        NotebookSession session = session_at("Projects/Week.md");
        session.update_editor_text("# Week\n[Plan](../Plan.md)\ntyped\n");
        auto committed = session.commit_relocation(prepared(session, c.operation));
        ASSERT_TRUE(committed) << committed.error();

        EXPECT_EQ(committed->warning, applied->warning);
        EXPECT_EQ(disk(), files_by_apply);
        EXPECT_EQ(session.selection(), by_apply.selection());
        EXPECT_EQ(editor_path(session), editor_path(by_apply));
        EXPECT_EQ(editor_text(session), editor_text(by_apply));
        EXPECT_FALSE(session.editor()->dirty());
        EXPECT_EQ(listing(session.snapshot()), listing(by_apply.snapshot()));
        // No deferred patches are set here, so the commit writes the link rewrites itself and must
        // clear its record in .tavrik/pending.
        EXPECT_FALSE(exists_at(".tavrik/pending"));
    }
}

// One note for each kind of change between preparation and commit. The commit must work from the
// text as it is then: a prepared text written blindly would lose the lines added meanwhile.
TEST_F(Relocation, WhatChangedWhileTheNotesWereReadIsKept)
{
    // Plan.md links into the folder and is rewritten after its preparation
    // read it; Index.md gains such a link only then; the open note is typed
    // into, a link into the folder among the typing; Loose.md loses its link.
    write_at("Plan.md", "[Week](Projects/Week.md)\n");
    write_at("Index.md", "# Index\n");
    write_at("Loose.md", "[Week](Projects/Week.md)\n");
    write_at("Projects/Week.md", "# Week\n");
    write_at("Notes/Open.md", "# Open\n");
    NotebookSession session = session_at("Notes/Open.md");

    PreparedRelocation ready = prepared(session, FileOperation::Rename { at("Projects"), "Work" });
    write_at("Plan.md", "# Plan\nwritten meanwhile\n[Week](Projects/Week.md)\n");
    write_at("Loose.md", "no link any more\n");
    session.update_editor_text("# Open\ntyped [Week](../Projects/Week.md) meanwhile\n");

    auto committed = session.commit_relocation(std::move(ready));
    ASSERT_TRUE(committed) << committed.error();
    EXPECT_EQ(committed->warning, std::nullopt);
    EXPECT_EQ(read_at("Plan.md"), "# Plan\nwritten meanwhile\n[Week](Work/Week.md)\n");
    EXPECT_EQ(read_at("Loose.md"), "no link any more\n");
    // The open note lies one folder down, so its link keeps the leading "../". The commit saves
    // the typing along with the rewrite, and the editor must show the same text as the file.
    EXPECT_EQ(read_at("Notes/Open.md"), "# Open\ntyped [Week](../Work/Week.md) meanwhile\n");
    EXPECT_EQ(editor_text(session), "# Open\ntyped [Week](../Work/Week.md) meanwhile\n");
    EXPECT_EQ(read_at("Work/Week.md"), "# Week\n");
    // The old text of a note rewritten again is in its history.
    const auto history = history_of(session, "Plan.md");
    EXPECT_NE(std::find(history.begin(), history.end(), "# Plan\nwritten meanwhile\n[Week](Projects/Week.md)\n"),
        history.end());
}

// begin_relocation is called alone, without prepare_relocation, so what it refuses is refused
// before the notes are read. A refusal also may not write to disk or save the typing.
TEST_F(Relocation, RefusalsComeBeforeAnyNoteIsRead)
{
    struct Case {
        const char* label;
        FileOperation operation;
        bool single = false;
        bool writable = true;
        ErrorKind kind;
        std::string message;
    };
    // In "the folder taken", moving Folder into Other would make Other/Folder, which exists
    // because of Other/Folder/b.md. The expected text is built from EEXIST, so it follows the
    // platform's wording.
    const Case cases[] = {
        { "read-only", FileOperation::Rename { at("Plan.md"), "Week.md" }, false, false,
            ErrorKind::PermissionDenied, "This notebook is read-only" },
        { "single document", FileOperation::Rename { at("Plan.md"), "Week.md" }, true, true,
            ErrorKind::PermissionDenied, "Open the notebook to manage its files" },
        { "the name taken", FileOperation::Rename { at("Plan.md"), "Taken.md" }, false, true,
            ErrorKind::AlreadyExists, tavrik_common::Error::from_errno(EEXIST).message },
        { "the folder taken", FileOperation::Move { at("Folder"), at("Other") }, false, true,
            ErrorKind::AlreadyExists, tavrik_common::Error::from_errno(EEXIST).message },
        { "another type", FileOperation::Rename { at("Plan.md"), "Plan.canvas" }, false, true,
            ErrorKind::InvalidInput, "Renaming must preserve the document type" },
        { "into itself", FileOperation::Move { at("Folder"), at("Folder/Inner") }, false, true,
            ErrorKind::InvalidInput, "A folder cannot be moved inside itself" },
        { "the root", FileOperation::Move { NotebookPath {}, at("Folder") }, false, true, ErrorKind::Other,
            "Cannot move root" },
        { "not a rename", FileOperation::NewFolder { {}, "New" }, false, true, ErrorKind::InvalidInput,
            "Only a rename or a move is prepared" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fresh_root();
        write_at("Plan.md", "# Plan\n");
        write_at("Taken.md", "# Taken\n");
        write_at("Folder/Inner/a.md", "");
        write_at("Other/Folder/b.md", "");
        NotebookSession session = c.single ? single_session("Plan.md") : session_at("Plan.md");
        session.update_editor_text("# Plan\ntyped\n");
        session.set_writable(c.writable);
        const auto before = disk();

        expect_notebook_error(session.begin_relocation(c.operation), c.kind, c.message);
        EXPECT_EQ(disk(), before);
        EXPECT_TRUE(session.editor()->dirty());
    }
}

// Three blocks on one root, in order: the first puts Projects back when done, the second leaves it
// renamed to Work, and the third starts from Work.
TEST_F(Relocation, ACommitAfterTheWorldMovedOn)
{
    // The entry renamed by someone else meanwhile: the move is refused and
    // no link is rewritten.
    write_at("Plan.md", "[Week](Projects/Week.md)\n");
    write_at("Projects/Week.md", "# Week\n");
    {
        NotebookSession session = open_session();
        PreparedRelocation ready = prepared(session, FileOperation::Rename { at("Projects"), "Work" });
        // Done past the session, so the preparation still names Projects while the disk has no
        // such folder. The commit must fail without leaving Work or a pending record.
        fs::rename(root / "Projects", root / "Elsewhere");
        auto committed = session.commit_relocation(std::move(ready));
        ASSERT_FALSE(committed);
        EXPECT_EQ(read_at("Plan.md"), "[Week](Projects/Week.md)\n");
        EXPECT_FALSE(exists_at("Work"));
        EXPECT_FALSE(exists_at(".tavrik/pending"));
        fs::rename(root / "Elsewhere", root / "Projects");
    }
    // The session took another tree meanwhile (a note made): the tree after
    // the commit holds both.
    {
        NotebookSession session = open_session();
        PreparedRelocation ready = prepared(session, FileOperation::Rename { at("Projects"), "Work" });
        // The new note enters the session's tree after the preparation was made. A commit that put
        // in a tree worked out earlier would lose it, so the comparison is with a fresh scan.
        ASSERT_TRUE(session.apply(FileOperation::NewDocument { {}, "Made" }));
        auto committed = session.commit_relocation(std::move(ready));
        ASSERT_TRUE(committed) << committed.error();
        EXPECT_EQ(listing(session.snapshot()), listing(notebook->scan().expect("scans")));
        EXPECT_EQ(read_at("Plan.md"), "[Week](Work/Week.md)\n");
    }
    // Another notebook open by then.
    {
        NotebookSession session = open_session();
        PreparedRelocation ready = prepared(session, FileOperation::Rename { at("Work"), "Projects" });
        const fs::path other = root.parent_path() / (root.filename().string() + "-other");
        fs::create_directories(other);
        ASSERT_TRUE(session.switch_notebook(other));
        expect_notebook_error(session.commit_relocation(std::move(ready)), ErrorKind::Other, "Notebook switched");
        EXPECT_TRUE(exists_at("Work"));
        fs::remove_all(other);
    }
}

// A commit given a DeferredPatches moves the folder and saves the open note, but hands the other
// link rewrites to the caller. The pending record stays until write_deferred_patches has written
// them.
TEST_F(Relocation, PatchesLeftToTheCallerAreWrittenLater)
{
    write_at("Plan.md", "[Week](Projects/Week.md)\n");
    write_at("Index.md", "[Other](Projects/Other.md)\n");
    write_at("Projects/Week.md", "# Week\n\ntext\n\n[Plan](../Plan.md)\n");
    write_at("Projects/Other.md", "# Other\n");
    write_at("Notes/Open.md", "# Open\n");
    NotebookSession session = session_at("Notes/Open.md");
    PreparedRelocation ready = prepared(session, FileOperation::Move { at("Projects"), at("Notes") });
    // Set after the preparation and before the commit, which takes the preparation over; the
    // shared pointer kept here is how the test reaches the patches afterwards.
    auto deferred = std::make_shared<DeferredPatches>();
    ready.deferred = deferred;
    session.update_editor_text("# Open\n[Week](../Projects/Week.md)\n");

    auto committed = session.commit_relocation(std::move(ready));
    ASSERT_TRUE(committed) << committed.error();
    EXPECT_EQ(committed->warning, std::nullopt);
    // Moved, the open note's typing saved with its link rewritten, the
    // others left with their record.
    EXPECT_TRUE(exists_at("Notes/Projects/Week.md"));
    // From Notes/Open.md the folder was one level up and is now beside the note, so
    // "../Projects/Week.md" becomes "Projects/Week.md".
    EXPECT_EQ(read_at("Notes/Open.md"), "# Open\n[Week](Projects/Week.md)\n");
    EXPECT_EQ(editor_text(session), "# Open\n[Week](Projects/Week.md)\n");
    EXPECT_EQ(read_at("Plan.md"), "[Week](Projects/Week.md)\n");
    // Plan.md and Index.md link into the moved folder, and Projects/Week.md links out of it, which
    // makes three. Projects/Other.md has no link and Notes/Open.md is already written.
    EXPECT_EQ(deferred->patches.size(), std::size_t(3));
    EXPECT_EQ(names_at(".tavrik/pending").size(), std::size_t(1));
    EXPECT_EQ(listing(session.snapshot()), listing(notebook->scan().expect("scans")));

    // Meanwhile a note that stayed and a moved one are written to.
    write_at("Index.md", "# Index\n[Other](Projects/Other.md)\n");
    // The added " and more" puts the link nine bytes further on than in the text the preparation
    // read, so a patch applied at its old position would damage the note. Index.md gets a new
    // first line to the same effect.
    write_at("Notes/Projects/Week.md", "# Week\n\ntext and more\n\n[Plan](../Plan.md)\n");
    CountingIo io;
    EXPECT_EQ(write_deferred_patches(*deferred, io), std::nullopt);
    // Four holds for three patches: the lock is not taken once for the whole batch, so other
    // writers can get in while it is under way.
    EXPECT_EQ(io.holds, 4);
    EXPECT_EQ(read_at("Plan.md"), "[Week](Notes/Projects/Week.md)\n");
    EXPECT_EQ(read_at("Index.md"), "# Index\n[Other](Notes/Projects/Other.md)\n");
    EXPECT_EQ(read_at("Notes/Projects/Week.md"), "# Week\n\ntext and more\n\n[Plan](../../Plan.md)\n");
    EXPECT_FALSE(exists_at(".tavrik/pending"));
}

// The commit split further: start_relocation hands out a job, run() writes it on another thread,
// and finish_relocation brings the session up to date. Typing goes on between these steps and must
// end up in the note at its new place.
TEST_F(Relocation, TheMoveWrittenElsewhereKeepsTheTypingOfItsWait)
{
    write_at("Plan.md", "[Week](Projects/Week.md)\n");
    write_at("Projects/Week.md", "# Week\n[Plan](../Plan.md)\n");
    write_at("Archive/Old.md", "# Old\n");
    NotebookSession session = session_at("Projects/Week.md");
    session.update_editor_text("# Week\n[Plan](../Plan.md)\ntyped\n");
    PreparedRelocation ready = prepared(session, FileOperation::Move { at("Projects"), at("Archive") });
    ready.deferred = std::make_shared<DeferredPatches>();
    const auto deferred = ready.deferred;
    const auto tree_before = listing(session.snapshot());
    const auto disk_before = disk();

    auto started = session.start_relocation(std::move(ready));
    ASSERT_TRUE(started) << started.error();
    // Nothing written yet, the session as it was, no save handed out; the
    // typing goes on.
    EXPECT_EQ(disk(), disk_before);
    EXPECT_EQ(editor_path(session), at("Projects/Week.md").text());
    EXPECT_EQ(listing(session.snapshot()), tree_before);
    // The editor is dirty and still bound to the old path, so a save handed out now could write
    // the note back where the move takes it from.
    EXPECT_FALSE(session.begin_background_save());
    session.update_editor_text("# Week\n[Plan](../Plan.md)\ntyped\nand more\n");

    std::thread writer([&] { started->run(); });
    writer.join();
    // The text given at the start is on disk at the new place, its link
    // rewritten; the other note's patch is left with its record.
    EXPECT_EQ(read_at("Archive/Projects/Week.md"), "# Week\n[Plan](../../Plan.md)\ntyped\n");
    EXPECT_FALSE(exists_at("Projects"));
    EXPECT_EQ(names_at(".tavrik/pending").size(), std::size_t(1));
    // run() has changed the disk, not the session: the editor names the old path until
    // finish_relocation.
    EXPECT_EQ(editor_path(session), at("Projects/Week.md").text());

    auto finished = session.finish_relocation(*started);
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(finished->warning, std::nullopt);
    EXPECT_EQ(editor_path(session), at("Archive/Projects/Week.md").text());
    EXPECT_EQ(session.selection(), Selection(Selection::Document { at("Archive/Projects/Week.md") }));
    // The editor keeps the later line and gets the same link rewrite as the file: from
    // Archive/Projects, two steps up lead to Plan.md. Without the rewrite here the next save would
    // bring the old link back.
    EXPECT_EQ(editor_text(session), "# Week\n[Plan](../../Plan.md)\ntyped\nand more\n");
    EXPECT_TRUE(session.editor()->dirty());
    EXPECT_EQ(listing(session.snapshot()), listing(notebook->scan().expect("scans")));
    // Once only.
    expect_notebook_error(session.finish_relocation(*started), ErrorKind::Other, "Notebook switched");

    // The save goes to the new path and must not take the job's own write of that file for a
    // change from outside.
    ASSERT_TRUE(session.save_editor());
    EXPECT_EQ(read_at("Archive/Projects/Week.md"), "# Week\n[Plan](../../Plan.md)\ntyped\nand more\n");
    CountingIo io;
    EXPECT_EQ(write_deferred_patches(*deferred, io), std::nullopt);
    EXPECT_EQ(read_at("Plan.md"), "[Week](Archive/Projects/Week.md)\n");
    EXPECT_FALSE(exists_at(".tavrik/pending"));
}

// A move that was started but not finished may meet a call that needs the open note's file. The
// call has to carry the move through first, whether or not the job has run, or a save could land
// at the old path.
TEST_F(Relocation, ACallThatWritesTakesTheMoveInFirst)
{
    struct Case {
        const char* label;
        std::function<void(NotebookSession&)> call;
        // True runs the job before the call, which then finds the files moved; false makes the
        // call do the move itself.
        bool run_first;
    };
    const Case cases[] = {
        { "a save before the job began", [](NotebookSession& s) { ASSERT_TRUE(s.save_editor()); }, false },
        { "a save after the job ran", [](NotebookSession& s) { ASSERT_TRUE(s.save_editor()); }, true },
        { "a reload before the job began", [](NotebookSession& s) { ASSERT_TRUE(s.reload_editor()); }, false },
        { "a navigation that writes nothing here",
            [](NotebookSession& s) {
                std::optional<SavedNote> saved;
                std::optional<UnsavedNote> unsaved;
                // Refused here: the move needs the writers' lock.
                auto moved = s.navigate_leaving_unsaved(Selection::Document { at("Plan.md") }, saved, unsaved);
                ASSERT_TRUE(moved);
                // An answer of false is no error: the session has not navigated, and the plain
                // navigate after it takes the move in and goes to Plan.md.
                EXPECT_FALSE(*moved);
                ASSERT_TRUE(s.navigate(Selection::Document { at("Plan.md") }));
            },
            false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fresh_root();
        write_at("Plan.md", "[Week](Projects/Week.md)\n");
        write_at("Projects/Week.md", "# Week\n");
        NotebookSession session = session_at("Projects/Week.md");
        PreparedRelocation ready = prepared(session, FileOperation::Rename { at("Projects"), "Work" });
        ready.deferred = std::make_shared<DeferredPatches>();
        auto started = session.start_relocation(std::move(ready));
        ASSERT_TRUE(started) << started.error();
        if (c.run_first)
            started->run();

        c.call(session);
        EXPECT_TRUE(exists_at("Work/Week.md"));
        EXPECT_FALSE(exists_at("Projects"));
        // The job, when it comes, finds it written.
        started->run();
        EXPECT_TRUE(exists_at("Work/Week.md"));
        auto finished = session.finish_relocation(*started);
        ASSERT_TRUE(finished) << finished.error();
        EXPECT_EQ(listing(session.snapshot()), listing(notebook->scan().expect("scans")));
        // The navigation case has Plan.md open by now; the others must still have the week's note
        // open, at its new path.
        if (session.selection().document() && *session.selection().document() != at("Plan.md"))
            EXPECT_EQ(editor_path(session), at("Work/Week.md").text());
    }
}

// The start succeeds, the failure comes in run(), and finish_relocation reports it. Afterwards the
// notes' places, their links and the session's tree must be as if no move had been started.
TEST_F(Relocation, AWriteThatFailsMovesNothing)
{
    struct Case {
        const char* label;
        // Runs between the start and the job, when begin_relocation's own check of the target has
        // already passed.
        std::function<void()> meanwhile;
        std::optional<tavrik_platform::FaultPoint> fault;
        // Typed into before the start: saved by the write before it fails.
        const char* typed;
        std::optional<ErrorKind> kind;
    };
    // With nullptr for typed the editor is clean, so no save of the open note comes before the
    // record and takes the fault in its place.
    const Case cases[] = {
        { "the target taken after the start", [this] { write_at("Work/x.md", ""); }, std::nullopt, "# Week\ntyped\n",
            ErrorKind::AlreadyExists },
        { "the record's file not made", [] {}, tavrik_platform::FaultPoint::Create, nullptr, std::nullopt },
        { "the record's file not flushed", [] {}, tavrik_platform::FaultPoint::Sync, nullptr, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fresh_root();
        write_at("Plan.md", "[Week](Projects/Week.md)\n");
        write_at("Projects/Week.md", "# Week\n");
        NotebookSession session = session_at("Projects/Week.md");
        if (c.typed)
            session.update_editor_text(c.typed);
        PreparedRelocation ready = prepared(session, FileOperation::Rename { at("Projects"), "Work" });
        ready.deferred = std::make_shared<DeferredPatches>();
        const auto deferred = ready.deferred;
        const auto tree_before = listing(session.snapshot());
        auto started = session.start_relocation(std::move(ready));
        ASSERT_TRUE(started) << started.error();
        c.meanwhile();
        {
            // Lives for run() alone. It is gone before the finish and the checks, whose own file
            // calls must not fail.
            std::optional<tavrik_platform::ScopedFault> fault;
            if (c.fault)
                fault.emplace(*c.fault, EIO);
            started->run();
        }
        auto finished = session.finish_relocation(*started);
        ASSERT_FALSE(finished);
        if (c.kind) {
            ASSERT_TRUE(finished.error().notebook()) << finished.error();
            EXPECT_EQ(finished.error().notebook()->kind, *c.kind);
        }
        // Nothing moved, no record left, no patch left to write; the
        // note's text saved where it was, the session still there.
        EXPECT_EQ(read_at("Projects/Week.md"), c.typed ? c.typed : "# Week\n");
        EXPECT_EQ(read_at("Plan.md"), "[Week](Projects/Week.md)\n");
        // Either form will do: the folder was not made, or it was made and holds no record.
        EXPECT_TRUE(!exists_at(".tavrik/pending") || names_at(".tavrik/pending").empty());
        EXPECT_FALSE(deferred->notebook);
        EXPECT_EQ(editor_path(session), at("Projects/Week.md").text());
        EXPECT_FALSE(session.editor()->dirty());
        // In the first case Work/x.md is on disk by now, yet the tree is the one from before the
        // start: the failed move brings no new listing into the session.
        EXPECT_EQ(listing(session.snapshot()), tree_before);
    }
}

// Notes changed after the preparation are looked at again, even one that had no link to rewrite
// before. Without that Index.md would keep a link to a folder that is gone.
TEST_F(Relocation, ANoteWrittenWhileTheNotesWereReadGetsTheRewriteToo)
{
    // Index.md and Draft.md hold no link into the folder when the
    // preparation reads them; then another window saves a link into Index.md
    // and Draft.md gains text without one. Notes.md is never written.
    write_at("Index.md", "# Index\n");
    write_at("Draft.md", "# Draft\n");
    write_at("Notes.md", "# Notes\n[Week](Projects/Week.md)\n");
    write_at("Projects/Week.md", "# Week\n");
    NotebookSession session = open_session();
    PreparedRelocation ready = prepared(session, FileOperation::Rename { at("Projects"), "Work" });
    write_at("Index.md", "# Index\nSee [the week](Projects/Week.md) typed elsewhere.\n");
    write_at("Draft.md", "# Draft\nmore\n");
    auto deferred = std::make_shared<DeferredPatches>();
    ready.deferred = deferred;

    auto committed = session.commit_relocation(std::move(ready));
    ASSERT_TRUE(committed) << committed.error();
    CountingIo io;
    EXPECT_EQ(write_deferred_patches(*deferred, io), std::nullopt);
    EXPECT_EQ(read_at("Index.md"), "# Index\nSee [the week](Work/Week.md) typed elsewhere.\n");
    EXPECT_EQ(read_at("Draft.md"), "# Draft\nmore\n");
    EXPECT_EQ(read_at("Notes.md"), "# Notes\n[Week](Work/Week.md)\n");
    EXPECT_FALSE(exists_at(".tavrik/pending") && !names_at(".tavrik/pending").empty());
    // The text replaced is in the note's history, as every patch's.
    const auto history = history_of(session, "Index.md");
    EXPECT_NE(std::find(history.begin(), history.end(), "# Index\nSee [the week](Projects/Week.md) typed elsewhere.\n"),
        history.end());
}

// ----- A trash written elsewhere (start_trash).

TEST_F(Relocation, TheTrashWrittenElsewhereTakesTheTypingOfItsWaitAlong)
{
    struct Case {
        const char* label;
        const char* trashed;
        // Typed before the start and while the trash is on its way.
        const char* before;
        const char* meanwhile;
        // Between the run and the end: a save, which takes the trash in.
        bool save_meanwhile;
        // The trashed note's text in the trash, and the open note's after.
        std::string in_trash;
        std::optional<std::string> open_after;
    };
    // Plan.md is the open note in these cases. In the first, "typed" is there at the start and
    // "and more" comes on the way, and the trash must hold both; in the last, Week.md is trashed
    // and the typing stays in Plan.md's editor.
    const Case cases[] = {
        { "the open note, typed into on its way", "Plan.md", "# Plan\ntyped\n", "# Plan\ntyped\nand more\n", false,
            "# Plan\ntyped\nand more\n", std::nullopt },
        { "the open note, a save taking it in", "Plan.md", nullptr, "# Plan\nlate\n", true, "# Plan\nlate\n",
            std::nullopt },
        { "the open note, clean", "Plan.md", nullptr, nullptr, false, "# Plan\n", std::nullopt },
        { "another note", "Projects/Week.md", "# Plan\ntyped\n", "# Plan\ntyped\nand more\n", false, "# Week\n",
            "# Plan\ntyped\nand more\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fresh_root();
        write_at("Plan.md", "# Plan\n");
        write_at("Projects/Week.md", "# Week\n");
        NotebookSession session = session_at("Plan.md");
        if (c.before)
            session.update_editor_text(c.before);
        const auto disk_before = disk();
        const auto tree_before = listing(session.snapshot());

        // A trash is a job of the same form as a move: start it, run it elsewhere, then give it to
        // finish_relocation of the same session.
        auto started = session.start_trash(at(c.trashed));
        ASSERT_TRUE(started) << started.error();
        // Nothing written yet and the session as it was; the typing goes on.
        EXPECT_EQ(disk(), disk_before);
        EXPECT_EQ(listing(session.snapshot()), tree_before);
        EXPECT_FALSE(session.begin_background_save());
        if (c.meanwhile)
            session.update_editor_text(c.meanwhile);

        std::thread writer([&] { started->run(); });
        writer.join();
        EXPECT_FALSE(exists_at(c.trashed));
        // The save comes when the file is already in the trash. It must put the late typing there
        // and not make Plan.md again at its old path; the finish afterwards still succeeds.
        if (c.save_meanwhile)
            (void)session.save_editor();
        auto finished = session.finish_relocation(*started);
        ASSERT_TRUE(finished) << finished.error();
        EXPECT_EQ(finished->warning, std::nullopt);

        // The note is in the trash with what was typed, never back at its
        // old place; the tree is a scan's.
        EXPECT_FALSE(exists_at(c.trashed));
        const auto entries = session.trash_entries().expect("the trash lists");
        // One entry, even with typing added after the start: the later text goes into the same
        // trashed note, not into a second one.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].path, at(c.trashed));
        EXPECT_EQ(session.trash_preview(entries[0].id).expect("reads"), std::optional(c.in_trash));
        EXPECT_EQ(listing(session.snapshot()), listing(notebook->scan().expect("scans")));
        // The trashed note was the open one, so the session falls back to the root without an
        // editor. A save then has no text to write, and the file must stay gone.
        if (!c.open_after) {
            EXPECT_EQ(session.selection(), Selection(Selection::Root {}));
            EXPECT_FALSE(session.editor());
            (void)session.save_editor();
            EXPECT_FALSE(exists_at(c.trashed));
            continue;
        }
        // The open note was saved with the text of the start, the typing
        // since still to save.
        EXPECT_EQ(read_at("Plan.md"), c.before);
        EXPECT_EQ(editor_text(session), *c.open_after);
        EXPECT_TRUE(session.editor()->dirty());
        ASSERT_TRUE(session.save_editor());
        EXPECT_EQ(read_at("Plan.md"), *c.open_after);
    }
}

// The trash fails in run() and finish_relocation reports it. The open note then has to keep two
// texts apart: that of the start on disk, and the later typing in a dirty editor.
TEST_F(Relocation, ATrashThatFailsKeepsTheNoteAndItsTyping)
{
    struct Case {
        const char* label;
        const char* trashed;
        std::optional<tavrik_platform::FaultPoint> fault;
        ErrorKind kind;
    };
    // The first case needs no fault: start_trash accepts the folder, and the refusal shows at the
    // finish. The other two break the trash at a flush and at a rename, when its entry is already
    // begun.
    const Case cases[] = {
        { "a folder with notes", "Projects", std::nullopt, ErrorKind::InvalidInput },
        { "the origin not flushed", "Plan.md", tavrik_platform::FaultPoint::Sync, ErrorKind::Other },
        { "the note not moved", "Plan.md", tavrik_platform::FaultPoint::Rename, ErrorKind::Other },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fresh_root();
        write_at("Plan.md", "# Plan\n");
        write_at("Projects/Week.md", "# Week\n");
        NotebookSession session = session_at("Plan.md");
        session.update_editor_text("# Plan\ntyped\n");
        auto started = session.start_trash(at(c.trashed));
        ASSERT_TRUE(started) << started.error();
        session.update_editor_text("# Plan\ntyped\nand more\n");
        {
            std::optional<tavrik_platform::ScopedFault> fault;
            // The trash's own calls fail, once its entry is begun: the open
            // note's save before them goes through.
            const fs::path trash = root / ".tavrik" / "trash";
            // The function returns the errno to fail with, or 0 to let the call through. While
            // .tavrik/trash is missing or empty it gives 0, so the note's save passes; once an
            // entry lies there it gives EIO.
            if (c.fault)
                fault.emplace(*c.fault, std::function<int()>([trash] {
                    // The error_code forms do not throw on a missing folder. is_directory comes
                    // first because is_empty returns false on an error, which would read here as
                    // an entry begun.
                    std::error_code ignored;
                    return fs::is_directory(trash, ignored) && !fs::is_empty(trash, ignored) ? EIO : 0;
                }));
            started->run();
        }
        auto finished = session.finish_relocation(*started);
        ASSERT_FALSE(finished);
        ASSERT_TRUE(finished.error().notebook()) << finished.error();
        EXPECT_EQ(finished.error().notebook()->kind, c.kind);
        // Nothing in the trash; the note where it was with the text of the
        // start, the typing since still in the editor.
        EXPECT_TRUE(session.trash_entries().expect("the trash lists").empty());
        EXPECT_TRUE(exists_at("Projects/Week.md"));
        // Holds in the folder case too: the open note is saved even when the trash is then
        // refused.
        EXPECT_EQ(read_at("Plan.md"), "# Plan\ntyped\n");
        EXPECT_EQ(session.selection(), Selection(Selection::Document { at("Plan.md") }));
        EXPECT_EQ(editor_text(session), "# Plan\ntyped\nand more\n");
        EXPECT_TRUE(session.editor()->dirty());
    }
}
