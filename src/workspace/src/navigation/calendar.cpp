/*
 * Moves the calendar between months and days, and files tasks under the local day of their due
 * text. A due text with a time becomes an instant and is shifted by the zone; a bare date is taken
 * as written. The day index is built in the background: asking for it returns the one that matches
 * the current task list, or starts a build and returns null. The finished build is stored only if
 * the list is still the same, and a notification then tells readers to ask again.
 */
#include "tavrik_desktop/workspace/navigation/calendar.h"

#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/tabs.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QPointer>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <string_view>

namespace tavrik_desktop::workspace::navigation {

namespace {

// Named one by one: in a unity batch a using-directive here would reach the
// sources after this one.
using std::chrono::day;
using std::chrono::days;
using std::chrono::floor;
using std::chrono::milliseconds;
using std::chrono::month;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::sys_seconds;
using std::chrono::year;
using std::chrono::year_month_day;
using namespace std::chrono_literals;

// Julian day number of 1970-01-01, the epoch of sys_days.
constexpr qint64 UNIX_EPOCH_JULIAN_DAY = 2440588;

sys_days to_days(QDate date) { return sys_days(days(date.toJulianDay() - UNIX_EPOCH_JULIAN_DAY)); }
QDate to_date(sys_days day) { return QDate::fromJulianDay(day.time_since_epoch().count() + UNIX_EPOCH_JULIAN_DAY); }

// Reads exactly `width` ASCII digits at `at`.
bool digits(std::string_view text, std::size_t at, std::size_t width, int& value)
{
    if (at + width > text.size())
        return false;
    // Checked before from_chars, which would accept a minus sign, or stop at a stray character and
    // still succeed, reading 1x as 1.
    for (std::size_t i = at; i < at + width; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    auto read = std::from_chars(text.data() + at, text.data() + at + width, value);
    return read.ec == std::errc();
}

// "YYYY-MM-DD" at the start of the text, a real calendar date.
std::optional<year_month_day> leading_date(std::string_view text)
{
    int y = 0;
    int m = 0;
    int d = 0;
    if (!digits(text, 0, 4, y) || text.size() < 10 || text[4] != '-' || !digits(text, 5, 2, m) || text[7] != '-'
        || !digits(text, 8, 2, d))
        return std::nullopt;
    year_month_day date { year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d)) };
    if (!date.ok())
        return std::nullopt;
    return date;
}

// An RFC 3339 date and time ("2025-03-31T23:30:00.5-05:00"; "t" or a space
// may separate, "z" may stand for "Z") as its instant.
std::optional<sys_seconds> rfc3339_instant(std::string_view text)
{
    auto date = leading_date(text);
    if (!date || text.size() < 20)
        return std::nullopt;
    const char separator = text[10];
    if (separator != 'T' && separator != 't' && separator != ' ')
        return std::nullopt;
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    if (!digits(text, 11, 2, hours) || text[13] != ':' || !digits(text, 14, 2, minutes) || text[16] != ':'
        || !digits(text, 17, 2, seconds) || hours > 23 || minutes > 59 || seconds > 60)
        return std::nullopt;
    std::size_t at = 19;
    if (text[at] == '.') {
        const std::size_t first = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        if (at == first)
            return std::nullopt;
    }
    int offset = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int offset_hours = 0;
        int offset_minutes = 0;
        if (!digits(text, at + 1, 2, offset_hours) || at + 3 >= text.size() || text[at + 3] != ':'
            || !digits(text, at + 4, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59)
            return std::nullopt;
        // Seconds east of UTC: -05:00 gives -18000. It is subtracted at the end, so 23:30 at
        // -05:00 on March 31 becomes 04:30 UTC on April 1.
        offset = (offset_hours * 60 + offset_minutes) * 60 * (text[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size())
        return std::nullopt;
    // Fractions of a second cannot move the day across midnight on their own
    // beyond what the whole seconds say, so they are left out.
    return sys_seconds(sys_days(*date)) + hours * 1h + minutes * 1min + seconds * 1s - offset * 1s;
}

} // namespace

// Stepping past either end of the year carries over: December forward gives month 13, which
// becomes month 1 of the next year. The selected day moves to the first of the new month.
void change_month(Workspace& workspace, bool forward)
{
    const year_month_day shown(to_days(workspace.calendar.month));
    const int step = forward ? 1 : -1;
    int y = static_cast<int>(shown.year());
    int m = static_cast<int>(static_cast<unsigned>(shown.month())) + step;
    if (m == 13) {
        m = 1;
        ++y;
    } else if (m == 0) {
        m = 12;
        --y;
    }
    // Beyond the years chrono can hold, the month shown stays as it is and no notification goes
    // out.
    if (y < static_cast<int>(year::min()) || y > static_cast<int>(year::max()))
        return;
    const QDate first = to_date(sys_days(year_month_day(year(y), month(static_cast<unsigned>(m)), day(1))));
    if (!first.isValid())
        return;
    workspace.calendar.month = first;
    workspace.calendar.day = first;
    workspace.notify();
}

void calendar_today(Workspace& workspace)
{
    const QDate today = workspace.ports().today();
    workspace.calendar.day = today;
    // The month is held as its first day, as change_month also leaves it.
    workspace.calendar.month = QDate(today.year(), today.month(), 1);
    workspace.notify();
}

// Leaves the month shown alone, even when the day lies outside it.
void select_calendar_day(Workspace& workspace, QDate day)
{
    workspace.calendar.day = day;
    workspace.notify();
}

// Notifies even when the values are unchanged, so a caller that measures in answer to a
// notification has to compare them itself.
void measure_calendar_cell(Workspace& workspace, std::size_t capacity, float cell_width)
{
    workspace.calendar.capacity = capacity;
    workspace.calendar.cell_width = cell_width;
    workspace.notify();
}

void day_task(Workspace& workspace, const TaskReference& task)
{
    // When the switch to the Tasks tab is refused, the task is not selected either.
    if (activate_tab_now(workspace, Tab(Section::Tasks)))
        select_task(workspace, task);
}

LocalZone::LocalZone() : m_zone(tavrik_common::local_time::Zone::system()) { }

LocalZone::LocalZone(tavrik_common::local_time::Zone zone) : m_zone(std::move(zone)) { }

// Shifts the instant by the zone's offset and rounds down to a whole day, which also holds before
// 1970. 04:30 UTC on April 1 with an offset of -18000000 ms is 23:30 on March 31, so the day is
// March 31.
QDate LocalZone::date_at(std::int64_t unix_seconds) const
{
    const sys_seconds instant { seconds(unix_seconds) };
    const auto millis = duration_cast<milliseconds>(instant.time_since_epoch()).count();
    const auto local = instant + milliseconds(m_zone.offset_at(millis));
    return to_date(floor<days>(local));
}

// Makes a zone for this one task; a loop over many tasks can make one and pass it to the other
// overload.
std::optional<QDate> task_day(const TaskReference& task)
{
    return task_day(task, LocalZone());
}

// The date as typed, whatever time or offset follows it: 2025-03-31T23:30:00-05:00 gives March 31
// here, though its local day may be April 1 further east.
std::optional<QDate> written_date(std::string_view due)
{
    if (auto date = leading_date(due))
        return to_date(sys_days(*date));
    return std::nullopt;
}

namespace {

std::optional<QDate> due_day(std::string_view due, const LocalZone& zone)
{
    if (auto instant = rfc3339_instant(due))
        return zone.date_at(instant->time_since_epoch().count());
    // A bare date names a day, not an instant, so the zone must not shift it. The length check
    // keeps a malformed date-time from counting as its leading date.
    if (due.size() == 10)
        if (auto date = leading_date(due))
            return to_date(sys_days(*date));
    return std::nullopt;
}

} // namespace

std::optional<QDate> task_day(const TaskReference& task, const LocalZone& zone)
{
    if (!task.due)
        return std::nullopt;
    return due_day(*task.due, zone);
}

// Relies on the entries being sorted by date and finds the run of equal dates by two binary
// searches; a day without tasks gives an empty span. The span points into this index and must not
// outlive it.
std::span<const std::pair<QDate, std::uint32_t>> CalendarDayIndex::on(QDate day) const
{
    auto first = std::lower_bound(days.begin(), days.end(), day,
        [](const std::pair<QDate, std::uint32_t>& entry, QDate wanted) { return entry.first < wanted; });
    auto last = std::upper_bound(first, days.end(), day,
        [](QDate wanted, const std::pair<QDate, std::uint32_t>& entry) { return wanted < entry.first; });
    return { first, last };
}

// Identifies the list by generation, address and length, without reading its tasks.
CalendarListKey calendar_list_key(const Workspace& workspace)
{
    return { workspace.task_generation, workspace.tasks.data(), workspace.tasks.size() };
}

// Each entry pairs a day with a position in dues. Due texts of April 2, none, April 1 and April 2
// give (April 1, 2), (April 2, 0), (April 2, 3); missing or unreadable ones get no entry.
CalendarDayIndex build_calendar_day_index(CalendarListKey key, const std::vector<std::optional<std::string>>& dues,
    const LocalZone& zone)
{
    CalendarDayIndex index;
    index.key = key;
    for (std::size_t i = 0; i < dues.size(); ++i)
        if (dues[i])
            if (auto day = due_day(*dues[i], zone))
                index.days.emplace_back(*day, static_cast<std::uint32_t>(i));
    // Stable: a day's tasks keep the order of the list.
    std::stable_sort(index.days.begin(), index.days.end(),
        [](const auto& a, const auto& b) { return a.first < b.first; });
    return index;
}

const CalendarDayIndex* calendar_day_index(Workspace& workspace)
{
    CalendarState& calendar = workspace.calendar;
    const CalendarListKey key = calendar_list_key(workspace);
    if (calendar.index && calendar.index->key == key)
        return calendar.index.get();
    // A build for this same list is already on its way, so asking repeatedly starts no second job.
    if (calendar.building && *calendar.building == key)
        return nullptr;
    calendar.building = key;
    // Numbers the builds so that a late result can be told apart: if the list changes during build
    // 1, build 2 starts and the result of build 1 is dropped.
    const std::uint64_t build = ++calendar.builds;
    // The list goes to the worker shared (it is never changed in place, and
    // a replaced list lives on with the job), so that its due texts are
    // gathered there rather than on the UI thread.
    QPointer<Workspace> weak(&workspace);
    workspace.ports().run_in_background([weak, key, build, tasks = workspace.tasks.share()]() -> std::function<void()> {
        std::vector<std::optional<std::string>> dues;
        if (tasks) {
            dues.reserve(tasks->size());
            // Tasks without a due text are pushed too, so that a position in dues stays the task's
            // position in the list.
            for (const TaskReference& task : *tasks)
                dues.push_back(task.due);
        }
        const LocalZone zone;
        auto index = std::make_shared<const CalendarDayIndex>(build_calendar_day_index(key, dues, zone));
        return [weak, key, build, index = std::move(index)]() mutable {
            if (!weak)
                return;
            CalendarState& state = weak->calendar;
            // A newer build, or a list changed since: this one counts no more.
            if (build != state.builds || !state.building || !(*state.building == key)
                || !(calendar_list_key(*weak) == key))
                return;
            // Both fields are set before the notification, so a listener that asks for the index
            // at once gets it rather than null.
            state.building.reset();
            state.index = std::move(index);
            weak->notify();
        };
    });
    // Ports that run the job and its result at once have stored the index by now, so the key is
    // compared again. An index of an earlier list is never handed out.
    return calendar.index && calendar.index->key == key ? calendar.index.get() : nullptr;
}

} // namespace tavrik_desktop::workspace::navigation
