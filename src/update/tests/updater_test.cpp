/*
 * Runs the updater in a temporary folder, with a map of file names acting as the feed and a log of
 * what was asked for. offer puts a signed release on that feed for fetch to stage, while stage
 * writes the staged folder directly, so that apply can be tested without a fetch. The tests then
 * look at what is left on disk: the cache, the ready folder and the files beside the executable.
 * An Updater holds the lock of its cache while it lives, so a test has to let one go before it can
 * prepare another for the same executable.
 */
#include "tavrik_desktop/update/update.h"

#include "feed.h"
#include "tavrik_testing/temp_folder.h"

#include "tavrik_common/digest.h"
#include "tavrik_platform/fault_injection.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

namespace tavrik_desktop::update {
namespace {

using namespace tavrik_update_testing;
using namespace std::chrono_literals;
using tavrik_platform::FaultPoint;
using tavrik_platform::ScopedFault;

const std::string OLD_PROGRAM = "#!/bin/sh\necho old\n";
// The crc case below looks for "echo new" in the archive, so this text and that search belong
// together.
const std::string NEW_PROGRAM = "#!/bin/sh\necho new\n";

// What the fake downloader does for one name: an error, when set, wins over the bytes.
struct Served {
    std::string bytes {};
    std::optional<Error> error {};
};

class UpdaterTest : public tavrik_testing::TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        executable = root / "bin" / "tavrik-desktop";
        write(executable, OLD_PROGRAM);
        // Differs from the 0755 that apply must leave, so the test can tell a set mode from a kept
        // one.
        std::filesystem::permissions(executable, std::filesystem::perms(0700));
        settings.feed = "https://feed.test";
        settings.public_key = Signer::shared().public_key();
        settings.version = "0.1.1";
        settings.executable = executable;
        settings.data_home = root / "data";
        // Captures the fixture, so it sees what the feed holds when called, including offers made
        // after SetUp.
        settings.downloader = [this](std::string_view remote, const std::filesystem::path& to, std::uint64_t) {
            requested.emplace_back(remote);
            auto found = feed.find(std::string(remote));
            if (found == feed.end())
                return VoidResult(tavrik_common::make_error(tavrik_common::ErrorKind::Other, "curl failed"));
            if (found->second.error)
                return VoidResult(*found->second.error);
            write_file(to, found->second.bytes);
            return VoidResult();
        };
    }

    // Throws instead of asserting, because gtest's ASSERT macros work only in functions that
    // return void. An empty result, as when the lock is held, throws too.
    Updater prepared()
    {
        auto updater = prepare(settings);
        if (!updater || !*updater)
            throw std::runtime_error("no updater");
        return std::move(**updater);
    }

    // A release archive and its signed manifest, on the fake feed.
    void offer(const std::string& version, const std::vector<ZipEntry>& entries)
    {
        // The archive comes first because the manifest carries its digest. All three names are
        // assigned anew, which also undoes what an earlier case spoiled.
        write_zip(root / "made.zip", entries);
        feed[version + ".zip"] = Served { read(root / "made.zip") };
        const std::string manifest = manifest_text(version, target(), sha256_hex_of_file(root / "made.zip"));
        feed["latest.json"] = Served { manifest };
        feed["latest.sig"] = Served { Signer::shared().sign(manifest) };
    }

    // Stages as fetch does, into "ready".
    std::filesystem::path stage(const std::string& version, const std::vector<ZipEntry>& entries)
    {
        const auto ready = cache() / "ready";
        write_zip(ready / "release.zip", entries);
        write_signed(ready, manifest_text(version, target(), sha256_hex_of_file(ready / "release.zip")));
        return ready;
    }

    std::filesystem::path cache() const
    {
        // Follows the fixture's executable, not settings.executable; the last part is the digest
        // of its path, which keeps installations apart.
        return root / "data" / "app.tavrik.Tavrik" / "updates" / tavrik_common::sha256_hex(executable.native());
    }

    static ino_t inode(const std::filesystem::path& path)
    {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_ino;
    }

    std::set<std::string> beside_executable() const { return names_in(executable.parent_path()); }

    std::filesystem::path executable;
    FeedSettings settings;
    std::map<std::string, Served> feed;
    std::vector<std::string> requested;
};

TEST_F(UpdaterTest, PrepareMakesTheCacheAndHoldsItsLock)
{
    {
        // The block ends this updater's life and with it the lock, so the prepare after it
        // succeeds.
        Updater updater = prepared();
        EXPECT_EQ(updater.cache_folder(), cache());
        EXPECT_EQ(updater.executable(), executable);
        EXPECT_EQ(names_in(cache()), (std::set<std::string> { "lock" }));
        EXPECT_FALSE(updater.has_staged());
        // Held: a second one (another process's, as far as flock knows) gets nothing.
        auto second = prepare(settings);
        ASSERT_TRUE(second) << second.error();
        EXPECT_FALSE(*second);
    }
    auto again = prepare(settings);
    ASSERT_TRUE(again);
    EXPECT_TRUE(*again);
}

TEST_F(UpdaterTest, EachInstallationHasItsOwnCache)
{
    Updater first = prepared();
    settings.executable = root / "elsewhere" / "tavrik-desktop";
    write(settings.executable, OLD_PROGRAM);
    // Prepared while the first still holds its lock, which works only because each cache has a
    // lock file of its own.
    Updater second = prepared();
    EXPECT_NE(first.cache_folder(), second.cache_folder());
    EXPECT_EQ(first.cache_folder().parent_path(), second.cache_folder().parent_path());
}

TEST_F(UpdaterTest, PrepareWithoutAFeedTouchesNothing)
{
    settings.feed.clear();
    auto updater = prepare(settings);
    ASSERT_TRUE(updater);
    EXPECT_FALSE(*updater);
    EXPECT_FALSE(std::filesystem::exists(root / "data"));
}

TEST_F(UpdaterTest, PrepareErrors)
{
    // No data folder at all.
    settings.data_home.clear();
    // Copied, since the pointers from getenv may not outlive the changes to the environment below.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const std::string xdg_value = xdg ? xdg : "";
    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    // The result is checked only after the variables are back, because a failing ASSERT returns
    // and would leave them unset for later tests.
    auto missing = prepare(settings);
    ::setenv("HOME", home.c_str(), 1);
    if (xdg)
        ::setenv("XDG_DATA_HOME", xdg_value.c_str(), 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "missing cache");

    // A lock that cannot be opened.
    settings.data_home = root / "data";
    std::filesystem::create_directories(cache() / "lock");
    auto unopenable = prepare(settings);
    EXPECT_FALSE(unopenable);
}

TEST_F(UpdaterTest, FetchStagesANewerRelease)
{
    offer("0.1.2", { { "tavrik-desktop", NEW_PROGRAM } });
    // What an interrupted check leaves behind; fetch has to clear it as well as its own work
    // folder.
    write(cache() / "downloading" / "check-old" / "latest.json", "left behind");
    auto version = prepared().fetch();
    ASSERT_TRUE(version) << version.error();
    EXPECT_EQ(*version, std::optional<std::string>("0.1.2"));
    EXPECT_EQ(names_in(cache()), (std::set<std::string> { "downloading", "lock", "ready" }));
    EXPECT_TRUE(names_in(cache() / "downloading").empty());
    EXPECT_EQ(names_in(cache() / "ready"), (std::set<std::string> { "latest.json", "latest.sig", "release.zip" }));
    // The manifest has to come before the archive, as the archive's name is made from the version
    // in it.
    EXPECT_EQ(requested, (std::vector<std::string> { "latest.json", "latest.sig", "0.1.2.zip" }));
    // The lock went with the updater.
    EXPECT_TRUE(prepared().has_staged());
}

TEST_F(UpdaterTest, FetchOfNothingNewerDownloadsNoArchive)
{
    // The same version as settings.version, so equal must count as not newer.
    offer("0.1.1", { { "tavrik-desktop", NEW_PROGRAM } });
    auto version = prepared().fetch();
    ASSERT_TRUE(version) << version.error();
    EXPECT_FALSE(*version);
    EXPECT_EQ(requested, (std::vector<std::string> { "latest.json", "latest.sig" }));
    EXPECT_TRUE(names_in(cache() / "downloading").empty());
    EXPECT_FALSE(std::filesystem::exists(cache() / "ready"));
}

TEST_F(UpdaterTest, AFailedFetchStagesNothing)
{
    const Error refused = tavrik_common::make_error(tavrik_common::ErrorKind::Other, "curl failed");
    struct Case {
        const char* what;
        std::function<void(std::map<std::string, Served>&)> spoil;
        std::string message;
    };
    for (const Case& c : {
             // Flipping one bit breaks the signature itself. The extra byte on the archive leaves
             // the manifest and its signature valid, so that case gets as far as the checksum.
             Case { "manifest download", [&](auto& f) { f["latest.json"].error = refused; }, "curl failed" },
             Case { "signature download", [&](auto& f) { f["latest.sig"].error = refused; }, "curl failed" },
             Case { "archive download", [&](auto& f) { f["0.1.2.zip"].error = refused; }, "curl failed" },
             Case { "bad signature", [](auto& f) { f["latest.sig"].bytes[7] ^= 1; }, "invalid release signature" },
             Case { "other archive", [](auto& f) { f["0.1.2.zip"].bytes += "x"; }, "release checksum mismatch" },
         }) {
        offer("0.1.2", { { "tavrik-desktop", NEW_PROGRAM } });
        c.spoil(feed);
        auto version = prepared().fetch();
        ASSERT_FALSE(version) << c.what;
        EXPECT_EQ(version.error().message, c.message) << c.what;
        EXPECT_TRUE(std::filesystem::is_directory(cache() / "downloading")) << c.what;
        EXPECT_TRUE(names_in(cache() / "downloading").empty()) << c.what;
        EXPECT_FALSE(std::filesystem::exists(cache() / "ready")) << c.what;
    }
}

TEST_F(UpdaterTest, AnUpperCaseDigestStillMatches)
{
    offer("0.1.2", { { "tavrik-desktop", NEW_PROGRAM } });
    std::string manifest = feed["latest.json"].bytes;
    const std::string lower = sha256_hex_of_file(root / "made.zip");
    std::string upper = lower;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The signature covers the exact text, so the changed manifest is signed again below;
    // otherwise the fetch would fail on the signature and say nothing about the digest's case.
    manifest.replace(manifest.find(lower), lower.size(), upper);
    feed["latest.json"] = Served { manifest };
    feed["latest.sig"] = Served { Signer::shared().sign(manifest) };
    auto version = prepared().fetch();
    ASSERT_TRUE(version) << version.error();
    EXPECT_TRUE(*version);
}

TEST_F(UpdaterTest, RaisingTheAbortFlagEndsAStalledCheckAtOnce)
{
    static const Certificate certificate = make_certificate();
    FeedServer server(certificate);
    // Sends no answer, so the abort flag is what has to end the fetch within the second checked
    // below.
    server.route("latest.json", Route { .stall = true });
    write_file(root / "trusted.pem", certificate.certificate);
    settings.feed = server.address();
    settings.trusted_certificates = root / "trusted.pem";
    settings.downloader = nullptr;
    Updater updater = prepared();
    std::chrono::steady_clock::time_point raised;
    std::thread quitting([&raised] {
        std::this_thread::sleep_for(300ms);
        raised = std::chrono::steady_clock::now();
        abort_transfers();
    });
    auto version = std::move(updater).fetch();
    // Measured from the moment the flag went up, so the 300 ms before it do not count.
    const auto took = std::chrono::steady_clock::now() - raised;
    quitting.join();
    // The flag belongs to no single updater, so it is lowered before an assertion can leave the
    // test; left up, it would reach later transfers.
    allow_transfers();
    ASSERT_FALSE(version);
    EXPECT_LT(took, 1s);
    EXPECT_TRUE(names_in(cache() / "downloading").empty());
    EXPECT_FALSE(std::filesystem::exists(cache() / "ready"));
}

TEST_F(UpdaterTest, ApplyReplacesTheExecutable)
{
    for (Compression compression : { Compression::Store, Compression::Deflate }) {
        write(executable, OLD_PROGRAM);
        std::filesystem::permissions(executable, std::filesystem::perms(0700));
        // A leftover of an install that was killed.
        write(executable.parent_path() / ".tavrik-desktop.new-AbC123", "half");
        stage("0.1.2", { { "tavrik-desktop", NEW_PROGRAM, compression }, { "README", "other entries stay out" } });
        // A new inode shows that a new file took the name. Writing into the old file would have
        // kept the number and exposed a half-written program.
        const ino_t before = inode(executable);
        Updater updater = prepared();
        auto applied = updater.apply();
        ASSERT_TRUE(applied) << applied.error();
        EXPECT_TRUE(*applied);
        EXPECT_EQ(read(executable), NEW_PROGRAM);
        EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(executable).permissions()), 0755u);
        EXPECT_NE(inode(executable), before);
        EXPECT_EQ(beside_executable(), (std::set<std::string> { "tavrik-desktop" }));
        EXPECT_FALSE(std::filesystem::exists(cache() / "ready"));
    }
}

TEST_F(UpdaterTest, ApplyOfARefusedReleaseLeavesTheExecutable)
{
    struct Case {
        const char* what;
        std::string version;
        std::vector<ZipEntry> entries;
        std::function<void(const std::filesystem::path&)> spoil;
        // Empty: not newer, false.
        std::string message;
    };
    // One space after the JSON changes nothing in its meaning, but the signature covers bytes, not
    // values.
    auto changed_manifest = [](const std::filesystem::path& ready) {
        std::string text = read_file(ready / "latest.json");
        write_file(ready / "latest.json", text + " ");
    };
    auto crc = [](const std::filesystem::path& ready) {
        // Stored: the entry's bytes stand in the archive as they are.
        std::string zip = read_file(ready / "release.zip");
        // "echo " is 5 characters long, so this turns the n of new into N. The digest and
        // signature are then made anew, which lets the archive pass both checks and fail only on
        // the zip's own CRC.
        zip[zip.find("echo new") + 5] = 'N';
        write_file(ready / "release.zip", zip);
        write_signed(ready, manifest_text("0.1.2", target(), sha256_hex_of_file(ready / "release.zip")));
    };
    auto other_archive = [](const std::filesystem::path& ready) { write_file(ready / "release.zip", "not this one"); };
    const std::vector<ZipEntry> good { { "tavrik-desktop", NEW_PROGRAM, Compression::Store } };
    for (const Case& c : {
             // 0.1.1 equals the installed version. In the folder case the program is in the
             // archive, but under bin/, and that name does not count as tavrik-desktop.
             Case { "not newer", "0.1.1", good, nullptr, "" },
             Case { "changed manifest", "0.1.2", good, changed_manifest, "invalid release signature" },
             Case { "other archive", "0.1.2", good, other_archive, "release checksum mismatch" },
             Case { "entry in a folder", "0.1.2", { { "bin/tavrik-desktop", NEW_PROGRAM } }, nullptr, "No such file" },
             Case { "crc", "0.1.2", good, crc, "CRC error" },
         }) {
        const auto ready = stage(c.version, c.entries);
        if (c.spoil)
            c.spoil(ready);
        Updater updater = prepared();
        auto applied = updater.apply();
        if (c.message.empty()) {
            ASSERT_TRUE(applied) << c.what << ": " << applied.error();
            EXPECT_FALSE(*applied) << c.what;
        } else {
            ASSERT_FALSE(applied) << c.what;
            EXPECT_EQ(applied.error().message, c.message) << c.what;
        }
        EXPECT_EQ(read(executable), OLD_PROGRAM) << c.what;
        EXPECT_EQ(beside_executable(), (std::set<std::string> { "tavrik-desktop" })) << c.what;
        // A refused release is removed too, so the next start does not stumble over it again.
        EXPECT_FALSE(std::filesystem::exists(ready)) << c.what;
    }
}

TEST_F(UpdaterTest, ApplyFailuresWhileWritingLeaveTheExecutable)
{
    for (FaultPoint point : { FaultPoint::Write, FaultPoint::Sync, FaultPoint::Rename }) {
        stage("0.1.2", { { "tavrik-desktop", NEW_PROGRAM } });
        Updater updater = prepared();
        // Set after prepared, so that the fault meets only what apply does.
        ScopedFault fault(point, ENOSPC);
        auto applied = updater.apply();
        ASSERT_FALSE(applied) << static_cast<int>(point);
        EXPECT_EQ(read(executable), OLD_PROGRAM);
        EXPECT_EQ(beside_executable(), (std::set<std::string> { "tavrik-desktop" }));
        EXPECT_FALSE(std::filesystem::exists(cache() / "ready"));
    }
}

TEST_F(UpdaterTest, AnUnremovableReadyFailsEvenAfterAReplacement)
{
    stage("0.1.2", { { "tavrik-desktop", NEW_PROGRAM } });
    Updater updater = prepared();
    ScopedFault fault(FaultPoint::Remove, EACCES);
    auto applied = updater.apply();
    // The replacement has happened, yet apply reports failure: an error from it does not prove
    // that the old program is still in place.
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().kind, tavrik_common::ErrorKind::PermissionDenied);
    EXPECT_EQ(read(executable), NEW_PROGRAM);
}

TEST_F(UpdaterTest, TheEntrySizeLimitHoldsBeforeAnythingIsWritten)
{
    {
        // Zeros deflate to very little, so the archive stays small while its entry is one byte
        // over the limit.
        stage("0.1.2", { { "tavrik-desktop", "", Compression::Deflate, RELEASE_LIMIT + 1 } });
        Updater updater = prepared();
        int creations = 0;
        // Returning 0 injects no fault; the hook only counts. No creation at all means the size
        // was checked before a temporary file was made.
        ScopedFault watch(FaultPoint::Create, [&creations] {
            ++creations;
            return 0;
        });
        auto applied = updater.apply();
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().message, "executable exceeds size limit");
        EXPECT_EQ(creations, 0);
        EXPECT_EQ(read(executable), OLD_PROGRAM);
    }
    // Exactly the limit passes: the entry is written. A full disk after the
    // first pieces keeps the test from writing 512 MiB.
    stage("0.1.2", { { "tavrik-desktop", "", Compression::Deflate, RELEASE_LIMIT } });
    Updater updater = prepared();
    int writes = 0;
    // Writes 1 to 8 pass and the ninth fails with ENOSPC, so a count of 9 also shows that the
    // failed write was not tried again.
    ScopedFault full(FaultPoint::Write, [&writes] { return ++writes > 8 ? ENOSPC : 0; });
    auto applied = updater.apply();
    ASSERT_FALSE(applied);
    // A disk error and not the size message shows that the limit itself is accepted.
    EXPECT_EQ(applied.error(), Error::from_errno(ENOSPC));
    EXPECT_EQ(writes, 9);
    EXPECT_EQ(read(executable), OLD_PROGRAM);
    EXPECT_EQ(beside_executable(), (std::set<std::string> { "tavrik-desktop" }));
}

} // namespace
} // namespace tavrik_desktop::update
