// The rounded card that groups rows on the settings pages. UI thread only.
#pragma once

class QFrame;
class QWidget;

namespace tavrik_desktop::components {

inline constexpr int SETTINGS_CARD_RADIUS = 10;

// An empty card as wide as its parent allows: background `secondary`, a
// 1 px `border`, radius 10 px; whatever its rows draw is clipped to the
// rounded shape, and the border stays on top of them. It has a vertical
// layout (1 px margins for the border, no spacing) for the caller's rows.
QFrame* settings_card(QWidget* parent = nullptr);

} // namespace tavrik_desktop::components
