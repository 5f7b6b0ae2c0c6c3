// The toast list and its timers on a hand-moved clock, the stack's geometry,
// the animation numbers and the trimming of editor pages.
#include "tavrik_desktop/toast/geometry.h"
#include "tavrik_desktop/toast/toast.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using namespace tavrik_desktop::toast;
using tavrik_desktop::preferences::ToastPosition;

namespace {

// Returns a pointer into the live list, or null for an id that has gone. Look it up again after
// each push or clock step, because removal and replacement move or destroy the entries.
const Toast* find(std::uint64_t id)
{
    for (const Toast& toast : Toasts::global().items())
        if (toast.id == id)
            return &toast;
    return nullptr;
}

// Makes a toast that never enters the list, for checking slot_frame alone. The times are seconds
// after zero, and an empty optional leaves that step of the toast's life unset.
Toast toast_at(std::optional<double> shown_s, std::optional<double> dismissed_s, bool automatic, Instant zero)
{
    Toast toast{SettingsSaved{}, std::nullopt, std::nullopt, 1};
    // The cast cuts the seconds down to whole clock ticks, which is one reason the frame numbers
    // are compared with a tolerance.
    auto at = [zero](double s) { return zero + std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(s)); };
    if (shown_s)
        toast.shown_at = at(*shown_s);
    if (dismissed_s)
        toast.dismissed = Dismissal{at(*dismissed_s), automatic};
    return toast;
}

} // namespace

// Lets QTest carry this type in a data column. It stands outside the unnamed namespace because the
// macro specialises a Qt template, which must be done at global scope.
Q_DECLARE_METATYPE(std::optional<ToastPosition>)

class ToastsTest : public QObject {
    Q_OBJECT

    ManualClock m_clock;

    // Empties the global list between cases (every toast leaves and goes).
    void drain()
    {
        // Loops over a copy, so it does not depend on what happens to the list while toasts are
        // dismissed.
        for (const Toast& toast : std::vector<Toast>(Toasts::global().items()))
            Toasts::global().dismiss(toast.id, true);
        // Far longer than any timer here, so removals and leftover on-screen timers all run before
        // the next case.
        m_clock.advance(1h);
        QVERIFY(Toasts::global().items().empty());
    }

private slots:
    // Has to stay the first slot. Qt Test runs slots in the order they are declared, and once
    // something has called Toasts::global() the list stays for the rest of the run.
    void theListDoesNotExistBeforeTheFirstPush()
    {
        QVERIFY(!Toasts::existing());
        QVERIFY(!position().has_value());
        const QRect page(0, 0, 800, 600);
        // Without a list there is nothing to make room for, so the page comes back unchanged.
        QCOMPARE(editor_bounds(page, QSize(800, 600)), page);
        // The free function must not create the list just to find that it has no such toast.
        dismiss(1, false);
        QVERIFY(!Toasts::existing());
        // Creates the list at last, and gives it the manual clock before the first timer can
        // start.
        Toasts::global().set_clock(m_clock);
    }

    void init()
    {
        // Asks existing() and not global(): this runs before the first case too, and creating the
        // list here would break that case.
        if (Toasts* toasts = Toasts::existing())
            toasts->set_clock(m_clock);
    }

    void cleanup() { drain(); }

    void idsCountUpFromOne()
    {
        // Compared with the last id and not with 0, because the counter goes on across cases.
        const std::uint64_t before = Toasts::global().last_id();
        QSignalSpy changed(&Toasts::global(), &Toasts::changed);
        const std::uint64_t first = push(UpdateFailed{});
        const std::uint64_t second = push(SettingsSaved{});
        QCOMPARE(first, before + 1);
        QCOMPARE(second, before + 2);
        QCOMPARE(Toasts::global().last_id(), second);
        // One signal for each push.
        QCOMPARE(changed.count(), 2);
        // add is the list operation alone.
        Toasts::global().add(SettingsSaved{});
        // Still 2: it is push that emits, not add. Code that calls add directly has to announce
        // the change itself.
        QCOMPARE(changed.count(), 2);
    }

    void aSecondPushOfAKindReplacesTheFirstAndItsTimerFindsNothing()
    {
        const std::uint64_t first = push(SettingsSaved{});
        QVERIFY(Toasts::global().mark_shown());
        m_clock.advance(2s);
        // Two seconds into the first toast's five. In test time the first timer is due at 5 s; the
        // second toast is drawn at 2 s and so is due at 7 s.
        const std::uint64_t second = push(SettingsSaved{});
        QVERIFY(second > first);
        QCOMPARE(Toasts::global().items().size(), 1u);
        QCOMPARE(Toasts::global().items().front().id, second);
        // The replacement does not inherit the time of the toast it replaced, so it needs its own
        // mark_shown.
        QVERIFY(!Toasts::global().items().front().shown_at);
        QVERIFY(Toasts::global().mark_shown());
        // The first toast's timer falls due and finds nothing.
        m_clock.advance(3s);
        // Now at 5 s. The first timer has run with an id that is no longer in the list.
        QVERIFY(find(second));
        QVERIFY(!find(second)->dismissed);
        // The second's own 5 s.
        m_clock.advance(2s);
        // Now at 7 s, the second toast's own time.
        QVERIFY(find(second)->dismissed);
        QVERIFY(find(second)->dismissed->automatic);
    }

    void replacingIgnoresTheVersionAndALeavingToast()
    {
        const std::uint64_t old = push(UpdateReady{"1.0.0"});
        Toasts::global().mark_shown();
        // Leaves a removal waiting on the clock under the old id.
        dismiss(old, false);
        const std::uint64_t fresh = push(UpdateReady{"1.1.0"});
        // The leaving toast went at once, without waiting for its exit to end.
        QCOMPARE(Toasts::global().items().size(), 1u);
        QCOMPARE(Toasts::global().items().front().id, fresh);
        QCOMPARE(std::get<UpdateReady>(Toasts::global().items().front().message).version, std::string("1.1.0"));
        // The old removal task leaves the replacement alone.
        m_clock.advance(EXIT_TIME);
        // The removal has run by now. Had it looked for the kind and not the id, the new toast
        // would be gone.
        QVERIFY(find(fresh));
    }

    void differentKindsCoexistInPushOrder()
    {
        const std::uint64_t failed = push(UpdateFailed{});
        const std::uint64_t ready = push(UpdateReady{"2.0"});
        QCOMPARE(Toasts::global().items().size(), 2u);
        // The list keeps push order; how the toasts are arranged on screen is left to
        // stacking_order.
        QCOMPARE(Toasts::global().items()[0].id, failed);
        QCOMPARE(Toasts::global().items()[1].id, ready);
        // The newest nearest the corner: last in a bottom stack, first in a top one.
        QCOMPARE(stacking_order(Toasts::global().items(), false).back()->id, ready);
        QCOMPARE(stacking_order(Toasts::global().items(), true).front()->id, ready);
    }

    void theTimerStartsAtTheFirstDrawNotThePush()
    {
        const std::uint64_t id = push(UpdateReady{"3.1"});
        // Nothing is waiting for this toast yet, since the on-screen timer is started by
        // mark_shown alone.
        m_clock.advance(30s);
        QVERIFY(!find(id)->dismissed);
        QVERIFY(!find(id)->shown_at);
        QVERIFY(Toasts::global().mark_shown());
        // Only the first draw starts it.
        QVERIFY(!Toasts::global().mark_shown());
        // One millisecond short of the limit, to pin down the exact moment of the next step.
        m_clock.advance(UPDATE_READY_TIME - 1ms);
        QVERIFY(!find(id)->dismissed);
        m_clock.advance(1ms);
        QVERIFY(find(id)->dismissed);
        QVERIFY(find(id)->dismissed->automatic);
    }

    void dismissalStartsTheExitOnceAndRemovesAfterTheExitTime()
    {
        const std::uint64_t id = push(SettingsSaved{});
        Toasts::global().mark_shown();
        QSignalSpy changed(&Toasts::global(), &Toasts::changed);
        // Counted after mark_shown, so the on-screen timer is already in this number.
        const std::size_t pending = m_clock.pending();
        const Instant first = m_clock.now();
        dismiss(id, false);
        m_clock.advance(100ms);
        // The second click finds the toast already leaving.
        dismiss(id, false);
        // Only the first dismissal has signalled so far.
        QCOMPARE(changed.count(), 1);
        // One more entry for two calls: the removal from the first. The second call scheduled
        // nothing.
        QCOMPARE(m_clock.pending(), pending + 1);
        QCOMPARE(find(id)->dismissed->at, first);
        QVERIFY(!find(id)->dismissed->automatic);
        // With the 100 ms already passed this is EXIT_TIME less 1 ms, the last moment the toast
        // must still be listed.
        m_clock.advance(EXIT_TIME - 100ms - 1ms);
        QVERIFY(find(id));
        m_clock.advance(1ms);
        QVERIFY(!find(id));
        // The second signal is the one from the removal.
        QCOMPARE(changed.count(), 2);
        // A timer that falls due later finds nothing.
        m_clock.advance(10s);
        QCOMPARE(changed.count(), 2);
    }

    void dismissingAnUnknownIdDoesNothing()
    {
        push(SettingsSaved{});
        QSignalSpy changed(&Toasts::global(), &Toasts::changed);
        // An id that was never given out.
        dismiss(987654, false);
        QCOMPARE(changed.count(), 0);
    }

    void theCornerGlobal()
    {
        QSignalSpy changed(&PositionGlobal::global(), &PositionGlobal::changed);
        set_position(ToastPosition::TopRight);
        set_position(ToastPosition::TopRight);
        // Setting the same corner again is not a change and emits nothing.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(position(), std::optional(ToastPosition::TopRight));
        // drain clears toasts but not the corner, so it is put back here.
        set_position(ToastPosition::BottomLeft);
    }

    void stackColumn_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<std::optional<ToastPosition>>("corner");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("top");
        QTest::addColumn<int>("edge");
        const std::optional<ToastPosition> none;
        // With no corner set the column is the bottom left one. A bottom edge is the height less
        // 14, so 700 gives 686.
        QTest::newRow("missing") << QSize(1000, 700) << none << 14 << 302 << false << 686;
        QTest::newRow("bottom left") << QSize(1000, 700) << std::optional(ToastPosition::BottomLeft) << 14 << 302
                                     << false << 686;
        // The left side for a right corner is 1000 − 14 − 302 = 684.
        QTest::newRow("bottom right") << QSize(1000, 700) << std::optional(ToastPosition::BottomRight) << 684 << 302
                                      << false << 686;
        // In a top corner the edge is the y where the stack begins, and it does not depend on the
        // window's height.
        QTest::newRow("top left") << QSize(1000, 700) << std::optional(ToastPosition::TopLeft) << 14 << 302 << true
                                  << 44;
        QTest::newRow("top right") << QSize(1000, 700) << std::optional(ToastPosition::TopRight) << 684 << 302 << true
                                   << 44;
        // The narrowest window for a full column: 14 + 302 + 14 = 330, so left and right corners
        // meet at x 14.
        QTest::newRow("330 wide") << QSize(330, 500) << std::optional(ToastPosition::BottomRight) << 14 << 302 << false
                                  << 486;
        // Below 330 the column shrinks: 320 − 28 = 292.
        QTest::newRow("narrow") << QSize(320, 500) << std::optional(ToastPosition::BottomRight) << 14 << 292 << false
                                << 486;
        // 20 − 28 would be −8, so the width stops at 0.
        QTest::newRow("narrower than the margins") << QSize(20, 100) << std::optional(ToastPosition::BottomLeft) << 14
                                                   << 0 << false << 86;
    }

    void stackColumn()
    {
        QFETCH(QSize, window);
        QFETCH(std::optional<ToastPosition>, corner);
        QFETCH(int, left);
        QFETCH(int, width);
        QFETCH(bool, top);
        QFETCH(int, edge);
        const StackColumn column = stack_column(window, corner);
        QCOMPARE(column.left, left);
        QCOMPARE(column.width, width);
        QCOMPARE(column.top, top);
        QCOMPARE(column.edge, edge);
    }

    void editorBounds_data()
    {
        QTest::addColumn<QRect>("page");
        QTest::addColumn<int>("count");
        QTest::addColumn<std::optional<ToastPosition>>("corner");
        QTest::addColumn<QRect>("expected");
        const QSize window(1000, 700);
        Q_UNUSED(window);
        const auto bl = std::optional(ToastPosition::BottomLeft);
        const auto br = std::optional(ToastPosition::BottomRight);
        const auto tl = std::optional(ToastPosition::TopLeft);
        const std::optional<ToastPosition> none;
        // With no toasts the page keeps its full size, even where the stack would stand.
        QTest::newRow("no toasts") << QRect(0, 40, 1000, 660) << 0 << bl << QRect(0, 40, 1000, 660);
        // Three slots take 3 · 76 = 228 px, so the stack's top is 686 − 228 = 458. The page starts
        // at y 40 and keeps 458 − 40 = 418.
        QTest::newRow("three, bottom") << QRect(0, 40, 1000, 660) << 3 << bl << QRect(0, 40, 1000, 418);
        QTest::newRow("three, corner missing") << QRect(0, 40, 1000, 660) << 3 << none << QRect(0, 40, 1000, 418);
        // The column ends at x 316 and this page starts at 400, so it keeps its height.
        QTest::newRow("beside the stack") << QRect(400, 40, 600, 660) << 3 << bl << QRect(400, 40, 600, 660);
        // Touching edges do not overlap.
        QTest::newRow("from the stack's right edge") << QRect(316, 40, 684, 660) << 3 << bl << QRect(316, 40, 684, 660);
        // Starts at 315, the column's last pixel, and that is enough to be cut.
        QTest::newRow("one pixel over") << QRect(315, 40, 685, 660) << 3 << bl << QRect(315, 40, 685, 418);
        QTest::newRow("ending at the stack's top") << QRect(0, 40, 1000, 418) << 3 << bl << QRect(0, 40, 1000, 418);
        // The page starts at y 600, below the stack's top at 458. The height becomes 0, not
        // negative, and the origin stays.
        QTest::newRow("wholly inside the stack") << QRect(20, 600, 200, 80) << 3 << bl << QRect(20, 600, 200, 0);
        // One slot puts the stack's top at 610, which leaves 570. The page reaches x 700 and so
        // meets the column that starts at 684.
        QTest::newRow("right corner") << QRect(0, 40, 700, 660) << 1 << br << QRect(0, 40, 700, 570);
        // In a top corner the page is cut from above: the stack ends at 44 + 2 · 76 = 196, and 504
        // px are left below it.
        QTest::newRow("top corner") << QRect(0, 40, 1000, 660) << 2 << tl << QRect(0, 196, 1000, 504);
        QTest::newRow("top corner, page above the stack's bottom")
            << QRect(0, 40, 1000, 100) << 2 << tl << QRect(0, 140, 1000, 0);
        // Starts at 200, just below the stack's end at 196, and is left as it is.
        QTest::newRow("top corner, page below the stack") << QRect(0, 200, 1000, 500) << 2 << tl
                                                          << QRect(0, 200, 1000, 500);
    }

    void editorBounds()
    {
        QFETCH(QRect, page);
        QFETCH(int, count);
        QFETCH(std::optional<ToastPosition>, corner);
        QFETCH(QRect, expected);
        // This form takes the count and the corner as arguments, so these rows do not touch the
        // global list.
        QCOMPARE(editor_bounds(page, QSize(1000, 700), static_cast<std::size_t>(count), corner), expected);
    }

    void editorBoundsOfTheGlobalListCountLeavingToasts()
    {
        set_position(ToastPosition::BottomLeft);
        push(UpdateFailed{});
        const std::uint64_t ready = push(UpdateReady{"1"});
        push(SettingsSaved{});
        Toasts::global().mark_shown();
        // Leaving but not yet removed, so it still takes up a whole slot in the sum below.
        dismiss(ready, false);
        // The case of a 700 px tall window: 700 − 228 − 14.
        QCOMPARE(editor_bounds(QRect(0, 0, 1000, 700), QSize(1000, 700)), QRect(0, 0, 1000, 458));
        // Beside the column, so the page stays whole although three toasts are listed.
        QCOMPARE(editor_bounds(QRect(500, 0, 500, 700), QSize(1000, 700)), QRect(500, 0, 500, 700));
    }

    void slotFrames_data()
    {
        QTest::addColumn<std::optional<double>>("shown");
        QTest::addColumn<std::optional<double>>("dismissed");
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<bool>("reduced");
        QTest::addColumn<bool>("top");
        QTest::addColumn<double>("height");
        QTest::addColumn<bool>("dust");
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<bool>("animating");
        using O = std::optional<double>;
        // Times in seconds before now (now = 10).
        QTest::newRow("not drawn yet") << O() << O() << false << false << false << 0.0 << false << 10.0 << 0.0 << true;
        // Shown at 9.89 with now at 10 is 110 ms, half the entry. Eased to 0.875, that gives 76 ·
        // 0.875 = 66.5 px of height and 10 · 0.125 = 1.25 px still to slide.
        QTest::newRow("entering, half way") << O(9.89) << O() << false << false << false << 66.5 << false << 1.25
                                            << 0.875 << true;
        QTest::newRow("entering from above in a top corner")
            << O(9.89) << O() << false << false << true << 66.5 << false << -1.25 << 0.875 << true;
        // Reduced motion drops the slide alone; height and opacity follow the same curve.
        QTest::newRow("entering, reduced motion") << O(9.89) << O() << false << true << false << 66.5 << false << 0.0
                                                  << 0.875 << true;
        QTest::newRow("at rest") << O(5.0) << O() << false << false << false << 76.0 << false << 0.0 << 1.0 << false;
        // 140 of the 280 ms exit have passed. Dust keeps the slot at its full 76 px for now, so
        // the neighbours do not move yet.
        QTest::newRow("closed by the user, dust") << O(5.0) << O(9.86) << false << false << false << 76.0 << true
                                                  << 0.0 << 0.5 << true;
        // At 0.91 the exit is half way through its last 18 %, when the slot closes: 76 · (1 −
        // 0.5²) = 57.
        QTest::newRow("dust, last part of the exit") << O(5.0) << O(10.0 - 0.91 * 0.28) << false << false << false
                                                     << 57.0 << true << 0.0 << 0.09 << true;
        QTest::newRow("closed by the user, reduced motion")
            << O(5.0) << O(9.86) << false << true << false << 57.0 << false << 0.0 << 0.5 << true;
        // Without dust the slot closes over the whole exit, so half way gives the same 57 px at
        // half opacity.
        QTest::newRow("closed by its timer") << O(5.0) << O(9.86) << true << false << false << 57.0 << false << 0.0
                                             << 0.5 << true;
        // A second after dismissal the exit is long over. The frame is empty but still counts as
        // animating while the toast is listed.
        QTest::newRow("gone") << O(5.0) << O(9.0) << true << false << false << 0.0 << false << 0.0 << 0.0 << true;
    }

    void slotFrames()
    {
        QFETCH(std::optional<double>, shown);
        QFETCH(std::optional<double>, dismissed);
        QFETCH(bool, automatic);
        QFETCH(bool, reduced);
        QFETCH(bool, top);
        QFETCH(double, height);
        QFETCH(bool, dust);
        QFETCH(double, offset);
        QFETCH(double, opacity);
        QFETCH(bool, animating);
        const Instant zero{};
        const Toast toast = toast_at(shown, dismissed, automatic, zero);
        // The result depends on these arguments alone, so neither the list nor the manual clock is
        // needed.
        const SlotFrame frame = slot_frame(toast, zero + 10s, reduced, top);
        QVERIFY2(std::abs(frame.height - height) < 0.01, qPrintable(QString::number(frame.height)));
        QCOMPARE(frame.dust, dust);
        QVERIFY2(std::abs(frame.card_offset - offset) < 0.01, qPrintable(QString::number(frame.card_offset)));
        QVERIFY2(std::abs(frame.opacity - opacity) < 0.01, qPrintable(QString::number(frame.opacity)));
        QCOMPARE(frame.animating, animating);
    }

    void dustShapeByNumbers()
    {
        // A whole slot. The card fills its upper 68 px, so the dust's centre is 14 + 151 = 165
        // across and 600 + 34 = 634 down.
        const QRectF slot(14, 600, 302, 76);
        const std::optional<DustShape> start = dust_shape(slot, 0.0);
        QVERIFY(start);
        // Every dot has a rim at the same index, which the checks below rely on.
        QCOMPARE(start->dots.size(), 9u);
        QCOMPARE(start->rims.size(), 9u);
        QCOMPARE(start->strokes.size(), 4u);
        // Particle 4 at the start: near the centre (165, 634), 20 · 0.85 wide.
        QVERIFY(std::abs(start->dots[3].centre.x() - (165 + 0.03 * 302 * 0.12)) < 1e-9);
        QVERIFY(std::abs(start->dots[3].centre.y() - (634 + 0.25 * 5)) < 1e-9);
        QVERIFY(std::abs(start->dots[3].radius - 17.0) < 1e-9);
        // The rim is 2 px wider than the 17 px dot, so it shows as a ring around it.
        QVERIFY(std::abs(start->rims[3].radius - 19.0) < 1e-9);
        QVERIFY(std::abs(start->stroke_width - 2.0) < 1e-9);
        // Stroke 1 starts k · S left of the centre and goes by (−12, −4.05).
        QVERIFY(std::abs(start->strokes[0].p1().x() - (165 - 0.24 * 302)) < 1e-9);
        QVERIFY(std::abs(start->strokes[0].dx() + 12.0) < 1e-9);
        QVERIFY(std::abs(start->strokes[0].dy() + 4.05) < 1e-9);
        // Half way it has spread and faded.
        const std::optional<DustShape> middle = dust_shape(slot, 0.5);
        QVERIFY(middle);
        // The fade runs out at progress 0.82, not 1: half way it is 1 − 0.372, about 0.628.
        const double fade = 1.0 - std::pow(0.5 / 0.82, 2.0);
        // Grows from 0.85 towards 1.2 by the cubic ease-out, which is 0.875 half way.
        const double scale = 0.85 + 0.35 * 0.875;
        // 20 · 1.15625 · 0.628 is about 14.5. The dot is smaller than at the start because the
        // fade shrinks it faster than the scale makes it grow.
        QVERIFY(std::abs(middle->dots[3].radius - 20 * scale * fade) < 1e-9);
        QVERIFY(std::abs(middle->rims[3].radius - (20 * scale + 2) * fade) < 1e-9);
        QVERIFY(middle->dots[0].centre.x() < start->dots[0].centre.x());
        // Nothing in the last 18 %.
        QVERIFY(!dust_shape(slot, 0.82));
        QVERIFY(!dust_shape(slot, 1.0));
    }
};

// Creates a QCoreApplication and no GUI one. The global list takes it as its parent, and nothing
// tested here needs a widget or a display.
QTEST_GUILESS_MAIN(ToastsTest)
#include "toasts_test.moc"
