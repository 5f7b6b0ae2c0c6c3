/*
 * Computes what the search results and the calendar display, as plain values, without touching a
 * widget. For the calendar, tasks are first grouped by day into a map of pointers; month_cells()
 * and agenda_rows() then turn that map into cells and rows. The map is valid only while the task
 * list it was built from stays unchanged. Both the grouping and the cells count 42 days from
 * grid_start(), so callers must pass the same start. The remaining functions settle sizes,
 * headings and labels, in the language of the default locale where names are involved.
 */
#include "tavrik_desktop/workspace/view/navigation/rules.h"

#include "tavrik_common/unicode.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/navigation/calendar.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/titles.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QLocale>

#include <algorithm>
#include <cmath>

namespace tavrik_desktop::workspace::view::navigation {

namespace {

QString text(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// For file names, whose bytes need not be valid UTF-8.
QString lossy(std::string_view bytes)
{
    return text(tavrik_common::unicode::lossy_utf8(bytes));
}

// "<notebook folder> / <path label>".
QString entry_location(const std::filesystem::path& root, const NotebookPath& path)
{
    return lossy(root.filename().native()) + QStringLiteral(" / ") + text(note_path_label(path));
}

} // namespace

SearchRow search_row(const Workspace& workspace, const SearchResult& result)
{
    SearchRow row;
    const SearchTarget& target = result.target;
    if (const auto* document = target.document()) {
        row.icon = std::string(document_icon(workspace, document->root, document->path));
        row.title = text(note_title(document->path));
        row.location = entry_location(document->root, document->path);
    } else if (const auto* folder = target.folder()) {
        row.icon = "folder";
        row.title = lossy(folder->path.name().value_or(std::string_view()));
        row.location = entry_location(folder->root, folder->path);
    } else {
        row.icon = "list-checks";
        row.title = text(result.title);
        row.location = text(task_location(result.snippet.value_or(std::string())));
        // A task's snippet is its location, so it returns before the snippet could also be shown
        // as an excerpt.
        return row;
    }
    if (result.snippet)
        row.excerpt = text(*result.snippet);
    return row;
}

// Drops the note extension where a path step ends: "Work.md / Plan.md" becomes "Work / Plan". The
// loop handles ".md" before " /", the part after it the end of the text, repeatedly, so "a.md.md"
// becomes "a". An ".md" elsewhere, as in "a.mdx / b", stays.
std::string task_location(std::string_view snippet)
{
    std::string out;
    out.reserve(snippet.size());
    constexpr std::string_view NOTE_STEP = ".md /";
    for (std::size_t i = 0; i < snippet.size();) {
        if (snippet.substr(i, NOTE_STEP.size()) == NOTE_STEP) {
            out += " /";
            i += NOTE_STEP.size();
        } else {
            out += snippet[i++];
        }
    }
    while (out.size() >= 3 && std::string_view(out).substr(out.size() - 3) == ".md")
        out.resize(out.size() - 3);
    return out;
}

// No text once there are hits, even while the search still runs.
std::optional<QString> search_status(bool has_hits, bool searching)
{
    // Shown as written in both interface languages.
    if (has_hits)
        return std::nullopt;
    return searching ? QStringLiteral("Szukam…") : QStringLiteral("Brak wyników.");
}

std::optional<QString> search_more(std::size_t more)
{
    if (more == 0)
        return std::nullopt;
    // The placeholder is replaced as plain text, so a translation has to contain "%lld" exactly.
    return text(locale::tr("Jeszcze %lld")).replace(QStringLiteral("%lld"), QString::number(more));
}

namespace {

// A name as a heading: its first letter in upper case, an abbreviation's
// closing dot dropped ("pon." → "Pon").
QString heading_case(QString name, const QLocale& locale)
{
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (!name.isEmpty())
        name = locale.toUpper(name.left(1)) + name.mid(1);
    return name;
}

} // namespace

QString month_name(int month)
{
    // An invalid QDate reports month 0, so it ends here with an empty name.
    if (month < 1 || month > 12)
        return {};
    // The interface language's locale (locale::set makes it the default).
    const QLocale locale;
    // The standalone form is the one for a name without a day: Polish has "maj" here but "maja"
    // within a date.
    return heading_case(locale.standaloneMonthName(month, QLocale::LongFormat), locale);
}

// Qt counts days from 1 for Monday to 7 for Sunday, so label 0 is Monday, matching the first
// column that grid_start() gives.
std::array<QString, 7> weekday_labels()
{
    const QLocale locale;
    std::array<QString, 7> labels;
    for (int day = 1; day <= 7; ++day)
        labels[static_cast<std::size_t>(day - 1)] = heading_case(locale.dayName(day, QLocale::ShortFormat), locale);
    return labels;
}

QString month_heading(QDate month)
{
    return month_name(month.month()) + QLatin1Char(' ') + QString::number(month.year());
}

// The Monday on or before the given day, which must be the first of the month. If that is a
// Thursday, day 4, the offset is 1 - 4 = -3. At most 6 days precede the month, and 6 + 31 = 37, so
// 42 cells hold any month.
QDate grid_start(QDate month)
{
    return month.addDays(1 - month.dayOfWeek());
}

CalendarDayMap day_map(const std::vector<TaskReference>& tasks, QDate start, QDate selected,
    const tavrik_desktop::workspace::navigation::LocalZone& zone)
{
    CalendarDayMap days;
    const QDate last = start.addDays(GRID_CELLS - 1);
    // A cheap test on the date as written, before the zone conversion. The two days of margin are
    // there because the conversion can move a task to a neighbouring day; kept() then decides on
    // the converted day.
    auto near = [&](QDate date) {
        return (date >= start.addDays(-2) && date <= last.addDays(2))
            || (selected.isValid() && date >= selected.addDays(-2) && date <= selected.addDays(2));
    };
    auto kept = [&](QDate date) { return (date >= start && date <= last) || date == selected; };
    for (const TaskReference& task : tasks) {
        if (!task.due)
            continue;
        const auto written = tavrik_desktop::workspace::navigation::written_date(*task.due);
        if (!written || !near(*written))
            continue;
        const auto day = tavrik_desktop::workspace::navigation::task_day(task, zone);
        if (day && kept(*day))
            days[*day].push_back(&task);
    }
    return days;
}

CalendarDayMap day_map(const std::vector<TaskReference>& tasks,
    const tavrik_desktop::workspace::navigation::CalendarDayIndex& index, QDate start, QDate selected)
{
    CalendarDayMap days;
    auto add = [&](QDate date) {
        const auto found = index.on(date);
        // The selected day is added after the grid's days and may be one of them; the check keeps
        // its tasks from being listed twice.
        if (found.empty() || days.contains(date))
            return;
        auto& list = days[date];
        list.reserve(found.size());
        for (const auto& [day, position] : found)
            if (position < tasks.size())
                list.push_back(&tasks[position]);
    };
    for (int i = 0; i < GRID_CELLS; ++i)
        if (const QDate date = start.addDays(i); date.isValid())
            add(date);
    if (selected.isValid())
        add(selected);
    return days;
}

// When not all tasks fit, the last line is given up for the count. With 5 tasks and a capacity of
// 3, 2 are listed and the overflow counts 3; with a capacity of 1, none is listed and it counts
// all 5. A capacity of 0 leaves only the badge "+5" beside the day number.
void fill_lines(DayCell& cell, const std::vector<const TaskReference*>& tasks, std::size_t capacity)
{
    const std::size_t n = tasks.size();
    const std::size_t shown = n <= capacity ? n : (capacity > 0 ? capacity - 1 : 0);
    for (std::size_t i = 0; i < shown; ++i)
        cell.lines.push_back({ text(tasks[i]->title), tasks[i]->completed });
    const std::size_t hidden = n - shown;
    if (capacity > 0 && hidden > 0)
        cell.overflow = QStringLiteral("+ ") + QString::number(hidden) + QLatin1Char(' ') + text(locale::tr("więcej"));
    if (capacity == 0 && n > 0)
        cell.badge = QStringLiteral("+") + QString::number(n);
}

std::vector<DayCell> month_cells(QDate month, QDate today, QDate selected, const CalendarDayMap& days,
    std::size_t capacity)
{
    static const std::vector<const TaskReference*> NONE;
    std::vector<DayCell> cells;
    cells.reserve(GRID_CELLS);
    const QDate start = grid_start(month);
    for (int i = 0; i < GRID_CELLS; ++i) {
        const QDate date = start.addDays(i);
        // Dates beyond QDate's range are left out, so the result can be shorter than 42; a cell's
        // place follows from its date, not its position.
        if (!date.isValid())
            continue;
        DayCell cell;
        cell.date = date;
        cell.number = date.day();
        cell.muted = date.month() != month.month();
        cell.today = date == today;
        cell.selected = date == selected;
        auto found = days.find(date);
        fill_lines(cell, found == days.end() ? NONE : found->second, capacity);
        cells.push_back(std::move(cell));
    }
    return cells;
}

std::size_t capacity_of(double height)
{
    const double lines = height * 0.0625;
    // Written as a negation so that NaN, which fails every comparison, also gives 0, as heights of
    // zero or less do.
    if (!(lines > 0))
        return 0;
    return static_cast<std::size_t>(std::trunc(lines));
}

double calendar_column_width(double viewport_height)
{
    // The factor 7/6 turns the height for six square rows into the width of seven: 808 - 208 = 600
    // gives 700. The limits keep a cell's side between 20 and 120.
    return std::clamp((viewport_height - 208.0) * 7.0 / 6.0, 140.0, 840.0);
}

double agenda_width(double row_width)
{
    // A row 1000 wide gives 280. Up to a width of 700 the agenda stays at 196, and from about 1214
    // on at 340.
    return std::clamp(row_width * 0.28, 196.0, 340.0);
}

QString agenda_heading(QDate day)
{
    return day.toString(QStringLiteral("dd.MM.yyyy"));
}

std::vector<AgendaRow> agenda_rows(const CalendarDayMap& days, QDate day)
{
    std::vector<AgendaRow> rows;
    auto found = days.find(day);
    if (found == days.end())
        return rows;
    for (const TaskReference* task : found->second) {
        // The root is part of the key so that tasks with the same id under different roots get
        // different row ids.
        const QString key = QString::fromStdString(task->root.native()) + QLatin1Char('-')
            + QString::fromStdString(task->id);
        rows.push_back({ QStringLiteral("agenda-") + key, QStringLiteral("agenda-menu-") + key, text(task->title),
            task->completed, *task });
    }
    return rows;
}

} // namespace tavrik_desktop::workspace::view::navigation
