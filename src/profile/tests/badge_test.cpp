#include "tavrik_desktop/profile/badge.h"

#include <QColor>
#include <QImage>
#include <QTest>
#include <QWidget>

using namespace tavrik_desktop::profile;

class BadgeTest : public QObject {
    Q_OBJECT

private slots:
    void initialsBadgeInTheSidebarAccent()
    {
        QColor accent(232, 106, 154), foreground(255, 255, 255);
        QWidget* badge = render(Avatar::Initials, "  ala", 28, { accent, foreground }, Place::Sidebar, 2.0);
        QCOMPARE(badge->size(), QSize(28, 28));
        QCOMPARE(badge->property("letter").toString(), QStringLiteral("A"));
        QVERIFY(badge->property("picturePath").toString().isEmpty());
        QImage image = badge->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // Round: the corner is outside the circle; the rim is the accent.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(QColor::fromRgba(image.pixel(14, 2)).rgb(), accent.rgb());
        bool letter_drawn = false;
        for (int y = 6; y < 22; ++y)
            for (int x = 6; x < 22; ++x)
                letter_drawn = letter_drawn || QColor::fromRgba(image.pixel(x, y)).rgb() == foreground.rgb();
        QVERIFY(letter_drawn);
        delete badge;
    }

    void pictureBadgeOnItsTint()
    {
        QColor accent(Qt::black), foreground(Qt::white);
        QWidget* badge = render(Avatar::Coffee, "Ala", 64, { accent, foreground }, Place::Other, 2.0);
        QCOMPARE(badge->size(), QSize(64, 64));
        QCOMPARE(badge->property("picturePath").toString(), QStringLiteral("avatars/coffee.png"));
        QCOMPARE(badge->property("pictureSize").toDouble(), 62.0);
        QImage image = badge->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // The rim shows the coffee colour B8875E at 22 % over nothing.
        QColor rim = QColor::fromRgba(image.pixel(32, 0));
        QVERIFY2(qAbs(rim.alpha() - 56) <= 4, qPrintable(QString::number(rim.alpha())));
        delete badge;

        QWidget* sidebar = render(Avatar::Coffee, "Ala", 28, { accent, foreground }, Place::Sidebar, 1.5);
        QCOMPARE(sidebar->property("picturePath").toString(), QStringLiteral("avatars/sidebar/coffee@2x.png"));
        delete sidebar;
    }
};

QTEST_MAIN(BadgeTest)
#include "badge_test.moc"
