#include "tavrik_core/task_service.h"

#include "common.h"

#include "tavrik_core/session.h"
#include "tavrik_markdown/task_fields.h"
#include "tavrik_markdown/tasks.h"
#include "tavrik_platform/fs.h"
#include "tavrik_storage/document.h"
#include "tavrik_storage/tasks.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tavrik_core::task_service {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;
using tavrik_markdown::task_file::valid_task_id;
using tavrik_markdown::tasks::parse_tasks;
using tavrik_markdown::tasks::plain_task_title;
using tavrik_markdown::tasks::TaskRecord;
using tavrik_storage::Merge;
using tavrik_storage::OpenDocument;
using namespace detail;

const std::vector<TaskRecord>& ParsedTasks::of(std::string_view text)
{
    if (!m_ready || text != m_text) {
        m_records = parse_tasks(text);
        m_text.assign(text);
        m_ready = true;
    }
    return m_records;
}

TaskBatch::TaskBatch(NotebookSession& session) : m_session(&session), m_parsed(std::make_unique<ParsedTasks>()) {}
TaskBatch::~TaskBatch() = default;
TaskBatch::TaskBatch(TaskBatch&&) noexcept = default;
TaskBatch& TaskBatch::operator=(TaskBatch&&) noexcept = default;

CoreResult<TaskFile> TaskBatch::save_change(const TaskReference& reference,
    const std::function<VoidResult(TaskFile&)>& change)
{
    return detail::save_task_change(*m_session, reference, change, m_parsed.get());
}

namespace {

// A note as the batch last read it, read again only once its size or time
// on disk differs: thousands of tasks of one note read it once.
struct BatchNote {
    std::filesystem::path absolute;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::string text;
    std::optional<std::vector<TaskRecord>> records;
    std::optional<std::optional<std::vector<TaskFieldDefinition>>> definitions;
};

// The notes a batch of task changes reads, by their path's text.
class BatchNotes {
public:
    explicit BatchNotes(const Notebook& notebook) : m_notebook(&notebook) {}

    // The note, read afresh when it changed; nothing when it cannot be read
    // (the one-task road then meets the error).
    BatchNote* of(const NotebookPath& note)
    {
        auto [at, added] = m_notes.try_emplace(note.text());
        BatchNote& held = at->second;
        if (added) {
            auto absolute = m_notebook->resolve_existing(note);
            if (!absolute) {
                m_notes.erase(at);
                return nullptr;
            }
            held.absolute = std::move(absolute).value();
        }
        auto status = tavrik_platform::status_no_follow(held.absolute);
        if (!status || !status->is_regular()) {
            m_notes.erase(at);
            return nullptr;
        }
        if (!added && status->size == held.size && status->modified_ns == held.modified_ns)
            return &held;
        auto text = read_text(*m_notebook, note);
        if (!text) {
            m_notes.erase(at);
            return nullptr;
        }
        held.size = status->size;
        held.modified_ns = status->modified_ns;
        held.text = std::move(text).value();
        held.records.reset();
        held.definitions.reset();
        return &held;
    }

    static const std::vector<TaskRecord>& records(BatchNote& note)
    {
        if (!note.records)
            note.records = parse_tasks(note.text);
        return *note.records;
    }

    static const std::optional<std::vector<TaskFieldDefinition>>& definitions(BatchNote& note)
    {
        if (!note.definitions)
            note.definitions = tavrik_markdown::task_fields::parse_document_task_fields(note.text);
        return *note.definitions;
    }

    void clear() { m_notes.clear(); }

private:
    const Notebook* m_notebook;
    std::unordered_map<std::string, BatchNote> m_notes;
};

// The file a task of a batch is written into, as detail::prepare and then
// the change would leave it; none when the task must go the one-task road.
std::optional<tavrik_storage::tasks::TaskSave> batched_save(const NotebookSession& session, BatchNotes& notes,
    const TaskReference& reference, const std::function<VoidResult(TaskFile&)>& change)
{
    const Notebook& notebook = session.notebook();
    if (!validate_reference(session, reference) || reference.positional() || !valid_task_id(reference.id)
        || reference.document.is_canvas() || !reference.document.is_markdown())
        return std::nullopt;
    std::optional<NotebookPath> note;
    if (!reference.subtask) {
        auto named = source_note(reference);
        if (!named || !named->is_markdown())
            return std::nullopt;
        note = std::move(*named);
    }
    tavrik_storage::tasks::TaskSave save;
    if (auto loaded = tavrik_storage::tasks::load(notebook.root(), reference.id)) {
        // prepare_loaded: a file that its note's fields would change is
        // saved by the one-task road first.
        BatchNote* document = notes.of(reference.document);
        if (!document)
            return std::nullopt;
        TaskFile fitted = loaded->task;
        if (const auto& definitions = BatchNotes::definitions(*document);
            definitions && tavrik_markdown::task_file::apply_task_fields(fitted, *definitions))
            return std::nullopt;
        save.task = std::move(loaded->task);
        save.expected = std::move(loaded->text);
    } else {
        // A file that is there but does not load is the one-task road's.
        if (loaded.error().kind != ErrorKind::NotFound || reference.subtask)
            return std::nullopt;
        BatchNote* source = notes.of(*note);
        if (!source)
            return std::nullopt;
        const auto& records = BatchNotes::records(*source);
        if (reference.index >= records.size())
            return std::nullopt;
        const TaskRecord& record = records[reference.index];
        if (!record.id || *record.id != reference.id || plain_task_title(record.title) != reference.title)
            return std::nullopt;
        TaskFile task = TaskFile::make(*record.id, record.title, record.completed);
        task.due = record.due;
        task.body = record.notes.value_or(std::string());
        task.remind_minutes = record.remind_minutes;
        task.priority = record.priority;
        if (const auto& definitions = BatchNotes::definitions(*source))
            (void)tavrik_markdown::task_file::apply_task_fields(task, *definitions);
        auto created = tavrik_markdown::task_file::serialize_task_file(task);
        if (!created)
            return std::nullopt;
        save.task = std::move(task);
        save.expected = std::move(*created);
        save.created = true;
    }
    // Subtasks in the body are committed with it, and a change of fields
    // goes into the note: both the one-task road's.
    if (!parse_tasks(save.task.body).empty())
        return std::nullopt;
    const auto fields_before = task_fields(save.task);
    if (!change(save.task) || task_fields(save.task) != fields_before)
        return std::nullopt;
    return save;
}

} // namespace

TaskBatch::Changes TaskBatch::save_changes(std::span<const TaskReference> references,
    const std::function<VoidResult(TaskFile&)>& change, const std::function<bool()>& between)
{
    Changes outcome;
    NotebookSession& session = *m_session;
    if (references.empty())
        return outcome;
    // The one-task road's refusals, which come before anything is written.
    if (auto writable = session.require_writable(); !writable) {
        outcome.failure = CoreError(std::move(writable).error());
        return outcome;
    }
    if (auto saved = session.save_editor_before_leaving(); !saved) {
        outcome.failure = std::move(saved).error();
        return outcome;
    }
    const std::filesystem::path& root = session.notebook().root();
    BatchNotes notes(session.notebook());
    bool first_file = true;
    const auto next_file = [&] { return std::exchange(first_file, false) || !between || between(); };
    const auto one_task = [&](const TaskReference& reference) {
        auto changed = detail::save_task_change(session, reference, change, m_parsed.get());
        // It may have written the note.
        notes.clear();
        if (!changed) {
            outcome.failure = std::move(changed).error();
            return false;
        }
        outcome.saved.push_back(std::move(changed).value());
        return true;
    };

    std::size_t i = 0;
    while (i < references.size()) {
        // The tasks from `i` that go together, up to one that goes the
        // one-task road or names a task already among them.
        const std::size_t start = i;
        std::vector<tavrik_storage::tasks::TaskSave> saves;
        std::unordered_set<std::string_view> ids;
        bool alone = false;
        while (i < references.size()) {
            // Reading thousands of task files lets the others in too; a
            // stop here writes none of those read.
            if (!saves.empty() && (i - start) % 64 == 0 && between && !between()) {
                outcome.stopped = true;
                return outcome;
            }
            if (ids.contains(references[i].id))
                break;
            auto save = batched_save(session, notes, references[i], change);
            if (!save) {
                alone = true;
                break;
            }
            ids.insert(references[i].id);
            saves.push_back(std::move(*save));
            ++i;
        }
        if (!saves.empty()) {
            first_file = false;
            auto written = tavrik_storage::tasks::save_all(root, saves, between);
            for (std::size_t k = 0; k < written.texts.size(); ++k) {
                auto on_disk = tavrik_markdown::task_file::parse_task_file(written.texts[k]);
                outcome.saved.push_back(on_disk ? std::move(*on_disk) : std::move(saves[k].task));
            }
            if (written.failure) {
                outcome.failure = CoreError(std::move(*written.failure));
                return outcome;
            }
            if (written.stopped) {
                outcome.stopped = true;
                return outcome;
            }
            if (written.changed) {
                // Changed on disk meanwhile: the one-task road merges it.
                i = start + written.texts.size();
                alone = true;
            }
        }
        if (alone) {
            if (!next_file()) {
                outcome.stopped = true;
                return outcome;
            }
            if (!one_task(references[i]))
                return outcome;
            ++i;
        }
    }
    return outcome;
}

namespace {

// A line of a note listed under a positional identifier.
bool positional_note_line(const TaskReference& reference)
{
    return reference.positional() && !reference.subtask && reference.document.is_markdown();
}

} // namespace

TaskBatch::Assigned TaskBatch::assign_ids(std::vector<TaskReference> references, const std::function<bool()>& between)
{
    Assigned outcome;
    NotebookSession& session = *m_session;
    // Where the one-task road would stop: at the first task, in the given
    // order, whose line is not where it was listed. No line from there on
    // is given an identifier, so that a failure leaves them as they were.
    std::size_t limit = references.size();
    // The positional lines by note, the notes in the order they first come.
    std::vector<std::string> sources;
    std::unordered_map<std::string, std::vector<std::size_t>> lines_of;
    for (std::size_t i = 0; i < references.size(); ++i) {
        if (!positional_note_line(references[i]))
            continue;
        if (!validate_reference(session, references[i])) {
            limit = std::min(limit, i);
            continue;
        }
        auto [at, added] = lines_of.try_emplace(references[i].source);
        if (added)
            sources.push_back(references[i].source);
        at->second.push_back(i);
    }
    if (sources.empty() || !session.require_writable() || !session.save_editor_before_leaving()) {
        outcome.references = std::move(references);
        return outcome;
    }
    const Notebook& notebook = session.notebook();
    const std::filesystem::path& root = notebook.root();

    struct NoteLines {
        NotebookPath note;
        std::string text;
        std::vector<TaskRecord> records;
    };
    std::vector<std::optional<NoteLines>> notes(sources.size());
    for (std::size_t n = 0; n < sources.size(); ++n) {
        const std::vector<std::size_t>& lines = lines_of[sources[n]];
        auto note = source_note(references[lines.front()]);
        auto document = note && note->is_markdown() ? OpenDocument::read(notebook, *note)
                                                    : tavrik_common::Result<OpenDocument>(invalid_data(SELECT_MARKDOWN));
        if (!document) {
            limit = std::min(limit, lines.front());
            continue;
        }
        NoteLines& read = notes[n].emplace(NoteLines { *note, document->text(), {} });
        read.records = parse_tasks(read.text);
        std::unordered_set<std::size_t> taken;
        for (std::size_t i : lines) {
            if (i >= limit)
                break;
            const TaskReference& reference = references[i];
            const bool as_listed = reference.index < read.records.size() && !read.records[reference.index].id
                && plain_task_title(read.records[reference.index].title) == reference.title
                && taken.insert(reference.index).second;
            if (!as_listed) {
                limit = i;
                break;
            }
        }
    }

    bool first_file = true;
    for (std::size_t n = 0; n < sources.size(); ++n) {
        if (!notes[n])
            continue;
        const NotebookPath& note = notes[n]->note;
        const std::string& text = notes[n]->text;
        const std::vector<TaskRecord>& records = notes[n]->records;
        const auto definitions = tavrik_markdown::task_fields::parse_document_task_fields(text);

        // The lines, each made into its file as prepare makes it.
        std::vector<std::size_t> chosen;
        std::vector<TaskFile> made;
        bool stop = false;
        for (std::size_t i : lines_of[sources[n]]) {
            if (i >= limit)
                break;
            const TaskRecord& record = records[references[i].index];
            if (!std::exchange(first_file, false) && between && !between()) {
                stop = true;
                break;
            }
            TaskFile task = TaskFile::make(new_task_id(), record.title, record.completed);
            task.due = record.due;
            task.body = record.notes.value_or(std::string());
            task.remind_minutes = record.remind_minutes;
            task.priority = record.priority;
            if (definitions)
                (void)tavrik_markdown::task_file::apply_task_fields(task, *definitions);
            chosen.push_back(i);
            made.push_back(std::move(task));
        }
        const auto remove_files = [&root](const std::vector<TaskFile>& files) {
            for (const TaskFile& task : files)
                if (auto file = tavrik_storage::tasks::path(root, task.id))
                    (void)tavrik_platform::remove_file(*file);
        };
        if (stop) {
            outcome.stopped = true;
            break;
        }
        if (made.empty())
            continue;
        // The files of the note's lines written together, with one flush;
        // files that cannot be made leave the lines to the one-task road.
        if (!tavrik_storage::tasks::create_many(root, made))
            continue;

        // Others may have written the note between two files: only the lines
        // still without an identifier and with the title the file was made
        // from take theirs.
        auto fresh = OpenDocument::read(notebook, note);
        if (!fresh) {
            remove_files(made);
            continue;
        }
        if (fresh->text() != text) {
            const std::vector<TaskRecord> now = parse_tasks(fresh->text());
            std::vector<std::size_t> still;
            std::vector<TaskFile> kept;
            std::vector<TaskFile> dropped;
            for (std::size_t k = 0; k < made.size(); ++k) {
                const std::size_t index = references[chosen[k]].index;
                if (index < now.size() && !now[index].id && plain_task_title(now[index].title) == made[k].title) {
                    still.push_back(chosen[k]);
                    kept.push_back(std::move(made[k]));
                } else {
                    dropped.push_back(std::move(made[k]));
                }
            }
            remove_files(dropped);
            chosen = std::move(still);
            made = std::move(kept);
            if (made.empty())
                continue;
        }
        std::vector<std::pair<std::size_t, std::string>> ids;
        ids.reserve(made.size());
        for (std::size_t k = 0; k < made.size(); ++k)
            ids.emplace_back(references[chosen[k]].index, made[k].id);
        std::sort(ids.begin(), ids.end());
        auto assigned = tavrik_markdown::tasks::assign_task_ids_at(fresh->text(), ids);
        if (!assigned) {
            remove_files(made);
            continue;
        }
        // A save that wrote the note and then failed to commit a task file
        // still gave the lines their identifiers.
        auto saved = fresh->save(notebook, *assigned);
        if (!saved && saved.error().kind() != tavrik_storage::SaveError::Kind::TasksNotCommitted) {
            remove_files(made);
            continue;
        }
        for (std::size_t k = 0; k < made.size(); ++k)
            references[chosen[k]].id = made[k].id;
    }
    outcome.references = std::move(references);
    return outcome;
}

namespace {

// A task line a removal takes away: one of a note's, or of a task body's.
bool in_text(const TaskReference& reference)
{
    return reference.subtask || !reference.document.is_canvas();
}

bool same_owner(const TaskReference& a, const TaskReference& b)
{
    return in_text(a) && in_text(b) && a.subtask == b.subtask && a.source == b.source && a.document == b.document;
}

} // namespace

std::size_t TaskBatch::owner_run(std::span<const TaskReference> references)
{
    if (references.empty())
        return 0;
    std::size_t end = 1;
    if (in_text(references.front()))
        while (end < references.size() && same_owner(references[end], references.front()))
            ++end;
    return end;
}

TaskBatch::Removal TaskBatch::remove(std::span<const TaskReference> references)
{
    Removal outcome;
    std::size_t at = 0;
    while (at < references.size()) {
        const std::size_t end = at + owner_run(references.subspan(at));
        Removal step;
        if (end - at == 1) {
            if (auto removed = remove_task_unrefreshed(*m_session, references[at]); removed)
                step.removed = 1;
            else
                step.failure = std::move(removed).error();
        } else {
            step = remove_from_owner(references.subspan(at, end - at));
        }
        outcome.removed += step.removed;
        at += step.removed;
        if (step.failure) {
            outcome.failure = std::move(step.failure);
            return outcome;
        }
        // Never so today (the first task of an owner read afresh is found or
        // fails), but the walk always moves on.
        if (step.removed == 0) {
            if (auto removed = remove_task_unrefreshed(*m_session, references[at]); !removed) {
                outcome.failure = std::move(removed).error();
                return outcome;
            }
            ++outcome.removed;
            ++at;
        }
    }
    return outcome;
}

// The removals of one owner's tasks, `references` all of that owner. Gives
// how many were removed, from the first; it stops short without a failure at
// a task whose place it cannot tell without the removals before it saved.
TaskBatch::Removal TaskBatch::remove_from_owner(std::span<const TaskReference> references)
{
    Removal outcome;
    NotebookSession& session = *m_session;
    const TaskReference& first = references.front();
    if (auto writable = session.require_writable(); !writable) {
        outcome.failure = CoreError(std::move(writable).error());
        return outcome;
    }
    if (auto valid = validate_reference(session, first); !valid) {
        outcome.failure = std::move(valid).error();
        return outcome;
    }
    if (auto saved = session.save_editor_before_leaving(); !saved) {
        outcome.failure = std::move(saved).error();
        return outcome;
    }
    const std::filesystem::path& root = session.notebook().root();
    auto failed = [&](tavrik_common::Error error) {
        outcome.failure = CoreError(std::move(error));
        return outcome;
    };

    // The owner as remove_reference reads it.
    auto notebook = Notebook::open(root);
    if (!notebook)
        return failed(std::move(notebook).error());
    std::optional<OpenDocument> document;
    std::optional<tavrik_storage::tasks::LoadedTask> owner_task;
    std::string text;
    if (!first.subtask) {
        auto note = source_note(first);
        if (!note)
            return failed(std::move(note).error());
        auto read = OpenDocument::read(*notebook, *note);
        if (!read)
            return failed(std::move(read).error());
        document.emplace(std::move(read).value());
        text = document->text();
    } else {
        auto loaded = tavrik_storage::tasks::load(root, first.source);
        if (!loaded)
            return failed(std::move(loaded).error());
        owner_task = std::move(*loaded);
        text = owner_task->task.body;
    }
    const std::vector<TaskRecord> records = parse_tasks(text);

    // Each task found as remove_reference finds it in the text the removals
    // before it leave. Those removals were all below `lowest`, so the lines
    // above it are as parsed; what lies below is not known.
    std::vector<std::size_t> found;
    std::size_t lowest = records.size();
    std::optional<tavrik_common::Error> not_found;
    for (const TaskReference& reference : references) {
        if (&reference != &first) {
            if (auto valid = validate_reference(session, reference); !valid) {
                if (found.empty()) {
                    outcome.failure = std::move(valid).error();
                    return outcome;
                }
                // Saved below, then the one-task road meets the failure.
                break;
            }
        }
        std::optional<std::size_t> place;
        bool known = true;
        const std::optional<std::string_view> id
            = reference.positional() ? std::nullopt : std::optional<std::string_view>(reference.id);
        if (id && valid_task_id(*id)) {
            if (reference.index < lowest && records[reference.index].id == *id) {
                place = reference.index;
            } else {
                for (std::size_t i = 0; i < lowest && !place; ++i)
                    if (records[i].id == *id)
                        place = i;
                known = place || lowest == records.size();
            }
        } else if (reference.index < lowest) {
            if (!records[reference.index].id && plain_task_title(records[reference.index].title) == reference.title)
                place = reference.index;
        } else {
            known = lowest == records.size();
        }
        if (!known)
            break;
        if (!place) {
            not_found = make_error(ErrorKind::NotFound, "Task changed; refresh the list");
            break;
        }
        found.push_back(*place);
        lowest = *place;
    }
    auto fail_after = [&](Removal done) {
        if (!done.failure && not_found && done.removed == found.size())
            done.failure = CoreError(std::move(*not_found));
        return done;
    };
    if (found.empty())
        return fail_after(outcome);

    // The one-task road saves the owner after each removal, and each save
    // of a note makes the task files of its lines: the tasks still to be
    // removed get theirs at the first save as well.
    auto removed = tavrik_markdown::tasks::remove_tasks_at(text, found);
    std::optional<std::string> after_first;
    if (removed && found.size() > 1 && document)
        after_first = tavrik_markdown::tasks::remove_task_at(text, found.front());
    const bool prepared = removed && (found.size() == 1 || !document
        || (after_first && tavrik_storage::tasks::commit_references(root, *after_first)));
    if (!prepared) {
        // Whatever went wrong the one-task road meets, task by task.
        for (const TaskReference& reference : references.first(found.size())) {
            if (auto one = remove_task_unrefreshed(session, reference); !one) {
                outcome.failure = std::move(one).error();
                return outcome;
            }
            ++outcome.removed;
        }
        return fail_after(outcome);
    }

    if (document) {
        auto saved = document->save_with_options(*notebook, *removed, Merge::Allowed);
        if (!saved)
            return failed(make_error(ErrorKind::Other, saved.error().message()));
    } else {
        TaskFile task = owner_task->task;
        task.body = std::move(*removed);
        if (auto saved = tavrik_storage::tasks::save(root, task, owner_task->text); !saved)
            return failed(std::move(saved).error());
    }
    outcome.removed = found.size();
    return fail_after(outcome);
}

} // namespace tavrik_core::task_service
