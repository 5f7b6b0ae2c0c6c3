// Confirmations through a fake prompter: no real prompt is ever shown.
#include "tavrik_desktop/modal/confirm.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/modal/registry.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include <memory>

using namespace tavrik_desktop::modal;
using tavrik_desktop::preferences::ThemePreference;

// Lets the data columns in texts_data carry a Question through to QFETCH. The macro has to stand
// at global scope, outside the namespaces.
Q_DECLARE_METATYPE(Question)

namespace {

// One recorded call to the prompter. Keeping the callback lets a test choose when to answer, and
// with what.
struct Asked {
    // Guarded, because a test may destroy the window while its prompt is still recorded here.
    QPointer<QWidget> window;
    Question question;
    QString cancel;
    // Takes the index of the chosen button: in these tests 1 confirms, 0 cancels and an empty
    // value means no answer.
    std::function<void(std::optional<int>)> answered;
};

class FakePrompter final : public Prompter {
public:
    QList<Asked> asked;
    void ask(QWidget* window, const Question& question, const QString& cancel,
             std::function<void(std::optional<int>)> answered) override
    {
        // Returns without answering, so the prompt stays pending until the test calls the stored
        // callback.
        asked.append(Asked { window, question, cancel, std::move(answered) });
    }
};

// A view whose actions the prompts run.
class View : public QObject {
public:
    // One element for each run of the action, so the size shows how often it ran and the content
    // shows for which window.
    QList<QWidget*> confirmed;
};

const Question QUESTION { QStringLiteral("Usunąć?"), QStringLiteral("Na pewno."), QStringLiteral("Usuń") };

// The action passed to confirm(); it gets the view by reference, so it can only run while the view
// exists.
void record(View& view, QWidget* window)
{
    view.confirmed << window;
}

} // namespace

class ConfirmTest : public QObject {
    Q_OBJECT

    std::shared_ptr<FakePrompter> m_prompter;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<View> m_view;

private slots:
    // Runs before each test function and each data row, so no prompt or pending state carries
    // over.
    void init()
    {
        m_prompter = std::make_shared<FakePrompter>();
        m_window = std::make_unique<QWidget>();
        // Has to come before the first confirm(), so that prompts from this window, its children
        // and its dialogs reach the fake.
        set_prompter(*m_window, m_prompter);
        m_window->show();
        m_view = std::make_unique<View>();
    }

    void cleanup()
    {
        // The language is global to the process. Back to Polish here, or a test that switched to
        // English would change the texts expected by the next one.
        tavrik_desktop::locale::set(false);
        m_view.reset();
        m_window.reset();
    }

    void confirmingRunsTheActionOnce()
    {
        // Asking from a child shows that the prompt goes to the top-level window, not to the
        // widget passed in.
        auto* child = new QLabel(m_window.get());
        confirm(child, m_view.get(), QUESTION, record);
        QCOMPARE(m_prompter->asked.size(), 1);
        // A reference into the list, good only until another prompt is appended.
        const Asked& asked = m_prompter->asked.first();
        QCOMPARE(asked.window, m_window.get());
        QCOMPARE(asked.question, QUESTION);
        QCOMPARE(asked.cancel, QStringLiteral("Anuluj"));
        // While the prompt shows, the window counts as busy.
        QVERIFY(is_open(m_window.get()));
        // A pending prompt makes the window busy without counting as a modal that blocks its
        // owner.
        QVERIFY(!blocks_owner(m_window.get()));
        // Opening a dialog must fail and return null while the prompt is pending.
        QVERIFY(!open(m_window.get(), Options(), [](QWidget*) { return new QLabel; }));
        QVERIFY(m_view->confirmed.isEmpty());

        // The fake calls back directly, so the results can be checked on the next line without an
        // event loop.
        asked.answered(1);
        QCOMPARE(m_view->confirmed, QList<QWidget*>({ m_window.get() }));
        QVERIFY(!is_open(m_window.get()));
    }

    void otherAnswersRunNothing_data()
    {
        QTest::addColumn<std::optional<int>>("answer");
        QTest::newRow("cancel") << std::optional<int>(0);
        QTest::newRow("no answer") << std::optional<int>();
        // The question has one action button, at index 1, so 2 matches nothing and must not be
        // taken as consent.
        QTest::newRow("unknown index") << std::optional<int>(2);
    }

    void otherAnswersRunNothing()
    {
        QFETCH(std::optional<int>, answer);
        confirm(m_window.get(), m_view.get(), QUESTION, record);
        QVERIFY(is_open(m_window.get()));
        m_prompter->asked.first().answered(answer);
        QVERIFY(m_view->confirmed.isEmpty());
        // The window must be released whatever the answer was, or it could never ask again.
        QVERIFY(!is_open(m_window.get()));
    }

    void secondPromptIsDropped()
    {
        int second = 0;
        confirm(m_window.get(), m_view.get(), QUESTION, record);
        // A different action with its own counter, so a dropped prompt whose action still ran
        // would show up as second being 1.
        confirm(m_window.get(), m_view.get(), QUESTION, [&](View&, QWidget*) { ++second; });
        QCOMPARE(m_prompter->asked.size(), 1);
        m_prompter->asked.first().answered(1);
        QCOMPARE(m_view->confirmed.size(), 1);
        QCOMPARE(second, 0);
        // Once answered, the window may ask again.
        confirm(m_window.get(), m_view.get(), QUESTION, record);
        // Two, not one, because the fake keeps the answered prompt in its list.
        QCOMPARE(m_prompter->asked.size(), 2);
    }

    void noPromptOverAModal()
    {
        // The open dialog makes the owner busy, so the confirm() on the owner below must be
        // dropped without reaching the prompter.
        QPointer<QWidget> dialog = open(m_window.get(), Options(), [](QWidget*) { return new QLabel; });
        QVERIFY(dialog);
        confirm(m_window.get(), m_view.get(), QUESTION, record);
        QVERIFY(m_prompter->asked.isEmpty());
        // The dialog itself may ask, on its own window.
        confirm(dialog, m_view.get(), QUESTION, record);
        // Exactly one prompt, the dialog's own, as the owner's request left nothing in the list.
        QCOMPARE(m_prompter->asked.size(), 1);
        QCOMPARE(m_prompter->asked.first().window, dialog);
        m_prompter->asked.first().answered(1);
        // The action receives the dialog that asked, not the owner beneath it.
        QCOMPARE(m_view->confirmed, QList<QWidget*>({ dialog.data() }));
    }

    // Covers both lifetimes: first the view goes while the window stays, then the window goes
    // while the view stays. In each case a late answer must be harmless.
    void goneViewOrWindowDropsTheAction()
    {
        confirm(m_window.get(), m_view.get(), QUESTION, record);
        // Copied out of the list, so the test can call it after destroying the view.
        auto answered = m_prompter->asked.first().answered;
        m_view.reset();
        answered(1);
        // The action is dropped, yet the answer still has to release the window.
        QVERIFY(!is_open(m_window.get()));

        // The first half destroyed the view, and the second half needs a live one to show that the
        // missing window alone stops the action.
        m_view = std::make_unique<View>();
        confirm(m_window.get(), m_view.get(), QUESTION, record);
        // The last prompt, since the first one is already answered.
        answered = m_prompter->asked.last().answered;
        m_window.reset();
        answered(1);
        QVERIFY(m_view->confirmed.isEmpty());
    }

    void texts_data()
    {
        QTest::addColumn<Question>("question");
        QTest::addColumn<Question>("expected");
        using std::nullopt;
        // The number passed in appears in the message, here as (3).
        QTest::newRow("task section") << prompts::task_section_removal(3)
                                      << Question { QStringLiteral("Usunąć zadania z tej sekcji (3)?"),
                                             QStringLiteral("Usunięcie zadania obejmuje jego podzadania."),
                                             QStringLiteral("Usuń wszystkie") };
        // The message names only the last part of the path, while the detail shows the whole path.
        QTest::newRow("notebook") << prompts::trash_notebook("/home/ola/Notatki")
                                  << Question { QStringLiteral("Przenieść zeszyt „Notatki” do Kosza?"),
                                         QStringLiteral("Do Kosza trafią też dokumenty i załączniki z tego "
                                                        "zeszytu.\n\n/home/ola/Notatki"),
                                         QStringLiteral("Przenieś do Kosza") };
        // The separator must not leave the name empty: the message still says Notatki, and the
        // detail keeps the path exactly as given.
        QTest::newRow("notebook with a trailing separator")
            << prompts::trash_notebook("/home/ola/Notatki/")
            << Question { QStringLiteral("Przenieść zeszyt „Notatki” do Kosza?"),
                   QStringLiteral("Do Kosza trafią też dokumenty i załączniki z tego zeszytu.\n\n/home/ola/Notatki/"),
                   QStringLiteral("Przenieś do Kosza") };
        // The root has no last part, so the path itself serves as the name.
        QTest::newRow("notebook at the root")
            << prompts::trash_notebook("/")
            << Question { QStringLiteral("Przenieść zeszyt „/” do Kosza?"),
                   QStringLiteral("Do Kosza trafią też dokumenty i załączniki z tego zeszytu.\n\n/"),
                   QStringLiteral("Przenieś do Kosza") };
        // The title itself contains {count}, which must come out unchanged: text from the user is
        // not searched for placeholders. This prompt also has no detail.
        QTest::newRow("task") << prompts::task_removal(QStringLiteral("Kupić {count} jabłka"))
                              << Question { QStringLiteral("Usunąć „Kupić {count} jabłka” z dokumentu?"), nullopt,
                                     QStringLiteral("Usuń zadanie") };
        QTest::newRow("purge one") << prompts::purge_item()
                                   << Question { QStringLiteral("Trwale usunąć ten element?"),
                                          QStringLiteral("Tej operacji nie można cofnąć."), QStringLiteral("Usuń") };
        QTest::newRow("purge all") << prompts::purge_all()
                                   << Question { QStringLiteral("Usunąć wszystko z Kosza?"),
                                          QStringLiteral("Tej operacji nie można cofnąć."), QStringLiteral("Usuń") };
        // Unlike a notebook's path, this name is shown whole, slash included.
        QTest::newRow("move to trash") << prompts::move_to_trash(QStringLiteral("Projekty/Plan"))
                                       << Question { QStringLiteral("Przenieść „Projekty/Plan” do Kosza?"), nullopt,
                                              QStringLiteral("Przenieś do Kosza") };
        QTest::newRow("reset") << prompts::reset()
                               << Question { QStringLiteral("Zresetować Tavrik?"),
                                      QStringLiteral("Usuniemy lokalne ustawienia, przypięcia, zapisane filtry i "
                                                     "listę otwartych zeszytów. Pliki zeszytów i konto "
                                                     "synchronizacji zostaną zachowane. Tavrik uruchomi się "
                                                     "ponownie."),
                                      QStringLiteral("Resetuj") };
    }

    void texts()
    {
        QFETCH(Question, question);
        QFETCH(Question, expected);
        // Compared field by field, so a failure shows which of the three texts differs.
        QCOMPARE(question.message, expected.message);
        QCOMPARE(question.detail, expected.detail);
        QCOMPARE(question.label, expected.label);
    }

    void placeholdersAreFilledAfterTranslation()
    {
        tavrik_desktop::locale::set(true);
        // The value has to appear inside the English sentence, so filling in must work on the
        // translated text.
        QCOMPARE(prompts::task_section_removal(3).message, QStringLiteral("Delete tasks from this section (3)?"));
        QCOMPARE(prompts::move_to_trash(QStringLiteral("Plan")).message, QStringLiteral("Move “Plan” to the Trash?"));
        QCOMPARE(prompts::trash_notebook("/home/ola/Notatki").label, QStringLiteral("Move to Trash"));

        // The cancel label is not part of the question, so its language is checked separately.
        confirm(m_window.get(), m_view.get(), QUESTION, record);
        QCOMPARE(m_prompter->asked.first().cancel, QStringLiteral("Cancel"));
    }

    // The third row shares its language with the first and its theme with the second, so a mix-up
    // of the two settings cannot pass.
    void theSystemPromptTakesTheLanguageAndTheTheme_data()
    {
        QTest::addColumn<bool>("english");
        // The theme travels as an int and is cast back to ThemePreference in the test.
        QTest::addColumn<int>("theme");
        QTest::addColumn<QString>("title");
        QTest::newRow("Polish, light") << false << int(ThemePreference::Light) << QStringLiteral("Potwierdź");
        QTest::newRow("English, dark") << true << int(ThemePreference::Dark) << QStringLiteral("Confirm");
        QTest::newRow("Polish, dark") << false << int(ThemePreference::Dark) << QStringLiteral("Potwierdź");
    }
    void theSystemPromptTakesTheLanguageAndTheTheme()
    {
        QFETCH(bool, english);
        QFETCH(int, theme);
        QFETCH(QString, title);
        tavrik_desktop::locale::set(english);
        // A window of its own, with no fake prompter set, so confirm() shows a real message box.
        QWidget window;
        window.show();
        tavrik_desktop::theme::QtWindowPort port(&window);
        tavrik_desktop::theme::ActivePalette chosen;
        chosen.theme = ThemePreference(theme);
        // Applied before asking, so the box has the chosen palette to pick up from its window.
        tavrik_desktop::theme::apply_palette(chosen, port);
        // A desktop's platform theme gives message boxes a palette of their
        // own (light here), which a window of their own would take.
        QApplication::setPalette(QPalette(QColor(0xf0f0f0)), "QMessageBox");
        confirm(&window, m_view.get(), QUESTION, record);
        // Finding the box among the window's children also shows that the window owns it.
        auto* box = window.findChild<QMessageBox*>();
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), title);
        // Read after apply_palette, so these are the colours of the theme under test.
        const auto& colours = tavrik_desktop::theme::kit().colours;
        QCOMPARE(box->palette().color(QPalette::Window), tavrik_desktop::theme::to_qcolor(colours.background));
        QCOMPARE(box->palette().color(QPalette::WindowText), tavrik_desktop::theme::to_qcolor(colours.foreground));
        // Dismisses the box as a user would with Escape, which must count as not confirming.
        box->reject();
        // Retries while events are processed, so the test also holds if the answer arrives only
        // after reject() returns.
        QTRY_VERIFY(!is_open(&window));
        QVERIFY(m_view->confirmed.isEmpty());
    }
};

// Creates the QApplication that the widgets here need. The generated moc file is included below it
// because the test class is declared in a source file, not a header.
QTEST_MAIN(ConfirmTest)
#include "confirm_test.moc"
