/*
 * Paints the small picture that follows the pointer during a sidebar drag and runs that drag to
 * its end. `run_drag` opens the global drag record, which supplies the mime data, then has `ghost`
 * draw the item's label on a rounded, shadowed box. The record stays open until the blocking
 * `exec` call returns.
 */
#include "tavrik_desktop/workspace/view/sidebar/drag.h"

#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"

#include <QDrag>
#include <QFont>
#include <QFontMetrics>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QWidget>

namespace tavrik_desktop::workspace::view::sidebar {

namespace {

QString q(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

const std::string& label_of(const SidebarDrag& drag)
{
    // Each alternative of the variant must have a `label` string; the reference points into `drag`
    // and lasts no longer than it.
    return std::visit([](const auto& v) -> const std::string& { return v.label; }, drag.value);
}

} // namespace

QPixmap ghost(const SidebarDrag& drag, double device_pixel_ratio)
{
    const auto& colours = theme::kit().colours;
    QFont font;
    font.setPixelSize(14);
    const QFontMetrics metrics(font);
    constexpr int max_width = 220, pad_x = 12, pad_y = 8, shadow = 6;
    const QString text = metrics.elidedText(q(label_of(drag)), Qt::ElideRight, max_width - 2 * pad_x);
    // Text 50 px wide gives a box of 74 px; longer text was already cut to 196 px, so the box
    // stops at 220.
    const int width = std::min(max_width, metrics.horizontalAdvance(text) + 2 * pad_x);
    const int height = metrics.height() + 2 * pad_y;
    QPixmap pixmap(QSize(width + 2 * shadow, height + 2 * shadow) * device_pixel_ratio);
    pixmap.setDevicePixelRatio(device_pixel_ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Raised by 2 px, the box has 8 px of room below, enough for the lowest shadow, which reaches
    // 4 + 2 px down.
    const QRectF box(shadow, shadow - 2, width, height);
    // Two soft black shadows, 10 % each, below the box.
    for (const auto& [dy, blur] : { std::pair { 4.0, 6.0 }, std::pair { 2.0, 4.0 } }) {
        for (int step = 0; step < 3; ++step) {
            QPainterPath path;
            const double grow = blur / 2 - step * blur / 4 - 1;
            path.addRoundedRect(box.translated(0, dy).adjusted(-grow, -grow, grow, grow), 6 + grow, 6 + grow);
            painter.fillPath(path, QColor(0, 0, 0, 9));
        }
    }
    QPainterPath path;
    path.addRoundedRect(box, 6, 6);
    painter.fillPath(path, theme::to_qcolor(colours.sidebar_accent));
    painter.setFont(font);
    painter.setPen(theme::to_qcolor(colours.sidebar_accent_foreground));
    painter.drawText(box.adjusted(pad_x, 0, -pad_x, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
    return pixmap;
}

void run_drag(QWidget* source, const SidebarDrag& drag)
{
    auto* qdrag = new QDrag(source);
    auto& record = drag::DragRecord::global();
    qdrag->setMimeData(record.begin(drag));
    const double ratio = source->devicePixelRatioF();
    QPixmap picture = ghost(drag, ratio);
    qdrag->setPixmap(picture);
    // The pixmap's height is in device pixels, the hot spot in logical ones: 90 px at ratio 2
    // gives 22.
    qdrag->setHotSpot(QPoint(16, int(picture.height() / ratio / 2)));
    qdrag->exec(Qt::MoveAction | Qt::CopyAction | Qt::LinkAction, Qt::MoveAction);
    record.end();
}

} // namespace tavrik_desktop::workspace::view::sidebar
