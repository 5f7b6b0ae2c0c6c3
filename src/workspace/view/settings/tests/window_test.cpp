// The settings window offscreen, through its openers and its widgets:
// opening and refusing to open, the page list, the footer while busy, the
// choice menus, the Appearance and Editor pages and coalesced refreshes.
#include "fixture.h"
#include "register.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/modal/registry.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/view/settings/settings_window.h"

#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace tavrik_desktop::workspace::view::settings;
using preferences::Preferences;

namespace {

// A sync view that is busy when told.
class FakeSyncView final : public EmbeddedView {
public:
    QWidget* widget() override { return &m_widget; }
    // Either flag alone is enough, so an operation and a sign-in can be tested apart.
    bool busy() const override { return running || signing_in; }
    void retarget(const std::optional<std::filesystem::path>& target) override
    {
        // A target that arrives while busy is dropped, not queued, so targets lists only the
        // accepted ones.
        if (!busy())
            targets.push_back(target);
    }
    void set(bool run, bool sign_in)
    {
        running = run;
        signing_in = sign_in;
        // Sent after both flags are set, so a listener that asks busy() at once gets the new
        // answer.
        emit changed();
    }
    // Whether the widget was in the settings window, and that window shown,
    // at each call.
    void build_held() override
    {
        // A widget without a parent is its own window, so a top other than the widget itself means
        // that it has been placed inside another window.
        QWidget* top = m_widget.window();
        builds.emplace_back(top != &m_widget, top->isVisible());
    }
    bool running = false;
    bool signing_in = false;
    std::vector<std::optional<std::filesystem::path>> targets;
    std::vector<std::pair<bool, bool>> builds;

private:
    // Held by value and so destroyed with the view. It must have left the window's widget tree
    // before Qt deletes the children there.
    QWidget m_widget;
};

SettingsWindow* shown_settings()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* view = top->findChild<SettingsWindow*>(); view && view->window() == top && top->isVisible())
            return view;
    return nullptr;
}

// Applies the same test as shown_settings but goes through all the top-level windows, so a second
// settings window would be noticed.
int open_settings_windows()
{
    int count = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* view = top->findChild<SettingsWindow*>(); view && view->window() == top && top->isVisible())
            ++count;
    return count;
}

QScrollArea* shown_page(SettingsWindow& view)
{
    // Pages left behind stay in the window but hidden, so visibility picks out the current one.
    // Null if no page is showing.
    for (auto* scroll : view.findChildren<QScrollArea*>())
        if (scroll->objectName().startsWith(QStringLiteral("settings-content-")) && scroll->isVisible())
            return scroll;
    return nullptr;
}

class SettingsWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    std::shared_ptr<std::vector<Preferences>> themes;
    // The plain widget over which the settings window opens. The modal registry is asked about it,
    // not about the workspace.
    std::unique_ptr<QWidget> owner;
    std::unique_ptr<Workspace> w;
    // Not owned: the view belongs to the settings entity. Null until a window asks for a sync
    // view, and dangling once that window is gone, so tests clear it before opening another.
    FakeSyncView* sync = nullptr;

    SettingsWindow* open(Page page)
    {
        view::settings::open_settings_page(*w, page, *owner);
        // Opening takes several turns of the event loop. This polls for at most 400 × 5 ms, about
        // two seconds, and stops as soon as the window shows.
        for (int i = 0; i < 400 && !shown_settings(); ++i)
            QTest::qWait(5);
        // Callers use the result without a null check, so a window that does not open ends the run
        // here with a clear message.
        if (!shown_settings())
            qFatal("the settings window did not open");
        return shown_settings();
    }
    template<typename T = QWidget>
    static T* find(QWidget& root, const QString& name)
    {
        T* found = root.findChild<T*>(name);
        // Callers mostly use the result directly, so the missing name is printed before a null
        // pointer is returned.
        if (!found)
            qWarning("no %s", qPrintable(name));
        return found;
    }
    // Lets queued work run, such as deferred refreshes and closings, before a test looks at the
    // result.
    void settle() { QTest::qWait(1); QCoreApplication::processEvents(); }

private slots:
    void init()
    {
        locale::set(false);
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        fakes->preferences_path = scratch->preferences();
        themes = std::make_shared<std::vector<Preferences>>();
        owner = std::make_unique<QWidget>();
        owner->resize(1200, 900);
        owner->show();
        // Must be set before main_window, which runs the first run's choices against it.
        fakes->system_locale = QStringLiteral("pl_PL");
        w = main_window(fakes);
        // A first run would take the system's language and theme.
        w->preferences = Preferences {};
        // Building the window may have switched the global locale, so it is set once more.
        locale::set(false);
        auto seen = themes;
        // Replaced after the window is built, so themes lists only what the test itself causes.
        w->wiring().ports.apply_theme = [seen](const Preferences& p) { seen->push_back(p); };
        sync = nullptr;
        // A global hook, asked when a window needs its sync view. It captures this object, so
        // cleanup has to remove it.
        embedded_sources().sync_view = [this](Workspace&) {
            auto view = std::make_unique<FakeSyncView>();
            // The pointer is noted before the move, which leaves the local one empty.
            sync = view.get();
            return std::unique_ptr<EmbeddedView>(std::move(view));
        };
    }
    void cleanup()
    {
        // Tests may end with the window open, and a failed check leaves it open too. It goes
        // first, while its workspace and owner still exist.
        if (SettingsWindow* view = shown_settings())
            modal::close(view);
        settle();
        embedded_sources() = EmbeddedSources();
        // The workspace goes before the widget its windows were opened over.
        w.reset();
        owner.reset();
        locale::set(false);
    }

    void opens_at_the_editor_page()
    {
        SettingsWindow* view = open(Page::Editor);
        QWidget* dialog = view->window();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Ustawienia"));
        // 780 × 700, fitted to the offscreen display.
        QCOMPARE(dialog->height(), 700);
        // True only if neither side exceeds 780 × 700. The width may be less on a narrow display,
        // while the height is fixed by the line above.
        QCOMPARE(dialog->size().boundedTo(QSize(780, 700)), dialog->size());
        // The number in the name tells the pages apart: 3 is Editor here and 6 is Sync further
        // down.
        QCOMPARE(shown_page(*view)->objectName(), QStringLiteral("settings-content-3"));
        QCOMPARE(view->settings().saved, w->preferences);
        QCOMPARE(view->settings().draft, w->preferences);
        QVERIFY(!sync); // no sync view for another page
    }

    // The window is made over a few turns before it shows, and shows with
    // its page's body made: its first frame is complete.
    void shows_with_its_page_made()
    {
        // Watches for the first Show event of a window that holds a settings view and notes at
        // that moment whether the page and its font button exist. Looking after open() would be
        // too late to tell.
        struct FirstShow final : QObject {
            bool seen = false;
            bool page_made = false;
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                auto* widget = qobject_cast<QWidget*>(watched);
                // The seen flag keeps a later Show from overwriting what was found at the first
                // one.
                if (event->type() == QEvent::Show && widget && widget->isWindow() && !seen)
                    if (auto* view = widget->findChild<SettingsWindow*>()) {
                        seen = true;
                        page_made = view->findChild<QWidget*>(QStringLiteral("settings-content-3"))
                            && view->findChild<QWidget*>(QStringLiteral("note-font"));
                    }
                // Lets each event go on to its receiver, so that watching changes nothing.
                return false;
            }
        } first;
        // On the application object the filter sees events of all widgets, including a window that
        // does not exist yet.
        qApp->installEventFilter(&first);
        SettingsWindow* view = open(Page::Editor);
        qApp->removeEventFilter(&first);
        QVERIFY(first.seen);
        QVERIFY(first.page_made);
        QCOMPARE(shown_page(*view)->objectName(), QStringLiteral("settings-content-3"));
    }

    // Escape pressed in the owner before the window has shown closes it as
    // it shows, the preview undone; a second opening meanwhile opens none.
    void a_key_and_a_second_opening_before_it_shows()
    {
        owner->activateWindow();
        view::settings::open_settings_page(*w, Page::Appearance, *owner);
        QWidget* staged = nullptr;
        for (int i = 0; i < 50 && !staged; ++i) {
            // Delivers only events already posted and does not wait, so the opening moves on in
            // small steps and the window can be caught while still hidden.
            QCoreApplication::sendPostedEvents();
            // The window is registered under its owner before it shows, which is also how a second
            // opening can tell that one is under way.
            if (auto entry = modal::ModalWindows::get().entry(owner.get()))
                staged = entry->window;
        }
        QVERIFY(staged);
        QVERIFY(!staged->isVisible());
        view::settings::open_settings_page(*w, Page::Editor, *owner);
        // Sent to the owner, because the staged window is not visible and cannot take the key
        // itself.
        QTest::keyClick(owner.get(), Qt::Key_Escape);
        settle();
        QVERIFY(!modal::is_open(owner.get()));
        QCOMPARE(open_settings_windows(), 0);
        // Closing this way saves nothing.
        QVERIFY(!std::filesystem::exists(scratch->preferences()));
    }

    void the_profile_row_opens_the_sync_page_with_its_view()
    {
        w->preferences.profile_name = "Ola";
        SettingsWindow* view = open(Page::Sync);
        QVERIFY(sync);
        QCOMPARE(view->settings().sync_dialog.get(), static_cast<EmbeddedView*>(sync));
        QCOMPARE(shown_page(*view)->objectName(), QStringLiteral("settings-content-6"));
        QVERIFY(sync->widget()->isVisible());
        // The view sits inside the page itself and is not a window of its own.
        QVERIFY(shown_page(*view)->isAncestorOf(sync->widget()));
        // A second visit retargets the same view.
        view->select_page(Page::Editor);
        FakeSyncView* first = sync;
        view->select_page(Page::Sync);
        QCOMPARE(sync, first);
        // A single retarget in all after two visits, and sync still points at the first view, so
        // the source was not asked for another.
        QCOMPARE(first->targets.size(), std::size_t(1));
    }

    // The embedded view joins the window empty and is built in its place:
    // opened at its page, in a step of its own before the window shows;
    // picked later, as the page takes it in.
    void an_embedded_view_is_built_in_its_place()
    {
        SettingsWindow* view = open(Page::Sync);
        QVERIFY(sync);
        // Built once, already inside the settings window but before that window was visible.
        QCOMPARE(sync->builds, (std::vector<std::pair<bool, bool>> { { true, false } }));
        view->select_page(Page::Editor);
        view->select_page(Page::Sync);
        // Coming back to the page does not build the view again.
        QCOMPARE(sync->builds.size(), std::size_t(1));
        modal::close(view);
        settle();

        // The old view went with its window. Clearing the pointer lets the check below prove that
        // opening at Editor makes none.
        sync = nullptr;
        view = open(Page::Editor);
        QVERIFY(!sync);
        view->select_page(Page::Sync);
        QVERIFY(sync);
        // This time the window is already visible when the view is built, hence true twice.
        QCOMPARE(sync->builds, (std::vector<std::pair<bool, bool>> { { true, true } }));
    }

    void refused_openings()
    {
        // A running sync in the workspace refuses the opening outright.
        w->sync_running = true;
        view::settings::open_settings_page(*w, Page::Editor, *owner);
        settle();
        QCOMPARE(open_settings_windows(), 0);
        w->sync_running = false;

        // The editor page cannot be asked: the gate's error line, no window.
        w->wiring().snapshot_gate = [](Workspace& workspace, std::function<void(Workspace&)>) {
            workspace.error = "Nie udało się pobrać tekstu z edytora: closed";
        };
        view::settings::open_settings_page(*w, Page::Editor, *owner);
        settle();
        QCOMPARE(open_settings_windows(), 0);
        QCOMPARE(w->error, std::optional<std::string>("Nie udało się pobrać tekstu z edytora: closed"));
        // Without a replacement gate the next opening goes through again.
        w->wiring().snapshot_gate = nullptr;

        SettingsWindow* view = open(Page::Editor);
        QCOMPARE(open_settings_windows(), 1);
        QVERIFY(modal::is_open(owner.get()));
        // The second request asks for another page, yet the open window keeps its own page and no
        // raise is counted.
        const int raises = fakes->modal_raises;
        view::settings::open_settings_page(*w, Page::Appearance, *owner);
        settle();
        QCOMPARE(open_settings_windows(), 1);
        QCOMPARE(shown_settings()->settings().page, Page::Editor);
        QCOMPARE(fakes->modal_raises, raises);

        // The owner gone before the deferred step: nothing opens.
        modal::close(view);
        settle();
        auto other = main_window(fakes);
        // Queues its work instead of opening at once. The workspace is destroyed before the event
        // loop turns, so the queued step has to find that out for itself.
        view::settings::open_settings_now(*other, Page::Editor, *owner);
        other.reset();
        settle();
        QCOMPARE(open_settings_windows(), 0);
    }

    void a_busy_view_holds_the_window_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("signing_in");
        // Each row sets one flag only, so either of them must hold the window by itself.
        QTest::newRow("operation") << true << false;
        QTest::newRow("sign-in") << false << true;
    }
    void a_busy_view_holds_the_window()
    {
        QFETCH(bool, running);
        QFETCH(bool, signing_in);
        SettingsWindow* view = open(Page::Sync);
        QWidget* dialog = view->window();
        view->settings().draft.theme = preferences::ThemePreference::Light;
        // Leaves a preview in force, so the end of the test can tell whether closing undid it.
        view->settings().preview_theme(view->settings().draft);
        sync->set(running, signing_in);
        settle();
        auto* cancel = find<QPushButton>(*view, "cancel-settings");
        auto* save = find<QPushButton>(*view, "save-settings");
        auto* busy = find<QLabel>(*view, "settings-busy");
        // While busy the buttons are hidden, not merely disabled, and the busy text is shown.
        QVERIFY(!cancel->isVisible() && !save->isVisible());
        QVERIFY(busy->isVisible());
        QCOMPARE(busy->text(), QStringLiteral("Trwa operacja…"));
        // Four ways out are tried in a row: cancel, save, Escape and closing the dialog itself.
        // None may close the window or write the file.
        view->cancel();
        view->save();
        QTest::keyClick(view, Qt::Key_Escape);
        dialog->close();
        settle();
        QVERIFY(dialog->isVisible());
        QVERIFY(!std::filesystem::exists(scratch->preferences()));

        // Same window and same buttons: ending the work brings the footer back without a
        // reopening.
        sync->set(false, false);
        settle();
        QVERIFY(cancel->isVisible() && save->isVisible() && !busy->isVisible());
        QCOMPARE(cancel->minimumWidth(), 128);
        QCOMPARE(save->minimumWidth(), 128);
        // The key that was ignored above now closes the window.
        QTest::keyClick(view, Qt::Key_Escape);
        settle();
        QVERIFY(!shown_settings());
        // The last theme applied is the owner's, so the Light preview was undone.
        QCOMPARE(themes->back().theme, w->preferences.theme);
    }

    void the_page_list()
    {
        w->preferences.profile_name = "Ola";
        SettingsWindow* view = open(Page::Editor);
        QStringList groups;
        for (auto* label : view->findChildren<QLabel*>(QStringLiteral("settings-group-title")))
            groups << label->text();
        // The order counts as well as the texts.
        QCOMPARE(groups, (QStringList { "Personalizacja", "Pisanie", "Dane i urządzenia" }));
        auto* sidebar = find(*view, "settings-sidebar");
        QCOMPARE(sidebar->width(), 238);
        // Rows are named after their Polish text, so these lookups depend on the locale set in
        // init.
        auto* appearance_row = find(*view, "Wygląd");
        auto* tile = appearance_row->findChild<QWidget*>(QStringLiteral("category-tile"));
        QCOMPARE(tile->size(), QSize(24, 24));
        const QImage appearance_tile = tile->grab().toImage();
        // Two pixels in from the left at half the height of the 24 × 24 tile, which is clear of
        // the icon and the corners, so the plain tile colour is read.
        QCOMPARE(appearance_tile.pixelColor(2, 12).name(), QStringLiteral("#8d58ce"));
        const QImage danger_tile
            = find(*view, "Strefa niebezpieczna")->findChild<QWidget*>(QStringLiteral("category-tile"))->grab().toImage();
        QCOMPARE(danger_tile.pixelColor(2, 12).name(), QStringLiteral("#be4f58"));
        // The icon is white.
        bool white = false;
        // Looks through the middle 14 × 14 pixels, 5 to 18 each way. One fully white pixel is
        // enough, since the icon's edges blend with the tile.
        for (int x = 5; x < 19; ++x)
            for (int y = 5; y < 19; ++y)
                white = white || appearance_tile.pixelColor(x, y).name() == QStringLiteral("#ffffff");
        QVERIFY(white);

        // The profile row: the typed name over "Twój profil"; blanks, the title alone.
        view->select_page(Page::Profile);
        // The row keeps this object name even when its label shows the user's name.
        QWidget* profile = find(*view, "Twój profil");
        QCOMPARE(profile->findChild<QWidget*>(QStringLiteral("profile-avatar"))->size(), QSize(38, 38));
        auto* subtitle = profile->findChild<QLabel*>(QStringLiteral("category-subtitle"));
        view->settings().name_input->set_text(QStringLiteral("Ala & Kot"));
        settle();
        QVERIFY(subtitle->isVisible());
        // A name of blanks alone counts as none, so the second line disappears.
        view->settings().name_input->set_text(QStringLiteral("   "));
        settle();
        QVERIFY(!subtitle->isVisible());

        // Narrower, the main column gives way.
        view->window()->resize(400, 300);
        settle();
        // The list keeps its 238 pixels at a window width of 400.
        QCOMPARE(sidebar->width(), 238);

        // A click on a row selects its page.
        QTest::mouseClick(find(*view, "Wygląd"), Qt::LeftButton);
        QCOMPARE(view->settings().page, Page::Appearance);
    }

    // The window's own style sheet (set once it is polished in its frame)
    // paints it as it first shows, with the application's sheet applied as
    // the program applies it, and follows a theme previewed from it.
    void styled_as_it_shows_and_after_a_theme_change()
    {
        theme::QtWindowPort port(owner.get());
        // Replaces the recording port with the real theme. The lambda refers to the local port, so
        // the window has to be closed before this test returns.
        w->wiring().ports.apply_theme = [&port](const Preferences& p) { theme::apply(p, port); };
        // Applied before opening, so the application's style sheet is already in force when the
        // window is made.
        theme::apply(w->preferences, port);
        SettingsWindow* view = open(Page::Appearance);
        QVERIFY(QTest::qWaitForWindowExposed(view->window()));
        auto* sidebar = find(*view, "settings-sidebar");
        auto* footer = find(*view, "settings-footer");
        auto* selected = find(*view, "Wygląd");
        const auto painted = [](QWidget* widget, QPoint at) { return widget->grab().toImage().pixelColor(at); };
        // Looks the colour up in the current kit on each call, so the same check works before and
        // after the theme changes.
        const auto slot = [](theme::Hsla theme::Colours::* member) {
            return theme::to_qcolor(theme::kit().colours.*member).name();
        };
        const auto check = [&] {
            // The points lie close to the edges, away from text and icons: 4 pixels above the
            // bottom of the sidebar and footer, and 6 in from the right of the selected row.
            QCOMPARE(painted(sidebar, QPoint(100, sidebar->height() - 4)).name(), slot(&theme::Colours::sidebar));
            QCOMPARE(painted(footer, QPoint(footer->width() / 2, footer->height() - 4)).name(),
                slot(&theme::Colours::background));
            QCOMPARE(painted(selected, QPoint(selected->width() - 6, selected->height() / 2)).name(),
                slot(&theme::Colours::sidebar_accent));
        };
        check();
        const QString before = slot(&theme::Colours::sidebar);
        auto* menu = find<QMenu>(*view, "theme-mode-menu");
        // Emitted by hand so that the menu prepares its actions without popping up.
        emit menu->aboutToShow();
        // Takes the opposite of the present theme: a background lightness under 128 of 255 counts
        // as dark and picks the first action, otherwise the second.
        const bool dark = theme::to_qcolor(theme::kit().colours.background).lightness() < 128;
        menu->actions().at(dark ? 0 : 1)->trigger();
        settle();
        // Without a real change of colour the second check would pass even if the window had kept
        // its old style.
        QVERIFY(slot(&theme::Colours::sidebar) != before);
        check();
        // Cancelling applies the theme once more, so it has to happen while port still exists.
        QTest::keyClick(view, Qt::Key_Escape);
        settle();
    }

    void the_owner_profile_reaches_the_window()
    {
        w->preferences.profile_name = "Ola";
        SettingsWindow* view = open(Page::Profile);
        QCOMPARE(view->settings().name_input->text(), QStringLiteral("Ola"));
        w->preferences.profile_name = "Ola K.";
        w->preferences.accent = preferences::Accent::Red;
        // An edit that has nothing to do with the profile. The refresh must keep it while taking
        // the new name and accent.
        view->settings().draft.note_font_size = 20;
        // Changing the owner's fields does nothing by itself; the notification makes the window
        // follow.
        w->notify();
        settle();
        QCOMPARE(view->settings().name_input->text(), QStringLiteral("Ola K."));
        QCOMPARE(view->settings().draft.accent, preferences::Accent::Red);
        QCOMPARE(int(view->settings().draft.note_font_size), 20);
        QCOMPARE(find<QLabel>(*find(*view, "Twój profil"), "category-label")->text(), QStringLiteral("Ola K."));
    }

    void another_window_follows_the_preview_only()
    {
        // The real palette, applied through the owner.
        theme::QtWindowPort port(owner.get());
        w->wiring().ports.apply_theme = [&port](const Preferences& p) { theme::apply(p, port); };
        theme::apply(w->preferences, port);
        QWidget other;
        // Makes the widget paint its background from its palette, so its colour shows which theme
        // the application has.
        other.setAutoFillBackground(true);
        other.resize(60, 60);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        // The middle of the 60 × 60 widget.
        auto colour = [&other] { return other.grab().toImage().pixelColor(30, 30); };
        const QColor dark = colour();
        SettingsWindow* view = open(Page::Editor);
        auto* pages = find<QMenu>(*view, "page-size-menu");
        emit pages->aboutToShow();
        // Page size is not part of the look, so choosing it must leave other windows as they are.
        pages->actions().at(2)->trigger();
        settle();
        QCOMPARE(colour(), dark);
        view->select_page(Page::Appearance);
        auto* themes_menu = find<QMenu>(*view, "theme-mode-menu");
        emit themes_menu->aboutToShow();
        // The first action is the light theme, and a theme choice is previewed across the
        // application at once.
        themes_menu->actions().front()->trigger();
        settle();
        QVERIFY(colour() != dark);
        QTest::keyClick(view, Qt::Key_Escape);
        settle();
        // Escape brings the first colour back in the other window too.
        QCOMPARE(colour(), dark);
    }

    void pages_show_from_the_top()
    {
        SettingsWindow* view = open(Page::Editor);
        // Low enough for the Editor page to need scrolling.
        view->window()->resize(400, 260);
        settle();
        QScrollArea* editor = shown_page(*view);
        editor->verticalScrollBar()->setValue(editor->verticalScrollBar()->maximum());
        // Makes sure that there was something to scroll, otherwise the zero at the end would prove
        // nothing.
        QVERIFY(editor->verticalScrollBar()->value() > 0);
        view->select_page(Page::Appearance);
        view->select_page(Page::Editor);
        // The page is kept and only hidden when another is picked, so its old position has to be
        // reset on return.
        QCOMPARE(editor->verticalScrollBar()->value(), 0);
    }

    void english_texts()
    {
        // Set before opening, because the window takes its texts as it is made.
        locale::set(true);
        SettingsWindow* view = open(Page::Appearance);
        QCOMPARE(view->window()->windowTitle(), QStringLiteral("Settings"));
        // The rows are named in the current language, so finding them by English names checks
        // their texts as well.
        QVERIFY(find(*view, "Appearance") && find(*view, "Danger zone") && find(*view, "Your profile"));
        QCOMPARE(find<QPushButton>(*view, "save-settings")->text(), QStringLiteral("Save settings"));
        QCOMPARE(find<QPushButton>(*view, "theme-mode")->text(), QStringLiteral("Dark"));
        // Choosing Polish changes no text before a save.
        view->settings().draft.language = preferences::Language::Polish;
        // Forces a refresh of the window, the moment at which a wrongly early change of language
        // would show.
        view->settings().notify();
        settle();
        QCOMPARE(find<QPushButton>(*view, "cancel-settings")->text(), QStringLiteral("Cancel"));
    }

    void menus_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("previews");
        QTest::newRow("theme") << "theme-mode" << int(Page::Appearance) << "Ciemny" << "Jasny" << true;
        // Choosing the item already checked leaves the draft as it was but still applies the theme
        // once.
        QTest::newRow("theme, the checked one") << "theme-mode" << int(Page::Appearance) << "Ciemny" << "Ciemny"
                                               << true;
        QTest::newRow("accent") << "accent" << int(Page::Appearance) << "Różowy" << "Turkusowy" << true;
        // Settings of the Editor page change the draft without applying a theme.
        QTest::newRow("page size") << "page-size" << int(Page::Editor) << "Automatyczny" << "US Letter" << false;
        QTest::newRow("font") << "note-font" << int(Page::Editor) << "Bezszeryfowy" << "Stałej szerokości" << false;
        QTest::newRow("compression") << "image-compression" << int(Page::Editor) << "Oryginał"
                                     << "JPEG mniejszy plik" << false;
    }
    void menus()
    {
        QFETCH(QString, id);
        QFETCH(int, page);
        QFETCH(QString, current);
        QFETCH(QString, choice);
        QFETCH(bool, previews);
        // The table carries the page as a plain int, so it is turned back into the enum here.
        SettingsWindow* view = open(static_cast<Page>(page));
        auto* button = find<QPushButton>(*view, id);
        QCOMPARE(button->text(), current);
        auto* menu = find<QMenu>(*view, id + "-menu");
        // The check marks are brought up to date when the menu is about to show, so the signal has
        // to come before they are read.
        emit menu->aboutToShow();
        QStringList checked;
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->isChecked())
                checked << action->text();
            if (action->text() == choice)
                chosen = action;
        }
        // Exactly one action is checked, and it matches the text on the button.
        QCOMPARE(checked, QStringList { current });
        QVERIFY(chosen);
        const std::size_t before = themes->size();
        const Preferences untouched = view->settings().draft;
        chosen->trigger();
        settle();
        QCOMPARE(button->text(), choice);
        // One choice applies the theme once, or not at all for a setting that has no preview.
        QCOMPARE(themes->size() - before, std::size_t(previews ? 1 : 0));
        if (choice == current)
            QCOMPARE(view->settings().draft, untouched);
        emit menu->aboutToShow();
        for (QAction* action : menu->actions())
            QCOMPARE(action->isChecked(), action->text() == choice);
        // A choice reaches only the draft. The file appears with a save.
        QVERIFY(!std::filesystem::exists(scratch->preferences()));

        // A click after the window closed does nothing.
        QPointer<QAction> late(menu->actions().front());
        QPointer<QMenu> kept(menu);
        modal::close(view);
        settle();
        if (late)
            late->trigger();
    }

    void both_automatics_read_alike()
    {
        SettingsWindow* view = open(Page::Editor);
        QCOMPARE(find<QPushButton>(*view, "page-size")->text(), QStringLiteral("Automatyczny"));
        // The Appearance body is built on its first showing.
        QVERIFY(!view->findChild<QMenu*>(QStringLiteral("theme-mode-menu")));
        QMenu* menu = nullptr;
        view->select_page(Page::Appearance);
        menu = find<QMenu>(*view, "theme-mode-menu");
        emit menu->aboutToShow();
        // The last theme choice uses the same word as the page size above.
        QCOMPARE(menu->actions().back()->text(), QStringLiteral("Automatyczny"));
    }

    void appearance_switch()
    {
        // Not changed by anything below. It stands for a setting that a preview and a save must
        // carry through, so it is put in the file as well as in the owner.
        w->preferences.liquid_glass = true;
        QVERIFY(w->preferences.save(scratch->preferences()));
        SettingsWindow* view = open(Page::Appearance);
        auto* toggle = find<QAbstractButton>(*view, "startup-sidebar");
        // The switch concerns the next start. The sidebar of the running window must stay as it
        // is.
        const bool shown = w->sidebar.visible;
        QTest::mouseClick(toggle, Qt::LeftButton);
        settle();
        // The setting starts as true, so the first click turns it off and the second one back on.
        QVERIFY(!view->settings().draft.show_sidebar);
        QVERIFY(!toggle->isChecked());
        QTest::mouseClick(toggle, Qt::LeftButton);
        settle();
        QVERIFY(view->settings().draft.show_sidebar);
        QCOMPARE(w->sidebar.visible, shown);
        auto* menu = find<QMenu>(*view, "theme-mode-menu");
        emit menu->aboutToShow();
        menu->actions().front()->trigger();
        // A preview passes on the complete preferences with only the theme changed, so the glass
        // setting is still in it.
        QVERIFY(themes->back().liquid_glass);
        view->save();
        QVERIFY(Preferences::load(scratch->preferences()).value().liquid_glass);
    }

    void editor_stepper_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<QString>("shown");
        // The size runs from 12 to 24 in steps of one. At either end another click changes
        // nothing.
        QTest::newRow("24 and +") << 24 << QStringList { "font-size-1" } << "24 px";
        QTest::newRow("12 and −") << 12 << QStringList { "font-size-0" } << "12 px";
        // 16 + 3 = 19: each click builds on the one before.
        QTest::newRow("16 and + three times") << 16 << QStringList { "font-size-1", "font-size-1", "font-size-1" }
                                              << "19 px";
        QTest::newRow("− then +") << 16 << QStringList { "font-size-0", "font-size-1" } << "16 px";
    }
    void editor_stepper()
    {
        QFETCH(int, start);
        QFETCH(QStringList, clicks);
        QFETCH(QString, shown);
        w->preferences.note_font_size = std::uint8_t(start);
        SettingsWindow* view = open(Page::Editor);
        // A real minus sign, U+2212, and not the hyphen from the keyboard. Button 0 lowers the
        // size and button 1 raises it.
        QCOMPARE(find<QPushButton>(*view, "font-size-0")->text(), QStringLiteral("\u2212"));
        for (const QString& id : clicks) {
            auto* button = find<QPushButton>(*view, id);
            // The buttons stay enabled at the ends of the range too, where a click is simply
            // without effect.
            QVERIFY(button->isEnabled());
            QTest::mouseClick(button, Qt::LeftButton);
            settle();
        }
        QCOMPARE(find<QLabel>(*view, "settings-font-size")->text(), shown);
    }

    void editor_page_rows_and_mode()
    {
        w->preferences.editor_mode = preferences::EditorMode::Visual;
        SettingsWindow* view = open(Page::Editor);
        QStringList described;
        // Collects the labels of only those rows that carry a description, in page order. The
        // Editor page has two.
        for (QWidget* row : shown_page(*view)->findChildren<QWidget*>(QStringLiteral("settings-row")))
            if (row->findChild<QLabel*>(QStringLiteral("settings-row-description")))
                described << row->findChild<QLabel*>(QStringLiteral("settings-row-label"))->text();
        QCOMPARE(described,
            (QStringList { "Automatyczne rozwiązywanie konfliktów", "Kompresja nowych obrazów" }));
        QWidget* picker = find(*view, "default-mode");
        // The segments are named by position: 0 is Visual, chosen above, and 1 is Split.
        auto* split = picker->findChild<QAbstractButton*>(QStringLiteral("1"));
        QVERIFY(picker->findChild<QAbstractButton*>(QStringLiteral("0"))->isChecked());
        QTest::mouseClick(split, Qt::LeftButton);
        settle();
        QCOMPARE(view->settings().draft.editor_mode, preferences::EditorMode::Split);
        QVERIFY(split->isChecked());
        // The picker changes the draft alone.
        QVERIFY(!std::filesystem::exists(scratch->preferences()));
    }

    void refreshes_are_coalesced()
    {
        SettingsWindow* view = open(Page::Appearance);
        // Lets refreshes left over from the opening finish, so they are not counted below.
        settle();
        auto* menu = find<QMenu>(*view, "accent-menu");
        // A real click this time, since the menu has to be open on screen while the refresh runs.
        find<QPushButton>(*view, "accent")->click();
        QTRY_VERIFY(menu->isVisible());
        const int before = view->refresh_count();
        // All hundred notifications come without a turn of the event loop, so they must end in one
        // refresh.
        for (int i = 0; i < 100; ++i)
            w->notify();
        settle();
        QCOMPARE(view->refresh_count() - before, 1);
        // The refresh must not rebuild or close a menu that the user is looking at.
        QVERIFY(menu->isVisible());
        menu->close();
    }

    void save_and_cancel_close_the_window()
    {
        SettingsWindow* view = open(Page::Appearance);
        view->settings().draft.theme = preferences::ThemePreference::Light;
        QTest::mouseClick(find<QPushButton>(*view, "save-settings"), Qt::LeftButton);
        settle();
        QVERIFY(!shown_settings());
        // Read from the file, so the draft got there and did not just close with the window.
        QCOMPARE(Preferences::load(scratch->preferences()).value().theme, preferences::ThemePreference::Light);

        // A failure stays on every page.
        Scratch::write(scratch->preferences(), "{ not json");
        view = open(Page::Editor);
        view->save();
        settle();
        auto* error = find<QLabel>(*view, "settings-error");
        QVERIFY(error->isVisible());
        QVERIFY(error->text().startsWith(QStringLiteral("Nie udało się zapisać ustawień: ")));
        // The error belongs to the window and not to the page on which the save failed, so
        // changing pages keeps it in view.
        view->select_page(Page::Appearance);
        settle();
        QVERIFY(error->isVisible());
        // A failed save does not hold the window: it can still be cancelled.
        QTest::mouseClick(find<QPushButton>(*view, "cancel-settings"), Qt::LeftButton);
        settle();
        QVERIFY(!shown_settings());
    }
};

// Adds these tests to the same program as the entity's tests, again at program start.
view::settings::testing::Registered<SettingsWindowTest> settings_window_test_registration;

} // namespace

#include "window_test.moc"
