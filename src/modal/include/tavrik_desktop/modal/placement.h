// Where a dialog or popover window goes, and the outline a popover draws
// around itself. Dialogs are centred on their owner; popovers hang 3 px under
// their anchor (or sit 3 px above it when there is more room there) with an
// arrow pointing at the anchor's centre. Pure computations, plus the tracker
// through which an element of the owner reports where it is.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>

#include <memory>
#include <optional>

class QColor;
class QObject;
class QPainter;
class QPainterPath;
class QWidget;

namespace tavrik_desktop::modal {

// Which side of its anchor a popover lies on; the arrow is on the edge that
// faces the anchor (top for Below, bottom for Above).
enum class PopoverSide { Below, Above };

struct Arrow {
    // From the popover window's left edge to the arrow tip, in pixels.
    double x = 0;
    PopoverSide side = PopoverSide::Below;

    friend bool operator==(const Arrow&, const Arrow&) = default;
};

struct Placement {
    // Screen pixels, the coordinate space of window geometry.
    QRectF bounds;
    // None for a dialog.
    std::optional<Arrow> arrow;
};

// Fixed dimensions of the placement and the popover frame, in pixels.
inline constexpr double ANCHOR_GAP = 3;
inline constexpr double ARROW_HEIGHT = 8;
inline constexpr double ARROW_HALF_BASE = 8;
inline constexpr double CORNER_RADIUS = 12;
inline constexpr double ARROW_EDGE_DISTANCE = 21;
inline constexpr double MIN_SHRUNK_POPOVER_HEIGHT = 80;
inline constexpr double DISPLAY_MARGIN_SIDE = 16;
inline constexpr double DISPLAY_MARGIN_TOP = 40;
inline constexpr double DISPLAY_MARGIN_BOTTOM = 48;
inline constexpr double POPOVER_MARGIN_BOTTOM = 16;

// The window bounds of a modal window: a dialog when `anchor` is none, else a
// popover pointing at `anchor` (in the owner's client coordinates). `owner` is
// the owner's client area on screen; `display` the work area of the owner's
// screen, none when it is not known (then nothing is clamped: a dialog is
// centred on its owner, a popover goes below its anchor).
Placement dialog_bounds(const QRectF& owner, const std::optional<QRectF>& display, QSizeF size,
                        const std::optional<QRectF>& anchor);

// The minimum size of a resizable dialog of this size: at most 320 × 200,
// never more than the dialog itself.
QSize dialog_minimum_size(QSize size);

// A click that opens a popover, in the owner window's coordinates: the
// element it activated when it was made with the keyboard, and the pointer.
struct Click {
    std::optional<QRectF> keyboard_element;
    QPointF position;
};

// Lets an element of the owner window report its bounds, so that a popover
// can point at it. Copies share one cell, which keeps the last bounds
// recorded and is never cleared. UI thread only.
class PopoverAnchor {
public:
    PopoverAnchor();

    // Follows `element`: on every move, resize, show and paint of it, its
    // bounds in its window's coordinates are recorded. The returned follower
    // is a child of `element` and ends with it.
    QObject* tracker(QWidget* element) const;

    // The anchor to open a popover at for `click`: the recorded bounds, else
    // the keyboard-activated element's bounds, else a zero-size box at the
    // pointer.
    QRectF bounds(const Click& click) const;

    std::optional<QRectF> recorded() const { return *cell; }
    void record(const QRectF& bounds) const { *cell = bounds; }

    std::shared_ptr<std::optional<QRectF>> cell;
};

// Adds the outline of a popover of `bounds` to `path` (clockwise, closed):
// rounded corners, the body inset half a pixel, an 8 px arrow band on the
// anchor's side with the tip at `arrow_x` from the left edge.
QPainterPath& popover_outline(QPainterPath& path, const QRectF& bounds, double arrow_x, PopoverSide side);

// Fills the outline in `fill`, then strokes it 1 px wide in `stroke`. Bounds
// that are empty or not finite paint nothing.
void paint_popover_frame(QPainter& painter, const QRectF& bounds, double arrow_x, PopoverSide side,
                         const QColor& fill, const QColor& stroke);

// The frame of a popover around its header (`title`) and `content`: 1 px
// padding, 9 px on the arrow's side, the outline painted behind. `content`
// becomes the frame's child.
QWidget* popover_frame(const QString& title, QWidget* content, Arrow arrow);

} // namespace tavrik_desktop::modal
