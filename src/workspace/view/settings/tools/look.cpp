// Pictures of every settings page over a sample workspace window, in the
// light and dark themes, in Polish and English. Run under Xvfb:
//   xvfb-run -a -s "-screen 0 1600x1000x24" tavrik_workspace_settings_look <folder>
#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/view/settings/settings_window.h"
#include "tavrik_desktop/workspace/view/workspace_window.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "fixture.h"

#include <QApplication>
#include <QDir>
#include <QHoverEvent>
#include <QScreen>
#include <QTest>

#include <cstdio>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::view::settings;

namespace {

// Takes the pixels from the screen instead of rendering the widget, so `window` has to be exposed
// before this is called, and whatever lies over it ends up in the picture too.
void shoot(QWidget& window, const QString& file)
{
    // Several passes, because handling one event can post further ones, such as a layout request
    // followed by a repaint. The wait after them keeps the event loop running for 120 ms, so short
    // timers fire and the drawn frame reaches the screen before the grab.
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
    // Without an argument the pictures go to the current directory. mkpath also creates missing
    // parents and accepts a folder that is already there.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    testing::Scratch scratch;
    const auto root = scratch.notebook("Notatki", { { "Plan tygodnia.md", "# Plan tygodnia\n\nPrzegląd projektu.\n" } });
    // The Notebooks page's rows: a long path to elide and the file system's root.
    const auto deep = scratch.notebook("Archiwum/Projekty klientów z lat ubiegłych/Dokumentacja wdrożeniowa systemu", {});
    // Four rounds: Polish light, Polish dark, English light, English dark. Each builds its own
    // fakes, workspace and window, while the language is global and has to be set again every
    // time.
    for (const bool english : { false, true }) {
        for (const bool dark : { false, true }) {
            locale::set(english);
            preferences::Preferences preferences;
            preferences.theme = dark ? preferences::ThemePreference::Dark : preferences::ThemePreference::Light;
            preferences.language = english ? preferences::Language::English : preferences::Language::Polish;
            preferences.profile_name = "Aleksandra Wiśniewska-Kowalczyk z Bardzo Długim Nazwiskiem";
            auto fakes = std::make_shared<testing::Fakes>();
            auto w = testing::main_window(fakes, root, true);
            w->preferences = preferences;
            locale::set(english);
            w->sidebar.visible = true;
            // The root path is a case of its own: its filename() is empty, so there is no last
            // component to use as a name.
            for (const auto& listed : { root, deep, std::filesystem::path("/") })
                w->desktop_state.notebooks.push_back({ listed, {}, std::nullopt, Section::Tasks });
            view::WorkspaceWindow window(*w);
            theme::QtWindowPort port(&window);
            // `port` is captured by reference, so this handler may run only until the end of the
            // round that made it.
            w->wiring().ports.apply_theme = [&port](const preferences::Preferences& p) { theme::apply(p, port); };
            theme::apply(preferences, port);
            window.resize(1280, 800);
            window.show();
            (void)QTest::qWaitForWindowExposed(&window);
            open_settings_now(*w, Page::Appearance, window);
            for (int i = 0; i < 10; ++i)
                QCoreApplication::processEvents();
            // Looks below each top-level widget for the settings view. findChild sees descendants
            // only, not the top-level widget itself. The cast gives both returns the same type,
            // which the lambda's deduced return type needs.
            auto* view = [] {
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (auto* found = top->findChild<SettingsWindow*>())
                        return found;
                return static_cast<SettingsWindow*>(nullptr);
            }();
            if (!view)
                return 1;
            QWidget* dialog = view->window();
            (void)QTest::qWaitForWindowExposed(dialog);
            const QString tag = QStringLiteral("%1-%2").arg(english ? "en" : "pl", dark ? "dark" : "light");
            // The tag is for example "pl-dark", so page 0 of that round becomes
            // settings-0-pl-dark.png. Numbers follow the Page enumerators, so reordering them
            // renames the pictures.
            for (std::size_t page = 0; page < PAGE_COUNT; ++page) {
                view->select_page(static_cast<Page>(page));
                shoot(*dialog, out + QStringLiteral("/settings-%1-%2.png").arg(page).arg(tag));
            }
            // The avatar grid with the pointer over an avatar that is not chosen.
            view->select_page(Page::Profile);
            if (auto* avatar = view->findChild<QWidget*>(QStringLiteral("profile-avatar-4"))) {
                QTest::mouseMove(avatar, avatar->rect().center());
                // The hover state is also set by hand, so the picture does not depend on the
                // pointer alone: the event reaches the widget's own handler, and WA_UnderMouse is
                // what style options read for the mouse-over look.
                QHoverEvent hover(QEvent::HoverEnter, QPointF(avatar->rect().center()), QPointF(avatar->rect().center()),
                    QPointF());
                QCoreApplication::sendEvent(avatar, &hover);
                avatar->setAttribute(Qt::WA_UnderMouse, true);
                avatar->update();
            }
            shoot(*dialog, out + QStringLiteral("/settings-avatar-hover-%1.png").arg(tag));
            view->select_page(Page::Editor);
            if (auto* button = view->findChild<QWidget*>(QStringLiteral("note-font")))
                QTest::mouseClick(button, Qt::LeftButton);
            shoot(*dialog, out + QStringLiteral("/settings-menu-%1.png").arg(tag));
            if (auto* menu = view->findChild<QWidget*>(QStringLiteral("note-font-menu")))
                menu->close();
            // Put straight into the settings state, so no failing save is needed; refresh_now then
            // redraws the view with it.
            view->settings().error = "Nie udało się zapisać ustawień: Brak folderu ustawień";
            view->refresh_now();
            shoot(*dialog, out + QStringLiteral("/settings-error-%1.png").arg(tag));
            // The dialog closes and its posted events run while the round's workspace, port and
            // window still exist; they are destroyed at the closing brace.
            modal::close(dialog);
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
        }
    }
    return 0;
}
