// The sidebar's Trash on real notebooks: which notebooks are listed, the
// background listing and its cancelling, the preview, restoring into the
// open notebook and into another one, and deleting for good.
#include "background.h"
#include "fixture.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/workspace/files/trash.h"
#include "tavrik_desktop/workspace/files/views.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_paper_dust/clock.h"

#include <QtTest/QTest>
#include <QtWidgets/QWidget>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace tavrik_desktop::workspace::files;
namespace fs = std::filesystem;
namespace paper_dust = tavrik_desktop::workspace::view::paper_dust;
namespace modal = tavrik_desktop::modal;

namespace {

// Answers every confirmation as told and records the previews.
struct TrashViews final : FileViews {
    std::vector<modal::Question> questions;
    std::vector<std::function<void()>> confirmations;
    std::vector<TrashPreview> previews;
    // Filled by confirmations and previews alike, so front() and back() mean something only in a
    // test that knows what it opened.
    std::vector<QWidget*> windows;

    void confirm(QWidget& window, const modal::Question& question, std::function<void()> confirmed) override
    {
        windows.push_back(&window);
        questions.push_back(question);
        // Held back, so a test can change the disk between the question and the answer;
        // confirm_last() runs it.
        confirmations.push_back(std::move(confirmed));
    }
    void open_name_form(QWidget&, std::unique_ptr<FileForm>) override {}
    void open_new_document(QWidget&, std::unique_ptr<NewDocument>) override {}
    void show_trash_preview(QWidget& window, const TrashPreview& preview) override
    {
        windows.push_back(&window);
        previews.push_back(preview);
    }
};

// Puts an entry folder into a notebook's trash by hand: `origin` none leaves
// the record out; `content` none makes an empty folder, else a document.
void plant(const fs::path& root, const std::string& id, std::optional<std::string> origin,
    std::optional<std::string> content)
{
    // One entry is a folder named by its id: "origin" holds the former path as text, and "content"
    // is the trashed file or folder itself.
    const fs::path folder = root / ".tavrik" / "trash" / id;
    fs::create_directories(folder);
    if (origin)
        Scratch::write(folder / "origin", rel(origin->c_str()).text());
    if (content)
        Scratch::write(folder / "content", *content);
    else
        fs::create_directories(folder / "content");
}

// Opens the notebook anew and reads its trash from the disk, not from the workspace's list. An
// empty result means that no entry has this former path, which the tests use to show that an item
// is gone for good. The notebook has to open and its trash has to be listable.
std::string trash_id(const fs::path& root, const char* path)
{
    auto notebook = tavrik_notebook::Notebook::open(root);
    auto entries = notebook->trash_entries();
    for (const auto& entry : *entries)
        if (entry.path == rel(path))
            return entry.id;
    return {};
}

// Trashes through the notebook itself, so the entry gets a real id and record, unlike one made by
// plant(). A failed QVERIFY here leaves only this helper; the calling test runs on.
void trash(const fs::path& root, const char* path)
{
    auto notebook = tavrik_notebook::Notebook::open(root);
    QVERIFY(notebook && notebook->trash(rel(path)));
}

// The listed items of each notebook as "former path" texts, or "! error".
std::vector<std::vector<std::string>> listed(const Workspace& w)
{
    // The outer order is that of the sidebar's notebooks: with the roots recorded by init(),
    // front() is `notes` and back() is `other`.
    std::vector<std::vector<std::string>> all;
    for (const auto& notebook : w.sidebar.trash.notebooks) {
        std::vector<std::string> texts;
        if (const auto* error = std::get_if<std::string>(&notebook.items))
            texts.push_back("! " + *error);
        else
            for (const auto& entry : std::get<std::vector<TrashEntry>>(notebook.items))
                texts.push_back(entry.path.as_path().generic_string());
        all.push_back(std::move(texts));
    }
    return all;
}

// The editor pages' gate of a test: holds each action until the test runs it.
std::vector<std::function<void(Workspace&)>> HELD;
void holding_gate(Workspace&, std::function<void(Workspace&)> action)
{
    // The list is global and outlives a test, so a test that uses this gate clears it before
    // counting and again when done.
    HELD.push_back(std::move(action));
}

} // namespace

// Each test gets a fresh pair of notebooks on the disk, fakes for the ports and a workspace made
// by open_window(). Background work stands still until a test runs it, so the state while loading
// can be checked as well as the result. Tests put items into the trash before they open the window
// when the first listing is to show them.
class TrashTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    // Holds the background jobs of the workspace until run_jobs() or take_job(), which lets a test
    // choose their order.
    std::shared_ptr<Background> background;
    std::shared_ptr<TrashViews> views;
    std::unique_ptr<Workspace> w;
    // The workspace gets its address, so the clock has to outlive it; cleanup() drops the
    // workspace while this object still stands.
    paper_dust::ManualClock clock;
    QWidget window;
    fs::path notes;
    fs::path other;

    // Takes effect only for a workspace created afterwards. The order of the roots is the order in
    // which the sidebar's Trash lists them.
    void record(std::vector<fs::path> roots)
    {
        DesktopState state;
        for (auto& root : roots)
            state.notebooks.push_back(NotebookState { std::move(root), {}, std::nullopt });
        fakes->desktop_state = std::move(state);
    }
    // A main window on `path`, the listings of its start done.
    void open_window(const fs::path& path, WebSnapshotGate gate = nullptr)
    {
        WindowWiring wiring;
        wiring.ports = background_ports(fakes, background);
        wiring.ports.dust_clock = &clock;
        // Connects the port to the real listing, so that a restore or a deletion starts a new one
        // as it does in the application.
        wiring.ports.refresh_sidebar_trash = [](Workspace& workspace) { refresh_sidebar_trash(workspace); };
        wiring.snapshot_gate = gate;
        // On a second call in one test the new workspace is created first, and only then is the
        // old one destroyed.
        w = Workspace::create(WindowTarget { WindowTarget::Main { path, false } }, false, std::move(wiring));
        // Leaves the queue empty and the Trash listed, so jobs counted later in a test are those
        // the test itself caused.
        background->run_jobs();
    }
    void relist()
    {
        // The refresh only queues the listing; without running the jobs the old list would still
        // be there to compare.
        refresh_sidebar_trash(*w);
        background->run_jobs();
    }
    void confirm_last()
    {
        QVERIFY(!views->confirmations.empty());
        // Taken off the list before it runs, so each confirmation is used once and the call may
        // add new ones without touching the one that is running.
        auto confirmed = std::move(views->confirmations.back());
        views->confirmations.pop_back();
        confirmed();
    }

private slots:
    void init()
    {
        // The confirmations are compared with their Polish texts, so the language is fixed before
        // anything is built.
        tavrik_desktop::locale::set(false);
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        background = std::make_shared<Background>();
        views = std::make_shared<TrashViews>();
        set_file_views(views);
        Scratch::write(scratch->preferences(), "{}");
        fakes->preferences_path = scratch->preferences();
        notes = scratch->notebook("Notatki",
            { { "Projekty/Plan.md", "# Plan\n" }, { "Projekty/Notes.md", "# Notes\n" }, { "a.md", "# A\n" } });
        other = scratch->notebook("Inne", { { "b.md", "# B\n" }, { "c.md", "# C\n" } });
        record({ notes, other });
        // Both notebooks start with the "editor" role. A test about a "viewer" replaces this
        // before it opens the window.
        fakes->sync_config = SyncConfig { { { notes, "", "", "editor" }, { other, "", "", "editor" } } };
    }
    void cleanup()
    {
        set_file_views(nullptr);
        // The workspace goes before the scratch folder, since its notebooks lie in there.
        w.reset();
        scratch.reset();
    }

    // ----- Which notebooks are listed, and how.

    void trash_roots_leave_out_a_single_file_data()
    {
        QTest::addColumn<QString>("open");
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<int>("roots");
        // Two notebooks are recorded, `notes` and `other`. Opening one of them adds none and
        // leaves 2; opening the folder "Solo" adds a third; opening the single file "Solo/x.md"
        // adds nothing, so its folder's trash is not offered.
        QTest::newRow("whole notebook") << "Notatki" << true << 2;
        QTest::newRow("unrecorded notebook") << "Solo" << false << 3;
        QTest::newRow("single file of a sidebar notebook") << "Notatki/a.md" << true << 2;
        QTest::newRow("single file elsewhere") << "Solo/x.md" << false << 2;
    }
    void trash_roots_leave_out_a_single_file()
    {
        QFETCH(QString, open);
        QFETCH(int, roots);
        // Exists on the disk but not in the recorded state, which is what makes it a third root or
        // none.
        scratch->notebook("Solo", { { "x.md", "# X\n" } });
        open_window(scratch->root() / open.toStdString());
        QCOMPARE(int(trash_roots(*w).size()), roots);
        // The recorded notebooks come first even when an unrecorded one is open.
        QCOMPARE(trash_roots(*w).front(), notes);
        QCOMPARE(int(w->sidebar.trash.notebooks.size()), roots);
    }

    void a_listing_shows_items_and_errors_per_notebook()
    {
        trash(notes, "Projekty/Plan.md");
        // An entry without its origin is left out of its notebook's list; a
        // trash that is no folder makes the notebook's list an error.
        plant(notes, "entry-broken", std::nullopt, std::string("x"));
        fs::create_directories(other / ".tavrik");
        Scratch::write(other / ".tavrik" / "trash", "a file");
        open_window(notes);
        // The message speaks of a symlink but is also the answer to a plain file in the trash's
        // place. One notebook's error leaves the other's items listed.
        QCOMPARE(listed(*w), (std::vector<std::vector<std::string>> { { "Projekty/Plan.md" },
                                 { "! Reserved directory must not be a symlink" } }));
        QVERIFY(!w->sidebar.trash.loading);
    }

    void a_notebook_without_a_trash_lists_as_empty_and_gets_none()
    {
        open_window(notes);
        QCOMPARE(listed(*w), (std::vector<std::vector<std::string>> { {}, {} }));
        // Listing must only read: looking at a notebook may not leave a hidden folder in it.
        QVERIFY(!fs::exists(notes / ".tavrik"));
        QVERIFY(!fs::exists(other / ".tavrik"));
        // A hidden folder without a trash folder stays as it is too.
        fs::create_directories(other / ".tavrik");
        relist();
        QVERIFY(!fs::exists(other / ".tavrik" / "trash"));
        // A link where the trash folder should be is refused, not followed.
        fs::create_directory_symlink(scratch->root(), other / ".tavrik" / "trash");
        relist();
        QCOMPARE(listed(*w).back(), (std::vector<std::string> { "! Reserved directory must not be a symlink" }));
    }

    void a_newer_listing_cancels_the_running_one()
    {
        open_window(notes);
        QVERIFY(!w->sidebar.trash.expanded);
        // Expanding and collapsing each start a listing, so the two toggles leave two jobs in the
        // queue, the later one at index 1.
        toggle_sidebar_trash(*w);
        QVERIFY(w->sidebar.trash.expanded);
        QVERIFY(w->sidebar.trash.loading);
        // Trashed before either job has run, so the item shows up only through a listing made
        // after this point.
        trash(notes, "a.md");
        toggle_sidebar_trash(*w);
        QVERIFY(!w->sidebar.trash.expanded);
        QCOMPARE(background->jobs.size(), std::size_t(2));
        // The second runs first; the first, cancelled, then stores nothing.
        auto second = background->take_job(1);
        // The job's work is done, but its result counts only once the returned answer has been
        // called; until then the list is still loading.
        QVERIFY(w->sidebar.trash.loading);
        second();
        QVERIFY(!w->sidebar.trash.loading);
        QCOMPARE(listed(*w).front(), std::vector<std::string> { "a.md" });
        // With the trash gone, a late result of the first listing would be empty. If it were
        // stored, the last comparison would find no "a.md".
        fs::remove_all(notes / ".tavrik" / "trash");
        // A cancelled job may hand back no answer at all, so both outcomes are accepted as long as
        // the list stays the same.
        auto first = background->take_job(0);
        if (first)
            first();
        QCOMPARE(listed(*w).front(), std::vector<std::string> { "a.md" });
    }

    // ----- Preview.

    void the_preview_shows_a_note_without_front_matter_or_an_empty_folder()
    {
        // An empty folder is trashed as an entry of its own, which gives a preview without text.
        fs::create_directories(notes / "Pusty");
        trash(notes, "Pusty");
        Scratch::write(notes / "Fm.md", "---\ntags: x\n---\n# Body\n");
        trash(notes, "Fm.md");
        open_window(notes);

        // The preview port is not replaced here, so both previews are there as soon as the calls
        // return, in the order asked.
        open_trash_preview(*w, window, { notes, trash_id(notes, "Pusty") }, "Pusty");
        open_trash_preview(*w, window, { notes, trash_id(notes, "Fm.md") }, "Fm");
        QCOMPARE(views->previews.size(), std::size_t(2));
        QCOMPARE(views->previews[0].title, std::string("Pusty"));
        // No text marks a folder. For the note, the block between the two "---" lines is cut off
        // and "# Body\n" is left.
        QVERIFY(!views->previews[0].text);
        QCOMPARE(views->previews[1].text, std::optional<std::string>("# Body\n"));
        QCOMPARE(views->previews[1].root, notes);
        QCOMPARE(views->previews[1].former_path, rel("Fm.md"));
        QCOMPARE(views->windows.back(), &window);
        QVERIFY(!w->error);
    }

    void a_preview_that_cannot_be_read_opens_nothing()
    {
        // The bytes 0xff 0xfe can't begin valid UTF-8, so the entry lists normally but its text
        // can't be read.
        plant(notes, "entry-binary", std::string("bad.md"), std::string("\xff\xfe"));
        open_window(notes);
        open_trash_preview(*w, window, { notes, "entry-binary" }, "bad");
        QCOMPARE(w->error, std::optional<std::string>("stream did not contain valid UTF-8"));
        open_trash_preview(*w, window, { scratch->root() / "gone", "entry-binary" }, "bad");
        QVERIFY(w->error && !w->error->empty());
        QVERIFY(views->previews.empty());
    }

    void a_preview_opens_once_read_and_the_latest_ask_wins()
    {
        trash(notes, "a.md");
        trash(notes, "Projekty/Plan.md");
        plant(notes, "entry-binary", std::string("bad.md"), std::string("\xff\xfe"));
        open_window(notes);
        std::vector<BackgroundJob> held;
        // Replaces the port after the window has opened, so from here on a preview is read only
        // when the test calls the held job.
        w->wiring().ports.run_trash_preview = [&held](BackgroundJob job) { held.push_back(std::move(job)); };
        // Goes through both halves: calling the job reads the entry, calling what it returns
        // delivers the result. Jobs stay in `held` after running, so the third ask below has index
        // 2.
        auto run = [&held](std::size_t index) {
            if (auto answer = held.at(index)())
                answer();
        };

        open_trash_preview(*w, window, { notes, trash_id(notes, "a.md") }, "a");
        open_trash_preview(*w, window, { notes, trash_id(notes, "Projekty/Plan.md") }, "Plan");
        QCOMPARE(held.size(), std::size_t(2));
        QVERIFY(views->previews.empty());
        // The later ask opens; the earlier one, read after it, opens nothing.
        run(1);
        run(0);
        QCOMPARE(views->previews.size(), std::size_t(1));
        QCOMPARE(views->previews[0].title, std::string("Plan"));
        QCOMPARE(views->previews[0].text, std::optional<std::string>("# Plan\n"));
        QCOMPARE(views->previews[0].former_path, rel("Projekty/Plan.md"));

        // A failure reaches the error line only once read, and opens nothing.
        open_trash_preview(*w, window, { notes, "entry-binary" }, "bad");
        // Asking alone reports nothing; the entry has not been read yet.
        QVERIFY(!w->error);
        run(2);
        QCOMPARE(w->error, std::optional<std::string>("stream did not contain valid UTF-8"));
        // Still the one from "Plan": the failed read added no preview.
        QCOMPARE(views->previews.size(), std::size_t(1));
    }

    void a_preview_read_after_its_window_closed_opens_nothing_data()
    {
        QTest::addColumn<bool>("workspace_closes");
        QTest::newRow("window closed") << false;
        QTest::newRow("workspace closed") << true;
    }
    void a_preview_read_after_its_window_closed_opens_nothing()
    {
        QFETCH(bool, workspace_closes);
        trash(notes, "a.md");
        open_window(notes);
        std::vector<BackgroundJob> held;
        w->wiring().ports.run_trash_preview = [&held](BackgroundJob job) { held.push_back(std::move(job)); };
        // A window of the test's own, because the shared `window` has to survive for the next
        // test.
        auto closing = std::make_unique<QWidget>();
        open_trash_preview(*w, *closing, { notes, trash_id(notes, "a.md") }, "a");
        QCOMPARE(held.size(), std::size_t(1));
        // The read is finished before anything closes. What is tested is the delivery alone, which
        // must notice that its window or its workspace has gone.
        auto answer = held[0]();
        QVERIFY(answer);
        if (workspace_closes)
            w.reset();
        else
            closing.reset();
        answer();
        QVERIFY(views->previews.empty());
        // In the other row the workspace no longer exists, so there is no error line to look at.
        if (!workspace_closes)
            QVERIFY(!w->error);
    }

    // ----- Restore.

    void restoring_into_the_open_notebook_brings_the_rows_back()
    {
        // Done before the window opens, so the tree starts without the note and its return can be
        // seen.
        trash(notes, "Projekty/Plan.md");
        open_window(notes);
        const std::string id = trash_id(notes, "Projekty/Plan.md");
        restore_sidebar_trash(*w, { notes, id });

        QVERIFY(fs::exists(notes / "Projekty" / "Plan.md"));
        QVERIFY(!w->error);
        // The row leaves the list at once; its tree rows grow back.
        QCOMPARE(listed(*w).front(), std::vector<std::string> {});
        // Appearing dust marks a row that grows in; for a deletion the same flag is false.
        QCOMPARE(w->paper_dust.paths().size(), std::size_t(1));
        QCOMPARE(w->paper_dust.paths()[0].path, rel("Projekty/Plan.md"));
        QVERIFY(w->paper_dust.paths()[0].dust.appearing);
        // The tree already holds the note although no background job has run since the restore, so
        // it is updated within the call.
        const auto& entries = w->session->snapshot().entries;
        QVERIFY(std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.path == rel("Projekty/Plan.md"); }));
        // The number of syncs is left open; what counts is that the notebook changed by the
        // restore is queued.
        QVERIFY(std::count(fakes->queued_syncs.begin(), fakes->queued_syncs.end(), notes) >= 1);
        // A new listing is on its way as well, to bring the sidebar in line with the disk.
        QVERIFY(w->sidebar.trash.loading);
    }

    void a_restore_waits_for_the_editor_pages()
    {
        trash(notes, "a.md");
        HELD.clear();
        open_window(notes, holding_gate);
        // Cleared again because opening the window may send actions through the gate too; only the
        // restore's should be counted.
        HELD.clear();
        const std::string id = trash_id(notes, "a.md");
        restore_sidebar_trash(*w, { notes, id });
        // The file is still in the trash: the whole restore waits in the gate, not just its
        // display.
        QVERIFY(!fs::exists(notes / "a.md"));
        QCOMPARE(HELD.size(), std::size_t(1));
        HELD.front()(*w);
        QVERIFY(fs::exists(notes / "a.md"));
        HELD.clear();
        // Without pages of its own, a window in a sync run drops the restore.
        trash(notes, "a.md");
        open_window(notes);
        // No gate is given this time, so there is nothing to wait for and the restore is dropped
        // without an error.
        w->sync_running = true;
        restore_sidebar_trash(*w, { notes, trash_id(notes, "a.md") });
        QVERIFY(!fs::exists(notes / "a.md"));
        QVERIFY(!w->error);
    }

    void a_taken_former_path_keeps_the_item()
    {
        trash(notes, "a.md");
        // Written after the trashing, so the former path is taken by a new note when the restore
        // comes.
        Scratch::write(notes / "a.md", "# New A\n");
        open_window(notes);
        restore_sidebar_trash(*w, { notes, trash_id(notes, "a.md") });
        QVERIFY(w->error && !w->error->empty());
        // The new note keeps its text: a restore never overwrites what stands at the former path.
        QCOMPARE(Scratch::read(notes / "a.md"), std::string("# New A\n"));
        QVERIFY(w->paper_dust.paths().empty());
        // A failed restore starts a listing too, and that listing shows the item again.
        QVERIFY(w->sidebar.trash.loading);
        background->run_jobs();
        QCOMPARE(listed(*w).front(), std::vector<std::string> { "a.md" });
    }

    void restoring_into_another_notebook_leaves_the_open_one_alone()
    {
        trash(other, "b.md");
        open_window(notes);
        // Kept for comparison: the open notebook's tree has to be the same one after the restore.
        const auto open_tree = w->session->shared_snapshot();
        // Forgets the syncs queued while opening, so the exact comparison below sees only what the
        // restore queued.
        fakes->queued_syncs.clear();
        restore_sidebar_trash(*w, { other, trash_id(other, "b.md") });

        QVERIFY(!w->error);
        QVERIFY(fs::exists(other / "b.md"));
        QCOMPARE(w->session->shared_snapshot(), open_tree);
        // The open session has no tree for this notebook, so its new one is found in the sidebar's
        // snapshots, under its root.
        const auto stored = w->sidebar.snapshots[other];
        QVERIFY(stored);
        QVERIFY(std::any_of(stored->entries.begin(), stored->entries.end(), [](const auto& e) { return e.path == rel("b.md"); }));
        QCOMPARE(fakes->queued_syncs, std::vector<fs::path> { other });
        QCOMPARE(w->paper_dust.paths().size(), std::size_t(1));
        // The trees, the tasks and the Trash are listed again.
        QVERIFY(w->sidebar.reload);
        QVERIFY(w->sidebar.trash.loading);
        background->run_jobs();
        QCOMPARE(listed(*w).back(), std::vector<std::string> {});
    }

    void a_viewer_notebook_refuses_the_restore()
    {
        trash(other, "b.md");
        // Set before the window opens. The role that counts is that of the notebook restored into,
        // not of the open one.
        fakes->sync_config = SyncConfig { { { other, "", "", "viewer" } } };
        open_window(notes);
        restore_sidebar_trash(*w, { other, trash_id(other, "b.md") });
        QCOMPARE(w->error, std::optional<std::string>("This notebook is read-only"));
        QVERIFY(!fs::exists(other / "b.md"));
    }

    // ----- Deleting for good.

    void deleting_an_item_asks_and_fades_it_where_it_stood()
    {
        // Three items, so that the one deleted has a neighbour on each side and its index differs
        // from both first and last.
        trash(notes, "a.md");
        trash(notes, "Projekty/Plan.md");
        trash(notes, "Projekty/Notes.md");
        open_window(notes);
        const auto& items = std::get<std::vector<TrashEntry>>(w->sidebar.trash.notebooks.front().items);
        // A copy, since `items` refers to the very list that the deletion shortens.
        const TrashEntry middle = items[1];
        confirm_purge(*w, window, TrashItem { notes, middle.id });
        QCOMPARE(views->questions.size(), std::size_t(1));
        QCOMPARE(views->questions[0].message, QStringLiteral("Trwale usunąć ten element?"));
        QCOMPARE(views->questions[0].detail, std::optional(QStringLiteral("Tej operacji nie można cofnąć.")));
        QCOMPARE(views->questions[0].label, QStringLiteral("Usuń"));
        QCOMPARE(views->windows.front(), &window);
        confirm_last();

        QVERIFY(!fs::exists(notes / ".tavrik" / "trash" / middle.id));
        QVERIFY(!w->error);
        QCOMPARE(w->paper_dust.trash().size(), std::size_t(1));
        // The dust keeps the index the item had before it left: 1 of 0 to 2. Two items remain, and
        // the fading row can be drawn between them.
        QCOMPARE(w->paper_dust.trash()[0].index, std::size_t(1));
        QCOMPARE(w->paper_dust.trash()[0].name, middle.id);
        QCOMPARE(w->paper_dust.trash()[0].former_path, middle.path);
        QVERIFY(!w->paper_dust.trash()[0].dust.appearing);
        QCOMPARE(listed(*w).front().size(), std::size_t(2));
    }

    void deleting_everything_with_every_trash_empty_asks_nothing()
    {
        open_window(notes);
        // No item given means everything in every listed notebook. With nothing to delete there is
        // no question, and no folder is made on the way.
        confirm_purge(*w, window, std::nullopt);
        QVERIFY(views->questions.empty());
        QVERIFY(!fs::exists(notes / ".tavrik"));
    }

    void an_unlistable_notebook_stops_deleting_everything()
    {
        trash(notes, "a.md");
        // A trash that is not a folder.
        fs::create_directories(other / ".tavrik");
        Scratch::write(other / ".tavrik" / "trash", "a file");
        open_window(notes);
        // All trashes are listed before the question is put. One that can't be listed ends the
        // whole request, and the item in the sound notebook stays.
        confirm_purge(*w, window, std::nullopt);
        QVERIFY(views->questions.empty());
        QCOMPARE(w->error, std::optional<std::string>("Reserved directory must not be a symlink"));
        QVERIFY(!trash_id(notes, "a.md").empty());
    }

    void a_failing_item_stops_deleting_everything()
    {
        // The ids are numbered so that their order is known: the entries are deleted from
        // entry-aaaa1 upwards.
        for (int i = 1; i <= 5; ++i)
            plant(notes, "entry-aaaa" + std::to_string(i), "n" + std::to_string(i) + ".md", std::string("x"));
        // The third's content cannot be removed: a folder that is not empty.
        fs::remove(notes / ".tavrik" / "trash" / "entry-aaaa3" / "content");
        // Puts a folder where the document was and records "n3" as its former path, which is why
        // the list at the end shows it without ".md".
        plant(notes, "entry-aaaa3", std::string("n3"), std::nullopt);
        Scratch::write(notes / ".tavrik" / "trash" / "entry-aaaa3" / "content" / "inside.md", "x");
        open_window(notes);
        confirm_purge(*w, window, std::nullopt);
        QCOMPARE(views->questions.size(), std::size_t(1));
        QCOMPARE(views->questions[0].message, QStringLiteral("Usunąć wszystko z Kosza?"));
        confirm_last();

        QVERIFY(w->error && !w->error->empty());
        // Deleting goes entry by entry and is not undone: the first two are gone when the third
        // fails, and the fourth and fifth are left as they were.
        QVERIFY(!fs::exists(notes / ".tavrik" / "trash" / "entry-aaaa1"));
        QVERIFY(!fs::exists(notes / ".tavrik" / "trash" / "entry-aaaa2"));
        QCOMPARE(w->paper_dust.trash().size(), std::size_t(2));
        // Both fade at their old positions: each first of what was left.
        QCOMPARE(w->paper_dust.trash()[0].index, std::size_t(0));
        QCOMPARE(w->paper_dust.trash()[1].index, std::size_t(0));
        background->run_jobs();
        QCOMPARE(listed(*w).front(), (std::vector<std::string> { "n3", "n4.md", "n5.md" }));
    }

    void a_viewer_notebook_stops_deleting_everything()
    {
        trash(notes, "a.md");
        trash(other, "b.md");
        fakes->sync_config = SyncConfig { { { notes, "", "", "editor" }, { other, "", "", "viewer" } } };
        open_window(notes);
        // The question is still asked, as a read-only notebook stops the work only when its turn
        // comes. `notes` comes first and is emptied; `other` then refuses.
        confirm_purge(*w, window, std::nullopt);
        confirm_last();
        QCOMPARE(w->error, std::optional<std::string>(READ_ONLY_NOTEBOOK));
        QVERIFY(trash_id(notes, "a.md").empty());
        QVERIFY(!trash_id(other, "b.md").empty());
    }

    void deleting_everything_keeps_what_was_trashed_while_asking()
    {
        trash(notes, "a.md");
        trash(other, "b.md");
        open_window(notes);
        // An old message, to show that a deletion that succeeds clears the error line.
        w->error = "earlier";
        confirm_purge(*w, window, std::nullopt);
        // Comes after the question, so the user never agreed to it. What is deleted is the set of
        // items found when asking.
        trash(other, "c.md");
        confirm_last();
        QVERIFY(!w->error);
        QVERIFY(trash_id(notes, "a.md").empty());
        QVERIFY(trash_id(other, "b.md").empty());
        QVERIFY(!trash_id(other, "c.md").empty());
        // One each for "a.md" and "b.md"; the item that stayed must not fade.
        QCOMPARE(w->paper_dust.trash().size(), std::size_t(2));
    }
};

// Hands the test out as a plain QObject, since the class itself is defined only in this source
// file.
std::unique_ptr<QObject> make_trash_test()
{
    return std::make_unique<TrashTest>();
}

#include "trash_test.moc"
