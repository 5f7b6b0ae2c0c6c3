/*
 * Runs the file-writing helpers against a real temporary folder, from whole-file replacement down
 * to the stepwise temporary file beneath it, and then the sweep that clears old temporaries. Tests
 * look at the returned result, the bytes on disk and often the folder's exact set of names, so a
 * temporary left behind fails them just as wrong content does. Disk errors come from a
 * ScopedFault, which stays armed until its scope ends. The sweep test passes in a later time
 * instead of waiting for files to age.
 */
#include "tavrik_notebook/fs_ops.h"

#include "temp_folder.h"

#include "tavrik_platform/fault_injection.h"
#include "tavrik_platform/fs.h"

#include <cerrno>
#include <thread>
#include <sys/stat.h>

using namespace tavrik_notebook;
using tavrik_common::Error;
using tavrik_common::ErrorKind;
using tavrik_platform::FaultPoint;
using tavrik_platform::ScopedFault;
namespace fs = std::filesystem;

using AtomicReplace = tavrik_notebook::testing::TempFolder;

TEST_F(AtomicReplace, ReplacesTheTargetAndKeepsItsPermissions)
{
    write(root / "note.md", "old");
    fs::permissions(root / "note.md", fs::perms(0640));
    ASSERT_TRUE(fs_ops::replace_file(root / "note.md", ".tavrik-save-", "new text"));
    EXPECT_EQ(read(root / "note.md"), "new text");
    // 0640 is neither 0600 nor 0644, the modes a new file commonly gets, so this fails unless the
    // old file's mode is carried over to the new one.
    EXPECT_EQ(tavrik_platform::status_no_follow(root / "note.md")->permissions, 0640u);
    EXPECT_EQ(names_in(root), (std::set<std::string> { "note.md" }));

    // A read-only file stays read-only (no write bit; root could write anyway).
    fs::permissions(root / "note.md", fs::perms(0444));
    // A rename needs write access to the folder, not to the file it replaces, so mode 0444 does
    // not stop the replacement.
    ASSERT_TRUE(fs_ops::replace_file(root / "note.md", ".tmp", "newer"));
    EXPECT_EQ(read(root / "note.md"), "newer");
    EXPECT_TRUE(tavrik_platform::status_no_follow(root / "note.md")->is_read_only());

    // A missing target is simply created.
    ASSERT_TRUE(fs_ops::replace_file(root / "fresh.md", ".tmp", "x"));
    EXPECT_EQ(read(root / "fresh.md"), "x");
}

TEST_F(AtomicReplace, AFailureLeavesTheTargetAndNoTemporaryFile)
{
    struct Case {
        const char* what;
        FaultPoint point;
        int error_number;
    };
    // One error for each step of a replacement. Each has its own errno, so the check on the
    // returned error also shows that the intended step failed.
    const Case cases[] = {
        { "disk full while writing", FaultPoint::Write, ENOSPC },
        { "flush fails", FaultPoint::Sync, EIO },
        { "rename fails", FaultPoint::Rename, EACCES },
        { "no temporary file", FaultPoint::Create, EROFS },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write(root / "task.md", "original");
        // Armed only after the original is written, and kept until the end of the pass, so both
        // calls below meet the same error while the next pass can write its file again.
        ScopedFault fault(c.point, c.error_number);
        auto replaced = fs_ops::replace_file(root / "task.md", ".tmp", "replacement");
        ASSERT_FALSE(replaced);
        EXPECT_EQ(replaced.error(), Error::from_errno(c.error_number));
        EXPECT_EQ(read(root / "task.md"), "original");
        EXPECT_EQ(names_in(root), (std::set<std::string> { "task.md" }));

        // A kept file is never renamed; it fails at the other points alike.
        auto kept = fs_ops::write_new_file(root, "version-", ".md", "v");
        if (c.point == FaultPoint::Rename) {
            ASSERT_TRUE(kept);
            // The kept file already has its final name, so the rename fault passes it by. It is
            // removed by hand so that the names check below holds for both branches.
            fs::remove(*kept);
        } else {
            EXPECT_FALSE(kept);
        }
        EXPECT_EQ(names_in(root), (std::set<std::string> { "task.md" }));
    }
}

TEST_F(AtomicReplace, MoveWithoutReplacingRefusesATakenName)
{
    write(root / "Plan (my version).md", "theirs");
    auto moved = fs_ops::create_file_no_replace(root / "Plan (my version).md", ".tavrik-save-", "mine");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind, ErrorKind::AlreadyExists);
    EXPECT_EQ(read(root / "Plan (my version).md"), "theirs");
    // The refused text must not survive under a temporary name either.
    EXPECT_EQ(names_in(root), (std::set<std::string> { "Plan (my version).md" }));

    ASSERT_TRUE(fs_ops::create_file_no_replace(root / "Plan (my version 2).md", ".tavrik-save-", "mine"));
    EXPECT_EQ(read(root / "Plan (my version 2).md"), "mine");
    EXPECT_EQ(names_in(root).size(), 2u);
}

TEST_F(AtomicReplace, StepwiseUseAndKeptFiles)
{
    auto first = fs_ops::AtomicFile::create(root, ".tmp");
    auto second = fs_ops::AtomicFile::create(root, ".tmp");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // Same folder and same prefix: the drawn part of the name alone keeps the two apart.
    EXPECT_NE(first->path(), second->path());
    EXPECT_EQ(names_in(root).size(), 2u);
    {
        // Dropping an unfinished file deletes it.
        auto dropped = std::move(*second);
    }
    // The move hands the file over to the inner variable, whose end deletes it. The emptied second
    // must not delete anything more, and first's file must still be there.
    EXPECT_EQ(names_in(root).size(), 1u);
    ASSERT_TRUE(first->write("draft"));
    // Set after the write, because writing updates the modification time. The value is 10^9
    // seconds in nanoseconds, long past, so a time taken from the clock could not match it below.
    ASSERT_TRUE(first->set_modification_time(1'000'000'000'000'000'000));
    ASSERT_TRUE(first->sync());
    // Copied before the replace, which consumes first.
    fs::path temporary = first->path();
    ASSERT_TRUE(std::move(*first).replace(root / "draft.md"));
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(read(root / "draft.md"), "draft");
    EXPECT_EQ(tavrik_platform::status_no_follow(root / "draft.md")->modified_ns, 1'000'000'000'000'000'000);

    auto kept = fs_ops::write_new_file(root, "version-00000000000000000001-", ".md", "old text");
    ASSERT_TRUE(kept);
    std::string name = kept->filename().string();
    // Six drawn characters and the three of ".md" follow the prefix.
    EXPECT_EQ(name.size(), std::string("version-00000000000000000001-").size() + 6 + 3);
    EXPECT_TRUE(name.starts_with("version-00000000000000000001-") && name.ends_with(".md")) << name;
    EXPECT_EQ(read(*kept), "old text");
}

TEST_F(AtomicReplace, RenameNoReplaceNeedsUnicodePaths)
{
    write(root / "a.md", "a");
    write(root / "b.md", "b");
    auto onto = fs_ops::rename_no_replace(root / "a.md", root / "b.md");
    ASSERT_FALSE(onto);
    EXPECT_EQ(onto.error().kind, ErrorKind::AlreadyExists);
    EXPECT_EQ(read(root / "b.md"), "b");

    // The byte 0xFF does not occur in valid UTF-8. The name is refused with an error of its own,
    // and the source stays where it was.
    auto not_unicode = fs_ops::rename_no_replace(root / "a.md", root / "\xFF.md");
    ASSERT_FALSE(not_unicode);
    EXPECT_EQ(not_unicode.error(), tavrik_common::make_error(ErrorKind::InvalidInput, "Path must be valid Unicode"));
    EXPECT_TRUE(fs::exists(root / "a.md"));

    ASSERT_TRUE(fs_ops::rename_no_replace(root / "a.md", root / "c.md"));
    EXPECT_EQ(read(root / "c.md"), "a");
}

using StaleSweep = tavrik_notebook::testing::TempFolder;

// Inside a SweepOnce a folder is swept for each prefix the first time only,
// on this thread; outside one, and once it has ended, every sweep lists the
// folder again.
TEST_F(StaleSweep, InsideSweepOnceEachFolderAndPrefixIsSweptOnce)
{
    // Two hours ahead: every file the test writes is stale.
    const std::int64_t later = fs_ops::now_ns() + 2 * fs_ops::STALE_TEMPORARY_NS;
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
    auto sweep = [&](const char* folder, const char* prefix) {
        fs_ops::remove_stale_temporaries(root / folder, prefix, later);
    };

    write(root / "a" / ".tmp-1", "x");
    sweep("a", ".tmp-");
    sweep("a", ".tmp-");
    EXPECT_EQ(names_in(root / "a"), (std::set<std::string> {}));
    {
        fs_ops::SweepOnce once;
        write(root / "a" / ".tmp-2", "x");
        // The first sweep under the guard does its work and also records this folder and prefix as
        // done.
        sweep("a", ".tmp-");
        EXPECT_EQ(names_in(root / "a"), (std::set<std::string> {}));
        write(root / "a" / ".tmp-3", "x");
        write(root / "a" / ".save-1", "x");
        write(root / "b" / ".tmp-1", "x");
        // The pair a and .tmp- is already recorded, so .tmp-3 survives. The pairs a with .save-
        // and b with .tmp- are new, so those files go.
        sweep("a", ".tmp-");
        // A trailing slash does not make it another folder; otherwise .tmp-3 would be swept here.
        sweep("a/", ".tmp-");
        sweep("a", ".save-");
        sweep("b", ".tmp-");
        EXPECT_EQ(names_in(root / "a"), (std::set<std::string> { ".tmp-3" }));
        EXPECT_EQ(names_in(root / "b"), (std::set<std::string> {}));
        {
            // A nested guard shares the outer record: it neither allows a fresh sweep inside nor
            // clears the record when it ends, as the sweep after it shows.
            fs_ops::SweepOnce nested;
            sweep("a", ".tmp-");
        }
        sweep("a", ".tmp-");
        EXPECT_EQ(names_in(root / "a"), (std::set<std::string> { ".tmp-3" }));
        bool other_thread = false;
        // The record belongs to the thread, so the same pair is still due on another one. The join
        // comes before the flag is read.
        std::thread([&] { other_thread = fs_ops::sweep_due(root / "a", ".tmp-"); }).join();
        EXPECT_TRUE(other_thread);
        // Asking also records: the first call answers true and the second false. The key can be
        // any text, not just a file prefix.
        EXPECT_TRUE(fs_ops::sweep_due(root / "a", "hidden folders"));
        EXPECT_FALSE(fs_ops::sweep_due(root / "a", "hidden folders"));
    }
    // The guard has ended and its record with it, so the key is due again and the sweep below
    // finally takes .tmp-3.
    EXPECT_TRUE(fs_ops::sweep_due(root / "a", "hidden folders"));
    sweep("a", ".tmp-");
    EXPECT_EQ(names_in(root / "a"), (std::set<std::string> {}));
}
