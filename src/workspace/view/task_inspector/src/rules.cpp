/*
 * Pure decisions behind the task inspector: which controls it shows, how captions, the tooltip and
 * the deadline read, and which description widgets appear. Each function answers from its
 * arguments and keeps no state, so the view can ask again after a change of the draft. Only the
 * completion mark depends on time, and its caller passes that in.
 */
#include "tavrik_desktop/workspace/view/task_inspector/rules.h"

#include "tavrik_common/local_time.h"
#include "tavrik_desktop/locale/locale.h"

namespace tavrik_desktop::workspace::view::task_inspector {

namespace local_time = tavrik_common::local_time;

Chrome chrome(bool task_window, bool writable, bool show_editor_modes, bool dirty)
{
    Chrome c;
    c.close_button = !task_window;
    c.save_button = !task_window && dirty;
    c.add_field = writable;
    c.mode_switch = show_editor_modes;
    c.full_width = task_window;
    return c;
}

std::string_view close_tooltip(bool dirty) { return dirty ? "Odrzuć zmiany" : "Zamknij szczegóły"; }

std::string_view deadline_caption(bool english) { return english ? "DEADLINE" : "TERMIN"; }

std::string_view description_caption(bool english) { return english ? "DESCRIPTION" : "OPIS"; }

QString deadline_label(const std::optional<QDate>& day, const std::optional<std::string>& due,
    const local_time::Zone& zone)
{
    if (!day)
        return QString::fromUtf8(locale::tr("Ustaw termin").data());
    QString label = day->toString(QStringLiteral("dd.MM.yyyy"));
    // An absent or unreadable due leaves the date alone. With 2025-03-05T07:05:00+01:00 in
    // Warsaw's zone the label ends in "07:05", both numbers padded to two digits.
    if (due)
        if (auto instant = local_time::parse_instant(*due)) {
            const auto wall = local_time::at(*instant, zone);
            label += QStringLiteral(" \u00B7 %1:%2").arg(wall.hour, 2, 10, QLatin1Char('0')).arg(wall.minute, 2, 10,
                QLatin1Char('0'));
        }
    return label;
}

DescriptionContent description_content(EditorMode mode, bool show_task_page)
{
    // In Markdown mode the page replaces the input; otherwise the preview stays beneath it.
    if (mode == EditorMode::Markdown)
        return show_task_page ? DescriptionContent::PageOnly : DescriptionContent::Input;
    return show_task_page ? DescriptionContent::PreviewUnderPage : DescriptionContent::Preview;
}

bool completion_shown_done(const std::optional<task_ink::ToggleInk>& ink, bool completed, task_ink::Instant now)
{
    if (!ink)
        return completed;
    const double elapsed = std::chrono::duration<double>(now - ink->start).count();
    // While an ink exists, completed is ignored. A finishing ink reads as done just after its
    // start; an undoing one stays done until INK_SECONDS have passed.
    return ink->done ? elapsed > 0 : elapsed < task_ink::INK_SECONDS;
}

PickerControls picker_controls(bool day_chosen) { return { day_chosen, day_chosen }; }

} // namespace tavrik_desktop::workspace::view::task_inspector
