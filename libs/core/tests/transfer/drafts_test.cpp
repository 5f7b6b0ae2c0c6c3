// What the next opening of the source notebook does with the recovery drafts
// of a note that a move into another notebook carried when a kill cut the
// move short: one draft, beside the note wherever it is found.
#include "fixture.h"

#include "detail.h"

#include "tavrik_core/interrupted.h"
#include "tavrik_notebook/fs_ops.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_storage/recovery.h"

using namespace tavrik_core::transfer;
using namespace tavrik_core::transfer::testing;
using namespace tavrik_core::transfer::detail;
using tavrik_notebook::Notebook;

namespace {

// The moment of the kill, as the disk shows it.
enum class KilledAt {
    // The move waits for its turn: it has written nothing yet.
    BeforeTheMove,
    // The staged copy is written, not yet renamed; the move's record is there.
    BeforeTheRename,
    // The staged copy has its final name; the original and the record are
    // still there.
    AfterTheRename,
    // As AfterTheRename, and the original was edited before the opening.
    AfterTheRenameSourceEdited,
    // The move is done and its record gone; the window had not taken in its end.
    AfterTheMove,
};

struct DraftCase {
    const char* name;
    KilledAt killed;
    // The drafts as the kill left them, and as the opening leaves them; null
    // for none.
    const char* old_draft;
    const char* new_draft;
    const char* old_after;
    const char* new_after;
};

class CarriedDrafts : public TwoNotebooks, public ::testing::WithParamInterface<DraftCase> {
protected:
    std::optional<std::string> draft_of(const fs::path& root, const char* path) const
    {
        return tavrik_storage::recovery::draft(Notebook::open(root).expect("opens"), NotebookPath::make(path).expect("valid"))
            .expect("readable");
    }
    void put_draft(const fs::path& root, const char* path, const char* text) const
    {
        if (text)
            ASSERT_TRUE(tavrik_storage::recovery::checkpoint(
                Notebook::open(root).expect("opens"), NotebookPath::make(path).expect("valid"), text));
    }
    fs::path pending_folder() const { return source / ".tavrik" / "pending"; }
};

std::optional<std::string> text_of(const char* text) { return text ? std::optional<std::string>(text) : std::nullopt; }

} // namespace

TEST_P(CarriedDrafts, OneDraftIsLeftBesideTheNote)
{
    const DraftCase& c = GetParam();
    const fs::path original = source / "Notes" / "a.md";
    const fs::path staging = destination / "Shelf" / ".tavrik-transfer-Ab12Cd";
    const fs::path final_path = destination / "Shelf" / "a.md";
    fs::create_directories(destination / "Shelf");
    if (c.killed == KilledAt::AfterTheMove)
        put(final_path, "the note\n");
    else
        put(original, "the note\n");

    const Notebook notebook = Notebook::open(source).expect("opens");
    {
        // Dropped without its end, as a kill leaves it.
        auto carried = CarriedDraftRecord::write(notebook, NotebookPath::make("Notes/a.md").expect("valid"),
            destination, NotebookPath::make("Shelf/a.md").expect("valid"));
        ASSERT_TRUE(carried) << carried.error();
    }
    put_draft(source, "Notes/a.md", c.old_draft);
    put_draft(destination, "Shelf/a.md", c.new_draft);
    if (c.killed == KilledAt::BeforeTheRename || c.killed == KilledAt::AfterTheRename
        || c.killed == KilledAt::AfterTheRenameSourceEdited) {
        put(staging / "a.md", "the note\n");
        {
            auto record = TransferRecord::write(notebook, original, final_path, staging, {}, fingerprint_tree(original).value());
            ASSERT_TRUE(record) << record.error();
            for (const auto& entry : fs::directory_iterator(pending_folder()))
                if (entry.path().filename().string().starts_with("transfer-"))
                    fs::copy_file(entry.path(), source / "kept");
            if (c.killed != KilledAt::BeforeTheRename)
                fs::rename(staging / "a.md", final_path);
            if (c.killed == KilledAt::AfterTheRenameSourceEdited)
                put(original, "edited meanwhile\n");
        }
        fs::rename(source / "kept", pending_folder() / "transfer-Ab12Cd.json");
    }

    tavrik_core::finish_interrupted(notebook, tavrik_notebook::fs_ops::now_ns());

    const bool moved = c.killed != KilledAt::BeforeTheMove && c.killed != KilledAt::BeforeTheRename;
    const bool kept = c.killed != KilledAt::AfterTheRename && c.killed != KilledAt::AfterTheMove;
    EXPECT_EQ(exists(final_path), moved);
    EXPECT_EQ(exists(original), kept);
    EXPECT_EQ(draft_of(source, "Notes/a.md"), text_of(c.old_after));
    EXPECT_EQ(draft_of(destination, "Shelf/a.md"), text_of(c.new_after));
    EXPECT_FALSE(exists(pending_folder())) << "every record is settled";
}

// Every draft is written at the new place first, and there alone once the
// old file is gone or was changed by another program: the one at the new
// place is the newer.
INSTANTIATE_TEST_SUITE_P(Kills, CarriedDrafts,
    ::testing::Values(
        DraftCase { "BeforeTheMove", KilledAt::BeforeTheMove, "typed a", "typed ab", "typed ab", nullptr },
        DraftCase { "BeforeTheMoveOnlyTheNewPlace", KilledAt::BeforeTheMove, nullptr, "typed ab", "typed ab", nullptr },
        DraftCase { "BeforeTheRename", KilledAt::BeforeTheRename, "typed a", "typed ab", "typed ab", nullptr },
        DraftCase { "BeforeTheRenameNoDraft", KilledAt::BeforeTheRename, nullptr, nullptr, nullptr, nullptr },
        DraftCase { "AfterTheRename", KilledAt::AfterTheRename, "typed a", "typed ab", nullptr, "typed ab" },
        DraftCase { "AfterTheRenameOnlyTheOldPlace", KilledAt::AfterTheRename, "typed a", nullptr, nullptr, "typed a" },
        DraftCase { "BothCopiesKept", KilledAt::AfterTheRenameSourceEdited, "typed a", "typed ab", "typed a",
            "typed ab" },
        DraftCase { "AfterTheMove", KilledAt::AfterTheMove, "typed a", "typed ab", nullptr, "typed ab" },
        DraftCase { "AfterTheMoveOnlyTheOldPlace", KilledAt::AfterTheMove, "typed a", nullptr, nullptr, "typed a" }),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// Why a record is not settled at this opening.
enum class Unsettled { StillLocked, DestinationGone, Garbled };

std::string unsettled_name(Unsettled why)
{
    switch (why) {
    case Unsettled::StillLocked:
        return "StillLocked";
    case Unsettled::DestinationGone:
        return "DestinationGone";
    case Unsettled::Garbled:
        return "Garbled";
    }
    return "Unknown";
}

class UnsettledRecord : public TwoNotebooks, public ::testing::WithParamInterface<Unsettled> { };

} // namespace

TEST_P(UnsettledRecord, StaysWithBothDrafts)
{
    put(source / "a.md", "the note\n");
    const Notebook notebook = Notebook::open(source).expect("opens");
    const NotebookPath path = NotebookPath::make("a.md").expect("valid");
    ASSERT_TRUE(tavrik_storage::recovery::checkpoint(notebook, path, "typed a"));
    ASSERT_TRUE(tavrik_storage::recovery::checkpoint(Notebook::open(destination).expect("opens"), path, "typed ab"));
    std::optional<CarriedDraftRecord> live;
    {
        auto carried = CarriedDraftRecord::write(notebook, path, destination, path);
        ASSERT_TRUE(carried) << carried.error();
        if (GetParam() == Unsettled::StillLocked)
            live.emplace(std::move(*carried));
    }
    const fs::path record = *fs::directory_iterator(source / ".tavrik" / "pending");
    const fs::path moved_away = root / "away";
    if (GetParam() == Unsettled::DestinationGone)
        fs::rename(destination, moved_away);
    if (GetParam() == Unsettled::Garbled)
        put(record, "{\"v\":1,\"from\":");

    tavrik_core::finish_interrupted(notebook, tavrik_notebook::fs_ops::now_ns());

    EXPECT_TRUE(exists(record));
    EXPECT_EQ(tavrik_storage::recovery::draft(notebook, path).value(), std::optional<std::string>("typed a"));
    if (GetParam() == Unsettled::DestinationGone) {
        // Back again: the next opening settles it.
        fs::rename(moved_away, destination);
        tavrik_core::finish_interrupted(notebook, tavrik_notebook::fs_ops::now_ns());
        EXPECT_FALSE(exists(record));
        EXPECT_EQ(tavrik_storage::recovery::draft(notebook, path).value(), std::optional<std::string>("typed ab"));
    }
}

INSTANTIATE_TEST_SUITE_P(Records, UnsettledRecord,
    ::testing::Values(Unsettled::StillLocked, Unsettled::DestinationGone, Unsettled::Garbled),
    [](const auto& info) { return unsettled_name(info.param); });

TEST_F(TwoNotebooks, ACarriedDraftRecordEndedLeavesNothing)
{
    put(source / "a.md", "the note\n");
    const Notebook notebook = Notebook::open(source).expect("opens");
    const NotebookPath path = NotebookPath::make("a.md").expect("valid");
    auto carried = CarriedDraftRecord::write(notebook, path, destination, path);
    ASSERT_TRUE(carried) << carried.error();
    EXPECT_TRUE(carried->active());
    carried->end();
    EXPECT_FALSE(carried->active());
    EXPECT_FALSE(exists(source / ".tavrik" / "pending"));
}
