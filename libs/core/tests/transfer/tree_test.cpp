// The file-tree steps of a move: fingerprints, copies, document lists, safe
// folder creation and the guarded removal of the source.
#include "detail.h"

#include "tavrik_common/digest.h"
#include "tavrik_testing/temp_folder.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace tavrik_core::transfer {
namespace {

using tavrik_common::ErrorKind;
namespace fs = std::filesystem;

using Tree = tavrik_testing::TempFolder;

TEST_F(Tree, FingerprintsSeeContentAndShapeButNotTimes)
{
    // 204807 bytes is an odd size, so pieces of an even size can never fill it exactly and the
    // last one is a short one.
    const std::string big(200 * 1024 + 7, 'x');
    write(root / "e" / "big.png", big);
    write(root / "e" / "sub" / "n.md", "note");
    fs::create_directories(root / "e" / "empty");

    auto initial = detail::fingerprint_tree(root / "e");
    ASSERT_TRUE(initial) << initial.error();
    std::vector<std::string> paths;
    for (const auto& [path, entry] : *initial)
        paths.push_back(path.generic_string());
    // The root is the entry with the empty path, and a folder comes before what it holds. Empty
    // folders have an entry too, so that adding or losing one counts as a change.
    EXPECT_EQ(paths, (std::vector<std::string> { "", "big.png", "empty", "sub", "sub/n.md" }));
    EXPECT_TRUE(initial->at("").is_folder());
    // Streamed in pieces, hashed as a whole.
    EXPECT_EQ(initial->at("big.png").digest, tavrik_common::sha256(big));

    // Only the time moves here, so the fingerprint has to stay equal.
    fs::last_write_time(root / "e" / "sub" / "n.md", fs::file_time_type::clock::now() - std::chrono::hours(5));
    EXPECT_EQ(detail::fingerprint_tree(root / "e").value(), *initial);
    write(root / "e" / "sub" / "n.md", "edited");
    EXPECT_NE(detail::fingerprint_tree(root / "e").value(), *initial);
    // Restores the first content, so that the next difference can come from the new folder alone.
    write(root / "e" / "sub" / "n.md", "note");
    fs::create_directories(root / "e" / "empty" / "new");
    EXPECT_NE(detail::fingerprint_tree(root / "e").value(), *initial);

    // The link points to a file of the same tree and is still refused. Fingerprint and copy each
    // make this check and word it differently.
    fs::create_symlink(root / "e" / "big.png", root / "e" / "empty" / "link");
    EXPECT_EQ(detail::fingerprint_tree(root / "e").error().message, "Cannot transfer symlinks");
    detail::Written written;
    auto copied = detail::copy_tree(root / "e", root / "copy", written);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message, "Cannot transfer a folder containing symlinks");
}

TEST_F(Tree, RemovalDeletesOnlyWhatWasFingerprinted)
{
    write(root / "e" / "a" / "b" / "n.md", "n");
    write(root / "e" / "top.md", "t");
    fs::create_directories(root / "e" / "empty");
    // Taken while the tree is untouched; the removal below compares the folder with this state
    // before it deletes.
    auto initial = detail::fingerprint_tree(root / "e").value();

    // A change anywhere keeps everything.
    write(root / "e" / "a" / "b" / "n.md", "changed");
    auto kept = detail::remove_copied_tree(root / "e", initial);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().kind, ErrorKind::Other);
    EXPECT_EQ(kept.error().message, SOURCE_RETAINED);
    // This file never changed, so its survival shows that the whole tree is compared before the
    // first deletion, not file by file along the way.
    EXPECT_EQ(read(root / "e" / "top.md"), "t");

    // The file gets a new time but its old content, which is enough for the tree to count as
    // unchanged.
    write(root / "e" / "a" / "b" / "n.md", "n");
    ASSERT_TRUE(detail::remove_copied_tree(root / "e", initial));
    // The root goes as well, together with the folder that was empty from the start.
    EXPECT_FALSE(fs::exists(root / "e"));
}

TEST_F(Tree, DocumentsAreNotesAndCanvasesHiddenOnesIncluded)
{
    write(root / "e" / "A.MD", "");
    write(root / "e" / "b.Canvas", "");
    write(root / "e" / "c.txt", "");
    write(root / "e" / ".hidden" / "d.md", "");
    // The second argument takes the place of the root in the results: "A.MD" below the root is
    // listed as "Folder/e/A.MD". Extensions match in any case, and "c.txt" is left out.
    auto listed = detail::documents(root / "e", "Folder/e").value();
    // Collected into a set because the order of the list is not part of what is checked.
    std::set<std::string> names;
    for (const auto& path : listed)
        names.insert(path.generic_string());
    EXPECT_EQ(names, (std::set<std::string> { "Folder/e/A.MD", "Folder/e/b.Canvas", "Folder/e/.hidden/d.md" }));
    // For a single file the list holds just the given name, with nothing appended to it.
    EXPECT_EQ(detail::documents(root / "e" / "A.MD", "A.MD").value(), std::vector<fs::path> { "A.MD" });
}

TEST_F(Tree, SafeParentsStayInsideAndCrossOnlyFolders)
{
    write(root / "n" / "file", "x");
    fs::create_directories(root / "n" / "real");
    fs::create_directory_symlink(root / "n" / "real", root / "n" / "link");

    auto made = detail::create_safe_parents(root / "n", root / "n" / "real" / "x" / "y");
    ASSERT_TRUE(made) << made.error();
    // Only the folders this call created are returned, the outer one first. "real" was there
    // before and is not among them, so a caller can tell its own folders from older ones.
    EXPECT_EQ(*made, (std::vector<fs::path> { root / "n" / "real" / "x", root / "n" / "real" / "x" / "y" }));
    EXPECT_TRUE(fs::is_directory(root / "n" / "real" / "x" / "y"));
    // The folder now exists, so the call succeeds with an empty list.
    EXPECT_TRUE(detail::create_safe_parents(root / "n", root / "n" / "real" / "x").value().empty());

    struct Case {
        fs::path folder;
        const char* message;
    };
    // The second path begins with the notebook's own path but leaves it through "..", so comparing
    // the beginnings alone would let it pass. The last one stays inside by name and is refused for
    // the link it crosses.
    const Case cases[] = {
        { root / "elsewhere", "Destination escapes notebook" },
        { root / "n" / ".." / "out", "Destination escapes notebook" },
        { root / "n" / "file" / "x", "Destination contains a symlink or non-folder" },
        { root / "n" / "link" / "x", "Destination contains a symlink or non-folder" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string());
        auto refused = detail::create_safe_parents(root / "n", c.folder);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, ErrorKind::InvalidInput);
        EXPECT_EQ(refused.error().message, c.message);
    }
    // The refused path must not have been created before the refusal.
    EXPECT_FALSE(fs::exists(root / "out"));
    EXPECT_FALSE(fs::exists(root / "n" / "real" / "x" / "y" / "x"));
}

} // namespace
} // namespace tavrik_core::transfer
