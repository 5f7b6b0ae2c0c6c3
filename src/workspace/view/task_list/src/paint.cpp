/*
 * Measures and paints the rows of a task board: group headers, table headers, placeholders, and
 * tasks laid out as list rows, cards or table rows. Measuring and painting are separate passes
 * that share the same constants: measure_badges and list_row_height give a row its height, and
 * paint_row later puts the title, label and badges into that height, so a change to one side has
 * to be made on the other. The small rectangle functions say where a row's parts stand, and
 * painting takes its button and header positions from them. Dates are read in one time zone shared
 * by the whole process, which is the system's until set_zone replaces it.
 */
#include "paint.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/workspace/view/task_list/completion_button.h"

#include "tavrik_common/local_time.h"
#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/task_fields/values.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace tavrik_desktop::workspace::view::task_list::paint {

namespace {

// The slot lives inside a function, so it is built on first use and is ready however early a
// caller comes. An empty slot means that no zone has been set or asked for yet.
std::optional<tavrik_common::local_time::Zone>& zone_slot()
{
    static std::optional<tavrik_common::local_time::Zone> zone;
    return zone;
}

// Fills an empty slot with the system zone, once. The reference points into the slot, so a later
// set_zone changes what it refers to; copy the zone if the old value must be kept.
const tavrik_common::local_time::Zone& zone()
{
    auto& slot = zone_slot();
    if (!slot)
        slot = tavrik_common::local_time::Zone::system();
    return *slot;
}

// A badge is 7 + 12 + 4 + 7 = 30 px wide before its text. Both measure_badges and paint_badges add
// these up, so they must stay in step.
constexpr int BADGE_PAD_X = 7;
constexpr int BADGE_ICON = 12;
constexpr int BADGE_ICON_GAP = 4;
constexpr int TITLE_LINE = 20;
constexpr int LABEL_LINE = 16;

// Lines the badges take in `width`, packed in order with 5 px gaps.
int badge_lines(const std::vector<float>& widths, int width)
{
    if (widths.empty())
        return 0;
    int lines = 1;
    float used = 0;
    for (float w : widths) {
        // With a 5 px gap, three badges of 60 px in a width of 130 need 60, then 125, then 190:
        // the third starts a second line. A badge wider than the whole width still takes the line
        // it starts, since only a line already in use can overflow.
        const float need = used == 0 ? w : used + BADGE_GAP + w;
        if (used > 0 && need > float(width)) {
            ++lines;
            used = w;
        } else {
            used = need;
        }
    }
    return lines;
}

// Text too wide for the box is cut with an ellipsis. Flags passed in replace the default alignment
// rather than add to it, while the single-line flag is set in either case. The painter keeps this
// font and pen afterwards, so callers that go on to draw lines must set their pen again.
void draw_text(QPainter& painter, const QRect& box, const QString& text, const QFont& font, const QColor& colour,
    int flags = Qt::AlignVCenter | Qt::AlignLeft)
{
    painter.setFont(font);
    painter.setPen(colour);
    const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, std::max(0, box.width()));
    painter.drawText(box, flags | Qt::TextSingleLine, shown);
}

void draw_icon(QPainter& painter, std::string_view path, const QRect& box, const QColor& colour)
{
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Tinting an icon touches every pixel: each is made once per colour.
    using Key = std::tuple<std::string, int, QRgb, double>;
    // The key holds the width alone, as icons are made square, and the colour with its alpha, so a
    // faded icon is kept apart from the full one. The pixel ratio is in it because the same icon
    // needs other pixels on a screen of another scale.
    static std::map<Key, QPixmap> made;
    const Key key { std::string(path), box.width(), colour.rgba(), ratio };
    auto found = made.find(key);
    if (found == made.end()) {
        // The whole cache is dropped once it holds 257 pixmaps, which bounds its memory without
        // tracking use. The icons still in use are made again as they are next drawn.
        if (made.size() > 256)
            made.clear();
        found = made.emplace(key, icons::icon_pixmap(path, box.width(), colour, ratio)).first;
    }
    painter.drawPixmap(box, found->second);
}

// Multiplies the alpha the colour already has, so a half-transparent colour faded by 0.5 ends at a
// quarter.
QColor faded(QColor colour, double opacity)
{
    colour.setAlphaF(float(colour.alphaF() * opacity));
    return colour;
}

// The badges under a title, wrapped into `box`; gives the height used.
int paint_badges(QPainter& painter, const QRect& box, const std::vector<task_fields::Badge>& badges,
    const Palette& colours, const QFont& base, std::vector<BadgeHit>* hits)
{
    if (badges.empty())
        return 0;
    const QFont font = sized(base, 13);
    const QFontMetrics metrics(font);
    int x = box.left();
    int y = box.top();
    for (const auto& badge : badges) {
        const QString text = qt(badge.text);
        // The same sum and the same cap as in measure_badges: a text of 41.3 px gives 30 + 42 =
        // 72. If the two differed, badges could wrap onto a line the row has no height for.
        const int width = std::min(BADGE_MAX,
            BADGE_PAD_X * 2 + BADGE_ICON + BADGE_ICON_GAP + int(std::ceil(QFontMetricsF(font).horizontalAdvance(text))));
        const int shown_width = std::min(width, box.width());
        // QRect::right() is the last pixel inside, hence the + 1. In a box 130 px wide, a 65 px
        // badge starting at 65 ends exactly at 130 and stays on the line, just as badge_lines
        // counts it. The first badge of a line is never wrapped, however narrow the box.
        if (x > box.left() && x + shown_width > box.right() + 1) {
            x = box.left();
            y += BADGE_HEIGHT + BADGE_GAP;
        }
        const QRect pill(x, y, shown_width, BADGE_HEIGHT);
        // The hit carries the full text, also when the pill shows it cut short. Hits are appended,
        // so clearing the list is up to the caller.
        if (hits)
            hits->push_back({ pill, text });
        QPainterPath shape;
        shape.addRoundedRect(QRectF(pill), 6, 6);
        painter.fillPath(shape, faded(colours.primary, badge.opacity));
        const QRect icon(pill.left() + BADGE_PAD_X, pill.center().y() - BADGE_ICON / 2 + 1, BADGE_ICON, BADGE_ICON);
        draw_icon(painter, badge.icon, icon, colours.foreground);
        const int text_left = icon.right() + 1 + BADGE_ICON_GAP;
        // For a 72 px pill at 0 the text starts at 23 and gets 43 px, one more than its rounded-up
        // 42, which leaves the ellipsis check a pixel of room.
        draw_text(painter, QRect(text_left, pill.top(), pill.right() + 1 - BADGE_PAD_X - text_left + 1, pill.height()),
            text, font, colours.foreground);
        x += shown_width + BADGE_GAP;
    }
    return y + BADGE_HEIGHT - box.top();
}

} // namespace

QFont sized(QFont font, int pixels, int weight)
{
    font.setPixelSize(pixels);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// The colours are given by position, so their order must follow the fields of Palette. Nothing is
// kept between calls: each one reads the theme's kit afresh.
Palette palette()
{
    const auto& c = theme::kit().colours;
    return { theme::to_qcolor(c.background), theme::to_qcolor(c.foreground), theme::to_qcolor(c.muted_foreground),
        theme::to_qcolor(c.border), theme::to_qcolor(c.secondary), theme::to_qcolor(c.primary),
        theme::to_qcolor(c.primary_foreground), theme::to_qcolor(c.list_active) };
}

// Takes effect from the next badge or deadline text made. Widths measured earlier are not touched,
// although a date's text, and so its badge, may differ in the new zone.
void set_zone(const tavrik_common::local_time::Zone& value)
{
    zone_slot() = value;
}

// An FNV-1a hash over the task's due text and, for each property in order, its name, badge flag,
// value text and icon. A task without a due text hashes like one whose due text is empty. The zone
// and the font, on which measure_badges also depends, are not part of the key.
std::uint64_t badge_key(const TaskReference& task)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    const auto mix = [&h](std::string_view text) {
        for (unsigned char c : text)
            h = (h ^ c) * 0x100000001b3ull;
        // Closes each text with a byte that UTF-8 never contains, so that "ab" followed by "c"
        // does not hash like "a" followed by "bc".
        h = (h ^ 0xff) * 0x100000001b3ull;
    };
    mix(task.due.value_or(std::string()));
    for (const auto& field : task.properties) {
        mix(field.name);
        mix(field.show_badge ? "1" : "0");
        mix(task_fields::value_text(field.value));
        mix(task_fields::kind_icon(field.kind));
    }
    return h;
}

// Gives one width per badge, in the order they are painted, as badge_lines packs them in that
// order. The widths are capped at BADGE_MAX but not at the row's width, which is not known here.
std::vector<float> measure_badges(const TaskReference& task, const QFont& base)
{
    std::vector<float> widths;
    const auto badges = task_fields::badges(task, zone());
    if (badges.empty())
        return widths;
    const QFontMetricsF metrics(sized(base, 13));
    for (const auto& badge : badges)
        widths.push_back(std::min<float>(BADGE_MAX,
            float(BADGE_PAD_X * 2 + BADGE_ICON + BADGE_ICON_GAP + std::ceil(metrics.horizontalAdvance(qt(badge.text))))));
    return widths;
}

// The width paint_row leaves for the text of a list row: 12 px, the button, a 12 px gap, then 12
// px free at the right. Cards use a gap of 8, so this does not describe them.
int badge_area_width(int content_width)
{
    return std::max(0, content_width - 12 - BUTTON - 12 - 12);
}

int list_row_height(bool label, const std::vector<float>& badges, int width)
{
    int height = 4 + TITLE_LINE + 4;
    if (label)
        height += 4 + LABEL_LINE;
    // No lines must add nothing: the sum below would otherwise count a gap of minus one.
    if (const int lines = badge_lines(badges, width))
        height += 4 + lines * BADGE_HEIGHT + (lines - 1) * BADGE_GAP;
    return std::max(LIST_ROW_HEIGHT, height + 4);
}

// Cards keep the button at the top, beside the first line of a title that may wrap; the other
// layouts centre it in the row's height. In a table it is also centred across its own cell.
QRect completion_button(const QRect& row, TaskListLayout layout)
{
    switch (layout) {
    case TaskListLayout::Table:
        return { row.left() + (TABLE_BUTTON_CELL - BUTTON) / 2, row.top() + (row.height() - BUTTON) / 2, BUTTON, BUTTON };
    case TaskListLayout::Cards: return { row.left() + 12, row.top() + 12, BUTTON, BUTTON };
    case TaskListLayout::List: break;
    }
    return { row.left() + 12, row.top() + (row.height() - BUTTON) / 2, BUTTON, BUTTON };
}

// The margin above a group is part of the header row's own height, so it is taken off before
// anything in the header is placed.
QRect header_area(const QRect& row)
{
    return row.adjusted(0, GROUP_MARGIN, 0, 0);
}

QRect section_button(const QRect& header)
{
    return { header.right() - BUTTON + 1, header.top() + (header.height() - BUTTON) / 2, BUTTON, BUTTON };
}

// Keeps a fixed 40 px for the count badge, whatever the number. The badge is its text plus 16 px,
// so this holds a number up to 24 px wide.
QRect group_toggle(const QRect& header)
{
    // The count badge and the menu button follow the toggle.
    return header.adjusted(0, 0, -(BUTTON + 8 + 40 + 8), 0);
}

// Starts where the title of a list row starts, so the typed text lines up with the tasks. In a
// very narrow row the width stops at 0 instead of going negative.
QRect quick_add_input(const QRect& row)
{
    const int left = row.left() + 12 + BUTTON + 12;
    return { left, row.top() + (row.height() - 32) / 2, std::max(0, row.right() - 12 - left), 32 };
}

// The tick is two strokes drawn as one line: (1, 7) to (5, 11) over the first 35 % of p, then on
// to (14, 1). At p = 0.175 it ends at (3, 9); at p = 0.675, halfway along the second stroke, at
// (9.5, 6). The second stroke is not capped, so p must not exceed 1.
QPainterPath check_path(QPointF origin, double p)
{
    const double x = origin.x();
    const double y = origin.y();
    QPainterPath path(QPointF(x + 1, y + 7));
    const double first = std::min(p / 0.35, 1.0);
    path.lineTo(x + 1 + 4 * first, y + 7 + 4 * first);
    if (p > 0.35) {
        const double f = (p - 0.35) / 0.65;
        path.lineTo(x + 5 + 9 * f, y + 11 - 10 * f);
    }
    return path;
}

void paint_completion_button(QPainter& painter, const QRectF& box, bool done, double progress, bool hover,
    const Palette& colours)
{
    painter.save();
    // Half a pixel in on each side, so the 1 px outline lies on whole pixels and inside the box.
    const QRectF ring = box.adjusted(0.5, 0.5, -0.5, -0.5);
    if (done) {
        painter.setPen(QPen(colours.primary, 1));
        painter.setBrush(colours.primary);
        painter.drawEllipse(ring);
        QPen pen(colours.primary_foreground, 1.8);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The tick runs from 1 to 14 across, so taking 7.5 off the centre puts it in the middle of
        // the ring.
        painter.drawPath(check_path(box.center() - QPointF(7.5, 7), progress));
    } else {
        painter.setPen(QPen(hover ? colours.primary : colours.muted, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(ring);
    }
    painter.restore();
}

// Every kind but Task is drawn inside the switch and returns there; a task goes on below, where
// the table layout returns early and list and cards share the rest. Only the badges of list rows
// and cards add to badge_hits.
void paint_row(QPainter& painter, const QRect& area, const BoardRow& row, const BoardRows& rows,
    const RowState& state, const Palette& colours, const QFont& base, std::vector<BadgeHit>* badge_hits)
{
    switch (row.kind) {
    case RowKind::GroupHeader: {
        const QRect header = header_area(area);
        const QRect toggle = group_toggle(header);
        draw_icon(painter, row.collapsed ? "icons/chevron-right.svg" : "icons/chevron-down.svg",
            QRect(toggle.left() + 4, toggle.center().y() - 6, 14, 14), colours.muted);
        const QString label = qt(locale::tr(row.group == 0 ? "Do zrobienia" : "Ukończone"));
        draw_text(painter, toggle.adjusted(4 + 14 + 8, 0, 0, 0), label, sized(base, 13, QFont::DemiBold), colours.muted);
        // The count badge, then the section menu's button.
        const QFont count_font = sized(base, 12);
        const QString count = QString::number(row.count);
        const int width = QFontMetrics(count_font).horizontalAdvance(count) + 16;
        const QRect button = section_button(header);
        // Placed from the right, 8 px before the menu button, so a longer number grows to the
        // left.
        const QRect badge(button.left() - 8 - width, header.center().y() - 10, width, 20);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colours.secondary);
        painter.drawRoundedRect(QRectF(badge), 10, 10);
        draw_text(painter, badge, count, count_font, colours.muted, Qt::AlignCenter);
        // Disabled for a section none of whose tasks may be changed.
        const bool enabled = row.group < 2 && !rows.section_tasks[row.group].empty();
        draw_icon(painter, "icons/ellipsis.svg", button.adjusted(6, 6, -6, -6),
            enabled ? colours.muted : faded(colours.muted, 0.45));
        return;
    }
    case RowKind::QuickAdd: {
        draw_icon(painter, "icons/plus.svg", QRect(area.left() + 12 + 5, area.center().y() - 8, 18, 18),
            state.writable ? colours.foreground : colours.muted);
        return;
    }
    case RowKind::TableHeader: {
        painter.fillRect(area, colours.secondary);
        painter.setPen(colours.border);
        painter.drawLine(area.topLeft(), area.topRight());
        painter.drawLine(area.bottomLeft(), area.bottomRight());
        painter.drawLine(area.topLeft(), area.bottomLeft());
        const QFont font = sized(base, 14, QFont::DemiBold);
        // One fixed cell for the deadline plus one per column: two columns make three. The title
        // takes what is left, down to 0. Task rows repeat this sum, and the vertical lines of
        // header and rows meet only while both agree.
        const int fixed = TABLE_CELL * int(1 + rows.columns.size());
        int x = area.left();
        // Each call moves x on by its width, so the order of the calls is the order of the
        // columns.
        const auto cell = [&](int width, const QString& text) {
            const QRect box(x, area.top(), width, area.height());
            if (!text.isEmpty())
                draw_text(painter, box.adjusted(12, 0, -12, 0), text, font, colours.foreground);
            // draw_text has left the text's colour in the pen.
            painter.setPen(colours.border);
            painter.drawLine(box.topRight(), box.bottomRight());
            x += width;
        };
        cell(TABLE_BUTTON_CELL, {});
        cell(std::max(0, area.width() - TABLE_BUTTON_CELL - fixed), qt(locale::tr("Zadanie")));
        cell(TABLE_CELL, qt(locale::tr("Termin")));
        for (const auto& column : rows.columns)
            cell(TABLE_CELL, qt(column.name));
        return;
    }
    case RowKind::EmptyText:
        draw_text(painter, area.adjusted(12, 8, -12, -8), qt(rows.loading ? locale::tr("Wczytywanie…") : locale::tr("Brak zadań do wyświetlenia.")),
            sized(base, 14), colours.muted);
        return;
    case RowKind::SubHeader:
        draw_text(painter, area.adjusted(12, 8, -12, 0), qt(rows.subgroups[row.subgroup]), sized(base, 12),
            colours.muted);
        return;
    case RowKind::Dust: {
        // The inert placeholder: ring (with a check when it was done), the
        // title and the label, faded.
        painter.save();
        const QRect ring(area.left() + 12 + 3, area.center().y() - 11, 22, 22);
        painter.setPen(QPen(colours.muted, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(ring).adjusted(0.5, 0.5, -0.5, -0.5));
        if (row.task->completed)
            draw_icon(painter, "icons/check.svg", ring.adjusted(4, 4, -4, -4), colours.muted);
        draw_text(painter, QRect(ring.right() + 13, area.top(), area.right() - ring.right() - 25, area.height()),
            qt(row.task->title), sized(base, 14, QFont::DemiBold), colours.foreground);
        painter.restore();
        return;
    }
    case RowKind::Task: break;
    }

    // Task and Dust rows must carry a task, as the pointer is followed unchecked; the other kinds
    // do not use it here.
    const TaskReference& task = *row.task;
    const TaskListLayout layout = state.layout;
    const double t = state.ink ? state.ink->ink_time(state.now) : 0.0;
    // While an ink animation runs, its clock decides and not the task: at t = 0 the row still
    // looks open, even if the task is already marked completed.
    const bool shown_done = state.ink ? t > 0 : task.completed;
    painter.save();
    // A held row fades out as its move goes on. The opacity covers everything drawn up to the
    // final restore, the badges included.
    if (row.held && state.ink)
        painter.setOpacity(1.0 - state.ink->move_progress(state.now));

    // The row body.
    if (layout == TaskListLayout::Cards) {
        QPainterPath card;
        card.addRoundedRect(QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(card, state.selected ? colours.selection : colours.background);
        // Only the outline: a brush left by an earlier row would fill the
        // card again over its selection colour.
        painter.strokePath(card, QPen(colours.border, 1));
    } else if (state.selected) {
        QPainterPath body;
        const double radius = layout == TaskListLayout::List ? 6 : 0;
        body.addRoundedRect(QRectF(area), radius, radius);
        painter.fillPath(body, colours.selection);
    }
    if (layout == TaskListLayout::Table) {
        painter.setPen(colours.border);
        painter.drawLine(area.bottomLeft(), area.bottomRight());
        painter.drawLine(area.topLeft(), area.bottomLeft());
        painter.drawLine(QPoint(area.left() + TABLE_BUTTON_CELL - 1, area.top()),
            QPoint(area.left() + TABLE_BUTTON_CELL - 1, area.bottom()));
    }
    if (state.focused) {
        // Set 1 px in, so that the 1.5 px pen, reaching 0.75 px to each side, stays within the
        // row.
        painter.setPen(QPen(colours.primary, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(area).adjusted(1, 1, -1, -1), 6, 6);
    }

    const QRect button = completion_button(area, layout);
    paint_completion_button(painter, QRectF(button), shown_done, task_ink::check_progress(state.ink.has_value(), t),
        state.hover, colours);

    // The title, its strike and what follows it.
    const QColor title_colour = shown_done ? colours.muted : colours.foreground;
    QFont title_font = sized(base, 14, layout == TaskListLayout::Table ? QFont::Normal : QFont::DemiBold);
    // During the animation the strike is drawn separately as a growing line; a struck-out font
    // would show it at full length from the start.
    if (task.completed && !state.ink)
        title_font.setStrikeOut(true);
    const QString title = qt(task.title);
    const QFontMetrics title_metrics(title_font);

    if (layout == TaskListLayout::Table) {
        const int fixed = TABLE_CELL * int(1 + rows.columns.size());
        const QRect title_cell(area.left() + TABLE_BUTTON_CELL, area.top(),
            std::max(0, area.width() - TABLE_BUTTON_CELL - fixed), area.height());
        const QRect text_box = title_cell.adjusted(12, 0, -12, 0);
        draw_text(painter, text_box, title, title_font, title_colour);
        if (state.ink) {
            // The strike follows the visible text: a 200 px title in a 150 px box is struck to 75
            // px at half way.
            const int width = std::min(text_box.width(), title_metrics.horizontalAdvance(title));
            painter.fillRect(QRectF(text_box.left(), text_box.center().y(), width * task_ink::strike_fraction(t), 1),
                colours.muted);
        }
        painter.setPen(colours.border);
        painter.drawLine(title_cell.topRight(), title_cell.bottomRight());
        int x = title_cell.right() + 1;
        const QFont cell_font = sized(base, 14);
        const auto cell = [&](const QString& text) {
            const QRect box(x, area.top(), TABLE_CELL, area.height());
            draw_text(painter, box.adjusted(12, 0, -12, 0), text, cell_font, colours.foreground);
            painter.setPen(colours.border);
            painter.drawLine(box.topRight(), box.bottomRight());
            x += TABLE_CELL;
        };
        const auto deadline = task_fields::task_deadline_label(task.due, zone());
        cell(deadline ? qt(*deadline) : QString());
        // A column shows the first property with its id. When there is none, or it has no value,
        // the empty cell is still drawn, because skipping it would shift the later columns to the
        // left.
        for (const auto& column : rows.columns) {
            QString text;
            for (const auto& field : task.properties)
                if (field.id == column.id) {
                    if (auto value = task_fields::task_field_value(field))
                        text = qt(*value);
                    break;
                }
            cell(text);
        }
        // Pairs with the save made before the row body, which this early return would otherwise
        // leave open.
        painter.restore();
        return;
    }

    const bool cards = layout == TaskListLayout::Cards;
    const int left = button.right() + 1 + (cards ? 8 : 12);
    const int right = area.right() - 12;
    const int width = std::max(0, right - left + 1);
    // List rows centre their column; cards start at the top.
    int content_height = TITLE_LINE;
    if (!row.label.empty())
        content_height += 4 + LABEL_LINE;
    const auto badges = task_fields::badges(task, zone());
    const auto badge_count = badges.size();
    int y = cards ? area.top() + 12 + 4 : area.top() + (area.height() - content_height) / 2;
    // With badges the content fills the height list_row_height gave the row, so it starts at a
    // fixed 8 px: title at 8 to 28, then the label if there is one, then the badges. Without
    // badges the title and label are centred instead.
    if (!cards && badge_count > 0)
        y = area.top() + 8;
    QRect title_box(left, y, width, TITLE_LINE);
    int title_width = std::min(width, title_metrics.horizontalAdvance(title));
    if (cards) {
        // Wrapped, at most three lines (60 px).
        QTextLayout text(title, title_font);
        text.beginLayout();
        qreal used = 0;
        for (int lines = 0; lines < 3; ++lines) {
            QTextLine line = text.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            line.setPosition(QPointF(0, used));
            used += TITLE_LINE;
        }
        text.endLayout();
        // The label and badges are placed from the bottom of this box, so a title of two lines
        // moves them down by 20 px.
        title_box.setHeight(int(used));
        painter.save();
        painter.setClipRect(QRect(left, y, width, 3 * TITLE_LINE));
        painter.setPen(title_colour);
        // Centres the font in its 20 px line: a font 16 px high starts 2 px lower.
        text.draw(&painter, QPointF(left, y + (TITLE_LINE - title_metrics.height()) / 2.0));
        painter.restore();
        title_width = std::min(width, int(text.lineCount() > 1 ? width : title_metrics.horizontalAdvance(title)));
    } else {
        draw_text(painter, title_box, title, title_font, title_colour);
    }
    // The line crosses the middle of the first title line only. On a card whose title wraps it
    // runs the full width, as that line is taken to be full.
    if (state.ink)
        painter.fillRect(QRectF(left, title_box.top() + TITLE_LINE / 2.0, title_width * task_ink::strike_fraction(t), 1),
            colours.muted);
    y = title_box.bottom() + 1;
    if (!row.label.empty()) {
        draw_text(painter, QRect(left, y + 4, width, LABEL_LINE), qt(row.label), sized(base, 12), colours.muted);
        y += 4 + LABEL_LINE;
    }
    if (badge_count > 0) {
        painter.save();
        // paint_badges wraps without regard to the height of its box, so the clip is what keeps
        // extra lines inside the row. The save and restore around it end the clip with the badges.
        painter.setClipRect(area);
        paint_badges(painter, QRect(left, y + 4, width, area.bottom() - y), badges, colours, base, badge_hits);
        painter.restore();
    }
    painter.restore();
}

} // namespace tavrik_desktop::workspace::view::task_list::paint

namespace tavrik_desktop::workspace::view::task_list {

// The same button for callers that hold no Palette: the theme's colours are read on each call.
void paint_completion_button(QPainter& painter, const QRectF& box, bool done, double progress, bool hover)
{
    paint::paint_completion_button(painter, box, done, progress, hover, paint::palette());
}

} // namespace tavrik_desktop::workspace::view::task_list
