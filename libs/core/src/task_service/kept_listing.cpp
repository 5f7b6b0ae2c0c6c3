#include "tavrik_core/task_service.h"

#include "common.h"

#include "tavrik_common/ordered_work.h"
#include "tavrik_common/unicode.h"
#include "tavrik_core/canvas/board.h"
#include "tavrik_core/session.h"
#include "tavrik_markdown/task_file.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_storage/tasks.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tavrik_core::task_service {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;
using tavrik_storage::tasks::LoadedTask;

namespace {

// A file's state as lstat gives it; `exists` false for a file that is not
// there (or cannot be stat'ed), which is a state of its own.
struct KeptStamp {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t mode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    friend bool operator==(const KeptStamp&, const KeptStamp&) = default;
};

std::int64_t kept_nanoseconds(const struct timespec& time)
{
    return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

KeptStamp kept_stamp_of(const std::filesystem::path& file)
{
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0)
        return {};
    return KeptStamp { true, std::uint64_t(status.st_dev), std::uint64_t(status.st_ino), std::uint32_t(status.st_mode),
        std::int64_t(status.st_size), kept_nanoseconds(status.st_mtim), kept_nanoseconds(status.st_ctim) };
}

// A stamp as read, and whether a later listing may take the file as read
// when the stamp is the same: not when it changed within the clock's coarse
// step of the listing's start, as a second write in that step might leave
// the same times (and size) behind. Both times count: the modification time
// may be set by any program, the change time only by the system.
struct KeptSeen {
    KeptStamp stamp;
    bool trusted = false;

    static KeptSeen at(const std::filesystem::path& file, std::int64_t trusted_before_ns)
    {
        KeptSeen seen { kept_stamp_of(file), false };
        seen.trusted = !seen.stamp.exists
            || (seen.stamp.modified_ns < trusted_before_ns && seen.stamp.changed_ns < trusted_before_ns);
        return seen;
    }
    // The file is as it was when this was seen.
    bool holds(const std::filesystem::path& file) const { return trusted && kept_stamp_of(file) == stamp; }
};

struct KeptNote {
    KeptSeen seen;
    detail::PreparedNote prepared;
    bool marked = false;
    // The task files the note's lines loaded, with how they were seen.
    std::vector<std::pair<std::string, KeptSeen>> task_files;
};

struct KeptTaskFile {
    KeptSeen seen;
    std::optional<LoadedTask> loaded;
    // Read by this listing, not kept from the one before.
    bool fresh = false;
};

struct KeptCanvas {
    KeptSeen seen;
    std::optional<std::string> text;
};

// One note or canvas in the order listed, and where its tasks begin.
struct KeptDocument {
    NotebookPath path;
    std::size_t begin = 0;
};

// The kind, device and inode of a folder: a task folder replaced (by a link
// or another folder) is read anew; its times change with every file written
// in it and do not count.
struct KeptFolder {
    KeptStamp stamp;
    bool operator==(const KeptFolder& other) const
    {
        return stamp.exists == other.stamp.exists && stamp.device == other.stamp.device
            && stamp.inode == other.stamp.inode && stamp.mode == other.stamp.mode;
    }
};

} // namespace

struct ListingCache::State {
    std::filesystem::path root;
    std::optional<NotebookPath> single_document;
    KeptFolder metadata_folder;
    KeptFolder tasks_folder;
    std::unordered_map<NotebookPath, KeptNote> notes;
    std::unordered_map<std::string, KeptTaskFile> task_files;
    std::unordered_map<NotebookPath, KeptCanvas> canvases;
    std::vector<KeptDocument> documents;
    std::shared_ptr<const std::vector<TaskReference>> tasks;
    // The listing's own answers, and what a listing that re-reads a few
    // notes looks up: the document each identifier is listed in, and the
    // identifiers of the canvases' task cards, listed or not.
    std::set<NotebookPath> marked;
    PlaceIndex places;
    std::unordered_map<std::string, NotebookPath> listed_in;
    std::unordered_set<std::string> card_ids;
};

ListingCache::ListingCache(std::chrono::nanoseconds coarse) : m_coarse(coarse) {}

ListingCache::~ListingCache() = default;

void ListingCache::ask_walk()
{
    std::lock_guard lock(m_asked_mutex);
    m_asked_ever = true;
    m_asked.walk = true;
}

void ListingCache::ask(const NamedChanges& changes)
{
    std::lock_guard lock(m_asked_mutex);
    m_asked_ever = true;
    m_asked.documents.insert(changes.documents.begin(), changes.documents.end());
    m_asked.task_files.insert(changes.task_files.begin(), changes.task_files.end());
}

struct ListingCacheAccess {
    static std::mutex& mutex(ListingCache& cache) { return cache.m_mutex; }
    static std::unique_ptr<ListingCache::State>& state(ListingCache& cache) { return cache.m_state; }
    static std::chrono::nanoseconds coarse(const ListingCache& cache) { return cache.m_coarse; }
    static TaskListMaker& lists(ListingCache& cache) { return cache.m_lists; }
    // What was asked since the last listing took it; none for a cache never
    // asked anything.
    static std::optional<ListingCache::Asked> take_asked(ListingCache& cache)
    {
        std::lock_guard lock(cache.m_asked_mutex);
        if (!cache.m_asked_ever)
            return std::nullopt;
        return std::exchange(cache.m_asked, {});
    }
    // Asks taken by a listing that did not end, for the next one.
    static void give_back(ListingCache& cache, ListingCache::Asked asked)
    {
        std::lock_guard lock(cache.m_asked_mutex);
        cache.m_asked.walk = cache.m_asked.walk || asked.walk;
        cache.m_asked.documents.merge(asked.documents);
        cache.m_asked.task_files.merge(asked.task_files);
    }
};

namespace {

using KeptState = ListingCache::State;

std::int64_t kept_now_ns()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return kept_nanoseconds(now);
}

// The task file of an identifier, when the identifier names one (others
// never load and are not kept).
std::optional<std::filesystem::path> kept_task_file(const std::filesystem::path& tasks_folder, const std::string& id)
{
    if (!tavrik_markdown::task_file::valid_task_id(id))
        return std::nullopt;
    return tasks_folder / (id + ".md");
}

std::optional<LoadedTask> kept_load(const std::filesystem::path& root, const std::string& id)
{
    if (auto read = tavrik_storage::tasks::load(root, id))
        return std::move(*read);
    return std::nullopt;
}

// Notes per batch of the listing threads: most only have their stamp taken,
// and each batch starts its threads anew.
constexpr std::size_t KEPT_BATCH = 16384;

// What the listing threads make of one note: kept as it was, or read again.
struct KeptRead {
    bool kept = false;
    CoreResult<std::string> failure_or_text;
    KeptNote fresh;
};

// A positional identifier no other document can list: one of a task body's
// lines (only the document that lists the task walks its body), or of a
// note whose path is its own text; a note whose path is not UTF-8 may
// share its text with another's.
bool kept_own_identifier(const TaskReference& reference)
{
    return reference.positional()
        && (reference.subtask || tavrik_common::unicode::valid_utf8(reference.document.as_path().native()));
}

// Whether a walk of the tree would list this document: a regular note or
// canvas in the scope, no link on the way.
bool kept_walk_lists(const ListingScope& scope, const NotebookPath& path)
{
    return (!scope.single_document || *scope.single_document == path) && scope.notebook.document(path).has_value();
}

// The order a walk lists two documents in: folders before documents within
// a folder, each by their name's bytes (Snapshot).
bool kept_walks_before(const NotebookPath& a, const NotebookPath& b)
{
    const auto first = a.components();
    const auto second = b.components();
    for (std::size_t i = 0; i < first.size() && i < second.size(); ++i) {
        if (first[i] == second[i])
            continue;
        const bool a_folder = i + 1 < first.size();
        const bool b_folder = i + 1 < second.size();
        if (a_folder != b_folder)
            return a_folder;
        return first[i] < second[i];
    }
    return first.size() < second.size();
}

// The documents a walk would list, from the last listing's and the named
// ones: those named that are gone left out, those named that are new put
// at their place; notes, then canvases.
std::vector<NotebookPath> kept_named_order(const ListingScope& scope, const KeptState& old,
    const std::set<NotebookPath>& named)
{
    std::vector<NotebookPath> notes;
    std::vector<NotebookPath> canvases;
    notes.reserve(old.notes.size() + named.size());
    for (const auto& document : old.documents) {
        if (named.contains(document.path) && !kept_walk_lists(scope, document.path))
            continue;
        (document.path.is_markdown() ? notes : canvases).push_back(document.path);
    }
    for (const auto& path : named) {
        if (old.notes.contains(path) || old.canvases.contains(path) || !kept_walk_lists(scope, path))
            continue;
        auto& into = path.is_markdown() ? notes : canvases;
        into.insert(std::upper_bound(into.begin(), into.end(), path, kept_walks_before), path);
    }
    std::move(canvases.begin(), canvases.end(), std::back_inserter(notes));
    return notes;
}

// The identifiers a collector over one note alone met, listed or not.
std::unordered_set<std::string> kept_met(const TaskCollector& collector)
{
    std::unordered_set<std::string> ids;
    for (const auto& task : collector.references())
        ids.insert(task.id);
    for (const auto& [id, places] : collector.recorded_places())
        ids.insert(id);
    return ids;
}

// A listing that re-reads one note and splices its tasks into the kept
// list. That holds when every identifier the note meets, before the change
// and after (its lines, its tasks' bodies, theirs), is met nowhere else: no
// other document lists it, no card names it, no task body elsewhere holds
// it. The note's tasks are then the same whatever comes before it, and no
// other document's tasks change with it. None when the named files are not
// such a note's, or more than one note's; the listing then goes through
// every document as kept. The state changes only when the listing succeeds.
std::optional<CoreResult<KeptListing>> kept_splice(const ListingScope& scope, KeptState& state,
    TaskListMaker& lists, const NoteMark& mark, const ListingCache::Asked& asked, std::int64_t trusted_before,
    const std::filesystem::path& tasks_path)
{
    const Notebook& notebook = scope.notebook;
    const std::filesystem::path& root = notebook.root();
    std::optional<NotebookPath> note;
    const auto about = [&](const NotebookPath& path) {
        if (note && *note != path)
            return false;
        note = path;
        return true;
    };
    // A task file loaded for a body or a card may count in many documents;
    // one no document listed counts in none.
    for (const auto& id : asked.task_files) {
        if (state.task_files.contains(id) || state.card_ids.contains(id) || state.places.contains(id))
            return std::nullopt;
        const auto found = state.listed_in.find(id);
        if (found != state.listed_in.end() && (!found->second.is_markdown() || !about(found->second)))
            return std::nullopt;
    }
    for (const auto& path : asked.documents)
        if (!path.is_markdown() || !about(path))
            return std::nullopt;

    KeptListing result;
    const std::vector<TaskReference>& before = *state.tasks;
    if (!note) {
        result.tasks = state.tasks;
        result.marked = state.marked;
        result.places = state.places;
        result.change = ListChange { state.tasks, before.size(), 0 };
        return result;
    }
    // A positional identifier of a note whose path is not UTF-8 may be
    // another note's too.
    if (!tavrik_common::unicode::valid_utf8(note->as_path().native()))
        return std::nullopt;

    // Where the note is or would be among the notes, which come first in
    // the order walked.
    std::vector<KeptDocument>& documents = state.documents;
    const auto notes_end = std::partition_point(
        documents.begin(), documents.end(), [](const KeptDocument& document) { return document.path.is_markdown(); });
    const auto at = std::lower_bound(documents.begin(), notes_end, *note,
        [](const KeptDocument& document, const NotebookPath& path) { return kept_walks_before(document.path, path); });
    const bool was_listed = at != notes_end && at->path == *note;
    const auto position = std::size_t(at - documents.begin());
    const std::size_t begin = at == documents.end() ? before.size() : at->begin;
    const std::size_t end
        = !was_listed ? begin : (position + 1 < documents.size() ? documents[position + 1].begin : before.size());

    const auto alone = [&](const detail::PreparedNote& prepared, TaskLoader load) {
        TaskCollector collector(Subtasks::Collect);
        collector.record_places();
        collector.load_through(std::move(load));
        collector.collect_prepared(notebook, prepared);
        return collector;
    };

    // The note as last listed, alone: the same tasks as it listed among the
    // others, and nothing it met met elsewhere.
    std::unordered_set<std::string> met_before;
    std::optional<TaskCollector> old_alone;
    if (was_listed) {
        const auto kept_note = state.notes.find(*note);
        if (kept_note == state.notes.end())
            return std::nullopt;
        bool loads_kept = true;
        old_alone.emplace(alone(kept_note->second.prepared, [&](const std::string& id) -> std::optional<LoadedTask> {
            const auto found = state.task_files.find(id);
            if (found == state.task_files.end()) {
                loads_kept = false;
                return std::nullopt;
            }
            return found->second.loaded;
        }));
        const auto& listed = old_alone->references();
        if (!loads_kept || listed.size() != end - begin
            || !std::equal(listed.begin(), listed.end(), before.begin() + std::ptrdiff_t(begin), same_reference))
            return std::nullopt;
        met_before = kept_met(*old_alone);
        const PlaceIndex extra = old_alone->extra_places();
        for (const auto& id : met_before) {
            const auto listed_at = state.listed_in.find(id);
            if (state.card_ids.contains(id) || listed_at == state.listed_in.end() || listed_at->second != *note)
                return std::nullopt;
            const auto global = state.places.find(id);
            const auto own = extra.find(id);
            if ((global == state.places.end()) != (own == extra.end())
                || (own != extra.end() && !(global->second == own->second)))
                return std::nullopt;
        }
    }

    // The note as it is now, alone; its task files read with it, the bodies'
    // as kept unless never read.
    std::size_t files_read = 0;
    const bool listed_now = kept_walk_lists(scope, *note);
    KeptNote fresh;
    std::vector<std::pair<std::string, KeptTaskFile>> body_files;
    std::vector<TaskReference> now;
    PlaceIndex now_extra;
    if (listed_now) {
        fresh.seen = KeptSeen::at(root / note->as_path(), trusted_before);
        auto text = detail::read_listed_note(notebook, *note);
        if (!text)
            return CoreResult<KeptListing>(std::move(text).error());
        ++files_read;
        fresh.marked = mark && mark(*note, *text);
        fresh.prepared = detail::prepare_note(notebook, *note, *text, [&](const std::string& id) {
            if (const auto file = kept_task_file(tasks_path, id))
                fresh.task_files.emplace_back(id, KeptSeen::at(*file, trusted_before));
            return kept_load(root, id);
        });
        TaskCollector collector
            = alone(fresh.prepared, [&](const std::string& id) -> std::optional<LoadedTask> {
                  for (const auto& [known, file] : body_files)
                      if (known == id)
                          return file.loaded;
                  const auto found = state.task_files.find(id);
                  if (found != state.task_files.end())
                      return body_files.emplace_back(id, found->second).second.loaded;
                  const auto file = kept_task_file(tasks_path, id);
                  if (!file)
                      return kept_load(root, id);
                  ++files_read;
                  KeptSeen seen = KeptSeen::at(*file, trusted_before);
                  return body_files.emplace_back(id, KeptTaskFile { seen, kept_load(root, id), true }).second.loaded;
              });
        for (const auto& id : kept_met(collector)) {
            const auto listed_at = state.listed_in.find(id);
            if (state.card_ids.contains(id) || (listed_at != state.listed_in.end() && listed_at->second != *note)
                || (state.places.contains(id) && !met_before.contains(id)))
                return std::nullopt;
        }
        now_extra = collector.extra_places();
        now = std::move(collector).take();
    }

    // Nothing fails from here: the kept listing takes the note's new tasks,
    // made from the kept list without copying it where the maker can.
    if (lists.last() != state.tasks)
        lists.take(before, ListChange {});
    const std::size_t count = now.size();
    std::shared_ptr<const std::vector<TaskReference>> tasks = lists.splice(begin, end, std::move(now));

    std::size_t head = begin;
    std::size_t tail = before.size() - end;
    const std::size_t shorter = std::min(before.size(), tasks->size());
    while (head + tail < shorter && same_reference(before[head], (*tasks)[head]))
        ++head;
    while (head + tail < shorter
        && same_reference(before[before.size() - 1 - tail], (*tasks)[tasks->size() - 1 - tail]))
        ++tail;
    result.change = ListChange { state.tasks, head, tail };

    const std::ptrdiff_t moved = std::ptrdiff_t(tasks->size()) - std::ptrdiff_t(before.size());
    std::size_t after = position + 1;
    if (was_listed && !listed_now) {
        documents.erase(documents.begin() + std::ptrdiff_t(position));
        after = position;
    } else if (!was_listed && listed_now) {
        documents.insert(documents.begin() + std::ptrdiff_t(position), KeptDocument { *note, begin });
    } else if (!was_listed) {
        after = documents.size();
    }
    for (std::size_t i = after; i < documents.size(); ++i)
        documents[i].begin = std::size_t(std::ptrdiff_t(documents[i].begin) + moved);

    if (old_alone)
        for (const auto& task : old_alone->references())
            state.listed_in.erase(task.id);
    for (const auto& id : met_before)
        state.places.erase(id);
    state.marked.erase(*note);
    if (listed_now) {
        for (std::size_t i = begin; i < begin + count; ++i)
            state.listed_in.insert_or_assign((*tasks)[i].id, *note);
        for (auto& [id, places] : now_extra)
            state.places.insert_or_assign(id, std::move(places));
        if (fresh.marked)
            state.marked.insert(*note);
        for (auto& [id, file] : body_files)
            state.task_files.insert_or_assign(id, std::move(file));
        state.notes.insert_or_assign(*note, std::move(fresh));
    } else {
        state.notes.erase(*note);
    }
    state.tasks = tasks;

    result.tasks = std::move(tasks);
    result.marked = state.marked;
    result.places = state.places;
    result.files_read = files_read;
    return result;
}

CoreResult<KeptListing> list_kept_locked(const ListingScope& scope, ListingCache& cache, const NoteMark& mark,
    const std::function<bool()>& stopped, const std::optional<ListingCache::Asked>& asked)
{
    auto& kept = ListingCacheAccess::state(cache);
    const Notebook& notebook = scope.notebook;
    const std::filesystem::path& root = notebook.root();
    // Taken before any file is looked at: a file changed since is changed
    // after this, and later than any time the listing trusts.
    const std::int64_t trusted_before = kept_now_ns() - ListingCacheAccess::coarse(cache).count();

    const std::filesystem::path metadata_path = root / tavrik_notebook::managed::METADATA_FOLDER;
    const std::filesystem::path tasks_path = metadata_path / "tasks";
    const KeptFolder metadata_folder { kept_stamp_of(metadata_path) };
    const KeptFolder tasks_folder { kept_stamp_of(tasks_path) };
    // The last listing counts only for the same notebook, scope and task
    // folders.
    const KeptState* old = kept.get();
    if (old
        && (old->root.native() != root.native() || old->single_document != scope.single_document
            || !(old->metadata_folder == metadata_folder) || !(old->tasks_folder == tasks_folder)))
        old = nullptr;

    // Only the named files are read when a listing of this scope is kept
    // and no walk was asked; every other file is taken as last read.
    const bool named = asked && !asked->walk && old;
    std::unordered_set<std::string> named_files;
    std::optional<tavrik_notebook::Snapshot> snapshot;
    std::vector<NotebookPath> named_order;
    if (named) {
        for (const auto& path : asked->documents)
            named_files.insert((root / path.as_path()).native());
        for (const auto& id : asked->task_files)
            if (const auto file = kept_task_file(tasks_path, id))
                named_files.insert(file->native());
        if (auto spliced
            = kept_splice(scope, *kept, ListingCacheAccess::lists(cache), mark, *asked, trusted_before, tasks_path))
            return std::move(*spliced);
        named_order = kept_named_order(scope, *old, asked->documents);
    } else {
        auto scanned = scan_tree(notebook, scope.single_document);
        if (!scanned)
            return CoreError(std::move(scanned).error());
        snapshot = std::move(scanned).value();
    }
    // Whether a file is as the last listing read it.
    const auto holds = [&](const KeptSeen& seen, const std::filesystem::path& file) {
        return named ? !named_files.contains(file.native()) : seen.holds(file);
    };

    auto next = std::make_unique<KeptState>();
    next->root = root;
    next->single_document = scope.single_document;
    next->metadata_folder = metadata_folder;
    next->tasks_folder = tasks_folder;
    std::size_t files_read = 0;

    // A task file as this listing sees it: kept when its stamp holds, else
    // loaded (stat'ed first, so that a write during the load shows as a
    // change next time). Only reads `old`; any thread.
    const auto see_task_file = [&](const std::string& id, bool* changed) -> std::pair<KeptTaskFile, bool> {
        const auto file = kept_task_file(tasks_path, id);
        if (!file) {
            *changed = true;
            return { KeptTaskFile { KeptSeen {}, kept_load(root, id), true }, false };
        }
        if (old) {
            const auto found = old->task_files.find(id);
            if (found != old->task_files.end() && holds(found->second.seen, *file)) {
                KeptTaskFile same = found->second;
                same.fresh = false;
                return { std::move(same), true };
            }
        }
        *changed = true;
        KeptSeen seen = KeptSeen::at(*file, trusted_before);
        return { KeptTaskFile { seen, kept_load(root, id), true }, true };
    };

    std::vector<const NotebookPath*> notes;
    std::vector<const NotebookPath*> canvases;
    const auto add_document = [&](const NotebookPath& path) {
        if (path.is_markdown())
            notes.push_back(&path);
        else if (path.is_canvas())
            canvases.push_back(&path);
    };
    if (snapshot) {
        for (const auto& entry : snapshot->entries)
            if (!entry.is_folder)
                add_document(entry.path);
    } else {
        for (const auto& path : named_order)
            add_document(path);
    }

    TaskCollector collector(Subtasks::Collect);
    collector.record_places();
    // Task files loaded while walking task bodies and canvases, and whether
    // the document being walked met one that changed.
    bool walk_changed = false;
    collector.load_through([&](const std::string& id) -> std::optional<LoadedTask> {
        // A task file read anew for an earlier document changes this one too.
        if (const auto found = next->task_files.find(id); found != next->task_files.end()) {
            walk_changed = walk_changed || found->second.fresh;
            return found->second.loaded;
        }
        bool changed = false;
        auto [seen, keep] = see_task_file(id, &changed);
        if (changed) {
            walk_changed = true;
            ++files_read;
        }
        std::optional<LoadedTask> loaded = seen.loaded;
        if (keep)
            next->task_files.emplace(id, std::move(seen));
        return loaded;
    });

    // Per document in order: where its tasks begin, and whether anything it
    // was made of changed.
    std::vector<KeptDocument> documents;
    std::vector<bool> changed;
    documents.reserve(notes.size() + canvases.size());
    changed.reserve(notes.size() + canvases.size());
    std::vector<std::pair<const NotebookPath*, KeptNote>> fresh_notes;
    std::set<NotebookPath> marked;
    std::optional<CoreError> failure;

    tavrik_common::for_each_in_order(
        notes.size(),
        [&](std::size_t i) {
            const NotebookPath& path = *notes[i];
            const std::filesystem::path file = root / path.as_path();
            KeptRead read { false, CoreResult<std::string>(std::string()), {} };
            if (old) {
                const auto found = old->notes.find(path);
                if (found != old->notes.end() && holds(found->second.seen, file)
                    && std::all_of(found->second.task_files.begin(), found->second.task_files.end(),
                        [&](const auto& task_file) {
                            return holds(task_file.second, *kept_task_file(tasks_path, task_file.first));
                        })) {
                    read.kept = true;
                    return read;
                }
            }
            read.fresh.seen = KeptSeen::at(file, trusted_before);
            read.failure_or_text = detail::read_listed_note(notebook, path);
            if (!read.failure_or_text)
                return read;
            const std::string& text = *read.failure_or_text;
            read.fresh.marked = mark && mark(path, text);
            read.fresh.prepared = detail::prepare_note(notebook, path, text, [&](const std::string& id) {
                bool ignored = false;
                auto [seen, keep] = see_task_file(id, &ignored);
                if (keep)
                    read.fresh.task_files.emplace_back(id, seen.seen);
                return seen.loaded;
            });
            return read;
        },
        [&](std::size_t i, KeptRead read) {
            if (stopped && stopped()) {
                failure.emplace(make_error(ErrorKind::Other, std::string(LISTING_STOPPED)));
                return false;
            }
            if (!read.kept && !read.failure_or_text) {
                failure.emplace(std::move(read.failure_or_text).error());
                return false;
            }
            const NotebookPath& path = *notes[i];
            documents.push_back(KeptDocument { path, collector.references().size() });
            walk_changed = false;
            if (read.kept) {
                const KeptNote& note = old->notes.at(path);
                if (note.marked)
                    marked.insert(path);
                collector.collect_prepared(notebook, note.prepared);
            } else {
                ++files_read;
                if (read.fresh.marked)
                    marked.insert(path);
                collector.collect_prepared(notebook, read.fresh.prepared);
                fresh_notes.emplace_back(notes[i], std::move(read.fresh));
            }
            changed.push_back(!read.kept || walk_changed);
            return true;
        },
        KEPT_BATCH);
    if (failure)
        return std::move(*failure);

    // Every note's tasks come before any card's, so a note line wins over a
    // card with the same identifier.
    for (const NotebookPath* path : canvases) {
        if (stopped && stopped())
            return CoreError(make_error(ErrorKind::Other, std::string(LISTING_STOPPED)));
        documents.push_back(KeptDocument { *path, collector.references().size() });
        walk_changed = false;
        const std::filesystem::path file = root / path->as_path();
        KeptCanvas canvas;
        bool read_now = true;
        if (old) {
            const auto found = old->canvases.find(*path);
            if (found != old->canvases.end() && holds(found->second.seen, file)) {
                canvas = found->second;
                read_now = false;
            }
        }
        if (read_now) {
            ++files_read;
            canvas.seen = KeptSeen::at(file, trusted_before);
            auto text = detail::read_text(notebook, *path);
            canvas.text = text ? std::optional(std::move(*text)) : std::nullopt;
        }
        if (canvas.text)
            collector.collect_canvas(notebook, *path, *canvas.text);
        changed.push_back(read_now || walk_changed);
        next->canvases.emplace(*path, std::move(canvas));
    }

    KeptListing result;
    result.places = collector.extra_places();
    result.marked = std::move(marked);
    result.files_read = files_read;
    result.walked = !named;
    std::vector<TaskReference> listed = std::move(collector).take();

    // The change, from which documents changed: the tasks of the documents
    // before the first that changed are the same as before, as they were made
    // of the same files over the same tasks listed ahead of them. Those of
    // the unchanged documents after the last that changed are the same when
    // the documents between listed the same identifiers as before (a
    // document leaves out what came before it, and nothing else). Then the
    // tasks of the changed documents themselves, read anew anyway, are
    // compared from either end.
    if (old && old->tasks) {
        const std::vector<TaskReference>& before = *old->tasks;
        const std::vector<TaskReference>& now = listed;
        const auto& was = old->documents;
        const std::size_t n = documents.size();
        const std::size_t m = was.size();
        std::size_t first = 0;
        while (first < n && first < m && !changed[first] && documents[first].path == was[first].path)
            ++first;
        result.change.base = old->tasks;
        std::size_t head = now.size();
        if (first < n)
            head = documents[first].begin;
        if (first < m)
            head = std::min(head, was[first].begin);
        head = std::min({ head, now.size(), before.size() });
        std::size_t trailing = 0;
        while (trailing < n - first && trailing < m - first && !changed[n - 1 - trailing]
            && documents[n - 1 - trailing].path == was[m - 1 - trailing].path)
            ++trailing;
        const std::size_t tail_now = trailing ? now.size() - documents[n - trailing].begin : 0;
        const std::size_t tail_was = trailing ? before.size() - was[m - trailing].begin : 0;
        bool tail_known = tail_now == tail_was && head + tail_now <= now.size() && head + tail_was <= before.size();
        if (tail_known && trailing) {
            std::unordered_set<std::string_view> listed_now;
            for (std::size_t i = head; i < now.size() - tail_now; ++i)
                if (!kept_own_identifier(now[i]))
                    listed_now.insert(now[i].id);
            std::size_t listed_was = 0;
            for (std::size_t i = head; i < before.size() - tail_was && tail_known; ++i)
                if (!kept_own_identifier(before[i])) {
                    tail_known = listed_now.contains(before[i].id);
                    ++listed_was;
                }
            tail_known = tail_known && listed_was == listed_now.size();
        }
        std::size_t tail = tail_known ? tail_now : 0;
        const std::size_t shorter = std::min(now.size(), before.size());
        while (head + tail < shorter && same_reference(before[head], now[head]))
            ++head;
        if (tail_known)
            while (head + tail < shorter
                && same_reference(before[before.size() - 1 - tail], now[now.size() - 1 - tail]))
                ++tail;
        result.change.head = head;
        result.change.tail = tail;
    }
    // The maker keeps the change, so that the next list can be this one
    // brought up to date.
    auto tasks = ListingCacheAccess::lists(cache).take(std::move(listed), result.change);
    result.tasks = tasks;

    // The cache now holds this listing: what was kept moves over, what was
    // read joins it.
    for (auto& [path, note] : fresh_notes)
        next->notes.emplace(*path, std::move(note));
    if (kept)
        for (const NotebookPath* path : notes)
            if (!next->notes.contains(*path)) {
                auto found = kept->notes.find(*path);
                if (found != kept->notes.end())
                    next->notes.emplace(*path, std::move(found->second));
            }
    next->documents = std::move(documents);
    next->listed_in.reserve(tasks->size());
    for (const auto& task : *tasks)
        next->listed_in.emplace(task.id, task.document);
    for (const auto& [path, canvas] : next->canvases)
        if (canvas.text)
            if (auto board = canvas::Board::decode(*canvas.text))
                for (const auto& node : board->nodes)
                    if (node.task_id && node.kind == canvas::NodeKind::Task)
                        next->card_ids.insert(*node.task_id);
    next->tasks = std::move(tasks);
    next->marked = result.marked;
    next->places = result.places;
    kept = std::move(next);
    return result;
}

} // namespace

CoreResult<KeptListing> list_kept(const ListingScope& scope, ListingCache& cache, const NoteMark& mark,
    const std::function<bool()>& stopped)
{
    std::lock_guard lock(ListingCacheAccess::mutex(cache));
    // Taken under the listing's lock, so that a listing waiting for it
    // takes what is asked meanwhile.
    std::optional<ListingCache::Asked> asked = ListingCacheAccess::take_asked(cache);
    auto listed = list_kept_locked(scope, cache, mark, stopped, asked);
    if (!listed && asked)
        ListingCacheAccess::give_back(cache, std::move(*asked));
    return listed;
}

} // namespace tavrik_core::task_service
