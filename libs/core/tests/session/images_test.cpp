/*
 * Exercises the image store and the cover line of a note. The store tests run in a temporary
 * folder: they call store, follow the returned link from the root to the file, and list the folder
 * to see what was left behind. Injected faults and a hook at the rename step show the states in
 * between. The cover tests touch no files; they pass note text through cover and set_cover, and
 * feed the output of set_cover back into cover so that writer and reader are held to the same
 * format.
 */
#include "tavrik_core/images.h"

#include "tavrik_platform/fault_injection.h"
#include "tavrik_testing/temp_folder.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>

using namespace tavrik_core::images;
using tavrik_common::ErrorKind;
namespace fs = std::filesystem;

namespace {

class Images : public tavrik_testing::TempFolder {
protected:
    fs::path images_folder() const { return root / ".tavrik" / "images"; }
};

// A fatal assertion in a helper returns from the helper alone. An unexpected success therefore
// skips the reads of error() below, while the calling test carries on with its next case.
void expect_refused(const Result<std::string>& result, ErrorKind kind, std::string_view message)
{
    ASSERT_FALSE(result) << *result;
    EXPECT_EQ(result.error().kind, kind);
    EXPECT_EQ(result.error().message, message);
}

} // namespace

// ----- store.

TEST_F(Images, StoreWritesANewFileUnderAFreshName)
{
    // The link is relative to the root, uses forward slashes and carries 32 lowercase hex digits.
    // The one capture group is the extension, compared below with the one passed in.
    const std::regex link_form(R"(\.tavrik/images/image-[0-9a-f]{32}\.(\w+))");
    for (const char* extension : { "png", "jpg", "gif", "tif", "bmp", "jpeg", "webp", "avif", "heic", "heif", "tiff" }) {
        SCOPED_TRACE(extension);
        const std::string bytes = std::string("picture as ") + extension;
        auto stored = store(root, extension, bytes);
        ASSERT_TRUE(stored) << stored.error();
        // The match keeps iterators into the string it was run on, so the stored result has to
        // outlive it.
        std::smatch match;
        ASSERT_TRUE(std::regex_match(*stored, match, link_form)) << *stored;
        EXPECT_EQ(match[1], extension);
        EXPECT_EQ(read(root / *stored), bytes);
    }
    // Every store made a file of its own.
    EXPECT_EQ(names_in(images_folder()).size(), 11u);

    // Equal bytes and an equal extension still give two files, so the name cannot be a function of
    // the content.
    auto again = store(root, "png", "same bytes");
    auto twice = store(root, "png", "same bytes");
    ASSERT_TRUE(again && twice);
    EXPECT_NE(*again, *twice);
    EXPECT_EQ(read(root / *again), "same bytes");
}

TEST_F(Images, StoreRefusesOtherExtensionsAndSizes)
{
    struct Case {
        const char* extension;
        std::size_t size;
    };
    // Extensions are matched exactly: upper case, a leading dot and path parts are all refused.
    // The last two rows sit just outside the size range, at 0 and at one byte over the limit.
    const Case refused[] = {
        { "PNG", 10 },
        { "Jpeg", 10 },
        { "svg", 10 },
        { "", 10 },
        { ".png", 10 },
        { "png/../x", 10 },
        { "png", 0 },
        { "png", MAX_IMAGE_BYTES + 1 },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.extension) + " " + std::to_string(c.size));
        expect_refused(store(root, c.extension, std::string(c.size, 'x')), ErrorKind::InvalidInput, "Invalid image");
        // The root itself must stay empty, so a refusal has to come before the .tavrik folder is
        // made. This is also why the accepted sizes are stored after this loop.
        EXPECT_TRUE(names_in(root).empty());
    }

    // Both ends of the accepted range, 1 and MAX_IMAGE_BYTES, are inclusive.
    for (std::size_t size : { std::size_t(1), MAX_IMAGE_BYTES }) {
        SCOPED_TRACE(size);
        auto stored = store(root, "png", std::string(size, 'x'));
        ASSERT_TRUE(stored) << stored.error();
        EXPECT_EQ(fs::file_size(root / *stored), size);
    }
}

TEST_F(Images, StoreRequiresRealFolders)
{
    // Stands for a place the links lead to. It lies beside .tavrik, so a picture written through a
    // link would turn up here.
    const fs::path outside = root / "outside";
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        { ".tavrik is a file", [&] { write(root / ".tavrik", "file"); } },
        { ".tavrik is a link",
            [&] {
                // With an images folder ready behind the link, the path .tavrik/images resolves to
                // a real directory. The refusal must therefore come from noticing the link, not
                // from a failed lookup.
                fs::create_directories(outside / "images");
                fs::create_directory_symlink(outside, root / ".tavrik");
            } },
        { "images is a file", [&] { write(root / ".tavrik" / "images", "file"); } },
        { "images is a link",
            [&] {
                fs::create_directories(outside);
                fs::create_directories(root / ".tavrik");
                fs::create_directory_symlink(outside, root / ".tavrik" / "images");
            } },
        { "images is a dangling link",
            [&] {
                fs::create_directories(root / ".tavrik");
                // The target was removed at the top of the loop and is not made again, which
                // leaves the link dangling.
                fs::create_directory_symlink(outside, root / ".tavrik" / "images");
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a link leaves its target alone, so the outside folder needs its own removal for
        // each case to start afresh.
        fs::remove_all(root / ".tavrik");
        fs::remove_all(outside);
        c.arrange();
        expect_refused(store(root, "png", "bytes"), ErrorKind::InvalidInput, "Images require regular notebook folders");
        std::error_code ignored;
        // In several cases the outside folder does not exist. The error code overload then yields
        // the end iterator instead of throwing, and the loop body does not run. Folders made by
        // the arrangement are allowed; any other entry means something was written through the
        // link.
        for (auto it = fs::recursive_directory_iterator(outside, ignored); it != fs::recursive_directory_iterator();
             ++it)
            EXPECT_TRUE(it->is_directory()) << it->path();
    }

    // A missing root is reported as not found and is not created on the way.
    expect_refused(store(root / "missing", "png", "bytes"), ErrorKind::NotFound, "No such file or directory");
    EXPECT_FALSE(fs::exists(root / "missing"));
}

TEST_F(Images, AFailedWriteFlushOrMoveLeavesNoFile)
{
    using tavrik_platform::FaultPoint;
    struct Case {
        FaultPoint point;
        int error;
        ErrorKind kind;
    };
    // Rename appears twice because the kind follows the error number: EEXIST becomes
    // AlreadyExists, while EIO at the same point becomes Other.
    const Case cases[] = {
        { FaultPoint::Create, EACCES, ErrorKind::PermissionDenied },
        { FaultPoint::Write, ENOSPC, ErrorKind::Other },
        { FaultPoint::Sync, EIO, ErrorKind::Other },
        { FaultPoint::Rename, EIO, ErrorKind::Other },
        { FaultPoint::Rename, EEXIST, ErrorKind::AlreadyExists },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.point));
        {
            // The inner block ends the fault before the folder is listed. All cases share one
            // root, so a file left by one would also fail those after it.
            tavrik_platform::ScopedFault fault(c.point, c.error);
            auto stored = store(root, "png", "bytes");
            ASSERT_FALSE(stored);
            EXPECT_EQ(stored.error().kind, c.kind);
        }
        EXPECT_TRUE(names_in(images_folder()).empty());
    }
}

TEST_F(Images, TheImageNameAppearsOnlyOnceThePictureIsWhole)
{
    // Just before the move, the picture lies whole under a hidden temporary
    // name that no reader takes for an image; nothing holds an image name.
    const std::string bytes(100000, 'p');
    std::set<std::string> seen;
    std::string temporary_content;
    {
        // The hook runs inside store at the moment of the rename. Returning 0 injects no error, so
        // the move goes ahead.
        tavrik_platform::ScopedFault watch(tavrik_platform::FaultPoint::Rename, [&] {
            seen = names_in(images_folder());
            // Guards the dereference of begin() against an empty set; the size itself is asserted
            // after store has returned.
            if (seen.size() == 1)
                temporary_content = read(images_folder() / *seen.begin());
            return 0;
        });
        auto stored = store(root, "png", bytes);
        ASSERT_TRUE(stored) << stored.error();
        EXPECT_EQ(names_in(images_folder()), std::set<std::string> { fs::path(*stored).filename().string() });
        EXPECT_EQ(read(root / *stored), bytes);
    }
    ASSERT_EQ(seen.size(), 1u);
    const std::string temporary = *seen.begin();
    EXPECT_TRUE(temporary.starts_with(".image-")) << temporary;
    // The search starts past the leading dot, so the temporary name has no second dot and hence no
    // extension.
    EXPECT_EQ(temporary.find('.', 1), std::string::npos) << temporary;
    EXPECT_EQ(temporary_content, bytes);
}

// ----- cover.

TEST(Covers, CoverReadsTheFirstCoverLineOfTheHeader)
{
    const std::string line = R"(<!-- tavrik:cover {"v":1,"image":"image-1.png"} -->)";
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        { "first line", line + "\n# Title\n", ".tavrik/images/image-1.png" },
        { "after metadata and blank lines",
            "<!-- tavrik:document {\"v\":1,\"id\":\"doc_1\"} -->\n \t\n\r\n" + line + "\r\n# Title\n",
            ".tavrik/images/image-1.png" },
        { "without a final line break", line, ".tavrik/images/image-1.png" },
        { "after a heading", "# Title\n" + line + "\n", std::nullopt },
        { "after prose", "\n\nSome prose\n" + line + "\n", std::nullopt },
        { "indented", " " + line + "\n", std::nullopt },
        { "the first cover line decides",
            R"(<!-- tavrik:cover {"v":1,"image":".hidden"} -->)" "\n" + line + "\n", std::nullopt },
        { "a later valid one is not looked at", line + "\n" R"(<!-- tavrik:cover {"v":1,"image":"b.png"} -->)" "\n",
            ".tavrik/images/image-1.png" },
        { "image starting with a dot", R"(<!-- tavrik:cover {"v":1,"image":".secret.png"} -->)", std::nullopt },
        { "image holding a slash", R"(<!-- tavrik:cover {"v":1,"image":"../x.png"} -->)", std::nullopt },
        { "image holding a backslash", R"(<!-- tavrik:cover {"v":1,"image":"a\\b.png"} -->)", std::nullopt },
        { "image holding NUL", R"(<!-- tavrik:cover {"v":1,"image":"a\u0000.png"} -->)", std::nullopt },
        { "empty image", R"(<!-- tavrik:cover {"v":1,"image":""} -->)", std::nullopt },
        { "image not a string", R"(<!-- tavrik:cover {"v":1,"image":7} -->)", std::nullopt },
        { "no image", R"(<!-- tavrik:cover {"v":1} -->)", std::nullopt },
        { "not JSON", R"(<!-- tavrik:cover {"v":1,"image": -->)", std::nullopt },
        { "not an object", R"(<!-- tavrik:cover "a.png" -->)", std::nullopt },
        { "no comment end", R"(<!-- tavrik:cover {"v":1,"image":"a.png"})", std::nullopt },
        { "too short", "<!-- tavrik:cover -->", std::nullopt },
        { "escaped dashes", R"(<!-- tavrik:cover {"v":1,"image":"a\u002d\u002d>b.png"} -->)",
            ".tavrik/images/a-->b.png" },
        { "empty note", "", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cover(c.text), c.expected);
    }
}

TEST(Covers, SetCoverPutsOneCoverLineFirst)
{
    // Ends in a line break, as does new_cover, whereas old_cover does not, so each case can choose
    // the ending of the old line.
    const std::string doc = "<!-- tavrik:document {\"v\":1,\"id\":\"doc_1\"} -->\n";
    const std::string old_cover = R"(<!-- tavrik:cover {"v":1,"image":"old.png"} -->)";
    const std::string new_cover = R"(<!-- tavrik:cover {"v":1,"image":"new.png"} -->)" "\n";
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string_view> image;
        std::string expected;
    };
    // A dropped cover line takes its own line break with it, be it \n or \r\n, and other text is
    // kept byte for byte. In the replacing case, the old line and its \r\n go, the blank line
    // after it stays, and the new line lands above the document line. A malformed cover line is
    // dropped too and does not end the header.
    const Case cases[] = {
        { "empty note", "", "new.png", new_cover },
        { "plain note", "# Title\nText", "new.png", new_cover + "# Title\nText" },
        { "replaces the header's cover", doc + old_cover + "\r\n\n# Title\n", "new.png", new_cover + doc + "\n# Title\n" },
        { "drops every header cover line, malformed ones too",
            old_cover + "\n<!-- tavrik:cover broken\n" + doc + old_cover + "\n", "new.png", new_cover + doc },
        { "a cover line after the header stays", "# Title\n" + old_cover + "\n", "new.png",
            new_cover + "# Title\n" + old_cover + "\n" },
        { "removes without a name", doc + old_cover + "\n\n# Title\n" + old_cover + "\n", std::nullopt,
            doc + "\n# Title\n" + old_cover + "\n" },
        { "removing from a note without a cover changes nothing", doc + "# Title\r\nText\r\n", std::nullopt,
            doc + "# Title\r\nText\r\n" },
        { "a last cover line without a line break", doc + old_cover, std::nullopt, doc },
        { "quotes are escaped", "", "say \"cheese\".png",
            R"(<!-- tavrik:cover {"v":1,"image":"say \"cheese\".png"} -->)" "\n" },
        { "dashes cannot end the comment", "", "a-->b.png",
            R"(<!-- tavrik:cover {"v":1,"image":"a\u002d\u002d>b.png"} -->)" "\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = set_cover(c.text, c.image);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, c.expected);
        if (c.image)
            EXPECT_EQ(cover(*result), std::string(LINK_PREFIX) + std::string(*c.image));
        else
            EXPECT_EQ(cover(*result), std::nullopt);
    }
}

TEST(Covers, SetCoverRefusesInvalidNames)
{
    // The last name holds the byte 0xff, which cannot occur in UTF-8.
    const char* const names[] = { "", ".png", ".", "a/b.png", "a\\b.png", "\xff.png" };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        expect_refused(set_cover("# Title\n", std::string_view(name)), ErrorKind::InvalidInput,
            "Invalid cover image name");
    }
    // Kept out of the loop because a view built from a plain pointer would stop at the NUL and see
    // just "a". The explicit length of 7 covers the whole name.
    expect_refused(set_cover("# Title\n", std::string_view("a\0b.png", 7)), ErrorKind::InvalidInput,
        "Invalid cover image name");
}
