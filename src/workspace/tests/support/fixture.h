// Test fixtures of the workspace: real temporary notebooks and configuration
// folders, fake ports that record what the workspace asks of its window and
// of the other subsystems, and a scheduler whose timers the test fires.
#pragma once

#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QObject>
#include <QtCore/QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrik_desktop::workspace::testing {

// Everything the fake ports saw and what they answer.
struct Fakes {
    // Answers.
    double viewport_width = 1280.0;
    QString system_locale = QStringLiteral("en_US");
    QDate today = QDate(2026, 3, 14);
    // Noon UTC of `today`'s default, Unix seconds.
    std::int64_t now = 1773489600;
    // None: the system's zone.
    std::optional<tavrik_common::local_time::Zone> zone;
    std::optional<std::filesystem::path> preferences_path;
    std::optional<DesktopState> desktop_state;
    std::optional<SyncConfig> sync_config;
    // Builds the wizard the start port answers; none: no wizard.
    std::function<WizardSlot(QPointer<Workspace>)> wizard;
    QSize window_size = QSize(1200, 800);
    std::optional<std::filesystem::path> documents;
    // The monotonic clock, moved by hand.
    ManualClock clock;
    std::optional<std::string> save_error;
    // Whether the note or task page holds text of its own.
    bool page_holds_text = false;
    // What the user answers when asked about a text that cannot be saved,
    // and where a copy goes (none: the file dialog is cancelled).
    UnsavedChoice unsaved_choice = UnsavedChoice::KeepEditing;
    std::optional<std::filesystem::path> copy_path;

    // Records.
    int focus_calls = 0;
    std::vector<QString> titles;
    std::vector<QSize> resizes;
    int close_calls = 0;
    int theme_applications = 0;
    int modal_raises = 0;
    int desktop_loads = 0;
    std::vector<DesktopState> saved_states;
    std::vector<std::filesystem::path> queued_syncs;
    // The configuration folder of each of queued_syncs.
    std::vector<std::filesystem::path> queued_sync_settings;
    int profile_syncs = 0;
    std::optional<std::filesystem::path> last_profile_sync;
    std::vector<std::optional<std::string>> sync_dialogs;
    int reminders_started = 0;
    int conflicts_opened = 0;
    // The errors the unsaved-text question was asked with.
    std::vector<std::string> unsaved_questions;
    int activations = 0;
    std::vector<TaskChange> published_changes;
    // Actions deferred to after the current update, oldest first.
    std::vector<std::function<void()>> deferred;
    std::vector<bool> wizard_fresh;

    struct Timer {
        std::chrono::milliseconds delay;
        std::function<void()> action;
        bool cancelled = false;
        bool ran = false;
    };
    std::vector<std::shared_ptr<Timer>> timers;

    // The timers neither cancelled nor run.
    std::vector<std::shared_ptr<Timer>> pending() const;
    // Runs every pending timer once, in the order they were started.
    void run_timers();
    // Runs the oldest deferred action; false when there is none.
    bool run_deferred();
};

// A saved document tab of workspace.json.
inline SavedTab saved(const char* path)
{
    return SavedTab::document(NotebookPath::make(std::filesystem::path(path)).value());
}

// The text of a board with one 100 × 50 card per (id, x).
std::string board_text(const std::vector<std::pair<std::string, float>>& cards);

// Sets a canvas's editor text as the board does (the plain editor takes
// notes only).
void set_canvas_text(Workspace& w, std::string text);

// Ports that answer from and record into `fakes`.
WorkspacePorts fake_ports(const std::shared_ptr<Fakes>& fakes);

// The background jobs a port was handed (a listing, a walk), kept until the
// test runs them; `->` reaches the queue, oldest first.
class HeldJobs {
public:
    // The port that keeps each job it is handed.
    std::function<void(BackgroundJob job)> port() const;
    // Runs the oldest job; its answer is delivered when the caller calls it.
    std::function<void()> run_oldest();
    std::vector<BackgroundJob>* operator->() const { return m_jobs.get(); }

private:
    std::shared_ptr<std::vector<BackgroundJob>> m_jobs = std::make_shared<std::vector<BackgroundJob>>();
};

// A temporary folder holding notebooks and a configuration folder.
class Scratch {
public:
    Scratch();
    const std::filesystem::path& root() const { return m_root; }
    // "config/preferences.json" below the scratch folder (not created).
    std::filesystem::path preferences() const { return m_root / "config" / "preferences.json"; }
    // Makes a notebook folder `name` with the given files (relative path →
    // content) and returns its canonical path.
    std::filesystem::path notebook(const std::string& name, const std::map<std::string, std::string>& files);
    static void write(const std::filesystem::path& path, const std::string& content);
    static std::string read(const std::filesystem::path& path);

private:
    QTemporaryDir m_dir;
    std::filesystem::path m_root;
};

// The notes and task files of a notebook, by path, each path and text
// passed through `name` when given: what a task write leaves. The rest of
// the hidden folder (history versions, named by the clock) is left out.
std::map<std::string, std::string> notebook_files(
    const std::filesystem::path& root, const std::function<std::string(const std::string&)>& name = {});

// A main window's workspace on `path` (or without one).
std::unique_ptr<Workspace> main_window(const std::shared_ptr<Fakes>& fakes,
    std::optional<std::filesystem::path> path = std::nullopt, bool no_state_files = false);

NotebookPath rel(const char* text);
Selection document(const char* text);

// Test classes register themselves; main runs them all.
void register_test(std::function<std::unique_ptr<QObject>()> factory);
int run_registered_tests(int argc, char** argv);

template<typename T>
struct Registration {
    Registration() { register_test([] { return std::make_unique<T>(); }); }
};

} // namespace tavrik_desktop::workspace::testing
