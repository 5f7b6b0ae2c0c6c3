// Painting fading rows, checked by pixels, and the DustRow widget's layout
// numbers, on the offscreen platform with a frozen clock.
#include "tavrik_paper_dust/dust_row.h"
#include "tavrik_paper_dust/painter.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTest>

using namespace std::chrono_literals;
using namespace tavrik_desktop::workspace::view::paper_dust;

// Test data columns can only hold types known to Qt's meta type system. The declarations have to
// stand outside any namespace and before the first use of the types in a column.
Q_DECLARE_METATYPE(Motion)
Q_DECLARE_METATYPE(Appearing)
Q_DECLARE_METATYPE(Collapse)

namespace {

// Both colours are opaque, so they come back unchanged from a premultiplied image and can be
// compared exactly.
const QColor PAPER(255, 255, 255);
const QColor INK(200, 30, 40);

// Passing Qt::transparent gives a row without visible content, so that whatever is marked in the
// image must be a speck.
QPixmap solid_row(int width, int height, const QColor& colour = INK)
{
    QPixmap pixmap(width, height);
    pixmap.fill(colour);
    return pixmap;
}

// The row painted at `elapsed` into a white image, its box at `box`.
QImage paint(const Dust& dust, Instant start, std::chrono::milliseconds elapsed, const QPixmap& content,
             const QRect& box, QSize image_size, const QColor& speck, Collapse collapse)
{
    QImage image(image_size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so the paper has to be laid down before the painter
    // starts.
    image.fill(PAPER);
    QPainter painter(&image);
    // `start` must be the time at which the dust was made. The row is painted for a time computed
    // from it, so the clock itself does not have to move.
    paint_dust_row(painter, QRectF(box), content, dust, start + elapsed, speck, collapse);
    painter.end();
    return image;
}

// Counts exact matches only, alpha included. An empty area gives 0, because right() is then one
// less than left(); the cases with a visible width of 0 rely on that.
int count_pixels(const QImage& image, const QRect& area, const QColor& colour)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += image.pixelColor(x, y) == colour;
    return n;
}

} // namespace

// Each test makes its own clock and its own dust, so the elapsed times are exact and no test
// depends on another.
class PainterTest : public QObject {
    Q_OBJECT

private slots:
    void wipe_cuts_the_content_from_the_right_data()
    {
        QTest::addColumn<Appearing>("appearing");
        QTest::addColumn<int>("elapsed_ms");
        QTest::addColumn<int>("visible_width");

        QTest::newRow("whole at the start") << Appearing::No << 0 << 200;
        // The wipe is done at 220 ms, so at 110 ms half of it is over and 100 of the 200 px
        // remain.
        QTest::newRow("left half at 110 ms") << Appearing::No << 110 << 100;
        QTest::newRow("wiped at 220 ms") << Appearing::No << 220 << 0;
        QTest::newRow("restored: covered while it grows") << Appearing::Yes << 100 << 0;
        // The mirror image of the wipe: 270 ms is 110 ms before the row is whole at 380 ms, so
        // again 100 px show.
        QTest::newRow("restored: uncovered from the left") << Appearing::Yes << 270 << 100;
        QTest::newRow("restored: whole") << Appearing::Yes << 380 << 200;
    }

    void wipe_cuts_the_content_from_the_right()
    {
        QFETCH(Appearing, appearing);
        QFETCH(int, elapsed_ms);
        QFETCH(int, visible_width);
        ManualClock clock;
        const Dust dust = Dust::make(appearing, clock, Motion::Normal);
        // Transparent specks: only the content shows.
        const QImage image = paint(dust, clock.now(), std::chrono::milliseconds(elapsed_ms), solid_row(200, 36),
                                   QRect(0, 0, 256, 36), QSize(256, 36), Qt::transparent, Collapse::Vertical);
        // Full height, cut at the wipe edge.
        QCOMPARE(count_pixels(image, QRect(0, 0, visible_width, 36), INK), visible_width * 36);
        // The rest includes the 56 px of the box that lie beyond the 200 px content. Together the
        // two counts cover the whole image, so a single blended pixel at the cut would fail one of
        // them.
        QCOMPARE(count_pixels(image, QRect(visible_width, 0, 256 - visible_width, 36), PAPER),
                 (256 - visible_width) * 36);
    }

    void a_high_density_row_is_cut_in_logical_pixels()
    {
        // A 200 x 36 row rendered at twice the density, painted on a screen of
        // the same density.
        QPixmap content(400, 72);
        content.fill(INK);
        // The ratio turns 400 x 72 stored pixels into a row of 200 x 36 logical ones.
        content.setDevicePixelRatio(2.0);
        QImage image(512, 72, QImage::Format_ARGB32_Premultiplied);
        // Set before the painter is opened on the image, so that the painter works in logical
        // coordinates from the start.
        image.setDevicePixelRatio(2.0);
        image.fill(PAPER);
        ManualClock clock;
        const Dust dust = Dust::make(Appearing::No, clock, Motion::Normal);
        QPainter painter(&image);
        paint_dust_row(painter, QRectF(0, 0, 256, 36), content, dust, clock.now() + 110ms, Qt::transparent,
                       Collapse::Vertical);
        painter.end();
        // Counting goes by stored pixels: the cut at 100 logical pixels lies at 200 stored ones,
        // and 512 - 200 = 312 remain for the paper. Mixing up the two units would move the edge
        // and break both counts.
        QCOMPARE(count_pixels(image, QRect(0, 0, 200, 72), INK), 200 * 72);
        QCOMPARE(count_pixels(image, QRect(200, 0, 312, 72), PAPER), 312 * 72);
    }

    void background_shows_in_the_right_half_at_110_ms()
    {
        ManualClock clock;
        const Dust dust = Dust::make(Appearing::No, clock, Motion::Normal);
        const QColor speck(20, 20, 20);
        const QImage image = paint(dust, clock.now(), 110ms, solid_row(200, 36), QRect(0, 0, 200, 36),
                                   QSize(200, 36), speck, Collapse::Vertical);
        const QRect right(100, 0, 100, 36);
        QCOMPARE(count_pixels(image, right, INK), 0);
        // Specks drift there, lighter than their colour; the paper shows around them.
        QVERIFY(count_pixels(image, right, PAPER) > 100 * 36 * 9 / 10);
        // Of the 3600 pixels more than 3240 but not all must be paper, so at least one pixel has
        // to be marked by a speck.
        QVERIFY(count_pixels(image, right, PAPER) < 100 * 36);
    }

    void the_first_speck_sits_where_its_rule_puts_it()
    {
        // At 4 ms only speck 0 lives: a 1 px square at (123.908, 11.55) of a
        // 126 x 34 tab, at opacity 0.748.
        ManualClock clock;
        const Dust dust = Dust::make(Appearing::No, clock, Motion::Normal);
        // The box is moved to (10, 20), so a speck painted without regard to the box's origin
        // would show up in the wrong place.
        const QImage image = paint(dust, clock.now(), 4ms, solid_row(126, 34, Qt::transparent), QRect(10, 20, 126, 34),
                                   QSize(200, 80), Qt::black, Collapse::Sideways);
        QList<QPoint> marked;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) != PAPER)
                    marked.append({x, y});
        // The position rounds to the pixel (124, 12) within the row, which is (134, 32) in the
        // image. Comparing the whole list also proves that no other pixel is touched, and a
        // failure returns here, before the next line reads the first entry.
        QCOMPARE(marked, QList<QPoint>{QPoint(10 + 124, 20 + 12)});
        // Black at opacity 0.748 over white leaves 255 * (1 - 0.748) = 64. The tolerance is for
        // rounding in the blending.
        QVERIFY(qAbs(image.pixelColor(marked[0]).red() - 64) <= 2);
    }

    void specks_stay_inside_the_row_data()
    {
        QTest::addColumn<Collapse>("collapse");
        QTest::addColumn<int>("elapsed_ms");

        // The three cases cover a row at full size, one narrowed from the right and one shortened
        // from below.
        QTest::newRow("tab while wiping") << Collapse::Sideways << 100;
        QTest::newRow("tab while collapsing") << Collapse::Sideways << 280;
        QTest::newRow("tree row while collapsing") << Collapse::Vertical << 300;
    }

    void specks_stay_inside_the_row()
    {
        QFETCH(Collapse, collapse);
        QFETCH(int, elapsed_ms);
        ManualClock clock;
        const Dust dust = Dust::make(Appearing::No, clock, Motion::Normal);
        // Speck 0 drifts past a tab's right edge and the late specks hang below
        // a collapsing tree row's new bottom: both are cut off.
        const QRect box(20, 20, 126, 36);
        const QImage image = paint(dust, clock.now(), std::chrono::milliseconds(elapsed_ms),
                                   solid_row(126, 36, Qt::transparent), box, QSize(200, 80), Qt::black, collapse);
        // The limits come from the same dust at the same moment as the picture. For the tree row
        // at 300 ms the frame is half collapsed, 18 of 36 px high, so specks below that must be
        // missing.
        const Size frame = frame_size(dust.shape(clock.now() + std::chrono::milliseconds(elapsed_ms)), {126, 36}, 126,
                                      collapse);
        // Rounded up, because a frame that ends within a pixel may still colour that pixel in
        // part.
        const QRect inside(box.topLeft(), QSize(qCeil(frame.width), qCeil(frame.height)));
        int speck_pixels = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y) == PAPER)
                    continue;
                QVERIFY2(inside.contains(x, y), qPrintable(QStringLiteral("speck at %1, %2").arg(x).arg(y)));
                ++speck_pixels;
            }
        // Without this the test would also pass if no specks were painted at all.
        QVERIFY(speck_pixels > 0);
    }

    // The reduced fade takes 130 ms, so at 65 ms it is halfway. The ink (200, 30, 40) over white
    // then gives about (228, 142, 147).
    void reduced_motion_only_fades()
    {
        ManualClock clock;
        const Dust dust = Dust::make(Appearing::No, clock, Motion::Reduced);
        const QImage image = paint(dust, clock.now(), 65ms, solid_row(200, 36), QRect(0, 0, 200, 36), QSize(200, 36),
                                   Qt::black, Collapse::Vertical);
        // Half opaque over the whole row: no wipe, no collapse, no specks.
        const QColor half = image.pixelColor(0, 0);
        QVERIFY(qAbs(half.red() - 228) <= 2 && qAbs(half.green() - 142) <= 2 && qAbs(half.blue() - 147) <= 2);
        // All pixels are compared with the first one, so a cut edge, a shorter row or a single
        // black speck would break the count.
        QCOMPARE(count_pixels(image, image.rect(), half), 200 * 36);

        // At the end of the fade nothing of the row may be left, although it never got smaller.
        const QImage gone = paint(dust, clock.now(), 130ms, solid_row(200, 36), QRect(0, 0, 200, 36), QSize(200, 36),
                                  Qt::black, Collapse::Vertical);
        QCOMPARE(count_pixels(gone, gone.rect(), PAPER), 200 * 36);
    }

    void painter_state_is_restored()
    {
        ManualClock clock;
        const Dust dust = Dust::make(Appearing::No, clock, Motion::Reduced);
        // The image is not filled because its pixels are never looked at, only the painter's
        // settings.
        QImage image(100, 40, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        // Opacity and clip are given values other than the defaults, so that a row which merely
        // reset them would be caught as well.
        painter.setOpacity(0.8);
        painter.setClipRect(QRect(0, 0, 90, 40));
        // At 20 ms the fade is under way, so the row is really painted with an opacity of its own,
        // and it is wider than the clip.
        paint_dust_row(painter, QRectF(0, 0, 100, 36), solid_row(80, 36), dust, clock.now() + 20ms, Qt::black,
                       Collapse::Vertical);
        QCOMPARE(painter.opacity(), 0.8);
        QCOMPARE(painter.clipBoundingRect(), QRectF(0, 0, 90, 40));
    }

    void dust_row_size_data()
    {
        QTest::addColumn<Collapse>("collapse");
        QTest::addColumn<Motion>("motion");
        QTest::addColumn<Appearing>("appearing");
        QTest::addColumn<int>("elapsed_ms");
        QTest::addColumn<QSize>("size");

        // A 126 x 34 tab, a 200 x 36 tree row.
        QTest::newRow("tab at 110 ms") << Collapse::Sideways << Motion::Normal << Appearing::No << 110
                                       << QSize(126, 34);
        // 300 ms is halfway between the end of the wipe at 220 ms and the end of the collapse at
        // 380 ms, so half of the 126 px is left. A sideways collapse leaves the height alone.
        QTest::newRow("tab at 300 ms") << Collapse::Sideways << Motion::Normal << Appearing::No << 300 << QSize(63, 34);
        QTest::newRow("tab at 380 ms") << Collapse::Sideways << Motion::Normal << Appearing::No << 380 << QSize(0, 34);
        // With reduced motion the row keeps its full size while it fades.
        QTest::newRow("reduced tab") << Collapse::Sideways << Motion::Reduced << Appearing::No << 100 << QSize(126, 34);
        QTest::newRow("tree row at 110 ms") << Collapse::Vertical << Motion::Normal << Appearing::No << 110
                                            << QSize(200, 36);
        // The vertical counterpart: 36 / 2 = 18 px high with the width unchanged.
        QTest::newRow("tree row at 300 ms") << Collapse::Vertical << Motion::Normal << Appearing::No << 300
                                            << QSize(200, 18);
        // A restored row starts without height and grows, so it does not push the rows below it
        // down at once.
        QTest::newRow("restored row at first") << Collapse::Vertical << Motion::Normal << Appearing::Yes << 0
                                               << QSize(200, 0);
        QTest::newRow("restored row growing") << Collapse::Vertical << Motion::Normal << Appearing::Yes << 80
                                              << QSize(200, 18);
    }

    void dust_row_size()
    {
        QFETCH(Collapse, collapse);
        QFETCH(Motion, motion);
        QFETCH(Appearing, appearing);
        QFETCH(int, elapsed_ms);
        QFETCH(QSize, size);
        ManualClock clock;
        const QPixmap content = collapse == Collapse::Sideways ? solid_row(126, 34) : solid_row(200, 36);
        DustRow row(Dust::make(appearing, clock, motion), content, Qt::black, collapse, clock);
        // The dust was made before this step, so the clock now stands exactly `elapsed_ms` after
        // its start, and the size hint has to follow the clock without the row ever being shown.
        clock.advance(std::chrono::milliseconds(elapsed_ms));
        QCOMPARE(row.sizeHint(), size);
    }

    void a_fading_tab_shrinks_in_its_strip()
    {
        // Declared before the strip, so the clock is still there when the strip takes the ghost
        // row down with it.
        ManualClock clock;
        QWidget strip;
        auto* layout = new QHBoxLayout(&strip);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* before = new QWidget;
        before->setFixedSize(150, 34);
        auto* ghost = new DustRow(Dust::make(Appearing::No, clock, Motion::Normal), solid_row(126, 34), Qt::black,
                                  Collapse::Sideways, clock);
        auto* after = new QWidget;
        after->setFixedSize(150, 34);
        layout->addWidget(before);
        layout->addWidget(ghost);
        layout->addWidget(after);
        layout->addStretch(1);
        // Much wider than the 150 + 126 + 150 = 426 px needed, so no tab is squeezed and the
        // stretch takes the rest.
        strip.resize(800, 34);
        strip.show();
        QVERIFY(QTest::qWaitForWindowExposed(&strip));
        // Makes the layout take effect now instead of at some later event, so the positions can be
        // read on the next line.
        layout->activate();
        QCOMPARE(after->x(), 150 + 126);

        clock.advance(300ms);
        // The order matters: the clock moves, the row takes up the new time, and only then is the
        // layout run again. Positions read earlier could still be the old ones.
        ghost->advance();
        layout->activate();
        // 126 px have shrunk to 63, so the tab behind moves from x = 276 to x = 213.
        QCOMPARE(ghost->geometry(), QRect(150, 0, 63, 34));
        QCOMPARE(after->x(), 150 + 63);
    }

    void a_grabbed_row_shows_the_background_in_its_right_half()
    {
        ManualClock clock;
        QWidget list;
        // A fixed background colour takes the place of the style's own, so the wiped half can be
        // compared exactly.
        list.setAutoFillBackground(true);
        QPalette palette = list.palette();
        palette.setColor(QPalette::Window, PAPER);
        list.setPalette(palette);
        list.resize(200, 36);
        auto* ghost = new DustRow(Dust::make(Appearing::No, clock, Motion::Normal), solid_row(200, 36),
                                  Qt::transparent, Collapse::Vertical, clock, &list);
        // The list has no layout, so the row has to be placed by hand.
        ghost->setGeometry(0, 0, 200, 36);
        // The row is made at time 0 and grabbed at 110 ms, halfway through the wipe. Unlike the
        // tests that call paint(), this one goes through the widget's own painting.
        clock.advance(110ms);
        const QImage image = list.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(count_pixels(image, QRect(0, 0, 100, 36), INK), 100 * 36);
        QCOMPARE(count_pixels(image, QRect(100, 0, 100, 36), PAPER), 100 * 36);
    }

    void render_row_keeps_what_the_row_paints()
    {
        // The outer widget is not told to fill its background, only the mark inside it is.
        QWidget row;
        row.resize(120, 36);
        auto* mark = new QWidget(&row);
        mark->setAutoFillBackground(true);
        QPalette palette = mark->palette();
        palette.setColor(QPalette::Window, INK);
        mark->setPalette(palette);
        mark->setGeometry(10, 0, 20, 36);
        const QPixmap pixmap = render_row(row);
        // Compared in logical pixels, so the check holds whatever density the pixmap is rendered
        // at.
        QCOMPARE(pixmap.deviceIndependentSize(), QSizeF(120, 36));
        const QImage image = pixmap.toImage();
        QCOMPARE(image.pixelColor(15, 10), INK);
        // The mark covers x = 10 to 29, so x = 60 is bare row and has to stay transparent. A
        // filled background would be carried along in the pixmap and hide what lies behind the
        // fading row.
        QCOMPARE(image.pixelColor(60, 10).alpha(), 0);
    }
};

// The tests create widgets and pixmaps, so main() has to set up a full QApplication before they
// run.
QTEST_MAIN(PainterTest)
#include "painter_test.moc"
