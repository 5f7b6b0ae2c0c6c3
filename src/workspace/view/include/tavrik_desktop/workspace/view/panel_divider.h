// The two resize handles of the workspace window: the sidebar's on its right
// edge and the task-details panel's on its left edge. Dragging a handle
// reports every pointer move to the window (WorkspaceWindow), which sets the
// panel's width in the workspace; the widths are never saved. UI thread
// only, except the pure width rules.
#pragma once

#include <optional>

class QWidget;

namespace tavrik_desktop::theme {
struct Colours;
}

namespace tavrik_desktop::workspace::view {

inline constexpr int DIVIDER_WIDTH = 5;
inline constexpr float SIDEBAR_MIN_WIDTH = 165.0f;
inline constexpr float DETAILS_MIN_WIDTH = 280.0f;

// The payload of a handle's drag: which panel it resizes.
struct PanelDivider {
    bool sidebar = true;
    friend bool operator==(const PanelDivider&, const PanelDivider&) = default;
};

// The sidebar width for a pointer at `x` in a window `viewport_width` wide:
// x clamped to [165, max(165, 0.4 × width)].
float sidebar_width_at(double x, double viewport_width);
// The details width for a pointer at `x`: width − x clamped to
// [280, max(280, 0.65 × width)].
float details_width_at(double x, double viewport_width);
// The width a details panel takes in a row `row_width` wide: the dragged
// width when set, else a third of the row; at least 280 and at most 65 %.
float details_panel_width(std::optional<float> dragged, double row_width);
// The width the sidebar draws at: its own width, never over 40 % of the
// window.
float sidebar_draw_width(float sidebar_width, double viewport_width);

// A handle: "resize-sidebar" (pulled 5 px over the sidebar's right edge by
// its placer, no fill of its own) or "resize-task-details" (filled with the
// background colour); 5 px wide, never shrinking, the column-resize cursor.
// Pressing it grabs the mouse; every move until the release goes to the
// nearest WorkspaceWindow above it with the pointer's x in that window.
QWidget* panel_divider(bool sidebar, const theme::Colours& colours, QWidget* parent = nullptr);

} // namespace tavrik_desktop::workspace::view
