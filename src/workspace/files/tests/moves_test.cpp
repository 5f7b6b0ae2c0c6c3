// Moving sidebar entries on two real notebooks with fake ports (the
// snapshot gate runs at once): what a drop means, the custom order, the
// read-only refusal, the reveal, the move into another notebook with its
// tabs and the folder chooser, answered later by a recording picker.
#include "support.h"

#include "background.h"
#include "fixture.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/files/apply.h"
#include "tavrik_desktop/workspace/files/moves.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_platform/fault_injection.h"
#include "tavrik_storage/recovery.h"

#include <QtTest/QTest>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace tavrik_desktop::workspace::files;
namespace fs = std::filesystem;

namespace {

SidebarDestination edge(const char* path, bool after)
{
    return { SidebarDestination::Entry { rel(path), after } };
}
SidebarDestination into(const char* path)
{
    return { SidebarDestination::Folder { *path ? rel(path) : NotebookPath {} } };
}

// A picker that keeps the answer callback for the test to call later.
struct LaterPicker final : setup::PathPicker {
    std::vector<setup::PathRequest> requests;
    std::function<void(setup::PathAnswer)> pending;
    void ask(QWidget&, const setup::PathRequest& request, std::function<void(setup::PathAnswer)> answer) override
    {
        requests.push_back(request);
        pending = std::move(answer);
    }
    void answer(std::vector<fs::path> paths)
    {
        auto call = std::exchange(pending, nullptr);
        call(setup::PathAnswer { setup::PathAnswer::Paths { std::move(paths) } });
    }
};

} // namespace

Q_DECLARE_METATYPE(SidebarDestination)

class MovesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    std::shared_ptr<Background> background;
    std::unique_ptr<Workspace> w;
    fs::path work;
    fs::path home;

    void open_window(const fs::path& path)
    {
        w = background_window(fakes, background, path);
        background->run_jobs();
    }
    // The children of `folder` of `root` in the sidebar's order.
    std::vector<std::string> siblings(const fs::path& root, const char* folder)
    {
        const NotebookPath parent = *folder ? rel(folder) : NotebookPath {};
        std::vector<std::string> out;
        for (const auto& entry : w->desktop_state.ordered_entries(*sidebar_snapshot(*w, root)))
            if (entry.path.parent_path() == parent)
                out.push_back(entry.path.as_path().generic_string());
        return out;
    }
    // transfer_sidebar_entry with its answer, once the executor's jobs ran.
    std::variant<NotebookPath, std::string> transfer(const fs::path& source_root, const NotebookPath& entry,
        const fs::path& target_root, const NotebookPath& folder)
    {
        std::optional<std::variant<NotebookPath, std::string>> got;
        transfer_sidebar_entry(*w, source_root, entry, target_root, folder,
            [&got](std::variant<NotebookPath, std::string> moved) { got = std::move(moved); });
        if (!got)
            background->run_jobs();
        return got ? *got : std::variant<NotebookPath, std::string>(std::string("unanswered"));
    }
    // The records of file operations under way in the notebook at `root`;
    // a kill may also leave the hidden temporary file of one half written.
    static std::vector<QByteArray> records_in(const fs::path& root)
    {
        std::vector<QByteArray> records;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(root / ".tavrik" / "pending", ignored))
            if (!entry.path().filename().string().starts_with(".tmp"))
                records.push_back(QByteArray::fromStdString(entry.path().filename().string()));
        return records;
    }
    std::vector<std::string> tab_paths() const
    {
        std::vector<std::string> paths;
        for (const auto& tab : w->tab_strip.tabs)
            if (const auto* path = tab.path())
                paths.push_back(path->as_path().generic_string());
        return paths;
    }

private slots:
    void init()
    {
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        background = std::make_shared<Background>();
        Scratch::write(scratch->preferences(), "{}");
        fakes->preferences_path = scratch->preferences();
        work = scratch->notebook("Work", { { "list/a.md", "# A\n" }, { "list/b.md", "# B\n" }, { "list/c.md", "# C\n" },
                                             { "list/d.md", "# D\n" }, { "top/sub/s.md", "# S\n" },
                                             { "top/t.md", "# T\n" }, { "x.md", "# X\n" }, { "y.md", "# Y\n- [ ] one\n" } });
        home = scratch->notebook("Home", { { "deep/er/keep.md", "# K\n" }, { "h.md", "# H\n" } });
        DesktopState state;
        state.register_root(work);
        state.register_root(home);
        fakes->desktop_state = state;
        fakes->sync_config = SyncConfig { { { work, "", "", "editor" }, { home, "", "", "editor" } } };
        open_window(work);
        QVERIFY(w->session && !w->session->single_document());
        QVERIFY(w->sidebar.snapshots.contains(home));
    }
    void cleanup()
    {
        setup::set_path_picker(nullptr);
        w.reset();
        scratch.reset();
    }

    void the_order_arithmetic_data()
    {
        QTest::addColumn<QString>("moving");
        QTest::addColumn<SidebarDestination>("destination");
        QTest::addColumn<QStringList>("order");
        // Natural order a, b, c, d.
        QTest::newRow("i = 3, j = 1, upper edge: 1") << "list/d.md" << edge("list/b.md", false)
                                                    << QStringList { "a", "d", "b", "c" };
        QTest::newRow("i = 1, j = 3, lower edge: 3") << "list/b.md" << edge("list/d.md", true)
                                                    << QStringList { "a", "c", "d", "b" };
        QTest::newRow("lower edge of the one above") << "list/c.md" << edge("list/b.md", true)
                                                    << QStringList { "a", "b", "c", "d" };
        QTest::newRow("its own edge") << "list/b.md" << edge("list/b.md", false) << QStringList { "a", "b", "c", "d" };
        QTest::newRow("the folder it lies in") << "list/b.md" << into("list") << QStringList { "a", "b", "c", "d" };
    }
    void the_order_arithmetic()
    {
        QFETCH(QString, moving);
        QFETCH(SidebarDestination, destination);
        QFETCH(QStringList, order);
        // Another folder's run stays as it is.
        w->desktop_state.set_sibling_order(work, rel("top"), std::vector { rel("top/t.md"), rel("top/sub") });
        const auto writes = fakes->saved_states.size();
        place_sidebar_entry(*w, work, rel(moving.toUtf8().constData()), work, destination);
        std::vector<std::string> expected;
        for (const QString& name : order)
            expected.push_back("list/" + name.toStdString() + ".md");
        QCOMPARE(siblings(work, "list"), expected);
        const bool changed = expected != std::vector<std::string> { "list/a.md", "list/b.md", "list/c.md", "list/d.md" };
        QCOMPARE(fakes->saved_states.size(), writes + (changed ? 1 : 0));
        QCOMPARE(siblings(work, "top"), (std::vector<std::string> { "top/t.md", "top/sub" }));
        QVERIFY(!w->error);
        // A reorder moves no file.
        QVERIFY(fs::exists(work / "list" / "a.md") && fs::exists(work / "list" / "d.md"));
    }

    void a_drop_is_placed_once_its_move_is_written()
    {
        std::vector<BackgroundJob> held;
        w->wiring().ports.run_relocation = [&held](BackgroundJob job) { held.push_back(std::move(job)); };
        place_sidebar_entry(*w, work, rel("y.md"), work, edge("list/a.md", true));
        QCOMPARE(held.size(), std::size_t(1));
        QVERIFY(fs::exists(work / "y.md"));
        QCOMPARE(siblings(work, "list"), (std::vector<std::string> { "list/a.md", "list/b.md", "list/c.md", "list/d.md" }));
        // Another drop meanwhile is refused in the error line.
        place_sidebar_entry(*w, work, rel("x.md"), work, edge("list/a.md", true));
        QCOMPARE(w->error, std::optional(relocation_pending()));
        QCOMPARE(held.size(), std::size_t(1));

        w->error.reset();
        // The preparation, then the move written.
        while (!held.empty()) {
            BackgroundJob job = std::move(held.front());
            held.erase(held.begin());
            if (auto answer = job())
                answer();
        }
        QVERIFY(!w->error);
        QVERIFY(fs::exists(work / "list" / "y.md") && fs::exists(work / "x.md"));
        QCOMPARE(siblings(work, "list"),
            (std::vector<std::string> { "list/a.md", "list/y.md", "list/b.md", "list/c.md", "list/d.md" }));
    }

    void drops_within_one_notebook()
    {
        // A folder onto a row inside one of its subfolders: nothing at all.
        const auto writes = fakes->saved_states.size();
        place_sidebar_entry(*w, work, rel("top"), work, edge("top/sub/s.md", true));
        QVERIFY(fs::exists(work / "top" / "sub" / "s.md"));
        QCOMPARE(fakes->saved_states.size(), writes);
        QVERIFY(!w->error);

        // A top-level folder onto another top-level row: a reorder only.
        place_sidebar_entry(*w, work, rel("top"), work, edge("list", false));
        QVERIFY(fs::exists(work / "top" / "t.md"));
        QCOMPARE(siblings(work, "").front(), std::string("top"));

        // A subfolder onto a top-level row: moved to the top level, after it.
        place_sidebar_entry(*w, work, rel("top/sub"), work, edge("x.md", true));
        QVERIFY(!w->error);
        QVERIFY(fs::exists(work / "sub" / "s.md"));
        QVERIFY(!fs::exists(work / "top" / "sub"));
        const auto top = siblings(work, "");
        const auto at = std::find(top.begin(), top.end(), "x.md");
        QVERIFY(at != top.end() && std::next(at) != top.end() && *std::next(at) == "sub");

        // The lower edge of a row in another folder: moved there, right after it.
        place_sidebar_entry(*w, work, rel("y.md"), work, edge("list/a.md", true));
        QVERIFY(fs::exists(work / "list" / "y.md"));
        QCOMPARE(siblings(work, "list"),
            (std::vector<std::string> { "list/a.md", "list/y.md", "list/b.md", "list/c.md", "list/d.md" }));
        std::vector<std::string> stored;
        for (const auto& path : fakes->saved_states.back().entry_order.at(work))
            if (path.parent_path() == rel("list"))
                stored.push_back(path.as_path().generic_string());
        QCOMPARE(stored, siblings(work, "list"));
    }

    void a_viewer_notebook_refuses_before_the_gate()
    {
        for (const bool source_viewer : { true, false }) {
            fakes->sync_config = SyncConfig { { { source_viewer ? work : home, "", "", "viewer" },
                { source_viewer ? home : work, "", "", "editor" } } };
            open_window(work);
            // While a sync run holds the gate, the refusal still shows.
            w->sync_running = true;
            place_sidebar_entry(*w, work, rel("x.md"), home, into(""));
            QCOMPARE(w->error, std::optional<std::string>(std::string(tavrik_desktop::locale::tr("Ten zeszyt jest tylko do odczytu."))));
            QVERIFY(fs::exists(work / "x.md") && !fs::exists(home / "x.md"));
        }
        // Within one viewer notebook, a reorder is no change to its files.
        w->sync_running = false;
        w->error.reset();
        place_sidebar_entry(*w, home, rel("h.md"), home, edge("deep", false));
        QVERIFY(!w->error);
    }

    void a_move_into_another_notebook_reveals_and_orders_it()
    {
        w->sidebar.collapsed_folders[home] = { NotebookPath {}, rel("deep"), rel("deep/er"), rel("other") };
        w->sidebar.expanded_notebooks.clear();
        place_sidebar_entry(*w, work, rel("x.md"), home, edge("deep/er/keep.md", false));
        QVERIFY2(!w->error, w->error ? w->error->c_str() : "");
        QVERIFY(fs::exists(home / "deep" / "er" / "x.md"));
        QVERIFY(!fs::exists(work / "x.md"));
        QCOMPARE(w->sidebar.collapsed_folders[home], (std::set<NotebookPath> { rel("other") }));
        QVERIFY(w->sidebar.expanded_notebooks.contains(home));
        QCOMPARE(siblings(home, "deep/er"), (std::vector<std::string> { "deep/er/x.md", "deep/er/keep.md" }));
        // Both notebooks are queued for sync and their trees read again.
        QVERIFY(std::count(fakes->queued_syncs.begin(), fakes->queued_syncs.end(), home) >= 1);
        QVERIFY(std::count(fakes->queued_syncs.begin(), fakes->queued_syncs.end(), work) >= 1);
        // The menu's move to another notebook is a drop on its root's middle.
        move_sidebar_entry_to_notebook(*w, work, rel("y.md"), home);
        QVERIFY(fs::exists(home / "y.md"));
    }

    void moving_a_folder_with_open_tabs_follows_the_selected_document()
    {
        navigation::navigate(*w, document("top/t.md"));
        navigation::navigate(*w, document("top/sub/s.md"));
        navigation::navigate(*w, document("x.md"));
        navigation::navigate(*w, document("top/t.md"));
        QCOMPARE(tab_paths(), (std::vector<std::string> { "top/t.md", "top/sub/s.md", "x.md" }));

        const auto moved = transfer(work, rel("top"), home, NotebookPath {});
        QCOMPARE(moved, (std::variant<NotebookPath, std::string>(rel("top"))));
        background->run_jobs();
        QVERIFY(fs::exists(home / "top" / "sub" / "s.md"));
        // The window now shows the selected document at its new place.
        QVERIFY(same_path(w->session->notebook().root(), home));
        QCOMPARE(w->session->selection(), document("top/t.md"));
        QVERIFY(w->session->editor());
        // The saved tabs went with their documents; x.md stayed with Work.
        const auto* source = w->desktop_state.find_notebook(work);
        const auto* target = w->desktop_state.find_notebook(home);
        QVERIFY(source && target);
        std::vector<std::string> left;
        for (const auto& tab : source->tabs)
            if (const NotebookPath* path = tab.document_path())
                left.push_back(path->as_path().generic_string());
        QCOMPARE(left, (std::vector<std::string> { "x.md" }));
        QVERIFY(std::find(target->tabs.begin(), target->tabs.end(), saved("top/sub/s.md")) != target->tabs.end());
        QVERIFY(std::find(target->tabs.begin(), target->tabs.end(), saved("top/t.md")) != target->tabs.end());
        QVERIFY(!w->error);
    }

    void documents_moved_into_the_open_notebook_get_their_tabs_here()
    {
        w->desktop_state.find_notebook(home)->tabs = { saved("h.md"), saved("deep/er/keep.md") };
        const auto moved = transfer(home, rel("deep"), work, rel("list"));
        QCOMPARE(moved, (std::variant<NotebookPath, std::string>(rel("list/deep"))));
        QCOMPARE(tab_paths(), (std::vector<std::string> { "list/deep/er/keep.md" }));
        QCOMPARE(w->desktop_state.find_notebook(home)->tabs, (std::vector<SavedTab> { saved("h.md") }));
        // The open notebook's tree was read again: the moved note is listed.
        const auto& entries = w->session->snapshot().entries;
        QVERIFY(std::any_of(entries.begin(), entries.end(),
            [](const auto& entry) { return entry.path == rel("list/deep/er/keep.md"); }));
        QVERIFY(!std::any_of(w->sidebar.snapshots[home]->entries.begin(), w->sidebar.snapshots[home]->entries.end(),
            [](const auto& entry) { return entry.path == rel("deep"); }));
    }

    void a_transfer_on_its_way_refuses_and_its_note_keeps_the_typing()
    {
        navigation::navigate(*w, document("x.md"));
        std::vector<BackgroundJob> held;
        w->wiring().ports.run_relocation = [&held](BackgroundJob job) { held.push_back(std::move(job)); };
        std::vector<std::variant<NotebookPath, std::string>> answers;
        transfer_sidebar_entry(*w, work, rel("x.md"), home, NotebookPath {},
            [&answers](std::variant<NotebookPath, std::string> moved) { answers.push_back(std::move(moved)); });
        QCOMPARE(held.size(), std::size_t(1));
        QVERIFY(answers.empty());
        QVERIFY(fs::exists(work / "x.md"));

        // While the notebooks are read and written: no other file operation
        // of the window, and the open note, moving, is typed into.
        const std::string pending = relocation_pending();
        QCOMPARE(apply_file(*w, work, FileOperation::Trash { rel("y.md") }), std::optional(pending));
        transfer_sidebar_entry(*w, work, rel("y.md"), home, NotebookPath {},
            [&answers](std::variant<NotebookPath, std::string> moved) { answers.push_back(std::move(moved)); });
        QCOMPARE(answers, (std::vector<std::variant<NotebookPath, std::string>> { pending }));
        w->session->update_editor_text("# X\ntyped meanwhile\n");

        auto answer = held.front()();
        held.clear();
        QVERIFY(!fs::exists(work / "x.md"));
        QCOMPARE(Scratch::read(home / "x.md"), std::string("# X\n"));
        answer();
        // On disk at its new place at once, before the other notebook's
        // tree comes: nothing typed waits in memory alone.
        QCOMPARE(Scratch::read(home / "x.md"), std::string("# X\ntyped meanwhile\n"));
        background->run_jobs();
        QCOMPARE(answers.size(), std::size_t(2));
        QCOMPARE(answers.back(), (std::variant<NotebookPath, std::string>(rel("x.md"))));
        QVERIFY(!w->file_relocation.pending);

        // The note shown at its new place with the typing, which its save
        // writes there and not at its old place.
        QVERIFY(same_path(w->session->notebook().root(), home));
        QVERIFY(w->session->editor());
        QCOMPARE(w->session->editor()->document.path(), rel("x.md"));
        QCOMPARE(w->session->editor()->text, std::string("# X\ntyped meanwhile\n"));
        QVERIFY(save(*w));
        QCOMPARE(Scratch::read(home / "x.md"), std::string("# X\ntyped meanwhile\n"));
        QVERIFY(!fs::exists(work / "x.md"));
        QVERIFY(fs::exists(work / "y.md"));
    }

    // A save that comes once the note has left its old place, before the
    // move's end is taken in, is refused: nothing is written there, and the
    // typing reaches the new place.
    void a_save_while_the_note_moves_into_another_notebook_writes_nothing_at_its_old_place()
    {
        navigation::navigate(*w, document("x.md"));
        std::vector<BackgroundJob> held;
        w->wiring().ports.run_relocation = [&held](BackgroundJob job) { held.push_back(std::move(job)); };
        transfer_sidebar_entry(*w, work, rel("x.md"), home, NotebookPath {}, [](std::variant<NotebookPath, std::string>) {});
        QCOMPARE(held.size(), std::size_t(1));
        w->session->update_editor_text("# X\ntyped meanwhile\n");
        auto answer = held.front()();
        held.clear();

        QVERIFY(!save(*w));
        QCOMPARE(w->error, std::optional(relocation_pending()));
        QVERIFY(!fs::exists(work / "x.md"));
        answer();
        background->run_jobs();
        QCOMPARE(Scratch::read(home / "x.md"), std::string("# X\ntyped meanwhile\n"));
        QVERIFY(!fs::exists(work / "x.md"));
    }

    // The process killed at each step of a move into another notebook that
    // carries the open note, typed into before and while it moves: a key
    // comes before every creation, rename and flush the move makes, and the
    // disk is taken as the kill leaves it. Each state is started again (the
    // window opening the notebook it had open): the note is at one place
    // only, and every key is in it or in the draft the window offers for it.
    void a_kill_at_any_step_of_a_move_between_notebooks_loses_no_typing()
    {
        navigation::navigate(*w, document("x.md"));
        std::vector<BackgroundJob> held;
        w->wiring().ports.run_relocation = [&held](BackgroundJob job) { held.push_back(std::move(job)); };
        std::string text = "# X\nbefore\n";
        w->session->update_editor_text(text);
        transfer_sidebar_entry(*w, work, rel("x.md"), home, NotebookPath {}, [](std::variant<NotebookPath, std::string>) {});
        QCOMPARE(held.size(), std::size_t(1));

        struct Kill {
            std::string typed;
            fs::path disk;
        };
        std::vector<Kill> kills;
        const fs::path taken = scratch->root() / "taken";
        auto key_and_kill = [&] {
            text.push_back(char('a' + kills.size() % 26));
            w->session->update_editor_text(text);
            schedule_autosave(*w);
            const fs::path disk = taken / std::to_string(kills.size());
            fs::create_directories(disk);
            for (const auto* root : { &work, &home })
                fs::copy(*root, disk / root->filename(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            kills.push_back({ text, disk });
        };
        key_and_kill(); // the move waiting for the executor
        std::function<void()> answer;
        {
            // The draft's own writes, made by a key, are no steps of the move.
            bool inside = false;
            auto step = [&] {
                if (inside)
                    return 0;
                inside = true;
                key_and_kill();
                inside = false;
                return 0;
            };
            tavrik_platform::ScopedFault creates(tavrik_platform::FaultPoint::Create, step);
            tavrik_platform::ScopedFault renames(tavrik_platform::FaultPoint::Rename, step);
            tavrik_platform::ScopedFault flushes(tavrik_platform::FaultPoint::Sync, step);
            answer = held.front()();
            held.clear();
        }
        key_and_kill(); // the move done, its end not taken in
        // The end taken in on the UI thread, which no key comes between.
        answer();
        background->run_jobs();
        // Every step up to the rename into place and after it was met.
        QVERIFY(kills.size() > 8);
        QVERIFY(fs::exists(kills.front().disk / "Work" / "x.md") && !fs::exists(kills.front().disk / "Home" / "x.md"));
        QVERIFY(!fs::exists(kills.back().disk / "Work" / "x.md") && fs::exists(kills.back().disk / "Home" / "x.md"));

        // The move's own end: every key at the new place, no draft left at
        // either place to offer the typing again.
        QCOMPARE(Scratch::read(home / "x.md"), text);
        navigation::navigate(*w, document("h.md"));
        navigation::navigate(*w, document("x.md"));
        QCOMPARE(w->recovery_offer, std::optional<std::string>());
        for (const auto* root : { &work, &home })
            QCOMPARE(*tavrik_storage::recovery::draft(*tavrik_notebook::Notebook::open(*root), rel("x.md")),
                std::optional<std::string>());
        QCOMPARE(records_in(work), std::vector<QByteArray>());
        w.reset();

        for (const Kill& kill : kills) {
            const QByteArray at = QByteArray::fromStdString(kill.disk.filename().string());
            for (const auto* root : { &work, &home }) {
                fs::remove_all(*root);
                fs::copy(kill.disk / root->filename(), *root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            }
            open_window(work);
            QVERIFY2(w->session && same_path(w->session->notebook().root(), work), at.constData());
            // The opening finishes or undoes a move a kill cut short.
            const bool moved = fs::exists(home / "x.md");
            QVERIFY2(moved != fs::exists(work / "x.md"), at.constData());
            if (moved) {
                navigation::switch_notebook_now(*w, home);
                background->run_jobs();
                QVERIFY2(same_path(w->session->notebook().root(), home), at.constData());
            }
            navigation::navigate(*w, document("x.md"));
            QVERIFY2(w->session->editor(), at.constData());
            const std::string found = w->recovery_offer.value_or(w->session->editor()->text);
            QVERIFY2(found == kill.typed, (at + " found " + QByteArray::fromStdString(found)).constData());
            // Nothing is left where the note is not: neither a draft for a
            // note made there later nor the record that settled it.
            const fs::path left = moved ? work : home;
            QVERIFY2(!*tavrik_storage::recovery::draft(*tavrik_notebook::Notebook::open(left), rel("x.md")),
                at.constData());
            const std::vector<QByteArray> records = records_in(work);
            QVERIFY2(records.empty(), (at + " " + (records.empty() ? QByteArray() : records.front())).constData());
            if (moved) {
                Scratch::write(work / "x.md", "# Another X\n");
                navigation::switch_notebook_now(*w, work);
                background->run_jobs();
                navigation::navigate(*w, document("x.md"));
                QVERIFY2(w->session->editor() && w->session->editor()->text == "# Another X\n", at.constData());
                QVERIFY2(!w->recovery_offer, at.constData());
            }
            w.reset();
        }
    }

    // The process ended by a signal while the move is on its way: the
    // drafts that follow the typing have not run, the move gets done, its
    // end is never taken in, and the end's own draft is all there is.
    void a_termination_during_a_move_between_notebooks_keeps_the_typing_for_the_next_start()
    {
        navigation::navigate(*w, document("x.md"));
        std::vector<BackgroundJob> held;
        w->wiring().ports.run_relocation = [&held](BackgroundJob job) { held.push_back(std::move(job)); };
        transfer_sidebar_entry(*w, work, rel("x.md"), home, NotebookPath {}, [](std::variant<NotebookPath, std::string>) {});
        QCOMPARE(held.size(), std::size_t(1));
        w->wiring().ports.run_draft = [](BackgroundJob) {};
        w->session->update_editor_text("# X\ntyped meanwhile\n");
        schedule_autosave(*w);
        (void)held.front()();
        write_recovery_draft(*w);
        w.reset();

        open_window(work);
        QVERIFY(!fs::exists(work / "x.md"));
        navigation::switch_notebook_now(*w, home);
        background->run_jobs();
        navigation::navigate(*w, document("x.md"));
        QVERIFY(w->session->editor());
        QCOMPARE(w->session->editor()->text, std::string("# X\n"));
        QCOMPARE(w->recovery_offer, std::optional<std::string>("# X\ntyped meanwhile\n"));
    }

    void refused_transfers_change_nothing_in_the_window()
    {
        navigation::navigate(*w, document("x.md"));
        // Already there.
        Scratch::write(home / "x.md", "# other\n");
        const auto tabs = w->tab_strip.tabs;
        const auto order = w->desktop_state.entry_order;
        const auto moved = transfer(work, rel("x.md"), home, NotebookPath {});
        QCOMPARE(moved, (std::variant<NotebookPath, std::string>(std::string("Destination already exists"))));
        QCOMPARE(w->tab_strip.tabs, tabs);
        QCOMPARE(w->desktop_state.entry_order, order);
        QCOMPARE(w->session->selection(), document("x.md"));
        QCOMPARE(Scratch::read(work / "x.md"), std::string("# X\n"));

        // Unsaved task edits: their own error text.
        QVERIFY(!w->tasks.empty());
        select_task(*w, TaskReference(w->tasks.front()));
        w->inspector.title_input->set_text("Changed");
        const auto refused = transfer(work, rel("y.md"), home, NotebookPath {});
        QCOMPARE(refused, (std::variant<NotebookPath, std::string>(std::string(LEAVE_TASK_MESSAGE))));
        QVERIFY(fs::exists(work / "y.md") && !fs::exists(home / "y.md"));
    }

    void a_conflicting_save_opens_the_dialog_and_refuses()
    {
        navigation::navigate(*w, document("x.md"));
        w->session->set_merge_on_save(false);
        w->pages.markdown->set_text("# X\nmine\n");
        Scratch::write(work / "x.md", "# X\ntheirs\n");
        const auto refused = transfer(work, rel("x.md"), home, NotebookPath {});
        QCOMPARE(fakes->conflicts_opened, 1);
        QVERIFY(w->error);
        QCOMPARE(refused, (std::variant<NotebookPath, std::string>(*w->error)));
        QCOMPARE(Scratch::read(work / "x.md"), std::string("# X\ntheirs\n"));
        QVERIFY(!fs::exists(home / "x.md"));
    }

    void a_notebook_open_as_one_file_is_not_open_for_moves()
    {
        fakes->desktop_state = DesktopState {};
        fakes->desktop_state->register_root(home);
        open_window(work / "x.md");
        QVERIFY(w->session->single_document());
        const auto got = transfer(work, rel("x.md"), home, NotebookPath {});
        QCOMPARE(got, (std::variant<NotebookPath, std::string>(std::string(tavrik_desktop::locale::tr("Otwórz oba zeszyty, aby przenieść dokument.")))));
        QVERIFY(fs::exists(work / "x.md"));
    }

    void the_folder_chooser_moves_within_the_open_notebook()
    {
        auto picker = std::make_shared<LaterPicker>();
        setup::set_path_picker(picker);
        QWidget window;
        fs::create_symlink(home, work / "link");

        choose_move_folder_now(*w, window, rel("top/t.md"));
        QCOMPARE(picker->requests.size(), std::size_t(1));
        QCOMPARE(picker->requests[0].prompt, QStringLiteral("Wybierz folder w tym zeszycie"));
        QCOMPARE(picker->requests[0].kind, setup::PathRequest::Kind::Folders);
        QVERIFY(same_path(picker->requests[0].start, fs::canonical(work)));
        // The notebook root: the top level.
        picker->answer({ work });
        QVERIFY(fs::exists(work / "t.md"));
        QVERIFY(!w->error);

        // Outside the notebook, its hidden folder, or a link leading out.
        fs::create_directories(work / ".tavrik");
        fs::create_directories(scratch->root() / "Work2");
        for (const fs::path& chosen : { home / "deep", work / ".tavrik", work / "link", scratch->root() / "Work2" }) {
            w->error.reset();
            choose_move_folder_now(*w, window, rel("x.md"));
            picker->answer({ chosen });
            QCOMPARE(w->error, std::optional<std::string>("Wybierz folder wewnątrz otwartego zeszytu."));
            QVERIFY(fs::exists(work / "x.md"));
        }

        // Cancelled: nothing.
        w->error.reset();
        choose_move_folder_now(*w, window, rel("x.md"));
        auto cancel = std::exchange(picker->pending, nullptr);
        cancel(setup::PathAnswer { setup::PathAnswer::Cancelled {} });
        QVERIFY(!w->error);
        QVERIFY(fs::exists(work / "x.md"));

        // An answer after the window is gone is dropped.
        choose_move_folder_now(*w, window, rel("x.md"));
        w.reset();
        picker->answer({ work / "list" });
        QVERIFY(fs::exists(work / "x.md"));
        QVERIFY(!fs::exists(work / "list" / "x.md"));
    }
};

std::unique_ptr<QObject> make_moves_test()
{
    return std::make_unique<MovesTest>();
}

#include "moves_test.moc"
