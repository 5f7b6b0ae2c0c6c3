// Pictures of the workspace window on a sample notebook, in the light and
// dark themes, at a docked and a floating width, and with the file dialogs
// open and a note fading out of the sidebar after it went to the Trash. Run
// under Xvfb:
//   xvfb-run -a -s "-screen 0 1400x900x24" tavrik_workspace_view_look <folder>
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/navigation/sections.h"
#include "tavrik_desktop/workspace/view/testing/simple_views.h"
#include "tavrik_desktop/workspace/view/workspace_window.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/modal/registry.h"
#include "tavrik_desktop/workspace/files/apply.h"
#include "tavrik_desktop/workspace/files/new_document.h"
#include "tavrik_desktop/workspace/files/prompts.h"
#include "tavrik_desktop/workspace/files/view/dialogs.h"
#include "tavrik_paper_dust/clock.h"

#include "fixture.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QScreen>
#include <QTest>

#include <cstdio>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;

namespace {

// Grabs by the window's own id, so the picture has just that window's rectangle. The path is
// printed so that a run lists its pictures in order.
void shoot(QWidget& window, const QString& file)
{
    // Handling one event can post others, such as a layout change followed by a paint, hence
    // several passes over the queue.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    // The event loop keeps running during this wait, so painting can reach the X server before the
    // pixels are read back.
    QTest::qWait(120);
    const QImage image = window.screen()->grabWindow(window.winId()).toImage();
    image.save(file);
    std::printf("%s\n", qPrintable(file));
}

// The window with what it owns on screen (its dialog), then closes the dialog.
void shoot_with_dialog(QWidget& window, const QString& file)
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    QTest::qWait(200);
    // A dialog is a window of its own, so the grab is taken from the whole screen (id 0) and cut
    // to this window's frame. The caller has to place the window fully on the screen.
    const QRect frame = window.frameGeometry();
    window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage().save(file);
    std::printf("%s\n", qPrintable(file));
    // The registry finds the dialog by its owner. There may be no entry, or an entry whose window
    // is already gone, and both cases leave nothing to close.
    if (auto entry = modal::ModalWindows::get().entry(&window); entry && entry->window)
        modal::close(entry->window);
    // Lets the close run through the event loop while the owner still exists, because the caller
    // destroys the window and workspace soon after.
    QTest::qWait(50);
}

} // namespace

// Each theme takes nine workspace scenes and then three file scenes, so a full run makes 24
// pictures.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    workspace::files::view::install();
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    // One scratch folder serves every scene, so a change that one scene makes on disk is still
    // there for the next.
    testing::Scratch scratch;
    const auto root = scratch.notebook("Notatki",
        { { "Plan tygodnia.md", "# Plan tygodnia\n\nPoniedziałek: przegląd projektu.\n\n- [ ] Zadzwonić do Ani\n" },
          { "Pomysły.md", "# Pomysły\n\nKrótkie notatki na później.\n" },
          { "Projekty/Ogród.md", "# Ogród\n\nPosadzić pomidory w maju.\n" },
          { "Projekty/Remont.md", "# Remont\n\n- [ ] Kupić farbę\n" },
          { "Tasks.md", "- [ ] Kupić mleko\n- [x] Oddać książkę\n- [ ] Umówić dentystę\n" } });

    const auto work = scratch.notebook("Praca", { { "Spotkania.md", "# Spotkania\n" } });
    for (const bool dark : { false, true }) {
        preferences::Preferences preferences;
        preferences.theme = dark ? preferences::ThemePreference::Dark : preferences::ThemePreference::Light;
        const QString theme_name = dark ? QStringLiteral("dark") : QStringLiteral("light");

        // The defaults describe the usual scene, so a row lists fields only up to the last one
        // that differs. In "intro", for example, the trailing true, false set notebook and
        // intro_done, and the section stays Tasks.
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
            // The faked viewport width has to agree with the resize further down: "floating" uses
            // 999 in both places.
            fakes->viewport_width = scene.width;
            auto w = testing::main_window(fakes, scene.notebook ? std::optional(root) : std::nullopt, true);
            w->sidebar.visible = scene.notebook;
            w->feature_intros.tasks = scene.intro_done;
            // State is put in place before the window is built, so the first painted frame already
            // shows the scene.
            if (scene.note)
                navigation::navigate(*w, Selection::Document { testing::rel(scene.note->c_str()) });
            w->feature_intros.calendar = true;
            if (scene.section != Section::Tasks)
                navigation::switch_section_now(*w, scene.section);
            if (scene.task_window) {
                // front() needs at least one task, which the unchecked items of the sample
                // notebook supply. The task is copied, so the argument does not refer into the
                // workspace's own list.
                w->note_window = w->task_window = true;
                select_task(*w, TaskReference(w->tasks.front()));
            }
            if (scene.error) {
                // No save is attempted: the error state is written straight into the workspace to
                // get its picture.
                w->error = scene.error;
                w->save_conflict = true;
            }
            // Declared after w, so it is destroyed first and does not outlive the workspace it
            // shows.
            view::WorkspaceWindow window(*w, view::testing::with_simple_views());
            theme::QtWindowPort port(&window);
            theme::apply(preferences, port);
            window.resize(scene.width, scene.task_window ? 580 : 800);
            window.show();
            (void)QTest::qWaitForWindowExposed(&window);
            shoot(window, out + QStringLiteral("/%1-%2.png").arg(QString::fromLatin1(scene.name), theme_name));
        }

        // The file dialogs and a fade, over two notebooks (one with folders).
        for (const char* const scene : { "rename", "new-document", "trash-fade" }) {
            auto fakes = std::make_shared<testing::Fakes>();
            // Written before the workspace is created, so every scene starts from empty
            // preferences.
            testing::Scratch::write(scratch.preferences(), "{}");
            fakes->preferences_path = scratch.preferences();
            // The trash-fade scene of the light pass moves this note away, so it is written again
            // for the dark pass.
            testing::Scratch::write(root / "Projekty" / "Ogród.md", "# Ogród\n\nPosadzić pomidory w maju.\n");
            DesktopState state;
            state.notebooks.push_back(NotebookState { root, {}, std::nullopt });
            state.notebooks.push_back(NotebookState { work, {}, std::nullopt });
            fakes->desktop_state = state;
            // The ports keep a pointer to this clock, so it is declared before the workspace and
            // the window and outlives both.
            view::paper_dust::ManualClock clock;
            WorkspacePorts ports = testing::fake_ports(fakes);
            ports.dust_clock = &clock;
            auto w = Workspace::create(WindowTarget { WindowTarget::Main { root, false } }, false, std::move(ports));
            w->sidebar.visible = true;
            w->feature_intros = { true, true };
            w->sidebar.expanded_notebooks.insert(work);
            // The second navigation leaves "Plan tygodnia.md" open. It is the note that gets
            // renamed, while the one sent to the Trash is not the open document.
            navigation::navigate(*w, Selection::Document { testing::rel("Projekty/Ogród.md") });
            navigation::navigate(*w, Selection::Document { testing::rel("Plan tygodnia.md") });
            view::WorkspaceWindow window(*w, view::testing::with_simple_views());
            theme::QtWindowPort port(&window);
            theme::apply(preferences, port);
            window.resize(1280, 800);
            // At the origin, the 1280 by 800 window fits the 1400 by 900 screen, and the frame cut
            // from the screen grab lies inside it.
            window.move(0, 0);
            // Parks the pointer on the last pixel of the window area, away from the sidebar rows
            // and dialogs, where it could cause hover effects.
            QCursor::setPos(1279, 799);
            window.show();
            (void)QTest::qWaitForWindowExposed(&window);
            QTest::qWait(100);
            const QString file = out + QStringLiteral("/%1-%2.png").arg(QString::fromLatin1(scene), theme_name);
            // The string_view makes this compare characters; two const char pointers would compare
            // addresses.
            if (std::string_view(scene) == "rename") {
                workspace::files::prompt_file_now(*w, window,
                    workspace::files::FilePrompt { workspace::files::FilePrompt::Rename {
                        true, testing::rel("Plan tygodnia.md") } });
                shoot_with_dialog(window, file);
            } else if (std::string_view(scene) == "new-document") {
                workspace::files::new_note(*w, window);
                shoot_with_dialog(window, file);
            } else {
                const auto failed = workspace::files::apply_file(*w, root,
                    tavrik_core::FileOperation::Trash { testing::rel("Projekty/Ogród.md") });
                if (failed)
                    std::printf("%s\n", failed->c_str());
                // The fade runs on the manual clock, so the picture shows it at 140 ms however
                // long the real waits take. The clock moves before notify, so that the views
                // refresh with the new time.
                clock.advance(std::chrono::milliseconds(140));
                w->notify();
                shoot(window, file);
            }
        }
    }
    return 0;
}
