/*
 * Shows a vector of note paths as a fixed-height list whose rows are painted, not built as
 * widgets. The model derives the row labels once, in its constructor, and the view takes its
 * height from the row count then, so the set of rows is fixed for the list's life. Clicks, Enter
 * and Space all end in open_row, which maps the row back to its path and calls the owner's `open`.
 * The current index serves as the keyboard focus: focusInEvent places it, focusNextPrevChild moves
 * it, and currentChanged makes the surrounding scroll area follow.
 */
#include "tavrik_desktop/workspace/document_tools/backlink_list.h"

#include "tavrik_desktop/components/element_id.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStyledItemDelegate>

namespace tavrik_desktop::workspace::document_tools {

namespace {

constexpr int SIDE_PADDING = 12;
constexpr int RADIUS = 6;
constexpr int TEXT_SIZE = 14;

// Takes a pointer to a member of the colour table, so callers name a slot. The kit is read at each
// call and nothing is cached, so a repaint uses the kit's colours of that moment.
QColor backlink_colour(theme::Hsla theme::Colours::*slot)
{
    return theme::to_qcolor(theme::kit().colours.*slot);
}

// A row painted as a secondary button of the kit: its background, the
// active colour under the pointer or with the keyboard focus, the title
// left-aligned in the button's text colour.
class BacklinkDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // The gap belongs to the item: each row takes 30 + 4 = 34 px, and a click in the gap
        // counts for the row above it.
        return { option.rect.width(), BacklinkList::ROW_HEIGHT + BacklinkList::ROW_GAP };
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Only the upper 30 px are painted, which leaves the gap transparent.
        const QRect row(option.rect.left(), option.rect.top(), option.rect.width(), BacklinkList::ROW_HEIGHT);
        // Qt sets State_HasFocus on the current row alone, and only while the view has the focus,
        // so at most one row is lit by the keyboard.
        const bool active = option.state.testFlag(QStyle::State_MouseOver) || option.state.testFlag(QStyle::State_HasFocus);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(row), RADIUS, RADIUS);
        painter->fillPath(shape, backlink_colour(active ? &theme::Colours::list_active : &theme::Colours::secondary));
        QFont font = option.font;
        font.setPixelSize(TEXT_SIZE);
        font.setWeight(QFont::Normal);
        painter->setFont(font);
        painter->setPen(backlink_colour(&theme::Colours::secondary_foreground));
        const QRect text = row.adjusted(SIDE_PADDING, 0, -SIDE_PADDING, 0);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width()));
        painter->restore();
    }
};

} // namespace

// The rows are built from m_paths, as the parameter has been moved from by then. This relies on
// m_paths being declared before m_rows in the class.
BacklinkModel::BacklinkModel(std::vector<NotebookPath> paths, QObject* parent)
    : QAbstractListModel(parent), m_paths(std::move(paths)), m_rows(backlink_rows(m_paths))
{
}

int BacklinkModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant BacklinkModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= m_rows.size())
        return {};
    const ToolRow& row = m_rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return qt(row.label);
    case ID_ROLE:
        return components::ElementId { row.id, row.number }.object_name();
    default:
        return {};
    }
}

BacklinkList::BacklinkList(std::vector<NotebookPath> paths, QWidget* parent) : QListView(parent)
{
    setObjectName(QStringLiteral("backlinks"));
    m_model = new BacklinkModel(std::move(paths), this);
    setModel(m_model);
    setItemDelegate(new BacklinkDelegate(this));
    // Lets the view measure one row and use that size for all, which holds because sizeHint
    // ignores the index.
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    // As tall as its rows, the last without its gap: the popover scrolls.
    const int count = m_model->rowCount();
    // Three rows give 3 * 34 - 4 = 98 px. The test for zero keeps an empty list from getting a
    // height of -4.
    setFixedHeight(count > 0 ? count * (ROW_HEIGHT + ROW_GAP) - ROW_GAP : 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractItemView::clicked, this, &BacklinkList::open_row);
}

void BacklinkList::open_row(const QModelIndex& index)
{
    // `open` is set by the owner after construction; calling an empty std::function would throw.
    if (index.isValid() && open)
        open(m_model->path(index.row()));
}

void BacklinkList::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // Without a current row the key goes on to the base class.
        if (currentIndex().isValid()) {
            open_row(currentIndex());
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QListView::keyPressEvent(event);
}

void BacklinkList::focusInEvent(QFocusEvent* event)
{
    // Tabbing in lands on the first row, backwards on the last, as it
    // would among buttons.
    const int count = m_model->rowCount();
    // A focus change for another reason, such as a click, keeps a valid current row. With five
    // rows Tab lands on row 0 and Backtab on row 4.
    if (count > 0 && (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason
            || !currentIndex().isValid()))
        setCurrentIndex(m_model->index(event->reason() == Qt::BacktabFocusReason ? count - 1 : 0));
    QListView::focusInEvent(event);
}

bool BacklinkList::focusNextPrevChild(bool next)
{
    // With three rows, Tab on row 1 moves to row 2; on row 2 it gives 3, which is out of range, so
    // the base class passes the focus on to the next widget.
    const int row = currentIndex().row() + (next ? 1 : -1);
    if (hasFocus() && currentIndex().isValid() && row >= 0 && row < m_model->rowCount()) {
        setCurrentIndex(m_model->index(row));
        return true;
    }
    return QListView::focusNextPrevChild(next);
}

void BacklinkList::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QListView::currentChanged(current, previous);
    // The list does not scroll itself: the popover's scroll area brings the
    // row in (its focus rectangle is the current row's).
    if (!current.isValid() || !hasFocus())
        return;
    // Walks up to the nearest QScrollArea and stops there; outside of one nothing scrolls.
    for (QWidget* up = parentWidget(); up; up = up->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(up)) {
            area->ensureWidgetVisible(this, 0, ROW_GAP);
            break;
        }
}

} // namespace tavrik_desktop::workspace::document_tools
