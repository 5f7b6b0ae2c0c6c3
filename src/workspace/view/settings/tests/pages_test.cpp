// The pages of the settings window offscreen, driven by object name: the
// rows of each page, the switches, menus and buttons editing only the
// draft, the Profile page's name and avatars, and the reset's
// confirmation with a fake prompt.
#include "fixture.h"
#include "register.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/modal/confirm.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/view/settings/settings_window.h"

#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace tavrik_desktop::workspace::view::settings;
using preferences::Preferences;

namespace {

// A sync view that is busy when told.
class PageBusyView final : public EmbeddedView {
public:
    // Hands out the address of a member, so the view keeps ownership and must outlive every use of
    // the pointer.
    QWidget* widget() override { return &m_widget; }
    bool busy() const override { return running; }
    void retarget(const std::optional<std::filesystem::path>&) override {}
    // Set directly by the tests. No signal goes with it, so the window learns of a change only by
    // asking busy() again.
    bool running = false;

private:
    QWidget m_widget;
};

// Keeps each question until the test answers it.
class HeldPrompter final : public modal::Prompter {
public:
    // Stores the callback instead of calling it, so the code under test meets a prompt that stays
    // open. There is one slot: a second question before the answer would overwrite the first
    // callback.
    void ask(QWidget*, const modal::Question& question, const QString& cancel,
        std::function<void(std::optional<int>)> answered) override
    {
        asked.push_back(question);
        cancels.push_back(cancel);
        pending = std::move(answered);
    }
    // Needs a question that is still unanswered, since calling an empty std::function throws. In
    // the reset tests, 0 stands for cancelling and 1 for the confirming button.
    void answer(std::optional<int> choice)
    {
        auto reply = std::move(pending);
        // A moved-from function is in an unspecified state, so it is emptied explicitly. This
        // comes before the call, because a reply that asks another question must find the slot
        // free and keep its new callback.
        pending = nullptr;
        reply(choice);
    }
    // Never cleared, so its size is the number of prompts since the test began. The tests compare
    // it after each click to see whether a new one appeared.
    std::vector<modal::Question> asked;
    std::vector<QString> cancels;
    std::function<void(std::optional<int>)> pending;
};

// findChild also descends into windows that are parented to `top`, so the check on window() makes
// sure the view is reported for the top-level window it really sits in. A window that is closed
// but not yet deleted is invisible and does not count.
SettingsWindow* page_settings_shown()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* view = top->findChild<SettingsWindow*>(); view && view->window() == top && top->isVisible())
            return view;
    return nullptr;
}

// The letter an initials picture shows under `root`.
QString letter_in(const QWidget& root)
{
    // The picture is recognised by a property declared in its class, so the test needs no
    // knowledge of that class. The first match among the descendants wins, `root` itself is not
    // looked at, and an empty string means no picture was found.
    for (QWidget* child : root.findChildren<QWidget*>())
        if (child->metaObject()->indexOfProperty("letter") >= 0)
            return child->property("letter").toString();
    return {};
}

// Qt Test calls init() before and cleanup() after every test function and every data row, so the
// members below are built anew each time. Tests reach the widgets by object name, and a renamed
// object breaks them at run time, not at compile time.
class SettingsPagesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    // Shared with the workspace that main_window() makes, so the tests can read counters such as
    // reminders_started and run the deferred steps themselves.
    std::shared_ptr<Fakes> fakes;
    // Stands in for the main window: the settings are opened on it, and the prompter is set on it.
    std::unique_ptr<QWidget> owner;
    std::unique_ptr<Workspace> w;
    std::shared_ptr<HeldPrompter> prompter;
    // Borrowed. The sync_view factories in the tests set it just before they give the view away,
    // so use it only while the settings window is open.
    PageBusyView* sync = nullptr;
    int openings = 0;
    int restarts = 0;

    // Opening may take some turns of the event loop, so this polls for a visible window, up to 400
    // times 5 ms, about two seconds. The callers dereference the result at once, so a failure ends
    // the whole program instead of returning null.
    SettingsWindow* open(Page page)
    {
        view::settings::open_settings_page(*w, page, *owner);
        for (int i = 0; i < 400 && !page_settings_shown(); ++i)
            QTest::qWait(5);
        if (!page_settings_shown())
            qFatal("the settings window did not open");
        return page_settings_shown();
    }
    // Returns null when nothing matches, and most callers dereference without a check. The warning
    // then names the missing object before the crash. Only descendants are searched, not `root`
    // itself.
    template<typename T = QWidget>
    static T* find(QWidget& root, const QString& name)
    {
        T* found = root.findChild<T*>(name);
        if (!found)
            qWarning("no %s", qPrintable(name));
        return found;
    }
    // The scroll area is named after the number of the enum value, so reordering Page changes the
    // names on both sides together. There is no null check: the area must already exist.
    static QWidget* body(SettingsWindow& view, Page page)
    {
        return view.findChild<QScrollArea*>(QStringLiteral("settings-content-%1").arg(int(page)))->widget();
    }
    // Counts rows at any depth and hidden ones too, so a row that is merely invisible still adds
    // to the number.
    static int rows_of(SettingsWindow& view, Page page)
    {
        return int(body(view, page)->findChildren<QFrame*>(QStringLiteral("settings-row")).size());
    }
    // Lets queued calls and short timers run, then handles what they posted in turn. Checks on
    // anything the window does later than the click itself need this first.
    void settle()
    {
        QTest::qWait(1);
        QCoreApplication::processEvents();
    }

private slots:
    // The order matters: the paths are set in the fakes before the workspace is made from them,
    // and the ports, the prompter and the hooks are replaced before a test can open the settings.
    void init()
    {
        locale::set(false);
        reset_finish_for_tests();
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        fakes->preferences_path = scratch->preferences();
        fakes->system_locale = QStringLiteral("pl_PL");
        owner = std::make_unique<QWidget>();
        owner->resize(1200, 900);
        owner->show();
        w = main_window(fakes);
        // Memory and file start from the same defaults, so any later difference between them comes
        // from the test.
        w->preferences = Preferences {};
        QVERIFY(w->preferences.save(scratch->preferences()));
        // Set again after the workspace is made, so that the Polish labels compared below hold
        // whatever that step did to the locale.
        locale::set(false);
        restarts = 0;
        // Counts instead of restarting, which would end the test program.
        w->wiring().ports.restart_application = [this] { ++restarts; };
        prompter = std::make_shared<HeldPrompter>();
        modal::set_prompter(*owner, prompter);
        openings = 0;
        // These hooks are reached through functions that return references, so they outlast the
        // test object's setup and cleanup() has to put them back.
        notification_settings_opener() = [this] { ++openings; };
        notification_settings_available() = [] { return true; };
    }
    // The settings window goes first and gets time to finish closing, because it was opened on the
    // workspace and the owner. Those two are destroyed after it.
    void cleanup()
    {
        // A failed check returns from the test function early, so the window can still be open
        // here.
        if (SettingsWindow* view = page_settings_shown())
            modal::close(view);
        settle();
        // The factories capture members and even locals of a test by reference, so they must not
        // be callable once the test has returned.
        embedded_sources() = EmbeddedSources();
        notification_settings_opener() = open_system_notification_settings;
        notification_settings_available() = [] { return notification_settings_program().has_value(); };
        w.reset();
        owner.reset();
        locale::set(false);
        reset_finish_for_tests();
    }

    // Each page is selected before its rows are counted, since content may be made only when the
    // page first shows. Sync and MCP have no rows because init() and cleanup() leave no embedded
    // source set.
    void page_bodies()
    {
        SettingsWindow* view = open(Page::Language);
        const std::vector<std::pair<Page, int>> rows = { { Page::Language, 1 }, { Page::Editor, 8 },
            { Page::Tasks, 2 }, { Page::Notifications, 3 }, { Page::About, 1 }, { Page::DangerZone, 1 },
            { Page::Profile, 1 }, { Page::Sync, 0 }, { Page::Mcp, 0 } };
        for (const auto& [page, count] : rows) {
            view->select_page(page);
            settle();
            QCOMPARE(rows_of(*view, page), count);
        }
        // Without a sync source the Sync page is the text alone.
        view->select_page(Page::Sync);
        settle();
        QWidget* sync_page = body(*view, Page::Sync);
        const auto labels = sync_page->findChildren<QLabel*>();
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.front()->text(), QStringLiteral("Synchronizacja jest niedostępna."));
        QVERIFY(labels.front()->isVisible());
        // Unlike Sync, the MCP page shows no text in place of a missing panel: it has no label at
        // all.
        QCOMPARE(body(*view, Page::Mcp)->findChildren<QLabel*>().size(), 0);
        QCOMPARE(find<QLabel>(*view, "settings-version")->text(), QStringLiteral("0.1.1"));
        QCOMPARE(find<QPushButton>(*view, "reset-preferences")->text(), QStringLiteral("Resetuj"));
        QCOMPARE(find<QPushButton>(*view, "system-notifications")->text(), QStringLiteral("Otwórz"));
    }

    // The MCP panel is made when its page first shows, once, and not for a
    // window opened on another page; one opened on it shows it at once.
    void the_mcp_panel_is_made_for_its_page()
    {
        // Counts the factory calls over both windows of this test: 0 on the Profile page, 1 after
        // MCP is selected, still 1 after coming back to it, and 2 once a second window opens.
        int made = 0;
        PageBusyView* panel = nullptr;
        embedded_sources().ai_panel = [&made, &panel](Workspace&) {
            ++made;
            auto view = std::make_unique<PageBusyView>();
            // The raw pointer is taken before ownership moves away. It refers to the latest panel
            // only, so after the second window opens it no longer means the first one.
            panel = view.get();
            return std::unique_ptr<EmbeddedView>(std::move(view));
        };
        SettingsWindow* view = open(Page::Profile);
        settle();
        QCOMPARE(made, 0);
        QVERIFY(!view->settings().ai_panel);
        view->select_page(Page::Mcp);
        settle();
        QCOMPARE(made, 1);
        QVERIFY(body(*view, Page::Mcp)->isAncestorOf(panel->widget()));
        QVERIFY(panel->widget()->isVisible());
        view->select_page(Page::Editor);
        view->select_page(Page::Mcp);
        settle();
        QCOMPARE(made, 1);
        // The panel's news reach the window.
        const int refreshes = view->refresh_count();
        emit panel->changed();
        settle();
        QCOMPARE(view->refresh_count(), refreshes + 1);
        modal::close(view);
        settle();

        // No page is selected here: opening on the page must be enough to make the panel and show
        // it.
        view = open(Page::Mcp);
        settle();
        QCOMPARE(made, 2);
        QVERIFY(panel->widget()->isVisible());
    }

    // The locale is switched before the window is made, so its texts are English from the start.
    // The first avatar's "Builder" is the "Majsterkowicz" of the Polish avatar test. cleanup()
    // switches back.
    void english_pages()
    {
        locale::set(true);
        SettingsWindow* view = open(Page::About);
        QCOMPARE(find<QLabel>(*view, "settings-version")->text(), QStringLiteral("0.1.1"));
        view->select_page(Page::Profile);
        settle();
        QCOMPARE(find<QPushButton>(*view, "profile-avatar-1")->toolTip(), QStringLiteral("Builder"));
        view->select_page(Page::Tasks);
        settle();
        QCOMPARE(find<QPushButton>(*view, "task-mode")->text(), QStringLiteral("Advanced"));
    }

    void switches_data()
    {
        // The page travels as an int, a type Qt Test can store in a column without registration,
        // and is cast back in the test.
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("id");
        QTest::newRow("task hint") << int(Page::Tasks) << "task-add-hint";
        QTest::newRow("reminders") << int(Page::Notifications) << "deadline-reminders";
    }
    // Two clicks must bring the draft back to an equal value, which shows that a switch changes
    // nothing but its own setting. A third click leaves a real change for the cancel to throw
    // away.
    void switches()
    {
        QFETCH(int, page);
        QFETCH(QString, id);
        // Read from the file rather than from the workspace, so the check after the cancel
        // compares what is on disk.
        const Preferences stored = Preferences::load(scratch->preferences()).value();
        SettingsWindow* view = open(Page(page));
        const Preferences draft = view->settings().draft;
        auto* toggle = find<QAbstractButton>(*view, id);
        const bool was = toggle->isChecked();
        QTest::mouseClick(toggle, Qt::LeftButton);
        settle();
        QVERIFY(view->settings().draft != draft);
        QCOMPARE(toggle->isChecked(), !was);
        QTest::mouseClick(toggle, Qt::LeftButton);
        settle();
        QCOMPARE(view->settings().draft, draft);

        // One click, then cancel: the stored value stays.
        QTest::mouseClick(toggle, Qt::LeftButton);
        settle();
        QTest::mouseClick(find<QPushButton>(*view, "cancel-settings"), Qt::LeftButton);
        settle();
        QVERIFY(!page_settings_shown());
        QCOMPARE(Preferences::load(scratch->preferences()).value(), stored);
        // Both settings are checked in every row, so a switch wired to the wrong one would be
        // noticed too.
        QCOMPARE(w->preferences.task_add_hint, stored.task_add_hint);
        QCOMPARE(w->preferences.notifications, stored.notifications);
    }

    // The defaults have reminders off, so one click turns them on in the draft. The start counter
    // must stay the same after the click and rise by one only after the save.
    void reminders_take_effect_when_saved()
    {
        SettingsWindow* view = open(Page::Notifications);
        const int started = fakes->reminders_started;
        QTest::mouseClick(find<QAbstractButton>(*view, "deadline-reminders"), Qt::LeftButton);
        settle();
        QCOMPARE(fakes->reminders_started, started);
        view->save();
        settle();
        QVERIFY(Preferences::load(scratch->preferences()).value().notifications);
        QCOMPARE(fakes->reminders_started, started + 1);
    }

    void the_system_settings_button()
    {
        SettingsWindow* view = open(Page::Notifications);
        const Preferences draft = view->settings().draft;
        QTest::mouseClick(find<QPushButton>(*view, "system-notifications"), Qt::LeftButton);
        settle();
        // The opener from init() is what ran. The click is an action, not a setting, so the draft
        // stays equal and the window stays open.
        QCOMPARE(openings, 1);
        QCOMPARE(view->settings().draft, draft);
        QCOMPARE(page_settings_shown(), view);
    }

    void the_language_changes_only_when_saved()
    {
        SettingsWindow* view = open(Page::Language);
        auto* menu = find<QMenu>(*view, "interface-language-menu");
        // The menu is never popped up. The signal is sent by hand, so that anything filling the
        // menu as it opens has run before the actions are read.
        emit menu->aboutToShow();
        QCOMPARE(menu->actions().size(), 2);
        QCOMPARE(menu->actions().back()->text(), QStringLiteral("English"));
        menu->actions().back()->trigger();
        settle();
        QCOMPARE(view->settings().draft.language, preferences::Language::English);
        QCOMPARE(find<QPushButton>(*view, "interface-language")->text(), QStringLiteral("English"));
        // The chosen language shows on its own button already, while the rest of the window keeps
        // the current locale until the save.
        QCOMPARE(find<QPushButton>(*view, "save-settings")->text(), QStringLiteral("Zapisz ustawienia"));
        QCOMPARE(find<QPushButton>(*view, "cancel-settings")->text(), QStringLiteral("Anuluj"));
        // The Polish text is the lookup key: it comes back unchanged while Polish is active and
        // becomes "Language" after the save.
        QCOMPARE(std::string(locale::tr("Język")), std::string("Język"));
        view->save();
        settle();
        QCOMPARE(std::string(locale::tr("Język")), std::string("Language"));
    }

    void the_toast_corner_menu()
    {
        SettingsWindow* view = open(Page::Notifications);
        auto* menu = find<QMenu>(*view, "toast-position-menu");
        emit menu->aboutToShow();
        QStringList labels;
        for (QAction* action : menu->actions())
            labels << action->text();
        // The order is checked first because the next step picks by position: index 3 is "Prawy
        // górny róg", which must give TopRight.
        QCOMPARE(labels, (QStringList { "Lewy dolny róg", "Prawy dolny róg", "Lewy górny róg", "Prawy górny róg" }));
        menu->actions().at(3)->trigger();
        settle();
        QCOMPARE(view->settings().draft.toast_position, preferences::ToastPosition::TopRight);
        // The workspace still has the default corner, as nothing was saved.
        QCOMPARE(w->preferences.toast_position, preferences::ToastPosition::BottomLeft);
    }

    void the_profile_name()
    {
        SettingsWindow* view = open(Page::Profile);
        Settings& s = view->settings();
        // An unset name is different from an empty one: the field then shows the default name, and
        // the draft has no value.
        QVERIFY(!s.draft.profile_name);
        auto* edit = find<QLineEdit>(*view, "profile-name-input");
        QCOMPARE(edit->text(), QString::fromStdString(s.default_name));
        QCOMPARE(edit->parentWidget()->width(), 240);
        QCOMPARE(edit->placeholderText(), QStringLiteral("Imię"));
        // Derives the expected letter as the trimmed name's first character in upper case, so "
        // ola" would give "O". The default name can differ between machines, and an empty one
        // falls back to "N".
        const QString first = QString::fromStdString(s.default_name).trimmed().left(1).toUpper();
        auto* initials = find<QPushButton>(*view, "profile-avatar-0");
        QCOMPARE(letter_in(*initials), first.isEmpty() ? QStringLiteral("N") : first);

        edit->clear();
        // Real key events are sent, so the field reacts as it does to a user, which setting the
        // text from code would not fully show.
        QTest::keyClicks(edit, QStringLiteral("zosia"));
        settle();
        QCOMPARE(letter_in(*initials), QStringLiteral("Z"));
        // The page list's profile row follows too.
        QWidget* row = find(*view, "Twój profil");
        QCOMPARE(letter_in(*row), QStringLiteral("Z"));
        QVERIFY(row->findChild<QLabel*>(QStringLiteral("category-label"))->text().startsWith(QStringLiteral("zosia")));
        // Typing updates the pictures and the label, but the draft's name stays unset at this
        // point.
        QVERIFY(!s.draft.profile_name);

        // Leaving the page and coming back keeps the typed text.
        view->select_page(Page::About);
        view->select_page(Page::Profile);
        settle();
        // The same field pointer is used after the page change, so the page must be kept and not
        // built again.
        QCOMPARE(edit->text(), QStringLiteral("zosia"));
        QTest::mouseClick(find<QPushButton>(*view, "cancel-settings"), Qt::LeftButton);
        settle();
        QVERIFY(!Preferences::load(scratch->preferences()).value().profile_name);
        QVERIFY(!w->preferences.profile_name);
    }

    void the_avatar_picker()
    {
        SettingsWindow* view = open(Page::Profile);
        Settings& s = view->settings();
        QWidget* picker = find(*view, "settings-avatar-picker");
        std::vector<QPushButton*> buttons;
        for (int i = 0; i < 9; ++i)
            buttons.push_back(find<QPushButton>(*picker, QStringLiteral("profile-avatar-%1").arg(i)));
        // Three rows of three, in order.
        for (int i = 0; i < 9; ++i) {
            QCOMPARE(buttons[i]->size(), QSize(78, 78));
            // The first column has no left neighbour in its row, so i = 3 is compared only with
            // button 0 above it, while i = 5 is compared with 4 and with 2.
            if (i % 3)
                QCOMPARE(buttons[i]->y(), buttons[i - 1]->y());
            if (i % 3)
                QVERIFY(buttons[i]->x() > buttons[i - 1]->x());
            if (i >= 3)
                QVERIFY(buttons[i]->y() > buttons[i - 3]->y());
        }
        QCOMPARE(buttons[0]->toolTip(), QStringLiteral("Inicjał"));
        QCOMPARE(buttons[1]->toolTip(), QStringLiteral("Majsterkowicz"));
        QCOMPARE(buttons[8]->toolTip(), QStringLiteral("Vloger"));
        // isVisible() is true only if all ancestors are shown as well, so this answers correctly
        // only while the Profile page is the current one.
        auto badge_shown = [](QPushButton* button) {
            return button->findChild<QLabel*>(QStringLiteral("profile-avatar-badge"))->isVisible();
        };
        QVERIFY(badge_shown(buttons[0]));
        QVERIFY(buttons[0]->property("chosen").toBool());

        // Works while busy too.
        embedded_sources().sync_view = [this](Workspace&) {
            auto made = std::make_unique<PageBusyView>();
            sync = made.get();
            return std::unique_ptr<EmbeddedView>(std::move(made));
        };
        // Selecting the page is what makes the sync view. The next line uses the pointer without
        // waiting, so the factory must have run by the time this returns.
        view->select_page(Page::Sync);
        sync->running = true;
        view->select_page(Page::Profile);
        settle();
        // Guards the test itself: without a busy window the click below would prove nothing about
        // being busy.
        QVERIFY(s.busy());
        QTest::mouseClick(buttons[2], Qt::LeftButton);
        settle();
        QCOMPARE(s.draft.avatar, profile::Avatar::Saw);
        for (int i = 0; i < 9; ++i) {
            // Exactly one button may be marked, so the badge must leave button 0 when button 2 is
            // chosen.
            QCOMPARE(badge_shown(buttons[i]), i == 2);
            QCOMPARE(buttons[i]->property("chosen").toBool(), i == 2);
        }
        // A click on the avatar already chosen must change nothing and not even refresh the
        // window.
        const int refreshes = view->refresh_count();
        QTest::mouseClick(buttons[2], Qt::LeftButton);
        settle();
        QCOMPARE(s.draft.avatar, profile::Avatar::Saw);
        QCOMPARE(view->refresh_count(), refreshes);

        // The view is idle again before the cancel, so closing is tested apart from being busy.
        sync->running = false;
        QTest::mouseClick(find<QPushButton>(*view, "cancel-settings"), Qt::LeftButton);
        settle();
        QVERIFY(!page_settings_shown());
        QCOMPARE(Preferences::load(scratch->preferences()).value().avatar, profile::Avatar::Initials);
        QCOMPARE(w->preferences.avatar, profile::Avatar::Initials);
    }

    // Four clicks on one window, in an order that matters: the first three must leave the window
    // open and write nothing, because the last one needs it for the real reset.
    void the_reset_confirmation()
    {
        SettingsWindow* view = open(Page::DangerZone);
        auto* button = find<QPushButton>(*view, "reset-preferences");
        // The reset leaves its mark as a file beside the preferences file, so its existence tells
        // whether a reset was recorded.
        const auto marker = scratch->preferences().parent_path() / "reset-pending";

        // "Anuluj": nothing, the window stays.
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
        QCOMPARE(prompter->asked.size(), std::size_t(1));
        QCOMPARE(prompter->asked.front(), modal::prompts::reset());
        QCOMPARE(prompter->asked.front().message, QStringLiteral("Zresetować Tavrik?"));
        QCOMPARE(prompter->asked.front().label, QStringLiteral("Resetuj"));
        QCOMPARE(prompter->cancels.front(), QStringLiteral("Anuluj"));
        // A prompt already open: nothing more is asked.
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
        QCOMPARE(prompter->asked.size(), std::size_t(1));
        prompter->answer(0);
        settle();
        QCOMPARE(page_settings_shown(), view);
        QVERIFY(!std::filesystem::exists(marker));

        // The owner window gone by the answer: the reason in the window,
        // which stays; nothing is reset.
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
        QCOMPARE(prompter->asked.size(), std::size_t(2));
        // Turns null if the window is deleted, so the check fails cleanly before `view` is used
        // again.
        QPointer<SettingsWindow> kept(view);
        // A hidden owner counts as gone here, which is enough to get the "window not found" error
        // without destroying it.
        owner->hide();
        prompter->answer(1);
        settle();
        QVERIFY(kept);
        QCOMPARE(view->settings().error, std::optional<std::string>("window not found"));
        owner->show();
        settle();
        QVERIFY(kept);
        // Runs every step still waiting, so that a reset queued by mistake would show up in the
        // two checks below.
        while (fakes->run_deferred()) {}
        QVERIFY(!std::filesystem::exists(marker));
        QCOMPARE(restarts, 0);
        view->settings().error.reset();

        // "Resetuj": the window closes, then the owner resets.
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
        QCOMPARE(prompter->asked.size(), std::size_t(3));
        prompter->answer(1);
        // Checked before any event runs: the window is gone as soon as the answer is given, but
        // the restart must wait for later steps.
        QVERIFY(!page_settings_shown());
        QCOMPARE(restarts, 0);
        settle();
        while (fakes->run_deferred()) {}
        QCOMPARE(Scratch::read(marker), std::string("true"));
        QCOMPARE(restarts, 1);
    }

    // Covers two separate states. A busy view inside the settings stops the click before any
    // prompt, while the owner's own sync run lets the prompt through and refuses only after the
    // answer.
    void no_reset_while_busy_or_syncing()
    {
        embedded_sources().sync_view = [this](Workspace&) {
            auto made = std::make_unique<PageBusyView>();
            sync = made.get();
            return std::unique_ptr<EmbeddedView>(std::move(made));
        };
        SettingsWindow* view = open(Page::Sync);
        sync->running = true;
        view->select_page(Page::DangerZone);
        settle();
        QTest::mouseClick(find<QPushButton>(*view, "reset-preferences"), Qt::LeftButton);
        settle();
        QVERIFY(prompter->asked.empty());
        sync->running = false;

        // A sync run of the owner: the window closes, the owner says why.
        w->sync_running = true;
        // The embedded view is idle by now, so the prompt is asked and can be answered.
        QTest::mouseClick(find<QPushButton>(*view, "reset-preferences"), Qt::LeftButton);
        settle();
        prompter->answer(1);
        settle();
        QVERIFY(!page_settings_shown());
        QCOMPARE(w->error, std::optional<std::string>("Poczekaj na zakończenie synchronizacji."));
        QVERIFY(!std::filesystem::exists(scratch->preferences().parent_path() / "reset-pending"));
        QCOMPARE(restarts, 0);
        w->sync_running = false;
    }
};

// Its constructor runs before main and adds a factory to the list. The test object itself is made
// only when that factory is called.
view::settings::testing::Registered<SettingsPagesTest> settings_pages_test_registration;

} // namespace

#include "pages_test.moc"
