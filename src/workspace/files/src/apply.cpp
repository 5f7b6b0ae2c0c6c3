#include "tavrik_desktop/workspace/files/apply.h"

#include "tavrik_core/relocation.h"
#include "tavrik_notebook/rescan.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/pins/pins.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/task_board/commands.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QPointer>

#include <algorithm>
#include <memory>
#include <set>

namespace tavrik_desktop::workspace::files {

namespace {

constexpr std::string_view RELOCATION_DROPPED = "Przenoszenie zostało przerwane; nic nie zmieniono.";

void fade_trashed(Workspace& workspace, const std::filesystem::path& root, const NotebookPath& trashed,
    const std::vector<std::pair<std::size_t, tavrik_notebook::Entry>>& removed)
{
    using namespace view::paper_dust;
    const Dust dust = Dust::make(Appearing::No, *workspace.ports().dust_clock);
    for (const auto& [index, entry] : removed) {
        Dust row = dust;
        row.specks = entry.path == trashed;
        workspace.paper_dust.push_entry(root, index, entry, row);
    }
    for (std::size_t i = 0; i < workspace.tab_strip.tabs.size(); ++i)
        if (const NotebookPath* path = workspace.tab_strip.tabs[i].path(); path && path->starts_with(trashed))
            workspace.paper_dust.push_tab(root, i, view::paper_dust::Tab { *path }, dust);
}

void close_vanished_tabs(Workspace& workspace)
{
    // Each tab's document is looked up in the tree, not the tree walked:
    // the tabs are few and the tree may be large.
    const tavrik_notebook::Snapshot& tree = workspace.session->snapshot();
    std::erase_if(workspace.tab_strip.tabs, [&](const Tab& tab) {
        const NotebookPath* path = tab.path();
        return path && !tavrik_notebook::lists(tree, *path, tavrik_notebook::EntryKind::Document);
    });
}

} // namespace

std::string relocation_dropped()
{
    return std::string(locale::tr(RELOCATION_DROPPED));
}

std::optional<Relocation> relocation(const FileOperation& operation)
{
    if (const auto* rename = std::get_if<FileOperation::Rename>(&operation.value)) {
        if (!tavrik_notebook::path::validate_name(rename->new_name))
            return std::nullopt;
        auto moved = rename->entry.parent_path().join_name(rename->new_name);
        if (!moved)
            return std::nullopt;
        return Relocation { rename->entry, std::move(*moved) };
    }
    if (const auto* move = std::get_if<FileOperation::Move>(&operation.value)) {
        const auto name = move->entry.name();
        if (!name || !tavrik_notebook::path::validate_name(*name))
            return std::nullopt;
        auto moved = move->destination.join_name(*name);
        if (!moved)
            return std::nullopt;
        return Relocation { move->entry, std::move(*moved) };
    }
    return std::nullopt;
}

std::vector<Relocation> relocated_notes(const tavrik_notebook::Snapshot& tree, const NotebookPath& old_path,
    const NotebookPath& new_path)
{
    std::vector<Relocation> pairs;
    for (const auto& entry : tree.entries) {
        if (entry.is_folder)
            continue;
        if (auto moved = tavrik_core::carried(entry.path, old_path, new_path))
            pairs.emplace_back(entry.path, std::move(*moved));
    }
    return pairs;
}

namespace {

// What apply_file and a committed relocation do after the operation: the
// window brought in line with the new tree.
void line_up(Workspace& workspace, const std::filesystem::path& root, const std::optional<Relocation>& moved,
    const std::vector<Relocation>& pairs, const std::optional<NotebookPath>& trashed,
    const std::vector<std::pair<std::size_t, tavrik_notebook::Entry>>& removed,
    const tavrik_core::OperationReport& report)
{
    if (moved)
        for (Tab& tab : workspace.tab_strip.tabs)
            if (const NotebookPath* path = tab.path())
                if (auto carried_to = tavrik_core::carried(*path, moved->first, moved->second))
                    tab = Tab::document(std::move(*carried_to));
    if (trashed)
        fade_trashed(workspace, root, *trashed, removed);
    close_vanished_tabs(workspace);
    if (moved) {
        // Written only when an order moved along: a flush on the UI thread
        // for nothing otherwise.
        const auto order = workspace.desktop_state.entry_order;
        workspace.desktop_state.relocate_entry_order(root, moved->first, root, moved->second);
        touch_sidebar(workspace);
        if (workspace.desktop_state.entry_order != order)
            write_workspace_state(workspace);
    }
    auto settings = relocate_document_settings(workspace, root, root, pairs);
    if (report.warning)
        workspace.error = *report.warning;
    else if (settings)
        workspace.error = std::move(settings);
    workspace.inspector.selected_task.reset();
    navigation::load_current_note(workspace);
    refresh_tasks(workspace);
    if (trashed)
        workspace.ports().refresh_sidebar_trash(workspace);
    queue_notebook_sync(workspace, root);
    workspace.notify();
}

// The refusals every file operation of the window meets first.
std::optional<std::string> refusal(Workspace& workspace, const std::filesystem::path& root)
{
    if (workspace.file_relocation.pending)
        return relocation_pending();
    if (!can_leave_task(workspace))
        return std::string(LEAVE_TASK_FOR_FILES);
    if (!workspace.session || !same_path(workspace.session->notebook().root(), root))
        return std::string(NOTEBOOK_SWITCHED);
    return std::nullopt;
}

// The end of one relocation, called once: the window takes file operations
// again and the caller learns the outcome. One that is dropped unanswered
// (its snapshot gate gave it up) answers relocation_dropped().
class RelocationEnd {
public:
    RelocationEnd(Workspace& workspace, RelocationDone done) : m_workspace(&workspace), m_done(std::move(done))
    {
        workspace.file_relocation.pending = true;
    }
    RelocationEnd(const RelocationEnd&) = delete;
    RelocationEnd& operator=(const RelocationEnd&) = delete;
    ~RelocationEnd()
    {
        if (!m_answered)
            answer(relocation_dropped());
    }

    void answer(std::optional<std::string> failure)
    {
        if (m_answered)
            return;
        m_answered = true;
        if (!m_workspace)
            return;
        m_workspace->file_relocation.pending = false;
        if (m_done)
            m_done(std::move(failure));
    }

private:
    QPointer<Workspace> m_workspace;
    RelocationDone m_done;
    bool m_answered = false;
};

// After the commit: the other notes' link patches, and those of notes
// written since they were read, on the background executor one at a time
// under the notebook I/O lock; the window refuses file operations until
// they are written.
void write_deferred(Workspace& workspace, const std::shared_ptr<RelocationEnd>& end,
    std::shared_ptr<tavrik_core::DeferredPatches> deferred, std::shared_ptr<const tavrik_notebook::Snapshot> before)
{
    // The tree before the move goes on the executor: freeing a tree of
    // 100,000 entries is a turn of the UI thread of its own.
    if (deferred->patches.empty() && !deferred->pending && deferred->stamps.empty()) {
        workspace.ports().run_relocation([before]() mutable -> std::function<void()> {
            before.reset();
            return {};
        });
        end->answer(std::nullopt);
        return;
    }
    std::set<NotebookPath> patched;
    for (const auto& patch : deferred->patches)
        if (const auto* note = std::get_if<tavrik_core::links::Patch::Document>(&patch.change))
            patched.insert(note->path);
    QPointer<Workspace> weak(&workspace);
    workspace.ports().run_relocation([weak, end, deferred, before, patched = std::move(patched)]() mutable
                                         -> std::function<void()> {
        before.reset();
        auto warning = std::make_shared<std::optional<std::string>>(
            tavrik_core::write_deferred_patches(*deferred, sync::notebook_local_io()));
        return [weak, end, warning, patched] {
            if (!weak)
                return;
            Workspace& w = *weak;
            // The open note, when it was one of them and holds no typing,
            // shows its rewritten links.
            const auto* editor = w.session && w.session->editor() ? &*w.session->editor() : nullptr;
            if (editor && !editor->dirty() && patched.contains(editor->document.path())) {
                tavrik_core::CoreResult<void> reloaded;
                {
                    auto guard = sync::lock_notebook_io();
                    reloaded = w.session->reload_editor();
                }
                if (reloaded)
                    navigation::load_current_note(w);
            }
            if (*warning)
                w.error = **warning;
            end->answer(std::nullopt);
            w.notify();
        };
    });
}

// The commit of a prepared relocation, after the snapshot gate.
void commit_relocation(Workspace& workspace, const std::filesystem::path& root,
    const std::shared_ptr<RelocationEnd>& end, tavrik_core::PreparedRelocation prepared)
{
    // The application's end ran meanwhile: its last saves are written, and
    // nothing moves after them.
    if (finish_done()) {
        end->answer(relocation_dropped());
        return;
    }
    // The checks of the start again: the window went on meanwhile.
    workspace.file_relocation.pending = false;
    std::optional<std::string> refused = refusal(workspace, root);
    workspace.file_relocation.pending = true;
    if (refused) {
        end->answer(std::move(refused));
        return;
    }
    finish_left_note_writes(workspace);
    const Relocation moved { prepared.request.entry, prepared.request.target };
    std::vector<Relocation> pairs = std::move(prepared.moved_documents);
    auto deferred = std::make_shared<tavrik_core::DeferredPatches>();
    prepared.deferred = deferred;
    std::shared_ptr<const tavrik_notebook::Snapshot> before = workspace.session->shared_snapshot();
    // The save, the record and the move go to the executor: on a busy disk
    // their flushes would hold the window. The session stays as it was
    // until the write is taken in; typing meanwhile is kept.
    tavrik_core::CoreResult<tavrik_core::RelocationWrite> started = [&] {
        auto guard = sync::lock_notebook_io();
        return workspace.session->start_relocation(std::move(prepared));
    }();
    if (!started) {
        end->answer(started.error().message());
        return;
    }
    auto write = std::make_shared<tavrik_core::RelocationWrite>(std::move(*started));
    QPointer<Workspace> weak(&workspace);
    workspace.ports().run_relocation([weak, root, end, write, moved, pairs = std::move(pairs),
                                         deferred = std::move(deferred), before = std::move(before),
                                         run = workspace.ports().run_relocation]() mutable -> std::function<void()> {
        {
            auto guard = sync::lock_notebook_io();
            write->run();
        }
        return [weak, root, end, write, moved, pairs = std::move(pairs), deferred = std::move(deferred),
                   before = std::move(before), run = std::move(run)]() mutable {
            if (!weak) {
                // The window is gone, the entry moved: the other notes still
                // get their links, or the record for the next opening.
                if (deferred->notebook)
                    run([deferred]() -> std::function<void()> {
                        (void)tavrik_core::write_deferred_patches(*deferred, sync::notebook_local_io());
                        return {};
                    });
                return;
            }
            Workspace& w = *weak;
            std::optional<tavrik_core::CoreResult<tavrik_core::OperationReport>> finished;
            if (w.session)
                finished = w.session->finish_relocation(*write);
            if (!finished || !*finished) {
                end->answer(finished ? finished->error().message() : std::string(NOTEBOOK_SWITCHED));
                // Moved before the session was switched: the links follow.
                if (deferred->notebook)
                    write_deferred(w, end, std::move(deferred), std::move(before));
                return;
            }
            line_up(w, root, moved, pairs, std::nullopt, {}, **finished);
            // What was typed while the move was on the disk is unsaved; the
            // note's reload above dropped its autosave.
            if (!w.autosave_task && has_unsaved_editor(w))
                schedule_autosave(w);
            write_deferred(w, end, std::move(deferred), std::move(before));
        };
    });
}

// A trash whose saves and flushes go to the executor (start_trash): the
// window refuses other file operations until its end is taken in, and text
// typed into the note meanwhile goes with it into the trash.
std::optional<std::string> trash_file(Workspace& workspace, const std::filesystem::path& root, NotebookPath trashed)
{
    std::vector<std::pair<std::size_t, tavrik_notebook::Entry>> removed;
    const auto& entries = workspace.session->snapshot().entries;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].path.starts_with(trashed))
            removed.emplace_back(i, entries[i]);
    tavrik_core::CoreResult<tavrik_core::RelocationWrite> started = [&] {
        auto guard = sync::lock_notebook_io();
        return workspace.session->start_trash(trashed);
    }();
    if (!started)
        return started.error().message();

    QPointer<Workspace> weak(&workspace);
    auto end = std::make_shared<RelocationEnd>(workspace, [weak](std::optional<std::string> failure) {
        if (!weak || !failure)
            return;
        weak->error = std::move(failure);
        weak->notify();
    });
    auto write = std::make_shared<tavrik_core::RelocationWrite>(std::move(*started));
    workspace.ports().run_relocation([weak, root, end, write, trashed = std::move(trashed),
                                         removed = std::move(removed)]() mutable -> std::function<void()> {
        {
            auto guard = sync::lock_notebook_io();
            write->run();
        }
        return [weak, root, end, write, trashed = std::move(trashed), removed = std::move(removed)] {
            if (!weak)
                return;
            Workspace& w = *weak;
            std::optional<tavrik_core::CoreResult<tavrik_core::OperationReport>> finished;
            if (w.session) {
                // The typing into the trashed note is written into the trash here.
                auto guard = sync::lock_notebook_io();
                finished = w.session->finish_relocation(*write);
            }
            if (!finished || !*finished) {
                end->answer(finished ? finished->error().message() : std::string(NOTEBOOK_SWITCHED));
                return;
            }
            end->answer(std::nullopt);
            line_up(w, root, std::nullopt, {}, trashed, removed, **finished);
            // What was typed into another note while the trash was on the
            // disk is unsaved.
            if (!w.autosave_task && has_unsaved_editor(w))
                schedule_autosave(w);
        };
    });
    return std::nullopt;
}

} // namespace

std::optional<std::string> apply_file(Workspace& workspace, const std::filesystem::path& root,
    FileOperation operation)
{
    if (auto refused = refusal(workspace, root))
        return refused;
    // A note left whose text is still on its way to its file is written
    // before the file is moved or trashed, not after, beside it.
    finish_left_note_writes(workspace);
    if (auto* trash = std::get_if<FileOperation::Trash>(&operation.value))
        return trash_file(workspace, root, std::move(trash->entry));

    const std::optional<Relocation> moved = relocation(operation);
    std::vector<Relocation> pairs;
    if (moved)
        pairs = relocated_notes(workspace.session->snapshot(), moved->first, moved->second);
    tavrik_core::CoreResult<tavrik_core::OperationReport> applied = [&] {
        auto guard = sync::lock_notebook_io();
        return workspace.session->apply(std::move(operation));
    }();
    if (!applied)
        return applied.error().message();
    line_up(workspace, root, moved, pairs, std::nullopt, {}, *applied);
    return std::nullopt;
}

void relocate_file(Workspace& workspace, const std::filesystem::path& root, FileOperation operation,
    RelocationDone done)
{
    const bool relocates = std::holds_alternative<FileOperation::Rename>(operation.value)
        || std::holds_alternative<FileOperation::Move>(operation.value);
    if (!relocates) {
        done(apply_file(workspace, root, std::move(operation)));
        return;
    }
    if (auto refused = refusal(workspace, root)) {
        done(std::move(refused));
        return;
    }
    // The name apply_file's session would refuse only once it has read the
    // notebook's notes.
    if (const auto* rename = std::get_if<FileOperation::Rename>(&operation.value))
        if (auto valid = tavrik_notebook::path::validate_name(rename->new_name); !valid) {
            done(valid.error().message);
            return;
        }
    // The text of a note left is in its file before the notes are read.
    finish_left_note_writes(workspace);
    auto request = workspace.session->begin_relocation(operation);
    if (!request) {
        done(request.error().message());
        return;
    }

    auto end = std::make_shared<RelocationEnd>(workspace, std::move(done));
    QPointer<Workspace> weak(&workspace);
    auto asked = std::make_shared<tavrik_core::RelocationRequest>(std::move(*request));
    workspace.ports().run_relocation([weak, root, end, asked]() -> std::function<void()> {
        auto prepared = std::make_shared<tavrik_core::Result<tavrik_core::PreparedRelocation>>(
            tavrik_core::prepare_relocation(std::move(*asked)));
        return [weak, root, end, prepared] {
            if (!weak)
                return;
            if (!*prepared) {
                end->answer(prepared->error().message);
                return;
            }
            // The editor page's text reaches the session first, so that
            // what was typed while the notes were read is saved and its
            // links are rewritten too.
            with_web_snapshot(*weak, [root, end, prepared](Workspace& w) {
                commit_relocation(w, root, end, std::move(prepared->value()));
            });
        };
    });
}

std::optional<std::string> relocate_document_settings(Workspace& workspace, const std::filesystem::path& old_root,
    const std::filesystem::path& new_root, std::span<const Relocation> pairs)
{
    std::optional<std::string> failure;
    auto relocated = pins::relocate(workspace.pins, workspace.state_file("pinned-notes.json"), old_root, new_root, pairs);
    touch_sidebar(workspace);
    if (!relocated)
        failure = std::string(PINS_UPDATE_FAILED) + relocated.error().message;

    // The board's per-document settings follow their documents; the board is
    // written only when one of them moved.
    const auto& documents = workspace.task_board.documents;
    const bool moves_board = std::any_of(pairs.begin(), pairs.end(),
        [&](const Relocation& pair) { return documents.contains(old_root / pair.first.as_path()); });
    if (moves_board) {
        TaskBoard board = workspace.task_board;
        for (const auto& [from, to] : pairs) {
            auto entry = board.documents.find(old_root / from.as_path());
            if (entry == board.documents.end())
                continue;
            auto filters = std::move(entry->second);
            board.documents.erase(entry);
            board.documents.insert_or_assign(new_root / to.as_path(), std::move(filters));
        }
        auto stored = task_board::store_task_board(workspace, std::move(board));
        if (!stored && !failure)
            failure = stored.error().message;
    }
    return failure;
}

} // namespace tavrik_desktop::workspace::files
