/*
 * Wraps descriptors in File, which closes what it owns on destruction, and builds creation,
 * reading, flushing and locking on top of it. The free functions hand a new descriptor to a File
 * right after the open, so each early return that follows also releases it. A failed system call
 * is turned into an Error from errno. Writing, flushing and exclusive creation ask injected_fault
 * before the system call that does the work, so a test's errno takes the same way out as a real
 * one.
 */
#include "tavrik_platform/file.h"
#include "tavrik_platform/existing_lock.h"
#include "tavrik_platform/fault_injection.h"
#include "status.h"

#include "tavrik_common/random.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrik_platform {

using tavrik_common::Error;
using tavrik_common::ErrorKind;

namespace {

Error file_last_error()
{
    return Error::from_errno(errno);
}

} // namespace

File& File::operator=(File&& other) noexcept
{
    // Without this check a move onto itself would close the descriptor and leave the File empty.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

File::~File()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

VoidResult File::write_all(std::string_view bytes)
{
    if (int fault = detail::injected_fault(FaultPoint::Write))
        return Error::from_errno(fault);
    // write may take only part of the bytes, so the part taken is cut off the front and the rest
    // offered again: 10 bytes with 4 written leave 6. A failure midway leaves the earlier part in
    // the file, and empty input makes no write call.
    while (!bytes.empty()) {
        ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return file_last_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<std::string> File::read_all()
{
    std::string out;
    struct stat st;
    // The size only saves reallocations. A failed fstat or a size of 0 is passed over, because the
    // loop below reads until read gives 0, whatever the size said.
    if (::fstat(m_fd, &st) == 0 && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return file_last_error();
        }
        if (got == 0)
            break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
}

Result<std::size_t> File::read_some(std::span<char> buffer)
{
    for (;;) {
        ssize_t got = ::read(m_fd, buffer.data(), buffer.size());
        // An empty buffer gives 0 as well, so 0 means the end of the file only when the buffer has
        // room.
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            return file_last_error();
    }
}

VoidResult File::sync()
{
    if (int fault = detail::injected_fault(FaultPoint::Sync))
        return Error::from_errno(fault);
    if (::fsync(m_fd) != 0)
        return file_last_error();
    return {};
}

VoidResult File::start_writeback()
{
    // Offset 0 with length 0 covers the file from its start to its end.
    if (::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0)
        return file_last_error();
    return {};
}

VoidResult File::set_permissions(std::uint32_t permissions)
{
    if (::fchmod(m_fd, permissions & 07777) != 0)
        return file_last_error();
    return {};
}

VoidResult File::set_modification_time(std::int64_t modified_ns)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    // The access time stays as it is; only the modification time is set.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(modified_ns / 1'000'000'000);
    times[1].tv_nsec = static_cast<long>(modified_ns % 1'000'000'000);
    // Division rounds toward zero, so a time before the epoch can leave a negative remainder,
    // which futimens rejects. For -1 ns the parts are 0 s and -1 ns, which become -1 s and
    // 999,999,999 ns.
    if (times[1].tv_nsec < 0) {
        times[1].tv_nsec += 1'000'000'000;
        times[1].tv_sec -= 1;
    }
    if (::futimens(m_fd, times) != 0)
        return file_last_error();
    return {};
}

Result<FileStatus> File::status() const
{
    struct stat st;
    if (::fstat(m_fd, &st) != 0)
        return file_last_error();
    return detail::to_status(st);
}

VoidResult File::close()
{
    // Closing an empty or already closed File succeeds.
    if (m_fd < 0)
        return {};
    int fd = m_fd;
    // Cleared before the close, so that the destructor cannot close the same number again after
    // another open has been given it.
    m_fd = -1;
    // Linux releases the descriptor even when close reports an error, so
    // it is never retried.
    if (::close(fd) != 0 && errno != EINTR)
        return file_last_error();
    return {};
}

Result<File> create_exclusive(const std::filesystem::path& path, std::uint32_t permissions)
{
    if (int fault = detail::injected_fault(FaultPoint::Create))
        return Error::from_errno(fault);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions & 07777);
    if (fd < 0)
        return file_last_error();
    return File(fd);
}

Result<File> open_regular(const std::filesystem::path& path)
{
    // O_NONBLOCK keeps the open itself from waiting on a FIFO's writer; the
    // type check below then refuses it before anything is read.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return file_last_error();
    File file(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return file_last_error();
    if (!S_ISREG(st.st_mode))
        return tavrik_common::make_error(ErrorKind::InvalidInput, "Not a regular file");
    // The flag was needed for the open alone, so it is taken off and callers get an ordinary
    // blocking descriptor.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return file_last_error();
    return file;
}

Result<std::string> read_regular_file(const std::filesystem::path& path)
{
    File file = TAVRIK_TRY(open_regular(path));
    return file.read_all();
}

VoidResult sync_directory(const std::filesystem::path& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return file_last_error();
    File directory(fd);
    TAVRIK_TRY(directory.sync());
    // Closed by hand because the destructor would drop an error from close.
    return directory.close();
}

VoidResult sync_file_system(const std::filesystem::path& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return file_last_error();
    File directory(fd);
    // Asked after the open, so a missing folder still fails with its own error while a Sync fault
    // is set.
    if (int fault = detail::injected_fault(FaultPoint::Sync))
        return Error::from_errno(fault);
    if (::syncfs(directory.fd()) != 0)
        return file_last_error();
    return directory.close();
}

Result<TemporaryFile> create_temporary(const std::filesystem::path& folder, std::string_view prefix,
    std::string_view suffix)
{
    return claim_random_name(prefix, suffix, [&](const std::string& name) -> Result<TemporaryFile> {
        std::filesystem::path path = folder / name;
        // An already-exists error leaves the lambda here and makes claim_random_name draw the next
        // name; other errors end the drawing.
        auto file = TAVRIK_TRY(create_exclusive(path));
        return TemporaryFile { std::move(path), std::move(file) };
    });
}

namespace {

// Owns the file while it waits, so a failed lock also closes it. A flock belongs to the open file,
// not to the process: two separate opens of one path exclude each other even within one process.
Result<File> lock_open_file(File file, LockWait wait)
{
    int operation = LOCK_EX | (wait == LockWait::DontBlock ? LOCK_NB : 0);
    while (::flock(file.fd(), operation) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            return Error::from_errno(EAGAIN);
        return file_last_error();
    }
    return file;
}

} // namespace

Result<FileLock> FileLock::acquire(const std::filesystem::path& path, LockWait wait)
{
    // Without O_EXCL the first caller creates the file and later ones open the same one, which is
    // what makes them compete for one lock.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return file_last_error();
    return FileLock(TAVRIK_TRY(lock_open_file(File(fd), wait)));
}

Result<File> lock_existing_file(const std::filesystem::path& path, LockWait wait)
{
    // The descriptor is read-only, which is enough for an exclusive flock.
    return lock_open_file(TAVRIK_TRY(open_regular(path)), wait);
}

} // namespace tavrik_platform
