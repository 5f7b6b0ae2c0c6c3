#include "tavrik_desktop/workspace/task_board/commands.h"

#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QPointer>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

namespace tavrik_desktop::workspace::task_board {

using tavrik_common::VoidResult;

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

namespace {

// The writes of the board files of every window, one at a time and in the
// order they were asked for: each takes a number on the UI thread, and a
// write that finds a later one of its file already done is dropped, since
// that one holds the newer board. The number is taken without the lock,
// which a write holds through its flush: a layout picked while the one
// before was flushed on a busy disk waited for that flush on the UI thread.
struct BoardWrites {
    std::mutex mutex;
    std::atomic<std::uint64_t> asked = 0;
    std::map<std::filesystem::path, std::uint64_t> written;
};

BoardWrites& board_writes()
{
    static BoardWrites writes;
    return writes;
}

// Writes `board` through `file` as write number `number`; none when a later
// write of the file was done first.
std::optional<VoidResult> write_board_in_order(BoardFile& file, const TaskBoard& board, std::uint64_t number)
{
    BoardWrites& writes = board_writes();
    std::lock_guard lock(writes.mutex);
    std::uint64_t& last = writes.written[*file.path];
    if (last > number)
        return std::nullopt;
    last = number;
    return file.write(board);
}

std::uint64_t next_board_write()
{
    return ++board_writes().asked;
}

} // namespace

void set_task_list_layout(Workspace& workspace, const std::filesystem::path& document, TaskListLayout layout)
{
    const TaskBoard before = workspace.task_board;
    TaskBoard board = before;
    board.filters_mut(document).layout = layout;
    // A layout draws the same tasks: unlike store_task_board, no listing
    // again (of the document on this thread, of the notebook beside it),
    // so the board can show the rows it has for that layout.
    workspace.task_board = board;
    ++workspace.task_board_revision;
    workspace.notify();
    if (!workspace.preferences_path || !workspace.task_board_file.path)
        return;
    // The write ends in a flush that a busy disk holds for tens of
    // milliseconds or more: off the UI thread, on a copy of the window's
    // hold on the file, whose set-aside of an unreadable file comes back
    // with the answer.
    const std::uint64_t number = next_board_write();
    QPointer<Workspace> weak(&workspace);
    workspace.ports().run_board_write(
        [weak, file = workspace.task_board_file, board, before, document, layout, number]() mutable
            -> std::function<void()> {
            std::optional<VoidResult> written = write_board_in_order(file, board, number);
            if (!written)
                return {};
            return [weak, written = std::move(*written), set_aside = !file.unreadable, before, board, document,
                       layout] {
                if (!weak)
                    return;
                Workspace& w = *weak;
                if (written) {
                    if (set_aside)
                        w.task_board_file.unreadable.reset();
                    return;
                }
                w.error = written.error().message;
                // Nothing else changed meanwhile: the board as it was;
                // else the entry's layout alone, unless it moved on.
                if (w.task_board == board)
                    w.task_board = before;
                else if (w.task_board.filters(document).layout == layout)
                    w.task_board.filters_mut(document).layout = before.filters(document).layout;
                ++w.task_board_revision;
                w.notify();
            };
        });
}

tavrik_common::VoidResult store_task_board(Workspace& workspace, TaskBoard board)
{
    if (workspace.preferences_path && workspace.task_board_file.path) {
        // After any layout's write still on its way, which holds an older
        // board.
        auto written = write_board_in_order(workspace.task_board_file, board, next_board_write());
        if (written && !*written)
            return std::move(*written);
    }
    workspace.task_board = std::move(board);
    ++workspace.task_board_revision;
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
