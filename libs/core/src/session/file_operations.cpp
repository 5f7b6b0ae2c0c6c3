// The open notebook's file operations: creating, renaming, moving, trashing
// and restoring entries, with the selection and the open document following.
#include "tavrik_core/session.h"

#include "session_detail.h"

#include "tavrik_core/canvas/board.h"
#include "tavrik_core/links/pending.h"
#include "tavrik_core/links/rewrite.h"
#include "tavrik_markdown/task_list.h"
#include "tavrik_markdown/unassigned.h"
#include "tavrik_notebook/rescan.h"
#include "tavrik_storage/recovery.h"

#include <algorithm>

namespace tavrik_core {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;
using tavrik_storage::OpenDocument;
using detail::editor_of;

namespace {

// No dot, or only a leading one as in ".notes": the name has no extension.
bool has_extension(std::string_view name)
{
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0;
}

// `path` moved along with `from` to `to`, when it lies at or under `from`.
Result<std::optional<NotebookPath>> moved_along(const NotebookPath& path, const NotebookPath& from,
    const NotebookPath& to)
{
    if (!path.starts_with(from))
        return std::optional<NotebookPath>();
    NotebookPath moved = to;
    const auto components = path.components();
    for (std::size_t i = from.components().size(); i < components.size(); ++i)
        moved = TAVRIK_TRY(moved.join_name(components[i]));
    return std::optional<NotebookPath>(std::move(moved));
}

// The folder a creation puts its entry in; the root for the other operations.
NotebookPath creation_folder(const FileOperation::Case& operation)
{
    return std::visit([](const auto& case_) {
        if constexpr (requires { case_.parent; })
            return case_.parent;
        else
            return NotebookPath();
    }, operation);
}

bool lists_folder(const Snapshot& tree, const NotebookPath& folder)
{
    return std::any_of(tree.entries.begin(), tree.entries.end(),
        [&](const tavrik_notebook::Entry& entry) { return entry.is_folder && entry.path == folder; });
}

} // namespace

NotebookPath NotebookSession::creation_parent(const Selection& selection)
{
    if (const NotebookPath* document = selection.document())
        return document->parent_path();
    if (const NotebookPath* folder = selection.folder())
        return *folder;
    return NotebookPath();
}

VoidResult NotebookSession::relocate_selection(const NotebookPath& from, const NotebookPath& to)
{
    settle_background_save();
    if (const NotebookPath* selected = m_selection.path()) {
        if (auto moved = TAVRIK_TRY(moved_along(*selected, from, to))) {
            if (m_selection.document())
                m_selection = Selection::Document { std::move(*moved) };
            else
                m_selection = Selection::Folder { std::move(*moved) };
        }
    }
    if (m_editor) {
        if (auto moved = TAVRIK_TRY(moved_along(m_editor->document.path(), from, to))) {
            m_editor->document.relocate(std::move(*moved));
            m_editor->document_changed();
        }
    }
    return {};
}

CoreResult<OperationReport> NotebookSession::apply(FileOperation operation)
{
    settle_background_save();
    TAVRIK_CORE_TRY(require_writable());
    if (m_single_document)
        return CoreError(make_error(ErrorKind::PermissionDenied, std::string(SINGLE_DOCUMENT_FILES)));

    OperationReport report;
    if (auto saved = save_before_operation(report); !saved)
        return std::move(saved).error();

    // A trash, a restore or a creation changes one entry, whose place alone
    // the tree then looks at again; a restore is made here, where its path
    // comes back, and a new entry is the one the creation selected.
    const bool creates = std::holds_alternative<FileOperation::NewNote>(operation.value)
        || std::holds_alternative<FileOperation::NewTaskList>(operation.value)
        || std::holds_alternative<FileOperation::NewDocument>(operation.value)
        || std::holds_alternative<FileOperation::NewCanvas>(operation.value)
        || std::holds_alternative<FileOperation::NewFolder>(operation.value);
    // A purpose chosen changes a note's text, never the tree.
    const bool keeps_tree = std::holds_alternative<FileOperation::ChoosePurpose>(operation.value);
    std::optional<NotebookPath> moved_entry;
    if (const auto* restore = std::get_if<FileOperation::Restore>(&operation.value)) {
        moved_entry = TAVRIK_CORE_TRY(m_notebook.restore_trash(restore->id));
    } else {
        if (const auto* trash = std::get_if<FileOperation::Trash>(&operation.value))
            moved_entry = trash->entry;
        const Selection selected = m_selection;
        const NotebookPath parent = creation_folder(operation.value);
        auto performed = perform(std::move(operation.value), report.warning);
        if (creates && m_selection != selected && m_selection.path())
            moved_entry = *m_selection.path();
        if (!performed) {
            // A new note whose first line failed to save is there all the
            // same: the tree shows it beside the error. A folder that was
            // gone leaves the tree with it.
            if (creates && moved_entry && !follow_entry(*moved_entry)) {
                std::optional<std::string> ignored;
                take_whole_scan(ignored);
            } else if (creates && !moved_entry && !parent.is_root() && performed.error().notebook()
                       && performed.error().notebook()->kind == ErrorKind::NotFound && lists_folder(*m_snapshot, parent)) {
                (void)follow_entry(parent);
            }
            return std::move(performed).error();
        }
    }

    if (m_editor) {
        if (auto reloaded = m_editor->document.reload(m_notebook); !reloaded)
            report.warning = std::string(RELOAD_FAILED) + reloaded.error().message;
        else
            m_editor->take_document_text();
    }

    if (keeps_tree || (moved_entry && follow_entry(*moved_entry)))
        return report;
    take_whole_scan(report.warning);
    return report;
}

bool NotebookSession::follow_entry(const NotebookPath& entry)
{
    // A session still waiting for its first tree has none to follow.
    if (m_tree_pending)
        return false;
    auto followed = tavrik_notebook::rescan_entry(m_notebook, *m_snapshot, entry);
    if (!followed || !*followed)
        return false;
    m_snapshot = std::make_shared<const Snapshot>(std::move(**followed));
    return true;
}

void NotebookSession::take_whole_scan(std::optional<std::string>& warning)
{
    if (auto fresh = m_notebook.scan()) {
        m_snapshot = std::make_shared<const Snapshot>(std::move(*fresh));
    } else {
        warning = std::string(REFRESH_FAILED) + fresh.error().message + std::string(REFRESH_FAILED_END);
        m_snapshot = std::make_shared<const Snapshot>(Snapshot { m_notebook.root(), {}, {} });
    }
    m_tree_pending = false;
}

CoreResult<void> NotebookSession::save_before_operation(OperationReport& report)
{
    auto saved = save_editor();
    if (!saved) {
        // The note is on disk; only its task commit failed (a damaged task
        // file): the operation goes on and the user learns which file.
        const auto* error = saved.error().save();
        if (!error || error->kind() != tavrik_storage::SaveError::Kind::TasksNotCommitted)
            return std::move(saved).error();
        report.warning = error->message();
    } else if (saved->warning) {
        report.warning = std::string(SAVED_WITHOUT_DURABILITY);
    }
    return {};
}

CoreResult<void> NotebookSession::perform(FileOperation::Case operation, std::optional<std::string>& warning)
{
    // The two notes that start with a marker line: created empty, then given
    // the line through the editor and saved. The caller's apply saved the
    // editor before and follows the tree after.
    auto new_marked_note = [&](NotebookPath parent, std::string name, std::string_view marker) -> CoreResult<void> {
        auto created = perform(FileOperation::NewDocument { std::move(parent), std::move(name) }, warning);
        if (!created)
            return std::move(created).error();
        update_editor_text(std::string(marker) + "\n");
        if (auto saved = save_editor(); !saved)
            return std::move(saved).error();
        return {};
    };

    if (auto* note = std::get_if<FileOperation::NewNote>(&operation))
        return new_marked_note(std::move(note->parent), std::move(note->name),
            tavrik_markdown::unassigned::MARKER_LINE);
    if (auto* list = std::get_if<FileOperation::NewTaskList>(&operation))
        return new_marked_note(std::move(list->parent), std::move(list->name), tavrik_markdown::task_list::MARKER_LINE);

    if (auto* document = std::get_if<FileOperation::NewDocument>(&operation)) {
        NotebookPath path = has_extension(document->name)
            ? TAVRIK_CORE_TRY(document->parent.join_name(document->name))
            : TAVRIK_CORE_TRY(document->parent.join_name(document->name + ".md"));
        NotebookPath created = TAVRIK_CORE_TRY(m_notebook.create_document(path));
        OpenDocument opened = TAVRIK_CORE_TRY(OpenDocument::read(m_notebook, created));
        m_selection = Selection::Document { std::move(created) };
        m_editor = editor_of(std::move(opened));
        return {};
    }

    if (auto* board = std::get_if<FileOperation::NewCanvas>(&operation)) {
        NotebookPath path = TAVRIK_CORE_TRY(board->parent.join_name(board->name));
        if (!path.is_canvas())
            path = TAVRIK_CORE_TRY(board->parent.join_name(board->name + ".canvas"));
        const std::string content = TAVRIK_CORE_TRY(canvas::Board {}.encode());
        NotebookPath created = TAVRIK_CORE_TRY(m_notebook.create_canvas(path, content));
        OpenDocument opened = TAVRIK_CORE_TRY(OpenDocument::read(m_notebook, created));
        m_selection = Selection::Document { std::move(created) };
        m_editor = EditorSession { std::move(opened), content };
        return {};
    }

    if (auto* folder = std::get_if<FileOperation::NewFolder>(&operation)) {
        NotebookPath path = TAVRIK_CORE_TRY(folder->parent.join_name(folder->name));
        NotebookPath created = TAVRIK_CORE_TRY(m_notebook.create_folder(path));
        m_selection = Selection::Folder { std::move(created) };
        m_editor.reset();
        return {};
    }

    if (auto* purpose = std::get_if<FileOperation::ChoosePurpose>(&operation)) {
        using tavrik_markdown::unassigned::Purpose;
        OpenDocument document = TAVRIK_CORE_TRY(OpenDocument::read(m_notebook, purpose->document));
        auto chosen = tavrik_markdown::unassigned::choose(document.text(),
            purpose->task_list ? Purpose::TaskList : Purpose::Note);
        if (!chosen)
            return CoreError(make_error(ErrorKind::Other, std::string(PURPOSE_CHOSEN)));
        TAVRIK_CORE_TRY(document.save(m_notebook, *chosen));
        return {};
    }

    if (auto* rename = std::get_if<FileOperation::Rename>(&operation)) {
        NotebookPath target = TAVRIK_CORE_TRY(rename->entry.parent_path().join_name(rename->new_name));
        return relocate_entry(rename->entry, target, Relocation::Rename, warning);
    }

    if (auto* move = std::get_if<FileOperation::Move>(&operation)) {
        const auto name = move->entry.name();
        if (!name)
            return CoreError(make_error(ErrorKind::Other, std::string(CANNOT_MOVE_ROOT)));
        NotebookPath target = TAVRIK_CORE_TRY(move->destination.join_name(*name));
        return relocate_entry(move->entry, target, Relocation::Move, warning);
    }

    // The restore is apply's own.
    const auto& trash = std::get<FileOperation::Trash>(operation);
    TAVRIK_CORE_TRY(m_notebook.trash(trash.entry));
    const NotebookPath* selected = m_selection.path();
    if (selected && selected->starts_with(trash.entry)) {
        m_selection = Selection::Root {};
        m_editor.reset();
    }
    return {};
}

CoreResult<void> NotebookSession::relocate_entry(const NotebookPath& entry, const NotebookPath& target,
    Relocation relocation, std::optional<std::string>& warning)
{
    // The links are computed while the old paths still exist.
    const std::filesystem::path from = m_notebook.root() / entry.as_path();
    const std::filesystem::path to = m_notebook.root() / target.as_path();
    auto patches = TAVRIK_CORE_TRY(links::prepare_inner(m_notebook, from, to, links::MovedNotes::Patch));
    return relocate_with(entry, target, relocation, std::move(patches), warning);
}

CoreResult<void> NotebookSession::relocate_with(const NotebookPath& entry, const NotebookPath& target,
    Relocation relocation, std::vector<links::Patch> patches, std::optional<std::string>& warning)
{
    const std::filesystem::path from = m_notebook.root() / entry.as_path();
    const std::filesystem::path to = m_notebook.root() / target.as_path();
    // Recorded before the entry moves, so that a kill between the move and
    // the last patch leaves what the next opening needs to finish them.
    const links::PendingPatches pending = TAVRIK_CORE_TRY(links::record(m_notebook, from, to, patches));
    NotebookPath moved = relocation == Relocation::Rename
        ? TAVRIK_CORE_TRY(m_notebook.rename(entry, *target.name()))
        : TAVRIK_CORE_TRY(m_notebook.move_entry(entry, target.parent_path()));

    if (auto links_warning = links::commit(m_notebook, std::move(patches)))
        warning = std::move(links_warning);
    // The entry has moved; recovery data left at the old key only costs the
    // history its continuity, so the operation goes on.
    if (auto relocated = tavrik_storage::recovery::relocate(m_notebook, entry, moved); !relocated)
        warning = std::string(RECOVERY_LEFT_BEHIND) + relocated.error().message;

    TAVRIK_CORE_TRY(relocate_selection(entry, moved));
    return {};
}

} // namespace tavrik_core
