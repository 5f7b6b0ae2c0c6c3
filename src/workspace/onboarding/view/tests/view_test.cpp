// The wizard's frame and pages under the offscreen platform.
#include "tavrik_desktop/workspace/onboarding/view/wizard_view.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/onboarding/wizard.h"
#include "tavrik_desktop/workspace/text_input.h"

#include "fixture.h"

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

namespace tavrik_desktop::workspace::onboarding::view {

using testing::Fakes;
using testing::Scratch;

namespace {

struct Run {
    Scratch scratch;
    std::shared_ptr<Fakes> fakes = std::make_shared<Fakes>();
    std::unique_ptr<Workspace> workspace;
    WizardSlot wizard;
    std::unique_ptr<QWidget> view;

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
    template<typename T = QWidget>
    T* find(const QString& name) const
    {
        return view->findChild<T*>(name);
    }
    // The page whose column is the current step's.
    QWidget* page(Step step) const { return find(QStringLiteral("wizard-page-%1").arg(index_of(step))); }
    template<typename T = QWidget>
    T* on_page(Step step, const QString& name) const
    {
        QWidget* p = page(step);
        return p ? p->findChild<T*>(name) : nullptr;
    }
    void settle()
    {
        QCoreApplication::processEvents();
        render_now(view.get());
    }
};

QString title_of(QWidget* page)
{
    return page->findChild<QLabel*>(QStringLiteral("wizard-title"))->text();
}

} // namespace

class ViewTest : public QObject {
    Q_OBJECT
private slots:
    void welcome_follows_the_systems_language_data()
    {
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
        QCOMPARE(run.on_page<QPushButton>(Step::Welcome, QStringLiteral("Systemowy"))->property("selected").toBool(), true);
        QCOMPARE(run.on_page<QPushButton>(Step::Welcome, QStringLiteral("Jasny"))->property("selected").toBool(), false);
        auto* picture = run.find<QLabel>(QStringLiteral("wizard-illustration"));
        QCOMPARE(picture->size(), QSize(320, 398));
        QCOMPARE(picture->pixmap().size(), QSize(294, 294));
        QVERIFY(run.find(QStringLiteral("wizard-column"))->width() <= 440);
        QCOMPARE(run.find(QStringLiteral("wizard-dots"))->height(), 44);
        QVERIFY(!run.on_page(Step::Welcome, QStringLiteral("back")));
    }

    void a_language_item_switches_the_texts_and_the_default_name()
    {
        Run run(QStringLiteral("pl_PL"));
        auto* button = run.on_page<QPushButton>(Step::Welcome, QStringLiteral("setup-language"));
        auto actions = button->findChild<QMenu*>(QStringLiteral("setup-language-menu"))->actions();
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions[0]->text(), QStringLiteral("Polski"));
        QCOMPARE(actions[1]->text(), QStringLiteral("English"));
        QVERIFY(actions[0]->isChecked());
        actions[1]->trigger();
        run.settle();
        QCOMPARE(run.w().preferences.language, preferences::Language::English);
        QVERIFY(locale::is_english());
        QCOMPARE(run.w().notebook_input->text(), QStringLiteral("My notes"));
        QCOMPARE(title_of(run.page(Step::Welcome)), QStringLiteral("Welcome to Tavrik"));
        QCOMPARE(button->text(), QStringLiteral("English"));
        QCOMPARE(actions[1]->text(), QStringLiteral("English"));
        // A typed name survives the switch back.
        run.w().notebook_input->set_text(QStringLiteral("My notes "));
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
        const int before = run.fakes->theme_applications;
        QTest::mouseClick(run.on_page<QPushButton>(Step::Welcome, QStringLiteral("Ciemny")), Qt::LeftButton);
        run.settle();
        QCOMPARE(run.fakes->theme_applications, before + 1);
        QCOMPARE(run.w().preferences.theme, preferences::ThemePreference::Dark);
        QVERIFY(run.on_page<QPushButton>(Step::Welcome, QStringLiteral("Ciemny"))->property("selected").toBool());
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
        std::filesystem::create_directories(run.scratch.preferences() / "x");
        QTest::mouseClick(run.on_page<QPushButton>(Step::Welcome, QStringLiteral("setup-next")), Qt::LeftButton);
        run.settle();
        QCOMPARE(run.w().progress.step, Step::Welcome);
        auto* error = run.on_page<QLabel>(Step::Welcome, QStringLiteral("wizard-error"));
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), QString::fromStdString(*run.w().error));
        QCOMPARE(error->textFormat(), Qt::PlainText);
    }

    void choice_cards_lead_to_their_steps_and_back_to_welcome()
    {
        Run run;
        run.w().go(Step::Choice);
        run.settle();
        for (const char* id : { "signin", "signup", "offline" })
            QVERIFY(run.on_page(Step::Choice, QString::fromLatin1(id)));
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
        run.w().busy = true;
        run.w().notify();
        run.settle();
        QVERIFY(!run.on_page(Step::Welcome, QStringLiteral("setup-next"))->isEnabled());
        QVERIFY(run.on_page(Step::Welcome, QStringLiteral("Jasny"))->isEnabled());
        run.w().busy = false;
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
        run.w().browser_login = std::make_unique<QObject>();
        run.w().notify();
        run.settle();
        QCOMPARE(status->text(), QString::fromUtf8("Dokończ logowanie w przeglądarce."));
        auto* cancel = run.on_page<QPushButton>(Step::Choice, QStringLiteral("cancel-browser-login"));
        QVERIFY(cancel->isVisible() && cancel->isEnabled());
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
        run.w().busy = true;
        run.w().name_input->press_enter(false);
        QCOMPARE(run.w().progress.step, Step::Welcome);
        run.w().busy = false;
        run.w().name_input->press_enter(true);
        QCOMPARE(run.w().progress.step, Step::Welcome);
        run.w().name_input->press_enter(false);
        QCOMPARE(run.w().progress.step, Step::Choice);
    }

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
        QCOMPARE(new_page->x(), width);
        QVERIFY(old_page->testAttribute(Qt::WA_TransparentForMouseEvents));
        // Halfway both pages are half a width to the left.
        run.fakes->clock.advance(std::chrono::milliseconds(130));
        render_now(run.view.get());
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
        QCOMPARE(run.fakes->clock.pending(), std::size_t(0));
        // Back slides the other way.
        run.w().go(Step::Welcome);
        run.settle();
        run.fakes->clock.advance(std::chrono::milliseconds(130));
        render_now(run.view.get());
        QCOMPARE(run.page(Step::Choice)->x(), width / 2);
        QCOMPARE(run.page(Step::Welcome)->x(), -width / 2);
    }

    void the_dots_mark_the_current_step()
    {
        Run run;
        run.w().go(Step::Notebook);
        run.settle();
        auto dots = run.find(QStringLiteral("wizard-dots"))->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        QCOMPARE(dots.size(), 4);
        QCOMPARE(dots[2]->objectName(), QStringLiteral("wizard-dot-current"));
        QCOMPARE(dots[2]->size(), QSize(9, 9));
        QCOMPARE(dots[0]->size(), QSize(7, 7));
    }
};

} // namespace tavrik_desktop::workspace::onboarding::view

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    tavrik_desktop::workspace::onboarding::view::ViewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "view_test.moc"
