// The version history's panel.
#include "tavrik_desktop/workspace/history/view/history_panel.h"

#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/view/note/markdown_preview.h"
#include "tavrik_desktop/workspace/visible_note.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QStyledItemDelegate>

#include <cmath>

namespace tavrik_desktop::workspace::history::view {

namespace {

QString colour_name(const theme::Hsla& colour)
{
    // HexArgb writes the alpha as well, as #AARRGGBB, where a plain name() would drop it: black at
    // alpha 128 comes out as #80000000, which a style sheet reads back as half transparent.
    return theme::to_qcolor(colour).name(QColor::HexArgb);
}

// Rows 28 px high with 8 px between them.
constexpr int VERSION_ROW = 28;
// Part of the row's own height in sizeHint() rather than a list spacing, so fit_versions() has to
// count it too.
constexpr int VERSION_GAP = 8;
// Carries the row's stable name, such as "version-1", apart from the label the user reads, which
// is translated.
constexpr int ELEMENT_ID_ROLE = Qt::UserRole + 1;
// The list takes at most this share of the panel's height.
constexpr double VERSIONS_SHARE = 0.36;
// Taken off each side of the preview area when the page is placed, so the page ends up 8 px
// smaller than the area both ways.
constexpr int PAGE_INSET = 4;

// The versions' labels, made when a row is first drawn (a note may hold
// thousands of versions).
class VersionModel final : public QAbstractListModel {
public:
    // The model belongs to `parent`, while the history is only watched.
    VersionModel(History& history, QObject* parent) : QAbstractListModel(parent), m_history(&history) {}
    // Read from the history at each call. A valid parent has no children, as in any flat list, and
    // a history that has gone counts as no rows.
    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() || !m_history ? 0 : int(m_history->versions().size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // rowCount() falls to 0 with the history, so an index kept by the view from earlier is
        // answered with an empty value and does not reach versions().
        if (!m_history || !index.isValid() || index.row() >= rowCount())
            return {};
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return version_label(m_history->versions()[std::size_t(index.row())]);
        if (role == ELEMENT_ID_ROLE)
            return QStringLiteral("version-%1").arg(index.row());
        return {};
    }
    // An empty selection compares unequal to any row, so nothing is chosen until the history
    // chooses.
    bool selected(int row) const { return m_history && m_history->selected() == std::size_t(row); }

private:
    // Weak, because the model lives until its body's deferred deletion and the history may end
    // before that.
    QPointer<History> m_history;
};

// Each version as a secondary button: `list_active` when chosen or under
// the pointer, `secondary` otherwise.
class VersionDelegate final : public QStyledItemDelegate {
public:
    // The model is held by reference because paint() asks it for the chosen row; the view's own
    // selection is switched off.
    VersionDelegate(const VersionModel& model, QObject* parent) : QStyledItemDelegate(parent), m_model(model) {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        // The gap hangs below each row but the last. Three rows take 36 + 36 + 28 = 100 px, which
        // is the sum fit_versions() starts from.
        return { 100, VERSION_ROW + (index.row() + 1 < m_model.rowCount() ? VERSION_GAP : 0) };
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const theme::Colours& colours = theme::kit().colours;
        const bool chosen = m_model.selected(index.row());
        const bool hover = option.state & QStyle::State_MouseOver;
        // Only the top 28 px are painted. The gap still belongs to the row's rectangle, so the
        // pointer over it counts as over the row above.
        const QRect button(option.rect.left(), option.rect.top(), option.rect.width(), VERSION_ROW);
        // The view hands the same painter to row after row, so the pen, brush and font set here
        // are put back at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(Qt::NoPen);
        painter->setBrush(theme::to_qcolor(chosen || hover ? colours.list_active : colours.secondary));
        painter->drawRoundedRect(QRectF(button), 6, 6);
        if (option.state & QStyle::State_HasFocus) {
            painter->setPen(QPen(theme::to_qcolor(colours.ring), 1));
            painter->setBrush(Qt::NoBrush);
            // Half a pixel inwards puts the 1 px pen on pixel centres, which keeps the ring sharp
            // and inside the button.
            painter->drawRoundedRect(QRectF(button).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        }
        QFont font = option.font;
        font.setPixelSize(14);
        font.setWeight(chosen ? QFont::Medium : QFont::Normal);
        painter->setFont(font);
        painter->setPen(theme::to_qcolor(colours.secondary_foreground));
        painter->drawText(button.adjusted(12, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
            index.data().toString());
        painter->restore();
    }

private:
    const VersionModel& m_model;
};

// The placeholder the preview page is laid over: every move or resize
// queues one placement for the next event-loop turn.
class PreviewArea final : public QWidget {
public:
    explicit PreviewArea(std::function<void()> place) : m_place(std::move(place))
    {
        setObjectName(QStringLiteral("version-preview-area"));
    }
    // One layout pass can move and resize the area several times. The first event starts a timer
    // of zero length and the others find the flag set, so the page is placed once, with the final
    // geometry.
    void queue_place()
    {
        if (m_queued)
            return;
        m_queued = true;
        QPointer<PreviewArea> self(this);
        QTimer::singleShot(0, this, [self] {
            if (!self)
                return;
            // Cleared before placing, so a move caused by the placement itself can queue another
            // turn.
            self->m_queued = false;
            // While another face of the stack is showing the area is hidden and nothing is placed;
            // showEvent() queues again when it comes back.
            if (self->isVisible())
                self->m_place();
        });
    }

protected:
    void moveEvent(QMoveEvent* event) override
    {
        QWidget::moveEvent(event);
        queue_place();
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        queue_place();
    }
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        queue_place();
    }

private:
    // Placing is the panel's work, as only it knows the history; the area only says when.
    std::function<void()> m_place;
    // True from the first event until the timer runs.
    bool m_queued = false;
};

class HistoryPanel final : public QWidget {
public:
    HistoryPanel(Workspace& workspace, QWidget* parent) : QWidget(parent), m_workspace(&workspace)
    {
        setObjectName(QStringLiteral("history"));
        // A plain QWidget subclass does not paint a style sheet background without this attribute,
        // and restyle() sets one by the object name above.
        setAttribute(Qt::WA_StyledBackground, true);
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(16, 14, 16, 16);
        m_layout->setSpacing(12);

        auto* header = new QHBoxLayout;
        header->setSpacing(8);
        m_title = new QLabel(qt(locale::tr("Historia dokumentu")));
        m_title->setObjectName(QStringLiteral("history-title"));
        QFont title_font = m_title->font();
        title_font.setPixelSize(15);
        title_font.setWeight(QFont::DemiBold);
        m_title->setFont(title_font);
        header->addWidget(m_title, 1);
        QPushButton* close = components::button::icon("close-history", "close", locale::tr("Zamknij"), false);
        // A click closes the panel and leaves the keyboard in the note.
        close->setFocusPolicy(Qt::TabFocus);
        connect(close, &QPushButton::clicked, this, [this] {
            if (!m_workspace)
                return;
            // The history goes first, so whoever hears notify() already finds none.
            m_workspace->history.reset();
            m_workspace->notify();
        });
        header->addWidget(close, 0, Qt::AlignVCenter);
        m_layout->addLayout(header);

        // The panel is the context object here and in the connections below, so they end with it.
        connect(&workspace, &Workspace::changed, this, [this] { queue_refresh(); });
        connect(&theme::Theme::global(), &theme::Theme::changed, this, [this] { restyle(); });
        // The first call builds a body in any case, since m_body is still null.
        refresh();
    }

protected:
    // The list's limit is a share of the panel's height, so it is worked out again at each resize,
    // and the area below it is placed after that.
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        fit_versions();
        if (m_area)
            m_area->queue_place();
    }
    // A child gets no move event when its parent moves, but the page is placed in the window's
    // coordinates, so the panel passes its own moves on.
    void moveEvent(QMoveEvent* event) override
    {
        QWidget::moveEvent(event);
        if (m_area)
            m_area->queue_place();
    }

private:
    History* current() const
    {
        // The workspace holds the history under a more general type. The cast gives null both for
        // no history and for an object of another type.
        return m_workspace ? qobject_cast<History*>(m_workspace->history.get()) : nullptr;
    }

    // Several changes in one event-loop turn lead to one refresh. The delay also keeps a rebuild
    // out of the signal handler that reported the change, which may belong to a widget of the old
    // body.
    void queue_refresh()
    {
        if (m_refresh_queued)
            return;
        m_refresh_queued = true;
        QTimer::singleShot(0, this, [this] {
            m_refresh_queued = false;
            refresh();
        });
    }

    // Rebuilds the body for another history; otherwise brings the rows,
    // the preview box and the footer in line with it.
    void refresh()
    {
        History* history = current();
        // m_history turns null when its history is destroyed, so a new history that happens to get
        // the same address still counts as another one.
        if (history != m_history.data() || !m_body)
            rebuild(history);
        if (!history)
            return;
        if (m_list) {
            // The model sends no dataChanged when the choice moves, so the rows are repainted by
            // hand for the delegate to ask again.
            m_list->viewport()->update();
            // Moves the keyboard's row to the chosen version. That fires currentChanged and so
            // choose(), but with the row the history already has.
            if (history->selected())
                m_list->setCurrentIndex(m_model->index(int(*history->selected())));
        }
        show_preview(history);
        // Asked at every refresh, since both the right to write and the choice can change under
        // the same body.
        if (m_restore)
            m_restore->setVisible(history->writable() && history->selected_version());
    }

    // Drops the old body and builds a new one for `history`. Everything made below is owned by
    // m_body, directly or through a layout, and goes with it.
    void rebuild(History* history)
    {
        if (m_body) {
            m_layout->removeWidget(m_body);
            // Deletion waits for the event loop, so the body is hidden now to keep it from showing
            // beside the new one. The wait lets any handler of its widgets finish.
            m_body->hide();
            m_body->deleteLater();
        }
        m_body = new QWidget;
        m_history = history;
        // These all point into the old body. They are cleared before anything is built, because
        // the methods that use them take null as "this body has none", and a body without versions
        // leaves them null.
        m_list = nullptr;
        m_model = nullptr;
        m_box = nullptr;
        m_stack = nullptr;
        m_area = nullptr;
        m_native = nullptr;
        m_markdown = nullptr;
        m_choose = nullptr;
        m_restore = nullptr;
        // The new markdown view starts empty, so the same index must be rendered again for it.
        m_shown_markdown.reset();
        auto* column = new QVBoxLayout(m_body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        m_layout->addWidget(m_body, 1);
        if (!history)
            return;
        connect(history, &History::changed, this, [this] { queue_refresh(); });
        if (history->versions().empty()) {
            auto* none = new QLabel(qt(locale::tr("Brak poprzednich wersji.")));
            none->setObjectName(QStringLiteral("history-empty"));
            none->setWordWrap(true);
            // Kept as weak pointers: labels of earlier bodies turn null in the list and restyle()
            // passes over them.
            m_muted << none;
            column->addWidget(none);
            column->addStretch(1);
            // New widgets have no colours of their own until restyle() has run, so each way of
            // filling the body ends with it.
            restyle();
            return;
        }
        m_model = new VersionModel(*history, m_body);
        m_list = new QListView;
        m_list->setObjectName(QStringLiteral("note-versions"));
        m_list->setModel(m_model);
        m_list->setItemDelegate(new VersionDelegate(*m_model, m_list));
        // The last row lacks the gap and is shorter than the others, so the view may not reuse the
        // first row's size.
        m_list->setUniformItemSizes(false);
        // The history alone says which version is chosen. The view keeps only a current row, for
        // the keyboard.
        m_list->setSelectionMode(QAbstractItemView::NoSelection);
        m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        m_list->setMouseTracking(true);
        m_list->setFrameShape(QFrame::NoFrame);
        m_list->viewport()->setAutoFillBackground(false);
        // The height is set by fit_versions(); the layout gives the rest to the preview box.
        m_list->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // Covers a click on the row that is already current, for which currentChanged stays
        // silent. A click on another row reaches choose() through both connections with the same
        // row.
        connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) { choose(index.row()); });
        // Covers the arrow keys, which move the current row without a click.
        connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& index) {
                // The current index becomes invalid when the model goes away, and that is no
                // choice.
                if (index.isValid())
                    choose(index.row());
            });
        column->addWidget(m_list);

        m_box = new QWidget;
        m_box->setObjectName(QStringLiteral("version-preview"));
        m_box->setAttribute(Qt::WA_StyledBackground, true);
        // Shows one of three faces: the area for the page, the native markdown view, or the line
        // asking for a choice. show_preview() decides which.
        m_stack = new QStackedLayout(m_box);
        // Leaves the box's 1 px border free, which the faces would otherwise cover.
        m_stack->setContentsMargins(1, 1, 1, 1);
        QPointer<HistoryPanel> self(this);
        m_area = new PreviewArea([self] {
            if (self)
                self->place_page();
        });
        m_stack->addWidget(m_area);
        // The native view keeps clear of the box's rounded border.
        m_native = new QWidget;
        auto* native_layout = new QVBoxLayout(m_native);
        native_layout->setContentsMargins(14, 12, 6, 8);
        m_markdown = new workspace::view::note::MarkdownPreview(nullptr);
        native_layout->addWidget(m_markdown);
        m_stack->addWidget(m_native);
        m_choose = new QLabel(qt(locale::tr("Wybierz wersję do podglądu.")));
        m_choose->setAlignment(Qt::AlignCenter);
        QFont small = m_choose->font();
        small.setPixelSize(14);
        m_choose->setFont(small);
        m_muted << m_choose;
        m_stack->addWidget(m_choose);
        column->addWidget(m_box, 1);

        m_restore = components::button::primary("restore-version", locale::tr("Przywróć tę wersję"));
        connect(m_restore, &QPushButton::clicked, this, [this] {
            // Looked up at the click rather than captured, so the button acts on the history the
            // workspace holds at that moment.
            if (History* h = current())
                h->restore();
        });
        auto* footer = new QHBoxLayout;
        footer->addStretch(1);
        footer->addWidget(m_restore);
        column->addLayout(footer);
        restyle();
        fit_versions();
    }

    void choose(int row)
    {
        // The test for a negative row comes before the cast, where -1 would become a huge index.
        if (History* h = current(); h && row >= 0)
            h->select(std::size_t(row));
    }

    // Picks the face of the box from the history's state. It is called at each refresh, so it must
    // be cheap when nothing has changed.
    void show_preview(History* history)
    {
        // A body without versions has no preview box.
        if (!m_stack)
            return;
        const NoteRevision* version = history->selected_version();
        if (!version) {
            m_stack->setCurrentWidget(m_choose);
            return;
        }
        // The page is used as long as it has not been given up for the native view and is not
        // hidden for the moment. Once hidden() ends, the next refresh comes back here.
        if (!history->native_preview() && !history->hidden()) {
            m_stack->setCurrentWidget(m_area);
            // If the area was already the current face no show event follows, so the placement is
            // queued by hand; it hands the history the bounds again for the newly chosen version.
            m_area->queue_place();
            return;
        }
        const std::size_t index = *history->selected();
        m_markdown->setObjectName(QStringLiteral("history-markdown-%1").arg(index));
        // Renders only when another row is chosen, not at each refresh. An empty m_shown_markdown
        // differs from any index, so the first version is always rendered.
        if (m_shown_markdown != index) {
            m_shown_markdown = index;
            // The note's own folder goes along with the root: for a root /n and a note a/Plan.md
            // it is /n/a.
            const std::filesystem::path folder = history->root() / history->path().as_path().parent_path();
            m_markdown->show_markdown(qt(visible_note(version->content)),
                int(history->preferences().note_font_size), folder, history->root());
        }
        m_stack->setCurrentWidget(m_native);
    }

    // Runs a turn after it was queued, so everything is checked again: the history may have gone
    // or been replaced before the body was rebuilt, and another face may be showing.
    void place_page()
    {
        History* h = current();
        if (!h || !m_area || h != m_history.data() || m_stack->currentWidget() != m_area)
            return;
        // The page is laid over the window and not put into the panel's layout, so its bounds are
        // mapped to the top-level widget. An area of 380 x 400 at (16, 300) gives a page of 372 x
        // 392 at (20, 304).
        QWidget* top = window();
        // Inside the box's rounded border, which the page would cover.
        const QRect bounds
            = QRect(m_area->mapTo(top, QPoint(0, 0)), m_area->size()).adjusted(PAGE_INSET, PAGE_INSET, -PAGE_INSET, -PAGE_INSET);
        h->place_web_preview(bounds, top);
    }

    void fit_versions()
    {
        if (!m_list || !m_model)
            return;
        const int rows = m_model->rowCount();
        // The rows without a gap after the last, plus 2 px to spare: 3 rows want 3 * 36 - 8 + 2 =
        // 102.
        const int wanted = rows * (VERSION_ROW + VERSION_GAP) - VERSION_GAP + 2;
        // In a panel 700 px high this is 252, so 7 rows (246) fit whole and 8 (282) scroll.
        const int most = int(std::floor(height() * VERSIONS_SHARE));
        // One row stays visible even in a very low panel: at 60 px the share is 21, and the list
        // still gets 28.
        m_list->setFixedHeight(std::max(VERSION_ROW, std::min(wanted, most)));
    }

    // Runs for each new body and each theme change. Style sheets hold fixed colour values, so they
    // must be written again when the theme changes.
    void restyle()
    {
        const theme::Colours& colours = theme::kit().colours;
        setStyleSheet(QStringLiteral("#history { background: %1; } #history QLabel { color: %2; }")
                .arg(colour_name(colours.background), colour_name(colours.foreground)));
        // A widget's own sheet wins over one inherited from its parent, which lets these labels
        // differ from the panel's QLabel rule.
        for (QLabel* label : m_muted)
            if (label)
                label->setStyleSheet(QStringLiteral("color: %1;").arg(colour_name(colours.muted_foreground)));
        if (m_box)
            m_box->setStyleSheet(QStringLiteral("#version-preview { border: 1px solid %1; border-radius: 8px; "
                                                "background: %2; }")
                    .arg(colour_name(colours.border), colour_name(colours.background)));
        if (m_markdown)
            m_markdown->setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; color: %1; }")
                    .arg(colour_name(colours.foreground)));
    }

    QPointer<Workspace> m_workspace;
    // The history the present body was built for, which may lag behind the workspace's until the
    // queued refresh runs.
    QPointer<History> m_history;
    QVBoxLayout* m_layout = nullptr;
    QLabel* m_title = nullptr;
    // Owns the widgets behind the pointers from m_list to m_restore, so those are valid only as
    // long as it is.
    QWidget* m_body = nullptr;
    QListView* m_list = nullptr;
    VersionModel* m_model = nullptr;
    QWidget* m_box = nullptr;
    QStackedLayout* m_stack = nullptr;
    PreviewArea* m_area = nullptr;
    QWidget* m_native = nullptr;
    workspace::view::note::MarkdownPreview* m_markdown = nullptr;
    QLabel* m_choose = nullptr;
    QPushButton* m_restore = nullptr;
    QList<QPointer<QLabel>> m_muted;
    // The index last rendered into m_markdown, empty for a fresh body.
    std::optional<std::size_t> m_shown_markdown;
    bool m_refresh_queued = false;
};

} // namespace

QWidget* history_panel(Workspace& workspace, QWidget* parent)
{
    // Belongs to `parent`; without one the caller must delete it or put it into a layout that
    // takes it.
    return new HistoryPanel(workspace, parent);
}

} // namespace tavrik_desktop::workspace::history::view
