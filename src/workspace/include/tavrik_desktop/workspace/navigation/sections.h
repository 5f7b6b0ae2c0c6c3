// The three sections of the open notebook (tasks, search, calendar) and how
// a window shows one. The note search is in search.h, the calendar's data
// in calendar.h.
//
// UI thread of the workspace's window.
#pragma once

#include "tavrik_desktop/workspace/types.h"

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::navigation {

// Opens a section as a tab, after the editor snapshot gate; a viewport under
// 1000 px then hides the sidebar.
void show_section(Workspace& workspace, Section section);
// Shows a section at once, leaving the selected document or folder first;
// false when there is no notebook, the navigation away did not happen, or
// the inspector's edits keep it (a different section only). The search
// section focuses its input and searches again.
bool switch_section_now(Workspace& workspace, Section section);

} // namespace tavrik_desktop::workspace::navigation
