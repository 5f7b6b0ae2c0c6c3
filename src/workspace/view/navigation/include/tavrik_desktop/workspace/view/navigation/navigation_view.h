// The search section and the calendar section of a main window.
//
// note_search_view() is the search field over the hits of the workspace's
// note search ("search-results", rows "search-result-<i>" in the list
// model's IdRole); calendar_view() is the month grid ("calendar-pane") and
// the selected day's agenda ("calendar-agenda"). Both keep no state of the
// workspace: refresh_navigation_view() applies it again (the window calls
// it once per refresh), and every click calls one of the services below.
// The calendar measures its first day cell and hands what fits there to
// the workspace (navigation::measure_calendar_cell), through a call
// deferred to after the refresh, only when a value changed.
//
// UI thread only.
#pragma once

#include "tavrik_desktop/workspace/types.h"

#include <QtCore/QPoint>
#include <QtCore/QRectF>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::view::navigation {

struct DayCell;

// What the two views call; an empty member calls the workspace's own
// operation (navigation::open_search_result, navigation::day_task).
struct NavigationServices {
    std::function<void(Workspace&, const SearchTarget&)> open_search_result;
    std::function<void(Workspace&, const TaskReference&)> day_task;
};

QWidget* note_search_view(Workspace& workspace, NavigationServices services = {});
// `window` is the one the agenda's task menu opens over.
QWidget* calendar_view(Workspace& workspace, QWidget& window, NavigationServices services = {});

// Applies the workspace to a view made above; anything else is left alone.
void refresh_navigation_view(QWidget* view);

// The month grid of a calendar view, for tests and pictures: the cells it
// paints (titles as elided), a cell's rectangle in the grid's coordinates
// ("calendar-grid"), and the cell under a point (none between cells).
std::vector<DayCell> calendar_cells(QWidget* view);
std::optional<QRectF> calendar_cell_rect(QWidget* view, int index);
std::optional<int> calendar_cell_at(QWidget* view, QPointF point);

} // namespace tavrik_desktop::workspace::view::navigation
