/*
 * Works out where a dialog or popover goes and draws the popover's outline. A Tracker keeps an
 * element's bounds up to date in a PopoverAnchor, and bounds() turns these, or a fallback taken
 * from the click, into the anchor rectangle. dialog_bounds places the window from its owner,
 * display and anchor, returning an arrow only when there is an anchor. The arrow's offset and side
 * are in the form popover_outline takes, and paint_popover_frame fills and strokes that path.
 */
#include "tavrik_desktop/modal/placement.h"

#include <QColor>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace tavrik_desktop::modal {

namespace {

// Lower bound first, so that an empty range (never asked for) gives `low`
// instead of undefined behaviour.
double clamp(double value, double low, double high)
{
    return std::max(low, std::min(value, high));
}

// Records its element's bounds whenever layout or painting may have moved it.
class Tracker : public QObject {
public:
    // The element is the QObject parent, so the tracker is destroyed with it. Recording at once
    // gives the anchor bounds before the first event arrives.
    Tracker(QWidget* element, PopoverAnchor anchor) : QObject(element), m_anchor(std::move(anchor))
    {
        element->installEventFilter(this);
        record(element);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        // Moving an ancestor sends the element no Move event of its own, so painting is used as a
        // further chance to record.
        case QEvent::Paint:
            record(static_cast<QWidget*>(watched));
            break;
        default:
            break;
        }
        // False passes the event on; true would keep it from the element.
        return false;
    }

private:
    void record(QWidget* element) const
    {
        // Window coordinates, because dialog_bounds adds the owner's origin to the anchor.
        QPoint origin = element->mapTo(element->window(), QPoint(0, 0));
        m_anchor.record(QRectF(QPointF(origin), QSizeF(element->size())));
    }

    PopoverAnchor m_anchor;
};

} // namespace

Placement dialog_bounds(const QRectF& owner, const std::optional<QRectF>& display, QSizeF size,
                        const std::optional<QRectF>& anchor)
{
    double w = size.width();
    double h = size.height();
    if (display) {
        // The reductions equal the margins below, so no clamping range is empty.
        w = std::min(w, display->width() - 2 * DISPLAY_MARGIN_SIDE);
        h = std::min(h, display->height() - DISPLAY_MARGIN_TOP - DISPLAY_MARGIN_BOTTOM);
    }

    // Without an anchor the dialog is centred on its owner: an owner at x 100, 800 wide, with a
    // dialog 400 wide gives 100 + 400 - 200 = 300, before any clamping to the display.
    if (!anchor) {
        double x = owner.x() + owner.width() / 2 - w / 2;
        double y = owner.y() + owner.height() / 2 - h / 2;
        if (display) {
            x = clamp(x, display->x() + DISPLAY_MARGIN_SIDE, display->x() + display->width() - w - DISPLAY_MARGIN_SIDE);
            y = clamp(y, display->y() + DISPLAY_MARGIN_TOP,
                      display->y() + display->height() - h - DISPLAY_MARGIN_BOTTOM);
        }
        return { QRectF(x, y, w, h), std::nullopt };
    }

    double context = owner.x() + anchor->x() + anchor->width() / 2;
    double x = context - w / 2;
    double below_top = owner.y() + anchor->y() + anchor->height() + ANCHOR_GAP;
    double above_bottom = owner.y() + anchor->y() - ANCHOR_GAP;
    PopoverSide side = PopoverSide::Below;
    double y = below_top;
    // With no display known, the popover stays below the anchor at its full size.
    if (display) {
        x = clamp(x, display->x() + DISPLAY_MARGIN_SIDE, display->x() + display->width() - w - DISPLAY_MARGIN_SIDE);
        double space_below = display->y() + display->height() - POPOVER_MARGIN_BOTTOM - below_top;
        double space_above = above_bottom - display->y() - DISPLAY_MARGIN_TOP;
        if (space_below >= h) {
            // Fits below: stays there even with more room above.
        } else if (space_above > space_below) {
            // Above is chosen only with strictly more room; a tie stays below. With h 300, 200
            // free below and 250 above, h becomes 250, provided the minimum height is no larger.
            // The minimum wins over the free space. y follows h, since the bottom edge is the
            // fixed one here.
            side = PopoverSide::Above;
            h = std::min(h, std::max(space_above, MIN_SHRUNK_POPOVER_HEIGHT));
            y = above_bottom - h;
        } else {
            h = std::min(h, std::max(space_below, MIN_SHRUNK_POPOVER_HEIGHT));
        }
    }
    // Measured from the popover's left edge, so the arrow still points at the anchor's centre
    // after x was clamped: with context 500 and x pushed from 300 to 350, the offset drops from
    // 200 to 150.
    double arrow_x = clamp(context - x, ARROW_EDGE_DISTANCE, w - ARROW_EDGE_DISTANCE);
    return { QRectF(x, y, w, h), Arrow { arrow_x, side } };
}

QSize dialog_minimum_size(QSize size)
{
    // A size already under a cap is kept: 500 by 150 gives 320 by 150.
    return QSize(std::min(size.width(), 320), std::min(size.height(), 200));
}

PopoverAnchor::PopoverAnchor() : cell(std::make_shared<std::optional<QRectF>>()) {}

QObject* PopoverAnchor::tracker(QWidget* element) const
{
    return new Tracker(element, *this);
}

QRectF PopoverAnchor::bounds(const Click& click) const
{
    // Tracked bounds win over the keyboard element, and the bare click position is an empty
    // rectangle of last resort.
    if (*cell)
        return **cell;
    if (click.keyboard_element)
        return *click.keyboard_element;
    return QRectF(click.position, QSizeF(0, 0));
}

QPainterPath& popover_outline(QPainterPath& path, const QRectF& bounds, double arrow_x, PopoverSide side)
{
    const double r = CORNER_RADIUS;
    // Half a pixel inwards, so a stroke of width 1 covers whole pixels: x 10 gives 10.5, and the
    // line spans 10 to 11.
    const double left = bounds.x() + 0.5;
    const double right = bounds.x() + bounds.width() - 0.5;
    const double top = bounds.y() + 0.5;
    const double bottom = bounds.y() + bounds.height() - 0.5;
    // The arrow takes its height out of the bounds, so the body shrinks on that side.
    const double body_top = side == PopoverSide::Below ? top + ARROW_HEIGHT : top;
    const double body_bottom = side == PopoverSide::Above ? bottom - ARROW_HEIGHT : bottom;
    const double tip = bounds.x() + arrow_x;

    path.moveTo(left + r, body_top);
    if (side == PopoverSide::Below) {
        path.lineTo(tip - ARROW_HALF_BASE, body_top);
        path.lineTo(tip, bounds.y() + 1);
        path.lineTo(tip + ARROW_HALF_BASE, body_top);
    }
    path.lineTo(right - r, body_top);
    path.quadTo(right, body_top, right, body_top + r);
    path.lineTo(right, body_bottom - r);
    path.quadTo(right, body_bottom, right - r, body_bottom);
    if (side == PopoverSide::Above) {
        path.lineTo(tip + ARROW_HALF_BASE, body_bottom);
        path.lineTo(tip, bounds.y() + bounds.height() - 1);
        path.lineTo(tip - ARROW_HALF_BASE, body_bottom);
    }
    path.lineTo(left + r, body_bottom);
    path.quadTo(left, body_bottom, left, body_bottom - r);
    path.lineTo(left, body_top + r);
    path.quadTo(left, body_top, left + r, body_top);
    path.closeSubpath();
    return path;
}

void paint_popover_frame(QPainter& painter, const QRectF& bounds, double arrow_x, PopoverSide side,
                         const QColor& fill, const QColor& stroke)
{
    bool finite = std::isfinite(bounds.x()) && std::isfinite(bounds.y()) && std::isfinite(bounds.width())
        && std::isfinite(bounds.height()) && std::isfinite(arrow_x);
    // NaN compares false with zero and so passes isEmpty(), hence the separate finite check.
    if (!finite || bounds.isEmpty())
        return;
    QPainterPath outline;
    popover_outline(outline, bounds, arrow_x, side);
    // Keeps the antialiasing hint from leaking into the caller's later painting.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(outline, fill);
    painter.strokePath(outline, QPen(stroke, 1));
    painter.restore();
}

} // namespace tavrik_desktop::modal
