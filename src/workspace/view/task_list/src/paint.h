// The board's geometry and painting of one row. Internal to this library.
#pragma once

#include "tavrik_desktop/workspace/view/task_list/rows.h"

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class QPainter;
class QPainterPath;

namespace tavrik_common::local_time {
class Zone;
}

namespace tavrik_desktop::workspace::view::task_list::paint {

inline constexpr int CONTENT_PADDING_X = 28;
inline constexpr int CONTENT_PADDING_Y = 24;
inline constexpr int GROUP_MARGIN = 12;
inline constexpr int HEADER_HEIGHT = 36;
inline constexpr int LIST_ROW_HEIGHT = 49;
inline constexpr int TABLE_ROW_HEIGHT = 48;
inline constexpr int TABLE_HEADER_HEIGHT = 40;
inline constexpr int EMPTY_HEIGHT = 36;
inline constexpr int SUBHEADER_HEIGHT = 24;
inline constexpr int CARD_SIZE = 190;
inline constexpr int CARD_GAP = 12;
inline constexpr int CARD_RUN_PADDING = 8;
inline constexpr int BUTTON = 28;
inline constexpr int TABLE_BUTTON_CELL = 52;
inline constexpr int TABLE_CELL = 144;
inline constexpr int BADGE_MAX = 175;
inline constexpr int BADGE_HEIGHT = 24;
inline constexpr int BADGE_GAP = 5;

struct Palette {
    QColor background, foreground, muted, border, secondary, primary, primary_foreground, selection;
};
Palette palette();

// The zone the deadline badges are shown in (the window's).
void set_zone(const tavrik_common::local_time::Zone& zone);

struct RowState {
    TaskListLayout layout = TaskListLayout::List;
    bool selected = false;
    bool focused = false;
    bool writable = false;
    // The pointer is over the completion button.
    bool hover = false;
    std::optional<task_ink::ToggleInk> ink;
    task_ink::Instant now {};
};

std::uint64_t badge_key(const TaskReference& task);
std::vector<float> measure_badges(const TaskReference& task, const QFont& base);
int badge_area_width(int content_width);
int list_row_height(bool label, const std::vector<float>& badges, int width);

QRect completion_button(const QRect& row, TaskListLayout layout);
QRect header_area(const QRect& row);
QRect section_button(const QRect& header);
QRect group_toggle(const QRect& header);
QRect quick_add_input(const QRect& row);

// The check mark at drawing progress p in a 15 × 14 box at `origin`.
QPainterPath check_path(QPointF origin, double p);
// The round completion button: a ring, or filled with the check drawn to
// `progress`.
void paint_completion_button(QPainter& painter, const QRectF& box, bool done, double progress, bool hover,
    const Palette& colours);

// A badge as drawn: where, and its whole text for its tooltip.
using BadgeHit = std::pair<QRect, QString>;

// Paints one row at `area`; the badges drawn are added to `badge_hits`.
void paint_row(QPainter& painter, const QRect& area, const BoardRow& row, const BoardRows& rows,
    const RowState& state, const Palette& colours, const QFont& base, std::vector<BadgeHit>* badge_hits);

QFont sized(QFont font, int pixels, int weight = QFont::Normal);

} // namespace tavrik_desktop::workspace::view::task_list::paint
