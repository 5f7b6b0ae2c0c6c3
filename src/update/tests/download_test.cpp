/*
 * Tests download() against a FeedServer whose routes set the status, body and timing of each
 * answer. The fixture trusts that server's certificate and gives one output path to the tests,
 * which check the returned error and also that a failed download leaves no file behind.
 */
#include "tavrik_desktop/update/update.h"

#include "feed.h"
#include "tavrik_testing/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tavrik_desktop::update {
namespace {

using namespace tavrik_update_testing;
using namespace std::chrono_literals;

class Download : public tavrik_testing::TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        // Static, so the certificate is generated once per test process, while the server is new
        // for each test.
        static const Certificate certificate = make_certificate();
        server = std::make_unique<FeedServer>(certificate);
        write_file(root / "trusted.pem", certificate.certificate);
        settings.feed = server->address();
        settings.trusted_certificates = root / "trusted.pem";
        settings.total_timeout = 10s;
    }

    VoidResult get(std::string_view name, std::uint64_t limit = MANIFEST_LIMIT)
    {
        return download(settings, name, root / "out", limit);
    }

    std::unique_ptr<FeedServer> server;
    FeedSettings settings;
};

TEST_F(Download, AcceptsUpToTheLimitWithAndWithoutALength)
{
    for (bool announced : { true, false }) {
        // The limit is inclusive: a body of exactly MANIFEST_LIMIT bytes passes and one byte more
        // fails, whether or not the length was announced.
        const std::string exact(MANIFEST_LIMIT, 'e');
        server->route("exact", Route { .body = exact, .announce_length = announced });
        server->route("over", Route { .body = exact + "!", .announce_length = announced });
        auto got = get("exact");
        ASSERT_TRUE(got) << announced << ": " << got.error();
        EXPECT_EQ(read(root / "out"), exact);
        // download() doesn't replace an existing file, so the output has to go before the next
        // request.
        std::filesystem::remove(root / "out");

        auto over = get("over");
        ASSERT_FALSE(over) << announced;
        EXPECT_EQ(over.error().message, "release file too large") << announced;
        EXPECT_FALSE(std::filesystem::exists(root / "out")) << announced;
    }
}

TEST_F(Download, AnUnannouncedHugeBodyStopsAtTheLimit)
{
    // 64 MiB, or 67108864 bytes, with no length announced, so the client can only notice the
    // excess while receiving.
    const std::uint64_t huge = 64ull << 20;
    server->route("latest.json", Route { .announce_length = false, .streamed = huge });
    auto got = get("latest.json");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "release file too large");
    EXPECT_FALSE(std::filesystem::exists(root / "out"));
    // Waits for the server's own account. Its failed write shows that the client hung up, and the
    // bound of a quarter, 16 MiB, leaves room for data already sitting in socket buffers.
    const auto sent = server->wait_sent("latest.json");
    EXPECT_TRUE(sent.finished);
    EXPECT_TRUE(sent.write_failed);
    EXPECT_LT(sent.bytes, huge / 4);
}

TEST_F(Download, RefusesWhatIsNotAPlainHttpsAnswerFromATrustedServer)
{
    server->route("moved", Route { .status = 302, .body = "", .location = server->address() + "/elsewhere" });
    server->route("error", Route { .status = 500, .body = "oops" });
    server->route("fine", Route { .body = "fine" });
    struct Case {
        const char* what;
        std::string name;
        FeedSettings settings;
    };
    FeedSettings plain = settings;
    // Dropping the five characters of "https" leaves "://" and the address, so only the scheme
    // changes.
    plain.feed = "http" + settings.feed.substr(5);
    FeedSettings untrusted = settings;
    // A second certificate, valid in form but not the server's, becomes the only trusted one.
    const Certificate stranger = make_certificate();
    write_file(root / "stranger.pem", stranger.certificate);
    untrusted.trusted_certificates = root / "stranger.pem";
    for (const Case& c : { Case { "404", "missing", settings }, Case { "302", "moved", settings },
                           Case { "500", "error", settings }, Case { "http://", "fine", plain },
                           Case { "untrusted certificate", "fine", untrusted } }) {
        auto got = download(c.settings, c.name, root / "out", MANIFEST_LIMIT);
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error().message, "curl failed") << c.what;
        EXPECT_FALSE(std::filesystem::exists(root / "out")) << c.what;
    }
    // The control: with the proper settings the same route works, so the last two refusals came
    // from the settings and not from the route.
    EXPECT_TRUE(get("fine"));
}

TEST_F(Download, AStalledServerFailsAfterTheTotalTimeOut)
{
    server->route("latest.json", Route { .stall = true });
    settings.total_timeout = 300ms;
    const auto start = std::chrono::steady_clock::now();
    auto got = get("latest.json");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "curl failed");
    // Ten times the time-out leaves room for a slow machine, yet stays well below the fixture's
    // usual 10 seconds.
    EXPECT_LT(took, 3s);
    EXPECT_FALSE(std::filesystem::exists(root / "out"));
}

TEST_F(Download, NeverReplacesAFile)
{
    server->route("fine", Route { .body = "fine" });
    write_file(root / "out", "mine");
    // Both halves matter: the call must fail, and the file that was there must keep its contents.
    EXPECT_FALSE(get("fine"));
    EXPECT_EQ(read(root / "out"), "mine");
}

} // namespace
} // namespace tavrik_desktop::update
