// Workspace windows: opening one for a target, and deciding whether a close
// request may go ahead.
#pragma once

#include "tavrik_common/result.h"
#include "tavrik_desktop/app/window_target.h"
#include "tavrik_desktop/app/workspace_port.h"

#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtCore/QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace tavrik_desktop::app {

class ModalPort;

// The application-wide services every workspace window uses; owned by the
// entry point for the whole run.
// When a new window shows: at once, or after its views are built, each step
// in a turn of the UI loop of its own (the build, the views' first refresh
// at the window's size, the show with the first paint), so that none holds
// the UI thread as long as all of them in one go.
enum class Showing : std::uint8_t { AtOnce, AfterBuild };

struct Context {
    ModalPort* modals = nullptr;
    WorkspaceFactory make_workspace;
    Showing showing = Showing::AtOnce;
};

// A window that could not be opened: the reason and its underlying causes.
struct WindowError {
    std::string message;
    std::vector<std::string> causes;

    // The message and each cause, separated by ": ".
    std::string text() const;
};

struct WindowParameters {
    QSize size;
    QSize minimum;
    // Shown at creation; empty for a note window until its note is loaded.
    QString title;
    // The screen's name (QScreen::name()); the primary one when none is
    // given or it is no longer connected.
    std::optional<QString> display;
};

// Size, minimum size, title and screen by the target's kind.
WindowParameters window_parameters(const WindowTarget& target);

// `size` centred on `available`, shrunk to fit it but never below `minimum`.
QRect centred_bounds(const QRect& available, QSize size, QSize minimum);

// `frame` moved the least that puts it inside `available`; one larger than
// it keeps its top left corner there, so the title bar stays reachable.
QPoint kept_inside(const QRect& available, const QRect& frame);

} // namespace tavrik_desktop::app

namespace tavrik_desktop {

// Opens a focused, shown top-level window for `target` on its screen,
// centred, and builds its workspace with `no_state_files` passed on
// unchanged; with Showing::AfterBuild the window shows two turns of the UI
// loop later, unless it is closed first. The window deletes itself once closed. The error when no
// screen is there to open it on; nothing is created then. UI thread.
tavrik_common::Result<QWidget*, app::WindowError> open_workspace_window(const app::Context& context,
    app::WindowTarget target, bool no_state_files);

// The close decision of a workspace window: an open centred dialog is
// raised and the window stays; otherwise the window's dialog or popover is
// closed and the workspace answers (true when it is already gone).
bool close_workspace_window(const QPointer<app::WorkspacePort>& workspace, QWidget* window, const app::Context& context);

namespace app {
// The workspace of a workspace window; null for any other widget or once gone.
WorkspacePort* workspace_of(QWidget* window);
}

} // namespace tavrik_desktop
