// The dialog over a real workspace and the loopback server, with an
// executor the test steps: each background job runs when the test says, so
// the checks, busy, the job and its completion can be watched apart.
#include "tavrik_desktop/workspace/sync/dialog.h"

#include "fixture.h"
#include "server.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/setup/path_picker.h"
#include "tavrik_desktop/workspace/sync/error_text.h"
#include "tavrik_sync/invitation.h"
#include "tavrik_desktop/workspace/sync/profile.h"
#include "tavrik_desktop/workspace/sync/protection.h"
#include "tavrik_platform/fault_injection.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <cerrno>
#include <cstring>

namespace tavrik_desktop::workspace::sync {
namespace {

namespace fs = std::filesystem;
using tavrik_platform::FaultPoint;
using tavrik_platform::ScopedFault;
using tavrik_sync::testing::LoggedRequest;
using tavrik_sync::testing::ScriptedReply;
using tavrik_sync::testing::Server;
using testing::Fakes;
using testing::Scratch;

// The account nearly all tests act as; the server's sessions, login codes and notebooks are looked
// up by this address.
const std::string EMAIL = "ala@example.test";

// The window may have picked English: the dialog's texts as shown.
std::optional<std::string> shown(std::string_view polish) { return std::string(locale::tr(polish)); }
QString placeholder(std::string_view polish) { return QString::fromUtf8(locale::tr(polish)); }

// Background jobs kept until the test runs them, each then answering at once.
struct Steps {
    // Held through a shared pointer because port() hands a copy of it to the dialog: jobs the
    // dialog pushes land in the same queue the test reads.
    std::shared_ptr<std::vector<BackgroundJob>> jobs = std::make_shared<std::vector<BackgroundJob>>();

    // The closure keeps the queue itself and not this object, so a dialog may still post a job
    // after Steps has gone. Posting just stores the job; nothing runs until take() or drain().
    std::function<void(BackgroundJob)> port() const
    {
        return [jobs = jobs](BackgroundJob job) { jobs->push_back(std::move(job)); };
    }
    // Counts jobs not yet run. A job handed out by take() has left the count even while its
    // completion is unapplied, so zero here does not mean the dialog is idle.
    std::size_t size() const { return jobs->size(); }
    // Runs the oldest job and hands back its completion, not yet applied.
    std::function<void()> take()
    {
        // The job leaves the queue before it runs, so a job that posts another while running
        // cannot move the vector under itself. The queue must not be empty: front() on an empty
        // vector is undefined, so a test that expects no job checks size() instead.
        BackgroundJob job = std::move(jobs->front());
        jobs->erase(jobs->begin());
        return job();
    }
    // Runs every job and completion, also those they start.
    void drain()
    {
        // The queue is looked at again after each completion, which is how follow-up work is
        // caught: a completed invitation posts a request for the notebook list, and that runs in
        // the same call. A job may answer with an empty function, which is skipped.
        while (!jobs->empty())
            if (auto answer = take())
                answer();
    }
};

// The test's own settings and data folders, the session token in a key file,
// the loopback server as the default server, and a workspace on a notebook.
class Fixture {
public:
    // The order matters: the server must listen before its address goes into the ports, and the
    // ports are installed before the workspace is made. No dialog is built here; a test picks
    // dialog(), idle_dialog() or signed_in_dialog() by the state it needs.
    Fixture()
    {
        server = Server::start();
        SyncPorts ports = default_sync_ports();
        ports.default_server = server->url();
        // The path is worked out once and captured by value, so the installed port does not refer
        // back to this fixture.
        ports.settings_folder = [folder = settings()] { return std::optional(folder); };
        ports.data_folder = [folder = scratch.root() / "data"] { return std::optional(folder); };
        ports.protection = std::make_shared<account::TokenProtection>(nullptr,
            account::key_file_store(scratch.root() / "data" / "key"));
        ports.standard_error = [](std::string_view) {};
        // A result set here stands in for the exchange with the server.
        ports.synchronize = [faked = faked_sync, calls = sync_calls](const fs::path& settings, const Account& account,
                                const Binding& binding) {
            // Recorded before the choice below, so sync_calls counts faked and real exchanges
            // alike. Both captures are shared pointers: a test can set the result long after the
            // ports were installed and it still takes effect.
            calls->push_back(binding);
            if (*faked)
                return Synchronized { **faked, false };
            // With no result set, the real exchange with the loopback server runs. The enable test
            // relies on that, as it leaves faked_sync empty.
            return synchronize(settings, account, binding);
        };
        // The profile job and the browser polls stay queued: not under test.
        ports.run_in_background = [](BackgroundJob) {};
        // The ports are moved away here, so a change to the local variable after this line would
        // reach nobody.
        set_sync_ports(std::move(ports));
        notebook = scratch.notebook("Zeszyt", { { "a.md", "# A\n" } });
        // The same path is the key under which the sign-in tests look for the queued profile job,
        // so both must come from scratch.preferences().
        fakes->preferences_path = scratch.preferences();
        workspace = testing::main_window(fakes, notebook);
    }
    // The profile jobs live in a process-wide instance and not in the fixture. Without this, jobs
    // queued by one test would still be there for the next.
    ~Fixture() { profile::Globals::instance().jobs().clear(); }

    fs::path settings() const { return scratch.root() / "config"; }
    // Where account::save_account puts the session under the data folder given above. The logout
    // test reads it as raw text, to tell an untouched session from a cleared one.
    fs::path session_file() const { return scratch.root() / "data" / "Tavrik Desktop" / "private" / "sync-session.json"; }

    // The workspace goes in as a QPointer, which turns null when the workspace is deleted. That
    // lets tests destroy the window while the dialog lives on.
    SyncSettingsSource source(bool share = false) const
    {
        return SyncSettingsSource { QPointer<Workspace>(workspace.get()), settings(), notebook, {}, share };
    }
    // Building a dialog queues its session load at once, so a caller has to run that job before
    // the dialog accepts commands. The port closures capture this fixture, so the dialog must go
    // first; as a local of the test function it is gone before cleanup() resets the fixture.
    std::unique_ptr<SyncDialog> dialog(bool share = false, bool page = false)
    {
        DialogPort port;
        port.run_in_background = steps.port();
        // Counted even when the workspace has gone and the step is skipped: owner_steps tells how
        // often the dialog asked for its owner, not how often a step ran.
        port.with_owner = [this](const std::function<void(Workspace&)>& step) {
            ++owner_steps;
            if (workspace)
                step(*workspace);
        };
        port.close = [this] { ++closes; };
        // Nothing is answered here. The callback is kept so the test can look at the dialog while
        // the picker is open and then call picker itself; a second request would replace the first
        // callback.
        port.pick_folder = [this](const QString& prompt, std::function<void(setup::PathAnswer)> answer) {
            prompts.push_back(prompt);
            picker = std::move(answer);
        };
        // The dialog gets a real sign-in task to hold and cancel, but that task reports to an
        // empty callback. The dialog's own callback goes to browser_done, so the outcome comes
        // when the test calls it and not from a browser.
        port.browser_sign_in = [this](account::SignInProvider provider, account::SignInWindow window,
                                   account::BrowserSignIn::Done done) {
            ++browser_starts;
            browser_done = std::move(done);
            return account::browser_sign_in(provider, std::move(window), [](auto) {});
        };
        return source(share).build(page, std::nullopt, std::move(port));
    }
    // A signed-in dialog whose device the server knows.
    std::unique_ptr<SyncDialog> signed_in_dialog(bool share = false, bool page = false)
    {
        // The load is drained first, so its result is applied before the account is put in. The
        // account is assigned directly and not saved, so the session file plays no part. Its
        // device id is replaced by one the server issued, because the real exchange runs with this
        // account in some tests.
        auto made = dialog(share, page);
        steps.drain();
        Account account = account_of();
        account.device_id = server->add_device(EMAIL, "Tavrik (linux) test");
        made->account = account;
        return made;
    }
    // A dialog whose load found nobody signed in.
    std::unique_ptr<SyncDialog> idle_dialog(bool share = false)
    {
        auto made = dialog(share);
        steps.drain();
        return made;
    }
    // Opens a session on the server but writes nothing to disk; a test whose dialog should find
    // the account on loading has to call account::save_account itself. The device id is a fixed
    // text unknown to the server, which signed_in_dialog() replaces.
    Account account_of(const std::string& email = EMAIL) const
    {
        return Account { server->url(), server->session_for(email), server->user_id(email), email, "device-1" };
    }
    // Compares the whole target, leading slash included: "/auth/logout" here, while script() is
    // given "auth/logout". A target without the slash would match nothing and make a check for
    // zero requests pass for the wrong reason.
    std::vector<LoggedRequest> requests(std::string_view method, std::string_view target) const
    {
        std::vector<LoggedRequest> found;
        for (auto& request : server->requests())
            if (request.method == method && request.target == target)
                found.push_back(request);
        return found;
    }

    // Declared first and therefore destroyed last, so the folders outlast the server and the
    // workspace that use them.
    Scratch scratch;
    std::unique_ptr<Server> server;
    std::shared_ptr<Fakes> fakes = std::make_shared<Fakes>();
    fs::path notebook;
    // Tests reset this to play a window closed while its dialog is still open.
    std::unique_ptr<Workspace> workspace;
    Steps steps;
    int browser_starts = 0;
    // The callback of the latest browser sign-in; empty until one has been started, so it must not
    // be called before that.
    account::BrowserSignIn::Done browser_done;
    // Empty means the real exchange runs; a report means success and a string means failure with
    // that text. It stays set until changed, so a retry needs a new value to end differently.
    std::shared_ptr<std::optional<SyncResult>> faked_sync = std::make_shared<std::optional<SyncResult>>();
    std::shared_ptr<std::vector<Binding>> sync_calls = std::make_shared<std::vector<Binding>>();
    // Calls to with_owner, including those made after the workspace was reset.
    int owner_steps = 0;
    int closes = 0;
    std::vector<QString> prompts;
    std::function<void(setup::PathAnswer)> picker;
};

// The role and the pending count are what the tests vary. The remote id stays "remote-1" even
// where the binding under test uses "remote-2", so no test may read the synced notebook's identity
// from the report.
tavrik_sync::replica::SyncReport report(std::string role, std::uint64_t pending = 0)
{
    return tavrik_sync::replica::SyncReport { "remote-1", std::move(role), "7", pending, true };
}

// The Polish text is also the key passed to the translation, so it has to match the dialog's
// source text letter for letter; shown() then gives the text in the current language.
constexpr std::string_view LOGIN_CODE_WRONG = "Kod logowania jest błędny lub wygasł. Poproś o nowy kod.";

// The order in which the dialog runs a command, and how it hands its bindings to the settings file
// and the open window. Most tests start from idle_dialog(), since a dialog that is still loading
// refuses commands.
class SyncDialogRunnerTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Fixture> m_f;
    // Valid between init() and cleanup() alone; outside them the pointer is null.
    Fixture& f() { return *m_f; }

private slots:
    // Qt Test calls this before each test function and again for each data row, so rows share no
    // server, folders or dialog state.
    void init() { m_f = std::make_unique<Fixture>(); }
    void cleanup() { m_f.reset(); }

    void the_dialog_is_built_busy_reading_the_session()
    {
        DialogPort port;
        port.run_in_background = f().steps.port();
        auto dialog = f().source().build(false, QStringLiteral("tavrik://invite?token=x"), std::move(port));
        QCOMPARE(dialog->email->placeholder(), placeholder("Adres e-mail"));
        QCOMPARE(dialog->code->placeholder(), placeholder("Kod z e-maila"));
        QCOMPARE(dialog->invitation->placeholder(), placeholder("Link z zaproszeniem"));
        QCOMPARE(dialog->invitee->placeholder(), placeholder("E-mail osoby zapraszanej"));
        // The link given to build() is in the field before the session has been read, so it does
        // not depend on the load succeeding.
        QCOMPARE(dialog->invitation->text(), QStringLiteral("tavrik://invite?token=x"));
        // The load counts as a command: until its completion is applied the dialog is busy and may
        // not be closed. Finding nobody signed in is a normal result, so there is no message
        // afterwards.
        QVERIFY(dialog->busy);
        QVERIFY(!dialog->may_close());
        QCOMPARE(f().steps.size(), std::size_t(1));
        f().steps.drain();
        QVERIFY(!dialog->busy);
        QVERIFY(dialog->may_close());
        QVERIFY(!dialog->account);
        QVERIFY(!dialog->message);
    }

    // Checks, then busy with retry and message cleared, then the job, then
    // the completion; a second command meanwhile changes nothing.
    void a_command_runs_alone_and_in_order()
    {
        auto dialog = f().idle_dialog();
        // Retry and message are filled in beforehand, so that finding them empty after the next
        // command proves it cleared them.
        dialog->retry = Retry { Retry::Sync { f().notebook, true } };
        dialog->message = "earlier";
        QSignalSpy changes(dialog.get(), &SyncDialog::changed);
        QSignalSpy focus(dialog->code.get(), &TextInput::focus_requested);

        // The spaces and the line break must not reach the server; the last check compares the
        // address in the request body with the bare one.
        dialog->email->set_text(QString::fromStdString("  " + EMAIL + "\n"));
        dialog->request_code();
        QVERIFY(dialog->busy);
        QVERIFY(!dialog->retry);
        QVERIFY(!dialog->message);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(f().steps.size(), std::size_t(1));

        // Refused while busy: nothing queued, the message left as it was.
        dialog->message = "kept";
        // Three different commands, since each has to honour busy by itself. The refusal is
        // silent: no job, and the message stays "kept".
        dialog->request_code();
        dialog->logout();
        dialog->load_account();
        QCOMPARE(f().steps.size(), std::size_t(1));
        QCOMPARE(dialog->message, std::optional<std::string>("kept"));
        // An input check still speaks, and leaves busy alone.
        dialog->email->set_text(QStringLiteral(" \t"));
        // The address is checked before busy is, which is why a message appears although another
        // command is running. Swapping the two checks would leave "kept" in place.
        dialog->request_code();
        QCOMPARE(dialog->message, shown("Wpisz adres e-mail."));
        QVERIFY(dialog->busy);

        // take() has already made the request, so the server has answered here, yet the dialog
        // shows no result until the completion is called.
        auto completion = f().steps.take();
        QVERIFY(dialog->busy); // the job ran; its result is not applied yet
        completion();
        QVERIFY(!dialog->busy);
        QVERIFY(dialog->challenge);
        // Focus moves to the code field once, when the challenge has arrived, so the user can type
        // the code straight away.
        QCOMPARE(focus.count(), 1);
        auto sent = f().requests("POST", "/auth/request-code");
        // A single request although request_code() was called three times: the second was refused
        // for being busy and the third for a blank address.
        QCOMPARE(sent.size(), std::size_t(1));
        QCOMPARE(tavrik_common::Json::parse(sent[0].body)["email"].get<std::string>(), EMAIL);
    }

    void a_failed_job_shows_its_text()
    {
        auto dialog = f().idle_dialog();
        // The connection is closed without a reply, so the failure comes from the transport and
        // not from an error the server wrote. The test therefore asks just for some text, not for
        // a given one.
        f().server->script("POST", "auth/request-code", ScriptedReply::closing());
        dialog->email->set_text(QString::fromStdString(EMAIL));
        dialog->request_code();
        f().steps.drain();
        QVERIFY(!dialog->busy);
        QVERIFY(!dialog->challenge);
        QVERIFY(dialog->message && !dialog->message->empty());
    }

    void a_deleted_dialog_never_sees_its_result()
    {
        auto dialog = f().dialog();
        // A QPointer turns null when its object is deleted. The check at the end shows that the
        // pending completion did not keep the dialog alive.
        QPointer<SyncDialog> watch(dialog.get());
        auto completion = f().steps.take();
        dialog.reset();
        completion(); // must not touch the deleted dialog
        QVERIFY(!watch);
    }

    void retarget_data()
    {
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("moves");
        QTest::newRow("same root") << "same" << false << false;
        QTest::newRow("other root") << "other" << false << true;
        QTest::newRow("to none") << "none" << false << true;
        QTest::newRow("while busy") << "other" << true << false;
    }
    // A change of folder is signalled once, a call with the current folder not at all, and while
    // busy the call is dropped rather than remembered. For "to none" the target stays empty, so
    // the root becomes empty and changed is emitted once. The other folder does not exist on disk;
    // retarget() does not need it to.
    void retarget()
    {
        QFETCH(QString, to);
        QFETCH(bool, busy);
        QFETCH(bool, moves);
        auto dialog = f().idle_dialog();
        dialog->busy = busy;
        std::optional<fs::path> target;
        if (to == "same")
            target = f().notebook;
        else if (to == "other")
            target = f().scratch.root() / "Inny";
        const auto before = dialog->root;
        QSignalSpy changes(dialog.get(), &SyncDialog::changed);
        dialog->retarget(target);
        QCOMPARE(dialog->root, moves ? target : before);
        QCOMPARE(changes.count(), moves ? 1 : 0);
    }

    void persist_hands_the_bindings_to_the_workspace_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("writable");
        QTest::newRow("viewer") << "viewer" << false;
        QTest::newRow("editor") << "editor" << true;
        // With no binding for the open notebook it must be writable, even though another folder is
        // bound as a viewer.
        QTest::newRow("no binding") << "" << true;
    }
    void persist_hands_the_bindings_to_the_workspace()
    {
        QFETCH(QString, role);
        QFETCH(bool, writable);
        auto dialog = f().idle_dialog();
        // Only the first binding of the open root counts.
        if (!role.isEmpty())
            dialog->config.bindings = { { f().notebook, "u1", "n1", role.toStdString() },
                { f().notebook, "u2", "n2", role == "viewer" ? "editor" : "viewer" } };
        // A viewer binding of a different folder. In the "no binding" row it is the sole entry, so
        // code that ignored the folder would wrongly make the open notebook read-only.
        dialog->config.bindings.push_back({ f().scratch.root() / "Inny", "u1", "n3", "viewer" });
        // Starts from the opposite of the expected state, so the check below can pass only if
        // persist() changed it.
        f().workspace->session->set_writable(!writable);
        QSignalSpy redraws(f().workspace.get(), &Workspace::changed);

        // An empty result means success. persist() then has done three things: written sync.json,
        // given the workspace the same bindings, and set whether the session may write.
        QCOMPARE(dialog->persist(), std::optional<std::string>());
        auto stored = SyncConfig::load(f().settings() / "sync.json");
        QVERIFY(stored.has_value());
        QCOMPARE(*stored, dialog->config);
        QCOMPARE(f().workspace->sync_config, dialog->config);
        QCOMPARE(f().workspace->session->writable(), writable);
        QVERIFY(redraws.count() >= 1);
    }

    void a_failed_persist_changes_nothing_else()
    {
        auto dialog = f().idle_dialog();
        // A viewer binding is used because it would make the session read-only if it were applied;
        // the session staying writable shows that it was not.
        dialog->config.bindings = { { f().notebook, "u1", "n1", "viewer" } };
        std::optional<std::string> error;
        {
            // Creating a file fails with "no space left" inside this block alone. persist()
            // returns the system's text for it and stops: the file comes first, and the window
            // learns of bindings only after they are stored. Otherwise the window could follow
            // bindings that are lost at the next start.
            ScopedFault fault(FaultPoint::Create, ENOSPC);
            error = dialog->persist();
        }
        QCOMPARE(error, std::optional<std::string>(std::strerror(ENOSPC)));
        QVERIFY(!fs::exists(f().settings() / "sync.json"));
        QVERIFY(f().workspace->sync_config.bindings.empty());
        QVERIFY(f().workspace->session->writable());
    }

    void persist_skips_a_workspace_that_has_gone()
    {
        auto dialog = f().idle_dialog();
        dialog->config.bindings = { { f().notebook, "u1", "n1", "editor" } };
        // The bindings belong to the settings and not to the window, so they are still written and
        // the missing window is no error.
        f().workspace.reset();
        QCOMPARE(dialog->persist(), std::optional<std::string>());
        QVERIFY(fs::exists(f().settings() / "sync.json"));
    }
};

// How an account enters and leaves the dialog: from the saved session, by e-mail code, through the
// browser, and by logging out. What else sign-in starts, such as the notebook list, the storage
// report and the profile job, is checked with it.
class SyncDialogAccountTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Fixture> m_f;
    Fixture& f() { return *m_f; }

    // Signs the dialog in with the code the server sent.
    void sign_in_by_code(SyncDialog& dialog)
    {
        dialog.email->set_text(QString::fromStdString(EMAIL));
        dialog.request_code();
        f().steps.drain();
        // The code exists only after the first drain has sent the request, so the steps cannot be
        // merged. The second drain covers the verification and whatever the sign-in starts after
        // it.
        dialog.code->set_text(QString::fromStdString(*f().server->code_sent_to(EMAIL)));
        dialog.verify_code();
        f().steps.drain();
    }

private slots:
    void init() { m_f = std::make_unique<Fixture>(); }
    void cleanup() { m_f.reset(); }

    void a_saved_account_is_adopted_only_from_the_default_server_data()
    {
        QTest::addColumn<bool>("default_server");
        QTest::newRow("default server") << true;
        QTest::newRow("another server") << false;
    }
    void a_saved_account_is_adopted_only_from_the_default_server()
    {
        QFETCH(bool, default_server);
        const std::string id = f().server->add_notebook(EMAIL, "Wspólny");
        Account saved = f().account_of();
        if (!default_server)
            saved.server = "https://other.example.test";
        // Saved before the dialog's load job runs, as that job reads the session file. In the
        // "another server" row just the address differs; the token would still work on the
        // loopback server, so the refusal rests on the address.
        QVERIFY(account::save_account(saved).has_value());
        auto dialog = f().dialog();
        f().steps.drain();
        QCOMPARE(dialog->account.has_value(), default_server);
        QCOMPARE(dialog->notebooks.size(), std::size_t(default_server ? 1 : 0));
        // A refused account must also cause no traffic: its token is not used to list notebooks.
        QCOMPARE(f().requests("GET", "/notebooks").size(), std::size_t(default_server ? 1 : 0));
        if (default_server) {
            QCOMPARE(dialog->notebooks[0].id, id);
            QVERIFY(dialog->storage);
        }
    }

    void code_sign_in()
    {
        f().server->add_notebook(EMAIL, "Wspólny");
        auto dialog = f().idle_dialog();
        QSignalSpy changes(dialog.get(), &SyncDialog::changed);
        // "Zaloguj" before any code was asked for.
        dialog->code->set_text(QStringLiteral("123456"));
        dialog->verify_code();
        QCOMPARE(f().steps.size(), std::size_t(0));
        QVERIFY(!dialog->message);
        QCOMPARE(changes.count(), 0);

        dialog->email->set_text(QString::fromStdString(EMAIL));
        dialog->request_code();
        f().steps.drain();
        const auto first = dialog->challenge;
        // Asking again replaces the challenge. The check on the last verify request shows that the
        // newer one is sent, as the code mailed last belongs to it.
        dialog->request_code();
        f().steps.drain();
        QVERIFY(dialog->challenge && dialog->challenge != first);
        const std::string second = *dialog->challenge;

        // A code of spaces counts as empty and is turned down before any job is queued.
        dialog->code->set_text(QStringLiteral("   "));
        dialog->verify_code();
        QCOMPARE(dialog->message, shown("Wpisz kod z e-maila."));
        QCOMPARE(f().steps.size(), std::size_t(0));

        dialog->code->set_text(QStringLiteral("000000"));
        dialog->verify_code();
        f().steps.drain();
        QCOMPARE(dialog->message, shown(LOGIN_CODE_WRONG));
        // A wrong code keeps the challenge, so the user can correct the digits without asking for
        // another mail.
        QCOMPARE(dialog->challenge, std::optional<std::string>(second));
        QVERIFY(!dialog->account);

        // Spaces around the code, as left by copying from a mail, are removed before it is sent.
        dialog->code->set_text(QString::fromStdString(" " + *f().server->code_sent_to(EMAIL) + " "));
        dialog->verify_code();
        f().steps.drain();
        // The wrong code made a verify request too, so back() picks the latest, which is the one
        // that succeeded.
        auto verified = f().requests("POST", "/auth/verify-code");
        QCOMPARE(tavrik_common::Json::parse(verified.back().body)["challenge_id"].get<std::string>(), second);
        QVERIFY(dialog->account);
        QCOMPARE(dialog->account->user_id, f().server->user_id(EMAIL));
        QVERIFY(!dialog->challenge);
        QVERIFY(dialog->code->text().isEmpty());
        QVERIFY(!dialog->message);
        QCOMPARE(dialog->notebooks.size(), std::size_t(1));
        QVERIFY(dialog->storage);
        // Signing in queues a profile job under the preferences path. It stays in the list because
        // the fixture's background port drops the work.
        QVERIFY(profile::Globals::instance().jobs().contains(f().scratch.preferences()));
    }

    // The share dialog signs in the same way but skips the notebook list and the storage report,
    // so neither is requested. The profile job is still queued, since that belongs to the account
    // and not to the view.
    void a_share_dialog_queues_a_profile_sync_and_lists_nothing()
    {
        auto dialog = f().idle_dialog(true);
        sign_in_by_code(*dialog);
        QVERIFY(dialog->account);
        QVERIFY(profile::Globals::instance().jobs().contains(f().scratch.preferences()));
        QCOMPARE(f().requests("GET", "/notebooks").size(), std::size_t(0));
        QCOMPARE(f().requests("GET", "/me/storage").size(), std::size_t(0));
        QVERIFY(!dialog->storage_task);
    }

    void browser_sign_in()
    {
        auto dialog = f().idle_dialog();
        dialog->message = "earlier";
        dialog->sign_in_with_browser(account::SignInProvider::Google);
        QCOMPARE(f().browser_starts, 1);
        QVERIFY(dialog->browser_task);
        QVERIFY(!dialog->message);
        // A waiting browser sign-in blocks closing just as a running job does, although no job has
        // been queued.
        QVERIFY(!dialog->may_close());
        // Every other command waits for it.
        dialog->email->set_text(QString::fromStdString(EMAIL));
        dialog->request_code();
        dialog->sign_in_with_browser(account::SignInProvider::Apple);
        QCOMPARE(f().steps.size(), std::size_t(0));
        QCOMPARE(f().browser_starts, 1);

        // Cancelled: back to signed out, no message.
        dialog->cancel_browser_sign_in();
        QVERIFY(!dialog->browser_task);
        QVERIFY(!dialog->message);
        QVERIFY(dialog->may_close());

        // Failed: the text and a retry with the same provider.
        dialog->sign_in_with_browser(account::SignInProvider::Google);
        // The test calls the stored callback with an error, which reaches the dialog as if the
        // browser exchange had failed. The provider is kept in the retry, so repeating does not
        // make the user choose again.
        f().browser_done(tavrik_sync::Error("Czas logowania minął. Spróbuj ponownie."));
        QVERIFY(!dialog->browser_task);
        QCOMPARE(dialog->message, std::optional<std::string>("Czas logowania minął. Spróbuj ponownie."));
        QCOMPARE(dialog->retry, std::optional<Retry>(Retry { Retry::Browser { account::SignInProvider::Google } }));

        // Succeeded: the account is saved in a job, then adopted.
        dialog->sign_in_with_browser(account::SignInProvider::Google);
        // Starting a new sign-in drops the old retry at once, before its outcome is known.
        QVERIFY(!dialog->retry);
        f().browser_done(f().account_of());
        // The task ends and busy takes over in the same step, so there is no moment between the
        // browser's answer and the saving of the account when another command could slip in.
        QVERIFY(!dialog->browser_task);
        QVERIFY(dialog->busy);
        f().steps.drain();
        QVERIFY(dialog->account);
        auto stored = account::load_account();
        // Two levels: the outer value says that reading the session worked, the inner one that an
        // account was stored. A signed-out session also passes the first.
        QVERIFY(stored.has_value() && *stored);
        QCOMPARE((*stored)->user_id, f().server->user_id(EMAIL));
    }

    void logout_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("signed_out");
        QTest::newRow("accepted") << "ok" << true;
        QTest::newRow("token no longer valid") << "401" << true;
        QTest::newRow("server unreachable") << "closing" << false;
        QTest::newRow("server error") << "500" << false;
    }
    // A logout counts when the server accepts it or says the token is no longer valid, since
    // either way no session is left. With any other failure the account stays, here and on disk,
    // so the user can try again while the token still exists.
    void logout()
    {
        QFETCH(QString, server);
        QFETCH(bool, signed_out);
        const fs::path config = f().settings() / "sync.json";
        // Compared as text afterwards: logging out must not rewrite the bindings, not even with
        // equal content in another layout.
        Scratch::write(config, "{\n  \"bindings\": []\n}\n");
        Account account = f().account_of();
        // The load still adopts this account, as the check before logout() shows; the bad token
        // matters when the server is asked to log out.
        if (server == "401")
            account.token = "no-longer-valid";
        QVERIFY(account::save_account(account).has_value());
        auto dialog = f().dialog();
        f().steps.drain();
        QVERIFY(dialog->account);
        dialog->invite_link = "tavrik://invite?token=t";
        // Read after the load and before the logout, so the comparison below covers the logout
        // alone.
        const std::string session = Scratch::read(f().session_file());
        if (server == "closing")
            f().server->script("POST", "auth/logout", ScriptedReply::closing());
        else if (server == "500")
            f().server->script("POST", "auth/logout", ScriptedReply::answer(500, R"({"error":"boom"})"));

        dialog->logout();
        f().steps.drain();
        QCOMPARE(!dialog->account, signed_out);
        QCOMPARE(Scratch::read(config), std::string("{\n  \"bindings\": []\n}\n"));
        if (signed_out) {
            QVERIFY(!dialog->message);
            // The file is kept and holds a JSON null, which is how a signed-out session is stored.
            QCOMPARE(Scratch::read(f().session_file()), std::string("null"));
            QVERIFY(dialog->notebooks.empty());
            QVERIFY(!dialog->storage);
            QVERIFY(!dialog->storage_task);
            // An invitation link made under the account goes with it. After a failed logout it
            // stays, like the rest of the account's state.
            QVERIFY(!dialog->invite_link);
        } else {
            QVERIFY(dialog->message && !dialog->message->empty());
            QCOMPARE(Scratch::read(f().session_file()), session);
            QVERIFY(dialog->invite_link);
        }
    }
};

// The storage report, which is fetched beside the commands and without busy, and the acceptance of
// an invitation link.
class SyncDialogStorageTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Fixture> m_f;
    Fixture& f() { return *m_f; }

private slots:
    void init() { m_f = std::make_unique<Fixture>(); }
    void cleanup() { m_f.reset(); }

    void storage_is_refreshed_once_at_a_time()
    {
        auto dialog = f().idle_dialog();
        dialog->refresh_storage(); // signed out: nothing
        QCOMPARE(f().steps.size(), std::size_t(0));
        dialog->account = f().account_of();
        // Refreshing ignores busy and relies on storage_task instead. The second call finds that
        // task pending and adds nothing, so one job and one request result from two calls.
        dialog->busy = true; // a command may be running meanwhile
        dialog->refresh_storage();
        dialog->refresh_storage();
        QCOMPARE(f().steps.size(), std::size_t(1));
        f().steps.drain();
        QCOMPARE(f().requests("GET", "/me/storage").size(), std::size_t(1));
        QVERIFY(dialog->storage);
        QVERIFY(!dialog->storage_task);

        // A failure removes the earlier report, silently.
        f().server->script("GET", "me/storage", ScriptedReply::answer(500, R"({"error":"boom"})"));
        dialog->refresh_storage();
        f().steps.drain();
        QVERIFY(!dialog->storage);
        QVERIFY(!dialog->message);
    }

    void a_dropped_refresh_is_not_applied()
    {
        auto dialog = f().idle_dialog();
        dialog->account = f().account_of();
        dialog->refresh_storage();
        // The request has been answered, but its result is still waiting. The dialog itself lives
        // on here, so a check for a deleted dialog is not enough: the completion also has to
        // notice that its storage_task was dropped. Otherwise a user who signed out would see the
        // former account's figures.
        auto completion = f().steps.take();
        dialog->storage_task.reset(); // as a sign-out does
        completion();
        QVERIFY(!dialog->storage);
    }

    void accept_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("sent");
        // The accepted row uses a token of 43 characters; the same link with the three characters
        // "abc" is refused, so the prefix alone does not make a link valid.
        const QString token(43, QLatin1Char('A'));
        QTest::newRow("link with spaces around") << "  tavrik://invite?token=" + token + "\n" << true;
        QTest::newRow("not a link") << "hello" << false;
        QTest::newRow("short token") << "tavrik://invite?token=abc" << false;
        QTest::newRow("empty") << "" << false;
    }
    void accept()
    {
        QFETCH(QString, link);
        QFETCH(bool, sent);
        f().server->script("POST", "invites/accept", ScriptedReply::answer(200, R"({"ok":true})"));
        auto dialog = f().idle_dialog();
        dialog->invitation->set_text(link);
        // The account is checked before the link. In the "not a link" row this call therefore
        // gives no message, while the same text does once somebody is signed in.
        dialog->accept(); // signed out: nothing at all
        QCOMPARE(f().steps.size(), std::size_t(0));
        QVERIFY(!dialog->message);

        dialog->account = f().account_of();
        dialog->accept();
        f().steps.drain();
        QCOMPARE(f().requests("POST", "/invites/accept").size(), std::size_t(sent ? 1 : 0));
        if (sent) {
            QVERIFY(!dialog->message);
            // After success the field is emptied and the notebooks are listed again, because the
            // accepted one should now be among them. A link that fails the check stays as typed
            // and no request is made.
            QVERIFY(dialog->invitation->text().isEmpty());
            QCOMPARE(f().requests("GET", "/notebooks").size(), std::size_t(1));
        } else {
            QCOMPARE(dialog->message, shown("Wklej poprawny link z zaproszeniem do Tavrik."));
            QCOMPARE(dialog->invitation->text(), link);
        }
    }

    void a_refused_invitation_keeps_the_link()
    {
        // The link is well formed here and the server turns it down. The text stays in the field
        // and the list is not fetched, since nothing has changed on the server.
        f().server->script("POST", "invites/accept", ScriptedReply::answer(410, R"({"error":"Invitation expired"})"));
        auto dialog = f().idle_dialog();
        dialog->account = f().account_of();
        const QString link = "tavrik://invite?token=" + QString(43, QLatin1Char('b'));
        dialog->invitation->set_text(link);
        dialog->accept();
        f().steps.drain();
        QVERIFY(dialog->message && !dialog->message->empty());
        QCOMPARE(dialog->invitation->text(), link);
        QCOMPARE(f().requests("GET", "/notebooks").size(), std::size_t(0));
    }
};


// Binding a folder to a server notebook, syncing it and downloading one. The bindings exist in
// three places, the dialog, sync.json and the window, and the tests follow which of them have
// changed after a success and after a failure.
class SyncDialogNotebookTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Fixture> m_f;
    Fixture& f() { return *m_f; }

    // Adds the binding to the dialog's list alone; neither the file nor the window hears of it
    // until the dialog persists. The dialog must be signed in, because the user id is taken from
    // its account.
    Binding bind(SyncDialog& dialog, const fs::path& root, std::string role = "editor", std::string remote = "remote-1")
    {
        Binding binding { root, dialog.account->user_id, std::move(remote), std::move(role) };
        dialog.config.bindings.push_back(binding);
        return binding;
    }

private slots:
    void init() { m_f = std::make_unique<Fixture>(); }
    void cleanup()
    {
        m_f.reset();
        // The errors are kept in a process-wide instance, so an entry left by one test would
        // otherwise be seen by the next.
        AutoSync::instance().errors.clear();
    }

    void enable_binds_the_open_notebook_and_syncs_it()
    {
        auto dialog = f().signed_in_dialog();
        // One command leads through several steps: the server creates a notebook named after the
        // folder, the dialog binds the folder to the returned id as owner, stores the bindings,
        // and then syncs. drain() runs them to the end.
        dialog->enable();
        f().steps.drain();
        QCOMPARE(dialog->config.bindings.size(), std::size_t(1));
        const Binding bound = dialog->config.bindings[0];
        QCOMPARE(bound.root, f().notebook);
        QCOMPARE(bound.user, dialog->account->user_id);
        QCOMPARE(bound.role, std::string("owner"));
        auto created = f().requests("POST", "/notebooks");
        QCOMPARE(created.size(), std::size_t(1));
        QCOMPARE(tavrik_common::Json::parse(created[0].body)["name"].get<std::string>(), std::string("Zeszyt"));
        QCOMPARE(dialog->notebooks.size(), std::size_t(1));
        QCOMPARE(dialog->notebooks[0].id, bound.remote);
        // The real exchange ran for the new binding.
        QCOMPARE(f().sync_calls->size(), std::size_t(1));
        QCOMPARE(dialog->message, shown("Zeszyt zsynchronizowany."));
        QCOMPARE(*SyncConfig::load(f().settings() / "sync.json"), dialog->config);
        QVERIFY(!f().workspace->sync_running);
        // Syncing the notebook that is already open keeps the dialog, where the message is shown.
        QCOMPARE(f().closes, 0);
        QVERIFY(!dialog->busy);
    }

    void enable_does_nothing_for_a_bound_root()
    {
        auto dialog = f().signed_in_dialog();
        // The binding belongs to another user and is still enough to stop enable(): a folder is
        // bound at most once here, whoever did it.
        dialog->config.bindings.push_back({ f().notebook, "someone-else", "remote-9", "viewer" });
        dialog->enable();
        QCOMPARE(f().steps.size(), std::size_t(0));
        QVERIFY(!dialog->message);
    }

    void enable_of_the_file_system_root_asks_for_an_unnamed_notebook()
    {
        auto dialog = f().signed_in_dialog();
        f().server->script("POST", "notebooks", ScriptedReply::answer(400, R"({"error":"Missing notebook name"})"));
        // The last component of "/" is empty, so the notebook name sent is an empty string. The
        // request is made all the same and the server's refusal decides: no binding is added and
        // its error is shown.
        dialog->root = fs::path("/");
        dialog->enable();
        f().steps.drain();
        auto created = f().requests("POST", "/notebooks");
        QCOMPARE(created.size(), std::size_t(1));
        QCOMPARE(tavrik_common::Json::parse(created[0].body)["name"].get<std::string>(), std::string());
        QVERIFY(dialog->config.bindings.empty());
        QVERIFY(dialog->message);
    }

    void a_failed_persist_after_enable_keeps_the_binding_here_only()
    {
        auto dialog = f().signed_in_dialog();
        dialog->enable();
        // The job has already created the notebook on the server, while the binding is stored in
        // the completion. The fault therefore surrounds the completion and leaves the creation
        // alone.
        auto completion = f().steps.take();
        {
            ScopedFault fault(FaultPoint::Create, ENOSPC);
            completion();
        }
        QCOMPARE(dialog->message, std::optional<std::string>(std::strerror(ENOSPC)));
        // The dialog keeps the binding because the notebook now exists on the server; dropping it
        // would lose the link to it. The file and the window do not get it, and no sync starts on
        // bindings that were not stored.
        QCOMPARE(dialog->config.bindings.size(), std::size_t(1));
        QVERIFY(!fs::exists(f().settings() / "sync.json"));
        QVERIFY(f().workspace->sync_config.bindings.empty());
        QVERIFY(f().sync_calls->empty());
        QCOMPARE(f().steps.size(), std::size_t(0));
    }

    void the_outcome_of_a_sync_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<int>("pending");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("writable");
        QTest::newRow("all sent") << "editor" << 0 << "Zeszyt zsynchronizowany." << true;
        QTest::newRow("three waiting") << "editor" << 3 << "Zmiany oczekujące na wysłanie: 3" << true;
        QTest::newRow("now a viewer") << "viewer" << 0 << "Zeszyt zsynchronizowany." << false;
    }
    void the_outcome_of_a_sync()
    {
        QFETCH(QString, role);
        QFETCH(int, pending);
        QFETCH(QString, message);
        QFETCH(bool, writable);
        auto dialog = f().signed_in_dialog();
        bind(*dialog, f().notebook);
        // An error left by an earlier sync of this folder; a successful one has to remove it.
        AutoSync::instance().errors[f().notebook] = "earlier failure";
        *f().faked_sync = SyncResult(report(role.toStdString(), std::uint64_t(pending)));
        const auto refreshes = f().workspace->notebook_refresh.generation;
        dialog->sync_root(f().notebook, false);
        // Set before the job runs, so the window already counts as syncing while the job waits in
        // the queue.
        QVERIFY(f().workspace->sync_running);
        QVERIFY(dialog->busy);
        f().steps.drain();
        std::string expected(locale::tr(pending ? "Zmiany oczekujące na wysłanie: {count}" : message.toStdString()));
        // The pending text is a template. For three waiting changes the seven characters of
        // "{count}" are replaced by "3"; the row's own message is then not used.
        if (pending)
            expected.replace(expected.find("{count}"), 7, "3");
        QCOMPARE(dialog->message, std::optional<std::string>(expected));
        // The report's role replaces the one in the binding. In the last row the folder was bound
        // as an editor and the server now says viewer, so the dialog, the file and the open
        // session change together and the notebook becomes read-only.
        QCOMPARE(dialog->config.bindings[0].role, role.toStdString());
        QCOMPARE(SyncConfig::load(f().settings() / "sync.json")->bindings[0].role, role.toStdString());
        QCOMPARE(f().workspace->session->writable(), writable);
        QVERIFY(!AutoSync::instance().errors.contains(f().notebook));
        QVERIFY(!f().workspace->sync_running);
        QCOMPARE(f().owner_steps, 1);
        QCOMPARE(f().workspace->notebook_root(), std::optional<fs::path>(f().notebook));
        QVERIFY(f().workspace->notebook_refresh.generation > refreshes); // re-read from disk
        QCOMPARE(f().closes, 0);
    }

    void a_sync_of_another_notebook_leaves_the_window_alone()
    {
        auto dialog = f().signed_in_dialog();
        const fs::path other = f().scratch.notebook("Inny", { { "b.md", "# B\n" } });
        // The folder is bound but is not the one shown in the window. The sync runs, yet the
        // window is neither re-read nor switched, since its files were not touched.
        bind(*dialog, other);
        *f().faked_sync = SyncResult(report("editor"));
        const auto refreshes = f().workspace->notebook_refresh.generation;
        dialog->sync_root(other, false);
        f().steps.drain();
        QCOMPARE(f().workspace->notebook_refresh.generation, refreshes);
        QCOMPARE(f().workspace->notebook_root(), std::optional<fs::path>(f().notebook));
        QVERIFY(!f().workspace->sync_running);
        QCOMPARE(f().closes, 0);
    }

    void a_failed_sync_offers_the_retry()
    {
        auto dialog = f().signed_in_dialog();
        bind(*dialog, f().notebook);
        *f().faked_sync = SyncResult(std::string("Trwa już synchronizacja tego zeszytu."));
        dialog->sync_root(f().notebook, true);
        f().steps.drain();
        QCOMPARE(dialog->message, std::optional<std::string>("Trwa już synchronizacja tego zeszytu."));
        QCOMPARE(dialog->retry, std::optional<Retry>(Retry { Retry::Sync { f().notebook, true } }));
        QVERIFY(!f().workspace->sync_running);
        // The flag asked for the notebook to be opened, which would close the dialog, but that
        // happens after a success alone.
        QCOMPARE(f().closes, 0);

        // The retry repeats it with the same root and flag.
        *f().faked_sync = SyncResult(report("editor"));
        // Copied on purpose of need: sync_root() clears dialog->retry as it starts, so a reference
        // into it would not survive the call.
        const auto again = std::get<Retry::Sync>(dialog->retry->value);
        dialog->sync_root(again.root, again.open);
        QVERIFY(!dialog->retry);
        f().steps.drain();
        QCOMPARE(f().sync_calls->size(), std::size_t(2));
        QCOMPARE(dialog->message, shown("Zeszyt zsynchronizowany."));
        QCOMPARE(f().closes, 1);
    }

    void a_document_that_cannot_be_saved_stops_the_sync()
    {
        auto dialog = f().signed_in_dialog();
        bind(*dialog, f().notebook);
        Workspace& window = *f().workspace;
        navigation::navigate(window, testing::document("a.md"));
        // With merging on, the two edits could be combined. Turned off, the change on disk
        // conflicts with the unsaved text and saving fails.
        window.session->set_merge_on_save(false);
        window.pages.markdown->set_text("# A\nmine\n");
        Scratch::write(f().notebook / "a.md", "# A\ntheirs\n");
        dialog->sync_root(f().notebook, false);
        // The open document is saved before any job is queued, so a failed save means that no sync
        // begins and the busy marks are not left set. The dialog repeats the window's error and
        // offers a retry, and the file keeps the other side's text.
        QCOMPARE(f().steps.size(), std::size_t(0));
        QVERIFY(!dialog->busy);
        QVERIFY(!window.sync_running);
        QVERIFY(window.error);
        QCOMPARE(dialog->message, window.error);
        QCOMPARE(dialog->retry, std::optional<Retry>(Retry { Retry::Sync { f().notebook, false } }));
        QCOMPARE(Scratch::read(f().notebook / "a.md"), std::string("# A\ntheirs\n"));
    }

    void no_sync_starts_without_its_window_or_while_a_sign_in_waits()
    {
        auto dialog = f().signed_in_dialog();
        bind(*dialog, f().notebook);
        // An open browser sign-in may change the account, so a sync is refused meanwhile without a
        // job and without marking the window.
        dialog->sign_in_with_browser(account::SignInProvider::Apple);
        dialog->sync_root(f().notebook, false);
        QVERIFY(!f().workspace->sync_running);
        QCOMPARE(f().steps.size(), std::size_t(0));
        dialog->cancel_browser_sign_in();

        // Unbound roots and other users' bindings are not synced.
        dialog->sync_root(f().scratch.root() / "Inny", false);
        QCOMPARE(f().steps.size(), std::size_t(0));

        f().workspace.reset();
        dialog->sync_root(f().notebook, false);
        QCOMPARE(f().steps.size(), std::size_t(0));
        // Unlike the silent refusals above, a missing window is reported and leaves a retry with
        // the same folder and flag.
        QCOMPARE(dialog->message, std::optional<std::string>(sync::string(account::WINDOW_GONE)));
        QCOMPARE(dialog->retry, std::optional<Retry>(Retry { Retry::Sync { f().notebook, false } }));
    }

    void download_of_a_bound_folder_opens_it_data()
    {
        QTest::addColumn<bool>("page");
        QTest::newRow("dialog window") << false;
        QTest::newRow("settings page") << true;
    }
    void download_of_a_bound_folder_opens_it()
    {
        QFETCH(bool, page);
        auto dialog = f().signed_in_dialog(false, page);
        const fs::path other = f().scratch.notebook("Inny", { { "b.md", "# B\n" } });
        bind(*dialog, other, "editor", "remote-2");
        *f().faked_sync = SyncResult(report("editor"));
        dialog->download({ "remote-2", "Inny", "editor" });
        // The folder is known from the binding, so nobody is asked for one. The notebook is
        // entered in the window's list right away, before the sync has run.
        QVERIFY(f().prompts.empty());
        QVERIFY(f().workspace->desktop_state.find_notebook(other));
        f().steps.drain();
        QCOMPARE(f().sync_calls->size(), std::size_t(1));
        QCOMPARE(f().sync_calls->front().root, other);
        QCOMPARE(f().workspace->notebook_root(), std::optional<fs::path>(other));
        // Opening a notebook closes the dialog window, while the settings page has nothing of its
        // own to close and stays.
        QCOMPARE(f().closes, page ? 0 : 1);
    }

    void download_into_a_new_folder_data()
    {
        QTest::addColumn<QString>("left");
        QTest::newRow("never bound") << "";
        QTest::newRow("folder deleted") << "deleted";
        QTest::newRow("replaced by a file") << "file";
        QTest::newRow("replaced by a symbolic link") << "link";
    }
    void download_into_a_new_folder()
    {
        QFETCH(QString, left);
        auto dialog = f().signed_in_dialog();
        const std::string user = dialog->account->user_id;
        const fs::path old = f().scratch.root() / "Stary";
        if (!left.isEmpty()) {
            // Two of these must go: the entries of this user for "remote-2", whose folders "Stary"
            // and "Drugi" are not usable. The other two stay, one because it is for "remote-1" and
            // one because it belongs to another user, even though it names the same folder as the
            // first.
            dialog->config.bindings = { { old, user, "remote-2", "viewer" }, { f().notebook, user, "remote-1", "owner" },
                { f().scratch.root() / "Drugi", user, "remote-2", "viewer" }, { old, "someone-else", "remote-2", "editor" } };
            if (left == "file")
                Scratch::write(old, "x");
            else if (left == "link")
                fs::create_directory_symlink(f().notebook, old);
        }
        const auto others = dialog->config.bindings.empty()
            ? std::vector<Binding>()
            : std::vector<Binding> { dialog->config.bindings[1], dialog->config.bindings[3] };
        *f().faked_sync = SyncResult(report("editor"));
        dialog->download({ "remote-2", "Pobrany", "editor" });
        QCOMPARE(f().prompts, std::vector<QString>({ QString::fromUtf8(locale::tr("Wybierz folder dla pobranego zeszytu")) }));
        // The dialog stays busy for as long as the picker is open, which keeps other commands from
        // changing the bindings meanwhile.
        QVERIFY(dialog->busy);
        const fs::path parent = f().scratch.root() / "Pobrane";
        // The chosen parent does not exist yet; it is made along with the notebook's own folder
        // inside it. The stored root is the canonical path, so the comparison below resolves the
        // parent too.
        f().picker(setup::PathAnswer { setup::PathAnswer::Paths { { parent } } });
        QVERIFY(!dialog->config.bindings.empty());
        const Binding made = dialog->config.bindings.back();
        QCOMPARE(made.root.parent_path(), fs::canonical(parent));
        QVERIFY(fs::is_directory(made.root));
        QCOMPARE(made.remote, std::string("remote-2"));
        QCOMPARE(made.role, std::string("editor"));
        std::vector<Binding> expected = others;
        expected.push_back(made);
        QCOMPARE(dialog->config.bindings, expected);
        // Checked before drain(): the bindings are stored as soon as a folder is chosen, and the
        // sync works from stored ones.
        QCOMPARE(SyncConfig::load(f().settings() / "sync.json")->bindings, expected);
        f().steps.drain();
        QCOMPARE(f().workspace->notebook_root(), std::optional<fs::path>(made.root));
        QCOMPARE(f().closes, 1);
    }

    void a_dismissed_picker_changes_nothing_data()
    {
        QTest::addColumn<bool>("failed");
        QTest::newRow("cancelled") << false;
        QTest::newRow("failed") << true;
    }
    void a_dismissed_picker_changes_nothing()
    {
        QFETCH(bool, failed);
        auto dialog = f().signed_in_dialog();
        dialog->message = "earlier";
        dialog->download({ "remote-2", "Pobrany", "editor" });
        QCOMPARE(dialog->message, std::optional<std::string>("earlier"));
        dialog->logout(); // refused while the picker is open
        QCOMPARE(f().steps.size(), std::size_t(0));
        // Cancelling is the user's choice and leaves the earlier message; a picker that failed
        // puts its own text there. Both end busy and leave no binding, file or job behind.
        f().picker(failed ? setup::PathAnswer { setup::PathAnswer::Failed { "portal gone" } }
                          : setup::PathAnswer { setup::PathAnswer::Cancelled {} });
        QVERIFY(!dialog->busy);
        QCOMPARE(dialog->message, std::optional<std::string>(failed ? "portal gone" : "earlier"));
        QVERIFY(dialog->config.bindings.empty());
        QVERIFY(!fs::exists(f().settings() / "sync.json"));
        QCOMPARE(f().steps.size(), std::size_t(0));
    }

    void a_failed_persist_after_download_restores_the_bindings()
    {
        auto dialog = f().signed_in_dialog();
        const std::string user = dialog->account->user_id;
        // A stale binding of the same remote, which the download removes from the list before
        // adding its own. It shows that a failure brings back what was removed as well as taking
        // out what was added.
        dialog->config.bindings = { { f().scratch.root() / "Stary", user, "remote-2", "viewer" } };
        const SyncConfig before = dialog->config;
        dialog->download({ "remote-2", "Pobrany", "editor" });
        const fs::path parent = f().scratch.root() / "Pobrane";
        // Made in advance so that the fault below meets the replacement of the settings file and
        // not the preparation of the parent folder.
        fs::create_directories(parent);
        {
            // The new folder is made; the bindings' file is not replaced.
            ScopedFault fault(FaultPoint::Rename, ENOSPC);
            f().picker(setup::PathAnswer { setup::PathAnswer::Paths { { parent } } });
        }
        QCOMPARE(dialog->message, std::optional<std::string>(std::strerror(ENOSPC)));
        // Unlike enable(), which keeps its binding after a failed write, a download goes back to
        // the former list: the notebook was on the server before and can simply be downloaded
        // again.
        QCOMPARE(dialog->config, before);
        QVERIFY(f().sync_calls->empty());
        QCOMPARE(f().steps.size(), std::size_t(0));
    }

    void published_bindings_of_these_settings_are_taken_over()
    {
        auto dialog = f().signed_in_dialog();
        const SyncConfig mine { { { f().notebook, "u1", "r1", "editor" } } };
        dialog->config = mine;
        QSignalSpy changes(dialog.get(), &SyncDialog::changed);

        // Finished syncs are announced to the whole process along with their settings folder. News
        // for another folder is ignored entirely, even though it carries an empty list that would
        // wipe this one.
        SyncFinished::instance().publish(f().scratch.root() / "elsewhere", SyncConfig {}, std::nullopt);
        QCOMPARE(dialog->config, mine);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(f().steps.size(), std::size_t(0));

        // An announcement without bindings leaves the list alone but still starts a storage
        // refresh, because a sync may have changed how much is used.
        SyncFinished::instance().publish(f().settings(), std::nullopt, f().notebook);
        QCOMPARE(dialog->config, mine);
        QVERIFY(dialog->storage_task);
        QCOMPARE(changes.count(), 1);
        f().steps.drain();

        const SyncConfig theirs { { { f().notebook, "u2", "r2", "viewer" } } };
        // Published bindings replace the dialog's list as a whole and are not merged with it, so a
        // later persist() does not write back an outdated copy.
        SyncFinished::instance().publish(f().settings(), theirs, std::nullopt);
        QCOMPARE(dialog->config, theirs);
    }
};

// Making an invitation link: who may do it, what is sent, and how the reply is read.
class SyncDialogInviteTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Fixture> m_f;
    Fixture& f() { return *m_f; }

    // The open notebook bound as the owner of a server notebook and synced once.
    std::string owned(SyncDialog& dialog)
    {
        const std::string remote = f().server->add_notebook(EMAIL, "Zeszyt");
        const Binding binding { f().notebook, dialog.account->user_id, remote, "owner" };
        dialog.config.bindings.push_back(binding);
        // Calls the exchange directly and not through the port, so sync_calls does not record it
        // and a faked result would not apply. The binding is put in the dialog's list but not
        // stored.
        Synchronized first = synchronize(f().settings(), *dialog.account, binding);
        // qFatal ends the whole run, since a helper that returns a value cannot use QVERIFY to
        // leave the test.
        if (!std::holds_alternative<tavrik_sync::replica::SyncReport>(first.result))
            qFatal("the first sync failed: %s", std::get<std::string>(first.result).c_str());
        return remote;
    }

private slots:
    void init() { m_f = std::make_unique<Fixture>(); }
    void cleanup() { m_f.reset(); }

    void an_owner_gets_a_link()
    {
        auto dialog = f().signed_in_dialog();
        const std::string remote = owned(*dialog);
        dialog->invitee->set_text(QStringLiteral("  ola@example.test \n"));
        dialog->invite(remote, "editor");
        f().steps.drain();
        QVERIFY2(!dialog->message, dialog->message ? dialog->message->c_str() : "");
        QVERIFY(dialog->invite_link);
        QVERIFY(dialog->invite_link->starts_with("tavrik://invite?token="));
        // The link is read back with the same function that parses invitations, so it has the form
        // a recipient's program accepts.
        QVERIFY(tavrik_sync::invitation_token(*dialog->invite_link));
        QVERIFY(dialog->invitee->text().isEmpty());
        auto sent = f().requests("POST", "/notebooks/" + remote + "/invites");
        QCOMPARE(sent.size(), std::size_t(1));
        auto body = tavrik_common::Json::parse(sent[0].body);
        QCOMPARE(body["email"].get<std::string>(), std::string("ola@example.test"));
        QCOMPARE(body["role"].get<std::string>(), std::string("editor"));
    }

    void only_an_owner_binding_allows_inviting_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("share");
        QTest::addColumn<bool>("other_folder");
        QTest::newRow("editor") << "editor" << false << false;
        QTest::newRow("viewer") << "viewer" << false << false;
        // The share dialog is about the open folder, so owning the notebook through a different
        // folder does not count there.
        QTest::newRow("share dialog, owner under another folder") << "owner" << true << true;
    }
    void only_an_owner_binding_allows_inviting()
    {
        QFETCH(QString, role);
        QFETCH(bool, share);
        QFETCH(bool, other_folder);
        auto dialog = f().signed_in_dialog(share);
        const fs::path folder = other_folder ? f().scratch.root() / "Inny" : f().notebook;
        dialog->config.bindings = { { folder, dialog->account->user_id, "remote-1", role.toStdString() } };
        dialog->invitee->set_text(QStringLiteral("ola@example.test"));
        dialog->invite("remote-1", "viewer");
        // The role is checked before the address. With an empty field and no right to invite there
        // is still no message, whereas an owner would be asked for the address.
        dialog->invitee->set_text(QString());
        dialog->invite("remote-1", "viewer");
        QCOMPARE(f().steps.size(), std::size_t(0));
        QVERIFY(!dialog->message);
    }

    void an_empty_invitee_is_asked_for_even_while_busy()
    {
        auto dialog = f().signed_in_dialog();
        dialog->config.bindings = { { f().notebook, dialog->account->user_id, "remote-1", "owner" } };
        // As with request_code(), the input check comes before busy, so the user is told about the
        // empty field while another command runs. No job is queued.
        dialog->busy = true;
        dialog->invitee->set_text(QStringLiteral(" \t "));
        dialog->invite("remote-1", "viewer");
        QCOMPARE(dialog->message, shown("Wpisz e-mail osoby zapraszanej."));
        QCOMPARE(f().steps.size(), std::size_t(0));
    }

    void the_replys_token_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("link");
        // The token goes into the link exactly as received, the space included: nothing is encoded
        // or checked on the way.
        QTest::newRow("string") << R"({"token":"Ab-_ 9"})" << "tavrik://invite?token=Ab-_ 9";
        QTest::newRow("number") << R"({"token":5})" << "";
        QTest::newRow("missing") << R"({"invite":"x"})" << "";
    }
    void the_replys_token()
    {
        QFETCH(QString, reply);
        QFETCH(QString, link);
        auto dialog = f().signed_in_dialog();
        const std::string remote = owned(*dialog);
        f().server->script("POST", "notebooks/" + remote + "/invites", ScriptedReply::answer(201, reply.toStdString()));
        // An earlier link is in place so that a bad reply can be seen to leave it, along with the
        // typed address. A token of the wrong type is treated like a missing one, even though the
        // server answered with 201.
        dialog->invite_link = "tavrik://invite?token=earlier";
        dialog->invitee->set_text(QStringLiteral("ola@example.test"));
        dialog->invite(remote, "viewer");
        f().steps.drain();
        if (link.isEmpty()) {
            QCOMPARE(dialog->message, shown("Nie udało się odczytać linku zaproszenia."));
            QCOMPARE(dialog->invite_link, std::optional<std::string>("tavrik://invite?token=earlier"));
            QCOMPARE(dialog->invitee->text(), QStringLiteral("ola@example.test"));
        } else {
            QVERIFY(!dialog->message);
            QCOMPARE(dialog->invite_link, std::optional<std::string>(link.toStdString()));
        }
    }

    void a_root_that_is_no_utf8_is_refused()
    {
        auto dialog = f().signed_in_dialog();
        // The byte 0xff cannot occur in UTF-8, so this path has no valid text form. The error
        // comes up when the job runs, before any invitation is posted, and is shown as an ordinary
        // message.
        const fs::path odd = f().scratch.root() / std::string("Z\xff");
        dialog->config.bindings = { { odd, dialog->account->user_id, "remote-1", "owner" } };
        dialog->invitee->set_text(QStringLiteral("ola@example.test"));
        dialog->invite("remote-1", "viewer");
        f().steps.drain();
        QCOMPARE(dialog->message, std::optional<std::string>("path contains invalid UTF-8 characters"));
        QVERIFY(f().server->requests().empty() || f().requests("POST", "/notebooks/remote-1/invites").empty());
    }
};

testing::Registration<SyncDialogRunnerTest> runner;
testing::Registration<SyncDialogAccountTest> accounts;
testing::Registration<SyncDialogStorageTest> storage;
testing::Registration<SyncDialogNotebookTest> notebooks;
testing::Registration<SyncDialogInviteTest> invitations;

} // namespace
} // namespace tavrik_desktop::workspace::sync

#include "dialog_test.moc"
