// Saving the open document, the autosave, and closing a window, on real
// notebooks with fake ports and timers the test fires.
#include "fixture.h"

#include "tavrik_core/canvas/board.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_platform/fault_injection.h"
#include "tavrik_storage/recovery.h"
#include "tavrik_storage/tasks.h"

#include <QtTest/QTest>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <future>
#include <set>
#include <thread>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace std::chrono_literals;

namespace {

std::optional<std::string> draft_of(const Workspace& w, const char* path)
{
    return tavrik_storage::recovery::draft(w.session->notebook(), rel(path)).expect("a readable draft");
}

// The names of the entries of `folder`, hidden ones included.
std::set<std::string> top_level_names(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class SavingTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    std::filesystem::path root;

    // A main window on the notebook "Notes", bound for sync when asked, with
    // `path` open.
    std::unique_ptr<Workspace> window_on(const char* path, bool bound = false)
    {
        if (bound)
            fakes->sync_config = SyncConfig { { { root, "", "", "editor" } } };
        auto w = main_window(fakes, root);
        navigation::navigate(*w, document(path));
        fakes->queued_syncs.clear();
        fakes->saved_states.clear();
        return w;
    }

private slots:
    void init()
    {
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        fakes->preferences_path = scratch->preferences();
        root = scratch->notebook("Notes", {
            { "Plan.md", "# Plan\nfirst\n\nsecond\n" },
            { "Other.md", "# Other\n" },
            { "Board.canvas", board_text({ { "a", 0 }, { "b", 300 } }) },
        });
    }

    void save_without_a_notebook_clears_the_error_line()
    {
        auto w = main_window(fakes);
        w->error = "an old error";
        w->save_conflict = true;
        QVERIFY(save(*w));
        QVERIFY(!w->error);
        QVERIFY(!w->save_conflict);
    }

    void only_a_dirty_editor_queues_its_notebook()
    {
        auto w = window_on("Plan.md", true);
        w->error = "an old error";
        QVERIFY(save(*w));
        QVERIFY(fakes->queued_syncs.empty());
        QVERIFY(!w->error);

        w->pages.markdown->set_text("# Plan\nchanged\n");
        QVERIFY(save(*w));
        QCOMPARE(fakes->queued_syncs, std::vector<std::filesystem::path> { root });
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\nchanged\n"));
        QVERIFY(!has_unsaved_editor(*w));
    }

    void a_failed_save_keeps_the_text_in_a_draft_data()
    {
        QTest::addColumn<bool>("draft_fails");
        QTest::newRow("draft written") << false;
        QTest::newRow("draft fails too") << true;
    }
    void a_failed_save_keeps_the_text_in_a_draft()
    {
        QFETCH(bool, draft_fails);
        auto w = window_on("Plan.md", true);
        w->session->set_merge_on_save(false);
        w->pages.markdown->set_text("# Plan\nmine\n");
        Scratch::write(root / "Plan.md", "# Plan\ntheirs\n");
        if (draft_fails) {
            std::filesystem::remove_all(root / ".tavrik" / "drafts");
            Scratch::write(root / ".tavrik" / "drafts", "in the way");
        }
        QVERIFY(!save(*w));
        QVERIFY(w->save_conflict);
        const std::string conflict = "Plan.md changed outside Tavrik. Reload it before saving.";
        QVERIFY(w->error);
        if (draft_fails) {
            QVERIFY2(w->error->starts_with(conflict + " \u00b7 ") && w->error->size() > conflict.size() + 4,
                w->error->c_str());
        } else {
            QCOMPARE(*w->error, conflict);
            QCOMPARE(draft_of(*w, "Plan.md"), std::optional<std::string>("# Plan\nmine\n"));
        }
        QCOMPARE(w->session->editor()->text, std::string("# Plan\nmine\n"));
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\ntheirs\n"));
        QVERIFY(fakes->queued_syncs.empty());
    }

    void an_unusable_hidden_folder_gives_one_warning_and_the_note_is_written()
    {
        auto w = window_on("Plan.md");
        std::filesystem::remove_all(root / ".tavrik");
        Scratch::write(root / ".tavrik", "a file in the way");
        w->pages.markdown->set_text("# Plan\ntyped\n");
        QVERIFY(save(*w));
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\ntyped\n"));
        QVERIFY(!has_unsaved_editor(*w));
        std::string warning(tavrik_desktop::locale::tr("Zapisano bez wersji w historii: {}"));
        warning.replace(warning.find("{}"), 2, "Invalid local history directory");
        QCOMPARE(w->error, std::optional(warning));

        // A save that fails for another reason names the hidden folder's
        // cause beside its own, once each.
        std::filesystem::permissions(root / "Plan.md", std::filesystem::perms::owner_read);
        w->pages.markdown->set_text("# Plan\ntyped again\n");
        QVERIFY(!save(*w));
        QCOMPARE(w->error, std::optional<std::string>(
            "Could not save Plan.md: Document is read-only \u00b7 Invalid local history directory"));
        std::filesystem::permissions(root / "Plan.md", std::filesystem::perms::owner_all);
    }

    void a_note_deleted_or_renamed_while_open_is_written_again_data()
    {
        QTest::addColumn<bool>("renamed");
        QTest::newRow("deleted") << false;
        QTest::newRow("renamed") << true;
    }
    void a_note_deleted_or_renamed_while_open_is_written_again()
    {
        QFETCH(bool, renamed);
        auto w = window_on("Plan.md");
        if (renamed)
            std::filesystem::rename(root / "Plan.md", root / "Moved.md");
        else
            std::filesystem::remove(root / "Plan.md");
        w->pages.markdown->set_text("# Plan\nfirst\n\nsecond\ntyped on\n");
        fakes->run_timers();
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\nfirst\n\nsecond\ntyped on\n"));
        QVERIFY(!w->error);
        QVERIFY(!has_unsaved_editor(*w));
        const auto& entries = w->session->snapshot().entries;
        QVERIFY(std::any_of(entries.begin(), entries.end(), [](const auto& entry) { return entry.path == rel("Plan.md"); }));
        if (renamed)
            QCOMPARE(Scratch::read(root / "Moved.md"), std::string("# Plan\nfirst\n\nsecond\n"));
    }

    void a_draft_left_by_an_earlier_run_is_offered_when_the_note_opens()
    {
        auto w = window_on("Other.md");
        QVERIFY(tavrik_storage::recovery::checkpoint(w->session->notebook(), rel("Plan.md"), "# Plan\nlost words\n"));
        navigation::navigate(*w, document("Plan.md"));
        QCOMPARE(w->recovery_offer, std::optional<std::string>("# Plan\nlost words\n"));
        QCOMPARE(w->error, std::optional(std::string(tavrik_desktop::locale::tr("Ta notatka ma niezapisany tekst z poprzedniej sesji."))));
        // The note itself is as it was until the user takes the draft.
        QVERIFY(!has_unsaved_editor(*w));

        navigation::restore_recovery_draft(*w);
        QVERIFY(!w->recovery_offer);
        QVERIFY(!w->error);
        QCOMPARE(w->session->editor()->text, std::string("# Plan\nlost words\n"));
        QCOMPARE(w->pages.markdown->text(), QStringLiteral("# Plan\nlost words\n"));
        fakes->run_timers();
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\nlost words\n"));
        QCOMPARE(draft_of(*w, "Plan.md"), std::nullopt);

        // Opened again: nothing left to offer.
        navigation::navigate(*w, document("Other.md"));
        navigation::navigate(*w, document("Plan.md"));
        QVERIFY(!w->recovery_offer);
        QVERIFY(!w->error);
    }

    // A refresh of the notebook while a draft is offered keeps the offer's
    // line, whose button takes the draft: without it the button went too.
    void a_refresh_keeps_the_offered_draft_shown()
    {
        auto w = window_on("Other.md");
        QVERIFY(tavrik_storage::recovery::checkpoint(w->session->notebook(), rel("Plan.md"), "# Plan\nlost words\n"));
        navigation::navigate(*w, document("Plan.md"));
        const auto offered = std::optional(std::string(tavrik_desktop::locale::tr("Ta notatka ma niezapisany tekst z poprzedniej sesji.")));
        QCOMPARE(w->error, offered);
        navigation::refresh_notebook_now(*w);
        QVERIFY(!navigation::refreshing(*w));
        QCOMPARE(w->recovery_offer, std::optional<std::string>("# Plan\nlost words\n"));
        QCOMPARE(w->error, offered);
        navigation::restore_recovery_draft(*w);
        QVERIFY(!w->error);
        navigation::refresh_notebook_now(*w);
        QVERIFY(!w->error);
    }

    void a_synchronised_canvas_is_rebased_on_the_disk_before_saving()
    {
        auto w = window_on("Board.canvas", true);
        set_canvas_text(*w, board_text({ { "a", 0 }, { "b", 300 }, { "c", 600 } }));
        Scratch::write(root / "Board.canvas", board_text({ { "a", 0 }, { "b", 500 } }));
        QVERIFY(save(*w));
        auto saved = tavrik_core::canvas::Board::decode(Scratch::read(root / "Board.canvas")).expect("a board");
        QCOMPARE(saved.nodes.size(), std::size_t(3));
        QCOMPARE(saved.nodes[1].x, 500.0f);
        QCOMPARE(saved.nodes[2].id, std::string("c"));
    }

    // A synchronised canvas's autosave and Ctrl+S replay its changes over the
    // file another device wrote on the save's thread, as save() does here:
    // the merged board on disk and in the editor, or the conflict said and
    // its dialog opened once, the file left as the other device wrote it.
    void a_synchronised_canvas_is_rebased_and_written_off_the_ui_thread_data()
    {
        QTest::addColumn<bool>("ctrl_s");
        QTest::addColumn<bool>("clash");
        QTest::newRow("autosave") << false << false;
        QTest::newRow("Ctrl+S") << true << false;
        QTest::newRow("autosave, the same card moved on both sides") << false << true;
        QTest::newRow("Ctrl+S, the same card moved on both sides") << true << true;
    }
    void a_synchronised_canvas_is_rebased_and_written_off_the_ui_thread()
    {
        QFETCH(bool, ctrl_s);
        QFETCH(bool, clash);
        auto w = window_on("Board.canvas", true);
        HeldJobs held;
        w->wiring().ports.run_editor_save = held.port();
        int renames_here = 0;
        tavrik_platform::ScopedFault renames(tavrik_platform::FaultPoint::Rename, [&renames_here] {
            ++renames_here;
            return 0;
        });
        const std::string theirs = board_text({ { "a", clash ? 80.0f : 0.0f }, { "b", 500 } });
        set_canvas_text(*w, board_text({ { "a", clash ? 40.0f : 0.0f }, { "b", 300 }, { "c", 600 } }));
        Scratch::write(root / "Board.canvas", theirs);
        if (ctrl_s) {
            save_from_ui(*w);
        } else {
            schedule_autosave(*w);
            fakes->run_timers();
        }
        QCOMPARE(held->size(), std::size_t(1));
        QCOMPARE(Scratch::read(root / "Board.canvas"), theirs);
        BackgroundJob job = held->front();
        held->erase(held->begin());
        std::function<void()> answer;
        std::thread([&] { answer = job(); }).join();
        QCOMPARE(renames_here, 0);
        QVERIFY(answer);
        answer();

        QVERIFY(held->empty());
        if (clash) {
            QCOMPARE(Scratch::read(root / "Board.canvas"), theirs);
            QVERIFY(w->save_conflict);
            QCOMPARE(fakes->conflicts_opened, 1);
            QCOMPARE(w->error, std::optional<std::string>("Board.canvas changed outside Tavrik. Reload it before saving."));
            QVERIFY(has_unsaved_editor(*w));
            return;
        }
        auto saved = tavrik_core::canvas::Board::decode(Scratch::read(root / "Board.canvas")).expect("a board");
        QCOMPARE(saved.nodes.size(), std::size_t(3));
        QCOMPARE(saved.nodes[1].x, 500.0f);
        QCOMPARE(saved.nodes[2].id, std::string("c"));
        QCOMPARE(w->session->editor()->text, Scratch::read(root / "Board.canvas"));
        QVERIFY(!has_unsaved_editor(*w));
        QVERIFY(!w->error);
        QCOMPARE(fakes->queued_syncs, std::vector<std::filesystem::path> { root });
        QCOMPARE(renames_here, 0);
    }

    void the_autosave_waits_by_document_and_binding_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("bound");
        QTest::addColumn<int>("delay");
        QTest::newRow("note, bound") << "Plan.md" << true << 2000;
        QTest::newRow("note, unbound") << "Plan.md" << false << 2000;
        QTest::newRow("canvas, bound") << "Board.canvas" << true << 550;
        QTest::newRow("canvas, unbound") << "Board.canvas" << false << 2000;
    }
    void the_autosave_waits_by_document_and_binding()
    {
        QFETCH(QString, path);
        QFETCH(bool, bound);
        QFETCH(int, delay);
        auto w = window_on(path.toUtf8().constData(), bound);
        const bool canvas = path.endsWith(QLatin1String(".canvas"));
        const std::string text = canvas ? board_text({ { "a", 40 }, { "b", 300 } }) : "# Plan\nautosaved\n";
        if (canvas)
            set_canvas_text(*w, text);
        else
            w->pages.markdown->set_text(QString::fromStdString(text));
        schedule_autosave(*w);
        auto pending = fakes->pending();
        QCOMPARE(pending.size(), std::size_t(1));
        QCOMPARE(pending[0]->delay, std::chrono::milliseconds(delay));
        fakes->run_timers();
        QCOMPARE(Scratch::read(root / path.toStdString()), text);
        QVERIFY(!w->autosave_task);
        QVERIFY(fakes->pending().empty());
    }

    void each_change_pushes_the_autosave_out()
    {
        auto w = window_on("Plan.md");
        w->pages.markdown->set_text("# Plan\none\n");
        auto first = fakes->pending();
        QCOMPARE(first.size(), std::size_t(1));
        // A second later, before the first delay has passed.
        w->pages.markdown->set_text("# Plan\ntwo\n");
        QVERIFY(first[0]->cancelled);
        QCOMPARE(fakes->pending().size(), std::size_t(1));
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\nfirst\n\nsecond\n"));
        fakes->run_timers();
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\ntwo\n"));
        // A clean editor arms nothing.
        schedule_autosave(*w);
        QVERIFY(fakes->pending().empty());
    }

    void an_autosave_for_another_document_or_notebook_does_nothing()
    {
        auto other = scratch->notebook("Elsewhere", { { "Plan.md", "# Elsewhere\n" } });
        auto w = window_on("Plan.md");
        w->pages.markdown->set_text("# Plan\nedited\n");
        auto timer = fakes->pending().at(0);

        // Another document, dirty in its turn: the stale autosave leaves it.
        navigation::navigate(*w, document("Other.md"));
        QVERIFY(timer->cancelled);
        w->pages.markdown->set_text("# Other\nedited\n");
        timer->action();
        QCOMPARE(Scratch::read(root / "Other.md"), std::string("# Other\n"));

        // A document of the same path in another notebook.
        navigation::switch_notebook_now(*w, other);
        navigation::navigate(*w, document("Plan.md"));
        w->pages.markdown->set_text("# Elsewhere\nedited\n");
        timer->action();
        QCOMPARE(Scratch::read(other / "Plan.md"), std::string("# Elsewhere\n"));
    }

    void after_a_conflict_the_autosave_only_writes_the_draft()
    {
        auto w = window_on("Plan.md");
        w->session->set_merge_on_save(false);
        w->pages.markdown->set_text("# Plan\nmine\n");
        Scratch::write(root / "Plan.md", "# Plan\ntheirs\n");
        fakes->run_timers();
        QVERIFY(w->save_conflict);
        QCOMPARE(fakes->conflicts_opened, 1);

        w->pages.markdown->set_text("# Plan\nmine, more\n");
        fakes->run_timers();
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\ntheirs\n"));
        QCOMPARE(draft_of(*w, "Plan.md"), std::optional<std::string>("# Plan\nmine, more\n"));
        QCOMPARE(fakes->conflicts_opened, 1);
    }

    void an_autosave_that_merged_disk_text_reloads_the_note()
    {
        auto w = window_on("Plan.md");
        w->pages.markdown->set_text("# Plan\nfirst, mine\n\nsecond\n");
        Scratch::write(root / "Plan.md", "# Plan\nfirst\n\nsecond, theirs\n");
        fakes->run_timers();
        const std::string merged = "# Plan\nfirst, mine\n\nsecond, theirs\n";
        QCOMPARE(Scratch::read(root / "Plan.md"), merged);
        QCOMPARE(w->session->editor()->text, merged);
        QCOMPARE(w->pages.markdown->text().toStdString(), merged);
        QVERIFY(!w->save_conflict);
    }

    // A note's autosave, the plain editor's or the page's, in a
    // synchronised notebook: the write runs where the executor runs it (a
    // thread of the test's here), and the UI thread takes its end in.
    void a_notes_autosave_writes_off_the_ui_thread_data()
    {
        QTest::addColumn<bool>("page");
        QTest::newRow("the plain editor") << false;
        QTest::newRow("the page") << true;
    }
    void a_notes_autosave_writes_off_the_ui_thread()
    {
        QFETCH(bool, page);
        fakes->page_holds_text = page;
        auto w = window_on("Plan.md", true);
        HeldJobs held;
        w->wiring().ports.run_editor_save = held.port();
        // The drafts that follow the typing are written on a thread too, as
        // in the program, and their answers come back here.
        const auto on_a_thread = [](BackgroundJob job) {
            std::function<void()> answer;
            std::thread([&] { answer = job(); }).join();
            if (answer)
                answer();
        };
        w->wiring().ports.run_draft = on_a_thread;
        w->wiring().ports.run_draft_sync = on_a_thread;
        // Every rename of a written file on this, the UI thread.
        int renames_here = 0;
        tavrik_platform::ScopedFault renames(tavrik_platform::FaultPoint::Rename, [&renames_here] {
            ++renames_here;
            return 0;
        });
        const auto run_elsewhere = [&held]() -> std::function<void()> {
            if (held->empty())
                return [] { QFAIL("no save was handed over"); };
            BackgroundJob job = held->front();
            held->erase(held->begin());
            std::function<void()> answer;
            std::thread([&] { answer = job(); }).join();
            return answer;
        };

        w->pages.markdown->set_text("# Plan\none\n");
        fakes->run_timers();
        QCOMPARE(held->size(), std::size_t(1));
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\nfirst\n\nsecond\n"));
        // Typed on while the save waits; the next autosave waits for it.
        w->pages.markdown->set_text("# Plan\none two\n");
        fakes->run_timers();
        QCOMPARE(held->size(), std::size_t(1));
        QVERIFY(has_unsaved_editor(*w));

        auto answer = run_elsewhere();
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\none\n"));
        QVERIFY(answer);
        answer();
        // The saved base is the text written; the newer text stays unsaved,
        // kept by its draft, and the waiting autosave writes it.
        QCOMPARE(w->session->editor()->document.text(), std::string("# Plan\none\n"));
        QCOMPARE(w->session->editor()->text, std::string("# Plan\none two\n"));
        QCOMPARE(draft_of(*w, "Plan.md"), std::optional<std::string>("# Plan\none two\n"));
        QCOMPARE(fakes->queued_syncs, std::vector<std::filesystem::path> { root });
        QVERIFY(!w->error);
        QCOMPARE(held->size(), std::size_t(1));
        run_elsewhere()();
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\none two\n"));
        QVERIFY(!has_unsaved_editor(*w));
        QCOMPARE(draft_of(*w, "Plan.md"), std::nullopt);
        QVERIFY(held->empty());
        QCOMPARE(renames_here, 0);
        QCOMPARE(w->pages.markdown->text(), QStringLiteral("# Plan\none two\n"));
    }

    void a_notes_save_on_its_way_is_joined_by_what_needs_the_file_data()
    {
        QTest::addColumn<bool>("page");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("written");
        for (const bool page : { false, true })
            for (const char* action : { "close", "quit", "leave", "save" }) {
                const char* editor = page ? "the page" : "the plain editor";
                QTest::addRow("%s, %s, the save not begun", editor, action) << page << QString::fromLatin1(action) << false;
                QTest::addRow("%s, %s, the save written", editor, action) << page << QString::fromLatin1(action) << true;
            }
    }
    void a_notes_save_on_its_way_is_joined_by_what_needs_the_file()
    {
        QFETCH(bool, page);
        QFETCH(QString, action);
        QFETCH(bool, written);
        fakes->page_holds_text = page;
        auto w = window_on("Plan.md");
        HeldJobs held;
        w->wiring().ports.run_editor_save = held.port();
        w->pages.markdown->set_text("# Plan\none\n");
        fakes->run_timers();
        QCOMPARE(held->size(), std::size_t(1));
        w->pages.markdown->set_text("# Plan\none two\n");
        std::function<void()> answer;
        if (written) {
            answer = held.run_oldest();
            QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\none\n"));
        }

        int finished = 0;
        if (action == QLatin1String("close")) {
            // Past the page's gate, the window closes on a later turn.
            QCOMPARE(close_from_ui(*w), !page);
            if (page) {
                QVERIFY(fakes->run_deferred());
                QCOMPARE(fakes->close_calls, 1);
            }
        } else if (action == QLatin1String("quit")) {
            finish_from_ui(*w, [&finished] { ++finished; });
            reset_finish_for_tests();
            QCOMPARE(finished, 1);
        } else if (action == QLatin1String("leave")) {
            navigation::navigate(*w, document("Other.md"));
            QCOMPARE(w->session->editor()->document.path(), rel("Other.md"));
        } else {
            save_from_ui(*w);
        }
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\none two\n"));
        // The save's end, or the save taken back, changes nothing then.
        if (answer)
            answer();
        while (!held->empty())
            held.run_oldest()();
        fakes->run_timers();
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\none two\n"));
        QCOMPARE(Scratch::read(root / "Other.md"), std::string("# Other\n"));
        QCOMPARE(top_level_names(root), (std::set<std::string> { ".tavrik", "Board.canvas", "Other.md", "Plan.md" }));
        QVERIFY(!w->error);
        QCOMPARE(fakes->conflicts_opened, 0);
        QCOMPARE(draft_of(*w, "Plan.md"), std::nullopt);
    }

    void a_notes_save_on_its_way_that_fails_says_why_and_keeps_the_text_data()
    {
        QTest::addColumn<bool>("page");
        QTest::addColumn<bool>("conflict");
        for (const bool page : { false, true }) {
            const char* editor = page ? "the page" : "the plain editor";
            QTest::addRow("%s, the file changed on disk", editor) << page << true;
            QTest::addRow("%s, the file read-only", editor) << page << false;
        }
    }
    void a_notes_save_on_its_way_that_fails_says_why_and_keeps_the_text()
    {
        QFETCH(bool, page);
        QFETCH(bool, conflict);
        fakes->page_holds_text = page;
        auto w = window_on("Plan.md");
        HeldJobs held;
        w->wiring().ports.run_editor_save = held.port();
        w->pages.markdown->set_text("# Plan\nfirst, mine\n\nsecond\n");
        fakes->run_timers();
        QCOMPARE(held->size(), std::size_t(1));
        const std::string on_disk = conflict ? "# Plan\nfirst, theirs\n\nsecond\n" : "# Plan\nfirst\n\nsecond\n";
        if (conflict)
            Scratch::write(root / "Plan.md", on_disk);
        else
            std::filesystem::permissions(root / "Plan.md", std::filesystem::perms::owner_read);
        w->pages.markdown->set_text("# Plan\nfirst, mine\n\nsecond, more\n");
        held.run_oldest()();
        std::filesystem::permissions(root / "Plan.md", std::filesystem::perms::owner_all);

        QCOMPARE(Scratch::read(root / "Plan.md"), on_disk);
        QCOMPARE(w->save_conflict, conflict);
        QCOMPARE(fakes->conflicts_opened, conflict ? 1 : 0);
        QCOMPARE(w->error, std::optional<std::string>(conflict
                ? "Plan.md changed outside Tavrik. Reload it before saving."
                : "Could not save Plan.md: Document is read-only"));
        QCOMPARE(w->session->editor()->text, std::string("# Plan\nfirst, mine\n\nsecond, more\n"));
        QVERIFY(has_unsaved_editor(*w));
        QCOMPARE(draft_of(*w, "Plan.md"), std::optional<std::string>("# Plan\nfirst, mine\n\nsecond, more\n"));
        QVERIFY(held->empty());
        QCOMPARE(top_level_names(root), (std::set<std::string> { ".tavrik", "Board.canvas", "Other.md", "Plan.md" }));
    }

    // Edits of the page's note with autosaves and a reader's saves between
    // them, the writes let go in turn: the file holds a whole text given at
    // every step, each reader is answered once the text as it stood when it
    // asked is on disk, and the file ends as the last text.
    void the_pages_edits_autosaves_and_reads_leave_the_file_whole_and_last()
    {
        fakes->page_holds_text = true;
        auto w = window_on("Plan.md");
        HeldJobs held;
        w->wiring().ports.run_editor_save = held.port();
        const std::string first = "# Plan\nfirst\n\nsecond\n";
        std::set<std::string> given { first };
        // Each text the one before with a line more: a text at or after
        // another starts with it.
        std::string text = first;
        struct Read {
            std::string asked;
            std::optional<std::string> answered_with;
            bool saved = false;
        };
        std::vector<std::shared_ptr<Read>> reads;
        for (int step = 0; step < 12; ++step) {
            text += "line " + std::to_string(step) + "\n";
            given.insert(text);
            w->pages.markdown->set_text(QString::fromStdString(text));
            switch (step % 3) {
            case 0:
                fakes->run_timers();
                break;
            case 1: {
                auto read = std::make_shared<Read>(Read { text, std::nullopt, false });
                reads.push_back(read);
                save_then(*w, [read, file = root / "Plan.md"](Workspace&, bool saved) {
                    read->answered_with = Scratch::read(file);
                    read->saved = saved;
                });
                break;
            }
            default:
                if (!held->empty())
                    held.run_oldest()();
            }
            QVERIFY2(given.contains(Scratch::read(root / "Plan.md")), Scratch::read(root / "Plan.md").c_str());
            if (step == 0)
                QCOMPARE(held->size(), std::size_t(1));
            QVERIFY(held->size() <= 1);
        }
        while (!held->empty()) {
            held.run_oldest()();
            fakes->run_timers();
            QVERIFY(given.contains(Scratch::read(root / "Plan.md")));
        }
        QCOMPARE(Scratch::read(root / "Plan.md"), text);
        QVERIFY(!has_unsaved_editor(*w));
        QVERIFY(!w->error);
        QCOMPARE(draft_of(*w, "Plan.md"), std::nullopt);
        for (const auto& read : reads) {
            QVERIFY(read->answered_with);
            QVERIFY(read->saved);
            QVERIFY2(read->answered_with->starts_with(read->asked), read->asked.c_str());
        }
    }

    void save_from_ui_opens_the_conflict_dialog()
    {
        auto w = window_on("Plan.md");
        w->session->set_merge_on_save(false);
        w->pages.markdown->set_text("# Plan\nmine\n");
        Scratch::write(root / "Plan.md", "# Plan\ntheirs\n");
        w->sync_running = true;
        save_from_ui(*w);
        QCOMPARE(fakes->conflicts_opened, 0);
        QVERIFY(!w->save_conflict);
        w->sync_running = false;
        save_from_ui(*w);
        QCOMPARE(fakes->conflicts_opened, 1);
        QVERIFY(w->save_conflict);
    }

    void closing_a_clean_main_window_records_its_notebook()
    {
        auto w = window_on("Plan.md");
        // Not while a sync run may be writing the notebook.
        w->sync_running = true;
        QVERIFY(!close_from_ui(*w));
        QVERIFY(fakes->saved_states.empty());
        w->sync_running = false;
        QVERIFY(close_from_ui(*w));
        QCOMPARE(fakes->saved_states.size(), std::size_t(1));
        QCOMPARE(fakes->saved_states[0].last, std::optional<std::filesystem::path>(root));
        QVERIFY(fakes->deferred.empty());
    }

    void closing_a_single_note_window_writes_no_state()
    {
        auto session = NotebookSession::open_file(root / "Plan.md").expect("a single-note session");
        auto w = Workspace::create(WindowTarget { WindowTarget::Note { std::move(session), std::nullopt } }, false,
            fake_ports(fakes));
        w->pages.markdown->set_text("# Plan\nfrom the note window\n");
        QVERIFY(close_from_ui(*w));
        QVERIFY(fakes->saved_states.empty());
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\nfrom the note window\n"));
    }

    void closing_with_a_page_holding_text_waits_for_the_page()
    {
        auto w = window_on("Plan.md");
        fakes->page_holds_text = true;
        w->sync_running = true;
        QVERIFY(!close_from_ui(*w));
        QVERIFY(fakes->deferred.empty());

        w->sync_running = false;
        w->pages.markdown->set_text("# Plan\nfrom the page\n");
        QVERIFY(!close_from_ui(*w));
        QCOMPARE(fakes->close_calls, 0);
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\nfrom the page\n"));
        QVERIFY(fakes->run_deferred());
        QCOMPARE(fakes->close_calls, 1);
    }

    void a_window_whose_save_fails_stays_open()
    {
        auto w = window_on("Plan.md");
        fakes->page_holds_text = true;
        w->session->set_merge_on_save(false);
        w->pages.markdown->set_text("# Plan\nmine\n");
        Scratch::write(root / "Plan.md", "# Plan\ntheirs\n");
        QVERIFY(!close_from_ui(*w));
        QVERIFY(fakes->deferred.empty());
        QCOMPARE(fakes->close_calls, 0);
        QCOMPARE(fakes->conflicts_opened, 1);
        QVERIFY(fakes->saved_states.empty());
    }

    void the_draft_follows_each_change_of_a_dirty_editor()
    {
        auto w = window_on("Plan.md");
        const std::string saved = "# Plan\nfirst\n\nsecond\n";
        // Long before the autosave: every change is on disk as the draft.
        w->pages.markdown->set_text("# Plan\none\n");
        QCOMPARE(draft_of(*w, "Plan.md"), std::optional<std::string>("# Plan\none\n"));
        w->pages.markdown->set_text("# Plan\none two\n");
        QCOMPARE(draft_of(*w, "Plan.md"), std::optional<std::string>("# Plan\none two\n"));
        QCOMPARE(Scratch::read(root / "Plan.md"), saved);
        // Typed back to the file's text: nothing left to offer.
        w->pages.markdown->set_text(QString::fromStdString(saved));
        QCOMPARE(draft_of(*w, "Plan.md"), std::nullopt);
        // The save clears the draft of the text it wrote.
        w->pages.markdown->set_text("# Plan\nthree\n");
        QVERIFY(save(*w));
        QCOMPARE(draft_of(*w, "Plan.md"), std::nullopt);
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\nthree\n"));
    }

    // After each save the next change is drafted against the bytes then on
    // disk, not those the note was opened with; a text typed again after
    // others is drafted as itself.
    void the_draft_follows_the_changes_after_each_save()
    {
        auto w = window_on("Plan.md");
        for (const std::string text : { "# Plan\none\n", "# Plan\ntwo\n" }) {
            w->pages.markdown->set_text(QString::fromStdString(text));
            QCOMPARE(draft_of(*w, "Plan.md"), std::optional<std::string>(text));
            QVERIFY(save(*w));
            QCOMPARE(draft_of(*w, "Plan.md"), std::nullopt);
            w->pages.markdown->set_text(QString::fromStdString(text + "more\n"));
            QCOMPARE(draft_of(*w, "Plan.md"), std::optional<std::string>(text + "more\n"));
        }
        w->pages.markdown->set_text("# Plan\nthree\n");
        w->pages.markdown->set_text("# Plan\ntwo\nmore\n");
        QCOMPARE(draft_of(*w, "Plan.md"), std::optional<std::string>("# Plan\ntwo\nmore\n"));
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\ntwo\n"));
    }

    // The plain editor's first key in a note just opened, handed over as
    // an edit of the session's text: it lands on the bytes of its place,
    // after letters of two, three and four bytes alike.
    void the_first_key_in_a_note_reaches_the_session_at_its_place_data()
    {
        QTest::addColumn<QByteArray>("note");
        QTest::addColumn<int>("position");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("ascii") << QByteArray("# Plan\nfirst\n") << 7 << QByteArray("# Plan\nXfirst\n");
        QTest::newRow("two and three bytes") << QByteArray("# \xc5\xbb\xc3\xb3\xe2\x82\xac\nab\n") << 7
                                             << QByteArray("# \xc5\xbb\xc3\xb3\xe2\x82\xac\naXb\n");
        QTest::newRow("a pair of four bytes") << QByteArray("\xf0\x9f\x98\x80 x\n") << 3
                                              << QByteArray("\xf0\x9f\x98\x80 Xx\n");
    }

    void the_first_key_in_a_note_reaches_the_session_at_its_place()
    {
        QFETCH(QByteArray, note);
        QFETCH(int, position);
        QFETCH(QByteArray, expected);
        std::ofstream(root / "Typed.md", std::ios::binary) << note.toStdString();
        auto w = window_on("Typed.md");
        QVERIFY2(w->session->editor(), w->error ? w->error->c_str() : "no editor and no error");
        QCOMPARE(QByteArray::fromStdString(w->session->editor()->text), note);
        w->pages.markdown->edit_text(position, 0, QStringLiteral("X"));
        QCOMPARE(QByteArray::fromStdString(w->session->editor()->text), expected);
        QCOMPARE(w->pages.markdown->text(), QString::fromUtf8(expected));
    }

    // A note whose bytes are no UTF-8 is refused with an error rather than
    // opened: no editor takes a key for it, and neither a key typed in the
    // plain editor nor a save rewrites its bytes.
    void a_note_that_is_no_utf8_is_refused_and_its_bytes_kept()
    {
        const std::string note = "# Plan\n\xff\xfe bad\n";
        std::ofstream(root / "Typed.md", std::ios::binary) << note;
        auto w = window_on("Typed.md");
        QVERIFY(!w->session->editor());
        QVERIFY(w->error);
        QVERIFY2(w->error->find("UTF-8") != std::string::npos, w->error->c_str());
        QVERIFY(w->pages.markdown);
        w->pages.markdown->edit_text(7, 0, QStringLiteral("X"));
        QVERIFY(!w->session->editor());
        QVERIFY(!has_unsaved_editor(*w));
        save(*w);
        fakes->run_timers();
        QCOMPARE(Scratch::read(root / "Typed.md"), note);
    }

    // Edits that keep the text's length (a letter typed over, then back):
    // the draft, the autosave on its way and the text typed while it was
    // are each the editor's text of then, never an older copy of it.
    void edits_of_the_same_length_reach_the_draft_and_the_save()
    {
        auto w = window_on("Plan.md");
        HeldJobs held;
        w->wiring().ports.run_editor_save = held.port();
        const std::string saved = "# Plan\nfirst\n\nsecond\n";
        const std::string over = "# Plan\nfirsT\n\nsecond\n";
        const std::string over_again = "# Plan\nfirST\n\nsecond\n";
        TextInput& input = *w->pages.markdown;
        // As the plain editor hands a typed edit over: in place.
        auto type_over = [&input](int at, const QString& letter) { input.edit_text(at, 1, letter); };

        type_over(11, QStringLiteral("T"));
        QCOMPARE(w->session->editor()->text, over);
        QVERIFY(has_unsaved_editor(*w));
        QCOMPARE(draft_of(*w, "Plan.md"), std::optional<std::string>(over));
        type_over(11, QStringLiteral("t"));
        QCOMPARE(w->session->editor()->text, saved);
        QVERIFY(!has_unsaved_editor(*w));
        QCOMPARE(draft_of(*w, "Plan.md"), std::nullopt);

        type_over(11, QStringLiteral("T"));
        fakes->run_timers();
        QCOMPARE(held->size(), std::size_t(1));
        type_over(10, QStringLiteral("S"));
        QCOMPARE(draft_of(*w, "Plan.md"), std::optional<std::string>(over_again));
        held.run_oldest()();
        QCOMPARE(Scratch::read(root / "Plan.md"), over);
        QVERIFY(has_unsaved_editor(*w));
        QCOMPARE(draft_of(*w, "Plan.md"), std::optional<std::string>(over_again));
        fakes->run_timers();
        QCOMPARE(held->size(), std::size_t(1));
        held.run_oldest()();
        QCOMPARE(Scratch::read(root / "Plan.md"), over_again);
        QVERIFY(!has_unsaved_editor(*w));
        QCOMPARE(draft_of(*w, "Plan.md"), std::nullopt);
        QCOMPARE(input.text(), QString::fromStdString(over_again));
        QVERIFY(!w->error);
    }

    // Keys typed in the plain editor (letters of one and two bytes,
    // backspaces, a text set whole among them) while the draft writer is
    // held, then let go: the draft holds exactly the editor's text, however
    // many keys it was behind.
    void typed_keys_reach_the_draft_however_far_behind_it_is_data()
    {
        QTest::addColumn<int>("keys");
        QTest::addColumn<int>("set_whole_after");
        QTest::newRow("one key") << 1 << -1;
        QTest::newRow("a few keys") << 6 << -1;
        QTest::newRow("more keys than are kept as edits") << 150 << -1;
        QTest::newRow("a text set whole among the keys") << 12 << 5;
    }
    void typed_keys_reach_the_draft_however_far_behind_it_is()
    {
        QFETCH(int, keys);
        QFETCH(int, set_whole_after);
        HeldJobs held;
        auto w = window_on("Plan.md");
        w->wiring().ports.run_draft = held.port();
        TextInput& input = *w->pages.markdown;
        for (int round = 0; round < 2; ++round) {
            for (int key = 0; key < keys; ++key) {
                const int end = static_cast<int>(input.text().size()) - 1;
                if (key % 5 == 4)
                    input.edit_text(end - 1, 1, QString());
                else
                    input.edit_text(end, 0, key % 3 ? QStringLiteral("a") : QStringLiteral("\u017c"));
                if (key == set_whole_after)
                    input.set_text(input.text() + QStringLiteral("set whole\n"));
            }
            QCOMPARE(w->session->editor()->text, input.text().toStdString());
            while (!held->empty())
                held.run_oldest();
            QCOMPARE(draft_of(*w, "Plan.md"), std::optional<std::string>(w->session->editor()->text));
        }
        QVERIFY(save(*w));
        QCOMPARE(Scratch::read(root / "Plan.md"), input.text().toStdString());
    }

    void a_draft_waits_while_another_is_written_and_then_takes_the_newest_text()
    {
        HeldJobs held;
        auto w = window_on("Plan.md");
        w->wiring().ports.run_draft = held.port();
        w->pages.markdown->set_text("# Plan\none\n");
        w->pages.markdown->set_text("# Plan\ntwo\n");
        w->pages.markdown->set_text("# Plan\nthree\n");
        // One writer on its way, which writes the newest text only: the
        // older ones are not written after it either.
        QCOMPARE(held->size(), std::size_t(1));
        held.run_oldest();
        QCOMPARE(draft_of(*w, "Plan.md"), std::optional<std::string>("# Plan\nthree\n"));
        QVERIFY(held->empty());
        // A change once the writer is done: a writer again.
        w->pages.markdown->set_text("# Plan\nfour\n");
        QCOMPARE(held->size(), std::size_t(1));
        held.run_oldest();
        QCOMPARE(draft_of(*w, "Plan.md"), std::optional<std::string>("# Plan\nfour\n"));

        // A save before the writer runs: the older text is not written after it.
        w->pages.markdown->set_text("# Plan\nfive\n");
        QVERIFY(save(*w));
        held.run_oldest();
        QCOMPARE(draft_of(*w, "Plan.md"), std::nullopt);
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\nfive\n"));
    }

    // The draft is in place before its flush to the disk, which a busy disk
    // holds for a second or more: a kill meanwhile keeps it, and the next
    // draft does not wait for the flush either.
    void a_draft_is_in_place_before_its_flush_to_the_disk()
    {
        auto w = window_on("Plan.md");
        // The note's first draft makes its folder, flushed once.
        w->pages.markdown->set_text("# Plan\none\n");
        {
            // Every flush on this thread (where the fixture writes drafts)
            // fails: the draft does not depend on one.
            tavrik_platform::ScopedFault flush(tavrik_platform::FaultPoint::Sync, EIO);
            w->pages.markdown->set_text("# Plan\none two\n");
            QCOMPARE(draft_of(*w, "Plan.md"), std::optional<std::string>("# Plan\none two\n"));
        }
        HeldJobs flushes;
        w->wiring().ports.run_draft_sync = flushes.port();
        w->pages.markdown->set_text("# Plan\none two three\n");
        QVERIFY(!flushes->empty());
        w->pages.markdown->set_text("# Plan\none two three four\n");
        QCOMPARE(draft_of(*w, "Plan.md"), std::optional<std::string>("# Plan\none two three four\n"));
        while (!flushes->empty())
            flushes.run_oldest();
        QCOMPARE(draft_of(*w, "Plan.md"), std::optional<std::string>("# Plan\none two three four\n"));
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\nfirst\n\nsecond\n"));
    }

    // The draft is written while another writer holds the notebook I/O lock
    // (a long task commit or sync run): it takes the drafts' own lock only.
    // A draft that waited for that writer would come too late for a crash.
    void a_draft_is_written_while_the_notebook_lock_is_held()
    {
        auto w = window_on("Plan.md");
        std::vector<std::future<void>> writers;
        w->wiring().ports.run_draft = [&writers](BackgroundJob job) {
            writers.push_back(std::async(std::launch::async, [job = std::move(job)] { (void)job(); }));
        };
        std::promise<void> held;
        std::promise<void> release;
        std::thread holder([&] {
            auto guard = sync::lock_notebook_io();
            held.set_value();
            release.get_future().wait();
        });
        held.get_future().wait();
        w->pages.markdown->set_text("# Plan\ntyped while the lock is held\n");
        QCOMPARE(writers.size(), std::size_t(1));
        // Long enough for any machine; a writer waiting for the lock never ends.
        const bool written = writers.front().wait_for(60s) == std::future_status::ready;
        const auto draft = draft_of(*w, "Plan.md");
        release.set_value();
        holder.join();
        for (auto& writer : writers)
            writer.wait();
        QVERIFY(written);
        QCOMPARE(draft, std::optional<std::string>("# Plan\ntyped while the lock is held\n"));
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\nfirst\n\nsecond\n"));
    }

    // A switch that writes nothing on the UI thread does not wait for a
    // writer that holds the notebook I/O lock (the task commit of a long
    // note left just before): away from a clean note, or from a typed one
    // whose save goes off the UI thread. A note that must be saved here (its
    // file read-only) still waits for its turn. The holder lets go as soon
    // as anyone waits for it.
    void a_switch_that_writes_nothing_here_does_not_wait_for_the_notebook_lock()
    {
        QFETCH(std::string, typed);
        QFETCH(bool, read_only);
        QFETCH(bool, waits);
        auto w = window_on("Plan.md");
        HeldJobs held;
        w->wiring().ports.run_left_note_write = held.port();
        // The commit of the tasks of the note left runs off the UI thread too.
        HeldJobs commits;
        w->wiring().ports.run_task_commit = commits.port();
        if (!typed.empty())
            w->pages.markdown->set_text(QString::fromStdString(typed));
        if (read_only)
            std::filesystem::permissions(root / "Plan.md", std::filesystem::perms::owner_read);
        std::promise<void> holding;
        std::atomic<bool> done { false };
        std::atomic<bool> waited { false };
        std::thread holder([&] {
            auto guard = sync::lock_notebook_io();
            holding.set_value();
            auto& io = sync::NOTEBOOK_IO();
            while (!done.load()) {
                {
                    std::lock_guard turns(io.turns);
                    if (io.next_turn > io.serving + 1) {
                        waited = true;
                        return;
                    }
                }
                std::this_thread::yield();
            }
        });
        holding.get_future().wait();
        navigation::navigate(*w, document("Other.md"));
        done = true;
        holder.join();
        std::filesystem::permissions(root / "Plan.md", std::filesystem::perms::owner_all);
        QCOMPARE(waited.load(), waits);
        QCOMPARE(w->session->selection(), document(read_only ? "Plan.md" : "Other.md"));
        QCOMPARE(held->size(), std::size_t(!typed.empty() && !read_only ? 1 : 0));
        while (!held->empty() || !commits->empty())
            if (auto answer = held->empty() ? commits.run_oldest() : held.run_oldest())
                answer();
        QCOMPARE(Scratch::read(root / "Plan.md"), typed.empty() || read_only ? std::string("# Plan\nfirst\n\nsecond\n") : typed);
    }
    void a_switch_that_writes_nothing_here_does_not_wait_for_the_notebook_lock_data()
    {
        QTest::addColumn<std::string>("typed");
        QTest::addColumn<bool>("read_only");
        QTest::addColumn<bool>("waits");
        QTest::newRow("a clean note") << std::string() << false << false;
        QTest::newRow("a typed note") << std::string("# Plan\ntyped\n") << false << false;
        QTest::newRow("a typed note that cannot be written") << std::string("# Plan\ntyped\n") << true << true;
    }

    // A save hands the note's tasks to the background commit: the window
    // goes on at once, the task files come when the commit has run, one
    // commit at a time with the newest text, and a text saved over
    // meanwhile is left to its newer save.
    void a_saved_notes_tasks_are_committed_off_the_ui_thread()
    {
        const auto tasks_in = [](int from, int to, const char* title) {
            std::string text = "# Calls\n";
            for (int i = from; i < to; ++i)
                text += "- [ ] " + std::string(title) + " " + std::to_string(i) + " <!-- tavrik:task {\"v\":3,\"id\":\"tsk_c"
                    + std::to_string(i) + "\"} -->\n";
            return text;
        };
        const std::filesystem::path folder = root / ".tavrik" / "tasks";
        const auto files = [&] {
            std::set<std::string> names;
            if (std::filesystem::exists(folder))
                for (const auto& entry : std::filesystem::directory_iterator(folder))
                    names.insert(entry.path().filename().string());
            return names;
        };
        const auto ids = [](int from, int to) {
            std::set<std::string> names;
            for (int i = from; i < to; ++i)
                names.insert("tsk_c" + std::to_string(i) + ".md");
            return names;
        };
        Scratch::write(root / "Calls.md", "# Calls\n");
        HeldJobs held;
        auto w = window_on("Calls.md");
        w->wiring().ports.run_task_commit = held.port();

        w->pages.markdown->set_text(QString::fromStdString(tasks_in(0, 50, "Call")));
        QVERIFY(save(*w));
        QCOMPARE(Scratch::read(root / "Calls.md"), tasks_in(0, 50, "Call"));
        QVERIFY(files().empty());
        QVERIFY(committing_tasks(*w));
        QCOMPARE(held->size(), std::size_t(1));

        // Saved twice more while the first commit waits: only the newest
        // follows it.
        w->pages.markdown->set_text(QString::fromStdString(tasks_in(0, 60, "Ring")));
        QVERIFY(save(*w));
        w->pages.markdown->set_text(QString::fromStdString(tasks_in(10, 70, "Phone")));
        QVERIFY(save(*w));
        QCOMPARE(held->size(), std::size_t(1));
        // The first commit's text is no longer the note's: nothing is made.
        held.run_oldest()();
        QVERIFY(files().empty());
        QCOMPARE(held->size(), std::size_t(1));
        held.run_oldest()();
        QCOMPARE(files(), ids(10, 70));
        QCOMPARE(tavrik_storage::tasks::load(root, "tsk_c42")->task.title, std::string("Phone 42"));
        QVERIFY(!committing_tasks(*w));
        QVERIFY(held->empty());
        QVERIFY(!w->error);

        // The next save makes what an earlier commit did not.
        w->pages.markdown->set_text(QString::fromStdString(tasks_in(0, 70, "Phone")));
        QVERIFY(save(*w));
        held.run_oldest()();
        QCOMPARE(files(), ids(0, 70));
    }

    // An autosave due while the last save's task commit runs waits for it,
    // then writes at once: it was due already. A key typed meanwhile
    // pushes it out as any change does. For the page's text and the plain
    // editor's alike.
    void an_autosave_that_waited_for_the_task_commit_writes_when_it_ends_data()
    {
        QTest::addColumn<bool>("page");
        QTest::addColumn<bool>("typed_meanwhile");
        QTest::newRow("the page, nothing typed meanwhile") << true << false;
        QTest::newRow("the page, typed meanwhile") << true << true;
        QTest::newRow("the plain editor, nothing typed meanwhile") << false << false;
        QTest::newRow("the plain editor, typed meanwhile") << false << true;
    }
    void an_autosave_that_waited_for_the_task_commit_writes_when_it_ends()
    {
        QFETCH(bool, page);
        QFETCH(bool, typed_meanwhile);
        fakes->page_holds_text = page;
        HeldJobs held;
        auto w = window_on("Plan.md");
        w->wiring().ports.run_task_commit = held.port();
        const std::string first = "# Plan\n- [ ] Call Ann <!-- tavrik:task {\"v\":3,\"id\":\"tsk_ann\"} -->\n";
        w->pages.markdown->set_text(QString::fromStdString(first));
        QVERIFY(save(*w));
        QVERIFY(committing_tasks(*w));

        const std::string second = first + "typed\n";
        w->pages.markdown->set_text(QString::fromStdString(second));
        fakes->run_timers();
        QVERIFY(fakes->pending().empty());
        QCOMPARE(Scratch::read(root / "Plan.md"), first);
        const std::string third = second + "and more\n";
        if (typed_meanwhile)
            w->pages.markdown->set_text(QString::fromStdString(third));

        held.run_oldest()();
        QVERIFY(std::filesystem::exists(root / ".tavrik" / "tasks" / "tsk_ann.md"));
        if (typed_meanwhile) {
            QCOMPARE(Scratch::read(root / "Plan.md"), first);
            QCOMPARE(fakes->pending().size(), std::size_t(1));
            fakes->run_timers();
            QCOMPARE(Scratch::read(root / "Plan.md"), third);
        } else {
            QCOMPARE(Scratch::read(root / "Plan.md"), second);
            QVERIFY(fakes->pending().empty());
        }
        QVERIFY(!has_unsaved_editor(*w));
        QVERIFY(!w->error);
        while (!held->empty())
            held.run_oldest()();
    }

    // Leaving a note hands its tasks to the same background commit: the
    // window is on the next note at once, and a commit of another note
    // waiting meanwhile is not dropped for the newest one.
    void a_left_notes_tasks_are_committed_off_the_ui_thread_in_turn()
    {
        const auto task = [](const char* title, const char* id) {
            return "- [ ] " + std::string(title) + " <!-- tavrik:task {\"v\":3,\"id\":\"" + id + "\"} -->\n";
        };
        const std::filesystem::path folder = root / ".tavrik" / "tasks";
        const auto made = [&](const char* id) { return std::filesystem::exists(folder / (std::string(id) + ".md")); };
        const std::string plan = "# Plan\n" + task("Call Ann", "tsk_plan");
        const std::string other = "# Other\n" + task("Ring Bo", "tsk_other");
        HeldJobs held;
        auto w = window_on("Plan.md");
        w->wiring().ports.run_task_commit = held.port();

        w->pages.markdown->set_text(QString::fromStdString(plan));
        navigation::navigate(*w, document("Other.md"));
        QCOMPARE(w->session->selection(), document("Other.md"));
        QCOMPARE(Scratch::read(root / "Plan.md"), plan);
        QVERIFY(!made("tsk_plan"));
        QVERIFY(committing_tasks(*w));

        // Another note left, then the first one saved, while the first
        // commit waits.
        w->pages.markdown->set_text(QString::fromStdString(other));
        navigation::navigate(*w, document("Plan.md"));
        w->pages.markdown->set_text(QString::fromStdString(plan + task("Mail Cy", "tsk_mail")));
        QVERIFY(save(*w));
        QCOMPARE(held->size(), std::size_t(1));
        while (!held->empty())
            held.run_oldest()();
        QVERIFY(made("tsk_plan"));
        QVERIFY(made("tsk_other"));
        QVERIFY(made("tsk_mail"));
        QCOMPARE(tavrik_storage::tasks::load(root, "tsk_other")->task.title, std::string("Ring Bo"));
        QVERIFY(!committing_tasks(*w));
        QVERIFY(!w->error);
    }

    // A long note's empty task lines are looked for off the UI thread ahead
    // of leaving it, the newest text next; what the user typed after they
    // were found is gone through again when the note is left.
    void a_long_notes_empty_tasks_are_found_ahead_of_leaving_it()
    {
        std::string filler;
        while (filler.size() < 80 * 1024)
            filler += "A line of the long note, among many others.\n";
        const std::string first = "# Plan\n- [ ] \n" + filler;
        const std::string second = first + "- [ ] \n- [ ] Call Ann\n";
        const std::string third = second + "- [x] \n";
        HeldJobs held;
        auto w = window_on("Plan.md");
        w->wiring().ports.run_listing = held.port();

        w->pages.markdown->set_text(QString::fromStdString(first));
        QCOMPARE(held->size(), std::size_t(1));
        // Typed on while the first text is gone through: it waits.
        w->pages.markdown->set_text(QString::fromStdString(second));
        QCOMPARE(held->size(), std::size_t(1));
        held.run_oldest()();
        QCOMPARE(held->size(), std::size_t(1));
        held.run_oldest()();
        QVERIFY(held->empty());

        w->pages.markdown->set_text(QString::fromStdString(third));
        QCOMPARE(held->size(), std::size_t(1));
        navigation::navigate(*w, document("Other.md"));
        QCOMPARE(w->session->selection(), document("Other.md"));
        QCOMPARE(Scratch::read(root / "Plan.md"), "# Plan\n" + filler + "- [ ] Call Ann\n");
        // The answer for the note left changes nothing.
        held.run_oldest()();
        QCOMPARE(Scratch::read(root / "Plan.md"), "# Plan\n" + filler + "- [ ] Call Ann\n");
        QVERIFY(!w->error);
    }

    void a_note_whose_task_file_is_damaged_is_saved_and_can_be_left()
    {
        const std::string damaged = "<!-- tavrik:task {\"v\":1,\"id\":\"tsk_ca";
        const std::string note = "# Calls\n- [ ] Call Ann <!-- tavrik:task {\"v\":3,\"id\":\"tsk_call\"} -->\n";
        const std::filesystem::path task_file = root / ".tavrik" / "tasks" / "tsk_call.md";
        Scratch::write(root / "Calls.md", note);
        Scratch::write(task_file, damaged);
        const std::string why = ": .tavrik/tasks/tsk_call.md: Invalid task file";

        // Left untouched: the other note opens.
        auto w = window_on("Calls.md");
        navigation::navigate(*w, document("Other.md"));
        QCOMPARE(w->session->selection(), document("Other.md"));

        // Edited: saved, the file named, the window closes.
        navigation::navigate(*w, document("Calls.md"));
        w->pages.markdown->set_text(QString::fromStdString(note + "more\n"));
        QVERIFY(close_from_ui(*w));
        QCOMPARE(w->error, std::optional<std::string>("Calls.md was saved, but its tasks were not committed" + why));
        QCOMPARE(Scratch::read(root / "Calls.md"), note + "more\n");
        QCOMPARE(Scratch::read(task_file), damaged);
    }

    void a_note_that_cannot_be_saved_asks_before_the_window_closes_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<bool>("copied");
        QTest::addColumn<bool>("closed");
        QTest::newRow("keep editing") << int(UnsavedChoice::KeepEditing) << false << false;
        QTest::newRow("discard and close") << int(UnsavedChoice::Discard) << false << true;
        QTest::newRow("save a copy") << int(UnsavedChoice::SaveCopy) << true << true;
    }
    void a_note_that_cannot_be_saved_asks_before_the_window_closes()
    {
        QFETCH(int, choice);
        QFETCH(bool, copied);
        QFETCH(bool, closed);
        const std::string before = "# Plan\nfirst\n\nsecond\n";
        auto w = window_on("Plan.md");
        std::filesystem::permissions(root / "Plan.md", std::filesystem::perms::owner_read);
        fakes->unsaved_choice = UnsavedChoice(choice);
        fakes->copy_path = scratch->root() / "Plan copy.md";
        w->pages.markdown->set_text("# Plan\nmine\n");

        QVERIFY(!close_from_ui(*w));
        QCOMPARE(fakes->unsaved_questions, std::vector<std::string> { "Could not save Plan.md: Document is read-only" });
        while (fakes->run_deferred()) {
        }
        QCOMPARE(fakes->close_calls, closed ? 1 : 0);
        QCOMPARE(Scratch::read(root / "Plan.md"), before);
        QCOMPARE(std::filesystem::exists(scratch->root() / "Plan copy.md"), copied);
        if (copied)
            QCOMPARE(Scratch::read(scratch->root() / "Plan copy.md"), std::string("# Plan\nmine\n"));
        if (!closed) {
            // The text stays, in the window and on disk.
            QVERIFY(has_unsaved_editor(*w));
            QCOMPARE(draft_of(*w, "Plan.md"), std::optional<std::string>("# Plan\nmine\n"));
        }
        std::filesystem::permissions(root / "Plan.md", std::filesystem::perms::owner_all);
    }

    void leaving_a_note_that_cannot_be_saved_asks_and_goes_on_after_discarding()
    {
        auto w = window_on("Plan.md");
        std::filesystem::permissions(root / "Plan.md", std::filesystem::perms::owner_read);
        w->pages.markdown->set_text("# Plan\nmine\n");
        navigation::navigate(*w, document("Other.md"));
        QCOMPARE(fakes->unsaved_questions.size(), std::size_t(1));
        QCOMPARE(w->session->selection(), document("Plan.md"));

        fakes->unsaved_choice = UnsavedChoice::Discard;
        navigation::navigate(*w, document("Other.md"));
        QCOMPARE(w->session->selection(), document("Other.md"));
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\nfirst\n\nsecond\n"));
        std::filesystem::permissions(root / "Plan.md", std::filesystem::perms::owner_all);
    }

    void a_canvas_card_being_edited_holds_text()
    {
        auto w = window_on("Board.canvas");
        QVERIFY(!page_holds_text(*w));
        w->canvas.editing = tavrik_desktop::workspace::canvas::CanvasEditing { "a", std::nullopt, false };
        w->canvas.key = tavrik_desktop::workspace::canvas::CanvasKey { root, rel("Board.canvas") };
        QVERIFY(!page_holds_text(*w));
        w->canvas.editing->loaded = true;
        QVERIFY(page_holds_text(*w));
        w->canvas.key = tavrik_desktop::workspace::canvas::CanvasKey { root, rel("Other.canvas") };
        QVERIFY(!page_holds_text(*w));
    }

    void unsaved_task_edits_block_closing()
    {
        Scratch::write(root / "Tasks.md", "- [ ] Call the bank\n");
        auto w = window_on("Plan.md");
        refresh_tasks(*w);
        QCOMPARE(w->tasks.size(), std::size_t(1));
        select_task(*w, w->tasks.front());
        w->inspector.title_input->set_text("Call the bank today");
        QVERIFY(!close_from_ui(*w));
        QCOMPARE(w->error, std::optional<std::string>(std::string(LEAVE_TASK_MESSAGE)));
        QVERIFY(fakes->saved_states.empty());
    }

    void a_single_task_window_saves_its_edits_before_closing()
    {
        Scratch::write(root / "Tasks.md", "- [ ] Call the bank\n");
        auto session = NotebookSession::open(root).expect("a session");
        auto task = tavrik_core::task_service::list(session).expect("tasks").at(0);
        auto w = Workspace::create(
            WindowTarget { WindowTarget::Task { std::move(session), task, QStringLiteral("Call the bank"), {} } }, false,
            fake_ports(fakes));
        w->inspector.title_input->set_text("Call the bank today");
        QVERIFY(close_from_ui(*w));
        QVERIFY(Scratch::read(root / "Tasks.md").find("Call the bank today") != std::string::npos);

        // A title that cannot be saved keeps the window.
        w->inspector.title_input->set_text("   ");
        QVERIFY(!close_from_ui(*w));
        QCOMPARE(w->error, std::optional<std::string>(std::string(TITLE_REQUIRED_MESSAGE)));
    }
};

Registration<SavingTest> saving_test_registration;

} // namespace

#include "saving_test.moc"
