// PLACEHOLDER for the workspace, until it lands: opens the target's notebook
// and shows its name, folder and number of notes in the window. It edits
// nothing, so it closes at once.
#pragma once

#include "tavrik_desktop/app/workspace_port.h"

#include <memory>
#include <optional>
#include <string>

class QLabel;

namespace tavrik_core {
class NotebookSession;
}

namespace tavrik_desktop::app {

class StandInToasts;

class PlaceholderWorkspace final : public WorkspacePort {
    Q_OBJECT

public:
    // Reads the preferences unless `no_state_files` (then the defaults hold),
    // applies their language and theme, and opens the target's notebook.
    PlaceholderWorkspace(WindowTarget target, bool no_state_files, QWidget* window, StandInToasts* toasts);
    ~PlaceholderWorkspace() override;

    QWidget* view() override;
    bool close_from_ui() override;
    void open_system_urls(const std::vector<std::string>& urls) override;
    void finish_from_ui() override;
    void close_current_tab() override;

    // What the window shows, for tests.
    const tavrik_core::NotebookSession* session() const { return m_session.get(); }
    const std::optional<std::string>& error() const { return m_error; }
    const std::optional<std::string>& invitation() const { return m_invitation; }
    bool no_state_files() const { return m_no_state_files; }
    bool note_window() const { return m_note_window; }

private:
    void open_target(WindowTarget target);
    void refresh();

    QWidget* m_window;
    StandInToasts* m_toasts;
    bool m_no_state_files;
    bool m_note_window = false;
    std::shared_ptr<tavrik_core::NotebookSession> m_session;
    std::optional<std::string> m_error;
    std::optional<std::string> m_invitation;
    QWidget* m_view = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_details = nullptr;
    QLabel* m_notice = nullptr;
    QLabel* m_toast_line = nullptr;
};

// The factory the composition root hands to the windows.
WorkspaceFactory placeholder_workspace_factory(StandInToasts* toasts);

} // namespace tavrik_desktop::app
