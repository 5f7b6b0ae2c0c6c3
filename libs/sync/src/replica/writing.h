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

// The content hash of what is on disk (Disk::hash, "directory" for a
// folder); nothing when absent.
std::optional<std::string> disk_hash(const std::optional<Disk>& disk);

} // namespace tavrik_sync::replica::detail

namespace tavrik_automerge {
class Document;
}

namespace tavrik_sync::replica::detail {

// Documents loaded during one run, by entity id, so that each is loaded
// once.
using Loaded = std::map<std::string, tavrik_automerge::Document>;

// The documents that may differ from what was last written for them (their
// `doc` differs from `disk_doc`, or an intent is pending), loaded into
// `loaded`. Any other entity's document is the one its disk fields were made
// from, so it has no missing dependencies and its place is known.
Result<void> load_changed(const State& state, Loaded& loaded);

// materialize() reusing (and adding to) the documents in `loaded`. With
// FinalPersist::Caller the caller persists next, so an unchanged entity's
// new `disk_doc` is left to that persist.
enum class FinalPersist { Own, Caller };
Result<void> materialize(Replica& replica, api::Api& api, Loaded& loaded, FinalPersist final_persist);

} // namespace tavrik_sync::replica::detail
