/*
 * Checks parse_version() and the order of its results with one string that fills all five parts, a
 * list of strings that must be refused as InvalidData, and an ascending chain compared pair by
 * pair.
 */
#include "tavrik_desktop/update/version.h"

#include <gtest/gtest.h>

namespace tavrik_desktop::update {
namespace {

TEST(Version, ParsesEveryPart)
{
    // "007" keeps its leading zeros because build metadata is plain text, and the hyphen in "x-y"
    // does not split the identifier.
    auto version = parse_version("1.20.300-rc.1.x-y+build.007");
    ASSERT_TRUE(version) << version.error();
    EXPECT_EQ(version->major, 1u);
    EXPECT_EQ(version->minor, 20u);
    EXPECT_EQ(version->patch, 300u);
    EXPECT_EQ(version->pre_release, (std::vector<std::string> { "rc", "1", "x-y" }));
    EXPECT_EQ(version->build, (std::vector<std::string> { "build", "007" }));
}

TEST(Version, RefusesWhatIsNotStrictSemanticVersioning)
{
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds: it must be an
    // error and not wrap to 0.
    for (const char* text : { "v0.1.2", " 0.1.2", "0.1.2 ", "0.1", "0.1.2.3", "01.1.2", "0.1.02", "0.1.2-", "0.1.2+",
                              "0.1.2-rc..1", "0.1.2-01", "0.1.2-rc_1", "0.1.2+a+b", "", "a.b.c", "-1.0.0",
                              "18446744073709551616.0.0" }) {
        auto version = parse_version(text);
        EXPECT_FALSE(version) << '"' << text << '"';
        if (!version) {
            EXPECT_EQ(version.error().kind, tavrik_common::ErrorKind::InvalidData);
        }
    }
}

TEST(Version, OrdersByPrecedenceThenBuildMetadata)
{
    // Each is lower than the next.
    const char* ascending[] = { "0.1.0", "0.1.1-rc.1", "0.1.1", "0.1.1+build.5", "0.1.2-beta", "0.1.2",
                                "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                                "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "2.0.0", "2.1.0", "2.1.1", "10.0.0" };
    // Neighbours are compared, so i + 1 stops at the last pair. "beta.2" before "beta.11" needs
    // numeric comparison, since as text "11" sorts before "2".
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto lower = parse_version(ascending[i]).expect("valid");
        auto higher = parse_version(ascending[i + 1]).expect("valid");
        EXPECT_LT(lower, higher) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(higher, lower);
    }
    EXPECT_EQ(parse_version("1.0.0+b").expect("valid") <=> parse_version("1.0.0+b").expect("valid"),
              std::strong_ordering::equal);
}

} // namespace
} // namespace tavrik_desktop::update
