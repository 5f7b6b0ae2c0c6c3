/*
 * Exercises reading, saving, merging and copying of notebook documents against real files in a
 * test folder. A test writes a file, opens it as an OpenDocument, often changes the disk behind
 * its back, then saves and checks four places: the document's file, the text the OpenDocument
 * holds, the history versions and the task files. The OpenDocument's last read text is the base
 * against which a save detects changes on disk, so the order of write, open and write again
 * decides each outcome. ScopedFault makes a chosen system step fail or runs code at that step,
 * which shows the order of steps inside a save.
 */
#include "tavrik_storage/document.h"

#include "notebook_folder.h"

#include "tavrik_storage/recovery.h"
#include "tavrik_storage/tasks.h"

#include "tavrik_common/digest.h"
#include "tavrik_platform/fault_injection.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>

using namespace tavrik_storage;
using tavrik_common::ErrorKind;
using tavrik_platform::FaultPoint;
using tavrik_platform::ScopedFault;
namespace fs = std::filesystem;

namespace {

// Relative to the notebook folder. The helpers ending in _at take it as it is, while direct
// filesystem calls need root in front.
const fs::path TASKS = fs::path(".tavrik") / "tasks";

NotebookPath at(const char* text)
{
    return NotebookPath::make(text).expect("a valid test path");
}

std::string task_line(std::string_view title, std::string_view id)
{
    // The raw strings keep the JSON quotes unescaped. For "Call Ann" and "tsk_call" the line is: -
    // [ ] Call Ann <!-- tavrik:task {"v":3,"id":"tsk_call"} --> and a newline. The id also names
    // the task file, here tsk_call.md.
    return "- [ ] " + std::string(title) + R"( <!-- tavrik:task {"v":3,"id":")" + std::string(id) + R"("} -->)" + "\n";
}

class Documents : public tavrik_storage::testing::NotebookFolder {
protected:
    // For documents that must read. Tests of a failing read call OpenDocument::read themselves to
    // look at the error.
    OpenDocument open(const char* path) const
    {
        return OpenDocument::read(*notebook, at(path)).expect("the test document reads");
    }
    bool has_draft(const char* path) const
    {
        // The draft folder is named by the hash of the document's path, not of its content, so a
        // draft stays findable while the text changes.
        return exists_at(fs::path(".tavrik") / "drafts" / tavrik_common::sha256_hex(path) / "draft.md");
    }
    // No temporary file of a save anywhere in the folder.
    void expect_no_temporary_file(const fs::path& folder = {}) const
    {
        // An empty folder stands for the notebook's root. Documents in a subfolder need that
        // folder passed in, as their temporary files are made beside them.
        for (const auto& name : names_at(folder))
            EXPECT_FALSE(name.starts_with(".tavrik-save-")) << name;
    }
};

} // namespace

TEST_F(Documents, ReadTakesRegularUtf8DocumentsOnly)
{
    write_at("Plan.md", "# Plan\n");
    OpenDocument plan = open("Plan.md");
    EXPECT_EQ(plan.path(), at("Plan.md"));
    EXPECT_EQ(plan.bytes(), "# Plan\n");
    EXPECT_EQ(plan.text(), "# Plan\n");

    // 0xE9 opens a three-byte sequence in UTF-8, but "!" cannot continue it, so one byte at index
    // 3 is invalid.
    write_at("Latin1.md", "caf\xe9!");
    // 0xE2 0x82 is a valid start of a three-byte sequence that the end of the file cuts off. The
    // message therefore says incomplete, counted from index 2.
    write_at("Cut.md", "ab\xe2\x82");
    // The explicit length keeps the NUL and the closing brace; built from the pointer alone, the
    // string would end after "{".
    write_at("Nul.canvas", std::string("{\0}", 3));
    write_at("Notes.txt", "text");
    // The folder and the link both have an accepted extension, and the link leads to a readable
    // document, so their refusal depends on the kind of entry and not on its name or content.
    fs::create_directories(root / "Folder.md");
    fs::create_symlink(root / "Plan.md", root / "Link.md");
    struct Case {
        const char* path;
        ErrorKind kind;
        const char* message;
    };
    const Case cases[] = {
        { "Latin1.md", ErrorKind::InvalidData, "Document must be UTF-8: invalid utf-8 sequence of 1 bytes from index 3" },
        { "Cut.md", ErrorKind::InvalidData, "Document must be UTF-8: incomplete utf-8 byte sequence from index 2" },
        { "Nul.canvas", ErrorKind::InvalidData, "NUL characters are not supported in Markdown text" },
        { "Notes.txt", ErrorKind::InvalidInput, "Select a regular document (.md or .canvas)" },
        { "Folder.md", ErrorKind::InvalidInput, "Select a regular document (.md or .canvas)" },
        { "Link.md", ErrorKind::InvalidInput, "Symlinks cannot be used for notebook operations" },
        { "Missing.md", ErrorKind::NotFound, "No such file or directory" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto failed = OpenDocument::read(*notebook, at(c.path));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, c.kind);
        EXPECT_EQ(failed.error().message, c.message);
    }
}

TEST_F(Documents, SaveWritesArchivesClearsTheDraftAndCommitsTasks)
{
    write_at("Plan.md", "old\n");
    OpenDocument plan = open("Plan.md");
    // Gives the save a draft to clear. Without it the later check that no draft is left would pass
    // for a save that does nothing about drafts.
    ASSERT_TRUE(recovery::checkpoint(*notebook, at("Plan.md"), "unsaved"));
    ASSERT_TRUE(has_draft("Plan.md"));

    std::string text = "new\n" + task_line("Call Ann", "tsk_call");
    auto saved = plan.save(*notebook, text);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_FALSE(saved->warning);
    EXPECT_EQ(read_at("Plan.md"), text);
    EXPECT_EQ(plan.bytes(), text);
    EXPECT_EQ(plan.text(), text);
    EXPECT_EQ(versions("history"), (std::multiset<std::string> { "old\n" }));
    // The folder name is a hash and cannot be turned back into a path, so the origin file beside
    // the versions records which document they belong to.
    EXPECT_EQ(read_at(fs::path(".tavrik") / "history" / tavrik_common::sha256_hex("Plan.md") / "origin"), "Plan.md");
    EXPECT_FALSE(has_draft("Plan.md"));
    EXPECT_EQ(tasks::load(root, "tsk_call")->task.title, "Call Ann");
    expect_no_temporary_file();

    // The same text again: nothing written or archived, the draft left
    // alone, the tasks still committed.
    ASSERT_TRUE(recovery::checkpoint(*notebook, at("Plan.md"), "unsaved"));
    // With the task file gone, its return after the second save can come only from that save's
    // task commit.
    fs::remove(root / TASKS / "tsk_call.md");
    auto again = plan.save(*notebook, text);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(versions("history").size(), 1u);
    EXPECT_TRUE(has_draft("Plan.md"));
    EXPECT_TRUE(exists_at(TASKS / "tsk_call.md"));
}

TEST_F(Documents, APermissionOfTheDocumentIsKept)
{
    write_at("Plan.md", "old\n");
    // A save moves a new temporary file over the document, so the mode has to be carried over to
    // the new file or it would be lost.
    fs::permissions(root / "Plan.md", fs::perms(0640));
    OpenDocument plan = open("Plan.md");
    ASSERT_TRUE(plan.save(*notebook, "new\n"));
    EXPECT_EQ(fs::status(root / "Plan.md").permissions() & fs::perms::all, fs::perms(0640));
}

TEST_F(Documents, AChangeOnDiskIsMergedWhenAllowedAndPossible)
{
    const std::string base = "a\nb\nc\nd\n";
    write_at("Plan.md", base);
    OpenDocument plan = open("Plan.md");
    write_at("Plan.md", "a\nb\nC\nd\n");

    auto merged = plan.save(*notebook, "a\nB\nc\nd\n");
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(read_at("Plan.md"), "a\nB\nC\nd\n");
    // The document takes the merged text, not the text passed in. An editor showing the passed
    // text has to be refreshed from here.
    EXPECT_EQ(plan.text(), "a\nB\nC\nd\n");
    // The history holds what the save replaced: the disk's text.
    EXPECT_EQ(versions("history"), (std::multiset<std::string> { "a\nb\nC\nd\n" }));

    // The other side already made my change: nothing to write, but the
    // document's base moves to the disk.
    write_at("Plan.md", "a\nB\nC\nD\n");
    auto same = plan.save(*notebook, "a\nB\nC\nD\n");
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(plan.bytes(), "a\nB\nC\nD\n");
    EXPECT_EQ(versions("history").size(), 1u);
}

TEST_F(Documents, AConflictWritesNothing)
{
    struct Case {
        const char* what;
        const char* path;
        std::string disk;
        std::string mine;
        Merge merge;
    };
    const Case cases[] = {
        { "clashing edits", "Plan.md", "a\nX\nc\n", "a\nY\nc\n", Merge::Allowed },
        { "a canvas is never merged", "Board.canvas", "a\nb\nc\nD\n", "A\nb\nc\n", Merge::Allowed },
        { "the disk is not UTF-8", "Plan.md", "a\nb\nc\n\xff\n", "A\nb\nc\n", Merge::Allowed },
        { "merging not allowed", "Plan.md", "a\nb\nc\nD\n", "A\nb\nc\n", Merge::NotAllowed },
        // Nothing to write: the text as last read, the file changed since.
        { "unchanged, merging not allowed", "Plan.md", "a\nb\nc\nD\n", "a\nb\nc\n", Merge::NotAllowed },
        { "an unchanged canvas", "Board.canvas", "a\nb\nc\nD\n", "a\nb\nc\n", Merge::Allowed },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_at(c.path, "a\nb\nc\n");
        OpenDocument document = open(c.path);
        write_at(c.path, c.disk);
        auto saved = document.save_with_options(*notebook, c.mine, c.merge);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind(), SaveError::Kind::Conflict);
        EXPECT_EQ(saved.error().message(), std::string(c.path) + " changed outside Tavrik. Reload it before saving.");
        EXPECT_EQ(read_at(c.path), c.disk);
        // The base stays at the last read text after a conflict. Moving it to the disk's text
        // would let the next save overwrite the other program's change unnoticed.
        EXPECT_EQ(document.text(), "a\nb\nc\n");
        EXPECT_TRUE(versions("history").empty());
        expect_no_temporary_file();
    }
}

TEST_F(Documents, RefusalsComeBeforeTheConflictAndWriteNothing)
{
    struct Case {
        const char* what;
        std::string text;
        // Null for the cases where the text itself is refused. The lambdas below capture nothing,
        // which lets them convert to this plain function pointer.
        void (*spoil)(const fs::path& file);
        SaveError::Kind kind;
        std::string message;
    };
    const Case cases[] = {
        { "a NUL character", std::string("x\0y", 3), nullptr, SaveError::Kind::InvalidText,
            "Cannot save this Markdown document: NUL characters are not supported in Markdown text" },
        { "text that is not UTF-8", "caf\xe9\n", nullptr, SaveError::Kind::InvalidText,
            "Cannot save this Markdown document: Text must be valid UTF-8" },
        { "read-only", "new\n", [](const fs::path& file) { fs::permissions(file, fs::perms(0444)); },
            SaveError::Kind::Io, "Could not save Notes/Plan.md: Document is read-only" },
        { "deleted", "new\n", [](const fs::path& file) { fs::remove(file); }, SaveError::Kind::Io,
            "Could not save Notes/Plan.md: No such file or directory" },
        { "a folder now",
            "new\n", [](const fs::path& file) {
                fs::remove(file);
                fs::create_directory(file);
            },
            SaveError::Kind::Io, "Could not save Notes/Plan.md: Document is no longer a regular file" },
        { "a link now",
            "new\n", [](const fs::path& file) {
                // The link leads to a regular file with the very bytes the document had, so a
                // check that followed links would find nothing amiss.
                fs::rename(file, file.parent_path() / "Elsewhere.md");
                fs::create_symlink(file.parent_path() / "Elsewhere.md", file);
            },
            SaveError::Kind::Io, "Could not save Notes/Plan.md: Document is no longer a regular file" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous round left in the document's place: a read-only file, a folder
        // or a link, any of which could spoil the write that follows.
        fs::remove_all(root / "Notes");
        write_at("Notes/Plan.md", "old\n");
        OpenDocument plan = open("Notes/Plan.md");
        // The disk changed as well, and merging is off: the refusal still
        // comes first.
        write_at("Notes/Plan.md", "changed\n");
        // Has to come after the open and the second write, since both need an ordinary writable
        // file at this path.
        if (c.spoil)
            c.spoil(root / "Notes" / "Plan.md");
        auto saved = plan.save_with_options(*notebook, c.text, Merge::NotAllowed);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind(), c.kind);
        EXPECT_EQ(saved.error().message(), c.message);
        EXPECT_EQ(plan.text(), "old\n");
        // Whatever is in the document's place is as the other program left it.
        auto file = root / "Notes" / "Plan.md";
        // symlink_status looks at the entry itself. With plain status the link case would be taken
        // for a regular file and its own branch would not be reached.
        if (fs::is_regular_file(fs::symlink_status(file))) {
            EXPECT_EQ(read_at("Notes/Plan.md"), "changed\n");
        } else if (fs::is_symlink(fs::symlink_status(file))) {
            EXPECT_EQ(read_at("Notes/Elsewhere.md"), "changed\n");
        } else if (c.what == std::string("deleted")) {
            // Comparing with a std::string compares the characters; two const char pointers would
            // compare addresses.
            EXPECT_FALSE(exists_at("Notes/Plan.md"));
        }
        EXPECT_TRUE(versions("history").empty());
        expect_no_temporary_file("Notes");
    }

    // NUL is refused for a canvas too.
    write_at("Board.canvas", "{}");
    OpenDocument board = open("Board.canvas");
    auto nul = board.save(*notebook, std::string("{\0}", 3));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().kind(), SaveError::Kind::InvalidText);
    EXPECT_EQ(nul.error().reason(), "NUL characters are not supported in Markdown text");
}

TEST_F(Documents, AFailureBeforeTheRenameLeavesTheOldFileAndNoTemporaryFile)
{
    // A first save gives the note its history folder, so that the faults
    // below meet the save's own steps.
    write_at("Plan.md", "first\n");
    ASSERT_TRUE(open("Plan.md").save(*notebook, "old\n"));

    struct Case {
        const char* what;
        FaultPoint point;
        int skip;
        bool archived;
    };
    // The skip number lets that many calls of the same kind through before the fault. Together the
    // rows give the order of a save: create, write and flush the temporary file, then write, flush
    // and move the history version, then move the document. So Rename 0 hits the history version
    // and Rename 1 the document, which is the one failure that comes after archiving.
    const Case cases[] = {
        { "no temporary file", FaultPoint::Create, 0, false },
        { "disk full while writing", FaultPoint::Write, 0, false },
        { "flush fails", FaultPoint::Sync, 0, false },
        { "the history version cannot be written", FaultPoint::Write, 1, false },
        { "the history version cannot be flushed", FaultPoint::Sync, 1, false },
        { "the history version cannot be moved into place", FaultPoint::Rename, 0, false },
        { "rename fails", FaultPoint::Rename, 1, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_at("Plan.md", "old\n");
        OpenDocument plan = open("Plan.md");
        // Counted anew in each round, because the rounds share one history and only the growth
        // during the failing save matters.
        const std::size_t versions_before = versions("history").size();
        // The lambda limits the fault to this one save. Were it still active below, the repeated
        // save that must succeed could meet it too.
        auto saved = [&] {
            ScopedFault fault(c.point, EIO, c.skip);
            return plan.save(*notebook, "new\n" + task_line("Task", "tsk_t"));
        }();
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind(), SaveError::Kind::Io);
        EXPECT_EQ(saved.error().message(), "Could not save Plan.md: Input/output error");
        EXPECT_EQ(read_at("Plan.md"), "old\n");
        EXPECT_EQ(plan.bytes(), "old\n");
        EXPECT_EQ(versions("history").size(), versions_before + (c.archived ? 1 : 0));
        // Tasks are committed after the document is in place. A task file here would describe a
        // line that the note on disk does not have.
        EXPECT_FALSE(exists_at(TASKS / "tsk_t.md"));
        expect_no_temporary_file();

        // The document is still usable: the next save goes through.
        ASSERT_TRUE(plan.save(*notebook, "new\n"));
        EXPECT_EQ(read_at("Plan.md"), "new\n");
    }
}

TEST_F(Documents, AnUnusableHistoryFolderSkipsTheVersionNotTheSave)
{
    struct Case {
        const char* what;
        // These lambdas use the fixture's write_at and so capture, which a plain function pointer
        // could not hold.
        std::function<void()> spoil;
        std::string reason;
    };
    const Case cases[] = {
        { ".tavrik is a file", [&] { write_at(".tavrik", "not a folder"); }, "Invalid local history directory" },
        { "the history folder is a file", [&] { write_at(".tavrik/history", "not a folder"); },
            "Reserved directory must not be a symlink" },
        { "the history folder cannot be made", [] {}, "Permission denied" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root / ".tavrik");
        write_at("Plan.md", "old\n");
        OpenDocument plan = open("Plan.md");
        c.spoil();
        auto saved = [&] {
            // Optional, so that one case can run with a fault and the others without. It lives
            // inside the lambda and ends with the save.
            std::optional<ScopedFault> fault;
            // The expected reason doubles as the switch: EACCES from making a directory is what
            // produces the text "Permission denied".
            if (c.reason == "Permission denied")
                fault.emplace(FaultPoint::MakeDirectory, EACCES);
            return plan.save(*notebook, "new\n");
        }();
        ASSERT_TRUE(saved) << saved.error();
        // The save counts as successful, and this field is how the caller learns that the replaced
        // text was not kept in the history.
        EXPECT_EQ(saved->history_skipped, std::optional(c.reason));
        EXPECT_EQ(read_at("Plan.md"), "new\n");
        EXPECT_EQ(plan.bytes(), "new\n");
        expect_no_temporary_file();
    }

    // A usable history again: the next save keeps its version as before.
    fs::remove_all(root / ".tavrik");
    write_at("Plan.md", "old\n");
    auto saved = open("Plan.md").save(*notebook, "new\n");
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->history_skipped);
    EXPECT_EQ(versions("history"), (std::multiset<std::string> { "old\n" }));
}

TEST_F(Documents, AChangeOnDiskDuringTheSaveIsAConflict)
{
    // Another program writes at the moment the temporary file is flushed, or
    // while the history version is written (the second file created).
    struct Case {
        const char* what;
        FaultPoint point;
        int at_call;
        std::size_t archived;
    };
    // The two rows prove two separate looks at the disk. A change during the first flush is found
    // before anything is archived, giving 0 versions. A change at the second create comes too late
    // for that look, so one version is stored, and it is found before the document is replaced.
    const Case cases[] = {
        { "before archiving", FaultPoint::Sync, 1, 0 },
        { "while archiving", FaultPoint::Create, 2, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root / ".tavrik");
        write_at("Plan.md", "old\n");
        OpenDocument plan = open("Plan.md");
        // Returning 0 lets the step itself go on, so the save fails because of the changed file
        // and not because of a fault. The counter is kept in the mutable lambda and matches once,
        // so "theirs\n" is written a single time.
        ScopedFault meanwhile(c.point, [&, calls = 0]() mutable {
            if (++calls == c.at_call)
                write_at("Plan.md", "theirs\n");
            return 0;
        });
        auto saved = plan.save_with_options(*notebook, "mine\n", Merge::NotAllowed);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind(), SaveError::Kind::Conflict);
        EXPECT_EQ(read_at("Plan.md"), "theirs\n");
        EXPECT_EQ(plan.text(), "old\n");
        EXPECT_EQ(versions("history").size(), c.archived);
        expect_no_temporary_file();
    }
}

TEST_F(Documents, AFailedTaskCommitOfANoteAlreadyOnDiskSaysSoAndNamesTheTaskFile)
{
    const fs::path note = fs::path("Notes") / "Plan.md";
    const std::string text = "# Plan\n" + task_line("Broken", "tsk_broken");
    // Ends in the middle of the id, like a task file cut off while being written.
    const std::string damaged = "<!-- tavrik:task {\"v\":1,\"id\":\"tsk_bro";
    write_at(note, text);
    write_at(TASKS / "tsk_broken.md", damaged);
    OpenDocument plan = OpenDocument::read(*notebook, NotebookPath::make(note).value()).value();

    auto saved = plan.save(*notebook, text);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), SaveError::Kind::TasksNotCommitted);
    // Tells this case from a failed commit after a real write: the disk already had the text, so
    // the note is in order although the call returned an error.
    EXPECT_FALSE(saved.error().written());
    EXPECT_EQ(saved.error().message(), note.string() + " needed no saving, but its tasks were not committed: "
        + (TASKS / "tsk_broken.md").string() + ": Invalid task file");
    EXPECT_EQ(read_at(note), text);
    // A task file that cannot be parsed is left as found, so whatever can still be read from it is
    // not lost.
    EXPECT_EQ(read_at(TASKS / "tsk_broken.md"), damaged);
    EXPECT_TRUE(versions("history").empty());
}

TEST_F(Documents, AFailedTaskCommitStillAdoptsTheSavedText)
{
    write_at("Plan.md", "old\n");
    write_at(TASKS / "tsk_broken.md", "not a task file\n");
    OpenDocument plan = open("Plan.md");

    const std::string text = "new\n" + task_line("Broken", "tsk_broken");
    auto saved = plan.save(*notebook, text);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), SaveError::Kind::TasksNotCommitted);
    EXPECT_EQ(saved.error().message(), "Plan.md was saved, but its tasks were not committed: "
        + (TASKS / "tsk_broken.md").string() + ": Invalid task file");
    EXPECT_EQ(read_at("Plan.md"), text);
    // The new text is adopted although the save returned an error, because the note on disk was
    // replaced before the tasks were tried.
    EXPECT_EQ(plan.text(), text);
    EXPECT_EQ(versions("history"), (std::multiset<std::string> { "old\n" }));

    // The application's own write is not taken for a change on disk: once the
    // task file is repaired, a save that may not merge goes through.
    fs::remove(root / TASKS / "tsk_broken.md");
    // Merge::NotAllowed makes this a strict test. If the base were still "old\n", the disk would
    // look changed and the result would be a Conflict.
    auto next = plan.save_with_options(*notebook, text + "more\n", Merge::NotAllowed);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(read_at("Plan.md"), text + "more\n");
    EXPECT_TRUE(exists_at(TASKS / "tsk_broken.md"));
}

TEST_F(Documents, AFailedDraftRemovalIsAWarning)
{
    write_at("Plan.md", "old\n");
    OpenDocument plan = open("Plan.md");
    ASSERT_TRUE(recovery::checkpoint(*notebook, at("Plan.md"), "unsaved"));
    // A folder in the draft's place cannot be removed as a file.
    auto draft = root / ".tavrik" / "drafts" / tavrik_common::sha256_hex("Plan.md") / "draft.md";
    fs::remove(draft);
    // The inner folder matters: an empty folder could still be removed by a general remove call, a
    // filled one cannot.
    fs::create_directories(draft / "inside");
    auto saved = plan.save(*notebook, "new\n");
    ASSERT_TRUE(saved) << saved.error();
    // The note is already replaced when the draft is cleared, so a failure there is reported
    // beside a successful result.
    EXPECT_TRUE(saved->warning);
    EXPECT_EQ(read_at("Plan.md"), "new\n");
    EXPECT_EQ(plan.text(), "new\n");
}

TEST_F(Documents, SaveAgainstExpected)
{
    write_at("Plan.md", "base\n");
    OpenDocument plan = open("Plan.md");
    write_at("Plan.md", "theirs\n");

    // The last argument is the text the caller believes is on disk. It is "theirs\n" there, not
    // "something else\n", so the save is refused.
    auto stale = plan.save_against_expected(*notebook, "chosen\n", "something else\n");
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().kind(), SaveError::Kind::Conflict);
    EXPECT_EQ(read_at("Plan.md"), "theirs\n");
    EXPECT_EQ(plan.text(), "base\n");

    // Succeeds although the document's own base is still "base\n": the expected text takes the
    // place of the base in the comparison. The version archived is the disk's "theirs\n".
    auto saved = plan.save_against_expected(*notebook, "chosen\n", "theirs\n");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(read_at("Plan.md"), "chosen\n");
    EXPECT_EQ(plan.text(), "chosen\n");
    EXPECT_EQ(versions("history"), (std::multiset<std::string> { "theirs\n" }));

    fs::remove(root / "Plan.md");
    // A missing file is an Io error and not a Conflict, and the save does not create it again.
    auto gone = plan.save_against_expected(*notebook, "x\n", "chosen\n");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind(), SaveError::Kind::Io);
    EXPECT_FALSE(exists_at("Plan.md"));
}

TEST_F(Documents, ReloadAndRelocate)
{
    write_at("Plan.md", "one\n");
    OpenDocument plan = open("Plan.md");
    write_at("Plan.md", "two\n");
    ASSERT_TRUE(plan.reload(*notebook));
    EXPECT_EQ(plan.text(), "two\n");

    // 0xFF cannot occur in UTF-8. The failed reload must leave the previous text whole, as the
    // next check shows.
    write_at("Plan.md", "\xff");
    EXPECT_FALSE(plan.reload(*notebook));
    EXPECT_EQ(plan.text(), "two\n");

    // Brings the disk back to the document's base before the move; otherwise the save below would
    // meet a changed file.
    write_at("Plan.md", "two\n");
    fs::rename(root / "Plan.md", root / "Goals.md");
    // The file has already been moved by the line above. Relocating gives the open document its
    // new path and keeps its text and base, so the next save goes to Goals.md without a reload.
    plan.relocate(at("Goals.md"));
    EXPECT_EQ(plan.path(), at("Goals.md"));
    EXPECT_EQ(plan.text(), "two\n");
    ASSERT_TRUE(plan.save(*notebook, "three\n"));
    EXPECT_EQ(read_at("Goals.md"), "three\n");
}

TEST_F(Documents, KeepBothWritesACopyUnderAnUnusedName)
{
    write_at("Notes/Plan.md", "disk\n");
    // The third argument is the disk text the user saw, the fourth the text to put into the copy.
    // The original document is not changed.
    auto first = keep_both(*notebook, at("Notes/Plan.md"), "disk\n", "mine\n");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, at("Notes/Plan (my version).md"));
    auto second = keep_both(*notebook, at("Notes/Plan.md"), "disk\n", "mine again\n");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, at("Notes/Plan (my version 2).md"));
    EXPECT_EQ(read_at("Notes/Plan (my version).md"), "mine\n");
    EXPECT_EQ(read_at("Notes/Plan (my version 2).md"), "mine again\n");
    EXPECT_EQ(read_at("Notes/Plan.md"), "disk\n");
    expect_no_temporary_file("Notes");

    write_at("Board.canvas", "{}");
    // The suffix goes before the extension, so a copy of a canvas is still a canvas.
    EXPECT_EQ(*keep_both(*notebook, at("Board.canvas"), "{}", "{\"x\":1}"), at("Board (my version).canvas"));

    auto changed = keep_both(*notebook, at("Notes/Plan.md"), "what I saw\n", "mine\n");
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().kind(), SaveError::Kind::Conflict);
    auto nul = keep_both(*notebook, at("Notes/Plan.md"), "disk\n", std::string("\0", 1));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().kind(), SaveError::Kind::InvalidText);
    auto latin1 = keep_both(*notebook, at("Notes/Plan.md"), "disk\n", "caf\xe9\n");
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error().reason(), "Text must be valid UTF-8");
    // Plan.md and the two copies. The three refused calls have added no file.
    EXPECT_EQ(names_at("Notes").size(), 3u);

    // A name taken between the look and the move is never replaced.
    ScopedFault meanwhile(FaultPoint::Sync, [&, calls = 0]() mutable {
        if (++calls == 1)
            write_at("Notes/Plan (my version 3).md", "someone else's\n");
        return 0;
    });
    auto raced = keep_both(*notebook, at("Notes/Plan.md"), "disk\n", "third\n");
    ASSERT_TRUE(raced) << raced.error();
    EXPECT_EQ(*raced, at("Notes/Plan (my version 4).md"));
    EXPECT_EQ(read_at("Notes/Plan (my version 3).md"), "someone else's\n");
    expect_no_temporary_file("Notes");
}

TEST_F(Documents, SaveErrorTexts)
{
    std::ostringstream shown;
    shown << SaveError::io(at("Notes/Plan.md"), tavrik_common::make_error(ErrorKind::Other, "disk on fire"));
    EXPECT_EQ(shown.str(), "Could not save Notes/Plan.md: disk on fire");
    auto io = SaveError::io(at("a.md"), tavrik_common::Error::from_errno(ENOENT));
    ASSERT_TRUE(io.source());
    EXPECT_EQ(io.source()->kind, ErrorKind::NotFound);
    // A conflict has no underlying system error, so callers must check source() before using it.
    EXPECT_FALSE(SaveError::conflict(at("a.md")).source());
}

TEST_F(Documents, KeepBothGivesUpWhenEveryNameIsTaken)
{
    write_at("Full/Plan.md", "disk\n");
    write_at("Full/Plan (my version).md", "");
    // With the unnumbered copy this takes 10000 names: "(my version)" and 2 to 10000. Adding
    // Plan.md gives the 10001 entries expected at the end, which also shows that the failed
    // attempt leaves no temporary file.
    for (int n = 2; n <= 10000; ++n)
        write_at("Full/Plan (my version " + std::to_string(n) + ").md", "");
    auto copy = keep_both(*notebook, at("Full/Plan.md"), "disk\n", "mine\n");
    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error().kind(), SaveError::Kind::Io);
    EXPECT_EQ(copy.error().source()->kind, ErrorKind::Other);
    EXPECT_EQ(copy.error().message(), "Could not save Full/Plan.md: Could not find an unused note name");
    EXPECT_EQ(names_at("Full").size(), 10001u);
}

// Temporary files that a crash left in the folders a save writes into are
// removed by the next save there once they are an hour old; fresher ones may
// belong to a save still running, and nothing else is touched.
TEST_F(Documents, ASaveRemovesOldTemporaryFilesLeftByACrash)
{
    const fs::path history = fs::path(".tavrik") / "history";
    // The hash is taken over the path with a backslash, although the document is opened with a
    // slash. Hashing the slash form would put the leftovers into a folder that the save does not
    // visit.
    const fs::path plan_history = history / tavrik_common::sha256_hex("Notes\\Plan.md");
    const fs::path plan_drafts = fs::path(".tavrik") / "drafts" / tavrik_common::sha256_hex("Notes\\Plan.md");
    write_at("Notes/Plan.md", "first\n");
    // This save and the checkpoint after it create the history, task and draft folders, so the
    // leftovers land in folders already in use.
    ASSERT_TRUE(open("Notes/Plan.md").save(*notebook, "old\n" + task_line("Call", "tsk_call")));
    ASSERT_TRUE(recovery::checkpoint(*notebook, at("Notes/Plan.md"), "draft"));

    const auto age = [&](const fs::path& relative) {
        const std::time_t two_hours_ago = std::time(nullptr) - 2 * 3600;
        // Sets access and modification time, both an hour past the limit. AT_SYMLINK_NOFOLLOW
        // applies them to the entry itself and not to a link's target.
        struct timespec times[2] = { { two_hours_ago, 0 }, { two_hours_ago, 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, (root / relative).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << relative;
    };
    struct Leftover {
        fs::path path;
        bool old;
        bool removed;
    };
    // Age alone is not enough. Beside documents the prefix is .tavrik-save-, in the history, draft
    // and task folders it is .tmp with its dot. An old file with the other folder's prefix stays,
    // as does tmpJj0000 without the dot.
    const Leftover leftovers[] = {
        { "Notes/.tavrik-save-Aa1111", true, true },
        { "Notes/.tavrik-save-Bb2222", false, false },
        { "Notes/.tmpCc3333", true, false },
        { "Notes/.tavrik-save-notes.txt", false, false },
        { plan_history / ".tmpDd4444", true, true },
        { plan_history / ".tmpEe5555", false, false },
        { plan_drafts / ".tmpFf6666", true, true },
        { TASKS / ".tmpGg7777", true, true },
        { TASKS / ".tmpHh8888", false, false },
        { TASKS / ".tavrik-save-Ii9999", true, false },
        { TASKS / "tmpJj0000", true, false },
    };
    for (const auto& leftover : leftovers) {
        write_at(leftover.path, "cut sho");
        // Ageing has to follow the write, which sets the modification time to now.
        if (leftover.old)
            age(leftover.path);
    }
    // A folder of the temporary name, and a link to an old file, stay too.
    fs::create_directory(root / "Notes" / ".tavrik-save-Kk1212");
    // Made old so that its being a folder, and not its age, is what keeps it.
    age("Notes/.tavrik-save-Kk1212");
    fs::create_symlink(root / "Notes" / ".tavrik-save-Aa1111", root / "Notes" / ".tavrik-save-Ll3434");
    // A hidden folder of a document folder on its way in.
    fs::create_directory(root / history / ".tmpMm5656");
    write_at(history / ".tmpMm5656" / "origin", "Other.md");
    age(history / ".tmpMm5656" / "origin");
    // Aged last, because creating origin inside the folder renews the folder's own modification
    // time.
    age(history / ".tmpMm5656");

    // The steps from here on write into each kind of folder: the note's folder, its history and
    // the tasks by this save, the drafts by the checkpoint, and a new document's history folder by
    // the save of Other.md.
    ASSERT_TRUE(open("Notes/Plan.md").save(*notebook, "new\n" + task_line("Call back", "tsk_call")));
    ASSERT_TRUE(recovery::checkpoint(*notebook, at("Notes/Plan.md"), "draft"));
    write_at("Other.md", "other\n");
    ASSERT_TRUE(open("Other.md").save(*notebook, "other, saved\n"));

    for (const auto& leftover : leftovers)
        EXPECT_EQ(exists_at(leftover.path), !leftover.removed) << leftover.path;
    EXPECT_TRUE(fs::is_directory(root / "Notes" / ".tavrik-save-Kk1212"));
    // The link's target was removed by the sweep, so it now dangles. is_symlink examines the link
    // itself and still finds it, where a check that follows links would not.
    EXPECT_TRUE(fs::is_symlink(root / "Notes" / ".tavrik-save-Ll3434"));
    EXPECT_FALSE(exists_at(history / ".tmpMm5656"));
    EXPECT_EQ(read_at("Notes/Plan.md"), "new\n" + task_line("Call back", "tsk_call"));
    // The save cleared the first draft, so this one comes from the second checkpoint, which must
    // keep its own draft while sweeping old files around it.
    EXPECT_EQ(recovery::draft(*notebook, at("Notes/Plan.md")).value(), "draft");
}
