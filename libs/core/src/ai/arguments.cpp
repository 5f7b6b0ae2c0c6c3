// The steps the tools share: arguments, revisions, a note's kind, the
// conditional save and imported assets.
#include "tavrik_core/ai/tools.h"

#include "steps.h"

#include "tavrik_common/digest.h"
#include "tavrik_common/unicode.h"
#include "tavrik_markdown/task_list.h"
#include "tavrik_markdown/unassigned.h"
#include "tavrik_platform/fs.h"
#include "tavrik_storage/document.h"

namespace tavrik_core::ai {

// Errors made here carry the kind InvalidInput; a stale revision does not, since check reports
// that as Other.
Error invalid(std::string message)
{
    return tavrik_common::make_error(tavrik_common::ErrorKind::InvalidInput, std::move(message));
}

std::string path_text(const NotebookPath& path) { return tavrik_common::unicode::lossy_utf8(path.as_path().native()); }

} // namespace tavrik_core::ai

namespace tavrik_core::ai::tools {

// A key that is absent, a value of another type and arguments that are no object all give the same
// error, which names the key. Nothing is converted: the number 5 is refused, while an empty string
// passes.
Result<std::string> string(const Json& arguments, std::string_view key)
{
    // call hands over a JSON null when the client sent no arguments, so a tool run without them
    // ends at the error below.
    if (arguments.is_object()) {
        auto found = arguments.find(key);
        if (found != arguments.end() && found->is_string())
            return found->get<std::string>();
    }
    return invalid("Missing string: " + std::string(key));
}

Result<NotebookPath> path(const Json& arguments)
{
    auto text = TAVRIK_TRY(string(arguments, "path"));
    return NotebookPath::make(std::string_view(text));
}

// Depends on the bytes alone, not on path or time: a text changed and then changed back has its
// old revision again.
std::string revision(std::string_view bytes) { return tavrik_common::sha256_hex(bytes); }

// Compares the "revision" argument with the digest of `current`, character by character. A missing
// argument keeps the error from string; only a mismatch gives CONFLICT_MESSAGE.
VoidResult check(std::string_view current, const Json& arguments)
{
    auto expected = TAVRIK_TRY(string(arguments, "revision"));
    if (expected != revision(current))
        return tavrik_common::make_error(tavrik_common::ErrorKind::Other, std::string(CONFLICT_MESSAGE));
    return {};
}

// The unassigned test comes first, so a text that passes both tests counts as unassigned. A text
// that passes neither is a plain note.
std::string_view document_kind(std::string_view markdown)
{
    if (tavrik_markdown::unassigned::is_unassigned(markdown))
        return "unassigned";
    if (tavrik_markdown::task_list::is_task_list(markdown))
        return "task_list";
    return "note";
}

// The flag in SaveFailure is true only for TasksNotCommitted. Other save errors, and a document
// that cannot be read, set it to false.
Result<Json, SaveFailure> save_note(const Notebook& notebook, const NotebookPath& path, std::string_view text,
    std::string_view expected)
{
    auto document = tavrik_storage::OpenDocument::read(notebook, path);
    if (!document)
        return SaveFailure { std::move(document).error(), false };
    auto outcome = document->save_against_expected(notebook, text, expected);
    if (!outcome) {
        const auto& error = outcome.error();
        return SaveFailure { tavrik_common::make_error(tavrik_common::ErrorKind::Other, error.message()),
            error.kind() == tavrik_storage::SaveError::Kind::TasksNotCommitted };
    }
    // Taken from the document after the save, not from `text`, so the returned markdown and
    // revision belong together and the client can base its next edit on them.
    const std::string& markdown = document->text();
    Json result = Json::object();
    result["path"] = path_text(path);
    result["document_kind"] = document_kind(markdown);
    result["markdown"] = markdown;
    result["revision"] = revision(markdown);
    // The save has succeeded by this point, so a warning travels inside the answer and does not
    // become an error.
    result["durability_warning"] = outcome->warning;
    return result;
}

// save_note for callers that need only the error: the flag about uncommitted tasks is dropped.
Result<Json> saved(const Notebook& notebook, const NotebookPath& path, std::string_view text,
    std::string_view expected)
{
    auto outcome = save_note(notebook, path, text, expected);
    if (!outcome)
        return std::move(outcome).error().error;
    return std::move(outcome).value();
}

Result<std::filesystem::path> asset(const Notebook& notebook, std::string_view path)
{
    // Exactly ".tavrik/<kind>/<name>": a backslash is part of a name here,
    // and the name rule below refuses it.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        // Empty parts are kept, so a doubled or trailing slash changes the count or leaves an
        // empty part. ".tavrik/x/a.png" is cut at 7 and 9 into three parts; ".tavrik/x/a.png/"
        // gives four and is refused.
        std::size_t slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    // The size is tested first, which makes the indexes after it valid.
    if (parts.size() != 3 || parts[0] != tavrik_notebook::managed::METADATA_FOLDER
        || (parts[1] != tavrik_notebook::managed::IMAGES && parts[1] != tavrik_notebook::managed::ATTACHMENTS))
        return invalid("Use an imported asset path");
    TAVRIK_TRY(tavrik_notebook::path::validate_name(parts[2]));
    auto folder = TAVRIK_TRY(notebook.managed_directory(parts[1]));
    auto file = folder / std::string(parts[2]);
    // The link itself is examined, not its target, so a symbolic link in the folder is refused as
    // not regular.
    auto status = TAVRIK_TRY(tavrik_platform::status_no_follow(file));
    if (!status.is_regular())
        return invalid("Asset must be a regular file");
    return file;
}

} // namespace tavrik_core::ai::tools
