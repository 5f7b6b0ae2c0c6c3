/*
 * Tests how a notebook with the old .bexand folder becomes one with .tavrik. Opening does the
 * work: the folder is renamed, then the notes are walked and rewritten, with an empty
 * rebrand-pending file marking a walk that is still owed. The first test checks the rewriting of
 * text alone; the others lay out files, open the notebook and compare the disk. Any state in which
 * the work stopped, by error or by a kill, must either resume at the next opening or be refused
 * with the notes unchanged.
 */
#include "tavrik_notebook/migration.h"
#include "detail/migration.h"
#include "tavrik_notebook/notebook.h"

#include "temp_folder.h"

#include "tavrik_platform/fault_injection.h"
#include "tavrik_platform/fs.h"

#include <sys/stat.h>

using namespace tavrik_notebook;
using tavrik_common::ErrorKind;
namespace fs = std::filesystem;

TEST(LegacyRewrite, RewritesPrefixesAndLinksOutsideFences)
{
    struct Case {
        std::string_view before;
        std::string_view after;
    };
    // A comment prefix changes wherever it stands outside a fence, a .bexand/ path only on a line
    // that has link syntax, and line endings are kept. In the ~~~ row the three backticks do not
    // close the fence, so a stays; the next ~~~ does, so b changes. Two backticks open no fence,
    // and a fence that is not closed runs to the end of the text.
    const Case cases[] = {
        { "<!-- bexand:document {\"v\":1,\"id\":\"doc_1\"} -->\n# Title\n",
            "<!-- tavrik:document {\"v\":1,\"id\":\"doc_1\"} -->\n# Title\n" },
        { "![](.bexand/images/a.png)\n", "![](.tavrik/images/a.png)\n" },
        { "[photo]: .bexand/images/a.png", "[photo]: .tavrik/images/a.png" },
        { "<img src=\".bexand/images/a.png\">\r\n", "<img src=\".tavrik/images/a.png\">\r\n" },
        { "<!-- bexand:cover {\"v\":1,\"src\":\".bexand/images/c.png\"} -->\r\n",
            "<!-- tavrik:cover {\"v\":1,\"src\":\".tavrik/images/c.png\"} -->\r\n" },
        // No link syntax on the line: the text is the user's own.
        { "see .bexand/notes\n", "see .bexand/notes\n" },
        { "```\n<!-- bexand:task {} -->\n![](.bexand/a.png)\n```\n<!-- bexand:task {} -->\n",
            "```\n<!-- bexand:task {} -->\n![](.bexand/a.png)\n```\n<!-- tavrik:task {} -->\n" },
        // A fence closes only with its own three characters; indentation of
        // any White_Space counts.
        { "~~~\n```\n<!-- bexand:a -->\n~~~\n<!-- bexand:b -->", "~~~\n```\n<!-- bexand:a -->\n~~~\n<!-- tavrik:b -->" },
        { "\xE2\x80\x83 ````js\n<!-- bexand:a -->\n", "\xE2\x80\x83 ````js\n<!-- bexand:a -->\n" },
        { "``\n<!-- bexand:a -->\n", "``\n<!-- tavrik:a -->\n" },
        { "text <!-- bexand:x --> and <!-- bexand:y -->", "text <!-- tavrik:x --> and <!-- tavrik:y -->" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::rewrite_legacy_note(c.before), c.after) << c.before;
}

namespace {

// Nothing is opened during setup, because the migration happens on opening and each test must
// first lay out its files.
class Migration : public tavrik_notebook::testing::TempFolder {
protected:
    // Keeps only the outcome: the notebook is closed again on return, so the next call is a fresh
    // opening.
    tavrik_common::VoidResult open_notebook()
    {
        auto opened = Notebook::open(root);
        if (!opened)
            return std::move(opened).error();
        return {};
    }
    // Names of every entry below the root, with their content for files.
    std::map<std::string, std::string> tree()
    {
        // Sorted by path, so two trees compare equal whatever order the walk took. Times and
        // permissions are not recorded.
        std::map<std::string, std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            std::string relative = fs::relative(entry.path(), root).string();
            // The file test follows links, hence the second check. Links, folders and FIFOs appear
            // by name only; reading a FIFO here would block.
            out[relative] = entry.is_regular_file() && !entry.is_symlink() ? read(entry.path()) : "<" + relative + ">";
        }
        return out;
    }
};

// One line of each kind: a comment prefix, a link, and a plain mention that must stay the same in
// both texts.
const std::string LEGACY_NOTE = "<!-- bexand:document {\"v\":1} -->\n![](.bexand/images/a.png)\nsee .bexand/notes\n";
const std::string MIGRATED_NOTE = "<!-- tavrik:document {\"v\":1} -->\n![](.tavrik/images/a.png)\nsee .bexand/notes\n";

} // namespace

TEST_F(Migration, OpeningALegacyNotebookMigratesIt)
{
    write(root / ".bexand" / "images" / "a.png", "png");
    write(root / ".bexand" / "tasks" / "tsk_1.md", "<!-- bexand:task-file {\"v\":1} -->\n");
    write(root / ".bexand" / "trash" / "entry-abcdef" / "content", LEGACY_NOTE);
    write(root / "note.md", LEGACY_NOTE);
    write(root / "Sub" / "deep.md", LEGACY_NOTE);
    write(root / "Sub" / "Shout.MD", LEGACY_NOTE);
    write(root / "Sub" / "plain.md", "nothing old here\n");
    write(root / ".git" / "x.md", LEGACY_NOTE);
    write(root / "locked.md", LEGACY_NOTE);
    // Read-only notes are migrated as well, and the mode must still be 0444 afterwards.
    fs::permissions(root / "locked.md", fs::perms(0444));
    write(root / "outside" / "target.md", LEGACY_NOTE);
    // The target lies inside the notebook and is migrated as a note of its own; the link must
    // still be a link afterwards, not a file put in its place.
    fs::create_symlink(root / "outside" / "target.md", root / "Sub" / "link.md");
    // Only regular files are documents: a FIFO would block the walk forever.
    ASSERT_EQ(::mkfifo((root / "Sub" / "pipe.md").c_str(), 0644), 0);
    // Taken before the opening, to show later that a note with nothing to change is not written at
    // all.
    auto plain_before = tavrik_platform::status_no_follow(root / "Sub" / "plain.md").value();

    ASSERT_TRUE(open_notebook());

    EXPECT_FALSE(fs::exists(root / ".bexand"));
    // The marker goes only when the walk is complete, so its absence means that no work is owed.
    EXPECT_FALSE(fs::exists(root / ".tavrik" / "rebrand-pending"));
    EXPECT_EQ(read(root / ".tavrik" / "images" / "a.png"), "png");
    EXPECT_EQ(read(root / "note.md"), MIGRATED_NOTE);
    EXPECT_EQ(read(root / "Sub" / "deep.md"), MIGRATED_NOTE);
    EXPECT_EQ(read(root / ".tavrik" / "tasks" / "tsk_1.md"), "<!-- tavrik:task-file {\"v\":1} -->\n");
    EXPECT_EQ(read(root / "locked.md"), MIGRATED_NOTE);
    EXPECT_EQ(tavrik_platform::status_no_follow(root / "locked.md")->permissions, 0444u);
    // Left as they are: other extensions' case, trashed files, other hidden
    // folders, files reached through links, and files with nothing to do.
    EXPECT_EQ(read(root / "Sub" / "Shout.MD"), LEGACY_NOTE);
    EXPECT_EQ(read(root / ".tavrik" / "trash" / "entry-abcdef" / "content"), LEGACY_NOTE);
    EXPECT_EQ(read(root / ".git" / "x.md"), LEGACY_NOTE);
    EXPECT_EQ(read(root / "outside" / "target.md"), MIGRATED_NOTE); // a note in its own right
    EXPECT_TRUE(fs::is_symlink(root / "Sub" / "link.md"));
    EXPECT_EQ(tavrik_platform::status_no_follow(root / "Sub" / "plain.md")->modified_ns, plain_before.modified_ns);
    // The exact set of names also shows that no temporary file was left beside the notes.
    EXPECT_EQ(names_in(root / "Sub"), (std::set<std::string> { "Shout.MD", "deep.md", "link.md", "pipe.md", "plain.md" }));

    // A second opening finds nothing to do.
    auto before = tree();
    ASSERT_TRUE(open_notebook());
    // The mention of .bexand/notes is still in the migrated text and must not set off another
    // change.
    EXPECT_EQ(tree(), before);
}

TEST_F(Migration, BothFoldersPresentIsRefusedAndNothingChanges)
{
    for (bool dangling_link : { false, true }) {
        SCOPED_TRACE(dangling_link ? "dangling .tavrik link" : ".tavrik folder");
        // Starts each layout from an empty root, so that nothing of the first reaches the second.
        fs::remove_all(root);
        fs::create_directories(root);
        write(root / ".bexand" / "tasks" / "t.md", "old");
        // A check that follows links would report .tavrik as missing here, and the rename could
        // then replace the link. The name being taken is enough to refuse.
        if (dangling_link)
            fs::create_symlink(root / "nowhere", root / ".tavrik");
        else
            write(root / ".tavrik" / "tasks" / "t.md", "new");
        write(root / "note.md", LEGACY_NOTE);
        auto before = tree();
        auto opened = open_notebook();
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind, ErrorKind::AlreadyExists);
        EXPECT_EQ(opened.error().message,
            "Both legacy and current metadata folders exist; preserve and reconcile them before opening this notebook");
        // The refusal comes before the first write: neither folder has changed and the note still
        // has its old text.
        EXPECT_EQ(tree(), before);
    }
}

TEST_F(Migration, AnInterruptedMigrationResumes)
{
    // Stopped after the marker was made, before the rename.
    write(root / ".bexand" / "rebrand-pending", "");
    // The marker lies in the old folder, so the rename carries it along. It then stands in .tavrik
    // during the walk and is removed at the end, which leaves that folder empty.
    write(root / "a.md", LEGACY_NOTE);
    ASSERT_TRUE(open_notebook());
    EXPECT_EQ(read(root / "a.md"), MIGRATED_NOTE);
    EXPECT_EQ(names_in(root / ".tavrik"), std::set<std::string> {});

    // Stopped after the rename, during the walk.
    write(root / ".tavrik" / "rebrand-pending", "");
    // There is no .bexand any more, so the marker alone must start the walk again. The already
    // migrated a.md is met a second time.
    write(root / "b.md", LEGACY_NOTE);
    ASSERT_TRUE(open_notebook());
    EXPECT_EQ(read(root / "b.md"), MIGRATED_NOTE);
    EXPECT_FALSE(fs::exists(root / ".tavrik" / "rebrand-pending"));
}

TEST_F(Migration, MarkersThatAreNotEmptyFiles)
{
    // Only an empty file counts as a marker. One with content stops the opening before the folder
    // is renamed or a note is touched.
    write(root / ".bexand" / "rebrand-pending", "not empty");
    write(root / "a.md", LEGACY_NOTE);
    auto opened = open_notebook();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), tavrik_common::make_error(ErrorKind::InvalidInput, "Invalid metadata migration marker"));
    EXPECT_TRUE(fs::exists(root / ".bexand"));
    EXPECT_EQ(read(root / "a.md"), LEGACY_NOTE);

    // In the current folder such a marker means nothing is owed; it stays.
    fs::rename(root / ".bexand", root / ".tavrik");
    // The same file inside .tavrik does not start a walk, so the old text in a.md stays although
    // the opening succeeds.
    ASSERT_TRUE(open_notebook());
    EXPECT_EQ(read(root / "a.md"), LEGACY_NOTE);
    EXPECT_EQ(read(root / ".tavrik" / "rebrand-pending"), "not empty");
}

TEST_F(Migration, CurrentNotebooksAreOpenedWithoutAnyWrite)
{
    // Old text alone is no reason to migrate: without a .bexand folder or a marker, nothing is
    // owed.
    write(root / "a.md", LEGACY_NOTE);
    auto before = tree();
    ASSERT_TRUE(open_notebook());
    // The tree has no .tavrik folder, so opening must not create one either.
    EXPECT_EQ(tree(), before);
    write(root / ".tavrik" / "tasks" / "t.md", LEGACY_NOTE);
    before = tree();
    ASSERT_TRUE(open_notebook());
    EXPECT_EQ(tree(), before);
}

TEST_F(Migration, ANoteChangedMeanwhileIsNotOverwritten)
{
    // With the marker already in .tavrik the opening goes straight to the walk.
    write(root / ".tavrik" / "rebrand-pending", "");
    write(root / "a.md", LEGACY_NOTE);
    const std::string theirs = LEGACY_NOTE + "a line another program added\n";
    {
        // Another program writes the note while its new text is being flushed.
        tavrik_platform::ScopedFault writer(tavrik_platform::FaultPoint::Sync, [&] {
            // Runs at the flush, after the new text was made from the old note but before it takes
            // the note's place. Returning 0 lets the flush succeed, so only a check of the note
            // itself can notice the change.
            write(root / "a.md", theirs);
            return 0;
        });
        auto opened = open_notebook();
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), tavrik_common::make_error(ErrorKind::WouldBlock,
                                      "A document changed during migration. Reopen the notebook to retry."));
    }
    EXPECT_EQ(read(root / "a.md"), theirs);
    // The text prepared for the note has been dropped together with its temporary file.
    EXPECT_EQ(names_in(root), (std::set<std::string> { ".tavrik", "a.md" }));
    // The marker is kept, so the next opening walks the notes again.
    EXPECT_TRUE(fs::exists(root / ".tavrik" / "rebrand-pending"));

    // The writer ended with its scope, so this opening is undisturbed. It reads the note anew and
    // keeps the added line.
    ASSERT_TRUE(open_notebook());
    EXPECT_EQ(read(root / "a.md"), MIGRATED_NOTE + "a line another program added\n");
    EXPECT_FALSE(fs::exists(root / ".tavrik" / "rebrand-pending"));
}

TEST_F(Migration, AFailedWriteStopsTheOpeningAndLeavesTheNote)
{
    write(root / ".tavrik" / "rebrand-pending", "");
    write(root / "a.md", LEGACY_NOTE);
    {
        // Armed after the files are laid out, so that it meets the migration's own write.
        tavrik_platform::ScopedFault full(tavrik_platform::FaultPoint::Write, ENOSPC);
        auto opened = open_notebook();
        ASSERT_FALSE(opened);
        // The disk's error reaches the caller unchanged, not turned into a migration message.
        EXPECT_EQ(opened.error(), tavrik_common::Error::from_errno(ENOSPC));
    }
    EXPECT_EQ(read(root / "a.md"), LEGACY_NOTE);
    EXPECT_EQ(names_in(root), (std::set<std::string> { ".tavrik", "a.md" }));
    // Work is still owed, so the marker must outlive the failure. Without it the next opening
    // would take the notebook for a current one and leave the old text in place.
    EXPECT_TRUE(fs::exists(root / ".tavrik" / "rebrand-pending"));
}
