// The system appearance read from the XDG desktop portal's settings
// ("org.freedesktop.appearance", "color-scheme") on a D-Bus connection, with
// the palette's lightness in its place when no portal answers.
#pragma once

#include "tavrik_desktop/theme/theme.h"

#include <QDBusConnection>
#include <QPalette>

#include <optional>

class QDBusVariant;
class QVariant;

namespace tavrik_desktop::theme {

// The appearance of a "color-scheme" value as Read answers it or
// SettingChanged carries it: a number, possibly wrapped in variants; 1 is
// dark, 0 (no preference) and 2 light. None for anything else.
std::optional<Appearance> color_scheme_appearance(const QVariant& value);

// Dark when the palette's window colour is darker than middle grey.
Appearance palette_appearance(const QPalette& palette);

class PortalAppearance final : public SystemAppearance {
    Q_OBJECT

public:
    // Asks the portal once (waiting at most `timeout_ms`) and follows its
    // changes; `fallback` is used while the portal has given no answer.
    PortalAppearance(QDBusConnection bus, QPalette fallback, int timeout_ms = 300, QObject* parent = nullptr);

    Appearance current() const override;
    bool has_portal() const { return m_portal.has_value(); }

private slots:
    void setting_changed(const QString& name_space, const QString& key, const QDBusVariant& value);

private:
    QDBusConnection m_bus;
    QPalette m_fallback;
    std::optional<Appearance> m_portal;
};

} // namespace tavrik_desktop::theme
