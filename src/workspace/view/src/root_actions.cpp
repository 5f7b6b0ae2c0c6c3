/*
 * Decides what a window-level action may do and binds the actions to the code that does it. A
 * verdict depends only on the action and three facts about the window, so it needs no workspace;
 * the command table holds functions that get the workspace at call time. The window asks for the
 * verdict first and runs a command only on Run.
 */
#include "tavrik_desktop/workspace/view/root_actions.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/ai_panel/ai_panel.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/files/new_document.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/navigation/sections.h"
#include "tavrik_desktop/workspace/setup/commands.h"
#include "tavrik_desktop/workspace/tabs.h"
#include "tavrik_desktop/workspace/view/settings/settings_window.h"
#include "tavrik_desktop/workspace/workspace.h"


namespace tavrik_desktop::workspace::view {

// A registered name tavrik::X gives X, and one without the prefix comes back whole. The result is
// a view and owns no text.
std::string_view action_name(RootAction action)
{
    constexpr std::string_view prefix = "tavrik::";
    std::string_view name = registered_action_name(action);
    if (name.starts_with(prefix))
        name.remove_prefix(prefix.size());
    return name;
}

// The named cases are exceptions to the default, which drops an action in a single-note window or
// under a modal. In a note window with no modal, SaveNote runs but NewNote is dropped.
Verdict root_action_verdict(RootAction action, bool single_note_window, bool modal_open, bool has_notebook)
{
    switch (action) {
    case RootAction::OpenSettings: return Verdict::Run;
    case RootAction::Quit: return modal_open ? Verdict::RaiseModal : Verdict::Run;
    case RootAction::SaveNote:
    case RootAction::CloseNoteTab: return modal_open ? Verdict::Drop : Verdict::Run;
    case RootAction::ToggleSidebar:
        return single_note_window || modal_open || !has_notebook ? Verdict::Drop : Verdict::Run;
    default: return single_note_window || modal_open ? Verdict::Drop : Verdict::Run;
    }
}

RootCommands default_root_commands()
{
    RootCommands c;
    c.save_from_ui = [](Workspace& w) { save_from_ui(w); };
    // The page number is cast without a check, so the caller must pass one that Page has.
    c.open_settings_page = [](Workspace& w, int page, QWidget& window) {
        settings::open_settings_page(w, static_cast<settings::Page>(page), window);
    };
    c.open_ai_panel = [](Workspace& w, QWidget& window) { ai_panel::open_ai_panel(w, window); };
    c.choose_markdown = [](Workspace& w, QWidget& window) { setup::choose_markdown(w, window); };
    c.choose_folder = [](Workspace& w, QWidget& window) { setup::choose_folder(w, window); };
    c.show_search = [](Workspace& w) { navigation::show_section(w, Section::Search); };
    c.refresh_notebook = [](Workspace& w) { navigation::refresh_notebook(w); };
    c.cycle_tab = [](Workspace& w, int step) { cycle_tab(w, step); };
    c.new_note = [](Workspace& w, QWidget& window) { files::new_note(w, window); };
    c.close_current_tab = [](Workspace& w) { close_current_tab(w); };
    c.finish_from_ui = [](Workspace& w) { quit_from_ui(w); };
    return c;
}

} // namespace tavrik_desktop::workspace::view
