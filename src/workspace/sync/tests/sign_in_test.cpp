/*
 * Checks both ways of signing in to sync against a local test server: a code sent to an e-mail
 * address, and a hand-off completed in the browser. Before each test the sync ports are replaced,
 * so that the calls under test reach that server and use temporary folders. The code tests call
 * the sign-in functions directly and compare their results with what the server recorded. The
 * browser tests also replace the clock and the background executor: jobs queue up in a list, and
 * drive() alternates between running them and moving time on, which makes the moment of each poll
 * exact.
 */
#include "tavrik_desktop/workspace/sync/sign_in.h"

#include "tavrik_desktop/locale/locale.h"

#include "server.h"
#include "support.h"

#include <QtTest/QTest>

using namespace tavrik_desktop::workspace::sync;
using namespace tavrik_desktop::workspace::sync::account;
using testing::read_file;
using tavrik_sync::testing::ScriptedReply;
using tavrik_sync::testing::Server;

namespace {

const std::string EMAIL = "ada@example.test";

// Compares the whole target, leading slash included: "/auth/handoffs/poll" counts, while the form
// passed to script(), "auth/handoffs/poll", would count nothing.
std::size_t count_of(const Server& server, std::string_view target)
{
    std::size_t count = 0;
    for (const auto& request : server.requests())
        if (request.target == target)
            ++count;
    return count;
}

} // namespace

class CodeSignInTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testing::Folders> m_folders;
    std::unique_ptr<Server> m_server;
    Server& server() { return *m_server; }

private slots:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // another's requests or files. The server has to be running before the ports are set, since
    // its address goes into them.
    void init()
    {
        m_folders = std::make_unique<testing::Folders>();
        m_server = Server::start();
        SyncPorts ports = m_folders->ports();
        ports.default_server = m_server->url();
        set_sync_ports(std::move(ports));
    }
    void cleanup() { m_server.reset(); }

    // An empty error column means the reply must parse; otherwise the column holds a part of the
    // expected message. A record may also come as an array in field order, so ["c1",30,600] gives
    // the same Challenge as the object, whose extra field "x" is ignored.
    void challenge_replies_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("error");
        QTest::newRow("object and extra") << R"({"challenge_id":"c1","retry_after":30,"expires_in":600,"x":1})" << "";
        QTest::newRow("array") << R"(["c1",30,600])" << "";
        QTest::newRow("no retry_after") << R"({"challenge_id":"c1","expires_in":600})" << "missing field `retry_after`";
        QTest::newRow("short array") << R"(["c1",30])" << "struct Challenge";
        QTest::newRow("not a record") << R"("c1")" << "struct Challenge";
        QTest::newRow("negative wait") << R"({"challenge_id":"c1","retry_after":-1,"expires_in":600})" << "u64";
    }
    void challenge_replies()
    {
        QFETCH(QString, reply);
        QFETCH(QString, error);
        server().script("POST", "auth/request-code", ScriptedReply::answer(200, reply.toStdString()));
        auto challenge = request_challenge(EMAIL);
        if (error.isEmpty()) {
            // The description can be evaluated even when the check passes, and error() may be read
            // only where there is no value, hence the condition inside it.
            QVERIFY2(challenge.has_value(), challenge ? "" : challenge.error().message.c_str());
            QCOMPARE(*challenge, (Challenge { "c1", 30, 600 }));
        } else {
            QVERIFY(!challenge);
            QVERIFY2(challenge.error().message.find(error.toStdString()) != std::string::npos,
                challenge.error().message.c_str());
        }
    }

    // Guards against trimming: the two leading spaces and the trailing one must survive both in
    // the JSON body and in the address the server files the code under.
    void the_address_goes_out_as_typed()
    {
        auto challenge = request_challenge("  a@b ");
        QVERIFY(challenge.has_value());
        QVERIFY(server().code_sent_to("  a@b ").has_value());
        QCOMPARE(server().requests().back().body, std::string(R"({"email":"  a@b "})"));
    }

    void signing_in_stores_the_session_and_reuses_the_device()
    {
        QVERIFY(!std::filesystem::exists(m_folders->settings / "sync-device-name"));
        // The first round creates the device name file and the second finds it. Had the second
        // round made up a new device, the server would list two below.
        for (int round = 0; round < 2; ++round) {
            auto challenge = request_challenge(EMAIL);
            QVERIFY(challenge.has_value());
            auto account = sign_in(challenge->challenge_id, *server().code_sent_to(EMAIL));
            QVERIFY2(account.has_value(), account ? "" : account.error().message.c_str());
            QCOMPARE(account->server, server().url());
            QCOMPARE(account->user_id, server().user_id(EMAIL));
            auto stored = load_account();
            // Two layers: the outer result says that reading worked, the inner optional that an
            // account was stored.
            QVERIFY(stored.has_value() && stored->has_value());
            QCOMPARE(**stored, *account);
            // The token may not appear in the session file as plain text, although load_account()
            // has just given it back unchanged.
            QVERIFY(read_file(m_folders->session).find(account->token) == std::string::npos);
        }
        const std::string device = read_file(m_folders->settings / "sync-device-name");
        QVERIFY(device.starts_with("Tavrik (linux) "));
        const auto devices = server().devices(EMAIL);
        QCOMPARE(devices.size(), std::size_t(1));
        QCOMPARE(devices.front().name, device);
    }

    // The user gets the translated sentence for a wrong or expired code. The load afterwards must
    // itself succeed and find no account, so a refused code leaves no half-written session.
    void a_wrong_code_is_the_users_sentence_and_stores_nothing()
    {
        auto challenge = request_challenge(EMAIL);
        QVERIFY(challenge.has_value());
        auto account = sign_in(challenge->challenge_id, "000000x");
        QVERIFY(!account);
        QCOMPARE(account.error().message,
            std::string(tavrik_desktop::locale::tr("Kod logowania jest błędny lub wygasł. Poproś o nowy kod.")));
        QVERIFY(!*load_account());
    }

    // The missing folder has to be noticed before any request goes out. The empty request list
    // proves that order, which the error text alone would not.
    void without_a_settings_folder_nothing_is_sent()
    {
        SyncPorts ports = *sync_ports();
        ports.settings_folder = [] { return std::optional<std::filesystem::path>(); };
        set_sync_ports(std::move(ports));
        auto account = sign_in("challenge-1", "123456");
        QVERIFY(!account);
        QCOMPARE(account.error().message, std::string(NO_SETTINGS_FOLDER));
        QVERIFY(server().requests().empty());
    }
};

// Drives a browser sign-in on a hand-moved clock and a background executor
// the test steps; records what the browser and the window were given.
class BrowserSignInTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testing::Folders> m_folders;
    std::unique_ptr<Server> m_server;
    std::unique_ptr<tavrik_desktop::clock::ManualClock> m_clock;
    // Jobs waiting to be run, each with the time it was queued. The tests take them out by hand,
    // so an answer can be held back or a flow dropped in between.
    std::shared_ptr<std::vector<std::pair<std::chrono::milliseconds, BackgroundJob>>> m_jobs;
    // A plain QObject is enough as the window here; destroying it plays a window closed during the
    // flow.
    std::unique_ptr<QObject> m_window;
    std::vector<QUrl> m_opened;
    int m_activated = 0;
    std::optional<Result<Account>> m_result;
    // Set together with m_result; -1 means that no result has come yet.
    std::chrono::milliseconds m_result_at { -1 };
    // The times at which polls were queued, not the times they were answered.
    std::vector<std::chrono::milliseconds> m_polls;
    int m_queued = 0;
    tavrik_desktop::clock::Instant m_start;

    Server& server() { return *m_server; }
    // Counts from init(), not from start(). The two agree as long as a test starts its flow before
    // moving the clock.
    std::chrono::milliseconds elapsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock->now() - m_start);
    }

    // The caller must keep the returned flow: destroying it cancels the sign-in, and no result is
    // then delivered. The result callback also notes the time, so a test can check when a flow
    // ended as well as how.
    std::unique_ptr<BrowserSignIn> start(SignInProvider provider = SignInProvider::Apple)
    {
        SignInWindow window;
        window.window = m_window.get();
        window.open_url = [this](const QUrl& url) {
            m_opened.push_back(url);
            return true;
        };
        window.activate = [this] { ++m_activated; };
        return browser_sign_in(provider, std::move(window), [this](Result<Account> result) {
            m_result = std::move(result);
            m_result_at = elapsed();
        });
    }

    // Runs the queued jobs with their answers, then moves the clock on in
    // steps of 100 ms, until the flow has ended or `limit` has passed.
    void drive(std::chrono::milliseconds limit)
    {
        // The limit is a point on the clock since init(), not a length of time per call:
        // drive(2500 ms) followed by drive(10 s) stops at 10 s, not at 12.5 s.
        while (true) {
            // Drained before the clock moves, so a job is answered at the same clock time it was
            // queued, including jobs that an answer adds.
            while (!m_jobs->empty()) {
                // Moved out and erased before it runs, because the job or its answer may append to
                // the list and invalidate references into it.
                auto [queued_at, job] = std::move(m_jobs->front());
                m_jobs->erase(m_jobs->begin());
                if (auto answer = job())
                    answer();
            }
            // Tested after the jobs, so drive(0) still runs what is waiting without moving the
            // clock.
            if (m_result || elapsed() >= limit)
                return;
            m_clock->advance(std::chrono::milliseconds(100));
        }
    }

    // The expiry is pasted in as raw JSON text, which lets a test send a number too large for the
    // usual integer types.
    void script_handoff(std::string_view expires_in, std::string id = "h-1")
    {
        server().script("POST", "auth/handoffs",
            ScriptedReply::answer(200,
                R"({"id":")" + id + R"(","poll_secret":"s3cret-poll","browser_ticket":"t1","expires_in":)"
                    + std::string(expires_in) + "}"));
    }

private slots:
    // The clock and its start time come before the ports, because the background port reads
    // elapsed() as soon as a job is queued. The counters are cleared by hand, since one test
    // object serves all tests and rows.
    void init()
    {
        m_folders = std::make_unique<testing::Folders>();
        m_server = Server::start();
        m_clock = std::make_unique<tavrik_desktop::clock::ManualClock>();
        m_start = m_clock->now();
        m_jobs = std::make_shared<std::vector<std::pair<std::chrono::milliseconds, BackgroundJob>>>();
        m_window = std::make_unique<QObject>();
        m_opened.clear();
        m_activated = 0;
        m_result.reset();
        m_result_at = std::chrono::milliseconds(-1);
        m_polls.clear();
        m_queued = 0;
        SyncPorts ports = m_folders->ports();
        ports.default_server = m_server->url();
        ports.clock = m_clock.get();
        // Stores the job instead of running it. Nothing reaches the server until drive() or a test
        // calls the job.
        ports.run_in_background = [this](BackgroundJob job) {
            const auto at = elapsed();
            // The first job begins the hand-off; every later one is a poll.
            if (m_queued++ > 0)
                m_polls.push_back(at);
            m_jobs->emplace_back(at, std::move(job));
        };
        set_sync_ports(std::move(ports));
    }
    void cleanup()
    {
        m_server.reset();
        // The test's ports hold a bare pointer to m_clock and a callback into this object. They
        // are replaced here, before the next init() destroys that clock.
        set_sync_ports(m_folders->ports());
    }

    void the_address_carries_only_the_id_and_ticket()
    {
        // Copies the current ports and changes just the server, so that the expected address is
        // fixed text rather than the test server's own.
        set_sync_ports([&] {
            SyncPorts ports = *sync_ports();
            ports.default_server = "https://sync.example.test";
            return ports;
        }());
        // Each value exercises the form encoding: the space becomes +, & becomes %26, / becomes
        // %2F, a real + becomes %2B, and é becomes its two UTF-8 bytes, %C3%A9.
        LoginHandoff handoff { "a b&c", "never-shown", "tick/et+é", 60 };
        auto url = handoff.browser_url(SignInProvider::Apple);
        QVERIFY(url.has_value());
        QCOMPARE(*url,
            std::string("https://sync.example.test/auth/sign-in#id=a+b%26c&ticket=tick%2Fet%2B%C3%A9&provider=apple"
                        "&return=window"));
        QCOMPARE(*handoff.browser_url(SignInProvider::Google),
            std::string("https://sync.example.test/auth/sign-in#id=a+b%26c&ticket=tick%2Fet%2B%C3%A9&provider=google"
                        "&return=window"));
        // The values stand after the #, a part that browsers do not send to the server, so the
        // ticket stays out of the request line. The poll secret must not be in the address at all.
        QVERIFY(url->find('?') == std::string::npos);
        QVERIFY(url->find("never-shown") == std::string::npos);
        QCOMPARE(form_encode("Az09*-._ ~"), std::string("Az09*-._+%7E"));
    }

    void handoff_replies_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("error");
        QTest::newRow("array") << R"(["h","s","t",60])" << "";
        QTest::newRow("no ticket") << R"({"id":"h","poll_secret":"s","expires_in":60})" << "missing field `browser_ticket`";
        QTest::newRow("number") << "5" << "struct LoginHandoff";
    }
    // Parses the JSON directly, without a flow. As with a challenge, an array in field order is
    // accepted, and a bare number fails with the name of the record.
    void handoff_replies()
    {
        QFETCH(QString, reply);
        QFETCH(QString, error);
        auto parsed = LoginHandoff::from_json(tavrik_common::Json::parse(reply.toStdString()));
        if (error.isEmpty()) {
            QVERIFY(parsed.has_value());
            QCOMPARE(*parsed, (LoginHandoff { "h", "s", "t", 60 }));
        } else {
            QVERIFY(!parsed);
            QVERIFY2(parsed.error().message.find(error.toStdString()) != std::string::npos,
                parsed.error().message.c_str());
        }
    }

    // When the polls happen and when the flow gives up, by expiry.
    void timing_data()
    {
        QTest::addColumn<QString>("expires_in");
        QTest::addColumn<QList<int>>("polls");
        QTest::addColumn<int>("ends_at");
        // Polls are due every 2 s, and expiry wins a tie: with 4 s, the poll due at 4000 is not
        // made. With 5 s, the flow ends at 5000 instead of waiting for the poll due at 6000. With
        // 0 s, the browser still opens, but no poll follows.
        QTest::newRow("0 s") << "0" << QList<int> {} << 0;
        QTest::newRow("3 s") << "3" << QList<int> { 2000 } << 3000;
        QTest::newRow("4 s") << "4" << QList<int> { 2000 } << 4000;
        QTest::newRow("5 s") << "5" << QList<int> { 2000, 4000 } << 5000;
    }
    void timing()
    {
        QFETCH(QString, expires_in);
        QFETCH(QList<int>, polls);
        QFETCH(int, ends_at);
        script_handoff(expires_in.toStdString());
        server().script("POST", "auth/handoffs/poll", ScriptedReply::answer(200, R"({"pending":true})"));
        auto flow = start();
        // Far beyond the longest expiry in the table, so the flow has to end by itself and not by
        // this limit.
        drive(std::chrono::seconds(30));
        QCOMPARE(m_opened.size(), std::size_t(1));
        QVERIFY(m_result && !*m_result);
        QCOMPARE(m_result->error().message,
            std::string(tavrik_desktop::locale::tr("Czas logowania minął. Spróbuj ponownie.")));
        QCOMPARE(m_result_at.count(), std::chrono::milliseconds::rep(ends_at));
        QList<int> seen;
        for (auto at : m_polls)
            seen.push_back(int(at.count()));
        QCOMPARE(seen, polls);
        QCOMPARE(count_of(server(), "/auth/handoffs/poll"), std::size_t(polls.size()));
        QCOMPARE(m_activated, 0);
    }

    void an_expiry_beyond_the_clock_is_refused()
    {
        // This is 2^64 - 1, the largest unsigned 64-bit value: it parses as a number of seconds
        // but lies beyond what the clock can represent. It must be refused before the browser
        // opens.
        script_handoff("18446744073709551615");
        auto flow = start();
        drive(std::chrono::seconds(1));
        QVERIFY(m_result && !*m_result);
        QCOMPARE(m_result->error().message, std::string(INVALID_EXPIRY));
        QVERIFY(m_opened.empty());
    }

    // A refused poll is not tried again: the flow ends at 2000 after one poll, although the
    // hand-off would last 60 s. The user sees the translated sentence for status 429, not the
    // server's "Slow down".
    void a_poll_error_ends_at_once()
    {
        script_handoff("60");
        server().script("POST", "auth/handoffs/poll", ScriptedReply::answer(429, R"({"message":"Slow down"})"));
        auto flow = start();
        drive(std::chrono::seconds(30));
        QVERIFY(m_result && !*m_result);
        QCOMPARE(m_result->error().message,
            std::string(tavrik_desktop::locale::tr("Zbyt wiele prób. Odczekaj chwilę i spróbuj ponownie.")));
        QCOMPARE(m_result_at, std::chrono::milliseconds(2000));
        QCOMPARE(m_polls.size(), std::size_t(1));
    }

    void the_browser_side_completes_the_sign_in()
    {
        QVERIFY(load_account().has_value());
        // Kept for comparison at the end: the flow hands the account to its callback and leaves
        // the session file as it was.
        const std::string before = read_file(m_folders->session);
        auto flow = start(SignInProvider::Google);
        drive(std::chrono::milliseconds(0));
        QCOMPARE(m_opened.size(), std::size_t(1));
        const QString fragment = m_opened.front().fragment(QUrl::FullyEncoded);
        QVERIFY2(fragment.endsWith("&provider=google&return=window"), qPrintable(fragment));
        QVERIFY(!m_opened.front().hasQuery());
        QCOMPARE(m_opened.front().path(), QString("/auth/sign-in"));
        // Takes the part before the first & and drops "id=": from "id=h-1&ticket=t1" it leaves
        // "h-1".
        const std::string id = fragment.section('&', 0, 0).mid(3).toStdString();
        // Still pending at the first poll; the browser completes before the second.
        drive(std::chrono::milliseconds(2500));
        QVERIFY(!m_result);
        QCOMPARE(m_polls.size(), std::size_t(1));
        // Falls between the polls at 2000 and 4000, so the second poll is the one that finds the
        // account, and the result is expected at exactly 4000.
        server().complete_handoff(id, EMAIL);
        drive(std::chrono::seconds(10));
        QVERIFY(m_result);
        QVERIFY2(m_result->has_value(), m_result->has_value() ? "" : m_result->error().message.c_str());
        QCOMPARE((*m_result)->user_id, server().user_id(EMAIL));
        QVERIFY(!(*m_result)->device_id.empty());
        QCOMPARE(m_result_at, std::chrono::milliseconds(4000));
        QCOMPARE(m_activated, 1);
        QCOMPARE(read_file(m_folders->session), before);
        for (const auto& request : server().requests())
            QVERIFY(request.target.find("poll_secret") == std::string::npos);
    }

    void dropping_the_flow_cancels_it()
    {
        script_handoff("60");
        server().script("POST", "auth/handoffs/poll", ScriptedReply::answer(200, R"({"pending":true})"));
        auto flow = start();
        drive(std::chrono::milliseconds(2100));
        QCOMPARE(m_polls.size(), std::size_t(1));
        flow.reset();
        // Moves the clock directly, since drive() would run and remove any job that turned up. A
        // timer left behind by the dropped flow would show as a queued job.
        m_clock->advance(std::chrono::seconds(30));
        QVERIFY(m_jobs->empty());
        QCOMPARE(m_polls.size(), std::size_t(1));
        QVERIFY(!m_result);
        QCOMPARE(read_file(m_folders->session), std::string());
    }

    void a_poll_under_way_when_dropped_is_ignored()
    {
        script_handoff("60");
        server().script("POST", "auth/handoffs/poll", ScriptedReply::answer(200, R"({"pending":true})"));
        auto flow = start();
        drive(std::chrono::milliseconds(1900));
        // Goes from 1900 to 2100, past the poll due at 2000, which is now queued but has not run.
        m_clock->advance(std::chrono::milliseconds(200));
        QCOMPARE(m_jobs->size(), std::size_t(1));
        auto job = std::move(m_jobs->front().second);
        m_jobs->clear();
        // The request is made while the flow exists, but its answer is delivered after the flow
        // has gone. The answer must cope with that: it may report no result and queue no further
        // poll.
        auto answer = job();
        flow.reset();
        answer();
        QVERIFY(!m_result);
        QVERIFY(m_jobs->empty());
    }

    void a_window_gone_before_the_browser_opens_ends_the_flow()
    {
        auto flow = start();
        // The job that begins the hand-off is still queued here, so the window disappears before
        // there is an address to open.
        m_window.reset();
        drive(std::chrono::seconds(1));
        QVERIFY(m_result && !*m_result);
        QCOMPARE(m_result->error().message, std::string(WINDOW_GONE));
        QVERIFY(m_opened.empty());
    }

    void without_a_settings_folder_no_handoff_is_asked_for()
    {
        SyncPorts ports = *sync_ports();
        ports.settings_folder = [] { return std::optional<std::filesystem::path>(); };
        set_sync_ports(std::move(ports));
        // The refusal arrives through the result callback, as other failures of the flow do, and
        // again before any request is made.
        auto flow = start();
        drive(std::chrono::seconds(1));
        QVERIFY(m_result && !*m_result);
        QCOMPARE(m_result->error().message, std::string(NO_SETTINGS_FOLDER));
        QVERIFY(server().requests().empty());
    }
};

// Constructed before main runs; the constructor only hands over a factory, so the test object
// itself is made later. A test class without such a line would compile but not be run.
static testing::Registration<CodeSignInTest> code_registration;
static testing::Registration<BrowserSignInTest> browser_registration;

#include "sign_in_test.moc"
