// The steps the tools share: text and path arguments, revisions and their
// check, a note's kind, the conditional save and imported assets.
#include "ai_fixture.h"

#include "tavrik_markdown/task_list.h"
#include "tavrik_markdown/unassigned.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tools = tavrik_core::ai::tools;
using namespace tavrik_core::ai::testing;
namespace fs = std::filesystem;

namespace {

// Runs the shared helpers over tables of inputs and compares one string per row, so a value and a
// refusal are tested the same way. In the string, path and asset tables a refusal is shown as "!"
// plus its message. The argument, revision and kind tests work purely in memory, while the Assets
// and Saved suites use a temporary notebook because they depend on real folders, links and files.
// Both marker constants come from the markdown library, so the tests follow the lines it defines.
const std::string UNASSIGNED(tavrik_markdown::unassigned::MARKER_LINE);
const std::string TASK_LIST(tavrik_markdown::task_list::MARKER_LINE);

TEST(Arguments, StringTakesOnlyAJsonString)
{
    struct Case {
        const char* arguments;
        const char* expected;
    };
    // An empty string is a value and succeeds. Null, a number, an array, a key in another case and
    // arguments that are not an object at all get the same message as an absent key.
    for (auto [arguments, expected] : {
             Case { R"({"path":"a.md"})", "a.md" },
             Case { R"({"path":""})", "" },
             Case { R"({})", "!Missing string: path" },
             Case { R"({"path":null})", "!Missing string: path" },
             Case { R"({"path":5})", "!Missing string: path" },
             Case { R"({"path":["a.md"]})", "!Missing string: path" },
             Case { R"({"Path":"a.md"})", "!Missing string: path" },
             Case { R"(null)", "!Missing string: path" },
             Case { R"(["path"])", "!Missing string: path" },
             Case { R"("path")", "!Missing string: path" },
         }) {
        auto got = tools::string(Json::parse(arguments), "path");
        std::string shown = got ? *got : "!" + got.error().message;
        EXPECT_EQ(shown, expected) << arguments;
    }
}

TEST(Arguments, PathIsANotebookPath)
{
    struct Case {
        Json arguments;
        const char* expected;
    };
    // Doubled slashes and backslashes both become a single "/", and the empty path passes
    // unchanged. An absolute path is refused with the message for '..', while a hidden component
    // has a message of its own.
    for (const auto& [arguments, expected] : {
             Case { { { "path", "a//b.md" } }, "a/b.md" },
             Case { { { "path", "a\\b.md" } }, "a/b.md" },
             Case { { { "path", "" } }, "" },
             Case { { { "path", "../x.md" } }, "!Use a relative path without '.' or '..' components" },
             Case { { { "path", "a/../x.md" } }, "!Use a relative path without '.' or '..' components" },
             Case { { { "path", "/etc/x.md" } }, "!Use a relative path without '.' or '..' components" },
             Case { { { "path", ".tavrik/x.md" } }, "!Use a non-hidden name without path separators" },
             Case { { { "revision", "x" } }, "!Missing string: path" },
         }) {
        auto got = tools::path(arguments);
        std::string shown = got ? got->as_path().string() : "!" + got.error().message;
        EXPECT_EQ(shown, expected) << arguments;
    }
}

TEST(Arguments, RevisionIsTheLowerCaseDigestOfTheBytes)
{
    // Fixed digests pin the algorithm itself; comparing revision only with its own results would
    // let a different hash slip through.
    EXPECT_EQ(tools::revision(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(tools::revision("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(tools::revision("note"), tools::revision(std::string("note")));
    // Nothing is normalised before hashing. A final line feed or a leading byte order mark gives
    // another revision, so an edit that changes just those bytes is still noticed.
    EXPECT_NE(tools::revision("note"), tools::revision("note\n"));
    EXPECT_NE(tools::revision("note"), tools::revision("\xEF\xBB\xBFnote"));
}

TEST(Arguments, CheckComparesTheRevisionExactly)
{
    const std::string current = "# Plan\n";
    const std::string digest = tools::revision(current);
    std::string upper = digest;
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        Json arguments;
        const char* expected;
    };
    // Any string other than the exact digest is a conflict, including the empty one and the same
    // digest in capitals. A revision that is absent or a number is reported as missing instead, so
    // a caller can tell a bad request from a stale one.
    for (const auto& [arguments, expected] : {
             Case { { { "revision", digest } }, "" },
             Case { { { "revision", upper } }, "Conflict: content changed. Read again and retry with the new revision." },
             Case { { { "revision", tools::revision("# Plan") } },
                 "Conflict: content changed. Read again and retry with the new revision." },
             Case { { { "revision", "" } }, "Conflict: content changed. Read again and retry with the new revision." },
             Case { { { "revision", 5 } }, "Missing string: revision" },
             Case { { { "path", "a.md" } }, "Missing string: revision" },
         }) {
        auto checked = tools::check(current, arguments);
        EXPECT_EQ(checked ? "" : checked.error().message, expected) << arguments;
    }
    EXPECT_TRUE(tools::check("", { { "revision", tools::revision("") } })) << "an empty note has a revision too";
}

TEST(Arguments, DocumentKindLooksForTheUnassignedMarkerFirst)
{
    struct Case {
        std::string markdown;
        const char* kind;
    };
    // A marker counts on the first line, and a byte order mark before it is skipped. In the last
    // row the task-list marker comes after a heading, so the text stays a plain note.
    for (const auto& [markdown, kind] : {
             Case { "", "note" },
             Case { "# Plan\n", "note" },
             Case { UNASSIGNED + "\n# Plan\n", "unassigned" },
             Case { "\xEF\xBB\xBF" + UNASSIGNED + "\n", "unassigned" },
             Case { TASK_LIST + "\n- [ ] a\n", "task_list" },
             Case { UNASSIGNED + "\n" + TASK_LIST + "\n", "unassigned" },
             Case { "# Plan\n\n" + TASK_LIST + "\n", "note" },
         })
        EXPECT_EQ(tools::document_kind(markdown), kind) << markdown;
}

class Assets : public AiNotebook {};

TEST_F(Assets, OnlyTheImportedFormResolves)
{
    put(".tavrik/images/p.png", "png");
    put(".tavrik/attachments/a.pdf", "pdf");
    // This file and the next two exist on disk, so their refusals below come from the form of the
    // path and not from a missing file.
    put(".tavrik/images/a/p.png", "png");
    put(".tavrik/other/p.png", "png");
    put("images/p.png", "png");
    // A folder and a link, both named like pictures in an allowed place. The link leads to a
    // regular file and is still refused, so the check must look at the link itself.
    fs::create_directories(root / ".tavrik/images/folder.png");
    fs::create_symlink(root / ".tavrik/images/p.png", root / ".tavrik/images/link.png");
    const auto book = notebook();
    struct Case {
        const char* path;
        const char* expected;
    };
    // Backslashes are not turned into separators here, unlike in tools::path: before the name they
    // spoil the prefix, and inside the name they make it invalid.
    for (auto [path, expected] : {
             Case { ".tavrik/images/p.png", ".tavrik/images/p.png" },
             Case { ".tavrik/attachments/a.pdf", ".tavrik/attachments/a.pdf" },
             Case { ".tavrik/images/a/p.png", "!Use an imported asset path" },
             Case { "images/p.png", "!Use an imported asset path" },
             Case { ".tavrik/other/p.png", "!Use an imported asset path" },
             Case { ".tavrik\\images\\p.png", "!Use an imported asset path" },
             Case { "/.tavrik/images/p.png", "!Use an imported asset path" },
             Case { ".tavrik/images/", "!Use a non-hidden name without path separators" },
             Case { ".tavrik/images/.p.png", "!Use a non-hidden name without path separators" },
             Case { ".tavrik/images/a\\p.png", "!Use a non-hidden name without path separators" },
             Case { ".tavrik/images/folder.png", "!Asset must be a regular file" },
             Case { ".tavrik/images/link.png", "!Asset must be a regular file" },
             Case { ".tavrik/images/missing.png", "!No such file or directory" },
         }) {
        auto got = tools::asset(book, path);
        std::string shown = got ? fs::relative(*got, book.root()).string() : "!" + got.error().message;
        EXPECT_EQ(shown, expected) << path;
        if (got) {
            // fs::relative resolves links and dots before comparing, so the line above could hide
            // a difference. This one requires exactly the root joined with the given path.
            EXPECT_EQ(*got, book.root() / path);
        }
    }
}

TEST_F(Assets, AMissingKindFolderIsMadeAndALinkedOneRefused)
{
    // The lookup makes the kind folder before it fails on the file, so even a failed call leaves
    // that folder behind.
    auto missing = tools::asset(notebook(), ".tavrik/attachments/a.pdf");
    EXPECT_EQ(failure(missing), "No such file or directory");
    EXPECT_TRUE(fs::is_directory(root / ".tavrik/attachments"));

    fs::create_directories(root / "elsewhere");
    put("elsewhere/p.png", "png");
    // create_symlink throws if the name is taken, so this also relies on the first call having
    // made just the attachments folder. The picture behind the link is real, which leaves the
    // linked folder as the reason for the refusal.
    fs::create_symlink(root / "elsewhere", root / ".tavrik/images");
    EXPECT_EQ(failure(tools::asset(notebook(), ".tavrik/images/p.png")), "Reserved directory must not be a symlink");
}

class Saved : public AiNotebook {};

TEST_F(Saved, WritesOnlyOverTheExpectedText)
{
    put("a/b.md", "old\n");
    const auto book = notebook();
    const auto path = tavrik_notebook::NotebookPath::make("a/b.md").expect("path");

    // The last argument is the text the caller believes is on disk. "older\n" does not match
    // "old\n", so the file must keep its bytes.
    auto refused = tools::saved(book, path, "new\n", "older\n");
    EXPECT_EQ(failure(refused), "a/b.md changed outside Tavrik. Reload it before saving.");
    EXPECT_EQ(get("a/b.md"), "old\n");

    auto written = tools::saved(book, path, TASK_LIST + "\nnew\n", "old\n");
    ASSERT_TRUE(written) << written.error();
    // Comparing the written JSON pins the order of the keys too. The kind follows the new text:
    // the old one had no marker.
    EXPECT_EQ(tavrik_common::write_compact(*written),
        R"({"path":"a/b.md","document_kind":"task_list","markdown":"<!-- tavrik:task-list {\"v\":1} -->\nnew\n",)"
        R"("revision":")" + tools::revision(TASK_LIST + "\nnew\n") + R"(","durability_warning":false})");
    EXPECT_EQ(get("a/b.md"), TASK_LIST + "\nnew\n");
    EXPECT_EQ((*written)["revision"], tools::revision((*written)["markdown"].get<std::string>()));

    // An expected text of "" does not stand for a missing file, so saved cannot be used to create
    // a note.
    EXPECT_EQ(failure(tools::saved(book, tavrik_notebook::NotebookPath::make("gone.md").expect("path"), "x", "")),
        "No such file or directory");
}

} // namespace
