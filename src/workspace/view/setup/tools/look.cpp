// Pictures of the setup screen in the light and dark themes: the choice
// step and the naming step with a refused name in a main window, and the
// card in a single-note window without a notebook. Run under Xvfb:
//   xvfb-run -a -s "-screen 0 1400x900x24" tavrik_workspace_view_setup_look <folder>
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/setup/commands.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/view/workspace_window.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "fixture.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTest>

#include <cstdio>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;

// Two themes times three scenes give six pictures, named like "choice-light.png", and each path is
// printed once the picture has been handled. Every scene gets its own fakes, workspace and window,
// so nothing carries over from one picture to the next.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    for (const bool dark : { false, true }) {
        preferences::Preferences preferences;
        preferences.theme = dark ? preferences::ThemePreference::Dark : preferences::ThemePreference::Light;
        struct Scene {
            const char* name;
            QSize size;
            bool note_window = false;
            bool naming = false;
        };
        const Scene scenes[] = {
            { "choice", QSize(1280, 800) },
            { "naming", QSize(1280, 800), false, true },
            { "note-window", QSize(680, 640), true },
        };
        for (const Scene& scene : scenes) {
            auto fakes = std::make_shared<testing::Fakes>();
            // Set before the workspace is made from the fakes, to match the width the window gets
            // below.
            fakes->viewport_width = scene.size.width();
            auto w = testing::main_window(fakes, std::nullopt, true);
            w->note_window = scene.note_window;
            view::WorkspaceWindow window(*w);
            theme::QtWindowPort port(&window);
            theme::apply(preferences, port);
            window.resize(scene.size);
            window.show();
            (void)QTest::qWaitForWindowExposed(&window);
            // The order is fixed: `setup_input` exists only once the naming step has started. The
            // leading dot in ".ukryty" makes the name invalid, so the last call leaves its error
            // on screen instead of asking for a folder.
            if (scene.naming) {
                setup::start_new_notebook(*w, window);
                w->setup_input->set_text(QStringLiteral(".ukryty"));
                setup::create_notebook(*w, window);
            }
            for (int i = 0; i < 10; ++i)
                QCoreApplication::processEvents();
            // Time for the drawing to reach the display, beyond the events handled above.
            QTest::qWait(120);
            const QString file = out + QStringLiteral("/%1-%2.png").arg(QString::fromLatin1(scene.name),
                                     dark ? QStringLiteral("dark") : QStringLiteral("light"));
            // This reads the pixels from the screen and does not render the widget, so the window
            // must be exposed and fully painted by now.
            window.screen()->grabWindow(window.winId()).toImage().save(file);
            std::printf("%s\n", qPrintable(file));
        }
    }
    return 0;
}
