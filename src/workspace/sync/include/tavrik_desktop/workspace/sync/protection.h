// The sign-in token is never stored in the clear: the session file holds it
// sealed with AES-256-GCM under a key bound to this machine and the user id.
// The key's secret lives in the desktop's keyring (the Secret Service) or,
// where no keyring answers, in a key file that only its owner may read
// (which protects by file permissions only).
//
// A sealed token: base64 of "TPL1", the backend byte, a 12-byte nonce, the
// ciphertext and the 16-byte tag; the first five bytes are authenticated.
#pragma once

#include "tavrik_sync/error.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavrik_desktop::workspace::sync::account {

// Which store holds a sealed token's secret.
enum class Backend : std::uint8_t { Keyring = 1, KeyFile = 2 };

// A place that keeps the 32-byte secret.
class KeyStore {
public:
    virtual ~KeyStore() = default;
    // The stored secret; nothing when none is stored yet. An error when the
    // store does not answer.
    virtual tavrik_sync::Result<std::optional<std::string>> read() = 0;
    // Stores a new secret; when another caller stored one first, that one.
    virtual tavrik_sync::Result<std::string> create(std::string secret) = 0;
};

// The Secret Service item "sync-session-key" of the service "tavrik-desktop",
// through QtKeychain, never falling back to a clear store of its own. Each
// call waits at most two seconds for the service. It is asked only where it
// needs no prompt: without a default collection (which the service would
// prompt to create) or with a locked one (which it would prompt to unlock)
// it is an error, and nothing is shown to the user.
std::unique_ptr<KeyStore> keyring_store();
// The key file at `path` (its folder 0700, the file 0600, made exclusively
// and without following links).
std::unique_ptr<KeyStore> key_file_store(std::filesystem::path path);

class TokenProtection {
public:
    // `keyring` may be null: the key file alone.
    TokenProtection(std::unique_ptr<KeyStore> keyring, std::unique_ptr<KeyStore> key_file);

    // The sealed token (base64) for `user_id`: under the keyring's secret
    // when the keyring answers, else under the key file's.
    tavrik_sync::Result<std::string> protect(std::string_view token, std::string_view user_id);
    // The token of a sealed one; the backend byte says whose secret. A
    // missing secret or a failed tag is an error.
    tavrik_sync::Result<std::string> unprotect(std::string_view sealed, std::string_view user_id);

private:
    tavrik_sync::Result<std::string> secret(Backend backend, bool create);

    std::mutex m_mutex;
    std::unique_ptr<KeyStore> m_keyring;
    std::unique_ptr<KeyStore> m_key_file;
    // Fetched once per process, so that later calls never wait for D-Bus.
    std::optional<std::string> m_keyring_secret;
    std::optional<std::string> m_key_file_secret;
    bool m_keyring_silent = false;
};

} // namespace tavrik_desktop::workspace::sync::account
