/*
 * Turns a conflict's comparison into a list of checkable lines and paints them. The model copies
 * the texts and run starts once, at construction, but reads each line's label and choice from the
 * conflict whenever asked, so the copies and the comparison must stay in step row by row. A click
 * or key in the delegate goes through the model's setData to the toggle callback, which owns the
 * change. The model announces nothing by itself: whoever applies the toggle calls row_changed
 * afterwards so that the view repaints the row.
 */
#include "line_list.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/locale/qt_text.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>

#include <algorithm>

namespace tavrik_desktop::workspace::conflict::view::detail {

namespace {

// Cuts every trailing break character, so "y\r\n" becomes "y" and a blank line becomes an empty
// text. Breaks inside the text stay.
QString shown_text(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return qt(text);
}

// Blends channel by channel: an amount of 1 gives the tint, 0 the base. A tint channel of 1.0 over
// a base of 0.5 at 0.12 gives 0.12 + 0.44 = 0.56. The alpha of both colours is dropped and the
// result is opaque.
QColor mixed(const QColor& tint, const QColor& base, double amount)
{
    return QColor::fromRgbF(float(tint.redF() * amount + base.redF() * (1 - amount)),
        float(tint.greenF() * amount + base.greenF() * (1 - amount)),
        float(tint.blueF() * amount + base.blueF() * (1 - amount)));
}

} // namespace

QString result_text(std::string_view text)
{
    // Only a final "\r\n" is rewritten, so "y\r\n" gives "y\n". A last line without a break gets
    // none added.
    if (text.ends_with("\r\n")) {
        text.remove_suffix(2);
        return qt(text) + QLatin1Char('\n');
    }
    return qt(text);
}

LineModel::LineModel(Conflict& conflict, std::function<void(int, bool)> toggle, QObject* parent)
    : QAbstractListModel(parent), m_conflict(&conflict), m_toggle(std::move(toggle))
{
    // Without a comparison the model stays empty and rowCount gives 0.
    if (!conflict.comparison)
        return;
    const auto& lines = conflict.comparison->lines;
    m_rows.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A run changes where the label does, and where a changed run's disk
        // lines give way to the next changed run's lines of mine.
        const bool starts = i > 0
            && (lines[i].label != lines[i - 1].label || (lines[i].label == MINE && lines[i - 1].label == DISK));
        m_rows.push_back({ shown_text(lines[i].text), result_text(lines[i].text), starts });
    }
}

// A flat list: only the invalid root has rows, and a row has no children.
int LineModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

// Checks nothing: the conflict must be alive, still hold its comparison, and the row must be in
// range. data tests all this before calling it.
const ComparisonLine& LineModel::line(int row) const
{
    return m_conflict->comparison->lines[std::size_t(row)];
}

QVariant LineModel::data(const QModelIndex& index, int role) const
{
    // The guarded pointer turns null when the conflict is destroyed, and the comparison can be
    // absent too; a view that still asks then gets an empty value.
    if (!index.isValid() || !m_conflict || !m_conflict->comparison || index.row() >= int(m_rows.size()))
        return {};
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
        return m_rows[std::size_t(row)].shown;
    case Qt::CheckStateRole:
        return line(row).selected ? Qt::Checked : Qt::Unchecked;
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        return QString::fromUtf8(locale::tr(line(row).label).data());
    case ELEMENT_ID_ROLE:
        return QStringLiteral("conflict-line-%1").arg(row);
    default:
        return {};
    }
}

// Hands the wish to the callback and changes no state here. True means that the request was passed
// on, not that the choice changed. Any value other than Qt::Checked counts as unselected.
bool LineModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || !m_conflict || !m_conflict->comparison)
        return false;
    m_toggle(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags LineModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Rows are not selectable, so the delegate marks the current row with a focus ring instead of
    // a selection.
    return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
}

// Names only the check state role, since the texts and labels of a row stay as they were built.
void LineModel::row_changed(int row)
{
    const QModelIndex at = index(row);
    emit dataChanged(at, at, { Qt::CheckStateRole });
}

// Keeps a reference to the model, which must outlive the delegate's painting and sizing.
LineDelegate::LineDelegate(const LineModel& model, QObject* parent) : QStyledItemDelegate(parent), m_model(model) {}

QSize LineDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    // A row that starts a run is 26 + 6 = 32 pixels high, the others 26. paint has to cut off the
    // same gap at the top.
    return { 100, ROW_HEIGHT + (m_model.starts_run(index.row()) ? RUN_GAP : 0) };
}

void LineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int row = index.row();
    const ComparisonLine& line = m_model.line(row);
    const theme::KitTheme& kit = theme::kit();
    const theme::Colours& colours = kit.colours;
    QRect area = option.rect;
    if (m_model.starts_run(row))
        area.setTop(area.top() + RUN_GAP);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    // Mine on the success colour, disk on the info colour, shared lines plain.
    std::optional<QColor> edge;
    if (line.label == MINE)
        edge = theme::to_qcolor(colours.success);
    else if (line.label == DISK)
        edge = theme::to_qcolor(colours.info);
    const QColor background = theme::to_qcolor(colours.background);
    if (edge) {
        painter->fillRect(area, mixed(*edge, background, 0.12));
        // The bar is painted after the tint, so its 3 pixels keep the full colour.
        painter->fillRect(QRect(area.left(), area.top(), 3, area.height()), *edge);
    }
    if (option.state & QStyle::State_HasFocus) {
        QColor ring = theme::to_qcolor(colours.ring);
        painter->setPen(QPen(ring, 1));
        painter->setBrush(Qt::NoBrush);
        // Half a pixel inwards puts the 1-pixel pen on pixel centres, which keeps the antialiased
        // ring sharp and inside the row.
        painter->drawRect(QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5));
    }

    // The check box.
    const QRect box(area.left() + 12, area.top() + (area.height() - 14) / 2, 14, 14);
    const QColor primary = theme::to_qcolor(colours.primary);
    if (line.selected) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(primary);
        painter->drawRoundedRect(QRectF(box), 3, 3);
        painter->setPen(QPen(theme::to_qcolor(colours.primary_foreground), 1.8, Qt::SolidLine, Qt::RoundCap,
            Qt::RoundJoin));
        QPainterPath tick;
        tick.moveTo(box.left() + 3.5, box.top() + 7.5);
        tick.lineTo(box.left() + 6, box.top() + 10);
        tick.lineTo(box.left() + 10.5, box.top() + 4.5);
        painter->drawPath(tick);
    } else {
        painter->setPen(QPen(theme::to_qcolor(colours.border), 1.2));
        painter->setBrush(background);
        painter->drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }

    // The label chip.
    QFont chip_font = option.font;
    chip_font.setPixelSize(11);
    chip_font.setWeight(QFont::Medium);
    const QString label = QString::fromUtf8(locale::tr(line.label).data());
    const QFontMetrics chip_metrics(chip_font);
    const int chip_width = chip_metrics.horizontalAdvance(label) + 14;
    // The lines start in one column whatever their label.
    int column = 0;
    for (std::string_view each : { UNCHANGED, MINE, DISK })
        column = std::max(column, chip_metrics.horizontalAdvance(QString::fromUtf8(locale::tr(each).data())) + 14);
    // QRect::right() is the last pixel inside the box: with the box at left + 12 and 14 wide it is
    // left + 25, so the chip starts at left + 34.
    const QRect chip(box.right() + 9, area.top() + (area.height() - 18) / 2, chip_width, 18);
    const QColor chip_tint = edge ? *edge : theme::to_qcolor(colours.muted_foreground);
    painter->setPen(Qt::NoPen);
    painter->setBrush(mixed(chip_tint, background, kit.is_dark() ? 0.28 : 0.18));
    painter->drawRoundedRect(QRectF(chip), 9, 9);
    painter->setFont(chip_font);
    painter->setPen(edge ? mixed(*edge, theme::to_qcolor(colours.foreground), 0.55)
                         : theme::to_qcolor(colours.muted_foreground));
    painter->drawText(chip, Qt::AlignCenter, label);

    // The line, in the monospace font; a line left out is drawn muted.
    QFont mono(QString::fromStdString(kit.mono_font_family));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(int(kit.mono_font_size));
    painter->setFont(mono);
    painter->setPen(theme::to_qcolor(line.selected ? colours.foreground : colours.muted_foreground));
    // Uses the widest label's width, not this chip's own. With a column of 60 the text starts at
    // 25 + 9 + 60 + 12 = 106 pixels from the left.
    const int text_left = box.right() + 9 + column + 12;
    const QRect text_area(text_left, area.top(), area.right() - text_left - 4, area.height());
    const QString text = QFontMetrics(mono).elidedText(m_model.shown(row), Qt::ElideRight, text_area.width());
    painter->drawText(text_area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
    painter->restore();
}

// Toggles on a left release anywhere in the row, not just on the check box, and on Space or
// Select. A double click's own event is swallowed without a toggle, because the releases around it
// already toggle once each.
bool LineDelegate::editorEvent(
    QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem&, const QModelIndex& index)
{
    bool toggle = false;
    if (event->type() == QEvent::MouseButtonRelease)
        toggle = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
    else if (event->type() == QEvent::MouseButtonDblClick)
        return true;
    else if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        toggle = key == Qt::Key_Space || key == Qt::Key_Select;
    }
    if (!toggle)
        return false;
    // The new choice is the opposite of what the model reports now. If the conflict is gone this
    // reads as unchecked, and setData then refuses the change.
    const bool selected = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    return model->setData(index, selected ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

} // namespace tavrik_desktop::workspace::conflict::view::detail
