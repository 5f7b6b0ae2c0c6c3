// Task files: `.tavrik/tasks/<id>.md`, a one-line header comment carrying the
// task's record as compact JSON, then the task's description.
#pragma once

#include "tavrik_common/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_markdown::task_file {

using tavrik_common::Json;

// Written in JSON as "text", "number", "date", "checkbox", "select".
enum class PropertyKind {
    Text,
    Number,
    Date,
    Checkbox,
    Select,
};

std::string_view to_string(PropertyKind kind);
// Case-sensitive; nothing for any other string.
std::optional<PropertyKind> property_kind_from_string(std::string_view text);

// One custom field value of a task.
struct TaskProperty {
    std::string id;
    std::string name;
    PropertyKind kind = PropertyKind::Text;
    Json value; // any JSON value, null allowed
    std::vector<std::string> options;
    bool show_badge = true;

    Json to_json() const;
    static std::optional<TaskProperty> from_json(const Json& value);

    friend bool operator==(const TaskProperty& a, const TaskProperty& b);
};

// One custom field as a note defines it.
struct TaskFieldDefinition {
    std::string id;
    std::string name;
    PropertyKind kind = PropertyKind::Text;
    std::vector<std::string> options;
    bool show_badge = true;

    // The definition a property implies.
    static TaskFieldDefinition from(const TaskProperty& property);

    Json to_json() const;
    static std::optional<TaskFieldDefinition> from_json(const Json& value);

    friend bool operator==(const TaskFieldDefinition&, const TaskFieldDefinition&) = default;
};

// The header record of one task file, plus its body.
struct TaskFile {
    std::string id;
    std::string title;
    bool completed = false;
    std::optional<std::string> due;
    std::optional<std::uint32_t> remind_minutes;
    std::optional<std::string> priority;
    std::vector<TaskProperty> properties;
    std::string body; // not part of the JSON record

    // The identifier is taken unchanged, without the task-id rule.
    static TaskFile make(std::string id, std::string title, bool completed);

    // Without the body; a record read from JSON has an empty body.
    Json to_json() const;
    static std::optional<TaskFile> from_json(const Json& value);

    friend bool operator==(const TaskFile& a, const TaskFile& b);
};

// At least 5 bytes, "tsk_" first, and only ASCII letters, digits and '_'.
bool valid_task_id(std::string_view id);

// Nothing on any fault; never a message.
std::optional<TaskFile> parse_task_file(std::string_view text);
// Nothing when the id breaks the task-id rule.
std::optional<std::string> serialize_task_file(const TaskFile& task);

// Rebuilds `task.properties` from `definitions`; true when the list changed.
bool apply_task_fields(TaskFile& task, const std::vector<TaskFieldDefinition>& definitions);

} // namespace tavrik_markdown::task_file
