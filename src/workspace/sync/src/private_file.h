// The staging steps of the account files: a folder made with chosen
// permissions, and a complete temporary file beside the target.
#pragma once

#include "tavrik_sync/error.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tavrik_desktop::workspace::sync::account::detail {

// Makes `folder` (mode `mode` under the umask, set at creation) and its
// missing ancestors; an existing folder is left as it is.
tavrik_sync::Result<void> make_folder(const std::filesystem::path& folder, std::uint32_t mode);

// A new ".tmp" + six characters file in `folder`, created exclusively with
// `mode`, holding `bytes`, flushed to disk when `flush`. On failure the file
// is removed.
tavrik_sync::Result<std::filesystem::path> stage_file(const std::filesystem::path& folder, std::string_view bytes,
    std::uint32_t mode, bool flush);

// Moves `staged` onto `target` without replacing anything there; on failure
// `staged` is removed. Already-exists keeps its kind in `exists`.
tavrik_sync::Result<void> place_new(const std::filesystem::path& staged, const std::filesystem::path& target,
    bool& exists);

} // namespace tavrik_desktop::workspace::sync::account::detail
