#include "tavrik_desktop/workspace/sync/ports.h"

#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/workspace/sync/protection.h"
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
    QPointer<QCoreApplication> application(QCoreApplication::instance());
    if (!application)
        return;
    (void)QtConcurrent::run(QThreadPool::globalInstance(), [job = std::move(job), application] {
        std::function<void()> answer = job();
        if (!answer || !application)
            return;
        QMetaObject::invokeMethod(application.data(), std::move(answer), Qt::QueuedConnection);
    });
}

SyncPorts default_sync_ports()
{
    SyncPorts ports;
    ports.default_server = std::string(tavrik_sync::api::DEFAULT_SERVER);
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
    ports.protection = std::make_shared<account::TokenProtection>(account::keyring_store(),
        account::key_file_store(std::move(key_file)));
    ports.standard_error = [](std::string_view text) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    };
    return ports;
}

std::shared_ptr<const SyncPorts> sync_ports()
{
    std::lock_guard lock(ports_mutex);
    if (!current_ports)
        current_ports = std::make_shared<const SyncPorts>(default_sync_ports());
    return current_ports;
}

void set_sync_ports(SyncPorts ports)
{
    auto fresh = std::make_shared<const SyncPorts>(std::move(ports));
    std::lock_guard lock(ports_mutex);
    current_ports = std::move(fresh);
}

} // namespace tavrik_desktop::workspace::sync
