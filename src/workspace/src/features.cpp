// The least behaviour of the operations other modules own (see features.h).
#include "tavrik_desktop/workspace/features.h"

#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/sync/notebook_io.h"
#include "tavrik_desktop/workspace/tabs.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_markdown/task_list.h"

#include <QtCore/QDateTime>

#include <chrono>

namespace tavrik_desktop::workspace {

using namespace std::chrono_literals;

void with_web_snapshot(Workspace& workspace, const std::function<void(Workspace&)>& action)
{
    // No editor page holds text of its own yet: the session is current.
    if (workspace.sync_running)
        return;
    action(workspace);
}

bool is_task_list_document(const NotebookPath& path, std::string_view text)
{
    if (tavrik_markdown::task_list::is_task_list(text))
        return true;
    auto name = path.name();
    if (!name || name->size() != 8)
        return false;
    constexpr std::string_view tasks = "tasks.md";
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        char c = (*name)[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != tasks[i])
            return false;
    }
    return true;
}

bool switch_section_now(Workspace& workspace, Section section)
{
    if (!workspace.session)
        return false;
    if (!workspace.session->selection().is_root()) {
        navigation::navigate(workspace, Selection::Root {});
        if (!workspace.session || !workspace.session->selection().is_root())
            return false;
    } else if (section != workspace.section) {
        if (!can_leave_task(workspace))
            return false;
        workspace.selected_task.reset();
        workspace.filter_form.reset();
    }
    workspace.section = section;
    if (section == Section::Search) {
        workspace.search_input->focus();
        update_note_search(workspace);
    } else {
        workspace.focus_handle = 1;
        workspace.ports().focus_workspace();
    }
    workspace.notify();
    return true;
}

void update_note_search(Workspace& workspace)
{
    // The search itself is the sections module's; the old results never
    // outlive a new query.
    workspace.search_results.clear();
    workspace.search_task.reset();
    workspace.notify();
}

void reload_pins(Workspace& workspace)
{
    workspace.pins = {};
    if (auto file = workspace.state_file("pinned-notes.json"))
        if (auto loaded = pins::load(*file))
            workspace.pins = std::move(loaded).value();
}

void refresh_sidebar_notebooks(Workspace&)
{
    // The sidebar's background reload of the other notebooks lands with the
    // sidebar; the open notebook's tree is the session's own meanwhile.
}

void remember_workspace(Workspace& workspace)
{
    if (!workspace.session)
        return;
    std::vector<SavedTab> tabs;
    tabs.reserve(workspace.tabs.size());
    for (const auto& tab : workspace.tabs) {
        if (const NotebookPath* path = tab.path())
            tabs.push_back(SavedTab::document(*path));
        else
            tabs.push_back(SavedTab::section(*tab.section()));
    }
    desktop_state::record_workspace(workspace.desktop_state, workspace.sidebar_snapshots, *workspace.session, tabs,
        workspace.section);
    write_workspace_state(workspace);
}

void write_workspace_state(Workspace& workspace)
{
    if (!workspace.desktop_state_file.path)
        return;
    if (auto failed = workspace.ports().save_desktop_state(workspace.desktop_state_file, workspace.desktop_state))
        workspace.error = std::string(desktop_state::WRITE_FAILED) + *failed;
}

void queue_notebook_sync(Workspace& workspace, const std::filesystem::path& root)
{
    if (!workspace.preferences_path || !workspace.sync_config.binds(root))
        return;
    workspace.ports().queue_sync(root);
}

void sync_open_notebooks(Workspace& workspace)
{
    const bool main_window = !workspace.note_window;
    if (main_window && !workspace.wizard && workspace.preferences_path)
        workspace.ports().queue_profile_sync();
    if (workspace.session && !workspace.session->single_document())
        queue_notebook_sync(workspace, workspace.session->notebook().root());
    if (main_window)
        for (const auto& notebook : workspace.desktop_state.notebooks)
            queue_notebook_sync(workspace, notebook.root);
}

void configure_reminders(Workspace& workspace, bool flag)
{
    workspace.reminder_task.reset();
    if (workspace.preferences_path && (flag || workspace.preferences.notifications))
        workspace.reminder_task = workspace.ports().start_reminders();
}

} // namespace tavrik_desktop::workspace
