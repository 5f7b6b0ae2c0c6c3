// The record of a move's link patches, and what the next opening does with
// one that a kill left behind.
#include "tavrik_core/links/pending.h"

#include "tavrik_markdown/task_file.h"
#include "tavrik_platform/file.h"
#include "tavrik_testing/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace tavrik_core::links;
using tavrik_notebook::Notebook;
namespace fs = std::filesystem;

namespace {

// Goes through the task file serialiser instead of a literal, so BEFORE and AFTER share the same
// header and differ in the link alone; a rewrite that touched any other byte of the file would
// show.
std::string task_text(const std::string& id, const std::string& body)
{
    auto record = tavrik_markdown::task_file::TaskFile::make(id, "Task", false);
    record.body = body;
    return tavrik_markdown::task_file::serialize_task_file(record).value();
}

// Notes/a.md moves to Archive/a.md; it links out, and the others link to it.
const std::map<std::string, std::string> BEFORE = {
    { "Notes/a.md", "[b](b.md) [top](../Top.md)\n" },
    { "Notes/b.md", "[a](a.md)\n" },
    { "Top.md", "[a](Notes/a.md)\n" },
    { ".tavrik/tasks/tsk_one.md", task_text("tsk_one", "[a](../../Notes/a.md)\n") },
};
// Each destination is relative to the file that holds it. From Archive the neighbour b.md is
// ../Notes/b.md, while ../Top.md stays, as both folders are one level deep. The task file sits two
// levels down, hence its ../../ prefix.
const std::map<std::string, std::string> AFTER = {
    { "Archive/a.md", "[b](../Notes/b.md) [top](../Top.md)\n" },
    { "Notes/b.md", "[a](../Archive/a.md)\n" },
    { "Top.md", "[a](Archive/a.md)\n" },
    { ".tavrik/tasks/tsk_one.md", task_text("tsk_one", "[a](../../Archive/a.md)\n") },
};
// The moved note and the three files that link to it, one patch for each. interrupted() asserts
// this number, so a new file with a link to the note must raise it.
constexpr std::size_t PATCHES = 4;

class PendingLinks : public tavrik_testing::TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        for (const auto& [path, text] : BEFORE)
            write(root / path, text);
        // fs::rename does not create the folder it moves into, so Archive has to exist before the
        // move.
        fs::create_directories(root / "Archive");
    }

    Notebook notebook() const { return Notebook::open(root).expect("test notebook"); }
    fs::path pending_folder() const { return root / ".tavrik" / "pending"; }

    // The error_code form of directory_iterator gives an end iterator when the folder is missing,
    // so no pending folder reads as an empty list instead of an exception.
    std::vector<fs::path> records() const
    {
        std::vector<fs::path> found;
        std::error_code missing;
        for (const auto& entry : fs::directory_iterator(pending_folder(), missing))
            found.push_back(entry.path());
        return found;
    }

    // The move as a kill leaves it: patches prepared and recorded, the entry
    // moved or not, the first `written` patches committed, and the record
    // still there (a copy taken while it was in place is put back).
    void interrupted(bool moved, std::size_t written)
    {
        auto book = notebook();
        const fs::path from = root / "Notes/a.md";
        const fs::path to = root / "Archive/a.md";
        auto patches = prepare(book, from, to).expect("prepared");
        // A failed ASSERT returns from this helper alone; the test that called it goes on.
        ASSERT_EQ(patches.size(), PATCHES);
        fs::path record_file;
        {
            // The inner block bounds the lifetime of the pending object: one record is there while
            // it is held, and none is expected after the block.
            auto pending = record(book, from, to, patches);
            ASSERT_TRUE(pending) << pending.error();
            ASSERT_EQ(records().size(), 1u);
            record_file = records().front();
            // The copy is kept outside the pending folder, so records() does not count it.
            fs::copy_file(record_file, root / "kept");
            if (moved)
                fs::rename(from, to);
            // Keeps the first patches only: with 0 the commit gets an empty list, with 4 nothing
            // is erased.
            patches.erase(patches.begin() + std::ptrdiff_t(written), patches.end());
            EXPECT_EQ(commit(book, std::move(patches)), std::nullopt);
        }
        EXPECT_TRUE(records().empty()) << "a move that ends removes its record";
        // The folder may have gone together with the record, so it is made again before the copy
        // returns under its old name.
        fs::create_directories(record_file.parent_path());
        fs::rename(root / "kept", record_file);
    }

    void expect_texts(const std::map<std::string, std::string>& texts) const
    {
        for (const auto& [path, text] : texts)
            EXPECT_EQ(read(root / path), text) << path;
    }
};

} // namespace

TEST_F(PendingLinks, AMoveKilledAfterAnyPatchIsFinishedAtTheNextOpening)
{
    // The bound is inclusive: 0 is a kill before the first patch, 4 a kill after the last one but
    // before the record was removed.
    for (std::size_t written = 0; written <= PATCHES; ++written) {
        SCOPED_TRACE("patches written before the kill: " + std::to_string(written));
        // The framework has already run SetUp once and will run TearDown at the end, so calling
        // them in this order gives a fresh folder and keeps the calls paired.
        TearDown();
        SetUp();
        interrupted(true, written);
        finish_pending(notebook());
        expect_texts(AFTER);
        EXPECT_FALSE(fs::exists(pending_folder()));
        // With the record gone, a second opening has to leave the finished texts alone.
        finish_pending(notebook());
        expect_texts(AFTER);
    }
}

// The note is still at its old path, so applying the patches would point the links at a file that
// is not there. The record is dropped without being applied.
TEST_F(PendingLinks, AMoveKilledBeforeTheEntryMovedChangesNothing)
{
    interrupted(false, 0);
    finish_pending(notebook());
    expect_texts(BEFORE);
    EXPECT_FALSE(fs::exists(pending_folder()));
}

TEST_F(PendingLinks, AFileChangedSinceIsLeftAsItIs)
{
    interrupted(true, 0);
    // The edited text still holds the old link, yet it is no longer the text the patch was
    // prepared from, so the whole file is left. The other patches are applied all the same.
    write(root / "Top.md", "edited by hand [a](Notes/a.md)\n");
    finish_pending(notebook());
    EXPECT_EQ(read(root / "Top.md"), "edited by hand [a](Notes/a.md)\n");
    EXPECT_EQ(read(root / "Notes/b.md"), AFTER.at("Notes/b.md"));
    EXPECT_EQ(read(root / "Archive/a.md"), AFTER.at("Archive/a.md"));
}

TEST_F(PendingLinks, AMoveUnderWayInAnotherProcessIsNotTouched)
{
    auto book = notebook();
    const fs::path from = root / "Notes/a.md";
    const fs::path to = root / "Archive/a.md";
    auto patches = prepare(book, from, to).expect("prepared");
    auto pending = record(book, from, to, patches);
    ASSERT_TRUE(pending) << pending.error();
    fs::rename(from, to);
    // A second holder of the record's lock stands for the process at work
    // (flock locks of one file opened twice exclude each other).
    finish_pending(book);
    // The held record is skipped, neither applied nor removed, so its owner can still commit its
    // patches below.
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(read(root / "Top.md"), BEFORE.at("Top.md"));
    EXPECT_EQ(commit(book, std::move(patches)), std::nullopt);
}

TEST_F(PendingLinks, NoPatchesWriteNoRecordAndAnUnreadableRecordStays)
{
    auto book = notebook();
    {
        auto pending = record(book, root / "x.md", root / "y.md", {});
        ASSERT_TRUE(pending);
        EXPECT_FALSE(fs::exists(pending_folder()));
    }
    // One record stops in the middle of the object, the other is complete JSON but has v 2 and no
    // patches. Both stay on disk.
    write(pending_folder() / "links-Ab12Cd.json", "{\"v\":1,");
    write(pending_folder() / "links-Ab12Ce.json", "{\"v\":2,\"from\":\"/a\",\"to\":\"/\"}");
    finish_pending(book);
    EXPECT_EQ(records().size(), 2u);
}
