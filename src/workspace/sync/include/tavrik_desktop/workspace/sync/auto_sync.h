// The automatic synchronisation of bound notebooks: one job per notebook root
// in the whole process waits a second, runs the exchange off the UI thread,
// publishes the outcome on it, runs once more when it was asked again
// meanwhile and retries a failed run after 15, 30 and 60 seconds before it
// gives up. The outcome of every run reaches the windows through
// SyncFinished.
#pragma once

#include "tavrik_desktop/workspace/sync/config.h"
#include "tavrik_sync/replica.h"

#include <QtCore/QObject>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tavrik_sync::api {
struct Account;
}

namespace tavrik_desktop::workspace::sync {

// A run's result: the client's report or the user's sentence for its
// failure.
using SyncResult = std::variant<tavrik_sync::replica::SyncReport, std::string>;

struct Synchronized {
    SyncResult result;
    // The run wrote, created or removed something in the notebook folder;
    // also after a failure that came later.
    bool changed = false;
};

// A run that took place: the binding it used and its result.
struct SyncRun {
    Binding binding;
    SyncResult result;
    bool changed = false;
};

// The handle of one job: dropping it (or erasing it from AutoSync::jobs)
// ends the job; a run under way finishes with its outcome dropped.
class AutoSyncTask {
public:
    AutoSyncTask() = default;
    explicit AutoSyncTask(std::shared_ptr<bool> alive) : m_alive(std::move(alive)) {}
    AutoSyncTask(AutoSyncTask&&) noexcept = default;
    AutoSyncTask& operator=(AutoSyncTask&& other) noexcept
    {
        if (this != &other) {
            cancel();
            m_alive = std::move(other.m_alive);
        }
        return *this;
    }
    ~AutoSyncTask() { cancel(); }

private:
    void cancel()
    {
        if (m_alive)
            *m_alive = false;
        m_alive.reset();
    }
    std::shared_ptr<bool> m_alive;
};

struct AutoSyncJob {
    AutoSyncTask task;
    // Asked again while the job exists.
    bool rerun = false;
};

// Notebook roots compare by path equality (desktop_state::same_path).
struct RootLess {
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const;
};
using RootMap = std::map<std::filesystem::path, AutoSyncJob, RootLess>;
using RootErrors = std::map<std::filesystem::path, std::string, RootLess>;

// The process-wide jobs and the last failure of each root. A child of the
// application object, so the jobs end with it. UI thread only.
class AutoSync final : public QObject {
    Q_OBJECT
public:
    static AutoSync& instance();

    RootMap jobs;
    // The sentence of the last failed automatic run of a root; gone once one
    // succeeds. Kept in memory only.
    RootErrors errors;

    void notify() { emit changed(); }

signals:
    void changed();

private:
    using QObject::QObject;
};

// The last publication of a run (or of the sync dialog's new bindings); each
// one replaces it whole and notifies once. UI thread only.
class SyncFinished final : public QObject {
    Q_OBJECT
public:
    static SyncFinished& instance();

    std::filesystem::path settings;
    // The bindings as they now stand, when the publisher has them.
    std::optional<SyncConfig> config;
    // The notebook whose files or role changed.
    std::optional<std::filesystem::path> root;

    void publish(std::filesystem::path settings, std::optional<SyncConfig> config,
        std::optional<std::filesystem::path> root);

signals:
    void changed();

private:
    using QObject::QObject;
};

// Asks for an automatic run of `root` with the bindings of `settings`
// ("sync.json" there): starts its job, or marks the existing one to run
// once more. UI thread.
void queue_sync(std::filesystem::path settings, std::filesystem::path root);

// The wait before a job's next run after `failures` consecutive failures.
std::chrono::milliseconds retry_delay(std::uint32_t failures);

// The background part of a run: "sync.json", the sign-in, the binding of
// `root` for the signed-in user and its folder, then the ports'
// synchronize. Nothing when there is nothing to run. Blocking.
std::optional<SyncRun> run_sync(const std::filesystem::path& settings, const std::filesystem::path& root);

// One exchange of a bound notebook with the server: the client, the
// notebook still listed for the account, the replica opened on its state
// with the role the server reports and the notebook I/O lock, one run.
// Blocking: background threads only.
Synchronized synchronize(const std::filesystem::path& settings, tavrik_sync::api::Account account,
    const Binding& binding);

// Where the replica state of a binding lives: settings/"replicas"/ the
// SHA-256 of user, NUL, remote, NUL, root (as UTF-8, U+FFFD for what is
// not) + ".json". Touches nothing.
std::filesystem::path journal_path(const std::filesystem::path& settings, std::string_view user,
    std::string_view remote, const std::filesystem::path& root);

// Publishes a run on the UI thread: stores a role the server changed into
// "sync.json", records or clears the root's error and sets SyncFinished
// (with the root when the run changed the folder or the role).
void publish_sync(const std::filesystem::path& settings, const Binding& binding, SyncResult result, bool changed);

} // namespace tavrik_desktop::workspace::sync
