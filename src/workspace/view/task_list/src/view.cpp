// The board's view: rows laid out from a running sum of their heights (cards
// in a wrapping grid per sub-group), only the visible ones painted, hits
// found by arithmetic.
#include "tavrik_desktop/workspace/view/task_list/board.h"

#include "paint.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_paper_dust/painter.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>

namespace tavrik_desktop::workspace::view::task_list {

// Draws the task board as one scrolled surface and turns mouse and key input on it into callbacks.
// relayout is the centre: it writes one rectangle per model row into m_rects, in content
// coordinates, and painting, hit testing and scrolling all read those, adding or taking off the
// scroll offsets to get to the viewport. So m_rects must be rebuilt whenever the model, layout,
// width or font changes, and whenever a fading row shrinks. A left press is only remembered and
// acts on release, through m_actions. Measured badge widths, row heights and whole placements are
// kept, so that showing an unchanged list again costs little.
BoardView::BoardView(QWidget* parent) : QAbstractItemView(parent)
{
    setObjectName(QStringLiteral("board"));
    setFrameShape(QFrame::NoFrame);
    // Qt's own selection stays off. The chosen task is m_selected, a key of root and id that
    // paintEvent compares with each row, so it does not depend on row numbers.
    setSelectionMode(NoSelection);
    setEditTriggers(NoEditTriggers);
    setVerticalScrollMode(ScrollPerPixel);
    setHorizontalScrollMode(ScrollPerPixel);
    // Without tracking, moves would arrive only while a button is held, and mouseMoveEvent could
    // neither change the cursor nor light the completion circle.
    setMouseTracking(true);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    setStyleSheet(QStringLiteral("QAbstractItemView { background: transparent; border: none; }"));
}

BoardView::~BoardView() = default;

void BoardView::set_board_model(BoardModel* model)
{
    // m_row_badges holds pointers per row and is checked only against a version and a row count.
    // Another model could match both by chance, so the pointers go as soon as the model differs.
    if (model != m_model)
        m_row_badges.clear();
    m_model = model;
    setModel(model);
    relayout();
}

// Takes layout and model in one step, so the rows are placed once; set_layout followed by
// set_board_model could place them twice.
void BoardView::set_board(BoardModel* model, TaskListLayout layout)
{
    m_layout = layout;
    if (model != m_model)
        m_row_badges.clear();
    m_model = model;
    setModel(model);
    relayout();
}

void BoardView::set_layout(TaskListLayout layout)
{
    if (m_layout == layout)
        return;
    m_layout = layout;
    relayout();
}

void BoardView::set_selected(std::optional<task_fields::TaskKey> selected)
{
    if (m_selected == selected)
        return;
    m_selected = std::move(selected);
    viewport()->update();
}

// Called for each frame of an animation: stores the clock and repaints as little as it can. With
// no ink, a sliding row, dust or no model the whole viewport is repainted; otherwise only the
// visible rows whose key is in the ink's toggles are.
void BoardView::set_ink(const task_ink::CompletionInk* ink, task_ink::Instant now)
{
    m_ink = ink;
    m_now = now;
    // Fading rows give their height back frame by frame.
    if (m_has_dust)
        relayout();
    // While the inks only draw their check and strike (no row slides yet),
    // a frame repaints the inked rows alone.
    const bool inks = ink && !ink->toggles.empty();
    // Once a row slides, its neighbours may move as well, and rows are drawn away from their
    // rectangles, so repainting the inked rectangles alone would leave stale pixels behind.
    const bool sliding = inks && std::any_of(ink->toggles.begin(), ink->toggles.end(), [&](const auto& entry) {
        return entry.second.move_progress(now) > 0.0;
    });
    if (!inks || sliding || m_has_dust || !m_model) {
        viewport()->update();
        return;
    }
    const int top = verticalOffset();
    const int bottom = top + viewport()->height();
    // Finds the first row reaching into the viewport by bisection, which works because the bottoms
    // in m_rects never decrease.
    auto first = std::lower_bound(
        m_rects.begin(), m_rects.end(), top, [](const QRect& r, int y) { return r.bottom() < y; });
    for (auto it = first; it != m_rects.end() && it->top() <= bottom; ++it) {
        const BoardRow& r = m_model->row(int(it - m_rects.begin()));
        if (r.kind == RowKind::Task && r.task
            && ink->toggles.contains(task_fields::TaskKey { r.task->root, r.task->id }))
            viewport()->update(it->translated(-horizontalOffset(), -top));
    }
}

void BoardView::set_writable(bool writable)
{
    m_writable = writable;
    if (m_quick_add)
        m_quick_add->setEnabled(writable);
    viewport()->update();
}

// The input becomes a child of the viewport, so its geometry is in viewport coordinates and Qt
// deletes it with the viewport. setParent hides a widget; place_quick_add shows it again if the
// board has a quick add row.
void BoardView::set_quick_add(QLineEdit* edit)
{
    m_quick_add = edit;
    if (edit) {
        edit->setParent(viewport());
        edit->setEnabled(m_writable);
    }
    place_quick_add();
}

// Returns the picture a fading row is dissolved from, kept by task id. The reference points into
// m_dust_pictures and holds only until a later call clears the map, so use it at once, as
// paintEvent does. Needs a row with a task.
const QPixmap& BoardView::dust_picture(const BoardRow& row) const
{
    auto found = m_dust_pictures.find(row.task->id);
    if (found != m_dust_pictures.end())
        return found->second;
    // The placeholder, rendered once at its full size.
    const auto chars = std::max(QString::fromStdString(row.task->title).size(), QString::fromStdString(row.label).size());
    // The width is a rough guess from the longer of title and label: 20 characters give 64 + 8 *
    // 20 = 224. The pixmap gets that size times the device ratio, so at ratio 2 it is 448 pixels
    // wide while the painter still works in 224.
    const QSize size(int(64 + 8 * chars), paint::LIST_ROW_HEIGHT);
    const qreal ratio = devicePixelRatioF();
    QPixmap picture(size * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    paint::paint_row(painter, QRect(QPoint(), size), row, m_model->rows(), {}, paint::palette(), font(), nullptr);
    painter.end();
    // Clearing comes before the insert, so the reference returned below is never to a picture just
    // dropped. The map holds 65 pictures at most.
    if (m_dust_pictures.size() > 64)
        m_dust_pictures.clear();
    return m_dust_pictures.emplace(row.task->id, std::move(picture)).first->second;
}

// The position may lie beyond the present range, for instance before a wide table is laid out. It
// is kept in m_restore_x, and updateGeometries applies it once the range reaches that far.
void BoardView::restore_horizontal(int position)
{
    m_restore_x = position;
    updateGeometries();
}

// Two caches work together: m_badge_widths keeps measurements by badge content and outlives model
// changes, while m_row_badges points into it by row, so a repeated lookup needs no key. Whoever
// clears the first must clear the second, or the pointers dangle; relayout does both when the font
// changes. Rows other than tasks get an empty list.
const std::vector<float>& BoardView::badge_widths(int row) const
{
    const BoardRow& r = m_model->row(row);
    static const std::vector<float> none;
    if (!r.task || r.kind != RowKind::Task)
        return none;
    const std::size_t rows = std::size_t(m_model->rowCount());
    // A new version may put other tasks at the same row numbers. Only the pointers are dropped
    // then; the widths are found again by key without measuring.
    if (m_row_badges_version != m_model->version() || m_row_badges.size() != rows) {
        m_row_badges.assign(rows, nullptr);
        m_row_badges_version = m_model->version();
    }
    if (const std::vector<float>* known = m_row_badges[std::size_t(row)])
        return *known;
    const std::uint64_t key = paint::badge_key(*r.task);
    auto found = m_badge_widths.find(key);
    if (found == m_badge_widths.end())
        found = m_badge_widths.emplace(key, paint::measure_badges(*r.task, font())).first;
    // The map's entries stay where they are until it is cleared.
    m_row_badges[std::size_t(row)] = &found->second;
    return found->second;
}

// The width matters only to list rows, whose badges may need more room, and to dust, whose height
// also depends on m_now. That is why relayout can keep the other heights but must ask for dust
// again each time.
int BoardView::row_height(int row, int content_width) const
{
    const BoardRow& r = m_model->row(row);
    switch (r.kind) {
    case RowKind::GroupHeader: return paint::GROUP_MARGIN + paint::HEADER_HEIGHT;
    case RowKind::QuickAdd: return paint::LIST_ROW_HEIGHT;
    case RowKind::TableHeader: return paint::TABLE_HEADER_HEIGHT;
    case RowKind::EmptyText: return paint::EMPTY_HEIGHT;
    case RowKind::SubHeader: return paint::SUBHEADER_HEIGHT;
    case RowKind::Dust: {
        const auto shape = r.dust->dust.shape(m_now);
        return int(std::lround(paper_dust::frame_size(shape, { double(content_width), double(paint::LIST_ROW_HEIGHT) },
            double(content_width), paper_dust::Collapse::Vertical).height));
    }
    case RowKind::Task: break;
    }
    if (m_layout == TaskListLayout::Table)
        return paint::TABLE_ROW_HEIGHT;
    if (m_layout == TaskListLayout::Cards)
        return paint::CARD_SIZE;
    return paint::list_row_height(!r.label.empty(), badge_widths(row), paint::badge_area_width(content_width));
}

// Places every row from top to bottom and sets the content size. It tries three levels in turn:
// the model's whole placement, then its kept heights, then row_height. Without a model it leaves
// m_rects empty, which is what lets hit_at run with a null m_model.
void BoardView::relayout()
{
    const int rows = m_model ? m_model->rowCount() : 0;
    const int viewport_width = viewport()->width();
    // The same rows laid out the same way before (a layout shown again, a
    // board built again over an unchanged list): the places are taken over.
    BoardModel::Placement* placement = m_model ? &m_model->placement() : nullptr;
    const QString font_key = font().key();
    // Widths measured in another font are of no use.
    if (font_key != m_badges_font) {
        m_badge_widths.clear();
        m_row_badges.clear();
        m_badges_font = font_key;
    }
    if (placement && placement->version == m_model->version() && placement->layout == m_layout
        && placement->width == viewport_width && placement->font == font_key
        && placement->rects.size() == std::size_t(rows)) {
        m_rects = placement->rects;
        m_content_width = placement->content_width;
        m_content_height = placement->content_height;
        // The pass below stores rectangles only when it met no fading row, so rectangles taken
        // over from the model contain no dust.
        m_has_dust = false;
        updateGeometries();
        place_quick_add();
        viewport()->update();
        return;
    }
    m_rects.assign(std::size_t(rows), QRect());
    const int min_width = m_model ? m_model->rows().min_content_width + 2 * paint::CONTENT_PADDING_X : 0;
    // Only the table may be wider than the viewport. With a viewport of 600 and a minimum of 800
    // the content is 800 and scrolls sideways by 200; lists and cards stay at 600.
    m_content_width = std::max(viewport_width, m_layout == TaskListLayout::Table ? min_width : 0);
    // The heights the model kept of rows laid out the same way before;
    // the others are measured and kept for the next time.
    std::vector<int>* heights = placement ? &placement->heights : nullptr;
    // Here -1 means not measured. The model's version is not compared, so an entry still at 0 or
    // above is used as it stands: code that changes a row without changing the count must see to
    // it that its entry is reset.
    if (heights
        && (placement->layout != m_layout || placement->content_width != m_content_width || placement->font != font_key
            || heights->size() != std::size_t(rows)))
        heights->assign(std::size_t(rows), -1);
    const int inner = std::max(0, m_content_width - 2 * paint::CONTENT_PADDING_X);
    int y = paint::CONTENT_PADDING_Y;
    // A line of n cards has n - 1 gaps; adding one gap to the width makes it a plain division. If
    // cards were 200 wide with gaps of 10, an inner width of 620 would give 630 / 210 = 3. At
    // least one card goes on a line, however narrow the board.
    const int per_line = std::max(1, (inner + paint::CARD_GAP) / (paint::CARD_SIZE + paint::CARD_GAP));
    int column = 0;
    bool in_cards = false;
    m_has_dust = false;
    for (int i = 0; i < rows; ++i) {
        const BoardRow& r = m_model->row(i);
        m_has_dust = m_has_dust || r.kind == RowKind::Dust;
        // Within a run of cards, y stays at the top of the current line and moves on only when
        // another card finds the line full. With three per line, the fourth card starts the second
        // line at column 0.
        if (m_layout == TaskListLayout::Cards && r.kind == RowKind::Task) {
            if (!in_cards) {
                in_cards = true;
                column = 0;
                y += paint::CARD_RUN_PADDING;
            } else if (column == per_line) {
                column = 0;
                y += paint::CARD_SIZE + paint::CARD_GAP;
            }
            const int width = std::min(paint::CARD_SIZE, inner);
            m_rects[std::size_t(i)] = QRect(paint::CONTENT_PADDING_X + column * (paint::CARD_SIZE + paint::CARD_GAP), y,
                width, paint::CARD_SIZE);
            ++column;
            continue;
        }
        // The first row after a run still has y at the top of the last card line, so that line's
        // height is added before the row is placed. The same is done after the loop for a run that
        // ends the board.
        if (in_cards) {
            in_cards = false;
            y += paint::CARD_SIZE;
        }
        int height = heights ? (*heights)[std::size_t(i)] : -1;
        if (height < 0) {
            height = row_height(i, inner);
            // A fading row's height changes frame by frame.
            if (heights && r.kind != RowKind::Dust)
                (*heights)[std::size_t(i)] = height;
        }
        // Each row starts where the one before it ended, so tops and bottoms never decrease from
        // row to row. The binary searches in set_ink, hit_at and paintEvent depend on this order.
        m_rects[std::size_t(i)] = QRect(paint::CONTENT_PADDING_X, y, inner, height);
        y += height;
    }
    if (in_cards)
        y += paint::CARD_SIZE;
    m_content_height = y + paint::CONTENT_PADDING_Y;
    // Fading rows change height frame by frame: nothing to keep then.
    if (placement) {
        // The heights above are of this layout, width and font.
        placement->layout = m_layout;
        placement->content_width = m_content_width;
        placement->font = font_key;
    }
    if (placement && !m_has_dust) {
        placement->version = m_model->version();
        placement->width = viewport_width;
        placement->rects = m_rects;
        placement->content_height = m_content_height;
    } else if (placement) {
        // Version 0 marks the placement as not to be taken over, while the heights kept above stay
        // of use to the next frame's pass.
        placement->version = 0;
    }
    // The order matters: a smaller range can clamp the scroll position, and place_quick_add reads
    // that position.
    updateGeometries();
    place_quick_add();
    viewport()->update();
}

// Moves the input over the first quick add row, or hides it when there is none, as in a collapsed
// group. It reads m_rects and the model by the same row number, so both must describe the same
// list.
void BoardView::place_quick_add()
{
    if (!m_quick_add || !m_model)
        return;
    for (int i = 0; i < int(m_rects.size()); ++i)
        if (m_model->row(i).kind == RowKind::QuickAdd) {
            const QRect area = content_rect(i).translated(-horizontalOffset(), -verticalOffset());
            m_quick_add->setGeometry(paint::quick_add_input(area));
            m_quick_add->show();
            return;
        }
    m_quick_add->hide();
}

// In content coordinates. A row out of range, such as the -1 of an invalid index, gives a null
// rectangle, which scrollTo tests for.
QRect BoardView::content_rect(int row) const
{
    return row >= 0 && row < int(m_rects.size()) ? m_rects[std::size_t(row)] : QRect();
}

QRect BoardView::completion_rect(int row) const
{
    return paint::completion_button(content_rect(row), m_layout);
}

// Finds the row and the part of it under a viewport point. Space between rows and cards gives a
// default result; a header or text row gives its row number with Hit::None.
BoardView::HitResult BoardView::hit_at(QPoint viewport_point) const
{
    const QPoint p = viewport_point + QPoint(horizontalOffset(), verticalOffset());
    // Rows are ordered by their top; cards share one.
    auto it = std::upper_bound(m_rects.begin(), m_rects.end(), p.y(), [](int y, const QRect& r) { return y < r.top(); });
    // Starts behind the last row whose top is not below the point and walks back. With tops 0,
    // 100, 100, 100, 220 and y = 150 it tries the three cards at 100 in turn, and gives up at the
    // first rectangle that ends above the point.
    for (auto at = it; at != m_rects.begin();) {
        --at;
        if (at->bottom() < p.y())
            break;
        if (!at->contains(p))
            continue;
        const int row = int(at - m_rects.begin());
        const BoardRow& r = m_model->row(row);
        switch (r.kind) {
        case RowKind::GroupHeader: {
            const QRect header = paint::header_area(*at);
            if (paint::section_button(header).contains(p))
                return { Hit::SectionMenu, row };
            if (paint::group_toggle(header).contains(p))
                return { Hit::GroupToggle, row };
            return { Hit::None, row };
        }
        case RowKind::Task:
            if (paint::completion_button(*at, m_layout).contains(p))
                return { Hit::Completion, row };
            return { Hit::Select, row };
        default: return { Hit::None, row };
        }
    }
    return {};
}

QRect BoardView::visualRect(const QModelIndex& index) const
{
    if (!index.isValid())
        return {};
    return content_rect(index.row()).translated(-horizontalOffset(), -verticalOffset());
}

// Scrolls vertically by the least amount that brings the row in, whatever the hint. QRect::bottom
// is the last pixel inside, hence the + 1: a row covering 480 to 519 in a viewport 500 high gives
// 20, which shows 20 to 519.
void BoardView::scrollTo(const QModelIndex& index, ScrollHint)
{
    const QRect area = content_rect(index.row());
    if (area.isNull())
        return;
    const int top = verticalOffset();
    const int height = viewport()->height();
    if (area.top() < top)
        verticalScrollBar()->setValue(area.top());
    else if (area.bottom() > top + height)
        verticalScrollBar()->setValue(area.bottom() - height + 1);
}

QModelIndex BoardView::indexAt(const QPoint& point) const
{
    const HitResult hit = hit_at(point);
    return hit.row >= 0 && m_model ? m_model->index(hit.row) : QModelIndex();
}

// Steps through the rows until it meets a task, so headers and the quick add line never become
// current through keys. Page and sideways moves step by one task too, also among cards. With no
// current row, a step down starts at row 0, while a step up finds nothing and leaves the index as
// it was.
QModelIndex BoardView::moveCursor(CursorAction action, Qt::KeyboardModifiers)
{
    if (!m_model || m_model->rowCount() == 0)
        return {};
    const int rows = m_model->rowCount();
    int at = currentIndex().isValid() ? currentIndex().row() : -1;
    const int step = action == MoveUp || action == MovePrevious || action == MoveLeft || action == MovePageUp ? -1 : 1;
    if (action == MoveHome)
        at = -1;
    if (action == MoveEnd)
        at = rows;
    for (int i = at + (action == MoveEnd ? -1 : (action == MoveHome ? 1 : step)); i >= 0 && i < rows;
         i += (action == MoveEnd ? -1 : (action == MoveHome ? 1 : step)))
        if (m_model->row(i).kind == RowKind::Task)
            return m_model->index(i);
    return currentIndex();
}

int BoardView::horizontalOffset() const
{
    return horizontalScrollBar()->value();
}

int BoardView::verticalOffset() const
{
    return verticalScrollBar()->value();
}

bool BoardView::isIndexHidden(const QModelIndex&) const
{
    return false;
}

// Qt requires these selection functions, but nothing is selected through it here, so this does
// nothing and the region below is empty.
void BoardView::setSelection(const QRect&, QItemSelectionModel::SelectionFlags) {}

QRegion BoardView::visualRegionForSelection(const QItemSelection&) const
{
    return {};
}

void BoardView::updateGeometries()
{
    const QSize area = viewport()->size();
    verticalScrollBar()->setPageStep(area.height());
    verticalScrollBar()->setSingleStep(40);
    // The range is what does not fit: content 1200 high in a viewport of 500 scrolls from 0 to
    // 700, and content that fits gives 0.
    verticalScrollBar()->setRange(0, std::max(0, m_content_height - area.height()));
    horizontalScrollBar()->setPageStep(area.width());
    horizontalScrollBar()->setSingleStep(40);
    horizontalScrollBar()->setRange(0, std::max(0, m_content_width - area.width()));
    // A value set while the range is too short would be clamped and the wanted position lost, so
    // it waits for a later call.
    if (m_restore_x && horizontalScrollBar()->maximum() >= *m_restore_x) {
        horizontalScrollBar()->setValue(*m_restore_x);
        m_restore_x.reset();
    }
    QAbstractItemView::updateGeometries();
}

void BoardView::resizeEvent(QResizeEvent* event)
{
    QAbstractItemView::resizeEvent(event);
    relayout();
}

// m_badges is kept in viewport coordinates for the tooltips and must follow the pixels, since only
// the uncovered strip is painted again. The input is then placed from the new offsets, wherever
// the scroll left it.
void BoardView::scrollContentsBy(int dx, int dy)
{
    // The badges move with the rows; the repaint adds the new ones.
    for (auto& badge : m_badges)
        badge.first.translate(dx, dy);
    viewport()->scroll(dx, dy);
    place_quick_add();
}

void BoardView::paintEvent(QPaintEvent* event)
{
    // Runs before the model and m_rects are read, so what the callback changes is already part of
    // this paint.
    if (m_before_paint)
        m_before_paint();
    if (!m_model)
        return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    // paint_row adds the badges it draws to m_badges. Only a full repaint draws them all again;
    // clearing on a partial one would lose the tooltips of rows left alone.
    if (event->rect() == viewport()->rect())
        m_badges.clear();
    const QRect exposed = event->rect().translated(horizontalOffset(), verticalOffset());
    const int shift_x = -horizontalOffset();
    const int shift_y = -verticalOffset();
    const paint::Palette palette = paint::palette();
    const bool inks = m_ink && !m_ink->toggles.empty();
    // Rows that slide may be drawn away from their place; widen the search.
    const int reach = inks ? viewport()->height() : 0;
    auto first = std::lower_bound(m_rects.begin(), m_rects.end(), exposed.top() - paint::CARD_SIZE - reach,
        [](const QRect& r, int y) { return r.bottom() < y; });
    const QModelIndex current = currentIndex();
    for (auto it = first; it != m_rects.end() && it->top() <= exposed.bottom() + reach; ++it) {
        const int row = int(it - m_rects.begin());
        const BoardRow& r = m_model->row(row);
        QRect area = it->translated(shift_x, shift_y);
        paint::RowState state;
        state.layout = m_layout;
        state.writable = m_writable;
        state.focused = m_keyboard && hasFocus() && current.isValid() && current.row() == row;
        state.now = m_now;
        state.hover = row == m_hover_button;
        if (r.task && r.kind == RowKind::Task) {
            const task_fields::TaskKey key { r.task->root, r.task->id };
            state.selected = m_selected && *m_selected == key;
            if (m_ink) {
                if (auto found = m_ink->toggles.find(key); found != m_ink->toggles.end())
                    state.ink = found->second;
                if (inks)
                    area.translate(0, int(std::lround(m_ink->moving_row(key).offset(float(it->top()), m_now))));
            }
        }
        // The search above was widened for sliding rows, so most of what it finds may lie outside.
        // This tests where the row is really drawn, after its slide.
        if (!area.intersects(event->rect()))
            continue;
        if (r.kind == RowKind::Dust) {
            paper_dust::paint_dust_row(painter, QRectF(area), dust_picture(r), r.dust->dust, m_now, palette.foreground,
                paper_dust::Collapse::Vertical);
            continue;
        }
        paint::paint_row(painter, area, r, m_model->rows(), state, palette, font(), &m_badges);
    }
}

// A left press makes a task row current and waits for the release; a right press opens the context
// menu at once. Clearing m_pressed first means that another button pressed in between cancels the
// click.
void BoardView::mousePressEvent(QMouseEvent* event)
{
    m_pressed = {};
    if (event->button() == Qt::LeftButton) {
        m_pressed = hit_at(event->position().toPoint());
        // A circle is a button: its row does not become current, or the view
        // would follow it to the group it moves to.
        if (m_pressed.row >= 0 && m_model->row(m_pressed.row).kind == RowKind::Task && m_pressed.hit != Hit::Completion)
            setCurrentIndex(m_model->index(m_pressed.row));
        // The ring is for keys; a click shows none.
        m_keyboard = false;
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton) {
        const HitResult hit = hit_at(event->position().toPoint());
        if (hit.row >= 0 && m_model->row(hit.row).kind == RowKind::Task && m_actions.context_menu)
            m_actions.context_menu(*m_model->row(hit.row).task, event->globalPosition().toPoint());
        event->accept();
        return;
    }
    QAbstractItemView::mousePressEvent(event);
}

void BoardView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const HitResult hit = hit_at(event->position().toPoint());
    // A click counts only when press and release meet the same part of the same row, so dragging
    // off cancels it. The remembered press is cleared either way and cannot serve a second
    // release.
    const HitResult pressed = std::exchange(m_pressed, {});
    if (hit.hit == Hit::None || hit.hit != pressed.hit || hit.row != pressed.row)
        return;
    // The callbacks below get the row's own task by reference, so one that replaces the list must
    // copy what it still needs first.
    const BoardRow& r = m_model->row(hit.row);
    switch (hit.hit) {
    case Hit::Completion:
        if (m_actions.toggle)
            m_actions.toggle(*r.task);
        break;
    case Hit::Select:
        if (m_actions.select)
            m_actions.select(*r.task);
        break;
    case Hit::GroupToggle:
        if (m_actions.toggle_group)
            m_actions.toggle_group(r.group);
        break;
    case Hit::SectionMenu:
        if (m_actions.section_menu) {
            // The menu drops from the button, aligned with its right edge.
            const QRect button = paint::section_button(paint::header_area(content_rect(hit.row)))
                                     .translated(-horizontalOffset(), -verticalOffset());
            // bottomRight is the last pixel inside the button: at left 100 and width 24 it is 123,
            // and the added point gives the true edge, 124.
            m_actions.section_menu(r.group, viewport()->mapToGlobal(button.bottomRight() + QPoint(1, 1)));
        }
        break;
    case Hit::None: break;
    }
}

void BoardView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // No double-click action: the second press is one more press.
    mousePressEvent(event);
}

void BoardView::mouseMoveEvent(QMouseEvent* event)
{
    const HitResult hit = hit_at(event->position().toPoint());
    const bool pointer = hit.hit != Hit::None && hit.hit != Hit::SectionMenu;
    viewport()->setCursor(pointer ? Qt::PointingHandCursor : Qt::ArrowCursor);
    const int button = hit.hit == Hit::Completion ? hit.row : -1;
    // Moves come often, so the viewport is repainted only when the pointer enters or leaves a
    // circle or goes from one to another.
    if (button != m_hover_button) {
        m_hover_button = button;
        viewport()->update();
    }
}

bool BoardView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const QPoint at = static_cast<QHelpEvent*>(event)->pos();
        // Partial repaints append to m_badges, so the search goes from the back and the badge
        // painted last wins over an older entry at the same place.
        for (auto it = m_badges.rbegin(); it != m_badges.rend(); ++it)
            if (it->first.contains(at)) {
                // The text is the note's own: never read as rich text.
                QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), it->second.toHtmlEscaped(), viewport());
                return true;
            }
        if (const HitResult hit = hit_at(at); hit.hit == Hit::SectionMenu) {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), qt(locale::tr("Opcje sekcji zadań")),
                viewport());
            return true;
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QAbstractItemView::viewportEvent(event);
}

// Focus that came by Tab shows the ring on the current row. Other reasons leave m_keyboard as it
// was, and a left press turns it off.
void BoardView::focusInEvent(QFocusEvent* event)
{
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        m_keyboard = true;
    QAbstractItemView::focusInEvent(event);
}

// Return or Enter opens the current task as a click on it would. Other keys go to the base class,
// which asks moveCursor for the next row; the repaint then moves the focus ring, or shows it after
// mouse use.
void BoardView::keyPressEvent(QKeyEvent* event)
{
    m_keyboard = true;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        const BoardRow& r = m_model->row(currentIndex().row());
        if (r.kind == RowKind::Task && m_actions.select)
            m_actions.select(*r.task);
        event->accept();
        return;
    }
    QAbstractItemView::keyPressEvent(event);
    viewport()->update();
}

} // namespace tavrik_desktop::workspace::view::task_list
