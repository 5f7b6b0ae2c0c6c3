// The tab strip: what the user has had open in this notebook. Activating a
// tab is navigation; a tab counts as active only when the open notebook
// shows it, so the active tab is derived, never stored.
#pragma once

#include "tavrik_desktop/workspace/types.h"

#include <optional>
#include <vector>

namespace tavrik_desktop::workspace {

class Workspace;

// The tab strip and the section a notebook shows when no document is open.
struct TabsState {
    std::vector<Tab> tabs;
    Section section = Section::Tasks;
};

// The selected document's tab, else the current section's; none without a
// session.
std::optional<Tab> active_tab(const Workspace& workspace);
// Appends the tab unless present or in a single-note window.
void remember_tab(Workspace& workspace, const Tab& tab);
// Shows the tab's document or section; true when it is now active.
bool activate_tab_now(Workspace& workspace, const Tab& tab);
// activate_tab_now for a document or section the user picked: a window
// narrower than 1000 px then hides its sidebar to show it.
bool activate_picked_tab(Workspace& workspace, const Tab& tab);
// activate_tab_now after the editor snapshot gate.
void activate_tab(Workspace& workspace, const Tab& tab);
// After the gate: closes the tab, activating its left (else right)
// neighbour first when it is active, or the tasks section when it has none;
// a refused activation keeps the tab.
void close_tab(Workspace& workspace, const Tab& tab);
// Closes the active tab; a single-note window closes instead.
void close_current_tab(Workspace& workspace);
// Activates the next (+1) or previous (-1) tab, wrapping around.
void cycle_tab(Workspace& workspace, int step);

} // namespace tavrik_desktop::workspace
