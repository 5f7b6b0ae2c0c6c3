// The references a moved text carries: its links to files rewritten for the
// new place, the files to carry, and the task files of its tasks.
#include "detail.h"
#include "fixture.h"

#include "tavrik_notebook/path.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace tavrik_core::transfer {
namespace {

using detail::CarriedFiles;
using detail::TextPaths;
using tavrik_common::ErrorKind;
using testing::image;
namespace fs = std::filesystem;

// The folder "a" of the source notebook moves into the folder "b" of the
// destination; the note "a/n.md" goes with it.
class References : public testing::TwoNotebooks {
protected:
    void SetUp() override
    {
        // The source and destination folders belong to the base fixture, so its set-up has to run
        // before anything is written below them.
        TwoNotebooks::SetUp();
        put(source / ".tavrik" / "images" / "image-1.png", "png");
        put(source / ".tavrik" / "attachments" / "doc.pdf", "pdf");
        // A plain file, so that a path can be built that runs through it as if it were a folder.
        put(source / ".tavrik" / "images" / "file.png", "not a folder");
        // The target is a present, ordinary image, so a refusal of link.png can only come from its
        // being a link.
        fs::create_symlink(source / ".tavrik" / "images" / "image-1.png", source / ".tavrik" / "images" / "link.png");
        put(source / "a" / "my pic.png", "pic");
        put(source / "a" / "ł.png", "letter");
        fs::create_directories(source / "a" / "sub");
        put(source / "other" / "x.png", "x");
        // The file exists, so a reference to it fails because of its name and not because it is
        // missing.
        put(source / "other" / ".hidden.png", "hidden");
        // The folder lands one level deeper, from "a" to "b/a". A link that leaves it therefore
        // needs one more "../", while a link that stays inside keeps its relative path.
        move_paths = detail::Move { source, destination, source / "a", destination / "b" / "a" };
        note = TextPaths { source / "a" / "n.md", destination / "b" / "a" / "n.md" };
    }

    // Works on the fixture's own fields: a test sets move_paths or note before the call to vary
    // the input, and reads carried afterwards.
    Result<std::string> rewrite(const std::string& text) { return detail::rewrite_images(text, move_paths, note, carried); }

    detail::Move move_paths;
    TextPaths note;
    CarriedFiles carried;
};

TEST_F(References, LinksAreRewrittenForTheNewPlace)
{
    struct Case {
        const char* destination;
        const char* expected;
        // The file's path from the notebook's root, without query or fragment; empty when the link
        // must carry nothing.
        std::optional<const char*> carried;
    };
    const Case cases[] = {
        // Left exactly as written.
        { "#top", "#top", {} },
        { "/abs/x.png", "/abs/x.png", {} },
        { "https://example.com/x.png", "https://example.com/x.png", {} },
        { "C:/x.png", "C:/x.png", {} },
        { "other.MD", "other.MD", {} },
        { "../other/n.Md#part", "../other/n.Md#part", {} },
        { "\\x.png", "\\x.png", {} },
        // Inside the moved folder: follows it, nothing carried.
        { "my%20pic.png?size=2", "my%20pic.png?size=2", {} },
        { "./my%20pic.png", "my%20pic.png", {} },
        { "ł.png", "%C5%82.png", {} },
        { "sub/../%C5%82.png", "%C5%82.png", {} },
        // Outside it: carried, and found at the same place in the destination.
        { "../.tavrik/images/image-1.png", "../../.tavrik/images/image-1.png", ".tavrik/images/image-1.png" },
        { "../.tavrik/attachments/doc.pdf#page=2", "../../.tavrik/attachments/doc.pdf#page=2",
            ".tavrik/attachments/doc.pdf" },
        { "../other/x.png", "../../other/x.png", "other/x.png" },
    };
    // As an example, "../other/x.png" read from "a/n.md" is "other/x.png" in the notebook. From
    // "b/a/n.md" the same place is two steps up, hence "../../other/x.png", and "other/x.png" is
    // what has to be carried.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        // The cases share this field, so it is emptied to keep the files of one case out of the
        // comparison of the next.
        carried.clear();
        // The words around the image show that only the destination changes and the rest of the
        // text stays in place.
        auto rewritten = rewrite("See " + image("p", c.destination) + " here.\n");
        ASSERT_TRUE(rewritten) << rewritten.error();
        EXPECT_EQ(*rewritten, "See " + image("p", c.expected) + " here.\n");
        EXPECT_EQ(carried, c.carried ? CarriedFiles { *c.carried } : CarriedFiles {});
    }
}

TEST_F(References, EveryLinkOfATextIsRewritten)
{
    // Rewritten from the last to the first, so that earlier ranges stay right
    // while later ones change length.
    auto rewritten = rewrite(image("a", "../.tavrik/images/image-1.png") + " " + image("b", "../other/x.png") + "\n\n"
        + "[doc]: ../.tavrik/attachments/doc.pdf\n");
    ASSERT_TRUE(rewritten) << rewritten.error();
    // Each destination grows by the three bytes of one "../". Replaced from the front, the second
    // range would be off by three bytes and the third by six.
    EXPECT_EQ(*rewritten, image("a", "../../.tavrik/images/image-1.png") + " " + image("b", "../../other/x.png") + "\n\n"
            + "[doc]: ../../.tavrik/attachments/doc.pdf\n");
    EXPECT_EQ(carried, (CarriedFiles { ".tavrik/images/image-1.png", ".tavrik/attachments/doc.pdf", "other/x.png" }));
}

TEST_F(References, BadReferencesFailTheRewrite)
{
    struct Case {
        const char* destination;
        ErrorKind kind;
        const char* message; // empty: the platform's own
    };
    // "%zz" is not hexadecimal, and "%FF" decodes to a byte that never occurs in UTF-8, so both
    // count as bad encoding. "../../x.png" read from "a" ends one level above the notebook. The
    // table holds C strings, so the last row relies on NAME_MESSAGE ending in a zero byte.
    const Case cases[] = {
        { "bad%zz.png", ErrorKind::InvalidInput, "Invalid image URL encoding" },
        { "%FF.png", ErrorKind::InvalidInput, "Invalid image URL encoding" },
        { "../../x.png", ErrorKind::InvalidInput, "Image reference escapes the notebook" },
        { "missing.png", ErrorKind::NotFound, "" },
        { "../.tavrik/images/missing.png", ErrorKind::NotFound, "" },
        { "sub", ErrorKind::InvalidInput, "Referenced image is not a file" },
        { "../.tavrik/images", ErrorKind::InvalidInput, "Referenced image is not a file" },
        { "../.tavrik/images/link.png", ErrorKind::InvalidInput, "Image path contains a symlink" },
        { "../.tavrik/images/file.png/x.png", ErrorKind::InvalidInput, "Image parent is not a folder" },
        { "../other/.hidden.png", ErrorKind::InvalidInput, tavrik_notebook::path::NAME_MESSAGE.data() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        auto rewritten = rewrite(image("p", c.destination));
        ASSERT_FALSE(rewritten);
        EXPECT_EQ(rewritten.error().kind, c.kind);
        // Messages of the operating system differ between platforms, so for those rows the kind
        // alone is compared.
        if (*c.message) {
            EXPECT_EQ(rewritten.error().message, c.message);
        }
    }
}

TEST_F(References, TheTextsOwnPathsMustHaveFolders)
{
    // Puts the text into the other notebook, so its old path no longer lies below the source. That
    // is reported although the picture it names was not created either.
    note.source = destination / "n.md";
    auto outside = rewrite(image("p", "x.png"));
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().message, "Image owner is outside the notebook");

    // A bare file name has an empty parent path, so there is no folder from which the new link
    // could be counted. The picture itself exists, which leaves the path as the only reason to
    // fail.
    note = TextPaths { source / "a" / "n.md", "n.md" };
    auto no_parent = rewrite(image("p", "my%20pic.png"));
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.error().message, "Missing source parent");

    // A text that carries nothing needs neither.
    note = TextPaths { "n.md", "n.md" };
    // A fragment and a link to a note are both left as written, so the bare paths do not matter
    // here.
    EXPECT_EQ(rewrite("[a](#top) [b](b.md)").value(), "[a](#top) [b](b.md)");
}

// The first argument is the folder to start from, the second the target. Shared leading parts drop
// out, each part left of the folder becomes one "../", and the rest of the target follows: from
// "a/b" to "a/c/t.png" the "a" is shared, "b" costs one step up, and "c/t.png" remains.
TEST(RelativePath, StepsUpThenDown)
{
    EXPECT_EQ(detail::relative_path("a/b", "a/c/t.png").value(), "../c/t.png");
    EXPECT_EQ(detail::relative_path("/r/a", "/r/.tavrik/images/i.png").value(), "../.tavrik/images/i.png");
    EXPECT_EQ(detail::relative_path("/r", "/r/a/i.png").value(), "a/i.png");
    // The same path on both sides gives an empty text, not ".".
    EXPECT_EQ(detail::relative_path("/r/a", "/r/a").value(), "");
    // The byte 0xff cannot occur in UTF-8, so such a name has no form that could be written into a
    // link.
    auto not_utf8 = detail::relative_path("/r/a", "/r/\xff.png");
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(not_utf8.error().message, "Non-UTF-8 image path");
}

class TaskFiles : public testing::TwoNotebooks {};

TEST_F(TaskFiles, LoadChecksTheFileAndItsFolders)
{
    put_task(source, "tsk_a", "A", "Body\n");
    put_task(source, "tsk_c", "C", {}, "tsk_d");
    fs::create_symlink(source / ".tavrik" / "tasks" / "tsk_a.md", source / ".tavrik" / "tasks" / "tsk_l.md");
    // A file sits where the tasks folder belongs, which makes every task path of the destination
    // fail, whatever the ID.
    put(destination / ".tavrik" / "tasks", "a file");

    auto loaded = detail::load_task(source, "tsk_a");
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->task.id, "tsk_a");
    EXPECT_EQ(loaded->task.body, "Body\n");
    EXPECT_EQ(loaded->text, read(source / ".tavrik" / "tasks" / "tsk_a.md"));
    // The path of a task that has no file yet is a success, whereas loading such a task reports
    // NotFound.
    EXPECT_EQ(detail::task_path(source, "tsk_new").value(), source / ".tavrik" / "tasks" / "tsk_new.md");

    struct Case {
        fs::path root;
        const char* id;
        ErrorKind kind;
        const char* message;
    };
    const Case cases[] = {
        { source, "tsk_missing", ErrorKind::NotFound, "" },
        { source, "tsk_c", ErrorKind::InvalidInput, "Invalid task file" },
        { source, "tsk_l", ErrorKind::InvalidInput, "Task file is a symlink" },
        { source, "bad id", ErrorKind::InvalidInput, "Invalid task ID" },
        { destination, "tsk_a", ErrorKind::InvalidInput, "Task directory is not a regular folder" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto failed = detail::load_task(c.root, c.id);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, c.kind);
        if (*c.message) {
            EXPECT_EQ(failed.error().message, c.message);
        }
    }
    // The folder is checked already when the path is formed, before any task file is opened.
    EXPECT_EQ(detail::task_path(destination, "tsk_a").error().message, "Task directory is not a regular folder");
}

} // namespace
} // namespace tavrik_core::transfer
