// The calendar section's data: the month it shows, the selected day, and the
// day a task's deadline falls on.
//
// UI thread of the workspace's window, except task_day (any thread).
#pragma once

#include "tavrik_desktop/workspace/types.h"

#include <QtCore/QDate>

#include <optional>

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::navigation {

// Shows the next (or previous) month and selects its first day; nothing
// beyond the supported years.
void change_month(Workspace& workspace, bool forward);
// Selects today and shows its month.
void calendar_today(Workspace& workspace);
// Opens the tasks section with the task selected.
void day_task(Workspace& workspace, const TaskReference& task);

// The local day of a task's deadline: an RFC 3339 date and time falls on its
// date in the local time zone at that instant, a date "YYYY-MM-DD" on that
// date; no deadline or another form gives none.
std::optional<QDate> task_day(const TaskReference& task);

} // namespace tavrik_desktop::workspace::navigation
