// The completion ink and the row slide on a clock the tests set.
#include "tavrik_task_ink/ink.h"

#include <QTest>

#include <chrono>

using namespace std::chrono_literals;
using namespace tavrik_desktop::workspace::view::task_ink;
using DustClock = tavrik_desktop::workspace::view::paper_dust::ManualClock;

namespace {

// Builds instants as the code under test does, with the same cast from seconds to clock ticks.
Instant at(const Instant start, double s)
{
    return start + std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(s));
}

// All keys made here share one root, so they differ by id alone.
TaskKey key(const char* id)
{
    return { "/notebooks/home", id };
}

} // namespace

class InkTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the seconds since the toggle and the three progress values expected then, at
    // the phase borders and at midpoints.
    void phases_data()
    {
        QTest::addColumn<bool>("done");
        QTest::addColumn<double>("t");
        QTest::addColumn<double>("check");
        QTest::addColumn<double>("strike");
        QTest::addColumn<double>("move");
        // A completion: the check over 0–0.16 s (its first leg at 0.35 of
        // it), the strike over 0.16–0.38 s, still until 0.53 s, then the move.
        QTest::newRow("done start") << true << 0.0 << 0.0 << 0.0 << 0.0;
        // 0.056 / 0.16 = 0.35 of the check; the strike has not begun.
        QTest::newRow("done first leg") << true << 0.056 << 0.35 << 0.0 << 0.0;
        QTest::newRow("done check drawn") << true << 0.16 << 1.0 << 0.0 << 0.0;
        // (0.27 - 0.16) / 0.22 = 0.5 of the strike.
        QTest::newRow("done half strike") << true << 0.27 << 1.0 << 0.5 << 0.0;
        QTest::newRow("done inked") << true << 0.38 << 1.0 << 1.0 << 0.0;
        QTest::newRow("done waits") << true << 0.53 << 1.0 << 1.0 << 0.0;
        // (0.64 - 0.53) / 0.22 = 0.5 of the move.
        QTest::newRow("done half move") << true << 0.64 << 1.0 << 1.0 << 0.5;
        QTest::newRow("done moved") << true << 0.75 << 1.0 << 1.0 << 1.0;
        // A reopening runs the ink backwards and moves at 0.38–0.60 s.
        QTest::newRow("open start") << false << 0.0 << 1.0 << 1.0 << 0.0;
        // The ink time is 0.38 - 0.11 = 0.27, the same point as the half strike of a completion.
        QTest::newRow("open half strike") << false << 0.11 << 1.0 << 0.5 << 0.0;
        // The ink time is down to 0.16: the strike is gone and the check is about to shrink.
        QTest::newRow("open strike gone") << false << 0.22 << 1.0 << 0.0 << 0.0;
        QTest::newRow("open check gone") << false << 0.38 << 0.0 << 0.0 << 0.0;
        // The ink stays at 0 while the row moves: (0.49 - 0.38) / 0.22 = 0.5.
        QTest::newRow("open half move") << false << 0.49 << 0.0 << 0.0 << 0.5;
        QTest::newRow("open moved") << false << 0.60 << 0.0 << 0.0 << 1.0;
    }
    void phases()
    {
        QFETCH(bool, done);
        QFETCH(double, t);
        QFETCH(double, check);
        QFETCH(double, strike);
        QFETCH(double, move);
        DustClock clock;
        const ToggleInk ink = ToggleInk::make(done, clock);
        const Instant now = at(ink.start, t);
        const double ink_time = ink.ink_time(now);
        // A tolerance is needed because the instants are rounded to clock ticks and the shares are
        // floating point.
        QVERIFY(qAbs(check_progress(true, ink_time) - check) < 1e-6);
        QVERIFY(qAbs(strike_fraction(ink_time) - strike) < 1e-6);
        QVERIFY(qAbs(ink.move_progress(now) - move) < 1e-6);
        // Without animation the check is whole, whatever the ink time.
        QCOMPARE(check_progress(false, ink_time), 1.0);
    }

    // Two toggles 0.1 s apart keep frames coming until the later one ends;
    // the row positions are forgotten only then.
    void frames_until_last_ink()
    {
        DustClock clock;
        CompletionInk ink;
        const Instant start = clock.now();
        ink.toggles.emplace(key("a"), ToggleInk { start, true });
        ink.toggles.emplace(key("b"), ToggleInk { at(start, 0.1), true });
        // The handle is a temporary, but its position stays in the map it shares with the ink.
        ink.moving_row(key("a")).offset(10, start);
        // Neither row has begun to move at 0.5 s, yet frames are still wanted because the toggles
        // run.
        QVERIFY(ink.frame(at(start, 0.5)));
        // The first toggle ended at 0.75 s and is dropped; the second runs until 0.85 s.
        QVERIFY(ink.frame(at(start, 0.76)));
        QCOMPARE(ink.toggles.size(), 1u);
        QVERIFY(ink.toggles.contains(key("b")));
        QCOMPARE(ink.row_positions->size(), 1u);
        QVERIFY(!ink.frame(at(start, 0.86)));
        QVERIFY(ink.toggles.empty());
        QVERIFY(ink.row_positions->empty());
    }

    // The inspector ink goes at 0.38 s, when its check and strike are drawn; it does not wait for
    // the row move, which would last until 0.75 s.
    void inspector_ink_lives_its_ink()
    {
        DustClock clock;
        CompletionInk ink;
        ink.inspector_ink = ToggleInk::make(true, clock);
        QVERIFY(ink.frame(at(clock.now(), 0.2)));
        QVERIFY(!ink.frame(at(clock.now(), 0.38)));
        QVERIFY(!ink.inspector_ink);
    }

    // The calls build on each other: each offset depends on the position the earlier ones left in
    // the map.
    void slide()
    {
        DustClock clock;
        CompletionInk ink;
        const Instant start = clock.now();
        const MovingRow row = ink.moving_row(key("a"));
        // Drawn for the first time: no motion.
        QCOMPARE(row.offset(100, start), 0.0f);
        // Laid out 100 px lower: drawn where it was, then eased down.
        QCOMPARE(row.offset(200, at(start, 0.1)), -100.0f);
        // Half of the 0.22 s slide that began at 0.1 s has run, and smoothstep gives 0.5 there:
        // drawn at 150, which is 50 above 200.
        QVERIFY(qAbs(row.offset(200, at(start, 0.21)) - (-50.0f)) < 1e-3);
        QCOMPARE(row.offset(200, at(start, 0.32)), 0.0f);
        QCOMPARE(row.offset(200, at(start, 1.0)), 0.0f);
    }

    // Redirected halfway, a slide goes on from where the row is drawn.
    void redirected_slide()
    {
        DustClock clock;
        CompletionInk ink;
        const Instant start = clock.now();
        const MovingRow row = ink.moving_row(key("a"));
        row.offset(0, start);
        // A second place at the same instant starts a slide from 0 to 100.
        row.offset(100, start);
        // Adding the laid-out place to the offset gives the place where the row is drawn.
        const float halfway = row.offset(100, at(start, 0.11)) + 100; // drawn at 50
        QVERIFY(qAbs(halfway - 50.0f) < 1e-3);
        // The new target must not make the row jump: it is still drawn at 50, now with an offset
        // of -250.
        QVERIFY(qAbs(row.offset(300, at(start, 0.11)) + 300 - 50.0f) < 1e-3);
        // Halfway through the new slide: 50 + 0.5 * (300 - 50) = 175.
        QVERIFY(qAbs(row.offset(300, at(start, 0.22)) + 300 - 175.0f) < 1e-3);
        // The redirect restarted the full 0.22 s, so the slide ends at 0.33 s and not at 0.22 s.
        QCOMPARE(row.offset(300, at(start, 0.33)), 0.0f);
    }

    // A lookup needs the hash and the comparison to agree: an id in other letter case or another
    // root is a different task, and an equal key built anew is found.
    void keys_hash_as_they_compare()
    {
        Toggles toggles;
        toggles.emplace(TaskKey { "/notebooks/home", "tsk_a" }, ToggleInk {});
        QVERIFY(!toggles.contains(TaskKey { "/notebooks/home", "TSK_A" }));
        QVERIFY(!toggles.contains(TaskKey { "/notebooks/other", "tsk_a" }));
        QVERIFY(toggles.contains(TaskKey { "/notebooks/home", "tsk_a" }));
    }
};

QTEST_GUILESS_MAIN(InkTest)
#include "ink_test.moc"
