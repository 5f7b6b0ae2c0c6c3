/*
 * Tests the link preview fetcher, from its address and URL checks up to whole fetches. The fetch
 * tests go through Web, which supplies a resolver, an address check, a clock and time limits, and
 * pins connections to a loopback server. A test scripts replies on that server, changes the seams
 * it cares about, then compares the JSON answer or the error message. The server's request log
 * shows how far a fetch got, which matters where a refusal has to come before any connection.
 */
#include "tavrik_sync/link_preview.h"

#include "link_preview/link_preview_seams.h"
#include "server.h"

#include "tavrik_common/digest.h"
#include "tavrik_common/json.h"
#include "tavrik_common/unicode.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using tavrik_common::Json;
using tavrik_sync::testing::Headers;
using tavrik_sync::testing::ScriptedReply;
using tavrik_sync::testing::Server;
namespace preview = tavrik_sync::link_preview;

namespace {

// Folds success and failure into one string, so a single comparison checks both and a mismatch
// prints the actual error.
std::string preview_outcome(const tavrik_sync::Result<std::string>& result)
{
    return result ? std::string("ok") : result.error().message;
}

ScriptedReply typed(int status, std::string body, std::string type)
{
    ScriptedReply reply = ScriptedReply::answer(status, std::move(body));
    // Replaces the whole header list, so the given type is the only header set here, even when it
    // is empty or malformed.
    reply.headers = { { "Content-Type", std::move(type) } };
    return reply;
}

// The location goes out exactly as given, which lets a test send a relative, unparsable or
// non-ASCII target.
ScriptedReply redirect(int status, std::string location)
{
    ScriptedReply reply = ScriptedReply::answer(status, "");
    reply.headers = { { "Content-Type", "text/html" }, { "Location", std::move(location) } };
    return reply;
}

// An IPv4 or IPv6 address as the URL's host (brackets removed).
bool literal_host(const std::string& host)
{
    return host.find_first_not_of("0123456789.") == std::string::npos || host.find(':') != std::string::npos;
}

// A loopback server standing in for the web, reached through the pinned
// connection whatever host a URL names.
struct Web {
    std::unique_ptr<Server> server = Server::start();
    // Overrides per host. A nullopt stands for a failed lookup and an empty list for a lookup that
    // found no address; the fetcher reports the two differently.
    std::map<std::string, std::optional<std::vector<std::string>>> names;
    preview::Seams seams;

    // The resolver captures this, so a Web must stay where it was built: after a move the lambda
    // would still read the names of the old object. The server already runs here, because members
    // are initialised before the constructor body.
    Web()
    {
        seams.resolve = [this](const std::string& host, std::uint16_t) -> std::optional<std::vector<std::string>> {
            // Looked up first, so that a test can give any host its own addresses, localhost
            // included.
            if (auto it = names.find(host); it != names.end())
                return it->second;
            // A literal resolves to itself, so the address check sees the very address written in
            // the URL.
            if (literal_host(host))
                return std::vector<std::string> { host };
            // Any other name, such as preview.test, gets the one address that the check below
            // admits.
            return std::vector<std::string> { "127.0.0.1" };
        };
        // The reverse of the real rule, which refuses loopback. Tests of the address rule put
        // preview::public_address here instead.
        seams.admits = [](std::string_view address) { return address == "127.0.0.1"; };
        // Holds the port as text, so a test that replaces the server has to set this again.
        seams.connect_to = "127.0.0.1:" + std::to_string(server->port());
        seams.now = [] { return preview::Seams::Clock::now(); };
        seams.deadline = std::chrono::milliseconds(3000);
        seams.connect_timeout = std::chrono::milliseconds(1000);
    }

    tavrik_sync::Result<std::string> fetch(const std::string& url, bool image = false) const
    {
        return preview::fetch_with(url, image, seams);
    }
    // For fetches that should succeed. A failure is recorded with its message and yields a default
    // Json, so the error is never dereferenced.
    Json answer(const std::string& url, bool image = false) const
    {
        auto fetched = fetch(url, image);
        EXPECT_TRUE(fetched) << url << ": " << preview_outcome(fetched);
        return fetched ? tavrik_common::parse_json(*fetched).value() : Json();
    }
};

TEST(LinkPreviewAddress, PublicOnlyWhenOutsideEveryReservedRange)
{
    for (const char* refused : { "127.0.0.1", "0.0.0.0", "10.1.2.3", "100.64.0.1", "100.127.255.255", "169.254.1.1",
             "172.16.0.1", "192.0.0.1", "192.0.2.1", "192.168.1.1", "198.18.0.1", "198.51.100.1", "203.0.113.1",
             "224.0.0.1", "255.255.255.255", "::1", "::", "fe80::1", "fc00::1", "ff02::1", "::ffff:10.0.0.1",
             "2001:db8::1", "2001::1", "2002::1", "::10.0.0.1", "not an address", "" })
        EXPECT_FALSE(preview::public_address(refused)) << refused;
    for (const char* admitted :
        { "11.22.33.44", "192.0.1.1", "100.128.0.1", "172.32.0.1", "::ffff:8.8.8.8", "2a00::1", "2001:4860::1" })
        EXPECT_TRUE(preview::public_address(admitted)) << admitted;
}

TEST(LinkPreviewAddress, TheProgramResolvesByTheSystemAndAdmitsOnlyPublicAddresses)
{
    const preview::Seams seams = preview::production_seams();
    EXPECT_EQ(seams.deadline, std::chrono::seconds(12));
    EXPECT_EQ(seams.connect_timeout, std::chrono::seconds(5));
    EXPECT_FALSE(seams.connect_to);
    EXPECT_FALSE(seams.admits("10.0.0.1"));
    EXPECT_TRUE(seams.admits("11.22.33.44"));
    // A literal address, so the system resolver needs no name server and the test works offline.
    const auto local = seams.resolve("127.0.0.1", 80);
    ASSERT_TRUE(local);
    EXPECT_EQ(*local, std::vector<std::string> { "127.0.0.1" });
    // The resolver wants the bare address; with the URL's brackets the lookup fails.
    EXPECT_EQ(seams.resolve("[::1]", 80), std::nullopt);
}

// The port is not tied to the scheme: http on 443 and https on 80 both pass, while 8080 does not.
// A password without a user name already counts as credentials. Text that cannot be parsed, or has
// no scheme, gets a different message from a URL that breaks a rule.
TEST(LinkPreviewUrl, OnlyWebSchemesOnTheStandardPortsWithoutCredentials)
{
    struct Case {
        std::string url;
        std::string expected;
    };
    const std::vector<Case> cases {
        { "http://h:443/", "ok" },
        { "https://h:80/", "ok" },
        { "HTTPS://Example.COM/a", "ok" },
        { "https://h:8080/", "Preview requires a public web URL" },
        { "ftp://h/", "Preview requires a public web URL" },
        { "https://u@h/", "Preview requires a public web URL" },
        { "https://:p@h/", "Preview requires a public web URL" },
        { "file:///etc/passwd", "Preview requires a public web URL" },
        { "http://[", "Invalid preview URL" },
        { "/relative", "Invalid preview URL" },
    };
    for (const auto& c : cases) {
        const auto checked = preview::checked_url(c.url);
        EXPECT_EQ(checked ? std::string("ok") : checked.error().message, c.expected) << c.url;
    }
    // The checked URL comes back normalised, with scheme and host in lower case.
    EXPECT_EQ(preview::checked_url("HTTPS://Example.COM/a")->serialize(), "https://example.com/a");
}

TEST(LinkPreviewUrl, TheLengthLimitComesBeforeParsing)
{
    // Unresolvable on purpose: reaching the resolver shows the text was tried.
    Web web;
    web.names["h"] = std::nullopt;
    const std::string head = "http://h/";
    // The head has 9 characters, so 8183 letters make exactly 8192, the longest text allowed. The
    // fetch gets past the length check and fails only at the lookup.
    EXPECT_EQ(preview_outcome(web.fetch(head + std::string(8192 - head.size(), 'a'))), "Preview host is unavailable");
    EXPECT_EQ(preview_outcome(web.fetch(head + std::string(8193 - head.size(), 'a'))), "Preview URL is too long");
    // This text could not be parsed either, so getting the length message shows which check runs
    // first.
    EXPECT_EQ(preview_outcome(web.fetch("[" + std::string(8192, 'a'))), "Preview URL is too long");
    EXPECT_TRUE(web.server->requests().empty());
}

TEST(LinkPreviewFetch, RefusesPrivateAddressesWithoutConnecting)
{
    Web web;
    web.seams.admits = preview::public_address;
    // One private address refuses the whole host, even though a public one comes first in the
    // list.
    web.names["mixed.test"] = std::vector<std::string> { "11.22.33.44", "10.0.0.1" };
    // No addresses at all is refused as not public, whereas the failed lookup below is reported as
    // unavailable.
    web.names["empty.test"] = std::vector<std::string> {};
    web.names["nowhere.test"] = std::nullopt;
    web.names["localhost"] = std::vector<std::string> { "127.0.0.1", "::1" };
    struct Case {
        std::string url;
        std::string expected;
    };
    const std::vector<Case> cases {
        { "http://127.0.0.1/", "Preview requires a public web address" },
        { "http://[::1]/", "Preview requires a public web address" },
        { "http://[::ffff:10.0.0.1]/", "Preview requires a public web address" },
        { "http://[fe80::1]/", "Preview requires a public web address" },
        { "http://[2001:db8::1]/", "Preview requires a public web address" },
        { "http://[2002::1]/", "Preview requires a public web address" },
        { "http://192.0.0.1/", "Preview requires a public web address" },
        { "http://192.0.2.1/", "Preview requires a public web address" },
        // The WHATWG parser reads these as 127.0.0.1.
        { "http://2130706433/", "Preview requires a public web address" },
        { "http://0x7f.1/", "Preview requires a public web address" },
        { "http://localhost/", "Preview requires a public web address" },
        { "http://mixed.test/", "Preview requires a public web address" },
        { "http://empty.test/", "Preview requires a public web address" },
        { "http://nowhere.test/", "Preview host is unavailable" },
        { "http://11.22.33.44:8080/", "Preview requires a public web URL" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(preview_outcome(web.fetch(c.url)), c.expected) << c.url;
    EXPECT_TRUE(web.server->requests().empty());
    // Counted apart from the requests, because a connection could be opened without a request
    // being sent on it.
    EXPECT_EQ(web.server->connections(), 0u);
}

// A redirect target goes through the same URL and address checks as the first URL and fails with
// the same messages. Only a location that cannot be read as a URL, or contains raw non-ASCII
// bytes, has a message of its own.
TEST(LinkPreviewFetch, ChecksEveryRedirectTargetBeforeConnecting)
{
    Web web;
    web.seams.admits = preview::public_address;
    // The first hop counts as public here, yet its connection still ends at the loopback server,
    // because connect_to is pinned.
    web.names["public.test"] = std::vector<std::string> { "11.22.33.44" };
    web.names["private.test"] = std::vector<std::string> { "192.168.1.1" };
    struct Case {
        std::string location;
        std::string expected;
    };
    const std::vector<Case> cases {
        { "http://private.test/x", "Preview requires a public web address" },
        { "http://10.0.0.1/x", "Preview requires a public web address" },
        { "http://public.test:8080/x", "Preview requires a public web URL" },
        { "ftp://public.test/x", "Preview requires a public web URL" },
        { "http://u:p@public.test/x", "Preview requires a public web URL" },
        { "http://[/x", "Invalid preview redirect" },
        { "/caf\xc3\xa9", "Invalid preview redirect" },
    };
    for (const auto& c : cases) {
        // Without this the request count below would add up over the cases.
        web.server->clear_log();
        web.server->script("GET", "hop", redirect(302, c.location));
        EXPECT_EQ(preview_outcome(web.fetch("http://public.test/hop")), c.expected) << c.location;
        // Only the first, public hop reached the server.
        EXPECT_EQ(web.server->requests().size(), 1u) << c.location;
    }
}

TEST(LinkPreviewFetch, FollowsRedirectsByHandUpToFiveRequests)
{
    Web web;
    // Odd steps answer 302 and even ones 307, so both kinds are followed in one chain.
    for (int i = 1; i <= 5; ++i)
        web.server->script("GET", "r" + std::to_string(i), redirect(i % 2 ? 302 : 307, "/r" + std::to_string(i + 1)));
    // Takes the place of the redirect that the loop scripted for r5, which makes the chain four
    // redirects and a page.
    web.server->script("GET", "r5", typed(200, "<p>five</p>", "text/html"));
    web.server->script("GET", "r6", typed(200, "<p>six</p>", "text/html"));

    const Json four = web.answer("http://preview.test/r1");
    // The answer names the page that was finally reached, not the URL that was asked for.
    EXPECT_EQ(four, Json({ { "url", "http://preview.test/r5" }, { "html", "<p>five</p>" } }));
    const auto requests = web.server->requests();
    ASSERT_EQ(requests.size(), 5u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].target, "/r" + std::to_string(i + 1));
        EXPECT_EQ(requests[i].header("User-Agent"), "Tavrik/1.0 (link preview)");
        EXPECT_EQ(requests[i].header("Accept"), "text/html,application/xhtml+xml,application/json+oembed,application/json");
        EXPECT_EQ(requests[i].header("Cookie"), std::nullopt);
        EXPECT_EQ(requests[i].header("Authorization"), std::nullopt);
        // A fresh connection for every hop.
        EXPECT_EQ(requests[i].connection, i + 1);
    }

    // Clears the request log only; the redirects scripted for r1 to r4 are still needed by the
    // next fetch.
    web.server->clear_log();
    // Now the fifth reply is a redirect too. The limit counts requests, so the fetch ends after
    // five and r6 is never asked for.
    web.server->script("GET", "r5", redirect(301, "/r6"));
    EXPECT_EQ(preview_outcome(web.fetch("http://preview.test/r1")), "Too many preview redirects");
    EXPECT_EQ(web.server->requests().size(), 5u);

    // Resolved against the URL of the current hop: "../b?q=1" seen from /relative/c/d gives
    // /relative/b?q=1. The script below is found by its path, without the query.
    web.server->script("GET", "relative/c/d", redirect(303, "../b?q=1"));
    web.server->script("GET", "relative/b", typed(200, "{}", "application/json"));
    EXPECT_EQ(web.answer("http://preview.test/relative/c/d")["url"], "http://preview.test/relative/b?q=1");

    // A 304 carries no Location here and is reported as a bad redirect, not as an unavailable
    // page.
    ScriptedReply bare = ScriptedReply::answer(304, "");
    web.server->script("GET", "unchanged", bare);
    EXPECT_EQ(preview_outcome(web.fetch("http://preview.test/unchanged")), "Invalid preview redirect");
}

TEST(LinkPreviewFetch, AnswersPagesAndRecordsByTheirContentType)
{
    Web web;
    // The type is matched whatever its case and parameters. The charset is not used for decoding:
    // the lone byte E9 is invalid UTF-8 and becomes the replacement character.
    web.server->script("GET", "latin", typed(200, "<p>caf\xe9</p>", "TEXT/HTML; charset=ISO-8859-1"));
    EXPECT_EQ(web.answer("http://preview.test/latin")["html"], "<p>caf\xef\xbf\xbd</p>");

    web.server->script("GET", "xhtml", typed(200, "<html/>", " application/xhtml+xml "));
    EXPECT_EQ(web.answer("http://preview.test/xhtml")["html"], "<html/>");

    web.server->script("GET", "oembed", typed(200, R"({"type":"video","title":"T","width":640})", "application/json+oembed"));
    // Compared as text and not as parsed JSON, so the order of the keys is checked too: url comes
    // first and the record keeps its own order.
    EXPECT_EQ(*web.fetch("http://preview.test/oembed"),
        R"({"url":"http://preview.test/oembed","oembed":{"type":"video","title":"T","width":640}})");

    std::string long_page = std::string(600 * 1024, 'p');
    // Marks the last byte within the cap of 524,288, so a cut one byte too early or too late
    // shows.
    long_page[524'287] = 'x';
    web.server->script("GET", "long", typed(200, long_page, "text/html"));
    EXPECT_EQ(web.answer("http://preview.test/long")["html"], long_page.substr(0, 524'288));

    // Characters of one to four bytes and a stray byte, over many chunks of
    // the transfer, cut inside the three-byte one: the same text as decoding
    // the first 512 KiB at once.
    std::string mixed;
    // The piece is 14 bytes long. 37,449 of them fill 524,286 bytes, so the cap falls two bytes
    // into the next one, right after the first byte of the three-byte character.
    while (mixed.size() < 600 * 1024)
        mixed += "a\xe2\x82\xac\xf0\x9f\x98\x80\xc3\xa9\xff\"\\\n";
    web.server->script("GET", "mixed", typed(200, mixed, "text/html; charset=utf-8"));
    const std::string kept = mixed.substr(0, 524'288);
    // Guards the arithmetic above: if the piece or the cap changes, the cut may no longer split a
    // character and the test would lose its point.
    ASSERT_EQ(static_cast<unsigned char>(kept.back()), 0xe2u);
    EXPECT_EQ(web.answer("http://preview.test/mixed")["html"], tavrik_common::unicode::lossy_utf8(kept));

    // A page over the cap is cut and still answered, but a record is refused: this one is valid
    // JSON of 614,402 bytes and fails with the same message as a broken one.
    web.server->script("GET", "long-json", typed(200, "\"" + std::string(600 * 1024, 'j') + "\"", "application/json"));
    EXPECT_EQ(preview_outcome(web.fetch("http://preview.test/long-json")), "Invalid preview metadata");
    web.server->script("GET", "broken-json", typed(200, "{", "application/json"));
    EXPECT_EQ(preview_outcome(web.fetch("http://preview.test/broken-json")), "Invalid preview metadata");
}

TEST(LinkPreviewFetch, AnswersImagesAsDataUrlsWithinTheirCap)
{
    Web web;
    std::string image(4 * 1024 * 1024, '\0');
    // Byte values from 0 to 250 that repeat only every 251 bytes, so a chunk lost or moved in the
    // transfer changes the result. Zero bytes and bytes above 127 are among them.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 131 % 251);
    // Exactly 4 MiB, the largest image allowed. The type is sent in mixed case and must appear in
    // lower case in the data URL.
    web.server->script("GET", "exact.png", typed(200, image, "Image/PNG"));
    const Json answer = web.answer("http://preview.test/exact.png", true);
    EXPECT_EQ(answer["url"], "http://preview.test/exact.png");
    EXPECT_EQ(answer["image"], "data:image/png;base64," + tavrik_common::base64_encode(image));
    EXPECT_EQ(web.server->requests().back().header("Accept"), "image/png,image/jpeg,image/webp,image/gif,image/avif");

    // One byte more is refused, not cut as a page would be.
    web.server->script("GET", "over.png", typed(200, image + "!", "image/png"));
    EXPECT_EQ(preview_outcome(web.fetch("http://preview.test/over.png", true)), "Preview image is too large");

    // Six bytes encode to eight characters without padding. They are no complete picture, so the
    // answer rests on the declared type and not on decoding the image.
    web.server->script("GET", "tiny.gif", typed(200, "GIF89a", "image/gif"));
    EXPECT_EQ(web.answer("http://preview.test/tiny.gif", true)["image"], "data:image/gif;base64,R0lGODlh");
}

// Pages and images have separate lists of types, so a type that is good for one is refused for the
// other, and SVG is refused for both. The status is checked before the type: the 503 reply with an
// HTML type, fetched as an image, is reported as unavailable and not as unsupported.
TEST(LinkPreviewFetch, RefusesStatusesAndTypesOutsideTheLists)
{
    Web web;
    web.server->script("GET", "page", typed(200, "<p/>", "text/html"));
    web.server->script("GET", "png", typed(200, "PNG", "image/png"));
    web.server->script("GET", "svg", typed(200, "<svg/>", "image/svg+xml"));
    web.server->script("GET", "json", typed(200, "{}", "application/json"));
    web.server->script("GET", "untyped", typed(200, "<p/>", ""));
    web.server->script("GET", "odd-type", typed(200, "<p/>", "text/html\x01"));
    web.server->script("GET", "plain", typed(200, "hello", "text/plain"));
    web.server->script("GET", "missing", typed(404, "<p/>", "text/html"));
    web.server->script("GET", "failing", typed(503, "<p/>", "text/html"));
    web.server->script("GET", "missing.png", typed(404, "PNG", "image/png"));
    struct Case {
        std::string path;
        bool image;
        std::string expected;
    };
    const std::vector<Case> cases {
        { "page", true, "Unsupported preview content" },
        { "png", false, "Unsupported preview content" },
        { "svg", true, "Unsupported preview content" },
        { "svg", false, "Unsupported preview content" },
        { "json", true, "Unsupported preview content" },
        { "untyped", false, "Unsupported preview content" },
        { "odd-type", false, "Unsupported preview content" },
        { "plain", false, "Unsupported preview content" },
        { "missing", false, "Preview page is unavailable" },
        { "failing", true, "Preview page is unavailable" },
        { "missing.png", true, "Preview page is unavailable" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(preview_outcome(web.fetch("http://preview.test/" + c.path, c.image)), c.expected)
            << c.path << (c.image ? " as image" : " as page");
}

TEST(LinkPreviewFetch, KeepsToTheDeadline)
{
    Web web;
    // Every lookup costs six seconds of the injected clock: the second hop
    // would start after the twelve.
    auto now = std::make_shared<preview::Seams::Clock::time_point>(preview::Seams::Clock::now());
    // Copied before the seam is replaced, so that the wrapper can pass the lookup on to the
    // original resolver.
    auto resolve = web.seams.resolve;
    web.seams.deadline = std::chrono::milliseconds(12'000);
    // Time moves only when a lookup moves it, so the result does not depend on the speed of the
    // machine.
    web.seams.now = [now] { return *now; };
    web.seams.resolve = [now, resolve](const std::string& host, std::uint16_t port) {
        *now += std::chrono::seconds(6);
        return resolve(host, port);
    };
    web.server->script("GET", "first", redirect(302, "/second"));
    EXPECT_EQ(preview_outcome(web.fetch("http://preview.test/first")), "Preview timed out");
    // The first lookup brings the clock to 6 seconds and its request goes out; the second brings
    // it to 12, and that hop is given up before any request.
    EXPECT_EQ(web.server->requests().size(), 1u);

    // Uses the real clock again, with replies that take ten times the limit of 300 ms. The message
    // tells where the time ran out: while reading the body, or before a response could be loaded.
    Web slow;
    slow.seams.deadline = std::chrono::milliseconds(300);
    slow.server->script("GET", "stall", typed(200, "{\"a\":1}", "application/json").stalled(std::chrono::seconds(3)));
    EXPECT_EQ(preview_outcome(slow.fetch("http://preview.test/stall")), "Preview read failed");
    slow.server->script("GET", "late", typed(200, "{}", "application/json").delayed(std::chrono::seconds(3)));
    EXPECT_EQ(preview_outcome(slow.fetch("http://preview.test/late")), "Preview could not be loaded");
}

TEST(LinkPreviewFetch, ChecksTheCertificateOfAnHttpsPage)
{
    // The test server's certificate is its own, trusted by nobody: the
    // handshake fails before any request is sent.
    Web web;
    web.server = Server::start(Server::Options { .tls = true });
    // The new server listens on its own port, so the address pinned by the constructor no longer
    // fits.
    web.seams.connect_to = "127.0.0.1:" + std::to_string(web.server->port());
    web.server->script("GET", "page", typed(200, "<p/>", "text/html"));
    EXPECT_EQ(preview_outcome(web.fetch("https://preview.test/page")), "Preview could not be loaded");
    EXPECT_TRUE(web.server->requests().empty());
}

TEST(LinkPreviewFetch, StopsReadingAnEndlessBodyAtTheCap)
{
    // One tebibyte, far more than a test could read. The one is widened before the shift, since
    // shifting a plain int by 40 is undefined.
    constexpr std::uint64_t endless = std::uint64_t(1) << 40;
    for (const bool image : { false, true }) {
        // A new server for each round, so that its count of streamed bytes starts afresh.
        Web web;
        web.server->add_stream("endless", endless, image ? "image/webp" : "text/html");
        const auto fetched = web.fetch("http://preview.test/endless", image);
        if (image)
            EXPECT_EQ(preview_outcome(fetched), "Preview image is too large");
        else
            EXPECT_EQ(tavrik_common::parse_json(*fetched).value()["html"], std::string(524'288, 'x'));
        // What the server wrote beyond the cap plus one byte sits in socket
        // buffers; the transfer itself stopped.
        EXPECT_LT(web.server->bytes_streamed(), std::uint64_t(64) << 20) << image;
    }
}

} // namespace
