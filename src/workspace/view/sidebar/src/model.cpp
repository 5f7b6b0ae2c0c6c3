/*
 * Holds the sidebar's rows as a flat list model and paints them. `SidebarModel` keeps the rows in
 * a shared, immutable vector: new rows replace the whole vector and reset the model, and equal
 * rows leave it alone. `SidebarDelegate` reads a row through the model, measures it in `sizeHint`
 * and draws it in `paint_row`. A row with dust is first drawn into a pixmap, from which its
 * collapsing frame is painted at the time of the model's clock. For the animation to move,
 * `advance_dust` must be called repeatedly, so that views ask for the new heights.
 */
#include "tavrik_desktop/workspace/view/sidebar/model.h"

#include "tavrik_desktop/background/pool.h"
#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_paper_dust/painter.h"

#include <QFontMetrics>
#include <QThreadPool>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTextDocument>

namespace tavrik_desktop::workspace::view::sidebar {

namespace {

QColor colour(theme::Hsla theme::Colours::*slot)
{
    // The colour is read from the theme on each call, not kept.
    return theme::to_qcolor(theme::kit().colours.*slot);
}

// Icon pictures are drawn from SVG once per name, size, colour and ratio.
QPixmap icon(const std::string& name, int size, const QColor& tint, double ratio)
{
    static QHash<QString, QPixmap> cache;
    // The tint is part of the key, so a changed colour finds or makes its own picture and never
    // meets an old one.
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(qt(name)).arg(size).arg(tint.rgba()).arg(ratio);
    auto found = cache.find(key);
    if (found == cache.end()) {
        // The cache is emptied as a whole rather than by age. The iterator is set anew by the
        // insert below, so the clearing doesn't leave it stale.
        if (cache.size() > 512)
            cache.clear();
        found = cache.insert(key, icons::icon_pixmap("icons/" + name + ".svg", size, tint, ratio));
    }
    // Returned by value: `QPixmap` shares its data, so the caller's copy outlives a later clearing
    // of the cache.
    return *found;
}

void draw_icon(QPainter& painter, const std::string& name, int size, const QColor& tint, int x, const QRect& rect)
{
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // `QRect::center()` rounds up the screen for even heights, which the extra 1 makes good. In a
    // 32 px row at 0 the centre is 15, so a 14 px icon starts at 15 - 7 + 1 = 9 and leaves 9 px
    // below.
    painter.drawPixmap(QPoint(x, rect.center().y() - size / 2 + (rect.height() % 2 == 0 ? 1 : 0)),
        icon(name, size, tint, ratio));
}

void fill_round(QPainter& painter, const QRectF& box, const QColor& fill, const QColor& border)
{
    QPainterPath path;
    // The half pixel inset puts the 1 px border on whole pixels, so it stays sharp and inside the
    // box.
    path.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    if (fill.alpha() > 0)
        painter.fillPath(path, fill);
    if (border.alpha() > 0) {
        painter.setPen(QPen(border, 1));
        painter.drawPath(path);
    }
}

QFont row_font(int pixels, int weight)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(QFont::Weight(weight));
    return font;
}

void draw_label(QPainter& painter, const QString& text, const QRect& box, const QColor& pen, const QFont& font)
{
    painter.setFont(font);
    painter.setPen(pen);
    // A narrow list can make the box's width negative; the elision then gets 0.
    const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, std::max(0, box.width()));
    painter.drawText(box, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}

// The text a row shows: the sources of fixed texts translated.
QString shown_label(const SidebarRow& row)
{
    // Texts that come from the program are translated; names of files, folders and notebooks are
    // shown as they are. The error row joins both: its own label, a dot and a translated note.
    switch (row.kind) {
    case RowKind::Message:
    case RowKind::PinnedHeader:
    case RowKind::TrashHeader:
    case RowKind::SaveFilter:
        return qt(locale::tr(row.label));
    case RowKind::TrashError:
        return qt(row.label) + QStringLiteral(" \u00b7 ") + qt(locale::tr("Kosz niedostępny"));
    default:
        return qt(row.label);
    }
}

// The width of a fading trash row: 8 px a character of its title and 56 px.
int ghost_width(const SidebarRow& row)
{
    // Counted in code points, so a character stored as a surrogate pair counts once: ten
    // characters give 136 px. `paint` and `sizeHint` must both use this estimate, or the frame's
    // height would not fit the picture.
    return 8 * int(qt(row.label).toUcs4().size()) + 56;
}

constexpr int LEADING = 14;
constexpr int ICON = 15;
constexpr int CHEVRON = 14;
constexpr int MESSAGE_HEIGHT = 32;

} // namespace

// From this many rows, replaced rows are freed on the thread pool: each
// row's paths and texts are allocations of their own, and freeing 100,000
// rows holds a thread for tens of milliseconds.
constexpr std::size_t FREE_ON_POOL_FROM = 2000;

// Rows not taken (the same as those shown) go the same way.
void let_go(std::vector<SidebarRow>& rows)
{
    // A short vector is left untouched and freed by the caller as usual; a long one is moved from,
    // so the caller must not read it afterwards.
    if (rows.size() < FREE_ON_POOL_FROM)
        return;
    background::pool().start([dropped = std::move(rows)]() mutable { std::vector<SidebarRow>().swap(dropped); });
}

// Rows shown until now, once replaced or their window gone.
void let_go(std::shared_ptr<const std::vector<SidebarRow>> rows)
{
    // The task gives up one reference only. The rows are freed on the pool if that was the last
    // one; otherwise whoever holds them last frees them.
    if (rows->size() >= FREE_ON_POOL_FROM)
        background::pool().start([old = std::move(rows)]() mutable { old.reset(); });
}

// The model starts with an empty vector, not a null pointer, so the other methods can dereference
// `m_rows` unchecked.
SidebarModel::SidebarModel(const paper_dust::MonotonicClock& clock, QObject* parent)
    : QAbstractListModel(parent), m_rows(std::make_shared<const std::vector<SidebarRow>>()), m_clock(clock)
{
}

// A window's end lets go of its sidebar's rows too: 100,000 of them held
// the UI thread, which the other windows share, for about 10 ms.
SidebarModel::~SidebarModel() { let_go(std::exchange(m_rows, std::make_shared<const std::vector<SidebarRow>>())); }

int SidebarModel::rowCount(const QModelIndex& parent) const
{
    // In a flat list no row has children, so a valid parent has none to report.
    return parent.isValid() ? 0 : int(m_rows->size());
}

const SidebarRow* SidebarModel::row(const QModelIndex& index) const
{
    // The pointer returned below stays valid only until the rows are replaced, so callers should
    // not keep it.
    if (!index.isValid() || index.row() < 0 || std::size_t(index.row()) >= m_rows->size())
        return nullptr;
    return &(*m_rows)[std::size_t(index.row())];
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const
{
    const SidebarRow* r = row(index);
    if (!r)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return shown_label(*r);
    case Qt::ToolTipRole:
        // Plain text: a file name or an error may look like markup.
        if (r->kind == RowKind::TrashError)
            return Qt::convertFromPlainText(qt(r->detail), Qt::WhiteSpaceNoWrap);
        // Rows whose label can be cut short by the width show it in full here; for the other kinds
        // an empty value means no tooltip.
        return r->kind == RowKind::Entry || r->kind == RowKind::Pinned || r->kind == RowKind::TrashItem
            ? Qt::convertFromPlainText(qt(r->label), Qt::WhiteSpaceNoWrap)
            : QVariant {};
    case IdRole:
        return qt(r->id());
    case KindRole:
        return int(r->kind);
    case ActiveRole:
        return r->active;
    case CollapsedRole:
        return r->collapsed;
    case DraggableRole:
        return r->draggable;
    case DepthRole:
        return r->depth;
    case IconRole:
        return qt(r->icon);
    default:
        return {};
    }
}

// Row equality without the path's component-wise comparison, which is most
// of the cost of comparing a large tree: the same root text is the same
// root (two spellings of one root only cost a needless reset).
bool same_rows(const std::vector<SidebarRow>& a, const std::vector<SidebarRow>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const SidebarRow& x = a[i];
        const SidebarRow& y = b[i];
        // Each field that affects a row must be compared here. If one were left out, a change in
        // it alone would count as equal, and `set_rows` would keep the old rows on screen. The
        // cheap fields come first, so most differences are found before any text is compared.
        if (x.kind != y.kind || x.depth != y.depth || x.active != y.active || x.collapsed != y.collapsed
            || x.leading != y.leading || x.is_folder != y.is_folder || x.is_task_list != y.is_task_list
            || x.draggable != y.draggable || !(x.path == y.path) || x.label != y.label || x.icon != y.icon
            || x.root.native() != y.root.native() || !(x.dust == y.dust) || x.trash_name != y.trash_name
            || x.detail != y.detail || x.view != y.view)
            return false;
    }
    return true;
}

// Returns true if the model was reset. Skipping equal rows spares the views a reset, which would
// drop their selection and current item.
bool SidebarModel::set_rows(std::vector<SidebarRow> rows)
{
    if (same_rows(rows, *m_rows)) {
        let_go(rows);
        return false;
    }
    replace(std::move(rows));
    return true;
}

bool SidebarModel::set_rows(std::vector<SidebarRow> rows, Rows compared, bool same)
{
    // `same` was worked out against the rows in `compared`, so it counts only while the model
    // still shows that very vector. The pointers settle this: `compared` keeps its vector alive,
    // so its address can't have been reused by another one.
    const bool current = compared == m_rows;
    // Drops this reference before the rows are replaced. Held until the return, it could be the
    // last one, and a large vector would then be freed on this thread instead of the pool.
    compared.reset();
    // The rows changed in the meantime, so the caller's answer is void and the full comparison is
    // made here.
    if (!current)
        return set_rows(std::move(rows));
    if (same) {
        let_go(rows);
        return false;
    }
    replace(std::move(rows));
    return true;
}

void SidebarModel::replace(std::vector<SidebarRow> rows)
{
    beginResetModel();
    // The old rows are kept in `old` until after `endResetModel`, and only then let go.
    Rows old = std::exchange(m_rows, std::make_shared<const std::vector<SidebarRow>>(std::move(rows)));
    // The list holds positions in the old vector. It is cleared before the reset ends, as slots
    // run by `endResetModel` may already call back into the model.
    m_dusty.reset();
    endResetModel();
    let_go(std::move(old));
}

void SidebarModel::advance_dust()
{
    // The positions are gathered once for each set of rows, so a frame costs only as much as there
    // are rows with dust, not a pass over the whole tree.
    if (!m_dusty) {
        m_dusty.emplace();
        for (std::size_t i = 0; i < m_rows->size(); ++i)
            if ((*m_rows)[i].dust)
                m_dusty->push_back(int(i));
    }
    for (const int row : *m_dusty) {
        const QModelIndex at = index(row);
        // Names only the size hint: the row's content is the same, but its height depends on the
        // clock.
        emit dataChanged(at, at, { Qt::SizeHintRole });
    }
}

QRect SidebarDelegate::body(const SidebarRow& row, const QRect& rect)
{
    switch (row.kind) {
    case RowKind::Entry:
    case RowKind::SavedView:
    case RowKind::SaveFilter:
        // The chevron takes 14 px from indent + 1, and the body starts 2 px after it. With indent
        // 0 in a 240 px row the body starts at 17, is 222 px wide and leaves 1 px free on the
        // right.
        return QRect(rect.left() + row.indent() + 1 + LEADING + 2, rect.top() + 1,
            rect.width() - row.indent() - 2 - LEADING - 2, rect.height() - 2);
    case RowKind::Pinned:
        return rect.adjusted(PINNED_MARGIN, 0, 0, 0);
    case RowKind::Message:
    case RowKind::TrashError:
    case RowKind::TrashGhost:
        return {};
    case RowKind::TrashHeader:
        // The margin above the trash header belongs to the row's height but not to its body, so
        // the hover fill and border stay clear of it.
        return rect.adjusted(0, TRASH_MARGIN, 0, 0);
    default:
        return rect;
    }
}

QRect SidebarDelegate::restore_button(const SidebarRow& row, const QRect& rect)
{
    if (row.kind != RowKind::TrashItem)
        return {};
    // `right() + 1` is the edge just past the row, so the button ends 4 px before it, centred in
    // height.
    return QRect(rect.right() + 1 - 4 - TRASH_BUTTON, rect.top() + (rect.height() - TRASH_BUTTON) / 2, TRASH_BUTTON,
        TRASH_BUTTON);
}

QRect SidebarDelegate::chevron(const SidebarRow& row, const QRect& rect)
{
    switch (row.kind) {
    case RowKind::Entry:
        // Without a leading mark the result is empty, which `paint_row` takes as nothing to draw.
        // `SavedView` and `SaveFilter` get the same from the default case.
        if (row.leading == Leading::None)
            return {};
        return QRect(rect.left() + row.indent() + 1, rect.top(), LEADING, rect.height());
    case RowKind::PinnedHeader:
    case RowKind::NotebookRoot:
        // The 12 px must match the place where `paint_row` draws the header's chevron, as that
        // code doesn't ask this method.
        return QRect(rect.left() + 12, rect.top(), CHEVRON, rect.height());
    case RowKind::TrashHeader: {
        const QRect box = body(row, rect);
        return QRect(box.left() + 12, box.top(), CHEVRON, box.height());
    }
    default:
        return {};
    }
}

void SidebarDelegate::paint_row(QPainter& painter, const SidebarRow& row, const QRect& rect, bool hovered,
                                bool focused)
{
    // Saved and restored around the whole row, so that its pen, font and render hints don't leak
    // into the next one.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor active_fg = colour(&theme::Colours::sidebar_accent_foreground);
    const QColor normal_fg = colour(&theme::Colours::sidebar_primary_foreground);
    const QColor muted = colour(&theme::Colours::muted_foreground);
    const QColor none(Qt::transparent);
    const QString label = shown_label(row);
    switch (row.kind) {
    case RowKind::TrashError:
    case RowKind::Message: {
        const QRect box = rect.adjusted(36, 8, -8, -8);
        draw_label(painter, label, box, muted, row_font(12, QFont::Normal));
        break;
    }
    case RowKind::PinnedHeader:
    case RowKind::NotebookRoot:
    case RowKind::TrashHeader: {
        const QRect box = body(row, rect);
        fill_round(painter, box, hovered ? colour(&theme::Colours::list_hover) : none, focused ? muted : none);
        int x = box.left() + 12;
        draw_icon(painter, row.collapsed ? "chevron-right" : "chevron-down", CHEVRON, muted, x, box);
        x += CHEVRON + 10;
        draw_icon(painter, row.icon, ICON, normal_fg, x, box);
        x += ICON + 10;
        draw_label(painter, label, QRect(x, box.top(), box.right() - 8 - x, box.height()), normal_fg,
            row_font(14, QFont::DemiBold));
        break;
    }
    case RowKind::TrashItem: {
        fill_round(painter, rect, hovered ? colour(&theme::Colours::list_hover) : none, focused ? muted : none);
        const QRect button = restore_button(row, rect);
        const int left = rect.left() + TRASH_PADDING;
        const int right = button.left() - 8;
        const QFont title = row_font(14, QFont::Normal);
        const QFont place = row_font(12, QFont::Normal);
        const int title_height = QFontMetrics(title).height();
        const int place_height = QFontMetrics(place).height();
        // Centres title and place as one block: lines of 17 and 15 px in a 48 px row start at 8.
        const int top = rect.top() + (rect.height() - title_height - place_height) / 2;
        draw_label(painter, label, QRect(left, top, right - left, title_height), normal_fg, title);
        draw_label(painter, qt(row.detail), QRect(left, top + title_height, right - left, place_height), muted, place);
        // The button's fill follows the hover of the whole row, not of the button alone.
        if (hovered)
            fill_round(painter, button, colour(&theme::Colours::sidebar_accent), none);
        draw_icon(painter, "history", ICON, hovered ? active_fg : muted, button.left() + (TRASH_BUTTON - ICON) / 2,
            button);
        break;
    }
    case RowKind::TrashGhost: {
        // Starts the title at the same distance from the left as `TrashItem` does.
        const QRect box = rect.adjusted(TRASH_PADDING, 0, 0, 0);
        draw_label(painter, label, box, normal_fg, row_font(14, QFont::Normal));
        break;
    }
    case RowKind::Pinned: {
        const QRect box = body(row, rect);
        // An active row keeps its own fill; hover shows only on rows that aren't active.
        const QColor fill = row.active ? colour(&theme::Colours::sidebar_accent)
                                       : hovered ? colour(&theme::Colours::list_hover) : none;
        fill_round(painter, box, fill, focused ? muted : none);
        int x = box.left() + 8;
        draw_icon(painter, row.icon, ICON, row.active ? active_fg : normal_fg, x, box);
        x += ICON + 10;
        draw_label(painter, label, QRect(x, box.top(), box.right() - 8 - x, box.height()),
            row.active ? active_fg : normal_fg, row_font(14, QFont::Normal));
        break;
    }
    case RowKind::Entry:
    case RowKind::SavedView:
    case RowKind::SaveFilter: {
        const QRect lead = chevron(row, rect);
        if (!lead.isEmpty())
            draw_icon(painter, row.collapsed ? "chevron-right" : "chevron-down", CHEVRON, muted, lead.left(), lead);
        const QRect box = body(row, rect);
        const QColor fill = row.active ? colour(&theme::Colours::sidebar_accent)
                                       : hovered ? colour(&theme::Colours::list_hover) : none;
        fill_round(painter, box, fill, focused ? muted : none);
        int x = box.left() + 1 + 7;
        draw_icon(painter, row.icon, ICON, row.active ? active_fg : normal_fg, x, box);
        x += ICON + 10;
        const QColor pen = row.active ? active_fg
            : row.leading != Leading::None ? colour(&theme::Colours::sidebar_foreground)
                                           : normal_fg;
        draw_label(painter, label, QRect(x, box.top(), box.right() - 8 - x, box.height()), pen,
            row_font(14, QFont::Normal));
        break;
    }
    }
    painter.restore();
}

void SidebarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The cast needs the model itself: with a proxy in between it gives null, and nothing is
    // painted.
    const auto* model = qobject_cast<const SidebarModel*>(index.model());
    const SidebarRow* row = model ? model->row(index) : nullptr;
    if (!row)
        return;
    const bool quiet = row->kind == RowKind::Message || row->kind == RowKind::TrashError;
    // Rows with dust show neither hover nor focus, since they are on their way in or out, and
    // message rows never react.
    const bool hovered = !row->dust && (option.state & QStyle::State_MouseOver) && !row->active && !quiet;
    const bool focused = !row->dust && (option.state & QStyle::State_HasFocus) && !quiet;
    if (!row->dust) {
        paint_row(*painter, *row, option.rect, hovered, focused);
        return;
    }
    const double ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    if (row->kind == RowKind::TrashGhost) {
        // As wide as its title, never wider than the list.
        const QSize full(std::min(ghost_width(*row), option.rect.width()), TRASH_ROW_HEIGHT);
        QPixmap content(full * ratio);
        content.setDevicePixelRatio(ratio);
        content.fill(Qt::transparent);
        {
            // The inner painter lives in its own block, so it has finished with the pixmap before
            // the dust is painted from it.
            QPainter inner(&content);
            paint_row(inner, *row, QRect(QPoint(0, 0), full), false, false);
        }
        // The picture keeps its full height while the target takes the row's present height, which
        // `sizeHint` shrinks or grows with the clock.
        paper_dust::paint_dust_row(*painter, QRectF(option.rect.topLeft(), QSizeF(full.width(), option.rect.height())),
            content, *row->dust, model->clock().now(), colour(&theme::Colours::foreground),
            paper_dust::Collapse::Vertical);
        return;
    }
    // Uses the fixed row height, not `option.rect.height()`: that one changes during the
    // animation, and the text would be laid out in a collapsing box.
    const QSize full(option.rect.width(), TREE_ROW_HEIGHT);
    QPixmap content(full * ratio);
    content.setDevicePixelRatio(ratio);
    content.fill(Qt::transparent);
    {
        QPainter inner(&content);
        paint_row(inner, *row, QRect(QPoint(0, 0), full), false, false);
    }
    paper_dust::paint_dust_row(*painter, QRectF(option.rect), content, *row->dust, model->clock().now(),
        colour(&theme::Colours::sidebar_foreground), paper_dust::Collapse::Vertical);
}

QSize SidebarDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = qobject_cast<const SidebarModel*>(index.model());
    const SidebarRow* row = model ? model->row(index) : nullptr;
    if (!row)
        return {};
    // Before the first layout the width may be 0; at least 1 keeps the frame's measurements below
    // from working with nothing.
    const int width = std::max(option.rect.width(), 1);
    if (row->kind == RowKind::Message || row->kind == RowKind::TrashError)
        return { width, MESSAGE_HEIGHT };
    if (row->kind == RowKind::TrashHeader)
        return { width, TRASH_MARGIN + TREE_ROW_HEIGHT };
    if (row->kind == RowKind::TrashItem)
        return { width, TRASH_ROW_HEIGHT };
    // Must use the same width and full height as the ghost branch of `paint`, so that the space
    // reserved fits the frame drawn there.
    if (row->kind == RowKind::TrashGhost && row->dust) {
        const auto shape = row->dust->shape(model->clock().now());
        const double ghost = std::min(ghost_width(*row), width);
        const auto size = paper_dust::frame_size(shape, { ghost, double(TRASH_ROW_HEIGHT) }, double(width),
            paper_dust::Collapse::Vertical);
        // Rounded up so the frame isn't cut off: 12.3 px reserves 13.
        return { width, int(std::ceil(size.height)) };
    }
    if (!row->dust)
        return { width, TREE_ROW_HEIGHT };
    // The clock is read anew on each call, so two calls during an animation can give different
    // heights for the same row.
    const auto shape = row->dust->shape(model->clock().now());
    const auto size = paper_dust::frame_size(shape, { double(width), double(TREE_ROW_HEIGHT) }, double(width),
        paper_dust::Collapse::Vertical);
    return { width, int(std::ceil(size.height)) };
}

} // namespace tavrik_desktop::workspace::view::sidebar

#include "tavrik_desktop/workspace/view/sidebar/moc_model.cpp"
