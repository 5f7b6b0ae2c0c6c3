// The ports' defaults, in the order of their members in ports.h.
#include "tavrik_desktop/workspace/ports.h"

#include "board_write_background.h"

namespace tavrik_desktop::workspace {

// With these defaults no window is known: the list is empty and each lookup gives null, so
// finish_from_ui finds no other windows to save and the end goes straight to finish_once. The
// defer member is not set in this list; while it is empty, the free defer() queues on the
// application object, or runs the action at once when there is none.
ApplicationWindows::ApplicationWindows()
    : windows([] { return std::vector<QPointer<QObject>>(); })
    , workspace_of([](QObject*) { return nullptr; })
{
}

// Gives the ports defaults that need no window: window calls do nothing, sizes are fixed, and the
// clock and the file work are real. Drafts, their flushes and board writes get executors of their
// own rather than qt_background, so that they need not queue behind other jobs there. The quit and
// restart ports are not set in this list; while they are empty, application_end falls back to the
// free functions.
WorkspacePorts::WorkspacePorts()
    : viewport_width([] { return 1280.0; })
    , focus_workspace([] {})
    , set_window_title([](const QString&) {})
    , resize_window([](QSize) {})
    , window_size([] { return QSize(1280, 800); })
    , close_window([] {})
    , activate_window([] {})
    , window_active([] { return false; })
    , today([] { return QDate::currentDate(); })
    , now([] {
        // Whole seconds since the Unix epoch, the fraction cut off: 1.9 s gives 1.
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    })
    , local_zone([] { return tavrik_common::local_time::Zone::system(); })
    , run_in_background(qt_background)
    , run_listing(qt_background)
    , run_walk(qt_background)
    , run_draft(draft_background)
    , run_draft_sync(draft_sync_background)
    , run_task_commit(qt_background)
    , run_editor_save(qt_background)
    , run_left_note_write(qt_background)
    , run_task_section(qt_background)
    , run_task_toggle(qt_background)
    , run_board_write(board_write_background)
    , run_intro_write(qt_background)
    , run_trash_preview(qt_background)
    , run_relocation(qt_background)
    , preferences_path([] { return preferences::Preferences::path(); })
    , documents_folder(system_documents_folder)
    , apply_theme([](const preferences::Preferences&) {})
    , observe_system_appearance([](std::function<void()>) { return PendingTask(); })
    , raise_modal([] {})
    , modal_open([] { return false; })
    , load_desktop_state([](desktop_state::StateFile& file) { return file.read(); })
    , save_desktop_state([](desktop_state::StateFile& file, const DesktopState& state) -> std::optional<std::string> {
        // The answer is the error's text, so an empty optional means the state was written.
        auto written = file.write(state);
        if (!written)
            return written.error().message;
        return std::nullopt;
    })
    , load_sync_config([](const std::filesystem::path& path) -> std::optional<SyncConfig> {
        // A failed load becomes an empty optional; its reason does not reach the caller.
        auto config = SyncConfig::load(path);
        if (!config)
            return std::nullopt;
        return std::move(config).value();
    })
    , load_task_board([](task_board::BoardFile& file) { return file.read(); })
    , open_task_menu([](Workspace&, QWidget&, const TaskReference&, bool, QPoint) {})
    , open_task_section_menu([](Workspace&, QWidget&, std::size_t, std::vector<TaskReference>, QPoint) {})
    , start_wizard([](const std::filesystem::path&, bool, QPointer<Workspace>, const preferences::Preferences&) {
        // A default slot: no wizard is started here.
        return WizardSlot();
    })
    , open_sync_dialog([](const std::optional<std::string>&) {})
    , queue_sync([](const std::filesystem::path& settings, const std::filesystem::path& root) {
        // The qualifier is needed: inside this constructor a plain queue_sync would name the port
        // itself, which the lambda does not capture.
        sync::queue_sync(settings, root);
    })
    , queue_profile_sync(sync::profile::queue)
    , connect_presence([](const std::string&) { return std::unique_ptr<canvas::PresenceClient>(); })
    , start_reminders([](Workspace&, bool, bool) { return PendingTask(); })
    , open_conflict([] {})
    , ask_unsaved([](const std::string&, bool, std::function<void(UnsavedChoice)> answer) {
        // Answers before ask_unsaved returns, with the choice that drops no text:
        // ask_about_unsaved then leaves the editor as it is and does not run go_on, so a close
        // that asked is given up.
        answer(UnsavedChoice::KeepEditing);
    })
    , choose_copy_path([](const std::string&) { return std::optional<std::filesystem::path>(); })
    , move_to_system_trash(system_trash)
    , forget_notebook_sync([](Workspace&, const std::filesystem::path&) {})
    , refresh_sidebar_trash([](Workspace&) {})
    , select_task_filter([](Workspace&, const std::filesystem::path&, const std::optional<std::string>&) {})
    , open_workspace_window([](WindowTarget, bool) { return std::optional<std::string>(); })
    , window_display([] { return std::optional<QString>(); })
    , page_holds_text([](const Workspace&) { return false; })
    , publish_task_change([](const TaskChange&) {})
{
}

} // namespace tavrik_desktop::workspace
