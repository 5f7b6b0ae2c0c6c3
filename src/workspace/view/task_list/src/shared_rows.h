// The parts of the board's rows that board_rows and the board's evaluator
// make alike. Internal to this library.
#pragma once

#include "tavrik_desktop/workspace/view/task_list/rows.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavrik_desktop::workspace::view::task_list {

// Draws the marks over `entries` (the list as shown): each task a mark
// gives another state is copied into `adjusted` with the mark's state (the
// later of two marks winning) while it holds fewer than `room` copies.
// `adjusted` must have the capacity for them (entries point into it).
void mark_entries(std::span<const CompletionMark> marks, std::vector<const TaskReference*>& entries,
    std::vector<TaskReference>& adjusted, std::size_t room);

// Draws the input's running inks over `entries`: each inked task is copied
// into `adjusted` (while its capacity lasts) with the state its row shows
// at the input's instant, and the positions of those held in their old
// group while they fade are appended to `held`, in order.
void ink_entries(const BoardInput& input, std::vector<const TaskReference*>& entries,
    std::vector<TaskReference>& adjusted, std::vector<std::size_t>& held);

// Appends the header of `group` (0 to-do, 1 done) counting `count` tasks;
// then, unless the group is collapsed, the quick add line (a document
// board's to-do group), the table header and, when the board shows no task,
// the empty text. False when the group is collapsed: none of its task rows
// follow.
bool push_group_head(const BoardInput& input, std::uint8_t group, std::size_t count, bool none_shown,
    std::vector<BoardRow>& rows);

} // namespace tavrik_desktop::workspace::view::task_list
