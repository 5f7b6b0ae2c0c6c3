/*
 * Turns field values and deadlines into the strings and badge data that views show. badges drives
 * the rest: it puts the deadline label first, then asks task_field_value for each field, which in
 * turn trims what value_text gives. A missing result at either step means no badge, so callers
 * need no blank checks of their own. Labels and booleans go through tr, so the same data can read
 * differently after a language switch.
 */
#include "tavrik_desktop/workspace/task_fields/values.h"

#include "tavrik_common/local_time.h"
#include "tavrik_common/unicode.h"
#include "tavrik_core/task_service.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/desktop_state/paths.h"

#include <cmath>
#include <cstdio>

namespace tavrik_desktop::workspace::task_fields {

using locale::tr;
namespace local_time = tavrik_common::local_time;
namespace unicode = tavrik_common::unicode;

std::string_view kind_label(PropertyKind kind)
{
    switch (kind) {
    case PropertyKind::Text: return tr("Tekst");
    case PropertyKind::Number: return tr("Liczba");
    case PropertyKind::Date: return tr("Data");
    case PropertyKind::Checkbox: return tr("Pole wyboru");
    case PropertyKind::Select: return tr("Wybór z listy");
    }
    return tr("Tekst");
}

std::string_view kind_icon(PropertyKind kind)
{
    switch (kind) {
    case PropertyKind::Text: return "icons/type.svg";
    case PropertyKind::Number: return "icons/hash.svg";
    case PropertyKind::Date: return "icons/calendar.svg";
    case PropertyKind::Checkbox: return "icons/check.svg";
    case PropertyKind::Select: return "icons/list.svg";
    }
    return "icons/type.svg";
}

namespace {

// Plain decimal at every magnitude: 1e21 is all its digits, 1e-7 all its
// zeros.
constexpr tavrik_common::NumberStyle PLAIN { -400, 400, true };

// Steps run in this order for a reason: cutting ".0" first turns "-0.0" into "-0", which the next
// test then makes "0". A number that is not finite has no decimal digits and goes to the JSON
// writer instead.
std::string float_text(double number)
{
    if (!std::isfinite(number))
        return tavrik_common::write_compact(Json(number));
    std::string text = tavrik_common::format_double(number, PLAIN);
    if (text.ends_with(".0"))
        text.resize(text.size() - 2);
    if (text == "-0")
        text = "0";
    return text;
}

} // namespace

std::string value_text(const Json& value)
{
    if (value.is_null())
        return {};
    if (value.is_boolean())
        return std::string(value.get<bool>() ? tr("Tak") : tr("Nie"));
    // Integers skip this branch and reach the JSON writer below, because a double cannot hold
    // every large one: 12345678901234567890 would lose its last digits here.
    if (value.is_number_float())
        return float_text(value.get<double>());
    if (value.is_string())
        return value.get<std::string>();
    return tavrik_common::write_compact(value);
}

Json first_option(const std::vector<std::string>& options)
{
    if (options.empty())
        return nullptr;
    return options.front();
}

std::optional<std::string> task_field_value(const TaskProperty& field)
{
    // A blank name hides the badge even when the value has text, as the badge would otherwise
    // begin with a bare colon.
    if (!field.show_badge || unicode::is_blank(field.name))
        return std::nullopt;
    std::string text(unicode::trim(value_text(field.value)));
    if (text.empty())
        return std::nullopt;
    return text;
}

std::optional<std::string> task_deadline_label(const std::optional<std::string>& due, const local_time::Zone& zone)
{
    if (!due || due->empty())
        return std::nullopt;
    char buffer[32];
    // The full date-time is tried first, then the date alone, then the text is given back
    // unchanged. Only the first form is moved into `zone`: 2025-03-05T23:30:00Z reads 06.03.2025
    // 00:30 in Warsaw, while 2025-03-05 keeps its day in every zone.
    auto instant = local_time::parse_instant(*due);
    if (!instant) {
        // A deadline without a time shows its day as a date-time does, and
        // no time.
        if (auto day = local_time::parse_date(*due)) {
            std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d", day->day, day->month, day->year);
            return std::string(buffer);
        }
        return *due;
    }
    const local_time::WallTime wall = local_time::at(*instant, zone);
    std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d %02d:%02d", wall.date.day, wall.date.month, wall.date.year,
        wall.hour, wall.minute);
    return std::string(buffer);
}

std::vector<Badge> badges(const TaskReference& task, const local_time::Zone& zone)
{
    std::vector<Badge> row;
    if (auto label = task_deadline_label(task.due, zone))
        row.push_back(Badge { "deadline-badge", "icons/calendar.svg", std::move(*label), DEADLINE_BADGE_OPACITY });
    for (const auto& field : task.properties) {
        auto value = task_field_value(field);
        if (!value)
            continue;
        // The name is trimmed for display, so "  Size " with 2.5 reads "Size: 2.5"; the badge id
        // takes the field's id as stored.
        row.push_back(Badge { "field-badge-" + field.id, std::string(kind_icon(field.kind)),
            std::string(unicode::trim(field.name)) + ": " + *value, FIELD_BADGE_OPACITY });
    }
    return row;
}

TaskKey TaskKey::from(const TaskReference& task) { return TaskKey { task.root, task.id }; }

// Roots go through same_path, so "/n//Work/" matches "/n/Work". The defaulted operator== compares
// the stored paths directly and does not go through it.
bool TaskKey::matches(const TaskReference& task) const
{
    return task.id == task_id && desktop_state::same_path(task.root, root);
}

} // namespace tavrik_desktop::workspace::task_fields
