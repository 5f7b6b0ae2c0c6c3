// The signed-in road of the wizard over fakes of its sync ports: codes and
// their instants on a hand-moved clock, the browser sign-in, loading the
// account, the profile sent back and the restore chain, with a real
// workspace and a synchronous executor.
#include "tavrik_desktop/workspace/onboarding/wizard.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/sync/config.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "fake_services.h"
#include "fixture.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <limits>

namespace tavrik_desktop::workspace::onboarding {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::account_of;
using fakes::FakeServer;
using testing::Fakes;
using testing::Scratch;
using tavrik_sync::profile::AccountProfile;
using tavrik_sync::profile::ProfileUpdate;

namespace {

// Expected messages go through the same translation table, keyed by the Polish text, so a
// comparison holds in whichever language is set.
std::string said(std::string_view polish)
{
    return std::string(locale::tr(polish));
}

// Members are destroyed from the bottom up, so the workspace and its wizard go before the fakes
// and the scratch folder they work with. The workspace owns the wizard; the QPointer here only
// watches it and turns null once the wizard is destroyed.
struct SignInRun {
    Scratch scratch;
    std::shared_ptr<Fakes> fakes = std::make_shared<Fakes>();
    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
    std::unique_ptr<Workspace> workspace;
    QPointer<Wizard> wizard;

    SignInRun()
    {
        // The language outlives a single run, so each run sets it again and the Polish sentences
        // in the tests match.
        locale::set(false);
        fakes->preferences_path = scratch.preferences();
        fakes->documents = scratch.root() / "Documents";
        workspace = testing::main_window(fakes);
        // The job and then its answer, if it returns one, run inside the call that started them. A
        // test can therefore check results right after send_code() or verify(), but must set up
        // the server's answers before that call.
        workspace->wiring().ports.run_in_background = [](BackgroundJob job) {
            if (auto answer = job())
                answer();
        };
        workspace->wizard = Wizard::start(scratch.preferences(), true, workspace.get(), workspace->preferences,
                                          server->services(server));
        wizard = workspace->wizard.get();
        // Work the wizard put off while starting is run until none is left, so a test begins from
        // a settled wizard and nothing late disturbs its steps.
        while (fakes->run_deferred()) {
        }
    }
    // Must not be called once the wizard has ended, as the pointer is then null. Tests that may
    // reach the end look at `wizard` first.
    Wizard& w() { return *wizard; }
    void type_email(const char* text) { w().email_input->set_text(QString::fromUtf8(text)); }
    void type_code(const char* text) { w().code_input->set_text(QString::fromUtf8(text)); }
    // Signed in as u1 with the code "12345678".
    void sign_in_by_code()
    {
        server->sign_ins = { account_of("u1") };
        type_email("ala@example.com");
        w().send_code();
        type_code("12345678");
        w().verify();
    }
    fs::path sync_file() const { return scratch.root() / "config" / "sync.json"; }
    // A QVERIFY here would only return from this helper and let the test go on without its
    // bindings, so a failed save stops the whole process instead.
    void bind(const std::vector<sync::Binding>& bindings) const
    {
        sync::SyncConfig config { bindings };
        if (!config.save(sync_file()))
            qFatal("sync.json not saved");
    }
    // Without an open session this gives an empty path, so a comparison with the expected folder
    // fails plainly instead of dereferencing null.
    fs::path opened() const { return workspace->session ? workspace->session->notebook().root() : fs::path(); }
};

} // namespace

// QtTest runs the private slots as tests. A slot ending in _data fills a table first, and its
// namesake then runs once per row. Tests that drive a wizard build their own SignInRun, so no
// state passes between them or between rows. As Q_OBJECT stands in a .cpp file, the .moc include
// at the end is needed for the class to link.
class SignInTest : public QObject {
    Q_OBJECT
private slots:
    void instants_and_the_countdown()
    {
        // An hour past the clock's zero, which leaves room to subtract and also matters for the
        // overflow case below.
        const Instant now = Instant {} + 1h;
        // Part seconds round up: 26.2 s left shows as 27. The countdown therefore reads 0 only
        // when the instant is reached, not during the last second before it.
        QCOMPARE(seconds_until(now + 26200ms, now), 27);
        QCOMPARE(seconds_until(now + 1s, now), 1);
        QCOMPARE(seconds_until(now, now), 0);
        QCOMPARE(seconds_until(now - 5s, now), 0);
        // No instant counts the same as one already passed.
        QCOMPARE(seconds_until(std::nullopt, now), 0);
        QCOMPARE(later(now, 30), std::optional(now + 30s));
        // A count too large for the clock's signed duration gives no instant, not one wrapped
        // round into the past.
        QVERIFY(!later(now, std::numeric_limits<std::uint64_t>::max()));
        // 9223372036 s still fits a signed 64-bit count of nanoseconds, with under a second to
        // spare. Added to a `now` of one hour it no longer does, so the sum has to be checked as
        // well as the conversion.
        QVERIFY(!later(now, std::uint64_t(std::numeric_limits<std::int64_t>::max() / 1'000'000'000)));
    }

    void codes_are_eight_ascii_digits_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("passes");
        QTest::newRow("spaces around") << " 12345678 " << true;
        QTest::newRow("space between") << "1234 5678" << false;
        QTest::newRow("seven") << "1234567" << false;
        QTest::newRow("nine") << "123456789" << false;
        // These are digits to Unicode but not ASCII, so a check built on QChar::isDigit would
        // wrongly let them pass.
        QTest::newRow("full-width") << QString::fromUtf8("１２３４５６７８") << false;
        QTest::newRow("letters") << "1234567a" << false;
    }
    void codes_are_eight_ascii_digits()
    {
        QFETCH(QString, typed);
        QFETCH(bool, passes);
        SignInRun run;
        run.type_email("ala@example.com");
        run.w().send_code();
        // Even a well-formed code is turned down here. Both kinds of row thus stay on the Code
        // step and can share the checks at the end.
        run.server->sign_ins = { std::string("refused") };
        run.w().code_input->set_text(typed);
        run.w().verify();
        // A code of the wrong shape is stopped in the wizard and never reaches the server.
        QCOMPARE(run.server->codes.size(), std::size_t(passes ? 1 : 0));
        if (passes) {
            // The server gets the trimmed code together with the challenge it answers.
            QCOMPARE(run.server->codes[0], std::pair(std::string("ch-1"), std::string("12345678")));
            QCOMPARE(run.w().error, std::optional(std::string("refused")));
        } else {
            QCOMPARE(run.w().error, std::optional(said("Wpisz 8 cyfr.")));
        }
        QCOMPARE(run.w().progress.step, Step::Code);
        // Trimming affects only what is sent: " 12345678 " keeps its spaces in the input.
        QCOMPARE(run.w().code_input->text(), typed);
    }

    void sending_a_code()
    {
        SignInRun run;
        run.w().go(Step::Email);
        // Spaces alone trim to nothing, so this is handled as a missing address and sends no
        // request.
        run.type_email("   ");
        run.w().send_code();
        QCOMPARE(run.w().error, std::optional(said("Wpisz adres e-mail.")));
        QVERIFY(run.server->requested.empty());
        QCOMPARE(run.w().progress.step, Step::Email);

        run.type_email("  ala@example.com ");
        run.w().send_code();
        QCOMPARE(run.server->requested, std::vector<std::string> { "ala@example.com" });
        QCOMPARE(run.w().progress.step, Step::Code);
        QCOMPARE(run.w().email, std::string("ala@example.com"));
        QCOMPARE(run.w().challenge_id, std::optional(std::string("ch-1")));
        // The clock moves only by hand, so this is the very instant at which the code was sent,
        // and the two limits can be compared exactly.
        const Instant sent = run.fakes->clock.now();
        QCOMPARE(run.w().resend_at, std::optional(sent + 30s));
        QCOMPARE(run.w().expires_at, std::optional(sent + 600s));
        QVERIFY(!run.w().error);

        // The same address before the resend instant: back to the code.
        run.w().select_step(Step::Email);
        // The clock has not moved since the first request, so the 30 s wait still holds and ch-1
        // remains the current challenge.
        run.w().send_code();
        QCOMPARE(run.server->requested.size(), std::size_t(1));
        QCOMPARE(run.w().progress.step, Step::Code);

        // Another address replaces the challenge.
        run.server->challenges = { Challenge { "ch-2", 30, 600 } };
        run.w().select_step(Step::Email);
        // The wait belongs to the address it was started for. A different one is asked for at
        // once, although the clock still stands at the first request.
        run.type_email("ola@example.com");
        run.w().send_code();
        QCOMPARE(run.server->requested.size(), std::size_t(2));
        QCOMPARE(run.w().challenge_id, std::optional(std::string("ch-2")));

        // The same address once the resend instant passed asks again.
        run.server->challenges = { Challenge { "ch-3", 30, 600 } };
        // Exactly 30 s is enough: the wait is over at the resend instant itself, not only after
        // it.
        run.fakes->clock.advance(30s);
        run.w().send_code();
        QCOMPARE(run.server->requested.size(), std::size_t(3));
        QCOMPARE(run.w().challenge_id, std::optional(std::string("ch-3")));

        // A failure leaves everything as it was.
        const auto resend = run.w().resend_at;
        run.server->challenges = { std::string("Zbyt wiele prób.") };
        // The wait after ch-3 has to be over first. Otherwise the wizard would just go back to
        // Code and the prepared failure would never be met.
        run.fakes->clock.advance(31s);
        run.w().select_step(Step::Email);
        run.w().send_code();
        QCOMPARE(run.w().error, std::optional(std::string("Zbyt wiele prób.")));
        QCOMPARE(run.w().progress.step, Step::Email);
        QCOMPARE(run.w().email, std::string("ola@example.com"));
        QCOMPARE(run.w().challenge_id, std::optional(std::string("ch-3")));
        // The old instant is kept, not restarted, so a failed request does not make the user wait
        // again.
        QCOMPARE(run.w().resend_at, resend);

        // Durations past the clock's range mean no limit.
        run.server->challenges = { Challenge { "ch-4", std::numeric_limits<std::uint64_t>::max(),
            std::numeric_limits<std::uint64_t>::max() } };
        // No further advance is needed: the failed request left a resend instant that has already
        // passed, so this one goes out.
        run.w().send_code();
        QVERIFY(!run.w().resend_at && !run.w().expires_at);
        QCOMPARE(run.w().progress.step, Step::Code);
    }

    void an_expired_or_missing_code_asks_nothing()
    {
        SignInRun run;
        run.type_email("ala@example.com");
        run.w().send_code();
        run.type_code("12345678");
        // The full lifetime has run, to the second. The code already counts as expired at that
        // instant, and the wizard decides so without asking the server.
        run.fakes->clock.advance(600s);
        run.w().verify();
        QCOMPARE(run.w().error, std::optional(said("Kod wygasł. Wyślij kolejny.")));
        QVERIFY(run.server->codes.empty());

        // The expiry goes as well as the challenge, so that what stops verify() here is the
        // missing challenge and not the expired code. The old message is cleared so the silence
        // can be seen.
        run.w().expires_at.reset();
        run.w().challenge_id.reset();
        run.w().error.reset();
        run.w().verify();
        QVERIFY(!run.w().error);
        QVERIFY(run.server->codes.empty());
    }

    void the_ticker_renders_each_second_until_it_has_no_reason_to()
    {
        SignInRun run;
        // Expiry after 3 s comes well before the resend instant at 30 s, which shows which of the
        // two ends the ticking.
        run.server->challenges = { Challenge { "ch-1", 30, 3 } };
        run.type_email("ala@example.com");
        run.w().send_code();
        // Connected only after the code was sent, so the renders from sending it are not counted.
        QSignalSpy renders(run.wizard.data(), &Wizard::changed);
        run.fakes->clock.advance(1s);
        QCOMPARE(renders.count(), 1);
        run.fakes->clock.advance(1s);
        QCOMPARE(renders.count(), 2);
        // Expiry: one last render, nothing after.
        run.fakes->clock.advance(1s);
        QCOMPARE(renders.count(), 3);
        // Nothing is scheduled any more, even though the resend instant is still 27 s away.
        QCOMPARE(run.fakes->clock.pending(), std::size_t(0));

        // A step change ends it too.
        run.server->challenges = { Challenge { "ch-2", 0, 600 } };
        // The clock now stands 33 s after the first request, past its 30 s wait, so the same
        // address gets a new code.
        run.fakes->clock.advance(30s);
        run.w().send_code();
        QCOMPARE(run.fakes->clock.pending(), std::size_t(1));
        run.w().select_step(Step::Email);
        // The tick already scheduled is given its time. It may still come due once after the step
        // change, but it must not schedule another.
        run.fakes->clock.advance(1s);
        QCOMPARE(run.fakes->clock.pending(), std::size_t(0));

        // And so does the wizard's end.
        run.w().send_code();
        QCOMPARE(run.fakes->clock.pending(), std::size_t(1));
        // This destroys the wizard while a tick is pending. The tick has to go with it, or the
        // next move of the clock would call into a destroyed object.
        run.workspace->wizard.reset();
        QCOMPARE(run.fakes->clock.pending(), std::size_t(0));
    }

    void a_code_signs_in_and_loads_the_account()
    {
        SignInRun run;
        run.server->saved_account = std::optional(account_of("u1"));
        // Accent and avatar travel as words and are turned into enumerators: "teal" and "saw"
        // arrive below as Accent::Teal and Avatar::Saw.
        run.server->profile = AccountProfile { "u1", "Ala", "teal", "saw", "0", std::nullopt };
        run.sign_in_by_code();
        QCOMPARE(run.w().progress.user, std::optional(std::string("u1")));
        QCOMPARE(run.w().account->user_id, std::string("u1"));
        // The challenge is used up by the sign-in and the typed code is cleared with it, while the
        // address and both instants stay.
        QVERIFY(!run.w().challenge_id);
        QCOMPARE(run.w().email, std::string("ala@example.com"));
        QVERIFY(run.w().resend_at && run.w().expires_at);
        QVERIFY(run.w().code_input->text().isEmpty());
        // No server notebooks: a first local notebook, the server's profile applied.
        QCOMPARE(run.w().progress.step, Step::Notebook);
        QCOMPARE(run.w().preferences.profile_name, std::optional(std::string("Ala")));
        QCOMPARE(run.w().preferences.avatar, profile::Avatar::Saw);
        QCOMPARE(run.w().preferences.accent, preferences::Accent::Teal);
        QCOMPARE(run.w().name_input->text(), QStringLiteral("Ala"));

        // A wrong code stays on Code with the typed code.
        SignInRun wrong;
        // A string in place of an account stands for a failure, and its text is shown to the user
        // as it is.
        wrong.server->sign_ins = { said("Kod logowania jest błędny lub wygasł. Poproś o nowy kod.") };
        wrong.type_email("ala@example.com");
        wrong.w().send_code();
        wrong.type_code("87654321");
        wrong.w().verify();
        QCOMPARE(wrong.w().error, std::optional(said("Kod logowania jest błędny lub wygasł. Poproś o nowy kod.")));
        QCOMPARE(wrong.w().progress.step, Step::Code);
        QCOMPARE(wrong.w().code_input->text(), QStringLiteral("87654321"));
    }

    void another_user_starts_a_fresh_progress()
    {
        SignInRun run;
        // Progress left by another user, with every field that must not pass on to u1 given a
        // value.
        run.w().progress.user = "u0";
        run.w().progress.parent = run.scratch.root() / "Place";
        run.w().progress.root = run.scratch.root() / "Old";
        run.w().progress.restored["n1"] = run.scratch.root() / "n1";
        run.w().progress.new_remote = "r";
        run.w().progress.preparing_local = true;
        run.w().signed_in(account_of("u1"));
        // Comparing the whole Progress shows that root, restored, new_remote and preparing_local
        // are back to their defaults. Only the chosen parent folder outlives the change of user;
        // anything more would tie u0's notebooks to u1's account.
        Progress expected;
        expected.parent = run.scratch.root() / "Place";
        expected.user = "u1";
        expected.step = Step::Notebook;
        QCOMPARE(run.w().progress, expected);

        // A checkpoint that fails loads nothing.
        SignInRun failing;
        // A folder that is not empty stands where the progress file should go, so writing the file
        // fails.
        fs::create_directories(failing.scratch.root() / "config" / "onboarding.json" / "x");
        failing.w().signed_in(account_of("u1"));
        QVERIFY(failing.w().error);
        QCOMPARE(failing.w().progress.step, Step::Account);
        // The new user must be on disk before anything is loaded for them, so the server has not
        // been asked for a profile.
        QCOMPARE(failing.server->profiles, 0);
    }

    void the_browser_sign_in()
    {
        SignInRun run;
        run.w().go(Step::Email);
        run.w().error = "old";
        // Unlike the other server calls, this one stays open until the test cancels it or calls
        // done(), so the waiting state can be looked at.
        run.w().sign_in_with_browser(SignInProvider::Google);
        QVERIFY(run.w().browser_login);
        QVERIFY(!run.w().error);
        // A second start and the other actions wait for it.
        run.w().sign_in_with_browser(SignInProvider::Apple);
        run.type_email("ala@example.com");
        // On the Email step with an address typed this would send a code; the open browser sign-in
        // holds it back.
        run.w().submit();
        QCOMPARE(run.server->browser_starts, std::vector<SignInProvider> { SignInProvider::Google });
        QVERIFY(run.server->requested.empty());

        // Cancel: no message, the task gone, a new start at once.
        run.w().cancel_browser_login();
        QVERIFY(!run.w().browser_login && !run.server->browser && !run.w().error);
        run.w().sign_in_with_browser(SignInProvider::Apple);
        QVERIFY(run.server->browser);
        // done() takes either a message or an account. A message closes the login, and the next
        // start below is free to go ahead.
        run.server->browser->done(said("Czas logowania minął. Spróbuj ponownie."));
        QVERIFY(!run.w().browser_login);
        QCOMPARE(run.w().error, std::optional(said("Czas logowania minął. Spróbuj ponownie.")));

        run.w().sign_in_with_browser(SignInProvider::Apple);
        run.server->browser->done(account_of("u7"));
        // The account that came back through the browser is saved, and the wizard then goes on
        // just as after a code.
        QCOMPARE(run.server->saved.size(), std::size_t(1));
        QCOMPARE(run.server->saved[0].user_id, std::string("u7"));
        QCOMPARE(run.w().progress.user, std::optional(std::string("u7")));
        QCOMPARE(run.w().progress.step, Step::Notebook);
    }

    void loading_the_account_chooses_the_next_step_data()
    {
        QTest::addColumn<bool>("preparing_local");
        QTest::addColumn<bool>("new_remote");
        QTest::addColumn<bool>("root");
        QTest::addColumn<int>("notebooks");
        QTest::addColumn<int>("step");
        // The rows fix an order of precedence: preparing_local, then new_remote, then root, then
        // the number of notebooks on the server. Here all four are set and the first one wins.
        QTest::newRow("preparing") << true << true << true << 1 << int(Step::Notebook);
        QTest::newRow("uploading") << false << true << true << 0 << int(Step::Restore);
        // A local root goes before the two listed notebooks: the wizard moves on to Profile and
        // does not start restoring.
        QTest::newRow("root") << false << false << true << 2 << int(Step::Profile);
        QTest::newRow("none on the server") << false << false << false << 0 << int(Step::Notebook);
        QTest::newRow("some on the server") << false << false << false << 2 << int(Step::Done);
    }
    void loading_the_account_chooses_the_next_step()
    {
        QFETCH(bool, preparing_local);
        QFETCH(bool, new_remote);
        QFETCH(bool, root);
        QFETCH(int, notebooks);
        QFETCH(int, step);
        SignInRun run;
        run.server->saved_account = std::optional(account_of("u1"));
        std::vector<RemoteNotebook> listed;
        for (int i = 0; i < notebooks; ++i)
            listed.push_back({ "n" + std::to_string(i), "Zeszyt " + std::to_string(i), "owner" });
        run.server->notebooks = listed;
        // The server refuses the upload, so that the step stays on Restore.
        run.server->created = std::string("offline");
        auto& p = run.w().progress;
        p.user = "u1";
        // Restoring needs a parent folder; without one the chain would stop and ask for it.
        p.parent = run.scratch.root() / "Documents" / "Tavrik";
        p.preparing_local = preparing_local;
        if (new_remote)
            p.new_remote = "r1";
        if (root)
            p.root = run.scratch.root() / "Documents" / "Tavrik" / "Moje notatki";
        // In the last row this single call loads the account, enters Restore, downloads both
        // notebooks and reaches Done, because background work runs in place.
        run.w().load_online();
        QCOMPARE(int(run.w().progress.step), step);
        if (step == int(Step::Done)) {
            // The restore ran at once and the first listed notebook is open.
            QCOMPARE(run.server->transfers, (std::vector<std::string> { "n0", "n1" }));
            QCOMPARE(run.opened(), run.scratch.root() / "Documents" / "Tavrik" / "Zeszyt 0");
        }
    }

    void loading_the_account_without_it_or_offline()
    {
        SignInRun run;
        run.w().progress.user = "u1";
        run.w().load_online();
        // With no saved account there is nothing to load with, so the user signs in again and no
        // profile is requested.
        QCOMPARE(run.w().progress.step, Step::Email);
        QCOMPARE(run.server->profiles, 0);

        // An account saved for someone else is no better than none: the progress belongs to u1.
        run.server->saved_account = std::optional(account_of("u2"));
        run.w().load_online();
        QCOMPARE(run.w().progress.step, Step::Email);

        run.server->saved_account = std::optional(account_of("u1"));
        const std::string down
            = said("Nie udało się połączyć z serwerem. Sprawdź połączenie z internetem i spróbuj ponownie.");
        run.server->profile = down;
        run.w().load_online();
        QCOMPARE(run.w().progress.step, Step::Account);
        QCOMPARE(run.w().error, std::optional(down));
        // Both are left clear so that a retry can start, and so that the account is loaded again,
        // not taken as present.
        QVERIFY(!run.w().busy && !run.w().account);
    }

    void loading_the_account_prunes_what_no_longer_holds()
    {
        SignInRun run;
        const fs::path base = run.scratch.root() / "Documents" / "Tavrik";
        // All five folders exist, so none of the entries can be dropped for a missing folder. Each
        // of b to e breaks exactly one other rule.
        for (const char* name : { "a", "b", "c", "d", "e" })
            fs::create_directories(base / name);
        run.server->saved_account = std::optional(account_of("u1"));
        run.server->notebooks = std::vector<RemoteNotebook> {
            { "a", "a", "owner" }, { "b", "b", "viewer" }, { "c", "c", "owner" }, { "d", "d", "owner" } };
        // A restored entry stays only if its binding agrees on folder, user and role with what the
        // server lists. For b the binding says owner and the server says viewer, so the entry
        // goes.
        run.bind({ { base / "a", "u1", "a", "owner" }, { base / "b", "u1", "b", "owner" },
            { base / "other", "u1", "c", "owner" }, { base / "d", "u2", "d", "owner" },
            { base / "e", "u1", "e", "owner" } });
        auto& p = run.w().progress;
        p.user = "u1";
        p.root = base / "a"; // so that the step waits on Profile
        for (const char* id : { "a", "b", "c", "d", "e" })
            p.restored[id] = base / id;
        run.w().load_online();
        // b: another role; c: another folder; d: another user; e: not listed.
        QCOMPARE(p.restored, (std::map<std::string, fs::path> { { "a", base / "a" } }));
        QCOMPARE(p.step, Step::Profile);
    }

    void the_profile_step_signed_in()
    {
        // Two states of one profile, revisions 3 and 4. They differ in accent and avatar, so a
        // test can tell which of them was applied.
        const AccountProfile server_profile { "u1", "Ala", "blue", "hammer", "3", std::nullopt };
        const AccountProfile answered { "u1", "Ala", "green", "coffee", "4", std::nullopt };
        // Sets by hand what loading the account would leave behind. The applied server profile is
        // also the base against which finish_profile() works out what has changed.
        auto signed_in = [&](SignInRun& run) {
            run.w().account = account_of("u1");
            run.w().progress.root = run.scratch.notebook("Moje notatki", { { "a.md", "a\n" } });
            run.w().apply_profile(server_profile);
            run.w().go(Step::Profile);
        };

        // Nothing changed: no request, the end.
        SignInRun same;
        signed_in(same);
        // The name is compared after trimming, so " Ala " is still the server's "Ala" and makes no
        // change.
        same.w().name_input->set_text(QStringLiteral(" Ala "));
        same.w().finish_profile(false);
        QVERIFY(same.server->update_calls.empty());
        // Finishing may already have destroyed the wizard, so a null pointer counts as reaching
        // the end.
        QVERIFY(!same.wizard || same.w().progress.step == Step::Done);

        // Only the avatar: the request carries only it; the answer is applied.
        SignInRun avatar;
        signed_in(avatar);
        avatar.w().preferences.avatar = profile::Avatar::Coffee;
        avatar.server->updates = { ProfileUpdate { answered, false } };
        avatar.w().finish_profile(false);
        QCOMPARE(avatar.server->update_calls.size(), std::size_t(1));
        // The update names the revision it was based on, which lets the server notice a change
        // made elsewhere.
        QCOMPARE(avatar.server->update_calls[0].first, std::string("3"));
        // The name and accent stay unset in the expected request, so sending the whole profile
        // would fail this comparison.
        tavrik_sync::profile::ProfileChanges only_avatar;
        only_avatar.avatar = "coffee";
        QCOMPARE(avatar.server->update_calls[0].second, only_avatar);
        // Green comes only from the answer, as the user had blue. The server's reply is thus what
        // ends up in the workspace.
        QCOMPARE(avatar.workspace->preferences.accent, preferences::Accent::Green);
        QCOMPARE(avatar.workspace->preferences.avatar, profile::Avatar::Coffee);

        // A conflict twice: the sentence, the second on the server's revision.
        SignInRun conflict;
        signed_in(conflict);
        conflict.w().name_input->set_text(QStringLiteral("Ola"));
        // The true flag marks a conflict. The first attempt goes out on revision 3 and is answered
        // with revision 4; the second goes out on 4, and when that conflicts too the wizard gives
        // up with a message.
        conflict.server->updates = { ProfileUpdate { answered, true } };
        conflict.w().finish_profile(false);
        QCOMPARE(conflict.server->update_calls.size(), std::size_t(2));
        QCOMPARE(conflict.server->update_calls[1].first, std::string("4"));
        QCOMPARE(conflict.w().error, std::optional(said("Profil zmienił się na innym urządzeniu. Spróbuj ponownie.")));
        // The profile that came with the conflict is not applied: the accent stays blue, not the
        // answer's green.
        QCOMPARE(conflict.w().preferences.accent, preferences::Accent::Blue);
        QCOMPARE(conflict.w().progress.step, Step::Profile);

        // Skip: the server's profile once more.
        SignInRun skip;
        signed_in(skip);
        // Both edits are dropped by skipping: neither is sent, and the workspace ends with Ala and
        // the hammer.
        skip.w().name_input->set_text(QStringLiteral("Ola"));
        skip.w().preferences.avatar = profile::Avatar::Paint;
        skip.w().finish_profile(true);
        QVERIFY(skip.server->update_calls.empty());
        QCOMPARE(skip.workspace->preferences.profile_name, std::optional(std::string("Ala")));
        QCOMPARE(skip.workspace->preferences.avatar, profile::Avatar::Hammer);
    }

    void the_restore_chain()
    {
        SignInRun run;
        const fs::path base = run.scratch.root() / "Documents" / "Tavrik";
        fs::create_directories(base / "B");
        run.w().account = account_of("u1");
        run.w().remote_notebooks = { { "a", "A", "owner" }, { "b", "B", "owner" }, { "c", "C", "owner" } };
        run.w().progress.parent = base;
        run.w().progress.restored["b"] = base / "B";
        run.w().progress.step = Step::Restore;
        // Together with the folder on disk this makes b count as restored, so the chain passes
        // over it.
        run.bind({ { base / "B", "u1", "b", "owner" } });
        // An empty result means the progress was written. It has to be on disk before the chain
        // starts, because the transfer below reads it back.
        QVERIFY(!run.w().checkpoint());
        // Each notebook is recorded before the next starts.
        std::vector<std::size_t> recorded;
        run.server->transfer = [&](const RemoteNotebook& notebook, const std::optional<fs::path>& location,
                                   const std::optional<fs::path>& target) -> Outcome<fs::path> {
            // Read from disk in the middle of the chain, as a restart would find it. Before a only
            // b is recorded, which gives 1; before c both b and a are, which gives 2.
            auto saved = load_progress(progress_path(run.scratch.preferences()));
            recorded.push_back(std::get<Progress>(saved).restored.size());
            // A restore names the parent folder to download into and no target. Any other call
            // fails, and so breaks the chain.
            if (target || !location)
                return std::string("unexpected");
            fs::create_directories(*location / notebook.name);
            return *location / notebook.name;
        };
        run.w().next_sync();
        QCOMPARE(run.server->transfers, (std::vector<std::string> { "a", "c" }));
        QCOMPARE(recorded, (std::vector<std::size_t> { 1, 2 }));
        QCOMPARE(run.opened(), base / "A");
        QVERIFY(!run.wizard || run.w().progress.step == Step::Done);
    }

    void the_restore_chain_stops_and_resumes()
    {
        SignInRun run;
        const fs::path base = run.scratch.root() / "Documents" / "Tavrik";
        run.w().account = account_of("u1");
        run.w().remote_notebooks = { { "a", "A", "owner" }, { "b", "B", "owner" } };
        run.w().progress.step = Step::Restore;
        run.w().progress.parent.reset();
        run.w().next_sync();
        QCOMPARE(run.w().error, std::optional(said("Wybierz folder")));
        QVERIFY(run.server->transfers.empty());

        // A restored folder gone from disk is downloaded again.
        run.w().progress.parent = base;
        // A record without its folder does not count as restored. After the download it is
        // replaced by the new path.
        run.w().progress.restored["a"] = base / "gone";
        const std::string pending = said("Pozostały zmiany do synchronizacji. Spróbuj ponownie.");
        run.server->transfer = [&](const RemoteNotebook& notebook, const std::optional<fs::path>&,
                                   const std::optional<fs::path>&) -> Outcome<fs::path> {
            if (notebook.id == "b")
                return pending;
            fs::create_directories(base / notebook.name);
            return base / notebook.name;
        };
        run.w().next_sync();
        QCOMPARE(run.server->transfers, (std::vector<std::string> { "a", "b" }));
        // The failure of b does not undo a: what has been finished stays recorded, and only b is
        // left to do.
        QCOMPARE(run.w().progress.restored, (std::map<std::string, fs::path> { { "a", base / "A" } }));
        QCOMPARE(run.w().error, std::optional(pending));
        QCOMPARE(run.w().progress.step, Step::Restore);
        QVERIFY(!run.w().busy);

        // The retry goes on with the notebook still missing.
        run.server->transfer = nullptr;
        run.w().submit();
        // The list runs on from the first attempt. Only the last "b" is new, so a was not
        // downloaded twice.
        QCOMPARE(run.server->transfers, (std::vector<std::string> { "a", "b", "b" }));
        QCOMPARE(run.opened(), base / "A");

        // Without a loaded account the account is loaded first.
        SignInRun fresh;
        fresh.w().progress.user = "u1";
        fresh.w().progress.step = Step::Restore;
        fresh.w().next_sync();
        // next_sync() turned to loading the account instead of failing. With none saved, that
        // leads to Email.
        QCOMPARE(fresh.server->loads, 1);
        QCOMPARE(fresh.w().progress.step, Step::Email);
    }

    void the_upload_data()
    {
        QTest::addColumn<QString>("answered_id");
        QTest::addColumn<QString>("revision");
        QTest::addColumn<int>("step");
        // The rows vary the id the server answers with and the profile's revision. Revision "0"
        // means the profile has not been saved yet, so the user still gets the Profile step; with
        // "5" that step is passed over.
        QTest::newRow("another id") << "other" << "0" << int(Step::Restore);
        QTest::newRow("a fresh profile") << "r1" << "0" << int(Step::Profile);
        QTest::newRow("a saved profile") << "r1" << "5" << int(Step::Done);
    }
    void the_upload()
    {
        QFETCH(QString, answered_id);
        QFETCH(QString, revision);
        QFETCH(int, step);
        SignInRun run;
        const fs::path root = run.scratch.notebook("Moje notatki", { { "a.md", "a\n" } });
        run.w().account = account_of("u1");
        run.w().apply_profile(AccountProfile { "u1", "Ala", "blue", "hammer", revision.toStdString(), std::nullopt });
        run.w().progress.step = Step::Restore;
        run.w().progress.root = root;
        // The id is fixed on this side before the upload, and the server has to answer with the
        // same one.
        run.w().progress.new_remote = "r1";
        run.server->created = RemoteNotebook { answered_id.toStdString(), "Moje notatki", "owner" };
        run.w().next_sync();
        QCOMPARE(run.server->creates, (std::vector<std::pair<std::string, std::string>> { { "r1", "Moje notatki" } }));
        // A wizard that is already gone has finished, so it is read as Done.
        QCOMPARE(int(run.wizard ? run.w().progress.step : Step::Done), step);
        if (step == int(Step::Restore)) {
            QCOMPARE(run.w().error, std::optional(said("Serwer zwrócił inny zeszyt.")));
            // The id is kept after the refusal, so a retry would ask for the same notebook and not
            // for a second one.
            QCOMPARE(run.w().progress.new_remote, std::optional(std::string("r1")));
            QVERIFY(run.server->transfers.empty());
        } else if (step == int(Step::Profile)) {
            // Once the server has accepted the notebook the id is dropped from the progress, and
            // the contents follow in a transfer under that same id.
            QVERIFY(!run.w().progress.new_remote);
            QCOMPARE(run.server->transfers, std::vector<std::string> { "r1" });
        } else {
            QCOMPARE(run.opened(), root);
        }
    }

    void restore_texts_have_their_english()
    {
        const std::pair<const char*, const char*> pairs[] = {
            { "Wybierz folder", "Choose a folder" },
            { "Ten zeszyt ma już inny folder.", "This notebook already has another folder." },
            { "Ten folder należy do innego zeszytu.", "This folder belongs to a different notebook." },
            { "Pozostały zmiany do synchronizacji. Spróbuj ponownie.", "Some changes are still pending. Try again." },
            { "Serwer zwrócił inny zeszyt.", "The server returned a different notebook." },
        };
        locale::set(true);
        for (const auto& [polish, english] : pairs)
            QCOMPARE(said(polish), std::string(english));
        // The language outlives this test, so it is put back to the Polish the others expect.
        locale::set(false);
    }
};

namespace {
// Built before main() begins, as it is a namespace-scope object; this is how the class is
// registered without being named elsewhere in this file.
testing::Registration<SignInTest> sign_in_test_registration;
}

} // namespace tavrik_desktop::workspace::onboarding

#include "signin_test.moc"
