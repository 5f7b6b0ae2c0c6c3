/*
 * Turns toast times and window sizes into pixels without keeping any state. stack_column fixes
 * where the stack stands, slot_frame gives each toast's height, offset and opacity at a given
 * instant, and stacking_order sets the order in which the caller adds those heights up.
 * editor_bounds works apart from the animation: it counts whole slots, so the result changes when
 * the list, corner or window does, not on each frame. dust_shape computes the closing animation as
 * plain shapes, and paint_dust draws them. Both slot_frame and dust_shape switch at exit progress
 * 0.82, so change the two together.
 */
#include "tavrik_desktop/toast/geometry.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tavrik_desktop::toast {

using preferences::ToastPosition;

// With no position set both comparisons are false, so the stack falls to the bottom;
// stack_column's test for the right side falls to the left in the same way.
bool top_corner(std::optional<ToastPosition> position)
{
    return position == ToastPosition::TopLeft || position == ToastPosition::TopRight;
}

// An 800 px wide window gives the full 302 px column, at left 14 or, on the right, 800 - 302 - 14
// = 484. A 200 px window gives 200 - 28 = 172 px.
StackColumn stack_column(QSize window, std::optional<ToastPosition> position)
{
    StackColumn column;
    // A window narrower than the two margins gets an empty column, not a negative one.
    column.width = std::max(0, std::min(window.width() - 2 * STACK_SIDE, STACK_MAX_WIDTH));
    const bool right = position == ToastPosition::BottomRight || position == ToastPosition::TopRight;
    column.left = right ? window.width() - column.width - STACK_SIDE : STACK_SIDE;
    column.top = top_corner(position);
    column.edge = column.top ? STACK_TOP : window.height() - STACK_BOTTOM;
    return column;
}

namespace {

double seconds(Instant::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Both lengths become seconds as doubles first, so the division keeps its fraction. The clamp
// gives 0 for a time before the start and 1 for a late frame.
double fraction(Instant now, Instant since, std::chrono::milliseconds length)
{
    return std::clamp(seconds(now - since) / std::chrono::duration<double>(length).count(), 0.0, 1.0);
}

} // namespace

// Entry and exit are multiplied, so a toast dismissed halfway through its entry goes on from the
// height and opacity it has instead of jumping. Reduced motion drops the slide and the dust but
// keeps the fade and the changing height.
SlotFrame slot_frame(const Toast& toast, Instant now, bool reduced_motion, bool top)
{
    SlotFrame frame;
    // A toast no window has drawn yet counts as entry 0: no height, no opacity, but still
    // animating.
    const double e = toast.shown_at ? fraction(now, *toast.shown_at, ENTRY_TIME) : 0.0;
    // Cubic ease-out: 110 ms into the 220 ms entry e is 0.5 and eased is 0.875, so the slot is
    // 66.5 px high and the card is 1.25 px from its place.
    const double eased = 1.0 - std::pow(1.0 - e, 3.0);
    const double x = toast.dismissed ? fraction(now, toast.dismissed->at, EXIT_TIME) : 0.0;
    frame.exit = x;
    frame.dust = !reduced_motion && toast.dismissed && !toast.dismissed->automatic;
    // The dust keeps the slot open until the last 18 % of the exit.
    const double collapse = frame.dust ? std::clamp((x - 0.82) / 0.18, 0.0, 1.0) : x;
    // At half of an automatic exit the slot is 0.75 * 76 = 57 px high. With dust it reaches that
    // height only at x = 0.91.
    frame.height = (1.0 - collapse * collapse) * eased * SLOT_HEIGHT;
    frame.card_offset = reduced_motion ? 0.0 : (1.0 - eased) * SLIDE * (top ? -1.0 : 1.0);
    frame.opacity = (1.0 - x) * eased;
    // A dismissed toast counts as animating even at exit 1, until it is removed from the list.
    frame.animating = e < 1.0 || toast.dismissed.has_value();
    return frame;
}

// The pointers lead into `items`, so they are good only until that vector changes.
std::vector<const Toast*> stacking_order(const std::vector<Toast>& items, bool top)
{
    std::vector<const Toast*> order;
    order.reserve(items.size());
    for (const Toast& toast : items)
        order.push_back(&toast);
    if (top)
        std::reverse(order.begin(), order.end());
    return order;
}

// Cuts the page on one side only, over its full width, even though the stack covers just a part of
// that width. Two toasts in a 600 px high window span 434 to 586 at the bottom, so a page from 40
// to 600 keeps 394 px; at the top they span 44 to 196 and the page keeps 404 px.
QRect editor_bounds(const QRect& page, QSize window, std::size_t count, std::optional<ToastPosition> position)
{
    if (count == 0)
        return page;
    const StackColumn column = stack_column(window, position);
    const int height = SLOT_HEIGHT * static_cast<int>(count);
    const int stack_top = column.top ? STACK_TOP : window.height() - height - STACK_BOTTOM;
    const int stack_bottom = stack_top + height;
    const int stack_left = column.left;
    const int stack_right = column.left + column.width;
    const int page_left = page.x();
    // Edges are position plus size, because QRect::right() and bottom() lie one pixel short of
    // that. With the strict comparisons below, a page that only touches the stack does not overlap
    // it.
    const int page_right = page.x() + page.width();
    const int page_top = page.y();
    const int page_bottom = page.y() + page.height();
    const bool overlaps = page_left < stack_right && stack_left < page_right && page_top < stack_bottom
                          && stack_top < page_bottom;
    if (!overlaps)
        return page;
    if (!column.top)
        return QRect(page.x(), page.y(), page.width(), std::max(stack_top - page_top, 0));
    // A stack reaching below the page leaves an empty rectangle at the page's bottom edge, not one
    // with a negative height.
    const int new_top = std::min(page_bottom, stack_bottom);
    return QRect(page.x(), new_top, page.width(), std::max(page_bottom - new_top, 0));
}

QRect editor_bounds(const QRect& page, QSize window)
{
    // Uses existing() so that asking for the bounds does not create the list.
    const Toasts* toasts = Toasts::existing();
    return editor_bounds(page, window, toasts ? toasts->items().size() : 0, position());
}

namespace {

struct Particle {
    double x;
    double y;
    double size;
};

// x and y are multiples of the current spread and size is the radius in pixels before scaling. In
// a 302 px slot the first x, -0.88, starts about 32 px left of the centre and would reach about 74
// px at full spread.
constexpr Particle PARTICLES[] = {
    {-0.88, -0.22, 13}, {-0.56, 0.60, 16}, {-0.39, -0.62, 18}, {0.03, 0.25, 20}, {0.24, -0.70, 14},
    {0.57, 0.55, 16},   {0.83, -0.36, 14}, {1.03, 0.23, 7},    {-1.07, 0.37, 6},
};

const QColor RIM(0x30, 0x2d, 0x36);

} // namespace

std::optional<DustShape> dust_shape(const QRectF& bounds, double p)
{
    // Falls slowly, then faster: 0.75 at p = 0.41 and 0 from p = 0.82 on, which is when slot_frame
    // starts to close the slot.
    const double fade = std::max(0.0, 1.0 - std::pow(std::min(p / 0.82, 1.0), 2.0));
    if (fade <= 0.0)
        return std::nullopt;
    const double q = 1.0 - std::pow(1.0 - p, 3.0);
    // The centre is half a card's height below the slot's top, not half the slot's, so a slot
    // still short from its entry does not pull it up.
    const QPointF centre(bounds.left() + bounds.width() / 2.0, bounds.top() + 34.0);
    const double span = std::min(bounds.width(), static_cast<double>(STACK_MAX_WIDTH));
    const double scale = 0.85 + 0.35 * q;
    const double spread_x = 0.12 + 0.16 * q;
    const double spread_y = 5.0 + 15.0 * q;
    DustShape shape;
    for (const Particle& particle : PARTICLES) {
        const QPointF at = centre + QPointF(particle.x * span * spread_x, particle.y * spread_y);
        // The 2 px rim is scaled by fade along with the dot, so both shrink to nothing together.
        shape.rims.push_back({at, (particle.size * scale + 2.0) * fade});
        shape.dots.push_back({at, particle.size * scale * fade});
    }
    const double k = 0.24 + 0.1 * q;
    const double f = fade;
    auto stroke = [&](QPointF start, QPointF offset) { shape.strokes.emplace_back(start, start + offset); };
    // The start points move outwards with q while the offsets shrink with fade, so the strokes fly
    // apart as they shorten.
    stroke({centre.x() - k * span, centre.y() - 10.8}, {-12.0 * f, -4.05 * f});
    stroke({centre.x() - 0.8 * k * span, centre.y() + 20.4}, {-9.6 * f, 7.65 * f});
    stroke({centre.x() + 0.8 * k * span, centre.y() - 21.6}, {9.6 * f, -8.1 * f});
    stroke({centre.x() + k * span, centre.y() + 11.52}, {12.0 * f, 4.32 * f});
    shape.stroke_width = 2.0 * f;
    return shape;
}

void paint_dust(QPainter& painter, const QRectF& bounds, double p)
{
    const std::optional<DustShape> shape = dust_shape(bounds, p);
    if (!shape)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(RIM);
    // All rims go down before the first dot, so no rim crosses a neighbour's white and overlapping
    // dots merge into one outlined cloud.
    for (const DustShape::Disc& disc : shape->rims)
        painter.drawEllipse(disc.centre, disc.radius, disc.radius);
    painter.setBrush(Qt::white);
    for (const DustShape::Disc& disc : shape->dots)
        painter.drawEllipse(disc.centre, disc.radius, disc.radius);
    QPainterPath strokes;
    for (const QLineF& line : shape->strokes) {
        strokes.moveTo(line.p1());
        strokes.lineTo(line.p2());
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(RIM, shape->stroke_width, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(strokes);
    painter.restore();
}

} // namespace tavrik_desktop::toast
