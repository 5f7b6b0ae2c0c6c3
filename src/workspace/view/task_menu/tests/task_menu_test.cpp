// The task menu on real notebooks: which items a task gets, the popup built
// from them, the commands on the injected clock and zone, their guards, and
// the section menu.
#include "fixture.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/modal/confirm.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/view/task_menu/task_menu.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtTest/QTest>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>

#include <algorithm>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace tavrik_desktop::workspace::view::task_menu;
namespace task_service = tavrik_core::task_service;
namespace local_time = tavrik_common::local_time;

namespace {

// Records the prompts and answers none.
struct SilentPrompter final : modal::Prompter {
    // The questions in the order they were asked, so a test can check how many there were and what
    // each one said.
    std::vector<modal::Question> asked;
    // The callback is dropped unused, so a command that asks first stops at its question; no test
    // here goes on to a confirmed removal.
    void ask(QWidget*, const modal::Question& question, const QString&, std::function<void(std::optional<int>)>) override
    {
        asked.push_back(question);
    }
};

// The entries as text: labels, "-" for a separator, a submenu as
// "label[entries]".
QString flat(const std::vector<MenuEntry>& entries)
{
    // A submenu reads like "Ustaw termin[Dzisiaj|Jutro|Wybierz datę…]", so one string compare
    // checks labels, order, separators and nesting together.
    QStringList parts;
    for (const auto& entry : entries) {
        switch (entry.kind) {
        case MenuEntry::Kind::Separator: parts << QStringLiteral("-"); break;
        case MenuEntry::Kind::Command: parts << QString::fromStdString(entry.label); break;
        case MenuEntry::Kind::Submenu:
            // The submenu's entries go through the same function, so deeper nesting would show as
            // brackets within brackets.
            parts << QString::fromStdString(entry.label) + QLatin1Char('[') + flat(entry.submenu) + QLatin1Char(']');
            break;
        }
    }
    return parts.join(QLatin1Char('|'));
}

// The popup's actions as text, the same way.
QString flat(const QMenu& menu)
{
    QStringList parts;
    for (QAction* action : menu.actions()) {
        // Separators are tested first. The action of a submenu is an ordinary action whose menu()
        // is set, and its text is the submenu's label.
        if (action->isSeparator())
            parts << QStringLiteral("-");
        else if (action->menu())
            parts << action->text() + QLatin1Char('[') + flat(*action->menu()) + QLatin1Char(']');
        else
            parts << action->text();
    }
    return parts.join(QLatin1Char('|'));
}

// Gives the instant of 12:00 on `day` in `zone`, in the form the fake clock takes. Noon lies far
// from both midnights, so the day stays the same: noon of 2025-12-31 in Warsaw is 11:00 UTC of
// that date. The wall time must exist in the zone, as the result is dereferenced.
std::int64_t noon_in_warsaw(local_time::Date day, const local_time::Zone& zone)
{
    return *local_time::earliest_instant(local_time::WallTime { day, 12, 0, 0 }, zone);
}

// Each test function, and each row of its data, starts from the state init() builds. Q_OBJECT
// stands in a .cpp file here, so the generated .moc has to be included at the end.
class TaskMenuTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Scratch> scratch;
    // Shared with the windows the tests open: the clock, the zone, the queue of deferred work and
    // the record of published changes are set and read through it.
    std::shared_ptr<Fakes> fakes;
    std::unique_ptr<QWidget> window;
    std::shared_ptr<SilentPrompter> prompter;
    std::filesystem::path root;

    // Opens `root` with the current fakes. A test that needs a certain day sets the clock before
    // this call.
    std::unique_ptr<Workspace> open() { return main_window(fakes, root); }

    // Looks in the list as it stands now and returns a copy, which stays valid when a command
    // replaces the list but keeps its old state. Call it again to see a change.
    static TaskReference titled(const Workspace& w, const std::string& title)
    {
        for (const auto& task : w.tasks)
            if (task.title == title)
                return task;
        // qFatal ends the process, so no value has to be returned here.
        qFatal("no task %s", title.c_str());
    }

    // Gives `title` a stored deadline and reminder.
    void set_deadline(Workspace& w, const std::string& title, std::string due, std::uint32_t remind)
    {
        const auto task = titled(w, title);
        // Goes through the core service instead of a menu command, so the starting deadline does
        // not depend on the commands being tested.
        auto done = with_task_session(w, task, [&](NotebookSession& session) {
            return task_service::try_update_task(session, task, [&](auto& stored) -> tavrik_common::VoidResult {
                stored.due = due;
                stored.remind_minutes = remind;
                return {};
            });
        });
        // A failed QVERIFY leaves only this helper: the test is marked as failed, but its own body
        // runs on.
        QVERIFY(done);
        // Lists the tasks again, so that titled() finds the task with its new deadline.
        refresh_tasks(w);
    }

private slots:
    // QtTest calls this before each test function and each data row, so no file, fake or question
    // carries over from one to the next.
    void init()
    {
        // The expected texts are Polish, so the language is set before a menu is built.
        locale::set(false);
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        // A fixed zone keeps the expected days the same whatever the zone of the machine is.
        fakes->zone = local_time::Zone::named("Europe/Warsaw");
        window = std::make_unique<QWidget>();
        prompter = std::make_shared<SilentPrompter>();
        // The questions are tied to this widget, so the commands have to be given the same widget
        // as their window.
        modal::set_prompter(*window, prompter);
        // "Kup mleko" starts open and "Zadzwoń" done, which the toggling and section tests rely
        // on; the second file holds no task.
        root = scratch->notebook("Notes", { { "Tasks.md", "- [ ] Kup mleko\n- [x] Zadzwoń\n" }, { "a.md", "# A\n" } });
    }

    void the_items_follow_the_task_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::addColumn<bool>("in_open_document");
        QTest::addColumn<bool>("deadline");
        QTest::addColumn<QString>("items");
        // The expected lists are put together from these pieces. The first row, for example, gives
        // the two opening entries, a separator, the toggle, the deadline submenu, the entry to
        // show the document, a separator and the removal.
        const QString head = QString::fromUtf8("Otwórz szczegóły|Otwórz w nowym oknie");
        const QString set = QString::fromUtf8("|-|Oznacz jako ukończone|Ustaw termin[Dzisiaj|Jutro|Wybierz datę…]");
        // With a deadline the submenu has another label and ends, after a separator, with the
        // entry that removes the deadline.
        const QString change = QString::fromUtf8(
            "|-|Oznacz jako ukończone|Zmień termin[Dzisiaj|Jutro|Wybierz datę…|-|Usuń termin]");
        const QString show = QString::fromUtf8("|Pokaż w dokumencie");
        const QString remove = QString::fromUtf8("|-|Usuń zadanie…");
        QTest::newRow("writable elsewhere") << true << false << false << head + set + show + remove;
        QTest::newRow("writable, in the open document") << true << true << false << head + set + remove;
        QTest::newRow("writable with a deadline") << true << false << true << head + change + show + remove;
        // This task has a deadline, yet no entry for it is expected: whatever changes the task is
        // left out when it is not writable.
        QTest::newRow("viewer elsewhere") << false << false << true << head + show;
        QTest::newRow("viewer, in the open document") << false << true << false << head;
    }

    void the_items_follow_the_task()
    {
        QFETCH(bool, writable);
        QFETCH(bool, in_open_document);
        QFETCH(bool, deadline);
        QFETCH(QString, items);
        // Filled by hand, with no workspace behind it: the entries are built from this struct
        // alone.
        TaskMenu menu;
        menu.writable = writable;
        menu.in_open_document = in_open_document;
        // The presence of a date picks the submenu's form; the date itself appears in none of the
        // expected items.
        if (deadline)
            menu.task.due = "2025-03-05";
        QCOMPARE(flat(task_menu_entries(menu)), items);
    }

    void a_menu_knows_the_writable_rule_and_the_open_document()
    {
        auto shared = scratch->notebook("Shared", { { "Tasks.md", "- [ ] Czytaj\n" } });
        auto w = open();
        // Opens the document that holds the task, which is what makes in_open_document true below.
        navigation::navigate(*w, document("Tasks.md"));
        const auto own = titled(*w, "Kup mleko");
        auto menu = task_menu(*w, own, false);
        QVERIFY(menu.writable);
        QVERIFY(menu.in_open_document);

        // Listed through a session of its own, as the window shows another notebook.
        auto other = task_service::list(NotebookSession::open(shared).expect("opens")).expect("lists").front();
        // The binding names the notebook by its path and gives it the role "viewer", which is
        // enough to make its task read-only.
        w->sync_config.bindings.push_back(Binding { shared, "", "", "viewer" });
        menu = task_menu(*w, other, true);
        QVERIFY(!menu.writable);
        QVERIFY(!menu.in_open_document);
        QVERIFY(menu.from_page);
    }

    void the_popup_holds_the_items_with_their_icons()
    {
        auto w = open();
        // "Zadzwoń" is done, so the toggle offers to make it open again. No document is open, so
        // the entry that shows it in its document is there.
        TaskMenu menu = task_menu(*w, titled(*w, "Zadzwoń"), false);
        QMenu* popup = build_task_menu(menu, *w, *window, QPoint(10, 10));
        QCOMPARE(flat(*popup), QString::fromUtf8("Otwórz szczegóły|Otwórz w nowym oknie|-|Oznacz jako do zrobienia|"
                                                 "Ustaw termin[Dzisiaj|Jutro|Wybierz datę…]|Pokaż w dokumencie|-|"
                                                 "Usuń zadanie…"));
        QStringList icons;
        // The popup has eight actions; skipping the two separators leaves six paths. For a submenu
        // the path is read from the menu's own action.
        for (QAction* action : popup->actions())
            if (!action->isSeparator())
                icons << (action->menu() ? action->menu()->menuAction() : action)->property("icon-path").toString();
        QCOMPARE(icons,
            QStringList({ "icons/eye.svg", "icons/columns-2.svg", "icons/check.svg", "icons/calendar.svg",
                "icons/file.svg", "icons/trash-2.svg" }));
        // The property is just a path; this checks that a picture was set as well.
        QVERIFY(!popup->actions()[0]->icon().isNull());
        delete popup;
    }

    void deadlines_on_the_injected_day_data()
    {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("day");
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("due");
        // The day after 2025-12-31 has to carry into both the month and the year.
        QTest::newRow("tomorrow at the year's end") << 2025 << 12 << 31 << int(TaskCommand::DueTomorrow) << "2026-01-01";
        // 2024 is a leap year, so the day after 28 February is the 29th and not 1 March.
        QTest::newRow("tomorrow in a leap February") << 2024 << 2 << 28 << int(TaskCommand::DueTomorrow) << "2024-02-29";
        // The day equals the stored one, but the time and offset have to go:
        // "2025-03-05T14:30:00+01:00" becomes "2025-03-05".
        QTest::newRow("today replaces a date-time") << 2025 << 3 << 5 << int(TaskCommand::DueToday) << "2025-03-05";
        QTest::newRow("no deadline") << 2025 << 3 << 5 << int(TaskCommand::RemoveDeadline) << "";
    }

    void deadlines_on_the_injected_day()
    {
        QFETCH(int, year);
        QFETCH(int, month);
        QFETCH(int, day);
        QFETCH(int, command);
        QFETCH(QString, due);
        // Set before the window opens, so the window never sees another day.
        fakes->now = noon_in_warsaw(local_time::Date { year, month, day }, *fakes->zone);
        auto w = open();
        // All rows start from a deadline with a time and a reminder of 30, whatever the command
        // does next.
        set_deadline(*w, "Kup mleko", "2025-03-05T14:30:00+01:00", 30);
        run_task_command(*w, *window, titled(*w, "Kup mleko"), TaskCommand(command), QPoint());
        QVERIFY2(!w->error, w->error ? w->error->c_str() : "");
        // Read from the list again: the result is compared as the window now lists it, not as the
        // command was given it.
        const auto now = titled(*w, "Kup mleko");
        QCOMPARE(QString::fromStdString(now.due.value_or("")), due);
        // The reminder outlives the change in all rows, even in the one that removes the deadline.
        QCOMPARE(now.remind_minutes, std::optional<std::uint32_t>(30));
        // Counts the setup and the command together: the write through the service adds nothing,
        // the command one change.
        QCOMPARE(fakes->published_changes.size(), std::size_t(1));
    }

    void the_completion_flips_as_stored()
    {
        auto w = open();
        // The listing is stale: the task was done meanwhile elsewhere.
        const auto stale = titled(*w, "Kup mleko");
        run_task_command(*w, *window, stale, TaskCommand::ToggleCompletion, QPoint());
        QVERIFY(titled(*w, "Kup mleko").completed);
        // Takes a fresh reference, as `stale` still says the task is open. After the two runs the
        // task is back where it began.
        run_task_command(*w, *window, titled(*w, "Kup mleko"), TaskCommand::ToggleCompletion, QPoint());
        QVERIFY(!titled(*w, "Kup mleko").completed);
    }

    // The page gives task lines their references when the editor loses the
    // focus, as the menu opens: a command on a task the menu knew by its
    // place follows the line to its new reference, listed again off the UI
    // thread for a long note, and never changes another line.
    void a_command_follows_the_line_to_its_new_reference_data()
    {
        // 2500 and 20 lie on either side of the 100 tasks above which this test expects the
        // listing to run as a held job.
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("ticked");
        QTest::newRow("long, nothing") << 2500 << "" << true;
        QTest::newRow("long, references given") << 2500 << "references" << true;
        QTest::newRow("short, references given") << 20 << "references" << true;
        // The line at index 7 becomes "Renamed 7": the place still fits but the title does not, so
        // nothing may be ticked.
        QTest::newRow("long, another title in its place") << 2500 << "retitled" << false;
        // The new line shifts the others by one: index 7 now holds "Task 6" and "Task 7" sits at
        // index 8. The command has to refuse, not tick by place.
        QTest::newRow("long, a line added above") << 2500 << "added above" << false;
    }
    void a_command_follows_the_line_to_its_new_reference()
    {
        QFETCH(int, lines);
        QFETCH(QString, meanwhile);
        QFETCH(bool, ticked);
        const auto note = [lines](bool referenced, int renamed) {
            std::string text = "# Long\n\n";
            for (int i = 0; i < lines; ++i) {
                text += "- [ ] " + std::string(i == renamed ? "Renamed " : "Task ") + std::to_string(i);
                if (referenced)
                    text += " <!-- tavrik:task {\"v\":3,\"id\":\"tsk_given" + std::to_string(i) + "\"} -->";
                text += "\n";
            }
            return text;
        };
        const auto long_note = scratch->notebook("Long", { { "Long.md", note(false, -1) } });
        auto w = main_window(fakes, long_note / "Long.md");
        QVERIFY(w->session->editor());
        const auto listed = task_service::list_current_document(*w->session);
        QCOMPARE(listed.size(), std::size_t(lines));
        // The titles count from 0, so this is "Task 7". It is taken before any reference exists
        // and knows the task only by its place.
        const TaskReference task = listed[7];
        QVERIFY(task.positional());
        // Holds the listing jobs until the test runs them, which lets it look at the state between
        // the command and its listing.
        HeldJobs listings;
        w->wiring().ports.run_listing = listings.port();

        // The text changes after the task was listed and before the command runs, and only in the
        // editor; the file keeps its first form until the save below.
        if (meanwhile == "references")
            w->session->update_editor_text(note(true, -1));
        else if (meanwhile == "retitled")
            w->session->update_editor_text(note(true, 7));
        else if (meanwhile == "added above")
            w->session->update_editor_text("- [ ] Typed first\n" + note(true, -1));
        run_task_command(*w, *window, task, TaskCommand::ToggleCompletion, QPoint());
        // A long note is listed again from a copy of its text, nothing
        // written before; the listings the write asks come after.
        if (lines > 100) {
            QCOMPARE(listings->size(), std::size_t(1));
            QVERIFY(w->session->editor()->text.find("[x]") == std::string::npos);
        }
        // Runs both queues dry, as a job from one may add to the other. Listings go first, and
        // deferred work runs only when no listing is held.
        while (!listings->empty() || !fakes->deferred.empty()) {
            if (!listings->empty()) {
                // A job and its answer are two steps: the listing runs first, and the function it
                // returns, if there is one, is then called to deliver the result.
                if (auto answer = listings.run_oldest())
                    answer();
            } else {
                fakes->run_deferred();
            }
        }
        // Copied before the save, so it is what the command reported even if saving changes the
        // error.
        const std::string error = w->error.value_or("");
        save(*w);
        const std::string written = Scratch::read(long_note / "Long.md");
        std::size_t done = 0;
        // Counts the ticked lines in the whole file, so a tick on a wrong line is noticed too.
        for (auto at = written.find("- [x]"); at != std::string::npos; at = written.find("- [x]", at + 1))
            ++done;
        if (!ticked) {
            QVERIFY2(done == 0, written.substr(0, 300).c_str());
            QCOMPARE(QString::fromStdString(error), QString::fromUtf8("Dokument zmienił się od odświeżenia listy"));
            return;
        }
        QVERIFY2(error.empty(), error.c_str());
        const std::string line = "- [x] Task 7";
        // The title has to be followed by a line end or a space. Without that "- [x] Task 70"
        // would pass for "Task 7".
        QVERIFY2(written.find(line + "\n") != std::string::npos || written.find(line + " ") != std::string::npos,
            written.substr(0, 300).c_str());
        QCOMPARE(done, std::size_t(1));
        // The tick keeps the id the line was given meanwhile; it does not get a new one.
        if (meanwhile == "references")
            QVERIFY(written.find("- [x] Task 7 <!-- tavrik:task {\"v\":3,\"id\":\"tsk_given7\"") != std::string::npos);
    }

    void guards_drop_the_commands()
    {
        auto w = open();
        // Compared again at the very end, after all three guards have been tried.
        const std::string before = Scratch::read(root / "Tasks.md");
        const auto task = titled(*w, "Kup mleko");

        // During a sync run every command is dropped.
        w->sync_running = true;
        // Tries the command values 0 to 8 by number; a command with a higher number would not be
        // covered by these loops.
        for (int command = 0; command <= 8; ++command)
            run_task_command(*w, *window, task, TaskCommand(command), QPoint());
        w->sync_running = false;
        QVERIFY(!w->inspector.selected_task);
        QVERIFY(fakes->deferred.empty());
        QVERIFY(prompter->asked.empty());

        // A task of a notebook the window does not show, bound as "viewer"
        // after its menu opened: nothing changes.
        auto shared = scratch->notebook("Shared", { { "Tasks.md", "- [ ] Czytaj\n" } });
        auto other = task_service::list(NotebookSession::open(shared).expect("opens")).expect("lists").front();
        // Still writable when the menu opens. The role changes after that, so the commands have to
        // check it again when they run.
        QVERIFY(task_menu(*w, other, false).writable);
        w->sync_config.bindings.push_back(Binding { shared, "", "", "viewer" });
        for (auto command : { TaskCommand::ToggleCompletion, TaskCommand::DueToday, TaskCommand::Remove })
            run_task_command(*w, *window, other, command, QPoint());
        // Compare removing_selects_the_task_and_asks: here the removal stops before it selects the
        // task or asks.
        QVERIFY(prompter->asked.empty());
        QVERIFY(!w->inspector.selected_task);
        QCOMPARE(Scratch::read(shared / "Tasks.md"), std::string("- [ ] Czytaj\n"));
        // Takes the role away again, so that the last part meets only the guard on unsaved edits.
        w->sync_config.bindings.clear();

        // Unsaved inspector edits stop every command, with the message.
        select_task(*w, titled(*w, "Zadzwoń"));
        // Changes the input without saving it, which leaves the inspector with an edit that would
        // be lost if the selection moved.
        w->inspector.title_input->set_text(QStringLiteral("Zadzwoń do Ani"));
        for (int command = 0; command <= 8; ++command)
            run_task_command(*w, *window, task, TaskCommand(command), QPoint());
        QCOMPARE(w->error, std::optional<std::string>(std::string(LEAVE_TASK_MESSAGE)));
        // The selection has not moved to "Kup mleko", and the typed title is still only in the
        // input.
        QCOMPARE(w->inspector.selected_task->title, std::string("Zadzwoń"));
        QVERIFY(fakes->deferred.empty());
        QVERIFY(prompter->asked.empty());
        QCOMPARE(Scratch::read(root / "Tasks.md"), before);
    }

    void removing_selects_the_task_and_asks()
    {
        auto w = open();
        run_task_command(*w, *window, titled(*w, "Kup mleko"), TaskCommand::Remove, QPoint());
        QCOMPARE(w->inspector.selected_task->title, std::string("Kup mleko"));
        // The silent prompter never answers, so the task is still there; the test ends at the
        // question.
        QCOMPARE(prompter->asked.size(), std::size_t(1));
        QCOMPARE(prompter->asked[0].message, QString::fromUtf8("Usunąć \u201eKup mleko\u201d z dokumentu?"));
    }

    void details_from_the_calendar_show_the_tasks_section()
    {
        auto w = open();
        w->tab_strip.section = Section::Calendar;
        // No document is open, so the section alone decides what the window shows.
        QVERIFY(!w->session->editor());
        run_task_command(*w, *window, titled(*w, "Zadzwoń"), TaskCommand::OpenDetails, QPoint());
        QCOMPARE(w->tab_strip.section, Section::Tasks);
        QCOMPARE(w->inspector.selected_task->title, std::string("Zadzwoń"));
    }

    void opening_in_a_new_window_asks_the_application()
    {
        auto w = open();
        std::vector<WindowTarget> opened;
        // Replaces the port with one that records the target and opens nothing.
        w->wiring().ports.open_workspace_window = [&opened](WindowTarget target, bool) {
            opened.push_back(std::move(target));
            return std::optional<std::string>();
        };
        run_task_command(*w, *window, titled(*w, "Zadzwoń"), TaskCommand::OpenInNewWindow, QPoint());
        // The request may wait in the deferred queue, so the queue is emptied before the targets
        // are counted.
        while (fakes->run_deferred()) {
        }
        QCOMPARE(opened.size(), std::size_t(1));
        // std::get throws if the target is of another kind, so this also checks that a task was
        // asked for.
        QCOMPARE(std::get<WindowTarget::Task>(opened[0].value).task.title, std::string("Zadzwoń"));
    }

    void each_section_menu_acts_on_its_own_tasks()
    {
        auto w = open();
        const std::vector<TaskReference> todo { titled(*w, "Kup mleko") };
        QMenu* first = task_section_menu(*w, *window, 0, todo);
        QMenu* second = task_section_menu(*w, *window, 1, { titled(*w, "Zadzwoń") });
        QCOMPARE(first->objectName(), QStringLiteral("task-section-options0"));
        QCOMPARE(second->objectName(), QStringLiteral("task-section-options1"));
        QCOMPARE(flat(*first), QString::fromUtf8("Oznacz wszystkie jako gotowe|Usuń wszystkie"));
        QCOMPARE(first->actions()[1]->property("icon-path").toString(), QStringLiteral("icons/trash-2.svg"));
        // Marks only the first section's task. "Zadzwoń" was done from the start, so a toggle that
        // reached it would show as open below.
        first->actions()[0]->trigger();
        QVERIFY(titled(*w, "Kup mleko").completed);
        QVERIFY(titled(*w, "Zadzwoń").completed);
        // The question counts the tasks of the second section, which is one, although the window
        // lists two.
        second->actions()[1]->trigger();
        QCOMPARE(prompter->asked.size(), std::size_t(1));
        QCOMPARE(prompter->asked[0].message, QString::fromUtf8("Usunąć zadania z tej sekcji (1)?"));
        // Both menus have to go before the last check, which expects no QMenu at all below the
        // window.
        delete first;
        delete second;

        // A section none of whose tasks may be changed opens nothing.
        open_task_section_menu(*w, *window, 0, {}, QPoint());
        QVERIFY(window->findChildren<QMenu*>().isEmpty());
    }
};

Registration<TaskMenuTest> task_menu_test_registration;

} // namespace

#include "task_menu_test.moc"
