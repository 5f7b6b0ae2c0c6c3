/*
 * Draws plain pieces of the window frame, reading colours or text at paint time, so that a theme
 * change or a resize needs only a repaint. The backdrop also accepts the mouse events it handles,
 * which stops Qt from passing them on to its parent, and keeps one flag between press and release
 * to tell a click.
 */
#include "widgets.h"

#include "tavrik_desktop/theme/palette.h"
#include "tavrik_desktop/theme/theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace tavrik_desktop::workspace::view::detail {

Fill::Fill(const char* slot, QWidget* parent) : QWidget(parent), m_slot(slot)
{
    QObject::connect(&theme::Theme::global(), &theme::Theme::changed, this, [this] { update(); });
}

void Fill::set_slot(const char* slot)
{
    // Only the pointer is kept, so the string must outlive the widget; a literal does.
    m_slot = slot;
    update();
}

void Fill::paintEvent(QPaintEvent*)
{
    // A slot name the kit does not know paints nothing.
    if (const theme::Hsla* colour = theme::kit().colours.slot(m_slot)) {
        QPainter painter(this);
        painter.fillRect(rect(), theme::to_qcolor(*colour));
    }
}

Backdrop::Backdrop(double opacity, QWidget* parent) : QWidget(parent), m_opacity(opacity)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    hide();
}

void Backdrop::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor black(0, 0, 0);
    black.setAlphaF(m_opacity);
    painter.fillRect(rect(), black);
}

void Backdrop::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void Backdrop::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // Pressing inside and letting go outside is no click, nor is a press with another button.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click && on_click)
        on_click();
}

// Qt sends the second press of a double click here, so m_pressed stays false and on_click runs
// once.
void Backdrop::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

void Backdrop::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent)
{
    // Ignored lets the layout give less than the text's width, so a long text does not widen the
    // window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::set_text(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    setToolTip(text);
    updateGeometry();
    update();
}

QSize ElidedLabel::sizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(m_text), fontMetrics().height());
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(0, fontMetrics().height());
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QString shown = fontMetrics().elidedText(m_text, Qt::ElideRight, width());
    painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}

} // namespace tavrik_desktop::workspace::view::detail
