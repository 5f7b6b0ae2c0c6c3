// Where the toasts stand and how far their animations have come: pure
// functions of the list, the window size, the corner and the time. Pixels.
#pragma once

#include "tavrik_desktop/toast/toast.h"

#include <QLineF>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>

#include <cstddef>
#include <optional>
#include <vector>

class QPainter;

namespace tavrik_desktop::toast {

inline constexpr int STACK_MAX_WIDTH = 302;
inline constexpr int STACK_SIDE = 14;
inline constexpr int STACK_BOTTOM = 14;
inline constexpr int STACK_TOP = 44;
inline constexpr int CARD_HEIGHT = 68;
inline constexpr int SLOT_HEIGHT = 76;
inline constexpr int SLIDE = 10;
inline constexpr int ICON_SIZE = 17;

bool top_corner(std::optional<preferences::ToastPosition> position);

// The stack's column in a window of `window` size: its left edge and width,
// and for the top corners its top edge (else its bottom edge).
struct StackColumn {
    int left = 0;
    int width = 0;
    bool top = false;
    // The top edge in the top corners, the bottom edge in the bottom ones.
    int edge = 0;
};
StackColumn stack_column(QSize window, std::optional<preferences::ToastPosition> position);

// One toast's slot in the stack at `now`.
struct SlotFrame {
    // The slot's height in the column.
    double height = 0;
    // The user closed it with motion on: the slot shows the dust, no card.
    bool dust = false;
    // The exit progress, 0..1.
    double exit = 0;
    // The card's vertical offset from the slot's top, and its opacity.
    double card_offset = 0;
    double opacity = 0;
    // Still entering or leaving: the window wants another frame.
    bool animating = false;
};
SlotFrame slot_frame(const Toast& toast, Instant now, bool reduced_motion, bool top);

// The toasts in stacking order, top to bottom: list order in the bottom
// corners (the newest nearest the corner), reversed in the top corners.
std::vector<const Toast*> stacking_order(const std::vector<Toast>& items, bool top);

// The part of an editor page's rectangle that does not overlap a stack of
// `count` whole slots. Window coordinates.
QRect editor_bounds(const QRect& page, QSize window, std::size_t count,
                    std::optional<preferences::ToastPosition> position);
// The same for the global list and corner.
QRect editor_bounds(const QRect& page, QSize window);

// The dust of a toast closed by the user, at exit progress `p` over the
// slot's bounds: nine white dots with dark rims and four short strokes.
struct DustShape {
    struct Disc {
        QPointF centre;
        double radius = 0;
    };
    std::vector<Disc> rims;
    std::vector<Disc> dots;
    std::vector<QLineF> strokes;
    double stroke_width = 0;
};
// None in the last 18 % of the exit, when nothing is painted.
std::optional<DustShape> dust_shape(const QRectF& bounds, double p);
void paint_dust(QPainter& painter, const QRectF& bounds, double p);

} // namespace tavrik_desktop::toast
