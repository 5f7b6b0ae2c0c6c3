/*
 * Changes the text of inputs and the day of date pickers, then signals it. Each text change takes
 * a new revision, and a partial edit also records the revision it started from, so a listener can
 * apply just that edit.
 */
#include "tavrik_desktop/workspace/feature_state.h"
#include "tavrik_desktop/workspace/ports.h"
#include "tavrik_desktop/workspace/text_input.h"

namespace tavrik_desktop::workspace {

namespace {

// Revisions of every input's text, in one sequence: an editor that took one
// input's text never mistakes another's for it.
std::uint64_t next_text_input_revision()
{
    static std::uint64_t last = 0;
    return ++last;
}

} // namespace

void TextInput::set_text(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    m_revision = next_text_input_revision();
    // A text set whole has no edit to follow.
    m_last_edit.reset();
    emit text_changed();
}

void TextInput::edit_text(int position, int removed, const QString& inserted)
{
    // Subtracting avoids overflowing position + removed.
    if (position < 0 || removed < 0 || position > m_text.size() - removed)
        return;
    const QStringView replaced = QStringView(m_text).mid(position, removed);
    if (replaced == inserted)
        return;
    // Built before the replacement, while the old revision and removed text still exist.
    Edit edit { m_revision, position, replaced.toString(), static_cast<int>(inserted.size()) };
    m_text.replace(position, removed, inserted);
    m_revision = next_text_input_revision();
    m_last_edit = std::move(edit);
    emit text_changed();
}

void DatePickerState::select(std::optional<QDate> day)
{
    m_selected = day;
    // Clearing the day keeps the month.
    if (day)
        m_month = QDate(day->year(), day->month(), 1);
    emit changed();
}

} // namespace tavrik_desktop::workspace
