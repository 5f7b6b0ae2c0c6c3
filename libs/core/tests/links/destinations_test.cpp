// destinations(): which destinations a note has and exactly where they are
// written, over the block and inline forms a note can take.
#include "tavrik_core/links/links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tavrik_core::links;

namespace {

// One destination a note is expected to hold, given by its spelling so that no offsets have to be
// counted by hand.
struct Expected {
    // The destination as written; its range is the first occurrence after
    // the previous destination.
    std::string written;
    // The destination after escapes and entities are decoded, so it can differ from `written`:
    // `b&amp;c.md` in the note stands for `b&c.md` here.
    std::string text;
};

// One row of the table. `expected` is in order of position in the note, and an empty list means
// that nothing in the note may count as a destination.
struct Case {
    const char* name;
    std::string note;
    std::vector<Expected> expected;
};

// Turns the expected spellings into byte ranges by searching forward through the note. For
// `[![a](x.md)](x.md)` the first search gives 6 to 10 and the second, starting at 10, gives 13 to
// 17.
std::vector<Destination> located(const std::string& note, const std::vector<Expected>& expected)
{
    std::vector<Destination> out;
    std::size_t from = 0;
    for (const auto& e : expected) {
        // This is a plain text search, so a new row must not have the same spelling between the
        // previous destination and the wanted one, for example in the link text; the range would
        // then point at the wrong place.
        std::size_t at = note.find(e.written, from);
        // A spelling that is not found is a mistake in the table. ADD_FAILURE is used because the
        // ASSERT macros need a function that returns void.
        if (at == std::string::npos) {
            ADD_FAILURE() << "fixture: '" << e.written << "' is not in the note";
            return out;
        }
        out.push_back({ { at, at + e.written.size() }, e.text });
        // Going on behind the match is what gives two equal destinations two different ranges.
        from = at + e.written.size();
    }
    return out;
}

// Ranges count bytes of the note as written. With the escaped parenthesis the range is 4 to 11,
// seven bytes, while the decoded text has six; behind a byte-order mark of three bytes, `b.md`
// starts at 7 and not at 4.
const std::vector<Case> CASES = {
    { "inline link", "[a](b.md)", { { "b.md", "b.md" } } },
    { "image", "![a](b.png)", { { "b.png", "b.png" } } },
    { "autolink", "<https://example.com/a.md> and <me@example.com>", {} },
    { "code span", "`[a](b.md)` and ``[c](d.md)``", {} },
    { "fenced code", "```\n[a](b.md)\n```\n~~~\n[c](d.md)\n~~~\n", {} },
    { "indented code", "    [a](b.md)\n", {} },
    { "inline math", "$[a](b.md)$ and $$[c](d.md)$$", {} },
    { "display math over lines", "$$\n[a](b.md)\n$$\n", {} },
    { "dollars that are no math", "costs $5, [a](b.md) and $6", { { "b.md", "b.md" } } },
    { "front matter", "---\nlink: [a](b.md)\n---\n[c](d.md)\n", { { "d.md", "d.md" } } },
    { "plus front matter", "+++\n[a](b.md)\n+++\n", {} },
    { "rule without closing is no front matter", "---\n[a](b.md)\n", { { "b.md", "b.md" } } },
    { "html block", "<div>\n[a](b.md)\n</div>\n\n[c](d.md)", { { "d.md", "d.md" } } },
    { "raw html", "<a href=\"[a](b.md)\">x</a>", {} },
    { "reference link takes the definition's range", "[a][r]\n\n[r]: other.md\n", { { "other.md", "other.md" } } },
    { "first definition wins", "[a][r]\n\n[r]: first.md\n[R]: second.md\n", { { "first.md", "first.md" } } },
    { "definition with title", "[r]: <My Note.md> \"Title\"\n\n[r]", { { "My Note.md", "My Note.md" } } },
    { "definition on the next line", "[r]:\n   next.md\n\n[r]", { { "next.md", "next.md" } } },
    { "angle brackets", "[a](<My Note.md>)", { { "My Note.md", "My Note.md" } } },
    { "escape kept in the range", "[a](x\\)y.md \"T\")", { { "x\\)y.md", "x)y.md" } } },
    { "entity decoded", "[a](b&amp;c.md)", { { "b&amp;c.md", "b&c.md" } } },
    { "image inside a link", "[![logo](img.png)](b.md)", { { "img.png", "img.png" }, { "b.md", "b.md" } } },
    { "image inside a link to the same target", "[![a](x.md)](x.md)", { { "x.md", "x.md" }, { "x.md", "x.md" } } },
    { "no link inside a link", "[a [b](c.md)](d.md)", { { "c.md", "c.md" } } },
    { "anchor and query", "[a](#intro) [b](note.md?x=1#part)", { { "#intro", "#intro" }, { "note.md?x=1#part", "note.md?x=1#part" } } },
    { "balanced parentheses", "[a](b(1).md)", { { "b(1).md", "b(1).md" } } },
    { "title in parentheses", "[a](b.md (t))", { { "b.md", "b.md" } } },
    { "text over two lines in a list item", "- [a\n  b](c.md)\n", { { "c.md", "c.md" } } },
    { "text over two lines in a quote", "> [a\n> b](c.md)\n", { { "c.md", "c.md" } } },
    { "lazy line in a quote", "> [a\nb](c.md)\n", { { "c.md", "c.md" } } },
    { "destination on the next line", "> [a](\n> c.md)\n", { { "c.md", "c.md" } } },
    { "indented continuation", "- item\n\n  text [a](\n      c.md) end\n", { { "c.md", "c.md" } } },
    { "nested quote in a list", "1. > [a](b.md)\n   > [c](\n   > d.md)\n", { { "b.md", "b.md" }, { "d.md", "d.md" } } },
    { "tabs", "-\t[a](b.md)\n>\t[c](d.md)\n", { { "b.md", "b.md" }, { "d.md", "d.md" } } },
    { "line feeds with carriage returns", "[a](b.md)\r\n[c](\r\nd.md)\r\n", { { "b.md", "b.md" }, { "d.md", "d.md" } } },
    { "heading", "# [a](b.md) #\nText\n===\n[c](d.md)\n---\n", { { "b.md", "b.md" }, { "d.md", "d.md" } } },
    { "table cells", "| a | [l](b.md) |\n|---|:-:|\n| [m](c.md) | x |\n", { { "b.md", "b.md" }, { "c.md", "c.md" } } },
    { "footnote definition is no link", "[^x]: not-a-link.md\n\n[^x] and [a](b.md)", { { "b.md", "b.md" } } },
    { "footnote body holds links", "Text[^n].\n\n[^n]: see [a](b.md)\n", { { "b.md", "b.md" } } },
    { "wiki link has no destination", "[[b.md]] and [[c|d]]", {} },
    { "case-folded label", "[a][ẞ]\n\n[ss]: folded.md\n", { { "folded.md", "folded.md" } } },
    { "byte-order mark", "\xEF\xBB\xBF[a](b.md)", { { "b.md", "b.md" } } },
    { "non-ASCII destination", "[ł](Zażółć.md)", { { "Zażółć.md", "Zażółć.md" } } },
};

} // namespace

TEST(LinksDestinations, FoundWhereWritten)
{
    for (const auto& c : CASES) {
        // Names the row in a failure message, as every row fails at the same source line.
        SCOPED_TRACE(c.name);
        // Compares ranges, decoded texts and order together, and goes on with the next row after a
        // mismatch.
        EXPECT_EQ(destinations(c.note), located(c.note, c.expected)) << c.note;
    }
}

// These ranges are written by hand because `located` cannot express them: a search for an empty
// string matches where it starts, which would give 0 to 0.
TEST(LinksDestinations, EmptyDestinationSitsInsideTheParentheses)
{
    // An empty destination has an empty range at the place where text would be inserted: before
    // the `)` at 4 here, and between the angle brackets at 5 in the next case.
    EXPECT_EQ(destinations("[a]()"), (std::vector<Destination> { { { 4, 4 }, "" } }));
    EXPECT_EQ(destinations("[a](<>)"), (std::vector<Destination> { { { 5, 5 }, "" } }));
}

TEST(LinksDestinations, SortedByStartAcrossDefinitionsAndInlineLinks)
{
    // The texts run z, y, x so that sorting by text would fail. `[b][r]` adds no second entry for
    // `z.md`, and the definition of `s` is listed although no link uses it.
    std::string note = "[r]: z.md\n\n[a](y.md) [b][r]\n\n[s]: x.md\n";
    auto found = destinations(note);
    // Stops the test here on a wrong count, since the lines below index the result.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].text, "z.md");
    EXPECT_EQ(found[1].text, "y.md");
    EXPECT_EQ(found[2].text, "x.md");
}

// `destination_span` gets one element's range and its decoded destination, and must find where
// that destination is spelled inside the element.
TEST(LinksDestinations, DestinationSpanFindsTheElementsOwnDestination)
{
    struct Case {
        const char* name;
        std::string note;
        // The element, as the first occurrence of this text.
        std::string element;
        ElementKind kind;
        std::string destination;
        // The destination as written, counted from the element's start.
        std::size_t at;
        // Bytes as written, not decoded: `b\>c.md` takes 7 although the destination `b>c.md` has
        // 6.
        std::size_t length;
    };
    // Most rows hold a decoy that a simple search would hit first. In the linked logo the image's
    // own `](` comes before the link's, so the answer is 19. In the quoted definition the `> ` of
    // the second line belongs to the element's bytes, which puts `next.md` at 7. After the tab,
    // the `>` is the destination itself and no quote mark.
    const Case cases[] = {
        { "inline", "x [a](b.md \"t\") y", "[a](b.md \"t\")", ElementKind::Inline, "b.md", 4, 4 },
        { "image's own \"](\" passed over", "[![logo](img.png)](b.md)", "[![logo](img.png)](b.md)",
            ElementKind::Inline, "b.md", 19, 4 },
        { "same destination inside", "[![a](x.md)](x.md)", "[![a](x.md)](x.md)", ElementKind::Inline, "x.md", 13, 4 },
        { "angle brackets with an escaped >", "[a](<b\\>c.md>)", "[a](<b\\>c.md>)", ElementKind::Inline, "b>c.md",
            5, 7 },
        { "escaped space is no escape", "[a](b\\ \"t\")", "[a](b\\ \"t\")", ElementKind::Inline, "b\\", 4, 2 },
        { "definition with an escaped bracket in its label", "[a\\]:b]: url.md\n", "[a\\]:b]: url.md",
            ElementKind::Definition, "url.md", 9, 6 },
        { "definition over quoted lines", "> [r]:\n> next.md\n", "[r]:\n> next.md", ElementKind::Definition,
            "next.md", 7, 7 },
        { "continuation indented with a tab", "[a](\n\t>)", "[a](\n\t>)", ElementKind::Inline, ">", 6, 1 },
        { "inline over list lines", "- [a](\n  b.md)\n", "[a](\n  b.md)", ElementKind::Inline, "b.md", 7, 4 },
    };
    for (const auto& c : cases) {
        std::size_t start = c.note.find(c.element);
        ASSERT_NE(start, std::string::npos) << c.name;
        // The element is a range of the whole note, and so is the result. In the first row the
        // element starts at 2, so an `at` of 4 means 6 to 10.
        ByteRange element { start, start + c.element.size() };
        EXPECT_EQ(destination_span(c.note, element, c.kind, c.destination),
            std::optional<ByteRange>(ByteRange { start + c.at, start + c.at + c.length }))
            << c.name;
    }
    // Without parentheses there is no inline destination, even though the text `a` does occur in
    // the element.
    EXPECT_EQ(destination_span("[a]", { 0, 3 }, ElementKind::Inline, "a"), std::nullopt);
    // The note has 6 bytes and the range ends at 9; such a range must give no result.
    EXPECT_EQ(destination_span("[a]: x", { 0, 9 }, ElementKind::Definition, "x"), std::nullopt) << "out of bounds";
}
