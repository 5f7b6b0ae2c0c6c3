// The sidebar's model on real notebooks: which notebooks and trees it
// shows, the background reload, icons, folding, pins, and the actions on
// entries of any listed notebook, here or in a new window.
#include "background.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/pins/pins.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/notebook_io.h"

#include <QtTest/QTest>

#include <future>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
namespace fs = std::filesystem;

namespace {

// The line that marks a document as a task list. It ends with a newline so that the text a test
// appends starts on a line of its own.
const std::string MARKER = "<!-- tavrik:task-list {\"v\":1} -->\n";

// Flattens a tree into its paths in the snapshot's own order, which the expected lists below
// depend on. A null tree gives an empty list, so a missing tree shows up as a failed comparison
// instead of a crash.
std::vector<std::string> listing(const tavrik_notebook::Snapshot* tree)
{
    std::vector<std::string> paths;
    if (tree)
        for (const auto& entry : tree->entries)
            paths.push_back(entry.path.as_path().string());
    return paths;
}

// Copies the paths out of the references that sidebar_roots hands back, so that the result can be
// compared as a whole and does not depend on the workspace's own list staying put.
std::vector<fs::path> roots_of(const Workspace& w)
{
    std::vector<fs::path> roots;
    for (const auto& root : sidebar_roots(w))
        roots.push_back(root.get());
    return roots;
}

// Whether another thread finds the notebook I/O lock taken.
bool io_lock_held()
{
    // The probe needs a thread of its own: the caller may be the one holding the lock, and trying
    // a standard non-recursive mutex again from its owner is undefined. The async policy forces a
    // real thread, and get() waits for its answer.
    return std::async(std::launch::async, [] {
        auto& mutex = tavrik_desktop::workspace::sync::NOTEBOOK_IO().mutex;
        if (!mutex.try_lock())
            return true;
        // A successful try takes the lock, so it has to be given back before the thread ends, or
        // the probe itself would block the next user.
        mutex.unlock();
        return false;
    }).get();
}

// QTest calls init() before and cleanup() after each test function and each of its data rows, so
// every case starts with fresh folders, fakes and no window. A test sets the fakes first, opens
// its window, and then decides when background jobs run and when their answers arrive.
class SidebarTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    // Shared with the port lambdas of the window, so a test can still change answers or read
    // records here after the window is open.
    std::shared_ptr<Fakes> fakes;
    std::shared_ptr<Background> background;
    std::unique_ptr<Workspace> w;
    // The canonical roots of the two recorded notebooks, used directly as keys of the sidebar's
    // maps.
    fs::path a;
    fs::path b;

    // A main window on `path`, its construction's reload done.
    void open_window(const fs::path& path, bool no_state_files = false)
    {
        // Creating the window queues a reload but does not run it. Tests that look at the state
        // before that reload call background_window themselves.
        w = background_window(fakes, background, path, no_state_files);
        background->run_jobs();
    }
    void record(std::vector<fs::path> roots)
    {
        // Replaces the whole recorded state, so a test that wants A or B listed has to name them
        // again. Call it before opening the window, because the load port gives the workspace a
        // copy of this state.
        DesktopState state;
        for (auto& root : roots)
            state.notebooks.push_back(NotebookState { std::move(root), {}, std::nullopt });
        fakes->desktop_state = std::move(state);
    }
    // Makes the open inspector hold an unsaved task edit.
    void dirty_inspector()
    {
        // A failing QVERIFY in a helper returns from the helper only; the calling test goes on.
        // The tasks are already there because the fake listing port runs its job in place.
        QVERIFY(!w->tasks.empty());
        select_task(*w, TaskReference(w->tasks.front()));
        w->inspector.title_input->set_text("Renamed");
    }

private slots:
    void init()
    {
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        background = std::make_shared<Background>();
        Scratch::write(scratch->preferences(), "{}");
        fakes->preferences_path = scratch->preferences();
        // Five documents and the folders Folder and Folder/Sub make seven tree entries, the number
        // that the tests of A's background tree expect.
        a = scratch->notebook("A",
            { { "a.md", "# A\n\n- [ ] Buy milk\n" }, { "b.md", "# B\n" }, { "Folder/Sub/deep.md", "" },
                { "list.md", MARKER + "- [ ] one\n" }, { "plain.md", "# Plain\n" } });
        // Six files and one folder, again seven entries. TASKS.md and tasks.md lie side by side,
        // so these tests need a file system that tells case apart; elsewhere the two would be one
        // file and the counts would not match.
        b = scratch->notebook("B",
            { { "c.md", "# C\n" }, { "TASKS.md", "" }, { "tasks.md", "" }, { "Tasks.canvas", "{}" },
                { "Folder/d.md", "" }, { "marked.md", MARKER } });
        record({ a, b });
    }
    void cleanup()
    {
        // The window goes first, while the notebooks it works on still exist; resetting the
        // scratch folder removes them from disk.
        w.reset();
        scratch.reset();
    }

    // ----- Listed notebooks and their trees.

    void the_open_notebook_is_listed_last_data()
    {
        QTest::addColumn<QString>("open");
        QTest::addColumn<bool>("listed");
        QTest::newRow("recorded notebook") << "A" << false;
        QTest::newRow("unrecorded notebook") << "C" << true;
        // Opening a document lists the notebook around it: the root expected for C/x.md is C, not
        // the file.
        QTest::newRow("single document") << "C/x.md" << true;
    }
    void the_open_notebook_is_listed_last()
    {
        QFETCH(QString, open);
        QFETCH(bool, listed);
        // C exists on disk in every row but is never recorded, so it may appear only when it is
        // the open one. With A open the list stays A, B; with C open it becomes A, B, C.
        const auto c = scratch->notebook("C", { { "x.md", "# X\n" } });
        open_window(scratch->root() / open.toStdString());
        std::vector<fs::path> expected { a, b };
        if (listed)
            expected.push_back(c);
        QCOMPARE(roots_of(*w), expected);
        // Borrowed: the list points at the workspace's own paths.
        QCOMPARE(&sidebar_roots(*w).front().get(), &w->desktop_state.notebooks.front().root);
    }

    void the_open_whole_notebook_shows_the_sessions_tree()
    {
        open_window(a);
        // Plants an empty tree for the open notebook in the background map. The pointer comparison
        // that follows would fail if the sidebar took this one instead of the session's.
        w->sidebar.snapshots[a] = std::make_shared<const tavrik_notebook::Snapshot>(tavrik_notebook::Snapshot { a, {} });
        QCOMPARE(sidebar_snapshot(*w, a), &w->session->snapshot());
        // Entries come in byte order, where capitals sort before small letters: TASKS.md, then
        // Tasks.canvas, and tasks.md at the very end.
        QCOMPARE(listing(sidebar_snapshot(*w, b)), (std::vector<std::string> { "Folder", "Folder/d.md", "TASKS.md",
                                                       "Tasks.canvas", "c.md", "marked.md", "tasks.md" }));
        // A root that is neither open nor loaded has no tree at all, which is a null pointer and
        // not an empty snapshot.
        QVERIFY(!sidebar_snapshot(*w, scratch->root() / "elsewhere"));
    }

    void a_single_document_shows_its_notebooks_background_tree()
    {
        // Opened without open_window, so that the reload is still waiting in the queue and the
        // state before it can be seen.
        w = background_window(fakes, background, a / "b.md");
        QVERIFY(w->session->single_document());
        // Before any reload: the session's own tree of one document.
        QCOMPARE(listing(sidebar_snapshot(*w, a)), std::vector<std::string> { "b.md" });
        // Its notebook is scanned like the others.
        background->run_jobs();
        QVERIFY(w->sidebar.snapshots.count(a));
        QCOMPARE(sidebar_snapshot(*w, a), w->sidebar.snapshots[a].get());
        QCOMPARE(listing(sidebar_snapshot(*w, a)).size(), std::size_t(7));
        // Without a tree of its own notebook, the session's tree again.
        w->sidebar.snapshots.erase(a);
        QCOMPARE(listing(sidebar_snapshot(*w, a)), std::vector<std::string> { "b.md" });
    }

    // ----- The background reload.

    void a_reload_loads_the_other_notebooks()
    {
        // The job stays queued here too, which lets the test see the pending reload before its
        // answer lands.
        w = background_window(fakes, background, a);
        // The Trash was asked for once, with both roots already listed, before any background job
        // had run.
        QCOMPARE(background->trash_refreshes, (std::vector<std::vector<fs::path>> { { a, b } }));
        QCOMPARE(background->jobs.size(), std::size_t(1));
        QVERIFY(w->sidebar.reload);
        int changes = 0;
        connect(w.get(), &Workspace::changed, this, [&] { ++changes; });
        background->run_jobs();
        QVERIFY(!w->sidebar.reload);
        QVERIFY(changes > 0);
        // The open whole notebook is not scanned: its tree is the session's.
        QVERIFY(!w->sidebar.snapshots.count(a));
        QCOMPARE(listing(w->sidebar.snapshots[b].get()).size(), std::size_t(7));
        // The two empty files are here by name alone and marked.md by its marker. Tasks.canvas is
        // left out in spite of its name, because a canvas is not a task list.
        QCOMPARE(w->sidebar.task_list_documents[b],
            (std::set<NotebookPath> { rel("TASKS.md"), rel("marked.md"), rel("tasks.md") }));
    }

    void only_the_latest_reload_lands_data()
    {
        QTest::addColumn<bool>("late_first");
        QTest::newRow("the first answer arrives last") << true;
        QTest::newRow("the first answer arrives first") << false;
    }
    // Both scans run at once, but their answers are held back and delivered in either order. The
    // first saw seven entries in B, the second eight, so the final count tells which answer was
    // kept.
    void only_the_latest_reload_lands()
    {
        QFETCH(bool, late_first);
        open_window(a);
        refresh_sidebar_notebooks(*w);
        // take_job runs the scan here, before e.md is written, and returns only the step that
        // would store its result.
        auto first = background->take_job();
        Scratch::write(b / "e.md", "");
        refresh_sidebar_notebooks(*w);
        auto second = background->take_job();
        if (!late_first)
            first();
        // After this the sidebar holds the newer tree. If the older answer is still to come, it
        // must change nothing, or the count would fall from eight back to seven.
        second();
        if (late_first)
            first();
        QVERIFY(!w->sidebar.reload);
        QCOMPARE(listing(w->sidebar.snapshots[b].get()).back(), std::string("tasks.md"));
        QVERIFY(w->sidebar.snapshots[b]->entries.size() == 8);
    }

    void nothing_to_scan_cancels_the_reload_and_keeps_both_maps()
    {
        open_window(a);
        // Holds the tree by shared pointer, so the comparison at the end proves that the very same
        // object is still in the map, not merely an equal one.
        const auto tree = w->sidebar.snapshots[b];
        const auto lists = w->sidebar.task_list_documents[b];
        refresh_sidebar_notebooks(*w);
        Scratch::write(b / "e.md", MARKER);
        // Removes B, the last recorded notebook. Only A is left, and an open whole notebook is not
        // scanned, so the next refresh has nothing to do except cancel the one before it.
        w->desktop_state.notebooks.pop_back();
        refresh_sidebar_notebooks(*w);
        QVERIFY(!w->sidebar.reload);
        // Runs the job of the cancelled reload. Its scan would find e.md as a new entry and a new
        // task list, so both comparisons below would fail if its answer were stored.
        background->run_jobs();
        QCOMPARE(w->sidebar.snapshots[b], tree);
        QCOMPARE(w->sidebar.task_list_documents[b], lists);
    }

    void a_notebook_that_cannot_be_read_stays_listed_without_a_tree()
    {
        // Never created on disk. It stands between A and B in the list, so B's tree also shows
        // that one failure does not end the loading of the notebooks after it.
        const auto missing = scratch->root() / "Missing";
        record({ a, missing, b });
        open_window(a);
        QCOMPARE(roots_of(*w), (std::vector<fs::path> { a, missing, b }));
        QVERIFY(!sidebar_snapshot(*w, missing));
        QVERIFY(!w->sidebar.task_list_documents.count(missing));
        QVERIFY(sidebar_snapshot(*w, b));
    }

    void a_failing_visit_keeps_the_task_lists_found_before_it()
    {
        // The visit reads 1.md, then fails on the bytes of 2.md and never reaches 3.md. The tree
        // still has three entries, but only 1.md is known as a task list, so the marked 3.md gets
        // the plain icon.
        const auto c = scratch->notebook("C", { { "1.md", MARKER }, { "2.md", "\xff\xfe not UTF-8" }, { "3.md", MARKER } });
        record({ a, c });
        open_window(a);
        QCOMPARE(w->sidebar.task_list_documents[c], std::set<NotebookPath> { rel("1.md") });
        QCOMPARE(listing(sidebar_snapshot(*w, c)).size(), std::size_t(3));
        QCOMPARE(document_icon(*w, c, rel("1.md")), std::string_view("list-checks"));
        QCOMPARE(document_icon(*w, c, rel("3.md")), std::string_view("file"));
    }

    void opening_a_notebook_holds_the_io_lock_and_migrates_it()
    {
        // A path ending in a slash makes an empty folder. This notebook has the older folder name
        // and the older marker, and opening it must turn both into the current ones.
        const auto old = scratch->notebook("Old", { { ".bexand/tasks/", "" }, { "n.md", "<!-- bexand:document {\"v\":1} -->\n# N\n" } });
        record({ a, old });
        std::vector<bool> held;
        WindowWiring wiring;
        wiring.ports = background_ports(fakes, background);
        // Stands in for the normal opener: it notes whether the lock is held at the moment of the
        // call, then opens the notebook for real.
        wiring.notebook_opener = [&held](const fs::path& folder) {
            held.push_back(io_lock_held());
            return tavrik_notebook::Notebook::open(folder);
        };
        w = Workspace::create(WindowTarget { WindowTarget::Main { a, false } }, false, std::move(wiring));
        // Forgets what opening the window's own notebook recorded, so that the single entry
        // expected below belongs to the background job.
        held.clear();
        background->run_jobs();
        QCOMPARE(held, std::vector<bool> { true });
        QVERIFY(!io_lock_held());
        QVERIFY(fs::is_directory(old / ".tavrik" / "tasks"));
        QVERIFY(!fs::exists(old / ".bexand"));
        QCOMPARE(Scratch::read(old / "n.md"), std::string("<!-- tavrik:document {\"v\":1} -->\n# N\n"));
        QCOMPARE(listing(sidebar_snapshot(*w, old)), std::vector<std::string> { "n.md" });

        // So does a new window's notebook.
        open_note_in_new_window(*w, old, rel("n.md"));
        // The second entry is there without finish_update: the notebook is opened within the call,
        // and only the window itself waits for the end of the update.
        QCOMPARE(held, (std::vector<bool> { true, true }));
    }

    // ----- Icons and folding.

    void document_icons_data()
    {
        QTest::addColumn<QString>("notebook");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("icon");
        // The file type is decided before the name: Tasks.canvas would count as a task list if the
        // name were looked at first.
        QTest::newRow("a canvas, whatever its name") << "B" << "Tasks.canvas" << "table";
        QTest::newRow("TASKS.md") << "B" << "TASKS.md" << "list-checks";
        QTest::newRow("tasks.md") << "B" << "tasks.md" << "list-checks";
        QTest::newRow("a marked note of a listed notebook") << "B" << "marked.md" << "list-checks";
        QTest::newRow("a plain note") << "B" << "c.md" << "file";
        QTest::newRow("a marked note of the open notebook") << "A" << "list.md" << "list-checks";
        QTest::newRow("a note of a notebook never loaded") << "Z" << "x.md" << "file";
        // Nothing is known of Z, which is not on disk either, so the name alone decides. Together
        // with the rows for TASKS.md and tasks.md it shows that case does not matter.
        QTest::newRow("Tasks.md of a notebook never loaded") << "Z" << "Tasks.md" << "list-checks";
    }
    void document_icons()
    {
        QFETCH(QString, notebook);
        QFETCH(QString, path);
        QFETCH(QString, icon);
        open_window(a);
        const auto root = scratch->root() / notebook.toStdString();
        QCOMPARE(QString::fromUtf8(document_icon(*w, root, rel(path.toUtf8().constData())).data()), icon);
    }

    void the_open_document_follows_its_unsaved_marker()
    {
        open_window(a);
        navigation::navigate(*w, document("plain.md"));
        QCOMPARE(document_icon(*w, a, rel("plain.md")), std::string_view("file"));
        // Changes the text in the session without saving it. For the open document this text
        // decides the icon, whatever the last scan or the file says.
        w->session->update_editor_text(MARKER + "# Plain\n");
        QCOMPARE(document_icon(*w, a, rel("plain.md")), std::string_view("list-checks"));
        w->session->update_editor_text("# Plain\n");
        QCOMPARE(document_icon(*w, a, rel("plain.md")), std::string_view("file"));

        // A task list on disk whose marker was just removed in the editor.
        navigation::navigate(*w, document("list.md"));
        QCOMPARE(document_icon(*w, a, rel("list.md")), std::string_view("list-checks"));
        w->session->update_editor_text("- [ ] one\n");
        QCOMPARE(document_icon(*w, a, rel("list.md")), std::string_view("file"));
        // The file still has its marker, which proves that the icon changed because of the
        // editor's text and not because of a save.
        QCOMPARE(Scratch::read(a / "list.md"), MARKER + "- [ ] one\n");
    }

    void folding_a_folder_twice_unfolds_it()
    {
        open_window(a);
        toggle_folder(*w, a, rel("Folder"));
        QCOMPARE(w->sidebar.collapsed_folders[a], std::set<NotebookPath> { rel("Folder") });
        // B has a folder of the same name. Folding it between the two calls on A shows that the
        // folded sets are kept apart by notebook.
        toggle_folder(*w, b, rel("Folder"));
        toggle_folder(*w, a, rel("Folder"));
        QVERIFY(w->sidebar.collapsed_folders[a].empty());
        QCOMPARE(w->sidebar.collapsed_folders[b], std::set<NotebookPath> { rel("Folder") });
    }

    // ----- Pins.

    void pinning_needs_a_listed_document()
    {
        open_window(a);
        w->error = "earlier";
        // Three requests that must be ignored: a folder, a document that does not exist, and a
        // notebook that is not listed. None may touch the pins, the earlier message or the file on
        // disk.
        set_note_pinned(*w, a, rel("Folder"), true);
        set_note_pinned(*w, a, rel("missing.md"), true);
        set_note_pinned(*w, scratch->root() / "Z", rel("x.md"), true);
        QVERIFY(w->pins.pins.empty());
        QCOMPARE(w->error, std::optional<std::string>("earlier"));
        QVERIFY(!fs::exists(scratch->root() / "config" / "pinned-notes.json"));

        // A document of another listed notebook, and one of the open notebook.
        set_note_pinned(*w, b, rel("Folder/d.md"), true);
        set_note_pinned(*w, a, rel("b.md"), true);
        // A pin that was saved clears the message left from before, unlike the ignored requests
        // above.
        QVERIFY(!w->error);
        QVERIFY(tavrik_desktop::pins::contains(w->pins, b, rel("Folder/d.md")));
        auto stored = tavrik_desktop::pins::load(scratch->root() / "config" / "pinned-notes.json");
        QVERIFY(stored);
        QCOMPARE(*stored, w->pins);
    }

    void unpinning_a_document_that_is_gone_removes_its_pin()
    {
        const auto file = scratch->root() / "config" / "pinned-notes.json";
        tavrik_desktop::pins::PinnedNotes pins;
        // The pin is written before the window opens, because the window reads the file while it
        // is being created. The document itself never exists: pinning needs a listed document, but
        // removing a pin must work without one.
        QVERIFY(tavrik_desktop::pins::set(pins, file, a, rel("gone.md"), tavrik_desktop::pins::PinState::Pinned));
        open_window(a);
        QVERIFY(tavrik_desktop::pins::contains(w->pins, a, rel("gone.md")));
        set_note_pinned(*w, a, rel("gone.md"), false);
        QVERIFY(w->pins.pins.empty());
        QVERIFY(tavrik_desktop::pins::load(file)->pins.empty());
    }

    void a_pin_that_cannot_be_saved_says_so_in_polish()
    {
        open_window(a);
        tavrik_desktop::locale::set(true);
        // A folder at the path of the pins file makes the save fail. It is made after the window
        // has opened, so loading the pins is not affected.
        fs::create_directories(scratch->root() / "config" / "pinned-notes.json");
        set_note_pinned(*w, a, rel("b.md"), true);
        // The language is shared by the whole process. It is set back before the checks, since a
        // failing check leaves the function at once and would pass the setting on to later tests.
        tavrik_desktop::locale::set(false);
        QVERIFY(w->pins.pins.empty());
        QVERIFY(w->error);
        // The message has to be longer than the fixed sentence, meaning that a reason follows it.
        QVERIFY2(w->error->starts_with(std::string(PIN_SAVE_FAILED)) && w->error->size() > PIN_SAVE_FAILED.size(),
            w->error->c_str());
    }

    void pins_that_cannot_be_read_are_reported_only_on_an_empty_line()
    {
        const auto file = scratch->root() / "config" / "pinned-notes.json";
        tavrik_desktop::pins::PinnedNotes pins;
        QVERIFY(tavrik_desktop::pins::set(pins, file, a, rel("b.md"), tavrik_desktop::pins::PinState::Pinned));
        open_window(a);
        QCOMPARE(w->pins, pins);
        // Spoils the file only after the window has read it, so the pins in memory are good and
        // must survive both failed reloads.
        Scratch::write(file, "not json");

        // A message already on the line is kept and the read failure is not shown. The same reload
        // with an empty line, further down, does report it.
        w->error = "earlier";
        reload_pins(*w);
        QCOMPARE(w->error, std::optional<std::string>("earlier"));
        QCOMPARE(w->pins, pins);

        w->error.reset();
        reload_pins(*w);
        QVERIFY(w->error && w->error->starts_with("Nie można odczytać przypiętych dokumentów: "));
        QCOMPARE(w->pins, pins);

        // Without state files nothing is read.
        open_window(a, true);
        // The file still holds invalid text, so any read would leave a message. The pins are put
        // in by hand and must stay as they are.
        w->pins = pins;
        reload_pins(*w);
        QCOMPARE(w->pins, pins);
        QVERIFY(!w->error);
    }

    // ----- Entries of any listed notebook.

    void a_document_of_another_notebook_switches_first_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("sidebar");
        // The limit lies at 1000: a window 999 wide hides the sidebar after opening the document,
        // one of exactly 1000 keeps it.
        QTest::newRow("999 px hides the sidebar") << 999.0 << false;
        QTest::newRow("1000 px keeps it") << 1000.0 << true;
    }
    void a_document_of_another_notebook_switches_first()
    {
        QFETCH(double, width);
        QFETCH(bool, sidebar);
        fakes->viewport_width = width;
        open_window(a);
        w->sidebar.visible = true;
        open_sidebar_note(*w, b, rel("Folder/d.md"));
        QCOMPARE(w->session->notebook().root(), b);
        QCOMPARE(w->session->selection(), document("Folder/d.md"));
        QCOMPARE(w->sidebar.visible, sidebar);
    }

    void a_refused_switch_opens_nothing()
    {
        open_window(a);
        // The unsaved task edit blocks leaving the notebook. The whole action then stops: same
        // notebook, same selection, sidebar still shown, and a message that gives the reason.
        dirty_inspector();
        w->sidebar.visible = true;
        open_sidebar_note(*w, b, rel("c.md"));
        QCOMPARE(w->session->notebook().root(), a);
        QCOMPARE(w->session->selection(), Selection(Selection::Root {}));
        QCOMPARE(w->error, std::optional<std::string>(std::string(LEAVE_TASK_MESSAGE)));
        QVERIFY(w->sidebar.visible);
    }

    void a_single_document_window_switches_only_for_another_document()
    {
        open_window(a / "b.md");
        int ran = 0;
        // The entry is the window's own document, so the action runs at once and the window keeps
        // its limit to one document.
        with_sidebar_entry(*w, a, rel("b.md"), [&](Workspace&) { ++ran; });
        QCOMPARE(ran, 1);
        QVERIFY(w->session->single_document());

        // Another document of the same notebook lies outside that limit, so the window has to take
        // up the whole notebook before it can select it.
        open_sidebar_note(*w, a, rel("plain.md"));
        QVERIFY(!w->session->single_document());
        QCOMPARE(w->session->selection(), document("plain.md"));
    }

    void an_action_is_dropped_during_a_sync_run()
    {
        open_window(a);
        w->sync_running = true;
        int ran = 0;
        // The action is dropped, not put off: it does not run, and the notebook is not switched
        // either.
        with_sidebar_entry(*w, b, rel("c.md"), [&](Workspace&) { ++ran; });
        QCOMPARE(ran, 0);
        QCOMPARE(w->session->notebook().root(), a);
    }

    void a_revealed_folder_unfolds_its_ancestors_only()
    {
        open_window(a);
        w->sidebar.visible = false;
        w->sidebar.expanded_notebooks.clear();
        // Revealing Folder/Sub must unfold both Folder and Folder/Sub itself. Other is not on that
        // path and stays folded, as does the folder of the same name in B.
        w->sidebar.collapsed_folders[a] = { rel("Folder"), rel("Folder/Sub"), rel("Other") };
        w->sidebar.collapsed_folders[b] = { rel("Folder") };
        reveal_sidebar_folder(*w, a, rel("Folder/Sub"));
        QCOMPARE(w->sidebar.collapsed_folders[a], std::set<NotebookPath> { rel("Other") });
        QCOMPARE(w->sidebar.collapsed_folders[b], std::set<NotebookPath> { rel("Folder") });
        QVERIFY(w->sidebar.expanded_notebooks.count(a));
        QVERIFY(w->sidebar.visible);
    }

    void a_document_filter_opens_the_list_with_its_view()
    {
        fakes->viewport_width = 800;
        open_window(a);
        w->sidebar.visible = true;
        open_document_filter(*w, b, rel("TASKS.md"), "Week");
        QCOMPARE(w->session->selection(), document("TASKS.md"));
        QCOMPARE(background->filters.size(), std::size_t(1));
        // The filter port gets the full path, built from the root that is open after the switch to
        // B.
        QCOMPARE(background->filters[0].first, w->session->notebook().root() / "TASKS.md");
        QCOMPARE(background->filters[0].second, std::optional<std::string>("Week"));
        QVERIFY(!w->sidebar.visible);
    }

    // ----- A document in a new window.

    void a_dirty_document_is_saved_before_its_new_window()
    {
        background->display = "HDMI-1";
        open_window(a);
        navigation::navigate(*w, document("a.md"));
        // Types into the page without saving. Opening the new window must write this text first,
        // since the new session reads the document from disk.
        w->pages.markdown->set_text("# A\n\nTyped\n");
        open_note_in_new_window(*w, a, rel("a.md"));
        QCOMPARE(Scratch::read(a / "a.md"), std::string("# A\n\nTyped\n"));
        QVERIFY(background->windows.empty()); // after the current update
        finish_update();
        QCOMPARE(background->windows.size(), std::size_t(1));
        auto& opened = background->windows[0];
        QVERIFY(!opened.no_state_files);
        auto* note = std::get_if<WindowTarget::Note>(&opened.target.value);
        QVERIFY(note);
        QVERIFY(!note->session.single_document());
        QCOMPARE(note->session.selection(), document("a.md"));
        QCOMPARE(note->session.editor()->text, std::string("# A\n\nTyped\n"));
        QCOMPARE(note->display, std::optional<QString>("HDMI-1"));
    }

    void a_save_conflict_opens_the_dialog_and_no_window()
    {
        open_window(a);
        navigation::navigate(*w, document("a.md"));
        // With merging on, a change on disk could be merged into the save. Turning it off makes
        // the two texts a conflict.
        w->session->set_merge_on_save(false);
        w->pages.markdown->set_text("# A\n\nMine\n");
        Scratch::write(a / "a.md", "# A\n\nTheirs\n");
        open_note_in_new_window(*w, a, rel("a.md"));
        // Gives a queued window the chance to open, so that the empty list below means none was
        // asked for.
        finish_update();
        QCOMPARE(fakes->conflicts_opened, 1);
        QVERIFY(background->windows.empty());
    }

    void a_new_window_keeps_a_single_document_limit_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("limited");
        QTest::newRow("the window's own document") << "b.md" << true;
        QTest::newRow("another document") << "plain.md" << false;
    }
    void a_new_window_keeps_a_single_document_limit()
    {
        QFETCH(QString, path);
        QFETCH(bool, limited);
        // The window runs without state files, and the new one must take over that setting
        // whichever document it shows.
        open_window(a / "b.md", true);
        open_note_in_new_window(*w, a, rel(path.toUtf8().constData()));
        finish_update();
        QCOMPARE(background->windows.size(), std::size_t(1));
        const auto& opened = background->windows[0];
        QVERIFY(opened.no_state_files);
        const auto& session = std::get<WindowTarget::Note>(opened.target.value).session;
        QCOMPARE(session.single_document().has_value(), limited);
        QCOMPARE(session.selection(), document(path.toUtf8().constData()));
    }

    void a_new_window_that_fails_says_why_data()
    {
        QTest::addColumn<QString>("notebook");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("window_error");
        QTest::newRow("the window cannot open") << "A" << "b.md" << "no display";
        // This row and the next fail before a window is asked for. The reason depends on the
        // system, so only its presence after the fixed sentence is checked, while the first row
        // compares the whole message.
        QTest::newRow("the notebook cannot open") << "Missing" << "x.md" << "";
        QTest::newRow("the document cannot be read") << "A" << "missing.md" << "";
    }
    void a_new_window_that_fails_says_why()
    {
        QFETCH(QString, notebook);
        QFETCH(QString, path);
        QFETCH(QString, window_error);
        if (!window_error.isEmpty())
            background->window_error = window_error.toStdString();
        open_window(a);
        open_note_in_new_window(*w, scratch->root() / notebook.toStdString(), rel(path.toUtf8().constData()));
        finish_update();
        QVERIFY(background->windows.empty());
        QVERIFY(w->error);
        const std::string prefix = "Nie można otworzyć dokumentu w nowym oknie. \u00b7 ";
        QVERIFY2(w->error->starts_with(prefix) && w->error->size() > prefix.size(), w->error->c_str());
        if (!window_error.isEmpty())
            QCOMPARE(*w->error, prefix + window_error.toStdString());
    }
};

Registration<SidebarTest> sidebar_test_registration;

} // namespace

#include "sidebar_test.moc"
