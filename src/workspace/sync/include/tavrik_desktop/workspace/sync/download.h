// The local folder of a server notebook being downloaded for the first time:
// a new empty notebook under the chosen parent, never a folder that exists,
// is bound already or has a replica state left from an earlier binding.
#pragma once

#include "tavrik_sync/error.h"
#include "tavrik_desktop/workspace/sync/config.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_desktop::workspace::sync::download {

// Makes `parent` (with its ancestors), picks "name", "name (2)", ... ("Notebook"
// for a name that is no valid folder name), creates it as a notebook and
// returns its canonical root. Errors are user sentences. Blocking.
tavrik_sync::Result<std::filesystem::path> allocate_download(const std::filesystem::path& parent,
    std::string_view name, const std::vector<Binding>& bindings, const std::filesystem::path& settings,
    std::string_view user, std::string_view remote);

} // namespace tavrik_desktop::workspace::sync::download
