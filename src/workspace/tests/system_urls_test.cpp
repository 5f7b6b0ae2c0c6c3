// The application's file-open events reach the main window's workspace.
#include "fixture.h"

#include "tavrik_desktop/workspace/system_urls.h"

#include <QtGui/QFileOpenEvent>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;

// Sends file-open events through the application object and checks what a filter installed there
// passes to a workspace opened without a notebook. One workspace and one filter serve all the
// steps, so order matters: nothing opens before set_target, then a Markdown file opens its
// notebook, then an invitation link asks for the sync dialog.
class SystemUrlsTest : public QObject {
    Q_OBJECT
private slots:
    void a_file_open_event_opens_the_markdown_file()
    {
        Scratch scratch;
        auto root = scratch.notebook("Notes", { { "Żółw 1.md", "# Turtle\n" } });
        auto fakes = std::make_shared<Fakes>();
        auto w = main_window(fakes);
        SystemUrlFilter filter;
        qApp->installEventFilter(&filter);

        QFileOpenEvent before(QUrl::fromLocalFile(QString::fromStdString((root / "Żółw 1.md").string())));
        // sendEvent delivers before it returns, so the result is checked without running the event
        // loop.
        QCoreApplication::sendEvent(qApp, &before);
        QVERIFY(!w->session); // no target yet

        filter.set_target(w.get());
        QFileOpenEvent event(QUrl::fromLocalFile(QString::fromStdString((root / "Żółw 1.md").string())));
        QCoreApplication::sendEvent(qApp, &event);
        QVERIFY(w->session);
        QCOMPARE(w->session->selection(), document("Żółw 1.md"));

        QFileOpenEvent invite(QUrl("tavrik://invite?token=" + QString(43, 'Z')));
        QCoreApplication::sendEvent(qApp, &invite);
        QCOMPARE(fakes->sync_dialogs.size(), std::size_t(1));
        qApp->removeEventFilter(&filter);
    }
};

// The application object must exist before the test runs, since the test installs its filter on
// qApp.
int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    SystemUrlsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "system_urls_test.moc"
