// The thirteen application actions, their registered names and the twelve
// key bindings, and the root of a workspace window that dispatches them.
#pragma once

#include <QtCore/QList>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

class QKeySequence;
class QWidget;

namespace tavrik_desktop {

// Actions carry no data: two are equal exactly when they are the same action.
enum class Action : std::uint8_t {
    SaveNote,
    ToggleSidebar,
    OpenSettings,
    Quit,
    OpenMarkdown,
    OpenNotebook,
    SearchNotes,
    RefreshNotebook,
    PreviousTab,
    NextTab,
    NewNote,
    CloseNoteTab,
    OpenAiPanel,
};

} // namespace tavrik_desktop

namespace tavrik_desktop::app {

class ModalPort;
class WorkspacePort;

struct ActionInfo {
    Action action;
    // "tavrik::" followed by the action's name; the QAction's object name.
    std::string_view name;
    // The key binding as "ctrl-shift-b"; empty for the one without a binding.
    std::string_view keystroke;
};

// In binding order: the first twelve carry the bindings.
inline constexpr std::array<ActionInfo, 13> ACTIONS = { {
    { Action::SaveNote, "tavrik::SaveNote", "ctrl-s" },
    { Action::ToggleSidebar, "tavrik::ToggleSidebar", "ctrl-shift-b" },
    { Action::OpenSettings, "tavrik::OpenSettings", "ctrl-," },
    { Action::Quit, "tavrik::Quit", "ctrl-q" },
    { Action::OpenMarkdown, "tavrik::OpenMarkdown", "ctrl-o" },
    { Action::OpenNotebook, "tavrik::OpenNotebook", "ctrl-shift-o" },
    { Action::SearchNotes, "tavrik::SearchNotes", "ctrl-f" },
    { Action::RefreshNotebook, "tavrik::RefreshNotebook", "ctrl-shift-r" },
    { Action::PreviousTab, "tavrik::PreviousTab", "ctrl-shift-[" },
    { Action::NextTab, "tavrik::NextTab", "ctrl-shift-]" },
    { Action::NewNote, "tavrik::NewNote", "ctrl-n" },
    { Action::CloseNoteTab, "tavrik::CloseNoteTab", "ctrl-w" },
    { Action::OpenAiPanel, "tavrik::OpenAiPanel", "" },
} };

const ActionInfo& action_info(Action action);
// The action registered under `name` (exact bytes), if any.
std::optional<Action> action_named(std::string_view name);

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
