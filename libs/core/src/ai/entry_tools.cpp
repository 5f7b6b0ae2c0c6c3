#include "entry_tools.h"

#include "steps.h"

#include "tavrik_core/ai/tools.h"
#include "tavrik_core/session.h"

#include <algorithm>

namespace tavrik_core::ai::tools {

namespace {

Error plain(const CoreError& error)
{
    if (const auto* inner = error.notebook())
        return *inner;
    return tavrik_common::make_error(tavrik_common::ErrorKind::Other, error.message());
}

// One operation through the session the desktop uses, so links and
// recovery data follow the entry as for a user's own action.
Result<Json> apply(const Notebook& notebook, FileOperation operation)
{
    auto session = TAVRIK_TRY(NotebookSession::open(notebook.root()));
    auto report = session.apply(std::move(operation));
    if (!report)
        return plain(report.error());
    Json result = Json::object();
    result["success"] = true;
    result["warning"] = report->warning ? Json(*report->warning) : Json(nullptr);
    return result;
}

// Deepest entries first, so every folder is empty by the time its turn
// comes. Each entry goes through Notebook::trash, which is what the session
// does for a trash without an open editor, less the rescan after each one.
Result<Json> trash_tree(const Notebook& notebook, const NotebookPath& top)
{
    if (top.is_root())
        return invalid("Cannot trash the notebook root");
    auto snapshot = TAVRIK_TRY(notebook.scan());
    std::vector<NotebookPath> doomed;
    for (const auto& entry : snapshot.entries) {
        if (entry.path.starts_with(top))
            doomed.push_back(entry.path);
    }
    std::stable_sort(doomed.begin(), doomed.end(), [](const NotebookPath& a, const NotebookPath& b) {
        return a.components().size() > b.components().size();
    });
    Json committed = Json::array();
    for (const auto& path : doomed) {
        auto trashed = notebook.trash(path);
        if (!trashed) {
            Json result = Json::object();
            result["committed"] = std::move(committed);
            result["error"] = trashed.error().message;
            result["complete"] = false;
            return result;
        }
        committed.push_back(path_text(path));
    }
    Json result = Json::object();
    result["committed"] = std::move(committed);
    result["complete"] = true;
    return result;
}

} // namespace

Result<Json> create_folder(const Json& arguments, const Notebook& notebook)
{
    auto folder = TAVRIK_TRY(path(arguments));
    TAVRIK_TRY(notebook.create_folder(folder));
    return Json::object({ { "path", arguments.at("path") } });
}

Result<Json> rename_entry(const Json& arguments, const Notebook& notebook)
{
    auto entry = TAVRIK_TRY(path(arguments));
    auto name = TAVRIK_TRY(string(arguments, "name"));
    return apply(notebook, FileOperation::Rename { std::move(entry), std::move(name) });
}

Result<Json> move_entry(const Json& arguments, const Notebook& notebook)
{
    auto entry = TAVRIK_TRY(path(arguments));
    auto folder_text = TAVRIK_TRY(string(arguments, "folder"));
    auto folder = TAVRIK_TRY(NotebookPath::make(std::string_view(folder_text)));
    return apply(notebook, FileOperation::Move { std::move(entry), std::move(folder) });
}

Result<Json> trash_entry(const Json& arguments, const Notebook& notebook)
{
    auto entry = TAVRIK_TRY(path(arguments));
    auto recursive = arguments.find("recursive");
    if (recursive != arguments.end() && recursive->is_boolean() && recursive->get<bool>())
        return trash_tree(notebook, entry);
    return apply(notebook, FileOperation::Trash { std::move(entry) });
}

} // namespace tavrik_core::ai::tools
