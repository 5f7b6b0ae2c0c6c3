// The record of a move whose link patches are not all written yet, so that a
// process killed between the move and its last patch leaves what the next
// opening of the notebook needs to finish them:
//
//     auto patches = TAVRIK_TRY(links::prepare_inner(notebook, from, to, moved));
//     auto pending = TAVRIK_TRY(links::record(notebook, from, to, patches));
//     ... move the entry ...
//     links::commit(notebook, std::move(patches));
//     // `pending` going away removes the record.
#pragma once

#include "tavrik_core/links/rewrite.h"

#include "tavrik_platform/file.h"

#include <filesystem>
#include <vector>

namespace tavrik_core::links {

// A small file in the notebook's ".tavrik/pending" folder, written atomically
// before the entry moves and removed when this object goes away (the patches
// are written, or the move was refused). While the object lives the file is
// locked, so that no other process takes a move under way for a killed one.
class PendingPatches {
public:
    PendingPatches() = default;
    PendingPatches(PendingPatches&&) noexcept;
    PendingPatches& operator=(PendingPatches&&) = delete;
    PendingPatches(const PendingPatches&) = delete;
    PendingPatches& operator=(const PendingPatches&) = delete;
    ~PendingPatches();

private:
    friend Result<PendingPatches> record(const Notebook&, const std::filesystem::path&, const std::filesystem::path&,
        const std::vector<Patch>&);
    std::filesystem::path m_path;
    tavrik_platform::File m_lock;
};

// Records the patches of the move of `from` to `to` (the arguments given to
// prepare_inner). No patches: nothing is written. Each patch is kept as the
// file's paths and the SHA-256 of the bytes read, not its text: the rewrite
// is computed again from the file. The errors of writing the record; the
// caller then refuses the move.
Result<PendingPatches> record(const Notebook& notebook, const std::filesystem::path& from,
    const std::filesystem::path& to, const std::vector<Patch>& patches);

// Finishes the moves that a killed process recorded in this notebook: when
// the entry is at `to`, each recorded file that still holds the bytes read
// before the move is rewritten and written as commit() does, and a file
// changed since is left as it is; when the entry never got to `to`, nothing
// was patched and the record is dropped. Records still locked by a running
// process, and records that cannot be read, stay. Housekeeping: failures are
// not reported.
void finish_pending(const Notebook& notebook);

} // namespace tavrik_core::links
