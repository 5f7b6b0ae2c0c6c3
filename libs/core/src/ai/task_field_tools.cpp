// The tools over a note's custom task fields: reading the definitions in
// use and replacing the note's own header line.
#include "task_tools.h"

#include "steps.h"

#include "tavrik_core/ai/tools.h"
#include "tavrik_markdown/task_fields.h"
#include "tavrik_storage/tasks.h"

#include <vector>

namespace tavrik_core::ai::tools {

using tavrik_markdown::task_file::TaskFieldDefinition;

namespace {

Result<std::vector<TaskFieldDefinition>> definitions(const Json& arguments)
{
    static const Json none;
    const Json* fields = &none;
    if (arguments.is_object()) {
        if (auto found = arguments.find("fields"); found != arguments.end())
            fields = &*found;
    }
    if (!fields->is_array())
        return tavrik_common::make_error(tavrik_common::ErrorKind::InvalidData, "key \"fields\" must be an array");
    std::vector<TaskFieldDefinition> out;
    out.reserve(fields->size());
    for (std::size_t i = 0; i < fields->size(); ++i) {
        auto definition = TaskFieldDefinition::from_json((*fields)[i]);
        if (!definition)
            return tavrik_common::make_error(tavrik_common::ErrorKind::InvalidData,
                "fields[" + std::to_string(i) + "]: " + definition.error().message);
        out.push_back(std::move(*definition));
    }
    return out;
}

} // namespace

Result<Json> get_task_fields(const Json& arguments, const Notebook& notebook)
{
    auto note = TAVRIK_TRY(string(arguments, "path"));
    auto text = TAVRIK_TRY(read(notebook, std::string_view(note)));
    auto own = tavrik_markdown::task_fields::parse_document_task_fields(text);
    // Collected even when the note has its own line: a task file that cannot
    // be read is reported either way.
    auto collected = TAVRIK_TRY(tavrik_storage::tasks::collect_fields(notebook.root(), text));
    Json fields = Json::array();
    for (const auto& definition : own ? *own : collected)
        fields.push_back(definition.to_json());
    Json result = Json::object();
    result["fields"] = std::move(fields);
    result["revision"] = revision(text);
    return result;
}

Result<Json> set_task_fields(const Json& arguments, const Notebook& notebook)
{
    auto note = TAVRIK_TRY(path(arguments));
    auto text = TAVRIK_TRY(read(notebook, note));
    TAVRIK_TRY(check(text, arguments));
    auto wanted = TAVRIK_TRY(definitions(arguments));
    auto updated = tavrik_markdown::task_fields::upsert_document_task_fields(text, wanted);
    if (!updated)
        return invalid("Invalid field definitions");
    auto committed = TAVRIK_TRY(saved(notebook, note, *updated, text));

    // The header line is saved; bringing the tasks in line with it, and the
    // note's task markers with them, is follow-up work that can only warn.
    const std::string& header_saved = committed["markdown"].get_ref<const std::string&>();
    auto reconciled = tavrik_storage::tasks::reconcile_fields(notebook.root(), header_saved, wanted);
    Result<Json> result = committed;
    if (reconciled && *reconciled != header_saved)
        result = saved(notebook, note, *reconciled, header_saved);
    if (!reconciled)
        result = std::move(reconciled).error();
    if (result)
        return std::move(result).value();
    Json partial = Json::object();
    partial["committed"] = std::move(committed);
    partial["warning"] = result.error().message;
    return partial;
}

} // namespace tavrik_core::ai::tools
