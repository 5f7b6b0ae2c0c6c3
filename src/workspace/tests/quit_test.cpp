// Quitting and restarting over several workspace windows: each saved in
// turn, last first, one per deferred step; a refusing window stops it.
#include "fixture.h"

#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"

#include <QtTest/QTest>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;

namespace {

// The application: its windows in order, which workspace each shows, the
// deferred steps, and what the windows' state writes reveal of the order.
struct Application {
    std::vector<std::unique_ptr<QObject>> windows;
    std::map<QObject*, Workspace*> workspaces;
    std::vector<std::function<void()>> deferred;
    std::vector<std::string> saved;
    int finishes = 0;

    ApplicationWindows ports()
    {
        ApplicationWindows application;
        application.windows = [this] {
            std::vector<QPointer<QObject>> handles;
            for (const auto& window : windows)
                handles.emplace_back(window.get());
            return handles;
        };
        application.workspace_of = [this](QObject* window) {
            auto found = workspaces.find(window);
            return found == workspaces.end() ? nullptr : found->second;
        };
        application.defer = [this](std::function<void()> action) { deferred.push_back(std::move(action)); };
        return application;
    }

    bool step()
    {
        if (deferred.empty())
            return false;
        auto action = std::move(deferred.front());
        deferred.erase(deferred.begin());
        action();
        return true;
    }
};

class QuitTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    std::unique_ptr<Application> app;
    std::vector<std::shared_ptr<Fakes>> fakes;
    std::vector<std::unique_ptr<Workspace>> windows;
    std::vector<std::filesystem::path> roots;

    // A main window named `name` on a notebook of its own, with "Plan.md" open.
    Workspace& open_window(const std::string& name)
    {
        auto root = scratch->notebook(name, { { "Plan.md", "# " + name + "\n" } });
        auto f = std::make_shared<Fakes>();
        f->preferences_path = scratch->preferences();
        auto ports = fake_ports(f);
        ports.application = app->ports();
        ports.quit_application = [this] { ++app->finishes; };
        ports.save_desktop_state = [this, name](desktop_state::StateFile&, const DesktopState&) {
            app->saved.push_back(name);
            return std::optional<std::string>();
        };
        auto w = Workspace::create(WindowTarget { WindowTarget::Main { root, false } }, false, std::move(ports));
        navigation::navigate(*w, document("Plan.md"));
        app->windows.push_back(std::make_unique<QObject>());
        app->workspaces[app->windows.back().get()] = w.get();
        fakes.push_back(f);
        roots.push_back(root);
        windows.push_back(std::move(w));
        app->saved.clear();
        return *windows.back();
    }

    void edit(std::size_t window, const std::string& text)
    {
        windows[window]->pages.markdown->set_text(QString::fromStdString(text));
    }

private slots:
    void init()
    {
        reset_finish_for_tests();
        scratch = std::make_unique<Scratch>();
        app = std::make_unique<Application>();
        fakes.clear();
        windows.clear();
        roots.clear();
        for (const char* name : { "A", "B", "C" })
            open_window(name);
    }
    void cleanup() { reset_finish_for_tests(); }

    void every_window_is_saved_last_first_one_per_step()
    {
        edit(0, "# A\nedited\n");
        edit(1, "# B\nedited\n");
        edit(2, "# C\nedited\n");
        quit_from_ui(*windows[0]);
        // The asking window, then the last of the others in the same step.
        QCOMPARE(app->saved, (std::vector<std::string> { "A", "C" }));
        QCOMPARE(Scratch::read(roots[2] / "Plan.md"), std::string("# C\nedited\n"));
        QCOMPARE(Scratch::read(roots[1] / "Plan.md"), std::string("# B\n"));
        QCOMPARE(app->deferred.size(), std::size_t(1));
        QVERIFY(app->step());
        QCOMPARE(app->saved, (std::vector<std::string> { "A", "C", "B" }));
        QCOMPARE(Scratch::read(roots[1] / "Plan.md"), std::string("# B\nedited\n"));
        QCOMPARE(app->finishes, 0);
        QVERIFY(app->step());
        QCOMPARE(app->finishes, 1);
        QVERIFY(!app->step());
    }

    // A window whose note is on its way into another notebook is saved once
    // the move has ended (its end writes the typing at the new place),
    // the asking window and another alike; nothing is written meanwhile.
    void a_window_moving_a_note_into_another_notebook_is_saved_after_the_move()
    {
        for (std::size_t asking : { std::size_t(0), std::size_t(2) }) {
            init();
            edit(asking, "# edited\n");
            windows[asking]->file_relocation.pending = true;
            windows[asking]->file_relocation.between_notebooks = true;
            quit_from_ui(*windows[0]);
            while (app->step()) { }
            QTest::qWait(150);
            while (app->step()) { }
            QCOMPARE(app->finishes, 0);
            QCOMPARE(Scratch::read(roots[asking] / "Plan.md"), "# " + std::string(1, char('A' + asking)) + "\n");

            windows[asking]->file_relocation = FileRelocation {};
            QTRY_VERIFY((app->step(), app->finishes == 1));
            QCOMPARE(Scratch::read(roots[asking] / "Plan.md"), std::string("# edited\n"));
            cleanup();
        }
    }

    void a_conflicting_window_stops_the_quit()
    {
        windows[1]->session->set_merge_on_save(false);
        edit(1, "# B\nmine\n");
        Scratch::write(roots[1] / "Plan.md", "# B\ntheirs\n");
        edit(2, "# C\nedited\n");
        quit_from_ui(*windows[0]);
        QVERIFY(app->step());
        QCOMPARE(app->saved, (std::vector<std::string> { "A", "C" }));
        QCOMPARE(fakes[1]->activations, 1);
        QCOMPARE(fakes[1]->modal_raises, 1);
        QCOMPARE(fakes[1]->conflicts_opened, 1);
        QVERIFY(windows[1]->save_conflict);
        QVERIFY(!app->step());
        QCOMPARE(app->finishes, 0);
        QVERIFY(!finish_done());
        // The others were not disturbed.
        QCOMPARE(fakes[0]->activations + fakes[2]->activations, 0);
    }

    void the_asking_window_refusing_stops_at_once()
    {
        windows[0]->session->set_merge_on_save(false);
        edit(0, "# A\nmine\n");
        Scratch::write(roots[0] / "Plan.md", "# A\ntheirs\n");
        quit_from_ui(*windows[0]);
        QVERIFY(app->saved.empty());
        QVERIFY(app->deferred.empty());
        QCOMPARE(fakes[0]->conflicts_opened, 1);

        // Nor does a window during a sync run start anything.
        windows[2]->sync_running = true;
        quit_from_ui(*windows[2]);
        QVERIFY(app->saved.empty());
        QCOMPARE(app->finishes, 0);
    }

    void dialogs_and_closed_windows_are_passed_over()
    {
        // A dialog before B; B closes while C is being saved.
        app->windows.insert(app->windows.begin() + 1, std::make_unique<QObject>());
        quit_from_ui(*windows[0]);
        QCOMPARE(app->saved, (std::vector<std::string> { "A", "C" }));
        QPointer<QObject> closing = app->windows[2].get();
        app->workspaces.erase(closing.data());
        app->windows[2].reset();
        QVERIFY(!closing);
        QVERIFY(app->step());
        QCOMPARE(app->saved, (std::vector<std::string> { "A", "C" }));
        QCOMPARE(app->finishes, 1);
    }

    void two_chains_end_the_application_once()
    {
        quit_from_ui(*windows[0]);
        quit_from_ui(*windows[2]);
        while (app->step()) {}
        QCOMPARE(app->finishes, 1);
        QVERIFY(finish_done());

        // A later restart does not run either.
        int restarts = 0;
        finish_from_ui(*windows[1], [&restarts] { ++restarts; });
        while (app->step()) {}
        QCOMPARE(restarts, 0);
    }

    void an_end_whose_first_step_fails_claims_nothing()
    {
        int begun = 0;
        int restarts = 0;
        finish_from_ui(*windows[0], [&restarts] { ++restarts; }, [&begun] { return ++begun > 1; });
        while (app->step()) {}
        QCOMPARE(begun, 1);
        QCOMPARE(restarts, 0);
        QVERIFY(!finish_done());

        // The next end runs, and one after it does not even begin.
        finish_from_ui(*windows[0], [&restarts] { ++restarts; }, [&begun] { return ++begun > 1; });
        while (app->step()) {}
        QCOMPARE(restarts, 1);
        finish_from_ui(*windows[0], [&restarts] { ++restarts; }, [&begun] { return ++begun > 1; });
        while (app->step()) {}
        QCOMPARE(begun, 2);
        QCOMPARE(restarts, 1);
    }

    void a_restart_leaves_the_loop_and_asks_to_start_again()
    {
        QVERIFY(!restart_requested());
        QVERIFY(!start_again_if_requested({}));
        // Without a running loop, leaving it does nothing more.
        finish_once(restart_application);
        QVERIFY(restart_requested());
        QVERIFY(finish_done());
    }
};

Registration<QuitTest> quit_test_registration;

} // namespace

#include "quit_test.moc"
