/*
 * Exercises the platform's file functions on a real folder that the fixture makes for each test
 * and removes afterwards. Most tests build a few entries, call one function and then look at both
 * its result and what is left on disk. Failures that a healthy disk would not give are forced with
 * ScopedFault, which acts until it goes out of scope, so where it is declared decides which calls
 * it reaches.
 */
#include "tavrik_platform/fault_injection.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/fs.h"
#include "tavrik_testing/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tavrik_platform;
using tavrik_common::ErrorKind;
namespace fs = std::filesystem;

namespace {

using Platform = tavrik_testing::TempFolder;

} // namespace

TEST_F(Platform, StatusTellsEntryTypesWithoutFollowingLinks)
{
    write(root / "file", "abc");
    fs::create_directory(root / "dir");
    fs::create_symlink(root / "dir", root / "link");
    // The FIFO stands for what is neither file, folder nor link and must be told as Other.
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);

    EXPECT_EQ(status_no_follow(root / "file")->type, FileType::Regular);
    EXPECT_EQ(status_no_follow(root / "file")->size, 3u);
    EXPECT_EQ(status_no_follow(root / "dir")->type, FileType::Directory);
    EXPECT_EQ(status_no_follow(root / "link")->type, FileType::Symlink);
    EXPECT_EQ(status_following(root / "link")->type, FileType::Directory);
    EXPECT_EQ(status_no_follow(root / "fifo")->type, FileType::Other);
    EXPECT_EQ(status_no_follow(root / "missing").error().kind, ErrorKind::NotFound);

    fs::create_symlink(root / "nowhere", root / "dangling");
    // A dangling link exists as an entry but leads to nothing, so the two questions get opposite
    // answers.
    EXPECT_FALSE(*exists_following(root / "dangling"));
    EXPECT_TRUE(*exists_no_follow(root / "dangling"));
    EXPECT_TRUE(*exists_following(root / "link"));
    EXPECT_FALSE(*exists_following(root / "missing"));
    // A missing name is a plain false, but a path that goes on below a regular file is an error,
    // so the caller can tell the two apart.
    EXPECT_EQ(exists_following(root / "file" / "below").error().kind, ErrorKind::NotADirectory);

    auto entries = list_directory(root);
    ASSERT_TRUE(entries);
    std::map<std::string, FileType> types;
    for (const auto& entry : *entries)
        types[entry.name] = entry.type;
    // Comparing whole maps also fails on an entry too many, such as "." or "..".
    EXPECT_EQ(types, (std::map<std::string, FileType> { { "file", FileType::Regular }, { "dir", FileType::Directory },
                         { "link", FileType::Symlink }, { "fifo", FileType::Other }, { "dangling", FileType::Symlink } }));
    // A link to a folder is not listed through.
    EXPECT_FALSE(list_directory(root / "link"));
}

TEST_F(Platform, CanonicalResolvesLinks)
{
    fs::create_directories(root / "real" / "sub");
    fs::create_symlink(root / "real", root / "alias");
    // The link is resolved before "..": alias/sub is real/sub, and its parent is real, not the
    // folder holding alias.
    auto resolved = canonical_path(root / "alias" / "sub" / "..");
    ASSERT_TRUE(resolved);
    // The expected path is made canonical too, because the temporary folder may itself lie behind
    // a link.
    EXPECT_EQ(*resolved, canonical_path(root / "real").value());
    EXPECT_EQ(canonical_path(root / "missing").error().kind, ErrorKind::NotFound);
}

TEST_F(Platform, RenameNoReplaceNeverOverwrites)
{
    // Both rounds make the same promises for files; only moving a folder differs, since a folder
    // cannot be hard-linked.
    for (bool fallback : { false, true }) {
        SCOPED_TRACE(fallback ? "link and unlink" : "renameat2");
        // The first round has moved a to c and d1 to d3, so the second starts again from an empty
        // root.
        fs::remove_all(root);
        fs::create_directory(root);
        write(root / "a", "A");
        write(root / "b", "B");
        fs::create_directories(root / "d1" / "inner");
        fs::create_directory(root / "d2");
        // Optional, so that the fault is set in the second round only, yet lasts to the end of
        // that round instead of ending with the if.
        std::optional<ScopedFault> unsupported;
        if (fallback)
            unsupported.emplace(FaultPoint::Rename, EINVAL);

        auto onto_file = rename_no_replace(root / "a", root / "b");
        ASSERT_FALSE(onto_file);
        EXPECT_EQ(onto_file.error().kind, ErrorKind::AlreadyExists);
        // A refused rename must leave both files as they were, source included.
        EXPECT_EQ(read(root / "a"), "A");
        EXPECT_EQ(read(root / "b"), "B");

        ASSERT_TRUE(rename_no_replace(root / "a", root / "c"));
        EXPECT_FALSE(fs::exists(root / "a"));
        EXPECT_EQ(read(root / "c"), "A");

        if (!fallback) {
            // Even an empty folder is not replaced, which plain rename would do.
            EXPECT_EQ(rename_no_replace(root / "d1", root / "d2").error().kind, ErrorKind::AlreadyExists);
            ASSERT_TRUE(rename_no_replace(root / "d1", root / "d3"));
            EXPECT_TRUE(fs::is_directory(root / "d3" / "inner"));
        } else {
            // Folders cannot be moved by links: the file system's answer stands.
            EXPECT_EQ(rename_no_replace(root / "d1", root / "d3").error().kind, ErrorKind::InvalidInput);
            EXPECT_TRUE(fs::is_directory(root / "d1" / "inner"));
        }
        // A missing source is NotFound in both rounds, so the fallback must not hide it behind the
        // injected EINVAL.
        EXPECT_EQ(rename_no_replace(root / "missing", root / "x").error().kind, ErrorKind::NotFound);
    }
}

TEST_F(Platform, ExclusiveCreateUsesUmaskedSharedMode)
{
    // The umask belongs to the whole process, so it is put back straight after the create, before
    // an assertion can leave the test early.
    mode_t previous = ::umask(022);
    auto created = create_exclusive(root / "new");
    ::umask(previous);
    ASSERT_TRUE(created);
    ASSERT_TRUE(created->write_all("hello"));
    ASSERT_TRUE(created->sync());
    ASSERT_TRUE(created->close());
    // 0644 is what the umask 022 leaves of 0666; a file made private with 0600 would fail here.
    EXPECT_EQ(status_no_follow(root / "new")->permissions, 0644u);
    EXPECT_EQ(read(root / "new"), "hello");

    EXPECT_EQ(create_exclusive(root / "new").error().kind, ErrorKind::AlreadyExists);
    // The refused second create must not have truncated the file.
    EXPECT_EQ(read(root / "new"), "hello");
    // A link is never opened, not even a dangling one.
    fs::create_symlink(root / "target", root / "link");
    EXPECT_EQ(create_exclusive(root / "link").error().kind, ErrorKind::AlreadyExists);
    // Creating through the link would have made the target appear.
    EXPECT_FALSE(fs::exists(root / "target"));
}

TEST_F(Platform, ReadingRefusesAnythingButRegularFiles)
{
    write(root / "file", "text");
    fs::create_directory(root / "dir");
    fs::create_symlink(root / "file", root / "link");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::string socket_path = (root / "sock").string();
    // sun_path is a short fixed array. Strictly less leaves room for the NUL, which the zeroed
    // address already supplies.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    EXPECT_EQ(read(root / "file"), "text");
    // A FIFO without a writer would block a plain open forever.
    auto fifo = read_regular_file(root / "fifo");
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(fifo.error().message, "Not a regular file");
    EXPECT_FALSE(read_regular_file(root / "sock"));
    EXPECT_FALSE(read_regular_file("/dev/null"));
    EXPECT_FALSE(read_regular_file(root / "dir"));
    // Refused although the link leads to a regular file that reads well under its own name.
    EXPECT_FALSE(read_regular_file(root / "link"));
    ::close(sock);
}

TEST_F(Platform, TemporaryFilesGetFreshNames)
{
    auto first = create_temporary(root, ".tmp");
    auto second = create_temporary(root, "version-", ".md");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first->path, second->path);
    std::string first_name = first->path.filename().string();
    // Four characters of ".tmp" and six generated ones.
    ASSERT_EQ(first_name.size(), 10u);
    EXPECT_EQ(first_name.substr(0, 4), ".tmp");
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold.
    for (char c : first_name.substr(4))
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << first_name;
    std::string second_name = second->path.filename().string();
    EXPECT_EQ(second_name.substr(0, 8), "version-");
    // The suffix starts at 14: eight characters of "version-" and six generated ones.
    EXPECT_EQ(second_name.substr(14), ".md");

    // Set only after the two real creates. A full disk must come back as its own error, not as a
    // failure to find a free name.
    ScopedFault full(FaultPoint::Create, ENOSPC);
    EXPECT_EQ(create_temporary(root, ".tmp").error().message, tavrik_common::Error::from_errno(ENOSPC).message);
}

TEST_F(Platform, ReadSomeStreamsThroughAFixedBuffer)
{
    write(root / "f", "abcdefg");
    auto file = open_regular(root / "f");
    ASSERT_TRUE(file);
    // Smaller than the file, so seven bytes need at least three reads, for example 3, 3 and 1, and
    // then a 0 for the end.
    char buffer[3];
    std::string seen;
    for (;;) {
        auto got = file->read_some(buffer);
        ASSERT_TRUE(got);
        if (*got == 0)
            break;
        // Only the upper bound is checked, since a read may give fewer bytes than the buffer
        // holds.
        EXPECT_LE(*got, sizeof buffer);
        seen.append(buffer, *got);
    }
    EXPECT_EQ(seen, "abcdefg");
}

TEST_F(Platform, WritebackStartsWithoutAFlush)
{
    auto file = create_exclusive(root / "f");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_all("data"));
    // Not a flush: a failing flush does not touch it.
    ScopedFault failing(FaultPoint::Sync, EIO);
    EXPECT_TRUE(file->start_writeback());
    // Shows that the fault was really active while start_writeback succeeded.
    EXPECT_FALSE(file->sync());
}

TEST_F(Platform, FolderFlushTakesFoldersOnly)
{
    fs::create_directories(root / "dir");
    write(root / "file", "x");
    fs::create_directory_symlink(root / "dir", root / "link");
    EXPECT_TRUE(sync_directory(root / "dir"));
    EXPECT_EQ(sync_directory(root / "file").error().kind, ErrorKind::NotADirectory);
    // The link leads to a folder that can be flushed, yet is refused because it is a link.
    EXPECT_FALSE(sync_directory(root / "link"));
    EXPECT_EQ(sync_directory(root / "missing").error().kind, ErrorKind::NotFound);

    // A failing flush of the disk shows here as it does for files.
    ScopedFault failing(FaultPoint::Sync, EIO);
    EXPECT_EQ(sync_directory(root / "dir").error(), tavrik_common::Error::from_errno(EIO));
}

TEST_F(Platform, FileTimesAndPermissions)
{
    auto file = create_exclusive(root / "f");
    ASSERT_TRUE(file);
    // The file turns read-only while still open; setting its time afterwards must work all the
    // same.
    ASSERT_TRUE(file->set_permissions(0444));
    // 1'600'000'000 seconds and 123'456'789 nanoseconds. The exact comparison below fails if any
    // digit is rounded off on the way.
    const std::int64_t when = 1'600'000'000'123'456'789;
    ASSERT_TRUE(file->set_modification_time(when));
    auto st = file->status();
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->is_read_only());
    EXPECT_EQ(st->modified_ns, when);
}

TEST_F(Platform, SecondLockHolderWouldBlock)
{
    auto first = FileLock::acquire(root / "lock", LockWait::DontBlock);
    ASSERT_TRUE(first);
    // Both attempts come from one process, so the lock must belong to the opened file: a lock held
    // per process would be granted again here.
    auto second = FileLock::acquire(root / "lock", LockWait::DontBlock);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, ErrorKind::WouldBlock);
    { auto released = std::move(*first); }
    // The lock moved into a temporary that has just ended. The moved-from holder is still alive
    // and must no longer hold it.
    EXPECT_TRUE(FileLock::acquire(root / "lock", LockWait::DontBlock));
}

TEST_F(Platform, RemoveTreeDoesNotFollowLinks)
{
    fs::create_directories(root / "keep");
    write(root / "keep" / "precious", "x");
    fs::create_directories(root / "gone" / "sub");
    fs::create_symlink(root / "keep", root / "gone" / "sub" / "link");
    ASSERT_TRUE(remove_tree(root / "gone"));
    EXPECT_FALSE(fs::exists(root / "gone"));
    // Deleting through the link would have taken this file along.
    EXPECT_EQ(read(root / "keep" / "precious"), "x");
    // A tree that is already gone counts as removed, so the call can be repeated.
    EXPECT_TRUE(remove_tree(root / "gone"));
}
