// File-system primitives of the Linux layer. Every function reports failures
// as the platform's error (Error::from_errno: kind from errno, strerror text)
// unless it says otherwise; none throws. Paths are taken as they are: nothing
// is made absolute or canonical unless the function says so.
#pragma once

#include "tavrik_common/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_platform {

using tavrik_common::Result;
using tavrik_common::VoidResult;

enum class FileType {
    Regular,
    Directory,
    Symlink,
    // FIFOs, sockets and devices: never notebook documents.
    Other,
};

struct FileStatus {
    FileType type = FileType::Other;
    std::uint64_t size = 0;
    // Permission bits (07777).
    std::uint32_t permissions = 0;
    // Modification time in nanoseconds since the Unix epoch.
    std::int64_t modified_ns = 0;

    bool is_regular() const { return type == FileType::Regular; }
    bool is_directory() const { return type == FileType::Directory; }
    bool is_symlink() const { return type == FileType::Symlink; }
    // No write bit for anyone: what the desktop calls a read-only file. Root
    // may still write to it, so callers check this instead of relying on EACCES.
    bool is_read_only() const { return (permissions & 0222) == 0; }
};

// lstat: the entry itself, a link is reported as FileType::Symlink.
Result<FileStatus> status_no_follow(const std::filesystem::path& path);
// stat: follows links.
Result<FileStatus> status_following(const std::filesystem::path& path);
// Whether an entry exists, following links (a dangling link does not).
// Errors other than "not found" are returned.
Result<bool> exists_following(const std::filesystem::path& path);
// Whether an entry of that name exists, links not followed.
Result<bool> exists_no_follow(const std::filesystem::path& path);

// realpath: absolute, links and "." / ".." resolved; the entry must exist.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

struct DirectoryEntry {
    std::string name;
    // The entry's own type (links not followed).
    FileType type = FileType::Other;
};

// The entries of a folder, "." and ".." left out, in the order the file
// system gives them. The folder itself is opened without following a link in
// its last component (a link fails with ELOOP's error).
Result<std::vector<DirectoryEntry>> list_directory(const std::filesystem::path& folder);

// mkdir with mode 0777 under the umask: exactly one new folder.
VoidResult make_directory(const std::filesystem::path& path);
// unlink: a file or a link, never a folder.
VoidResult remove_file(const std::filesystem::path& path);
// rmdir: an empty folder only.
VoidResult remove_directory(const std::filesystem::path& path);
// Removes a folder and everything in it, links not followed. A missing entry
// is not an error.
VoidResult remove_tree(const std::filesystem::path& path);

// Moves a file or a whole folder within one file system and fails with
// already-exists when anything holds the target name (renameat2 with
// RENAME_NOREPLACE). Where the file system does not offer that, a regular
// file is moved by link + unlink; a folder then fails with the platform's error.
VoidResult rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// rename: replaces the target in one step.
VoidResult rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace tavrik_platform
