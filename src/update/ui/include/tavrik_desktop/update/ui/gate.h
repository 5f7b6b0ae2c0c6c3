// The update gate between the UI loop's start and the first workspace
// window: installs a staged release in the install window and relaunches,
// or starts a background check and lets start-up go on. UI thread only.
#pragma once

#include "tavrik_desktop/toast/toast.h"
#include "tavrik_desktop/update/update.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace tavrik_desktop::update::ui {

// What the gate does to the world; the real ones by default, fakes in tests.
struct GatePorts {
    std::function<Result<std::optional<Updater>>()> prepare;
    // Background thread; consumes the updater.
    std::function<Result<std::optional<std::string>>(Updater)> fetch;
    // Background thread.
    std::function<Result<bool>(Updater&)> apply;
    std::function<VoidResult(const std::filesystem::path& executable, std::span<const std::string> arguments)>
        relaunch;
    // The shown install window, owned by the gate until the install ends.
    std::function<Result<QWidget*>()> open_install_window;
    std::function<void(std::string_view)> write_stderr;
    std::function<void(toast::Message)> push_toast;
    // Ends the UI loop after a relaunch.
    std::function<void()> quit;
};

// The real ports: this build's updater, the install window, standard error,
// the application's toasts.
GatePorts gate_ports();

// Decides the road at start-up. `argv` is the raw command line (the program
// name first), handed to the relaunched program unchanged after its name;
// `continuation` (start-up's next steps) runs at most once: at once, or after
// an install that did not relaunch. Transfers are aborted when the UI loop
// ends.
void launch(std::vector<std::string> argv, std::function<void()> continuation, GatePorts ports = gate_ports());

} // namespace tavrik_desktop::update::ui
