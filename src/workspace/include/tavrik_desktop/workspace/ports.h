// What the workspace asks of its window, the platform and the subsystems
// built elsewhere. Every member has a default, so a window or test sets only
// what it provides; the defaults are the quiet behaviour of a window without
// that subsystem.
#pragma once

#include "tavrik_common/local_time.h"
#include "tavrik_common/result.h"
#include "tavrik_desktop/workspace/clock.h"
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/workspace/presence_client.h"
#include "tavrik_desktop/workspace/desktop_state/state_file.h"
#include "tavrik_desktop/workspace/feature_state.h"
#include "tavrik_desktop/workspace/pending_task.h"
#include "tavrik_desktop/workspace/types.h"

#include <QtCore/QDate>
#include <QtCore/QObject>
#include <QtCore/QPoint>
#include <QtCore/QPointer>
#include <QtCore/QSize>
#include <QtCore/QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QThreadPool;
class QWidget;

namespace tavrik_desktop::workspace::sync {
void queue_sync(std::filesystem::path settings, std::filesystem::path root);
namespace profile {
void queue(const std::filesystem::path& preferences_path);
}
} // namespace tavrik_desktop::workspace::sync

namespace tavrik_desktop::workspace {

class Workspace;

// Work for the background executor: runs off the UI thread and answers the
// step that then runs on the UI thread (empty: nothing to do there).
using BackgroundJob = std::function<std::function<void()>()>;

// The default of WorkspacePorts::run_in_background: QtConcurrent::run on
// the program's background pool (background/pool.h), never Qt's global one;
// the answer comes back through a queued call on the application object's
// thread, and is dropped when there is none.
void qt_background(BackgroundJob job);
// The default of WorkspacePorts::run_draft: the same on a pool of one thread
// of its own that stays up, so that the draft that follows the typing never
// queues behind the background pool's jobs (listings, walks, task commits).
void draft_background(BackgroundJob job);
// The default of WorkspacePorts::run_draft_sync: the same on another pool of
// one thread of its own, so that a draft's flush to the disk never holds back
// the next draft.
void draft_sync_background(BackgroundJob job);
// A pool of one thread that stays up: its jobs run in the order given and
// never queue behind the background pool's. Kept in a static, it is destroyed at
// exit once the job on its way is done.
std::unique_ptr<QThreadPool> one_thread_pool();

// The application's windows as quitting and restarting visit them.
struct ApplicationWindows {
    // Sets the defaults: no window, and none shows a workspace (ports.cpp).
    ApplicationWindows();

    // Every open window of the application, in the application's order.
    std::function<std::vector<QPointer<QObject>>()> windows;
    // The workspace a window shows; null for a dialog or popover, or once gone.
    std::function<Workspace*(QObject* window)> workspace_of;
    // Runs `action` after the current update cycle. Default: queued on the
    // application's event loop.
    std::function<void(std::function<void()> action)> defer;
};

// The default of WorkspacePorts::move_to_system_trash: the freedesktop
// trash of the item's file system (the home trash, or the trash of the
// file system's top folder), by a rename; the error's text when it cannot.
std::optional<std::string> system_trash(const std::filesystem::path& path);

// The default of WorkspacePorts::documents_folder: Qt's Documents location;
// none when it is empty.
std::optional<std::filesystem::path> system_documents_folder();

// What the user does with a note's text that cannot be saved when leaving
// the note or closing the window: drop it, write it elsewhere and go on, or
// stay with it.
enum class UnsavedChoice { Discard, SaveCopy, KeepEditing };

struct WorkspacePorts {
    // Sets the defaults, in the order of the members (ports.cpp): out of
    // the header, since each is template code every unit including it
    // compiled again.
    WorkspacePorts();

    // ----- The window.
    // The viewport width in logical pixels.
    std::function<double()> viewport_width;
    // Gives the keyboard focus to the workspace's own focus target.
    std::function<void()> focus_workspace;
    std::function<void(const QString&)> set_window_title;
    std::function<void(QSize)> resize_window;
    // The window's current content size in logical pixels.
    std::function<QSize()> window_size;
    // Removes the window (a single-note window closing its tab).
    std::function<void()> close_window;
    // Brings the window to the front.
    std::function<void()> activate_window;
    // Whether the window is the active window.
    std::function<bool()> window_active;

    // ----- Clock and scheduler.
    std::function<QDate()> today;
    // The current instant, Unix seconds.
    std::function<std::int64_t()> now;
    // The time zone deadlines are read and shown in: the system's.
    std::function<tavrik_common::local_time::Zone()> local_zone;
    // Runs `action` once after `delay` on the UI thread unless the returned
    // task is dropped first. Default: a QTimer single shot.
    std::function<PendingTask(std::chrono::milliseconds delay, std::function<void()> action)> after;
    // The clock the fading rows are timed by; it must outlive the window.
    const view::paper_dust::MonotonicClock* dust_clock = &view::paper_dust::steady_clock();
    // The monotonic clock of the animations and countdowns (the wizard's
    // slide, its code timer); it must outlive the window.
    Clock* clock = &system_clock();

    // ----- Background executor: runs the job off the UI thread, then its
    // answer on the UI thread. Dropping a result is the caller's business.
    std::function<void(BackgroundJob job)> run_in_background;
    // The same for the listings of the task board's and the open document's tasks and the rescan
    // of a refresh, which hold their own generations: apart, so that a test
    // can run them in place while it steps the other jobs one by one.
    std::function<void(BackgroundJob job)> run_listing;
    // The same for the walk of the folders of a notebook just opened
    // (navigation.h), which holds its own generation too.
    std::function<void(BackgroundJob job)> run_walk;
    // The same for the recovery draft that follows the typing (saving.h), on
    // its own thread: apart, so that a test can run it in place.
    std::function<void(BackgroundJob job)> run_draft;
    // The same for the flush of that draft to the disk once it is in place,
    // which a busy disk can hold for a second or more: apart from run_draft,
    // so that the next draft is in place meanwhile.
    std::function<void(BackgroundJob job)> run_draft_sync;
    // The same for committing a saved note's tasks to their task files
    // (saving.h), thousands of files for a long list: apart, so that a test
    // can run it in place or hold it.
    std::function<void(BackgroundJob job)> run_task_commit;
    // The same for the autosave's write of a note or canvas
    // (saving.h): apart, so that a test can hold it while it types on.
    std::function<void(BackgroundJob job)> run_editor_save;
    // The same for the write of a note the window has left, with the text
    // its page handed back after the switch (saving.h): apart, so that a
    // test can run it in place or hold it.
    std::function<void(BackgroundJob job)> run_left_note_write;
    // The same for a section command's writes over all of a board group's
    // tasks (task_actions/sections.h).
    std::function<void(BackgroundJob job)> run_task_section;
    // The same for the write of a task row's completion toggle
    // (view/task_list/toggle.h), one at a time in the order clicked.
    std::function<void(BackgroundJob job)> run_task_toggle;
    // The same for the write of "task-views.json" after a layout change
    // (task_board/commands.h), whose flush a busy disk holds for tens of
    // milliseconds or more.
    std::function<void(BackgroundJob job)> run_board_write;
    // The same for the write of "feature-intros.json" when a card is
    // finished (feature_intro_view.h), which ends in a flush too.
    std::function<void(BackgroundJob job)> run_intro_write;
    // The same for the read of a trashed item the Trash previews
    // (files/trash.h), a note of megabytes as like as not: apart, so that
    // a test can hold it.
    std::function<void(BackgroundJob job)> run_trash_preview;
    // The same for the preparation of a rename or move (files/apply.h),
    // which reads every note of the notebook for the links to rewrite:
    // apart, so that a test can hold it while it edits on.
    std::function<void(BackgroundJob job)> run_relocation;

    // ----- Platform.
    // The system locale's name ("pl_PL"); empty when none is set.
    std::function<QString()> system_locale;
    // "preferences.json" of the configuration folder.
    std::function<std::optional<std::filesystem::path>()> preferences_path;
    // The user's Documents folder (it may not exist yet); none when the
    // system names none.
    std::function<std::optional<std::filesystem::path>()> documents_folder;

    // ----- Theme and modal windows.
    std::function<void(const preferences::Preferences&)> apply_theme;
    // Subscribes to the system's light/dark changes; dropping the result ends it.
    std::function<PendingTask(std::function<void()> changed)> observe_system_appearance;
    // Raises this window's open modal window, if any.
    std::function<void()> raise_modal;
    // A dialog, popover or native prompt is open on this window.
    std::function<bool()> modal_open;

    // ----- State files. workspace.json through the window's state file, which
    // remembers an unreadable file so that its first write keeps a copy; the
    // save answers an error text or nothing.
    std::function<DesktopState(desktop_state::StateFile&)> load_desktop_state;
    std::function<std::optional<std::string>(desktop_state::StateFile&, const DesktopState&)> save_desktop_state;
    // "sync.json"; nothing = no bindings (also when the file does not read).
    std::function<std::optional<SyncConfig>(const std::filesystem::path&)> load_sync_config;
    // "task-views.json" through the window's board file, which remembers an
    // unreadable file so that its first store keeps a copy; any failure is
    // the default board.
    std::function<TaskBoard(task_board::BoardFile&)> load_task_board;

    // ----- Task views.
    // Opens the task's context menu at `global` over `window`; `from_page`:
    // asked by a note page rather than a task view. Nothing by default.
    std::function<void(Workspace&, QWidget& window, const TaskReference&, bool from_page, QPoint global)>
        open_task_menu;
    // Opens the menu of the board's section `section` (0 to do, 1 done) over
    // its tasks, its top-right corner at `corner` (global). Nothing by default.
    std::function<void(Workspace&, QWidget& window, std::size_t section, std::vector<TaskReference> tasks, QPoint corner)>
        open_task_section_menu;

    // ----- Onboarding.
    // The wizard when onboarding is due (preferences path, fresh, the
    // workspace, the preferences); nothing otherwise.
    std::function<WizardSlot(const std::filesystem::path&, bool, QPointer<Workspace>,
        const preferences::Preferences&)>
        start_wizard;
    // The demo notebook's sample note (relative path) and sample task title.
    std::string demo_note_path;
    std::string demo_task_title;

    // ----- Sync.
    // The invitation token of an invitation link; nothing for other texts.
    // By default the sync client's reader, which the program start and the
    // sync dialog use too, so every way in reads links alike.
    std::function<std::optional<std::string>(std::string_view)> invitation_token;
    std::function<void(const std::optional<std::string>& invitation)> open_sync_dialog;
    // Asks for an automatic run of a bound notebook root with the bindings
    // of the configuration folder `settings`.
    std::function<void(const std::filesystem::path& settings, const std::filesystem::path& root)> queue_sync;
    // Starts (or asks once more for) the profile job of a preferences file.
    std::function<void(const std::filesystem::path& preferences_path)> queue_profile_sync;
    // The canvas pointer exchange of the signed-in account, only when its
    // user id is `user`; none otherwise (signed out, another user, no
    // server client). Reads the account: background threads only.
    std::function<std::unique_ptr<canvas::PresenceClient>(const std::string& user)> connect_presence;

    // ----- Assistant: starts the local MCP server (no fixed notebook, the
    // notebook I/O lock for its tools); the system's error text when the
    // port is taken. Default: the server's fixed port.
    std::function<tavrik_common::Result<std::unique_ptr<McpServer>>()> start_mcp_server;

    // ----- Reminders: starts the window's reminder loop with the report and
    // enabled flags (configure_reminders decides when); dropping the task
    // stops it. None by default.
    std::function<PendingTask(Workspace&, bool report, bool enabled)> start_reminders;

    // ----- Files and conflicts: opens the conflict dialog of the open document.
    std::function<void()> open_conflict;
    // Asks the user what to do with the open note's text that cannot be
    // saved (`error` says why) before leaving the note or, when `closing`,
    // the window; `answer` runs once with the choice, not at all when the
    // question is dismissed. Default: keep editing.
    std::function<void(const std::string& error, bool closing, std::function<void(UnsavedChoice)> answer)>
        ask_unsaved;
    // Asks where a copy of the text goes (`name` suggested); none when the
    // user cancels. Default: none.
    std::function<std::optional<std::filesystem::path>(const std::string& name)> choose_copy_path;
    // Moves a file or folder to the system's trash (the freedesktop trash by
    // default: a rename into the trash of its file system, never a copy);
    // the platform's error text when it refuses.
    std::function<std::optional<std::string>(const std::filesystem::path&)> move_to_system_trash;
    // Forgets the sync bindings of a notebook whose folder went to the
    // system's trash; nothing by default (no binding is held).
    std::function<void(Workspace&, const std::filesystem::path& root)> forget_notebook_sync;
    // Starts listing the sidebar's Trash in the background (the notebooks it
    // picks itself), dropping the listing still running.
    std::function<void(Workspace&)> refresh_sidebar_trash;

    // ----- Task board: makes the named saved view of a task-list document's
    // board (its absolute path) current (none: its default view) and stores
    // the board.
    std::function<void(Workspace&, const std::filesystem::path& document, const std::optional<std::string>& view)>
        select_task_filter;

    // ----- Other windows.
    // Opens a workspace window for the target; an error text when it cannot.
    std::function<std::optional<std::string>(WindowTarget target, bool no_state_files)> open_workspace_window;
    // The name of the screen this window is on; none when unknown.
    std::function<std::optional<QString>()> window_display;

    // ----- Editor pages: whether the note page (ready, a document loaded) or
    // the task-description page (ready, showing the selected task) holds text
    // the session may not have yet.
    std::function<bool(const Workspace&)> page_holds_text;

    // ----- Task board: announces a change of tasks to every window of the
    // process (this one included). Nothing by default.
    std::function<void(const TaskChange&)> publish_task_change;
    // The quick add's write and the inspector's save off the UI thread, in
    // the queue of the board's ticks (view/task_list/toggle.h); empty: they
    // are written in place (add_task, save_task). The save's `answered`
    // runs on the UI thread, while the window lives, once the edits were
    // written (true) or could not be (false, the error line says why).
    std::function<void(Workspace&)> queued_task_add;
    std::function<void(Workspace&, std::function<void(Workspace&, bool written)> answered)> queued_task_save;

    // ----- Closing and quitting: the other windows, and the application's
    // two ends (each runs at most once per process, see saving.h).
    ApplicationWindows application;
    std::function<void()> quit_application;
    std::function<void()> restart_application;
};

// The default of WorkspacePorts::after: a QTimer single shot on the calling
// thread's event loop; dropping the task stops and deletes the timer.
PendingTask qt_single_shot(std::chrono::milliseconds delay, std::function<void()> action);

} // namespace tavrik_desktop::workspace
