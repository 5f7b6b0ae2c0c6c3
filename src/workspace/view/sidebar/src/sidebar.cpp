/*
 * Builds the sidebar widget and keeps it in step with the workspace. refresh_sidebar leads to
 * SidebarView::refresh_view, which updates the navigation rows and the footer at once and compares
 * a TreeKey to decide whether the tree's rows must be built again. Small trees are built on the UI
 * thread, large ones on the thread pool from copies, and a generation counter lets just the newest
 * result through. TreeList turns clicks, keys, drags and menus into calls on SidebarActions, whose
 * methods pass them on to the workspace's modules. The view holds the workspace by a weak pointer,
 * as it may be destroyed first.
 */
#include "tavrik_desktop/workspace/view/sidebar/sidebar.h"

#include "tavrik_desktop/background/pool.h"
#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/profile/badge.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/files/new_document.h"
#include "tavrik_desktop/workspace/files/notebook.h"
#include "tavrik_desktop/workspace/files/moves.h"
#include "tavrik_desktop/workspace/files/prompts.h"
#include "tavrik_desktop/workspace/files/trash.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/navigation/sections.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/sync/open.h"
#include "tavrik_desktop/workspace/task_board/commands.h"
#include "tavrik_desktop/workspace/task_board/filters.h"
#include "tavrik_desktop/workspace/view/sidebar/drop_zones.h"
#include "tavrik_desktop/workspace/view/sidebar/entry_menu.h"
#include "tavrik_desktop/workspace/view/sidebar/model.h"
#include "tavrik_desktop/workspace/titles.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QThreadPool>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

namespace tavrik_desktop::workspace::view::sidebar {

namespace {

// Takes a slot of the palette rather than a colour and reads the current theme on each call.
// Widgets here keep the slot, so a repaint after a change of theme picks up the new colour without
// any update of their state.
QColor sidebar_colour(theme::Hsla theme::Colours::*slot)
{
    return theme::to_qcolor(theme::kit().colours.*slot);
}

// Text painted on one line and cut with an ellipsis, never widening its
// parent; always plain text.
class Elided final : public QWidget {
public:
    Elided(int pixels, int weight, theme::Hsla theme::Colours::*slot, QWidget* parent = nullptr)
        : QWidget(parent), m_slot(slot)
    {
        QFont f = font();
        f.setPixelSize(pixels);
        f.setWeight(QFont::Weight(weight));
        setFont(f);
        // The Ignored policy together with the zero width of sizeHint lets the layout give this
        // widget whatever is left. Without them a long profile name would ask for its full width
        // and push the buttons beside it out.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setMinimumWidth(0);
        setFixedHeight(QFontMetrics(f).height() + 2);
    }
    void set_text(const QString& text)
    {
        if (text == m_text)
            return;
        m_text = text;
        // The accessible name carries the full text, including what the ellipsis cuts off on
        // screen.
        setAccessibleName(text);
        update();
    }
    QString text() const { return m_text; }
    QSize sizeHint() const override { return { 0, height() }; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(sidebar_colour(m_slot));
        // The text is cut while painting, for the width of that moment, so a resize needs no
        // handling of its own.
        painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
            fontMetrics().elidedText(m_text, Qt::ElideRight, width()));
    }

private:
    QString m_text;
    theme::Hsla theme::Colours::*m_slot;
};

// The refresh icon, turning once a second while spinning.
class SpinIcon final : public QWidget {
public:
    explicit SpinIcon(QWidget* parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("refresh-spin"));
        setFixedSize(16, 16);
        // The icon lies inside the refresh button; clicks have to pass through it to reach the
        // button.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_spin.setStartValue(0.0);
        m_spin.setEndValue(360.0);
        m_spin.setDuration(1000);
        // A loop count of -1 repeats until set_spinning stops it. Each new value merely schedules
        // a repaint, and paintEvent reads the angle from the animation.
        m_spin.setLoopCount(-1);
        m_spin.setEasingCurve(QEasingCurve::Linear);
        QObject::connect(&m_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }
    void set_spinning(bool spinning)
    {
        // The animation's own state is the one record of whether the icon turns. refresh_view
        // calls this on each refresh, so an unchanged state must leave early rather than set the
        // property and repaint again.
        if (spinning == (m_spin.state() == QAbstractAnimation::Running))
            return;
        if (spinning)
            m_spin.start();
        else
            m_spin.stop();
        setProperty("spinning", spinning);
        update();
    }
    bool spinning() const { return m_spin.state() == QAbstractAnimation::Running; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (spinning()) {
            // Rotation works around the origin, so the centre of the 16 × 16 icon is moved there
            // first and moved back afterwards. Without the two shifts the icon would swing around
            // its top-left corner.
            painter.translate(8, 8);
            painter.rotate(m_spin.currentValue().toDouble());
            painter.translate(-8, -8);
        }
        painter.drawPixmap(0, 0, icons::icon_pixmap("icons/refresh-cw.svg", 16,
            sidebar_colour(&theme::Colours::sidebar_primary_foreground), devicePixelRatioF()));
    }

private:
    QVariantAnimation m_spin;
};

// One navigation row: icon, label and, for the tasks row, the chevron that
// folds the saved filters (its click stops there).
class NavRow final : public QAbstractButton {
public:
    NavRow(const char* id, const char* icon, QString label, QWidget* parent = nullptr)
        : QAbstractButton(parent), m_icon(icon)
    {
        setProperty("active", false);
        setObjectName(QString::fromLatin1(id));
        setText(label);
        setAccessibleName(label);
        setFixedHeight(40);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    void set_active(bool active)
    {
        if (active != m_active) {
            m_active = active;
            setProperty("active", active);
            update();
        }
    }
    bool active() const { return m_active; }
    // An empty value means that the row has no chevron, true that its filters are folded and false
    // that they are open. The box for clicks follows from this value, so there is no second flag
    // to keep in step.
    void set_toggle(std::optional<bool> collapsed)
    {
        if (collapsed != m_toggle) {
            m_toggle = collapsed;
            update();
        }
    }
    std::optional<bool> toggle() const { return m_toggle; }
    // The 24 × 24 chevron box at the row's right, when shown.
    QRect toggle_box() const { return m_toggle ? QRect(width() - 8 - 24, (height() - 24) / 2, 24, 24) : QRect(); }
    // Called for a release on the chevron, in place of the button's clicked signal.
    std::function<void()> on_toggle;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The base class would emit clicked here and open the section as well, so a release on the
        // chevron must not reach it. The press before it did go to the base class and left the
        // button down, which is why setDown(false) is needed. Without a chevron the box is a null
        // rectangle that contains no point.
        if (event->button() == Qt::LeftButton && toggle_box().contains(event->position().toPoint())) {
            setDown(false);
            if (on_toggle)
                on_toggle();
            event->accept();
            return;
        }
        QAbstractButton::mouseReleaseEvent(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The active fill takes precedence, so an active row doesn't change under the pointer.
        const bool hovered = underMouse() && !m_active;
        const QColor fill = m_active ? sidebar_colour(&theme::Colours::sidebar_accent)
                                     : hovered ? sidebar_colour(&theme::Colours::list_hover) : QColor(Qt::transparent);
        const QColor border = hasFocus() ? sidebar_colour(&theme::Colours::muted_foreground) : QColor(Qt::transparent);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(path, fill);
        // An unfocused row has a fully transparent border colour, and its outline is skipped.
        if (border.alpha()) {
            painter.setPen(border);
            painter.drawPath(path);
        }
        const QColor fg = m_active ? sidebar_colour(&theme::Colours::sidebar_accent_foreground)
                                   : sidebar_colour(&theme::Colours::sidebar_primary_foreground);
        painter.drawPixmap(12, (height() - 16) / 2, icons::icon_pixmap(m_icon, 16, fg, devicePixelRatioF()));
        QFont f = font();
        f.setPixelSize(14);
        painter.setFont(f);
        painter.setPen(fg);
        const int left = 12 + 16 + 10;
        // The label ends four pixels before the chevron box. In a row 240 wide the box starts at
        // 208, so the text gets 204 - 38 = 166 pixels; without a chevron it runs to 232 and gets
        // 194.
        const int right = m_toggle ? toggle_box().left() - 4 : width() - 8;
        painter.drawText(QRect(left, 0, right - left, height()), Qt::AlignVCenter | Qt::AlignLeft,
            QFontMetrics(f).elidedText(text(), Qt::ElideRight, right - left));
        if (m_toggle) {
            const QRect box = toggle_box();
            // QRect::center() rounds down: a box from 208 to 231 has its centre at 219, so the 14
            // pixel icon covers 213 to 226 and leaves five pixels on both sides.
            painter.drawPixmap(box.center().x() - 6, box.center().y() - 6,
                icons::icon_pixmap(*m_toggle ? "icons/chevron-right.svg" : "icons/chevron-down.svg", 14,
                    sidebar_colour(&theme::Colours::muted_foreground), devicePixelRatioF()));
        }
    }

private:
    const char* m_icon;
    bool m_active = false;
    std::optional<bool> m_toggle;
};

// The view compares notebook roots by this helper where it scans for one; lookups in maps keyed by
// root still need the very same path.
bool paths_match(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return desktop_state::same_path(a, b);
}

// A saved view of the board of all tasks, or its save row, under
// "Wszystkie zadania": painted as a tree row.
class FilterRowView final : public QAbstractButton {
public:
    explicit FilterRowView(SidebarRow row, QWidget* parent = nullptr) : QAbstractButton(parent), m_row(std::move(row))
    {
        setObjectName(QString::fromStdString(m_row.id()));
        // The save row carries a fixed label that must be translated. A saved view's label is the
        // name it was stored under and is shown as it is, even if it happens to match a translated
        // phrase.
        const QString label = m_row.kind == RowKind::SaveFilter ? qt(locale::tr(m_row.label)) : qt(m_row.label);
        setText(label);
        setAccessibleName(label);
        setProperty("active", m_row.active);
        setFixedHeight(TREE_ROW_HEIGHT);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // The row emits a signal instead of opening a menu; show_global_filters connects it for
        // saved views and leaves the save row without one.
        setContextMenuPolicy(Qt::CustomContextMenu);
    }
    const SidebarRow& row() const { return m_row; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        SidebarDelegate::paint_row(painter, m_row, rect(), underMouse() && !m_row.active, hasFocus());
    }

private:
    SidebarRow m_row;
};

// The saved views of task lists and whether each offers saving, as asked
// once and shared by the keys of the refreshes until the answers change.
struct TaskListViews {
    using Map = std::map<DocumentKey, std::pair<SavedViews, bool>>;
    std::shared_ptr<const Map> map = std::make_shared<const Map>();
    friend bool operator==(const TaskListViews& a, const TaskListViews& b)
    {
        // Equal handles settle the usual case without looking into the maps. When the handles
        // differ the contents are compared, so asking again and getting the same answers doesn't
        // rebuild the tree. The map handle has to be non-null, which the default empty map takes
        // care of.
        return a.map == b.map || *a.map == *b.map;
    }
};

// What the tree's rows are built from, compared to skip a rebuild when a
// refresh changed nothing the tree shows (typing in a note refreshes the
// window on every key). The trees are held by their shared handles, which
// the workspace replaces, never changes in place; folding, task lists, the
// Trash, pins and the entry order by the sidebar's revision, so that
// nothing of theirs is copied per refresh. Fading rows always rebuild. The
// saved views of task lists join it when they are listed.
struct TreeKey {
    // Compared by handle, not by content, which is what keeps a comparison cheap for a large tree.
    // `trees`, `roots` and `draggable` run in parallel, one element per sidebar root in the order
    // shown.
    std::vector<std::shared_ptr<const tavrik_notebook::Snapshot>> trees;
    std::vector<std::filesystem::path> roots;
    std::vector<bool> draggable;
    std::optional<Selection> selection;
    // The workspace's sidebar revision (the view shows one workspace).
    std::uint64_t revision = 0;
    bool loading = false;
    bool walking = false;
    // The icon of the selected document belongs to the key because the rows show it and tell a
    // task list by it.
    std::string selected_icon;
    // The saved views of the task lists the tree may list them under.
    TaskListViews views;
    // The rows still fading or growing: a frame of theirs changes their
    // sizes, not the rows.
    std::vector<paper_dust::EntryRecord> fading_entries;
    std::vector<paper_dust::PathRecord> growing_paths;
    std::vector<paper_dust::TrashRecord> fading_trash;
    // The defaulted comparison takes in each field declared here. Anything new that the rows
    // depend on needs either a field of its own or a rise of the sidebar's revision; otherwise
    // refresh_view finds the key unchanged and the tree keeps showing the old rows.
    friend bool operator==(const TreeKey&, const TreeKey&) = default;
};

class SidebarView;

// A new list of many rows is laid out a slice at a time, each its own turn
// of the event loop. The first slice has FIRST_SLICE_ROWS; each next one as
// many as the last one's pace fits in SLICE_BUDGET, at most twice as many
// and never more than MAX_SLICE_ROWS (a turn the thread was taken from in
// the midst still stays short), so a slow machine or a slow row still keeps
// the UI thread's turns short.
constexpr int FIRST_SLICE_ROWS = 1000;
constexpr int MIN_SLICE_ROWS = 100;
constexpr int MAX_SLICE_ROWS = 8000;
constexpr std::chrono::nanoseconds SLICE_BUDGET = std::chrono::milliseconds(4);
// A turn shorter than this laid out little or nothing (another timer of
// the view): it tells nothing of the pace.
constexpr std::chrono::nanoseconds UNTIMED_TURN = std::chrono::microseconds(200);

// Lets trees go on the thread pool, where a last handle frees its tree.
void let_go_on_pool(std::vector<std::shared_ptr<const tavrik_notebook::Snapshot>> trees)
{
    // Notebooks without a snapshot left null handles in the list. Dropping them first avoids a
    // pool task that would have nothing to free.
    trees.erase(std::remove(trees.begin(), trees.end(), nullptr), trees.end());
    if (trees.empty())
        return;
    // The handles are moved into the task, so the UI thread holds none of them afterwards. If one
    // was the last, its tree is freed on the pool; a tree still held elsewhere just loses a
    // reference.
    background::pool().start([trees = std::move(trees)]() mutable { trees.clear(); });
}

// Scales the slice by how its time compares with the budget of 4 ms. A slice of 1000 rows that
// took 8 ms gives 500. One that took 1 ms would give 4000, but is held at twice the last size,
// 2000. A slice of 200 rows that took 80 ms would give 10 and is raised to 100. The clamp needs
// its lower bound below the upper one, so `rows` must be at least 50; sizes start at 1000 and
// don't fall under 100.
int next_slice_rows(int rows, std::chrono::nanoseconds took)
{
    if (took < UNTIMED_TURN)
        return rows;
    const double paced = double(rows) * double(SLICE_BUDGET.count()) / double(took.count());
    return int(std::clamp(paced, double(MIN_SLICE_ROWS), std::min(2.0 * rows, double(MAX_SLICE_ROWS))));
}

// Rows a worker built, and how they compare with the rows shown when it
// started (`compared`; none: not compared).
// The documents of one tree named like a task list (and found to be one).
struct NamedTaskLists {
    std::filesystem::path root;
    std::shared_ptr<const tavrik_notebook::Snapshot> tree;
    std::shared_ptr<const std::vector<NotebookPath>> paths;
};

using DocumentIcon = std::function<std::string(const std::filesystem::path& root, const NotebookPath& path)>;

// A notebook of a background build, as its answer asks about saved views.
struct AskedNotebook {
    std::filesystem::path root;
    std::weak_ptr<const tavrik_notebook::Snapshot> tree;
    std::optional<Selection> selection;
};

// What the sidebar's actions said of a task-list document's saved views.
struct AskedViews {
    bool has = false;
    bool selected = false;
    SavedViews views;
    bool offer_save = false;
};
using Views = std::map<std::pair<std::filesystem::path, NotebookPath>, AskedViews>;

// What a worker hands back to the UI thread. `same` speaks of the rows in `compared` and means
// nothing without them, so the two are passed to the model together.
struct BuiltRows {
    std::vector<SidebarRow> rows;
    SidebarModel::Rows compared;
    bool same = false;
    // The trees the worker searched for documents named like task lists.
    std::vector<NamedTaskLists> named;
};

// The tree: clicks, keys, drags and context menus of the rows.
class TreeList final : public QListView {
public:
    TreeList(SidebarView& owner, QWidget* parent);
    SidebarModel* rows() const { return static_cast<SidebarModel*>(model()); }
    // Follows the theme's colours.
    void restyle();

protected:
    // The base class isn't called, so the list starts no selection or drag of its own. The press
    // merely notes where it happened; mouseMoveEvent may make a drag of it and mouseReleaseEvent a
    // click. Setting the current index lets the keyboard carry on from the row that was pressed.
    void mousePressEvent(QMouseEvent* event) override
    {
        m_press = event->position().toPoint();
        m_pressed = indexAt(m_press);
        m_dragging = false;
        if (m_pressed.isValid())
            setCurrentIndex(m_pressed);
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Drops of this process's sidebar drags; the viewport's drag events come
    // here. Anything else is no sidebar drag: no highlight, no call.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The Trash header's menu, or a trash item's.
    void trash_menu(const SidebarRow& row, const QPoint& global);
    // A trash item's restore button has a tooltip of its own.
    bool viewportEvent(QEvent* event) override
    {
        if (event->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(event);
            const QModelIndex index = indexAt(help->pos());
            const SidebarRow* found = rows()->row(index);
            // The button is part of the painted row and no widget, so its rectangle has to be
            // worked out again from the row's place to test the pointer against it.
            if (found && SidebarDelegate::restore_button(*found, visualRect(index)).contains(help->pos())) {
                QToolTip::showText(help->globalPos(),
                    Qt::convertFromPlainText(qt(locale::tr("Przywróć")), Qt::WhiteSpaceNoWrap), viewport());
                return true;
            }
        }
        return QListView::viewportEvent(event);
    }
    // The batched layout runs its slices from timer events: each is timed to
    // size the next.
    void timerEvent(QTimerEvent* event) override
    {
        QElapsedTimer clock;
        clock.start();
        // Read before the base class runs its turn, so the measured time is set against the size
        // that turn was given.
        const int rows = batchSize();
        QListView::timerEvent(event);
        setBatchSize(next_slice_rows(rows, std::chrono::nanoseconds(clock.nsecsElapsed())));
    }

private:
    // The accepting zone under `at` and the drag it takes; none when the
    // data is no running sidebar drag or the zone refuses it.
    std::optional<std::pair<DropZone, SidebarDrag>> drop_target(const QMimeData* data, const QPoint& at) const;
    void show_zone(std::optional<DropZone> zone);
    // Scrolls while the pointer is near the top or bottom edge of a drag.
    void scroll_near_edge(const QPoint& at);

    // The view creates the list and its layout takes it in as a child, so the list reaches the
    // workspace and the actions through its owner rather than holding them itself.
    SidebarView& m_owner;
    QPoint m_press;
    // A persistent index follows its row or becomes invalid when the model changes, so a rebuild
    // between press and release can't turn the click onto another row by number alone.
    QPersistentModelIndex m_pressed;
    // Set once a press has become a drag. The release that follows is then swallowed instead of
    // acting as a click.
    bool m_dragging = false;
    // The zone painted as highlighted; empty when no drag is over a place that takes it.
    std::optional<DropZone> m_zone;
    QTimer m_scroll;
    // Pixels per timer tick: negative scrolls up, positive down, and 0 goes with a stopped timer.
    int m_scroll_step = 0;
};

class SidebarView final : public QWidget {
public:
    // Members are initialised in the order of their declaration, not of this list. m_model asks
    // m_actions for its clock, so m_actions must stay declared before it. The body then lays out
    // three parts: the title row, the navigation with the tree, and the footer.
    SidebarView(Workspace& workspace, std::shared_ptr<const SidebarActions> shared, QWidget* parent)
        : QWidget(parent), m_workspace(&workspace), m_actions(std::move(shared)),
          m_model(m_actions->clock(workspace), this)
    {
        setObjectName(QStringLiteral("notebook-sidebar"));
        setAttribute(Qt::WA_StyledBackground, false);
        setMinimumWidth(0);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 0, 13, 0);
        column->setSpacing(0);

        auto* title_row = new QWidget;
        title_row->setObjectName(QStringLiteral("sidebar-title"));
        title_row->setFixedHeight(56);
        auto* title_layout = new QHBoxLayout(title_row);
        title_layout->setContentsMargins(10, 0, 10, 0);
        title_layout->setSpacing(12);
        auto* title = new Elided(16, QFont::Bold, &theme::Colours::sidebar_foreground);
        title->setObjectName(QStringLiteral("sidebar-title-text"));
        title->set_text(QStringLiteral("Tavrik"));
        title_layout->addWidget(title, 1);
        auto* actions = new QHBoxLayout;
        actions->setSpacing(4);
        auto* create = new QWidget;
        create->setObjectName(QStringLiteral("create-in-notebook"));
        auto* create_layout = new QHBoxLayout(create);
        create_layout->setContentsMargins(0, 0, 0, 0);
        auto* new_note = components::button::icon("new-note", "plus",
            qt(locale::tr("Nowy dokument · PPM: więcej opcji")), false);
        new_note->setContextMenuPolicy(Qt::CustomContextMenu);
        // window() is asked when the click comes, not now, because the view may not have been put
        // into its window yet.
        connect(new_note, &QPushButton::clicked, this, [this] { run([this](auto& s, auto& w) { s.new_note(w, *window()); }); });
        connect(new_note, &QWidget::customContextMenuRequested, this, [this, new_note](const QPoint& at) {
            auto* menu = popup_menu();
            menu->addAction(menu_icon("icons/folder.svg"), qt(locale::tr("Nowy folder")), this, [this] {
                run([this](auto& s, auto& w) {
                    // The folder goes to the top level of the open notebook. Without an open
                    // notebook the entry does nothing.
                    if (auto root = w.notebook_root())
                        s.new_folder(w, *window(), *root, NotebookPath {});
                });
            });
            menu->popup(new_note->mapToGlobal(at));
        });
        create_layout->addWidget(new_note);
        actions->addWidget(create);
        auto* notebooks = components::button::action("notebook-actions");
        notebooks->setToolTip(qt(locale::tr("Menu zeszytów")));
        notebooks->setIcon(QIcon(icons::icon_pixmap("icons/folder-open.svg", 16,
            sidebar_colour(&theme::Colours::sidebar_primary_foreground), devicePixelRatioF())));
        notebooks->setFixedSize(28, 28);
        components::button::set_variant(notebooks, components::button::Variant::Ghost);
        connect(notebooks, &QPushButton::clicked, this, [this, notebooks] {
            auto* menu = popup_menu();
            menu->addAction(menu_icon("icons/book.svg"), qt(locale::tr("Nowy zeszyt")), this,
                [this] { run([this](auto& s, auto& w) { s.new_notebook(w, *window()); }); });
            menu->addAction(menu_icon("icons/folder-open.svg"), qt(locale::tr("Otwórz zeszyt")), this,
                [this] { run([this](auto& s, auto& w) { s.choose_folder(w, *window()); }); });
            // Anchored at the button's top-right corner, opening downwards.
            const QPoint corner = notebooks->mapToGlobal(QPoint(notebooks->width(), notebooks->height()));
            // Moving left by the menu's width lines up the right edges of menu and button.
            menu->popup(corner - QPoint(menu->sizeHint().width(), 0));
        });
        actions->addWidget(notebooks);
        title_layout->addLayout(actions);
        column->addWidget(title_row);

        auto* navigation = new QWidget;
        navigation->setObjectName(QStringLiteral("sidebar-navigation"));
        auto* nav = new QVBoxLayout(navigation);
        nav->setContentsMargins(0, 8, 0, 0);
        nav->setSpacing(0);
        m_tasks = new NavRow("sidebar-tasks", "icons/list-checks.svg", qt(locale::tr("Wszystkie zadania")));
        // This bypasses run(), as folding is a call on the workspace and not one of the sidebar's
        // actions, so it has to test the weak pointer itself.
        m_tasks->on_toggle = [this] {
            if (m_workspace)
                workspace::toggle_global_filters(*m_workspace);
        };
        // An empty view name asks for the board of all tasks without one of its saved views.
        connect(m_tasks, &QAbstractButton::clicked, this,
            [this] { run([](auto& s, auto& w) { s.open_saved_task_view(w, std::nullopt); }); });
        m_calendar = new NavRow("sidebar-calendar", "icons/calendar.svg", qt(locale::tr("Kalendarz")));
        connect(m_calendar, &QAbstractButton::clicked, this,
            [this] { run([](auto& s, auto& w) { s.show_section(w, Section::Calendar); }); });
        m_search = new NavRow("sidebar-search", "icons/search.svg", qt(locale::tr("Szukaj")));
        connect(m_search, &QAbstractButton::clicked, this,
            [this] { run([](auto& s, auto& w) { s.show_section(w, Section::Search); }); });
        nav->addWidget(m_tasks);
        // The saved filters of the board of all tasks come here.
        m_filters_slot = new QVBoxLayout;
        nav->addLayout(m_filters_slot);
        nav->addWidget(m_calendar);
        nav->addWidget(m_search);
        nav->addSpacing(16);
        m_tree = new TreeList(*this, nullptr);
        m_tree->setModel(&m_model);
        m_tree->setItemDelegate(new SidebarDelegate(m_tree));
        // The tree is laid out in slices, so after a rebuild the scroll range starts short and
        // grows. A position the range couldn't hold yet waits in m_wanted_scroll: with 9000
        // wanted, a range up to 3000 leaves it waiting, and the first range that reaches 9000
        // applies it and clears it.
        connect(m_tree->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
            if (m_wanted_scroll && maximum >= *m_wanted_scroll) {
                m_tree->verticalScrollBar()->setValue(*m_wanted_scroll);
                m_wanted_scroll.reset();
            }
        });
        // This signal comes from the user's scrolling and not from setValue(), so the restore
        // above doesn't cancel itself. Once the user has moved, jumping back to the old position
        // later would be wrong.
        connect(m_tree->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { m_wanted_scroll.reset(); });
        nav->addWidget(m_tree, 1);
        column->addWidget(navigation, 1);

        auto* footer = new QWidget;
        footer->setObjectName(QStringLiteral("sidebar-footer"));
        footer->setFixedHeight(64 + 8);
        auto* foot = new QHBoxLayout(footer);
        foot->setContentsMargins(8, 8, 8, 0);
        foot->setSpacing(4);
        // An empty button that gives the avatar its click, cursor and tooltip; the picture is a
        // child widget that refresh_view puts in.
        m_profile = new QAbstractButtonHolder(this);
        m_profile->setObjectName(QStringLiteral("notebook-profile"));
        m_profile->setCursor(Qt::PointingHandCursor);
        m_profile->setToolTip(Qt::convertFromPlainText(qt(locale::tr("Konto i synchronizacja")), Qt::WhiteSpaceNoWrap));
        m_profile->setFixedSize(28, 28);
        m_profile->setFocusPolicy(Qt::NoFocus);
        connect(m_profile, &QAbstractButton::clicked, this,
            [this] { run([this](auto& s, auto& w) { s.open_settings_page(w, 6, *window()); }); });
        foot->addWidget(m_profile);
        foot->addSpacing(6);
        m_name = new Elided(14, QFont::Normal, &theme::Colours::sidebar_primary_foreground);
        m_name->setObjectName(QStringLiteral("profile-name"));
        foot->addWidget(m_name, 1);
        m_spin = new SpinIcon;
        auto* refresh = components::button::icon_content("refresh-notebook", m_spin,
            qt(locale::tr("Odśwież pliki zeszytu")), false);
        refresh->setFocusPolicy(Qt::NoFocus);
        connect(refresh, &QPushButton::clicked, this,
            [this] { run([](auto& s, auto& w) { s.refresh_notebook(w); }); });
        foot->addWidget(refresh);
        auto* settings = components::button::icon("sidebar-settings", "settings-2", qt(locale::tr("Ustawienia")), false);
        settings->setFocusPolicy(Qt::NoFocus);
        connect(settings, &QPushButton::clicked, this,
            [this] { run([this](auto& s, auto& w) { s.open_settings_page(w, 3, *window()); }); });
        foot->addWidget(settings);
        column->addWidget(footer);
        // Has to come last, since it writes to the widgets and the model set up above. It also
        // fills the tree for the first time, as there is no key to compare with yet.
        refresh_view(false);
    }

    // Runs a service on the workspace while it lives.
    template<typename F>
    void run(F&& call)
    {
        // A call after the workspace is gone is dropped without a word, so the handlers passed in
        // need no check of their own. The callable gets the actions first and the workspace
        // second.
        if (m_workspace)
            call(*m_actions, *m_workspace);
    }

    // Null once the workspace is destroyed; callers test it before they use it.
    Workspace* workspace() const { return m_workspace.data(); }
    const SidebarActions& services() const { return *m_actions; }
    const std::shared_ptr<const SidebarActions>& actions() const { return m_actions; }

    // The context menu of a document or folder row (and a pinned row, with
    // `is_document` set) at a global position.
    void entry_menu(Workspace& w, QWidget& window, const Root& root, const NotebookPath& path, bool is_document,
        const QPoint& global)
    {
        // The state is read once and serves both the choice of items and their actions. The menu
        // stays open while the workspace may change, which is why the items get a weak pointer to
        // it.
        const EntryMenuState state = entry_menu_state(w, root, path, is_document);
        auto* menu = popup_menu();
        menu->setObjectName(QStringLiteral("entry-menu"));
        fill_menu(*menu, entry_menu_items(state), QPointer<Workspace>(&w), m_actions, window, state);
        menu->popup(global);
    }
    SidebarModel& model() { return m_model; }

    QMenu* popup_menu()
    {
        // The menu deletes itself when it closes, and the view deletes it if it goes first.
        // Callers fill it and pop it up, but mustn't keep the pointer beyond that.
        auto* menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        return menu;
    }

    // Brings the view up to date and may be called as often as the window likes. The rows above
    // the tree and the footer are set each time, by setters that mostly return early when nothing
    // changed. The tree is dearer: its key is built and compared, and its rows are made again when
    // the keys differ.
    void refresh_view(bool floating)
    {
        if (!m_workspace)
            return;
        Workspace& w = *m_workspace;
        // A floating sidebar takes every mouse event over its area.
        setAttribute(Qt::WA_NoMousePropagation, floating);
        setAutoFillBackground(false);
        // A session whose selection is the root shows a section rather than a document, and the
        // tab strip tells which one. The three navigation rows are therefore inactive while a
        // document is open.
        const bool section_shown = w.session && w.session->selection().is_root();
        const bool tasks_shown = section_shown && w.tab_strip.section == Section::Tasks;
        const bool saved = m_actions->saved_view_in_use(w);
        // One highlight for one place: when a saved view is in use, its own row below is
        // highlighted instead. If the filters are folded that row can't be seen, so the highlight
        // stays here.
        m_tasks->set_active(tasks_shown && (!saved || w.sidebar.filters_collapsed));
        m_calendar->set_active(section_shown && w.tab_strip.section == Section::Calendar);
        m_search->set_active(section_shown && w.tab_strip.section == Section::Search);
        const bool global_filters = m_actions->has_global_filters(w);
        m_tasks->set_toggle(global_filters ? std::optional<bool>(w.sidebar.filters_collapsed) : std::nullopt);
        // An empty list takes the filter rows away, both when there are none and when they are
        // folded. The save row is offered while the board of all tasks is shown and its filter is
        // unsaved.
        show_global_filters(global_filters && !w.sidebar.filters_collapsed
                ? filter_rows(m_actions->saved_views(w, std::nullopt), tasks_shown,
                      tasks_shown && m_actions->unsaved_filter(w, std::nullopt), 0)
                : std::vector<SidebarRow> {});
        m_spin->set_spinning(bool(w.refresh_feedback) || w.sync_running);
        const std::string name = w.account_profile_name();
        m_name->set_text(qt(name));
        // Rendered again when the name or the kind of avatar changed, or when there is none yet,
        // so that typing in a note doesn't recreate the picture with each refresh.
        if (!m_avatar || name != m_avatar_name || w.preferences.avatar != m_avatar_kind) {
            delete m_avatar;
            const QColor accent = sidebar_colour(&theme::Colours::sidebar_accent);
            const QColor accent_fg = sidebar_colour(&theme::Colours::sidebar_accent_foreground);
            m_avatar = profile::render(w.preferences.avatar, name, 28, { accent, accent_fg }, profile::Place::Sidebar,
                devicePixelRatioF(), m_profile);
            // Clicks fall through to the button underneath, which opens the settings page.
            m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
            m_avatar->show();
            m_avatar_name = name;
            m_avatar_kind = w.preferences.avatar;
        }
        m_tree->restyle();
        // The key is gathered from handles, counters and small values. It is compared before any
        // of the rows' input is put together, so an unchanged sidebar costs little.
        TreeKey key;
        for (const std::filesystem::path& root : sidebar_roots(w)) {
            key.trees.push_back(shared_sidebar_snapshot(w, root));
            key.roots.push_back(root);
            key.draggable.push_back(has_sidebar_notebook(w, root));
        }
        key.revision = w.sidebar.revision;
        if (w.session) {
            key.selection = w.session->selection();
            if (const NotebookPath* path = w.session->selection().path(); path && w.notebook_root())
                key.selected_icon = document_icon(w, *w.notebook_root(), *path);
        }
        key.loading = bool(w.sidebar.reload);
        key.walking = navigation::walking(w);
        key.views = task_list_views(w);
        key.fading_entries = m_actions->fading_entries(w);
        key.growing_paths = m_actions->growing_paths(w);
        key.fading_trash = m_actions->fading_trash(w);
        if (m_key && *m_key == key) {
            // The records of a running fade stay equal from frame to frame, so the keys match
            // while the dust moves on. The model then just gets a step of the animation and keeps
            // its rows.
            if (!key.fading_entries.empty() || !key.growing_paths.empty() || !key.fading_trash.empty())
                m_model.advance_dust();
            update();
            return;
        }
        // The key may hold the last handles of the trees a refresh replaced:
        // a tree of 100,000 entries is many allocations to free.
        if (m_key)
            let_go_on_pool(std::move(m_key->trees));
        m_key = std::move(key);
        // Counts what the rows would be made of, folded or not, as a cheap measure of the work: a
        // tree with 200 entries and 5000 saved views counts as 5200.
        std::size_t entries = 0;
        for (const auto& tree : m_key->trees)
            entries += tree ? tree->entries.size() : 0;
        // A task list's saved views are rows too: thousands of them under a
        // small tree cost the UI thread as much as a large tree.
        for (const auto& [document, views] : *m_key->views.map)
            entries += views.first.names.size();
        // Raised before the choice between the two ways of building. A background build still
        // running is thus outdated even when this refresh shows its rows directly, and can't
        // replace them with older ones later.
        ++m_generation;
        // The rows shown so far stay in place until the worker is done, so the tree doesn't go
        // blank.
        if (entries >= m_actions->background_rows_from) {
            build_in_background();
            return;
        }
        show_rows(build_sidebar_rows(input()));
        update();
    }

    // Shows rows, keeping the scroll position and the current row's place.
    void show_rows(std::vector<SidebarRow> rows) { show_rows(BuiltRows { std::move(rows), nullptr, false, {} }); }
    void show_rows(BuiltRows built)
    {
        // A position still waiting from the last rebuild goes before the bar's value. If 9000 was
        // wanted and the slices have reached 3000, the bar reads 3000, and taking that would lose
        // the user's place when two rebuilds follow each other quickly.
        const int scroll = m_wanted_scroll.value_or(m_tree->verticalScrollBar()->value());
        const int current_row = m_tree->currentIndex().row();
        // `compared` and `same` let the model use the worker's comparison. When it reports no new
        // rows, neither scrolling nor the current row needs repair and just the dust moves on.
        if (m_model.set_rows(std::move(built.rows), std::move(built.compared), built.same)) {
            // The rows are laid out in slices; the position is taken again
            // once the slices reach it.
            m_wanted_scroll = scroll;
            // setValue() cuts the position to the present range. Reading it back tells whether it
            // was reached; if not, the wait set above stays for the rangeChanged handler.
            m_tree->verticalScrollBar()->setValue(scroll);
            if (m_tree->verticalScrollBar()->value() == scroll)
                m_wanted_scroll.reset();
            if (current_row >= 0 && m_model.rowCount() > 0) {
                // The place is kept by row number, not by document. With row 40 current and 30
                // rows left, row 29 becomes current.
                const int row = std::min(current_row, m_model.rowCount() - 1);
                m_tree->selectionModel()->setCurrentIndex(m_model.index(row), QItemSelectionModel::NoUpdate);
            }
        } else {
            m_model.advance_dust();
        }
    }

    // Large trees: the rows are built from copies on a worker; only the
    // newest build is shown. What the worker needs of the workspace (icons,
    // saved views, pins, the custom order) is read here, on the UI thread.
    void build_in_background()
    {
        const Workspace& w = *m_workspace;
        // The callbacks in this input read the workspace directly and belong to the UI thread.
        // Each of them, and the pins pointer, is replaced below with one that works on copies
        // before the worker gets the input. A callback added to input_without_order() needs a
        // replacement here as well.
        auto in = std::make_shared<SidebarInput>(input_without_order());
        // The input holds a bare pointer to the pins. This shared copy owns them and is captured
        // by the worker's task, so the pointer stays valid for the whole build.
        auto pins = std::make_shared<pins::PinnedNotes>(w.pins);
        in->pins = pins.get();
        const auto open_root = w.notebook_root();
        std::optional<NotebookPath> editor;
        std::string editor_icon;
        // The icon of the document in the editor is worked out here, where the session can be
        // read. The worker has no session and gets the finished name.
        if (w.session && w.session->editor() && open_root) {
            editor = w.session->editor()->document.path();
            editor_icon = document_icon(w, *open_root, *editor);
        }
        // A copy, for the worker's use: the workspace may change its own lists while the rows are
        // being built.
        const auto task_lists = w.sidebar.task_list_documents;
        in->document_icon = [open_root, editor, editor_icon, task_lists](const std::filesystem::path& root,
                                const NotebookPath& path) -> std::string {
            if (open_root && editor && *editor == path && paths_match(*open_root, root))
                return editor_icon;
            const auto found = task_lists.find(root);
            return std::string(
                workspace::document_icon(path, nullptr, found != task_lists.end() && found->second.contains(path)));
        };
        // The saved views of the task-list documents, asked now: those the
        // listings found, the open one, and those named like one that an
        // earlier build found in the same tree. A tree not searched yet is
        // searched on the worker, which tells the names it found; should one
        // of them have views, the rows are built again with them.
        auto views = std::make_shared<Views>();
        // Trees that need no search by the worker. The addresses serve for comparison alone and
        // stay unique, because the input holds a handle of each tree.
        std::set<const tavrik_notebook::Snapshot*> searched;
        for (const auto& notebook : in->notebooks) {
            // A folded notebook shows no entries, so its task lists aren't asked about.
            if (!notebook.snapshot || !notebook.expanded)
                continue;
            if (const auto found = task_lists.find(notebook.root); found != task_lists.end())
                for (const auto& path : found->second)
                    ask_views(*views, in->document_icon, notebook.root, notebook.selection, path);
            if (editor && open_root && paths_match(*open_root, notebook.root))
                ask_views(*views, in->document_icon, notebook.root, notebook.selection, *editor);
            // The names found earlier count as long as the notebook still has the very same tree.
            // A replaced tree fails the comparison and is searched again.
            if (const auto named = m_named.find(notebook.root);
                named != m_named.end() && named->second.tree.lock() == notebook.snapshot) {
                searched.insert(notebook.snapshot.get());
                for (const auto& path : *named->second.paths)
                    ask_views(*views, in->document_icon, notebook.root, notebook.selection, path);
            }
        }
        // These callbacks share one map and use no lock. It is filled before the worker starts and
        // is written again in the finished handler, when the worker has stopped reading. A
        // document that wasn't asked about has no views.
        in->has_views = [views](const std::filesystem::path& root, const NotebookPath& path, bool) {
            auto found = views->find({ root, path });
            return found != views->end() && found->second.has;
        };
        in->view_selected = [views](const std::filesystem::path& root, const NotebookPath& path) {
            auto found = views->find({ root, path });
            return found != views->end() && found->second.selected;
        };
        in->views = [views](const std::filesystem::path& root, const NotebookPath& path, bool) {
            auto found = views->find({ root, path });
            return found != views->end() ? std::make_pair(found->second.views, found->second.offer_save)
                                         : std::make_pair(SavedViews {}, false);
        };
        // Just the custom entry order is copied, as that is the part of the desktop state set here
        // for ordered_entries on the worker.
        auto order = std::make_shared<desktop_state::DesktopState>();
        order->entry_order = w.desktop_state.entry_order;
        const auto generation = m_generation;
        auto* watcher = new QFutureWatcher<BuiltRows>(this);
        // What the answer needs of the notebooks: not their ordered entries,
        // which the worker frees, nor a handle of their trees, which may be
        // the last one by then.
        std::vector<AskedNotebook> shown_notebooks;
        // Taken before the input goes to the worker, which from then on changes `ordered` in it.
        for (const auto& notebook : in->notebooks)
            shown_notebooks.push_back({ notebook.root, notebook.snapshot, notebook.selection });
        // The watcher lives on the UI thread, so this handler runs there too and may touch the
        // view and the workspace. It is connected before setFuture(), so that even a very quick
        // build can't finish unnoticed.
        connect(watcher, &QFutureWatcher<BuiltRows>::finished, this,
            [this, watcher, generation, icon = in->document_icon, notebooks = std::move(shown_notebooks), views] {
            watcher->deleteLater();
            // takeResult() moves the rows out of the future instead of copying them, and can be
            // called once.
            BuiltRows built = watcher->future().takeResult();
            // Another refresh has raised the generation, or the workspace is gone. Showing these
            // rows would put an older state over a newer one.
            if (generation != m_generation || !m_workspace) {
                // Rows a newer build replaces are many allocations to free.
                background::pool().start([dropped = std::move(built)]() mutable { dropped = BuiltRows {}; });
                return;
            }
            // Names found by this search may turn out to have saved views the rows don't show yet.
            // The call stands on the left of `||` so that each path is asked even after one of
            // them gave true.
            bool more_views = false;
            for (auto& found : built.named) {
                // Stored before a possible second build, which relies on finding the tree here.
                m_named[found.root] = { found.tree, found.paths };
                for (const auto& notebook : notebooks)
                    if (notebook.tree.lock() == found.tree)
                        for (const auto& path : *found.paths)
                            more_views = ask_views(*views, icon, notebook.root, notebook.selection, path) || more_views;
            }
            // The second build keeps the generation, as it answers the same refresh. It doesn't go
            // round again for these trees: they are now in m_named, so their paths are asked
            // beforehand and the worker reports no new names for them.
            if (more_views) {
                build_in_background();
                return;
            }
            show_rows(std::move(built));
        });
        // The rows shown now are compared on the worker too.
        watcher->setFuture(QtConcurrent::run(&background::pool(), [in, pins, order, searched, shown = m_model.shared_rows()] {
            std::vector<NamedTaskLists> named;
            for (auto& notebook : in->notebooks) {
                if (!notebook.snapshot || !notebook.expanded)
                    continue;
                // Putting the entries in order is part of the cost of a large tree, so it is left
                // to the worker; input_without_order() passed the notebooks on without it.
                notebook.ordered = order->ordered_entries(*notebook.snapshot);
                if (searched.contains(notebook.snapshot.get()))
                    continue;
                // Only a task list has views, and besides those the window
                // knows, only a document named like one can be a task list.
                auto paths = std::make_shared<std::vector<NotebookPath>>();
                for (const auto& entry : notebook.snapshot->entries) {
                    if (entry.is_folder)
                        continue;
                    // The cheap test comes first: eight bytes, beginning with `t` or `T`. Setting
                    // bit 0x20 turns `T`, 0x54, into `t`, 0x74. The icon is then asked for the few
                    // names that pass, not for 100,000 entries.
                    const auto name = entry.path.name().value_or(std::string_view {});
                    if (name.size() == 8 && (name[0] | 0x20) == 't'
                        && in->document_icon(notebook.root, entry.path) == "list-checks")
                        paths->push_back(entry.path);
                }
                // Added even when no path was found. The empty list records that the tree was
                // searched, which saves the next build the same search.
                named.push_back({ notebook.root, notebook.snapshot, std::move(paths) });
            }
            BuiltRows built { build_sidebar_rows(*in), shown, false, std::move(named) };
            // Comparing long lists of rows takes time too, so the model gets the finished answer
            // along with the rows it holds for.
            built.same = same_rows(built.rows, *shown);
            return built;
        }));
    }

    // Asks the actions for a task-list document's saved views, once per
    // build; true when it has any or one is in use. Not a task list: nothing.
    bool ask_views(Views& views, const DocumentIcon& icon, const std::filesystem::path& root,
        const std::optional<Selection>& selection, const NotebookPath& path) const
    {
        const auto key = std::make_pair(root, path);
        // A document asked already counts as nothing new. Were the earlier answer returned again,
        // the finished handler would start another build for it.
        if (views.contains(key) || icon(root, path) != "list-checks")
            return false;
        const NotebookPath* selected = selection ? selection->path() : nullptr;
        const bool active = selected && *selected == path;
        const Workspace& w = *m_workspace;
        AskedViews answer { m_actions->document_has_views(w, root, path, active),
            m_actions->document_view_selected(w, root, path), {}, false };
        if (answer.has) {
            const DocumentKey document(root, path);
            answer.views = m_actions->saved_views(w, document);
            answer.offer_save = active && m_actions->unsaved_filter(w, document);
        }
        const bool any = answer.has || answer.selected;
        // Stored also when the document has no views, so that another list naming it doesn't lead
        // to a second round of questions in this build.
        views[key] = std::move(answer);
        return any;
    }

    // The saved views of the task lists the tree may show them under, as
    // the actions tell them now; only the selected one may offer saving.
    // They are asked again when the board, the task lists or the selection
    // changed since, else only whether the selected one offers saving: the
    // window refreshes the sidebar on every key typed in a note. The task
    // lists are told changed by the sidebar's revision, which every change
    // of them raises, rather than by comparing hundreds of paths per key.
    TaskListViews task_list_views(const Workspace& w)
    {
        std::optional<DocumentKey> selected;
        if (w.session && w.notebook_root())
            if (const NotebookPath* path = w.session->selection().path())
                selected = DocumentKey(*w.notebook_root(), *path);
        // A reference to the member, so what is assigned through it below is what the next call
        // finds.
        auto& asked = m_views_asked;
        if (asked && asked->revision == w.task_board_revision && asked->selected == selected
            && asked->sidebar_revision == w.sidebar.revision) {
            if (selected) {
                const bool offer = m_actions->unsaved_filter(w, *selected);
                // The lookup finds its entry: a cache with the same selection was filled by the
                // full pass below, which asks about the selected document even when no listing
                // names it.
                if (asked->views.map->at(*selected).second != offer) {
                    // The map may be shared with the key of the last refresh and so is copied, not
                    // changed in place. A change in place would alter the old key as well, the two
                    // would compare equal and the save row wouldn't appear or go away.
                    auto changed = std::make_shared<TaskListViews::Map>(*asked->views.map);
                    changed->at(*selected).second = offer;
                    asked->views.map = std::move(changed);
                }
            }
            return asked->views;
        }
        auto views = std::make_shared<TaskListViews::Map>();
        auto ask = [&](const DocumentKey& document) {
            // Saving is offered for the selected document alone, as the filter being edited
            // belongs to the board on screen.
            const bool active = selected && *selected == document;
            (*views)[document] = { m_actions->saved_views(w, document), active && m_actions->unsaved_filter(w, document) };
        };
        for (const auto& [root, paths] : w.sidebar.task_list_documents)
            for (const auto& path : paths)
                ask(DocumentKey(root, path));
        // The selected document may be a task list that the listings haven't found yet.
        if (selected && !views->contains(*selected))
            ask(*selected);
        // Both revisions and the selection are stored with the answers. A change in one of the
        // three makes the next call ask again.
        asked = ViewsAsked { w.task_board_revision, w.sidebar.revision, selected, { std::move(views) } };
        return asked->views;
    }

    // Replaces the rows under "Wszystkie zadania" when they changed.
    void show_global_filters(std::vector<SidebarRow> rows)
    {
        // Equal rows keep their widgets. A refresh that changes nothing thus leaves keyboard focus
        // and a half-finished click on them alone.
        if (rows == m_filter_rows)
            return;
        m_filter_rows = std::move(rows);
        // A row may be the sender of the click that led here: it goes later.
        while (QLayoutItem* item = m_filters_slot->takeAt(0)) {
            // takeAt() hands over the layout item but not the widget behind it, so the two are
            // disposed of separately. Hiding and detaching take the old row off the screen now,
            // and deleteLater() frees it once the event at hand is over.
            if (QWidget* row = item->widget()) {
                row->hide();
                row->setParent(nullptr);
                row->deleteLater();
            }
            delete item;
        }
        for (const SidebarRow& row : m_filter_rows) {
            auto* view = new FilterRowView(row);
            // The row is captured by value. The action may refresh the sidebar and replace
            // m_filter_rows while it runs, and a reference into that list would be left dangling.
            connect(view, &QAbstractButton::clicked, this, [this, row] {
                if (row.kind == RowKind::SaveFilter)
                    run([this](auto& s, auto& w) { s.name_filter(w, *window()); });
                else
                    run([&](auto& s, auto& w) { s.open_saved_task_view(w, row.label); });
            });
            if (row.kind == RowKind::SavedView)
                connect(view, &QWidget::customContextMenuRequested, this, [this, view, row](const QPoint& at) {
                    filter_menu(row, view->mapToGlobal(at));
                });
            m_filters_slot->addWidget(view);
        }
    }

public:
    // "Usuń filtr" for a saved view's row (of the board of all tasks when
    // the row names no document).
    void filter_menu(const SidebarRow& row, const QPoint& global)
    {
        auto* menu = popup_menu();
        menu->setObjectName(QStringLiteral("context-menu"));
        QPointer<Workspace> weak(m_workspace);
        // The filters are kept under the absolute path of their document. An empty root stands for
        // the board of all tasks, and an empty path means that the root itself is the document:
        // root `/data/notes` with `a\b` names the entry `a/b` below it.
        const std::optional<std::filesystem::path> document = row.root.empty()
            ? std::nullopt
            : std::optional(row.path.is_root() ? row.root : row.root / row.path.as_path());
        auto* action = menu->addAction(menu_icon("icons/trash-2.svg"), qt(locale::tr("Usuń filtr")));
        action->setProperty("icon-path", QStringLiteral("icons/trash-2.svg"));
        // The action holds its own handle of the services and a weak pointer to the workspace, so
        // it needs nothing of the view when it is chosen.
        connect(action, &QAction::triggered, menu, [weak, services = m_actions, document, name = row.label] {
            if (weak)
                services->remove_filter(*weak, document, name);
        });
        menu->popup(global);
    }

    // The complete input for a build on the UI thread. Its callbacks and its pins pointer refer to
    // the live workspace, so it is meant for use at once, not for keeping.
    SidebarInput input() const
    {
        SidebarInput in = input_without_order();
        for (auto& notebook : in.notebooks)
            if (notebook.snapshot)
                notebook.ordered = m_workspace->desktop_state.ordered_entries(*notebook.snapshot);
        return in;
    }

    // Everything but the ordered entries, which cost the most for a large tree; input() adds them
    // at once and the background build on the worker. The callbacks hold a bare pointer to the
    // workspace and a reference to the actions, so they mustn't outlive either.
    SidebarInput input_without_order() const
    {
        const Workspace& w = *m_workspace;
        SidebarInput in;
        in.pins = &w.pins;
        in.pinned_collapsed = w.sidebar.pinned_collapsed;
        in.loading = bool(w.sidebar.reload);
        in.fading_entries = m_actions->fading_entries(w);
        in.growing_paths = m_actions->growing_paths(w);
        // The items are passed on as they are, either a list or an error text; trash_branch tells
        // them apart.
        for (const auto& notebook : w.sidebar.trash.notebooks)
            in.trash.push_back({ notebook.root, notebook.items });
        in.trash_expanded = w.sidebar.trash.expanded;
        in.fading_trash = m_actions->fading_trash(w);
        const Workspace* ws = &w;
        in.document_icon = [ws](const std::filesystem::path& root, const NotebookPath& path) {
            return std::string(document_icon(*ws, root, path));
        };
        const auto& services = *m_actions;
        in.has_views = [ws, &services](const std::filesystem::path& root, const NotebookPath& path, bool active) {
            return services.document_has_views(*ws, root, path, active);
        };
        in.view_selected = [ws, &services](const std::filesystem::path& root, const NotebookPath& path) {
            return services.document_view_selected(*ws, root, path);
        };
        in.views = [ws, &services](const std::filesystem::path& root, const NotebookPath& path, bool active) {
            const DocumentKey document(root, path);
            return std::make_pair(services.saved_views(*ws, document), active && services.unsaved_filter(*ws, document));
        };
        const auto open_root = w.notebook_root();
        for (const std::filesystem::path& root : sidebar_roots(w)) {
            NotebookInput notebook;
            notebook.root = root;
            notebook.snapshot = shared_sidebar_snapshot(w, root);
            notebook.expanded = std::any_of(w.sidebar.expanded_notebooks.begin(), w.sidebar.expanded_notebooks.end(),
                [&](const auto& expanded) { return paths_match(expanded, root); });
            // Notebooks without folded folders may have no entry here and keep the empty set.
            if (auto found = w.sidebar.collapsed_folders.find(root); found != w.sidebar.collapsed_folders.end())
                notebook.collapsed = found->second;
            // The open notebook alone gets the selection. Another notebook may hold a document of
            // the same relative path, and its row must not be highlighted too.
            if (w.session && open_root && paths_match(*open_root, root))
                notebook.selection = w.session->selection();
            notebook.draggable = has_sidebar_notebook(w, root);
            // The walk through the files concerns the open notebook; the others tell that they are
            // loading by `in.loading`.
            notebook.loading = w.session && open_root && paths_match(*open_root, root) && navigation::walking(w);
            in.notebooks.push_back(std::move(notebook));
        }
        return in;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), sidebar_colour(&theme::Colours::sidebar));
        // The border is the last pixel column, inside the 13 pixels the layout leaves free on the
        // right.
        painter.fillRect(QRect(width() - 1, 0, 1, height()), sidebar_colour(&theme::Colours::sidebar_border));
        // The footer's top border, across the column's inner width.
        const QWidget* footer = findChild<QWidget*>(QStringLiteral("sidebar-footer"));
        if (footer) {
            // The footer is 72 high with an upper margin of 8, so the line sits where its 64
            // pixels of content begin. It runs from 12 and is width - 25 long, leaving out the
            // margins of 12 and 13: in a sidebar 265 wide it covers 240 pixels.
            const int y = footer->geometry().top() + 8;
            painter.fillRect(QRect(12, y, width() - 25, 1), sidebar_colour(&theme::Colours::sidebar_border));
        }
    }
    // Clicks on bare parts of the sidebar end here and don't travel on to the parent widget.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }

private:
    // A clickable holder for the avatar badge.
    class QAbstractButtonHolder final : public QAbstractButton {
    public:
        using QAbstractButton::QAbstractButton;

    protected:
        // Painting is left to the avatar, but QAbstractButton requires an implementation.
        void paintEvent(QPaintEvent*) override {}
    };

    QPointer<Workspace> m_workspace;
    std::shared_ptr<const SidebarActions> m_actions;
    // Empty until the first refresh, which therefore builds the rows.
    std::optional<TreeKey> m_key;
    // The task lists' saved views asked last, and what they were asked at.
    struct ViewsAsked {
        std::uint64_t revision = 0;
        // The sidebar's revision, raised by every change of the task lists.
        std::uint64_t sidebar_revision = 0;
        std::optional<DocumentKey> selected;
        TaskListViews views;
    };
    std::optional<ViewsAsked> m_views_asked;
    // The scroll position a rebuild keeps, until the sliced layout has
    // reached it or the user scrolls.
    std::optional<int> m_wanted_scroll;
    // Counts the rebuilds; a background build shows its rows only while it
    // is the newest.
    std::uint64_t m_generation = 0;
    // Per notebook, the documents named like task lists in the tree last
    // searched on a worker.
    struct Named {
        // Weak, so that remembering a search doesn't keep a replaced tree in memory.
        std::weak_ptr<const tavrik_notebook::Snapshot> tree;
        std::shared_ptr<const std::vector<NotebookPath>> paths;
    };
    std::map<std::filesystem::path, Named> m_named;
    SidebarModel m_model;
    NavRow* m_tasks;
    NavRow* m_calendar;
    NavRow* m_search;
    QVBoxLayout* m_filters_slot;
    // The rows the filters slot shows now.
    std::vector<SidebarRow> m_filter_rows;
    TreeList* m_tree;
    QAbstractButton* m_profile;
    // A child of m_profile. refresh_view deletes it itself before it renders another.
    QWidget* m_avatar = nullptr;
    std::string m_avatar_name;
    profile::Avatar m_avatar_kind = profile::Avatar::Initials;
    Elided* m_name;
    SpinIcon* m_spin;
};

TreeList::TreeList(SidebarView& owner, QWidget* parent) : QListView(parent), m_owner(owner)
{
    setObjectName(QStringLiteral("notebook-tree"));
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    viewport()->setAttribute(Qt::WA_Hover);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list marks its place by the current index alone; which row is highlighted comes from the
    // row's `active` flag, set when the rows are built.
    setSelectionMode(QAbstractItemView::NoSelection);
    // Rows of different kinds and rows that fade differ in height, so the list has to ask for each
    // size.
    setUniformItemSizes(false);
    // A tree of 100,000 rows never holds the UI thread for a frame.
    setLayoutMode(QListView::Batched);
    setBatchSize(FIRST_SLICE_ROWS);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::StrongFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    m_scroll.setInterval(30);
    // At 12 pixels every 30 ms a drag held at the edge scrolls about 400 pixels a second.
    // setValue() stops at the ends by itself, so the timer may go on running there.
    connect(&m_scroll, &QTimer::timeout, this, [this] {
        auto* bar = verticalScrollBar();
        bar->setValue(bar->value() + m_scroll_step);
    });
    restyle();
}

// The mark is drawn after the rows and so lies over them. It is painted on the viewport, in whose
// coordinates the zone's rectangle was made.
void TreeList::paintEvent(QPaintEvent* event)
{
    QListView::paintEvent(event);
    if (!m_zone)
        return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = sidebar_colour(&theme::Colours::primary);
    const QRect& r = m_zone->rect;
    switch (m_zone->kind) {
    case DropZone::Kind::Before:
        painter.fillRect(QRect(r.left(), r.top(), r.width(), 2), primary);
        break;
    case DropZone::Kind::After:
        // QRect::bottom() is the last row inside the rectangle. For a row from 100 with height 32
        // it is 131, so the mark covers 130 and 131, while the mark for Before covers 100 and 101.
        painter.fillRect(QRect(r.left(), r.bottom() - 1, r.width(), 2), primary);
        break;
    case DropZone::Kind::Into:
        painter.setPen(QPen(primary, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), m_zone->radius(), m_zone->radius());
        break;
    }
}

std::optional<std::pair<DropZone, SidebarDrag>> TreeList::drop_target(const QMimeData* data, const QPoint& at) const
{
    // Reads the drag from this process's own record and gives nothing for data that isn't a
    // running sidebar drag. The steps after it narrow down the row, the zone within the row, and
    // whether that zone takes what is dragged.
    auto drag = drag::DragRecord::global().read(data);
    if (!drag)
        return std::nullopt;
    const QModelIndex index = indexAt(at);
    const SidebarRow* row = rows()->row(index);
    // Only the draggable rows of the tree itself: no pinned row, message or
    // fading row.
    if (!row || row->dust || !row->draggable || (row->kind != RowKind::Entry && row->kind != RowKind::NotebookRoot))
        return std::nullopt;
    // A notebook row is described without a path, which is how drop_zones can tell it from an
    // entry.
    const ZoneRow of { row->root, row->kind == RowKind::Entry ? std::optional(row->path) : std::nullopt, row->is_folder };
    // Zones lie over the row's own box, which starts at its indentation.
    const QRect rect = visualRect(index).adjusted(row->indent(), 0, 0, 0);
    const DropZones zones = drop_zones(rect, of);
    const DropZone* zone = zone_at(zones, at);
    if (!zone || !zone_accepts(*zone, *drag))
        return std::nullopt;
    return std::pair { *zone, std::move(*drag) };
}

void TreeList::show_zone(std::optional<DropZone> zone)
{
    // Moves arrive in quick succession, mostly within one zone. Leaving early saves a repaint for
    // each of them.
    if (zone == m_zone)
        return;
    m_zone = std::move(zone);
    // For tests and accessibility tools: the highlighted zone.
    setProperty("drop_highlight", m_zone ? QVariant(m_zone->rect) : QVariant());
    setProperty("drop_kind", m_zone ? QVariant(int(m_zone->kind)) : QVariant());
    viewport()->update();
}

void TreeList::scroll_near_edge(const QPoint& at)
{
    constexpr int margin = 24, step = 12;
    // In a viewport 400 high, a pointer above 24 scrolls up by 12, one below 376 scrolls down by
    // 12, and anything between stops the timer.
    m_scroll_step = at.y() < margin ? -step : at.y() > viewport()->height() - margin ? step : 0;
    // The timer is started when it is idle and left alone when it runs: start() would begin its
    // interval anew, and steady pointer moves could then hold off each tick.
    if (m_scroll_step == 0)
        m_scroll.stop();
    else if (!m_scroll.isActive())
        m_scroll.start();
}

void TreeList::dragEnterEvent(QDragEnterEvent* event)
{
    // Our drag is taken in wherever it enters, so that its moves arrive;
    // each move then says whether its zone takes it.
    if (!drag::DragRecord::global().read(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    const auto target = drop_target(event->mimeData(), event->position().toPoint());
    show_zone(target ? std::optional(target->first) : std::nullopt);
}

void TreeList::dragMoveEvent(QDragMoveEvent* event)
{
    const QPoint at = event->position().toPoint();
    const auto target = drop_target(event->mimeData(), at);
    // Scrolling doesn't depend on a target. A drag that hangs over a row which refuses it must
    // still be able to reach rows outside the view.
    if (drag::DragRecord::global().read(event->mimeData()))
        scroll_near_edge(at);
    if (!target) {
        show_zone(std::nullopt);
        event->ignore();
        return;
    }
    show_zone(target->first);
    event->acceptProposedAction();
}

void TreeList::dragLeaveEvent(QDragLeaveEvent* event)
{
    // The drag may leave while the edge scrolling runs, and no further move would come to stop it.
    m_scroll.stop();
    show_zone(std::nullopt);
    event->accept();
}

void TreeList::dropEvent(QDropEvent* event)
{
    m_scroll.stop();
    show_zone(std::nullopt);
    // The target is worked out from the place of the drop and not taken from the highlight, which
    // has just been cleared. The same checks as during the moves thus apply to the drop itself.
    auto target = drop_target(event->mimeData(), event->position().toPoint());
    Workspace* w = m_owner.workspace();
    if (!target || !w) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Copies: the call may rebuild the rows.
    const DropZone zone = std::move(target->first);
    const SidebarDrag drag = std::move(target->second);
    const auto& s = m_owner.services();
    if (const auto* notebook = std::get_if<SidebarDrag::Notebook>(&drag.value)) {
        // For a notebook the kind of zone is reduced to one question, after the target or not.
        s.drop_notebook(*w, notebook->root, zone.root, zone.kind == DropZone::Kind::After);
        return;
    }
    const auto& entry = std::get<SidebarDrag::Entry>(drag.value);
    // An entry's drop needs the destination in its zone. drop_target lets through just those zones
    // that zone_accepts took for this drag.
    s.place_entry(*w, entry.root, entry.path, zone.root, *zone.destination);
}

void TreeList::restyle()
{
    // A slim scroll bar in the theme's colours, drawn over the sidebar.
    const QString sheet = QStringLiteral(
        "QListView { background: transparent; border: none; }"
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px 0 2px 0; }"
        "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; margin: 0 1px; }"
        "QScrollBar::handle:vertical:hover { background: %2; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
        .arg(sidebar_colour(&theme::Colours::scrollbar_thumb).name(QColor::HexArgb),
            sidebar_colour(&theme::Colours::scrollbar_thumb_hover).name(QColor::HexArgb));
    // This runs with each refresh, and setting a style sheet makes Qt work out the widget's style
    // anew. Comparing the text first limits that to a change of colours.
    if (sheet != styleSheet())
        setStyleSheet(sheet);
}

void TreeList::mouseMoveEvent(QMouseEvent* event)
{
    // The base class still gets the move, which keeps its hover handling going.
    QListView::mouseMoveEvent(event);
    if (!(event->buttons() & Qt::LeftButton) || !m_pressed.isValid() || m_dragging)
        return;
    // A small slip of the hand during a click stays below the platform's drag distance and remains
    // a click.
    if ((event->position().toPoint() - m_press).manhattanLength() < QApplication::startDragDistance())
        return;
    const SidebarRow* row = rows()->row(m_pressed);
    if (!row || !row->draggable)
        return;
    m_dragging = true;
    // A row other than a notebook's is dragged as an entry, a pinned document included. The last
    // value tells whether it is a document.
    const SidebarDrag drag = row->kind == RowKind::NotebookRoot
        ? SidebarDrag { SidebarDrag::Notebook { row->root, row->label } }
        : SidebarDrag { SidebarDrag::Entry { row->root, row->path, row->label, !row->is_folder } };
    // Cleared before the drag starts, so that no later release can count as a click on this row.
    // `row` isn't read after start_drag(), during which the rows may be rebuilt.
    m_pressed = QPersistentModelIndex();
    m_owner.services().start_drag(this, drag);
}

void TreeList::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // Ends a drag's state and leaves other buttons without effect; the context menu has an event
    // of its own.
    if (event->button() != Qt::LeftButton || m_dragging) {
        m_dragging = false;
        return;
    }
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    // A click needs press and release on the same row. If the pressed row has vanished in between,
    // its persistent index is invalid and doesn't match either.
    if (!index.isValid() || index != QModelIndex(m_pressed))
        return;
    const SidebarRow* found = rows()->row(index);
    // A fading row stands for something that is already gone or still on its way in, so it doesn't
    // react.
    if (!found || found->dust)
        return;
    // Copies: the call may rebuild the rows.
    const SidebarRow row = *found;
    const bool on_chevron = SidebarDelegate::chevron(row, visualRect(index)).contains(at);
    Workspace* w = m_owner.workspace();
    if (!w)
        return;
    const auto& s = m_owner.services();
    switch (row.kind) {
    case RowKind::PinnedHeader:
        workspace::toggle_pinned_group(*w);
        break;
    case RowKind::NotebookRoot:
        workspace::toggle_notebook(*w, row.root);
        break;
    case RowKind::Pinned:
        s.open_sidebar_note(*w, row.root, row.path);
        break;
    case RowKind::Entry:
        // A folder opens and closes wherever it is clicked. A task list with saved views does so
        // on its chevron alone; elsewhere it opens its board without a saved view, which the empty
        // name stands for. Other documents open as notes.
        if (row.is_folder || (row.leading == Leading::Views && on_chevron))
            s.toggle_folder(*w, row.root, row.path);
        else if (row.is_task_list)
            s.open_document_filter(*w, row.root, row.path, std::nullopt);
        else
            s.open_sidebar_note(*w, row.root, row.path);
        break;
    case RowKind::TrashHeader:
        s.toggle_sidebar_trash(*w);
        break;
    case RowKind::TrashItem:
        // Only the restore button acts; the row itself does nothing.
        if (SidebarDelegate::restore_button(row, visualRect(index)).contains(at))
            s.restore_sidebar_trash(*w, row.root, row.trash_name);
        break;
    case RowKind::SavedView:
        // The label of such a row is the saved view's name, by which the filter is looked up.
        s.open_document_filter(*w, row.root, row.path, row.label);
        break;
    case RowKind::SaveFilter:
        s.name_filter(*w, *window());
        break;
    case RowKind::Message:
    case RowKind::TrashError:
    case RowKind::TrashGhost:
        break;
    }
}

void TreeList::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        const QModelIndex index = currentIndex();
        if (index.isValid()) {
            const QRect rect = visualRect(index);
            // mouseReleaseEvent acts when the release falls on the pressed row. The key sets up
            // that state first and then passes in a release made by hand, so that keys and clicks
            // share one set of rules.
            m_pressed = index;
            m_dragging = false;
            // The body's centre: a key acts like a click on the row, never
            // on its chevron.
            const QPoint centre = SidebarDelegate::body(*rows()->row(index), rect).center();
            QMouseEvent click(QEvent::MouseButtonRelease, QPointF(centre.x() + 1, centre.y()), mapToGlobal(centre),
                Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            mouseReleaseEvent(&click);
            event->accept();
            return;
        }
    }
    QListView::keyPressEvent(event);
}

void TreeList::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    const SidebarRow* found = rows()->row(index);
    Workspace* w = m_owner.workspace();
    if (!found || found->dust || !w)
        return;
    // A copy, since the menu's actions and a refresh may replace the rows this one came from.
    const SidebarRow row = *found;
    if (row.kind == RowKind::Entry || row.kind == RowKind::Pinned) {
        // pinned_group doesn't fill in `is_folder`, so for a pinned row the kind decides that it
        // is a document.
        m_owner.entry_menu(*w, *window(), row.root, row.path, row.kind == RowKind::Pinned || !row.is_folder,
            event->globalPos());
        return;
    }
    if (row.kind == RowKind::SavedView) {
        m_owner.filter_menu(row, event->globalPos());
        return;
    }
    if (row.kind == RowKind::TrashHeader || row.kind == RowKind::TrashItem) {
        trash_menu(row, event->globalPos());
        return;
    }
    if (row.kind != RowKind::NotebookRoot)
        return;
    auto* menu = m_owner.popup_menu();
    // The menu's actions run later, when the view may be gone; they test this pointer first. run()
    // then tests the workspace as well.
    QPointer<SidebarView> owner(&m_owner);
    const std::filesystem::path root = row.root;
    auto item = [&](const char* icon, const char* label, auto call) {
        // Root and call are captured by value, as both are local to this method and the action
        // outlives it. With the menu as context, the connection ends when the menu is deleted.
        QAction* action = menu->addAction(menu_icon(icon), qt(locale::tr(label)), menu, [owner, root, call] {
            if (owner)
                owner->run([&](const SidebarActions& s, Workspace& ws) { call(s, ws, root, *owner->window()); });
        });
        action->setProperty("icon-path", QString::fromLatin1(icon));
    };
    // A root that can't be dragged has no sidebar notebook behind it. It gets a single entry that
    // closes the file, as creating, sharing and deleting are meant for notebooks.
    if (!row.draggable) {
        item("icons/close.svg", "Zamknij plik",
            [](const SidebarActions& s, Workspace& ws, const std::filesystem::path& r, QWidget& window) {
                s.close_notebook(ws, window, r);
            });
    } else {
        // The path is left at its default, so the creation items work on the notebook's top level.
        EntryMenuState state;
        state.root = root;
        state.is_document = false;
        fill_menu(*menu, creation_items(), QPointer<Workspace>(w), m_owner.actions(), *window(), state);
        menu->addSeparator();
        item("icons/link.svg", "Udostępnij…",
            [](const SidebarActions& s, Workspace& ws, const std::filesystem::path& r, QWidget& window) {
                s.open_sync_dialog(ws, window, r);
            });
        menu->addSeparator();
        item("icons/close.svg", "Zamknij zeszyt",
            [](const SidebarActions& s, Workspace& ws, const std::filesystem::path& r, QWidget& window) {
                s.close_notebook(ws, window, r);
            });
        item("icons/trash-2.svg", "Usuń zeszyt",
            [](const SidebarActions& s, Workspace& ws, const std::filesystem::path& r, QWidget& window) {
                s.confirm_trash_notebook(ws, window, r);
            });
    }
    menu->popup(event->globalPos());
}

void TreeList::trash_menu(const SidebarRow& row, const QPoint& global)
{
    auto* menu = m_owner.popup_menu();
    menu->setObjectName(QStringLiteral("context-menu"));
    QPointer<SidebarView> owner(&m_owner);
    auto item = [&](const char* icon, std::string_view label, auto call) {
        menu->addAction(menu_icon(icon), qt(locale::tr(label)), menu, [owner, call] {
            if (owner)
                owner->run([&](const SidebarActions& s, Workspace& ws) { call(s, ws, *owner->window()); });
        });
    };
    // The header's entry passes no item, which asks to empty the whole Trash. The same action with
    // a pair of root and name is used for a single item below.
    if (row.kind == RowKind::TrashHeader) {
        item("icons/trash-2.svg", "Usuń wszystko",
            [](const SidebarActions& s, Workspace& ws, QWidget& window) { s.confirm_purge(ws, window, std::nullopt); });
    } else {
        // Copied out of the row, because the lambdas run after this method has returned and its
        // caller's row is gone.
        const Root root = row.root;
        const std::string name = row.trash_name;
        const std::string title = row.label;
        item("icons/eye.svg", "Otwórz", [root, name, title](const SidebarActions& s, Workspace& ws, QWidget& window) {
            s.open_trash_preview(ws, window, root, name, title);
        });
        item("icons/history.svg", "Przywróć", [root, name](const SidebarActions& s, Workspace& ws, QWidget&) {
            s.restore_sidebar_trash(ws, root, name);
        });
        item("icons/trash-2.svg", "Usuń", [root, name](const SidebarActions& s, Workspace& ws, QWidget& window) {
            s.confirm_purge(ws, window, std::make_pair(root, name));
        });
    }
    menu->popup(global);
}

} // namespace

namespace {

// The board's key of a sidebar document: its absolute path.
std::optional<std::filesystem::path> board_key(const std::optional<DocumentKey>& document)
{
    // No document means the board of all tasks, which has no path of its own.
    if (!document)
        return std::nullopt;
    // With a root path the first part already is the document. Joining an empty path to it would
    // add a trailing separator and give a different key.
    return document->second.is_root() ? document->first : document->first / document->second.as_path();
}

bool in_use(const SavedViews& views)
{
    // The name of the active view may outlast the view itself. It counts as in use while a saved
    // view of that name exists, so a highlight isn't handed to a row that isn't there.
    return views.in_use && std::find(views.names.begin(), views.names.end(), *views.in_use) != views.names.end();
}

} // namespace

void SidebarActions::new_note(Workspace& w, QWidget& window) const
{
    files::new_note(w, window);
}

// The title row's folder goes into the open notebook; a notebook row's menu
// may name another one, which the window switches to first.
void SidebarActions::new_folder(Workspace& w, QWidget& window, const Root& root, const NotebookPath& parent) const
{
    const files::FilePrompt prompt { files::FilePrompt::NewFolder { parent } };
    // The prompt for the open notebook is enough when the window shows this very root as a
    // notebook. A session on a single document, or on another root, goes the longer way.
    if (w.session && !w.session->single_document() && paths_match(w.session->notebook().root(), root))
        files::prompt_file(w, window, prompt);
    else
        files::prompt_sidebar_file(w, window, root, parent, prompt);
}

void SidebarActions::new_notebook(Workspace& w, QWidget& window) const
{
    files::prompt_file(w, window, files::FilePrompt { files::FilePrompt::NewNotebook {} });
}

void SidebarActions::choose_folder(Workspace&, QWidget&) const {}

void SidebarActions::open_saved_task_view(Workspace& w, std::optional<std::string> view) const
{
    task_board::open_saved_task_view(w, view);
}

void SidebarActions::show_section(Workspace& w, Section section) const
{
    navigation::show_section(w, section);
}

bool SidebarActions::has_global_filters(const Workspace& w) const
{
    const bool shown = w.session && w.session->selection().is_root() && w.tab_strip.section == Section::Tasks;
    // A changed filter counts even when none has been saved yet. The save row lives in the
    // foldable list, and without this the list would be missing just when it is needed for the
    // first time.
    return !saved_views(w, std::nullopt).names.empty() || (shown && unsaved_filter(w, std::nullopt));
}

bool SidebarActions::saved_view_in_use(const Workspace& w) const
{
    return in_use(saved_views(w, std::nullopt));
}

void SidebarActions::refresh_notebook(Workspace& w) const
{
    navigation::refresh_notebook(w);
}

void SidebarActions::open_settings_page(Workspace&, int, QWidget&) const {}

void SidebarActions::toggle_folder(Workspace& w, const Root& root, const NotebookPath& path) const
{
    workspace::toggle_folder(w, root, path);
}

void SidebarActions::open_sidebar_note(Workspace& w, const Root& root, const NotebookPath& path) const
{
    workspace::open_sidebar_note(w, root, path);
}

void SidebarActions::open_document_filter(Workspace& w, const Root& root, const NotebookPath& path,
    std::optional<std::string> view) const
{
    workspace::open_document_filter(w, root, path, std::move(view));
}

void SidebarActions::new_document_at(Workspace& w, QWidget& window, const Root& root, const NotebookPath& folder) const
{
    files::new_document_at(w, window, root, folder);
}

void SidebarActions::open_sync_dialog(Workspace& w, QWidget& window, const Root& root) const
{
    sync::share_notebook(w, root, window);
}

void SidebarActions::close_notebook(Workspace& w, QWidget& window, const Root& root) const
{
    files::close_notebook(w, window, root);
}

void SidebarActions::confirm_trash_notebook(Workspace& w, QWidget& window, const Root& root) const
{
    files::confirm_trash_notebook(w, window, root);
}

void SidebarActions::set_note_pinned(Workspace& w, const Root& root, const NotebookPath& path, bool pinned) const
{
    workspace::set_note_pinned(w, root, path, pinned);
}

void SidebarActions::open_note_in_new_window(Workspace& w, const Root& root, const NotebookPath& path) const
{
    workspace::open_note_in_new_window(w, root, path);
}

void SidebarActions::rename_entry(Workspace& w, QWidget& window, const Root& root, const NotebookPath& path,
    bool is_document) const
{
    files::prompt_sidebar_file(w, window, root, path, files::FilePrompt { files::FilePrompt::Rename { is_document, path } });
}

void SidebarActions::trash_entry(Workspace& w, QWidget& window, const Root& root, const NotebookPath& path,
    bool is_document) const
{
    files::prompt_sidebar_file(w, window, root, path, files::FilePrompt { files::FilePrompt::Trash { is_document, path } });
}

// The window switches to the entry's notebook first when needed.
void SidebarActions::choose_move_folder(Workspace& w, QWidget& window, const Root& root,
    const NotebookPath& path) const
{
    // Switching notebooks comes first and the window may be closed meanwhile, so it is held weakly
    // and tested when the callback runs.
    QPointer<QWidget> on(&window);
    with_sidebar_entry(w, root, path, [on, path](Workspace& inner) {
        if (on)
            files::choose_move_folder_now(inner, *on, path);
    });
}

void SidebarActions::move_to_notebook(Workspace& w, QWidget&, const Root& root, const NotebookPath& path,
    const Root& target) const
{
    files::move_sidebar_entry_to_notebook(w, root, path, target);
}

void SidebarActions::reveal(const std::filesystem::path& path) const
{
    reveal_in_file_manager(path);
}

SavedViews SidebarActions::saved_views(const Workspace& w, const std::optional<DocumentKey>& document) const
{
    // Names and the active one are copied out, so the result stays usable after the board's
    // filters have changed, also on a worker thread.
    const auto& filters = w.task_board.filters(board_key(document));
    SavedViews views;
    views.names.reserve(filters.saved.size());
    for (const auto& [name, view] : filters.saved)
        views.names.push_back(name);
    views.in_use = filters.active_saved;
    return views;
}

// Only the board shown now has a view being edited.
bool SidebarActions::unsaved_filter(const Workspace& w, const std::optional<DocumentKey>& document) const
{
    const auto key = board_key(document);
    const auto shown = task_board::current_task_document(w);
    // Two missing keys match, which is the board of all tasks. One missing key is a mismatch, and
    // the first test must rule it out before the paths are compared, as that reads both values.
    if (key.has_value() != shown.has_value() || (key && !paths_match(*key, *shown)))
        return false;
    return task_board::unsaved_filter(w).has_value();
}

void SidebarActions::name_filter(Workspace& w, QWidget& window) const
{
    task_board::name_filter(w, &window);
}

void SidebarActions::remove_filter(Workspace& w, const std::optional<std::filesystem::path>& document,
    const std::string& name) const
{
    task_board::remove_filter(w, document, name);
}

bool SidebarActions::document_has_views(const Workspace& w, const Root& root, const NotebookPath& path,
    bool active) const
{
    const DocumentKey document(root, path);
    // An active document with a changed filter and no saved views still counts, so that its row
    // can unfold and offer the save row.
    return !saved_views(w, document).names.empty() || (active && unsaved_filter(w, document));
}

bool SidebarActions::document_view_selected(const Workspace& w, const Root& root, const NotebookPath& path) const
{
    return in_use(saved_views(w, DocumentKey(root, path)));
}

void SidebarActions::toggle_sidebar_trash(Workspace& w) const
{
    files::toggle_sidebar_trash(w);
}

void SidebarActions::confirm_purge(Workspace& w, QWidget& window,
    const std::optional<std::pair<Root, std::string>>& item) const
{
    std::optional<files::TrashItem> target;
    // The pair is turned into the item type of the files module; left empty, the request covers
    // the whole Trash.
    if (item)
        target = files::TrashItem { item->first, item->second };
    files::confirm_purge(w, window, target);
}

void SidebarActions::open_trash_preview(Workspace& w, QWidget& window, const Root& root, const std::string& name,
    const std::string& title) const
{
    files::open_trash_preview(w, window, files::TrashItem { root, name }, title);
}

void SidebarActions::restore_sidebar_trash(Workspace& w, const Root& root, const std::string& name) const
{
    files::restore_sidebar_trash(w, files::TrashItem { root, name });
}

std::vector<paper_dust::EntryRecord> SidebarActions::fading_entries(const Workspace& w) const
{
    return w.paper_dust.entries();
}

std::vector<paper_dust::PathRecord> SidebarActions::growing_paths(const Workspace& w) const
{
    return w.paper_dust.paths();
}

std::vector<paper_dust::TrashRecord> SidebarActions::fading_trash(const Workspace& w) const
{
    return w.paper_dust.trash();
}

const paper_dust::MonotonicClock& SidebarActions::clock(const Workspace& w) const
{
    // The fading rows are timed by the workspace's clock.
    return *w.ports().dust_clock;
}

void SidebarActions::start_drag(QWidget* source, const SidebarDrag& drag) const
{
    run_drag(source, drag);
}

void SidebarActions::place_entry(Workspace& w, const Root& source, const NotebookPath& entry, const Root& target,
    const files::SidebarDestination& destination) const
{
    files::place_sidebar_entry(w, source, entry, target, destination);
}

void SidebarActions::drop_notebook(Workspace& w, const Root& moving, const Root& target, bool after) const
{
    sidebar::drop_notebook(w, moving, target, after);
}

QWidget* sidebar(Workspace& workspace, std::shared_ptr<SidebarActions> actions, QWidget* parent)
{
    // Without actions of its own the caller gets the standard ones. The view shares ownership of
    // them, so they live as long as the view or one of its open menus needs them. The new widget
    // belongs to `parent`, or to the caller when there is none.
    if (!actions)
        actions = std::make_shared<SidebarActions>();
    return new SidebarView(workspace, std::move(actions), parent);
}

void refresh_sidebar(QWidget* view, bool floating)
{
    // A null pointer or a widget that isn't this view is passed over, so callers may hand in
    // whatever they hold in the sidebar's place.
    if (auto* sidebar = dynamic_cast<SidebarView*>(view))
        sidebar->refresh_view(floating);
}

} // namespace tavrik_desktop::workspace::view::sidebar
