/*
 * Keeps the name, accent and avatar in the preferences in step with the account's profile on the
 * server. prepare_save records edits as pending changes per account; queue starts a background job
 * for a preferences file, where run calls exchange to send them and fetch the server's profile.
 * complete then merges the answer through apply, saves, publishes a status and tells start_job
 * whether to go round again. Globals holds the last status and the table of running jobs.
 */
#include "tavrik_desktop/workspace/sync/profile.h"

#include "application_global.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/sync/account.h"
#include "tavrik_desktop/workspace/sync/error_text.h"
#include "tavrik_desktop/workspace/sync/ports.h"

#include <QtCore/QCoreApplication>

#include <algorithm>

namespace tavrik_desktop::workspace::sync::profile {

using tavrik_sync::Error;
using tavrik_sync::api::Api;
using tavrik_sync::profile::ProfileChanges;
namespace avatars = ::tavrik_desktop::profile;

namespace {

constexpr std::string_view CONFLICT_TWICE = "Profil zmienił się na innym urządzeniu. Spróbuj ponownie.";

tavrik_common::Error user_error(std::string text)
{
    return tavrik_common::make_error(tavrik_common::ErrorKind::InvalidInput, std::move(text));
}

// Tests presence, not content: a name set to the empty string is still a change, namely the
// removal of the name.
bool empty(const ProfileChanges& changes) { return !changes.name && !changes.accent && !changes.avatar; }

// A change the server's profile already holds needs no request.
void drop_equal(std::optional<std::string>& change, const std::string& server)
{
    if (change && *change == server)
        change.reset();
}

// run does the slow part in the background and complete handles its outcome in the returned
// answer. The outcome sits behind a shared pointer because std::function needs a copyable
// callable, and copies then share one outcome.
void start_job(const std::filesystem::path& preferences_path)
{
    sync_ports()->run_in_background([preferences_path]() -> std::function<void()> {
        auto outcome = std::make_shared<Outcome>(run(preferences_path));
        return [preferences_path, outcome] {
            if (complete(std::move(*outcome), preferences_path))
                start_job(preferences_path);
        };
    });
}

} // namespace

std::string key(std::string_view server, std::string_view user_id)
{
    std::string out;
    out.reserve(server.size() + 1 + user_id.size());
    // The newline keeps the two parts apart: "ab" with "c" and "a" with "bc" would otherwise both
    // give "abc".
    out.append(server).append(1, '\n').append(user_id);
    return out;
}

std::string key(const Account& account) { return key(account.server, account.user_id); }

std::string_view token(preferences::Accent accent) { return preferences::word(accent); }

std::string_view token(avatars::Avatar avatar) { return avatars::word(avatar); }

// Three-way merge before the settings are saved. A field that differs between start and edited is
// the user's change and wins; the other fields take the value on disk, which a finished run may
// have updated meanwhile. The changes are then also recorded as pending for the account. On an
// error the caller gets a text to show, and edited is already partly merged.
tavrik_common::VoidResult prepare_save(Preferences& edited, const Preferences& start, const Preferences& disk)
{
    ProfileChanges changes;
    if (edited.profile_name != start.profile_name)
        changes.name = edited.profile_name.value_or(std::string());
    if (edited.avatar != start.avatar)
        changes.avatar = std::string(token(edited.avatar));
    if (edited.accent != start.accent)
        changes.accent = std::string(token(edited.accent));

    // A run that finished while the settings were open is not undone.
    edited.profile_account = disk.profile_account;
    edited.pending_profiles = disk.pending_profiles;
    if (!changes.name)
        edited.profile_name = disk.profile_name;
    if (!changes.avatar)
        edited.avatar = disk.avatar;
    if (!changes.accent)
        edited.accent = disk.accent;
    if (empty(changes))
        return {};

    if (auto valid = changes.validate(); !valid)
        return user_error(sync::string(valid.error()));

    std::optional<std::string> account;
    auto signed_in = account::load_account_key();
    if (!signed_in)
        return user_error(std::move(signed_in).error().message);
    // The signed-in account gets the changes; when signed out, the account these preferences last
    // followed does, so edits made offline are sent after the next sign-in to it. With neither,
    // the edits stay local.
    if (*signed_in)
        account = key((*signed_in)->server, (*signed_in)->user_id);
    else if (disk.profile_account)
        account = disk.profile_account;
    if (!account)
        return {};

    // Overlays field by field, so an earlier unsent change survives: a pending name stays when
    // only the accent is edited now.
    ProfileChanges& entry = edited.pending_profiles[*account];
    if (changes.name)
        entry.name = changes.name;
    if (changes.accent)
        entry.accent = changes.accent;
    if (changes.avatar)
        entry.avatar = changes.avatar;
    return {};
}

// Fetches the server's profile, sends what differs and returns the profile as the server then
// holds it. It only reads the preferences; apply does the merging later. Without differences no
// update is sent.
Result<AccountProfile> exchange(Account account, const Preferences& preferences)
{
    const std::string account_key = key(account);
    Api api = TAVRIK_TRY(in_words(Api::create(std::move(account))));
    AccountProfile server = TAVRIK_TRY(in_words(api.profile()));

    ProfileChanges changes;
    if (auto pending = preferences.pending_profiles.find(account_key); pending != preferences.pending_profiles.end())
        changes = pending->second;

    // A profile never written on the server starts from this installation's,
    // unless these preferences already follow an account's profile.
    const bool only_this_account = std::all_of(preferences.pending_profiles.begin(),
        preferences.pending_profiles.end(), [&](const auto& entry) { return entry.first == account_key; });
    // Pending changes for another account also block this start, since the local values may then
    // be meant for that account. With pending entries for A and B, signing in to A sends only A's
    // own changes. Values at their defaults, Initials and Pink, are not sent.
    if (!preferences.profile_account && only_this_account && server.revision == "0") {
        if (!changes.name && preferences.profile_name)
            changes.name = preferences.profile_name;
        if (!changes.avatar && preferences.avatar != avatars::Avatar::Initials)
            changes.avatar = std::string(token(preferences.avatar));
        if (!changes.accent && preferences.accent != preferences::Accent::Pink)
            changes.accent = std::string(token(preferences.accent));
    }

    drop_equal(changes.name, server.name);
    drop_equal(changes.accent, server.accent);
    drop_equal(changes.avatar, server.avatar);
    if (empty(changes))
        return server;

    // The revision tells the server which state the changes build on; if it has moved on, the
    // reply is a conflict carrying the current profile instead.
    auto first = TAVRIK_TRY(in_words(api.update_profile(server.revision, changes)));
    if (!first.conflict)
        return std::move(first.profile);
    // Another device wrote meanwhile: once more on the revision it made.
    auto second = TAVRIK_TRY(in_words(api.update_profile(first.profile.revision, changes)));
    if (second.conflict)
        return Error(locale::tr(CONFLICT_TWICE));
    return std::move(second.profile);
}

// Merges a server answer into freshly loaded preferences, where sent is the snapshot the run
// worked from. A field is taken over only if its pending change is still the one that was sent. If
// "Ada" was sent and the user has since typed "Eva", the name stays "Eva" and pending for the next
// run, while accent and avatar are still updated.
void apply(Preferences& current, const std::string& account_key, const Preferences& sent, AccountProfile profile)
{
    // operator[] may add an empty entry here; the erase below removes it again if nothing is
    // pending.
    ProfileChanges& pending = current.pending_profiles[account_key];
    ProfileChanges was_sent;
    if (auto it = sent.pending_profiles.find(account_key); it != sent.pending_profiles.end())
        was_sent = it->second;

    if (pending.name == was_sent.name) {
        current.profile_name = std::move(profile.name);
        pending.name.reset();
    }
    if (pending.avatar == was_sent.avatar) {
        auto avatar = avatars::from_word(profile.avatar);
        // A word this program does not know falls back to the default instead of failing the whole
        // merge.
        current.avatar = avatar ? *avatar : avatars::Avatar::Initials;
        pending.avatar.reset();
    }
    if (pending.accent == was_sent.accent) {
        auto accent = preferences::from_json<preferences::Accent>(tavrik_common::Json(profile.accent));
        current.accent = accent ? *accent : preferences::Accent::Pink;
        pending.accent.reset();
    }
    if (empty(pending))
        current.pending_profiles.erase(account_key);
    current.profile_account = account_key;
}

// The last published failure, but only if it belongs to this account; a status left by another
// account counts as no error.
std::optional<std::string> error(const Account& account)
{
    const auto& status = Globals::instance().status();
    if (!status || status->key != key(account))
        return std::nullopt;
    return status->error;
}

Globals& Globals::instance()
{
    static QPointer<Globals> globals;
    return detail::application_global(globals);
}

void Globals::publish(Status status)
{
    m_status = std::move(status);
    emit status_changed();
}

// Allows one job per preferences file. The table's value is a "run again" flag: a request during a
// running job only sets it, and several such requests lead to a single further run. The table is
// used without a lock, so queue and complete must run on the same thread.
void queue(const std::filesystem::path& preferences_path)
{
    auto& jobs = Globals::instance().jobs();
    if (auto running = jobs.find(preferences_path); running != jobs.end()) {
        running->second = true;
        return;
    }
    jobs.emplace(preferences_path, false);
    start_job(preferences_path);
}

// The background half of a job: it reads the session, account and preferences and talks to the
// server, but writes nothing to the preferences. Its failures travel as text in the outcome.
Outcome run(const std::filesystem::path& preferences_path)
{
    // Read before the account, so that equal bytes at the completion can
    // only mean this account's session.
    auto session = account::storage::read();
    auto signed_in = account::load_account();
    // An outcome without an account makes complete skip the merge and publish no status, while
    // still settling the job table.
    if (!signed_in || !*signed_in)
        return {};
    Outcome outcome;
    outcome.account = **signed_in;
    if (session && *session)
        outcome.session = std::move(**session);
    auto preferences = Preferences::load(preferences_path);
    if (!preferences) {
        outcome.result = sync::string(std::move(preferences).error());
        return outcome;
    }
    auto profile = exchange(**signed_in, *preferences);
    if (!profile)
        outcome.result = std::move(profile).error().message;
    else
        outcome.result = Exchanged { std::move(preferences).value(), std::move(profile).value() };
    return outcome;
}

// The finishing half of a job. It returns true when another run was requested meanwhile; the table
// entry then stays, and the caller must start that run, or later queue calls would only set the
// flag.
bool complete(Outcome outcome, const std::filesystem::path& preferences_path)
{
    if (outcome.account) {
        // The answer belongs to the session that asked for it: after a
        // sign-out or another sign-in it is dropped unseen.
        // The same bytes are the same session; only a changed file needs its
        // token unprotected (which may wait for the keyring).
        auto bytes = account::storage::read();
        bool same = !outcome.session.empty() && bytes && *bytes && **bytes == outcome.session;
        if (!same) {
            auto now = account::load_account();
            same = now && *now && (*now)->token == outcome.account->token && key(**now) == key(*outcome.account);
        }
        if (same) {
            const std::string account_key = key(*outcome.account);
            std::optional<std::string> failure;
            if (auto* text = std::get_if<std::string>(&outcome.result)) {
                failure = std::move(*text);
            } else {
                auto& exchanged = std::get<Exchanged>(outcome.result);
                // Loaded again because the file may have been edited during the exchange; saving
                // the snapshot in exchanged.sent would undo that.
                auto fresh = Preferences::load(preferences_path);
                if (!fresh) {
                    failure = sync::string(std::move(fresh).error());
                } else {
                    // Compared after the merge so that an unchanged profile causes no write to the
                    // file.
                    const Preferences before = *fresh;
                    apply(*fresh, account_key, exchanged.sent, std::move(exchanged.profile));
                    if (!(*fresh == before))
                        if (auto saved = fresh->save(preferences_path); !saved)
                            failure = sync::string(std::move(saved).error());
                }
            }
            // Also published on success, where the empty failure replaces an earlier error.
            Globals::instance().publish(Status { preferences_path, account_key, std::move(failure) });
        }
    }
    auto& jobs = Globals::instance().jobs();
    auto entry = jobs.find(preferences_path);
    if (entry == jobs.end())
        return false;
    // The flag is cleared before the new run starts, so a request arriving during that run is
    // noticed again.
    if (entry->second) {
        entry->second = false;
        return true;
    }
    jobs.erase(entry);
    return false;
}

} // namespace tavrik_desktop::workspace::sync::profile

#include "tavrik_desktop/workspace/sync/moc_profile.cpp"
