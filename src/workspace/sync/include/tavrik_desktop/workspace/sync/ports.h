// The process-wide settings of the account and sync files: set once by the
// composition root, and by tests, before any caller runs.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrik_desktop::workspace::sync {

namespace account {
class TokenProtection;
}

struct SyncPorts {
    // The only server whose sessions are used (the built-in default).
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
};

// The settings now in force: the defaults above until set. Any thread.
std::shared_ptr<const SyncPorts> sync_ports();
// The defaults: the built-in server, the system's folders, the keyring with
// the key file as fallback, standard error.
SyncPorts default_sync_ports();
void set_sync_ports(SyncPorts ports);

} // namespace tavrik_desktop::workspace::sync
