// The calendar section's data: the month it shows, the selected day, and the
// day a task's deadline falls on.
//
// UI thread of the workspace's window, except task_day (any thread).
#pragma once

#include "tavrik_common/local_time.h"
#include "tavrik_desktop/workspace/types.h"

#include <QtCore/QDate>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace tavrik_desktop::workspace {
class Workspace;

// The calendar section: the selected day, the month shown, and what the
// calendar view last measured of a day cell.
struct CalendarState {
    QDate day;
    QDate month;
    // Task lines that fit in a day cell, and the width of its task area in
    // logical px.
    std::size_t capacity = 0;
    float cell_width = 0.0f;
};
} // namespace tavrik_desktop::workspace

namespace tavrik_desktop::workspace::navigation {

// Shows the next (or previous) month and selects its first day; nothing
// beyond the supported years.
void change_month(Workspace& workspace, bool forward);
// Selects today and shows its month.
void calendar_today(Workspace& workspace);
// Selects a day of the month shown.
void select_calendar_day(Workspace& workspace, QDate day);
// What the calendar view measured of a day cell: the task lines that fit
// and the width of its task area in logical px.
void measure_calendar_cell(Workspace& workspace, std::size_t capacity, float cell_width);
// Opens the tasks section with the task selected.
void day_task(Workspace& workspace, const TaskReference& task);

// The local day of a task's deadline: an RFC 3339 date and time falls on its
// date in the local time zone at that instant, a date "YYYY-MM-DD" on that
// date; no deadline or another form gives none.
std::optional<QDate> task_day(const TaskReference& task);

// The local time zone, read once: a view that places thousands of deadlines
// takes it once per refresh instead of once per task. Any thread; one
// object on one thread at a time.
class LocalZone {
public:
    // The system's zone.
    LocalZone();
    explicit LocalZone(tavrik_common::local_time::Zone zone);
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

    // The local date at an instant, by the offset in force then.
    QDate date_at(std::int64_t unix_seconds) const;

private:
    tavrik_common::local_time::Zone m_zone;
};

// task_day in `zone`.
std::optional<QDate> task_day(const TaskReference& task, const LocalZone& zone);
// The date a due text is written with ("2025-03-31" of "2025-03-31T23:30:00-05:00"),
// before any zone moves it; none when it does not begin with a real date.
std::optional<QDate> written_date(std::string_view due);

} // namespace tavrik_desktop::workspace::navigation
