/*
 * Filters a notebook's documents by the typed text and inserts a link to the chosen one. Each
 * change of the search field turns the lowered texts, made once in the constructor, into
 * m_matches, a vector of indices into `candidates`, and puts the highlight back on the first
 * match. MatchModel keeps no rows of its own: it reads matches, candidates and highlight from the
 * picker, so the picker must tell it of each change. Clicks and Enter meet in insert, which builds
 * the script and leaves it to run_after_close. The search field keeps the keyboard, and an event
 * filter on it turns arrow keys into steps of the highlight.
 */
#include "tavrik_desktop/workspace/document_tools/link_picker.h"

#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/document_tools/document_tools.h"
#include "tavrik_desktop/workspace/titles.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_desktop/locale/qt_text.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyledItemDelegate>

namespace tavrik_desktop::workspace::document_tools {

namespace {

constexpr int ROW_HEIGHT = 48;

QColor colour(theme::Hsla theme::Colours::*slot)
{
    return theme::to_qcolor(theme::kit().colours.*slot);
}

// Numbered from past Qt::UserRole, so that they cannot clash with Qt's own roles.
enum Role { FolderRole = Qt::UserRole + 1, IdRole, SelectedRole };

} // namespace

// The matches as rows: title, folder, the row's element id, whether it is
// highlighted. Titles and folders are made for the rows in view only.
class MatchModel final : public QAbstractListModel {
public:
    // Holds a reference to the picker, not a copy of its data: the answers change as soon as the
    // picker's members do, and reset() or selection_moved() must follow for the view to notice.
    MatchModel(const LinkPicker& picker, QObject* parent) : QAbstractListModel(parent), m_picker(picker) {}

    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_picker.matches().size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        // An invalid index has row -1, which becomes a huge unsigned number here; the test below
        // stops it before any subscript.
        const auto row = static_cast<std::size_t>(index.row());
        if (!index.isValid() || row >= m_picker.matches().size())
            return {};
        // Two lookups: the row picks a match, the match picks a candidate. With matches { 2, 5 },
        // row 1 shows candidates[5].
        const NotebookPath& path = m_picker.candidates[m_picker.matches()[row]];
        switch (role) {
        case Qt::DisplayRole:
            return qt(note_title(path));
        case FolderRole:
            return qt(parent_folder_label(path));
        case IdRole:
            return QStringLiteral("link-result-%1").arg(index.row());
        case SelectedRole:
            return row == m_picker.selected;
        default:
            return {};
        }
    }

    void reset()
    {
        // Nothing changes between the two calls, since the data lies in the picker. The view asks
        // for the rows anew after the end signal, so m_matches and `selected` must hold their new
        // values by then.
        beginResetModel();
        endResetModel();
    }

    void selection_moved(std::size_t from, std::size_t to)
    {
        // Repaints just the row that lost the highlight and the one that got it. With a single
        // match both are row 0, which is then announced twice without harm.
        for (std::size_t row : { from, to })
            if (row < m_picker.matches().size())
                emit dataChanged(index(static_cast<int>(row)), index(static_cast<int>(row)), { SelectedRole });
    }

private:
    const LinkPicker& m_picker;
};

namespace {

// One result row: the file icon in a 28 px box, the title over the folder,
// and "↵" at the end of the highlighted row.
class RowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return { option.rect.width(), ROW_HEIGHT };
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect row = option.rect;
        const bool selected = index.data(SelectedRole).toBool();
        const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
        if (selected || hovered) {
            QPainterPath shape;
            // Inset by 1.5 px above and below, so a 48 px row gets a 45 px shape and two lit
            // neighbours do not touch.
            shape.addRoundedRect(QRectF(row).adjusted(0.5, 1.5, -0.5, -1.5), 6, 6);
            painter->fillPath(shape, colour(selected ? &theme::Colours::list_active : &theme::Colours::list_hover));
        }
        const int padding = 8;
        const int gap = 12;
        // Centred in the row: (48 - 28) / 2 = 10 px from its top.
        const QRect box(row.left() + padding, row.top() + (row.height() - 28) / 2, 28, 28);
        QPainterPath frame;
        frame.addRoundedRect(QRectF(box), 6, 6);
        painter->fillPath(frame, colour(&theme::Colours::muted));
        const QColor secondary = colour(&theme::Colours::muted_foreground);
        // The icon is rendered for the device's pixel ratio, so that it stays sharp on a scaled
        // screen; 1.0 serves when the painter has no device.
        const double ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QPixmap glyph = icons::icon_pixmap("icons/file.svg", 15, secondary, ratio);
        // The 15 px glyph sits (28 - 15) / 2 = 6 px into the box, the odd pixel falling to the
        // right and bottom.
        painter->drawPixmap(box.left() + (28 - 15) / 2, box.top() + (28 - 15) / 2, glyph);

        int right = row.right() - padding;
        QFont small = option.font;
        small.setPixelSize(12);
        small.setWeight(QFont::Normal);
        if (selected) {
            painter->setFont(small);
            painter->setPen(secondary);
            const QString hint = QStringLiteral("↵");
            const int width = QFontMetrics(small).horizontalAdvance(hint);
            painter->drawText(QRect(right - width, row.top(), width, row.height()), Qt::AlignVCenter, hint);
            // The texts of the highlighted row end before the hint, so a long title is cut earlier
            // there than in other rows.
            right -= width + gap;
        }
        // QRect::right() is the last pixel inside the box, hence the + 1. The text starts 8 + 28 +
        // 12 = 48 px from the row's left edge.
        const int left = box.right() + 1 + gap;
        // A very narrow row would give a negative width; it is held at 0.
        const int width = std::max(0, right - left);
        QFont title = option.font;
        title.setPixelSize(14);
        title.setWeight(QFont::Medium);
        const QFontMetrics title_metrics(title);
        const QFontMetrics small_metrics(small);
        // Title, 1 px and folder are centred as one block. With line heights of 17 and 15 px the
        // block is 33 px high and starts (48 - 33) / 2 = 7 px down.
        const int text_height = title_metrics.height() + 1 + small_metrics.height();
        const int top = row.top() + (row.height() - text_height) / 2;
        painter->setFont(title);
        painter->setPen(colour(&theme::Colours::foreground));
        painter->drawText(QRect(left, top, width, title_metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
            title_metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, width));
        painter->setFont(small);
        painter->setPen(secondary);
        // The folder is elided in the middle, which keeps both the top folder and the nearest one
        // readable, while the title loses its end.
        painter->drawText(QRect(left, top + title_metrics.height() + 1, width, small_metrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter,
            small_metrics.elidedText(index.data(FolderRole).toString(), Qt::ElideMiddle, width));
        painter->restore();
    }
};

} // namespace

LinkPicker::LinkPicker(Workspace& owner, NotebookPath note, std::vector<NotebookPath> documents, QWidget* parent)
    : QWidget(parent), workspace(&owner), document(std::move(note)), candidates(std::move(documents))
{
    setObjectName(QStringLiteral("note-link-picker"));
    // Read from the member, as the parameter was moved into it above. m_texts and `candidates`
    // must stay parallel, since a match is an index into both.
    m_texts.reserve(candidates.size());
    for (const auto& path : candidates)
        m_texts.push_back(match_text(path));
    // An empty query matches everything, so the picker opens with the full list. The namespace is
    // spelled out because the member matches() hides the free function.
    m_matches = document_tools::matches(m_texts, {});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    query = new QLineEdit(this);
    query->setObjectName(QStringLiteral("note-link-search"));
    query->setPlaceholderText(qt(locale::tr("Szukaj dokumentu")));
    query->setClearButtonEnabled(false);
    query->setFixedHeight(36);
    query->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
                                        " padding: 0 10px; font-size: 14px; selection-background-color: %4; }"
                                        "QLineEdit:focus { border-color: %5; }")
                             .arg(colour(&theme::Colours::background).name(QColor::HexArgb),
                                 colour(&theme::Colours::foreground).name(QColor::HexArgb),
                                 colour(&theme::Colours::input).name(QColor::HexArgb),
                                 colour(&theme::Colours::selection).name(QColor::HexArgb),
                                 colour(&theme::Colours::ring).name(QColor::HexArgb)));
    // Key presses go to the field, which has the focus, so the picker must catch them there.
    query->installEventFilter(this);
    layout->addWidget(query);

    scroll = new QListView(this);
    scroll->setObjectName(QStringLiteral("note-link-results"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setUniformItemSizes(true);
    scroll->setMouseTracking(true);
    // A click on a row does not take the focus from the search field, so typing can go on.
    scroll->setFocusPolicy(Qt::NoFocus);
    // Qt's own selection is off: the highlight is the picker's `selected`, painted through
    // SelectedRole.
    scroll->setSelectionMode(QAbstractItemView::NoSelection);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    m_model = new MatchModel(*this, scroll);
    scroll->setModel(m_model);
    scroll->setItemDelegate(new RowDelegate(scroll));
    layout->addWidget(scroll, 1);

    m_empty = new QLabel(this);
    m_empty->setObjectName(QStringLiteral("note-link-empty"));
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setWordWrap(true);
    m_empty->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_empty->setContentsMargins(12, 12, 12, 12);
    m_empty->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 14px; }")
                               .arg(colour(&theme::Colours::muted_foreground).name(QColor::HexArgb)));
    // Shares the place and stretch of the list; show_state keeps exactly one of the two visible.
    layout->addWidget(m_empty, 1);

    connect(query, &QLineEdit::textChanged, this, [this] { search_changed(); });
    connect(scroll, &QListView::clicked, this, [this](const QModelIndex& index) {
        const auto row = static_cast<std::size_t>(index.row());
        if (index.isValid() && row < m_matches.size())
            insert(candidates[m_matches[row]]);
    });
    show_state();
}

LinkPicker::~LinkPicker() = default;

void LinkPicker::step(int delta)
{
    // With no matches there is no row to highlight or scroll to.
    if (m_matches.empty())
        return;
    const std::size_t before = selected;
    // With three matches, a step of 1 from row 2 wraps to row 0.
    selected = document_tools::step(selected, delta, m_matches.size());
    m_model->selection_moved(before, selected);
    scroll->scrollTo(m_model->index(static_cast<int>(selected)));
}

bool LinkPicker::insert(const NotebookPath& chosen)
{
    // The script is made before the picker closes, so `chosen` may refer into `candidates`, which
    // go with the picker.
    auto script = insert_note_link_script(document, chosen);
    // Also false when the workspace has gone, as there is no page left to take the link.
    if (!script || !workspace)
        return false;
    run_after_close(*workspace, std::move(*script), *this);
    return true;
}

bool LinkPicker::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != query || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    // Returning true keeps a key from the line edit; what is not handled here reaches it as usual,
    // so typing and editing work unchanged.
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
    case Qt::Key_Up:
        step(-1);
        return true;
    case Qt::Key_Down:
        step(1);
        return true;
    case Qt::Key_Escape:
        modal::close(this);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Ctrl+Enter is the secondary Enter: it does nothing here.
        if (!key->modifiers().testFlag(Qt::ControlModifier))
            insert_selected();
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void LinkPicker::search_changed()
{
    // Order matters: matches and highlight are both new before the reset makes the view read them.
    // A leftover `selected` could lie past the end of a shorter list.
    m_matches = document_tools::matches(m_texts, match_query(query->text().toStdString()));
    selected = 0;
    m_model->reset();
    scroll->scrollToTop();
    show_state();
}

void LinkPicker::insert_selected()
{
    // With no matches `selected` is 0 and so is the size, and Enter does nothing.
    if (selected < m_matches.size())
        insert(candidates[m_matches[selected]]);
}

void LinkPicker::show_state()
{
    const bool empty = m_matches.empty();
    // Tells a notebook without other documents apart from a search that found nothing. The text is
    // left alone while the label is hidden.
    if (empty)
        m_empty->setText(qt(locale::tr(candidates.empty() ? "Brak innych dokumentów w zeszycie"
                                                          : "Brak pasujących dokumentów")));
    m_empty->setVisible(empty);
    scroll->setVisible(!empty);
}

} // namespace tavrik_desktop::workspace::document_tools

#include "tavrik_desktop/workspace/document_tools/moc_link_picker.cpp"
