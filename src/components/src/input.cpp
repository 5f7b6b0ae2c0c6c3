#include "tavrik_desktop/components/input.h"

#include "tavrik_desktop/workspace/text_input.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>

namespace tavrik_desktop::components {

namespace {

class EnterKeys final : public QObject {
public:
    EnterKeys(QLineEdit* edit, workspace::TextInput* input) : QObject(edit), m_input(input) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return QObject::eventFilter(watched, event);
        if (m_input)
            m_input->press_enter(key->modifiers().testFlag(Qt::ControlModifier));
        return true;
    }

private:
    QPointer<workspace::TextInput> m_input;
};

} // namespace

void bind(QLineEdit* edit, workspace::TextInput* input)
{
    QPointer<workspace::TextInput> model(input);
    edit->setText(input->text());
    edit->setPlaceholderText(input->placeholder());
    QObject::connect(edit, &QLineEdit::textEdited, input, [model](const QString& text) {
        if (model)
            model->set_text(text);
    });
    QObject::connect(input, &workspace::TextInput::text_changed, edit, [edit, model] {
        if (model && edit->text() != model->text())
            edit->setText(model->text());
    });
    QObject::connect(input, &workspace::TextInput::focus_requested, edit, [edit] { edit->setFocus(); });
    edit->installEventFilter(new EnterKeys(edit, input));
}

} // namespace tavrik_desktop::components
