// The kit on a real X server, in the light and the dark palette of two
// accents: buttons in their states, a settings card of rows with toggles,
// and the toast stack over it. The grabs must show the palette where it
// belongs; with TAVRIK_SCREENSHOT_DIR set they are saved there as PNG files
// for a person to look at.
#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/components/settings_card.h"
#include "tavrik_desktop/components/toggle.h"
#include "tavrik_desktop/theme/material.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/toast/detail/toast_layer.h"
#include "tavrik_desktop/toast/toast.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace std::chrono_literals;
using namespace tavrik_desktop;
namespace button = components::button;

namespace {

// Serves only theme::apply. The redraw calls can be empty because each page is built after its
// palette has been applied.
class Port final : public theme::WindowPort {
public:
    theme::Appearance appearance() const override { return theme::Appearance::Light; }
    void redraw() override {}
    void redraw_all_windows() override {}
    void refresh_child() override {}
};

// Builds one settings row: title over note on the left, control on the right. The layout moves the
// control under the new line widget, whatever parent it was made with. The muted colour is read
// from the kit here and now, so the theme must be applied first.
QWidget* row(const QString& title, const QString& detail, QWidget* control, QWidget* parent)
{
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(16, 12, 16, 12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new QLabel(title, line);
    auto* note = new QLabel(detail, line);
    QPalette muted = note->palette();
    muted.setColor(QPalette::WindowText, theme::to_qcolor(theme::kit().colours.muted_foreground));
    // Only the text colour of a copy of the label's palette is changed; the other roles stay as
    // they were.
    note->setPalette(muted);
    QFont small = note->font();
    small.setPixelSize(12);
    note->setFont(small);
    texts->addWidget(name);
    texts->addWidget(note);
    // The stretch of 1 gives the texts all the spare width, which pushes the control to the right
    // edge.
    layout->addLayout(texts, 1);
    layout->addWidget(control, 0, Qt::AlignVCenter);
    return line;
}

// Takes the border colour at the moment of the call, so like row it must run after theme::apply.
QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    // Without this a plain child widget does not paint its Window colour, and the line would not
    // be seen.
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, theme::to_qcolor(theme::kit().colours.border));
    line->setPalette(p);
    return line;
}

// A settings-like page: a sidebar, a title, buttons in a row and a card.
struct Page {
    // Parent of everything below it, directly or through other widgets. The pointers that follow
    // are borrowed and end with it.
    QWidget window;
    QPushButton* primary;
    QPushButton* icon;
    QAbstractButton* focused_toggle;

    // Lays out the whole page in fixed sizes, because the test later reads single pixels at fixed
    // places. A change to the margins or the sidebar's width can move those points onto something
    // else.
    Page()
    {
        window.resize(880, 620);
        auto* outer = new QHBoxLayout(&window);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->setSpacing(0);
        auto* sidebar = new QWidget(&window);
        sidebar->setFixedWidth(200);
        theme::material::SurfaceStyle(sidebar).sidebar_material();
        auto* side = new QVBoxLayout(sidebar);
        side->setContentsMargins(10, 16, 10, 16);
        side->setSpacing(2);
        side->addWidget(button::secondary("page-general", "Ogólne", false, sidebar));
        side->addWidget(button::secondary("page-look", "Wygląd", true, sidebar));
        side->addWidget(button::secondary("page-editor", "Edytor", false, sidebar));
        // Keeps the three buttons at the top, so the lower part of the sidebar is bare and its
        // colour can be sampled.
        side->addStretch();
        outer->addWidget(sidebar);

        auto* content = new QWidget(&window);
        auto* page = new QVBoxLayout(content);
        page->setContentsMargins(28, 22, 28, 22);
        page->setSpacing(14);
        auto* title = new QLabel(QStringLiteral("Wygląd"), content);
        QFont big = title->font();
        big.setPixelSize(20);
        big.setWeight(QFont::DemiBold);
        title->setFont(big);
        page->addWidget(title);

        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        primary = button::primary("save", "Zapisz", content);
        buttons->addWidget(primary);
        buttons->addWidget(button::secondary("cancel", "Anuluj", false, content));
        QPushButton* action = button::action("export", content);
        action->setText(QStringLiteral("Eksportuj"));
        buttons->addWidget(action);
        QPushButton* ghost = button::action("ghost", content);
        ghost->setText(QStringLiteral("Więcej"));
        // Changes the variant after the button is made, so the row shows both looks that start
        // from action.
        button::set_variant(ghost, button::Variant::Ghost);
        buttons->addWidget(ghost);
        QPushButton* font = button::dropdown("font", content);
        font->setText(QStringLiteral("Bezszeryfowa"));
        buttons->addWidget(font);
        icon = button::icon("refresh", "refresh-cw", "Odśwież", false, content);
        buttons->addWidget(icon);
        buttons->addWidget(button::icon("settings", "settings-2", "Ustawienia", false, content));
        buttons->addWidget(button::close("close", "Zamknij", content));
        // Takes up the spare width, so the buttons keep to the left at their own sizes.
        buttons->addStretch();
        page->addLayout(buttons);

        QFrame* card = components::settings_card(content);
        card->layout()->addWidget(row(QStringLiteral("Powiadomienia"), QStringLiteral("Przypomnienia o terminach zadań"),
                                      components::toggle::toggle("notifications", true, card), card));
        card->layout()->addWidget(divider(card));
        focused_toggle = components::toggle::toggle("glass", false, card);
        card->layout()->addWidget(row(QStringLiteral("Szkło"), QStringLiteral("Przezroczyste panele"), focused_toggle,
                                      card));
        card->layout()->addWidget(divider(card));
        card->layout()->addWidget(row(QStringLiteral("Pasek boczny"), QStringLiteral("Pokazuj po uruchomieniu"),
                                      components::toggle::toggle("sidebar", true, card), card));
        page->addWidget(card);
        // Holds the card up under the buttons and leaves plain background below it.
        page->addStretch();
        outer->addWidget(content, 1);
    }
};

} // namespace

class LookTest : public QObject {
    Q_OBJECT

    toast::ManualClock m_clock;

    // Writes a grab only when the variable is set; the pixel checks run either way.
    static void save(const QImage& shot, const QString& suffix)
    {
        const QByteArray dir = qgetenv("TAVRIK_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        // Creates the folder and any missing parents; without it, saving into a new folder would
        // fail.
        QDir().mkpath(QString::fromLocal8Bit(dir));
        // The data row's tag goes into the name, so rows do not overwrite each other: the
        // light-pink row gives kit-light-pink.png and kit-light-pink-leaving.png.
        shot.save(QDir(QString::fromLocal8Bit(dir))
                      .filePath(QStringLiteral("kit-%1%2.png").arg(QString::fromLatin1(QTest::currentDataTag()), suffix)));
    }

private slots:
    // Set before the first push, so that every timer in this test waits for advance and the grabs
    // do not depend on real time.
    void initTestCase() { toast::Toasts::global().set_clock(m_clock); }

    void thePageInEachPalette_data()
    {
        // The enum values travel as plain ints, which need no metatype declaration; the test casts
        // them back.
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("accent");
        QTest::addColumn<int>("corner");
        QTest::newRow("light-pink") << 0 << 0 << int(preferences::ToastPosition::BottomRight);
        QTest::newRow("dark-pink") << 1 << 0 << int(preferences::ToastPosition::BottomRight);
        QTest::newRow("light-teal") << 0 << 3 << int(preferences::ToastPosition::TopRight);
        QTest::newRow("dark-blue") << 1 << 2 << int(preferences::ToastPosition::BottomLeft);
    }

    void thePageInEachPalette()
    {
        QFETCH(int, mode);
        QFETCH(int, accent);
        QFETCH(int, corner);
        preferences::Preferences p;
        p.theme = static_cast<preferences::ThemePreference>(mode);
        p.accent = static_cast<preferences::Accent>(accent);
        Port port;
        // Has to come before Page is built, since row and divider copy colours from the kit as
        // they run.
        theme::apply(p, port);
        toast::set_position(static_cast<preferences::ToastPosition>(corner));

        Page page;
        // The layer belongs to the window. Reduced motion is fixed at off, and the restart
        // callback is left empty because nothing here clicks the link.
        auto* toasts = new toast::ToastLayer(&page.window, toast::LayerOptions{[] { return false; }, {}});
        page.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page.window));
        page.window.activateWindow();
        QApplication::setActiveWindow(&page.window);
        // Focus is shown only in an active window, and the primary button's colour is checked in
        // its focused state.
        QVERIFY(QTest::qWaitForWindowActive(&page.window));
        page.primary->setFocus();
        toast::push(toast::UpdateReady{"0.9.4"});
        toast::push(toast::SettingsSaved{});
        // Brings the first two toasts to rest, so only the next one is still moving in the grab.
        m_clock.advance(1s);
        toasts->refresh();
        toast::push(toast::UpdateFailed{});
        toasts->refresh();
        // Counts from the third toast's first draw: 150 of 220 ms, which the ease-out turns into
        // about 97 % of the way in.
        m_clock.advance(150ms);
        toasts->refresh();
        // Puts the pointer over the icon button so the grab includes a hovered control.
        QTest::mouseMove(page.icon, QPoint(14, 14));

        const QImage shot = page.window.grab().toImage();
        save(shot, QString());
        const theme::Colours& colours = theme::kit().colours;
        // The focused primary button, the sidebar, the page background.
        const QPoint in_primary = page.primary->mapTo(&page.window, QPoint(4, 14));
        // The focused primary button is expected to be filled with the hover colour, not its
        // resting one.
        QCOMPARE(shot.pixelColor(in_primary).name(), theme::to_qcolor(colours.primary_hover).name());
        // The middle of the 200 px sidebar, well below its three buttons.
        QCOMPARE(shot.pixelColor(100, 300).name(), theme::to_qcolor(colours.sidebar).name());
        QCOMPARE(shot.pixelColor(600, 310).name(), theme::to_qcolor(colours.background).name());

        // The saved-settings toast closed by the user, a third of the way
        // into its dust; the failed update leaving by its timer.
        const std::vector<toast::Toast> items = toast::Toasts::global().items();
        toast::dismiss(items[0].id, true);
        toast::dismiss(items[1].id, false);
        // 90 of the 280 ms exit is about 0.32, when the dust is spread but not yet faded out.
        m_clock.advance(90ms);
        toasts->refresh();
        save(page.window.grab().toImage(), QStringLiteral("-leaving"));

        // The list outlives the page, so it is emptied here for the next row. Toasts already
        // leaving ignore the second dismissal.
        for (const toast::Toast& t : std::vector<toast::Toast>(toast::Toasts::global().items()))
            toast::dismiss(t.id, true);
        // Runs every timer still waiting, the removals included.
        m_clock.advance(1h);
    }
};

QTEST_MAIN(LookTest)
#include "look_test.moc"
