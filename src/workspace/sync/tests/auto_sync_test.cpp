/*
 * Checks automatic synchronization at two levels. AutoSyncTest replaces the clock, the background
 * executor and the exchange: a request creates a job for the root in AutoSync, a timer on the
 * manual clock queues a background step, and the answer of that step updates the job, stores or
 * clears the error and publishes through SyncFinished. SynchronizeTest calls synchronize()
 * directly against a loopback server and real folders. AutoSync and SyncFinished are shared by the
 * whole process, so cleanup() empties the jobs and errors after each test.
 */
#include "tavrik_desktop/workspace/sync/auto_sync.h"

#include "tavrik_desktop/clock/clock.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/sync/account.h"
#include "tavrik_platform/fault_injection.h"
#include "tavrik_sync/api.h"

#include "server.h"
#include "support.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <deque>

using namespace std::chrono_literals;
using namespace tavrik_desktop::workspace::sync;
using tavrik_desktop::clock::ManualClock;
using tavrik_sync::replica::SyncReport;
using tavrik_sync::api::Account;
using tavrik_sync::api::Api;
using tavrik_sync::testing::Server;
namespace fs = std::filesystem;

namespace {

// The exchange maps its failures for the user; the job keeps them as given.
constexpr std::string_view FAILED = "Serwer synchronizacji jest chwilowo niedostępny. Spróbuj ponownie za chwilę.";
const std::string USER = "user-1";

SyncReport report(std::string role = "editor") { return SyncReport { "remote-1", std::move(role), "7", 0, true }; }

// The expected text goes through the same translation as the message under test, so the comparison
// does not depend on the language in use.
std::string sentence(std::string_view text) { return std::string(tavrik_desktop::locale::tr(text)); }

} // namespace

// The job's timing and outcomes on a hand-moved clock, a background executor
// stepped by hand and a scripted exchange.
class AutoSyncTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testing::Folders> m_folders;
    ManualClock m_clock;
    // Shared with the executor lambda in the ports, which holds its own reference, so a step can
    // still be queued while those ports exist.
    std::shared_ptr<std::vector<BackgroundJob>> m_jobs;
    // Results the scripted exchange gives, in order; then successes.
    std::shared_ptr<std::deque<Synchronized>> m_script;
    // When each exchange began, from the first request.
    std::shared_ptr<std::vector<std::chrono::milliseconds>> m_runs;
    tavrik_desktop::clock::Instant m_start;
    fs::path m_root;

    // A failed QVERIFY in a helper returns from the helper only: the test is marked as failed, but
    // its remaining lines still run.
    void sign_in()
    {
        auto saved = account::save_account(Account { "https://sync.example.test", "token", USER, "a@example.test", "d" });
        QVERIFY(saved.has_value());
    }
    // Writes sync.json with this single binding, so a second call replaces the first.
    void bind(const std::string& user = USER, const std::string& role = "editor")
    {
        SyncConfig config { { Binding { m_root, user, "remote-1", role } } };
        QVERIFY(config.save(m_folders->settings / "sync.json").has_value());
    }
    void request()
    {
        queue_sync(m_folders->settings, m_root);
    }
    // Runs the queued background steps and their answers; how many.
    int run_jobs()
    {
        int count = 0;
        // Checked anew after each answer, since an answer may queue another step. The job is taken
        // out of the list before it runs, so that a step added meanwhile cannot disturb it. The
        // count is of background steps, including those that never reach the exchange.
        while (!m_jobs->empty()) {
            auto job = std::move(m_jobs->front());
            m_jobs->erase(m_jobs->begin());
            ++count;
            // A step may return an empty function, which means there is nothing to deliver.
            if (auto answer = job())
                answer();
        }
        return count;
    }
    // The background step of the one queued run; its answer, held back.
    std::function<void()> take_job()
    {
        // Ends the program because QVERIFY cannot be used in a function that returns a value. The
        // background half of the step runs here, and the caller chooses when its answer arrives,
        // which lets a test act in between.
        if (m_jobs->size() != 1)
            qFatal("expected one job, have %zu", m_jobs->size());
        auto job = std::move(m_jobs->front());
        m_jobs->clear();
        return job();
    }
    // Moves the clock on and runs what falls due; the runs started.
    int advance(std::chrono::milliseconds by)
    {
        // Steps run after the whole jump, so a run is recorded at the end of the jump and not at
        // the time it fell due. The tests therefore move exactly to the due time, often first to
        // one millisecond before it.
        m_clock.advance(by);
        return run_jobs();
    }
    void fail_next(int times, bool changed = false)
    {
        for (int i = 0; i < times; ++i)
            m_script->push_back(Synchronized { std::string(FAILED), changed });
    }
    bool has_job() const { return AutoSync::instance().jobs.count(m_root) > 0; }
    std::chrono::milliseconds since_start() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now() - m_start);
    }

private slots:
    void init()
    {
        m_folders = std::make_unique<testing::Folders>();
        m_jobs = std::make_shared<std::vector<BackgroundJob>>();
        m_script = std::make_shared<std::deque<Synchronized>>();
        m_runs = std::make_shared<std::vector<std::chrono::milliseconds>>();
        m_root = fs::path(m_folders->dir.path().toStdString()) / "Notes";
        fs::create_directories(m_root);
        // Later times are measured from here, so this comes before the first request.
        m_start = m_clock.now();
        SyncPorts ports = m_folders->ports();
        ports.clock = &m_clock;
        ports.run_in_background = [jobs = m_jobs](BackgroundJob job) { jobs->push_back(std::move(job)); };
        // Stands in for the exchange: it records when it was called, then gives the next scripted
        // result, or a success as editor once the script is empty. It ignores its arguments.
        ports.synchronize = [this](const fs::path&, const Account&, const Binding&) {
            m_runs->push_back(since_start());
            if (m_script->empty())
                return Synchronized { report(), false };
            Synchronized next = std::move(m_script->front());
            m_script->pop_front();
            return next;
        };
        // Installed before sign_in(), which saves the account through these ports.
        set_sync_ports(std::move(ports));
        sign_in();
        bind();
    }
    void cleanup()
    {
        // Jobs and errors live in the global object and would otherwise reach the next test.
        AutoSync::instance().jobs.clear();
        AutoSync::instance().errors.clear();
        // The ports of the test point at its clock and capture this object, so they are replaced
        // before it goes away.
        set_sync_ports(m_folders->ports());
    }

    // The second request comes at 300 ms, and nothing runs at 999 ms. The run at 1000 ms shows
    // that the wait counts from the first request; a wait restarted by the second would end at
    // 1300 ms.
    void requests_in_the_wait_fold_into_one_run_a_second_after_the_first()
    {
        request();
        QCOMPARE(advance(300ms), 0);
        request();
        QCOMPARE(advance(699ms), 0);
        QCOMPARE(advance(1ms), 1);
        QCOMPARE(*m_runs, (std::vector<std::chrono::milliseconds> { 1000ms }));
        QVERIFY(!has_job());
        // No timer may stay behind once the job has ended.
        QCOMPARE(m_clock.pending(), std::size_t(0));
    }

    void requests_during_a_run_make_exactly_one_more_run()
    {
        request();
        // Moves the clock alone, without running the queued step, so that the requests below
        // arrive while the run is under way.
        m_clock.advance(1s);
        auto answer = take_job();
        request();
        request();
        request();
        // The three requests fold into a single further run, which waits a second from this
        // answer: the runs are at 1000 and 2000 ms, and none follows in the next ten seconds.
        answer();
        QVERIFY(has_job());
        QCOMPARE(advance(999ms), 0);
        QCOMPARE(advance(1ms), 1);
        QCOMPARE(advance(10s), 0);
        QCOMPARE(*m_runs, (std::vector<std::chrono::milliseconds> { 1000ms, 2000ms }));
        QVERIFY(!has_job());
    }

    void a_failing_server_is_tried_four_times_then_left_with_its_error()
    {
        // More failures than the test can use up, so that the job ends because of its limit and
        // not because of a success.
        fail_next(100);
        request();
        QCOMPARE(advance(1s), 1);
        QCOMPARE(AutoSync::instance().errors.at(m_root), std::string(FAILED));
        QCOMPARE(advance(14999ms), 0);
        QCOMPARE(advance(1ms), 1);
        // A request in the 30 s wait does not bring the run forward.
        QCOMPARE(advance(10s), 0);
        request();
        QCOMPARE(advance(19999ms), 0);
        QCOMPARE(advance(1ms), 1);
        QCOMPARE(advance(60s), 1);
        // The waits between failures are 15, 30 and 60 seconds: 1 + 15 = 16, 16 + 30 = 46 and 46 +
        // 60 = 106. After the fourth failure the job is gone, but its error stays for display.
        QCOMPARE(*m_runs, (std::vector<std::chrono::milliseconds> { 1s, 16s, 46s, 106s }));
        QVERIFY(!has_job());
        QCOMPARE(m_clock.pending(), std::size_t(0));
        QCOMPARE(AutoSync::instance().errors.at(m_root), std::string(FAILED));

        // A new request starts afresh: a second's wait, and a first failure
        // is retried after 15 s again.
        request();
        QCOMPARE(advance(1s), 1);
        QCOMPARE(advance(14999ms), 0);
        QCOMPARE(advance(1ms), 1);
        // The new request came at 106 s, ran at 107 s and was retried 15 seconds later, at 122 s.
        QCOMPARE(m_runs->back(), 122s);
    }

    // The runs at 1 and 16 seconds fail, and the third, at 46 seconds, finds the script empty and
    // succeeds. The error stays through the waits and goes only with that success.
    void a_success_after_failures_clears_the_error_and_ends_the_job()
    {
        fail_next(2);
        request();
        QCOMPARE(advance(1s), 1);
        QCOMPARE(advance(15s), 1);
        QVERIFY(AutoSync::instance().errors.count(m_root));
        QCOMPARE(advance(30s), 1);
        QVERIFY(!AutoSync::instance().errors.count(m_root));
        QVERIFY(!has_job());
        QCOMPARE(m_clock.pending(), std::size_t(0));
    }

    // The fourth failure would normally end the job, but a request made during that run keeps it
    // alive. The next run then waits a full minute, not the one second of a fresh request. The
    // fifth failure has no request behind it and ends the job.
    void a_request_during_the_fourth_failure_keeps_retrying_every_minute()
    {
        fail_next(5);
        request();
        QCOMPARE(advance(1s), 1);
        QCOMPARE(advance(15s), 1);
        QCOMPARE(advance(30s), 1);
        m_clock.advance(60s);
        auto fourth = take_job();
        request();
        fourth();
        QVERIFY(has_job());
        QCOMPARE(advance(59999ms), 0);
        QCOMPARE(advance(1ms), 1);
        QVERIFY(!has_job());
        QCOMPARE(m_runs->size(), std::size_t(5));
    }

    void the_job_ends_with_the_application_globals()
    {
        request();
        // What the application's shutdown does to its children.
        delete &AutoSync::instance();
        // The deleted object's timer must not start a run, although the clock passes its due time.
        QCOMPARE(advance(1s), 0);
        QVERIFY(m_runs->empty());
        // Asking for the instance again must give a usable object without jobs.
        QVERIFY(AutoSync::instance().jobs.empty());
    }

    void removing_the_entry_drops_the_run_under_way()
    {
        QSignalSpy published(&SyncFinished::instance(), &SyncFinished::changed);
        request();
        m_clock.advance(1s);
        auto answer = take_job();
        // With its entry gone, the run no longer has a job to report to. The answer that arrives
        // afterwards must be dropped, with nothing published and no retry timer set.
        AutoSync::instance().jobs.erase(m_root);
        answer();
        QCOMPARE(published.count(), 0);
        QCOMPARE(m_clock.pending(), std::size_t(0));
    }

    void runs_without_a_binding_publish_nothing_data()
    {
        QTest::addColumn<QString>("missing");
        QTest::newRow("no sync.json") << "file";
        QTest::newRow("an unreadable sync.json") << "unreadable";
        QTest::newRow("nobody signed in") << "account";
        QTest::newRow("bound for another user") << "user";
        QTest::newRow("another root bound") << "root";
    }
    // In each row the one second passes and a background step runs, but it finds nothing to
    // synchronize. It must then end without calling the exchange, publishing or retrying.
    void runs_without_a_binding_publish_nothing()
    {
        QFETCH(QString, missing);
        if (missing == "file")
            fs::remove(m_folders->settings / "sync.json");
        else if (missing == "unreadable")
            testing::write_file(m_folders->settings / "sync.json", "{");
        else if (missing == "account")
            QVERIFY(account::storage::forget().has_value());
        else if (missing == "user")
            bind("user-2");
        else
            m_root = m_root.parent_path() / "Other";
        QSignalSpy published(&SyncFinished::instance(), &SyncFinished::changed);
        request();
        QCOMPARE(advance(1s), 1);
        QVERIFY(!has_job());
        QCOMPARE(m_clock.pending(), std::size_t(0));
        QCOMPARE(published.count(), 0);
        QVERIFY(m_runs->empty());
    }

    // The missing folder is noticed before the exchange is called, so no run is recorded. The
    // failure is published without a root, because no files in it changed, and without a
    // configuration, because no role was learned.
    void a_vanished_folder_is_a_failure_without_a_changed_root()
    {
        fs::remove_all(m_root);
        QSignalSpy published(&SyncFinished::instance(), &SyncFinished::changed);
        request();
        QCOMPARE(advance(1s), 1);
        QVERIFY(m_runs->empty());
        QCOMPARE(AutoSync::instance().errors.at(m_root),
            sentence("Nie znaleziono folderu zeszytu. Wybierz zeszyt na liście konta, aby pobrać go ponownie."));
        QCOMPARE(published.count(), 1);
        QCOMPARE(SyncFinished::instance().root, std::optional<fs::path>());
        QCOMPARE(SyncFinished::instance().config, std::optional<SyncConfig>());
        // Retried like any failure.
        QVERIFY(has_job());
    }

    void a_failed_run_that_wrote_files_names_the_root()
    {
        // The second argument marks the failed run as having changed files. The root is then
        // published in spite of the failure, so that listeners can learn of the new content.
        fail_next(1, true);
        request();
        QCOMPARE(advance(1s), 1);
        QCOMPARE(SyncFinished::instance().settings, m_folders->settings);
        QCOMPARE(SyncFinished::instance().root, std::optional<fs::path>(m_root));
        QCOMPARE(SyncFinished::instance().config, std::optional<SyncConfig>());
    }

    // Calls publish_sync directly, without a job. The other binding comes first to show that only
    // the role of the matching entry is changed and that the order is kept.
    void a_new_role_is_stored_and_published_with_the_root()
    {
        const Binding other { m_root.parent_path() / "Other", USER, "remote-2", "editor" };
        SyncConfig config { { other, Binding { m_root, USER, "remote-1", "editor" } } };
        QVERIFY(config.save(m_folders->settings / "sync.json").has_value());
        QSignalSpy published(&SyncFinished::instance(), &SyncFinished::changed);
        // The binding still says editor while the report says viewer, and that difference causes
        // the store. The role change alone is enough to name the root, since no files were
        // changed.
        publish_sync(m_folders->settings, config.bindings[1], report("viewer"), false);
        config.bindings[1].role = "viewer";
        QCOMPARE(SyncConfig::load(m_folders->settings / "sync.json").value(), config);
        QCOMPARE(published.count(), 1);
        QCOMPARE(SyncFinished::instance().config, std::optional<SyncConfig>(config));
        QCOMPARE(SyncFinished::instance().root, std::optional<fs::path>(m_root));
        // A viewer may not write, so the published configuration must already refuse writing to
        // this root.
        QVERIFY(!SyncFinished::instance().config->writable(m_root));
        QVERIFY(m_folders->errors->empty());

        // The same role again: no root, the file untouched.
        const auto written = fs::last_write_time(m_folders->settings / "sync.json");
        publish_sync(m_folders->settings, config.bindings[1], report("viewer"), false);
        QCOMPARE(SyncFinished::instance().root, std::optional<fs::path>());
        QCOMPARE(SyncFinished::instance().config, std::optional<SyncConfig>(config));
        QCOMPARE(fs::last_write_time(m_folders->settings / "sync.json"), written);
    }

    void a_role_that_cannot_be_stored_is_told_on_standard_error()
    {
        // An earlier error for this root. The exchange itself succeeded, so it must be cleared
        // even though storing the role fails.
        AutoSync::instance().errors[m_root] = "old";
        const Binding binding { m_root, USER, "remote-1", "editor" };
        {
            // Ends with the block, so the configuration can be read normally for the last check.
            tavrik_platform::ScopedFault fault(tavrik_platform::FaultPoint::Create, ENOSPC);
            publish_sync(m_folders->settings, binding, report("viewer"), false);
        }
        QVERIFY2(m_folders->errors->starts_with("Tavrik sync permissions: "), m_folders->errors->c_str());
        QVERIFY(m_folders->errors->ends_with("\n"));
        // The report is exactly one line, whatever the underlying message says.
        QCOMPARE(std::count(m_folders->errors->begin(), m_folders->errors->end(), '\n'), 1);
        QVERIFY(!AutoSync::instance().errors.count(m_root));
        QCOMPARE(SyncFinished::instance().root, std::optional<fs::path>(m_root));
        // Listeners get the new role although the file still holds the old one, so the restriction
        // applies at once in this process.
        QCOMPARE(SyncFinished::instance().config->bindings.at(0).role, std::string("viewer"));
        QCOMPARE(SyncConfig::load(m_folders->settings / "sync.json")->bindings.at(0).role, std::string("editor"));
    }

    void replica_states_are_named_by_user_notebook_and_root()
    {
        const fs::path settings = "/s";
        // The exact name is pinned because replica state is found by it: if the naming changed,
        // existing state would no longer be found. The three lines below change one field at a
        // time.
        QCOMPARE(journal_path(settings, "U", "N", "/R"),
            fs::path("/s/replicas/5235cf12d27dea64a85c585768b28c80e8b9c883520c7de827475446cf2e57e6.json"));
        const fs::path base = journal_path(settings, "U", "N", "/R");
        QVERIFY(journal_path(settings, "V", "N", "/R") != base);
        QVERIFY(journal_path(settings, "U", "M", "/R") != base);
        QVERIFY(journal_path(settings, "U", "N", "/S") != base);
        // The separators keep the fields apart.
        QVERIFY(journal_path(settings, "UN", "", "/R") != journal_path(settings, "U", "N", "/R"));
        // A root that is not UTF-8 is named as its text with U+FFFD.
        QCOMPARE(journal_path(settings, "U", "N", fs::path(std::string("/R\xff"))),
            journal_path(settings, "U", "N", fs::path("/R\xEF\xBF\xBD")));
    }
};

// The real exchange against the loopback server.
class SynchronizeTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testing::Folders> m_folders;
    std::unique_ptr<Server> m_server;
    const std::string m_email = "ada@example.test";
    Account m_account;
    fs::path m_root;

private slots:
    void init()
    {
        m_folders = std::make_unique<testing::Folders>();
        // Started before the ports are set, because they and the account need its address.
        m_server = Server::start();
        SyncPorts ports = m_folders->ports();
        ports.default_server = m_server->url();
        set_sync_ports(std::move(ports));
        // Made directly from the server's own records and handed to synchronize() as an argument,
        // so no account has to be saved here.
        m_account = Account { m_server->url(), m_server->session_for(m_email), m_server->user_id(m_email), m_email,
            m_server->add_device(m_email, "Tavrik (linux) test") };
        m_root = fs::path(m_folders->dir.path().toStdString()) / "Notes";
        fs::create_directories(m_root);
    }
    void cleanup()
    {
        m_server.reset();
        set_sync_ports(m_folders->ports());
    }

    // The server does not know this notebook id. The run must end with the sentence for the user
    // before it creates any replica state, so no folder for it appears.
    void a_notebook_no_longer_listed_is_the_access_sentence()
    {
        const Binding binding { m_root, m_account.user_id, "8b0c5a4e-1111-4222-8333-944455556666", "editor" };
        Synchronized run = synchronize(m_folders->settings, m_account, binding);
        QCOMPARE(std::get<std::string>(run.result),
            sentence("To konto nie ma dostępu do zeszytu. Sprawdź konto lub poproś właściciela o zaproszenie."));
        QVERIFY(!run.changed);
        QVERIFY(!fs::exists(m_folders->settings / "replicas"));
    }

    void a_replica_held_by_another_run_is_the_busy_sentence()
    {
        const std::string remote = m_server->add_notebook(m_email, "Notes");
        const Binding binding { m_root, m_account.user_id, remote, "owner" };
        // Must be the path that synchronize() works out for itself, or the two would not compete
        // for the same replica.
        const fs::path state = journal_path(m_folders->settings, binding.user, remote, m_root);
        fs::create_directories(state.parent_path());
        auto api = Api::create(m_account);
        QVERIFY(api.has_value());
        // Keeps the replica open until the end of the test, so that the run below meets one
        // already in use.
        auto held = tavrik_sync::replica::Replica::open(m_root, state, *api, remote, "owner");
        QVERIFY(held.has_value());
        Synchronized run = synchronize(m_folders->settings, m_account, binding);
        QCOMPARE(std::get<std::string>(run.result),
            sentence("Trwa już synchronizacja tego zeszytu. Poczekaj na jej zakończenie."));
        QVERIFY(!run.changed);
    }

    void a_run_reports_the_role_and_whether_it_wrote()
    {
        const std::string remote = m_server->add_notebook(m_email, "Notes");
        testing::write_file(m_root / "Hello.md", "# Hello\n");
        const Binding binding { m_root, m_account.user_id, remote, "owner" };
        Synchronized pushed = synchronize(m_folders->settings, m_account, binding);
        QVERIFY2(std::holds_alternative<SyncReport>(pushed.result),
            std::get_if<std::string>(&pushed.result) ? std::get<std::string>(pushed.result).c_str() : "");
        QCOMPARE(std::get<SyncReport>(pushed.result).role, std::string("owner"));
        // Sending a local note does not count as a change, because no file in the folder was
        // written.
        QVERIFY(!pushed.changed);
        QVERIFY(fs::exists(journal_path(m_folders->settings, binding.user, remote, m_root)));

        // A second folder bound to the same notebook receives the note.
        const fs::path other = m_root.parent_path() / "Elsewhere";
        fs::create_directories(other);
        // This folder has another root and therefore its own replica state, so it starts with
        // nothing and must fetch the note. Writing that file is what sets changed.
        Synchronized received = synchronize(m_folders->settings, m_account, Binding { other, binding.user, remote, "owner" });
        QVERIFY(std::holds_alternative<SyncReport>(received.result));
        QVERIFY(received.changed);
        QCOMPARE(testing::read_file(other / "Hello.md"), std::string("# Hello\n"));
    }
};

namespace {
testing::Registration<AutoSyncTest> auto_sync_registration;
testing::Registration<SynchronizeTest> synchronize_registration;
} // namespace

#include "auto_sync_test.moc"
