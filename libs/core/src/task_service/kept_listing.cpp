#include "tavrik_core/task_service.h"

#include "common.h"

#include "tavrik_common/ordered_work.h"
#include "tavrik_common/unicode.h"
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
};

ListingCache::ListingCache(std::chrono::nanoseconds coarse) : m_coarse(coarse) {}

ListingCache::~ListingCache() = default;

struct ListingCacheAccess {
    static std::mutex& mutex(ListingCache& cache) { return cache.m_mutex; }
    static std::unique_ptr<ListingCache::State>& state(ListingCache& cache) { return cache.m_state; }
    static std::chrono::nanoseconds coarse(const ListingCache& cache) { return cache.m_coarse; }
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

} // namespace

CoreResult<KeptListing> list_kept(const ListingScope& scope, ListingCache& cache, const NoteMark& mark,
    const std::function<bool()>& stopped)
{
    std::lock_guard lock(ListingCacheAccess::mutex(cache));
    auto& kept = ListingCacheAccess::state(cache);
    const Notebook& notebook = scope.notebook;
    const std::filesystem::path& root = notebook.root();
    // Taken before any file is looked at: a file changed since is changed
    // after this, and later than any time the listing trusts.
    const std::int64_t trusted_before = kept_now_ns() - ListingCacheAccess::coarse(cache).count();

    auto snapshot = scan_tree(notebook, scope.single_document);
    if (!snapshot)
        return CoreError(std::move(snapshot).error());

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
            if (found != old->task_files.end() && found->second.seen.holds(*file)) {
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
    for (const auto& entry : snapshot->entries) {
        if (entry.is_folder)
            continue;
        if (entry.path.is_markdown())
            notes.push_back(&entry.path);
        else if (entry.path.is_canvas())
            canvases.push_back(&entry.path);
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
                if (found != old->notes.end() && found->second.seen.holds(file)
                    && std::all_of(found->second.task_files.begin(), found->second.task_files.end(),
                        [&](const auto& task_file) {
                            return task_file.second.holds(*kept_task_file(tasks_path, task_file.first));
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
            if (found != old->canvases.end() && found->second.seen.holds(file)) {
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
    auto tasks = std::make_shared<const std::vector<TaskReference>>(std::move(collector).take());
    result.tasks = tasks;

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
        const std::vector<TaskReference>& now = *tasks;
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
    next->tasks = std::move(tasks);
    kept = std::move(next);
    return result;
}

} // namespace tavrik_core::task_service
