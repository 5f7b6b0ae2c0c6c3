// The heading outline over a table of small notes: texts, levels and byte
// offsets, and the note format's extensions the parser lacks.
#include "outline.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using tavrik_core::ai::outline::Heading;
using tavrik_core::ai::outline::headings;

namespace {

// One row of the table. The expected headings stand in note order as level, byte offset and text.
struct Case {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores, which is what googletest accepts.
    const char* name;
    std::string markdown;
    // The offset is that of the heading's own first byte, past an indent or container marker. In
    // "Levels" the lines before "### Three" take 6 + 1 + 5 + 1 = 13 bytes, so it is at 13; in
    // "IndentedAndNested" the "# A" behind two spaces is at 2.
    std::vector<Heading> expected;
};

// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failure would show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Outline : public ::testing::TestWithParam<Case> {};

TEST_P(Outline, GivesTheHeadings)
{
    // Whole vectors are compared, so a missing, extra or reordered heading fails as a wrong text
    // does.
    EXPECT_EQ(headings(GetParam().markdown), GetParam().expected);
}

// Changing a text ahead of a heading shifts the number expected for it. In "OffsetsCountBytes" ż,
// ó and ł take two bytes and w one, which with two line ends gives 9, not 6. Metadata counts as
// well: in "YamlMetadataIsNoHeading" its lines take 4 + 9 + 6 + 4 = 23. The lambda at the end
// names each test after its row.
INSTANTIATE_TEST_SUITE_P(Fixtures, Outline,
    ::testing::Values(
        Case { "Levels", "# One\n\ntext\n\n### Three\n###### Six\n####### seven\n",
            { { 1, 0, "One" }, { 3, 13, "Three" }, { 6, 23, "Six" } } },
        Case { "InlineMarkupKeepsItsText", "# A *b* `c`\n", { { 1, 0, "A b c" } } },
        Case { "LinksAndImagesGiveTheirText", "## [to](x.md) ![pic](p.png) <b>bold</b>\n", { { 2, 0, "to pic bold" } } },
        Case { "SetextJoinsItsLines", "Intro\n\nA\nB\n===\n", { { 1, 7, "A B" } } },
        Case { "SetextLevelTwo", "A\n---\n", { { 2, 0, "A" } } },
        Case { "OffsetsCountBytes", "żółw\n\n# Ż\n", { { 1, 9, "Ż" } } },
        Case { "IndentedAndNested", "  # A\n\n> ## B\n\n- # C\n", { { 1, 2, "A" }, { 2, 9, "B" }, { 1, 17, "C" } } },
        Case { "CarriageReturnsEndLines", "x\r\n\r\n# A\r# B\n", { { 1, 5, "A" }, { 1, 9, "B" } } },
        Case { "ByteOrderMark", "\xEF\xBB\xBF# A\n", { { 1, 3, "A" } } },
        Case { "CodeIsNoHeading", "```\n# not\n```\n    # not\n# yes\n", { { 1, 24, "yes" } } },
        Case { "EmptyHeading", "#\n", { { 1, 0, "" } } },
        Case { "ClosingHashesGo", "## A ##\n", { { 2, 0, "A" } } },
        Case { "SmartPunctuation", "# Don't \"quote\" -- ...\n", { { 1, 0, "Don’t “quote” – …" } } },
        Case { "Strikethrough", "# ~~x~~ y\n", { { 1, 0, "x y" } } },
        Case { "HtmlGivesNothing", "# a <span>b</span><!-- c -->\n", { { 1, 0, "a b" } } },
        Case { "EntitiesAndEscapes", "# a &amp; \\*b\\*\n", { { 1, 0, "a & *b*" } } },
        Case { "FootnoteReferenceGivesNothing", "# A[^1]\n\n[^1]: note\n", { { 1, 0, "A" } } },
        Case { "HeadingInAFootnoteStaysInPlace", "x[^1]\n\n[^1]: # In note\n\n# After\n", { { 1, 13, "In note" }, { 1, 24, "After" } } },
        Case { "YamlMetadataIsNoHeading", "---\ntitle: x\n# not\n---\n# A\n", { { 1, 23, "A" } } },
        Case { "YamlMetadataClosedByDots", "---\ntitle: x\n...\n# A\n", { { 1, 17, "A" } } },
        Case { "TomlMetadataIsNoHeading", "+++\ntitle = 1\n+++\nB\n=\n", { { 1, 18, "B" } } },
        Case { "UnclosedMetadataIsARule", "---\n# A\n", { { 1, 4, "A" } } },
        Case { "MetadataOpenedByABlankLineIsNone", "---\n\nB\n---\n", { { 2, 5, "B" } } },
        Case { "MetadataOnlyAtTheStart", "x\n\n---\na: 1\n---\n", { { 2, 7, "a: 1" } } },
        Case { "AttributeBlockGoes", "# A {#id}\n## B {.c key=v}\n", { { 1, 0, "A" }, { 2, 10, "B" } } },
        Case { "AttributeBlockOnlyAtTheEnd", "# A {b} c\n# `{x}`\n", { { 1, 0, "A {b} c" }, { 1, 10, "{x}" } } },
        Case { "InlineMathGivesNothing", "# Area $x^2_1 *y*$ m\n", { { 1, 0, "Area  m" } } },
        Case { "DisplayMathGivesNothing", "# $$a + b$$ sum\n", { { 1, 0, " sum" } } },
        Case { "DollarsThatAreNoMath", "# \\$x$ and `$y$` cost $ 5\n", { { 1, 0, "$x$ and $y$ cost $ 5" } } },
        Case { "ControlCharactersStay", "# a\x01 $x$ b `\x01`\n", { { 1, 0, "a\x01  b \x01" } } },
        Case { "ClosingDollarBeforeADigitIsNoMath", "# $a$1 costs\n", { { 1, 0, "$a$1 costs" } } },
        Case { "Superscript", "# x^2^ and y^ z^\n", { { 1, 0, "x2 and y^ z^" } } },
        Case { "WikiLinks", "# [[page]] and [[page|shown text]]\n", { { 1, 0, "page and shown text" } } },
        Case { "WikiLinkToAnAddress", "# [[www.example.com]] and https://x.org\n", { { 1, 0, "www.example.com and https://x.org" } } },
        Case { "HardBreakInSetext", "A\\\nB\n---\n", { { 2, 0, "A B" } } },
        Case { "HeadingsInTables", "| a |\n|---|\n| b |\n\n# A\n", { { 1, 19, "A" } } }),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(OutlineText, EveryHeadingOfALongNoteInOrder)
{
    std::string note;
    std::vector<Heading> expected;
    // Levels cycle through 1 to 6: part 0 has level 1, part 5 level 6, part 6 level 1 again.
    for (unsigned i = 0; i < 300; ++i) {
        // The size has to be taken before the append below, while it is still where this heading
        // will start: 0 for part 0, then 31, after 10 bytes of heading and 21 of paragraph.
        expected.push_back({ i % 6 + 1, note.size(), "Part " + std::to_string(i) });
        // The math in each paragraph makes an offset error from handling it show up in the
        // headings that follow.
        note += std::string(i % 6 + 1, '#') + " Part " + std::to_string(i) + "\n\nSome text $x$ here.\n\n";
    }
    EXPECT_EQ(headings(note), expected);
}

} // namespace
