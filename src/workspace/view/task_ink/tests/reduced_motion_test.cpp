// The reduce-motion preference read from a settings portal served on a
// private session bus of the test's own.
#include "tavrik_task_ink/reduced_motion.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <optional>

using namespace std::chrono_literals;
namespace task_ink = tavrik_desktop::workspace::view::task_ink;

namespace {

// What the portal does with a call: return the stored value, send an error, or leave the caller
// without a reply.
enum class Reply { Value, NotFound, Silent };

// The settings portal, answering in a thread of its own so that the blocking
// call under test can be served.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    explicit FakePortal(QDBusConnection bus) : m_bus(std::move(bus)) {}

    // Called from the test's thread while `Read` runs in the portal's, so both take the mutex; the
    // reply kind and its value change together.
    void answer(Reply reply, QVariant value = {})
    {
        QMutexLocker lock(&m_mutex);
        m_reply = reply;
        m_value = std::move(value);
    }

public slots:
    // Qt fills in the trailing message parameter itself; callers on the bus pass only the two
    // strings. The returned variant is the first wrapping that the reader has to take off.
    QDBusVariant Read(const QString& name_space, const QString& key, const QDBusMessage& message)
    {
        QMutexLocker lock(&m_mutex);
        // A wrong namespace or key gets no value even in `Value` mode, so the tests also check the
        // names the reader sends.
        const bool known = name_space == QLatin1String("org.gnome.desktop.interface")
                           && key == QLatin1String("enable-animations");
        if (m_reply == Reply::Value && known)
            return QDBusVariant(m_value);
        // Marking the reply as delayed stops Qt from sending the return value. The error is then
        // sent by hand, or in `Silent` mode nothing is, and the caller runs into its time-out.
        message.setDelayedReply(true);
        if (m_reply != Reply::Silent)
            m_bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                QStringLiteral("Requested setting not found")));
        return {};
    }

private:
    QDBusConnection m_bus;
    QMutex m_mutex;
    Reply m_reply = Reply::NotFound;
    QVariant m_value;
};

// Adds one more variant layer inside the one `Read` returns.
QVariant wrapped(const QVariant& value)
{
    return QVariant::fromValue(QDBusVariant(value));
}

} // namespace

// Lets the enum be stored in a QVariant, which the test data columns and QFETCH need.
Q_DECLARE_METATYPE(Reply)

namespace QTest {
// Makes a failed comparison print the three possible answers. QtTest frees the text with delete[],
// so it has to be allocated with qstrdup.
template<>
char* toString(const std::optional<bool>& value)
{
    return qstrdup(!value ? "none" : *value ? "true" : "false");
}
} // namespace QTest

class ReducedMotionTest : public QObject {
    Q_OBJECT

private slots:
    // The order matters: the daemon must run before its address can be read, and the address is
    // needed by the environment variable and by both connections.
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        const QString socket = m_folder.filePath(QStringLiteral("bus"));
        // --nofork keeps the daemon a child of this process, so that it can be stopped at the end,
        // and --print-address=1 writes its address to the standard output read below.
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                        QStringLiteral("--address=unix:path=") + socket, QStringLiteral("--print-address=1")});
        QVERIFY2(m_daemon.waitForStarted(), "dbus-daemon did not start");
        // Output may come in pieces, so this waits for a whole line, at most 30 s for each piece.
        while (!m_daemon.canReadLine())
            QVERIFY2(m_daemon.waitForReadyRead(30000), "dbus-daemon printed no address");
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        QVERIFY(!m_address.isEmpty());
        // reduced_motion() reads the session bus: this one.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());

        // The portal and the client get named connections of their own, so calls between them go
        // through the daemon as between two programs.
        QDBusConnection portal_bus = QDBusConnection::connectToBus(m_address, QStringLiteral("portal"));
        QVERIFY(portal_bus.isConnected());
        // The object has no parent, since Qt does not move an object with a parent to another
        // thread; cleanup deletes it.
        m_portal = new FakePortal(portal_bus);
        m_portal->moveToThread(&m_portal_thread);
        m_portal_thread.start();
        // The object is exported before the service name is taken, so whoever finds the name also
        // finds the object.
        QVERIFY(portal_bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), m_portal,
                                          QDBusConnection::ExportAllSlots));
        QVERIFY(portal_bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        m_client = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_address, QStringLiteral("client")));
        QVERIFY(m_client->isConnected());
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        m_client.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        // The thread must have ended before the portal is deleted here, or a slot could still be
        // running in it.
        m_portal_thread.quit();
        m_portal_thread.wait();
        delete m_portal;
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }

    void read_answers_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<std::optional<bool>>("expected");

        QTest::newRow("animations on") << Reply::Value << QVariant(true) << std::optional<bool>(true);
        QTest::newRow("animations off") << Reply::Value << QVariant(false) << std::optional<bool>(false);
        // The reader has to unwrap twice: the layer from `Read` and the one added here.
        QTest::newRow("wrapped once more") << Reply::Value << wrapped(false) << std::optional<bool>(false);
        // Converted to a boolean, this text would be false and would pass for "animations off";
        // only a real boolean counts.
        QTest::newRow("a string is no answer") << Reply::Value << QVariant(QStringLiteral("false"))
                                               << std::optional<bool>();
        // Zero would convert to false in the same way.
        QTest::newRow("a number is no answer") << Reply::Value << QVariant(0u) << std::optional<bool>();
        QTest::newRow("setting not found") << Reply::NotFound << QVariant() << std::optional<bool>();
        QTest::newRow("no reply in time") << Reply::Silent << QVariant() << std::optional<bool>();
    }

    void read_answers()
    {
        QFETCH(Reply, reply);
        QFETCH(QVariant, value);
        QFETCH(std::optional<bool>, expected);
        // Set before the call, because the reader blocks this thread until the portal's thread has
        // replied or the time has run out.
        m_portal->answer(reply, value);
        // Answers come back at once; only the silent portal waits out the time-out.
        const auto timeout = reply == Reply::Silent ? 100ms : 30000ms;
        QCOMPARE(task_ink::read_enable_animations(*m_client, timeout), expected);
    }

    void no_portal_or_no_bus_is_no_answer()
    {
        m_portal->answer(Reply::Value, false);
        // Looks up the connection opened under this name in initTestCase(); it does not open a new
        // one.
        QDBusConnection portal_bus(QStringLiteral("portal"));
        QVERIFY(portal_bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop")));
        QCOMPARE(task_ink::read_enable_animations(*m_client, 30000ms), std::optional<bool>());
        // The name is taken back because the next test needs the portal. The read that follows
        // shows that it was the missing name that gave no answer.
        QVERIFY(portal_bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        QCOMPARE(task_ink::read_enable_animations(*m_client, 30000ms), std::optional<bool>(false));

        // A name that was never connected gives a disconnected connection, so the reader returns
        // before sending a call.
        QCOMPARE(task_ink::read_enable_animations(QDBusConnection(QStringLiteral("never connected"))),
                 std::optional<bool>());
    }

    // Runs last: the first reduced_motion() call of the process.
    void system_preference_is_read_once()
    {
        m_portal->answer(Reply::Value, false);
        // Animations are off, so motion is reduced; this answer is now kept for the process.
        QCOMPARE(task_ink::reduced_motion(), true);
        m_portal->answer(Reply::Value, true);
        // A direct read sees the portal's new value, so the unchanged answer below can only come
        // from the cache.
        QCOMPARE(task_ink::read_enable_animations(QDBusConnection::sessionBus(), 30000ms), std::optional<bool>(true));
        QCOMPARE(task_ink::reduced_motion(), true);

        task_ink::override_reduced_motion(false);
        QCOMPARE(task_ink::reduced_motion(), false);
        // Removing the override brings back the cached answer: a new read would find animations on
        // and give false.
        task_ink::override_reduced_motion(std::nullopt);
        QCOMPARE(task_ink::reduced_motion(), true);
    }

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
    QThread m_portal_thread;
    // Owned by the test and deleted in cleanupTestCase(), once its thread has stopped.
    FakePortal* m_portal = nullptr;
    // Held by pointer because the connection can be made only when the daemon's address is known.
    std::unique_ptr<QDBusConnection> m_client;
};

// Runs with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(ReducedMotionTest)
#include "reduced_motion_test.moc"
