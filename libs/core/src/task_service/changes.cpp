#include "tavrik_core/task_service.h"

#include <algorithm>

namespace tavrik_core::task_service {

bool same_reference(const TaskReference& a, const TaskReference& b)
{
    // The identifier first, as it differs soonest; paths compared as paths
    // would take two spellings of a root for one.
    return a.id == b.id && a.title == b.title && a.completed == b.completed && a.due == b.due && a.index == b.index
        && a.subtask == b.subtask && a.remind_minutes == b.remind_minutes && a.source == b.source
        && a.root.native() == b.root.native() && a.document == b.document && a.notes == b.notes
        && a.properties == b.properties;
}

ListChange list_change(const std::shared_ptr<const std::vector<TaskReference>>& base,
    std::span<const TaskReference> next)
{
    ListChange change;
    if (!base)
        return change;
    change.base = base;
    const std::size_t n = base->size();
    const std::size_t m = next.size();
    while (change.head < std::min(n, m) && same_reference((*base)[change.head], next[change.head]))
        ++change.head;
    while (change.tail < std::min(n, m) - change.head
        && same_reference((*base)[n - 1 - change.tail], next[m - 1 - change.tail]))
        ++change.tail;
    return change;
}

} // namespace tavrik_core::task_service
