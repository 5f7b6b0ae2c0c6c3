/*
 * Closes a notebook, either by dropping it from the workspace's state or by also moving its folder
 * to the system trash. Both window commands go through with_web_snapshot and end in
 * close_notebook_now; the trash one asks for confirmation first. That function first settles
 * unsaved work, then checks and moves the folder if asked, and then removes the records kept for
 * the notebook. A refusal along the way returns a message before any record is removed, and the
 * commands put it in the workspace's error. When the closed notebook was the open one, another
 * listed notebook is opened in its place.
 */
#include "tavrik_desktop/workspace/files/notebook.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/modal/confirm.h"
#include "tavrik_desktop/workspace/desktop_state/paths.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/files/views.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QStandardPaths>

#include <algorithm>

namespace tavrik_desktop::workspace::files {

namespace {

namespace fs = std::filesystem;
using desktop_state::same_path;

std::string translated(std::string_view text)
{
    return std::string(locale::tr(text));
}

// The path's components, without the empty one a trailing separator gives.
std::vector<fs::path> components(const fs::path& path)
{
    // "/home/" iterates as "/", "home" and an empty part, so it counts as two components here, the
    // same as "/home".
    std::vector<fs::path> parts;
    for (const auto& part : path)
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// Folders that must not go to the trash even if one of them was opened as a notebook. Qt gives an
// empty string for a location it cannot determine; those are skipped, so no empty path enters the
// comparisons.
std::vector<fs::path> protected_folders()
{
    std::vector<fs::path> folders;
    auto add = [&](const QString& folder) {
        if (!folder.isEmpty())
            folders.emplace_back(folder.toStdString());
    };
    add(QDir::homePath());
    for (auto location : { QStandardPaths::DocumentsLocation, QStandardPaths::DesktopLocation,
             QStandardPaths::DownloadLocation, QStandardPaths::GenericConfigLocation,
             QStandardPaths::GenericDataLocation })
        add(QStandardPaths::writableLocation(location));
    return folders;
}

// Finds the sidebar's own form of a root, or null when it is not listed. The pointer refers to the
// stored path and not to a copy, so it must not be used after that record is erased.
const fs::path* listed_root(const Workspace& workspace, const fs::path& root)
{
    for (const fs::path& listed : sidebar_roots(workspace))
        if (same_path(listed, root))
            return &listed;
    return nullptr;
}

// Opens the first remaining notebook that exists and opens; false when none.
bool open_next_notebook(Workspace& workspace)
{
    // The roots are copied first, so the loop does not depend on the notebook list staying
    // unchanged while navigation::open works on the same workspace.
    std::vector<fs::path> roots;
    for (const auto& notebook : workspace.desktop_state.notebooks)
        roots.push_back(notebook.root);
    for (const auto& root : roots) {
        // The error_code overload does not throw; a folder that is missing or cannot be read
        // counts as no directory and the next root is tried.
        std::error_code failed;
        if (!fs::is_directory(root, failed))
            continue;
        if (navigation::open(workspace, root)) {
            navigation::restore_open_workspace(workspace);
            remember_workspace(workspace);
            return true;
        }
    }
    return false;
}

} // namespace

// Returns the reason a folder must not be trashed, or nullopt when the move may go ahead. The
// answer describes the disk at this moment, so the caller keeps the notebook lock from this check
// until the move is done.
std::optional<std::string> check_trash_target(const fs::path& root, const std::vector<fs::path>& open_roots,
    const std::optional<fs::path>& single_document)
{
    std::error_code failed;
    const auto status = fs::symlink_status(root, failed);
    if (failed)
        return failed.message();
    // A link is never followed into the folder it names.
    if (status.type() != fs::file_type::directory)
        return translated(ONLY_NOTEBOOK_FOLDER);
    // "/" and every top-level folder ("/home", "/mnt") have fewer.
    if (components(root.lexically_normal()).size() < 3)
        return translated(ONLY_NOTEBOOK_FOLDER);
    // canonical resolves links in the parent folders as well, which symlink_status on the last
    // component does not show. A resolved path that same_path does not match to the given root is
    // refused.
    const fs::path canonical = fs::canonical(root, failed);
    if (failed)
        return failed.message();
    if (!same_path(canonical, root))
        return translated(ONLY_NOTEBOOK_FOLDER);
    // Each protected folder is compared as configured and again with its links resolved, so a
    // Documents folder that is a link is also matched by its target. If it cannot be resolved, the
    // first comparison alone counts. The match is on the folder itself: a notebook inside
    // Documents passes.
    for (const fs::path& folder : protected_folders()) {
        if (same_path(folder, root))
            return translated(ONLY_NOTEBOOK_FOLDER);
        std::error_code unreadable;
        const fs::path real = fs::canonical(folder, unreadable);
        if (!unreadable && same_path(real, root))
            return translated(ONLY_NOTEBOOK_FOLDER);
    }
    // The list holds the notebook itself too, so that one is skipped. With "/home/a/notes" and
    // "/home/a/notes/work" both listed, trashing the first is refused, since it would take the
    // second along.
    for (const fs::path& other : open_roots)
        if (!same_path(other, root) && desktop_state::path_within(other, root))
            return translated(CLOSE_NESTED_FIRST);
    if (single_document && desktop_state::path_within(*single_document, root))
        return translated(CLOSE_NESTED_FIRST);
    return std::nullopt;
}

// Returns a message when the close was refused and nullopt when it was carried out. The order
// matters: notes are written and the open task is left while the folder is still in place, and the
// state changes after the last step that can refuse.
std::optional<std::string> close_notebook_now(Workspace& workspace, const fs::path& root, SystemTrash trash)
{
    const fs::path* found = listed_root(workspace, root);
    if (!found)
        return translated(ALREADY_CLOSED);
    // A copy of the listed form: the record it lives in goes below.
    const fs::path listed = *found;
    // The notes left reach their files while the folder is still listed.
    finish_left_note_writes(workspace);
    // Both values are taken before the session is reset further down, which would make the
    // notebook look as if it had not been open.
    const auto open_root = workspace.notebook_root();
    const bool is_open = workspace.session && open_root && same_path(*open_root, listed);
    // can_leave_task is asked whichever notebook is closing, while save runs just for the open
    // one. A false from either stops the close; the workspace's own error is preferred over the
    // general message.
    bool leaves = can_leave_task(workspace);
    if (leaves && is_open)
        leaves = save(workspace);
    if (!leaves)
        return workspace.error && !workspace.error->empty() ? *workspace.error : translated(CLOSE_FAILED);

    if (trash == SystemTrash::Yes) {
        std::optional<fs::path> single;
        // The session holds the document's path relative to its root, so it is joined to the root
        // before check_trash_target compares it with the folder.
        if (workspace.session && workspace.session->single_document() && open_root)
            single = *open_root / workspace.session->single_document()->as_path();
        std::vector<fs::path> open_roots;
        for (const fs::path& other : sidebar_roots(workspace))
            open_roots.push_back(other);
        // One hold of the lock over the check and the move: no writer of
        // this process comes between them.
        auto guard = sync::lock_notebook_io();
        if (auto refused = check_trash_target(listed, open_roots, single))
            return refused;
        // A failed move also returns here, with the notebook still listed. The lock is released at
        // the end of this block, before another notebook is opened.
        if (auto refused = workspace.ports().move_to_system_trash(listed))
            return refused;
    }

    auto& notebooks = workspace.desktop_state.notebooks;
    notebooks.erase(std::remove_if(notebooks.begin(), notebooks.end(),
                        [&](const NotebookState& notebook) { return same_path(notebook.root, listed); }),
        notebooks.end());
    // This map is looked up by the exact path, so it needs the listed form; the containers below
    // are searched with same_path instead.
    workspace.sidebar.snapshots.erase(listed);
    std::erase_if(workspace.sidebar.expanded_notebooks, [&](const fs::path& expanded) { return same_path(expanded, listed); });
    std::erase_if(workspace.sidebar.collapsed_folders, [&](const auto& folders) { return same_path(folders.first, listed); });
    touch_sidebar(workspace);
    if (workspace.inspector.selected_task && same_path(workspace.inspector.selected_task->root, listed))
        workspace.inspector.selected_task.reset();

    // The session stays on its current document when some other notebook was closed. Without a
    // session there is no open place to remember, and the state alone is written.
    if (!is_open) {
        refresh_tasks(workspace);
        if (workspace.session)
            remember_workspace(workspace);
        else
            write_workspace_state(workspace);
    } else {
        // The canvas page stays; the next document tries the editor pages
        // again.
        workspace.session.reset();
        workspace.pages.note.reset();
        workspace.pages.task.reset();
        workspace.pages.markdown_fallback = false;
        workspace.pages.task_failed = false;
        // With nothing left to open, the window falls back to an empty state. The last opened
        // place is cleared before the write, so the saved state does not point back to the closed
        // notebook.
        if (!open_next_notebook(workspace)) {
            workspace.error.reset();
            workspace.tasks.clear();
            workspace.sidebar.visible = false;
            navigation::reset_after_open(workspace);
            workspace.desktop_state.last.reset();
            write_workspace_state(workspace);
        }
        workspace.ports().focus_workspace();
    }

    // The sync record is dropped just for a trashed folder; a plain close leaves it alone.
    if (trash == SystemTrash::Yes)
        workspace.ports().forget_notebook_sync(workspace, listed);
    refresh_sidebar_notebooks(workspace);
    workspace.notify();
    return std::nullopt;
}

// Does nothing while a sync runs. The root is captured by value, so the callback does not rely on
// the caller's reference.
void close_notebook(Workspace& workspace, QWidget& window, const fs::path& root)
{
    (void)window;
    if (workspace.sync_running)
        return;
    with_web_snapshot(workspace, [root](Workspace& w) {
        if (auto failed = close_notebook_now(w, root, SystemTrash::No)) {
            w.error = *failed;
            w.notify();
        }
    });
}

// The workspace is checked before the question, so the user is not asked about a close that would
// be refused at once. close_notebook_now repeats the checks after the answer, because things may
// have changed while the dialog was open.
void confirm_trash_notebook(Workspace& workspace, QWidget& window, const fs::path& root)
{
    if (workspace.sync_running)
        return;
    // The window owns the workspace: while the workspace runs this, the
    // window is there.
    QWidget* owner = &window;
    with_web_snapshot(workspace, [owner, root](Workspace& w) {
        if (w.ports().modal_open())
            return;
        if (!can_leave_task(w)) {
            w.notify();
            return;
        }
        QPointer<Workspace> weak(&w);
        file_views().confirm(*owner, modal::prompts::trash_notebook(root), [weak, root] {
            if (!weak)
                return;
            if (auto failed = close_notebook_now(*weak, root, SystemTrash::Yes)) {
                weak->error = *failed;
                weak->notify();
            }
        });
    });
}

} // namespace tavrik_desktop::workspace::files
