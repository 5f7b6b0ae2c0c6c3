// The setup screen of a window without a notebook: a centred card that
// offers to open a notebook folder or a Markdown file, to create a notebook
// (named on a second step of the same card) or to go to the account and sync
// dialog. The screen keeps no state of its own: its step is whether the
// workspace holds a setup name input, read on every refresh. Its buttons
// call the services below and check nothing first; the error line is the
// window's. Element ids are object names. UI thread only.
#pragma once

#include <functional>

class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::view::setup {

// The card's measures in logical px.
inline constexpr int CARD_MAX_WIDTH = 460;
inline constexpr int SCREEN_PADDING = 24;

// What each button calls, with the workspace and the window it belongs to.
// The defaults are the notebook setup commands, the sync dialog port (with
// no invitation) and leave_naming.
struct SetupServices {
    std::function<void(Workspace&, QWidget& window)> choose_folder;
    std::function<void(Workspace&, QWidget& window)> start_new_notebook;
    std::function<void(Workspace&, QWidget& window)> choose_markdown;
    std::function<void(Workspace&)> open_sync_dialog;
    std::function<void(Workspace&)> back;
    std::function<void(Workspace&, QWidget& window)> create_notebook;
};
SetupServices default_services();

// "setup-back": drops the setup name input (the typed name with it), clears
// the error line and redraws.
void leave_naming(Workspace& workspace);

// "setup-screen": the card ("setup-card") with the badge ("setup-badge"),
// the title ("setup-title") and the step's part: "setup-choice" with
// "setup-open", "setup-create", "setup-file" and "setup-cloud", or
// "setup-naming" with the name field "setup-name", "setup-back" and
// "setup-parent". Unset services fall back to the defaults. `window` is the
// workspace's window; a click after it or the workspace went does nothing.
QWidget* onboarding(Workspace& workspace, QWidget& window, SetupServices services = {});

// Shows the step the workspace is in now; the widgets are built again only
// when the step (or the name input) changed. Anything that is no setup
// screen is left alone.
void refresh_onboarding(QWidget* screen);

} // namespace tavrik_desktop::workspace::view::setup
