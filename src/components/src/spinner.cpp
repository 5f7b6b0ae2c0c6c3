/*
 * Draws an icon that turns for as long as the widget lives. The animation's value goes into the
 * "angle" property and asks for a repaint, and painting reads the property back to rotate the
 * icon.
 */
#include "tavrik_desktop/components/spinner.h"

#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"

#include <QPainter>
#include <QVariantAnimation>
#include <QWidget>

namespace tavrik_desktop::components {

namespace {

class Spinner final : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent), m_turn(new QVariantAnimation(this))
    {
        setObjectName(QStringLiteral("spinner"));
        setFixedSize(SPINNER_SIZE, SPINNER_SIZE);
        setAttribute(Qt::WA_TranslucentBackground);
        m_turn->setStartValue(0.0);
        m_turn->setEndValue(360.0);
        m_turn->setDuration(SPINNER_TURN_MS);
        // A loop count of -1 repeats without end; 360 degrees looks the same as 0, so the restart
        // is seamless.
        m_turn->setLoopCount(-1);
        connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            setProperty("angle", value.toDouble());
            update();
        });
        // The icon's colour is looked up at each paint, so a repaint suffices.
        connect(&theme::Theme::global(), &theme::Theme::changed, this, [this] { update(); });
        setProperty("angle", 0.0);
        m_turn->start();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const double ratio = devicePixelRatioF();
        const QPixmap pixmap = icons::icon_pixmap("icons/refresh-cw.svg", SPINNER_SIZE,
                                                  theme::to_qcolor(theme::kit().colours.muted_foreground), ratio);
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        // The origin moves to the centre, (8, 8), before the rotation, so that the icon drawn from
        // (-8, -8) turns about its middle. At 400 ms the angle is 180.
        painter.translate(width() / 2.0, height() / 2.0);
        painter.rotate(property("angle").toDouble());
        // The source is the whole pixmap in its own pixels, so a denser one is scaled into the 16
        // px square.
        painter.drawPixmap(QRectF(-SPINNER_SIZE / 2.0, -SPINNER_SIZE / 2.0, SPINNER_SIZE, SPINNER_SIZE), pixmap,
                           QRectF(pixmap.rect()));
    }

private:
    QVariantAnimation* m_turn;
};

} // namespace

QWidget* spinner(QWidget* parent) { return new Spinner(parent); }

} // namespace tavrik_desktop::components
