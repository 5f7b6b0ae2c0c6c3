/*
 * Converts tasks between TaskFile values, JSON objects and a text form whose first line is an HTML
 * comment with the JSON fields and whose remainder is the body. parse_task_file cuts the JSON out
 * of that line, passes it to TaskFile::from_json and then attaches the body; serialize_task_file
 * goes the other way through record_json. Both refuse ids that valid_task_id rejects, while the
 * plain JSON conversions do not check the id's form. apply_task_fields rebuilds a task's
 * properties from a list of definitions, carrying over values that still fit.
 */
#include "tavrik_markdown/task_file.h"

#include "detail/json_fields.h"
#include "tavrik_common/unicode.h"
#include "tavrik_markdown/markdown.h"
#include "tavrik_markdown/tasks.h"

#include <limits>
#include <utility>

namespace tavrik_markdown::task_file {

using tavrik_common::ErrorKind;
using tavrik_common::json_equal;
using tavrik_common::make_error;
using namespace detail;

namespace {

constexpr std::string_view HEADER_PREFIX = "<!-- tavrik:task-file ";
constexpr std::string_view HEADER_SUFFIX = " -->";

Result<PropertyKind> read_kind(const Json& object)
{
    const Json* kind = TAVRIK_TRY(required_member(object, "kind"));
    return property_kind_from_json(*kind);
}

// The value a property starts with when none can be carried over. A select takes its first option,
// or null if it has none.
Json default_value(const TaskFieldDefinition& definition)
{
    switch (definition.kind) {
    case PropertyKind::Text:
    case PropertyKind::Date:
        return "";
    case PropertyKind::Number:
        return nullptr;
    case PropertyKind::Checkbox:
        return false;
    case PropertyKind::Select:
        break;
    }
    return definition.options.empty() ? Json(nullptr) : Json(definition.options.front());
}

// The header fields shared by the JSON value and the file header; `v` is the
// caller's.
Json record_json(const TaskFile& task, std::string title)
{
    Json object = Json::object();
    object["id"] = task.id;
    object["title"] = std::move(title);
    object["completed"] = task.completed;
    if (task.due)
        object["due"] = *task.due;
    if (task.remind_minutes)
        object["remind_minutes"] = *task.remind_minutes;
    if (task.priority)
        object["priority"] = *task.priority;
    if (!task.properties.empty()) {
        Json properties = Json::array();
        for (const auto& property : task.properties)
            properties.push_back(property.to_json());
        object["properties"] = std::move(properties);
    }
    return object;
}

} // namespace

std::string_view to_string(PropertyKind kind)
{
    switch (kind) {
    case PropertyKind::Text:
        return "text";
    case PropertyKind::Number:
        return "number";
    case PropertyKind::Date:
        return "date";
    case PropertyKind::Checkbox:
        return "checkbox";
    case PropertyKind::Select:
        return "select";
    }
    // Reached only by a value outside the enumerators, which then reads as text.
    return "text";
}

std::optional<PropertyKind> property_kind_from_string(std::string_view text)
{
    // Matching goes through to_string, so the two directions cannot disagree on spelling. A new
    // kind must also be added to this list, or its name would be written but not recognized on
    // reading.
    for (auto kind : { PropertyKind::Text, PropertyKind::Number, PropertyKind::Date, PropertyKind::Checkbox,
             PropertyKind::Select })
        if (to_string(kind) == text)
            return kind;
    return std::nullopt;
}

Json to_json(PropertyKind kind)
{
    return std::string(to_string(kind));
}

Result<PropertyKind> property_kind_from_json(const Json& value)
{
    if (!value.is_string())
        return make_error(ErrorKind::InvalidData, "property kind must be a string");
    const auto& text = value.get_ref<const std::string&>();
    if (auto kind = property_kind_from_string(text))
        return *kind;
    return make_error(ErrorKind::InvalidData,
        "unknown property kind " + tavrik_common::json_string(text)
            + ", expected one of \"text\", \"number\", \"date\", \"checkbox\", \"select\"");
}

Json TaskProperty::to_json() const
{
    Json object = Json::object();
    object["id"] = id;
    object["name"] = name;
    object["kind"] = task_file::to_json(kind);
    object["value"] = value;
    if (!options.empty())
        object["options"] = options;
    object["show_badge"] = show_badge;
    return object;
}

Result<TaskProperty> TaskProperty::from_json(const Json& json)
{
    if (!json.is_object())
        return make_error(ErrorKind::InvalidData, "task property must be an object");
    TaskProperty property;
    property.id = TAVRIK_TRY(required_string(json, "id"));
    property.name = TAVRIK_TRY(required_string(json, "name"));
    property.kind = TAVRIK_TRY(read_kind(json));
    // The JSON type of the value is not compared with `kind` here, so a number property may arrive
    // holding a string.
    property.value = *TAVRIK_TRY(required_member(json, "value"));
    property.options = TAVRIK_TRY(optional_string_list(json, "options"));
    property.show_badge = TAVRIK_TRY(optional_bool(json, "show_badge", true));
    return property;
}

bool operator==(const TaskProperty& a, const TaskProperty& b)
{
    return a.id == b.id && a.name == b.name && a.kind == b.kind && json_equal(a.value, b.value)
        && a.options == b.options && a.show_badge == b.show_badge;
}

// Copies everything but the value, which belongs to one task and not to the definition.
TaskFieldDefinition TaskFieldDefinition::from(const TaskProperty& property)
{
    return { property.id, property.name, property.kind, property.options, property.show_badge };
}

Json TaskFieldDefinition::to_json() const
{
    Json object = Json::object();
    object["id"] = id;
    object["name"] = name;
    object["kind"] = task_file::to_json(kind);
    if (!options.empty())
        object["options"] = options;
    object["show_badge"] = show_badge;
    return object;
}

Result<TaskFieldDefinition> TaskFieldDefinition::from_json(const Json& json)
{
    if (!json.is_object())
        return make_error(ErrorKind::InvalidData, "task field definition must be an object");
    TaskFieldDefinition definition;
    definition.id = TAVRIK_TRY(required_string(json, "id"));
    definition.name = TAVRIK_TRY(required_string(json, "name"));
    definition.kind = TAVRIK_TRY(read_kind(json));
    definition.options = TAVRIK_TRY(optional_string_list(json, "options"));
    definition.show_badge = TAVRIK_TRY(optional_bool(json, "show_badge", true));
    return definition;
}

// The id is taken as given; an invalid one shows up later, when serialize_task_file returns
// nullopt.
TaskFile TaskFile::make(std::string id, std::string_view title, bool completed)
{
    TaskFile task;
    task.id = std::move(id);
    task.title = tasks::plain_task_title(title);
    task.completed = completed;
    return task;
}

Json TaskFile::to_json() const
{
    return record_json(*this, title);
}

// Neither "v" nor a body is read here. parse_task_file checks the version beforehand and fills in
// the body afterwards.
Result<TaskFile> TaskFile::from_json(const Json& json)
{
    if (!json.is_object())
        return make_error(ErrorKind::InvalidData, "task must be an object");
    TaskFile task;
    task.id = TAVRIK_TRY(required_string(json, "id"));
    task.title = TAVRIK_TRY(required_string(json, "title"));
    task.completed = TAVRIK_TRY(required_bool(json, "completed"));
    task.due = TAVRIK_TRY(optional_string(json, "due"));
    task.remind_minutes = TAVRIK_TRY(optional_u32(json, "remind_minutes"));
    task.priority = TAVRIK_TRY(optional_string(json, "priority"));
    auto properties = json.find("properties");
    if (properties != json.end()) {
        if (!properties->is_array())
            return make_error(ErrorKind::InvalidData, "key \"properties\" must be an array");
        task.properties.reserve(properties->size());
        for (std::size_t i = 0; i < properties->size(); ++i) {
            auto property = TaskProperty::from_json((*properties)[i]);
            // The index is put in front of the message, so a fault in the third property reads
            // "properties[2]: ...". One bad property fails the whole task.
            if (!property)
                return make_error(ErrorKind::InvalidData,
                    "properties[" + std::to_string(i) + "]: " + property.error().message);
            task.properties.push_back(std::move(*property));
        }
    }
    return task;
}

bool operator==(const TaskFile& a, const TaskFile& b)
{
    return a.id == b.id && a.title == b.title && a.completed == b.completed && a.due == b.due
        && a.remind_minutes == b.remind_minutes && a.priority == b.priority && a.properties == b.properties
        && a.body == b.body;
}

bool valid_task_id(std::string_view id)
{
    // Five characters means the prefix plus at least one more: "tsk_" is refused, "tsk_a"
    // accepted.
    if (id.size() < 5 || id.substr(0, 4) != "tsk_")
        return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

std::optional<TaskFile> parse_task_file(std::string_view original)
{
    std::string storage;
    std::string_view text = normalize_legacy_metadata(original, storage);
    auto line_feed = text.find('\n');
    // The header line must end in a line feed, even when the body is empty.
    if (line_feed == std::string_view::npos)
        return std::nullopt;
    std::string_view header(text.data(), line_feed);
    // Unlike header_line for documents, prefix and suffix may not share a space. "<!--
    // tavrik:task-file -->" has 25 characters against a minimum of 22 + 4 = 26; without this test
    // the unsigned length computed below would wrap around. The suffix must also touch the line
    // feed, so a "\r" between them fails the match.
    if (header.size() < HEADER_PREFIX.size() + HEADER_SUFFIX.size() || !header.starts_with(HEADER_PREFIX)
        || !header.ends_with(HEADER_SUFFIX))
        return std::nullopt;
    auto json_text = header.substr(HEADER_PREFIX.size(), header.size() - HEADER_PREFIX.size() - HEADER_SUFFIX.size());

    // A key named twice counts with its later value, as the file has always
    // been read.
    tavrik_common::ParseOptions options;
    options.reject_duplicate_keys = false;
    options.max_depth = MAX_JSON_DEPTH;
    auto json = tavrik_common::parse_json(json_text, options);
    if (!json || !json->is_object() || !is_integer_one(*json, "v"))
        return std::nullopt;
    auto task = TaskFile::from_json(*json);
    if (!task || !valid_task_id(task->id))
        return std::nullopt;
    // The body is everything after the first line feed, copied byte for byte because `text` may
    // view local storage.
    task->body.assign(text.substr(line_feed + 1));
    return std::move(*task);
}

// The title is reduced to its plain form on writing, so a task read back can differ from `task` in
// its title. The body is appended unchanged and is not part of the UTF-8 check.
std::optional<std::string> serialize_task_file(const TaskFile& task)
{
    if (!valid_task_id(task.id))
        return std::nullopt;
    Json object = record_json(task, tasks::plain_task_title(task.title));
    object["v"] = 1;
    std::string out;
    auto json_text = tavrik_common::write_comment_json(object);
    // The writer copies string bytes as they are; a header that is not UTF-8
    // would not read back, so it is not written at all.
    if (!tavrik_common::unicode::valid_utf8(json_text))
        return std::nullopt;
    out.reserve(HEADER_PREFIX.size() + json_text.size() + HEADER_SUFFIX.size() + 1 + task.body.size());
    out += HEADER_PREFIX;
    out += json_text;
    out += HEADER_SUFFIX;
    out += '\n';
    out += task.body;
    return out;
}

// The result follows the order of the definitions, and properties that no definition matches are
// dropped. Returns whether anything differs from before, including order, names, options and
// badges.
bool apply_task_fields(TaskFile& task, const std::vector<TaskFieldDefinition>& definitions)
{
    // `source` points into this vector, so it must stay unchanged until the comparison at the end.
    std::vector<TaskProperty> earlier = std::move(task.properties);
    std::vector<TaskProperty> next;
    next.reserve(definitions.size());
    for (const auto& definition : definitions) {
        const TaskProperty* source = nullptr;
        bool id_known = false;
        for (const auto& property : earlier) {
            if (property.id == definition.id) {
                // A known id settles the search even if the kind changed. A number 3 whose
                // definition is now text becomes "", and no property of the same name is tried
                // instead.
                id_known = true;
                if (property.kind == definition.kind)
                    source = &property;
                break;
            }
        }
        // A field recreated under a new id keeps the value of the old one
        // with the same name and kind.
        if (!id_known) {
            for (const auto& property : earlier) {
                if (property.name == definition.name && property.kind == definition.kind) {
                    source = &property;
                    break;
                }
            }
        }
        // Copied and not moved, since two definitions may draw on the same earlier property and
        // the final comparison still needs its value.
        Json value = source ? source->value : default_value(definition);
        // A carried-over choice must still be on offer. With "low" stored and options "high" and
        // "mid", the value becomes "high"; with no options it becomes null.
        if (definition.kind == PropertyKind::Select) {
            if (definition.options.empty()) {
                value = nullptr;
            } else {
                bool listed = false;
                if (value.is_string())
                    for (const auto& option : definition.options)
                        if (value.get_ref<const std::string&>() == option)
                            listed = true;
                if (!listed)
                    value = definition.options.front();
            }
        }
        next.push_back({ definition.id, definition.name, definition.kind, std::move(value), definition.options,
            definition.show_badge });
    }
    // Has to run before `next` is moved into the task.
    bool changed = next != earlier;
    task.properties = std::move(next);
    return changed;
}

} // namespace tavrik_markdown::task_file
