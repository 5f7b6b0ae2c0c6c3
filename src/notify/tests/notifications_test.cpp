// Notifications sent to a fake notification service on a private session
// bus that the test starts, and the desktop entry that carries the identity.
#include "tavrik_desktop/notify/notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <thread>

namespace notify = tavrik_desktop::notify;

namespace {

// The arguments of one Notify call that the tests compare. The field order matters, since Notify
// fills it by position.
struct Sent {
    QString app_name;
    QString summary;
    QString body;
    QVariantMap hints;
};

// The notification service, answering in a thread of its own so that the
// blocking calls under test can be served.
class FakeServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // Called from the test's thread while the slots run in the server's thread, so both sides take
    // the mutex.
    void set_body_markup(bool on)
    {
        QMutexLocker lock(&m_mutex);
        m_body_markup = on;
    }
    // Returns a copy taken under the lock, which the test can read while the service goes on
    // receiving.
    QList<Sent> sent()
    {
        QMutexLocker lock(&m_mutex);
        return m_sent;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_sent.clear();
    }

public slots:
    // Qt sends the return value as the first output and the reference parameters after it, giving
    // the four strings of the reply.
    QString GetServerInformation(QString& vendor, QString& version, QString& spec_version)
    {
        vendor = QStringLiteral("Test");
        version = QStringLiteral("1");
        spec_version = QStringLiteral("1.2");
        return QStringLiteral("fake");
    }
    QStringList GetCapabilities()
    {
        QMutexLocker lock(&m_mutex);
        QStringList capabilities { QStringLiteral("body") };
        if (m_body_markup)
            capabilities << QStringLiteral("body-markup");
        return capabilities;
    }
    // The unnamed parameters must stay: Qt derives the D-Bus signature from the slot's types, and
    // a call from send reaches this slot only if they match. The returned id is the number of
    // stored notifications, so it is 1 for the first one after clear.
    uint Notify(const QString& app_name, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap& hints, int)
    {
        QMutexLocker lock(&m_mutex);
        m_sent.append({ app_name, summary, body, hints });
        return uint(m_sent.size());
    }

private:
    // Guards m_body_markup and m_sent.
    QMutex m_mutex;
    bool m_body_markup = true;
    QList<Sent> m_sent;
};

} // namespace

// Qt Test runs the slots in declaration order, and this class depends on it: the check without a
// service comes before start_service, and the sending tests after it, because they use m_server. A
// slot ending in _data supplies the rows for the test of the same name.
class NotificationsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        // A session bus of the test's own: dbus-run-session starts the
        // daemon and runs `sh`, which prints the address and waits.
        m_session.start(QStringLiteral("dbus-run-session"),
                        { QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                          QStringLiteral("echo \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat") });
        QVERIFY2(m_session.waitForStarted(), "dbus-run-session did not start");
        // One wait may deliver only part of the line, so it repeats until a full line is there.
        // The 30 seconds apply to each wait.
        while (!m_session.canReadLine())
            QVERIFY2(m_session.waitForReadyRead(30000), "dbus-run-session printed no address");
        // trimmed removes the line break that echo adds.
        m_address = QString::fromUtf8(m_session.readLine()).trimmed();
        QVERIFY(!m_address.isEmpty());
        // Must happen before the first use of QDBusConnection::sessionBus(), which opens its
        // connection once and then keeps it. Set later, the calls under test would go to another
        // bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    }

    void cleanupTestCase()
    {
        // The order matters: first no new calls can come in, then the thread ends, and only then
        // is the object deleted that lived in it. If start_service never ran, m_server is null and
        // the delete does nothing.
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
        m_server_thread.quit();
        m_server_thread.wait();
        delete m_server;
        // End of input stops the waiting cat, which lets dbus-run-session shut down its daemon and
        // finish.
        m_session.closeWriteChannel();
        m_session.waitForFinished();
    }

    // Runs before the fake service exists.
    void without_a_service_check_and_send_fail()
    {
        // The bus itself is up here, so the refusal comes from the error reply to
        // GetServerInformation, not from the connection test before it.
        auto checked = notify::check();
        QVERIFY(!checked);
        QCOMPARE(checked.error().message, std::string(notify::UNAVAILABLE));
        auto sent = notify::send("a", "b");
        QVERIFY(!sent);
        QCOMPARE(sent.error().message, std::string(notify::UNAVAILABLE));
    }

    void start_service()
    {
        // A second, named connection, apart from the shared session bus connection the code under
        // test uses, so that calls really travel over the bus.
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("server"));
        QVERIFY(bus.isConnected());
        // Has no parent, since Qt does not move an object with a parent to another thread;
        // cleanupTestCase deletes it.
        m_server = new FakeServer;
        m_server->moveToThread(&m_server_thread);
        m_server_thread.start();
        // The object is registered before the service name, so a caller that sees the name also
        // finds the object.
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), m_server,
                                   QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
        QVERIFY(notify::check());
    }

    void send_escapes_the_body_only_for_markup_data()
    {
        QTest::addColumn<bool>("markup");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("shown_body");
        // The titles hold markup characters in both modes to show that only the body is ever
        // escaped. In this row the quotes and the line break pass through unchanged.
        QTest::newRow("markup") << true << "a&<1>" << "x & <b>\"y\"\n" << "x &amp; &lt;b&gt;\"y\"\n";
        QTest::newRow("plain") << false << "a&<1>" << "x & <b>" << "x & <b>";
        QTest::newRow("bell dropped") << true << "t" << QString("a\ab") << "ab";
    }
    void send_escapes_the_body_only_for_markup()
    {
        QFETCH(bool, markup);
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(QString, shown_body);
        // Drops what earlier rows sent, so that the size of 1 below proves exactly one
        // notification for this call.
        m_server->clear();
        m_server->set_body_markup(markup);
        QVERIFY(notify::send(title.toStdString(), body.toStdString()));
        auto sent = m_server->sent();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].app_name, QStringLiteral("Tavrik"));
        // The summary is never markup.
        QCOMPARE(sent[0].summary, title);
        QCOMPARE(sent[0].body, shown_body);
        QCOMPARE(sent[0].hints.value(QStringLiteral("desktop-entry")).toString(),
                 QString::fromUtf8(notify::APPLICATION_ID.data(), notify::APPLICATION_ID.size()));
    }

    void send_works_from_a_plain_thread()
    {
        m_server->clear();
        m_server->set_body_markup(true);
        tavrik_common::VoidResult result;
        // A std::thread has no Qt event loop, as with a background caller. The join comes before
        // result is read, so the two threads never use it at once.
        std::thread sender([&] { result = notify::send("Przypomnienie", "Zadanie"); });
        sender.join();
        QVERIFY(result);
        auto sent = m_server->sent();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].summary, QStringLiteral("Przypomnienie"));
    }

    void xml_text_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("entities") << "a&<1>" << "a&amp;&lt;1&gt;";
        // Text that already looks escaped is still plain text: its "&" becomes "&amp;" and the
        // "lt;" stays, so the reader sees the four characters as typed.
        QTest::newRow("entity not escaped twice") << "&lt;" << "&amp;lt;";
        QTest::newRow("bell dropped") << QString("a\ab") << "ab";
        QTest::newRow("line breaks and tab kept") << "a\nb\r\tc" << "a\nb\r\tc";
        QTest::newRow("quotes kept") << "\"it's\"" << "\"it's\"";
        // U+0085 takes two bytes in UTF-8, C2 85, and both must go.
        QTest::newRow("delete and C1 dropped") << QString("a") + QChar(0x7f) + QChar(0x85) + "b" << "ab";
        // "ł" is the bytes C5 82, and 82 would count as a C1 control if bytes were tested instead
        // of characters.
        QTest::newRow("other characters kept") << "zażółć ✓" << "zażółć ✓";
    }
    void xml_text()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(notify::xml_text(text.toStdString())), expected);
    }

    void desktop_entry_quotes_the_program_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/opt/tavrik/tavrik-desktop" << "Exec=\"/opt/tavrik/tavrik-desktop\" %U";
        QTest::newRow("space") << "/opt/my apps/t" << "Exec=\"/opt/my apps/t\" %U";
        // Each backslash in the file is written twice in these literals. The file holds two here:
        // one from the quoting, doubled by the value's escapes.
        QTest::newRow("dollar") << "/opt/$HOME/t" << "Exec=\"/opt/\\\\$HOME/t\" %U";
        QTest::newRow("percent") << "/opt/%u/t" << "Exec=\"/opt/%%u/t\" %U";
        QTest::newRow("quote and backtick") << "/o\"p`t" << "Exec=\"/o\\\\\"p\\\\`t\" %U";
        // One backslash in the path gives four in the file and so eight in the literal.
        QTest::newRow("backslash") << "/o\\t" << "Exec=\"/o\\\\\\\\t\" %U";
        // The path holds a real line break; the entry holds a backslash and the letter n, so Exec
        // stays on one line.
        QTest::newRow("line break") << "/o\nx" << "Exec=\"/o\\nx\" %U";
    }
    void desktop_entry_quotes_the_program()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        auto text = notify::desktop_entry(program.toStdString());
        QVERIFY(text);
        const QStringList lines = QString::fromStdString(*text).split('\n');
        // Compares a whole line, so anything extra before or after the quoted program and %U fails
        // as well.
        QVERIFY2(lines.contains(exec), qPrintable(QString::fromStdString(*text)));
        QCOMPARE(lines.first(), QStringLiteral("[Desktop Entry]"));
        // One line per key: nothing in the path starts a key of its own.
        QCOMPARE(lines.filter(QRegularExpression("^Exec=")).size(), 1);
        // Invitation links opened elsewhere come to this program.
        QCOMPARE(lines.filter(QRegularExpression("^MimeType=")), QStringList { "MimeType=x-scheme-handler/tavrik;" });
    }

    void desktop_entry_refuses_a_path_that_is_not_utf8()
    {
        // The byte FF never occurs in valid UTF-8.
        auto text = notify::desktop_entry(std::string("/opt/\xff/t"));
        QVERIFY(!text);
        QCOMPARE(text.error().kind, tavrik_common::ErrorKind::InvalidData);
    }

    void registering_twice_leaves_one_entry()
    {
        // Points the data folder at the temporary one, so the entry of the user running the tests
        // is not touched.
        qputenv("XDG_DATA_HOME", m_folder.path().toUtf8());
        QVERIFY(notify::register_desktop_entry());
        QVERIFY(notify::register_desktop_entry());
        QDir applications(m_folder.filePath(QStringLiteral("applications")));
        // Hidden files are listed too because the temporary file's name starts with a dot; one
        // left behind would show up here.
        QCOMPARE(applications.entryList(QDir::Files | QDir::Hidden),
                 QStringList { QStringLiteral("app.tavrik.Tavrik.desktop") });
        QFile entry(applications.filePath(QStringLiteral("app.tavrik.Tavrik.desktop")));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        // Expects the path unescaped, so the test program must sit in a folder whose name needs no
        // escapes.
        QVERIFY2(text.contains("Exec=\"" + QCoreApplication::applicationFilePath() + "\" %U\n"), qPrintable(text));
    }

    void identity_is_the_desktop_file_name()
    {
        // Works without a QGuiApplication object, since the main function below creates only a
        // QCoreApplication.
        QVERIFY(notify::set_process_identity());
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("app.tavrik.Tavrik"));
    }

private:
    // Holds the registered entry; the folder is deleted together with this object.
    QTemporaryDir m_folder;
    QProcess m_session;
    QString m_address;
    // Runs the slots of m_server. It must have stopped before this member is destroyed, which the
    // wait in cleanupTestCase ensures.
    QThread m_server_thread;
    FakeServer* m_server = nullptr;
};

// Provides the QCoreApplication that the D-Bus calls need, without requiring a display.
QTEST_GUILESS_MAIN(NotificationsTest)
#include "notifications_test.moc"
