/*
 * Wraps one Dust and its rendered content as a widget that stores no size of its own. sizeHint and
 * paintEvent both read the clock when Qt calls them, so advance only has to invalidate the layout
 * and the picture.
 */
#include "tavrik_paper_dust/dust_row.h"

#include "tavrik_paper_dust/painter.h"

#include <QPainter>

#include <utility>

namespace tavrik_desktop::workspace::view::paper_dust {

DustRow::DustRow(const Dust& dust, QPixmap content, QColor speck, Collapse collapse, const MonotonicClock& clock,
                 QWidget* parent)
    : QWidget(parent), m_dust(dust), m_content(std::move(content)), m_speck(speck), m_collapse(collapse),
      m_clock(clock)
{
    // A ghost takes no clicks, hover or focus: the live rows around it do.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    if (m_collapse == Collapse::Sideways)
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    else
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize DustRow::sizeHint() const
{
    // Logical pixels: a 252 x 68 pixmap at ratio 2 counts as a 126 x 34 row.
    const QSizeF row = m_content.deviceIndependentSize();
    const Size size = frame_size(m_dust.shape(m_clock.now()), {row.width(), row.height()}, row.width(), m_collapse);
    return {qRound(size.width), qRound(size.height)};
}

QSize DustRow::minimumSizeHint() const
{
    // A vertical row gives a minimum width of 0 so that its list may be narrower than the content.
    return m_collapse == Collapse::Sideways ? sizeHint() : QSize(0, sizeHint().height());
}

void DustRow::advance()
{
    updateGeometry();
    update();
}

void DustRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint_dust_row(painter, QRectF(rect()), m_content, m_dust, m_clock.now(), m_speck, m_collapse);
}

} // namespace tavrik_desktop::workspace::view::paper_dust

#include "tavrik_paper_dust/moc_dust_row.cpp"
