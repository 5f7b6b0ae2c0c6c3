// The avatar's round badge as a widget.
#pragma once

#include "tavrik_desktop/profile/avatar.h"

#include <QImage>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Decoded pictures by asset path.
using BadgePictures = std::vector<std::pair<std::string, QImage>>;
// The pictures of the badges outside the sidebar (the settings window's
// list and picker), decoded: a background job's work, so that the first
// opening of the settings window does not decode them. Any thread.
BadgePictures decode_badge_pictures();
// Keeps `pictures` for the badges made from now on; a picture already
// decoded here stays. UI thread.
void keep_badge_pictures(BadgePictures pictures);

} // namespace tavrik_desktop::profile
