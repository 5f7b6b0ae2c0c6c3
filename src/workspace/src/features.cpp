// The least behaviour of the operations other modules own (see features.h).
#include "tavrik_desktop/workspace/features.h"

#include "tavrik_desktop/workspace/desktop_state/paths.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/tabs.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_markdown/task_list.h"

#include <QtCore/QDateTime>

#include <algorithm>
#include <chrono>

namespace tavrik_desktop::workspace {

using namespace std::chrono_literals;

// A wired gate takes over completely: whether and when the action runs is then up to it. Without
// one the action runs before this returns, except during a sync, when it is dropped rather than
// queued, so callers cannot count on it having run.
void with_web_snapshot(Workspace& workspace, const std::function<void(Workspace&)>& action)
{
    if (WebSnapshotGate gate = workspace.wiring().snapshot_gate) {
        gate(workspace, action);
        return;
    }
    // No editor page holds text of its own: the session is current.
    if (workspace.sync_running)
        return;
    action(workspace);
}

// Prefers the gate meant for switches and falls back to with_web_snapshot, so with neither gate
// wired a running sync still holds the action back.
void with_switch_snapshot(Workspace& workspace, const std::function<void(Workspace&)>& action)
{
    if (WebSnapshotGate gate = workspace.wiring().switch_gate) {
        gate(workspace, action);
        return;
    }
    with_web_snapshot(workspace, action);
}

void remember_workspace(Workspace& workspace)
{
    if (!workspace.session)
        return;
    // Until the walk of its folders brings the saved tabs back, the
    // notebook's saved record is what it restores to; it is the notebook
    // last open all the same.
    if (workspace.session->tree_pending()) {
        auto& state = workspace.desktop_state;
        const auto& root = workspace.session->notebook().root();
        state.last = root;
        // A record that already exists is left untouched: a notebook saved with three tabs and
        // closed during the walk still has its three. Only an unknown root gets an empty record,
        // opening on Tasks.
        if (!state.find_notebook(root))
            state.notebooks.push_back(NotebookState { root, {}, std::nullopt, Section::Tasks });
        write_workspace_state(workspace);
        return;
    }
    std::vector<SavedTab> tabs;
    tabs.reserve(workspace.tab_strip.tabs.size());
    for (const auto& tab : workspace.tab_strip.tabs) {
        // A tab without a path is a section tab, which is why section() is dereferenced unchecked
        // below.
        if (const NotebookPath* path = tab.path())
            tabs.push_back(SavedTab::document(*path));
        else
            tabs.push_back(SavedTab::section(*tab.section()));
    }
    desktop_state::record_workspace(workspace.desktop_state, workspace.sidebar.snapshots, *workspace.session, tabs,
        workspace.tab_strip.section);
    write_workspace_state(workspace);
}

// Without a state file nothing happens, and the camera is not recorded either. A failed write only
// sets the workspace's error; the state in memory stays as changed.
void write_workspace_state(Workspace& workspace)
{
    if (!workspace.desktop_state_file.path)
        return;
    // The shown canvas's camera goes into every write, so that the canvas
    // opens where it was left.
    workspace.canvas.remember_camera(workspace.desktop_state);
    if (auto failed = workspace.ports().save_desktop_state(workspace.desktop_state_file, workspace.desktop_state))
        workspace.error = std::string(desktop_state::WRITE_FAILED) + *failed;
}

// The queue is given the folder holding the preferences, so a bare file name, whose parent path is
// empty, queues nothing; nor does a root the sync settings do not bind.
void queue_notebook_sync(Workspace& workspace, const std::filesystem::path& root)
{
    if (!workspace.preferences_path || !workspace.preferences_path->has_parent_path()
        || !workspace.sync_config.binds(root))
        return;
    workspace.ports().queue_sync(workspace.preferences_path->parent_path(), root);
}

void sync_open_notebooks(Workspace& workspace)
{
    const bool main_window = !workspace.note_window;
    if (main_window && !workspace.wizard && workspace.preferences_path)
        workspace.ports().queue_profile_sync(*workspace.preferences_path);
    // The open notebook goes first, in note windows too; a session on a single document is
    // skipped.
    if (workspace.session && !workspace.session->single_document())
        queue_notebook_sync(workspace, workspace.session->notebook().root());
    if (main_window)
        for (const auto& notebook : workspace.desktop_state.notebooks)
            queue_notebook_sync(workspace, notebook.root);
}

void configure_reminders(Workspace& workspace, bool report)
{
    // Dropped before any check, so each early return below leaves no reminder task behind.
    workspace.reminder_task.reset();
    // Windows of one note or one task never remind; neither does a window
    // without state files.
    if (workspace.note_window || !workspace.preferences_path)
        return;
    const bool enabled = workspace.preferences.notifications;
    // A report starts the task even with notifications off; `enabled` is passed along to tell the
    // two cases apart.
    if (!report && !enabled)
        return;
    workspace.reminder_task = workspace.ports().start_reminders(workspace, report, enabled);
}

std::vector<std::filesystem::path> Workspace::reminder_sources() const
{
    std::vector<std::filesystem::path> sources;
    sources.reserve(desktop_state.notebooks.size() + 1);
    for (const auto& notebook : desktop_state.notebooks)
        sources.push_back(notebook.root);
    if (session) {
        // For a single document the source is the file itself: root /n with a.md gives /n/a.md,
        // compared as such with the saved roots.
        std::filesystem::path open = session->notebook().root();
        if (const auto& document = session->single_document())
            open /= document->as_path();
        const bool listed = std::any_of(sources.begin(), sources.end(),
            [&](const std::filesystem::path& known) { return desktop_state::same_path(known, open); });
        if (!listed)
            sources.push_back(std::move(open));
    }
    return sources;
}

} // namespace tavrik_desktop::workspace
