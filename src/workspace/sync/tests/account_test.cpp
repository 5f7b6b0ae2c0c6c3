/*
 * Checks what is kept on disk between runs: the signed-in account with its protected token, the
 * device name and the chosen server. Before each test, init() makes a new Folders and installs its
 * ports, and the functions under test find their folders and default server through those ports.
 * Many tests write raw bytes, call the function and then compare both its answer and the bytes
 * left in the file, since a failed read must not destroy what was stored. Calling install() again
 * inside a test stands for a new process, and ScopedFault makes a chosen file operation fail or
 * runs code at that moment.
 */
#include "tavrik_desktop/workspace/sync/account.h"

#include "tavrik_platform/fault_injection.h"

#include "support.h"

#include <QtCore/QRegularExpression>
#include <QtTest/QTest>

#include <cerrno>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <thread>

using namespace tavrik_desktop::workspace::sync;
using namespace tavrik_desktop::workspace::sync::account;
using testing::read_file;
using testing::write_file;
using tavrik_platform::FaultPoint;
using tavrik_platform::ScopedFault;

namespace {

// Has to equal the server literal in the stored rows below, because a session for another server
// counts as signed out.
const std::string SERVER = "https://sync.example.test";
// The tests search files and error messages for this text, so it has to be one that would not turn
// up there by chance.
const std::string TOKEN = "tok-3f9a77c1e2d04b6a";

Account account_of(std::string user = "user-1")
{
    return Account { SERVER, TOKEN, std::move(user), std::string("ada@example.test"), "device-9" };
}

// A set, because the order of directory entries is unspecified. Comparing all names also reveals a
// temporary file left behind.
std::set<std::string> names_in(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The mask drops the file type and keeps the permission bits, so a regular file with mode 0100600
// gives 0600. If stat fails, the zeroed struct gives 0, which matches none of the expected modes.
std::uint32_t mode_of(const std::filesystem::path& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

} // namespace

class SessionFileTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testing::Folders> m_folders;
    const testing::Folders& f() const { return *m_folders; }

private slots:
    // Qt Test calls this before each test function and before each data row, so a row cannot see
    // files from the one before it.
    void init()
    {
        m_folders = std::make_unique<testing::Folders>();
        m_folders->install();
    }

    // The outer result says whether the read worked, the inner optional whether somebody is signed
    // in. With no file present, the read succeeds, stores "null" and leaves the folder and file
    // open to their owner alone. The second read takes the path of an existing file.
    void the_first_read_marks_signed_out()
    {
        auto loaded = load_account();
        QVERIFY(loaded.has_value());
        QVERIFY(!*loaded);
        QCOMPARE(read_file(f().session), std::string("null"));
        QCOMPARE(mode_of(f().session.parent_path()), 0700u);
        QCOMPARE(mode_of(f().session), 0600u);
        QVERIFY(!*load_account());
    }

    // An empty error column means the read must succeed; otherwise the column is a part of the
    // expected message, and signed_in and email are not looked at.
    void stored_forms_data()
    {
        QTest::addColumn<QString>("bytes");
        QTest::addColumn<bool>("signed_in");
        QTest::addColumn<bool>("email");
        QTest::addColumn<QString>("error");
        const QString base = "{\"server\":\"https://sync.example.test\",\"token\":\"t\",\"user_id\":\"u\",\"device_id\":\"d\"";
        QTest::newRow("null") << "null" << false << false << "";
        // Only the bare word counts as signed out: with a newline after it the read fails, and the
        // message has to contain "null".
        QTest::newRow("null and newline") << "null\n" << false << false << "null";
        QTest::newRow("empty") << "" << false << false << "line 1";
        // A missing e-mail and a null one both read as no e-mail, and the third row shows that an
        // unknown member is ignored.
        QTest::newRow("no e-mail") << base + "}" << true << false << "";
        QTest::newRow("null e-mail") << base + ",\"email\":null}" << true << false << "";
        QTest::newRow("e-mail and extra") << base + ",\"email\":\"a@b\",\"x\":[1]}" << true << true << "";
        // The stored server is compared as it stands, so even a final slash makes it a different
        // one. That is no error: the user counts as signed out and the file stays as it was.
        QTest::newRow("server with slash")
            << "{\"server\":\"https://sync.example.test/\",\"token\":\"t\",\"user_id\":\"u\",\"device_id\":\"d\"}" << false
            << false << "";
        QTest::newRow("other server")
            << "{\"server\":\"https://other.test\",\"token\":\"t\",\"user_id\":\"u\",\"device_id\":\"d\"}" << false << false
            << "";
        QTest::newRow("no device") << "{\"server\":\"https://sync.example.test\",\"token\":\"t\",\"user_id\":\"u\"}"
                                   << false << false << "device_id";
        // A protected token that cannot be opened is an error, not a signed-out state, so the user
        // is told instead of being silently signed out.
        QTest::newRow("broken sealed token")
            << "{\"server\":\"https://sync.example.test\",\"protected_token\":\"VFBMMQJ4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHg=\",\"user_id\":\"u\",\"device_id\":\"d\"}"
            << false << false << "cannot be read";
        // The reader stops inside a clear token: its message must not quote it.
        QTest::newRow("cut clear token") << "{\"server\":\"https://sync.example.test\",\"token\":\"tok-secret\n\"}"
                                         << false << false << "parse error";
    }

    void stored_forms()
    {
        QFETCH(QString, bytes);
        QFETCH(bool, signed_in);
        QFETCH(bool, email);
        QFETCH(QString, error);
        write_file(f().session, bytes.toStdString());
        auto loaded = load_account();
        if (!error.isEmpty()) {
            QVERIFY(!loaded);
            QVERIFY2(loaded.error().message.find(error.toStdString()) != std::string::npos,
                loaded.error().message.c_str());
            // Checked for all failing rows, not just the one with the cut token: no message may
            // carry the start of a token.
            QVERIFY(loaded.error().message.find("tok-") == std::string::npos);
            // A failed read leaves the bytes alone, so nothing is lost that could still be
            // examined or repaired.
            QCOMPARE(read_file(f().session), bytes.toStdString());
            return;
        }
        QVERIFY2(loaded.has_value(), loaded ? "" : loaded.error().message.c_str());
        QCOMPARE(loaded->has_value(), signed_in);
        // The file is not compared for signed-in rows, because reading a clear token rewrites it
        // in protected form; the signed-out rows must leave it unchanged.
        if (signed_in)
            QCOMPARE((*loaded)->email.has_value(), email);
        else
            QCOMPARE(read_file(f().session), bytes.toStdString());
    }

    // A round trip: the account is saved, looked for on disk and read back, once as the whole
    // account and once as just its key of server and user id.
    void a_saved_account_reads_back_and_its_token_is_nowhere()
    {
        auto saved = save_account(account_of());
        QVERIFY(saved.has_value());
        QCOMPARE(*saved, account_of());
        const std::string stored = read_file(f().session);
        // Head and tail pin the member names, their order and the compact spacing. The sealed text
        // between them is not compared; the test only requires that the clear token is absent from
        // it.
        const std::string head = "{\"server\":\"https://sync.example.test\",\"protected_token\":\"";
        const std::string tail = "\",\"user_id\":\"user-1\",\"email\":\"ada@example.test\",\"device_id\":\"device-9\"}";
        QVERIFY(stored.starts_with(head));
        QVERIFY(stored.ends_with(tail));
        QVERIFY(stored.find(TOKEN) == std::string::npos);
        QVERIFY(read_file(f().key_file).find(TOKEN) == std::string::npos);
        QCOMPARE(mode_of(f().key_file), 0600u);
        // Nothing may have been reported as an error during the save.
        QVERIFY(f().errors->empty());

        // A fresh process: the key comes from the key file again.
        f().install();
        auto loaded = load_account();
        QVERIFY2(loaded.has_value(), loaded ? "" : loaded.error().message.c_str());
        QCOMPARE(**loaded, account_of());
        auto key = load_account_key();
        QVERIFY(key.has_value());
        QCOMPARE(**key, (AccountKey { SERVER, "user-1" }));
    }

    // Reading a session with a clear token returns the account and also replaces the file, so the
    // clear token is gone after one read. The last line reads the rewritten form and must get the
    // same account.
    void a_clear_token_is_rewritten_protected()
    {
        write_file(f().session,
            "{\"server\":\"https://sync.example.test\",\"token\":\"tok-3f9a77c1e2d04b6a\",\"user_id\":\"user-1\",\"email\":\"ada@example.test\",\"device_id\":\"device-9\"}");
        auto loaded = load_account();
        QVERIFY(loaded.has_value());
        QCOMPARE(**loaded, account_of());
        const std::string stored = read_file(f().session);
        QVERIFY(stored.find("\"protected_token\"") != std::string::npos);
        QVERIFY(stored.find("\"token\"") == std::string::npos);
        QVERIFY(stored.find(TOKEN) == std::string::npos);
        QCOMPARE(**load_account(), account_of());
    }

    // Each of the three parts makes the sealed token unreadable in another way, and each time the
    // file must keep exactly the bytes it had.
    void a_tampered_or_moved_session_fails_and_stays()
    {
        QVERIFY(save_account(account_of()).has_value());
        const std::string stored = read_file(f().session);
        // The searched text is 18 characters long, so adding 30 lands on index 12 of the sealed
        // text, well inside it.
        const auto at = stored.find("protected_token\":\"") + 30;

        std::string tampered = stored;
        // Swapping between two letters makes sure the character really changes, whatever it was,
        // and keeps the JSON well formed, so only the sealed content is wrong.
        tampered[at] = tampered[at] == 'A' ? 'B' : 'A';
        write_file(f().session, tampered);
        QVERIFY(!load_account());
        QCOMPARE(read_file(f().session), tampered);

        // The same sealed token under another user id.
        std::string moved = stored;
        // The sealed text itself is untouched here, so the failure shows that the user id is part
        // of what is checked when it is opened.
        moved.replace(moved.find("user-1"), 6, "user-2");
        write_file(f().session, moved);
        QVERIFY(!load_account());
        QCOMPARE(read_file(f().session), moved);

        // Without its key.
        write_file(f().session, stored);
        std::filesystem::remove(f().key_file);
        // Installing the ports again stands for a new process, so that the read has to look for
        // the key file just removed instead of relying on the earlier save.
        f().install();
        auto lost = load_account();
        QVERIFY(!lost);
        QVERIFY(lost.error().message.find(TOKEN) == std::string::npos);
        QCOMPARE(read_file(f().session), stored);
    }

    // Signing out stores "null" in the session file instead of deleting it, the same state a first
    // read creates.
    void forget_signs_out()
    {
        QVERIFY(save_account(account_of()).has_value());
        QVERIFY(storage::forget().has_value());
        QCOMPARE(read_file(f().session), std::string("null"));
        QVERIFY(!*load_account());
    }

    // The four points at which replacing the file can fail. The column is a plain int, turned back
    // into a FaultPoint by the test.
    void failed_steps_keep_the_previous_file_data()
    {
        QTest::addColumn<int>("point");
        QTest::newRow("create") << int(FaultPoint::Create);
        QTest::newRow("write") << int(FaultPoint::Write);
        QTest::newRow("flush") << int(FaultPoint::Sync);
        QTest::newRow("rename") << int(FaultPoint::Rename);
    }

    void failed_steps_keep_the_previous_file()
    {
        QFETCH(int, point);
        // A real session has to exist first, otherwise there would be no earlier content to lose.
        QVERIFY(save_account(account_of()).has_value());
        const std::string before = read_file(f().session);
        {
            // The fault lives only in this block, so the checks after it read the folder normally.
            ScopedFault fault(FaultPoint(point), ENOSPC);
            auto written = storage::forget();
            QVERIFY(!written);
            // The message is the plain system text for the error number, with nothing added.
            QCOMPARE(written.error().message, std::string(std::strerror(ENOSPC)));
        }
        QCOMPARE(read_file(f().session), before);
        // Only the session and its key may remain: a temporary file from the failed attempt must
        // have been cleared away.
        QCOMPARE(names_in(f().session.parent_path()), (std::set<std::string> { "sync-session.json", "sync-session.key" }));
    }

    // Reading and forgetting report the missing data folder, while stage() has its own message for
    // the missing session folder. The changed ports last until the next init().
    void no_data_folder_is_an_error()
    {
        auto ports = f().ports();
        ports.data_folder = [] { return std::optional<std::filesystem::path>(); };
        set_sync_ports(std::move(ports));
        QCOMPARE(load_account().error().message, std::string(NO_DATA_FOLDER));
        QCOMPARE(storage::forget().error().message, std::string(NO_DATA_FOLDER));
        QCOMPARE(storage::stage("sync-session.json", "null").error().message, std::string(NO_SESSION_FOLDER));
    }

    // Both threads find no file and both try to create it. Whichever comes second must still
    // report signed out and not an error. The race is not hit on every attempt, hence the twenty
    // rounds.
    void racing_first_reads_end_signed_out()
    {
        for (int round = 0; round < 20; ++round) {
            std::filesystem::remove(f().session);
            // Atomic because both threads may count at the same time; the comparison waits until
            // both have been joined.
            std::atomic<int> signed_out { 0 };
            auto read = [&] {
                auto loaded = load_account();
                if (loaded && !*loaded)
                    ++signed_out;
            };
            std::thread a(read), b(read);
            a.join();
            b.join();
            QCOMPARE(signed_out.load(), 2);
            QCOMPARE(read_file(f().session), std::string("null"));
        }
    }

    // The read sets out to store "null", but a session arrives first. It has to return that
    // session's account, with user id "u", and not overwrite it.
    void a_first_read_never_replaces_a_session_written_meanwhile()
    {
        // The session appears between the failed read and the rename.
        ScopedFault fault(FaultPoint::Rename, [this] {
            write_file(f().session, "{\"server\":\"https://sync.example.test\",\"token\":\"t\",\"user_id\":\"u\",\"device_id\":\"d\"}");
            return 0;
        });
        auto loaded = load_account();
        QVERIFY2(loaded.has_value(), loaded ? "" : loaded.error().message.c_str());
        QVERIFY(loaded->has_value());
        QCOMPARE((*loaded)->user_id, std::string("u"));
    }
};

class DeviceNameTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testing::Folders> m_folders;
    std::filesystem::path file() const { return m_folders->settings / "sync-device-name"; }

private slots:
    void init()
    {
        m_folders = std::make_unique<testing::Folders>();
        m_folders->install();
    }

    // The first call makes the name and stores it; the second must return the same one, and no
    // temporary file may stay beside it.
    void a_new_name_is_made_once()
    {
        auto first = device_name();
        QVERIFY(first.has_value());
        QVERIFY(first->starts_with("Tavrik (linux) "));
        // The prefix "Tavrik (linux) " has 15 characters and the UUID 36, which makes 51. The same
        // 15 is used below to cut the prefix off.
        QCOMPARE(first->size(), std::size_t(51));
        const QString uuid = QString::fromStdString(first->substr(15));
        // The fixed 4 marks a random UUID (version 4), and 8, 9, a or b is the digit of its
        // variant.
        QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                    .match(uuid)
                    .hasMatch());
        QCOMPARE(*device_name(), *first);
        QCOMPARE(read_file(file()), *first);
        QCOMPARE(names_in(m_folders->settings), (std::set<std::string> { "sync-device-name" }));
    }

    // Both threads find no file, yet they must agree on one name, and it must be the one on disk.
    // Otherwise a caller could go on using a name that the next start no longer finds.
    void racing_callers_share_one_name()
    {
        for (int round = 0; round < 20; ++round) {
            std::filesystem::remove(file());
            std::string a_name, b_name;
            std::thread a([&] { a_name = device_name().value(); });
            std::thread b([&] { b_name = device_name().value(); });
            a.join();
            b.join();
            QCOMPARE(a_name, b_name);
            QCOMPARE(read_file(file()), a_name);
        }
    }

    // A stored name is returned byte for byte: the newline and spaces are not trimmed, and even an
    // empty file counts as a name and is not replaced. Only bytes that are not UTF-8 are refused;
    // 0xFF cannot occur in it.
    void stored_names_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("ok");
        QTest::newRow("trailing newline") << QByteArray("my laptop\n") << true;
        QTest::newRow("spaces") << QByteArray("  x  ") << true;
        QTest::newRow("empty") << QByteArray("") << true;
        QTest::newRow("not UTF-8") << QByteArray("ab\xff") << false;
    }

    void stored_names()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, ok);
        write_file(file(), bytes.toStdString());
        auto name = device_name();
        QCOMPARE(name.has_value(), ok);
        if (ok)
            QCOMPARE(*name, bytes.toStdString());
        else
            QCOMPARE(name.error().message, std::string("stream did not contain valid UTF-8"));
        // Holds for the refused name too: the file is not overwritten with a new name.
        QCOMPARE(read_file(file()), bytes.toStdString());
    }

    void no_settings_folder()
    {
        auto ports = m_folders->ports();
        ports.settings_folder = [] { return std::optional<std::filesystem::path>(); };
        set_sync_ports(std::move(ports));
        QCOMPARE(device_name().error().message, std::string(NO_SETTINGS_FOLDER));
    }
};

// The server named beside the preferences (a self-hosted or a test server).
class ServerSettingTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testing::Folders> m_folders;
    std::filesystem::path file() const { return m_folders->settings / std::string(SERVER_FILE); }

private slots:
    void init()
    {
        m_folders = std::make_unique<testing::Folders>();
        m_folders->install();
    }

    void written_addresses_data()
    {
        // Built from pointer and size, because a string_view need not end in a zero byte.
        const QString built_in = QString::fromUtf8(tavrik_sync::api::DEFAULT_SERVER.data(),
            static_cast<qsizetype>(tavrik_sync::api::DEFAULT_SERVER.size()));
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("error");
        QTest::newRow("loopback") << QByteArray("http://127.0.0.1:40123\n") << "http://127.0.0.1:40123" << "";
        QTest::newRow("normal form, first line")
            << QByteArray("  HTTPS://Sync.Example.TEST:443/ \r\nsecond line") << "https://sync.example.test" << "";
        QTest::newRow("blank") << QByteArray(" \n\n") << built_in << "";
        // Plain HTTP passes for the loopback row above but not for another host. An address with a
        // path is refused with the same message, even over HTTPS.
        QTest::newRow("plain http elsewhere")
            << QByteArray("http://sync.example.test") << ""
            << "sync-server: Sync server must use HTTPS (HTTP is allowed only on localhost).";
        QTest::newRow("with a path")
            << QByteArray("https://sync.example.test/api") << ""
            << "sync-server: Sync server must use HTTPS (HTTP is allowed only on localhost).";
        QTest::newRow("no address") << QByteArray("sync") << "" << "sync-server: relative URL without a base";
    }
    void written_addresses()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, server);
        QFETCH(QString, error);
        write_file(file(), bytes.toStdString());
        auto named = configured_server(m_folders->settings);
        QCOMPARE(named.has_value(), error.isEmpty());
        // Only the end of the message is compared, so text may stand before it.
        if (named)
            QCOMPARE(QString::fromStdString(*named), server);
        else
            QVERIFY2(named.error().message.ends_with(error.toStdString()), named.error().message.c_str());
        QCOMPARE(read_file(file()), bytes.toStdString());
    }

    // No file and no folder both mean the built-in server. A directory in the file's place is
    // different: it exists but cannot be read, and that has to be an error instead of a silent
    // fallback.
    void without_a_file_or_folder_the_built_in_server()
    {
        const std::string built_in(tavrik_sync::api::DEFAULT_SERVER);
        QCOMPARE(configured_server(m_folders->settings).value(), built_in);
        QCOMPARE(configured_server(std::nullopt).value(), built_in);
        std::filesystem::create_directories(file());
        QVERIFY(!configured_server(m_folders->settings).has_value());
    }

    // The ports of a real start: a refused address is told on standard
    // error and kept, so that nothing reaches the built-in server instead.
    void the_defaults_take_the_setting()
    {
        const QByteArray before = qgetenv("XDG_CONFIG_HOME");
        // Asked separately because qgetenv gives an empty array both for an unset variable and for
        // an empty one, and the two have to be restored differently.
        const bool had = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        // The variable names the folder above the settings, so that default_sync_ports() arrives
        // at this test's own settings folder.
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(m_folders->settings.parent_path().string()));
        write_file(file(), "http://localhost:8080/\n");
        const std::string taken = default_sync_ports().default_server;
        write_file(file(), "http://sync.example.test\n");
        const std::string refused = default_sync_ports().default_server;
        // Restored before the comparisons, because a failing QCOMPARE returns at once and would
        // leave the changed variable to later tests.
        if (had)
            qputenv("XDG_CONFIG_HOME", before);
        else
            qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(taken, std::string("http://localhost:8080"));
        QCOMPARE(refused, std::string("http://sync.example.test"));
        // The refused address is kept as written, and no client can be made from it.
        QVERIFY(!tavrik_sync::api::Api::anonymous(refused).has_value());
    }
};

static testing::Registration<SessionFileTest> session_registration;
static testing::Registration<DeviceNameTest> device_registration;
static testing::Registration<ServerSettingTest> server_setting_registration;
#include "account_test.moc"
