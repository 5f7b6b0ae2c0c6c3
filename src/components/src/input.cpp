/*
 * Joins a line edit and its model by signals in both directions, with an event filter for the
 * Enter keys. Typing travels from the edit to the model, and a change in the model travels back
 * unless the edit already shows that text. text_field puts the pieces together: size, font, themed
 * look, then the binding.
 */
#include "tavrik_desktop/components/input.h"

#include "tavrik_desktop/theme/style_sheet.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/text_input.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>

namespace tavrik_desktop::components {

namespace {

// A child of the edit, so the filter goes when the edit does. The model is held by a guarded
// pointer because it may be destroyed first.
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
        // Consumed even when the model is gone: the edit does not handle the key, so its own
        // returnPressed is not emitted.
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
    // textEdited reports the user's edits and not setText, so text written from the model does not
    // come back as an edit.
    QObject::connect(edit, &QLineEdit::textEdited, input, [model](const QString& text) {
        if (model)
            model->set_text(text);
    });
    // The comparison matters while typing: setText moves the cursor to the end, which would
    // disturb an edit in the middle of the text.
    QObject::connect(input, &workspace::TextInput::text_changed, edit, [edit, model] {
        if (model && edit->text() != model->text())
            edit->setText(model->text());
    });
    QObject::connect(input, &workspace::TextInput::focus_requested, edit, [edit] { edit->setFocus(); });
    edit->installEventFilter(new EnterKeys(edit, input));
}

void style_text_field(QLineEdit* field)
{
    auto apply = [field] {
        const auto& c = theme::kit().colours;
        using theme::style::css_colour;
        field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                            " border-radius: 6px; padding: 5px 10px; selection-background-color: %4; }"
                                            " QLineEdit:focus { border-color: %5; }")
                .arg(css_colour(c.background), css_colour(c.foreground), css_colour(c.input), css_colour(c.selection),
                    css_colour(c.ring)));
    };
    apply();
    // The sheet holds the colours as plain values, so it has to be built again for each theme
    // change. With the field as context the connection ends with it.
    QObject::connect(&theme::Theme::global(), &theme::Theme::changed, field, apply);
}

QLineEdit* text_field(workspace::TextInput* input, const char* id)
{
    // Created without a parent; it belongs to the caller until placed in a layout or under a
    // widget.
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(id));
    edit->setMinimumHeight(32);
    QFont font = edit->font();
    font.setPixelSize(14);
    edit->setFont(font);
    style_text_field(edit);
    bind(edit, input);
    return edit;
}

} // namespace tavrik_desktop::components
