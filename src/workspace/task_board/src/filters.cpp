#include "tavrik_desktop/workspace/task_board/filters.h"

#include "tavrik_common/unicode.h"
#include "tavrik_core/task_service.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/tabs.h"
#include "tavrik_desktop/workspace/task_board/commands.h"
#include "tavrik_desktop/workspace/task_board/evaluation.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QPointer>

#include <exception>
#include <memory>

namespace tavrik_desktop::workspace::task_board {

namespace {

// The window's board that is shown now and its document.
std::optional<std::filesystem::path> shown_document(const Workspace& workspace)
{
    return current_task_document(workspace);
}

// A view of the board of all tasks limited to the open notebook is compared
// as if it named that notebook.
TaskFilter normalised(const TaskView& view, bool top_level, const std::string& open_root)
{
    TaskFilter filter = view.filter;
    if (top_level && !view.all_notebooks && filter.context.empty())
        filter.context = open_root;
    return filter;
}

SaveFilterOpener& opener()
{
    static SaveFilterOpener slot;
    return slot;
}

// The last component of a root text when it is valid UTF-8; empty otherwise.
std::string notebook_name(const std::string& context)
{
    if (context.empty())
        return {};
    std::filesystem::path path(context);
    std::string name = path.filename().string();
    if (name.empty() && path.has_relative_path())
        name = path.parent_path().filename().string();
    if (tavrik_common::unicode::lossy_utf8(name) != name)
        return {};
    return name;
}

// The object name of the mark a panel on its way leaves on the workspace
// while its menus' documents are listed.
const QString FILTER_PANEL_OPENING = QStringLiteral("task-filter-panel-opening");

QObject* filter_panel_opening(Workspace& workspace)
{
    return workspace.findChild<QObject*>(FILTER_PANEL_OPENING, Qt::FindDirectChildrenOnly);
}

// Adds the documents of the panel's menus: those of `tasks`, then those of
// each notebook of `others`, opened (under the notebook I/O lock) and
// listed; one that fails is skipped. Any thread.
void add_filter_panel_documents(DocumentPairs& pairs, const SharedTasks& tasks,
    const std::vector<std::filesystem::path>& others, const NotebookOpener& open)
{
    add_document_pairs(pairs, tasks);
    for (const auto& root : others) {
        // Opening may migrate an older notebook in place: under the lock.
        auto notebook = open_notebook_locked(open, root);
        if (!notebook)
            continue;
        auto session = NotebookSession::from_notebook(std::move(notebook).value());
        if (!session)
            continue;
        auto listed = tavrik_core::task_service::list(*session);
        if (!listed)
            continue;
        add_document_pairs(pairs, *listed);
    }
}

// The panel itself, once its documents are listed: not when the board shown
// is another by now, the inspector refuses to leave its task, a modal is
// open or a panel is open already.
void place_filter_panel(Workspace& workspace, const std::optional<std::filesystem::path>& document, DocumentPairs pairs)
{
    Workspace& w = workspace;
    if (w.filter_form || !can_leave_task(w) || w.ports().modal_open())
        return;
    const auto shown = shown_document(w);
    if (shown.has_value() != document.has_value() || (shown && !same_path(*shown, *document)))
        return;
    TaskView view = w.task_board.filters(document).current;
    std::string open_root;
    if (w.session)
        open_root = root_text(w.session->notebook().root());
    std::set<std::string> roots = panel_notebooks(w, pairs, open_root);

    w.inspector.selected_task.reset();
    w.filter_form = std::make_unique<FilterForm>(w, document, std::move(view), std::move(open_root), std::move(pairs),
        std::move(roots));
    w.notify();
}

} // namespace

FilterForm* filter_panel(const Workspace& workspace)
{
    return qobject_cast<FilterForm*>(workspace.filter_form.get());
}

void open_task_filters(Workspace& workspace)
{
    if (workspace.filter_form) {
        drop_filter_panel(workspace);
        workspace.notify();
        return;
    }
    // A panel on its way is dropped as an open one is.
    if (QObject* opening = filter_panel_opening(workspace)) {
        delete opening;
        return;
    }
    with_web_snapshot(workspace, [](Workspace& gated) { show_filter_panel(gated); });
}

std::set<std::string> panel_notebooks(const Workspace& workspace, const DocumentPairs& pairs,
    const std::string& open_root)
{
    std::set<std::string> roots;
    for (const auto& state : workspace.desktop_state.notebooks)
        roots.insert(root_text(state.root));
    // The pairs are sorted by root, and the first root after r is the least
    // at or above r + "\0": each root is found by one search, where a walk
    // over 50,000 pairs was 15 ms of the UI thread.
    for (auto at = pairs.begin(); at != pairs.end(); at = pairs.lower_bound({ at->first + '\0', std::string() }))
        roots.insert(at->first);
    roots.insert(open_root);
    roots.erase(std::string());
    return roots;
}

void show_filter_panel(Workspace& workspace)
{
    Workspace& w = workspace;
    if (!can_leave_task(w))
        return;
    if (w.ports().modal_open())
        return;
    const auto document = shown_document(w);
    std::vector<std::filesystem::path> others;
    if (!document && !w.task_board.filters(document).current.all_notebooks)
        for (const auto& state : w.desktop_state.notebooks)
            if (!w.session || !same_path(state.root, w.session->notebook().root()))
                others.push_back(state.root);

    // The menus list a document per task of the board and of the other
    // notebooks: 50,000 tasks were 50 ms of the UI thread, and each other
    // notebook is read whole. The listing runs off it; a newer request
    // supersedes one on its way.
    delete filter_panel_opening(w);
    auto* opening = new QObject(&w);
    opening->setObjectName(FILTER_PANEL_OPENING);
    w.ports().run_listing([weak = QPointer<Workspace>(&w), mark = QPointer<QObject>(opening), document,
                              tasks = w.tasks, others = std::move(others),
                              open = notebook_opener(w)]() -> std::function<void()> {
        auto pairs = std::make_shared<DocumentPairs>();
        // Off the UI thread nothing may escape: a listing that throws
        // leaves the menus what was listed before it.
        try {
            add_filter_panel_documents(*pairs, tasks, others, open);
        } catch (const std::exception&) {
        }
        return [weak, mark, document, pairs] {
            if (!weak || !mark)
                return;
            delete mark.data();
            place_filter_panel(*weak, document, std::move(*pairs));
        };
    });
}

void select_task_filter(Workspace& workspace, const std::optional<std::filesystem::path>& document,
    const std::optional<std::string>& name)
{
    Workspace& w = workspace;
    TaskBoard board = w.task_board;
    FilterSet& set = board.filters_mut(document);
    TaskView view = TaskView::defaults();
    if (name) {
        auto found = std::find_if(set.saved.begin(), set.saved.end(), [&](const auto& saved) { return saved.first == *name; });
        if (found == set.saved.end())
            return;
        view = found->second;
    }
    set.current = std::move(view);
    set.active_saved = name;
    // The view shown picked again (the board of all tasks clicked while it
    // shows) is no change: no write, whose flush held the UI thread.
    if (board != w.task_board) {
        if (auto stored = store_task_board(w, std::move(board)); !stored)
            w.error = stored.error().message;
    }
    drop_filter_panel(w);
    w.inspector.selected_task.reset();
    w.notify();
}

void open_saved_task_view(Workspace& workspace, const std::optional<std::string>& name)
{
    with_web_snapshot(workspace, [name](Workspace& w) {
        if (!can_leave_task(w))
            return;
        if (!activate_tab_now(w, Tab(Section::Tasks)))
            return;
        select_task_filter(w, std::nullopt, name);
        // Below this width the sidebar floats over the board.
        if (w.ports().viewport_width() < 1000.0)
            w.sidebar.visible = false;
        w.notify();
    });
}

std::optional<TaskView> unsaved_filter(const Workspace& workspace)
{
    const Workspace& w = workspace;
    if (!w.session)
        return std::nullopt;
    const auto document = shown_document(w);
    const FilterSet& set = w.task_board.filters(document);
    std::optional<TaskView> candidate;
    if (const FilterForm* form = filter_panel(w)) {
        candidate = form->draft();
        if (!candidate)
            return std::nullopt;
    } else {
        candidate = set.current;
    }
    const bool top_level = !document;
    const std::string open_root = root_text(w.session->notebook().root());
    const TaskFilter filter = normalised(*candidate, top_level, open_root);
    if (TaskFilter::same_criteria(filter, TaskFilter {}))
        return std::nullopt;
    for (const auto& [name, saved] : set.saved)
        if (TaskFilter::same_criteria(filter, normalised(saved, top_level, open_root)))
            return std::nullopt;
    return candidate;
}

std::string suggested_filter_name(const TaskView& view)
{
    std::string document = view.filter.document;
    while (document.ends_with(".md"))
        document.resize(document.size() - 3);
    return view.filter.suggested_name(locale::is_english() ? "en" : "pl", notebook_name(view.filter.context), document);
}

SaveFilter::SaveFilter(Workspace& owner, TaskView saved, std::optional<std::filesystem::path> board_document,
    const std::string& name)
    : view(std::move(saved))
    , document(std::move(board_document))
    , name_input(filter_input("Nazwa filtra", QString::fromStdString(name)))
    , workspace(&owner)
{
}

SaveFilter::~SaveFilter() = default;

bool SaveFilter::save()
{
    const std::string name = name_input->text().trimmed().toStdString();
    if (name.empty()) {
        error = std::string(locale::tr("Podaj nazwę filtra."));
        emit changed();
        return false;
    }
    if (!workspace)
        return true;
    Workspace& w = *workspace;
    TaskBoard board = w.task_board;
    board.filters_mut(document).save_named(name, view);
    if (auto stored = store_task_board(w, std::move(board)); !stored) {
        error = stored.error().message;
        emit changed();
        return false;
    }
    if (w.filter_form) {
        drop_filter_panel(w);
        w.notify();
    }
    return true;
}

void set_save_filter_opener(SaveFilterOpener open)
{
    opener() = std::move(open);
}

void name_filter(Workspace& workspace, QWidget* window)
{
    Workspace& w = workspace;
    if (w.ports().modal_open())
        return;
    auto view = unsaved_filter(w);
    if (!view)
        return;
    auto dialog = std::make_unique<SaveFilter>(w, *view, shown_document(w), suggested_filter_name(*view));
    if (opener())
        opener()(window, std::move(dialog));
}

void remove_filter(Workspace& workspace, const std::optional<std::filesystem::path>& document,
    const std::string& name)
{
    Workspace& w = workspace;
    TaskBoard board = w.task_board;
    FilterSet& set = board.filters_mut(document);
    std::erase_if(set.saved, [&](const auto& saved) { return saved.first == name; });
    if (set.active_saved == name)
        set.active_saved.reset();
    if (auto stored = store_task_board(w, std::move(board)); !stored) {
        w.error = stored.error().message;
        w.notify();
    }
}

void install(WorkspacePorts& ports)
{
    ports.select_task_filter = [](Workspace& w, const std::filesystem::path& document,
                                   const std::optional<std::string>& name) { select_task_filter(w, document, name); };
}

} // namespace tavrik_desktop::workspace::task_board

#include "tavrik_desktop/workspace/task_board/moc_filters.cpp"
