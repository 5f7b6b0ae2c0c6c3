/*
 * Decides what the sidebar shows for each notebook and carries out what the user picks in it. A
 * notebook's tree comes either from the open session or from `sidebar.snapshots`, which a
 * cancellable background job fills; `shown_tree` makes that choice for the lookups. Actions on an
 * entry first wait for a snapshot callback, switch notebooks if the session does not reach the
 * entry, and then check again before acting. Functions that change what is listed raise the
 * sidebar's revision and usually notify the workspace afterwards.
 */
#include "tavrik_desktop/workspace/sidebar.h"

#include "tavrik_core/task_service.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/tabs.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_markdown/task_list.h"

#include <QtCore/QMetaObject>
#include <QtCore/QPointer>

#include <algorithm>
#include <atomic>
#include <set>
#include <utility>

namespace tavrik_desktop::workspace {

namespace {

using tavrik_notebook::Snapshot;

// The bound is exclusive: a width of 999 is narrow, 1000 is not.
bool narrow(const Workspace& workspace) { return workspace.ports().viewport_width() < 1000.0; }

// False without a session, so code that follows a true answer may dereference `workspace.session`.
bool shows_root(const Workspace& workspace, const std::filesystem::path& root)
{
    return workspace.session && same_path(workspace.session->notebook().root(), root);
}

// The open session is on `root` and reaches `path`: the whole notebook, or
// exactly that single document.
bool reaches(const Workspace& workspace, const std::filesystem::path& root, const NotebookPath& path)
{
    if (!shows_root(workspace, root))
        return false;
    const auto& single = workspace.session->single_document();
    return !single || *single == path;
}

// Points at the pointer held in the map, so a caller can either look at the tree or share it. The
// result lasts until `snapshots` is changed. A root stored with a null tree counts as having none.
const std::shared_ptr<const Snapshot>* background_tree(const Workspace& workspace, const std::filesystem::path& root)
{
    auto found = workspace.sidebar.snapshots.find(root);
    if (found == workspace.sidebar.snapshots.end() || !found->second)
        return nullptr;
    return &found->second;
}

// Which of the two trees the sidebar shows for `root` (the session's, a
// background one, or none).
const std::shared_ptr<const Snapshot>* shown_tree(const Workspace& workspace, const std::filesystem::path& root)
{
    if (shows_root(workspace, root)) {
        const auto& session = *workspace.session;
        // Until the walk of its folders ends, the open notebook has no tree.
        if (session.tree_pending())
            return nullptr;
        // A session on a single document prefers the background tree of the same root, which was
        // read from the whole notebook, and falls back to its own tree if none was loaded.
        if (!session.single_document() || workspace.sidebar.snapshots.empty())
            return &session.shared_snapshot();
        if (const auto* background = background_tree(workspace, root))
            return background;
        return &session.shared_snapshot();
    }
    return background_tree(workspace, root);
}

// A folder at the same path does not count as a match.
bool lists_document(const Snapshot& snapshot, const NotebookPath& path)
{
    return std::any_of(snapshot.entries.begin(), snapshot.entries.end(),
        [&](const tavrik_notebook::Entry& entry) { return !entry.is_folder && entry.path == path; });
}

// Compares the name without regard to ASCII case: in "Tasks.MD" the 'T' becomes 'T' - 'A' + 'a' =
// 't', and so on. The length is checked first, so the loop cannot run past the end of the name.
bool named_tasks_md(const NotebookPath& path)
{
    auto name = path.name();
    constexpr std::string_view tasks = "tasks.md";
    if (!name || name->size() != tasks.size())
        return false;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        char c = (*name)[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != tasks[i])
            return false;
    }
    return true;
}

// One notebook's part of a reload.
struct LoadedNotebook {
    std::filesystem::path root;
    std::shared_ptr<const Snapshot> tree;
    std::set<NotebookPath> task_lists;
};

// Reads one notebook through a temporary session that ends with this call; the tree outlives it
// because it is shared. A notebook that cannot be opened gives no value, and the reload goes on
// with the next.
std::optional<LoadedNotebook> load_notebook(const NotebookOpener& open, const std::filesystem::path& root)
{
    // The notebook lock covers just the opening. Reading the documents below happens after it is
    // released, so other openings need not wait for the whole visit.
    auto notebook = open_notebook_locked(open, root);
    if (!notebook)
        return std::nullopt;
    auto session = NotebookSession::from_notebook(std::move(notebook).value());
    if (!session)
        return std::nullopt;
    LoadedNotebook loaded { root, session->shared_snapshot(), {} };
    // A document that cannot be read ends the visit; what it found stays.
    (void)tavrik_core::task_service::visit_documents(*session, [&](const NotebookPath& path, std::string_view text) {
        if (is_task_list_document(path, text))
            loaded.task_lists.insert(path);
    });
    return loaded;
}

// Two overloads, because one error type has its message as a field and the other as a method; the
// callers below can then treat both alike.
std::string message_of(const tavrik_common::Error& error) { return error.message; }
std::string message_of(const tavrik_core::CoreError& error) { return error.message(); }

void show_new_window_failure(Workspace& workspace, const std::string& error)
{
    workspace.error = std::string(locale::tr("Nie można otworzyć dokumentu w nowym oknie.")) + " \u00b7 " + error;
    workspace.notify();
}

} // namespace

// The references point into `desktop_state` and the session, so they must not be kept past a
// change to either. The session's root comes last, and only if no listed notebook is the same
// path.
std::vector<std::reference_wrapper<const std::filesystem::path>> sidebar_roots(const Workspace& workspace)
{
    std::vector<std::reference_wrapper<const std::filesystem::path>> roots;
    roots.reserve(workspace.desktop_state.notebooks.size() + 1);
    for (const auto& notebook : workspace.desktop_state.notebooks)
        roots.emplace_back(notebook.root);
    if (workspace.session) {
        const auto& root = workspace.session->notebook().root();
        if (std::none_of(roots.begin(), roots.end(), [&](const auto& listed) { return same_path(listed.get(), root); }))
            roots.emplace_back(root);
    }
    return roots;
}

// Unlike `sidebar_roots`, a session on a single document does not make its folder count as a
// notebook here.
bool has_sidebar_notebook(const Workspace& workspace, const std::filesystem::path& root)
{
    for (const auto& notebook : workspace.desktop_state.notebooks)
        if (same_path(notebook.root, root))
            return true;
    return workspace.session && !workspace.session->single_document()
        && same_path(workspace.session->notebook().root(), root);
}

// The pointer is borrowed: a reload or a change of session can end the tree's life. Use
// `shared_sidebar_snapshot` to keep it longer.
const Snapshot* sidebar_snapshot(const Workspace& workspace, const std::filesystem::path& root)
{
    const auto* tree = shown_tree(workspace, root);
    return tree ? tree->get() : nullptr;
}

std::shared_ptr<const Snapshot> shared_sidebar_snapshot(const Workspace& workspace, const std::filesystem::path& root)
{
    const auto* tree = shown_tree(workspace, root);
    return tree ? *tree : nullptr;
}

void refresh_sidebar_notebooks(Workspace& workspace)
{
    workspace.ports().refresh_sidebar_trash(workspace);

    std::vector<std::filesystem::path> roots;
    // A notebook open as a whole is left out, since its tree comes from the session. One open for
    // a single document is still loaded, because `shown_tree` prefers that fuller tree.
    const bool whole_open = workspace.session && !workspace.session->single_document();
    for (const auto& notebook : workspace.desktop_state.notebooks)
        if (!(whole_open && same_path(notebook.root, workspace.session->notebook().root())))
            roots.push_back(notebook.root);

    // The earlier reload is dropped before the early return, so its late answer cannot be applied
    // even when there is nothing new to load. In that case the trees already held stay.
    workspace.sidebar.reload.reset();
    if (roots.empty())
        return;

    // Dropping the task marks it cancelled: the job stops between notebooks
    // and its answer, should it still arrive, changes nothing.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    QPointer<Workspace> weak(&workspace);
    workspace.sidebar.reload = PendingTask([cancelled] { *cancelled = true; });
    // The job works on its own copies of the roots and the opener and leaves the workspace alone;
    // only the function it returns touches it.
    workspace.ports().run_in_background([roots = std::move(roots), cancelled, weak,
                                            open = notebook_opener(workspace)]() -> std::function<void()> {
        std::vector<LoadedNotebook> results;
        for (const auto& root : roots) {
            if (*cancelled)
                return {};
            if (auto loaded = load_notebook(open, root))
                results.push_back(std::move(*loaded));
        }
        return [results = std::move(results), cancelled, weak]() {
            // Checked again because the workspace may have gone, or a newer reload started,
            // between the end of the job and this call.
            if (!weak || *cancelled)
                return;
            Workspace& w = *weak;
            // The trees are replaced as a set, so a notebook that failed to load loses its old
            // one. Task list marks are overwritten for the loaded roots and otherwise stay.
            w.sidebar.snapshots.clear();
            for (const auto& loaded : results) {
                w.sidebar.task_list_documents[loaded.root] = loaded.task_lists;
                w.sidebar.snapshots[loaded.root] = loaded.tree;
            }
            w.sidebar.reload.release();
            touch_sidebar(w);
            w.notify();
        };
    });
}

// For the document in the editor the icon follows its current text, unsaved typing included.
// Others rely on the marks left by the last reload that loaded their notebook.
std::string_view document_icon(const Workspace& workspace, const std::filesystem::path& root, const NotebookPath& path)
{
    const auto& session = workspace.session;
    const bool open
        = shows_root(workspace, root) && session->editor() && session->editor()->document.path() == path;
    const auto found = workspace.sidebar.task_list_documents.find(root);
    const bool listed = found != workspace.sidebar.task_list_documents.end() && found->second.count(path);
    return document_icon(path, open ? &session->editor()->text : nullptr, listed);
}

// A null `open_text` means the document is not open. When there is text it outweighs `listed`: a
// listed "plan.md" whose task list was just deleted gets "file", while "tasks.md" keeps
// "list-checks" by its name.
std::string_view document_icon(const NotebookPath& path, const std::string* open_text, bool listed)
{
    if (path.is_canvas())
        return "table";
    const bool task_list = open_text ? is_task_list_document(path, *open_text) : listed || named_tasks_md(path);
    return task_list ? "list-checks" : "file";
}

// Marks the sidebar's content as changed. It does not notify, so callers do that themselves once
// their change is complete.
void touch_sidebar(Workspace& workspace)
{
    ++workspace.sidebar.revision;
}

void toggle_folder(Workspace& workspace, const std::filesystem::path& root, const NotebookPath& folder)
{
    // `erase` returns 0 when the folder was not folded, and that is the case in which it gets
    // folded. The first toggle in a notebook also creates its set.
    auto& folded = workspace.sidebar.collapsed_folders[root];
    if (!folded.erase(folder))
        folded.insert(folder);
    touch_sidebar(workspace);
    workspace.notify();
}

void toggle_pinned_group(Workspace& workspace)
{
    workspace.sidebar.pinned_collapsed = !workspace.sidebar.pinned_collapsed;
    touch_sidebar(workspace);
    workspace.notify();
}

void toggle_notebook(Workspace& workspace, const std::filesystem::path& root)
{
    auto& expanded = workspace.sidebar.expanded_notebooks;
    // Searched with `same_path` rather than by key, so a root written in another way collapses the
    // existing entry instead of adding a second one.
    auto found = std::find_if(expanded.begin(), expanded.end(),
        [&](const std::filesystem::path& listed) { return same_path(listed, root); });
    if (found != expanded.end())
        expanded.erase(found);
    else
        expanded.insert(root);
    touch_sidebar(workspace);
    workspace.notify();
}

// Notifies without raising the sidebar's revision, unlike the other toggles.
void toggle_global_filters(Workspace& workspace)
{
    workspace.sidebar.filters_collapsed = !workspace.sidebar.filters_collapsed;
    workspace.notify();
}

void set_note_pinned(Workspace& workspace, const std::filesystem::path& root, const NotebookPath& path, bool pinned)
{
    // Pinning needs the document to be in the shown tree, so it does nothing while the tree is
    // still pending. Unpinning skips the check, so a pin whose document is gone can still be
    // removed.
    if (pinned) {
        const Snapshot* tree = sidebar_snapshot(workspace, root);
        if (!tree || !lists_document(*tree, path))
            return;
    }
    auto changed = pins::set(workspace.pins, workspace.state_file("pinned-notes.json"), root, path,
        pinned ? pins::PinState::Pinned : pins::PinState::Unpinned);
    touch_sidebar(workspace);
    // A successful save also clears whatever error was shown before.
    if (changed)
        workspace.error.reset();
    else
        workspace.error = std::string(PIN_SAVE_FAILED) + changed.error().message;
    workspace.notify();
}

void reload_pins(Workspace& workspace)
{
    auto file = workspace.state_file("pinned-notes.json");
    if (!file)
        return;
    auto loaded = pins::load(*file);
    if (loaded) {
        // Equal pins are not assigned, so rereading an unchanged file does not raise the revision.
        // Nothing here notifies; that is left to the caller.
        if (workspace.pins != loaded.value()) {
            workspace.pins = std::move(loaded).value();
            touch_sidebar(workspace);
        }
        return;
    }
    // The pins in memory stay as they are after a failed read, and an error already shown is not
    // overwritten.
    if (!workspace.error || workspace.error->empty())
        workspace.error = std::string(locale::tr("Nie można odczytać przypiętych dokumentów")) + ": "
            + loaded.error().message;
}

void with_sidebar_entry(Workspace& workspace, const std::filesystem::path& root, const NotebookPath& path,
    std::function<void(Workspace&)> action)
{
    // The arguments are captured by value because the callback may run after this function has
    // returned. Whether the entry is reached is asked inside it, as the session can change in the
    // meantime.
    with_web_snapshot(workspace, [root, path, action = std::move(action)](Workspace& w) {
        if (!reaches(w, root, path))
            navigation::switch_notebook_now(w, root);
        // A refused or failed switch has said so itself.
        if (reaches(w, root, path))
            action(w);
    });
}

void open_sidebar_note(Workspace& workspace, const std::filesystem::path& root, const NotebookPath& path)
{
    auto open_note = [path](Workspace& w) { activate_picked_tab(w, Tab::document(path)); };
    // A note of the open notebook is a plain switch: it need not wait for
    // the page to hand back the text of the note left.
    if (reaches(workspace, root, path)) {
        // The session may have moved to another notebook by the time this runs, hence the second
        // check and the possible switch inside.
        with_switch_snapshot(workspace, [root, path, open_note](Workspace& w) {
            if (!reaches(w, root, path))
                navigation::switch_notebook_now(w, root);
            if (reaches(w, root, path))
                open_note(w);
        });
        return;
    }
    with_sidebar_entry(workspace, root, path, open_note);
}

void reveal_sidebar_folder(Workspace& workspace, const std::filesystem::path& root, const NotebookPath& folder)
{
    with_sidebar_entry(workspace, root, folder, [root, folder](Workspace& w) {
        w.sidebar.visible = true;
        w.sidebar.expanded_notebooks.insert(root);
        // Every folder on the way up has to be unfolded for the target to show: for a/b/c the loop
        // erases a/b/c, a/b and a, then stops at the root. Erasing one that is not folded does
        // nothing.
        if (auto folded = w.sidebar.collapsed_folders.find(root); folded != w.sidebar.collapsed_folders.end())
            for (NotebookPath unfold = folder; !unfold.is_root(); unfold = unfold.parent_path())
                folded->second.erase(unfold);
        touch_sidebar(w);
        w.notify();
    });
}

void show_task_in_document(Workspace& workspace, const TaskReference& task)
{
    // The task is copied into the callback, so the caller's reference need not outlive this call.
    // It is selected only once its document's tab is active; otherwise the selection would apply
    // to another document.
    with_sidebar_entry(workspace, task.root, task.document, [task](Workspace& w) {
        if (activate_tab_now(w, Tab::document(task.document)))
            select_task(w, task);
    });
}

void open_document_filter(Workspace& workspace, const std::filesystem::path& root, const NotebookPath& document,
    std::optional<std::string> view)
{
    with_sidebar_entry(workspace, root, document, [document, view = std::move(view)](Workspace& w) {
        // Leaving the current task is asked about first; a refusal stops before any tab is
        // changed.
        if (!can_leave_task(w) || !activate_tab_now(w, Tab::document(document)))
            return;
        // The filter is selected by full path, built from the root of the session now open, which
        // the switch may have just replaced.
        w.ports().select_task_filter(w, w.session->notebook().root() / document.as_path(), view);
        // On a narrow window the sidebar is hidden after the choice, leaving the width to the
        // document.
        if (narrow(w))
            w.sidebar.visible = false;
        w.notify();
    });
}

// Works in three steps: save the note if it is being edited here, open a separate session on it,
// then queue the opening of the window. A failure at any step leaves the new window unopened.
void open_note_in_new_window(Workspace& workspace, const std::filesystem::path& root, const NotebookPath& path)
{
    with_web_snapshot(workspace, [root, path](Workspace& w) {
        bool limited = false;
        if (shows_root(w, root)) {
            const auto& session = *w.session;
            // A session limited to this very file passes the limit on, so the new window does not
            // gain the rest of the notebook.
            limited = session.single_document() && *session.single_document() == path;
            const auto& editor = session.editor();
            // The new session reads the file from disk, so unsaved text must be written first or
            // the new window would show the older version. `save` is reached only for this note
            // and only when it is dirty.
            if (editor && editor->document.path() == path && editor->dirty() && !save(w)) {
                if (w.save_conflict)
                    w.ports().open_conflict();
                return;
            }
        }

        std::optional<NotebookSession> opened;
        if (limited) {
            auto file = NotebookSession::open_file(root / path.as_path());
            if (!file)
                return show_new_window_failure(w, message_of(file.error()));
            opened.emplace(std::move(file).value());
        } else {
            auto notebook = open_notebook_locked(notebook_opener(w), root);
            if (!notebook)
                return show_new_window_failure(w, message_of(notebook.error()));
            // The new window walks the notebook's folders itself.
            auto whole = NotebookSession::from_notebook(std::move(notebook).value(), tavrik_core::FirstScan::Later);
            if (!whole)
                return show_new_window_failure(w, message_of(whole.error()));
            opened.emplace(std::move(whole).value());
        }
        // A fresh session has nothing to save: navigating only reads.
        if (auto moved = opened->navigate(Selection::Document { path }); !moved)
            return show_new_window_failure(w, message_of(moved.error()));

        // Held by a shared pointer so that copying the queued lambda copies just the pointer. If
        // the lambda is never run, the session is freed along with it.
        auto session = std::make_shared<NotebookSession>(std::move(*opened));
        // The display is asked for now, not when the queued call runs.
        auto display = w.ports().window_display();
        const bool no_state_files = !w.preferences_path;
        QPointer<Workspace> weak(&w);
        // The window opens once the current update is over.
        QMetaObject::invokeMethod(
            &w,
            [weak, session, display, no_state_files] {
                // The call is queued, so the workspace may be destroyed before its turn.
                if (!weak)
                    return;
                // Moving the session out leaves `*session` spent, which is fine for a lambda that
                // runs once. A value in `failed` is the error text, reported in the window the
                // request came from.
                auto failed = weak->ports().open_workspace_window(
                    WindowTarget { WindowTarget::Note { std::move(*session), display } }, no_state_files);
                if (failed)
                    show_new_window_failure(*weak, *failed);
            },
            Qt::QueuedConnection);
    });
}

bool is_task_list_document(const NotebookPath& path, std::string_view text)
{
    return tavrik_markdown::task_list::is_task_list(text) || named_tasks_md(path);
}

// Returned by value, so a background job can carry the opener with it and need not go back to the
// workspace.
NotebookOpener notebook_opener(const Workspace& workspace)
{
    if (const auto& installed = workspace.wiring().notebook_opener)
        return installed;
    return [](const std::filesystem::path& folder) { return tavrik_notebook::Notebook::open(folder); };
}

tavrik_notebook::Result<tavrik_notebook::Notebook> open_notebook_locked(
    const NotebookOpener& open, const std::filesystem::path& folder)
{
    // Held until the function returns, so the notebook is fully opened before another holder of
    // this lock proceeds. The window code and the reload job both open notebooks through here.
    auto guard = sync::lock_notebook_io();
    return open(folder);
}

} // namespace tavrik_desktop::workspace
