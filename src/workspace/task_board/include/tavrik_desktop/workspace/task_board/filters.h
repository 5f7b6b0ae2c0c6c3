// The commands over the board's views: the filter panel (open, toggle),
// switching to a saved view or the default one, whether the view being
// edited is worth saving, naming it in the save-filter dialog, and removing
// saved views. They change the board only through store_task_board.
//
// UI thread of the owning window. QtCore only: the dialog is opened through
// the opener the views install (set_save_filter_opener).
#pragma once

#include "tavrik_desktop/workspace/task_board/board.h"
#include "tavrik_desktop/workspace/task_board/filter_form.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QWidget;

namespace tavrik_desktop::workspace {
class TextInput;
class Workspace;
struct WorkspacePorts;
} // namespace tavrik_desktop::workspace

namespace tavrik_desktop::workspace::task_board {

// The open filter panel of the window; null when none is open.
FilterForm* filter_panel(const Workspace& workspace);

// Toggles the panel: drops an open one or one on its way (see
// show_filter_panel); otherwise passes the snapshot gate and runs
// show_filter_panel.
void open_task_filters(Workspace& workspace);

// Opens the panel on the board shown now, unless the inspector refuses to
// leave its task or a modal is open. The documents of the notebook and
// document menus are listed first, off the UI thread on the listing port
// (run_listing): those of the board's tasks and, on the board of all tasks
// with a view limited to the open notebook, those of the other notebooks of
// the sidebar, opened (under the notebook I/O lock) and listed; one that
// fails is skipped. The panel opens when that answer comes, unless the
// board shown is another by then, the inspector refuses to leave its task,
// a modal or a panel is open, or a newer request or a toggle has dropped
// it meanwhile. Opening clears the selected task.
void show_filter_panel(Workspace& workspace);

// The notebook set of the panel: the sidebar's roots, the pairs' roots and
// the open root, without the empty text.
std::set<std::string> panel_notebooks(const Workspace& workspace, const DocumentPairs& pairs,
    const std::string& open_root);

// Makes the first saved view named `name` (byte for byte) of the board of
// `document` (none: the board of all tasks) current and active, or the
// default view without a name; stores the board (a failure goes to the error
// line), closes the panel and clears the selected task. An unknown name
// changes nothing.
void select_task_filter(Workspace& workspace, const std::optional<std::filesystem::path>& document,
    const std::optional<std::string>& name);

// The sidebar's way to the board of all tasks: through the snapshot gate and
// the inspector, shows the Tasks section, selects the view, and hides the
// sidebar when the window is narrower than 1000 px.
void open_saved_task_view(Workspace& workspace, const std::optional<std::string>& name);

// The view being edited (the panel's draft, else the board's current view)
// when it selects other tasks than the default view and every saved view of
// the board shown now; none without an open notebook or while the panel's
// date range is invalid. A view of the board of all tasks limited to the
// open notebook is compared as if it named that notebook.
std::optional<TaskView> unsaved_filter(const Workspace& workspace);

// The dialog's name for a view: TaskFilter::suggested_name in the language
// of the interface, with the folder of the view's notebook and its document
// without every trailing ".md".
std::string suggested_filter_name(const TaskView& view);

// The save-filter dialog's model: the view fixed when it opened, the board
// it goes to and the name.
class SaveFilter : public QObject {
    Q_OBJECT
public:
    SaveFilter(Workspace& workspace, TaskView view, std::optional<std::filesystem::path> document,
        const std::string& name);
    ~SaveFilter() override;

    TaskView view;
    std::optional<std::filesystem::path> document;
    std::unique_ptr<TextInput> name_input;
    std::optional<std::string> error;
    QPointer<Workspace> workspace;

    // Stores the view under the trimmed name (replacing a view of exactly
    // that name in place), shows the default view and closes the panel.
    // True when the dialog is to close: stored, or the window is gone. A
    // blank name or a failed store sets the error and gives false.
    bool save();

signals:
    void changed();
};

// Opens the dialog on `window`; the dialog takes the model over.
using SaveFilterOpener = std::function<void(QWidget* window, std::unique_ptr<SaveFilter> dialog)>;
// Null brings back the quiet opener, which opens nothing.
void set_save_filter_opener(SaveFilterOpener opener);

// Opens the save-filter dialog with unsaved_filter's view, unless a modal is
// open or there is nothing new to save.
void name_filter(Workspace& workspace, QWidget* window);

// Removes every saved view named `name` of the board of `document`; clears
// the active saved view only when it had that name. A failed store goes to
// the error line.
void remove_filter(Workspace& workspace, const std::optional<std::filesystem::path>& document,
    const std::string& name);

// Installs select_task_filter as the window's port for the sidebar's
// document filters.
void install(WorkspacePorts& ports);

} // namespace tavrik_desktop::workspace::task_board
