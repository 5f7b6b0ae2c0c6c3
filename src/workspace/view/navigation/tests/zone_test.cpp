// Deadlines given as instants land on their local day; this run's zone is
// Europe/Warsaw (UTC+1 in March, UTC+2 from its last Sunday).
#include "tavrik_desktop/workspace/view/navigation/rules.h"

#include "tavrik_desktop/workspace/navigation/calendar.h"

#include <QtTest/QTest>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::view::navigation;
using tavrik_desktop::workspace::navigation::LocalZone;

class ZoneTest : public QObject {
    Q_OBJECT
private slots:
    void instants_data()
    {
        QTest::addColumn<QString>("due");
        QTest::addColumn<QDate>("day");
        QTest::newRow("offset, across midnight and month") << "2025-03-31T23:30:00-05:00" << QDate(2025, 4, 1);
        QTest::newRow("UTC before local midnight") << "2025-03-04T23:30:00Z" << QDate(2025, 3, 5);
        QTest::newRow("UTC earlier that day") << "2025-03-04T12:00:00Z" << QDate(2025, 3, 4);
        QTest::newRow("summer time") << "2025-03-30T22:30:00Z" << QDate(2025, 3, 31);
        QTest::newRow("date only") << "2025-03-04" << QDate(2025, 3, 4);
        QTest::newRow("no offset") << "2025-03-04T10:00:00" << QDate();
    }
    void instants()
    {
        QFETCH(QString, due);
        QFETCH(QDate, day);
        TaskReference task;
        task.id = "t";
        task.due = due.toStdString();
        const std::vector<TaskReference> tasks { task };
        const LocalZone zone;
        const CalendarDayMap days = day_map(tasks, grid_start(QDate(2025, 3, 1)), QDate(2025, 3, 1), zone);
        if (!day.isValid()) {
            QVERIFY(days.empty());
            return;
        }
        QCOMPARE(days.size(), std::size_t(1));
        QCOMPARE(days.begin()->first, day);
        // The zone read once agrees with the one read per task.
        QCOMPARE(tavrik_desktop::workspace::navigation::task_day(task), std::optional<QDate>(day));
    }

    // The index built off the UI thread gives the day map the whole list
    // gives, the same days in the same order, whatever month and day.
    void index_gives_the_day_map_data()
    {
        QTest::addColumn<QDate>("month");
        QTest::addColumn<QDate>("selected");
        QTest::newRow("month and a day in it") << QDate(2025, 3, 1) << QDate(2025, 3, 17);
        QTest::newRow("day far outside the grid") << QDate(2025, 3, 1) << QDate(2025, 9, 30);
        QTest::newRow("summer time change") << QDate(2025, 4, 1) << QDate(2025, 3, 30);
        QTest::newRow("no day") << QDate(2025, 2, 1) << QDate();
    }
    void index_gives_the_day_map()
    {
        QFETCH(QDate, month);
        QFETCH(QDate, selected);
        const char* dues[] = { "2025-03-04", "2025-03-31T23:30:00-05:00", "2025-03-04T23:30:00Z", "2025-03-30T22:30:00Z",
            "2025-03-04T10:00:00", "not a date", "2025-02-29", "2025-09-30", "2025-03-04", "2025-02-24T00:30:00+01:00",
            "2025-04-06", "2025-03-17" };
        std::vector<TaskReference> tasks;
        std::vector<std::optional<std::string>> due_texts;
        for (int round = 0; round < 3; ++round)
            for (const char* due : dues) {
                TaskReference task;
                task.id = "tsk_" + std::to_string(tasks.size());
                task.due = due;
                task.completed = tasks.size() % 3 == 0;
                tasks.push_back(task);
                due_texts.push_back(task.due);
            }
        tasks.emplace_back();
        due_texts.emplace_back();
        const LocalZone zone;
        const auto index = tavrik_desktop::workspace::navigation::build_calendar_day_index({}, due_texts, zone);
        const QDate start = grid_start(month);
        const CalendarDayMap whole = day_map(tasks, start, selected, zone);
        const CalendarDayMap indexed = day_map(tasks, index, start, selected);
        QVERIFY(!whole.empty());
        QCOMPARE(indexed.size(), whole.size());
        for (const auto& [day, list] : whole) {
            const auto found = indexed.find(day);
            QVERIFY2(found != indexed.end(), qPrintable(day.toString(Qt::ISODate)));
            QCOMPARE(found->second, list);
        }
    }
};

QTEST_GUILESS_MAIN(ZoneTest)
#include "zone_test.moc"
