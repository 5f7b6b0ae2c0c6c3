// The three sections of the open notebook (tasks, search, calendar): showing
// one, the note search that runs in the background while the user types,
// and opening a search hit. The calendar's data is in calendar.h.
//
// UI thread of the workspace's window.
#pragma once

#include "tavrik_desktop/workspace/types.h"

#include <chrono>

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::navigation {

// The pause after the last change of the query before the search starts.
inline constexpr std::chrono::milliseconds SEARCH_DEBOUNCE { 140 };

// Opens a section as a tab, after the editor snapshot gate; a viewport under
// 1000 px then hides the sidebar.
void show_section(Workspace& workspace, Section section);
// Shows a section at once, leaving the selected document or folder first;
// false when there is no notebook, the navigation away did not happen, or
// the inspector's edits keep it (a different section only).
bool switch_section_now(Workspace& workspace, Section section);

// Restarts the note search for the search input's text: empties the results
// at once, drops the search still waiting or running, and after the debounce
// searches the open notebook's tree and every other recorded notebook's in a
// background job. Hits come documents first, then folders, then tasks, each
// kind in the search's order; only the latest query's hits ever land.
void update_note_search(Workspace& workspace);
// Opens what a hit points to: a document, a folder in the sidebar, or a
// task's document with the task selected (nothing selected when it is gone).
void open_search_result(Workspace& workspace, const SearchTarget& target);

} // namespace tavrik_desktop::workspace::navigation
