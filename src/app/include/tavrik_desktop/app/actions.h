// The thirteen application actions, their registered names and the twelve
// key bindings, and the root of a workspace window that dispatches them.
#pragma once

#include "tavrik_desktop/workspace/view/root_actions.h"

#include <QtCore/QList>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

class QKeySequence;
class QWidget;

namespace tavrik_desktop {

// The window's root actions. Actions carry no data: two are equal exactly
// when they are the same action.
using Action = workspace::view::RootAction;

} // namespace tavrik_desktop

namespace tavrik_desktop::app {

class ModalPort;
class WorkspacePort;

// An action's registered name and key binding.
using ActionInfo = workspace::view::RootActionInfo;

// The actions' one table, in binding order: the first twelve carry the
// bindings.
inline constexpr const auto& ACTIONS = workspace::view::ROOT_ACTION_TABLE;


// The key sequences of a binding: the binding itself, or for the shifted
// brackets the braces that the keyboard reports for them on US layouts (with
// and without Shift), never two sequences that one key press matches.
// Empty for an empty keystroke; a keystroke that does not parse aborts
// (the bindings are constants).
QList<QKeySequence> key_sequences(std::string_view keystroke);

// Gives `window` the thirteen actions as QActions named after the table,
// each binding a shortcut of that window (several windows with the same
// application-wide shortcut would make every one of them ambiguous), each
// triggering `handler`. A modal window handles its own ctrl-w and ctrl-q
// (the latter reaching the root's Quit through modal::set_quit_dispatch).
void install_actions(QWidget* window, std::function<void(Action)> handler);

// The root of a workspace window: while a dialog or popover of `window` is
// open only OpenSettings runs and Quit raises the dialog instead; otherwise
// each action goes to its workspace handler. Nothing without a workspace;
// without a registry (null) no modal window is open.
void dispatch(Action action, QWidget* window, WorkspacePort* workspace, ModalPort* modals);

} // namespace tavrik_desktop::app
