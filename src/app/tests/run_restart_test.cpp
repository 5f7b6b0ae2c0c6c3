// The whole program in this process: a restart asked from the UI saves the
// windows, ends the loop and starts the program again with the same command
// line. The program started again is this test binary, which then only
// records its arguments.
#include "tavrik_desktop/app/run.h"
#include "tavrik_desktop/app/view_workspace.h"
#include "tavrik_desktop/app/windows.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace app = tavrik_desktop::app;
namespace workspace = tavrik_desktop::workspace;

int main(int argc, char** argv)
{
    // Started again: write the arguments where the first run looks for them.
    if (const char* marker = std::getenv("TAVRIK_RESTART_MARKER"); marker && argc > 1) {
        // Written aside and renamed: the first run reads it as soon as it exists.
        const QString name = QString::fromLocal8Bit(marker);
        QFile file(name + QStringLiteral(".part"));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        for (int i = 1; i < argc; ++i)
            file.write(QByteArray(argv[i]) + "\n");
        file.close();
        return file.rename(name) ? 0 : 1;
    }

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
    const QString marker = temporary.filePath("restarted");
    qputenv("TAVRIK_RESTART_MARKER", marker.toLocal8Bit());

    bool asked = false;
    app::RunHooks hooks;
    hooks.main_window_opened = [&](QWidget* window) {
        QTimer::singleShot(0, window, [&, window] {
            if (auto* port = dynamic_cast<app::ViewWorkspace*>(app::workspace_of(window)))
                if (auto* opened = port->workspace()) {
                    asked = true;
                    workspace::restart_from_ui(*opened);
                }
            if (!asked)
                QCoreApplication::exit(2);
        });
    };
    const int status = app::run({ "tavrik-desktop", "--demo" }, hooks);

    expect(asked, "the restart was asked");
    expect(status == 0, "exit status 0");
    expect(workspace::restart_requested(), "the restart was recorded");
    expect(QTest::qWaitFor([&] { return QFile::exists(marker); }, 20000), "the program started again");
    QFile file(marker);
    expect(file.open(QIODevice::ReadOnly) && file.readAll() == "--demo\n", "with the same command line");
    std::fprintf(stderr, failures == 0 ? "PASS: the restart\n" : "FAILED\n");
    return failures == 0 ? 0 : 1;
}
