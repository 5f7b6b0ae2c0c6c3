/*
 * Runs single file-system calls on paths as given and turns a failure's errno into an Error before
 * another call can change it. Listing, folder creation, tree removal and the renames ask
 * injected_fault first. For most of them a non-zero answer is returned at once, while
 * rename_no_replace treats it as the kernel's reply and may go on to its link and unlink path.
 * Nothing is remembered between calls, so what one call reports about a path may have changed by
 * the next.
 */
#include "tavrik_platform/fs.h"
#include "tavrik_platform/fault_injection.h"
#include "status.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrik_platform {

using tavrik_common::Error;

namespace {

using detail::to_status;
using detail::type_of_mode;

Error last_error()
{
    return Error::from_errno(errno);
}

} // namespace

Result<FileStatus> status_no_follow(const std::filesystem::path& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return last_error();
    return to_status(st);
}

Result<FileStatus> status_following(const std::filesystem::path& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return last_error();
    return to_status(st);
}

Result<bool> exists_following(const std::filesystem::path& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        return true;
    // Only ENOENT counts as absent. A path that leads through a regular file gives ENOTDIR, which
    // is returned as an error and not as false.
    if (errno == ENOENT)
        return false;
    return last_error();
}

Result<bool> exists_no_follow(const std::filesystem::path& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    return last_error();
}

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path)
{
    // Given a null buffer, realpath allocates the text itself, so it is copied into the result and
    // then freed.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return last_error();
    std::filesystem::path result(resolved);
    std::free(resolved);
    return result;
}

Result<std::vector<DirectoryEntry>> list_directory(const std::filesystem::path& folder)
{
    if (int fault = detail::injected_fault(FaultPoint::ListDirectory, folder))
        return Error::from_errno(fault);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return last_error();
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        // Without a DIR the descriptor is still ours to close, and the error is taken first
        // because close may change errno. After a successful fdopendir, closedir closes the
        // descriptor too.
        Error error = last_error();
        ::close(fd);
        return error;
    }
    std::vector<DirectoryEntry> entries;
    for (;;) {
        // readdir gives null both at the end and on failure, and sets errno only on failure. A
        // value left from an earlier call would make a normal end look like an error.
        errno = 0;
        struct dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) {
                Error error = last_error();
                ::closedir(dir);
                return error;
            }
            break;
        }
        std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        FileType type = FileType::Other;
        switch (entry->d_type) {
        case DT_REG:
            type = FileType::Regular;
            break;
        case DT_DIR:
            type = FileType::Directory;
            break;
        case DT_LNK:
            type = FileType::Symlink;
            break;
        case DT_UNKNOWN: {
            // Some file systems leave the type out of the listing.
            struct stat st;
            // Looked up relative to the open folder, so renaming the folder meanwhile does not
            // lead elsewhere. A failure ends the whole listing; the entries gathered so far are
            // not returned.
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                Error error = last_error();
                ::closedir(dir);
                return error;
            }
            type = type_of_mode(st.st_mode);
            break;
        }
        default:
            type = FileType::Other;
        }
        entries.push_back(DirectoryEntry { std::string(name), type });
    }
    ::closedir(dir);
    return entries;
}

VoidResult make_directory(const std::filesystem::path& path)
{
    if (int fault = detail::injected_fault(FaultPoint::MakeDirectory))
        return Error::from_errno(fault);
    if (::mkdir(path.c_str(), 0777) != 0)
        return last_error();
    return {};
}

VoidResult remove_file(const std::filesystem::path& path)
{
    if (::unlink(path.c_str()) != 0)
        return last_error();
    return {};
}

VoidResult remove_directory(const std::filesystem::path& path)
{
    if (::rmdir(path.c_str()) != 0)
        return last_error();
    return {};
}

VoidResult remove_tree(const std::filesystem::path& path)
{
    if (int fault = detail::injected_fault(FaultPoint::Remove))
        return Error::from_errno(fault);
    std::error_code error;
    // This overload reports file-system errors through error instead of throwing. After a failure
    // partway, what was already removed stays removed.
    std::filesystem::remove_all(path, error);
    if (error)
        return Error::from_errno(error.value());
    return {};
}

VoidResult rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    int error_number = detail::injected_fault(FaultPoint::Rename);
    if (error_number == 0) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return {};
        error_number = errno;
    }
    // EINVAL and ENOSYS lead on to the fallback, whether they came from the kernel or from a test.
    // EEXIST, for one, is returned here.
    if (error_number != EINVAL && error_number != ENOSYS)
        return Error::from_errno(error_number);

    // The file system cannot refuse an existing target in the rename itself.
    // A regular file can still be moved safely: link() never replaces.
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0)
        return last_error();
    // Folders and symbolic links get the rename's own error, kept in error_number.
    if (!S_ISREG(st.st_mode))
        return Error::from_errno(error_number);
    // If the target name is taken, link fails with EEXIST and the source is untouched. On success
    // both names refer to the same file until the unlink below.
    if (::link(from.c_str(), to.c_str()) != 0)
        return last_error();
    // When the old name cannot be removed, the new one is taken back so that the file does not
    // stay under both. The error is saved first because the second unlink may change errno.
    if (::unlink(from.c_str()) != 0) {
        Error error = last_error();
        ::unlink(to.c_str());
        return error;
    }
    return {};
}

VoidResult rename_replace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (int fault = detail::injected_fault(FaultPoint::Rename))
        return Error::from_errno(fault);
    if (::rename(from.c_str(), to.c_str()) != 0)
        return last_error();
    return {};
}

} // namespace tavrik_platform
