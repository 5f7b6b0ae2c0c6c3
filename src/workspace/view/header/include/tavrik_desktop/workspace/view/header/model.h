// What the header bar and the tab strip show, as pure values: the title,
// breadcrumb and buttons of the header for the facts of a window, and the
// entries and faces of the tabs. The widgets (header_bar.h) only apply
// these; everything here is a function of its arguments, tested by tables.
// Any thread, except the *_of(Workspace) readers (UI thread).
#pragma once

#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/workspace/section.h"
#include "tavrik_desktop/workspace/task_board/board.h"
#include "tavrik_desktop/workspace/types.h"
#include "tavrik_paper_dust/paper_dust.h"

#include <QtCore/QString>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::view {

using preferences::EditorMode;

// The header bar's height, 44 logical pixels (at least: a wrapping title
// makes it taller), and the tab strip's, 34.
int header_height();
int tab_strip_height();

// The viewport width from which a shown sidebar is docked beside the content.
inline constexpr double DOCKED_SIDEBAR_WIDTH = 1000.0;
bool sidebar_docked(bool notebook_open, bool sidebar_visible, bool note_window, double viewport_width);

// How a task-list document lays out its tasks (the order of the layout menu).
using TaskListLayout = task_board::TaskListLayout;
inline constexpr TaskListLayout TASK_LIST_LAYOUTS[] = {TaskListLayout::List, TaskListLayout::Table,
                                                       TaskListLayout::Cards};
// "icons/list.svg", "icons/table.svg", "icons/copy.svg".
std::string_view layout_icon(TaskListLayout layout);
// "Lista", "Tabela", "Karty", translated.
std::string_view layout_label(TaskListLayout layout);

// The editor modes in picker order, with their icon names and their
// tooltips, which stay Polish in every language.
inline constexpr EditorMode EDITOR_MODES[] = {EditorMode::Visual, EditorMode::Split, EditorMode::Markdown};
std::string_view mode_icon(EditorMode mode);
std::string_view mode_tooltip(EditorMode mode);

// ----- Header bar.

// The window facts the header is made of.
struct HeaderFacts {
    // The open notebook's root; none without a notebook.
    std::optional<std::filesystem::path> root;
    // The selected document and its current text.
    std::optional<NotebookPath> document;
    std::string_view document_text;
    Section section = Section::Tasks;
    bool sidebar_visible = false;
    bool sidebar_docked = false;
    EditorMode editor_mode = EditorMode::Visual;
    bool markdown_fallback = false;
    bool show_editor_modes = false;
    // The task board: the name of its active saved view, the active criteria
    // of the current task view, whether a task or the filter form is open.
    std::optional<std::string> active_saved_view;
    std::size_t active_filter_count = 0;
    bool task_selected = false;
    bool filter_form_open = false;
    bool tasks_intro_done = false;
};

// The buttons of the header's right side, in their order.
enum class HeaderButton : std::uint8_t { Layout, Filters, DocumentTools, History, ModePicker, Settings };

struct HeaderModel {
    bool sidebar_toggle = false;
    // "Ukryj panel boczny" or "Pokaż panel boczny", translated.
    std::string sidebar_tooltip;
    // The notebook segment and the folder segment, each when present.
    std::vector<std::string> breadcrumb;
    std::string title;
    std::vector<HeaderButton> buttons;
    // Shown in the filters button when above zero.
    std::size_t filter_count = 0;
    // A task-list document: its path joined to the notebook root, which the
    // layout menu acts on.
    std::optional<std::filesystem::path> task_list;

    bool has(HeaderButton button) const;
    friend bool operator==(const HeaderModel&, const HeaderModel&) = default;
};

HeaderModel header_model(const HeaderFacts& facts);

// ----- Tab strip.

// The translated label and the icon name of a section's tab.
std::pair<std::string, std::string_view> section_tab(Section section);

// A fading tab's workspace tab.
Tab tab_of(const paper_dust::Tab& tab);

// One entry of the strip: a live tab, or a tab fading out with its dust.
struct TabEntry {
    Tab tab;
    std::optional<paper_dust::Dust> dust;

    friend bool operator==(const TabEntry&, const TabEntry&) = default;
};

// The tabs in order, then each fading tab of the open notebook (`open_root`)
// inserted at min(its former index, the entries so far), in the order they
// were pushed. Without a notebook no fading tab is shown.
std::vector<TabEntry> tab_entries(const std::vector<Tab>& tabs, const std::vector<paper_dust::TabRecord>& fading,
                                  const std::optional<std::filesystem::path>& open_root);

// The label, tooltip text and icon name of a tab.
struct TabFace {
    std::string label;
    std::string tooltip;
    std::string icon;

    friend bool operator==(const TabFace&, const TabFace&) = default;
};
// `document_icon` is the icon of a document tab while a notebook is open; a
// document tab shows "file" without one.
TabFace tab_face(const Tab& tab, bool notebook_open, std::string_view document_icon);

// The width a fading tab starts from: 7 px per character (Unicode scalar
// value) of its label plus 42, within 110 to 206.
int ghost_width(std::string_view label);

// The element id of a tab: its document path, or "section-tab:<index>".
QString tab_id(const Tab& tab);

} // namespace tavrik_desktop::workspace::view
