/*
 * Shows a path in the desktop's file manager, asking over the session D-Bus first and opening the
 * parent folder when that isn't possible.
 */
#include "tavrik_desktop/workspace/view/sidebar/entry_menu.h"

#include <QDesktopServices>
#include <QUrl>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>

namespace tavrik_desktop::workspace::view::sidebar {

namespace {

QUrl file_url(const std::filesystem::path& path)
{
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

} // namespace

void reveal_in_file_manager(const std::filesystem::path& path)
{
    static const QString service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A file manager that isn't running has no registered name, so it is handled like a missing
    // one.
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service).value()) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
            service, QStringLiteral("ShowItems"));
        call << QStringList { file_url(path).toString(QUrl::FullyEncoded) } << QString();
        // send() queues the message without waiting for a reply: true doesn't mean that the item
        // was shown.
        if (bus.send(call))
            return;
    }
    QDesktopServices::openUrl(file_url(path.parent_path()));
}

} // namespace tavrik_desktop::workspace::view::sidebar
