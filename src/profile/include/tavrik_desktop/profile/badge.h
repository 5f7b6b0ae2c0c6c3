// The avatar's round badge as a widget.
#pragma once

#include "tavrik_desktop/profile/avatar.h"

#include <string_view>

class QColor;
class QWidget;

namespace tavrik_desktop::profile {

// The kit theme's colours that the initials badge reads.
struct BadgeTheme {
    const QColor& sidebar_accent;
    const QColor& sidebar_accent_foreground;
};

enum class Place { Sidebar, Other };

// A `size` × `size` round badge for the avatar: the initial of
// `profile_name` in the theme's sidebar accent colours, or the picture on
// its tint (see badge() in avatar.h). `scale` (the window's scale factor)
// is read only in the sidebar. The sidebar footer uses 28 px, the settings
// window 38 and 64 px, onboarding 64 px.
QWidget* render(Avatar avatar, std::string_view profile_name, double size, const BadgeTheme& theme, Place place,
    double scale, QWidget* parent = nullptr);

} // namespace tavrik_desktop::profile
