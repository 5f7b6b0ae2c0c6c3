// The dispatch of a tools/call to its tool.
#include "tavrik_core/ai/tools.h"

#include "entry_tools.h"
#include "note_tools.h"
#include "recovery_tools.h"
#include "task_tools.h"

#include <algorithm>
#include <array>

namespace tavrik_core::ai::tools {

namespace {

using Handler = Result<Json> (*)(const Json& arguments, const Notebook& notebook);

// Pairs a tool's name with the function that serves it. The handlers share one signature, so a new
// tool needs only a row in TABLE, and a handler that has no use for the arguments still takes
// them.
struct Entry {
    std::string_view name;
    Handler run;
};

// The tools served here, matched exactly (case counts); every other name,
// list_notes and search_notes among them, goes to ai::call_read.
constexpr std::array TABLE = {
    Entry { "list_tree", list_tree },
    Entry { "read_note", read_note },
    Entry { "get_document_info", get_document_info },
    Entry { "create_note", create_note },
    Entry { "write_note", write_note },
    Entry { "patch_note", patch_note },
    Entry { "choose_document_kind", choose_document_kind },
    Entry { "set_note_metadata", set_note_metadata },
    Entry { "create_folder", create_folder },
    Entry { "rename_entry", rename_entry },
    Entry { "move_entry", move_entry },
    Entry { "trash_entry", trash_entry },
    Entry { "list_trash", list_trash },
    Entry { "restore_trash", restore_trash },
    Entry { "read_history", read_history },
    Entry { "restore_version", restore_version },
    Entry { "list_tasks", list_tasks },
    Entry { "read_task", read_task },
    Entry { "create_task", create_task },
    Entry { "materialize_task", materialize_task },
    Entry { "update_task", update_task },
    Entry { "delete_task", delete_task },
    Entry { "reorder_task", reorder_task },
    Entry { "get_task_fields", get_task_fields },
    Entry { "set_task_fields", set_task_fields },
    Entry { "list_assets", list_assets },
    Entry { "read_asset", read_asset },
    Entry { "import_asset", import_asset },
    Entry { "delete_asset", delete_asset },
};

} // namespace

// Makes no error of its own: params that are no object, a name that is missing or not a string,
// and a name outside TABLE all go to call_read with the params unchanged. A handler, by contrast,
// receives only the "arguments" value.
Result<Json> call(const Json& params, const Notebook& notebook)
{
    if (params.is_object()) {
        auto name = params.find("name");
        if (name != params.end() && name->is_string()) {
            const auto& text = name->get_ref<const std::string&>();
            auto tool
                = std::find_if(TABLE.begin(), TABLE.end(), [&](const Entry& entry) { return entry.name == text; });
            if (tool != TABLE.end()) {
                // Stands in for absent "arguments" as a JSON null. It is const like *arguments, so
                // the conditional below yields a reference to one of the two and copies neither; a
                // large base64 or markdown argument is not duplicated on its way to the handler.
                static const Json none;
                auto arguments = params.find("arguments");
                return tool->run(arguments == params.end() ? none : *arguments, notebook);
            }
        }
    }
    return call_read(params, notebook);
}

} // namespace tavrik_core::ai::tools
