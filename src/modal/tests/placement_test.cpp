/*
 * Checks where dialogs and popovers are put and how a popover is drawn, without opening a modal
 * window. The placement cases are table rows: a _data slot names the columns and adds the rows,
 * and the slot of the same name fetches one row per run and compares the result of dialog_bounds
 * with the expected rectangle and arrow. The other slots follow an anchor from its recorded
 * rectangle to the bounds it reports, then check the outline, the painted pixels and the margins
 * of the frame.
 */
#include "tavrik_desktop/modal/placement.h"

#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>
#include <limits>

using namespace tavrik_desktop::modal;

// The table columns carry their values through Qt's metatype system, which knows QRectF and QSizeF
// but not these types.
Q_DECLARE_METATYPE(std::optional<QRectF>)
Q_DECLARE_METATYPE(std::optional<Arrow>)
Q_DECLARE_METATYPE(PopoverSide)

namespace {

const QRectF DISPLAY(0, 0, 1400, 900);
// The offset separates owner from screen coordinates: an anchor at (200, 40) in the owner lies at
// (300, 90) on the screen.
const QRectF OWNER(100, 50, 1000, 800);

// The corners of an outline: where each line ends and where each curve ends.
QList<QPointF> corners(const QPainterPath& path)
{
    QList<QPointF> points;
    for (int i = 0; i < path.elementCount(); ++i) {
        QPainterPath::Element element = path.elementAt(i);
        if (element.isMoveTo() || element.isLineTo()) {
            points << QPointF(element);
        } else if (element.isCurveTo()) {
            // A cubic curve is stored as three elements, two control points and then the end
            // point, so the end is two further on.
            points << QPointF(path.elementAt(i + 2));
            i += 2;
        }
    }
    return points;
}

QColor pixel(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y);
}

} // namespace

class PlacementTest : public QObject {
    Q_OBJECT

private slots:
    void dialogBounds_data()
    {
        // Each row must stream its values in this order and with these types, and QFETCH finds
        // them by these names. An empty anchor makes the row a dialog, which expects no arrow.
        QTest::addColumn<QRectF>("owner");
        QTest::addColumn<std::optional<QRectF>>("display");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<std::optional<QRectF>>("anchor");
        QTest::addColumn<QRectF>("bounds");
        QTest::addColumn<std::optional<Arrow>>("arrow");

        using std::nullopt;
        using Opt = std::optional<QRectF>;
        using A = std::optional<Arrow>;
        // Dialogs.
        QTest::newRow("dialog centred on its owner")
            << QRectF(200, 100, 800, 600) << Opt(DISPLAY) << QSizeF(400, 300) << Opt() << QRectF(400, 250, 400, 300) << A();
        // The margins are 16 px left and right, 40 at the top and 48 at the bottom: 1400 - 32 =
        // 1368 and 900 - 88 = 812.
        QTest::newRow("dialog larger than the display shrinks into the margins")
            << QRectF(100, 100, 800, 600) << Opt(DISPLAY) << QSizeF(2000, 2000) << Opt() << QRectF(16, 40, 1368, 812)
            << A();
        // Centred, it would start at (1200, 700); the last start inside is 1400 - 16 - 400 = 984
        // and 900 - 48 - 300 = 552.
        QTest::newRow("dialog of an owner near the bottom right moves inside")
            << QRectF(1200, 700, 400, 300) << Opt(DISPLAY) << QSizeF(400, 300) << Opt() << QRectF(984, 552, 400, 300)
            << A();
        QTest::newRow("dialog of an owner past the top left moves inside")
            << QRectF(-300, -200, 400, 300) << Opt(DISPLAY) << QSizeF(400, 300) << Opt() << QRectF(16, 40, 400, 300)
            << A();
        // Centring gives (1400, 0); the margins count from this display's own origin, so the
        // result is 1400 + 16 and 0 + 40.
        QTest::newRow("dialog on a second display keeps to that display")
            << QRectF(1500, 50, 400, 300) << Opt(QRectF(1400, 0, 1000, 800)) << QSizeF(600, 400) << Opt()
            << QRectF(1416, 40, 600, 400) << A();
        QTest::newRow("dialog without a display is only centred")
            << QRectF(100, 100, 800, 600) << Opt() << QSizeF(2000, 2000) << Opt() << QRectF(-500, -600, 2000, 2000)
            << A();

        // Popovers (anchors in the owner's coordinates).
        QTest::newRow("popover below its anchor")
            << OWNER << Opt(DISPLAY) << QSizeF(300, 200) << Opt(QRectF(200, 40, 100, 30))
            << QRectF(200, 123, 300, 200) << A(Arrow { 150, PopoverSide::Below });
        // A popover may reach down to 884, 16 px from the bottom. The anchor ends at 580 and the
        // gap is 3, which leaves 301 px for 300; the 507 px above do not matter.
        QTest::newRow("popover that fits below stays below with more room above")
            << OWNER << Opt(DISPLAY) << QSizeF(300, 300) << Opt(QRectF(200, 500, 100, 30))
            << QRectF(200, 583, 300, 300) << A(Arrow { 150, PopoverSide::Below });
        // Only 101 px are left below against 707 above, so the popover ends 3 px over the anchor:
        // 750 - 3 - 300 = 447.
        QTest::newRow("popover goes above when there is more room there")
            << OWNER << Opt(DISPLAY) << QSizeF(300, 300) << Opt(QRectF(200, 700, 100, 30))
            << QRectF(200, 447, 300, 300) << A(Arrow { 150, PopoverSide::Above });
        QTest::newRow("popover above shrinks to the room above")
            << OWNER << Opt(DISPLAY) << QSizeF(300, 800) << Opt(QRectF(200, 500, 100, 30))
            << QRectF(200, 40, 300, 507) << A(Arrow { 150, PopoverSide::Above });
        // The anchor covers 447 to 477 on the screen: 884 - 480 = 404 px below and 444 - 40 = 404
        // above. A tie goes below.
        QTest::newRow("popover with equal room stays below and shrinks")
            << OWNER << Opt(DISPLAY) << QSizeF(300, 500) << Opt(QRectF(200, 397, 100, 30))
            << QRectF(200, 480, 300, 404) << A(Arrow { 150, PopoverSide::Below });
        // There are 71 px below (213 to 284) and 67 above. The floor of 80 outranks the bottom
        // margin, so the popover ends at 293.
        QTest::newRow("popover never shrinks below 80 px")
            << QRectF(0, 0, 1400, 300) << Opt(QRectF(0, 0, 1400, 300)) << QSizeF(300, 200)
            << Opt(QRectF(600, 110, 100, 100)) << QRectF(500, 213, 300, 80) << A(Arrow { 150, PopoverSide::Below });
        // Both sides have 44 px. The floor never raises a height, so the 60 asked for stays 60.
        QTest::newRow("popover asking for less than 80 px keeps its height")
            << QRectF(0, 0, 1400, 300) << Opt(QRectF(0, 0, 1400, 300)) << QSizeF(300, 60)
            << Opt(QRectF(600, 87, 100, 150)) << QRectF(500, 240, 300, 60) << A(Arrow { 150, PopoverSide::Below });
        // The anchor's centre is at 1360. The left edge is held at 1400 - 16 - 300 = 1084, and the
        // arrow makes up the difference: 1360 - 1084 = 276.
        QTest::newRow("popover near the right edge shifts left, arrow on the anchor")
            << OWNER << Opt(DISPLAY) << QSizeF(300, 200) << Opt(QRectF(1250, 40, 20, 20))
            << QRectF(1084, 113, 300, 200) << A(Arrow { 276, PopoverSide::Below });
        // The centre at 1400 would put the arrow at 316, outside the 300 px width, so it is held
        // at 300 - 21 = 279.
        QTest::newRow("arrow keeps 21 px from the right edge")
            << OWNER << Opt(DISPLAY) << QSizeF(300, 200) << Opt(QRectF(1290, 40, 20, 20))
            << QRectF(1084, 113, 300, 200) << A(Arrow { 279, PopoverSide::Below });
        QTest::newRow("arrow keeps 21 px from the left edge")
            << OWNER << Opt(DISPLAY) << QSizeF(300, 200) << Opt(QRectF(-95, 40, 10, 10))
            << QRectF(16, 103, 300, 200) << A(Arrow { 21, PopoverSide::Below });
        // The height is cut to 812 before the room is looked at. The 821 px below then suffice;
        // without the first cut the result would be 821.
        QTest::newRow("popover taller than the display is cut to it first")
            << OWNER << Opt(DISPLAY) << QSizeF(300, 2000) << Opt(QRectF(200, 0, 100, 10))
            << QRectF(200, 63, 300, 812) << A(Arrow { 150, PopoverSide::Below });
        QTest::newRow("popover without a display always goes below")
            << OWNER << Opt() << QSizeF(300, 400) << Opt(QRectF(200, 790, 100, 30))
            << QRectF(200, 873, 300, 400) << A(Arrow { 150, PopoverSide::Below });
    }

    void dialogBounds()
    {
        QFETCH(QRectF, owner);
        QFETCH(std::optional<QRectF>, display);
        QFETCH(QSizeF, size);
        QFETCH(std::optional<QRectF>, anchor);
        QFETCH(QRectF, bounds);
        QFETCH(std::optional<Arrow>, arrow);

        Placement placement = dialog_bounds(owner, display, size, anchor);
        QCOMPARE(placement.bounds, bounds);
        QCOMPARE(placement.arrow.has_value(), arrow.has_value());
        if (arrow) {
            QCOMPARE(placement.arrow->x, arrow->x);
            QCOMPARE(placement.arrow->side, arrow->side);
        }
        // Only the horizontal margins hold for every row with a display; the 80 px floor may break
        // the vertical one.
        if (display) {
            QVERIFY(placement.bounds.left() >= display->left() + 16);
            QVERIFY(placement.bounds.right() <= display->right() - 16);
        }
    }

    // The limit of 320 x 200 applies to each axis by itself, so 440 x 148 gives 320 x 148.
    void dialogMinimumSize()
    {
        QCOMPARE(dialog_minimum_size(QSize(300, 150)), QSize(300, 150));
        QCOMPARE(dialog_minimum_size(QSize(780, 700)), QSize(320, 200));
        QCOMPARE(dialog_minimum_size(QSize(440, 148)), QSize(320, 148));
    }

    void anchorBounds()
    {
        PopoverAnchor anchor;
        Click mouse { std::nullopt, QPointF(40, 70) };
        Click keyboard { QRectF(10, 20, 30, 24), QPointF(400, 400) };
        // Nothing recorded: the keyboard's element, else a point box.
        QCOMPARE(anchor.bounds(mouse), QRectF(40, 70, 0, 0));
        QCOMPARE(anchor.bounds(keyboard), QRectF(10, 20, 30, 24));
        // A copy shares the cell: what one records, the other reports.
        PopoverAnchor copy = anchor;
        copy.record(QRectF(5, 6, 7, 8));
        // A recorded rectangle outranks both the point and the keyboard element's bounds.
        QCOMPARE(anchor.bounds(mouse), QRectF(5, 6, 7, 8));
        QCOMPARE(anchor.bounds(keyboard), QRectF(5, 6, 7, 8));
    }

    void trackerRecordsWindowCoordinates()
    {
        QWidget window;
        window.resize(400, 300);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(30, 20, 30, 20);
        auto* holder = new QWidget;
        auto* holder_layout = new QVBoxLayout(holder);
        holder_layout->setContentsMargins(7, 5, 7, 5);
        auto* button = new QWidget;
        holder_layout->addWidget(button);
        layout->addWidget(holder);

        PopoverAnchor anchor;
        anchor.tracker(button);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The margins of both layouts add up: 30 + 7 and 20 + 5 for the position, twice that off
        // the size. Relative to its parent the button would be at (7, 5).
        QCOMPARE(anchor.recorded(), std::optional<QRectF>(QRectF(37, 25, 400 - 74, 300 - 50)));

        // A later layout replaces the bounds; the button's own position in its
        // parent does not change, only the parent moves.
        layout->setContentsMargins(50, 40, 50, 40);
        window.resize(500, 300);
        QTRY_COMPARE(anchor.recorded(), std::optional<QRectF>(QRectF(57, 45, 500 - 114, 300 - 90)));
        Click mouse { std::nullopt, QPointF(1, 1) };
        QCOMPARE(anchor.bounds(mouse), QRectF(57, 45, 500 - 114, 300 - 90));
    }

    void outlineBelow()
    {
        QPainterPath path;
        popover_outline(path, QRectF(0, 0, 100, 60), 50, PopoverSide::Below);
        // The body is inset by 0.5 for the stroke and by 8 more at the top for the arrow. Corners
        // take 12 px (0.5 + 12 = 12.5), and the arrow spans 8 px to each side of 50.
        QList<QPointF> expected { { 12.5, 8.5 }, { 42, 8.5 }, { 50, 1 }, { 58, 8.5 }, { 87.5, 8.5 }, { 99.5, 20.5 },
            { 99.5, 47.5 }, { 87.5, 59.5 }, { 12.5, 59.5 }, { 0.5, 47.5 }, { 0.5, 20.5 }, { 12.5, 8.5 } };
        QCOMPARE(corners(path).mid(0, expected.size()), expected);
    }

    void outlineAbove()
    {
        QPainterPath path;
        // The 30 counts from the rectangle's left edge, so the tip is at x 40. The path runs
        // clockwise here too, which is why the arrow's base is met from the right: 48, 40, 32.
        popover_outline(path, QRectF(10, 20, 100, 60), 30, PopoverSide::Above);
        QList<QPointF> expected { { 22.5, 20.5 }, { 97.5, 20.5 }, { 109.5, 32.5 }, { 109.5, 59.5 }, { 97.5, 71.5 },
            { 48, 71.5 }, { 40, 79 }, { 32, 71.5 }, { 22.5, 71.5 }, { 10.5, 59.5 }, { 10.5, 32.5 }, { 22.5, 20.5 } };
        QCOMPARE(corners(path).mid(0, expected.size()), expected);
    }

    void paintsFillAndStroke_data()
    {
        QTest::addColumn<PopoverSide>("side");
        QTest::addColumn<int>("arrowRow");
        QTest::addColumn<int>("clearRow");
        // In 60 rows the two cases mirror each other: 59 - 5 = 54 and 59 - 55 = 4.
        QTest::newRow("below") << PopoverSide::Below << 5 << 55;
        QTest::newRow("above") << PopoverSide::Above << 54 << 4;
    }

    void paintsFillAndStroke()
    {
        QFETCH(PopoverSide, side);
        QFETCH(int, arrowRow);
        QFETCH(int, clearRow);
        QImage image(100, 60, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The block ends the painter before the pixels are read.
            QPainter painter(&image);
            paint_popover_frame(painter, QRectF(0, 0, 100, 60), 50, side, Qt::white, Qt::red);
        }
        // Inside the body: the fill.
        QCOMPARE(pixel(image, 50, 30), QColor(Qt::white));
        // Inside the arrow on its side: the fill; beside the arrow in that band: nothing.
        QCOMPARE(pixel(image, 50, arrowRow), QColor(Qt::white));
        QCOMPARE(pixel(image, 20, arrowRow).alpha(), 0);
        // The other side has no band: near that edge, mid-way, it is body.
        QCOMPARE(pixel(image, 20, clearRow), QColor(Qt::white));
        // The corners are cut; the side edge carries the stroke.
        QCOMPARE(pixel(image, 0, 0).alpha(), 0);
        QColor edge = pixel(image, 0, 30);
        // The limits leave room for blending, yet a white pixel fails on green and a clear one on
        // red.
        QVERIFY2(edge.red() > 100 && edge.green() < 100, qPrintable(edge.name(QColor::HexArgb)));
    }

    void paintsNothingForBadBounds()
    {
        QImage image(50, 50, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            double nan = std::numeric_limits<double>::quiet_NaN();
            // NaN makes every ordered comparison false, so a check such as width <= 0 would not
            // catch it; the zero width below is the plain case.
            paint_popover_frame(painter, QRectF(0, 0, nan, 40), 20, PopoverSide::Below, Qt::white, Qt::red);
            paint_popover_frame(painter, QRectF(0, 0, 0, 40), 20, PopoverSide::Below, Qt::white, Qt::red);
        }
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 50; ++x)
                QCOMPARE(image.pixelColor(x, y).alpha(), 0);
    }

    void framePadsTheArrowSide()
    {
        for (PopoverSide side : { PopoverSide::Below, PopoverSide::Above }) {
            std::unique_ptr<QWidget> frame(popover_frame(QStringLiteral("Termin"), new QWidget, Arrow { 40, side }));
            QMargins margins = frame->layout()->contentsMargins();
            // The stroke takes 1 px on each side, and the arrow's side 8 more. A popover below its
            // anchor has the arrow on top.
            QCOMPARE(margins, side == PopoverSide::Below ? QMargins(1, 9, 1, 1) : QMargins(1, 1, 1, 9));
            auto* header = frame->findChild<QWidget*>(QStringLiteral("popover-header"));
            QVERIFY(header);
            QCOMPARE(header->property("text").toString(), QStringLiteral("Termin"));
            QCOMPARE(header->font().weight(), QFont::DemiBold);
            QCOMPARE(header->font().pixelSize(), 13);
        }
    }
};

// Creates the QApplication that the widget tests need. The moc output is included after the class
// because Q_OBJECT stands in a source file.
QTEST_MAIN(PlacementTest)
#include "placement_test.moc"
