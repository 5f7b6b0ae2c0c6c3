// Internal to the platform library.
#pragma once

#include "tavrik_platform/fs.h"

#include <sys/stat.h>

namespace tavrik_platform::detail {

// Symlink can only come from a mode read without following links. FIFOs, sockets and devices end
// up as Other.
inline FileType type_of_mode(mode_t mode)
{
    if (S_ISREG(mode))
        return FileType::Regular;
    if (S_ISDIR(mode))
        return FileType::Directory;
    if (S_ISLNK(mode))
        return FileType::Symlink;
    return FileType::Other;
}

inline FileStatus to_status(const struct stat& st)
{
    FileStatus status;
    status.type = type_of_mode(st.st_mode);
    status.size = static_cast<std::uint64_t>(st.st_size);
    // Drops the type bits and keeps setuid, setgid and sticky: 0100644 becomes 0644.
    status.permissions = st.st_mode & 07777;
    // The seconds are widened before multiplying, so a narrower time_t cannot overflow.
    status.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return status;
}

} // namespace tavrik_platform::detail
