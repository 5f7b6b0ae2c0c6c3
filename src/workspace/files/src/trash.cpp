/*
 * Lists, previews, restores and purges the items in the trash folders of the sidebar's notebooks.
 * Listing and previewing hand their work to the workspace's ports and bring the answer back as a
 * function that checks for cancellation before storing anything. Restoring goes through the open
 * session when it shows the whole notebook, and straight to the disk otherwise. After a restore or
 * purge the item leaves the held list at once with a dust effect, and a new listing then replaces
 * that list with what is on disk. Code that changes a trash directly holds the notebook lock
 * meanwhile.
 */
#include "tavrik_desktop/workspace/files/trash.h"

#include "tavrik_desktop/modal/confirm.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/files/apply.h"
#include "tavrik_desktop/workspace/files/views.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/visible_note.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_notebook/rescan.h"
#include "tavrik_platform/fs.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <atomic>
#include <memory>

namespace tavrik_desktop::workspace::files {

namespace {

namespace fs = std::filesystem;
using view::paper_dust::Appearing;
using view::paper_dust::Dust;

// Looks at the saved notebooks and not at sidebar_roots, so a folder that is there just because of
// the open document does not count.
bool in_sidebar(const Workspace& workspace, const fs::path& root)
{
    return std::any_of(workspace.desktop_state.notebooks.begin(), workspace.desktop_state.notebooks.end(),
        [&](const NotebookState& notebook) { return same_path(notebook.root, root); });
}

// A session on a single document does not count, even when its root is the same folder.
bool root_open_whole(const Workspace& workspace, const fs::path& root)
{
    return workspace.session && !workspace.session->single_document()
        && same_path(workspace.session->notebook().root(), root);
}

// The trash exists: the hidden folder and its trash folder are there (a link
// in their place counts as there, for the listing to refuse).
tavrik_notebook::Result<bool> trash_exists(const fs::path& root)
{
    // The outer folder is checked first. A missing folder at either level means no trash yet and
    // gives false; any other error, such as a denied permission, is passed on, so it is not
    // mistaken for an empty trash.
    for (const fs::path& folder : { root / tavrik_notebook::managed::METADATA_FOLDER,
             root / tavrik_notebook::managed::METADATA_FOLDER / tavrik_notebook::managed::TRASH }) {
        auto status = tavrik_platform::status_no_follow(folder);
        if (!status) {
            if (status.error().kind == tavrik_common::ErrorKind::NotFound)
                return false;
            return std::move(status).error();
        }
    }
    return true;
}

// A notebook that has never had a trash gives an empty list and not an error. The string
// alternative carries the message of a failed listing.
std::variant<std::vector<TrashEntry>, std::string> list_opened(const tavrik_notebook::Notebook& notebook)
{
    auto exists = trash_exists(notebook.root());
    if (!exists)
        return exists.error().message;
    if (!*exists)
        return std::vector<TrashEntry> {};
    auto entries = notebook.trash_entries();
    if (!entries)
        return entries.error().message;
    return std::move(entries).value();
}

// Null when the root has not been listed or when its listing failed and holds a message instead.
// The pointer goes into the sidebar's state, so it is valid until that list is replaced.
std::vector<TrashEntry>* listed_items(Workspace& workspace, const fs::path& root)
{
    for (auto& notebook : workspace.sidebar.trash.notebooks)
        if (same_path(notebook.root, root))
            if (auto* items = std::get_if<std::vector<TrashEntry>>(&notebook.items))
                return items;
    return nullptr;
}

// Takes a restored item out of the list at once; its tree rows grow back.
void take_restored(Workspace& workspace, const TrashItem& item)
{
    auto* items = listed_items(workspace, item.root);
    if (!items)
        return;
    auto found = std::find_if(items->begin(), items->end(), [&](const TrashEntry& e) { return e.id == item.name; });
    if (found == items->end())
        return;
    // The former path is read from the entry, so the effect is queued before the erase below makes
    // the iterator invalid.
    workspace.paper_dust.push_restored(item.root, found->path,
        Dust::make(Appearing::Yes, *workspace.ports().dust_clock));
    items->erase(found);
    touch_sidebar(workspace);
}

// Takes a deleted item out of the list at once; it fades where it stood.
void take_purged(Workspace& workspace, const TrashItem& item)
{
    auto* items = listed_items(workspace, item.root);
    if (!items)
        return;
    auto found = std::find_if(items->begin(), items->end(), [&](const TrashEntry& e) { return e.id == item.name; });
    if (found == items->end())
        return;
    // The position must be taken before the erase, as the effect is drawn at the place the row
    // had: the third item of five gives index 2, and after the erase that index belongs to the
    // fourth.
    const auto index = std::size_t(found - items->begin());
    workspace.paper_dust.push_trash(item.root, index, item.name, found->path,
        Dust::make(Appearing::No, *workspace.ports().dust_clock));
    items->erase(found);
    touch_sidebar(workspace);
}

// Used after a failed restore: the disk may no longer match the list, so the trash is read again
// along with showing the message.
void fail_and_relist(Workspace& workspace, std::string message)
{
    workspace.error = std::move(message);
    refresh_sidebar_trash(workspace);
    workspace.notify();
}

// The restore into a notebook the window does not show as a whole: its tree
// held for the sidebar, if any, follows the one entry restored, and the
// sidebar's trees are listed again in the background.
void restore_elsewhere(Workspace& workspace, const TrashItem& item)
{
    // Checked before the lock and the opener, so a read-only notebook is left untouched.
    if (!workspace.sync_config.writable(item.root))
        return fail_and_relist(workspace, std::string(tavrik_core::READ_ONLY));
    // Failures are collected here and reported after the block, so the refreshes and the
    // notification run with the lock already released.
    std::optional<std::string> failure;
    {
        auto guard = sync::lock_notebook_io();
        // Opened inside this hold: open_notebook_locked would take the lock again.
        auto notebook = notebook_opener(workspace)(item.root);
        if (!notebook) {
            failure = notebook.error().message;
        } else if (auto restored = notebook->restore_trash(item.name); !restored) {
            // A held tree is updated from the restored path alone instead of a full rescan. If no
            // tree is held, the chain ends here and the restore still counts as done.
            failure = restored.error().message;
        } else if (auto held = workspace.sidebar.snapshots.find(item.root);
                   held != workspace.sidebar.snapshots.end() && held->second) {
            // A failed or empty rescan leaves the old tree in place and is not reported, since the
            // file itself has been restored; the refresh below lists the trees again.
            auto followed = tavrik_notebook::rescan_entry(*notebook, *held->second, *restored);
            // Snapshots are shared and const, so a new one takes the old one's place; code still
            // holding the old pointer keeps a consistent tree.
            if (followed && *followed)
                held->second = std::make_shared<const tavrik_notebook::Snapshot>(std::move(**followed));
        }
    }
    if (failure)
        return fail_and_relist(workspace, std::move(*failure));
    workspace.error.reset();
    // Reached after a successful restore, so a failed one queues no sync.
    queue_notebook_sync(workspace, item.root);
    take_restored(workspace, item);
    refresh_tasks(workspace);
    refresh_sidebar_notebooks(workspace);
    workspace.notify();
}

// Deletes one item for good and returns the message if that fails. The lock is held for this one
// item, so other writers can get in between the items of a long purge.
std::optional<std::string> purge_one(Workspace& workspace, const TrashItem& item)
{
    if (!workspace.sync_config.writable(item.root))
        return std::string(READ_ONLY_NOTEBOOK);
    auto guard = sync::lock_notebook_io();
    // Opened inside this hold: open_notebook_locked would take the lock again.
    auto notebook = notebook_opener(workspace)(item.root);
    if (!notebook)
        return notebook.error().message;
    if (auto purged = notebook->purge_trash(item.name); !purged)
        return purged.error().message;
    return std::nullopt;
}

// Works through the targets in order and stops at the first failure. With three targets and a
// failure on the second, the first is gone from the disk and the list, and the third is not tried.
void purge(Workspace& workspace, const std::vector<TrashItem>& targets)
{
    std::optional<std::string> failure;
    for (const auto& target : targets) {
        failure = purge_one(workspace, target);
        if (failure)
            break;
        take_purged(workspace, target);
    }
    // An empty failure also clears an older error. The list is read again in both cases, so after
    // a failure it shows what is left.
    workspace.error = std::move(failure);
    refresh_sidebar_trash(workspace);
    workspace.notify();
}

} // namespace

// Leaves out the folder of a document opened on its own, unless that folder is also a saved
// notebook: opening one file should not bring up the trash of the folder around it.
std::vector<fs::path> trash_roots(const Workspace& workspace)
{
    std::vector<fs::path> roots;
    const bool single = workspace.session && workspace.session->single_document();
    for (const auto& root : sidebar_roots(workspace)) {
        if (single && same_path(workspace.session->notebook().root(), root.get()) && !in_sidebar(workspace, root.get()))
            continue;
        roots.push_back(root.get());
    }
    return roots;
}

// Opens the notebook through the locking opener, so it must not be called while the notebook lock
// is already held.
std::variant<std::vector<TrashEntry>, std::string> list_trash(const NotebookOpener& open, const fs::path& root)
{
    auto notebook = open_notebook_locked(open, root);
    if (!notebook)
        return notebook.error().message;
    return list_opened(*notebook);
}

// Starts a new listing and drops the one still running. The lists on show stay until the answer
// arrives, so the sidebar does not go blank meanwhile.
void refresh_sidebar_trash(Workspace& workspace)
{
    workspace.sidebar.trash.loading.reset();
    // Cancelling marks the job: it stops between notebooks, and an answer
    // that still arrives is not stored.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // The workspace may be destroyed while the job runs. The job just carries this pointer along;
    // it is checked in the function handed back at the end.
    QPointer<Workspace> weak(&workspace);
    workspace.sidebar.trash.loading = PendingTask([cancelled] { *cancelled = true; });
    // The roots and the opener are collected now, so the job does not read the workspace's state
    // from the background.
    workspace.ports().run_in_background([roots = trash_roots(workspace), cancelled, weak,
                                            open = notebook_opener(workspace)]() -> std::function<void()> {
        std::vector<NotebookTrash> listed;
        listed.reserve(roots.size());
        for (const auto& root : roots) {
            if (*cancelled)
                return {};
            // A notebook that fails to list is stored with its message, and the other notebooks
            // are still listed.
            listed.push_back({ root, list_trash(open, root) });
        }
        return [listed = std::move(listed), cancelled, weak]() mutable {
            // Checked again here, because a newer refresh may have cancelled this one after its
            // last notebook was read.
            if (!weak || *cancelled)
                return;
            // The sidebar is marked as changed just when the lists differ, so repeated refreshes
            // with the same result do not rebuild it.
            if (weak->sidebar.trash.notebooks != listed) {
                weak->sidebar.trash.notebooks = std::move(listed);
                touch_sidebar(*weak);
            }
            weak->sidebar.trash.loading.release();
            weak->notify();
        };
    });
}

// Lists the trash again on closing the section as well as on opening it.
void toggle_sidebar_trash(Workspace& workspace)
{
    workspace.sidebar.trash.expanded = !workspace.sidebar.trash.expanded;
    touch_sidebar(workspace);
    refresh_sidebar_trash(workspace);
    workspace.notify();
}

void open_trash_preview(Workspace& workspace, QWidget& window, const TrashItem& item, const std::string& title)
{
    TrashPreview preview { title, std::nullopt, item.root, {} };
    // The former path comes from the list already held. If the item is not in it, the preview
    // opens without one.
    if (const auto* items = listed_items(workspace, item.root)) {
        auto found = std::find_if(items->begin(), items->end(), [&](const TrashEntry& e) { return e.id == item.name; });
        if (found != items->end())
            preview.former_path = found->path;
    }
    // A later ask drops this one's answer, as does the window closing.
    auto dropped = std::make_shared<std::atomic<bool>>(false);
    // Storing the new handle replaces the one of an earlier preview, so a slow answer for one item
    // does not appear after another item was chosen.
    workspace.sidebar.trash.preview = PendingTask([dropped] { *dropped = true; });
    workspace.ports().run_trash_preview([open = notebook_opener(workspace), item, preview = std::move(preview),
                                            dropped, weak = QPointer<Workspace>(&workspace),
                                            shown_on = QPointer<QWidget>(&window)]() mutable -> std::function<void()> {
        if (*dropped)
            return {};
        std::optional<std::string> failure;
        // There are three outcomes: an error message, a text to show, or success without a text.
        // In the last case the preview opens with its text left empty.
        if (auto notebook = open_notebook_locked(open, item.root); !notebook) {
            failure = notebook.error().message;
        } else if (auto text = notebook->trash_preview(item.name); !text) {
            failure = text.error().message;
        } else if (*text) {
            preview.text = visible_note(**text);
        }
        return [preview = std::move(preview), failure = std::move(failure), dropped, weak, shown_on] {
            if (!weak || *dropped)
                return;
            weak->sidebar.trash.preview.release();
            // A failure goes to the workspace's error and opens no preview.
            if (failure) {
                weak->error = *failure;
                weak->notify();
                return;
            }
            // The workspace can outlive the window, so the window is checked on its own.
            if (shown_on)
                file_views().show_trash_preview(*shown_on, preview);
        };
    });
}

// A notebook open as a whole is restored through apply_file, like other file operations on the
// session. Any other one, including a folder open for a single document, goes through
// restore_elsewhere.
void restore_sidebar_trash(Workspace& workspace, const TrashItem& item)
{
    with_web_snapshot(workspace, [item](Workspace& w) {
        if (!root_open_whole(w, item.root))
            return restore_elsewhere(w, item);
        if (auto failed = apply_file(w, item.root, FileOperation::Restore { item.name }))
            return fail_and_relist(w, std::move(*failed));
        take_restored(w, item);
        refresh_sidebar_trash(w);
        w.notify();
    });
}

// Purges the given item, or the whole trash of the notebooks in trash_roots when there is none.
// The targets are fixed before the question is asked, so an item trashed while the dialog is open
// is not deleted with them.
void confirm_purge(Workspace& workspace, QWidget& window, const std::optional<TrashItem>& item)
{
    std::vector<TrashItem> targets;
    modal::Question question;
    if (item) {
        targets.push_back(*item);
        question = modal::prompts::purge_item();
    } else {
        const NotebookOpener open = notebook_opener(workspace);
        // Read from the disk here instead of from the sidebar's list, which may be out of date or
        // not loaded yet.
        for (const auto& root : trash_roots(workspace)) {
            auto listed = list_trash(open, root);
            // One unreadable trash stops the whole request, so the user is not asked to delete
            // everything when part of it is unknown.
            if (auto* failed = std::get_if<std::string>(&listed)) {
                workspace.error = std::move(*failed);
                workspace.notify();
                return;
            }
            for (const auto& entry : std::get<std::vector<TrashEntry>>(listed))
                targets.push_back({ root, entry.id });
        }
        if (targets.empty())
            return;
        question = modal::prompts::purge_all();
    }
    QPointer<Workspace> weak(&workspace);
    file_views().confirm(window, question, [weak, targets = std::move(targets)] {
        if (weak)
            purge(*weak, targets);
    });
}

} // namespace tavrik_desktop::workspace::files
