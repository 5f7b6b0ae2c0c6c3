// The whole program in this process: "--demo" shows the main window on the
// demo notebook, quits on Quit and leaves no demo folder behind.
#include "tavrik_desktop/app/run.h"
#include "tavrik_desktop/app/view_workspace.h"
#include "tavrik_desktop/app/windows.h"
#include "tavrik_desktop/demo/demo.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QAction>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace app = tavrik_desktop::app;

int main()
{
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

    bool shown = false;
    bool exposed = false;
    bool demo_flag = false;
    std::size_t notes = 0;
    QString title;
    app::RunHooks hooks;
    hooks.main_window_opened = [&](QWidget* window) {
        QTimer::singleShot(0, window, [&, window] {
            shown = window->isVisible();
            exposed = QTest::qWaitForWindowExposed(window);
            title = window->windowTitle();
            if (auto* port = dynamic_cast<app::ViewWorkspace*>(app::workspace_of(window)))
                if (auto* workspace = port->workspace()) {
                    // A window without state files has no preferences path.
                    demo_flag = !workspace->preferences_path;
                    if (workspace->session)
                        notes = workspace->session->snapshot().entries.size();
                }
            // The demo folder exists while the window is open.
            expect(QDir(temporary.path()).entryList({ "tavrik-demo-*" }, QDir::Dirs).size() == 1, "one demo folder");
            if (auto* quit = window->findChild<QAction*>(QStringLiteral("tavrik::Quit")))
                quit->trigger();
        });
    };
    const int status = app::run({ "tavrik-desktop", "--demo" }, hooks);

    expect(status == 0, "exit status 0");
    expect(shown, "window shown");
    expect(exposed, "window exposed");
    expect(title == QStringLiteral("Tavrik"), "window title");
    expect(demo_flag, "the window keeps no state files");
    // The subfolder and its three files.
    expect(notes == 4, "the demo notebook opened");
    expect(QDir(temporary.path()).entryList({ "tavrik-demo-*" }, QDir::Dirs).isEmpty(), "no demo folder left");
    std::fprintf(stderr, failures == 0 ? "PASS: the demo run\n" : "FAILED\n");
    return failures == 0 ? 0 : 1;
}
