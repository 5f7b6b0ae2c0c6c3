// The palette the application had before the theme first replaced it: the
// system's, which the appearance fallback reads.
#pragma once

#include <QPalette>

namespace tavrik_desktop::theme::detail {

// Keeps the application's current palette, the first time only.
void remember_system_palette();
// The kept palette, or the application's current one before any was kept.
QPalette system_palette();

} // namespace tavrik_desktop::theme::detail
