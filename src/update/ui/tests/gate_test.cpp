// The gate's roads over fake ports: what runs, in which order, and that the
// continuation runs once at most.
#include "tavrik_desktop/update/ui/gate.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <mutex>

using namespace tavrik_desktop;
using namespace tavrik_desktop::update;

namespace {

// The Error converts to whichever Result the caller needs, so table rows and fake ports share it.
Error failure(std::string text) { return tavrik_common::make_error(tavrik_common::ErrorKind::Other, std::move(text)); }

// What the fake prepare port returns: an error, an empty optional, an updater with nothing staged,
// or one whose cache has a "ready" folder.
enum class Prepared { Error, Locked, Check, Staged };

// A real updater over a temporary cache, so that "ready" and the lock are
// the real ones.
class Cache {
public:
    // mkdtemp() writes the final name over the X characters in place, so the pattern has to be a
    // mutable string of its own.
    Cache()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrik-gate-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        std::filesystem::create_directories(root / "bin");
        std::ofstream(root / "bin" / "tavrik-desktop") << "program";
        settings.feed = "https://feed.test";
        settings.executable = root / "bin" / "tavrik-desktop";
        settings.data_home = root / "data";
    }
    ~Cache() { std::filesystem::remove_all(root); }

    // Makes a new updater per call and so tries the lock again, which lets the tests ask whether
    // it is free.
    Result<std::optional<Updater>> prepare() const { return update::prepare(settings); }

    std::filesystem::path root;
    FeedSettings settings;
};

// One table row. The ports dereference fetched and applied without a check, so a row whose road
// reaches fetch or apply must set that field.
struct Road {
    Prepared prepared = Prepared::Check;
    std::optional<Result<std::optional<std::string>>> fetched {};
    std::optional<Result<bool>> applied {};
    bool relaunch_fails = false;
    bool window_fails = false;
};

} // namespace

// Lets QTest keep a Road in a data column. The macro specialises a Qt template, so it stands
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Road)

class GateTest : public QObject {
    Q_OBJECT

private slots:
    // Pairs a road with the complete log of port calls it must leave, in order; a step that must
    // not happen is simply absent.
    void roads_data()
    {
        QTest::addColumn<Road>("road");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("prepare fails")
            << Road { Prepared::Error } << QStringList { "stderr:Desktop update: no cache\n", "continue" };
        QTest::newRow("lock held elsewhere") << Road { Prepared::Locked } << QStringList { "continue" };
        QTest::newRow("check stages a release")
            << Road { Prepared::Check, std::optional<std::string>("0.1.2") }
            << QStringList { "continue", "fetch", "toast:ready 0.1.2" };
        // The outer optional is set and the inner one is empty: the fetch ran and found no
        // release, so no toast is expected.
        QTest::newRow("check finds nothing newer")
            << Road { Prepared::Check, std::optional<std::string>() } << QStringList { "continue", "fetch" };
        QTest::newRow("check fails")
            << Road { Prepared::Check, failure("curl failed") }
            << QStringList { "continue", "fetch", "stderr:Desktop update: curl failed\n" };
        QTest::newRow("install, nothing newer")
            << Road { Prepared::Staged, {}, false } << QStringList { "window", "apply", "continue", "window gone" };
        // No "continue" and no "window gone": after a successful relaunch the old program must not
        // go on with start-up.
        QTest::newRow("install, success")
            << Road { Prepared::Staged, {}, true } << QStringList { "window", "apply", "relaunch", "quit" };
        QTest::newRow("install, failure")
            << Road { Prepared::Staged, {}, failure("release checksum mismatch") }
            << QStringList { "window", "apply", "stderr:Desktop update: release checksum mismatch\n", "toast:failed",
                             "continue", "window gone" };
        QTest::newRow("install, relaunch fails")
            << Road { Prepared::Staged, {}, true, true }
            << QStringList { "window", "apply", "relaunch", "stderr:Desktop update: No such file or directory\n",
                             "toast:failed", "continue", "window gone" };
        // The fields go by position: fetched and applied stay empty because neither port is
        // reached, relaunch_fails is false and window_fails is true.
        QTest::newRow("install window cannot open")
            << Road { Prepared::Staged, {}, {}, false, true }
            << QStringList { "stderr:Cannot open update window: no screen\n", "toast:failed", "continue" };
    }

    void roads()
    {
        QFETCH(Road, road);
        QFETCH(QStringList, expected);
        Cache cache;
        if (road.prepared == Prepared::Staged)
            std::filesystem::create_directories(cache.settings.data_home);

        // fetch and apply record from a pool thread and the other ports from the UI thread, so
        // appends to the log are serialised.
        std::mutex mutex;
        QStringList events;
        auto record = [&](QString event) {
            std::lock_guard lock(mutex);
            events << event;
        };
        std::optional<Updater> elsewhere;
        update::ui::GatePorts ports;
        ports.prepare = [&]() -> Result<std::optional<Updater>> {
            switch (road.prepared) {
            case Prepared::Error:
                return failure("no cache");
            case Prepared::Locked:
                return std::optional<Updater> {};
            case Prepared::Staged: {
                auto updater = cache.prepare();
                // Made after prepare(), since the updater is what knows its cache folder. The
                // folder is what makes has_staged() true when launch() asks.
                std::filesystem::create_directories((*updater)->cache_folder() / "ready");
                return updater;
            }
            case Prepared::Check:
                break;
            }
            return cache.prepare();
        };
        // The check waits for start-up to go on: the gate must not wait for it.
        std::atomic<bool> continued { false };
        ports.fetch = [&](Updater) {
            // Waits for about 5 seconds at most and records either way, so a gate that held back
            // the continuation would give "fetch" before "continue" rather than hang the test.
            for (int i = 0; i < 5000 && !continued; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            record("fetch");
            return *road.fetched;
        };
        ports.apply = [&](Updater&) {
            record("apply");
            return *road.applied;
        };
        std::vector<std::string> relaunched;
        std::filesystem::path relaunched_path;
        ports.relaunch = [&](const std::filesystem::path& path, std::span<const std::string> arguments) -> VoidResult {
            record("relaunch");
            relaunched_path = path;
            // Copied, because the span views the gate's own argv, which is gone by the time the
            // test compares.
            relaunched.assign(arguments.begin(), arguments.end());
            // ENOENT supplies the "No such file or directory" text that the table row expects.
            if (road.relaunch_fails)
                return Error::from_errno(ENOENT);
            return {};
        };
        QPointer<QWidget> window;
        ports.open_install_window = [&]() -> Result<QWidget*> {
            if (road.window_fails)
                return failure("no screen");
            record("window");
            window = new QWidget;
            // destroyed fires when the gate deletes the window, which puts the deletion into the
            // log and shows that it follows "continue".
            connect(window, &QObject::destroyed, this, [&] { record("window gone"); });
            return window.data();
        };
        ports.write_stderr = [&](std::string_view text) { record("stderr:" + QString::fromStdString(std::string(text))); };
        ports.push_toast = [&](toast::Message message) {
            if (auto* ready = std::get_if<toast::UpdateReady>(&message))
                record("toast:ready " + QString::fromStdString(ready->version));
            else
                record("toast:failed");
        };
        ports.quit = [&] { record("quit"); };

        bool lock_free_at_continuation = false;
        // \xFF and \xFE cannot occur in UTF-8, so a trip through QString would alter this
        // argument. It must arrive byte for byte.
        const std::vector<std::string> argv { "tavrik-desktop", "\xFF\xFEnote.md", "--demo" };
        update::ui::launch(argv, [&] {
            record("continue");
            continued = true;
            if (road.prepared == Prepared::Staged) {
                // The install task released the lock before acting.
                auto again = cache.prepare();
                // Needs both a successful prepare() and an updater in it, since a held lock gives
                // an empty optional and not an error.
                lock_free_at_continuation = again && *again;
            }
        }, ports);

        // Runs the event loop until the log has the expected length, for 5 seconds at most; order
        // and text are compared further down.
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), expected.size(), 5000);
        // Nothing more comes afterwards.
        QTest::qWait(50);
        QCOMPARE(events, expected);
        // The road without a window is left out: there the continuation runs inside launch() while
        // the updater is still on its stack, so the lock is free only after launch() returns. That
        // is checked below.
        if (road.prepared == Prepared::Staged && expected.contains("continue") && !road.window_fails)
            QVERIFY(lock_free_at_continuation);
        if (expected.contains("relaunch")) {
            QCOMPARE(relaunched_path, cache.settings.executable);
            QCOMPARE(relaunched, (std::vector<std::string> { "\xFF\xFEnote.md", "--demo" }));
        }
        if (road.window_fails) {
            // "ready" stays for the next start, and the lock is free.
            auto again = cache.prepare();
            QVERIFY(again && *again);
            QVERIFY((*again)->has_staged());
        }
        // On this road the gate leaves the window standing, so the test has to free it.
        if (expected.contains("quit"))
            delete window.data();
    }

    void quittingAbortsTransfers()
    {
        update::ui::GatePorts ports;
        // With no updater, launch() does nothing but hook up the abort on quit and run the
        // continuation.
        ports.prepare = [] { return Result<std::optional<Updater>>(std::optional<Updater> {}); };
        int continued = 0;
        update::ui::launch({ "tavrik-desktop" }, [&] { ++continued; }, ports);
        QCOMPARE(continued, 1);
        QVERIFY(!update::transfers_aborted());
        // The UI loop ends: what is still downloading stops.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        // The queued quit ends the loop as soon as it starts, which emits aboutToQuit and so runs
        // the gate's handler.
        qApp->exec();
        QVERIFY(update::transfers_aborted());
        // The flag is process-wide, and the gate does not clear it again for an application it is
        // already connected to.
        update::allow_transfers();
    }
};

QTEST_MAIN(GateTest)
#include "gate_test.moc"
