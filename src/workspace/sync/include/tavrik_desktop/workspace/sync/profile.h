// The display name, accent and avatar kept in step with the account's
// profile on the sync server: local edits wait in "pending_profiles" per
// account until a run of the profile job has sent them, and the server's
// profile is merged back field by field without undoing edits made while
// the run was under way. One job per preferences file; the outcome of the
// latest run is the process-wide Status.
#pragma once

#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_sync/api.h"

#include <QtCore/QObject>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavrik_desktop::workspace::sync::profile {

using preferences::Preferences;
using tavrik_sync::api::Account;
using tavrik_sync::profile::AccountProfile;
template<typename T>
using Result = tavrik_sync::Result<T>;

// The account's server address, one line feed, its user id.
std::string key(const Account& account);
std::string key(std::string_view server, std::string_view user_id);
// The word the preferences file and the server use ("teal", "coffee").
std::string_view token(preferences::Accent accent);
std::string_view token(::tavrik_desktop::profile::Avatar avatar);

// Before the settings save `edited` (opened as `start`, the file now holding
// `disk`): fields the user left alone and the profile bookkeeping come from
// disk, and the user's profile changes, checked as the server would, are
// recorded as pending under the signed-in account (else the account the
// file's profile came from; with neither, they stay local). The account's
// key is read without unprotecting the token. Errors are user sentences;
// `edited` must then not be saved.
tavrik_common::VoidResult prepare_save(Preferences& edited, const Preferences& start, const Preferences& disk);

// Starts the profile job of the preferences file, or asks the running one
// for one more run. UI thread.
void queue(const std::filesystem::path& preferences_path);

// A run's network part: the server profile after the pending changes of the
// account (and, for a profile never written, the local one) were sent on its
// current revision, retried once on a conflict. Blocking.
Result<AccountProfile> exchange(Account account, const Preferences& preferences);

// Merges the server's profile into `current`: a field whose pending value is
// what `sent` held takes the server's value and loses its pending entry;
// one edited during the run keeps its local and pending value. Marks the
// profile as this account's.
void apply(Preferences& current, const std::string& key, const Preferences& sent, AccountProfile profile);

// The latest run's error for this account, if the latest run was its.
std::optional<std::string> error(const Account& account);

// The outcome of the latest published run.
struct Status {
    std::filesystem::path path;
    std::string key;
    std::optional<std::string> error;
    friend bool operator==(const Status&, const Status&) = default;
};

// What a run's background step hands to its completion: nothing when nobody
// was signed in; else the account and the failure or the preferences sent
// with the server's answer.
struct Exchanged {
    Preferences sent;
    AccountProfile profile;
};
struct Outcome {
    std::optional<Account> account;
    // The session file's bytes as read just before the account.
    std::string session;
    std::variant<std::string, Exchanged> result;
};

// The background step of one run: the sign-in, the preferences, exchange.
Outcome run(const std::filesystem::path& preferences_path);
// The completion step on the UI thread: checks the session is still the
// run's, merges the answer into the file read afresh (written only when
// changed), publishes the Status; true when the job must run again now.
bool complete(Outcome outcome, const std::filesystem::path& preferences_path);

// The process-wide profile globals, UI thread only.
class Globals final : public QObject {
    Q_OBJECT
public:
    static Globals& instance();

    const std::optional<Status>& status() const { return m_status; }
    void publish(Status status);

    // Running jobs: preferences path → run again when done.
    std::map<std::filesystem::path, bool>& jobs() { return m_jobs; }

signals:
    void status_changed();

private:
    using QObject::QObject;
    std::optional<Status> m_status;
    std::map<std::filesystem::path, bool> m_jobs;
};

} // namespace tavrik_desktop::workspace::sync::profile
