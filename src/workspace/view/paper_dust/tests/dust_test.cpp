// The animation of one fading row, on a clock the tests set.
#include "tavrik_paper_dust/dust.h"

#include "tavrik_task_ink/reduced_motion.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace std::chrono_literals;
using namespace tavrik_desktop::workspace::view::paper_dust;
namespace paper_dust = tavrik_desktop::workspace::view::paper_dust;
namespace task_ink = tavrik_desktop::workspace::view::task_ink;

// Lets the enums travel through addColumn and QFETCH. The macro specialises a Qt template, so it
// has to stand at global scope, outside the namespace below.
Q_DECLARE_METATYPE(Motion)
Q_DECLARE_METATYPE(Appearing)
Q_DECLARE_METATYPE(Collapse)

namespace {

// Room for the rounding of double arithmetic where the expected value is written exactly.
constexpr double EPSILON = 1e-9;

// The clock is read and not moved, so a test gets the instant n ms into the animation by adding n
// to clock.now().
Dust dust_at(ManualClock& clock, Appearing appearing, Motion motion)
{
    return Dust::make(appearing, clock, motion);
}

// An absolute difference, limit included. A NaN on either side compares false and so fails the
// check.
bool near(double a, double b, double epsilon = EPSILON)
{
    return std::abs(a - b) <= epsilon;
}

} // namespace

// Checks the arithmetic of Dust, frame_size and specks without drawing anything. Qt Test runs each
// private slot as a test; a slot ending in _data fills a table, and the slot of the same name
// without the suffix runs once for each of its rows.
class DustTest : public QObject {
    Q_OBJECT

private slots:
    void make_starts_now_with_the_given_preference()
    {
        ManualClock clock;
        // Moves away from the clock's initial time, so that a start taken from that default
        // instead of now() would show.
        clock.advance(5s);
        const Dust dust = Dust::make(Appearing::Yes, clock, Motion::Reduced);
        QCOMPARE(dust.start, clock.now());
        QVERIFY(dust.appearing);
        QVERIFY(dust.reduced);
        // The equality covers specks too, which both sides leave at true.
        QCOMPARE(Dust::make(Appearing::No, clock, Motion::Normal), (Dust{clock.now(), false, false}));
    }

    void make_reads_the_system_preference_when_made()
    {
        ManualClock clock;
        task_ink::override_reduced_motion(true);
        const Dust reduced = Dust::make(Appearing::No, clock);
        task_ink::override_reduced_motion(false);
        const Dust normal = Dust::make(Appearing::No, clock);
        // Called before the checks: a failed QVERIFY returns from the slot at once and would
        // otherwise skip this line, leaving the override set for later tests.
        task_ink::override_reduced_motion(std::nullopt);
        QVERIFY(reduced.reduced);
        QVERIFY(!normal.reduced);
        // The preference is kept for the dust's life.
        QCOMPARE(reduced.fraction(clock.now() + 65ms), 0.5);
    }

    void fraction_data()
    {
        QTest::addColumn<Motion>("motion");
        QTest::addColumn<Appearing>("appearing");
        QTest::addColumn<int>("elapsed_ms");
        QTest::addColumn<double>("expected");

        // The expected share is elapsed / 380, or elapsed / 130 with reduced motion, held between
        // 0 and 1.
        QTest::newRow("start") << Motion::Normal << Appearing::No << 0 << 0.0;
        QTest::newRow("before the start") << Motion::Normal << Appearing::No << -40 << 0.0;
        QTest::newRow("half way") << Motion::Normal << Appearing::No << 190 << 0.5;
        QTest::newRow("end") << Motion::Normal << Appearing::No << 380 << 1.0;
        QTest::newRow("capped after the end") << Motion::Normal << Appearing::No << 5000 << 1.0;
        // 95 / 380 = 0.25, not 0.75: fraction counts elapsed time, and only shape turns the
        // direction round.
        QTest::newRow("appearing runs the same clock") << Motion::Normal << Appearing::Yes << 95 << 0.25;
        QTest::newRow("reduced half way") << Motion::Reduced << Appearing::No << 65 << 0.5;
        QTest::newRow("reduced end") << Motion::Reduced << Appearing::No << 130 << 1.0;
        QTest::newRow("reduced capped") << Motion::Reduced << Appearing::Yes << 200 << 1.0;
    }

    void fraction()
    {
        QFETCH(Motion, motion);
        QFETCH(Appearing, appearing);
        QFETCH(int, elapsed_ms);
        QFETCH(double, expected);
        ManualClock clock;
        const Dust dust = dust_at(clock, appearing, motion);
        QVERIFY(near(dust.fraction(clock.now() + std::chrono::milliseconds(elapsed_ms)), expected));
        // finished must agree with the share in every row, including those past the end, where the
        // cap gives exactly 1.
        QCOMPARE(dust.finished(clock.now() + std::chrono::milliseconds(elapsed_ms)), expected >= 1.0);
    }

    void finished_exactly_at_the_duration()
    {
        ManualClock clock;
        const Dust normal = dust_at(clock, Appearing::No, Motion::Normal);
        // One microsecond short gives a share of about 0.9999974, which must not round up to
        // finished; otherwise the row would be dropped early.
        QVERIFY(!normal.finished(clock.now() + 379999us));
        QVERIFY(normal.finished(clock.now() + 380ms));
        const Dust reduced = dust_at(clock, Appearing::Yes, Motion::Reduced);
        QVERIFY(!reduced.finished(clock.now() + 129999us));
        QVERIFY(reduced.finished(clock.now() + 130ms));
    }

    void shape_data()
    {
        QTest::addColumn<Motion>("motion");
        QTest::addColumn<Appearing>("appearing");
        QTest::addColumn<int>("elapsed_ms");
        QTest::addColumn<double>("wipe");
        QTest::addColumn<double>("size");
        QTest::addColumn<double>("opacity");

        QTest::newRow("whole at the start") << Motion::Normal << Appearing::No << 0 << 0.0 << 1.0 << 1.0;
        QTest::newRow("110 ms: half wiped, full size") << Motion::Normal << Appearing::No << 110 << 0.5 << 1.0 << 1.0;
        QTest::newRow("220 ms: wiped, collapse starts") << Motion::Normal << Appearing::No << 220 << 1.0 << 1.0 << 1.0;
        // l = (300 - 220) / 160 = 0.5, and 0.25 × (3 - 1) = 0.5, so the size is 1 - 0.5.
        QTest::newRow("300 ms: half collapsed") << Motion::Normal << Appearing::No << 300 << 1.0 << 0.5 << 1.0;
        QTest::newRow("260 ms: smoothstep of a quarter") << Motion::Normal << Appearing::No << 260 << 1.0 << 0.84375
                                                         << 1.0;
        QTest::newRow("380 ms: gone") << Motion::Normal << Appearing::No << 380 << 1.0 << 0.0 << 1.0;
        // An appearing row starts at t = 1, with the look a vanishing row ends with.
        QTest::newRow("restored: collapsed at first") << Motion::Normal << Appearing::Yes << 0 << 1.0 << 0.0 << 1.0;
        // 80 ms into a restore, tau is 380 - 80 = 300 ms, so the values match the half collapsed
        // row above.
        QTest::newRow("restored: growing") << Motion::Normal << Appearing::Yes << 80 << 1.0 << 0.5 << 1.0;
        QTest::newRow("restored: grown, still covered") << Motion::Normal << Appearing::Yes << 160 << 1.0 << 1.0
                                                        << 1.0;
        // tau is 380 - 270 = 110 ms, and 110 / 220 gives a wipe of 0.5.
        QTest::newRow("restored: half uncovered") << Motion::Normal << Appearing::Yes << 270 << 0.5 << 1.0 << 1.0;
        QTest::newRow("restored: whole at 380 ms") << Motion::Normal << Appearing::Yes << 380 << 0.0 << 1.0 << 1.0;
        // The wipe field still follows t with reduced motion; size stays 1 and opacity carries the
        // fade.
        QTest::newRow("reduced: no wipe cut, no collapse") << Motion::Reduced << Appearing::No << 65 << 0.5 << 1.0
                                                           << 0.5;
        QTest::newRow("reduced: transparent at 130 ms") << Motion::Reduced << Appearing::No << 130 << 1.0 << 1.0
                                                        << 0.0;
        // 26 / 130 = 0.2 has elapsed, so t is 0.8 and the row is 0.2 opaque.
        QTest::newRow("reduced restored: fades in") << Motion::Reduced << Appearing::Yes << 26 << 0.8 << 1.0 << 0.2;
    }

    void shape()
    {
        QFETCH(Motion, motion);
        QFETCH(Appearing, appearing);
        QFETCH(int, elapsed_ms);
        QFETCH(double, wipe);
        QFETCH(double, size);
        QFETCH(double, opacity);
        ManualClock clock;
        const Instant now = clock.now() + std::chrono::milliseconds(elapsed_ms);
        // The clock stands still, so this dust starts exactly elapsed_ms before now.
        const Shape shape = dust_at(clock, appearing, motion).shape(now);
        QCOMPARE(shape.motion, motion);
        QVERIFY2(near(shape.wipe, wipe), qPrintable(QString::number(shape.wipe)));
        QVERIFY2(near(shape.size, size), qPrintable(QString::number(shape.size)));
        QVERIFY2(near(shape.opacity, opacity), qPrintable(QString::number(shape.opacity)));
    }

    void frame_size_data()
    {
        QTest::addColumn<Collapse>("collapse");
        QTest::addColumn<Motion>("motion");
        QTest::addColumn<int>("elapsed_ms");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");

        // A 126 x 34 tab; a 200 x 36 tree row in a 256 px wide list.
        QTest::newRow("tab at 110 ms") << Collapse::Sideways << Motion::Normal << 110 << 126.0 << 34.0;
        // The size is 0.5 at 300 ms, so the tab is 126 × 0.5 = 63 wide.
        QTest::newRow("tab at 300 ms keeps its height") << Collapse::Sideways << Motion::Normal << 300 << 63.0 << 34.0;
        // Only the width reaches 0; the height stays at 34 to the end, so the strip does not jump.
        QTest::newRow("tab at 380 ms") << Collapse::Sideways << Motion::Normal << 380 << 0.0 << 34.0;
        QTest::newRow("tree row at 110 ms") << Collapse::Vertical << Motion::Normal << 110 << 256.0 << 36.0;
        // The width is the list's 256, not the row's own 200, while the height is 36 × 0.5 = 18.
        QTest::newRow("tree row at 300 ms keeps the width") << Collapse::Vertical << Motion::Normal << 300 << 256.0
                                                            << 18.0;
        // Reduced motion keeps the size at 1 throughout, so the space is given back only when the
        // item is removed.
        QTest::newRow("reduced tab keeps its size") << Collapse::Sideways << Motion::Reduced << 100 << 126.0 << 34.0;
        QTest::newRow("reduced tree row keeps its size") << Collapse::Vertical << Motion::Reduced << 100 << 256.0
                                                         << 36.0;
    }

    void frame_size()
    {
        QFETCH(Collapse, collapse);
        QFETCH(Motion, motion);
        QFETCH(int, elapsed_ms);
        QFETCH(double, width);
        QFETCH(double, height);
        ManualClock clock;
        const Instant now = clock.now() + std::chrono::milliseconds(elapsed_ms);
        const Shape shape = dust_at(clock, Appearing::No, motion).shape(now);
        const Size row = collapse == Collapse::Sideways ? Size{126, 34} : Size{200, 36};
        // The namespace is spelled out because inside this class the plain name finds the test
        // slot, which hides the free function.
        const Size size = paper_dust::frame_size(shape, row, 256.0, collapse);
        QVERIFY2(near(size.width, width) && near(size.height, height),
                 qPrintable(QStringLiteral("%1 x %2").arg(size.width).arg(size.height)));
    }

    void specks_alive_data()
    {
        QTest::addColumn<double>("tau_ms");
        QTest::addColumn<QList<int>>("alive");

        QTest::newRow("none at the start") << 0.0 << QList<int>{};
        // Speck 0 starts at 220 × 0.5 / 30, about 3.667 ms, so this row and the next lie on either
        // side of that moment.
        QTest::newRow("none before the first breaks off") << 3.66 << QList<int>{};
        QTest::newRow("speck 0 breaks off first") << 3.67 << QList<int>{0};
        // 17 × 12 = 204 leaves 1 when divided by 29, so o = 1.5 / 30 = 0.05 and speck 12 starts at
        // 11 ms.
        QTest::newRow("then speck 12") << 11.5 << QList<int>{0, 12};
        // Specks with a remainder up to 14 have started by now. That is 15 values, but 7 and 12
        // belong to indices 26 and 28, beyond the last speck, which leaves 13. None has expired,
        // as the first does so at about 133.67 ms.
        QTest::newRow("110 ms") << 110.0
                                << QList<int>{0, 2, 4, 7, 9, 11, 12, 14, 16, 19, 21, 23, 24};
        // Speck 17 has the largest remainder, 28: it starts at 220 × 0.95 = 209 ms and is spent
        // 130 ms later, at 339.
        QTest::newRow("speck 17 is the last") << 338.99 << QList<int>{17};
        QTest::newRow("none from 339 ms") << 339.0 << QList<int>{};
    }

    void specks_alive()
    {
        QFETCH(double, tau_ms);
        QFETCH(QList<int>, alive);
        Shape shape;
        // specks reads only tau_ms and motion from a Shape, and motion defaults to Normal, so
        // nothing else needs setting.
        shape.tau_ms = tau_ms;
        QList<int> got;
        for (const Speck& speck : specks(shape, {126, 34}, 126))
            got.append(static_cast<int>(speck.index));
        // Compares the order as well as the members, since specks promises index order.
        QCOMPARE(got, alive);
    }

    void speck_samples_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("tau_ms");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<double>("side");
        QTest::addColumn<double>("alpha");

        // A 126 x 34 row; worked out by hand from the speck rules.
        QTest::newRow("speck 0 past the right edge") << 0 << 100.0 << 126.1231 << 8.5959 << 1.0 << 0.19423;
        // o = 3.5 / 30 and r = (60 - 25.667) / 130 = 0.2641, so x = 111.3 + 5 × 0.2641 = 112.6205.
        QTest::newRow("speck 7") << 7 << 60.0 << 112.6205 << 16.7369 << 1.45 << 0.55192;
        QTest::newRow("speck 1") << 1 << 200.0 << 54.7051 << 12.7703 << 1.45 << 0.33654;
        QTest::newRow("speck 25") << 25 << 150.0 << 44.2615 << 13.3959 << 1.45 << 0.70962;
        QTest::newRow("speck 13") << 13 << 250.0 << 53.5769 << 11.2651 << 1.45 << 0.09038;
        // r = (300 - 209) / 130 = 0.7, so x = 6.3 + 5 × 0.7 = 9.8 and alpha = 0.75 × 0.3 = 0.225.
        // The side is 1 + 0.45 × 2 because 17 leaves 2 when divided by 3.
        QTest::newRow("speck 17, the largest side") << 17 << 300.0 << 9.8 << 9.4933 << 1.9 << 0.225;
    }

    void speck_samples()
    {
        QFETCH(int, index);
        QFETCH(double, tau_ms);
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(double, side);
        QFETCH(double, alpha);
        Shape shape;
        shape.tau_ms = tau_ms;
        // The layer is wider than the row, so the row's 126 decides the spread.
        const Specks all = specks(shape, {126, 34}, 400);
        // Living specks are packed at the front of the array, so a speck's position there is not
        // its index and it has to be searched for.
        const Speck* found =
            std::find_if(all.begin(), all.end(), [&](const Speck& s) { return s.index == std::size_t(index); });
        QVERIFY(found != all.end());
        // The table gives x and y to four decimals and alpha to five, hence the wider tolerances;
        // side is exact and keeps the default one.
        QVERIFY2(near(found->x, x, 1e-4), qPrintable(QString::number(found->x, 'f', 6)));
        QVERIFY2(near(found->y, y, 1e-4), qPrintable(QString::number(found->y, 'f', 6)));
        QVERIFY(near(found->side, side));
        QVERIFY2(near(found->alpha, alpha, 1e-5), qPrintable(QString::number(found->alpha, 'f', 6)));
    }

    void specks_spread_over_the_narrower_width_data()
    {
        QTest::addColumn<double>("layer_width");
        QTest::addColumn<double>("x");

        // Speck 25 at 150 ms breaks off at 0.65 of the width from the left.
        QTest::newRow("layer wider than the row") << 300.0 << 44.2615;
        // Speck 25 has o = 19.5 / 30 = 0.65, so it starts at 143 ms, 0.35 of the width from the
        // left. Only that part scales with the width; the drift, 3 × 7 / 130, is in plain pixels.
        QTest::newRow("layer narrower than the row") << 63.0 << 0.35 * 63.0 + 3.0 * (150.0 - 143.0) / 130.0;
        // NaN stands for an unknown width, and the row's own 126 is used.
        QTest::newRow("layer width unknown") << std::numeric_limits<double>::quiet_NaN() << 44.2615;
    }

    void specks_spread_over_the_narrower_width()
    {
        QFETCH(double, layer_width);
        QFETCH(double, x);
        Shape shape;
        shape.tau_ms = 150.0;
        const Specks all = specks(shape, {126, 34}, layer_width);
        const Speck* found = std::find_if(all.begin(), all.end(), [](const Speck& s) { return s.index == 25; });
        QVERIFY(found != all.end());
        QVERIFY2(near(found->x, x, 1e-4), qPrintable(QString::number(found->x, 'f', 6)));
    }

    void no_specks_with_reduced_motion()
    {
        ManualClock clock;
        const Dust dust = dust_at(clock, Appearing::No, Motion::Reduced);
        // Steps through the whole 130 ms, both ends included.
        for (int ms = 0; ms <= 130; ms += 5)
            QCOMPARE(specks(dust.shape(clock.now() + std::chrono::milliseconds(ms)), {126, 34}, 126).count,
                     std::size_t(0));
    }

    void specks_of_a_dust_follow_its_clock()
    {
        // 110 ms after a removal and 270 ms after a restore are the same instant
        // of the animation.
        ManualClock clock;
        const Dust vanishing = dust_at(clock, Appearing::No, Motion::Normal);
        const Dust appearing = dust_at(clock, Appearing::Yes, Motion::Normal);
        const Specks a = specks(vanishing.shape(clock.now() + 110ms), {126, 34}, 126);
        const Specks b = specks(appearing.shape(clock.now() + 270ms), {126, 34}, 126);
        // The same 13 specks as in the 110 ms row of specks_alive_data. Checking the count first
        // also keeps the loop from comparing two empty sets.
        QCOMPARE(a.count, std::size_t(13));
        QCOMPARE(b.count, a.count);
        for (std::size_t i = 0; i < a.count; ++i) {
            QCOMPARE(a.items[i].index, b.items[i].index);
            // The appearing side reaches 110 ms by way of 1 - p, so the last bits may differ;
            // indices must still match exactly.
            QVERIFY(near(a.items[i].x, b.items[i].x, 1e-6) && near(a.items[i].y, b.items[i].y, 1e-6));
        }
    }
};

// No GUI application is needed, as these tests handle plain values and no pixmaps or widgets.
QTEST_GUILESS_MAIN(DustTest)
#include "dust_test.moc"
