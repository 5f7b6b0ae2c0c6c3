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
};

QTEST_GUILESS_MAIN(ZoneTest)
#include "zone_test.moc"
