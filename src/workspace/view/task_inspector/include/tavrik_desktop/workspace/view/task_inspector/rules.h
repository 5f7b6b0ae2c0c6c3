// What the task inspector and the deadline picker show, as pure functions
// of the workspace's facts: which elements there are, the close tooltip,
// the captions, the deadline label, what the description box holds, the
// completion button's look while its ink runs and the picker's controls.
// Any thread.
#pragma once

#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_task_ink/ink.h"

#include <QtCore/QDate>
#include <QtCore/QString>

#include <optional>
#include <string>
#include <string_view>

namespace tavrik_common::local_time {
class Zone;
}

namespace tavrik_desktop::workspace::view::task_inspector {

using preferences::EditorMode;

struct Chrome {
    bool close_button = false;
    bool save_button = false;
    bool add_field = false;
    bool mode_switch = false;
    // The panel spans the window, without its border.
    bool full_width = false;
};
// A task window has neither close nor save; save shows only while dirty;
// adding a field needs a writable task; the mode switch the preference.
Chrome chrome(bool task_window, bool writable, bool show_editor_modes, bool dirty);

// "Odrzuć zmiany" while dirty, else "Zamknij szczegóły": untranslated.
std::string_view close_tooltip(bool dirty);
// Chosen by the English flag: "TERMIN"/"DEADLINE", "OPIS"/"DESCRIPTION".
std::string_view deadline_caption(bool english);
std::string_view description_caption(bool english);

// The deadline button's label: "Ustaw termin" (translated) without a day;
// the day "%d.%m.%Y", then " · " and the local "%H:%M" of `due` when it is
// an RFC 3339 date-time; the day alone otherwise (an invalid or ambiguous
// time, a date-only deadline).
QString deadline_label(const std::optional<QDate>& day, const std::optional<std::string>& due,
    const tavrik_common::local_time::Zone& zone);

enum class DescriptionContent { Preview, PreviewUnderPage, Input, PageOnly };
DescriptionContent description_content(EditorMode mode, bool show_task_page);

// The completion button while the inspector's ink runs: checked once a
// completion has started, until a reopening has run its 0.38 s.
bool completion_shown_done(const std::optional<task_ink::ToggleInk>& ink, bool completed, task_ink::Instant now);

struct PickerControls {
    bool time_enabled = false;
    bool clear_shown = false;
};
PickerControls picker_controls(bool day_chosen);

} // namespace tavrik_desktop::workspace::view::task_inspector
