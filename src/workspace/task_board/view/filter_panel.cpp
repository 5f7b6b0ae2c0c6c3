#include "tavrik_desktop/workspace/task_board/views.h"
#include "tavrik_desktop/locale/qt_text.h"

#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/components/input.h"
#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/style_sheet.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/task_board/filters.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QAction>
#include <QAbstractListModel>
#include <QActionGroup>
#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>
#include <utility>

namespace tavrik_desktop::workspace::task_board {

namespace button = components::button;

namespace {

constexpr int CHOICE_HEIGHT = 34;
constexpr int LABEL_WIDTH = 78;
constexpr int FOOTER_BUTTON_WIDTH = 84;

const theme::Colours& colours() { return theme::kit().colours; }

QString css(theme::Hsla theme::Colours::*slot) { return theme::style::css_colour(colours().*slot); }

QFont sized(QFont font, int pixels, int weight = QFont::Normal)
{
    font.setPixelSize(pixels);
    font.setWeight(QFont::Weight(weight));
    return font;
}

QLabel* plain_label(const QString& text, int pixels, int weight, theme::Hsla theme::Colours::*slot)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(sized(label->font(), pixels, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, theme::to_qcolor(colours().*slot));
    label->setPalette(palette);
    return label;
}

// Names in menu items must never become mnemonics.
QString literal(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// The properties the panel's style sheet picks its parts by.
constexpr const char* CHOICE = "filter-choice";
constexpr const char* INPUT = "filter-input";
constexpr const char* MENU = "filter-menu";
constexpr const char* LIST = "filter-list";
constexpr const char* RULE = "filter-rule";

// The whole panel's look in one sheet, set on the panel before it has parts:
// a sheet of each part's own was parsed for that part alone, and every part
// holding one was styled again whenever it joined its parent.
QString panel_style()
{
    const auto slot = [](theme::Hsla theme::Colours::* member) { return css(member); };
    return QStringLiteral(
        "QWidget#filter-inspector, QWidget#filter-body { background: %1; }"
        " QWidget#filter-header { border-bottom: 1px solid %2; }"
        " QWidget#filter-footer { border-top: 1px solid %2; }"
        " QWidget#filter-section { border-bottom: 1px solid %2; }"
        " QLineEdit[filter-input=\"true\"] { background: %1; color: %3; border: 1px solid %4; border-radius: 6px;"
        " padding: 5px 8px; selection-background-color: %5; }"
        " QLineEdit[filter-input=\"true\"]:focus { border-color: %6; }"
        " QToolButton[filter-choice=\"true\"] { background: %1; border: 1px solid %4; border-radius: 6px; }"
        " QToolButton[filter-choice=\"true\"]:hover { background: %7; }"
        " QMenu[filter-menu=\"true\"] { menu-scrollable: 1; background: %8; color: %9; border: 1px solid %2;"
        " padding: 4px; }"
        " QMenu[filter-menu=\"true\"]::item { padding: 6px 16px 6px 28px; font-size: 14px; }"
        " QMenu[filter-menu=\"true\"]::item:selected { background: %7; color: %9; }")
        .arg(slot(&theme::Colours::background), slot(&theme::Colours::border), slot(&theme::Colours::foreground),
            slot(&theme::Colours::input), slot(&theme::Colours::selection), slot(&theme::Colours::ring),
            slot(&theme::Colours::list_hover), slot(&theme::Colours::popover), slot(&theme::Colours::popover_foreground))
        + QStringLiteral(
            " QFrame[filter-list=\"true\"] { background: %1; border: 1px solid %2; }"
            " QFrame[filter-list=\"true\"] QListView { background: %1; color: %3; border: none; font-size: 14px; }"
            " QFrame[filter-list=\"true\"] QListView::item { padding: 6px 16px; }"
            " QFrame[filter-list=\"true\"] QListView::item:hover,"
            " QFrame[filter-list=\"true\"] QListView::item:selected { background: %4; color: %3; }"
            " QWidget[filter-rule=\"true\"] { background: %5; border: 1px solid %2; border-radius: 6px; }"
            // The fixed width holds the label with less padding than the kit's.
            " QPushButton#reset-filter, QPushButton#apply-filter { padding-left: 4px; padding-right: 4px; }")
              .arg(slot(&theme::Colours::popover), slot(&theme::Colours::border),
                  slot(&theme::Colours::popover_foreground), slot(&theme::Colours::list_hover),
                  slot(&theme::Colours::muted));
}

QLineEdit* line_input(TextInput* input, const QString& id)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(id);
    edit->setProperty(INPUT, true);
    edit->setMinimumHeight(32);
    edit->setFont(sized(edit->font(), 14));
    components::bind(edit, input);
    return edit;
}

// A choice: its label at the left, cut short with an ellipsis to the width
// it is given, and a caret at the right.
class ChoiceButton final : public QToolButton {
public:
    explicit ChoiceButton(QString label) : m_label(std::move(label))
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setMinimumWidth(0);
        setFixedHeight(CHOICE_HEIGHT);
        setToolButtonStyle(Qt::ToolButtonTextOnly);
        setCursor(Qt::PointingHandCursor);
        setFont(sized(font(), 14));
        setProperty(CHOICE, true);
        setProperty("label", m_label);
        // The accessible text; the drawing below shows the label itself.
        setText(literal(m_label));
    }
    QSize sizeHint() const override { return QSize(0, CHOICE_HEIGHT); }
    QSize minimumSizeHint() const override { return QSize(0, CHOICE_HEIGHT); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        option.text.clear();
        painter.drawComplexControl(QStyle::CC_ToolButton, option);
        constexpr int PADDING = 10;
        constexpr int CARET = 14;
        const QRect text_box = rect().adjusted(PADDING, 0, -(PADDING + CARET + 6), 0);
        painter.setPen(theme::to_qcolor(colours().foreground));
        painter.drawText(text_box, Qt::AlignVCenter | Qt::AlignLeft,
            fontMetrics().elidedText(m_label, Qt::ElideRight, std::max(0, text_box.width())));
        const QPixmap caret = icons::icon_pixmap("icons/chevron-down.svg", CARET,
            theme::to_qcolor(colours().muted_foreground), devicePixelRatioF());
        painter.drawPixmap(width() - PADDING - CARET, (height() - CARET) / 2, caret);
    }

private:
    QString m_label;
};

// The entries of a long choice (the documents of a large notebook) for a
// list: a menu lays out and keeps an item per entry, which over tens of
// thousands held the window for seconds when it opened.
class ChoiceList final : public QAbstractListModel {
public:
    ChoiceList(Choices choices, QObject* parent) : QAbstractListModel(parent), m_choices(std::move(choices)) { }

    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_choices.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount({}))
            return {};
        const Choice& entry = m_choices[static_cast<std::size_t>(index.row())];
        if (role == Qt::DisplayRole)
            return qt(entry.label);
        if (role == Qt::UserRole)
            return qt(entry.value);
        return {};
    }

    int row_of(const std::string& value) const
    {
        for (std::size_t i = 0; i < m_choices.size(); ++i)
            if (m_choices[i].value == value)
                return static_cast<int>(i);
        return -1;
    }

private:
    Choices m_choices;
};

class FilterPanel final : public QWidget {
public:
    explicit FilterPanel(Workspace& workspace, QWidget* parent) : QWidget(parent), m_workspace(&workspace)
    {
        setAttribute(Qt::WA_StyledBackground);
        // The sheet is set while the panel is empty, and its parts are made
        // once it is polished where it shows: the board makes the panel
        // without a parent and then places it, and placing a filled panel
        // under the application's sheet styled all of it once more.
        set_style();
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::Polish && !m_scroll && m_workspace)
            build();
        return QWidget::event(event);
    }

private:
    void set_style()
    {
        // Setting a sheet styles the whole panel again, even the same sheet.
        const QString sheet = panel_style();
        if (styleSheet() != sheet)
            setStyleSheet(sheet);
    }

    void build()
    {
        Workspace& workspace = *m_workspace;
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);

        m_header = new QWidget;
        m_header->setObjectName(QStringLiteral("filter-header"));
        m_header->setAttribute(Qt::WA_StyledBackground);
        auto* header = new QHBoxLayout(m_header);
        header->setContentsMargins(16, 10, 10, 10);
        header->setSpacing(8);
        m_header_icon = icons::icon("icons/list-filter.svg", 17);
        header->addWidget(m_header_icon);
        m_title = plain_label(qt(locale::tr("Filtry zadań")), 15, QFont::DemiBold, &theme::Colours::foreground);
        header->addWidget(m_title, 1);
        auto* close = button::icon("close-task-filters", "close", locale::tr("Zamknij"), false);
        connect(close, &QPushButton::clicked, this, [this] { later([](FilterForm& f) { f.close(); }); });
        header->addWidget(close);
        column->addWidget(m_header);

        m_scroll = new QScrollArea;
        m_scroll->setObjectName(QStringLiteral("filter-options"));
        m_scroll->setWidgetResizable(true);
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        column->addWidget(m_scroll, 1);

        m_footer = new QWidget;
        m_footer->setObjectName(QStringLiteral("filter-footer"));
        m_footer->setAttribute(Qt::WA_StyledBackground);
        auto* footer = new QVBoxLayout(m_footer);
        footer->setContentsMargins(16, 10, 16, 12);
        footer->setSpacing(8);
        m_error = plain_label({}, 14, QFont::Normal, &theme::Colours::danger);
        m_error->setObjectName(QStringLiteral("filter-error"));
        m_error->setWordWrap(true);
        footer->addWidget(m_error);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        auto* reset = button::secondary("reset-filter", locale::tr("Wyczyść"), false);
        reset->setFixedSize(FOOTER_BUTTON_WIDTH, 28);
        connect(reset, &QPushButton::clicked, this, [this] { later([](FilterForm& f) { f.reset(); }); });
        auto* apply = button::primary("apply-filter", locale::tr("Zastosuj"));
        apply->setFixedSize(FOOTER_BUTTON_WIDTH, 28);
        connect(apply, &QPushButton::clicked, this, [this] { later([](FilterForm& f) { f.apply(); }); });
        buttons->addWidget(reset);
        buttons->addStretch(1);
        buttons->addWidget(apply);
        footer->addLayout(buttons);
        column->addWidget(m_footer);

        connect(&workspace, &Workspace::changed, this, [this] { follow(); });
        connect(&theme::Theme::global(), &theme::Theme::changed, this, [this] { rebuild(); });
        follow();
    }

    // Runs a step of the form after the current event: the step may drop
    // the panel and the widget that was clicked.
    void later(std::function<void(FilterForm&)> step)
    {
        QPointer<FilterForm> form(m_form);
        if (!form)
            return;
        QTimer::singleShot(0, form, [form, step = std::move(step)] {
            if (form)
                step(*form);
        });
    }

    void follow()
    {
        if (!m_workspace)
            return;
        FilterForm* form = filter_panel(*m_workspace);
        if (form == m_form)
            return;
        if (m_form)
            disconnect(m_form, nullptr, this, nullptr);
        m_form = form;
        if (form)
            connect(form, &FilterForm::changed, this, [this] { rebuild(); });
        rebuild();
    }

    void rebuild()
    {
        const auto& c = colours();
        set_style();
        QPalette palette = m_header_icon->palette();
        palette.setColor(QPalette::WindowText, theme::to_qcolor(c.foreground));
        m_header_icon->setPalette(palette);

        const int scrolled = m_scroll->verticalScrollBar()->value();
        // The body joins the scroll area before it is filled: moving a filled
        // body in styled every widget of it again, most of the panel's making.
        delete m_scroll->takeWidget();
        auto* body = new QWidget;
        body->setObjectName(QStringLiteral("filter-body"));
        auto* sections = new QVBoxLayout(body);
        sections->setContentsMargins(16, 16, 16, 16);
        sections->setSpacing(16);
        m_scroll->setWidget(body);
        // Hidden while filled, so that its parts show with it at once and
        // count in the scroll range set below (a part added to a shown
        // widget shows only on the next turn of the loop).
        body->hide();
        if (m_form)
            fill(*m_form, sections);
        sections->addStretch(1);
        body->show();
        m_scroll->setWidgetResizable(true);
        m_scroll->verticalScrollBar()->setValue(scrolled);

        const bool failed = m_form && m_form->error;
        m_error->setText(failed ? qt(*m_form->error) : QString());
        m_error->setVisible(failed);
        palette = m_error->palette();
        palette.setColor(QPalette::WindowText, theme::to_qcolor(c.danger));
        m_error->setPalette(palette);
    }

    // A section: the heading row, then the rows the caller adds.
    static QVBoxLayout* section(QVBoxLayout* into, const char* title, const char* icon_name)
    {
        auto* block = new QWidget;
        block->setObjectName(QStringLiteral("filter-section"));
        block->setAttribute(Qt::WA_StyledBackground);
        // Each part joins the panel before it is filled, as the body does.
        into->addWidget(block);
        auto* column = new QVBoxLayout(block);
        column->setContentsMargins(0, 0, 0, 16);
        column->setSpacing(8);
        auto* heading = new QHBoxLayout;
        heading->setSpacing(8);
        heading->setContentsMargins(0, 0, 0, 4);
        column->addLayout(heading);
        QWidget* drawing = icons::icon(std::string("icons/") + icon_name + ".svg", 15);
        QPalette palette = drawing->palette();
        palette.setColor(QPalette::WindowText, theme::to_qcolor(colours().muted_foreground));
        drawing->setPalette(palette);
        heading->addWidget(drawing, 0, Qt::AlignVCenter);
        heading->addWidget(plain_label(qt(locale::tr(title)), 14, QFont::DemiBold, &theme::Colours::foreground), 1);
        return column;
    }

    // The label column: 78 px, wider when a label of the panel would not
    // fit in the interface's font, so that no label is cut and the rows
    // stay aligned.
    static int label_width(const QFont& font)
    {
        static constexpr const char* LABELS[] = { "Status", "Typ", "Opis", "Zeszyt", "Dokument", "Od", "Do",
            "Sortowanie", "Grupowanie" };
        const QFontMetrics metrics(font);
        int widest = LABEL_WIDTH;
        for (const char* label : LABELS)
            widest = std::max(widest, metrics.horizontalAdvance(qt(locale::tr(label))) + 2);
        return widest;
    }

    // One labelled row: the label in a fixed column, the control beside it.
    static void filter_row(QVBoxLayout* into, const char* label, QWidget* control)
    {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        into->addLayout(row);
        auto* text = plain_label(qt(locale::tr(label)), 14, QFont::Normal, &theme::Colours::muted_foreground);
        text->setFixedWidth(label_width(text->font()));
        row->addWidget(text, 0, Qt::AlignVCenter);
        control->setMinimumWidth(0);
        row->addWidget(control, 1);
    }

    // A choice button showing `label` with a menu of checkable entries, the
    // ones `make` gives; choosing one runs `set` after the menu has closed.
    QToolButton* choice(const QString& id, const std::string& label, std::function<Choices()> make,
        const std::string& current, std::function<void(FilterForm&, const std::string&)> set)
    {
        auto* control = new ChoiceButton(qt(label));
        control->setObjectName(id);
        auto* menu = new QMenu(control);
        menu->setObjectName(id + QStringLiteral("-menu"));
        // Styled by the panel's sheet; taller than the screen, it scrolls
        // instead of running off it.
        menu->setProperty(MENU, true);
        // The entries are made when the menu first opens: the document menu
        // of a large notebook holds tens of thousands, and the panel is made
        // again on every change of the form.
        connect(menu, &QMenu::aboutToShow, this, [this, menu, make = std::move(make), current, set] {
            if (!menu->actions().isEmpty())
                return;
            auto* group = new QActionGroup(menu);
            group->setExclusive(true);
            for (const Choice& entry : make()) {
                QAction* action = menu->addAction(literal(qt(entry.label)));
                action->setCheckable(true);
                action->setChecked(entry.value == current);
                action->setData(qt(entry.value));
                group->addAction(action);
                connect(action, &QAction::triggered, this, [this, set, value = entry.value] {
                    later([set, value](FilterForm& f) { set(f, value); });
                });
            }
        });
        connect(control, &QToolButton::clicked, menu, [control, menu] {
            menu->setMinimumWidth(control->width());
            menu->popup(control->mapToGlobal(QPoint(0, 0)));
        });
        return control;
    }

    // A choice button over a long list: a popup list, made when it first
    // opens, with the current entry selected; a click or Enter on an entry
    // runs `set` after the list has closed, Escape closes it.
    QToolButton* list_choice(const QString& id, const std::string& label, std::function<Choices()> make,
        const std::string& current, std::function<void(FilterForm&, const std::string&)> set)
    {
        auto* control = new ChoiceButton(qt(label));
        control->setObjectName(id);
        auto* popup = new QFrame(control, Qt::Popup);
        popup->setObjectName(id + QStringLiteral("-list"));
        popup->setProperty(LIST, true);
        auto* layout = new QVBoxLayout(popup);
        layout->setContentsMargins(4, 4, 4, 4);
        auto* list = new QListView(popup);
        list->setObjectName(id + QStringLiteral("-entries"));
        list->setUniformItemSizes(true);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        layout->addWidget(list);
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), popup);
        connect(escape, &QShortcut::activated, popup, &QWidget::hide);
        auto choose = [this, popup, set](const QModelIndex& index) {
            if (!index.isValid())
                return;
            popup->hide();
            later([set, value = index.data(Qt::UserRole).toString().toStdString()](FilterForm& f) { set(f, value); });
        };
        connect(list, &QListView::clicked, popup, choose);
        connect(list, &QListView::activated, popup, choose);
        connect(control, &QToolButton::clicked, popup, [control, popup, list, make = std::move(make), current] {
            if (!list->model()) {
                auto* entries = new ChoiceList(make(), list);
                list->setModel(entries);
                if (const int row = entries->row_of(current); row >= 0)
                    list->setCurrentIndex(entries->index(row));
            }
            const QRect screen = control->screen() ? control->screen()->availableGeometry() : QRect(0, 0, 800, 600);
            const int rows = list->model()->rowCount();
            const int row_height = std::max(list->sizeHintForRow(0), 1);
            popup->resize(control->width(), std::min(rows * row_height + 10, screen.height() / 2));
            QPoint at = control->mapToGlobal(QPoint(0, control->height()));
            if (at.y() + popup->height() > screen.bottom())
                at.setY(std::max(screen.top(), control->mapToGlobal(QPoint(0, 0)).y() - popup->height()));
            popup->move(at);
            popup->show();
            list->setFocus();
            list->scrollTo(list->currentIndex(), QAbstractItemView::PositionAtCenter);
        });
        return control;
    }

    // The panel is made again whenever the form changes, so the form a menu
    // opens on is the one it was made from.
    QToolButton* control_choice(FilterForm& form, Control control)
    {
        QPointer<FilterForm> from(&form);
        auto make_choice = control == Control::Document ? &FilterPanel::list_choice : &FilterPanel::choice;
        return (this->*make_choice)(qt(control_id(control)), form.label(control),
            [from, control] { return from ? from->choices(control) : Choices {}; }, form.current(control),
            [control](FilterForm& f, const std::string& value) { f.choose(control, value); });
    }

    void fill(FilterForm& form, QVBoxLayout* sections)
    {
        QVBoxLayout* details = section(sections, "Treść zadania", "search");
        QLineEdit* search = line_input(form.inputs.search.get(), QStringLiteral("filter-search"));
        search->addAction(QIcon(icons::icon_pixmap("icons/search.svg", 14, theme::to_qcolor(colours().muted_foreground),
                              devicePixelRatioF())),
            QLineEdit::LeadingPosition);
        details->addWidget(search);
        filter_row(details, "Status", control_choice(form, Control::Status));
        filter_row(details, "Typ", control_choice(form, Control::Kind));
        filter_row(details, "Opis", control_choice(form, Control::Description));

        if (form.shows(Control::Notebook)) {
            QVBoxLayout* place = section(sections, "Lokalizacja", "folder");
            filter_row(place, "Zeszyt", control_choice(form, Control::Notebook));
            filter_row(place, "Dokument", control_choice(form, Control::Document));
        }

        QVBoxLayout* due = section(sections, "Termin", "calendar");
        due->addWidget(control_choice(form, Control::Deadline));
        filter_row(due, "Od", line_input(form.inputs.from.get(), QStringLiteral("filter-from")));
        filter_row(due, "Do", line_input(form.inputs.until.get(), QStringLiteral("filter-until")));

        QVBoxLayout* fields = section(sections, "Warunki pól", "settings-2");
        if (form.shows(Control::Match))
            fields->addWidget(control_choice(form, Control::Match));
        for (std::size_t i = 0; i < form.inputs.rules.size(); ++i)
            fields->addWidget(rule(form, i));
        auto* add = button::secondary("add-condition", locale::tr("Dodaj warunek"), false);
        connect(add, &QPushButton::clicked, this, [this] { later([](FilterForm& f) { f.add_rule(); }); });
        fields->addWidget(add, 0, Qt::AlignLeft);

        QVBoxLayout* layout = section(sections, "Układ listy", "list-ordered");
        filter_row(layout, "Sortowanie", control_choice(form, Control::Sort));
        filter_row(layout, "Grupowanie", control_choice(form, Control::Group));
    }

    QWidget* rule(FilterForm& form, std::size_t i)
    {
        const RuleInputs& row = form.inputs.rules[i];
        auto* block = new QWidget;
        block->setObjectName(components::ElementId("filter-rule", i).object_name());
        block->setAttribute(Qt::WA_StyledBackground);
        block->setProperty(RULE, true);
        auto* column = new QVBoxLayout(block);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(4);
        auto* first = new QHBoxLayout;
        first->setSpacing(4);
        first->addWidget(line_input(row.field.get(), components::ElementId("filter-field", i).object_name()), 1);
        auto* remove = button::secondary(components::ElementId("remove-condition", i), QStringLiteral("\u00d7"), false);
        remove->setFixedWidth(32);
        connect(remove, &QPushButton::clicked, this, [this, i] { later([i](FilterForm& f) { f.remove_rule(i); }); });
        first->addWidget(remove);
        column->addLayout(first);
        column->addWidget(choice(components::ElementId("filter-operator", i).object_name(),
            choice_label(operator_choices(), row.condition.op), [] { return operator_choices(); }, row.condition.op,
            [i](FilterForm& f, const std::string& op) { f.set_operator(i, op); }));
        if (form.shows_value(i))
            column->addWidget(line_input(row.value.get(), components::ElementId("filter-value", i).object_name()));
        return block;
    }

    QPointer<Workspace> m_workspace;
    QPointer<FilterForm> m_form;
    QWidget* m_header = nullptr;
    QWidget* m_header_icon = nullptr;
    QLabel* m_title = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_footer = nullptr;
    QLabel* m_error = nullptr;
};

} // namespace

QWidget* filter_panel_view(Workspace& workspace, QWidget* parent)
{
    return new FilterPanel(workspace, parent);
}

} // namespace tavrik_desktop::workspace::task_board
