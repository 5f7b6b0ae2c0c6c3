// The deadline picker: a popover in which the day and time of the selected
// task's deadline are chosen. It edits the inspector's draft directly (the
// day in the workspace's calendar, the time copied into its time input as
// typed); opened from the task menu it also saves the task on "Gotowe" and
// "Usuń termin". UI thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QRectF>
#include <QtWidgets/QWidget>

#include <memory>

class QCalendarWidget;
class QLineEdit;
class QPushButton;

namespace tavrik_desktop::workspace {
class Workspace;
class DatePickerState;
class TextInput;
}

namespace tavrik_desktop::workspace::view::task_inspector {

inline constexpr int PICKER_WIDTH = 284;
inline constexpr int PICKER_HEIGHT = 384;

class DeadlinePicker final : public QWidget {
public:
    DeadlinePicker(Workspace& workspace, bool save_on_finish, QWidget* modal_window);
    ~DeadlinePicker() override;

    QPointer<Workspace> workspace;
    // The owner's calendar, shared: the picker's day is the inspector's.
    QPointer<DatePickerState> calendar;
    // Its own input; each change is copied to the owner's time input.
    std::unique_ptr<TextInput> time_input;
    bool save_on_finish = false;

    // "Usuń termin" and "Gotowe".
    void clear();
    void finish();

private:
    void refresh();

    QPointer<QWidget> m_window;
    QCalendarWidget* m_calendar_view = nullptr;
    QLineEdit* m_time = nullptr;
    QPushButton* m_clear = nullptr;
};

// Opens the picker at `anchor` (in `window`'s coordinates), 284 × 384,
// titled "Termin"; nothing while a modal of `window` is open.
void show_deadline_picker(Workspace& workspace, QWidget& window, const QRectF& anchor, bool save_on_finish);

} // namespace tavrik_desktop::workspace::view::task_inspector
