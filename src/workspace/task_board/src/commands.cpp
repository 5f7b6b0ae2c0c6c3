#include "tavrik_desktop/workspace/task_board/commands.h"

#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/workspace.h"

namespace tavrik_desktop::workspace::task_board {

std::optional<std::filesystem::path> current_task_document(const Workspace& workspace)
{
    if (!workspace.session)
        return std::nullopt;
    const auto& editor = workspace.session->editor();
    if (!editor)
        return std::nullopt;
    const NotebookPath& path = editor->document.path();
    if (!path.name() || !is_task_list_document(path, editor->text))
        return std::nullopt;
    return workspace.session->notebook().root() / path.as_path();
}

const FilterSet& current_task_view(const Workspace& workspace)
{
    if (auto document = current_task_document(workspace))
        return workspace.task_board.filters(document);
    return workspace.task_board.filters(std::nullopt);
}

TaskListLayout task_list_layout(const Workspace& workspace)
{
    auto document = current_task_document(workspace);
    if (!document)
        return TaskListLayout::List;
    return workspace.task_board.filters(document).layout;
}

void set_task_list_layout(Workspace& workspace, const std::filesystem::path& document, TaskListLayout layout)
{
    TaskBoard board = workspace.task_board;
    board.filters_mut(document).layout = layout;
    // A layout draws the same tasks: unlike store_task_board, no listing
    // again (of the document on this thread, of the notebook beside it),
    // so the board can show the rows it has for that layout.
    if (workspace.preferences_path)
        if (auto written = workspace.task_board_file.write(board); !written) {
            workspace.error = written.error().message;
            workspace.notify();
            return;
        }
    workspace.task_board = std::move(board);
    workspace.notify();
}

tavrik_common::VoidResult store_task_board(Workspace& workspace, TaskBoard board)
{
    if (workspace.preferences_path)
        TAVRIK_TRY(workspace.task_board_file.write(board));
    workspace.task_board = std::move(board);
    refresh_tasks(workspace);
    workspace.notify();
    return {};
}

bool can_edit_task(const Workspace& workspace, const TaskReference& task)
{
    return edit_rights(workspace)(task);
}

EditRights edit_rights(const Workspace& workspace)
{
    EditRights rights;
    if (const auto& session = workspace.session) {
        rights.open_root = session->notebook().root();
        rights.single_document = session->single_document();
        rights.open_writable = session->writable();
    }
    for (const auto& binding : workspace.sync_config.bindings)
        rights.bindings.emplace_back(binding.root, binding.role);
    return rights;
}

bool EditRights::operator()(const TaskReference& task) const
{
    if (open_root && same_path(*open_root, task.root) && (!single_document || *single_document == task.document))
        return open_writable;
    // The first binding of the root decides, as SyncConfig::writable reads.
    for (const auto& [root, role] : bindings)
        if (same_path(root, task.root))
            return role != "viewer";
    return true;
}

} // namespace tavrik_desktop::workspace::task_board
