#include "tavrik_desktop/workspace/navigation/search.h"

#include "tavrik_desktop/workspace/document_tasks.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/tabs.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "tavrik_common/unicode.h"

#include <QtCore/QPointer>

#include <algorithm>
#include <atomic>
#include <memory>

namespace tavrik_desktop::workspace::navigation {

namespace {

using tavrik_notebook::Snapshot;
namespace fs = std::filesystem;

// A notebook to search: its tree as the window had it, or none when the
// sidebar has not loaded it yet (the job scans it then).
struct SearchedNotebook {
    std::filesystem::path root;
    std::shared_ptr<const Snapshot> tree;
};

int kind_rank(const SearchResult& hit)
{
    if (hit.target.document())
        return 0;
    if (hit.target.folder())
        return 1;
    return 2;
}

// How well an entry's own name matches the lower-cased query: 0 its name
// without the extension is the query, 1 its name starts with it, 2 holds it,
// 3 not at all (a match through a folder or the notebook's name, the
// content, or a task).
int name_rank(const SearchResult& hit, const std::string& query)
{
    const NotebookPath* path = nullptr;
    if (const auto* document = hit.target.document())
        path = &document->path;
    else if (const auto* folder = hit.target.folder())
        path = &folder->path;
    if (!path || query.empty())
        return 3;
    const fs::path file = path->as_path().filename();
    const std::string name = tavrik_common::unicode::to_lower(file.string());
    const std::string stem = tavrik_common::unicode::to_lower(file.stem().string());
    if (stem == query || name == query)
        return 0;
    if (name.starts_with(query))
        return 1;
    return name.find(query) != std::string::npos ? 2 : 3;
}

struct Found {
    std::vector<SearchResult> hits;
    std::size_t more = 0;
};

Found run_search(const std::vector<SearchedNotebook>& notebooks, const std::string& typed,
    const NotebookOpener& open, const std::atomic<bool>& cancelled)
{
    std::vector<Snapshot> trees;
    trees.reserve(notebooks.size());
    for (const auto& notebook : notebooks) {
        if (cancelled)
            return {};
        if (notebook.tree) {
            trees.push_back(*notebook.tree);
            continue;
        }
        // Only the opening takes the lock; the scan reads without it.
        auto opened = open_notebook_locked(open, notebook.root);
        if (!opened)
            continue;
        auto session = NotebookSession::from_notebook(std::move(opened).value());
        if (session)
            trees.push_back(session->snapshot());
    }
    if (cancelled)
        return {};
    namespace search = tavrik_core::workspace_search;
    // More than are shown: a name hit late in the scan still comes first.
    auto hits = search::search_entries(trees, typed, std::nullopt, search::Scope::Full,
        search::Limits { COUNTED_RESULTS, &cancelled });
    const std::string query = tavrik_common::unicode::to_lower(tavrik_common::unicode::trim(typed));
    std::vector<std::pair<int, int>> ranks;
    std::vector<std::size_t> order(hits.size());
    ranks.reserve(hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
        ranks.emplace_back(name_rank(hits[i], query), kind_rank(hits[i]));
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ranks[a] < ranks[b]; });
    Found found;
    const std::size_t shown = std::min(order.size(), search::MAX_RESULTS);
    found.hits.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i)
        found.hits.push_back(std::move(hits[order[i]]));
    found.more = order.size() - shown;
    return found;
}

// The task a hit names, among the listed tasks: the last step is the task
// (by id when its line has one, else by position in its source); the step
// before it, when it has an id, is the parent the task must be a subtask of.
bool names_task(const SearchTarget::Task& hit, const TaskReference& task)
{
    const TaskStep& last = hit.steps.back();
    std::optional<std::string> parent;
    if (hit.steps.size() >= 2)
        parent = hit.steps[hit.steps.size() - 2].id;
    if (!same_path(task.root, hit.root) || task.document != hit.path)
        return false;
    const bool parent_holds = parent ? (task.subtask && task.source == *parent) : !task.subtask;
    if (!parent_holds)
        return false;
    return last.id ? task.id == *last.id : task.index == last.index;
}

void open_task_hit(Workspace& workspace, const SearchTarget::Task& hit)
{
    if (!activate_tab_now(workspace, Tab::document(hit.path)) || hit.steps.empty())
        return;
    // Holds its own copy of the hit: it may run once the listing is in.
    auto select_from = [hit](Workspace& w, const std::vector<TaskReference>& list) {
        auto found = std::find_if(list.begin(), list.end(), [&](const TaskReference& task) { return names_task(hit, task); });
        if (found == list.end())
            return false;
        const TaskReference task = *found;
        select_task(w, task);
        return true;
    };
    // A long document's tasks come from the listing executor.
    after_document_tasks(workspace, [select_from](Workspace& w) {
        if (select_from(w, w.document_tasks))
            return;
        // The board's tasks may still be listed after a notebook switch.
        after_tasks_listed(w, [select_from](Workspace& listed) { select_from(listed, listed.tasks); });
    });
}

} // namespace

void update_note_search(Workspace& workspace)
{
    workspace.search.results.clear();
    workspace.search.more = 0;
    workspace.search.task.reset();
    const std::string query = workspace.search.input->text().toStdString();
    if (!workspace.session) {
        workspace.notify();
        return;
    }

    // Handles, not copies: the trees are copied in the job.
    std::vector<SearchedNotebook> notebooks;
    const std::filesystem::path open_root = workspace.session->notebook().root();
    auto open_tree = shared_sidebar_snapshot(workspace, open_root);
    // A tree still being walked is scanned by the job itself.
    if (!open_tree && !workspace.session->tree_pending())
        open_tree = workspace.session->shared_snapshot();
    notebooks.push_back({ open_tree ? open_tree->root : open_root, std::move(open_tree) });
    for (const auto& notebook : workspace.desktop_state.notebooks)
        if (!same_path(notebook.root, open_root))
            notebooks.push_back({ notebook.root, shared_sidebar_snapshot(workspace, notebook.root) });

    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto timer = std::make_shared<PendingTask>();
    QPointer<Workspace> weak(&workspace);
    *timer = workspace.ports().after(SEARCH_DEBOUNCE, [weak, cancelled, notebooks = std::move(notebooks), query] {
        if (!weak || *cancelled)
            return;
        weak->ports().run_in_background([weak, cancelled, notebooks, query,
                                            open = notebook_opener(*weak)]() -> std::function<void()> {
            auto found = run_search(notebooks, query, open, *cancelled);
            if (*cancelled)
                return {};
            return [weak, cancelled, found = std::move(found)]() mutable {
                if (!weak || *cancelled)
                    return;
                weak->search.results = std::move(found.hits);
                weak->search.more = found.more;
                weak->search.task.release();
                weak->notify();
            };
        });
    });
    workspace.search.task = PendingTask([cancelled, timer] {
        *cancelled = true;
        timer->reset();
    });
    workspace.notify();
}

void open_search_result(Workspace& workspace, const SearchTarget& target)
{
    if (const auto* document = target.document()) {
        open_sidebar_note(workspace, document->root, document->path);
    } else if (const auto* folder = target.folder()) {
        reveal_sidebar_folder(workspace, folder->root, folder->path);
    } else if (const auto* task = target.task()) {
        with_sidebar_entry(workspace, task->root, task->path, [hit = *task](Workspace& w) { open_task_hit(w, hit); });
    }
}

} // namespace tavrik_desktop::workspace::navigation
