/*
 * Turns the task lines of notes, the bodies of task files and the cards of canvases into one flat
 * list of task references, and leads from a listed reference back to the text around it. In a full
 * listing, notes are read and parsed on several threads, then handed in scan order to a collector,
 * and canvases follow one by one. The collector keeps a set of identifiers already seen, so the
 * first line to name a task decides how it is listed, and repeats add at most a place. An excerpt
 * parses the source text again and fails when the task can no longer be found in it.
 */
#include "tavrik_core/task_service.h"

#include "common.h"

#include "tavrik_common/ordered_work.h"
#include "tavrik_common/random.h"
#include "tavrik_common/unicode.h"
#include "tavrik_core/canvas/board.h"
#include "tavrik_core/document_tasks.h"
#include "tavrik_core/session.h"
#include "tavrik_markdown/task_fields.h"
#include "tavrik_markdown/tasks.h"
#include "tavrik_platform/file.h"
#include "tavrik_storage/tasks.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <vector>

namespace tavrik_core::task_service {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;
using tavrik_markdown::tasks::parse_tasks;
using tavrik_markdown::tasks::plain_task_title;
using tavrik_markdown::tasks::TaskRecord;
using tavrik_storage::tasks::LoadedTask;

namespace detail {

Error invalid_data(std::string_view message)
{
    return make_error(ErrorKind::InvalidData, std::string(message));
}

// Gives a path as valid UTF-8 text. Bytes that already are valid pass through unchanged; others
// are rebuilt code point by code point, so the result may then differ from the name on disk and
// need not lead back to the file. source_note works around that.
std::string path_text(const NotebookPath& path)
{
    std::string bytes = path.as_path().native();
    if (tavrik_common::unicode::valid_utf8(bytes))
        return bytes;
    std::string text;
    text.reserve(bytes.size() + 8);
    // The loop has no step of its own: next_code_point moves the offset on.
    for (std::size_t offset = 0; offset < bytes.size();)
        tavrik_common::unicode::append_utf8(text, tavrik_common::unicode::next_code_point(bytes, offset));
    return text;
}

// Resolves the path inside the notebook, reads the file and rejects text that is not UTF-8 with
// InvalidData, so the parsers further on never see broken bytes from here.
Result<std::string> read_text(const Notebook& notebook, const NotebookPath& path)
{
    auto absolute = TAVRIK_TRY(notebook.resolve_existing(path));
    std::string text = TAVRIK_TRY(tavrik_platform::read_regular_file(absolute));
    if (!tavrik_common::unicode::valid_utf8(text))
        return make_error(ErrorKind::InvalidData, std::string(tavrik_common::unicode::NOT_UTF8_MESSAGE));
    return text;
}

Result<NotebookPath> source_note(const TaskReference& reference)
{
    // When the source is just the document's path as text, the document itself is returned.
    // Parsing the text back could name another file if path_text had to rewrite invalid bytes.
    if (reference.source == path_text(reference.document))
        return reference.document;
    return NotebookPath::make(std::string_view(reference.source));
}

std::string new_task_id()
{
    return tavrik_common::new_identifier("tsk_");
}

} // namespace detail

std::ostream& operator<<(std::ostream& out, const TaskReference& reference)
{
    out << "TaskReference{" << reference.id << " \"" << reference.title << "\"" << (reference.completed ? " done" : "")
        << " in " << reference.document << " from " << reference.source << (reference.subtask ? " (subtask)" : "")
        << " #" << reference.index;
    if (reference.due)
        out << " due " << *reference.due;
    if (reference.remind_minutes)
        out << " remind " << *reference.remind_minutes;
    if (!reference.notes.empty())
        out << " notes \"" << reference.notes << "\"";
    for (const auto& property : reference.properties)
        out << " " << property.name << "=" << property.value.dump();
    return out << "}";
}

// ----- Collector.

namespace {

std::string positional_id(std::string_view source, std::size_t index)
{
    // The third task of a.md, at index 2, gets the prefix followed by "a.md:2". The index counts
    // all task lines of the text, those with identifiers too, so adding a task line above changes
    // the identifier.
    std::string id(POSITIONAL_PREFIX);
    id += source;
    id += ':';
    id += std::to_string(index);
    return id;
}

// One text whose task lines are being walked: a note's, or a task body.
struct Level {
    // The note's path as text, or the identifier of the task whose body this is. It ends up in
    // each reference made from the level.
    std::string source;
    bool subtask = false;
    std::vector<TaskRecord> records;
    // Index of the record to take next; once it equals the number of records, the level is
    // finished.
    std::size_t next = 0;
};

} // namespace

namespace {

// The task file of a line with an identifier, when it loads; through
// `loader` when given.
std::optional<LoadedTask> load_task(const Notebook& notebook, const TaskRecord& record, const std::string& id,
    const TaskLoader& loader)
{
    // Without an identifier of its own the line has only a positional one, which names no task
    // file.
    if (!record.id)
        return std::nullopt;
    // A given loader replaces the disk entirely: when it returns nothing, no read is tried after
    // it.
    if (loader)
        return loader(id);
    // A failed read is not reported. The line is then listed with the values written on it.
    if (auto read = tavrik_storage::tasks::load(notebook.root(), id))
        return std::move(*read);
    return std::nullopt;
}

// The reference of one task line: the task file's values when it loaded
// (its fields brought in line with the note's, in memory only: a listing
// writes nothing), else the line's.
TaskReference make_reference(const Notebook& notebook, const NotebookPath& document, const std::string& source,
    bool subtask, std::size_t index, const TaskRecord& record, const std::string& id,
    std::optional<LoadedTask>& loaded, const std::optional<std::vector<TaskFieldDefinition>>& definitions)
{
    TaskReference reference;
    reference.root = notebook.root();
    reference.id = id;
    if (loaded) {
        // This is a reference, so the field update below also changes the caller's loaded task,
        // though not the file.
        TaskFile& task = loaded->task;
        if (definitions)
            (void)tavrik_markdown::task_file::apply_task_fields(task, *definitions);
        reference.title = plain_task_title(task.title);
        reference.completed = task.completed;
        // The file's date wins and the line's date fills in when the file has none. Reminder,
        // notes and completion have no such fallback: once the file loads, the line's values for
        // them are ignored.
        reference.due = task.due ? task.due : record.due;
        reference.remind_minutes = task.remind_minutes;
        reference.notes = task.body;
        reference.properties = task.properties;
    } else {
        reference.title = plain_task_title(record.title);
        reference.completed = record.completed;
        reference.due = record.due;
        reference.remind_minutes = record.remind_minutes;
        reference.notes = record.notes.value_or(std::string());
        if (definitions) {
            // A throwaway task, made so that apply_task_fields can work out the properties a line
            // without a loaded file gets from the note's definitions. Its properties are all that
            // is kept.
            TaskFile fresh = TaskFile::make(id, record.title, record.completed);
            (void)tavrik_markdown::task_file::apply_task_fields(fresh, *definitions);
            reference.properties = std::move(fresh.properties);
        }
    }
    reference.document = document;
    reference.source = source;
    reference.subtask = subtask;
    // The index counts within the source. For a subtask that is the parent's body, while the
    // document stays the note or canvas the walk began from.
    reference.index = index;
    return reference;
}

} // namespace

namespace detail {

// Does the parsing and loading for a note without touching a collector, so the listing can run it
// for several notes at once. Repeated identifiers are kept here; collect_prepared drops them, as
// that depends on the order of notes.
PreparedNote prepare_note(const Notebook& notebook, const NotebookPath& note, std::string_view text,
    const TaskLoader& loader)
{
    PreparedNote prepared { note, tavrik_markdown::task_fields::parse_document_task_fields(text), {} };
    const std::string source = path_text(note);
    std::vector<TaskRecord> records = parse_tasks(text);
    prepared.lines.reserve(records.size());
    for (std::size_t index = 0; index < records.size(); ++index) {
        const TaskRecord& record = records[index];
        std::string id = record.id ? *record.id : positional_id(source, index);
        std::optional<LoadedTask> loaded = load_task(notebook, record, id, loader);
        TaskReference reference
            = make_reference(notebook, note, source, false, index, record, id, loaded, prepared.definitions);
        // The identifier and the loaded task travel with the reference because the collector still
        // needs them, the one for its seen set and the other for the body to walk. They are moved
        // only after make_reference has read both.
        prepared.lines.push_back({ std::move(id), std::move(loaded), std::move(reference) });
    }
    return prepared;
}

} // namespace detail

void TaskCollector::collect(const Notebook& notebook, const NotebookPath& note, std::string_view text)
{
    // The temporary selects the overload that moves the references out instead of copying them.
    collect_prepared(notebook, detail::prepare_note(notebook, note, text, m_loader));
}

// The place a reference shows by itself: the parent task file for a subtask, the note for a note
// line. A canvas card gets an empty result, so any place recorded for its task counts as extra.
TaskPlaces own_place(const TaskReference& reference)
{
    TaskPlaces place;
    if (reference.subtask)
        place.task_files.push_back(reference.source);
    else if (reference.document.is_markdown())
        place.notes.push_back(reference.document);
    return place;
}

// Records one place, the note when the pointer is set and the task file otherwise. Positional
// identifiers are left out because they already contain their source and so belong to a single
// place.
void TaskCollector::add_place(const std::string& id, const NotebookPath* note, std::string_view task_file)
{
    if (!m_record_places || id.starts_with(POSITIONAL_PREFIX))
        return;
    // Each place once; a task has few.
    TaskPlaces& places = m_places[id];
    if (note) {
        if (std::find(places.notes.begin(), places.notes.end(), *note) == places.notes.end())
            places.notes.push_back(*note);
    } else if (std::find(places.task_files.begin(), places.task_files.end(), task_file) == places.task_files.end()) {
        places.task_files.emplace_back(task_file);
    }
}

PlaceIndex TaskCollector::extra_places() const
{
    // A change may come from any of a task's lines (a task-list document
    // lists its own copy), so a task found in more than one place is keyed
    // with all of them; one found only at its listed place is not.
    PlaceIndex extra;
    // Holds views into the identifiers of m_references and not copies, which works because the
    // list does not change during this call.
    std::unordered_set<std::string_view> listed;
    for (const auto& reference : m_references) {
        const auto found = m_places.find(reference.id);
        // The insert runs only for tasks that have recorded places. That is enough, since the last
        // loop looks up nothing but identifiers from m_places.
        if (found == m_places.end() || !listed.insert(reference.id).second)
            continue;
        // A task listed from a.md and found nowhere else has exactly its own place and is left
        // out. If b.md names it too, the recorded notes are a.md and b.md, the two differ, and
        // both are returned.
        if (found->second == own_place(reference))
            continue;
        extra.emplace(reference.id, found->second);
    }
    // Lines of tasks that were not listed (a card whose task file is gone).
    for (const auto& [id, places] : m_places)
        if (!listed.contains(id))
            extra.emplace(id, places);
    return extra;
}

void TaskCollector::collect_prepared(const Notebook& notebook, detail::PreparedNote&& prepared)
{
    for (auto& line : prepared.lines) {
        // Comes before the seen check, so a repeated line still adds its place although it is not
        // listed again.
        add_place(line.id, &prepared.note, {});
        // Marked before the body is walked, so bodies that list each other end.
        if (!m_seen.insert(line.id).second)
            continue;
        // Only the reference is moved out; the identifier and the loaded task stay in the line for
        // the walk below. Subtasks therefore follow their parent in the list. If the first task's
        // body names the task on the note's second line, that task is listed as a subtask and the
        // second line is skipped.
        m_references.push_back(std::move(line.reference));
        if (m_subtasks == Subtasks::Collect && line.loaded)
            collect_tasks(notebook, prepared.note, line.id, true, line.loaded->task.body, prepared.definitions);
    }
}

// Same walk as the overload above, but it copies the references and leaves the prepared note
// intact, so the note can be collected again.
void TaskCollector::collect_prepared(const Notebook& notebook, const detail::PreparedNote& prepared)
{
    for (const auto& line : prepared.lines) {
        add_place(line.id, &prepared.note, {});
        if (!m_seen.insert(line.id).second)
            continue;
        m_references.push_back(line.reference);
        if (m_subtasks == Subtasks::Collect && line.loaded)
            collect_tasks(notebook, prepared.note, line.id, true, line.loaded->task.body, prepared.definitions);
    }
}

void TaskCollector::collect_tasks(const Notebook& notebook, const NotebookPath& document, std::string_view source,
    bool subtask, std::string_view text, const std::optional<std::vector<TaskFieldDefinition>>& definitions)
{
    // Depth first without recursion: a chain of task bodies, each listing the
    // next task, is as deep as the notebook has task files.
    std::vector<Level> levels;
    // The stack starts with the given text. If it lists B and C, and B's body lists D, the result
    // is B, D, C: a body pushed on top is finished before the level below goes on.
    levels.push_back(Level { std::string(source), subtask, parse_tasks(text), 0 });
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.records.size()) {
            levels.pop_back();
            continue;
        }
        // Advanced before anything can skip the record, so neither a repeated task nor the return
        // from a nested body visits it twice.
        const std::size_t index = level.next++;
        TaskRecord& record = level.records[index];
        std::string id = record.id ? *record.id : positional_id(level.source, index);
        // In a task body the place is the task file that holds the line; in a note it is the note.
        if (level.subtask)
            add_place(id, nullptr, level.source);
        else
            add_place(id, &document, {});
        // Marked before the body is walked, so bodies that list each other end.
        if (!m_seen.insert(id).second)
            continue;

        std::optional<LoadedTask> loaded = load_task(notebook, record, id, m_loader);
        m_references.push_back(
            make_reference(notebook, document, level.source, level.subtask, index, record, id, loaded, definitions));

        if (m_subtasks == Subtasks::Collect && loaded) {
            // `level` is not used past this point: the push may move it.
            levels.push_back(Level { std::move(id), true, parse_tasks(loaded->task.body), 0 });
        }
    }
}

// Lists the task cards of a canvas. Text that does not decode as a board adds nothing and reports
// no error.
void TaskCollector::collect_canvas(const Notebook& notebook, const NotebookPath& canvas, std::string_view text)
{
    auto board = canvas::Board::decode(text);
    if (!board)
        return;
    const std::string source = detail::path_text(canvas);
    for (std::size_t index = 0; index < board->nodes.size(); ++index) {
        const canvas::Node& node = board->nodes[index];
        // A task already listed by a note, a body or an earlier card is passed over before its
        // file is loaded.
        if (!node.task_id || node.kind != canvas::NodeKind::Task || m_seen.contains(*node.task_id))
            continue;
        // A card carries no title or state to fall back on here, so unlike a note line it is
        // listed only when its task file loads.
        std::optional<LoadedTask> loaded;
        if (m_loader) {
            loaded = m_loader(*node.task_id);
        } else if (auto read = tavrik_storage::tasks::load(notebook.root(), *node.task_id)) {
            loaded = std::move(*read);
        }
        // Not marked as seen: a later card or note may still list the task.
        if (!loaded)
            continue;
        // Marked before the body is walked, so a body that names its own task does not list it
        // again.
        m_seen.insert(*node.task_id);
        TaskFile& task = loaded->task;
        TaskReference reference;
        reference.root = notebook.root();
        reference.id = *node.task_id;
        reference.title = plain_task_title(task.title);
        reference.completed = task.completed;
        reference.due = task.due;
        reference.remind_minutes = task.remind_minutes;
        reference.notes = task.body;
        reference.properties = task.properties;
        reference.document = canvas;
        reference.source = source;
        reference.subtask = false;
        // Position among all nodes of the board, not just the task cards: a task card after one
        // text node has index 1.
        reference.index = index;
        m_references.push_back(std::move(reference));
        // A canvas passes no field definitions, so the subtasks keep the properties of their own
        // files.
        if (m_subtasks == Subtasks::Collect)
            collect_tasks(notebook, canvas, *node.task_id, true, task.body, std::nullopt);
    }
}

// ----- Listings.

CoreResult<std::string> detail::read_listed_note(const Notebook& notebook, const NotebookPath& path)
{
    auto text = read_text(notebook, path);
    if (!text) {
        tavrik_common::Error error = std::move(text).error();
        // Puts the path in front of the message, since a listing covers many notes and the error
        // would not otherwise say which one failed.
        error.message = path_text(path) + ": " + error.message;
        return CoreError(std::move(error));
    }
    return std::move(*text);
}

namespace {

bool is_note(const tavrik_notebook::Entry& entry)
{
    return !entry.is_folder && entry.path.is_markdown();
}

// Hands every note of `entries` with its text and what `prepare_one` made of
// it to `take`, in scan order; the first note that cannot be read, in that
// order, ends the walk with its error. The notes are read and prepared on a
// few threads (for_each_in_order), which only read.
template<typename Prepare, typename Take>
CoreResult<void> read_notes_in_order(const Notebook& notebook, const std::vector<tavrik_notebook::Entry>& entries,
    Prepare&& prepare_one, Take&& take, const std::function<bool()>& stopped = {})
{
    using Prepared = decltype(prepare_one(std::declval<const NotebookPath&>(), std::declval<std::string_view>()));
    // Carries one note's result from the reading step to the ordered step. When the text is an
    // error, the prepared part is just a default value and is not used.
    struct Read {
        CoreResult<std::string> text;
        Prepared prepared;
    };
    // Pointers into the entries, which must stay alive and unchanged for the whole walk. Having
    // notes only in here lets the index i count notes without gaps.
    std::vector<const NotebookPath*> notes;
    for (const auto& entry : entries)
        if (is_note(entry))
            notes.push_back(&entry.path);
    // Set only in the ordered step. The reading step returns its error inside Read, so the threads
    // do not write to shared state.
    std::optional<CoreError> failure;
    tavrik_common::for_each_in_order(
        notes.size(),
        [&](std::size_t i) {
            auto text = detail::read_listed_note(notebook, *notes[i]);
            Prepared prepared {};
            if (text)
                prepared = prepare_one(*notes[i], std::string_view(*text));
            return Read { std::move(text), std::move(prepared) };
        },
        [&](std::size_t i, Read read) {
            // Asked once for each note that arrives, before its result is looked at, so a stop
            // takes precedence over a read error of the same note.
            if (stopped && stopped()) {
                failure.emplace(make_error(ErrorKind::Other, std::string(LISTING_STOPPED)));
                return false;
            }
            if (!read.text) {
                failure.emplace(std::move(read.text).error());
                return false;
            }
            take(*notes[i], std::string_view(*read.text), std::move(read.prepared));
            return true;
        });
    if (failure)
        return std::move(*failure);
    return {};
}

} // namespace

CoreResult<std::vector<TaskReference>> list(const NotebookSession& session)
{
    return list_with_documents(session, DocumentVisitor());
}

CoreResult<std::vector<TaskReference>> list_with_documents(const NotebookSession& session,
    const DocumentVisitor& visitor)
{
    return list_with_documents(listing_scope(session), visitor);
}

// Takes from the session the two things a listing needs. The overload that accepts a scope works
// without the session.
ListingScope listing_scope(const NotebookSession& session)
{
    return ListingScope { session.notebook(), session.single_document() };
}

CoreResult<std::vector<TaskReference>> list_with_documents(const ListingScope& scope, const DocumentVisitor& visitor,
    const std::function<bool()>& stopped, PlaceIndex* places)
{
    const Notebook& notebook = scope.notebook;
    TaskCollector collector(Subtasks::Collect);
    // Must be switched on before the first note is collected, because add_place drops places while
    // recording is off.
    if (places)
        collector.record_places();

    auto snapshot = scan_tree(scope.notebook, scope.single_document);
    if (!snapshot)
        return CoreError(std::move(snapshot).error());
    // Preparing gets no loader, so task files come from disk. The visitor and the collector run in
    // the ordered step, where the collector's seen set depends on notes arriving in scan order.
    TAVRIK_TRY(read_notes_in_order(
        notebook, snapshot->entries,
        [&notebook](const NotebookPath& path, std::string_view text) { return detail::prepare_note(notebook, path, text); },
        [&](const NotebookPath& path, std::string_view text, detail::PreparedNote&& prepared) {
            if (visitor)
                visitor(path, text);
            collector.collect_prepared(notebook, std::move(prepared));
        },
        stopped));

    // Every note's tasks come before any card's, so a note line wins over a
    // card with the same identifier.
    for (const auto& entry : snapshot->entries) {
        if (entry.is_folder || !entry.path.is_canvas())
            continue;
        if (stopped && stopped())
            return CoreError(make_error(ErrorKind::Other, std::string(LISTING_STOPPED)));
        // A canvas that cannot be read is left out, whereas an unreadable note ends the listing
        // with an error.
        auto text = detail::read_text(notebook, entry.path);
        if (text)
            collector.collect_canvas(notebook, entry.path, *text);
    }
    // Runs before the list is taken, since extra_places reads the collected references. When the
    // listing fails or is stopped, the caller's index is left as it was.
    if (places)
        *places = collector.extra_places();
    return std::move(collector).take();
}

CoreResult<void> visit_documents(const NotebookSession& session, const DocumentVisitor& visitor)
{
    auto snapshot = session.scan();
    if (!snapshot)
        return CoreError(std::move(snapshot).error());
    // Shares the ordered reading of the listing, but no tasks are parsed: the zero only fills the
    // slot for a prepared value.
    return read_notes_in_order(
        session.notebook(), snapshot->entries, [](const NotebookPath&, std::string_view) { return 0; },
        [&](const NotebookPath& path, std::string_view text, int) {
            if (visitor)
                visitor(path, text);
        });
}

std::vector<TaskReference> list_document_text(const Notebook& notebook, const NotebookPath& document,
    std::string_view text)
{
    if (!document.is_markdown())
        return {};
    // Lists the document's own task lines without walking task bodies. Task files are still loaded
    // for lines with identifiers, so their values win here too.
    TaskCollector collector(Subtasks::Skip);
    collector.collect(notebook, document, text);
    return std::move(collector).take();
}

std::vector<TaskReference> list_current_document(const NotebookSession& session)
{
    const auto& editor = session.editor();
    if (!editor)
        return {};
    // Works on the text held by the editor and not on the file, and gives an empty list when no
    // document is open.
    return list_document_text(session.notebook(), editor->document.path(), editor->text);
}

std::vector<TaskReference> canvas_references(const Notebook& notebook, const NotebookPath& canvas,
    std::string_view text)
{
    // A fresh collector has seen nothing, so a card is listed here even if a note names the same
    // task, unlike in the full listing.
    TaskCollector collector(Subtasks::Collect);
    collector.collect_canvas(notebook, canvas, text);
    return std::move(collector).take();
}

// ----- Excerpt.

namespace {

constexpr std::size_t EXCERPT_CONTEXT = 4;

// The lines first..last (1-based, inclusive) of a text, as far as it
// reaches; a line feed ends a line, and a carriage return before it goes.
std::vector<std::string> lines_between(std::string_view text, std::size_t first, std::size_t last)
{
    std::vector<std::string> lines;
    std::size_t number = 1;
    std::size_t start = 0;
    // Stops at the end of the text or after the last wanted line. A final line feed adds no empty
    // line: "a", line feed, "b", line feed gives two lines.
    while (start < text.size() && number <= last) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (number >= first) {
            if (end != std::string_view::npos && line.ends_with('\r'))
                line.remove_suffix(1);
            lines.emplace_back(line);
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
        ++number;
    }
    return lines;
}

} // namespace

CoreResult<TaskExcerpt> source_excerpt(const Notebook& notebook, const TaskReference& reference)
{
    if (reference.document.is_canvas() && !reference.subtask) {
        auto loaded = tavrik_storage::tasks::load(notebook.root(), reference.id);
        if (!loaded)
            return CoreError(std::move(loaded).error());
        return TaskExcerpt { { loaded->task.title }, 1, 1 };
    }

    std::string text;
    if (reference.subtask) {
        // For a subtask the source is the identifier of the parent task, whose body holds the
        // line.
        auto parent = tavrik_storage::tasks::load(notebook.root(), reference.source);
        if (!parent)
            return CoreError(std::move(parent).error());
        text = std::move(parent->task.body);
    } else {
        auto note = detail::source_note(reference);
        if (!note)
            return CoreError(std::move(note).error());
        auto read = detail::read_text(notebook, *note);
        if (!read)
            return CoreError(std::move(read).error());
        text = std::move(*read);
    }

    // Parsed afresh because the text may have changed since the reference was made, so its stored
    // position cannot be relied on alone.
    const auto records = parse_tasks(text);
    const TaskRecord* found = nullptr;
    // With an identifier the line is found wherever it has moved to. A record without one holds an
    // empty optional and does not match.
    if (!reference.positional()) {
        auto match = std::find_if(records.begin(), records.end(),
            [&](const TaskRecord& record) { return record.id == reference.id; });
        if (match != records.end())
            found = &*match;
    } else if (reference.index < records.size()) {
        const TaskRecord& record = records[reference.index];
        // A positional reference has only its index, so the title must agree and the line must
        // still lack an identifier. If a task was inserted above, the index usually meets another
        // title and the call reports a changed task instead of showing the wrong line.
        if (!record.id && plain_task_title(record.title) == reference.title)
            found = &record;
    }
    if (!found)
        return CoreError(detail::invalid_data(detail::TASK_CHANGED));

    const std::size_t line = found->line;
    const std::size_t first = line > EXCERPT_CONTEXT ? line - EXCERPT_CONTEXT : 1;
    return TaskExcerpt { lines_between(text, first, line + EXCERPT_CONTEXT), first, line };
}

} // namespace tavrik_core::task_service
