// The signed-in account: the sign-in session file in the private data folder,
// and this installation's device name. Every function blocks on the disk;
// errors are display texts.
#pragma once

#include "tavrik_sync/api.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrik_desktop::workspace::sync::account {

using tavrik_sync::api::Account;
template<typename T>
using Result = tavrik_sync::Result<T>;

inline constexpr std::string_view NO_DATA_FOLDER = "Missing local application data directory";
inline constexpr std::string_view NO_SESSION_FOLDER = "Missing session directory";
inline constexpr std::string_view NO_SETTINGS_FOLDER = "Missing settings directory";
// The signed-out file.
inline constexpr std::string_view SIGNED_OUT = "null";

namespace storage {

// $XDG_DATA_HOME/Tavrik Desktop/private/sync-session.json.
Result<std::filesystem::path> path();
// The file's bytes; nothing when signed out. A missing file is created
// holding "null" without replacing one that another writer made meanwhile
// (whose bytes are then read).
Result<std::optional<std::string>> read();
// A new ".tmp" + six characters file (0600) beside `path`, holding `bytes`,
// flushed to disk; its folder is made (0700) when missing. On failure
// nothing is left behind.
Result<std::filesystem::path> stage(const std::filesystem::path& path, std::string_view bytes);
// Replaces the session file with `bytes` in one rename; on failure the
// previous file is intact.
Result<void> write(std::string_view bytes);
// Signs out: write of "null".
Result<void> forget();

} // namespace storage

// The stored account, when it belongs to the default server (compared byte
// for byte; any other server's session counts as signed out). A token still
// stored in the clear is rewritten protected at once.
Result<std::optional<Account>> load_account();
// Stores the account (the token protected) and hands it back.
Result<Account> save_account(Account account);

// The stored account's server and user id, without unprotecting the token:
// for callers that need only which account is signed in.
struct AccountKey {
    std::string server;
    std::string user_id;
    friend bool operator==(const AccountKey&, const AccountKey&) = default;
};
Result<std::optional<AccountKey>> load_account_key();

// This installation's name on the server: the text of "sync-device-name"
// in the settings folder, made up ("Tavrik (linux) " + a UUID) and stored
// the first time. Racing callers all get the winner's name.
Result<std::string> device_name();

} // namespace tavrik_desktop::workspace::sync::account
