// The canvas operations on the probe's real notebook: whether the canvas may
// change, writing and committing boards, undo and redo, the card commands,
// opening and ending card text editing through a recording card page, and
// the camera in workspace.json, the frame preparation and the pointer, wheel
// and key input.
#include "tavrik_desktop/workspace/canvas/canvas.h"
#include "tavrik_desktop/workspace/canvas/input.h"
#include "tavrik_desktop/workspace/canvas/loading.h"

#include "gate_probe.h"

#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/web_editor/messages.h"
#include "tavrik_desktop/workspace/web_editor/placing.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtTest/QTest>

#include "tavrik_platform/fault_injection.h"

#include <algorithm>
#include <limits>
#include <random>
#include <thread>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::web_editor::testing;
namespace cv = tavrik_desktop::workspace::canvas;
namespace we = tavrik_desktop::workspace::web_editor;
using cv::Board;
using cv::Node;
using cv::NodeKind;
using we::SnapshotPage;
using namespace std::chrono_literals;

namespace {

// The text carries the id, so two cards differ in text as well as in place. Several expected
// numbers below rest on this size: half of it, 92 by 62, centres an inserted card, and the width
// plus a gap of 24 gives the step of 208 to the next one.
Node card(std::string id, float x, float y = 0)
{
    Node node;
    node.id = std::move(id);
    node.x = x;
    node.y = y;
    node.width = 184;
    node.height = 124;
    node.text = "card " + node.id;
    return node;
}

Board board_of(std::vector<Node> nodes)
{
    Board board;
    board.nodes = std::move(nodes);
    return board;
}

// Only for boards the test holds to be valid. Its result is compared with the session's text
// directly, so the tests also rely on equal boards giving equal text.
std::string text_of(const Board& board)
{
    return board.encode().expect("a valid board");
}

// A board whose text is long enough to be decoded off the UI thread; `x`
// tells two apart.
Board long_board(float x)
{
    std::vector<Node> nodes;
    // Each card's text is 1000 bytes, so the loop ends once the texts alone reach the threshold;
    // ids and places make the encoded text longer still. Cards stand 200 apart and are 184 wide,
    // so they do not overlap. The ids do not depend on `x`: two long boards hold the same cards in
    // other places.
    for (int i = 0; nodes.size() * 1000 < cv::CANVAS_DECODE_IN_BACKGROUND_FROM; ++i) {
        Node node = card("c" + std::to_string(i), x + float(i) * 200);
        node.text = std::string(1000, 'w');
        nodes.push_back(std::move(node));
    }
    return board_of(std::move(nodes));
}

// The file is compared as a board, not byte by byte, so a test states which board was saved and
// not how it was written.
Board on_disk(const std::filesystem::path& file)
{
    return Board::decode(tavrik_desktop::workspace::testing::Scratch::read(file)).expect("a board on disk");
}

// Each test function, and each row of its data table, gets its own probe from init and loses it in
// cleanup, so no board, timer or error carries over. A slot ending in _data fills the table for
// the slot of the same name. The helpers read the workspace through the probe each time and keep
// no reference to it.
class CanvasTest : public QObject {
    Q_OBJECT

    std::unique_ptr<GateProbe> probe;
    GateProbe& p() { return *probe; }
    Workspace& w() { return probe->workspace(); }
    cv::CanvasState& state() { return probe->workspace().canvas; }
    std::filesystem::path file() const { return probe->root() / "Board.canvas"; }

    // Board.canvas holding `board`, open and shown on a 1000 × 700 surface.
    void show(const Board& board)
    {
        // Leaving the canvas saves it: the file is written after.
        p().open("Plan.md");
        tavrik_desktop::workspace::testing::Scratch::write(file(), text_of(board));
        p().open("Board.canvas");
        // With the surface at 0, 0 and the camera at rest, window and world coordinates are the
        // same, and the centre lies at 500, 350. Tests that press at a card's place count on this.
        state().viewport = { 0, 0, 1000, 700 };
        load();
    }
    // What the page render does every frame.
    void load()
    {
        // Calls the state's load directly and not prepare_canvas_frame, so a long board too is
        // decoded here at once. A test can therefore show a long board first and only then begin
        // to count background jobs.
        state().load(cv::CanvasKey { p().root(), tavrik_desktop::workspace::testing::rel("Board.canvas") },
            w().session->editor()->text, std::nullopt, {});
    }
    void set_editor_text(std::string text)
    {
        // The session gives its editor out as const. The cast puts a text in as if it came from
        // elsewhere, past write_canvas, so the view goes on holding the old one.
        const_cast<tavrik_core::EditorSession&>(*w().session->editor()).set_text(std::move(text));
    }
    // `board` with the first card moved.
    static Board moved(Board board, float dx = 10)
    {
        // The board is taken by value, so the caller keeps its own as the state before.
        // moved(first, 20) starts from `first` again, not from an earlier moved board.
        board.nodes.at(0).x += dx;
        return board;
    }

private slots:
    void init()
    {
        probe = std::make_unique<GateProbe>();
        cv::setup_canvas(w().wiring());
    }
    void cleanup() { probe.reset(); }

    void the_canvas_document_is_the_open_canvas()
    {
        QVERIFY(!cv::canvas_document(w()));
        show(board_of({ card("a", 0) }));
        QCOMPARE(cv::canvas_document(w()), std::optional(tavrik_desktop::workspace::testing::rel("Board.canvas")));
    }

    void editing_is_refused_by_each_condition_alone_data()
    {
        QTest::addColumn<QString>("condition");
        // Each row breaks one condition and leaves the others as they are, so a condition that
        // canvas_editable stopped checking shows up in its own row. "none" is the control: nothing
        // is broken, and the write has to go through.
        for (const char* row : { "none", "invalid", "sync running", "no notebook", "read-only", "no document",
                 "another root", "another path", "one byte more in the document" })
            QTest::newRow(row) << QString::fromLatin1(row);
    }
    void editing_is_refused_by_each_condition_alone()
    {
        QFETCH(QString, condition);
        const Board shown = board_of({ card("a", 0), card("b", 300) });
        show(shown);
        const std::string text = state().text;
        const std::string c = condition.toStdString();
        if (c == "invalid")
            state().invalid = true;
        else if (c == "sync running")
            w().sync_running = true;
        else if (c == "no notebook")
            w().session.reset();
        else if (c == "read-only")
            w().session->set_writable(false);
        else if (c == "no document")
            w().session->discard_editor();
        else if (c == "another root")
            state().key->root = p().root() / "elsewhere";
        else if (c == "another path")
            state().key->path = tavrik_desktop::workspace::testing::rel("Other.canvas");
        else if (c == "one byte more in the document")
            set_editor_text(text + " ");

        const bool editable = c == "none";
        QCOMPARE(cv::canvas_editable(w()), editable);
        // write_canvas is called in each row, whatever canvas_editable said: the two must agree. A
        // caller that did not ask first must not get a write through.
        QCOMPARE(cv::write_canvas(w(), moved(shown)), editable);
        if (!editable) {
            QCOMPARE(state().board, shown);
            QCOMPARE(state().text, text);
            QVERIFY(!w().error);
            // A refusal leaves no error to show and starts no autosave, which would be the pending
            // timer.
            QCOMPARE(p().clock().pending(), std::size_t(0));
            // Two rows have taken away the session or its document, and the last row changed the
            // text itself, so there is nothing to compare in these.
            if (w().session && w().session->editor() && c != "one byte more in the document")
                QCOMPARE(w().session->editor()->text, text);
        } else {
            QCOMPARE(state().board, moved(shown));
            QCOMPARE(w().session->editor()->text, state().text);
            QCOMPARE(Board::decode(state().text).expect("written text"), moved(shown));
        }
    }

    void a_long_canvas_is_decoded_off_the_ui_thread_data()
    {
        // Each row is something that happens between the start of the decode and its answer.
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("nothing") << "";
        QTest::newRow("another document opened") << "leave";
        QTest::newRow("the text changed") << "edit";
        QTest::newRow("an unreadable text came") << "unreadable";
    }
    void a_long_canvas_is_decoded_off_the_ui_thread()
    {
        QFETCH(QString, meanwhile);
        // Holds the jobs back so that the test chooses when each part happens. run_oldest() does
        // the worker's part and returns the answer; the second pair of parentheses runs that
        // answer, as the UI thread would.
        tavrik_desktop::workspace::testing::HeldJobs jobs;
        w().wiring().ports.run_in_background = jobs.port();
        const Board first = long_board(0);
        tavrik_desktop::workspace::testing::Scratch::write(file(), text_of(first));
        p().open("Board.canvas");
        state().viewport = { 0, 0, 1000, 700 };

        // The canvas shows its loading state and may not change; a second
        // frame starts no second decode.
        cv::prepare_canvas_frame(w(), true, std::nullopt);
        cv::prepare_canvas_frame(w(), true, std::nullopt);
        QCOMPARE(jobs->size(), std::size_t(1));
        QVERIFY(cv::canvas_loading(w()));
        QVERIFY(state().board.nodes.empty());
        QVERIFY(!cv::canvas_editable(w()));
        // An edit now would be made while the shown board is empty and the real one still unknown,
        // so it has to be refused.
        QVERIFY(!cv::commit_canvas(w(), moved(first)));

        Board expected = first;
        // The answer for Board.canvas comes while Plan.md is open and is dropped. Back on the
        // canvas the state is still loading and no decode runs, so the frame has to start another:
        // that is the one job expected here. If the dropped answer had left the decode marked as
        // running, the canvas would load for ever.
        if (meanwhile == "leave") {
            p().open("Plan.md");
            jobs.run_oldest()();
            QVERIFY(state().board.nodes.empty());
            p().open("Board.canvas");
            cv::prepare_canvas_frame(w(), true, std::nullopt);
            QCOMPARE(jobs->size(), std::size_t(1));
            QVERIFY(cv::canvas_loading(w()));
        } else if (meanwhile == "edit") {
            // The new text has a new revision, so the frame starts a second decode beside the
            // first, and two jobs are held. The canvas goes on loading until the second has
            // answered.
            expected = long_board(50);
            set_editor_text(text_of(expected));
            cv::prepare_canvas_frame(w(), true, std::nullopt);
            QCOMPARE(jobs->size(), std::size_t(2));
            // The older answer is dropped: its text is no longer the editor's.
            jobs.run_oldest()();
            QVERIFY(cv::canvas_loading(w()));
            QVERIFY(state().board.nodes.empty());
        } else if (meanwhile == "unreadable") {
            // A run of braces is no board, and its length is just at the threshold, enough for the
            // background. The first answer is dropped as out of date. The second ends the loading
            // but leaves the canvas invalid and closed to edits, so the rows' common ending, which
            // expects a board, does not apply.
            set_editor_text(std::string(cv::CANVAS_DECODE_IN_BACKGROUND_FROM, '{'));
            cv::prepare_canvas_frame(w(), true, std::nullopt);
            jobs.run_oldest()();
            jobs.run_oldest()();
            QVERIFY(!cv::canvas_loading(w()));
            QVERIFY(state().invalid);
            QVERIFY(!cv::canvas_editable(w()));
            return;
        }
        // The answer comes without any action of the user, so it has to announce the change itself
        // or the board would not be painted. The count starts here so that earlier notices do not
        // hide a lost one.
        int notified = 0;
        QObject::connect(&w(), &Workspace::changed, &w(), [&notified] { ++notified; });
        jobs.run_oldest()();
        QVERIFY(jobs->empty());
        QVERIFY(!cv::canvas_loading(w()));
        QVERIFY(!state().invalid);
        QCOMPARE(state().board, expected);
        QVERIFY(notified > 0);
        QVERIFY(cv::canvas_editable(w()));
        // Once shown it changes and reaches the disk as a short one does.
        QVERIFY(cv::commit_canvas(w(), moved(expected)));
        QVERIFY(save(w()));
        QCOMPARE(on_disk(file()), moved(expected));
        // Its text was made on the executor too: the save took it in, and
        // the job's answer changes nothing.
        QCOMPARE(jobs->size(), std::size_t(1));
        jobs.run_oldest()();
        QCOMPARE(on_disk(file()), moved(expected));
        // A last frame must find the text it already shows. If view and session differed after the
        // save, this frame would start a decode and leave a job behind.
        cv::prepare_canvas_frame(w(), true, std::nullopt);
        QVERIFY(jobs->empty());
    }

    void a_newer_long_text_keeps_the_shown_board_until_decoded()
    {
        tavrik_desktop::workspace::testing::HeldJobs jobs;
        w().wiring().ports.run_in_background = jobs.port();
        const Board first = long_board(0);
        tavrik_desktop::workspace::testing::Scratch::write(file(), text_of(first));
        p().open("Board.canvas");
        cv::prepare_canvas_frame(w(), true, std::nullopt);
        jobs.run_oldest()();
        // Both cards exist in either long board, since the ids do not depend on `x`, so the
        // selection can outlive the change of text.
        state().selection = { "c1", "c2" };

        // A text from elsewhere: the board shown stays, read-only, its
        // selection kept.
        const Board next = long_board(30);
        set_editor_text(text_of(next));
        cv::prepare_canvas_frame(w(), true, std::nullopt);
        QCOMPARE(jobs->size(), std::size_t(1));
        // The canvas is the same one, so it does not count as loading although a decode runs. That
        // its text has moved on shows only in canvas_editable, which is false until the answer.
        QVERIFY(!cv::canvas_loading(w()));
        QCOMPARE(state().board, first);
        QVERIFY(!cv::canvas_editable(w()));
        jobs.run_oldest()();
        QCOMPARE(state().board, next);
        QCOMPARE(state().selection, (cv::Selection { "c1", "c2" }));
        QVERIFY(cv::canvas_editable(w()));
    }

    // A long board's text is made on the background executor: the board
    // shows at once, and whatever saves or leaves the canvas before the
    // answer takes the newest board's text in first; answers that come
    // after that, or after a newer write, change nothing.
    void a_long_board_is_written_off_the_ui_thread_data()
    {
        // `then` names what comes first after the two commits: the encodes' own answers, or an
        // action that needs the newest text before them.
        QTest::addColumn<QString>("then");
        for (const char* row : { "answers", "autosave", "save", "leave", "close", "undo", "task card" })
            QTest::newRow(row) << QString::fromLatin1(row);
    }
    void a_long_board_is_written_off_the_ui_thread()
    {
        QFETCH(QString, then);
        const std::string row = then.toStdString();
        const Board first = long_board(0);
        // The board is shown before the port is replaced, so that `jobs` holds only the encodes of
        // the commits below.
        show(first);
        tavrik_desktop::workspace::testing::HeldJobs jobs;
        w().wiring().ports.run_in_background = jobs.port();
        const std::string text = state().text;

        // A burst of two drags.
        QVERIFY(cv::commit_canvas(w(), moved(first)));
        QVERIFY(cv::commit_canvas(w(), moved(first, 20)));
        Board last = moved(first, 20);
        QCOMPARE(state().board, last);
        // Both commits are undo steps and each has started an encode, but session and view keep
        // the old text until an answer comes. The board is ahead of the text here.
        // has_unsaved_editor has to know that, since the session's text by itself is the one on
        // the disk.
        QCOMPARE(state().undo.size(), std::size_t(2));
        QCOMPARE(jobs->size(), std::size_t(2));
        QCOMPARE(w().session->editor()->text, text);
        QCOMPARE(state().text, text);
        QVERIFY(has_unsaved_editor(w()));
        QVERIFY(cv::canvas_editable(w()));

        if (row == "answers") {
            // The older answer belongs to the board moved by 10, which the second commit replaced,
            // so it must not reach the session. Only the answer for the board moved by 20 does.
            jobs.run_oldest()();
            QCOMPARE(w().session->editor()->text, text);
            jobs.run_oldest()();
            QCOMPARE(w().session->editor()->text, text_of(last));
            QVERIFY(save(w()));
        } else if (row == "autosave") {
            // The autosave is due 2000 ms after the last edit here; one millisecond earlier the
            // file must still hold the first board.
            p().clock().advance(1999ms);
            QCOMPARE(on_disk(file()), first);
            // Due with the encode on its way, the autosave does not wait for
            // it here: it goes once the encode is done.
            p().clock().advance(1ms);
            QCOMPARE(on_disk(file()), first);
            while (!jobs->empty())
                jobs.run_oldest()();
            QCOMPARE(on_disk(file()), first);
            // The autosave that was put off comes back by itself shortly after. With both encodes
            // taken in, 50 ms are enough for the file to be written.
            p().clock().advance(50ms);
        } else if (row == "save") {
            QVERIFY(save(w()));
        } else if (row == "leave") {
            p().open("Plan.md");
        } else if (row == "close") {
            QVERIFY(save_before_close(w()));
        } else if (row == "undo") {
            // Undo leads back to the board moved by 10 and starts an encode for it, the third job.
            // The save below does not wait for any of the three: it takes in the text of the board
            // now shown, so the file gets the undone state and not the one moved by 20.
            cv::canvas_history(w(), false);
            last = moved(first);
            QCOMPARE(jobs->size(), std::size_t(3));
            QVERIFY(save(w()));
        } else if (row == "task card") {
            // Saved at once, after the write on its way.
            QVERIFY(cv::insert_canvas_block(w(), NodeKind::Task, std::string("tsk_one"), std::nullopt));
            // Still two jobs: the board with the task card was not given to the executor but
            // written at once. The two encodes held are older than it.
            QCOMPARE(jobs->size(), std::size_t(2));
            last = state().board;
        }
        QCOMPARE(on_disk(file()), last);
        // The answers left over come after the file was checked. They carry boards that are older
        // than the last or already written, so neither the file nor the view may change.
        while (!jobs->empty())
            jobs.run_oldest()();
        QCOMPARE(on_disk(file()), last);
        // Plan.md is open now, so view and session no longer hold the canvas that is compared
        // below.
        if (row == "leave")
            return;
        QCOMPARE(state().board, last);
        QCOMPARE(w().session->editor()->text, text_of(last));
        QCOMPARE(state().text, text_of(last));
        QVERIFY(!has_unsaved_editor(w()));
        QVERIFY(cv::canvas_editable(w()));
        // The frame finds nothing to load again: the history stays.
        load();
        QVERIFY(!state().undo.empty());
    }

    // A long board's autosave, and its Ctrl+S, write the file on the save's
    // thread, not on the UI thread, one save at a time: whatever the order
    // of the edits, their encodes, the autosaves, the Ctrl+S and the writes,
    // the file holds one of the boards (never an earlier one after a later)
    // and, once everything is taken in, the last.
    void a_long_boards_autosave_writes_the_last_board_off_the_ui_thread_data()
    {
        QTest::addColumn<unsigned>("seed");
        QTest::addColumn<bool>("ctrl_s");
        // The seeds are fixed, so a row that fails does the same steps again when it is repeated.
        // The first six rows go without Ctrl+S, the others with it.
        for (unsigned seed : { 1u, 2u, 3u, 4u, 5u, 6u })
            QTest::newRow(("seed " + std::to_string(seed)).c_str()) << seed << false;
        for (unsigned seed : { 7u, 8u, 9u, 10u, 11u, 12u })
            QTest::newRow(("seed " + std::to_string(seed) + ", with Ctrl+S").c_str()) << seed << true;
    }
    void a_long_boards_autosave_writes_the_last_board_off_the_ui_thread()
    {
        QFETCH(unsigned, seed);
        QFETCH(bool, ctrl_s);
        // Each board made, in order, with the one on the disk at the start in front. check_disk
        // looks the file's board up in this list.
        std::vector<Board> boards { long_board(0) };
        show(boards.back());
        tavrik_desktop::workspace::testing::HeldJobs encodes;
        w().wiring().ports.run_in_background = encodes.port();
        // Saves have a queue apart from the encodes, so the steps below can let either of them go
        // ahead of the other.
        tavrik_desktop::workspace::testing::HeldJobs saves;
        w().wiring().ports.run_editor_save = saves.port();
        // The drafts that follow the edits are written on a thread, as in
        // the program.
        const auto on_a_thread = [](BackgroundJob job) {
            // The job runs on another thread, which is joined before its answer is run here. The
            // order is that of a direct call; only the thread differs.
            std::function<void()> answer;
            std::thread([&] { answer = job(); }).join();
            if (answer)
                answer();
        };
        w().wiring().ports.run_draft = on_a_thread;
        w().wiring().ports.run_draft_sync = on_a_thread;
        int renames_here = 0;
        // The hook only counts. That the count is still 0 at the end is what shows that the file
        // was not written on the test's own thread, which plays the UI thread.
        tavrik_platform::ScopedFault renames(tavrik_platform::FaultPoint::Rename, [&renames_here] {
            ++renames_here;
            return 0;
        });
        const auto write_elsewhere = [&saves] {
            // The job leaves the queue before it runs, because its answer may start the next save
            // and add to the same queue.
            BackgroundJob job = std::move(saves->front());
            saves->erase(saves->begin());
            std::function<void()> answer;
            std::thread([&] { answer = job(); }).join();
            if (answer)
                answer();
        };
        std::size_t on_disk_index = 0;
        const auto check_disk = [&] {
            const Board disk = on_disk(file());
            // The search starts at the board found last time, so the file may stay where it was or
            // go forward, also past several boards, but not back. With boards 0 to 4 and the file
            // last at 2, finding 4 is right, while 1 is not found and fails. Each edit moves the
            // first card by at least 1 to the right, so no two boards are equal and a match is not
            // in doubt.
            const auto found = std::find(boards.begin() + std::ptrdiff_t(on_disk_index), boards.end(), disk);
            QVERIFY2(found != boards.end(), "the file holds a board older than one it held, or none made");
            on_disk_index = std::size_t(found - boards.begin());
        };

        // The standard fixes this generator's numbers for a given seed. The steps take a remainder
        // and not a distribution, whose results may differ between standard libraries, so a seed
        // means the same order everywhere.
        std::mt19937 random(seed);
        for (int step = 0; step < 60; ++step) {
            // Two of the cases are edits, so edits come about twice as often as each other step.
            // Case 5, the Ctrl+S, can only be drawn when the remainder is taken by 6.
            switch (random() % (ctrl_s ? 6 : 5)) {
            case 0:
            case 1:
                boards.push_back(moved(state().board, float(1 + random() % 50)));
                QVERIFY(cv::commit_canvas(w(), boards.back()));
                break;
            case 2:
                if (!encodes->empty())
                    encodes.run_oldest()();
                break;
            case 3:
                // From 50 to 2049 ms, so one step seldom reaches the autosave's 2000 ms by itself,
                // and edits, encodes and writes fall before, between and after due times.
                p().clock().advance(std::chrono::milliseconds(50 + random() % 2000));
                break;
            case 4:
                if (!saves->empty())
                    write_elsewhere();
                break;
            case 5:
                save_from_ui(w());
                break;
            }
            // While a write is held, further autosaves and Ctrl+S must wait for its end and not
            // queue a second one. Two writes under way could finish in the wrong order.
            QVERIFY(saves->size() <= 1);
            check_disk();
        }
        // Everything on its way taken in, and the autosaves that follow.
        for (int round = 0; round < 10 && has_unsaved_editor(w()); ++round) {
            while (!encodes->empty())
                encodes.run_oldest()();
            while (!saves->empty())
                write_elsewhere();
            p().clock().advance(2000ms);
        }
        QVERIFY(!has_unsaved_editor(w()));
        QCOMPARE(on_disk(file()), boards.back());
        QCOMPARE(state().board, boards.back());
        QCOMPARE(renames_here, 0);
        QVERIFY(!w().error);
        QVERIFY(cv::canvas_editable(w()));
    }

    // A long board's write that fails on its thread (the file read-only) says
    // why as a save here would, keeps the board unsaved and writes it with
    // the next save once the file may be written; the autosave's and
    // Ctrl+S's alike.
    void a_long_boards_write_that_fails_keeps_the_board_data()
    {
        QTest::addColumn<bool>("ctrl_s");
        QTest::newRow("autosave") << false;
        QTest::newRow("Ctrl+S") << true;
    }
    void a_long_boards_write_that_fails_keeps_the_board()
    {
        QFETCH(bool, ctrl_s);
        // Both ways have to end in the same queue of saves, and everything expected below is the
        // same for the two rows.
        const auto save_now = [this, ctrl_s] {
            if (ctrl_s)
                save_from_ui(w());
            else
                p().clock().advance(2000ms);
        };
        const Board first = long_board(0);
        show(first);
        tavrik_desktop::workspace::testing::HeldJobs encodes;
        w().wiring().ports.run_in_background = encodes.port();
        tavrik_desktop::workspace::testing::HeldJobs saves;
        w().wiring().ports.run_editor_save = saves.port();
        const Board last = moved(first);
        QVERIFY(cv::commit_canvas(w(), last));
        encodes.run_oldest()();
        save_now();
        QCOMPARE(saves->size(), std::size_t(1));
        // The permission is taken away once the save is queued, so the refusal is met by the write
        // itself and not at its start. It is given back at once, because the second half of the
        // test expects the next save to succeed.
        std::filesystem::permissions(file(), std::filesystem::perms::owner_read);
        saves.run_oldest()();
        std::filesystem::permissions(file(), std::filesystem::perms::owner_all);

        QCOMPARE(w().error, std::optional<std::string>("Could not save Board.canvas: Document is read-only"));
        QVERIFY(!w().save_conflict);
        QCOMPARE(on_disk(file()), first);
        QCOMPARE(state().board, last);
        // The session has the new text although the file has not: the failure is one of the write
        // alone, and nothing that was edited is taken back.
        QCOMPARE(w().session->editor()->text, text_of(last));
        QVERIFY(has_unsaved_editor(w()));
        // The failure queues no further write by itself. The board stays unsaved until a later
        // save, which the next commit leads to.
        QVERIFY(saves->empty());

        QVERIFY(cv::commit_canvas(w(), moved(last)));
        encodes.run_oldest()();
        save_now();
        QCOMPARE(saves->size(), std::size_t(1));
        saves.run_oldest()();
        QCOMPARE(on_disk(file()), moved(last));
        QVERIFY(!has_unsaved_editor(w()));
        // The write that succeeds also clears the error left by the one that failed.
        QVERIFY(!w().error);
    }

    // Closing, quitting or leaving with a long board's write on its way (not
    // begun, or written with its end not taken in, with an edit since; the
    // autosave's or Ctrl+S's) writes the last board; the write's end changes
    // nothing after.
    void a_long_boards_write_on_its_way_is_joined_by_close_and_quit_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("written");
        QTest::addColumn<bool>("ctrl_s");
        // Each action meets the write in two states: still waiting for its thread, or done on the
        // disk while its answer has not been run.
        for (const char* action : { "close", "quit", "leave" }) {
            QTest::newRow((std::string(action) + ", not begun").c_str())
                << QString::fromLatin1(action) << false << false;
            QTest::newRow((std::string(action) + ", written").c_str()) << QString::fromLatin1(action) << true << false;
        }
        QTest::newRow("close, Ctrl+S not begun") << QStringLiteral("close") << false << true;
        QTest::newRow("quit, Ctrl+S written") << QStringLiteral("quit") << true << true;
    }
    void a_long_boards_write_on_its_way_is_joined_by_close_and_quit()
    {
        QFETCH(QString, action);
        QFETCH(bool, written);
        QFETCH(bool, ctrl_s);
        const Board first = long_board(0);
        show(first);
        tavrik_desktop::workspace::testing::HeldJobs encodes;
        w().wiring().ports.run_in_background = encodes.port();
        tavrik_desktop::workspace::testing::HeldJobs saves;
        w().wiring().ports.run_editor_save = saves.port();
        QVERIFY(cv::commit_canvas(w(), moved(first)));
        encodes.run_oldest()();
        if (ctrl_s)
            save_from_ui(w());
        else
            p().clock().advance(2000ms);
        QCOMPARE(saves->size(), std::size_t(1));
        // The next board's encode stays on its way: what closes takes it in.
        const Board last = moved(first, 20);
        QVERIFY(cv::commit_canvas(w(), last));
        std::function<void()> answer;
        // Only the worker's part is run here. The file already holds the board moved by 10, but
        // the workspace has not been told and still counts the write as under way. The answer is
        // kept and run after the action.
        if (written) {
            answer = saves.run_oldest();
            QCOMPARE(on_disk(file()), moved(first));
        }

        if (action == QLatin1String("close")) {
            QVERIFY(close_from_ui(w()));
        } else if (action == QLatin1String("quit")) {
            int finished = 0;
            // The result comes through a callback. A count of 1 right after the call shows that
            // quitting took the write in by itself and did not wait for an answer that the test
            // still holds.
            finish_from_ui(w(), [&finished] { ++finished; });
            reset_finish_for_tests();
            QCOMPARE(finished, 1);
        } else {
            p().open("Plan.md");
        }
        QCOMPARE(on_disk(file()), last);
        // What is left of the write ends only now, after the action. It belongs to the board moved
        // by 10, so it must not put that one back over the board moved by 20, nor report a
        // conflict with the newer file.
        if (answer)
            answer();
        while (!saves->empty())
            saves.run_oldest()();
        // Gives an autosave that was left behind the time to run, so that its effect would show in
        // the file.
        p().clock().advance(2000ms);
        QCOMPARE(on_disk(file()), last);
        QVERIFY(!w().error);
    }

    // A long board that validates but whose text cannot be made (a card's
    // text not UTF-8): the error line says so, the session keeps its text
    // and the view shows it again.
    void a_long_board_that_does_not_encode_is_reported()
    {
        const Board first = long_board(0);
        show(first);
        tavrik_desktop::workspace::testing::HeldJobs jobs;
        w().wiring().ports.run_in_background = jobs.port();
        const std::string text = state().text;
        Board broken = moved(first);
        // The byte 0xFF occurs in no valid UTF-8 text. validate passes the board, as the next
        // check shows, so the failure comes only when the text is made.
        broken.nodes.at(1).text = "\xff";
        QVERIFY(broken.validate());
        // The commit succeeds, because a long board's encode runs later. A failure can be seen
        // only when the job's answer is run.
        QVERIFY(cv::commit_canvas(w(), broken));
        jobs.run_oldest()();
        QVERIFY(w().error);
        QVERIFY2(w().error->find("UTF-8") != std::string::npos, w().error->c_str());
        QCOMPARE(w().session->editor()->text, text);
        // The board that cannot be written is given up and not kept as unsaved, so closing would
        // not stop at it. View and session differ now, which is why editing is refused until the
        // load below shows the session's text again.
        QVERIFY(!has_unsaved_editor(w()));
        QVERIFY(!cv::canvas_editable(w()));
        load();
        QCOMPARE(state().board, first);
        QVERIFY(cv::canvas_editable(w()));
        QVERIFY(save(w()));
        QCOMPARE(on_disk(file()), first);
    }

    // The end of a drag compares and checks only the cards it moved; a
    // board with other cards or other counts of arrows or ink gets the
    // whole comparison and check.
    void a_drag_end_checks_the_moved_cards_data()
    {
        QTest::addColumn<bool>("long_text");
        QTest::addColumn<QString>("change");
        // An empty refusal means that the commit has to succeed, "unchanged" that it is refused
        // without an error, and anything else is the error expected.
        QTest::addColumn<QString>("refusal");
        // Each change is made to a short and to a long board, because the two take different ways
        // from the board to its text while the checks have to be the same.
        for (const bool long_text : { false, true }) {
            const char* length = long_text ? "long " : "short ";
            QTest::newRow((std::string(length) + "moved").c_str()) << long_text << "moved" << "";
            QTest::newRow((std::string(length) + "resized").c_str()) << long_text << "resized" << "";
            QTest::newRow((std::string(length) + "nothing").c_str()) << long_text << "nothing" << "unchanged";
            QTest::newRow((std::string(length) + "not a number").c_str())
                << long_text << "not a number" << "Invalid Canvas element";
            QTest::newRow((std::string(length) + "past the bound").c_str())
                << long_text << "past the bound" << "Invalid Canvas element";
            QTest::newRow((std::string(length) + "a card twice").c_str())
                << long_text << "a card twice" << "Invalid Canvas element";
            QTest::newRow((std::string(length) + "an arrow to nothing").c_str())
                << long_text << "an arrow to nothing" << "Invalid Canvas connection";
        }
    }
    void a_drag_end_checks_the_moved_cards()
    {
        QFETCH(bool, long_text);
        QFETCH(QString, change);
        QFETCH(QString, refusal);
        const Board first = long_text ? long_board(0) : board_of({ card("a", 0), card("b", 300) });
        show(first);
        tavrik_desktop::workspace::testing::HeldJobs jobs;
        w().wiring().ports.run_in_background = jobs.port();
        const std::string text = state().text;
        Board next = first;
        // The changes touch the first and the last card, which are a and b in the short board, so
        // a comparison that stopped early would miss one of them.
        const std::size_t last = next.nodes.size() - 1;
        if (change == "moved") {
            next.nodes[0].x += 40;
            next.nodes[last].y -= 15;
        } else if (change == "resized") {
            next.nodes[last].width += 60;
        } else if (change == "not a number") {
            // NaN is unequal to everything, itself included, so the card must be seen as changed
            // and then be refused by the check.
            next.nodes[last].y = std::numeric_limits<float>::quiet_NaN();
        } else if (change == "past the bound") {
            next.nodes[0].x = 2000000;
        } else if (change == "a card twice") {
            // The board has a card more than the shown one, so comparing cards pair by pair is not
            // enough; the whole check has to find the id that occurs twice.
            next.nodes.push_back(next.nodes[0]);
        } else if (change == "an arrow to nothing") {
            next.edges.push_back({ next.nodes[0].id, "gone" });
        }
        const bool written = cv::commit_canvas_geometry(w(), next);
        if (!refusal.isEmpty()) {
            QVERIFY(!written);
            if (refusal == "unchanged")
                QVERIFY(!w().error);
            else
                QCOMPARE(QString::fromStdString(w().error.value_or("")), refusal);
            QCOMPARE(state().board, first);
            QVERIFY(state().undo.empty());
            // A refused board must not have started an encode either, even when it is a long one.
            QVERIFY(jobs->empty());
            QCOMPARE(w().session->editor()->text, text);
            QVERIFY(!has_unsaved_editor(w()));
            return;
        }
        QVERIFY(written);
        QCOMPARE(state().board, next);
        QCOMPARE(state().undo.size(), std::size_t(1));
        // A long board's text is made off the UI thread, a short one's at once.
        QCOMPARE(jobs->size(), std::size_t(long_text ? 1 : 0));
        QVERIFY(save(w()));
        QCOMPARE(on_disk(file()), next);
        QCOMPARE(state().text, text_of(next));
        QVERIFY(cv::canvas_editable(w()));
    }

    void the_history_keeps_thirty_two_boards()
    {
        const Board first = board_of({ card("a", 0) });
        show(first);
        // 33 commits put 33 earlier boards, with the card at 0 to 32, on a stack that keeps 32, so
        // the first one falls out. The 32 undos then lead from 33 back to 1 and no further.
        for (int i = 1; i <= 33; ++i)
            QVERIFY(cv::commit_canvas(w(), board_of({ card("a", float(i)) })));
        QCOMPARE(state().undo.size(), std::size_t(32));
        for (int i = 0; i < 32; ++i)
            cv::canvas_history(w(), false);
        // The board after the first commit, not before it.
        QCOMPARE(state().board, board_of({ card("a", 1) }));
        QCOMPARE(state().undo.size(), std::size_t(0));
        QCOMPARE(state().redo.size(), std::size_t(32));
        // Nothing more to undo: both stacks stay.
        cv::canvas_history(w(), false);
        QCOMPARE(state().redo.size(), std::size_t(32));

        cv::canvas_history(w(), true);
        QCOMPARE(state().board, board_of({ card("a", 2) }));
        QCOMPARE(state().undo.size(), std::size_t(1));
        // A commit after an undo empties redo.
        QVERIFY(cv::commit_canvas(w(), board_of({ card("a", 99) })));
        QCOMPARE(state().redo.size(), std::size_t(0));
        // The boards at 1 and at 2 come before the one at 99; the redo made above has put the
        // first of them back on the stack.
        QCOMPARE(state().undo.size(), std::size_t(2));
        QCOMPARE(w().session->editor()->text, state().text);
    }

    void a_commit_that_changes_nothing_leaves_no_trace()
    {
        Node locked = card("a", 0);
        locked.locked = true;
        show(board_of({ locked }));
        Board attempt = state().board;
        // move_cards leaves a locked card where it is, so the attempt equals the shown board. The
        // commit must notice that and add neither an undo step nor an autosave.
        attempt.move_cards({ "a" }, 50, 50);
        QVERIFY(!cv::commit_canvas(w(), attempt));
        QCOMPARE(state().undo.size(), std::size_t(0));
        QCOMPARE(p().clock().pending(), std::size_t(0));
        QVERIFY(!w().session->editor()->dirty());
    }

    void undo_on_a_read_only_canvas_keeps_both_stacks()
    {
        show(board_of({ card("a", 0) }));
        QVERIFY(cv::commit_canvas(w(), board_of({ card("a", 5) })));
        QVERIFY(cv::commit_canvas(w(), board_of({ card("a", 6) })));
        cv::canvas_history(w(), false);
        w().session->set_writable(false);
        cv::canvas_history(w(), false);
        cv::canvas_history(w(), true);
        // Two commits and one undo leave one board on each stack. Both calls on the read-only
        // canvas have to leave them so: a step taken off and then refused would be lost.
        QCOMPARE(state().undo.size(), std::size_t(1));
        QCOMPARE(state().redo.size(), std::size_t(1));
        QCOMPARE(state().board, board_of({ card("a", 5) }));
    }

    void a_refused_write_shows_its_error_and_changes_nothing()
    {
        const Board shown = board_of({ card("a", 0) });
        show(shown);
        // A commit that succeeds comes first, so there is one undo step. Otherwise a history
        // wrongly emptied by the refusal could not be told from one left alone.
        QVERIFY(cv::commit_canvas(w(), moved(shown)));
        const std::string text = state().text;
        // Two cards with one id do not encode.
        QVERIFY(!cv::commit_canvas(w(), board_of({ card("a", 0), card("a", 300) })));
        QCOMPARE(w().error, std::optional<std::string>("Invalid Canvas element"));
        QCOMPARE(state().board, moved(shown));
        QCOMPARE(state().text, text);
        QCOMPARE(w().session->editor()->text, text);
        QCOMPARE(state().undo.size(), std::size_t(1));
    }

    void task_cards_are_saved_at_once_data()
    {
        // Whether the notebook is bound to a server decides how long the autosave waits, not when
        // a changed set of task cards is saved.
        QTest::addColumn<bool>("bound");
        QTest::newRow("unbound") << false;
        QTest::newRow("bound") << true;
    }
    void task_cards_are_saved_at_once()
    {
        QFETCH(bool, bound);
        if (bound)
            w().sync_config = SyncConfig { { { p().root(), "", "", "editor" } } };
        Node task = card("t", 0);
        task.kind = NodeKind::Task;
        task.task_id = "tsk_one";
        task.rich = false;
        task.height = 72;
        const Board shown = board_of({ task, card("b", 300) });
        show(shown);

        // Moving a task card only restarts the autosave.
        const auto listings = w().task_listing.generation;
        QVERIFY(cv::commit_canvas(w(), moved(shown)));
        QCOMPARE(on_disk(file()), shown);
        QCOMPARE(w().task_listing.generation, listings);
        // The autosave waits 550 ms in a bound notebook and 2000 ms in an unbound one. One
        // millisecond before, the file is still the old one; the next millisecond writes it.
        p().clock().advance(bound ? 549ms : 1999ms);
        QCOMPARE(on_disk(file()), shown);
        p().clock().advance(1ms);
        QCOMPARE(on_disk(file()), moved(shown));

        // Deleting it saves now, then lists the tasks again.
        state().selection = { "t" };
        cv::delete_canvas_node(w());
        QCOMPARE(on_disk(file()), board_of({ card("b", 300) }));
        QVERIFY(!w().session->editor()->dirty());
        // The generation goes up by one with each new listing of the tasks, so the sums below
        // count the operations that put a task card in or took one out. The move above left it
        // alone.
        QCOMPARE(w().task_listing.generation, listings + 1);
        // The save has already happened, so no autosave may be left waiting.
        QCOMPARE(p().clock().pending(), std::size_t(0));

        // Undoing the deletion brings it back to the disk at once.
        cv::canvas_history(w(), false);
        QCOMPARE(on_disk(file()), moved(shown));
        QCOMPARE(w().task_listing.generation, listings + 2);

        // So does inserting a task card, and undoing the insertion.
        cv::insert_canvas_block(w(), NodeKind::Task, std::string("tsk_two"), std::nullopt);
        QCOMPARE(on_disk(file()).nodes.back().task_id, std::optional<std::string>("tsk_two"));
        QCOMPARE(w().task_listing.generation, listings + 3);
        cv::canvas_history(w(), false);
        QCOMPARE(on_disk(file()), moved(shown));
        QCOMPARE(w().task_listing.generation, listings + 4);
        QVERIFY(!w().session->editor()->dirty());
    }

    void inserted_cards_land_clear_of_the_others()
    {
        show(Board {});
        // The marquee and connect_from are set only to see that an insert ends them. The focus
        // counter has to rise, since that is how the surface is asked to take the focus back.
        const int focus = w().canvas_focus;
        state().marquee = true;
        state().connect_from = "x";
        cv::insert_canvas_block(w(), NodeKind::Sticky, std::nullopt, std::nullopt);
        QCOMPARE(state().board.nodes.size(), std::size_t(1));
        // Half a card is 92 by 62, so around the centre 500, 350 the first card lies at 408, 288.
        // The next places are counted from there.
        const Node first = state().board.nodes[0];
        // Centred on the surface's centre.
        QCOMPARE(first.x, 500.0f - 92);
        QCOMPARE(first.y, 350.0f - 62);
        QCOMPARE(state().selection, cv::Selection { first.id });
        QVERIFY(!state().marquee);
        QVERIFY(!state().connect_from);
        QCOMPARE(w().canvas_focus, focus + 1);

        cv::insert_canvas_block(w(), NodeKind::Sticky, std::nullopt, std::nullopt);
        // The centre is taken now, so the second card goes to its right, by one width and a gap of
        // 24: 408 + 208 = 616.
        QCOMPARE(state().board.nodes[1].x, first.x + 184 + 24);
        QCOMPARE(state().undo.size(), std::size_t(2));

        cv::insert_canvas_block(w(), NodeKind::Topic, std::nullopt, std::nullopt);
        // A topic is lower than the other cards, 72 and not 124.
        QCOMPARE(state().board.nodes[2].height, 72.0f);
        QCOMPARE(state().board.nodes[2].kind, NodeKind::Topic);

        cv::insert_canvas_block(w(), NodeKind::Image, std::nullopt, std::string(".tavrik/images/a.png"));
        QCOMPARE(state().board.nodes[3].image, std::optional<std::string>(".tavrik/images/a.png"));
        QVERIFY(!state().board.nodes[3].rich);
    }

    void a_row_across_the_surface_fits_the_camera()
    {
        std::vector<Node> row;
        // Five cards in steps of 208 take the places from 408 to 1240, so the next free one is 408
        // + 5 × 208 = 1448, far past 944, the limit of 1000 - 56.
        for (int i = 0; i < 5; ++i)
            row.push_back(card("r" + std::to_string(i), 408.0f + float(i) * 208.0f, 288));
        show(board_of(row));
        cv::insert_canvas_block(w(), NodeKind::Sticky, std::nullopt, std::nullopt);
        const Node& added = state().board.nodes.back();
        QCOMPARE(added.x, 408.0f + 5 * 208.0f);
        // Its left edge passed 1000 − 56: the whole board is fitted.
        QVERIFY(state().camera.zoom < 1.0f);
        // A second state with the same board and viewport is fitted by hand and gives the expected
        // camera, without the formula being repeated here.
        cv::CanvasState fitted;
        fitted.board = state().board;
        fitted.viewport = state().viewport;
        fitted.fit();
        QCOMPARE(state().camera, fitted.camera);

        // Just inside the edge the camera stays.
        show(board_of({ card("r0", 408, 288), card("r1", 616, 288) }));
        state().camera = cv::Camera {};
        cv::insert_canvas_block(w(), NodeKind::Sticky, std::nullopt, std::nullopt);
        // The third place is 408 + 2 × 208 = 824, which is left of 944, so the camera set above
        // has to stay as it is.
        QCOMPARE(state().board.nodes.back().x, 824.0f);
        QCOMPARE(state().camera, cv::Camera {});
    }

    void nothing_is_inserted_into_a_read_only_canvas()
    {
        show(Board {});
        w().session->set_writable(false);
        // A successful insert selects the new card. The old selection still being there shows that
        // the command stopped before it touched the state.
        state().selection = { "old" };
        cv::insert_canvas_block(w(), NodeKind::Sticky, std::nullopt, std::nullopt);
        QVERIFY(state().board.nodes.empty());
        QCOMPARE(state().selection, cv::Selection { "old" });
    }

    void deleting_keeps_locked_cards_selected()
    {
        Node locked = card("l", 300);
        locked.locked = true;
        Board shown = board_of({ card("a", 0), locked, card("b", 600) });
        shown.edges = { { "a", "b" }, { "l", "b" } };
        show(shown);
        // The selection mixes a free card and a locked one. Only a goes, and its arrow to b with
        // it; the arrow from l to b stays, as both its ends do. connect_from names a card that is
        // not deleted, and the command ends it all the same.
        state().selection = { "a", "l" };
        state().connect_from = "b";
        cv::delete_canvas_node(w());
        QCOMPARE(state().board.nodes.size(), std::size_t(2));
        QCOMPARE(state().board.edges, (std::vector<tavrik_core::canvas::Edge> { { "l", "b" } }));
        QCOMPARE(state().selection, cv::Selection { "l" });
        QVERIFY(!state().connect_from);
        QCOMPARE(state().undo.size(), std::size_t(1));

        // Only locked cards left in the selection: nothing to do.
        cv::delete_canvas_node(w());
        QCOMPARE(state().undo.size(), std::size_t(1));
        QCOMPARE(state().board.nodes.size(), std::size_t(2));
    }

    void select_all_takes_locked_cards_also_read_only()
    {
        Node locked = card("l", 300);
        locked.locked = true;
        show(board_of({ card("a", 0), locked }));
        w().session->set_writable(false);
        state().marquee = true;
        state().connect_from = "a";
        cv::select_all_canvas(w());
        // Selecting changes nothing in the document, so neither a lock nor a read-only notebook
        // stands in its way.
        QCOMPARE(state().selection, (cv::Selection { "a", "l" }));
        QVERIFY(!state().marquee);
        QVERIFY(!state().connect_from);
    }

    void the_marquee_ends_the_other_tools()
    {
        show(board_of({ card("a", 0) }));
        const Board shown = state().board;
        state().ink = tavrik_core::canvas::Brush::Pen;
        // The stroke has two points, so committing it would add ink to the board. Board and undo
        // stack are compared below to show that it is thrown away and not finished.
        state().stroke = cv::CanvasStroke { { { 1, 1 }, { 2, 2 } }, 0x112233, tavrik_core::canvas::Brush::Pen };
        state().arrange_panel = true;
        state().eraser = true;
        state().eraser_point = tavrik_core::canvas::Point { 1, 1 };
        state().drag = cv::CanvasDrag { cv::CanvasDrag::Pan { {}, {} } };
        const int focus = w().canvas_focus;
        cv::set_canvas_marquee(w(), true);
        QVERIFY(state().marquee);
        QVERIFY(!state().stroke && !state().ink && !state().drag && !state().eraser_point);
        QVERIFY(!state().eraser && !state().arrange_panel);
        QCOMPARE(state().board, shown);
        QCOMPARE(state().undo.size(), std::size_t(0));
        QCOMPARE(w().canvas_focus, focus + 1);

        // Turning the marquee off ends nothing else, so a panel opened before stays open.
        state().arrange_panel = true;
        cv::set_canvas_marquee(w(), false);
        QVERIFY(!state().marquee);
        QVERIFY(state().arrange_panel);
    }

    void zooming_keeps_the_centre()
    {
        show(board_of({ card("a", 0) }));
        state().camera = { 40, 30, 2.8f };
        cv::zoom_canvas(w(), 1.2f);
        // 2.8 × 1.2 would be 3.36; the zoom is held at its upper limit of 3. The next step starts
        // from there: 3 × 0.8333 = 2.5.
        QCOMPARE(state().camera.zoom, 3.0f);
        cv::zoom_canvas(w(), 0.8333333f);
        QVERIFY(qAbs(state().camera.zoom - 2.5f) < 1e-4f);
    }

    // ----- Card text.

    void undo_while_a_card_is_edited_asks_the_page_first()
    {
        show(board_of({ card("c1", 0), card("b", 300) }));
        QVERIFY(cv::commit_canvas(w(), board_of({ card("c1", 0), card("b", 350) })));
        // make_live opens the editing of the card c1 with its page filled, which is why the cards
        // in these tests have that id. Requests to the page are recorded and wait until the test
        // answers them.
        PageRecord& page = p().make_live(SnapshotPage::Canvas);
        cv::canvas_history(w(), false);
        QCOMPARE(page.requests().size(), std::size_t(1));
        // Undo has to end the editing, so its request carries true for the page to close the card.
        QVERIFY(page.requests()[0].find(", true, ") != std::string::npos);
        QVERIFY(state().editing);
        // A second step while the first waits: nothing.
        cv::canvas_history(w(), false);
        // A second request would later lead to a second undo step, although the user has not yet
        // seen the first.
        QCOMPARE(page.requests().size(), std::size_t(1));

        p().answer(SnapshotPage::Canvas, std::string("typed **here**"));
        QVERIFY(!state().editing);
        // The answer went into the card as a step of its own, which the
        // undo then took back.
        QCOMPARE(state().board, board_of({ card("c1", 0), card("b", 350) }));
        // The stack held one board before. The page's text is committed as a second step and taken
        // back by the undo, so the card move to 350 is still in place and the typed text waits in
        // redo.
        QCOMPARE(state().redo.size(), std::size_t(1));
        QCOMPARE(state().redo.back().nodes[0].text, std::string("typed **here**"));
        QVERIFY(state().redo.back().nodes[0].rich);
    }

    void undo_stops_when_the_page_refuses_the_request()
    {
        show(board_of({ card("c1", 0) }));
        QVERIFY(cv::commit_canvas(w(), board_of({ card("c1", 40) })));
        PageRecord& page = p().make_live(SnapshotPage::Canvas);
        // The page does not run the script, so the typed text cannot be had. Undoing anyway would
        // lose it, so the whole command is called off: the board and its history stay, and the
        // error says why.
        page.refuse = true;
        cv::canvas_history(w(), false);
        QCOMPARE(w().error, std::optional<std::string>("Nie udało się pobrać tekstu z edytora: evaluation refused"));
        QCOMPARE(state().board, board_of({ card("c1", 40) }));
        QCOMPARE(state().undo.size(), std::size_t(1));
    }

    void undo_ends_an_unfilled_editing_at_once()
    {
        show(board_of({ card("c1", 0) }));
        QVERIFY(cv::commit_canvas(w(), board_of({ card("c1", 40) })));
        PageRecord& page = p().make_live(SnapshotPage::Canvas);
        // The page has not been given the card's text yet, so there is nothing typed to ask for.
        // The editing ends and the undo goes on in the same call.
        state().editing->loaded = false;
        cv::canvas_history(w(), false);
        QVERIFY(page.requests().empty());
        QVERIFY(!state().editing);
        QCOMPARE(state().board, board_of({ card("c1", 0) }));
    }

    void a_task_card_opens_its_task_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::newRow("writable") << true;
        QTest::newRow("read-only") << false;
    }
    void a_task_card_opens_its_task()
    {
        QFETCH(bool, writable);
        Node task = card("t", 0);
        task.kind = NodeKind::Task;
        task.task_id = "tsk_card";
        task.rich = false;
        show(board_of({ task }));
        // Opening a task is not an edit of the canvas, so the read-only row expects the same as
        // the writable one.
        w().session->set_writable(writable);
        TaskReference elsewhere;
        elsewhere.root = p().root();
        elsewhere.id = "tsk_card";
        elsewhere.document = tavrik_desktop::workspace::testing::rel("Other.canvas");
        TaskReference listed = elsewhere;
        listed.document = tavrik_desktop::workspace::testing::rel("Board.canvas");
        listed.title = "On the board";
        // Both entries have the same root and id and differ in the document. The wrong one comes
        // first, so a search by id alone would find it and fail on the title.
        w().tasks = { elsewhere, listed };
        state().selection = { "t" };
        cv::edit_canvas_node(w());
        QVERIFY(w().inspector.selected_task);
        QCOMPARE(w().inspector.selected_task->title, std::string("On the board"));
        QVERIFY(!state().editing);

        // A task the list does not hold for this canvas: nothing.
        w().inspector.selected_task.reset();
        w().tasks = { elsewhere };
        // Only the entry of the other canvas is left. Its id matches, but it must not be opened
        // from this board.
        cv::edit_canvas_node(w());
        QVERIFY(!w().inspector.selected_task);
    }

    void which_cards_open_for_editing_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("read_only");
        QTest::addColumn<bool>("opens");
        QTest::newRow("sticky") << "s" << false << true;
        QTest::newRow("sticky, read-only") << "s" << true << false;
        QTest::newRow("image") << "i" << false << false;
        QTest::newRow("locked") << "l" << false << false;
        QTest::newRow("missing") << "gone" << false << false;
    }
    void which_cards_open_for_editing()
    {
        QFETCH(QString, id);
        QFETCH(bool, read_only);
        QFETCH(bool, opens);
        Node image = card("i", 300);
        image.kind = NodeKind::Image;
        image.rich = false;
        image.image = ".tavrik/images/a.png";
        Node locked = card("l", 600);
        locked.locked = true;
        show(board_of({ card("s", 0), image, locked }));
        w().session->set_writable(!read_only);
        state().selection = { id.toStdString() };
        // All the tools are turned on first, so the test can see both sides: opening a card ends
        // them, and a refusal leaves them alone.
        state().connect_from = "l";
        state().eraser = true;
        state().ink = tavrik_core::canvas::Brush::Pen;
        state().marquee = true;
        cv::edit_canvas_node(w());
        QCOMPARE(bool(state().editing), opens);
        if (opens) {
            // The last value is false because the page has not been given the text yet; it becomes
            // true once the page is filled.
            QCOMPARE(*state().editing, (cv::CanvasEditing { "s", std::nullopt, false }));
            QVERIFY(!state().connect_from && !state().eraser && !state().ink && !state().marquee);
        } else {
            QVERIFY(state().connect_from);
        }
    }

    void opening_another_card_closes_the_first_without_asking()
    {
        show(board_of({ card("c1", 0), card("c2", 300) }));
        PageRecord& page = p().make_live(SnapshotPage::Canvas);
        we::canvas_page(w())->visible = true;
        state().selection = { "c1" };
        cv::edit_canvas_node(w());
        QCOMPARE(state().editing->loaded, true); // the same card: kept as it is
        state().selection = { "c2" };
        // Opening the second card directly asks the page for nothing. Taking in the first card's
        // text is up to the caller, as canvas_card_press does with end_editing_then before it
        // opens another card.
        cv::edit_canvas_node(w());
        QCOMPARE(*state().editing, (cv::CanvasEditing { "c2", std::nullopt, false }));
        QVERIFY(page.requests().empty());
        QVERIFY(!we::canvas_page(w())->visible);
    }

    void finishing_asks_the_page_when_it_holds_the_card()
    {
        show(board_of({ card("c1", 0) }));
        PageRecord& page = p().make_live(SnapshotPage::Canvas);
        // The focus goes back to the surface when the editing ends, and this counter shows it.
        const int focus = w().canvas_focus;
        cv::finish_canvas_text(w());
        QCOMPARE(page.requests().size(), std::size_t(1));
        QVERIFY(state().editing);
        p().answer(SnapshotPage::Canvas, std::string("done"));
        QVERIFY(!state().editing);
        QCOMPARE(state().board.nodes[0].text, std::string("done"));
        QCOMPARE(state().undo.size(), std::size_t(1));
        QCOMPARE(w().canvas_focus, focus + 1);

        // Not filled yet: editing ends at once, without a script.
        state().editing = cv::CanvasEditing { "c1", std::nullopt, false };
        cv::finish_canvas_text(w());
        QVERIFY(!state().editing);
        // Still the one request of the first finish: an editing that was not filled causes none.
        QCOMPARE(page.requests().size(), std::size_t(1));
    }

    void the_page_text_is_stored_once_per_change()
    {
        Node plain = card("c1", 0);
        // As Markdown this plain text reads "50\% off\!", which is what the page is given and
        // gives back. Comparing that answer with the stored text as it stands would find a change
        // nobody typed, add an undo step and make the card rich.
        plain.text = "50% off!";
        plain.rich = false;
        show(board_of({ plain }));
        state().editing = cv::CanvasEditing { "c1", std::nullopt, true };
        // The page's answer for an unchanged card: the text it was given.
        cv::apply_canvas_editor_text(w(), "50\\% off\\!");
        QCOMPARE(state().undo.size(), std::size_t(0));
        QVERIFY(!state().board.nodes[0].rich);
        // One letter more is a real change. The card now takes the page's Markdown as it is, with
        // its escapes, and becomes rich, so that it is read as Markdown from now on.
        cv::apply_canvas_editor_text(w(), "50\\% off\\!x");
        QCOMPARE(state().undo.size(), std::size_t(1));
        QCOMPARE(state().board.nodes[0].text, std::string("50\\% off\\!x"));
        QVERIFY(state().board.nodes[0].rich);

        // A card locked meanwhile, or a page not filled, takes nothing.
        Board locked = state().board;
        locked.nodes[0].locked = true;
        // The lock goes through a commit, so that board and text agree and the lock alone is what
        // keeps the text out.
        QVERIFY(cv::commit_canvas(w(), locked));
        cv::apply_canvas_editor_text(w(), "more");
        QCOMPARE(state().board, locked);
    }

    // ----- Wiring.

    void setup_changes_only_the_canvas_members()
    {
        // Plays the ports that were there before setup_canvas. It has a card for each id, so
        // getting none below shows that the canvas's own answer replaced it.
        struct Inner : we::PlacingPorts {
            std::optional<we::CanvasCard> canvas_card(
                const Workspace&, const std::string& id, const tavrik_desktop::theme::KitTheme&) const override
            {
                return we::CanvasCard { {}, {}, "inner " + id };
            }
        };
        // A second probe with no canvas open: the ports have neither a card to give nor an
        // editable canvas.
        GateProbe other;
        other.workspace().wiring().placing = std::make_shared<const Inner>();
        cv::setup_canvas(other.workspace().wiring());
        const auto& ports = *other.workspace().wiring().placing;
        // The card comes from the shown board, never from the inner ports.
        QVERIFY(!ports.canvas_card(other.workspace(), "x", tavrik_desktop::theme::kit()));
        QVERIFY(!ports.canvas_editable(other.workspace()));

        Board shown = board_of({ card("c1", 0) });
        shown.nodes[0].text = "a.b";
        show(shown);
        QVERIFY(w().wiring().placing->canvas_editable(w()));
        const auto edited = w().wiring().placing->canvas_card(w(), "c1", tavrik_desktop::theme::kit());
        QVERIFY(edited);
        // The full stop is escaped on the way to the page, so that its Markdown shows the
        // characters the card holds.
        QCOMPARE(edited->markdown, std::string("a\\.b"));
        // A sticky's fill is its palette colour, #FFE083.
        QVERIFY(std::abs(edited->fill.red - 1.0f) < 1e-3f && std::abs(edited->fill.blue - 0x83 / 255.0f) < 1e-3f);
        state().editing = cv::CanvasEditing { "c1", std::nullopt, false };
        // Called through the port, as a message from the page would be, to see that the port leads
        // to finish_canvas_text. The editing was not filled, so it ends at once.
        w().wiring().page_message_ports->finish_canvas_text(w(), p().window());
        QVERIFY(!state().editing);
        QVERIFY(w().wiring().canvas_text_store);
    }

    void the_camera_reaches_workspace_json_on_quit()
    {
        // Builds a window of its own on the fakes, which keep the states that would be written to
        // workspace.json, and does not use the probe.
        auto fakes = std::make_shared<tavrik_desktop::workspace::testing::Fakes>();
        tavrik_desktop::workspace::testing::Scratch scratch;
        fakes->preferences_path = scratch.preferences();
        const auto root = scratch.notebook("Boards", { { "Map.canvas", text_of(board_of({ card("a", 0) })) } });
        auto window = tavrik_desktop::workspace::testing::main_window(fakes, root);
        navigation::navigate(*window, tavrik_desktop::workspace::testing::document("Map.canvas"));
        window->canvas.load(cv::CanvasKey { root, tavrik_desktop::workspace::testing::rel("Map.canvas") },
            window->session->editor()->text, std::nullopt, {});
        window->canvas.camera = { 12, -4, 0.75f };
        // States saved while the window was set up are dropped, so the last one left must come
        // from the closing.
        fakes->saved_states.clear();
        QVERIFY(save_before_close(*window));
        QVERIFY(!fakes->saved_states.empty());
        const auto& views = fakes->saved_states.back().canvas_views;
        QCOMPARE(views.at(root).at(tavrik_desktop::workspace::testing::rel("Map.canvas")),
            (desktop_state::Camera { 12, -4, 0.75f }));
    }

    // ----- Frame preparation and input.

    void switching_canvas_remembers_the_camera_left()
    {
        show(board_of({ card("a", 0) }));
        cv::prepare_canvas_frame(w(), true, std::nullopt);
        // The camera is changed in memory only. It is remembered in the first frame after the
        // switch, when the state still holds the old key, so a frame has to follow each open.
        state().camera = { 40, -10, 2 };
        tavrik_desktop::workspace::testing::Scratch::write(p().root() / "Other.canvas", text_of(board_of({})));
        p().open("Other.canvas");
        cv::prepare_canvas_frame(w(), true, std::nullopt);
        // A canvas without a remembered camera opens at rest and does not take over the camera of
        // the one left.
        QCOMPARE(state().camera, (cv::Camera { 0, 0, 1 }));
        const auto& views = w().desktop_state.canvas_views.at(p().root());
        QCOMPARE(views.at(tavrik_desktop::workspace::testing::rel("Board.canvas")), (desktop_state::Camera { 40, -10, 2 }));
        p().open("Board.canvas");
        cv::prepare_canvas_frame(w(), true, std::nullopt);
        QCOMPARE(state().camera, (cv::Camera { 40, -10, 2 }));
    }

    void surface_clicks_data()
    {
        QTest::addColumn<bool>("shift");
        QTest::addColumn<bool>("marquee");
        QTest::addColumn<bool>("kept");
        // `kept` tells whether the card selected before is still selected after a click on an
        // empty place.
        QTest::newRow("plain") << false << false << false;
        QTest::newRow("shift") << true << false << true;
        QTest::newRow("marquee tool") << false << true << false;
    }
    void surface_clicks()
    {
        QFETCH(bool, shift);
        QFETCH(bool, marquee);
        QFETCH(bool, kept);
        show(board_of({ card("a", 0), card("b", 300) }));
        state().selection = { "a" };
        state().marquee = marquee;
        state().camera = { 5, 6, 1 };
        // Press and release are at the same point. Without shift or the tool this is a pan of
        // length zero, and the camera must not move. Otherwise it is a marquee without size that
        // holds no card: with shift nothing is added to the selection, without it the selection
        // becomes empty.
        cv::canvas_surface_press(w(), { 700, 600 }, { shift, false, false });
        cv::canvas_surface_release(w(), { 700, 600 }, true);
        QCOMPARE(state().selection.size(), std::size_t(kept ? 1 : 0));
        QCOMPARE(state().camera, (cv::Camera { 5, 6, 1 }));
        QCOMPARE(state().marquee, marquee);
        QVERIFY(!state().drag);
        QVERIFY(state().undo.empty());
    }

    void a_selection_moves_together_as_one_step()
    {
        show(board_of({ card("a", 0), card("b", 300), card("c", 600), card("d", 0, 400) }));
        state().selection = { "a", "b", "c" };
        QVERIFY(cv::canvas_card_press(w(), "b", { 310, 10 }, {}, 1));
        // Two positions follow the press at 310, 10. The cards move by the distance from the press
        // to the last one, 30 and 40; adding up the distance at each event would give 50 and 70.
        // Card d is not selected and stays. The two previews end in one commit, so there is one
        // undo step.
        cv::canvas_surface_move(w(), { 330, 40 }, true);
        cv::canvas_surface_release(w(), { 340, 50 }, true);
        QCOMPARE(state().selection, (cv::Selection { "a", "b", "c" }));
        QCOMPARE(state().board.nodes[0].x, 30.0f);
        QCOMPARE(state().board.nodes[2].y, 40.0f);
        QCOMPARE(state().board.nodes[3].x, 0.0f);
        QCOMPARE(state().undo.size(), std::size_t(1));
    }

    void escape_during_a_move_puts_the_cards_back()
    {
        const Board shown = board_of({ card("a", 0), card("b", 300) });
        show(shown);
        QVERIFY(cv::canvas_card_press(w(), "a", { 10, 10 }, {}, 1));
        cv::canvas_surface_move(w(), { 60, 60 }, true);
        // The moved cards are in the preview only, which is why Escape can put them back without
        // an undo step.
        QVERIFY(state().preview);
        QVERIFY(cv::canvas_key(w(), "escape", {}));
        // The button is still down when Escape comes, so a release follows. It must find no
        // gesture and commit nothing.
        cv::canvas_surface_release(w(), { 60, 60 }, true);
        QCOMPARE(state().board, shown);
        QVERIFY(state().undo.empty());
        // The wheel waits for a gesture to end.
        QVERIFY(cv::canvas_card_press(w(), "a", { 10, 10 }, {}, 1));
        // With control held this would zoom, but a drag is running, so the wheel reports that it
        // did nothing and the camera stays.
        QVERIFY(!cv::canvas_wheel(w(), { 0, 24 }, { 10, 10 }, { false, true, false }));
        QCOMPARE(state().camera, (cv::Camera { 0, 0, 1 }));
    }

    void a_group_toggles_with_shift()
    {
        Board board = board_of({ card("a", 0), card("b", 300), card("c", 600) });
        board.nodes[0].group = board.nodes[1].group = "g";
        show(board);
        const cv::Modifiers shift { true, false, false };
        // A press on one card of a group takes the whole group into the selection, and the second
        // press takes it all out again. Neither starts a move, so shift and a small slip of the
        // pointer do not shift cards.
        cv::canvas_card_press(w(), "a", { 10, 10 }, shift, 1);
        QCOMPARE(state().selection, (cv::Selection { "a", "b" }));
        cv::canvas_card_press(w(), "a", { 10, 10 }, shift, 1);
        QVERIFY(state().selection.empty());
        QVERIFY(!state().drag);
    }

    void connecting_adds_and_removes_one_arrow()
    {
        show(board_of({ card("a", 0), card("b", 300) }));
        state().connect_from = "a";
        // A press on the card the arrow starts from makes no arrow to itself, but it does end
        // connecting.
        cv::canvas_card_press(w(), "a", { 10, 10 }, {}, 1);
        QVERIFY(state().board.edges.empty());
        QVERIFY(!state().connect_from);
        state().connect_from = "a";
        cv::canvas_card_press(w(), "b", { 310, 10 }, {}, 1);
        QCOMPARE(state().board.edges.size(), std::size_t(1));
        QVERIFY(!state().drag);
        state().connect_from = "a";
        // The same pair a second time removes the arrow. That is why the number of edges goes from
        // 1 back to 0 and not to 2.
        cv::canvas_card_press(w(), "b", { 310, 10 }, {}, 1);
        QVERIFY(state().board.edges.empty());
        w().session->set_writable(false);
        state().connect_from = "a";
        cv::canvas_card_press(w(), "b", { 310, 10 }, {}, 1);
        QVERIFY(state().board.edges.empty());
        // On a read-only canvas the press still selects the card, though it draws no arrow.
        QCOMPARE(state().selection, (cv::Selection { "b" }));
    }

    void the_marquee_tool_leaves_card_presses_to_the_surface()
    {
        show(board_of({ card("a", 0) }));
        state().marquee = true;
        QVERIFY(!cv::canvas_card_press(w(), "a", { 10, 10 }, {}, 1));
        QVERIFY(state().selection.empty());
        // The press that the card refused is given to the surface, which starts a marquee at that
        // place. A marquee can thus begin on top of a card.
        cv::canvas_surface_press(w(), { 10, 10 }, {});
        QVERIFY(state().marquee_rect());
        QVERIFY(!cv::canvas_resize_press(w(), "a", { 10, 10 }, {}));
    }

    void ink_strokes_are_committed_on_release()
    {
        show(board_of({}));
        state().ink = cv::Brush::Pencil;
        // Press, move and release at one place are three events but leave one point, because a
        // repeated point is skipped. The dot is still committed as a stroke.
        cv::canvas_surface_press(w(), { 100, 100 }, {});
        cv::canvas_surface_move(w(), { 100, 100 }, true);
        cv::canvas_surface_release(w(), { 100, 100 }, true);
        QCOMPARE(state().board.strokes.size(), std::size_t(1));
        QCOMPARE(state().board.strokes[0].points.size(), std::size_t(1));
        QCOMPARE(state().board.strokes[0].color, tavrik_desktop::theme::kit().is_dark() ? cv::INK_DARK : cv::INK_LIGHT);
        state().ink_color = 0x123456;
        cv::canvas_surface_press(w(), { 10, 10 }, {});
        // A position this far out is kept, but held to 1,000,000 world units, as checked below.
        cv::canvas_surface_move(w(), { 2e9f, 20 }, true);
        // Escape leaves the stroke running; a release outside adds no point.
        QVERIFY(cv::canvas_key(w(), "escape", {}));
        QVERIFY(state().stroke);
        cv::canvas_surface_release(w(), { 50, 50 }, false);
        const auto& stroke = state().board.strokes.at(1);
        QCOMPARE(stroke.color, 0x123456u);
        // The press and the move gave one point each. The release outside the surface ended the
        // stroke without adding a third.
        QCOMPARE(stroke.points.size(), std::size_t(2));
        QCOMPARE(stroke.points[1].x, 1'000'000.0f);
        QCOMPARE(state().undo.size(), std::size_t(2));
    }

    void the_eraser_sweeps_in_one_step()
    {
        Board board = board_of({});
        for (float y : { 100.0f, 200.0f, 400.0f })
            board.strokes.push_back({ cv::Brush::Pen, 0, { { 0, y }, { 300, y } } });
        show(board);
        state().eraser = true;
        state().camera.zoom = 2;
        // At zoom 2 this is the world point 450, 650, away from all three lines. A sweep that hits
        // nothing must leave no undo step.
        cv::canvas_surface_press(w(), { 900, 1300 }, {});
        cv::canvas_surface_release(w(), { 900, 1300 }, true);
        QVERIFY(state().undo.empty());
        QCOMPARE(state().board.strokes.size(), std::size_t(3));
        // At zoom 2 the radius is 4 world units: 5.5 away (less half the pen) misses.
        cv::canvas_surface_press(w(), { 100, 2 * 100 + 2 * 5.5f }, {});
        cv::canvas_surface_release(w(), { 100, 2 * 100 + 2 * 5.5f }, true);
        QVERIFY(state().undo.empty());
        // From window y 150 to 450 at zoom 2 the sweep goes from 75 to 225 in the world. The first
        // move crosses the line at 100 and the second the one at 200, while the one at 400 is out
        // of reach. Both strokes are taken out in the preview and committed together on release.
        cv::canvas_surface_press(w(), { 100, 150 }, {});
        cv::canvas_surface_move(w(), { 100, 300 }, true);
        cv::canvas_surface_move(w(), { 100, 450 }, true);
        cv::canvas_surface_release(w(), { 100, 450 }, true);
        QCOMPARE(state().board.strokes.size(), std::size_t(1));
        QCOMPARE(state().board.strokes[0].points[0].y, 400.0f);
        QCOMPARE(state().undo.size(), std::size_t(1));
    }

    // The sweep keeps each stroke's extent; strokes that change under it are
    // measured again, so the new ones are still erased.
    void the_eraser_follows_strokes_that_change_during_its_sweep()
    {
        Board board = board_of({});
        board.strokes.push_back({ cv::Brush::Pen, 0, { { 0, 100 }, { 300, 100 } } });
        show(board);
        state().eraser = true;
        // The press hits nothing, but it measures the stroke and keeps its extent around y 100.
        cv::canvas_surface_press(w(), { 900, 1300 }, {});
        QVERIFY(!state().preview);
        // Replaced in place, so the number of strokes stays 1 and only the fingerprint tells. The
        // first move goes from 900, 1300 to 100, 550 and crosses y 600 at about x 153, on the new
        // stroke. With the old extent around y 100 the stroke would be passed over as too far
        // away.
        state().board.strokes[0] = { cv::Brush::Pen, 0, { { 0, 600 }, { 300, 600 } } };
        cv::canvas_surface_move(w(), { 100, 550 }, true);
        cv::canvas_surface_move(w(), { 100, 650 }, true);
        cv::canvas_surface_release(w(), { 100, 650 }, true);
        QVERIFY(state().board.strokes.empty());
        QCOMPARE(state().undo.size(), std::size_t(1));
    }

    void keys_reach_the_canvas_operations()
    {
        Board board = board_of({ card("a", 0), card("b", 300) });
        board.nodes[1].locked = true;
        show(board);
        // Without a modifier the letter is no command, and false lets the caller use the key
        // otherwise.
        QVERIFY(!cv::canvas_key(w(), "z", {}));
        QVERIFY(cv::canvas_key(w(), "a", { false, true, false }));
        QCOMPARE(state().selection, (cv::Selection { "a", "b" }));
        // Both cards are selected but b is locked, so only a goes. The steps after it swing
        // between one card and two as undo and redo take turns.
        QVERIFY(cv::canvas_key(w(), "delete", {}));
        QCOMPARE(state().board.nodes.size(), std::size_t(1));
        QVERIFY(cv::canvas_key(w(), "z", { false, true, false }));
        QCOMPARE(state().board.nodes.size(), std::size_t(2));
        // Shift with meta is the redo, while control alone was the undo: either modifier works for
        // both.
        QVERIFY(cv::canvas_key(w(), "z", { true, false, true }));
        QCOMPARE(state().board.nodes.size(), std::size_t(1));
        state().selection = { "a", "b" };
        // The key is taken, but with two ids selected no card is opened.
        QVERIFY(cv::canvas_key(w(), "enter", {}));
        QVERIFY(!state().editing);
    }

    void wheel_pans_or_zooms_about_the_pointer()
    {
        show(board_of({ card("a", 0) }));
        QVERIFY(cv::canvas_wheel(w(), { 4, -24 }, { 100, 100 }, {}));
        // Without a modifier the wheel's delta is added to the camera as it is, and the zoom
        // stays.
        QCOMPARE(state().camera, (cv::Camera { 4, -24, 1 }));
        // With meta held the wheel zooms and does not pan; a positive delta zooms in.
        QVERIFY(cv::canvas_wheel(w(), { 0, 24 }, { 100, 100 }, { false, false, true }));
        QVERIFY(std::abs(state().camera.zoom - 1.2117f) < 1e-4f);
    }
};

} // namespace

// The test class is in the unnamed namespace and so cannot be named outside. This function hands
// it out as a plain QObject, which is all that QTest needs to run its slots, and the caller owns
// it.
std::unique_ptr<QObject> make_canvas_test()
{
    return std::make_unique<CanvasTest>();
}

#include "canvas_test.moc"
