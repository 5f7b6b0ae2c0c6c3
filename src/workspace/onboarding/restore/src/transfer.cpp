/*
 * Brings one server notebook into one local folder and records the pair in the sync configuration.
 * transfer loads the bindings, picks the folder, refuses one bound to another notebook or account,
 * saves the new binding and only then starts the replica through the factory it was handed.
 * real_replicas supplies the factory that talks to the server; a caller can pass its own in its
 * place. Failures travel back as text in the variant, and the configuration is saved a second time
 * when the server reports another role.
 */
#include "tavrik_desktop/workspace/onboarding/restore/transfer.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/sync/auto_sync.h"
#include "tavrik_desktop/workspace/sync/config.h"
#include "tavrik_desktop/workspace/sync/download.h"
#include "tavrik_desktop/workspace/sync/error_text.h"
#include "tavrik_desktop/workspace/notebook_io.h"

#include <algorithm>
#include <system_error>

namespace tavrik_desktop::workspace::onboarding::restore {

namespace fs = std::filesystem;
using sync::Binding;
using sync::SyncConfig;
using tavrik_sync::api::Account;
using tavrik_sync::api::Api;
using tavrik_sync::api::RemoteNotebook;

namespace {

// A real folder, not a link to one.
bool plain_directory(const fs::path& root)
{
    std::error_code failed;
    // symlink_status does not follow links, so a link to a folder has the type symlink and fails
    // the test below. The error_code overload reports problems without throwing.
    const fs::file_status status = fs::symlink_status(root, failed);
    return !failed && status.type() == fs::file_type::directory;
}

} // namespace

ReplicaFactory real_replicas()
{
    ReplicaFactory factory;
    factory.open_and_sync = [](const fs::path& root, const fs::path& state_path, const Account& account,
                                const RemoteNotebook& notebook) -> Synced {
        auto api = Api::create(account);
        if (!api)
            return sync::string(std::move(api).error());
        // api is declared before replica, so it is destroyed after it. Both live for this one run
        // only.
        auto replica = tavrik_sync::replica::Replica::open_with_local_io(root, state_path, *api, notebook.id,
            notebook.role, &sync::notebook_local_io());
        if (!replica)
            return sync::string(std::move(replica).error());
        auto report = replica->sync(*api);
        if (!report)
            return sync::string(std::move(report).error());
        return std::move(report).value();
    };
    return factory;
}

std::variant<fs::path, std::string> transfer(const fs::path& config_folder, const Account& account,
    const RemoteNotebook& notebook, const std::optional<fs::path>& download_location,
    const std::optional<fs::path>& target, const ReplicaFactory& replicas)
{
    const fs::path file = config_folder / SyncConfig::FILE_NAME;
    auto loaded = SyncConfig::load(file);
    if (!loaded)
        return sync::string(loaded.error());
    SyncConfig config = std::move(loaded).value();

    // A folder bound before (an earlier, interrupted attempt) is used again.
    std::optional<fs::path> folder;
    // The match is on account and notebook, not on the path, so the same notebook under another
    // account does not count.
    auto bound = std::find_if(config.bindings.begin(), config.bindings.end(), [&](const Binding& binding) {
        return binding.user == account.user_id && binding.remote == notebook.id;
    });
    // When the bound folder is gone or is now a file or a link, the choice falls through to the
    // target or the download location.
    if (bound != config.bindings.end() && plain_directory(bound->root)) {
        if (target && *target != bound->root)
            return std::string(locale::tr("Ten zeszyt ma już inny folder."));
        folder = bound->root;
    }
    if (!folder) {
        if (target) {
            folder = *target;
        } else if (download_location) {
            auto made = sync::download::allocate_download(*download_location, notebook.name, config.bindings,
                config_folder, account.user_id, notebook.id);
            if (!made)
                return sync::string(std::move(made).error());
            folder = std::move(made).value();
        } else {
            return std::string(locale::tr("Wybierz folder"));
        }
    }
    // Checked for a reused folder as well. With Other bound to u2 and n9, a request by u1 for n2
    // into Other stops here, before anything is saved.
    const bool taken = std::any_of(config.bindings.begin(), config.bindings.end(), [&](const Binding& binding) {
        return binding.root == *folder && (binding.remote != notebook.id || binding.user != account.user_id);
    });
    if (taken)
        return std::string(locale::tr("Ten folder należy do innego zeszytu."));

    // Saved before the first run, so that a failed run keeps its folder.
    std::erase_if(config.bindings, [&](const Binding& binding) {
        return binding.user == account.user_id && binding.remote == notebook.id;
    });
    // The erase above keeps one binding per account and notebook. It also invalidates bound, which
    // is why folder holds its own copy of the path.
    config.bindings.push_back(Binding { *folder, account.user_id, notebook.id, notebook.role });
    if (auto saved = config.save(file); !saved)
        return sync::string(saved.error());

    const fs::path state = sync::journal_path(config_folder, account.user_id, notebook.id, *folder);
    Synced synced = replicas.open_and_sync(*folder, state, account, notebook);
    if (auto* text = std::get_if<std::string>(&synced))
        return std::move(*text);
    const auto& report = std::get<tavrik_sync::replica::SyncReport>(synced);
    // Leftover changes count as a failure for the caller, but the binding is already on disk, so
    // the next call finds the same folder.
    if (report.pending != 0)
        return std::string(locale::tr("Pozostały zmiany do synchronizacji. Spróbuj ponownie."));
    if (report.role != notebook.role) {
        // A notebook shared read-only stays read-only in the workspace.
        for (Binding& binding : config.bindings)
            if (binding.root == *folder)
                binding.role = report.role;
        if (auto saved = config.save(file); !saved)
            return sync::string(saved.error());
    }
    return *folder;
}

} // namespace tavrik_desktop::workspace::onboarding::restore
