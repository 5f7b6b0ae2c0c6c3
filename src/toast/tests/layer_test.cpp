// A window's toast layer under the offscreen platform: the cards it builds,
// where it puts them, what their controls do, and when it animates.
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/toast/geometry.h"
#include "tavrik_desktop/toast/detail/toast_layer.h"
#include "tavrik_desktop/toast/toast.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace std::chrono_literals;
using namespace tavrik_desktop;
using namespace tavrik_desktop::toast;
using preferences::ToastPosition;

namespace {

// Gives theme::apply a port with a constant light appearance; the redraw requests can do nothing
// because no window exists yet when the theme is applied.
class StillWindow final : public theme::WindowPort {
public:
    theme::Appearance appearance() const override { return theme::Appearance::Light; }
    void redraw() override {}
    void redraw_all_windows() override {}
    void refresh_child() override {}
};

// A workspace-sized window with its layer, on the test's clock.
struct Window {
    // Owns the layer through Qt's parent link, so the raw toasts pointer is never deleted by hand.
    QWidget widget;
    // The layer reads this through a lambda, so a test can switch reduced motion on after
    // construction.
    bool reduced = false;
    bool exposed = false;
    int restarts = 0;
    ToastLayer* toasts;

    explicit Window(QSize size = QSize(1000, 700), bool show = true)
    {
        widget.resize(size);
        // Both lambdas capture this. The struct must therefore stay where it was built, which the
        // uncopyable QWidget member already ensures.
        toasts = new ToastLayer(&widget, LayerOptions{[this] { return reduced; }, [this] { ++restarts; }});
        if (show) {
            widget.show();
            exposed = QTest::qWaitForWindowExposed(&widget);
        }
    }

    // Finds a card by its object name, such as "toast-7" for id 7. The result is null while no
    // such card exists, and an id must not be looked up here before the layer has built its card.
    QWidget* card(std::uint64_t id) const { return widget.findChild<QWidget*>(QStringLiteral("toast-%1").arg(id)); }
};

// The pointer leads into the live list, so it is good only until the list next changes. The tests
// call this again after each step and do not keep the result.
const Toast* find(std::uint64_t id)
{
    for (const Toast& toast : Toasts::global().items())
        if (toast.id == id)
            return &toast;
    return nullptr;
}

// The card's own rectangle (the widget has room for its shadow around it).
QRect card_rect(QWidget* card)
{
    // Takes off 6 px at each side, 3 above and 9 below, so a 314 by 80 widget gives the 302 by 68
    // card that the tests measure.
    return card->geometry().adjusted(6, 3, -6, -9);
}

// A card without an effect counts as fully opaque, so a check at rest holds whether or not the
// effect is still attached.
double opacity(QWidget* card)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(card->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

} // namespace

class LayerTest : public QObject {
    Q_OBJECT

    ManualClock m_clock;

    // Time moves only by hand here, and the layer must then be told to redraw. The default second
    // is longer than the 220 ms entry and shorter than the 5 s a settings toast stays, so cards
    // end up at rest.
    void settle(Window& window, std::chrono::milliseconds by = 1s)
    {
        m_clock.advance(by);
        window.toasts->refresh();
    }

private slots:
    void initTestCase()
    {
        preferences::Preferences light;
        light.theme = preferences::ThemePreference::Light;
        StillWindow port;
        theme::apply(light, port);
        // Must come before the first push, because a timer is placed on whichever clock the list
        // has when that timer starts.
        Toasts::global().set_clock(m_clock);
    }

    void cleanup()
    {
        // Walks a copy, so the loop does not depend on what listeners do to the list during
        // dismiss.
        for (const Toast& toast : std::vector<Toast>(Toasts::global().items()))
            Toasts::global().dismiss(toast.id, true);
        // An hour runs out the exit timers and any on-screen timers left over, so none can fire in
        // the next case.
        m_clock.advance(1h);
        QVERIFY(Toasts::global().items().empty());
        // The corner is global and outlives each window, so it goes back to the one the other
        // cases expect.
        set_position(ToastPosition::BottomLeft);
    }

    void hiddenWithoutToasts()
    {
        Window window;
        QVERIFY(window.toasts->isHidden());
        QVERIFY(!window.toasts->animating());
    }

    void cardsCarryTheirTextsIdsAndIcons()
    {
        Window window;
        // One toast of each kind, since a second of the same kind would replace the first.
        const std::uint64_t ready = push(UpdateReady{"1.4.2"});
        const std::uint64_t failed = push(UpdateFailed{});
        const std::uint64_t saved = push(SettingsSaved{});
        settle(window);
        struct Expected {
            std::uint64_t id;
            const char* text;
            const char* icon;
            bool restart;
        };
        const Expected cards[] = {
            {ready, "Aktualizacja gotowa · 1.4.2", "icons/refresh-cw.svg", true},
            {failed, "Nie udało się dokończyć aktualizacji.", "icons/info.svg", false},
            {saved, "Zapisano ustawienia", "icons/check.svg", false},
        };
        for (const Expected& expected : cards) {
            QWidget* card = window.card(expected.id);
            QVERIFY(card);
            QVERIFY(card->isVisible());
            // A stack slot is 76 px high: this 68 px card and an 8 px gap.
            QCOMPARE(card_rect(card).size(), QSize(302, 68));
            auto* text = card->findChild<QLabel*>(QStringLiteral("message"));
            QVERIFY(text);
            QCOMPARE(text->text(), QString::fromUtf8(expected.text));
            QCOMPARE(text->textFormat(), Qt::PlainText);
            QWidget* icon = nullptr;
            // The icon is recognised by its assetPath property; the other children do not matter.
            for (QWidget* child : card->findChildren<QWidget*>())
                if (child->property("assetPath").isValid())
                    icon = child;
            QVERIFY(icon);
            QCOMPARE(icon->property("assetPath").toString(), QString::fromLatin1(expected.icon));
            QCOMPARE(icon->size(), QSize(17, 17));
            auto* close = card->findChild<QPushButton*>(QStringLiteral("dismiss"));
            QVERIFY(close);
            QCOMPARE(close->toolTip(), QStringLiteral("Zamknij"));
            QCOMPARE(close->text(), QStringLiteral("\u00d7"));
            auto* restart = card->findChild<QLabel*>(QStringLiteral("restart"));
            // Only the UpdateReady card may have the link, so for the other two the lookup must
            // give null.
            QCOMPARE(restart != nullptr, expected.restart);
            if (restart) {
                QCOMPARE(restart->text(), QStringLiteral("Uruchom ponownie, aby zainstalować"));
                QCOMPARE(restart->focusPolicy(), Qt::StrongFocus);
                QCOMPARE(restart->cursor().shape(), Qt::PointingHandCursor);
            }
        }
    }

    void theRestartLinkRunsTheCallback()
    {
        Window window;
        const std::uint64_t id = push(UpdateReady{"2.0"});
        settle(window);
        auto* restart = window.card(id)->findChild<QLabel*>(QStringLiteral("restart"));
        QTest::mouseClick(restart, Qt::LeftButton);
        QCOMPARE(window.restarts, 1);
        // From the keyboard too.
        QApplication::setActiveWindow(&window.widget);
        // A widget in an inactive window does not report focus, so hasFocus below would fail
        // without this wait.
        QVERIFY(QTest::qWaitForWindowActive(&window.widget));
        restart->setFocus(Qt::TabFocusReason);
        QVERIFY(restart->hasFocus());
        // The underline is how the link shows keyboard focus.
        QVERIFY(restart->font().underline());
        QTest::keyClick(restart, Qt::Key_Return);
        QCOMPARE(window.restarts, 2);
        // The toast stays until its timer.
        QVERIFY(!find(id)->dismissed);
    }

    void twoCloseClicksDismissOnce()
    {
        Window window;
        const std::uint64_t id = push(SettingsSaved{});
        settle(window);
        auto* close = window.card(id)->findChild<QPushButton*>(QStringLiteral("dismiss"));
        const Instant first = m_clock.now();
        QTest::mouseClick(close, Qt::LeftButton);
        // Still inside the exit time, so the toast is in the list when the second click arrives.
        m_clock.advance(50ms);
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(find(id)->dismissed);
        // The recorded time is the first click's, which shows that the second one changed nothing.
        QCOMPARE(find(id)->dismissed->at, first);
        QVERIFY(!find(id)->dismissed->automatic);
        // Together with the 50 ms above this makes exactly one EXIT_TIME from the first click. Had
        // the second click restarted the exit, the toast would still be here.
        m_clock.advance(EXIT_TIME - 50ms);
        QVERIFY(!find(id));
    }

    void bottomCornersStackUpwardsWithTheNewestNearestTheCorner()
    {
        Window window;
        set_position(ToastPosition::BottomRight);
        const std::uint64_t failed = push(UpdateFailed{});
        const std::uint64_t ready = push(UpdateReady{"5"});
        settle(window);
        const QRect newest = card_rect(window.card(ready));
        const QRect older = card_rect(window.card(failed));
        // QRect::bottom() is the last row inside, hence the + 1. The card ends at 678: a 14 px
        // margin, then the 8 px gap that belongs to its slot.
        QCOMPARE(newest.bottom() + 1, 700 - 14 - 8);
        QCOMPARE(older.y(), newest.y() - 76);
        QCOMPARE(newest.x(), 1000 - 302 - 14);
        // Clicks reach the cards, and only the cards.
        QVERIFY(window.toasts->mask().contains(newest.center()));
        // A point far from the stack must be outside the mask, so that clicks there go to the
        // window's content.
        QVERIFY(!window.toasts->mask().contains(QPoint(500, 300)));
    }

    void topCornersStackDownwardsWithTheNewestOnTop()
    {
        Window window;
        set_position(ToastPosition::TopLeft);
        const std::uint64_t failed = push(UpdateFailed{});
        const std::uint64_t saved = push(SettingsSaved{});
        settle(window);
        // In a top corner the first slot starts at y 44 and the card sits at the slot's top; the
        // gap is below it, as in a bottom corner.
        QCOMPARE(card_rect(window.card(saved)).topLeft(), QPoint(14, 44));
        QCOMPARE(card_rect(window.card(failed)).topLeft(), QPoint(14, 44 + 76));
    }

    void aNarrowWindowNarrowsTheStack()
    {
        Window window(QSize(320, 500));
        const std::uint64_t id = push(SettingsSaved{});
        settle(window);
        // 320 less a 14 px margin on both sides is 292.
        QCOMPARE(card_rect(window.card(id)).width(), 292);
        // No refresh follows, so the layer has to notice the resize itself. At 800 px the card is
        // back at its full width of 302.
        window.widget.resize(800, 500);
        QCOMPARE(card_rect(window.card(id)).width(), 302);
    }

    void theEntrySlidesAndFadesAndThenTheFramesStop()
    {
        Window window;
        const std::uint64_t id = push(SettingsSaved{});
        // True straight after push, before a refresh: the list's changed signal is enough to start
        // the frames.
        QVERIFY(window.toasts->animating());
        // Half way through the entry: 10 px · (1 − E) lower, faded in to E.
        m_clock.advance(110ms);
        window.toasts->refresh();
        // Half way through the 220 ms entry with a cubic ease-out: 1 − 0.5³ = 0.875.
        const double eased = 0.875;
        // The slot has opened to 66.5 px and the card is 1.25 px low, so y is 686 − 66.5 + 1.25 =
        // 620.75, rounded to 621.
        QCOMPARE(card_rect(window.card(id)).y(), qRound(686 - 76 * eased + 10 * (1 - eased)));
        QVERIFY(std::abs(opacity(window.card(id)) - eased) < 0.01);
        QVERIFY(window.toasts->animating());
        settle(window, 110ms);
        QCOMPARE(opacity(window.card(id)), 1.0);
        QVERIFY(!window.toasts->animating());
        // Closing runs the frames again until the toast has gone.
        dismiss(id, true);
        QVERIFY(window.toasts->animating());
        // The removal itself emits changed, so the layer stops and hides with no refresh from the
        // test.
        m_clock.advance(EXIT_TIME);
        QVERIFY(!window.toasts->animating());
        QVERIFY(window.toasts->isHidden());
    }

    void reducedMotionFadesWithoutSlidingOrDust()
    {
        Window window;
        window.reduced = true;
        const std::uint64_t id = push(SettingsSaved{});
        m_clock.advance(110ms);
        window.toasts->refresh();
        // The slot still opens by the same easing, but the 10 px slide is left out: 619.5, rounded
        // to 620.
        QCOMPARE(card_rect(window.card(id)).y(), qRound(686 - 76 * 0.875));
        settle(window);
        // A close by the user, which would turn to dust if motion were not reduced.
        dismiss(id, false);
        // Half of the 280 ms exit, so the card is still there at half opacity.
        m_clock.advance(140ms);
        window.toasts->refresh();
        QVERIFY(window.card(id)->isVisible());
        QVERIFY(std::abs(opacity(window.card(id)) - 0.5) < 0.01);
    }

    void theUsersCloseTurnsToDustButTheTimersFades()
    {
        Window window;
        const std::uint64_t by_user = push(SettingsSaved{});
        const std::uint64_t by_timer = push(UpdateFailed{});
        settle(window);
        dismiss(by_user, false);
        dismiss(by_timer, true);
        m_clock.advance(100ms);
        window.toasts->refresh();
        // The card widget is hidden while its dust is on screen; the timer's toast keeps its card
        // and fades.
        QVERIFY(window.card(by_user)->isHidden());
        QVERIFY(window.card(by_timer)->isVisible());
        QVERIFY(opacity(window.card(by_timer)) < 1.0);
        // The dust: white dots with dark rims where the card was.
        const QImage painted = window.widget.grab().toImage();
        bool white = false;
        bool rim = false;
        // Covers the bottom left stack: two slots reach from y 534 to 686, and x from 14 to 316.
        for (int y = 500; y < 700; ++y)
            for (int x = 0; x < 340; ++x) {
                const QString colour = painted.pixelColor(x, y).name();
                white = white || colour == QLatin1String("#ffffff");
                rim = rim || colour == QLatin1String("#302d36");
            }
        QVERIFY(white);
        QVERIFY(rim);
    }

    void aHiddenWindowDoesNotStartTheTimer()
    {
        Window window(QSize(1000, 700), false);
        const std::uint64_t id = push(SettingsSaved{});
        // A refresh in a window that is not visible must not mark the toast as shown.
        window.toasts->refresh();
        QVERIFY(!find(id)->shown_at);
        QVERIFY(!window.toasts->animating());
        // Four times the 5 s a shown toast would get, and it is still waiting.
        m_clock.advance(20s);
        QVERIFY(!find(id)->dismissed);
        window.widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window.widget));
        // Being exposed was enough to draw the toast and start its time.
        QVERIFY(find(id)->shown_at);
        m_clock.advance(OTHER_TIME);
        QVERIFY(find(id)->dismissed);
    }

    void theLayerStaysOverContentAddedLater()
    {
        Window window;
        push(SettingsSaved{});
        settle(window);
        // A new child is placed above its siblings, so it covers the layer at first.
        auto* later = new QWidget(&window.widget);
        later->show();
        // Lets pending events reach the layer, which then raises itself again.
        QCoreApplication::processEvents();
        // Qt keeps sibling widgets in stacking order, so the last child is the topmost one.
        QCOMPARE(window.widget.children().constLast(), window.toasts);
    }
};

QTEST_MAIN(LayerTest)
#include "layer_test.moc"
