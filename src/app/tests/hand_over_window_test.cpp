// The whole program, run as main runs it, and a second start of the real
// executable on the same configuration folder, as a browser, a mail
// program or a file manager starts it through the desktop entry: the link
// opens in the running window and the second start ends at once.
#include "tavrik_desktop/app/run.h"
#include "tavrik_desktop/app/view_workspace.h"
#include "tavrik_desktop/app/windows.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <fstream>

using namespace tavrik_desktop;

namespace {

constexpr int PATIENCE_MS = 60000;
const QString TOKEN = QStringLiteral("Abcdefghij-klmnopqrst_uvwxyz0123456789ABCDE");

std::filesystem::path notebook_root;

// A window of its own showing the sync dialog (the main window may embed
// the sync panel in its setup screen).
QWidget* sync_dialog(const QWidget* main_window)
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != main_window && top->isVisible())
            if (auto* dialog = top->findChild<QWidget*>(QStringLiteral("sync-dialog")); dialog && dialog->isVisible())
                return top;
    return nullptr;
}

} // namespace

class HandOverWindowTest : public QObject {
    Q_OBJECT

public:
    explicit HandOverWindowTest(QWidget* window) : m_window(window) {}

private:
    QPointer<QWidget> m_window;

    workspace::Workspace* w()
    {
        auto* port = dynamic_cast<app::ViewWorkspace*>(app::workspace_of(m_window));
        return port ? port->workspace() : nullptr;
    }

    // The real executable started with `argument`; its exit code once it
    // ended, -1 when it did not end (it is then killed).
    static int second_start(const QString& argument)
    {
        QProcess second;
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start(QStringLiteral(TAVRIK_DESKTOP_EXECUTABLE), { argument });
        if (!second.waitForStarted(PATIENCE_MS))
            return -1;
        // The running window answers from this process's loop.
        if (!QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, PATIENCE_MS)) {
            second.kill();
            second.waitForFinished();
            return -1;
        }
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }

    QString open_document()
    {
        if (!w() || !w()->session || !w()->session->editor())
            return {};
        return QString::fromStdString(w()->session->editor()->document.path().as_path().string());
    }

private slots:
    void initTestCase() { QVERIFY(w()); }

    void a_note_link_opens_in_the_running_window()
    {
        QCOMPARE(open_document(), QString());
        const QString url
            = QUrl::fromLocalFile(QString::fromStdString((notebook_root / "Żółw notes.md").string())).toString(QUrl::FullyEncoded);
        QCOMPARE(second_start(url), 0);
        QTRY_COMPARE_WITH_TIMEOUT(open_document(), QStringLiteral("Żółw notes.md"), PATIENCE_MS);
    }

    void an_invitation_link_opens_the_sync_dialog_over_the_running_window()
    {
        QVERIFY(!sync_dialog(m_window));
        const QString link = QStringLiteral("tavrik://invite?token=") + TOKEN;
        QCOMPARE(second_start(link), 0);
        QTRY_VERIFY_WITH_TIMEOUT(sync_dialog(m_window), PATIENCE_MS);
        // The running window's own dialog.
        QVERIFY(modal::is_open(m_window));
        sync_dialog(m_window)->close();
        QTRY_VERIFY_WITH_TIMEOUT(!sync_dialog(m_window), PATIENCE_MS);
    }
};

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (home.path() + "/runtime").toUtf8());
    std::filesystem::create_directories(home.path().toStdString() + "/runtime");
    std::filesystem::permissions(home.path().toStdString() + "/runtime", std::filesystem::perms::owner_all);
    qputenv("TMPDIR", home.path().toUtf8());
    notebook_root = std::filesystem::path(home.path().toStdString()) / "Notes";
    std::filesystem::create_directories(notebook_root);
    std::ofstream(notebook_root / "Plan.md", std::ios::binary) << "# Plan\n";
    std::ofstream(notebook_root / "Żółw notes.md", std::ios::binary) << "# Turtle\n";

    int failures = -1;
    app::RunHooks hooks;
    hooks.main_window_opened = [&](QWidget* window) {
        QTimer::singleShot(0, window, [&, window] {
            HandOverWindowTest test(window);
            failures = QTest::qExec(&test, argc, argv);
            QCoreApplication::exit(0);
        });
    };
    const int status = app::run({ "tavrik-desktop", notebook_root.string() }, hooks);
    if (failures < 0)
        std::fprintf(stderr, "FAIL: the main window did not open (exit status %d)\n", status);
    return failures == 0 && status == 0 ? 0 : 1;
}

#include "hand_over_window_test.moc"
