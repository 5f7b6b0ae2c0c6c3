// The keyring store against a real Secret Service: gnome-keyring on a
// private session bus. The test runs itself again under dbus-run-session
// with a bus that activates nothing, in a temporary HOME; that child first
// finds no service, then starts the keyring daemon with a test password.
#include "tavrik_desktop/workspace/sync/protection.h"

#include "tavrik_common/digest.h"

#include "support.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>
#include <QtTest/QTest>

using namespace tavrik_desktop::workspace::sync;
using namespace tavrik_desktop::workspace::sync::account;
using testing::read_file;

namespace {

const char* const CHILD = "TAVRIK_SYNC_KEYRING_CHILD";
const QByteArray PASSWORD = "keyring-test-password";

int backend_of(const std::string& sealed)
{
    auto blob = tavrik_common::base64_decode(sealed);
    return blob && blob->size() > 4 ? static_cast<unsigned char>((*blob)[4]) : -1;
}

// A session bus without service folders, so that nothing starts by itself.
const char* const BUS_CONFIG = "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig>\n"
    "  <type>session</type>\n"
    "  <listen>unix:tmpdir=/tmp</listen>\n"
    "  <policy context=\"default\">\n"
    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
    "    <allow eavesdrop=\"true\"/>\n"
    "    <allow own=\"*\"/>\n"
    "  </policy>\n"
    "</busconfig>\n";

} // namespace

// Runs in the child, on the private bus.
class KeyringChild : public QObject {
    Q_OBJECT
    std::filesystem::path m_key_file = std::filesystem::path(qEnvironmentVariable("HOME").toStdString()) / "data"
        / "Tavrik Desktop" / "private" / "sync-session.key";
    std::string m_sealed_by_file;

private slots:
    void without_a_service_the_key_file_serves()
    {
        TokenProtection protection(keyring_store(), key_file_store(m_key_file));
        auto sealed = protection.protect("tok-1", "user-1");
        QVERIFY2(sealed.has_value(), sealed ? "" : sealed.error().message.c_str());
        QCOMPARE(backend_of(*sealed), int(Backend::KeyFile));
        QVERIFY(std::filesystem::exists(m_key_file));
        m_sealed_by_file = *sealed;
    }

    // A keyring daemon without a keyring yet: writing the item would make it
    // prompt for a new keyring's password. The key file serves, and nothing
    // on the bus asks for a prompt.
    void a_service_without_a_keyring_is_never_made_to_prompt()
    {
        QProcess monitor;
        monitor.setProcessChannelMode(QProcess::MergedChannels);
        monitor.start("dbus-monitor", { "type='method_call',interface='org.freedesktop.Secret.Prompt'",
                                          "type='method_call',member='CreateCollection'" });
        QVERIFY(monitor.waitForStarted());
        QProcess daemon;
        daemon.start("gnome-keyring-daemon", { "--foreground", "--components=secrets" });
        QVERIFY(daemon.waitForStarted());
        // The service answers on the bus a moment after the daemon starts.
        bool answering = false;
        for (int wait = 0; !answering && wait < 50; ++wait) {
            QProcess ask;
            ask.start("dbus-send", { "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                                       "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer.Ping" });
            answering = ask.waitForFinished(5000) && ask.exitCode() == 0;
            if (!answering)
                QThread::msleep(100);
        }
        QVERIFY(answering);

        TokenProtection protection(keyring_store(), key_file_store(m_key_file));
        auto sealed = protection.protect("tok-4", "user-4");
        QVERIFY2(sealed.has_value(), sealed ? "" : sealed.error().message.c_str());
        QCOMPARE(backend_of(*sealed), int(Backend::KeyFile));
        auto token = protection.unprotect(*sealed, "user-4");
        QVERIFY(token.has_value() && *token == "tok-4");

        // What the bus carried meanwhile, once the monitor has caught up.
        QThread::msleep(500);
        monitor.terminate();
        QVERIFY(monitor.waitForFinished(5000));
        const QByteArray seen = monitor.readAll();
        QVERIFY2(!seen.contains("member=Prompt") && !seen.contains("member=CreateCollection"), seen.constData());
        daemon.terminate();
        QVERIFY(daemon.waitForFinished(5000));
    }

    void the_keyring_holds_the_key_once_it_answers()
    {
        QProcess daemon;
        daemon.start("gnome-keyring-daemon", { "--unlock", "--components=secrets" });
        QVERIFY(daemon.waitForStarted());
        daemon.write(PASSWORD);
        daemon.closeWriteChannel();
        QVERIFY(daemon.waitForFinished(10'000));
        QCOMPARE(daemon.exitCode(), 0);

        // The daemon answers on the bus a moment after its launcher returns.
        auto probe = keyring_store()->read();
        for (int wait = 0; !probe && wait < 50; ++wait) {
            QThread::msleep(100);
            probe = keyring_store()->read();
        }
        QVERIFY2(probe.has_value(), probe ? "" : probe.error().message.c_str());
        QVERIFY(!probe->has_value());

        const std::string key_file_before = read_file(m_key_file);
        TokenProtection first(keyring_store(), key_file_store(m_key_file));
        // The session sealed before the service came still reads: its byte
        // names the key file.
        auto old = first.unprotect(m_sealed_by_file, "user-1");
        QVERIFY2(old.has_value(), old ? "" : old.error().message.c_str());
        QCOMPARE(*old, std::string("tok-1"));

        auto sealed = first.protect("tok-2", "user-2");
        QVERIFY2(sealed.has_value(), sealed ? "" : sealed.error().message.c_str());
        QCOMPARE(backend_of(*sealed), int(Backend::Keyring));
        auto stored = keyring_store()->read();
        QVERIFY2(stored.has_value(), stored ? "" : stored.error().message.c_str());
        QVERIFY(stored->has_value());
        QCOMPARE((*stored)->size(), std::size_t(32));

        // A fresh process finds the same item and makes no second one.
        TokenProtection fresh(keyring_store(), key_file_store(m_key_file));
        auto token = fresh.unprotect(*sealed, "user-2");
        QVERIFY2(token.has_value(), token ? "" : token.error().message.c_str());
        QCOMPARE(*token, std::string("tok-2"));
        QVERIFY(fresh.protect("tok-3", "user-2").has_value());
        QCOMPARE(**keyring_store()->read(), **stored);
        QVERIFY(!fresh.unprotect(*sealed, "user-3"));
        QCOMPARE(read_file(m_key_file), key_file_before);
    }
};

class KeyringTest : public QObject {
    Q_OBJECT
private slots:
    void keyring_on_a_private_bus()
    {
        if (QStandardPaths::findExecutable("dbus-run-session").isEmpty()
            || QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty())
            QSKIP("dbus-run-session and gnome-keyring-daemon are needed (tools/setup installs them)");
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QFile config(home.filePath("bus.conf"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(BUS_CONFIG);
        config.close();
        QDir(home.path()).mkpath("runtime");
        QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        environment.insert("XDG_DATA_HOME", home.filePath("data"));
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        environment.remove("DBUS_SESSION_BUS_ADDRESS");
        environment.remove("XDG_CURRENT_DESKTOP");
        environment.insert(CHILD, "1");
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start("dbus-run-session",
            { "--config-file=" + config.fileName(), "--", QCoreApplication::applicationFilePath() });
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForFinished(120'000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    }
};

namespace tavrik_desktop::workspace::sync::testing {
bool keyring_child() { return qEnvironmentVariableIsSet(CHILD); }
int run_keyring_child(int argc, char** argv)
{
    KeyringChild test;
    return QTest::qExec(&test, argc, argv);
}
}

static testing::Registration<KeyringTest> keyring_test_registration;
#include "keyring_test.moc"
