// The controls drawn with a real palette and style sheet: their colours idle,
// under the pointer and with the focus, read back from the painted pixels,
// and their sizes.
#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/components/settings_card.h"
#include "tavrik_desktop/components/spinner.h"
#include "tavrik_desktop/components/toggle.h"
#include "tavrik_desktop/theme/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QFrame>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QSet>
#include <QTest>

#include <algorithm>

using namespace tavrik_desktop;
namespace button = components::button;

namespace {

// Stands in for the desktop's window port: it answers Light whenever asked and ignores each
// request to redraw, so a theme can be applied without any real window reacting.
class StillWindow final : public theme::WindowPort {
public:
    theme::Appearance appearance() const override { return theme::Appearance::Light; }
    void redraw() override {}
    void redraw_all_windows() override {}
    void refresh_child() override {}
};

// Sets the theme for the whole test program, since slot() and the controls read the kit it leaves
// behind. The accent defaults to pink, which the fixed colour in
// primaryFocusInLightPinkIsTheMixedHover relies on. The port is a local and is gone when this
// returns.
void apply(preferences::ThemePreference mode, preferences::Accent accent = preferences::Accent::Pink)
{
    preferences::Preferences p;
    p.theme = mode;
    p.accent = accent;
    StillWindow window;
    theme::apply(p, window);
}

// Looks the slot up in the kit in force at the moment of the call, so a theme must have been
// applied first and a later apply() changes the answer. The name has to be one the kit knows,
// because the result is dereferenced directly. The text has the same "#rrggbb" form as
// QColor::name(), so the two can be compared as strings.
QString slot(std::string_view name)
{
    return QString::fromStdString(theme::hex_text(*theme::kit().colours.slot(name)));
}

enum class State { Idle, Hover, Focus, HoverAndFocus };

// A window holding one control, activated so that the control can hold the
// focus.
struct Stage {
    // Owns the layout and each control created with it as parent, so the tests delete nothing
    // themselves.
    QWidget window;
    QHBoxLayout* layout;

    Stage()
    {
        window.resize(420, 80);
        layout = new QHBoxLayout(&window);
        layout->setContentsMargins(10, 10, 10, 10);
        // Something else to hold the focus while the control must not.
        auto* other = new QPushButton(QStringLiteral("other"), &window);
        // paint() finds the button again by this name, so a push button under test must not use
        // it.
        other->setObjectName(QStringLiteral("other"));
        layout->addWidget(other);
    }

    // Call it after the control has been added to the layout, so that the control has its final
    // geometry when it is painted. Keyboard focus takes effect only in an active window, which is
    // why this waits for activation and not just for exposure. False means the wait timed out.
    bool show()
    {
        window.show();
        QApplication::setActiveWindow(&window);
        return QTest::qWaitForWindowActive(&window);
    }

    // Paints `control` in `state` and returns its pixels.
    QImage paint(QWidget* control, State state)
    {
        const bool hover = state == State::Hover || state == State::HoverAndFocus;
        const bool focus = state == State::Focus || state == State::HoverAndFocus;
        QWidget* other = window.findChild<QPushButton*>(QStringLiteral("other"));
        // The pointer is moved in both cases. Without the move to the other button, a pointer
        // resting over the control would leave it hovered in a state that must not be.
        if (hover)
            QTest::mouseMove(control, QPoint(control->width() / 2, control->height() / 2));
        else
            QTest::mouseMove(other, QPoint(other->width() / 2, other->height() / 2));
        // Focus is likewise placed explicitly either way, so the control never keeps it from its
        // window's activation or an earlier call.
        if (focus)
            control->setFocus(Qt::OtherFocusReason);
        else
            other->setFocus(Qt::OtherFocusReason);
        // Renders the control by itself, without the window behind it. Tests of controls with
        // transparent parts ignore this image: they call paint() to set the state and then grab
        // the same area from the window.
        return control->grab().toImage();
    }
};

// QColor::name() leaves out the alpha channel, so a see-through pixel is judged by its colour
// channels alone. Coordinates are image pixels, equal to widget units at a device pixel ratio of
// 1.
QString pixel(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y).name();
}

// Whether any pixel has exactly this colour.
bool shows(const QImage& image, const QString& colour)
{
    // Antialiased edges are blends and do not count, so a text is found only if at least one of
    // its pixels is fully covered by the stroke.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).name() == colour)
                return true;
    return false;
}

} // namespace

// Lets State travel through the test data columns as a QVariant. The macro has to stand at global
// scope, outside the unnamed namespace that holds the enum.
Q_DECLARE_METATYPE(State)

class ComponentsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once, before the first test. The theme is shared, so the tests that do not
    // set one themselves count on Light with the pink accent.
    void initTestCase() { apply(preferences::ThemePreference::Light); }

    // Qt Test runs the slot of the same name without "_data" once for each row. The hover row
    // expects the idle colour, and the last row the plain focus colour, so the pointer must make
    // no difference with or without focus.
    void primaryChangesOnFocusOnly_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("slot_name");
        QTest::newRow("idle") << State::Idle << "primary";
        QTest::newRow("hover") << State::Hover << "primary";
        QTest::newRow("focus") << State::Focus << "primary_hover";
        QTest::newRow("hover and focus") << State::HoverAndFocus << "primary_hover";
    }

    void primaryChangesOnFocusOnly()
    {
        QFETCH(State, state);
        QFETCH(QString, slot_name);
        Stage stage;
        QPushButton* primary = button::primary("save", "Zapisz", &stage.window);
        stage.layout->addWidget(primary);
        QVERIFY(stage.show());
        const QImage image = stage.paint(primary, state);
        // In a button 28 pixels high, row 14 is the middle. Column 4 lies in the side padding
        // before the label, so the pixel read is the fill and not a letter or the edge.
        QCOMPARE(pixel(image, 4, 14), slot(slot_name.toStdString()));
        QCOMPARE(primary->objectName(), QStringLiteral("save"));
        QCOMPARE(primary->font().weight(), QFont::DemiBold);
        QCOMPARE(primary->font().pixelSize(), 14);
    }

    // The other tests compare the painted pixels with the kit, so a changed kit would move both
    // sides together. This one pins the mixed colour to a literal, for the Light theme and pink
    // accent only.
    void primaryFocusInLightPinkIsTheMixedHover()
    {
        QCOMPARE(slot("primary_hover"), QStringLiteral("#ac4a74"));
    }

    // An unselected button takes on the selected colour under the pointer or with the focus. A
    // selected one already has it, so its three rows all expect the same slot.
    void secondaryFollowsSelectionHoverAndFocus_data()
    {
        QTest::addColumn<bool>("selected");
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("slot_name");
        QTest::newRow("unselected") << false << State::Idle << "secondary";
        QTest::newRow("unselected, hover") << false << State::Hover << "list_active";
        QTest::newRow("unselected, focus") << false << State::Focus << "list_active";
        QTest::newRow("selected") << true << State::Idle << "list_active";
        QTest::newRow("selected, hover") << true << State::Hover << "list_active";
        QTest::newRow("selected, focus") << true << State::Focus << "list_active";
    }

    void secondaryFollowsSelectionHoverAndFocus()
    {
        QFETCH(bool, selected);
        QFETCH(State, state);
        QFETCH(QString, slot_name);
        Stage stage;
        // An id with a number becomes an object name joined by a hyphen: "row" and 3 give "row-3".
        QPushButton* secondary = button::secondary(components::ElementId("row", 3), "Eksportuj", selected, &stage.window);
        stage.layout->addWidget(secondary);
        QVERIFY(stage.show());
        QCOMPARE(secondary->objectName(), QStringLiteral("row-3"));
        QCOMPARE(pixel(stage.paint(secondary, state), 4, 14), slot(slot_name.toStdString()));
        QCOMPARE(secondary->font().weight(), QFont::Normal);
    }

    void selectingASecondaryButtonLater()
    {
        Stage stage;
        QPushButton* secondary = button::secondary("mode", "Podgląd", false, &stage.window);
        stage.layout->addWidget(secondary);
        QVERIFY(stage.show());
        // The button is already on screen here, so the change must reach its style without it
        // being rebuilt. Both readings are taken idle, because hover or focus alone would also
        // give "list_active" and hide a selection that did not take effect.
        button::set_selected(secondary, true);
        QCOMPARE(pixel(stage.paint(secondary, State::Idle), 4, 14), slot("list_active"));
        button::set_selected(secondary, false);
        QCOMPARE(pixel(stage.paint(secondary, State::Idle), 4, 14), slot("secondary"));
    }

    // Idle, the border has the window's background colour and so cannot be seen. The fill follows
    // the pointer and the border follows the focus, independently: the last row expects both
    // changes at once.
    void iconButtonBorderShowsOnFocusOnly_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("border");
        QTest::addColumn<QString>("fill");
        QTest::newRow("idle") << State::Idle << "background" << "background";
        QTest::newRow("hover") << State::Hover << "" << "list_hover";
        QTest::newRow("focus") << State::Focus << "muted_foreground" << "background";
        QTest::newRow("hover and focus") << State::HoverAndFocus << "muted_foreground" << "list_hover";
    }

    void iconButtonBorderShowsOnFocusOnly()
    {
        QFETCH(State, state);
        QFETCH(QString, border);
        QFETCH(QString, fill);
        Stage stage;
        QPushButton* icon = button::icon("refresh", "refresh-cw", "Odśwież", false, &stage.window);
        stage.layout->addWidget(icon);
        QVERIFY(stage.show());
        QCOMPARE(icon->size(), QSize(28, 28));
        QCOMPARE(icon->toolTip(), QStringLiteral("Odśwież"));
        QCOMPARE(icon->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        // Through the window, so that the transparent parts show its background.
        stage.paint(icon, state);
        const QImage painted = stage.window.grab(icon->geometry()).toImage();
        // The row without a border slot demands only that the focus colour is absent at the edge,
        // and leaves open which other colour is there.
        if (border.isEmpty())
            QVERIFY(pixel(painted, 0, 14) != slot("muted_foreground"));
        else
            QCOMPARE(pixel(painted, 0, 14), slot(border.toStdString()));
        // Column 3 is past the border read at column 0 and before the drawing: 16 pixels centred
        // in 28 start at (28 - 16) / 2 = 6.
        QCOMPARE(pixel(painted, 3, 14), slot(fill.toStdString()));
        // The icon itself, in the icon colour, lets clicks through.
        QWidget* drawing = icon->findChild<QWidget*>();
        // Stops the test here if the button has no child widget, as the checks below dereference
        // it.
        QVERIFY(drawing);
        QCOMPARE(drawing->size(), QSize(16, 16));
        QVERIFY(drawing->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(drawing->palette().color(QPalette::WindowText).name(), slot("sidebar_primary_foreground"));
        QSignalSpy clicked(icon, &QPushButton::clicked);
        QTest::mouseClick(icon, Qt::LeftButton, {}, QPoint(14, 14));
        QCOMPARE(clicked.count(), 1);
    }

    void closeButtonTextColour_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("slot_name");
        QTest::newRow("idle") << State::Idle << "muted_foreground";
        QTest::newRow("hover") << State::Hover << "foreground";
        QTest::newRow("focus") << State::Focus << "link";
    }

    void closeButtonTextColour()
    {
        QFETCH(State, state);
        QFETCH(QString, slot_name);
        // Dark, where link and foreground differ from each other and from
        // muted_foreground.
        apply(preferences::ThemePreference::Dark);
        Stage stage;
        QPushButton* close = button::close("dismiss", "Zamknij", &stage.window);
        stage.layout->addWidget(close);
        QVERIFY(stage.show());
        QCOMPARE(close->text(), QStringLiteral("\u00d7"));
        QCOMPARE(close->size(), QSize(28, 28));
        QCOMPARE(close->font().pixelSize(), 18);
        QCOMPARE(close->toolTip(), QStringLiteral("Zamknij"));
        // Called for its effect on pointer and focus; the pixels are read from the window grab
        // below.
        stage.paint(close, state);
        const QImage painted = stage.window.grab(close->geometry()).toImage();
        QVERIFY2(shows(painted, slot(slot_name.toStdString())), qPrintable(slot(slot_name.toStdString())));
        // Finding the expected colour is not enough: the other two must be missing from the whole
        // button, so that the text is drawn in one state's colour only.
        for (const char* other : {"muted_foreground", "foreground", "link"})
            if (slot_name != QLatin1String(other))
                QVERIFY2(!shows(painted, slot(other)), other);
        // Puts back the Light theme from initTestCase, since the tests that follow read the same
        // kit.
        apply(preferences::ThemePreference::Light);
    }

    // "background" stands for a ring that cannot be told from the window around it. The toggle is
    // created on, so the switch colours can be checked in the same run.
    void toggleRingShowsOnFocusOnly_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("border");
        QTest::newRow("idle") << State::Idle << "background";
        QTest::newRow("hover") << State::Hover << "background";
        QTest::newRow("focus") << State::Focus << "primary";
    }

    void toggleRingShowsOnFocusOnly()
    {
        QFETCH(State, state);
        QFETCH(QString, border);
        Stage stage;
        QAbstractButton* toggle = components::toggle::toggle("notifications", true, &stage.window);
        stage.layout->addWidget(toggle);
        QVERIFY(stage.show());
        stage.paint(toggle, state);
        const QImage painted = stage.window.grab(toggle->geometry()).toImage();
        // The middle of the top edge, where only the ring is drawn; the switch itself starts 5
        // pixels further in.
        QCOMPARE(pixel(painted, toggle->width() / 2, 0), slot(border.toStdString()));
        // On: the track in the accent, the thumb at the right end.
        QCOMPARE(pixel(painted, 5 + 6, 5 + 10), slot("primary"));
        // The toggle is 46 by 30 and the switch sits 5 pixels inside it, which leaves 36 by 20.
        // Row 5 + 10 = 15 is its middle; column 11 is track near the left end, and column 31 is 10
        // pixels short of the right end, inside the thumb.
        QCOMPARE(pixel(painted, 5 + 36 - 10, 5 + 10), slot("switch_thumb"));
    }

    void toggleFlipsOnClickAndItsSwitchFollows()
    {
        Stage stage;
        QAbstractButton* toggle = components::toggle::toggle("sync", false, &stage.window);
        stage.layout->addWidget(toggle);
        QVERIFY(stage.show());
        // The toggle is two buttons, an outer one that takes clicks and focus and an inner one
        // that draws the switch. The test checks that the inner state follows the outer one.
        auto* inner = toggle->findChild<QAbstractButton*>(QStringLiteral("switch"));
        QVERIFY(inner);
        QCOMPARE(toggle->objectName(), QStringLiteral("sync"));
        QCOMPARE(toggle->size(), QSize(46, 30));
        QCOMPARE(toggle->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(!inner->isChecked());
        QSignalSpy clicked(toggle, &QAbstractButton::clicked);
        // The centre of the 46 by 30 toggle.
        QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(23, 15));
        QCOMPARE(clicked.count(), 1);
        // The signal's argument is the state after the click, so a toggle created off reports
        // true.
        QCOMPARE(clicked.at(0).at(0).toBool(), true);
        QVERIFY(inner->isChecked());
        // Grabbed straight after the click with no wait, so the thumb must already be at the right
        // end.
        const QImage painted = stage.window.grab(toggle->geometry()).toImage();
        QCOMPARE(pixel(painted, 5 + 36 - 10, 5 + 10), slot("switch_thumb"));
        // setChecked() emits toggled() but not clicked(), so this shows that the inner switch also
        // follows changes made by code.
        toggle->setChecked(false);
        QVERIFY(!inner->isChecked());
        const QImage off = stage.window.grab(toggle->geometry()).toImage();
        // With the thumb gone to the left, column 5 + 36 - 6 = 35 near the right end is bare track
        // in the colour for off.
        QCOMPARE(pixel(off, 5 + 36 - 6, 5 + 10), slot("switch"));
    }

    void textButtonsKeepTheirHeightAndSidePadding_data()
    {
        // 0 builds a primary button, any other value a secondary one.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("label");
        QTest::newRow("primary, short") << 0 << "OK";
        QTest::newRow("primary, long") << 0 << "Uruchom ponownie, aby zainstalować aktualizację teraz";
        QTest::newRow("secondary, long") << 1 << "Przenieś wszystkie zaznaczone notatki do innego notatnika";
    }

    void textButtonsKeepTheirHeightAndSidePadding()
    {
        QFETCH(int, kind);
        QFETCH(QString, label);
        QWidget parent;
        QPushButton* b = kind == 0 ? button::primary("a", label, &parent) : button::secondary("a", label, false, &parent);
        // The parent is never shown and has no layout, so the button takes its size from its own
        // hint here.
        b->adjustSize();
        QCOMPARE(b->height(), 28);
        QCOMPARE(b->minimumSize(), QSize(28, 28));
        QCOMPARE(b->cursor().shape(), Qt::PointingHandCursor);
        const int text = b->fontMetrics().horizontalAdvance(label);
        // The 24 is 12 pixels of padding on each side, and the next check allows 2 more. A label
        // 100 pixels wide must give a hint from 124 to 126.
        QVERIFY2(b->sizeHint().width() >= text + 24, qPrintable(QString::number(b->sizeHint().width())));
        QVERIFY2(b->sizeHint().width() <= text + 26, qPrintable(QString::number(b->sizeHint().width())));
    }

    void kitButtonWrappersHaveTheApplicationsSizes()
    {
        QWidget parent;
        QPushButton* action = button::action("cancel", &parent);
        action->setText(QStringLiteral("Anuluj"));
        QPushButton* dropdown = button::dropdown(components::ElementId("font", 2), &parent);
        dropdown->setText(QStringLiteral("Bezszeryfowa"));
        action->adjustSize();
        dropdown->adjustSize();
        QCOMPARE(action->height(), 28);
        QCOMPARE(action->minimumSize(), QSize(28, 28));
        QCOMPARE(dropdown->height(), 34);
        QCOMPARE(dropdown->minimumSize(), QSize(28, 34));
        QCOMPARE(dropdown->objectName(), QStringLiteral("font-2"));
        // The label, then room for the caret before the right padding.
        const int text = dropdown->fontMetrics().horizontalAdvance(dropdown->text());
        // That adds up to the text plus 44, so a label 60 pixels wide needs at least 104. Only the
        // lower bound is checked.
        QVERIFY(dropdown->sizeHint().width() >= 12 + text + 4 + 16 + 12);
        button::set_variant(action, button::Variant::Ghost);
        // The variant can be read back as a dynamic property holding its name in lower case.
        QCOMPARE(action->property("variant").toString(), QStringLiteral("ghost"));
    }

    void settingsCardClipsItsRowsAndKeepsItsBorder()
    {
        QWidget page;
        page.resize(300, 120);
        auto* layout = new QVBoxLayout(&page);
        layout->setContentsMargins(10, 10, 10, 10);
        QFrame* card = components::settings_card(&page);
        layout->addWidget(card);
        auto* row = new QWidget(card);
        // A plain QWidget paints its palette's Window colour only with this set; without it the
        // row would leave no red to look for.
        row->setAutoFillBackground(true);
        QPalette red = row->palette();
        red.setColor(QPalette::Window, Qt::red);
        row->setPalette(red);
        row->setMinimumHeight(60);
        // A row that reaches the card's very edges.
        card->layout()->setContentsMargins(0, 0, 0, 0);
        card->layout()->addWidget(row);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // The page's 300 pixels less a margin of 10 on each side.
        QCOMPARE(card->width(), 280);
        // Taken from the page, so whatever is cut from the row at the corners shows the page
        // behind the card.
        const QImage painted = page.grab(card->geometry()).toImage();
        const QString red_name = QColor(Qt::red).name();
        // Cut at the rounded corners.
        QVERIFY(pixel(painted, 0, 0) != red_name);
        // One step in along the diagonal, so the cut must go deeper than the single corner pixel.
        QVERIFY(pixel(painted, 1, 1) != red_name);
        QVERIFY(pixel(painted, card->width() - 1, card->height() - 1) != red_name);
        // The border over the row, the row inside.
        QCOMPARE(pixel(painted, card->width() / 2, 0), slot("border"));
        QCOMPARE(pixel(painted, 0, card->height() / 2), slot("border"));
        QCOMPARE(pixel(painted, card->width() / 2, card->height() / 2), red_name);
    }

    void spinnerTurnsEndlesslyInTheMutedColour()
    {
        QWidget page;
        page.setAutoFillBackground(true);
        QWidget* turning = components::spinner(&page);
        page.resize(40, 40);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QCOMPARE(turning->size(), QSize(components::SPINNER_SIZE, components::SPINNER_SIZE));
        QCOMPARE(turning->objectName(), QStringLiteral("spinner"));
        // Past one whole turn it starts again: the angle stays below 360.
        QList<double> angles;
        // Twelve readings at least 100 ms apart. A full turn has to end between the first and the
        // last of them for the wrap check below to pass.
        for (int i = 0; i < 12; ++i) {
            QTest::qWait(100);
            angles << turning->property("angle").toDouble();
        }
        QVERIFY(std::all_of(angles.begin(), angles.end(), [](double a) { return a >= 0 && a < 360; }));
        // Looks for a reading larger than the one after it, such as 350 followed by 20. With a
        // growing angle that happens only when a turn ends and the next begins.
        QVERIFY(std::adjacent_find(angles.begin(), angles.end(), std::greater<double>()) != angles.end());
        // More than six different angles among twelve readings rule out a spinner that stands
        // still or jumps between a few positions.
        QVERIFY(QSet<double>(angles.begin(), angles.end()).size() > 6);
        // The icon's strokes are drawn in the muted foreground.
        const QImage painted = turning->grab().toImage();
        const QColor expected(slot("muted_foreground"));
        bool muted = false;
        for (int y = 0; y < painted.height() && !muted; ++y) {
            for (int x = 0; x < painted.width() && !muted; ++x) {
                const QColor seen = painted.pixelColor(x, y);
                // Thin antialiased strokes may have no pixel of the exact colour, so each channel
                // may be off by 12: an expected 100 accepts 88 to 112. One such pixel ends both
                // loops.
                muted = std::abs(seen.red() - expected.red()) <= 12 && std::abs(seen.green() - expected.green()) <= 12
                    && std::abs(seen.blue() - expected.blue()) <= 12;
            }
        }
        QVERIFY(muted);
    }
};

// Creates the QApplication that widgets need and runs the test slots. The moc file is included
// after it because a Q_OBJECT class defined in a .cpp file needs its generated code in the same
// unit.
QTEST_MAIN(ComponentsTest)
#include "components_test.moc"
