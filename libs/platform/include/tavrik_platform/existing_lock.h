// A lock on a file that another step wrote: the record of an operation
// under way, locked for as long as the operation runs.
#pragma once

#include "tavrik_platform/file.h"

#include <filesystem>

namespace tavrik_platform {

// Opens an existing regular file (open_regular's rules: a missing file is
// not-found and nothing is created) and takes an exclusive advisory lock
// (flock) on it, held while the returned File stays open and released when
// the process ends. With LockWait::DontBlock another holder fails it with
// would-block.
Result<File> lock_existing_file(const std::filesystem::path& path, LockWait wait);

} // namespace tavrik_platform
