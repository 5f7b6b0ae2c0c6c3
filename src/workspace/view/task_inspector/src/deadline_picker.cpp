/*
 * Builds the body of the deadline popover and opens it: a month calendar, a time field and two
 * footer buttons over the deadline draft in the workspace's inspector. The calendar state is the
 * draft's own, so choosing a day changes the draft at once and its change signal redraws the
 * picker. The time is typed into a separate text input and copied to the draft's input as it
 * changes. Copying the time, clearing and saving run through popovers().with_owner, keyed by the
 * modal window. A save happens only if the picker was opened with save_on_finish; otherwise the
 * buttons leave the result in the draft.
 */
#include "tavrik_desktop/workspace/view/task_inspector/deadline_picker.h"
#include "tavrik_desktop/locale/qt_text.h"

#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/components/input.h"
#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/task_fields/field_views.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/task_fields/popovers.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/view/task_inspector/rules.h"
#include "tavrik_desktop/workspace/view/task_list/toggle.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QToolButton>
#include <QtGui/QTextCharFormat>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

namespace tavrik_desktop::workspace::view::task_inspector {

using task_fields::popovers;

namespace {
// Reads the theme at the moment of the call, so nothing is cached here: code that keeps a colour
// has to run again after a theme change.
QColor picker_colour(theme::Hsla theme::Colours::*slot) { return theme::to_qcolor(theme::kit().colours.*slot); }

// The calendar in the kit's colours: a flat month grid, the month's name
// between two chevrons, weekends like other days, the chosen day in the
// primary colour.
void style_calendar(QCalendarWidget* calendar)
{
    QFont font = calendar->font();
    font.setPixelSize(13);
    calendar->setFont(font);
    // The cells paint the palette's base under each day: the popover's own
    // colours, never the window system's (a translucent popover would show
    // black through them).
    const QColor surface = picker_colour(&theme::Colours::popover);
    const QColor text = picker_colour(&theme::Colours::popover_foreground);
    QPalette palette = calendar->palette();
    // Active and Inactive get the same colours, so the month keeps its look when its window loses
    // the focus.
    for (auto group : { QPalette::Active, QPalette::Inactive }) {
        palette.setColor(group, QPalette::Base, surface);
        palette.setColor(group, QPalette::AlternateBase, surface);
        palette.setColor(group, QPalette::Window, surface);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Button, surface);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::Highlight, picker_colour(&theme::Colours::primary));
        palette.setColor(group, QPalette::HighlightedText, picker_colour(&theme::Colours::primary_foreground));
    }
    // Days of the other months.
    palette.setColor(QPalette::Disabled, QPalette::Base, surface);
    palette.setColor(QPalette::Disabled, QPalette::AlternateBase, surface);
    palette.setColor(QPalette::Disabled, QPalette::Window, surface);
    palette.setColor(QPalette::Disabled, QPalette::Text, picker_colour(&theme::Colours::muted_foreground));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, picker_colour(&theme::Colours::muted_foreground));
    calendar->setPalette(palette);
    QTextCharFormat day;
    day.setForeground(text);
    day.setBackground(surface);
    // Qt gives Saturday and Sunday a text colour of their own. Setting one format for all seven
    // days, Monday to Sunday, takes that away.
    for (int weekday = Qt::Monday; weekday <= Qt::Sunday; ++weekday)
        calendar->setWeekdayTextFormat(Qt::DayOfWeek(weekday), day);
    QTextCharFormat header;
    header.setForeground(picker_colour(&theme::Colours::muted_foreground));
    header.setBackground(surface);
    calendar->setHeaderTextFormat(header);
    // The chevrons are pixmaps with the colour already drawn in and sized for this screen's pixel
    // ratio. They follow a theme change only because the whole function runs again.
    const qreal ratio = calendar->devicePixelRatioF();
    const QColor ink = picker_colour(&theme::Colours::foreground);
    // These are the names Qt gives the calendar's inner buttons. They are not public interface, so
    // the lookup may find nothing, and the calendar then keeps Qt's own arrows.
    if (auto* previous = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_prevmonth")))
        previous->setIcon(QIcon(icons::icon_pixmap("icons/chevron-left.svg", 16, ink, ratio)));
    if (auto* next = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_nextmonth")))
        next->setIcon(QIcon(icons::icon_pixmap("icons/chevron-right.svg", 16, ink, ratio)));
    // The @names are theme slots and not Qt style sheet syntax, so the text has to go through
    // keep_styled and not straight to setStyleSheet.
    task_fields::keep_styled(calendar, QStringLiteral(
        "QCalendarWidget QWidget#qt_calendar_navigationbar { background: transparent; }"
        "QCalendarWidget QToolButton { color: @popover_foreground; background: transparent; border: none; border-radius: 6px;"
        " padding: 3px 6px; font-weight: 600; }"
        "QCalendarWidget QToolButton:hover { background: @list_hover; }"
        "QCalendarWidget QToolButton::menu-indicator { image: none; width: 0; }"
        "QCalendarWidget QSpinBox { background: @background; color: @foreground; border: 1px solid @input; }"
        "QCalendarWidget QAbstractItemView { background: transparent; color: @foreground; outline: none;"
        " selection-background-color: @primary; selection-color: @primary_foreground; }"
        "QCalendarWidget QAbstractItemView:disabled { color: @muted_foreground; }"));
}
} // namespace

// Sets up the state first, then the widgets, then the connections, and fills the widgets with
// refresh() at the end. The picker has its own time input, but the calendar state belongs to the
// owner's inspector.
DeadlinePicker::DeadlinePicker(Workspace& owner, bool save, QWidget* modal_window)
    : workspace(&owner)
    , calendar(owner.inspector.due_calendar.get())
    , time_input(std::make_unique<TextInput>(QStringLiteral("GG:MM")))
    , save_on_finish(save)
    , m_window(modal_window)
{
    setObjectName(QStringLiteral("deadline-picker"));
    // Starts from the draft's time. The handler that copies text back is connected further down,
    // so this first fill is not written to the draft again.
    time_input->set_text(owner.inspector.due_time_input->text());

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_calendar_view = new QCalendarWidget;
    m_calendar_view->setObjectName(QStringLiteral("deadline-calendar"));
    m_calendar_view->setGridVisible(false);
    m_calendar_view->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar_view->setFirstDayOfWeek(Qt::Monday);
    m_calendar_view->setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);
    // The month fits the popover's width rather than widening it.
    m_calendar_view->setMinimumWidth(0);
    m_calendar_view->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    style_calendar(m_calendar_view);
    // The calendar view is the connection's context, so the restyling ends with the view even
    // though the theme object lives on.
    connect(&theme::Theme::global(), &theme::Theme::changed, m_calendar_view, [this] { style_calendar(m_calendar_view); });
    column->addWidget(m_calendar_view);
    auto* time_row = new QHBoxLayout;
    auto* caption = new QLabel(qt(locale::tr("Godzina")));
    QFont caption_font = caption->font();
    caption_font.setPixelSize(14);
    caption->setFont(caption_font);
    time_row->addWidget(caption);
    time_row->addStretch(1);
    m_time = new QLineEdit;
    m_time->setObjectName(QStringLiteral("deadline-time"));
    m_time->setFixedSize(80, 28);
    // The line edit works on the picker's own input, not on the draft's. The text_changed handler
    // below carries the text across.
    components::bind(m_time, time_input.get());
    time_row->addWidget(m_time);
    column->addLayout(time_row);
    column->addStretch(1);

    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 4, 0, 0);
    row->setSpacing(8);
    m_clear = components::button::secondary("clear-deadline", locale::tr("Usuń termin"), false);
    row->addWidget(m_clear);
    row->addStretch(1);
    auto* done = components::button::primary("finish-deadline", locale::tr("Gotowe"));
    row->addWidget(done);
    outer->addWidget(modal::form(body, footer));

    connect(m_clear, &QPushButton::clicked, this, [this] { clear(); });
    connect(done, &QPushButton::clicked, this, [this] { finish(); });
    // Choosing a day sets the shared calendar at once; its every change
    // redraws the picker.
    connect(m_calendar_view, &QCalendarWidget::clicked, this, [this](QDate day) {
        if (calendar)
            calendar->select(day);
    });
    // Qt reports a mouse click as clicked, and Enter or a double click as activated. Without this
    // second connection a day chosen by keyboard would not reach the draft.
    connect(m_calendar_view, &QCalendarWidget::activated, this, [this](QDate day) {
        if (calendar)
            calendar->select(day);
    });
    // Listens to the shared state and not to the view, so a change made by clear() or from outside
    // the picker redraws it too.
    if (calendar)
        connect(calendar, &DatePickerState::changed, this, [this] { refresh(); });
    // The text as typed, untrimmed, reaches the owner's input.
    connect(time_input.get(), &TextInput::text_changed, this, [this] {
        // The text and a guarded pointer are put into locals first, so the callback reads no
        // member of the picker. It checks the pointer because the workspace may be gone by then.
        const QString text = time_input->text();
        QPointer<Workspace> target = workspace;
        (void)popovers().with_owner(m_window, [&](QWidget*) {
            if (target)
                target->inspector.due_time_input->set_text(text);
        });
    });
    // The signals report later changes only; a day already in the draft needs this first call to
    // appear.
    refresh();
}

DeadlinePicker::~DeadlinePicker() = default;

// Brings the controls in line with the shared calendar. The time field and the clear button depend
// on nothing but whether a day is chosen, by way of picker_controls.
void DeadlinePicker::refresh()
{
    const std::optional<QDate> day = calendar ? calendar->selected() : std::nullopt;
    const PickerControls controls = picker_controls(day.has_value());
    m_time->setEnabled(controls.time_enabled);
    m_clear->setVisible(controls.clear_shown);
    if (day) {
        // After a click the view already has the day and is left alone. A day set from elsewhere
        // is selected here, which also turns the view to its month.
        if (m_calendar_view->selectedDate() != *day)
            m_calendar_view->setSelectedDate(*day);
    } else if (calendar) {
        // Without a day the view still follows the state's month: if that is March 2025, the page
        // shown is March 2025.
        m_calendar_view->setCurrentPage(calendar->month().year(), calendar->month().month());
    }
}

// Empties the draft's deadline and closes the popover. The members it needs are copied before
// with_owner, so the callback does not read the picker.
void DeadlinePicker::clear()
{
    QPointer<Workspace> target = workspace;
    const bool save = save_on_finish;
    (void)popovers().with_owner(m_window, [&](QWidget*) {
        if (!target)
            return;
        target->inspector.due_calendar->select(std::nullopt);
        // The time goes back to the default as well, since the next picker takes its first text
        // from this input.
        target->inspector.due_time_input->set_text(QString::fromUtf8(DEFAULT_DUE_TIME.data(), DEFAULT_DUE_TIME.size()));
        // Either the cleared deadline is saved, or the workspace is told that its draft has
        // changed so that its views can follow.
        if (save)
            task_list::save_inspected_task(*target);
        target->notify();
    });
    // Closing comes last, because with_owner above still needs this window as its key.
    popovers().close(m_window);
}

// Has no values to hand over: the day and the time text have been going into the draft as they
// were edited. What remains is the optional save, then closing.
void DeadlinePicker::finish()
{
    QPointer<Workspace> target = workspace;
    if (save_on_finish)
        (void)popovers().with_owner(m_window, [&](QWidget*) {
            if (target)
                task_list::save_inspected_task(*target);
        });
    popovers().close(m_window);
}

void show_deadline_picker(Workspace& workspace, QWidget& window, const QRectF& anchor, bool save_on_finish)
{
    // Keeps a second request from stacking another popover on a window that already has one open.
    if (popovers().is_open(window))
        return;
    task_fields::PopoverRequest request { qt(locale::tr("Termin")), QSize(PICKER_WIDTH, PICKER_HEIGHT), anchor };
    Workspace* owner = &workspace;
    // The factory captures a pointer and the flag by value, so it does not rely on this function's
    // references. The workspace itself must still exist when the factory runs.
    popovers().open(window, request, [owner, save_on_finish](QWidget* modal_window) {
        return new DeadlinePicker(*owner, save_on_finish, modal_window);
    });
}

} // namespace tavrik_desktop::workspace::view::task_inspector
