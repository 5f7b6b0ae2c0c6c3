/*
 * Encrypts the stored sign-in token with a key derived from a random secret, the machine id and
 * the user id. The secret lives in the keyring or, when that fails, in a private key file, and a
 * byte in the sealed text records which one. TokenProtection::protect picks the backend, gets or
 * creates its secret, derives the key and seals; unprotect reads that byte and goes the same way
 * back without creating a secret. Both work under one mutex, which also covers the cached secrets.
 */
#include "tavrik_desktop/workspace/sync/protection.h"

#include "tavrik_common/digest.h"
#include "tavrik_desktop/workspace/sync/account.h"
#include "tavrik_platform/file.h"

#include "private_file.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <array>

namespace tavrik_desktop::workspace::sync::account {

using tavrik_sync::Error;

namespace {

constexpr std::string_view MAGIC = "TPL1";
constexpr std::size_t SECRET_SIZE = 32;
constexpr std::size_t NONCE_SIZE = 12;
constexpr std::size_t TAG_SIZE = 16;
// The four bytes of MAGIC plus one backend byte; it must change together with MAGIC, since seal
// and open both cut by it.
constexpr std::size_t HEADER_SIZE = 5;
constexpr std::string_view INFO = "tavrik sync-session";

const Error BROKEN { std::string_view("The stored sign-in token cannot be read") };
const Error NO_SECRET { std::string_view("The key of the stored sign-in token is missing") };
const Error CRYPTO_FAILED { std::string_view("The sign-in token could not be protected") };

// Takes the first file that can be read, exactly as it stands, including a line end. Trimming it
// would change the derived key and make tokens already stored unreadable. With neither file the id
// is empty, and the key is then not bound to the machine.
std::string machine_id()
{
    for (const char* file : { "/etc/machine-id", "/var/lib/dbus/machine-id" })
        if (auto text = tavrik_platform::read_regular_file(file))
            return *text;
    return {};
}

// The AES key: HKDF-SHA256 of the secret, bound to this machine and user.
std::optional<std::array<unsigned char, 32>> derive(std::string_view secret, std::string_view user_id)
{
    // Zero bytes separate the label, machine id and user id, so that moving characters from one
    // part to the next gives a different key. Any change to this layout locks out existing tokens.
    std::string info(INFO);
    info.push_back('\0');
    info += machine_id();
    info.push_back('\0');
    info += user_id;
    std::array<unsigned char, 32> key {};
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    bool ok = context && EVP_PKEY_derive_init(context) > 0
        && EVP_PKEY_CTX_set_hkdf_md(context, EVP_sha256()) > 0
        && EVP_PKEY_CTX_set1_hkdf_key(context, reinterpret_cast<const unsigned char*>(secret.data()),
               static_cast<int>(secret.size()))
            > 0
        && EVP_PKEY_CTX_add1_hkdf_info(context, reinterpret_cast<const unsigned char*>(info.data()),
               static_cast<int>(info.size()))
            > 0;
    std::size_t length = key.size();
    ok = ok && EVP_PKEY_derive(context, key.data(), &length) > 0 && length == key.size();
    EVP_PKEY_CTX_free(context);
    if (!ok)
        return std::nullopt;
    return key;
}

// Frees the context on every return path of seal and open. Allocation may fail, so both check
// context before using it.
struct Cipher {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    ~Cipher() { EVP_CIPHER_CTX_free(context); }
};

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// The result is base64 of header (5), nonce (12), encrypted token (same length as the token) and
// tag (16). A 40-byte token gives 5 + 12 + 40 + 16 = 73 bytes before encoding.
std::optional<std::string> seal(const std::array<unsigned char, 32>& key, Backend backend, std::string_view token)
{
    std::string out(MAGIC);
    out.push_back(static_cast<char>(backend));
    std::array<unsigned char, NONCE_SIZE> nonce {};
    // GCM must not use a nonce twice with the same key, and the key stays the same between calls,
    // so a new random one is drawn for each token.
    if (RAND_bytes(nonce.data(), nonce.size()) != 1)
        return std::nullopt;
    out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    Cipher cipher;
    int length = 0;
    std::string body(token.size(), '\0');
    unsigned char* body_bytes = reinterpret_cast<unsigned char*>(body.data());
    // The update with a null output feeds the header in as authenticated data: it stays readable,
    // but a changed backend byte makes open fail. The order is fixed: header, token, final, and
    // only then the tag.
    if (!cipher.context || EVP_EncryptInit_ex(cipher.context, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1
        || EVP_EncryptUpdate(cipher.context, nullptr, &length, bytes(out), static_cast<int>(HEADER_SIZE)) != 1
        || EVP_EncryptUpdate(cipher.context, body_bytes, &length, bytes(token), static_cast<int>(token.size())) != 1
        || EVP_EncryptFinal_ex(cipher.context, body_bytes + length, &length) != 1)
        return std::nullopt;
    std::array<unsigned char, TAG_SIZE> tag {};
    if (EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_GET_TAG, TAG_SIZE, tag.data()) != 1)
        return std::nullopt;
    out += body;
    out.append(reinterpret_cast<const char*>(tag.data()), tag.size());
    return tavrik_common::base64_encode(out);
}

// Expects a blob of at least 33 bytes (5 + 12 + 16), which unprotect checks first; with less, the
// size subtraction for the body would wrap around. A 73-byte blob leaves 73 - 33 = 40 bytes of
// body.
std::optional<std::string> open(const std::array<unsigned char, 32>& key, std::string_view blob)
{
    const std::string_view header = blob.substr(0, HEADER_SIZE);
    const std::string_view nonce = blob.substr(HEADER_SIZE, NONCE_SIZE);
    const std::string_view body = blob.substr(HEADER_SIZE + NONCE_SIZE, blob.size() - HEADER_SIZE - NONCE_SIZE - TAG_SIZE);
    std::string tag(blob.substr(blob.size() - TAG_SIZE));
    Cipher cipher;
    int length = 0;
    std::string token(body.size(), '\0');
    unsigned char* token_bytes = reinterpret_cast<unsigned char*>(token.data());
    // Only EVP_DecryptFinal_ex compares the tag. Until it succeeds token holds unverified bytes,
    // so it must not be returned earlier.
    if (!cipher.context || EVP_DecryptInit_ex(cipher.context, EVP_aes_256_gcm(), nullptr, key.data(), bytes(nonce)) != 1
        || EVP_DecryptUpdate(cipher.context, nullptr, &length, bytes(header), static_cast<int>(header.size())) != 1
        || EVP_DecryptUpdate(cipher.context, token_bytes, &length, bytes(body), static_cast<int>(body.size())) != 1
        || EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_SET_TAG, TAG_SIZE, tag.data()) != 1
        || EVP_DecryptFinal_ex(cipher.context, token_bytes + length, &length) != 1)
        return std::nullopt;
    return token;
}

// An empty string signals that no random bytes could be had; secret() checks for it.
std::string random_secret()
{
    std::string secret(SECRET_SIZE, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(secret.data()), SECRET_SIZE) != 1)
        return {};
    return secret;
}

// Keeps the raw secret as the whole content of one file. An empty path stands for an unknown data
// folder and makes both operations fail.
class KeyFileStore final : public KeyStore {
public:
    explicit KeyFileStore(std::filesystem::path path) : m_path(std::move(path)) {}

// GCC 12, inlining the optional string's move, sees a copy past the
// optional's end (or a read past a string's) that never happens.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
    Result<std::optional<std::string>> read() override
    {
        if (m_path.empty())
            return Error(NO_DATA_FOLDER);
        auto text = tavrik_platform::read_regular_file(m_path);
        if (!text) {
            if (text.error().kind == tavrik_common::ErrorKind::NotFound)
                return std::optional<std::string>();
            return Error::from(text.error());
        }
        // A wrong size is an error and not "no key yet"; otherwise secret() would go on to create
        // a new key in place of the damaged one.
        if (text->size() != SECRET_SIZE)
            return BROKEN;
        return std::optional<std::string>(std::move(*text));
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

    // Returns the secret that ends up in the file, which need not be the one passed in: if two
    // processes create at once, the rename lets one win and the other reads the winner's. Callers
    // must use the returned value.
    Result<std::string> create(std::string secret) override
    {
        if (m_path.empty())
            return Error(NO_DATA_FOLDER);
        const auto folder = m_path.parent_path();
        if (auto made = detail::make_folder(folder, 0700); !made)
            return made.error();
        auto staged = detail::stage_file(folder, secret, 0600, true);
        if (!staged)
            return staged.error();
        bool exists = false;
        auto placed = detail::place_new(*staged, m_path, exists);
        if (placed)
            return secret;
        if (!exists)
            return placed.error();
        // Another process made the key first: use its.
        auto winner = read();
        if (!winner)
            return winner.error();
        if (!*winner)
            return NO_SECRET;
        return std::move(**winner);
    }

private:
    std::filesystem::path m_path;
};

} // namespace

std::unique_ptr<KeyStore> key_file_store(std::filesystem::path path)
{
    return std::make_unique<KeyFileStore>(std::move(path));
}

TokenProtection::TokenProtection(std::unique_ptr<KeyStore> keyring, std::unique_ptr<KeyStore> key_file)
    : m_keyring(std::move(keyring)), m_key_file(std::move(key_file))
{
}

// Finds the secret in the cache, then in the store, and creates one only if create is set. The
// caller must hold m_mutex, since the caches are filled here. Errors are not cached, so a later
// call asks the store again.
Result<std::string> TokenProtection::secret(Backend backend, bool create)
{
    auto& cached = backend == Backend::Keyring ? m_keyring_secret : m_key_file_secret;
    if (cached)
        return *cached;
    KeyStore* store = backend == Backend::Keyring ? m_keyring.get() : m_key_file.get();
    if (!store)
        return NO_SECRET;
    auto stored = store->read();
    if (!stored)
        return stored.error();
    if (*stored) {
        cached = std::move(**stored);
        return *cached;
    }
    // When unsealing, a new secret would be useless: it could not open a token sealed with the
    // lost one.
    if (!create)
        return NO_SECRET;
    std::string fresh = random_secret();
    if (fresh.empty())
        return CRYPTO_FAILED;
    auto made = store->create(std::move(fresh));
    if (!made)
        return made.error();
    cached = std::move(*made);
    return *cached;
}

Result<std::string> TokenProtection::protect(std::string_view token, std::string_view user_id)
{
    std::lock_guard lock(m_mutex);
    Backend backend = Backend::KeyFile;
    std::optional<std::string> chosen;
    // After one keyring failure protect no longer tries it, for the life of this object. unprotect
    // ignores this flag, because a token sealed through the keyring can be opened only with that
    // secret.
    if (m_keyring && !m_keyring_silent) {
        auto keyring = secret(Backend::Keyring, true);
        if (keyring) {
            backend = Backend::Keyring;
            chosen = std::move(*keyring);
        } else {
            // No keyring in this session: the key file from now on.
            m_keyring_silent = true;
        }
    }
    if (!chosen) {
        auto file = secret(Backend::KeyFile, true);
        if (!file)
            return file.error();
        chosen = std::move(*file);
    }
    auto key = derive(*chosen, user_id);
    if (!key)
        return CRYPTO_FAILED;
    auto sealed = seal(*key, backend, token);
    if (!sealed)
        return CRYPTO_FAILED;
    return std::move(*sealed);
}

Result<std::string> TokenProtection::unprotect(std::string_view sealed, std::string_view user_id)
{
    auto blob = tavrik_common::base64_decode(sealed);
    if (!blob || blob->size() < HEADER_SIZE + NONCE_SIZE + TAG_SIZE || !blob->starts_with(MAGIC))
        return BROKEN;
    // The backend byte follows MAGIC, at index 4. It is checked against the two known values
    // before the cast, as secret() would treat any other value as the key file.
    const auto byte = static_cast<std::uint8_t>((*blob)[MAGIC.size()]);
    if (byte != static_cast<std::uint8_t>(Backend::Keyring) && byte != static_cast<std::uint8_t>(Backend::KeyFile))
        return BROKEN;
    std::lock_guard lock(m_mutex);
    auto stored = secret(static_cast<Backend>(byte), false);
    if (!stored)
        return stored.error();
    // A different user id or machine id gives another key here without an error; the mismatch
    // shows only when open rejects the tag, and is reported as BROKEN.
    auto key = derive(*stored, user_id);
    if (!key)
        return CRYPTO_FAILED;
    auto token = open(*key, *blob);
    if (!token)
        return BROKEN;
    return std::move(*token);
}

} // namespace tavrik_desktop::workspace::sync::account
