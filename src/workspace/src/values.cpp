#include "tavrik_desktop/workspace/feature_state.h"
#include "tavrik_desktop/workspace/ports.h"
#include "tavrik_desktop/workspace/text_input.h"

namespace tavrik_desktop::workspace {

void TextInput::set_text(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    emit text_changed();
}

void DatePickerState::select(std::optional<QDate> day)
{
    m_selected = day;
    if (day)
        m_month = QDate(day->year(), day->month(), 1);
    emit changed();
}

} // namespace tavrik_desktop::workspace
