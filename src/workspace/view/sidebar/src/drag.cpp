#include "tavrik_desktop/workspace/view/sidebar/drag.h"

#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"

#include <QDrag>
#include <QFont>
#include <QFontMetrics>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QUuid>
#include <QWidget>

namespace tavrik_desktop::workspace::view::sidebar {

namespace {

const QString& nonce()
{
    static const QString value = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return value;
}

QString q(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

QString q(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

} // namespace

const std::string& SidebarDrag::label() const
{
    return std::visit([](const auto& v) -> const std::string& { return v.label; }, value);
}

QMimeData* to_mime(const SidebarDrag& drag)
{
    QJsonObject object;
    object[QStringLiteral("nonce")] = nonce();
    if (const auto* entry = std::get_if<SidebarDrag::Entry>(&drag.value)) {
        object[QStringLiteral("kind")] = QStringLiteral("entry");
        object[QStringLiteral("root")] = q(entry->root);
        object[QStringLiteral("path")] = q(entry->path.text());
        object[QStringLiteral("label")] = q(entry->label);
        object[QStringLiteral("is_document")] = entry->is_document;
    } else {
        const auto& notebook = std::get<SidebarDrag::Notebook>(drag.value);
        object[QStringLiteral("kind")] = QStringLiteral("notebook");
        object[QStringLiteral("root")] = q(notebook.root);
        object[QStringLiteral("label")] = q(notebook.label);
    }
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(SIDEBAR_DRAG_MIME), QJsonDocument(object).toJson(QJsonDocument::Compact));
    mime->setText(q(drag.label()));
    return mime;
}

std::optional<SidebarDrag> from_mime(const QMimeData* mime)
{
    if (!mime || !mime->hasFormat(QString::fromLatin1(SIDEBAR_DRAG_MIME)))
        return std::nullopt;
    const auto& active = ActiveDrag::instance().current();
    if (!active)
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(mime->data(QString::fromLatin1(SIDEBAR_DRAG_MIME))).object();
    if (object.value(QStringLiteral("nonce")).toString() != nonce())
        return std::nullopt;
    // The record, not the bytes, is what the reader gets: the bytes only
    // prove that the drag is ours.
    return active;
}

QPixmap ghost(const SidebarDrag& drag, double device_pixel_ratio)
{
    const auto& colours = theme::kit().colours;
    QFont font;
    font.setPixelSize(14);
    const QFontMetrics metrics(font);
    constexpr int max_width = 220, pad_x = 12, pad_y = 8, shadow = 6;
    const QString text = metrics.elidedText(q(drag.label()), Qt::ElideRight, max_width - 2 * pad_x);
    const int width = std::min(max_width, metrics.horizontalAdvance(text) + 2 * pad_x);
    const int height = metrics.height() + 2 * pad_y;
    QPixmap pixmap(QSize(width + 2 * shadow, height + 2 * shadow) * device_pixel_ratio);
    pixmap.setDevicePixelRatio(device_pixel_ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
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

ActiveDrag& ActiveDrag::instance()
{
    static ActiveDrag* drag = new ActiveDrag;
    return *drag;
}

void ActiveDrag::set(std::optional<SidebarDrag> drag)
{
    if (m_current == drag)
        return;
    m_current = std::move(drag);
    emit changed();
}

void run_drag(QWidget* source, const SidebarDrag& drag)
{
    auto* qdrag = new QDrag(source);
    qdrag->setMimeData(to_mime(drag));
    const double ratio = source->devicePixelRatioF();
    QPixmap picture = ghost(drag, ratio);
    qdrag->setPixmap(picture);
    qdrag->setHotSpot(QPoint(16, int(picture.height() / ratio / 2)));
    ActiveDrag::instance().set(drag);
    qdrag->exec(Qt::MoveAction | Qt::CopyAction | Qt::LinkAction, Qt::MoveAction);
    ActiveDrag::instance().set(std::nullopt);
}

} // namespace tavrik_desktop::workspace::view::sidebar
