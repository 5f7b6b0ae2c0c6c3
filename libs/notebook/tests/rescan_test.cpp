/*
 * Checks that an earlier snapshot can be brought up to date at one changed entry, with a whole
 * scan as the measure of what is right. rescan_entry has three outcomes: a new tree, an empty
 * value when the old tree gives no place for the entry and a whole scan is needed, or an error
 * when reading fails. Tests therefore take a snapshot first, change the disk, and only then follow
 * the entry. The last test covers lists, which looks up a path and its kind in a snapshot.
 */
#include "tavrik_notebook/rescan.h"

#include "temp_folder.h"

#include "tavrik_platform/fault_injection.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

using namespace tavrik_notebook;
using namespace tavrik_notebook::testing;
using tavrik_common::ErrorKind;
namespace fs = std::filesystem;

namespace {

// The tree as "path/" for folders and "path" for documents, then the
// unreadable folders as "!path".
std::vector<std::string> lines(const Snapshot& tree)
{
    // Entries and unreadable folders go into one list, so a single comparison covers the contents
    // and the order of both.
    std::vector<std::string> out;
    for (const auto& entry : tree.entries)
        out.push_back(entry.path.text() + (entry.is_folder ? "/" : ""));
    for (const auto& folder : tree.unreadable)
        out.push_back("!" + folder.text());
    return out;
}

class RescanTest : public TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        // A scan of this tree gives A/, A\Inner/, A\Inner\deep.md, A\z.md, b/, b\a.md, b\n.canvas,
        // B.md, c.md. The cases below add, remove or replace entries at chosen places in that
        // order.
        write(root / "A" / "Inner" / "deep.md", "");
        write(root / "A" / "z.md", "");
        write(root / "b" / "a.md", "");
        write(root / "b" / "n.canvas", "{}");
        write(root / "B.md", "");
        write(root / "c.md", "");
        notebook.emplace(Notebook::open(root).expect("opens"));
    }

    // Folders the scan may not read, by notebook path (a seam, since root
    // reads any folder whatever its mode).
    void lock(std::optional<tavrik_platform::ScopedFault>& fault, std::set<std::string> folders) const
    {
        // Without folders to lock no fault is set, and the scans read the disk as it is.
        if (folders.empty())
            return;
        // The set is captured by value, because the callback lives on in the caller's fault after
        // this parameter is gone. as_path turns "A\Locked" into real folder levels, so that it can
        // equal the path being listed.
        fault.emplace(tavrik_platform::FaultPoint::ListDirectory, [this, folders](const fs::path& folder) {
            for (const auto& locked : folders)
                if (folder == notebook->root() / P(locked).as_path())
                    return EACCES;
            return 0;
        });
    }

    std::optional<Notebook> notebook;
};

} // namespace

// The tree a scan gave, an entry changed on disk, then the tree followed at
// that entry alone: what a whole scan gives now.
TEST_F(RescanTest, TheTreeFollowingOneEntryIsTheWholeScan)
{
    // The path is the one entry to follow; the change may touch more than that, as long as it lies
    // at or below it.
    struct Case {
        const char* label;
        const char* path;
        std::function<void()> change;
        // Folders neither scan may read.
        std::set<std::string> locked = {};
    };
    const Case cases[] = {
        { "a note among its siblings", "b\\m.md", [&] { write(root / "b" / "m.md", ""); } },
        { "a note before its siblings", "b\\0.md", [&] { write(root / "b" / "0.md", ""); } },
        { "a note after the root's last", "d.md", [&] { write(root / "d.md", ""); } },
        { "a canvas after the folder's subtree", "A\\y.canvas", [&] { write(root / "A" / "y.canvas", "{}"); } },
        { "a note gone", "A\\z.md", [&] { fs::remove(root / "A" / "z.md"); } },
        { "the last note gone", "c.md", [&] { fs::remove(root / "c.md"); } },
        { "a folder with its notes and folders after its sibling's subtree", "A\\New",
            [&] {
                // Only A\New is followed, so its whole subtree must be read. It goes between
                // A\Inner\deep.md and A\z.md, as A\New/, A\New\Empty/, A\New\Sub/, A\New\Sub\y.md,
                // A\New\x.md.
                write(root / "A" / "New" / "x.md", "");
                write(root / "A" / "New" / "Sub" / "y.md", "");
                fs::create_directories(root / "A" / "New" / "Empty");
            } },
        { "a folder before the root's documents", "C", [&] { fs::create_directories(root / "C"); } },
        { "a folder gone with its subtree", "A\\Inner", [&] { fs::remove_all(root / "A" / "Inner"); } },
        { "a note replaced by a folder of its name", "c.md",
            [&] {
                // The name changes its kind, and with that its place: c.md was the last document
                // and is now a folder, listed with its note after b's subtree and before B.md.
                fs::remove(root / "c.md");
                write(root / "c.md" / "inside.md", "");
            } },
        { "a note written again", "b\\a.md", [&] { write(root / "b" / "a.md", "again"); } },
        { "a file of another type", "b\\photo.png", [&] { write(root / "b" / "photo.png", ""); } },
        { "a link to a note", "b\\link.md", [&] { fs::create_symlink(root / "B.md", root / "b" / "link.md"); } },
        { "a note replaced by a link", "B.md",
            [&] {
                // Links are not listed, so following this entry has to take B.md out of the tree.
                fs::remove(root / "B.md");
                fs::create_symlink(root / "c.md", root / "B.md");
            } },
        { "a note gone under a folder gone", "Gone\\x.md", [] {} },
        { "a folder that may not be read", "A\\Locked",
            [&] { write(root / "A" / "Locked" / "secret.md", ""); }, { "A\\Locked" } },
        { "a folder that may not be read, before another", "A\\Locked",
            [&] { write(root / "A" / "Locked" / "secret.md", ""); }, { "A\\Locked", "b" } },
        { "a folder that may not be read, after another", "b\\Locked",
            [&] { write(root / "b" / "Locked" / "secret.md", ""); }, { "A\\Inner", "b\\Locked" } },
        { "a folder that may not be read, gone", "A\\Inner", [&] { fs::remove_all(root / "A" / "Inner"); },
            { "A\\Inner", "b" } },
    };
    // The changes of one case would otherwise carry over into the next. The root itself is deleted
    // and made again, which the open notebook survives because it finds its folder by path.
    const auto tree_files = [&] {
        fs::remove_all(root);
        write(root / "A" / "Inner" / "deep.md", "");
        write(root / "A" / "z.md", "");
        write(root / "b" / "a.md", "");
        write(root / "b" / "n.canvas", "{}");
        write(root / "B.md", "");
        write(root / "c.md", "");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        tree_files();
        std::optional<tavrik_platform::ScopedFault> fault;
        // The fault stays set until the end of the iteration, so the scan before, the rescan and
        // the scan after all meet the same locked folders.
        lock(fault, c.locked);
        const Snapshot before = notebook->scan().expect("scans before");
        c.change();
        auto followed = rescan_entry(*notebook, before, P(c.path));
        // Scanned before the checks on the result, and with nothing changed on disk in between, so
        // both trees describe the same state.
        const Snapshot after = notebook->scan().expect("scans after");
        ASSERT_TRUE(followed) << followed.error();
        // An empty value would ask for a whole scan. That is not needed even for Gone\x.md, whose
        // folder is neither in the tree nor on disk: the tree simply stays as it was.
        ASSERT_TRUE(*followed);
        EXPECT_EQ((*followed)->root, after.root);
        // The unreadable list has to keep its order too: A\Locked goes before b, b\Locked after
        // A\Inner, and a locked folder that is gone leaves this list as well as the entries.
        EXPECT_EQ(lines(**followed), lines(after));
    }
}

TEST_F(RescanTest, AnEntryTheTreeCannotPlaceIsLeftToAWholeScan)
{
    // Under a folder the tree does not list (made since its scan).
    const Snapshot before = notebook->scan().expect("scans");
    write(root / "New" / "x.md", "");
    auto unlisted = rescan_entry(*notebook, before, P("New\\x.md"));
    ASSERT_TRUE(unlisted) << unlisted.error();
    // Success with an empty value, not an error. Adding x.md alone would give a tree that holds a
    // note but not its folder "New".
    EXPECT_FALSE(*unlisted);

    // The notebook's root itself.
    auto whole = rescan_entry(*notebook, before, NotebookPath());
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_FALSE(*whole);

    // Under a folder the tree could not read.
    Snapshot locked_before;
    {
        // The lock lasts only for this block, so "b" can be read again when the entry is followed.
        // What stops the rescan is the old tree, which marks "b" as unreadable: placing m.md alone
        // would leave a.md and n.canvas missing.
        std::optional<tavrik_platform::ScopedFault> fault;
        lock(fault, { "b" });
        locked_before = notebook->scan().expect("scans");
    }
    ASSERT_EQ(locked_before.unreadable, std::vector<NotebookPath> { P("b") });
    write(root / "b" / "m.md", "");
    auto under_locked = rescan_entry(*notebook, locked_before, P("b\\m.md"));
    ASSERT_TRUE(under_locked) << under_locked.error();
    EXPECT_FALSE(*under_locked);
}

TEST_F(RescanTest, AFailedReadIsReturned)
{
    const Snapshot before = notebook->scan().expect("scans");
    // The folder on the way is a link: refused as every operation refuses it.
    fs::rename(root / "b", root / "b-real");
    fs::create_directory_symlink(root / "b-real", root / "b");
    // The note can still be reached through the link, so the error comes from the link on the way
    // and not from a missing file.
    auto through_link = rescan_entry(*notebook, before, P("b\\a.md"));
    EXPECT_EQ(error_of(through_link), tavrik_notebook::testing::invalid(std::string("Symlinks cannot be used for notebook operations")));

    // A folder below the entry that fails otherwise than by permission.
    write(root / "A" / "New" / "Deep" / "x.md", "");
    // EIO is used because a folder refused with EACCES is only noted as unreadable and the rescan
    // goes on. Any doubt about the contents for another reason has to fail the call.
    tavrik_platform::ScopedFault fault(tavrik_platform::FaultPoint::ListDirectory, [this](const fs::path& folder) {
        return folder == notebook->root() / "A" / "New" / "Deep" ? EIO : 0;
    });
    auto failing = rescan_entry(*notebook, before, P("A\\New"));
    const auto error = error_of(failing);
    EXPECT_EQ(error.kind, ErrorKind::Other);
    // The message names the folder that failed, two levels below "A", and not the entry that was
    // followed. The system's text after the colon is left unchecked.
    EXPECT_TRUE(error.message.starts_with((notebook->root() / "A" / "New" / "Deep").string() + ": ")) << error.message;
}

TEST_F(RescanTest, ATreeListsItsEntriesByKindInAnyOrder)
{
    // Names where byte order, the folders-first rule and depth disagree.
    write(root / "A" / "Inner" / "Sub" / "x.md", "");
    // Inner.md sits beside the folder Inner: the folder and its subtree are listed first, though
    // the names share their beginning.
    write(root / "A" / "Inner.md", "");
    write(root / "A" / "a b.md", "");
    write(root / "Ä.md", "");
    write(root / "ab" / "c.md", "");
    const Snapshot scanned = notebook->scan().expect("scans");
    // The files above give 16 entries. The check keeps the loops below from passing on a scan that
    // found next to nothing.
    ASSERT_GT(scanned.entries.size(), 10u);
    // The same entries back to front, so a lookup that relied on the order of the scan would miss
    // some of them.
    Snapshot reversed = scanned;
    std::reverse(reversed.entries.begin(), reversed.entries.end());

    // Beside listed entries, of the other kind, or below a document.
    const std::vector<std::pair<const char*, EntryKind>> absent {
        { "A\\Inner\\deep.canvas", EntryKind::Document },
        { "A\\Inner", EntryKind::Document },
        { "A\\z.md", EntryKind::Folder },
        { "a\\z.md", EntryKind::Document },
        { "A\\Inner\\Sub\\x.md\\y.md", EntryKind::Document },
        { "ab.md", EntryKind::Document },
        { "zz.md", EntryKind::Document },
    };
    for (const Snapshot* tree : std::vector<const Snapshot*> { &scanned, &reversed }) {
        for (const auto& entry : scanned.entries) {
            const EntryKind kind = entry.is_folder ? EntryKind::Folder : EntryKind::Document;
            // An entry must be found under its own kind and not under the other, so a match on the
            // path alone is not enough.
            const EntryKind other = entry.is_folder ? EntryKind::Document : EntryKind::Folder;
            EXPECT_TRUE(lists(*tree, entry.path, kind)) << entry.path.text();
            EXPECT_FALSE(lists(*tree, entry.path, other)) << entry.path.text();
        }
        for (const auto& [path, kind] : absent)
            EXPECT_FALSE(lists(*tree, P(path), kind)) << path;
    }
    // c.md is on disk, but the lookup goes by the snapshot alone, and this one has no entries.
    EXPECT_FALSE(lists(Snapshot { root, {}, {} }, P("c.md"), EntryKind::Document));
}
