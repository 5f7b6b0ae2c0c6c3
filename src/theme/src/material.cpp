/*
 * Gives a widget one of the named surfaces that the application sheet styles, or a background
 * colour of its own. The SurfaceStyle methods here end in with_surface, which sets the property
 * the selectors match and has the style look at the element again. The veil functions compute the
 * translucent sidebar colour that application_style_sheet puts in place of "@veil".
 */
#include "tavrik_desktop/theme/material.h"

#include "tavrik_desktop/theme/style_sheet.h"

#include <QColor>
#include <QStyle>
#include <QWidget>

namespace tavrik_desktop::theme::material {

namespace {

QWidget* with_surface(QWidget* element, const char* surface, const QString& own_sheet = {})
{
    if (!element)
        return element;
    element->setAttribute(Qt::WA_StyledBackground, true);
    element->setProperty(style::SURFACE, QString::fromLatin1(surface));
    // An own rule selects the element by its property, so that children keep
    // their own backgrounds.
    element->setStyleSheet(own_sheet);
    // Changing a property does not make Qt match the selectors again, so the element is polished
    // anew.
    element->style()->unpolish(element);
    element->style()->polish(element);
    element->update();
    return element;
}

} // namespace

QWidget* SurfaceStyle::sidebar_material() const
{
    return with_surface(m_element, "sidebar");
}

QWidget* SurfaceStyle::surface(const QColor& colour) const
{
    const QString name = colour.alpha() == 255 ? colour.name(QColor::HexRgb) : colour.name(QColor::HexArgb);
    return with_surface(m_element, "own",
                        QStringLiteral("QWidget[tavrikSurface=\"own\"] { background-color: %1; }").arg(name));
}

QWidget* SurfaceStyle::workspace_material() const
{
    return with_surface(m_element, "workspace");
}

Hsla sidebar_veil(const KitTheme& theme)
{
    Hsla veil = theme.colours.sidebar;
    // Scales the alpha already there: 0.5 becomes 0.27 in dark mode and 0.23 in light.
    veil.a *= theme.is_dark() ? 0.54f : 0.46f;
    return veil;
}

Rgb sidebar_veil_rgb(const KitTheme& theme)
{
    return to_rgb(sidebar_veil(theme));
}

} // namespace tavrik_desktop::theme::material
