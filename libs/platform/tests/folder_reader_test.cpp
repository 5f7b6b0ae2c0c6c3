/*
 * Checks that one FolderReader, given paths as lists of names, reads regular files below its root
 * and refuses the rest. The test builds a small tree with links, a FIFO and nested folders, then
 * sends a table of cases through the same reader. Their order matters, because whatever the reader
 * keeps from one read is still there for the next.
 */
#include "tavrik_platform/folder_reader.h"
#include "tavrik_testing/temp_folder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

using namespace tavrik_platform;
namespace fs = std::filesystem;

namespace {

using FolderReading = tavrik_testing::TempFolder;

// Splits at slashes: "a/b/deep.md" gives "a", "b" and "deep.md". The parts are views into the
// argument, so its characters must outlive them; the string literals in the table do.
std::vector<std::string_view> parts(std::string_view path)
{
    std::vector<std::string_view> out;
    while (!path.empty()) {
        const auto slash = path.find('/');
        out.push_back(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return out;
}

} // namespace

// One reader over files in an order that goes down, back up and across:
// the folders it keeps open must be the ones on each file's own way.
TEST_F(FolderReading, ReadsFilesWhereverTheyLieAndRefusesWhatIsNoRegularFileBelowTheRoot)
{
    fs::create_directories(root / "a" / "b");
    fs::create_directories(root / "c");
    fs::create_directories(root / "outside");
    write(root / "top.md", "top");
    write(root / "a" / "one.md", "one");
    write(root / "a" / "b" / "deep.md", "deep");
    write(root / "c" / "one.md", "other one");
    write(root / "outside" / "secret.md", "secret");
    write(root / "big.md", std::string(100, 'x'));
    fs::create_symlink(root / "outside", root / "linked");
    fs::create_symlink(root / "top.md", root / "a" / "link.md");
    ASSERT_EQ(::mkfifo((root / "a" / "fifo").c_str(), 0644), 0);

    struct Case {
        const char* path;
        // The size limit is inclusive: the 100 bytes of big.md are read at 100 and refused at 99,
        // and the 9 bytes of "other one" pass at 9.
        std::size_t most;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        { "a/b/deep.md", FolderReader::ANY_SIZE, "deep" },
        { "a/one.md", FolderReader::ANY_SIZE, "one" },
        { "c/one.md", FolderReader::ANY_SIZE, "other one" },
        { "top.md", FolderReader::ANY_SIZE, "top" },
        { "a/b/deep.md", FolderReader::ANY_SIZE, "deep" },
        { "linked/secret.md", FolderReader::ANY_SIZE, std::nullopt },
        { "a/link.md", FolderReader::ANY_SIZE, std::nullopt },
        { "a/fifo", FolderReader::ANY_SIZE, std::nullopt },
        { "a/b", FolderReader::ANY_SIZE, std::nullopt },
        { "a/missing.md", FolderReader::ANY_SIZE, std::nullopt },
        { "big.md", 100, std::string(100, 'x') },
        { "big.md", 99, std::nullopt },
        { "c/one.md", 9, "other one" },
    };
    // Shared by all cases on purpose: the last reads come after several refusals, so a refusal
    // must not leave the reader in the wrong folder.
    FolderReader reader(root);
    for (const auto& c : cases)
        EXPECT_EQ(reader.read(parts(c.path), c.most), c.text) << c.path << " at most " << c.most;
}
