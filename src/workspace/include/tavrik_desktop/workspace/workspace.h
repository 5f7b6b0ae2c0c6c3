// The state hub of one application window: the open notebook, its tabs and
// section, the inputs, the editor page slots, the persisted desktop state and
// the window's error line. Features are free functions over Workspace& in
// their own headers (tabs.h, navigation/, ...); this class only holds the
// state, builds it, and tells the window when to redraw (changed()).
//
// UI thread only. QtCore only: views read it and send it commands.
#pragma once

#include "tavrik_core/session.h"
#include "tavrik_core/task_service.h"
#include "tavrik_core/transfer.h"
#include "tavrik_desktop/pins/pins.h"
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/workspace/editor_pages.h"
#include "tavrik_desktop/workspace/feature_intro/completed.h"
#include "tavrik_desktop/workspace/feature_state.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/calendar.h"
#include "tavrik_desktop/workspace/navigation/search.h"
#include "tavrik_desktop/workspace/pending_task.h"
#include "tavrik_desktop/workspace/ports.h"
#include "tavrik_desktop/workspace/shared_tasks.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/tabs.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/types.h"
#include "tavrik_desktop/workspace/wiring.h"
#include "tavrik_notebook/notebook.h"

#include <QtCore/QDate>
#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tavrik_desktop::workspace {

class Workspace;

// The listing of the board's tasks that runs on the background executor
// (inspector.h). Every request raises the generation and stops the listing
// still running, whose result is then dropped: only the newest is applied.
struct TaskListing {
    std::uint64_t generation = 0;
    // Set while a listing runs; dropping it stops that listing.
    PendingTask running;
    // The notebook the shown tasks were listed from.
    std::optional<std::filesystem::path> listed_root;
    // Raised whenever `tasks` is replaced, so that a view can tell a new
    // list without comparing thousands of tasks.
    std::uint64_t version = 0;
    // Steps waiting for the newest listing to be applied, in order.
    std::vector<std::function<void(Workspace&)>> then;
};

// The rescan of a refresh, which runs on the background executor
// (navigation.h); a newer refresh, or another notebook, drops its tree.
struct NotebookRefresh {
    std::uint64_t generation = 0;
    // Set while the rescan runs; dropping it drops its tree.
    PendingTask running;
};

// The walk of the folders of a notebook just opened, which runs on the
// background executor (navigation.h): the window shows at once and the tree
// comes when the walk ends. Opening another notebook or file drops it and
// the steps waiting for it.
struct NotebookWalk {
    std::uint64_t generation = 0;
    // Set while the walk runs; dropping it drops its tree.
    PendingTask running;
    // Steps waiting for the open notebook's tree, in order.
    std::vector<std::function<void(Workspace&)>> then;
};

// A rename or move whose links are prepared on the background executor
// (files/apply.h): while one is on its way the window takes no other file
// operation, so that none of them meets the entry or the notes half moved.
struct FileRelocation {
    bool pending = false;
    // The one on its way moves an entry into another notebook: the open
    // note may be leaving its file, so the autosave waits for the end.
    bool between_notebooks = false;
    // Where such a move puts the open note, when it carries it: the note's
    // recovery draft is kept there too while the move is on its way, so
    // that a kill after the note left its old place leaves the typing
    // where the note is found next.
    struct Carried {
        std::filesystem::path root;
        tavrik_notebook::NotebookPath path;
    };
    std::optional<Carried> carried;
    // The record of the carried note in its old notebook, from which the
    // next start settles the two drafts should the move's end never come.
    tavrik_core::transfer::CarriedDraftRecord carried_record;
};

class Workspace : public QObject {
    Q_OBJECT
public:
    // Builds the window's workspace for `target` (the steps of a window's
    // construction, in order: preferences, state files, language, theme,
    // inputs, subscriptions, wizard, and opening what the target names).
    // `no_state_files`: the demo and windows of a workspace without a
    // configuration folder read and write no state file.
    // The window owns the result (no QObject parent). `wiring` is what the
    // window's features installed for it; the ports alone leave every
    // feature at its default.
    static std::unique_ptr<Workspace> create(WindowTarget target, bool no_state_files, WindowWiring wiring);
    static std::unique_ptr<Workspace> create(WindowTarget target, bool no_state_files, WorkspacePorts ports = {});
    ~Workspace() override;

    // Asks the window to redraw.
    void notify() { emit changed(); }

    // A new plain Markdown editor input holding `text` and its subscription:
    // its edits go into the open document, restart the autosave and
    // recompute the document's tasks.
    std::pair<std::unique_ptr<TextInput>, QMetaObject::Connection> markdown_input(const std::string& text);
    // markdown_input, storing both results in place of the previous ones.
    void replace_markdown_editor(const std::string& text);

    // URLs the system hands to the running window: an accepted invitation
    // (anywhere in the list) opens the sync dialog; otherwise the first
    // file: URL of a Markdown file is opened; everything else is ignored.
    void open_system_urls(const QStringList& urls);
    // The profile name to show: the preference, else the account's name from
    // the environment (computed once per process).
    std::string account_profile_name() const;
    // Shows or hides the sidebar while a notebook is open.
    void toggle_sidebar();

    // The window reports its activation here: raises the open modal window,
    // then queues the notebooks' synchronisation.
    void window_activated();

    const WorkspacePorts& ports() const { return m_wiring.ports; }
    // This workspace's number in the process, given at construction and
    // never reused: the origin of the task changes it sends.
    std::uint64_t serial() const { return m_serial; }
    // The window's features' parts. A test may replace one while the window
    // is idle.
    WindowWiring& wiring() { return m_wiring; }
    const WindowWiring& wiring() const { return m_wiring; }
    // The bound notebook root of the open session, if the session is open.
    std::optional<std::filesystem::path> notebook_root() const;
    // The folder of the state files; none without a preferences path.
    std::optional<std::filesystem::path> state_file(std::string_view name) const;
    // The paths the reminder loop scans: the desktop state's notebook roots
    // in order, then the open notebook's root (or root and document for a
    // single-document session) unless an equal path is listed already.
    std::vector<std::filesystem::path> reminder_sources() const;

    // ----- State, in the order of the window's state table, torn down in
    // reverse. A feature's fields are one member, its struct declared in the
    // feature's header; the editor pages stand with the pages, after the
    // error line, so that they close before the rest goes.
    WizardSlot wizard;
    int focus_handle = 0;
    std::optional<NotebookSession> session;
    // Shared, so that a board evaluating them on another thread keeps the
    // lists it was given while newer ones replace them here.
    SharedTasks tasks;
    SharedTasks document_tasks;
    // Raised by every reload of `tasks` or `document_tasks` (refresh_tasks,
    // refresh_document_tasks, an applied listing), so that a board tells a
    // changed list without comparing it.
    std::uint64_t task_generation = 0;
    // The background listing that fills `tasks` and the open notebook's
    // task-list documents.
    TaskListing task_listing;
    InspectorState inspector;
    std::unique_ptr<TextInput> quick_task_input;
    SearchState search;
    preferences::Preferences preferences;
    std::optional<std::filesystem::path> preferences_path;
    pins::PinnedNotes pins;
    std::unique_ptr<TextInput> setup_input;
    std::unique_ptr<QObject> history;
    HistoryReading history_reading;
    CanvasState canvas;
    // The canvas surface's focus request: raised whenever the surface is to
    // take the keyboard focus; the canvas view follows it.
    int canvas_focus = 0;
    TabsState tab_strip;
    DesktopState desktop_state;
    // Where desktop_state is read from and written to.
    desktop_state::StateFile desktop_state_file;
    SidebarState sidebar;
    PendingTask refresh_feedback;
    NotebookRefresh notebook_refresh;
    NotebookWalk notebook_walk;
    FileRelocation file_relocation;
    PaperDust paper_dust;
    CompletionInk completion_ink;
    TaskBoard task_board;
    // Raised by every change of task_board the board's commands make, so
    // that what is shown of its saved views is asked again only then.
    std::uint64_t task_board_revision = 0;
    // Where task_board is read from and written to.
    task_board::BoardFile task_board_file;
    std::unique_ptr<QObject> filter_form;
    // The server this window started and its bridge's polling task, in
    // this order, so that the poll ends before the server goes.
    std::unique_ptr<McpServer> mcp_server;
    PendingTask ai_task;
    SyncConfig sync_config;
    PendingTask reminder_task;
    std::optional<std::string> error;
    // The open note's recovery draft that an earlier run left unsaved, while
    // the error line offers it (navigation::restore_recovery_draft).
    std::optional<std::string> recovery_offer;
    EditorPages pages;
    PendingTask autosave_task;
    // The construction's subscriptions to globals, the window and the inputs.
    std::vector<PendingTask> subscriptions;

    // ----- Plain values.
    std::optional<float> details_width;
    // Scroll positions the window's views keep by key (a table document's
    // sideways scroll under "task-table-scroll:{path}"); never saved.
    std::map<std::string, int> element_scroll;
    CalendarState calendar;
    // Which introductions of the task view and the calendar are finished:
    // read once when the window is built, changed by their cards.
    feature_intro::Completed feature_intros;
    bool note_window = false;
    bool task_window = false;
    std::pair<bool, bool> collapsed_task_groups { false, false };
    bool sync_running = false;
    bool save_conflict = false;

    // Whether construction treated the window as a first run (no notebook,
    // no last path, a configuration folder); what the wizard was told.
    bool fresh = false;

signals:
    void changed();

private:
    explicit Workspace(WindowWiring wiring);
    void subscribe_inputs();

    WindowWiring m_wiring;
    std::uint64_t m_serial = 0;
};

// The environment's account name: the first of "USER", "USERNAME" and
// "LOGNAME" whose value is not blank after trimming, untrimmed; empty when
// none. `value` reads one variable.
std::string fallback_profile_name(const std::function<std::string(const char*)>& value);

// The application's toast corner: the first window's preference decides.
std::optional<preferences::ToastPosition>& toast_position_global();

} // namespace tavrik_desktop::workspace
