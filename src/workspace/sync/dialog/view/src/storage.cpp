/*
 * Builds the storage card: a ring with the used amount and the limit inside it, a legend beside it
 * and a warning at the limit. card computes the four segments once and hands the same array to the
 * ring and the legend, so colours and order agree. ring_total sets the scale and ring_arcs turns
 * byte counts into points, which Ring strokes on each paint. The card holds its own copies of the
 * figures, so new figures need a new card.
 */
#include "tavrik_desktop/workspace/sync/storage.h"

#include "labels.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/theme/colour.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace tavrik_desktop::workspace::sync::storage {

namespace {

using detail::plain_label;
using detail::rem;

// The ring layer: paints the arcs under the centred amounts.
class Ring final : public QWidget {
public:
    Ring(std::array<Segment, 4> segments, std::uint64_t total) : m_segments(segments), m_total(total)
    {
        setObjectName(QStringLiteral("storage-ring"));
        setFixedSize(RING_BOX, RING_BOX);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds = rect();
        for (const Arc& arc : ring_arcs(m_segments, m_total, bounds.topLeft() + QPointF(bounds.width(), bounds.height()) / 2)) {
            // front() is valid because ring_arcs gives every arc at least two points.
            QPainterPath path(arc.points.front());
            for (std::size_t i = 1; i < arc.points.size(); ++i)
                path.lineTo(arc.points[i]);
            // Flat caps end the stroke where the arc ends, so neighbours don't overlap. The colour
            // comes through arc.segment, as skipped segments make arc positions differ from
            // segment positions.
            painter.strokePath(path, QPen(m_segments[arc.segment].colour, RING_STROKE, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
        }
    }

private:
    std::array<Segment, 4> m_segments;
    std::uint64_t m_total;
};

QWidget* dot(const QColor& colour)
{
    auto* swatch = new QWidget;
    swatch->setObjectName(QStringLiteral("storage-dot"));
    swatch->setFixedSize(8, 8);
    swatch->setAttribute(Qt::WA_StyledBackground, true);
    // A radius of half the 8 px side makes the square a circle.
    swatch->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(colour.name(QColor::HexRgb)));
    return swatch;
}

QWidget* legend_row(const Segment& segment, const QColor& foreground)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(rem(0.5));
    layout->addWidget(dot(segment.colour), 0, Qt::AlignVCenter);
    auto* name = plain_label(qt(locale::tr(segment.label)), rem(0.875), QFont::Normal, foreground);
    name->setWordWrap(false);
    // The name takes the spare width, which lines the amounts up at the right edge.
    layout->addWidget(name, 1);
    auto* amount = plain_label(qt(format_bytes(segment.bytes)), rem(0.875), QFont::Medium, foreground);
    amount->setWordWrap(false);
    amount->setObjectName(QStringLiteral("storage-amount"));
    layout->addWidget(amount);
    return row;
}

} // namespace

// Units are decimal, with at most one decimal digit: 999 gives "999 B", 2000 gives "2 KB", and
// 1500 gives "1.5 KB" in English or "1,5 KB" otherwise.
std::string format_bytes(std::uint64_t bytes)
{
    if (bytes < 1000)
        return std::to_string(bytes) + " B";
    const auto [divisor, unit] = bytes >= 1'000'000'000 ? std::pair { 1e9, "GB" }
        : bytes >= 1'000'000                             ? std::pair { 1e6, "MB" }
                                                         : std::pair { 1e3, "KB" };
    // The largest uint64_t gives "18446744073.7", 13 characters, so the conversion can't run out
    // of room.
    char buffer[64];
    // to_chars rounds the exact double, ties to even.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(bytes) / divisor,
        std::chars_format::fixed, 1).ptr;
    std::string number(buffer, end);
    // Must come before the comma replaces the point, as it looks for ".0".
    if (number.ends_with(".0"))
        number.resize(number.size() - 2);
    if (!locale::is_english())
        std::replace(number.begin(), number.end(), '.', ',');
    return number + " " + unit;
}

std::array<Segment, 4> segments(const tavrik_sync::api::StorageUsage& usage, const theme::Colours& colours)
{
    // Tested before subtracting, since unsigned values would wrap to a huge free space once usage
    // passes the limit.
    const std::uint64_t free = usage.used_bytes >= usage.limit_bytes ? 0 : usage.limit_bytes - usage.used_bytes;
    return { {
        { "Zeszyty", usage.notebooks_bytes, QColor(0x00, 0x7F, 0xCA) },
        { "Obrazy", usage.images_bytes, QColor(0x9B, 0x58, 0xD1) },
        { "Pliki", usage.files_bytes, QColor(0xE1, 0x97, 0x1B) },
        { "Wolne miejsce", free, theme::to_qcolor(colours.border) },
    } };
}

// Over the limit the used amount becomes the full circle: with 6 GB used of 5 GB, the scale is 6
// GB. The 1 keeps ring_arcs from dividing by zero when both are 0.
std::uint64_t ring_total(const tavrik_sync::api::StorageUsage& usage)
{
    return std::max<std::uint64_t>({ usage.limit_bytes, usage.used_bytes, 1 });
}

std::vector<Arc> ring_arcs(const std::array<Segment, 4>& all, std::uint64_t total, QPointF centre)
{
    constexpr double TAU = 2 * std::numbers::pi;
    std::vector<Arc> arcs;
    // Starts at the top of the ring; since y grows downwards in Qt, growing angles run clockwise.
    double angle = -std::numbers::pi / 2;
    auto at = [&](double a) { return centre + RING_RADIUS * QPointF(std::cos(a), std::sin(a)); };
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].bytes == 0)
            continue;
        const double share = static_cast<float>(static_cast<double>(all[i].bytes) / static_cast<double>(total));
        const double sweep = share * TAU;
        // Slivers, below roughly 16 KB on a 1 GB ring, are dropped without moving the angle, so
        // they leave no gap.
        if (sweep < 0.0001)
            continue;
        Arc arc { i, {} };
        // About 16 steps per radian: a quarter circle sweeps 1.571, times 16 is 25.1, so 26 steps
        // and 27 points. Rounding up gives even the smallest arc one step.
        const auto count = static_cast<std::uint32_t>(std::ceil(sweep * 16));
        arc.points.reserve(count + 1);
        arc.points.push_back(at(angle));
        // The last point lies at angle + sweep, where the next arc begins.
        for (std::uint32_t j = 1; j <= count; ++j)
            arc.points.push_back(at(angle + j * sweep / count));
        arcs.push_back(std::move(arc));
        angle += sweep;
    }
    return arcs;
}

// Using exactly the limit counts as reached, the same test that makes the free segment 0.
bool limit_reached(const tavrik_sync::api::StorageUsage& usage) { return usage.used_bytes >= usage.limit_bytes; }

std::string_view limit_warning()
{
    // Picked here rather than translated: the sentence is the card's own.
    return locale::is_english() ? "You’ve reached your sync storage limit."
                                : "Limit miejsca na synchronizację został osiągnięty.";
}

// loading matters only without figures: known figures stay on show while new ones are fetched. The
// card is returned without a parent, so the caller must place or delete it.
QWidget* card(const std::optional<tavrik_sync::api::StorageUsage>& usage, bool loading, const theme::Colours& colours)
{
    const QColor foreground = theme::to_qcolor(colours.foreground);
    const QColor muted = theme::to_qcolor(colours.muted_foreground);
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("storage-card"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(rem(0.75), rem(0.75), rem(0.75), rem(0.75));
    column->setSpacing(rem(0.5));
    if (!usage) {
        auto* line = plain_label(qt(locale::tr(loading ? "Trwa operacja…" : "Dane o zajętym miejscu są niedostępne.")), rem(0.875),
            QFont::Normal, muted);
        line->setObjectName(QStringLiteral("storage-state"));
        column->addWidget(line);
        return card;
    }
    const std::array<Segment, 4> parts = segments(*usage, colours);

    auto* top = new QWidget;
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(rem(1));
    auto* ring = new Ring(parts, ring_total(*usage));
    // The layout sits on the ring itself, so the labels are its children and appear above the
    // arcs; equal stretches above and below centre them.
    auto* centred = new QVBoxLayout(ring);
    centred->setContentsMargins(0, 0, 0, 0);
    centred->setSpacing(0);
    centred->addStretch(1);
    auto* used = plain_label(qt(format_bytes(usage->used_bytes)), rem(0.875), QFont::DemiBold, foreground);
    used->setObjectName(QStringLiteral("storage-used"));
    used->setWordWrap(false);
    used->setAlignment(Qt::AlignHCenter);
    centred->addWidget(used);
    auto* limit = plain_label(qt(locale::tr("z limitu")) + QLatin1Char(' ') + qt(format_bytes(usage->limit_bytes)), rem(0.75),
        QFont::Normal, muted);
    limit->setObjectName(QStringLiteral("storage-limit"));
    limit->setWordWrap(false);
    limit->setAlignment(Qt::AlignHCenter);
    centred->addWidget(limit);
    centred->addStretch(1);
    row->addWidget(ring, 0, Qt::AlignVCenter);

    auto* legend = new QWidget;
    legend->setObjectName(QStringLiteral("storage-legend"));
    legend->setMinimumWidth(150);
    auto* legend_layout = new QVBoxLayout(legend);
    legend_layout->setContentsMargins(0, 0, 0, 0);
    legend_layout->setSpacing(rem(0.25));
    // Segments of 0 bytes are listed too, although they get no arc.
    for (const Segment& segment : parts)
        legend_layout->addWidget(legend_row(segment, foreground));
    row->addWidget(legend, 1, Qt::AlignVCenter);
    column->addWidget(top);

    if (limit_reached(*usage)) {
        auto* warning = plain_label(qt(limit_warning()), rem(0.875), QFont::Normal, theme::to_qcolor(colours.danger));
        warning->setObjectName(QStringLiteral("storage-warning"));
        column->addWidget(warning);
    }
    return card;
}

} // namespace tavrik_desktop::workspace::sync::storage
