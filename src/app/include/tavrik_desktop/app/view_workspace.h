// The workspace of a window: the workspace entity and its window view
// behind the window code's seam. The view owns the workspace; this port
// forwards the window's requests and actions to them.
#pragma once

#include "tavrik_common/result.h"
#include "tavrik_desktop/app/windows.h"
#include "tavrik_desktop/app/workspace_port.h"

#include <QtCore/QPointer>

#include <cstdint>
#include <functional>

#include <memory>

namespace tavrik_desktop::theme {
class QtWindowPort;
}

namespace tavrik_desktop::workspace {
class Workspace;
struct WindowTarget;
struct WindowWiring;
}

namespace tavrik_desktop::workspace::view {
class WorkspaceWindow;
struct Frame;
enum class ActiveDrag : std::uint8_t;
}

namespace tavrik_desktop::workspace::view::note {
struct DocumentFacts;
}

namespace tavrik_desktop::app {

// Opens another workspace window: (target, no_state_files).
using OpenWindow = std::function<tavrik_common::Result<QWidget*, WindowError>(WindowTarget target, bool no_state_files)>;

class ViewWorkspace final : public WorkspacePort {
    Q_OBJECT

public:
    // Builds the workspace of `target` for `window` (applying its language
    // and theme) and its view; `open_window` opens the windows it asks for
    // (a note in a new window).
    ViewWorkspace(WindowTarget target, bool no_state_files, QWidget* window, OpenWindow open_window);
    ~ViewWorkspace() override;

    QWidget* view() override;
    bool close_from_ui() override;
    void open_system_urls(const std::vector<std::string>& urls) override;

    void save_from_ui() override;
    void toggle_sidebar() override;
    void open_settings_page() override;
    void finish_from_ui() override;
    bool awaiting_page() const override;
    void write_recovery_drafts() override;
    void choose_markdown() override;
    void choose_folder() override;
    void show_search() override;
    void refresh_notebook() override;
    void cycle_tab(int step) override;
    void new_note() override;
    void close_current_tab() override;
    void open_ai_panel() override;

    // Null once the window has gone.
    workspace::Workspace* workspace() const;
    workspace::view::WorkspaceWindow* window_view() const;

protected:
    // The window's activation reaches the workspace's activation hook.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window's own ports: its size, title, focus, theme, modal and the
    // windows it opens.
    void setup_window(workspace::WindowWiring& wiring, OpenWindow open_window);

    QPointer<QWidget> m_window;
    std::unique_ptr<theme::QtWindowPort> m_theme;
    QPointer<workspace::view::WorkspaceWindow> m_view;
    // Set while the workspace removes its window after saving.
    bool m_close_granted = false;
};

// Every window's workspace; the windows they ask for open through
// `open_window`.
WorkspaceFactory view_workspace_factory(OpenWindow open_window);

// The kind of the sidebar drag the process's drag record holds now, which
// the window frame reads (a document hides the native pages).
workspace::view::ActiveDrag sidebar_drag_kind();

// What the note's document view is told of a frame: which pages may show.
workspace::view::note::DocumentFacts document_facts(const workspace::view::Frame& frame);

} // namespace tavrik_desktop::app
