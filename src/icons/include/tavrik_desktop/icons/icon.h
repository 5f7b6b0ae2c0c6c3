// Interface icons: single-colour SVG drawings painted in the text colour of
// the place they are put in.
#pragma once

#include <string_view>

class QColor;
class QPixmap;
class QWidget;

namespace tavrik_desktop::icons {

// A widget that draws the SVG asset at `path` in its foreground colour
// (the palette's window text, so it follows where it is placed), exactly
// `size` × `size` logical pixels and never shrunk by a layout. A path that
// names no asset draws nothing. The path is kept as the widget's
// "assetPath" property.
QWidget* icon(std::string_view path, int size, QWidget* parent = nullptr);

// The same drawing as a pixmap for buttons and menus: `size` logical pixels
// at `device_pixel_ratio`, tinted `colour`; a null pixmap for an unknown path.
QPixmap icon_pixmap(std::string_view path, int size, const QColor& colour, double device_pixel_ratio = 1.0);

} // namespace tavrik_desktop::icons
