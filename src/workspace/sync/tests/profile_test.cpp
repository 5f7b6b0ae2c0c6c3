/*
 * Tests profile synchronisation against a loopback server, first piece by piece and then as a
 * whole background job over a preferences file. Local changes wait in pending_profiles under an
 * account's key: prepare_save puts them there, exchange sends them and returns the server's
 * profile, and apply merges that profile into the current preferences, sparing what was edited
 * after the sent snapshot. The job tests split a run into its background part and its answer, so
 * that files, sessions and requests can change in between. Ports and Globals are shared by the
 * whole process, so each init installs new ports before a test signs in or queues.
 */
#include "tavrik_desktop/workspace/sync/profile.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/sync/account.h"

#include "server.h"
#include "support.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <sys/stat.h>

using namespace tavrik_desktop::workspace::sync;
using namespace tavrik_desktop::workspace::sync::profile;
using tavrik_desktop::preferences::Accent;
using tavrik_desktop::profile::Avatar;
using tavrik_sync::profile::ProfileChanges;
using tavrik_sync::testing::Call;
using tavrik_sync::testing::Reply;
using tavrik_sync::testing::ScriptedReply;
using tavrik_sync::testing::Server;
using tavrik_common::Json;

namespace {

const std::string PROFILE_EMAIL = "ada@example.test";
// The tests pass this text through tr before comparing, so they do not depend on the language in
// use.
const std::string_view CONFLICT_TWICE = "Profil zmienił się na innym urządzeniu. Spróbuj ponownie.";

// Lets a test notice a file replaced by another with the same bytes. If stat fails, the zeroed
// struct makes the result 0.
ino_t inode_of(const std::filesystem::path& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
}

// Filters by method alone, whatever the path. The bodies keep the log's order, so a test can read
// the first try at index 0 and the retry at index 1.
std::vector<std::string> patches(const Server& server)
{
    std::vector<std::string> bodies;
    for (const auto& request : server.requests())
        if (request.method == "PATCH")
            bodies.push_back(request.body);
    return bodies;
}

// The user id is a fixed "u" because apply is given the account key separately.
AccountProfile server_profile(std::string name, std::string accent, std::string avatar, std::string revision = "3")
{
    return AccountProfile { "u", std::move(name), std::move(accent), std::move(avatar), std::move(revision), {} };
}

// A 409 that always names a newer profile of another device.
std::string conflict_reply(const std::string& user)
{
    // A fresh profile is at revision 0, so a retry that names 9 can only have taken it from this
    // reply.
    const Json profile { { "user_id", user }, { "name", "Other" }, { "accent", "blue" }, { "avatar", "saw" },
        { "revision", "9" }, { "updated_at", nullptr } };
    return tavrik_common::write_compact(Json { { "message", "Profile changed" }, { "profile", profile } });
}

} // namespace

// The profile's pieces on their own: the key, the settings' preparation,
// the exchange with the loopback server and the merge.
class ProfileTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testing::Folders> m_folders;
    // Made anew by init before each test and each data row, so sessions, profiles and the request
    // log do not carry over.
    std::unique_ptr<Server> m_server;
    Server& server() { return *m_server; }

    // Stores the account as well as returning it, because prepare_save and queue take no account
    // and find the session in storage. A failed save ends the process through qFatal: QVERIFY
    // returns without a value, which does not compile in a function that returns an Account.
    Account sign_in_as(std::string_view email)
    {
        // Braced initialisers are evaluated left to right, so the session is opened before the
        // user id is asked for.
        Account account { server().url(), server().session_for(email), server().user_id(email), std::string(email),
            "device-1" };
        auto saved = account::save_account(account);
        if (!saved)
            qFatal("%s", saved.error().message.c_str());
        return account;
    }

private slots:
    void init()
    {
        m_folders = std::make_unique<testing::Folders>();
        m_server = Server::start();
        SyncPorts ports = m_folders->ports();
        ports.default_server = m_server->url();
        // The ports are global and, after the first test, still name a server that cleanup has
        // destroyed, so they are replaced before anything signs in.
        set_sync_ports(std::move(ports));
    }
    void cleanup() { m_server.reset(); }

    void keys_hold_one_line_feed_and_keep_servers_apart()
    {
        // Both accounts share token, user id and device, so only the server's address can tell
        // their keys apart.
        const Account a { "https://a.test", "t", "user-7", {}, "d" };
        const Account b { "https://b.test", "t", "user-7", {}, "d" };
        const std::string a_key = key(a);
        QCOMPARE(a_key, std::string("https://a.test\nuser-7"));
        // QCOMPARE wants the same type on both sides, and std::count returns a signed difference
        // type, hence the long literal.
        QCOMPARE(std::count(a_key.begin(), a_key.end(), '\n'), 1l);
        QVERIFY(key(a) != key(b));
        Preferences current;
        current.pending_profiles[key(a)].name = "A";
        current.pending_profiles[key(b)].name = "B";
        const Preferences sent = current;
        // For the first account current and sent agree, so its name counts as delivered and the
        // emptied entry is removed. The second account's entry lies under another key and has to
        // stay.
        apply(current, key(a), sent, server_profile("A", "blue", "saw"));
        QCOMPARE(current.pending_profiles.count(key(a)), std::size_t(0));
        QCOMPARE(current.pending_profiles.at(key(b)).name, std::optional<std::string>("B"));
        QCOMPARE(token(Accent::Teal), std::string_view("teal"));
        QCOMPARE(token(Avatar::Coffee), std::string_view("coffee"));
    }

    // disk_account is the profile_account already in the file, which supplies the key when nobody
    // is signed in. An empty error means that the save must be accepted.
    void preparing_a_settings_save_data()
    {
        QTest::addColumn<bool>("signed_in");
        QTest::addColumn<QString>("disk_account");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accent_changed");
        QTest::addColumn<QString>("pending");
        QTest::addColumn<QString>("error");
        const QString sentence = "Imię może mieć do 100 znaków i nie może zawierać znaków sterujących.";
        // pending: the entry's JSON under the account ("" none), "-" no entry at all.
        QTest::newRow("only the accent, signed in") << true << "" << "Ada" << true << R"({"accent":"teal"})" << "";
        // With neither a session nor an account in the file there is no key to store the change
        // under, so the accent changes locally and nothing is queued.
        QTest::newRow("signed out, never synchronised") << false << "" << "Ada" << true << "-" << "";
        QTest::newRow("signed out, the file's account") << false << "https://old.test\nu9" << "Ada" << true
                                                       << R"({"accent":"teal"})" << "";
        QTest::newRow("a rename, signed in") << true << "" << "Ada L." << false << R"({"name":"Ada L."})" << "";
        // One character over the limit of 100.
        QTest::newRow("a long name") << true << "" << QString(101, 'x') << false << "-" << sentence;
        QTest::newRow("a control character") << true << "" << "A\tda" << false << "-" << sentence;
        QTest::newRow("nothing changed") << true << "" << "Ada" << false << "-" << "";
    }
    void preparing_a_settings_save()
    {
        QFETCH(bool, signed_in);
        QFETCH(QString, disk_account);
        QFETCH(QString, name);
        QFETCH(bool, accent_changed);
        QFETCH(QString, pending);
        QFETCH(QString, error);
        std::string account_key;
        if (signed_in)
            account_key = key(sign_in_as(PROFILE_EMAIL));
        else
            account_key = disk_account.toStdString();

        // Three states meet here: start is what the settings were opened with, disk is what the
        // file holds now, and edited is what the user wants to save. A field counts as the user's
        // change when edited differs from start.
        Preferences start;
        start.profile_name = "Ada";
        start.avatar = Avatar::Saw;
        // Another window saved meanwhile: a new avatar and a run's bookkeeping.
        Preferences disk = start;
        disk.avatar = Avatar::Coffee;
        disk.theme = tavrik_desktop::preferences::ThemePreference::Light;
        if (!disk_account.isEmpty())
            disk.profile_account = disk_account.toStdString();
        disk.pending_profiles["https://other.test\nu2"].name = "Kept";
        Preferences edited = start;
        edited.profile_name = name.toStdString();
        if (accent_changed)
            edited.accent = Accent::Teal;

        // prepare_save updates edited in place. The avatar is Saw in both start and edited, so the
        // user did not touch it and Coffee from the disk wins. The name and accent keep the edited
        // values, and pending entries come over from the disk.
        auto prepared = prepare_save(edited, start, disk);
        if (!error.isEmpty()) {
            QVERIFY(!prepared);
            QCOMPARE(prepared.error().message, tavrik_desktop::locale::tr(error.toStdString()));
            return;
        }
        // QVERIFY2 may evaluate its message even when the check passes, so the condition keeps
        // error() from being called on a result that holds a value.
        QVERIFY2(prepared.has_value(), prepared ? "" : prepared.error().message.c_str());
        QCOMPARE(edited.avatar, Avatar::Coffee);
        QCOMPARE(edited.profile_name, std::optional<std::string>(name.toStdString()));
        // Pink is the accent of a default Preferences, which start and disk both keep here.
        QCOMPARE(edited.accent, accent_changed ? Accent::Teal : Accent::Pink);
        QCOMPARE(edited.profile_account, disk.profile_account);
        QCOMPARE(edited.pending_profiles.at("https://other.test\nu2").name, std::optional<std::string>("Kept"));
        // The other account's entry is in the map in either case, so a size of 1 means that
        // nothing was queued and 2 that this account got an entry.
        if (pending == "-") {
            QCOMPARE(edited.pending_profiles.size(), std::size_t(1));
        } else {
            QCOMPARE(edited.pending_profiles.size(), std::size_t(2));
            QCOMPARE(QString::fromStdString(tavrik_common::write_compact(edited.pending_profiles.at(account_key).to_json())),
                pending);
        }
    }

    // The disk already waits to send a name and the accent red. The edit touches only the accent,
    // so red becomes green and the name stays queued. Neither start nor edited has an entry of its
    // own, so the name can only come from the disk.
    void a_new_change_joins_the_pending_entry()
    {
        const std::string account_key = key(sign_in_as(PROFILE_EMAIL));
        Preferences start;
        Preferences disk;
        disk.pending_profiles[account_key].name = "Waiting";
        disk.pending_profiles[account_key].accent = "red";
        Preferences edited = start;
        edited.accent = Accent::Green;
        QVERIFY(prepare_save(edited, start, disk).has_value());
        QCOMPARE(edited.pending_profiles.at(account_key), (ProfileChanges { "Waiting", "green", std::nullopt }));
    }

    void a_fresh_server_profile_takes_the_local_one_data()
    {
        QTest::addColumn<int>("avatar");
        QTest::addColumn<int>("accent");
        QTest::addColumn<QString>("sent");
        QTest::newRow("picture and colour") << int(Avatar::Coffee) << int(Accent::Teal)
                                            << R"({"name":"Ada","accent":"teal","avatar":"coffee"})";
        // Initials and Pink are the default values, so they are not sent as if the user had chosen
        // them. The name goes out in both rows.
        QTest::newRow("the defaults stay home") << int(Avatar::Initials) << int(Accent::Pink) << R"({"name":"Ada"})";
    }
    void a_fresh_server_profile_takes_the_local_one()
    {
        QFETCH(int, avatar);
        QFETCH(int, accent);
        QFETCH(QString, sent);
        const Account account = sign_in_as(PROFILE_EMAIL);
        Preferences local;
        local.profile_name = "Ada";
        local.avatar = Avatar(avatar);
        local.accent = Accent(accent);
        // Nothing is pending and no account is followed, yet the untouched server profile makes
        // exchange offer the local values. It reads revision 0, sends one PATCH on that base and
        // returns the profile at revision 1.
        auto profile = exchange(account, local);
        QVERIFY2(profile.has_value(), profile ? "" : profile.error().message.c_str());
        const auto bodies = patches(server());
        QCOMPARE(bodies.size(), std::size_t(1));
        // The body is compared as text, so the order of the keys is part of the check.
        QCOMPARE(QString::fromStdString(bodies.front()), R"({"base_revision":"0","changes":)" + sent + "}");
        QCOMPARE(profile->name, std::string("Ada"));
        QCOMPARE(profile->revision, std::string("1"));
    }

    // Once profile_account names this account, a local name that differs from the server's is not
    // a change by itself. Only a pending entry would send it.
    void a_followed_profile_is_not_seeded()
    {
        const Account account = sign_in_as(PROFILE_EMAIL);
        Preferences local;
        local.profile_name = "Ada";
        local.profile_account = key(account);
        auto profile = exchange(account, local);
        QVERIFY(profile.has_value());
        QVERIFY(patches(server()).empty());
        // Nor when another account's changes wait in the file.
        local.profile_account.reset();
        local.pending_profiles["https://other.test\nu2"].name = "B";
        QVERIFY(exchange(account, local).has_value());
        // The log was not cleared in between, so this covers both exchanges.
        QVERIFY(patches(server()).empty());
    }

    // A fresh server profile already has the avatar "initials", so the pending change makes no
    // difference and no PATCH is needed. The entry must still go away in the merge, or it would
    // wait for ever.
    void a_change_the_server_holds_sends_nothing()
    {
        const Account account = sign_in_as(PROFILE_EMAIL);
        Preferences local;
        local.profile_account = key(account);
        local.pending_profiles[key(account)].avatar = "initials";
        auto profile = exchange(account, local);
        QVERIFY(profile.has_value());
        QVERIFY(patches(server()).empty());
        Preferences current = local;
        apply(current, key(account), local, *profile);
        QVERIFY(current.pending_profiles.empty());
    }

    void a_conflict_is_retried_once_on_the_newer_revision()
    {
        const Account account = sign_in_as(PROFILE_EMAIL);
        // Another device writes first; this one still reads revision 0.
        {
            // Writes straight through the API, which moves the server's profile from revision 0 to
            // 1.
            auto other = tavrik_sync::api::Api::create(account);
            QVERIFY(other.has_value());
            QVERIFY(other->update_profile("0", ProfileChanges { "Other", std::nullopt, std::nullopt }).has_value());
        }
        const std::string user = account.user_id;
        // Pins the GET answer to revision 0 while PATCH still reaches the real profile at revision
        // 1, so the first try is bound to conflict. As GET goes on saying 0, the 1 in the second
        // body must come from the refusal itself.
        server().add_route("GET", "me/profile", [user](const Call&) {
            return Reply { 200, Json { { "user_id", user }, { "name", "" }, { "accent", "system" },
                                    { "avatar", "initials" }, { "revision", "0" }, { "updated_at", nullptr } } };
        });
        // Drops the other device's PATCH from the log, so that only the two tries of exchange are
        // counted.
        server().clear_log();
        Preferences local;
        local.profile_account = key(account);
        local.pending_profiles[key(account)] = ProfileChanges { "Ada", "teal", std::nullopt };
        auto profile = exchange(account, local);
        QVERIFY2(profile.has_value(), profile ? "" : profile.error().message.c_str());
        const auto bodies = patches(server());
        QCOMPARE(bodies.size(), std::size_t(2));
        QVERIFY(bodies[0].starts_with(R"({"base_revision":"0")"));
        QVERIFY(bodies[1].starts_with(R"({"base_revision":"1")"));
        QCOMPARE(profile->name, std::string("Ada"));
        QCOMPARE(profile->accent, std::string("teal"));
        // The other device's write made revision 1 and the accepted retry made 2.
        QCOMPARE(profile->revision, std::string("2"));
    }

    // The scripted 409 meets both tries. The second one is based on revision 9 from the first
    // refusal, and after its failure exchange returns an error instead of trying a third time.
    void a_second_conflict_gives_up()
    {
        const Account account = sign_in_as(PROFILE_EMAIL);
        server().script("PATCH", "me/profile", ScriptedReply::answer(409, conflict_reply(account.user_id)));
        Preferences local;
        local.profile_account = key(account);
        local.pending_profiles[key(account)].name = "Ada";
        auto profile = exchange(account, local);
        QVERIFY(!profile);
        QCOMPARE(profile.error().message, std::string(tavrik_desktop::locale::tr(CONFLICT_TWICE)));
        const auto bodies = patches(server());
        QCOMPARE(bodies.size(), std::size_t(2));
        QVERIFY(bodies[1].starts_with(R"({"base_revision":"9")"));
    }

    // The server's own word "down" must not reach the user: a 503 turns into a translated
    // sentence.
    void a_server_failure_is_the_users_sentence()
    {
        const Account account = sign_in_as(PROFILE_EMAIL);
        server().script("GET", "me/profile", ScriptedReply::answer(503, R"({"message":"down"})"));
        auto profile = exchange(account, Preferences {});
        QVERIFY(!profile);
        QCOMPARE(profile.error().message,
            std::string(tavrik_desktop::locale::tr(
                "Serwer synchronizacji jest chwilowo niedostępny. Spróbuj ponownie za chwilę.")));
    }

    void merging_data()
    {
        QTest::addColumn<QString>("server_accent");
        QTest::addColumn<QString>("server_avatar");
        QTest::addColumn<int>("accent");
        QTest::addColumn<int>("avatar");
        QTest::newRow("known words") << "teal" << "garden" << int(Accent::Teal) << int(Avatar::Garden);
        // Words without a local counterpart give the defaults Pink and Initials, not the values
        // held before the merge.
        QTest::newRow("unknown words") << "system" << "robot" << int(Accent::Pink) << int(Avatar::Initials);
        // Each field is judged by itself: the colour ends as Pink while the avatar from the same
        // answer is still taken.
        QTest::newRow("a server-only colour") << "powderPink" << "saw" << int(Accent::Pink) << int(Avatar::Saw);
    }
    void merging()
    {
        QFETCH(QString, server_accent);
        QFETCH(QString, server_avatar);
        QFETCH(int, accent);
        QFETCH(int, avatar);
        Preferences current;
        // No row expects Red or Hammer, so a field that the merge failed to touch would show up.
        current.accent = Accent::Red;
        current.avatar = Avatar::Hammer;
        // current serves both as the target and as the sent snapshot, so no field counts as edited
        // since and the server's values win.
        apply(current, "k", current,
            server_profile("Ada", server_accent.toStdString(), server_avatar.toStdString()));
        QCOMPARE(current.accent, Accent(accent));
        QCOMPARE(current.avatar, Avatar(avatar));
        QCOMPARE(current.profile_name, std::optional<std::string>("Ada"));
        QCOMPARE(current.profile_account, std::optional<std::string>("k"));
        QVERIFY(current.pending_profiles.empty());
    }

    // The merge goes field by field. The name was sent as Old but is now New, so it stays both in
    // the profile and in the pending entry. The accent teal is the same in both snapshots, so it
    // counts as delivered and leaves the entry. The avatar had no change waiting and takes the
    // server's saw.
    void an_edit_made_during_the_run_survives_the_merge()
    {
        Preferences sent;
        sent.profile_name = "Old";
        sent.pending_profiles["k"] = ProfileChanges { "Old", "teal", std::nullopt };
        Preferences current = sent;
        current.profile_name = "New";
        current.pending_profiles["k"].name = "New";
        apply(current, "k", sent, server_profile("Old", "teal", "saw"));
        QCOMPARE(current.profile_name, std::optional<std::string>("New"));
        QCOMPARE(current.pending_profiles.at("k"), (ProfileChanges { "New", std::nullopt, std::nullopt }));
        QCOMPARE(current.accent, Accent::Teal);
        QCOMPARE(current.avatar, Avatar::Saw);
    }
};

// The job over a real preferences file, its background step run by the test.
class ProfileJobTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testing::Folders> m_folders;
    std::unique_ptr<Server> m_server;
    // Shared with the lambda in the ports, so the queue lives as long as either of them needs it.
    std::shared_ptr<std::vector<BackgroundJob>> m_jobs;
    std::filesystem::path m_path;
    Server& server() { return *m_server; }

    Account sign_in_as(std::string_view email)
    {
        Account account { server().url(), server().session_for(email), server().user_id(email), std::string(email),
            "device-1" };
        if (!account::save_account(account))
            qFatal("no session");
        return account;
    }
    // Loads the file afresh on each call, so a test checks what was really saved and not a copy in
    // memory.
    Preferences on_disk() const
    {
        auto loaded = Preferences::load(m_path);
        if (!loaded)
            qFatal("%s", loaded.error().message.c_str());
        return *loaded;
    }
    void save(const Preferences& preferences) const
    {
        if (!preferences.save(m_path))
            qFatal("save failed");
    }
    // Runs the queued jobs, each with its answer, as the executor would.
    int run_jobs()
    {
        // Each job is moved out and erased before it runs, because an answer may queue another job
        // into the same vector and would invalidate a reference to its front. Jobs added this way
        // run in the same loop and are counted. An empty answer means there is nothing to deliver.
        int runs = 0;
        while (!m_jobs->empty()) {
            auto job = std::move(m_jobs->front());
            m_jobs->erase(m_jobs->begin());
            ++runs;
            if (auto answer = job())
                answer();
        }
        return runs;
    }
    // The background part of the one queued job; its answer, to deliver.
    std::function<void()> take_job()
    {
        // Holding the answer back opens the gap in which a test can edit the file, change the
        // session or queue again. The vector is emptied before the job runs, so whatever is found
        // there later was queued afterwards.
        if (m_jobs->size() != 1)
            qFatal("expected one job, have %zu", m_jobs->size());
        auto job = std::move(m_jobs->front());
        m_jobs->clear();
        return job();
    }

private slots:
    void init()
    {
        m_folders = std::make_unique<testing::Folders>();
        m_server = Server::start();
        m_jobs = std::make_shared<std::vector<BackgroundJob>>();
        m_path = m_folders->settings / "preferences.json";
        SyncPorts ports = m_folders->ports();
        ports.default_server = m_server->url();
        // The lambda only stores the job, so nothing runs until the test calls run_jobs or
        // take_job, and then on the test's own thread. It captures the shared pointer and not
        // this, since the ports can outlive the fixture's use of them.
        ports.run_in_background = [jobs = m_jobs](BackgroundJob job) { jobs->push_back(std::move(job)); };
        set_sync_ports(std::move(ports));
    }
    void cleanup()
    {
        // Globals outlives each test, so a job still registered here would disturb the next one. A
        // test that takes an answer therefore has to deliver it.
        QVERIFY(Globals::instance().jobs().empty());
        m_server.reset();
        // Puts back ports that no longer push into this test's queue.
        set_sync_ports(m_folders->ports());
    }

    void a_run_sends_the_pending_accent_and_takes_the_answer()
    {
        const Account account = sign_in_as(PROFILE_EMAIL);
        Preferences local;
        local.profile_name = "Ada";
        local.profile_account = key(account);
        local.accent = Accent::Teal;
        local.pending_profiles[key(account)].accent = "teal";
        save(local);
        // The spy has to be connected before the run, or it would miss the signal.
        QSignalSpy published(&Globals::instance(), &Globals::status_changed);
        queue(m_path);
        QCOMPARE(run_jobs(), 1);
        // Only the pending accent goes out. The local name "Ada" has no pending entry, and the
        // followed account keeps it from being offered as a first value.
        QCOMPARE(patches(server()), std::vector<std::string> { R"({"base_revision":"0","changes":{"accent":"teal"}})" });
        const Preferences after = on_disk();
        QVERIFY(after.pending_profiles.empty());
        QCOMPARE(after.accent, Accent::Teal);
        // The server's empty name wins: the field was not being edited.
        QCOMPARE(after.profile_name, std::optional<std::string>(""));
        QCOMPARE(published.count(), 1);
        QCOMPARE(*Globals::instance().status(), (Status { m_path, key(account), std::nullopt }));
        QCOMPARE(error(account), std::optional<std::string>());
    }

    void a_rename_saved_during_the_run_goes_out_next()
    {
        const Account account = sign_in_as(PROFILE_EMAIL);
        Preferences local;
        local.profile_account = key(account);
        local.profile_name = "First";
        local.pending_profiles[key(account)].name = "First";
        save(local);
        queue(m_path);
        // The background part has now sent "First", but its answer is not yet merged into the
        // file.
        auto answer = take_job();
        // The settings save a rename while the run is away.
        Preferences start = on_disk();
        Preferences edited = start;
        edited.profile_name = "Second";
        // The file's entry still says "First", as the answer is outstanding, and the rename
        // replaces it with "Second".
        QVERIFY(prepare_save(edited, start, on_disk()).has_value());
        save(edited);
        // A run is still open, so this request adds no job now. It is remembered and starts the
        // next run once the answer is delivered.
        queue(m_path);
        // The snapshot that was sent says "First" and the file says "Second", so the merge leaves
        // both the name and its pending entry alone.
        answer();
        Preferences after = on_disk();
        QCOMPARE(after.profile_name, std::optional<std::string>("Second"));
        QCOMPARE(after.pending_profiles.at(key(account)).name, std::optional<std::string>("Second"));
        QCOMPARE(run_jobs(), 1);
        after = on_disk();
        QCOMPARE(after.profile_name, std::optional<std::string>("Second"));
        QVERIFY(after.pending_profiles.empty());
        // Asks the server directly, so the check does not rest on the local file.
        auto api = tavrik_sync::api::Api::create(account);
        QCOMPARE(api->profile()->name, std::string("Second"));
    }

    void requests_during_a_run_make_one_more_run_at_once()
    {
        sign_in_as(PROFILE_EMAIL);
        save(Preferences {});
        queue(m_path);
        auto answer = take_job();
        queue(m_path);
        queue(m_path);
        queue(m_path);
        // Until the first answer is delivered, further requests start nothing.
        QVERIFY(m_jobs->empty());
        answer();
        // The three requests collapse into a single follow-up run.
        QCOMPARE(m_jobs->size(), std::size_t(1));
        // A count of 1 also shows that the follow-up does not ask for yet another run.
        QCOMPARE(run_jobs(), 1);
        QVERIFY(Globals::instance().jobs().empty());
    }

    void a_changed_session_drops_the_answer_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("published");
        QTest::newRow("signed out") << "out" << false;
        QTest::newRow("another account") << "other" << false;
        QTest::newRow("a new token") << "token" << false;
        // Stored again (sealed anew, other bytes): still the run's session.
        QTest::newRow("the same session rewritten") << "rewritten" << true;
    }
    void a_changed_session_drops_the_answer()
    {
        QFETCH(QString, change);
        QFETCH(bool, published);
        const Account account = sign_in_as(PROFILE_EMAIL);
        Preferences local;
        // No profile_account is set, so an accepted answer has at least that to write. An
        // unchanged file therefore proves that the answer was dropped.
        local.profile_name = "Ada";
        save(local);
        const std::string before = testing::read_file(m_path);
        queue(m_path);
        auto answer = take_job();
        if (change == "other") {
            sign_in_as("bob@example.test");
        } else if (change == "out") {
            QVERIFY(account::storage::forget().has_value());
        } else {
            Account again = account;
            // The server issues a different token for the same user, so the account key stays
            // equal and only the token gives the change away.
            if (change == "token")
                again.token = server().session_for(PROFILE_EMAIL);
            QVERIFY(account::save_account(again).has_value());
        }
        // Created after the session change and just before the answer, so it counts only what the
        // answer publishes.
        QSignalSpy statuses(&Globals::instance(), &Globals::status_changed);
        answer();
        QCOMPARE(statuses.count(), published ? 1 : 0);
        QCOMPARE(testing::read_file(m_path) == before, !published);
        // A dropped answer does not start a new run on its own either.
        QVERIFY(m_jobs->empty());
    }

    void a_profile_equal_to_the_local_one_leaves_the_file_alone()
    {
        const Account account = sign_in_as(PROFILE_EMAIL);
        Preferences local;
        // An empty name, the default accent and avatar, and the account already recorded are what
        // merging a fresh server profile would give, so nothing is left to write.
        local.profile_name = "";
        local.profile_account = key(account);
        save(local);
        const ino_t inode = inode_of(m_path);
        const std::string before = testing::read_file(m_path);
        QSignalSpy published(&Globals::instance(), &Globals::status_changed);
        queue(m_path);
        QCOMPARE(run_jobs(), 1);
        // Equal bytes alone would not rule out a save of the same content, while a new inode would
        // reveal a replaced file.
        QCOMPARE(inode_of(m_path), inode);
        QCOMPARE(testing::read_file(m_path), before);
        // The status is published even though the file was not written, so listeners still learn
        // that the run ended.
        QCOMPARE(published.count(), 1);
        QVERIFY(!Globals::instance().status()->error);
    }

    void a_failed_run_publishes_its_error_and_keeps_the_changes()
    {
        const Account account = sign_in_as(PROFILE_EMAIL);
        server().script("PATCH", "me/profile", ScriptedReply::answer(409, conflict_reply(account.user_id)));
        Preferences local;
        local.profile_account = key(account);
        local.pending_profiles[key(account)].name = "Ada";
        save(local);
        const std::string before = testing::read_file(m_path);
        queue(m_path);
        QCOMPARE(run_jobs(), 1);
        // The unchanged bytes include the pending name, so a later run can send it again.
        QCOMPARE(testing::read_file(m_path), before);
        const std::string sentence(tavrik_desktop::locale::tr(CONFLICT_TWICE));
        QCOMPARE(Globals::instance().status()->error, std::optional<std::string>(sentence));
        QCOMPARE(error(account), std::optional<std::string>(sentence));
        // Same server but another user: the error belongs to the account of the run and must not
        // show for a different one.
        const Account other { account.server, "t", "someone-else", {}, "d" };
        QCOMPARE(error(other), std::optional<std::string>());
    }

    // A file that cannot be parsed stops the run before any change is sent, and it is left as it
    // was instead of being overwritten with defaults.
    void an_unreadable_file_is_the_runs_error()
    {
        sign_in_as(PROFILE_EMAIL);
        testing::write_file(m_path, "{ not json");
        queue(m_path);
        QCOMPARE(run_jobs(), 1);
        QVERIFY(Globals::instance().status()->error.has_value());
        QVERIFY(patches(server()).empty());
        QCOMPARE(testing::read_file(m_path), std::string("{ not json"));
    }

    void nobody_signed_in_ends_the_job_quietly()
    {
        save(Preferences {});
        QSignalSpy published(&Globals::instance(), &Globals::status_changed);
        queue(m_path);
        // queue does not check for a session, so the job still runs once. It finds no account
        // there and ends without a request or a status.
        QCOMPARE(run_jobs(), 1);
        QCOMPARE(published.count(), 0);
        QVERIFY(server().requests().empty());
    }
};

// Static objects in one file are constructed in the order they are declared, before main walks the
// registry, so the tests of the pieces come ahead of the job tests.
static testing::Registration<ProfileTest> profile_registration;
static testing::Registration<ProfileJobTest> job_registration;

#include "profile_test.moc"
