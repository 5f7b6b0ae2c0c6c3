// Opening, switching and refreshing notebooks on real folders: what is kept,
// what is reset, what workspace.json records, and when syncs are queued.
#include "fixture.h"

#include "tavrik_core/canvas/board.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/tabs.h"

#include <QtTest/QTest>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::navigation;
using namespace tavrik_desktop::workspace::testing;

namespace {

Tab doc(const char* path) { return Tab::document(rel(path)); }

// Two notebooks and a loose Markdown file share one scratch folder. Each test begins in the first
// notebook with a.md active, and reads the effects of a switch from the window, the files on disk
// and the states recorded by the fakes.
class NotebooksTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    std::unique_ptr<Workspace> w;
    std::filesystem::path first;
    std::filesystem::path second;

private slots:
    void init()
    {
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        Scratch::write(scratch->preferences(), "{}");
        fakes->preferences_path = scratch->preferences();
        first = scratch->notebook("First", { { "a.md", "# A\n\nOne\n" }, { "b.md", "# B\n" } });
        second = scratch->notebook("Second", { { "c.md", "# C\n" }, { "Folder/d.md", "# D\n" } });
        Scratch::write(scratch->root() / "Loose.md", "# Loose\n");
        w = main_window(fakes, first);
        // Opened as a tab, so the strip starts as Tasks followed by a.md. If this fails, Qt Test
        // skips the test function instead of running it on a half-prepared window.
        QVERIFY(activate_tab_now(*w, doc("a.md")));
    }
    void cleanup()
    {
        // As the window works on folders made by the scratch object, it is destroyed before that
        // object.
        w.reset();
        scratch.reset();
    }

    // A switch to the open notebook or file returns before it saves text or records a state. The
    // typed text therefore stays off the disk and the list of saved states stays empty.
    void switching_to_what_is_shown_changes_nothing()
    {
        w->pages.markdown->set_text("# A\n\nTyped\n");
        const auto tabs = w->tab_strip.tabs;
        // Appending an empty path adds a trailing separator, so the folder is spelled differently
        // from the open root and must still be recognised as the same one.
        switch_notebook_now(*w, first / "");
        QCOMPARE(w->tab_strip.tabs, tabs);
        QVERIFY(fakes->saved_states.empty());
        QCOMPARE(Scratch::read(first / "a.md"), std::string("# A\n\nOne\n"));

        switch_notebook_now(*w, scratch->root() / "Loose.md");
        // The first opening of the loose file records states of its own. They are cleared so that
        // the check covers the repeated switch alone.
        fakes->saved_states.clear();
        switch_notebook_now(*w, scratch->root() / "Loose.md");
        QVERIFY(fakes->saved_states.empty());
    }

    // A switch records the layout twice: once for the notebook being left, while its tabs and
    // document are still known, and once after the new one is open. Either record names the
    // notebook current at that moment as the last one.
    void a_switch_records_both_notebooks()
    {
        switch_notebook_now(*w, second);
        QCOMPARE(w->session->notebook().root(), second);
        QCOMPARE(fakes->saved_states.size(), std::size_t(2));
        const auto& outgoing = fakes->saved_states[0];
        QCOMPARE(outgoing.last, std::optional(first));
        QCOMPARE(outgoing.notebooks.size(), std::size_t(1));
        QCOMPARE(outgoing.notebooks[0].active, std::optional(NotebookPath::make(std::filesystem::path("a.md")).value()));
        const auto& incoming = fakes->saved_states[1];
        QCOMPARE(incoming.last, std::optional(second));
        QCOMPARE(incoming.notebooks.size(), std::size_t(2));
        // The second notebook had nothing saved, so it starts with the Tasks tab alone.
        QCOMPARE(incoming.notebooks[1].tabs, std::vector<SavedTab> { SavedTab::section(Section::Tasks) });
        // The tree of the notebook just left is kept, so the sidebar can go on showing it.
        QVERIFY(w->sidebar.snapshots.count(first));

        // Back again: the saved tabs and document return.
        switch_notebook_now(*w, first);
        QCOMPARE(w->session->selection(), document("a.md"));
        QCOMPARE(w->tab_strip.tabs, (std::vector<Tab> { Tab(Section::Tasks), doc("a.md") }));
    }

    // Opening a file replaces the whole session, and unsaved text would go with it. The save comes
    // first; then the session holds a single document, selected by its bare file name, and the
    // file's full path is recorded as the last thing opened.
    void a_markdown_file_over_unsaved_text_saves_it_first()
    {
        w->pages.markdown->set_text("# A\n\nTyped\n");
        switch_notebook_now(*w, scratch->root() / "Loose.md");
        QCOMPARE(Scratch::read(first / "a.md"), std::string("# A\n\nTyped\n"));
        QVERIFY(w->session->single_document());
        QCOMPARE(w->session->selection(), document("Loose.md"));
        QCOMPARE(w->pages.markdown->text(), QString("# Loose\n"));
        QCOMPARE(fakes->saved_states.back().last, std::optional(scratch->root() / "Loose.md"));
    }

    // With merging off, the outside change makes the save fail, and that stops the switch before
    // the session is replaced. "Mine" is still in the editor, so nothing typed is lost.
    void a_failed_save_leaves_the_file_unopened()
    {
        w->session->set_merge_on_save(false);
        w->pages.markdown->set_text("# A\n\nMine\n");
        Scratch::write(first / "a.md", "# A\n\nTheirs\n");
        switch_notebook_now(*w, scratch->root() / "Loose.md");
        QVERIFY(!w->session->single_document());
        QCOMPARE(w->session->notebook().root(), first);
        QVERIFY(w->error && w->error->find("changed outside Tavrik") != std::string::npos);
        QCOMPARE(w->pages.markdown->text(), QString("# A\n\nMine\n"));
    }

    // The new folder has to open before the old session is given up. When it fails, the notebook,
    // tabs and selection stay as they were.
    void an_unopenable_folder_keeps_the_notebook_and_its_tabs()
    {
        const auto tabs = w->tab_strip.tabs;
        switch_notebook_now(*w, scratch->root() / "missing");
        QCOMPARE(w->session->notebook().root(), first);
        QCOMPARE(w->tab_strip.tabs, tabs);
        QCOMPARE(w->session->selection(), document("a.md"));
        QVERIFY(w->error);
        // Just the outgoing layout was recorded. The second record follows a successful opening,
        // which did not happen here.
        QCOMPARE(fakes->saved_states.size(), std::size_t(1));
        QCOMPARE(fakes->saved_states[0].notebooks[0].root, first);
    }

    // The layout is a convenience, so failing to write it is reported but does not keep the user
    // in the old notebook. The message ends with the reason given by the failed write, here "disk
    // full".
    void a_failed_state_write_does_not_stop_the_switch()
    {
        fakes->save_error = "disk full";
        switch_notebook_now(*w, second);
        QCOMPARE(w->session->notebook().root(), second);
        QCOMPARE(w->error, std::optional(std::string("Nie udało się zapisać układu zeszytu: disk full")));
    }

    // The role in the sync configuration decides whether a session may write. It is looked up by
    // root on every opening, so returning to the first notebook, listed as an editor, makes the
    // window writable again.
    void a_viewer_notebook_opens_read_only()
    {
        w->sync_config = SyncConfig { { { second, "", "", "viewer" }, { first, "", "", "editor" } } };
        switch_notebook_now(*w, second);
        QVERIFY(!w->session->writable());
        switch_notebook_now(*w, first);
        QVERIFY(w->session->writable());
    }

    // Every field set below differs from what an opened notebook should start with, so a reset
    // that is left out shows up. The preferences are the exception: they belong to the window and
    // must carry over into the new session and its pages.
    void opening_resets_the_notebook_state()
    {
        // Made by hand, as the notebook has no such task; the inspector merely needs something
        // selected that the opening has to clear.
        TaskReference task;
        task.root = first;
        task.id = "tsk_x";
        task.title = "Task";
        select_task(*w, task);
        w->tab_strip.section = Section::Calendar;
        w->save_conflict = true;
        w->setup_input = std::make_unique<TextInput>();
        w->preferences.editor_mode = tavrik_desktop::preferences::EditorMode::Split;
        w->preferences.auto_merge = false;
        // Called directly and not through switch_notebook_now, so no saved tabs are restored and
        // the strip is left empty.
        QVERIFY(open(*w, second));
        QVERIFY(!w->inspector.selected_task);
        QCOMPARE(w->tab_strip.section, Section::Tasks);
        QVERIFY(!w->save_conflict);
        QVERIFY(!w->setup_input);
        QVERIFY(w->tab_strip.tabs.empty());
        QCOMPARE(w->pages.mode, tavrik_desktop::preferences::EditorMode::Split);
        QVERIFY(!w->session->merge_on_save());
        // Opening the second notebook unfolds it in the sidebar without folding the first.
        QVERIFY(w->sidebar.expanded_notebooks.count(first));
        QVERIFY(w->sidebar.expanded_notebooks.count(second));
    }

    // Of the four saved tabs, gone.md has no file and Folder is a directory, so both are dropped.
    // Calendar and c.md keep their order. The saved active document is gone as well, so the
    // selection falls back to the root and the saved section, Search, is shown and gets a tab at
    // the end.
    void saved_tabs_that_no_longer_name_documents_are_dropped()
    {
        DesktopState state;
        state.notebooks.push_back(NotebookState { second,
            { saved("gone.md"), saved("Folder"), SavedTab::section(Section::Calendar), saved("c.md") },
            NotebookPath::make(std::filesystem::path("gone.md")).value(), Section::Search });
        w->desktop_state = state;
        switch_notebook_now(*w, second);
        QCOMPARE(w->tab_strip.tabs, (std::vector<Tab> { Tab(Section::Calendar), doc("c.md"), Tab(Section::Search) }));
        QVERIFY(w->session->selection().is_root());
        QCOMPARE(w->tab_strip.section, Section::Search);
    }

    // The rows sit on either side of the limit: a viewport of exactly 1000 shows the sidebar, and
    // 999.99 leaves it hidden.
    void the_first_open_decides_the_sidebar_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("visible");
        QTest::newRow("wide") << 1000.0 << true;
        QTest::newRow("narrow") << 999.99 << false;
    }
    void the_first_open_decides_the_sidebar()
    {
        QFETCH(double, width);
        QFETCH(bool, visible);
        fakes->viewport_width = width;
        // Without a folder the window starts empty and its sidebar is hidden, whatever the width.
        auto empty = main_window(fakes);
        QVERIFY(!empty->sidebar.visible);
        switch_notebook_now(*empty, first);
        QCOMPARE(empty->sidebar.visible, visible);
        // The choice is turned round and the viewport made wide before the second opening. In the
        // "wide" row the sidebar is now hidden, and a second look at the width would show it
        // again; that it stays hidden proves the width counts just once.
        empty->sidebar.visible = !visible;
        fakes->viewport_width = 2000.0;
        switch_notebook_now(*empty, second);
        QCOMPARE(empty->sidebar.visible, !visible);
    }

    // The first notebook is queued because its typed text was saved, the second because it was
    // opened, in that order. Going on to the loose file queues nothing: the second notebook is
    // clean, and the file belongs to no bound notebook.
    void switching_queues_the_outgoing_dirty_notebook_and_the_incoming_one()
    {
        w->sync_config = SyncConfig { { { first, "", "", "editor" }, { second, "", "", "editor" } } };
        w->pages.markdown->set_text("# A\n\nTyped\n");
        fakes->queued_syncs.clear();
        switch_notebook_now(*w, second);
        QCOMPARE(fakes->queued_syncs, (std::vector<std::filesystem::path> { first, second }));
        fakes->queued_syncs.clear();
        switch_notebook_now(*w, scratch->root() / "Loose.md");
        QVERIFY(fakes->queued_syncs.empty());
    }

    // The refresh saves the typed text, after which the disk and the editor agree. Rebuilding the
    // input would then serve no purpose, so the same object stays, along with its waiting
    // autosave.
    void a_refresh_keeps_an_unchanged_plain_editor()
    {
        w->pages.markdown->set_text("# A\n\nTyped\n");
        QVERIFY(w->autosave_task);
        const TextInput* input = w->pages.markdown.get();
        refresh_notebook_now(*w);
        QCOMPARE(w->pages.markdown.get(), input);
        QVERIFY(w->autosave_task);
        QCOMPARE(fakes->pending().size(), std::size_t(1));
        QCOMPARE(Scratch::read(first / "a.md"), std::string("# A\n\nTyped\n"));
        QVERIFY(!w->error);
    }

    // Both sides started from the heading A and the line One. Here a last line was added, on disk
    // the heading was changed, and as these edits do not overlap they merge into one text.
    void a_refresh_with_new_text_on_disk_rebuilds_the_plain_editor()
    {
        w->pages.markdown->set_text("# A\n\nOne\n\nMine\n");
        Scratch::write(first / "a.md", "# Theirs\n\nOne\n");
        const TextInput* input = w->pages.markdown.get();
        refresh_notebook_now(*w);
        QVERIFY(!w->error);
        // The merged text differs from what the input showed, so the input is replaced. The
        // autosave scheduled for the old input goes with it, since it has nothing left to save.
        QVERIFY(w->pages.markdown.get() != input);
        QCOMPARE(w->pages.markdown->text(), QString("# Theirs\n\nOne\n\nMine\n"));
        QVERIFY(!w->autosave_task);
        QVERIFY(fakes->pending().empty());
    }

    // A deleted file is an ordinary outcome of a refresh and not an error, because the note had no
    // unsaved text. The editor goes away and the selection falls back to the root.
    void a_refresh_after_the_document_was_deleted_selects_the_root()
    {
        std::filesystem::remove(first / "a.md");
        refresh_notebook_now(*w);
        QVERIFY(!w->error);
        QVERIFY(w->session->selection().is_root());
        QVERIFY(!w->session->editor());
        // The tab of the deleted note stays in the strip, but it no longer counts as active; Tasks
        // does.
        QVERIFY(std::find(w->tab_strip.tabs.begin(), w->tab_strip.tabs.end(), doc("a.md")) != w->tab_strip.tabs.end());
        QCOMPARE(active_tab(*w), std::optional(Tab(Section::Tasks)));
    }

    // The second click replaces the first one's timer, so the second of feedback is counted anew
    // from the last click.
    void refresh_feedback_lasts_until_a_second_after_the_last_click()
    {
        int changes = 0;
        connect(w.get(), &Workspace::changed, this, [&] { ++changes; });
        refresh_notebook(*w);
        refresh_notebook(*w);
        QVERIFY(w->refresh_feedback);
        QVERIFY(changes > 0);
        auto pending = fakes->pending();
        QCOMPARE(pending.size(), std::size_t(1));
        QCOMPARE(pending[0]->delay, std::chrono::milliseconds(1000));
        // The fake keeps cancelled timers in this list, while pending() leaves them out: two were
        // made, the first is cancelled and one waits.
        QCOMPARE(fakes->timers.size(), std::size_t(2));
        QVERIFY(fakes->timers[0]->cancelled);
        fakes->run_timers();
        QVERIFY(!w->refresh_feedback);

        // The gate drops the refresh during a sync run; the feedback still runs.
        w->sync_running = true;
        refresh_notebook(*w);
        QVERIFY(w->refresh_feedback);
    }

    // A card at 0 is moved to 40 here and to 80 on disk. Both sides changed the same field from
    // the same start, so there is no merged position to take and the refresh stops with a
    // conflict.
    void refreshing_a_conflicting_synchronised_canvas_stops()
    {
        // The same card moved here and on another device.
        auto board_with_card_at = [](float x) {
            // Nothing but x varies between calls, so the three boards differ in that one value.
            // Encoding must succeed, as expect accepts no failure.
            tavrik_core::canvas::Board board;
            tavrik_core::canvas::Node node;
            node.id = "m";
            node.x = x;
            node.width = 100;
            node.height = 50;
            board.nodes.push_back(std::move(node));
            return board.encode().expect("a valid board");
        };
        auto root = scratch->notebook("Boards", { { "Plan.canvas", board_with_card_at(0) } });
        switch_notebook_now(*w, root);
        // Binds the notebook after the switch, so opening it queued no sync under this
        // configuration.
        w->sync_config = SyncConfig { { { root, "", "", "editor" } } };
        QVERIFY(activate_tab_now(*w, doc("Plan.canvas")));
        // A canvas changes through the board, not the plain editor: set its
        // text as the board would have.
        std::string mine = board_with_card_at(40);
        // The session hands out its editor as const. The cast lets the test place the text without
        // a board page on screen.
        auto& editor = const_cast<tavrik_core::EditorSession&>(*w->session->editor());
        editor.set_text(mine);
        Scratch::write(root / "Plan.canvas", board_with_card_at(80));
        refresh_notebook_now(*w);
        QVERIFY(w->save_conflict);
        QCOMPARE(fakes->conflicts_opened, 1);
        // The refused refresh keeps the local board in the editor, so the user can still choose
        // between the two versions.
        QCOMPARE(w->session->editor()->text, mine);
    }
};

// Needed for the runner to find this class, as main names no test.
Registration<NotebooksTest> notebooks_test_registration;

} // namespace

#include "notebooks_test.moc"
