// What a workspace window needs of the workspace it shows: the seam between
// the window code here and the workspace entity. The composition root passes
// a factory for it (ViewWorkspace over the real workspace; tests pass fakes).
#pragma once

#include "tavrik_desktop/app/window_target.h"

#include <QtCore/QObject>

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace tavrik_desktop::app {

// One per workspace window, a child of it. UI thread.
class WorkspacePort : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The window's content, owned by the window once placed in it.
    virtual QWidget* view() = 0;

    // True when the window may close now; false when the workspace keeps it
    // open (it closes the window itself once it has saved) or refuses.
    virtual bool close_from_ui() = 0;
    // Acts on texts the system hands over (an invitation link among them).
    virtual void open_system_urls(const std::vector<std::string>& urls) = 0;

    // The root's handlers of the actions.
    virtual void save_from_ui() {}
    virtual void toggle_sidebar() {}
    virtual void open_settings_page() {}
    // Saves every workspace window, then quits.
    virtual void finish_from_ui() = 0;
    // For an end that cannot wait (a termination signal): whether a close
    // request still waits for a page's text, and writing whatever unsaved
    // text the workspace holds as recovery drafts.
    virtual bool awaiting_page() const { return false; }
    virtual void write_recovery_drafts() {}
    virtual void choose_markdown() {}
    virtual void choose_folder() {}
    virtual void show_search() {}
    virtual void refresh_notebook() {}
    // -1 for the previous tab, +1 for the next, wrapping around.
    virtual void cycle_tab(int /*step*/) {}
    virtual void new_note() {}
    // In a single-note window this closes the window (through close_from_ui).
    virtual void close_current_tab() {}
    virtual void open_ai_panel() {}
};

// Builds the workspace of a new window: (target, no_state_files, window).
// `no_state_files` is passed on unchanged: the window reads and writes no
// state file (the demo, or a window opened from one that keeps none).
using WorkspaceFactory = std::function<WorkspacePort*(WindowTarget target, bool no_state_files, QWidget* window)>;

} // namespace tavrik_desktop::app
