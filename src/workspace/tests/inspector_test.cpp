// The task inspector's state: loading a task, the dirty check, the deadline
// in local time (Europe/Warsaw), saving through the task service with its
// stale checks, quick add's target and the task lists, on real notebooks.
#include "fixture.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"

#include <QtTest/QTest>

#include <unicode/timezone.h>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
namespace task_service = tavrik_core::task_service;
using tavrik_markdown::task_file::PropertyKind;
using tavrik_markdown::task_file::TaskProperty;

// QTest::addColumn and QFETCH pass values through QVariant, which needs the type declared to Qt.
// The macro has to stand at global scope, before the first use in a test.
Q_DECLARE_METATYPE(std::optional<QDate>)

namespace {

// The root names no notebook, so these tasks suit tests that load and edit the inspector without a
// successful save. The deadline may be a plain date, a date-time or absent.
TaskReference task_due(std::optional<std::string> due)
{
    TaskReference task;
    task.root = "/nowhere";
    task.id = "tsk_1";
    task.title = "Pay the rent";
    task.due = std::move(due);
    return task;
}

// Also serves as a blank property: field_drafts replaces its kind and value while keeping the id
// and name.
TaskProperty points(double value)
{
    TaskProperty field;
    field.id = "prop_points";
    field.name = "Points";
    field.kind = PropertyKind::Number;
    field.value = value;
    return field;
}

// Copies the view into a string so that c_str() ends in a null, which a string_view does not
// promise. The temporary lives until the end of the statement, long enough for the row to take its
// text.
std::string message(std::string_view text) { return std::string(text); }

// Tests type into the inspector's inputs as a user would, then ask due_value or task_is_dirty, or
// run save_task or add_task. Results on disk are read back from the file or through a new session,
// so the window's own memory cannot hide a write that did not happen.
class InspectorTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    // The windows a test opens share this object, so their calls are gathered in one place. It is
    // replaced before the next test or data row.
    std::shared_ptr<Fakes> fakes;

    // The notebook's tasks as a fresh session lists them.
    static std::vector<TaskReference> listed(const std::filesystem::path& root)
    {
        // A new session is opened on each call, so changes saved by a window or by another session
        // are seen.
        auto session = NotebookSession::open(root).expect("a session");
        return task_service::list(session).expect("tasks");
    }

    // A task added with a stored id, as another window would add it.
    static TaskReference stored_task(const std::filesystem::path& root, const char* title,
        const std::vector<TaskProperty>& fields = {})
    {
        auto session = NotebookSession::open(root).expect("a session");
        task_service::add_task(session, rel("Tasks.md"), title).expect("added");
        auto tasks = task_service::list(session).expect("tasks");
        // The first task with this exact title is taken, so the title must be new to the notebook
        // and free of markup, which would be missing from the listed title.
        auto task = *std::find_if(tasks.begin(), tasks.end(), [&](const auto& t) { return t.title == title; });
        if (!fields.empty()) {
            // The fields are written in a second step, and the tasks are listed again afterwards,
            // so that the returned reference holds them as stored. A stale reference would later
            // look like a change made elsewhere.
            task_service::update_task(session, task, [&](auto& record) { record.properties = fields; }).expect("fields");
            tasks = task_service::list(session).expect("tasks");
            task = *std::find_if(tasks.begin(), tasks.end(), [&](const auto& t) { return t.title == title; });
        }
        return task;
    }

private slots:
    // ICU takes ownership of the zone passed to adoptDefault. The +01:00 and +02:00 offsets
    // expected below depend on this default, so it is set once before the first test.
    void initTestCase() { icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Warsaw")); }

    // Qt Test runs this before each test and each data row, so no row sees the files or recorded
    // calls of the one before.
    void init()
    {
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        fakes->preferences_path = scratch->preferences();
        // Polish, the language the messages below are written in.
        Scratch::write(scratch->preferences(), "{}");
        // The language is process-wide and an earlier test may have left it English. The empty
        // preferences above then keep the window from choosing one by the system locale.
        tavrik_desktop::locale::set(false);
    }

    void the_deadline_in_local_time_data()
    {
        QTest::addColumn<QString>("due");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<std::optional<QDate>>("day");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("error");
        // An empty day means the calendar is not touched, just as an empty time means the time
        // field is not touched. Clearing the day is a different act and has its own test.
        const std::optional<QDate> keep;
        const std::optional<QDate> march31 = QDate(2025, 3, 31);
        // A date without a time shows 09:00 as a suggestion only. Unless something is entered, the
        // deadline stays a plain date and does not turn into nine o'clock.
        QTest::newRow("date untouched") << "2025-03-31" << "09:00" << keep << "" << "2025-03-31" << "";
        // Typing a time turns the date into a date-time with the offset of that day, +02:00, since
        // summer time began the day before.
        QTest::newRow("date given a time") << "2025-03-31" << "09:00" << keep << "14:30"
                                           << "2025-03-31T14:30:00+02:00" << "";
        // The hour may have one digit when typed; the stored form pads it to two.
        QTest::newRow("half past nine") << "2025-03-31" << "09:00" << keep << "9:30" << "2025-03-31T09:30:00+02:00"
                                        << "";
        // 12:30 UTC is shown as 14:30 in Warsaw, but the stored text comes back character for
        // character. Rewriting it with +02:00 would make an untouched task look changed.
        QTest::newRow("date-time untouched") << "2025-03-31T12:30:00Z" << "14:30" << keep << ""
                                             << "2025-03-31T12:30:00Z" << "";
        // Moving the day keeps the time on the clock, not the distance in hours: 14:30 stays 14:30
        // and the offset becomes the winter one, +01:00.
        QTest::newRow("same time, other day") << "2025-03-31T12:30:00Z" << "14:30" << std::optional<QDate>(QDate(2025, 1, 15))
                                              << "" << "2025-01-15T14:30:00+01:00" << "";
        QTest::newRow("blanks ignored") << "2025-03-31" << "09:00" << keep << "  14:30 " << "2025-03-31T14:30:00+02:00"
                                        << "";
        QTest::newRow("a dot") << "2025-03-31" << "09:00" << keep << "14.30" << "" << message(TIME_FORMAT_MESSAGE).c_str();
        // The day is chosen again without changing it, and the badly written time is still
        // reported. It must not slip through as an untouched deadline.
        QTest::newRow("a dot, day unchanged") << "2025-03-31" << "09:00" << march31 << "9.00" << ""
                                              << message(TIME_FORMAT_MESSAGE).c_str();
        QTest::newRow("seconds") << "2025-03-31" << "09:00" << keep << "14:30:00" << ""
                                 << message(TIME_FORMAT_MESSAGE).c_str();
        // Well formed but out of range: the hours end at 23, and 24:00 is not read as midnight of
        // the next day.
        QTest::newRow("hour 24") << "2025-03-31" << "09:00" << keep << "24:00" << ""
                                 << message(TIME_FORMAT_MESSAGE).c_str();
        // On 26 October 2025 clocks go back from 03:00 to 02:00, so 02:30 happens twice. The time
        // is refused, because picking one of the two could be an hour off.
        QTest::newRow("twice in autumn") << "" << "09:00" << std::optional<QDate>(QDate(2025, 10, 26)) << "02:30" << ""
                                         << message(AMBIGUOUS_TIME_MESSAGE).c_str();
        // On 30 March 2025 clocks jump from 02:00 to 03:00, so 02:30 does not exist. It shares its
        // message with the time that comes twice.
        QTest::newRow("missing in spring") << "" << "09:00" << std::optional<QDate>(QDate(2025, 3, 30)) << "02:30" << ""
                                           << message(AMBIGUOUS_TIME_MESSAGE).c_str();
        // 03:00 is the first time after the jump and is valid, already with the summer offset.
        QTest::newRow("after the spring change") << "" << "09:00" << std::optional<QDate>(QDate(2025, 3, 30)) << "03:00"
                                                 << "2025-03-30T03:00:00+02:00" << "";
        // The time field shows 09:00 here too, but without a day it makes no deadline.
        QTest::newRow("no deadline") << "" << "09:00" << keep << "" << "" << "";
    }
    void the_deadline_in_local_time()
    {
        QFETCH(QString, due);
        QFETCH(QString, shown);
        QFETCH(std::optional<QDate>, day);
        QFETCH(QString, time);
        QFETCH(QString, expected);
        QFETCH(QString, error);
        auto w = main_window(fakes);
        // An empty column stands for a task without a deadline, not for a deadline with empty
        // text.
        select_task(*w, task_due(due.isEmpty() ? std::nullopt : std::optional<std::string>(due.toStdString())));
        QCOMPARE(w->inspector.due_time_input->text(), shown);
        // Day and time are entered only when the row gives them, so the untouched rows test the
        // inspector exactly as it was loaded.
        if (day)
            w->inspector.due_calendar->select(day);
        if (!time.isEmpty())
            w->inspector.due_time_input->set_text(time);
        DueValue value = due_value(*w);
        QCOMPARE(QString::fromStdString(value.message.value_or("")), error);
        QCOMPARE(QString::fromStdString(value.due.value_or("")), expected);
        // A time that cannot be read counts as a change, although no deadline comes out of it.
        // Otherwise the task is dirty only when the resulting text differs from the stored one.
        QCOMPARE(task_is_dirty(*w), expected != due || !error.isEmpty());
    }

    void clearing_the_day_removes_the_deadline()
    {
        auto w = main_window(fakes);
        select_task(*w, task_due("2025-03-31"));
        // A plain date goes into the calendar as that same day, with no shift through a time zone.
        QCOMPARE(w->inspector.due_calendar->selected(), std::optional<QDate>(QDate(2025, 3, 31)));
        w->inspector.due_calendar->select(std::nullopt);
        // No day is a valid answer and not a faulty one: the value is ok and simply empty,
        // whatever the time field shows.
        QVERIFY(due_value(*w).ok());
        QVERIFY(!due_value(*w).due);
        QVERIFY(task_is_dirty(*w));
    }

    void completion_toggled_twice_is_clean()
    {
        auto w = main_window(fakes);
        // Nothing is selected yet, and an empty inspector has to be clean or it would block the
        // first selection.
        QVERIFY(!task_is_dirty(*w));
        select_task(*w, task_due(std::nullopt));
        QVERIFY(!task_is_dirty(*w));
        w->inspector.completed = true;
        QVERIFY(task_is_dirty(*w));
        // The check compares with the task as loaded and does not remember that something was
        // touched, so undoing a change by hand makes the inspector clean again.
        w->inspector.completed = false;
        QVERIFY(!task_is_dirty(*w));
    }

    void a_field_that_does_not_parse_is_a_change()
    {
        auto w = main_window(fakes);
        TaskReference task = task_due(std::nullopt);
        task.properties = { points(12) };
        select_task(*w, task);
        QCOMPARE(w->inspector.field_editors.size(), std::size_t(1));
        // Putting the number 12 into a text input and reading it back must not count as an edit.
        QVERIFY(!task_is_dirty(*w));
        w->inspector.field_editors[0].input()->set_text("1,5");
        QVERIFY(task_is_dirty(*w));
        // The task's notebook does not exist, yet the error is about the number. The fields are
        // therefore checked before the notebook is needed.
        save_task(*w);
        QCOMPARE(w->error, std::optional<std::string>("Podaj liczbę."));
        // The refused save keeps the task open, so the entry can be corrected.
        QVERIFY(w->inspector.selected_task);
    }

    void field_drafts_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        // The kind travels through the table as an int, which spares declaring another type to Qt.
        auto kind = [](PropertyKind k) { return static_cast<int>(k); };
        // A whole number stays a whole number. Turning it into 12.0 would change the stored value
        // without any edit.
        QTest::newRow("integer kept") << kind(PropertyKind::Number) << "12" << "12" << "12";
        // The written form decides the type: with a decimal point typed, the value is stored as a
        // float.
        QTest::newRow("float written") << kind(PropertyKind::Number) << "12" << "12.0" << "12.0";
        // Blanks around the number are dropped, a leading plus is allowed, and the exponent form
        // gives the float 100.0.
        QTest::newRow("signed exponent") << kind(PropertyKind::Number) << "1" << " +1e2 " << "100.0";
        QTest::newRow("comma") << kind(PropertyKind::Number) << "1" << "1,5" << "Podaj liczbę.";
        // Many number parsers accept "inf", but JSON has no way to write it, so it is refused like
        // any other text.
        QTest::newRow("infinity") << kind(PropertyKind::Number) << "1" << "inf" << "Podaj liczbę.";
        // Clearing a number stores null, while clearing a date, further down, stores an empty
        // string.
        QTest::newRow("blank number") << kind(PropertyKind::Number) << "1" << "   " << "null";
        // Month and day may be typed with one digit and are padded, so 2025-3-5 becomes
        // 2025-03-05.
        QTest::newRow("date normalised") << kind(PropertyKind::Date) << "\"2025-01-01\"" << "2025-3-5" << "\"2025-03-05\"";
        QTest::newRow("bad date") << kind(PropertyKind::Date) << "\"2025-01-01\"" << "5.3.2025"
                                  << "Podaj datę w formacie RRRR-MM-DD.";
        QTest::newRow("blank date") << kind(PropertyKind::Date) << "\"2025-01-01\"" << "" << "\"\"";
        // Unlike numbers, text keeps its blanks on both sides.
        QTest::newRow("text as typed") << kind(PropertyKind::Text) << "\"a\"" << " b " << "\" b \"";
    }
    void field_drafts()
    {
        QFETCH(int, kind);
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        TaskProperty field = points(0);
        field.kind = static_cast<PropertyKind>(kind);
        // The stored column is parsed as JSON, which is why the date and text rows carry their own
        // quotation marks.
        field.value = tavrik_common::Json::parse(stored.toStdString());
        FieldEditor editor(field);
        editor.input()->set_text(typed);
        auto draft = editor.draft();
        // A draft is either a message saying why the input was refused or the finished property.
        // The expected column holds whichever of the two the row should give.
        if (auto* text = std::get_if<std::string>(&draft))
            QCOMPARE(QString::fromStdString(*text), expected);
        else
            QCOMPARE(QString::fromStdString(std::get<TaskProperty>(draft).value.dump()), expected);
    }

    void a_dirty_inspector_refuses_every_selection()
    {
        auto w = main_window(fakes);
        TaskReference first = task_due(std::nullopt);
        // Copied from the first task, so the two differ only in id and title.
        TaskReference second = first;
        second.id = "tsk_2";
        second.title = "Other";
        select_task(*w, first);
        w->inspector.description_input->set_text("typed notes");
        select_task(*w, second);
        QCOMPARE(w->inspector.selected_task->id, std::string("tsk_1"));
        QCOMPARE(w->error, std::optional<std::string>(std::string(LEAVE_TASK_MESSAGE)));
        // Cleared so that the next check sees a message given again and not the one left over from
        // the first refusal.
        w->error.reset();
        // Choosing the task that is already open is refused as well, because loading it again
        // would wipe out the typed notes.
        select_task(*w, first);
        QCOMPARE(w->inspector.description_input->text(), QStringLiteral("typed notes"));
        QCOMPARE(w->error, std::optional<std::string>(std::string(LEAVE_TASK_MESSAGE)));
    }

    void saving_in_the_main_window_closes_the_inspector()
    {
        auto root = scratch->notebook("Notes", { { "Tasks.md", "- [ ] Call the bank\n" } });
        // A notebook without an entry here is not queued for sync, so the last check of this test
        // needs the binding.
        fakes->sync_config = SyncConfig { { { root, "", "", "editor" } } };
        auto w = main_window(fakes, root);
        select_task(*w, w->tasks.at(0));
        // Markup is dropped from the title on the way to the task, so the list later shows "Call
        // the bank today".
        w->inspector.title_input->set_text("Call the **bank** today");
        w->inspector.completed = true;
        w->inspector.description_input->set_text("Ask about the fee");
        save_task(*w);
        QVERIFY(!w->error);
        // Title, notes and completion changed but no fields did, and in that case the main window
        // closes the inspector after saving.
        QVERIFY(!w->inspector.selected_task);
        auto now = listed(root);
        // The existing line must be rewritten in place; a second task would mean the change had
        // been added beside it.
        QCOMPARE(now.size(), std::size_t(1));
        QCOMPARE(now[0].title, std::string("Call the bank today"));
        QVERIFY(now[0].completed);
        QCOMPARE(now[0].notes, std::string("Ask about the fee"));
        QCOMPARE(w->tasks.at(0).title, std::string("Call the bank today"));
        QCOMPARE(fakes->published_changes.size(), std::size_t(1));
        QCOMPARE(fakes->published_changes[0].tasks.size(), std::size_t(1));
        // The published task is the one from before the save, with its old title, which is how
        // windows that have not reloaded still hold it.
        QCOMPARE(fakes->published_changes[0].tasks[0].title, std::string("Call the bank"));
        // The serial says which window made the change, so the sender can be told apart from the
        // others.
        QCOMPARE(fakes->published_changes[0].origin, w->serial());
        QVERIFY(!fakes->published_changes[0].removed);
        QVERIFY(std::find(fakes->queued_syncs.begin(), fakes->queued_syncs.end(), root) != fakes->queued_syncs.end());
    }

    void saving_refuses_what_cannot_be_saved_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("error");
        QTest::newRow("blank title") << "  " << "09:00" << message(TITLE_REQUIRED_MESSAGE).c_str();
        // The text is not blank as typed, but nothing is left of it once the markup is removed, so
        // it counts as no title.
        QTest::newRow("markup only") << "**" << "09:00" << message(TITLE_REQUIRED_MESSAGE).c_str();
        QTest::newRow("bad time") << "Call" << "9h" << message(TIME_FORMAT_MESSAGE).c_str();
    }
    void saving_refuses_what_cannot_be_saved()
    {
        QFETCH(QString, title);
        QFETCH(QString, time);
        QFETCH(QString, error);
        auto root = scratch->notebook("Notes", { { "Tasks.md", "- [ ] Call the bank\n" } });
        auto w = main_window(fakes, root);
        select_task(*w, w->tasks.at(0));
        w->inspector.title_input->set_text(title);
        // The task has no deadline of its own, so a day is chosen to make the typed time part of
        // one.
        w->inspector.due_calendar->select(QDate(2025, 5, 5));
        w->inspector.due_time_input->set_text(time);
        save_task(*w);
        QCOMPARE(QString::fromStdString(w->error.value_or("")), error);
        QVERIFY(w->inspector.selected_task);
        // The file is compared in full: a refusal comes before any write, so the task has not even
        // been given a stored id.
        QCOMPARE(Scratch::read(root / "Tasks.md"), std::string("- [ ] Call the bank\n"));
    }

    void changes_made_elsewhere_stop_the_save_data()
    {
        QTest::addColumn<bool>("fields");
        QTest::addColumn<QString>("error");
        // The two rows get different messages: one for the task itself, one for its fields, which
        // asks the user to open the task again.
        QTest::newRow("title changed") << false << "Zadanie zostało zmienione w innym oknie.";
        QTest::newRow("fields changed") << true << "Pola zadania zmieniły się na dysku. Otwórz zadanie ponownie.";
    }
    void changes_made_elsewhere_stop_the_save()
    {
        QFETCH(bool, fields);
        QFETCH(QString, error);
        auto root = scratch->notebook("Notes", {});
        // The task has a stored id, so it can still be found after its title has been changed
        // elsewhere.
        TaskReference task = stored_task(root, "Water the plants", { points(1) });
        auto w = main_window(fakes, root);
        select_task(*w, task);
        // Another window saves first.
        auto other = NotebookSession::open(root).expect("a session");
        // Written to disk after the window has loaded the task, so the inspector now holds an
        // outdated copy.
        task_service::update_task(other, task, [&](auto& record) {
            if (fields)
                record.properties = { points(2) };
            else
                record.title = "Water the garden";
        }).expect("saved elsewhere");
        // Each row edits the same part that the other session changed, so saving would overwrite
        // that session's work.
        if (fields)
            w->inspector.field_editors[0].input()->set_text("3");
        else
            w->inspector.title_input->set_text("Water the roses");
        save_task(*w);
        QCOMPARE(QString::fromStdString(w->error.value_or("")), error);
        // The task stays open and dirty, so what the user typed is not lost together with the
        // refused save.
        QVERIFY(w->inspector.selected_task);
        QVERIFY(task_is_dirty(*w));
    }

    void changed_fields_reopen_the_saved_task()
    {
        auto root = scratch->notebook("Notes", {});
        TaskReference task = stored_task(root, "Water the plants", { points(1) });
        auto w = main_window(fakes, root);
        select_task(*w, task);
        w->inspector.field_editors[0].input()->set_text("5");
        save_task(*w);
        QVERIFY(!w->error);
        // A save that changes fields opens the task again, where the earlier save of title, notes
        // and completion closes the inspector.
        QVERIFY(w->inspector.selected_task);
        QCOMPARE(w->inspector.selected_task->id, task.id);
        QVERIFY(w->inspector.selected_task->properties.at(0).value == tavrik_common::Json(5.0));
        QCOMPARE(w->inspector.field_editors[0].input()->text(), QStringLiteral("5"));
        // The inspector was filled again from the saved task, so it compares against the new value
        // 5 and not the old 1.
        QVERIFY(!task_is_dirty(*w));
    }

    void a_single_task_window_keeps_a_legacy_task_and_retitles()
    {
        auto root = scratch->notebook("Notes", { { "Tasks.md", "- [ ] First\n- [ ] Second\n" } });
        auto session = NotebookSession::open(root).expect("a session");
        auto task = task_service::list(session).expect("tasks").at(1);
        // A plain list line carries no stored id, so the task is known only by its place in the
        // note.
        QVERIFY(task.positional());
        auto w = Workspace::create(WindowTarget { WindowTarget::Task { std::move(session), task, "Second", {} } },
            false, fake_ports(fakes));
        w->inspector.title_input->set_text("Second, renamed");
        save_task(*w);
        QVERIFY(!w->error);
        // The window exists for this one task, so a save keeps it open, unlike in the main window.
        QVERIFY(w->inspector.selected_task);
        // Saving gives the task a stored id, and the inspector must take over the new reference.
        // With the old one the next save would still go by position.
        QVERIFY(!w->inspector.selected_task->positional());
        QCOMPARE(w->inspector.selected_task->title, std::string("Second, renamed"));
        // The window was opened with the title "Second", so the last title recorded is the one
        // that has to follow the save.
        QCOMPARE(fakes->titles.back(), QStringLiteral("Second, renamed"));
        // The inputs were left as the user had them.
        QCOMPARE(w->inspector.title_input->text(), QStringLiteral("Second, renamed"));
    }

    void another_notebooks_task_saves_through_its_own_session_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("error");
        QTest::newRow("editor") << "editor" << "";
        // The message is in English although the window is Polish: it comes from below the window
        // and is shown as received.
        QTest::newRow("viewer") << "viewer" << "This notebook is read-only";
    }
    void another_notebooks_task_saves_through_its_own_session()
    {
        QFETCH(QString, role);
        QFETCH(QString, error);
        auto open = scratch->notebook("Open", { { "Plan.md", "# Plan\n" } });
        auto other = scratch->notebook("Other", { { "Tasks.md", "- [ ] Elsewhere\n" } });
        auto w = main_window(fakes, open);
        // Set on the window after it was built, and for the other notebook only. The role that
        // counts is that of the task's notebook, not of the one on screen.
        w->sync_config = SyncConfig { { { other, "", "", role.toStdString() } } };
        select_task(*w, listed(other).at(0));
        w->inspector.title_input->set_text("Elsewhere, done");
        save_task(*w);
        QCOMPARE(QString::fromStdString(w->error.value_or("")), error);
        // For a viewer the refusal has to reach the disk too: the other notebook still lists the
        // old title.
        QCOMPARE(listed(other).at(0).title, error.isEmpty() ? std::string("Elsewhere, done") : std::string("Elsewhere"));
    }

    void with_task_session_removes_another_notebooks_task()
    {
        auto open = scratch->notebook("Open", {});
        auto other = scratch->notebook("Other", { { "Tasks.md", "- [ ] Gone soon\n- [ ] Stays\n" } });
        auto w = main_window(fakes, open);
        auto task = listed(other).at(0);
        // The callback is given a session for the task's own notebook, though the window has a
        // different one open, and its result is handed back to the caller.
        auto removed = with_task_session(*w, task,
            [&](NotebookSession& session) { return task_service::remove_task(session, task); });
        QVERIFY(removed);
        QCOMPARE(listed(other).size(), std::size_t(1));

        auto missing = task;
        missing.root = scratch->root() / "missing";
        // The callback would succeed if it were run, so the failure must come from the notebook
        // that cannot be opened.
        QVERIFY(!with_task_session(*w, missing, [](NotebookSession&) { return tavrik_core::CoreResult<void>(); }));
    }

    void quick_add_chooses_its_note_data()
    {
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("select");
        QTest::addColumn<QString>("expected");
        // An open task list is recognised in any case, so the lowercase tasks.md takes the new
        // task even though b/Tasks.md exists.
        QTest::newRow("the open task list, any case") << "Lists/tasks.md" << "" << "Lists/tasks.md";
        QTest::newRow("the selected task's note") << "" << "Projects/Plan.md" << "Projects/Plan.md";
        // The open note is not a task list and no task is selected, so the notebook is searched.
        // Here the name must match exactly, which passes over Lists/tasks.md.
        QTest::newRow("the first exact Tasks.md") << "Projects/Plan.md" << "" << "b/Tasks.md";
    }
    void quick_add_chooses_its_note()
    {
        QFETCH(QString, open);
        QFETCH(QString, select);
        QFETCH(QString, expected);
        auto root = scratch->notebook("Notes", {
            { "Lists/tasks.md", "- [ ] Listed\n" },
            { "Projects/Plan.md", "# Plan\n\n- [ ] Planned\n" },
            { "b/Tasks.md", "- [ ] In b\n" },
        });
        auto w = main_window(fakes, root);
        if (!open.isEmpty())
            navigation::navigate(*w, Selection::Document { rel(open.toUtf8().constData()) });
        if (!select.isEmpty())
            for (const auto& task : w->tasks)
                if (task.document == rel(select.toUtf8().constData()))
                    select_task(*w, TaskReference(task));
        // The blanks around the text are dropped before it is stored; the last check looks for
        // exactly "Buy stamps".
        w->quick_task_input->set_text("  Buy stamps ");
        add_task(*w);
        QVERIFY2(!w->error, w->error.value_or("").c_str());
        QVERIFY(Scratch::read(root / expected.toStdString()).find("Buy stamps") != std::string::npos);
        QVERIFY(w->quick_task_input->text().isEmpty());
        QVERIFY(std::any_of(w->tasks.begin(), w->tasks.end(), [](const auto& t) { return t.title == "Buy stamps"; }));
    }

    void quick_add_falls_back_to_the_single_document_and_the_root()
    {
        auto root = scratch->notebook("Notes", { { "Solo.md", "# Solo\n" }, { "Notes/tasks.md", "" } });
        // Opened by file and not by folder, the session covers one note. Quick add writes there
        // although the note is not named as a task list.
        auto w = main_window(fakes, root / "Solo.md");
        w->quick_task_input->set_text("In the file");
        add_task(*w);
        QVERIFY(Scratch::read(root / "Solo.md").find("In the file") != std::string::npos);

        // The only candidate is lowercase and not open, so it is not used, and a new Tasks.md is
        // made at the root.
        auto bare = scratch->notebook("Bare", { { "Notes/tasks.md", "# Not picked\n" } });
        auto v = main_window(fakes, bare);
        // The group is folded beforehand because adding a task has to unfold it, or the new task
        // would be hidden from the user.
        v->collapsed_task_groups.first = true;
        v->quick_task_input->set_text("At the root");
        add_task(*v);
        QVERIFY(Scratch::read(bare / "Tasks.md").find("At the root") != std::string::npos);
        QVERIFY(!v->collapsed_task_groups.first);

        // Blank: nothing; markup only: the service's refusal, the text kept.
        v->quick_task_input->set_text("   ");
        add_task(*v);
        QVERIFY(!v->error);
        v->quick_task_input->set_text("**");
        add_task(*v);
        QCOMPARE(v->error, std::optional<std::string>("Task title is required"));
        // The input is cleared only after a successful add, so a refused title can be corrected
        // without typing it again.
        QCOMPARE(v->quick_task_input->text(), QStringLiteral("**"));
    }

    void the_board_over_all_notebooks_lists_each_task_once()
    {
        auto a = scratch->notebook("A", { { "Tasks.md", "- [ ] In A\n" } });
        auto b = scratch->notebook("B", { { "Tasks.md", "- [ ] In B\n" } });
        DesktopState state;
        // The third notebook does not exist on disk. The board has to leave it out without an
        // error, so one lost folder does not spoil the list.
        state.notebooks = { NotebookState { a, {}, {}, Section::Tasks }, NotebookState { b, {}, {}, Section::Tasks },
            NotebookState { scratch->root() / "gone", {}, {}, Section::Tasks } };
        fakes->desktop_state = state;
        // A single-document session on A's task list lists its tasks again
        // through A's record: once each.
        auto w = main_window(fakes, a / "Tasks.md");
        // Setting the switch does not reload anything by itself, which is why refresh_tasks
        // follows.
        w->task_board.own.current.all_notebooks = true;
        refresh_tasks(*w);
        QVERIFY(!w->error);
        std::vector<std::string> titles;
        for (const auto& task : w->tasks)
            titles.push_back(task.title);
        QCOMPARE(titles, (std::vector<std::string> { "In A", "In B" }));

        w->task_board.own.current.all_notebooks = false;
        refresh_tasks(*w);
        // With the switch off, only the open document's own task remains, and the one from B
        // disappears.
        QCOMPARE(w->tasks.size(), std::size_t(1));
        QCOMPARE(w->document_tasks.size(), std::size_t(1));
    }
};

Registration<InspectorTest> inspector_test_registration;

} // namespace

#include "inspector_test.moc"
