#include "tavrik_desktop/workspace/task_actions/sections.h"

#include "tavrik_core/task_service.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/modal/confirm.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/task_actions/task_actions.h"
#include "tavrik_desktop/workspace/web_editor/snapshot.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavrik_desktop::workspace::task_actions {

namespace task_service = tavrik_core::task_service;
using view::paper_dust::Appearing;
using view::paper_dust::Dust;

namespace {

bool same_listed(const TaskReference& a, const TaskReference& b)
{
    return a.id == b.id && same_path(a.root, b.root);
}

// A confirmed removal reaches the workspace as a deferred step: dropped when
// the window or the application has gone meanwhile.
template<typename Step>
void on_confirmation(Workspace& workspace, QWidget& window, const modal::Question& question, Step step)
{
    auto deferred = deferred_step(workspace, std::move(step));
    modal::confirm(&window, &workspace, question, [deferred](Workspace&, QWidget*) { (void)deferred(); });
}

} // namespace

void sort_for_removal(std::vector<TaskReference>& tasks)
{
    // Paths compare component by component (path::compare), which is slow
    // per comparison: each distinct root is ranked once, and the sort then
    // compares ranks.
    std::vector<const std::filesystem::path*> roots;
    std::unordered_map<std::string, std::size_t> rank_of;
    for (const auto& task : tasks)
        if (rank_of.emplace(task.root.native(), 0).second)
            roots.push_back(&task.root);
    std::stable_sort(roots.begin(), roots.end(), [](const auto* a, const auto* b) { return a->compare(*b) < 0; });
    for (std::size_t i = 0; i < roots.size(); ++i)
        rank_of[roots[i]->native()] = i;
    // Equal paths written differently ("a/b" and "a//b") share a rank.
    for (std::size_t i = 1; i < roots.size(); ++i)
        if (roots[i]->compare(*roots[i - 1]) == 0)
            rank_of[roots[i]->native()] = rank_of[roots[i - 1]->native()];

    // The keys beside the position, so the comparisons stay in one small
    // array.
    struct Keyed {
        std::size_t rank;
        bool subtask;
        std::string_view source;
        std::size_t index;
        std::size_t at;
    };
    std::vector<Keyed> order;
    order.reserve(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const TaskReference& task = tasks[i];
        order.push_back({ rank_of[task.root.native()], task.subtask, task.source, task.index, i });
    }
    std::stable_sort(order.begin(), order.end(), [](const Keyed& a, const Keyed& b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        if (a.subtask != b.subtask)
            return a.subtask;
        if (const int by_source = a.source.compare(b.source); by_source != 0)
            return by_source < 0;
        return a.index > b.index;
    });
    std::vector<TaskReference> sorted;
    sorted.reserve(tasks.size());
    for (const Keyed& keyed : order)
        sorted.push_back(std::move(tasks[keyed.at]));
    tasks = std::move(sorted);
}

void show_removed_task(Workspace& workspace, const TaskReference& task, const Dust& dust)
{
    const auto& tasks = workspace.tasks;
    auto listed = std::find_if(tasks.begin(), tasks.end(), [&](const TaskReference& t) { return same_listed(t, task); });
    const std::size_t index = listed == tasks.end() ? task.index : std::size_t(listed - tasks.begin());
    std::optional<std::size_t> document_index;
    const auto& in_document = workspace.document_tasks;
    auto found = std::find_if(
        in_document.begin(), in_document.end(), [&](const TaskReference& t) { return same_listed(t, task); });
    if (found != in_document.end())
        document_index = std::size_t(found - in_document.begin());
    workspace.paper_dust.push_task(task, index, document_index, dust);
}

void apply_task_section(Workspace& workspace, std::vector<TaskReference> tasks, SectionAction action)
{
    if (tasks.empty() || !can_leave_task(workspace))
        return;
    const bool removing = action == SectionAction::Remove;
    if (removing)
        sort_for_removal(tasks);

    std::vector<TaskReference> changed;
    std::optional<std::string> failure;
    // Repairing the lines and refreshing each list the whole notebook: they
    // are done once per notebook after the loop, not once per task.
    struct Touched {
        TaskReference first;
        std::vector<tavrik_markdown::task_file::TaskFile> saved;
    };
    std::vector<Touched> touched;
    auto touched_of = [&](const TaskReference& task) -> Touched& {
        auto found = std::find_if(
            touched.begin(), touched.end(), [&](const Touched& t) { return same_path(t.first.root, task.root); });
        if (found != touched.end())
            return *found;
        return touched.emplace_back(Touched { task, {} });
    };
    for (const auto& task : tasks) {
        // One lock a task: other writers may run between two of them.
        auto done = with_task_session(workspace, task, [&](NotebookSession& session) -> tavrik_core::CoreResult<void> {
            if (removing)
                return task_service::remove_task_unrefreshed(session, task);
            auto saved = task_service::save_task_change(session, task, [](auto& record) -> tavrik_common::VoidResult {
                record.completed = true;
                return {};
            });
            if (!saved)
                return std::move(saved).error();
            touched_of(task).saved.push_back(std::move(saved).value());
            return {};
        });
        if (!done) {
            failure = done.error().message();
            break;
        }
        if (removing)
            touched_of(task);
        changed.push_back(task);
    }
    for (auto& notebook : touched) {
        auto done = with_task_session(workspace, notebook.first, [&](NotebookSession& session) -> tavrik_core::CoreResult<void> {
            if (!notebook.saved.empty())
                TAVRIK_TRY(task_service::repair_references(session.notebook(), notebook.saved));
            return session.refresh();
        });
        if (!done && !failure)
            failure = done.error().message();
    }

    if (!changed.empty())
        broadcast_task_changes(workspace, changed, removing);
    if (removing && !changed.empty()) {
        // One instant for the whole command: the rows fade together.
        const Dust dust = Dust::make(Appearing::No, *workspace.ports().dust_clock);
        for (const auto& task : changed)
            show_removed_task(workspace, task, dust);
    }
    workspace.inspector.selected_task.reset();
    workspace.error.reset();
    refresh_tasks(workspace);
    if (failure)
        workspace.error
            = std::string(locale::tr("Nie udało się zakończyć operacji dla wszystkich zadań")) + ": " + *failure;
    workspace.notify();
}

void complete_task_section(Workspace& workspace, QWidget&, std::vector<TaskReference> tasks)
{
    if (workspace.sync_running || tasks.empty())
        return;
    web_editor::with_web_snapshot_mode(workspace, true, [tasks = std::move(tasks)](Workspace& w) mutable {
        apply_task_section(w, std::move(tasks), SectionAction::Complete);
    });
}

void confirm_task_section_removal(Workspace& workspace, QWidget& window, std::vector<TaskReference> tasks)
{
    if (tasks.empty() || workspace.ports().modal_open() || workspace.sync_running)
        return;
    QPointer<QWidget> owner(&window);
    web_editor::with_web_snapshot_mode(workspace, true, [owner, tasks = std::move(tasks)](Workspace& w) mutable {
        if (!can_leave_task(w) || w.ports().modal_open() || !owner)
            return;
        const auto question = modal::prompts::task_section_removal(tasks.size());
        on_confirmation(w, *owner, question, [tasks = std::move(tasks)](Workspace& confirmed) mutable {
            apply_task_section(confirmed, std::move(tasks), SectionAction::Remove);
        });
    });
}

void confirm_task_removal(Workspace& workspace, QWidget& window)
{
    if (!workspace.inspector.selected_task)
        return;
    const TaskReference task = *workspace.inspector.selected_task;
    if (workspace.ports().modal_open() || !can_leave_task(workspace))
        return;
    // The title goes in as written: the prompt shows plain text.
    const auto question = modal::prompts::task_removal(QString::fromStdString(task.title));
    on_confirmation(workspace, window, question, [task](Workspace& confirmed) { remove_task(confirmed, task); });
}

void remove_task(Workspace& workspace, const TaskReference& task)
{
    auto removed = with_task_session(
        workspace, task, [&](NotebookSession& session) { return task_service::remove_task(session, task); });
    if (!removed) {
        workspace.error = removed.error().message();
        workspace.notify();
        return;
    }
    broadcast_task_changes(workspace, { task }, true);
    show_removed_task(workspace, task, Dust::make(Appearing::No, *workspace.ports().dust_clock));
    workspace.inspector.selected_task.reset();
    workspace.error.reset();
    refresh_tasks(workspace);
    workspace.notify();
}

} // namespace tavrik_desktop::workspace::task_actions
