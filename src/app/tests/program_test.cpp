// The program itself, started as a child process on the offscreen platform.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

// Each case starts the real executable with QProcess and judges it from outside, by exit code,
// standard error and the files it leaves. The cases share one home folder, which init() empties
// before each of them, and environment() points the child's settings, data and temporary files at
// chosen places.
class ProgramTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;

    QProcessEnvironment environment(const QString& tmpdir) const
    {
        // Starts from the inherited variables, so insert() replaces these few and the child keeps
        // the rest.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_home.path());
        env.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
        env.insert("XDG_DATA_HOME", m_home.filePath("data"));
        env.insert("TMPDIR", tmpdir);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }

    QString log() const
    {
        QFile file(m_home.filePath("data/Tavrik Desktop/startup-error.log"));
        // A missing log reads as empty text, the same as an empty one.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private slots:
    void init()
    {
        QVERIFY(m_home.isValid());
        // Removes the folder itself too, so it is made again at the same path, which m_home still
        // deletes at the end.
        QDir(m_home.path()).removeRecursively();
        QDir().mkpath(m_home.path());
    }

    void a_demo_that_cannot_be_built_exits_with_one()
    {
        QProcess program;
        program.setProcessEnvironment(environment(m_home.filePath("no-such-folder")));
        program.start(TAVRIK_DESKTOP_EXECUTABLE, { "--demo" });
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        const QString err = QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(err.contains(QRegularExpression("(^|\\n)Error: .+")), qPrintable(err));
        // The emptiness check is needed because contains() is true for an empty string.
        QVERIFY2(!log().isEmpty() && err.contains(log().trimmed()), qPrintable(log()));
    }

    void a_failed_settings_reset_opens_no_window_and_exits_with_one()
    {
        // A reset is pending, and the settings file cannot be deleted.
        QDir config(m_home.filePath("config/Tavrik Desktop"));
        // A folder with a subfolder takes the settings file's name, so neither a file removal nor
        // a plain rmdir succeeds. This also creates the parent folder for the marker.
        QVERIFY(config.mkpath("preferences.json/inside"));
        QFile marker(config.filePath("reset-pending"));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.write("true");
        marker.close();

        QProcess program;
        program.setProcessEnvironment(environment(m_home.path()));
        program.start(TAVRIK_DESKTOP_EXECUTABLE, { m_home.path() });
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitCode(), 1);
        const QString err = QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(err.contains("Cannot reset Tavrik: "), qPrintable(err));
        QVERIFY(config.exists("reset-pending"));
    }

    void a_termination_signal_ends_the_run_and_removes_the_demo_folder()
    {
        QTemporaryDir temporary;
        QProcess program;
        program.setProcessEnvironment(environment(temporary.path()));
        program.start(TAVRIK_DESKTOP_EXECUTABLE, { "--demo" });
        // Until the child has started, processId() is 0, and kill() with 0 would signal the test's
        // own process group.
        QVERIFY(program.waitForStarted());
        // Without seeing the folder first, the final check would also pass for a run that never
        // made one.
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(temporary.path()).entryList({ "tavrik-demo-*" }, QDir::Dirs).isEmpty(), 30000);
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(60000));
        // A process killed by an unhandled SIGTERM would be reported as CrashExit.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(QDir(temporary.path()).entryList({ "tavrik-demo-*" }, QDir::Dirs).isEmpty());
    }
};

std::unique_ptr<QObject> make_program_test()
{
    return std::make_unique<ProgramTest>();
}

#include "program_test.moc"
