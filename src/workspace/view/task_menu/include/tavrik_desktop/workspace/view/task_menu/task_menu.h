// The context menu every shown task offers (board rows and cards, the
// calendar's agenda, the note page's task lines) and its commands, and the
// menu of a board section. UI thread.
#pragma once

#include "tavrik_desktop/workspace/types.h"

#include <QtCore/QPoint>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class QMenu;
class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::view::task_menu {

// The menu's commands, numbered as their items pass them.
enum class TaskCommand : int {
    OpenDetails = 0,
    OpenInNewWindow = 1,
    ToggleCompletion = 2,
    DueToday = 3,
    DueTomorrow = 4,
    PickDate = 5,
    RemoveDeadline = 6,
    ShowInDocument = 7,
    Remove = 8,
};

// What one opening of the menu knows of its task.
struct TaskMenu {
    TaskReference task;
    // Asked for by the note page (its command runs once the menu closed).
    bool from_page = false;
    // The task may be changed (the open notebook's flag when it holds the
    // task, else not a "viewer" binding).
    bool writable = false;
    // The task lies in the document the editor has open.
    bool in_open_document = false;
};

TaskMenu task_menu(const Workspace& workspace, const TaskReference& task, bool from_page);

// One entry of the menu: a command, a separator, or a submenu of entries.
// Labels are the untranslated texts.
struct MenuEntry {
    enum class Kind { Command, Separator, Submenu };
    Kind kind = Kind::Command;
    std::string label;
    std::string icon;
    TaskCommand command = TaskCommand::OpenDetails;
    std::vector<MenuEntry> submenu;

    friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

std::vector<MenuEntry> task_menu_entries(const TaskMenu& menu);

// The popup for `menu`, owned by `window`, its items running
// run_task_command on `workspace` (nothing once it is gone). `anchor`: where
// it was asked for, in global coordinates.
QMenu* build_task_menu(const TaskMenu& menu, Workspace& workspace, QWidget& window, QPoint anchor);
// Builds the menu of `task` and pops it up at `global`.
void open_task_menu(Workspace& workspace, QWidget& window, const TaskReference& task, bool from_page, QPoint global);

// Runs `command` for `task` past the snapshot gate, when the inspector may be
// left; the commands that change the task check again that it may be
// changed. `anchor` (global) places the deadline picker.
void run_task_command(
    Workspace& workspace, QWidget& window, const TaskReference& task, TaskCommand command, QPoint anchor);

using NamedTaskStep = std::function<void(Workspace&, const TaskReference&)>;
// Runs `step` with `task` as the open document names it now. A line of the
// open note known by its position may have gained a reference since it was
// listed (the page gives task lines theirs when the editor loses focus, as
// a menu opens): the note is listed again, off the UI thread when long, and
// `step` gets the task at the same place with the same title under its new
// reference. When that line is gone `step` does not run and the error line
// says the document changed. Any other task goes to `step` at once.
void run_on_named_task(Workspace& workspace, const TaskReference& task, NamedTaskStep step);

// Shows the task in the inspector; from the calendar with no document open,
// on the tasks section.
void day_or_board_details(Workspace& workspace, const TaskReference& task);

// The menu of the board's section `section` (0 to do, 1 done) acting on
// `tasks`: "Oznacz wszystkie jako gotowe" and "Usuń wszystkie". Named
// "task-section-options" and the section's number.
QMenu* task_section_menu(Workspace& workspace, QWidget& window, std::size_t section, std::vector<TaskReference> tasks);
// Pops the section's menu up with its top-right corner at `corner` (global);
// nothing for a section without tasks.
void open_task_section_menu(
    Workspace& workspace, QWidget& window, std::size_t section, std::vector<TaskReference> tasks, QPoint corner);

} // namespace tavrik_desktop::workspace::view::task_menu
