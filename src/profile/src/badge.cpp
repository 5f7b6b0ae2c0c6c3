/*
 * Makes the widget that paints a badge described by badge(). render() works out the colours, and
 * AvatarBadge fetches its picture when it is built and then only paints. Decoded pictures are
 * shared through one map without a lock, so it belongs to the UI thread. A background job can
 * decode in advance with decode_badge_pictures(), which does not touch the map, and the UI thread
 * then hands the result to keep_badge_pictures().
 */
#include "tavrik_desktop/profile/badge.h"

#include "tavrik_desktop/icons/assets.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <cmath>
#include <map>
#include <string>

namespace tavrik_desktop::profile {

namespace {

// The decoded pictures by asset path: each badge of the sidebar, the
// settings' page list and its picker of nine would decode its PNG again on
// every opening (a third of the settings window's). UI thread only, as the
// badges are.
std::map<std::string, QImage, std::less<>>& decoded_badge_pictures()
{
    // std::less<> lets find() take a string_view without building a string.
    static std::map<std::string, QImage, std::less<>> decoded;
    return decoded;
}

// Any thread: the asset table is read-only.
QImage decode_badge_picture(std::string_view path)
{
    // Stays a null image when the path is unknown or the data cannot be decoded.
    QImage picture;
    if (auto png = icons::Assets::load(path))
        picture.loadFromData(reinterpret_cast<const uchar*>(png->data()), static_cast<int>(png->size()), "PNG");
    return picture;
}

const QImage& badge_picture(std::string_view path)
{
    auto& decoded = decoded_badge_pictures();
    if (auto found = decoded.find(path); found != decoded.end())
        return found->second;
    // A null image is kept too, so a failed decode is not tried again. The returned reference
    // survives later insertions, as std::map does not move its entries.
    return decoded.emplace(std::string(path), decode_badge_picture(path)).first->second;
}

// Has no setters: a new name, avatar or theme needs a new widget. Q_OBJECT in a source file is why
// badge.moc is included at the end.
class AvatarBadge : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString letter READ letter CONSTANT)
    Q_PROPERTY(QString picturePath READ picturePath CONSTANT)
    Q_PROPERTY(double pictureSize READ pictureSize CONSTANT)

public:
    AvatarBadge(Badge badge, QColor fill, QColor text, QWidget* parent)
        : QWidget(parent), m_badge(std::move(badge)), m_fill(fill), m_text(text)
    {
        int side = static_cast<int>(std::lround(m_badge.size));
        setFixedSize(side, side);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAttribute(Qt::WA_TranslucentBackground);
        // QImage shares its pixels, so this copies no picture data.
        if (m_badge.picture)
            m_picture = badge_picture(*m_badge.picture);
    }

    QString letter() const { return QString::fromStdString(m_badge.letter); }
    QString picturePath() const
    {
        return m_badge.picture ? QString::fromUtf8(m_badge.picture->data(), static_cast<qsizetype>(m_badge.picture->size()))
                               : QString();
    }
    double pictureSize() const { return m_badge.picture_size; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QRectF box(0, 0, m_badge.size, m_badge.size);
        QPainterPath circle;
        circle.addEllipse(box);
        // The picture is square and its corners reach outside the circle, so the clip must be set
        // before it is drawn.
        painter.setClipPath(circle);
        painter.fillPath(circle, m_fill);
        if (m_badge.picture) {
            double side = m_badge.picture_size;
            // Centres the picture: at size 64 the side is 62 and the offset 1.
            QRectF target((m_badge.size - side) / 2, (m_badge.size - side) / 2, side, side);
            painter.drawImage(target, m_picture);
            return;
        }
        QFont font = this->font();
        // Qt wants a pixel size above zero, hence the lower bound; 26.88 for a 64 px badge becomes
        // 27.
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(m_badge.font_size))));
        font.setWeight(QFont::DemiBold); // 600
        painter.setFont(font);
        painter.setPen(m_text);
        painter.drawText(box, Qt::AlignCenter, letter());
    }

private:
    Badge m_badge;
    QColor m_fill;
    QColor m_text;
    QImage m_picture;
};

} // namespace

QWidget* render(Avatar avatar, std::string_view profile_name, double size, const BadgeTheme& theme, Place place,
    double scale, QWidget* parent)
{
    Badge description = badge(avatar, profile_name, size, place == Place::Sidebar, scale);
    QColor fill = theme.sidebar_accent;
    if (description.picture) {
        // The tint has no alpha byte; fromRgb() ignores alpha and gives an opaque colour, and the
        // opacity is set after it.
        fill = QColor::fromRgb(static_cast<QRgb>(description.tint)).toHsl();
        fill.setAlphaF(0.22f);
    }
    // A parent, when given, owns the widget; without one the caller does.
    return new AvatarBadge(std::move(description), fill, theme.sidebar_accent_foreground, parent);
}

BadgePictures decode_badge_pictures()
{
    BadgePictures pictures;
    // The initials avatar has no artwork and is skipped, which leaves eight pictures.
    for (Avatar avatar : AVATARS)
        if (auto artwork = assets(avatar))
            pictures.emplace_back(std::string(artwork->main.path), decode_badge_picture(artwork->main.path));
    return pictures;
}

void keep_badge_pictures(BadgePictures pictures)
{
    auto& decoded = decoded_badge_pictures();
    for (auto& [path, picture] : pictures)
        if (!decoded.contains(path))
            decoded.emplace(std::move(path), std::move(picture));
}

} // namespace tavrik_desktop::profile

#include "badge.moc"
