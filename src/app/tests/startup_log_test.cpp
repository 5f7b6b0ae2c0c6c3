// The start-up error log and the fatal-error hook, in child processes that
// crash on purpose.
#include "tavrik_desktop/app/startup_log.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using namespace tavrik_desktop;
using namespace tavrik_desktop::app;

namespace {

// A file that cannot be opened reads as a null string, which QCOMPARE takes as equal to an empty
// one. A test that expects an empty log therefore has to check that the file exists as well.
QString read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

class StartupLogTest : public QObject {
    Q_OBJECT

private:
    // Qt Test runs every slot on one object, so the tests share this folder; cleanup() removes
    // only the log's subfolder from it.
    QTemporaryDir m_data;
    QByteArray m_old_data;

    QString log_path() const { return m_data.filePath(QStringLiteral("Tavrik Desktop/startup-error.log")); }

private slots:
    void init()
    {
        QVERIFY(m_data.isValid());
        m_old_data = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", m_data.path().toUtf8());
    }
    void cleanup()
    {
        qputenv("XDG_DATA_HOME", m_old_data);
        QDir(m_data.filePath(QStringLiteral("Tavrik Desktop"))).removeRecursively();
    }

    void emptying_creates_no_folder()
    {
        empty_startup_log();
        QVERIFY(!QFile::exists(m_data.filePath(QStringLiteral("Tavrik Desktop"))));
        // The path is known before anything exists at it.
        QCOMPARE(startup_log_path()->string(), log_path().toStdString());
    }

    void messages_are_appended_and_emptied_at_start()
    {
        write_windows_startup_error("Cannot open Tavrik: first");
        write_windows_startup_error("second\nspans lines");
        // Each message ends with one added newline, and a newline inside a message is kept: two
        // calls give three lines here.
        QCOMPARE(read(log_path()), QStringLiteral("Cannot open Tavrik: first\nsecond\nspans lines\n"));
        empty_startup_log();
        QVERIFY(QFile::exists(log_path()));
        QCOMPARE(read(log_path()), QString());
    }

    void without_a_data_folder_nothing_is_logged()
    {
        const QByteArray home = qgetenv("HOME");
        qunsetenv("XDG_DATA_HOME");
        // cleanup() puts back only XDG_DATA_HOME, so this test restores HOME itself.
        qunsetenv("HOME");
        QCOMPARE(startup_log_path(), std::nullopt);
        // With nowhere to write, both calls only have to return.
        write_windows_startup_error("lost");
        empty_startup_log();
        qputenv("HOME", home);
    }

    void detailed_form_has_kind_and_message()
    {
        // The form is the kind, a colon and the system's text; ENOSPC has no kind of its own and
        // comes out as "other".
        QCOMPARE(detailed_form(tavrik_common::Error::from_errno(ENOSPC)), std::string("other: No space left on device"));
        QCOMPARE(detailed_form(tavrik_common::Error::from_errno(ENOENT)), std::string("not found: No such file or directory"));
    }

    void a_crash_is_reported_to_the_log_and_stderr_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("report");
        QTest::addColumn<int>("signal");
        QTest::newRow("segv") << "segv" << "Tavrik stopped on a fatal signal: SIGSEGV" << SIGSEGV;
        QTest::newRow("segv on a thread") << "thread-segv" << "Tavrik stopped on a fatal signal: SIGSEGV" << SIGSEGV;
        QTest::newRow("abort") << "abort" << "Tavrik stopped on a fatal signal: SIGABRT" << SIGABRT;
        // An uncaught exception ends in std::terminate and so in SIGABRT, but the report must give
        // the exception's text instead of the signal's name.
        QTest::newRow("exception")
            << "throw" << "Tavrik stopped on an uncaught exception: the list is broken" << SIGABRT;
        // Only the message is matched here; the checks after the loop still require the report to
        // open with "Tavrik stopped on".
        QTest::newRow("qt fatal") << "qfatal" << "the window system went away" << SIGABRT;
    }
    void a_crash_is_reported_to_the_log_and_stderr()
    {
        QFETCH(QString, how);
        QFETCH(QString, report);
        QFETCH(int, signal);
        QProcess child;
        // The child inherits XDG_DATA_HOME from init(), so its log lands in this test's folder.
        child.start(QStringLiteral(TAVRIK_CRASH_HELPER), { how });
        QVERIFY(child.waitForFinished(60000));
        // For a crashed child QProcess on Unix gives the signal number as the exit code, for
        // example 11 for SIGSEGV.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // The hook handed on: the child ends as it would without it.
        QCOMPARE(child.exitCode(), signal);
        const QString log = read(log_path());
        const QString err = QString::fromUtf8(child.readAllStandardError());
        for (const QString& text : { log, err }) {
            QVERIFY2(text.contains(report), qPrintable(text));
            // Backtrace frames: "program(function+offset) [address]".
            QVERIFY2(text.contains(QStringLiteral("[0x")), qPrintable(text));
        }
        // One report per crash, even when an abort follows the report.
        QCOMPARE(log.count(QStringLiteral("Tavrik stopped on")), 1);
        // init() and cleanup() run around each data row, so the log holds this row's crash alone
        // and the report must be its first text.
        QVERIFY(log.startsWith(QStringLiteral("Tavrik stopped on")));
    }
};

std::unique_ptr<QObject> make_startup_log_test()
{
    return std::make_unique<StartupLogTest>();
}

#include "startup_log_test.moc"
