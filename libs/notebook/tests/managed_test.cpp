/*
 * Tests the reserved folders under .tavrik, above all the trash. Trashing moves a document or an
 * empty folder into an entry folder of its own, as "content" beside an "origin" that holds the old
 * path; restoring moves it back and drops the entry, and purging deletes both. The tests go
 * through the notebook's calls and then look at the raw files, often planting damaged entries by
 * hand. A refused or failed call must leave the item, or its entry, as it was.
 */
#include "tavrik_notebook/notebook.h"

#include "temp_folder.h"

#include "tavrik_platform/fault_injection.h"

#include <cerrno>
#include <sys/stat.h>

using namespace tavrik_notebook;
using namespace tavrik_notebook::testing;
using tavrik_common::Error;
using tavrik_common::ErrorKind;
using tavrik_common::make_error;
namespace fs = std::filesystem;

namespace {

class Trash : public TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        // A failed opening ends the test here, so the tests use the notebook without checking it.
        notebook.emplace(Notebook::open(root).expect("opens"));
        // Only the path is worked out here. Tests that need the folder before anything is trashed
        // create it themselves.
        trash_folder = notebook->root() / ".tavrik" / "trash";
    }

    // Expects exactly one listed entry. Otherwise it records a failure and returns an empty id,
    // and the calling test runs on, since EXPECT does not stop it.
    std::string only_entry_id()
    {
        auto entries = notebook->trash_entries();
        EXPECT_TRUE(entries) << entries.error();
        EXPECT_EQ(entries ? entries->size() : 0u, 1u);
        return entries && entries->size() == 1 ? entries->front().id : std::string();
    }

    std::optional<Notebook> notebook;
    fs::path trash_folder;
};

} // namespace

TEST_F(Trash, ManagedDirectoryIsMadeOnDemandAndNeverThroughALink)
{
    // A leading dot and a separator are refused by the same rule and with the same message.
    EXPECT_EQ(error_of(notebook->managed_directory(".cache")).message, "Use a non-hidden name without path separators");
    EXPECT_EQ(error_of(notebook->managed_directory("a/b")).message, "Use a non-hidden name without path separators");
    auto tasks = notebook->managed_directory("tasks");
    ASSERT_TRUE(tasks);
    EXPECT_EQ(*tasks, notebook->root() / ".tavrik" / "tasks");
    EXPECT_TRUE(fs::is_directory(*tasks));
    // Asking again for an existing folder succeeds with the same path.
    EXPECT_EQ(notebook->managed_directory("tasks").value(), *tasks);

    const Error not_real = invalid("Reserved directory must not be a symlink");
    fs::create_directories(root / "elsewhere");
    // The link leads to a real folder, so a check that followed it would let it pass.
    fs::create_directory_symlink(root / "elsewhere", root / ".tavrik" / "images");
    EXPECT_EQ(error_of(notebook->managed_directory("images")), not_real);
    // A plain file under the reserved name gives the same error as a link.
    write(root / ".tavrik" / "drafts", "");
    EXPECT_EQ(error_of(notebook->managed_directory("drafts")), not_real);

    // Removes the images link itself, not the folder it points to.
    fs::remove_all(root / ".tavrik");
    write(root / ".tavrik", "a file");
    // The rule covers .tavrik too, not just the folder below it, and the listing keeps to it as
    // well.
    EXPECT_EQ(error_of(notebook->managed_directory("tasks")), not_real);
    EXPECT_EQ(error_of(notebook->trash_entries()), not_real);
}

TEST_F(Trash, DocumentRoundTrip)
{
    write(root / "Notes" / "plan.md", "# Plan\n");
    auto trashed = notebook->trash(P("Notes/plan.md"));
    ASSERT_TRUE(trashed) << trashed.error();
    EXPECT_FALSE(trashed->durability_warning);
    EXPECT_FALSE(fs::exists(root / "Notes" / "plan.md"));

    std::string id = only_entry_id();
    // The six characters of "entry-" plus six drawn ones.
    ASSERT_EQ(id.size(), 12u);
    EXPECT_TRUE(id.starts_with("entry-"));
    EXPECT_EQ(trashed->id, id);
    EXPECT_EQ(names_in(trash_folder), (std::set<std::string> { id }));
    EXPECT_EQ(names_in(trash_folder / id), (std::set<std::string> { "content", "origin" }));
    // The origin is stored with a backslash between names even on a system whose paths use a
    // slash, and the listing below turns it back into Notes/plan.md.
    EXPECT_EQ(read(trash_folder / id / "origin"), "Notes\\plan.md");
    EXPECT_EQ(notebook->trash_entries().value(), (std::vector<managed::TrashEntry> { { id, P("Notes/plan.md") } }));
    EXPECT_EQ(notebook->trash_content(id).value(), trash_folder / id / "content");
    EXPECT_EQ(notebook->trash_preview(id).value(), std::optional<std::string>("# Plan\n"));
    // Trashed items do not show in the notebook.
    auto snapshot = notebook->scan();
    ASSERT_TRUE(snapshot);
    // The one entry left is the Notes folder, now empty.
    EXPECT_EQ(snapshot->entries.size(), 1u);

    EXPECT_EQ(notebook->restore_trash(id).value(), P("Notes/plan.md"));
    EXPECT_EQ(read(root / "Notes" / "plan.md"), "# Plan\n");
    // Restoring removes the entry folder with its origin, not just the content.
    EXPECT_TRUE(names_in(trash_folder).empty());
    EXPECT_TRUE(notebook->trash_entries().value().empty());
}

TEST_F(Trash, OnlyDocumentsAndEmptyFoldersGo)
{
    // A hidden file is enough to make the folder count as not empty.
    write(root / "Full" / ".hidden", "");
    fs::create_directories(root / "Empty");
    write(root / "photo.png", "");
    // The name looks like a document, but the file type decides. Opening a FIFO that has no writer
    // would block.
    ASSERT_EQ(::mkfifo((root / "pipe.md").c_str(), 0644), 0);
    EXPECT_EQ(error_of(notebook->trash(P("Full"))), invalid("Only empty folders can be moved to trash"));
    // A default-made path stands for the notebook root.
    EXPECT_EQ(error_of(notebook->trash(NotebookPath())), invalid("The notebook root cannot be changed"));
    EXPECT_EQ(error_of(notebook->trash(P("photo.png"))), invalid("Only documents and folders can be changed"));
    EXPECT_EQ(error_of(notebook->trash(P("pipe.md"))), invalid("Only documents and folders can be changed"));
    EXPECT_EQ(error_of(notebook->trash(P("gone.md"))).kind, ErrorKind::NotFound);
    EXPECT_TRUE(fs::exists(root / "Full" / ".hidden"));

    ASSERT_TRUE(notebook->trash(P("Empty")));
    std::string id = only_entry_id();
    // A folder has no text to show: the preview succeeds with no value, which differs from an
    // error.
    EXPECT_EQ(notebook->trash_preview(id).value(), std::nullopt);
    EXPECT_TRUE(fs::is_directory(trash_folder / id / "content"));
    EXPECT_EQ(notebook->restore_trash(id).value(), P("Empty"));
    EXPECT_TRUE(fs::is_directory(root / "Empty"));
}

TEST_F(Trash, ATrashedDocumentsTextIsReplacedWholeOrNotAtAll)
{
    write(root / "Notes" / "plan.md", "# Plan\n");
    write(root / "Notes" / "other.md", "# Other\n");
    fs::create_directories(root / "Empty");
    ASSERT_TRUE(notebook->trash(P("Notes/plan.md")));
    const std::string id = only_entry_id();

    ASSERT_TRUE(notebook->rewrite_trashed(id, "# Plan\ntyped\n"));
    EXPECT_EQ(notebook->trash_preview(id).value(), std::optional<std::string>("# Plan\ntyped\n"));
    // The trash folder is checked as well as the entry, because a temporary file could be left in
    // either.
    EXPECT_EQ(names_in(trash_folder), (std::set<std::string> { id }));
    EXPECT_EQ(names_in(trash_folder / id), (std::set<std::string> { "content", "origin" }));

    // A failed write or rename keeps the text there, and leaves nothing beside it.
    for (const auto point : { tavrik_platform::FaultPoint::Write, tavrik_platform::FaultPoint::Sync,
             tavrik_platform::FaultPoint::Rename }) {
        // Armed anew for each pass and gone before the next. After the loop the calls work
        // normally again.
        tavrik_platform::ScopedFault fault(point, ENOSPC);
        EXPECT_FALSE(notebook->rewrite_trashed(id, "lost"));
        EXPECT_EQ(read(trash_folder / id / "content"), "# Plan\ntyped\n");
        EXPECT_EQ(names_in(trash_folder), (std::set<std::string> { id }));
    }

    ASSERT_TRUE(notebook->trash(P("Empty")));
    // Two entries exist now, so only_entry_id() would fail; the folder's id is found by its old
    // path.
    std::string folder;
    for (const auto& entry : notebook->trash_entries().value())
        if (entry.path == P("Empty"))
            folder = entry.id;
    // The content of this entry is a folder, which has no text to replace.
    EXPECT_EQ(error_of(notebook->rewrite_trashed(folder, "x")), invalid("Invalid trash content"));
    EXPECT_EQ(error_of(notebook->rewrite_trashed("entry-gone00", "x")).kind, ErrorKind::NotFound);

    // The restored document carries the rewritten text, not the one it was trashed with.
    EXPECT_EQ(notebook->restore_trash(id).value(), P("Notes/plan.md"));
    EXPECT_EQ(read(root / "Notes" / "plan.md"), "# Plan\ntyped\n");
}

TEST_F(Trash, RestoreNeverReplacesAndNeedsTheParent)
{
    write(root / "Notes" / "plan.md", "old");
    ASSERT_TRUE(notebook->trash(P("Notes/plan.md")));
    std::string id = only_entry_id();
    // A new document now holds the old path. The restore must fail without touching it, and the
    // entry must keep the old text for a later try.
    write(root / "Notes" / "plan.md", "new");

    EXPECT_EQ(error_of(notebook->restore_trash(id)).kind, ErrorKind::AlreadyExists);
    EXPECT_EQ(read(root / "Notes" / "plan.md"), "new");
    EXPECT_EQ(only_entry_id(), id);
    EXPECT_EQ(read(trash_folder / id / "content"), "old");

    // A missing parent is reported, not created again.
    fs::remove_all(root / "Notes");
    EXPECT_EQ(error_of(notebook->restore_trash(id)).kind, ErrorKind::NotFound);
    // The parent's name exists but is a file, which gets an error of its own.
    write(root / "Notes", "now a file");
    EXPECT_EQ(error_of(notebook->restore_trash(id)), make_error(ErrorKind::NotADirectory, "Parent must be a folder"));
    EXPECT_EQ(only_entry_id(), id);

    EXPECT_EQ(error_of(notebook->restore_trash("entry-zzzzzz")), invalid("Trash entry not found"));
    // The id names a folder inside the trash, so one with a separator falls under the name rule
    // instead of being looked up as an entry.
    EXPECT_EQ(error_of(notebook->restore_trash("../entry")).message, "Use a non-hidden name without path separators");
}

TEST_F(Trash, ListingIsSortedAndLeavesOutWhatItCannotRead)
{
    for (std::string name : { "c.md", "a.md", "b.md" }) {
        write(root / name, name);
        ASSERT_TRUE(notebook->trash(P(name)));
    }
    // A plain file in the trash folder is no entry: three are still listed.
    write(trash_folder / "stray-file", "");
    auto entries = notebook->trash_entries();
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 3u);
    // The order is that of the drawn ids, so it says nothing about names or about which was
    // trashed first.
    EXPECT_TRUE(std::is_sorted(entries->begin(), entries->end(),
        [](const managed::TrashEntry& a, const managed::TrashEntry& b) { return a.id < b.id; }));

    // An entry without content is left out, and so is every entry whose
    // origin is missing, a link or no notebook path (what a kill or a hand
    // may leave): the others stay listed and restorable.
    fs::create_directories(trash_folder / "entry-nocont");
    write(trash_folder / "entry-nocont" / "origin", "x.md");
    // Compares with the listing taken before the damage. ASSERT leaves only this lambda, so the
    // test goes on after a failed listing.
    auto expect_listed = [&](const char* when) {
        auto listed = notebook->trash_entries();
        ASSERT_TRUE(listed) << when << ": " << listed.error();
        EXPECT_EQ(*listed, *entries) << when;
    };
    expect_listed("an entry without content");
    for (const char* damaged : { "entry-noorig", "entry-linked", "entry-escape", "entry-foldor" })
        fs::create_directories(trash_folder / damaged / "content");
    // The target was trashed above, so this link also leads nowhere.
    fs::create_symlink(root / "a.md", trash_folder / "entry-linked" / "origin");
    // The path would lead out of the notebook.
    write(trash_folder / "entry-escape" / "origin", "../escape.md");
    fs::create_directories(trash_folder / "entry-foldor" / "origin");
    expect_listed("entries without a readable origin");
    // Listing again gives the same answer, so the first listing did not depend on state it had
    // changed.
    expect_listed("the second listing");
    // Any of the three may come first, since ids are drawn, so the expected path is taken from the
    // entry itself.
    auto restored = notebook->restore_trash(entries->front().id);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(*restored, entries->front().path);
    EXPECT_TRUE(fs::exists(root / entries->front().path.as_path()));
    EXPECT_EQ(error_of(notebook->restore_trash("entry-noorig")), invalid("Trash entry not found"));
    EXPECT_TRUE(fs::exists(trash_folder / "entry-noorig" / "content")) << "an unreadable entry is kept for the user";
}

// A restore reads its own entry only, never the trash folder's listing,
// and finds what the listing would: the others of a trash of thousands are
// never looked at, and what the listing leaves out is not found.
TEST_F(Trash, RestoreReadsOnlyItsOwnEntry)
{
    // The length is given because the text contains a NUL: ten bytes are written out and the
    // literal's own terminator is the eleventh. Line endings, NUL and a byte that is not UTF-8
    // must all come back unchanged.
    write(root / "Notes" / "plan.md", std::string("# Plan\r\n\0\xFF", 11));
    ASSERT_TRUE(notebook->trash(P("Notes/plan.md")));
    // Taken before the fault is armed, because this helper lists the trash folder.
    const std::string id = only_entry_id();
    fs::create_directories(trash_folder / "entry-nocont");
    write(trash_folder / "entry-nocont" / "origin", "x.md");
    fs::create_directories(trash_folder / "entry-noorig" / "content");
    fs::create_directories(trash_folder / "entry-badorg" / "content");
    write(trash_folder / "entry-badorg" / "origin", "../escape.md");
    write(trash_folder / "entry-isfile", "");

    // The handler returns the errno for the folder being listed, and 0 lets the call proceed. Only
    // the trash folder itself cannot be listed; the folders inside it still can.
    tavrik_platform::ScopedFault unlistable(tavrik_platform::FaultPoint::ListDirectory,
        [&](const fs::path& folder) { return folder == trash_folder ? EIO : 0; });
    for (const char* missing : { "entry-zzzzzz", "entry-nocont", "entry-noorig", "entry-badorg", "entry-isfile" }) {
        SCOPED_TRACE(missing);
        // A restore that listed the trash folder would meet EIO, so this exact error shows that it
        // did not. A missing entry and the four damaged ones look the same to the caller.
        EXPECT_EQ(error_of(notebook->restore_trash(missing)), invalid("Trash entry not found"));
    }
    EXPECT_EQ(notebook->restore_trash(id).value(), P("Notes/plan.md"));
    EXPECT_EQ(read(root / "Notes" / "plan.md"), std::string("# Plan\r\n\0\xFF", 11));
    EXPECT_FALSE(fs::exists(trash_folder / id));
    EXPECT_TRUE(fs::exists(trash_folder / "entry-noorig" / "content"));
}

TEST_F(Trash, ContentLookupAndPurge)
{
    // Neither id starts with "entry-", so they are invalid. An id of the right form with nothing
    // behind it is NotFound instead.
    EXPECT_EQ(error_of(notebook->trash_content("trash")), invalid("Invalid trash entry"));
    EXPECT_EQ(error_of(notebook->trash_content("entry")), invalid("Invalid trash entry"));
    EXPECT_EQ(error_of(notebook->trash_content("entry-abcdef")).kind, ErrorKind::NotFound);
    write(trash_folder / "entry-isfile", "");
    EXPECT_EQ(error_of(notebook->trash_content("entry-isfile")), invalid("Invalid trash entry"));

    write(root / "secret.md", "secret");
    fs::create_directories(trash_folder / "entry-linked");
    // A valid origin leaves the linked content as the only thing wrong with this entry.
    write(trash_folder / "entry-linked" / "origin", "x.md");
    fs::create_symlink(root / "secret.md", trash_folder / "entry-linked" / "content");
    EXPECT_EQ(error_of(notebook->trash_content("entry-linked")), invalid("Invalid trash content"));
    EXPECT_EQ(error_of(notebook->trash_preview("entry-linked")), invalid("Invalid trash content"));
    // Purging refuses the link too, and the document it points to is checked below.
    EXPECT_EQ(error_of(notebook->purge_trash("entry-linked")), invalid("Invalid trash content"));
    EXPECT_EQ(error_of(notebook->restore_trash("entry-linked")), invalid("Invalid trash content"));
    EXPECT_EQ(read(root / "secret.md"), "secret");
    fs::remove_all(trash_folder / "entry-linked");

    // These bytes are not UTF-8. Trashing and purging take them as they are; only the preview
    // needs text.
    write(root / "binary.md", "\xFF\xFE");
    ASSERT_TRUE(notebook->trash(P("binary.md")));
    std::string id = only_entry_id();
    EXPECT_EQ(error_of(notebook->trash_preview(id)), make_error(ErrorKind::InvalidData, "stream did not contain valid UTF-8"));
    ASSERT_TRUE(notebook->purge_trash(id));
    EXPECT_FALSE(fs::exists(trash_folder / id));

    fs::create_directories(trash_folder / "entry-folder" / "content" / "child");
    write(trash_folder / "entry-folder" / "origin", "F");
    // The content is not empty, so the purge fails and must leave the origin in place: without it
    // the entry could no longer be listed or restored.
    EXPECT_FALSE(notebook->purge_trash("entry-folder"));
    EXPECT_TRUE(fs::exists(trash_folder / "entry-folder" / "origin"));
    fs::remove(trash_folder / "entry-folder" / "content" / "child");
    ASSERT_TRUE(notebook->purge_trash("entry-folder"));
    // The stray file planted earlier is still there, so a purge removes its own entry alone.
    EXPECT_EQ(names_in(trash_folder), (std::set<std::string> { "entry-isfile" }));
}

TEST_F(Trash, AFailedTrashLeavesTheItemAndNoEntry)
{
    write(root / "plan.md", "p");
    // Made beforehand so that the injected errors meet the trashing itself, and so that there is a
    // folder to look into below.
    ASSERT_TRUE(notebook->managed_directory("trash"));
    for (auto point : { tavrik_platform::FaultPoint::Sync, tavrik_platform::FaultPoint::Rename }) {
        tavrik_platform::ScopedFault fault(point, EIO);
        EXPECT_EQ(error_of(notebook->trash(P("plan.md"))), Error::from_errno(EIO));
        EXPECT_EQ(read(root / "plan.md"), "p");
        // An entry folder begun before the error must be gone again.
        EXPECT_TRUE(names_in(trash_folder).empty());
    }
}
