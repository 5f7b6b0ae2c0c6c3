// The process-wide settings of the account and sync files: set once by the
// composition root, and by tests, before any caller runs.
#pragma once

#include "tavrik_desktop/clock/clock.h"
#include "tavrik_sync/error.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrik_sync::api {
struct Account;
}

namespace tavrik_desktop::workspace::sync {

namespace account {
class TokenProtection;
}
struct Binding;
struct Synchronized;

// Work for the background executor: runs off the UI thread and answers the
// step that then runs on the UI thread (empty: nothing to do there).
using BackgroundJob = std::function<std::function<void()>()>;

// QtConcurrent on the program's background pool (background/pool.h), the
// answer queued to the application object's thread (dropped when there is
// none).
void pool_background(BackgroundJob job);

struct SyncPorts {
    // The only server whose sessions are used: the configured one
    // (configured_server), the built-in default unless a file names another.
    std::string default_server;
    // The settings folder ("sync.json", "sync-device-name"); nothing when
    // there is none. The folder of Preferences::path unless set.
    std::function<std::optional<std::filesystem::path>()> settings_folder;
    // The local data folder ($XDG_DATA_HOME); nothing when there is none.
    std::function<std::optional<std::filesystem::path>()> data_folder;
    // How the session's token is kept from the clear.
    std::shared_ptr<account::TokenProtection> protection;
    // Where a failure nobody waits for is told (never a secret).
    std::function<void(std::string_view)> standard_error;
    // The monotonic clock and single-shot timer of the sign-in waits and the
    // automatic runs' delays; it must outlive every flow that uses it.
    clock::Clock* clock = &clock::system_clock();
    // The background executor of the sign-in polls, the profile job and the
    // automatic runs.
    std::function<void(BackgroundJob job)> run_in_background = pool_background;
    // The exchange of a run (auto_sync.h's synchronize by default).
    std::function<Synchronized(const std::filesystem::path& settings, const tavrik_sync::api::Account& account,
        const Binding& binding)>
        synchronize;
};

// The file beside the preferences that names another sync server (a
// self-hosted or a local test server): one address on its first line.
inline constexpr std::string_view SERVER_FILE = "sync-server";

// The sync server of a settings folder: the address in its SERVER_FILE, in
// the server client's normal form; the built-in server without a folder,
// without the file or when the file holds only white space. An unreadable
// file or an address the client refuses is the error.
tavrik_sync::Result<std::string> configured_server(const std::optional<std::filesystem::path>& settings_folder);

// The settings now in force: the defaults above until set. Any thread.
std::shared_ptr<const SyncPorts> sync_ports();
// The defaults: the configured server (a refused one is reported on
// standard error and kept as written, so that every call fails with its
// reason rather than reaching another server), the system's folders, the keyring with
// the key file as fallback, standard error.
SyncPorts default_sync_ports();
void set_sync_ports(SyncPorts ports);

} // namespace tavrik_desktop::workspace::sync
