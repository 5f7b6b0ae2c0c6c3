#include "tavrik_desktop/workspace/navigation/navigation.h"

#include "tavrik_core/interrupted.h"
#include "tavrik_core/task_service.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/tabs.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_notebook/fs_ops.h"
#include "tavrik_desktop/workspace/titles.h"

#include <QtCore/QPointer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <utility>

namespace tavrik_desktop::workspace::navigation {

using namespace std::chrono_literals;

namespace {

// The error lines of a recovery draft offered, and of folders a scan could
// not read (the placeholder is their paths).
constexpr std::string_view DRAFT_OFFERED = "Ta notatka ma niezapisany tekst z poprzedniej sesji.";
constexpr std::string_view FOLDERS_UNREADABLE = "Nie można odczytać folderów: {}";
// A note whose file cannot be written opens read-only; the placeholder is
// its path.
constexpr std::string_view NOTE_READ_ONLY = "Nie można zapisywać pliku {}: notatka jest tylko do odczytu.";

} // namespace

namespace {

// Whether the session's editor holds text its document does not.
bool editor_dirty(const Workspace& workspace)
{
    return workspace.session && workspace.session->editor() && workspace.session->editor()->dirty();
}

bool is_conflict(const tavrik_core::CoreError& error)
{
    const auto* save = error.save();
    return save && save->kind() == tavrik_storage::SaveError::Kind::Conflict;
}

bool holds_document(const tavrik_notebook::Snapshot& snapshot, const NotebookPath& path)
{
    return std::any_of(snapshot.entries.begin(), snapshot.entries.end(),
        [&](const tavrik_notebook::Entry& entry) { return !entry.is_folder && entry.path == path; });
}

// A saved document path that still names a document of the open tree.
std::optional<NotebookPath> saved_document(const tavrik_notebook::Snapshot& snapshot, const NotebookPath& saved)
{
    if (saved.is_root() || !holds_document(snapshot, saved))
        return std::nullopt;
    return saved;
}

bool wide_enough(const Workspace& workspace) { return workspace.ports().viewport_width() >= 1000.0; }

} // namespace

void navigate(Workspace& workspace, const Selection& selection)
{
    if (!workspace.session)
        return;
    if (workspace.session->selection() == selection)
        return;
    if (!can_leave_task(workspace))
        return;
    std::optional<std::filesystem::path> dirty_root;
    if (editor_dirty(workspace))
        dirty_root = workspace.session->notebook().root();
    // A note left whose write is still on its way is read once that write
    // is done, so that it opens with the text the page handed back.
    if (const NotebookPath* document = selection.document())
        finish_left_note_writes(workspace, workspace.session->notebook().root(), *document);
    tavrik_core::CoreResult<void> moved;
    std::optional<tavrik_core::SavedNote> left;
    std::optional<tavrik_core::UnsavedNote> unsaved;
    // A switch that writes nothing here takes no writers' lock: a long
    // writer holding it (the task commit of a 1 MB note left just before)
    // held the window for a second. A file that cannot be written, or a
    // conflict still open, keeps the user in the note with its text: it is
    // saved here, and its failure said now.
    tavrik_core::CoreResult<bool> moved_here = false;
    if (!workspace.save_conflict && !document_read_only(workspace))
        moved_here = workspace.session->navigate_leaving_unsaved(selection, left, unsaved);
    if (!moved_here) {
        moved = std::move(moved_here).error();
    } else if (*moved_here) {
        moved = {};
    } else {
        auto guard = sync::lock_notebook_io();
        // The note left has its tasks committed as a save commits them, off
        // the UI thread: a long note's tasks, and the sweep that reads every
        // task file, held the window for seconds.
        moved = workspace.session->navigate(selection, left);
    }
    if (left)
        commit_left_note_tasks(workspace, std::move(*left));
    if (unsaved) {
        // Its write, not the switch, queues the notebook's sync.
        dirty_root.reset();
        save_unsaved_note_left(workspace, std::move(*unsaved));
    }
    if (moved) {
        workspace.error.reset();
        workspace.save_conflict = false;
        workspace.inspector.selected_task.reset();
        workspace.filter_form.reset();
        workspace.focus_handle = 1;
        workspace.ports().focus_workspace();
        if (workspace.session->editor())
            load_current_note(workspace);
        else
            refresh_tasks(workspace);
        if (dirty_root)
            queue_notebook_sync(workspace, *dirty_root);
        // The page starts on the new note while the window redraws.
        if (const auto sync_page = workspace.wiring().sync_page)
            sync_page(workspace);
    } else {
        workspace.save_conflict = is_conflict(moved.error());
        workspace.error = moved.error().message();
        if (workspace.save_conflict) {
            workspace.ports().open_conflict();
        } else if (moved.error().save() && editor_dirty(workspace)) {
            // The note's text cannot be saved: the user decides what
            // becomes of it, or they could never leave this note.
            workspace.notify();
            ask_about_unsaved(workspace, false, [selection](Workspace& w) { navigate(w, selection); });
            return;
        }
    }
    workspace.notify();
}

void navigate_from_ui(Workspace& workspace, const Selection& selection)
{
    with_web_snapshot(workspace, [selection](Workspace& w) { navigate(w, selection); });
}

void load_current_note(Workspace& workspace)
{
    if (!workspace.session || !workspace.session->editor())
        return;
    const auto& editor = *workspace.session->editor();
    const NotebookPath path = editor.document.path();
    auto collapsed = workspace.sidebar.collapsed_folders.find(workspace.session->notebook().root());
    if (collapsed != workspace.sidebar.collapsed_folders.end()) {
        bool unfolded = false;
        for (NotebookPath folder = path.parent_path(); !folder.is_root(); folder = folder.parent_path())
            unfolded = collapsed->second.erase(folder) || unfolded;
        if (unfolded)
            touch_sidebar(workspace);
    }
    workspace.autosave_task.reset();
    if (path.is_markdown() && !is_task_list_document(path, editor.text))
        workspace.replace_markdown_editor(editor.text);
    if (workspace.note_window)
        workspace.ports().set_window_title(qt(note_title(path)));
    remember_tab(workspace, Tab::document(path));
    refresh_document_tasks(workspace);
    finish_task_editing_ahead(workspace);

    if (path.is_markdown() && document_read_only(workspace)) {
        std::string text(locale::tr(NOTE_READ_ONLY));
        text.replace(text.find("{}"), 2, path.as_path().string());
        workspace.error = std::move(text);
    }
    // An editor with unsaved text already holds what a draft could offer.
    workspace.recovery_offer.reset();
    if (!editor.dirty()) {
        if (auto draft = workspace.session->leftover_draft(); draft && *draft) {
            workspace.recovery_offer = std::move(**draft);
            workspace.error = std::string(locale::tr(DRAFT_OFFERED));
        }
    }
}

void restore_recovery_draft(Workspace& workspace)
{
    if (!workspace.recovery_offer || !workspace.session || !workspace.session->editor())
        return;
    std::string text = std::move(*workspace.recovery_offer);
    workspace.recovery_offer.reset();
    workspace.error.reset();
    workspace.session->update_editor_text(std::move(text));
    const auto& editor = *workspace.session->editor();
    if (!is_task_list_document(editor.document.path(), editor.text)) {
        workspace.replace_markdown_editor(editor.text);
        // The button goes with the offer: the keyboard goes to the note,
        // where the text taken back ends, rather than to the next button;
        // to the page or the plain editor, whichever shows the note.
        if (editor.document.path().is_markdown()) {
            workspace.pages.pending_focus = std::pair(workspace.session->notebook().root(), editor.document.path());
            workspace.pages.pending_caret = EditorPages::Caret::AtChange;
        }
    }
    refresh_document_tasks(workspace);
    schedule_autosave(workspace);
    workspace.notify();
}

void show_unreadable_folders(Workspace& workspace)
{
    if (workspace.error || !workspace.session)
        return;
    const auto& unreadable = workspace.session->snapshot().unreadable;
    if (unreadable.empty())
        return;
    std::string paths;
    for (const auto& folder : unreadable)
        paths += (paths.empty() ? "" : ", ") + folder.as_path().string();
    std::string text(locale::tr(FOLDERS_UNREADABLE));
    text.replace(text.find("{}"), 2, paths);
    workspace.error = std::move(text);
}

bool open(Workspace& workspace, const std::filesystem::path& path)
{
    std::error_code failed;
    const bool file = std::filesystem::is_regular_file(path, failed);
    std::optional<std::string> error;
    // The notes left are written, and their answers taken in, while the
    // session is still theirs.
    finish_left_note_writes(workspace);
    {
        auto guard = sync::lock_notebook_io();
        // A folder's tree is walked once the window has the session.
        constexpr auto later = tavrik_core::FirstScan::Later;
        if (!workspace.session) {
            auto opened = file ? NotebookSession::open_file(path) : NotebookSession::open(path, later);
            if (opened)
                workspace.session.emplace(std::move(opened).value());
            else
                error = opened.error().message;
        } else {
            auto switched = file ? workspace.session->switch_file(path) : workspace.session->switch_notebook(path, later);
            if (!switched)
                error = switched.error().message();
        }
    }
    workspace.error = error;
    if (error)
        return false;
    reset_after_open(workspace);
    return true;
}

namespace {

// Runs the steps that waited for the open notebook's tree, until one of them
// opens another notebook.
void run_waiting_steps(Workspace& workspace)
{
    auto steps = std::exchange(workspace.notebook_walk.then, {});
    const auto generation = workspace.notebook_walk.generation;
    for (auto& step : steps) {
        if (workspace.notebook_walk.generation != generation)
            return;
        step(workspace);
    }
}

void finish_walk(Workspace& workspace, tavrik_notebook::Result<tavrik_notebook::Snapshot> fresh)
{
    auto& session = *workspace.session;
    // A save or a file operation that rescanned meanwhile gave a newer tree.
    if (session.tree_pending()) {
        if (!fresh) {
            workspace.error = fresh.error().message;
            workspace.notify();
            return;
        }
        session.take_first_tree(std::move(*fresh));
    }
    run_waiting_steps(workspace);
    workspace.notify();
}

// Walks the open notebook's folders off the UI thread; the newest walk of
// the notebook still open gives the session its tree.
void walk(Workspace& workspace)
{
    auto& state = workspace.notebook_walk;
    ++state.generation;
    const auto scope = tavrik_core::task_service::listing_scope(*workspace.session);
    auto dropped = std::make_shared<std::atomic<bool>>(false);
    state.running = PendingTask([dropped] { *dropped = true; });
    QPointer<Workspace> weak(&workspace);
    workspace.ports().run_walk([scope, dropped, weak, generation = state.generation]() -> std::function<void()> {
        if (*dropped)
            return {};
        if (!scope.single_document) {
            // A file operation a kill cut short is finished or undone before
            // the tree is read, so that the tree shows its outcome.
            auto guard = sync::lock_notebook_io();
            tavrik_core::finish_interrupted(scope.notebook, tavrik_notebook::fs_ops::now_ns());
        }
        auto fresh = std::make_shared<tavrik_notebook::Result<tavrik_notebook::Snapshot>>(
            tavrik_core::scan_tree(scope.notebook, scope.single_document));
        return [weak, dropped, generation, fresh] {
            if (!weak || *dropped || weak->notebook_walk.generation != generation || !weak->session)
                return;
            weak->notebook_walk.running.release();
            finish_walk(*weak, std::move(*fresh));
        };
    });
}

} // namespace

void after_tree(Workspace& workspace, std::function<void(Workspace&)> step)
{
    if (!workspace.session)
        return;
    if (!workspace.session->tree_pending() && !walking(workspace)) {
        step(workspace);
        return;
    }
    workspace.notebook_walk.then.push_back(std::move(step));
}

bool walking(const Workspace& workspace) { return bool(workspace.notebook_walk.running); }

void reset_after_open(Workspace& workspace)
{
    // A refresh or a walk of the notebook left behind has nothing to give
    // this one, nor have the steps waiting for its tree.
    ++workspace.notebook_refresh.generation;
    workspace.notebook_refresh.running.reset();
    ++workspace.notebook_walk.generation;
    workspace.notebook_walk.running.reset();
    workspace.notebook_walk.then.clear();
    if (workspace.session && workspace.session->tree_pending())
        walk(workspace);
    workspace.save_conflict = false;
    workspace.filter_form.reset();
    if (workspace.session) {
        auto& session = *workspace.session;
        const auto& root = session.notebook().root();
        session.set_merge_on_save(workspace.preferences.auto_merge);
        session.set_writable(workspace.sync_config.writable(root));
        if (workspace.sidebar.expanded_notebooks.insert(root).second)
            touch_sidebar(workspace);
    }
    workspace.setup_input.reset();
    workspace.inspector.selected_task.reset();
    workspace.tab_strip.section = Section::Tasks;
    workspace.search.results.clear();
    workspace.search.more = 0;
    workspace.search.task.reset();
    workspace.tab_strip.tabs.clear();
    workspace.autosave_task.reset();
    workspace.pages.mode = workspace.preferences.editor_mode;
    refresh_tasks(workspace);
    reload_pins(workspace);
}

void restore_open_workspace(Workspace& workspace)
{
    if (!workspace.session)
        return;
    const auto& session = *workspace.session;
    if (session.single_document()) {
        load_current_note(workspace);
        return;
    }
    // Tabs opened while the tree was walked come after the restored ones.
    std::vector<Tab> opened = std::move(workspace.tab_strip.tabs);
    workspace.tab_strip.tabs.clear();
    auto keep_opened = [&] {
        for (auto& tab : opened)
            if (std::find(workspace.tab_strip.tabs.begin(), workspace.tab_strip.tabs.end(), tab) == workspace.tab_strip.tabs.end())
                workspace.tab_strip.tabs.push_back(std::move(tab));
    };
    const auto& root = session.notebook().root();
    const auto& notebooks = workspace.desktop_state.notebooks;
    auto record = std::find_if(notebooks.begin(), notebooks.end(),
        [&](const NotebookState& notebook) { return same_path(notebook.root, root); });
    if (record == notebooks.end()) {
        remember_tab(workspace, Tab(workspace.tab_strip.section));
        keep_opened();
        return;
    }
    // Copies: activation below may touch the desktop state.
    const NotebookState saved = *record;
    for (const auto& tab : saved.tabs) {
        if (const auto* section = std::get_if<SavedTab::Section>(&tab.value)) {
            workspace.tab_strip.tabs.emplace_back(section->section);
        } else if (auto path = saved_document(session.snapshot(), *tab.document_path())) {
            Tab restored = Tab::document(std::move(*path));
            if (std::find(workspace.tab_strip.tabs.begin(), workspace.tab_strip.tabs.end(), restored) == workspace.tab_strip.tabs.end())
                workspace.tab_strip.tabs.push_back(std::move(restored));
        }
    }
    keep_opened();
    // A document opened meanwhile is what the user looks at now.
    if (session.selection().document())
        return;
    std::optional<NotebookPath> active;
    if (saved.active)
        active = saved_document(session.snapshot(), *saved.active);
    if (active)
        activate_tab_now(workspace, Tab::document(std::move(*active)));
    else
        activate_tab_now(workspace, Tab(saved.section));
}

void switch_notebook_now(Workspace& workspace, const std::filesystem::path& path)
{
    if (!can_leave_task(workspace))
        return;
    if (workspace.session) {
        const auto& session = *workspace.session;
        const auto& root = session.notebook().root();
        const bool shown = session.single_document() ? same_path(root / session.single_document()->as_path(), path)
                                                     : same_path(root, path);
        if (shown)
            return;
    }
    const bool first_open = !workspace.session;
    std::optional<std::filesystem::path> outgoing;
    if (editor_dirty(workspace))
        outgoing = workspace.session->notebook().root();
    remember_workspace(workspace);
    if (open(workspace, path)) {
        if (first_open)
            workspace.sidebar.visible = workspace.preferences.show_sidebar && wide_enough(workspace);
        after_tree(workspace, [](Workspace& w) {
            restore_open_workspace(w);
            show_unreadable_folders(w);
            remember_workspace(w);
        });
        refresh_sidebar_notebooks(workspace);
        if (outgoing)
            queue_notebook_sync(workspace, *outgoing);
        if (workspace.session && !workspace.session->single_document())
            queue_notebook_sync(workspace, workspace.session->notebook().root());
    }
    workspace.notify();
}

void switch_notebook(Workspace& workspace, const std::filesystem::path& path)
{
    with_web_snapshot(workspace, [path](Workspace& w) { switch_notebook_now(w, path); });
}

void follow_reread_note(Workspace& workspace)
{
    if (!workspace.session || !workspace.session->editor() || !workspace.pages.markdown)
        return;
    const auto& editor = *workspace.session->editor();
    if (!is_task_list_document(editor.document.path(), editor.text)
        && workspace.pages.markdown->text().toStdString() != editor.text) {
        workspace.autosave_task.reset();
        workspace.replace_markdown_editor(editor.text);
    }
}

namespace {

// What a refresh's rescan gives: the tree, and the open document read again.
struct Rescanned {
    tavrik_notebook::Result<tavrik_notebook::Snapshot> tree;
    tavrik_core::DocumentReread reread;
};

// The open document's read of a rescan: its path and the bytes its editor
// held when the rescan began, read on the worker. Without an editor, a path
// no document has (the root), so that a document opened meanwhile, read
// then, stays as it is.
tavrik_core::DocumentReread reread_to_make(const NotebookSession& session)
{
    if (const auto& editor = session.editor())
        return { editor->document.path(), editor->document.bytes(),
            tavrik_common::Error { tavrik_common::ErrorKind::NotFound, "not read" } };
    return { NotebookPath {}, {}, tavrik_common::Error { tavrik_common::ErrorKind::NotFound, "no document" } };
}

// The refresh's steps once its tree is in.
void finish_refresh(Workspace& workspace, Rescanned fresh, const std::optional<std::filesystem::path>& dirty_root)
{
    auto& session = *workspace.session;
    tavrik_core::CoreResult<void> refreshed;
    if (!fresh.tree) {
        refreshed = tavrik_core::CoreError(std::move(fresh.tree).error());
    } else {
        auto guard = sync::lock_notebook_io();
        refreshed = session.refresh_with(std::move(*fresh.tree), std::move(fresh.reread));
    }
    if (refreshed) {
        workspace.error.reset();
        // A draft still offered keeps its line, whose button takes it.
        if (workspace.recovery_offer)
            workspace.error = std::string(locale::tr(DRAFT_OFFERED));
        workspace.inspector.selected_task.reset();
        follow_reread_note(workspace);
        refresh_tasks(workspace);
        reload_pins(workspace);
        refresh_sidebar_notebooks(workspace);
        if (dirty_root)
            queue_notebook_sync(workspace, *dirty_root);
        show_unreadable_folders(workspace);
    } else {
        workspace.error = refreshed.error().message();
    }
    workspace.notify();
}

// Rescans the open notebook off the UI thread and finishes the refresh
// with that tree.
void rescan(Workspace& workspace, std::optional<std::filesystem::path> dirty_root)
{
    auto& state = workspace.notebook_refresh;
    ++state.generation;
    const auto& session = *workspace.session;
    const auto scope = tavrik_core::task_service::listing_scope(session);
    // The tree the scan replaces: another operation that rescans meanwhile
    // (a file operation) makes this scan older than the session's tree.
    const tavrik_notebook::Snapshot* replaced = session.shared_snapshot().get();
    auto dropped = std::make_shared<std::atomic<bool>>(false);
    state.running = PendingTask([dropped] { *dropped = true; });
    QPointer<Workspace> weak(&workspace);
    auto fresh = std::make_shared<Rescanned>(
        Rescanned { tavrik_notebook::Snapshot {}, reread_to_make(session) });
    workspace.ports().run_listing([scope, dropped, weak, generation = state.generation, replaced, dirty_root,
                                      fresh]() -> std::function<void()> {
        if (*dropped)
            return {};
        fresh->tree = tavrik_core::scan_tree(scope.notebook, scope.single_document);
        // The open document is read after the scan, so that what it reads
        // is no older than the tree.
        if (!fresh->reread.path.is_root())
            fresh->reread.read = tavrik_storage::OpenDocument::read(scope.notebook, fresh->reread.path);
        return [weak, generation, scope, replaced, fresh, dirty_root] {
            if (!weak || weak->notebook_refresh.generation != generation || !weak->session)
                return;
            Workspace& w = *weak;
            const auto& session = *w.session;
            if (!same_path(session.notebook().root(), scope.notebook.root())
                || session.single_document() != scope.single_document)
                return;
            w.notebook_refresh.running.release();
            if (session.shared_snapshot().get() != replaced) {
                rescan(w, dirty_root);
                return;
            }
            finish_refresh(w, std::move(*fresh), dirty_root);
        };
    });
}

} // namespace

void refresh_notebook_now(Workspace& workspace)
{
    if (!can_leave_task(workspace) || !workspace.session)
        return;
    auto& session = *workspace.session;
    const auto root = session.notebook().root();
    std::optional<std::filesystem::path> dirty_root;
    if (editor_dirty(workspace)) {
        dirty_root = root;
        // A synchronised canvas is rebased on the disk version by the save.
        if (session.editor()->document.path().is_canvas() && workspace.sync_config.binds(root) && !save(workspace)) {
            if (workspace.save_conflict)
                workspace.ports().open_conflict();
            return;
        }
    }
    // The unsaved text goes to disk before the scan, as the refresh's own
    // first step; a failed save is the refresh's failure.
    if (editor_dirty(workspace)) {
        auto saved = [&] {
            auto guard = sync::lock_notebook_io();
            return session.save_editor();
        }();
        if (!saved) {
            workspace.error = saved.error().message();
            workspace.notify();
            return;
        }
    }
    // A notebook whose folders are still walked gets its tree from that walk;
    // one whose walk failed is walked again.
    if (session.tree_pending()) {
        if (!walking(workspace)) {
            workspace.error.reset();
            walk(workspace);
        }
        if (dirty_root)
            queue_notebook_sync(workspace, *dirty_root);
        workspace.notify();
        return;
    }
    rescan(workspace, dirty_root);
}

bool refreshing(const Workspace& workspace) { return bool(workspace.notebook_refresh.running); }

void refresh_notebook(Workspace& workspace)
{
    show_refresh_feedback(workspace);
    workspace.notify();
    with_web_snapshot(workspace, [](Workspace& w) { refresh_notebook_now(w); });
}

void show_refresh_feedback(Workspace& workspace)
{
    QPointer<Workspace> weak(&workspace);
    workspace.refresh_feedback = workspace.ports().after(1000ms, [weak] {
        if (!weak)
            return;
        weak->refresh_feedback.release();
        weak->notify();
    });
    workspace.notify();
}

} // namespace tavrik_desktop::workspace::navigation
