// The tools as clients see them in tools/list. The descriptions are what a
// client's model reads about each tool, so their words are part of the
// interface.
#include "tavrik_core/ai/tools.h"

#include <algorithm>
#include <array>

namespace tavrik_core::ai::tools {

namespace {

// The shapes an argument can have in the catalogue; schema() turns each into JSON Schema. A new
// enumerator needs its own case there, or it is published as an empty schema that accepts any
// value.
enum class Schema {
    String,
    Object,
    Boolean,
    // A non-negative integer.
    Count,
    // For arguments where null has a meaning: set_note_metadata describes null as removing the
    // icon or cover, and reorder_task describes it as moving to the end.
    StringOrNull,
    // An array of objects. The schema says nothing about the keys inside them, so a tool's
    // description has to name them, as set_task_fields does.
    Objects,
    // The document kinds a new note may be given, and those a chooser picks.
    NewKinds,
    ChosenKinds,
    AssetKinds,
};
using enum Schema;

// One argument of a tool. Keys must differ within a tool, because catalogue() stores them in a
// JSON object, where a second one would overwrite the first.
struct Property {
    std::string_view key;
    Schema schema;
};

// One row of the catalogue before it becomes JSON. Each name in `required` must also be a key in
// `properties`: definition() forbids additional properties, so no call could satisfy a required
// name that has no schema.
struct Tool {
    std::string_view name;
    std::string_view description;
    std::vector<Property> properties;
    std::vector<std::string> required;
};

// Names must be spelled exactly as in tools(). A tool missing here is announced as one that
// changes something. The size is written out, so it has to grow with the list: a larger size than
// names would leave empty entries at the end.
constexpr std::array<std::string_view, 13> READ_ONLY_TOOLS = {
    "list_notes", "list_tree", "read_note", "search_notes", "get_document_info", "list_trash", "read_history",
    "list_tasks", "read_task", "get_task_fields", "list_assets", "read_asset", "get_app_state",
};
// No name may stand both here and in READ_ONLY_TOOLS, or its two hints would contradict each
// other. A tool in neither list, such as write_note, is announced as changing data without being
// destructive.
constexpr std::array<std::string_view, 4> DESTRUCTIVE = { "app_action", "delete_asset", "trash_entry", "delete_task" };

// The tools that act on the application, not on a notebook: they take no
// notebook selector.
bool application_tool(std::string_view name) { return name == "app_action" || name == "get_app_state"; }

// Gives only the shape of the value, without a description; what an argument means is told in the
// description of its tool.
Json schema(Schema schema)
{
    switch (schema) {
    case String:
        return Json::object({ { "type", "string" } });
    case Object:
        return Json::object({ { "type", "object" } });
    case Boolean:
        return Json::object({ { "type", "boolean" } });
    case Count:
        // Zero itself is allowed, so an index can name the first position; negative and fractional
        // numbers do not fit.
        return Json::object({ { "type", "integer" }, { "minimum", 0 } });
    case StringOrNull:
        // A list of types means that either one fits. Null still has to be sent explicitly;
        // leaving the key out is governed by `required`.
        return Json::object({ { "type", Json::array({ "string", "null" }) } });
    case Objects:
        return Json::object({ { "type", "array" }, { "items", Json::object({ { "type", "object" } }) } });
    case NewKinds:
        // The listed values are the whole constraint, so no "type" is needed beside them. The
        // strings are also those document_kind returns, so a kind read from one tool can be passed
        // to another.
        return Json::object({ { "enum", Json::array({ "note", "task_list", "unassigned" }) } });
    case ChosenKinds:
        return Json::object({ { "enum", Json::array({ "note", "task_list" }) } });
    case AssetKinds:
        return Json::object({ { "enum", Json::array({ "image", "attachment" }) } });
    }
    // Reached only by a value without a case above. An empty schema places no limit on the
    // argument.
    return Json::object();
}

// Unlike the results of schema(), this one carries its own description, since the same property is
// added to many tools whose descriptions do not explain it.
Json notebook_selector()
{
    return Json::object({ { "type", "string" },
        { "description",
            "Open notebook ID from get_app_state. Omit for discovery across all open notebooks. Targeted "
            "operations require an ID if multiple notebooks are open." } });
}

// Builds the whole list anew on each call; its order is the order clients see. A name here must
// match the dispatch table in call.cpp, or be one that is served elsewhere: list_notes,
// search_notes, get_app_state and app_action have no row there, and call passes such names to
// call_read.
std::vector<Tool> tools()
{
    // Each row is name, description, properties, required keys. A property left out of the last
    // list is optional. Rules between arguments can only be told in words: create_task lists path
    // and parent_id but requires neither, because its description offers them as alternatives.
    return {
        { "list_notes",
            "List saved Markdown notes.",
            {},
            {} },
        { "list_tree",
            "List all folders and notes in the shared notebook.",
            {},
            {} },
        { "read_note",
            "Read complete Markdown, including metadata, and revision for editing.",
            { { "path", String } },
            { "path" } },
        { "search_notes",
            "Search paths and content; up to 50 results.",
            { { "query", String } },
            { "query" } },
        { "create_note",
            "Create a new Markdown document, never overwrite. document_kind: note, task_list or unassigned (pending native type chooser). Omit to preserve the supplied Markdown type. Parent folder must exist.",
            { { "path", String }, { "markdown", String }, { "document_kind", NewKinds } },
            { "path", "markdown" } },
        { "choose_document_kind",
            "Choose note or task_list for an unassigned document. Preserves other metadata and content. Requires current note revision; refuses documents whose type is already chosen.",
            { { "path", String }, { "document_kind", ChosenKinds }, { "revision", String } },
            { "path", "document_kind", "revision" } },
        { "get_document_info",
            "Read document_kind, revision, incoming note links (backlinks) and Markdown heading outline. Heading offsets are UTF-8 byte offsets in saved Markdown, not editor positions.",
            { { "path", String } },
            { "path" } },
        { "reorder_task",
            "Move a top-level task in a task_list before before_id, or to the end if omitted/null. Preserves marker, task IDs, metadata and children. Requires current note revision. Use update_task separately to change completion.",
            { { "path", String }, { "id", String }, { "before_id", StringOrNull }, { "revision", String } },
            { "path", "id", "revision" } },
        { "write_note",
            "Replace full note Markdown (including metadata) against a revision from read_note. Preserves history; rejects conflicts.",
            { { "path", String }, { "markdown", String }, { "revision", String } },
            { "path", "markdown", "revision" } },
        { "patch_note",
            "Replace one exact, unique text fragment, preserving the rest and metadata. Requires current revision.",
            { { "path", String }, { "old_text", String }, { "new_text", String }, { "revision", String } },
            { "path", "old_text", "new_text", "revision" } },
        { "create_folder",
            "Create a folder; parent must already exist.",
            { { "path", String } },
            { "path" } },
        { "rename_entry",
            "Rename a note or folder; repairs links and moves history. Never overwrite.",
            { { "path", String }, { "name", String } },
            { "path", "name" } },
        { "move_entry",
            "Move note/folder into a folder in this notebook; repairs links and history.",
            { { "path", String }, { "folder", String } },
            { "path", "folder" } },
        { "trash_entry",
            "Move note or empty folder to recoverable trash. For a nonempty folder set recursive=true; reports each committed item.",
            { { "path", String }, { "recursive", Boolean } },
            { "path" } },
        { "list_trash",
            "List recoverable entries and original paths.",
            {},
            {} },
        { "restore_trash",
            "Restore by trash ID, without replacing existing files. Restore parent folders first.",
            { { "id", String } },
            { "id" } },
        { "read_history",
            "Read local saved versions and draft for a note.",
            { { "path", String } },
            { "path" } },
        { "restore_version",
            "Restore a history version or draft, preserving current content in history. Requires current note revision.",
            { { "path", String }, { "version", String }, { "revision", String } },
            { "path", "version", "revision" } },
        { "list_tasks",
            "List tasks recursively with owner, index and stable ID (or null for legacy inline tasks). Includes descriptions and properties for managed tasks.",
            { { "path", String } },
            {} },
        { "read_task",
            "Read managed task and revision. Includes title, completion, due, reminder, priority, custom properties and Markdown description.",
            { { "id", String } },
            { "id" } },
        { "create_task",
            "Create task in note (path) or parent task (parent_id). Supports title, completed, due, remind_minutes, priority, properties, description.",
            { { "path", String }, { "parent_id", String }, { "task", Object }, { "revision", String } },
            { "task", "revision" } },
        { "update_task",
            "Edit any task attributes. Requires task revision. Use materialize_task first for a legacy inline task.",
            { { "id", String }, { "changes", Object }, { "revision", String } },
            { "id", "changes", "revision" } },
        { "materialize_task",
            "Give a legacy inline task a stable ID, preserving title, completion, due, reminder, priority and description. Owner is a note path or parent task ID.",
            { { "owner", String }, { "index", Count }, { "revision", String } },
            { "owner", "index", "revision" } },
        { "delete_task",
            "Remove one task reference from a note or parent task. Underlying task remains recoverable from history and other references. Requires owner revision.",
            { { "owner", String }, { "index", Count }, { "revision", String } },
            { "owner", "index", "revision" } },
        { "get_task_fields",
            "Read custom field definitions for a note.",
            { { "path", String } },
            { "path" } },
        { "set_task_fields",
            "Set note custom field definitions and propagate to its tasks. Definitions: id, name, kind (text/number/date/checkbox/select), options, show_badge.",
            { { "path", String }, { "fields", Objects }, { "revision", String } },
            { "path", "fields", "revision" } },
        { "set_note_metadata",
            "Set or remove note icon and cover. Null removes a field. Cover is an imported image asset filename. Other Markdown is preserved.",
            { { "path", String }, { "icon", StringOrNull }, { "cover", StringOrNull }, { "revision", String } },
            { "path", "revision" } },
        { "list_assets",
            "List imported images and attachments with notebook-relative paths and sizes.",
            {},
            {} },
        { "read_asset",
            "Read an image/attachment as base64 with revision.",
            { { "path", String } },
            { "path" } },
        { "import_asset",
            "Import base64 bytes as image or attachment. Returns path to use in Markdown. Never overwrites existing assets.",
            { { "name", String }, { "kind", AssetKinds }, { "base64", String } },
            { "name", "kind", "base64" } },
        { "delete_asset",
            "Remove an unreferenced asset, requiring its revision. Refuses assets referenced by saved notes, tasks, trash or history.",
            { { "path", String }, { "revision", String } },
            { "path", "revision" } },
        { "get_app_state",
            "Read app settings, open notebooks, selection, filters and synchronization state. Never returns credentials.",
            {},
            {} },
        { "app_action",
            "Control the running app. Call get_app_state for supported actions, settings and current state. Returns actual result or explicitly queued status.",
            { { "action", String }, { "parameters", Object } },
            { "action" } },
    };
}

} // namespace

// An exact, case-sensitive match. An unknown name gives false, so a tool nobody has listed is
// treated as one that writes.
bool read_only(std::string_view name)
{
    return std::find(READ_ONLY_TOOLS.begin(), READ_ONLY_TOOLS.end(), name) != READ_ONLY_TOOLS.end();
}

// Builds one entry from plain values. The hints follow from the name alone: delete_task becomes
// not read-only, destructive and not open-world, while create_folder gets false for all three.
// `properties` is copied, so catalogue() passes an empty object and fills it in later.
Json definition(std::string_view name, std::string_view description, const Json& properties,
    const std::vector<std::string>& required)
{
    const bool destructive = std::find(DESTRUCTIVE.begin(), DESTRUCTIVE.end(), name) != DESTRUCTIVE.end();
    Json entry = Json::object();
    entry["name"] = name;
    entry["description"] = description;
    Json input = Json::object();
    input["type"] = "object";
    input["properties"] = properties;
    // Set before the loop so that a tool without required keys publishes an empty array; with
    // push_back alone the key would be missing for it.
    input["required"] = Json::array();
    for (const auto& key : required)
        input["required"].push_back(key);
    // An argument that is not in `properties` breaks the schema, so a misspelled key can be caught
    // by a client that validates. For the same reason the notebook selector has to be added as a
    // property before clients may send it.
    input["additionalProperties"] = false;
    entry["inputSchema"] = std::move(input);
    // All three hints are written even when false, because a client may assume true for an absent
    // destructive or open-world hint.
    entry["annotations"] = Json::object({ { "readOnlyHint", read_only(name) }, { "destructiveHint", destructive },
        { "openWorldHint", name == "app_action" } });
    return entry;
}

// Turns each row of tools() into its JSON entry: the properties are collected, the selector is
// added for notebook tools, definition() builds the frame, and the properties are put into it
// last.
Json catalogue()
{
    Json list = Json::array();
    // The vector returned by tools() lives until the loop ends, so the references to its rows stay
    // valid throughout.
    for (const Tool& tool : tools()) {
        // Starts as an object, not null: get_app_state has no properties and gets no selector, and
        // still has to publish an empty object.
        Json properties = Json::object();
        for (const Property& property : tool.properties)
            properties[std::string(property.key)] = schema(property.schema);
        // Every notebook tool can name its notebook, and none has to.
        if (!application_tool(tool.name))
            properties["notebook"] = notebook_selector();
        // The properties are moved in afterwards: copying the schemas costs
        // tools/list as much as building them.
        Json entry = definition(tool.name, tool.description, Json::object(), tool.required);
        // Replaces the empty object that definition() stored under this key. It has to happen
        // before the entry is moved into the list.
        entry["inputSchema"]["properties"] = std::move(properties);
        list.push_back(std::move(entry));
    }
    // The array is wrapped in an object under "tools", the form in which a tools/list result
    // carries it.
    return Json::object({ { "tools", std::move(list) } });
}

} // namespace tavrik_core::ai::tools
