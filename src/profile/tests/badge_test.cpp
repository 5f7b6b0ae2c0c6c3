/*
 * Checks the badge widget by rendering it, grabbing it into an image and reading single pixels,
 * and its picture cache by comparing decoded images. Pictures handed to keep_badge_pictures
 * outlast the call and are used by badges rendered later. Qt Test runs the slots in the order they
 * are declared; those after the vlogger picture is replaced by a plain red one draw other avatars,
 * so they do not meet it.
 */
#include "tavrik_desktop/profile/badge.h"

#include <QColor>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <thread>

using namespace tavrik_desktop::profile;

class BadgeTest : public QObject {
    Q_OBJECT

private slots:
    // Decoded on a worker, the pictures are those each badge would decode.
    void picturesDecodeOffTheUiThread()
    {
        BadgePictures pictures;
        std::thread worker([&pictures] { pictures = decode_badge_pictures(); });
        // Joining before the first read makes the worker's writes visible here and rules out a
        // race on the vector.
        worker.join();
        // One entry for each avatar but Initials, which has no artwork.
        QCOMPARE(pictures.size(), AVATARS.size() - 1);
        for (Avatar avatar : AVATARS) {
            auto artwork = assets(avatar);
            if (!artwork)
                continue;
            auto found = std::find_if(pictures.begin(), pictures.end(),
                [&](const auto& entry) { return entry.first == artwork->main.path; });
            QVERIFY2(found != pictures.end(), artwork->main.path.data());
            QImage direct;
            QVERIFY(direct.loadFromData(reinterpret_cast<const uchar*>(artwork->main.png.data()),
                static_cast<int>(artwork->main.png.size()), "PNG"));
            QCOMPARE(found->second.size(), QSize(128, 128));
            QCOMPARE(found->second, direct);
        }
    }

    // A badge made after the pictures were kept shows the kept picture; a
    // picture kept once is not replaced.
    void keptPicturesAreTheOnesShown()
    {
        QImage red(128, 128, QImage::Format_ARGB32);
        red.fill(Qt::red);
        QImage blue(128, 128, QImage::Format_ARGB32);
        blue.fill(Qt::blue);
        keep_badge_pictures({ { "avatars/vlogger.png", red } });
        // The same path again with another colour: if this call won, the middle pixel would be
        // blue.
        keep_badge_pictures({ { "avatars/vlogger.png", blue } });
        QColor accent(Qt::black), foreground(Qt::white);
        std::unique_ptr<QWidget> badge(render(Avatar::Vlogger, "Ala", 64, { accent, foreground }, Place::Other, 1.0));
        const QImage image = badge->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // The middle of the 64-pixel badge, well inside its picture.
        QCOMPARE(QColor::fromRgba(image.pixel(32, 32)).rgb(), QColor(Qt::red).rgb());
    }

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
        // Halfway across and two pixels down: inside the circle, yet above the area searched for
        // the letter.
        QCOMPARE(QColor::fromRgba(image.pixel(14, 2)).rgb(), accent.rgb());
        // Where the strokes fall depends on the font, so one pure foreground pixel in rows and
        // columns 6 to 21 is enough; smoothed edges are blends and do not match.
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
        // 64 - 2 = 62, which leaves a rim one pixel wide where the tint shows alone.
        QCOMPARE(badge->property("pictureSize").toDouble(), 62.0);
        QImage image = badge->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // The rim shows the coffee colour B8875E at 22 % over nothing.
        QColor rim = QColor::fromRgba(image.pixel(32, 0));
        // 0.22 * 255 is about 56; the margin of 4 accepts 52 to 60, leaving room for the smoothed
        // edge of the circle.
        QVERIFY2(qAbs(rim.alpha() - 56) <= 4, qPrintable(QString::number(rim.alpha())));
        delete badge;

        QWidget* sidebar = render(Avatar::Coffee, "Ala", 28, { accent, foreground }, Place::Sidebar, 1.5);
        QCOMPARE(sidebar->property("picturePath").toString(), QStringLiteral("avatars/sidebar/coffee@2x.png"));
        delete sidebar;
    }
};

// Supplies main() with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(BadgeTest)
#include "badge_test.moc"
