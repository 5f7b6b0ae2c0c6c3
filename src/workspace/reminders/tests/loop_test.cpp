// The reminder loop of a window over fake ports: a background port that
// answers on the next event-loop turn and the fixture's scheduler for the
// 30 s wait; and one real pass whose notification reaches a fake
// notification service on a private session bus.
#include "tavrik_desktop/workspace/reminders/reminders.h"

#include "fixture.h"
#include "tavrik_desktop/notify/notifications.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMutex>
#include <QtCore/QProcess>
#include <QtCore/QScopeGuard>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtTest/QTest>

namespace reminders = tavrik_desktop::workspace::reminders;
namespace local_reminders = tavrik_desktop::workspace::local_reminders;
using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;

namespace {

// The arguments of one call of run_pass, kept so that a test can check them afterwards.
struct Pass {
    std::vector<std::filesystem::path> sources;
    bool enabled;
    bool first;
};

// What the loops of a test ran, and what the next passes answer.
struct Passes {
    // Guards the fields that run_pass touches, which in the application's loop runs on a pool
    // thread. The standard error lines are added without it, as write_stderr is called on the UI
    // thread.
    QMutex mutex;
    std::vector<Pass> ran;
    std::vector<std::string> errors;
    std::vector<std::string> stderr_lines;

    // The callbacks hold the shared pointer, so the record outlives a window that closes while a
    // job is still waiting to run.
    reminders::LoopSettings settings(const std::shared_ptr<Passes>& self)
    {
        reminders::LoopSettings settings;
        settings.run_pass = [self](std::vector<std::filesystem::path> sources, bool enabled, bool first,
                                const local_reminders::ScanContext&) -> tavrik_common::VoidResult {
            QMutexLocker lock(&self->mutex);
            self->ran.push_back({ std::move(sources), enabled, first });
            // Each pass takes one entry from the front. An empty text means success, and so does
            // an exhausted list: { "a quiet failure", "" } makes the first pass fail and the later
            // ones succeed.
            if (self->errors.empty())
                return {};
            std::string text = self->errors.front();
            self->errors.erase(self->errors.begin());
            if (text.empty())
                return {};
            return tavrik_common::make_error(tavrik_common::ErrorKind::Other, text);
        };
        settings.write_stderr = [self](std::string_view line) { self->stderr_lines.emplace_back(line); };
        return settings;
    }
};

// The job runs at once; its answer comes on the next turn of the event loop.
void next_turn(BackgroundJob job)
{
    // Because the job runs inside the call, a test sees the pass in `ran` as soon as a cycle has
    // begun, while the loop's reaction to it waits for deliver().
    auto answer = job();
    if (answer)
        QTimer::singleShot(0, QCoreApplication::instance(), std::move(answer));
}

void deliver() { QCoreApplication::processEvents(); }

// One window with its fakes. The workspace is declared last and so is destroyed first, while this
// struct still holds the fakes and the record. Tests fill in the fakes before open(), since
// creating the workspace may already start a loop.
struct Window {
    std::shared_ptr<Fakes> fakes = std::make_shared<Fakes>();
    std::shared_ptr<Passes> passes = std::make_shared<Passes>();
    std::unique_ptr<Workspace> workspace;

    WorkspacePorts ports()
    {
        WorkspacePorts ports = fake_ports(fakes);
        ports.run_in_background = next_turn;
        reminders::install(ports, passes->settings(passes));
        return ports;
    }
    void open(WindowTarget target) { workspace = Workspace::create(std::move(target), false, ports()); }
    // The waits the loop has asked of the fake scheduler: none while a pass is unanswered, one
    // between two passes.
    std::size_t waits() const { return fakes->pending().size(); }
};

class FakeServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QStringList sent()
    {
        QMutexLocker lock(&m_mutex);
        return m_sent;
    }

public slots:
    // Over D-Bus the return value is the first output argument and the references are the
    // following ones, so the reply reads name, vendor, version, specification version.
    QString GetServerInformation(QString& vendor, QString& version, QString& spec_version)
    {
        vendor = QStringLiteral("Test");
        version = QStringLiteral("1");
        spec_version = QStringLiteral("1.2");
        return QStringLiteral("fake");
    }
    QStringList GetCapabilities() { return { QStringLiteral("body") }; }
    // The parameter types form the D-Bus signature a caller has to match, so they stay even where
    // unused. The list's size after the append serves as the notification id, which makes the
    // first id 1 and never 0.
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body, const QStringList&,
        const QVariantMap&, int)
    {
        QMutexLocker lock(&m_mutex);
        m_sent.append(summary + "|" + body);
        return uint(m_sent.size());
    }

private:
    QMutex m_mutex;
    QStringList m_sent;
};

} // namespace

// Drives the loop by hand: run_timers() ends a wait and starts the next pass, deliver() brings its
// answer. Error texts already logged are remembered for the whole process, so a text expected on
// standard error must not have been logged by an earlier test.
class ReminderLoopTest : public QObject {
    Q_OBJECT

    Scratch m_scratch;
    std::filesystem::path m_notes;

    // Each name gives its own folder, so the sent record and lock file beside one preferences file
    // do not meet those of another name.
    std::filesystem::path config(const char* name)
    {
        auto folder = m_scratch.root() / name;
        return folder / "preferences.json";
    }

private slots:
    // Qt Test calls this once before the test functions, which share the notebook made here.
    void initTestCase()
    {
        m_notes = m_scratch.notebook("Notes", { { "Tasks.md", "- [ ] Call\n" } });
    }

    void a_main_window_with_notifications_on_starts_at_once_and_every_30_s()
    {
        Window window;
        window.fakes->preferences_path = config("on");
        Scratch::write(*window.fakes->preferences_path, R"({"notifications": true})");
        window.passes->errors = { "a quiet failure", "" };
        window.open({ WindowTarget::Main { m_notes, false } });
        QVERIFY(window.workspace->reminder_task);
        // The first pass without a delay, registering.
        QCOMPARE(window.passes->ran.size(), 1u);
        QVERIFY(window.passes->ran[0].first);
        QVERIFY(window.passes->ran[0].enabled);
        QCOMPARE(window.passes->ran[0].sources, std::vector<std::filesystem::path> { m_notes });
        // No wait before the answer.
        QCOMPARE(window.waits(), 0u);
        // Runs the answer of the first pass: it logs the failure, then asks for the 30 second
        // wait.
        deliver();
        // Reporting is off: the failure stays off the error line.
        QVERIFY(!window.workspace->error);
        QCOMPARE(window.passes->stderr_lines, std::vector<std::string> { "Tavrik reminders: a quiet failure\n" });
        auto waits = window.fakes->pending();
        QCOMPARE(waits.size(), 1u);
        QCOMPARE(waits[0]->delay, std::chrono::milliseconds(30000));
        // Ends the wait, which starts the second pass at once; it takes the empty text and
        // succeeds.
        window.fakes->run_timers();
        QCOMPARE(window.passes->ran.size(), 2u);
        QVERIFY(!window.passes->ran[1].first);
        deliver();
        QCOMPARE(window.waits(), 1u);

        // Dropping the handle stops the pending wait.
        window.workspace->reminder_task.reset();
        // The loop belongs to the handle, so dropping it also drops the pending wait, and running
        // the timers afterwards starts nothing.
        QCOMPARE(window.waits(), 0u);
        window.fakes->run_timers();
        QCOMPARE(window.passes->ran.size(), 2u);
    }

    void single_note_and_task_windows_start_none()
    {
        // Both kinds of window get a preferences file with notifications on, so the kind of window
        // is what keeps the loop from starting.
        for (bool task_window : { false, true }) {
            Window window;
            window.fakes->preferences_path = config("on");
            Scratch::write(*window.fakes->preferences_path, R"({"notifications": true})");
            auto session = NotebookSession::open_file(m_notes / "Tasks.md");
            QVERIFY(session);
            if (task_window) {
                TaskReference task;
                task.root = m_notes;
                task.id = "legacy:Tasks.md:0";
                window.open({ WindowTarget::Task { std::move(session).value(), task, QStringLiteral("Call"), {} } });
            } else {
                window.open({ WindowTarget::Note { std::move(session).value(), {} } });
            }
            QVERIFY(!window.workspace->reminder_task);
            // Nor from the settings.
            window.workspace->preferences.notifications = true;
            // Takes the path the settings use, which must refuse these windows as well.
            configure_reminders(*window.workspace, true);
            QVERIFY(!window.workspace->reminder_task);
            QVERIFY(window.passes->ran.empty());
        }
    }

    void without_a_preferences_path_no_loop_starts()
    {
        Window window;
        window.open({ WindowTarget::Main { m_notes, false } });
        // The switch is on in memory, so the missing path is the one thing that holds the loop
        // back.
        window.workspace->preferences.notifications = true;
        configure_reminders(*window.workspace, true);
        QVERIFY(!window.workspace->reminder_task);
        QVERIFY(window.passes->ran.empty());
    }

    void switching_on_reports_the_first_pass_only_and_switching_off_ends_the_loop()
    {
        Window window;
        window.fakes->preferences_path = config("off");
        Scratch::write(*window.fakes->preferences_path, R"({"notifications": false})");
        window.open({ WindowTarget::Main { m_notes, false } });
        QVERIFY(!window.workspace->reminder_task);
        QVERIFY(window.passes->ran.empty());

        // Switched on in the settings: the first pass's failure is shown.
        window.workspace->preferences.notifications = true;
        // The third text repeats the first: three passes fail, but two lines are expected on
        // standard error.
        window.passes->errors = { "Notifications are unavailable for Tavrik.", "a later failure",
            "Notifications are unavailable for Tavrik." };
        configure_reminders(*window.workspace, true);
        QCOMPARE(window.passes->ran.size(), 1u);
        QVERIFY(window.passes->ran[0].first && window.passes->ran[0].enabled);
        deliver();
        QCOMPARE(window.workspace->error, std::optional<std::string>("Notifications are unavailable for Tavrik."));
        // Later failures do not touch the error line; each text goes to
        // standard error once.
        window.workspace->error = "other";
        // Two full rounds of wait, pass and answer, which bring the count of passes to three.
        window.fakes->run_timers();
        deliver();
        window.fakes->run_timers();
        deliver();
        QCOMPARE(window.passes->ran.size(), 3u);
        QCOMPARE(window.workspace->error, std::optional<std::string>("other"));
        QCOMPARE(window.passes->stderr_lines,
            (std::vector<std::string> { "Tavrik reminders: Notifications are unavailable for Tavrik.\n",
                "Tavrik reminders: a later failure\n" }));

        // Switched off: one pass that scans nothing, clears the line, ends.
        window.workspace->preferences.notifications = false;
        // Switching off starts a fresh loop with `enabled` false, so its pass is again a first one
        // and reports. No error text is left, so it succeeds, which clears "other" from the line;
        // then the loop finishes and empties the workspace's slot without asking for a wait.
        configure_reminders(*window.workspace, true);
        QCOMPARE(window.passes->ran.size(), 4u);
        QVERIFY(!window.passes->ran[3].enabled);
        QVERIFY(window.passes->ran[3].first);
        deliver();
        QVERIFY(!window.workspace->error);
        QVERIFY(!window.workspace->reminder_task);
        QCOMPARE(window.waits(), 0u);
    }

    void a_restart_drops_the_running_pass_answer()
    {
        Window window;
        window.fakes->preferences_path = config("on");
        Scratch::write(*window.fakes->preferences_path, R"({"notifications": true})");
        // Keeps jobs until the test runs them, which lets a restart fall between a pass and its
        // answer.
        HeldJobs held;
        WorkspacePorts ports = window.ports();
        ports.run_in_background = held.port();
        window.workspace = Workspace::create({ WindowTarget::Main { m_notes, false } }, false, std::move(ports));
        QCOMPARE(held->size(), 1u);
        window.passes->errors = { "stale" };
        // Runs the first pass, which takes the "stale" text, but holds back the answer it
        // returned.
        auto stale = held.run_oldest();
        // Restarted with reporting before the first pass answered.
        configure_reminders(*window.workspace, true);
        QCOMPARE(held->size(), 1u);
        // The answer holds the first loop weakly, and the restart has dropped that loop, so
        // neither the error line nor a wait comes of it. The new loop's own pass is still held,
        // hence no wait at all yet.
        stale();
        QVERIFY(!window.workspace->error);
        QCOMPARE(window.waits(), 0u);
        // The first call runs the second loop's pass and the second call its answer. The pass
        // succeeds, so the line stays clear and the next wait is asked for.
        held.run_oldest()();
        QVERIFY(!window.workspace->error);
        QCOMPARE(window.waits(), 1u);
    }

    void closing_the_window_during_a_pass_leaves_nothing_behind()
    {
        Window window;
        window.fakes->preferences_path = config("on");
        Scratch::write(*window.fakes->preferences_path, R"({"notifications": true})");
        HeldJobs held;
        WorkspacePorts ports = window.ports();
        ports.run_in_background = held.port();
        window.workspace = Workspace::create({ WindowTarget::Main { m_notes, false } }, false, std::move(ports));
        QCOMPARE(held->size(), 1u);
        // Closing the window drops its loop while the job is still queued.
        window.workspace.reset();
        // The job carries its own sources and context, so it can run without the window and is
        // still counted. Its answer then finds no loop and asks for no wait.
        auto answer = held.run_oldest();
        answer();
        QCOMPARE(window.waits(), 0u);
        window.fakes->run_timers();
        QCOMPARE(window.passes->ran.size(), 1u);
    }

    void sources_are_the_desktop_roots_then_the_open_path()
    {
        auto other = m_scratch.notebook("Other", { { "a.md", "" } });
        Window window;
        DesktopState state;
        state.notebooks.push_back(NotebookState { other, {}, std::nullopt, Section::Tasks });
        // The open notebook again, spelled with a trailing slash. It must be seen as the same
        // root, so the expected list has it once, in the recorded spelling.
        state.notebooks.push_back(NotebookState { m_notes.string() + "/", {}, std::nullopt, Section::Tasks });
        window.fakes->desktop_state = state;
        window.fakes->preferences_path = config("sources");
        window.open({ WindowTarget::Main { m_notes, false } });
        QCOMPARE(window.workspace->reminder_sources(),
            (std::vector<std::filesystem::path> { other, m_notes.string() + "/" }));

        // A single-document session adds the document's full path.
        window.workspace->desktop_state.notebooks.pop_back();
        auto single = NotebookSession::open_file(m_notes / "Tasks.md");
        QVERIFY(single);
        window.workspace->session.emplace(std::move(single).value());
        QCOMPARE(window.workspace->reminder_sources(),
            (std::vector<std::filesystem::path> { other, m_notes / "Tasks.md" }));
        // With no session open, the recorded roots are all that is left.
        window.workspace->session.reset();
        QCOMPARE(window.workspace->reminder_sources(), std::vector<std::filesystem::path> { other });
    }

    void the_pass_opens_notebooks_under_the_io_lock_and_lists_without_it()
    {
        Window window;
        window.fakes->preferences_path = config("on");
        Scratch::write(*window.fakes->preferences_path, R"({"notifications": true})");
        std::vector<bool> held_while_opening;
        // Starts as true, so the check at the end also fails if the pass never ran.
        bool held_after = true;
        std::optional<bool> opened;
        WindowWiring wiring;
        wiring.ports = window.ports();
        wiring.notebook_opener = [&](const std::filesystem::path& folder) {
            const bool free = sync::NOTEBOOK_IO().mutex.try_lock();
            if (free)
                sync::NOTEBOOK_IO().mutex.unlock();
            held_while_opening.push_back(!free);
            return tavrik_notebook::Notebook::open(folder);
        };
        reminders::LoopSettings settings;
        // Replaces the pass by one that calls the context's opener itself, so that the test looks
        // at the context the loop builds for the window.
        settings.run_pass = [&](std::vector<std::filesystem::path> sources, bool, bool,
                                const local_reminders::ScanContext& context) -> tavrik_common::VoidResult {
            auto session = context.open_notebook(sources.front());
            opened = session.has_value();
            const bool free = sync::NOTEBOOK_IO().mutex.try_lock();
            if (free)
                sync::NOTEBOOK_IO().mutex.unlock();
            held_after = !free;
            return {};
        };
        // Takes the place of the reminder port that window.ports() had already installed.
        reminders::install(wiring.ports, settings);
        held_while_opening.clear();
        window.workspace = Workspace::create({ WindowTarget::Main { m_notes, false } }, false, std::move(wiring));
        deliver();
        QCOMPARE(opened, std::optional<bool>(true));
        QVERIFY(!held_while_opening.empty());
        QVERIFY(held_while_opening.back());
        QVERIFY(!held_after);
    }

    void a_real_pass_sends_through_the_notification_service()
    {
        QProcess session;
        // The shell prints the address of the private bus and then becomes cat, which keeps the
        // bus running until its input is closed in the teardown.
        session.start(QStringLiteral("dbus-run-session"),
            { QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                QStringLiteral("echo \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat") });
        QVERIFY2(session.waitForStarted(), "dbus-run-session did not start");
        while (!session.canReadLine())
            QVERIFY2(session.waitForReadyRead(30000), "dbus-run-session printed no address");
        const QString address = QString::fromUtf8(session.readLine()).trimmed();
        // Set before the workspace exists, so that code looking up the session bus from here on
        // finds the private one.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        // The pass runs on the test's thread, so the service needs a thread of its own to answer
        // while that one is busy.
        QThread server_thread;
        auto* server = new FakeServer;
        // Torn down also when a check below fails.
        auto stop = qScopeGuard([&] {
            // The order matters: no new calls, then the thread has ended, and only then is the
            // server deleted, so no slot can be running on it.
            QDBusConnection::disconnectFromBus(QStringLiteral("server"));
            server_thread.quit();
            server_thread.wait();
            delete server;
            session.closeWriteChannel();
            session.waitForFinished();
        });
        {
            // The block ends this handle's life early: Qt keeps a named connection open while a
            // handle to it exists, even after disconnectFromBus.
            QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("server"));
            QVERIFY(bus.isConnected());
            server->moveToThread(&server_thread);
            server_thread.start();
            QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), server,
                QDBusConnection::ExportAllSlots));
            // The name is claimed after the object is registered, so whoever finds the service
            // also finds its object.
            QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
        }

        auto notes = m_scratch.notebook("Due",
            { { "Tasks.md", "- [ ] Pay rent <!-- tavrik:task {\"v\":3,\"id\":\"tsk_r\",\"due\":\"2025-03-05\"} -->\n" } });
        auto fakes = std::make_shared<Fakes>();
        fakes->preferences_path = config("real");
        Scratch::write(*fakes->preferences_path, R"({"notifications": true})");
        // The date alone means 09:00 local time, 1741161600, and with no lead the window runs to
        // 1741161660. This clock is 30 seconds into it.
        fakes->now = 1741161630; // 2025-03-05 09:00:30 in Warsaw
        fakes->zone = tavrik_common::local_time::Zone::named("Europe/Warsaw");
        WorkspacePorts ports = fake_ports(fakes);
        ports.run_in_background = next_turn;
        // No settings are given, so the loop uses the real schedule and thus the real scan.
        reminders::install(ports);
        auto workspace = Workspace::create({ WindowTarget::Main { notes, false } }, false, std::move(ports));
        deliver();
        QCOMPARE(server->sent(), QStringList { QStringLiteral("Pay rent|Tasks.md") });
        const auto sent = Scratch::read(fakes->preferences_path->parent_path() / "reminders-sent.json");
        QVERIFY(sent.find(local_reminders::reminder_id(notes, "tsk_r", "2025-03-05")) != std::string::npos);
        // The next cycle finds it recorded.
        fakes->run_timers();
        // The fake clock has not moved, so the task is still inside its window and just the
        // recorded id prevents a second notification.
        deliver();
        QCOMPARE(server->sent().size(), 1);

    }
};

// Creates a QCoreApplication without a GUI, which the zero timers in next_turn and the D-Bus
// connection rely on.
QTEST_GUILESS_MAIN(ReminderLoopTest)
#include "loop_test.moc"
