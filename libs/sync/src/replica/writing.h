// Inside the replica module: the atomic writer with the content made while
// it is written, for the state file, whose tens of megabytes then never sit
// in memory twice.
#pragma once

#include "tavrik_sync/replica.h"

#include <functional>

namespace tavrik_sync::replica::detail {

// atomic() with `fill` writing the content into the temporary file.
Result<void> atomic_with(const std::filesystem::path& path,
    const std::function<Result<void>(tavrik_platform::File&)>& fill);

// write_state() into `file`, in pieces of about a megabyte.
Result<void> write_state_to(const State& state, tavrik_platform::File& file);

} // namespace tavrik_sync::replica::detail
