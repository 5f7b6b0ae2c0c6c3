// Reading a note and the two listing tools, list_notes and search_notes, on
// real notebooks; the size limit on sparse files.
#include "ai_fixture.h"

#include "steps.h"
#include "tavrik_core/ai/read.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ai = tavrik_core::ai;
using namespace tavrik_core::ai::testing;
namespace fs = std::filesystem;

namespace {

// Fixture for the listing tools on a notebook of real files. A test writes its files first and
// then calls a tool, and may change the files between two calls.
class Listing : public AiNotebook {
protected:
    // Goes through call_read with the name and arguments packed by params(), so the choice of tool
    // and the argument checks are tested along with the listing. The notebook is obtained afresh
    // for each call.
    Result<Json> listed(std::string_view name, const Json& arguments) const
    {
        return ai::call_read(params(name, arguments), notebook());
    }
    // A file of `size` bytes that takes no room on disk.
    void sparse(const std::string& relative, std::uint64_t size) const
    {
        // resize_file needs an existing file, so an empty one is created and closed first.
        std::ofstream(root / relative, std::ios::binary).close();
        // The added bytes read as zeros. Those are valid UTF-8, so such a file can fail for its
        // size but not for its encoding.
        fs::resize_file(root / relative, size);
    }
    // Keeps the order of the result, so a test can check the order as well as the members.
    static std::vector<std::string> paths(const Json& result)
    {
        return result["notes"].get<std::vector<std::string>>();
    }
};

TEST_F(Listing, SearchMatchesTheTrimmedLowerCasedQueryInPathsOrText)
{
    put("a.md", "L'été arrive.\n");
    put("b.md", "Nothing here.\n");
    put("ÉTÉ plan.md", "No match inside.\n");
    put("sub/c.md", "ÉtÉ again\n");
    // This file and the next hold the query in their text but are not Markdown, so they must stay
    // out of the result.
    put("sub/d.canvas", "{\"été\": 1}");
    put("e.txt", "été");
    // The query is trimmed and lower-cased to "été", beyond ASCII too. It then meets "L'été" in
    // the text of a.md, "ÉtÉ" in that of sub/c.md and "ÉTÉ" in the path of the third note.
    auto found = listed("search_notes", { { "query", "  ÉTÉ  " } });
    ASSERT_TRUE(found) << found.error();
    // The note in the folder comes before those at the root.
    EXPECT_EQ(paths(*found), (std::vector<std::string> { "sub/c.md", "a.md", "ÉTÉ plan.md" }));
    EXPECT_EQ((*found)["truncated"], false);
    // The exact text also fixes the order of the keys and that accented letters are written as
    // they are, not as escapes.
    EXPECT_EQ(tavrik_common::write_compact(*found), R"({"notes":["sub/c.md","a.md","ÉTÉ plan.md"],"truncated":false})");

    // Finding nothing is a success with an empty array, neither an error nor null.
    auto none = listed("search_notes", { { "query", "absent" } });
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ((*none)["notes"], Json::array());
}

TEST_F(Listing, SearchRefusesAQueryThatIsNoTextOrBlank)
{
    struct Case {
        Json arguments;
        const char* expected;
    };
    // Blank strings, including one with the wide space U+3000, get one message. A missing query, a
    // null, a number and absent arguments share the other.
    for (const auto& [arguments, expected] : {
             Case { { { "query", "   " } }, "Enter a search query" },
             Case { { { "query", "\t\u3000\n" } }, "Enter a search query" },
             Case { { { "query", "" } }, "Enter a search query" },
             Case { { { "query", 5 } }, "Missing string argument" },
             Case { { { "query", nullptr } }, "Missing string argument" },
             Case { Json::object(), "Missing string argument" },
             Case { Json(), "Missing string argument" },
         })
        EXPECT_EQ(failure(listed("search_notes", arguments)), expected) << arguments;
}

TEST_F(Listing, SearchStopsAtFiftyMatches)
{
    // Counting from 100 keeps three digits in each name, so order by name is order by number, n100
    // to n150.
    for (int i = 0; i < 51; ++i)
        put("n" + std::to_string(100 + i) + ".md", "match\n");
    // Leaves exactly fifty matches, which is a full result but not a truncated one.
    fs::remove(root / "n150.md");
    auto fifty = listed("search_notes", { { "query", "match" } });
    ASSERT_TRUE(fifty) << fifty.error();
    EXPECT_EQ(paths(*fifty).size(), 50u);
    EXPECT_EQ((*fifty)["truncated"], false);

    // With the fifty-first match back, n100 to n149 are kept and n150 is the one cut off.
    put("n150.md", "match\n");
    auto more = listed("search_notes", { { "query", "match" } });
    ASSERT_TRUE(more) << more.error();
    EXPECT_EQ(paths(*more).size(), 50u);
    EXPECT_EQ(paths(*more).back(), "n149.md");
    EXPECT_EQ((*more)["truncated"], true);
}

TEST_F(Listing, ListNotesGivesAThousandNotesAndNothingElse)
{
    fs::create_directories(root / "folder");
    put("board.canvas", "{}");
    // An upper-case extension still makes a Markdown note. With the 999 in the folder it brings
    // the count to exactly 1000; the folder itself and the canvas add nothing.
    put("Shout.MD", "x");
    for (int i = 0; i < 999; ++i)
        put("folder/n" + std::to_string(1000 + i) + ".md", "");
    auto thousand = listed("list_notes", Json());
    ASSERT_TRUE(thousand) << thousand.error();
    ASSERT_EQ(paths(*thousand).size(), 1000u);
    EXPECT_EQ(paths(*thousand).front(), "folder/n1000.md");
    EXPECT_EQ(paths(*thousand).back(), "Shout.MD");
    EXPECT_EQ((*thousand)["truncated"], false);

    // The note over the limit: the count stays at 1000 and truncated turns true.
    put("z.md", "");
    // The tool takes no arguments, so a stray key, a value of the wrong type or a bare number must
    // change nothing.
    for (const Json& arguments : { Json(), Json { { "query", "nothing" } }, Json { { "path", 5 } }, Json(7) }) {
        auto listed_notes = listed("list_notes", arguments);
        ASSERT_TRUE(listed_notes) << listed_notes.error();
        EXPECT_EQ(paths(*listed_notes).size(), 1000u) << arguments;
        EXPECT_EQ((*listed_notes)["truncated"], true) << arguments;
    }
}

TEST_F(Listing, AnOversizedNoteIsFoundByItsPathButFailsASearchOfItsText)
{
    put("small.md", "text\n");
    sparse("big.md", ai::MAX_NOTE_BYTES + 1);
    // The path matches once lower-cased, so the size of the note does not matter here.
    auto by_path = listed("search_notes", { { "query", "BIG" } });
    ASSERT_TRUE(by_path) << by_path.error();
    EXPECT_EQ(paths(*by_path), std::vector<std::string> { "big.md" });
    // small.md does match, yet the search fails as a whole instead of giving a partial result.
    EXPECT_EQ(failure(listed("search_notes", { { "query", "text" } })), "Note exceeds 72 MB");
    EXPECT_EQ(failure(listed("search_notes", { { "query", "absent" } })), "Note exceeds 72 MB");
    EXPECT_TRUE(listed("list_notes", Json())) << "listing reads nothing";
}

TEST_F(Listing, OtherNamesAreUnknown)
{
    // Names are case-sensitive, and read_note is not one of the tools call_read handles. A request
    // without a text name, or one that is no object, gets the same answer.
    for (const Json& request : { params("nope", Json()), params("List_notes", Json()), params("read_note", Json()),
             Json { { "name", 7 } }, Json { { "arguments", Json::object() } }, Json(), Json("list_notes") })
        EXPECT_EQ(failure(ai::call_read(request, notebook())), "Unknown tool") << request;
}

class Reading : public Listing {};

TEST_F(Reading, ReadsMarkdownUpToTheLimit)
{
    // The limit is inclusive: a note of exactly this size is read whole, and one byte more is
    // refused.
    sparse("limit.md", ai::MAX_NOTE_BYTES);
    auto at_limit = ai::read(notebook(), "limit.md");
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ(at_limit->size(), ai::MAX_NOTE_BYTES);

    sparse("over.md", ai::MAX_NOTE_BYTES + 1);
    EXPECT_EQ(failure(ai::read(notebook(), "over.md")), "Note exceeds 72 MB");
}

TEST_F(Reading, RefusesWhatIsNoReadableNote)
{
    // The reader of the listing tools answers as read() does.
    const auto check = [this](const char* path, const std::string& expected) {
        const auto book = notebook();
        auto got = ai::read(book, path);
        // The "!" marks an error, so one string comparison covers both outcomes and a note's text
        // cannot pass for a message.
        EXPECT_EQ(got ? *got : "!" + got.error().message, expected) << path;
        // ScanReader takes a NotebookPath, so a path that make() refuses is checked with read()
        // alone.
        if (auto note = tavrik_notebook::NotebookPath::make(path)) {
            auto scanned = ai::ScanReader(book).read(*note);
            EXPECT_EQ(scanned ? *scanned : "!" + scanned.error().message, expected) << "scan reader: " << path;
        }
    };
    put("A.MD", "upper\n");
    put("a.txt", "text\n");
    put("board.canvas", "{}");
    put("bad.md", "\xff\xfe");
    put("real.md", "real\n");
    // A folder with a note's name gets past the check of the extension and must be stopped as no
    // regular file.
    fs::create_directories(root / "folder.md");
    fs::create_symlink(root / "real.md", root / "link.md");
    fs::create_directories(root / "real");
    // Here the link is a parent folder and not the note, so checking the last component alone
    // would let linked/n.md through.
    fs::create_directory_symlink(root / "real", root / "linked");
    put("real/n.md", "n\n");
    struct Case {
        const char* path;
        const char* expected;
    };
    for (auto [path, expected] : {
             Case { "A.MD", "upper\n" },
             Case { "real/n.md", "n\n" },
             Case { "real//n.md", "n\n" },
             Case { "a.txt", "!Select a Markdown note" },
             Case { "board.canvas", "!Select a Markdown note" },
             Case { "", "!Select a Markdown note" },
             Case { "../real.md", "!Use a relative path without '.' or '..' components" },
             Case { "gone.md", "!No such file or directory" },
             Case { "bad.md", "!stream did not contain valid UTF-8" },
             Case { "folder.md", "!Not a regular file" },
             Case { "link.md", "!Symlinks cannot be used for notebook operations" },
             Case { "linked/n.md", "!Symlinks cannot be used for notebook operations" },
         })
        check(path, expected);

    // One reader over several folders checks each folder it comes to.
    auto book = notebook();
    // The reader is kept across calls on purpose: having read real/n.md, it must still refuse the
    // same file through the linked folder, and that refusal must not spoil the next read at the
    // root.
    ai::ScanReader reader(book);
    EXPECT_EQ(*reader.read(tavrik_notebook::NotebookPath::make("real/n.md").expect("path")), "n\n");
    EXPECT_EQ(failure(reader.read(tavrik_notebook::NotebookPath::make("linked/n.md").expect("path"))),
        "Symlinks cannot be used for notebook operations");
    EXPECT_EQ(*reader.read(tavrik_notebook::NotebookPath::make("A.MD").expect("path")), "upper\n");
}

} // namespace
