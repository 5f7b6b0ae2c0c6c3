// The wizard's frame and pages under the offscreen platform.
#include "tavrik_desktop/workspace/onboarding/view/wizard_view.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/onboarding/wizard.h"
#include "tavrik_desktop/workspace/text_input.h"

#include "tavrik_desktop/components/element_id.h"
#include "tavrik_desktop/workspace/setup/path_picker.h"

#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"

#include "fixture.h"

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

namespace tavrik_desktop::workspace::onboarding::view {

using testing::Fakes;
using testing::Scratch;

namespace {

// Everything a test needs, held for its whole length. Members are destroyed in reverse order, so
// the view goes first, then the wizard it was built on, then the workspace, and the scratch
// directory last. Keep that order when adding fields.
struct Run {
    Scratch scratch;
    std::shared_ptr<Fakes> fakes = std::make_shared<Fakes>();
    std::unique_ptr<Workspace> workspace;
    WizardSlot wizard;
    std::unique_ptr<QWidget> view;

    // The paths and the locale go into the fakes before the window is built from them; the wizard
    // then needs that workspace, and the view needs the wizard. The Polish default is why most
    // tests compare Polish texts.
    explicit Run(QString locale = QStringLiteral("pl_PL"))
    {
        fakes->preferences_path = scratch.preferences();
        fakes->documents = scratch.root() / "Documents";
        fakes->system_locale = locale;
        workspace = testing::main_window(fakes);
        wizard = Wizard::start(scratch.preferences(), true, workspace.get(), workspace->preferences);
        view.reset(wizard_view(*wizard));
        view->resize(880, 560);
        view->show();
    }
    Wizard& w() { return *wizard; }
    // Searches the whole view. Names such as "back" and "setup-next" are used on several pages,
    // and two pages exist during a slide, so controls on a page are better looked up through
    // on_page.
    template<typename T = QWidget>
    T* find(const QString& name) const
    {
        return view->findChild<T*>(name);
    }
    // The page whose column is the current step's.
    QWidget* page(Step step) const { return find(QStringLiteral("wizard-page-%1").arg(index_of(step))); }
    // Null means that either the page or the named child of type T is absent. A test that needs
    // the difference checks page(step) as well.
    template<typename T = QWidget>
    T* on_page(Step step, const QString& name) const
    {
        QWidget* p = page(step);
        return p ? p->findChild<T*>(name) : nullptr;
    }
    // Queued events run first, so that what they change is already in place when the view is
    // rendered. Tests call this after a click or notify() and before they read widgets.
    void settle()
    {
        QCoreApplication::processEvents();
        render_now(view.get());
    }
};

// Keeps every question; the test answers it when it likes.
struct Picker final : setup::PathPicker {
    struct Asked {
        setup::PathRequest request;
        std::function<void(setup::PathAnswer)> answer;
    };
    // Answered questions stay in the list and only lose their callback, so its size counts every
    // ask since the picker was made.
    std::vector<Asked> asked;

    // Returns without answering, which leaves the wizard in its waiting state until the test calls
    // answer().
    void ask(QWidget&, const setup::PathRequest& request, std::function<void(setup::PathAnswer)> answer) override
    {
        asked.push_back({ request, std::move(answer) });
    }
    // Answers the latest question, so at least one must have been asked. The callback is moved out
    // and its slot nulled before the call, so it can ask again and grow the vector without
    // destroying itself. A second answer to the same question would throw std::bad_function_call.
    void answer(setup::PathAnswer answer) { std::exchange(asked.back().answer, nullptr)(std::move(answer)); }
    void choose(std::filesystem::path path)
    {
        answer(setup::PathAnswer { setup::PathAnswer::Paths { { std::move(path) } } });
    }
};

// Installs a fake picker for one test.
struct FakePicker {
    // The tests declare this before their Run, so it is destroyed after it and the picker stays
    // installed for as long as the view exists.
    std::shared_ptr<Picker> picker = std::make_shared<Picker>();
    FakePicker() { setup::set_path_picker(picker); }
    ~FakePicker() { setup::set_path_picker(nullptr); }
    Picker* operator->() const { return picker.get(); }
};

// Goes through ElementId, as a name spelt out here would have to follow its format by hand.
QString avatar_id(std::size_t i)
{
    return components::ElementId("onboarding-avatar", std::uint64_t(i)).object_name();
}

// Expects a page that exists and has a title label; neither pointer is checked.
QString title_of(QWidget* page)
{
    return page->findChild<QLabel*>(QStringLiteral("wizard-title"))->text();
}

} // namespace

// QtTest runs the private slots as tests. A slot ending in "_data" is no test of its own but fills
// the table for the slot with the same stem, which then runs once per row. Each test builds a
// fresh Run, so no wizard state passes from one to the next.
class ViewTest : public QObject {
    Q_OBJECT
private slots:
    void welcome_follows_the_systems_language_data()
    {
        // Column names and types have to match the QFETCH lines of the test below, which looks the
        // values up by name.
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("language");
        QTest::newRow("polish") << "pl_PL" << QString::fromUtf8("Witaj w Tavrik") << "Polski";
        QTest::newRow("english") << "en_US" << QString::fromUtf8("Welcome to Tavrik") << "English";
    }
    void welcome_follows_the_systems_language()
    {
        QFETCH(QString, locale);
        QFETCH(QString, title);
        QFETCH(QString, language);
        Run run(locale);
        QWidget* page = run.page(Step::Welcome);
        QVERIFY(page);
        QVERIFY(page->findChild<QScrollArea*>(QStringLiteral("wizard-scroll-0")));
        QCOMPARE(title_of(page), title);
        QCOMPARE(run.on_page<QPushButton>(Step::Welcome, QStringLiteral("setup-language"))->text(), language);
        // "Systemowy" and "Jasny" are object names, not shown texts: the English row finds the
        // tiles under the same names. With nothing saved yet, the system theme is the selected
        // one.
        QCOMPARE(run.on_page<QPushButton>(Step::Welcome, QStringLiteral("Systemowy"))->property("selected").toBool(), true);
        QCOMPARE(run.on_page<QPushButton>(Step::Welcome, QStringLiteral("Jasny"))->property("selected").toBool(), false);
        auto* picture = run.find<QLabel>(QStringLiteral("wizard-illustration"));
        QCOMPARE(picture->size(), QSize(320, 398));
        // The picture is smaller than its label, so the two sizes are checked apart: the label
        // keeps 320 by 398 while the pixmap is a 294 square.
        QCOMPARE(picture->pixmap().size(), QSize(294, 294));
        QVERIFY(run.find(QStringLiteral("wizard-column"))->width() <= 440);
        QCOMPARE(run.find(QStringLiteral("wizard-dots"))->height(), 44);
        // Welcome is the first step, so there is nothing to go back to and the button is not
        // created at all, rather than hidden.
        QVERIFY(!run.on_page(Step::Welcome, QStringLiteral("back")));
    }

    void a_language_item_switches_the_texts_and_the_default_name()
    {
        Run run(QStringLiteral("pl_PL"));
        auto* button = run.on_page<QPushButton>(Step::Welcome, QStringLiteral("setup-language"));
        // The button and these actions are fetched once and read again after the switch, so the
        // page has to update its widgets in place and not rebuild them.
        auto actions = button->findChild<QMenu*>(QStringLiteral("setup-language-menu"))->actions();
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions[0]->text(), QStringLiteral("Polski"));
        QCOMPARE(actions[1]->text(), QStringLiteral("English"));
        QVERIFY(actions[0]->isChecked());
        actions[1]->trigger();
        run.settle();
        QCOMPARE(run.w().preferences.language, preferences::Language::English);
        QVERIFY(locale::is_english());
        // The name was never edited, so it is still the default and changes language with the rest
        // of the texts.
        QCOMPARE(run.w().notebook_input->text(), QStringLiteral("My notes"));
        QCOMPARE(title_of(run.page(Step::Welcome)), QStringLiteral("Welcome to Tavrik"));
        QCOMPARE(button->text(), QStringLiteral("English"));
        QCOMPARE(actions[1]->text(), QStringLiteral("English"));
        // A typed name survives the switch back.
        run.w().notebook_input->set_text(QStringLiteral("My notes "));
        // The trailing space makes "My notes " differ from the English default by one character.
        // That is enough for it to count as typed, so switching to Polish leaves it alone, space
        // included.
        actions[0]->trigger();
        run.settle();
        QCOMPARE(run.w().notebook_input->text(), QStringLiteral("My notes "));
        QCOMPARE(title_of(run.page(Step::Welcome)), QString::fromUtf8("Witaj w Tavrik"));
        // Nothing reaches the disk before "Dalej".
        QVERIFY(!std::filesystem::exists(run.scratch.preferences()));
    }

    void a_tile_applies_its_theme_at_once_and_dalej_saves()
    {
        Run run;
        // Read after Run has built its window, so any theme applied during start-up is left out
        // and the click has to account for exactly one more.
        const int before = run.fakes->theme_applications;
        QTest::mouseClick(run.on_page<QPushButton>(Step::Welcome, QStringLiteral("Ciemny")), Qt::LeftButton);
        run.settle();
        QCOMPARE(run.fakes->theme_applications, before + 1);
        QCOMPARE(run.w().preferences.theme, preferences::ThemePreference::Dark);
        QVERIFY(run.on_page<QPushButton>(Step::Welcome, QStringLiteral("Ciemny"))->property("selected").toBool());
        // Choosing a tile changes the theme in memory only; the file appears with the click on
        // "setup-next" below.
        QVERIFY(!std::filesystem::exists(run.scratch.preferences()));
        QTest::mouseClick(run.on_page<QPushButton>(Step::Welcome, QStringLiteral("setup-next")), Qt::LeftButton);
        run.settle();
        QVERIFY(std::filesystem::exists(run.scratch.preferences()));
        QCOMPARE(run.w().progress.step, Step::Choice);
        QCOMPARE(title_of(run.page(Step::Choice)), QString::fromUtf8("Jak chcesz zacząć?"));
    }

    void a_failed_save_shows_its_text_and_stays()
    {
        Run run;
        // Turns the preferences path itself into a directory with something in it, so no file can
        // be written there or moved over it and the save has to fail.
        std::filesystem::create_directories(run.scratch.preferences() / "x");
        QTest::mouseClick(run.on_page<QPushButton>(Step::Welcome, QStringLiteral("setup-next")), Qt::LeftButton);
        run.settle();
        QCOMPARE(run.w().progress.step, Step::Welcome);
        auto* error = run.on_page<QLabel>(Step::Welcome, QStringLiteral("wizard-error"));
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), QString::fromStdString(*run.w().error));
        // Plain text keeps the label from reading an error message as markup, for example when it
        // holds a path or a name with angle brackets.
        QCOMPARE(error->textFormat(), Qt::PlainText);
    }

    void choice_cards_lead_to_their_steps_and_back_to_welcome()
    {
        Run run;
        run.w().go(Step::Choice);
        run.settle();
        for (const char* id : { "signin", "signup", "offline" })
            QVERIFY(run.on_page(Step::Choice, QString::fromLatin1(id)));
        // The three cards are the only way forward from this step, so there is no primary button.
        QVERIFY(!run.on_page(Step::Choice, QStringLiteral("setup-next")));
        QTest::mouseClick(run.on_page<QPushButton>(Step::Choice, QStringLiteral("offline")), Qt::LeftButton);
        run.settle();
        QCOMPARE(run.w().progress.step, Step::Notebook);
        auto* back = run.on_page<QPushButton>(Step::Notebook, QStringLiteral("back"));
        QVERIFY(back);
        QTest::mouseClick(back, Qt::LeftButton);
        run.settle();
        QCOMPARE(run.w().progress.step, Step::Choice);
        QTest::mouseClick(run.on_page<QPushButton>(Step::Choice, QStringLiteral("back")), Qt::LeftButton);
        run.settle();
        QCOMPARE(run.w().progress.step, Step::Welcome);
    }

    void busy_and_a_browser_sign_in_disable_the_controls()
    {
        Run run;
        // The tests set the wizard's state directly and then call notify(), which is what makes
        // the view take it up.
        run.w().busy = true;
        run.w().notify();
        run.settle();
        QVERIFY(!run.on_page(Step::Welcome, QStringLiteral("setup-next"))->isEnabled());
        // Busy blocks leaving the page, not the theme tiles, which stay usable.
        QVERIFY(run.on_page(Step::Welcome, QStringLiteral("Jasny"))->isEnabled());
        run.w().busy = false;
        // An empty QObject is enough here: the controls depend on whether browser_login is set,
        // not on what it does.
        run.w().browser_login = std::make_unique<QObject>();
        run.w().notify();
        run.settle();
        QVERIFY(!run.on_page(Step::Welcome, QStringLiteral("setup-next"))->isEnabled());
        run.w().browser_login.reset();
        run.w().notify();
        run.settle();
        QVERIFY(run.on_page(Step::Welcome, QStringLiteral("setup-next"))->isEnabled());
        run.w().go(Step::Choice);
        run.settle();
        run.w().busy = true;
        run.w().notify();
        run.settle();
        auto* back = run.on_page<QPushButton>(Step::Choice, QStringLiteral("back"));
        auto* status = run.on_page<QLabel>(Step::Choice, QStringLiteral("wizard-status"));
        QVERIFY(!back->isEnabled());
        QVERIFY(status->isVisible());
        QCOMPARE(status->text(), QString::fromUtf8("Proszę czekać…"));
        QVERIFY(!run.on_page(Step::Choice, QStringLiteral("cancel-browser-login"))->isVisible());
        // Busy is still on, so both states hold at once. The browser text wins over the general
        // waiting text, and the cancel button, hidden while only busy was set, appears and stays
        // enabled.
        run.w().browser_login = std::make_unique<QObject>();
        run.w().notify();
        run.settle();
        QCOMPARE(status->text(), QString::fromUtf8("Dokończ logowanie w przeglądarce."));
        auto* cancel = run.on_page<QPushButton>(Step::Choice, QStringLiteral("cancel-browser-login"));
        QVERIFY(cancel->isVisible() && cancel->isEnabled());
        // The click on cancel clears browser_login only. Busy left on would by itself keep the
        // status visible and the back button disabled, and the checks below would fail.
        run.w().busy = false;
        QTest::mouseClick(cancel, Qt::LeftButton);
        run.settle();
        QVERIFY(!run.w().browser_login);
        QVERIFY(!status->isVisible());
        QVERIFY(back->isEnabled());
    }

    void enter_in_an_input_submits_unless_busy()
    {
        Run run;
        // No notify() is needed, as the input reports to the wizard directly and the view takes no
        // part in this test.
        run.w().busy = true;
        run.w().name_input->press_enter(false);
        QCOMPARE(run.w().progress.step, Step::Welcome);
        run.w().busy = false;
        // With the argument true the step stays put even when nothing is busy; only the call with
        // false submits the page and moves on to Choice.
        run.w().name_input->press_enter(true);
        QCOMPARE(run.w().progress.step, Step::Welcome);
        run.w().name_input->press_enter(false);
        QCOMPARE(run.w().progress.step, Step::Choice);
    }

    // The fake clock moves only when the test advances it, so positions can be compared exactly.
    // The slide is half done at 130 ms, and 130 + 200 = 330 ms lies past its end.
    void the_slide_runs_by_the_clock_and_stops()
    {
        Run run;
        run.settle();
        run.w().go(Step::Choice);
        run.settle();
        QWidget* old_page = run.page(Step::Welcome);
        QWidget* new_page = run.page(Step::Choice);
        QVERIFY(old_page && new_page);
        const int width = run.find(QStringLiteral("wizard-content"))->width();
        // No time has passed yet, so the new page waits one full content width to the right of its
        // place.
        QCOMPARE(new_page->x(), width);
        // The outgoing page lets the mouse through, so a click during the slide cannot press a
        // button on a step that was already left.
        QVERIFY(old_page->testAttribute(Qt::WA_TransparentForMouseEvents));
        // Halfway both pages are half a width to the left.
        run.fakes->clock.advance(std::chrono::milliseconds(130));
        render_now(run.view.get());
        // Both halves are integer divisions that round towards zero, so an odd width such as 441
        // gives -220 and 220.
        QCOMPARE(old_page->x(), -width / 2);
        QCOMPARE(new_page->x(), width / 2);
        const QImage frame = run.view->grab().toImage();
        QCOMPARE(frame.size(), QSize(880, 560));
        // Past the end: the old page is gone and nothing keeps running.
        run.fakes->clock.advance(std::chrono::milliseconds(200));
        QCoreApplication::processEvents();
        QVERIFY(!run.page(Step::Welcome));
        QCOMPARE(new_page->x(), 0);
        QVERIFY(!run.w().transition);
        // A callback still pending on the clock would mean that the animation goes on asking for
        // frames after it has finished.
        QCOMPARE(run.fakes->clock.pending(), std::size_t(0));
        // Back slides the other way.
        run.w().go(Step::Welcome);
        run.settle();
        run.fakes->clock.advance(std::chrono::milliseconds(130));
        render_now(run.view.get());
        // Mirrored signs: the page being left moves to the right while the earlier step comes in
        // from the left.
        QCOMPARE(run.page(Step::Choice)->x(), width / 2);
        QCOMPARE(run.page(Step::Welcome)->x(), -width / 2);
    }

    void the_notebook_page_shows_the_name_and_the_place()
    {
        Run run;
        run.w().go(Step::Notebook);
        run.settle();
        const Step s = Step::Notebook;
        QCOMPARE(run.on_page<QLineEdit>(s, QStringLiteral("notebook-name"))->text(), QStringLiteral("Moje notatki"));
        auto* path = run.on_page<QLabel>(s, QStringLiteral("wizard-location-path"));
        // The default place is a "Tavrik" folder below the documents directory that Run gave the
        // fakes. The tooltip is compared because the label's own text may be shortened.
        const QString parent = QString::fromStdString((run.scratch.root() / "Documents" / "Tavrik").string());
        QCOMPARE(path->toolTip(), parent);
        QCOMPARE(run.on_page<QPushButton>(s, QStringLiteral("pick-folder"))->text(), QString::fromUtf8("Zmień"));
        QCOMPARE(run.on_page<QPushButton>(s, QStringLiteral("setup-next"))->text(), QString::fromUtf8("Utwórz zeszyt"));
        auto* existing = run.on_page<QPushButton>(s, QStringLiteral("existing-folder"));
        QCOMPARE(existing->text(), QString::fromUtf8("Otwórz istniejący folder"));
        QVERIFY(existing->isVisible());
        QVERIFY(run.on_page<QPushButton>(s, QStringLiteral("back"))->isVisible());
        // These captions are looked for by their text among all labels of the page, so their order
        // and object names do not matter.
        QStringList texts;
        for (auto* l : run.page(s)->findChildren<QLabel*>())
            texts << l->text();
        QVERIFY(texts.contains(QStringLiteral("Nazwa zeszytu")));
        QVERIFY(texts.contains(QStringLiteral("Lokalizacja")));

        // A long place is elided to the row and whole in the tooltip.
        run.w().progress.parent = std::filesystem::path("/home") / std::string(300, 'x') / "Tavrik";
        run.w().notify();
        run.settle();
        // The folder name of 300 letters cannot fit. The ellipsis must fall before the end, so
        // that the last folder, "Tavrik", stays readable.
        QVERIFY(path->text().contains(QChar(0x2026)));
        QVERIFY(path->text().endsWith(QStringLiteral("Tavrik")));
        QVERIFY(path->width() < 440);

        // Signed in: no existing folder and no way back.
        run.w().progress.user = "u1";
        run.w().notify();
        run.settle();
        QVERIFY(!existing->isVisible());
        QVERIFY(!run.on_page<QPushButton>(s, QStringLiteral("back"))->isVisible());
    }

    // Goes through the three kinds of answer the picker can give: cancelled, failed and chosen.
    // The wizard is busy from the click until the answer, which also keeps a second dialog from
    // being opened.
    void the_location_picker_is_busy_while_open_and_records_the_choice()
    {
        FakePicker picker;
        Run run;
        run.w().go(Step::Notebook);
        run.settle();
        const Step s = Step::Notebook;
        auto* change = run.on_page<QPushButton>(s, QStringLiteral("pick-folder"));
        const auto before = run.w().progress.parent;
        QTest::mouseClick(change, Qt::LeftButton);
        run.settle();
        QCOMPARE(picker->asked.size(), std::size_t(1));
        QCOMPARE(picker->asked[0].request.prompt, QStringLiteral("Wybierz folder"));
        QVERIFY(picker->asked[0].request.kind == setup::PathRequest::Kind::Folders);
        QVERIFY(run.w().busy);
        for (const char* id : { "pick-folder", "setup-next", "existing-folder" })
            QVERIFY2(!run.on_page(s, QString::fromLatin1(id))->isEnabled(), id);
        // Cancel: nothing changes.
        run.w().error = "earlier";
        picker->answer(setup::PathAnswer { setup::PathAnswer::Cancelled {} });
        run.settle();
        QVERIFY(!run.w().busy);
        QCOMPARE(run.w().progress.parent, before);
        QCOMPARE(run.w().error, std::optional<std::string>("earlier"));
        // A failure shows the picker's own text.
        QTest::mouseClick(change, Qt::LeftButton);
        picker->answer(setup::PathAnswer { setup::PathAnswer::Failed { "Portal not available" } });
        run.settle();
        QCOMPARE(run.w().error, std::optional<std::string>("Portal not available"));
        QCOMPARE(run.on_page<QLabel>(s, QStringLiteral("wizard-error"))->text(), QStringLiteral("Portal not available"));
        // A choice becomes the place and is saved; nothing is made there.
        const auto chosen = run.scratch.root() / "Elsewhere";
        QTest::mouseClick(change, Qt::LeftButton);
        picker->choose(chosen);
        run.settle();
        QVERIFY(!run.w().error);
        QCOMPARE(run.w().progress.parent, std::optional(chosen));
        QCOMPARE(run.on_page<QLabel>(s, QStringLiteral("wizard-location-path"))->toolTip(),
            QString::fromStdString(chosen.string()));
        // Looks for the folder's name in the saved progress and not for the whole path, so the
        // check does not depend on how the file writes separators.
        QVERIFY(Scratch::read(run.scratch.root() / "config" / "onboarding.json").find("Elsewhere") != std::string::npos);
        // Picking a place only records it; the folder itself is not created by the choice.
        QVERIFY(!std::filesystem::exists(chosen));
    }

    void without_a_place_the_primary_button_only_asks_for_one()
    {
        FakePicker picker;
        Scratch documents_less;
        Run run;
        // Cleared after Run has set the wizard up, because the start fills in a default place from
        // the documents directory.
        run.w().progress.parent.reset();
        run.w().go(Step::Notebook);
        run.settle();
        auto* path = run.on_page<QLabel>(Step::Notebook, QStringLiteral("wizard-location-path"));
        QCOMPARE(path->toolTip(), QStringLiteral("Wybierz folder"));
        // With no parent the click opens the picker instead of creating a notebook. The answer
        // only fills in the parent: root stays empty and the step stays at Notebook.
        QTest::mouseClick(run.on_page<QPushButton>(Step::Notebook, QStringLiteral("setup-next")), Qt::LeftButton);
        QCOMPARE(picker->asked.size(), std::size_t(1));
        const auto chosen = run.scratch.root() / "Here";
        picker->choose(chosen);
        run.settle();
        QCOMPARE(run.w().progress.parent, std::optional(chosen));
        QVERIFY(!run.w().busy);
        QVERIFY(!run.w().progress.root);
        QCOMPARE(run.w().progress.step, Step::Notebook);
        QVERIFY(!std::filesystem::exists(chosen));
    }

    void an_existing_folder_becomes_the_notebook_untouched()
    {
        FakePicker picker;
        Run run;
        const auto folder = run.scratch.notebook("Mine", { { "a.md", "# A\n" } });
        // What an interrupted creation left behind must not follow it.
        run.w().progress.first_note = "Pierwsza notatka.md";
        run.w().progress.preparing_local = true;
        run.w().go(Step::Notebook);
        run.settle();
        QTest::mouseClick(run.on_page<QPushButton>(Step::Notebook, QStringLiteral("existing-folder")), Qt::LeftButton);
        QVERIFY(run.w().busy);
        picker->choose(folder);
        run.settle();
        // The chosen folder is itself the root. No subfolder is added, unlike a new notebook's
        // place, which is kept in progress.parent.
        QCOMPARE(run.w().progress.root, std::optional(folder));
        QCOMPARE(run.w().progress.step, Step::Profile);
        QVERIFY(!run.w().progress.first_note);
        QVERIFY(!run.w().progress.preparing_local);
        QVERIFY(!run.w().progress.new_remote);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // Exactly one entry is expected, so the unspecified order of directory_iterator does not
        // matter. Any file the wizard added would show up here as a second name.
        QCOMPARE(names, std::vector<std::string> { "a.md" });
        QCOMPARE(Scratch::read(folder / "a.md"), std::string("# A\n"));
        QVERIFY(run.page(Step::Profile));
    }

    void the_profile_page_chooses_an_avatar_and_follows_the_name()
    {
        Run run;
        // Sets the step without go(), as the view follows progress.step on the next notify().
        run.w().progress.step = Step::Profile;
        run.w().notify();
        run.settle();
        const Step s = Step::Profile;
        QCOMPARE(run.on_page<QPushButton>(s, QStringLiteral("setup-next"))->text(), QStringLiteral("Otwórz zeszyt"));
        QCOMPARE(run.on_page<QPushButton>(s, QStringLiteral("skip"))->text(), QString::fromUtf8("Pomiń na razie"));
        QVERIFY(!run.on_page(s, QStringLiteral("back")));
        // There are nine tiles, 0 to 8. Tile 0 shows the initials and is the one selected until
        // another is chosen.
        for (std::size_t i = 0; i < 9; ++i) {
            auto* button = run.on_page<QPushButton>(s, avatar_id(i));
            QVERIFY(button);
            QCOMPARE(button->size(), QSize(80, 80));
            QCOMPARE(button->property("selected").toBool(), i == 0);
        }
        QCOMPARE(run.on_page(s, avatar_id(1))->toolTip(), QStringLiteral("Majsterkowicz"));
        // The letter is drawn by a child of tile 0 and exposed as the dynamic property "letter".
        // If no child carries it the result is an empty string, which matches none of the expected
        // letters.
        auto letter = [&] {
            for (auto* child : run.on_page(s, avatar_id(0))->findChildren<QWidget*>())
                if (child->property("letter").isValid())
                    return child->property("letter").toString();
            return QString();
        };
        auto* name = run.on_page<QLineEdit>(s, QStringLiteral("profile-name"));
        QTest::keyClicks(name, QStringLiteral("ola"));
        run.settle();
        QCOMPARE(letter(), QStringLiteral("O"));
        name->selectAll();
        // The two spaces replace the selected "ola". A name of blanks counts as no name, so the
        // tile shows its fallback "N" and not a space.
        QTest::keyClicks(name, QStringLiteral("  "));
        run.settle();
        QCOMPARE(letter(), QStringLiteral("N"));

        // Tile 3 stands for Avatar::Laptop. Selection is exclusive, so tile 0 has to lose its mark
        // when tile 3 gains it.
        QTest::mouseClick(run.on_page<QPushButton>(s, avatar_id(3)), Qt::LeftButton);
        run.settle();
        QCOMPARE(run.w().preferences.avatar, profile::Avatar::Laptop);
        QVERIFY(run.on_page(s, avatar_id(3))->property("selected").toBool());
        QVERIFY(!run.on_page(s, avatar_id(0))->property("selected").toBool());
        // Skip offline: the initials, the stored name unchanged.
        run.w().preferences.profile_name = "Stara";
        run.w().name_input->set_text(QStringLiteral("Nowa"));
        QTest::mouseClick(run.on_page<QPushButton>(s, QStringLiteral("skip")), Qt::LeftButton);
        run.settle();
        QCOMPARE(run.w().preferences.avatar, profile::Avatar::Initials);
        QCOMPARE(run.w().preferences.profile_name, std::optional<std::string>("Stara"));
        // The Done step draws the same page.
        run.w().progress.step = Step::Done;
        run.w().notify();
        run.settle();
        QVERIFY(run.on_page(Step::Done, avatar_id(8)));
    }

    void the_dots_mark_the_current_step()
    {
        Run run;
        run.w().go(Step::Notebook);
        run.settle();
        // Only direct children are counted, so a widget nested inside a dot would not be taken for
        // a dot. Notebook lights the third of the four, at index 2.
        auto dots = run.find(QStringLiteral("wizard-dots"))->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        QCOMPARE(dots.size(), 4);
        QCOMPARE(dots[2]->objectName(), QStringLiteral("wizard-dot-current"));
        QCOMPARE(dots[2]->size(), QSize(9, 9));
        QCOMPARE(dots[0]->size(), QSize(7, 7));
    }

    void the_code_page_counts_down_to_the_resend()
    {
        Run run;
        run.w().email = "ala@example.com";
        run.w().challenge_id = "ch";
        // 26.2 seconds are shown as 27: the countdown rounds up, so it does not reach zero while
        // the button is still disabled.
        run.w().resend_at = run.fakes->clock.now() + std::chrono::milliseconds(26200);
        run.w().go(Step::Code);
        run.settle();
        auto* resend = run.on_page<QPushButton>(Step::Code, QStringLiteral("resend"));
        QVERIFY(resend);
        QCOMPARE(resend->text(), QStringLiteral("Wyślij kod ponownie (27 s)"));
        QVERIFY(!resend->isEnabled());
        QCOMPARE(run.on_page<QLabel>(Step::Code, QStringLiteral("code-sent-to"))->text(),
                 QStringLiteral("Kod wysłaliśmy na ala@example.com"));

        // Advances to exactly resend_at, which checks the boundary: the resend is allowed at that
        // moment and not only after it.
        run.fakes->clock.advance(std::chrono::milliseconds(26200));
        run.w().notify();
        run.settle();
        QCOMPARE(resend->text(), QStringLiteral("Wyślij kod ponownie"));
        QVERIFY(resend->isEnabled());

        // A browser sign-in alone leaves the resend; the rest waits for it.
        run.w().browser_login = std::make_unique<QObject>();
        run.w().notify();
        run.settle();
        QVERIFY(resend->isEnabled());
        QVERIFY(!run.on_page(Step::Code, QStringLiteral("setup-next"))->isEnabled());
        QVERIFY(!run.on_page(Step::Code, QStringLiteral("email-edit"))->isEnabled());
        run.w().browser_login.reset();
        // Busy blocks the resend as well, unlike a browser sign-in on its own, which leaves it
        // enabled.
        run.w().busy = true;
        run.w().notify();
        run.settle();
        QVERIFY(!resend->isEnabled());
        run.w().busy = false;
        run.w().notify();
        run.settle();

        // Back to the address, which stays, with the caret in it.
        run.w().email_input->set_text(QStringLiteral("ala@example.com"));
        QTest::mouseClick(run.on_page<QPushButton>(Step::Code, QStringLiteral("email-edit")), Qt::LeftButton);
        run.settle();
        QCOMPARE(run.w().progress.step, Step::Email);
        auto* address = run.on_page<QLineEdit>(Step::Email, QStringLiteral("email-input"));
        QVERIFY(address);
        QCOMPARE(address->text(), QStringLiteral("ala@example.com"));
        QCOMPARE(QApplication::focusWidget(), address);
    }

    void the_email_and_account_pages()
    {
        Run run;
        run.w().go(Step::Email);
        run.settle();
        auto* apple = run.on_page<QPushButton>(Step::Email, QStringLiteral("apple"));
        auto* google = run.on_page<QPushButton>(Step::Email, QStringLiteral("google"));
        QVERIFY(apple && google);
        QCOMPARE(apple->text(), QStringLiteral("Zaloguj przez Apple"));
        QCOMPARE(google->text(), QStringLiteral("Zaloguj przez Google"));
        QCOMPARE(run.on_page<QPushButton>(Step::Email, QStringLiteral("setup-next"))->text(),
                 QStringLiteral("Wyślij kod"));
        // A sign-in in the browser blocks all three ways on from this page: both provider buttons
        // and the code by email.
        run.w().browser_login = std::make_unique<QObject>();
        run.w().notify();
        run.settle();
        QVERIFY(!apple->isEnabled() && !google->isEnabled());
        QVERIFY(!run.on_page(Step::Email, QStringLiteral("setup-next"))->isEnabled());
        run.w().browser_login.reset();

        // While the account is being worked on there is nothing to press, so both buttons are
        // hidden and not merely disabled. They appear once busy ends with an error.
        run.w().go(Step::Account);
        run.w().busy = true;
        run.w().notify();
        run.settle();
        QVERIFY(!run.on_page(Step::Account, QStringLiteral("setup-next"))->isVisible());
        QVERIFY(!run.on_page(Step::Account, QStringLiteral("reauth"))->isVisible());
        run.w().busy = false;
        run.w().error = "Nie udało się połączyć z serwerem.";
        run.w().notify();
        run.settle();
        auto* retry = run.on_page<QPushButton>(Step::Account, QStringLiteral("setup-next"));
        auto* reauth = run.on_page<QPushButton>(Step::Account, QStringLiteral("reauth"));
        QVERIFY(retry->isVisible() && retry->isEnabled() && reauth->isEnabled());
        QCOMPARE(retry->text(), QStringLiteral("Spróbuj ponownie"));
        QCOMPARE(reauth->text(), QStringLiteral("Zmień konto"));
        QTest::mouseClick(reauth, Qt::LeftButton);
        // Read without settle(), so the click itself has to move the wizard back to the address
        // page.
        QCOMPARE(run.w().progress.step, Step::Email);
    }

    void the_restore_page_counts_and_marks_by_id_data()
    {
        QTest::addColumn<int>("listed");
        QTest::addColumn<int>("restored");
        QTest::addColumn<QString>("count");
        QTest::addColumn<double>("fraction");
        // The rows cover the plain case and both edges: 2 / 5 fills 0.4 of the bar, 6 / 5 is
        // capped at a full bar though the text still says 6, and 0 / 0 gives an empty bar instead
        // of a division by zero.
        QTest::newRow("two of five") << 5 << 2 << "Pobrano zeszyty 2 / 5" << 0.4;
        QTest::newRow("more restored than listed") << 5 << 6 << "Pobrano zeszyty 6 / 5" << 1.0;
        QTest::newRow("none") << 0 << 0 << "Pobrano zeszyty 0 / 0" << 0.0;
    }
    void the_restore_page_counts_and_marks_by_id()
    {
        QFETCH(int, listed);
        QFETCH(int, restored);
        QFETCH(QString, count);
        QFETCH(double, fraction);
        Run run;
        // All named alike: the marks follow the ids.
        for (int i = 0; i < listed; ++i)
            run.w().remote_notebooks.push_back({ "n" + std::to_string(i), "Praca & dom", "owner" });
        // Marks every second id: two restored out of five are n0 and n2. With six, the ids run to
        // n10, so only n0, n2 and n4 are in the list, yet the count still says 6.
        for (int i = 0; i < restored; ++i)
            run.w().progress.restored["n" + std::to_string(i * 2)] = "/x";
        run.w().go(Step::Restore);
        run.settle();
        QCOMPARE(run.on_page<QLabel>(Step::Restore, QStringLiteral("restore-count"))->text(), count);
        auto* bar = run.on_page(Step::Restore, QStringLiteral("restore-bar"));
        QCOMPARE(bar->height(), 6);
        // The bar's share, read from its pixels: the primary colour ends there.
        QImage picture = bar->grab().toImage();
        const QColor primary = theme::to_qcolor(theme::kit().colours.primary);
        int filled = 0;
        // Row 3 lies in the middle of the bar's height of 6. Pixels of exactly the primary colour
        // are counted along it, and their share of the width may be off by up to 0.05, which
        // leaves room for blended edge pixels.
        for (int x = 0; x < picture.width(); ++x)
            filled += picture.pixelColor(x, 3).rgb() == primary.rgb() ? 1 : 0;
        QVERIFY2(std::abs(filled / double(picture.width()) - fraction) < 0.05, qPrintable(QString::number(filled)));
        for (int i = 0; i < listed; ++i) {
            auto* line = run.on_page<QLabel>(Step::Restore, QStringLiteral("restore-line-%1").arg(i));
            QVERIFY(line);
            const bool done = run.w().progress.restored.contains("n" + std::to_string(i));
            // The name has to keep its single ampersand, neither doubled nor dropped.
            QCOMPARE(line->text(), (done ? QStringLiteral("\u2713") : QStringLiteral("\u25CB")) + QStringLiteral("  Praca & dom"));
        }
        // Index "listed" is one past the last line, so this catches an extra line, and with
        // nothing listed it shows that there are none.
        QVERIFY(!run.on_page(Step::Restore, QStringLiteral("restore-line-%1").arg(listed)));
        run.w().busy = true;
        run.w().notify();
        run.settle();
        QVERIFY(!run.on_page(Step::Restore, QStringLiteral("setup-next"))->isVisible());
    }
};

} // namespace tavrik_desktop::workspace::onboarding::view

// The QApplication must exist before any widget is made and is destroyed after the test object.
// The result of qExec becomes the exit code, and it is zero only when no test failed.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    tavrik_desktop::workspace::onboarding::view::ViewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "view_test.moc"
