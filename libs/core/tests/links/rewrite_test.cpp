// Rewriting one text for a move: exactly the destinations that must change
// do, every other byte stays.
#include "tavrik_core/links/rewrite.h"

#include <gtest/gtest.h>

#include <string>

using namespace tavrik_core::links;
using std::filesystem::path;

// Each row is one text run through rewrite_selected and compared byte for byte, so a changed
// title, line ending or bracket fails as surely as a wrong destination.
TEST(LinksRewrite, OnlyTheDestinationsThatMustChange)
{
    struct Case {
        const char* name;
        std::string text;
        // Where the file holding the text was and is. Destinations are resolved from the old place
        // and written relative to the new one; the two are equal when the file itself does not
        // move.
        path old_path;
        path new_path;
        // The entry that moves, a file or a folder. When the text belongs to the moved note, this
        // pair equals old_path and new_path; in a folder move the text's own paths lie below it.
        path from;
        path to;
        // NotesOnly leaves a destination such as pic.png as written, while All changes it too. The
        // rows "notes only" and "all targets" differ in this alone, and Other.MD shows that the
        // extension is matched in any case.
        Targets targets;
        std::string expected;
    };
    // In the row of the moved note, b.md means /nb/Notes/b.md, which from /nb/Archive is
    // ../Notes/b.md; ../Top.md means /nb/Top.md from both folders and stays. A folder is matched
    // by whole path parts, so Notes2/x.md is not under Notes. A rewritten name is percent-encoded
    // as UTF-8, where ż gives %C5%BC, and a space becomes %20 even in angle brackets. In the last
    // row %zz is no hex pair and ../../x.md climbs above the root, so both stay.
    const Case cases[] = {
        { "rename: a neighbour follows", "[l](a.md#s) [m](./a.md) [o](other.md)\n", "/nb/n.md", "/nb/n.md",
            "/nb/a.md", "/nb/b.md", Targets::All, "[l](b.md#s) [m](b.md) [o](other.md)\n" },
        { "rename: other destinations untouched",
            "[w](https://example.com/a.md) [s](#s) [r](/a.md) [d](C:/a.md) `[c](a.md)` <a.md>\n", "/nb/n.md",
            "/nb/n.md", "/nb/a.md", "/nb/b.md", Targets::All,
            "[w](https://example.com/a.md) [s](#s) [r](/a.md) [d](C:/a.md) `[c](a.md)` <a.md>\n" },
        { "move: the moved note keeps its targets", "[l](b.md) [t](../Top.md)", "/nb/Notes/a.md",
            "/nb/Archive/a.md", "/nb/Notes/a.md", "/nb/Archive/a.md", Targets::All,
            "[l](../Notes/b.md) [t](../Top.md)" },
        { "move: a note beside it follows", "[l](a.md)", "/nb/Notes/b.md", "/nb/Notes/b.md", "/nb/Notes/a.md",
            "/nb/Archive/a.md", Targets::All, "[l](../Archive/a.md)" },
        { "folder move: links inside keep their target", "[y](./y.md) [z](z.md) [t](../Top.md)", "/nb/Notes/x.md",
            "/nb/Old/Notes/x.md", "/nb/Notes", "/nb/Old/Notes", Targets::All, "[y](y.md) [z](z.md) [t](../../Top.md)" },
        { "folder move: links from outside follow", "[x](Notes/x.md) [f](Notes) [g](Notes2/x.md)", "/nb/top.md",
            "/nb/top.md", "/nb/Notes", "/nb/Old/Notes", Targets::All, "[x](Old/Notes/x.md) [f](Old/Notes) [g](Notes2/x.md)" },
        { "angle brackets stay", "[l](<My Note.md>)", "/nb/n.md", "/nb/n.md", "/nb/My Note.md", "/nb/New Name.md",
            Targets::All, "[l](<New%20Name.md>)" },
        { "percent-encoded destination", "[l](My%20Note.md \"title\")", "/nb/n.md", "/nb/n.md", "/nb/My Note.md",
            "/nb/Zażółć.md", Targets::All, "[l](Za%C5%BC%C3%B3%C5%82%C4%87.md \"title\")" },
        { "notes only", "[i](pic.png) [n](Other.MD)", "/nb/a/n.md", "/nb/b/n.md", "/nb/a/n.md", "/nb/b/n.md",
            Targets::NotesOnly, "[i](pic.png) [n](../a/Other.MD)" },
        { "all targets", "[i](pic.png) [n](Other.MD)", "/nb/a/n.md", "/nb/b/n.md", "/nb/a/n.md", "/nb/b/n.md",
            Targets::All, "[i](../a/pic.png) [n](../a/Other.MD)" },
        { "definition and image", "![p](a.md) [x][r]\n\n[r]: a.md \"T\"\n", "/nb/n.md", "/nb/n.md", "/nb/a.md",
            "/nb/b.md", Targets::All, "![p](b.md) [x][r]\n\n[r]: b.md \"T\"\n" },
        { "suffix kept as written", "[l](a.md#x\\)) [m](a.md?q=&amp;)", "/nb/n.md", "/nb/n.md", "/nb/a.md",
            "/nb/b.md", Targets::All, "[l](b.md#x\\)) [m](b.md?q=&amp;)" },
        { "over lines in a quote", "> [l](\n> a.md) and\n> [m\n> n](a.md)\n", "/nb/n.md", "/nb/n.md", "/nb/a.md",
            "/nb/b.md", Targets::All, "> [l](\n> b.md) and\n> [m\n> n](b.md)\n" },
        { "front matter and code untouched", "---\nx: [l](a.md)\n---\n```\n[l](a.md)\n```\n[l](a.md)\r\n", "/nb/n.md",
            "/nb/n.md", "/nb/a.md", "/nb/b.md", Targets::All,
            "---\nx: [l](a.md)\n---\n```\n[l](a.md)\n```\n[l](b.md)\r\n" },
        { "not decodable stays", "[l](%zz.md) [m](../../x.md)", "/nb/n.md", "/nb/sub/n.md", "/nb/n.md",
            "/nb/sub/n.md", Targets::All, "[l](%zz.md) [m](../../x.md)" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rewrite_selected(c.text, c.old_path, c.new_path, c.from, c.to, c.targets), c.expected) << c.name;
    }
}

TEST(LinksRewrite, EntryPointsPassTheirTargets)
{
    std::string text = "[i](pic.png) [n](n.md)";
    EXPECT_EQ(rewrite(text, "/nb/a/x.md", "/nb/x.md", "/nb/a/x.md", "/nb/x.md"), "[i](a/pic.png) [n](a/n.md)");
    EXPECT_EQ(rewrite_notes(text, "/nb/a/x.md", "/nb/x.md", "/nb/a/x.md", "/nb/x.md"), "[i](pic.png) [n](a/n.md)");
}
