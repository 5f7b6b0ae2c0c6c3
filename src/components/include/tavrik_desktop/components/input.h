// The one binding of a kit input model to a line edit: the two keep the
// same text in both directions, the model's focus request focuses the edit,
// and Return or Enter reaches the model as press_enter, with the secondary
// modifier (Ctrl) when it is held; the edit reads the key itself, so that
// Ctrl+Enter is told apart. UI thread only.
#pragma once

class QLineEdit;

namespace tavrik_desktop::workspace {
class TextInput;
}

namespace tavrik_desktop::components {

// `input` must outlive nothing: the binding ends when either side goes.
void bind(QLineEdit* edit, workspace::TextInput* input);

// The kit's text field look in the theme's colours, applied again whenever
// the theme changes, while the field lives.
void style_text_field(QLineEdit* field);
// A kit text field named `id` and bound to `input`: 32 px high at least,
// 14 px text, the kit's look.
QLineEdit* text_field(workspace::TextInput* input, const char* id);

} // namespace tavrik_desktop::components
