/*
 * Runs notebook syncs in the background, with one job per notebook root, and tells the windows how
 * they ended. queue_sync starts a job or marks the present one for another turn; the job then
 * loops through wait, prepare and finish until neither a request nor a retry is left. The sync
 * itself works in the background and hands back a SyncRun. publish_sync turns that into a saved
 * role, an entry in the shared error table and the change signals.
 */
#include "tavrik_desktop/workspace/sync/auto_sync.h"

#include "application_global.h"

#include "tavrik_common/unicode.h"
#include "tavrik_desktop/workspace/desktop_state/paths.h"
#include "tavrik_desktop/workspace/sync/account.h"
#include "tavrik_desktop/workspace/sync/error_text.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/sync/ports.h"
#include "tavrik_sync/api.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>

#include <algorithm>
#include <system_error>

namespace tavrik_desktop::workspace::sync {

using namespace std::chrono_literals;
using tavrik_sync::replica::SyncReport;
using tavrik_sync::api::Account;
using tavrik_sync::api::Api;

namespace {

constexpr std::string_view NOT_A_DIRECTORY = "The synchronized notebook is no longer a directory";
constexpr std::string_view ACCESS_REMOVED = "Access to this notebook was removed";
constexpr std::string_view ROLE_NOT_SAVED = "Tavrik sync permissions: ";

// One job's own state, shared by the steps of its loop.
struct Job {
    std::filesystem::path settings;
    std::filesystem::path root;
    // Failures in a row. finish sets it back to zero after a success or when there was nothing to
    // run.
    std::uint32_t failures = 0;
    // The one second before the first run lets requests that come close together share it. Later
    // values come from retry_delay.
    std::chrono::milliseconds delay = 1s;
    // Cleared when the job's entry is dropped.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // The globals the job belongs to: once they are gone the application has
    // shut down.
    QPointer<AutoSync> globals;

    // prepare and finish ask this before they touch globals, since timers and background work can
    // come back after the job or the application has ended.
    bool ended() const { return !*alive || !globals || !QCoreApplication::instance(); }
};

void wait(const std::shared_ptr<Job>& job);

void finish(const std::shared_ptr<Job>& job, std::optional<SyncRun> run)
{
    if (job->ended())
        return;
    // A string in the result is an error text. No run at all, as when the sign-in or the binding
    // is gone, counts as no failure and publishes nothing.
    if (run && std::holds_alternative<std::string>(run->result))
        ++job->failures;
    else
        job->failures = 0;
    if (run)
        publish_sync(job->settings, run->binding, std::move(run->result), run->changed);
    // Publishing tells the windows, which may have ended the job.
    if (job->ended())
        return;
    auto& jobs = job->globals->jobs;
    auto entry = jobs.find(job->root);
    // Read after publishing, so a request queued by a listener during the publish still counts.
    const bool rerun = entry != jobs.end() && entry->second.rerun;
    // The job goes on if a rerun was requested or if this was the first, second or third failure
    // in a row. A fourth failure ends it, unless a request came in meanwhile.
    if (!rerun && (job->failures < 1 || job->failures > 3)) {
        // Dropping the entry lets the next queue_sync start a new job with a failure count of
        // zero.
        if (entry != jobs.end())
            jobs.erase(entry);
        job->globals->notify();
        return;
    }
    job->delay = retry_delay(job->failures);
    wait(job);
}

void prepare(const std::shared_ptr<Job>& job)
{
    if (job->ended())
        return;
    // Requests that came during the wait are served by the run that starts.
    if (auto entry = job->globals->jobs.find(job->root); entry != job->globals->jobs.end())
        entry->second.rerun = false;
    // The shared pointer keeps settings and root alive for the whole run, even if the job's entry
    // is dropped meanwhile; finish then sees that the job ended and discards the result. A request
    // that arrives during the run sets the flag again, and finish picks it up.
    sync_ports()->run_in_background([job]() -> std::function<void()> {
        auto run = std::make_shared<std::optional<SyncRun>>(run_sync(job->settings, job->root));
        return [job, run] { finish(job, std::move(*run)); };
    });
}

void wait(const std::shared_ptr<Job>& job)
{
    sync_ports()->clock->single_shot(job->delay, job->globals.data(), [job] { prepare(job); });
}

} // namespace

// Equal paths give false both ways, so a map with this order treats them as one key.
bool RootLess::operator()(const std::filesystem::path& a, const std::filesystem::path& b) const
{
    return desktop_state::compare_paths(a, b) < 0;
}

AutoSync& AutoSync::instance()
{
    static QPointer<AutoSync> global;
    return detail::application_global(global);
}

SyncFinished& SyncFinished::instance()
{
    static QPointer<SyncFinished> global;
    return detail::application_global(global);
}

void SyncFinished::publish(std::filesystem::path settings_folder, std::optional<SyncConfig> bindings,
    std::optional<std::filesystem::path> changed_root)
{
    // All three values are stored before the signal, so listeners read them from this object. The
    // next publish overwrites them.
    settings = std::move(settings_folder);
    config = std::move(bindings);
    root = std::move(changed_root);
    emit changed();
}

// Doubles from 15 seconds: one failure gives 15, two give 30, three or more give 60. The cap also
// keeps the shift small for large counts.
std::chrono::milliseconds retry_delay(std::uint32_t failures)
{
    if (failures == 0)
        return 1s;
    return 15s * (1 << (std::min<std::uint32_t>(failures, 3) - 1));
}

void queue_sync(std::filesystem::path settings, std::filesystem::path root)
{
    AutoSync& globals = AutoSync::instance();
    // A root that has a job gets no second one. The request only sets the flag, and the job keeps
    // the settings it was started with.
    if (auto entry = globals.jobs.find(root); entry != globals.jobs.end()) {
        entry->second.rerun = true;
        return;
    }
    auto job = std::make_shared<Job>();
    job->settings = std::move(settings);
    // Copied, because root itself is moved into the table as the key further down.
    job->root = root;
    job->globals = &globals;
    globals.jobs.emplace(std::move(root), AutoSyncJob { AutoSyncTask(job->alive), false });
    globals.notify();
    wait(job);
}

// Returning nothing means there is nothing to do: the config does not load, nobody is signed in,
// or this user has no binding for the root. Such a case is neither published nor retried, while a
// SyncRun holding a text is both.
std::optional<SyncRun> run_sync(const std::filesystem::path& settings, const std::filesystem::path& root)
{
    auto config = SyncConfig::load(settings / SyncConfig::FILE_NAME);
    if (!config)
        return std::nullopt;
    auto signed_in = account::load_account();
    if (!signed_in || !*signed_in)
        return std::nullopt;
    const Account& account = **signed_in;
    // The user must match as well as the folder, so a folder bound under another account is not
    // synchronized with this one's token.
    auto binding = std::find_if(config->bindings.begin(), config->bindings.end(), [&](const Binding& candidate) {
        return desktop_state::same_path(candidate.root, root) && candidate.user == account.user_id;
    });
    if (binding == config->bindings.end())
        return std::nullopt;
    std::error_code error;
    if (!std::filesystem::is_directory(root, error))
        return SyncRun { *binding, string(NOT_A_DIRECTORY), false };
    auto ports = sync_ports();
    Synchronized outcome = ports->synchronize(settings, account, *binding);
    return SyncRun { *binding, std::move(outcome.result), outcome.changed };
}

Synchronized synchronize(const std::filesystem::path& settings, Account account, const Binding& binding)
{
    auto api = Api::create(std::move(account));
    if (!api)
        return { string(std::move(api).error()), false };
    auto listed = api->notebooks();
    if (!listed)
        return { string(std::move(listed).error()), false };
    // The list is fetched on every run, so the replica opens with the role the server gives now,
    // not the one stored in the binding.
    auto notebook = std::find_if(listed->begin(), listed->end(),
        [&](const tavrik_sync::api::RemoteNotebook& candidate) { return candidate.id == binding.remote; });
    if (notebook == listed->end())
        return { string(ACCESS_REMOVED), false };
    const auto state = journal_path(settings, binding.user, binding.remote, binding.root);
    auto replica = tavrik_sync::replica::Replica::open_with_local_io(binding.root, state, *api, binding.remote,
        notebook->role, &notebook_local_io());
    if (!replica)
        return { string(std::move(replica).error()), false };
    auto report = replica->sync(*api);
    // Taken before the report is checked, so a sync that fails after changing something still
    // tells the caller about the change.
    const bool changed = replica->changed;
    if (!report)
        return { string(std::move(report).error()), changed };
    return { std::move(report).value(), changed };
}

std::filesystem::path journal_path(const std::filesystem::path& settings, std::string_view user,
    std::string_view remote, const std::filesystem::path& root)
{
    // The zero bytes keep the parts apart: without them user "ab" with remote "c" would give the
    // same key as user "a" with remote "bc". A change to this key's make-up would leave existing
    // replica states unfound.
    std::string key;
    key.append(user).append(1, '\0').append(remote).append(1, '\0');
    key.append(tavrik_common::unicode::lossy_utf8(root.native()));
    return settings / "replicas" / (tavrik_sync::hash(key) + ".json");
}

void publish_sync(const std::filesystem::path& settings, const Binding& binding, SyncResult result, bool changed)
{
    std::optional<SyncConfig> published;
    if (const auto* report = std::get_if<SyncReport>(&result)) {
        const auto path = settings / SyncConfig::FILE_NAME;
        // Loaded afresh, because the config may have changed while the sync ran. Only the role of
        // the matching entry is updated, and an entry removed meanwhile is not put back.
        if (auto config = SyncConfig::load(path)) {
            auto entry = std::find_if(config->bindings.begin(), config->bindings.end(), [&](const Binding& candidate) {
                return desktop_state::same_path(candidate.root, binding.root) && candidate.user == binding.user
                    && candidate.remote == binding.remote;
            });
            if (entry != config->bindings.end()) {
                if (entry->role != report->role) {
                    entry->role = report->role;
                    if (auto saved = config->save(path); !saved)
                        sync_ports()->standard_error(std::string(ROLE_NOT_SAVED) + saved.error().message);
                    // A new role can change what writable() answers, so it is announced as a
                    // change even if the sync itself changed nothing.
                    changed = true;
                }
                published = std::move(config).value();
            }
        }
    }
    // The error table is brought up to date before either notification, so listeners see the new
    // state. A success removes the entry, which leaves at most the latest failure for each root.
    AutoSync& globals = AutoSync::instance();
    if (auto* text = std::get_if<std::string>(&result))
        globals.errors.insert_or_assign(binding.root, std::move(*text));
    else
        globals.errors.erase(binding.root);
    globals.notify();
    SyncFinished::instance().publish(settings, std::move(published),
        changed ? std::optional<std::filesystem::path>(binding.root) : std::nullopt);
}

} // namespace tavrik_desktop::workspace::sync

#include "tavrik_desktop/workspace/sync/moc_auto_sync.cpp"
