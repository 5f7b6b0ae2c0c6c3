// The byte scans of the workspace search against their plain definitions.
#include "scan.h"

#include "tavrik_common/unicode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace tavrik_core::workspace_search::detail;
namespace unicode = tavrik_common::unicode;

// The case-blind search of ASCII queries rests on this: apart from two
// characters, no character outside ASCII lower-cases to anything with an
// ASCII byte in it.
TEST(Lowering, OnlyTwoCharactersBeyondAsciiLowerToAscii)
{
    std::vector<char32_t> found;
    // Runs through every code point beyond ASCII, up to the last one of Unicode.
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        // Surrogates are not characters and have no valid UTF-8 form.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        std::string text;
        unicode::append_utf8(text, c);
        for (char byte : unicode::to_lower(text)) {
            // char may be signed, and then a byte such as 0xC4 would be negative and pass for
            // ASCII without the cast.
            if (static_cast<unsigned char>(byte) < 0x80) {
                found.push_back(c);
                // One ASCII byte is enough; going on could list the same character twice.
                break;
            }
        }
    }
    // U+0130 lower-cases to an "i" with a combining dot, and U+212A, the Kelvin sign, to "k". A
    // third entry would mean that the search of ASCII queries misses matches.
    EXPECT_EQ(found, (std::vector<char32_t> { 0x130, 0x212A }));
}

struct ContainsCase {
    std::string text;
    // Expected in lower case already; the text may be in any case.
    std::string query;
    bool expected;
};

class ContainsLowered : public ::testing::TestWithParam<ContainsCase> { };

TEST_P(ContainsLowered, MatchesTheFullLowerCasing)
{
    std::string scratch;
    EXPECT_EQ(contains_lowered(GetParam().text, Query(GetParam().query), scratch), GetParam().expected)
        << GetParam().text << " / " << GetParam().query;
}

// "[" and "{" differ by 0x20, just like "A" and "a", so folding case by that bit alone would
// confuse them; the last two rows guard against it. In the rows with sixteen characters before
// "YAK" the match lies at the very end of a longer text. The Kelvin sign is a separate literal
// because the "e" of "elvin" would be read as another hexadecimal digit.
INSTANTIATE_TEST_SUITE_P(Cases, ContainsLowered,
    ::testing::Values(ContainsCase { "The Yak", "yak", true }, ContainsCase { "THE YAK", "e y", true },
        ContainsCase { "ya k", "yak", false }, ContainsCase { "", "", true }, ContainsCase { "abc", "", true },
        ContainsCase { "a", "ab", false }, ContainsCase { "0123456789abcdefYAK", "yak", true },
        ContainsCase { "0123456789abcdefYA", "yak", false }, ContainsCase { "ZAŻÓŁĆ yak", "yak", true },
        ContainsCase { "ZAŻÓŁĆ", "żół", true }, ContainsCase { "\xE2\x84\xAA" "elvin", "kelvin", true },
        ContainsCase { "D\xC4\xB0Z", "di", true }, ContainsCase { "“quoted” text", "d” t", true },
        ContainsCase { "[{@`", "[{@`", true }, ContainsCase { "{", "[", false }));

// Random texts over letters of both cases, the two special characters and
// other non-ASCII ones, against lower-casing in full.
TEST(ContainsLowered, AgreesWithFullLowerCasingOnRandomText)
{
    const std::vector<std::string> pieces { "a", "A", "k", "K", "i", "I", " ", "\xE2\x84\xAA", "\xC4\xB0", "ż", "Ż",
        "\xE2\x80\x9C", "@", "[", "{", "`" };
    const std::vector<std::string> queries { "a", "ak", "ka", "ki", "i", "a k", "ż", "@[", "`{", "aaaaaaaaaaaaaaaaa" };
    std::mt19937 random(7);
    // The same buffer serves every call, so what one text leaves in it must not influence the
    // next.
    std::string scratch;
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        // From 0 to 39 pieces, the empty text included.
        int count = int(random() % 40);
        for (int i = 0; i < count; ++i)
            text += pieces[random() % pieces.size()];
        for (const auto& query : queries) {
            bool expected = unicode::to_lower(text).find(query) != std::string::npos;
            ASSERT_EQ(contains_lowered(text, Query(query), scratch), expected) << text << " / " << query;
        }
    }
}

TEST(FindAny, FindsTheFirstByteOfTheSet)
{
    const char set[] = { '*', '<' };
    std::string text(40, 'x');
    // Without a match the result is the size of the text, not npos.
    EXPECT_EQ(find_any(text, 0, set, 2), text.size());
    text[33] = '<';
    text[20] = '*';
    EXPECT_EQ(find_any(text, 0, set, 2), 20u);
    // Starting just behind the first match finds the next one, and positions still count from the
    // start of the text.
    EXPECT_EQ(find_any(text, 21, set, 2), 33u);
    // With a count of one only '*' belongs to the set, so the '<' at 33 is passed over.
    EXPECT_EQ(find_any(text, 21, set, 1), text.size());
    // Starting at the end is allowed and finds nothing.
    EXPECT_EQ(find_any(text, 40, set, 2), text.size());
}

} // namespace
