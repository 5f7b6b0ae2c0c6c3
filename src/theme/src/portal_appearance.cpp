/*
 * Finds out whether the desktop prefers dark or light. PortalAppearance subscribes to the desktop
 * portal's setting over D-Bus and reads it once, blocking, when constructed; later signals update
 * the stored value and emit changed() when the outcome differs. Until the portal has given a
 * usable value, the lightness of a remembered palette decides. That palette has to be kept before
 * the theme replaces the application's own.
 */
#include "tavrik_desktop/theme/portal_appearance.h"

#include "system_palette.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPointer>
#include <QVariant>

namespace tavrik_desktop::theme {

namespace {

const QString PORTAL_SERVICE = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PORTAL_PATH = QStringLiteral("/org/freedesktop/portal/desktop");
const QString SETTINGS_INTERFACE = QStringLiteral("org.freedesktop.portal.Settings");
const QString APPEARANCE_NAMESPACE = QStringLiteral("org.freedesktop.appearance");
const QString COLOR_SCHEME = QStringLiteral("color-scheme");

// Empty until the first successful remember_system_palette call, and not overwritten after that.
std::optional<QPalette> g_system_palette;

} // namespace

namespace detail {

void remember_system_palette()
{
    if (!g_system_palette && qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        g_system_palette = QGuiApplication::palette();
}

QPalette system_palette()
{
    if (g_system_palette)
        return *g_system_palette;
    // Without a QGuiApplication there is no application palette to ask for, so a default one is
    // returned.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::palette() : QPalette();
}

} // namespace detail

std::optional<Appearance> color_scheme_appearance(const QVariant& value)
{
    QVariant inner = value;
    // Read wraps the value in a variant, and older portals once more.
    for (int depth = 0; depth < 4 && inner.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        inner = qvariant_cast<QDBusVariant>(inner).variant();
    bool ok = false;
    const uint scheme = inner.toUInt(&ok);
    const int type = inner.metaType().id();
    // toUInt also converts text, so a string "1" would pass as dark. The type check restricts the
    // value to integers.
    const bool numeric = type == QMetaType::UInt || type == QMetaType::Int || type == QMetaType::UChar
                         || type == QMetaType::UShort || type == QMetaType::Short || type == QMetaType::ULongLong
                         || type == QMetaType::LongLong;
    if (!numeric || !ok)
        return std::nullopt;
    // 0 means no preference and counts as light; it does not fall back to the palette. Other
    // numbers give nullopt.
    switch (scheme) {
    case 1:
        return Appearance::Dark;
    case 0:
    case 2:
        return Appearance::Light;
    default:
        return std::nullopt;
    }
}

Appearance palette_appearance(const QPalette& palette)
{
    // A grey window of 127 / 255 is just below one half and dark; 128 / 255 is light.
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? Appearance::Dark : Appearance::Light;
}

PortalAppearance::PortalAppearance(QDBusConnection bus, QPalette fallback, int timeout_ms, QObject* parent)
    : SystemAppearance(parent), m_bus(std::move(bus)), m_fallback(std::move(fallback))
{
    if (!m_bus.isConnected())
        return;
    // D-Bus signals connect by signature only. The slot's argument type must
    // be known to the meta-type system first, or the connection silently fails.
    qRegisterMetaType<QDBusVariant>();
    // Subscribing comes before the read, so that a change made just after the read is still
    // delivered.
    m_bus.connect(PORTAL_SERVICE, PORTAL_PATH, SETTINGS_INTERFACE, QStringLiteral("SettingChanged"), this,
                  SLOT(setting_changed(QString, QString, QDBusVariant)));
    QDBusMessage call = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH, SETTINGS_INTERFACE,
                                                       QStringLiteral("Read"));
    call << APPEARANCE_NAMESPACE << COLOR_SCHEME;
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, timeout_ms);
    // An error, a timeout or an empty reply leaves m_portal unset, and current() uses the fallback
    // palette.
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        m_portal = color_scheme_appearance(reply.arguments().constFirst());
}

Appearance PortalAppearance::current() const
{
    return m_portal ? *m_portal : palette_appearance(m_fallback);
}

void PortalAppearance::setting_changed(const QString& name_space, const QString& key, const QDBusVariant& value)
{
    if (name_space != APPEARANCE_NAMESPACE || key != COLOR_SCHEME)
        return;
    const std::optional<Appearance> next = color_scheme_appearance(value.variant());
    // An unreadable value keeps the last known one.
    if (!next)
        return;
    const Appearance before = current();
    m_portal = next;
    // Compares outcomes, not stored values: if the fallback was already dark, a first portal value
    // of dark emits nothing.
    if (current() != before)
        emit changed();
}

SystemAppearance& system_appearance()
{
    // The application owns the object. When it is destroyed the QPointer turns null, and the next
    // call creates a new one.
    static QPointer<SystemAppearance> appearance;
    if (!appearance) {
        detail::remember_system_palette();
        appearance = new PortalAppearance(QDBusConnection::sessionBus(), detail::system_palette(), 300,
                                          QCoreApplication::instance());
    }
    return *appearance;
}

} // namespace tavrik_desktop::theme

#include "tavrik_desktop/theme/moc_portal_appearance.cpp"
