/*
 * Checks random identifiers, SHA-256, base64, SipHash and the reading of UUID text. Digests are
 * compared with known vectors or with OpenSSL, and then with themselves when the same bytes arrive
 * in pieces. The two hashers end differently: finish starts the SHA-256 one over but leaves the
 * SipHash one as it was. Base64 has two decoders, of which the strict one takes padded text of the
 * standard alphabet.
 */
#include "tavrik_common/digest.h"
#include "tavrik_common/random.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <regex>
#include <set>

using namespace tavrik_common;

TEST(Random, IdentifierForms)
{
    // The third group begins with 4, the version, and the fourth with 8, 9, a or b, which are the
    // hex digits whose top two bits are 10.
    std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::regex doc("^doc_[0-9a-f]{32}$");
    std::regex alnum("^[A-Za-z0-9]{6}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto u = uuid_v4();
        EXPECT_TRUE(std::regex_match(u, uuid)) << u;
        auto id = new_identifier("doc_");
        EXPECT_TRUE(std::regex_match(id, doc)) << id;
        EXPECT_TRUE(seen.insert(id).second);
        EXPECT_TRUE(std::regex_match(random_alphanumeric(6), alnum));
    }
}

TEST(Random, UuidFillSetsVersionBitsOnEveryUuid)
{
    std::vector<std::array<std::uint8_t, 16>> uuids(5000);
    // The fill covers the whole vector in one call, so the loop looks at each entry for its
    // version and variant bits and for a repeat.
    uuid_v4_fill(uuids);
    std::set<std::string> seen;
    for (const auto& bytes : uuids) {
        EXPECT_EQ(bytes[6] >> 4, 4);
        EXPECT_EQ(bytes[8] >> 6, 2);
        EXPECT_TRUE(seen.insert(to_hex(bytes)).second);
    }
}

TEST(Random, HexDigits)
{
    const std::uint8_t bytes[] = { 0x00, 0x0f, 0xa5, 0xff };
    EXPECT_EQ(to_hex(bytes), "000fa5ff");
    EXPECT_EQ(to_hex({}), "");
    std::string out = "blk_";
    // The digits go after what the string already holds, and leading zeros are kept: 0x00 gives
    // "00".
    append_hex(out, bytes);
    EXPECT_EQ(out, "blk_000fa5ff");
}

TEST(Digest, Sha256AndBase64)
{
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    struct Case {
        const char* bytes;
        const char* standard;
        const char* url;
    };
    // The URL form drops the padding and replaces "+" and "/". The bytes fb ff split into the
    // six-bit groups 62, 63 and 60, which are "+/8" in one alphabet and "-_8" in the other.
    const Case cases[] = {
        { "", "", "" },
        { "f", "Zg==", "Zg" },
        { "fo", "Zm8=", "Zm8" },
        { "foo", "Zm9v", "Zm9v" },
        { "\xfb\xff", "+/8=", "-_8" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.bytes), c.standard);
        EXPECT_EQ(base64url_encode(c.bytes), c.url);
        EXPECT_EQ(base64_decode(c.standard).value(), c.bytes);
        EXPECT_EQ(base64_decode(c.url, Base64Alphabet::UrlSafe).value(), c.bytes);
    }
    EXPECT_FALSE(base64_decode("Zm9v!"));
    // One character carries six bits, too few for a byte.
    EXPECT_FALSE(base64_decode("Z"));
    EXPECT_FALSE(base64_decode("Zh==")); // non-zero leftover bits
}

TEST(Digest, StreamedSha256EqualsTheWholeTextAtEverySplit)
{
    // Long enough to cross the 64-byte block size, with pieces that end
    // inside a block, on its edge and past it.
    std::string text;
    // The cast keeps the low eight bits, so the bytes run through the whole range, zero included.
    for (int i = 0; i < 300; ++i)
        text.push_back(static_cast<char>(i * 7));
    const auto whole = sha256(text);
    for (std::size_t first : { 0, 1, 63, 64, 65, 128, 299, 300 }) {
        Sha256 hasher;
        hasher.update(std::string_view(text).substr(0, first));
        // An empty piece must not change the digest, wherever it falls between the others.
        hasher.update({});
        hasher.update(std::string_view(text).substr(first));
        EXPECT_EQ(hasher.finish(), whole) << "split at " << first;
    }

    // finish() starts over: the next digest is of the new pieces alone.
    Sha256 hasher;
    hasher.update("ab");
    hasher.update("c");
    EXPECT_EQ(to_hex(hasher.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Nothing was added since the last finish, so this is the digest of empty text.
    EXPECT_EQ(to_hex(hasher.finish()), sha256_hex(""));
}

namespace {

// The key bytes 00 to 0f as two little-endian numbers: byte 00 is the lowest of the first and 08
// the lowest of the second.
constexpr std::uint64_t REFERENCE_KEY0 = 0x0706050403020100ULL;
constexpr std::uint64_t REFERENCE_KEY1 = 0x0f0e0d0c0b0a0908ULL;

// Gives the bytes 0, 1, 2 and so on, the message form that the reference vectors use.
std::string counting_bytes(std::size_t length)
{
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i)
        bytes.push_back(static_cast<char>(i));
    return bytes;
}

// OpenSSL's SipHash MAC with the given rounds, 8 bytes, read little-endian.
std::uint64_t openssl_siphash(std::string_view bytes, const unsigned char (&key)[16], unsigned c, unsigned d)
{
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    EVP_MAC_CTX* context = EVP_MAC_CTX_new(mac);
    std::size_t size = 8;
    // The parameters hold the addresses of size, c and d, so these must live until EVP_MAC_init
    // has read them.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_size_t("size", &size),
        OSSL_PARAM_construct_uint("c-rounds", &c),
        OSSL_PARAM_construct_uint("d-rounds", &d),
        OSSL_PARAM_construct_end(),
    };
    EXPECT_EQ(EVP_MAC_init(context, key, sizeof key, params), 1);
    EXPECT_EQ(EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), 1);
    unsigned char out[8] = {};
    std::size_t written = 0;
    EXPECT_EQ(EVP_MAC_final(context, out, &written, sizeof out), 1);
    EXPECT_EQ(written, 8u);
    EVP_MAC_CTX_free(context);
    EVP_MAC_free(mac);
    std::uint64_t value = 0;
    // Going from the last byte to the first leaves out[0] in the lowest eight bits, which is the
    // little-endian reading.
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | out[i];
    return value;
}

} // namespace

TEST(Digest, SipHash24MatchesTheReferenceVectors)
{
    // The reference implementation's vectors: key 00..0f, message 00..n-1.
    const std::pair<std::size_t, std::uint64_t> vectors[] = {
        { 0, 0x726fdb47dd0e0e31ULL },
        { 1, 0x74f839c593dc67fdULL },
        { 2, 0x0d6c8009d9a94f5aULL },
        { 3, 0x85676696d7fb7e2dULL },
        { 15, 0xa129ca6149be45e5ULL },
        { 63, 0x958a324ceb064572ULL },
    };
    for (const auto& [length, expected] : vectors) {
        // The first two arguments are the rounds for each message word and the rounds at the end,
        // then come the two halves of the key.
        SipHash hasher(2, 4, REFERENCE_KEY0, REFERENCE_KEY1);
        hasher.update(counting_bytes(length));
        EXPECT_EQ(hasher.finish(), expected) << "length " << length;
    }
}

TEST(Digest, SipHash13MatchesOpenSsl)
{
    const unsigned char zero_key[16] = {};
    for (std::size_t length = 0; length <= 40; ++length) {
        // Up to two bytes of ff are added, so a length of 5 gives 7 bytes. They have the top bit
        // set and would show a char that was widened with its sign. Over the loop every remainder
        // modulo the 8-byte word occurs.
        const std::string bytes = counting_bytes(length) + std::string(length % 3, '\xff');
        auto hasher = siphash13();
        hasher.update(bytes);
        EXPECT_EQ(hasher.finish(), openssl_siphash(bytes, zero_key, 1, 3)) << "length " << bytes.size();
    }
}

TEST(Digest, SipHashFedInPiecesEqualsTheWholeText)
{
    // 37 bytes are four full words and five left over, so the splits fall inside words, on their
    // edges and in the tail.
    const std::string text = counting_bytes(37);
    auto whole = siphash13();
    whole.update(text);
    for (std::size_t split = 0; split <= text.size(); ++split) {
        auto pieces = siphash13();
        pieces.update(std::string_view(text).substr(0, split));
        pieces.update(std::string_view(text).substr(split));
        // Calling whole.finish() in every round works because finish does not alter the hasher.
        EXPECT_EQ(pieces.finish(), whole.finish()) << "split " << split;
    }
    // finish leaves the hasher as it was.
    auto again = siphash13();
    again.update(text);
    const auto first = again.finish();
    EXPECT_EQ(again.finish(), first);
}

TEST(Uuid, TextFormsAreRead)
{
    const std::array<std::uint8_t, 16> expected { 0x0f, 0x8f, 0xad, 0x5b, 0xd9, 0xcb, 0x46, 0x9f, 0xa1, 0x65, 0x70, 0x86,
        0x77, 0x28, 0x95, 0x0e };
    // Accepted are the hyphenated form and the 32 bare digits, both also in braces, and the
    // urn:uuid: prefix before the hyphenated form. Upper and lower case may be mixed.
    for (std::string_view text : { "0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5B-D9CB-469F-A165-70867728950E",
             "0f8fad5bd9cb469fa16570867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
             "{0f8fad5bd9cb469fa16570867728950e}", "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
             "URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950E" })
        EXPECT_EQ(tavrik_common::parse_uuid(text), expected) << text;
    // Refused are a wrong length, hyphens missing in part, an unclosed brace, the prefix before
    // bare digits, and a leading space. The "+e" at the end would get past a number parser that
    // allows a sign.
    for (std::string_view text : { "", "notebook-1", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165-70867728950e0",
             "0f8fad5bd9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165_70867728950e", "0g8fad5b-d9cb-469f-a165-70867728950e",
             "{0f8fad5b-d9cb-469f-a165-70867728950e", "urn:uuid:0f8fad5bd9cb469fa16570867728950e",
             " 0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-7086772895+e" })
        EXPECT_FALSE(tavrik_common::parse_uuid(text)) << text;
    const auto fresh = tavrik_common::uuid_v4();
    EXPECT_TRUE(tavrik_common::parse_uuid(fresh)) << fresh;
}

TEST(Base64, StrictDecoderTakesOnlyCanonicalText)
{
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    // One byte has one spelling here. "A" is QQ==, and QR== would give the same byte with a
    // leftover bit set, so it is refused. In QUJ= the last two bits are the stray ones.
    const Case cases[] = {
        { "", std::string() },
        { "QQ==", std::string("A") },
        { "QUI=", std::string("AB") },
        { "QUJD", std::string("ABC") },
        { "QQ", std::nullopt },    // padding missing
        { "QUI", std::nullopt },   // padding missing
        { "QR==", std::nullopt },  // stray bits
        { "QUJ=", std::nullopt },  // stray bits
        { "Q===", std::nullopt },  // too much padding
        { "QQ=A", std::nullopt },  // "=" inside
        { "QUJD\n", std::nullopt },
        { "QU-D", std::nullopt },  // URL-safe alphabet
        { "=QQ=", std::nullopt },
    };
    for (const auto& c : cases) {
        auto decoded = base64_decode_strict(c.text);
        if (c.bytes) {
            ASSERT_TRUE(decoded) << c.text;
            EXPECT_EQ(*decoded, *c.bytes);
        } else {
            ASSERT_FALSE(decoded) << c.text;
            // All refusals share one message, whatever was wrong with the text.
            EXPECT_EQ(decoded.error().message, "Invalid base64 text");
        }
    }
}
