// What a batch of writes left under hidden names when it ends early.
#pragma once

#include "tavrik_platform/fs.h"
#include "tavrik_storage/recovery.h"

#include <cstddef>
#include <vector>

namespace tavrik_storage::detail {

// Removes the hidden texts and versions of staged[first..]: each entry has
// a `temporary` path (empty when nothing was written) and an optional
// `version` (recovery::StagedVersion).
template <typename Staged> void discard_staged_from(const std::vector<Staged>& staged, std::size_t first)
{
    for (std::size_t k = first; k < staged.size(); ++k) {
        if (!staged[k].temporary.empty())
            (void)tavrik_platform::remove_file(staged[k].temporary);
        if (staged[k].version)
            recovery::discard_staged(*staged[k].version);
    }
}

} // namespace tavrik_storage::detail
