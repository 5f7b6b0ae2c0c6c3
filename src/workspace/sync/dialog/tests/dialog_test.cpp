// The dialog over a real workspace and the loopback server, with an
// executor the test steps: each background job runs when the test says, so
// the checks, busy, the job and its completion can be watched apart.
#include "tavrik_desktop/workspace/sync/dialog.h"

#include "fixture.h"
#include "server.h"

#include "tavrik_desktop/locale/locale.h"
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

const std::string EMAIL = "ala@example.test";

// The window may have picked English: the dialog's texts as shown.
std::optional<std::string> shown(std::string_view polish) { return std::string(locale::tr(polish)); }
QString placeholder(std::string_view polish) { return QString::fromUtf8(locale::tr(polish)); }

// Background jobs kept until the test runs them, each then answering at once.
struct Steps {
    std::shared_ptr<std::vector<BackgroundJob>> jobs = std::make_shared<std::vector<BackgroundJob>>();

    std::function<void(BackgroundJob)> port() const
    {
        return [jobs = jobs](BackgroundJob job) { jobs->push_back(std::move(job)); };
    }
    std::size_t size() const { return jobs->size(); }
    // Runs the oldest job and hands back its completion, not yet applied.
    std::function<void()> take()
    {
        BackgroundJob job = std::move(jobs->front());
        jobs->erase(jobs->begin());
        return job();
    }
    // Runs every job and completion, also those they start.
    void drain()
    {
        while (!jobs->empty())
            if (auto answer = take())
                answer();
    }
};

// The test's own settings and data folders, the session token in a key file,
// the loopback server as the default server, and a workspace on a notebook.
class Fixture {
public:
    Fixture()
    {
        server = Server::start();
        SyncPorts ports = default_sync_ports();
        ports.default_server = server->url();
        ports.settings_folder = [folder = settings()] { return std::optional(folder); };
        ports.data_folder = [folder = scratch.root() / "data"] { return std::optional(folder); };
        ports.protection = std::make_shared<account::TokenProtection>(nullptr,
            account::key_file_store(scratch.root() / "data" / "key"));
        ports.standard_error = [](std::string_view) {};
        // The profile job and the browser polls stay queued: not under test.
        ports.run_in_background = [](BackgroundJob) {};
        set_sync_ports(std::move(ports));
        notebook = scratch.notebook("Zeszyt", { { "a.md", "# A\n" } });
        fakes->preferences_path = scratch.preferences();
        workspace = testing::main_window(fakes, notebook);
    }
    ~Fixture() { profile::Globals::instance().jobs().clear(); }

    fs::path settings() const { return scratch.root() / "config"; }
    fs::path session_file() const { return scratch.root() / "data" / "Tavrik Desktop" / "private" / "sync-session.json"; }

    SyncSettingsSource source(bool share = false) const
    {
        return SyncSettingsSource { QPointer<Workspace>(workspace.get()), settings(), notebook, {}, share };
    }
    std::unique_ptr<SyncDialog> dialog(bool share = false, bool page = false)
    {
        DialogPort port;
        port.run_in_background = steps.port();
        port.browser_sign_in = [this](account::SignInProvider provider, account::SignInWindow window,
                                   account::BrowserSignIn::Done done) {
            ++browser_starts;
            browser_done = std::move(done);
            return account::browser_sign_in(provider, std::move(window), [](auto) {});
        };
        return source(share).build(page, std::nullopt, std::move(port));
    }
    // A dialog whose load found nobody signed in.
    std::unique_ptr<SyncDialog> idle_dialog(bool share = false)
    {
        auto made = dialog(share);
        steps.drain();
        return made;
    }
    Account account_of(const std::string& email = EMAIL) const
    {
        return Account { server->url(), server->session_for(email), server->user_id(email), email, "device-1" };
    }
    std::vector<LoggedRequest> requests(std::string_view method, std::string_view target) const
    {
        std::vector<LoggedRequest> found;
        for (auto& request : server->requests())
            if (request.method == method && request.target == target)
                found.push_back(request);
        return found;
    }

    Scratch scratch;
    std::unique_ptr<Server> server;
    std::shared_ptr<Fakes> fakes = std::make_shared<Fakes>();
    fs::path notebook;
    std::unique_ptr<Workspace> workspace;
    Steps steps;
    int browser_starts = 0;
    account::BrowserSignIn::Done browser_done;
};

constexpr std::string_view LOGIN_CODE_WRONG = "Kod logowania jest błędny lub wygasł. Poproś o nowy kod.";

class SyncDialogRunnerTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Fixture> m_f;
    Fixture& f() { return *m_f; }

private slots:
    void init() { m_f = std::make_unique<Fixture>(); }
    void cleanup() { m_f.reset(); }

    void the_dialog_is_built_busy_reading_the_session()
    {
        auto dialog = f().source().build(false, QStringLiteral("tavrik://invite?token=x"), DialogPort { f().steps.port() });
        QCOMPARE(dialog->email->placeholder(), placeholder("Adres e-mail"));
        QCOMPARE(dialog->code->placeholder(), placeholder("Kod z e-maila"));
        QCOMPARE(dialog->invitation->placeholder(), placeholder("Link z zaproszeniem"));
        QCOMPARE(dialog->invitee->placeholder(), placeholder("E-mail osoby zapraszanej"));
        QCOMPARE(dialog->invitation->text(), QStringLiteral("tavrik://invite?token=x"));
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
        dialog->retry = Retry { Retry::Sync { f().notebook, true } };
        dialog->message = "earlier";
        QSignalSpy changes(dialog.get(), &SyncDialog::changed);
        QSignalSpy focus(dialog->code.get(), &TextInput::focus_requested);

        dialog->email->set_text(QString::fromStdString("  " + EMAIL + "\n"));
        dialog->request_code();
        QVERIFY(dialog->busy);
        QVERIFY(!dialog->retry);
        QVERIFY(!dialog->message);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(f().steps.size(), std::size_t(1));

        // Refused while busy: nothing queued, the message left as it was.
        dialog->message = "kept";
        dialog->request_code();
        dialog->logout();
        dialog->load_account();
        QCOMPARE(f().steps.size(), std::size_t(1));
        QCOMPARE(dialog->message, std::optional<std::string>("kept"));
        // An input check still speaks, and leaves busy alone.
        dialog->email->set_text(QStringLiteral(" \t"));
        dialog->request_code();
        QCOMPARE(dialog->message, shown("Wpisz adres e-mail."));
        QVERIFY(dialog->busy);

        auto completion = f().steps.take();
        QVERIFY(dialog->busy); // the job ran; its result is not applied yet
        completion();
        QVERIFY(!dialog->busy);
        QVERIFY(dialog->challenge);
        QCOMPARE(focus.count(), 1);
        auto sent = f().requests("POST", "/auth/request-code");
        QCOMPARE(sent.size(), std::size_t(1));
        QCOMPARE(tavrik_common::Json::parse(sent[0].body)["email"].get<std::string>(), EMAIL);
    }

    void a_failed_job_shows_its_text()
    {
        auto dialog = f().idle_dialog();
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
        dialog->config.bindings.push_back({ f().scratch.root() / "Inny", "u1", "n3", "viewer" });
        f().workspace->session->set_writable(!writable);
        QSignalSpy redraws(f().workspace.get(), &Workspace::changed);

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
        dialog->config.bindings = { { f().notebook, "u1", "n1", "viewer" } };
        std::optional<std::string> error;
        {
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
        f().workspace.reset();
        QCOMPARE(dialog->persist(), std::optional<std::string>());
        QVERIFY(fs::exists(f().settings() / "sync.json"));
    }
};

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
        QVERIFY(account::save_account(saved).has_value());
        auto dialog = f().dialog();
        f().steps.drain();
        QCOMPARE(dialog->account.has_value(), default_server);
        QCOMPARE(dialog->notebooks.size(), std::size_t(default_server ? 1 : 0));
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
        dialog->request_code();
        f().steps.drain();
        QVERIFY(dialog->challenge && dialog->challenge != first);
        const std::string second = *dialog->challenge;

        dialog->code->set_text(QStringLiteral("   "));
        dialog->verify_code();
        QCOMPARE(dialog->message, shown("Wpisz kod z e-maila."));
        QCOMPARE(f().steps.size(), std::size_t(0));

        dialog->code->set_text(QStringLiteral("000000"));
        dialog->verify_code();
        f().steps.drain();
        QCOMPARE(dialog->message, shown(LOGIN_CODE_WRONG));
        QCOMPARE(dialog->challenge, std::optional<std::string>(second));
        QVERIFY(!dialog->account);

        dialog->code->set_text(QString::fromStdString(" " + *f().server->code_sent_to(EMAIL) + " "));
        dialog->verify_code();
        f().steps.drain();
        auto verified = f().requests("POST", "/auth/verify-code");
        QCOMPARE(tavrik_common::Json::parse(verified.back().body)["challenge_id"].get<std::string>(), second);
        QVERIFY(dialog->account);
        QCOMPARE(dialog->account->user_id, f().server->user_id(EMAIL));
        QVERIFY(!dialog->challenge);
        QVERIFY(dialog->code->text().isEmpty());
        QVERIFY(!dialog->message);
        QCOMPARE(dialog->notebooks.size(), std::size_t(1));
        QVERIFY(dialog->storage);
        QVERIFY(profile::Globals::instance().jobs().contains(f().scratch.preferences()));
    }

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
        f().browser_done(tavrik_sync::Error("Czas logowania minął. Spróbuj ponownie."));
        QVERIFY(!dialog->browser_task);
        QCOMPARE(dialog->message, std::optional<std::string>("Czas logowania minął. Spróbuj ponownie."));
        QCOMPARE(dialog->retry, std::optional<Retry>(Retry { Retry::Browser { account::SignInProvider::Google } }));

        // Succeeded: the account is saved in a job, then adopted.
        dialog->sign_in_with_browser(account::SignInProvider::Google);
        QVERIFY(!dialog->retry);
        f().browser_done(f().account_of());
        QVERIFY(!dialog->browser_task);
        QVERIFY(dialog->busy);
        f().steps.drain();
        QVERIFY(dialog->account);
        auto stored = account::load_account();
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
    void logout()
    {
        QFETCH(QString, server);
        QFETCH(bool, signed_out);
        const fs::path config = f().settings() / "sync.json";
        Scratch::write(config, "{\n  \"bindings\": []\n}\n");
        Account account = f().account_of();
        if (server == "401")
            account.token = "no-longer-valid";
        QVERIFY(account::save_account(account).has_value());
        auto dialog = f().dialog();
        f().steps.drain();
        QVERIFY(dialog->account);
        dialog->invite_link = "tavrik://invite?token=t";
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
            QCOMPARE(Scratch::read(f().session_file()), std::string("null"));
            QVERIFY(dialog->notebooks.empty());
            QVERIFY(!dialog->storage);
            QVERIFY(!dialog->storage_task);
            QVERIFY(!dialog->invite_link);
        } else {
            QVERIFY(dialog->message && !dialog->message->empty());
            QCOMPARE(Scratch::read(f().session_file()), session);
            QVERIFY(dialog->invite_link);
        }
    }
};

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
        auto completion = f().steps.take();
        dialog->storage_task.reset(); // as a sign-out does
        completion();
        QVERIFY(!dialog->storage);
    }

    void accept_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("sent");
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
        dialog->accept(); // signed out: nothing at all
        QCOMPARE(f().steps.size(), std::size_t(0));
        QVERIFY(!dialog->message);

        dialog->account = f().account_of();
        dialog->accept();
        f().steps.drain();
        QCOMPARE(f().requests("POST", "/invites/accept").size(), std::size_t(sent ? 1 : 0));
        if (sent) {
            QVERIFY(!dialog->message);
            QVERIFY(dialog->invitation->text().isEmpty());
            QCOMPARE(f().requests("GET", "/notebooks").size(), std::size_t(1));
        } else {
            QCOMPARE(dialog->message, shown("Wklej poprawny link z zaproszeniem do Tavrik."));
            QCOMPARE(dialog->invitation->text(), link);
        }
    }

    void a_refused_invitation_keeps_the_link()
    {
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

testing::Registration<SyncDialogRunnerTest> runner;
testing::Registration<SyncDialogAccountTest> accounts;
testing::Registration<SyncDialogStorageTest> storage;

} // namespace
} // namespace tavrik_desktop::workspace::sync

#include "dialog_test.moc"
