/*
 * Connects the desktop state in memory to its file on disk: reads it, folds the open session into
 * it and writes it out. A missing path turns a write into a silent success, and
 * `write_workspace_state` hands a failure back as message text.
 */
#include "tavrik_desktop/workspace/desktop_state/state_file.h"

#include "tavrik_core/session.h"

#include <algorithm>

namespace tavrik_desktop::workspace::desktop_state {

using tavrik_common::ErrorKind;
using tavrik_common::VoidResult;

StateFile StateFile::beside(const std::optional<std::filesystem::path>& preferences_path)
{
    if (!preferences_path)
        return {};
    return StateFile { preferences_path->parent_path() / STATE_FILE_NAME, std::nullopt };
}

DesktopState StateFile::read()
{
    return preferences::read_kept_record<DesktopState>(path, unreadable);
}

VoidResult StateFile::write(const DesktopState& state)
{
    if (!path)
        return {};
    // Has to succeed before the save: its error returns early, so the state file is not replaced
    // after a failure here.
    TAVRIK_TRY(preferences::set_aside_unreadable(*path, unreadable));
    return state.save(*path);
}

std::optional<std::string> write_workspace_state(WorkspaceFields window)
{
    auto written = window.state_file.write(window.desktop_state);
    if (!written)
        return std::string(WRITE_FAILED) + written.error().message;
    return std::nullopt;
}

void record_workspace(DesktopState& state, SidebarSnapshots& sidebar_snapshots,
    const tavrik_core::NotebookSession& session, std::span<const SavedTab> tabs, Section section)
{
    const auto& root = session.notebook().root();
    // A session on a single document only points `last` at that document; no notebook record, tab
    // list or sidebar snapshot is touched.
    if (const auto& document = session.single_document()) {
        state.last = root / document->as_path();
        return;
    }
    NotebookState record { root, std::vector<SavedTab>(tabs.begin(), tabs.end()), std::nullopt, section };
    if (const auto& editor = session.editor())
        record.active = editor->document.path();
    sidebar_snapshots.insert_or_assign(root, session.shared_snapshot());
    state.last = root;
    // A known notebook is overwritten in place and so keeps its position in the list; a new one
    // goes to the end.
    if (NotebookState* existing = state.find_notebook(root))
        *existing = std::move(record);
    else
        state.notebooks.push_back(std::move(record));
}

std::optional<std::string> remember_workspace(WorkspaceFields window, const tavrik_core::NotebookSession* session,
    std::span<const SavedTab> tabs, Section section)
{
    if (!session)
        return std::nullopt;
    record_workspace(window.desktop_state, window.sidebar_snapshots, *session, tabs, section);
    return write_workspace_state(std::move(window));
}

} // namespace tavrik_desktop::workspace::desktop_state
