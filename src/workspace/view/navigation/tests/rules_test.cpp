// The values the search and calendar views paint: hit rows, the status
// line, the month grid's cells and lines, the day map, the widths and the
// agenda's rows. Dates relative to the fixture's today, 14 March 2026.
#include "tavrik_desktop/workspace/view/navigation/rules.h"

#include "fixture.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/workspace/navigation/calendar.h"

#include <QtTest/QTest>

#include <cmath>
#include <limits>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace tavrik_desktop::workspace::view::navigation;
using tavrik_desktop::workspace::navigation::LocalZone;
namespace ws = tavrik_core::workspace_search;

namespace {

// The due date is passed on as raw text, so tests can hand over malformed ones. The title follows
// from the id: "a" gives "Task a".
TaskReference task(const char* id, std::optional<std::string> due, bool completed = false, const char* root = "/n")
{
    TaskReference t;
    t.root = root;
    t.id = id;
    t.title = std::string("Task ") + id;
    t.due = std::move(due);
    t.completed = completed;
    return t;
}

// The result points into `tasks`, which has to outlive it and must not grow in the meantime.
std::vector<const TaskReference*> pointers(const std::vector<TaskReference>& tasks)
{
    std::vector<const TaskReference*> out;
    for (const auto& t : tasks)
        out.push_back(&t);
    return out;
}

// The label is "ignored" on purpose: a document's title must come from its path, so that word in a
// row would show the label was used.
SearchResult document_hit(const char* path, std::optional<std::string> snippet)
{
    return { "ignored", ws::SearchTarget::Document { "/home/u/Notes", rel(path) }, std::move(snippet) };
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot it is named after. The interface language is global, so tests that switch it to English
// switch it back.
class RulesTest : public QObject {
    Q_OBJECT
private slots:
    // `hit` is an index into the list in search_rows(), so both have to keep the same order. An
    // invalid QVariant means no excerpt is expected.
    void search_rows_data()
    {
        QTest::addColumn<int>("hit");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QVariant>("excerpt");
        QTest::newRow("note, label only") << 0 << "file" << "tar" << "Notes / Plans/tar" << QVariant();
        QTest::newRow("note, markup stays text") << 1 << "file" << "a" << "Notes / a"
                                                 << QVariant(QStringLiteral("<b>x</b>"));
        // A snippet that is present but empty is still an excerpt, unlike a missing one.
        QTest::newRow("empty snippet keeps its line") << 2 << "file" << "a" << "Notes / a" << QVariant(QString(""));
        QTest::newRow("canvas") << 3 << "table" << "Board" << "Notes / Board" << QVariant();
        // The file name TASKS.md gives the task list icon instead of the plain file one.
        QTest::newRow("task list") << 4 << "list-checks" << "TASKS" << "Notes / x/TASKS" << QVariant();
        QTest::newRow("folder") << 5 << "folder" << "Tar" << "Notes / a/Tar" << QVariant();
        // For a task the label is the title, and the snippet supplies the location with the note's
        // ".md" removed. It is therefore not repeated as an excerpt.
        QTest::newRow("task") << 6 << "list-checks" << "Buy tar" << "Notes / a / Parent" << QVariant();
        QTest::newRow("task without snippet") << 7 << "list-checks" << "Buy tar" << "" << QVariant();
    }
    void search_rows()
    {
        QFETCH(int, hit);
        const std::vector<SearchResult> hits {
            document_hit("Plans/tar.md", std::nullopt),
            document_hit("a.md", "<b>x</b>"),
            document_hit("a.md", ""),
            document_hit("Board.canvas", std::nullopt),
            document_hit("x/TASKS.md", std::nullopt),
            { "ignored", ws::SearchTarget::Folder { "/home/u/Notes", rel("a/Tar") }, std::nullopt },
            { "Buy tar", ws::SearchTarget::Task { "/home/u/Notes", rel("a.md"), {} }, "Notes / a.md / Parent" },
            { "Buy tar", ws::SearchTarget::Task { "/home/u/Notes", rel("a.md"), {} }, std::nullopt },
        };
        QFETCH(QString, icon);
        QFETCH(QString, title);
        QFETCH(QString, location);
        QFETCH(QVariant, excerpt);
        auto fakes = std::make_shared<Fakes>();
        auto w = main_window(fakes);
        const SearchRow row = search_row(*w, hits[static_cast<std::size_t>(hit)]);
        QCOMPARE(QString::fromStdString(row.icon), icon);
        QCOMPARE(row.title, title);
        QCOMPARE(row.location, location);
        // Compares presence first, so an empty excerpt can't pass for a missing one.
        QCOMPARE(row.excerpt.has_value(), excerpt.isValid());
        if (row.excerpt)
            QCOMPARE(*row.excerpt, excerpt.toString());
    }

    // The ".md" ending goes wherever a part of the path ends with it, and repeatedly: "x.md.md"
    // becomes "x". In "a.mdx" the letters are followed by another, so the name stays whole.
    void task_locations_data()
    {
        QTest::addColumn<QString>("snippet");
        QTest::addColumn<QString>("location");
        QTest::newRow("note then parent") << "Notes / a.md / Parent" << "Notes / a / Parent";
        QTest::newRow("trailing") << "Notes / a.md" << "Notes / a";
        QTest::newRow("repeated ending") << "x.md.md" << "x";
        QTest::newRow("inside a word") << "a.mdx / b" << "a.mdx / b";
        QTest::newRow("empty") << "" << "";
    }
    void task_locations()
    {
        QFETCH(QString, snippet);
        QFETCH(QString, location);
        QCOMPARE(QString::fromStdString(task_location(snippet.toStdString())), location);
    }

    // The first argument says whether there are hits, the second whether a search is running. Hits
    // suppress the line even during a search; without them the running flag picks between the two
    // texts.
    void status_line()
    {
        QCOMPARE(search_status(false, true), std::optional<QString>(QStringLiteral("Szukam…")));
        QCOMPARE(search_status(false, false), std::optional<QString>(QStringLiteral("Brak wyników.")));
        QCOMPARE(search_status(true, true), std::nullopt);
        QCOMPARE(search_status(true, false), std::nullopt);
        // Never translated.
        tavrik_desktop::locale::set(true);
        QCOMPARE(search_status(false, false), std::optional<QString>(QStringLiteral("Brak wyników.")));
        tavrik_desktop::locale::set(false);
    }

    // Zero gives no line at all, not a line saying 0. Unlike the status line, this text follows
    // the language.
    void more_line()
    {
        QCOMPARE(search_more(0), std::nullopt);
        QCOMPARE(search_more(1358), std::optional<QString>(QStringLiteral("Jeszcze 1358")));
        tavrik_desktop::locale::set(true);
        QCOMPARE(search_more(1358), std::optional<QString>(QStringLiteral("1358 more")));
        tavrik_desktop::locale::set(false);
    }

    void names_and_grid_start()
    {
        QCOMPARE(month_heading(QDate(2025, 3, 1)), QStringLiteral("Marzec 2025"));
        QCOMPARE(month_heading(QDate(2026, 10, 1)), QStringLiteral("Październik 2026"));
        QCOMPARE(month_heading(QDate(2025, 1, 1)), QStringLiteral("Styczeń 2025"));
        QCOMPARE(month_heading(QDate(2025, 12, 1)), QStringLiteral("Grudzień 2025"));
        // Month numbers outside 1 to 12 give an empty name.
        QCOMPARE(month_name(0), QString());
        QCOMPARE(month_name(13), QString());
        const std::array<QString, 7> days = { "Pon", "Wt", "Śr", "Czw", "Pt", "Sob", "Niedz" };
        QCOMPARE(weekday_labels(), days);
        // The English interface names them in English.
        tavrik_desktop::locale::set(true);
        QCOMPARE(month_heading(QDate(2025, 3, 1)), QStringLiteral("March 2025"));
        QCOMPARE(month_heading(QDate(2026, 10, 1)), QStringLiteral("October 2026"));
        const std::array<QString, 7> english = { "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun" };
        QCOMPARE(weekday_labels(), english);
        tavrik_desktop::locale::set(false);
        // Checks that names are looked up on each call, so switching back brings the Polish ones
        // again.
        QCOMPARE(month_heading(QDate(2025, 3, 1)), QStringLiteral("Marzec 2025"));
        // The grid starts on the Monday on or before the first of the month. 1 March 2025 is a
        // Saturday, so it goes back five days; 1 September is itself a Monday; 1 June is a Sunday
        // and goes back the full six.
        QCOMPARE(grid_start(QDate(2025, 3, 1)), QDate(2025, 2, 24));
        QCOMPARE(grid_start(QDate(2025, 9, 1)), QDate(2025, 9, 1));
        QCOMPARE(grid_start(QDate(2025, 6, 1)), QDate(2025, 5, 26));
    }

    // When tasks don't fit, the last line is given up for the overflow text. Five tasks in four
    // lines show three and "+ 2"; three tasks in one line show none and "+ 3". With no line at all
    // the count moves to the badge.
    void lines_data()
    {
        QTest::addColumn<int>("capacity");
        QTest::addColumn<int>("tasks");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("overflow");
        QTest::addColumn<QString>("badge");
        QTest::newRow("no room: badge") << 0 << 3 << 0 << "" << "+3";
        QTest::newRow("no room, no tasks") << 0 << 0 << 0 << "" << "";
        QTest::newRow("exactly full") << 4 << 4 << 4 << "" << "";
        QTest::newRow("one over") << 4 << 5 << 3 << "+ 2 więcej" << "";
        QTest::newRow("one line of room") << 1 << 3 << 0 << "+ 3 więcej" << "";
        QTest::newRow("room to spare") << 5 << 2 << 2 << "" << "";
    }
    void lines()
    {
        QFETCH(int, capacity);
        QFETCH(int, tasks);
        QFETCH(int, lines);
        QFETCH(QString, overflow);
        QFETCH(QString, badge);
        std::vector<TaskReference> list;
        for (int i = 0; i < tasks; ++i)
            list.push_back(task(std::to_string(i).c_str(), "2025-03-04"));
        DayCell cell;
        // The list is complete by now; adding to it after pointers() could move the tasks and
        // leave the pointers dangling.
        fill_lines(cell, pointers(list), static_cast<std::size_t>(capacity));
        QCOMPARE(static_cast<int>(cell.lines.size()), lines);
        // An absent text is compared as an empty one, which is how the table writes "none".
        QCOMPARE(cell.overflow.value_or(QString()), overflow);
        QCOMPARE(cell.badge.value_or(QString()), badge);
        // The lines shown are the first tasks, in the order given.
        for (int i = 0; i < lines; ++i)
            QCOMPARE(cell.lines[static_cast<std::size_t>(i)].title, QStringLiteral("Task %1").arg(i));
    }

    void overflow_in_english()
    {
        tavrik_desktop::locale::set(true);
        std::vector<TaskReference> list { task("a", "2025-03-04"), task("b", "2025-03-04") };
        DayCell cell;
        fill_lines(cell, pointers(list), 1);
        // Switched back before the check, because a failing QCOMPARE leaves the function at once
        // and later tests would run in English.
        tavrik_desktop::locale::set(false);
        QCOMPARE(cell.overflow.value_or(QString()), QStringLiteral("+ 2 more"));
    }

    // The grid has six weeks of seven days, 42 cells. 1 March 2026 is a Sunday, so the grid starts
    // on 23 February and cell 6 is the first of the month.
    void month_cells_mark_days()
    {
        const QDate today(2026, 3, 14);
        const auto cells = month_cells(QDate(2026, 3, 1), today, QDate(2026, 4, 2), {}, 0);
        QCOMPARE(cells.size(), std::size_t(42));
        QCOMPARE(cells[0].date, QDate(2026, 2, 23));
        QVERIFY(cells[0].muted);
        QCOMPARE(cells[6].number, 1);
        QVERIFY(!cells[6].muted);
        // The index is the distance in days from the first cell: 19 for 14 March, and 38 for 2
        // April below.
        const auto& marked = cells[static_cast<std::size_t>(QDate(2026, 2, 23).daysTo(today))];
        QVERIFY(marked.today && !marked.muted && !marked.selected);
        // A selected day outside the month is both selected and muted; neither mark cancels the
        // other.
        const auto& next = cells[static_cast<std::size_t>(QDate(2026, 2, 23).daysTo(QDate(2026, 4, 2)))];
        QVERIFY(next.selected && next.muted);
        QCOMPARE(std::count_if(cells.begin(), cells.end(), [](const DayCell& c) { return c.today; }), 1);
        // A today outside the shown month stays marked, and muted.
        const auto april = month_cells(QDate(2026, 4, 1), QDate(2026, 3, 31), today, {}, 0);
        // April's grid starts on Monday 30 March, so cell 1 is 31 March.
        QVERIFY(april[1].today && april[1].muted);
    }

    // A line takes 16 pixels and parts of a line don't count: 63.9 / 16 is just under 4 and gives
    // 3. Negative and NaN heights must give 0 before any conversion, since C++ leaves converting
    // them to an unsigned integer undefined.
    void capacity_data()
    {
        QTest::addColumn<double>("height");
        QTest::addColumn<int>("capacity");
        QTest::newRow("too low") << 15.0 << 0;
        QTest::newRow("one line") << 16.0 << 1;
        QTest::newRow("just under four") << 63.9 << 3;
        QTest::newRow("negative") << -20.0 << 0;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 0;
    }
    void capacity()
    {
        QFETCH(double, height);
        QFETCH(int, capacity);
        QCOMPARE(capacity_of(height), static_cast<std::size_t>(capacity));
    }

    // The column values fit (input - 208) * 7 / 6 with a floor of 140: 700 gives 492 * 7 / 6 =
    // 574, while 200 stays at 140. The agenda values fit 28 % of the input, held between 196 and
    // 340: 1000 gives 280, 600 would give 168 and is raised, 1400 would give 392 and is cut.
    void widths_data()
    {
        QTest::addColumn<bool>("agenda");
        QTest::addColumn<double>("input");
        QTest::addColumn<double>("width");
        QTest::newRow("column, low window") << false << 328.0 << 140.0;
        QTest::newRow("column, lower still") << false << 200.0 << 140.0;
        QTest::newRow("column") << false << 700.0 << 574.0;
        QTest::newRow("column, tall window") << false << 928.0 << 840.0;
        QTest::newRow("agenda, narrow") << true << 600.0 << 196.0;
        QTest::newRow("agenda") << true << 1000.0 << 280.0;
        QTest::newRow("agenda, wide") << true << 1400.0 << 340.0;
    }
    void widths()
    {
        QFETCH(bool, agenda);
        QFETCH(double, input);
        QFETCH(double, width);
        QCOMPARE(agenda ? agenda_width(input) : calendar_column_width(input), width);
    }

    // Only tasks with a usable date on the grid get a place. Left out are the time without an
    // offset, the missing date, 30 February and the September date. Completed tasks stay in.
    void day_map_places_due_dates()
    {
        const std::vector<TaskReference> tasks {
            task("date", "2025-03-04"),
            task("no offset", "2025-03-04T10:00:00"),
            task("none", std::nullopt),
            task("done", "2025-03-04", true),
            task("far", "2025-09-04"),
            task("garbled", "2025-02-30"),
            task("edge", "2025-04-06"),
        };
        const LocalZone zone;
        const QDate start = grid_start(QDate(2025, 3, 1));
        const CalendarDayMap days = day_map(tasks, start, QDate(2025, 3, 17), zone);
        // The two days are 4 March and 6 April, the latter being the last of the 42 cells counted
        // from 24 February. The selected 17 March has no tasks and gets no entry.
        QCOMPARE(days.size(), std::size_t(2));
        const auto& march = days.at(QDate(2025, 3, 4));
        QCOMPARE(march.size(), std::size_t(2));
        // Tasks of one day keep their input order. The map refers to the tasks in the vector,
        // which has to outlive it.
        QCOMPARE(march[0]->id, std::string("date"));
        QCOMPARE(march[1]->id, std::string("done"));
        QVERIFY(days.count(QDate(2025, 4, 6)));
        // The selected day is always among the days, even off the grid.
        const CalendarDayMap off = day_map(tasks, start, QDate(2025, 9, 4), zone);
        QVERIFY(off.count(QDate(2025, 9, 4)));
    }

    // The same task id occurs in two roots, so the row ids have to include the root or the two
    // rows would clash.
    void agenda()
    {
        const std::vector<TaskReference> tasks { task("tsk_1", "2026-03-14", false, "/home/u/A"),
            task("tsk_1", "2026-03-14", true, "/home/u/B") };
        const LocalZone zone;
        const CalendarDayMap days = day_map(tasks, grid_start(QDate(2026, 3, 1)), QDate(2026, 3, 14), zone);
        const auto rows = agenda_rows(days, QDate(2026, 3, 14));
        QCOMPARE(rows.size(), std::size_t(2));
        QCOMPARE(rows[0].id, QStringLiteral("agenda-/home/u/A-tsk_1"));
        QCOMPARE(rows[0].menu_id, QStringLiteral("agenda-menu-/home/u/A-tsk_1"));
        QCOMPARE(rows[1].id, QStringLiteral("agenda-/home/u/B-tsk_1"));
        QVERIFY(!rows[0].completed && rows[1].completed);
        QCOMPARE(rows[1].task.root, std::filesystem::path("/home/u/B"));
        // A day without tasks gives an empty list.
        QVERIFY(agenda_rows(days, QDate(2026, 3, 15)).empty());
        // Day and month are padded to two digits: 2 November gives "02.11.".
        QCOMPARE(agenda_heading(QDate(2026, 3, 14)), QStringLiteral("14.03.2026"));
        QCOMPARE(agenda_heading(QDate(2026, 11, 2)), QStringLiteral("02.11.2026"));
    }
};

// Runs on a QCoreApplication, so the tests need no display. The .moc file has to be included
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(RulesTest)
#include "rules_test.moc"
