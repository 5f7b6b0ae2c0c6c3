// The asset tools on real notebooks: imports that never replace and leave
// nothing half-written, reads within the transfer limit, and deletions that
// any mention of the file's name refuses.
#include "ai_fixture.h"

#include "tavrik_common/digest.h"
#include "tavrik_platform/fault_injection.h"
#include "tavrik_storage/recovery.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace tools = tavrik_core::ai::tools;
using namespace tavrik_core::ai::testing;
using tavrik_notebook::NotebookPath;
namespace fs = std::filesystem;

namespace {

// Calls the asset tools by name and then looks at the disk, because what a call leaves behind
// matters as much as its answer. Calls that must succeed go through ok, and import builds on it to
// hand back the stored path for later reads. Refusals go through failure, often with contents()
// taken before and after. The notebook is opened afresh for each call, so the folder is what
// carries state from one to the next. The last test calls the reference search directly, to place
// a needle exactly on a read boundary.
class AssetTools : public AiNotebook {
protected:
    // A failed call is recorded without ending the test, and the caller goes on with a null Json.
    Json ok(std::string_view name, const Json& arguments) const
    {
        auto result = call(name, arguments);
        EXPECT_TRUE(result) << name << ": " << result.error();
        return result ? *result : Json();
    }
    std::string import(const std::string& name, const std::string& bytes, const char* kind = "image") const
    {
        return ok("import_asset", { { "name", name }, { "kind", kind }, { "base64", tavrik_common::base64_encode(bytes) } })["path"]
            .get<std::string>();
    }
    // A file of `size` bytes that takes no room on disk.
    void sparse(const std::string& relative, std::uintmax_t size) const
    {
        // resize_file needs an existing file; the bytes it adds read as zeros.
        put(relative, "");
        fs::resize_file(root / relative, size);
    }
    // Looks one level deep and throws if the folder is missing. The order is unspecified, so use
    // the result for counts or sort it first.
    std::vector<std::string> names_in(const std::string& folder) const
    {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(root / folder))
            out.push_back(entry.path().filename().string());
        return out;
    }
};

TEST_F(AssetTools, ListAssetsMakesBothFoldersAndListsEveryFile)
{
    EXPECT_EQ(ok("list_assets", Json()), Json::parse(R"({"assets":[]})"));
    EXPECT_TRUE(fs::is_directory(root / ".tavrik/images"));
    EXPECT_TRUE(fs::is_directory(root / ".tavrik/attachments"));

    put(".tavrik/images/a.png", "aaa");
    put(".tavrik/attachments/b.pdf", "bb");
    // Neither the subfolder nor the link is listed, although the link leads to a listed picture.
    // The exact text below also pins images ahead of attachments.
    fs::create_directory(root / ".tavrik/images/sub");
    fs::create_symlink(root / ".tavrik/images/a.png", root / ".tavrik/images/link.png");
    EXPECT_EQ(tavrik_common::write_compact(ok("list_assets", Json())),
        R"({"assets":[{"path":".tavrik/images/a.png","bytes":3},{"path":".tavrik/attachments/b.pdf","bytes":2}]})");
}

TEST_F(AssetTools, ImportNeverReplacesAndReadGivesTheBytesBack)
{
    // The high byte, the mixed line ends and the run of zeros would expose a text conversion or a
    // stop at the first zero byte. The length 8 covers the first literal in full.
    const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, '\0') + "end";
    const std::string first = import("photo.png", bytes);
    const std::string second = import("photo.png", bytes);
    // A prefix of 32 hex digits and a dash goes before the given name, which is how the same name
    // and bytes can be stored twice.
    const std::regex stored(R"(\.tavrik/images/[0-9a-f]{32}-photo\.png)");
    EXPECT_TRUE(std::regex_match(first, stored)) << first;
    EXPECT_TRUE(std::regex_match(second, stored)) << second;
    EXPECT_NE(first, second);
    EXPECT_EQ(get(first), bytes);
    EXPECT_EQ(get(second), bytes);
    EXPECT_EQ(names_in(".tavrik/images").size(), 2u);

    const std::string attachment = import("my notes.txt", "hello", "attachment");
    EXPECT_TRUE(attachment.starts_with(".tavrik/attachments/")) << attachment;
    EXPECT_TRUE(attachment.ends_with("-my notes.txt")) << attachment;

    Json read = ok("read_asset", { { "path", first } });
    // The revision is the digest of the decoded bytes, not of the base64 text.
    EXPECT_EQ(tavrik_common::write_compact(read),
        R"({"base64":")" + tavrik_common::base64_encode(bytes) + R"(","revision":")" + tavrik_common::sha256_hex(bytes) + R"("})");
    EXPECT_EQ(failure(call("read_asset", { { "path", "photo.png" } })), "Use an imported asset path");
    EXPECT_EQ(failure(call("read_asset", { { "path", ".tavrik/images/none.png" } })), "No such file or directory");
}

TEST_F(AssetTools, RefusedImportsWriteNothing)
{
    struct Case {
        Json arguments;
        const char* expected;
    };
    const std::string png = tavrik_common::base64_encode("png");
    // Each row omits or spoils one argument and keeps the rest valid. Base64 is read strictly:
    // "QQ" lacks its padding, and "QQ==\n" has a trailing line feed. In "QR==" the R is 17, binary
    // 010001, whose last four bits belong to no byte and must be zero.
    const std::vector<Case> cases = {
        { { { "kind", "image" }, { "base64", png } }, "Missing string: name" },
        { { { "name", "a/b.png" }, { "kind", "image" }, { "base64", png } }, "Asset name must be a filename" },
        { { { "name", "" }, { "kind", "image" }, { "base64", png } }, "Asset name must be a filename" },
        { { { "name", "../b.png" }, { "kind", "image" }, { "base64", png } }, "Use a relative path without '.' or '..' components" },
        { { { "name", ".b.png" }, { "kind", "image" }, { "base64", png } }, "Use a non-hidden name without path separators" },
        { { { "name", "b.png" }, { "base64", png } }, "Missing string: kind" },
        { { { "name", "b.png" }, { "kind", "video" }, { "base64", png } }, "Invalid asset kind" },
        { { { "name", "b.png" }, { "kind", "Image" }, { "base64", png } }, "Invalid asset kind" },
        { { { "name", "b.png" }, { "kind", "image" } }, "Missing string: base64" },
        { { { "name", "b.png" }, { "kind", "image" }, { "base64", "" } }, "Asset is empty" },
        { { { "name", "b.png" }, { "kind", "image" }, { "base64", "QQ" } }, "Invalid base64 text" },
        { { { "name", "b.png" }, { "kind", "image" }, { "base64", "QR==" } }, "Invalid base64 text" },
        { { { "name", "b.png" }, { "kind", "image" }, { "base64", "QQ==\n" } }, "Invalid base64 text" },
    };
    put("n.md", "n\n");
    // Hidden entries are included, so even an asset folder made before the arguments were checked
    // would count as a change.
    const auto before = contents();
    for (const auto& c : cases) {
        EXPECT_EQ(failure(call("import_asset", c.arguments)), c.expected) << c.arguments;
        EXPECT_EQ(contents(), before);
    }

    // A failing final move takes its temporary file with it.
    {
        // These arguments are valid, so the import gets as far as writing. The braces end this
        // fault before the next one is set.
        tavrik_platform::ScopedFault full_disk(tavrik_platform::FaultPoint::Rename, ENOSPC);
        EXPECT_EQ(failure(call("import_asset", { { "name", "b.png" }, { "kind", "image" }, { "base64", png } })),
            "No space left on device");
    }
    {
        tavrik_platform::ScopedFault failing_flush(tavrik_platform::FaultPoint::Sync, EIO);
        EXPECT_EQ(failure(call("import_asset", { { "name", "b.png" }, { "kind", "image" }, { "base64", png } })),
            "Input/output error");
    }
    // names_in throws for a missing folder, so this shows that the folder was made and that
    // neither failure left a file in it.
    EXPECT_TRUE(names_in(".tavrik/images").empty());
}

TEST_F(AssetTools, ReadAssetStopsAtTheTransferLimit)
{
    // The limit is 72 MiB, or 75497472 bytes. One byte more is refused and the limit itself is
    // read.
    sparse(".tavrik/attachments/big.bin", 75497473);
    EXPECT_EQ(failure(call("read_asset", { { "path", ".tavrik/attachments/big.bin" } })), "Asset exceeds MCP transfer limit");
    sparse(".tavrik/attachments/limit.bin", 75497472);
    Json read = ok("read_asset", { { "path", ".tavrik/attachments/limit.bin" } });
    // Three bytes become four characters, and the limit divides by three, so there is no padding:
    // 100663296 characters. get_ref avoids copying them.
    EXPECT_EQ(read["base64"].get_ref<const std::string&>().size(), 75497472u / 3 * 4);
}

TEST_F(AssetTools, DeleteAssetRefusesWhileAnythingMentionsTheName)
{
    const std::string bytes = "picture";
    const std::string revision = tools::revision(bytes);
    const std::string path = ".tavrik/images/my photo.png";
    const std::string link = "![](.tavrik/images/my%20photo.png)\n";
    struct Case {
        const char* name;
        std::string file;
        std::string text;
        const char* expected;
    };
    // A bare name in a text file blocks the deletion just as a link in a note does. The 20 MiB of
    // filler puts the link where a search of only the first part of a file would miss it.
    const std::vector<Case> cases = {
        { "a note with the raw name", "n.md", "![](<.tavrik/images/my photo.png>)\n", "Asset is referenced by saved or recoverable content" },
        { "a note with the encoded name", "n.md", link, "Asset is referenced by saved or recoverable content" },
        { "a note past 16 MiB", "big.md", std::string(20 << 20, 'x') + link, "Asset is referenced by saved or recoverable content" },
        { "a draft", ".tavrik/drafts/d/draft.md", link, "Asset is referenced by saved or recoverable content" },
        { "any file below the root", "sub/notes.txt", "my photo.png", "Asset is referenced by saved or recoverable content" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(path, bytes);
        put(c.file, c.text);
        const auto before = contents();
        EXPECT_EQ(failure(call("delete_asset", { { "path", path }, { "revision", revision } })), c.expected);
        EXPECT_EQ(contents(), before);
        // A mention left in place would refuse the following rows too, and they would pass without
        // testing their own file.
        fs::remove(root / c.file);
    }

    // A saved version of a note.
    put("n.md", "no picture now\n");
    // The note on disk no longer names the picture, so the archived text alone must cause the
    // refusal, which has its own message.
    ASSERT_TRUE(tavrik_storage::recovery::archive(notebook(), NotebookPath::make("n.md").expect("path"), link));
    auto before = contents();
    EXPECT_EQ(failure(call("delete_asset", { { "path", path }, { "revision", revision } })), "Asset is referenced in note history");
    EXPECT_EQ(contents(), before);
    // With the history still there, the deletion at the end would be refused as well.
    fs::remove_all(root / ".tavrik/history");

    // Another revision, or none.
    EXPECT_EQ(failure(call("delete_asset", { { "path", path }, { "revision", tools::revision("older") } })), "Asset changed");
    EXPECT_EQ(failure(call("delete_asset", { { "path", path } })), "Missing string: revision");
    EXPECT_EQ(failure(call("delete_asset", { { "path", ".tavrik/images" }, { "revision", revision } })), "Use an imported asset path");

    // A mention behind a link is not looked at.
    const fs::path outside = root.string() + "-outside";
    // The folder lies beside the notebook, and the two links lead into it. Its note names the
    // picture, yet the deletion goes through because the search does not follow links.
    write(outside / "n.md", link);
    fs::create_directory_symlink(outside, root / "linked");
    fs::create_symlink(outside / "n.md", root / "linked.md");
    put("elsewhere.md", "nothing\n");
    EXPECT_EQ(tavrik_common::write_compact(ok("delete_asset", { { "path", path }, { "revision", revision } })),
        R"({"deleted":".tavrik/images/my photo.png"})");
    EXPECT_FALSE(exists(path));
    fs::remove_all(outside);
}

TEST_F(AssetTools, TheReferenceSearchFindsANeedleSplitBetweenTwoReads)
{
    // The needle has 14 characters and the cuts are 1, 7 and 13, so the split falls near its
    // start, in the middle and near its end.
    const std::string needle = "photo-0123.png";
    // The search reads a MiB at a time: the needle straddles the boundary.
    for (std::size_t cut = 1; cut < needle.size(); cut += 6) {
        std::string text(std::size_t(1) << 20, 'q');
        // Replacing the last cut characters keeps the text at exactly 1 MiB, so the rest of the
        // needle, appended next, begins with the second read.
        text.replace(text.size() - cut, cut, needle.substr(0, cut));
        text += needle.substr(cut) + "tail";
        put("deep/a.md", text);
        auto found = tools::collection::referenced(root, { needle });
        ASSERT_TRUE(found) << found.error();
        EXPECT_TRUE(*found) << cut;
    }
    // Overwrites the file with a near miss: the needle lacks its first letter, and the filler
    // before it is a different one.
    put("deep/a.md", std::string(3 << 20, 'q') + needle.substr(1));
    auto found = tools::collection::referenced(root, { needle, "other" });
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(*found);
    // One match among several needles is enough, whatever its place in the list.
    EXPECT_TRUE(*tools::collection::referenced(root, { "nothing", needle.substr(1) }));
}

} // namespace
