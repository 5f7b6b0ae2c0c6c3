/*
 * Builds a toggle from two nested checkable buttons. The outer frame receives the input and owns
 * the state; its toggled signal passes each change to the inner switch, which paints it. Nothing
 * goes back the other way, so code should read and set the state on the frame.
 */
#include "tavrik_desktop/components/toggle.h"

#include "tavrik_desktop/theme/style_sheet.h"
#include "tavrik_desktop/theme/theme.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace tavrik_desktop::components::toggle {

namespace {

// The track and the thumb, in the theme's colours at paint time.
class Switch final : public QAbstractButton {
public:
    explicit Switch(QWidget* parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("switch"));
        setCheckable(true);
        // The frame is the one stop for the Tab key.
        setFocusPolicy(Qt::NoFocus);
        // The frame takes the clicks.
        setAttribute(Qt::WA_TransparentForMouseEvents, true);
        setFixedSize(TRACK_WIDTH, TRACK_HEIGHT);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const theme::Colours& colours = theme::kit().colours;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled())
            painter.setOpacity(0.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme::to_qcolor(isChecked() ? colours.primary : colours.switch_track));
        const QRectF track(0, 0, TRACK_WIDTH, TRACK_HEIGHT);
        painter.drawRoundedRect(track, TRACK_HEIGHT / 2.0, TRACK_HEIGHT / 2.0);
        const qreal inset = (TRACK_HEIGHT - THUMB) / 2.0;
        // The inset is (20 - 16) / 2 = 2, so the thumb starts at x = 2 when off and at 36 - 2 - 16
        // = 18 when on.
        const qreal left = isChecked() ? TRACK_WIDTH - inset - THUMB : inset;
        painter.setBrush(theme::to_qcolor(colours.switch_thumb));
        painter.drawEllipse(QRectF(left, inset, THUMB, THUMB));
    }
};

// The outer frame; its background and border come from the style sheet, so
// that the focus ring is a rule like every other.
class Frame final : public QAbstractButton {
public:
    explicit Frame(QWidget* parent) : QAbstractButton(parent)
    {
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setProperty(theme::style::TOGGLE, QStringLiteral("frame"));
        // Room for the switch and the inset on both sides: 36 + 10 = 46 by 20 + 10 = 30.
        setFixedSize(TRACK_WIDTH + 2 * FRAME_INSET, TRACK_HEIGHT + 2 * FRAME_INSET);
        m_switch = new Switch(this);
        m_switch->move(FRAME_INSET, FRAME_INSET);
        // Connected before toggle() sets the first state, so that state reaches the switch as
        // well.
        connect(this, &QAbstractButton::toggled, m_switch, &QAbstractButton::setChecked);
    }

protected:
    // QAbstractButton draws nothing itself. PE_Widget paints the background and border of the
    // style sheet, and initFrom supplies the focus and enabled states its rules depend on.
    void paintEvent(QPaintEvent*) override
    {
        QStyleOption option;
        option.initFrom(this);
        QPainter painter(this);
        style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    }

    void changeEvent(QEvent* event) override
    {
        // The switch paints itself at half opacity when disabled, so it must be redrawn when this
        // changes.
        if (event->type() == QEvent::EnabledChange)
            m_switch->update();
        QAbstractButton::changeEvent(event);
    }

private:
    Switch* m_switch;
};

} // namespace

QAbstractButton* toggle(const ElementId& id, bool checked, QWidget* parent)
{
    auto* frame = new Frame(parent);
    frame->setObjectName(id.object_name());
    // Emits toggled only when the state changes: true moves the switch with it, while false leaves
    // both in the off state they start in. The caller has no handler connected yet, so the first
    // state is not reported as a change.
    frame->setChecked(checked);
    return frame;
}

} // namespace tavrik_desktop::components::toggle
