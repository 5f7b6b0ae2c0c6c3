// The window's side of the automatic runs over real workspaces, notebooks
// and configuration folders: which events ask for a run, how a publication
// is adopted and what a refresh reloads.
#include "fixture.h"

#include "tavrik_core/canvas/board.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/sync/auto_sync.h"
#include "tavrik_desktop/workspace/sync/hooks.h"
#include "tavrik_desktop/workspace/sync/ports.h"
#include "tavrik_desktop/workspace/sync/account.h"
#include "tavrik_desktop/workspace/sync/protection.h"
#include "tavrik_platform/fault_injection.h"
#include "tavrik_sync/api.h"

#include "server.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using tavrik_desktop::workspace::sync::Binding;
using tavrik_desktop::workspace::sync::SyncFinished;
namespace fs = std::filesystem;

namespace {

// Looks in the session's snapshot, not on disk. The tests write New.md to disk and use this to
// tell whether the notebook was reloaded.
bool has_entry(const Workspace& w, const char* path)
{
    const auto& entries = w.session->snapshot().entries;
    return std::any_of(entries.begin(), entries.end(), [&](const auto& entry) { return entry.path == rel(path); });
}

// The files below the notebook's hidden folder holding exactly `text`.
int copies_of(const fs::path& root, const std::string& text)
{
    int found = 0;
    // Iterating over a missing folder would throw, and no hidden folder simply means no copies.
    if (!fs::exists(root / ".tavrik"))
        return 0;
    for (const auto& entry : fs::recursive_directory_iterator(root / ".tavrik"))
        if (entry.is_regular_file() && Scratch::read(entry.path()) == text)
            ++found;
    return found;
}

// Each test gets a real notebook on disk and a window whose outside requests are recorded by the
// fakes. Publications are delivered by calling receive_sync directly, so each step can be checked
// on its own.
class HooksTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    fs::path root;
    fs::path other;
    fs::path settings;
    HeldJobs background;

    // Opens the notebook with one binding of the given role and shows the given note. The queues
    // are emptied last, so a test sees only the requests its own actions cause.
    std::unique_ptr<Workspace> window_on(const char* path, std::string role = "editor")
    {
        // Set before main_window, which builds the window from the fakes. Tests that need another
        // role later change w->sync_config instead.
        fakes->sync_config = SyncConfig { { Binding { root, "user-1", "remote-1", std::move(role) } } };
        auto w = main_window(fakes, root);
        navigation::navigate(*w, document(path));
        w->wiring().ports.run_in_background = background.port();
        background->clear();
        fakes->queued_syncs.clear();
        fakes->queued_sync_settings.clear();
        return w;
    }
    void publish(std::optional<SyncConfig> config, std::optional<fs::path> changed, fs::path folder = {})
    {
        // An empty folder stands for this fixture's settings folder, the one receive_sync accepts.
        SyncFinished::instance().publish(folder.empty() ? settings : folder, std::move(config), std::move(changed));
    }

private slots:
    // Qt Test calls init before each test function, so files and recorded requests do not carry
    // over.
    void init()
    {
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        fakes->preferences_path = scratch->preferences();
        settings = scratch->preferences().parent_path();
        // Created up front because forgetting a notebook writes sync.json into this folder.
        fs::create_directories(settings);
        root = scratch->notebook("Notes", {
            { "Plan.md", "# Plan\nfirst\n" },
            { "Other.md", "# Other\n" },
            { "Tasks.md", "- [ ] Call the bank\n" },
            { "Board.canvas", "" },
        });
        other = scratch->notebook("Side", { { "Side.md", "# Side\n" } });
        background = HeldJobs();
    }

    // ----- Who asks for a run.

    void saves_queue_only_bound_notebooks_with_the_configuration_folder()
    {
        auto w = window_on("Plan.md");
        w->pages.markdown->set_text("# Plan\nchanged\n");
        QVERIFY(save(*w));
        QCOMPARE(fakes->queued_syncs, std::vector<fs::path> { root });
        QCOMPARE(fakes->queued_sync_settings, std::vector<fs::path> { settings });

        fakes->queued_syncs.clear();
        // The same kind of save with no bindings must queue nothing, which shows that the binding
        // decides and not the save.
        w->sync_config = SyncConfig {};
        w->pages.markdown->set_text("# Plan\nagain\n");
        QVERIFY(save(*w));
        QVERIFY(fakes->queued_syncs.empty());
    }

    void single_files_and_single_note_windows_queue_less()
    {
        fakes->sync_config = SyncConfig { { Binding { root, "user-1", "remote-1", "editor" },
            Binding { other, "user-1", "remote-2", "editor" } } };
        auto single = main_window(fakes, root / "Plan.md");
        QVERIFY(single->session && single->session->single_document());
        // With the sidebar list empty, only the session could still ask for a run. Its root is
        // bound, so the empty queue comes from the window holding a single document.
        single->desktop_state.notebooks.clear();
        fakes->queued_syncs.clear();
        sync_open_notebooks(*single);
        QVERIFY(fakes->queued_syncs.empty());

        auto w = main_window(fakes, root);
        w->desktop_state.notebooks.push_back(NotebookState { other, {}, std::nullopt, Section::Tasks });
        // Both notebooks are bound and the second is in the sidebar, but a note window asks only
        // for the one it has open and starts no profile run.
        w->note_window = true;
        fakes->queued_syncs.clear();
        // Read after the window was built, since only the difference caused by the call below
        // matters.
        const int profiles = fakes->profile_syncs;
        sync_open_notebooks(*w);
        QCOMPARE(fakes->queued_syncs, std::vector<fs::path> { root });
        QCOMPARE(fakes->profile_syncs, profiles);
    }

    void the_open_notebook_listed_in_the_sidebar_costs_one_run()
    {
        ManualClock clock;
        // Jobs are collected here instead of being run, and time moves only through the manual
        // clock, so the number of runs is exact.
        auto jobs = std::make_shared<std::vector<sync::BackgroundJob>>();
        auto runs = std::make_shared<int>(0);
        sync::SyncPorts ports = sync::default_sync_ports();
        ports.clock = &clock;
        ports.run_in_background = [jobs](sync::BackgroundJob job) { jobs->push_back(std::move(job)); };
        set_sync_ports(std::move(ports));
        fakes->sync_config = SyncConfig { { Binding { root, "user-1", "remote-1", "editor" } } };
        auto w = main_window(fakes, root);
        // The fixture's port only records requests; this one passes them to the real queue, where
        // duplicates are merged.
        w->wiring().ports.queue_sync = [](const fs::path& folder, const fs::path& notebook) {
            sync::queue_sync(folder, notebook);
        };
        // The root is now both the open session and a sidebar entry, so it can be requested twice.
        // The queue must still hold one job.
        w->desktop_state.notebooks = { NotebookState { root, {}, std::nullopt, Section::Tasks } };
        sync_open_notebooks(*w);
        QCOMPARE(sync::AutoSync::instance().jobs.size(), std::size_t(1));
        clock.advance(std::chrono::seconds(1));
        QCOMPARE(jobs->size(), std::size_t(1));
        // Nobody is signed in here: the run finds nothing to do and ends.
        auto job = std::move(jobs->front());
        // Emptied before the job runs, so that anything it or the later clock step adds is seen by
        // the check below.
        jobs->clear();
        // A job returns a second step, which may be empty; it has to be called for the run to
        // finish.
        if (auto answer = job())
            answer();
        ++*runs;
        // Well past the one-second delay: a duplicate request left over from before would have
        // started a second run by now.
        clock.advance(std::chrono::seconds(5));
        QVERIFY(jobs->empty());
        QCOMPARE(*runs, 1);
        QVERIFY(sync::AutoSync::instance().jobs.empty());
        // The ports are shared by the whole process, and these refer to a clock that is local to
        // this test.
        set_sync_ports(sync::default_sync_ports());
    }

    // ----- Publications.

    void another_configuration_folder_is_ignored_whole()
    {
        auto w = window_on("Plan.md");
        const SyncConfig before = w->sync_config;
        Scratch::write(root / "New.md", "# New\n");
        QSignalSpy redraws(w.get(), &Workspace::changed);
        // The publication carries empty bindings and the open root, so adopting either would show:
        // the first in sync_config, the second through New.md.
        publish(SyncConfig {}, root, scratch->root() / "elsewhere");
        sync::receive_sync(*w);
        QCOMPARE(w->sync_config, before);
        QVERIFY(!has_entry(*w, "New.md"));
        // The early return also skips the final notify(), so not even a redraw happens.
        QCOMPARE(redraws.count(), 0);
    }

    void bindings_without_a_root_are_adopted_and_nothing_refreshed()
    {
        auto w = window_on("Plan.md");
        Scratch::write(root / "New.md", "# New\n");
        const SyncConfig published { { Binding { root, "user-1", "remote-1", "viewer" } } };
        publish(published, std::nullopt);
        sync::receive_sync(*w);
        QCOMPARE(w->sync_config, published);
        QVERIFY(!has_entry(*w, "New.md"));
        // The viewer role is adopted but not yet followed: write access changes only in
        // refresh_after_sync, and no root was published.
        QVERIFY(w->session->writable());
    }

    void a_root_shown_in_the_sidebar_only_is_refreshed_at_once()
    {
        auto w = window_on("Plan.md");
        w->desktop_state.notebooks.push_back(NotebookState { other, {}, std::nullopt, Section::Tasks });
        // Cleared first, so a value found later can only come from the refresh's sidebar step.
        w->sidebar.reload.reset();
        publish(std::nullopt, other);
        sync::receive_sync(*w);
        QVERIFY(bool(w->sidebar.reload));

        // A root the window does not show at all: nothing.
        w->sidebar.reload.reset();
        // This root is neither open, selected nor in the sidebar, so receive_sync redraws without
        // refreshing.
        publish(std::nullopt, scratch->root() / "Unknown");
        sync::receive_sync(*w);
        QVERIFY(!w->sidebar.reload);
    }

    void the_open_notebook_during_the_windows_own_run_only_adopts_bindings()
    {
        auto w = window_on("Plan.md");
        // While the window's own run is going, the new bindings are adopted but the refresh of the
        // open notebook does not happen.
        w->sync_running = true;
        Scratch::write(root / "New.md", "# New\n");
        const SyncConfig published { { Binding { root, "user-1", "remote-1", "owner" } } };
        publish(published, root);
        sync::receive_sync(*w);
        QCOMPARE(w->sync_config, published);
        QVERIFY(!has_entry(*w, "New.md"));

        w->sync_running = false;
        // Nothing is published again: SyncFinished keeps its last result, and receiving it a
        // second time now reloads the notebook.
        sync::receive_sync(*w);
        QVERIFY(has_entry(*w, "New.md"));
    }

    // ----- The refresh.

    void a_viewer_role_keeps_unsaved_text_in_a_recovery_copy()
    {
        auto w = window_on("Plan.md");
        w->pages.markdown->set_text("# Plan\nunsaved\n");
        // Changed directly in the window's bindings, so the session stays writable until the
        // refresh follows the new role.
        w->sync_config.bindings[0].role = "viewer";
        QVERIFY(w->session->writable());
        sync::refresh_after_sync(*w, root);
        QVERIFY(!w->error);
        QVERIFY(!w->session->writable());
        QCOMPARE(w->session->editor()->text, std::string("# Plan\nunsaved\n"));
        // Exactly one recovery copy holds the unsaved text, while the editor keeps it and Plan.md
        // still has the saved version.
        QCOMPARE(copies_of(root, "# Plan\nunsaved\n"), 1);
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\nfirst\n"));

        // Back to an editing role: writable again.
        w->sync_config.bindings[0].role = "editor";
        sync::refresh_after_sync(*w, root);
        QVERIFY(w->session->writable());
    }

    void a_recovery_copy_that_cannot_be_written_stops_the_refresh()
    {
        auto w = window_on("Plan.md");
        w->desktop_state.notebooks.push_back(NotebookState { other, {}, std::nullopt, Section::Tasks });
        w->pages.markdown->set_text("# Plan\nunsaved\n");
        w->sync_config.bindings[0].role = "viewer";
        w->sidebar.reload.reset();
        Scratch::write(root / "New.md", "# New\n");
        {
            // The creation of files fails with "no space left" only inside this block, which
            // covers the recovery copy and nothing of the setup.
            tavrik_platform::ScopedFault fault(tavrik_platform::FaultPoint::Create, ENOSPC);
            sync::refresh_after_sync(*w, root);
        }
        QVERIFY(w->error);
        // follow_role returned before removing write access, and the rest of the refresh was
        // skipped: no reload, no sidebar update.
        QVERIFY(w->session->writable());
        QVERIFY(!has_entry(*w, "New.md"));
        QVERIFY(!w->sidebar.reload);
    }

    void an_unsaved_note_is_not_reloaded_but_tasks_and_sidebar_are()
    {
        auto w = window_on("Plan.md");
        w->pages.markdown->set_text("# Plan\nmine\n");
        // The disk and the editor now disagree. A reload would have to replace one text by the
        // other, so the dirty note must block it.
        Scratch::write(root / "Plan.md", "# Plan\ntheirs\n");
        Scratch::write(root / "Tasks.md", "- [ ] Call the bank\n- [ ] Pay rent\n");
        fs::remove(root / "Other.md");
        // Tabs are pruned only in reload_notebook, which is skipped here, so the list must stay
        // equal to this copy even though Other.md is gone from disk.
        const auto tabs = w->tab_strip.tabs;
        w->desktop_state.notebooks.push_back(NotebookState { other, {}, std::nullopt, Section::Tasks });
        w->sidebar.reload.reset();
        sync::refresh_after_sync(*w, root);
        QCOMPARE(w->session->editor()->text, std::string("# Plan\nmine\n"));
        QCOMPARE(w->tab_strip.tabs, tabs);
        QVERIFY(bool(w->sidebar.reload));
        // The second task was found although the session was not refreshed: listing the tasks is a
        // separate step that runs for a dirty note too.
        QCOMPARE(w->tasks.size(), std::size_t(2));
    }

    void a_note_deleted_by_the_run_is_dropped_with_its_tab()
    {
        auto w = window_on("Other.md");
        // Opened second, so the note that is about to be deleted is the current one while Other.md
        // stays open in its own tab.
        navigation::navigate(*w, document("Plan.md"));
        QVERIFY(std::any_of(w->tab_strip.tabs.begin(), w->tab_strip.tabs.end(), [](const Tab& tab) { return tab.path() && *tab.path() == rel("Plan.md"); }));
        fs::remove(root / "Plan.md");
        Scratch::write(root / "Other.md", "# Other\nfrom elsewhere\n");
        sync::refresh_after_sync(*w, root);
        QVERIFY(!w->error);
        // Either outcome is accepted, no editor or another note, as long as the deleted one is not
        // left open.
        QVERIFY(!w->session->editor() || w->session->editor()->document.path() != rel("Plan.md"));
        QVERIFY(std::none_of(w->tab_strip.tabs.begin(), w->tab_strip.tabs.end(), [](const Tab& tab) { return tab.path() && *tab.path() == rel("Plan.md"); }));
        QVERIFY(std::any_of(w->tab_strip.tabs.begin(), w->tab_strip.tabs.end(), [](const Tab& tab) { return tab.path() && *tab.path() == rel("Other.md"); }));
        QVERIFY(!has_entry(*w, "Plan.md"));
    }

    void a_clean_note_changed_by_the_run_shows_the_new_text()
    {
        auto w = window_on("Plan.md");
        Scratch::write(root / "Plan.md", "# Plan\nfrom elsewhere\n");
        sync::refresh_after_sync(*w, root);
        QCOMPARE(w->session->editor()->text, std::string("# Plan\nfrom elsewhere\n"));
        // The session and the visible page hold separate texts. The session gets the new one from
        // refresh(), the page only from load_current_note.
        QCOMPARE(w->pages.markdown->text().toStdString(), std::string("# Plan\nfrom elsewhere\n"));
    }

    // Qt Test feeds these rows to the function of the same name without _data. An empty "shown"
    // means that the selection must be gone.
    void the_selected_task_follows_the_run_data()
    {
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("dirty");
        QTest::addColumn<QString>("shown");
        QTest::newRow("changed") << "- [ ] Call the bank today\n" << false << "Call the bank today";
        QTest::newRow("deleted") << "" << false << "";
        // An edited inspector keeps the old task with its old title, even though the list already
        // holds the changed one.
        QTest::newRow("changed, inspector edited") << "- [ ] Call the bank today\n" << true << "Call the bank";
    }
    void the_selected_task_follows_the_run()
    {
        QFETCH(QString, after);
        QFETCH(bool, dirty);
        QFETCH(QString, shown);
        auto w = window_on("Other.md");
        QCOMPARE(w->tasks.size(), std::size_t(1));
        // The row's change is written only after this, so the selection holds the old task when
        // the refresh compares it.
        select_task(*w, w->tasks.at(0));
        if (dirty)
            w->inspector.description_input->set_text("my notes");
        Scratch::write(root / "Tasks.md", after.toStdString());
        sync::refresh_after_sync(*w, root);
        if (shown.isEmpty()) {
            QVERIFY(!w->inspector.selected_task);
        } else {
            QVERIFY(w->inspector.selected_task);
            QCOMPARE(QString::fromStdString(w->inspector.selected_task->title), shown);
        }
    }

    void an_unsaved_canvas_is_saved_before_the_reload()
    {
        Scratch::write(root / "Board.canvas", board_text({ { "a", 0 }, { "b", 300 } }));
        auto w = window_on("Board.canvas");
        // The window adds card c while the disk still has the first version. The run's change
        // below then moves b from 300 to 500 on disk, so both sides differ from the common start.
        set_canvas_text(*w, board_text({ { "a", 0 }, { "b", 300 }, { "c", 600 } }));
        // The run moved a card.
        Scratch::write(root / "Board.canvas", board_text({ { "a", 0 }, { "b", 500 } }));
        Scratch::write(root / "New.md", "# New\n");
        sync::refresh_after_sync(*w, root);
        auto saved = tavrik_core::canvas::Board::decode(Scratch::read(root / "Board.canvas")).expect("a board");
        // The merge keeps both changes: three cards because of the window's c, and b at 500
        // because of the run.
        QCOMPARE(saved.nodes.size(), std::size_t(3));
        QCOMPARE(saved.nodes[1].x, 500.0f);
        QVERIFY(!w->session->editor()->dirty());
        // The save left the canvas clean, which let the reload go ahead and pick up New.md.
        QVERIFY(has_entry(*w, "New.md"));
        QCOMPARE(fakes->conflicts_opened, 0);
    }

    void a_search_on_screen_runs_again()
    {
        auto w = window_on("Plan.md");
        w->tab_strip.section = Section::Search;
        // Cleared so that a task found after the refresh proves that the search was started again.
        w->search.task.reset();
        sync::refresh_after_sync(*w, root);
        QVERIFY(bool(w->search.task));
    }

    // ----- Forgetting a trashed notebook.

    void forgetting_rewrites_sync_json_only_for_a_bound_root()
    {
        auto w = window_on("Plan.md");
        w->sync_config.bindings.push_back(Binding { other, "user-1", "remote-2", "editor" });
        // A second binding of the same root for another user. Both must go, leaving only the one
        // of the other notebook.
        w->sync_config.bindings.push_back(Binding { root, "user-2", "remote-3", "viewer" });
        sync::forget_notebook_sync(*w, root);
        const SyncConfig left { { Binding { other, "user-1", "remote-2", "editor" } } };
        QCOMPARE(w->sync_config, left);
        QCOMPARE(SyncConfig::load(settings / "sync.json").value(), left);

        // With the file deleted, an unneeded write would create it again; an unbound root must
        // return before saving.
        fs::remove(settings / "sync.json");
        sync::forget_notebook_sync(*w, scratch->root() / "Unbound");
        QVERIFY(!fs::exists(settings / "sync.json"));
        QVERIFY(!w->error);
    }

    void a_failed_write_while_forgetting_is_told()
    {
        auto w = window_on("Plan.md");
        {
            tavrik_platform::ScopedFault fault(tavrik_platform::FaultPoint::Create, ENOSPC);
            sync::forget_notebook_sync(*w, root);
        }
        // The bindings are gone from memory although the file could not be written.
        QVERIFY(w->sync_config.bindings.empty());
        const std::string sentence(tavrik_desktop::locale::tr(
            "Przeniesiono zeszyt do Kosza, ale nie udało się zapisać konfiguracji synchronizacji."));
        QVERIFY(w->error);
        // The length check requires something after the sentence and its space, namely the message
        // of the save error.
        QVERIFY2(w->error->starts_with(sentence + " ") && w->error->size() > sentence.size() + 1, w->error->c_str());
    }
};

// A window and the loopback server: a save reaches another replica, and
// that replica's change reaches the window at its next activation.
class EndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void a_save_travels_out_and_a_change_elsewhere_comes_back()
    {
        Scratch scratch;
        auto server = tavrik_sync::testing::Server::start();
        const std::string email = "ada@example.test";
        ManualClock clock;
        auto jobs = std::make_shared<std::vector<sync::BackgroundJob>>();
        const fs::path settings = scratch.preferences().parent_path();
        const fs::path data = scratch.root() / "data";
        sync::SyncPorts ports = sync::default_sync_ports();
        ports.default_server = server->url();
        ports.settings_folder = [settings] { return std::optional(settings); };
        ports.data_folder = [data] { return std::optional(data); };
        // The sign-in is protected with a key file inside the scratch folder, so the test leaves
        // the user's own data alone.
        ports.protection = std::make_shared<sync::account::TokenProtection>(nullptr,
            sync::account::key_file_store(data / "Tavrik Desktop" / "private" / "sync-session.key"));
        ports.clock = &clock;
        ports.run_in_background = [jobs](sync::BackgroundJob job) { jobs->push_back(std::move(job)); };
        set_sync_ports(std::move(ports));
        // Runs jobs until none are left, including those added meanwhile, and returns how many
        // ran. Each job is taken out of the list before it is called, because running it may
        // append to the same vector.
        auto run_jobs = [jobs] {
            int count = 0;
            while (!jobs->empty()) {
                auto job = std::move(jobs->front());
                jobs->erase(jobs->begin());
                ++count;
                if (auto answer = job())
                    answer();
            }
            return count;
        };

        const tavrik_sync::api::Account account { server->url(), server->session_for(email), server->user_id(email),
            email, server->add_device(email, "Tavrik (linux) window") };
        QVERIFY(sync::account::save_account(account).has_value());
        const std::string remote = server->add_notebook(email, "Notes");
        const fs::path root = scratch.notebook("Notes", { { "Plan.md", "# Plan\nfirst\n" } });
        const SyncConfig config { { Binding { root, account.user_id, remote, "owner" } } };
        fs::create_directories(settings);
        // The bindings are stored on disk as well as given to the window, since the background run
        // is handed only the settings folder and the notebook.
        QVERIFY(config.save(settings / "sync.json").has_value());

        auto fakes = std::make_shared<Fakes>();
        fakes->preferences_path = scratch.preferences();
        fakes->sync_config = config;
        auto w = main_window(fakes, root);
        navigation::navigate(*w, document("Plan.md"));
        w->wiring().ports.queue_sync = [](const fs::path& folder, const fs::path& notebook) {
            sync::queue_sync(folder, notebook);
        };
        Workspace* raw = w.get();
        // The window is the context object, so Qt drops the connection when it is destroyed and
        // the captured pointer is not used afterwards.
        QObject::connect(&SyncFinished::instance(), &SyncFinished::changed, raw, [raw] { sync::receive_sync(*raw); });

        w->pages.markdown->set_text("# Plan\nwritten in the window\n");
        QVERIFY(save(*w));
        // The delay is exactly one second: nothing is due at 999 ms, and one more millisecond
        // releases a single job.
        clock.advance(std::chrono::milliseconds(999));
        QCOMPARE(run_jobs(), 0);
        clock.advance(std::chrono::milliseconds(1));
        QCOMPARE(run_jobs(), 1);
        QVERIFY2(!sync::AutoSync::instance().errors.count(root),
            sync::AutoSync::instance().errors.count(root) ? sync::AutoSync::instance().errors.at(root).c_str() : "");

        const fs::path elsewhere = scratch.root() / "Elsewhere";
        fs::create_directories(elsewhere);
        // A second folder bound to the same remote notebook plays the other device. It is
        // synchronised directly, without the queue or the window.
        const Binding there { elsewhere, account.user_id, remote, "owner" };
        auto received = sync::synchronize(settings, account, there);
        QVERIFY(std::holds_alternative<tavrik_sync::replica::SyncReport>(received.result));
        QCOMPARE(Scratch::read(elsewhere / "Plan.md"), std::string("# Plan\nwritten in the window\n"));
        Scratch::write(elsewhere / "Plan.md", "# Plan\nwritten elsewhere\n");
        // The first run fetched the window's text; this one sends the change made in the second
        // folder.
        auto sent = sync::synchronize(settings, account, there);
        QVERIFY(std::holds_alternative<tavrik_sync::replica::SyncReport>(sent.result));

        // Attached only now, so the publication of the first run is not counted.
        QSignalSpy published(&SyncFinished::instance(), &SyncFinished::changed);
        // Activating the window queues its bound notebook, and the same one-second delay applies
        // as after a save.
        w->window_activated();
        clock.advance(std::chrono::seconds(1));
        QCOMPARE(run_jobs(), 1);
        QCOMPARE(published.count(), 1);
        QCOMPARE(SyncFinished::instance().root, std::optional<fs::path>(root));
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\nwritten elsewhere\n"));
        // The last part of the way back: the run wrote the file, its publication reached
        // receive_sync, and the refresh took the text into the session and then the page.
        QCOMPARE(w->session->editor()->text, std::string("# Plan\nwritten elsewhere\n"));
        QCOMPARE(w->pages.markdown->text().toStdString(), std::string("# Plan\nwritten elsewhere\n"));

        // The queue is shared by the process; jobs still waiting on this test's clock must not
        // outlive it.
        sync::AutoSync::instance().jobs.clear();
        set_sync_ports(sync::default_sync_ports());
    }

    void presence_needs_the_signed_in_user()
    {
        Scratch scratch;
        const fs::path data = scratch.root() / "data";
        sync::SyncPorts ports = sync::default_sync_ports();
        ports.default_server = "https://sync.example.test";
        ports.data_folder = [data] { return std::optional(data); };
        ports.protection = std::make_shared<sync::account::TokenProtection>(nullptr,
            sync::account::key_file_store(data / "key"));
        set_sync_ports(std::move(ports));
        // No account has been saved yet, so there is nothing to connect with.
        QVERIFY(!sync::connect_presence("user-1"));
        QVERIFY(sync::account::save_account(
            tavrik_sync::api::Account { "https://sync.example.test", "t", "user-1", "a@example.test", "d" })
                    .has_value());
        // Somebody is signed in, but not the user asked for. Only the matching id below gives a
        // client.
        QVERIFY(!sync::connect_presence("user-2"));
        QVERIFY(sync::connect_presence("user-1"));
        set_sync_ports(sync::default_sync_ports());
    }
};

Registration<HooksTest> hooks_test_registration;
Registration<EndToEndTest> end_to_end_registration;

} // namespace

#include "hooks_test.moc"
