// The tools over imported files: listing, reading, importing and deleting
// the files of the notebook's images and attachments folders.
#include "task_tools.h"

#include "steps.h"

#include "tavrik_common/digest.h"
#include "tavrik_common/random.h"
#include "tavrik_common/unicode.h"
#include "tavrik_core/ai/tools.h"
#include "tavrik_core/links/links.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/fs.h"
#include "tavrik_storage/recovery.h"

#include <array>

namespace tavrik_core::ai::tools {

namespace managed = tavrik_notebook::managed;

namespace {

// The largest file read_asset sends: the endpoint's request body limit.
constexpr std::uint64_t MAX_TRANSFER_BYTES = 75497472;

constexpr std::array ASSET_FOLDERS = { managed::IMAGES, managed::ATTACHMENTS };

std::string asset_path(std::string_view folder, std::string_view name)
{
    return std::string(managed::METADATA_FOLDER) + "/" + std::string(folder) + "/" + std::string(name);
}

// Writes the bytes under a temporary name, flushed, and moves them to
// `name` without replacing anything. Nothing is left behind on a failure.
tavrik_common::VoidResult store(const std::filesystem::path& folder, std::string_view name, std::string_view bytes)
{
    auto temporary = TAVRIK_TRY(tavrik_platform::create_temporary(folder, ".import-", ".tmp"));
    auto written = temporary.file.write_all(bytes);
    if (written)
        written = temporary.file.sync();
    if (written)
        written = temporary.file.close();
    if (written)
        written = tavrik_platform::rename_no_replace(temporary.path, folder / std::string(name));
    if (!written) {
        (void)temporary.file.close();
        (void)tavrik_platform::remove_file(temporary.path);
        return written;
    }
    // The file is in place; a folder that cannot be flushed only leaves its
    // new name less durable, which is no reason to tell the client the
    // import failed while the file is there.
    (void)tavrik_platform::sync_directory(folder);
    return {};
}

} // namespace

Result<Json> list_assets(const Json&, const Notebook& notebook)
{
    Json assets = Json::array();
    for (std::string_view kind : ASSET_FOLDERS) {
        auto folder = TAVRIK_TRY(notebook.managed_directory(kind));
        auto entries = TAVRIK_TRY(tavrik_platform::list_directory(folder));
        for (const auto& entry : entries) {
            if (entry.type == tavrik_platform::FileType::Directory || entry.type == tavrik_platform::FileType::Symlink)
                continue;
            auto status = TAVRIK_TRY(tavrik_platform::status_no_follow(folder / entry.name));
            Json item = Json::object();
            item["path"] = asset_path(kind, tavrik_common::unicode::lossy_utf8(entry.name));
            item["bytes"] = status.size;
            assets.push_back(std::move(item));
        }
    }
    return Json::object({ { "assets", std::move(assets) } });
}

Result<Json> read_asset(const Json& arguments, const Notebook& notebook)
{
    auto given = TAVRIK_TRY(string(arguments, "path"));
    auto file = TAVRIK_TRY(asset(notebook, given));
    auto status = TAVRIK_TRY(tavrik_platform::status_no_follow(file));
    if (status.size > MAX_TRANSFER_BYTES)
        return invalid("Asset exceeds MCP transfer limit");
    auto bytes = TAVRIK_TRY(tavrik_platform::read_regular_file(file));
    if (bytes.size() > MAX_TRANSFER_BYTES)
        return invalid("Asset exceeds MCP transfer limit");
    std::string digest = revision(bytes);
    std::string encoded = tavrik_common::base64_encode(bytes);
    // The bytes go before the answer is built: the file and its text are
    // the most held at once.
    std::string().swap(bytes);
    Json result = Json::object();
    result["base64"] = std::move(encoded);
    result["revision"] = std::move(digest);
    return result;
}

Result<Json> import_asset(const Json& arguments, const Notebook& notebook)
{
    auto name = TAVRIK_TRY(string(arguments, "name"));
    auto checked = TAVRIK_TRY(NotebookPath::make(std::string_view(name)));
    if (checked.components().size() != 1)
        return invalid("Asset name must be a filename");
    auto kind = TAVRIK_TRY(string(arguments, "kind"));
    std::string_view folder_name;
    if (kind == "image")
        folder_name = managed::IMAGES;
    else if (kind == "attachment")
        folder_name = managed::ATTACHMENTS;
    else
        return invalid("Invalid asset kind");
    auto encoded = TAVRIK_TRY(string(arguments, "base64"));
    auto bytes = TAVRIK_TRY(tavrik_common::base64_decode_strict(encoded));
    if (bytes.empty())
        return invalid("Asset is empty");
    auto folder = TAVRIK_TRY(notebook.managed_directory(folder_name));
    const std::string stored = tavrik_common::uuid_v4_simple() + "-" + std::string(*checked.name());
    TAVRIK_TRY(store(folder, stored, bytes));
    return Json::object({ { "path", asset_path(folder_name, stored) } });
}

Result<Json> delete_asset(const Json& arguments, const Notebook& notebook)
{
    auto given = TAVRIK_TRY(string(arguments, "path"));
    auto file = TAVRIK_TRY(asset(notebook, given));
    auto bytes = TAVRIK_TRY(tavrik_platform::read_regular_file(file));
    auto expected = TAVRIK_TRY(string(arguments, "revision"));
    if (revision(bytes) != expected)
        return invalid("Asset changed");

    // A note links the file by its name, percent-encoded when the name has
    // blanks or non-ASCII letters ("my photo.png" is "my%20photo.png").
    const std::string name = tavrik_common::unicode::lossy_utf8(file.filename().native());
    const Needles needles({ name, links::encode(name) });
    // Every saved version lies below the root too, so one walk over all
    // files clears an asset that nothing mentions, the common case; only a
    // hit needs the versions of each document, to tell a mention in the
    // history from one anywhere else.
    if (TAVRIK_TRY(referenced_in(notebook.root(), needles))) {
        auto snapshot = TAVRIK_TRY(notebook.scan());
        for (const auto& entry : snapshot.entries) {
            if (entry.is_folder)
                continue;
            auto versions = TAVRIK_TRY(tavrik_storage::recovery::versions(notebook, entry.path));
            for (const auto& version : versions) {
                if (TAVRIK_TRY(needles.in_file(version)))
                    return invalid("Asset is referenced in note history");
            }
        }
        return invalid("Asset is referenced by saved or recoverable content");
    }
    TAVRIK_TRY(tavrik_platform::remove_file(file));
    return Json::object({ { "deleted", arguments.at("path") } });
}

} // namespace tavrik_core::ai::tools
