// The reminder loop of a main window: every 30 seconds, while the
// `notifications` preference is on, the window's notebooks go to the
// reminder pass (scan.h) on the background executor; the first pass after a
// switch in the settings shows its failure on the window's error line.
// Also the pass's notification layer over the desktop notifications.
#pragma once

#include "tavrik_desktop/workspace/pending_task.h"
#include "tavrik_desktop/workspace/reminders/scan.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace tavrik_desktop::workspace {
class Workspace;
struct WorkspacePorts;
} // namespace tavrik_desktop::workspace

namespace tavrik_desktop::workspace::local_reminders::platform {

// The notification functions the pass uses, over src/notify. `check`
// registers the desktop entry first and returns its failure; no state.
VoidResult send(std::string_view title, std::string_view body);
VoidResult check();

// A Notifier over the functions above.
class DesktopNotifier final : public Notifier {
public:
    VoidResult register_identity() override;
    VoidResult check() override;
    VoidResult send(std::string_view title, std::string_view body) override;
};

} // namespace tavrik_desktop::workspace::local_reminders::platform

namespace tavrik_desktop::workspace::reminders {

using tavrik_common::VoidResult;

// The wait between two passes of a loop.
inline constexpr std::chrono::seconds CYCLE { 30 };
// What goes before an error text on standard error.
inline constexpr std::string_view STDERR_PREFIX = "Tavrik reminders: ";

// The loop's background step: the pass over `sources` when `enabled`;
// otherwise nothing, and success.
VoidResult schedule(std::vector<std::filesystem::path> sources, bool enabled, bool register_identity,
    const local_reminders::ScanContext& context);

// What a loop runs with. The defaults are the application's: schedule with
// the real configuration folder, clock, zone, notifications and the
// locked notebook opener, and standard error.
struct LoopSettings {
    // One pass (the sources, enabled, first, the window's context); runs on
    // a pool thread.
    std::function<VoidResult(std::vector<std::filesystem::path>, bool, bool, const local_reminders::ScanContext&)>
        run_pass;
    // Writes a line of text; called on the UI thread.
    std::function<void(std::string_view)> write_stderr;
};

// Starts a loop of `workspace` with the report and enabled flags: its first
// cycle begins at once; it holds the workspace weakly and runs its jobs and
// waits through the workspace's ports (run_in_background, after). Dropping
// the result ends it: a pending wait is stopped and a pass still running
// has its answer dropped. UI thread.
PendingTask start_loop(Workspace& workspace, bool report, bool enabled, LoopSettings settings = {});

// Installs start_loop with `settings` as the window's reminder port, so
// that configure_reminders (features.h) starts and stops it.
void install(WorkspacePorts& ports, LoopSettings settings = {});

} // namespace tavrik_desktop::workspace::reminders
