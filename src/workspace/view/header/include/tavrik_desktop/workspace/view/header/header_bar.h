// The header bar and the tab strip of a main window, as widgets the window
// frame places: header() and note_tabs() build them over the window's
// Workspace, refresh_view() applies the workspace to them again (the window
// calls it once per refresh and per animation frame). They keep no state of
// the workspace: every click calls an operation of the actions below,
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
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace tavrik_desktop::workspace::view {

// What the header's buttons run and what it reads beyond the workspace's
// own fields. Each default is the workspace's own operation: the task
// board's layout, saved view and criteria of the board the window shows
// (task_board/commands.h); the filter form; the document tools popover
// (document_tools.h). The history and the settings window are the
// application's (its header slot overrides both openers); here they do
// nothing, for windows that tests build without them. A window or a test
// overrides what it handles otherwise.
class HeaderActions {
public:
    virtual ~HeaderActions() = default;

    // Flips the sidebar-visible flag and redraws.
    virtual void toggle_sidebar(Workspace& workspace);
    // The header's mode picker (default: select_editor_mode).
    virtual void select_editor_mode(Workspace& workspace, EditorMode mode);
    // The task board: the stored layout of the current task-list document;
    // storing a layout for a document (absolute path); the filter form; the
    // name of the active saved view; the active criteria of the current view.
    virtual TaskListLayout task_list_layout(const Workspace& workspace) const;
    virtual void set_task_list_layout(Workspace& workspace, const std::filesystem::path& document,
                                      TaskListLayout layout);
    virtual void open_task_filters(Workspace& workspace);
    virtual std::optional<std::string> active_saved_view(const Workspace& workspace) const;
    virtual std::size_t active_filter_count(const Workspace& workspace) const;
    // The document tools popover on `window` at an anchor in its coordinates.
    virtual void open_document_tools(Workspace& workspace, const QRectF& anchor, QWidget& window);
    virtual void open_note_history(Workspace& workspace);
    // The settings window at a page (3: the writing pages).
    virtual void open_settings_page(Workspace& workspace, int page, QWidget& window);
};

// What the tab strip's tabs run and what it reads.
class TabStripActions {
public:
    virtual ~TabStripActions() = default;

    virtual void activate_tab(Workspace& workspace, const Tab& tab);
    virtual void close_tab(Workspace& workspace, const Tab& tab);
    // The icon name of a document of the open notebook (default: the
    // workspace's document_icon).
    virtual std::string document_icon(const Workspace& workspace, const std::filesystem::path& root,
                                      const NotebookPath& path) const;
    // The closed tabs still fading (PaperDust::tabs).
    virtual const std::vector<paper_dust::TabRecord>& fading_tabs(const Workspace& workspace) const;
    // The clock the fading tabs are drawn at, asked once when the strip is
    // made; it must outlive the strip (default: the workspace's dust clock,
    // else the steady clock).
    virtual const paper_dust::MonotonicClock& clock(const Workspace& workspace) const;
};

// The header bar of `workspace`'s window: a row at least header_height()
// high, of the sidebar toggle, the breadcrumb and the title on the left and
// the view's buttons on the right. Without `actions` the defaults run.
QWidget* header(Workspace& workspace, std::shared_ptr<HeaderActions> actions = nullptr, QWidget* parent = nullptr);

// The tab strip: a row tab_strip_height() high scrolling its tabs
// ("note-tabs") sideways, one per tab of the workspace and one fading ghost
// per closed tab of the open notebook still fading. Without `actions` the
// defaults run.
QWidget* note_tabs(Workspace& workspace, std::shared_ptr<TabStripActions> actions = nullptr,
                   QWidget* parent = nullptr);

// Applies the workspace to a view made by header() or note_tabs(): only
// what changed is touched, so an unchanged tab keeps its widget; fading
// tabs move on to the clock's time and finished ones go. Other widgets are
// left alone.
void refresh_view(QWidget* view);

// What a click on a mode picker's button runs.
class ModeChoice {
public:
    virtual ~ModeChoice() = default;
    virtual void choose(EditorMode mode) = 0;
};

// The segmented control of the three editor modes: a row with the object
// name `id` of three checkable buttons named "0", "1", "2" (visual, split,
// markdown), `current` checked. A click makes `on_select`, which the picker
// owns, choose the button's mode, also on the checked one. The settings
// window uses it too.
QWidget* editor_mode_picker(const components::ElementId& id, EditorMode current,
                            std::unique_ptr<ModeChoice> on_select, QWidget* parent = nullptr);
// Checks `mode`'s button of a picker made by editor_mode_picker().
void set_picker_mode(QWidget* picker, EditorMode mode);

} // namespace tavrik_desktop::workspace::view
