/*
 * Supplies the sync code with its surroundings: background execution, folders, token protection,
 * an error sink and the server address. sync_ports() builds the defaults on first use and hands
 * out a shared, read-only set, which set_sync_ports() can replace. The default server comes from a
 * file in the settings folder, or is the built-in one when that file is missing or blank.
 */
#include "tavrik_desktop/workspace/sync/ports.h"

#include "tavrik_common/unicode.h"
#include "tavrik_desktop/background/pool.h"
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/workspace/sync/auto_sync.h"
#include "tavrik_desktop/workspace/sync/protection.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/xdg.h"
#include "tavrik_sync/api.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtCore/QThreadPool>

#include <cstdio>
#include <mutex>

namespace tavrik_desktop::workspace::sync {

namespace {

std::mutex ports_mutex;
std::shared_ptr<const SyncPorts> current_ports;

} // namespace

void pool_background(BackgroundJob job)
{
    // Without an application there is no event loop to deliver an answer to, so the job is not
    // even started.
    QPointer<QCoreApplication> application(QCoreApplication::instance());
    if (!application)
        return;
    // The future is not kept: a job cannot be stopped, only its answer
    // ignored by whoever dropped it.
    (void)QtConcurrent::run(&background::pool(), [job = std::move(job), application] {
        // The job runs on a pool thread, but its answer is queued to the application's thread. An
        // empty answer means there is nothing to deliver.
        std::function<void()> answer = job();
        if (!answer || !application)
            return;
        QMetaObject::invokeMethod(application.data(), std::move(answer), Qt::QueuedConnection);
    });
}

namespace {

// The address a server file holds: its first line without the white space
// around it; empty when blank; none when the file is missing.
tavrik_sync::Result<std::optional<std::string>> written_server(const std::filesystem::path& file)
{
    auto text = tavrik_platform::read_regular_file(file);
    if (!text) {
        if (text.error().kind == tavrik_common::ErrorKind::NotFound)
            return std::optional<std::string>();
        return tavrik_sync::Error(file.string() + ": " + text.error().message);
    }
    const std::string_view all(*text);
    // Without a newline, find returns npos and substr keeps the whole text. A file holding "  host
    // \nnote" gives "host".
    return std::optional<std::string>(std::string(tavrik_common::unicode::trim_ascii(all.substr(0, all.find('\n')))));
}

} // namespace

tavrik_sync::Result<std::string> configured_server(const std::optional<std::filesystem::path>& settings_folder)
{
    const std::string built_in(tavrik_sync::api::DEFAULT_SERVER);
    if (!settings_folder || settings_folder->empty())
        return built_in;
    const std::filesystem::path file = *settings_folder / SERVER_FILE;
    auto written = written_server(file);
    if (!written)
        return written.error();
    if (!*written || (*written)->empty())
        return built_in;
    auto normal = tavrik_sync::api::server_url(**written);
    if (!normal)
        return tavrik_sync::Error(file.string() + ": " + normal.error().message);
    return normal;
}

SyncPorts default_sync_ports()
{
    SyncPorts ports;
    ports.settings_folder = []() -> std::optional<std::filesystem::path> {
        auto preferences = preferences::Preferences::path();
        if (!preferences)
            return std::nullopt;
        return preferences->parent_path();
    };
    ports.data_folder = [] { return tavrik_platform::xdg::data_home(); };
    std::filesystem::path key_file;
    if (auto data = tavrik_platform::xdg::data_home())
        key_file = *data / "Tavrik Desktop" / "private" / "sync-session.key";
    // An unknown data folder leaves key_file empty; the key file store then reports an error when
    // used, not here.
    ports.protection = std::make_shared<account::TokenProtection>(account::keyring_store(),
        account::key_file_store(std::move(key_file)));
    ports.standard_error = [](std::string_view text) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    };
    ports.synchronize = synchronize;
    const auto settings = ports.settings_folder();
    auto server = configured_server(settings);
    if (server) {
        ports.default_server = std::move(server).value();
    } else {
        ports.standard_error(server.error().message);
        // Dereferencing settings is valid here because configured_server fails only after it has
        // found a non-empty folder. The rejected text is kept as written, so a mistyped address
        // does not silently turn into the built-in server.
        auto written = written_server(*settings / SERVER_FILE);
        ports.default_server = written && *written ? **written : std::string();
    }
    return ports;
}

std::shared_ptr<const SyncPorts> sync_ports()
{
    std::lock_guard lock(ports_mutex);
    // The defaults are built while ports_mutex is held, so nothing called from
    // default_sync_ports() may call sync_ports(): the mutex is not recursive.
    if (!current_ports)
        current_ports = std::make_shared<const SyncPorts>(default_sync_ports());
    return current_ports;
}

void set_sync_ports(SyncPorts ports)
{
    // Built before the lock to keep the locked part short. Callers that still hold the previous
    // pointer go on using the old ports.
    auto fresh = std::make_shared<const SyncPorts>(std::move(ports));
    std::lock_guard lock(ports_mutex);
    current_ports = std::move(fresh);
}

} // namespace tavrik_desktop::workspace::sync
