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

// The search section: its input, the hits of the last query shown (at most
// MAX_RESULTS), how many more it found, and the search waiting or running
// (dropping it cancels the search).
struct SearchState {
    std::unique_ptr<TextInput> input;
    std::vector<SearchResult> results;
    std::size_t more = 0;
    PendingTask task;
};
} // namespace tavrik_desktop::workspace

namespace tavrik_desktop::workspace::navigation {

// The pause after the last change of the query before the search starts.
inline constexpr std::chrono::milliseconds SEARCH_DEBOUNCE { 140 };
// Hits a search collects to rank and count before it shows MAX_RESULTS of
// them; past this many the count of the rest is a lower bound.
inline constexpr std::size_t COUNTED_RESULTS = 10000;

// Restarts the note search for the search input's text: empties the results
// at once, drops the search still waiting or running, and after the debounce
// searches the open notebook's tree and every other recorded notebook's in a
// background job (a notebook the sidebar has not loaded yet is scanned
// there). Documents and folders whose name holds the query come first (a
// name equal to it, then one starting with it, then the others), then
// documents, folders and tasks, each group in the search's order; the first
// MAX_RESULTS are shown and the others counted in SearchState::more. Only the
// latest query's hits ever land.
void update_note_search(Workspace& workspace);
// Opens what a hit points to: a document, a folder in the sidebar, or a
// task's document with the task selected (nothing selected when it is gone).
void open_search_result(Workspace& workspace, const SearchTarget& target);

} // namespace tavrik_desktop::workspace::navigation
