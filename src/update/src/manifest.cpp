/*
 * Decides whether a downloaded release may be used. manifest reads the signature and the text,
 * verifies one against the other with the RSA key, and only then parses the fields, checks them
 * and compares versions. verify_zip separately hashes the archive and compares it with a hex
 * digest such as the one in the returned Release. An offer that is not newer is an empty result,
 * not an error.
 */
#include "tavrik_desktop/update/update.h"

#include "tavrik_desktop/update/version.h"

#include "tavrik_common/digest.h"
#include "tavrik_common/json.h"
#include "tavrik_platform/file.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

namespace tavrik_desktop::update {

namespace {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;

Error invalid_release() { return make_error(ErrorKind::Other, "invalid desktop release"); }

// Takes the earliest error in this thread's OpenSSL queue, usually the root cause, and drops the
// rest so they cannot colour a later message. With an empty queue the text is returned alone.
std::string openssl_reason(std::string_view what)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return std::string(what);
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Checks an RSA PKCS#1 v1.5 signature with SHA-256 over the exact bytes of the message. With a
// 2048-bit key the signature must be 256 raw bytes, not base64 text.
VoidResult verify_signature(std::string_view public_key, std::string_view signature, std::string_view message)
{
    // Errors left by earlier OpenSSL calls on this thread would otherwise be reported as the
    // reason here.
    ERR_clear_error();
    // The BIO reads the caller's memory in place, so the key text must stay alive until parsing is
    // done.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(public_key.data(), static_cast<int>(public_key.size())));
    if (!bio)
        return make_error(ErrorKind::Other, openssl_reason("cannot read the update key"));
    std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key)
        return make_error(ErrorKind::InvalidData, openssl_reason("invalid update key"));
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
        return make_error(ErrorKind::InvalidData, "invalid update key: not an RSA key");
    // A signature is exactly as long as the modulus; OpenSSL would pad a
    // shorter one.
    if (signature.size() != static_cast<std::size_t>(EVP_PKEY_get_size(key.get())))
        return make_error(ErrorKind::Other, "invalid release signature");
    std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    // Set by EVP_DigestVerifyInit and owned by the digest context; it must not be freed here.
    EVP_PKEY_CTX* key_context = nullptr;
    if (!context || EVP_DigestVerifyInit(context.get(), &key_context, EVP_sha256(), nullptr, key.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) != 1)
        return make_error(ErrorKind::Other, openssl_reason("cannot verify the release signature"));
    // Returns 1 for a match, 0 for a mismatch and possibly a negative value for other failures, so
    // only a comparison with 1 is correct.
    const int verified = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                                          message.size());
    ERR_clear_error();
    if (verified != 1)
        return make_error(ErrorKind::Other, "invalid release signature");
    return {};
}

// Expects a JSON object, which manifest checks first. The error names the field and tells a
// missing one from one of the wrong type.
Result<std::string> string_member(const tavrik_common::Json& object, const char* name)
{
    auto found = object.find(name);
    if (found == object.end())
        return make_error(ErrorKind::InvalidData, std::string("missing field \"") + name + "\"");
    if (!found->is_string())
        return make_error(ErrorKind::InvalidData, std::string("field \"") + name + "\" is not a string");
    return found->get<std::string>();
}

// A SHA-256 digest is 32 bytes, hence 64 digits. Either case passes and the text is kept as
// written; verify_zip folds the case.
bool is_hex_digest(std::string_view text)
{
    if (text.size() != 64)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

} // namespace

Result<std::optional<Release>> manifest(const std::filesystem::path& folder, std::string_view public_key,
                                        std::string_view version)
{
    auto signature = tavrik_platform::read_regular_file(folder / "latest.sig");
    if (!signature)
        return signature.error();
    // Read once into memory: the bytes verified are the same bytes parsed, even if the file
    // changes in between.
    auto text = tavrik_platform::read_regular_file(folder / "latest.json");
    if (!text)
        return text.error();
    if (auto verified = verify_signature(public_key, *signature, *text); !verified)
        return verified.error();

    // Only now is the text trusted enough to be parsed.
    auto json = tavrik_common::parse_json(*text);
    if (!json)
        return json.error();
    if (!json->is_object())
        return make_error(ErrorKind::InvalidData, "manifest is not a JSON object");
    Release release;
    // All three fields must be present as strings, and the first bad one ends the check. Other
    // fields are ignored.
    for (auto [field, name] : { std::pair { &release.version, "version" }, std::pair { &release.target, "target" },
                                std::pair { &release.sha256, "sha256" } }) {
        auto value = string_member(*json, name);
        if (!value)
            return value.error();
        *field = std::move(*value);
    }
    auto offered = parse_version(release.version);
    if (!offered)
        return offered.error();
    // A validly signed release for another architecture is refused here, before versions are
    // compared, so it is an error even when it is old.
    if (release.target != target() || !is_hex_digest(release.sha256))
        return invalid_release();
    auto running = parse_version(version);
    if (!running)
        return running.error();
    // With 0.1.0 running, 0.1.0 and 0.1.0-rc.1 yield nothing, while 0.1.1 is offered. So is
    // 0.1.0+1, because this order also ranks build metadata.
    if (*offered <= *running)
        return std::optional<Release> {};
    return std::optional<Release> { std::move(release) };
}

VoidResult verify_zip(const std::filesystem::path& folder, std::string_view expected)
{
    auto file = tavrik_platform::open_regular(folder / "release.zip");
    if (!file)
        return file.error();
    tavrik_common::Sha256 hasher;
    std::vector<char> buffer(64 * 1024);
    std::uint64_t total = 0;
    while (total <= RELEASE_LIMIT) {
        // Reads at most one byte past the limit. After exactly RELEASE_LIMIT bytes one more is
        // requested: end of file accepts the size, while a byte raises the total above the limit
        // and ends the loop. The subtraction cannot wrap because the loop condition bounds the
        // total.
        const std::uint64_t wanted = std::min<std::uint64_t>(buffer.size(), RELEASE_LIMIT + 1 - total);
        auto read = file->read_some(std::span(buffer.data(), static_cast<std::size_t>(wanted)));
        if (!read)
            return read.error();
        if (*read == 0)
            break;
        hasher.update(std::string_view(buffer.data(), *read));
        total += *read;
    }
    const Error mismatch = make_error(ErrorKind::Other, "release checksum mismatch");
    if (total > RELEASE_LIMIT)
        return mismatch;
    const auto digest = hasher.finish();
    static constexpr char DIGITS[] = "0123456789abcdef";
    // Guards the indexing below, which reads two characters for each digest byte.
    if (expected.size() != 64)
        return mismatch;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // The manifest may write the digest in upper case.
        auto lower = [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; };
        // The high half of a byte comes first: 0xAF is compared as 'a' then 'f', so both "AF" and
        // "af" match. A character that is not a hex digit matches nothing.
        if (lower(expected[2 * i]) != DIGITS[digest[i] >> 4] || lower(expected[2 * i + 1]) != DIGITS[digest[i] & 15])
            return mismatch;
    }
    return {};
}

} // namespace tavrik_desktop::update
