// Internal to the notebook library.
#pragma once

#include "tavrik_notebook/path.h"
#include "tavrik_platform/fs.h"

#include <filesystem>

namespace tavrik_notebook::detail {

struct Resolved {
    std::filesystem::path absolute;
    // The entry's own status (never a link).
    tavrik_platform::FileStatus status;
};

// Notebook::resolve_existing, keeping the status read of the last component.
tavrik_common::Result<Resolved> resolve(const std::filesystem::path& root, const NotebookPath& path);

tavrik_common::Error invalid_input(std::string_view message);
tavrik_common::Error not_a_directory(std::string_view message);

} // namespace tavrik_notebook::detail
