/*
 * Turns listed tasks into task files that can be edited, and creates new tasks in notes or for
 * canvases. A listed task is loaded by its identifier; a note or subtask line whose file does not
 * load is checked against the listing and gets a file made from the line. New identifiers are
 * written back into the text that holds the line, after the file exists. Adding a task follows the
 * same order: the file first, then the note's line naming it. The session-level entry checks the
 * request, saves the editor, adds the task and refreshes.
 */
#include "tavrik_core/task_service.h"

#include "common.h"

#include "tavrik_common/random.h"
#include "tavrik_common/unicode.h"
#include "tavrik_core/canvas/board.h"
#include "tavrik_core/session.h"
#include "tavrik_markdown/task_fields.h"
#include "tavrik_markdown/task_list.h"
#include "tavrik_markdown/tasks.h"
#include "tavrik_platform/fs.h"
#include "tavrik_storage/document.h"
#include "tavrik_storage/tasks.h"

#include <algorithm>

namespace tavrik_core::task_service {

using tavrik_common::ErrorKind;
using tavrik_markdown::task_file::apply_task_fields;
using tavrik_markdown::task_file::valid_task_id;
using tavrik_markdown::tasks::parse_tasks;
using tavrik_markdown::tasks::plain_task_title;
using tavrik_storage::OpenDocument;
using namespace detail;

namespace {

using Definitions = std::optional<std::vector<TaskFieldDefinition>>;

// The field definitions of the document a task was found in: a note's
// task-field header; a canvas has none.
CoreResult<Definitions> document_definitions(const Notebook& notebook, const NotebookPath& document)
{
    if (!document.is_markdown())
        return Definitions();
    auto text = read_text(notebook, document);
    if (!text)
        return CoreError(std::move(text).error());
    return tavrik_markdown::task_fields::parse_document_task_fields(*text);
}

// The title as add and the canvas write it: plain, on one line, trimmed.
std::string one_line_title(std::string_view title)
{
    // Each line break becomes one space before the markup is stripped, so "Buy\nmilk" goes on as
    // "Buy milk". Trimming comes last, which leaves a title of nothing but line breaks empty for
    // the callers to refuse.
    std::string flat(title);
    std::replace_if(flat.begin(), flat.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return std::string(tavrik_common::unicode::trim(plain_task_title(flat)));
}

// A card has no text line to rebuild a file from, so a file that does not load is an error here,
// where a note's task would be made again.
CoreResult<PreparedTask> prepare_card(const Notebook& notebook, const TaskReference& reference)
{
    // A subtask is a line in a task's body and not a node of the board, so looking for it there
    // would refuse it.
    if (!reference.subtask) {
        auto text = read_text(notebook, reference.document);
        if (!text)
            return CoreError(std::move(text).error());
        auto board = canvas::Board::decode(*text);
        if (!board)
            return CoreError(std::move(board).error());
        // The board is read anew, so a card removed since the listing is refused even if its task
        // file is still there.
        const bool on_board = std::any_of(board->nodes.begin(), board->nodes.end(),
            [&](const canvas::Node& node) { return node.task_id == reference.id; });
        if (!on_board)
            return CoreError(invalid_data(TASK_CHANGED));
    }
    auto loaded = tavrik_storage::tasks::load(notebook.root(), reference.id);
    if (!loaded)
        return CoreError(std::move(loaded).error());
    return std::move(*loaded);
}

// A task whose file loads: the file, made to follow its note's fields.
CoreResult<PreparedTask> prepare_loaded(const Notebook& notebook, const TaskReference& reference, PreparedTask loaded)
{
    Definitions definitions = TAVRIK_TRY(document_definitions(notebook, reference.document));
    // Saved only when applying the definitions reports a change; a canvas has no definitions and
    // skips this.
    if (definitions && apply_task_fields(loaded.task, *definitions)) {
        auto saved = tavrik_storage::tasks::save(notebook.root(), loaded.task, loaded.text);
        if (!saved)
            return CoreError(std::move(saved).error());
        // The saved text replaces the loaded one so that the task and the text returned together
        // describe the same state of the file.
        loaded.text = std::move(*saved);
    }
    return loaded;
}

} // namespace

CoreResult<PreparedTask> prepare(const Notebook& notebook, const TaskReference& reference)
{
    return detail::prepare(notebook, reference, nullptr);
}

// Tries the cheapest source first: a card's file, then the file the identifier names, and last the
// task line itself, found by index and checked by identifier and title. Only the last way creates
// a file, and only a line without an identifier has its text changed.
CoreResult<PreparedTask> detail::prepare(const Notebook& notebook, const TaskReference& reference, ParsedTasks* parsed)
{
    const bool positional = reference.positional();
    // A positional reference in a canvas goes on, which lets a subtask line in a card's body get a
    // file of its own.
    if (reference.document.is_canvas() && !positional)
        return prepare_card(notebook, reference);
    if (!reference.document.is_document())
        return CoreError(invalid_data(SELECT_MARKDOWN));

    // Stays empty for a subtask; the reads below use it only where the reference is not one.
    std::optional<NotebookPath> note;
    if (!reference.subtask) {
        auto named = source_note(reference);
        if (!named)
            return CoreError(std::move(named).error());
        if (!named->is_markdown())
            return CoreError(invalid_data(SELECT_MARKDOWN));
        note = std::move(*named);
    }

    if (!positional && valid_task_id(reference.id)) {
        // A file that does not load is made again from the line below.
        if (auto loaded = tavrik_storage::tasks::load(notebook.root(), reference.id))
            return prepare_loaded(notebook, reference, std::move(*loaded));
    }

    // The text that holds the line: the note, or the parent task's body.
    std::string source_text;
    // Set exactly when the reference is a subtask, and so also decides below where a new
    // identifier is written.
    std::optional<PreparedTask> parent;
    if (reference.subtask) {
        auto loaded = tavrik_storage::tasks::load(notebook.root(), reference.source);
        if (!loaded)
            return CoreError(std::move(loaded).error());
        parent = std::move(*loaded);
        source_text = parent->task.body;
    } else {
        auto read = read_text(notebook, *note);
        if (!read)
            return CoreError(std::move(read).error());
        source_text = std::move(*read);
    }

    std::vector<tavrik_markdown::tasks::TaskRecord> own_records;
    if (!parsed)
        own_records = parse_tasks(source_text);
    const auto& records = parsed ? parsed->of(source_text) : own_records;
    // Indexes count from 0: with three task lines left, index 3 no longer names one.
    if (reference.index >= records.size())
        return CoreError(invalid_data(TASK_MOVED));
    const auto& record = records[reference.index];
    // A positional identifier stands in no line, so such a reference matches only a line that
    // still has none.
    const std::string_view listed_id = positional ? std::string_view() : std::string_view(reference.id);
    // The index alone is not enough, as a task line inserted above puts another task at the same
    // place. The view of the record's identifier may refer to a temporary string that lives only
    // until this condition ends, so it cannot be kept in a variable.
    if (std::string_view(record.id ? *record.id : std::string()) != listed_id
        || plain_task_title(record.title) != reference.title)
        return CoreError(invalid_data(TASK_CHANGED));

    const std::string id = record.id ? *record.id : new_task_id();
    TaskFile task = TaskFile::make(id, record.title, record.completed);
    task.due = record.due;
    task.body = record.notes.value_or(std::string());
    task.remind_minutes = record.remind_minutes;
    task.priority = record.priority;

    // The note itself was read just now; a subtask follows its outermost note.
    Definitions definitions;
    if (reference.subtask)
        definitions = TAVRIK_TRY(document_definitions(notebook, reference.document));
    else
        definitions = tavrik_markdown::task_fields::parse_document_task_fields(source_text);
    // The result does not matter here: the file is not written yet, and its creation below takes
    // the fields along.
    if (definitions)
        (void)apply_task_fields(task, *definitions);

    // A line that carries its identifier only lost its file. Any other line
    // must be able to take the new identifier before its file is made: a
    // refusal after it would leave one more unreferenced file per attempt.
    std::optional<std::string> assigned;
    // This only computes the new text; nothing is stored until the task's file has been created.
    if (!record.id) {
        assigned = tavrik_markdown::tasks::assign_task_id_at(source_text, reference.index, id);
        if (!assigned)
            return CoreError(invalid_data(CANNOT_ASSIGN_ID));
    }

    auto created = tavrik_storage::tasks::create(notebook.root(), task);
    if (!created)
        return CoreError(std::move(created).error());
    PreparedTask prepared { std::move(task), std::move(*created) };
    if (!assigned)
        return prepared;

    // The subtask's line lives in the parent's body, so the parent's file is saved and the note
    // stays as it is.
    if (parent) {
        parent->task.body = std::move(*assigned);
        auto saved = tavrik_storage::tasks::save(notebook.root(), parent->task, parent->text);
        if (!saved)
            return CoreError(std::move(saved).error());
        return prepared;
    }
    auto document = OpenDocument::read(notebook, *note);
    if (!document)
        return CoreError(std::move(document).error());
    // The new text was made from the first read. Saving it over a document that differs by now
    // would drop the edits made between the two reads.
    if (document->text() != source_text)
        return CoreError(invalid_data(DOCUMENT_CHANGED));
    auto saved = document->save(notebook, *assigned);
    if (!saved)
        return CoreError(std::move(saved).error());
    return prepared;
}

CoreResult<PreparedTask> add(const Notebook& notebook, const NotebookPath& note, std::string_view title,
    std::optional<std::string> due)
{
    if (!note.is_markdown())
        return CoreError(invalid_data(SELECT_MARKDOWN));
    const std::string plain = one_line_title(title);
    // An untitled line would be swept away with its file at the next save.
    if (plain.empty())
        return CoreError(invalid_data(TITLE_REQUIRED));

    // A failed check is kept apart from a missing note: only a note known to be absent is created.
    auto present = tavrik_platform::exists_no_follow(notebook.root() / note.as_path());
    if (!present)
        return CoreError(std::move(present).error());
    if (!*present) {
        if (auto made = notebook.create_document(note); !made)
            return CoreError(std::move(made).error());
    }
    auto document = OpenDocument::read(notebook, note);
    if (!document)
        return CoreError(std::move(document).error());
    const std::string& text = document->text();

    TaskFile task = TaskFile::make(new_task_id(), plain, false);
    task.due = std::move(due);
    if (auto definitions = tavrik_markdown::task_fields::parse_document_task_fields(text))
        (void)apply_task_fields(task, *definitions);
    auto created = tavrik_storage::tasks::create(notebook.root(), task);
    if (!created)
        return CoreError(std::move(created).error());

    // The line must stay a single line, as a break in the title would part the checkbox from the
    // marker that carries the identifier. This is why the title was flattened first.
    const std::string line = "- [ ] " + task.title + R"( <!-- tavrik:task {"v":3,"id":")" + task.id + "\"} -->\n";
    std::string next;
    if (auto prepended = tavrik_markdown::task_list::prepend_task(text, line)) {
        next = std::move(*prepended);
    } else {
        next = text;
        // Without this, a text ending in "Notes" with no line break would run into the checkbox
        // and the task line would be lost. An empty text gets no blank line ahead of the task.
        if (!next.empty() && !next.ends_with('\n'))
            next += '\n';
        next += line;
    }
    // The deadline and field badges join the marker.
    if (auto updated = tavrik_markdown::tasks::update_task_reference(next, task))
        next = std::move(*updated);

    auto saved = document->save(notebook, next);
    if (!saved)
        return CoreError(std::move(saved).error());
    return PreparedTask { std::move(task), std::move(*created) };
}

// Writes nothing, so a refusal leaves the editor, the note and the task files untouched.
CoreResult<void> check_task_add(const NotebookSession& session, const NotebookPath& note, std::string_view title)
{
    if (auto writable = session.require_writable(); !writable)
        return CoreError(std::move(writable).error());
    if (session.single_document() && note != *session.single_document())
        return CoreError(invalid_data(SELECT_SINGLE_FILE));
    if (one_line_title(title).empty())
        return CoreError(invalid_data(TITLE_REQUIRED));
    return {};
}

CoreResult<void> add_task(NotebookSession& session, const NotebookPath& note, std::string_view title)
{
    TAVRIK_TRY(check_task_add(session, note, title));
    const std::string plain = one_line_title(title);
    // Comes before the note is read in add, so that the task line joins the text as the editor
    // saved it.
    TAVRIK_TRY(session.save_editor_before_leaving());
    TAVRIK_TRY(add(session.notebook(), note, plain, std::nullopt));
    // The task is already written at this point; an error returned from here is the refresh's own.
    return session.refresh();
}

// Makes the task file alone and returns its identifier. The caller still has to put it on a board,
// since prepare refuses a card that no node names.
CoreResult<std::string> create_canvas_task(const Notebook& notebook, std::string_view title)
{
    const std::string plain = one_line_title(title);
    if (plain.empty())
        return CoreError(invalid_data(TITLE_REQUIRED));
    TaskFile task = TaskFile::make(new_task_id(), plain, false);
    if (auto created = tavrik_storage::tasks::create(notebook.root(), task); !created)
        return CoreError(std::move(created).error());
    // A member of a local is not moved on return by itself; the explicit move avoids a copy.
    return std::move(task.id);
}

std::string new_field_id()
{
    return tavrik_common::new_identifier("prop_");
}

// Gives one definition per property in the order the task holds them, and an empty list for a task
// without properties.
std::vector<TaskFieldDefinition> task_fields(const TaskFile& task)
{
    std::vector<TaskFieldDefinition> definitions;
    definitions.reserve(task.properties.size());
    for (const auto& property : task.properties)
        definitions.push_back(TaskFieldDefinition::from(property));
    return definitions;
}

} // namespace tavrik_core::task_service
