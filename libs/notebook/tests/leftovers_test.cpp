/*
 * Checks which remains of interrupted writes and moves are cleared from a notebook and which
 * entries must stay. A table drives the main test: its rows are first built on disk, then one
 * removal runs over the whole notebook, and then each path is compared with its expected fate. An
 * entry goes only if its place, its name, its kind and its age all fit, and the rows vary these
 * one by one. The last test checks the name rule alone.
 */
#include "tavrik_notebook/leftovers.h"

#include "temp_folder.h"

#include "tavrik_notebook/fs_ops.h"

#include <chrono>
#include <vector>

using namespace tavrik_notebook;
using namespace tavrik_notebook::testing;
namespace fs = std::filesystem;

namespace {

// The sweep looks two hours ahead: everything written by the test is then
// old, except what is dated later on purpose.
constexpr std::chrono::hours AHEAD(2);

// FolderWithYoungFile puts the late date on a file two levels down, while the folder itself keeps
// its ordinary time.
enum class Made { File, Folder, FolderWithYoungFile, Link };

// The path is relative to the notebook root, and removed is the expected outcome.
struct Leftover {
    const char* path;
    Made made;
    bool young;
    bool removed;
};

class Leftovers : public TempFolder {
protected:
    void make(const Leftover& leftover)
    {
        const fs::path path = root / leftover.path;
        fs::create_directories(path.parent_path());
        switch (leftover.made) {
        case Made::File:
            write(path, "x");
            break;
        case Made::Folder:
            // Writing creates the missing parents, so the path itself becomes a folder here.
            write(path / "inner" / "part.md", "x");
            break;
        case Made::FolderWithYoungFile:
            write(path / "inner" / "part.md", "x");
            fs::last_write_time(path / "inner" / "part.md", fs::file_time_type::clock::now() + AHEAD);
            break;
        case Made::Link:
            // The target is a real document, so following the link instead of leaving it alone
            // would show in plan.md.
            fs::create_symlink(root / "plan.md", path);
            break;
        }
        // Setting the time follows links, so a young Link row would redate plan.md instead; the
        // table has none.
        if (leftover.young)
            fs::last_write_time(path, fs::file_time_type::clock::now() + AHEAD);
    }
};

} // namespace

TEST_F(Leftovers, OnlyOldEntriesWithTheNamesOfOurWritersGo)
{
    // A drawn name is a known prefix plus exactly six letters or digits: Ab12Cd fits, Ab12Cd7 is
    // one too long and Ab-2Cd has a hyphen.
    const std::vector<Leftover> cases = {
        // Beside documents and in destination folders.
        { "Notes/.tavrik-save-Ab12Cd", Made::File, false, true },
        { "Notes/Deep/.tavrik-save-Zz99Yy", Made::File, false, true },
        { "Notes/.tavrik-save-Ab12Ce", Made::File, true, false },
        { "Notes/.tavrik-save-Ab12Cd7", Made::File, false, false },
        { "Notes/.tavrik-save-Ab-2Cd", Made::File, false, false },
        { "Notes/.tavrik-save-Qq12Cd", Made::Link, false, false },
        { ".tavrik-transfer-Xy12Zw", Made::Folder, false, true },
        { "Notes/.tavrik-transfer-Xy12Zv", Made::FolderWithYoungFile, false, false },
        { ".git/.tavrik-save-Ab12Cd", Made::File, false, false },
        // In the hidden folder.
        { ".tavrik/tasks/.tmpAb12Cd", Made::File, false, true },
        { ".tavrik/tasks/.tavrik-links-Ab12Cd", Made::File, false, true },
        { ".tavrik/tasks/tsk_0123.md", Made::File, false, false },
        { ".tavrik/images/.tmpAb12Cd", Made::File, false, true },
        { ".tavrik/attachments/.tmpAb12Cd", Made::File, true, false },
        { ".tavrik/history/0abc/.tmpAb12Cd", Made::File, false, true },
        { ".tavrik/history/0abc/version-1.md", Made::File, false, false },
        { ".tavrik/history/.tmpQw12Er", Made::Folder, false, true },
        { ".tavrik/drafts/0abc/draft.md", Made::File, false, false },
        { ".tavrik/pending/.tmpAb12Cd", Made::File, false, true },
        // Trash entries cut short: without content they hold nothing.
        { ".tavrik/trash/entry-Ab12Cd/origin", Made::File, false, true },
        { ".tavrik/trash/entry-Cd34Ef/content", Made::File, false, false },
        { ".tavrik/trash/entry-Gh78Ij/origin", Made::File, true, false },
    };
    write(root / "plan.md", "plan");
    for (const auto& leftover : cases)
        make(leftover);
    // An entry with neither content nor origin, which a row cannot express because each row makes
    // something at its path.
    fs::create_directories(root / ".tavrik" / "trash" / "entry-Ef56Gh");
    auto notebook = Notebook::open(root).expect("opens");

    // Seen from here an ordinary row is two hours old, while a young one, dated two hours ahead,
    // has almost no age.
    const auto now = fs_ops::now_ns() + std::chrono::nanoseconds(AHEAD).count();
    leftovers::remove(notebook, now);

    for (const auto& leftover : cases) {
        std::error_code ignored;
        // Looks at the link itself, not its target. A path whose parent folder went too also
        // counts as not found.
        EXPECT_EQ(fs::symlink_status(root / leftover.path, ignored).type() == fs::file_type::not_found, leftover.removed)
            << leftover.path;
    }
    // The entry folder must go with its origin, not stay behind empty.
    EXPECT_FALSE(fs::exists(root / ".tavrik/trash/entry-Ab12Cd"));
    EXPECT_FALSE(fs::exists(root / ".tavrik/trash/entry-Ef56Gh"));
    EXPECT_TRUE(fs::exists(root / ".tavrik/trash/entry-Gh78Ij"));
    EXPECT_EQ(read(root / "plan.md"), "plan");
}

TEST_F(Leftovers, DrawnNames)
{
    // In turn: six characters, five, seven, a dot among the six, and a wrong first character.
    EXPECT_TRUE(leftovers::is_drawn_name(".tmpA1b2C3", ".tmp"));
    EXPECT_FALSE(leftovers::is_drawn_name(".tmpA1b2C", ".tmp"));
    EXPECT_FALSE(leftovers::is_drawn_name(".tmpA1b2C3d", ".tmp"));
    EXPECT_FALSE(leftovers::is_drawn_name(".tmpA1b2C.", ".tmp"));
    EXPECT_FALSE(leftovers::is_drawn_name("xtmpA1b2C3", ".tmp"));
}
