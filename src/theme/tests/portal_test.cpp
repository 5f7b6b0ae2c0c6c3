// The system appearance read from a desktop portal served on a private
// session bus of the test's own: the first answer, the changes it signals,
// and the palette fallback when no portal answers.
#include "tavrik_desktop/theme/portal_appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace tavrik_desktop::theme;

namespace {

// Used both to register the object and to send its signals. The interface name below must stay
// equal to the one in Q_CLASSINFO, which is the name the exported slots get on the bus.
const QString PATH = QStringLiteral("/org/freedesktop/portal/desktop");
const QString INTERFACE = QStringLiteral("org.freedesktop.portal.Settings");

// The settings portal, answering in a thread of its own so that the blocking
// first read can be served.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // Called from the test's thread while Read may run in the portal's thread, so both take the
    // mutex.
    void set_scheme(uint scheme)
    {
        QMutexLocker lock(&m_mutex);
        m_scheme = scheme;
    }

public slots:
    // The last parameter is not part of the D-Bus signature: Qt fills it with the incoming call,
    // which the error reply needs. Callers pass just the two strings.
    QDBusVariant Read(const QString& name_space, const QString& key, const QDBusMessage& message)
    {
        QMutexLocker lock(&m_mutex);
        // The number goes out as a variant inside a variant, one level deeper than the value in
        // the SettingChanged signal.
        if (name_space == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(m_scheme)));
        // Stops Qt from sending the return value as a reply, so the error is the only answer and
        // the empty value returned below goes nowhere.
        message.setDelayedReply(true);
        QDBusConnection(QStringLiteral("portal"))
            .send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                           QStringLiteral("Requested setting not found")));
        return {};
    }

private:
    QMutex m_mutex;
    uint m_scheme = 0;
};

} // namespace

class PortalTest : public QObject {
    Q_OBJECT

    void signal(const QString& name_space, const QString& key, const QVariant& value)
    {
        // The value is wrapped once, so it travels as a D-Bus variant whatever type it holds.
        QDBusMessage changed = QDBusMessage::createSignal(PATH, INTERFACE, QStringLiteral("SettingChanged"));
        changed << name_space << key << QVariant::fromValue(QDBusVariant(value));
        QVERIFY(QDBusConnection(QStringLiteral("portal")).send(changed));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        // With --nofork the daemon stays the child that m_daemon can terminate later, and
        // --print-address=1 writes the address to standard output, where it is read below.
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                        QStringLiteral("--address=unix:path=") + m_folder.filePath(QStringLiteral("bus")),
                        QStringLiteral("--print-address=1")});
        QVERIFY2(m_daemon.waitForStarted(), "dbus-daemon did not start");
        // Output may arrive in pieces, so this waits until a whole line is there, up to 30 seconds
        // for each piece.
        while (!m_daemon.canReadLine())
            QVERIFY2(m_daemon.waitForReadyRead(30000), "dbus-daemon printed no address");
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        QDBusConnection portal_bus = QDBusConnection::connectToBus(m_address, QStringLiteral("portal"));
        QVERIFY(portal_bus.isConnected());
        m_portal = new FakePortal;
        // Calls from the bus then run in this thread, which lets the test's thread block on an
        // answer without a deadlock. The object has no parent because moveToThread refuses objects
        // that have one.
        m_portal->moveToThread(&m_portal_thread);
        m_portal_thread.start();
        QVERIFY(portal_bus.registerObject(PATH, m_portal, QDBusConnection::ExportAllSlots));
        // The name is claimed last, so whoever finds it on the bus also finds the object behind
        // it.
        QVERIFY(portal_bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        // A second connection to the same daemon, so that requests and signals really cross the
        // bus between client and portal.
        QVERIFY(QDBusConnection::connectToBus(m_address, QStringLiteral("client")).isConnected());
    }

    void cleanupTestCase()
    {
        // The order matters: first no more calls can arrive, then the thread ends, and only then
        // is the object that lived in it deleted from this thread.
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        m_portal_thread.quit();
        m_portal_thread.wait();
        delete m_portal;
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }

    void theFirstAnswerAndTheChangesThePortalSignals()
    {
        QPalette light;
        light.setColor(QPalette::Window, Qt::white);
        // Scheme 1 means dark while the palette given below is light, so a dark result can only
        // have come from the portal.
        m_portal->set_scheme(1);
        PortalAppearance appearance(QDBusConnection(QStringLiteral("client")), light, 30000);
        QVERIFY(appearance.has_portal());
        QCOMPARE(appearance.current(), Appearance::Dark);

        QSignalSpy changed(&appearance, &SystemAppearance::changed);
        // Other settings and unknown values change nothing.
        signal(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), QVariant(0u));
        signal(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), QVariant(0u));
        signal(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), QVariant(9u));
        // The same scheme again changes nothing either.
        signal(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), QVariant(1u));
        // The bus delivers messages of one sender in order. Once this change has arrived, the four
        // signals before it have been handled, so a count of 1 proves that they were silent.
        signal(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), QVariant(2u));
        QVERIFY(changed.wait(30000));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(appearance.current(), Appearance::Light);

        // The same value that was ignored above now counts as a change, because the current
        // appearance is light.
        signal(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), QVariant(1u));
        QVERIFY(changed.wait(30000));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(appearance.current(), Appearance::Dark);
    }

    void withoutThePortalThePaletteDecides()
    {
        QDBusConnection portal_bus(QStringLiteral("portal"));
        // Only the name is given up; connection and object stay, so registering the name again at
        // the end restores the portal for other tests.
        QVERIFY(portal_bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop")));
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x22));
        PortalAppearance appearance(QDBusConnection(QStringLiteral("client")), dark, 30000);
        QVERIFY(!appearance.has_portal());
        QCOMPARE(appearance.current(), Appearance::Dark);
        QVERIFY(portal_bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }

private:
    // Holds the socket of the bus. It is declared before the process and therefore destroyed after
    // it.
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
    QThread m_portal_thread;
    FakePortal* m_portal = nullptr;
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(PortalTest)
#include "portal_test.moc"
