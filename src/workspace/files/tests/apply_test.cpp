// Applying file operations on real notebooks: what moves with a renamed
// entry, the refusals, the trash's fades and the error line.
#include "support.h"

#include "background.h"
#include "fixture.h"

#include "tavrik_desktop/pins/pins.h"
#include "tavrik_desktop/workspace/files/apply.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/task_board/board.h"
#include "tavrik_desktop/workspace/task_board/commands.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_paper_dust/clock.h"

#include <QtTest/QTest>

#include <algorithm>
#include <functional>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace tavrik_desktop::workspace::files;
namespace fs = std::filesystem;
namespace paper_dust = tavrik_desktop::workspace::view::paper_dust;
namespace pins = tavrik_desktop::pins;

// Data-driven tests keep their column values in QVariant, so the pair list has to be known to Qt's
// type system. The macro specialises a Qt template, hence its place at global scope and ahead of
// the first addColumn and QFETCH that name the type.
Q_DECLARE_METATYPE(std::vector<Relocation>)

namespace {

// Tabs without a document path are skipped, so an empty result means no document is open, not that
// the strip has no tabs. Paths come in strip order with forward slashes, which lets tests compare
// them with plain literals.
std::vector<std::string> tab_paths(const Workspace& w)
{
    std::vector<std::string> paths;
    for (const auto& tab : w.tab_strip.tabs)
        if (const auto* path = tab.path())
            paths.push_back(path->as_path().generic_string());
    return paths;
}

// Every file below `root`, as relative paths with their contents.
std::map<std::string, std::string> files_of(const fs::path& root)
{
    // A map, since directory iteration has no fixed order and two readings must compare equal when
    // nothing changed. Hidden files count too, so a leftover under .tavrik would show; empty
    // folders do not appear.
    std::map<std::string, std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (item.is_regular_file())
            found[fs::relative(item.path(), root).generic_string()] = Scratch::read(item.path());
    return found;
}

} // namespace

// QtTest calls init() before each test function and each data row, so tests share no notebook or
// window. The fakes and the background stay reachable here after they are handed to the window's
// ports, which is how a test reads what the window saved, queued or refreshed.
class ApplyTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    std::shared_ptr<Background> background;
    std::unique_ptr<Workspace> w;
    // Time stands still until a test advances it, so the start of a fade can be compared for
    // equality with now().
    paper_dust::ManualClock clock;
    fs::path root;

    void open_window(const fs::path& path)
    {
        // The ports are put together here, and not by a ready-made helper, because the dust clock
        // has to be swapped in before the window is created with them.
        WorkspacePorts ports = background_ports(fakes, background);
        ports.dust_clock = &clock;
        w = Workspace::create(WindowTarget { WindowTarget::Main { path, false } }, false, std::move(ports));
        // Jobs queued while the window opens are run now, so a test starts from a settled window
        // and counts only what it causes itself.
        background->run_jobs();
    }
    void open_document(const char* path)
    {
        // A failing QVERIFY returns from this helper only; the calling test still goes on with its
        // next line.
        navigation::navigate(*w, document(path));
        QVERIFY(w->session->editor());
    }

private slots:
    // Besides QtTest, tests that loop over several cases call this themselves, to give each case a
    // fresh notebook and window.
    void init()
    {
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        background = std::make_shared<Background>();
        Scratch::write(scratch->preferences(), "{}");
        fakes->preferences_path = scratch->preferences();
        // The names are chosen to catch mistakes: "a" and "ab.md" share their first letter, so a
        // rename of the folder that compared text instead of path parts would carry ab.md along.
        // The only task lies in n.md; every test that needs a task gets that one.
        root = scratch->notebook("Notes",
            { { "a/b.md", "# B\n" }, { "a/c/d.md", "# D\n" }, { "ab.md", "# AB\n" }, { "n.md", "# N\n- [ ] task\n" },
                { "Projects/Plan.md", "# Plan\n" }, { "Full/.hidden", "x" } });
        // Set before the window opens. The notebook is listed for sync as "editor", and tests
        // later look for its root among the queued syncs.
        fakes->sync_config = SyncConfig { { { root, "", "", "editor" } } };
        open_window(root);
    }

    // QtTest calls this once, before init() runs for the first row, so the rows use constants only
    // and must not touch the window or `root`.
    void relocated_notes_cover_documents_below_the_old_path_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<std::vector<Relocation>>("pairs");
        // Renaming "a" to "x" swaps only the leading part: a/c/d.md becomes x/c/d.md. The sibling
        // ab.md must be missing from the pairs.
        QTest::newRow("folder") << "a" << "x"
                                << std::vector<Relocation> { { rel("a/c/d.md"), rel("x/c/d.md") },
                                       { rel("a/b.md"), rel("x/b.md") } };
        // The whole old path is replaced, not just its last part: a/c/d.md loses "a/c" and becomes
        // y/d.md, with nothing of "a" left.
        QTest::newRow("inner folder") << "a/c" << "y"
                                      << std::vector<Relocation> { { rel("a/c/d.md"), rel("y/d.md") } };
        QTest::newRow("document") << "ab.md" << "a/ab.md"
                                  << std::vector<Relocation> { { rel("ab.md"), rel("a/ab.md") } };
        // A path the tree does not hold gives an empty list, not an error.
        QTest::newRow("nothing there") << "zzz" << "x" << std::vector<Relocation> {};
    }
    void relocated_notes_cover_documents_below_the_old_path()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(std::vector<Relocation>, pairs);
        // In the tree's order: a folder's subfolders before its documents.
        const auto got = relocated_notes(w->session->snapshot(), rel(from.toUtf8().constData()),
            rel(to.toUtf8().constData()));
        QCOMPARE(got, pairs);
    }

    void relocation_needs_a_valid_name()
    {
        // A rename keeps the parent folder and changes the last part only, so a/b.md with the name
        // c.md gives a/c.md.
        QCOMPARE(relocation(FileOperation::Rename { rel("a/b.md"), "c.md" }),
            std::optional(Relocation { rel("a/b.md"), rel("a/c.md") }));
        // The empty NotebookPath is the notebook's top level. A move keeps the name, so a/b.md
        // lands at b.md.
        QCOMPARE(relocation(FileOperation::Move { rel("a/b.md"), NotebookPath {} }),
            std::optional(Relocation { rel("a/b.md"), rel("b.md") }));
        // A new name must be a single visible one: a slash would turn the rename into a move, and
        // a leading dot would make the entry hidden.
        QVERIFY(!relocation(FileOperation::Rename { rel("a/b.md"), "x/y.md" }));
        QVERIFY(!relocation(FileOperation::Rename { rel("a/b.md"), ".h" }));
        // The top level itself cannot be moved, and a trash has no new path to give; both answer
        // with nothing instead of a pair.
        QVERIFY(!relocation(FileOperation::Move { NotebookPath {}, rel("a") }));
        QVERIFY(!relocation(FileOperation::Trash { rel("a/b.md") }));
    }

    void renaming_a_folder_carries_tabs_pins_and_order()
    {
        open_document("a/b.md");
        open_document("a/c/d.md");
        // Two pins lie below the renamed folder and one beside it. The third shows that pins
        // outside the folder keep their path.
        set_note_pinned(*w, root, rel("a/b.md"), true);
        set_note_pinned(*w, root, rel("a/c/d.md"), true);
        set_note_pinned(*w, root, rel("ab.md"), true);
        // A custom order with the subfolder first. After the rename the same two entries must
        // stand in the same order under "x", here and in the saved state.
        const std::vector<NotebookPath> order { rel("a/c"), rel("a/b.md") };
        w->desktop_state.set_sibling_order(root, rel("a"), order);
        // Counted after the set-up, so the growth checked below comes from the rename.
        const auto states = fakes->saved_states.size();

        QCOMPARE(apply_file(*w, root, FileOperation::Rename { rel("a"), "x" }), std::nullopt);

        QCOMPARE(tab_paths(*w), (std::vector<std::string> { "x/b.md", "x/c/d.md" }));
        QVERIFY(pins::contains(w->pins, root, rel("x/b.md")));
        QVERIFY(pins::contains(w->pins, root, rel("x/c/d.md")));
        QVERIFY(pins::contains(w->pins, root, rel("ab.md")));
        QVERIFY(!pins::contains(w->pins, root, rel("a/b.md")));
        // Read back from disk, because the window's own pins could be right without having been
        // saved.
        auto on_disk = pins::load(scratch->root() / "config" / "pinned-notes.json");
        QVERIFY(on_disk);
        QVERIFY(pins::contains(*on_disk, root, rel("x/c/d.md")));
        QCOMPARE(w->desktop_state.entry_order.at(root), (std::vector<NotebookPath> { rel("x/c"), rel("x/b.md") }));
        QVERIFY(fakes->saved_states.size() > states);
        QCOMPARE(fakes->saved_states.back().entry_order.at(root),
            (std::vector<NotebookPath> { rel("x/c"), rel("x/b.md") }));
        QCOMPARE(Scratch::read(root / "x" / "c" / "d.md"), std::string("# D\n"));
        QVERIFY(!fakes->queued_syncs.empty() && fakes->queued_syncs.back() == root);
    }

    void renaming_an_open_pinned_note_moves_its_tab_and_pin()
    {
        open_document("n.md");
        set_note_pinned(*w, root, rel("n.md"), true);
        QCOMPARE(apply_file(*w, root, FileOperation::Rename { rel("n.md"), "m.md" }), std::nullopt);
        QCOMPARE(tab_paths(*w), (std::vector<std::string> { "m.md" }));
        QVERIFY(pins::contains(w->pins, root, rel("m.md")));
        // The editor holds a path of its own besides the tab's. Left at n.md, the next save would
        // go to the old name.
        QCOMPARE(w->session->editor()->document.path(), rel("m.md"));
        QVERIFY(!fs::exists(root / "n.md"));
    }

    void refusals_change_nothing()
    {
        // Taken before either refusal and compared after both, so a refusal that had already
        // written something would show.
        const auto before = files_of(root);
        // Another notebook than the one the caller saw.
        QCOMPARE(apply_file(*w, scratch->root() / "Other", FileOperation::Rename { rel("n.md"), "m.md" }),
            std::optional(std::string(NOTEBOOK_SWITCHED)));
        // Unsaved task edits in the inspector.
        QVERIFY(!w->tasks.empty());
        // Selecting a task and changing its title leaves an edit in the inspector that is not
        // saved yet, which is what the refusal guards.
        select_task(*w, TaskReference(w->tasks.front()));
        w->inspector.title_input->set_text("Changed");
        // One refusal gives two texts: the caller gets LEAVE_TASK_FOR_FILES, while the error line
        // shows LEAVE_TASK_MESSAGE. The task stays selected, so its edit can still be saved or
        // dropped.
        QCOMPARE(apply_file(*w, root, FileOperation::Rename { rel("n.md"), "m.md" }),
            std::optional(std::string(LEAVE_TASK_FOR_FILES)));
        QCOMPARE(w->error, std::optional(std::string(LEAVE_TASK_MESSAGE)));
        QVERIFY(w->inspector.selected_task);
        QCOMPARE(files_of(root), before);
    }

    void a_single_document_window_cannot_manage_files()
    {
        // Replaces the window from init() by one opened on a single file. The root passed below is
        // still that of the notebook, so the refusal comes from the kind of window and not from a
        // switched notebook.
        open_window(root / "n.md");
        QVERIFY(w->session->single_document());
        const auto before = files_of(root);
        QCOMPARE(apply_file(*w, root, FileOperation::Rename { rel("n.md"), "m.md" }),
            std::optional(std::string("Open the notebook to manage its files")));
        QCOMPARE(files_of(root), before);
    }

    void a_failed_operation_returns_its_text()
    {
        open_document("n.md");
        w->error = "earlier";
        // The target ab.md exists already. The failure goes to the caller alone: the text
        // "earlier" in the error line has to survive, and neither file nor tab may change.
        const auto got = apply_file(*w, root, FileOperation::Rename { rel("n.md"), "ab.md" });
        QVERIFY(got);
        QCOMPARE(tab_paths(*w), (std::vector<std::string> { "n.md" }));
        QCOMPARE(w->error, std::optional<std::string>("earlier"));
        QCOMPARE(Scratch::read(root / "ab.md"), std::string("# AB\n"));
    }

    void trashing_fades_the_entry_and_its_tab()
    {
        open_document("Projects/Plan.md");
        // The task belongs to n.md, not to the note being trashed; even so the inspector must have
        // let go of it after the operation.
        QVERIFY(!w->tasks.empty());
        select_task(*w, TaskReference(w->tasks.front()));
        w->error = "earlier";
        background->trash_refreshes.clear();
        // The row's place has to be found before the operation, since the snapshot no longer lists
        // the entry afterwards. Should the note be missing, the result is entries.size(), which no
        // real row can have.
        const auto index = [&] {
            const auto& entries = w->session->snapshot().entries;
            for (std::size_t i = 0; i < entries.size(); ++i)
                if (entries[i].path == rel("Projects/Plan.md"))
                    return i;
            return entries.size();
        }();
        QCOMPARE(apply_file(*w, root, FileOperation::Trash { rel("Projects/Plan.md") }), std::nullopt);

        QVERIFY(!fs::exists(root / "Projects" / "Plan.md"));
        bool stored = false;
        // The trash stores an item under a name of its own that begins with "entry-", so the
        // note's former file name is not what to look for.
        for (const auto& item : fs::directory_iterator(root / ".tavrik" / "trash"))
            stored = stored || item.path().filename().string().starts_with("entry-");
        QVERIFY(stored);
        QCOMPARE(w->paper_dust.entries().size(), std::size_t(1));
        QCOMPARE(w->paper_dust.tabs().size(), std::size_t(1));
        const auto& entry = w->paper_dust.entries().front();
        QCOMPARE(entry.index, index);
        QCOMPARE(entry.entry.path, rel("Projects/Plan.md"));
        QVERIFY(entry.dust.specks);
        QCOMPARE(entry.dust.start, clock.now());
        // Row and tab must fade as one, so both carry the same start time.
        QCOMPARE(w->paper_dust.tabs().front().dust.start, entry.dust.start);
        QCOMPARE(w->paper_dust.tabs().front().tab, paper_dust::Tab { rel("Projects/Plan.md") });
        QVERIFY(tab_paths(*w).empty());
        QCOMPARE(background->trash_refreshes.size(), std::size_t(1));
        QVERIFY(!w->inspector.selected_task);
        // A trash that succeeds leaves an older message in the error line alone.
        QCOMPARE(w->error, std::optional<std::string>("earlier"));
        QCOMPARE(fakes->queued_syncs.back(), root);

        // The fades end with their animation.
        struct NoFrames final : paper_dust::AnimationFrames {
            void request_frame() override {}
        } frames;
        clock.advance(std::chrono::seconds(1));
        w->paper_dust.frame(clock.now(), frames);
        QVERIFY(w->paper_dust.empty());
    }

    void creating_reloads_nothing_of_the_trash()
    {
        background->trash_refreshes.clear();
        // Only a trash needs the trash read again and a row faded; a new folder must cause
        // neither.
        QCOMPARE(apply_file(*w, root, FileOperation::NewFolder { NotebookPath {}, "Fresh" }), std::nullopt);
        QVERIFY(fs::is_directory(root / "Fresh"));
        QVERIFY(background->trash_refreshes.empty());
        QVERIFY(w->paper_dust.empty());
    }

    void the_board_settings_of_moved_documents_follow_them()
    {
        using task_board::TaskBoard;
        using task_board::TaskListLayout;
        const fs::path views = *w->task_board_file.path;
        // The board is changed as a copy and handed to store_task_board, so that the window's
        // board and the file agree before the rename.
        TaskBoard board = w->task_board;
        board.filters_mut(root / "a" / "b.md").layout = TaskListLayout::Table;
        board.filters_mut(root / "ab.md").layout = TaskListLayout::Cards;
        // A key already at the new place is replaced by the moved one.
        board.filters_mut(root / "x" / "b.md").layout = TaskListLayout::Cards;
        QVERIFY(task_board::store_task_board(*w, board));

        QCOMPARE(apply_file(*w, root, FileOperation::Rename { rel("a"), "x" }), std::nullopt);
        const auto& documents = w->task_board.documents;
        // Three keys become two: a/b.md takes the place of x/b.md and brings its Table layout,
        // replacing the Cards set there.
        QCOMPARE(documents.size(), std::size_t(2));
        QVERIFY(!documents.contains(root / "a" / "b.md"));
        QCOMPARE(documents.at(root / "x" / "b.md").layout, TaskListLayout::Table);
        QCOMPARE(documents.at(root / "ab.md").layout, TaskListLayout::Cards);
        auto stored = TaskBoard::load(views);
        QVERIFY(stored);
        QCOMPARE(stored->documents, documents);

        // A rename that moves no board entry leaves the file alone.
        const auto before = Scratch::read(views);
        // With the file deleted, a needless write would create it again, which makes the write
        // visible even if its content were the same.
        fs::remove(views);
        QCOMPARE(apply_file(*w, root, FileOperation::Rename { rel("n.md"), "m.md" }), std::nullopt);
        QVERIFY(!fs::exists(views));
        Scratch::write(views, before);

        // A board that cannot be written keeps its old keys; its error reaches the error line.
        fs::remove(views);
        // A folder that is not empty stands at the file's path, so the board can neither be
        // written there nor replace it.
        fs::create_directories(views / "blocker");
        w->error.reset();
        // The rename itself succeeded, so the caller gets no failure. The board's trouble shows
        // only in the error line, and without the prefix used for pins.
        QCOMPARE(apply_file(*w, root, FileOperation::Rename { rel("ab.md"), "ba.md" }), std::nullopt);
        QVERIFY(w->error && !w->error->empty());
        QVERIFY(!w->error->starts_with(PINS_UPDATE_FAILED));
        QVERIFY(w->task_board.documents.contains(root / "ab.md"));
        QVERIFY(fs::exists(root / "ba.md"));
    }

    void a_pins_failure_reaches_the_error_line_after_a_warning()
    {
        open_document("n.md");
        set_note_pinned(*w, root, rel("n.md"), true);
        // The pins file cannot be replaced: a folder stands in its place.
        const fs::path pins_file = scratch->root() / "config" / "pinned-notes.json";
        fs::remove(pins_file);
        fs::create_directories(pins_file / "blocker");
        w->error.reset();
        QCOMPARE(apply_file(*w, root, FileOperation::Rename { rel("n.md"), "m.md" }), std::nullopt);
        QVERIFY(w->error);
        QVERIFY(w->error->starts_with(PINS_UPDATE_FAILED));
        // Pins change in memory only if they could be saved: the pin stays at n.md while the tab
        // already follows the file to m.md.
        QVERIFY(pins::contains(w->pins, root, rel("n.md")));
        QCOMPARE(tab_paths(*w), (std::vector<std::string> { "m.md" }));
    }

    // ----- A trash written off the UI thread.

    // The trashed items' texts by their former paths.
    std::map<std::string, std::string> trashed_texts()
    {
        // The notebook is opened anew, so this reads what is on disk and not the window's view of
        // it. An item without a text preview is given as "/". Though it stands among the slots,
        // QtTest does not run it as a test, because it returns a value.
        std::map<std::string, std::string> texts;
        auto notebook = tavrik_notebook::Notebook::open(root).expect("opens");
        for (const auto& entry : notebook.trash_entries().expect("lists"))
            texts[entry.path.as_path().generic_string()] = notebook.trash_preview(entry.id).expect("reads").value_or("/");
        return texts;
    }

    void a_held_trash_refuses_other_operations_and_takes_the_typing_along()
    {
        struct Case {
            const char* label;
            const char* trashed;
            // The open note's text afterwards; none when it went to the trash.
            std::optional<std::string> open_after;
            // The trashed item's text in the trash.
            std::string in_trash;
        };
        // The open note is Projects/Plan.md in both cases. In the first it is trashed itself, and
        // the later typing has to end up in the trash; in the second a/b.md goes, and the typing
        // stays in the editor.
        const Case cases[] = {
            { "the open note", "Projects/Plan.md", std::nullopt, "# Plan\ntyped\nwhile it went\n" },
            { "another note", "a/b.md", "# Plan\ntyped\nwhile it went\n", "# B\n" },
        };
        for (const auto& c : cases) {
            init();
            open_document("Projects/Plan.md");
            std::vector<BackgroundJob> held;
            // The port normally passes a job to the executor. Kept in `held`, it waits until the
            // test calls it: the job does the disk work and returns a second function, the answer,
            // which takes the result in on the UI thread.
            w->wiring().ports.run_relocation = [&held](BackgroundJob job) { held.push_back(std::move(job)); };
            background->trash_refreshes.clear();
            w->session->update_editor_text("# Plan\ntyped\n");

            QCOMPARE(apply_file(*w, root, FileOperation::Trash { rel(c.trashed) }), std::nullopt);
            // The save and the trash wait for the executor: the window shows
            // the note where it was, refuses other file operations, and
            // typing goes on.
            QCOMPARE(held.size(), std::size_t(1));
            QVERIFY2(fs::exists(root / c.trashed), c.label);
            QCOMPARE(Scratch::read(root / "Projects" / "Plan.md"), std::string("# Plan\n"));
            QVERIFY(w->file_relocation.pending);
            QVERIFY(w->paper_dust.empty());
            QCOMPARE(apply_file(*w, root, FileOperation::Trash { rel("n.md") }), std::optional(relocation_pending()));
            w->session->update_editor_text("# Plan\ntyped\nwhile it went\n");

            // Only the disk work is done here. The note is already gone from its place, while the
            // window learns of it with answer() below.
            auto answer = held.front()();
            held.clear();
            QVERIFY2(!fs::exists(root / c.trashed), c.label);
            answer();

            QVERIFY2(!w->file_relocation.pending, c.label);
            QCOMPARE(w->error, std::optional<std::string>());
            QCOMPARE(trashed_texts(), (std::map<std::string, std::string> { { c.trashed, c.in_trash } }));
            QCOMPARE(w->paper_dust.entries().size(), std::size_t(1));
            QCOMPARE(background->trash_refreshes.size(), std::size_t(1));
            QCOMPARE(fakes->queued_syncs.back(), root);
            const auto& entries = w->session->snapshot().entries;
            QVERIFY2(std::none_of(entries.begin(), entries.end(), [&](const auto& e) { return e.path == rel(c.trashed); }),
                c.label);
            if (!c.open_after) {
                // Closed, and nothing of it written back at its old place.
                QVERIFY(!w->session->editor());
                QVERIFY(tab_paths(*w).empty());
                // The save must succeed with nothing to do; writing the closed note would bring
                // the trashed file back.
                QVERIFY(save(*w));
                QVERIFY(!fs::exists(root / c.trashed));
                continue;
            }
            // The text of the start saved; the typing since is the autosave's.
            QCOMPARE(Scratch::read(root / "Projects" / "Plan.md"), std::string("# Plan\ntyped\n"));
            QCOMPARE(w->session->editor()->text, *c.open_after);
            // The job saved the text it was started with, so the last typed line is still only in
            // the editor. A pending autosave proves it is not forgotten, and the save then writes
            // it.
            QVERIFY(w->autosave_task);
            QVERIFY(save(*w));
            QCOMPARE(Scratch::read(root / "Projects" / "Plan.md"), *c.open_after);
        }
    }

    void a_failed_trash_shows_its_error_and_keeps_everything()
    {
        open_document("Projects/Plan.md");
        w->session->update_editor_text("# Plan\ntyped\n");
        background->trash_refreshes.clear();
        // Only an empty folder goes to the trash: the write refuses it.
        QCOMPARE(apply_file(*w, root, FileOperation::Trash { rel("a") }), std::nullopt);
        QVERIFY(w->error && !w->error->empty());
        QVERIFY(!w->file_relocation.pending);
        QVERIFY(fs::exists(root / "a" / "b.md"));
        QVERIFY(trashed_texts().empty());
        QVERIFY(w->paper_dust.empty());
        QVERIFY(background->trash_refreshes.empty());
        QCOMPARE(w->session->editor()->document.path(), rel("Projects/Plan.md"));
        // The open note is saved even though the trash is refused, so the typing is on disk.
        QCOMPARE(Scratch::read(root / "Projects" / "Plan.md"), std::string("# Plan\ntyped\n"));
    }

    void a_trash_on_its_way_when_the_window_closes_loses_nothing()
    {
        open_document("Projects/Plan.md");
        std::vector<BackgroundJob> held;
        w->wiring().ports.run_relocation = [&held](BackgroundJob job) { held.push_back(std::move(job)); };
        w->session->update_editor_text("# Plan\ntyped\n");
        QCOMPARE(apply_file(*w, root, FileOperation::Trash { rel("Projects/Plan.md") }), std::nullopt);
        QCOMPARE(held.size(), std::size_t(1));
        w.reset();
        while (!held.empty()) {
            // The job is taken out of the list before it is called, because running it or its
            // answer may add the next job to the same list. An empty answer is allowed and
            // skipped.
            BackgroundJob job = std::move(held.front());
            held.erase(held.begin());
            if (auto next = job())
                next();
        }
        // In the trash with its typing, or where it was with it: never gone.
        const auto texts = trashed_texts();
        // Either outcome is accepted, but the file must exist in exactly one place and must hold
        // the typed line there.
        if (fs::exists(root / "Projects" / "Plan.md")) {
            QVERIFY(texts.empty());
            QCOMPARE(Scratch::read(root / "Projects" / "Plan.md"), std::string("# Plan\ntyped\n"));
        } else {
            QCOMPARE(texts, (std::map<std::string, std::string> { { "Projects/Plan.md", "# Plan\ntyped\n" } }));
        }
    }

    // ----- A rename or move prepared off the UI thread (relocate_file).

    void a_held_relocation_refuses_other_operations_and_keeps_typing()
    {
        // Written after init() opened its window, so the window is opened again to have the new
        // note in its tree.
        Scratch::write(root / "Index.md", "[B](a/b.md) [D](a/c/d.md)\n");
        open_window(root);
        open_document("Projects/Plan.md");
        std::vector<std::optional<std::string>> answers;
        // Collects each answer in order: a text is a refusal or failure, an empty optional is
        // success.
        auto record = [&answers](std::optional<std::string> failure) { answers.push_back(std::move(failure)); };
        std::vector<BackgroundJob> held;
        w->wiring().ports.run_relocation = [&held](BackgroundJob job) { held.push_back(std::move(job)); };

        // The rename takes three jobs: reading the notes, then saving the open note and moving the
        // folder, then rewriting links in the other notes. Each answer queues the next job, and
        // the window counts as pending until the last one is taken in.
        relocate_file(*w, root, FileOperation::Rename { rel("a"), "x" }, record);
        QCOMPARE(held.size(), std::size_t(1));
        QVERIFY(answers.empty());
        QVERIFY(fs::exists(root / "a" / "b.md"));

        // While the notes are read: no other file operation of the window,
        // not even one of the same entry; typing goes on, a link among it.
        const std::string pending = relocation_pending();
        QCOMPARE(apply_file(*w, root, FileOperation::Trash { rel("a/b.md") }), std::optional(pending));
        relocate_file(*w, root, FileOperation::Move { rel("a"), rel("Projects") }, record);
        QCOMPARE(answers, (std::vector<std::optional<std::string>> { pending }));
        // This link is typed after the preparation was queued. It must still be rewritten, so the
        // later steps have to use the editor's current text.
        w->session->update_editor_text("# Plan\ntyped [B](../a/b.md)\n");

        auto answer = held.front()();
        held.clear();
        QVERIFY(fs::exists(root / "a" / "b.md"));
        answer();

        // The save and the move come next, off the UI thread too: until
        // they are taken in the window shows the entry where it was, and
        // what is typed meanwhile stays.
        QCOMPARE(held.size(), std::size_t(1));
        QVERIFY(fs::exists(root / "a" / "b.md"));
        QVERIFY(answers.size() == 1 && w->file_relocation.pending);
        QCOMPARE(apply_file(*w, root, FileOperation::Trash { rel("Index.md") }), std::optional(pending));
        w->session->update_editor_text("# Plan\ntyped [B](../a/b.md)\nwhile it moved\n");
        answer = held.front()();
        held.clear();
        QVERIFY(!fs::exists(root / "a"));
        // The job writes the text as it stood when the move was started, with ../a/b.md already
        // turned into ../x/b.md. The line "while it moved" came later and is not on disk yet.
        QCOMPARE(Scratch::read(root / "Projects" / "Plan.md"), std::string("# Plan\ntyped [B](../x/b.md)\n"));
        answer();

        // Moved, the tree and the open note following; the other notes'
        // links come next, off the UI thread.
        QVERIFY(!fs::exists(root / "a"));
        QCOMPARE(Scratch::read(root / "x" / "b.md"), std::string("# B\n"));
        // The answer merges the two: the link changes as on disk and the later line is kept. The
        // editor is therefore ahead of the file and must be dirty.
        QCOMPARE(w->session->editor()->text, std::string("# Plan\ntyped [B](../x/b.md)\nwhile it moved\n"));
        QVERIFY(w->session->editor()->dirty());
        const auto& entries = w->session->snapshot().entries;
        QVERIFY(std::any_of(entries.begin(), entries.end(), [](const auto& entry) { return entry.path == rel("x/c/d.md"); }));
        // The tree still lists ab.md, so this holds only because starts_with compares whole path
        // parts and not letters.
        QVERIFY(std::none_of(entries.begin(), entries.end(), [](const auto& entry) { return entry.path.starts_with(rel("a")); }));
        QCOMPARE(held.size(), std::size_t(1));
        // Still just the refusal from before: the caller hears of success only once the other
        // notes' links are written.
        QCOMPARE(answers.size(), std::size_t(1));
        QVERIFY(w->file_relocation.pending);
        QCOMPARE(apply_file(*w, root, FileOperation::Trash { rel("Index.md") }), std::optional(pending));

        answer = held.front()();
        held.clear();
        answer();
        QCOMPARE(answers, (std::vector<std::optional<std::string>> { pending, std::nullopt }));
        QCOMPARE(Scratch::read(root / "Index.md"), std::string("[B](x/b.md) [D](x/c/d.md)\n"));
        // The record of the operation under way is removed at the end; a leftover would stand for
        // an unfinished move.
        QVERIFY(!fs::exists(root / ".tavrik" / "pending"));
        QVERIFY(!fakes->queued_syncs.empty() && fakes->queued_syncs.back() == root);
        QVERIFY(!w->file_relocation.pending);
        // With nothing pending, the next operation is accepted. Renaming back also saves the open
        // note, so its file now has the old link again and the line that was only in the editor.
        QCOMPARE(apply_file(*w, root, FileOperation::Rename { rel("x"), "a" }), std::nullopt);
        QCOMPARE(Scratch::read(root / "Projects" / "Plan.md"),
            std::string("# Plan\ntyped [B](../a/b.md)\nwhile it moved\n"));
    }

    void a_relocation_that_cannot_finish_moves_nothing()
    {
        struct Case {
            const char* label;
            // Runs after the relocation was started and before its first job, so the change meets
            // a move that is already being prepared.
            std::function<void(Workspace&)> meanwhile;
            // The answer's text; none for the move's own error, whatever it says.
            std::optional<std::string> message;
        };
        const Case cases[] = {
            // The editor's snapshot gate gives the commit up (a sync run).
            { "gate dropped", [](Workspace& w) { w.sync_running = true; },
                relocation_dropped() },
            // The entry went elsewhere meanwhile.
            { "entry gone", [this](Workspace&) { fs::rename(root / "a", root / "gone"); }, std::nullopt },
        };
        for (const auto& c : cases) {
            init();
            Scratch::write(root / "Index.md", "[B](a/b.md)\n");
            std::vector<std::optional<std::string>> answers;
            std::vector<BackgroundJob> held;
            w->wiring().ports.run_relocation = [&held](BackgroundJob job) { held.push_back(std::move(job)); };
            relocate_file(*w, root, FileOperation::Rename { rel("a"), "x" },
                [&answers](std::optional<std::string> failure) { answers.push_back(std::move(failure)); });
            c.meanwhile(*w);
            while (!held.empty()) {
                BackgroundJob job = std::move(held.front());
                held.erase(held.begin());
                if (auto answer = job())
                    answer();
            }

            // The caller must be answered exactly once, and with a text, whichever step gave up.
            QVERIFY2(answers.size() == 1 && answers.front() && !answers.front()->empty(), c.label);
            if (c.message)
                QCOMPARE(*answers.front(), *c.message);
            QVERIFY2(!fs::exists(root / "x"), c.label);
            QCOMPARE(Scratch::read(root / "Index.md"), std::string("[B](a/b.md)\n"));
            QVERIFY2(!w->file_relocation.pending, c.label);
            QVERIFY2(!fs::exists(root / ".tavrik" / "pending"), c.label);
            w->sync_running = false;
        }

        // A note the preparation cannot read refuses the move at its end.
        init();
        // The byte 0xFF never occurs in valid UTF-8, so this note cannot be read as text. The
        // failure has to name the note in front of its reason.
        Scratch::write(root / "Bad.md", "\xff\n");
        // The outer optional tells whether an answer came at all, the inner one whether it was a
        // failure; both must be set here.
        std::optional<std::optional<std::string>> got;
        relocate_file(*w, root, FileOperation::Rename { rel("a"), "x" },
            [&got](std::optional<std::string> failure) { got = std::move(failure); });
        QVERIFY(got && *got);
        QVERIFY2((*got)->starts_with("Bad.md: "), (*got)->c_str());
        QVERIFY(fs::exists(root / "a" / "b.md"));
        QVERIFY(!w->file_relocation.pending);
    }

    void a_relocation_answered_after_its_window_closed_writes_nothing()
    {
        Scratch::write(root / "Index.md", "[B](a/b.md)\n");
        bool answered = false;
        std::vector<BackgroundJob> held;
        w->wiring().ports.run_relocation = [&held](BackgroundJob job) { held.push_back(std::move(job)); };
        relocate_file(*w, root, FileOperation::Rename { rel("a"), "x" }, [&](std::optional<std::string>) { answered = true; });
        // Taken once the relocation has started, so it covers whatever the start itself may have
        // written.
        const auto before = files_of(root);
        w.reset();
        // Job and answer both have to remain callable without the window. The preparation only
        // reads, and its answer finds no window to go on with, so the move is never begun.
        auto answer = held.front()();
        answer();
        QVERIFY(!answered);
        QCOMPARE(files_of(root), before);
    }

    void a_relocation_committed_before_its_window_closed_still_rewrites_the_links()
    {
        Scratch::write(root / "Index.md", "[B](a/b.md)\n");
        bool answered = false;
        std::vector<BackgroundJob> held;
        w->wiring().ports.run_relocation = [&held](BackgroundJob job) { held.push_back(std::move(job)); };
        relocate_file(*w, root, FileOperation::Rename { rel("a"), "x" }, [&](std::optional<std::string>) { answered = true; });
        // The preparation and its answer run while the window still exists. That is the difference
        // from the test before: the move itself is queued when the window goes.
        auto answer = held.front()();
        held.clear();
        answer();
        // The move is on its way to the disk when the window goes.
        QCOMPARE(held.size(), std::size_t(1));
        w.reset();
        // The remaining jobs have to carry the move through to the rewritten links by themselves,
        // since stopping halfway would leave Index.md pointing at a/b.md. The caller's callback is
        // not called any more.
        while (!held.empty()) {
            BackgroundJob job = std::move(held.front());
            held.erase(held.begin());
            if (auto next = job())
                next();
        }
        QVERIFY(!answered);
        QVERIFY(fs::exists(root / "x" / "b.md"));
        QCOMPARE(Scratch::read(root / "Index.md"), std::string("[B](x/b.md)\n"));
        // The folder for records may stay behind, but no record may be left in it.
        QVERIFY(!fs::exists(root / ".tavrik" / "pending") || fs::is_empty(root / ".tavrik" / "pending"));
    }
};

// The runner knows the test only through this function, as the class is defined in this file
// alone.
std::unique_ptr<QObject> make_apply_test()
{
    return std::make_unique<ApplyTest>();
}

#include "apply_test.moc"
