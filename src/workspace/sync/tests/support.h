// The module's test classes register themselves; main runs them all. Each
// test gets its own settings and data folders through the sync ports.
#pragma once

#include "tavrik_desktop/workspace/sync/ports.h"
#include "tavrik_desktop/workspace/sync/protection.h"

#include "test_files.h"

#include <QtCore/QObject>
#include <QtCore/QTemporaryDir>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tavrik_desktop::workspace::sync::testing {

void register_test(std::function<std::unique_ptr<QObject>()> factory);

template<typename T>
struct Registration {
    Registration() { register_test([] { return std::make_unique<T>(); }); }
};

using tavrik_sync::testing::read_file;
using tavrik_sync::testing::write_file;

// Temporary settings and data folders, the key file alone for the token,
// and a standard-error writer that records.
struct Folders {
    QTemporaryDir dir;
    std::filesystem::path settings = std::filesystem::path(dir.path().toStdString()) / "config" / "Tavrik Desktop";
    std::filesystem::path data = std::filesystem::path(dir.path().toStdString()) / "data";
    std::filesystem::path session = data / "Tavrik Desktop" / "private" / "sync-session.json";
    std::filesystem::path key_file = data / "Tavrik Desktop" / "private" / "sync-session.key";
    std::shared_ptr<std::string> errors = std::make_shared<std::string>();

    SyncPorts ports(std::shared_ptr<account::TokenProtection> protection = {}) const
    {
        SyncPorts ports = default_sync_ports();
        ports.default_server = "https://sync.example.test";
        ports.settings_folder = [folder = settings] { return std::optional(folder); };
        ports.data_folder = [folder = data] { return std::optional(folder); };
        ports.protection = protection ? protection
                                      : std::make_shared<account::TokenProtection>(nullptr,
                                            account::key_file_store(key_file));
        ports.standard_error = [errors = errors](std::string_view text) { errors->append(text).append("\n"); };
        return ports;
    }
    void install() const { set_sync_ports(ports()); }
};

} // namespace tavrik_desktop::workspace::sync::testing
