/*
 * Applies a change to one task and carries it to the lines that refer to that task in notes and in
 * other task files. A change runs through save_task_change, which writes the task file and may
 * rewrite the field header of its note, and the resulting task then goes to repair_references.
 * Repairs cover either the whole notebook or a given set of places, and they write notes before
 * task files. Files are saved one after another with no rollback, so an error part way leaves the
 * earlier writes in place. The functions named unrefreshed leave session.refresh to their caller;
 * their counterparts call it last.
 */
#include "tavrik_core/task_service.h"

#include "common.h"

#include "tavrik_common/unicode.h"
#include "tavrik_core/canvas/board.h"
#include "tavrik_core/session.h"
#include "tavrik_markdown/task_fields.h"
#include "tavrik_markdown/tasks.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/fs.h"
#include "tavrik_storage/document.h"
#include "tavrik_storage/tasks.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tavrik_core::task_service {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;
using tavrik_markdown::task_file::valid_task_id;
using tavrik_markdown::tasks::update_task_reference;
using tavrik_storage::Merge;
using tavrik_storage::OpenDocument;
using namespace detail;

// A session opened on a single document accepts only references to that document; other sessions
// accept any document under the same root.
CoreResult<void> validate_reference(const NotebookSession& session, const TaskReference& reference)
{
    const auto& single = session.single_document();
    if (reference.root != session.notebook().root() || (single && reference.document != *single))
        return CoreError(invalid_data(OUTSIDE_NOTEBOOK));
    return {};
}

CoreResult<TaskFile> save_task_change(NotebookSession& session, const TaskReference& reference,
    const std::function<VoidResult(TaskFile&)>& change)
{
    return detail::save_task_change(session, reference, change, nullptr);
}

// Returns the task as it ended up on disk, which may differ from what the callback produced. Lines
// elsewhere that refer to the task are not touched here; callers pass the result to
// repair_references for that.
CoreResult<TaskFile> detail::save_task_change(NotebookSession& session, const TaskReference& reference,
    const std::function<VoidResult(TaskFile&)>& change, ParsedTasks* parsed)
{
    if (auto writable = session.require_writable(); !writable)
        return CoreError(std::move(writable).error());
    TAVRIK_TRY(validate_reference(session, reference));
    // Must come before prepare, so that the files it reads already hold what the editor saved.
    TAVRIK_TRY(session.save_editor_before_leaving());

    const Notebook& notebook = session.notebook();
    PreparedTask prepared = TAVRIK_TRY(detail::prepare(notebook, reference, parsed));
    TaskFile& task = prepared.task;
    // Taken by value before the callback runs, because task refers into prepared and is changed in
    // place.
    const auto fields_before = task_fields(task);
    // A callback that fails ends the update before the task file is written, though the editor's
    // note has been saved by then.
    if (auto changed = change(task); !changed)
        return CoreError(std::move(changed).error());
    const auto fields_after = task_fields(task);

    // prepared.text is handed over as the text the change was based on; whether a merge is allowed
    // follows the session's setting.
    auto written = tavrik_storage::tasks::save_with_options(notebook.root(), task, prepared.text,
        session.merge_on_save() ? Merge::Allowed : Merge::NotAllowed);
    if (!written)
        return CoreError(std::move(written).error());
    // After a merge the file holds more than the callback's change; the
    // lines are brought in line with what is on disk.
    if (auto on_disk = tavrik_markdown::task_file::parse_task_file(*written))
        task = std::move(*on_disk);

    // Runs on the body read back after the save. An error from here on is reported although the
    // task file is already written.
    if (auto committed = tavrik_storage::tasks::commit_references(notebook.root(), task.body); !committed)
        return CoreError(std::move(committed).error());
    // fields_after dates from before the save, so fields that only a merge brought in do not count
    // as a change here. Canvases are skipped, as update_document_fields accepts only Markdown.
    if (fields_before != fields_after && reference.document.is_markdown())
        TAVRIK_TRY(update_document_fields(notebook, reference.document, fields_before, fields_after));
    return std::move(task);
}

CoreResult<void> try_update_task(NotebookSession& session, const TaskReference& reference,
    const std::function<VoidResult(TaskFile&)>& change)
{
    // The order matters: the repair needs the task as saved, and the refresh comes last so that it
    // sees the repaired lines. If the repair fails, the task stays saved and the session is not
    // refreshed.
    auto task = TAVRIK_TRY(save_task_change(session, reference, change));
    TAVRIK_TRY(repair_references(session.notebook(), task));
    return session.refresh();
}

CoreResult<void> update_task(NotebookSession& session, const TaskReference& reference,
    const std::function<void(TaskFile&)>& change)
{
    // Wraps a callback that cannot fail into one that reports success each time.
    return try_update_task(session, reference, [&](TaskFile& task) -> VoidResult {
        change(task);
        return {};
    });
}

CoreResult<void> update_task_at(NotebookSession& session, const TaskReference& reference,
    const std::function<void(TaskFile&)>& change, const TaskPlaces& places)
{
    TAVRIK_TRY(update_task_at_unrefreshed(session, reference, change, places));
    return session.refresh();
}

CoreResult<void> update_task_at_unrefreshed(NotebookSession& session, const TaskReference& reference,
    const std::function<void(TaskFile&)>& change, const TaskPlaces& places)
{
    return try_update_task_at_unrefreshed(session, reference, [&](TaskFile& record) -> VoidResult {
        change(record);
        return {};
    }, places);
}

CoreResult<void> try_update_task_at_unrefreshed(NotebookSession& session, const TaskReference& reference,
    const std::function<VoidResult(TaskFile&)>& change, const TaskPlaces& places)
{
    // The places passed in may overlap: a note that is both in places.notes and open in the editor
    // is listed twice in the combined list, and repair_references drops the repeat.
    auto task = TAVRIK_TRY(save_task_change(session, reference, change));
    // The reference's own line first, then the copies the listing found,
    // then the editor's note, where a copy may have been typed since.
    TaskPlaces at = own_place(reference);
    at.notes.insert(at.notes.end(), places.notes.begin(), places.notes.end());
    at.task_files.insert(at.task_files.end(), places.task_files.begin(), places.task_files.end());
    if (const auto& editor = session.editor(); editor && editor->document.path().is_markdown())
        at.notes.push_back(editor->document.path());
    return repair_references(session.notebook(), task, at);
}

CoreResult<void> remove_task(NotebookSession& session, const TaskReference& reference)
{
    TAVRIK_TRY(remove_task_unrefreshed(session, reference));
    return session.refresh();
}

// Takes a reference out of whatever holds it: cards on a canvas, a line in a note, or a subtask
// line in another task. Like a change, it needs a writable session and saves the editor first.
CoreResult<void> remove_task_unrefreshed(NotebookSession& session, const TaskReference& reference)
{
    if (auto writable = session.require_writable(); !writable)
        return CoreError(std::move(writable).error());
    TAVRIK_TRY(validate_reference(session, reference));
    TAVRIK_TRY(session.save_editor_before_leaving());

    const Notebook& notebook = session.notebook();
    // A subtask goes down the other branch even when its document is a canvas, since its line
    // stands in the owning task and not on a card.
    if (reference.document.is_canvas() && !reference.subtask) {
        TAVRIK_TRY(remove_canvas_reference(notebook, reference.document, reference.id));
    } else {
        // For a subtask the owner is the task named by reference.source; otherwise both values are
        // replaced below by the path of the note and the matching kind.
        std::string owner = reference.source;
        auto owner_kind = tavrik_storage::tasks::OwnerKind::Task;
        if (!reference.subtask) {
            auto note = source_note(reference);
            if (!note)
                return CoreError(std::move(note).error());
            owner = note->text();
            owner_kind = tavrik_storage::tasks::OwnerKind::Note;
        }
        // A positional reference passes no identifier, which leaves the index and the title to
        // find the line by.
        std::optional<std::string_view> id;
        if (!reference.positional())
            id = reference.id;
        auto removed = tavrik_storage::tasks::remove_reference(notebook.root(), owner, owner_kind, reference.index,
            id, reference.title);
        if (!removed)
            return CoreError(std::move(removed).error());
    }
    return {};
}

// Brings the field definitions in a note's header in line with one task's change, without losing
// the fields its other tasks use. The note is saved once, at the end, so an error before that
// leaves it as it was.
CoreResult<void> update_document_fields(const Notebook& notebook, const NotebookPath& note,
    const std::vector<TaskFieldDefinition>& previous, const std::vector<TaskFieldDefinition>& next)
{
    if (!note.is_markdown())
        return CoreError(invalid_data(SELECT_MARKDOWN));
    auto document = OpenDocument::read(notebook, note);
    if (!document)
        return CoreError(std::move(document).error());
    const std::string& text = document->text();

    std::vector<TaskFieldDefinition> current;
    // A note whose header yields no field list starts from the fields collected for the tasks in
    // its text.
    if (auto header = tavrik_markdown::task_fields::parse_document_task_fields(text)) {
        current = std::move(*header);
    } else {
        auto used = tavrik_storage::tasks::collect_fields(notebook.root(), text);
        if (!used)
            return CoreError(std::move(used).error());
        current = std::move(*used);
    }

    // The task's fields, before and after, take each other's places; the
    // fields of the note's other tasks keep theirs.
    std::unordered_set<std::string> known;
    for (const auto& definition : previous)
        known.insert(definition.id);
    // The new identifiers count as known too, or a field the note already lists would appear
    // twice. With current a, b, previous a and next a, b, the result is a, b; without this loop it
    // would be a, b, b.
    for (const auto& definition : next)
        known.insert(definition.id);
    std::vector<TaskFieldDefinition> merged;
    std::size_t taken = 0;
    // Each known slot takes the next unused entry of next, whatever its identifier. With current
    // a, b, c, previous a, c and next x, c, the slot of a takes x, b stays, and the slot of c
    // takes c, giving x, b, c. If next were only x, the last slot would vanish, giving x, b.
    for (auto& definition : current) {
        if (!known.contains(definition.id))
            merged.push_back(std::move(definition));
        else if (taken < next.size())
            merged.push_back(next[taken++]);
    }
    // Entries that found no slot go to the end: with next x, c, d in the same example, d is
    // appended after c.
    merged.insert(merged.end(), next.begin() + static_cast<std::ptrdiff_t>(taken), next.end());

    auto with_header = tavrik_markdown::task_fields::upsert_document_task_fields(text, merged);
    if (!with_header)
        return CoreError(invalid_data(INVALID_FIELDS));
    // Works on the text with the new header already in it, and its result is what gets saved.
    auto reconciled = tavrik_storage::tasks::reconcile_fields(notebook.root(), *with_header, merged);
    if (!reconciled)
        return CoreError(std::move(reconciled).error());
    auto saved = document->save(notebook, *reconciled);
    if (!saved)
        return CoreError(std::move(saved).error());
    return {};
}

namespace {

constexpr std::string_view TASK_FILE_EXTENSION = ".md";
// How many notes of a repair, and how many bytes of their texts, are saved
// together at most: one flush for each such batch.
constexpr std::size_t MAX_NOTES_TOGETHER = 2000;
// 64 shifted left by 20 is 67,108,864 bytes, or 64 MiB.
constexpr std::size_t MAX_BYTES_TOGETHER = std::size_t(64) << 20;

// The identifier a name of the tasks folder gives its task file; none for
// names that are no task file's ("<id>.md"): hidden and temporary files.
std::optional<std::string_view> task_file_id(std::string_view name)
{
    if (name.starts_with('.') || !name.ends_with(TASK_FILE_EXTENSION))
        return std::nullopt;
    // The result is a view into the caller's string, so that string must outlive it.
    name.remove_suffix(TASK_FILE_EXTENSION.size());
    if (!valid_task_id(name))
        return std::nullopt;
    return name;
}

} // namespace

CoreResult<void> repair_references(const Notebook& notebook, const TaskFile& task)
{
    return repair_references(notebook, std::vector<TaskFile> { task });
}

// Repairs one task's lines in the given places only. Files that no longer exist are passed over,
// while other read errors stop the repair; a file is saved only when update_task_reference returns
// a new text.
CoreResult<void> repair_references(const Notebook& notebook, const TaskFile& task, const TaskPlaces& places)
{
    const auto gone = [](const tavrik_common::Error& error) { return error.kind == ErrorKind::NotFound; };
    // The pointers refer into places.notes, which stays unchanged during the call. Repeats are
    // dropped and the first occurrence sets the order.
    std::vector<const NotebookPath*> notes;
    for (const auto& note : places.notes)
        if (note.is_markdown()
            && std::none_of(notes.begin(), notes.end(), [&](const NotebookPath* seen) { return *seen == note; }))
            notes.push_back(&note);
    for (const NotebookPath* note : notes) {
        auto document = OpenDocument::read(notebook, *note);
        if (!document) {
            if (gone(document.error()))
                continue;
            return CoreError(std::move(document).error());
        }
        if (auto repaired = update_task_reference(document->text(), task))
            if (auto saved = document->save(notebook, *repaired); !saved)
                return CoreError(std::move(saved).error());
    }

    std::vector<std::string_view> files;
    // The task's own file is left out, and each identifier is checked before it becomes part of a
    // path.
    for (const auto& id : places.task_files)
        if (id != task.id && valid_task_id(id) && std::find(files.begin(), files.end(), id) == files.end())
            files.push_back(id);
    if (files.empty())
        return {};
    auto folder = notebook.managed_directory(tavrik_notebook::managed::TASKS);
    if (!folder)
        return CoreError(std::move(folder).error());
    for (std::string_view id : files) {
        const std::string name = std::string(id) + std::string(TASK_FILE_EXTENSION);
        // As in the whole repair: a folder or a link under a task file's
        // name is not a task file.
        std::error_code failed;
        const auto status = std::filesystem::symlink_status(*folder / name, failed);
        if (failed || !std::filesystem::is_regular_file(status))
            continue;
        auto text = tavrik_platform::read_regular_file(*folder / name);
        if (!text) {
            if (gone(text.error()))
                continue;
            return CoreError(std::move(text).error());
        }
        // Text that is not UTF-8 stops the repair with an error, whereas a file that does not
        // parse, or whose identifier differs from its name, is merely skipped.
        if (!tavrik_common::unicode::valid_utf8(*text))
            return CoreError(make_error(ErrorKind::InvalidData, name + ": " + std::string(tavrik_common::unicode::NOT_UTF8_MESSAGE)));
        auto parent = tavrik_markdown::task_file::parse_task_file(*text);
        if (!parent || parent->id != id)
            continue;
        if (auto repaired = update_task_reference(parent->body, task)) {
            parent->body = std::move(*repaired);
            // The text as read goes along with the new task, so the save knows which content the
            // repair started from.
            if (auto saved = tavrik_storage::tasks::save(notebook.root(), *parent, *text); !saved)
                return CoreError(std::move(saved).error());
        }
    }
    return {};
}

CoreResult<void> repair_references(const Notebook& notebook, const std::vector<TaskFile>& tasks)
{
    return repair_references(notebook, tasks, {});
}

namespace {

// The repair of several tasks, over every note and task file of the
// notebook or over `places` only; there a file that is gone is passed over.
CoreResult<void> repair_many(const Notebook& notebook, const std::vector<TaskFile>& tasks,
    const std::optional<TaskPlaces>& places, const std::function<void()>& between,
    const std::optional<NotebookPath>& alone)
{
    // A file can disappear while between runs, or be gone since the places were collected. With
    // neither given, a missing file is an error.
    const auto gone = [&](const tavrik_common::Error& error) {
        return (between || places) && error.kind == ErrorKind::NotFound;
    };
    bool first = true;
    // Runs between before every file except the first, notes and task files counted together:
    // three visited files give two calls.
    const auto next_file = [&] {
        if (between && !std::exchange(first, false))
            between();
    };
    // Only the tasks whose identifier is a word of the text are tried on it:
    // trying thousands on each of thousands of notes would not end. A text
    // with an escape might spell an identifier otherwise, so takes them all.
    std::unordered_map<std::string_view, std::size_t> by_id;
    // The keys are views of the identifiers inside tasks, which must not change while the map is
    // in use.
    for (std::size_t i = 0; i < tasks.size(); ++i)
        by_id.emplace(tasks[i].id, i);
    // Returns indexes into tasks, not identifiers. A single task is returned without searching the
    // text, as there is nothing to narrow down.
    auto candidates = [&](std::string_view text) {
        std::vector<std::size_t> found;
        if (tasks.size() == 1 || text.find('\\') != std::string_view::npos) {
            for (std::size_t i = 0; i < tasks.size(); ++i)
                found.push_back(i);
            return found;
        }
        auto word = [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        };
        // Compares whole words. In "see tsk_ab1, xtsk_ab1" the match at 4 runs to the comma at 11
        // and looks up tsk_ab1; the second is skipped because a word character precedes it. A task
        // named tsk_ab would not be hit by either.
        for (std::size_t at = text.find("tsk_"); at != std::string_view::npos; at = text.find("tsk_", at + 1)) {
            if (at > 0 && word(text[at - 1]))
                continue;
            std::size_t end = at;
            while (end < text.size() && word(text[end]))
                ++end;
            if (auto hit = by_id.find(text.substr(at, end - at)); hit != by_id.end())
                found.push_back(hit->second);
        }
        // Sorting puts the hits back in the order of tasks, whatever their order in the text, and
        // lets unique drop tasks mentioned more than once.
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        return found;
    };
    // Every task's lines in one text, in order; nothing when none changed.
    auto repair_all = [&](const std::string& text, std::string_view own_id) -> std::optional<std::string> {
        std::vector<const TaskFile*> trying;
        // A task is not tried on the body of its own file, though the other tasks still are.
        for (std::size_t i : candidates(text))
            if (tasks[i].id != own_id)
                trying.push_back(&tasks[i]);
        if (trying.empty())
            return std::nullopt;
        return tavrik_markdown::tasks::update_task_references(text, trying);
    };

    std::vector<NotebookPath> notes;
    if (places) {
        for (const auto& note : places->notes)
            if (note.is_markdown() && std::find(notes.begin(), notes.end(), note) == notes.end())
                notes.push_back(note);
    } else {
        auto snapshot = notebook.scan();
        if (!snapshot)
            return CoreError(std::move(snapshot).error());
        for (auto& entry : snapshot->entries)
            if (!entry.is_folder && entry.path.is_markdown())
                notes.push_back(std::move(entry.path));
    }
    // The notes whose lines change are written together, with one flush
    // for all of them and their versions, in order; one changed meanwhile
    // takes the one-note road, which merges, as does `alone`.
    std::vector<tavrik_storage::StagedSave> together;
    std::size_t together_bytes = 0;
    // A failed save wraps the underlying error, so that is unwrapped before asking whether the
    // file is gone.
    const auto gone_note = [&](const tavrik_storage::SaveError& error) {
        return error.kind() == tavrik_storage::SaveError::Kind::Io && error.source() && gone(*error.source());
    };
    const auto save_together = [&]() -> CoreResult<void> {
        // Each round writes the first saved.done notes, deals with the one that stopped it, and
        // goes on with the rest. With five staged and done at 2, notes 0 and 1 are written, note 2
        // is handled alone, and 3 and 4 go into the next round.
        while (!together.empty()) {
            auto saved = tavrik_storage::save_together(notebook, together, [&] {
                if (between)
                    between();
                return true;
            });
            if (saved.done == together.size())
                break;
            tavrik_storage::StagedSave& next = together[saved.done];
            // A reported failure ends the repair unless the note is merely gone. No failure means
            // the note changed since it was read, so it is saved on its own.
            if (saved.failure) {
                if (!gone_note(*saved.failure))
                    return CoreError(std::move(*saved.failure));
            } else if (auto one = next.document.save(notebook, next.text); !one && !gone_note(one.error())) {
                return CoreError(std::move(one).error());
            }
            // Removes the written notes and the one just handled, at least one per round, so the
            // loop ends.
            together.erase(together.begin(), together.begin() + std::ptrdiff_t(saved.done + 1));
        }
        together.clear();
        return {};
    };
    for (const auto& note : notes) {
        next_file();
        auto document = OpenDocument::read(notebook, note);
        if (!document) {
            if (gone(document.error()))
                continue;
            return CoreError(std::move(document).error());
        }
        auto repaired = repair_all(document->text(), {});
        if (!repaired)
            continue;
        if (alone && note == *alone) {
            // The notes before it first, so that the order stays.
            TAVRIK_TRY(save_together());
            if (auto saved = document->save(notebook, *repaired); !saved)
                return CoreError(std::move(saved).error());
            continue;
        }
        // Counts old and new text, as both are held until the flush: a 1 MiB note adds about 2
        // MiB, so some 32 of them fill a batch. The sizes must be read before the next line moves
        // both texts away.
        together_bytes += repaired->size() + document->text().size();
        together.push_back({ std::move(document).value(), std::move(*repaired) });
        // A bound on what waits for the flush (the texts held, the hidden
        // files beside the notes) where a repair changes most notes of a
        // large notebook.
        if (together.size() >= MAX_NOTES_TOGETHER || together_bytes >= MAX_BYTES_TOGETHER) {
            TAVRIK_TRY(save_together());
            together_bytes = 0;
        }
    }
    // Writes what is left below the limits, so that all notes are done before the first task file
    // is touched.
    TAVRIK_TRY(save_together());

    if (places && places->task_files.empty())
        return {};
    auto folder = notebook.managed_directory(tavrik_notebook::managed::TASKS);
    if (!folder)
        return CoreError(std::move(folder).error());
    // The names of the task files to look at, in name order.
    std::vector<std::string> names;
    if (places) {
        // Identifiers are checked before they become file names; sorting and removing repeats
        // means each file is visited once.
        for (const auto& id : places->task_files)
            if (valid_task_id(id))
                names.push_back(id + std::string(TASK_FILE_EXTENSION));
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
    } else {
        auto listed = tavrik_platform::list_directory(*folder);
        if (!listed)
            return CoreError(std::move(listed).error());
        // Links and folders are dropped here from the listing; names that come from places get the
        // same test in the loop below.
        for (auto& entry : *listed)
            if (entry.type != tavrik_platform::FileType::Directory && entry.type != tavrik_platform::FileType::Symlink)
                names.push_back(std::move(entry.name));
        std::sort(names.begin(), names.end());
    }
    for (const auto& name : names) {
        // Only "<id>.md" is a task file: a save in progress or a stray copy
        // would otherwise be saved over the task file it names.
        auto id = task_file_id(name);
        // With one task, its own file can be skipped unread. With several, the file must still be
        // read, because lines of the other tasks may stand in it; repair_all leaves out the file's
        // own task.
        if (!id || (tasks.size() == 1 && *id == tasks.front().id))
            continue;
        if (places) {
            // As in the whole repair: a folder or a link under a task
            // file's name is not a task file.
            std::error_code failed;
            // symlink_status looks at the link itself, so a link to a regular file is skipped as
            // well.
            const auto status = std::filesystem::symlink_status(*folder / name, failed);
            if (failed || !std::filesystem::is_regular_file(status))
                continue;
        }
        next_file();
        auto text = tavrik_platform::read_regular_file(*folder / name);
        if (!text) {
            if (gone(text.error()))
                continue;
            return CoreError(std::move(text).error());
        }
        if (!tavrik_common::unicode::valid_utf8(*text))
            return CoreError(make_error(ErrorKind::InvalidData, name + ": " + std::string(tavrik_common::unicode::NOT_UTF8_MESSAGE)));
        auto parent = tavrik_markdown::task_file::parse_task_file(*text);
        if (!parent || parent->id != *id)
            continue;
        if (auto repaired = repair_all(parent->body, *id)) {
            parent->body = std::move(*repaired);
            // Unlike the notes, task files are saved one at a time, so an error leaves those
            // earlier in name order already repaired.
            if (auto saved = tavrik_storage::tasks::save(notebook.root(), *parent, *text); !saved)
                return CoreError(std::move(saved).error());
        }
    }
    return {};
}

} // namespace

CoreResult<void> repair_references(const Notebook& notebook, const std::vector<TaskFile>& tasks,
    const std::function<void()>& between, const std::optional<NotebookPath>& alone)
{
    // No places means the whole notebook; an empty TaskPlaces would instead mean that there is
    // nothing to repair.
    return repair_many(notebook, tasks, std::nullopt, between, alone);
}

CoreResult<void> repair_references(const Notebook& notebook, const std::vector<TaskFile>& tasks,
    const TaskPlaces& places, const std::function<void()>& between, const std::optional<NotebookPath>& alone)
{
    return repair_many(notebook, tasks, places, between, alone);
}

// Removes every card that shows the task, as one canvas may hold several. When none is found the
// canvas is not written and the caller gets an error.
CoreResult<void> remove_canvas_reference(const Notebook& notebook, const NotebookPath& canvas, std::string_view id)
{
    auto document = OpenDocument::read(notebook, canvas);
    if (!document)
        return CoreError(std::move(document).error());
    auto board = canvas::Board::decode(document->text());
    if (!board)
        return CoreError(std::move(board).error());

    // The card identifiers are collected first, so that the nodes are not altered while they are
    // being walked.
    std::vector<std::string> cards;
    for (const auto& node : board->nodes) {
        if (node.task_id == id)
            cards.push_back(node.id);
    }
    if (cards.empty())
        return CoreError(invalid_data(TASK_CHANGED));
    for (const auto& card : cards)
        board->remove(card);

    auto text = board->encode();
    if (!text)
        return CoreError(std::move(text).error());
    // A merge is refused here whatever the session's merge_on_save says, since this function is
    // not given the session.
    if (auto saved = document->save_with_options(notebook, *text, Merge::NotAllowed); !saved)
        return CoreError(std::move(saved).error());
    return {};
}

} // namespace tavrik_core::task_service
