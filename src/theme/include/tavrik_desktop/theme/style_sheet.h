// The application's QPalette and its one style sheet, made from the kit
// theme. Widgets of the kit take part by carrying the dynamic properties
// below; the style sheet's rules select them by these properties, so their
// colours follow every later apply without the widgets being rebuilt.
#pragma once

#include "tavrik_desktop/theme/palette.h"

#include <QPalette>
#include <QString>

namespace tavrik_desktop::theme::style {

// A kit button: "base", "primary", "secondary", "icon", "close", "action",
// "dropdown".
inline constexpr char BUTTON[] = "tavrikButton";
// A secondary button's selected flag (bool).
inline constexpr char SELECTED[] = "selected";
// An action or drop-down button's variant: "ghost" or "primary" (unset: the
// plain look).
inline constexpr char VARIANT[] = "variant";
// Pieces drawn in a slot colour: "button-icon" (an icon button's icon).
inline constexpr char PART[] = "tavrikPart";
// The toggle's outer frame: "frame".
inline constexpr char TOGGLE[] = "tavrikToggle";
// A surface material: "sidebar", "workspace", "own".
inline constexpr char SURFACE[] = "tavrikSurface";
// Pieces of a toast card: "icon", "text", "restart".
inline constexpr char TOAST[] = "tavrikToast";

// "#rrggbb", or "#aarrggbb" when not opaque, of the rounded 8-bit channels.
QString css_colour(const Hsla& colour);

QString application_style_sheet(const KitTheme& theme);
QPalette application_palette(const KitTheme& theme);

} // namespace tavrik_desktop::theme::style
