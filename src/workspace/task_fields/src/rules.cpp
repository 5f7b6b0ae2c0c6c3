/*
 * Turns what the field form submits into the state of a task's fields. Options come from
 * parse_options, and both new_field and edit_field fall back on first_option when a select field
 * needs a value. After either of them a select's value is one of its options, or null when an edit
 * leaves none. select_text applies the same membership test when reading, so a stored value
 * outside the options reads as no choice.
 */
#include "tavrik_desktop/workspace/task_fields/rules.h"

#include "tavrik_common/unicode.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/task_fields/values.h"

#include <algorithm>

namespace tavrik_desktop::workspace::task_fields {

using locale::tr;

namespace {

std::string trimmed(std::string_view text) { return std::string(tavrik_common::unicode::trim(text)); }

// The type is tested first, so a value that is not a string is no option whatever it looks like:
// the number 1 does not match "1".
bool is_option(const Json& value, const std::vector<std::string>& options)
{
    return value.is_string()
        && std::find(options.begin(), options.end(), value.get<std::string>()) != options.end();
}

} // namespace

std::vector<std::string> parse_options(std::string_view text)
{
    std::vector<std::string> options;
    std::size_t start = 0;
    // A start equal to the size still gets a pass, which find and substr both accept. For "a,"
    // that pass sees an empty piece and drops it; start then becomes size + 1 and the loop ends.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos)
            comma = text.size();
        std::string piece = trimmed(text.substr(start, comma - start));
        if (!piece.empty())
            options.push_back(std::move(piece));
        start = comma + 1;
    }
    return options;
}

TaskProperty new_field(const FieldChange& change, std::string id)
{
    TaskProperty field;
    field.id = std::move(id);
    field.name = change.name.empty() ? std::string(tr("Nowe pole")) : change.name;
    field.kind = change.kind;
    field.show_badge = change.show_badge;
    switch (change.kind) {
    case PropertyKind::Number: field.value = nullptr; break;
    case PropertyKind::Checkbox: field.value = false; break;
    case PropertyKind::Select:
        field.options = change.options;
        if (field.options.empty())
            field.options.emplace_back(tr("Opcja 1"));
        field.value = first_option(field.options);
        break;
    case PropertyKind::Text:
    case PropertyKind::Date: field.value = ""; break;
    }
    return field;
}

void edit_field(TaskProperty& field, const FieldChange& change)
{
    if (!change.name.empty())
        field.name = change.name;
    field.show_badge = change.show_badge;
    // Other kinds leave here with their value and options untouched; the kind in `change` is not
    // read at all.
    if (field.kind != PropertyKind::Select)
        return;
    field.options = change.options;
    if (!is_option(field.value, field.options))
        field.value = first_option(field.options);
}

// One is subtracted when the dragged row stood above the target, since taking it out shifts the
// target up. Then target is at least 1, so the unsigned result cannot wrap. Row 0 dropped after
// row 2 gives 2 + 1 - 1 = 2.
std::size_t moved_index(std::size_t from, std::size_t target, bool before)
{
    return target + (before ? 0 : 1) - (from < target ? 1 : 0);
}

std::optional<std::string> select_text(const TaskProperty& field)
{
    if (!is_option(field.value, field.options))
        return std::nullopt;
    return field.value.get<std::string>();
}

} // namespace tavrik_desktop::workspace::task_fields
