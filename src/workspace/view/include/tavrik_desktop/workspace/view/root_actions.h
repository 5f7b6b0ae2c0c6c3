// The thirteen application actions the workspace window answers at the root
// of its normal layout, and the rule that decides whether one runs. The
// application shell binds the keys; the window only needs the names.
#pragma once

#include <array>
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

inline constexpr std::array<RootAction, 13> ROOT_ACTIONS = { RootAction::SaveNote, RootAction::ToggleSidebar,
    RootAction::OpenSettings, RootAction::OpenAiPanel, RootAction::OpenMarkdown, RootAction::OpenNotebook,
    RootAction::SearchNotes, RootAction::RefreshNotebook, RootAction::PreviousTab, RootAction::NextTab,
    RootAction::NewNote, RootAction::CloseNoteTab, RootAction::Quit };

// "tavrik::SaveNote", ...: the registered name of an action, which its
// QAction carries as object name.
constexpr std::string_view registered_action_name(RootAction action)
{
    switch (action) {
    case RootAction::SaveNote: return "tavrik::SaveNote";
    case RootAction::ToggleSidebar: return "tavrik::ToggleSidebar";
    case RootAction::OpenSettings: return "tavrik::OpenSettings";
    case RootAction::OpenAiPanel: return "tavrik::OpenAiPanel";
    case RootAction::OpenMarkdown: return "tavrik::OpenMarkdown";
    case RootAction::OpenNotebook: return "tavrik::OpenNotebook";
    case RootAction::SearchNotes: return "tavrik::SearchNotes";
    case RootAction::RefreshNotebook: return "tavrik::RefreshNotebook";
    case RootAction::PreviousTab: return "tavrik::PreviousTab";
    case RootAction::NextTab: return "tavrik::NextTab";
    case RootAction::NewNote: return "tavrik::NewNote";
    case RootAction::CloseNoteTab: return "tavrik::CloseNoteTab";
    case RootAction::Quit: return "tavrik::Quit";
    }
    return {};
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
