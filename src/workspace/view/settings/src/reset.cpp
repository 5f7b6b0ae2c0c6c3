// The reset of the application: every window's work saved, the marker left
// for the next start, then the restart.
#include "tavrik_desktop/workspace/view/settings/settings.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/preferences/state_file.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/workspace.h"

namespace tavrik_desktop::workspace::view::settings {

void reset_and_restart(Workspace& workspace)
{
    if (workspace.sync_running) {
        workspace.error = std::string(locale::tr("Poczekaj na zakończenie synchronizacji."));
        workspace.notify();
        return;
    }
    QPointer<Workspace> owner(&workspace);
    // The marker is the reset's first step after the saves: only a written
    // marker claims the end, so a failure leaves Quit and Restart working.
    FinishBegin mark = [owner] {
        if (!owner)
            return false;
        std::optional<std::string> failure;
        if (!owner->preferences_path) {
            failure = std::string(locale::tr("Brak folderu ustawień"));
        } else if (auto written = preferences::request_reset(*owner->preferences_path); !written) {
            failure = written.error().message;
        }
        if (!failure)
            return true;
        owner->error = std::move(failure);
        owner->notify();
        return false;
    };
    const std::function<void()> port = workspace.ports().restart_application;
    Finish restart = [port] {
        restart_without_arguments();
        if (port)
            port();
        else
            restart_application();
    };
    finish_from_ui(workspace, std::move(restart), std::move(mark));
}

} // namespace tavrik_desktop::workspace::view::settings
