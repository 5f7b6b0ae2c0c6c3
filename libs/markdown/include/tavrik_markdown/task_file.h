// Task files: `.tavrik/tasks/<id>.md`, a one-line header comment carrying the
// task's record as compact JSON, then the task's description.
//
// Pure text and JSON work: no file access, no shared state; every function
// may run on any thread.
#pragma once

#include "tavrik_common/json.h"
#include "tavrik_common/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_markdown::task_file {

using tavrik_common::Json;
using tavrik_common::Result;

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

// The JSON form of a kind: one of the five strings. Reading fails with
// InvalidData for any other value (null included; callers for which null
// means "no kind" test for it first).
Json to_json(PropertyKind kind);
Result<PropertyKind> property_kind_from_json(const Json& value);

// One custom field value of a task.
struct TaskProperty {
    std::string id;
    std::string name;
    PropertyKind kind = PropertyKind::Text;
    Json value; // any JSON value, null allowed
    std::vector<std::string> options;
    bool show_badge = true;

    // Keys id, name, kind, value, options (only when not empty), show_badge.
    Json to_json() const;
    // Unknown keys are ignored; a missing required key ("value" included:
    // an explicit null counts as present), a value of the wrong JSON type or
    // an unknown kind fails with InvalidData naming the key.
    static Result<TaskProperty> from_json(const Json& value);

    // Values compare as JSON values in which 1 and 1.0 differ.
    friend bool operator==(const TaskProperty& a, const TaskProperty& b);
};

// One custom field as a note defines it.
struct TaskFieldDefinition {
    std::string id;
    std::string name;
    PropertyKind kind = PropertyKind::Text;
    std::vector<std::string> options;
    bool show_badge = true;

    // The definition a property implies (its value is dropped).
    static TaskFieldDefinition from(const TaskProperty& property);

    // Keys id, name, kind, options (only when not empty), show_badge.
    Json to_json() const;
    static Result<TaskFieldDefinition> from_json(const Json& value);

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

    // The identifier is taken unchanged, without the task-id rule; the title
    // is stored in its plain form.
    static TaskFile make(std::string id, std::string_view title, bool completed);

    // Without the body and without "v"; the title as held. A record read
    // from JSON has an empty body.
    Json to_json() const;
    static Result<TaskFile> from_json(const Json& value);

    friend bool operator==(const TaskFile& a, const TaskFile& b);
};

// At least 5 bytes, "tsk_" first, and only ASCII letters, digits and '_'.
bool valid_task_id(std::string_view id);

// Nothing on any fault; never a message. The former "<!-- bexand:" prefix is
// read as "<!-- tavrik:" anywhere in the text, the body included.
std::optional<TaskFile> parse_task_file(std::string_view text);
// The complete file text, the title in its plain form. Nothing when the id
// breaks the task-id rule or a text of the record is not valid UTF-8 (such a
// header would not read back).
std::optional<std::string> serialize_task_file(const TaskFile& task);

// Rebuilds `task.properties` from `definitions`: values follow their field
// by id, or else by name and kind; anything else takes the kind's default.
// True when the list changed.
bool apply_task_fields(TaskFile& task, const std::vector<TaskFieldDefinition>& definitions);

} // namespace tavrik_markdown::task_file
