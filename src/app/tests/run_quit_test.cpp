// The whole program in this process: ctrl-q inside a dialog of the main
// window closes the dialog, then quits as the window's own Quit does. Then
// the termination-signal cases, each in a child process.
#include "run_signal_cases.h"

#include "tavrik_desktop/app/run.h"
#include "tavrik_desktop/modal/modal.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <string>

namespace app = tavrik_desktop::app;
namespace modal = tavrik_desktop::modal;

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--signal-case")
        return run_signal_child(argv[2], argv[3], argv[4]);

    int failures = 0;
    auto expect = [&](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "FAIL: %s\n", what);
            ++failures;
        }
    };

    QTemporaryDir temporary;
    if (!temporary.isValid())
        return 1;
    qputenv("TMPDIR", temporary.path().toUtf8());

    bool dialog_opened = false;
    bool blocked = false;
    bool closed_first = false;
    QPointer<QWidget> main_window;
    app::RunHooks hooks;
    hooks.main_window_opened = [&](QWidget* window) {
        main_window = window;
        QTimer::singleShot(0, window, [&, window] {
            modal::Options options;
            options.title = QStringLiteral("Dialog");
            options.size = QSize(320, 200);
            QPointer<QWidget> dialog
                = modal::open(window, std::move(options), [](QWidget*) { return new QLabel(QStringLiteral("body")); });
            dialog_opened = !dialog.isNull();
            blocked = modal::blocks_owner(window);
            if (!dialog)
                return QCoreApplication::exit(2);
            (void)QTest::qWaitForWindowExposed(dialog);
            auto* quit = dialog->findChild<QShortcut*>(QStringLiteral("Quit"));
            if (!quit)
                return QCoreApplication::exit(3);
            // The quit is the workspace's: every window saved, the loop left
            // with the windows still open (a loop ended by closing them all
            // would not show that), the dialog already gone.
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&, window] {
                closed_first = main_window && main_window->isVisible() && !modal::is_open(window);
            });
            emit quit->activated();
        });
    };
    const int status = app::run({ "tavrik-desktop", "--demo" }, hooks);

    expect(dialog_opened, "the dialog opened");
    expect(blocked, "the dialog blocks its owner");
    expect(status == 0, "exit status 0");
    expect(closed_first, "the dialog closed, then the workspace quit");
    std::fprintf(stderr, failures == 0 ? "PASS: ctrl-q in a dialog quits\n" : "FAILED\n");
    failures += run_signal_cases(argv[0]);
    return failures == 0 ? 0 : 1;
}
