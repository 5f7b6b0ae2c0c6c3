#include "tavrik_core/workspace_search.h"

#include "note_text.h"

#include "tavrik_common/unicode.h"
#include "tavrik_core/canvas/board.h"
#include "tavrik_markdown/tasks.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/fs.h"
#include "tavrik_storage/tasks.h"

#include <ostream>

namespace tavrik_core::workspace_search {

namespace unicode = tavrik_common::unicode;
using tavrik_notebook::Notebook;

namespace {

bool contains(std::string& scratch, std::string_view candidate, std::string_view query)
{
    scratch.clear();
    unicode::append_lower(scratch, candidate);
    return scratch.find(query) != std::string::npos;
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

// The document's text when it is a regular file of at most
// MAX_DOCUMENT_BYTES holding UTF-8, reached without links.
std::optional<std::string> read_document(const Notebook& notebook, const NotebookPath& path)
{
    auto absolute = notebook.resolve_existing(path);
    if (!absolute)
        return std::nullopt;
    auto file = tavrik_platform::open_regular(*absolute);
    if (!file)
        return std::nullopt;
    // The size is taken from the open file, so a file swapped in after the
    // check cannot bring more than the limit.
    auto status = file->status();
    if (!status || !status->is_regular() || status->size > MAX_DOCUMENT_BYTES)
        return std::nullopt;
    auto text = file->read_all();
    if (!text || text->size() > MAX_DOCUMENT_BYTES || !unicode::valid_utf8(*text))
        return std::nullopt;
    return std::move(text).value();
}

std::optional<std::string> canvas_snippet(std::string_view text, std::string_view query, std::string& scratch)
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
    const std::string lowered = unicode::to_lower(unicode::trim(query));
    std::optional<std::filesystem::path> current_path;
    if (current) {
        auto canonical = tavrik_platform::canonical_path(current->path);
        current_path = canonical ? *canonical : current->path;
    }
    const bool full = scope == Scope::Full;

    std::vector<SearchResult> results;
    std::string scratch;
    std::string label;
    for (const auto& snapshot : snapshots) {
        if (results.size() >= MAX_RESULTS)
            break;
        auto notebook = Notebook::open(snapshot.root);
        if (!notebook)
            continue;
        const std::string name = notebook_name(snapshot.root);
        for (const auto& entry : snapshot.entries) {
            label.assign(name);
            label.append(" / ");
            label.append(lossy(entry.path.as_path().native()));
            const bool label_hit = contains(scratch, label, lowered);

            if (entry.is_folder) {
                if (full && !lowered.empty() && label_hit)
                    results.push_back({ label, SearchTarget::Folder { snapshot.root, entry.path }, std::nullopt });
            } else {
                std::optional<std::string> read;
                std::string_view text;
                bool has_text = false;
                if (current_path && notebook->root() / entry.path.as_path() == *current_path) {
                    text = current->text;
                    has_text = true;
                } else if ((read = read_document(*notebook, entry.path))) {
                    text = *read;
                    has_text = true;
                }
                std::optional<std::string> snippet;
                if (has_text) {
                    snippet = entry.path.is_canvas() ? canvas_snippet(text, lowered, scratch)
                                                     : detail::note_snippet(text, lowered);
                }
                if (snippet || label_hit)
                    results.push_back({ label, SearchTarget::Document { snapshot.root, entry.path }, std::move(snippet) });
                if (full && has_text && results.size() < MAX_RESULTS) {
                    std::unordered_set<std::string> visited;
                    collect_task_results(snapshot, entry.path, text, label, lowered, {}, visited, results);
                }
            }
            if (results.size() >= MAX_RESULTS)
                return results;
        }
    }
    return results;
}

void collect_task_results(const Snapshot& snapshot, const NotebookPath& document, std::string_view text,
    std::string_view label, std::string_view query, const std::vector<TaskStep>& steps,
    std::unordered_set<std::string>& visited, std::vector<SearchResult>& results)
{
    // Every task line holds a checkbox, so a text without "[" has none.
    if (text.find('[') == std::string_view::npos)
        return;
    auto tasks = tavrik_markdown::tasks::parse_tasks(text);
    std::string scratch;
    for (std::size_t index = 0; index < tasks.size(); ++index) {
        if (results.size() >= MAX_RESULTS)
            return;
        const auto& task = tasks[index];
        std::vector<TaskStep> path = steps;
        path.push_back(TaskStep { task.id, index });

        std::optional<tavrik_storage::tasks::LoadedTask> file;
        if (task.id) {
            if (auto loaded = tavrik_storage::tasks::load(snapshot.root, *task.id))
                file = std::move(loaded).value();
        }
        std::string title = tavrik_markdown::tasks::plain_task_title(file ? file->task.title : task.title);
        if (contains(scratch, title, query))
            results.push_back({ title, SearchTarget::Task { snapshot.root, document, path }, std::string(label) });

        if (file && visited.insert(file->task.id).second) {
            std::string nested = std::string(label) + " / " + title;
            collect_task_results(snapshot, document, file->task.body, nested, query, path, visited, results);
        }
    }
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
