/*
 * Creates files so that a reader of the target name never sees a half-written one: the bytes go to
 * a temporary file in the given folder, which is then renamed into place. The steps run in the
 * order make_folder, stage_file, place_new, and a failed later step removes the temporary file.
 */
#include "private_file.h"

#include "tavrik_platform/file.h"

#include <cerrno>
#include <sys/stat.h>

namespace tavrik_desktop::workspace::sync::account::detail {

using tavrik_sync::Error;
using tavrik_sync::Result;

Result<void> make_folder(const std::filesystem::path& folder, std::uint32_t mode)
{
    std::error_code error;
    // Missing ancestors get default permissions; mode applies only to the last folder, which mkdir
    // creates with it in one step.
    if (folder.has_parent_path() && folder.parent_path() != folder)
        std::filesystem::create_directories(folder.parent_path(), error);
    if (error)
        return Error(error.message());
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST)
        return Error::from(tavrik_common::Error::from_errno(errno));
    return {};
}

Result<std::filesystem::path> stage_file(const std::filesystem::path& folder, std::string_view bytes,
    std::uint32_t mode, bool flush)
{
    std::filesystem::path path;
    auto file = tavrik_platform::claim_random_name(".tmp", "", [&](const std::string& name) {
        path = folder / name;
        return tavrik_platform::create_exclusive(path, mode);
    });
    if (!file)
        return Error::from(file.error());
    auto written = file->write_all(bytes);
    if (written && flush)
        written = file->sync();
    // close() is checked too, since a write error may surface only there; each step runs only if
    // the one before succeeded.
    if (written)
        written = file->close();
    if (!written) {
        (void)tavrik_platform::remove_file(path);
        return Error::from(written.error());
    }
    return path;
}

Result<void> place_new(const std::filesystem::path& staged, const std::filesystem::path& target, bool& exists)
{
    exists = false;
    auto moved = tavrik_platform::rename_no_replace(staged, target);
    if (moved)
        return {};
    (void)tavrik_platform::remove_file(staged);
    // Callers get the collision as a flag, so that losing a race for the name can be told from a
    // real failure.
    exists = moved.error().kind == tavrik_common::ErrorKind::AlreadyExists;
    return Error::from(moved.error());
}

} // namespace tavrik_desktop::workspace::sync::account::detail
