// Open files of the Linux layer: exclusive creation, reading that refuses
// anything but a regular file, flushing, permissions and advisory locks.
#pragma once

#include "tavrik_common/random.h"
#include "tavrik_platform/fs.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace tavrik_platform {

// An owned file descriptor, closed when the File goes away.
class File {
public:
    File() = default;
    explicit File(int fd) : m_fd(fd) {}
    File(File&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool is_open() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    VoidResult write_all(std::string_view bytes);
    // Reads from the current offset to the end.
    Result<std::string> read_all();
    // Reads at most `buffer.size()` bytes from the current offset; 0 at the
    // end. For streaming a file of any size through one buffer.
    Result<std::size_t> read_some(std::span<char> buffer);
    // fsync: data and metadata to stable storage.
    VoidResult sync();
    // Starts writing the file's data out and returns without waiting
    // (sync_file_range with SYNC_FILE_RANGE_WRITE). Promises nothing about
    // durability; it lets a later sync() of many files written in a row
    // find their data already on its way instead of flushing each in turn.
    VoidResult start_writeback();
    // fchmod with permission bits (07777).
    VoidResult set_permissions(std::uint32_t permissions);
    // futimens: access and modification time, nanoseconds since the epoch.
    VoidResult set_modification_time(std::int64_t modified_ns);
    Result<FileStatus> status() const;
    // Closes now and reports what close reports.
    VoidResult close();

private:
    int m_fd = -1;
};

// Creates a new file for writing, never opening an existing entry (also not
// through a link): O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC with `permissions`
// under the umask. An existing name fails with already-exists.
Result<File> create_exclusive(const std::filesystem::path& path, std::uint32_t permissions = 0666);

// Opens a regular file for reading. A link in the last component fails, and
// a FIFO, socket or device fails with invalid input "Not a regular file"
// instead of blocking or reading from a device.
Result<File> open_regular(const std::filesystem::path& path);
// open_regular, then the whole content.
Result<std::string> read_regular_file(const std::filesystem::path& path);

// Flushes a folder's own entries (names created, renamed or removed in it) to
// stable storage: fsync of the folder opened with O_DIRECTORY. A file's
// flush does not cover the name it was given, so a new or moved file survives
// a power loss only once its folder is flushed too. A link in the last
// component fails (ELOOP's error), a file with not-a-directory. Counts as a
// File::sync for fault injection.
VoidResult sync_directory(const std::filesystem::path& folder);
// Flushes everything written to the file system that holds `folder` (syncfs):
// one flush for many files written in a row, where a sync of each would
// wait on the disk once per file. Counts as a File::sync for fault injection.
VoidResult sync_file_system(const std::filesystem::path& folder);

// How many random names a creation draws before it gives up: enough that a
// taken name is practically never the reason, while a folder that answers
// "exists" to every name is not worth looping on.
inline constexpr int MAX_NAME_DRAWS = 1000;

// Calls `claim(name)` with names of `prefix`, six random characters from
// [A-Za-z0-9] and `suffix` until a claim does not fail with already-exists,
// MAX_NAME_DRAWS times at the most, and gives its last answer.
template<typename Claim>
std::invoke_result_t<Claim&, const std::string&> claim_random_name(std::string_view prefix, std::string_view suffix,
    Claim&& claim)
{
    for (int draw = 1;; ++draw) {
        std::string name;
        name.reserve(prefix.size() + 6 + suffix.size());
        name.append(prefix);
        name.append(tavrik_common::random_alphanumeric(6));
        name.append(suffix);
        auto answer = claim(name);
        if (answer || answer.error().kind != tavrik_common::ErrorKind::AlreadyExists || draw >= MAX_NAME_DRAWS)
            return answer;
    }
}

struct TemporaryFile {
    std::filesystem::path path;
    File file;
};
// Creates a new file in `folder` named `prefix`, six random characters from
// [A-Za-z0-9] and `suffix`, exclusively (create_exclusive, mode 0666 under the
// umask); a name in use is skipped and another drawn.
Result<TemporaryFile> create_temporary(const std::filesystem::path& folder, std::string_view prefix,
    std::string_view suffix = {});

enum class LockWait {
    Block,
    // Fail at once with would-block when another holder has the lock.
    DontBlock,
};

// An exclusive advisory lock (flock) on a file, created when missing; released
// when the FileLock goes away or the process ends.
class FileLock {
public:
    static Result<FileLock> acquire(const std::filesystem::path& path, LockWait wait);
    FileLock(FileLock&&) = default;
    FileLock& operator=(FileLock&&) = default;

private:
    explicit FileLock(File file) : m_file(std::move(file)) {}
    File m_file;
};

} // namespace tavrik_platform
