/*
 * Shows the open tabs and those still fading out after closing as one scrolling row, and turns
 * clicks on them into workspace operations. note_tabs builds a TabStrip, whose refresh reads the
 * workspace's tabs and the fading records, matches them by Key to the widgets it already has, and
 * creates, updates, reorders or deletes just what differs. Clicks go the other way: a NoteTab
 * calls the shared TabStripActions and does not alter the strip itself, so the result appears at
 * the next refresh. Tabs hold the workspace through a QPointer and cope with its end, but TabStrip
 * reads it through a plain reference, so refresh needs a living workspace.
 */
#include "tavrik_desktop/workspace/view/header/header_bar.h"

#include "widgets.h"

#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/tabs.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_paper_dust/dust_row.h"
#include "tavrik_paper_dust/painter.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <map>
#include <tuple>

namespace tavrik_desktop::workspace::view {


void TabStripActions::activate_tab(Workspace& workspace, const Tab& tab)
{
    // The qualification is needed: a bare activate_tab would find this member first and call
    // itself without end. The parameter named workspace does not interfere, because a name before
    // :: is looked up among namespaces and types only.
    workspace::activate_tab(workspace, tab);
}

void TabStripActions::close_tab(Workspace& workspace, const Tab& tab)
{
    workspace::close_tab(workspace, tab);
}

std::string TabStripActions::document_icon(const Workspace& workspace, const std::filesystem::path& root,
                                           const NotebookPath& path) const
{
    return std::string(workspace::document_icon(workspace, root, path));
}

const std::vector<paper_dust::TabRecord>& TabStripActions::fading_tabs(const Workspace& workspace) const
{
    // Hands out a reference rather than a copy; refresh reads it at once and keeps nothing of it.
    return workspace.paper_dust.tabs();
}

// The port must be set, since the pointer is dereferenced unchecked. TabStrip keeps the returned
// reference for its whole life and hands it to every ghost, so the clock has to outlive the strip.
const paper_dust::MonotonicClock& TabStripActions::clock(const Workspace& workspace) const
{
    // The fading tabs are timed by the workspace's clock.
    return *workspace.ports().dust_clock;
}

namespace detail {
namespace {

// NoteTab::sizeHint clamps to these two bounds; a label too long for the upper one is elided.
constexpr int MIN_TAB = 110;
constexpr int MAX_TAB = 206;
// SelectTab spends 12 + 13 + 8 px before its label and 4 px after it, 37 in all. Its sizeHint,
// shown_label and paintEvent each repeat that sum, so a new term has to go into all three or
// labels are cut at the wrong place.
constexpr int ICON = 13;
constexpr int GAP = 8;
constexpr int PAD_LEFT = 12;
constexpr int PAD_RIGHT = 4;
// Room that NoteTab::sizeHint adds for the close button of an active tab.
constexpr int CLOSE = 28;

QFont tab_font(const QFont& base, int px)
{
    QFont font = base;
    font.setPixelSize(px);
    return font;
}

// Turns a bare icon name into an asset path: "file" becomes "icons/file.svg".
QString asset(const std::string& icon)
{
    return qt("icons/" + icon + ".svg");
}

// The icon and label of a live tab: the whole of it but the close button.
class SelectTab final : public QAbstractButton {
public:
    explicit SelectTab(QWidget* parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("select-note-tab"));
        setCursor(Qt::PointingHandCursor);
        // A click on a tab leaves the keyboard focus where it was.
        setFocusPolicy(Qt::NoFocus);
        // Makes Qt repaint when the pointer enters or leaves, which the hover fill in paintEvent
        // depends on.
        setAttribute(Qt::WA_Hover);
        setFont(tab_font(font(), 13));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setMinimumWidth(0);
    }

    void set_face(const QString& label, const QString& icon)
    {
        if (label == text() && icon == m_icon)
            return;
        // The icon has a fixed width, so a changed icon leaves the measured width valid; only a
        // new label discards it.
        if (label != text())
            m_hint_width = -1;
        setText(label);
        m_icon = icon;
        // Named like the icon set's own widgets, for tests and accessibility tools.
        setProperty("assetPath", icon);
        updateGeometry();
        update();
    }
    void set_active(bool active)
    {
        m_active = active;
        update();
    }
    QString icon_name() const { return m_icon; }
    // The label as it is drawn at the present width.
    QString shown_label() const
    {
        // The max keeps the room from going negative when the widget is narrower than its fixed
        // parts. At a width of 203 px the label gets 203 - 37 = 166.
        const int room = std::max(0, width() - PAD_LEFT - ICON - GAP - PAD_RIGHT);
        return fontMetrics().elidedText(text(), Qt::ElideRight, room);
    }

    // Measured once per label: a strip of many tabs asks on every layout.
    QSize sizeHint() const override
    {
        if (m_hint_width < 0)
            m_hint_width = PAD_LEFT + ICON + GAP + fontMetrics().horizontalAdvance(text()) + PAD_RIGHT;
        return {m_hint_width, 34};
    }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void changeEvent(QEvent* event) override
    {
        // Cleared before the base class handles the change, since that makes the layout ask for
        // sizeHint again and it would get the width of the old font.
        if (event->type() == QEvent::FontChange)
            m_hint_width = -1;
        QAbstractButton::changeEvent(event);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        if (!m_active && underMouse())
            painter.fillRect(rect(), colour(&theme::Colours::list_hover));
        // Read from the theme at each paint and used for both icon and label, so a change of theme
        // or active state needs no more than a repaint.
        const QColor ink = colour(m_active ? &theme::Colours::foreground : &theme::Colours::muted_foreground);
        // Kept in a named variable because the string_view passed below points into these bytes.
        const QByteArray path = m_icon.toUtf8();
        const QPixmap icon = icons::icon_pixmap(std::string_view(path.constData(), std::size_t(path.size())), ICON,
                                                ink, devicePixelRatioF());
        painter.drawPixmap(PAD_LEFT, (height() - ICON) / 2, icon);
        painter.setPen(ink);
        const QRect room(PAD_LEFT + ICON + GAP, 0, std::max(0, width() - PAD_LEFT - ICON - GAP - PAD_RIGHT), height());
        painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter, shown_label());
    }

private:
    QString m_icon;
    bool m_active = false;
    // -1 means not measured yet. Mutable so that the const sizeHint can fill it in.
    mutable int m_hint_width = -1;
};

// A live tab: its select area, on the active tab the close button and the
// 2 px bar along its top; a middle-button release anywhere on it closes it.
class NoteTab final : public QWidget {
public:
    NoteTab(const Tab& tab, QPointer<Workspace> workspace, std::shared_ptr<TabStripActions> actions, QWidget* parent)
        : QWidget(parent), m_tab(tab), m_workspace(std::move(workspace)), m_actions(std::move(actions))
    {
        setObjectName(tab_id(tab));
        // Its width comes from sizeHint (110 to 206 px) and never gives way
        // to a crowded strip: the strip scrolls instead.
        setFixedHeight(tab_strip_height() - 1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        auto* row = new QHBoxLayout(this);
        // The 3 px on the right are the 3 that sizeHint adds; the two have to change together.
        row->setContentsMargins(0, 0, 3, 0);
        row->setSpacing(0);
        m_select = new SelectTab(this);
        row->addWidget(m_select, 1);
        connect(m_select, &QAbstractButton::clicked, this, [this] {
            if (m_workspace)
                m_actions->activate_tab(*m_workspace, m_tab);
        });
    }

    const Tab& tab() const { return m_tab; }

    void set_face(const TabFace& face)
    {
        if (face == m_face)
            return;
        m_face = face;
        m_select->set_face(QString::fromStdString(face.label), asset(face.icon));
        m_select->setToolTip(plain_tooltip(QString::fromStdString(face.tooltip)));
        // This tab's width is computed from the select area's hint, so the row has to ask for it
        // again.
        updateGeometry();
    }

    // Goes through set_face with a copy of the current face, so the label and tooltip stay as they
    // were.
    void set_icon(const std::string& icon)
    {
        if (icon == m_face.icon)
            return;
        TabFace face = m_face;
        face.icon = icon;
        set_face(face);
    }

    void set_active(bool active)
    {
        // m_active starts out false, so without m_state_shown the first set_active(false) would
        // return here before the select area had been told its state.
        if (active == m_active && m_state_shown)
            return;
        m_state_shown = true;
        m_active = active;
        m_select->set_active(active);
        // The close button is made when the tab first becomes active and is merely hidden
        // afterwards, so a tab that was never active carries none.
        if (active && !m_close) {
            m_close = components::button::close("tab-close", locale::tr("Zamknij kartę"), this);
            connect(m_close, &QPushButton::clicked, this, [this] { close_tab(); });
            // The cast relies on the constructor having installed a QHBoxLayout.
            static_cast<QHBoxLayout*>(layout())->addWidget(m_close, 0, Qt::AlignVCenter);
        }
        if (m_close)
            m_close->setVisible(active);
        updateGeometry();
        update();
    }
    bool active() const { return m_active; }

    QSize sizeHint() const override
    {
        // For a label 50 px wide the select area asks for 87. Inactive, that gives 87 + 3 + 1 =
        // 91, raised to 110; active, 87 + 31 + 1 = 119. A 200 px label gives 241 or 269, both cut
        // to 206. A tab may thus change width as it is activated.
        const int width = m_select->sizeHint().width() + (m_active ? CLOSE + 3 : 3) + 1;
        return {std::clamp(width, MIN_TAB, MAX_TAB), tab_strip_height() - 1};
    }
    // Equal to the hint, so the row's minimum width is the sum of its tabs. The scroll area cannot
    // squeeze the row below that and has to scroll.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        if (m_active)
            painter.fillRect(rect(), colour(&theme::Colours::background));
        // Drawn after the background, which would cover it, and before the active bar, which runs
        // over its top two pixels.
        painter.fillRect(QRect(width() - 1, 0, 1, height()), colour(&theme::Colours::border));
        if (m_active)
            painter.fillRect(QRect(0, 0, width(), 2), colour(&theme::Colours::primary));
    }
    // The select area and the close button both ignore the middle button, so such a press on
    // either of them comes up to this widget.
    void mousePressEvent(QMouseEvent* event) override
    {
        // Taken so that the release comes here too.
        if (event->button() == Qt::MiddleButton)
            event->accept();
        else
            QWidget::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::MiddleButton) {
            QWidget::mouseReleaseEvent(event);
            return;
        }
        event->accept();
        // Releasing outside the tab calls the close off, as with an ordinary button.
        if (rect().contains(event->position().toPoint()))
            close_tab();
    }

private:
    // The workspace may be gone while the tab still takes a click.
    void close_tab()
    {
        if (m_workspace)
            m_actions->close_tab(*m_workspace, m_tab);
    }

    Tab m_tab;
    QPointer<Workspace> m_workspace;
    std::shared_ptr<TabStripActions> m_actions;
    SelectTab* m_select = nullptr;
    QPushButton* m_close = nullptr;
    TabFace m_face;
    bool m_active = false;
    bool m_state_shown = false;
};

// What a fading tab shows, rendered once into the ghost's picture.
class GhostContent final : public QWidget {
public:
    GhostContent(const TabFace& face, int width) : m_face(face)
    {
        // The widget exists to be rendered into a pixmap and must not appear as a window of its
        // own.
        setAttribute(Qt::WA_DontShowOnScreen);
        setFont(tab_font(font(), 14));
        // It has no parent and no layout to size it, so the picture's size is settled here.
        resize(width, tab_strip_height() - 1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QColor ink = colour(&theme::Colours::muted_foreground);
        const QByteArray path = asset(m_face.icon).toUtf8();
        painter.drawPixmap(12, (height() - ICON) / 2,
                           icons::icon_pixmap(std::string_view(path.constData(), std::size_t(path.size())), ICON, ink,
                                              devicePixelRatioF()));
        painter.setPen(ink);
        // The fixed parts take 12 + 13 + 8 + 12 = 45 px, so a ghost 110 px wide has 65 left for
        // its label.
        const QRect room(12 + ICON + GAP, 0, std::max(0, width() - 12 - ICON - GAP - 12), height());
        painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(QString::fromStdString(m_face.label), Qt::ElideRight, room.width()));
    }

private:
    TabFace m_face;
};

// Turns the wheel's vertical turns into sideways scrolling.
class TabScroll final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    void wheelEvent(QWheelEvent* event) override
    {
        const QPoint delta = event->angleDelta();
        // A device that reports sideways movement is followed directly; the vertical delta counts
        // only when there is none. A turn of 120 moves the row 60 px towards its start, one of
        // -120 moves it 60 px towards its end, and the scroll bar clamps the value at both ends.
        const int step = delta.x() != 0 ? delta.x() : delta.y();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - step / 2);
        // Accepted even when the row cannot move further, so that no enclosing widget scrolls
        // instead.
        event->accept();
    }
};

// A live tab is known by its tab, a ghost by its tab and the moment it
// started to fade (a tab closed twice fades twice); `repeat` tells apart
// entries that agree on both.
struct Key {
    Tab tab;
    std::optional<paper_dust::Instant> fading;
    int repeat = 0;

    bool operator<(const Key& other) const
    {
        // Compares field by field: sections before documents, then the section number or path,
        // then live before fading, start and repeat. The path is dereferenced when there is no
        // section, so a Tab must have one of the two. has_value stands ahead of the instant, so a
        // live tab never equals a ghost whose start is the default Instant. This order serves the
        // map; the order on screen comes from the entries.
        auto rank = [](const Key& key) {
            const auto section = key.tab.section();
            return std::make_tuple(section ? 0 : 1, section ? int(*section) : 0,
                                   section ? std::string_view() : std::string_view(key.tab.path()->text()),
                                   key.fading.has_value(), key.fading.value_or(paper_dust::Instant{}), key.repeat);
        };
        return rank(*this) < rank(other);
    }
};

// Keeps one widget per tab entry from refresh to refresh, so that a fade in progress and the
// scroll position survive changes to other tabs.
class TabStrip final : public QWidget, public Refreshable {
public:
    TabStrip(Workspace& workspace, std::shared_ptr<TabStripActions> actions, QWidget* parent)
        : QWidget(parent), m_workspace(workspace), m_weak(&workspace), m_actions(std::move(actions)),
          m_clock(m_actions->clock(workspace))
    {
        setObjectName(QStringLiteral("tab-strip"));
        setFixedHeight(tab_strip_height());
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto* row = new QHBoxLayout(this);
        // The bottom pixel is left free for the line that paintEvent draws; NoteTab and
        // GhostContent are one pixel lower than the strip to match.
        row->setContentsMargins(0, 0, 0, 1);
        row->setSpacing(0);
        m_scroll = new TabScroll(this);
        m_scroll->setObjectName(QStringLiteral("note-tabs"));
        m_scroll->setFrameShape(QFrame::NoFrame);
        // A hidden scroll bar still keeps its range and value, through which the wheel and
        // ensureWidgetVisible move the row.
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Lets the row fill the viewport when there are few tabs; with many it stays at its
        // minimum width and scrolls.
        m_scroll->setWidgetResizable(true);
        m_scroll->viewport()->setAutoFillBackground(false);
        m_scroll->setStyleSheet(QStringLiteral("QScrollArea#note-tabs { background: transparent; }"));
        // Made without a parent because setWidget takes ownership below.
        m_tabs = new QWidget;
        m_tabs->setObjectName(QStringLiteral("note-tabs-row"));
        m_tabs->setAutoFillBackground(false);
        m_row = new QHBoxLayout(m_tabs);
        m_row->setContentsMargins(0, 0, 0, 0);
        m_row->setSpacing(0);
        // Takes up the space to the right of the tabs. It stays last, since refresh inserts each
        // widget at its own index ahead of it.
        m_row->addStretch(1);
        m_scroll->setWidget(m_tabs);
        row->addWidget(m_scroll, 1);
        // Live tabs read their colours while painting, so a new theme calls for a repaint and not
        // for a refresh.
        connect(&theme::Theme::global(), &theme::Theme::changed, this, [this] { update(); });
        refresh();
    }

    // Rebuilds the map and the order from the current entries, reusing widgets whose key is
    // unchanged, then deletes the leftovers, fixes the layout and scrolls to a newly active tab.
    void refresh() override
    {
        const Workspace& w = m_workspace;
        const auto root = w.notebook_root();
        const auto entries = tab_entries(w.tab_strip.tabs, m_actions->fading_tabs(w), root);
        const auto active = active_tab(w);

        std::map<Key, QWidget*> previous;
        // All widgets start out as leftovers. Each one matched below is taken out of previous, so
        // whatever remains there belongs to a tab that is gone.
        previous.swap(m_widgets);
        std::vector<QWidget*> order;
        order.reserve(entries.size());
        QWidget* shown_active = nullptr;
        for (const TabEntry& entry : entries) {
            Key key{entry.tab, entry.dust ? std::optional(entry.dust->start) : std::nullopt};
            // Two records of the same tab with the same start get repeat 0 and 1. As long as the
            // entries keep their order, each finds its own widget again next time.
            while (m_widgets.contains(key))
                ++key.repeat;
            QWidget* widget = nullptr;
            if (auto found = previous.find(key); found != previous.end()) {
                widget = found->second;
                previous.erase(found);
            }
            // A tab's label and tooltip follow from its key; only a
            // document's icon can change while its widget lives.
            const std::string icon
                = root && entry.tab.path() ? m_actions->document_icon(w, *root, *entry.tab.path()) : "file";
            // The key's fading part is set exactly when the entry has dust. A widget found under
            // it is therefore a DustRow in this branch and a NoteTab in the other, which both
            // casts rely on.
            if (entry.dust) {
                if (!widget)
                    widget = make_ghost(*entry.dust, tab_face(entry.tab, root.has_value(), icon));
                else
                    static_cast<paper_dust::DustRow*>(widget)->advance();
            } else {
                // A null widget stays null through the cast and means that a new tab has to be
                // made.
                auto* tab = static_cast<NoteTab*>(widget);
                if (!tab) {
                    tab = make_tab(entry.tab);
                    tab->set_face(tab_face(entry.tab, root.has_value(), icon));
                } else if (entry.tab.path()) {
                    tab->set_icon(icon);
                }
                const bool is_active = active && *active == entry.tab;
                tab->set_active(is_active);
                if (is_active)
                    shown_active = tab;
                widget = tab;
            }
            m_widgets.emplace(key, widget);
            order.push_back(widget);
        }
        // Gone tabs leave the layout as they are deleted; the rest is put in
        // order with as few moves as the change needs.
        for (auto& [key, widget] : previous)
            delete widget;
        // These pointers are compared, not followed, as m_order may name widgets just deleted. New
        // widgets were made before the old ones were deleted, so none can have taken an old
        // address and pass for it here.
        if (order != m_order) {
            for (std::size_t i = 0; i < order.size(); ++i) {
                QLayoutItem* item = m_row->itemAt(int(i));
                // Going from A B C to C A B moves C to the front in the first round; A and B are
                // then already in place, so one move is enough.
                if (item && item->widget() == order[i])
                    continue;
                const bool placed = m_row->indexOf(order[i]) >= 0;
                // Slots before i are already right, so the widget sits further along and removing
                // it does not shift slot i.
                if (placed)
                    m_row->removeWidget(order[i]);
                m_row->insertWidget(int(i), order[i]);
                // A layout shows new children only on a later turn of the
                // event loop; the strip shows its tabs at once.
                if (!placed)
                    order[i]->setVisible(true);
            }
            m_order = std::move(order);
        }
        // Scrolls only when another widget has become active; otherwise each refresh would undo
        // the user's own scrolling.
        if (shown_active && shown_active != m_active) {
            // Gives the tabs their new positions now, since the scroll below is computed from
            // them.
            m_tabs->layout()->activate();
            // The scroll area resizes the row to its new width only when it
            // takes its layout request; before that a tab just added lies
            // past the row's end, and the scroll stops short of it.
            QCoreApplication::sendPostedEvents(m_scroll->viewport(), QEvent::LayoutRequest);
            m_scroll->ensureWidgetVisible(shown_active, 0, 0);
        }
        // Null when no live tab is active, so coming back to the same tab later scrolls to it
        // again.
        m_active = shown_active;
        ++m_refreshes;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), colour(&theme::Colours::sidebar));
        painter.fillRect(QRect(0, height() - 1, width(), 1), colour(&theme::Colours::border));
    }

private:
    NoteTab* make_tab(const Tab& tab)
    {
        // Gets the QPointer rather than the reference, as its clicks may come after the workspace
        // is gone. Being a child of m_tabs, the tab is deleted with the strip at the latest.
        auto* widget = new NoteTab(tab, m_weak, m_actions, m_tabs);
        widget->setProperty("tavrikTabKind", QStringLiteral("live"));
        return widget;
    }

    QWidget* make_ghost(const paper_dust::Dust& dust, const TabFace& face)
    {
        // Lives just long enough to be rendered; the ghost keeps the picture alone, which is why
        // the label is also set as a property below.
        GhostContent content(face, ghost_width(face.label));
        QPixmap picture = paper_dust::render_row(content);
        auto* ghost = new paper_dust::DustRow(dust, std::move(picture), colour(&theme::Colours::foreground),
                                              paper_dust::Collapse::Sideways, m_clock, m_tabs);
        ghost->setProperty("tavrikTabKind", QStringLiteral("fading"));
        ghost->setProperty("tavrikTabLabel", QString::fromStdString(face.label));
        return ghost;
    }

    Workspace& m_workspace;
    QPointer<Workspace> m_weak;
    std::shared_ptr<TabStripActions> m_actions;
    // Declared after m_actions because it is initialised from it, and members are initialised in
    // the order of their declaration.
    const paper_dust::MonotonicClock& m_clock;
    TabScroll* m_scroll = nullptr;
    QWidget* m_tabs = nullptr;
    QHBoxLayout* m_row = nullptr;
    std::map<Key, QWidget*> m_widgets;
    // The order last put into the layout; an equal new order skips the layout work.
    std::vector<QWidget*> m_order;
    QWidget* m_active = nullptr;
    int m_refreshes = 0;
};

} // namespace
} // namespace detail

QWidget* note_tabs(Workspace& workspace, std::shared_ptr<TabStripActions> actions, QWidget* parent)
{
    // Without actions of its own a caller gets the plain workspace operations.
    if (!actions)
        actions = std::make_shared<TabStripActions>();
    return new detail::TabStrip(workspace, std::move(actions), parent);
}

} // namespace tavrik_desktop::workspace::view
