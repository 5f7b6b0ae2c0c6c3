#include "tavrik_desktop/workspace/files/moves.h"

#include "tavrik_core/relocation.h"
#include "tavrik_core/transfer.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/files/apply.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/setup/path_picker.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/tabs.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_storage/merge.h"

#include <QtCore/QPointer>

#include <algorithm>
#include <set>
#include <system_error>

namespace tavrik_desktop::workspace::files {

namespace {

namespace fs = std::filesystem;

// The refusals, translated where they are shown.
constexpr std::string_view READ_ONLY_TARGET = "Ten zeszyt jest tylko do odczytu.";
constexpr std::string_view OPEN_BOTH_NOTEBOOKS = "Otwórz oba zeszyty, aby przenieść dokument.";
constexpr std::string_view SAVE_BEFORE_MOVING = "Zapisz zmiany przed przeniesieniem dokumentu.";

bool open_whole(const Workspace& workspace, const fs::path& root)
{
    return workspace.session && !workspace.session->single_document()
        && same_path(workspace.session->notebook().root(), root);
}

// A failed check counts as existing: only what surely left the source is
// carried along.
bool still_there(const fs::path& path)
{
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (error)
        return error != std::errc::no_such_file_or_directory;
    return status.type() != fs::file_type::not_found;
}

// `path` with `root`'s components stripped from its front, compared
// component by component; none when it does not lie at or under `root`.
std::optional<fs::path> inside(const fs::path& path, const fs::path& root)
{
    auto at = path.begin();
    for (auto part = root.begin(); part != root.end(); ++part, ++at) {
        if (part->empty() && std::next(part) == root.end())
            break; // a trailing separator
        if (at == path.end() || *at != *part)
            return std::nullopt;
    }
    fs::path rest;
    for (; at != path.end(); ++at)
        if (!at->empty())
            rest /= *at;
    return rest;
}

// `entry` and, for a folder, everything below it, as the notebook's scan
// lists them (pre-order).
tavrik_notebook::Result<tavrik_notebook::Snapshot> carried_tree(const tavrik_notebook::Notebook& notebook,
    const NotebookPath& entry)
{
    tavrik_notebook::Snapshot tree;
    tree.root = notebook.root();
    const bool folder = bool(notebook.folder(entry));
    tree.entries.push_back({ folder, entry });
    if (!folder)
        return tree;
    // Depth first, each folder's children in the scan's order, so that the
    // list stays a pre-order.
    std::vector<tavrik_notebook::Entry> stack;
    auto push_children = [&](const NotebookPath& folder_path) -> tavrik_common::VoidResult {
        auto children = notebook.children(folder_path);
        if (!children)
            return children.error();
        stack.insert(stack.end(), std::make_move_iterator(children->rbegin()),
            std::make_move_iterator(children->rend()));
        return {};
    };
    if (auto listed = push_children(entry); !listed)
        return listed.error();
    while (!stack.empty()) {
        tavrik_notebook::Entry next = std::move(stack.back());
        stack.pop_back();
        tree.entries.push_back(next);
        if (next.is_folder)
            if (auto listed = push_children(next.path); !listed)
                return listed.error();
    }
    return tree;
}

void reveal(Workspace& workspace, const fs::path& root, const NotebookPath& folder)
{
    if (std::none_of(workspace.sidebar.expanded_notebooks.begin(), workspace.sidebar.expanded_notebooks.end(),
            [&](const fs::path& expanded) { return same_path(expanded, root); }))
        workspace.sidebar.expanded_notebooks.insert(root);
    for (auto& [collapsed_root, collapsed] : workspace.sidebar.collapsed_folders) {
        if (!same_path(collapsed_root, root))
            continue;
        NotebookPath at = folder;
        while (true) {
            collapsed.erase(at);
            if (at.is_root())
                break;
            at = at.parent_path();
        }
    }
    touch_sidebar(workspace);
}

// The continuation of a drop after the gate; every value is its own copy.
void finish_drop(Workspace& w, const fs::path& source_root, const NotebookPath& entry, const fs::path& target_root,
    const NotebookPath& folder, const SidebarDestination& destination)
{
    auto shown = [destination, target_root, folder](Workspace& w, std::variant<NotebookPath, std::string> moved) {
        if (auto* failed = std::get_if<std::string>(&moved)) {
            w.error = std::move(*failed);
        } else {
            reveal(w, target_root, folder);
            order_sidebar_entry(w, target_root, std::get<NotebookPath>(moved), destination);
        }
        w.notify();
    };
    if (!same_path(source_root, target_root)) {
        QPointer<Workspace> weak(&w);
        transfer_sidebar_entry(w, source_root, entry, target_root, folder,
            [weak, shown](std::variant<NotebookPath, std::string> moved) {
                if (weak)
                    shown(*weak, std::move(moved));
            });
        return;
    }
    const auto name = entry.name();
    if (!name) {
        shown(w, std::string(NO_DOCUMENT)); // has no English text
        return;
    }
    if (auto valid = tavrik_notebook::path::validate_name(*name); !valid) {
        shown(w, valid.error().message);
        return;
    }
    auto new_path = folder.join_name(*name);
    if (!new_path) {
        shown(w, new_path.error().message);
        return;
    }
    if (!open_whole(w, source_root))
        navigation::switch_notebook_now(w, source_root);
    QPointer<Workspace> weak(&w);
    relocate_file(w, source_root, FileOperation::Move { entry, folder },
        [weak, shown, moved_to = std::move(*new_path)](std::optional<std::string> failed) {
            if (!weak)
                return;
            if (failed)
                shown(*weak, std::move(*failed));
            else
                shown(*weak, moved_to);
        });
}

} // namespace

NotebookPath SidebarDestination::folder() const
{
    if (const auto* edge = std::get_if<Entry>(&value))
        return edge->path.parent_path();
    return std::get<Folder>(value).path;
}

void place_sidebar_entry(Workspace& workspace, const fs::path& source_root, const NotebookPath& entry,
    const fs::path& target_root, const SidebarDestination& destination)
{
    const NotebookPath folder = destination.folder();
    const bool same_notebook = same_path(source_root, target_root);
    if (same_notebook && folder.starts_with(entry))
        return;
    if (same_notebook && entry.parent_path() == folder) {
        order_sidebar_entry(workspace, source_root, entry, destination);
        return;
    }
    // Before the gate, so that it also answers while a sync run holds it.
    if (!workspace.sync_config.writable(source_root) || !workspace.sync_config.writable(target_root)) {
        workspace.error = std::string(locale::tr(READ_ONLY_TARGET));
        workspace.notify();
        return;
    }
    with_web_snapshot(workspace, [source_root, target_root, entry, folder, destination](Workspace& w) {
        finish_drop(w, source_root, entry, target_root, folder, destination);
    });
}

void order_sidebar_entry(Workspace& workspace, const fs::path& root, const NotebookPath& entry,
    const SidebarDestination& destination)
{
    const auto* edge = std::get_if<SidebarDestination::Entry>(&destination.value);
    if (!edge)
        return;
    const tavrik_notebook::Snapshot* tree = sidebar_snapshot(workspace, root);
    if (!tree)
        return;
    const NotebookPath parent = entry.parent_path();
    std::vector<NotebookPath> siblings;
    for (auto& listed : workspace.desktop_state.ordered_entries(*tree))
        if (listed.path.parent_path() == parent)
            siblings.push_back(std::move(listed.path));
    if (!desktop_state::reorder(siblings, entry, edge->path, edge->after))
        return;
    workspace.desktop_state.set_sibling_order(root, parent, siblings);
    touch_sidebar(workspace);
    write_workspace_state(workspace);
    workspace.notify();
}

namespace {

// What the executor's part of a move into another notebook found: the move
// under the notebook I/O lock, what of it really left the source, and both
// notebooks' trees afterwards.
struct TransferDone {
    std::optional<std::string> failure;
    std::vector<Relocation> pairs;
    tavrik_core::transfer::TransferReport report;
    bool entry_gone = false;
    // By root: the tree read again, or why not.
    std::vector<std::pair<fs::path, tavrik_common::Result<tavrik_notebook::Snapshot>>> trees;
};

TransferDone transfer_off_the_ui_thread(const NotebookOpener& opener, const fs::path& source_root,
    const NotebookPath& entry, const fs::path& target_root, const NotebookPath& folder)
{
    TransferDone done;
    {
        auto guard = sync::lock_notebook_io();
        auto notebook = opener(source_root);
        if (!notebook) {
            done.failure = notebook.error().message;
            return done;
        }
        // Only the part of the tree the move carries is listed: the whole
        // tree of a large notebook would cost a scan for nothing.
        auto before = carried_tree(*notebook, entry);
        if (!before) {
            done.failure = before.error().message;
            return done;
        }
        auto moved = tavrik_core::transfer::move_entry(source_root, entry, target_root, folder);
        if (!moved) {
            done.failure = moved.error().message;
            return done;
        }
        done.report = std::move(moved).value();
        for (auto& pair : relocated_notes(*before, entry, done.report.path))
            if (!still_there(source_root / pair.first.as_path()))
                done.pairs.push_back(std::move(pair));
        done.entry_gone = !still_there(source_root / entry.as_path());
    }
    // Both trees afresh; the opening may migrate a notebook, so it takes
    // the lock, the scan does not.
    for (const fs::path* root : { &source_root, &target_root }) {
        auto notebook = open_notebook_locked(opener, *root);
        if (!notebook) {
            done.trees.emplace_back(*root, notebook.error());
            continue;
        }
        done.trees.emplace_back(*root, notebook->scan());
    }
    return done;
}

// Writes `text`, typed over `base` before the move, into the note at `path`
// of the notebook at `root`, merged with what the move wrote there. False
// with `error` when it cannot: the caller keeps the typing.
bool write_typing_at(const NotebookOpener& opener, const fs::path& root, const NotebookPath& path,
    const std::string& base, const std::string& text, std::optional<std::string>& error)
{
    auto notebook = opener(root);
    if (!notebook) {
        error = notebook.error().message;
        return false;
    }
    auto document = tavrik_storage::OpenDocument::read(*notebook, path);
    if (!document) {
        error = document.error().message;
        return false;
    }
    const auto merged = tavrik_storage::merge::automatic(base, text, document->text());
    if (auto saved = document->save(*notebook, merged ? *merged : text); !saved) {
        error = saved.error().message();
        return false;
    }
    return true;
}

// Where the move of `entry` into `folder` of the notebook at `target_root`
// puts the open note of the window, when it carries it along.
std::optional<FileRelocation::Carried> carried_note(const Workspace& w, const fs::path& source_root,
    const NotebookPath& entry, const fs::path& target_root, const NotebookPath& folder)
{
    if (!open_whole(w, source_root) || !w.session->editor())
        return std::nullopt;
    const auto name = entry.name();
    auto top = name ? folder.join_name(*name) : tavrik_common::Result<NotebookPath>(NotebookPath {});
    if (!name || !top)
        return std::nullopt;
    auto moved = tavrik_core::carried(w.session->editor()->document.path(), entry, *top);
    if (!moved)
        return std::nullopt;
    return FileRelocation::Carried { target_root, std::move(*moved) };
}

// Steps 7-16 of a move into another notebook, once the executor did it.
std::variant<NotebookPath, std::string> line_up_transfer(Workspace& w, const fs::path& source_root,
    const NotebookPath& entry, const fs::path& target_root, TransferDone done)
{
    if (done.failure) {
        // The note stayed at its old place, where its own draft follows it.
        end_carried_draft(w, CarriedDraft::Remove);
        return std::move(*done.failure);
    }
    const std::vector<Relocation>& pairs = done.pairs;
    const tavrik_core::transfer::TransferReport& report = done.report;
    // 7.
    if (done.entry_gone) {
        w.desktop_state.relocate_entry_order(source_root, entry, target_root, report.path);
        touch_sidebar(w);
    }
    // 8. The open note moved along, and what was typed into it meanwhile,
    // which goes with it rather than back to its old place.
    std::optional<NotebookPath> reopen;
    std::optional<std::pair<std::string, std::string>> typed;
    const bool source_open = open_whole(w, source_root);
    if (source_open)
        if (const NotebookPath* selected = w.session->selection().document())
            for (const auto& [from, to] : pairs)
                if (from == *selected) {
                    reopen = to;
                    const auto& editor = w.session->editor();
                    if (editor && editor->document.path() == from && editor->dirty())
                        typed.emplace(editor->document.text(), editor->text);
                }
    std::optional<std::string> typing_error;
    if (typed) {
        auto guard = sync::lock_notebook_io();
        // The typing is written at the note's new place now, over the links
        // the move rewrote (or as it was should the two clash): held only
        // in memory until the other notebook's tree comes, a failed listing
        // or a quit meanwhile would lose it. One note's write.
        if (write_typing_at(notebook_opener(w), target_root, *reopen, typed->first, typed->second, typing_error))
            typed.reset();
        w.session->discard_editor();
    }
    // The draft kept at the new place while the note moved stays only for
    // typing that could not be written there.
    end_carried_draft(w, typed ? CarriedDraft::Keep : CarriedDraft::Remove);
    // 9.
    const std::vector<NotebookPath> moved_tabs = w.desktop_state.transfer_tabs(source_root, target_root, pairs);
    // 10.
    if (source_open) {
        std::set<NotebookPath> gone;
        for (const auto& pair : pairs)
            gone.insert(pair.first);
        std::erase_if(w.tab_strip.tabs, [&](const Tab& tab) {
            const NotebookPath* path = tab.path();
            return path && gone.contains(*path);
        });
    } else if (open_whole(w, target_root)) {
        for (const auto& path : moved_tabs)
            remember_tab(w, Tab::document(path));
    }
    // 11.
    const std::optional<std::string> settings = relocate_document_settings(w, source_root, target_root, pairs);
    // 12. Both trees, read again off the UI thread.
    std::optional<std::string> refresh_error;
    for (auto& [root, tree] : done.trees) {
        const auto open_root = w.notebook_root();
        if (!tree) {
            refresh_error = tree.error().message;
        } else if (w.session && open_root && same_path(*open_root, root)) {
            tavrik_core::CoreResult<void> refreshed;
            {
                auto guard = sync::lock_notebook_io();
                refreshed = w.session->refresh_with(std::move(*tree));
            }
            if (!refreshed)
                refresh_error = refreshed.error().message();
            else
                navigation::load_current_note(w);
        } else {
            w.sidebar.snapshots[root] = std::make_shared<const tavrik_notebook::Snapshot>(std::move(*tree));
        }
        queue_notebook_sync(w, root);
    }
    // 13.
    w.inspector.selected_task.reset();
    refresh_tasks(w);
    refresh_sidebar_notebooks(w);
    // 14. The moved document stays shown, at its new place, with the typing.
    if (reopen) {
        navigation::switch_notebook_now(w, target_root);
        if (open_whole(w, target_root))
            navigation::after_tree(w, [tab = Tab::document(*reopen), typed = std::move(typed)](Workspace& ws) {
                activate_tab_now(ws, tab);
                const auto* editor = ws.session && ws.session->editor() ? &*ws.session->editor() : nullptr;
                if (!typed || !editor || editor->document.path() != *tab.path())
                    return;
                // The move rewrote the note's links for its new place: the
                // typing goes over that, or as it was should the two clash.
                const auto& [base, text] = *typed;
                auto merged = tavrik_storage::merge::automatic(base, text, editor->text);
                ws.session->update_editor_text(merged ? std::move(*merged) : text);
                navigation::load_current_note(ws);
                schedule_autosave(ws);
                ws.notify();
            });
    }
    // 15.
    remember_workspace(w);
    // 16. One text: the transfer's notice, else the settings, else a rescan.
    if (report.warning)
        w.error = *report.warning;
    else if (settings)
        w.error = *settings;
    else if (refresh_error)
        w.error = *refresh_error;
    return report.path;
}

} // namespace

void transfer_sidebar_entry(Workspace& workspace, const fs::path& source_root, const NotebookPath& entry,
    const fs::path& target_root, const NotebookPath& folder, TransferAnswer answer)
{
    Workspace& w = workspace;
    if (w.file_relocation.pending) {
        answer(relocation_pending());
        return;
    }
    // 1. Both notebooks open in the sidebar.
    if (!has_sidebar_notebook(w, source_root) || !has_sidebar_notebook(w, target_root)) {
        answer(std::string(locale::tr(OPEN_BOTH_NOTEBOOKS)));
        return;
    }
    // 2. Nothing unsaved.
    if (!can_leave_task(w) || !save(w)) {
        if (w.save_conflict)
            w.ports().open_conflict();
        if (w.error)
            answer(*w.error);
        else
            answer(std::string(locale::tr(SAVE_BEFORE_MOVING)));
        return;
    }
    // 3.
    remember_workspace(w);
    w.file_relocation.carried = carried_note(w, source_root, entry, target_root, folder);
    // Before the first draft goes to the new place. Without the record the
    // draft is carried all the same: the typing matters more than a draft
    // left over (and the move, which records itself in the same folder, is
    // then most likely refused).
    if (const auto& carried = w.file_relocation.carried)
        if (auto record = tavrik_core::transfer::CarriedDraftRecord::write(w.session->notebook(),
                w.session->editor()->document.path(), carried->root, carried->path))
            w.file_relocation.carried_record = std::move(*record);

    // 4-6 and the trees of 12 on the executor: the move reads every note of
    // both notebooks for their links, and the trees are whole scans. The
    // window refuses other file operations meanwhile.
    w.file_relocation.pending = true;
    w.file_relocation.between_notebooks = true;
    QPointer<Workspace> weak(&w);
    w.ports().run_relocation([weak, opener = notebook_opener(w), source_root, entry, target_root, folder,
                                 answer = std::move(answer)]() mutable -> std::function<void()> {
        auto done = std::make_shared<TransferDone>(
            transfer_off_the_ui_thread(opener, source_root, entry, target_root, folder));
        return [weak, source_root, entry, target_root, done, answer = std::move(answer)] {
            if (!weak)
                return;
            Workspace& w = *weak;
            w.file_relocation.pending = false;
            w.file_relocation.between_notebooks = false;
            answer(line_up_transfer(w, source_root, entry, target_root, std::move(*done)));
            if (!w.autosave_task && has_unsaved_editor(w))
                schedule_autosave(w);
        };
    });
}

void move_sidebar_entry_to_notebook(Workspace& workspace, const fs::path& source_root, const NotebookPath& entry,
    const fs::path& target_root)
{
    place_sidebar_entry(workspace, source_root, entry, target_root,
        SidebarDestination { SidebarDestination::Folder { NotebookPath {} } });
}

void choose_move_folder_now(Workspace& workspace, QWidget& window, const NotebookPath& entry)
{
    if (!can_leave_task(workspace) || !workspace.session)
        return;
    // The chosen folder is compared with the canonical root; the move names
    // the root as the session does.
    const fs::path session_root = workspace.session->notebook().root();
    std::error_code error;
    fs::path root = fs::canonical(session_root, error);
    if (error)
        root = session_root;
    const std::string_view prompt = locale::tr("Wybierz folder w tym zeszycie");
    setup::PathRequest request;
    request.kind = setup::PathRequest::Kind::Folders;
    request.prompt = QString::fromUtf8(prompt.data(), static_cast<qsizetype>(prompt.size()));
    request.start = root;
    QPointer<Workspace> weak(&workspace);
    setup::path_picker().ask(window, request, [weak, root, session_root, entry](setup::PathAnswer answer) {
        if (!weak)
            return;
        const auto* paths = std::get_if<setup::PathAnswer::Paths>(&answer.value);
        if (!paths || paths->paths.empty() || paths->paths.front().empty())
            return;
        Workspace& w = *weak;
        std::optional<NotebookPath> folder = [&]() -> std::optional<NotebookPath> {
            std::error_code failed;
            const fs::path chosen = fs::canonical(paths->paths.front(), failed);
            if (failed)
                return std::nullopt;
            const auto rest = inside(chosen, root);
            if (!rest)
                return std::nullopt;
            if (rest->empty())
                return NotebookPath {};
            auto made = NotebookPath::make(*rest);
            if (!made)
                return std::nullopt;
            return std::move(made).value();
        }();
        if (!folder) {
            w.error = std::string(FOLDER_OUTSIDE_NOTEBOOK);
            w.notify();
            return;
        }
        relocate_file(w, session_root, FileOperation::Move { entry, *folder }, [weak](std::optional<std::string> failed) {
            if (!weak)
                return;
            if (failed)
                weak->error = std::move(*failed);
            weak->notify();
        });
    });
}

} // namespace tavrik_desktop::workspace::files
