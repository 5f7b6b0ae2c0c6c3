#include "tavrik_core/workspace_search.h"

#include "note_text.h"

#include "tavrik_common/ordered_work.h"
#include "tavrik_common/unicode.h"
#include "tavrik_core/canvas/board.h"
#include "tavrik_markdown/tasks.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/folder_reader.h"
#include "tavrik_platform/fs.h"
#include "tavrik_storage/tasks.h"

#include <algorithm>
#include <cstring>
#include <ostream>

namespace tavrik_core::workspace_search {

namespace unicode = tavrik_common::unicode;
using tavrik_notebook::Notebook;

namespace {

constexpr std::size_t ENTRY_BATCH = 2048;

bool contains(std::string& scratch, std::string_view candidate, const detail::Query& query)
{
    return detail::contains_lowered(candidate, query, scratch);
}

// Invalid sequences become U+FFFD, as the display of a file name shows them.
std::string lossy(std::string_view bytes)
{
    if (unicode::valid_utf8(bytes))
        return std::string(bytes);
    std::string out;
    std::size_t at = 0;
    while (at < bytes.size())
        unicode::append_utf8(out, unicode::next_code_point(bytes, at));
    return out;
}

std::string notebook_name(const std::filesystem::path& root)
{
    // "/notes/" names the notebook "notes" too.
    std::filesystem::path trimmed = root.has_filename() ? root : root.parent_path();
    if (trimmed.has_filename())
        return lossy(trimmed.filename().native());
    return lossy(root.native());
}

// unicode::valid_utf8, quick over ASCII: a byte below 0x80 never belongs to
// a longer sequence, so each run of other bytes is checked on its own.
bool valid_text(std::string_view text)
{
    const std::size_t size = text.size();
    std::size_t at = 0;
    while (at < size) {
        while (at + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + at, 8);
            if (word & 0x8080808080808080ULL)
                break;
            at += 8;
        }
        while (at < size && static_cast<unsigned char>(text[at]) < 0x80)
            ++at;
        std::size_t run = at;
        while (run < size && static_cast<unsigned char>(text[run]) >= 0x80)
            ++run;
        if (run > at && !unicode::valid_utf8(text.substr(at, run - at)))
            return false;
        at = run;
    }
    return true;
}

// Reads the documents of one notebook as Notebook::resolve_existing would
// find them, through open folder handles, so a link swapped in meanwhile is
// refused as well.
class DocumentReader {
public:
    explicit DocumentReader(const std::filesystem::path& root) : m_reader(root) {}

    // The text of a regular file of at most MAX_DOCUMENT_BYTES holding
    // UTF-8; none for anything else and for any failure.
    std::optional<std::string> read(const NotebookPath& path)
    {
        auto text = m_reader.read(path.components(), MAX_DOCUMENT_BYTES);
        if (!text || !valid_text(*text))
            return std::nullopt;
        return text;
    }

private:
    tavrik_platform::FolderReader m_reader;
};

// The reader of the thread a search's document is read on: a reader keeps
// the folder handles on the way to the last document, which saves most of
// the opens, so each thread has its own. `owner` tells whose it is; the
// calling thread drops its own when a notebook's documents are read (the
// helper threads end with each batch).
struct ThreadReader {
    const void* owner = nullptr;
    std::optional<DocumentReader> reader;
};
thread_local ThreadReader t_reader;

DocumentReader& thread_reader(const void* owner, const std::filesystem::path& root)
{
    if (t_reader.owner != owner || !t_reader.reader) {
        t_reader.reader.emplace(root);
        t_reader.owner = owner;
    }
    return *t_reader.reader;
}

struct DropThreadReader {
    ~DropThreadReader()
    {
        t_reader.reader.reset();
        t_reader.owner = nullptr;
    }
};

// collect_task_results with the quick rejection of note_text.h: with
// `query_absent`, a task without a task file is matched only when its title
// holds markup that the plain title drops.
void collect_tasks(const Snapshot& snapshot, const NotebookPath& document, std::string_view text,
    std::string_view label, const detail::Query& query, bool query_absent, const std::vector<TaskStep>& steps,
    std::unordered_set<std::string>& visited, std::vector<SearchResult>& results, std::string& scratch,
    std::size_t limit)
{
    // Every task line holds a checkbox, so a text without "[" has none.
    if (text.find('[') == std::string_view::npos)
        return;
    if (query_absent && !detail::tasks_may_match(text, query))
        return;
    auto tasks = tavrik_markdown::tasks::parse_tasks(text);
    for (std::size_t index = 0; index < tasks.size(); ++index) {
        if (results.size() >= limit)
            return;
        const auto& task = tasks[index];

        std::optional<tavrik_storage::tasks::LoadedTask> file;
        if (task.id) {
            if (auto loaded = tavrik_storage::tasks::load(snapshot.root, *task.id))
                file = std::move(loaded).value();
        }
        const std::string& raw_title = file ? file->task.title : task.title;
        const bool descend = file && visited.insert(file->task.id).second;
        if (!file && query_absent && !detail::title_may_join(raw_title, query))
            continue;

        std::vector<TaskStep> path = steps;
        path.push_back(TaskStep { task.id, index });
        std::string title = tavrik_markdown::tasks::plain_task_title(raw_title);
        if (contains(scratch, title, query))
            results.push_back({ title, SearchTarget::Task { snapshot.root, document, path }, std::string(label) });
        if (descend) {
            std::string nested = std::string(label) + " / " + title;
            std::string_view body = file->task.body;
            bool body_absent = detail::absent(body, query, scratch);
            collect_tasks(snapshot, document, body, nested, query, body_absent, path, visited, results, scratch, limit);
        }
    }
}

std::optional<std::string> canvas_snippet(std::string_view text, const detail::Query& query, std::string& scratch)
{
    auto board = canvas::Board::decode(text);
    if (!board)
        return std::nullopt;
    for (const auto& node : board->nodes) {
        if (contains(scratch, node.text, query))
            return node.text;
    }
    return std::nullopt;
}

} // namespace

std::vector<SearchResult> search(const std::vector<Snapshot>& snapshots, std::string_view query,
    const std::optional<CurrentDocument>& current)
{
    return search_entries(snapshots, query, current, Scope::Full);
}

std::vector<SearchResult> search_documents(const std::vector<Snapshot>& snapshots, std::string_view query)
{
    return search_entries(snapshots, query, std::nullopt, Scope::Documents);
}

std::vector<SearchResult> search_entries(const std::vector<Snapshot>& snapshots, std::string_view query,
    const std::optional<CurrentDocument>& current, Scope scope)
{
    return search_entries(snapshots, query, current, scope, Limits {});
}

std::vector<SearchResult> search_entries(const std::vector<Snapshot>& snapshots, std::string_view query,
    const std::optional<CurrentDocument>& current, Scope scope, const Limits& limits)
{
    const std::size_t limit = limits.results;
    auto cancelled = [&] { return limits.cancelled && limits.cancelled->load(std::memory_order_relaxed); };
    const std::string lowered = unicode::to_lower(unicode::trim(query));
    const detail::Query prepared(lowered);
    std::optional<std::filesystem::path> current_path;
    if (current) {
        auto canonical = tavrik_platform::canonical_path(current->path);
        current_path = canonical ? *canonical : current->path;
    }
    const bool full = scope == Scope::Full;

    std::vector<SearchResult> results;
    for (const auto& snapshot : snapshots) {
        if (results.size() >= limit || cancelled())
            break;
        auto notebook = Notebook::open(snapshot.root);
        if (!notebook)
            continue;
        const std::string name = notebook_name(snapshot.root);
        const std::filesystem::path root = notebook->root();
        auto is_current = [&](const NotebookPath& path) {
            return current_path && root / path.as_path() == *current_path;
        };
        // Each entry's hits (its own, then its tasks') are found a batch
        // ahead on a few threads and taken in the notebook's order here, so
        // the hits and the stop at the limit are those of one pass. Large
        // batches: the threads are started per batch, which costs more than
        // the entries found past the hundredth hit.
        const DropThreadReader drop_reader;
        const int owner = 0;
        bool full_stop = false;
        auto read = [&](std::size_t i) {
            const auto& entry = snapshot.entries[i];
            std::vector<SearchResult> hits;
            std::string scratch;
            std::string label = name;
            label.append(" / ");
            label.append(lossy(entry.path.as_path().native()));
            const bool label_hit = contains(scratch, label, prepared);
            if (entry.is_folder) {
                if (full && !lowered.empty() && label_hit)
                    hits.push_back({ label, SearchTarget::Folder { snapshot.root, entry.path }, std::nullopt });
                return hits;
            }
            std::optional<std::string> document;
            std::string_view text;
            bool has_text = false;
            if (is_current(entry.path)) {
                text = current->text;
                has_text = true;
            } else if ((document = thread_reader(&owner, root).read(entry.path))) {
                text = *document;
                has_text = true;
            }
            std::optional<std::string> snippet;
            bool query_absent = false;
            if (has_text) {
                query_absent = detail::absent(text, prepared, scratch);
                snippet = entry.path.is_canvas() ? canvas_snippet(text, prepared, scratch)
                                                 : detail::note_snippet(text, prepared, query_absent);
            }
            if (snippet || label_hit)
                hits.push_back({ label, SearchTarget::Document { snapshot.root, entry.path }, std::move(snippet) });
            if (full && has_text) {
                std::unordered_set<std::string> visited;
                collect_tasks(snapshot, entry.path, text, label, prepared, query_absent, {}, visited, hits, scratch,
                    limit);
            }
            return hits;
        };
        auto take = [&](std::size_t, std::vector<SearchResult> hits) {
            for (SearchResult& hit : hits) {
                if (results.size() >= limit)
                    break;
                results.push_back(std::move(hit));
            }
            if (results.size() >= limit || cancelled()) {
                full_stop = true;
                return false;
            }
            return true;
        };
        tavrik_common::for_each_in_order(snapshot.entries.size(), read, take, ENTRY_BATCH);
        if (full_stop)
            return results;
    }
    return results;
}

void collect_task_results(const Snapshot& snapshot, const NotebookPath& document, std::string_view text,
    std::string_view label, std::string_view query, const std::vector<TaskStep>& steps,
    std::unordered_set<std::string>& visited, std::vector<SearchResult>& results)
{
    const detail::Query prepared(query);
    std::string scratch;
    bool query_absent = detail::absent(text, prepared, scratch);
    collect_tasks(snapshot, document, text, label, prepared, query_absent, steps, visited, results, scratch,
        MAX_RESULTS);
}

std::ostream& operator<<(std::ostream& out, const TaskStep& step)
{
    return out << "TaskStep{" << (step.id ? *step.id : "-") << ", " << step.index << "}";
}

std::ostream& operator<<(std::ostream& out, const SearchTarget& target)
{
    if (const auto* document = target.document())
        return out << "Document{" << document->root << ", " << document->path << "}";
    if (const auto* folder = target.folder())
        return out << "Folder{" << folder->root << ", " << folder->path << "}";
    const auto* task = target.task();
    out << "Task{" << task->root << ", " << task->path << ",";
    for (const auto& step : task->steps)
        out << " " << step;
    return out << "}";
}

std::ostream& operator<<(std::ostream& out, const SearchResult& result)
{
    out << "SearchResult{\"" << result.title << "\", " << result.target << ", ";
    if (result.snippet)
        out << "\"" << *result.snippet << "\"";
    else
        out << "no snippet";
    return out << "}";
}

} // namespace tavrik_core::workspace_search
