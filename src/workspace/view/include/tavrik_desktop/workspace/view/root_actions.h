// The thirteen application actions the workspace window answers at the root
// of its normal layout, their one table of names and key bindings, and the
// rule that decides whether one runs. The application shell binds the keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::view {

// In the order the handlers are installed.
enum class RootAction : std::uint8_t {
    SaveNote,
    ToggleSidebar,
    OpenSettings,
    OpenAiPanel,
    OpenMarkdown,
    OpenNotebook,
    SearchNotes,
    RefreshNotebook,
    PreviousTab,
    NextTab,
    NewNote,
    CloseNoteTab,
    Quit,
};

// One action's registered name ("tavrik::SaveNote", the object name of its
// QAction) and its key binding as "ctrl-shift-b" (empty for none).
struct RootActionInfo {
    RootAction action;
    std::string_view name;
    std::string_view keystroke;
};

// Every action once, in binding order: the first twelve carry the bindings.
inline constexpr std::array<RootActionInfo, 13> ROOT_ACTION_TABLE = { {
    { RootAction::SaveNote, "tavrik::SaveNote", "ctrl-s" },
    { RootAction::ToggleSidebar, "tavrik::ToggleSidebar", "ctrl-shift-b" },
    { RootAction::OpenSettings, "tavrik::OpenSettings", "ctrl-," },
    { RootAction::Quit, "tavrik::Quit", "ctrl-q" },
    { RootAction::OpenMarkdown, "tavrik::OpenMarkdown", "ctrl-o" },
    { RootAction::OpenNotebook, "tavrik::OpenNotebook", "ctrl-shift-o" },
    { RootAction::SearchNotes, "tavrik::SearchNotes", "ctrl-f" },
    { RootAction::RefreshNotebook, "tavrik::RefreshNotebook", "ctrl-shift-r" },
    { RootAction::PreviousTab, "tavrik::PreviousTab", "ctrl-shift-[" },
    { RootAction::NextTab, "tavrik::NextTab", "ctrl-shift-]" },
    { RootAction::NewNote, "tavrik::NewNote", "ctrl-n" },
    { RootAction::CloseNoteTab, "tavrik::CloseNoteTab", "ctrl-w" },
    { RootAction::OpenAiPanel, "tavrik::OpenAiPanel", "" },
} };

// The table's entry of `action`.
constexpr const RootActionInfo& root_action_info(RootAction action)
{
    for (const RootActionInfo& info : ROOT_ACTION_TABLE) {
        if (info.action == action)
            return info;
    }
    // Every action is in the table: a constant expression never gets here.
    return ROOT_ACTION_TABLE.front();
}

// Each action has exactly one entry, at the place its lookups find.
static_assert([] {
    for (const RootActionInfo& info : ROOT_ACTION_TABLE) {
        if (&root_action_info(info.action) != &info || static_cast<std::size_t>(info.action) >= ROOT_ACTION_TABLE.size())
            return false;
    }
    return true;
}());

// The actions in the order of the enumeration, which is the order the
// window installs their handlers in.
inline constexpr std::array<RootAction, ROOT_ACTION_TABLE.size()> ROOT_ACTIONS = [] {
    std::array<RootAction, ROOT_ACTION_TABLE.size()> actions {};
    for (std::size_t i = 0; i < actions.size(); ++i)
        actions[i] = static_cast<RootAction>(i);
    return actions;
}();

// "tavrik::SaveNote", ...: the registered name of an action.
constexpr std::string_view registered_action_name(RootAction action)
{
    return root_action_info(action).name;
}

// "SaveNote", ...: the name the key map and the page shortcuts use (the
// registered name without "tavrik::").
std::string_view action_name(RootAction action);

// What a handler does after its checks (single-note window, open modal,
// open notebook, in that order).
enum class Verdict : std::uint8_t { Run, Drop, RaiseModal };
Verdict root_action_verdict(RootAction action, bool single_note_window, bool modal_open, bool has_notebook);

// The workspace operations the actions call. Defaults reach the workspace's
// own operations where they exist and do nothing where the owning feature
// is not there yet; a window or test replaces any of them.
struct RootCommands {
    std::function<void(Workspace&)> save_from_ui;
    // Opens the settings window of `window` at a page (3: the Editor page).
    std::function<void(Workspace&, int page, QWidget& window)> open_settings_page;
    // `window`: the workspace's window, which the dialog belongs to.
    std::function<void(Workspace&, QWidget& window)> open_ai_panel;
    // `window`: the workspace's window, which the picker belongs to.
    std::function<void(Workspace&, QWidget& window)> choose_markdown;
    std::function<void(Workspace&, QWidget& window)> choose_folder;
    std::function<void(Workspace&)> show_search;
    std::function<void(Workspace&)> refresh_notebook;
    std::function<void(Workspace&, int step)> cycle_tab;
    std::function<void(Workspace&, QWidget& window)> new_note;
    std::function<void(Workspace&)> close_current_tab;
    // Saves every window in turn, then quits.
    std::function<void(Workspace&)> finish_from_ui;
};
RootCommands default_root_commands();

} // namespace tavrik_desktop::workspace::view
