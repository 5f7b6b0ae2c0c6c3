/*
 * Tests the two checks a release has to pass, manifest() for the signed description and
 * verify_zip() for the archive. Manifest tests write latest.json and latest.sig into a temporary
 * folder and read them back with the test signer's public key, as version 0.1.1. Archive tests
 * need only release.zip and a digest.
 */
#include "tavrik_desktop/update/update.h"

#include "feed.h"
#include "tavrik_testing/temp_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace tavrik_desktop::update {
namespace {

using namespace tavrik_update_testing;

// Right in form, 64 hexadecimal digits, but not the digest of a real file; the manifest tests have
// no archive.
const std::string DIGEST(64, 'a');

class Manifest : public tavrik_testing::TempFolder {
protected:
    Result<std::optional<Release>> check(const std::string& text) const
    {
        // Signs whatever text it is given, malformed or not, so that a test gets past the
        // signature to the check it is about.
        write_signed(root, text);
        return manifest(root, Signer::shared().public_key(), "0.1.1");
    }
};

TEST_F(Manifest, OffersOnlyNewerVersions)
{
    struct Case {
        const char* version;
        bool offered;
    };
    // The running version is 0.1.1. Its own release candidate is older, a beta of the next patch
    // is newer, and build metadata alone is enough to make a version newer.
    for (const Case& c : { Case { "0.1.1", false }, Case { "0.1.0", false }, Case { "0.1.1-rc.1", false },
                           Case { "0.1.2-beta", true }, Case { "0.1.1+build.5", true }, Case { "1.0.0", true } }) {
        auto release = check(manifest_text(c.version, target(), DIGEST));
        ASSERT_TRUE(release) << c.version << ": " << release.error();
        EXPECT_EQ(release->has_value(), c.offered) << c.version;
        if (c.offered) {
            // Compares the whole release, so target and digest must come through unchanged too.
            EXPECT_EQ(**release, (Release { c.version, std::string(target()), DIGEST }));
        }
    }
}

TEST_F(Manifest, RefusesAnySignatureButTheExactOne)
{
    const std::string text = manifest_text("0.1.2", target(), DIGEST);
    const std::string signature = Signer::shared().sign(text);
    // Makes sure that the names of the 383 and 385 byte cases are true and that index 100 below
    // exists.
    ASSERT_EQ(signature.size(), 384u);
    struct Case {
        const char* what;
        std::string json;
        std::string sig;
    };
    std::string flipped = text;
    // One bit is changed in each copy, the smallest possible damage to the text or to the
    // signature.
    flipped[2] ^= 0x20;
    std::string flipped_signature = signature;
    flipped_signature[100] ^= 1;
    for (const Case& c : { Case { "383 bytes", text, signature.substr(1) },
                           Case { "385 bytes", text, signature + '\0' },
                           Case { "changed signature", text, flipped_signature },
                           Case { "changed byte", flipped, signature },
                           Case { "trailing space", text + " ", signature },
                           Case { "empty signature", text, "" } }) {
        write_file(root / "latest.json", c.json);
        write_file(root / "latest.sig", c.sig);
        auto release = manifest(root, Signer::shared().public_key(), "0.1.1");
        ASSERT_FALSE(release) << c.what;
        // Wrong length and wrong content give the same message.
        EXPECT_EQ(release.error().message, "invalid release signature") << c.what;
    }
    // Puts the untouched pair back in the same folder; that it passes shows the refusals came from
    // the changes.
    write_file(root / "latest.sig", signature);
    write_file(root / "latest.json", text);
    EXPECT_TRUE(manifest(root, Signer::shared().public_key(), "0.1.1"));
}

TEST_F(Manifest, ChecksTheFormOnlyAfterTheSignature)
{
    const std::string t(target());
    struct Case {
        std::string json;
        // Empty: a parser's error of kind invalid data.
        std::string message;
    };
    // Has to differ from the target of this build: an aarch64 build takes the x86_64 name, and
    // other builds take the aarch64 one.
    const std::string other_target = t == "linux-aarch64" ? "linux-x86_64" : "linux-aarch64";
    // Each text is correctly signed, so the refusal can only come from its form. Well-formed JSON
    // with a foreign target or a bad digest gets the fixed message; bad versions, missing, doubled
    // or mistyped members and broken JSON are told by their error kind.
    for (const Case& c : {
             Case { manifest_text("0.1.2", other_target, DIGEST), "invalid desktop release" },
             Case { manifest_text("0.1.2", "windows-x86_64", DIGEST), "invalid desktop release" },
             Case { manifest_text("0.1.2", t, std::string(63, 'a')), "invalid desktop release" },
             Case { manifest_text("0.1.2", t, std::string(65, 'a')), "invalid desktop release" },
             Case { manifest_text("0.1.2", t, std::string(63, 'a').append("g")), "invalid desktop release" },
             Case { manifest_text("v0.1.2", t, DIGEST), "" },
             Case { manifest_text(" 0.1.2", t, DIGEST), "" },
             Case { "{\"version\": \"0.1.2\", \"target\": \"" + t + "\"}", "" },
             Case { "{\"version\": \"0.1.2\", \"version\": \"0.1.3\", \"target\": \"" + t + "\", \"sha256\": \"" + DIGEST
                        + "\"}",
                    "" },
             Case { "{\"version\": 2, \"target\": \"" + t + "\", \"sha256\": \"" + DIGEST + "\"}", "" },
             Case { "[\"0.1.2\"]", "" },
             Case { "{\"version\": \"0.1.2\"", "" },
         }) {
        auto release = check(c.json);
        ASSERT_FALSE(release) << c.json;
        if (c.message.empty())
            EXPECT_EQ(release.error().kind, tavrik_common::ErrorKind::InvalidData) << c.json << ": " << release.error();
        else
            EXPECT_EQ(release.error().message, c.message) << c.json;
    }
}

TEST_F(Manifest, IgnoresExtraMembersAndAcceptsUpperCaseDigits)
{
    const std::string upper(64, 'F');
    auto release = check("{\"notes\": \"x\", \"version\": \"0.1.2\", \"target\": \"" + std::string(target())
                         + "\", \"size\": 3, \"sha256\": \"" + upper + "\"}");
    ASSERT_TRUE(release) << release.error();
    ASSERT_TRUE(*release);
    // The digest is handed on as written, not turned into lower case, which is why verify_zip has
    // to accept either case.
    EXPECT_EQ((*release)->sha256, upper);
}

TEST_F(Manifest, ABadKeyOrAMissingFileIsAnError)
{
    write_signed(root, manifest_text("0.1.2", target(), DIGEST));
    // The files are good here, so only the key can be at fault: first one with a broken body, then
    // an empty one.
    EXPECT_FALSE(manifest(root, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", "0.1.1"));
    EXPECT_FALSE(manifest(root, "", "0.1.1"));
    // Only the signature goes. The error must be NotFound, so that a missing file can be told from
    // a wrong signature.
    std::filesystem::remove(root / "latest.sig");
    auto missing = manifest(root, Signer::shared().public_key(), "0.1.1");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, tavrik_common::ErrorKind::NotFound);
}

class VerifyZip : public tavrik_testing::TempFolder {};

TEST_F(VerifyZip, ComparesTheDigestInEitherCase)
{
    write_file(root / "release.zip", "archive bytes");
    const std::string digest = sha256_hex_of_file(root / "release.zip");
    std::string upper = digest;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(verify_zip(root, digest));
    EXPECT_TRUE(verify_zip(root, upper));
    std::string other = digest;
    // Changes one digit and makes sure it really differs: a 0 becomes 1, anything else becomes 0.
    other[10] = other[10] == '0' ? '1' : '0';
    auto mismatch = verify_zip(root, other);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().message, "release checksum mismatch");
    // A folder that doesn't exist has no archive to read, which is a failure too.
    EXPECT_FALSE(verify_zip(root / "nowhere", digest));
}

TEST_F(VerifyZip, AnArchiveOverTheLimitIsAMismatch)
{
    // Sparse: no disk is used for the zeros.
    write_file(root / "release.zip", "");
    // One byte over the limit. It is reported with the message of a wrong digest, so callers see a
    // single kind of failure.
    std::filesystem::resize_file(root / "release.zip", RELEASE_LIMIT + 1);
    auto over = verify_zip(root, std::string(64, '0'));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "release checksum mismatch");
}

} // namespace
} // namespace tavrik_desktop::update
