// Pictures of the workspace window on a sample notebook, in the light and
// dark themes, at a docked and a floating width. Run under Xvfb:
//   xvfb-run -a -s "-screen 0 1400x900x24" tavrik_workspace_view_look <folder>
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/navigation/sections.h"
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

namespace {

void shoot(QWidget& window, const QString& file)
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    QTest::qWait(120);
    const QImage image = window.screen()->grabWindow(window.winId()).toImage();
    image.save(file);
    std::printf("%s\n", qPrintable(file));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    testing::Scratch scratch;
    const auto root = scratch.notebook("Notatki",
        { { "Plan tygodnia.md", "# Plan tygodnia\n\nPoniedziałek: przegląd projektu.\n\n- [ ] Zadzwonić do Ani\n" },
          { "Pomysły.md", "# Pomysły\n\nKrótkie notatki na później.\n" },
          { "Projekty/Ogród.md", "# Ogród\n\nPosadzić pomidory w maju.\n" },
          { "Projekty/Remont.md", "# Remont\n\n- [ ] Kupić farbę\n" },
          { "Tasks.md", "- [ ] Kupić mleko\n- [x] Oddać książkę\n- [ ] Umówić dentystę\n" } });

    for (const bool dark : { false, true }) {
        preferences::Preferences preferences;
        preferences.theme = dark ? preferences::ThemePreference::Dark : preferences::ThemePreference::Light;
        const QString theme_name = dark ? QStringLiteral("dark") : QStringLiteral("light");

        struct Scene {
            const char* name;
            int width;
            std::optional<std::string> note;
            bool notebook = true;
            bool intro_done = true;
            std::optional<std::string> error = std::nullopt;
            Section section = Section::Tasks;
            bool task_window = false;
        };
        const Scene scenes[] = {
            { "note", 1280, "Plan tygodnia.md" },
            { "floating", 999, "Pomysły.md" },
            { "intro", 1280, std::nullopt, true, false },
            { "tasks", 1280, std::nullopt },
            { "error", 1280, "Pomysły.md", true, true, "Nie udało się zapisać dokumentu: brak miejsca na dysku" },
            { "setup", 1280, std::nullopt, false },
            { "calendar", 1280, std::nullopt, true, true, std::nullopt, Section::Calendar },
            { "search", 1280, std::nullopt, true, true, std::nullopt, Section::Search },
            { "task-window", 460, std::nullopt, true, true, std::nullopt, Section::Tasks, true },
        };
        for (const Scene& scene : scenes) {
            auto fakes = std::make_shared<testing::Fakes>();
            fakes->viewport_width = scene.width;
            auto w = testing::main_window(fakes, scene.notebook ? std::optional(root) : std::nullopt, true);
            w->sidebar_visible = scene.notebook;
            w->task_intro_done = scene.intro_done;
            if (scene.note)
                navigation::navigate(*w, Selection::Document { testing::rel(scene.note->c_str()) });
            w->calendar_intro_done = true;
            if (scene.section != Section::Tasks)
                navigation::switch_section_now(*w, scene.section);
            if (scene.task_window) {
                w->note_window = w->task_window = true;
                select_task(*w, TaskReference(w->tasks.front()));
            }
            if (scene.error) {
                w->error = scene.error;
                w->save_conflict = true;
            }
            view::WorkspaceWindow window(*w);
            theme::QtWindowPort port(&window);
            theme::apply(preferences, port);
            window.resize(scene.width, scene.task_window ? 580 : 800);
            window.show();
            (void)QTest::qWaitForWindowExposed(&window);
            shoot(window, out + QStringLiteral("/%1-%2.png").arg(QString::fromLatin1(scene.name), theme_name));
        }
    }
    return 0;
}
