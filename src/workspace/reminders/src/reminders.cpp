#include "tavrik_desktop/workspace/reminders/reminders.h"

#include "tavrik_desktop/notify/notifications.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace tavrik_desktop::workspace::local_reminders::platform {

VoidResult send(std::string_view title, std::string_view body) { return notify::send(title, body); }

VoidResult check()
{
    if (auto registered = notify::register_desktop_entry(); !registered)
        return registered;
    return notify::check();
}

VoidResult DesktopNotifier::register_identity() { return notify::register_desktop_entry(); }
VoidResult DesktopNotifier::check() { return notify::check(); }
VoidResult DesktopNotifier::send(std::string_view title, std::string_view body) { return platform::send(title, body); }

} // namespace tavrik_desktop::workspace::local_reminders::platform

namespace tavrik_desktop::workspace::reminders {

using local_reminders::ScanContext;

VoidResult schedule(std::vector<std::filesystem::path> sources, bool enabled, bool register_identity,
    const ScanContext& context)
{
    if (!enabled)
        return {};
    return local_reminders::scan(std::move(sources), register_identity, context);
}

namespace {

// Each distinct error text once per process: a pass that fails every 30
// seconds would otherwise fill the log.
void log_once(const std::function<void(std::string_view)>& write, const std::string& text)
{
    static std::mutex mutex;
    static std::set<std::string> written;
    {
        std::lock_guard lock(mutex);
        if (!written.insert(text).second)
            return;
    }
    write(std::string(STDERR_PREFIX) + text + "\n");
}

local_reminders::Notifier& desktop_notifier()
{
    static local_reminders::platform::DesktopNotifier notifier;
    return notifier;
}

// The pass's view of the window, taken on the UI thread.
ScanContext scan_context(const Workspace& workspace)
{
    ScanContext context;
    context.preferences_path = workspace.preferences_path;
    context.now = workspace.ports().now;
    context.zone = workspace.ports().local_zone();
    context.notifier = &desktop_notifier();
    // Opening may migrate a notebook of the former version (a write), so it
    // holds the notebook I/O lock; listing only reads and does not.
    context.open_notebook = [open = notebook_opener(workspace)](
                                const std::filesystem::path& folder) -> std::optional<NotebookSession> {
        auto notebook = open_notebook_locked(open, folder);
        if (!notebook)
            return std::nullopt;
        auto session = NotebookSession::from_notebook(std::move(notebook).value(), tavrik_core::FirstScan::Later);
        return session ? std::optional(std::move(session).value()) : std::nullopt;
    };
    context.open_file = [](const std::filesystem::path& file) -> std::optional<NotebookSession> {
        auto guard = sync::lock_notebook_io();
        auto session = NotebookSession::open_file(file);
        return session ? std::optional(std::move(session).value()) : std::nullopt;
    };
    return context;
}

struct Loop {
    QPointer<Workspace> workspace;
    bool report = false;
    bool enabled = false;
    bool first = true;
    // Dropped by its handle, or finished by itself.
    bool ended = false;
    // The handle is in the workspace's slot (not so while start_loop runs).
    bool handed_out = false;
    LoopSettings settings;
    std::function<void(BackgroundJob)> run_in_background;
    std::function<PendingTask(std::chrono::milliseconds, std::function<void()>)> after;
    PendingTask wait;
};

void cycle(const std::shared_ptr<Loop>& loop);

void finish(const std::shared_ptr<Loop>& loop)
{
    loop->ended = true;
    loop->wait.reset();
    // Every restart drops the running loop first, so a loop that ends by
    // itself is the one the slot holds. `loop` keeps it alive meanwhile.
    if (loop->handed_out && loop->workspace)
        loop->workspace->reminder_task.release();
}

void answered(const std::shared_ptr<Loop>& loop, const VoidResult& result)
{
    if (loop->ended)
        return;
    if (!result)
        log_once(loop->settings.write_stderr, result.error().message);
    if (loop->first && loop->report)
        if (Workspace* workspace = loop->workspace) {
            if (result)
                workspace->error.reset();
            else
                workspace->error = result.error().message;
            workspace->notify();
        }
    if (!loop->enabled)
        return finish(loop);
    loop->first = false;
    // The next wait starts only once this pass has answered.
    std::weak_ptr<Loop> weak = loop;
    loop->wait = loop->after(std::chrono::duration_cast<std::chrono::milliseconds>(CYCLE), [weak] {
        if (auto alive = weak.lock())
            cycle(alive);
    });
}

void cycle(const std::shared_ptr<Loop>& loop)
{
    if (loop->ended)
        return;
    Workspace* workspace = loop->workspace;
    if (!workspace)
        return finish(loop);
    auto sources = workspace->reminder_sources();
    ScanContext context = scan_context(*workspace);
    std::weak_ptr<Loop> weak = loop;
    // The job holds the loop only weakly: a dropped loop goes away on the
    // UI thread, and its pass's answer with it.
    loop->run_in_background([weak, run_pass = loop->settings.run_pass, sources = std::move(sources),
                                enabled = loop->enabled, first = loop->first,
                                context = std::move(context)]() mutable -> std::function<void()> {
        VoidResult result = run_pass(std::move(sources), enabled, first, context);
        return [weak, result = std::move(result)] {
            if (auto alive = weak.lock())
                answered(alive, result);
        };
    });
}

} // namespace

PendingTask start_loop(Workspace& workspace, bool report, bool enabled, LoopSettings settings)
{
    if (!settings.run_pass)
        settings.run_pass = schedule;
    if (!settings.write_stderr)
        settings.write_stderr = [](std::string_view text) { std::cerr << text << std::flush; };
    auto loop = std::make_shared<Loop>();
    loop->workspace = &workspace;
    loop->report = report;
    loop->enabled = enabled;
    loop->settings = std::move(settings);
    loop->run_in_background = workspace.ports().run_in_background;
    loop->after = workspace.ports().after;
    // The first cycle without delay.
    cycle(loop);
    if (loop->ended)
        return PendingTask();
    loop->handed_out = true;
    return PendingTask([loop] {
        loop->ended = true;
        loop->wait.reset();
    });
}

void install(WorkspacePorts& ports, LoopSettings settings)
{
    ports.start_reminders = [settings = std::move(settings)](Workspace& workspace, bool report, bool enabled) {
        return start_loop(workspace, report, enabled, settings);
    };
}

} // namespace tavrik_desktop::workspace::reminders
