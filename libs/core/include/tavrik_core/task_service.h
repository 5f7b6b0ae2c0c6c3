// The task service: every task of a notebook, wherever it lives, as one
// TaskReference, and the operations that create, prepare, change and remove
// tasks through their task files.
//
// A task lives as an inline task line of a note, as its task file in
// ".tavrik/tasks" (the full record, for a task with an identifier), as a
// subtask line in another task file's body, or as a task card on a canvas,
// which carries only the identifier. A line without an identifier is listed
// under a positional identifier, "legacy:{source}:{index}"; no file ever
// receives such an identifier.
//
// Synchronous library code: no locks of its own, and every call is done
// when it returns (the listings read notes on a few threads of their own,
// which only read). The listings
// (list, list_with_documents, visit_documents, list_current_document) only
// read and are called without the notebook I/O lock, relying on every
// notebook write being an atomic replacement of the whole file. The writers
// (add_task, try_update_task, update_task, remove_task and the functions they
// are built on) are called while the caller holds that lock.
//
// Errors are CoreError values: a notebook error with its kind and English
// message, or the failure of a document save. Messages of this module:
//   permission denied "This notebook is read-only"
//   invalid data "Task title is required"
//   invalid data "Select a Markdown document for tasks"
//   invalid data "Select the individual Markdown file before adding tasks"
//   invalid data "Task is outside the current notebook"
//   invalid data "Task changed; refresh the list"   the task is no longer where it was listed
//   invalid data "Task moved; refresh the list"     fewer task lines than the listed position
//   invalid data "Cannot assign task ID"
//   invalid data "The document changed. Refresh the list."
//   invalid data "Invalid task field definitions"
// Errors of the storage layer (task files, document saves and their
// conflicts) come through unchanged. Nothing is rolled back: what an
// operation wrote before a later step failed stays written.
#pragma once

#include "tavrik_common/result.h"
#include "tavrik_core/core_error.h"
#include "tavrik_markdown/task_file.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_notebook/path.h"
#include "tavrik_storage/tasks.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavrik_core {
class NotebookSession;
}

namespace tavrik_core::task_service {

using tavrik_common::VoidResult;
using tavrik_markdown::task_file::TaskFieldDefinition;
using tavrik_markdown::task_file::TaskFile;
using tavrik_markdown::task_file::TaskProperty;
using tavrik_notebook::Notebook;
using tavrik_notebook::NotebookPath;

// The prefix of a positional identifier.
inline constexpr std::string_view POSITIONAL_PREFIX = "legacy:";

// One task as the lists show it.
struct TaskReference {
    // The root folder of the notebook that holds the task, as the open
    // notebook holds it (canonical).
    std::filesystem::path root;
    // "tsk_…" from the line's marker or the card, or the positional
    // "legacy:{source}:{index}" for a line without one.
    std::string id;
    // The plain title: of the task file when it loaded, else of the line.
    std::string title;
    bool completed = false;
    // The deadline as stored: a date, or a date and time.
    std::optional<std::string> due;
    std::optional<std::uint32_t> remind_minutes;
    std::string notes;
    // Custom field values.
    std::vector<TaskProperty> properties;
    // The note or canvas the task was found in; for a subtask, the outermost
    // document above it.
    NotebookPath document;
    // The document's relative path as text ("Notes/Tasks.md", bytes that are
    // not UTF-8 replaced), or for a subtask the parent task's identifier.
    std::string source;
    // The line lies in a task file's body.
    bool subtask = false;
    // The position inside the source, from 0: among all task lines of the
    // text (fenced code skipped), or among all cards of the board. Lines and
    // cards left out as duplicates still count.
    std::size_t index = 0;

    // The identifier is positional: the line has no identifier of its own.
    bool positional() const { return id.starts_with(POSITIONAL_PREFIX); }

    friend bool operator==(const TaskReference&, const TaskReference&) = default;
};

std::ostream& operator<<(std::ostream& out, const TaskReference& reference);

// Whether a collector searches the bodies of the task files it loads.
enum class Subtasks {
    Skip,
    Collect,
};

namespace detail {
struct PreparedNote;
class ParsedTasks;
}

// Where lines that show a task lie: notes, and task files named by their
// task's identifier, whose text holds a line with the task's identifier.
struct TaskPlaces {
    std::vector<NotebookPath> notes;
    std::vector<std::string> task_files;

    bool empty() const { return notes.empty() && task_files.empty(); }
    friend bool operator==(const TaskPlaces&, const TaskPlaces&) = default;
};
// The place of a listed task's own line: its note, or its parent's task
// file; none for a card, whose canvas holds no line.
TaskPlaces own_place(const TaskReference& reference);
// Per identifier, every place a listing found a line of the task in, for
// the tasks found elsewhere than at their listed reference's own place
// (copies in other notes and task bodies). Most tasks are found only there
// and are not keyed.
using PlaceIndex = std::unordered_map<std::string, TaskPlaces>;

// Loads the task file of an identifier for a listing: the file's task, or
// none when it does not load (tavrik_storage::tasks::load otherwise).
using TaskLoader = std::function<std::optional<tavrik_storage::tasks::LoadedTask>(const std::string& id)>;

// Builds references from note texts, task files and canvas texts during one
// listing. Each identifier is listed once, where it is first found (a
// listing may have read a note's task files ahead, on another thread; a
// task body is searched only for the first place). Reading task files is
// all the I/O it does; nothing is written.
class TaskCollector {
public:
    explicit TaskCollector(Subtasks subtasks) : m_subtasks(subtasks) {}

    // The inline tasks of one note: its task-field header gives the field
    // definitions, its path text the source.
    void collect(const Notebook& notebook, const NotebookPath& note, std::string_view text);
    // collect for a note prepared ahead (detail::prepare_note).
    void collect_prepared(const Notebook& notebook, detail::PreparedNote&& prepared);
    // collect_prepared of a prepared note kept for later listings: copies.
    void collect_prepared(const Notebook& notebook, const detail::PreparedNote& prepared);
    // The inline tasks of one text: a note's text, or a task file's body
    // (`subtask` set, `source` the parent's identifier). With subtasks
    // collected, each loaded task file's body is collected right after its
    // task, depth first, with the same document and definitions.
    void collect_tasks(const Notebook& notebook, const NotebookPath& document, std::string_view source,
        bool subtask, std::string_view text, const std::optional<std::vector<TaskFieldDefinition>>& definitions);
    // The task cards of one canvas text, in board order; a card whose task
    // file does not load is left out. A text that is not a valid board gives
    // nothing.
    void collect_canvas(const Notebook& notebook, const NotebookPath& canvas, std::string_view text);

    // The references collected so far, in the order found.
    const std::vector<TaskReference>& references() const { return m_references; }
    std::vector<TaskReference> take() && { return std::move(m_references); }
    // Records where every line with an identifier was found, also the lines
    // left out as duplicates; before the first collect.
    void record_places() { m_record_places = true; }
    // The places of the tasks found beyond their listed place (PlaceIndex).
    PlaceIndex extra_places() const;
    // Every place recorded so far, per identifier (record_places).
    const std::unordered_map<std::string, TaskPlaces>& recorded_places() const { return m_places; }
    // Loads task files through `loader` from here on, instead of from disk.
    void load_through(TaskLoader loader) { m_loader = std::move(loader); }

private:
    void add_place(const std::string& id, const NotebookPath* note, std::string_view task_file);

    std::vector<TaskReference> m_references;
    bool m_record_places = false;
    std::unordered_map<std::string, TaskPlaces> m_places;
    std::unordered_set<std::string> m_seen;
    Subtasks m_subtasks;
    TaskLoader m_loader;
};

// Called with each note's path and text.
using DocumentVisitor = std::function<void(const NotebookPath& path, std::string_view text)>;

// Every task of the open notebook, or of its single document, read from
// disk: the tasks of all notes in scan order, each followed by its subtasks,
// then those of all canvases. A failed scan, or a note that cannot be read
// as UTF-8 text, fails the listing; a canvas that cannot be read or decoded
// is left out; a task file that does not load never fails it.
CoreResult<std::vector<TaskReference>> list(const NotebookSession& session);
// As list, calling `visitor` with each note's path and text before its
// tasks are collected.
CoreResult<std::vector<TaskReference>> list_with_documents(const NotebookSession& session,
    const DocumentVisitor& visitor);
// What a listing reads of a session: its notebook and the single document
// it is limited to, if any. A copy lets a listing run on another thread
// while the session on the UI thread moves on.
struct ListingScope {
    Notebook notebook;
    std::optional<NotebookPath> single_document;
};
ListingScope listing_scope(const NotebookSession& session);
// Other, the listing was stopped by its `stopped` callback.
inline constexpr std::string_view LISTING_STOPPED = "The task listing was stopped";
// As list_with_documents on a session of that scope. `stopped`, when given,
// is asked between notes; once it answers true the listing ends with
// LISTING_STOPPED. Any thread.
// With `places`, it receives where the tasks found in more than one place
// have their lines (PlaceIndex), for a repair that reads only those.
CoreResult<std::vector<TaskReference>> list_with_documents(const ListingScope& scope, const DocumentVisitor& visitor,
    const std::function<bool()>& stopped = {}, PlaceIndex* places = nullptr);
// Calls `visitor` with the path and text of every note, collecting nothing.
CoreResult<void> visit_documents(const NotebookSession& session, const DocumentVisitor& visitor);
// The tasks of the note open in the editor, from its unsaved text, without
// subtasks; empty without an editor or for a canvas. Reads only task files.
std::vector<TaskReference> list_current_document(const NotebookSession& session);
// The task cards of one canvas text with their subtasks.
std::vector<TaskReference> canvas_references(const Notebook& notebook, const NotebookPath& canvas,
    std::string_view text);

// ----- Changes between listings.

// Whether two references are alike in every field, the roots by their bytes
// (two spellings of one root are told apart, as a board draws them).
bool same_reference(const TaskReference& a, const TaskReference& b);

// Two long lists compared by same_reference wait on memory more than they
// compare: a comparison fetches the tasks a few places on first, their texts
// and the whole array of their fields, then, once those are near, the
// fields' texts.
inline void fetch_reference(const TaskReference& task)
{
    __builtin_prefetch(task.title.data());
    __builtin_prefetch(task.id.data());
    __builtin_prefetch(task.source.data());
    __builtin_prefetch(task.notes.data());
    const char* fields = reinterpret_cast<const char*>(task.properties.data());
    const std::size_t bytes = task.properties.size() * sizeof(task.properties[0]);
    for (std::size_t at = 0; at < bytes; at += 64)
        __builtin_prefetch(fields + at);
}

inline void fetch_reference_fields(const TaskReference& task)
{
    for (const auto& field : task.properties) {
        __builtin_prefetch(field.id.data());
        __builtin_prefetch(field.name.data());
        if (field.value.is_string())
            __builtin_prefetch(field.value.get_ptr<const std::string*>());
    }
}

// How a listing's tasks differ from those of a listing before it (its base),
// as found when the two were compared: the first `head` tasks and the last
// `tail` ones are the base's at the same ends (same_reference); those between
// stand for the base's between the same ends, except those of `runs`. `base`
// only names the list: a reader takes the ends and runs as known only for
// the very list it holds. None (no base) says nothing.
struct ListChange {
    // `count` tasks from `at` that are the base's from `base_at`.
    struct Run {
        std::size_t base_at = 0;
        std::size_t at = 0;
        std::size_t count = 0;
        friend bool operator==(const Run&, const Run&) = default;
    };

    std::weak_ptr<const std::vector<TaskReference>> base;
    std::size_t head = 0;
    std::size_t tail = 0;
    // Tasks between the ends that are the base's too, in order in both
    // lists, apart from each other and from the ends (compose keeps those of
    // two changes far apart, which the ends alone would lose); a reader may
    // take the whole middle as changed instead.
    std::vector<Run> runs;
};

// At most this many runs are kept in a change; the longest go on.
inline constexpr std::size_t MAX_LIST_CHANGE_RUNS = 64;

// The change from `base` to `next`, compared from either end; the two ends
// never overlap. Reads both lists only; any thread.
ListChange list_change(const std::shared_ptr<const std::vector<TaskReference>>& base,
    std::span<const TaskReference> next);

// The change from `first`'s base to `next` (of `next_size` tasks), where
// `first` leads from its base to `between` and `second` from `between` to
// `next`: the tasks both kept, found without reading a task, for a reader
// that never took `between`. Tasks kept by both but not at both ends (two
// changes far apart) are its runs. None unless `second`'s base is `between`
// and `first`'s base is alive. Any thread.
ListChange compose(const ListChange& first, const std::shared_ptr<const std::vector<TaskReference>>& between,
    const ListChange& second, std::size_t next_size);

// Makes each list of tasks from the last one it made and shares it as an
// immutable vector. The list before the last, once its last holder lets go
// of it (on any thread), comes back here and is brought to the next list in
// place, writing only the tasks that differ: one task changed among tens of
// thousands costs that task, not a copy of the list. Every list given out
// stays as it was while anyone holds it. One thread at a time makes lists
// (the caller's lock). Only the list before the last, while the last one's
// change is known, is kept when it comes back, until the next list is
// made; any other list is freed where its last holder lets go of it.
class TaskListMaker {
public:
    using List = std::vector<TaskReference>;

    TaskListMaker();
    ~TaskListMaker();
    TaskListMaker(const TaskListMaker&) = delete;
    TaskListMaker& operator=(const TaskListMaker&) = delete;

    // The list made last; null before the first.
    const std::shared_ptr<const List>& last() const { return m_last; }
    // `tasks` as the next list. `change`, when its base is the last list,
    // tells where the two differ, so that the next list made can be the
    // last one brought up to date; otherwise it will be made whole.
    std::shared_ptr<const List> take(List tasks, const ListChange& change);
    // The last list (empty before the first) with its tasks from `begin` up
    // to `end` replaced by `tasks`; `begin` <= `end` <= its size.
    std::shared_ptr<const List> splice(std::size_t begin, std::size_t end, List tasks);
    // Whether the last list was made from a list that came back, not copied.
    bool reused() const { return m_reused; }

    struct Spare;

private:
    std::shared_ptr<const List> share(std::unique_ptr<List> tasks);

    // Where the last list differs from the one before it: `old_count`
    // tasks from `head` there, `new_count` here.
    struct Run {
        std::size_t head = 0;
        std::size_t old_count = 0;
        std::size_t new_count = 0;
    };
    std::shared_ptr<Spare> m_spare;
    std::shared_ptr<const List> m_last;
    std::uint64_t m_version = 0;
    std::optional<Run> m_run;
    bool m_reused = false;
};

// ----- A listing kept between runs.

// What one writer changed in a notebook, for a listing that re-reads only
// that: the notes and canvases it wrote, made or removed (a rename names
// both paths), and the task files it wrote or removed, by their task's
// identifier. Folders are never named here: a folder changed is a walk's.
struct NamedChanges {
    std::vector<NotebookPath> documents;
    std::vector<std::string> task_files;

    bool empty() const { return documents.empty() && task_files.empty(); }
};

// What the last listing of one notebook read: each note's prepared tasks,
// each task file its lines and task bodies loaded, each canvas's text, every
// file with the stamp it was read at (device, inode, size, modification and
// change times), and the tasks listed. A file changed less than `coarse`
// before a listing began is read again by the next one, as two writes in
// one tick of the file system's clock may leave one stamp. One listing at a
// time holds it (a second waits); any thread.
class ListingCache {
public:
    explicit ListingCache(std::chrono::nanoseconds coarse = std::chrono::seconds(2));
    ~ListingCache();
    ListingCache(const ListingCache&) = delete;
    ListingCache& operator=(const ListingCache&) = delete;

    // What the next listing through this cache is to look at: the whole
    // notebook, every file's stamp (ask_walk), or only the files named. Asks
    // add up until a listing that took them succeeds; one that fails or is
    // stopped leaves them to the next. Never waits for a running listing;
    // any thread.
    void ask_walk();
    void ask(const NamedChanges& changes);

    struct State;
    struct Asked {
        bool walk = false;
        std::set<NotebookPath> documents;
        std::set<std::string> task_files;
    };

private:
    friend struct ListingCacheAccess;
    std::chrono::nanoseconds m_coarse;
    std::mutex m_mutex;
    std::unique_ptr<State> m_state;
    // Makes the listed tasks, each list from the last (under m_mutex).
    TaskListMaker m_lists;
    std::mutex m_asked_mutex;
    // Whether anything was ever asked: a cache never asked walks each time.
    bool m_asked_ever = false;
    Asked m_asked;
};

// Whether a note counts for the caller (a task-list document), asked with the
// text of each note read, on the listing's threads.
using NoteMark = std::function<bool(const NotebookPath& path, std::string_view text)>;

// A listing through a cache.
struct KeptListing {
    // Never null.
    std::shared_ptr<const std::vector<TaskReference>> tasks;
    // The notes `mark` was true for.
    std::set<NotebookPath> marked;
    // As list_with_documents' `places`.
    PlaceIndex places;
    // How `tasks` differs from the cache's listing before (its base), from
    // which notes and files changed; none without one.
    ListChange change;
    // Notes, task files and canvases read from disk this time.
    std::size_t files_read = 0;
    // Whether the notebook's tree was walked, every stamp looked at.
    bool walked = false;
};

// As list_with_documents(scope, ..., stopped, places), reading only the
// files whose stamp differs from the one `cache` holds for them (every other
// note and task file is taken as last read); the cache then holds this
// listing. A failed or stopped listing leaves the cache as it was. Any
// thread; the files it stats and reads as list_with_documents does.
// A cache that was asked (ListingCache::ask) walks only when a walk was
// asked or it holds no listing of this scope; else the listing re-reads the
// named files alone, with no walk of the tree and no look at any other
// file, and is the full listing of the notebook as the named files and
// those last read make it. Nothing asked, it gives the kept listing again.
CoreResult<KeptListing> list_kept(const ListingScope& scope, ListingCache& cache, const NoteMark& mark,
    const std::function<bool()>& stopped = {});

// Up to nine lines of a task's source around its line.
struct TaskExcerpt {
    std::vector<std::string> lines;
    // 1-based line numbers in the source text: of the first line given, and
    // of the task's own line.
    std::size_t first_line = 1;
    std::size_t task_line = 1;

    friend bool operator==(const TaskExcerpt&, const TaskExcerpt&) = default;
};

// The lines from four above to four below the task's line; a card's
// excerpt is its task file's raw title. "Task changed; refresh the list"
// when the task is no longer at its place.
CoreResult<TaskExcerpt> source_excerpt(const Notebook& notebook, const TaskReference& reference);

// ----- Creation and preparation.

// A task ready for editing: its record and the exact text of its file on
// disk, the expected text of the record's next save.
using PreparedTask = tavrik_storage::tasks::LoadedTask;

// The task file of a listed task. A task with a loading task file gets it
// (brought in line with its note's field definitions first, which saves it
// when that changes it). Otherwise the file is made from the task's line,
// which must still be at its listed place with its listed identifier and
// title: the file is created, and a line without an identifier gets the new
// one written into it (into the note, or into the parent task file's body
// for a subtask). A card must still be on its canvas.
CoreResult<PreparedTask> prepare(const Notebook& notebook, const TaskReference& reference);

// Adds a new task to a note: creates the note when it does not exist, creates
// the task file, and puts the line "- [ ] {title} <!-- tavrik:task
// {"v":3,"id":"tsk_…"} -->" at the top of a task list or at the end of any
// other note. Line breaks in the title become spaces; a title with nothing
// left once made plain is refused before anything is written.
CoreResult<PreparedTask> add(const Notebook& notebook, const NotebookPath& note, std::string_view title,
    std::optional<std::string> due);
// add on the open notebook, after saving the editor; refreshes the session.
// Refuses a read-only session, a note other than a single-document
// session's document and a blank title, before anything is written.
CoreResult<void> add_task(NotebookSession& session, const NotebookPath& note, std::string_view title);
// add_task's refusals, made before anything is written, alone: for a
// caller that saves the editor itself and writes the task with add
// elsewhere (off the UI thread), then has the session read again.
CoreResult<void> check_task_add(const NotebookSession& session, const NotebookPath& note, std::string_view title);
// Creates the task file of a new canvas task card and gives its identifier;
// the canvas itself is not touched.
CoreResult<std::string> create_canvas_task(const Notebook& notebook, std::string_view title);

// A new custom field identifier: "prop_" and 32 lowercase hexadecimal digits.
std::string new_field_id();
// One definition per property of the task, in property order.
std::vector<TaskFieldDefinition> task_fields(const TaskFile& task);

// ----- Updates, removal and repair.

// Changes a task through its task file: saves the editor, prepares the task,
// runs `change` on the record (its error is returned and nothing more is
// written), saves the task file (merging a change on disk when the session
// merges on save), commits the body's subtask lines, updates the note's
// task-field header when the task's fields changed, rewrites every line that
// shows the task, and refreshes the session. `change` must not write files.
CoreResult<void> try_update_task(NotebookSession& session, const TaskReference& reference,
    const std::function<VoidResult(TaskFile&)>& change);
// try_update_task with a change that cannot fail.
CoreResult<void> update_task(NotebookSession& session, const TaskReference& reference,
    const std::function<void(TaskFile&)>& change);
// update_task that rewrites the task's lines only where they are known to
// lie: `places` (a listing's PlaceIndex entry), the reference's own place
// and the editor's note, instead of reading every note and task file.
CoreResult<void> update_task_at(NotebookSession& session, const TaskReference& reference,
    const std::function<void(TaskFile&)>& change, const TaskPlaces& places);
// update_task_at short of the refresh: for a session opened only to write
// (off the UI thread, without an editor: the editor's note goes in
// `places`), whose caller has the window's tree and editor read again.
CoreResult<void> update_task_at_unrefreshed(NotebookSession& session, const TaskReference& reference,
    const std::function<void(TaskFile&)>& change, const TaskPlaces& places);
// update_task_at_unrefreshed with a change that may refuse: its error is
// returned and nothing is written.
CoreResult<void> try_update_task_at_unrefreshed(NotebookSession& session, const TaskReference& reference,
    const std::function<VoidResult(TaskFile&)>& change, const TaskPlaces& places);
// try_update_task short of rewriting the lines that show the task and of
// the refresh: the task as saved. A command over many tasks repairs their
// lines in one pass afterwards, since each pass reads every note.
CoreResult<TaskFile> save_task_change(NotebookSession& session, const TaskReference& reference,
    const std::function<VoidResult(TaskFile&)>& change);
// Removes a listed task from its canvas (every card of it, with their
// arrows), note or parent task file, after saving the editor, and refreshes
// the session. The task's own file stays.
CoreResult<void> remove_task(NotebookSession& session, const TaskReference& reference);
// remove_task without the refresh, which lists the notebook: for a command
// over many tasks, which refreshes once at its end.
CoreResult<void> remove_task_unrefreshed(NotebookSession& session, const TaskReference& reference);

// The writes of one command over many tasks of a session (a board
// section's "complete all" or removal), the same files with the same bytes
// as the one-task calls it stands for, without their work over the whole
// note once per task: the note that holds the tasks is parsed once while
// it stays as it was, and the removals from one note or task body are saved
// in one write. The caller holds the notebook I/O lock for each call and may
// let other writers in between two calls; the session must outlive it.
class TaskBatch {
public:
    explicit TaskBatch(NotebookSession& session);
    ~TaskBatch();
    TaskBatch(TaskBatch&&) noexcept;
    TaskBatch& operator=(TaskBatch&&) noexcept;

    // save_task_change.
    CoreResult<TaskFile> save_change(const TaskReference& reference,
        const std::function<VoidResult(TaskFile&)>& change);

    // save_change for each reference in turn, in the order given, with the
    // writes of many tasks together: each note is read once (again only
    // when it changed on disk), and the task files go through
    // tavrik_storage::tasks::save_all, with one flush of the file system for
    // many files. The files end as the one-task road leaves them, history
    // versions included. A task that needs more than its own file written
    // (its line given an identifier, its note's fields, subtasks in its body,
    // a card, a file changed on disk meanwhile, which then merges) goes the
    // one-task road, after the writes before it; `change` may then be asked
    // twice for it, each time on a fresh record. `between`, asked between two
    // files, lets the caller give the I/O lock to other writers and answers
    // false to stop: what was written before stays, each file whole.
    struct Changes {
        // The tasks saved, as their files now hold them: those of the first
        // `saved.size()` references.
        std::vector<TaskFile> saved;
        // Why the next one was not; nothing when all were, or at a stop.
        std::optional<CoreError> failure;
        bool stopped = false;
    };
    Changes save_changes(std::span<const TaskReference> references,
        const std::function<VoidResult(TaskFile&)>& change, const std::function<bool()>& between = {});

    // The identifiers of the tasks listed under a positional one, as
    // prepare gives them: the task files made from the lines (not changed
    // yet), then the identifiers written into the lines. The tasks of one
    // note take theirs together, their files written with one flush
    // (tavrik_storage::tasks::create_many), then one save of the note: given
    // one at a time, each save of a note of thousands of tasks would make
    // over the files of every task before it. From the first task (in the given
    // order) whose line is no longer where it was listed, or whose note
    // cannot be read, no line is given one: save_change meets what is wrong
    // there as it would have, and the lines after it stay as they were; a
    // note that cannot take them keeps its positional ones. `between`,
    // asked before each file after the first, lets the caller give the I/O
    // lock to other writers (the note is read again before it is saved, and
    // only the lines still as they were take theirs) and answers false to
    // stop: no file is made for that note, the note left as it was, and no
    // further note is begun.
    struct Assigned {
        // The references, those given an identifier now naming it.
        std::vector<TaskReference> references;
        bool stopped = false;
    };
    Assigned assign_ids(std::vector<TaskReference> references, const std::function<bool()>& between = {});

    struct Removal {
        // How many of the references, from the first, were removed.
        std::size_t removed = 0;
        // Why the next one was not; nothing when all were.
        std::optional<CoreError> failure;
    };
    // remove_task_unrefreshed for each reference in turn, in the order given
    // (within one note or parent task, best from the last task up). The tasks of one owner are removed from its
    // text in one pass and the owner saved once, after the task files of its
    // other tasks were made as the first removal's save would make them.
    // Where the task at its place is not the one listed, the removals before
    // it are saved first and that one goes the one-task road. The first
    // failure ends the removal; what was saved before it stays saved.
    Removal remove(std::span<const TaskReference> references);
    // How many references from the first have their lines in the same note
    // or task body (one remove saves them together); 1 for a card.
    static std::size_t owner_run(std::span<const TaskReference> references);

private:
    Removal remove_from_owner(std::span<const TaskReference> references);

    NotebookSession* m_session;
    std::unique_ptr<detail::ParsedTasks> m_parsed;
};

// "Task is outside the current notebook" unless the task belongs to the
// session's notebook and, in a single-document session, to its document.
CoreResult<void> validate_reference(const NotebookSession& session, const TaskReference& reference);
// Brings a note's task-field header in line with a task whose fields went
// from `previous` to `next`: the task's edited fields take the places of the
// fields they replace, other fields stay, added fields go last. The note's
// task files then follow the merged header, and the note is saved.
CoreResult<void> update_document_fields(const Notebook& notebook, const NotebookPath& note,
    const std::vector<TaskFieldDefinition>& previous, const std::vector<TaskFieldDefinition>& next);
// Rewrites every line that shows `task` (checkbox, title and marker) in every
// note of the notebook folder and in every other task file's body. A note or
// task file that cannot be read ends the repair; a file in the tasks folder
// that is not a task file is passed over.
CoreResult<void> repair_references(const Notebook& notebook, const TaskFile& task);
// repair_references over the given places only, each once, in order: a
// note or task file that no longer exists is passed over (the places may
// come from a listing older than the last change); one that cannot be read
// ends the repair, a file that is not a task file is passed over.
CoreResult<void> repair_references(const Notebook& notebook, const TaskFile& task, const TaskPlaces& places);
// repair_references for several tasks in one pass: each file is read once
// and saved once with every task's lines rewritten. The notes whose lines
// change are saved together (tavrik_storage::save_together: one flush of
// the file system for all of them), in order; a note changed on disk since
// the repair read it is saved alone, merging, as is `alone` (the note an
// editor holds, whose session reads it again afterwards).
CoreResult<void> repair_references(const Notebook& notebook, const std::vector<TaskFile>& tasks);
// repair_references for several tasks, calling `between` between two files:
// there the caller may let other writers in, so a note or task file that is
// gone by the time its turn comes is passed over.
CoreResult<void> repair_references(const Notebook& notebook, const std::vector<TaskFile>& tasks,
    const std::function<void()>& between, const std::optional<NotebookPath>& alone = std::nullopt);
// repair_references for several tasks over the given places only (their
// lines' own places and the copies a listing found): each file once, in
// order, with every task's lines rewritten, calling `between` between two
// files. A note or task file that is gone is passed over, as in the repair
// of one task over its places.
CoreResult<void> repair_references(const Notebook& notebook, const std::vector<TaskFile>& tasks,
    const TaskPlaces& places, const std::function<void()>& between,
    const std::optional<NotebookPath>& alone = std::nullopt);
// Removes every card that carries the task from a canvas, with the arrows
// that start or end at them. "Task changed; refresh the list" when no card
// carries it.
CoreResult<void> remove_canvas_reference(const Notebook& notebook, const NotebookPath& canvas, std::string_view id);

} // namespace tavrik_core::task_service
