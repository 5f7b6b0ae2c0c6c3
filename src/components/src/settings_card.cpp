/*
 * Paints a card in layers: the filled rounded shape at the bottom, the caller's rows as child
 * widgets above it, and a transparent overlay with the border on top. Each resize cuts the
 * widget's mask anew and fits the overlay to the card. Colours are read at paint time, so a
 * repaint is enough to show a new theme.
 */
#include "tavrik_desktop/components/settings_card.h"

#include "tavrik_desktop/theme/theme.h"

#include <QBoxLayout>
#include <QChildEvent>
#include <QFrame>
#include <QPainter>
#include <QPainterPath>

namespace tavrik_desktop::components {

namespace {

QPainterPath rounded(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// The border, drawn over the rows so that a row's background never hides it.
class BorderOverlay final : public QWidget {
public:
    explicit BorderOverlay(QWidget* card) : QWidget(card)
    {
        // The overlay covers the whole card, so without this it would take the clicks meant for
        // the rows.
        setAttribute(Qt::WA_TransparentForMouseEvents, true);
        setAttribute(Qt::WA_NoSystemBackground, true);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(theme::to_qcolor(theme::kit().colours.border), 1.0));
        painter.setBrush(Qt::NoBrush);
        // A 1 px pen is centred on its path, so moving the path in by 0.5 puts the line exactly on
        // the outermost pixel. The radius shrinks by the same 0.5, from 10 to 9.5, to keep the
        // corner's centre.
        painter.drawPath(rounded(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), SETTINGS_CARD_RADIUS - 0.5));
    }
};

class SettingsCard final : public QFrame {
public:
    explicit SettingsCard(QWidget* parent) : QFrame(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(1, 1, 1, 1);
        layout->setSpacing(0);
        // Left out of the layout, since it lies over the rows and takes its geometry from
        // resizeEvent.
        m_border = new BorderOverlay(this);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme::to_qcolor(theme::kit().colours.secondary));
        painter.drawPath(rounded(QRectF(rect()), SETTINGS_CARD_RADIUS));
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QFrame::resizeEvent(event);
        // The clip: every pixel the rounded shape touches, so that the
        // border's smoothed edge survives while rows are cut at the corners.
        const QPolygon outline = rounded(QRectF(rect()).adjusted(-0.5, -0.5, 0.5, 0.5), SETTINGS_CARD_RADIUS + 0.5)
                                     .toFillPolygon()
                                     .toPolygon();
        // A mask clips child widgets as well, which the painted background could not do.
        setMask(QRegion(outline));
        m_border->setGeometry(rect());
        m_border->raise();
    }

    // A newly added child widget is stacked above its siblings, so the overlay is raised again
    // after each one. The null check covers children added during construction, the overlay itself
    // among them, before m_border is set.
    void childEvent(QChildEvent* event) override
    {
        QFrame::childEvent(event);
        if (event->added() && m_border && event->child() != m_border && event->child()->isWidgetType())
            m_border->raise();
    }

private:
    BorderOverlay* m_border = nullptr;
};

} // namespace

QFrame* settings_card(QWidget* parent)
{
    return new SettingsCard(parent);
}

} // namespace tavrik_desktop::components
