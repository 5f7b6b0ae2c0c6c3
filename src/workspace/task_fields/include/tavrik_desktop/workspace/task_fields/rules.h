// The rules of editing a task's custom fields, as pure functions: the
// options a comma-separated text gives, what the field form's submit does
// to a new or an existing field, where a dragged field lands, and what a
// select field's button reads. No Qt; any thread.
#pragma once

#include "tavrik_markdown/task_file.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_desktop::workspace::task_fields {

using tavrik_markdown::task_file::PropertyKind;
using tavrik_markdown::task_file::TaskProperty;

// The form's options text split at every comma, each piece trimmed, empty
// pieces dropped; order and duplicates kept.
std::vector<std::string> parse_options(std::string_view text);

// What the field form hands over on submit.
struct FieldChange {
    // Trimmed; empty keeps the old name (or gives "Nowe pole").
    std::string name;
    std::vector<std::string> options;
    PropertyKind kind = PropertyKind::Text;
    bool show_badge = true;
};

// A new field of `change` under `id`: "Nowe pole" for an empty name
// (translated); options only for a select field, ["Opcja 1"] (translated)
// when it has none; the value by kind: number null, checkbox false, text
// and date "", select its first option.
TaskProperty new_field(const FieldChange& change, std::string id);

// `field` edited by `change`: a name that is not empty replaces the old,
// the badge flag is taken; a select field takes the options (also none) and
// keeps its value only when it is one of them, else the first option or
// null. The kind never changes, nor the value of other kinds.
void edit_field(TaskProperty& field, const FieldChange& change);

// Where the row at `from` goes when dropped on the row at `target`, as an
// index after it has been taken out: before the target, or after it.
std::size_t moved_index(std::size_t from, std::size_t target, bool before);

// The text of a select field's button: its value when that is a string
// among its options; none means "Wybierz wartość".
std::optional<std::string> select_text(const TaskProperty& field);

} // namespace tavrik_desktop::workspace::task_fields
