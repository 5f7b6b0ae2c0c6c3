/*
 * Lists and restores trashed entries, and shows or restores the kept versions and the draft of a
 * note. The ids that list_trash and read_history give out are what restore_trash and
 * restore_version take back, so both sides must form them alike. Restoring a version goes through
 * the same check and save steps against the note's current text, while trash is handled by the
 * notebook itself.
 */
#include "recovery_tools.h"

#include "steps.h"

#include "tavrik_common/unicode.h"
#include "tavrik_core/ai/tools.h"
#include "tavrik_platform/file.h"
#include "tavrik_storage/recovery.h"

#include <algorithm>

namespace tavrik_core::ai::tools {

namespace recovery = tavrik_storage::recovery;

namespace {

// Bytes that are not UTF-8 are refused, not repaired, so a restore never writes altered text into
// the note.
Result<std::string> read_version(const std::filesystem::path& file)
{
    auto bytes = TAVRIK_TRY(tavrik_platform::read_regular_file(file));
    if (!tavrik_common::unicode::valid_utf8(bytes))
        return tavrik_common::make_error(
            tavrik_common::ErrorKind::InvalidData, std::string(tavrik_common::unicode::NOT_UTF8_MESSAGE));
    return bytes;
}

} // namespace

Result<Json> list_trash(const Json&, const Notebook& notebook)
{
    auto trashed = TAVRIK_TRY(notebook.trash_entries());
    Json entries = Json::array();
    for (const auto& entry : trashed)
        entries.push_back(Json::object({ { "id", entry.id }, { "path", path_text(entry.path) } }));
    return Json::object({ { "entries", std::move(entries) } });
}

Result<Json> restore_trash(const Json& arguments, const Notebook& notebook)
{
    auto id = TAVRIK_TRY(string(arguments, "id"));
    auto restored = TAVRIK_TRY(notebook.restore_trash(id));
    return Json::object({ { "path", path_text(restored) } });
}

Result<Json> read_history(const Json& arguments, const Notebook& notebook)
{
    auto note = TAVRIK_TRY(path(arguments));
    auto files = TAVRIK_TRY(recovery::versions(notebook, note));
    Json versions = Json::array();
    for (const auto& file : files) {
        Json version = Json::object();
        // The id is the file name in lossy UTF-8, since a native name may hold bytes that JSON
        // cannot carry. restore_version converts names the same way before comparing; change both
        // together.
        version["id"] = file.has_filename()
            ? Json(tavrik_common::unicode::lossy_utf8(file.filename().native()))
            : Json(nullptr);
        // One unreadable version fails the whole call; no partial history is returned.
        version["markdown"] = TAVRIK_TRY(read_version(file));
        versions.push_back(std::move(version));
    }
    auto draft = TAVRIK_TRY(recovery::draft(notebook, note));
    Json result = Json::object();
    result["versions"] = std::move(versions);
    // Null means that there is no draft; an empty draft stays an empty string.
    result["draft"] = draft ? Json(std::move(*draft)) : Json(nullptr);
    return result;
}

Result<Json> restore_version(const Json& arguments, const Notebook& notebook)
{
    auto note = TAVRIK_TRY(path(arguments));
    auto current = TAVRIK_TRY(read(notebook, note));
    // The check against the caller's arguments comes before any version is looked up, and the same
    // `current` is handed to saved() below.
    TAVRIK_TRY(check(current, arguments));
    auto wanted = TAVRIK_TRY(string(arguments, "version"));
    std::string chosen;
    // "draft" is taken as the draft before any file name is compared.
    if (wanted == "draft") {
        auto draft = TAVRIK_TRY(recovery::draft(notebook, note));
        if (!draft)
            return invalid("No draft");
        chosen = std::move(*draft);
    } else {
        auto files = TAVRIK_TRY(recovery::versions(notebook, note));
        // Names that differ only in invalid bytes can give the same id; the first in the list is
        // taken.
        auto found = std::find_if(files.begin(), files.end(), [&](const std::filesystem::path& file) {
            return file.has_filename() && tavrik_common::unicode::lossy_utf8(file.filename().native()) == wanted;
        });
        if (found == files.end())
            return invalid("Version not found");
        chosen = TAVRIK_TRY(read_version(*found));
    }
    return saved(notebook, note, chosen, current);
}

} // namespace tavrik_core::ai::tools
