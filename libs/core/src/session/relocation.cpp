// A rename or move whose links are prepared off the session's thread (see
// tavrik_core/relocation.h), and the session's steps around it.
#include "tavrik_core/relocation.h"

#include "session_detail.h"

#include "tavrik_common/unicode.h"
#include "tavrik_core/session.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/fs.h"
#include "tavrik_storage/merge.h"
#include "tavrik_storage/recovery.h"
#include "tavrik_storage/tasks.h"

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>

namespace tavrik_core {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;
using tavrik_notebook::Entry;

namespace {

constexpr std::string_view NOT_A_RELOCATION = "Only a rename or a move is prepared";
constexpr std::string_view NOTEBOOK_SWITCHED = "Notebook switched";
constexpr std::string_view RELOCATION_TAKEN_BACK = "The move was given up before it was written";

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

namespace detail {

// What a relocation write and its session share. The inputs are the job's
// alone once it began writing; the session reads the results only once the
// job is done.
struct RelocationInFlight {
    explicit RelocationInFlight(Notebook notebook) : notebook(std::move(notebook)) {}

    enum class Stage {
        Waiting,
        Writing,
        Done,
    };
    std::mutex mutex;
    std::condition_variable done;
    Stage stage = Stage::Waiting;

    std::uint64_t number = 0;
    Notebook notebook;
    NotebookPath entry;
    NotebookPath target;
    RelocationRequest::Kind kind = RelocationRequest::Kind::Rename;
    // The open document as last read or saved, none without an editor; its
    // unsaved text (a note's only), none when clean; the editor text's
    // revision at the start, to tell typing since.
    std::shared_ptr<const tavrik_storage::OpenDocument> base;
    std::shared_ptr<const std::string> text;
    std::uint64_t text_revision = 0;
    tavrik_storage::Merge merge = tavrik_storage::Merge::Allowed;
    // The other notes' and task files' patches, left for the caller.
    std::vector<links::Patch> patches;
    std::vector<NoteStamp> stamps;
    std::shared_ptr<DeferredPatches> deferred;
    // The session's side: the trees of the preparation.
    std::shared_ptr<const Snapshot> tree;
    std::shared_ptr<const Snapshot> moved_tree;
    // A trash (start_trash) instead of a move: `entry` goes to the trash,
    // `target` and the trees unused; the trash entry it went into, once
    // written.
    bool trash = false;
    std::string trashed_id;

    // As written once done.
    std::optional<CoreError> failure;
    std::optional<std::string> warning;
    // The open note as saved at its old path, when the write saved it.
    std::optional<tavrik_storage::OpenDocument> saved;
    // The open document read at its new path; none when the move failed or
    // the read did.
    std::optional<tavrik_storage::OpenDocument> moved_document;
    // Where the entry is now; none when the move failed.
    std::optional<NotebookPath> moved;
};

} // namespace detail

namespace {

// Numbers the relocation writes of every session of the process.
std::atomic<std::uint64_t> RELOCATION_NUMBERS { 0 };

// RelocationWrite::run's steps, in commit_relocation's order: the record
// goes down before the entry moves, so that a process ended between the move
// and the last patch leaves what the next opening needs to finish them.
void write_relocation(detail::RelocationInFlight& state)
{
    const Notebook& notebook = state.notebook;
    const std::filesystem::path& root = notebook.root();
    const std::filesystem::path from = root / state.entry.as_path();
    const std::filesystem::path to = root / state.target.as_path();

    std::optional<tavrik_storage::OpenDocument> open;
    if (state.base)
        open = *state.base;
    if (open && state.text) {
        // As save_before_operation saves: a note whose tasks could not be
        // committed is on disk, and the move goes on with a warning.
        auto saved = open->save_with_options(notebook, *state.text, state.merge, tavrik_storage::TaskCommit::WithSave);
        if (!saved) {
            if (saved.error().kind() != tavrik_storage::SaveError::Kind::TasksNotCommitted) {
                state.failure = CoreError(std::move(saved).error());
                return;
            }
            state.warning = saved.error().message();
        } else {
            if (saved->warning)
                state.warning = std::string(SAVED_WITHOUT_DURABILITY);
            // Unnamed task files are swept again by the next save.
            if (open->path().is_markdown())
                (void)tavrik_storage::tasks::cleanup_unnamed(root);
        }
        state.saved = *open;
    }

    if (state.trash) {
        auto trashed = notebook.trash(state.entry);
        if (!trashed) {
            state.failure = CoreError(std::move(trashed).error());
            return;
        }
        state.trashed_id = std::move(trashed->id);
        return;
    }

    std::vector<links::Patch> now;
    refresh_patches(notebook, state.entry, state.target, now, open ? &*open : nullptr);
    std::vector<links::Patch> all = state.patches;
    all.insert(all.end(), now.begin(), now.end());
    // The record holds every patch, so that a process ended before the
    // caller's writes leaves them for the next opening.
    auto pending = links::record(notebook, from, to, all);
    all.clear();
    if (!pending) {
        state.failure = CoreError(std::move(pending).error());
        return;
    }
    auto moved = state.kind == RelocationRequest::Kind::Rename
        ? notebook.rename(state.entry, *state.target.name())
        : notebook.move_entry(state.entry, state.target.parent_path());
    if (!moved) {
        state.failure = CoreError(std::move(moved).error());
        return;
    }
    state.moved = *moved;
    if (auto links_warning = links::commit(notebook, std::move(now)))
        state.warning = std::move(links_warning);
    if (auto relocated = tavrik_storage::recovery::relocate(notebook, state.entry, *moved); !relocated)
        state.warning = std::string(RECOVERY_LEFT_BEHIND) + relocated.error().message;

    DeferredPatches& deferred = *state.deferred;
    deferred.notebook = notebook;
    deferred.entry = state.entry;
    deferred.target = state.target;
    deferred.patches = std::move(state.patches);
    deferred.stamps = std::move(state.stamps);
    // Without patches left the record goes now.
    if (!deferred.patches.empty())
        deferred.pending.emplace(std::move(*pending));

    if (open) {
        if (auto after = carried(open->path(), state.entry, *moved))
            open->relocate(std::move(*after));
        if (auto reloaded = open->reload(notebook); !reloaded)
            state.warning = std::string(RELOAD_FAILED) + reloaded.error().message;
        else
            state.moved_document = std::move(open);
    }
}

// write_relocation with nothing escaping: off the session's thread a
// failure is the write's.
void write_relocation_caught(detail::RelocationInFlight& state)
{
    try {
        write_relocation(state);
    } catch (const std::exception& error) {
        state.failure = CoreError(make_error(ErrorKind::Other, error.what()));
    }
}

} // namespace

void RelocationWrite::run()
{
    detail::RelocationInFlight& state = *m_state;
    using Stage = detail::RelocationInFlight::Stage;
    {
        std::lock_guard lock(state.mutex);
        if (state.stage != Stage::Waiting)
            return;
        state.stage = Stage::Writing;
    }
    write_relocation_caught(state);
    {
        std::lock_guard lock(state.mutex);
        state.stage = Stage::Done;
    }
    state.done.notify_all();
}

std::uint64_t RelocationWrite::number() const { return m_state->number; }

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

namespace {

// The session's tree after a move: the tree made with the preparation when
// the session still shows the one it was made from, else its own carried
// along; a whole scan while the first tree is not in yet (the one taken
// later would show the entry at its old place).
void take_relocated_tree(const Notebook& notebook, std::shared_ptr<const Snapshot>& snapshot, bool& tree_pending,
    const std::shared_ptr<const Snapshot>& prepared_from, std::shared_ptr<const Snapshot> moved_tree,
    const NotebookPath& entry, const NotebookPath& target, OperationReport& report)
{
    if (tree_pending) {
        auto fresh = notebook.scan();
        if (fresh) {
            snapshot = std::make_shared<const Snapshot>(std::move(*fresh));
            tree_pending = false;
        } else {
            report.warning = std::string(REFRESH_FAILED) + fresh.error().message + std::string(REFRESH_FAILED_END);
        }
    } else if (snapshot == prepared_from && moved_tree) {
        snapshot = std::move(moved_tree);
    } else {
        snapshot = std::make_shared<const Snapshot>(relocated_tree(*snapshot, entry, target));
    }
}

} // namespace

Result<PreparedRelocation> prepare_relocation(RelocationRequest request)
{
    const std::filesystem::path& root = request.notebook.root();
    // Before the notes are read, so that one written while they are is
    // found changed.
    std::vector<NoteStamp> stamps;
    if (request.tree)
        for (const auto& entry : request.tree->entries)
            if (!entry.is_folder && entry.path.is_markdown() && !entry.path.starts_with(request.entry))
                if (auto status = tavrik_platform::status_no_follow(root / entry.path.as_path()))
                    stamps.push_back(NoteStamp { entry.path, status->size, status->modified_ns });
    auto patches = TAVRIK_TRY(links::prepare_inner(request.notebook, root / request.entry.as_path(),
        root / request.target.as_path(), links::MovedNotes::Patch));
    PreparedRelocation prepared { std::move(request), std::move(patches), nullptr, {}, std::move(stamps) };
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
        std::set<NotebookPath> patched;
        for (const auto& patch : deferred.patches)
            if (const auto* note = std::get_if<links::Patch::Document>(&patch.change))
                patched.insert(note->document.path());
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
        const std::filesystem::path& root = notebook.root();
        const std::filesystem::path from = root / deferred.entry.as_path();
        const std::filesystem::path to = root / deferred.target.as_path();
        for (const auto& stamp : deferred.stamps) {
            if (patched.contains(stamp.path))
                continue;
            const std::filesystem::path file = root / stamp.path.as_path();
            auto status = tavrik_platform::status_no_follow(file);
            if (!status || (status->size == stamp.size && status->modified_ns == stamp.modified_ns))
                continue;
            // Read as the preparation reads, without the lock: the commit
            // checks the bytes against the file.
            auto now = tavrik_storage::OpenDocument::read(notebook, stamp.path);
            if (!now)
                continue;
            std::string text = links::rewrite(now->text(), file, file, from, to);
            if (text == now->text())
                continue;
            auto guard = io.lock();
            std::vector<links::Patch> one;
            one.push_back(links::Patch { links::Patch::Document { std::move(*now), stamp.path, std::move(text) } });
            if (auto warning = links::commit(notebook, std::move(one)))
                failures.push_back(warning->substr(links::WARNING_PREFIX.size()));
        }
    }
    deferred.patches.clear();
    deferred.stamps.clear();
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

CoreResult<void> NotebookSession::ready_for_relocation(const RelocationRequest& request)
{
    settle_background_save();
    TAVRIK_CORE_TRY(require_writable());
    if (m_single_document)
        return CoreError(make_error(ErrorKind::PermissionDenied, std::string(SINGLE_DOCUMENT_FILES)));
    if (request.notebook.root() != m_notebook.root())
        return CoreError(make_error(ErrorKind::Other, std::string(NOTEBOOK_SWITCHED)));
    return {};
}

CoreResult<std::shared_ptr<detail::RelocationInFlight>> NotebookSession::begin_write()
{
    auto state = std::make_shared<detail::RelocationInFlight>(m_notebook);
    // A canvas is saved here, as apply saves it: its text is the editor's
    // own format, which the write does not merge.
    if (m_editor && m_editor->dirty() && !editing_note()) {
        OperationReport report;
        if (auto saved = save_before_operation(report); !saved)
            return std::move(saved).error();
        state->warning = std::move(report.warning);
    }
    state->number = ++RELOCATION_NUMBERS;
    if (m_editor) {
        state->base = m_editor->shared_document();
        if (m_editor->dirty())
            state->text = m_editor->shared_text();
        state->text_revision = m_editor->text_revision();
        state->merge = m_merge_on_save ? tavrik_storage::Merge::Allowed : tavrik_storage::Merge::NotAllowed;
    }
    return state;
}

CoreResult<RelocationWrite> NotebookSession::start_trash(const NotebookPath& entry)
{
    settle_background_save();
    TAVRIK_CORE_TRY(require_writable());
    if (m_single_document)
        return CoreError(make_error(ErrorKind::PermissionDenied, std::string(SINGLE_DOCUMENT_FILES)));
    auto state = TAVRIK_CORE_TRY(begin_write());
    state->entry = entry;
    state->trash = true;
    m_relocation_in_flight = state;
    return RelocationWrite(std::move(state));
}

CoreResult<RelocationWrite> NotebookSession::start_relocation(PreparedRelocation prepared)
{
    const RelocationRequest& request = prepared.request;
    TAVRIK_CORE_TRY(ready_for_relocation(request));
    if (!prepared.deferred)
        return CoreError(make_error(ErrorKind::InvalidInput, "A relocation written elsewhere defers its patches"));

    auto state = TAVRIK_CORE_TRY(begin_write());
    state->entry = request.entry;
    state->target = request.target;
    state->kind = request.kind;
    if (m_editor) {
        // The open note's patch is made by the write from the text it saves.
        const NotebookPath& open = m_editor->document.path();
        std::erase_if(prepared.patches, [&](const links::Patch& patch) {
            const auto* note = std::get_if<links::Patch::Document>(&patch.change);
            return note && note->document.path() == open;
        });
    }
    state->patches = std::move(prepared.patches);
    state->stamps = std::move(prepared.stamps);
    state->deferred = std::move(prepared.deferred);
    state->tree = std::move(prepared.request.tree);
    state->moved_tree = std::move(prepared.moved_tree);
    m_relocation_in_flight = state;
    return RelocationWrite(std::move(state));
}

void NotebookSession::settle_relocation(RelocationSettle how)
{
    if (!m_relocation_in_flight)
        return;
    const auto state = std::exchange(m_relocation_in_flight, nullptr);
    using Stage = detail::RelocationInFlight::Stage;
    bool run_here = false;
    {
        std::unique_lock lock(state->mutex);
        // Under the notebook I/O lock a write is either done or not begun:
        // one not begun is written here, in the caller's hold of the lock,
        // and does nothing when its job comes.
        if (state->stage == Stage::Waiting && how == RelocationSettle::TakeBack) {
            state->stage = Stage::Done;
            state->failure = CoreError(make_error(ErrorKind::Other, std::string(RELOCATION_TAKEN_BACK)));
        } else if (state->stage == Stage::Waiting) {
            state->stage = Stage::Writing;
            run_here = true;
        } else {
            state->done.wait(lock, [&] { return state->stage == Stage::Done; });
        }
    }
    if (run_here) {
        write_relocation_caught(*state);
        {
            std::lock_guard lock(state->mutex);
            state->stage = Stage::Done;
        }
        state->done.notify_all();
    }
    m_relocation_taken.emplace(state->number, take_in_relocation(*state));
}

CoreResult<OperationReport> NotebookSession::finish_relocation(const RelocationWrite& write)
{
    if (m_relocation_in_flight && m_relocation_in_flight == write.m_state)
        settle_relocation();
    if (!m_relocation_taken || m_relocation_taken->first != write.number())
        return CoreError(make_error(ErrorKind::Other, std::string(NOTEBOOK_SWITCHED)));
    CoreResult<OperationReport> result = std::move(m_relocation_taken->second);
    m_relocation_taken.reset();
    return result;
}

CoreResult<OperationReport> NotebookSession::take_in_relocation(detail::RelocationInFlight& state)
{
    // The write began from the editor's document: while the same document is
    // open it is still that one (every call that changes it settles first).
    const bool same_open = m_editor && state.base && m_editor->document.path() == state.base->path();
    const bool typed = same_open && m_editor->text_revision() != state.text_revision;
    if (state.failure) {
        // Nothing moved; a note saved before the failure holds its text.
        if (same_open && state.saved) {
            m_editor->document = std::move(*state.saved);
            if (typed)
                m_editor->document_changed();
            else
                m_editor->take_document_text();
        }
        return std::move(*state.failure);
    }
    if (state.trash)
        return take_in_trash(state, same_open, typed);

    OperationReport report;
    report.warning = std::move(state.warning);
    TAVRIK_CORE_TRY(relocate_selection(state.entry, *state.moved));
    if (same_open && state.moved_document && m_editor->document.path() == state.moved_document->path()) {
        EditorSession& editor = *m_editor;
        const std::string& given = state.text ? *state.text : state.base->text();
        editor.document = std::move(*state.moved_document);
        if (!typed) {
            editor.take_document_text();
        } else if (editor.document.path().is_markdown()) {
            // Typed while the move was on the disk: the typing stays, with
            // what the disk gained since the text given (the link rewrite,
            // a merge); should the two clash, the typing gets the rewrite
            // alone.
            const std::filesystem::path& root = m_notebook.root();
            if (auto merged = tavrik_storage::merge::automatic(given, editor.text, editor.document.text()))
                editor.set_text(std::move(*merged));
            else
                editor.set_text(links::rewrite(editor.text, root / state.base->path().as_path(),
                    root / editor.document.path().as_path(), root / state.entry.as_path(),
                    root / state.target.as_path()));
            editor.document_changed();
        } else {
            editor.document_changed();
        }
    }

    take_relocated_tree(m_notebook, m_snapshot, m_tree_pending, state.tree, std::move(state.moved_tree), state.entry,
        state.target, report);
    return report;
}

CoreResult<OperationReport> NotebookSession::take_in_trash(detail::RelocationInFlight& state, bool same_open,
    bool typed)
{
    OperationReport report;
    report.warning = std::move(state.warning);
    const bool open_trashed = m_editor && m_editor->document.path().starts_with(state.entry);
    if (open_trashed && typed) {
        // Typed while the note went to the trash: the typing goes with it.
        if (auto kept = m_notebook.rewrite_trashed(state.trashed_id, m_editor->text); !kept)
            report.warning = std::string(TRASHED_TYPING_LEFT_OUT) + kept.error().message;
    } else if (!open_trashed && same_open && state.saved) {
        m_editor->document = std::move(*state.saved);
        if (typed)
            m_editor->document_changed();
        else
            m_editor->take_document_text();
    }
    const NotebookPath* selected = m_selection.path();
    if (selected && selected->starts_with(state.entry))
        m_selection = Selection::Root {};
    if (open_trashed)
        m_editor.reset();

    // The tree follows here, as apply's does: one followed on the writer's
    // thread made the next copy of it here (a restore's) about three times
    // as slow.
    if (!follow_entry(state.entry))
        take_whole_scan(report.warning);
    return report;
}

CoreResult<OperationReport> NotebookSession::commit_relocation(PreparedRelocation prepared)
{
    if (prepared.deferred) {
        auto write = start_relocation(std::move(prepared));
        if (!write)
            return std::move(write).error();
        write->run();
        return finish_relocation(*write);
    }
    const RelocationRequest& request = prepared.request;
    TAVRIK_CORE_TRY(ready_for_relocation(request));

    OperationReport report;
    if (auto saved = save_before_operation(report); !saved)
        return std::move(saved).error();

    const tavrik_storage::OpenDocument* open_note = m_editor ? &m_editor->document : nullptr;
    const Relocation relocation
        = request.kind == RelocationRequest::Kind::Rename ? Relocation::Rename : Relocation::Move;
    refresh_patches(m_notebook, request.entry, request.target, prepared.patches, open_note);
    if (auto moved = relocate_with(request.entry, request.target, relocation, std::move(prepared.patches),
            report.warning);
        !moved)
        return std::move(moved).error();

    if (m_editor) {
        if (auto reloaded = m_editor->document.reload(m_notebook); !reloaded)
            report.warning = std::string(RELOAD_FAILED) + reloaded.error().message;
        else
            m_editor->take_document_text();
    }

    take_relocated_tree(m_notebook, m_snapshot, m_tree_pending, request.tree, std::move(prepared.moved_tree),
        request.entry, request.target, report);
    return report;
}

} // namespace tavrik_core
