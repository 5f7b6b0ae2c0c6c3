// Percent-encoding, normalising, building and resolving links, and whether
// a note links to a target.
#include "tavrik_core/links/links.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace tavrik_core::links;
using std::filesystem::path;

// Encoding works on UTF-8 bytes, so `ł` becomes the two escapes `%C5%82`. The slash stays, as it
// separates the steps of a path. Each row is checked in both directions, which shows that decoding
// undoes encoding.
TEST(LinksPaths, EncodeAndDecode)
{
    struct Case {
        std::string text;
        std::string encoded;
    };
    const Case cases[] = {
        { "My Note.md", "My%20Note.md" },
        { "ł", "%C5%82" },
        { "a/b-c_d.e~f", "a/b-c_d.e~f" },
        { "50%+(1)#?", "50%25%2B%281%29%23%3F" },
        { "", "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.text), c.encoded) << c.text;
        EXPECT_EQ(decode(c.encoded), c.text) << c.encoded;
    }

    struct Decoding {
        std::string text;
        std::optional<std::string> decoded;
    };
    // Decoding is looser than encoding in what it accepts, such as lower-case hex digits, and a
    // `+` stays a plus. It fails as a whole on a broken or cut-off escape, and also when the
    // escapes are well formed but their bytes are not UTF-8, as with `%FF` or half of a two-byte
    // letter.
    const Decoding decodings[] = {
        { "My%20Note.md", "My Note.md" },
        { "%c5%82", "ł" },
        { "a+b", "a+b" },
        { "%zz.md", std::nullopt },
        { "%4", std::nullopt },
        { "x%", std::nullopt },
        { "%FF.md", std::nullopt },
        { "%C5", std::nullopt },
    };
    for (const auto& d : decodings)
        EXPECT_EQ(decode(d.text), d.decoded) << d.text;
}

// None of these paths needs to exist. A `..` removes the step before it, and one with nothing left
// to remove gives no result: in `a/../../x.md` the first takes away `a` and the second fails. The
// same holds at the root, where `/../b.md` is refused and not read as `/b.md`. A lone dot leaves
// an empty path.
TEST(LinksPaths, Normalize)
{
    struct Case {
        path in;
        std::optional<path> out;
    };
    const Case cases[] = {
        { "a/./b/../c.md", path("a/c.md") },
        { "a/b/../../x.md", path("x.md") },
        { "../x.md", std::nullopt },
        { "a/../../x.md", std::nullopt },
        { "/nb/a/../b.md", path("/nb/b.md") },
        { "/../b.md", std::nullopt },
        { ".", path() },
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize(c.in), c.out) << c.in;
}

TEST(LinksPaths, Relative)
{
    struct Case {
        path from;
        path target;
        std::optional<std::string> link;
    };
    // The link counts from the folder of `from`. For `a/b/n.md` and `a/c/t.md` the shared part is
    // `a`, so it takes one step up from `b` and then `c/t.md`. A target that is the note's own
    // folder gives an empty link, which differs from no result; that is for a `from` without a
    // file name or a target that is not UTF-8.
    const Case cases[] = {
        { "a/b/n.md", "a/c/t.md", "../c/t.md" },
        { "n.md", "Folder/My Note.md", "Folder/My%20Note.md" },
        { "a/n.md", "a/n.md", "n.md" },
        { "a/n.md", "a", "" },
        { "a/b/c/n.md", "x.md", "../../../x.md" },
        { "/nb/Notes/a.md", "/nb/Archive/ł.md", "../Archive/%C5%82.md" },
        { "", "a.md", std::nullopt },
        { "/", "/a.md", std::nullopt },
        { "n.md", "bad\xFF.md", std::nullopt },
    };
    // The qualified name is needed: the arguments are `std::filesystem::path`, so a bare call
    // would also find the standard library's `relative`.
    for (const auto& c : cases)
        EXPECT_EQ(tavrik_core::links::relative(c.from, c.target), c.link) << c.from << " -> " << c.target;
}

TEST(LinksPaths, ResolveOnlyLocalDestinations)
{
    struct Case {
        path note;
        std::string destination;
        std::optional<path> target;
    };
    // The part from `?` or `#` on is dropped before resolving, and a destination with nothing in
    // front of it names no file. Anything with a scheme, a drive letter or a leading slash is not
    // local.
    const Case cases[] = {
        { "n.md", "b.md", path("b.md") },
        { "a/n.md", "../x.md", path("x.md") },
        { "a/n.md", "./b/../c.md", path("a/c.md") },
        { "n.md", "../x.md", std::nullopt },
        { "n.md", "note.md?x=1#part", path("note.md") },
        { "n.md", "My%20Note.md", path("My Note.md") },
        { "n.md", "%zz.md", std::nullopt },
        { "n.md", "#intro", std::nullopt },
        { "n.md", "?q", std::nullopt },
        { "n.md", "https://example.com/a.md", std::nullopt },
        { "n.md", "mailto:me@example.com", std::nullopt },
        { "n.md", "C:/x.md", std::nullopt },
        { "n.md", "/x.md", std::nullopt },
        // A decoded "/" separates steps below the note's folder; it never
        // turns the destination into an absolute path.
        { "/nb/n.md", "%2Fetc/passwd", path("/nb/etc/passwd") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve(c.note, c.destination), c.target) << c.note << " + " << c.destination;
}

TEST(LinksPaths, ReferencesNote)
{
    struct Case {
        const char* name;
        std::string text;
        path note;
        path target;
        bool links;
    };
    // This is narrower than the list `destinations()` gives: an image or a definition no link uses
    // does not make the note a backlink, but a wiki link with the full file name does. In the row
    // that cannot be decoded the target is literally named `%zz.md`, and the raw spelling must
    // still not match. Note and target are either both relative to the notebook or both absolute.
    const Case cases[] = {
        { "inline", "[l](b.md)", "n.md", "b.md", true },
        { "case matters", "[l](Note.md)", "n.md", "note.md", false },
        { "percent-encoded", "[l](My%20Note.md)", "n.md", "My Note.md", true },
        { "not decodable", "[l](%zz.md)", "n.md", "%zz.md", false },
        { "above the notebook", "[l](../x.md)", "n.md", "x.md", false },
        { "up a level", "[l](../x.md)", "a/n.md", "x.md", true },
        { "dot steps", "[l](./b/../c.md)", "a/n.md", "a/c.md", true },
        { "suffix", "[l](b.md?x=1#part)", "n.md", "b.md", true },
        { "reference", "[l][r]\n\n[r]: b.md", "n.md", "b.md", true },
        { "definition alone", "[r]: b.md", "n.md", "b.md", false },
        { "image", "![i](b.md)", "n.md", "b.md", false },
        { "wiki link", "[[b.md]]", "n.md", "b.md", true },
        { "wiki link with text", "[[b.md|the b note]]", "n.md", "b.md", true },
        { "wiki link without extension", "[[b]]", "n.md", "b.md", false },
        { "leading slash", "[l](/b.md)", "n.md", "b.md", false },
        { "code span", "`[l](b.md)`", "n.md", "b.md", false },
        { "absolute paths", "[l](../b.md)", "/nb/a/n.md", "/nb/b.md", true },
        { "other target", "[l](c.md) [m](d.md)", "n.md", "b.md", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(references_note(c.text, c.note, c.target), c.links) << c.name;
}
