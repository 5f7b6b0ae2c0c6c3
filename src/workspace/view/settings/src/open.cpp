// Opening the settings window from a workspace window.
#include "tavrik_desktop/workspace/view/settings/settings_window.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QTimer>

namespace tavrik_desktop::workspace::view::settings {

void open_settings_page(Workspace& workspace, Page page, QWidget& window)
{
    if (workspace.sync_running)
        return;
    QPointer<QWidget> target(window.window());
    with_web_snapshot(workspace, [page, target](Workspace& inner) {
        // An open dialog, popover or prompt keeps its place: nothing opens
        // and nothing is raised.
        if (!target || modal::is_open(target))
            return;
        open_settings_now(inner, page, *target);
    });
}

void open_settings_now(Workspace& workspace, Page page, QWidget& window)
{
    auto settings = std::make_shared<std::unique_ptr<Settings>>(
        std::make_unique<Settings>(workspace, page, theme::active_palette()));
    QPointer<QWidget> target(window.window());
    QPointer<Workspace> owner(&workspace);
    // After the owner's update: the window opening now would take part in it.
    QTimer::singleShot(0, target, [settings, target, owner] {
        if (!target || !owner || !*settings)
            return;
        modal::Options options;
        options.title = qt(locale::tr("Ustawienia"));
        options.size = QSize(780, 700);
        options.bare = true;
        options.transparent = true;
        // Built over a few turns of the event loop before it shows: the page
        // list and footer as the window is polished, then the page's body,
        // then what an embedded view on it builds.
        modal::open_prepared(target, std::move(options), [settings](QWidget*) {
            Settings& entity = **settings;
            QObject::connect(entity.owner, &Workspace::changed, &entity, &Settings::follow_owner);
            entity.select_page(entity.page);
            auto* view = new SettingsWindow(std::move(*settings));
            view->hold_page();
            QPointer<SettingsWindow> weak(view);
            modal::Prepared prepared { view,
                modal::view_dismiss_guard(view, [](SettingsWindow& shown) { return shown.settings().cancel_preview(); }),
                {} };
            prepared.steps.push_back([weak] {
                if (weak)
                    weak->build_held_page();
            });
            prepared.steps.push_back([weak] {
                if (weak)
                    weak->finish_held_page();
            });
            return prepared;
        });
    });
}

} // namespace tavrik_desktop::workspace::view::settings
