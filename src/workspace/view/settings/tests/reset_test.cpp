// The reset on the owner window, without widgets: the refusals that leave
// the application running and usable, the saves of every window before the
// marker, and one restart however many chains ask for it.
#include "fixture.h"
#include "register.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/view/settings/settings.h"

#include "tavrik_platform/fault_injection.h"

#include <QtTest/QTest>

#include <cerrno>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace tavrik_desktop::workspace::view::settings;

namespace {

// Each value is one row of refusals_data(), where it is stored as an int.
enum class Refusal { SyncRunning, GateDropped, NoSettingsFolder, MarkerWriteFails, Conflict };

class ResetTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    // Runs parallel to `handles`: the object at index i stands for the window at index i. A slot
    // may become null when a test closes a window, but it is not removed, so the indexes still
    // match.
    std::vector<std::unique_ptr<Workspace>> windows;
    std::vector<std::unique_ptr<QObject>> handles;
    // The notebook of the first window only. Tests with a second window ask its session for the
    // other root.
    std::filesystem::path root;
    int restarts = 0;
    int quits = 0;

    std::filesystem::path marker() const { return scratch->preferences().parent_path() / "reset-pending"; }

    // A main window on `name`'s notebook with "Plan.md" open; every window
    // is one of the application's.
    Workspace& open_window(const std::string& name)
    {
        const auto notebook = scratch->notebook(name, { { "Plan.md", "# " + name + "\n" } });
        if (windows.empty())
            root = notebook;
        auto w = main_window(fakes, notebook);
        navigation::navigate(*w, document("Plan.md"));
        WorkspacePorts& ports = w->wiring().ports;
        ports.restart_application = [this] { ++restarts; };
        ports.quit_application = [this] { ++quits; };
        // The list is built at each call, so a window opened later is also seen through the ports
        // of an earlier one.
        ports.application.windows = [this] {
            std::vector<QPointer<QObject>> all;
            for (const auto& handle : handles)
                all.emplace_back(handle.get());
            return all;
        };
        // Gives null for an unknown handle and also for one whose workspace a test has destroyed,
        // so the reset can find that a window is gone.
        ports.application.workspace_of = [this](QObject* window) -> Workspace* {
            for (std::size_t i = 0; i < handles.size(); ++i)
                if (handles[i].get() == window)
                    return windows[i].get();
            return nullptr;
        };
        handles.push_back(std::make_unique<QObject>());
        windows.push_back(std::move(w));
        // The reference stays valid when more windows are added, since the vector moves only the
        // owning pointers and not the workspaces.
        return *windows.back();
    }
    void run_deferred()
    {
        // A step may queue another, so this repeats until nothing is left.
        while (fakes->run_deferred()) {}
    }

private slots:
    void init()
    {
        locale::set(false);
        // The finished state belongs to the whole process. Without this, a restart in one test
        // would keep the next one from ending anything.
        reset_finish_for_tests();
        restarts = 0;
        quits = 0;
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        fakes->preferences_path = scratch->preferences();
        QVERIFY(preferences::Preferences {}.save(scratch->preferences()));
    }
    void cleanup()
    {
        windows.clear();
        handles.clear();
        reset_finish_for_tests();
    }

    void refusals_data()
    {
        QTest::addColumn<int>("refusal");
        QTest::addColumn<QString>("error");
        QTest::newRow("sync running") << int(Refusal::SyncRunning) << "Poczekaj na zakończenie synchronizacji.";
        QTest::newRow("editor page composing") << int(Refusal::GateDropped) << "Trwa wpisywanie tekstu.";
        QTest::newRow("no settings folder") << int(Refusal::NoSettingsFolder) << "Brak folderu ustawień";
        QTest::newRow("disk full") << int(Refusal::MarkerWriteFails) << "No space left on device";
        // The text is empty because a conflict is checked by the dialog it opens, not by an error
        // message.
        QTest::newRow("conflict") << int(Refusal::Conflict) << "";
    }
    void refusals()
    {
        QFETCH(int, refusal);
        QFETCH(QString, error);
        const auto kind = static_cast<Refusal>(refusal);
        // Done before the workspace is made from the fakes. marker() takes its path from the
        // scratch folder, so it still works.
        if (kind == Refusal::NoSettingsFolder)
            fakes->preferences_path.reset();
        Workspace& w = open_window("A");
        // Unsaved text in every case, so that a reset which saves or skips the save leaves a
        // visible difference in the file.
        w.pages.markdown->set_text("# A\n\nTyped\n");
        // Declared outside the switch so that the fault lasts through the reset and all its
        // deferred steps.
        std::unique_ptr<tavrik_platform::ScopedFault> fault;
        switch (kind) {
        case Refusal::SyncRunning: w.sync_running = true; break;
        case Refusal::GateDropped:
            // The gate drops its continuation without calling it, so the chain ends here with only
            // the error left behind.
            w.wiring().snapshot_gate = [](Workspace& inner, std::function<void(Workspace&)>) {
                inner.error = "Trwa wpisywanie tekstu.";
            };
            break;
        case Refusal::MarkerWriteFails:
            // Saved before the fault, so that only the marker meets it.
            QVERIFY(save(w));
            fault = std::make_unique<tavrik_platform::ScopedFault>(tavrik_platform::FaultPoint::Write, ENOSPC);
            break;
        case Refusal::Conflict:
            // With merging off, the file's "Theirs" and the editor's "Typed" cannot be joined, so
            // the save has to report a conflict.
            w.session->set_merge_on_save(false);
            Scratch::write(root / "Plan.md", "# A\n\nTheirs\n");
            break;
        case Refusal::NoSettingsFolder: break;
        }
        reset_and_restart(w);
        run_deferred();
        // Lifted before the checks, as the later quit must be able to write.
        fault.reset();

        QVERIFY(!std::filesystem::exists(marker()));
        QCOMPARE(restarts, 0);
        QVERIFY(!finish_done());
        if (kind == Refusal::Conflict) {
            QCOMPARE(fakes->conflicts_opened, 1);
            QVERIFY(fakes->activations > 0);
        } else {
            QVERIFY(w.error);
            QVERIFY2(QString::fromStdString(*w.error).contains(error), w.error->c_str());
        }
        // These two refuse before anything is saved, so the file still has its first text and not
        // "Typed".
        if (kind == Refusal::SyncRunning || kind == Refusal::GateDropped)
            QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# A\n"));

        // The application is still usable: a later Quit quits (a conflict
        // waits for its dialog).
        if (kind == Refusal::Conflict)
            return;
        // Takes away the two causes that would also stop the quit. The count of one then shows
        // that the refused reset left no finished state behind.
        w.sync_running = false;
        w.wiring().snapshot_gate = nullptr;
        quit_from_ui(w);
        run_deferred();
        QCOMPARE(quits, 1);
    }

    void every_window_is_saved_before_the_marker()
    {
        Workspace& owner = open_window("A");
        Workspace& second = open_window("B");
        const std::filesystem::path second_root = second.session->notebook().root();
        owner.pages.markdown->set_text("# A\n\nOwner text\n");
        second.pages.markdown->set_text("# B\n\nSecond text\n");
        reset_and_restart(owner);
        // The owner is saved at once; the second window in a later step.
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# A\n\nOwner text\n"));
        QVERIFY(!std::filesystem::exists(marker()));
        QCOMPARE(restarts, 0);
        // Exactly one step is run. It must save the second window, write the marker and restart,
        // in that order of need: the marker may not exist before the last save.
        QVERIFY(fakes->run_deferred());
        QCOMPARE(Scratch::read(second_root / "Plan.md"), std::string("# B\n\nSecond text\n"));
        QCOMPARE(Scratch::read(marker()), std::string("true"));
        QCOMPARE(restarts, 1);

        // A second chain ends nothing more and writes nothing.
        std::filesystem::remove(marker());
        reset_and_restart(second);
        run_deferred();
        QCOMPARE(restarts, 1);
        QVERIFY(!std::filesystem::exists(marker()));
    }

    void a_refusing_second_window_stops_the_reset()
    {
        Workspace& owner = open_window("A");
        Workspace& second = open_window("B");
        const std::filesystem::path second_root = second.session->notebook().root();
        // The same conflict as in the refusals, but in the window whose turn comes later, after
        // the chain has already started with the owner.
        second.session->set_merge_on_save(false);
        second.pages.markdown->set_text("# B\n\nMine\n");
        Scratch::write(second_root / "Plan.md", "# B\n\nTheirs\n");
        reset_and_restart(owner);
        run_deferred();
        QCOMPARE(fakes->conflicts_opened, 1);
        QVERIFY(!std::filesystem::exists(marker()));
        QCOMPARE(restarts, 0);
        QVERIFY(!finish_done());
    }

    void a_window_gone_before_the_marker_ends_nothing()
    {
        Workspace& owner = open_window("A");
        open_window("B");
        windows[1]->pages.markdown->set_text("# B\n\nSecond\n");
        reset_and_restart(owner);
        // The owner closes while the second window's step waits.
        windows[0].reset();
        run_deferred();
        QVERIFY(!std::filesystem::exists(marker()));
        QCOMPARE(restarts, 0);
        // The finished state must stay unset, or a later quit or reset from the remaining window
        // would do nothing.
        QVERIFY(!finish_done());
    }
};

view::settings::testing::Registered<ResetTest> reset_test_registration;

} // namespace

#include "reset_test.moc"
