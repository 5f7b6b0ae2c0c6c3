// Surface materials: the solid backgrounds of panels. Each operation replaces
// the background of an element with one colour. The named materials are
// style sheet rules, so they follow every later apply; a given colour stays
// as given. UI thread only.
#pragma once

#include "tavrik_desktop/theme/palette.h"

class QColor;
class QWidget;

namespace tavrik_desktop::theme::material {

class SurfaceStyle {
public:
    explicit SurfaceStyle(QWidget* element) : m_element(element) {}

    // The kit slot `sidebar`.
    QWidget* sidebar_material() const;
    // The given colour.
    QWidget* surface(const QColor& colour) const;
    // The sidebar veil (below).
    QWidget* workspace_material() const;

private:
    QWidget* m_element;
};

// The kit slot `sidebar` with its alpha multiplied by 0.54 in dark mode and
// 0.46 in light mode (the theme's mode at the time of the call).
Hsla sidebar_veil(const KitTheme& theme);
Rgb sidebar_veil_rgb(const KitTheme& theme);

} // namespace tavrik_desktop::theme::material
