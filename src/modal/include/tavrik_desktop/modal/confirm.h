// Confirmations: a destructive action asks first through the system's
// warning prompt, whose buttons are "Anuluj" and then the confirming label.
// The prompt never blocks: the action runs later, once, if the user confirms.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace tavrik_desktop::modal {

// The texts of one confirmation, already translated.
struct Question {
    QString message;
    std::optional<QString> detail;
    QString label;

    friend bool operator==(const Question&, const Question&) = default;
};

// Shows prompts. The system's prompt is the default; a test installs a fake
// on its window.
class Prompter {
public:
    virtual ~Prompter() = default;
    // Shows the prompt on `window` and returns at once. `answered` is called
    // once, with the index of the chosen button (0 `cancel`, 1
    // `question.label`) or none when the prompt ends without an answer.
    virtual void ask(QWidget* window, const Question& question, const QString& cancel,
                     std::function<void(std::optional<int> answer)> answered)
        = 0;
};

// Installs the prompter of `window` and of the windows it owns (its dialogs);
// it goes with the window. Null brings back the system's prompt.
void set_prompter(QWidget& window, std::shared_ptr<Prompter> prompter);

namespace detail {
void confirm(QWidget* window, QObject* context, const Question& question, std::function<void(QWidget* window)> action);
}

// Asks `question` on the window of `window`. While the prompt shows,
// is_open() holds for that window. Nothing happens when a modal window or
// another prompt is open on it (the action is dropped). `action(view,
// window)` runs only when the user chooses the label, and only while `view`
// (a QObject) and the window exist.
template<typename View, typename Action>
void confirm(QWidget* window, View* view, const Question& question, Action action)
{
    QPointer<View> weak(view);
    detail::confirm(window, static_cast<QObject*>(view), question,
            [weak, action = std::move(action)](QWidget* prompting) mutable {
                if (weak)
                    action(*weak, prompting);
            });
}

// The application's confirmations. Placeholders are filled in after
// translation.
namespace prompts {
// Removing every task of a section of `count` tasks.
Question task_section_removal(std::size_t count);
// Moving a notebook folder to the system's trash.
Question trash_notebook(const std::filesystem::path& folder);
// Removing one task from its document.
Question task_removal(const QString& title);
// Deleting one item of the notebook Trash for good.
Question purge_item();
// Emptying the Trash of the sidebar's notebooks.
Question purge_all();
// Moving an entry to the notebook's Trash; `name` as the sidebar shows it.
Question move_to_trash(const QString& name);
// Resetting the application's settings (asked on the settings window).
Question reset();
} // namespace prompts

} // namespace tavrik_desktop::modal
