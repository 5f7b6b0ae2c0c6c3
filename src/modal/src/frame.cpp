// The popover frame: the outline painted behind a header and the content.
#include "tavrik_desktop/modal/colors.h"
#include "tavrik_desktop/modal/placement.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

namespace tavrik_desktop::modal {

namespace {

// Paints the outline over its whole area, under its child widgets. It fills the popover window, so
// the arrow's x, counted from the window's left edge, needs no conversion.
class Frame : public QWidget {
public:
    explicit Frame(Arrow arrow) : m_arrow(arrow) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        Colors current = colors();
        paint_popover_frame(painter, QRectF(rect()), m_arrow.x, m_arrow.side, current.popover, current.border);
    }

private:
    Arrow m_arrow;
};

// The title row, with a 1 px line along its bottom edge; the bottom margin of 9 is 8 of space plus
// that line.
class Header : public QLabel {
public:
    explicit Header(const QString& title) : QLabel(title)
    {
        setObjectName(QStringLiteral("popover-header"));
        // A title that contains markup is shown as typed.
        setTextFormat(Qt::PlainText);
        setContentsMargins(12, 8, 12, 9);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        QFont header_font = font();
        header_font.setWeight(QFont::DemiBold);
        header_font.setPixelSize(13);
        setFont(header_font);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The label draws first, so the line lies on top of it.
        QLabel::paintEvent(event);
        QPainter painter(this);
        painter.fillRect(QRect(0, height() - 1, width(), 1), colors().border);
    }
};

} // namespace

QWidget* popover_frame(const QString& title, QWidget* content, Arrow arrow)
{
    auto* frame = new Frame(arrow);
    frame->setObjectName(QStringLiteral("popover-frame"));
    auto* layout = new QVBoxLayout(frame);
    // 1 px for the outline plus 8 for the arrow makes 9. A popover below its anchor gets 9 at the
    // top and 1 at the bottom, one above it the reverse.
    int arrow_band = 1 + static_cast<int>(ARROW_HEIGHT);
    layout->setContentsMargins(1, arrow.side == PopoverSide::Below ? arrow_band : 1, 1,
                               arrow.side == PopoverSide::Above ? arrow_band : 1);
    layout->setSpacing(0);

    auto* body = new QWidget;
    // Modal looks this widget up by name to give it the popover colours; under another name it
    // would keep the dialog's.
    body->setObjectName(QStringLiteral("popover-body"));
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(0, 0, 0, 0);
    body_layout->setSpacing(0);
    body_layout->addWidget(new Header(title));
    auto* area = new QWidget;
    area->setObjectName(QStringLiteral("popover-content"));
    area->setMinimumHeight(0);
    auto* area_layout = new QVBoxLayout(area);
    area_layout->setContentsMargins(0, 0, 0, 0);
    area_layout->addWidget(content);
    // The content takes the height left under the header, whose own height is fixed.
    body_layout->addWidget(area, 1);
    layout->addWidget(body, 1);
    return frame;
}

} // namespace tavrik_desktop::modal
