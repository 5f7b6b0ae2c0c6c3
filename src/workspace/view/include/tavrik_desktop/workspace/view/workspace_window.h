// The workspace window: applies the frame of its Workspace once per
// coalesced change. It picks the mode (wizard, single-task window, normal
// layout), docks or floats the sidebar, places the tab strip, header bar,
// error bar and content, dims the window under a dialog, hides the native
// editor pages that must not show, answers the root actions and the panel
// handles' drags. Element ids are object names. UI thread only.
#pragma once

#include "tavrik_desktop/workspace/view/frame.h"
#include "tavrik_desktop/workspace/native_page.h"
#include "tavrik_desktop/workspace/view/panel_divider.h"
#include "tavrik_desktop/workspace/view/root_actions.h"
#include "tavrik_desktop/workspace/view/slots.h"

#include <QtCore/QList>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QAction;
class QKeySequence;

namespace tavrik_desktop::workspace {
struct WindowWiring;
}

namespace tavrik_desktop::workspace::view {

// The modal registry as the window asks it.
struct ModalQueries {
    std::function<bool(const QWidget* window)> is_open;
    std::function<bool(const QWidget* window)> blocks_owner;
    std::function<void(const QWidget* window)> raise;
};
ModalQueries default_modal_queries();

// The task board's filter state the Tasks introduction depends on.
struct TaskFilterState {
    bool saved_view_active = false;
    std::size_t active_filter_count = 0;
};

// The active saved view and criteria of the board the window shows.
TaskFilterState board_task_filters(const Workspace& workspace);
// The workspace's closed tabs are still fading out.
bool has_fading_tabs(const Workspace& workspace);

struct WindowOptions {
    ContentSlots views = default_slots();
    RootCommands commands = default_root_commands();
    ModalQueries modals = default_modal_queries();
    // The native pages the workspace holds now.
    std::function<NativePages(Workspace&)> pages = [](Workspace&) { return NativePages {}; };
    // The sidebar drag in progress; none until sidebar drags exist.
    std::function<ActiveDrag()> active_drag = [] { return ActiveDrag::None; };
    // Whether closed tabs are still fading out.
    std::function<bool(const Workspace&)> fading_tabs = has_fading_tabs;
    std::function<TaskFilterState(const Workspace&)> task_filters = board_task_filters;
    // The key sequences bound to an action; none by default (the shell's).
    std::function<QList<QKeySequence>(RootAction)> shortcuts;
    // The toast layer's restart link; unset: the workspace's restart.
    std::function<void()> restart;
    bool toast_layer = true;
};

// The window view's part of a window's wiring (WindowWiring::view), made
// with the defaults on first use; the features' setup functions change
// their slots in it before the view is built.
WindowOptions& window_options(WindowWiring& wiring);

class WorkspaceWindow : public QWidget {
    Q_OBJECT
public:
    explicit WorkspaceWindow(Workspace& workspace, WindowOptions options = {}, QWidget* parent = nullptr);
    ~WorkspaceWindow() override;

    // The window then owns its workspace, destroyed after the widgets.
    void adopt(std::unique_ptr<Workspace> workspace);

    Workspace& workspace() { return m_workspace; }
    // The frame of the last refresh.
    const Frame& frame() const { return m_frame; }
    // Refreshes so far (one per coalesced change, resize or kit change).
    int refresh_count() const { return m_refreshes; }
    // Applies the workspace now (pending refreshes are folded into it).
    void refresh_now();

    // What a root action does when it reaches the normal layout's root.
    void trigger(RootAction action);
    // The root's QAction of `action` ("tavrik::SaveNote", ...); null outside
    // the normal layout.
    QAction* root_action(RootAction action) const;

    // A panel handle's drag reached `x` (window coordinates).
    void panel_drag(PanelDivider divider, double x);

    double viewport_width() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void schedule_refresh();
    struct Parts;
    Workspace& m_workspace;
    WindowOptions m_options;
    std::unique_ptr<Workspace> m_owned;
    std::unique_ptr<Parts> m_parts;
    Frame m_frame;
    int m_refreshes = 0;
    bool m_pending = false;
};

} // namespace tavrik_desktop::workspace::view
