// Applying palettes through a window: the active palette, the redraws it
// asks for, the automatic mode following a fake system appearance, and the
// application palette and style sheet it leaves behind.
#include "tavrik_desktop/theme/material.h"
#include "tavrik_desktop/theme/portal_appearance.h"
#include "tavrik_desktop/theme/style_sheet.h"
#include "tavrik_desktop/theme/theme.h"

#include <QApplication>
#include <QColor>
#include <QDBusVariant>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace tavrik_desktop::theme;
using tavrik_desktop::preferences::Accent;
using tavrik_desktop::preferences::Preferences;
using tavrik_desktop::preferences::ThemePreference;

namespace {

// A system appearance the tests set by hand. It needs no Q_OBJECT, because it only emits the
// signal it inherits.
class FakeAppearance final : public SystemAppearance {
public:
    explicit FakeAppearance(Appearance appearance) : m_appearance(appearance) {}
    Appearance current() const override { return m_appearance; }
    void set(Appearance appearance)
    {
        // The value is stored before the signal goes out, since observers ask current() while they
        // handle it. The signal is sent even if the value stays the same.
        m_appearance = appearance;
        emit changed();
    }

private:
    Appearance m_appearance;
};

// Counts the requests a window receives instead of drawing. It keeps a reference to the appearance
// and passes on its current value, so the appearance has to outlive it; the tests declare it first
// for that reason.
class CountingWindow final : public WindowPort {
public:
    explicit CountingWindow(const SystemAppearance& appearance) : m_appearance(appearance) {}
    Appearance appearance() const override { return m_appearance.current(); }
    void redraw() override { ++redraws; }
    void redraw_all_windows() override { ++all_redraws; }
    void refresh_child() override { ++child_refreshes; }
    void reset() { redraws = all_redraws = child_refreshes = 0; }

    int redraws = 0;
    int all_redraws = 0;
    int child_refreshes = 0;

private:
    const SystemAppearance& m_appearance;
};

// Fields not named here keep the defaults of Preferences.
Preferences prefs(ThemePreference theme, Accent accent, bool glass = false)
{
    Preferences p;
    p.theme = theme;
    p.accent = accent;
    p.liquid_glass = glass;
    return p;
}

// Reads the kit theme of the whole process, so it shows the result of the last apply, whichever
// window made it. The slot must exist, as the pointer is not tested.
QString hex(std::string_view slot)
{
    return QString::fromStdString(hex_text(*kit().colours.slot(slot)));
}

} // namespace

// Lets Appearance be stored in a QVariant for the test data columns. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(Appearance)

class ThemeTest : public QObject {
    Q_OBJECT

private slots:
    // Runs first: nothing has been applied in this process yet.
    void nothingIsActiveBeforeTheFirstApply()
    {
        // The applied palette is shared by the whole process and Qt Test runs the slots in the
        // order they are declared. A test that calls apply must therefore not be placed above this
        // one.
        QVERIFY(!active_palette().has_value());
        QVERIFY(!glass_enabled());
        QVERIFY(!glass_selection().has_value());
    }

    void applyRecordsThePaletteAndRedrawsTheApplyingWindowOnly()
    {
        FakeAppearance system(Appearance::Light);
        CountingWindow window(system);
        // The system is light, so the dark background below comes from the preference.
        apply(prefs(ThemePreference::Dark, Accent::Pink), window);
        // The first member is the glass setting, followed by theme and accent.
        QCOMPARE(active_palette(), std::optional(ActivePalette{false, ThemePreference::Dark, Accent::Pink}));
        QCOMPARE(window.redraws, 1);
        QCOMPARE(window.all_redraws, 0);
        QCOMPARE(hex("background"), QStringLiteral("#161417"));

        window.reset();
        // A new accent with the glass setting unchanged concerns the applying window alone;
        // redraw_all_windows is kept for the glass switch.
        apply(prefs(ThemePreference::Dark, Accent::Teal), window);
        QCOMPARE(window.redraws, 1);
        QCOMPARE(window.all_redraws, 0);
        QCOMPARE(window.child_refreshes, 0);
        QCOMPARE(hex("primary"), QStringLiteral("#73c9bd"));
    }

    void theGlassSwitchRedrawsEveryWindowAndChangesNoColour()
    {
        FakeAppearance system(Appearance::Light);
        CountingWindow window(system);
        apply(prefs(ThemePreference::Light, Accent::Blue), window);
        // A copy, because the later apply may replace what kit() returns.
        const KitTheme before = kit();
        window.reset();
        apply(prefs(ThemePreference::Light, Accent::Blue, true), window);
        QCOMPARE(window.all_redraws, 1);
        // The applying window gets its usual redraw in addition to the one for all windows.
        QCOMPARE(window.redraws, 1);
        QVERIFY(kit() == before);
        // The wish for glass is recorded, yet glass_enabled() stays false and there is no glass
        // selection, so the setting alone does not turn the effect on.
        QVERIFY(active_palette()->liquid_glass);
        QVERIFY(!glass_enabled());
        QVERIFY(!glass_selection().has_value());

        window.reset();
        // Glass was on already, so the new accent causes no redraw of all windows. It is the
        // change of the setting that counts, as switching it off below shows again.
        apply(prefs(ThemePreference::Light, Accent::Red, true), window);
        QCOMPARE(window.all_redraws, 0);
        window.reset();
        apply(prefs(ThemePreference::Light, Accent::Red, false), window);
        QCOMPARE(window.all_redraws, 1);
    }

    void automaticFollowsTheSystemAppearance_data()
    {
        QTest::addColumn<Appearance>("start");
        QTest::addColumn<Appearance>("next");
        QTest::addColumn<QString>("start_background");
        QTest::addColumn<QString>("next_background");
        QTest::newRow("dark to light") << Appearance::Dark << Appearance::Light << "#161417" << "#fdfaf9";
        // The vibrant variants must lead to the same two palettes as the plain ones.
        QTest::newRow("vibrant dark to vibrant light")
            << Appearance::VibrantDark << Appearance::VibrantLight << "#161417" << "#fdfaf9";
        QTest::newRow("light to dark") << Appearance::Light << Appearance::Dark << "#fdfaf9" << "#161417";
    }

    void automaticFollowsTheSystemAppearance()
    {
        QFETCH(Appearance, start);
        QFETCH(Appearance, next);
        QFETCH(QString, start_background);
        QFETCH(QString, next_background);
        FakeAppearance system(start);
        CountingWindow main(system);
        CountingWindow note(system);
        // Both windows apply the palette before they start to observe, and the counters are
        // cleared afterwards, so the counts below belong to the system change alone.
        apply(prefs(ThemePreference::Automatic, Accent::Pink), main);
        apply(prefs(ThemePreference::Automatic, Accent::Pink), note);
        const Subscription main_watch = observe_system_appearance(main, system);
        const Subscription note_watch = observe_system_appearance(note, system);
        QCOMPARE(hex("background"), start_background);
        QCOMPARE(hex("primary"), QString::fromStdString(hex_text(accent_colour(
                                     Accent::Pink, is_dark(start) ? Mode::Dark : Mode::Light))));
        main.reset();
        note.reset();

        // There is no wait after this call: the observers must have applied the new palette by the
        // time set() returns.
        system.set(next);
        QCOMPARE(hex("background"), next_background);
        for (CountingWindow* window : {&main, &note}) {
            // The windows share one palette, but each observer has to refresh its own window, once
            // and together with its child.
            QCOMPARE(window->redraws, 1);
            QCOMPARE(window->child_refreshes, 1);
            QCOMPARE(window->all_redraws, 0);
        }
        // The stored preference stays Automatic rather than the mode it led to. If Light or Dark
        // were stored, the next system change would be ignored.
        QCOMPARE(active_palette()->theme, ThemePreference::Automatic);
    }

    void lightAndDarkIgnoreTheSystemAppearance_data()
    {
        QTest::addColumn<ThemePreference>("preference");
        QTest::addColumn<QString>("background");
        QTest::newRow("light") << ThemePreference::Light << "#fdfaf9";
        QTest::newRow("dark") << ThemePreference::Dark << "#161417";
    }

    void lightAndDarkIgnoreTheSystemAppearance()
    {
        QFETCH(ThemePreference, preference);
        QFETCH(QString, background);
        // Starts with the system opposite to the preference, so following it would already show in
        // the first background check.
        FakeAppearance system(preference == ThemePreference::Light ? Appearance::Dark : Appearance::Light);
        CountingWindow window(system);
        apply(prefs(preference, Accent::Green), window);
        const Subscription watch = observe_system_appearance(window, system);
        QCOMPARE(hex("background"), background);
        window.reset();
        // Moves the system to the preferred mode and back to the opposite one. Two signals are
        // sent, and neither may cause a redraw.
        system.set(preference == ThemePreference::Light ? Appearance::Light : Appearance::Dark);
        system.set(preference == ThemePreference::Light ? Appearance::Dark : Appearance::Light);
        QCOMPARE(window.redraws, 0);
        QCOMPARE(window.child_refreshes, 0);
        QCOMPARE(hex("background"), background);
    }

    void droppingTheSubscriptionEndsTheObservation()
    {
        FakeAppearance system(Appearance::Dark);
        CountingWindow window(system);
        apply(prefs(ThemePreference::Automatic, Accent::Orange), window);
        {
            Subscription watch = observe_system_appearance(window, system);
            QVERIFY(watch.active());
            // Moving hands the observation over: only the new object is active, and the emptied
            // one must not end the observation when it is destroyed. At the end of the block the
            // holder goes away, and the observation with it.
            Subscription moved = std::move(watch);
            QVERIFY(moved.active());
            QVERIFY(!watch.active());
        }
        window.reset();
        system.set(Appearance::Light);
        QCOMPARE(window.redraws, 0);
        // The dark background from before is still in place, although Automatic would have
        // followed the system to light.
        QCOMPARE(hex("background"), QStringLiteral("#161417"));
    }

    void theApplicationTakesThePaletteAndTheStyleSheet()
    {
        FakeAppearance system(Appearance::Light);
        CountingWindow window(system);
        // The theme is one object for the process, so the spy starts just before the apply it is
        // meant to count.
        QSignalSpy changed(&Theme::global(), &Theme::changed);
        apply(prefs(ThemePreference::Light, Accent::Pink), window);
        QCOMPARE(changed.count(), 1);
        const QPalette palette = QApplication::palette();
        QCOMPARE(palette.color(QPalette::Window).name(), QStringLiteral("#fdfaf9"));
        QCOMPARE(palette.color(QPalette::WindowText).name(), QStringLiteral("#292229"));
        QCOMPARE(palette.color(QPalette::Link).name(), QStringLiteral("#a33664"));
        // The highlight takes the selection tint and not the accent.
        QCOMPARE(palette.color(QPalette::Highlight).name(), QStringLiteral("#e8cdd7"));
        // Qt writes a colour with alpha as #aarrggbb. The light veil has the alpha 0.46, and 0.46
        // × 255 = 117.3 rounds to 117, or 75 in hex, followed by the sidebar colour f5eff1.
        const QString sheet = qApp->styleSheet();
        // The search is for exact text, so spacing and the order of the two properties in the
        // style sheet matter here.
        QVERIFY(sheet.contains(QStringLiteral("background-color: #a33664; color: #ffffff")));
        QVERIFY(sheet.contains(QStringLiteral("background-color: #ac4a74")));
        QVERIFY(!sheet.contains(QLatin1Char('@')));
        // The sidebar veil keeps its alpha.
        QVERIFY(sheet.contains(QStringLiteral("#75f5eff1")));

        apply(prefs(ThemePreference::Dark, Accent::Pink), window);
        QCOMPARE(QApplication::palette().color(QPalette::Window).name(), QStringLiteral("#161417"));
        QVERIFY(qApp->styleSheet().contains(QStringLiteral("background-color: #e390af; color: #161417")));
    }

    void aHeldHighlightThemeKeepsItsColours()
    {
        FakeAppearance system(Appearance::Light);
        CountingWindow window(system);
        apply(prefs(ThemePreference::Light, Accent::Pink), window);
        // Stands for code that still uses a highlight theme while the palette changes. The copy
        // below records its values, so a change made in place would be noticed.
        const std::shared_ptr<const HighlightTheme> held = kit().highlight;
        const HighlightTheme before = *held;
        apply(prefs(ThemePreference::Dark, Accent::Blue), window);
        QVERIFY(*held == before);
        // Compares pointers: apply must install a new object, because changing the shared one
        // would alter the colours under its holders.
        QVERIFY(kit().highlight != held);
        QCOMPARE(QString::fromStdString(hex_text(*kit().highlight->syntax.style("title")->color)),
                 QStringLiteral("#b5ccf0"));
        QCOMPARE(QString::fromStdString(hex_text(*held->syntax.style("title")->color)), QStringLiteral("#a33664"));
        QCOMPARE(kit().mono_font_size, 15.0f);
    }

    void surfaceMaterialsPaintTheirBackgrounds()
    {
        FakeAppearance system(Appearance::Light);
        CountingWindow port(system);
        apply(prefs(ThemePreference::Dark, Accent::Pink), port);
        QWidget window;
        window.resize(300, 100);
        // Gives the veil a background to blend with, which the calculation further down relies on.
        window.setAutoFillBackground(true);
        auto* sidebar = new QWidget(&window);
        sidebar->setGeometry(0, 0, 100, 100);
        auto* veiled = new QWidget(&window);
        veiled->setGeometry(100, 0, 100, 100);
        auto* own = new QWidget(&window);
        own->setGeometry(200, 0, 100, 100);
        // The label covers 210 to 229 across and 10 to 29 down in window coordinates, so the pixel
        // at 215, 15 lies inside it and the one at 250, 80 outside. Its red shows whether the
        // parent's colour spreads to children.
        auto* inside = new QLabel(own);
        inside->setGeometry(10, 10, 20, 20);
        inside->setAutoFillBackground(true);
        QPalette red = inside->palette();
        red.setColor(QPalette::Window, Qt::red);
        inside->setPalette(red);
        // The call returns the widget it was given.
        QCOMPARE(material::SurfaceStyle(sidebar).sidebar_material(), sidebar);
        material::SurfaceStyle(veiled).workspace_material();
        material::SurfaceStyle(own).surface(QColor(0x12, 0x34, 0x56));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The points below are widget coordinates, which match the image's pixels at a device
        // pixel ratio of 1.
        const QImage painted = window.grab().toImage();
        QCOMPARE(painted.pixelColor(50, 50).name(), QStringLiteral("#19171a"));
        QCOMPARE(painted.pixelColor(250, 80).name(), QStringLiteral("#123456"));
        // The given colour is the element's own: its children keep theirs.
        QCOMPARE(painted.pixelColor(215, 15).name(), QStringLiteral("#ff0000"));
        // The veil: the sidebar colour at 54 % over the window background.
        const QColor veil = painted.pixelColor(150, 50);
        // Red goes from 22 towards 25: 22 + 3 × 0.54 = 23.62, rounded to 24. One step either way
        // is allowed for rounding during the blend.
        QVERIFY(std::abs(veil.red() - qRound(0x16 + (0x19 - 0x16) * 0.54)) <= 1);
        QVERIFY(std::abs(veil.blue() - qRound(0x17 + (0x1a - 0x17) * 0.54)) <= 1);

        // A later palette reaches the named materials.
        apply(prefs(ThemePreference::Light, Accent::Pink), port);
        // The sidebar is not styled again after the second apply, so its material has to follow
        // the palette by itself.
        QCOMPARE(window.grab().toImage().pixelColor(50, 50).name(), QStringLiteral("#f5eff1"));
    }

    void colorSchemeValuesOfThePortal_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("expected");
        // Adds one level of D-Bus variant. Two levels are the form of the answer to Read, one
        // level that of the change signal, and a bare number is accepted too.
        auto wrap = [](const QVariant& v) { return QVariant::fromValue(QDBusVariant(v)); };
        QTest::newRow("dark") << wrap(wrap(QVariant(1u))) << int(Appearance::Dark);
        QTest::newRow("no preference") << wrap(wrap(QVariant(0u))) << int(Appearance::Light);
        QTest::newRow("light") << wrap(QVariant(2u)) << int(Appearance::Light);
        QTest::newRow("bare") << QVariant(1u) << int(Appearance::Dark);
        QTest::newRow("unknown number") << wrap(QVariant(7u)) << -1;
        // Text is refused although a QVariant could convert "1" to a number.
        QTest::newRow("text") << wrap(QVariant(QStringLiteral("1"))) << -1;
        QTest::newRow("nothing") << QVariant() << -1;
    }

    void colorSchemeValuesOfThePortal()
    {
        QFETCH(QVariant, value);
        QFETCH(int, expected);
        const std::optional<Appearance> read = color_scheme_appearance(value);
        // The optional becomes a number so that one column can also express "no appearance", as
        // -1.
        QCOMPARE(read ? int(*read) : -1, expected);
    }

    void withoutAPortalThePaletteLightnessDecides()
    {
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x24));
        QPalette light;
        light.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
        // No connection was ever opened under this name, so the handle is not connected and the
        // result does not depend on a bus of the machine.
        const QDBusConnection none(QStringLiteral("tavrik-no-bus"));
        PortalAppearance on_dark(none, dark);
        PortalAppearance on_light(none, light);
        QVERIFY(!on_dark.has_portal());
        QCOMPARE(on_dark.current(), Appearance::Dark);
        QCOMPARE(on_light.current(), Appearance::Light);
        // Calls the palette rule directly, to show that it gives the same answer as the fallback.
        QCOMPARE(palette_appearance(dark), Appearance::Dark);
    }
};

// Creates a full QApplication, which the widgets, the application palette and the style sheet
// need.
QTEST_MAIN(ThemeTest)
#include "theme_test.moc"
