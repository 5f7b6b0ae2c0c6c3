// The start-up continuation over fake ports: the settings reset, demo mode,
// the main window, its failure and the invitation hand-off.
#include "tavrik_desktop/app/run.h"
#include "tavrik_desktop/app/modal_port.h"

#include "fakes.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <memory>

using namespace tavrik_desktop;
using namespace tavrik_desktop::app;
using tavrik_test::FakeWorkspace;

namespace {

// Plays the program around continue_startup(): the first three fields are the answers its ports
// give, and the rest records what was asked of them. The ports capture this object by pointer, so
// it must outlive them.
struct Recorder {
    std::optional<std::filesystem::path> preferences = std::filesystem::path("/cfg/Tavrik Desktop/preferences.json");
    // Three outcomes: false when no reset was pending, true when one was applied, an error when it
    // failed.
    tavrik_common::Result<bool> reset = false;
    bool window_fails = false;

    QStringList calls;
    std::optional<WindowTarget::Main> opened;
    std::optional<bool> no_state_files;
    // Stays empty unless the continuation asks to quit; the fake port records the status and ends
    // nothing.
    std::optional<int> quit;
    std::string log;
    std::string err;
    RegistryModals modals;
    FakeWorkspace* workspace = nullptr;

    StartupPorts ports()
    {
        StartupPorts p;
        p.preferences_path = [this] {
            calls << "preferences_path";
            return preferences;
        };
        p.apply_pending_reset = [this](const std::filesystem::path& path) {
            calls << "apply_pending_reset " + QString::fromStdString(path.string());
            return reset;
        };
        p.open_window = [this](WindowTarget target, bool demo) -> tavrik_common::Result<QWidget*, WindowError> {
            calls << "open_window";
            // Copied before the target is moved into the window below, and also when the window is
            // to fail.
            opened = std::get<WindowTarget::Main>(target.value);
            no_state_files = demo;
            if (window_fails)
                return WindowError { "Cannot create the window", { "no screen is connected", "display gone" } };
            // Past this point the real open_workspace_window() runs, with only the workspace
            // faked. `workspace` therefore stays null in a run whose window fails.
            Context context { &modals, [this](WindowTarget t, bool d, QWidget* w) {
                                 workspace = new FakeWorkspace(std::move(t), d, w);
                                 return workspace;
                             } };
            return open_workspace_window(context, std::move(target), demo);
        };
        p.activate = [this](QWidget*) { calls << "activate"; };
        p.start_page_engine = [this] { calls << "start_page_engine"; };
        p.quit = [this](int status) { quit = status; };
        // The newline is added here because log messages arrive without one, while the stderr text
        // brings its own.
        p.write_log = [this](std::string_view message) { log += std::string(message) + "\n"; };
        p.write_stderr = [this](std::string_view text) { err += text; };
        return p;
    }
};

StartupArguments with_path(const char* path)
{
    StartupArguments arguments;
    arguments.startup_path = std::filesystem::path(path);
    return arguments;
}

} // namespace

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        // Deleting a window deletes its dialogs too: guard each pointer.
        QList<QPointer<QWidget>> windows;
        // The list is taken in full before the first delete. Deleting a window then nulls the
        // QPointer of each dialog it owned, and the later delete of a null pointer does nothing.
        for (QWidget* widget : QApplication::topLevelWidgets())
            windows << widget;
        for (const auto& window : windows)
            delete window.data();
    }

    void no_reset_keeps_the_path_and_opens_the_window()
    {
        Recorder r;
        continue_startup(with_path("/notes"), r.ports());
        // The whole list is compared, so both the order and the absence of other calls are
        // checked: the reset is settled before the engine starts, the engine starts before the
        // window opens, and activation comes last. No event loop runs in between, so every port
        // must have been called before continue_startup() returns.
        QCOMPARE(r.calls, (QStringList { "preferences_path", "apply_pending_reset /cfg/Tavrik Desktop/preferences.json",
                                         "start_page_engine", "open_window", "activate" }));
        QCOMPARE(r.opened->path, std::optional<std::filesystem::path>("/notes"));
        QCOMPARE(*r.no_state_files, false);
        QVERIFY(!r.quit);
        QVERIFY(r.err.empty());
    }

    void an_applied_reset_drops_the_path()
    {
        Recorder r;
        r.reset = true;
        continue_startup(with_path("/notes"), r.ports());
        // Leaves the test here when no window was opened, before the empty optional is read below.
        QVERIFY(r.opened);
        QCOMPARE(r.opened->path, std::nullopt);
    }

    void without_a_preferences_path_nothing_is_reset()
    {
        Recorder r;
        // With no path to look in, the reset port is not called at all and the requested folder is
        // kept.
        r.preferences = std::nullopt;
        continue_startup(with_path("/notes"), r.ports());
        QCOMPARE(r.calls, (QStringList { "preferences_path", "start_page_engine", "open_window", "activate" }));
        QCOMPARE(r.opened->path, std::optional<std::filesystem::path>("/notes"));
    }

    void demo_mode_reads_no_preferences_and_applies_no_reset()
    {
        Recorder r;
        // A reset that would drop the path if it were asked for; the path arriving unchanged below
        // shows that demo mode passes it by.
        r.reset = true;
        StartupArguments arguments = with_path("/tmp/tavrik-demo-abcdef/Notatnik demo");
        arguments.demo = true;
        arguments.open_demo_note = true;
        continue_startup(arguments, r.ports());
        QCOMPARE(r.calls, (QStringList { "start_page_engine", "open_window", "activate" }));
        QCOMPARE(*r.no_state_files, true);
        QCOMPARE(r.opened->open_demo_note, true);
        QCOMPARE(r.opened->path, arguments.startup_path);
        // The demo flag has to get through open_workspace_window() to the workspace, not just as
        // far as the port.
        QCOMPARE(r.workspace->no_state_files, true);
    }

    void a_failed_reset_opens_no_window_and_exits_with_one()
    {
        Recorder r;
        // The failure's message must reach stderr after the "Cannot reset Tavrik: " prefix, ended
        // by one newline.
        r.reset = tavrik_common::make_error(tavrik_common::ErrorKind::PermissionDenied, "Permission denied");
        continue_startup(with_path("/notes"), r.ports());
        QCOMPARE(r.err, std::string("Cannot reset Tavrik: Permission denied\n"));
        QVERIFY(!r.opened);
        // A start that does not go on starts no engine either.
        QVERIFY(!r.calls.contains("start_page_engine"));
        QCOMPARE(r.quit, std::optional<int>(1));
    }

    void a_failed_window_is_reported_with_its_causes()
    {
        Recorder r;
        r.window_fails = true;
        continue_startup(with_path("/notes"), r.ports());
        // The prefix, the error's message and its two causes in their order, each joined to the
        // next by ": ".
        const std::string text = "Cannot open Tavrik: Cannot create the window: no screen is connected: display gone";
        QCOMPARE(r.err, text + "\n");
        QCOMPARE(r.log, text + "\n");
        QCOMPARE(r.quit, std::optional<int>(1));
        // There is no window to bring forward, so the run ends in quit(1) without activation.
        QVERIFY(!r.calls.contains("activate"));
    }

    void an_invitation_is_handed_to_the_new_window()
    {
        Recorder r;
        StartupArguments arguments;
        arguments.invitation_link = "tavrik://invite?token=Abcdefghij-klmnopqrst_uvwxyz0123456789ABCDE";
        continue_startup(arguments, r.ports());
        QCOMPARE(r.opened->path, std::nullopt);
        QVERIFY(r.workspace);
        // The link must arrive unchanged and in a single call, the only one the workspace records;
        // the window itself opens without a path.
        QCOMPARE(r.workspace->calls, QStringList { "open_system_urls " + QString::fromStdString(*arguments.invitation_link) });
    }
};

// The class is defined in this source file, so the caller gets it as a plain QObject, which it
// owns.
std::unique_ptr<QObject> make_startup_test()
{
    return std::make_unique<StartupTest>();
}

#include "startup_test.moc"
