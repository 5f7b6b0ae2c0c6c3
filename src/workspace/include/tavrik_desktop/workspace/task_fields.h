// The rows that edit the selected task's custom fields: a working copy of
// each field, and for text, number and date fields the input holding the
// typed value until the task is saved. Nothing here touches the disk.
#pragma once

#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_markdown/task_file.h"

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tavrik_desktop::workspace::task_fields {

using tavrik_markdown::task_file::TaskProperty;

class FieldEditor {
public:
    explicit FieldEditor(TaskProperty field);

    // The working copy; checkbox and select values are changed in it.
    const TaskProperty& field() const { return m_field; }
    void set_value(tavrik_common::Json value) { m_field.value = std::move(value); }
    // Takes the field form's edit of the working copy (name, badge, a select
    // field's options and value); the input and its typed text stay.
    void replace_field(TaskProperty field) { m_field = std::move(field); }
    // The typed value's input, holding the value's text (values.h's
    // value_text), with the placeholder "Wartość" (text), "0" (number) or
    // "RRRR-MM-DD" (date); null for checkbox and select fields.
    TextInput* input() const { return m_input.get(); }

    // The field as it would be saved, or why it cannot be: "Podaj liczbę."
    // for a number and "Podaj datę w formacie RRRR-MM-DD." for a date that
    // does not parse (translated). An untouched input keeps the stored value.
    std::variant<TaskProperty, std::string> draft() const;

private:
    TaskProperty m_field;
    std::unique_ptr<TextInput> m_input;
};

// One row per custom field of a task, in the task's order.
std::vector<FieldEditor> load_task_fields(const std::vector<TaskProperty>& fields);

} // namespace tavrik_desktop::workspace::task_fields

namespace tavrik_desktop::workspace {
using task_fields::FieldEditor;
}
