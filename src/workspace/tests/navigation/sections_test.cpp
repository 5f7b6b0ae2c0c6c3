// Showing the sections of a notebook and the calendar's data: leaving the
// open document first, the inspector's hold, month steps and the local day
// of a deadline in several time zones.
#include "background.h"

#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/navigation/calendar.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/navigation/sections.h"
#include "tavrik_desktop/workspace/tabs.h"

#include <QtTest/QTest>

#include <unicode/timezone.h>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::navigation;
using namespace tavrik_desktop::workspace::testing;

namespace {

// Sets ICU's default time zone for the life of the object.
class ZoneScope {
public:
    // createDefault() returns a copy that the caller owns, so m_saved belongs to this object until
    // the destructor hands it back.
    explicit ZoneScope(const char* id) : m_saved(icu::TimeZone::createDefault())
    {
        // adoptDefault() takes ownership of the new zone. ICU answers an unknown id with a zone
        // that behaves like GMT, not with null, so a misspelt id would go unnoticed here.
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
    }
    // Ownership of the saved zone passes to ICU, so it must not be deleted here as well.
    ~ZoneScope() { icu::TimeZone::adoptDefault(m_saved); }
    // A copy would hand the same m_saved to ICU twice.
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    icu::TimeZone* m_saved;
};

TaskReference task_due(std::optional<std::string> due)
{
    TaskReference task;
    task.due = std::move(due);
    return task;
}

class SectionsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    // Shared with the window, so a test can change values such as today or viewport_width after
    // init() and read the call counters.
    std::shared_ptr<Fakes> fakes;
    std::shared_ptr<Background> background;
    std::unique_ptr<Workspace> w;
    std::filesystem::path root;

    // Leaves an unsaved title in the inspector, which makes it refuse a change of section. A
    // failing QVERIFY returns from this helper only; the calling test goes on.
    void dirty_inspector()
    {
        QVERIFY(!w->tasks.empty());
        select_task(*w, TaskReference(w->tasks.front()));
        w->inspector.title_input->set_text("Renamed");
    }

private slots:
    // Qt Test runs this before each test function and each data row, so changes to the window or
    // its files don't carry over.
    void init()
    {
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        background = std::make_shared<Background>();
        Scratch::write(scratch->preferences(), "{}");
        fakes->preferences_path = scratch->preferences();
        root = scratch->notebook("Notes", { { "a.md", "# A\n\n- [ ] Buy milk\n" }, { "b.md", "# B\n" } });
        w = background_window(fakes, background, root);
        // The tests use w->tasks.front() without waiting, so the queued jobs have to run first.
        background->run_jobs();
    }
    void cleanup()
    {
        // The window goes before the scratch object that its notebook and preferences came from.
        w.reset();
        scratch.reset();
    }

    // ----- Sections.

    void without_a_notebook_no_section_shows()
    {
        auto empty = background_window(fakes, background, std::nullopt);
        QVERIFY(!switch_section_now(*empty, Section::Calendar));
        QCOMPARE(empty->tab_strip.section, Section::Tasks);
    }

    void a_section_leaves_the_open_document_first()
    {
        QVERIFY(activate_tab_now(*w, Tab::document(rel("a.md"))));
        // Nothing saves this text explicitly; the file comparison at the end passes only if
        // switching the section writes it.
        w->pages.markdown->set_text("# A\n\nTyped\n");
        QVERIFY(switch_section_now(*w, Section::Calendar));
        QCOMPARE(w->session->selection(), Selection(Selection::Root {}));
        QCOMPARE(w->tab_strip.section, Section::Calendar);
        QCOMPARE(Scratch::read(root / "a.md"), std::string("# A\n\nTyped\n"));
    }

    // Both the selection and the section are checked, because a switch that left the document
    // before being refused would lose the user's place.
    void a_refused_navigation_keeps_the_section()
    {
        QVERIFY(activate_tab_now(*w, Tab::document(rel("a.md"))));
        dirty_inspector();
        QVERIFY(!switch_section_now(*w, Section::Search));
        QCOMPARE(w->session->selection(), document("a.md"));
        QCOMPARE(w->tab_strip.section, Section::Tasks);
    }

    void the_inspector_holds_only_a_change_of_section_data()
    {
        QTest::addColumn<Section>("to");
        QTest::addColumn<bool>("switched");
        QTest::newRow("another section") << Section::Calendar << false;
        QTest::newRow("the section shown") << Section::Tasks << true;
    }
    void the_inspector_holds_only_a_change_of_section()
    {
        QFETCH(Section, to);
        QFETCH(bool, switched);
        dirty_inspector();
        QCOMPARE(switch_section_now(*w, to), switched);
        // Both rows end in Tasks: the first because the switch to Calendar is refused, the second
        // because Tasks was asked for. The return value tells them apart.
        QCOMPARE(w->tab_strip.section, switched ? to : Section::Tasks);
        QVERIFY(w->inspector.selected_task);
        if (!switched)
            QCOMPARE(w->error, std::optional<std::string>(std::string(LEAVE_TASK_MESSAGE)));
    }

    void a_new_section_clears_the_inspector()
    {
        select_task(*w, TaskReference(w->tasks.front()));
        // The title is not edited here, so the inspector has no reason to refuse. A bare QObject
        // will do, as only the emptied pointer is checked.
        w->filter_form = std::make_unique<QObject>();
        QVERIFY(switch_section_now(*w, Section::Calendar));
        QVERIFY(!w->inspector.selected_task);
        QVERIFY(!w->filter_form);
    }

    void the_focus_follows_the_section()
    {
        int input_focus = 0;
        connect(w->search.input.get(), &TextInput::focus_requested, this, [&] { ++input_focus; });
        // Opening the window may already have moved the focus, so later counts are compared with
        // this one.
        const int workspace_focus = fakes->focus_calls;
        QVERIFY(switch_section_now(*w, Section::Search));
        QCOMPARE(input_focus, 1);
        // Search focuses its own input and must not call for the workspace focus too; Calendar
        // does the reverse.
        QCOMPARE(fakes->focus_calls, workspace_focus);
        QVERIFY(switch_section_now(*w, Section::Calendar));
        QCOMPARE(fakes->focus_calls, workspace_focus + 1);
    }

    void show_section_opens_a_tab_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("sidebar");
        QTest::newRow("999 px hides the sidebar") << 999.0 << false;
        QTest::newRow("1000 px keeps it") << 1000.0 << true;
    }
    void show_section_opens_a_tab()
    {
        QFETCH(double, width);
        QFETCH(bool, sidebar);
        // The width has to be in place before show_section(), which decides about the sidebar.
        fakes->viewport_width = width;
        w->sidebar.visible = true;
        show_section(*w, Section::Calendar);
        QCOMPARE(w->tab_strip.section, Section::Calendar);
        QVERIFY(std::find(w->tab_strip.tabs.begin(), w->tab_strip.tabs.end(), Tab(Section::Calendar)) != w->tab_strip.tabs.end());
        QCOMPARE(w->sidebar.visible, sidebar);
    }

    void show_section_waits_out_a_sync_run()
    {
        w->sync_running = true;
        show_section(*w, Section::Calendar);
        // show_section() reports no result, so a refusal shows only in the unchanged section.
        QCOMPARE(w->tab_strip.section, Section::Tasks);
    }

    // ----- Calendar.

    void month_steps_data()
    {
        QTest::addColumn<QDate>("shown");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<QDate>("expected");
        QTest::newRow("back from January") << QDate(2026, 1, 1) << false << QDate(2025, 12, 1);
        QTest::newRow("forward from December") << QDate(2025, 12, 1) << true << QDate(2026, 1, 1);
        QTest::newRow("forward within a year") << QDate(2026, 3, 1) << true << QDate(2026, 4, 1);
        // At either end of the range, the years of a signed 16-bit number, a step leaves the month
        // as it is.
        QTest::newRow("past the last supported year") << QDate(32767, 12, 1) << true << QDate(32767, 12, 1);
        QTest::newRow("before the first supported year") << QDate(-32768, 1, 1) << false << QDate(-32768, 1, 1);
        // QDate has no year 0: the month before January of year 1 is December of year -1.
        QTest::newRow("across the year before 1") << QDate(1, 1, 1) << false << QDate(-1, 12, 1);
    }
    void month_steps()
    {
        QFETCH(QDate, shown);
        QFETCH(bool, forward);
        QFETCH(QDate, expected);
        w->calendar.month = shown;
        // The 15th of the shown month, so a reset to the 1st can be seen.
        w->calendar.day = shown.addDays(14);
        const QDate day = w->calendar.day;
        change_month(*w, forward);
        QCOMPARE(w->calendar.month, expected);
        // A step that moves also selects the first of the new month: from 15 March 2026 forward
        // gives 1 April. A step stopped at the limit keeps the 15th.
        QCOMPARE(w->calendar.day, expected == shown ? day : expected);
    }

    void today_selects_its_month()
    {
        fakes->today = QDate(2026, 7, 19);
        w->calendar.month = QDate(2020, 1, 1);
        calendar_today(*w);
        QCOMPARE(w->calendar.day, QDate(2026, 7, 19));
        // The month is held as its first day, whichever day is selected.
        QCOMPARE(w->calendar.month, QDate(2026, 7, 1));
    }

    void a_task_of_the_day_opens_the_tasks_section()
    {
        QVERIFY(switch_section_now(*w, Section::Calendar));
        const TaskReference task = w->tasks.front();
        // A change of section clears the inspector, so the task has to be selected after the
        // switch to Tasks, not before.
        day_task(*w, task);
        QCOMPARE(w->tab_strip.section, Section::Tasks);
        QCOMPARE(w->inspector.selected_task, std::optional<TaskReference>(task));
    }

    void a_task_of_the_day_is_dropped_when_the_section_is_refused()
    {
        QVERIFY(switch_section_now(*w, Section::Calendar));
        // Edited only after the switch to Calendar, which the held inspector would otherwise
        // refuse.
        dirty_inspector();
        const auto held = w->inspector.selected_task;
        TaskReference other = w->tasks.front();
        // A different title makes a wrongly selected task unequal to the held one.
        other.title = "Other";
        day_task(*w, other);
        QCOMPARE(w->tab_strip.section, Section::Calendar);
        QCOMPARE(w->inspector.selected_task, held);
    }

    void deadline_days_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("due");
        QTest::addColumn<QDate>("day");
        // Etc zones have their sign reversed, so GMT-2 is two hours ahead of UTC. 23:30 at -05:00
        // is 04:30 UTC, or 06:30 on 1 April there.
        QTest::newRow("late evening at -05:00 in UTC+2") << "Etc/GMT-2" << "2025-03-31T23:30:00-05:00"
                                                         << QDate(2025, 4, 1);
        QTest::newRow("an instant just before midnight in Warsaw")
            << "Europe/Warsaw" << "2025-03-31T21:59:59Z" << QDate(2025, 3, 31);
        QTest::newRow("just after midnight in Warsaw, summer offset")
            << "Europe/Warsaw" << "2025-03-31T22:00:00Z" << QDate(2025, 4, 1);
        // At +01:00 this is 23:30 on 31 January; the summer offset would wrongly give 1 February.
        QTest::newRow("winter offset in Warsaw") << "Europe/Warsaw" << "2025-01-31T22:30:00Z" << QDate(2025, 1, 31);
        // At -04:00 this is 22:00 on the previous day.
        QTest::newRow("behind UTC") << "America/New_York" << "2025-04-01T02:00:00+00:00" << QDate(2025, 3, 31);
        QTest::newRow("fractional seconds, lower-case separators")
            << "UTC" << "2025-03-31t23:59:59.999z" << QDate(2025, 3, 31);
        // A bare date names the day itself and is not shifted. Read as midnight UTC, it would
        // become 30 March in Pago Pago.
        QTest::newRow("date only, far east") << "Pacific/Kiritimati" << "2025-03-31" << QDate(2025, 3, 31);
        QTest::newRow("date only, far west") << "Pacific/Pago_Pago" << "2025-03-31" << QDate(2025, 3, 31);
        // From here on the text is not accepted, and the invalid QDate means that no day is
        // expected.
        QTest::newRow("no offset") << "UTC" << "2025-03-31T10:00:00" << QDate();
        QTest::newRow("an hour out of range") << "UTC" << "2025-03-31T24:00:00Z" << QDate();
        QTest::newRow("no such date") << "UTC" << "2025-02-30" << QDate();
        QTest::newRow("another date form") << "UTC" << "31.03.2025" << QDate();
        QTest::newRow("a date with trailing text") << "UTC" << "2025-03-31 later" << QDate();
        QTest::newRow("empty") << "UTC" << "" << QDate();
    }
    void deadline_days()
    {
        QFETCH(QString, zone);
        QFETCH(QString, due);
        QFETCH(QDate, day);
        // Must be a named object: a temporary would restore the old zone before task_day() runs.
        ZoneScope scope(zone.toUtf8().constData());
        const auto found = task_day(task_due(due.toStdString()));
        QCOMPARE(found.value_or(QDate()), day);
        // Tells a missing result from one that holds an invalid date, which value_or() above makes
        // look alike.
        QCOMPARE(found.has_value(), day.isValid());
    }

    void no_deadline_no_day() { QVERIFY(!task_day(task_due(std::nullopt))); }
};

Registration<SectionsTest> sections_test_registration;

} // namespace

#include "sections_test.moc"
