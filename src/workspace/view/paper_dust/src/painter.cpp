/*
 * Draws a row from a pixmap taken once, so the live widget is not needed while the row fades.
 * paint_dust_row works out the shape and frame for the instant, draws the uncovered content under
 * a narrower clip, then the specks over the whole frame. render_row makes the pixmap, whose device
 * pixel ratio gives the painter its logical size.
 */
#include "tavrik_paper_dust/painter.h"

#include <QColor>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <QRectF>
#include <QWidget>

#include <algorithm>

namespace tavrik_desktop::workspace::view::paper_dust {

void paint_dust_row(QPainter& painter, const QRectF& box, const QPixmap& content, const Dust& dust, Instant now,
                    const QColor& speck, Collapse collapse)
{
    const QSizeF row_size = content.deviceIndependentSize();
    const Size row{row_size.width(), row_size.height()};
    const Shape shape = dust.shape(now);
    const Size frame_extent = frame_size(shape, row, box.width(), collapse);
    const QRectF frame = QRectF(box.topLeft(), QSizeF(frame_extent.width, frame_extent.height)) & box;
    // Also the end of the animation: a fully collapsed row has no width or no height left.
    if (frame.isEmpty())
        return;

    painter.save();
    painter.setClipRect(frame, Qt::IntersectClip);

    // The content keeps its full size and position; the wipe only uncovers
    // the part left of its edge.
    const double block = std::min(row.width, frame.width());
    // With reduced motion the wipe value still moves, but it must not cut the content.
    const double uncovered = shape.motion == Motion::Reduced ? block : block * (1.0 - shape.wipe);
    if (uncovered > 0.0 && shape.opacity > 0.0) {
        painter.save();
        painter.setClipRect(QRectF(frame.topLeft(), QSizeF(uncovered, frame.height())), Qt::IntersectClip);
        // Multiplied, so an opacity the caller has already set still applies.
        painter.setOpacity(painter.opacity() * shape.opacity);
        painter.drawPixmap(frame.topLeft(), content);
        painter.restore();
    }

    const Specks dust_specks = dust.specks ? specks(shape, row, frame.width()) : Specks{};
    if (dust_specks.count > 0) {
        QColor colour = speck;
        const double speck_alpha = speck.alphaF();
        for (const Speck& s : dust_specks) {
            colour.setAlphaF(static_cast<float>(speck_alpha * s.alpha));
            painter.fillRect(QRectF(frame.left() + s.x, frame.top() + s.y, s.side, s.side), colour);
        }
    }
    // The wipe's clip is already gone here, so specks could fall right of the edge; this also
    // drops the frame's clip.
    painter.restore();
}

QPixmap render_row(QWidget& row)
{
    // A row that was never shown has not laid out its children yet.
    row.ensurePolished();
    if (QLayout* layout = row.layout())
        layout->activate();
    const qreal ratio = row.devicePixelRatioF();
    // Physical pixels: 126 x 34 at ratio 1.5 needs 189 x 51.
    QPixmap pixmap(row.size() * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    row.render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
    return pixmap;
}

} // namespace tavrik_desktop::workspace::view::paper_dust
