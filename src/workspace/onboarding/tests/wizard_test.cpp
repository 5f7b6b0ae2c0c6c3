// The wizard entity over a real workspace with a temporary configuration
// folder, a synchronous or held background executor, a hand-moved clock and
// a recording resize port.
#include "tavrik_desktop/workspace/onboarding/wizard.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/profile/avatar.h"
#include "tavrik_desktop/workspace/text_input.h"

#include "fake_services.h"
#include "fixture.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <unistd.h>

namespace tavrik_desktop::workspace::onboarding {

using testing::Fakes;
using testing::Scratch;

namespace {

// Gathers what one test needs: a temporary folder, fake ports, a workspace, a fake server and a
// queue for held jobs. Members are destroyed in reverse order, so the workspace goes before the
// fakes and the folder it was built on. A wizard started from it is a later local in the tests, or
// belongs to the workspace, and so goes before them too.
struct Run {
    Scratch scratch;
    std::shared_ptr<Fakes> fakes = std::make_shared<Fakes>();
    std::unique_ptr<Workspace> workspace;
    std::shared_ptr<fakes::FakeServer> server = std::make_shared<fakes::FakeServer>();
    testing::HeldJobs held;

    // The fake paths are filled in before main_window() is handed the fakes, so a workspace built
    // from them finds the temporary folder from the start.
    Run()
    {
        fakes->preferences_path = scratch.preferences();
        fakes->documents = scratch.root() / "Documents";
        // A notebook is remembered, so the workspace starts no wizard itself.
        workspace = testing::main_window(fakes);
        // Runs the job inline and then its answer, if it gave one. A call such as submit() has
        // therefore finished its background work when it returns, and a test can check the outcome
        // on the next line.
        workspace->wiring().ports.run_in_background = [](BackgroundJob job) {
            if (auto answer = job())
                answer();
        };
    }
    // Swaps the inline executor for the queue, so a job stays pending until the test runs it. The
    // tests that need this call it before start().
    void hold_jobs() { workspace->wiring().ports.run_in_background = held.port(); }
    // With first_run false this stands for a later launch, where the progress file decides whether
    // a wizard appears. The returned slot is empty when none is needed.
    WizardSlot start(bool first_run = true)
    {
        return Wizard::start(scratch.preferences(), first_run, workspace.get(), workspace->preferences,
                             server->services(server));
    }
    std::filesystem::path progress_file() const { return scratch.root() / "config" / "onboarding.json"; }
    // Writes the text as it is, so a test can plant broken JSON as easily as a valid state before
    // calling start().
    void save(const std::string& text) const { Scratch::write(progress_file(), text); }
};

} // namespace

class WizardTest : public QObject {
    Q_OBJECT
private slots:
    void no_file_on_a_later_run_starts_nothing()
    {
        Run run;
        // Building the main window may already have asked for a size. Clearing the record leaves
        // just what start() itself asks for.
        run.fakes->resizes.clear();
        QVERIFY(!run.start(false));
        QVERIFY(run.fakes->resizes.empty());
    }

    void a_first_run_opens_at_welcome_in_the_wizard_size()
    {
        Run run;
        run.fakes->resizes.clear();
        auto w = run.start(true);
        QVERIFY(w);
        QCOMPARE(w->progress.step, Step::Welcome);
        QVERIFY(!w->error);
        // Comparing the whole vector also proves that the size was asked for exactly once. The
        // earlier 1200 by 800 is kept in window_size, so it can be given back when the wizard goes
        // away.
        QCOMPARE(run.fakes->resizes, std::vector<QSize> { QSize(880, 560) });
        QCOMPARE(w->window_size, QSize(1200, 800));
        // The suggested place is the documents folder of the fakes with a Tavrik folder under it;
        // create_local() puts the new notebook inside that.
        QCOMPARE(w->progress.parent, std::optional(run.scratch.root() / "Documents" / "Tavrik"));
        QCOMPARE(w->notebook_input->text(), QString::fromUtf8(locale::tr("Moje notatki").data()));
        QVERIFY(!w->busy && !w->shown && !w->transition);
        // Nothing is written before a step is saved.
        QVERIFY(!std::filesystem::exists(run.progress_file()));
    }

    void saved_files_decide_the_start_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("wizard");
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("error");
        // A finished wizard gives an empty slot, so the test returns before it looks at the last
        // two columns of this row.
        QTest::newRow("done") << "{\"step\":\"Done\"}" << false << 0 << false;
        // A saved Code step comes back as Email, so the user asks for a new code instead of facing
        // a code field after a restart.
        QTest::newRow("code") << "{\"step\":\"Code\"}" << true << int(Step::Email) << false;
        // An unreadable state still opens the wizard, at Welcome and with an error, rather than
        // being taken for a missing file that starts nothing.
        QTest::newRow("malformed") << "{\"step\":" << true << int(Step::Welcome) << true;
        QTest::newRow("empty") << "" << true << int(Step::Welcome) << true;
        // A repeated key makes the whole file invalid. Taking either value would have opened
        // Choice or Email without any error.
        QTest::newRow("twice") << "{\"step\":\"Choice\",\"step\":\"Email\"}" << true << int(Step::Welcome) << true;
    }
    void saved_files_decide_the_start()
    {
        QFETCH(QString, text);
        QFETCH(bool, wizard);
        QFETCH(int, step);
        QFETCH(bool, error);
        Run run;
        run.save(text.toStdString());
        // first_run is false here, so a wizard can come from the saved file alone.
        auto w = run.start(false);
        QCOMPARE(bool(w), wizard);
        if (!w)
            return;
        QCOMPARE(w->progress.step, static_cast<Step>(step));
        QCOMPARE(w->error.has_value(), error);
        // None of these files names a parent, yet each wizard that starts has one, including those
        // that fell back to Welcome.
        QVERIFY(w->progress.parent);
    }

    void an_unopenable_file_starts_at_welcome_with_the_systems_text()
    {
        // Permission bits do not stop root from opening the file, so the failure this test needs
        // would not happen.
        if (geteuid() == 0)
            QSKIP("root opens every file");
        Run run;
        run.save("{\"step\":\"Choice\"}");
        std::filesystem::permissions(run.progress_file(), std::filesystem::perms::none);
        auto w = run.start(false);
        // The rights come back before the first check, because a failing QVERIFY leaves the
        // function at once and would leave an unreadable file behind.
        std::filesystem::permissions(run.progress_file(), std::filesystem::perms::owner_all);
        QVERIFY(w);
        QCOMPARE(w->progress.step, Step::Welcome);
        QCOMPARE(w->error, std::optional<std::string>("Permission denied"));
    }

    void the_saved_slow_work_resumes_after_the_deferral()
    {
        Run run;
        run.save("{\"step\":\"Account\",\"user\":\"u1\",\"parent\":\"/kept/even/if/missing\"}");
        // Drops whatever the workspace queued while it was built, so the loop below runs the
        // wizard's own deferred work.
        run.fakes->deferred.clear();
        auto w = run.start(false);
        QCOMPARE(w->progress.parent, std::optional(std::filesystem::path("/kept/even/if/missing")));
        // start() itself must not contact the server; the load waits in the deferred queue. The
        // kept parent shows too that a saved path is not checked for existence here.
        QCOMPARE(run.server->loads, 0);
        // Runs until the queue reports nothing left, so work queued by an earlier deferred call is
        // run as well.
        while (run.fakes->run_deferred()) {
        }
        QCOMPARE(run.server->loads, 1);
        QVERIFY(!w->busy);

        // An offline wizard resumes the creation; this root is gone, so the
        // creation forgets it and says so.
        Run local;
        // The saved root does not exist, while preparing_local says the creation had begun.
        // Resuming must then clear root, first_note and preparing_local together, but keep the
        // starter language.
        local.save("{\"step\":\"Notebook\",\"root\":\"/n\",\"first_note\":\"First note.md\","
                   "\"preparing_local\":true,\"starter_language\":\"english\"}");
        auto l = local.start(false);
        while (local.fakes->run_deferred()) {
        }
        QCOMPARE(local.server->loads, 0);
        QVERIFY(!l->progress.root);
        QVERIFY(!l->progress.first_note);
        QVERIFY(!l->progress.preparing_local);
        QCOMPARE(l->progress.starter_language, std::optional(StarterLanguage::English));
        QVERIFY(l->error);
        // The forgotten root has to reach the disk as well; otherwise another restart would try to
        // resume the same missing folder.
        QCOMPARE(read_progress(Scratch::read(local.progress_file())).value(), l->progress);
        // The next attempt makes a new notebook under the place, in the
        // language of the first attempt.
        l->submit();
        // The message argument can be evaluated even when the check passes, so it must not
        // dereference an empty optional.
        QVERIFY2(!l->error, l->error ? l->error->c_str() : "");
        QVERIFY(l->progress.root);
        // The root is held in canonical form, so the parent is resolved the same way before
        // comparing. A temporary folder reached through a symbolic link would otherwise give two
        // spellings of one place.
        QCOMPARE(l->progress.root->parent_path(), std::filesystem::canonical(*l->progress.parent));
        QVERIFY(std::filesystem::exists(*l->progress.root / "Weekend plans.md"));
        QCOMPARE(l->progress.step, Step::Profile);
    }

    void go_saves_every_step_and_shows_a_failed_save()
    {
        Run run;
        auto w = run.start();
        QSignalSpy changed(w.get(), &Wizard::changed);
        w->go(Step::Choice);
        QVERIFY(!w->error);
        // The search text includes the space after the colon, so this check depends on the
        // indented style in which the file is written.
        QVERIFY(Scratch::read(run.progress_file()).find("\"step\": \"Choice\"") != std::string::npos);
        QCOMPARE(changed.count(), 1);
        // A folder where the file should be: the save fails, the step stays.
        std::filesystem::remove(run.progress_file());
        // A folder with something inside cannot be overwritten by a file, nor removed as an empty
        // one, so the save has to fail.
        std::filesystem::create_directories(run.progress_file() / "x");
        w->go(Step::Notebook);
        // The step in memory has already moved on although the save failed. The user can continue,
        // and the error tells that a restart would not remember this step.
        QCOMPARE(w->progress.step, Step::Notebook);
        QVERIFY(w->error);
        std::filesystem::remove_all(run.progress_file());
        // The same step again rewrites the file and clears the line.
        w->go(Step::Notebook);
        QVERIFY(!w->error);
        QVERIFY(Scratch::read(run.progress_file()).find("\"step\": \"Notebook\"") != std::string::npos);
    }

    void select_step_moves_the_focus_to_the_steps_input()
    {
        Run run;
        auto w = run.start();
        QSignalSpy email(w->email_input.get(), &TextInput::focus_requested);
        QSignalSpy notebook(w->notebook_input.get(), &TextInput::focus_requested);
        w->select_step(Step::Email);
        // Welcome has no input of its own, so this move must leave both counts as they are.
        w->select_step(Step::Welcome);
        QCOMPARE(email.count(), 1);
        QCOMPARE(notebook.count(), 0);
        w->select_step(Step::Notebook);
        QCOMPARE(notebook.count(), 1);
    }

    void the_runner_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("a value") << false;
        QTest::newRow("an error text") << true;
    }
    void the_runner()
    {
        QFETCH(bool, fails);
        Run run;
        auto w = run.start();
        // An error left from earlier shows that a successful run clears the line, while a failed
        // one replaces it.
        w->error = "old";
        int applied = 0;
        // The answer holds either an error text or a value. With a text the second function is not
        // called, so applied stays 0; with 7 it becomes 7 and the error is empty.
        w->work<int>([fails]() -> Wizard::Answer<int> {
            if (fails)
                return std::string("Nie udało się.");
            return 7;
        }, [&applied](Wizard&, int value) { applied = value; });
        QVERIFY(!w->busy);
        QCOMPARE(applied, fails ? 0 : 7);
        QCOMPARE(w->error, fails ? std::optional<std::string>("Nie udało się.") : std::nullopt);
    }

    void the_runner_ignores_a_second_job_and_drops_a_late_answer()
    {
        Run run;
        run.hold_jobs();
        auto w = run.start();
        int applied = 0;
        auto job = [] { return Wizard::Answer<int>(1); };
        auto apply = [&applied](Wizard&, int) { ++applied; };
        w->work<int>(job, apply);
        QVERIFY(w->busy);
        QVERIFY(!w->error);
        // The second job is dropped, not queued behind the first, so the queue still holds one
        // entry.
        w->work<int>(job, apply);
        QCOMPARE(run.held->size(), std::size_t(1));
        // Enter while busy does nothing: the Welcome step is not submitted.
        w->notebook_input->press_enter(false);
        QCOMPARE(w->progress.step, Step::Welcome);
        // The job has run, but its answer is kept back. Destroying the wizard between the two
        // steps imitates a window closed during a request, and the answer must then do nothing.
        auto answer = run.held.run_oldest();
        w.reset();
        answer();
        QCOMPARE(applied, 0);

        // A browser sign-in holds every job back too, without a line.
        auto again = run.start();
        // Any non-null object marks a sign-in as running. work() then returns without queueing the
        // job, setting busy or writing an error.
        again->browser_login = std::make_unique<QObject>();
        again->work<int>(job, apply);
        QVERIFY(!again->busy);
        QVERIFY(!again->error);
        QCOMPARE(run.held->size(), std::size_t(0));
    }

    void enter_submits_welcome_and_a_restart_resumes_at_choice()
    {
        Run run;
        auto w = run.start();
        w->preferences.theme = preferences::ThemePreference::Light;
        // With true as the argument, Enter does not submit: the step stays and no preferences are
        // written. The same key with false then submits.
        w->email_input->press_enter(true);
        QCOMPARE(w->progress.step, Step::Welcome);
        QVERIFY(!std::filesystem::exists(run.scratch.preferences()));
        w->email_input->press_enter(false);
        QCOMPARE(w->progress.step, Step::Choice);
        // The theme was changed in memory before, and reaches the disk when Welcome is submitted.
        QVERIFY(std::filesystem::exists(run.scratch.preferences()));
        QVERIFY(Scratch::read(run.scratch.preferences()).find("\"light\"") != std::string::npos);
        // Destroying the first wizard leaves the file as the sole source of the step that the
        // second one opens at.
        w.reset();
        auto resumed = run.start(false);
        QVERIFY(resumed);
        QCOMPARE(resumed->progress.step, Step::Choice);
    }

    void a_failed_preferences_save_keeps_welcome()
    {
        Run run;
        // A folder in place of the preferences file makes the save fail.
        std::filesystem::create_directories(run.scratch.preferences() / "x");
        auto w = run.start();
        w->submit();
        QCOMPARE(w->progress.step, Step::Welcome);
        QVERIFY(w->error);
        // The preferences are saved before the progress. A failure there must leave no progress
        // file, or a restart would pass over Welcome without the choices made on it.
        QVERIFY(!std::filesystem::exists(run.progress_file()));
    }

    void the_notebook_steps_english_texts_data()
    {
        QTest::addColumn<QString>("polish");
        QTest::addColumn<QString>("english");
        QTest::newRow("picker") << "Wybierz folder" << "Choose a folder";
        QTest::newRow("change") << QString::fromUtf8("Zmień") << "Change";
        QTest::newRow("bad name") << QString::fromUtf8("Wpisz poprawną nazwę zeszytu.") << "Enter a valid notebook name.";
        QTest::newRow("first note") << "Pierwsza notatka.md" << "First note.md";
        QTest::newRow("no note") << "Brak nazwy notatki." << "The note name is missing.";
        QTest::newRow("default name") << "Moje notatki" << "My notes";
    }
    void the_notebook_steps_english_texts()
    {
        QFETCH(QString, polish);
        QFETCH(QString, english);
        const std::string source = polish.toStdString();
        locale::set(true);
        // The text is copied while English is active. The language is shared by the whole process,
        // so it is set back before the comparison, which returns early on failure and would leave
        // later tests in English.
        const std::string shown(locale::tr(source));
        locale::set(false);
        QCOMPARE(QString::fromStdString(shown), english);
    }

    void create_local_checks_the_trimmed_name_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        // The letter takes two bytes in UTF-8, so this name is 400 bytes long and still accepted:
        // the limit does not count bytes.
        QTest::newRow("200 scalar values") << QString(200, QChar(0x017C)) << true;
        QTest::newRow("201 scalar values") << QString(201, QChar(0x017C)) << false;
        // Counted in scalar values, not UTF-16 units.
        QTest::newRow("200 astral") << QString::fromUcs4(std::u32string(200, U'\U0001F600').c_str(), 200) << true;
        QTest::newRow("spaces around") << "  Zeszyt  " << true;
        QTest::newRow("blank") << "   " << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("hidden") << ".x" << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        // The length is passed explicitly, since the text would otherwise end at the NUL and
        // become the valid name "a".
        QTest::newRow("nul") << QString::fromUtf8("a\0b", 3) << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
    }
    void create_local_checks_the_trimmed_name()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        Run run;
        // With jobs held, an accepted name leaves the wizard busy with one queued job, and no
        // folder is made. A refused name must set the error before anything is queued.
        run.hold_jobs();
        auto w = run.start();
        w->progress.step = Step::Notebook;
        w->notebook_input->set_text(name);
        w->create_local(nullptr);
        QCOMPARE(w->busy, accepted);
        QCOMPARE(run.held->size(), std::size_t(accepted ? 1 : 0));
        if (!accepted)
            QCOMPARE(w->error, std::optional(std::string(locale::tr("Wpisz poprawną nazwę zeszytu."))));
        else
            QVERIFY(!w->error);
    }

    void create_local_without_a_place_only_asks_for_one()
    {
        Run run;
        // Without a documents folder there is no suggested parent, so the notebook has nowhere to
        // go until a folder is picked.
        run.fakes->documents.reset();
        auto w = run.start();
        QVERIFY(!w->progress.parent);
        w->progress.step = Step::Notebook;
        // No window to ask on: nothing happens.
        w->submit();
        QVERIFY(!w->busy);
        QVERIFY(!w->error);
        QVERIFY(!std::filesystem::exists(run.progress_file()));
    }

    void create_local_makes_the_notebook_and_moves_on_to_profile()
    {
        Run run;
        auto w = run.start();
        locale::set(false);
        // Set directly, not through the language menu, so the interface stays Polish while the
        // preference says English. The checks below tell the two apart.
        w->preferences.language = preferences::Language::English;
        w->go(Step::Notebook);
        w->notebook_input->set_text(QStringLiteral("  Notes "));
        w->submit();
        QVERIFY(!w->busy);
        QVERIFY2(!w->error, w->error ? w->error->c_str() : "");
        // canonical() throws for a missing path, so this line also proves that the folder exists
        // under the trimmed name.
        const auto root = std::filesystem::canonical(run.scratch.root() / "Documents" / "Tavrik" / "Notes");
        QCOMPARE(w->progress.root, std::optional(root));
        QCOMPARE(w->progress.step, Step::Profile);
        // The interface was Polish at the first attempt: the note's name
        // is; the texts follow the chosen language.
        QCOMPARE(w->progress.first_note, std::optional<std::string>("Pierwsza notatka.md"));
        QCOMPARE(w->progress.starter_language, std::optional(StarterLanguage::English));
        QVERIFY(std::filesystem::exists(root / "Weekend plans.md"));
        QCOMPARE(read_progress(Scratch::read(run.progress_file())).value(), w->progress);
        // The same name again: the folder exists now.
        w->progress.root.reset();
        // The name input still holds the same text, so this attempt aims at the folder just made.
        // It must fail and stay on the step rather than reuse that folder.
        w->progress.step = Step::Notebook;
        w->submit();
        QVERIFY(w->error);
        QCOMPARE(w->progress.step, Step::Notebook);
    }

    void the_profile_step_offline_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("skip");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("avatar");
        QTest::newRow("trimmed name") << "  Ola " << false << true << "Ola" << int(profile::Avatar::Coffee);
        QTest::newRow("empty name") << "" << false << true << "" << int(profile::Avatar::Coffee);
        QTest::newRow("100 units") << QString(100, QChar('a')) << false << true << QString(100, QChar('a'))
                                   << int(profile::Avatar::Coffee);
        // One unit over the limit: the step is refused, and the stored name and avatar stay as
        // they were.
        QTest::newRow("101 units") << QString(101, QChar('a')) << false << false << "Stara" << int(profile::Avatar::Coffee);
        QTest::newRow("control") << QString::fromUtf8("a\x01b") << false << false << "Stara" << int(profile::Avatar::Coffee);
        // Skipping ignores the typed name and keeps the stored one, but puts the avatar back to
        // the initials.
        QTest::newRow("skip") << "Ola" << true << true << "Stara" << int(profile::Avatar::Initials);
    }
    void the_profile_step_offline()
    {
        QFETCH(QString, typed);
        QFETCH(bool, skip);
        QFETCH(bool, finished);
        QFETCH(QString, name);
        QFETCH(int, avatar);
        Run run;
        auto w = run.start();
        w->progress.step = Step::Profile;
        w->preferences.profile_name = "Stara";
        w->preferences.avatar = profile::Avatar::Coffee;
        w->name_input->set_text(typed);
        w->finish_profile(skip);
        // An empty input is stored as an empty string, not as an absent name, which is why the
        // expected value is always wrapped in an optional.
        QCOMPARE(w->preferences.profile_name, std::optional(name.toStdString()));
        QCOMPARE(int(w->preferences.avatar), avatar);
        if (finished) {
            // No root to open: the end has nothing to do.
            QVERIFY(!w->error);
        } else {
            QCOMPARE(w->error, std::optional(std::string(
                locale::tr("Imię może mieć do 100 znaków i nie może zawierać znaków sterujących."))));
        }
    }

    void a_server_profile_applies_known_words_only()
    {
        Run run;
        auto w = run.start();
        // The name has spaces around it on purpose: a server name is taken over unchanged, whereas
        // a typed one is trimmed.
        tavrik_sync::profile::AccountProfile server { "u1", " Ola ", "teal", "saw", "3", std::nullopt };
        w->apply_profile(server);
        QCOMPARE(w->preferences.avatar, profile::Avatar::Saw);
        QCOMPARE(w->preferences.accent, preferences::Accent::Teal);
        QCOMPARE(w->preferences.profile_name, std::optional<std::string>(" Ola "));
        QCOMPARE(w->name_input->text(), QStringLiteral(" Ola "));
        QCOMPARE(w->profile, std::optional(server));
        server.accent = "gold";
        server.avatar = "robot";
        // Words this client does not know fall back to Initials and Pink instead of keeping the
        // Saw and Teal of the call before.
        w->apply_profile(server);
        QCOMPARE(w->preferences.avatar, profile::Avatar::Initials);
        QCOMPARE(w->preferences.accent, preferences::Accent::Pink);
        // Skipping with a server profile puts it back over the changes.
        w->preferences.avatar = profile::Avatar::Paint;
        w->name_input->set_text(QStringLiteral("Inna"));
        w->finish_profile(true);
        QCOMPARE(w->preferences.avatar, profile::Avatar::Initials);
        QCOMPARE(w->name_input->text(), QStringLiteral(" Ola "));
    }

    void a_page_change_starts_a_slide_from_the_shown_page()
    {
        Run run;
        auto w = run.start();
        const Instant t0 = run.fakes->clock.now();
        // The first call merely records the page being shown. There is nothing to slide from yet,
        // so no transition starts.
        w->notice_page(t0);
        QVERIFY(!w->transition);
        w->go(Step::Choice);
        w->notice_page(t0 + std::chrono::milliseconds(5));
        QVERIFY(w->transition);
        QCOMPARE(w->transition->from.step, Step::Welcome);
        w->go(Step::Email);
        // This change comes 45 ms after the one before. The transition is replaced rather than
        // queued: it starts from Choice, the page last noticed, and takes the new time.
        w->notice_page(t0 + std::chrono::milliseconds(50));
        QCOMPARE(w->transition->from.step, Step::Choice);
        QVERIFY(w->transition->at == t0 + std::chrono::milliseconds(50));
        // The uploading flag alone slides.
        w->progress.step = Step::Restore;
        // Records Restore without the flag first, so that the next call differs in the flag alone
        // and not in the step.
        w->notice_page(t0);
        w->progress.new_remote = "nb";
        w->notice_page(t0 + std::chrono::milliseconds(60));
        QCOMPARE(w->transition->from, (Shown { Step::Restore, false }));
        QCOMPARE(*w->shown, (Shown { Step::Restore, true }));
    }

    void a_markdown_url_drops_the_wizard_after_restoring_the_window()
    {
        Run run;
        auto root = run.scratch.notebook("Notes", { { "a.md", "" } });
        // The wizard is given to the workspace, because opening a URL has to find it there and
        // drop it.
        run.workspace->wizard = run.start();
        QVERIFY(run.workspace->wizard);
        run.fakes->resizes.clear();
        run.workspace->open_system_urls({ QString::fromStdString("file://" + (root / "a.md").string()) });
        QVERIFY(!run.workspace->wizard);
        // The remembered size is asked for once, and the session check below shows that the
        // notebook of the opened file has taken the wizard's place.
        QCOMPARE(run.fakes->resizes, std::vector<QSize> { QSize(1200, 800) });
        QVERIFY(run.workspace->session);
    }
};

namespace {
testing::Registration<WizardTest> wizard_test_registration;
}

} // namespace tavrik_desktop::workspace::onboarding

#include "wizard_test.moc"
