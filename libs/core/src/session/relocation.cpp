// A rename or move whose links are prepared off the session's thread (see
// tavrik_core/relocation.h), and the session's steps around it.
#include "tavrik_core/relocation.h"

#include "session_detail.h"

#include "tavrik_common/unicode.h"
#include "tavrik_core/session.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/fs.h"
#include "tavrik_storage/recovery.h"

#include <cerrno>

#include <algorithm>
#include <set>

namespace tavrik_core {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;
using tavrik_notebook::Entry;

namespace {

constexpr std::string_view NOT_A_RELOCATION = "Only a rename or a move is prepared";
constexpr std::string_view NOTEBOOK_SWITCHED = "Notebook switched";

// Notebook::scan's order among siblings.
bool listed_before(bool a_folder, std::string_view a_name, bool b_folder, std::string_view b_name)
{
    if (a_folder != b_folder)
        return a_folder;
    return a_name < b_name;
}

// The patches brought up to the files as they are now: a note or task file
// changed since its preparation is rewritten again from its current text
// (and loses its patch when nothing of it points into the move any more),
// and the open note, just saved, gets its patch from the editor's document,
// whose text may hold links the disk did not when the preparation read it.
void refresh_patches(const Notebook& notebook, const NotebookPath& entry, const NotebookPath& target,
    std::vector<links::Patch>& patches, const tavrik_storage::OpenDocument* open_note)
{
    const std::filesystem::path& root = notebook.root();
    const std::filesystem::path from = root / entry.as_path();
    const std::filesystem::path to = root / target.as_path();

    if (open_note)
        std::erase_if(patches, [&](const links::Patch& patch) {
            const auto* note = std::get_if<links::Patch::Document>(&patch.change);
            return note && note->document.path() == open_note->path();
        });

    for (auto patch = patches.begin(); patch != patches.end();) {
        bool keep = true;
        if (auto* note = std::get_if<links::Patch::Document>(&patch->change)) {
            auto now = tavrik_storage::OpenDocument::read(notebook, note->document.path());
            if (now && now->bytes() != note->document.bytes()) {
                std::string text = links::rewrite(now->text(), root / now->path().as_path(),
                    root / note->path.as_path(), from, to);
                keep = text != now->text();
                note->document = std::move(*now);
                note->text = std::move(text);
            }
        } else {
            auto& task = std::get<links::Patch::TaskFile>(patch->change);
            auto now = tavrik_platform::read_regular_file(task.path);
            if (now && *now != task.expected && tavrik_common::unicode::valid_utf8(*now)) {
                std::string text = links::rewrite(*now, task.path, task.path, from, to);
                keep = text != *now;
                task.expected = std::move(*now);
                task.text = std::move(text);
            }
        }
        patch = keep ? std::next(patch) : patches.erase(patch);
    }

    if (open_note && open_note->path().is_markdown()) {
        const NotebookPath after = carried(open_note->path(), entry, target).value_or(open_note->path());
        std::string text = links::rewrite(open_note->text(), root / open_note->path().as_path(), root / after.as_path(),
            from, to);
        if (text != open_note->text())
            patches.push_back(links::Patch { links::Patch::Document { *open_note, after, std::move(text) } });
    }
}

} // namespace

std::optional<NotebookPath> carried(const NotebookPath& path, const NotebookPath& from, const NotebookPath& to)
{
    if (!path.starts_with(from))
        return std::nullopt;
    NotebookPath result = to;
    const auto components = path.components();
    for (std::size_t i = from.components().size(); i < components.size(); ++i) {
        auto next = result.join_name(components[i]);
        if (!next)
            return std::nullopt;
        result = std::move(*next);
    }
    return result;
}

Snapshot relocated_tree(const Snapshot& tree, const NotebookPath& from, const NotebookPath& to)
{
    const auto& entries = tree.entries;
    const auto first = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.path == from; });
    if (first == entries.end() || from == to)
        return tree;
    // Pre-order: the entry's subtree follows it.
    const auto last = std::find_if(std::next(first), entries.end(),
        [&](const Entry& entry) { return !entry.path.starts_with(from); });
    std::vector<Entry> moved;
    moved.reserve(std::size_t(last - first));
    for (auto entry = first; entry != last; ++entry) {
        auto path = carried(entry->path, from, to);
        if (!path)
            return tree;
        moved.push_back(Entry { entry->is_folder, std::move(*path) });
    }

    Snapshot result { tree.root, {}, {} };
    result.entries.reserve(entries.size());
    result.entries.insert(result.entries.end(), entries.begin(), first);
    result.entries.insert(result.entries.end(), last, entries.end());

    // Among the new parent's children, before the first one the scan lists
    // after the entry; else at the end of the parent's subtree.
    const NotebookPath parent = to.parent_path();
    const bool folder = moved.front().is_folder;
    const std::string_view name = to.name().value_or(std::string_view {});
    auto& listed = result.entries;
    auto at = listed.begin();
    if (!parent.is_root()) {
        at = std::find_if(listed.begin(), listed.end(), [&](const Entry& entry) { return entry.path == parent; });
        if (at == listed.end())
            return tree;
        ++at;
    }
    for (; at != listed.end() && at->path.starts_with(parent); ++at) {
        if (at->path.parent_path() != parent)
            continue;
        if (listed_before(folder, name, at->is_folder, at->path.name().value_or(std::string_view {})))
            break;
    }
    listed.insert(at, std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));

    if (!tree.unreadable.empty()) {
        std::set<NotebookPath> unreadable;
        for (const auto& path : tree.unreadable)
            unreadable.insert(carried(path, from, to).value_or(path));
        for (const auto& entry : listed)
            if (unreadable.contains(entry.path))
                result.unreadable.push_back(entry.path);
    }
    return result;
}

Result<PreparedRelocation> prepare_relocation(RelocationRequest request)
{
    const std::filesystem::path& root = request.notebook.root();
    auto patches = TAVRIK_TRY(links::prepare_inner(request.notebook, root / request.entry.as_path(),
        root / request.target.as_path(), links::MovedNotes::Patch));
    PreparedRelocation prepared { std::move(request), std::move(patches), nullptr, {} };
    const RelocationRequest& asked = prepared.request;
    if (asked.tree) {
        prepared.moved_tree = std::make_shared<const Snapshot>(relocated_tree(*asked.tree, asked.entry, asked.target));
        for (const auto& entry : asked.tree->entries)
            if (!entry.is_folder)
                if (auto moved = carried(entry.path, asked.entry, asked.target))
                    prepared.moved_documents.emplace_back(entry.path, std::move(*moved));
    }
    return prepared;
}

std::optional<std::string> write_deferred_patches(DeferredPatches& deferred, tavrik_common::LocalIo& io)
{
    std::vector<std::string> failures;
    if (deferred.notebook) {
        const Notebook& notebook = *deferred.notebook;
        for (auto& patch : deferred.patches) {
            std::vector<links::Patch> one;
            one.push_back(std::move(patch));
            auto guard = io.lock();
            // A moved note's text changed since may hold links written from
            // its new place: read from the old one, they would be rewritten
            // wrongly, so its save merges instead.
            const auto* note = std::get_if<links::Patch::Document>(&one.front().change);
            if (!note || note->document.path() == note->path)
                refresh_patches(notebook, deferred.entry, deferred.target, one, nullptr);
            if (auto warning = links::commit(notebook, std::move(one)))
                failures.push_back(warning->substr(links::WARNING_PREFIX.size()));
        }
    }
    deferred.patches.clear();
    {
        auto guard = io.lock();
        deferred.pending.reset();
    }
    if (failures.empty())
        return std::nullopt;
    std::string warning(links::WARNING_PREFIX);
    for (std::size_t i = 0; i < failures.size(); ++i) {
        if (i > 0)
            warning.append(links::WARNING_SEPARATOR);
        warning.append(failures[i]);
    }
    return warning;
}

CoreResult<RelocationRequest> NotebookSession::begin_relocation(const FileOperation& operation) const
{
    TAVRIK_CORE_TRY(require_writable());
    if (m_single_document)
        return CoreError(make_error(ErrorKind::PermissionDenied, std::string(SINGLE_DOCUMENT_FILES)));
    std::optional<RelocationRequest> request;
    if (const auto* rename = std::get_if<FileOperation::Rename>(&operation.value)) {
        NotebookPath target = TAVRIK_CORE_TRY(rename->entry.parent_path().join_name(rename->new_name));
        request = RelocationRequest { m_notebook, rename->entry, std::move(target), RelocationRequest::Kind::Rename,
            m_snapshot };
    } else if (const auto* move = std::get_if<FileOperation::Move>(&operation.value)) {
        const auto name = move->entry.name();
        if (!name)
            return CoreError(make_error(ErrorKind::Other, std::string(CANNOT_MOVE_ROOT)));
        NotebookPath target = TAVRIK_CORE_TRY(move->destination.join_name(*name));
        request = RelocationRequest { m_notebook, move->entry, std::move(target), RelocationRequest::Kind::Move,
            m_snapshot };
    } else {
        return CoreError(make_error(ErrorKind::InvalidInput, std::string(NOT_A_RELOCATION)));
    }
    // What the move would refuse, found before the notes are read for it.
    const auto entry = TAVRIK_CORE_TRY(m_notebook.mutable_entry(request->entry));
    if (request->entry == request->target)
        return std::move(*request);
    const NotebookPath& target = request->target;
    if (entry.kind == tavrik_notebook::EntryKind::Document) {
        if (request->entry.is_markdown() != target.is_markdown() || request->entry.is_canvas() != target.is_canvas())
            return CoreError(make_error(ErrorKind::InvalidInput, "Renaming must preserve the document type"));
    } else if (target.starts_with(request->entry)) {
        return CoreError(make_error(ErrorKind::InvalidInput, "A folder cannot be moved inside itself"));
    }
    const auto destination = TAVRIK_CORE_TRY(m_notebook.destination(target));
    if (TAVRIK_CORE_TRY(tavrik_platform::exists_no_follow(destination)))
        return CoreError(tavrik_common::Error::from_errno(EEXIST));
    return std::move(*request);
}

CoreResult<OperationReport> NotebookSession::commit_relocation(PreparedRelocation prepared)
{
    settle_background_save();
    TAVRIK_CORE_TRY(require_writable());
    if (m_single_document)
        return CoreError(make_error(ErrorKind::PermissionDenied, std::string(SINGLE_DOCUMENT_FILES)));
    const RelocationRequest& request = prepared.request;
    if (request.notebook.root() != m_notebook.root())
        return CoreError(make_error(ErrorKind::Other, std::string(NOTEBOOK_SWITCHED)));

    OperationReport report;
    if (auto saved = save_before_operation(report); !saved)
        return std::move(saved).error();

    const tavrik_storage::OpenDocument* open_note = m_editor ? &m_editor->document : nullptr;
    const Relocation relocation
        = request.kind == RelocationRequest::Kind::Rename ? Relocation::Rename : Relocation::Move;
    if (!prepared.deferred) {
        refresh_patches(m_notebook, request.entry, request.target, prepared.patches, open_note);
        if (auto moved = relocate_with(request.entry, request.target, relocation, std::move(prepared.patches),
                report.warning);
            !moved)
            return std::move(moved).error();
    } else {
        // Only the open note's patch, rebuilt from the text just saved, is
        // written here; the others are checked and written by the caller.
        std::vector<links::Patch> now;
        refresh_patches(m_notebook, request.entry, request.target, now, open_note);
        std::erase_if(prepared.patches, [&](const links::Patch& patch) {
            const auto* note = std::get_if<links::Patch::Document>(&patch.change);
            return note && open_note && note->document.path() == open_note->path();
        });
        std::vector<links::Patch> all = prepared.patches;
        all.insert(all.end(), now.begin(), now.end());
        const std::filesystem::path from = m_notebook.root() / request.entry.as_path();
        const std::filesystem::path to = m_notebook.root() / request.target.as_path();
        // The record holds every patch, so that a process ended before the
        // caller's writes leaves them for the next opening.
        links::PendingPatches pending = TAVRIK_CORE_TRY(links::record(m_notebook, from, to, all));
        all.clear();
        NotebookPath moved = relocation == Relocation::Rename
            ? TAVRIK_CORE_TRY(m_notebook.rename(request.entry, *request.target.name()))
            : TAVRIK_CORE_TRY(m_notebook.move_entry(request.entry, request.target.parent_path()));
        if (auto links_warning = links::commit(m_notebook, std::move(now)))
            report.warning = std::move(links_warning);
        if (auto relocated = tavrik_storage::recovery::relocate(m_notebook, request.entry, moved); !relocated)
            report.warning = std::string(RECOVERY_LEFT_BEHIND) + relocated.error().message;
        DeferredPatches& deferred = *prepared.deferred;
        deferred.notebook = m_notebook;
        deferred.entry = request.entry;
        deferred.target = request.target;
        deferred.patches = std::move(prepared.patches);
        // Without patches left the record goes now.
        if (!deferred.patches.empty())
            deferred.pending.emplace(std::move(pending));
        TAVRIK_CORE_TRY(relocate_selection(request.entry, moved));
    }

    if (m_editor) {
        if (auto reloaded = m_editor->document.reload(m_notebook); !reloaded)
            report.warning = std::string(RELOAD_FAILED) + reloaded.error().message;
        else
            m_editor->take_document_text();
    }

    if (m_tree_pending) {
        // The first tree, scanned before the move, is not in yet: the one
        // taken later would show the entry at its old place.
        auto fresh = m_notebook.scan();
        if (fresh) {
            m_snapshot = std::make_shared<const Snapshot>(std::move(*fresh));
            m_tree_pending = false;
        } else {
            report.warning = std::string(REFRESH_FAILED) + fresh.error().message + std::string(REFRESH_FAILED_END);
        }
    } else if (m_snapshot == request.tree && prepared.moved_tree) {
        m_snapshot = std::move(prepared.moved_tree);
    } else {
        m_snapshot = std::make_shared<const Snapshot>(relocated_tree(*m_snapshot, request.entry, request.target));
    }
    return report;
}

} // namespace tavrik_core
