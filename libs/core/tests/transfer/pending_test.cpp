// What the next opening of the source notebook does with the record of a
// move between notebooks that a kill cut short.
#include "fixture.h"

#include "detail.h"

#include "tavrik_common/digest.h"
#include "tavrik_core/interrupted.h"
#include "tavrik_notebook/fs_ops.h"
#include "tavrik_notebook/notebook.h"

using namespace tavrik_core::transfer;
using namespace tavrik_core::transfer::testing;
using namespace tavrik_core::transfer::detail;
using tavrik_notebook::Notebook;

namespace {

// The moment of the kill, as the disk shows it.
enum class Killed {
    // The carried task file is written, the staged copy not yet renamed.
    BeforeTheRename,
    // The staged copy has its final name; the original is still there.
    AfterTheRename,
    // As AfterTheRename, and the original was edited before the opening.
    AfterTheRenameSourceEdited,
};

// One moment of the kill and what must be left after the next opening: the original note, the copy
// under its final name, and the carried task file. A kill before the rename is undone, one after
// it is completed, and an original edited in between stays next to the copy.
struct Case {
    Killed killed;
    bool source_kept;
    bool copy_kept;
    bool task_kept;
};

class PendingTransfer : public TwoNotebooks, public ::testing::WithParamInterface<Case> {
protected:
    fs::path pending_folder() const { return source / ".tavrik" / "pending"; }
};

} // namespace

// Writes by hand the files a killed move leaves, then opens the notebook's unfinished work and
// checks what remains.
TEST_P(PendingTransfer, TheNoteEndsInExactlyOnePlace)
{
    const Case& c = GetParam();
    put(source / "Notes" / "a.md", "the note\n");
    fs::create_directories(destination / "Shelf");
    const fs::path staging = destination / "Shelf" / ".tavrik-transfer-Ab12Cd";
    const fs::path task = destination / ".tavrik" / "tasks" / "tsk_one.md";
    const fs::path other_task = destination / ".tavrik" / "tasks" / "tsk_two.md";
    const fs::path final_path = destination / "Shelf" / "a.md";
    put(staging / "a.md", "the note\n");
    put(task, "carried\n");
    // Its bytes differ from the digest recorded below, which marks it as a file the move did not
    // write.
    put(other_task, "not what the move wrote\n");

    const Notebook notebook = Notebook::open(source).expect("opens");
    // Taken before the edit of the third case, so that the edited note no longer matches it.
    const TreeFingerprint initial = fingerprint_tree(source / "Notes" / "a.md").value();
    {
        auto record = TransferRecord::write(notebook, source / "Notes" / "a.md", final_path, staging,
            { { task, tavrik_common::sha256("carried\n") }, { other_task, tavrik_common::sha256("carried too\n") } },
            initial);
        ASSERT_TRUE(record) << record.error();
        // Saves the record outside the pending folder, since leaving this block ends the record
        // and removes its file. It is the only entry there, so the first one found is the right
        // one.
        fs::copy_file(*fs::directory_iterator(pending_folder()), source / "kept");
        if (c.killed != Killed::BeforeTheRename)
            fs::rename(staging / "a.md", final_path);
        if (c.killed == Killed::AfterTheRenameSourceEdited)
            put(source / "Notes" / "a.md", "edited meanwhile\n");
    }
    ASSERT_FALSE(exists(pending_folder())) << "a move that ends removes its record";
    fs::create_directories(pending_folder());
    // Puts the record back with nobody holding it, as after a kill.
    fs::rename(source / "kept", pending_folder() / "transfer-Ab12Cd.json");

    tavrik_core::finish_interrupted(notebook, tavrik_notebook::fs_ops::now_ns());

    EXPECT_EQ(exists(source / "Notes" / "a.md"), c.source_kept);
    EXPECT_EQ(exists(final_path), c.copy_kept);
    EXPECT_EQ(exists(task), c.task_kept);
    EXPECT_TRUE(exists(other_task)) << "a file the move did not write stays";
    EXPECT_FALSE(exists(staging));
    EXPECT_FALSE(exists(pending_folder()));
}

INSTANTIATE_TEST_SUITE_P(Kills, PendingTransfer,
    ::testing::Values(Case { Killed::BeforeTheRename, true, false, false },
        Case { Killed::AfterTheRename, false, true, true },
        Case { Killed::AfterTheRenameSourceEdited, true, true, true }));

// While a move is still running, another opening must not touch its files.
TEST_F(TwoNotebooks, APendingTransferStillLockedStays)
{
    put(source / "a.md", "a\n");
    const Notebook notebook = Notebook::open(source).expect("opens");
    const fs::path staging = destination / ".tavrik-transfer-Ab12Cd";
    fs::create_directories(staging);
    // Stays in scope to the end of the test and so keeps its lock during finish_pending().
    auto record = TransferRecord::write(notebook, source / "a.md", destination / "a.md", staging, {},
        fingerprint_tree(source / "a.md").value());
    ASSERT_TRUE(record) << record.error();
    finish_pending(notebook);
    EXPECT_FALSE(fs::is_empty(source / ".tavrik" / "pending"));
    // Removing the staging folder here would take the copy away from the running move.
    EXPECT_TRUE(exists(staging));
}
