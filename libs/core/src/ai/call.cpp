// The dispatch of a tools/call to its tool.
#include "tavrik_core/ai/tools.h"

#include "note_tools.h"

#include <algorithm>
#include <array>

namespace tavrik_core::ai::tools {

namespace {

using Handler = Result<Json> (*)(const Json& arguments, const Notebook& notebook);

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
};

} // namespace

Result<Json> call(const Json& params, const Notebook& notebook)
{
    if (params.is_object()) {
        auto name = params.find("name");
        if (name != params.end() && name->is_string()) {
            const auto& text = name->get_ref<const std::string&>();
            auto tool
                = std::find_if(TABLE.begin(), TABLE.end(), [&](const Entry& entry) { return entry.name == text; });
            if (tool != TABLE.end()) {
                static const Json none;
                auto arguments = params.find("arguments");
                return tool->run(arguments == params.end() ? none : *arguments, notebook);
            }
        }
    }
    return call_read(params, notebook);
}

} // namespace tavrik_core::ai::tools
