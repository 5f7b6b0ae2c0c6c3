// The parts of the board's rows that board_rows and the board's evaluator
// make alike. Internal to this library.
#pragma once

#include "tavrik_desktop/workspace/view/task_list/rows.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrik_desktop::workspace::view::task_list {

// The list as board_rows draws it: the input's tasks, a list's fading
// tasks put in at their places, and copies in `adjusted` (reserved here:
// the entries point into it) of those a mark or a running ink draws in
// another state; in `held` the positions of the inked ones held in their
// old group while they fade, in order.
std::vector<const TaskReference*> listed_entries(
    const BoardInput& input, std::vector<TaskReference>& adjusted, std::vector<std::size_t>& held);

// Appends the header of `group` (0 to-do, 1 done) counting `count` tasks;
// then, unless the group is collapsed, the quick add line (a document
// board's to-do group), the table header and, when the board shows no task,
// the empty text. False when the group is collapsed: none of its task rows
// follow.
bool push_group_head(const BoardInput& input, std::uint8_t group, std::size_t count, bool none_shown,
    std::vector<BoardRow>& rows);

} // namespace tavrik_desktop::workspace::view::task_list
