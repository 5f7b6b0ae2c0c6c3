/*
 * Switches a workspace to another section. One function goes through the snapshot gate first and
 * then activates the section's tab; the other changes the state at once and tells whether it
 * could. It gives up with the section unchanged when there is no session, or when the selection or
 * the task cannot be left.
 */
#include "tavrik_desktop/workspace/navigation/sections.h"

#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/navigation/search.h"
#include "tavrik_desktop/workspace/tabs.h"
#include "tavrik_desktop/workspace/workspace.h"

namespace tavrik_desktop::workspace::navigation {

void show_section(Workspace& workspace, Section section)
{
    with_web_snapshot(workspace, [section](Workspace& w) {
        activate_picked_tab(w, Tab(section));
    });
}

bool switch_section_now(Workspace& workspace, Section section)
{
    if (!workspace.session)
        return false;
    if (!workspace.session->selection().is_root()) {
        // Navigating asks the inspector and clears it and the filter panel.
        navigate(workspace, Selection::Root {});
        // Navigating can be refused or can end the session, so both are looked at again before the
        // section changes.
        if (!workspace.session || !workspace.session->selection().is_root())
            return false;
    } else if (section != workspace.tab_strip.section) {
        // At the root no navigation runs to ask the inspector, so it is asked and cleared here.
        // Choosing the section already shown skips this and keeps the task and the filter.
        if (!can_leave_task(workspace))
            return false;
        workspace.inspector.selected_task.reset();
        workspace.filter_form.reset();
    }
    workspace.tab_strip.section = section;
    if (section == Section::Search) {
        workspace.search.input->focus();
        update_note_search(workspace);
    } else {
        workspace.focus_handle = 1;
        workspace.ports().focus_workspace();
    }
    workspace.notify();
    return true;
}

} // namespace tavrik_desktop::workspace::navigation
