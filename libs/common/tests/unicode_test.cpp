#include "tavrik_common/unicode.h"

#include <gtest/gtest.h>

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
