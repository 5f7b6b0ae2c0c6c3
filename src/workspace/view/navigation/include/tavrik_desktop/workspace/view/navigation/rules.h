// What the note search results and the calendar show, as values: the rows
// of the hits, the day map and the 42 cells of a month, the agenda's rows
// and the widths of the calendar's two panes. The widgets only paint these.
//
// UI thread of the workspace's window (they read the Workspace), except
// where a function takes no Workspace.
#pragma once

#include "tavrik_desktop/workspace/types.h"

#include <QtCore/QDate>
#include <QtCore/QString>

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::navigation {
class LocalZone;
struct CalendarDayIndex;
}

namespace tavrik_desktop::workspace::view::navigation {

// ----- Search results.

// One hit as its row shows it. `excerpt` only for an entry hit with a
// snippet (possibly empty).
struct SearchRow {
    std::string icon;
    QString title;
    QString location;
    std::optional<QString> excerpt;

    friend bool operator==(const SearchRow&, const SearchRow&) = default;
};

SearchRow search_row(const Workspace& workspace, const SearchResult& result);

// The location line of a task hit: every ".md /" becomes " /" and every
// trailing ".md" goes ("Notes / a.md / Parent" → "Notes / a / Parent").
std::string task_location(std::string_view snippet);

// The status line under the search field: "Szukam…" while a search runs
// without hits, "Brak wyników." when none runs, nothing once there are hits.
std::optional<QString> search_status(bool has_hits, bool searching);
// The line under the hits when the search found more than it shows
// ("Jeszcze 1358", "1358 more"); nothing when it shows them all.
std::optional<QString> search_more(std::size_t more);

// ----- Calendar.

// The month names and weekday labels in the interface language (the default
// QLocale, which locale::set chooses), as headings.
// "Styczeń" … "Grudzień", "January" … "December"; none outside 1 to 12.
QString month_name(int month);
// "Pon" … "Niedz", "Mon" … "Sun": Monday first.
std::array<QString, 7> weekday_labels();
// "Marzec 2025", "March 2025".
QString month_heading(QDate month);
// The Monday on or before the first of `month`'s month.
QDate grid_start(QDate month);

inline constexpr int GRID_CELLS = 42;

// The tasks due on each day, in the order of the task list. The pointers
// are into the list the map was built from.
using CalendarDayMap = std::map<QDate, std::vector<const TaskReference*>>;

// The day map of the 42 days from `start` and of the selected day, reading
// the zone once. A task whose written date lies more than two days outside
// them is not converted (no offset moves a date further).
CalendarDayMap day_map(const std::vector<TaskReference>& tasks, QDate start, QDate selected,
    const tavrik_desktop::workspace::navigation::LocalZone& zone);

// The same day map read from an index of `tasks` (built from this very list):
// only the days shown are looked up, so the cost follows the tasks shown,
// not the list.
CalendarDayMap day_map(const std::vector<TaskReference>& tasks,
    const tavrik_desktop::workspace::navigation::CalendarDayIndex& index, QDate start, QDate selected);

struct CellLine {
    QString title;
    bool completed = false;
};

struct DayCell {
    QDate date;
    int number = 0;
    // Another month than the shown one.
    bool muted = false;
    bool today = false;
    bool selected = false;
    std::vector<CellLine> lines;
    // "+ 2 więcej" under the lines.
    std::optional<QString> overflow;
    // "+3" in the header, when no line fits.
    std::optional<QString> badge;
};

// The lines of a day of n tasks in a cell for `capacity` lines: all when
// they fit, else capacity − 1 and an overflow line; none and a badge at
// capacity 0.
void fill_lines(DayCell& cell, const std::vector<const TaskReference*>& tasks, std::size_t capacity);

// The cells of the month grid; a date that cannot be represented is left out.
std::vector<DayCell> month_cells(QDate month, QDate today, QDate selected, const CalendarDayMap& days,
    std::size_t capacity);

// Task lines of 16 px that fit in a task area `height` px high: the height
// × 0.0625 truncated, 0 for a negative or not-a-number height.
std::size_t capacity_of(double height);

// The widest the calendar column gets at a viewport `height` px high:
// (height − 208) × 7/6 within 140 … 840.
double calendar_column_width(double viewport_height);
// The agenda's width in a row `row_width` px wide: 28 % within 196 … 340.
double agenda_width(double row_width);

// ----- Agenda.

struct AgendaRow {
    // "agenda-{root}-{id}" and "agenda-menu-{root}-{id}".
    QString id;
    QString menu_id;
    QString title;
    bool completed = false;
    TaskReference task;
};

// "14.03.2026".
QString agenda_heading(QDate day);
std::vector<AgendaRow> agenda_rows(const CalendarDayMap& days, QDate day);

} // namespace tavrik_desktop::workspace::view::navigation
