/*
 * Draws SVG assets as single-colour icons. The widget keeps only its path and size and asks
 * icon_pixmap for the picture at each paint, so a new palette or screen scale shows at the next
 * repaint. icon_pixmap loads the bytes, looks in Qt's pixmap cache, and on a miss renders the
 * drawing, recolours it and caches the result.
 */
#include "tavrik_desktop/icons/icon.h"

#include "tavrik_desktop/icons/assets.h"

#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <QWidget>

namespace tavrik_desktop::icons {

namespace {

class IconView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString assetPath READ assetPath CONSTANT)

public:
    IconView(std::string_view path, int size, QWidget* parent)
        : QWidget(parent), m_path(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()))), m_size(size)
    {
        setFixedSize(size, size);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAttribute(Qt::WA_TranslucentBackground);
    }

    QString assetPath() const { return m_path; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QByteArray utf8 = m_path.toUtf8();
        QPixmap pixmap = icon_pixmap(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), m_size,
            palette().color(foregroundRole()), devicePixelRatioF());
        if (pixmap.isNull())
            return;
        QPainter painter(this);
        painter.drawPixmap(0, 0, pixmap);
    }

private:
    QString m_path;
    int m_size;
};

} // namespace

QWidget* icon(std::string_view path, int size, QWidget* parent)
{
    return new IconView(path, size, parent);
}

QPixmap icon_pixmap(std::string_view path, int size, const QColor& colour, double device_pixel_ratio)
{
    auto bytes = Assets::load(path);
    if (!bytes || size <= 0)
        return {};
    // The key holds what decides the pixels: path, size, colour with alpha, and ratio. Leaving one
    // out would return a picture made for another tint or scale.
    QString key = QStringLiteral("tavrik-icon:%1:%2:%3:%4")
                      .arg(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())))
                      .arg(size)
                      .arg(colour.rgba())
                      .arg(device_pixel_ratio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    // The bytes stay in the program's data: no copy for the renderer.
    QSvgRenderer renderer(QByteArray::fromRawData(bytes->data(), static_cast<qsizetype>(bytes->size())));
    if (!renderer.isValid())
        return {};
    // Device pixels: 16 at ratio 1.5 gives 24, and 18 at 1.25 gives 22.5, rounded to 23.
    int pixels = qRound(size * device_pixel_ratio);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage is uninitialised, and SourceIn below keeps the colour wherever the image has
    // alpha, so leftover pixels would show.
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the image is moved into the pixmap.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
        // Only the drawing's shape counts: it takes the colour it is given.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour);
    }
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    pixmap.setDevicePixelRatio(device_pixel_ratio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace tavrik_desktop::icons

#include "icon.moc"
