// What the wizard asks of the sync client, as three small ports: the sign-in
// and its saved session, the server calls for one account, and the restore
// of one notebook. The real forms wrap the sync client; tests give fakes.
// Every failure is the user's sentence already (sync::string).
#pragma once

#include "tavrik_desktop/workspace/sync/sign_in.h"
#include "tavrik_sync/api.h"
#include "tavrik_sync/profile.h"

#include <QtCore/QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavrik_desktop::workspace::onboarding {

using tavrik_desktop::workspace::sync::account::Challenge;
using tavrik_desktop::workspace::sync::account::SignInProvider;
using tavrik_desktop::workspace::sync::account::SignInWindow;
using tavrik_sync::api::Account;
using tavrik_sync::api::RemoteNotebook;

// A value, or the text of its failure.
template<typename T>
using Outcome = std::variant<T, std::string>;

// The sign-in operations; all but browser_sign_in block and run off the UI
// thread.
struct AccountService {
    std::function<Outcome<Challenge>(const std::string& email)> request_challenge;
    std::function<Outcome<Account>(const std::string& challenge_id, const std::string& code)> sign_in;
    // Starts a browser sign-in on the UI thread; deleting the task cancels
    // it and `done` is then never called.
    std::function<std::unique_ptr<QObject>(SignInProvider, SignInWindow, std::function<void(Outcome<Account>)> done)>
        browser_sign_in;
    std::function<Outcome<Account>(const Account&)> save_account;
    // The saved sign-in for the default server; nothing when there is none.
    std::function<Outcome<std::optional<Account>>()> load_account;
};

// The server calls for one account; blocking, off the UI thread.
struct SyncApi {
    std::function<Outcome<tavrik_sync::profile::AccountProfile>(const Account&)> profile;
    std::function<Outcome<std::vector<RemoteNotebook>>(const Account&)> notebooks;
    std::function<Outcome<tavrik_sync::profile::ProfileUpdate>(
        const Account&, const std::string& base_revision, const tavrik_sync::profile::ProfileChanges&)>
        update_profile;
    std::function<Outcome<RemoteNotebook>(const Account&, const std::string& id, const std::string& name)>
        create_notebook_with_id;
};

// Binds one server notebook to a local folder and synchronises it: the
// configuration folder, the account, the notebook, the download location
// and the upload target; the local folder. Blocking, off the UI thread.
using Transfer = std::function<Outcome<std::filesystem::path>(const std::filesystem::path& config_folder,
    const Account&, const RemoteNotebook&, const std::optional<std::filesystem::path>& download_location,
    const std::optional<std::filesystem::path>& target)>;

struct Services {
    AccountService account;
    SyncApi api;
    Transfer transfer;
};

// Over the sync client and the default server.
Services real_services();

} // namespace tavrik_desktop::workspace::onboarding
