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
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrik_desktop::workspace {
class Workspace;

namespace navigation {
struct CalendarDayIndex;
class LocalZone;

// Which task list an index was built from: the workspace's task generation,
// the list's storage and its length. A list replaced, grown or shrunk gives
// another key, so an index never points past or into another list.
struct CalendarListKey {
    std::uint64_t generation = 0;
    const void* storage = nullptr;
    std::size_t size = 0;
    friend bool operator==(const CalendarListKey&, const CalendarListKey&) = default;
};
} // namespace navigation

// The calendar section: the selected day, the month shown, and what the
// calendar view last measured of a day cell.
struct CalendarState {
    QDate day;
    QDate month;
    // Task lines that fit in a day cell, and the width of its task area in
    // logical px.
    std::size_t capacity = 0;
    float cell_width = 0.0f;
    // The days of the task list's deadlines, kept between refreshes and
    // built again on the background executor when the list changes; none
    // before the first build ends.
    std::shared_ptr<const navigation::CalendarDayIndex> index;
    // The list the build now running is for, and the builds' count: an
    // answer for another list or an older build is dropped.
    std::optional<navigation::CalendarListKey> building;
    std::uint64_t builds = 0;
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
// The days the tasks' deadlines fall on (task_day), for a whole task list:
// (day, position in the list) ordered by day, then position, so that a
// day's tasks come in list order. Any thread.
struct CalendarDayIndex {
    CalendarListKey key;
    std::vector<std::pair<QDate, std::uint32_t>> days;

    // The positions of the tasks due on `day`, in list order.
    std::span<const std::pair<QDate, std::uint32_t>> on(QDate day) const;
};

// The key of the workspace's task list as it stands now.
CalendarListKey calendar_list_key(const Workspace& workspace);
// The index of the task list as it stands now; none while it is built.
// Starts building it on the background executor unless that runs already:
// its answer stores the index and asks for a redraw, unless the list has
// changed meanwhile (a newer build is then under way).
const CalendarDayIndex* calendar_day_index(Workspace& workspace);
// The index of `dues` (the due texts of a list, in order) in `zone`.
CalendarDayIndex build_calendar_day_index(CalendarListKey key,
    const std::vector<std::optional<std::string>>& dues, const LocalZone& zone);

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
