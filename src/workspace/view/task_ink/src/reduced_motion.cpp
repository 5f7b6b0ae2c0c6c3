/*
 * An override is looked at first, then an answer cached for the process, and only the first
 * uncached call reaches the session bus. The read reports a plain boolean or nothing, and nothing
 * counts as motion not reduced.
 */
#include "tavrik_task_ink/reduced_motion.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

#include <atomic>

namespace tavrik_desktop::workspace::view::task_ink {

namespace {

// -1: no override; 0 or 1: the overriding answer.
std::atomic<int> g_override{-1};

bool read_system()
{
    const std::optional<bool> enabled = read_enable_animations(QDBusConnection::sessionBus());
    return enabled.has_value() && !*enabled;
}

} // namespace

bool reduced_motion()
{
    const int forced = g_override.load();
    if (forced >= 0)
        return forced == 1;
    // Initialising a function static is thread-safe: callers that arrive during the first read
    // wait for it and share its answer.
    static const bool reduced = read_system();
    return reduced;
}

void override_reduced_motion(std::optional<bool> reduced)
{
    g_override.store(reduced ? (*reduced ? 1 : 0) : -1);
}

std::optional<bool> read_enable_animations(const QDBusConnection& bus, std::chrono::milliseconds timeout)
{
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                       QStringLiteral("/org/freedesktop/portal/desktop"),
                                                       QStringLiteral("org.freedesktop.portal.Settings"),
                                                       QStringLiteral("Read"));
    call << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations");
    const QDBusMessage reply = bus.call(call, QDBus::Block, static_cast<int>(timeout.count()));
    // A time-out or an error from the bus arrives as an error message, so both end here.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    // Read wraps the value in a variant, and older portals wrap it once more.
    QVariant value = reply.arguments().constFirst();
    // Each pass takes off one variant layer, and four passes at most bound the loop whatever the
    // reply holds.
    for (int depth = 0; depth < 4 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        value = qvariant_cast<QDBusVariant>(value).variant();
    // The type is checked exactly because toBool() also converts strings and numbers: 0 would
    // otherwise read as "animations off".
    if (value.metaType() != QMetaType::fromType<bool>())
        return std::nullopt;
    return value.toBool();
}

} // namespace tavrik_desktop::workspace::view::task_ink
