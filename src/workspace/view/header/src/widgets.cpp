/*
 * Gives the header's widgets theme colours as Qt colours, tooltips that show markup literally, and
 * icons drawn in a widget's own foreground colour. Colours are looked up on each call or paint, so
 * none is stored here that a theme change could make stale.
 */
#include "widgets.h"

#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/theme/theme.h"

#include <QPainter>
#include <QPixmap>
#include <QTextDocument>

namespace tavrik_desktop::workspace::view::detail {

QColor colour(theme::Hsla theme::Colours::*slot)
{
    return theme::to_qcolor(theme::kit().colours.*slot);
}

QString plain_tooltip(const QString& text)
{
    // Qt shows no tooltip for an empty text, whereas the converted form would hold markup and no
    // longer be empty.
    if (text.isEmpty())
        return text;
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap);
}

Glyph::Glyph(std::string_view path, int size, QWidget* parent) : QWidget(parent), m_path(qt(path)), m_size(size)
{
    setFixedSize(size, size);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    // Lets a click on the icon reach the widget beneath it, such as a button.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Glyph::set_path(std::string_view path)
{
    QString next = qt(path);
    if (next == m_path)
        return;
    m_path = std::move(next);
    update();
}

void Glyph::paintEvent(QPaintEvent*)
{
    const QByteArray utf8 = m_path.toUtf8();
    const QPixmap pixmap = icons::icon_pixmap(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())),
                                              m_size, palette().color(foregroundRole()), devicePixelRatioF());
    if (pixmap.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, pixmap);
}

} // namespace tavrik_desktop::workspace::view::detail
