// One server notebook brought to one local folder: the folder (an existing
// bound one, the upload target, or a new one under the download location),
// its binding in "sync.json", saved before the first synchronisation so a
// failed run keeps its folder, and one run of the replica under the notebook
// I/O lock. Plain C++ over the sync client; blocking, background threads.
#pragma once

#include "tavrik_sync/api.h"
#include "tavrik_sync/replica.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace tavrik_desktop::workspace::onboarding::restore {

// What a synchronisation of one folder answers: its report, or the user's
// sentence for its failure.
using Synced = std::variant<tavrik_sync::replica::SyncReport, std::string>;

// Opens the replica of the folder on its state file and runs it once.
struct ReplicaFactory {
    std::function<Synced(const std::filesystem::path& root, const std::filesystem::path& state_path,
        const tavrik_sync::api::Account& account, const tavrik_sync::api::RemoteNotebook& notebook)>
        open_and_sync;
};
// Replica::open_with_local_io with the notebook I/O lock, then Replica::sync.
ReplicaFactory real_replicas();

// The local folder, or the sentence of the failure. `config_folder` holds
// "sync.json" and the replica states.
std::variant<std::filesystem::path, std::string> transfer(const std::filesystem::path& config_folder,
    const tavrik_sync::api::Account& account, const tavrik_sync::api::RemoteNotebook& notebook,
    const std::optional<std::filesystem::path>& download_location, const std::optional<std::filesystem::path>& target,
    const ReplicaFactory& replicas = real_replicas());

} // namespace tavrik_desktop::workspace::onboarding::restore
