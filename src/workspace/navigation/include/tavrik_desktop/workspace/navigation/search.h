// The note search of a window's search section: it runs in the background
// while the user types, and its hits open documents, folders and tasks of
// any listed notebook.
//
// UI thread of the workspace's window.
#pragma once

#include "tavrik_desktop/workspace/pending_task.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/types.h"

#include <chrono>
#include <memory>
#include <vector>

namespace tavrik_desktop::workspace {
class Workspace;

// The search section: its input, the hits of the last query, and the search
// waiting or running (dropping it cancels the search).
struct SearchState {
    std::unique_ptr<TextInput> input;
    std::vector<SearchResult> results;
    PendingTask task;
};
} // namespace tavrik_desktop::workspace

namespace tavrik_desktop::workspace::navigation {

// The pause after the last change of the query before the search starts.
inline constexpr std::chrono::milliseconds SEARCH_DEBOUNCE { 140 };

// Restarts the note search for the search input's text: empties the results
// at once, drops the search still waiting or running, and after the debounce
// searches the open notebook's tree and every other recorded notebook's in a
// background job (a notebook the sidebar has not loaded yet is scanned
// there). Hits come documents first, then folders, then tasks, each kind in
// the search's order; only the latest query's hits ever land.
void update_note_search(Workspace& workspace);
// Opens what a hit points to: a document, a folder in the sidebar, or a
// task's document with the task selected (nothing selected when it is gone).
void open_search_result(Workspace& workspace, const SearchTarget& target);

} // namespace tavrik_desktop::workspace::navigation
