// The calendar section: the month grid, one widget that paints its 42
// square cells and hit-tests them itself, beside the selected day's agenda.
#include "tavrik_desktop/workspace/view/navigation/navigation_view.h"

#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/theme/style_sheet.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/navigation/calendar.h"
#include "tavrik_desktop/workspace/view/navigation/rules.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "widgets.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

#include <array>
#include <cmath>

namespace tavrik_desktop::workspace::view::navigation {

namespace {

using detail::colour;
using detail::sized;

// The agenda's margins and CalendarPane::place() both use this, so the month heading and the
// agenda heading start at the same distance from the top.
constexpr int PANE_PADDING = 24;
constexpr double CELL_PADDING_X = 4;
constexpr double CELL_PADDING_Y = 2;
constexpr double CELL_HEADER = 18;
// capacity_of() in rules.cpp divides by the same 16 (it multiplies by 0.0625). The two must change
// together, or the number of lines handed to a cell no longer matches what paintEvent() can stack
// in it.
constexpr double LINE_HEIGHT = 16;

// The six weeks of the shown month.
class MonthGrid final : public QWidget {
public:
    explicit MonthGrid(Workspace& workspace) : m_workspace(workspace)
    {
        setObjectName(QStringLiteral("calendar-grid"));
        setFocusPolicy(Qt::StrongFocus);
        // Without tracking, move events come only while a button is held, and the hover fill in
        // mouseMoveEvent() would not follow the pointer.
        setMouseTracking(true);
        setCursor(Qt::PointingHandCursor);
        detail::on_theme(this, [this] { update(); });
    }

    // Takes over the cells of one refresh. The start date is stored first because index_of()
    // counts from it. The keyboard focus goes to the selected cell unless the arrow keys have
    // moved it since the last selection, so a refresh in the background does not pull it away from
    // the user.
    void show_month(QDate start, std::vector<DayCell> cells)
    {
        m_start = start;
        m_cells = std::move(cells);
        if (!m_focus_moved)
            for (const DayCell& cell : m_cells)
                if (cell.selected)
                    m_focus = index_of(cell.date);
        update();
    }

    const std::vector<DayCell>& cells() const { return m_cells; }

    double side() const { return width() / 7.0; }

    // Cells are numbered row by row from 0 and are as high as they are wide. At a width of 700 the
    // side is 100, and index 9 gives column 2, row 1: the square at (200, 100).
    QRectF cell_rect(int index) const
    {
        const double s = side();
        return { (index % 7) * s, (index / 7) * s, s, s };
    }

    // The inverse of cell_rect(): at side 100 the point (250, 120) gives column 2, row 1, index 9.
    // Negative coordinates are refused before the division because the cast truncates towards zero
    // and would put -0.3 in column 0. The first test also keeps a grid without width from dividing
    // by zero.
    std::optional<int> cell_at(QPointF point) const
    {
        const double s = side();
        if (s <= 0 || point.x() < 0 || point.y() < 0)
            return std::nullopt;
        const int column = static_cast<int>(point.x() / s);
        const int row = static_cast<int>(point.y() / s);
        if (column > 6 || row > 5)
            return std::nullopt;
        return row * 7 + column;
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // The cell side depends on the width alone, so a resize is the moment when the number of
        // lines that fit can change.
        report_size();
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const auto& c = theme::kit().colours;
        const QColor border = theme::to_qcolor(c.border);
        const QColor link = theme::to_qcolor(c.link);
        const QColor muted = theme::to_qcolor(c.muted_foreground);
        const QColor foreground = theme::to_qcolor(c.foreground);
        const QFont number_font = sized(font(), 14);
        const QFont today_font = sized(font(), 14, QFont::Bold);
        const QFont badge_font = sized(font(), 10);
        const QFont line_font = sized(font(), 12);
        QFont done_font = line_font;
        done_font.setStrikeOut(true);
        const QFont overflow_font = sized(font(), 11);

        for (const DayCell& cell : m_cells) {
            // The position comes from the date and not from the place in m_cells, because
            // month_cells() leaves out invalid dates and the two could then differ.
            const int index = index_of(cell.date);
            const QRectF box = cell_rect(index);
            // The focused cell is filled like the selected one, but only while the grid has
            // keyboard focus. Either state wins over hovering.
            if (cell.selected || (hasFocus() && index == m_focus))
                painter.fillRect(box, theme::to_qcolor(c.list_active));
            else if (index == m_hovered)
                painter.fillRect(box, theme::to_qcolor(c.list_hover));
            const QRectF content = box.adjusted(CELL_PADDING_X, CELL_PADDING_Y, -CELL_PADDING_X - 1,
                -CELL_PADDING_Y - 1);
            painter.save();
            // The last pixel column and row of the cell stay free for the grid lines drawn after
            // the loop. The save and restore around the cell drop the clip again; otherwise those
            // lines would be cut to the last cell.
            painter.setClipRect(box.adjusted(0, 0, -1, -1));
            const QRectF header(content.left(), content.top(), content.width(), CELL_HEADER);
            painter.setFont(cell.today ? today_font : number_font);
            painter.setPen(cell.muted ? muted : cell.today ? link : foreground);
            painter.drawText(header, Qt::AlignLeft | Qt::AlignVCenter, QString::number(cell.number));
            if (cell.badge) {
                painter.setFont(badge_font);
                painter.setPen(muted);
                painter.drawText(header, Qt::AlignRight | Qt::AlignVCenter, *cell.badge);
            }
            const QRectF area(content.left(), header.bottom(), content.width(), content.bottom() - header.bottom());
            // Intersecting keeps the cell's own clip and adds the area below the header, so a line
            // that does not fit entirely is cut at the bottom instead of running into the next
            // cell.
            painter.setClipRect(area, Qt::IntersectClip);
            double top = area.top();
            for (const CellLine& line : cell.lines) {
                painter.setFont(line.completed ? done_font : line_font);
                painter.setPen(line.completed ? muted : link);
                painter.drawText(QRectF(area.left(), top, area.width(), LINE_HEIGHT),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line.title);
                top += LINE_HEIGHT;
            }
            if (cell.overflow) {
                painter.setFont(overflow_font);
                painter.setPen(muted);
                // The task titles arrive already shortened by CalendarView::refresh(), but this
                // text does not, and it has its own font size, so it is shortened here.
                const QString text
                    = QFontMetricsF(overflow_font).elidedText(*cell.overflow, Qt::ElideRight, area.width());
                painter.drawText(QRectF(area.left(), top, area.width(), LINE_HEIGHT),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
            }
            painter.restore();
        }

        // The grid's top and left edges, then each cell's right and bottom.
        painter.setPen(QPen(border, 1));
        const double s = side();
        painter.drawLine(QPointF(0.5, 0.5), QPointF(7 * s - 0.5, 0.5));
        painter.drawLine(QPointF(0.5, 0.5), QPointF(0.5, 6 * s - 0.5));
        for (int k = 1; k <= 7; ++k) {
            // Half a pixel off the rounded edge puts the one-pixel pen on a pixel's centre, which
            // keeps the line sharp. With a side of 100.3 the first line lies at 99.5, in the last
            // pixel column of cell 0, which the cell's clip left free.
            const double x = std::round(k * s) - 0.5;
            painter.drawLine(QPointF(x, 0), QPointF(x, 6 * s));
        }
        for (int k = 1; k <= 6; ++k) {
            const double y = std::round(k * s) - 0.5;
            painter.drawLine(QPointF(0, y), QPointF(7 * s, y));
        }
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        // -1 stands for no cell, which no index equals. Comparing before update() avoids a full
        // repaint for each movement inside one cell.
        const int hovered = cell_at(event->position()).value_or(-1);
        if (hovered != m_hovered) {
            m_hovered = hovered;
            update();
        }
    }

    void leaveEvent(QEvent*) override
    {
        m_hovered = -1;
        update();
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        if (auto index = cell_at(event->position())) {
            m_focus = *index;
            select(*index);
        }
    }

    // Arrows move only the focus; the workspace learns of a day when Enter or Space selects it.
    // Left and Right run on across weeks, from index 7 to 6 for example. The clamp holds the ends:
    // Down from 40 gives 47 and lands on 41, Up from 3 gives -4 and lands on 0. The shown month
    // does not change here.
    void keyPressEvent(QKeyEvent* event) override
    {
        int step = 0;
        switch (event->key()) {
        case Qt::Key_Left: step = -1; break;
        case Qt::Key_Right: step = 1; break;
        case Qt::Key_Up: step = -7; break;
        case Qt::Key_Down: step = 7; break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space: select(m_focus); return;
        default: QWidget::keyPressEvent(event); return;
        }
        m_focus = std::clamp(m_focus + step, 0, GRID_CELLS - 1);
        m_focus_moved = true;
        update();
    }

    void focusInEvent(QFocusEvent* event) override
    {
        QWidget::focusInEvent(event);
        // The fill of the focused cell depends on hasFocus(), so gaining or losing focus needs a
        // repaint.
        update();
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QWidget::focusOutEvent(event);
        update();
    }

private:
    // Days from cell 0 to the date; it lies in 0 to 41 only for dates of the shown six weeks.
    int index_of(QDate date) const { return static_cast<int>(m_start.daysTo(date)); }

    void select(int index)
    {
        // The date is invalid when no month has been shown yet or the sum leaves the range of
        // QDate; then nothing is selected.
        const QDate date = m_start.addDays(index);
        if (!date.isValid())
            return;
        // The choice ends the user's own focus movement, so the next show_month() lets the focus
        // follow the selected cell again.
        m_focus_moved = false;
        tavrik_desktop::workspace::navigation::select_calendar_day(m_workspace, date);
    }

    // Cell 0's task area: what fits there goes to the workspace after this
    // refresh, and only when it changed, so the layout settles at once.
    void report_size()
    {
        const double s = side();
        // The square less the vertical padding and the day number's row. A side of 100 leaves 100
        // - 4 - 18 = 78, room for 4 lines of 16, and a text width of 100 - 8 = 92.
        const double height = s - 2 * CELL_PADDING_Y - CELL_HEADER;
        const std::size_t capacity = capacity_of(height);
        const float width = static_cast<float>(std::max(0.0, s - 2 * CELL_PADDING_X));
        const std::pair<std::size_t, float> measured { capacity, width };
        // Nothing is sent when the workspace already holds these values or the same ones are
        // waiting. The measured values feed CalendarView::refresh(), so sending unchanged ones
        // would only cause work.
        if (measured == std::pair(m_workspace.calendar.capacity, m_workspace.calendar.cell_width)
            || m_pending == measured)
            return;
        m_pending = measured;
        // The call runs later, when the grid or the workspace may be gone; each is checked on its
        // own before use.
        QPointer<Workspace> weak(&m_workspace);
        QPointer<MonthGrid> self(this);
        detail::defer(m_workspace, [weak, self, measured] {
            // Cleared before the workspace is told, so the same size can be queued again if it is
            // measured later.
            if (self)
                self->m_pending.reset();
            if (!weak)
                return;
            tavrik_desktop::workspace::navigation::measure_calendar_cell(*weak, measured.first, measured.second);
        });
    }

    Workspace& m_workspace;
    QDate m_start;
    std::vector<DayCell> m_cells;
    // The measurement queued by report_size() and not yet delivered.
    std::optional<std::pair<std::size_t, float>> m_pending;
    int m_hovered = -1;
    // The cell index that Enter and Space select, kept within 0 to 41.
    int m_focus = 0;
    // Set by the arrow keys and cleared by select(); while it is set, show_month() leaves m_focus
    // alone.
    bool m_focus_moved = false;
};

// One task of the agenda: the row ("agenda-…") inside the element that
// carries its menu ("agenda-menu-…"). Made once and shown again with
// another task: making, showing and dropping a day's rows took most of a
// day's or a month's step.
class AgendaRowView final : public QWidget {
public:
    AgendaRowView()
    {
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        m_row = new QWidget;
        // Mouse events pass through the inner row to this widget, which handles the click, the
        // hover and the context menu for the whole area.
        m_row->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* line = new QHBoxLayout(m_row);
        line->setContentsMargins(8, 8, 8, 8);
        line->setSpacing(8);
        auto* glyph = new QLabel;
        glyph->setFixedSize(15, 15);
        // The glyph is a pixmap with its colour drawn in, so it has to be made again when the
        // theme changes.
        detail::on_theme(glyph, [glyph] {
            glyph->setPixmap(icons::icon_pixmap("icons/calendar.svg", 15, colour(&theme::Colours::link),
                glyph->devicePixelRatioF()));
        });
        line->addWidget(glyph, 0, Qt::AlignTop);
        m_title = detail::text_label({}, 14);
        m_title->setObjectName(QStringLiteral("agenda-title"));
        m_title->setWordWrap(true);
        m_title->setMinimumWidth(0);
        // With an ignored width hint and no minimum width, a long title wraps within the column
        // instead of widening it.
        m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        line->addWidget(m_title, 1);
        outer->addWidget(m_row);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
    }

    // Shows `row`, whose click opens and whose context menu asks for menu.
    void show_row(const AgendaRow& row, std::function<void()> open, std::function<void(QPoint)> menu)
    {
        setObjectName(row.menu_id);
        m_row->setObjectName(row.id);
        m_title->setText(row.title);
        // The widget may have shown a completed task before, so the strike-out has to be set in
        // both directions. The font is replaced only when the state differs, which spares a new
        // layout of the text.
        if (m_title->font().strikeOut() != row.completed) {
            QFont font = m_title->font();
            font.setStrikeOut(row.completed);
            m_title->setFont(font);
        }
        m_open = std::move(open);
        m_menu = std::move(menu);
    }

    // Kept for a later day: nothing of the task it showed stays on it.
    void set_unused()
    {
        hide();
        // The object names are the ids of the task shown before. Clearing them keeps a search by
        // id from finding a hidden row.
        setObjectName(QString());
        m_row->setObjectName(QString());
        // Functions that do nothing, not empty ones: the event handlers call them without a check,
        // and calling an empty std::function throws. Replacing them also releases the task the old
        // ones had captured.
        m_open = [] {};
        m_menu = [](QPoint) {};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const bool focused = hasFocus();
        if (!focused && !underMouse())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Focus takes precedence over the pointer; a row with neither paints no background and
        // lets the agenda's show through.
        painter.setBrush(colour(focused ? &theme::Colours::list_active : &theme::Colours::list_hover));
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Opening on release inside the row lets the user cancel a click by dragging off it.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_open();
    }
    void contextMenuEvent(QContextMenuEvent* event) override { m_menu(event->globalPos()); }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            m_open();
        else
            QWidget::keyPressEvent(event);
    }

private:
    QWidget* m_row;
    QLabel* m_title;
    std::function<void()> m_open = [] {};
    std::function<void(QPoint)> m_menu = [](QPoint) {};
};

// The selected day's tasks, right of the grid.
class Agenda final : public QScrollArea {
public:
    Agenda(Workspace& workspace, QWidget& window, const NavigationServices& services)
        : m_workspace(workspace), m_window(&window), m_services(services)
    {
        setObjectName(QStringLiteral("calendar-agenda"));
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFrameShape(QFrame::NoFrame);
        auto* content = new QWidget;
        content->setObjectName(QStringLiteral("calendar-agenda-content"));
        m_column = new QVBoxLayout(content);
        m_column->setContentsMargins(PANE_PADDING, PANE_PADDING, PANE_PADDING, PANE_PADDING);
        m_column->setSpacing(0);
        m_heading = detail::text_label({}, 18, QFont::DemiBold);
        m_heading->setObjectName(QStringLiteral("agenda-heading"));
        m_column->addWidget(m_heading);
        m_column->addSpacing(16);
        // A layout of its own for the rows, so that rows added later stay between the heading and
        // the label for an empty day. The stretch at the end keeps all of it at the top.
        m_rows = new QVBoxLayout;
        m_rows->setSpacing(0);
        m_column->addLayout(m_rows);
        m_empty = detail::text_label(qt(locale::tr("Brak zadań na ten dzień.")), 14);
        m_empty->setObjectName(QStringLiteral("agenda-empty"));
        m_empty->setWordWrap(true);
        detail::tint(m_empty, &theme::Colours::muted_foreground);
        m_column->addWidget(m_empty);
        m_column->addStretch(1);
        setWidget(content);
        detail::on_theme(this, [this] {
            const auto& c = theme::kit().colours;
            using theme::style::css_colour;
            setStyleSheet(QStringLiteral("QScrollArea#calendar-agenda { background: %1; border: none;"
                                         " border-left: 1px solid %2; }"
                                         " QWidget#calendar-agenda-content { background: %1; }")
                    .arg(css_colour(c.sidebar), css_colour(c.border))
                + detail::scroll_bar_css(QStringLiteral("QScrollArea#calendar-agenda")));
        });
    }

    void show_day(QDate day, std::vector<AgendaRow> rows)
    {
        // The heading and the empty label are set before the comparison, because two days can have
        // the same rows, most plainly two days without tasks, and still need a different heading.
        m_heading->setText(agenda_heading(day));
        m_empty->setVisible(rows.empty());
        if (same(rows))
            return;
        m_shown.clear();
        // A row shown in a shown column lays the column out at once: it is
        // laid out once, after the rows are set.
        m_column->setEnabled(false);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            AgendaRow& row = rows[i];
            m_shown.push_back({ row.id, row.title, row.completed });
            QPointer<Workspace> weak(&m_workspace);
            // The callbacks run long after `rows` is gone, so each holds its own copy of the task.
            // The workspace is held weakly and checked at the click.
            auto open = [this, weak, task = row.task] {
                if (!weak)
                    return;
                // A handler supplied by the services takes the place of the navigation's own
                // day_task().
                if (m_services.day_task)
                    m_services.day_task(*weak, task);
                else
                    tavrik_desktop::workspace::navigation::day_task(*weak, task);
            };
            auto menu = [this, weak, task = row.task](QPoint global) {
                if (weak && m_window)
                    weak->ports().open_task_menu(*weak, *m_window, task, false, global);
            };
            // A new row shows with its column, as a widget added to a layout.
            if (i == m_views.size()) {
                // The pool only grows. After a day with 5 tasks, a day with 3 reuses views 0 to 2
                // and hides 3 and 4; a day with 6 then shows those two again and makes one more.
                m_views.push_back(new AgendaRowView);
                m_rows->addWidget(m_views.back());
            } else if (m_views[i]->isHidden()) {
                m_views[i]->show();
            }
            m_views[i]->show_row(row, std::move(open), std::move(menu));
        }
        for (std::size_t i = rows.size(); i < m_views.size(); ++i)
            m_views[i]->set_unused();
        // The layout is switched on again before invalidate(), which discards the sizes cached for
        // the previous rows, so one layout pass covers all the changes above.
        m_column->setEnabled(true);
        m_column->invalidate();
    }

private:
    // What a row displays, with its id: the values by which same() decides whether the rows have
    // to be set again.
    struct Shown {
        QString id;
        QString title;
        bool completed;
        friend bool operator==(const Shown&, const Shown&) = default;
    };

    bool same(const std::vector<AgendaRow>& rows) const
    {
        // Equal sizes are what makes indexing m_shown in the loop valid. Order counts too: the
        // same tasks in another order are a difference.
        if (rows.size() != m_shown.size())
            return false;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (!(m_shown[i] == Shown { rows[i].id, rows[i].title, rows[i].completed }))
                return false;
        return true;
    }

    Workspace& m_workspace;
    QPointer<QWidget> m_window;
    // Refers to the copy held by CalendarView and is read when a row is clicked, not when it is
    // set up.
    const NavigationServices& m_services;
    QVBoxLayout* m_column;
    QLabel* m_heading;
    QVBoxLayout* m_rows;
    QLabel* m_empty;
    std::vector<Shown> m_shown;
    // The row widgets, in the order of m_rows; those past m_shown are hidden.
    std::vector<AgendaRowView*> m_views;
};

// The left pane: heading and buttons, weekdays, grid, in a column centred
// and no wider than the viewport's height allows.
class CalendarPane final : public QWidget {
public:
    CalendarPane(Workspace& workspace, QWidget& window) : m_window(&window)
    {
        setObjectName(QStringLiteral("calendar-pane"));
        setMinimumWidth(0);
        m_heading = detail::text_label({}, 28, QFont::Bold);
        m_heading->setObjectName(QStringLiteral("calendar-heading"));
        // The children sit in no layout that would adopt them, so each is given its parent by hand
        // and gets its position from place().
        m_heading->setParent(this);
        namespace button = components::button;
        m_previous = button::icon("previous-month", "chevron-left", locale::tr("Poprzedni miesiąc"), false, this);
        m_today = button::secondary("today", locale::tr("Dzisiaj"), false, this);
        m_next = button::icon("next-month", "chevron-right", locale::tr("Następny miesiąc"), false, this);
        QPointer<Workspace> weak(&workspace);
        connect(m_previous, &QPushButton::clicked, this, [weak] {
            if (weak)
                tavrik_desktop::workspace::navigation::change_month(*weak, false);
        });
        connect(m_today, &QPushButton::clicked, this, [weak] {
            if (weak)
                tavrik_desktop::workspace::navigation::calendar_today(*weak);
        });
        connect(m_next, &QPushButton::clicked, this, [weak] {
            if (weak)
                tavrik_desktop::workspace::navigation::change_month(*weak, true);
        });
        const auto weekdays = weekday_labels();
        for (std::size_t d = 0; d < 7; ++d) {
            m_weekdays[d] = detail::text_label(weekdays[d], 14);
            m_weekdays[d]->setObjectName(QStringLiteral("calendar-weekday-%1").arg(d));
            m_weekdays[d]->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            m_weekdays[d]->setParent(this);
            detail::tint(m_weekdays[d], &theme::Colours::muted_foreground);
        }
        m_grid = new MonthGrid(workspace);
        m_grid->setParent(this);
    }

    MonthGrid* grid() const { return m_grid; }
    void set_heading(const QString& text) { m_heading->setText(text); }
    // place() reads the window's height, which is not this widget's own size, so
    // CalendarView::refresh() needs a way to place the children without a resize of the pane.
    void lay_out() { place(); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        place();
    }

private:
    void place()
    {
        // The window's height limits the column so that six square rows fit. With a window 808
        // high and a pane 900 wide, the inner width is 852 and the column 700, which starts at 24
        // + 76 = 100. The cells then have a side of 100 and the grid is 600 high.
        const double viewport = m_window ? m_window->height() : height();
        const int inner = std::max(0, width() - 2 * PANE_PADDING);
        const int column = std::min(inner, static_cast<int>(calendar_column_width(viewport)));
        const int left = PANE_PADDING + (inner - column) / 2;
        int top = PANE_PADDING;
        const int header = 40;
        const int buttons_width = m_previous->sizeHint().width() + m_today->sizeHint().width()
            + m_next->sizeHint().width() + 2 * 4;
        // The three buttons end at the column's right edge with gaps of 4 between them. The
        // heading gets what is left, less 8, and shrinks to nothing before it overlaps them.
        int x = left + column - buttons_width;
        for (QPushButton* b : { m_previous, m_today, m_next }) {
            const QSize size = b->sizeHint();
            b->setGeometry(x, top + (header - size.height()) / 2, size.width(), size.height());
            x += size.width() + 4;
        }
        m_heading->setGeometry(left, top, std::max(0, column - buttons_width - 8), header);
        top += header + 16;
        const double side = column / 7.0;
        // Each label's left edge is rounded from d * side and not summed from rounded widths, so
        // the error does not grow and the labels stay above their columns.
        for (int d = 0; d < 7; ++d)
            m_weekdays[static_cast<std::size_t>(d)]->setGeometry(
                left + static_cast<int>(std::round(d * side)), top, static_cast<int>(std::round(side)), 28);
        top += 28;
        // The height is rounded up so that the bottom line is not cut off: a column of 500 gives 6
        // * 71.43 = 428.57, and the grid becomes 429 high. A changed size reaches
        // MonthGrid::resizeEvent(), which measures the cells again.
        m_grid->setGeometry(left, top, column, static_cast<int>(std::ceil(6 * side)));
    }

    QPointer<QWidget> m_window;
    QLabel* m_heading;
    QPushButton* m_previous;
    QPushButton* m_today;
    QPushButton* m_next;
    std::array<QLabel*, 7> m_weekdays {};
    MonthGrid* m_grid;
};

// Joins the two panes and turns workspace state into what they show. refresh() reads the month,
// the day and the cell measurements from the workspace, and the grid reports new measurements back
// after a resize, which then decide how many lines a later refresh puts in each cell.
class CalendarView final : public QWidget, public detail::Refreshable {
public:
    CalendarView(Workspace& workspace, QWidget& window, NavigationServices services)
        : m_workspace(workspace), m_services(std::move(services))
    {
        setObjectName(QStringLiteral("calendar"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        m_pane = new CalendarPane(workspace, window);
        row->addWidget(m_pane, 1);
        m_agenda = new Agenda(workspace, window, m_services);
        row->addWidget(m_agenda);
        // A first value from the width before any layout; resizeEvent() replaces it once the view
        // has its real size.
        m_agenda->setFixedWidth(static_cast<int>(agenda_width(width())));
        // Comes last because it writes to both the pane and the agenda.
        refresh();
    }

    MonthGrid* grid() const { return m_pane->grid(); }

    void refresh() override
    {
        Workspace& w = m_workspace;
        const QDate today = w.ports().today();
        // Without a valid month or day in the workspace, the view falls back to today's month,
        // from its first day, and to today.
        const QDate month = w.calendar.month.isValid() ? w.calendar.month : QDate(today.year(), today.month(), 1);
        const QDate selected = w.calendar.day.isValid() ? w.calendar.day : today;
        // month_cells() computes the same start for itself. Both must agree, since the grid
        // derives each cell's index from this date.
        const QDate start = grid_start(month);
        // The days of the deadlines come from an index built off this
        // thread; only the days shown are looked up here.
        const auto* index = tavrik_desktop::workspace::navigation::calendar_day_index(w);
        const Shown shown { month, selected, today, w.calendar.capacity, w.calendar.cell_width };
        // While a changed list is indexed, what is on screen stays unless
        // the month, the day or the cells changed: then they show at once,
        // their tasks when the index comes.
        if (!index && m_shown && *m_shown == shown)
            return;
        m_shown = shown;
        // The map points into w.tasks and is used only within this call; the cells and agenda rows
        // take the texts they need from it. Without an index it is empty, so the days appear with
        // their numbers and no tasks.
        const CalendarDayMap days = index ? day_map(w.tasks, *index, start, selected) : CalendarDayMap();
        std::vector<DayCell> cells = month_cells(month, today, selected, days, w.calendar.capacity);
        // One measure per refresh, in the window's font at 12 px.
        const QFontMetricsF metrics(sized(font(), 12));
        const double width = w.calendar.cell_width;
        for (DayCell& cell : cells)
            for (CellLine& line : cell.lines) {
                // Done once here so that repaints draw finished titles. The size of 12 has to
                // match the line font in MonthGrid::paintEvent(), or the titles would be cut at
                // the wrong place.
                line.title = metrics.elidedText(line.title, Qt::ElideRight, width);
            }
        m_pane->set_heading(month_heading(month));
        m_pane->lay_out();
        grid()->show_month(start, std::move(cells));
        m_agenda->show_day(selected, agenda_rows(days, selected));
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        m_agenda->setFixedWidth(static_cast<int>(agenda_width(width())));
    }

private:
    // Everything apart from the tasks that decides what is on screen, kept so refresh() can tell
    // whether waiting for the index would leave a stale month, day or cell size.
    struct Shown {
        QDate month;
        QDate selected;
        QDate today;
        std::size_t capacity = 0;
        float cell_width = 0.0f;
        friend bool operator==(const Shown&, const Shown&) = default;
    };

    Workspace& m_workspace;
    // Declared and filled before the agenda is made, because the agenda keeps a reference to it.
    NavigationServices m_services;
    std::optional<Shown> m_shown;
    CalendarPane* m_pane;
    Agenda* m_agenda;
};

// Accepts the calendar view itself or a widget that contains one, and null, which gives null. In
// the second case the object name set in MonthGrid's constructor identifies the grid, so the two
// strings must stay equal.
MonthGrid* grid_of(QWidget* view)
{
    if (auto* calendar = dynamic_cast<CalendarView*>(view))
        return calendar->grid();
    return view ? view->findChild<MonthGrid*>(QStringLiteral("calendar-grid")) : nullptr;
}

} // namespace

// The view is made without a parent, so the caller has to place it in a widget or delete it.
QWidget* calendar_view(Workspace& workspace, QWidget& window, NavigationServices services)
{
    return new CalendarView(workspace, window, std::move(services));
}

// A copy of the cells last shown, with titles already shortened to the cell's width; empty when
// the view holds no grid.
std::vector<DayCell> calendar_cells(QWidget* view)
{
    MonthGrid* grid = grid_of(view);
    return grid ? grid->cells() : std::vector<DayCell>();
}

// The rectangle is in the grid's own coordinates, not the view's. An index outside 0 to 41 gives
// nothing.
std::optional<QRectF> calendar_cell_rect(QWidget* view, int index)
{
    MonthGrid* grid = grid_of(view);
    if (!grid || index < 0 || index >= GRID_CELLS)
        return std::nullopt;
    return grid->cell_rect(index);
}

// Expects the point in the grid's coordinates, like the rectangles of calendar_cell_rect().
std::optional<int> calendar_cell_at(QWidget* view, QPointF point)
{
    MonthGrid* grid = grid_of(view);
    return grid ? grid->cell_at(point) : std::nullopt;
}

} // namespace tavrik_desktop::workspace::view::navigation
