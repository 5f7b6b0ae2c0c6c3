/*
 * Moves the window between tabs, where a tab is either a section or a notebook document. The
 * active tab is not stored but worked out from the session's selection, so switching means
 * navigating first and recording the tab in the strip afterwards. Closing the active tab goes
 * through the same activation to reach a neighbour before the entry is erased. The public activate
 * and close calls run their work through with_web_snapshot, while the _now functions act at once.
 */
#include "tavrik_desktop/workspace/tabs.h"

#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/navigation/sections.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <algorithm>

namespace tavrik_desktop::workspace {

std::optional<Tab> active_tab(const Workspace& workspace)
{
    if (!workspace.session)
        return std::nullopt;
    // A selected document wins over the strip's section, which counts only when no document is
    // selected.
    if (const NotebookPath* document = workspace.session->selection().document())
        return Tab::document(*document);
    return Tab(workspace.tab_strip.section);
}

void remember_tab(Workspace& workspace, const Tab& tab)
{
    // Note windows add nothing to the strip.
    if (workspace.note_window)
        return;
    if (std::find(workspace.tab_strip.tabs.begin(), workspace.tab_strip.tabs.end(), tab) != workspace.tab_strip.tabs.end())
        return;
    workspace.tab_strip.tabs.push_back(tab);
}

bool activate_tab_now(Workspace& workspace, const Tab& tab)
{
    if (auto section = tab.section()) {
        if (!navigation::switch_section_now(workspace, *section))
            return false;
    } else {
        navigation::navigate(workspace, Selection::Document { *tab.path() });
    }
    // navigate gives no result here, so comparing the active tab is what reveals a move that did
    // not happen; such a tab is not remembered.
    if (active_tab(workspace) != tab)
        return false;
    // The move redrew the window already; only a tab added here needs it.
    const std::size_t tabs_before = workspace.tab_strip.tabs.size();
    remember_tab(workspace, tab);
    if (workspace.tab_strip.tabs.size() != tabs_before)
        workspace.notify();
    return true;
}

bool activate_picked_tab(Workspace& workspace, const Tab& tab)
{
    if (!activate_tab_now(workspace, tab))
        return false;
    // Below a width of 1000 the sidebar is hidden, but only once the pick has succeeded.
    if (workspace.ports().viewport_width() < 1000.0) {
        workspace.sidebar.visible = false;
        workspace.notify();
    }
    return true;
}

void activate_tab(Workspace& workspace, const Tab& tab)
{
    // The tab is captured by value, so the action does not depend on the caller's reference.
    with_web_snapshot(workspace, [tab](Workspace& w) { activate_tab_now(w, tab); });
}

namespace {

void close_tab_now(Workspace& workspace, const Tab& tab)
{
    auto found = std::find(workspace.tab_strip.tabs.begin(), workspace.tab_strip.tabs.end(), tab);
    if (found == workspace.tab_strip.tabs.end())
        return;
    const std::size_t index = static_cast<std::size_t>(found - workspace.tab_strip.tabs.begin());
    if (active_tab(workspace) == tab) {
        bool moved;
        // The left neighbour is preferred, then the right one, then the Tasks section when this
        // was the only tab. Each neighbour is passed as a copy because activation may append to
        // the vector it comes from.
        if (index > 0)
            moved = activate_tab_now(workspace, Tab(workspace.tab_strip.tabs[index - 1]));
        else if (index + 1 < workspace.tab_strip.tabs.size())
            moved = activate_tab_now(workspace, Tab(workspace.tab_strip.tabs[index + 1]));
        else
            moved = navigation::switch_section_now(workspace, Section::Tasks);
        // If the move fails, the tab stays open.
        if (!moved)
            return;
    }
    // Activation only appends, so the index still names the closed tab.
    workspace.tab_strip.tabs.erase(workspace.tab_strip.tabs.begin() + static_cast<std::ptrdiff_t>(index));
    // Written at once: a crash must not bring the closed tab back.
    if (!workspace.note_window)
        remember_workspace(workspace);
    workspace.notify();
}

} // namespace

void close_tab(Workspace& workspace, const Tab& tab)
{
    with_web_snapshot(workspace, [tab](Workspace& w) { close_tab_now(w, tab); });
}

void close_current_tab(Workspace& workspace)
{
    if (workspace.note_window) {
        if (close_from_ui(workspace))
            workspace.ports().close_window();
        return;
    }
    if (auto tab = active_tab(workspace))
        close_tab(workspace, *tab);
}

void cycle_tab(Workspace& workspace, int step)
{
    const auto& tabs = workspace.tab_strip.tabs;
    if (tabs.empty())
        return;
    std::optional<std::size_t> target;
    auto active = active_tab(workspace);
    auto found = active ? std::find(tabs.begin(), tabs.end(), *active) : tabs.end();
    if (found != tabs.end()) {
        if (tabs.size() == 1)
            return;
        const auto count = static_cast<long>(tabs.size());
        long next = (static_cast<long>(found - tabs.begin()) + step) % count;
        // C++ keeps the sign of the remainder: with 3 tabs, step -1 from index 0 gives -1, which
        // becomes 2, the last tab.
        if (next < 0)
            next += count;
        target = static_cast<std::size_t>(next);
    } else {
        // With the active tab not in the strip, stepping back starts at the last tab and stepping
        // forward at the first.
        target = step < 0 ? tabs.size() - 1 : 0;
    }
    activate_tab(workspace, Tab(tabs[*target]));
}

} // namespace tavrik_desktop::workspace
