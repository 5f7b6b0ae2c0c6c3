// The five lists of fading rows and the window's frame driver, on a clock the
// tests set.
#include "tavrik_paper_dust/frame_driver.h"
#include "tavrik_paper_dust/paper_dust.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <set>
#include <tuple>

using namespace std::chrono_literals;
using namespace tavrik_desktop::workspace::view::paper_dust;
using tavrik_notebook::Entry;
using tavrik_notebook::NotebookPath;

// Checks how PaperDust keeps fading rows in its five lists and how FrameDriver keeps ticking while
// something still asks for frames. Rows are pushed with a Dust stamped from a clock, then
// PaperDust::frame is given a time and an AnimationFrames: it drops the finished rows and requests
// another frame if some are left. A push has no access to the driver, so a frame call must follow
// it to start the timer. Most tests use ManualClock and a counting Recorder or direct ticks; the
// last one runs the real timer. The metatype declaration here lets Motion travel through a test
// data column.
Q_DECLARE_METATYPE(Motion)

namespace {

// Takes the value without checking the result, so callers must pass text that NotebookPath::make
// accepts.
NotebookPath path(const char* text)
{
    return NotebookPath::make(text).value();
}

// Fills several fields with distinct values, so that comparing a ghost with its live task shows a
// field lost in the copy.
TaskReference live_task()
{
    TaskReference task;
    task.root = "/notebooks/home";
    task.id = "t-1842";
    task.title = "Buy milk";
    task.due = "2025-03-14";
    task.index = 3;
    return task;
}

// Only counts requests and never runs a frame in answer, so one call to PaperDust::frame can be
// judged by how many requests it made.
struct Recorder final : AnimationFrames {
    void request_frame() override { ++requests; }
    int requests = 0;
};

// One line per list: the items left, by the name each was pushed under.
QStringList contents(const PaperDust& dust)
{
    QStringList names;
    for (const RemovedTask& task : dust.tasks())
        names.append(QString::fromStdString(task.task.title));
    for (const EntryRecord& entry : dust.entries())
        names.append(QString::fromStdString(entry.entry.path.text()));
    // std::get throws for a tab whose target is a section, so this helper suits only tabs made
    // from a path.
    for (const TabRecord& tab : dust.tabs())
        names.append(QString::fromStdString(std::get<NotebookPath>(tab.tab.target).text()));
    for (const PathRecord& record : dust.paths())
        names.append(QString::fromStdString(record.path.text()));
    for (const TrashRecord& record : dust.trash())
        names.append(QString::fromStdString(record.name));
    return names;
}

// A lane of every list, pushed at the given offsets from the clock's time.
struct Fixture {
    ManualClock clock;
    // Must stay declared after the clock, because members are initialised in order and this one
    // reads it.
    Instant origin = clock.now();
    PaperDust dust;

    Dust at(std::chrono::milliseconds offset, Appearing appearing = Appearing::No, Motion motion = Motion::Normal)
    {
        // A clock of its own stamps the dust at origin plus offset, so the fixture's clock never
        // moves and pushes need not come in time order.
        ManualClock at_clock(origin + offset);
        return Dust::make(appearing, at_clock, motion);
    }

    Fixture()
    {
        const std::filesystem::path root = "/notebooks/home";
        // The push order differs from the order of ending. With 380 ms for normal and 130 ms for
        // reduced motion, c ends first at 230 ms, then a at 380, d at 430 and b at 580, so items
        // have to leave from the middle and the end of a list too.
        const std::tuple<const char*, std::chrono::milliseconds, Motion> pushes[] = {
            {"a", 0ms, Motion::Normal}, {"b", 200ms, Motion::Normal}, {"c", 100ms, Motion::Reduced},
            {"d", 50ms, Motion::Normal}};
        for (auto [name, offset, motion] : pushes) {
            const std::string n = name;
            TaskReference task = live_task();
            task.title = "task " + n;
            dust.push_task(task, 0, std::nullopt, at(offset, Appearing::No, motion));
            dust.push_entry(root, 1, Entry{false, path(("entry " + n).c_str())}, at(offset, Appearing::No, motion));
            dust.push_tab(root, 2, Tab{path(("tab " + n).c_str())}, at(offset, Appearing::No, motion));
            dust.push_restored(root, path(("restored " + n).c_str()), at(offset, Appearing::Yes, motion));
            // The name and the former path differ on purpose: contents() reads the name, so the
            // expected text is "trash a" and not "old a".
            dust.push_trash(root, 4, "trash " + n, path(("old " + n).c_str()), at(offset, Appearing::No, motion));
        }
    }
};

// The kinds must stand in the order in which contents() walks the lists, as the two results are
// compared as whole lists. For {"b"} this gives "task b", "entry b", "tab b", "restored b", "trash
// b".
QStringList lanes(const QStringList& names)
{
    QStringList all;
    for (const char* kind : {"task ", "entry ", "tab ", "restored ", "trash "})
        for (const QString& name : names)
            all.append(QLatin1String(kind) + name);
    return all;
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data runs before its namesake and
// supplies the rows that QFETCH reads.
class PaperDustTest : public QObject {
    Q_OBJECT

private slots:
    void a_removed_task_becomes_a_ghost_of_its_own()
    {
        ManualClock clock;
        PaperDust dust;
        const TaskReference live = live_task();
        const Dust first = Dust::make(Appearing::No, clock, Motion::Normal);
        dust.push_task(live, 7, std::size_t(2), first);
        clock.advance(100ms);
        // Deleted again while the first ghost still shows.
        dust.push_task(live, 7, std::nullopt, Dust::make(Appearing::No, clock, Motion::Normal));

        QCOMPARE(dust.tasks().size(), std::size_t(2));
        // The pattern is "dust:" followed by a version 4 UUID in lower case: the third group
        // starts with 4 and the fourth with 8, 9, a or b.
        const QRegularExpression ghost_id(
            QStringLiteral("^dust:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        // Seeded with the live task's identifier, so the insert below fails if a ghost reuses that
        // one as well as if two ghosts share one.
        std::set<std::string> ids{live.id};
        for (const RemovedTask& removed : dust.tasks()) {
            QVERIFY2(ghost_id.match(QString::fromStdString(removed.task.id)).hasMatch(), removed.task.id.c_str());
            QVERIFY2(ids.insert(removed.task.id).second, "a ghost shares an identifier");
            // With the identifier put back, one comparison covers all the other fields of the
            // task.
            TaskReference rest = removed.task;
            rest.id = live.id;
            QCOMPARE(rest, live);
            QCOMPARE(removed.index, std::size_t(7));
        }
        QCOMPARE(dust.tasks()[0].document_index, std::optional<std::size_t>(2));
        QCOMPARE(dust.tasks()[1].document_index, std::optional<std::size_t>());
        // The second push came 100 ms later, so this also shows that it left the first ghost's
        // start alone.
        QCOMPARE(dust.tasks()[0].dust, first);
    }

    void pushes_keep_their_records()
    {
        ManualClock clock;
        PaperDust dust;
        const Dust gone = Dust::make(Appearing::No, clock, Motion::Normal);
        const Dust back = Dust::make(Appearing::Yes, clock, Motion::Normal);
        dust.push_entry("/n", 4, Entry{true, path("Projects")}, gone);
        dust.push_tab("/n", 1, Tab{Section::Calendar}, gone);
        dust.push_restored("/n", path("Projects/Plan.md"), back);
        dust.push_trash("/n", 0, "entry-a1b2c3", path("Old/Notes.md"), gone);

        QCOMPARE(dust.entries().size(), std::size_t(1));
        QCOMPARE(dust.entries()[0].root, std::filesystem::path("/n"));
        QCOMPARE(dust.entries()[0].index, std::size_t(4));
        QCOMPARE(dust.entries()[0].entry, (Entry{true, path("Projects")}));
        QCOMPARE(dust.tabs()[0].index, std::size_t(1));
        QCOMPARE(dust.tabs()[0].tab, Tab{Section::Calendar});
        QCOMPARE(dust.paths()[0].path, path("Projects/Plan.md"));
        QVERIFY(dust.paths()[0].dust.appearing);
        QCOMPARE(dust.trash()[0].name, std::string("entry-a1b2c3"));
        QCOMPARE(dust.trash()[0].former_path, path("Old/Notes.md"));
        QVERIFY(dust.tasks().empty());
        QVERIFY(!dust.empty());
    }

    void frame_drops_finished_items_in_order_data()
    {
        QTest::addColumn<int>("now_ms");
        QTest::addColumn<QStringList>("left");

        // a at 0 ms, b at 200 ms, c at 100 ms reduced (130 ms), d at 50 ms.
        QTest::newRow("all running") << 100 << lanes({"a", "b", "c", "d"});
        QTest::newRow("reduced c gone at 230 ms") << 230 << lanes({"a", "b", "d"});
        // Together with the next row this fixes the boundary: an item aged 379 ms stays, one aged
        // 380 ms is finished.
        QTest::newRow("a just before its end") << 379 << lanes({"a", "b", "d"});
        QTest::newRow("a gone at 380 ms") << 380 << lanes({"b", "d"});
        QTest::newRow("d gone at 430 ms") << 430 << lanes({"b"});
        QTest::newRow("all gone") << 580 << QStringList{};
    }

    void frame_drops_finished_items_in_order()
    {
        QFETCH(int, now_ms);
        QFETCH(QStringList, left);
        Fixture fixture;
        Recorder window;
        fixture.dust.frame(fixture.origin + std::chrono::milliseconds(now_ms), window);
        QCOMPARE(contents(fixture.dust), left);
        // One request per frame however many items are left: at 100 ms all twenty are still there,
        // yet exactly one is expected.
        QCOMPARE(window.requests, left.isEmpty() ? 0 : 1);
        QCOMPARE(fixture.dust.empty(), left.isEmpty());
    }

    void an_idle_list_asks_for_no_frame()
    {
        PaperDust dust;
        Recorder window;
        dust.frame(ManualClock().now(), window);
        QCOMPARE(window.requests, 0);
    }

    void driver_is_idle_until_asked()
    {
        FrameDriver driver;
        QSignalSpy frames(&driver, &FrameDriver::frame);
        QVERIFY(!driver.running());
        PaperDust dust;
        dust.frame(ManualClock().now(), driver);
        QVERIFY(!driver.running());
        QCOMPARE(frames.count(), 0);
    }

    // Ticks of a window that removes rows at the given frames, on a clock that
    // moves 16 ms per tick: the timer runs until the first tick after the last
    // row is gone.
    void driver_ticks_while_rows_fade_data()
    {
        QTest::addColumn<QList<int>>("pushes");
        QTest::addColumn<Motion>("motion");
        QTest::addColumn<int>("ticks");

        // 24 ticks of 16 ms: the tick at 384 ms is the first after 380 ms.
        QTest::newRow("one row") << QList<int>{0} << Motion::Normal << 24;
        // The ninth tick, at 144 ms, is the first past 130 ms; the eighth comes at 128 ms.
        QTest::newRow("reduced motion") << QList<int>{0} << Motion::Reduced << 9;
        // The second row starts at 10 × 16 = 160 ms and ends at 540 ms, so the last tick is the
        // 34th, at 544 ms. The ticks of both rows are shared, not added.
        QTest::newRow("a second row while the first fades") << QList<int>{0, 10} << Motion::Normal << 34;
        // The first row uses 24 ticks and the timer stops; the second starts at 640 ms and needs
        // 24 more, which shows that the driver can start again.
        QTest::newRow("a second row after the timer stopped") << QList<int>{0, 40} << Motion::Normal << 48;
    }

    void driver_ticks_while_rows_fade()
    {
        QFETCH(QList<int>, pushes);
        QFETCH(Motion, motion);
        QFETCH(int, ticks);
        ManualClock clock;
        PaperDust dust;
        FrameDriver driver;
        int counted = 0;
        QObject::connect(&driver, &FrameDriver::frame, &driver, [&] {
            ++counted;
            dust.frame(clock.now(), driver);
        });
        // The 100 extra steps are far more than the 24 a row needs, so a driver that failed to
        // stop would push the count over the expected one.
        for (int frame = 0; frame <= pushes.last() + 100; ++frame) {
            if (pushes.contains(frame)) {
                dust.push_entry("/n", 0, Entry{false, path("Gone.md")}, Dust::make(Appearing::No, clock, motion));
                // The window's refresh after the operation runs the frame start.
                dust.frame(clock.now(), driver);
                QVERIFY(driver.running());
            }
            clock.advance(16ms);
            // Ticks are sent by hand and no event loop runs here, so the count depends on the
            // manual clock alone. A stopped driver is skipped while the clock goes on.
            if (driver.running())
                driver.tick();
        }
        QCOMPARE(counted, ticks);
        QVERIFY(!driver.running());
        QVERIFY(dust.empty());
    }

    void another_animation_keeps_the_timer_running()
    {
        FrameDriver driver;
        int ink_frames_left = 3;
        int ticks = 0;
        QObject::connect(&driver, &FrameDriver::frame, &driver, [&] {
            ++ticks;
            // Three ticks ask again and the fourth does not, which makes four in all: a request
            // made during a tick keeps the driver running for one more.
            if (ink_frames_left-- > 0)
                driver.request_frame();
        });
        driver.request_frame();
        while (driver.running())
            driver.tick();
        QCOMPARE(ticks, 4);
    }

    void the_real_timer_stops_by_itself()
    {
        PaperDust dust;
        FrameDriver driver;
        int ticks = 0;
        QObject::connect(&driver, &FrameDriver::frame, &driver, [&] {
            ++ticks;
            dust.frame(steady_clock().now(), driver);
        });
        dust.push_tab("/n", 0, Tab{Section::Search}, Dust::make(Appearing::No, steady_clock(), Motion::Normal));
        // Starts the timer; from here on each tick calls the lambda, which asks for the next frame
        // until the row is gone.
        dust.frame(steady_clock().now(), driver);
        QVERIFY(driver.running());
        // The macro processes events while it waits, which lets the real timer fire. The limit is
        // far above the 380 ms fade, to leave room for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(!driver.running(), 20000);
        QVERIFY(dust.empty());
        QVERIFY(ticks >= 1);
    }
};

// The guiless main makes a QCoreApplication, enough for timers without a display. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(PaperDustTest)
#include "paper_dust_test.moc"
