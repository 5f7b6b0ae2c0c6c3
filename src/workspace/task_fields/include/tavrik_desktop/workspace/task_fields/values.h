// What a task's custom fields and deadline show: the field kinds' labels and
// icons, the text of a value, the badge texts and the badge row under a
// task's title as data (the views paint it), and TaskKey, the identity of a
// task across rebuilt task lists.
//
// Pure functions of their arguments, the selected language and the zone
// passed in; any thread.
#pragma once

#include "tavrik_common/json.h"
#include "tavrik_markdown/task_file.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_common::local_time {
class Zone;
}
namespace tavrik_core::task_service {
struct TaskReference;
}

namespace tavrik_desktop::workspace::task_fields {

using tavrik_common::Json;
using tavrik_core::task_service::TaskReference;
using tavrik_markdown::task_file::PropertyKind;
using tavrik_markdown::task_file::TaskProperty;

// The field kinds in the order the field form offers them.
inline constexpr PropertyKind FIELD_KINDS[] = { PropertyKind::Text, PropertyKind::Number, PropertyKind::Date,
    PropertyKind::Checkbox, PropertyKind::Select };

// "Tekst", "Liczba", "Data", "Pole wyboru", "Wybór z listy", translated.
std::string_view kind_label(PropertyKind kind);
// The kind's icon in the compiled-in set: "icons/type.svg", "icons/hash.svg",
// "icons/calendar.svg", "icons/check.svg", "icons/list.svg".
std::string_view kind_icon(PropertyKind kind);

// A value as text: null empty, true and false "Tak" and "Nie" (translated),
// a floating number in its shortest decimal form without exponent or ".0",
// an integer in its digits, a string as it is, anything else compact JSON.
std::string value_text(const Json& value);
// The first option as a JSON string; null when there is none.
Json first_option(const std::vector<std::string>& options);
// The badge value of one field: none when its badge is off, its name blank or
// its value text blank; else the value text trimmed.
std::optional<std::string> task_field_value(const TaskProperty& field);
// The text of a deadline: an RFC 3339 date-time as "%d.%m.%Y %H:%M" in
// `zone`, a date alone as "%d.%m.%Y", any other text as it is; none for no
// text or an empty one.
std::optional<std::string> task_deadline_label(const std::optional<std::string>& due,
    const tavrik_common::local_time::Zone& zone);

inline constexpr double DEADLINE_BADGE_OPACITY = 0.18;
inline constexpr double FIELD_BADGE_OPACITY = 0.11;

// One badge under a task's title.
struct Badge {
    std::string id;   // "deadline-badge", or "field-badge-" + the field's id
    std::string icon; // an icon path of the compiled-in set
    std::string text; // the deadline label, or "<name>: <value>"
    double opacity = FIELD_BADGE_OPACITY; // of the primary colour behind it
    friend bool operator==(const Badge&, const Badge&) = default;
};
// The badges of a task: its deadline first, then each field with a badge
// value, in the task's field order. Empty: no badge row at all.
std::vector<Badge> badges(const TaskReference& task, const tavrik_common::local_time::Zone& zone);

// A task's identity across rebuilt task lists: its notebook root and its id,
// copied.
struct TaskKey {
    std::filesystem::path root;
    std::string task_id;

    static TaskKey from(const TaskReference& task);
    // The same root (component by component) and byte-for-byte the same id.
    bool matches(const TaskReference& task) const;

    friend bool operator==(const TaskKey&, const TaskKey&) = default;
};

} // namespace tavrik_desktop::workspace::task_fields
