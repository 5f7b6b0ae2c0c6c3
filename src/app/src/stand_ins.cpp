/*
 * Turns the theme and accent preferences into one Fusion palette for the application and, when
 * given, a window. The theme settles dark or light first, then the accent fills the highlight and
 * link roles. The other two functions just pass control on.
 */
#include "tavrik_desktop/app/stand_ins.h"

#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/workspace/view/markdown/languages.h"

#include <QtGui/QColor>
#include <QtGui/QPalette>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QWidget>

namespace tavrik_desktop::app {

namespace {

using preferences::Accent;
using preferences::ThemePreference;

QColor accent_colour(Accent accent)
{
    switch (accent) {
    case Accent::Pink: return QColor(0xe0, 0x45, 0x7b);
    case Accent::Purple: return QColor(0x8b, 0x5c, 0xf6);
    case Accent::Blue: return QColor(0x3b, 0x82, 0xf6);
    case Accent::Teal: return QColor(0x14, 0xb8, 0xa6);
    case Accent::Green: return QColor(0x22, 0xc5, 0x5e);
    case Accent::Orange: return QColor(0xf9, 0x73, 0x16);
    case Accent::Red: return QColor(0xef, 0x44, 0x44);
    }
    // Reached only by a value outside the cases, which gets the same colour as Pink.
    return QColor(0xe0, 0x45, 0x7b);
}

QPalette palette(bool dark, QColor accent)
{
    const QColor window = dark ? QColor(0x1c, 0x1c, 0x21) : QColor(0xf6, 0xf6, 0xf8);
    const QColor base = dark ? QColor(0x25, 0x25, 0x2b) : QColor(0xff, 0xff, 0xff);
    const QColor text = dark ? QColor(0xec, 0xec, 0xf0) : QColor(0x1d, 0x1d, 0x22);
    const QColor muted = dark ? QColor(0x9a, 0x9a, 0xa6) : QColor(0x6b, 0x6b, 0x76);
    const QColor button = dark ? QColor(0x2d, 0x2d, 0x34) : QColor(0xec, 0xec, 0xf0);
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, button);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, muted);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, QColor(0xff, 0xff, 0xff));
    p.setColor(QPalette::Link, accent);
    p.setColor(QPalette::Mid, muted);
    // setColor without a group fills every group, so the muted text of disabled widgets has to be
    // set after the plain roles.
    for (auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        p.setColor(QPalette::Disabled, role, muted);
    return p;
}

} // namespace

void apply_theme(const preferences::Preferences& preferences, QWidget* window)
{
    // One style everywhere, so the palette looks the same on every desktop.
    if (QApplication::style()->name() != QLatin1String("fusion"))
        QApplication::setStyle(QStringLiteral("Fusion"));
    bool dark = preferences.theme == ThemePreference::Dark;
    // Automatic asks the style's standard palette, not the application palette, which an earlier
    // call here has replaced and which would repeat the last choice. Lightness runs from 0 to 255:
    // a window colour of 0x1c1c21 gives about 30, so dark, and 0xf6f6f8 about 247, so light.
    if (preferences.theme == ThemePreference::Automatic)
        dark = QApplication::style()->standardPalette().color(QPalette::Window).lightness() < 128;
    const QPalette chosen = palette(dark, accent_colour(preferences.accent));
    QApplication::setPalette(chosen);
    if (window)
        window->setPalette(chosen);
}

void configure_markdown() { workspace::view::markdown::configure_markdown(); }

// Runs the continuation before returning, on the caller's stack; an empty one throws
// std::bad_function_call.
void launch_update_gate(std::function<void()> continuation)
{
    continuation();
}

} // namespace tavrik_desktop::app
