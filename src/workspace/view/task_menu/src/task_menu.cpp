/*
 * Builds the popup menus of a single task and of a board section, and carries out the picked
 * command. A task's state is first frozen into a TaskMenu, turned into a plain list of entries,
 * and only then into a QMenu whose items share one runner. A picked command passes through the web
 * snapshot, then through run_on_named_task, which settles the reference the task has now, and ends
 * in run_gated. The right to edit is read twice: on opening, to choose the entries, and again
 * before a change. Callbacks hold the workspace and window through QPointer, since either may go
 * before they run.
 */
#include "tavrik_desktop/workspace/view/task_menu/task_menu.h"

#include "tavrik_common/local_time.h"
#include "tavrik_core/task_service.h"
#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/document_tasks.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/tabs.h"
#include "tavrik_desktop/workspace/task_actions/sections.h"
#include "tavrik_desktop/workspace/task_actions/task_actions.h"
#include "tavrik_desktop/workspace/task_board/commands.h"
#include "tavrik_desktop/workspace/view/task_inspector/deadline_picker.h"
#include "tavrik_desktop/workspace/view/task_list/toggle.h"
#include "tavrik_desktop/workspace/web_editor/snapshot.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>

#include <algorithm>
#include <cstddef>
#include <cstdio>

namespace tavrik_desktop::workspace::view::task_menu {

namespace task_service = tavrik_core::task_service;
namespace local_time = tavrik_common::local_time;
using Kind = MenuEntry::Kind;

namespace {

MenuEntry command(const char* label, const char* icon, TaskCommand command)
{
    return MenuEntry { Kind::Command, label, icon, command, {} };
}

// The command is only filler, as fill does not read it for separators or submenus. Keep it the
// same everywhere, though: the defaulted operator== of MenuEntry compares it too.
MenuEntry separator() { return MenuEntry { Kind::Separator, {}, {}, TaskCommand::OpenDetails, {} }; }

// Colour and pixel ratio are read at each call and baked into the pixmap, so a menu already built
// keeps the theme it was built under.
QIcon menu_icon(const std::string& asset)
{
    return QIcon(icons::icon_pixmap(asset, 16, theme::to_qcolor(theme::kit().colours.popover_foreground),
        qApp->devicePixelRatio()));
}

// A label as a menu shows it: "&" is no mnemonic here.
QString menu_text(std::string_view polish) { return qt(locale::tr(polish)).replace(QLatin1Char('&'), QStringLiteral("&&")); }

// Zero-padded year, month and day: 7 March 2025 gives "2025-03-07", ten characters and the
// terminator, which fit the buffer of 16.
std::string day_text(const local_time::Date& date)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
    return text;
}

// Writes a change of the task's stored record through the session that
// holds it, then reloads the lists and tells the other windows; a failure
// goes to the error line.
template<typename Change>
void update_task(Workspace& w, const TaskReference& task, Change change)
{
    // `change` works on the stored record, not on `task`, which is the caller's copy and keeps its
    // old values. The inner lambda reports success every time, so an error in `updated` comes from
    // finding the session or from the update itself.
    auto updated = with_task_session(w, task, [&](NotebookSession& session) {
        return task_service::try_update_task(session, task, [&](auto& stored) -> tavrik_common::VoidResult {
            change(stored);
            return {};
        });
    });
    if (updated) {
        w.error.reset();
        refresh_tasks(w);
        broadcast_task_change(w, task);
    } else {
        w.error = updated.error().message();
    }
    // Runs on both paths, as the error line has changed either way: cleared after a success,
    // filled after a failure.
    w.notify();
}

// The last step of a command, reached with the task's present reference. The first switch takes
// the commands that only show something and so need no right to edit; what falls through it must
// pass can_edit_task before the second switch.
void run_gated(Workspace& w, QWidget& window, const TaskReference& task, TaskCommand command, QPoint anchor)
{
    if (!can_leave_task(w))
        return;
    switch (command) {
    case TaskCommand::OpenDetails: day_or_board_details(w, task); return;
    case TaskCommand::OpenInNewWindow: task_actions::open_task_window(w, task); return;
    case TaskCommand::ShowInDocument:
        // The gate again, through the entry's opening: a sync run that began
        // meanwhile drops it.
        if (!w.sync_running)
            show_task_in_document(w, task);
        return;
    default: break;
    }
    // The rest change the task: the rule again, since the bindings may have
    // changed while the menu was open.
    if (!task_board::can_edit_task(w, task))
        return;
    switch (command) {
    case TaskCommand::ToggleCompletion:
        // Off the UI thread, behind the board's ticks still being written.
        view::task_list::toggle_task_from_menu(w, task);
        return;
    case TaskCommand::DueToday:
    case TaskCommand::DueTomorrow: {
        // The day is worked out when the command runs, in the local zone, so a menu left open past
        // midnight uses the new day. At 23:30 UTC on 7 March, a zone one hour ahead gives 8 March
        // for DueToday and 9 March for DueTomorrow. The extra day is added to the date, not to the
        // instant, so a clock change cannot shift it.
        const auto zone = w.ports().local_zone();
        local_time::Date day = local_time::at(w.ports().now() * 1000, zone).date;
        if (command == TaskCommand::DueTomorrow)
            day = day.add_days(1);
        // A date alone; the reminder stays as it was.
        update_task(w, task, [due = day_text(day)](auto& stored) { stored.due = due; });
        return;
    }
    case TaskCommand::RemoveDeadline:
        update_task(w, task, [](auto& stored) { stored.due.reset(); });
        return;
    case TaskCommand::PickDate: {
        // The picker is passed no task, so the task has to be selected before it opens.
        day_or_board_details(w, task);
        // The picker takes window coordinates: with the window's origin at (100, 50), an anchor of
        // (340, 210) becomes (240, 160), passed as a 1 by 1 rectangle.
        const QPoint local = window.mapFromGlobal(anchor);
        task_inspector::show_deadline_picker(w, window, QRectF(local, QSizeF(1, 1)), true);
        return;
    }
    case TaskCommand::Remove:
        // Selection comes first here too, because confirm_task_removal gets only the workspace and
        // the window.
        select_task(w, task);
        task_actions::confirm_task_removal(w, window);
        return;
    default: return;
    }
}

// Calls itself for submenus, handing the same `run` down. Each action keeps its own share of it,
// so the runner lives as long as an item that can trigger it.
void fill(QMenu& menu, const std::vector<MenuEntry>& entries, const std::shared_ptr<std::function<void(TaskCommand)>>& run)
{
    for (const MenuEntry& entry : entries) {
        switch (entry.kind) {
        case Kind::Separator: menu.addSeparator(); break;
        case Kind::Submenu: {
            QMenu* sub = menu.addMenu(menu_icon(entry.icon), menu_text(entry.label));
            // A QIcon made from a pixmap does not tell which asset it came from, so the path is
            // kept beside it as a property.
            sub->menuAction()->setProperty("icon-path", QString::fromStdString(entry.icon));
            fill(*sub, entry.submenu, run);
            break;
        }
        case Kind::Command: {
            QAction* action = menu.addAction(menu_icon(entry.icon), menu_text(entry.label));
            action->setProperty("icon-path", QString::fromStdString(entry.icon));
            action->setData(int(entry.command));
            // The command is captured by value because `entries` may be a temporary that is gone
            // once the menu is built.
            QObject::connect(action, &QAction::triggered, &menu, [run, command = entry.command] { (*run)(command); });
            break;
        }
        }
    }
}

} // namespace

TaskMenu task_menu(const Workspace& w, const TaskReference& task, bool from_page)
{
    TaskMenu menu;
    menu.task = task;
    menu.from_page = from_page;
    menu.writable = task_board::can_edit_task(w, task);
    // The session and its editor are tested before use, as either may be absent. The root is
    // compared as well as the document path, since another notebook may hold a document with the
    // same path.
    menu.in_open_document = w.session && same_path(w.session->notebook().root(), task.root) && w.session->editor()
        && w.session->editor()->document.path() == task.document;
    return menu;
}

// Depends on `menu` alone. A writable task without a deadline, outside the open document, gets
// eight top-level entries, two of them separators; a read-only task in the open document gets just
// the first two commands.
std::vector<MenuEntry> task_menu_entries(const TaskMenu& menu)
{
    std::vector<MenuEntry> entries { command("Otwórz szczegóły", "icons/eye.svg", TaskCommand::OpenDetails),
        command("Otwórz w nowym oknie", "icons/columns-2.svg", TaskCommand::OpenInNewWindow) };
    const bool has_deadline = menu.task.due.has_value();
    if (menu.writable) {
        entries.push_back(separator());
        entries.push_back(command(menu.task.completed ? "Oznacz jako do zrobienia" : "Oznacz jako ukończone",
            "icons/check.svg", TaskCommand::ToggleCompletion));
        MenuEntry deadline { Kind::Submenu, has_deadline ? "Zmień termin" : "Ustaw termin", "icons/calendar.svg",
            TaskCommand::OpenDetails, {} };
        deadline.submenu = { command("Dzisiaj", "icons/calendar.svg", TaskCommand::DueToday),
            command("Jutro", "icons/calendar.svg", TaskCommand::DueTomorrow),
            command("Wybierz datę…", "icons/calendar.svg", TaskCommand::PickDate) };
        // With a deadline set the submenu grows from three entries to five: a separator and the
        // removal.
        if (has_deadline) {
            deadline.submenu.push_back(separator());
            deadline.submenu.push_back(command("Usuń termin", "icons/minus.svg", TaskCommand::RemoveDeadline));
        }
        entries.push_back(std::move(deadline));
    }
    if (!menu.in_open_document)
        entries.push_back(command("Pokaż w dokumencie", "icons/file.svg", TaskCommand::ShowInDocument));
    if (menu.writable) {
        entries.push_back(separator());
        entries.push_back(command("Usuń zadanie…", "icons/trash-2.svg", TaskCommand::Remove));
    }
    return entries;
}

QMenu* build_task_menu(const TaskMenu& menu, Workspace& workspace, QWidget& window, QPoint anchor)
{
    auto* popup = new QMenu(&window);
    popup->setObjectName(QStringLiteral("task-menu"));
    // The popup deletes itself on closing, so callers must not keep the pointer beyond that.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<Workspace> weak(&workspace);
    QPointer<QWidget> owner(&window);
    auto run = std::make_shared<std::function<void(TaskCommand)>>(
        [weak, owner, task = menu.task, from_page = menu.from_page, anchor](TaskCommand command) {
            // `act` carries its own copies, since a queued call may run after the popup and its
            // runner are deleted. Both pointers are tested when it runs, not when it is queued.
            auto act = [weak, owner, task, command, anchor] {
                if (weak && owner)
                    run_task_command(*weak, *owner, task, command, anchor);
            };
            // From the page: once the menu has closed, on the owner window.
            if (from_page && owner)
                QMetaObject::invokeMethod(owner.data(), act, Qt::QueuedConnection);
            else
                act();
        });
    fill(*popup, task_menu_entries(menu), run);
    return popup;
}

void open_task_menu(Workspace& workspace, QWidget& window, const TaskReference& task, bool from_page, QPoint global)
{
    // `global` serves twice: as the menu's position and as the anchor that later places the
    // deadline picker.
    build_task_menu(task_menu(workspace, task, from_page), workspace, window, global)->popup(global);
}

void run_task_command(Workspace& workspace, QWidget& window, const TaskReference& task, TaskCommand command, QPoint anchor)
{
    // The callbacks may run after this function has returned, so the window is tested again in
    // each, and the workspace is taken from their parameter instead of being captured.
    QPointer<QWidget> owner(&window);
    web_editor::with_web_snapshot(workspace, [owner, task, command, anchor](Workspace& w) {
        if (!owner)
            return;
        run_on_named_task(w, task, [owner, command, anchor](Workspace& named, const TaskReference& now) {
            if (owner)
                run_gated(named, *owner, now, command, anchor);
        });
    });
}

void run_on_named_task(Workspace& workspace, const TaskReference& task, NamedTaskStep step)
{
    const auto& session = workspace.session;
    // Only a top-level task known by its position in the document now in the editor needs a fresh
    // listing.
    const bool listed_by_place = task.positional() && !task.subtask && session && session->editor()
        && same_path(session->notebook().root(), task.root) && session->editor()->document.path() == task.document;
    if (!listed_by_place) {
        step(workspace, task);
        return;
    }
    with_open_document_tasks(workspace, {},
        [task, step = std::move(step)](Workspace& w, const std::vector<TaskReference>& tasks, ListedTasks listed) {
            // The note was left: its file holds the line now, and the write
            // refuses it if it gained a reference.
            if (listed == ListedTasks::Left) {
                step(w, task);
                return;
            }
            const auto same_place = [&](const TaskReference& candidate) { return candidate.index == task.index; };
            // Tries the slot numbered like the index first, then searches. For index 2, a list
            // with indexes 0, 1, 2 hits at once; with 0, 2, 3 the slot holds index 3 and the
            // search finds the second element.
            auto now = task.index < tasks.size() && same_place(tasks[task.index])
                ? tasks.begin() + std::ptrdiff_t(task.index)
                : std::find_if(tasks.begin(), tasks.end(), same_place);
            // The same line, or the line in its place with the same title
            // under the reference it has been given since; never another.
            if (now != tasks.end() && (now->id == task.id || (!task.title.empty() && now->title == task.title))) {
                // Passes the fresh entry, not `task`, whose id may be the one from before the line
                // gained its reference.
                step(w, *now);
                return;
            }
            // An untitled line whose id has changed ends here as well, since an empty title cannot
            // show that it is still the same line.
            w.error = std::string(locale::tr("Dokument zmienił się od odświeżenia listy"));
            w.notify();
        });
}

void day_or_board_details(Workspace& w, const TaskReference& task)
{
    // The tab is switched only when all three conditions hold; if the switch is refused, nothing
    // is selected.
    if (w.tab_strip.section == Section::Calendar && w.session && !w.session->editor()
        && !activate_tab_now(w, Tab(Section::Tasks)))
        return;
    select_task(w, task);
    w.notify();
}

QMenu* task_section_menu(Workspace& workspace, QWidget& window, std::size_t section, std::vector<TaskReference> tasks)
{
    auto* popup = new QMenu(&window);
    popup->setObjectName(QStringLiteral("task-section-options%1").arg(section));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setToolTip(menu_text("Opcje sekcji zadań"));
    QPointer<Workspace> weak(&workspace);
    QPointer<QWidget> owner(&window);
    // Both items share one unchanging list, so they act on the tasks the section had when the menu
    // was built.
    auto shared = std::make_shared<const std::vector<TaskReference>>(std::move(tasks));
    QAction* complete = popup->addAction(menu_icon("icons/check.svg"), menu_text("Oznacz wszystkie jako gotowe"));
    complete->setProperty("icon-path", QStringLiteral("icons/check.svg"));
    QObject::connect(complete, &QAction::triggered, popup, [weak, owner, shared] {
        if (weak && owner)
            task_actions::complete_task_section(*weak, *owner, *shared);
    });
    QAction* remove = popup->addAction(menu_icon("icons/trash-2.svg"), menu_text("Usuń wszystkie"));
    remove->setProperty("icon-path", QStringLiteral("icons/trash-2.svg"));
    QObject::connect(remove, &QAction::triggered, popup, [weak, owner, shared] {
        if (weak && owner)
            task_actions::confirm_task_section_removal(*weak, *owner, *shared);
    });
    return popup;
}

void open_task_section_menu(
    Workspace& workspace, QWidget& window, std::size_t section, std::vector<TaskReference> tasks, QPoint corner)
{
    if (tasks.empty())
        return;
    // The popup is placed by its top-left corner, so its width is taken off: a corner at (500, 80)
    // and a hint 180 wide give (320, 80). The size hint is used because the menu has not been
    // shown yet.
    QMenu* popup = task_section_menu(workspace, window, section, std::move(tasks));
    // Its top-right corner at the button's.
    popup->popup(corner - QPoint(popup->sizeHint().width(), 0));
}

} // namespace tavrik_desktop::workspace::view::task_menu
