// The search section: the field bound to the workspace's search input over
// a list of the hits, drawn by a delegate, or one status line.
#include "tavrik_desktop/workspace/view/navigation/navigation_view.h"

#include "tavrik_desktop/components/input.h"
#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/theme/style_sheet.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/navigation/search.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/view/navigation/rules.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "widgets.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>

namespace tavrik_desktop::workspace::view::navigation {

namespace {

using detail::colour;
using detail::sized;

// Sizes in pixels, shared by sizeHint() and paint(): a line drawn without its height being counted
// in sizeHint() would run over the row's edge.
constexpr int PADDING = 12;
constexpr int ICON = 15;
constexpr int GAP = 8;
constexpr int TITLE_HEIGHT = 20;
constexpr int LOCATION_HEIGHT = 16;
constexpr int EXCERPT_MARGIN = 4;
constexpr int EXCERPT_HEIGHT = 20;

// Custom roles start above Qt::UserRole so they can't collide with Qt's own. The title has none
// here because it travels as Qt::DisplayRole.
enum Role { IdRole = Qt::UserRole + 1, IconRole, LocationRole, ExcerptRole };

// A flat model holding rows whose texts are already made, so painting reads strings and never goes
// back to the workspace.
class SearchRows final : public QAbstractListModel {
public:
    // Replaces the whole list between the reset calls, without which the attached list would go on
    // using indexes of the old rows. A reset also drops the list's current row and selection.
    void set_rows(std::vector<SearchRow> rows)
    {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override
    {
        // A valid parent asks for the children of a row, and rows have none.
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        const SearchRow& row = m_rows[static_cast<std::size_t>(index.row())];
        switch (role) {
        case Qt::DisplayRole: return row.title;
        case IdRole: return QStringLiteral("search-result-%1").arg(index.row());
        case IconRole: return QString::fromStdString(row.icon);
        case LocationRole: return row.location;
        // A missing excerpt becomes an invalid QVariant, which the delegate sees as null and gives
        // no third line.
        case ExcerptRole: return row.excerpt ? QVariant(*row.excerpt) : QVariant();
        default: return {};
        }
    }

private:
    std::vector<SearchRow> m_rows;
};

// Two or three lines: icon and title, location, excerpt.
class RowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Must add up the same pieces that paint() stacks. Without an excerpt a row is 2 * 12 + 20 +
    // 16 + 1 = 61 pixels high, the last one being the separator; an excerpt adds 4 + 20, making
    // 85.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        int height = 2 * PADDING + TITLE_HEIGHT + LOCATION_HEIGHT + 1;
        if (!index.data(ExcerptRole).isNull())
            height += EXCERPT_MARGIN + EXCERPT_HEIGHT;
        return { 200, height };
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        const QRect area = option.rect;
        // Selection counts as focus, so the row stays highlighted when the caret moves back to the
        // field. It also wins over the hover colour.
        const bool focused = (option.state & QStyle::State_HasFocus) || (option.state & QStyle::State_Selected);
        if (focused)
            painter->fillRect(area, colour(&theme::Colours::list_active));
        else if (option.state & QStyle::State_MouseOver)
            painter->fillRect(area, colour(&theme::Colours::list_hover));
        // QRect::bottom() is the last pixel row inside the rectangle, so the separator stays
        // within this item.
        painter->fillRect(QRect(area.left(), area.bottom(), area.width(), 1), colour(&theme::Colours::border));

        // The extra pixel at the bottom keeps the text off the separator: a 61 pixel row leaves 61
        // - 12 - 13 = 36, exactly the title and location lines.
        const QRect inner = area.adjusted(PADDING, PADDING, -PADDING, -PADDING - 1);
        int top = inner.top();
        const QString icon = QStringLiteral("icons/%1.svg").arg(index.data(IconRole).toString());
        // The pixmap is asked for at the device's pixel ratio so the icon stays sharp on scaled
        // screens.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QPixmap glyph = icons::icon_pixmap(icon.toStdString(), ICON, colour(&theme::Colours::foreground), ratio);
        // Centres the icon on the title line: (20 - 15) / 2 is 2 in whole pixels.
        painter->drawPixmap(QPoint(inner.left(), top + (TITLE_HEIGHT - ICON) / 2), glyph);
        const QFont base = option.font;
        painter->setFont(sized(base, 14, QFont::DemiBold));
        painter->setPen(colour(&theme::Colours::foreground));
        const QRect title(inner.left() + ICON + GAP, top, inner.width() - ICON - GAP, TITLE_HEIGHT);
        // fontMetrics() measures the painter's current font, so setFont() has to come before each
        // elidedText() call.
        painter->drawText(title, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
            painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, title.width()));
        top += TITLE_HEIGHT;

        painter->setFont(sized(base, 12));
        painter->setPen(colour(&theme::Colours::muted_foreground));
        const QRect location(inner.left(), top, inner.width(), LOCATION_HEIGHT);
        painter->drawText(location, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
            painter->fontMetrics().elidedText(index.data(LocationRole).toString(), Qt::ElideRight, location.width()));
        top += LOCATION_HEIGHT;

        const QVariant excerpt = index.data(ExcerptRole);
        if (!excerpt.isNull()) {
            top += EXCERPT_MARGIN;
            painter->setFont(sized(base, 14));
            const QRect line(inner.left(), top, inner.width(), EXCERPT_HEIGHT);
            // A snippet is one line of a note; a tab or newline in it would
            // otherwise break the row's single line.
            QString text = excerpt.toString();
            text.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
            painter->drawText(line, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                painter->fontMetrics().elidedText(text, Qt::ElideRight, line.width()));
        }
        painter->restore();
    }
};

// The workspace holds the search state and this widget mirrors it. refresh() copies the hits into
// m_shown and builds the model's rows from them; a click or Return comes back as a row number,
// which open() looks up in m_shown.
class SearchView final : public QWidget, public detail::Refreshable {
public:
    // Widgets are created without a parent and get this one when added to the layout, which then
    // owns their lifetime through Qt's parent-child tree. refresh() comes last because it uses all
    // of them.
    SearchView(Workspace& workspace, NavigationServices services)
        : m_workspace(workspace), m_services(std::move(services))
    {
        setObjectName(QStringLiteral("note-search"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(0);

        m_field = new QLineEdit;
        m_field->setObjectName(QStringLiteral("note-search-input"));
        m_field->setClearButtonEnabled(true);
        m_field->setMinimumHeight(36);
        m_field->setFont(sized(m_field->font(), 14));
        // The style sheet holds colours as text, so it has to be built again for each theme.
        detail::on_theme(m_field, [field = m_field] {
            const auto& c = theme::kit().colours;
            using theme::style::css_colour;
            field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                                " border-radius: 8px; padding: 6px 10px;"
                                                " selection-background-color: %4; }"
                                                " QLineEdit:focus { border-color: %5; }")
                    .arg(css_colour(c.background), css_colour(c.foreground), css_colour(c.input),
                        css_colour(c.selection), css_colour(c.ring)));
        });
        // No text-changed handler is connected here; the view learns of new hits through
        // refresh().
        components::bind(m_field, workspace.search.input.get());
        column->addWidget(m_field);
        column->addSpacing(16);

        m_status = detail::text_label({}, 14);
        m_status->setObjectName(QStringLiteral("search-status"));
        detail::tint(m_status, &theme::Colours::muted_foreground);
        m_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // With a fixed height the label can't take up the space meant for the list.
        m_status->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        column->addWidget(m_status);

        m_list = new QListView;
        m_list->setObjectName(QStringLiteral("search-results"));
        m_list->setModel(&m_rows);
        // setItemDelegate() takes no ownership, so the list is made the delegate's parent.
        m_list->setItemDelegate(new RowDelegate(m_list));
        m_list->setFrameShape(QFrame::NoFrame);
        m_list->setMouseTracking(true);
        m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Rows are 61 or 85 pixels high; uniform sizes would give all of them the height of the
        // first.
        m_list->setUniformItemSizes(false);
        m_list->viewport()->setCursor(Qt::PointingHandCursor);
        m_list->viewport()->setAutoFillBackground(false);
        // The selectors name the object name set above, so the two have to change together.
        detail::on_theme(m_list, [list = m_list] {
            list->setStyleSheet(QStringLiteral("QListView#search-results { background: transparent; border: none; }")
                + detail::scroll_bar_css(QStringLiteral("QListView#search-results")));
        });
        // Lets eventFilter() see Return before the list handles it.
        m_list->installEventFilter(this);
        connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) { open(index.row()); });
        column->addWidget(m_list, 1);
        m_more = detail::text_label({}, 13);
        m_more->setObjectName(QStringLiteral("search-more"));
        detail::tint(m_more, &theme::Colours::muted_foreground);
        m_more->setContentsMargins(12, 8, 12, 0);
        m_more->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        column->addWidget(m_more);
        // Takes the free height while the list is hidden, keeping the field and status at the top.
        // A visible list has stretch 1 and gets that height instead.
        column->addStretch(0);
        refresh();
    }

    // Can be called at any time after construction; the labels are set on each call, the rows only
    // when the hits differ.
    void refresh() override
    {
        const Workspace& w = m_workspace;
        const auto status = search_status(!w.search.results.empty(), bool(w.search.task));
        m_status->setVisible(status.has_value());
        m_status->setText(status.value_or(QString()));
        if (w.search.results != m_shown) {
            // Rebuilt only for new hits, so the list keeps its scroll position.
            m_shown = w.search.results;
            std::vector<SearchRow> rows;
            rows.reserve(m_shown.size());
            for (const SearchResult& result : m_shown)
                rows.push_back(search_row(w, result));
            // Rows are in the same order as m_shown, one for each hit, which is what lets open()
            // use a row number as an index.
            m_rows.set_rows(std::move(rows));
        }
        m_list->setVisible(!m_shown.empty());
        // Without hits the count is taken as 0, for which search_more() gives no text, so the
        // label is hidden.
        const auto more = search_more(m_shown.empty() ? 0 : w.search.more);
        m_more->setVisible(more.has_value());
        m_more->setText(more.value_or(QString()));
    }

protected:
    // Takes focus on the first show only; later shows leave it where the user put it.
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        if (!m_focused) {
            // The section was just shown: its field takes the caret.
            m_focused = true;
            m_field->setFocus(Qt::OtherFocusReason);
        }
    }

    // Return and keypad Enter open the current row and are consumed. With no current row, as after
    // a model reset, the key goes on to the list.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_list && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_list->currentIndex().isValid()) {
                open(m_list->currentIndex().row());
                return true;
            }
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    // Shared by mouse and keyboard. A row outside the shown hits is ignored, including the -1 of
    // an invalid index.
    void open(int row)
    {
        if (row < 0 || static_cast<std::size_t>(row) >= m_shown.size())
            return;
        // A copy: opening may start a new search that replaces the hits.
        const SearchTarget target = m_shown[static_cast<std::size_t>(row)].target;
        // A supplied service replaces the default. The default is named in full because a bare
        // `navigation::` here would mean the view's namespace.
        if (m_services.open_search_result)
            m_services.open_search_result(m_workspace, target);
        else
            tavrik_desktop::workspace::navigation::open_search_result(m_workspace, target);
    }

    // Held by reference, so the workspace has to outlive the view.
    Workspace& m_workspace;
    NavigationServices m_services;
    QLineEdit* m_field;
    QLabel* m_status;
    QLabel* m_more;
    QListView* m_list;
    SearchRows m_rows;
    // The hits behind the current rows, compared on refresh and indexed by open().
    std::vector<SearchResult> m_shown;
    bool m_focused = false;
};

} // namespace

// The widget is returned without a parent; the caller has to give it one or delete it.
QWidget* note_search_view(Workspace& workspace, NavigationServices services)
{
    return new SearchView(workspace, std::move(services));
}

// A cross-cast from QWidget to the other base, which needs no Q_OBJECT. A null pointer or a widget
// that isn't Refreshable is ignored.
void refresh_navigation_view(QWidget* view)
{
    if (auto* own = dynamic_cast<detail::Refreshable*>(view))
        own->refresh();
}

} // namespace tavrik_desktop::workspace::view::navigation
