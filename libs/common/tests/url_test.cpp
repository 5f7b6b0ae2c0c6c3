#include "tavrik_common/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tavrik_common::url::resolve_dot_segments;

namespace {

std::vector<std::string> segments(std::string_view path)
{
    std::vector<std::string> out;
    for (auto segment : resolve_dot_segments(path))
        out.emplace_back(segment);
    return out;
}

} // namespace

TEST(Url, DotSegmentsResolveAsBrowsersResolveThem)
{
    struct Case {
        std::string_view path;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        { "", {} },
        { "/", { "" } },
        { "/a/b", { "a", "b" } },
        { "/a/./b", { "a", "b" } },
        { "/a/../b", { "b" } },
        { "/../a", { "a" } },
        { "/a/b/..", { "a", "" } },
        { "/a/.", { "a", "" } },
        { "/a/%2E%2e/b", { "b" } },
        { "/a/.%2E/b", { "b" } },
        { "/a/%2e/b", { "a", "b" } },
        { "/a/...", { "a", "..." } },
        { "/a//b", { "a", "", "b" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(segments(c.path), c.expected) << c.path;
}
