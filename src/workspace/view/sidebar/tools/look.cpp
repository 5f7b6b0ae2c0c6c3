// Pictures of the sidebar alone on a sample notebook with pins, a folded
// folder, a deep note, a spinning refresh and a profile name, in the light
// and dark themes. Run under Xvfb:
//   xvfb-run -a -s "-screen 0 1400x900x24" tavrik_workspace_sidebar_look <folder>
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/view/sidebar/sidebar.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "fixture.h"

#include <QApplication>
#include <QDir>
#include <QListView>
#include <QTest>

#include <cstdio>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;

// Draws the sidebar twice, light first and then dark. Each pass builds its own workspace, window
// and view, which end with the loop body; only the scratch notebook on disk serves both passes.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The argument is decoded from the system's 8-bit encoding; without one the pictures go into
    // the current directory.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // Missing parent folders are created here, because saving a picture does not create them.
    QDir().mkpath(out);
    testing::Scratch scratch;
    const auto root = scratch.notebook("Notatki",
        { { "Plan tygodnia.md", "# Plan\n" }, { "Pomysły.md", "# Pomysły\n" },
          { "Projekty/Ogród.md", "# Ogród\n" }, { "Projekty/Remont.md", "# Remont\n" },
          { "Archiwum/2024/Stare.md", "x\n" }, { "Projekty/Dom/Kuchnia/Szafki/Bardzo długa nazwa notatki o szafkach.md", "x\n" },
          { "Tasks.md", "- [ ] Kupić mleko\n" }, { "Tablica.canvas", "{}" } });
    for (const bool dark : { false, true }) {
        preferences::Preferences preferences;
        preferences.theme = dark ? preferences::ThemePreference::Dark : preferences::ThemePreference::Light;
        auto fakes = std::make_shared<testing::Fakes>();
        auto w = testing::main_window(fakes, root, true);
        w->preferences.profile_name = "Anna Kowalska";
        set_note_pinned(*w, root, testing::rel("Pomysły.md"), true);
        set_note_pinned(*w, root, testing::rel("Projekty/Remont.md"), true);
        navigation::navigate(*w, Selection::Document { testing::rel("Projekty/Remont.md") });
        toggle_folder(*w, root, testing::rel("Archiwum"));
        QWidget window;
        theme::QtWindowPort port(&window);
        theme::apply(preferences, port);
        auto* view = view::sidebar::sidebar(*w, {}, &window);
        window.resize(280, 760);
        // The window has no layout, so the view is sized by hand to fill its 280 by 760 area.
        view->setGeometry(0, 0, 280, 760);
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
        // The false means not floating: SidebarSlot passes frame.floating in the same place.
        view::sidebar::refresh_sidebar(view, false);
        auto* tree = view->findChild<QListView*>(QStringLiteral("notebook-tree"));
        tree->setFocus();
        // Rows count from zero, so this makes the third row current, and the focus set just before
        // lets the picture show it as the focused one.
        tree->setCurrentIndex(tree->model()->index(2, 0));
        // Queued events, and the events they post in turn, get ten rounds to run; the wait after
        // them gives timers another 100 ms before the picture is taken.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        QTest::qWait(100);
        const QString file = out + (dark ? QStringLiteral("/sidebar-dark.png") : QStringLiteral("/sidebar-light.png"));
        window.grab().save(file);
        std::printf("%s\n", qPrintable(file));
    }
    return 0;
}
