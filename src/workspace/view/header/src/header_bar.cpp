/*
 * Builds the header bar once and keeps it in step with the workspace. On refresh() it gathers
 * HeaderFacts from the workspace and the HeaderActions, header_model() turns them into a
 * HeaderModel, and apply() writes that to the widgets when it differs from the last one. Clicks
 * travel the other way, through call(), which drops them once the workspace is gone, to
 * HeaderActions, whose methods here mostly forward to workspace operations. The bar does not watch
 * the workspace itself: apart from theme changes, somebody has to call refresh_view() after a
 * change.
 */
#include "tavrik_desktop/workspace/view/header/header_bar.h"

#include "tavrik_desktop/workspace/document_tools/document_tools.h"

#include "widgets.h"

#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/modal/placement.h"
#include "tavrik_desktop/theme/style_sheet.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/editor_mode.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/task_board/commands.h"
#include "tavrik_desktop/workspace/task_board/filters.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QActionGroup>
#include <QCursor>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>

#include <array>
#include <map>
#include <memory>

namespace tavrik_desktop::workspace::view {

namespace button = components::button;

void HeaderActions::toggle_sidebar(Workspace& workspace)
{
    workspace.toggle_sidebar();
}

void HeaderActions::select_editor_mode(Workspace& workspace, EditorMode mode)
{
    // The qualification is needed: inside this method the bare name would find the method itself
    // and not the free function. The parameter called `workspace` does not get in the way, since
    // only namespaces and types are considered before `::`.
    workspace::select_editor_mode(workspace, mode);
}

TaskListLayout HeaderActions::task_list_layout(const Workspace& workspace) const
{
    return task_board::task_list_layout(workspace);
}

void HeaderActions::set_task_list_layout(Workspace& workspace, const std::filesystem::path& document,
                                         TaskListLayout layout)
{
    task_board::set_task_list_layout(workspace, document, layout);
}

void HeaderActions::open_task_filters(Workspace& workspace)
{
    task_board::open_task_filters(workspace);
}

std::optional<std::string> HeaderActions::active_saved_view(const Workspace& workspace) const
{
    return task_board::current_task_view(workspace).active_saved;
}

std::size_t HeaderActions::active_filter_count(const Workspace& workspace) const
{
    return task_board::current_task_view(workspace).current.active_filter_count();
}

void HeaderActions::open_document_tools(Workspace& workspace, const QRectF& anchor, QWidget& window)
{
    document_tools::open_document_tools(workspace, window, anchor);
}

void HeaderActions::open_note_history(Workspace&) {}

void HeaderActions::open_settings_page(Workspace&, int, QWidget&) {}

namespace detail {
namespace {

// One line of text cut with an ellipsis to the width its layout gives it;
// it asks for its whole text's width and may shrink to nothing.
class ElidedLabel final : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }

    // Keeps the whole text apart from what QLabel holds, which may be the shortened form. The size
    // hint is computed from m_full, so the layout has to be told with updateGeometry(); elide()
    // runs at once because the new text may lead to no resize at all.
    void set_full_text(const QString& text)
    {
        if (text == m_full)
            return;
        m_full = text;
        setToolTip(plain_tooltip(text));
        updateGeometry();
        elide();
    }
    const QString& full_text() const { return m_full; }

    QSize sizeHint() const override
    {
        // One pixel more than the text's advance, so that a label given its full hint shows the
        // text without an ellipsis.
        return {fontMetrics().horizontalAdvance(m_full) + 1, fontMetrics().height()};
    }
    // QLabel's own minimum would follow the text it shows and stop the header from narrowing; zero
    // width lets the layout squeeze the label.
    QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide()
    {
        // Always cut from m_full, never from the shown text, so the label regains its letters when
        // it grows.
        const QString shown = fontMetrics().elidedText(m_full, Qt::ElideRight, width());
        // setText() can ask for a new layout, which may resize the label and come back here;
        // writing only a changed text lets that settle.
        if (shown != text())
            setText(shown);
    }

    QString m_full;
};

// Starts from the widget's present palette and replaces three text roles, so the colour holds
// whichever of them the widget draws with.
QPalette with_text(QWidget* widget, const QColor& text)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::ButtonText, text);
    return palette;
}

// The bar's widget. Refreshable lets refresh_view() reach it through a plain QWidget pointer, so
// callers need not know this type.
class HeaderBar final : public QWidget, public Refreshable {
public:
    // Creates each widget the header can ever show and leaves the variable ones hidden; the
    // closing refresh() then shows those the current facts call for. `actions` must not be null,
    // which header() sees to.
    HeaderBar(Workspace& workspace, std::shared_ptr<HeaderActions> actions, QWidget* parent)
        : QWidget(parent), m_workspace(workspace), m_weak(&workspace), m_actions(std::move(actions))
    {
        setObjectName(QStringLiteral("header-bar"));
        setMinimumHeight(header_height());
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);

        auto* row = new QHBoxLayout(this);
        // A title wrapped to several lines keeps some air above and below.
        row->setContentsMargins(20, 5, 20, 6);
        row->setSpacing(12);

        auto* left = new QWidget(this);
        m_left = left;
        // The breadcrumb's width limit depends on this widget's width, so its resizes are watched
        // in eventFilter().
        left->installEventFilter(this);
        left->setMinimumWidth(1);
        // Ignored drops the size hint: a long title cannot push the right side out or widen the
        // window. With its stretch of 1 the left side takes whatever the buttons leave.
        left->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto* left_row = new QHBoxLayout(left);
        left_row->setContentsMargins(0, 0, 0, 0);
        left_row->setSpacing(12);

        m_toggle = button::icon("toggle-sidebar", "panel-left", QString(), false, left);
        connect(m_toggle, &QPushButton::clicked, this,
                [this] { call([this](Workspace& w) { m_actions->toggle_sidebar(w); }); });
        left_row->addWidget(m_toggle);
        // Both segments are built alike: a text that may be cut and a slash that goes with it,
        // hidden together through `box` when the breadcrumb is shorter.
        for (auto& segment : m_segments) {
            segment.box = new QWidget(left);
            auto* segment_row = new QHBoxLayout(segment.box);
            segment_row->setContentsMargins(0, 0, 0, 0);
            segment_row->setSpacing(12);
            segment.text = new ElidedLabel(segment.box);
            segment.slash = new QLabel(QStringLiteral("/"), segment.box);
            segment_row->addWidget(segment.text, 1);
            segment_row->addWidget(segment.slash);
            segment.box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
            segment.box->setMinimumWidth(1);
            left_row->addWidget(segment.box);
            segment.box->hide();
        }
        m_segments[0].text->setObjectName(QStringLiteral("breadcrumb-notebook"));
        m_segments[1].text->setObjectName(QStringLiteral("breadcrumb-folder"));
        m_title = new QLabel(left);
        m_title->setObjectName(QStringLiteral("header-title"));
        m_title->setTextFormat(Qt::PlainText);
        // Wrapping lets a long title grow downwards, which is why the bar sets a minimum height
        // and not a fixed one.
        m_title->setWordWrap(true);
        m_title->setMinimumWidth(1);
        m_title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        QFont title_font = m_title->font();
        title_font.setWeight(QFont::DemiBold);
        m_title->setFont(title_font);
        left_row->addWidget(m_title, 1);
        row->addWidget(left, 1);

        auto* right = new QWidget(this);
        right->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        auto* right_row = new QHBoxLayout(right);
        right_row->setContentsMargins(0, 0, 0, 0);
        right_row->setSpacing(8);

        // Starts as the list icon; refresh() swaps it for the layout in use whenever the button is
        // shown.
        m_layout_glyph = new Glyph(layout_icon(TaskListLayout::List), 16);
        m_layout_glyph->setProperty(theme::style::PART, QStringLiteral("button-icon"));
        m_layout = button::icon_content("task-list-layout", m_layout_glyph, locale::tr("Układ listy zadań"), false, right);
        connect(m_layout, &QPushButton::clicked, this, [this] { open_layout_menu(); });

        auto* filter_content = new QWidget;
        auto* filter_row = new QHBoxLayout(filter_content);
        filter_row->setContentsMargins(0, 0, 0, 0);
        filter_row->setSpacing(4);
        auto* filter_glyph = new Glyph("icons/list-filter.svg", 16, filter_content);
        filter_glyph->setProperty(theme::style::PART, QStringLiteral("button-icon"));
        m_filter_count = new QLabel(filter_content);
        m_filter_count->setObjectName(QStringLiteral("task-filter-count"));
        m_filter_count->setTextFormat(Qt::PlainText);
        filter_row->addWidget(filter_glyph);
        filter_row->addWidget(m_filter_count);
        m_filter_count->hide();
        m_filters = button::icon_content("task-filters", filter_content, locale::tr("Filtry i widoki zadań"), false, right);
        connect(m_filters, &QPushButton::clicked, this,
                [this] { call([this](Workspace& w) { m_actions->open_task_filters(w); }); });

        m_tools = button::icon("document-tools", "list-checks", locale::tr("Narzędzia dokumentu"), false, right);
        m_tools->setFixedSize(28, 32);
        m_anchor.tracker(m_tools);
        connect(m_tools, &QPushButton::clicked, this, [this] {
            // The pointer is mapped to the coordinates of the window that open_document_tools()
            // receives along with the anchor. The anchor is worked out now and captured by value.
            const QPoint pointer = m_tools->window()->mapFromGlobal(QCursor::pos());
            const QRectF anchor = m_anchor.bounds(modal::Click{std::nullopt, QPointF(pointer)});
            call([this, anchor](Workspace& w) { m_actions->open_document_tools(w, anchor, *m_tools->window()); });
        });

        m_history = button::icon("note-history", "history", locale::tr("Historia dokumentu"), false, right);
        m_history->setFixedSize(28, 32);
        connect(m_history, &QPushButton::clicked, this,
                [this] { call([this](Workspace& w) { m_actions->open_note_history(w); }); });

        // PickMode keeps a reference to this bar. That holds because the picker sits inside the
        // bar and is destroyed with it.
        m_picker = editor_mode_picker("note-mode", workspace.pages.mode, std::make_unique<PickMode>(*this), right);

        m_settings = button::icon("header-settings", "settings-2", locale::tr("Ustawienia"), false, right);
        connect(m_settings, &QPushButton::clicked, this,
                [this] { call([this](Workspace& w) { m_actions->open_settings_page(w, 3, *window()); }); });

        // This list fixes the order on screen, the same as in HeaderButton. apply() only shows or
        // hides the buttons, so the order in HeaderModel::buttons has no effect on their places.
        for (QWidget* button : {static_cast<QWidget*>(m_layout), static_cast<QWidget*>(m_filters),
                                static_cast<QWidget*>(m_tools), static_cast<QWidget*>(m_history), m_picker,
                                static_cast<QWidget*>(m_settings)}) {
            right_row->addWidget(button, 0, Qt::AlignVCenter);
            button->hide();
        }
        // Reached by Tab, but a click leaves the keyboard where the user
        // types (the note, the board), as the mode picker's buttons do.
        for (QPushButton* button : {m_toggle, m_layout, m_filters, m_tools, m_history, m_settings})
            button->setFocusPolicy(Qt::TabFocus);
        row->addWidget(right, 0);

        // A theme change leaves the model equal, so apply() would return early. Clearing m_applied
        // forces it through, and resetting m_shown_count makes apply_filter_count() rebuild its
        // style sheet, which has the old colour written into it. Colours are set first so that the
        // widgets are right when refresh() shows them.
        connect(&theme::Theme::global(), &theme::Theme::changed, this, [this] {
            apply_colours();
            m_applied = false;
            m_shown_count = std::size_t(-1);
            refresh();
        });
        apply_colours();
        refresh();
    }

    // Reads the whole state anew each time and leaves it to apply() to notice that nothing
    // changed, so calling it often is cheap on the widgets. It uses m_workspace directly, so the
    // workspace must still exist.
    void refresh() override
    {
        const Workspace& w = m_workspace;
        HeaderFacts facts;
        facts.root = w.notebook_root();
        if (w.session) {
            if (const NotebookPath* document = w.session->selection().document()) {
                facts.document = *document;
                const auto& editor = w.session->editor();
                // The editor may hold a different document from the selected one. Its text is
                // taken only when the paths agree; otherwise document_text stays empty. It is a
                // view into the editor's text, good only until header_model() has used it below.
                if (editor && editor->document.path() == *document)
                    facts.document_text = editor->text;
            }
        }
        facts.section = w.tab_strip.section;
        facts.sidebar_visible = w.sidebar.visible;
        // The viewport width is sampled here, so crossing the docking width changes the settings
        // button at the next refresh().
        facts.sidebar_docked = sidebar_docked(w.session.has_value(), w.sidebar.visible, w.note_window,
                                              w.ports().viewport_width());
        facts.editor_mode = w.pages.mode;
        facts.markdown_fallback = w.pages.markdown_fallback;
        facts.show_editor_modes = w.preferences.show_editor_modes;
        facts.active_saved_view = m_actions->active_saved_view(w);
        facts.active_filter_count = m_actions->active_filter_count(w);
        facts.task_selected = w.inspector.selected_task.has_value();
        facts.filter_form_open = w.filter_form != nullptr;
        facts.tasks_intro_done = w.feature_intros.tasks;
        apply(header_model(facts));
        // The layout in use and the chosen mode are not part of HeaderModel. They are brought up
        // to date after apply(), even when it returned early because the model was equal.
        if (m_model.has(HeaderButton::Layout))
            m_layout_glyph->set_path(layout_icon(m_actions->task_list_layout(w)));
        if (m_model.has(HeaderButton::ModePicker))
            set_picker_mode(m_picker, w.pages.mode);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // A 1 px line along the bottom edge, drawn inside the bar's own height.
        painter.fillRect(QRect(0, height() - 1, width(), 1), colour(&theme::Colours::border));
    }

    // The breadcrumb gives way before the title: together its segments take
    // at most two fifths of the left side, so that a long folder name is cut
    // while the title keeps room to wrap in.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_left && event->type() == QEvent::Resize)
            cap_segments();
        // The resize is only observed: it goes on to the watched widget as usual.
        return QWidget::eventFilter(watched, event);
    }

private:
    // The mode picker's click runs the header's operation.
    class PickMode final : public ModeChoice {
    public:
        // `bar` is still under construction when this runs, so only the reference is stored; it is
        // first used on a click.
        explicit PickMode(HeaderBar& bar) : m_bar(bar) {}
        void choose(EditorMode mode) override
        {
            m_bar.call([this, mode](Workspace& w) { m_bar.m_actions->select_editor_mode(w, mode); });
        }

    private:
        HeaderBar& m_bar;
    };

    struct Segment {
        QWidget* box = nullptr;
        ElidedLabel* text = nullptr;
        QLabel* slash = nullptr;
    };

    // Runs an operation on the workspace unless the window has gone.
    template<typename Operation>
    void call(const Operation& operation)
    {
        // The QPointer turns null when the workspace is destroyed, so a late click does nothing.
        // Operations get the workspace as an argument and should not reach for m_workspace.
        if (m_weak)
            operation(*m_weak);
    }

    // Splits two fifths of the left side evenly among the shown segments, with at least 48 px
    // each. At 500 px, two segments get 500 * 2 / 5 / 2 = 100 each and a single one gets 200; at
    // 200 px, two would get 40 and are raised to 48.
    void cap_segments()
    {
        int shown = 0;
        for (const auto& segment : m_segments)
            shown += segment.box->isVisibleTo(m_left) ? 1 : 0;
        // Also guards the division by `shown` below.
        if (shown == 0)
            return;
        const int cap = std::max(48, m_left->width() * 2 / 5 / shown);
        for (auto& segment : m_segments)
            if (segment.box->maximumWidth() != cap)
                segment.box->setMaximumWidth(cap);
    }

    // Palettes hold fixed colours and do not follow the theme by themselves, so this has to run
    // again after each theme change.
    void apply_colours()
    {
        const QColor muted = colour(&theme::Colours::muted_foreground);
        for (auto& segment : m_segments) {
            segment.text->setPalette(with_text(segment.text, muted));
            segment.slash->setPalette(with_text(segment.slash, muted));
        }
        m_title->setPalette(with_text(m_title, colour(&theme::Colours::foreground)));
        m_filter_count->setPalette(with_text(m_filter_count, colour(&theme::Colours::foreground)));
    }

    void apply(const HeaderModel& model)
    {
        // m_applied is false before the first pass and after a theme change; both must write
        // everything even if the models are equal.
        if (model == m_model && m_applied)
            return;
        m_applied = true;
        // Stored before the widgets are touched: refresh() and open_layout_menu() read m_model as
        // the state now shown.
        m_model = model;
        m_toggle->setVisible(model.sidebar_toggle);
        m_toggle->setToolTip(qt(model.sidebar_tooltip));
        // The widgets hold two segments, which is also the most header_model() produces. A segment
        // past the end of the breadcrumb is hidden and keeps its old text.
        for (std::size_t i = 0; i < m_segments.size(); ++i) {
            const bool shown = i < model.breadcrumb.size();
            if (shown)
                m_segments[i].text->set_full_text(QString::fromStdString(model.breadcrumb[i]));
            m_segments[i].box->setVisible(shown);
        }
        m_title->setText(QString::fromStdString(model.title));
        // Must come after the visibility changes above, since the limit depends on how many
        // segments are shown, and no resize of the left side need follow them.
        cap_segments();
        m_layout->setVisible(model.has(HeaderButton::Layout));
        m_filters->setVisible(model.has(HeaderButton::Filters));
        m_tools->setVisible(model.has(HeaderButton::DocumentTools));
        m_history->setVisible(model.has(HeaderButton::History));
        m_picker->setVisible(model.has(HeaderButton::ModePicker));
        m_settings->setVisible(model.has(HeaderButton::Settings));
        apply_filter_count(model.filter_count);
    }

    // With active criteria the filters button widens to show their count on
    // the active-list colour; without, it is the plain square.
    void apply_filter_count(std::size_t count)
    {
        // The count has its own check because setting a style sheet is costly and most model
        // changes leave the count alone.
        if (count == m_shown_count)
            return;
        m_shown_count = count;
        if (count == 0) {
            m_filter_count->hide();
            m_filter_count->clear();
            m_filters->setStyleSheet(QString());
            m_filters->setFixedSize(28, 28);
            return;
        }
        m_filter_count->setText(QString::number(count));
        m_filter_count->show();
        // Left padding 8, icon 16, spacing 4, the number's width, right padding 8. A number 7 px
        // wide gives 8 + 16 + 4 + 7 + 8 = 43.
        const int width = 8 + 16 + 4 + m_filter_count->fontMetrics().horizontalAdvance(m_filter_count->text()) + 8;
        m_filters->setFixedSize(width, 28);
        // HexArgb keeps the colour's alpha, which the default name() drops. The selector limits
        // the rule to the button with this object name, so the glyph and the count inside it are
        // not given the background.
        m_filters->setStyleSheet(QStringLiteral("QPushButton#task-filters { background-color: %1; }")
                                     .arg(colour(&theme::Colours::list_active).name(QColor::HexArgb)));
    }

    void open_layout_menu()
    {
        // Set only for a task-list document; without a path there is nothing the menu could act
        // on.
        if (!m_model.task_list)
            return;
        auto* menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("task-list-layout-menu"));
        // popup() returns while the menu is still open, so it lives on the heap and deletes itself
        // on closing. Its action group and actions are its children and go with it.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        auto* group = new QActionGroup(menu);
        group->setExclusive(true);
        // Read as the menu opens, so the check mark shows the layout in force at that moment.
        const TaskListLayout current = m_actions->task_list_layout(m_workspace);
        const QColor ink = colour(&theme::Colours::foreground);
        for (TaskListLayout layout : TASK_LIST_LAYOUTS) {
            const QIcon icon(icons::icon_pixmap(layout_icon(layout), 16, ink, devicePixelRatioF()));
            QAction* item = menu->addAction(icon,
                                            qt(layout_label(layout)));
            item->setCheckable(true);
            item->setChecked(layout == current);
            group->addAction(item);
            // The menu may outlive the window's workspace: it holds it weakly
            // and a copy of the document's path.
            connect(item, &QAction::triggered, menu,
                    [weak = m_weak, document = *m_model.task_list, layout, actions = m_actions] {
                        if (weak)
                            actions->set_task_list_layout(*weak, document, layout);
                    });
        }
        // The menu hangs from the button's lower-left corner.
        menu->popup(m_layout->mapToGlobal(QPoint(0, m_layout->height())));
    }

    // For direct reads in refresh() and open_layout_menu(), which need a living workspace;
    // callbacks go through m_weak.
    Workspace& m_workspace;
    QPointer<Workspace> m_weak;
    // Shared, because the layout menu's actions keep a copy of their own.
    std::shared_ptr<HeaderActions> m_actions;
    modal::PopoverAnchor m_anchor;
    // The last model applied, meaningful once m_applied is true.
    HeaderModel m_model;
    bool m_applied = false;
    // The largest size_t stands for "nothing shown yet". It differs from any real count, so that
    // even a first count of zero gives the filters button its size.
    std::size_t m_shown_count = std::size_t(-1);

    QWidget* m_left = nullptr;
    QPushButton* m_toggle = nullptr;
    std::array<Segment, 2> m_segments;
    QLabel* m_title = nullptr;
    QPushButton* m_layout = nullptr;
    Glyph* m_layout_glyph = nullptr;
    QPushButton* m_filters = nullptr;
    QLabel* m_filter_count = nullptr;
    QPushButton* m_tools = nullptr;
    QPushButton* m_history = nullptr;
    QWidget* m_picker = nullptr;
    QPushButton* m_settings = nullptr;
};

} // namespace
} // namespace detail

// Null `actions` are replaced by the plain HeaderActions, so the bar can call them without checks.
// The bar belongs to `parent`.
QWidget* header(Workspace& workspace, std::shared_ptr<HeaderActions> actions, QWidget* parent)
{
    if (!actions)
        actions = std::make_shared<HeaderActions>();
    return new detail::HeaderBar(workspace, std::move(actions), parent);
}

void refresh_view(QWidget* view)
{
    // A cast sideways from QWidget to the Refreshable base; it gives null for null and for views
    // that are not refreshable, which are then left alone.
    if (auto* own = dynamic_cast<detail::Refreshable*>(view))
        own->refresh();
}

} // namespace tavrik_desktop::workspace::view
