#include "tavrik_common/unicode.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <optional>
#include <string>
#include <vector>

using namespace tavrik_common::unicode;

TEST(Unicode, Properties)
{
    EXPECT_TRUE(is_white_space(U' '));
    EXPECT_TRUE(is_white_space(U'\v'));
    EXPECT_TRUE(is_white_space(U'\u00A0'));
    EXPECT_TRUE(is_white_space(U'\u3000'));
    EXPECT_FALSE(is_white_space(U'\u200B')); // zero width space is not White_Space
    EXPECT_TRUE(is_alphabetic(U'ż'));
    EXPECT_FALSE(is_alphabetic(U'1'));
    EXPECT_TRUE(is_numeric(U'7'));
    EXPECT_TRUE(is_numeric(U'Ⅻ'));  // Nl
    EXPECT_TRUE(is_numeric(U'½'));  // No
    EXPECT_FALSE(is_numeric(U'a'));
    EXPECT_FALSE(is_ascii_whitespace('\v'));
}

// The strict decoder's message names the first bad sequence and fails
// exactly where valid_utf8 does; lossy text keeps every valid character and
// replaces the bytes of a broken or cut sequence.
TEST(Unicode, Utf8ErrorAndLossyText)
{
    struct Case {
        std::string bytes;
        std::optional<std::string> error;
        std::optional<std::string> lossy; // none: not pinned down here
    };
    const std::vector<Case> cases = {
        { "zażółć", std::nullopt, "zażółć" },
        { "abc\xE9x", "invalid utf-8 sequence of 1 bytes from index 3", "abc\uFFFDx" },
        { "ab\xE2\x82", "incomplete utf-8 byte sequence from index 2", "ab\uFFFD\uFFFD" },
        { "\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0", std::nullopt }, // a surrogate
        { "\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 0", "\uFFFD\uFFFD\uFFFDx" },
        { "\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0", std::nullopt }, // overlong
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_error(c.bytes), c.error) << c.bytes;
        EXPECT_EQ(valid_utf8(c.bytes), !c.error.has_value()) << c.bytes;
        if (c.lossy) {
            EXPECT_EQ(lossy_utf8(c.bytes), *c.lossy);
        }
    }
}

TEST(Unicode, TrimAndCase)
{
    EXPECT_EQ(trim("\u00A0 \tabc\u3000\n"), "abc");
    EXPECT_EQ(trim_start("  a "), "a ");
    EXPECT_EQ(trim_end("  a \u2003"), "  a");
    EXPECT_EQ(trim_ascii("\v a \v"), "\v a \v");
    EXPECT_EQ(trim(""), "");
    EXPECT_TRUE(is_blank(" \u00A0\r\n"));
    EXPECT_EQ(to_lower("ŻÓŁW Straße"), "żółw straße");
    EXPECT_EQ(to_upper("straße"), "STRASSE");
    EXPECT_EQ(to_lower("İ"), "i\u0307"); // root locale, not Turkish
    EXPECT_EQ(to_lower("ABC"), "abc");
}

// to_lower lowers most text one code point at a time; it must agree with ICU's
// full mapping of whole strings everywhere.
TEST(Unicode, LowerCaseAgreesWithFullMapping)
{
    auto icu_lower = [](const std::string& text) {
        auto s = icu::UnicodeString::fromUTF8(text);
        s.toLower(icu::Locale::getRoot());
        std::string out;
        s.toUTF8String(out);
        return out;
    };
    for (char32_t c = 0x80; c < 0x20000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        std::string text = "A";
        append_utf8(text, c);
        text += "b";
        ASSERT_EQ(to_lower(text), icu_lower(text)) << std::hex << static_cast<unsigned>(c);
    }
    std::string ascii;
    for (int round = 0; round < 3; ++round)
        for (int c = 1; c < 0x80; ++c)
            ascii += static_cast<char>(c);
    for (std::string text : { std::string("ΟΔΟΣ ΟΔΟΣ."), std::string("ΣΑ"), std::string("İstanbul ż"),
             std::string("\xff Ż"), ascii, ascii + "ŻÓŁW" + ascii, "ȺȺȺȺȺȺȺȺ" + ascii }) {
        EXPECT_EQ(to_lower(text), icu_lower(text)) << text;
        std::string appended = "Keep ";
        append_lower(appended, text);
        EXPECT_EQ(appended, "Keep " + icu_lower(text));
    }
}

TEST(Unicode, Utf8Validation)
{
    EXPECT_TRUE(valid_utf8("zażółć"));
    EXPECT_TRUE(valid_utf8(""));
    EXPECT_FALSE(valid_utf8("\xff"));
    EXPECT_FALSE(valid_utf8("\xc0\x80"));         // overlong
    EXPECT_FALSE(valid_utf8("\xed\xa0\x80"));     // surrogate
    EXPECT_FALSE(valid_utf8("\xe2\x82"));         // truncated
    EXPECT_FALSE(valid_utf8("\xf4\x90\x80\x80")); // above U+10FFFF
}
