// The header bar and the tab strip of a main window, as widgets the window
// frame places: header() and note_tabs() build them over the window's
// Workspace, refresh_view() applies the workspace to them again (the window
// calls it once per refresh and per animation frame). They keep no state of
// the workspace: every click calls an operation of the services below,
// whose defaults are the workspace's own operations or, for subsystems not
// built yet, the least of them. Element ids are object names. UI thread
// only.
#pragma once

#include "tavrik_desktop/components/element_id.h"
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/workspace/types.h"
#include "tavrik_desktop/workspace/view/header/model.h"
#include "tavrik_paper_dust/clock.h"
#include "tavrik_paper_dust/paper_dust.h"

#include <QtCore/QRectF>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace tavrik_desktop::workspace::view {

// What the header calls and reads beyond the workspace's own fields.
struct HeaderServices {
    // Flips the sidebar-visible flag and redraws.
    std::function<void(Workspace&)> toggle_sidebar;
    // The header's mode callback (default: select_editor_mode).
    std::function<void(Workspace&, EditorMode)> select_editor_mode;
    // The task board: the stored layout of the current task-list document;
    // storing a layout for a document (absolute path); the filter form; the
    // name of the active saved view; the active criteria of the current view.
    std::function<TaskListLayout(const Workspace&)> task_list_layout;
    std::function<void(Workspace&, const std::filesystem::path&, TaskListLayout)> set_task_list_layout;
    std::function<void(Workspace&)> open_task_filters;
    std::function<std::optional<std::string>(const Workspace&)> active_saved_view;
    std::function<std::size_t(const Workspace&)> active_filter_count;
    // The document tools popover on `window` at an anchor in its coordinates.
    std::function<void(Workspace&, const QRectF&, QWidget& window)> open_document_tools;
    std::function<void(Workspace&)> open_note_history;
    // The settings window at a page (3: the writing pages).
    std::function<void(Workspace&, int page, QWidget& window)> open_settings_page;
};

// The defaults: the task board's layout, saved view and criteria of the
// board the window shows (task_board/commands.h); until the filter panel
// lands the filter form opens as an empty form; the document tools popover
// (document_tools.h); until the history and the settings window land, their
// openers do nothing.
HeaderServices default_header_services();

// What the tab strip calls and reads.
struct TabStripServices {
    std::function<void(Workspace&, const Tab&)> activate_tab;
    std::function<void(Workspace&, const Tab&)> close_tab;
    // The icon name of a document of the open notebook (default:
    // view::document_icon).
    std::function<std::string(const Workspace&, const std::filesystem::path&, const NotebookPath&)> document_icon;
    // The closed tabs still fading (PaperDust::tabs); none by default.
    std::function<const std::vector<paper_dust::TabRecord>&(const Workspace&)> fading_tabs;
    // The clock the fading tabs are drawn at; must outlive the strip.
    const paper_dust::MonotonicClock* clock = nullptr;
};
TabStripServices default_tab_strip_services();

// The header bar of `workspace`'s window: a row at least header_height()
// high, of the sidebar toggle, the breadcrumb and the title on the left and
// the view's buttons on the right. Missing services take their defaults.
QWidget* header(Workspace& workspace, HeaderServices services = {}, QWidget* parent = nullptr);

// The tab strip: a row tab_strip_height() high scrolling its tabs
// ("note-tabs") sideways, one per tab of the workspace and one fading ghost
// per closed tab of the open notebook still fading.
QWidget* note_tabs(Workspace& workspace, TabStripServices services = {}, QWidget* parent = nullptr);

// Applies the workspace to a view made by header() or note_tabs(): only
// what changed is touched, so an unchanged tab keeps its widget; fading
// tabs move on to the clock's time and finished ones go. Other widgets are
// left alone.
void refresh_view(QWidget* view);

// The segmented control of the three editor modes: a row with the object
// name `id` of three checkable buttons named "0", "1", "2" (visual, split,
// markdown), `current` checked. A click calls `on_select` with the button's
// mode, also on the checked one. The settings window uses it too.
QWidget* editor_mode_picker(const components::ElementId& id, EditorMode current,
                            std::function<void(EditorMode)> on_select, QWidget* parent = nullptr);
// Checks `mode`'s button of a picker made by editor_mode_picker().
void set_picker_mode(QWidget* picker, EditorMode mode);

} // namespace tavrik_desktop::workspace::view
