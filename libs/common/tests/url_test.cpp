/*
 * Pins down URL handling with fixed tables and examples: dot segments alone, whole URLs with and
 * without a base, the parts of a parsed URL, form decoding and percent-encoding. Two helpers turn
 * outcomes into plain comparable values. segments() collects the pieces of a path as strings, and
 * href() gives either the serialised URL or its error text, so that successes and failures can
 * share one table.
 */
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
    // An empty path has no segments, while "/" has one empty segment. A dot segment at the end
    // leaves an empty one behind: "/a/b/.." drops b and gives { "a", "" }, which stands for "/a/".
    // Going up from the root removes nothing, %2e counts as a dot in either case, and "..." is an
    // ordinary name.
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

namespace {

using tavrik_common::url::Url;

// The href of `input` parsed against `base` (itself parsed first), or
// "error: <text>".
std::string href(std::string_view input, std::string_view base = {})
{
    // Declared outside the block because parse receives a pointer to it further down.
    std::optional<Url> base_url;
    if (!base.empty()) {
        auto parsed = tavrik_common::url::parse(base);
        // The prefix differs from the "error: " used for the input itself, so a mistyped base in a
        // table cannot pass for an expected refusal.
        if (!parsed)
            return "bad base: " + parsed.error().message;
        base_url = std::move(parsed).value();
    }
    auto url = tavrik_common::url::parse(input, base_url ? &*base_url : nullptr);
    if (!url)
        return "error: " + url.error().message;
    return url->serialize();
}

} // namespace

TEST(Url, ParsesAndSerialisesAsBrowsersDo)
{
    struct Case {
        std::string_view input;
        std::string_view base;
        std::string_view expected;
    };
    const Case cases[] = {
        { "https://Sync.Example.com:443/", "", "https://sync.example.com/" },
        { "  http://EXAMPLE.com:80\t/a\n/b  ", "", "http://example.com/a/b" },
        { "HTTPS://h:8443", "", "https://h:8443/" },
        { "https://u:p@h/x?q#f", "", "https://u:p@h/x?q#f" },
        { "https://:p@h/", "", "https://:p@h/" },
        { "https://u@@h/", "", "https://u%40@h/" },
        { "https://h/a/./b/../c/%2e%2E/d", "", "https://h/a/d" },
        { "https://h\\a\\b", "", "https://h/a/b" },
        { "https://h/ a\"<>`{}?b c'\"#d e`", "", "https://h/%20a%22%3C%3E%60%7B%7D?b%20c%27%22#d%20e%60" },
        { "foo://h/ a?b c'", "", "foo://h/%20a?b%20c'" },
        { "https://h/ünï?ü#ü", "", "https://h/%C3%BCn%C3%AF?%C3%BC#%C3%BC" },
        { "mailto:Joe@Example.com", "", "mailto:Joe@Example.com" },
        { "foo://EXAMPLE.com/x", "", "foo://EXAMPLE.com/x" },
        { "foo:/a/../..//b", "", "foo:/.//b" },
        // IPv4 in its number forms; IPv6 compressed.
        { "http://0x7f.1/", "", "http://127.0.0.1/" },
        { "http://2130706433/", "", "http://127.0.0.1/" },
        { "http://0177.0.0.1./", "", "http://127.0.0.1/" },
        { "http://[0:0:0:0:0:0:0:1]/", "", "http://[::1]/" },
        { "http://[1:0:0:2:0:0:0:3]/", "", "http://[1:0:0:2::3]/" },
        { "http://[::ffff:192.168.0.1]/", "", "http://[::ffff:c0a8:1]/" },
        // IDNA.
        { "https://Bücher.example/", "", "https://xn--bcher-kva.example/" },
        { "https://xn--bcher-kva.EXAMPLE/", "", "https://xn--bcher-kva.example/" },
        { "https://faß.de/", "", "https://xn--fa-hia.de/" },
        { "https://%E2%98%83.net/", "", "https://xn--n3h.net/" },
        // Relative references.
        { "../x?y", "https://h/a/b/c", "https://h/a/x?y" },
        { "//other:81/p", "https://h/a", "https://other:81/p" },
        { "?q", "https://h/a/b?old#f", "https://h/a/b?q" },
        { "#g", "https://h/a?q", "https://h/a?q#g" },
        { "/root", "https://u:p@h:1/a", "https://u:p@h:1/root" },
        { "", "https://h/a?q#f", "https://h/a?q" },
        { "http:x", "http://h/a/b", "http://h/a/x" },
        { "file:///C|/a/../..", "", "file:///C:/" },
        { "file://localhost/x", "", "file:///x" },
        // Failures and their texts.
        { "sync.example.com", "", "error: relative URL without a base" },
        { "https://", "", "error: empty host" },
        { "https://:443/", "", "error: empty host" },
        { "https://h:99999", "", "error: invalid port number" },
        { "https://h:12a/", "", "error: invalid port number" },
        { "http://1.2.3.256/", "", "error: invalid IPv4 address" },
        { "http://1.2.3.4.5/", "", "error: invalid IPv4 address" },
        { "http://0x100000000/", "", "error: invalid IPv4 address" },
        { "http://[1::2::3]/", "", "error: invalid IPv6 address" },
        { "http://[1:2/", "", "error: invalid IPv6 address" },
        { "http://a<b/", "", "error: invalid domain character" },
        { "http://a%25b/", "", "error: invalid domain character" },
        { "http://xn--a.com/", "", "error: invalid international domain name" },
        { "http://a\xE2\x80\x8D" "b/", "", "error: invalid international domain name" },
    };
    // Among the relative rows, "?q" keeps the base's path and replaces its query, while an empty
    // input keeps both; neither keeps the fragment.
    for (const auto& c : cases)
        EXPECT_EQ(href(c.input, c.base), c.expected) << c.input << " against " << c.base;
}

TEST(Url, ComponentsOfAParsedUrl)
{
    auto url = tavrik_common::url::parse("https://user:pw@Host:8443/a/b?x=1#top").value();
    EXPECT_EQ(url.scheme, "https");
    EXPECT_EQ(url.username, "user");
    EXPECT_EQ(url.password, "pw");
    EXPECT_EQ(url.host, "host");
    EXPECT_EQ(url.port, 8443);
    // Segments are stored without slashes, and path_text() puts them back, including the leading
    // one.
    EXPECT_EQ(url.path, (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(url.path_text(), "/a/b");
    EXPECT_EQ(url.query, "x=1");
    EXPECT_EQ(url.fragment, "top");
    EXPECT_TRUE(url.is_special());

    auto opaque = tavrik_common::url::parse("tavrik:invite").value();
    EXPECT_TRUE(opaque.opaque_path);
    // Without "//" there is no host at all, which is not the same as an empty one, and the text
    // after the colon is kept as it stands, with no slash added.
    EXPECT_FALSE(opaque.host);
    EXPECT_EQ(opaque.path_text(), "invite");
}

TEST(Url, FormPairsAndComponents)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Pairs are split before decoding, so the %26 in b's value becomes an & without starting a new
    // pair. The empty piece between && is dropped, a name without = gets an empty value, a
    // malformed %zz stays as written, and the lone byte FF becomes U+FFFD, whose UTF-8 bytes are
    // EF BF BD.
    EXPECT_EQ(tavrik_common::url::parse_form("a=1&&b=x+y%26z&c&=v&d=%zz&%C3%BC=%FF"),
        (Pairs { { "a", "1" }, { "b", "x y&z" }, { "c", "" }, { "", "v" }, { "d", "%zz" }, { "ü", "\xEF\xBF\xBD" } }));
    EXPECT_TRUE(tavrik_common::url::parse_form("").empty());

    using tavrik_common::url::encode_component;
    EXPECT_EQ(encode_component("a/b"), "a%2Fb");
    EXPECT_EQ(encode_component("0f8fad5b-d9cb-469f-a165-70867728950e"), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(encode_component("a b?c#d&e=f+g%"), "a%20b%3Fc%23d%26e%3Df%2Bg%25");
    // A dot is not encoded for its own sake: ".." is escaped as a whole component, while "a.b"
    // keeps its dot.
    EXPECT_EQ(encode_component(".."), "%2E%2E");
    EXPECT_EQ(encode_component("a.b"), "a.b");
    EXPECT_EQ(encode_component("ü"), "%C3%BC");
    // Decoding is a single pass. "%2" is followed by %, not by a second hex digit, so it stays;
    // then %41 becomes A. The "%2A" this leaves in the output is not decoded again.
    EXPECT_EQ(tavrik_common::url::percent_decode("a%2Fb%2%41%"), "a/b%2A%");
}
